/*
 * Tests the Gaussian smoothing code: the one-dimensional kernel builder, the integer weight matrix
 * whose entries sum to 256, GaussianConvolve across pixel formats, and UnditherFrames on chains of
 * frames. Expected images come from a slow reference that convolves sample by sample with clamped
 * coordinates and applies the same detail-protection rule as the code under test. Helpers make
 * random and blocky images and compare them row by row on visible bytes only. Smoothing cases run
 * twice, with SSE2 on and then off, and FeatureGuard puts the detected CPU flags back afterwards.
 */
#include "core/process/Gaussian.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/foundation/CpuFeatures.h"

namespace {

using ImageRef = rgRef<rgImage>;

// Detects the processor's features and restores them when a test switched some off.
class FeatureGuard {
 public:
  // The comma expression runs DetectCpuFeatures first and then copies CpuFeatures, so saved_ holds
  // the detected flags. The destructor writes them back even when a test cleared sse2 or raised
  // processorCount.
  FeatureGuard() : saved_((DetectCpuFeatures(), CpuFeatures)) {}
  ~FeatureGuard() { CpuFeatures = saved_; }

 private:
  CpuFeatureFlags saved_;
};

// Only the three BGRA variants have four samples per pixel; every other format, PF_CLUT included,
// counts as one.
uint32_t ChannelsOf(PixelFormat f) { return f == PF_BGRA || f == PF_WBGRA || f == PF_FBGRA ? 4 : 1; }

// Random samples in every format; float samples lie in 0..1.
ImageRef MakeRandom(PixelFormat format, uint32_t w, uint32_t h, uint32_t seed) {
  ImageRef image(CreateImage(format, w, h, false));
  std::mt19937 rng(seed);
  // This is a count of samples, not bytes; the switch below picks how wide each sample is.
  const uint32_t samples = w * ChannelsOf(format);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = image->RowBytes(y);
    for (uint32_t i = 0; i < samples; ++i) {
      switch (format) {
        case PF_WBGRA:
        case PF_WL: reinterpret_cast<uint16_t*>(row)[i] = static_cast<uint16_t>(rng()); break;
        case PF_FBGRA:
        // rng() % 4097 / 4096 gives exact float steps of 1/4096 from 0 up to and including 1.0;
        // for example 2048 gives 0.5.
        case PF_FL: reinterpret_cast<float*>(row)[i] = static_cast<float>(rng() % 4097) / 4096.0f; break;
        default: row[i] = static_cast<uint8_t>(rng()); break;
      }
    }
  }
  // A palette image also needs a palette. Each of the 256 entries has 0xFF in its top byte and a
  // colour derived from its index.
  if (format == PF_CLUT) {
    uint32_t palette[256];
    for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u | ((i * 0x010101u) ^ (i << 3));
    image->GetIImage_CLUT()->SetPalette(palette, 256);
  }
  return image;
}

// Blocky random images: smoothing changes some pixels a lot and others little, so detail
// protection decides both ways.
ImageRef MakeBlocky(PixelFormat format, uint32_t w, uint32_t h, uint32_t seed) {
  ImageRef image = MakeRandom(format, w, h, seed);
  const uint32_t bpp = BytesPerPixel(format);
  // Each pixel copies the top-left pixel of its 5-wide, 4-high block; for example (7,6) copies
  // (5,4). The source pixel is never later than the current one in this top-down, left-to-right
  // order, and a block origin copies itself, so every source is already final.
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      std::memcpy(image->RowBytes(y) + size_t{x} * bpp,
                  image->RowBytes(y / 4 * 4) + size_t{x / 5 * 5} * bpp, bpp);
    }
  }
  return image;
}

bool SamePixels(const rgImage* a, const rgImage* b) {
  if (a->Width() != b->Width() || a->Height() != b->Height() || a->Format() != b->Format()) {
    return false;
  }
  // Only width × bytes-per-pixel bytes are compared, so images whose rows are laid out differently
  // can still match.
  const size_t bytes = size_t{a->Width()} * BytesPerPixel(a->Format());
  for (uint32_t y = 0; y < a->Height(); ++y) {
    if (std::memcmp(a->RowBytes(y), b->RowBytes(y), bytes) != 0) return false;
  }
  return true;
}

// ---- reference smoothing -------------------------------------------------------------------------
// Sample by sample with clamped window coordinates, from the published weights.

struct Reference {
  // n is the tap count, ints is the n×n integer matrix (entries summing to 256), and floats is the
  // outer product of the double taps, rounded to float entry by entry.
  uint32_t n = 0;
  std::vector<uint16_t> ints;
  std::vector<float> floats;
};

Reference MakeReference(float radius, float sigma) {
  Reference r;
  std::unique_ptr<double[]> taps = BuildGaussianKernel(radius, sigma, &r.n);
  r.ints.resize(size_t{r.n} * r.n);
  r.floats.resize(size_t{r.n} * r.n);
  uint32_t n2 = 0;
  EXPECT_TRUE(BuildGaussianIntegerWeights(radius, sigma, r.ints.data(),
                                          static_cast<uint32_t>(r.ints.size()), &n2));
  // The integer matrix and the double kernel must agree on size, or the indexing below would
  // mismatch.
  EXPECT_EQ(n2, r.n);
  for (uint32_t i = 0; i < r.n; ++i)
    for (uint32_t j = 0; j < r.n; ++j) r.floats[i * r.n + j] = static_cast<float>(taps[i] * taps[j]);
  return r;
}

template <class T, int C>
void ReferenceSmooth(const rgImage* src, rgImage* dst, const Reference& ref, double scale,
                     double maxDiff, uint32_t threshold) {
  // h is the half-width of the window; for example n = 7 gives h = 3, so offsets run from -3 to
  // +3.
  const int64_t W = src->Width(), H = src->Height(), h = ref.n / 2;
  // The threshold is capped at 256 and converted to the format's units for the colour-sum
  // difference. For example, BGRA threshold 40 × 3 gives 120.
  const double scaled = std::min<uint32_t>(threshold, 256) * scale;
  // Protection applies only when the scaled threshold is below the largest possible difference.
  // BGRA threshold 256 gives 768 ≥ 765, so it is off. WL threshold 255 gives 65280 < 65535, so it
  // is on.
  const bool protect = scaled < maxDiff;
  for (int64_t y = 0; y < H; ++y) {
    for (int64_t x = 0; x < W; ++x) {
      double acc[C] = {};
      float accF[C] = {};
      for (int64_t i = 0; i < ref.n; ++i) {
        // Clamping repeats the edge rows; the column clamp below does the same for edge columns.
        const int64_t ry = std::clamp<int64_t>(y + i - h, 0, H - 1);
        const T* row = reinterpret_cast<const T*>(src->RowBytes(static_cast<uint32_t>(ry)));
        for (int64_t j = 0; j < ref.n; ++j) {
          const int64_t cx = std::clamp<int64_t>(x + j - h, 0, W - 1);
          for (int c = 0; c < C; ++c) {
            if constexpr (std::is_same_v<T, float>) {
              // Float samples are accumulated in float, visiting rows first and then columns.
              accF[c] += ref.floats[i * ref.n + j] * row[cx * C + c];
            } else {
              acc[c] += static_cast<double>(ref.ints[i * ref.n + j]) * row[cx * C + c];
            }
          }
        }
      }
      const T* s = reinterpret_cast<const T*>(src->RowBytes(static_cast<uint32_t>(y))) + x * C;
      T m[C];
      for (int c = 0; c < C; ++c) {
        if constexpr (std::is_same_v<T, float>) {
          m[c] = accF[c];
        } else {
          // The integer weights total 256, so shifting right by 8 brings the sum back into sample
          // range with truncation. A flat area of 200 gives 200 × 256 = 51200, and 51200 >> 8 =
          // 200.
          m[c] = static_cast<T>(static_cast<uint64_t>(acc[c]) >> 8);
        }
      }
      if (protect) {
        double d = 0;
        // The signed difference sums the colour channels only; alpha (channel 3) is left out. For
        // float formats, the line below recomputes the difference in float arithmetic.
        for (int c = 0; c < (C == 4 ? 3 : 1); ++c) d += static_cast<double>(s[c]) - static_cast<double>(m[c]);
        if constexpr (std::is_same_v<T, float>) {
          d = C == 4 ? (s[0] + s[1] + s[2]) - (m[0] + m[1] + m[2]) : s[0] - m[0];
        }
        // Float formats compare against the threshold converted to float, matching the float
        // arithmetic of the difference.
        if (std::fabs(d) > (std::is_same_v<T, float> ? static_cast<float>(scaled) : scaled)) {
          for (int c = 0; c < C; ++c) {
            if constexpr (std::is_same_v<T, float>) {
              m[c] = (s[c] + m[c]) * 0.5f;
            } else {
              // A changed pixel becomes the truncated midpoint of source and smoothed value; for
              // example (10 + 13) >> 1 = 11.
              m[c] = static_cast<T>((uint32_t{s[c]} + m[c]) >> 1);
            }
          }
        }
      }
      T* d = reinterpret_cast<T*>(dst->RowBytes(static_cast<uint32_t>(y))) + x * C;
      // All channels are written, including alpha.
      for (int c = 0; c < C; ++c) d[c] = m[c];
    }
  }
}

ImageRef ReferenceImage(const rgImage* src, float radius, float sigma, uint32_t threshold) {
  const Reference ref = MakeReference(radius, sigma);
  ImageRef out(CreateImage(src->Format(), src->Width(), src->Height(), false));
  switch (src->Format()) {
    // The scale is the number of colour channels times the units per threshold step, and maxDiff
    // is the largest possible colour-sum difference. BGRA: 3 × 1 and 3 × 255 = 765. WBGRA: 3 × 256
    // and 3 × 65535 = 196605. Float: 3/256 and 3.0.
    case PF_BGRA: ReferenceSmooth<uint8_t, 4>(src, out.get(), ref, 3.0, 765.0, threshold); break;
    case PF_WBGRA: ReferenceSmooth<uint16_t, 4>(src, out.get(), ref, 768.0, 196605.0, threshold); break;
    case PF_FBGRA: ReferenceSmooth<float, 4>(src, out.get(), ref, 3.0 / 256, 3.0, threshold); break;
    case PF_L: ReferenceSmooth<uint8_t, 1>(src, out.get(), ref, 1.0, 255.0, threshold); break;
    case PF_WL: ReferenceSmooth<uint16_t, 1>(src, out.get(), ref, 256.0, 65535.0, threshold); break;
    case PF_FL: ReferenceSmooth<float, 1>(src, out.get(), ref, 1.0 / 256, 1.0, threshold); break;
    // Formats such as PF_CLUT have no reference; tests convert them to BGRA first.
    default: ADD_FAILURE() << "no reference for format " << int{src->Format()};
  }
  return out;
}

// ---- kernel ------------------------------------------------------------------------------------

TEST(GaussianKernel, TapCountFollowsRadius) {
  // The tap count is odd and grows with radius (1.6 gives 5, 10 gives 21); zero, negative and
  // small radii still give 3. Sigma is half the radius in every case.
  const struct {
    double radius;
    uint32_t taps;
  } cases[] = {{-4.0, 3}, {0.0, 3}, {0.5, 3}, {1.5, 3}, {1.6, 5}, {2.5, 5}, {3.5, 7}, {10.0, 21}};
  for (const auto& c : cases) {
    uint32_t n = 0;
    std::unique_ptr<double[]> taps = BuildGaussianKernel(c.radius, c.radius * 0.5, &n);
    ASSERT_TRUE(taps) << c.radius;
    EXPECT_EQ(n, c.taps) << c.radius;
    double sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
      sum += taps[i];
      // The kernel must be symmetric and sum to 1.
      EXPECT_DOUBLE_EQ(taps[i], taps[n - 1 - i]) << c.radius;
    }
    EXPECT_NEAR(sum, 1.0, 1e-12) << c.radius;
  }
}

TEST(GaussianKernel, CentreTapAveragesTheInnerInterval) {
  const struct {
    double radius, sigma;
    double taps[7];
  } cases[] = {
      // Wide: the centre weighs about as much as its neighbours.
      {3.5, 1.4, {0.0330, 0.1127, 0.2359, 0.2369, 0.2359, 0.1127, 0.0330}},
      // Narrow: still three taps, not a single point.
      {3.5, 0.14, {0, 0, 0.2708, 0.4585, 0.2708, 0, 0}},
  };
  // The narrow case still spreads weight over three taps instead of putting it all on the centre
  // one.
  for (const auto& c : cases) {
    uint32_t n = 0;
    std::unique_ptr<double[]> taps = BuildGaussianKernel(c.radius, c.sigma, &n);
    ASSERT_TRUE(taps);
    ASSERT_EQ(n, 7u);
    for (uint32_t i = 0; i < n; ++i) EXPECT_NEAR(taps[i], c.taps[i], 5e-5) << c.sigma << " tap " << i;
  }
}

TEST(GaussianKernel, DegenerateParameters) {
  // n starts at 99 so that its later reset to 0 shows it was written.
  uint32_t n = 99;
  // Radius 0.5 leaves out every side sample: the identity.
  std::unique_ptr<double[]> taps = BuildGaussianKernel(0.5, 0.25, &n);
  ASSERT_TRUE(taps);
  // Radius 0.5 gives three taps: 0 on each side and 1 in the centre.
  EXPECT_EQ(taps[0], 0.0);
  EXPECT_EQ(taps[1], 1.0);
  // A bell that underflows everywhere gives the identity, not a division by zero.
  for (double sigma : {0.0, 1e-3}) {
    taps = BuildGaussianKernel(3.5, sigma, &n);
    ASSERT_TRUE(taps) << sigma;
    ASSERT_EQ(n, 7u);
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(taps[i], i == 3 ? 1.0 : 0.0) << sigma;
  }
  // A NaN radius returns null and sets n to 0. A NaN sigma, a huge radius and an infinite radius
  // are also rejected.
  EXPECT_FALSE(BuildGaussianKernel(std::nan(""), 1.0, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(BuildGaussianKernel(3.5, std::nan(""), &n));
  EXPECT_FALSE(BuildGaussianKernel(1e12, 1.0, &n));
  EXPECT_FALSE(BuildGaussianKernel(INFINITY, 1.0, &n));
}

TEST(GaussianKernel, IntegerWeightsAddUpTo256) {
  const struct {
    float radius, sigma;
    uint32_t n;
    // The weights are stored as uint16_t, so the identity's centre value of 256 fits.
    std::vector<uint16_t> weights;
  } cases[] = {
      {2.5f, 1.25f, 5, {2, 7,  7,  7,  2,   //
                        7, 17, 17, 17, 7,   //
                        7, 17, 28, 17, 7,   //
                        7, 17, 17, 17, 7,   //
                        2, 7,  7,  7,  2}},
      {3.5f, 0.14f, 7, {0, 0, 0,  0,  0,  0, 0,  //
                        0, 0, 0,  0,  0,  0, 0,  //
                        0, 0, 18, 31, 18, 0, 0,  //
                        0, 0, 31, 60, 31, 0, 0,  //
                        0, 0, 18, 31, 18, 0, 0,  //
                        0, 0, 0,  0,  0,  0, 0,  //
                        0, 0, 0,  0,  0,  0, 0}},
      {3.5f, 1.4f, 7, {0, 0, 1,  2,  1,  0, 0,  //
                       0, 3, 6,  6,  6,  3, 0,  //
                       1, 6, 14, 14, 14, 6, 1,  //
                       2, 6, 14, 44, 14, 6, 2,  //
                       1, 6, 14, 14, 14, 6, 1,  //
                       0, 3, 6,  6,  6,  3, 0,  //
                       0, 0, 1,  2,  1,  0, 0}},
      // The identity: a centre of 256, which must not wrap to 0.
      {0.5f, 0.25f, 3, {0, 0, 0, 0, 256, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    uint16_t w[64];
    uint32_t n = 0;
    // A capacity of 64 covers up to an 8×8 matrix, which is more than the 7×7 cases need.
    ASSERT_TRUE(BuildGaussianIntegerWeights(c.radius, c.sigma, w, 64, &n));
    ASSERT_EQ(n, c.n);
    uint32_t sum = 0;
    for (uint32_t k = 0; k < n * n; ++k) {
      EXPECT_EQ(w[k], c.weights[k]) << c.radius << "/" << c.sigma << " entry " << k;
      sum += w[k];
    }
    EXPECT_EQ(sum, 256u);
  }
  uint16_t small[8];
  uint32_t n = 0;
  // Eight entries cannot hold the 5×5 matrix of 25 entries, so the call fails.
  EXPECT_FALSE(BuildGaussianIntegerWeights(2.5f, 1.25f, small, 8, &n));
}

// ---- smoothing ---------------------------------------------------------------------------------

struct SmoothCase {
  PixelFormat format;
  uint32_t w, h;
  float radius, sigma;
  uint32_t threshold;
};

class GaussianFormats : public ::testing::TestWithParam<SmoothCase> {};

// Every format, edge strips, detail protection on and off, against the reference, with the
// vector routines and with the plain ones.
TEST_P(GaussianFormats, MatchesReferenceOnBothPaths) {
  const SmoothCase c = GetParam();
  // The seed comes from the dimensions, so each case gets different but repeatable content.
  ImageRef src = MakeBlocky(c.format, c.w, c.h, c.w * 31 + c.h);
  ImageRef expected = ReferenceImage(src.get(), c.radius, c.sigma, c.threshold);
  for (bool vector : {true, false}) {
    FeatureGuard guard;
    if (vector) {
      // The vector pass requires SSE2 to be detected. The plain pass clears the flag, and the
      // guard restores it at the end of each iteration.
      ASSERT_TRUE(CpuFeatures.sse2);
    } else {
      CpuFeatures.sse2 = false;
    }
    ImageRef out(CreateImage(c.format, c.w, c.h, false));
    ASSERT_EQ(GaussianConvolve(out.get(), src.get(), c.radius, c.sigma, c.threshold), RG_OK);
    // Equality is byte-exact, float formats included.
    EXPECT_TRUE(SamePixels(out.get(), expected.get()))
        << "format " << int{c.format} << " " << c.w << "x" << c.h << " thr " << c.threshold
        << (vector ? " vector" : " plain");
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, GaussianFormats,
    ::testing::Values(
        SmoothCase{PF_BGRA, 37, 19, 3.5f, 0.14f, 40}, SmoothCase{PF_BGRA, 37, 19, 3.5f, 1.4f, 256},
        SmoothCase{PF_BGRA, 23, 11, 3.5f, 0.14f, 0}, SmoothCase{PF_BGRA, 29, 9, 2.5f, 1.25f, 112},
        SmoothCase{PF_BGRA, 31, 13, 4.5f, 2.0f, 20},  // nine taps: the generic vector routines
        SmoothCase{PF_WBGRA, 21, 15, 3.5f, 0.14f, 40}, SmoothCase{PF_WBGRA, 19, 9, 2.5f, 1.25f, 256},
        SmoothCase{PF_FBGRA, 17, 12, 3.5f, 0.14f, 40}, SmoothCase{PF_FBGRA, 17, 12, 3.5f, 1.4f, 256},
        SmoothCase{PF_L, 53, 17, 3.5f, 0.14f, 40}, SmoothCase{PF_L, 41, 10, 1.5f, 0.7f, 256},
        SmoothCase{PF_L, 47, 12, 4.5f, 2.0f, 10}, SmoothCase{PF_WL, 35, 14, 3.5f, 0.14f, 112},
        SmoothCase{PF_WL, 35, 14, 3.5f, 0.14f, 255}, SmoothCase{PF_FL, 29, 13, 3.5f, 1.4f, 40},
        // Rows longer than one chunk of the column routines.
        SmoothCase{PF_BGRA, 1100, 9, 3.5f, 0.14f, 40}, SmoothCase{PF_L, 2100, 9, 3.5f, 1.4f, 20},
        // Seventeen taps: beyond the column routines, the direct vector routines.
        SmoothCase{PF_BGRA, 45, 20, 8.5f, 3.0f, 30}, SmoothCase{PF_L, 61, 19, 8.5f, 3.0f, 256},
        SmoothCase{PF_WBGRA, 40, 19, 8.5f, 3.0f, 30},
        // Smaller than the window: every pixel is an edge pixel.
        SmoothCase{PF_BGRA, 5, 4, 3.5f, 1.4f, 40}, SmoothCase{PF_L, 6, 3, 3.5f, 1.4f, 256}));

TEST(Gaussian, OnePixelImageIsUnchanged) {
  for (PixelFormat f : {PF_BGRA, PF_WBGRA, PF_FBGRA, PF_L, PF_WL, PF_FL}) {
    ImageRef src = MakeRandom(f, 1, 1, 7);
    ImageRef out(CreateImage(f, 1, 1, false));
    // In a 1×1 image every window sample clamps to the only pixel, so integer formats give value ×
    // 256 >> 8 = value. Threshold 256 turns protection off.
    ASSERT_EQ(GaussianConvolve(out.get(), src.get(), 3.5f, 1.4f, 256), RG_OK);
    if (f == PF_FBGRA || f == PF_FL) {
      // Float weights add up to 1 only within rounding.
      const float* a = static_cast<const float*>(src->GetPixels());
      const float* b = static_cast<const float*>(out->GetPixels());
      for (uint32_t c = 0; c < ChannelsOf(f); ++c) EXPECT_NEAR(a[c], b[c], 1e-6f);
    } else {
      EXPECT_TRUE(SamePixels(out.get(), src.get())) << int{f};
    }
  }
}

// An impulse in a 16-bit grey image gives back the weights: (65535 x w) >> 8 = 256 w - 1.
TEST(Gaussian, ImpulseResponseIsTheWeightMatrix) {
  ImageRef src(CreateImage(PF_WL, 15, 15, false));
  // 30 bytes is 15 samples × 2 bytes, one full row.
  for (uint32_t y = 0; y < 15; ++y) std::memset(src->RowBytes(y), 0, 30);
  reinterpret_cast<uint16_t*>(src->RowBytes(7))[7] = 65535;
  ImageRef out(CreateImage(PF_WL, 15, 15, false));
  ASSERT_EQ(GaussianConvolve(out.get(), src.get(), 3.5f, 1.4f, 256), RG_OK);
  uint16_t w[49];
  uint32_t n = 0;
  ASSERT_TRUE(BuildGaussianIntegerWeights(3.5f, 1.4f, w, 49, &n));
  for (uint32_t y = 0; y < 15; ++y) {
    for (uint32_t x = 0; x < 15; ++x) {
      const uint16_t v = reinterpret_cast<const uint16_t*>(out->RowBytes(y))[x];
      // The 7×7 window centred on the impulse at (7,7) covers columns and rows 4 to 10.
      const bool inside = x >= 4 && x <= 10 && y >= 4 && y <= 10;
      const uint32_t weight = inside ? w[(y - 4) * 7 + (x - 4)] : 0;
      // With weight w between 1 and 256, 65535 × w = 65536w − w, and shifting right by 8 gives
      // 256w − 1. For the centre weight 44: 2883540 >> 8 = 11263.
      EXPECT_EQ(v, weight ? 256 * weight - 1 : 0) << x << "," << y;
    }
  }
}

// Threshold 0 on 8-bit BGRA: a pixel keeps the smoothed value only where its colour sum is
// unchanged by smoothing, and is half-way elsewhere.
TEST(Gaussian, ThresholdZeroHalvesEveryChangedPixel) {
  ImageRef src = MakeBlocky(PF_BGRA, 24, 16, 3);
  // A flat patch whose colour sum smoothing cannot change.
  for (uint32_t y = 0; y < 9; ++y)
    for (uint32_t x = 0; x < 9; ++x)
      std::memcpy(src->RowBytes(y) + x * 4, "\x40\x50\x60\xff", 4);
  ImageRef plain(CreateImage(PF_BGRA, 24, 16, false));
  ImageRef guarded(CreateImage(PF_BGRA, 24, 16, false));
  ASSERT_EQ(GaussianConvolve(plain.get(), src.get(), 3.5f, 1.4f, 256), RG_OK);
  ASSERT_EQ(GaussianConvolve(guarded.get(), src.get(), 3.5f, 1.4f, 0), RG_OK);
  uint32_t halved = 0, kept = 0;
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 24; ++x) {
      const uint8_t* s = src->RowBytes(y) + x * 4;
      const uint8_t* m = plain->RowBytes(y) + x * 4;
      const uint8_t* g = guarded->RowBytes(y) + x * 4;
      const bool same = s[0] + s[1] + s[2] == m[0] + m[1] + m[2];
      for (int c = 0; c < 4; ++c) {
        // Integer division by 2 of a non-negative sum equals the >> 1 used for halving.
        EXPECT_EQ(g[c], same ? m[c] : (s[c] + m[c]) / 2) << x << "," << y << " channel " << c;
      }
      (same ? kept : halved)++;
    }
  }
  // Both cases must occur, so the test exercises each branch.
  EXPECT_GT(kept, 0u);
  EXPECT_GT(halved, 0u);
}

// Several bands (split across tasks) give the same pixels as one band.
TEST(Gaussian, BandsMatchOneBand) {
  FeatureGuard guard;
  // At least two processors make GaussianConvolve split the image into bands. The odd sizes 517
  // and 301 keep the bands uneven.
  if (CpuFeatures.processorCount < 2) CpuFeatures.processorCount = 4;
  for (PixelFormat f : {PF_BGRA, PF_WL, PF_FBGRA}) {
    ImageRef src = MakeBlocky(f, 517, 301, 11);
    ImageRef split(CreateImage(f, 517, 301, false));
    ImageRef single(CreateImage(f, 517, 301, false));
    ASSERT_EQ(GaussianConvolve(split.get(), src.get(), 3.5f, 0.14f, 40), RG_OK);
    {
      // The second call runs while this ParallelSection object is alive, and the test compares its
      // result with the banded one.
      ParallelSection oneBand;
      ASSERT_EQ(GaussianConvolve(single.get(), src.get(), 3.5f, 0.14f, 40), RG_OK);
    }
    EXPECT_TRUE(SamePixels(split.get(), single.get())) << int{f};
  }
}

// Drawable images lay their rows out differently (a spare row and column round the picture).
TEST(Gaussian, DrawableImages) {
  for (PixelFormat f : {PF_BGRA, PF_L}) {
    ImageRef heap = MakeBlocky(f, 45, 17, 13);
    // The last argument true requests a drawable image. Rows are copied in one by one because its
    // layout differs from the heap image's.
    ImageRef src(CreateImage(f, 45, 17, true));
    ASSERT_TRUE(src);
    for (uint32_t y = 0; y < 17; ++y) {
      std::memcpy(src->RowBytes(y), heap->RowBytes(y), 45 * BytesPerPixel(f));
    }
    ImageRef out(CreateImage(f, 45, 17, true));
    ASSERT_EQ(GaussianConvolve(out.get(), src.get(), 3.5f, 0.14f, 40), RG_OK);
    // The reference is built from the heap copy, and SamePixels compares only visible bytes.
    EXPECT_TRUE(SamePixels(out.get(), ReferenceImage(heap.get(), 3.5f, 0.14f, 40).get()));
  }
}

TEST(Gaussian, PaletteSourceIsSmoothedAsBGRA) {
  ImageRef src = MakeRandom(PF_CLUT, 19, 11, 5);
  // The palette source is converted to BGRA only to build the reference; GaussianConvolve itself
  // receives the palette image.
  ImageRef asBgra(src->Clone(false, false, 0, PF_BGRA));
  ImageRef expected = ReferenceImage(asBgra.get(), 3.5f, 0.14f, 112);
  ImageRef out(CreateImage(PF_BGRA, 19, 11, false));
  ASSERT_EQ(GaussianConvolve(out.get(), src.get(), 3.5f, 0.14f, 112), RG_OK);
  EXPECT_TRUE(SamePixels(out.get(), expected.get()));
}

// A target of another format receives the working result converted.
TEST(Gaussian, TargetOfAnotherFormatGetsConvertedCopy) {
  ImageRef src = MakeBlocky(PF_BGRA, 21, 14, 9);
  ImageRef same(CreateImage(PF_BGRA, 21, 14, false));
  ASSERT_EQ(GaussianConvolve(same.get(), src.get(), 2.5f, 1.25f, 256), RG_OK);
  ImageRef wide(CreateImage(PF_WBGRA, 21, 14, false));
  ASSERT_EQ(GaussianConvolve(wide.get(), src.get(), 2.5f, 1.25f, 256), RG_OK);
  // Converting the BGRA result to WBGRA must give exactly what a WBGRA target receives directly.
  ImageRef expected(same->Clone(false, false, 0, PF_WBGRA));
  EXPECT_TRUE(SamePixels(wide.get(), expected.get()));
}

TEST(Gaussian, CopiesTextFieldsAndAlphaMode) {
  ImageRef src = MakeRandom(PF_BGRA, 8, 8, 1);
  // The alpha mode and the title text must carry over to the target.
  src->SetAlphaMode(AM_PREMULTIPLIED);
  src->GetTextInfo()->Set(TF_TITLE, u"title");
  ImageRef out(CreateImage(PF_BGRA, 8, 8, false));
  ASSERT_EQ(GaussianConvolve(out.get(), src.get(), 3.5f, 1.4f, 256), RG_OK);
  EXPECT_EQ(out->GetAlphaMode(), AM_PREMULTIPLIED);
  ASSERT_TRUE(out->GetTextInfo()->Has(TF_TITLE));
  EXPECT_EQ(std::u16string(out->GetTextInfo()->Get(TF_TITLE)), u"title");
}

TEST(Gaussian, RejectsBadArguments) {
  ImageRef src = MakeRandom(PF_BGRA, 8, 8, 1);
  ImageRef other(CreateImage(PF_BGRA, 8, 7, false));
  ImageRef ok(CreateImage(PF_BGRA, 8, 8, false));
  // The call is rejected when the source is also the target, when the target is a different size,
  // or when the target is null. A NaN radius is an invalid argument, while a huge radius reports
  // out of memory instead.
  EXPECT_EQ(GaussianConvolve(src.get(), src.get(), 3.5f, 1.4f, 256), RG_E_INVALIDARG);
  EXPECT_EQ(GaussianConvolve(other.get(), src.get(), 3.5f, 1.4f, 256), RG_E_INVALIDARG);
  EXPECT_EQ(GaussianConvolve(nullptr, src.get(), 3.5f, 1.4f, 256), RG_E_INVALIDARG);
  EXPECT_EQ(GaussianConvolve(ok.get(), src.get(), std::nanf(""), 1.4f, 256), RG_E_INVALIDARG);
  EXPECT_EQ(GaussianConvolve(ok.get(), src.get(), 1e9f, 1.4f, 256), RG_E_OUTOFMEMORY);
}

// ---- frame chains --------------------------------------------------------------------------------

// A chain of frames built from the given images; returns the head.
rgImage* Chain(std::vector<rgImage*> frames) {
  // Links each neighbouring pair both ways. The last frame's next pointer is left untouched.
  for (size_t i = 0; i + 1 < frames.size(); ++i) {
    frames[i]->GetFrame().next = frames[i + 1];
    frames[i + 1]->GetFrame().previous = frames[i];
  }
  return frames.front();
}

TEST(UnditherFrames, ReplacesFirstOrEveryFrame) {
  for (bool all : {false, true}) {
    // release() turns the owning references into raw pointers that the chain now holds.
    rgImage* f0 = MakeRandom(PF_CLUT, 12, 9, 1).release();
    rgImage* f1 = MakeRandom(PF_WL, 10, 7, 2).release();
    f0->GetFrame().delay = 40;
    f1->GetFrame().delay = 70;
    ImageRef f0Bgra(f0->Clone(false, false, 0, PF_BGRA));
    ImageRef expected0 = ReferenceImage(f0Bgra.get(), 3.5f, 0.14f, 40);
    ImageRef expected1 = ReferenceImage(f1, 3.5f, 0.14f, 40);
    // keep1 holds an extra reference to f1, so the pointer compared at the end stays valid even if
    // the chain drops that frame.
    ImageRef keep1 = ImageRef::Share(f1);

    rgImage* head = Chain({f0, f1});
    // head is passed so that it can be changed: the first frame is replaced by a new BGRA image.
    // Its delay and the links to the next frame must survive.
    ASSERT_EQ(UnditherFrames(head, 3.5f, 0.14f, 40, all), RG_OK);
    ASSERT_NE(head, f0);
    EXPECT_EQ(head->Format(), PF_BGRA);  // a palette frame becomes 8-bit BGRA
    EXPECT_TRUE(SamePixels(head, expected0.get()));
    EXPECT_EQ(head->GetFrame().delay, 40);
    rgImage* second = head->GetFrame().next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetFrame().previous, head);
    EXPECT_EQ(second->GetFrame().delay, 70);
    if (all) {
      EXPECT_NE(second, f1);
      EXPECT_TRUE(SamePixels(second, expected1.get()));
    } else {
      // Without the all flag, only the first frame is replaced and the second pointer is
      // unchanged.
      EXPECT_EQ(second, f1);
    }
    // Releases the chain's head reference.
    head->Release();
  }
}

// The undithering parameters of a 1-bit source: sigma 1.4, threshold 256, no detail protection.
TEST(UnditherFrames, OneBitParametersSmoothEveryPixel) {
  rgImage* head = MakeBlocky(PF_L, 40, 20, 4).release();
  ImageRef expected = ReferenceImage(head, 3.5f, 1.4f, 256);
  // Threshold 256 disables protection, so every pixel must equal the plain reference smoothing.
  ASSERT_EQ(UnditherFrames(head, 3.5f, 1.4f, 256, true), RG_OK);
  EXPECT_TRUE(SamePixels(head, expected.get()));
  head->Release();
}

TEST(UnditherFrames, EmptyChainIsRejected) {
  rgImage* head = nullptr;
  // A null head is rejected.
  EXPECT_EQ(UnditherFrames(head, 3.5f, 1.4f, 256, true), RG_E_INVALIDARG);
}

}  // namespace
