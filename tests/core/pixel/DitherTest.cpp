// Error diffusion kernels and palette mapping.
#include "core/pixel/Dither.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "core/foundation/CpuFeatures.h"
#include "core/pixel/Quantize.h"

namespace {

constexpr uint32_t Bgra(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) {
  return (a << 24) | (r << 16) | (g << 8) | b;
}

// A straightforward Floyd-Steinberg over a full error matrix, one row per image row plus the row
// below, in serpentine order. pixel(x, y, incoming[C], error[C]) returns false to drop the error
// carried along the row (its error is then zero). Used as the reference for the one-row kernels.
template <int C>
void ReferenceDiffusion(
    uint32_t w, uint32_t h,
    const std::function<void(uint32_t x, uint32_t y, const std::array<int, C>& in, std::array<int, C>& e)>& pixel) {
  // Entry x + 1 holds pixel x, so the spare entries at 0 and w + 1 absorb error pushed past either
  // edge without bounds checks. Entries hold weighted sums in sixteenths; the pixel callback
  // divides them with (in + 8) >> 4.
  std::vector<std::array<int, C>> cur(w + 2), next(w + 2);
  for (uint32_t y = 0; y < h; ++y) {
    // The row below starts with no error, while cur already holds what the previous row pushed
    // down to it after the swap at the end of each row.
    for (auto& n : next) n.fill(0);
    // Even rows run left to right, odd rows right to left, and dir flips the side that receives
    // the 7 and 3 shares.
    const bool ltr = (y % 2) == 0;
    for (uint32_t i = 0; i < w; ++i) {
      const int x = ltr ? static_cast<int>(i) : static_cast<int>(w - 1 - i);
      const int dir = ltr ? 1 : -1;
      // Zeroed so that a callback that returns early, as the transparent cases do, spreads no
      // error at all.
      std::array<int, C> e{};
      pixel(static_cast<uint32_t>(x), y, cur[x + 1], e);
      for (int c = 0; c < C; ++c) {
        // Weights 7 ahead, 3 below-behind, 5 below, 1 below-ahead sum to 16. Example: e = 4 at x =
        // 2 on an even row adds 28 to pixel 3's entry, so pixel 3 receives (28 + 8) >> 4 = 2.
        cur[x + 1 + dir][c] += 7 * e[c];
        next[x + 1 - dir][c] += 3 * e[c];
        next[x + 1][c] += 5 * e[c];
        next[x + 1 + dir][c] += 1 * e[c];
      }
    }
    // The filled row below becomes the current row; the old current row is zeroed at the top of
    // the next pass.
    cur.swap(next);
  }
}

// Rows whose start and stride are off the 16-byte grid (but aligned for T).
template <class T>
struct Rows {
  // Example: w = 17 of uint32_t with pad 3 gives a stride of 80 bytes and 80h + 8 bytes in all.
  // Different pads for source and destination make the strides differ, so a kernel that used one
  // stride for both would fail the comparisons.
  Rows(uint32_t w, uint32_t h, size_t pad = 3)
      : width(w), height(h), stride((w + pad) * sizeof(T)), bytes(stride * h + 2 * sizeof(T)) {}
  // Row y starts one element into the buffer, then y strides on; the two spare elements cover that
  // offset.
  T* row(uint32_t y) { return reinterpret_cast<T*>(bytes.data() + sizeof(T) + stride * y); }
  const T* row(uint32_t y) const { return reinterpret_cast<const T*>(bytes.data() + sizeof(T) + stride * y); }
  T& at(uint32_t x, uint32_t y) { return row(y)[x]; }
  const T& at(uint32_t x, uint32_t y) const { return row(y)[x]; }
  // width and height are kept for ReferencePalette, which takes only the rows.
  uint32_t width, height;
  size_t stride;
  std::vector<uint8_t> bytes;
};

// Reads an unaligned pixel.
template <class T>
T Get(const Rows<T>& r, uint32_t x, uint32_t y) {
  // Bytes are copied rather than read through a T pointer, so the read never depends on the row
  // address meeting T's alignment.
  T v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(r.row(y)) + x * sizeof(T), sizeof(T));
  return v;
}
// Put is the matching byte-wise write.
template <class T>
void Put(Rows<T>& r, uint32_t x, uint32_t y, T v) {
  std::memcpy(reinterpret_cast<uint8_t*>(r.row(y)) + x * sizeof(T), &v, sizeof(T));
}

// Width and height pairs: a single pixel, single columns, odd widths that leave tails after any
// vector loop, and one large square.
const uint32_t kSizes[][2] = {{1, 1}, {1, 7}, {2, 3}, {3, 5}, {17, 4}, {33, 9}, {64, 64}};

}  // namespace

// ---- 15-bit colour ----

TEST(DitherTo15Bit, FlatValueGivesTwoLevels) {
  // Each pass forces the SSE2 flag on or off for the one call and restores the detected flags
  // straight after, so later tests see the real CPU.
  for (bool vector : {false, true}) {
    SCOPED_TRACE(vector ? "SSE2" : "plain");
    CpuFeatureFlags saved = CpuFeatures;
    CpuFeatures.sse2 = vector;  // SSE2 is the x86-64 baseline
    const uint32_t w = 64, h = 64;
    // 0x84 has 4 in its low three bits: truncating to five bits gives 0x80 with half a step left
    // over, so diffusion should pick 0x80 and 0x88 about equally.
    std::vector<uint32_t> src(w * h, Bgra(0x84, 0x84, 0x84)), dst(w * h);
    // Arguments after the pointers: width, height, destination and source strides in bytes, and a
    // background of 0, unused here as every pixel is opaque.
    ASSERT_EQ(DitherTo15BitRows(reinterpret_cast<rgBGRA8*>(dst.data()),
                                reinterpret_cast<const rgBGRA8*>(src.data()), w, h, w * 4, w * 4, 0),
              RG_OK);
    CpuFeatures = saved;
    uint32_t high = 0;
    for (uint32_t p : dst) {
      // Every channel moves together because all three start equal and carry equal errors; alpha
      // stays 255.
      ASSERT_TRUE(p == Bgra(0x80, 0x80, 0x80) || p == Bgra(0x88, 0x88, 0x88)) << std::hex << p;
      high += p == Bgra(0x88, 0x88, 0x88);
    }
    // Half of each, give or take the edges.
    EXPECT_GT(high, w * h * 45 / 100);
    // For 4096 pixels the bounds are 1843 and 2252.
    EXPECT_LT(high, w * h * 55 / 100);
    // The first row only receives errors from the left, 7/16 of at most 7: it never reaches 0x88.
    for (uint32_t x = 0; x < w; ++x) EXPECT_EQ(dst[x], Bgra(0x80, 0x80, 0x80)) << x;
  }
}

// Both paths against the reference, with transparent pixels, odd widths and unaligned rows.
TEST(DitherTo15Bit, MatchesReferenceOnBothPaths) {
  // A fixed seed keeps the random image, and so any failure, the same on every run.
  std::mt19937 rng(15);
  const uint32_t background = 0x12345678;  // A 0x12, R 0x34, G 0x56, B 0x78
  for (const auto& size : kSizes) {
    const uint32_t w = size[0], h = size[1];
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    Rows<uint32_t> src(w, h);
    // Roughly one pixel in seven is transparent with random colour; the rest have bit 24 set, so
    // their alpha is never 0.
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) Put(src, x, y, static_cast<uint32_t>((rng() % 7 == 0) ? rng() & 0x00FFFFFFu : rng() | 0x01000000u));
    Rows<uint32_t> expected(w, h);
    // Transparent pixels take the background with each colour masked to its top five bits and
    // alpha forced to 255: 0x34, 0x56, 0x78 become 0x30, 0x50, 0x78, hence 0xFF305078. They leave
    // e at zero, so they pass on no error.
    ReferenceDiffusion<3>(w, h, [&](uint32_t x, uint32_t y, const std::array<int, 3>& in, std::array<int, 3>& e) {
      const uint32_t p = Get(src, x, y);
      if ((p >> 24) == 0) {
        Put(expected, x, y, 0xFF305078u);
        return;
      }
      uint32_t out = 0xFF000000u;
      for (int c = 0; c < 3; ++c) {
        // The carried error is always 0 or more, since each error is v & 7, so only the top needs
        // capping. Example: blue 0x84 with incoming 40 gets (40 + 8) >> 4 = 3, so v = 135, output
        // 0x80, error 7.
        const int v = std::min(static_cast<int>((p >> (8 * c)) & 0xFF) + ((in[c] + 8) >> 4), 255);
        out |= static_cast<uint32_t>(v & 0xF8) << (8 * c);
        e[c] = v & 7;
      }
      Put(expected, x, y, out);
    });
    for (bool vector : {false, true}) {
      SCOPED_TRACE(vector ? "SSE2" : "plain");
      CpuFeatureFlags saved = CpuFeatures;
      CpuFeatures.sse2 = vector;  // SSE2 is the x86-64 baseline
      // A pad of 9 gives the destination a stride unlike the source's 3, so mixed strides are
      // tested too.
      Rows<uint32_t> dst(w, h, 9);
      ASSERT_EQ(DitherTo15BitRows(reinterpret_cast<rgBGRA8*>(dst.row(0)), reinterpret_cast<const rgBGRA8*>(src.row(0)), w,
                                  h, dst.stride, src.stride, background),
                RG_OK);
      CpuFeatures = saved;
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
          ASSERT_EQ(Get(dst, x, y), Get(expected, x, y)) << std::hex << "at " << x << "," << y;
    }
  }
}

// The same input is dithered once into a separate buffer and once with source and destination the
// same; equal results show in-place use reads each pixel before it is overwritten.
TEST(DitherTo15Bit, InPlace) {
  const uint32_t w = 9, h = 5;
  std::vector<uint32_t> a(w * h), b(w * h);
  std::mt19937 rng(3);
  // Every pixel is made opaque so no background enters either run.
  for (uint32_t& p : a) p = rng() | 0xFF000000u;
  std::vector<uint32_t> copy = a;
  ASSERT_EQ(DitherTo15BitRows(reinterpret_cast<rgBGRA8*>(b.data()), reinterpret_cast<const rgBGRA8*>(a.data()), w,
                              h, w * 4, w * 4, 0), RG_OK);
  ASSERT_EQ(DitherTo15BitRows(reinterpret_cast<rgBGRA8*>(copy.data()), reinterpret_cast<const rgBGRA8*>(copy.data()),
                              w, h, w * 4, w * 4, 0), RG_OK);
  EXPECT_EQ(copy, b);
}

// ---- 5-bit grey ----

TEST(DitherGrayTo5Bit, MatchesReference) {
  // The grey kernel follows the colour reference on one channel, without transparency or a
  // background.
  std::mt19937 rng(5);
  for (const auto& size : kSizes) {
    const uint32_t w = size[0], h = size[1];
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    // Destination pad 5 against 3 for the source and the expected rows, so their strides differ.
    Rows<uint8_t> src(w, h), dst(w, h, 5), expected(w, h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) src.at(x, y) = static_cast<uint8_t>(rng());
    src.at(0, 0) = 255;  // the cap at 255
    ReferenceDiffusion<1>(w, h, [&](uint32_t x, uint32_t y, const std::array<int, 1>& in, std::array<int, 1>& e) {
      // As for colour: rounded incoming error is added and the sum capped at 255; the low three
      // bits become the error.
      const int v = std::min(src.at(x, y) + ((in[0] + 8) >> 4), 255);
      expected.at(x, y) = static_cast<uint8_t>(v & 0xF8);
      e[0] = v & 7;
    });
    ASSERT_EQ(DitherGrayTo5BitRows(dst.row(0), src.row(0), w, h, dst.stride, src.stride), RG_OK);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) ASSERT_EQ(dst.at(x, y), expected.at(x, y)) << x << "," << y;
  }
}

// ---- 16 to 8 bits ----

TEST(DitherWide, KnownValues) {
  // These kernels keep 12 bits of each 16-bit channel, output its top 8 and diffuse the low 4.
  // Example: 0x8080 gives 0x808, output 0x80 with error 8, until carried error lifts it to 0x810
  // and an output of 0x81.
  const uint32_t w = 16, h = 16;
  struct Case {
    uint16_t value;
    uint8_t low, high;  // the only outputs
    bool mixed;         // both occur
  };
  const Case cases[] = {
      {0x8000, 0x80, 0x80, false},  // no remainder to diffuse
      {0x8080, 0x80, 0x81, true},   // 0x808 in 12 bits: remainder 8 of 16, about half each
      {0x800F, 0x80, 0x80, false},  // the low four bits are dropped before diffusion
      {0xFFFF, 0xFF, 0xFF, false},  // capped at 4095
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.value);
    for (bool vector : {false, true}) {
      SCOPED_TRACE(vector ? "SSE2" : "plain");
      // Alpha 0xABCD checks that alpha takes only its high byte and receives no diffusion.
      std::vector<rgBGRA16> src(w * h, rgBGRA16{c.value, c.value, c.value, 0xABCD});
      std::vector<uint32_t> dst(w * h);
      std::vector<uint16_t> gsrc(w * h, c.value);
      std::vector<uint8_t> gdst(w * h);
      CpuFeatureFlags saved = CpuFeatures;
      CpuFeatures.sse2 = vector;  // SSE2 is the x86-64 baseline
      // The source stride is w * 8 bytes, four 16-bit channels per pixel; the destination's is w *
      // 4.
      ASSERT_EQ(DitherWideBGRA(reinterpret_cast<rgBGRA8*>(dst.data()), src.data(), w, h, w * 4, w * 8), RG_OK);
      CpuFeatures = saved;
      // The grey call runs after the flags are restored, so it uses whatever path the detected CPU
      // selects.
      ASSERT_EQ(DitherWideGray(gdst.data(), gsrc.data(), w, h, w, w * 2), RG_OK);
      uint32_t highCount = 0, greyHigh = 0;
      for (uint32_t i = 0; i < w * h; ++i) {
        const uint32_t p = dst[i];
        ASSERT_EQ(p >> 24, 0xABu);  // alpha: the high byte, not diffused
        const uint32_t b = p & 0xFF;
        ASSERT_TRUE(b == c.low || b == c.high) << std::hex << p;
        ASSERT_EQ((p >> 8) & 0xFF, b);
        ASSERT_EQ((p >> 16) & 0xFF, b);
        highCount += b == c.high;
        ASSERT_TRUE(gdst[i] == c.low || gdst[i] == c.high);
        greyHigh += gdst[i] == c.high;
      }
      // Grey and colour see the same values in the same serpentine order, so their counts of high
      // outputs must agree.
      EXPECT_EQ(greyHigh, highCount);
      if (c.mixed) {
        EXPECT_GT(highCount, w * h * 40 / 100);
        EXPECT_LT(highCount, w * h * 60 / 100);
      }
    }
  }
}

TEST(DitherWide, MatchesReferenceOnBothPaths) {
  std::mt19937 rng(16);
  for (const auto& size : kSizes) {
    const uint32_t w = size[0], h = size[1];
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    Rows<rgBGRA16> src(w, h);
    Rows<uint16_t> gsrc(w, h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // Red is ORed with 0xFFF0, so its 12-bit value is always 4095 and any carried error runs
        // into the cap.
        Put(src, x, y, rgBGRA16{static_cast<uint16_t>(rng()), static_cast<uint16_t>(rng()), static_cast<uint16_t>(rng() | 0xFFF0), static_cast<uint16_t>(rng())});
        Put(gsrc, x, y, static_cast<uint16_t>(rng()));
      }
    Rows<uint32_t> expected(w, h);
    ReferenceDiffusion<3>(w, h, [&](uint32_t x, uint32_t y, const std::array<int, 3>& in, std::array<int, 3>& e) {
      const rgBGRA16 p = Get(src, x, y);
      const int ch[3] = {p.b, p.g, p.r};
      // Alpha keeps the top byte of its 16 bits and is not diffused.
      uint32_t out = static_cast<uint32_t>(p.a >> 8) << 24;
      for (int c = 0; c < 3; ++c) {
        // Example: 0x1234 becomes 291; with incoming 24 it gets (24 + 8) >> 4 = 2, so v = 293,
        // output 18 and error 5.
        const int v = std::min((ch[c] >> 4) + ((in[c] + 8) >> 4), 4095);
        out |= static_cast<uint32_t>(v >> 4) << (8 * c);
        e[c] = v & 15;
      }
      Put(expected, x, y, out);
    });
    Rows<uint8_t> gexpected(w, h);
    ReferenceDiffusion<1>(w, h, [&](uint32_t x, uint32_t y, const std::array<int, 1>& in, std::array<int, 1>& e) {
      const int v = std::min((Get(gsrc, x, y) >> 4) + ((in[0] + 8) >> 4), 4095);
      gexpected.at(x, y) = static_cast<uint8_t>(v >> 4);
      e[0] = v & 15;
    });
    for (bool vector : {false, true}) {
      SCOPED_TRACE(vector ? "SSE2" : "plain");
      CpuFeatureFlags saved = CpuFeatures;
      CpuFeatures.sse2 = vector;  // SSE2 is the x86-64 baseline
      // Destination pads of 7 and 1 give strides unlike both sources'.
      Rows<uint32_t> dst(w, h, 7);
      ASSERT_EQ(DitherWideBGRA(reinterpret_cast<rgBGRA8*>(dst.row(0)), src.row(0), w, h, dst.stride, src.stride), RG_OK);
      Rows<uint8_t> gdst(w, h, 1);
      ASSERT_EQ(DitherWideGray(gdst.row(0), gsrc.row(0), w, h, gdst.stride, gsrc.stride), RG_OK);
      CpuFeatures = saved;
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
          ASSERT_EQ(Get(dst, x, y), Get(expected, x, y)) << std::hex << "at " << x << "," << y;
          ASSERT_EQ(gdst.at(x, y), gexpected.at(x, y)) << "at " << x << "," << y;
        }
    }
  }
}

// ---- Palettes ----

namespace {

// The palette kernel's reference: limited incoming errors, the flat-area rule, alpha 0.
int Limit(int i) {
  // The rounded incoming error is passed through up to 8 each way, halved with 4 added or
  // subtracted between 9 and 24, and capped at 16 beyond. Example: 20 gives 14. The shift rounds
  // down, so -9 gives -9 while 9 gives 8.
  if (i > 24) return 16;
  if (i > 8) return (i >> 1) + 4;
  if (i < -24) return -16;
  if (i < -8) return (i >> 1) - 4;
  return i;
}

// Builds the expected indices for DiffuseToPalette from the same palette and inverse map, one
// pixel at a time in serpentine order.
Rows<uint8_t> ReferencePalette(const Rows<uint32_t>& src, const uint32_t* palette, const uint8_t* map) {
  const uint32_t w = src.width, h = src.height;
  Rows<uint8_t> out(w, h);
  ReferenceDiffusion<3>(w, h, [&](uint32_t x, uint32_t y, const std::array<int, 3>& in, std::array<int, 3>& e) {
    const uint32_t c = Get(src, x, y);
    if ((c >> 24) == 0) {
      out.at(x, y) = 0;
      return;
    }
    // The flat rule applies only when the map's entry for the colour's own cell is exactly that
    // colour.
    const uint8_t own = map[QuantCellOf(c)];
    if (palette[own] == c) {
      int same = 0;
      // Borders count as matches, so a corner pixel whose own entry is exact always keeps it, as
      // does an edge pixel with one matching neighbour.
      same += x == 0 || Get(src, x - 1, y) == c;
      same += x == w - 1 || Get(src, x + 1, y) == c;
      same += y == 0 || Get(src, x, y - 1) == c;
      same += y == h - 1 || Get(src, x, y + 1) == c;
      // With two or more matches the pixel takes its own index, ignores the incoming error and
      // passes none on, as e stays zero.
      if (same >= 2) {
        out.at(x, y) = own;
        return;
      }
    }
    int v[3];
    for (int k = 0; k < 3; ++k)
      v[k] = std::clamp(static_cast<int>((c >> (8 * k)) & 0xFF) + Limit((in[k] + 8) >> 4), 0, 255);
    // v is indexed by byte, blue first, so the arguments go red, green, blue.
    const uint8_t index = map[QuantCell(v[2], v[1], v[0])];
    out.at(x, y) = index;
    // The error is the signed difference from the chosen entry, so unlike the 15-bit and wide
    // kernels it can be negative, which is why Limit handles both signs.
    for (int k = 0; k < 3; ++k) e[k] = v[k] - static_cast<int>((palette[index] >> (8 * k)) & 0xFF);
  });
  return out;
}

}  // namespace

TEST(DiffuseToPalette, FlatMidGreyToBlackAndWhite) {
  const uint32_t palette[2] = {Bgra(0, 0, 0), Bgra(255, 255, 255)};
  ColorQuantizer q(2);
  ASSERT_TRUE(q.BuildNearestColorMap(palette, 2));
  const uint32_t w = 32, h = 32;
  std::vector<uint32_t> src(w * h, Bgra(128, 128, 128));
  // The 0xEE fill shows any byte the kernel fails to write.
  std::vector<uint8_t> out(w * h, 0xEE);
  ASSERT_EQ(DiffuseToPalette(out.data(), reinterpret_cast<const rgBGRA8*>(src.data()), palette, q.InverseMap(), w,
                             h, w, w * 4),
            RG_OK);
  // First row: 128 maps to white (error -127); the next pixel receives -56, limited to -16, so
  // 112 maps to black (error 112); then +49 is limited to +16, 144 maps to white, and so on.
  for (uint32_t x = 0; x < w; ++x) EXPECT_EQ(out[x], (x % 2 == 0) ? 1 : 0) << x;
  // Indices are only 0 or 1, so their sum counts the white pixels.
  uint32_t white = 0;
  for (uint8_t i : out) {
    ASSERT_LE(i, 1);
    white += i;
  }
  EXPECT_GT(white, w * h * 45 / 100);
  EXPECT_LT(white, w * h * 55 / 100);
}

// An image of palette colours in blocks of at least 2 x 2 comes back exactly, although the map is
// approximate; transparent pixels give index 0.
TEST(DiffuseToPalette, PaletteColourBlocksStayExact) {
  std::mt19937 rng(21);
  uint32_t palette[256];
  // Entries are random and opaque, apart from entry 0 cleared below; the map is built from the
  // first 32.
  for (uint32_t i = 0; i < 256; ++i) palette[i] = rng() | 0xFF000000u;
  palette[0] = 0;  // transparent
  ColorQuantizer q(32);
  ASSERT_TRUE(q.BuildNearestColorMap(palette, 32));
  const uint32_t w = 30, h = 22;
  Rows<uint32_t> src(w, h);
  // Blocks of 2 x 2, 3 x 2 and 2 x 3 in a pattern that never repeats a colour side by side.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Columns 0 to 11 pair into blocks 0 to 5, 12 to 23 group in threes as 6 to 9, and 24 to 29
      // pair as 10 to 12. Rows pair on both branches, as 6 + (y - 12) / 2 equals y / 2.
      const uint32_t bx = x < 12 ? x / 2 : (x < 24 ? 6 + (x - 12) / 3 : 10 + (x - 24) / 2);
      const uint32_t by = y < 12 ? y / 2 : 6 + (y - 12) / 2;
      // Neighbouring blocks differ by 7 or 3 modulo 31, never 0, so next-door blocks never share
      // an entry; only entries 1 to 31 appear.
      Put(src, x, y, palette[1 + (bx * 7 + by * 3) % 31]);
    }
  Put(src, 5, 5, Bgra(1, 2, 3, 0));  // a transparent pixel
  Rows<uint8_t> out(w, h);
  ASSERT_EQ(DiffuseToPalette(out.row(0), reinterpret_cast<const rgBGRA8*>(src.row(0)), palette, q.InverseMap(), w,
                             h, out.stride, src.stride),
            RG_OK);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      if (x == 5 && y == 5) {
        EXPECT_EQ(out.at(x, y), 0);
        continue;
      }
      ASSERT_EQ(palette[out.at(x, y)], Get(src, x, y)) << x << "," << y;
    }
}

// Random colours with a median-cut map: the kernel against the reference, and the palette-source
// twin against the BGRA kernel on the same colours.
TEST(DiffuseToPalette, MatchesReferenceAndPaletteTwin) {
  std::mt19937 rng(22);
  for (const auto& size : kSizes) {
    const uint32_t w = size[0], h = size[1];
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    uint32_t srcPalette[256];
    for (uint32_t& c : srcPalette) c = rng() | 0xFF000000u;
    // Entry 7 lies among the indices drawn below, 0 to 39, so transparent pixels occur.
    srcPalette[7] &= 0x00FFFFFFu;  // transparent
    Rows<uint8_t> indices(w, h);
    Rows<uint32_t> src(w, h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // Runs of equal colours so that the flat rule comes into play.
        const uint8_t i = (rng() % 3 == 0 && x > 0) ? indices.at(x - 1, y) : static_cast<uint8_t>(rng() % 40);
        // The indices are kept so the palette-source kernel can be fed the same image as the BGRA
        // one.
        indices.at(x, y) = i;
        Put(src, x, y, srcPalette[i]);
      }
    ColorQuantizer q(8);
    q.AddRows(reinterpret_cast<const rgBGRA8*>(src.row(0)), w, h, src.stride);
    uint32_t palette[256] = {};
    // The quantizer collects the image's colours; n is the number of entries it fills.
    const uint32_t n = q.MedianCutPalette(palette);
    ASSERT_GE(n, 1u);
    // Built from the same inverse map as both kernels, so any difference lies in the diffusion,
    // not the map.
    const Rows<uint8_t> expected = ReferencePalette(src, palette, q.InverseMap());
    Rows<uint8_t> out(w, h, 2), twin(w, h, 6);
    ASSERT_EQ(DiffuseToPalette(out.row(0), reinterpret_cast<const rgBGRA8*>(src.row(0)), palette, q.InverseMap(), w,
                               h, out.stride, src.stride),
              RG_OK);
    // The palette-source kernel reads each index through srcPalette, so it should give exactly the
    // BGRA kernel's output.
    ASSERT_EQ(DiffuseCLUTToPalette(twin.row(0), indices.row(0), srcPalette, palette, q.InverseMap(), w, h,
                                   twin.stride, indices.stride),
              RG_OK);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        ASSERT_EQ(out.at(x, y), expected.at(x, y)) << x << "," << y;
        ASSERT_EQ(twin.at(x, y), expected.at(x, y)) << x << "," << y;
        // Every index must lie among the n entries the median cut produced.
        ASSERT_LT(out.at(x, y), n);
      }
  }
}

TEST(MapToPalette, InverseMapLookupAndTransparency) {
  const uint32_t palette[4] = {Bgra(0, 0, 0), Bgra(255, 0, 0), Bgra(0, 255, 0), Bgra(0, 0, 255)};
  ColorQuantizer q(4);
  ASSERT_TRUE(q.BuildNearestColorMap(palette, 4));
  // Alpha 1 still counts as visible, while alpha 0 gives index 0 whatever the colour; near black
  // maps to entry 0 by colour.
  const uint32_t src[2][3] = {{Bgra(250, 5, 5), Bgra(5, 250, 5), Bgra(5, 5, 250, 1)},
                              {Bgra(250, 5, 5, 0), Bgra(255, 255, 255, 0), Bgra(10, 10, 10)}};
  uint8_t out[2][4];
  std::memset(out, 0xEE, sizeof(out));
  // Width 3, height 2, output stride 4, source stride 12 bytes; the fourth column keeps 0xEE, so
  // nothing past the width is written.
  MapToPalette(&out[0][0], reinterpret_cast<const rgBGRA8*>(&src[0][0]), q.InverseMap(), 3, 2, 4, 12);
  const uint8_t expected[2][4] = {{1, 2, 3, 0xEE}, {0, 0, 0, 0xEE}};
  EXPECT_EQ(std::memcmp(out, expected, sizeof(out)), 0);

  // The palette-source twin: entries with alpha 0 give 0, the others their inverse-map entry.
  uint32_t srcPalette[256] = {};
  srcPalette[1] = Bgra(0, 0, 200);
  srcPalette[2] = Bgra(200, 0, 0, 0);
  srcPalette[3] = Bgra(0, 200, 0, 128);
  const uint8_t indices[2][2] = {{1, 2}, {3, 1}};
  uint8_t remapped[2][2];
  // Entry 2 has alpha 0 and so gives 0; entry 3 at alpha 128 still maps by colour to green, index
  // 2.
  MapCLUTToPalette(&remapped[0][0], &indices[0][0], srcPalette, q.InverseMap(), 2, 2, 2, 2);
  const uint8_t remapExpected[2][2] = {{3, 0}, {2, 3}};
  EXPECT_EQ(std::memcmp(remapped, remapExpected, sizeof(remapped)), 0);
}

// Each call passes one null pointer, or two for DitherWideBGRA, and must be refused with
// RG_E_INVALIDARG.
TEST(PaletteKernels, RejectNullArguments) {
  uint8_t map[1] = {};
  uint32_t palette[1] = {};
  uint8_t out[1];
  const rgBGRA8 px{};
  EXPECT_EQ(DiffuseToPalette(out, &px, palette, nullptr, 1, 1, 1, 4), RG_E_INVALIDARG);
  EXPECT_EQ(DiffuseToPalette(out, nullptr, palette, map, 1, 1, 1, 4), RG_E_INVALIDARG);
  EXPECT_EQ(DiffuseCLUTToPalette(out, out, nullptr, palette, map, 1, 1, 1, 1), RG_E_INVALIDARG);
  EXPECT_EQ(DitherWideBGRA(nullptr, nullptr, 1, 1, 4, 8), RG_E_INVALIDARG);
}

// ---- Whole images ----

namespace {

// Owns one image reference and releases it on scope exit, so an early ASSERT leaks nothing.
struct ImageRef {
  rgImage* p = nullptr;
  explicit ImageRef(rgImage* i) : p(i) {}
  ~ImageRef() {
    if (p) p->Release();
  }
  rgImage* operator->() const { return p; }
};

}  // namespace

TEST(DitherImages, ArgumentChecks) {
  ImageRef bgra(CreateImage(PF_BGRA, 4, 3, false));
  ImageRef small(CreateImage(PF_BGRA, 4, 2, false));
  ImageRef grey(CreateImage(PF_L, 4, 3, false));
  ASSERT_TRUE(bgra.p && small.p && grey.p);
  EXPECT_EQ(DitherTo15Bit(nullptr, bgra.p), RG_E_INVALIDARG);
  EXPECT_EQ(DitherTo15Bit(bgra.p, nullptr), RG_E_INVALIDARG);
  EXPECT_EQ(DitherTo15Bit(grey.p, bgra.p), RG_E_INVALIDARG);   // destination not BGRA
  EXPECT_EQ(DitherTo15Bit(small.p, bgra.p), RG_E_INVALIDARG);  // sizes differ
  // A BGRA destination is refused, as is a source whose height differs.
  EXPECT_EQ(DitherGrayTo5Bit(bgra.p, grey.p, false), RG_E_INVALIDARG);
  EXPECT_EQ(DitherGrayTo5Bit(grey.p, small.p, false), RG_E_INVALIDARG);
  EXPECT_EQ(DitherGrayTo5Bit(nullptr, grey.p, false), RG_E_INVALIDARG);
}

TEST(DitherImages, TransparentPixelTakesMaskedBackground) {
  ImageRef src(CreateImage(PF_BGRA, 3, 2, false));
  ImageRef dst(CreateImage(PF_BGRA, 3, 2, false));
  ASSERT_TRUE(src.p && dst.p);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x) reinterpret_cast<uint32_t*>(src->RowBytes(y))[x] = Bgra(0x84, 0x21, 0xFF);
  reinterpret_cast<uint32_t*>(src->RowBytes(0))[1] = Bgra(0x84, 0x21, 0xFF, 0);
  // The background's alpha is 0, yet the transparent pixel comes out opaque: 0x37, 0x4F, 0x9C
  // masked to 0x30, 0x48, 0x98 with alpha 0xFF.
  src->GetFrame().background = Bgra(0x37, 0x4F, 0x9C, 0x00);
  src->SetAlphaMode(AM_STRAIGHT);
  // Pixel 0 leaves errors 4, 1 and 7, but the transparent pixel after it takes the background and
  // passes none of them on.
  ASSERT_EQ(DitherTo15Bit(dst.p, src.p), RG_OK);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(dst->RowBytes(0))[1], Bgra(0x30, 0x48, 0x98, 0xFF));
  // The pixel after it starts without carried error: 0x84 -> 0x80 exactly, e = 4.
  EXPECT_EQ(reinterpret_cast<uint32_t*>(dst->RowBytes(0))[2], Bgra(0x80, 0x20, 0xF8));
  // The alpha mode is carried over from the source to the destination.
  EXPECT_EQ(dst->GetAlphaMode(), AM_STRAIGHT);
}

TEST(DitherImages, OtherFormatsGoThroughATemporary) {
  // A grey source for DitherTo15Bit, a BGRA source for DitherGrayTo5Bit.
  ImageRef grey(CreateImage(PF_L, 16, 16, false));
  ImageRef bgra(CreateImage(PF_BGRA, 16, 16, false));
  ImageRef out(CreateImage(PF_BGRA, 16, 16, false));
  ImageRef outGrey(CreateImage(PF_L, 16, 16, false));
  ASSERT_TRUE(grey.p && bgra.p && out.p && outGrey.p);
  for (uint32_t y = 0; y < 16; ++y) {
    std::memset(grey->RowBytes(y), 0x84, 16);
    for (uint32_t x = 0; x < 16; ++x) reinterpret_cast<uint32_t*>(bgra->RowBytes(y))[x] = Bgra(0x84, 0x84, 0x84);
  }
  // The grey source takes the same 0x84 level on every channel, so its output must show the same
  // two levels as a BGRA source would.
  ASSERT_EQ(DitherTo15Bit(out.p, grey.p), RG_OK);
  // A BGRA source for the grey kernel is turned into grey first; equal channels give grey 0x84.
  ASSERT_EQ(DitherGrayTo5Bit(outGrey.p, bgra.p, false), RG_OK);
  uint32_t high = 0;
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) {
      const uint32_t p = reinterpret_cast<uint32_t*>(out->RowBytes(y))[x];
      const uint8_t g = outGrey->RowBytes(y)[x];
      ASSERT_TRUE(p == Bgra(0x80, 0x80, 0x80) || p == Bgra(0x88, 0x88, 0x88));
      // Grey and colour dither the same values the same way.
      ASSERT_EQ(g, p & 0xFF);
      high += g == 0x88;
    }
  // Of 256 pixels, between 103 and 153 must be high.
  EXPECT_GT(high, 256u * 40 / 100);
  EXPECT_LT(high, 256u * 60 / 100);
}
