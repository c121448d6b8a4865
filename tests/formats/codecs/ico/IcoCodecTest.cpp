// Icons and cursors: files made by ImageMagick, netpbm and PIL (32-bit bitmaps with alpha,
// palette bitmaps with AND masks, PNG entries) read like the tools read them, and hand-built
// directories choose the documented picture and give the documented codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../support/FormatTestSupport.h"
#include "formats/codecs/ico/IcoCodec.h"
#include "formats/codecs/png/PngCodec.h"

using namespace fmttest;

namespace {


Decoded DecodeIco(const std::vector<uint8_t>& bytes, const char16_t* name = u"test.ico") {
  RegisterPngFormat();
  RegisterIcoFormat();
  return DecodeWith(GetIcoEntry(), bytes, name);
}

// A bitmap picture of an icon: header, palette, colour rows and mask rows (bottom row first).
// colour holds one value per pixel (index, or B | G << 8 | R << 16 | A << 24), rows top-down;
// mask one bit per pixel, rows top-down.
std::vector<uint8_t> BitmapImage(uint32_t w, uint32_t h, uint32_t bits,
                                 const std::vector<uint32_t>& palette,
                                 const std::vector<uint32_t>& colour,
                                 const std::vector<uint8_t>& mask) {
  // The 40-byte bitmap header doubles the height to cover colour and mask rows, gives one plane,
  // and leaves six zero fields after the bit count.
  std::vector<uint8_t> v;
  Put32LE(v, 40);
  Put32LE(v, w);
  Put32LE(v, h * 2);
  Put16LE(v, 1);
  Put16LE(v, bits);
  for (int i = 0; i < 6; ++i) Put32LE(v, 0);
  if (bits <= 8)
    for (uint32_t i = 0; i < (1u << bits); ++i) Put32LE(v, i < palette.size() ? palette[i] & 0xFFFFFF : 0);
  // Rows are padded to four bytes: width 40 at 4 bits gives (160 + 31) / 32 x 4 = 20 bytes.
  const size_t rowBytes = (size_t{w} * bits + 31) / 32 * 4;
  for (uint32_t fy = 0; fy < h; ++fy) {
    // Rows are written bottom row first, so file row 0 takes picture row h - 1.
    const uint32_t y = h - 1 - fy;
    std::vector<uint8_t> row(rowBytes, 0);
    for (uint32_t x = 0; x < w; ++x) {
      // An empty colour vector gives index 0, or black, for every pixel.
      const uint32_t c = colour.empty() ? 0 : colour[size_t{y} * w + x];
      switch (bits) {
        // 1-bit and 4-bit pixels fill each byte from its high bits down.
        case 1: row[x / 8] |= uint8_t((c & 1) << (7 - x % 8)); break;
        case 4: row[x / 2] |= uint8_t((c & 15) << (x % 2 ? 0 : 4)); break;
        case 8: row[x] = uint8_t(c); break;
        case 24: row[3 * x] = uint8_t(c); row[3 * x + 1] = uint8_t(c >> 8); row[3 * x + 2] = uint8_t(c >> 16); break;
        // 32-bit pixels are stored little-endian, so the bytes are B, G, R, A.
        case 32: for (int k = 0; k < 4; ++k) row[4 * x + k] = uint8_t(c >> (8 * k)); break;
      }
    }
    v.insert(v.end(), row.begin(), row.end());
  }
  // The AND mask has one bit per pixel and rows padded to four bytes, so width 8 gives 4 bytes a
  // row.
  const size_t maskBytes = (size_t{w} + 31) / 32 * 4;
  for (uint32_t fy = 0; fy < h; ++fy) {
    const uint32_t y = h - 1 - fy;
    std::vector<uint8_t> row(maskBytes, 0);
    for (uint32_t x = 0; x < w; ++x)
      if (!mask.empty() && mask[size_t{y} * w + x]) row[x / 8] |= uint8_t(0x80 >> (x % 8));
    v.insert(v.end(), row.begin(), row.end());
  }
  return v;
}

// An icon file of the given pictures (type 1 icon, 2 cursor).
std::vector<uint8_t> IconFile(const std::vector<std::vector<uint8_t>>& images, uint32_t type = 1) {
  std::vector<uint8_t> v;
  Put16LE(v, 0);
  Put16LE(v, type);
  Put16LE(v, static_cast<uint32_t>(images.size()));
  // The pictures follow the 6-byte header and the 16-byte entries, so the first offset is 6 + 16 x
  // count, which is 22 for one picture.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (const auto& img : images) {
    // With these zero, the reader must take sizes from the pictures; for one picture the size
    // field sits at byte 14 and the offset at byte 18.
    for (int i = 0; i < 8; ++i) v.push_back(0);  // size and colour fields: not used
    Put32LE(v, static_cast<uint32_t>(img.size()));
    Put32LE(v, offset);
    offset += static_cast<uint32_t>(img.size());
  }
  for (const auto& img : images) v.insert(v.end(), img.begin(), img.end());
  return v;
}

// Alpha rises from 0 at the top-left to 255 at the bottom-right, so some pixels are clear; w and h
// must both exceed 1 to avoid dividing by zero.
std::vector<uint32_t> AlphaPattern(uint32_t w, uint32_t h) {
  std::vector<uint32_t> px;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      px.push_back(uint32_t((x * 255) / (w - 1)) << 16 | uint32_t((y * 255) / (h - 1)) << 8 |
                   uint32_t((x * 7 + y * 3) & 0xFF) | uint32_t(((x + y) * 255) / (w + h - 2)) << 24);
  return px;
}

// Compares BGRA values; pixels with alpha 0 only by their alpha (their colour is not defined).
void ExpectSameBgra(const std::vector<uint32_t>& ours, const std::vector<uint32_t>& want,
                    const std::string& what) {
  ASSERT_EQ(ours.size(), want.size()) << what;
  size_t bad = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    // Clear pixels keep only the alpha byte in the comparison, so any colour behind them passes.
    const bool clear = (want[i] >> 24) == 0;
    const uint32_t keep = clear ? 0xFF000000u : 0xFFFFFFFFu;
    if ((ours[i] & keep) != (want[i] & keep)) {
      // Only the first mismatch is printed; the count reports the rest.
      if (!bad) ADD_FAILURE() << what << ": pixel " << i << " ours " << std::hex << ours[i]
                              << " want " << want[i];
      ++bad;
    }
  }
  EXPECT_EQ(bad, 0u) << what;
}

// A PAM/PNM read back as BGRA values (alpha 255 without an alpha channel).
std::vector<uint32_t> PnmBgra(const PnmSamples& p) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < size_t{p.width} * p.height; ++i) {
    // Depth 1 or 2 is grey and depth 3 or 4 is RGB, each with optional alpha; every sample goes
    // unchanged into its byte.
    const uint32_t* s = &p.samples[i * p.depth];
    uint32_t r, g, b, a = 255;
    if (p.depth >= 3) {
      r = s[0]; g = s[1]; b = s[2];
      if (p.depth == 4) a = s[3];
    } else {
      r = g = b = s[0];
      if (p.depth == 2) a = s[1];
    }
    out.push_back(b | g << 8 | r << 16 | a << 24);
  }
  return out;
}

}  // namespace

// ---- files of the tools -----------------------------------------------------------------------

TEST(IcoInterop, ImageMagickBitmapAndPngEntries) {
  if (!HaveTool(kConvert)) GTEST_SKIP() << kConvert << " is missing";
  TempDir dir;
  struct Case {
    uint32_t w, h;
    bool png;  // ImageMagick stores 256 x 256 pictures as PNG
    const char* options;
  };
  // The last case puts 16 and 48-pixel 32-bit bitmaps before the 256-pixel PNG picture.
  for (const Case c : {Case{40, 30, false, ""}, Case{256, 256, true, ""},
                       Case{256, 256, true, "-define icon:auto-resize=16,48,256 "}}) {
    // The third case makes ImageMagick write 16, 48 and 256-pixel pictures, so the reader must
    // pick the 256 x 256 PNG entry.
    const std::vector<uint32_t> px = AlphaPattern(c.w, c.h);
    WritePam(dir.Sys("in.pam"), c.w, c.h, px);
    ASSERT_TRUE(RunShell(std::string(kConvert) + " " + dir.Sys("in.pam") + " " + c.options +
                         dir.Sys("im.ico")));
    Decoded d = DecodeIco(ReadFileBytes(dir.Sys("im.ico")));
    ASSERT_TRUE(d.OkExact()) << std::hex << d.probe << " " << d.info << " " << d.read;
    ASSERT_EQ(d.image->Width(), c.w);
    ASSERT_EQ(d.image->Height(), c.h);
    // Only PNG entries report PNG/Inflate compression; 32 bits per pixel is expected for bitmap
    // and PNG entries alike.
    EXPECT_EQ(d.Field(TF_COMPRESSION) == u"PNG/Inflate", c.png);
    EXPECT_EQ(d.reader->GetBitsPerPixel(), 32u);
    ExpectSameBgra(d.Bgra(), px, c.png ? "PNG entry" : "32-bit entry");
  }
}

TEST(IcoInterop, NetpbmPaletteIconsWithMasks) {
  if (!HaveTool("ppmtowinicon")) GTEST_SKIP() << "ppmtowinicon is missing";
  TempDir dir;
  struct Case {
    const char* name;
    uint32_t colours;  // distinct colours in the picture: netpbm picks 1, 4 or 8 bits
    uint32_t bits;
  };
  const uint32_t kColours[] = {0x000000, 0xFFFFFF, 0x3366CC, 0xCC3300, 0x11AA55, 0x808080,
                               0x00FFFF, 0xFF00FF, 0x123456, 0x654321, 0xABCDEF, 0xFEDCBA,
                               0x0F0F0F, 0xF0F0F0, 0x777700, 0x007777, 0x770077};
  for (const Case c : {Case{"two colours", 2, 1}, Case{"sixteen colours", 16, 4},
                       Case{"seventeen colours", 17, 8}}) {
    const uint32_t w = 32, h = 32;
    std::vector<uint8_t> rgb, mask;
    std::vector<uint32_t> want;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // Colours repeat every c.colours steps of x / 2 + 3y, so the picture holds all c.colours
        // colours.
        const uint32_t col = kColours[(x / 2 + y * 3) % c.colours];
        rgb.push_back(uint8_t(col >> 16));
        rgb.push_back(uint8_t(col >> 8));
        rgb.push_back(uint8_t(col));
        // Each pixel where x + 2y is a multiple of 7 is clear.
        const bool clear = ((x + 2 * y) % 7) == 0;
        mask.push_back(clear ? 0 : 255);  // netpbm: white in the AND PGM is opaque
        // Clear pixels expect alpha 0, so their white colour is never compared.
        want.push_back(clear ? 0x00FFFFFFu : (col | 0xFF000000u));
      }
    WritePnm(dir.Sys("in.ppm"), w, h, 3, rgb);
    WritePnm(dir.Sys("and.pgm"), w, h, 1, mask);
    ASSERT_TRUE(RunShell("ppmtowinicon -andpgms " + dir.Sys("in.ppm") + " " + dir.Sys("and.pgm") +
                         " > " + dir.Sys("net.ico")))
        << c.name;
    Decoded d = DecodeIco(ReadFileBytes(dir.Sys("net.ico")));
    ASSERT_TRUE(d.OkExact()) << c.name << std::hex << " " << d.info << " " << d.read;
    // netpbm's choice of depth: 2 colours give 1 bit, 16 give 4 and 17 give 8.
    EXPECT_EQ(d.reader->GetBitsPerPixel(), c.bits) << c.name;
    // Cross-check the mask sense against netpbm's own reading of the file.
    ASSERT_TRUE(RunShell("winicontopam " + dir.Sys("net.ico") + " > " + dir.Sys("back.pam")));
    const PnmSamples back = ReadPnmSamples(dir.Sys("back.pam"));
    ASSERT_TRUE(back.ok);
    // The result must agree both with netpbm's reading and with the picture that was fed in.
    ExpectSameBgra(d.Bgra(), PnmBgra(back), std::string(c.name) + " vs netpbm");
    ExpectSameBgra(d.Bgra(), want, c.name);
  }
}

TEST(IcoInterop, PilAndNetpbmPngEntries) {
  TempDir dir;
  const uint32_t w = 48, h = 48;
  const std::vector<uint32_t> px = AlphaPattern(w, h);
  WritePam(dir.Sys("in.pam"), w, h, px);
  // The test skips only when neither tool ran.
  bool ran = false;
  if (HaveTool("pamtowinicon")) {
    // Every picture of 1 pixel and more becomes a PNG entry.
    ASSERT_TRUE(RunShell("pamtowinicon -pngthreshold=1 " + dir.Sys("in.pam") + " > " +
                         dir.Sys("net.ico")));
    Decoded d = DecodeIco(ReadFileBytes(dir.Sys("net.ico")));
    ASSERT_TRUE(d.OkExact()) << std::hex << d.info << " " << d.read;
    EXPECT_EQ(d.Field(TF_COMPRESSION), u"PNG/Inflate");
    ExpectSameBgra(d.Bgra(), px, "netpbm PNG entry");
    ran = true;
  }
  const std::string py = PythonWithPil();
  if (!py.empty()) {
    // PIL stores each size as a PNG entry; the largest (48 x 48) is the picture itself.
    std::vector<uint8_t> raw;
    // Image.frombytes with RGBA wants R, G, B, A bytes, unlike the BGRA values in px.
    for (uint32_t c : px) {
      raw.push_back(uint8_t(c >> 16));
      raw.push_back(uint8_t(c >> 8));
      raw.push_back(uint8_t(c));
      raw.push_back(uint8_t(c >> 24));
    }
    WriteFileBytes(dir.Sys("in.rgba"), raw);
    // The sizes are listed out of order, with 48 x 48 in the middle.
    ASSERT_TRUE(RunShell(py + " -c 'import sys; from PIL import Image; "
                              "im = Image.frombytes(\"RGBA\", (48, 48), open(sys.argv[1], \"rb\").read()); "
                              "im.save(sys.argv[2], sizes=[(16, 16), (48, 48), (32, 32)])' " +
                         dir.Sys("in.rgba") + " " + dir.Sys("pil.ico")));
    // The largest entry, 48 x 48, is expected whatever its place in the directory.
    Decoded d = DecodeIco(ReadFileBytes(dir.Sys("pil.ico")));
    ASSERT_TRUE(d.OkExact()) << std::hex << d.info << " " << d.read;
    ASSERT_EQ(d.image->Width(), w);
    ExpectSameBgra(d.Bgra(), px, "PIL PNG entry");
    ran = true;
  }
  if (!ran) GTEST_SKIP() << "neither pamtowinicon nor PIL is available";
}

// ---- hand-built directories -------------------------------------------------------------------

TEST(IcoReader, ChoosesTheLargestAndTheLaterOfEquals) {
  const std::vector<uint32_t> pal = {0x000000, 0x0000FF, 0x00FF00, 0xFF0000};
  // Each picture is one colour: index 1 (blue) for the small ones, and 2 and 3 for the two 32 x 32
  // pictures.
  std::vector<uint32_t> small(16 * 16, 1), big(32 * 32, 2), big2(32 * 32, 3);
  // Size beats position, so the later 16 x 16 picture loses to the 32 x 32 ones, and of the two
  // equal 32 x 32 pictures the later wins.
  const auto f = IconFile({BitmapImage(16, 16, 4, pal, small, {}),
                           BitmapImage(32, 32, 8, pal, big, {}),
                           BitmapImage(32, 32, 8, pal, big2, {}),
                           BitmapImage(16, 16, 8, pal, small, {})});
  Decoded d = DecodeIco(f);
  ASSERT_TRUE(d.OkExact());
  EXPECT_EQ(d.image->Width(), 32u);
  EXPECT_EQ(d.image->Height(), 32u);
  EXPECT_EQ(d.reader->GetBitsPerPixel(), 8u);
  EXPECT_EQ(d.Bgra()[0], 0xFFFF0000u);  // index 3 of the later picture: red
}

TEST(IcoReader, TransparencyIndexes) {
  const std::vector<uint32_t> pal = {0x102030, 0x405060, 0x708090};
  // 1 and 4 bits: the index just past the depth's palette is set aside.
  for (uint32_t bits : {1u, 4u}) {
    // Every pixel uses index 1, and pixel 3 is masked out.
    std::vector<uint32_t> colour(8 * 2, 1);
    std::vector<uint8_t> mask(8 * 2, 0);
    mask[3] = 1;
    Decoded d = DecodeIco(IconFile({BitmapImage(8, 2, bits, pal, colour, mask)}));
    ASSERT_TRUE(d.OkExact()) << bits;
    const std::vector<uint8_t> idx = d.Indexes();
    // 1 bit has palette entries 0 and 1, so the transparent pixel gets index 2; 4 bits give index
    // 16.
    EXPECT_EQ(idx[3], 1u << bits) << bits;
    EXPECT_EQ(idx[4], 1u) << bits;
    // That set-aside entry is white with alpha 0.
    EXPECT_EQ(d.image->Palette()[1u << bits], 0x00FFFFFFu) << bits;
    // Opaque pixels keep their colour, palette entry 1 with full alpha.
    EXPECT_EQ(d.Bgra()[4], 0xFF405060u) << bits;
  }
  // 8 bits: the highest index no opaque pixel uses (a transparent pixel's own index is free).
  {
    // Pixel 0 uses 255 and pixel 2 uses 253, both opaque; pixel 1 uses 254 but is masked, so 254
    // is the highest index no opaque pixel uses.
    std::vector<uint32_t> colour(16, 0);
    colour[0] = 255;
    colour[1] = 254;
    colour[2] = 253;
    std::vector<uint8_t> mask(16, 0);
    mask[1] = 1;
    Decoded d = DecodeIco(IconFile({BitmapImage(16, 1, 8, pal, colour, mask)}));
    ASSERT_TRUE(d.OkExact());
    EXPECT_EQ(d.Indexes()[1], 254u);
    EXPECT_EQ(d.image->Palette()[254], 0x00FFFFFFu);
    EXPECT_EQ(d.Indexes()[0], 255u);
  }
  // Every index used by opaque pixels: requantized to 255 colours, 255 for the transparent one.
  {
    std::vector<uint32_t> full(256);
    for (uint32_t i = 0; i < 256; ++i) full[i] = i << 16 | (255 - i) << 8 | (i * 7 & 0xFF);
    // 16 x 17 = 272 pixels: pixels 0 to 255 use every index once, then 256 and 257 (indexes 0 and
    // 1) are masked and the rest repeat 2 to 15.
    std::vector<uint32_t> colour(16 * 17);
    for (uint32_t i = 0; i < colour.size(); ++i) colour[i] = i & 0xFF;
    std::vector<uint8_t> mask(colour.size(), 0);
    mask[256] = 1;
    mask[257] = 1;
    Decoded d = DecodeIco(IconFile({BitmapImage(16, 17, 8, full, colour, mask)}));
    ASSERT_TRUE(d.OkExact());
    const std::vector<uint8_t> idx = d.Indexes();
    EXPECT_EQ(idx[256], 255u);
    EXPECT_EQ(idx[257], 255u);
    EXPECT_EQ(d.image->Palette()[255], 0x00FFFFFFu);
    // After requantizing, no opaque pixel keeps index 255.
    for (size_t i = 0; i < 256; ++i) ASSERT_NE(idx[i], 255u) << i;
    // The colours stay close to the file's.
    const std::vector<uint32_t> got = d.Bgra();
    for (size_t i = 0; i < 256; ++i) {
      const uint32_t want = full[i];
      // Requantizing moves colours, so each channel may differ by up to 40.
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(int((got[i] >> (8 * c)) & 0xFF), int((want >> (8 * c)) & 0xFF), 40) << i;
    }
  }
}

TEST(IcoReader, ColourBitmapsIgnoreTheMask) {
  // The top byte of each value is alpha, which only the 32-bit picture stores.
  std::vector<uint32_t> colour(4 * 3, 0x00336699);
  colour[5] = 0x80112233;
  std::vector<uint8_t> mask(4 * 3, 1);
  // Read as a type 1 icon under an upper-case .CUR name; the 24-bit picture drops the alpha byte,
  // so its pixels read opaque though every mask bit is set.
  Decoded d24 = DecodeIco(IconFile({BitmapImage(4, 3, 24, {}, colour, mask)}), u"x.CUR");
  ASSERT_TRUE(d24.OkExact());
  EXPECT_EQ(d24.Bgra()[0], 0xFF336699u);
  EXPECT_EQ(d24.Bgra()[5], 0xFF112233u);
  // Type 2 marks a cursor; at 32 bits each pixel's own alpha byte is kept, 0x80 and 0 here,
  // whatever the mask says.
  Decoded d32 = DecodeIco(IconFile({BitmapImage(4, 3, 32, {}, colour, mask)}, 2));
  ASSERT_TRUE(d32.OkExact());
  EXPECT_EQ(d32.Bgra()[5], 0x80112233u);
  EXPECT_EQ(d32.Bgra()[0], 0x00336699u);
}

TEST(IcoReader, HostileDirectories) {
  const std::vector<uint32_t> pal = {0, 0xFFFFFF};
  const auto good = IconFile({BitmapImage(8, 8, 1, pal, {}, {})});
  auto withCount = [&](uint32_t n) {
    auto v = good;
    // Bytes 4 and 5 hold the picture count.
    v[4] = uint8_t(n);
    v[5] = uint8_t(n >> 8);
    return v;
  };
  auto pointingAt = [&](uint32_t offset) {
    auto v = good;
    // Bytes 18 to 21 hold the first entry's offset.
    for (int i = 0; i < 4; ++i) v[18 + i] = uint8_t(offset >> (8 * i));
    return v;
  };
  std::vector<uint8_t> bits16 = IconFile({BitmapImage(8, 8, 16, {}, {}, {})});
  std::vector<uint8_t> truncated = good;
  // The good file is 22 + 112 bytes: a 40-byte header, 8 palette bytes, 32 colour bytes and 32
  // mask bytes. Cutting 40 leaves 94 bytes, inside the colour rows that run from 70 to 102.
  truncated.resize(good.size() - 40);  // ends inside the colour rows
  std::vector<uint8_t> png = IconFile({std::vector<uint8_t>{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A,
                                                             0x0A}});
  // The entry's size still says 8 bytes; the zeros after it only lengthen the file.
  png.resize(80, 0);  // a broken PNG stream is passed over
  std::vector<uint8_t> hugeHeader = good;
  // Bytes 22 to 25 are the picture's header size field, which is 40 in the good file.
  hugeHeader[22] = 0xF0;
  hugeHeader[25] = 0x7F;  // header size 0x7F0000F0
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char16_t* file;
    EngineResult probe, info, read;
  };
  // Count 100 fails at probing while count 99 passes it; an offset of good.size() - 20 leaves 20
  // bytes, fewer than the 40-byte bitmap header; a 0 in a later column is never checked.
  const Case cases[] = {
      {"good", good, u"a.ico", RG_OK, RG_OK, RG_OK},
      {"named .bmp", good, u"a.bmp", RG_E_UNKNOWNFORMAT, 0, 0},
      {"count 0", withCount(0), u"a.ico", RG_E_UNKNOWNFORMAT, 0, 0},
      {"count 100", withCount(100), u"a.ico", RG_E_UNKNOWNFORMAT, 0, 0},
      // The directory runs past the file: its one picture is read, the file is damaged.
      {"count 99, one entry inside", withCount(99), u"a.ico", RG_OK, RG_OK, RG_E_CORRUPT},
      {"offset past the end", pointingAt(0xFFFFFFF0u), u"a.ico", RG_OK, RG_E_UNKNOWNFORMAT, 0},
      {"offset near the end", pointingAt(uint32_t(good.size() - 20)), u"a.ico", RG_OK,
       RG_E_UNKNOWNFORMAT, 0},
      {"16 bits", bits16, u"a.ico", RG_OK, RG_E_UNSUPPORTED, 0},
      {"rows cut short", truncated, u"a.ico", RG_OK, RG_OK, RG_E_CORRUPT},
      {"broken PNG only", png, u"a.ico", RG_OK, RG_E_UNKNOWNFORMAT, 0},
      {"huge header size", hugeHeader, u"a.ico", RG_OK, RG_E_CORRUPT, 0},
      {"too short", std::vector<uint8_t>(good.begin(), good.begin() + 61), u"a.ico",
       RG_E_UNKNOWNFORMAT, 0, 0},
  };
  for (const Case& c : cases) {
    Decoded d = DecodeIco(c.bytes, c.file);
    EXPECT_EQ(d.probe, c.probe) << c.name;
    if (c.probe != RG_OK) continue;
    EXPECT_EQ(d.info, c.info) << c.name;
    if (c.info != RG_OK) continue;
    EXPECT_EQ(d.read, c.read) << c.name;
  }
}
