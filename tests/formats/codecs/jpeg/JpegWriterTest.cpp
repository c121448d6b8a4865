// The JPEG writer: every option against djpeg and our decoder, the size search, the metadata
// markers against exiftool and our own readers, marker limits, the TIFF mode, and libjpeg's
// errors and messages kept inside the writer.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "JpegTestUtil.h"
#include "core/image/Image.h"
#include "core/text/TextInfo.h"
#include "formats/codecs/jpeg/JpegCodec.h"
#include "formats/codecs/jpeg/JpegWriter.h"
#include "formats/framework/FileReader.h"
#include "formats/framework/FormatModules.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/metadata/Exif.h"
#include "formats/metadata/Iptc.h"
#include "formats/metadata/Xmp.h"
#include "platform/WString.h"

using namespace jpegtest;

namespace {

// Owns one reference to an image and releases it when the scope ends. Copying is deleted so the
// image is released only once.
struct ImageRef {
  rgImage* image = nullptr;
  ImageRef() = default;
  explicit ImageRef(rgImage* i) : image(i) {}
  ~ImageRef() {
    if (image) image->Release();
  }
  ImageRef(const ImageRef&) = delete;
  ImageRef& operator=(const ImageRef&) = delete;
  // Lets tests call image methods on the holder directly; the raw pointer stays in image for calls
  // that take an rgImage*.
  rgImage* operator->() const { return image; }
};

// The picture as an 8-bit BGRA or grey image.
rgImage* ToImage(const Pnm& p) {
  // Returns nullptr when CreateImage fails, so callers check image before use.
  const bool grey = p.channels == 1;
  rgImage* image = CreateImage(grey ? PF_L : PF_BGRA, p.width, p.height, false);
  if (!image) return nullptr;
  for (uint32_t y = 0; y < p.height; ++y) {
    uint8_t* row = image->RowBytes(y);
    // The PNM samples are tightly packed, while destination rows come from RowBytes for each row.
    const uint8_t* src = p.samples.data() + size_t{y} * p.width * p.channels;
    for (uint32_t x = 0; x < p.width; ++x) {
      if (grey) {
        row[x] = src[x];
      } else {
        // PNM order is R, G, B, and the image stores B, G, R with an opaque alpha byte.
        row[4 * x + 0] = src[3 * x + 2];
        row[4 * x + 1] = src[3 * x + 1];
        row[4 * x + 2] = src[3 * x + 0];
        row[4 * x + 3] = 255;
      }
    }
  }
  return image;
}

// Writes through the registry's "jpg" entry as the batch does.
EngineResult WriteJpeg(rgImage* image, const std::string& path, const char16_t* option,
                       int32_t value) {
  // Registers the formats before each lookup, so any test may call this first.
  RegisterAllFormats();
  const plat::WString wpath = plat::FromUtf8(path);
  // The format is looked up from the path's extension.
  const int32_t index = g_FormatRegistry.FindFormatByExtension(wpath.c_str(), true);
  if (index < 0) return RG_E_UNKNOWNFORMAT;
  rgIFileWriter* writer = nullptr;
  EngineResult r = g_FormatRegistry.CreateWriterForFile(&writer, wpath.c_str(), index);
  if (Failed(r)) return r;
  // value is a quality or a size in kilobytes depending on the option name. The writer is released
  // whatever Write returned.
  r = writer->Write(image, option, 0x4100, value, false, 0, nullptr);
  writer->Release();
  return r;
}

// One compression into memory.
std::vector<uint8_t> CompressToMemory(const rgImage* image, ColorFormat flag, int quality,
                                      bool arithmetic = false, bool progressive = false,
                                      bool metadata = false, EngineResult* result = nullptr) {
  // The sink's callback appends the compressed bytes into buffer.
  JpegMemoryBuffer buffer;
  JpegSink sink{WriteJpegMemory, &buffer, false};
  const EngineResult r = CompressJpeg(&sink, image, flag, quality, arithmetic, progressive, metadata);
  if (result) *result = r;
  std::vector<uint8_t> out;
  // Bytes are copied only on success, so a failure returns an empty vector. The library buffer is
  // freed in every case.
  if (Succeeded(r)) out.assign(buffer.data, buffer.data + buffer.size);
  FreeJpegMemory(&buffer);
  return out;
}

// Tests existence by opening the file for reading; a file that exists but cannot be opened counts
// as missing.
bool FileExists(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

// Returns an empty list when the folder cannot be opened.
std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// Runs a command and returns what it printed on stdout and stderr.
std::string Capture(const std::string& command) {
  std::string out;
  // Stderr is merged into the pipe, so tool warnings land in the returned text next to normal
  // output.
  if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The payload of every segment with marker m (up to the first scan).
std::vector<std::vector<uint8_t>> Segments(const std::vector<uint8_t>& jpeg, uint8_t m) {
  std::vector<std::vector<uint8_t>> out;
  // Starts after the two start-of-image bytes.
  size_t p = 2;
  // The walk stops at the first byte that is not FF, which is where segment parsing can no longer
  // continue.
  while (p + 4 <= jpeg.size() && jpeg[p] == 0xFF) {
    const uint8_t marker = jpeg[p + 1];
    const size_t length = (size_t{jpeg[p + 2]} << 8) | jpeg[p + 3];
    // A length below 2 or one reaching past the end stops the walk; segments read before that are
    // kept.
    if (length < 2 || p + 2 + length > jpeg.size()) break;
    // The payload excludes the marker and the length bytes. Example: FF FE 00 05 a b c gives the
    // payload "abc".
    if (marker == m) out.emplace_back(jpeg.begin() + p + 4, jpeg.begin() + p + 2 + length);
    // The start-of-scan segment is itself collected when asked for, but nothing after it is read,
    // so markers in scan data are never seen.
    if (marker == 0xDA) break;
    p += 2 + length;
  }
  return out;
}

// Returns an empty string when the field is unset.
std::u16string Field(rgITextInfo& info, TextField f) {
  const char16_t* t = info.Get(f);
  return t ? std::u16string(t) : std::u16string();
}

// The frame marker (C0, C2, C9 ...) of the stream; 0 when there is none.
uint8_t FrameMarker(const std::vector<uint8_t>& jpeg) {
  // Markers are tried in this order and the first found wins. Only segments before the first scan
  // are examined.
  for (uint8_t m : {0xC0, 0xC1, 0xC2, 0xC9, 0xCA})
    if (!Segments(jpeg, m).empty()) return m;
  return 0;
}

// Each test gets its own fixture, so the folder-count checks see only that test's files.
class JpegWriterTest : public ::testing::Test {
 protected:
  TempDir dir;
};

// ---- options ---------------------------------------------------------------------------------

struct OptionCase {
  // The option name passed to the writer, which selects the coding mode.
  const char16_t* option;
  bool grey;
  // The frame marker the written stream must contain.
  uint8_t frameMarker;
};

// For each mode and for grey and colour, a 157 x 93 picture is written at quality 90 through the
// registry. The result must carry the expected frame marker and decode in djpeg and in the
// engine's decoder with at least 32 dB PSNR against the source.
TEST_F(JpegWriterTest, EveryOptionDecodesInDjpegAndOurDecoderWithTheRightFrameKind) {
  if (!HaveJpegTools()) GTEST_SKIP() << "djpeg not installed";
  const OptionCase cases[] = {
      {u"Normal, by Quality:", false, 0xC0},     {u"Normal, by Quality:", true, 0xC0},
      {u"Progressive, Quality:", false, 0xC2},   {u"Progressive, Quality:", true, 0xC2},
      {u"Arithmetic, by Quality:", false, 0xC9}, {u"Arithmetic, by Quality:", true, 0xC9},
  };
  for (const OptionCase& c : cases) {
    // Names the failing case in assertion output, since all six share one loop.
    SCOPED_TRACE(plat::ToUtf8(c.option) + (c.grey ? " grey" : " colour"));
    const Pnm picture = MakePicture(157, 93, 7, c.grey);  // odd sizes: partial blocks
    ImageRef image(ToImage(picture));
    ASSERT_TRUE(image.image);
    const std::string path = dir.Path("opt.jpg");
    ASSERT_EQ(WriteJpeg(image.image, path, c.option, 90), RG_OK);
    const std::vector<uint8_t> jpeg = ReadFileBytes(path);
    ASSERT_GT(jpeg.size(), 100u);
    EXPECT_EQ(FrameMarker(jpeg), c.frameMarker);

    // djpeg, with nothing on its stderr.
    const std::string ppm = dir.Path("opt.pnm");
    // djpeg writes its image to a file, so any captured text is a message on stderr.
    const std::string err = Capture("djpeg -pnm -outfile " + ppm + " " + path);
    EXPECT_EQ(err, "");
    const Pnm back = ReadPnm(ppm);
    ASSERT_TRUE(back.ok);
    ASSERT_EQ(back.width, picture.width);
    ASSERT_EQ(back.height, picture.height);
    ASSERT_EQ(back.channels, picture.channels);
    EXPECT_GT(Compare(back.samples, picture.samples).psnr, 32.0);

    // Our own decoder agrees with the source as well.
    DecodeOptions options;
    // Conversion makes a colour decode come out as BGRA, which CompareRgb expects; grey pictures
    // decode at one byte per pixel.
    options.convert = true;
    const Decoded ours = Decode(jpeg, options);
    ASSERT_EQ(ours.header, RG_OK);
    ASSERT_EQ(ours.decode, RG_OK);
    // Both branches compare only the picture's own area, not the padded buffer.
    if (c.grey) {
      EXPECT_GT(Compare(Channel(ours, 0, picture.width, picture.height), Channel(picture, 0)).psnr,
                32.0);
    } else {
      EXPECT_GT(CompareRgb(ours, picture).psnr, 32.0);
    }
  }
}

// Writes the same picture at several quality values to test the ordering of sizes and the clamping
// of quality.
TEST_F(JpegWriterTest, QualityIsLimitedTo100AndZeroMeans75) {
  const Pnm picture = MakePicture(120, 80, 3);
  ImageRef image(ToImage(picture));
  ASSERT_TRUE(image.image);
  auto write = [&](const char16_t* option, int32_t value) {
    const std::string path = dir.Path("q.jpg");
    EXPECT_EQ(WriteJpeg(image.image, path, option, value), RG_OK);
    return ReadFileBytes(path);
  };
  const std::vector<uint8_t> q100 = write(u"Normal, by Quality:", 100);
  const std::vector<uint8_t> q75 = write(u"Normal, by Quality:", 75);
  const std::vector<uint8_t> q10 = write(u"Normal, by Quality:", 10);
  EXPECT_LT(q10.size(), q75.size());
  EXPECT_LT(q75.size(), q100.size());
  // 250 must produce byte-identical output to 100, so out-of-range values are clamped before
  // compression.
  EXPECT_EQ(write(u"Normal, by Quality:", 250), q100);
  // Quality 0 and a size target of 0 must both produce exactly the quality-75 bytes.
  EXPECT_EQ(write(u"Normal, by Quality:", 0), q75);
  // A size target of 0 is handled without running the size search.
  EXPECT_EQ(write(u"Normal, to Size:", 0), q75);
  // The bytes of a writer run are those of one compression at that quality.
  EXPECT_EQ(CompressToMemory(image.image, CF_RGB24, 75, false, false, true), q75);
}

// ---- the size search -------------------------------------------------------------------------

TEST_F(JpegWriterTest, SizeSearchWritesTheHighestQualityThatFits) {
  const Pnm picture = MakePicture(320, 240, 11);
  ImageRef image(ToImage(picture));
  ASSERT_TRUE(image.image);
  // Index q holds the in-memory size at quality q; entry 0 stays unused.
  std::vector<size_t> sizes(101);
  for (int q = 1; q <= 100; ++q) sizes[q] = CompressToMemory(image.image, CF_RGB24, q).size();
  ASSERT_LT(sizes[1], sizes[100]);

  // Targets in KB between the extremes.
  for (int32_t kb : {int32_t(sizes[1] / 1024 + 1), int32_t((sizes[1] + sizes[100]) / 2048),
                     int32_t(sizes[100] / 1024 - 1)}) {
    // Three targets: just above the quality-1 size, the midpoint, and just below the quality-100
    // size. Example: sizes of 5000 and 60000 bytes give 5, 31 and 57 KB.
    SCOPED_TRACE(kb);
    const uint64_t target = uint64_t(kb) * 1024;
    const std::string path = dir.Path("size.jpg");
    ASSERT_EQ(WriteJpeg(image.image, path, u"Normal, to Size:", kb), RG_OK);
    const JpegSizeSearchTrace& trace = LastJpegSizeSearch();
    // The trace must start with quality 1, then quality 100, then the first bisection point of 50.
    ASSERT_GE(trace.count, 3);
    EXPECT_EQ(trace.qualities[0], 1);
    EXPECT_EQ(trace.qualities[1], 100);
    EXPECT_EQ(trace.qualities[2], 50);
    // The second bisection step goes to 25 or 75 depending on whether 50 fitted.
    if (trace.count > 3) {
      EXPECT_TRUE(trace.qualities[3] == 25 || trace.qualities[3] == 75);
    }
    // After the two extremes, bisecting the 98 qualities strictly between 1 and 100 takes at most
    // 7 steps, because 2^7 = 128.
    EXPECT_LE(trace.count, 2 + 7);
    const int q = trace.chosen;
    ASSERT_GE(q, 1);
    // Every target lies below the quality-100 size, so the choice must stay under 100; this also
    // keeps sizes[q + 1] in range below.
    ASSERT_LT(q, 100);
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    EXPECT_EQ(bytes.size(), sizes[q]);
    // The written file must also match the in-memory size of the chosen quality exactly.
    EXPECT_LE(bytes.size(), target);
    // Bisection assumes size grows with quality; it finds the edge it brackets: q fits and q+1
    // does not.
    EXPECT_GT(sizes[q + 1], target);
    // No temporary files are left behind.
    EXPECT_EQ(ListFolder(dir.Path("")).size(), 1u);
  }
}

// Checks that targets outside the range of sizes stop the search early and write one of the
// extreme qualities.
TEST_F(JpegWriterTest, SizeSearchExtremesWriteQuality1Or100) {
  const Pnm picture = MakePicture(480, 360, 5);
  ImageRef image(ToImage(picture));
  ASSERT_TRUE(image.image);
  // Progressive with metadata, as the writer's progressive size mode produces, so whole files can
  // be compared byte for byte.
  const std::vector<uint8_t> q1 = CompressToMemory(image.image, CF_RGB24, 1, false, true, true);
  const std::vector<uint8_t> q100 = CompressToMemory(image.image, CF_RGB24, 100, false, true, true);
  const std::string path = dir.Path("x.jpg");
  // A target above the quality-100 file.
  ASSERT_EQ(WriteJpeg(image.image, path, u"Progressive, to Size:", int32_t(q100.size() / 1024 + 2)),
            RG_OK);
  // Quality 1 and then quality 100 are tried; 100 fits, so the search stops after two trials.
  EXPECT_EQ(LastJpegSizeSearch().chosen, 100);
  EXPECT_EQ(LastJpegSizeSearch().count, 2);
  EXPECT_EQ(ReadFileBytes(path), q100);
  // A target below the quality-1 file (1 KB is less than any picture of this size).
  ASSERT_LT(1024u, q1.size());
  ASSERT_EQ(WriteJpeg(image.image, path, u"Progressive, to Size:", 1), RG_OK);
  EXPECT_EQ(LastJpegSizeSearch().chosen, 1);
  // Quality 1 already exceeds the target, so only one trial runs and the quality-1 file is written
  // anyway.
  EXPECT_EQ(LastJpegSizeSearch().count, 1);
  EXPECT_EQ(ReadFileBytes(path), q1);
}

// Pre-existing files named after the target with numeric suffixes must survive the search
// untouched.
TEST_F(JpegWriterTest, SizeSearchLeavesFilesNamedLikeItsTrialsAlone) {
  const Pnm picture = MakePicture(100, 100, 2);
  ImageRef image(ToImage(picture));
  ASSERT_TRUE(image.image);
  const std::string path = dir.Path("out.jpg");
  // Creates out.jpg.0, out.jpg.1 and out.jpg.2, each holding four bytes.
  for (int i = 0; i < 3; ++i) WriteFileBytes(path + "." + std::to_string(i), {'k', 'e', 'e', 'p'});
  ASSERT_EQ(WriteJpeg(image.image, path, u"Arithmetic, to Size:", 4), RG_OK);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(ReadFileBytes(path + "." + std::to_string(i)),
              std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
  EXPECT_EQ(FrameMarker(ReadFileBytes(path)), 0xC9);
  // The folder must hold the three pre-existing files plus the written file and nothing else.
  EXPECT_EQ(ListFolder(dir.Path("")).size(), 4u);
}

// ---- metadata --------------------------------------------------------------------------------

struct FieldValue {
  TextField field;
  const char16_t* text;
};

// Values set on every metadata test image; later tests expect some of them back verbatim or in a
// reader's notation.
const FieldValue kFields[] = {
    {TF_TITLE, u"Harbour at dusk \u00e9t\u00e9 <&> \"quoted\""},
    {TF_COMMENT, u"Taken from the pier"},
    {TF_AUTHOR, u"Jane Doe"},
    {TF_COPYRIGHT, u"(c) 2024 Jane Doe"},
    {TF_DATECREATED, u"2024:01:31 12:34:56"},
    {TF_SOURCE, u"Scan of a slide"},
    {TF_PIXELDENSITY, u"300 x 300 ppi"},
    {TF_GPS, u"48\u00b030'12.25\" N, 2\u00b017'40.20\" W, +35m"},
    {TF_KEYWORD1, u"harbour"},
    {TF_KEYWORD1 + 1, u"boats"},
    {TF_MANUFACTURER, u"Maker"},
    {TF_MODEL, u"Model 7"},
    {TF_EXPOSURETIME, u"0.004 s"},
    {TF_FNUMBER, u"2.800"},
    {TF_ISO, u"400"},
    {TF_SHUTTERSPEED, u"7.966"},
    {TF_APERTURE, u"2.971"},
    {TF_FOCALLENGTH, u"35.000 mm"},
    {TF_EXPOSUREBIAS, u"-0.700"},
    {TF_FLASH, u"16"},
    {TF_EXPOSUREMODE, u"1"},
    {TF_WHITEBALANCE, u"0"},
};

// Uses the seed-9 picture and sets every entry of kFields; it returns nullptr when the image
// cannot be created.
rgImage* ImageWithFields(uint32_t w, uint32_t h) {
  rgImage* image = ToImage(MakePicture(w, h, 9));
  if (!image) return nullptr;
  for (const FieldValue& f : kFields) image->GetTextInfo()->Set(f.field, f.text);
  return image;
}

// Writes an image carrying every field, then checks that exiftool validates it without complaint
// and reports the expected tag values.
TEST_F(JpegWriterTest, MetadataReadsBackInExiftoolWithoutWarnings) {
  if (!HaveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
  ImageRef image(ImageWithFields(64, 48));
  ASSERT_TRUE(image.image);
  const std::string path = dir.Path("meta.jpg");
  ASSERT_EQ(WriteJpeg(image.image, path, u"Normal, by Quality:", 85), RG_OK);

  // exiftool accepts the file structure, every segment we write and the tags it requires of a
  // JPEG's EXIF block: it reports no error and no warning at all.
  const std::string validate = Capture("exiftool -q -validate -warning -error -a " + path);
  // Any output line other than a blank line or a "Validate ..." line is reported as a failure.
  size_t start = 0;
  while (start < validate.size()) {
    size_t end = validate.find('\n', start);
    if (end == std::string::npos) end = validate.size();
    const std::string line = validate.substr(start, end - start);
    start = end + 1;
    // rfind with position 0 tests only whether the line starts with the prefix.
    if (line.empty() || line.rfind("Validate ", 0) == 0) continue;
    ADD_FAILURE() << "exiftool: " << line;
  }
  // The summary line must be present, so an exiftool run that printed nothing does not pass
  // silently.
  EXPECT_NE(validate.find("Validate"), std::string::npos) << validate;
  // -S -G1 prints "[group] Tag: value" lines, and the -c format prints the GPS latitude as
  // degrees, minutes and seconds separated by spaces.
  const std::string tags = Capture(
      "exiftool -charset UTF8 -S -a -G1 -Artist -Copyright -DateTimeOriginal -GPSLatitude "
      "-GPSLatitudeRef -GPSLongitudeRef -IPTC:Keywords -XMP-dc:Title -IPTC:By-line "
      "-Comment -XResolution -ResolutionUnit -Make -Model -c '%d %d %.2f' " +
      path);
  const char* expected[] = {
      "[IFD0] Artist: Jane Doe",
      "[IFD0] Copyright: (c) 2024 Jane Doe",
      "[ExifIFD] DateTimeOriginal: 2024:01:31 12:34:56",
      "[GPS] GPSLatitude: 48 30 12.25",
      "[GPS] GPSLatitudeRef: North",
      "[GPS] GPSLongitudeRef: West",
      "[IPTC] Keywords: harbour, boats",
      "[IPTC] By-line: Jane Doe",
      "[XMP-dc] Title: Harbour at dusk \xc3\xa9t\xc3\xa9 <&> \"quoted\"",
      "[File] Comment: Taken from the pier",
      "[JFIF] XResolution: 300",
      "[JFIF] ResolutionUnit: inches",
      "[IFD0] Make: Maker",
      "[IFD0] Model: Model 7",
  };
  // Each expectation is a substring search in the whole listing, so tag order does not matter.
  for (const char* e : expected) EXPECT_NE(tags.find(e), std::string::npos) << e << "\n" << tags;
}

// Runs a command; stdout and stderr apart.
struct Output {
  std::string out, err;
};
// stderr.txt sits at a fixed path in the test folder, and each call overwrites it.
Output CaptureApart(const TempDir& dir, const std::string& command) {
  const std::string errPath = dir.Path("stderr.txt");
  Output o;
  // The redirection to the file is added before the one Capture appends.
  o.out = Capture(command + " 2>" + errPath);
  const std::vector<uint8_t> err = ReadFileBytes(errPath);
  o.err.assign(err.begin(), err.end());
  return o;
}

// True when a line of `exiv2 -pa` starts with key and ends with value.
bool Exiv2Shows(const std::string& listing, const std::string& key, const std::string& value) {
  // Scans the listing line by line; the final line need not end with a newline.
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(start, end - start);
    start = end + 1;
    // The key must be followed by a space so one key cannot match a longer key with the same
    // prefix; the value must end the line.
    if (line.rfind(key + " ", 0) == 0 && line.size() >= value.size() &&
        line.compare(line.size() - value.size(), value.size(), value) == 0)
      return true;
  }
  return false;
}

// Writes an image carrying every field and checks the keys and values exiv2 lists for it,
// including the pixel dimensions 64 and 48.
TEST_F(JpegWriterTest, MetadataReadsBackInExiv2WithoutWarnings) {
  if (!HaveTool("exiv2")) GTEST_SKIP() << "exiv2 not installed";
  ImageRef image(ImageWithFields(64, 48));
  ASSERT_TRUE(image.image);
  const std::string path = dir.Path("meta.jpg");
  ASSERT_EQ(WriteJpeg(image.image, path, u"Normal, by Quality:", 85), RG_OK);
  // The -pa listing prints every metadata key with its value, one per line.
  const Output o = CaptureApart(dir, "exiv2 -pa " + path);
  EXPECT_EQ(o.err, "") << "exiv2 reported on stderr";
  const std::pair<const char*, const char*> expected[] = {
      {"Exif.Image.Artist", "Jane Doe"},
      {"Exif.Image.Copyright", "(c) 2024 Jane Doe"},
      {"Exif.Image.Make", "Maker"},
      {"Exif.Image.Model", "Model 7"},
      {"Exif.Image.XResolution", "300"},
      {"Exif.Image.ResolutionUnit", "inch"},
      {"Exif.Photo.DateTimeOriginal", "2024:01:31 12:34:56"},
      {"Exif.Photo.PixelXDimension", "64"},
      {"Exif.Photo.PixelYDimension", "48"},
      {"Exif.Photo.ISOSpeedRatings", "400"},
      {"Exif.Photo.FNumber", "F2.8"},
      {"Exif.GPSInfo.GPSLatitudeRef", "North"},
      {"Exif.GPSInfo.GPSLongitudeRef", "West"},
      {"Iptc.Application2.Keywords", "harbour"},
      {"Iptc.Application2.Keywords", "boats"},
      {"Iptc.Application2.Byline", "Jane Doe"},
      {"Xmp.dc.title", "Harbour at dusk \xc3\xa9t\xc3\xa9 <&> \"quoted\""},
      {"Xmp.dc.creator", "Jane Doe"},
  };
  for (const auto& e : expected)
    EXPECT_TRUE(Exiv2Shows(o.out, e.first, e.second)) << e.first << " = " << e.second << "\n" << o.out;
}

// Files that exiv2 wrote into a cjpeg file: each container alone fills the fields it holds.
TEST_F(JpegWriterTest, FilesWrittenByExiv2ReadIntoTheRightFields) {
  // The base file comes from cjpeg, so it holds no metadata written by the engine itself.
  if (!HaveTool("exiv2") || !HaveJpegTools()) GTEST_SKIP() << "exiv2 or cjpeg not installed";
  // Every case starts from a copy of this 32 x 24 file.
  const std::vector<uint8_t> base = Compress(dir, MakePicture(32, 24, 3), "-quality 80");
  ASSERT_FALSE(base.empty());
  struct Case {
    const char* name;
    std::string commands;  // an exiv2 command file
    std::vector<std::pair<TextField, std::u16string>> fields;
  };
  // Holds one ESC byte, which begins the character-set value in the UTF-8 IPTC case.
  const std::string esc(1, '\x1b');
  // Each case writes one container only, and the listed fields must come back from it alone. In
  // the case without a character set, the byte \xe9 must read back as é.
  const Case cases[] = {
      {"exif",
       "set Exif.Image.Artist Ascii x\n"
       "set Exif.Image.Copyright Ascii (c) Someone\n"
       "set Exif.Image.Model Ascii Cam 9\n"
       "set Exif.Photo.DateTimeOriginal Ascii 2023:05:06 07:08:09\n"
       "set Exif.Photo.FNumber Rational 28/10\n"
       "set Exif.Photo.ISOSpeedRatings Short 200\n"
       "set Exif.GPSInfo.GPSVersionID Byte 2 2 0 0\n"
       "set Exif.GPSInfo.GPSLatitudeRef Ascii S\n"
       "set Exif.GPSInfo.GPSLatitude Rational 33/1 51/1 3150/100\n"
       "set Exif.GPSInfo.GPSLongitudeRef Ascii E\n"
       "set Exif.GPSInfo.GPSLongitude Rational 151/1 12/1 4020/100\n",
       {{TF_AUTHOR, u"x"},
        {TF_COPYRIGHT, u"(c) Someone"},
        {TF_MODEL, u"Cam 9"},
        {TF_DATECREATED, u"2023:05:06 07:08:09"},
        {TF_FNUMBER, u"2.800"},
        {TF_ISO, u"200"},
        {TF_GPS, u"33\u00b051'31.50\" S, 151\u00b012'40.20\" E, +0m"}}},
      {"iptc without character set",
       "set Iptc.Application2.Byline String Jane Roe\n"
       "set Iptc.Application2.Caption String Caf\xe9 on the quay\n"
       "add Iptc.Application2.Keywords String one\n"
       "add Iptc.Application2.Keywords String two\n"
       "set Iptc.Application2.Copyright String (c) Roe\n",
       {{TF_AUTHOR, u"Jane Roe"},
        {TF_COMMENT, u"Caf\u00e9 on the quay"},
        {TF_KEYWORD1, u"one"},
        {TF_KEYWORD1 + 1, u"two"},
        {TF_COPYRIGHT, u"(c) Roe"}}},
      {"iptc in UTF-8",
       "set Iptc.Envelope.CharacterSet String " + esc + "%G\n"
       "set Iptc.Application2.Byline String Zo\xc3\xab \xc3\x9cnal\n"
       "add Iptc.Application2.Keywords String \xc3\xa9t\xc3\xa9\n"
       "set Iptc.Application2.ObjectName String \xe2\x82\xac 5\n",
       {{TF_AUTHOR, u"Zo\u00eb \u00dcnal"},
        {TF_KEYWORD1, u"\u00e9t\u00e9"},
        {TF_TITLE, u"\u20ac 5"}}},
      {"xmp",
       "set Xmp.dc.title LangAlt lang=x-default Tom & Jerry \xc3\xa9\n"
       "set Xmp.dc.creator XmpSeq Ann Author\n"
       "set Xmp.dc.rights LangAlt lang=x-default (c) Ann\n"
       "set Xmp.dc.subject XmpBag alpha\n"
       "set Xmp.tiff.Model XmpText Cam <7>\n",
       {{TF_TITLE, u"Tom & Jerry \u00e9"},
        {TF_AUTHOR, u"Ann Author"},
        {TF_COPYRIGHT, u"(c) Ann"},
        {TF_KEYWORD1, u"alpha"},
        {TF_MODEL, u"Cam <7>"}}},
  };
  // Each case gets its own image file and command file name.
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Path("exiv2-" + std::to_string(index) + ".jpg");
    // index is advanced here, after the image path was built, so both files of a case share one
    // number.
    const std::string commands = dir.Path("exiv2-" + std::to_string(index++) + ".txt");
    WriteFileBytes(path, base);
    WriteFileBytes(commands, std::vector<uint8_t>(c.commands.begin(), c.commands.end()));
    // exiv2 -m runs the command file against the image and changes it in place.
    const Output o = CaptureApart(dir, "exiv2 -m " + commands + " " + path);
    ASSERT_EQ(o.err, "") << o.out;
    RegisterAllFormats();
    rgIFileReader* reader = nullptr;
    // Opening the file is enough; the fields are read through the reader without decoding any
    // pixels.
    ASSERT_EQ(OpenImageFile(&reader, plat::FromUtf8(path).c_str(), false, nullptr), RG_OK);
    for (const auto& f : c.fields) {
      const char16_t* t = reader->Get(f.first);
      EXPECT_EQ(t ? std::u16string(t) : std::u16string(), f.second) << "field " << int(f.first);
    }
    reader->Release();
  }
}

// Reads a file's text fields (7 to 37: those a file can carry) into an image of its picture.
rgImage* ReadWithFields(const std::string& path, std::vector<std::u16string>* fields) {
  // Returns nullptr if opening, image creation or reading fails. The fields are filled whenever
  // the file opens.
  RegisterAllFormats();
  rgIFileReader* reader = nullptr;
  if (Failed(OpenImageFile(&reader, plat::FromUtf8(path).c_str(), false, nullptr))) return nullptr;
  rgImage* picture = nullptr;
  EngineResult r = CreateImageForReader(reader, &picture, false, false);
  if (Succeeded(r)) r = reader->ReadImage(picture, false, nullptr, nullptr);
  // The vector is indexed by field number, with an empty string for every unset field; entries
  // below TF_TITLE stay empty.
  fields->assign(kTextFieldCount, std::u16string());
  for (int f = TF_TITLE; f < kTextFieldCount; ++f) {
    const char16_t* t = reader->Get(static_cast<TextField>(f));
    if (t) (*fields)[f] = t;
    // Fields are copied into the picture only after a successful read, since picture may be null
    // otherwise; empty strings are not set.
    if (Succeeded(r) && t && *t) picture->GetTextInfo()->Set(static_cast<TextField>(f), t);
  }
  reader->Release();
  // On a failed read the partly made picture is released, so the caller gets either a complete
  // image or nullptr.
  if (Failed(r) && picture) {
    picture->Release();
    picture = nullptr;
  }
  return picture;
}

// JPEG -> our reader -> our writer -> our reader keeps every text field the markers can hold,
// non-ASCII text included where the container is Unicode (XMP, IPTC in UTF-8) or Windows-1252.
TEST_F(JpegWriterTest, RoundTripKeepsEveryTextField) {
  // Starts from every kFields value, then replaces three fields with text outside ASCII and fills
  // all nine keyword slots.
  ImageRef source(ImageWithFields(40, 32));
  ASSERT_TRUE(source.image);
  rgITextInfo* info = source->GetTextInfo();
  info->Set(TF_COMMENT, u"Caf\u00e9 \u201cpier\u201d \u20ac");
  info->Set(TF_AUTHOR, u"Zo\u00eb \u00dcnal \u4e2d");
  info->Set(TF_SOURCE, u"Slide \u00a7 4");
  // Keywords 1 to 9 become "kwé1" to "kwé9".
  for (int k = 0; k < 9; ++k)
    info->Set(static_cast<TextField>(TF_KEYWORD1 + k), (u"kw\u00e9" + std::u16string(1, u'1' + k)).c_str());
  const std::string first = dir.Path("first.jpg"), second = dir.Path("second.jpg");
  ASSERT_EQ(WriteJpeg(source.image, first, u"Normal, by Quality:", 90), RG_OK);

  // read1 holds what the first file gives back and read2 what the rewritten file gives back.
  std::vector<std::u16string> read1, read2;
  ImageRef copy(ReadWithFields(first, &read1));
  ASSERT_TRUE(copy.image);
  ASSERT_EQ(WriteJpeg(copy.image, second, u"Normal, by Quality:", 90), RG_OK);
  ImageRef again(ReadWithFields(second, &read2));
  ASSERT_TRUE(again.image);

  // What the first file gives back is what was set (in the reader's own notation for numbers,
  // dates and positions), and the second file gives back exactly the same.
  for (int f = TF_TITLE; f < kTextFieldCount; ++f) {
    // Every other field must survive the first write, and the second write must reproduce the
    // first reading exactly.
    const TextField field = static_cast<TextField>(f);
    // Not written: the page is no JPEG property, and the pixels are stored as they stand, so an
    // orientation tag would turn them a second time.
    if (field == TF_PAGE || field == TF_ORIENTATION) continue;
    EXPECT_FALSE(read1[f].empty()) << "field " << f << " lost on the first reading";
    EXPECT_EQ(read2[f], read1[f]) << "field " << f;
  }
  // Spot checks that a reading did not merely repeat a consistently altered value: non-ASCII
  // title, CJK author, the ninth keyword and a plain model name.
  const std::pair<TextField, const char16_t*> exact[] = {
      {TF_TITLE, u"Harbour at dusk \u00e9t\u00e9 <&> \"quoted\""},
      {TF_AUTHOR, u"Zo\u00eb \u00dcnal \u4e2d"},
      {TF_SOURCE, u"Slide \u00a7 4"},
      {TF_KEYWORD1 + 8, u"kw\u00e99"},
      {TF_MODEL, u"Model 7"},
  };
  for (const auto& e : exact) EXPECT_EQ(read2[e.first], e.second) << "field " << int(e.first);
}

// Compresses into memory with metadata at quality 80 and checks the layout of each marker and its
// contents through the engine's own parsers.
TEST_F(JpegWriterTest, MetadataMarkersReadBackInOurReaders) {
  ImageRef image(ImageWithFields(64, 48));
  ASSERT_TRUE(image.image);
  const std::vector<uint8_t> jpeg = CompressToMemory(image.image, CF_RGB24, 80, false, false, true);
  ASSERT_FALSE(jpeg.empty());

  // The comment is stored as plain bytes of its ASCII text, with no terminator in the payload.
  const auto com = Segments(jpeg, 0xFE);
  ASSERT_EQ(com.size(), 1u);
  EXPECT_EQ(std::string(com[0].begin(), com[0].end()), "Taken from the pier");

  // Exactly two APP1 segments are expected, EXIF first and XMP second, which is the order the
  // checks below rely on.
  const auto app1 = Segments(jpeg, 0xE1);
  ASSERT_EQ(app1.size(), 2u);
  // The prefix lengths 6, 29 and 14 include their terminating NUL bytes, and each parser below
  // starts right after its prefix.
  ASSERT_EQ(std::memcmp(app1[0].data(), "Exif\0\0", 6), 0);
  ASSERT_EQ(std::memcmp(app1[1].data(), "http://ns.adobe.com/xap/1.0/\0", 29), 0);
  // APP13 carries the Photoshop resources that hold the IPTC records.
  const auto app13 = Segments(jpeg, 0xED);
  ASSERT_EQ(app13.size(), 1u);
  ASSERT_EQ(std::memcmp(app13[0].data(), "Photoshop 3.0\0", 14), 0);

  // Each container alone carries what it can hold.
  rgFileTextInfo exif;
  // Each container is read into its own text info, so a field found here came from that container
  // alone.
  ReadExifBlock(&exif, app1[0].data() + 6, app1[0].data() + app1[0].size());
  EXPECT_EQ(Field(exif, TF_AUTHOR), u"Jane Doe");
  EXPECT_EQ(Field(exif, TF_COPYRIGHT), u"(c) 2024 Jane Doe");
  EXPECT_EQ(Field(exif, TF_DATECREATED), u"2024:01:31 12:34:56");
  EXPECT_EQ(Field(exif, TF_GPS), u"48\u00b030'12.25\" N, 2\u00b017'40.20\" W, +35m");
  EXPECT_EQ(Field(exif, TF_MODEL), u"Model 7");

  rgFileTextInfo xmp;
  ParseXmpPacket(&xmp, app1[1].data() + 29, app1[1].data() + app1[1].size());
  EXPECT_EQ(Field(xmp, TF_TITLE), u"Harbour at dusk \u00e9t\u00e9 <&> \"quoted\"");
  EXPECT_EQ(Field(xmp, TF_AUTHOR), u"Jane Doe");

  rgFileTextInfo iptc;
  ReadPhotoshopResources(&iptc, app13[0].data() + 14, app13[0].data() + app13[0].size());
  EXPECT_EQ(Field(iptc, TF_KEYWORD1), u"harbour");
  EXPECT_EQ(Field(iptc, TF_KEYWORD1 + 1), u"boats");
  EXPECT_EQ(Field(iptc, TF_COPYRIGHT), u"(c) 2024 Jane Doe");

  // JFIF density in dots per inch.
  const auto app0 = Segments(jpeg, 0xE0);
  ASSERT_EQ(app0.size(), 1u);
  ASSERT_GE(app0[0].size(), 12u);
  // In the JFIF payload, byte 7 is the density unit (1 for dots per inch) and bytes 8 to 11 are
  // the big-endian X and Y densities.
  EXPECT_EQ(app0[0][7], 1);
  EXPECT_EQ((app0[0][8] << 8) | app0[0][9], 300);
  EXPECT_EQ((app0[0][10] << 8) | app0[0][11], 300);
}

// Writes text far beyond one marker's capacity and checks that the write still succeeds.
TEST_F(JpegWriterTest, OversizedMarkersAreCutOrLeftOutAndTheWriteSucceeds) {
  ImageRef image(ToImage(MakePicture(40, 30, 4)));
  ASSERT_TRUE(image.image);
  rgITextInfo* info = image->GetTextInfo();
  // 70000 characters exceed what one segment can hold, since the 16-bit length field also counts
  // its own two bytes.
  const std::u16string longText(70000, u'x');
  info->Set(TF_COMMENT, longText.c_str());
  info->Set(TF_TITLE, longText.c_str());  // too long for the EXIF, XMP and IPTC blocks
  info->Set(TF_AUTHOR, u"Jane Doe");
  const std::string path = dir.Path("big.jpg");
  ASSERT_EQ(WriteJpeg(image.image, path, u"Normal, by Quality:", 75), RG_OK);
  const std::vector<uint8_t> jpeg = ReadFileBytes(path);
  const auto com = Segments(jpeg, 0xFE);
  ASSERT_EQ(com.size(), 1u);
  // The comment is cut to exactly the largest payload rather than left out.
  EXPECT_EQ(com[0].size(), kJpegMaxMarkerPayload);
  // Every segment that was written has a length that counts its payload (no wrap-around), so
  // the walk reaches the scan.
  EXPECT_EQ(Segments(jpeg, 0xDA).size(), 1u);
  // APP1 segments may be absent; any that were written must fit the limit.
  for (const auto& app1 : Segments(jpeg, 0xE1)) EXPECT_LE(app1.size(), kJpegMaxMarkerPayload);
  if (HaveJpegTools()) {
    // With the tools installed, djpeg must also decode the file.
    EXPECT_TRUE(Reference(dir, jpeg, "").ok);
  }
}

// Calls the JPEG writer directly for a path with a .TIFF extension, bypassing the registry.
TEST_F(JpegWriterTest, TiffModeWritesPlainBaselineWithoutMarkers) {
  RegisterAllFormats();
  ImageRef image(ImageWithFields(48, 32));
  ASSERT_TRUE(image.image);
  const std::string path = dir.Path("strip.TIFF");
  const plat::WString wpath = plat::FromUtf8(path);
  // GetJpegEntry(0) supplies the entry that this writer is created with.
  rgIFileWriter* writer = CreateJpegWriter(wpath.c_str(), GetJpegEntry(0));
  ASSERT_TRUE(writer);
  // An arithmetic option is requested, yet the checks below expect a baseline frame.
  EXPECT_EQ(writer->Write(image.image, u"Arithmetic, by Quality:", 0x4100, 90, false, 0, nullptr),
            RG_OK);
  writer->Release();
  const std::vector<uint8_t> jpeg = ReadFileBytes(path);
  // The image carries every kFields value, yet no comment, APP1 or APP13 segment may appear.
  EXPECT_EQ(FrameMarker(jpeg), 0xC0);
  EXPECT_TRUE(Segments(jpeg, 0xFE).empty());
  EXPECT_TRUE(Segments(jpeg, 0xE1).empty());
  EXPECT_TRUE(Segments(jpeg, 0xED).empty());
}

// ---- entry -----------------------------------------------------------------------------------

TEST_F(JpegWriterTest, OnlyTheJpgEntryWritesWithSixOptions) {
  RegisterAllFormats();
  // Only .jpg resolves to a writable format; the other JPEG extensions must give -1.
  const int32_t jpg = g_FormatRegistry.FindFormatByExtension(u"x.jpg", true);
  ASSERT_GE(jpg, 0);
  for (const char16_t* other : {u"x.jpeg", u"x.jpe", u"x.jif"})
    EXPECT_EQ(g_FormatRegistry.FindFormatByExtension(other, true), -1);
  const char16_t* names[] = {u"Normal, by Quality:",   u"Normal, to Size:",
                             u"Progressive, Quality:", u"Progressive, to Size:",
                             u"Arithmetic, by Quality:", u"Arithmetic, to Size:"};
  // The six options alternate quality and size kinds, all with the same mask.
  for (int i = 0; i < 6; ++i) {
    const char16_t* name = nullptr;
    uint32_t mask = 0;
    uint8_t kind = 0;
    ASSERT_TRUE(g_FormatRegistry.GetWriterOption(jpg, i, &name, &mask, &kind));
    EXPECT_EQ(std::u16string(name), names[i]);
    EXPECT_EQ(mask, 0x4100u);
    // Odd indexes are the "to Size" options, whose value is read as kilobytes.
    EXPECT_EQ(kind, (i & 1) ? WPK_SIZE_KB : WPK_QUALITY);
  }
  const char16_t* name = nullptr;
  // Index 6 is past the last option, and the optional out-pointers may be null.
  EXPECT_FALSE(g_FormatRegistry.GetWriterOption(jpg, 6, &name, nullptr, nullptr));
}

// ---- failures --------------------------------------------------------------------------------

TEST_F(JpegWriterTest, LibraryErrorGivesACodeNoFileAndNoOutput) {
  // libjpeg refuses images wider than 65,500 pixels.
  ImageRef wide(CreateImage(PF_BGRA, 70000, 2, false));
  // A 70000 x 2 image makes libjpeg raise an error.
  ASSERT_TRUE(wide.image);
  const std::string path = dir.Path("wide.jpg");
  testing::internal::CaptureStderr();
  const EngineResult r = WriteJpeg(wide.image, path, u"Normal, by Quality:", 80);
  // The size mode must fail the same way, which includes its trial compressions.
  const EngineResult r2 = WriteJpeg(wide.image, path, u"Normal, to Size:", 80);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, RG_E_GENERAL);
  EXPECT_EQ(r2, RG_E_GENERAL);
  // libjpeg's error text must not reach stderr.
  EXPECT_EQ(err, "");
  EXPECT_FALSE(FileExists(path));
  // Neither the target nor any trial file may be left in the folder.
  EXPECT_TRUE(ListFolder(dir.Path("")).empty());

  // An existing target survives a failed write unchanged; the process goes on and the next
  // compression works.
  WriteFileBytes(path, {1, 2, 3});
  // The failing write must leave the three existing bytes in place.
  EXPECT_EQ(WriteJpeg(wide.image, path, u"Normal, by Quality:", 80), RG_E_GENERAL);
  EXPECT_EQ(ReadFileBytes(path), std::vector<uint8_t>({1, 2, 3}));
  ImageRef small(ToImage(MakePicture(16, 16, 1)));
  // A successful write after the errors shows the process and the library can still compress.
  EXPECT_EQ(WriteJpeg(small.image, path, u"Normal, by Quality:", 80), RG_OK);
}

// Matches the sink callback shape and refuses every chunk, so compression hits a write failure.
bool FailingSink(void*, const void*, size_t) { return false; }

TEST_F(JpegWriterTest, FailedWritesAndWrongFormatsGiveTheirCodes) {
  ImageRef image(ToImage(MakePicture(200, 200, 8)));
  ASSERT_TRUE(image.image);
  // No context is needed, since FailingSink ignores it.
  JpegSink failing{FailingSink, nullptr, false};
  EXPECT_EQ(CompressJpeg(&failing, image.image, CF_RGB24, 90, false, false, false), RG_E_WRITE);
  // Grey flag with a colour image, and colour formats the writer does not take.
  std::vector<uint8_t> out;
  EngineResult r = RG_OK;
  // Asking for grey output from a colour image is rejected with RG_E_COLORFORMAT.
  CompressToMemory(image.image, CF_GRAY8, 90, false, false, false, &r);
  EXPECT_EQ(r, RG_E_COLORFORMAT);
  // 0x8000 is a flag value outside those the writer takes.
  CompressToMemory(image.image, 0x8000, 90, false, false, false, &r);
  EXPECT_EQ(r, RG_E_COLORFORMAT);
  // An image in PF_WBGRA pixel format must also be refused, whatever output flag is requested.
  ImageRef wide16(CreateImage(PF_WBGRA, 8, 8, false));
  CompressToMemory(wide16.image, CF_RGB24, 90, false, false, false, &r);
  EXPECT_EQ(r, RG_E_COLORFORMAT);
}

// Drives libjpeg directly with the writer's message handler to check that warnings are counted
// rather than printed.
TEST_F(JpegWriterTest, LibraryWarningsAreCountedNotPrinted) {
  // Writing more rows than the image has is one of libjpeg's compression warnings.
  jpeg_compress_struct cinfo;
  // Set up before jpeg_create_compress so errors during creation already go through this manager.
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  // Installs the writer's message handling on the standard error manager, so anything libjpeg
  // would print goes through it instead.
  QuietJpegMessages(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  // libjpeg allocates mem and grows memSize as it writes; the buffer is freed at the end.
  jpeg_mem_dest(&cinfo, &mem, &memSize);
  cinfo.image_width = 8;
  cinfo.image_height = 1;
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  uint8_t samples[8] = {};
  JSAMPROW row = samples;
  jpeg_write_scanlines(&cinfo, &row, 1);
  testing::internal::CaptureStderr();
  // The second row exceeds the one-row image height, which triggers the warning while stderr is
  // captured.
  jpeg_write_scanlines(&cinfo, &row, 1);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "");
  // Exactly one warning is counted for the extra row.
  EXPECT_EQ(err.num_warnings, 1);
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The memory from jpeg_mem_dest is freed with free only after the compressor is destroyed.
  free(mem);
}

}  // namespace
