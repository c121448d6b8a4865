// Radiance RGBE pictures: files made by ImageMagick read like ImageMagick reads them, files this
// writer makes read back in ImageMagick and here, and hand-built headers and rows (orientation,
// XYZ, flat rows with repeat pixels, broken data) give the documented pictures and codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../../support/FormatTestSupport.h"
#include "core/pixel/PixelConvert.h"
#include "formats/codecs/hdr/HdrCodec.h"

using namespace fmttest;

namespace {


// Tests append raw pixel bytes to the returned vector, so the text must already end with the
// resolution line's newline; cases that leave it off build deliberately short or headerless files.
std::vector<uint8_t> Header(const std::string& lines) {
  std::vector<uint8_t> v;
  PutText(v, lines);
  return v;
}

// Registering on every call lets each test decode without setup of its own; every decode is named
// test.hdr.
Decoded DecodeHdr(const std::vector<uint8_t>& bytes) {
  RegisterHdrFormat();
  return DecodeWith(GetHdrEntry(), bytes, u"test.hdr");
}

// Float images hold sRGB-encoded values; the file holds linear light. Lin gives a read pixel
// (or one of our images) back in linear light, as the file holds it.
rgBGRAf Lin(const rgBGRAf& p) { return {DecodeSRGB(p.b), DecodeSRGB(p.g), DecodeSRGB(p.r), p.a}; }

// Callers check d.OkExact() first, since this reads the float view of d.image directly with no
// bounds check on x or y.
rgBGRAf PixelAt(const Decoded& d, uint32_t x, uint32_t y) {
  return Lin(d.image->GetIImage_fBGRA()->Row(y)[x]);
}

// A float picture: smooth (mode 0) or noise (1) with values in [0, 1] (ImageMagick's integer
// build clamps outside that), or noise over many exponents (2).
rgImage* MakeFloatImage(uint32_t w, uint32_t h, int mode) {
  // Modes 1 and 2 both take the noise path below; only mode 2 then rescales each pixel.
  const bool noise = mode != 0;
  rgImage* img = CreateImage(PF_FBGRA, w, h, false);
  if (!img) return nullptr;
  // A fixed seed makes each call with the same arguments build the same picture, so written files
  // and their comparisons repeat from run to run.
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < h; ++y) {
    rgBGRAf* row = img->GetIImage_fBGRA()->Row(y);
    for (uint32_t x = 0; x < w; ++x) {
      if (noise) {
        auto next = [&] {
          // Linear congruential step; bits 8 to 23 give 0 to 65535, so the value lies in [0, 1]
          // and reaches exactly 1.0 at 65535.
          seed = seed * 1103515245u + 12345u;
          return ((seed >> 8) & 0xFFFF) / 65535.0f;
        };
        row[x] = {next(), next(), next(), 1.0f};
        if (mode == 2) {
          // next() in [0, 1] makes int(next() * 30) run from 0 to 30, so k runs from 2^-15 to
          // 2^15; the three channels of a pixel share k while neighbouring pixels get different
          // exponents.
          const float k = std::ldexp(1.0f, int(next() * 30) - 15);
          row[x] = {row[x].b * k, row[x].g * k, row[x].r * k, 1.0f};
        }
      } else {
        // Red alternates 0.75 and 0.02 every four columns, giving runs for the run-length coder,
        // while blue repeats every 13 columns and green climbs with the row.
        row[x] = {float(x % 13) / 12.0f, float(y) / float(h), (x / 4) % 2 ? 0.75f : 0.02f, 1.0f};
      }
    }
  }
  return img;
}

// RGBE quantization keeps a channel within one step of the largest channel's byte (readers that
// do not add half a step are a step lower).
void ExpectClose(float ours, float want, float largest, const std::string& what) {
  // One step of the largest byte: 2^(E - 136) is at most largest / 128.
  const float tol = largest / 127.0f + 2.0f / 65535.0f;
  // The added 2/65535 keeps the bound above zero when the largest channel is 0; a largest channel
  // of 1.0 gives a tolerance of about 0.00787 + 0.00003.
  EXPECT_NEAR(ours, want, tol) << what;
}

}  // namespace

// ---- ImageMagick ------------------------------------------------------------------------------

TEST(HdrInterop, ReadsImageMagickFiles) {
  // ImageMagick both writes the HDR file and decodes it into the PFM reference, so the test skips
  // without it.
  if (!HaveTool(kConvert)) GTEST_SKIP() << kConvert << " is missing";
  TempDir dir;
  // An 8-bit picture through ImageMagick: coded rows (width 40) and flat rows (width 5).
  for (uint32_t w : {40u, 5u}) {
    const uint32_t h = 9;
    WritePnm(dir.Sys("in.ppm"), w, h, 3, RgbPattern(w, h));
    ASSERT_TRUE(RunShell(std::string(kConvert) + " " + dir.Sys("in.ppm") + " " + dir.Sys("im.hdr")));
    // ImageMagick's own reading of its file, stored as floats, is the reference this reader must
    // match.
    ASSERT_TRUE(RunShell(std::string(kConvert) + " " + dir.Sys("im.hdr") +
                         " -define quantum:format=floating-point " + dir.Sys("ref.pfm")));
    const Pfm ref = ReadPfm(dir.Sys("ref.pfm"));
    ASSERT_TRUE(ref.ok);
    RegisterHdrFormat();
    Decoded d = DecodeHdr(ReadFileBytes(dir.Sys("im.hdr")));
    ASSERT_TRUE(d.OkExact()) << std::hex << d.info << " " << d.read;
    ASSERT_EQ(d.image->Width(), w);
    ASSERT_EQ(d.image->Height(), h);
    EXPECT_EQ(d.reader->GetColorModel(), CM_RGB);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const rgBGRAf p = PixelAt(d, x, y);
        // The reference holds three floats per pixel in R, G, B order, indexed row by row as y * w
        // + x.
        const float* q = &ref.samples[(size_t{y} * w + x) * 3];
        // The tolerance follows the pixel's largest channel because all three channels share one
        // exponent, so the error grows with that channel.
        const float m = std::max(std::max(q[0], q[1]), q[2]);
        const std::string at = std::to_string(w) + ":" + std::to_string(x) + "," + std::to_string(y);
        ExpectClose(p.r, q[0], m, at);
        ExpectClose(p.g, q[1], m, at);
        ExpectClose(p.b, q[2], m, at);
        // RGBE holds no alpha, so each read pixel must be opaque.
        EXPECT_EQ(p.a, 1.0f);
      }
  }
}

TEST(HdrInterop, ImageMagickReadsOurFiles) {
  if (!HaveTool(kConvert)) GTEST_SKIP() << kConvert << " is missing";
  RegisterHdrFormat();
  TempDir dir;
  struct Case {
    uint32_t w, h;
    int mode;
  };
  // Widths 33 and 64 with smooth and noise pictures, and width 7, which this writer stores flat;
  // all values stay in [0, 1].
  for (const Case c : {Case{33, 7, 0}, Case{7, 5, 0}, Case{64, 4, 1}}) {
    rgImage* img = MakeFloatImage(c.w, c.h, c.mode);
    ASSERT_TRUE(img);
    const std::string path = dir.Sys("ours.hdr");
    // The RLE option asks for coded rows, yet width 7 still comes out flat, as the round-trip
    // table below expects.
    ASSERT_EQ(WriteWith(u"hdr", img, path, u"RLE", CF_RGBF), RG_OK);
    ASSERT_TRUE(RunShell(std::string(kConvert) + " " + path +
                         " -define quantum:format=floating-point " + dir.Sys("back.pfm")));
    const Pfm back = ReadPfm(dir.Sys("back.pfm"));
    ASSERT_TRUE(back.ok);
    ASSERT_EQ(back.width, c.w);
    ASSERT_EQ(back.height, c.h);
    for (uint32_t y = 0; y < c.h; ++y)
      for (uint32_t x = 0; x < c.w; ++x) {
        // The file holds linear light, so the source pixel is compared after Lin against what
        // ImageMagick read.
        const rgBGRAf p = Lin(img->GetIImage_fBGRA()->Row(y)[x]);
        const float* q = &back.samples[(size_t{y} * c.w + x) * 3];
        // Here the tolerance follows our pixel, the value the file was made from.
        const float m = std::max(std::max(p.r, p.g), p.b);
        const std::string at = std::to_string(c.w) + ":" + std::to_string(x) + "," + std::to_string(y);
        ExpectClose(q[0], p.r, m, at);
        ExpectClose(q[1], p.g, m, at);
        ExpectClose(q[2], p.b, m, at);
      }
    img->Release();
  }
}

// ---- writer and reader together ---------------------------------------------------------------

// The first row's first four bytes behind the header (which ends with the resolution line).
std::vector<uint8_t> FirstRowBytes(const std::vector<uint8_t>& file) {
  // This relies on the header holding '+X ', as this writer's '-Y h +X w' line does, and on at
  // least four bytes following its newline.
  const std::string s(file.begin(), file.end());
  const size_t at = s.find("+X ");
  const size_t nl = s.find('\n', at);
  return std::vector<uint8_t>(file.begin() + nl + 1, file.begin() + nl + 5);
}

TEST(HdrWriter, RoundTripsAndChoosesRowForm) {
  RegisterHdrFormat();
  TempDir dir;
  struct Case {
    const char* name;
    uint32_t w, h;
    int mode;
    bool coded;  // the first row is run-length coded
  };
  // The table fixes the writer's choice: widths 7 and 40000 give flat rows while width 8 codes,
  // and noise over many exponents gives flat rows while noise of one exponent codes, all with the
  // RLE option set.
  const Case cases[] = {
      {"smooth 33", 33, 6, 0, true},
      {"width 7 is flat", 7, 3, 0, false},
      {"width 40000 is flat", 40000, 2, 0, false},
      {"noise of one exponent still codes", 64, 3, 1, true},
      {"noise over many exponents is flat", 64, 3, 2, false},
      {"width 8 codes", 8, 2, 0, true},
  };
  for (const Case& c : cases) {
    rgImage* img = MakeFloatImage(c.w, c.h, c.mode);
    ASSERT_TRUE(img);
    const std::string path = dir.Sys("rt.hdr");
    ASSERT_EQ(WriteWith(u"hdr", img, path, u"RLE", CF_RGBF), RG_OK) << c.name;
    const std::vector<uint8_t> file = ReadFileBytes(path);
    const std::vector<uint8_t> first = FirstRowBytes(file);
    // A coded row starts 2, 2 and then the width in two big-endian bytes, so width 33 gives 2, 2,
    // 0, 33; width 40000 would give 2, 2, 156, 64, but that case expects flat rows, so the check
    // must come out false there.
    const bool coded = first[0] == 2 && first[1] == 2 && (first[2] << 8 | first[3]) == int(c.w);
    EXPECT_EQ(coded, c.coded) << c.name;
    Decoded d = DecodeHdr(file);
    ASSERT_TRUE(d.OkExact()) << c.name;
    ASSERT_EQ(d.image->Width(), c.w);
    for (uint32_t y = 0; y < c.h; ++y)
      for (uint32_t x = 0; x < c.w; ++x) {
        const rgBGRAf p = Lin(img->GetIImage_fBGRA()->Row(y)[x]);
        const rgBGRAf q = PixelAt(d, x, y);
        const float m = std::max(std::max(p.r, p.g), p.b);
        // The writer truncates to the step below (0.75 becomes 191, not 192, in the next test) and
        // this reader adds half a step back, so the error stays within half a step, at most m /
        // 256; m / 250 leaves a little room.
        ASSERT_NEAR(q.r, p.r, m / 250.0f) << c.name << " " << x << "," << y;
        ASSERT_NEAR(q.g, p.g, m / 250.0f) << c.name << " " << x << "," << y;
        ASSERT_NEAR(q.b, p.b, m / 250.0f) << c.name << " " << x << "," << y;
        ASSERT_EQ(q.a, 1.0f);
      }
    img->Release();
  }
}

TEST(HdrWriter, HeaderBlackPixelsAndComment) {
  RegisterHdrFormat();
  TempDir dir;
  rgImage* img = CreateImage(PF_FBGRA, 3, 2, false);
  ASSERT_TRUE(img);
  // Alpha 0.5 is not written: RGBE has no alpha, and the pixel read back below must have alpha 1.
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x) img->GetIImage_fBGRA()->Row(y)[x] = {0.0f, 0.0f, 0.0f, 0.5f};
  // Linear b 0.125, g 0.5, r 0.75 (the writer removes the sRGB curve).
  img->GetIImage_fBGRA()->Row(1)[2] = {EncodeSRGB(0.125f), EncodeSRGB(0.5f), EncodeSRGB(0.75f), 1.0f};
  ASSERT_TRUE(img->GetTextInfo());
  // The é reaches the header as the single byte 0xE9, as the expected text below shows, and reads
  // back as the same character.
  img->GetTextInfo()->Set(TF_COMMENT, u"caf\u00e9 lights");
  const std::string path = dir.Sys("c.hdr");
  // No options here; width 3 is written flat anyway.
  ASSERT_EQ(WriteWith(u"hdr", img, path, nullptr, CF_RGBF), RG_OK);
  img->Release();
  const std::vector<uint8_t> file = ReadFileBytes(path);
  // Signature, the comment line, the format line, the blank line that ends the header, then height
  // and width in the '-Y 2 +X 3' resolution line.
  const std::string head = "#?RADIANCE\n# caf\xe9 lights\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 3\n";
  // 24 bytes is six pixels of four bytes each.
  ASSERT_GE(file.size(), head.size() + 24);
  EXPECT_EQ(std::string(file.begin(), file.begin() + head.size()), head);
  // Width 3 is written flat: five black pixels of four zero bytes, then the coloured one:
  // max 0.75 = 0.75 x 2^0, scale 255.9999, so R 191, G 127, B 31, E 128.
  const std::vector<uint8_t> px(file.begin() + head.size(), file.end());
  const std::vector<uint8_t> want = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   0,   0,  0,
                                     0, 0, 0, 0, 0, 0, 0, 0, 191, 127, 31, 128};
  // want starts with one extra black pixel that the +4 drops, leaving 24 bytes; comparing the
  // whole remainder also proves nothing follows the last pixel.
  EXPECT_EQ(px, std::vector<uint8_t>(want.begin() + 4, want.end()));
  Decoded d = DecodeHdr(file);
  ASSERT_TRUE(d.OkExact());
  EXPECT_EQ(d.Field(TF_COMMENT), u"caf\u00e9 lights");
  const rgBGRAf black = PixelAt(d, 0, 0);
  EXPECT_EQ(black.r, 0.0f);
  EXPECT_EQ(black.g, 0.0f);
  EXPECT_EQ(black.b, 0.0f);
  EXPECT_EQ(black.a, 1.0f);
  const rgBGRAf c = PixelAt(d, 2, 1);
  // Exponent 128 scales by 2^0 and the reader adds half a step: (191 + 0.5) / 256.
  EXPECT_NEAR(c.r, 191.5f / 256.0f, 1e-5f);
  EXPECT_NEAR(c.g, 127.5f / 256.0f, 1e-5f);
  EXPECT_NEAR(c.b, 31.5f / 256.0f, 1e-5f);
}

TEST(HdrWriter, RgbeConversionEdges) {
  uint8_t out[4];
  hdr::FloatToRgbe(0.0f, 0.0f, 0.0f, out);
  EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0);
  // A value too small for the exponent byte gives exponent 0, which reads as black.
  hdr::FloatToRgbe(1e-33f, 0.0f, 0.0f, out);
  EXPECT_EQ(out[3], 0);
  // The third value 1.0 is 0.5 x 2^1, so E = 128 + 1 = 129 and its byte is 1.0 x 255.9999 / 2 =
  // 127.99, truncated to 127.
  hdr::FloatToRgbe(NAN, -5.0f, 1.0f, out);  // NaN and negatives count as 0
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 127);
  EXPECT_EQ(out[3], 129);
  // Infinity saturates both its channel byte and the exponent byte at 255.
  hdr::FloatToRgbe(INFINITY, 0.0f, 0.0f, out);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[3], 255);
}

TEST(HdrWriter, PlaneCodingMatchesRunRules) {
  struct Case {
    const char* name;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
  };
  // A count above 128 is a run of (count - 128) copies of the next byte, so 136, 7 is eight 7s; a
  // count up to 128 is followed by that many literal bytes. Equal bytes before a longer run become
  // a run of their own, while three equal bytes at the end stay inside the literal.
  const Case cases[] = {
      {"one run", {7, 7, 7, 7, 7, 7, 7, 7}, {136, 7}},
      {"literals then run", {1, 2, 3, 9, 9, 9, 9, 9}, {3, 1, 2, 3, 133, 9}},
      {"short run before run", {5, 5, 5, 9, 9, 9, 9, 9}, {131, 5, 133, 9}},
      {"short run of two", {5, 5, 9, 9, 9, 9, 1, 2}, {130, 5, 132, 9, 2, 1, 2}},
      {"three equal at the end stay literal", {1, 2, 3, 4, 5, 6, 6, 6}, {8, 1, 2, 3, 4, 5, 6, 6, 6}},
  };
  for (const Case& c : cases) {
    uint8_t buf[64];
    const size_t n = hdr::EncodePlane(c.in.data(), 1, c.in.size(), buf, sizeof buf);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), c.out) << c.name;
  }
  // A run longer than 127 is split; literal packets hold at most 128 bytes.
  std::vector<uint8_t> longRun(300, 4);
  uint8_t buf[1024];
  size_t n = hdr::EncodePlane(longRun.data(), 1, longRun.size(), buf, sizeof buf);
  // 300 = 127 + 127 + 46, so two full runs 255, 4 and then 128 + 46 = 174.
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), (std::vector<uint8_t>{255, 4, 255, 4, 174, 4}));
  std::vector<uint8_t> ramp(200);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t(i);
  n = hdr::EncodePlane(ramp.data(), 1, ramp.size(), buf, sizeof buf);
  // 200 distinct bytes become a literal of 128 and one of 72: 1 + 128 + 1 + 72 = 202 bytes, with
  // the second count at index 129.
  ASSERT_EQ(n, 202u);
  EXPECT_EQ(buf[0], 128);
  EXPECT_EQ(buf[129], 72);
  // Too little room gives 0.
  EXPECT_EQ(hdr::EncodePlane(ramp.data(), 1, ramp.size(), buf, 100), 0u);
}

// ---- hand-built files -------------------------------------------------------------------------

TEST(HdrReader, ResolutionLineOrientations) {
  struct Case {
    const char* line;
    uint32_t w, h;
    const char16_t* orientation;
  };
  // The stored rows run along the second axis.
  const Case cases[] = {
      {"-Y 3 +X 5", 5, 3, u""},
      {"-Y 3 -X 5", 5, 3, u"Mirrored"},
      {"+Y 3 +X 5", 5, 3, u"Bottom-Up"},
      {"+Y 3 -X 5", 5, 3, u"Rotated 180"},
      {"-X 5 -Y 3", 3, 5, u"Rotated 270"},
      {"+X 5 -Y 3", 3, 5, u"Rotated 270 & Bottom-Up"},
      {"-X 5 +Y 3", 3, 5, u"Rotated 90 & Bottom-Up"},
      {"+x 5 +y 3", 3, 5, u"Rotated 90"},
  };
  for (const Case& c : cases) {
    // Fifteen flat pixels fill the 5 x 3 picture whichever axis comes first.
    std::vector<uint8_t> f = Header(std::string("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n") + c.line + "\n");
    for (int i = 0; i < 15; ++i) {
      // Exponent 129 scales by 2^1, so pixel i reads back red (10 + i + 0.5) / 128; the fifteenth,
      // i = 14, gives 24.5 / 128.
      const uint8_t px[4] = {uint8_t(10 + i), 20, 30, 129};
      f.insert(f.end(), px, px + 4);
    }
    Decoded d = DecodeHdr(f);
    ASSERT_TRUE(d.OkExact()) << c.line;
    // When X comes first, the first number is the height and the second the width: '-X 5 -Y 3' is
    // 3 wide and 5 high.
    EXPECT_EQ(d.image->Width(), c.w) << c.line;
    EXPECT_EQ(d.image->Height(), c.h) << c.line;
    // The standard '-Y +X' gives an empty orientation; lower-case axes, as in the last case, are
    // accepted.
    EXPECT_EQ(d.Field(TF_ORIENTATION), std::u16string(c.orientation)) << c.line;
    // Pixels in stored order: the last one is the fifteenth.
    EXPECT_NEAR(PixelAt(d, c.w - 1, c.h - 1).r, 24.5f / 128.0f, 1e-5f) << c.line;
  }
}

TEST(HdrReader, XyzWithBlanksAndOtherHeaderLines) {
  // 20 x 10 picture, flat rows of one colour, "Bottom-Up".
  const std::string head =
      "#?RGBE\r\n#  a scene  \n# second comment\nEXPOSURE= 1.0\nGAMMA\n"
      "  FORMAT  =  32-bit_RLE_XYZE  \n\n+Y 10 +X 20\n";
  // The header mixes CR LF, a padded comment, a second comment, unknown lines and a FORMAT line
  // with spaces and upper-case RLE, and all of it must be accepted.
  std::vector<uint8_t> f = Header(head);
  for (int i = 0; i < 200; ++i) {
    // 200 pixels fill 20 x 10; exponent 128 makes the bytes 200, 210 and 100 read as (byte + 0.5)
    // / 256.
    const uint8_t px[4] = {200, 210, 100, 128};
    f.insert(f.end(), px, px + 4);
  }
  Decoded d = DecodeHdr(f);
  ASSERT_TRUE(d.OkExact()) << std::hex << d.info;
  EXPECT_EQ(d.reader->GetColorModel(), CM_XYZ);
  EXPECT_EQ(d.image->Width(), 20u);
  EXPECT_EQ(d.image->Height(), 10u);
  EXPECT_EQ(d.Field(TF_ORIENTATION), u"Bottom-Up");
  // Only the first comment is kept, with its surrounding spaces removed.
  EXPECT_EQ(d.Field(TF_COMMENT), u"a scene");
  // Converted to RGB: X=200.5/256, Y=210.5/256, Z=100.5/256 is not left as it was.
  const rgBGRAf p = PixelAt(d, 7, 4);
  const float x = 200.5f / 256, y = 210.5f / 256, z = 100.5f / 256;
  // The check only proves a colour conversion took place; it does not pin down the RGB result.
  EXPECT_FALSE(std::fabs(p.r - x) < 1e-4f && std::fabs(p.g - y) < 1e-4f && std::fabs(p.b - z) < 1e-4f);
}

TEST(HdrReader, FlatRowsWithRepeatPixels) {
  std::vector<uint8_t> f = Header("#?RADIANCE\n\n-Y 2 +X 300\n");
  // Row 0: one pixel, repeated 3 + 256 x 1 = 259 times, then 40 pixels of another colour.
  const uint8_t a[4] = {100, 0, 0, 129}, b[4] = {0, 100, 0, 129};
  f.insert(f.end(), a, a + 4);
  // Repeat pixels are 1, 1, 1, n; consecutive ones shift their count by eight bits, so 3 then 1
  // gives 3 + 256 = 259 copies of pixel a, filling x 1 to 259.
  const uint8_t r1[4] = {1, 1, 1, 3}, r2[4] = {1, 1, 1, 1};
  f.insert(f.end(), r1, r1 + 4);
  f.insert(f.end(), r2, r2 + 4);
  // Pixel b lands at x 260, leaving 39 of the row's 300.
  f.insert(f.end(), b, b + 4);
  const uint8_t r3[4] = {1, 1, 1, 200};  // cut to the 39 pixels the row still needs
  f.insert(f.end(), r3, r3 + 4);
  // Row 1 begins with a repeat pixel: it repeats black.
  const uint8_t r4[4] = {1, 1, 1, 10};
  f.insert(f.end(), r4, r4 + 4);
  // Ten black repeats cover x 0 to 9, and 290 copies of b fill x 10 to 299.
  for (int i = 0; i < 290; ++i) f.insert(f.end(), b, b + 4);
  Decoded d = DecodeHdr(f);
  ASSERT_TRUE(d.OkExact());
  // x 0 is pixel a itself, and x 1 and 259 are the first and last repeats.
  for (uint32_t x : {0u, 1u, 259u}) EXPECT_GT(PixelAt(d, x, 0).r, 0.3f) << x;
  for (uint32_t x : {260u, 299u}) {
    EXPECT_LT(PixelAt(d, x, 0).r, 0.01f) << x;
    EXPECT_GT(PixelAt(d, x, 0).g, 0.3f) << x;
  }
  EXPECT_EQ(PixelAt(d, 9, 1).g, 0.0f);  // black: exponent 0
  EXPECT_GT(PixelAt(d, 10, 1).g, 0.3f);
}

TEST(HdrReader, HostileHeadersAndData) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    EngineResult probe, info, read;
  };
  auto file = [](const std::string& s) { return Header(s); };
  std::vector<uint8_t> coded = file("#?RADIANCE\n\n-Y 2 +X 8\n");
  // A coded row of width 8: four planes, each one run of 8 (136), giving R 1, G 2, B 3 and
  // exponent 130.
  const std::vector<uint8_t> row = {2, 2, 0, 8, 136, 1, 136, 2, 136, 3, 136, 130};
  coded.insert(coded.end(), row.begin(), row.end());
  std::vector<uint8_t> cut = coded;
  // The literal count 5 is followed by only one byte.
  cut.insert(cut.end(), {2, 2, 0, 8, 136, 1, 5, 9});  // the second row ends inside a literal
  std::vector<uint8_t> zeroPacket = coded;
  // A packet count of 0 adds no bytes, so the plane can never fill.
  zeroPacket.insert(zeroPacket.end(), {2, 2, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // A 0 in a later column is never checked, since each stage is compared only when the one before
  // it succeeded.
  const Case cases[] = {
      {"too short", file("#?RADIANC"), RG_E_UNKNOWNFORMAT, 0, 0},
      {"other signature", file("#?RADIANCX\n\n-Y 1 +X 1\n1234"), RG_E_UNKNOWNFORMAT, 0, 0},
      {"no resolution line", file("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n"), RG_OK,
       RG_E_UNKNOWNFORMAT, 0},
      {"unknown format", file("#?RADIANCE\nFORMAT=32-bit_rle_rgbx\n\n-Y 1 +X 1\n1234"), RG_OK,
       RG_E_UNSUPPORTED, 0},
      {"control byte line", file("#?RADIANCE\n\x01oops\n-Y 1 +X 1\n1234"), RG_OK,
       RG_E_UNKNOWNFORMAT, 0},
      {"high byte line", file("#?RADIANCE\n\xC3\xA9\n-Y 1 +X 1\n1234"), RG_OK, RG_E_UNKNOWNFORMAT, 0},
      {"broken resolution", file("#?RADIANCE\n\n-Y 1 +Y 1\n1234"), RG_OK, RG_E_CORRUPT, 0},
      {"zero size", file("#?RADIANCE\n\n-Y 0 +X 1\n1234"), RG_OK, RG_E_CORRUPT, 0},
      {"huge size", file("#?RADIANCE\n\n-Y 99999999999999999999 +X 99999\n1234"), RG_OK,
       RG_E_CORRUPT, 0},
      {"coded rows whole", coded, RG_OK, RG_OK, RG_E_CORRUPT},  // header says two rows
      {"data ends in a literal", cut, RG_OK, RG_OK, RG_E_CORRUPT},
      {"packet of no bytes", zeroPacket, RG_OK, RG_OK, RG_E_CORRUPT},
      {"no pixel data", file("#?RADIANCE\n\n-Y 4 +X 4\n"), RG_OK, RG_OK, RG_E_CORRUPT},
  };
  for (const Case& c : cases) {
    Decoded d = DecodeHdr(c.bytes);
    EXPECT_EQ(d.probe, c.probe) << c.name;
    // A failed probe or info stage ends the case, and no later code is compared.
    if (c.probe != RG_OK) continue;
    EXPECT_EQ(d.info, c.info) << c.name;
    if (c.info != RG_OK) continue;
    EXPECT_EQ(d.read, c.read) << c.name;
  }
  // The whole first coded row is read even though the second is missing.
  std::vector<uint8_t> one = file("#?RADIANCE\n\n-Y 1 +X 8\n");
  one.insert(one.end(), row.begin(), row.end());
  Decoded d = DecodeHdr(one);
  ASSERT_TRUE(d.OkExact());
  EXPECT_NEAR(PixelAt(d, 7, 0).r, 1.5f / 64.0f, 1e-6f);  // exponent 130: 2^-6
  EXPECT_NEAR(PixelAt(d, 7, 0).b, 3.5f / 64.0f, 1e-6f);
}

TEST(HdrFormat, RegistersThreeEntries) {
  RegisterHdrFormat();
  for (const char16_t* ext : {u"hdr", u"pic", u"img"}) {
    // Each of the three extensions is found when the second argument is false.
    const int32_t i = g_FormatRegistry.FindFormatByExtension(ext, false);
    ASSERT_GE(i, 0);
  }
  EXPECT_GE(g_FormatRegistry.FindFormatByExtension(u"hdr", true), 0);
  // With the second argument true, hdr is still found while img is not.
  EXPECT_LT(g_FormatRegistry.FindFormatByExtension(u"img", true), 0);
  const FormatEntry* e = GetHdrEntry();
  EXPECT_EQ(std::u16string(e->description), u"Radiance RGBE image format");
  // The first colour mask is float RGB, the form the writer tests above use.
  EXPECT_EQ(e->colorMasks[0], CF_RGBF);
}
