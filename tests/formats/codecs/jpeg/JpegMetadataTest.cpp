// Metadata of JPEG files on reading: JFIF density, EXIF and XMP (APP1), IPTC inside Photoshop
// resources (APP13) and comments fill the text fields; damaged metadata leaves fields unset
// without failing the file, while a segment length outside the data makes the file corrupt.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "JpegTestUtil.h"
#include "core/image/Image.h"
#include "formats/codecs/jpeg/JpegCodec.h"
#include "formats/codecs/jpeg/JpegDecoder.h"
#include "formats/framework/FileReader.h"
#include "formats/framework/FormatModules.h"
#include "formats/framework/MemoryShare.h"
#include "platform/WString.h"

using namespace jpegtest;

namespace {

using Bytes = std::vector<uint8_t>;

std::u16string FieldOf(rgIFileReader* reader, TextField field) {
  const char16_t* text = reader ? reader->Get(field) : nullptr;
  return text ? std::u16string(text) : std::u16string();
}

std::string Utf8(const std::u16string& s) { return plat::ToUtf8(s); }

// A reader with ReadInfo done (through OpenImageFile for a path, or over bytes held in a block
// of exactly their size), and the image it decoded.
struct Opened {
  EngineResult info = RG_E_GENERAL;
  EngineResult image = RG_E_GENERAL;
  rgIFileReader* reader = nullptr;
  rgImage* picture = nullptr;
  Opened() = default;
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  ~Opened() {
    if (picture) picture->Release();
    if (reader) reader->Release();
  }
  std::u16string Field(TextField f) { return FieldOf(reader, f); }

  void Decode() {
    if (Failed(info)) return;
    image = CreateImageForReader(reader, &picture, false, false);
    if (Succeeded(image)) image = reader->ReadImage(picture, false, nullptr, nullptr);
  }
  void OpenPath(const std::string& path) {
    RegisterAllFormats();
    info = OpenImageFile(&reader, plat::FromUtf8(path).c_str(), false, nullptr);
    Decode();
  }
  void OpenBytes(const Bytes& bytes) {
    RegisterJpegFormat();
    rgMemoryBlock* source =
        rgMemoryBlock::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size()), u"m.jpg");
    ASSERT_NE(source, nullptr);
    reader = CreateJpegReader(source, GetJpegEntry(0));
    source->Release();
    ASSERT_NE(reader, nullptr);
    info = reader->ReadInfo(nullptr);
    Decode();
  }
};

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Be16(uint32_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
Bytes Be32(uint32_t v) { return Cat({Be16(v >> 16), Be16(v & 0xFFFF)}); }
// FF marker with the length that fits the payload.
Bytes Segment(uint8_t marker, const Bytes& payload) {
  return Cat({{0xFF, marker}, Be16(static_cast<uint32_t>(payload.size() + 2)), payload});
}
// The stream with extra bytes inserted just behind its FF D8.
Bytes Insert(const Bytes& jpeg, const Bytes& segments) {
  Bytes out(jpeg.size() + segments.size());
  std::memcpy(out.data(), jpeg.data(), 2);
  std::memcpy(out.data() + 2, segments.data(), segments.size());
  std::memcpy(out.data() + 2 + segments.size(), jpeg.data() + 2, jpeg.size() - 2);
  return out;
}

const Bytes kExifId = {'E', 'x', 'i', 'f', 0, 0};
const Bytes kXmpId = Cat({Str("http://ns.adobe.com/xap/1.0/"), {0}});
const Bytes kPhotoshopId = Cat({Str("Photoshop 3.0"), {0}});

// A big-endian EXIF block: TIFF header, IFD0 at ifd0 with the entries given as
// (tag, type, count, value/offset), no next IFD, then tail.
struct IfdEntry {
  uint16_t tag, type;
  uint32_t count, value;
};
Bytes ExifBlock(uint32_t ifd0, const std::vector<IfdEntry>& entries, uint16_t declaredCount,
                const Bytes& tail) {
  Bytes b = Cat({Str("MM"), {0, 42}, Be32(ifd0)});
  b.resize(ifd0, 0);
  b = Cat({b, Be16(declaredCount)});
  for (const IfdEntry& e : entries) b = Cat({b, Be16(e.tag), Be16(e.type), Be32(e.count), Be32(e.value)});
  return Cat({b, Be32(0), tail});
}

// One Photoshop resource block: "8BIM", id, empty name, size (the data's unless declared),
// data (padded to even).
Bytes Resource(uint16_t id, const Bytes& data, int64_t declaredSize = -1) {
  const uint32_t size = declaredSize < 0 ? static_cast<uint32_t>(data.size())
                                         : static_cast<uint32_t>(declaredSize);
  Bytes b = Cat({Str("8BIM"), Be16(id), {0, 0}, Be32(size), data});
  if (b.size() % 2) b.push_back(0);
  return b;
}
// An IPTC dataset of record 2.
Bytes Iptc(uint8_t dataset, const std::string& text, uint32_t declaredLength) {
  return Cat({{0x1C, 2, dataset}, Be16(declaredLength), Str(text)});
}

class JpegMetadataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveJpegTools()) GTEST_SKIP() << "cjpeg/djpeg not installed";
    base_ = Compress(dir_, MakePicture(64, 48, 3), "-quality 85");
    ASSERT_FALSE(base_.empty());
  }
  // A copy of the base picture tagged by exiftool with args; the path.
  std::string Tagged(const std::string& name, const std::string& args) {
    const std::string path = dir_.Path(name);
    WriteFileBytes(path, base_);
    if (!RunShell("exiftool -q -q -overwrite_original " + args + " '" + path + "'")) return {};
    return path;
  }
  TempDir dir_;
  Bytes base_;
};

TEST_F(JpegMetadataTest, ExiftoolTagsFillTheTextFields) {
  if (!HaveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
  using Want = std::vector<std::pair<TextField, std::u16string>>;
  struct {
    const char* name;
    std::string args;
    Want want;
  } cases[] = {
      {"everyContainer",
       "-Artist='Ann Example' -Copyright='(c) 2024 Ann' '-DateTimeOriginal=2024:05:06 07:08:09' "
       "-GPSLatitude=48.5 -GPSLatitudeRef=N -GPSLongitude=11.25 -GPSLongitudeRef=E "
       "-Keywords=alpha -Keywords=beta '-XMP-dc:Title=Lake view' '-Comment=A comment' "
       "-XResolution=300 -YResolution=300 -ResolutionUnit=inches",
       {{TF_AUTHOR, u"Ann Example"},
        {TF_COPYRIGHT, u"(c) 2024 Ann"},
        {TF_DATECREATED, u"2024:05:06 07:08:09"},
        {TF_GPS, u"48\u00B030'0.00\" N, 11\u00B015'0.00\" E, +0m"},
        {TF_KEYWORD1, u"alpha"},
        {TF_KEYWORD1 + 1, u"beta"},
        {TF_TITLE, u"Lake view"},
        {TF_COMMENT, u"A comment"},
        {TF_PIXELDENSITY, u"300 x 300 ppi"}}},
      {"littleEndianExifCamera",
       "-ExifByteOrder=II -Make=Maker -Model='M 1' -FNumber=2.8 -ISO=200 -Orientation#=8",
       {{TF_MANUFACTURER, u"Maker"},
        {TF_MODEL, u"M 1"},
        {TF_FNUMBER, u"2.800"},
        {TF_ISO, u"200"},
        {TF_ORIENTATION, u"Rotated 90"}}},
      {"jfifCentimetres", "-JFIF:ResolutionUnit=cm -JFIF:XResolution=38 -JFIF:YResolution=38",
       {{TF_PIXELDENSITY, u"3800 x 3800 ppm"}}},
      {"xmpOnly", "'-XMP-dc:Title=Caf\xC3\xA9' '-XMP-dc:Creator=Zo\xC3\xAB' -XMP-dc:Subject=k1",
       {{TF_TITLE, u"Caf\u00E9"}, {TF_AUTHOR, u"Zo\u00EB"}, {TF_KEYWORD1, u"k1"}}},
      {"iptcUtf8",
       "-IPTC:CodedCharacterSet=UTF8 '-IPTC:Keywords=K\xC3\xB6ln' '-IPTC:By-line=J\xC3\xBCrgen'",
       {{TF_KEYWORD1, u"K\u00F6ln"}, {TF_AUTHOR, u"J\u00FCrgen"}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Tagged(std::string(c.name) + ".jpg", c.args);
    ASSERT_FALSE(path.empty()) << "exiftool failed";
    Opened o;
    o.OpenPath(path);
    ASSERT_EQ(o.info, RG_OK);
    for (auto& [field, text] : c.want) EXPECT_EQ(Utf8(o.Field(field)), Utf8(text)) << int{field};
    EXPECT_EQ(o.image, RG_OK);
    ASSERT_NE(o.picture, nullptr);
    EXPECT_EQ(o.picture->Width(), 64u);
    EXPECT_EQ(o.picture->Height(), 48u);
  }
}

// Metadata that does not parse, or that only parses when read past its own segment, sets
// nothing; the file still reads and decodes.
TEST_F(JpegMetadataTest, DamagedMetadataLeavesFieldsUnsetAndTheImageDecodes) {
  const Bytes artist = Str("Ann Example");  // 11 characters and a zero
  // IFD0 with Artist stored behind the IFD, at offset 26 of the block.
  const IfdEntry artistEntry = {315, 2, 12, 26};
  const Bytes fullExif = ExifBlock(8, {artistEntry}, 1, Cat({artist, {0}}));
  const Bytes goodXmp = Str(
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
      "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
      "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title><rdf:Alt><rdf:li "
      "xml:lang='x-default'>Lake</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF>"
      "</x:xmpmeta>");
  const Bytes iptc = Iptc(25, "alpha", 5);

  struct {
    const char* name;
    Bytes segments;
    std::vector<TextField> unset;
    std::vector<std::pair<TextField, std::u16string>> set;
  } cases[] = {
      // Controls: the same containers intact set their fields.
      {"intactExif", Segment(0xE1, Cat({kExifId, fullExif})), {}, {{TF_AUTHOR, u"Ann Example"}}},
      {"intactXmp", Segment(0xE1, Cat({kXmpId, goodXmp})), {}, {{TF_TITLE, u"Lake"}}},
      {"intactIptc", Segment(0xED, Cat({kPhotoshopId, Resource(1028, iptc)})), {},
       {{TF_KEYWORD1, u"alpha"}}},
      // The Artist text lies behind the segment, where a COM segment follows: read only when the
      // EXIF reader is given more than its segment.
      {"exifValueBehindTheSegment",
       Cat({Segment(0xE1, Cat({kExifId, ExifBlock(8, {artistEntry}, 1, {})})),
            Segment(0xFE, Cat({artist, {0}}))}),
       {TF_AUTHOR},
       {{TF_COMMENT, u"Ann Example"}}},
      {"exifTruncatedInsideItsValue",
       Segment(0xE1, Cat({kExifId, Bytes(fullExif.begin(), fullExif.end() - 6)})), {TF_AUTHOR}, {}},
      {"exifIfd0PastTheBlock",
       Segment(0xE1, Cat({kExifId, Str("MM"), {0, 42}, Be32(4000), Be32(0), Cat({artist, {0}})})),
       {TF_AUTHOR}, {}},
      {"exifUnknownByteOrder",
       Segment(0xE1, Cat({kExifId, Str("XX"), Bytes(fullExif.begin() + 2, fullExif.end())})),
       {TF_AUTHOR}, {}},
      {"exifHeaderOnly", Segment(0xE1, Cat({kExifId, Str("M")})), {TF_AUTHOR}, {}},
      {"exifIdentifierOnly", Segment(0xE1, Str("Exif")), {TF_AUTHOR}, {}},
      {"xmpUnterminated",
       Segment(0xE1, Cat({kXmpId, Bytes(goodXmp.begin(), goodXmp.end() - 40)})), {TF_TITLE}, {}},
      {"xmpIdentifierOnly", Segment(0xE1, kXmpId), {TF_TITLE}, {}},
      {"resourceSizePastTheSegment", Segment(0xED, Cat({kPhotoshopId, Resource(1028, iptc, 200)})),
       {TF_KEYWORD1}, {}},
      {"iptcLengthPastTheResource",
       Segment(0xED, Cat({kPhotoshopId, Resource(1028, Iptc(25, "alpha", 90))})), {TF_KEYWORD1},
       {}},
      {"resourceHeaderCut", Segment(0xED, Cat({kPhotoshopId, Str("8BIM\x04\x04")})), {TF_KEYWORD1},
       {}},
      {"photoshopIdentifierOnly", Segment(0xED, kPhotoshopId), {TF_KEYWORD1}, {}},
      {"jfifTooShort", Segment(0xE0, Cat({Str("JFIF"), {0, 1, 1, 1, 0, 72, 0, 72, 0}})),
       {TF_PIXELDENSITY}, {}},
      {"commentOfZeros", Segment(0xFE, {0, 0, 0}), {TF_COMMENT}, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drop cjpeg's JFIF segment so that only the case's segments carry metadata.
    Opened o;
    o.OpenBytes(Insert(DropSegments(base_, 0xE0), c.segments));
    ASSERT_EQ(o.info, RG_OK);
    EXPECT_EQ(o.image, RG_OK);
    // Unset fields are absent; the title falls back to the file title "m".
    for (TextField f : c.unset) {
      if (f == TF_TITLE)
        EXPECT_EQ(Utf8(o.Field(f)), "m");
      else
        EXPECT_FALSE(o.reader->Has(f)) << int{f} << " " << Utf8(o.Field(f));
    }
    for (auto& [f, text] : c.set) EXPECT_EQ(Utf8(o.Field(f)), Utf8(text)) << int{f};
  }
}

// A segment whose length is below 2 or runs past the data makes the header corrupt (the walk
// cannot go on); nothing is read past the data (the block holds exactly the file's bytes).
TEST_F(JpegMetadataTest, SegmentLengthsOutsideTheDataAreCorrupt) {
  const Bytes exif = Cat({kExifId, ExifBlock(8, {{315, 2, 4, 0x41414100}}, 1, {})});
  const Bytes head(base_.begin(), base_.begin() + 2);
  struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"app1LengthZero", Insert(base_, Cat({{0xFF, 0xE1, 0x00, 0x00}, exif}))},
      {"app1LengthOne", Insert(base_, Cat({{0xFF, 0xE1, 0x00, 0x01}, exif}))},
      {"app13LengthOne", Insert(base_, Cat({{0xFF, 0xED, 0x00, 0x01}, kPhotoshopId}))},
      {"commentPastTheEnd", Cat({head, {0xFF, 0xFE, 0x01, 0x00}, Str("text")})},
      {"exifPastTheEnd", Cat({head, {0xFF, 0xE1, 0x10, 0x00}, exif})},
      {"jfifPastTheEnd", Cat({head, {0xFF, 0xE0, 0x00, 0x20}, Str("JFIF"), {0, 1, 1, 1, 0, 72, 0, 72}})},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o;
    o.OpenBytes(c.bytes);
    EXPECT_EQ(o.info, RG_E_CORRUPT);
    EXPECT_FALSE(o.reader->Has(TF_AUTHOR));
  }
}

// The header walk stops at the frame header; when the decoder then refuses the stream, its own
// failure is what reading the image returns.
TEST(JpegReaderDecode, DecoderHeaderFailureIsReturned) {
  StreamBuilder badTable;
  badTable.Soi().Dqt(0, 1);
  // A quantisation table number the decoder refuses (only 0-3 exist).
  badTable.Segment(0xDB, Cat({{0x05}, Bytes(64, 1)}));
  badTable.Sof(0xC0, 8, 8, {{1, 0x11, 0}}).Eoi();
  // A sample precision of 16 bits does not exist for DCT frames.
  StreamBuilder sixteenBit;
  sixteenBit.Soi().Dqt(0, 1).Sof(0xC1, 8, 8, {{1, 0x11, 0}}, 16).Eoi();
  struct {
    const char* name;
    Bytes bytes;
  } cases[] = {{"badTable", badTable.bytes}, {"sixteenBit", sixteenBit.bytes}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<rgIJpegDecoder> decoder(CreateJpegDecoder());
    ASSERT_NE(decoder, nullptr);
    decoder->SetSource(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    const EngineResult refused = decoder->ReadHeader();
    ASSERT_TRUE(Failed(refused));
    Opened o;
    o.OpenBytes(c.bytes);
    ASSERT_EQ(o.info, RG_OK);
    EXPECT_EQ(o.image, refused);
  }
}

// 12-bit samples are a variant the decoder does not take: the header walk refuses the file at
// once with the decoder's own code.
TEST(JpegReaderDecode, TwelveBitFramesAreRefusedAsAVariant) {
  StreamBuilder twelveBit;
  twelveBit.Soi().Dqt(0, 1).Sof(0xC1, 8, 8, {{1, 0x11, 0}}, 12).Eoi();
  std::unique_ptr<rgIJpegDecoder> decoder(CreateJpegDecoder());
  ASSERT_NE(decoder, nullptr);
  decoder->SetSource(twelveBit.bytes.data(), static_cast<uint32_t>(twelveBit.bytes.size()));
  EXPECT_EQ(decoder->ReadHeader(), RG_E_UNSUPPORTED);
  Opened o;
  o.OpenBytes(twelveBit.bytes);
  EXPECT_EQ(o.info, RG_E_UNSUPPORTED);
}

}  // namespace
