/*
 * Tests ReduceByPowerOfTwo, which averages n x n blocks where n is a power of two, across six
 * pixel formats: its vector and plain routines, its banded parallel run and its abort flag. It
 * also tests PowerOfTwoPreReduction, which picks the shift k used before a resize. Get and Set
 * read and write one channel at the format's sample width, MakeRandom fills seeded samples, and
 * Pixels flattens the visible bytes so that two images compare with a single equality.
 * ExpectBlockMeans serves as the reference; the BoxReduce fixture lets a test force the plain
 * routines or change processorCount and restores the flags afterwards.
 */
#include "core/resize/BoxReduce.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/foundation/CpuFeatures.h"
#include "core/image/Image.h"

namespace {

using ImageRef = rgRef<rgImage>;

constexpr PixelFormat kFormats[] = {PF_BGRA, PF_WBGRA, PF_FBGRA, PF_L, PF_WL, PF_FL};

uint32_t Channels(PixelFormat f) { return (f == PF_BGRA || f == PF_WBGRA || f == PF_FBGRA) ? 4 : 1; }
bool IsFloat(PixelFormat f) { return f == PF_FBGRA || f == PF_FL; }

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

// Random samples over the whole range (floats also below 0 and above 1).
ImageRef MakeRandom(PixelFormat f, uint32_t w, uint32_t h, uint32_t seed) {
  ImageRef im(CreateImage(f, w, h, false));
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < Channels(f); ++c) {
        double v;
        switch (f) {
          // 8-bit and 16-bit samples take the low bits of one draw. For floats, a 24-bit draw
          // times 2^-23 lies in [0, 2), and subtracting 0.5 gives [-0.5, 1.5).
          case PF_BGRA: case PF_L: v = rng() & 0xFF; break;
          case PF_WBGRA: case PF_WL: v = rng() & 0xFFFF; break;
          default: v = std::ldexp(static_cast<double>(rng() & 0xFFFFFF), -23) - 0.5; break;
        }
        Set(im.get(), x, y, c, v);
      }
  return im;
}

// The visible pixels of an image, row by row.
std::vector<uint8_t> Pixels(const rgImage* im) {
  std::vector<uint8_t> out;
  // Only Width x BytesPerPixel bytes are copied from each row, so stride padding never enters a
  // comparison.
  const size_t rowBytes = size_t{im->Width()} * BytesPerPixel(im->Format());
  for (uint32_t y = 0; y < im->Height(); ++y) out.insert(out.end(), im->RowBytes(y), im->RowBytes(y) + rowBytes);
  return out;
}

// Mean of each n x n block: integers rounded as (sum + n^2 / 2) >> log2(n^2), floats in double.
void ExpectBlockMeans(const rgImage* dst, const rgImage* src, uint32_t n) {
  const PixelFormat f = src->Format();
  for (uint32_t y = 0; y < dst->Height(); ++y)
    for (uint32_t x = 0; x < dst->Width(); ++x)
      for (uint32_t c = 0; c < Channels(f); ++c) {
        double sum = 0;
        for (uint32_t j = 0; j < n; ++j)
          for (uint32_t i = 0; i < n; ++i) sum += Get(src, x * n + i, y * n + j, c);
        const double got = Get(dst, x, y, c);
        if (IsFloat(f)) {
          ASSERT_NEAR(got, sum / (n * n), 1e-6) << "x " << x << " y " << y << " c " << c;
        } else {
          // Worked example with n = 2 and samples 0, 0, 1, 1: (2 + 2) / 4 = 1. Dividing by n^2, a
          // power of two, gives the same result as the shift stated above.
          const uint64_t expect = (static_cast<uint64_t>(sum) + n * n / 2) / (n * n);
          ASSERT_EQ(got, static_cast<double>(expect)) << "x " << x << " y " << y << " c " << c;
        }
      }
}

// Saves CpuFeatures and ParallelNesting state around each test.
class BoxReduce : public ::testing::Test {
 protected:
  // Keeps the flags found on entry and then redetects, so each test starts from the machine's real
  // features. TearDown puts the saved copy back even after a test has forced the plain routines or
  // changed processorCount.
  void SetUp() override {
    saved_ = CpuFeatures;
    DetectCpuFeatures();
  }
  void TearDown() override { CpuFeatures = saved_; }
  // Clears the SSE family of flags; the tests treat this state as selecting the plain routines
  // they compare against the vector ones.
  static void ForcePlain() {
    CpuFeatures.sse = CpuFeatures.sse2 = CpuFeatures.sse3 = CpuFeatures.ssse3 = CpuFeatures.sse41 = false;
  }
  CpuFeatureFlags saved_;
};

TEST_F(BoxReduce, EveryFormatAndRatioAveragesBlocks) {
  // Odd destination widths exercise the vector tails; source sizes leave a remainder that the
  // reduction must ignore.
  const struct { uint32_t n, dw, dh; } cases[] = {{2, 37, 5}, {4, 19, 4}, {8, 11, 3}, {16, 5, 2}};
  for (PixelFormat f : kFormats)
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "format " << int(f) << " ratio " << c.n);
      // Sources measure dw x n + n - 1 by dh x n + 1, which leaves a partial block at the right
      // and bottom. For example, n = 2 and dw = 37 give a width of 75, one column more than the 74
      // that are averaged.
      ImageRef src = MakeRandom(f, c.dw * c.n + c.n - 1, c.dh * c.n + 1, f * 100 + c.n);
      ImageRef dst(CreateImage(f, c.dw, c.dh, false));
      ASSERT_EQ(ReduceByPowerOfTwo(dst.get(), src.get(), nullptr), RG_OK);
      ExpectBlockMeans(dst.get(), src.get(), c.n);
    }
}

TEST_F(BoxReduce, PlainAndVectorAgreeExactly) {
  const uint32_t ratios[] = {2, 4, 8, 16};
  for (PixelFormat f : kFormats)
    for (uint32_t n : ratios) {
      SCOPED_TRACE(testing::Message() << "format " << int(f) << " ratio " << n);
      // An odd width of 33 makes the vector routines finish each row with a tail, and the source
      // carries one spare column.
      const uint32_t dw = 33, dh = 3;
      ImageRef src = MakeRandom(f, dw * n + 1, dh * n, 7 + n);
      ImageRef vec(CreateImage(f, dw, dh, false)), plain(CreateImage(f, dw, dh, false));
      ASSERT_EQ(ReduceByPowerOfTwo(vec.get(), src.get(), nullptr), RG_OK);
      const CpuFeatureFlags keep = CpuFeatures;
      ForcePlain();
      ASSERT_EQ(ReduceByPowerOfTwo(plain.get(), src.get(), nullptr), RG_OK);
      CpuFeatures = keep;
      // The bytes must be equal: the vector and plain routines have to round identically, not just
      // closely.
      EXPECT_EQ(Pixels(vec.get()), Pixels(plain.get()));
    }
}

TEST_F(BoxReduce, RoundingOfSmallBlocks) {
  // The last case gives 1019 + 2 = 1021, and shifting by 2 yields 255, so the rounding term does
  // not push an 8-bit result past its range.
  const struct { uint8_t v[4]; uint8_t expect; } cases[] = {
      {{0, 0, 0, 1}, 0},  // (1 + 2) >> 2
      {{0, 0, 1, 1}, 1},  // (2 + 2) >> 2
      {{0, 1, 1, 1}, 1},
      {{255, 255, 255, 254}, 255},
  };
  // Once ForcePlain has run, the flags stay cleared for the rest of this test; the fixture
  // restores them.
  for (bool plain : {false, true}) {
    if (plain) ForcePlain();
    for (const auto& c : cases) {
      ImageRef src(CreateImage(PF_L, 2, 2, false));
      src->RowBytes(0)[0] = c.v[0];
      src->RowBytes(0)[1] = c.v[1];
      src->RowBytes(1)[0] = c.v[2];
      src->RowBytes(1)[1] = c.v[3];
      ImageRef dst(CreateImage(PF_L, 1, 1, false));
      ASSERT_EQ(ReduceByPowerOfTwo(dst.get(), src.get(), nullptr), RG_OK);
      EXPECT_EQ(dst->RowBytes(0)[0], c.expect);
    }
  }
}

TEST_F(BoxReduce, Ratio16HalfBlackHalfWhiteGives128) {
  // 1600 x 1600 to 100 x 100: each block of 256 holds 128 zeros and 128 x 255:
  // (32640 + 128) >> 8 = 128.
  for (PixelFormat f : {PF_BGRA, PF_L}) {
    ImageRef src(CreateImage(f, 1600, 1600, false));
    for (uint32_t y = 0; y < 1600; ++y)
      for (uint32_t x = 0; x < 1600; ++x)
        for (uint32_t c = 0; c < Channels(f); ++c) Set(src.get(), x, y, c, (y % 16) < 8 ? 0 : 255);
    ImageRef dst(CreateImage(f, 100, 100, false));
    ASSERT_EQ(ReduceByPowerOfTwo(dst.get(), src.get(), nullptr), RG_OK);
    for (uint32_t y = 0; y < 100; ++y)
      for (uint32_t x = 0; x < 100; ++x)
        for (uint32_t c = 0; c < Channels(f); ++c) ASSERT_EQ(Get(dst.get(), x, y, c), 128);
  }
}

TEST_F(BoxReduce, RatioAbove16GoesThroughReductionsBy16) {
  // 4096 x 4096 to 64 x 64 (ratio 64): by 16 to 256 x 256, then by 4; the result carries the
  // rounding of both steps.
  ImageRef src = MakeRandom(PF_L, 4096, 4096, 64);
  ImageRef dst(CreateImage(PF_L, 64, 64, false));
  // step1 is the 16-fold reduction of the same source. Checking dst as the 4-fold mean of step1
  // shows that the ratio-64 result carries both rounded steps, not a single mean over 64 x 64
  // pixels.
  ASSERT_EQ(ReduceByPowerOfTwo(dst.get(), src.get(), nullptr), RG_OK);
  ImageRef step1(CreateImage(PF_L, 256, 256, false));
  ASSERT_EQ(ReduceByPowerOfTwo(step1.get(), src.get(), nullptr), RG_OK);
  ExpectBlockMeans(step1.get(), src.get(), 16);
  ExpectBlockMeans(dst.get(), step1.get(), 4);
}

TEST_F(BoxReduce, LeftoverColumnsAndRowsAreIgnored) {
  // 101 x 101 to 50 x 50: ratio 2; the last column and row are never read.
  for (PixelFormat f : kFormats) {
    ImageRef src(CreateImage(f, 101, 101, false));
    for (uint32_t i = 0; i < 101; ++i)
      for (uint32_t c = 0; c < Channels(f); ++c) {
        // Only column 100 and row 100 receive the large value, and every other sample is expected
        // to read 0 as created. A result that read the leftover column or row would therefore
        // produce a nonzero mean.
        Set(src.get(), 100, i, c, IsFloat(f) ? 1000.0 : 255);
        Set(src.get(), i, 100, c, IsFloat(f) ? 1000.0 : 255);
      }
    ImageRef dst(CreateImage(f, 50, 50, false));
    ASSERT_EQ(ReduceByPowerOfTwo(dst.get(), src.get(), nullptr), RG_OK);
    for (uint32_t y = 0; y < 50; ++y)
      for (uint32_t x = 0; x < 50; ++x) ASSERT_EQ(Get(dst.get(), x, y, 0), 0) << int(f);
  }
}

TEST_F(BoxReduce, FloatsAreNotClamped) {
  for (PixelFormat f : {PF_FBGRA, PF_FL}) {
    for (bool plain : {false, true}) {
      if (plain) ForcePlain();
      ImageRef src(CreateImage(f, 4, 4, false));
      for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
          for (uint32_t c = 0; c < Channels(f); ++c) Set(src.get(), x, y, c, x < 2 ? -0.5 : 3.0);
      ImageRef dst(CreateImage(f, 2, 2, false));
      ASSERT_EQ(ReduceByPowerOfTwo(dst.get(), src.get(), nullptr), RG_OK);
      for (uint32_t c = 0; c < Channels(f); ++c) {
        EXPECT_EQ(Get(dst.get(), 0, 1, c), -0.5);
        EXPECT_EQ(Get(dst.get(), 1, 1, c), 3.0);
      }
    }
  }
}

TEST_F(BoxReduce, RejectsBadArguments) {
  ImageRef src(CreateImage(PF_BGRA, 90, 60, false));
  ImageRef third(CreateImage(PF_BGRA, 30, 20, false));
  ImageRef otherFormat(CreateImage(PF_L, 45, 30, false));
  ImageRef tooTall(CreateImage(PF_BGRA, 45, 31, false));
  ImageRef clutSrc(CreateImage(PF_CLUT, 8, 8, false));
  ImageRef clutDst(CreateImage(PF_CLUT, 4, 4, false));
  // 90 / 30 = 3, which is not a power of two.
  EXPECT_EQ(ReduceByPowerOfTwo(third.get(), src.get(), nullptr), RG_E_INVALIDARG);
  // The formats must match; reducing BGRA into L is a general error.
  EXPECT_EQ(ReduceByPowerOfTwo(otherFormat.get(), src.get(), nullptr), RG_E_GENERAL);
  // A destination taller than source height / ratio would read rows past the image.
  EXPECT_EQ(ReduceByPowerOfTwo(tooTall.get(), src.get(), nullptr), RG_E_INVALIDARG);
  EXPECT_EQ(ReduceByPowerOfTwo(clutDst.get(), clutSrc.get(), nullptr), RG_E_COLORFORMAT);
  EXPECT_EQ(ReduceByPowerOfTwo(nullptr, src.get(), nullptr), RG_E_INVALIDARG);
  // Above 16 the height is checked against the intermediate image as well.
  ImageRef flat(CreateImage(PF_L, 4096, 8, false));
  ImageRef small(CreateImage(PF_L, 64, 1, false));
  // The ratio is 4096 / 64 = 64. The first 16-fold step would turn 8 rows into none, so a 64 x 1
  // destination is refused.
  EXPECT_EQ(ReduceByPowerOfTwo(small.get(), flat.get(), nullptr), RG_E_INVALIDARG);
}

TEST_F(BoxReduce, BandsGiveTheSameResultAsOneBand) {
  for (PixelFormat f : kFormats) {
    // 1003 x 801 into 501 x 400 is a ratio of 2, with one leftover column and one leftover row.
    ImageRef src = MakeRandom(f, 1003, 801, 3);
    ImageRef one(CreateImage(f, 501, 400, false)), many(CreateImage(f, 501, 400, false));
    // One processor runs a single band and eight split the rows. ParallelNesting must be 0 before
    // the parallel run and back at 0 after it.
    CpuFeatures.processorCount = 1;
    ASSERT_EQ(ReduceByPowerOfTwo(one.get(), src.get(), nullptr), RG_OK);
    CpuFeatures.processorCount = 8;
    ASSERT_EQ(ParallelNesting.load(), 0u);
    ASSERT_EQ(ReduceByPowerOfTwo(many.get(), src.get(), nullptr), RG_OK);
    EXPECT_EQ(ParallelNesting.load(), 0u);
    EXPECT_EQ(Pixels(one.get()), Pixels(many.get())) << int(f);
  }
}

TEST_F(BoxReduce, AbortFlagCancels) {
  ImageRef src = MakeRandom(PF_BGRA, 2000, 2000, 5);
  uint8_t flag = 1;
  // The flag is set before the call, so both the single-band run and the eight-band run must
  // return RG_E_CANCELLED and leave dst unchanged.
  for (uint32_t processors : {1u, 8u}) {
    CpuFeatures.processorCount = processors;
    ImageRef dst(CreateImage(PF_BGRA, 1000, 1000, false));
    const std::vector<uint8_t> before = Pixels(dst.get());
    EXPECT_EQ(ReduceByPowerOfTwo(dst.get(), src.get(), &flag), RG_E_CANCELLED);
    // Every band tests the flag before its first row: nothing was written.
    EXPECT_EQ(Pixels(dst.get()), before);
    EXPECT_EQ(ParallelNesting.load(), 0u);
  }
  // A clear flag changes nothing.
  flag = 0;
  ImageRef dst(CreateImage(PF_BGRA, 1000, 1000, false));
  EXPECT_EQ(ReduceByPowerOfTwo(dst.get(), src.get(), &flag), RG_OK);
}

TEST(PowerOfTwoPreReduction, LargestFittingShift) {
  // k is the largest shift with dw << k <= sw and dh << k <= sh. For 10 x 100 inside 1000 x 1000,
  // shift 3 gives 80 x 800 while shift 4 gives 160 x 1600, which is too big. The last case expects
  // 31 for the largest 32-bit sizes.
  const struct { uint32_t dw, dh, sw, sh, k; } cases[] = {
      {10, 100, 1000, 1000, 3},    // 80 x 800 fits, 160 x 1600 does not
      {100, 100, 1600, 1600, 4},   // exact 16
      {501, 10, 1000, 1000, 0},    // wider than half the source
      {500, 500, 1000, 1000, 1},
      {500, 501, 1000, 1001, 0},   // taller than half (rounded down) of 1001
      {1, 1, 0xFFFFFFFF, 0xFFFFFFFF, 31},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PowerOfTwoPreReduction(c.dw, c.dh, c.sw, c.sh), c.k) << c.dw << "x" << c.dh;
}

}  // namespace
