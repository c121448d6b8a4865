// The block decoder and encoder on hand-made blocks, the reader on hand-made and hostile headers,
// and the writer's layout.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "DdsTestUtil.h"
#include "core/foundation/CpuFeatures.h"
#include "core/pixel/PixelConvert.h"

namespace ddstest {
namespace {

std::vector<uint8_t> DecodeBlock(uint32_t digit, const std::vector<uint8_t>& block) {
  std::vector<uint8_t> px(64, 0xAA);
  dds::DecodeDxtBlock(digit, block.data(), px.data());
  return px;
}

// Access to the reader's slots.
class ReaderProbe : public rg_dds_Reader {
 public:
  using rg_dds_Reader::Decode;
  using rg_dds_Reader::ReadHeader;
  using rg_dds_Reader::rg_dds_Reader;
};

// Access to WriteImage, to call it with what the writer framework never passes.
class WriterProbe : public rg_dds_Writer {
 public:
  using rg_dds_Writer::rg_dds_Writer;
  using rg_dds_Writer::WriteImage;
};

TEST(DxtDecode, ColourPalettes) {
  // c0 = white (0xFFFF) > c1 = black: four colours, thirds rounded up.
  std::vector<uint8_t> four = {0xFF, 0xFF, 0x00, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};  // indices 0,1,2,3
  std::vector<uint8_t> px = DecodeBlock(1, four);
  const uint8_t expected4[4] = {255, 0, 170, 85};  // (2*255+0+1)/3, (255+0+1)/3
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(px[4 * i], expected4[i]) << i;
    EXPECT_EQ(px[4 * i + 2], expected4[i]) << i;
    EXPECT_EQ(px[4 * i + 3], 255) << i;
  }
  // c0 = black <= c1 = pure red (0xF800): three colours and transparent black.
  std::vector<uint8_t> three = {0x00, 0x00, 0x00, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4};
  px = DecodeBlock(1, three);
  EXPECT_EQ((std::vector<uint8_t>(px.begin(), px.begin() + 16)),
            (std::vector<uint8_t>{0, 0, 0, 255, 0, 0, 255, 255, 0, 0, 128, 255, 0, 0, 0, 0}));
  // 5:6:5 expansion: r = 1, g = 1, b = 1 give 8, 4, 8 ((v * 255 + 15) / 31 and + 31) / 63).
  px = DecodeBlock(1, {0x21, 0x08, 0x00, 0x00, 0, 0, 0, 0});
  EXPECT_EQ(px[0], 8);
  EXPECT_EQ(px[1], 4);
  EXPECT_EQ(px[2], 8);
}

TEST(DxtDecode, AlphaBlocks) {
  // DXT3: explicit alpha, 4 bits per pixel, first pixel in the low bits; the colour block (here
  // with c0 <= c1) has four colours, so index 3 is a third of the way from white to black.
  std::vector<uint8_t> b3 = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                             0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::vector<uint8_t> px = DecodeBlock(3, b3);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(px[4 * i + 3], i * 17) << i;
    EXPECT_EQ(px[4 * i], 170);
    EXPECT_EQ(px[4 * i + 2], 170);
  }
  // DXT5, eight values (a0 > a1): indices 0..7 in order.
  std::vector<uint8_t> b5 = {210, 70, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
  uint64_t bits = 0;
  for (uint64_t i = 0; i < 16; ++i) bits |= (i % 8) << (3 * i);
  for (int i = 0; i < 6; ++i) b5[2 + i] = uint8_t(bits >> (8 * i));
  px = DecodeBlock(5, b5);
  const uint8_t eight[8] = {210, 70, 190, 170, 150, 130, 110, 90};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(px[4 * i + 3], eight[i % 8]) << i;
  // Six values (a0 <= a1), then 0 and 255.
  b5[0] = 50;
  b5[1] = 100;
  px = DecodeBlock(5, b5);
  const uint8_t six[8] = {50, 100, 60, 70, 80, 90, 0, 255};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(px[4 * i + 3], six[i % 8]) << i;
  // DXT4 decodes like DXT5, DXT2 like DXT3.
  EXPECT_EQ(DecodeBlock(4, b5), DecodeBlock(5, b5));
  EXPECT_EQ(DecodeBlock(2, b3), DecodeBlock(3, b3));
}

// The colour block of DXT2 to DXT5 has four colours whatever the order of its end points; only
// DXT1 turns to three colours and transparent black when c0 <= c1.
TEST(DxtDecode, ColourModeOfEachFormat) {
  struct Case {
    const char* name;
    uint8_t colour[8];         // c0, c1, indices 0, 1, 2, 3 in every row
    uint8_t expected[4][4];    // BGRA of indices 0 to 3 (alpha of the colour block)
  } cases[] = {
      {"black <= white", {0x00, 0x00, 0xFF, 0xFF, 0xE4, 0xE4, 0xE4, 0xE4},
       {{0, 0, 0, 255}, {255, 255, 255, 255}, {85, 85, 85, 255}, {170, 170, 170, 255}}},
      {"white > black", {0xFF, 0xFF, 0x00, 0x00, 0xE4, 0xE4, 0xE4, 0xE4},
       {{255, 255, 255, 255}, {0, 0, 0, 255}, {170, 170, 170, 255}, {85, 85, 85, 255}}},
      {"equal end points", {0x00, 0xF8, 0x00, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4},
       {{0, 0, 255, 255}, {0, 0, 255, 255}, {0, 0, 255, 255}, {0, 0, 255, 255}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool ordered = (c.colour[0] | c.colour[1] << 8) > (c.colour[2] | c.colour[3] << 8);
    for (uint32_t digit = 1; digit <= 5; ++digit) {
      SCOPED_TRACE(digit);
      std::vector<uint8_t> block;
      if (digit == 2 || digit == 3) block.assign(8, 0xFF);  // explicit alpha 255
      if (digit >= 4) block = {255, 255, 0, 0, 0, 0, 0, 0};  // a0 = a1 = 255, indices 0
      block.insert(block.end(), c.colour, c.colour + 8);
      const std::vector<uint8_t> px = DecodeBlock(digit, block);
      for (int i = 0; i < 16; ++i) {
        const int index = i % 4;
        std::vector<uint8_t> want(c.expected[index], c.expected[index] + 4);
        if (digit == 1 && !ordered) {
          // Three colours: the halfway colour, then transparent black.
          if (index == 2)
            for (int k = 0; k < 3; ++k) want[k] = uint8_t((c.expected[0][k] + c.expected[1][k] + 1) / 2);
          if (index == 3) want = {0, 0, 0, 0};
        }
        EXPECT_EQ(std::vector<uint8_t>(px.begin() + 4 * i, px.begin() + 4 * i + 4), want) << i;
      }
    }
  }
}

std::vector<uint8_t> Solid(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  std::vector<uint8_t> px;
  for (int i = 0; i < 16; ++i) px.insert(px.end(), {b, g, r, a});
  return px;
}

TEST(DxtEncode, EdgeCases) {
  DxtEncoderContext ctx;
  // DXT1, every alpha below 64: c0 = c1 = 0 and all indices 3.
  InitDxtEncoder(&ctx, 1);
  EXPECT_EQ(ctx.blockSize, 8u);
  std::vector<uint8_t> px = Solid(200, 100, 50, 63);
  EncodeDxtBlock(&ctx, px.data());
  EXPECT_EQ((std::vector<uint8_t>(ctx.block, ctx.block + 8)),
            (std::vector<uint8_t>{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));

  // A single opaque colour: the two colours around it, every pixel the same index, decoded close.
  px = Solid(100, 150, 200, 255);
  EncodeDxtBlock(&ctx, px.data());
  const uint32_t c0 = ctx.block[0] | ctx.block[1] << 8, c1 = ctx.block[2] | ctx.block[3] << 8;
  EXPECT_NE(c0, c1);
  for (int r = 1; r < 4; ++r) EXPECT_EQ(ctx.block[4 + r], ctx.block[4]);
  EXPECT_TRUE(ctx.block[4] == 0x00 || ctx.block[4] == 0x55 || ctx.block[4] == 0xAA ||
              ctx.block[4] == 0xFF);
  std::vector<uint8_t> out = DecodeBlock(1, std::vector<uint8_t>(ctx.block, ctx.block + 8));
  EXPECT_NEAR(out[0], 100, 4);
  EXPECT_NEAR(out[1], 150, 2);
  EXPECT_NEAR(out[2], 200, 4);
  EXPECT_EQ(out[3], 255);

  // Some transparent pixels: three-colour mode, index 3 exactly where alpha was below 64.
  px = Solid(0, 0, 255, 255);
  for (int i : {0, 5, 10, 15}) px[4 * i + 3] = 10;
  for (int i : {1, 6}) px[4 * i] = 255;  // two blue-ish pixels too
  EncodeDxtBlock(&ctx, px.data());
  EXPECT_LE(ctx.block[0] | ctx.block[1] << 8, ctx.block[2] | ctx.block[3] << 8);
  out = DecodeBlock(1, std::vector<uint8_t>(ctx.block, ctx.block + 8));
  for (int i = 0; i < 16; ++i) {
    const bool clear = i == 0 || i == 5 || i == 10 || i == 15;
    EXPECT_EQ(out[4 * i + 3], clear ? 0 : 255) << i;
    if (!clear) {
      EXPECT_NEAR(out[4 * i + 2], 255, 8) << i;
    }
  }

  // Black and white are exact end points (error 0 needs no refinement).
  px = Solid(0, 0, 0, 255);
  for (int i = 8; i < 16; ++i) px[4 * i] = px[4 * i + 1] = px[4 * i + 2] = 255;
  EncodeDxtBlock(&ctx, px.data());
  out = DecodeBlock(1, std::vector<uint8_t>(ctx.block, ctx.block + 8));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[4 * i], i < 8 ? 0 : 255) << i;
}

// DXT1 keeps its three-colour mode for opaque blocks that it fits better; DXT2 to DXT5 write
// four-colour blocks only (c0 > c1, or equal end points with every index 0), which every decoder
// reads alike.
TEST(DxtEncode, AlphaFormatsWriteFourColourBlocks) {
  struct Case {
    const char* name;
    std::vector<uint8_t> pixels;
  };
  std::vector<Case> cases;
  {
    // Rows of black, white and grey 128: three colours fit it exactly.
    std::vector<uint8_t> px;
    for (int i = 0; i < 16; ++i) {
      const uint8_t v = i < 4 ? 0 : i < 8 ? 255 : 128;
      px.insert(px.end(), {v, v, v, 255});
    }
    cases.push_back({"black, white, grey", px});
    // Two colours and the colour halfway between them.
    px.clear();
    for (int i = 0; i < 16; ++i) {
      const int t = i % 3;
      px.insert(px.end(), {uint8_t(t == 0 ? 16 : t == 1 ? 216 : 116),
                           uint8_t(t == 0 ? 200 : t == 1 ? 40 : 120), 96, 200});
    }
    cases.push_back({"halfway", px});
    cases.push_back({"single colour", Solid(100, 150, 200, 128)});
  }
  std::mt19937 rng(3);
  for (int t = 0; t < 200; ++t) {
    // Smooth blocks: a base colour and small steps, as in photographs.
    std::vector<uint8_t> px;
    const int base[3] = {int(rng() % 200), int(rng() % 200), int(rng() % 200)};
    for (int i = 0; i < 16; ++i)
      for (int k = 0; k < 4; ++k)
        px.push_back(uint8_t(k == 3 ? rng() % 256 : base[k] + int(rng() % 40)));
    cases.push_back({"smooth", px});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t digit = 2; digit <= 5; ++digit) {
      SCOPED_TRACE(digit);
      DxtEncoderContext ctx;
      InitDxtEncoder(&ctx, digit);
      EncodeDxtBlock(&ctx, c.pixels.data());
      const uint8_t* colour = ctx.block + 8;
      const uint32_t c0 = colour[0] | colour[1] << 8, c1 = colour[2] | colour[3] << 8;
      const bool allZero = !colour[4] && !colour[5] && !colour[6] && !colour[7];
      ASSERT_TRUE(c0 > c1 || (c0 == c1 && allZero)) << c0 << " " << c1;
    }
  }
  // The grey rows as DXT1: three colours, read back exactly.
  const std::vector<uint8_t>& rows = cases[0].pixels;
  DxtEncoderContext ctx;
  InitDxtEncoder(&ctx, 1);
  EncodeDxtBlock(&ctx, rows.data());
  EXPECT_LE(ctx.block[0] | ctx.block[1] << 8, ctx.block[2] | ctx.block[3] << 8);
  EXPECT_EQ(DecodeBlock(1, std::vector<uint8_t>(ctx.block, ctx.block + 8)), rows);
}

TEST(DxtEncode, AlphaModes) {
  DxtEncoderContext ctx;
  // DXT3: each alpha rounded to the nearest step of 17, from 8 below to 8 above it.
  InitDxtEncoder(&ctx, 3);
  EXPECT_EQ(ctx.blockSize, 16u);
  std::vector<uint8_t> px = Solid(10, 20, 30, 0);
  for (int i = 0; i < 16; ++i) px[4 * i + 3] = uint8_t(std::clamp(i * 17 + (i % 2 ? 8 : -8), 0, 255));
  EncodeDxtBlock(&ctx, px.data());
  std::vector<uint8_t> out = DecodeBlock(3, std::vector<uint8_t>(ctx.block, ctx.block + 16));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[4 * i + 3], i * 17) << i;

  // DXT5 with 0 and 255 present: six-value mode (a0 <= a1), exact 0 and 255.
  InitDxtEncoder(&ctx, 5);
  for (int i = 0; i < 16; ++i) px[4 * i + 3] = i < 4 ? 0 : i < 8 ? 255 : 100;
  EncodeDxtBlock(&ctx, px.data());
  EXPECT_LE(ctx.block[0], ctx.block[1]);
  out = DecodeBlock(5, std::vector<uint8_t>(ctx.block, ctx.block + 16));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[4 * i + 3], i < 4 ? 0 : i < 8 ? 255 : 100) << i;

  // A smooth ramp without the extremes: eight-value mode fits it better (a0 > a1).
  for (int i = 0; i < 16; ++i) px[4 * i + 3] = uint8_t(20 + 14 * i);
  EncodeDxtBlock(&ctx, px.data());
  EXPECT_GT(ctx.block[0], ctx.block[1]);
  out = DecodeBlock(5, std::vector<uint8_t>(ctx.block, ctx.block + 16));
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(out[4 * i + 3], 20 + 14 * i, 10) << i;

  // One alpha value: exact.
  for (int i = 0; i < 16; ++i) px[4 * i + 3] = 77;
  EncodeDxtBlock(&ctx, px.data());
  out = DecodeBlock(5, std::vector<uint8_t>(ctx.block, ctx.block + 16));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[4 * i + 3], 77) << i;

  // Values near 0 and 255 in a block that holds both extremes take the exact 0 or 255 when
  // those are nearest, not the nearest interpolated value.
  const uint8_t nearExtremes[16] = {241, 176, 215, 185, 7, 216, 180, 191, 155, 254, 251, 178, 246, 2, 168, 221};
  for (int i = 0; i < 16; ++i) px[4 * i + 3] = nearExtremes[i];
  EncodeDxtBlock(&ctx, px.data());
  out = DecodeBlock(5, std::vector<uint8_t>(ctx.block, ctx.block + 16));
  EXPECT_LE(out[4 * 4 + 3], 7);
  EXPECT_LE(out[4 * 13 + 3], 7);
  EXPECT_GE(out[4 * 9 + 3], 240);

  // DXT4 is encoded as DXT5, DXT2 as DXT3.
  DxtEncoderContext a, b;
  InitDxtEncoder(&a, 4);
  InitDxtEncoder(&b, 5);
  EncodeDxtBlock(&a, px.data());
  EncodeDxtBlock(&b, px.data());
  EXPECT_EQ(0, std::memcmp(a.block, b.block, 16));
}

// Alpha precision over many blocks of different kinds (uniformly random, a narrow band, a band
// with some 0 and 255, a ramp, two clusters with a lone value): DXT3 within 8 of each value,
// DXT5 within 1/14 of the block's alpha range (rounded) as the decoder reads it.
TEST(DxtEncode, AlphaStaysWithinItsBounds) {
  std::mt19937 rng(7);
  int worst3 = 0, worst5 = 0;
  for (int t = 0; t < 3000; ++t) {
    std::vector<uint8_t> px(64);
    int lo = int(rng() % 256), hi = int(rng() % 256);
    if (lo > hi) std::swap(lo, hi);
    const int kind = t % 5;
    for (int i = 0; i < 16; ++i) {
      const int band = lo + int(rng() % uint32_t(hi - lo + 1));
      int a = band;
      if (kind == 0) a = int(rng() % 256);
      if (kind == 2 && rng() % 3 == 0) a = rng() % 2 ? 255 : 0;
      if (kind == 3) a = lo + (hi - lo) * i / 15;
      if (kind == 4) a = i == 5 ? hi : (i & 1 ? lo : std::min(lo + 3, 255));
      px[4 * i] = uint8_t(rng());
      px[4 * i + 1] = uint8_t(rng());
      px[4 * i + 2] = uint8_t(rng());
      px[4 * i + 3] = uint8_t(a);
    }
    int range = 0;
    for (int i = 0; i < 16; ++i)
      for (int j = 0; j < 16; ++j) range = std::max(range, px[4 * i + 3] - px[4 * j + 3]);
    for (uint32_t digit : {3u, 5u}) {
      DxtEncoderContext ctx;
      InitDxtEncoder(&ctx, digit);
      EncodeDxtBlock(&ctx, px.data());
      const std::vector<uint8_t> out = DecodeBlock(digit, std::vector<uint8_t>(ctx.block, ctx.block + 16));
      for (int i = 0; i < 16; ++i) {
        const int e = std::abs(int(out[4 * i + 3]) - int(px[4 * i + 3]));
        if (digit == 3) {
          worst3 = std::max(worst3, e);
        } else {
          worst5 = std::max(worst5, e);
          ASSERT_LE(14 * e, range + 9) << "block " << t << " pixel " << i << " alpha " << int(px[4 * i + 3]);
        }
      }
    }
  }
  EXPECT_LE(worst3, 8);
  EXPECT_LE(worst5, 18);
}

// The kinds of blocks the encoder meets, 16 BGRA pixels each.
std::vector<std::vector<uint8_t>> BlockTable() {
  std::mt19937 rng(19);
  auto random = [&](int lo, int hi) { return uint8_t(lo + int(rng() % uint32_t(hi - lo + 1))); };
  std::vector<std::vector<uint8_t>> blocks;
  for (int t = 0; t < 60; ++t) {
    for (int kind = 0; kind < 12; ++kind) {
      std::vector<uint8_t> px(64);
      const int base[3] = {random(0, 255), random(0, 255), random(0, 255)};
      uint8_t palette[3][3];
      for (auto& c : palette)
        for (uint8_t& v : c) v = random(0, 255);
      for (int i = 0; i < 16; ++i) {
        uint8_t* p = px.data() + 4 * i;
        for (int k = 0; k < 3; ++k) {
          switch (kind) {
            case 0: p[k] = random(0, 255); break;  // noise
            case 1: p[k] = uint8_t(std::clamp(base[k] + int(random(0, 12)) - 6, 0, 255)); break;
            case 2: p[k] = uint8_t(std::clamp(base[k] + 5 * (i % 4) + 3 * (i / 4) * (k + 1) - 20 + int(random(0, 4)), 0, 255)); break;
            case 3: p[k] = palette[i % 3][k]; break;  // three colours
            case 4: p[k] = uint8_t(base[k]); break;   // one colour
            case 5: p[k] = i % 2 ? 255 : 0; break;    // extremes
            case 6: p[k] = uint8_t(std::clamp(base[k] + int(i % 2), 0, 255)); break;  // near-equal
            // Corners of the colour cube: far from most palettes (distances beyond 16 bits).
            case 10: p[k] = (palette[i % 3][k] & 1) ? 255 : palette[i % 3][k] & 6; break;
            // A colour with equal blue and red, half the pixels a step bluer or redder: the
            // pairs of it with either have equal errors, and the search keeps the first.
            case 11: {
              const int v = std::min(base[0] & 0xF8, 216), step = 8 * (1 + t % 4);
              const bool up = (i % 4 == 2 && k == 0) || (i % 4 == 3 && k == 2);
              p[k] = uint8_t(k == 1 ? base[1] & 0xFC : v + (up ? step : 0));
              break;
            }
            default: p[k] = uint8_t(std::clamp(base[k] + int(random(0, 40)), 0, 255)); break;
          }
        }
        switch (kind) {
          case 7: p[3] = uint8_t(17 * i); break;                       // alpha ramp
          case 8: p[3] = i % 3 ? random(0, 255) : random(0, 63); break;  // some transparent
          case 9: p[3] = uint8_t(std::clamp(base[0] + 3 * i - 24, 0, 255)); break;  // narrow ramp
          case 0: p[3] = random(0, 255); break;
          default: p[3] = 255; break;
        }
      }
      blocks.push_back(px);
    }
  }
  return blocks;
}

// Switches the encoder to one of its paths: 0 plain integers, 1 four lanes (SSE2), 2 sixteen
// 16-bit lanes (AVX2). False when the processor lacks it.
bool UsePath(const CpuFeatureFlags& detected, int path) {
  CpuFeatures = detected;
  if (path < 2) CpuFeatures.avx2 = false;
  if (path < 1) CpuFeatures.sse2 = false;
  return path == 0 || (path == 1 && detected.sse2) || (path == 2 && CanUseAvx2(detected));
}

// The encoder's vector searches measure candidate palettes several pixels at a time and keep
// distances between steps; they must choose exactly the end points of the straightforward
// search, which measures every palette pixel by pixel in plain integers (the path without SSE2).
TEST(DxtEncode, VectorSearchesWriteThePlainSearchsBlocks) {
  const CpuFeatureFlags saved = CpuFeatures;
  DetectCpuFeatures();
  const CpuFeatureFlags detected = CpuFeatures;
  const std::vector<std::vector<uint8_t>> blocks = BlockTable();
  std::vector<std::vector<uint8_t>> plain;
  for (uint32_t digit = 1; digit <= 5; ++digit) {
    UsePath(detected, 0);
    for (const auto& px : blocks) {
      DxtEncoderContext ctx;
      InitDxtEncoder(&ctx, digit);
      EncodeDxtBlock(&ctx, px.data());
      plain.emplace_back(ctx.block, ctx.block + 16);
    }
  }
  for (int path : {1, 2}) {
    SCOPED_TRACE(path == 1 ? "four lanes" : "sixteen lanes");
    if (!UsePath(detected, path)) continue;
    int differences = 0;
    size_t at = 0;
    for (uint32_t digit = 1; digit <= 5; ++digit) {
      for (size_t b = 0; b < blocks.size(); ++b, ++at) {
        DxtEncoderContext ctx;
        InitDxtEncoder(&ctx, digit);
        EncodeDxtBlock(&ctx, blocks[b].data());
        if (std::memcmp(ctx.block, plain[at].data(), 16) != 0 && ++differences <= 5)
          ADD_FAILURE() << "DXT" << digit << " block " << b << " (kind " << b % 12 << ") differs";
      }
    }
    EXPECT_EQ(differences, 0);
  }
  CpuFeatures = saved;
}

TEST(DdsHeader, PixelFormats) {
  struct Case {
    const char* name;
    std::vector<uint8_t> header;
    EngineResult info;
    uint32_t bits = 0;
    AlphaMode alpha = AM_NONE;
  };
  auto premul = Header(4, 4, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0x1 | 0x8000);
  std::vector<Case> cases = {
      {"dxt1", Header(4, 4, dds::DxtCode(1)), RG_OK, 23, AM_PREMULTIPLIED},
      {"dxt2", Header(4, 4, dds::DxtCode(2)), RG_OK, 26, AM_PREMULTIPLIED},
      {"dxt3", Header(4, 4, dds::DxtCode(3)), RG_OK, 30, AM_STRAIGHT},
      {"dxt4", Header(4, 4, dds::DxtCode(4)), RG_OK, 26, AM_PREMULTIPLIED},
      {"dxt5", Header(4, 4, dds::DxtCode(5)), RG_OK, 30, AM_STRAIGHT},
      {"rgb24", Header(4, 4, 0, 24, 0xFF0000, 0xFF00, 0xFF), RG_OK, 24, AM_NONE},
      {"rgba32", Header(4, 4, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0x1), RG_OK, 32,
       AM_STRAIGHT},
      {"premultiplied", premul, RG_OK, 32, AM_PREMULTIPLIED},
      {"rgb16", Header(4, 4, 0, 16, 0xF800, 0x7E0, 0x1F), RG_OK, 16, AM_NONE},
      {"8 bits", Header(4, 4, 0, 8, 0xE0, 0x1C, 0x3), RG_E_UNSUPPORTED},
      {"33 bits", Header(4, 4, 0, 33, 0xFF0000, 0xFF00, 0xFF), RG_E_UNSUPPORTED},
      {"dxt6", Header(4, 4, dds::DxtCode(6)), RG_E_UNSUPPORTED},
      {"ati2", Header(4, 4, 0x32495441), RG_E_UNSUPPORTED},
      {"huge", Header(1u << 25, 4, dds::DxtCode(1)), RG_E_CORRUPT},
      {"huge area", Header(1u << 24, 1u << 24, dds::DxtCode(1)), RG_E_CORRUPT},
      {"zero", Header(0, 4, dds::DxtCode(1)), RG_E_CORRUPT},
  };
  {
    auto h = Header(4, 4, dds::DxtCode(1));
    Set32(h, 80, 0);  // neither RGB nor four-character code
    cases.push_back({"no format", h, RG_E_UNSUPPORTED});
    h = Header(4, 4, dds::DxtCode(1));
    Set32(h, 108, 0x8);  // no texture cap
    cases.push_back({"no texture", h, RG_E_UNSUPPORTED});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file = c.header;
    file.resize(file.size() + 64, 0);
    Decoded d = Decode(file);
    EXPECT_EQ(d.probe, RG_OK);
    EXPECT_EQ(d.info, c.info);
    if (c.info != RG_OK) continue;
    EXPECT_EQ(d.reader->GetBitsPerPixel(), c.bits);
    EXPECT_EQ(d.reader->GetAlphaMode(), c.alpha);
  }
  // The probe: 128 bytes and the magic.
  RegisterDdsFormat();
  std::vector<uint8_t> h = Header(4, 4, dds::DxtCode(1));
  for (size_t n : {size_t{127}, size_t{128}}) {
    rgMemoryBlock* m = rgMemoryBlock::CreateCopy(h.data(), static_cast<uint32_t>(n), u"x");
    EXPECT_EQ(ProbeDdsFile(m), n == 128 ? RG_OK : RG_E_UNKNOWNFORMAT);
    m->Release();
  }
  h[3] = 'X';
  rgMemoryBlock* m = rgMemoryBlock::CreateCopy(h.data(), 128, u"x");
  EXPECT_EQ(ProbeDdsFile(m), RG_E_UNKNOWNFORMAT);
  m->Release();
}

TEST(DdsRead, UncompressedMasksAndPitch) {
  // 3 x 2, 24 bits, a pitch of 10 (not a multiple of 4) given by the header.
  std::vector<uint8_t> f = Header(3, 2, 0, 24, 0xFF0000, 0xFF00, 0xFF);
  Set32(f, 8, 0x100F);
  Set32(f, 20, 10);
  const std::vector<uint8_t> rows = {1,  2,  3,  4,  5,  6,  7,  8,  9,  0xEE,
                                     10, 11, 12, 13, 14, 15, 16, 17, 18, 0xEE};
  f.insert(f.end(), rows.begin(), rows.end());
  Decoded d = Decode(f);
  ASSERT_EQ(d.read, RG_OK);
  EXPECT_EQ(d.Bytes(), (std::vector<uint8_t>{1,  2,  3,  255, 4,  5,  6,  255, 7,  8,  9,  255,
                                             10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255}));

  // 16-bit 5:6:5 without a pitch flag: rows of 2 x 2 = 4 bytes; full scale maps to 255.
  f = Header(2, 1, 0, 16, 0xF800, 0x7E0, 0x1F);
  f.insert(f.end(), {0xFF, 0xFF, 0x1F, 0x00});
  Decoded e = Decode(f);
  ASSERT_EQ(e.read, RG_OK);
  EXPECT_EQ(e.Bytes(), (std::vector<uint8_t>{255, 255, 255, 255, 255, 0, 0, 255}));

  // 1-5-5-5 with an alpha bit; 32-bit with alpha bits at the bottom (R G B A order masks).
  f = Header(2, 1, 0, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0x1);
  f.insert(f.end(), {0x00, 0x80, 0xFF, 0x7F});
  Decoded g = Decode(f);
  ASSERT_EQ(g.read, RG_OK);
  EXPECT_EQ(g.Bytes(), (std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 255, 0}));
  f = Header(1, 1, 0, 32, 0xFF000000u, 0xFF0000, 0xFF00, 0xFF, 0x1);
  f.insert(f.end(), {0x44, 0x33, 0x22, 0x11});
  Decoded k = Decode(f);
  ASSERT_EQ(k.read, RG_OK);
  EXPECT_EQ(k.Bytes(), (std::vector<uint8_t>{0x33, 0x22, 0x11, 0x44}));
}

TEST(DdsRead, BlocksFillWholeBlockTargetsAndIgnoreMipCounts) {
  // 5 x 3 DXT1: 2 x 1 blocks; the first red, the second green. A huge mip count changes nothing.
  std::vector<uint8_t> f = Header(5, 3, dds::DxtCode(1));
  Set32(f, 28, 0xFFFFFFFFu);
  f.insert(f.end(), {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0, 0xE0, 0x07, 0xE0, 0x07, 0, 0, 0, 0});
  Decoded d = Decode(f);
  ASSERT_EQ(d.read, RG_OK);
  EXPECT_EQ(d.reader->GetMinStride(), 8u * 4);
  EXPECT_EQ(d.reader->GetMinRows(), 4u);
  const std::vector<uint8_t> px = d.Bytes();
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 5; ++x) {
      const uint8_t* p = px.data() + 4 * (y * 5 + x);
      EXPECT_EQ(p[2], x < 4 ? 255 : 0) << x << "," << y;
      EXPECT_EQ(p[1], x < 4 ? 0 : 255) << x << "," << y;
    }
}

TEST(DdsRead, AbortFlagEndsTheDecodeQuietly) {
  for (uint32_t fourcc : {dds::DxtCode(1), 0u}) {
    std::vector<uint8_t> f =
        fourcc ? Header(8, 8, fourcc) : Header(8, 8, 0, 32, 0xFF0000, 0xFF00, 0xFF);
    f.resize(f.size() + 256, 0xFF);
    RegisterDdsFormat();
    rgMemoryBlock* source =
        rgMemoryBlock::CreateCopy(f.data(), static_cast<uint32_t>(f.size()), u"a.dds");
    auto* reader = new ReaderProbe(source, GetDdsEntry());
    source->Release();
    ASSERT_EQ(reader->ReadHeader(nullptr), RG_OK);
    rgImage* image = CreateImage(PF_BGRA, 8, 8, false, 0, 32, 8);
    std::memset(image->GetPixels(), 0x11, image->StrideBytes() * 8);
    const uint8_t abort = 1;
    EXPECT_EQ(reader->Decode(image, false, nullptr, &abort), RG_OK);
    EXPECT_EQ(image->RowBytes(0)[0], 0x11);  // nothing was decoded
    EXPECT_EQ(reader->Decode(image, false, nullptr, nullptr), RG_OK);
    EXPECT_EQ(image->RowBytes(0)[0], fourcc ? 0 : 0xFF);  // DXT1: c0 = c1, index 3 is black
    image->Release();
    reader->Release();
  }
}

TEST(DdsHostile, TruncatedAndOffsetData) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    EngineResult info, read;
  };
  std::vector<Case> cases;
  {
    auto f = Header(8, 8, dds::DxtCode(5));
    f.resize(128 + 16 * 3);  // 4 blocks needed, 3 given
    cases.push_back({"dxt5 truncated", f, RG_OK, RG_E_CORRUPT});
  }
  {
    auto f = Header(8, 8, dds::DxtCode(1));
    Set32(f, 4, 0xFFFFFFF0u);  // data start far behind the end
    f.resize(128 + 32);
    cases.push_back({"header size", f, RG_OK, RG_E_CORRUPT});
  }
  {
    auto f = Header(4, 4, 0, 32, 0xFF0000, 0xFF00, 0xFF);
    Set32(f, 8, 0x100F);
    Set32(f, 20, 0xFFFFFFFFu);  // a pitch that leaves the file after the first row
    f.resize(128 + 64);
    cases.push_back({"pitch", f, RG_OK, RG_E_CORRUPT});
  }
  {
    auto f = Header(4000, 4000, 0, 32, 0xFF0000, 0xFF00, 0xFF);
    f.resize(200);
    cases.push_back({"large rgb, no data", f, RG_OK, RG_E_CORRUPT});
  }
  {
    auto f = Header(4, 4, 0, 32, 0, 0, 0, 0);  // no masks at all: black, opaque
    f.resize(128 + 64, 0x5A);
    cases.push_back({"empty masks", f, RG_OK, RG_OK});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = Decode(c.file);
    EXPECT_EQ(d.info, c.info);
    if (c.info == RG_OK) {
      EXPECT_EQ(d.read, c.read);
    }
  }
  // Every prefix of a valid file fails cleanly or reads.
  auto f = Header(8, 4, dds::DxtCode(3));
  f.resize(128 + 32, 0x37);
  for (size_t n = 1; n < f.size(); ++n) {
    Decoded d = Decode(std::vector<uint8_t>(f.begin(), f.begin() + n));
    if (n < 128) {
      EXPECT_EQ(d.probe, RG_E_UNKNOWNFORMAT) << n;
    } else {
      EXPECT_EQ(d.read, n < f.size() ? RG_E_CORRUPT : RG_OK) << n;
    }
  }
}

TEST(DdsHostile, DamagedSurfacesNeverReadOutside) {
  // Random bytes of valid surfaces overwritten: every decode ends with a result code; the
  // sanitizer builds check the memory accesses.
  std::vector<std::vector<uint8_t>> seeds;
  for (uint32_t digit : {1u, 3u, 5u}) {
    auto f = Header(7, 5, dds::DxtCode(digit));
    f.resize(128 + 4 * dds::DxtBlockBytes(digit), 0x6B);
    seeds.push_back(f);
  }
  auto rgb = Header(5, 3, 0, 24, 0xFF0000, 0xFF00, 0xFF);
  rgb.resize(128 + 16 * 3, 0x21);
  seeds.push_back(rgb);
  uint32_t state = 777;
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  for (const auto& good : seeds) {
    for (int round = 0; round < 400; ++round) {
      std::vector<uint8_t> bytes = good;
      const int hits = 1 + next() % 4;
      for (int k = 0; k < hits; ++k) bytes[4 + next() % (bytes.size() - 4)] = uint8_t(next());
      // Pictures that a damaged size makes large are not decoded (that takes only time).
      Decoded d = Decode(bytes, 1u << 16);
      if (d.info == RG_OK) {
        EXPECT_TRUE(d.read == RG_OK || d.read == RG_NOTHING_TO_DO || d.read == RG_E_CORRUPT ||
                    d.read == RG_E_OUTOFMEMORY)
            << d.read;
      } else {
        EXPECT_TRUE(d.info == RG_E_CORRUPT || d.info == RG_E_UNSUPPORTED) << d.info;
      }
    }
  }
}

TEST(DdsWrite, SurfaceSizesAndMipChains) {
  TempDir dir;
  struct Case {
    const char16_t* option;
    uint32_t w, h;
    ColorFormat mask;
    uint32_t surfaceW, surfaceH, levels;
    uint32_t headerFlags, pfFlags, pitchOrLinear;
    size_t fileSize;
  } cases[] = {
      // 5 x 3 as DXT5 without mip-maps: an 8 x 4 surface, one level.
      {u"DXT5 (no mip-map)", 5, 3, CF_RGBA32, 8, 4, 1, 0xA1007, 0x4, 32, 128 + 32},
      // 16 x 4 DXT1 mip-mapped: 16x4, 8x2, 4x1, 2x1, 1x1 = 4 + 2 + 1 + 1 + 1 blocks.
      {u"DXT1 (mip-mapped)", 16, 4, CF_RGBA32, 16, 4, 5, 0xA1007, 0x4, 32, 128 + 9 * 8},
      {u"DXT3 (mip-mapped)", 3, 3, CF_RGBA32, 4, 4, 3, 0xA1007, 0x4, 16, 128 + 3 * 16},
      // Uncompressed: pitch bytes x width, rows of every level without padding.
      {u"Uncomp(no mip-map)", 5, 2, CF_RGB24, 8, 2, 1, 0x2100F, 0x40, 24, 128 + 24 * 2},
      {u"Uncomp(no mip-map)", 5, 2, CF_RGBA16, 8, 2, 1, 0x2100F, 0x41, 16, 128 + 16 * 2},
      {u"Uncomp(mip-mapped)", 4, 2, CF_RGBA32, 4, 2, 3, 0x2100F, 0x41, 16, 128 + 16 * 2 + 8 + 4},
      {u"Uncomp(mip-mapped)", 4, 2, CF_RGB24, 4, 2, 3, 0x2100F, 0x40, 12, 128 + 12 * 2 + 6 + 3},
      {u"Uncomp(mip-mapped)", 4, 2, CF_RGBA16, 4, 2, 3, 0x2100F, 0x41, 8, 128 + 8 * 2 + 4 + 2},
      {u"Uncomp(no mip-map)", 1, 3, CF_RGB24, 1, 4, 1, 0x2100F, 0x40, 3, 128 + 3 * 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " mask " << c.mask);
    rgImage* image = CreateImage(PF_BGRA, c.w, c.h, false);
    for (uint32_t y = 0; y < c.h; ++y)
      for (uint32_t x = 0; x < c.w; ++x) {
        const uint8_t p[4] = {uint8_t(x * 40), uint8_t(y * 60), 90, uint8_t(255 - x)};
        std::memcpy(image->RowBytes(y) + 4 * x, p, 4);
      }
    image->SetAlphaMode(AM_STRAIGHT);
    const std::string path = dir.Path("w.dds");
    ASSERT_EQ(WriteDds(image, path, c.option, c.mask), RG_OK);
    image->Release();
    const std::vector<uint8_t> b = ReadFileBytes(path);
    ASSERT_GE(b.size(), 128u);
    EXPECT_EQ(b.size(), c.fileSize);
    EXPECT_EQ(Get32(b, 4), 124u);
    EXPECT_EQ(Get32(b, 8), c.headerFlags);
    EXPECT_EQ(Get32(b, 12), c.surfaceH);
    EXPECT_EQ(Get32(b, 16), c.surfaceW);
    EXPECT_EQ(Get32(b, 20), c.pitchOrLinear);
    EXPECT_EQ(Get32(b, 28), c.levels);
    EXPECT_EQ(Get32(b, 76), 32u);
    EXPECT_EQ(Get32(b, 80), c.pfFlags);
    EXPECT_EQ(Get32(b, 108), 0x401008u);
    Decoded d = Decode(b);
    EXPECT_EQ(d.read, RG_OK);
  }
}

// Rows of blocks encoded in bands on several processors with the vector search give the file of
// the plain search on one processor, block for block: mip chains down to levels of 2 x 1 and
// 1 x 1 (blocks that repeat their last column and row), an alpha ramp and noisy colours. Inside
// another parallel operation the writer keeps to one band.
TEST(DdsWrite, BandsAndVectorSearchWriteThePlainFile) {
  TempDir dir;
  const CpuFeatureFlags saved = CpuFeatures;
  DetectCpuFeatures();
  const uint32_t w = 128, h = 64;  // 8 bands of rows of blocks at the top level
  rgImage* image = CreateImage(PF_BGRA, w, h, false);
  std::mt19937 rng(23);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = image->RowBytes(y) + 4 * x;
      p[0] = uint8_t(x * 2 + rng() % 9);
      p[1] = uint8_t(y * 3 + rng() % 9);
      p[2] = uint8_t(((x / 8 + y / 8) & 1) ? 60 + rng() % 30 : 200);
      p[3] = uint8_t(x < w / 2 ? 255 : (x - w / 2) * 4 + y % 4);
    }
  image->SetAlphaMode(AM_STRAIGHT);
  for (const char16_t* option : {u"DXT1 (mip-mapped)", u"DXT3 (mip-mapped)", u"DXT5 (mip-mapped)"}) {
    SCOPED_TRACE(plat::ToUtf8(option));
    CpuFeatures.sse2 = CpuFeatures.avx2 = false;
    CpuFeatures.processorCount = 1;
    ASSERT_EQ(WriteDds(image, dir.Path("plain.dds"), option, CF_RGBA32), RG_OK);
    CpuFeatures = saved;
    DetectCpuFeatures();
    CpuFeatures.processorCount = 8;
    ASSERT_EQ(WriteDds(image, dir.Path("bands.dds"), option, CF_RGBA32), RG_OK);
    {
      ParallelSection outer;
      ASSERT_EQ(WriteDds(image, dir.Path("nested.dds"), option, CF_RGBA32), RG_OK);
    }
    const std::vector<uint8_t> plain = ReadFileBytes(dir.Path("plain.dds"));
    // Eight levels: 128 x 64 down to 2 x 1 and 1 x 1.
    EXPECT_EQ(plain.size(), 128 + (option[3] == u'1' ? 8u : 16u) * (512 + 128 + 32 + 8 + 2 + 1 + 1 + 1));
    EXPECT_EQ(ReadFileBytes(dir.Path("bands.dds")), plain);
    EXPECT_EQ(ReadFileBytes(dir.Path("nested.dds")), plain);
  }
  CpuFeatures = saved;
  image->Release();
}

TEST(DdsWrite, PremultipliedVariantsAndRefusals) {
  TempDir dir;
  // DXT2 premultiplies a copy: the caller's image keeps its pixels and alpha mode.
  rgImage* image = CreateImage(PF_BGRA, 4, 4, false);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      const uint8_t p[4] = {200, 200, 200, 128};
      std::memcpy(image->RowBytes(y) + 4 * x, p, 4);
    }
  image->SetAlphaMode(AM_STRAIGHT);
  ASSERT_EQ(WriteDds(image, dir.Path("p.dds"), u"DXT2 (no mip-map)", CF_RGBA32), RG_OK);
  EXPECT_EQ(image->RowBytes(0)[0], 200);
  EXPECT_EQ(image->GetAlphaMode(), AM_STRAIGHT);
  Decoded d = Decode(ReadFileBytes(dir.Path("p.dds")));
  ASSERT_EQ(d.read, RG_OK);
  EXPECT_EQ(d.reader->GetAlphaMode(), AM_PREMULTIPLIED);
  const std::vector<uint8_t> px = d.Bytes();
  EXPECT_NEAR(px[0], 100, 4);  // 200 x 128 / 255
  EXPECT_EQ(px[3], 8 * 17);    // the top four bits of 128

  // Straight DXT5 of a premultiplied image: unpremultiplied first.
  image->SetAlphaMode(AM_PREMULTIPLIED);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) image->RowBytes(y)[4 * x] = 64;
  ASSERT_EQ(WriteDds(image, dir.Path("s.dds"), u"DXT5 (no mip-map)", CF_RGBA32), RG_OK);
  Decoded s = Decode(ReadFileBytes(dir.Path("s.dds")));
  ASSERT_EQ(s.read, RG_OK);
  EXPECT_NEAR(s.Bytes()[0], 127, 4);  // 64 x 255 / 128

  // What the framework never passes: no BGRA access, an unknown digit, a foreign colour format.
  RegisterDdsFormat();
  {
    auto* w = new WriterProbe(plat::FromUtf8(dir.Path("x.dds")).c_str(), GetDdsEntry());
    rgImage* grey = CreateImage(PF_L, 4, 4, false);
    EXPECT_EQ(w->WriteImage(grey, u"DXT1 (no mip-map)", CF_RGBA32, 32, 0, 0), RG_E_INVALIDARG);
    grey->Release();
    EXPECT_EQ(w->WriteImage(image, u"DXT7 (no mip-map)", CF_RGBA32, 32, 0, 0), RG_E_UNSUPPORTED);
    EXPECT_EQ(w->WriteImage(image, u"Uncomp(no mip-map)", CF_RGB15, 15, 0, 0), RG_E_COLORFORMAT);
    w->Release();
  }
  // Through the framework, colour formats outside an option's list are refused.
  EXPECT_EQ(WriteDds(image, dir.Path("y.dds"), u"DXT1 (no mip-map)", CF_RGB24), RG_E_COLORFORMAT);
  image->Release();
}

}  // namespace
}  // namespace ddstest
