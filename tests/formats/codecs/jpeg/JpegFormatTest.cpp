// The JPEG format module's reader side: probe, registration, header fields, and decoding through
// the reader framework (colour models, reduced size, the stream behind a 692-byte header).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "JpegTestUtil.h"
#include "core/image/Image.h"
#include "formats/codecs/jpeg/JpegCodec.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/MemoryShare.h"

using namespace jpegtest;

namespace {

// Keeps the low byte of each UTF-16 unit and stops at the first zero unit; a null pointer gives an
// empty string. That is enough for the ASCII texts compared in these tests.
std::string Narrow(const char16_t* s) {
  std::string out;
  for (; s && *s; ++s) out.push_back(static_cast<char>(*s));
  return out;
}

// A reader over bytes with ReadInfo done, and the image it decoded.
struct Read {
  // Each result starts as RG_E_GENERAL, so a step that ReadBytes never reached reads as failed,
  // not as passed.
  EngineResult probe = RG_E_GENERAL;
  EngineResult info = RG_E_GENERAL;
  EngineResult image = RG_E_GENERAL;
  rgIFileReader* reader = nullptr;
  rgImage* picture = nullptr;
  Read() = default;
  // Copying is deleted because the destructor releases the reader and the picture; two copies
  // would release them twice.
  Read(const Read&) = delete;
  Read& operator=(const Read&) = delete;
  ~Read() {
    if (picture) picture->Release();
    if (reader) reader->Release();
  }
  // Gives an empty string when no reader was made, so a failed ReadBytes still lets the test
  // compare fields.
  std::string Field(TextField f) { return reader ? Narrow(reader->Get(f)) : std::string(); }
};

// reduced: decode into an image of the reduced size.
void ReadBytes(Read& r, const std::vector<uint8_t>& bytes, bool decode = true, bool reduced = false) {
  // Called on every read; JpegRegistration checks that a repeated call adds no entries.
  RegisterJpegFormat();
  rgMemoryBlock* source = rgMemoryBlock::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size()), u"t.jpg");
  // ASSERT_* inside this void helper only returns from ReadBytes. The test goes on and sees the
  // results still at RG_E_GENERAL.
  ASSERT_NE(source, nullptr);
  // The probe result is only recorded. The reader is created either way, so header tests can check
  // ReadInfo on streams of any kind.
  r.probe = ProbeJpegFile(source);
  r.reader = CreateJpegReader(source, GetJpegEntry(0));
  source->Release();
  ASSERT_NE(r.reader, nullptr);
  r.info = r.reader->ReadInfo(nullptr);
  // With decode false the helper stops after the header, leaving image at RG_E_GENERAL and picture
  // null.
  if (Failed(r.info) || !decode) return;
  // reduced asks for an image of the reduced size, for example 13 x 9 for the 101 x 67 grey
  // picture below. r.image is then overwritten by ReadImage's result.
  r.image = CreateImageForReader(r.reader, &r.picture, false, reduced);
  if (Failed(r.image)) return;
  r.image = r.reader->ReadImage(r.picture, false, nullptr, nullptr);
}

class JpegFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveJpegTools()) GTEST_SKIP() << "cjpeg/djpeg not installed";
  }
  TempDir dir_;
};

TEST(JpegProbe, RecognisesStreamsAtOffsetZeroAndBehindA692ByteHeader) {
  RegisterJpegFormat();
  std::vector<uint8_t> stream = {0xFF, 0xD8, 0xFF, 0xD9};
  std::vector<uint8_t> behind(692, 0x42);
  behind.insert(behind.end(), stream.begin(), stream.end());
  // Keeps 693 bytes, so only the first 0xFF of SOI follows the header and the marker pair is
  // incomplete.
  std::vector<uint8_t> cut(behind.begin(), behind.begin() + 693);
  struct {
    std::vector<uint8_t> bytes;
    EngineResult expect;
  } cases[] = {{stream, RG_OK}, {behind, RG_OK}, {cut, RG_E_UNKNOWNFORMAT},
               {{0xFF, 0xD9, 0xFF, 0xD8}, RG_E_UNKNOWNFORMAT}, {{0xFF}, RG_E_UNKNOWNFORMAT}};
  for (auto& c : cases) {
    rgMemoryBlock* s = rgMemoryBlock::CreateCopy(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), u"x");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ProbeJpegFile(s), c.expect) << c.bytes.size();
    s->Release();
  }
}

TEST(JpegRegistration, FourReadableEntries) {
  RegisterJpegFormat();
  RegisterJpegFormat();  // a second call adds nothing
  int found = 0;
  // "b.JIF" is upper case, so the lookup is expected to find extensions regardless of case.
  for (const char16_t* ext : {u"a.jpg", u"b.JIF", u"c.jpe", u"d.jpeg"}) {
    const int32_t index = g_FormatRegistry.FindFormatByExtension(ext, false);
    ASSERT_GE(index, 0) << Narrow(ext);
    const FormatEntry* e = g_FormatRegistry.EntryAt(index);
    EXPECT_EQ(Narrow(e->description), "JPEG image file");
    EXPECT_EQ(e->probe, &ProbeJpegFile);
    EXPECT_NE(e->createReader, nullptr);
    // Only "jpg" carries the writer.
    EXPECT_EQ(e->createWriter != nullptr, found == 0) << Narrow(ext);
    ++found;
  }
  EXPECT_EQ(found, 4);
}

TEST_F(JpegFormatTest, ColourPictureDecodesToBgra) {
  const Pnm pic = MakePicture(131, 77, 4);
  for (const char* options : {"-sample 2x2", "-progressive -sample 2x1", "-arithmetic"}) {
    const std::vector<uint8_t> jpeg = Compress(dir_, pic, options);
    Read r;
    ReadBytes(r, jpeg);
    ASSERT_EQ(r.probe, RG_OK);
    ASSERT_EQ(r.info, RG_OK) << options;
    ASSERT_EQ(r.image, RG_OK) << options;
    EXPECT_EQ(r.reader->GetWidth(), 131u);
    EXPECT_EQ(r.reader->GetHeight(), 77u);
    EXPECT_EQ(r.reader->GetBitsPerPixel(), 24u);
    EXPECT_EQ(r.Field(TF_COMPRESSION), std::strstr(options, "arith") ? "ArithDCT" : "HuffDCT");
    ASSERT_EQ(r.picture->Format(), PF_BGRA);
    const Pnm ref = Reference(dir_, jpeg, "");
    // Wraps the BGRA picture in a Decoded, with its own stride and a copy of stride x height
    // bytes, so CompareRgb can measure it against djpeg as it does for the raw decoder.
    Decoded view;
    view.bytesPerPixel = 4;
    view.stride = static_cast<uint32_t>(r.picture->StrideBytes());
    view.width = r.picture->Width();
    view.height = r.picture->Height();
    const uint8_t* px = static_cast<const uint8_t*>(r.picture->GetPixels());
    view.buffer.assign(px, px + size_t{view.stride} * view.height);
    const Diff d = CompareRgb(view, ref);
    // Same 45 dB bound as the subsampled reference cases, since the reader shares the decoder's
    // chroma upsampling.
    EXPECT_GE(d.psnr, 45.0) << options << " max " << d.maxDiff;
  }
}

// Components stored as R, G, B come out in B, G, R order, exactly as djpeg gives them.
TEST_F(JpegFormatTest, RgbStreamKeepsItsChannelOrder) {
  FeatureGuard guard;
  // Clearing sse2 under the guard forces the plain path, which is the one compared exactly here.
  // The guard restores the features when the test ends.
  CpuFeatures.sse2 = false;
  const std::vector<uint8_t> jpeg = Compress(dir_, MakePicture(45, 30, 6), "-rgb -quality 95");
  Read r;
  ReadBytes(r, jpeg);
  ASSERT_EQ(r.image, RG_OK);
  EXPECT_EQ(r.reader->GetColorModel(), CM_RGB);
  const Pnm ref = Reference(dir_, jpeg, "");
  ASSERT_TRUE(ref.ok);
  for (uint32_t y = 0; y < ref.height; ++y) {
    const uint8_t* row = r.picture->RowBytes(y);
    for (uint32_t x = 0; x < ref.width; ++x) {
      const uint8_t* want = &ref.samples[(size_t{y} * ref.width + x) * 3];
      // In each 4-byte pixel, byte 2 holds R, byte 1 G and byte 0 B. The fourth byte is not
      // checked.
      ASSERT_EQ(row[4 * x + 2], want[0]) << x << "," << y;
      ASSERT_EQ(row[4 * x + 1], want[1]);
      ASSERT_EQ(row[4 * x + 0], want[2]);
    }
  }
}

TEST_F(JpegFormatTest, GreyPictureDecodesExactlyAndReduces) {
  FeatureGuard guard;
  // The plain path again, because grey samples are compared bit for bit with djpeg.
  CpuFeatures.sse2 = false;
  const std::vector<uint8_t> jpeg = Compress(dir_, MakePicture(101, 67, 8, true), "-grayscale");
  {
    Read r;
    ReadBytes(r, jpeg);
    ASSERT_EQ(r.image, RG_OK);
    EXPECT_EQ(r.picture->Format(), PF_L);
    EXPECT_EQ(r.reader->GetBitsPerPixel(), 8u);
    const Pnm ref = Reference(dir_, jpeg, "");
    for (uint32_t y = 0; y < ref.height; ++y)
      ASSERT_EQ(std::memcmp(r.picture->RowBytes(y), &ref.samples[size_t{y} * ref.width], ref.width), 0) << y;
  }
  {
    Read r;
    ReadBytes(r, jpeg, true, true);
    ASSERT_EQ(r.image, RG_OK);
    EXPECT_TRUE(r.reader->CanReduce());
    // The reduced size rounds up to whole blocks: (101 + 7) / 8 = 13 and (67 + 7) / 8 = 9,
    // matching djpeg -scale 1/8.
    EXPECT_EQ(r.reader->GetReducedWidth(), 13u);
    EXPECT_EQ(r.reader->GetReducedHeight(), 9u);
    ASSERT_EQ(r.picture->Width(), 13u);
    ASSERT_EQ(r.picture->Height(), 9u);
    const Pnm ref = Reference(dir_, jpeg, "-scale 1/8");
    ASSERT_EQ(ref.width, 13u);
    for (uint32_t y = 0; y < ref.height; ++y)
      ASSERT_EQ(std::memcmp(r.picture->RowBytes(y), &ref.samples[size_t{y} * ref.width], ref.width), 0) << y;
  }
}

TEST_F(JpegFormatTest, StreamBehindA692ByteHeaderIsRead) {
  const std::vector<uint8_t> jpeg = Compress(dir_, MakePicture(40, 24, 2), "-sample 2x2");
  // Zero bytes here, whereas the probe test pads with 0x42, so the header's content is not what
  // lets the probe succeed.
  std::vector<uint8_t> wrapped(692, 0x00);
  wrapped.insert(wrapped.end(), jpeg.begin(), jpeg.end());
  Read a, b;
  ReadBytes(a, jpeg);
  ReadBytes(b, wrapped);
  ASSERT_EQ(b.probe, RG_OK);
  ASSERT_EQ(b.image, RG_OK);
  ASSERT_EQ(a.image, RG_OK);
  // Whole BGRA rows, 40 x 4 bytes, must match: the leading bytes change nothing in the pixels.
  for (uint32_t y = 0; y < 24; ++y)
    ASSERT_EQ(std::memcmp(a.picture->RowBytes(y), b.picture->RowBytes(y), 40 * 4), 0);
}

// A four-component Adobe stream written by ImageMagick (YCCK): the decoder's components match
// what libjpeg gives for the same file, and the reader reports the YCCK model.
TEST_F(JpegFormatTest, YcckStreamFromImageMagick) {
  if (!HaveTool("convert-im6.q16")) GTEST_SKIP() << "ImageMagick not installed";
  const uint32_t w = 61, h = 37;
  std::vector<uint8_t> cmyk;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < 4; ++c) cmyk.push_back(static_cast<uint8_t>((x * (4 + c) + y * (6 - c)) & 0xFF));
  WriteFileBytes(dir_.Path("c.raw"), cmyk);
  ASSERT_TRUE(RunShell("convert-im6.q16 -size 61x37 -depth 8 cmyk:" + dir_.Path("c.raw") +
                       " -quality 95 -sampling-factor 1x1 " + dir_.Path("c.jpg")));
  // ImageMagick decodes its own file back to CMYK, which serves as the independent reference.
  ASSERT_TRUE(RunShell("convert-im6.q16 " + dir_.Path("c.jpg") + " -depth 8 cmyk:" + dir_.Path("back.raw")));
  const std::vector<uint8_t> jpeg = ReadFileBytes(dir_.Path("c.jpg"));
  const std::vector<uint8_t> back = ReadFileBytes(dir_.Path("back.raw"));
  ASSERT_EQ(back.size(), size_t{w} * h * 4);
  const Decoded d = Decode(jpeg, {.plain = true});
  ASSERT_EQ(d.decode, RG_OK);
  // Without conversion the decoder leaves the raw Y, Cb, Cr, K samples in d, which the loop
  // converts itself.
  ASSERT_EQ(d.modelBefore, CM_YCCK);
  // libjpeg turns Y, Cb, Cr into inverted C, M, Y (R = Y + 1.402 (Cr - 128) ...), and
  // ImageMagick inverts the Adobe samples back.
  auto clamp = [](double v) { return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v + 0.5)); };
  int worst = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = d.Row(y) + size_t{x} * 4;
      const double yy = p[0], cb = p[1] - 128.0, cr = p[2] - 128.0;
      // The JFIF YCbCr to RGB formulas, plus K inverted. Y = 200 with Cb = Cr = 128 gives 200,
      // 200, 200, and K = 0 gives 255.
      const int ours[4] = {clamp(yy + 1.402 * cr), clamp(yy - 0.344136 * cb - 0.714136 * cr),
                           clamp(yy + 1.772 * cb), 255 - p[3]};
      for (int c = 0; c < 4; ++c)
        worst = std::max(worst, std::abs(ours[c] - back[(size_t{y} * w + x) * 4 + c]));
    }
  }
  // One step of difference allows for the rounding of the two conversions.
  EXPECT_LE(worst, 1);
  Read r;
  ReadBytes(r, jpeg);
  ASSERT_EQ(r.image, RG_OK);
  EXPECT_EQ(r.reader->GetColorModel(), CM_YCCK);
  EXPECT_EQ(r.reader->GetBitsPerPixel(), 32u);
}

TEST_F(JpegFormatTest, JfifDensityAndComments) {
  std::vector<uint8_t> jpeg = Compress(dir_, MakePicture(16, 16, 1), "-grayscale");
  const std::vector<size_t> app0 = FindMarkers(jpeg, 0xE0);
  ASSERT_FALSE(app0.empty());
  // app0[0] is the offset of FF E0. Adding 2 for the marker, 2 for the length, 5 for "JFIF\0" and
  // 2 for the version reaches the units byte, which is followed by big-endian x and y densities.
  const size_t units = app0[0] + 4 + 7;  // FF E0, length, "JFIF\0", version
  struct {
    uint8_t units;
    uint16_t x, y;
    const char* text;
  } cases[] = {{1, 72, 96, "72 x 96 ppi"}, {2, 38, 38, "3800 x 3800 ppm"}, {0, 1, 1, ""}, {3, 5, 5, ""}};
  for (auto& c : cases) {
    std::vector<uint8_t> b = jpeg;
    b[units] = c.units;
    b[units + 1] = static_cast<uint8_t>(c.x >> 8);
    b[units + 2] = static_cast<uint8_t>(c.x);
    b[units + 3] = static_cast<uint8_t>(c.y >> 8);
    b[units + 4] = static_cast<uint8_t>(c.y);
    Read r;
    ReadBytes(r, b, false);
    ASSERT_EQ(r.info, RG_OK);
    EXPECT_EQ(r.Field(TF_PIXELDENSITY), c.text);
  }
  // Comments: the first one that does not begin with "<?" is the comment field.
  auto withComments = [&](std::initializer_list<std::string> comments) {
    // Puts COM segments straight after SOI. The length counts its own two bytes, so "first" gets
    // 00 07.
    std::vector<uint8_t> b(jpeg.begin(), jpeg.begin() + 2);
    for (const std::string& s : comments) {
      b.push_back(0xFF);
      b.push_back(0xFE);
      b.push_back(static_cast<uint8_t>((s.size() + 2) >> 8));
      b.push_back(static_cast<uint8_t>(s.size() + 2));
      b.insert(b.end(), s.begin(), s.end());
    }
    b.insert(b.end(), jpeg.begin() + 2, jpeg.end());
    return b;
  };
  struct {
    std::vector<uint8_t> bytes;
    const char* expect;
  } comments[] = {{withComments({"first", "second"}), "first"},
                  {withComments({"<?xpacket?>", "plain"}), "plain"},
                  {withComments({"<?only"}), ""}};
  for (auto& c : comments) {
    Read r;
    ReadBytes(r, c.bytes, false);
    ASSERT_EQ(r.info, RG_OK);
    EXPECT_EQ(r.Field(TF_COMMENT), c.expect);
  }
}

TEST(JpegReaderHeader, RefusedAndBrokenStreams) {
  // A header-only stream: SOI, one quantisation table, and a frame of nf 8 x 8 components with ids
  // 1.. nf and sampling 0x11, then EOI with no scan.
  auto sof = [](uint8_t marker, uint8_t nf) {
    StreamBuilder b;
    b.Soi().Dqt(0, 1);
    std::vector<StreamBuilder::Comp> comps;
    for (uint8_t i = 0; i < nf; ++i) comps.push_back({static_cast<uint8_t>(i + 1), 0x11, 0});
    b.Sof(marker, 8, 8, comps).Eoi();
    return b.bytes;
  };
  std::vector<uint8_t> badLength = sof(0xC0, 1);
  // The 2-byte SOI plus the DQT marker (4), the DQT length field (2), its 65 payload bytes (67 -
  // 2) and the SOF marker (2) put index 73 at the high byte of the frame length. Setting it to
  // 0xFF makes the length run past the end.
  badLength[4 + 2 + 67 - 2 + 2] = 0xFF;  // the frame header's length runs past the end
  struct {
    const char* name;
    std::vector<uint8_t> bytes;
    EngineResult expect;
  } cases[] = {{"baseline", sof(0xC0, 1), RG_OK},          {"extended", sof(0xC1, 3), RG_OK},
               {"progressive", sof(0xC2, 4), RG_OK},       {"arithmetic", sof(0xC9, 1), RG_OK},
               {"lossless", sof(0xC3, 1), RG_E_UNSUPPORTED}, {"differential", sof(0xC5, 1), RG_E_UNSUPPORTED},
               {"twoComponents", sof(0xC0, 2), RG_E_UNSUPPORTED},
               {"noFrame", {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x03, 0x41, 0xFF, 0xD9}, RG_E_CORRUPT},
               {"frameLengthPastTheEnd", badLength, RG_E_CORRUPT}};
  for (auto& c : cases) {
    Read r;
    ReadBytes(r, c.bytes, false);
    // ReadBytes is called with decode false, so only the ReadInfo result is checked.
    EXPECT_EQ(r.info, c.expect) << c.name;
  }
}

}  // namespace
