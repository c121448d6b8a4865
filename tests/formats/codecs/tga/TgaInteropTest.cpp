// TARGA files exchanged with independent tools: files made by netpbm, ImageMagick and Python PIL
// (raw and run-length, colour-mapped, grey, 24-bit and 32-bit with alpha, both origins) read as
// another tool reads them; every colour format of the writer reads back identically in our reader,
// ImageMagick and PIL. Tests whose tool is missing are skipped.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "../../support/FormatTestSupport.h"
#include "formats/codecs/tga/TgaCodec.h"

using namespace fmttest;

namespace {

// Both sides are odd, so rows of 1-byte and 3-byte pixels have an odd length in bytes.
constexpr uint32_t kW = 37, kH = 23;

// The pattern with an alpha ramp that crosses 128 (for the 1-bit alpha of 16-bit files).
std::vector<uint32_t> AlphaPattern() {
  // Alpha becomes (i * 7) & 0xFF: pixel 18 gets 126 and pixel 19 gets 133, and the ramp wraps
  // about every 37 pixels, so every row holds alphas on both sides of 128.
  std::vector<uint32_t> p = TestPattern(kW, kH);
  for (size_t i = 0; i < p.size(); ++i) p[i] = (p[i] & 0xFFFFFFu) | uint32_t((i * 7) & 0xFF) << 24;
  return p;
}

// Each channel cut to its top 5 bits.
uint32_t Top5(uint32_t v) { return v & 0xF8F8F8F8u; }

class TgaInterop : public ::testing::Test {
 protected:
  // Registers the TGA codec once for the whole suite, before any test reads or writes.
  static void SetUpTestSuite() { RegisterTgaFormat(); }
  // Every test gets fresh colour (PPM) and alpha (PAM) inputs in its own temporary directory.
  void SetUp() override {
    WritePpm(P("in.ppm"), kW, kH, TestPattern(kW, kH));
    WritePam(P("alpha.pam"), kW, kH, AlphaPattern());
  }
  std::string P(const std::string& name) const { return dir.Sys(name); }

  // Our decode of file against tool's decode of it.
  void ExpectAsTool(const std::string& file, const std::string& tool, const std::string& what) {
    // The tool converts file into ref.pam, which every call reuses for its own reference.
    const std::string ref = P("ref.pam");
    ASSERT_TRUE(ToolToPam(tool, file, ref)) << what;
    const Pnm theirs = ReadPnm(ref);
    ASSERT_TRUE(theirs.ok) << what;
    Decoded d = DecodeFile(file);
    ASSERT_TRUE(d.Ok()) << what << std::hex << " " << d.info << " " << d.read;
    ASSERT_EQ(d.image->Width(), theirs.width) << what;
    ASSERT_EQ(d.image->Height(), theirs.height) << what;
    // Alpha is compared only when the tool's PAM carries alpha; otherwise the mask 0xFFFFFF leaves
    // the alpha byte out.
    CountDifferences(d.Bgra(), theirs.bgra, kW, theirs.hasAlpha ? 0xFFFFFFFFu : 0xFFFFFFu, what);
  }

  TempDir dir;
};

}  // namespace

TEST_F(TgaInterop, NetpbmFiles) {
  // netpbm writes the files and ImageMagick gives the reference decode.
  if (!HaveTool("ppmtotga") || !HaveTool("pnmquant")) GTEST_SKIP() << "netpbm is missing";
  if (!HaveDecoder("im")) GTEST_SKIP() << kConvert << " is missing";
  // Quantising to 100 colours gives a picture that fits a colour map for the -cmap cases.
  ASSERT_TRUE(RunShell("pnmquant 100 " + P("in.ppm") + " > " + P("q.ppm")));
  // A grey copy feeds the -mono cases.
  ASSERT_TRUE(RunShell("ppmtopgm " + P("in.ppm") + " > " + P("in.pgm")));
  const struct {
    const char* name;
    const char* args;
    const char* input;
  } cases[] = {
      {"RLE 24-bit", "-rgb", "in.ppm"},       {"raw 24-bit", "-rgb -norle", "in.ppm"},
      {"RLE colour-mapped", "-cmap", "q.ppm"}, {"raw colour-mapped", "-cmap -norle", "q.ppm"},
      {"RLE grey", "-mono", "in.pgm"},         {"raw grey", "-mono -norle", "in.pgm"},
  };
  for (const auto& c : cases) {
    // Every case writes the same file, replacing the previous one.
    const std::string out = P("netpbm.tga");
    ASSERT_TRUE(RunShell(std::string("ppmtotga ") + c.args + " " + P(c.input) + " > " + out))
        << c.name;
    ExpectAsTool(out, "im", std::string("netpbm ") + c.name);
  }
}

TEST_F(TgaInterop, ImageMagickFiles) {
  // Here ImageMagick writes and PIL decodes the reference, so the writing tool never judges its
  // own file.
  if (!HaveTool(kConvert)) GTEST_SKIP() << kConvert << " is missing";
  if (!HaveDecoder("pil")) GTEST_SKIP() << "Python PIL is missing";
  const struct {
    const char* name;
    const char* input;
    const char* args;
  } cases[] = {
      {"raw 24-bit", "in.ppm", ""},
      {"RLE 24-bit", "in.ppm", "-compress RLE"},
      {"colour-mapped", "in.ppm", "-colors 64 -type Palette"},
      {"RLE colour-mapped", "in.ppm", "-colors 64 -type Palette -compress RLE"},
      {"grey", "in.ppm", "-colorspace Gray"},
      {"32-bit alpha", "alpha.pam", ""},
      {"RLE 32-bit alpha", "alpha.pam", "-compress RLE"},
      {"top-left origin", "in.ppm", "-orient TopLeft"},
  };
  for (const auto& c : cases) {
    const std::string out = P("im.tga");
    ASSERT_TRUE(RunShell(std::string(kConvert) + " " + P(c.input) + " " + c.args + " " + out))
        << c.name;
    ExpectAsTool(out, "pil", std::string("ImageMagick ") + c.name);
  }
}

TEST_F(TgaInterop, PilFiles) {
  // An empty command means no Python with PIL was found.
  const std::string py = PythonWithPil();
  if (py.empty()) GTEST_SKIP() << "Python PIL is missing";
  if (!HaveDecoder("im")) GTEST_SKIP() << kConvert << " is missing";
  const struct {
    const char* name;
    const char* image;  // from the colour input im and the alpha input a
    const char* options;
  } cases[] = {
      {"raw 24-bit", "im", ""},
      {"RLE 24-bit", "im", "compression='tga_rle'"},
      {"top-left 24-bit", "im", "orientation=1"},
      {"colour-mapped", "im.convert('P')", ""},
      {"RLE colour-mapped", "im.convert('P')", "compression='tga_rle'"},
      {"grey", "im.convert('L')", ""},
      {"32-bit alpha", "a", ""},
      {"RLE 32-bit alpha top-left", "a", "compression='tga_rle', orientation=1"},
  };
  for (const auto& c : cases) {
    const std::string out = P("pil.tga");
    // PIL reads PAM as P7 only in newer versions: the alpha picture is rebuilt from raw bytes.
    const std::string script =
        "from PIL import Image; im = Image.open('" + P("in.ppm") +
        "'); raw = open('" + P("alpha.pam") + "', 'rb').read(); "
        "a = Image.frombytes('RGBA', im.size, raw[len(raw) - im.size[0] * im.size[1] * 4:]); (" +
        c.image + ").save('" + out + "'" + (c.options[0] ? ", " : "") + c.options + ")";
    // The script opens in.ppm as im and builds a from the last width × height × 4 bytes of
    // alpha.pam, which skips the PAM header whatever its length; options follow a comma only when
    // not empty, and the script's strings use single quotes because the whole script sits in
    // double quotes.
    ASSERT_TRUE(RunShell(py + " -c \"" + script + "\"")) << c.name;
    ExpectAsTool(out, "im", std::string("PIL ") + c.name);
  }
}

TEST_F(TgaInterop, EveryWrittenColourFormatReadsBackInEveryReader) {
  const NoDitherTo15 exact;
  const std::vector<uint32_t> pattern = AlphaPattern();
  // A palette picture of 64 colours and a grey picture, which the writer takes as they are.
  std::vector<uint8_t> indexes(kW * kH), grey(kW * kH);
  std::vector<uint32_t> palette(64);
  // Entry i has blue i * 4, green 255 - 3i and red (37i) & 0xFF, always opaque: entry 10 is blue
  // 40, green 225, red 114.
  for (uint32_t i = 0; i < 64; ++i) palette[i] = (i * 4) | (255 - i * 3) << 8 | (i * 37 & 0xFF) << 16 | 0xFF000000u;
  for (size_t i = 0; i < indexes.size(); ++i) {
    // Adding the row number shifts the index pattern on each row: pixel 37, the first of row 1,
    // gets (185 + 1) % 64 = 58.
    indexes[i] = static_cast<uint8_t>((i * 5 + i / kW) % 64);
    // Grey i * 3 wraps at 256 through the cast.
    grey[i] = static_cast<uint8_t>(i * 3);
  }
  // expect gives what the writer can keep of a source pixel, compare the part of a pixel that must
  // agree, and bits the depth WriteFile should report.
  struct Case {
    const char* name;
    ColorFormat flag;
    int source;  // 0 BGRA with alpha, 1 palette, 2 grey
    uint32_t (*expect)(uint32_t);  // from the source pixel
    uint32_t (*compare)(uint32_t);  // what of a pixel must agree
    uint32_t bits;
  } cases[] = {
      {"256 colours", CF_256, 1, [](uint32_t v) { return v; }, [](uint32_t v) { return v; }, 8},
      {"8-bit grey", CF_GRAY8, 2, [](uint32_t v) { return v; }, [](uint32_t v) { return v; }, 8},
      {"15-bit", CF_RGB15, 0, [](uint32_t v) { return v | 0xFF000000u; },
       [](uint32_t v) { return Top5(v) | 0xFF000000u; }, 15},
      {"16-bit with alpha", CF_RGBA16, 0,
       [](uint32_t v) { return (v & 0xFFFFFFu) | ((v >> 24) >= 128 ? 0xFF000000u : 0u); },
       [](uint32_t v) { return Top5(v); }, 16},
      {"24-bit", CF_RGB24, 0, [](uint32_t v) { return v | 0xFF000000u; },
       [](uint32_t v) { return v; }, 24},
      {"32-bit with alpha", CF_RGBA32, 0, [](uint32_t v) { return v; },
       [](uint32_t v) { return v; }, 32},
  };
  for (const Case& c : cases) {
    rgImage* image = c.source == 0   ? MakeBgraImage(kW, kH, pattern, AM_STRAIGHT)
                     : c.source == 1 ? MakeClutImage(kW, kH, indexes, palette)
                                     : MakeGreyImage(kW, kH, grey);
    ASSERT_NE(image, nullptr);
    std::vector<uint32_t> want(kW * kH);
    for (size_t i = 0; i < want.size(); ++i) {
      // want is built from the same source as the image; grey times 0x010101 copies the level into
      // blue, green and red, so 100 becomes 0xFF646464.
      const uint32_t src = c.source == 0   ? pattern[i]
                           : c.source == 1 ? palette[indexes[i]]
                                           : grey[i] * 0x010101u | 0xFF000000u;
      want[i] = c.compare(c.expect(src));
    }
    const std::string out = P("w.tga");
    uint32_t bits = 0;
    // bits receives the depth that was written, checked against c.bits once the image is released.
    ASSERT_EQ(WriteFile(image, out, u"Normal", c.flag, &bits), RG_OK) << c.name;
    image->Release();
    EXPECT_EQ(bits, c.bits) << c.name;

    Decoded d = DecodeFile(out);
    ASSERT_TRUE(d.Ok()) << c.name;
    std::vector<uint32_t> ours = d.Bgra();
    // Our decode passes through the same compare as want, so bits a format cannot hold drop out on
    // both sides.
    for (uint32_t& v : ours) v = c.compare(v);
    CountDifferences(ours, want, kW, 0xFFFFFFFFu, std::string("ours, ") + c.name);

    // Each installed reader decodes the same file; readers that are missing are skipped.
    for (const char* tool : {"im", "pil"}) {
      if (!HaveDecoder(tool)) continue;
      const std::string ref = P("ref.pam");
      ASSERT_TRUE(ToolToPam(tool, out, ref)) << tool << " " << c.name;
      const Pnm theirs = ReadPnm(ref);
      ASSERT_TRUE(theirs.ok);
      std::vector<uint32_t> t = theirs.bgra;
      // A reference without alpha counts as opaque, as every expected pixel of the formats without
      // alpha is.
      if (!theirs.hasAlpha)
        for (uint32_t& v : t) v |= 0xFF000000u;
      for (uint32_t& v : t) v = c.compare(v);
      // PIL reads 16-bit files as colour only, without their alpha bit.
      const bool colourOnly = std::string(tool) == "pil" && c.flag == CF_RGBA16;
      CountDifferences(t, want, kW, colourOnly ? 0xFFFFFFu : 0xFFFFFFFFu,
                       std::string(tool) + ", " + c.name);
    }
  }
}

// "16-bit with alpha" with the framework's dithering to 15 bits on (the default): each pixel keeps
// its alpha bit (alpha 128 or more sets it) and its colour within the dither's and the 5-bit
// steps' reach, in our reader, ImageMagick and GraphicsMagick (PIL drops the bit of 16-bit files).
TEST_F(TgaInterop, SixteenBitAlphaSurvivesDithering) {
  // ditherTo15 is a global setting: it is saved, turned on for the write and put back before the
  // write's result is asserted, so a failed write still restores it.
  const uint8_t saved = g_ConversionOptions->ditherTo15;
  g_ConversionOptions->ditherTo15 = 1;
  const std::vector<uint32_t> pattern = AlphaPattern();
  rgImage* image = MakeBgraImage(kW, kH, pattern, AM_STRAIGHT);
  ASSERT_NE(image, nullptr);
  const std::string out = P("d.tga");
  const EngineResult written = WriteFile(image, out, u"Normal", CF_RGBA16, nullptr);
  image->Release();
  g_ConversionOptions->ditherTo15 = saved;
  ASSERT_EQ(written, RG_OK);

  // Each entry pairs a reader's name with its decode as BGRA words.
  std::vector<std::pair<std::string, std::vector<uint32_t>>> decodes;
  Decoded d = DecodeFile(out);
  ASSERT_TRUE(d.Ok());
  decodes.emplace_back("ours", d.Bgra());
  // ImageMagick keeps the bottom-up origin as an orientation unless told to apply it.
  for (const std::string& tool : {std::string(kConvert) + " -auto-orient", std::string("gm convert")}) {
    // A tool counts as present by the name before its first space, so the convert command or gm.
    if (!HaveTool(tool.substr(0, tool.find(' ')))) continue;
    // Raw RGBA at 8 bits per channel has no header, so the file must be exactly width × height × 4
    // bytes.
    ASSERT_TRUE(RunShell(tool + " " + out + " -depth 8 rgba:" + P("d.rgba"))) << tool;
    const std::vector<uint8_t> rgba = ReadFileBytes(P("d.rgba"));
    ASSERT_EQ(rgba.size(), size_t{kW} * kH * 4) << tool;
    std::vector<uint32_t> bgra(kW * kH);
    // The bytes come as R, G, B, A and are packed with blue lowest, matching our decode.
    for (size_t i = 0; i < bgra.size(); ++i)
      bgra[i] = rgba[4 * i + 2] | rgba[4 * i + 1] << 8 | rgba[4 * i] << 16 | uint32_t{rgba[4 * i + 3]} << 24;
    decodes.emplace_back(tool, bgra);
  }
  for (const auto& [who, pixels] : decodes) {
    size_t wrongAlpha = 0, farColour = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
      // Alpha 128 or more in the source must read back as 255, lower alpha as 0.
      const bool set = (pattern[i] >> 24) >= 128;
      if ((pixels[i] >> 24) != (set ? 255u : 0u)) ++wrongAlpha;
      // Colour is checked only where the alpha bit is set, and each channel of those pixels may
      // differ from the source by 16 at most.
      for (int k = 0; set && k < 3; ++k) {
        const int diff = int((pixels[i] >> (8 * k)) & 0xFF) - int((pattern[i] >> (8 * k)) & 0xFF);
        if (diff > 16 || diff < -16) ++farColour;
      }
    }
    EXPECT_EQ(wrongAlpha, 0u) << who;
    EXPECT_EQ(farColour, 0u) << who;
  }
}

TEST_F(TgaInterop, ExtensionAreaStatesTheKindOfAlpha) {
  struct Case {
    ColorFormat flag;
    AlphaMode mode;
    uint8_t attributes;
  } cases[] = {
      {CF_RGBA32, AM_STRAIGHT, 3}, {CF_RGBA32, AM_PREMULTIPLIED, 4},
      {CF_RGBA16, AM_STRAIGHT, 3}, {CF_RGBA16, AM_PREMULTIPLIED, 4},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> px = {0x80402010u, 0x00000000u, 0xFFFFFFFFu, 0x40202020u};
    rgImage* image = MakeBgraImage(2, 2, px, c.mode);
    const std::string out = P("x.tga");
    ASSERT_EQ(WriteFile(image, out, nullptr, c.flag), RG_OK);
    image->Release();
    const std::vector<uint8_t> b = ReadFileBytes(out);
    // Pixel bytes of the 2 × 2 picture: 4 per pixel at 32 bits, 2 at 16.
    const size_t pixels = 4 * (c.flag == CF_RGBA32 ? 4 : 2);
    // The 18-byte header, the pixels, a 495-byte extension area and a 26-byte footer, with no ID
    // field and no colour map.
    ASSERT_EQ(b.size(), 18 + pixels + 495 + 26);
    const size_t ext = 18 + pixels;
    // The area begins with its own size, little-endian.
    EXPECT_EQ(b[ext] | b[ext + 1] << 8, 495);
    // The software ID sits at offset 426 of the area and is read up to its terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[ext + 426])), "Vyntra v2.2");
    // Bytes 478 and 480 are the low bytes of the gamma numerator and denominator, both 1 here.
    EXPECT_EQ(b[ext + 478], 1);
    EXPECT_EQ(b[ext + 480], 1);
    // Byte 494 is the attributes type: 3 for straight alpha, 4 for premultiplied.
    EXPECT_EQ(b[ext + 494], c.attributes);
    const size_t foot = b.size() - 26;
    // The footer starts with the extension area's offset in the file.
    EXPECT_EQ(uint32_t(b[foot] | b[foot + 1] << 8 | b[foot + 2] << 16 | b[foot + 3] << 24), ext);
    // The signature at footer + 8 is read up to the zero that ends the file.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[foot + 8])), "TRUEVISION-XFILE.");
    // Header byte 17, the descriptor, gives the alpha bits: 8 for 32-bit pixels, 1 for 16-bit.
    EXPECT_EQ(b[17], c.flag == CF_RGBA32 ? 8 : 1);
    Decoded d = DecodeFile(out);
    ASSERT_TRUE(d.Ok());
    // Reading the file back recovers the alpha mode that was written.
    EXPECT_EQ(d.image->GetAlphaMode(), c.mode);
  }
  // Without alpha: no extension area.
  rgImage* image = MakeBgraImage(2, 2, {1, 2, 3, 4});
  ASSERT_EQ(WriteFile(image, P("y.tga"), nullptr, CF_RGB24), RG_OK);
  image->Release();
  // 18 header bytes plus 4 pixels of 3 bytes, with no extension area or footer.
  EXPECT_EQ(ReadFileBytes(P("y.tga")).size(), 18u + 12u);
}

TEST_F(TgaInterop, ColourFormatsTheWriterLacksAreRefused) {
  rgImage* image = MakeBgraImage(2, 2, {1, 2, 3, 4});
  // A request naming only formats the writer lacks fails as a whole and returns RG_E_COLORFORMAT.
  EXPECT_EQ(WriteFile(image, P("z.tga"), nullptr, CF_2 | CF_16 | CF_RGB48), RG_E_COLORFORMAT);
  image->Release();
}
