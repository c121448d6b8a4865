// Sun raster files exchanged with independent tools: files made by netpbm and ImageMagick read as
// another tool reads them; every colour format of the writer reads back identically in our reader,
// ImageMagick, netpbm and PIL. Tests whose tool is missing are skipped.
#include <gtest/gtest.h>

#include <string>

#include "../../support/FormatTestSupport.h"
#include "formats/codecs/ras/RasCodec.h"

using namespace fmttest;

namespace {

constexpr uint32_t kW = 37, kH = 23;  // odd width: padded rows

class RasInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterRasFormat(); }
  // Every test starts with the same two inputs in its own temporary directory: the pattern as a
  // PPM, and a PAM whose alpha byte is i * 11 modulo 256, so the second pixel has alpha 11.
  void SetUp() override {
    WritePpm(P("in.ppm"), kW, kH, TestPattern(kW, kH));
    std::vector<uint32_t> alpha = TestPattern(kW, kH);
    for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = (alpha[i] & 0xFFFFFFu) | uint32_t(i * 11 & 0xFF) << 24;
    WritePam(P("alpha.pam"), kW, kH, alpha);
  }
  std::string P(const std::string& name) const { return dir.Sys(name); }

  // tool: "im", "pil" or "netpbm" (rasttopnm, colour only).
  void ExpectAsTool(const std::string& file, const std::string& tool, const std::string& what,
                    bool withAlpha) {
    // Converts file with the named tool into ref.pam, decodes it ourselves, and compares sizes and
    // pixels. Without withAlpha the mask keeps only the low 24 colour bits, so the alpha byte is
    // not compared.
    const std::string ref = P("ref.pam");
    if (tool == "netpbm")
      ASSERT_TRUE(RunShell("rasttopnm " + file + " > " + ref)) << what;
    else
      ASSERT_TRUE(ToolToPam(tool, file, ref)) << what;
    const Pnm theirs = ReadPnm(ref);
    ASSERT_TRUE(theirs.ok) << what;
    Decoded d = DecodeFile(file);
    ASSERT_TRUE(d.Ok()) << what << std::hex << " " << d.info << " " << d.read;
    ASSERT_EQ(d.image->Width(), theirs.width) << what;
    ASSERT_EQ(d.image->Height(), theirs.height) << what;
    CountDifferences(d.Bgra(), theirs.bgra, kW, withAlpha ? 0xFFFFFFFFu : 0xFFFFFFu, what);
  }

  TempDir dir;
};

}  // namespace

TEST_F(RasInterop, NetpbmFiles) {
  if (!HaveTool("pnmtorast") || !HaveTool("pnmquant")) GTEST_SKIP() << "netpbm is missing";
  if (!HaveDecoder("im")) GTEST_SKIP() << kConvert << " is missing";
  // Builds the other inputs from in.ppm: a copy reduced to 100 colours, a grey copy and a
  // thresholded 1-bit copy, so pnmtorast is given colour, quantised, grey and bilevel sources.
  ASSERT_TRUE(RunShell("pnmquant 100 " + P("in.ppm") + " > " + P("q.ppm")));
  ASSERT_TRUE(RunShell("ppmtopgm " + P("in.ppm") + " > " + P("in.pgm")));
  ASSERT_TRUE(RunShell("pamditherbw -threshold " + P("in.pgm") + " | pamtopnm > " + P("in.pbm")));
  const struct {
    const char* name;
    const char* input;
  } cases[] = {
      {"24-bit", "in.ppm"},
      {"8-bit with a colour map", "q.ppm"},
      {"grey with a map", "in.pgm"},
      {"1-bit", "in.pbm"},
  };
  for (const auto& c : cases) {
    const std::string out = P("netpbm.ras");
    // Each case overwrites netpbm.ras, and ImageMagick's reading of it is the reference. Alpha is
    // not compared because these sources have none.
    ASSERT_TRUE(RunShell("pnmtorast -standard " + P(c.input) + " > " + out)) << c.name;
    ExpectAsTool(out, "im", std::string("netpbm ") + c.name, false);
  }
}

TEST_F(RasInterop, ImageMagickFiles) {
  if (!HaveTool(kConvert)) GTEST_SKIP() << kConvert << " is missing";
  if (!HaveTool("rasttopnm")) GTEST_SKIP() << "netpbm is missing";
  const struct {
    const char* name;
    const char* input;
    const char* args;
    bool alpha;
  } cases[] = {
      {"24-bit (RGB order)", "in.ppm", "", false},
      {"8-bit with a colour map", "in.ppm", "-colors 100 -type Palette", false},
      {"32-bit with alpha", "alpha.pam", "", true},
  };
  for (const auto& c : cases) {
    const std::string out = P("im.ras");
    ASSERT_TRUE(RunShell(std::string(kConvert) + " " + P(c.input) + " " + c.args + " " + out))
        << c.name;
    // netpbm gives the colours; ImageMagick's own reading gives the alpha.
    ExpectAsTool(out, "netpbm", std::string("ImageMagick ") + c.name, false);
    // For the alpha case, a second comparison uses ImageMagick's PAM, which must carry alpha, and
    // compares all 32 bits.
    if (c.alpha) {
      const std::string ref = P("ref.pam");
      ASSERT_TRUE(ToolToPam("im", out, ref));
      const Pnm theirs = ReadPnm(ref);
      ASSERT_TRUE(theirs.ok && theirs.hasAlpha);
      Decoded d = DecodeFile(out);
      ASSERT_TRUE(d.Ok());
      CountDifferences(d.Bgra(), theirs.bgra, kW, 0xFFFFFFFFu, std::string("ImageMagick alpha"));
    }
  }
}

TEST_F(RasInterop, EveryWrittenColourFormatReadsBackInEveryReader) {
  std::vector<uint32_t> pattern = TestPattern(kW, kH);
  // The alpha byte is i * 5 modulo 256, so alpha changes from pixel to pixel; the third pixel has
  // 10.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = (pattern[i] & 0xFFFFFFu) | uint32_t(i * 5 & 0xFF) << 24;
  struct Case {
    const char* name;
    ColorFormat flag;
    int source;  // 0 BGRA, 1 two-colour palette, 2 palette of 200, 3 grey
    uint32_t bits;
  } cases[] = {
      {"2 colours", CF_2, 1, 1},  {"256 colours", CF_256, 2, 8}, {"8-bit grey", CF_GRAY8, 3, 8},
      {"24-bit", CF_RGB24, 0, 24}, {"32-bit with alpha", CF_RGBA32, 0, 32},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> want(kW * kH);
    rgImage* image = nullptr;
    // want is what every reader must produce: the pattern with its alpha for CF_RGBA32, and with
    // alpha forced opaque for 24-bit output, which has no alpha to keep.
    if (c.source == 0) {
      image = MakeBgraImage(kW, kH, pattern, AM_STRAIGHT);
      for (size_t i = 0; i < want.size(); ++i)
        want[i] = c.flag == CF_RGBA32 ? pattern[i] : pattern[i] | 0xFF000000u;
    } else if (c.source == 3) {
      std::vector<uint8_t> grey(kW * kH);
      for (size_t i = 0; i < grey.size(); ++i) {
        grey[i] = static_cast<uint8_t>(i * 3);
        want[i] = grey[i] * 0x010101u | 0xFF000000u;
      }
      image = MakeGreyImage(kW, kH, grey);
    } else {
      // Palette sources use 2 or 200 opaque entries whose middle byte 255 - i differs for every i,
      // so no two entries coincide; entry 1, for example, is 0xFF1DFE35.
      const uint32_t n = c.source == 1 ? 2 : 200;
      std::vector<uint32_t> palette(n);
      for (uint32_t i = 0; i < n; ++i)
        palette[i] = (i * 53 & 0xFF) | (255 - i) << 8 | (i * 29 & 0xFF) << 16 | 0xFF000000u;
      std::vector<uint8_t> indexes(kW * kH);
      for (size_t i = 0; i < indexes.size(); ++i) {
        // Indices step by 7 along a row and shift by one per row. With 200 entries, the first
        // pixel of row 1 (i = 37) takes (259 + 1) % 200 = 60.
        indexes[i] = static_cast<uint8_t>((i * 7 + i / kW) % n);
        want[i] = palette[indexes[i]];
      }
      image = MakeClutImage(kW, kH, indexes, palette);
    }
    ASSERT_NE(image, nullptr);
    const std::string out = P("w.ras");
    uint32_t bits = 0;
    // The bit depth that WriteFile reports through bits is checked against the case, and the image
    // is released before the file is decoded.
    ASSERT_EQ(WriteFile(image, out, u"Normal", c.flag, &bits), RG_OK) << c.name;
    image->Release();
    EXPECT_EQ(bits, c.bits) << c.name;

    Decoded d = DecodeFile(out);
    ASSERT_TRUE(d.Ok()) << c.name;
    if (c.flag == CF_GRAY8) {
      EXPECT_EQ(d.image->Format(), PF_L);
    }
    CountDifferences(d.Bgra(), want, kW, 0xFFFFFFFFu, std::string("ours, ") + c.name);

    const bool alpha = c.flag == CF_RGBA32;
    // Each independent reader found on the system is compared with want rather than with our
    // decoding, so an error shared by our writer and reader is still caught. Missing tools are
    // passed over, not failed.
    for (const char* tool : {"im", "gm", "pil", "netpbm"}) {
      if (std::string(tool) == "netpbm" ? !HaveTool("rasttopnm") : !HaveDecoder(tool)) continue;
      // PIL 9 takes 32-bit pixels as B, G, R, pad (netpbm and ImageMagick as pad/alpha, B, G, R).
      if (std::string(tool) == "pil" && alpha) continue;
      const std::string ref = P("ref.pam");
      if (std::string(tool) == "netpbm")
        ASSERT_TRUE(RunShell("rasttopnm " + out + " > " + ref)) << c.name;
      else
        ASSERT_TRUE(ToolToPam(tool, out, ref)) << tool << " " << c.name;
      const Pnm theirs = ReadPnm(ref);
      ASSERT_TRUE(theirs.ok) << tool << " " << c.name;
      // Alpha is compared only when the written format has it and the tool's PAM carries it.
      const uint32_t mask = alpha && theirs.hasAlpha ? 0xFFFFFFFFu : 0xFFFFFFu;
      CountDifferences(theirs.bgra, want, kW, mask, std::string(tool) + ", " + c.name);
    }
  }
}

// A two-colour picture keeps its two colours in our reader and in every independent one
// (ImageMagick, GraphicsMagick, PIL, netpbm): black and white as a 1-bit file without a colour
// map (0 white, 1 black), which all of them read alike, in either palette order; other pairs as
// 8-bit indices into a two-entry map (with a map, some readers swap or refuse 1-bit files).
TEST_F(RasInterop, TwoColourPicturesKeepTheirColoursInEveryReader) {
  const struct {
    const char* name;
    uint32_t first, second;
    uint32_t depth, mapLength;
  } cases[] = {
      {"black then white", 0xFF000000u, 0xFFFFFFFFu, 1, 0},
      {"white then black", 0xFFFFFFFFu, 0xFF000000u, 1, 0},
      {"blue then white", 0xFF3A7FC1u, 0xFFFFFFFFu, 8, 6},
      {"white then blue", 0xFFFFFFFFu, 0xFF3A7FC1u, 8, 6},
      {"dark grey then white", 0xFF101010u, 0xFFFFFFFFu, 8, 6},
  };
  for (const auto& c : cases) {
    const std::vector<uint32_t> palette{c.first, c.second};
    std::vector<uint8_t> indexes(kW * kH);
    std::vector<uint32_t> want(kW * kH);
    for (size_t i = 0; i < indexes.size(); ++i) {
      // Index 1 falls where column plus row is a multiple of 3, so both entries appear in every
      // row; pixel 0, for example, takes the second colour.
      indexes[i] = static_cast<uint8_t>((i % kW + i / kW) % 3 == 0);
      want[i] = palette[indexes[i]];
    }
    rgImage* image = MakeClutImage(kW, kH, indexes, palette);
    ASSERT_NE(image, nullptr);
    const std::string out = P("two.ras");
    uint32_t bits = 0;
    ASSERT_EQ(WriteFile(image, out, u"Normal", CF_2, &bits), RG_OK) << c.name;
    image->Release();
    EXPECT_EQ(bits, 1u) << c.name;
    const std::vector<uint8_t> file = ReadFileBytes(out);
    ASSERT_GE(file.size(), 32u);
    // Reads a big-endian 32-bit header word. The header is 32 bytes, with the depth at 12, the
    // data length at 16 and the map length at 28. Black-and-white cases must therefore be 1-bit
    // with no map, and other pairs 8-bit with a 6-byte map of two three-byte entries.
    auto u32 = [&](size_t at) { return uint32_t(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3]; };
    EXPECT_EQ(u32(12), c.depth) << c.name;
    EXPECT_EQ(u32(28), c.mapLength) << c.name;
    // The file must hold exactly the header, the map and the data, with nothing after them.
    EXPECT_EQ(file.size(), 32 + c.mapLength + size_t{u32(16)}) << c.name;

    Decoded d = DecodeFile(out);
    ASSERT_TRUE(d.Ok()) << c.name;
    // Only colour bits are compared, since every palette entry is opaque.
    CountDifferences(d.Bgra(), want, kW, 0xFFFFFFu, std::string("ours, ") + c.name);
    for (const char* tool : {"im", "gm", "pil", "netpbm"}) {
      if (std::string(tool) == "netpbm" ? !HaveTool("rasttopnm") : !HaveDecoder(tool)) continue;
      const std::string ref = P("two.pam");
      if (std::string(tool) == "netpbm")
        ASSERT_TRUE(RunShell("rasttopnm " + out + " > " + ref)) << c.name;
      else
        ASSERT_TRUE(ToolToPam(tool, out, ref)) << tool << " " << c.name;
      const Pnm theirs = ReadPnm(ref);
      ASSERT_TRUE(theirs.ok) << tool << " " << c.name;
      CountDifferences(theirs.bgra, want, kW, 0xFFFFFFu, std::string(tool) + ", " + c.name);
    }
  }
}
