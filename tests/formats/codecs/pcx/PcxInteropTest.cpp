// PC Paintbrush files exchanged with independent tools: files made by netpbm, ImageMagick and
// Python PIL (bit planes, packed nibbles, 256 colours with the tail palette, 24-bit colour) read as
// another tool reads them; every colour format of the writer reads back identically in our reader,
// ImageMagick, PIL and netpbm. Tests whose tool is missing are skipped.
#include <gtest/gtest.h>

#include <string>

#include "../../support/FormatTestSupport.h"
#include "formats/codecs/pcx/PcxCodec.h"

using namespace fmttest;

namespace {

constexpr uint32_t kW = 37, kH = 23;

class PcxInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterPcxFormat(); }
  void SetUp() override { WritePpm(P("in.ppm"), kW, kH, TestPattern(kW, kH)); }
  std::string P(const std::string& name) const { return dir.Sys(name); }

  // tool: "im", "pil" or "netpbm" (pcxtoppm).
  void ExpectAsTool(const std::string& file, const std::string& tool, const std::string& what) {
    const std::string ref = P("ref.pam");
    if (tool == "netpbm")
      ASSERT_TRUE(RunShell("pcxtoppm " + file + " > " + ref)) << what;
    else
      ASSERT_TRUE(ToolToPam(tool, file, ref)) << what;
    const Pnm theirs = ReadPnm(ref);
    ASSERT_TRUE(theirs.ok) << what;
    Decoded d = DecodeFile(file);
    ASSERT_TRUE(d.Ok()) << what << std::hex << " " << d.info << " " << d.read;
    ASSERT_EQ(d.image->Width(), theirs.width) << what;
    ASSERT_EQ(d.image->Height(), theirs.height) << what;
    CountDifferences(d.Bgra(), theirs.bgra, kW, 0xFFFFFFu, what);
  }

  TempDir dir;
};

}  // namespace

TEST_F(PcxInterop, NetpbmFiles) {
  if (!HaveTool("ppmtopcx") || !HaveTool("pnmquant")) GTEST_SKIP() << "netpbm is missing";
  if (!HaveDecoder("im")) GTEST_SKIP() << kConvert << " is missing";
  for (const char* n : {"4", "16", "200"}) {
    std::string name = "q";
    name += n;
    name += ".ppm";
    ASSERT_TRUE(RunShell(std::string("pnmquant ") + n + " " + P("in.ppm") + " > " + P(name)));
  }
  const struct {
    const char* name;
    const char* args;
  } cases[] = {
      {"24-bit planes", "in.ppm"},
      {"16 colours in 4 bit planes", "q16.ppm"},
      {"4 colours in 2 bit planes", "-planes=2 q4.ppm"},
      {"16 colours packed", "-packed q16.ppm"},
      {"256 colours", "q200.ppm"},
      {"16 colours as 8 bits", "-8bit q16.ppm"},
      {"24-bit forced", "-24bit q200.ppm"},
  };
  for (const auto& c : cases) {
    const std::string out = P("netpbm.pcx");
    std::string args = c.args;
    const size_t last = args.rfind(' ');
    args = last == std::string::npos ? P(args) : args.substr(0, last + 1) + P(args.substr(last + 1));
    ASSERT_TRUE(RunShell("ppmtopcx " + args + " > " + out)) << c.name;
    ExpectAsTool(out, "im", std::string("netpbm ") + c.name);
  }
}

TEST_F(PcxInterop, ImageMagickFiles) {
  if (!HaveTool(kConvert)) GTEST_SKIP() << kConvert << " is missing";
  if (!HaveDecoder("pil")) GTEST_SKIP() << "Python PIL is missing";
  const struct {
    const char* name;
    const char* args;
  } cases[] = {
      {"24-bit", ""},
      {"256 colours", "-colors 200 -type Palette"},
      {"16 colours", "-colors 16 -type Palette"},
      {"bilevel", "-type Bilevel"},
  };
  for (const auto& c : cases) {
    const std::string out = P("im.pcx");
    ASSERT_TRUE(RunShell(std::string(kConvert) + " " + P("in.ppm") + " " + c.args + " " + out))
        << c.name;
    ExpectAsTool(out, "pil", std::string("ImageMagick ") + c.name);
  }
}

// ImageMagick's files with their bytes-per-line field made too small for their width are refused
// as damaged (they used to give a mostly black picture as a success).
TEST_F(PcxInterop, LinesTooShortForTheWidthAreRefused) {
  if (!HaveTool(kConvert)) GTEST_SKIP() << kConvert << " is missing";
  const struct {
    const char* name;
    const char* args;
    uint16_t bytesPerLine;
  } cases[] = {
      {"256 colours, 12 bytes for 37 pixels", "-colors 200 -type Palette", 12},
      {"24-bit, 36 bytes for 37 pixels", "", 36},
      {"bilevel, 4 bytes for 37 pixels", "-type Bilevel", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = P("short.pcx");
    ASSERT_TRUE(RunShell(std::string(kConvert) + " " + P("in.ppm") + " " + c.args + " " + out));
    std::vector<uint8_t> bytes = ReadFileBytes(out);
    ASSERT_GT(bytes.size(), 128u);
    // Whole, the file reads; with the short lines it does not.
    ASSERT_TRUE(DecodeFile(out).Ok());
    bytes[66] = uint8_t(c.bytesPerLine);
    bytes[67] = uint8_t(c.bytesPerLine >> 8);
    WriteFileBytes(out, bytes);
    EXPECT_EQ(DecodeFile(out).info, RG_E_CORRUPT);
  }
}

TEST_F(PcxInterop, PilFiles) {
  const std::string py = PythonWithPil();
  if (py.empty()) GTEST_SKIP() << "Python PIL is missing";
  if (!HaveDecoder("im")) GTEST_SKIP() << kConvert << " is missing";
  for (const char* mode : {"RGB", "P", "L", "1"}) {
    const std::string out = P("pil.pcx");
    const std::string script = "from PIL import Image; Image.open('" + P("in.ppm") +
                               "').convert('" + mode + "').save('" + out + "')";
    ASSERT_TRUE(RunShell(py + " -c \"" + script + "\"")) << mode;
    // ImageMagick reads bilevel files the other way round (against PIL and netpbm).
    const bool bilevel = std::string(mode) == "1";
    if (bilevel && !HaveTool("pcxtoppm")) continue;
    ExpectAsTool(out, bilevel ? "netpbm" : "im", std::string("PIL ") + mode);
  }
}

TEST_F(PcxInterop, EveryWrittenColourFormatReadsBackInEveryReader) {
  const std::vector<uint32_t> pattern = TestPattern(kW, kH);
  struct Case {
    const char* name;
    ColorFormat flag;
    uint32_t colours;  // palette pictures: colours used; 0 for the colour pattern
    uint32_t bits;
  } cases[] = {
      {"2 colours", CF_2, 2, 1},     {"4 colours", CF_4, 4, 2},    {"16 colours", CF_16, 16, 4},
      {"256 colours", CF_256, 250, 8}, {"24-bit", CF_RGB24, 0, 24},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> want(kW * kH);
    rgImage* image;
    if (c.colours) {
      std::vector<uint32_t> palette(c.colours);
      for (uint32_t i = 0; i < c.colours; ++i)
        palette[i] = c.colours == 2 ? (i ? 0xFFFFFFFFu : 0xFF000000u)
                                    : (i * 53 & 0xFF) | (255 - i) << 8 | (i * 29 & 0xFF) << 16 | 0xFF000000u;
      std::vector<uint8_t> indexes(kW * kH);
      for (size_t i = 0; i < indexes.size(); ++i) {
        // Long stretches of a few indices, so that renumbering matters.
        indexes[i] = static_cast<uint8_t>((i % kW < 20 ? (i / kW) % 3 : i * 7) % c.colours);
        want[i] = palette[indexes[i]];
      }
      image = MakeClutImage(kW, kH, indexes, palette);
    } else {
      want = pattern;
      image = MakeBgraImage(kW, kH, pattern);
    }
    ASSERT_NE(image, nullptr);
    const std::string out = P("w.pcx");
    uint32_t bits = 0;
    ASSERT_EQ(WriteFile(image, out, u"Normal", c.flag, &bits), RG_OK) << c.name;
    image->Release();
    EXPECT_EQ(bits, c.bits) << c.name;

    Decoded d = DecodeFile(out);
    ASSERT_TRUE(d.Ok()) << c.name;
    CountDifferences(d.Bgra(), want, kW, 0xFFFFFFu, std::string("ours, ") + c.name);
    if (c.flag == CF_256) {
      // The most frequent index (by runs) is 0: the first stretch of the first row.
      EXPECT_EQ(d.Indexes()[0], 0) << c.name;
    }

    for (const char* tool : {"im", "gm", "pil"}) {
      if (!HaveDecoder(tool)) continue;
      // PIL 9 takes bit planes as unpadded, which breaks on the even bytes per line the format
      // asks for (netpbm and ImageMagick read them as we do).
      if (std::string(tool) == "pil" && (c.flag == CF_4 || c.flag == CF_16)) continue;
      const std::string ref = P("ref.pam");
      ASSERT_TRUE(ToolToPam(tool, out, ref)) << tool << " " << c.name;
      const Pnm theirs = ReadPnm(ref);
      ASSERT_TRUE(theirs.ok);
      CountDifferences(theirs.bgra, want, kW, 0xFFFFFFu, std::string(tool) + ", " + c.name);
    }
    if (HaveTool("pcxtoppm")) {
      ASSERT_TRUE(RunShell("pcxtoppm " + out + " > " + P("ref.ppm"))) << c.name;
      const Pnm theirs = ReadPnm(P("ref.ppm"));
      ASSERT_TRUE(theirs.ok);
      CountDifferences(theirs.bgra, want, kW, 0xFFFFFFu, std::string("netpbm, ") + c.name);
    }
  }
}

// A two-colour picture keeps its two colours, in whichever order the palette lists them, in our
// reader and in every independent one (ImageMagick, GraphicsMagick, PIL, netpbm): one-bit planes
// are shown in black and white, or even inverted, by some of them.
TEST_F(PcxInterop, TwoColourPicturesKeepTheirColoursInEveryReader) {
  const struct {
    const char* name;
    uint32_t first, second;
  } cases[] = {
      {"dark then light", 0xFF300040u, 0xFFF0E0D0u}, {"light then dark", 0xFFF0E0D0u, 0xFF300040u},
      {"blue then white", 0xFF3A7FC1u, 0xFFFFFFFFu}, {"black then white", 0xFF000000u, 0xFFFFFFFFu},
      {"white then black", 0xFFFFFFFFu, 0xFF000000u}, {"red then green", 0xFFFF0000u, 0xFF00FF00u},
  };
  for (const auto& c : cases) {
    const std::vector<uint32_t> palette{c.first, c.second};
    std::vector<uint8_t> indexes(kW * kH);
    std::vector<uint32_t> want(kW * kH);
    for (size_t i = 0; i < indexes.size(); ++i) {
      indexes[i] = static_cast<uint8_t>((i % kW + i / kW) % 3 == 0);
      want[i] = palette[indexes[i]];
    }
    rgImage* image = MakeClutImage(kW, kH, indexes, palette);
    ASSERT_NE(image, nullptr);
    const std::string out = P("two.pcx");
    uint32_t bits = 0;
    ASSERT_EQ(WriteFile(image, out, u"Normal", CF_2, &bits), RG_OK) << c.name;
    image->Release();
    EXPECT_EQ(bits, 1u) << c.name;
    Decoded d = DecodeFile(out);
    ASSERT_TRUE(d.Ok()) << c.name;
    CountDifferences(d.Bgra(), want, kW, 0xFFFFFFu, std::string("ours, ") + c.name);
    for (const char* tool : {"im", "gm", "pil"}) {
      if (!HaveDecoder(tool)) continue;
      const std::string ref = P("two.pam");
      ASSERT_TRUE(ToolToPam(tool, out, ref)) << tool << " " << c.name;
      const Pnm theirs = ReadPnm(ref);
      ASSERT_TRUE(theirs.ok) << tool << " " << c.name;
      CountDifferences(theirs.bgra, want, kW, 0xFFFFFFu, std::string(tool) + ", " + c.name);
    }
    if (HaveTool("pcxtoppm")) {
      ASSERT_TRUE(RunShell("pcxtoppm " + out + " > " + P("two.ppm"))) << c.name;
      const Pnm theirs = ReadPnm(P("two.ppm"));
      ASSERT_TRUE(theirs.ok);
      CountDifferences(theirs.bgra, want, kW, 0xFFFFFFu, std::string("netpbm, ") + c.name);
    }
  }
}

// Pictures one pixel wide or high have equal bounds in the header; they are found and read back.
TEST_F(PcxInterop, OnePixelWideOrHighPicturesReadBack) {
  for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{1, 4}, {4, 1}, {1, 1}}) {
    const std::vector<uint32_t> pattern = TestPattern(w, h);
    rgImage* image = MakeBgraImage(w, h, pattern);
    ASSERT_NE(image, nullptr);
    const std::string out = P("thin.pcx");
    ASSERT_EQ(WriteFile(image, out, u"Normal", CF_RGB24, nullptr), RG_OK) << w << "x" << h;
    image->Release();
    Decoded d = DecodeFile(out);
    ASSERT_TRUE(d.Ok()) << w << "x" << h;
    CountDifferences(d.Bgra(), pattern, w, 0xFFFFFFu, "ours, " + std::to_string(w) + "x" +
                                                          std::to_string(h));
  }
}

TEST_F(PcxInterop, WrittenHeader) {
  rgImage* image = MakeBgraImage(3, 2, {1, 2, 3, 4, 5, 6});
  ASSERT_EQ(WriteFile(image, P("h.pcx"), nullptr, CF_RGB24), RG_OK);
  image->Release();
  const std::vector<uint8_t> b = ReadFileBytes(P("h.pcx"));
  ASSERT_GE(b.size(), 128u);
  EXPECT_EQ(b[0], 10);
  EXPECT_EQ(b[1], 5);
  EXPECT_EQ(b[2], 1);
  EXPECT_EQ(b[3], 8);
  EXPECT_EQ(b[8] | b[9] << 8, 2);    // xmax
  EXPECT_EQ(b[10] | b[11] << 8, 1);  // ymax
  EXPECT_EQ(b[12] | b[13] << 8, 3);  // width as resolution
  EXPECT_EQ(b[14] | b[15] << 8, 2);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b[16 + 3 * i], 15 - i);  // the ramp
  EXPECT_EQ(b[65], 3);
  EXPECT_EQ(b[66] | b[67] << 8, 4);  // 3 bytes rounded up to even
  EXPECT_EQ(b[68] | b[69] << 8, 1);
}
