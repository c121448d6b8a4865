// Any-maps made by independent tools (netpbm, ImageMagick, Python PIL) in every sub-format the
// reader takes: plain and raw bitmaps, graymaps and pixmaps, 16-bit samples and float maps. Each
// decodes to what netpbm decodes from the same file. Tests whose tool is missing are skipped.
#include <gtest/gtest.h>

#include <string>

#include "../../support/FormatTestSupport.h"
#include "core/pixel/PixelConvert.h"
#include "formats/codecs/pnm/PnmCodec.h"

using namespace fmttest;

namespace {

// Size of the pattern every fixture file is made from; the float comparison builds its expected
// image at this size rather than the reference's, so every float map must keep it.
constexpr uint32_t kW = 37, kH = 23;

// SetUp fills each test's own temporary directory with in.ppm, in.pgm, in.pbm, in16.ppm and
// in16.pgm, all from one pattern; a test converts one of them with a tool and checks the result
// with ExpectAsNetpbm or ExpectFloatsAsNetpbm.
class PnmInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterPnmFormat(); }
  void SetUp() override {
    // Every input below is made with netpbm, so without it no test in the suite can run.
    if (!HaveTool("pamtopam") || !HaveTool("ppmtopgm") || !HaveTool("pamdepth"))
      GTEST_SKIP() << "netpbm is missing";
    WritePpm(P("in.ppm"), kW, kH, TestPattern(kW, kH));
    // The order matters: the grey map comes from the colour map, and the bitmap from the grey map.
    ASSERT_TRUE(RunShell("ppmtopgm " + P("in.ppm") + " > " + P("in.pgm")));
    // The threshold gives a plain black-and-white split; pamtopnm turns the PAM output into a P4
    // bitmap.
    ASSERT_TRUE(RunShell("pamditherbw -threshold " + P("in.pgm") + " | pamtopnm > " + P("in.pbm")));
    // Rescaling to a maximum of 65535 gives two-byte samples, so the 16-bit readers get real
    // files.
    ASSERT_TRUE(RunShell("pamdepth 65535 " + P("in.ppm") + " > " + P("in16.ppm")));
    ASSERT_TRUE(RunShell("pamdepth 65535 " + P("in.pgm") + " > " + P("in16.pgm")));
  }
  std::string P(const std::string& name) const { return dir.Sys(name); }

  // Compares our decode of file with netpbm's (pamtopam) decode of it.
  void ExpectAsNetpbm(const std::string& file, const std::string& what, PixelFormat format) {
    // One reference name serves every call, each overwriting the last.
    const std::string ref = P("ref.pam");
    ASSERT_TRUE(RunShell("pamtopam < " + file + " > " + ref)) << what;
    const Pnm theirs = ReadPnm(ref);
    ASSERT_TRUE(theirs.ok) << what;
    Decoded d = DecodeFile(file);
    ASSERT_TRUE(d.Ok()) << what << std::hex << " " << d.info << " " << d.read;
    ASSERT_EQ(d.image->Width(), theirs.width) << what;
    ASSERT_EQ(d.image->Height(), theirs.height) << what;
    EXPECT_EQ(d.image->Format(), format) << what;
    if (format == PF_WL || format == PF_WBGRA) {
      // 16-bit samples as stored: ours B, G, R, A against the file's R, G, B.
      const std::vector<uint16_t> ours = d.Words();
      std::vector<uint16_t> want;
      if (format == PF_WL) {
        want = theirs.raw;
      } else {
        // Steps one R, G, B triple at a time, reordered to B, G, R with opaque alpha; the bound
        // leaves out any incomplete trailing triple.
        for (size_t i = 0; i + 2 < theirs.raw.size(); i += 3)
          want.insert(want.end(), {theirs.raw[i + 2], theirs.raw[i + 1], theirs.raw[i], 65535});
      }
      EXPECT_EQ(ours, want) << what;
    } else {
      CountDifferences(d.Bgra(), theirs.bgra, kW, 0xFFFFFFFFu, what);
    }
  }

  // Compares our decode of a float map with the linear values netpbm reads from it (as 16-bit
  // samples), encoded as the framework encodes linear floats.
  void ExpectFloatsAsNetpbm(const std::string& file, const std::string& what, PixelFormat format) {
    const std::string ref = P("ref.pam");
    // The linear floats come back as 16-bit samples, so the reference has a resolution of 1/65535.
    ASSERT_TRUE(RunShell("pfmtopam -maxval 65535 < " + file + " > " + ref)) << what;
    const Pnm theirs = ReadPnm(ref);
    ASSERT_TRUE(theirs.ok) << what;
    Decoded d = DecodeFile(file);
    ASSERT_TRUE(d.Ok()) << what << std::hex << " " << d.info << " " << d.read;
    ASSERT_EQ(d.image->Format(), format) << what;
    ASSERT_EQ(d.image->Width(), theirs.width) << what;
    ASSERT_EQ(d.image->Height(), theirs.height) << what;
    const bool grey = format == PF_FL;
    rgImage* want = CreateImage(format, kW, kH, false);
    ASSERT_NE(want, nullptr);
    // Samples per pixel in the reference; a one-sample reference fills B, G and R alike, e.g.
    // depth 1 reads s[0] three times.
    const uint32_t depth = theirs.depth;
    for (uint32_t y = 0; y < kH; ++y) {
      float* row = reinterpret_cast<float*>(want->RowBytes(y));
      for (uint32_t x = 0; x < kW; ++x) {
        // Pixel (x, y) starts at (y * kW + x) * depth; for y 1, x 0, depth 3 that is sample 111.
        const uint16_t* s = &theirs.raw[(static_cast<size_t>(y) * kW + x) * depth];
        if (grey) {
          row[x] = s[0] / 65535.0f;
        } else {
          row[4 * x] = s[depth >= 3 ? 2 : 0] / 65535.0f;
          row[4 * x + 1] = s[depth >= 3 ? 1 : 0] / 65535.0f;
          row[4 * x + 2] = s[0] / 65535.0f;
          row[4 * x + 3] = 1.0f;
        }
      }
    }
    // The framework stores floats encoded, so the linear reference is encoded the same way before
    // comparing.
    if (grey)
      EncodeSRGBInPlaceL(want);
    else
      EncodeSRGBInPlaceBGRA(want);
    const std::vector<float> ours = d.Floats();
    const size_t per = grey ? 1 : 4;
    size_t bad = 0;
    // The row check stops after the row holding the fifth mismatch, keeping a wrong decode from
    // flooding the log.
    for (uint32_t y = 0; y < kH && bad < 5; ++y) {
      const float* row = reinterpret_cast<const float*>(want->RowBytes(y));
      for (size_t i = 0; i < kW * per; ++i) {
        // netpbm's 16-bit rounding of the linear value is the only difference allowed.
        if (std::fabs(ours[y * kW * per + i] - row[i]) > 2e-4f) {
          ADD_FAILURE() << what << ": row " << y << " sample " << i << " ours "
                        << ours[y * kW * per + i] << " theirs " << row[i];
          ++bad;
        }
      }
    }
    want->Release();
  }

  // Holds the generated files; P builds paths inside it.
  TempDir dir;
};

}  // namespace

TEST_F(PnmInterop, NetpbmFiles) {
  struct Case {
    const char* name;
    std::string command;  // writes out.pnm
    PixelFormat format;
  } cases[] = {
      {"raw P6", "cat " + P("in.ppm"), PF_BGRA},
      {"raw P5", "cat " + P("in.pgm"), PF_L},
      {"raw P4", "cat " + P("in.pbm"), PF_L},
      {"plain P3", "pnmtoplainpnm " + P("in.ppm"), PF_BGRA},
      {"plain P2", "pnmtoplainpnm " + P("in.pgm"), PF_L},
      {"plain P1", "pnmtoplainpnm " + P("in.pbm"), PF_L},
      {"16-bit P6", "cat " + P("in16.ppm"), PF_WBGRA},
      {"16-bit P5", "cat " + P("in16.pgm"), PF_WL},
  };
  // Every case writes the same out.pnm, so each check runs before the next case overwrites it.
  for (const Case& c : cases) {
    const std::string out = P("out.pnm");
    ASSERT_TRUE(RunShell(c.command + " > " + out)) << c.name;
    ExpectAsNetpbm(out, std::string("netpbm ") + c.name, c.format);
  }
}

TEST_F(PnmInterop, ImageMagickFiles) {
  // Only this test is skipped without ImageMagick; the netpbm inputs are already made.
  if (!HaveTool(kConvert)) GTEST_SKIP() << kConvert << " is missing";
  struct Case {
    const char* name;
    std::string args;  // between the input and the output
    const char* input;
    const char* output;
    PixelFormat format;
  } cases[] = {
      {"P6", "", "in.ppm", "ppm:", PF_BGRA},
      {"P3", "-compress none", "in.ppm", "ppm:", PF_BGRA},
      {"P5", "-colorspace gray", "in.ppm", "pgm:", PF_L},
      {"P2", "-colorspace gray -compress none", "in.ppm", "pgm:", PF_L},
      {"P4", "-monochrome", "in.ppm", "pbm:", PF_L},
      {"P1", "-monochrome -compress none", "in.ppm", "pbm:", PF_L},
      {"16-bit P6", "-depth 16", "in16.ppm", "ppm:", PF_WBGRA},
      {"16-bit P5", "-depth 16", "in16.pgm", "pgm:", PF_WL},
  };
  for (const Case& c : cases) {
    const std::string out = P("im.pnm");
    // The prefix before the output path (ppm:, pgm:, pbm:) picks the format, since the .pnm name
    // alone would not say which.
    ASSERT_TRUE(RunShell(std::string(kConvert) + " " + P(c.input) + " " + c.args + " " + c.output +
                         out))
        << c.name;
    ExpectAsNetpbm(out, std::string("ImageMagick ") + c.name, c.format);
  }
}

TEST_F(PnmInterop, PilFiles) {
  const std::string py = PythonWithPil();
  if (py.empty()) GTEST_SKIP() << "Python PIL is missing";
  struct Case {
    const char* name;
    const char* convert;  // applied to the colour input
    PixelFormat format;
  } cases[] = {
      {"P6", "im", PF_BGRA},
      {"P5", "im.convert('L')", PF_L},
      {"P4", "im.convert('1')", PF_L},
      {"16-bit P5", "im.convert('I').point(lambda v: v * 257)", PF_WL},
  };
  for (const Case& c : cases) {
    const std::string out = P("pil.pnm");
    // The parentheses let a case give a bare image or a chain of calls; saving as PPM writes the
    // any-map type that fits the image's mode, and the 16-bit case scales 0..255 by 257, so 128
    // becomes 32896.
    const std::string script = "from PIL import Image; im = Image.open('" + P("in.ppm") + "'); (" +
                               c.convert + ").save('" + out + "', format='PPM')";
    // The script holds only single quotes so it can sit inside the shell's double quotes.
    ASSERT_TRUE(RunShell(py + " -c \"" + script + "\"")) << c.name;
    ExpectAsNetpbm(out, std::string("PIL ") + c.name, c.format);
  }
}

TEST_F(PnmInterop, FloatMaps) {
  if (!HaveTool("pamtopfm") || !HaveTool("pfmtopam")) GTEST_SKIP() << "netpbm float maps missing";
  // netpbm writes little-endian (negative scale), ImageMagick big-endian (positive scale); both
  // store the bottom row first.
  struct Case {
    const char* name;
    std::string command;
    PixelFormat format;
  } cases[] = {
      {"netpbm PF", "pamtopfm " + P("in.ppm"), PF_FBGRA},
      {"netpbm Pf", "pamtopfm " + P("in.pgm"), PF_FL},
      {"netpbm big-endian PF", "pamtopfm -endian=big " + P("in.ppm"), PF_FBGRA},
      {"ImageMagick PF", std::string(kConvert) + " " + P("in.ppm") + " pfm:-", PF_FBGRA},
      {"ImageMagick Pf", std::string(kConvert) + " " + P("in.pgm") + " pfm:-", PF_FL},
  };
  for (const Case& c : cases) {
    // A prefix test: cases whose command starts with the ImageMagick tool are skipped when it is
    // missing, while the netpbm cases still run.
    if (c.command.rfind(kConvert, 0) == 0 && !HaveTool(kConvert)) continue;
    const std::string out = P("out.pfm");
    ASSERT_TRUE(RunShell(c.command + " > " + out)) << c.name;
    ExpectFloatsAsNetpbm(out, c.name, c.format);
  }
}
