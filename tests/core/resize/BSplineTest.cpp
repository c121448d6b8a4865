/*
 * Tests the B-spline code: the poles for each degree, the kernel against an independent
 * truncated-power definition, the prefilter and evaluator on float planes, and ResizeBSpline on
 * whole images in six pixel formats. GetSample and SetSample reach one channel of one pixel by
 * taking the row from RowBytes and indexing it by x times the channel count, at the format's
 * sample width (8-bit, 16-bit or float). MakeRandom fills an image with seeded values inside each
 * format's range. The plane tests call BSplinePrefilter before BSplineEvaluate, because the
 * evaluator reads the coefficients that the prefilter leaves in place.
 */
#include "core/resize/BSpline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using ImageRef = rgRef<rgImage>;

// Four-channel formats at 8-bit, 16-bit and float depth, followed by their one-channel
// counterparts; each resize test runs over this list.
constexpr PixelFormat kResampleFormats[] = {PF_BGRA, PF_WBGRA, PF_FBGRA, PF_L, PF_WL, PF_FL};

uint32_t Channels(PixelFormat f) {
  return (f == PF_BGRA || f == PF_WBGRA || f == PF_FBGRA) ? 4 : 1;
}
bool IsFloat(PixelFormat f) { return f == PF_FBGRA || f == PF_FL; }
double MaxValue(PixelFormat f) {
  return (f == PF_BGRA || f == PF_L) ? 255 : (f == PF_WBGRA || f == PF_WL) ? 65535 : 1;
}

// Index i counts samples, not bytes, so the row is reinterpreted at the sample width before it is
// indexed; for example, x = 3 and c = 2 in a four-channel format gives i = 14.
double GetSample(const rgImage* image, uint32_t x, uint32_t y, uint32_t c) {
  const size_t i = size_t{x} * Channels(image->Format()) + c;
  const uint8_t* row = image->RowBytes(y);
  switch (image->Format()) {
    case PF_BGRA:
    case PF_L: return row[i];
    case PF_WBGRA:
    case PF_WL: return reinterpret_cast<const uint16_t*>(row)[i];
    default: return reinterpret_cast<const float*>(row)[i];
  }
}

// The value is cast without rounding or clamping, so callers must pass values already inside the
// format's range.
void SetSample(rgImage* image, uint32_t x, uint32_t y, uint32_t c, double v) {
  const size_t i = size_t{x} * Channels(image->Format()) + c;
  uint8_t* row = image->RowBytes(y);
  switch (image->Format()) {
    case PF_BGRA:
    case PF_L: row[i] = static_cast<uint8_t>(v); break;
    case PF_WBGRA:
    case PF_WL: reinterpret_cast<uint16_t*>(row)[i] = static_cast<uint16_t>(v); break;
    default: reinterpret_cast<float*>(row)[i] = static_cast<float>(v); break;
  }
}

ImageRef MakeRandom(PixelFormat f, uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  ImageRef image(CreateImage(f, w, h, false));
  const double top = MaxValue(f);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < Channels(f); ++c) {
        // Floats fall in [0, 1), and integers fall anywhere from 0 to the format's maximum
        // inclusive; the single seeded engine makes each image reproducible.
        const double v = IsFloat(f) ? std::uniform_real_distribution<double>(0, 1)(rng)
                                    : std::uniform_int_distribution<int>(0, int(top))(rng);
        SetSample(image.get(), x, y, c, v);
      }
  return image;
}

// The B-spline of degree n from its definition as a sum of truncated powers, independent of the
// piecewise polynomials under test.
double TruncatedPowerBSpline(int n, double x) {
  // fact ends as n!, and binom starts at C(n+1, 0) = 1. For n = 2 and x = 0, the shifted arguments
  // are 1.5, 0.5, -0.5 and -1.5; only the first two count, giving (2.25 - 3 x 0.25) / 2 = 0.75.
  double sum = 0, binom = 1, fact = 1;
  for (int i = 2; i <= n; ++i) fact *= i;
  for (int k = 0; k <= n + 1; ++k) {
    // Shifting by (n+1)/2 centres the spline on zero; any term with t <= 0 is truncated away and
    // adds nothing.
    const double t = x + (n + 1) / 2.0 - k;
    if (t > 0) sum += (k & 1 ? -1 : 1) * binom * std::pow(t, n);
    binom = binom * (n + 1 - k) / (k + 1);
  }
  return sum / fact;
}

TEST(BSpline, PolesOfEveryDegree) {
  // Degrees 2 and 3 expect one pole, 4 and 5 expect two, and 1 and 6 expect none, so poles[2] is
  // large enough for every listed case.
  const struct { uint32_t degree; std::vector<double> poles; } cases[] = {
      {2, {-0.1715728752538097}},
      {3, {-0.2679491924311228}},
      {4, {-0.3613412259002118, -0.013725429297341663}},
      {5, {-0.43057534709997825, -0.04309628820326328}},
      {1, {}},
      {6, {}},
  };
  for (const auto& c : cases) {
    double poles[2];
    // The return value is the pole count, and each pole must then match its listed value to 1e-15.
    ASSERT_EQ(BSplinePoles(c.degree, poles), c.poles.size()) << c.degree;
    for (size_t i = 0; i < c.poles.size(); ++i) EXPECT_NEAR(poles[i], c.poles[i], 1e-15);
  }
}

TEST(BSpline, KernelIsTheCentredBSpline) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> d(-4, 4), u(0, 1);
  // Points come from [-4, 4), which spans the whole support up to degree 5 and also reaches points
  // outside it, where both sides must be near zero.
  for (uint32_t n = 2; n <= 5; ++n) {
    for (int i = 0; i < 2000; ++i) {
      const double x = d(rng);
      EXPECT_NEAR(BSplineKernel(n, x), TruncatedPowerBSpline(n, x), 1e-12) << n << " at " << x;
    }
    // Partition of unity over integer shifts.
    for (int i = 0; i < 100; ++i) {
      const double t = u(rng);
      double sum = 0;
      // Shifts -4..4 include every integer within the degree-5 support (half-width 3), so no
      // nonzero term is left out of the sum.
      for (int k = -4; k <= 4; ++k) sum += BSplineKernel(n, t - k);
      EXPECT_NEAR(sum, 1.0, 1e-13);
    }
  }
  // Degree 1 lies outside the supported range and evaluates to 0 even inside the unit interval.
  EXPECT_EQ(BSplineKernel(1, 0.2), 0.0);
}

TEST(BSpline, PrefilteredPlaneInterpolatesItsSamples) {
  // Lengths below the horizon take the exact mirror-symmetric start, longer ones the truncated
  // sum; a single sample stays as it is.
  const uint32_t lengths[] = {1, 2, 3, 5, 10, 40, 100};
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> v(0, 255);
  for (uint32_t degree = 2; degree <= 5; ++degree) {
    for (uint32_t w : lengths) {
      // Lengths up to 10 make square planes and longer ones make 3-row strips, so both filtering
      // directions see short and long runs.
      const uint32_t h = w > 10 ? 3 : w;  // 2-D where small, long rows otherwise
      std::vector<float> samples(size_t{w} * h);
      for (float& s : samples) s = static_cast<float>(v(rng));
      // The prefilter overwrites its input, so this copy keeps the original samples for
      // comparison.
      std::vector<float> plane = samples;
      ASSERT_EQ(BSplinePrefilter(plane.data(), w, h, degree), 0);
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
          ASSERT_NEAR(BSplineEvaluate(plane.data(), w, h, x, y, degree), samples[y * w + x], 2e-3)
              << "degree " << degree << " size " << w << "x" << h << " at " << x << "," << y;
    }
  }
  // Degrees 6 and 1 are refused with a nonzero status, and evaluating at an unsupported degree
  // returns 0.0.
  float plane[4] = {1, 2, 3, 4};
  EXPECT_NE(BSplinePrefilter(plane, 2, 2, 6), 0);
  EXPECT_NE(BSplinePrefilter(plane, 2, 2, 1), 0);
  EXPECT_EQ(BSplineEvaluate(plane, 2, 2, 0.5, 0.5, 7), 0.0);
}

TEST(BSpline, BoundariesMirrorWithoutRepeatingTheEdge) {
  const uint32_t w = 7, h = 5;
  std::vector<float> plane(w * h);
  // (i x 37) mod 101 gives a fixed, uneven pattern of values from 0 to 100, so a wrongly mirrored
  // index shows up as a mismatch.
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<float>((i * 37) % 101);
  // A single degree-3 prefilter is used for every degree below, because these checks compare the
  // evaluator with itself across each edge rather than with the samples.
  ASSERT_EQ(BSplinePrefilter(plane.data(), w, h, 3), 0);
  for (uint32_t degree = 2; degree <= 5; ++degree) {
    for (double d : {0.2, 0.5, 0.9, 1.7}) {
      // The left edge mirrors about x = 0. The right and bottom edges mirror about the last sample
      // (w - 1 and h - 1), not about a half-pixel beyond it.
      EXPECT_NEAR(BSplineEvaluate(plane.data(), w, h, -d, 2.0, degree),
                  BSplineEvaluate(plane.data(), w, h, d, 2.0, degree), 1e-9);
      EXPECT_NEAR(BSplineEvaluate(plane.data(), w, h, w - 1 + d, 1.3, degree),
                  BSplineEvaluate(plane.data(), w, h, w - 1 - d, 1.3, degree), 1e-9);
      EXPECT_NEAR(BSplineEvaluate(plane.data(), w, h, 3.3, h - 1 + d, degree),
                  BSplineEvaluate(plane.data(), w, h, 3.3, h - 1 - d, degree), 1e-9);
    }
  }
}

TEST(ResizeBSpline, DoublingReproducesTheSourceAtEvenPositions) {
  for (PixelFormat f : kResampleFormats) {
    // Doubling 10 to 20 puts the even destination pixels at whole source positions, where the
    // interpolating spline must return the samples: exactly for integer formats, within 1e-5 for
    // floats. The seed varies with the format through 11 + f.
    ImageRef src = MakeRandom(f, 10, 10, 11 + f);
    for (uint32_t degree = 2; degree <= 5; ++degree) {
      ImageRef dst(CreateImage(f, 20, 20, false));
      ASSERT_EQ(ResizeBSpline(degree, dst.get(), src.get(), nullptr), RG_OK);
      for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 10; ++x)
          for (uint32_t c = 0; c < Channels(f); ++c) {
            const double want = GetSample(src.get(), x, y, c);
            const double got = GetSample(dst.get(), 2 * x, 2 * y, c);
            if (IsFloat(f)) {
              ASSERT_NEAR(got, want, 1e-5) << "format " << int(f) << " degree " << degree;
            } else {
              ASSERT_EQ(got, want) << "format " << int(f) << " degree " << degree << " at " << x
                                   << "," << y;
            }
          }
    }
  }
}

TEST(ResizeBSpline, TopLeftCornersCoincide) {
  // Halving samples the even source pixels exactly: no half-pixel centring.
  for (PixelFormat f : {PF_BGRA, PF_WL, PF_FL}) {
    ImageRef src = MakeRandom(f, 20, 16, 5);
    ImageRef dst(CreateImage(f, 10, 8, false));
    // With degree 3 and a factor of 2, dst(x, y) must equal src(2x, 2y), so destination position 0
    // maps to source position 0.
    ASSERT_EQ(ResizeBSpline(3, dst.get(), src.get(), nullptr), RG_OK);
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 0; x < 10; ++x)
        EXPECT_NEAR(GetSample(dst.get(), x, y, 0), GetSample(src.get(), 2 * x, 2 * y, 0),
                    IsFloat(f) ? 1e-5 : 0.0);
  }
}

TEST(ResizeBSpline, OnePixelWideSource) {
  // A 1 x 5 source goes into 3 x 10. With a single source column every output column must be
  // identical, and even output rows, which fall on whole source positions, copy source row y / 2.
  ImageRef src = MakeRandom(PF_WBGRA, 1, 5, 9);
  ImageRef dst(CreateImage(PF_WBGRA, 3, 10, false));
  ASSERT_EQ(ResizeBSpline(4, dst.get(), src.get(), nullptr), RG_OK);
  for (uint32_t y = 0; y < 10; ++y)
    for (uint32_t x = 0; x < 3; ++x)
      for (uint32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(GetSample(dst.get(), x, y, c), GetSample(dst.get(), 0, y, c));
        if (y % 2 == 0) {
          EXPECT_EQ(GetSample(dst.get(), x, y, c), GetSample(src.get(), 0, y / 2, c));
        }
      }
}

TEST(ResizeBSpline, IntegerFormatsClampTheOvershootFloatKeepsIt) {
  ImageRef edge8(CreateImage(PF_L, 8, 2, false)), edgeF(CreateImage(PF_FL, 8, 2, false));
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      // A step edge between columns 3 and 4, from 0 to 255 in 8-bit and from 0 to 1 in float.
      SetSample(edge8.get(), x, y, 0, x < 4 ? 0 : 255);
      SetSample(edgeF.get(), x, y, 0, x < 4 ? 0 : 1);
    }
  ImageRef out8(CreateImage(PF_L, 29, 2, false)), outF(CreateImage(PF_FL, 29, 2, false));
  ASSERT_EQ(ResizeBSpline(3, out8.get(), edge8.get(), nullptr), RG_OK);
  ASSERT_EQ(ResizeBSpline(3, outF.get(), edgeF.get(), nullptr), RG_OK);
  // lowest and highest start inside [0, 1], so the final checks prove that some float sample rang
  // past each end.
  double lowest = 1, highest = 0;
  for (uint32_t x = 0; x < 29; ++x) {
    const double v = GetSample(outF.get(), x, 0, 0);
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
    // The 8-bit result is the same spline scaled by 255, rounded half up and clamped.
    const double expected = std::clamp(std::floor(v * 255 + 0.5), 0.0, 255.0);
    // A tolerance of 1 allows for the 8-bit path's own rounding. Where the float value lies
    // outside [0, 1], the 8-bit result must equal the clamp bound exactly.
    EXPECT_NEAR(GetSample(out8.get(), x, 0, 0), expected, 1.0) << x;
    if (v < 0) {
      EXPECT_EQ(GetSample(out8.get(), x, 0, 0), 0);
    }
    if (v > 1) {
      EXPECT_EQ(GetSample(out8.get(), x, 0, 0), 255);
    }
  }
  EXPECT_LT(lowest, 0.0);
  EXPECT_GT(highest, 1.0);
}

TEST(ResizeBSpline, SetAbortFlagWritesNothing) {
  ImageRef src = MakeRandom(PF_BGRA, 6, 6, 1);
  ImageRef dst(CreateImage(PF_BGRA, 13, 13, false));
  // Every visible byte is set to 0x5A to mark untouched memory; with the flag already set, the
  // resize must return before any write.
  for (uint32_t y = 0; y < 13; ++y) std::memset(dst->RowBytes(y), 0x5A, 13 * 4);
  const uint8_t abort = 1;
  EXPECT_EQ(ResizeBSpline(3, dst.get(), src.get(), &abort), RG_E_CANCELLED);
  for (uint32_t y = 0; y < 13; ++y)
    for (uint32_t x = 0; x < 13 * 4; ++x) ASSERT_EQ(dst->RowBytes(y)[x], 0x5A);
}

TEST(ResizeBSpline, Refusals) {
  // Each call breaks one rule: a change of format to float, the unsupported degrees 1 and 6, or a
  // palette format, which gets its own error code.
  ImageRef a(CreateImage(PF_BGRA, 4, 4, false)), b(CreateImage(PF_FBGRA, 8, 8, false));
  ImageRef c(CreateImage(PF_BGRA, 8, 8, false));
  ImageRef p(CreateImage(PF_CLUT, 4, 4, false)), q(CreateImage(PF_CLUT, 8, 8, false));
  EXPECT_EQ(ResizeBSpline(3, b.get(), a.get(), nullptr), RG_E_GENERAL);
  EXPECT_EQ(ResizeBSpline(1, c.get(), a.get(), nullptr), RG_E_GENERAL);
  EXPECT_EQ(ResizeBSpline(6, c.get(), a.get(), nullptr), RG_E_GENERAL);
  EXPECT_EQ(ResizeBSpline(3, q.get(), p.get(), nullptr), RG_E_COLORFORMAT);
}

}  // namespace
