// Bitmaps exchanged with independent tools: files made by ImageMagick, netpbm and Python PIL from
// a known picture read pixel for pixel like the tools read them, and every file this writer makes
// reads back identically in ImageMagick and netpbm. Tests whose tool is missing are skipped.
#include <gtest/gtest.h>

#include <string>

#include "BmpTestUtil.h"
#include "core/pixel/PixelConvert.h"
#include "formats/codecs/bmp/BmpLayout.h"

using namespace bmptest;

namespace {

constexpr const char* kConvert = "convert-im6.q16";
constexpr uint32_t kW = 37, kH = 23;

// stem, number and extension as one file name.
std::string Numbered(const char* stem, int n, const char* extension) {
  std::string name(stem);
  name.append(std::to_string(n));
  name.append(extension);
  return name;
}

// Channel values compared at a given depth: an 8-bit value of a tool scaled to n bits (rounded),
// as our reader keeps them (shifted to the top of the byte).
uint32_t Requantize(uint32_t v8, uint32_t bits) {
  const uint32_t max = (1u << bits) - 1;
  return ((v8 * max + 127) / 255) << (8 - bits);
}

uint32_t RequantizePixel(uint32_t px, uint32_t rBits, uint32_t gBits, uint32_t bBits) {
  return Requantize(px & 0xFF, bBits) | Requantize((px >> 8) & 0xFF, gBits) << 8 |
         Requantize((px >> 16) & 0xFF, rBits) << 16 | (px & 0xFF000000u);
}

// Compares our decode with a reference picture; alpha only when the reference has it.
void ExpectSame(const Decoded& d, const Pnm& ref, const std::string& what,
                uint32_t (*map)(uint32_t) = nullptr) {
  ASSERT_TRUE(ref.ok) << what << ": no reference";
  ASSERT_EQ(d.info, RG_OK) << what;
  ASSERT_EQ(d.read, RG_OK) << what;
  ASSERT_EQ(d.image->Width(), ref.width) << what;
  ASSERT_EQ(d.image->Height(), ref.height) << what;
  const std::vector<uint32_t> ours = d.Bgra();
  ASSERT_EQ(ours.size(), ref.bgra.size()) << what;
  const uint32_t keep = ref.hasAlpha ? 0xFFFFFFFFu : 0x00FFFFFFu;
  size_t differing = 0, first = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    const uint32_t want = map ? map(ref.bgra[i]) : ref.bgra[i];
    if ((ours[i] & keep) != (want & keep)) {
      if (!differing) first = i;
      ++differing;
    }
  }
  if (differing) {
    ADD_FAILURE() << what << ": " << differing << " pixels differ, first at " << first % ref.width
                  << "," << first / ref.width << " ours " << std::hex << ours[first] << " theirs "
                  << ref.bgra[first];
  }
}

class BmpInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    pattern = TestPattern(kW, kH);
    WritePpm(dir.Sys("in.ppm"), kW, kH, pattern);
  }
  std::string P(const std::string& name) const { return dir.Sys(name); }

  TempDir dir;
  std::vector<uint32_t> pattern;
};

// A picture with a varying alpha channel, as PAM.
void WritePamWithAlpha(const std::string& path, const std::vector<uint32_t>& bgra) {
  std::string header = "P7\nWIDTH " + std::to_string(kW) + "\nHEIGHT " + std::to_string(kH) +
                       "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  std::vector<uint8_t> out(header.begin(), header.end());
  for (size_t i = 0; i < bgra.size(); ++i) {
    const uint32_t v = bgra[i];
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
    out.push_back(uint8_t((i * 13) & 0xFF));
  }
  WriteFileBytes(path, out);
}

// ---- files made by the tools ------------------------------------------------------------------

TEST_F(BmpInterop, ImageMagickFiles) {
  if (!HaveTool(kConvert)) GTEST_SKIP() << kConvert << " is missing";
  WritePamWithAlpha(P("alpha.pam"), pattern);
  struct Case {
    const char* name;
    std::string input;
    std::string options;
    std::string prefix;
    uint32_t headerSize;  // expected header size (0: not checked)
    uint32_t bits;
    uint32_t compression;
    uint32_t (*map)(uint32_t);
  };
  const Case cases[] = {
      {"BMP3 24-bit", "in.ppm", "", "BMP3:", 40, 24, 0, nullptr},
      {"BMP3 256 colours", "in.ppm", "-colors 200 -type Palette -compress None", "BMP3:", 40, 8, 0,
       nullptr},
      {"BMP3 RLE8", "in.ppm", "-colors 200 -type Palette -compress RLE", "BMP3:", 40, 8, 1,
       nullptr},
      {"BMP3 16 colours", "in.ppm", "-colors 16 -type Palette -compress None", "BMP3:", 40, 4, 0,
       nullptr},
      {"BMP3 bilevel", "in.ppm", "-monochrome", "BMP3:", 40, 1, 0, nullptr},
      {"BMP2 core header", "in.ppm", "", "BMP2:", 12, 24, 0, nullptr},
      {"BMP2 core palette", "in.ppm", "-colors 16 -type Palette", "BMP2:", 12, 4, 0, nullptr},
      {"RGB565 bit fields", "in.ppm", "-define bmp:subtype=RGB565", "BMP:", 124, 16, 3,
       [](uint32_t v) { return RequantizePixel(v, 5, 6, 5); }},
      {"RGB555 bit fields", "in.ppm", "-define bmp:subtype=RGB555", "BMP:", 124, 16, 3,
       [](uint32_t v) { return RequantizePixel(v, 5, 5, 5); }},
      {"32-bit with alpha", "alpha.pam", "", "BMP:", 124, 32, 3, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string bmp = P(Numbered("im", n, ".bmp"));
    const std::string ref = P(Numbered("im", n++, ".pam"));
    ASSERT_TRUE(
        RunShell(std::string(kConvert) + " " + P(c.input) + " " + c.options + " " + c.prefix + bmp))
        << c.name;
    const std::vector<uint8_t> file = ReadFileBytes(bmp);
    ASSERT_GE(file.size(), 30u) << c.name;
    if (c.headerSize) {
      EXPECT_EQ(LoadU32LE(file.data() + 14), c.headerSize) << c.name;
    }
    if (c.headerSize == 12) {
      EXPECT_EQ(LoadU16LE(file.data() + 24), c.bits) << c.name;
    } else {
      EXPECT_EQ(LoadU16LE(file.data() + 28), c.bits) << c.name;
      EXPECT_EQ(LoadU32LE(file.data() + 30), c.compression) << c.name;
    }
    ASSERT_TRUE(RunShell(std::string(kConvert) + " " + bmp + " -depth 8 pam:" + ref)) << c.name;
    Decoded d = DecodeFile(bmp);
    ExpectSame(d, ReadPnm(ref), c.name, c.map);
    if (std::string(c.name) == "BMP3 24-bit") {
      EXPECT_EQ(d.Bgra(), pattern);
    }
    if (std::string(c.name) == "32-bit with alpha") {
      EXPECT_EQ(d.image->GetAlphaMode(), AM_STRAIGHT);
    }
  }
}

// ImageMagick's palette bitmaps with the pixel data offset moved back onto the palette: an
// offset that leaves no room for one entry is refused as damaged (it used to read as an all-black
// picture); one entry's room still reads.
TEST_F(BmpInterop, PixelDataOverThePaletteIsRefused) {
  if (!HaveTool(kConvert)) GTEST_SKIP() << kConvert << " is missing";
  const struct {
    const char* name;
    const char* options;
    uint32_t offset;  // the data offset stored instead
    EngineResult info;
  } cases[] = {
      {"256 colours at the palette's start", "-colors 200 -type Palette", 14 + 40, RG_E_CORRUPT},
      {"16 colours inside the header", "-colors 16 -type Palette", 14 + 20, RG_E_CORRUPT},
      {"bilevel two bytes into the palette", "-type Bilevel", 14 + 40 + 2, RG_E_CORRUPT},
      {"16 colours behind one entry", "-colors 16 -type Palette", 14 + 40 + 4, RG_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = P("over.bmp");
    ASSERT_TRUE(RunShell(std::string(kConvert) + " " + P("in.ppm") + " " + c.options +
                         " -compress None BMP3:" + out));
    std::vector<uint8_t> bytes = ReadFileBytes(out);
    ASSERT_GT(bytes.size(), 54u);
    for (int i = 0; i < 4; ++i) bytes[10 + i] = uint8_t(c.offset >> (8 * i));
    WriteFileBytes(out, bytes);
    EXPECT_EQ(DecodeFile(out).info, c.info);
  }
}

TEST_F(BmpInterop, NetpbmFiles) {
  if (!HaveTool("ppmtobmp") || !HaveTool("pnmquant")) GTEST_SKIP() << "netpbm is missing";
  struct Case {
    const char* name;
    int colours;  // 0: the full picture
    std::string options;
  };
  const Case cases[] = {
      {"24-bit", 0, "-bpp 24"},
      {"8-bit", 200, "-bpp 8"},
      {"4-bit", 16, "-bpp 4"},
      {"1-bit", 2, "-bpp 1"},
      {"OS/2 24-bit", 0, "-os2 -bpp 24"},
      {"OS/2 8-bit", 100, "-os2 -bpp 8"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string source = c.colours ? P(Numbered("q", n, ".ppm")) : P("in.ppm");
    if (c.colours) {
      ASSERT_TRUE(
          RunShell("pnmquant " + std::to_string(c.colours) + " " + P("in.ppm") + " > " + source))
          << c.name;
    }
    const std::string bmp = P(Numbered("n", n++, ".bmp"));
    ASSERT_TRUE(RunShell("ppmtobmp " + c.options + " " + source + " > " + bmp)) << c.name;
    Decoded d = DecodeFile(bmp);
    // The source picture is the reference: ppmtobmp keeps the colours it is given.
    ExpectSame(d, ReadPnm(source), c.name);
  }
}

TEST_F(BmpInterop, PilFiles) {
  const std::string python = PythonWithPil();
  if (python.empty()) GTEST_SKIP() << "Python PIL is missing";
  WritePamWithAlpha(P("alpha.pam"), pattern);
  // Each mode is saved as a bitmap, and the same picture as PPM (or, with alpha, as raw RGBA
  // bytes behind a PAM header) as the reference.
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "src, out, mode = sys.argv[1], sys.argv[2], sys.argv[3]\n"
      "w, h = int(sys.argv[4]), int(sys.argv[5])\n"
      "if mode == 'RGBA':\n"
      "    im = Image.frombytes('RGBA', (w, h), open(src, 'rb').read()[-w * h * 4:])\n"
      "elif mode == 'P':\n"
      "    im = Image.open(src).quantize(64)\n"
      "else:\n"
      "    im = Image.open(src).convert(mode)\n"
      "im.save(out + '.bmp')\n"
      "ref = im.convert('RGBA')\n"
      "w, h = ref.size\n"
      "with open(out + '.pam', 'wb') as f:\n"
      "    f.write(b'P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH 4\\nMAXVAL 255\\nTUPLTYPE "
      "RGB_ALPHA\\nENDHDR\\n' % (w, h))\n"
      "    f.write(ref.tobytes())\n";
  std::vector<uint8_t> bytes(script.begin(), script.end());
  WriteFileBytes(P("pil.py"), bytes);
  struct Case {
    const char* mode;
    const char* source;
    uint32_t bits;
  };
  const Case cases[] = {{"RGB", "in.ppm", 24},
                        {"P", "in.ppm", 8},
                        {"L", "in.ppm", 8},
                        {"1", "in.ppm", 1},
                        {"RGBA", "alpha.pam", 32}};
  for (const Case& c : cases) {
    const std::string out = P(std::string("pil_") + c.mode);
    ASSERT_TRUE(RunShell(python + " " + P("pil.py") + " " + P(c.source) + " " + out + " " + c.mode +
                         " " + std::to_string(kW) + " " + std::to_string(kH)))
        << c.mode;
    const std::vector<uint8_t> file = ReadFileBytes(out + ".bmp");
    ASSERT_GE(file.size(), 30u);
    EXPECT_EQ(LoadU16LE(file.data() + 28), c.bits) << c.mode;
    Decoded d = DecodeFile(out + ".bmp");
    Pnm ref = ReadPnm(out + ".pam");
    // Only the RGBA file carries alpha; the others' reference alpha is 255 throughout.
    ExpectSame(d, ref, c.mode);
    if (std::string(c.mode) == "RGBA") {
      EXPECT_EQ(d.image->GetAlphaMode(), AM_STRAIGHT);
    }
  }
}

// ---- our files read by the tools --------------------------------------------------------------

class BmpOurOutput : public BmpInterop {
 protected:
  void SetUp() override {
    BmpInterop::SetUp();
    saved_ = *g_ConversionOptions;
    g_ConversionOptions->ditherTo15 = 0;
  }
  void TearDown() override { *g_ConversionOptions = saved_; }

  // The file of every mode the writer offers, with the colours each pixel should show.
  struct Output {
    std::string name;
    std::string path;
    std::vector<uint32_t> expected;
    bool fiveBits;  // channels compared at 5 bits
  };
  std::vector<Output> WriteAll() {
    std::vector<Output> outs;
    struct PaletteCase {
      const char* name;
      const char16_t* option;
      ColorFormat flag;
      uint32_t colours;
    };
    const PaletteCase palettes[] = {
        {"2 colours", u"Normal", CF_2, 2},
        {"16 colours", u"Normal", CF_16, 16},
        {"256 colours", u"Normal", CF_256, 256},
        {"16 colours RLE", u"RLE compressed", CF_16, 16},
        {"256 colours RLE", u"RLE compressed", CF_256, 256},
    };
    int n = 0;
    for (const PaletteCase& c : palettes) {
      std::vector<uint8_t> indexes(kW * kH);
      // Runs, pairs and noise, every index used.
      for (uint32_t i = 0; i < indexes.size(); ++i) {
        const uint32_t x = i % kW, y = i / kW;
        indexes[i] = uint8_t((y % 3 == 0 ? (x / 7 + y) : (x * 5 + y * 3 + (x & 1))) % c.colours);
      }
      for (uint32_t i = 0; i < c.colours; ++i) indexes[kW * 5 + i % (kW * 10)] = uint8_t(i);
      std::vector<uint32_t> palette(c.colours);
      for (uint32_t i = 0; i < c.colours; ++i)
        palette[i] = 0xFF000000u | (i * 0x2F % 256) << 16 | (i * 0x61 % 256) << 8 | (255 - i);
      rgImage* image = MakeClutImage(kW, kH, indexes, palette);
      Output o{c.name, P(Numbered("ours", n++, ".bmp")), {}, false};
      EXPECT_EQ(WriteBmp(image, o.path, c.option, c.flag), RG_OK) << c.name;
      image->Release();
      for (uint8_t i : indexes) o.expected.push_back(palette[i]);
      outs.push_back(o);
    }
    rgImage* image = MakeBgraImage(kW, kH, pattern);
    Output c24{"24-bit", P("ours24.bmp"), pattern, false};
    EXPECT_EQ(WriteBmp(image, c24.path, u"Normal", CF_RGB24), RG_OK);
    outs.push_back(c24);
    Output c15{"15-bit", P("ours15.bmp"), pattern, true};
    EXPECT_EQ(WriteBmp(image, c15.path, u"Normal", CF_RGB15), RG_OK);
    outs.push_back(c15);
    image->Release();
    return outs;
  }

  void Compare(const Output& o, const Pnm& ref, const char* tool) {
    ASSERT_TRUE(ref.ok) << o.name << " " << tool;
    ASSERT_EQ(ref.width, kW);
    ASSERT_EQ(ref.height, kH);
    size_t differing = 0;
    for (size_t i = 0; i < o.expected.size(); ++i) {
      uint32_t want = o.expected[i] & 0xFFFFFF, got = ref.bgra[i] & 0xFFFFFF;
      if (o.fiveBits) {
        // Our five bits per channel against the tool's 8-bit value scaled back to five bits.
        want &= 0xF8F8F8;
        got = RequantizePixel(got, 5, 5, 5) & 0xFFFFFF;
      }
      if (want != got) ++differing;
    }
    EXPECT_EQ(differing, 0u) << o.name << " read by " << tool;
  }

  ConversionOptions saved_;
};

TEST_F(BmpOurOutput, ReadByImageMagick) {
  if (!HaveTool(kConvert)) GTEST_SKIP() << kConvert << " is missing";
  for (const Output& o : WriteAll()) {
    const std::string ref = o.path + ".pam";
    ASSERT_TRUE(RunShell(std::string(kConvert) + " " + o.path + " -depth 8 pam:" + ref)) << o.name;
    Compare(o, ReadPnm(ref), "ImageMagick");
  }
}

TEST_F(BmpOurOutput, ReadByNetpbm) {
  if (!HaveTool("bmptopnm")) GTEST_SKIP() << "bmptopnm is missing";
  for (const Output& o : WriteAll()) {
    const std::string ref = o.path + ".pnm";
    ASSERT_TRUE(RunShell("bmptopnm " + o.path + " > " + ref)) << o.name;
    Compare(o, ReadPnm(ref), "bmptopnm");
  }
}

}  // namespace
