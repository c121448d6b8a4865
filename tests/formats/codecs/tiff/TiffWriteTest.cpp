// The writer: every option with every colour format it offers, read back by the reader and by
// libtiff, ImageMagick and PIL; the tags the layout promises; pages; metadata seen by exiftool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "TiffTestUtil.h"
#include "core/pixel/PixelConvert.h"
#include "platform/WString.h"

namespace {

using namespace tifftest;

// Size of every picture MakeSource builds: 45 x 29 = 1305 pixels, each read as 4 bytes (R, G, B,
// A) from the TestPattern buffer.
constexpr uint32_t kW = 45;
constexpr uint32_t kH = 29;

// Source pictures in each pixel format.
rgImage* MakeSource(PixelFormat format, uint32_t colors, bool alpha, bool whiteFirst = false,
                   bool soft = false) {
  rgImage* img = CreateImage(format, kW, kH, false);
  // Callers ASSERT on the result, so a failed CreateImage ends the case instead of crashing in the
  // loops below.
  if (!img) return nullptr;
  const std::vector<uint8_t> p = TestPattern(kW, kH, alpha);
  std::vector<uint8_t> smooth = p;
  // The smoothed copy replaces blue with the mean of red and green, e.g. R 200 and G 100 give B
  // 150, so neighbouring pixels differ less in hue.
  for (size_t i = 0; i < smooth.size(); i += 4) smooth[i + 2] = uint8_t((smooth[i] + smooth[i + 1]) / 2);
  for (uint32_t y = 0; y < kH; ++y) {
    uint8_t* row = img->RowBytes(y);
    for (uint32_t x = 0; x < kW; ++x) {
      // Pixel (x, y) starts at byte (y * kW + x) * 4 of the pattern, e.g. x 2, y 1 gives (45 + 2)
      // * 4 = 188.
      const uint8_t* s = &(soft ? smooth : p)[(size_t{y} * kW + x) * 4];
      switch (format) {
        case PF_BGRA:
          // The pattern is R, G, B, A, so the BGRA row takes s[2] first and s[0] third.
          row[4 * x] = s[2]; row[4 * x + 1] = s[1]; row[4 * x + 2] = s[0]; row[4 * x + 3] = s[3];
          break;
        case PF_WBGRA: {
          uint16_t* w = reinterpret_cast<uint16_t*>(row) + 4 * x;
          // The 16-bit channels are given low bytes that an 8-bit scale-up (v * 257) cannot
          // produce, so a writer that drops the low byte fails the exact cases. * binds tighter
          // than ^, e.g. s[2] 10, x 3 gives 2570 ^ 21 = 2591.
          w[0] = uint16_t(s[2] * 257 ^ (x * 7));
          w[1] = uint16_t(s[1] * 251 + y);
          w[2] = uint16_t(s[0] * 256 + x);
          w[3] = uint16_t(s[3] * 257);
          break;
        }
        case PF_FBGRA: {
          float* f = reinterpret_cast<float*>(row) + 4 * x;
          // Floats are the 8-bit values scaled to 0..1, so they convert back to the pattern
          // without loss.
          f[0] = s[2] / 255.0f; f[1] = s[1] / 255.0f; f[2] = s[0] / 255.0f; f[3] = s[3] / 255.0f;
          break;
        }
        // Grey is the mean of red and green, so the grey cases still carry the pattern's ramps and
        // edges.
        case PF_L: row[x] = uint8_t((s[0] + s[1]) / 2); break;
        // The weights sum to 257, so red and green both at 255 give exactly 65535 and nothing
        // overflows.
        case PF_WL: reinterpret_cast<uint16_t*>(row)[x] = uint16_t(s[0] * 200 + s[1] * 57); break;
        // The same red-green mean as PF_L, scaled to 0..1 by 2 * 255.
        case PF_FL: reinterpret_cast<float*>(row)[x] = (s[0] + s[1]) / 510.0f; break;
        // Every three columns share an index and each row shifts it by 5, e.g. colours 2 gives 0
        // for x 0..2 and 1 for x 3..5. colors must be nonzero for palette sources. The largest
        // index before the modulus is 44 / 3 + 28 * 5 = 154, so the 200-colour case uses fewer
        // than 200 entries.
        case PF_CLUT: row[x] = uint8_t((x / 3 + y * 5) % colors); break;
        // Other formats leave the rows as CreateImage made them.
        default: break;
      }
    }
  }
  if (format == PF_CLUT) {
    uint32_t pal[256] = {};
    // All 256 entries are filled whatever colors is; each is opaque, with blue, green and red
    // bytes stepping by 37, 91 and -53 per index, e.g. i 1 gives 0xFFCA8325.
    for (uint32_t i = 0; i < 256; ++i)
      pal[i] = 0xFF000000u | ((i * 37) & 0xFF) | ((i * 91 + 40) & 0xFF) << 8 | ((255 - i * 53) & 0xFF) << 16;
    // Two-colour sources become pure black and white, in the order whiteFirst picks; the table
    // expects photometric "1" when black comes first and "0" when white does.
    if (colors == 2) {
      pal[0] = whiteFirst ? 0xFFFFFFFFu : 0xFF000000u;
      pal[1] = whiteFirst ? 0xFF000000u : 0xFFFFFFFFu;
    }
    img->GetIImage_CLUT()->SetPalette(pal, 256);
  }
  // Straight alpha only when the pattern carries alpha; otherwise the picture is marked as having
  // none.
  img->SetAlphaMode(alpha ? AM_STRAIGHT : AM_NONE);
  return img;
}

// The values of a tag as tiffdump prints them ("" when absent).
std::string TagValues(const std::string& dump, const std::string& name) {
  // The value list is the text between the first '<' and the following '>' after "Name (", e.g. a
  // line ending "1<2>" gives "2". Only the first occurrence of the name counts.
  const size_t at = dump.find(name + " (");
  if (at == std::string::npos) return "";
  const size_t open = dump.find('<', at), close = dump.find('>', at);
  return dump.substr(open + 1, close - open - 1);
}

// Counts the lines that hold both ") " and '<'. Counting starts after each newline, so the dump's
// first line is never counted.
uint32_t EntryCount(const std::string& dump) {
  uint32_t n = 0;
  // Lines that describe an entry hold "(tag) TYPE (type)".
  size_t pos = 0;
  while ((pos = dump.find('\n', pos)) != std::string::npos) {
    ++pos;
    const size_t end = dump.find('\n', pos);
    const std::string line = dump.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (line.find(") ") != std::string::npos && line.find('<') != std::string::npos) ++n;
  }
  return n;
}

// One writer case: how the source is built, how it is written, and what the readers and tiffdump
// must report.
struct WriteCase {
  const char* name;
  const char16_t* option;
  ColorFormat flag;
  PixelFormat source;
  // Used as the modulus of palette indices in MakeSource, so it must be nonzero for PF_CLUT
  // sources.
  uint32_t colors;  // palette sources
  bool alpha;
  // The largest allowed difference of any 16-bit channel; 0 means exact, and 257 is one 8-bit
  // step, e.g. 6 * 257 allows six 8-bit steps for grey JPEG.
  uint32_t tolerance;  // 16-bit steps, against the source
  // Expected tiffdump Photometric value, compared as text.
  const char* photometric;
  const char* predictor;  // "" when the tag is absent
  // When false, the PIL check is skipped for the case.
  bool pil;  // PIL reads this layout
};

// Each test gets its own TempDir. SetUp looks ImageMagick up once per test, and an empty magick_
// skips every ImageMagick comparison.
class TiffWrite : public ::testing::Test {
 protected:
  void SetUp() override { magick_ = Magick(); }
  TempDir dir_;
  std::string magick_;
};

TEST_F(TiffWrite, EveryOptionAndColourFormat) {
  // Predictor values follow TIFF: 1 none (palettes), 2 horizontal differencing (integer samples),
  // 3 floating point. The LZW 256 case uses every palette entry, while the uncompressed 256 case
  // has 200 colours.
  const WriteCase cases[] = {
      {"none 2 black first", u"Uncompressed", CF_2, PF_CLUT, 2, false, 0, "1", "", true},
      {"none 2 white first", u"Uncompressed", CF_2, PF_CLUT, 2, false, 0, "0", "", true},
      {"none 4", u"Uncompressed", CF_4, PF_CLUT, 4, false, 0, "3", "", true},
      {"none 16", u"Uncompressed", CF_16, PF_CLUT, 16, false, 0, "3", "", true},
      {"none 256", u"Uncompressed", CF_256, PF_CLUT, 200, false, 0, "3", "", true},
      {"none grey", u"Uncompressed", CF_GRAY8, PF_L, 0, false, 0, "1", "", true},
      {"none rgb", u"Uncompressed", CF_RGB24, PF_BGRA, 0, false, 0, "2", "", true},
      {"none rgba", u"Uncompressed", CF_RGBA32, PF_BGRA, 0, true, 0, "2", "", true},
      {"none grey 16", u"Uncompressed", CF_GRAY16, PF_WL, 0, false, 0, "1", "", false},
      {"none rgb 48", u"Uncompressed", CF_RGB48, PF_WBGRA, 0, false, 0, "2", "", false},
      {"none rgba 64", u"Uncompressed", CF_RGBA64, PF_WBGRA, 0, true, 0, "2", "", false},
      {"none float grey", u"Uncompressed", CF_GRAYF, PF_FL, 0, false, 2, "1", "", false},
      {"none float rgb", u"Uncompressed", CF_RGBF, PF_FBGRA, 0, false, 2, "2", "", false},
      {"none float rgba", u"Uncompressed", CF_RGBAF, PF_FBGRA, 0, true, 2, "2", "", false},
      {"lzw 2", u"LZW compressed", CF_2, PF_CLUT, 2, false, 0, "1", "1", true},
      {"lzw 4", u"LZW compressed", CF_4, PF_CLUT, 4, false, 0, "3", "1", true},
      {"lzw 16", u"LZW compressed", CF_16, PF_CLUT, 16, false, 0, "3", "1", true},
      {"lzw 256", u"LZW compressed", CF_256, PF_CLUT, 256, false, 0, "3", "1", true},
      {"lzw grey", u"LZW compressed", CF_GRAY8, PF_L, 0, false, 0, "1", "2", true},
      {"lzw rgb", u"LZW compressed", CF_RGB24, PF_BGRA, 0, false, 0, "2", "2", true},
      {"lzw rgba", u"LZW compressed", CF_RGBA32, PF_BGRA, 0, true, 0, "2", "2", true},
      {"lzw grey 16", u"LZW compressed", CF_GRAY16, PF_WL, 0, false, 0, "1", "2", false},
      {"lzw rgb 48", u"LZW compressed", CF_RGB48, PF_WBGRA, 0, false, 0, "2", "2", false},
      {"lzw rgba 64", u"LZW compressed", CF_RGBA64, PF_WBGRA, 0, true, 0, "2", "2", false},
      {"lzw float grey", u"LZW compressed", CF_GRAYF, PF_FL, 0, false, 2, "1", "3", false},
      {"lzw float rgb", u"LZW compressed", CF_RGBF, PF_FBGRA, 0, false, 2, "2", "3", false},
      {"lzw float rgba", u"LZW compressed", CF_RGBAF, PF_FBGRA, 0, true, 2, "2", "3", false},
      {"jpeg grey", u"JPEG, by Quality:", CF_GRAY8, PF_L, 0, false, 6 * 257, "1", "", true},
      {"jpeg rgb", u"JPEG, by Quality:", CF_RGB24, PF_BGRA, 0, false, 20 * 257, "6", "", true},
  };
  // Empty when Python with PIL is absent, which skips the PIL checks.
  const std::string py = PythonWithPil();
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // JPEG pictures without hard colour edges, where chroma subsampling costs little.
    rgImage* src = MakeSource(c.source, c.colors, c.alpha, std::string(c.name).find("white") != std::string::npos,
                              c.flag == CF_RGB24 && c.option[0] == u'J');
    ASSERT_TRUE(src);
    // Taken before the write because src is released right after it.
    const std::vector<uint16_t> expected = Rgba16(src);
    const std::string file = dir_.Sys("w.tif");
    // Removes the previous case's output so that a write that creates no file cannot pass on stale
    // data.
    std::remove(file.c_str());
    // 90 goes as the value argument; the JPEG options name it quality.
    ASSERT_EQ(WriteTiff(src, file, c.option, c.flag, 90), RG_OK);
    src->Release();

    // Our own reader.
    Decoded d = DecodeFile(file);
    ASSERT_EQ(d.read, RG_OK);
    // Compared with the case's tolerance against the 16-bit source, not the pattern's 8-bit
    // values.
    EXPECT_LE(MaxDiff(Rgba16(d.image), expected), c.tolerance);

    // The layout as libtiff sees it.
    if (HaveTool("tiffdump")) {
      // The expected entry count is 10 plus one each for LZW, for 4, 16 and 256-colour palettes,
      // for alpha and for float formats, e.g. lzw rgba gives 12, none 2 and jpeg grey give 10, and
      // none float rgb gives 11.
      const std::string dump = Capture("tiffdump " + file);
      EXPECT_EQ(TagValues(dump, "Photometric"), c.photometric);
      EXPECT_EQ(TagValues(dump, "Predictor"), c.predictor);
      // The predictor tag is written with LZW only.
      EXPECT_EQ(EntryCount(dump), 10u + (c.option[0] == u'L') +
                                      (c.flag == CF_4 || c.flag == CF_16 || c.flag == CF_256) +
                                      (c.alpha ? 1 : 0) +
                                      ((c.flag == CF_GRAYF || c.flag == CF_RGBF || c.flag == CF_RGBAF) ? 1 : 0));
      if (c.flag == CF_RGBA32 || c.flag == CF_RGBA64 || c.flag == CF_RGBAF) {
        // TIFF ExtraSamples 2 marks unassociated alpha, matching the straight alpha mode of the
        // sources.
        EXPECT_EQ(TagValues(dump, "ExtraSamples"), "2");
      }
    }
    if (HaveTool("tiffinfo")) {
      // -D makes tiffinfo read the data, and 2>&1 folds libtiff's messages into the captured text.
      const std::string info = Capture("tiffinfo -D " + file + " 2>&1");
      EXPECT_FALSE(info.empty());
      EXPECT_EQ(info.find("Error"), std::string::npos) << info;
    }
    // libtiff decodes the strip (tiffcp writes it out uncompressed, which our reader reads).
    if (HaveTool("tiffcp")) {
      const std::string plain = dir_.Sys("w2.tif");
      std::remove(plain.c_str());
      // The copy is written uncompressed, so this comparison tests libtiff's decoder rather than
      // our reader's.
      ASSERT_TRUE(RunShell("tiffcp -c none " + file + " " + plain));
      Decoded back = DecodeFile(plain);
      ASSERT_EQ(back.read, RG_OK);
      EXPECT_LE(MaxDiff(Rgba16(back.image), expected), c.tolerance) << "tiffcp";
    }
    // ImageMagick (float files hold linear light, which it shows as it is).
    if (!magick_.empty() && c.source != PF_FBGRA && c.source != PF_FL) {
      const std::string pam = dir_.Sys("w.pam");
      std::remove(pam.c_str());
      // Converted to sRGB and 16 bits so that ImageMagick's PAM lines up with Rgba16's scale.
      ASSERT_TRUE(RunShell(magick_ + " " + file + " -colorspace sRGB -depth 16 pam:" + pam));
      Pam im = ReadPam(pam);
      ASSERT_TRUE(im.ok);
      EXPECT_LE(MaxDiff(im.rgba, expected), c.tolerance) << "ImageMagick";
    }
    // PIL, for the 8-bit layouts.
    if (!py.empty() && c.pil) {
      const std::string raw = dir_.Sys("w.raw");
      // PIL writes its RGBA pixels as raw 8-bit bytes, rows top-down, into the raw file.
      ASSERT_TRUE(RunShell(py + " -c \"from PIL import Image; open('" + raw + "','wb').write(Image.open('" +
                           file + "').convert('RGBA').tobytes())\""));
      const std::vector<uint8_t> bytes = ReadFileBytes(raw);
      std::vector<uint16_t> pil;
      // Multiplying by 257 maps 8 bits onto 16, e.g. 255 becomes 65535 and 128 becomes 32896.
      for (uint8_t v : bytes) pil.push_back(uint16_t(v * 257));
      EXPECT_LE(MaxDiff(pil, expected), c.tolerance) << "PIL";
    }
  }
}

// A two-colour picture keeps its colours: black and white are written bilevel, any other pair
// as a 1-bit palette page, which libtiff, ImageMagick and PIL all read in colour.
TEST_F(TiffWrite, TwoColourPalettesKeepTheirColours) {
  struct Case {
    const char* name;
    uint32_t first, second;  // palette entries 0 and 1 (BGRA)
    const char* photometric;
  } cases[] = {
      {"blue and white", 0xFF3A7FC1u, 0xFFFFFFFFu, "3"},
      {"white and blue", 0xFFFFFFFFu, 0xFF3A7FC1u, "3"},
      {"black and red", 0xFF000000u, 0xFFFF0000u, "3"},
      {"dark grey and white", 0xFF101010u, 0xFFFFFFFFu, "3"},
      {"black and white", 0xFF000000u, 0xFFFFFFFFu, "1"},
      {"white and black", 0xFFFFFFFFu, 0xFF000000u, "0"},
  };
  const std::string py = PythonWithPil();
  // Each case runs under both lossless options, so tolerances are zero throughout.
  for (const char16_t* option : {u"Uncompressed", u"LZW compressed"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (option[0] == u'L' ? " lzw" : " none"));
      std::vector<uint8_t> idx(size_t{kW} * kH);
      // The index flips every three pixels of the flat index and with each row, e.g. i 0..2 gives
      // 0, 3..5 gives 1 and i 45 (row 1 start) gives 16 & 1 = 0.
      for (size_t i = 0; i < idx.size(); ++i) idx[i] = uint8_t((i / 3 + i / kW) & 1);
      rgImage* src = fmttest::MakeClutImage(kW, kH, idx, {c.first, c.second});
      ASSERT_TRUE(src);
      const std::vector<uint16_t> expected = Rgba16(src);
      const std::string file = dir_.Sys("two.tif");
      std::remove(file.c_str());
      // Filled by Write; the bit depth it wrote must be 1 for every pair of colours.
      uint32_t bits = 0;
      // Registration comes before GetTiffEntry so that entry 0 exists.
      RegisterTiffFormat();
      // The writer is made directly instead of through WriteTiff, which returns no bit depth.
      rgIFileWriter* writer = CreateTiffWriter(plat::FromUtf8(file).c_str(), GetTiffEntry(0));
      ASSERT_TRUE(writer);
      EXPECT_EQ(writer->Write(src, option, CF_2, 0, true, 0, &bits), RG_OK);
      writer->Release();
      src->Release();
      EXPECT_EQ(bits, 1u);

      Decoded d = DecodeFile(file);
      ASSERT_EQ(d.read, RG_OK);
      // Exact match: a palette page must keep both colours, not only the black-white pairs.
      EXPECT_EQ(MaxDiff(Rgba16(d.image), expected), 0u) << "our reader";
      if (HaveTool("tiffdump")) {
        const std::string dump = Capture("tiffdump " + file);
        EXPECT_EQ(TagValues(dump, "Photometric"), c.photometric);
        // Both bilevel and palette pages store one bit per sample.
        EXPECT_EQ(TagValues(dump, "BitsPerSample"), "1");
      }
      if (!magick_.empty()) {
        const std::string pam = dir_.Sys("two.pam");
        std::remove(pam.c_str());
        ASSERT_TRUE(RunShell(magick_ + " " + file + " -colorspace sRGB -depth 16 pam:" + pam));
        Pam im = ReadPam(pam);
        ASSERT_TRUE(im.ok);
        EXPECT_EQ(MaxDiff(im.rgba, expected), 0u) << "ImageMagick";
      }
      if (!py.empty()) {
        const std::string raw = dir_.Sys("two.raw");
        ASSERT_TRUE(RunShell(py + " -c \"from PIL import Image; open('" + raw + "','wb').write(Image.open('" +
                             file + "').convert('RGBA').tobytes())\""));
        std::vector<uint16_t> pil;
        for (uint8_t v : ReadFileBytes(raw)) pil.push_back(uint16_t(v * 257));
        EXPECT_EQ(MaxDiff(pil, expected), 0u) << "PIL";
      }
    }
  }
}

// Only the tags a page's compression uses: libtiff and ImageMagick read every option without a
// warning (the predictor tag belongs to LZW alone).
TEST_F(TiffWrite, ReadersFindNothingToWarnAbout) {
  struct Case {
    const char* name;
    const char16_t* option;
    ColorFormat flag;
    PixelFormat source;
    uint32_t colors;
  } cases[] = {
      {"none rgb", u"Uncompressed", CF_RGB24, PF_BGRA, 0},
      {"none palette", u"Uncompressed", CF_256, PF_CLUT, 200},
      {"none bilevel", u"Uncompressed", CF_2, PF_CLUT, 2},
      {"lzw rgb", u"LZW compressed", CF_RGB24, PF_BGRA, 0},
      {"lzw palette", u"LZW compressed", CF_16, PF_CLUT, 16},
      {"jpeg rgb", u"JPEG, by Quality:", CF_RGB24, PF_BGRA, 0},
      {"jpeg grey", u"JPEG, by Quality:", CF_GRAY8, PF_L, 0},
      {"logluv grey", u"SGI LogLuv RLE", CF_GRAYF, PF_FL, 0},
      {"logluv colour", u"SGI LogLuv RLE", CF_RGBF, PF_FBGRA, 0},
  };
  // Both tools are needed for every case, so the whole test is skipped without either.
  if (!HaveTool("tiffinfo") || magick_.empty()) GTEST_SKIP() << "tiffinfo or ImageMagick missing";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rgImage* src = MakeSource(c.source, c.colors, false);
    ASSERT_TRUE(src);
    const std::string file = dir_.Sys("t.tif");
    std::remove(file.c_str());
    // 80 goes as the value argument, the JPEG quality.
    ASSERT_EQ(WriteTiff(src, file, c.option, c.flag, 80), RG_OK);
    src->Release();
    const std::string info = Capture("tiffinfo -D " + file + " 2>&1");
    EXPECT_NE(info.find("TIFF Directory"), std::string::npos) << info;
    EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
    EXPECT_EQ(info.find("Error"), std::string::npos) << info;
    // The predictor tag must appear in tiffinfo's output exactly when the option is LZW.
    EXPECT_EQ(info.find("Predictor") != std::string::npos, c.option[0] == u'L') << info;
    // Decoding to null: writes no picture, so any captured text is a message from ImageMagick, and
    // none is allowed.
    const std::string messages = Capture(magick_ + " " + file + " null: 2>&1");
    EXPECT_EQ(messages, "");
  }
}

// JPEG pages of one row: the chroma is not sampled vertically, so libtiff decodes the strip
// (with 2 x 2 sampling it reports "application buffer not large enough"); ImageMagick and PIL
// see the colours.
TEST_F(TiffWrite, JpegPagesOfOneRow) {
  struct Case {
    uint32_t width, height;
    ColorFormat flag;
    // Only RGB pages one row high expect "2 1"; taller and grey pages write no tag.
    const char* subsampling;  // the YCbCrSubsampling values, "" when absent (2, 2)
  } cases[] = {
      {1, 1, CF_RGB24, "2 1"}, {7, 1, CF_RGB24, "2 1"}, {40, 1, CF_RGB24, "2 1"},
      {1, 2, CF_RGB24, ""},    {5, 3, CF_RGB24, ""},    {1, 1, CF_GRAY8, ""},
  };
  const std::string py = PythonWithPil();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.flag == CF_GRAY8 ? " grey" : ""));
    const uint32_t colour = c.flag == CF_GRAY8 ? 0xFF6E6E6Eu : 0xFF3A7FC1u;
    // A flat picture of one colour, so any sampling of chroma leaves the expected values unchanged
    // apart from JPEG rounding.
    rgImage* src = fmttest::MakeBgraImage(c.width, c.height, std::vector<uint32_t>(size_t{c.width} * c.height, colour));
    ASSERT_TRUE(src);
    const std::string file = dir_.Sys("j.tif");
    std::remove(file.c_str());
    ASSERT_EQ(WriteTiff(src, file, u"JPEG, by Quality:", c.flag, 95), RG_OK);
    src->Release();
    std::vector<uint16_t> expected;
    // Expected values are 0x3A, 0x7F, 0xC1 scaled by 257 and opaque, since the BGRA colour
    // 0xFF3A7FC1 reads as R 0x3A, G 0x7F, B 0xC1.
    for (uint32_t i = 0; i < c.width * c.height; ++i)
      expected.insert(expected.end(), {uint16_t(0x3A * 257), uint16_t(0x7F * 257), uint16_t(0xC1 * 257), 65535});
    if (c.flag == CF_GRAY8)
      for (size_t i = 0; i < expected.size(); i += 4) expected[i] = expected[i + 1] = expected[i + 2] = 0x6E * 257;
    // 3 * 257 = 771, three 8-bit steps of JPEG rounding.
    const uint32_t tolerance = 3 * 257;

    Decoded d = DecodeFile(file);
    ASSERT_EQ(d.read, RG_OK);
    EXPECT_LE(MaxDiff(Rgba16(d.image), expected), tolerance) << "our reader";
    if (HaveTool("tiffinfo")) {
      // -d makes libtiff decode the strip, so a buffer too small for the sampling shows in the
      // captured messages.
      const std::string raw = Capture("tiffinfo -d " + file + " 2>&1");
      EXPECT_EQ(raw.find("not large enough"), std::string::npos) << raw;
      EXPECT_EQ(raw.find("Error"), std::string::npos) << raw;
    }
    if (HaveTool("tiffdump")) {
      EXPECT_EQ(TagValues(Capture("tiffdump " + file), "YCbCrSubsampling"), c.subsampling);
    }
    if (!magick_.empty()) {
      const std::string pam = dir_.Sys("j.pam");
      std::remove(pam.c_str());
      ASSERT_TRUE(RunShell(magick_ + " " + file + " -colorspace sRGB -depth 16 pam:" + pam));
      Pam im = ReadPam(pam);
      ASSERT_TRUE(im.ok);
      EXPECT_LE(MaxDiff(im.rgba, expected), tolerance) << "ImageMagick";
    }
    if (!py.empty()) {
      const std::string raw = dir_.Sys("j.raw");
      ASSERT_TRUE(RunShell(py + " -c \"from PIL import Image; open('" + raw + "','wb').write(Image.open('" +
                           file + "').convert('RGBA').tobytes())\""));
      std::vector<uint16_t> pil;
      for (uint8_t v : ReadFileBytes(raw)) pil.push_back(uint16_t(v * 257));
      EXPECT_LE(MaxDiff(pil, expected), tolerance) << "PIL";
    }
  }
}

TEST_F(TiffWrite, JpegStripIsTheWholeStream) {
  rgImage* src = MakeSource(PF_BGRA, 0, false);
  const std::string file = dir_.Sys("j.tif");
  ASSERT_EQ(WriteTiff(src, file, u"JPEG, by Quality:", CF_RGB24, 75), RG_OK);
  src->Release();
  const std::vector<uint8_t> bytes = ReadFileBytes(file);
  Decoded d = DecodeFile(file);
  ASSERT_EQ(d.read, RG_OK);
  // Our reader is checked before the skip; the strip checks need tiffdump's offsets.
  if (!HaveTool("tiffdump")) GTEST_SKIP();
  const std::string dump = Capture("tiffdump " + file);
  EXPECT_EQ(TagValues(dump, "Compression"), "7");
  // The page is expected to hold one strip, so each tag holds a single number for stoul.
  const uint32_t offset = std::stoul(TagValues(dump, "StripOffsets"));
  const uint32_t count = std::stoul(TagValues(dump, "StripByteCounts"));
  // Bounds are checked before the bytes are indexed.
  ASSERT_LE(size_t{offset} + count, bytes.size());
  // 0xFF 0xD8 is the JPEG start-of-image marker; the strip must open with it.
  EXPECT_EQ(bytes[offset], 0xFF);
  EXPECT_EQ(bytes[offset + 1], 0xD8);
  // 0xFF 0xD9 is the end-of-image marker; the strip must close with it.
  EXPECT_EQ(bytes[offset + count - 2], 0xFF);
  EXPECT_EQ(bytes[offset + count - 1], 0xD9);
  // The strip runs to the end of the file, so nothing is written after the JPEG stream.
  EXPECT_EQ(size_t{offset} + count, bytes.size());
}

TEST_F(TiffWrite, UnofferedColourFormatIsRefused) {
  rgImage* src = MakeSource(PF_BGRA, 0, false);
  // JPEG does not offer 64-bit RGBA, and LogLuv does not offer 8-bit RGB; the writer must refuse
  // both with RG_E_COLORFORMAT.
  EXPECT_EQ(WriteTiff(src, dir_.Sys("x.tif"), u"JPEG, by Quality:", CF_RGBA64, 75), RG_E_COLORFORMAT);
  EXPECT_EQ(WriteTiff(src, dir_.Sys("x.tif"), u"SGI LogLuv RLE", CF_RGB24, 0), RG_E_COLORFORMAT);
  src->Release();
}

// LogLuv keeps luminance to about 0.3 % and chromaticity to a step of 1/410; compared in
// linear light, where the file's values live.
std::vector<float> LinearSamples(const rgImage* image) {
  // The clone is changed in place, leaving the caller's picture untouched; it is released at the
  // end.
  rgImage* linear = image->Clone(false, false, 0, PF_SOURCE);
  DecodeSRGBInPlaceBGRA(linear);
  DecodeSRGBInPlaceL(linear);
  std::vector<float> out;
  // Grey float pictures have one sample per pixel, all others four.
  const uint32_t n = linear->Format() == PF_FL ? 1 : 4;
  for (uint32_t y = 0; y < linear->Height(); ++y) {
    const float* row = reinterpret_cast<const float*>(linear->RowBytes(y));
    // Colour pixels yield R, G, B from offsets 2, 1, 0 of each BGRA group and drop alpha, e.g. x 1
    // reads row[6], row[5], row[4].
    for (uint32_t x = 0; x < linear->Width(); ++x)
      for (uint32_t k = 0; k < n && k < 3; ++k) out.push_back(row[n * x + (n == 1 ? 0 : 2 - k)]);
  }
  linear->Release();
  return out;
}

float MaxFloatDiff(const std::vector<float>& a, const std::vector<float>& b) {
  // Mismatched or empty inputs return 1e9, which fails any of the tolerances used.
  if (a.size() != b.size() || a.empty()) return 1e9f;
  float m = 0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

TEST_F(TiffWrite, LogLuv) {
  struct Case {
    const char* name;
    ColorFormat flag;
    PixelFormat source;
  } cases[] = {{"grey", CF_GRAYF, PF_FL}, {"colour", CF_RGBF, PF_FBGRA}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rgImage* src = MakeSource(c.source, 0, false);
    const std::vector<float> expected = LinearSamples(src);
    const std::string file = dir_.Sys("l.tif");
    ASSERT_EQ(WriteTiff(src, file, u"SGI LogLuv RLE", c.flag, 0), RG_OK);
    src->Release();
    Decoded d = DecodeFile(file);
    ASSERT_EQ(d.read, RG_OK);
    // The reader reports the compression by its option name.
    EXPECT_EQ(plat::ToUtf8(d.reader->Get(TF_COMPRESSION)), "SGI LogLuv RLE");
    const std::vector<float> ours = LinearSamples(d.image);
    // Grey keeps luminance only, so it gets a tighter bound than colour, which also loses
    // chromaticity steps.
    EXPECT_LT(MaxFloatDiff(ours, expected), c.flag == CF_GRAYF ? 0.005f : 0.04f);
    if (HaveTool("tiffdump")) {
      const std::string dump = Capture("tiffdump " + file);
      EXPECT_EQ(TagValues(dump, "Compression"), "34676");
      // Grey and colour pages use different photometric values, 32844 and 32845.
      EXPECT_EQ(TagValues(dump, "Photometric"), c.flag == CF_GRAYF ? "32844" : "32845");
    }
    // libtiff's RGBA interface shows LogLuv pixels as 256 x sqrt of each linear channel (its
    // own XYZ-to-RGB matrix, the one the reader uses).
    if (magick_.empty() || !HaveTool("tiff2rgba")) continue;
    const std::string pam = dir_.Sys("l.pam");
    std::remove(pam.c_str());
    // tiff2rgba writes libtiff's RGBA rendering uncompressed, which ImageMagick then turns into
    // PAM.
    ASSERT_TRUE(RunShell("tiff2rgba -c none " + file + " " + dir_.Sys("lr.tif")));
    ASSERT_TRUE(RunShell(magick_ + " " + dir_.Sys("lr.tif") + " pam:" + pam));
    Pam lib = ReadPam(pam);
    ASSERT_TRUE(lib.ok);
    std::vector<uint16_t> want;
    // Maps a linear value to 8 bits as 256 x sqrt, clamped so 1 gives 255, then scales by 257,
    // e.g. 0.25 gives 128, that is 32896.
    auto code = [](float v) { return uint16_t((v <= 0 ? 0 : v >= 1 ? 255 : int(256 * std::sqrt(v))) * 257); };
    const size_t channels = c.flag == CF_GRAYF ? 1 : 3;
    for (size_t i = 0; i < ours.size(); i += channels) {
      // A grey sample is repeated into R, G and B.
      for (size_t k = 0; k < 3; ++k) want.push_back(code(ours[i + (channels == 1 ? 0 : k)]));
      want.push_back(65535);
    }
    // One 8-bit step allowed.
    EXPECT_LE(MaxDiff(lib.rgba, want), 257u);
  }
}

// LogLuv colour keeps neutral colours neutral where other programs show them: white and greys
// store the chromaticity of X = Y = Z, which libtiff's RGBA interface (tiff2rgba), ImageMagick
// and vips all show without a cast (D65 white's X, Y, Z would show cyan in each of them).
TEST_F(TiffWrite, LogLuvNeutralsStayNeutralInOtherReaders) {
  if (magick_.empty()) GTEST_SKIP() << "ImageMagick missing";
  // Column 0 is 1.0, so each row begins with a white pixel.
  const float levels[4] = {1.0f, 0.75f, 0.5f, 0.3f};
  rgImage* src = CreateImage(PF_FBGRA, 4, 2, false);
  ASSERT_TRUE(src);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      float* p = reinterpret_cast<float*>(src->RowBytes(y)) + 4 * x;
      // Equal R, G and B make every pixel neutral; 4 x 2 gives 8 pixels.
      p[0] = p[1] = p[2] = levels[x];
      p[3] = 1.0f;
    }
  const std::string file = dir_.Sys("n.tif");
  ASSERT_EQ(WriteTiff(src, file, u"SGI LogLuv RLE", CF_RGBF, 0), RG_OK);
  src->Release();

  std::vector<std::pair<std::string, std::string>> views;  // reader, 8-bit sRGB file it made
  views.emplace_back("ImageMagick", file);
  // A reader is added only when its tool exists and its conversion succeeds.
  if (HaveTool("tiff2rgba") && RunShell("tiff2rgba -c none " + file + " " + dir_.Sys("n-rgba.tif")))
    views.emplace_back("tiff2rgba", dir_.Sys("n-rgba.tif"));
  if (HaveTool("vips") && RunShell("vips colourspace " + file + " " + dir_.Sys("n-vips.tif") + " srgb"))
    views.emplace_back("vips", dir_.Sys("n-vips.tif"));
  // ImageMagick plus at least one other reader must have produced a view.
  ASSERT_GE(views.size(), 2u);
  for (const auto& [reader, shown] : views) {
    SCOPED_TRACE(reader);
    const std::string pam = dir_.Sys("n.pam");
    std::remove(pam.c_str());
    // -alpha off drops alpha from the PAM; ReadPam still gives four channels per pixel, hence the
    // size check.
    ASSERT_TRUE(RunShell(magick_ + " " + shown + " -alpha off -depth 16 pam:" + pam));
    Pam p = ReadPam(pam);
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.rgba.size(), 4u * 8);
    for (size_t i = 0; i < 8; ++i) {
      // Division by 257 returns the 8-bit values.
      const int r = p.rgba[4 * i] / 257, g = p.rgba[4 * i + 1] / 257, b = p.rgba[4 * i + 2] / 257;
      // Neutral means the channels spread by at most 3 steps.
      EXPECT_LE(std::max({r, g, b}) - std::min({r, g, b}), 3) << "pixel " << i << ": " << r << " " << g << " " << b;
      // i % 4 == 0 picks column 0 of each row, the 1.0 level.
      if (i % 4 == 0) {
        EXPECT_GE(std::min({r, g, b}), 250) << "white";
      }
    }
  }
}

TEST_F(TiffWrite, RunLengthRowsRoundTrip) {
  struct Case {
    std::vector<uint16_t> pixels;
  } cases[] = {
      {{1, 1, 1, 1, 1, 1, 2, 3, 4, 4, 4, 5, 5, 9}},
      {std::vector<uint16_t>(300, 0x1234)},
      {{7}},
      {{0x100, 0x200, 0x300, 0x300, 0x300, 0x300, 0x300, 0x301}},
  };
  for (const Case& c : cases) {
    // Buffer sized by LogLuvRowBound for this count of 16-bit values, coded as two byte planes.
    std::vector<uint8_t> coded(LogLuvRowBound(c.pixels.size(), 2));
    const size_t n = EncodeLogLuvRow(coded.data(), c.pixels.data(), c.pixels.size(), 2);
    ASSERT_LE(n, coded.size());
    std::vector<uint16_t> back(c.pixels.size());
    bool complete = false;
    // The decoder must consume exactly the n bytes the encoder wrote.
    EXPECT_EQ(DecodeLogLuvRow(back.data(), back.size(), 2, coded.data(), n, &complete), n);
    EXPECT_EQ(back, c.pixels);
    EXPECT_TRUE(complete);
    // Every shorter input (cut inside a run, a literal group or the second byte plane) leaves
    // the row incomplete.
    for (size_t cut = 0; cut < n; ++cut) {
      // Set to true first, so only the decoder's own report can make it false.
      complete = true;
      DecodeLogLuvRow(back.data(), back.size(), 2, coded.data(), cut, &complete);
      EXPECT_FALSE(complete) << "cut at " << cut << " of " << n;
    }
  }
  // 300 equal values: three runs per byte plane (128 + 128 + 44).
  std::vector<uint16_t> same(300, 0x1234);
  std::vector<uint8_t> coded(LogLuvRowBound(300, 2));
  // 12 bytes = 2 planes x 3 runs x 2 bytes per run.
  EXPECT_EQ(EncodeLogLuvRow(coded.data(), same.data(), 300, 2), 12u);
}

TEST_F(TiffWrite, PagesFromFrames) {
  rgImage* first = MakeSource(PF_BGRA, 0, false);
  rgImage* second = MakeSource(PF_BGRA, 0, true);
  rgImage* third = CreateImage(PF_BGRA, 13, 7, false);
  // Each row of the third page is one distinct byte value, 0x40 + y.
  for (uint32_t y = 0; y < 7; ++y) std::memset(third->RowBytes(y), 0x40 + y, 13 * 4);
  // Frames are linked both ways; writing the first picture writes the whole chain as pages.
  first->GetFrame().next = second;
  second->GetFrame().previous = first;
  second->GetFrame().next = third;
  third->GetFrame().previous = second;
  const std::vector<uint16_t> p1 = Rgba16(first), p3 = Rgba16(third);
  const std::string file = dir_.Sys("p.tif");
  ASSERT_EQ(WriteTiff(first, file, u"LZW compressed", CF_RGB24, 0), RG_OK);
  // Only the first frame is released.
  first->Release();
  Decoded d = DecodeFile(file);
  ASSERT_EQ(d.read, RG_OK);
  // One page per frame in the chain.
  ASSERT_EQ(d.Pages(), 3u);
  EXPECT_EQ(MaxDiff(Rgba16(d.Page(0)), p1), 0u);
  // Width 13 shows the third page kept its own size.
  EXPECT_EQ(d.Page(2)->Width(), 13u);
  if (HaveTool("tiffinfo")) {
    const std::string info = Capture("tiffinfo " + file + " 2>&1");
    size_t dirs = 0;
    // ++at moves past each match, so each directory heading is counted once.
    for (size_t at = 0; (at = info.find("TIFF Directory", at)) != std::string::npos; ++at) ++dirs;
    EXPECT_EQ(dirs, 3u);
  }
  if (!magick_.empty()) {
    const std::string pam = dir_.Sys("p.pam");
    // '[2]' selects the third page; the quotes keep the shell from reading the brackets.
    ASSERT_TRUE(RunShell(magick_ + " '" + file + "[2]' -alpha off -depth 16 pam:" + pam));
    Pam im = ReadPam(pam);
    ASSERT_TRUE(im.ok);
    std::vector<uint16_t> opaque = p3;
    // ImageMagick's output drops alpha here, so the expected alpha is made opaque.
    for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 65535;
    EXPECT_EQ(MaxDiff(im.rgba, opaque), 0u);
  }
}

TEST_F(TiffWrite, MetadataSeenByExiftool) {
  if (!HaveTool("exiftool")) GTEST_SKIP() << "exiftool missing";
  rgImage* src = MakeSource(PF_BGRA, 0, false);
  rgITextInfo* info = src->GetTextInfo();
  ASSERT_TRUE(info);
  info->Set(TF_AUTHOR, u"Ann Author");
  info->Set(TF_COPYRIGHT, u"Copy Right \u00e9");
  info->Set(TF_COMMENT, u"A comment");
  info->Set(TF_TITLE, u"The title");
  info->Set(TF_MANUFACTURER, u"Mk");
  info->Set(TF_DATECREATED, u"2020:01:02 03:04:05");
  info->Set(TF_PIXELDENSITY, u"300 x 300 ppi");
  info->Set(TF_EXPOSURETIME, u"1/250");
  info->Set(TF_KEYWORD1, u"alpha");
  // A position in degrees, minutes and seconds, with an altitude of -12 m.
  info->Set(TF_GPS, u"48\u00b030'12.25\" N, 2\u00b017'40.20\" W, -12m");
  const std::string file = dir_.Sys("m.tif");
  ASSERT_EQ(WriteTiff(src, file, u"LZW compressed", CF_RGB24, 0), RG_OK);
  src->Release();
  const std::string out = Capture("exiftool -s -s -s -charset Latin1 -Artist -Copyright -ImageDescription"
                                  " -DocumentName -Make -XResolution -ResolutionUnit -ExposureTime"
                                  " -ModifyDate -XMP:Subject -GPSLatitude -GPSLongitudeRef -Warning " + file);
  EXPECT_NE(out.find("Ann Author"), std::string::npos) << out;
  EXPECT_NE(out.find("Copy Right"), std::string::npos) << out;
  EXPECT_NE(out.find("A comment"), std::string::npos) << out;
  EXPECT_NE(out.find("The title"), std::string::npos) << out;
  EXPECT_NE(out.find("Mk"), std::string::npos) << out;
  EXPECT_NE(out.find("300"), std::string::npos) << out;
  // "300 x 300 ppi" must surface as XResolution 300 with ResolutionUnit inches.
  EXPECT_NE(out.find("inches"), std::string::npos) << out;
  EXPECT_NE(out.find("1/250"), std::string::npos) << out;
  EXPECT_NE(out.find("2020:01:02 03:04:05"), std::string::npos) << out;
  EXPECT_NE(out.find("alpha"), std::string::npos) << out;
  // exiftool prints degrees as "deg".
  EXPECT_NE(out.find("48 deg 30' 12.25\""), std::string::npos) << out;
  // The "W" of the longitude must come back as the reference West.
  EXPECT_NE(out.find("West"), std::string::npos) << out;
  EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
  // Our reader takes the same fields back.
  Decoded d = DecodeFile(file);
  ASSERT_EQ(d.read, RG_OK);
  EXPECT_EQ(plat::ToUtf8(d.reader->Get(TF_AUTHOR)), "Ann Author");
  EXPECT_EQ(plat::ToUtf8(d.reader->Get(TF_PIXELDENSITY)), "300 x 300 ppi");
  // The non-ASCII é must survive the round trip.
  EXPECT_EQ(plat::ToUtf8(d.reader->Get(TF_COPYRIGHT)), plat::ToUtf8(u"Copy Right \u00e9"));
  // Only its presence is checked, not its text.
  EXPECT_TRUE(d.reader->Has(TF_EXPOSURETIME));
  EXPECT_EQ(plat::ToUtf8(d.reader->Get(TF_GPS)), plat::ToUtf8(u"48\u00b030'12.25\" N, 2\u00b017'40.20\" W, -12m"));
  // Without any text the uncompressed IFD holds the 10 base entries.
  rgImage* bare = MakeSource(PF_BGRA, 0, false);
  ASSERT_EQ(WriteTiff(bare, dir_.Sys("b.tif"), u"Uncompressed", CF_RGB24, 0), RG_OK);
  bare->Release();
  if (HaveTool("tiffdump")) {
    EXPECT_EQ(EntryCount(Capture("tiffdump " + dir_.Sys("b.tif"))), 10u);
  }
}

}  // namespace

namespace {

TEST(TiffEntries, OptionsMasksAndKinds) {
  RegisterTiffFormat();
  // Entry 0 ("tiff") carries the writer and the options; entry 1 ("tif") reads only.
  const FormatEntry* tiff = GetTiffEntry(0);
  const FormatEntry* tif = GetTiffEntry(1);
  EXPECT_EQ(plat::ToUtf8(tiff->extension), "tiff");
  EXPECT_EQ(plat::ToUtf8(tif->extension), "tif");
  EXPECT_EQ(plat::ToUtf8(tiff->description), "Tag image file format");
  EXPECT_EQ(plat::ToUtf8(tif->description), "Tag image file format");
  EXPECT_TRUE(tiff->createWriter != nullptr);
  EXPECT_TRUE(tif->createWriter == nullptr);
  EXPECT_TRUE(tif->createReader != nullptr);
  const char* names[] = {"Uncompressed", "LZW compressed", "JPEG, by Quality:", "SGI LogLuv RLE"};
  const uint32_t masks[] = {0xDDC18B, 0xDDC18B, 0x4100, 0x500000};
  // Only the JPEG option has kind 1, matching the quality value it takes.
  const uint8_t kinds[] = {0, 0, 1, 0};
  // The options are strings each ended by a 0, one after the other.
  const char16_t* option = tiff->writerOptions;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(*option);
    EXPECT_EQ(plat::ToUtf8(option), names[i]);
    EXPECT_EQ(tiff->colorMasks[i], masks[i]);
    EXPECT_EQ(tiff->paramKinds[i], kinds[i]);
    // Steps past the string and its terminating 0 to the next option.
    option += std::char_traits<char16_t>::length(option) + 1;
  }
  // A final empty string closes the list, so exactly four options are offered.
  EXPECT_EQ(*option, 0);
}

}  // namespace
