/*
 * Tests ResampleFiltered, a separable four-tap resampler driven by a 256-phase weight table taken
 * from CatmullRomWeights, and ResizeCubic, which combines it with the box reduction. Model is the
 * reference: it computes the horizontal pass of each needed source row, then a vertical pass over
 * four of those rows, and CompareWithModel checks an image against its result. The plain routines
 * must match Model with rounding and the integer vector routines must match Model without it.
 * Every vector level, every strip count and every abort case must produce the same bytes; the
 * fixture saves and restores CpuFeatures, so tests may change flags freely.
 */
#include "core/resize/FilterResample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/foundation/CpuFeatures.h"
#include "core/image/Image.h"
#include "core/resize/BoxReduce.h"

namespace {

using ImageRef = rgRef<rgImage>;

constexpr PixelFormat kFormats[] = {PF_BGRA, PF_WBGRA, PF_FBGRA, PF_L, PF_WL, PF_FL};

uint32_t Channels(PixelFormat f) { return (f == PF_BGRA || f == PF_WBGRA || f == PF_FBGRA) ? 4 : 1; }
bool IsFloat(PixelFormat f) { return f == PF_FBGRA || f == PF_FL; }
bool Is8Bit(PixelFormat f) { return f == PF_BGRA || f == PF_L; }
double MaxValue(PixelFormat f) { return Is8Bit(f) ? 255 : IsFloat(f) ? 1.0 : 65535; }

double Get(const rgImage* im, uint32_t x, uint32_t y, uint32_t c) {
  const size_t i = size_t{x} * Channels(im->Format()) + c;
  const uint8_t* row = im->RowBytes(y);
  switch (im->Format()) {
    case PF_BGRA: case PF_L: return row[i];
    case PF_WBGRA: case PF_WL: return reinterpret_cast<const uint16_t*>(row)[i];
    default: return reinterpret_cast<const float*>(row)[i];
  }
}

void Set(rgImage* im, uint32_t x, uint32_t y, uint32_t c, double v) {
  const size_t i = size_t{x} * Channels(im->Format()) + c;
  uint8_t* row = im->RowBytes(y);
  switch (im->Format()) {
    case PF_BGRA: case PF_L: row[i] = static_cast<uint8_t>(v); break;
    case PF_WBGRA: case PF_WL: reinterpret_cast<uint16_t*>(row)[i] = static_cast<uint16_t>(v); break;
    default: reinterpret_cast<float*>(row)[i] = static_cast<float>(v); break;
  }
}

// Random samples; half of the pixels are extremes so that clamping and saturation get exercised.
ImageRef MakeRandom(PixelFormat f, uint32_t w, uint32_t h, uint32_t seed, bool drawable = false) {
  ImageRef im(CreateImage(f, w, h, drawable));
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < Channels(f); ++c) {
        const uint32_t r = rng();
        // Odd draws become extremes, either 0 or the maximum depending on bit 1. Even draws take
        // their value from bit 8 upward: floats map 24 bits to [0, 1) and then to [-0.25, 1.25),
        // and integers keep the low 8 or 16 of those bits.
        double v = (r & 1) ? ((r >> 1) & 1) * MaxValue(f) : 0;
        if ((r & 1) == 0) {
          if (IsFloat(f)) v = std::ldexp(static_cast<double>(r >> 8), -24) * 1.5 - 0.25;
          else v = (r >> 8) & (Is8Bit(f) ? 0xFF : 0xFFFF);
        }
        Set(im.get(), x, y, c, v);
      }
  return im;
}

std::vector<uint8_t> Pixels(const rgImage* im) {
  std::vector<uint8_t> out;
  const size_t rowBytes = size_t{im->Width()} * BytesPerPixel(im->Format());
  for (uint32_t y = 0; y < im->Height(); ++y) out.insert(out.end(), im->RowBytes(y), im->RowBytes(y) + rowBytes);
  return out;
}

// The resampler written out pixel by pixel from its definition: destination (x, y) samples the
// source at (x x hstep, y x vstep) in 16.16 (64-bit), taps clamp to the image, the horizontal pass
// keeps 7 extra bits for 8-bit samples, the vertical pass adds `roundTerm` before its shift.
// Float formats are computed in double.
std::vector<double> Model(const rgImage* src, uint32_t dw, uint32_t dh, bool roundVertical) {
  const PixelFormat f = src->Format();
  const uint32_t C = Channels(f), sw = src->Width(), sh = src->Height();
  const int16_t* W = CatmullRomWeights();
  // The 16.16 steps are truncated; for example, 50 to 100 columns gives (50 << 16) / 100 = 32768,
  // which is half a pixel.
  const uint64_t hstep = (uint64_t{sw} << 16) / dw, vstep = (uint64_t{sh} << 16) / dh;
  auto clampI = [](int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); };
  // Horizontal pass of source row r.
  auto horizontal = [&](uint32_t r) {
    std::vector<double> out(size_t{dw} * C);
    for (uint32_t x = 0; x < dw; ++x) {
      // x times hstep is formed in 64 bits, so positions beyond 2^32 keep their integer part.
      const uint64_t p = x * hstep;
      const int64_t base = static_cast<int64_t>(p >> 16);
      // Bits 8 to 15 of the position select one of 256 rows of four int16 taps scaled to 16384.
      // With hstep 32768, x = 1 gives p = 32768, base 0 and phase 128.
      const int16_t* w = W + ((p >> 8) & 255) * 4;
      for (uint32_t c = 0; c < C; ++c) {
        if (IsFloat(f)) {
          double s = 0;
          // The taps cover base - 1 to base + 2, and each index is clamped into the row, so edge
          // pixels repeat.
          for (int j = 0; j < 4; ++j)
            s += Get(src, static_cast<uint32_t>(clampI(base - 1 + j, 0, sw - 1)), r, c) * (w[j] / 16384.0);
          out[size_t{x} * C + c] = s;
        } else {
          int64_t s = 0;
          for (int j = 0; j < 4; ++j)
            s += static_cast<int64_t>(Get(src, static_cast<uint32_t>(clampI(base - 1 + j, 0, sw - 1)), r, c)) * w[j];
          // 8-bit sums keep 7 extra bits (a shift of 7 rather than 14) and can be negative, so
          // they are clamped to the int16 range. 16-bit sums shift back to sample scale and are
          // clamped to 0..65535.
          out[size_t{x} * C + c] = Is8Bit(f) ? clampI(s >> 7, -32768, 32767) : clampI(s >> 14, 0, 65535);
        }
      }
    }
    return out;
  };
  // rows caches the horizontal pass of each source row and done marks which entries are filled, so
  // a row shared by several destination rows is computed only once.
  std::vector<std::vector<double>> rows(sh);
  std::vector<bool> done(sh);
  std::vector<double> result(size_t{dw} * dh * C);
  for (uint32_t y = 0; y < dh; ++y) {
    const uint64_t p = y * vstep;
    const int64_t n = static_cast<int64_t>(p >> 16);
    const int16_t* w = W + ((p >> 8) & 255) * 4;
    const std::vector<double>* r[4];
    for (int j = 0; j < 4; ++j) {
      const uint32_t k = static_cast<uint32_t>(clampI(n - 1 + j, 0, sh - 1));
      if (!done[k]) rows[k] = horizontal(k), done[k] = true;
      r[j] = &rows[k];
    }
    for (size_t i = 0; i < size_t{dw} * C; ++i) {
      double v;
      if (IsFloat(f)) {
        v = 0;
        for (int j = 0; j < 4; ++j) v += (*r[j])[i] * (w[j] / 16384.0);
      } else {
        int64_t s = 0;
        for (int j = 0; j < 4; ++j) s += static_cast<int64_t>((*r[j])[i]) * w[j];
        // 8-bit needs a shift of 21 = 7 + 14 to remove the scale of both passes. For example, 200
        // at phase 0 gives 200 x 16384 >> 7 = 25600 after the first pass and 25600 x 16384 >> 21 =
        // 200 after the second.
        const int shift = Is8Bit(f) ? 21 : 14;
        // With roundVertical, half of 2^shift is added before the shift; without it, the shift
        // truncates, which is the behaviour of the vector routines.
        if (roundVertical) s += int64_t{1} << (shift - 1);
        v = static_cast<double>(clampI(s >> shift, 0, Is8Bit(f) ? 255 : 65535));
      }
      result[size_t{y} * dw * C + i] = v;
    }
  }
  return result;
}

// Compares an image with the model; returns the number of mismatching samples (after reporting
// the first).
size_t CompareWithModel(const rgImage* dst, const std::vector<double>& model) {
  const PixelFormat f = dst->Format();
  const uint32_t C = Channels(f);
  size_t bad = 0;
  for (uint32_t y = 0; y < dst->Height(); ++y)
    for (uint32_t x = 0; x < dst->Width(); ++x)
      for (uint32_t c = 0; c < C; ++c) {
        const double want = model[(size_t{y} * dst->Width() + x) * C + c];
        const double got = Get(dst, x, y, c);
        // Floats may differ by 2e-5 relative to the expected value, or by 2e-5 absolute when the
        // value is below 1; integers must match exactly.
        const bool ok = IsFloat(f) ? std::fabs(got - want) <= 2e-5 * std::max(1.0, std::fabs(want)) : got == want;
        // Only the first mismatch is reported; later ones are only counted.
        if (!ok && bad++ == 0)
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << ": got " << got << ", want " << want;
      }
  return bad;
}

class FilterResample : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = CpuFeatures;
    DetectCpuFeatures();
  }
  void TearDown() override { CpuFeatures = saved_; }
  static void ForcePlain() {
    CpuFeatures.sse = CpuFeatures.sse2 = CpuFeatures.sse3 = CpuFeatures.ssse3 = CpuFeatures.sse41 = false;
  }
  // Resamples with the plain routines and restores the flags.
  static EngineResult Plain(rgImage* dst, const rgImage* src) {
    const CpuFeatureFlags keep = CpuFeatures;
    ForcePlain();
    const EngineResult r = ResampleFiltered(CatmullRomWeights(), dst, src, nullptr);
    CpuFeatures = keep;
    return r;
  }
  CpuFeatureFlags saved_;
};

TEST(CatmullRomWeights, ReferenceRowsAndSums) {
  const int16_t* w = CatmullRomWeights();
  // The weight table must start on a 16-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 16, 0u);
  // Phase 0 is the identity row and phase 128, the midpoint, is symmetric; phase 192 mirrors phase
  // 64, and phase 255 mirrors phase 1.
  const struct { int phase; int16_t taps[4]; } rows[] = {
      {0, {0, 16384, 0, 0}},           {1, {-31, 16383, 32, 0}},
      {32, {-783, 15792, 1488, -111}}, {64, {-1151, 14208, 3712, -383}},
      {128, {-1023, 9216, 9216, -1023}}, {192, {-383, 3712, 14208, -1151}},
      {255, {0, 32, 16383, -31}},
  };
  for (const auto& r : rows)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(w[r.phase * 4 + j], r.taps[j]) << "phase " << r.phase << " tap " << j;
  // Negative weights are cut toward zero after adding 0.5, so the sums run from 16384 to 16387.
  int exact = 0, sum16386 = 0;
  for (int p = 0; p < 256; ++p) {
    const int sum = w[p * 4] + w[p * 4 + 1] + w[p * 4 + 2] + w[p * 4 + 3];
    EXPECT_GE(sum, 16384) << p;
    EXPECT_LE(sum, 16387) << p;
    if (sum == 16384) {
      ++exact;
      EXPECT_TRUE(p == 0 || p == 1 || p == 255) << p;
    }
    sum16386 += sum == 16386;
  }
  // Only phases 0, 1 and 255 sum to exactly 16384, and 183 phases sum to 16386.
  EXPECT_EQ(exact, 3);
  EXPECT_EQ(sum16386, 183);
}

// Sizes that cover enlargement, reduction, the exact 2x and 4x routines, one axis only, and
// sources too narrow for any column to have all four taps inside.
struct SizeCase {
  const char* name;
  uint32_t sw, sh, dw, dh;
};
// "2x wide only" doubles the width but not the height (40 to 81 rows); "one column" and "tiny" use
// sources narrower than the four taps.
constexpr SizeCase kSizes[] = {
    {"enlarge", 37, 23, 53, 41},  {"reduce", 64, 48, 45, 31},     {"exact 2x", 50, 40, 100, 80},
    {"exact 4x", 13, 11, 52, 44}, {"2x wide only", 50, 40, 100, 81}, {"one column", 1, 5, 9, 17},
    {"tiny", 3, 2, 17, 9},        {"wide strip", 200, 3, 61, 7},   {"mild reduce", 7, 9, 5, 6},
};

TEST_F(FilterResample, PlainRoutinesMatchTheFixedPointModel) {
  // The plain routines are forced for the whole test, and the fixture restores the flags
  // afterwards.
  ForcePlain();
  for (PixelFormat f : kFormats)
    for (const SizeCase& s : kSizes) {
      SCOPED_TRACE(testing::Message() << "format " << int(f) << " " << s.name);
      ImageRef src = MakeRandom(f, s.sw, s.sh, s.sw * 31 + f);
      ImageRef dst(CreateImage(f, s.dw, s.dh, false));
      ASSERT_EQ(ResampleFiltered(CatmullRomWeights(), dst.get(), src.get(), nullptr), RG_OK);
      // The plain routines round in the vertical pass, so the model is built with roundVertical
      // set.
      EXPECT_EQ(CompareWithModel(dst.get(), Model(src.get(), s.dw, s.dh, true)), 0u);
    }
}

TEST_F(FilterResample, VectorRoutinesDifferOnlyByTheTruncatingVerticalPass) {
  // The vector routines equal the model with a vertical pass that shifts without rounding
  // (integer formats) and the plain routines bit for bit (float formats).
  size_t truncated = 0;
  for (PixelFormat f : kFormats)
    for (const SizeCase& s : kSizes) {
      SCOPED_TRACE(testing::Message() << "format " << int(f) << " " << s.name);
      ImageRef src = MakeRandom(f, s.sw, s.sh, s.sw * 31 + f);
      ImageRef vec(CreateImage(f, s.dw, s.dh, false)), plain(CreateImage(f, s.dw, s.dh, false));
      ASSERT_EQ(ResampleFiltered(CatmullRomWeights(), vec.get(), src.get(), nullptr), RG_OK);
      ASSERT_EQ(Plain(plain.get(), src.get()), RG_OK);
      if (IsFloat(f)) {
        EXPECT_EQ(Pixels(vec.get()), Pixels(plain.get()));
      } else {
        EXPECT_EQ(CompareWithModel(vec.get(), Model(src.get(), s.dw, s.dh, false)), 0u);
        // Counts the integer cases where vector and plain bytes differ; rounding versus truncation
        // has to cause at least one.
        truncated += Pixels(vec.get()) != Pixels(plain.get());
      }
    }
  EXPECT_GT(truncated, 0u);  // the stated difference does show
}

TEST_F(FilterResample, EachVectorLevelMatchesTheFullOne) {
  // The 8-bit formats' routines of every level (AVX2, SSSE3 / SSE4.1, SSE2 alone) give the same
  // pixels, also on sizes whose rows end in every tail of the wider steps.
  struct Level {
    const char* name;
    bool avx2, ssse3, sse41;
  };
  // Each level only clears flags, ANDing them with what was detected, so a feature the machine
  // lacks is never turned on. DetectCpuFeatures after each run restores the full set before the
  // next level.
  const Level levels[] = {{"no AVX2", false, true, true}, {"SSE2 only", false, false, false}};
  std::vector<SizeCase> sizes(std::begin(kSizes), std::end(kSizes));
  for (uint32_t w : {16u, 17u, 18u, 19u, 21u, 23u})
    sizes.push_back({"tails", 3 * w + 5, 29, w, 13});
  for (PixelFormat f : {PF_BGRA, PF_L})
    for (const SizeCase& s : sizes) {
      ImageRef src = MakeRandom(f, s.sw, s.sh, 99);
      ImageRef full(CreateImage(f, s.dw, s.dh, false));
      ASSERT_EQ(ResampleFiltered(CatmullRomWeights(), full.get(), src.get(), nullptr), RG_OK);
      for (const Level& level : levels) {
        ImageRef other(CreateImage(f, s.dw, s.dh, false));
        CpuFeatures.avx2 = CpuFeatures.avx2 && level.avx2;
        CpuFeatures.ssse3 = CpuFeatures.ssse3 && level.ssse3;
        CpuFeatures.sse41 = CpuFeatures.sse41 && level.sse41;
        ASSERT_EQ(ResampleFiltered(CatmullRomWeights(), other.get(), src.get(), nullptr), RG_OK);
        DetectCpuFeatures();
        EXPECT_EQ(Pixels(full.get()), Pixels(other.get())) << int(f) << " " << s.name << " " << s.dw << " "
                                                           << level.name;
      }
    }
}

TEST_F(FilterResample, FirstRowAndColumnOfAnEnlargementCopyTheSource) {
  // Destination row 0 and column 0 sample at phase 0 (weights 0, 16384, 0, 0).
  for (PixelFormat f : kFormats)
    for (bool plain : {false, true}) {
      ImageRef src = MakeRandom(f, 20, 15, 11);
      // At exactly 2x, even destination rows and columns fall on whole source positions at phase
      // 0, so they copy the source unchanged.
      ImageRef dst(CreateImage(f, 40, 30, false));
      ASSERT_EQ(plain ? Plain(dst.get(), src.get())
                      : ResampleFiltered(CatmullRomWeights(), dst.get(), src.get(), nullptr), RG_OK);
      for (uint32_t c = 0; c < Channels(f); ++c) {
        for (uint32_t x = 0; x < 20; ++x) ASSERT_EQ(Get(dst.get(), 2 * x, 0, c), Get(src.get(), x, 0, c));
        for (uint32_t y = 0; y < 15; ++y) ASSERT_EQ(Get(dst.get(), 0, 2 * y, c), Get(src.get(), 0, y, c));
      }
    }
}

TEST_F(FilterResample, WhiteOnePixelWideSourceStaysWhite) {
  // Every column reads the single source pixel four times with weights summing to 16384..16387:
  // the result clamps at the maximum instead of wrapping.
  for (PixelFormat f : {PF_BGRA, PF_WBGRA, PF_L, PF_WL})
    for (bool plain : {false, true}) {
      ImageRef src(CreateImage(f, 1, 4, false));
      for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t c = 0; c < Channels(f); ++c) Set(src.get(), 0, y, c, MaxValue(f));
      ImageRef dst(CreateImage(f, 7, 13, false));
      ASSERT_EQ(plain ? Plain(dst.get(), src.get())
                      : ResampleFiltered(CatmullRomWeights(), dst.get(), src.get(), nullptr), RG_OK);
      for (uint32_t y = 0; y < 13; ++y)
        for (uint32_t x = 0; x < 7; ++x)
          for (uint32_t c = 0; c < Channels(f); ++c) ASSERT_EQ(Get(dst.get(), x, y, c), MaxValue(f));
    }
}

TEST_F(FilterResample, FloatOvershootsWhereIntegersClamp) {
  // A step edge enlarged: the float result rings past 0 and 1, 8-bit and 16-bit clamp.
  for (bool plain : {false, true}) {
    ImageRef fsrc(CreateImage(PF_FL, 8, 1, false)), bsrc(CreateImage(PF_L, 8, 1, false)),
        wsrc(CreateImage(PF_WL, 8, 1, false));
    for (uint32_t x = 0; x < 8; ++x) {
      Set(fsrc.get(), x, 0, 0, x < 4 ? 0.0 : 1.0);
      Set(bsrc.get(), x, 0, 0, x < 4 ? 0 : 255);
      Set(wsrc.get(), x, 0, 0, x < 4 ? 0 : 65535);
    }
    ImageRef fdst(CreateImage(PF_FL, 27, 1, false)), bdst(CreateImage(PF_L, 27, 1, false)),
        wdst(CreateImage(PF_WL, 27, 1, false));
    for (auto [d, s] : {std::pair{fdst.get(), fsrc.get()}, std::pair{bdst.get(), bsrc.get()},
                        std::pair{wdst.get(), wsrc.get()}})
      ASSERT_EQ(plain ? Plain(d, s) : ResampleFiltered(CatmullRomWeights(), d, s, nullptr), RG_OK);
    // lo and hi start at 0 and 1, so the final checks prove ringing on both sides of the edge.
    double lo = 0, hi = 1;
    for (uint32_t x = 0; x < 27; ++x) {
      const double v = Get(fdst.get(), x, 0, 0);
      lo = std::min(lo, v), hi = std::max(hi, v);
      if (v > 1.0) {
        EXPECT_EQ(Get(bdst.get(), x, 0, 0), 255);
        EXPECT_EQ(Get(wdst.get(), x, 0, 0), 65535);
      }
      if (v < 0.0) {
        EXPECT_EQ(Get(bdst.get(), x, 0, 0), 0);
        EXPECT_EQ(Get(wdst.get(), x, 0, 0), 0);
      }
    }
    EXPECT_LT(lo, 0.0);
    EXPECT_GT(hi, 1.0);
  }
}

TEST_F(FilterResample, WideAndTallImagesSampleTheRightPixels) {
  // Positions past 2^32 in 16.16 (source columns and rows beyond 65535) are kept in 64 bits:
  // destination pixel 1 of a 2-pixel reduction of 131072 samples samples source index 65536.
  for (bool plain : {false, true}) {
    if (plain) ForcePlain();
    ImageRef wide(CreateImage(PF_WL, 131072, 1, false)), tall(CreateImage(PF_WL, 1, 131072, false));
    // Only indices whose low 16 bits are zero carry 40000 + (i >> 16), giving 40000 at index 0 and
    // 40001 at 65536; every other index holds 1000, so sampling the wrong index shows up.
    for (uint32_t i = 0; i < 131072; ++i) {
      Set(wide.get(), i, 0, 0, i & 0xFFFF ? 1000 : 40000 + (i >> 16));
      Set(tall.get(), 0, i, 0, i & 0xFFFF ? 1000 : 40000 + (i >> 16));
    }
    ImageRef d1(CreateImage(PF_WL, 2, 1, false)), d2(CreateImage(PF_WL, 1, 2, false));
    // hstep = (131072 << 16) / 2 = 2^32, so destination pixel 1 lies at p = 2^32, with base 65536
    // and phase 0, and copies that sample.
    ASSERT_EQ(ResampleFiltered(CatmullRomWeights(), d1.get(), wide.get(), nullptr), RG_OK);
    ASSERT_EQ(ResampleFiltered(CatmullRomWeights(), d2.get(), tall.get(), nullptr), RG_OK);
    EXPECT_EQ(Get(d1.get(), 0, 0, 0), 40000);
    EXPECT_EQ(Get(d1.get(), 1, 0, 0), 40001);
    EXPECT_EQ(Get(d2.get(), 0, 0, 0), 40000);
    EXPECT_EQ(Get(d2.get(), 0, 1, 0), 40001);
  }
  // An enlargement whose column positions pass 2^32 matches the model everywhere.
  DetectCpuFeatures();
  // 70001 to 139999 columns gives a step just above 32768, and the last columns reach positions
  // beyond 2^32 in 16.16.
  ImageRef src = MakeRandom(PF_L, 70001, 2, 4);
  ImageRef dst(CreateImage(PF_L, 139999, 3, false));
  ASSERT_EQ(ResampleFiltered(CatmullRomWeights(), dst.get(), src.get(), nullptr), RG_OK);
  EXPECT_EQ(CompareWithModel(dst.get(), Model(src.get(), 139999, 3, false)), 0u);
}

TEST_F(FilterResample, SourcePaddingAndBorderAreNeverWritten) {
  CpuFeatures.processorCount = 8;
  for (PixelFormat f : kFormats)
    for (const SizeCase& s : {SizeCase{"enlarge", 301, 97, 1203, 389}, SizeCase{"reduce", 611, 500, 400, 300}}) {
      ImageRef src = MakeRandom(f, s.sw, s.sh, 1);
      // Mark every byte of the block outside the picture: the 16 bytes before pixel (0, 0), the
      // spare bytes of each row, the spare row and the 16 bytes after it.
      uint8_t* block = src->RowBytes(0) - 16;
      // blockBytes covers the 16 bytes before row 0, every row at its full stride, and 16 bytes
      // after the last row.
      const size_t blockBytes = src->StrideBytes() * src->GetRowCount() + 32;
      const size_t rowBytes = size_t{s.sw} * BytesPerPixel(f);
      for (size_t i = 0; i < blockBytes; ++i) {
        const size_t off = i >= 16 ? i - 16 : SIZE_MAX;
        // A byte counts as inside only if it lies after the 16-byte lead, in a row below sh and
        // within the row's pixel bytes; for i < 16, off is SIZE_MAX so the byte falls outside.
        // Outside bytes get 0xA5 ^ i, so any write, even of a single repeated value, is caught.
        const bool inside = off != SIZE_MAX && off / src->StrideBytes() < s.sh && off % src->StrideBytes() < rowBytes;
        if (!inside) block[i] = static_cast<uint8_t>(0xA5 ^ i);
      }
      const std::vector<uint8_t> before(block, block + blockBytes);
      ImageRef dst(CreateImage(f, s.dw, s.dh, false));
      ASSERT_EQ(ResampleFiltered(CatmullRomWeights(), dst.get(), src.get(), nullptr), RG_OK);
      EXPECT_TRUE(std::equal(before.begin(), before.end(), block)) << int(f) << " " << s.name;
    }
  // A drawable source keeps its border.
  ImageRef src = MakeRandom(PF_BGRA, 64, 64, 2, true);
  ASSERT_NE(src->GetIImageDraw(), nullptr);
  src->GetIImageDraw()->SetBorderColor(0xFF12AB34);
  ImageRef dst(CreateImage(PF_BGRA, 301, 257, false));
  ASSERT_EQ(ResampleFiltered(CatmullRomWeights(), dst.get(), src.get(), nullptr), RG_OK);
  const uint32_t* row0 = reinterpret_cast<const uint32_t*>(src->RowBytes(0));
  // GetStride is used here as a count of 32-bit pixels, so y * stride - 1 and y * stride + 64 are
  // the border pixels to the left and right of row y, including rows -1 and 64.
  const ptrdiff_t stride = static_cast<ptrdiff_t>(src->GetStride());
  for (int64_t y = -1; y <= 64; ++y) {
    EXPECT_EQ(row0[y * stride - 1], 0xFF12AB34u) << y;
    EXPECT_EQ(row0[y * stride + 64], 0xFF12AB34u) << y;
  }
  for (int64_t x = 0; x < 64; ++x) {
    EXPECT_EQ(row0[-stride + x], 0xFF12AB34u) << x;
    EXPECT_EQ(row0[64 * stride + x], 0xFF12AB34u) << x;
  }
}

TEST_F(FilterResample, StripsGiveTheSameResultAsOneStrip) {
  for (PixelFormat f : kFormats)
    for (const SizeCase& s : {SizeCase{"enlarge", 311, 203, 1000, 700}, SizeCase{"reduce", 1500, 1100, 1001, 701}}) {
      ImageRef src = MakeRandom(f, s.sw, s.sh, 8);
      ImageRef one(CreateImage(f, s.dw, s.dh, false)), many(CreateImage(f, s.dw, s.dh, false));
      // One processor gives a single strip and eight give several; the two results must be
      // byte-identical.
      CpuFeatures.processorCount = 1;
      ASSERT_EQ(ResampleFiltered(CatmullRomWeights(), one.get(), src.get(), nullptr), RG_OK);
      CpuFeatures.processorCount = 8;
      ASSERT_EQ(ResampleFiltered(CatmullRomWeights(), many.get(), src.get(), nullptr), RG_OK);
      EXPECT_EQ(ParallelNesting.load(), 0u);
      EXPECT_EQ(Pixels(one.get()), Pixels(many.get())) << int(f) << " " << s.name;
    }
}

TEST_F(FilterResample, AbortFlagCancels) {
  ImageRef src = MakeRandom(PF_BGRA, 500, 400, 6);
  uint8_t flag = 1;
  for (uint32_t processors : {1u, 8u}) {
    CpuFeatures.processorCount = processors;
    // 1100 x 900 is an enlargement. 100 x 80 is a fifth of the source, where k = 2 (100 << 2 = 400
    // <= 500 and 80 << 2 = 320 <= 400), so the pre-reduced path is covered as well.
    for (auto [dw, dh] : {std::pair{1100u, 900u}, std::pair{100u, 80u}}) {
      ImageRef dst(CreateImage(PF_BGRA, dw, dh, false));
      const std::vector<uint8_t> before = Pixels(dst.get());
      EXPECT_EQ(ResizeCubic(dst.get(), src.get(), &flag), RG_E_CANCELLED);
      EXPECT_EQ(Pixels(dst.get()), before);  // each strip tests the flag before its first row
      EXPECT_EQ(ParallelNesting.load(), 0u);
    }
  }
  flag = 0;
  ImageRef dst(CreateImage(PF_BGRA, 700, 500, false));
  EXPECT_EQ(ResizeCubic(dst.get(), src.get(), &flag), RG_OK);
}

TEST_F(FilterResample, RejectsBadArguments) {
  ImageRef src(CreateImage(PF_BGRA, 10, 10, false));
  ImageRef grey(CreateImage(PF_L, 20, 20, false));
  ImageRef clut1(CreateImage(PF_CLUT, 10, 10, false)), clut2(CreateImage(PF_CLUT, 20, 20, false));
  // Both ResizeCubic and ResampleFiltered refuse a change of format. ResizeCubic also refuses a
  // palette format and a null destination, and ResampleFiltered refuses a null weight table.
  EXPECT_EQ(ResizeCubic(grey.get(), src.get(), nullptr), RG_E_GENERAL);
  EXPECT_EQ(ResampleFiltered(CatmullRomWeights(), grey.get(), src.get(), nullptr), RG_E_GENERAL);
  EXPECT_EQ(ResizeCubic(clut2.get(), clut1.get(), nullptr), RG_E_COLORFORMAT);
  EXPECT_EQ(ResizeCubic(nullptr, src.get(), nullptr), RG_E_INVALIDARG);
  EXPECT_EQ(ResampleFiltered(nullptr, grey.get(), grey.get(), nullptr), RG_E_INVALIDARG);
}

TEST_F(FilterResample, ResizeCubicReducesByPowersOfTwoFirst) {
  for (PixelFormat f : {PF_BGRA, PF_FL}) {
    // 1000 x 1000 to 10 x 100: k = 3, cubic to 80 x 800, then a box reduction by 8.
    ImageRef src = MakeRandom(f, 1000, 1000, 12);
    ImageRef dst(CreateImage(f, 10, 100, false));
    // k = 3, because 10 << 3 = 80 and 100 << 3 = 800 fit within 1000 while shift 4 does not. The
    // result must equal, byte for byte, filtering to 80 x 800 followed by a box reduction by 8.
    ASSERT_EQ(ResizeCubic(dst.get(), src.get(), nullptr), RG_OK);
    ImageRef mid(CreateImage(f, 80, 800, false)), expect(CreateImage(f, 10, 100, false));
    ASSERT_EQ(ResampleFiltered(CatmullRomWeights(), mid.get(), src.get(), nullptr), RG_OK);
    ASSERT_EQ(ReduceByPowerOfTwo(expect.get(), mid.get(), nullptr), RG_OK);
    EXPECT_EQ(Pixels(dst.get()), Pixels(expect.get()));

    // 1600 x 1600 to 100 x 100: an exact power of two is the box reduction alone.
    ImageRef big = MakeRandom(f, 1600, 1600, 13);
    ImageRef d16(CreateImage(f, 100, 100, false)), box(CreateImage(f, 100, 100, false));
    // 16 x 100 is exactly 1600, and the result must equal the box reduction alone, byte for byte.
    ASSERT_EQ(ResizeCubic(d16.get(), big.get(), nullptr), RG_OK);
    ASSERT_EQ(ReduceByPowerOfTwo(box.get(), big.get(), nullptr), RG_OK);
    EXPECT_EQ(Pixels(d16.get()), Pixels(box.get()));

    // Above half the source in one axis: straight to the filter.
    ImageRef d7(CreateImage(f, 501, 300, false)), direct(CreateImage(f, 501, 300, false));
    // 501 x 2 = 1002 is more than 1000, so k = 0 and the filter is applied directly.
    ASSERT_EQ(ResizeCubic(d7.get(), src.get(), nullptr), RG_OK);
    ASSERT_EQ(ResampleFiltered(CatmullRomWeights(), direct.get(), src.get(), nullptr), RG_OK);
    EXPECT_EQ(Pixels(d7.get()), Pixels(direct.get()));
  }
}

}  // namespace
