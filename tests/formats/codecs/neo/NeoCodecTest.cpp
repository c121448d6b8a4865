// NEOchrome pictures: files made by netpbm's ppmtoneo read like neotoppm reads them, and
// hand-built files (palette widening, odd widths, plane counts, short data) give the documented
// pictures and codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/FormatTestSupport.h"
#include "formats/codecs/neo/NeoCodec.h"

using namespace fmttest;

namespace {

Decoded DecodeNeo(const std::vector<uint8_t>& bytes) {
  // Registers the format on every call, so no test depends on another having run first; the probe,
  // info and read codes and the image all come back together in one Decoded.
  RegisterNeoFormat();
  return DecodeWith(GetNeoEntry(), bytes, u"test.neo");
}

// A header with the palette words, plane count and size; then rows of indices packed in
// 16-pixel groups of one word per plane.
std::vector<uint8_t> NeoFile(const std::vector<uint16_t>& palette, uint32_t planes, uint32_t w,
                             uint32_t h, const std::vector<uint8_t>& indices) {
  // The header is 128 zero bytes, with big-endian fields: up to 16 palette words from offset 4,
  // the plane count in byte 53, the width in 58-59 and the height in 60-61. For example, a width
  // of 321 gives f[58] = 0x01 and f[59] = 0x41.
  std::vector<uint8_t> f(128, 0);
  for (size_t i = 0; i < palette.size() && i < 16; ++i) {
    f[4 + 2 * i] = uint8_t(palette[i] >> 8);
    f[5 + 2 * i] = uint8_t(palette[i]);
  }
  f[53] = uint8_t(planes);
  f[58] = uint8_t(w >> 8);
  f[59] = uint8_t(w);
  f[60] = uint8_t(h >> 8);
  f[61] = uint8_t(h);
  // Rounds the width up to whole 16-pixel groups: 321 gives 21 groups, or 336 pixels, which the
  // stride check below relies on.
  const uint32_t groups = (w + 15) / 16;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t g = 0; g < groups; ++g)
      for (uint32_t p = 0; p < planes; ++p) {
        uint32_t word = 0;
        for (uint32_t k = 0; k < 16; ++k) {
          const uint32_t x = g * 16 + k;
          // Bit p of each index goes into plane p's word, with pixel k at 0x8000 >> k. Index 5
          // (binary 0101) sets that bit in planes 0 and 2, and pixels past the width stay 0.
          if (x < w && ((indices[size_t{y} * w + x] >> p) & 1)) word |= 0x8000u >> k;
        }
        // The words are appended after the header in row, group, plane order.
        Put16BE(f, word);
      }
  return f;
}

}  // namespace

TEST(NeoInterop, NetpbmFilesReadLikeNeotoppm) {
  if (!HaveTool("ppmtoneo") || !HaveTool("neotoppm")) GTEST_SKIP() << "netpbm is missing";
  TempDir dir;
  const uint32_t w = 320, h = 200;
  const uint8_t colours[8][3] = {{0, 0, 0},     {255, 0, 0},   {0, 255, 0},    {0, 0, 255},
                                 {255, 255, 0}, {36, 72, 108}, {255, 255, 255}, {146, 0, 219}};
  std::vector<uint8_t> rgb;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Mixes stripes with a (x * y) % 3 term, so neighbouring pixels change colour often.
      const uint8_t* c = colours[(x / 5 + y / 3 + (x * y) % 3) % 8];
      rgb.insert(rgb.end(), c, c + 3);
    }
  WritePnm(dir.Sys("in.ppm"), w, h, 3, rgb);
  ASSERT_TRUE(RunShell("ppmtoneo " + dir.Sys("in.ppm") + " > " + dir.Sys("out.neo")));
  ASSERT_TRUE(RunShell("neotoppm " + dir.Sys("out.neo") + " > " + dir.Sys("ref.ppm")));
  const PnmSamples ref = ReadPnmSamples(dir.Sys("ref.ppm"));
  ASSERT_TRUE(ref.ok);
  ASSERT_EQ(ref.maxval, 7u);  // the ST's 3-bit components
  // netpbm leaves the size fields at 0: the low-resolution screen.
  Decoded d = DecodeNeo(ReadFileBytes(dir.Sys("out.neo")));
  // On failure, prints the ReadInfo and ReadImage codes in hex.
  ASSERT_TRUE(d.OkExact()) << std::hex << d.info << " " << d.read;
  ASSERT_EQ(d.image->Width(), w);
  ASSERT_EQ(d.image->Height(), h);
  EXPECT_EQ(d.reader->GetBitsPerPixel(), 4u);
  const std::vector<uint32_t> ours = d.Bgra();
  size_t bad = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    // A 3-bit component c (bit 3 clear) widens to c x 32.
    const uint32_t want = ref.samples[3 * i + 2] * 32 | ref.samples[3 * i + 1] * 32 << 8 |
                          ref.samples[3 * i] * 32 << 16 | 0xFF000000u;
    // Counts every mismatch but reports only the first one, so a broken decode does not flood the
    // log.
    if (ours[i] != want && !bad++) ADD_FAILURE() << "pixel " << i << std::hex << " " << ours[i];
  }
  EXPECT_EQ(bad, 0u);
}

TEST(NeoReader, PaletteWidthsAndPlanes) {
  // 0x0F00 is red 0xF0, 0x0800 red 0x10 (bit 3 of a component is its lowest bit), 0x0111
  // 0x202020, 0x0FFF white.
  const std::vector<uint16_t> pal = {0x0F00, 0x0800, 0x0111, 0x0FFF, 0x0070};
  std::vector<uint8_t> idx(321 * 2);
  // Indices 0-4 stay within the five palette entries, and the last group holds a single real
  // pixel.
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = uint8_t((i * 7) % 5);
  Decoded d = DecodeNeo(NeoFile(pal, 4, 321, 2, idx));
  ASSERT_TRUE(d.OkExact());
  ASSERT_EQ(d.image->Width(), 321u);
  EXPECT_GE(d.image->StrideBytes(), 336u);  // 21 whole groups
  EXPECT_EQ(d.Indexes(), idx);
  const uint32_t* p = d.image->Palette();
  EXPECT_EQ(p[0], 0xFFF00000u);
  EXPECT_EQ(p[1], 0xFF100000u);
  EXPECT_EQ(p[2], 0xFF202020u);
  EXPECT_EQ(p[3], 0xFFF0F0F0u);
  // 0x0070 is green 7 with bit 3 clear, so it widens to 7 x 32 = 0xE0.
  EXPECT_EQ(p[4], 0xFF00E000u);

  // Two planes: indices 0-3.
  std::vector<uint8_t> two(16 * 3);
  for (size_t i = 0; i < two.size(); ++i) two[i] = uint8_t(i % 4);
  Decoded d2 = DecodeNeo(NeoFile(pal, 2, 16, 3, two));
  ASSERT_TRUE(d2.OkExact());
  EXPECT_EQ(d2.Indexes(), two);
  // The bits per pixel follow the plane count.
  EXPECT_EQ(d2.reader->GetBitsPerPixel(), 2u);

  // No planes: index 0 only.
  Decoded d0 = DecodeNeo(NeoFile(pal, 0, 20, 4, std::vector<uint8_t>(80, 3)));
  ASSERT_TRUE(d0.OkExact());
  // With zero planes no data words are written, so the 3s passed in are lost and every pixel reads
  // as index 0.
  EXPECT_EQ(d0.Indexes(), std::vector<uint8_t>(80, 0));
}

TEST(NeoReader, HostileFiles) {
  const std::vector<uint16_t> pal = {0x0777};
  // A 32x4 picture with four planes, every index 1; changed copies it and alters one byte.
  const auto good = NeoFile(pal, 4, 32, 4, std::vector<uint8_t>(128, 1));
  auto changed = [&](size_t at, uint8_t v) {
    auto f = good;
    f[at] = v;
    return f;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    EngineResult probe, info, read;
  };
  const Case cases[] = {
      {"good", good, RG_OK, RG_OK, RG_OK},
      {"flags set", changed(1, 1), RG_E_UNKNOWNFORMAT, 0, 0},
      {"medium resolution", changed(3, 1), RG_E_UNKNOWNFORMAT, 0, 0},
      {"five planes", changed(53, 5), RG_E_UNKNOWNFORMAT, 0, 0},
      {"too short", std::vector<uint8_t>(good.begin(), good.begin() + 127), RG_E_UNKNOWNFORMAT, 0, 0},
      {"height 0 only", changed(61, 0), RG_OK, RG_E_CORRUPT, 0},
      {"data cut short", std::vector<uint8_t>(good.begin(), good.end() - 1), RG_OK, RG_OK,
       RG_E_CORRUPT},
      {"header only, large size", [&] { auto f = std::vector<uint8_t>(good.begin(), good.begin() + 128);
                                        // A width of 0x4000 (16384) and a height of 0x1000 (4096)
                                        // pass ReadInfo, but with no data after the header the
                                        // read gives RG_E_CORRUPT.
                                        f[58] = 0x40; f[59] = 0; f[60] = 0x10; f[61] = 0; return f; }(),
       RG_OK, RG_OK, RG_E_CORRUPT},
      {"beyond the size limit", [&] { auto f = good; f[58] = f[59] = f[60] = f[61] = 0xFF; return f; }(),
       RG_OK, RG_E_CORRUPT, 0},
  };
  for (const Case& c : cases) {
    Decoded d = DecodeNeo(c.bytes);
    EXPECT_EQ(d.probe, c.probe) << c.name;
    // Info is checked only when the probe succeeds, and the read only when info succeeds.
    if (c.probe != RG_OK) continue;
    EXPECT_EQ(d.info, c.info) << c.name;
    if (c.info != RG_OK) continue;
    EXPECT_EQ(d.read, c.read) << c.name;
  }
}
