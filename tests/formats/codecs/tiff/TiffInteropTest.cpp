// Files made by ImageMagick, the libtiff tools and PIL, decoded by the reader and compared with
// ImageMagick's decoding of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "TiffTestUtil.h"
#include "core/pixel/PixelConvert.h"
#include "platform/WString.h"

namespace {

using namespace tifftest;

// 61 is not a multiple of 8, 16 or 32, so a bilevel row ends in 3 padding bits and 16-pixel tiles
// leave a 13-pixel column at the right edge (61 = 3 × 16 + 13).
constexpr uint32_t kW = 61;  // odd sizes: partial bytes, strips and tiles at the edges
// 37 rows give a last strip of 2 rows with strips of 5, and a 5-row band below one 32-row tile.
constexpr uint32_t kH = 37;

// One file to make with a shell command and check against ImageMagick's decoding of it, page by
// page.
struct ReadCase {
  const char* name;
  // Shell command; {M} ImageMagick, {src} an RGB PPM, {srca} an RGBA PAM, {base} an uncompressed
  // RGB TIFF made by ImageMagick, {smooth} and {sbase} the same without hard edges, {bbase} a
  // bilevel TIFF, {out} the file to make.
  const char* make;
  // One 8-bit level is 257 sixteen-bit steps, so 3 * 257 allows three 8-bit levels on any sample.
  uint32_t tolerance;  // in 16-bit steps
  // Must equal the reader's page count; each of these pages is then compared.
  uint32_t pages;
  // Compared as UTF-8 with the reader's TF_COMPRESSION text; null skips that check.
  const char* compression;  // text field 3 expected, or null
};

// Replaces every occurrence of key; after each replacement the search starts again from the front
// of the string.
std::string Expand(std::string s, const std::string& key, const std::string& value) {
  for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
  return s;
}

// SetUp writes the source pictures into the temporary directory, Command turns a pattern into a
// shell line over those files, and Check makes out.tif, decodes it and compares each page with
// Oracle's reading.
class TiffInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    magick_ = Magick();
    if (magick_.empty() || !HaveTool("tiffcp")) GTEST_SKIP() << "ImageMagick or tiffcp missing";
    // The third argument says whether the written picture carries alpha; the same pattern in RGB
    // and RGBA.
    WritePnm(dir_.Sys("src.ppm"), kW, kH, TestPattern(kW, kH, false), false);
    WritePnm(dir_.Sys("srca.pam"), kW, kH, TestPattern(kW, kH, true), true);
    ASSERT_TRUE(RunShell(magick_ + " " + dir_.Sys("src.ppm") + " -compress none " + dir_.Sys("base.tif")));
    // JPEG cases use a picture without hard colour edges, where chroma upsampling methods agree.
    std::vector<uint8_t> smooth = TestPattern(kW, kH, false);
    // TestPattern keeps 4 bytes per pixel, so the stride is 4; the third sample becomes the mean
    // of the first two, e.g. 200 and 100 give 150.
    for (size_t i = 0; i < smooth.size(); i += 4) smooth[i + 2] = uint8_t((smooth[i] + smooth[i + 1]) / 2);
    WritePnm(dir_.Sys("smooth.ppm"), kW, kH, smooth, false);
    ASSERT_TRUE(RunShell(magick_ + " " + dir_.Sys("smooth.ppm") + " -compress none " + dir_.Sys("sbase.tif")));
    // The bilevel base is what the tiffcp fax cases recompress.
    ASSERT_TRUE(RunShell(magick_ + " " + dir_.Sys("src.ppm") + " -monochrome -depth 1 -compress none " + dir_.Sys("bbase.tif")));
  }

  // Keys end in '}', so "{src}" never matches inside "{srca}" and "{base}" never inside "{sbase}".
  // {out} becomes out.tif, so "{out}.a.tif" names out.tif.a.tif as an intermediate file.
  std::string Command(const char* pattern) const {
    std::string s = pattern;
    s = Expand(s, "{M}", magick_);
    s = Expand(s, "{srca}", dir_.Sys("srca.pam"));
    s = Expand(s, "{src}", dir_.Sys("src.ppm"));
    s = Expand(s, "{base}", dir_.Sys("base.tif"));
    s = Expand(s, "{sbase}", dir_.Sys("sbase.tif"));
    s = Expand(s, "{bbase}", dir_.Sys("bbase.tif"));
    s = Expand(s, "{smooth}", dir_.Sys("smooth.ppm"));
    s = Expand(s, "{out}", dir_.Sys("out.tif"));
    return s;
  }

  // ImageMagick's pixels of one page.
  Pam Oracle(const std::string& file, uint32_t page) {
    // The previous page's PAM is removed so that a failed conversion cannot be read back as this
    // page.
    const std::string pam = dir_.Sys("oracle.pam");
    std::remove(pam.c_str());
    // The quoted "[n]" suffix picks page n in ImageMagick; -colorspace sRGB turns grey and CMYK
    // into RGB, and -depth 16 matches the scale of Rgba16.
    EXPECT_TRUE(RunShell(magick_ + " '" + file + "[" + std::to_string(page) + "]' -colorspace sRGB -depth 16 pam:" + pam));
    return ReadPam(pam);
  }

  void Check(const ReadCase& c) {
    SCOPED_TRACE(c.name);
    // Removed first so that a command that fails cannot leave the previous case's file to be
    // decoded.
    std::remove(dir_.Sys("out.tif").c_str());
    // The failure message shows the expanded command.
    ASSERT_TRUE(RunShell(Command(c.make))) << Command(c.make);
    Decoded d = DecodeFile(dir_.Sys("out.tif"));
    ASSERT_EQ(d.info, RG_OK);
    ASSERT_EQ(d.read, RG_OK);
    ASSERT_EQ(d.Pages(), c.pages);
    if (c.compression) {
      // A null text fails here, before the conversion to UTF-8.
      const char16_t* text = d.reader->Get(TF_COMPRESSION);
      ASSERT_TRUE(text);
      EXPECT_EQ(plat::ToUtf8(text), c.compression);
    }
    for (uint32_t i = 0; i < c.pages; ++i) {
      Pam expected = Oracle(dir_.Sys("out.tif"), i);
      ASSERT_TRUE(expected.ok);
      rgImage* page = d.Page(i);
      ASSERT_EQ(page->Width(), expected.width);
      ASSERT_EQ(page->Height(), expected.height);
      // Each page gets its own oracle, so pages of differing content are checked separately.
      EXPECT_LE(MaxDiff(Rgba16(page), expected.rgba), c.tolerance) << "page " << i;
    }
  }

  TempDir dir_;
  std::string magick_;
};

// Tolerances above 0 cover ImageMagick's own rounding: JPEG decoding, palette quantisation and the
// CMYK to RGB conversion.
TEST_F(TiffInterop, ImageMagickFiles) {
  const ReadCase cases[] = {
      {"rgb none", "{M} {src} -compress none {out}", 0, 1, nullptr},
      {"rgb lzw", "{M} {src} -compress lzw {out}", 0, 1, "LZW"},
      {"rgb zip", "{M} {src} -compress zip {out}", 0, 1, "ZIP"},
      {"rgb packbits", "{M} {src} -compress rle {out}", 0, 1, "RLE"},
      {"rgb jpeg", "{M} {smooth} -quality 90 -compress jpeg {out}", 3 * 257, 1, "JPEG"},
      {"grey jpeg", "{M} {smooth} -colorspace gray -quality 90 -compress jpeg {out}", 3 * 257, 1, "JPEG"},
      {"rgba unassociated", "{M} {srca} -compress lzw {out}", 0, 1, nullptr},
      {"rgb 16-bit", "{M} {src} -depth 16 -compress zip {out}", 0, 1, nullptr},
      {"rgb 16-bit big-endian", "{M} {src} -depth 16 -endian MSB -compress none {out}", 0, 1, nullptr},
      {"grey 8", "{M} {src} -colorspace gray -compress none {out}", 0, 1, nullptr},
      {"grey 16", "{M} {src} -colorspace gray -depth 16 -compress lzw {out}", 0, 1, nullptr},
      {"grey 4", "{M} {src} -colorspace gray -depth 4 -compress none {out}", 0, 1, nullptr},
      {"grey min-is-white", "{M} {src} -colorspace gray -define tiff:photometric=min-is-white -compress none {out}", 0, 1, nullptr},
      {"bilevel", "{M} {src} -monochrome -depth 1 -compress none {out}", 0, 1, nullptr},
      {"bilevel grey", "{M} {src} -monochrome -compress zip {out}", 0, 1, nullptr},
      {"palette 8", "{M} {src} -colors 200 -type palette -compress none {out}", 257, 1, nullptr},
      {"palette 4", "{M} {src} -colors 12 -type palette -depth 4 -compress rle {out}", 257, 1, nullptr},
      {"cmyk", "{M} {src} -colorspace cmyk -compress none {out}", 2 * 257, 1, nullptr},
      {"16-bit planar", "{M} {src} -depth 16 -interlace plane -compress zip {out}", 0, 1, nullptr},
      {"16-bit rgba planar", "{M} {srca} -depth 16 -interlace plane -compress lzw {out}", 0, 1, nullptr},
      {"cmyk lzw 16", "{M} {src} -colorspace cmyk -depth 16 -compress lzw {out}", 2 * 257, 1, nullptr},
      {"three pages", "{M} {src} {base} -negate {src} -compress lzw {out}", 0, 3, nullptr},
      {"group4", "{M} {src} -monochrome -compress group4 {out}", 0, 1, "Fax G4"},
      {"group3", "{M} {src} -monochrome -compress fax {out}", 0, 1, "Fax G3"},
  };
  for (const ReadCase& c : cases) Check(c);
}

// Files written by tiffcp from ImageMagick's uncompressed bases; the ":2" suffix asks for the
// horizontal predictor and -r sets rows per strip.
TEST_F(TiffInterop, LibtiffToolFiles) {
  const ReadCase cases[] = {
      {"lzw predictor", "tiffcp -c lzw:2 {base} {out}", 0, 1, "LZW"},
      {"zip predictor", "tiffcp -c zip:2 {base} {out}", 0, 1, "ZIP"},
      {"packbits strips of 5", "tiffcp -c packbits -r 5 {base} {out}", 0, 1, "RLE"},
      {"tiles", "tiffcp -t -w 16 -l 32 -c lzw {base} {out}", 0, 1, nullptr},
      {"planar", "tiffcp -p separate -c zip {base} {out}", 0, 1, nullptr},
      {"planar tiles", "tiffcp -p separate -t -w 32 -l 16 {base} {out}", 0, 1, nullptr},
      {"jpeg ycbcr tables", "tiffcp -c jpeg:90 {sbase} {out}", 6 * 257, 1, "JPEG"},
      {"jpeg ycbcr tiles", "tiffcp -c jpeg:90 -t -w 32 -l 32 {sbase} {out}", 6 * 257, 1, "JPEG"},
      {"jpeg rgb", "tiffcp -c jpeg:r:90 {sbase} {out}", 3 * 257, 1, "JPEG"},
      {"rgba predictor tiles", "{M} {srca} -compress none {out}.a.tif && tiffcp -c lzw:2 -t -w 16 -l 16 {out}.a.tif {out}", 0, 1, nullptr},
      {"16-bit predictor big-endian", "{M} {src} -depth 16 -compress none {out}.b.tif && tiffcp -B -c lzw:2 {out}.b.tif {out}", 0, 1, nullptr},
      {"rgba planar", "{M} {srca} -compress none {out}.a.tif && tiffcp -p separate -c packbits {out}.a.tif {out}", 0, 1, nullptr},
      {"cmyk planar", "{M} {src} -colorspace cmyk -compress none {out}.c.tif && tiffcp -p separate {out}.c.tif {out}", 2 * 257, 1, nullptr},
      {"palette lzw tiles", "{M} {src} -colors 50 -type palette -compress none {out}.q.tif && tiffcp -c lzw -t -w 16 -l 16 {out}.q.tif {out}", 257, 1, nullptr},
      {"grey 16 predictor planar", "{M} {src} -colorspace gray -depth 16 -compress none {out}.g.tif && tiffcp -c zip:2 -r 3 {out}.g.tif {out}", 0, 1, nullptr},
      {"two pages", "tiffcp {base} {base} {out}", 0, 2, nullptr},
      {"g3 one-dimensional", "tiffcp -c g3:1d {bbase} {out}", 0, 1, "Fax G3"},
      {"g3 two-dimensional filled", "tiffcp -c g3:2d:fill -r 8 {bbase} {out}", 0, 1, "Fax G3"},
      {"g4 strips", "tiffcp -c g4 -r 9 {bbase} {out}", 0, 1, "Fax G4"},
      {"g4 fill order 2", "tiffcp -f lsb2msb -c g4 {bbase} {out}", 0, 1, "Fax G4"},
      {"bilevel lzw fill order 2", "tiffcp -f lsb2msb -c lzw {bbase} {out}", 0, 1, "LZW"},
  };
  for (const ReadCase& c : cases) Check(c);
}

// PSNR of the red, green and blue samples of two 16-bit RGBA pictures, on the 8-bit scale;
// 0 when their sizes differ, 99 when they are equal.
double PsnrRgb(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
  // Sizes that differ, or empty pictures, give 0, the lowest score.
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Every fourth sample is alpha and does not count.
    if (i % 4 == 3) continue;
    // A 16-bit difference of 514 becomes 2 on the 8-bit scale.
    const double d = (double(a[i]) - double(b[i])) / 257.0;
    sum += d * d;
    ++n;
  }
  // PSNR is 10 log10(255² / MSE); an MSE of 1 gives 48.1 dB. Identical pictures would divide by
  // zero, so 99 stands for them.
  return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

// CMYK pages compressed as JPEG by tiffcp (the stream's components are named C, M, Y, K and it
// has no Adobe segment) hold the ink values as they are; tiff2rgba's reading is the oracle.
TEST_F(TiffInterop, JpegCmykAgainstTiff2rgba) {
  if (!HaveTool("tiff2rgba")) GTEST_SKIP() << "tiff2rgba missing";
  struct Case {
    const char* name;
    const char* make;  // as in ReadCase; {out}.c.tif is the uncompressed CMYK page
  } cases[] = {
      {"red gradient strips", "{M} -size 61x37 gradient:red-white -colorspace cmyk -depth 8 -compress none {out}.c.tif && tiffcp -c jpeg -r 16 {out}.c.tif {out}"},
      {"strips of 8", "{M} {smooth} -colorspace cmyk -compress none {out}.c.tif && tiffcp -c jpeg:90 -r 8 {out}.c.tif {out}"},
      {"tiles", "{M} {smooth} -colorspace cmyk -compress none {out}.c.tif && tiffcp -c jpeg:90 -t -w 32 -l 16 {out}.c.tif {out}"},
  };
  // Each case builds a CMYK page, recompresses it with tiffcp, lets tiff2rgba turn it into RGBA,
  // and reads that RGBA file back through ImageMagick as the expected pixels.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(dir_.Sys("out.tif").c_str());
    ASSERT_TRUE(RunShell(Command(c.make))) << Command(c.make);
    const std::string rgba = dir_.Sys("rgba.tif");
    // Removed so that a failed tiff2rgba run cannot leave an earlier case's result.
    std::remove(rgba.c_str());
    ASSERT_TRUE(RunShell("tiff2rgba " + dir_.Sys("out.tif") + " " + rgba));
    Pam expected = Oracle(rgba, 0);
    ASSERT_TRUE(expected.ok);
    Decoded d = DecodeFile(dir_.Sys("out.tif"));
    ASSERT_EQ(d.info, RG_OK);
    ASSERT_EQ(d.read, RG_OK);
    EXPECT_EQ(plat::ToUtf8(d.reader->Get(TF_COMPRESSION)), "JPEG");
    const std::vector<uint16_t> got = Rgba16(d.image);
    // The two decoders' inverse DCTs differ by a step here and there.
    EXPECT_GE(PsnrRgb(got, expected.rgba), 45.0);
    // No sample may be off by more than four 8-bit levels, while the PSNR bounds the average
    // error.
    EXPECT_LE(MaxDiff(got, expected.rgba), 4u * 257);
  }
}

// Floating-point samples: files of known linear values (built here, then recompressed by
// tiffcp with the floating-point predictor); the reader hands linear values to the framework,
// which encodes them as sRGB, so decoding that curve again must give the file's values.
TEST_F(TiffInterop, FloatSamples) {
  struct Case {
    const char* name;
    uint32_t samples;
    uint32_t bits;  // 16 (half), 24 or 32
    bool big;
    const char* recompress;  // tiffcp options, or null
  } cases[] = {
      {"float rgb", 3, 32, false, nullptr},
      {"float rgb lzw predictor 3", 3, 32, false, "-c lzw:3"},
      {"float grey zip predictor 3", 1, 32, false, "-c zip:3"},
      {"float rgb big-endian zip", 3, 32, true, "-B -c zip"},
      {"half float rgba", 4, 16, false, nullptr},
      {"half float grey predictor 3", 1, 16, true, "-c lzw:3"},
      {"24-bit float grey", 1, 24, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b(c.big);
    std::vector<float> values;
    std::vector<uint8_t> strip;
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x)
        for (uint32_t s = 0; s < c.samples; ++s) {
          // Alpha ramps from 1 at the left to near 0 at the right. Each colour sample is x shifted
          // by 7 per sample, wrapped at kW and scaled by 0.25..1 down the page; x = 0, s = 1, y =
          // 0 gives 7 / 61 × 0.25 ≈ 0.029.
          float v = s == 3 ? 1.0f - float(x) / kW : float((x + 7 * s) % kW) / kW * (0.25f + 0.75f * y / kH);
          uint32_t bitsValue;
          if (c.bits == 32) {
            // 32-bit floats are stored with their bits as they are.
            std::memcpy(&bitsValue, &v, 4);
          } else if (c.bits == 16) {
            // Half: 1-5-10, exact for these values within the precision kept.
            uint32_t f;
            std::memcpy(&f, &v, 4);
            // The exponent is rebiased from 127 to 15 and the top 10 mantissa bits are kept: 0.5
            // has exponent 126, so e = 14 and the half is 0x3800.
            const int e = int((f >> 23) & 0xFF) - 127 + 15;
            bitsValue = v == 0.0f ? 0 : uint32_t(e << 10) | ((f >> 13) & 0x3FF);
            // The expected value becomes what the file really holds, so truncating the mantissa
            // costs no accuracy in the comparison.
            v = HalfToFloat(uint16_t(bitsValue));
          } else {
            uint32_t f;
            std::memcpy(&f, &v, 4);
            // The 24-bit float has 7 exponent bits biased by 63 and 16 mantissa bits: 0.5 gives e
            // = 62 and the value 0x3E0000.
            const int e = int((f >> 23) & 0xFF) - 127 + 63;
            bitsValue = v == 0.0f ? 0 : uint32_t(e << 16) | ((f >> 7) & 0xFFFF);
            v = Float24ToFloat(bitsValue);
          }
          values.push_back(v);
          // Samples are written whole-byte, least or most significant byte first as the page's
          // byte order says.
          const uint32_t bytes = c.bits / 8;
          for (uint32_t k = 0; k < bytes; ++k)
            strip.push_back(uint8_t(bitsValue >> (c.big ? 8 * (bytes - 1 - k) : 8 * k)));
        }
    // The sixth argument is the photometric value: 1 (min-is-black) for grey, 2 for RGB.
    AddStripPage(b, kW, kH, c.samples, c.bits, c.samples == 1 ? 1 : 2, strip);
    // Tag 339 (SampleFormat) is 3, IEEE floating point, once for each sample.
    b.Short(339, std::vector<uint32_t>(c.samples, 3));
    // Tag 338 (ExtraSamples) 2 marks the fourth sample as unassociated alpha.
    if (c.samples == 4) b.Short(338, {2});
    WriteFileBytes(dir_.Sys("plain.tif"), b.Build());
    std::string file = dir_.Sys("plain.tif");
    if (c.recompress) {
      file = dir_.Sys("out.tif");
      std::remove(file.c_str());
      // tiffcp rewrites the plain file; ":3" asks for the floating-point predictor and -B for
      // big-endian output.
      ASSERT_TRUE(RunShell(std::string("tiffcp ") + c.recompress + " " + dir_.Sys("plain.tif") + " " + file));
    }
    Decoded d = DecodeFile(file);
    ASSERT_EQ(d.info, RG_OK);
    ASSERT_EQ(d.read, RG_OK);
    rgImage* img = d.image;
    ASSERT_EQ(img->Format(), c.samples == 1 ? PF_FL : PF_FBGRA);
    // Undoes the sRGB curve the framework applied, so the floats can be compared with the linear
    // values written into the file.
    DecodeSRGBInPlaceBGRA(img);
    DecodeSRGBInPlaceL(img);
    float worst = 0;
    for (uint32_t y = 0; y < kH; ++y) {
      const float* row = reinterpret_cast<const float*>(img->RowBytes(y));
      for (uint32_t x = 0; x < kW; ++x)
        for (uint32_t s = 0; s < c.samples; ++s) {
          const float expected = values[(size_t{y} * kW + x) * c.samples + s];
          // The image is BGRA, so red (sample 0) sits at index 2, green at 1, blue at 0 and alpha
          // at 3.
          const uint32_t ch = c.samples == 1 ? 0 : (s < 3 ? 2 - s : 3);
          const float got = row[size_t{x} * (c.samples == 1 ? 1 : 4) + ch];
          worst = std::max(worst, std::fabs(got - expected));
        }
    }
    EXPECT_LT(worst, 1e-5f);
  }
}

// Associated alpha as ImageMagick writes it: the samples stay premultiplied and the image says
// so; PIL's (unassociated) reading, premultiplied again, is the oracle.
TEST_F(TiffInterop, AssociatedAlpha) {
  const std::string py = PythonWithPil();
  if (py.empty()) GTEST_SKIP() << "PIL missing";
  ASSERT_TRUE(RunShell(Command("{M} {srca} -define tiff:alpha=associated -compress lzw {out}")));
  // PIL's convert('RGBA') yields unassociated samples; they are premultiplied again below to match
  // the reader's output.
  const std::string script =
      "from PIL import Image\n"
      "open('" + dir_.Sys("raw.bin") + "', 'wb').write(Image.open('" + dir_.Sys("out.tif") +
      "').convert('RGBA').tobytes())\n";
  WriteFileBytes(dir_.Sys("make.py"), std::vector<uint8_t>(script.begin(), script.end()));
  ASSERT_TRUE(RunShell(py + " " + dir_.Sys("make.py")));
  Decoded d = DecodeFile(dir_.Sys("out.tif"));
  ASSERT_EQ(d.read, RG_OK);
  EXPECT_EQ(d.reader->GetAlphaMode(), AM_PREMULTIPLIED);
  EXPECT_EQ(d.image->GetAlphaMode(), AM_PREMULTIPLIED);
  const std::vector<uint8_t> raw = ReadFileBytes(dir_.Sys("raw.bin"));
  // 61 × 37 pixels of 4 bytes each, 9028 bytes.
  ASSERT_EQ(raw.size(), size_t{kW} * kH * 4);
  std::vector<uint16_t> expected;
  for (size_t i = 0; i < raw.size(); i += 4) {
    const uint32_t a = raw[i + 3];
    // Premultiplication rounds to nearest: 200 with alpha 128 gives (25600 + 127) / 255 = 100,
    // then 25700 on the 16-bit scale.
    for (int k = 0; k < 3; ++k) expected.push_back(uint16_t((raw[i + k] * a + 127) / 255 * 257));
    expected.push_back(uint16_t(a * 257));
  }
  // One 8-bit level allows for the two roundings of premultiplied values.
  EXPECT_LE(MaxDiff(Rgba16(d.image), expected), 257u);
}

// TIFF Class F files as fax2tiff writes them from raw fax data: least significant bit first,
// with the T4 options of each coding.
TEST_F(TiffInterop, FaxClassFiles) {
  if (!HaveTool("fax2tiff") || !HaveTool("tiffdump")) GTEST_SKIP() << "fax2tiff missing";
  // Raw one-dimensional G3 rows: the single strip of a tiffcp file.
  const std::string g3 = dir_.Sys("g3.tif");
  // -r 100000 rows per strip puts all 37 rows into a single strip, so its bytes are the whole raw
  // G3 page.
  ASSERT_TRUE(RunShell("tiffcp -c g3:1d -r 100000 " + dir_.Sys("bbase.tif") + " " + g3));
  const std::string dump = Capture("tiffdump " + g3);
  // Finds the tag's name followed by " (" in tiffdump's text and parses the number after the next
  // '<'.
  auto value = [&](const std::string& tag) {
    const size_t at = dump.find(tag + " (");
    const size_t open = dump.find('<', at);
    return std::stoul(dump.substr(open + 1));
  };
  const std::vector<uint8_t> file = ReadFileBytes(g3);
  const size_t offset = value("StripOffsets"), count = value("StripByteCounts");
  // The strip must lie inside the file before it is copied out.
  ASSERT_LE(offset + count, file.size());
  WriteFileBytes(dir_.Sys("raw.g3"), std::vector<uint8_t>(file.begin() + offset, file.begin() + offset + count));
  const char* outputs[] = {"", "-5 -p", "-8", "-6 -m -r 10"};
  for (const char* options : outputs) {
    SCOPED_TRACE(options);
    const std::string out = dir_.Sys("out.tif");
    std::remove(out.c_str());
    // -X gives fax2tiff the row width, which raw fax data does not carry.
    ASSERT_TRUE(RunShell("fax2tiff -M -1 -X " + std::to_string(kW) + " " + options + " -o " + out + " " +
                         dir_.Sys("raw.g3")));
    Decoded d = DecodeFile(out);
    ASSERT_EQ(d.read, RG_OK);
    Pam expected = Oracle(out, 0);
    ASSERT_TRUE(expected.ok);
    // Fax coding is lossless, so the reader must match ImageMagick exactly.
    EXPECT_EQ(MaxDiff(Rgba16(d.image), expected.rgba), 0u);
  }
}

// Old-style JPEG: one interchange-format stream for the whole picture, found through tag 513.
TEST_F(TiffInterop, OldStyleJpeg) {
  const std::string jpg = dir_.Sys("s.jpg");
  // A smooth picture keeps the two JPEG decoders within a few levels of each other.
  ASSERT_TRUE(RunShell(magick_ + " " + dir_.Sys("smooth.ppm") + " -quality 92 " + jpg));
  const std::vector<uint8_t> stream = ReadFileBytes(jpg);
  Builder b;
  // Blob stores the stream in the file and returns its offset, which the strip tags and tags
  // 513/514 then point at.
  const uint32_t at = b.Blob(stream);
  b.Long(256, {kW});
  b.Long(257, {kH});
  b.Short(258, {8, 8, 8});
  // Compression 6 is old-style JPEG; photometric 6 is YCbCr.
  b.Short(259, {6});
  b.Short(262, {6});
  b.Long(273, {at});
  b.Short(277, {3});
  b.Long(278, {kH});
  b.Long(279, {uint32_t(stream.size())});
  b.Long(513, {at});
  // Tag 514 gives the interchange stream's length, the whole JPEG file.
  b.Long(514, {uint32_t(stream.size())});
  Decoded d = Decode(b.Build());
  ASSERT_EQ(d.read, RG_OK);
  EXPECT_EQ(plat::ToUtf8(d.reader->Get(TF_COMPRESSION)), "JPEG");
  Pam expected = Oracle(jpg, 0);
  ASSERT_TRUE(expected.ok);
  // Both sides decode the same stream, so they differ by at most three 8-bit levels.
  EXPECT_LE(MaxDiff(Rgba16(d.image), expected.rgba), 3u * 257);
}

// Files PIL writes, compared with PIL's own decoding of them.
TEST_F(TiffInterop, PilFiles) {
  const std::string py = PythonWithPil();
  if (py.empty()) GTEST_SKIP() << "PIL missing";
  struct Case {
    const char* mode;         // the picture is converted to this mode before saving
    const char* compression;  // PIL's compression name
    uint32_t tolerance;
  } cases[] = {
      {"RGB", "raw", 0}, {"RGB", "tiff_lzw", 0}, {"RGB", "tiff_adobe_deflate", 0},
      {"RGB", "packbits", 0}, {"RGBA", "tiff_lzw", 0}, {"L", "tiff_adobe_deflate", 0},
      {"P", "tiff_lzw", 257}, {"1", "group4", 0}, {"1", "tiff_ccitt", 0}, {"1", "group3", 0},
      {"CMYK", "raw", 2 * 257}, {"I;16", "raw", 0}, {"LA", "raw", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.compression);
    const std::string file = dir_.Sys("pil.tif"), raw = dir_.Sys("pil.raw");
    std::remove(file.c_str());
    // The source is the last kW × kH × 3 bytes of src.ppm, its pixels after the header. For I;16
    // each grey value times 257 gets the pixel index added and is stored little-endian, so the low
    // byte varies too: v = 10 at i = 3 gives 2573.
    const std::string script =
        "from PIL import Image\n"
        "src = Image.frombytes('RGB', (" + std::to_string(kW) + ", " + std::to_string(kH) + "), open('" +
        dir_.Sys("src.ppm") + "', 'rb').read()[-" + std::to_string(kW * kH * 3) + ":])\n"
        "if '" + c.mode + "' == 'I;16':\n"
        "  g = src.convert('L').tobytes()\n"
        "  im = Image.frombytes('I;16', src.size, bytes(b for i, v in enumerate(g) for b in ((v * 257 + i) & 255, ((v * 257 + i) >> 8) & 255)))\n"
        "else:\n"
        "  im = src.convert('" + c.mode + "')\n"
        "im.save('" + file + "', compression='" + c.compression + "')\n"
        "back = Image.open('" + file + "')\n"
        "open('" + raw + "', 'wb').write(back.tobytes() if back.mode == 'I;16' else back.convert('RGBA').tobytes())\n";
    WriteFileBytes(dir_.Sys("pil.py"), std::vector<uint8_t>(script.begin(), script.end()));
    ASSERT_TRUE(RunShell(py + " " + dir_.Sys("pil.py")));
    Decoded d = DecodeFile(file);
    // LA pages are only checked for the refusal; there is no pixel comparison.
    if (std::string(c.mode) == "LA") {
      // Grey with alpha has two samples per pixel, which the reader does not take.
      EXPECT_EQ(d.info, RG_E_UNSUPPORTED);
      continue;
    }
    ASSERT_EQ(d.info, RG_OK);
    ASSERT_EQ(d.read, RG_OK);
    const std::vector<uint8_t> bytes = ReadFileBytes(raw);
    std::vector<uint16_t> expected;
    if (std::string(c.mode) == "I;16") {
      // 16-bit grey: PIL's samples as they are.
      for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const uint16_t v = uint16_t(bytes[i] | bytes[i + 1] << 8);
        expected.insert(expected.end(), {v, v, v, 65535});
      }
    } else {
      // The RGBA bytes are widened by 257, so 255 becomes 65535.
      for (uint8_t v : bytes) expected.push_back(uint16_t(v * 257));
    }
    EXPECT_LE(MaxDiff(Rgba16(d.image), expected), c.tolerance);
  }
}

}  // namespace
