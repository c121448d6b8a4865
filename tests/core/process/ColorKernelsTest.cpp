/*
 * Tests the colour adjustment kernels on every plain pixel format, on palette images and on frame
 * chains. Small helpers read and write single samples through raw row bytes and build one-pixel
 * and seeded random images. PlainPaths clears the global CPU feature flags for its lifetime, so
 * the same call runs through the non-vector code, and BothPaths runs a body once with and once
 * without them. The tests check sample values, agreement of the two paths within one rounding
 * step, sentinel bytes past each row, banding, argument errors and frame chains.
 */
#include "core/process/ColorKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/foundation/CpuFeatures.h"
#include "core/pixel/PixelConvert.h"

namespace {

using ImageRef = rgRef<rgImage>;

// Only these three formats are single-channel; every other format is treated as four-channel BGRA
// by the helpers below.
bool IsGrey(PixelFormat f) { return f == PF_L || f == PF_WL || f == PF_FL; }
uint32_t Channels(PixelFormat f) { return IsGrey(f) ? 1 : 4; }
// Full-scale sample value: 255 for 8-bit, 65535 for 16-bit, 1 for float. Tests also use `MaxOf(f)
// == 1` to mean "float format".
double MaxOf(PixelFormat f) {
  switch (f) {
    case PF_BGRA:
    case PF_L: return 255;
    case PF_WBGRA:
    case PF_WL: return 65535;
    default: return 1;
  }
}

// Sample c (B, G, R, A or the grey) of pixel (x, y) as a double, for formats 0-5.
double Get(const rgImage* img, uint32_t x, uint32_t y, uint32_t c) {
  const uint8_t* row = img->RowBytes(y);
  // This is an index in samples, not bytes; the cases below scale it by the sample size. Example:
  // x = 3, c = 2 in a four-channel format gives i = 14, which is byte 14 for BGRA and byte 28 for
  // WBGRA.
  const size_t i = size_t{x} * Channels(img->Format()) + c;
  switch (img->Format()) {
    case PF_BGRA:
    case PF_L: return row[i];
    case PF_WBGRA:
    case PF_WL: {
      uint16_t v;
      // memcpy reads the sample without assuming the row is aligned for uint16_t.
      std::memcpy(&v, row + i * 2, 2);
      return v;
    }
    default: {
      float v;
      std::memcpy(&v, row + i * 4, 4);
      return v;
    }
  }
}

void Set(rgImage* img, uint32_t x, uint32_t y, uint32_t c, double value) {
  uint8_t* row = img->RowBytes(y);
  const size_t i = size_t{x} * Channels(img->Format()) + c;
  switch (img->Format()) {
    case PF_BGRA:
    // The cast truncates toward zero, so callers pass whole numbers already in the format's range.
    case PF_L: row[i] = static_cast<uint8_t>(value); break;
    case PF_WBGRA:
    case PF_WL: {
      const uint16_t v = static_cast<uint16_t>(value);
      std::memcpy(row + i * 2, &v, 2);
      break;
    }
    default: {
      const float v = static_cast<float>(value);
      std::memcpy(row + i * 4, &v, 4);
      break;
    }
  }
}

// One pixel image with the given samples (grey uses the first).
ImageRef OnePixel(PixelFormat f, std::initializer_list<double> samples) {
  ImageRef img(CreateImage(f, 1, 1, false));
  uint32_t c = 0;
  for (double s : samples) {
    // Samples beyond the format's channel count are skipped, so a grey image keeps only the first
    // one.
    if (c < Channels(f)) Set(img.get(), 0, 0, c, s);
    ++c;
  }
  return img;
}

ImageRef RandomImage(PixelFormat f, uint32_t w, uint32_t h, uint32_t seed) {
  ImageRef img(CreateImage(f, w, h, false));
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < Channels(f); ++c) {
        // Float formats draw from -0.2..1.2 so out-of-range values get covered. Integer formats
        // take rng() modulo MaxOf + 1, e.g. modulo 256 giving 0..255 for 8-bit. A fixed seed makes
        // each image reproducible.
        const double v = MaxOf(f) == 1 ? std::uniform_real_distribution<double>(-0.2, 1.2)(rng)
                                       : double(rng() % uint32_t(MaxOf(f) + 1));
        Set(img.get(), x, y, c, v);
      }
  return img;
}

// Switches the vector paths off for its lifetime (and restores the flags).
class PlainPaths {
 public:
  // The whole flag set is saved before any flag is cleared. With plain false nothing changes, but
  // the destructor still restores the same values.
  explicit PlainPaths(bool plain = true) : saved_(CpuFeatures) {
    if (plain) {
      CpuFeatures.sse = CpuFeatures.sse2 = CpuFeatures.sse3 = CpuFeatures.ssse3 = false;
      CpuFeatures.sse41 = CpuFeatures.sse42 = CpuFeatures.avx = CpuFeatures.avx2 = false;
    }
  }
  // Restoring in the destructor keeps the flags right even when an ASSERT returns early from the
  // body.
  ~PlainPaths() { CpuFeatures = saved_; }

 private:
  CpuFeatureFlags saved_;
};

class ColorKernels : public ::testing::Test {
 protected:
  // Fills the global flags once before any test, so the vector run sees the host's real features
  // and PlainPaths has real values to save.
  static void SetUpTestSuite() { DetectCpuFeatures(); }
};

// Runs body once on the vector paths and once on the plain ones.
template <class F>
void BothPaths(F body) {
  // The vector run comes first. Each iteration builds its own PlainPaths, so the flags are back to
  // normal before the next iteration or the next test.
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain" : "vector");
    PlainPaths paths(plain);
    body();
  }
}

TEST_F(ColorKernels, InvertOnlyInEveryFormat) {
  ColorAdjustments a;
  a.SetInvert(true);
  BothPaths([&] {
    for (PixelFormat f : {PF_BGRA, PF_WBGRA, PF_FBGRA, PF_L, PF_WL, PF_FL}) {
      SCOPED_TRACE(int(f));
      // k maps an 8-bit level into the format: 16-bit multiplies by 257 (level 10 becomes 2570),
      // float by 1/255 (level 10 becomes about 0.039).
      const double k = MaxOf(f) == 65535 ? 257 : MaxOf(f) == 1 ? 1 / 255.0 : 1;
      // Width 19: whole vector blocks and a rest.
      ImageRef img(CreateImage(f, 19, 2, false));
      // Only row 1 gets known values; the checks below read row 1 only.
      for (uint32_t x = 0; x < 19; ++x)
        for (uint32_t c = 0; c < Channels(f); ++c) Set(img.get(), x, 1, c, (10 + 10 * c) * k);
      ASSERT_EQ(ApplyAdjustmentsToImage(img.get(), img.get(), &a), RG_OK);
      const double m = MaxOf(f);
      // Pixel 0 plus pixels 17 and 18 check both the start of the row and the leftover after whole
      // blocks.
      for (uint32_t x : {0u, 17u, 18u}) {
        // Inversion gives max minus value, e.g. 245 for blue 10 in BGRA, or 65535 − 2570 = 62965
        // in WBGRA.
        EXPECT_NEAR(Get(img.get(), x, 1, 0), m - 10 * k, 1e-6);
        if (!IsGrey(f)) {
          EXPECT_NEAR(Get(img.get(), x, 1, 1), m - 20 * k, 1e-6);
          EXPECT_NEAR(Get(img.get(), x, 1, 2), m - 30 * k, 1e-6);
          EXPECT_NEAR(Get(img.get(), x, 1, 3), 40 * k, 1e-6);  // alpha unchanged
        }
      }
    }
  });
}

TEST_F(ColorKernels, SampleValues) {
  BothPaths([] {
    {  // contrast 1 on grey
      ColorAdjustments a;
      a.SetContrast(1.0f);
      ImageRef img(CreateImage(PF_L, 2, 1, false));
      // Contrast 1 must push 200 fully up to 255 and 50 fully down to 0.
      img->RowBytes(0)[0] = 200;
      img->RowBytes(0)[1] = 50;
      ASSERT_EQ(ApplyAdjustments(img.get(), &a, false), RG_OK);
      EXPECT_EQ(img->RowBytes(0)[0], 255);
      EXPECT_EQ(img->RowBytes(0)[1], 0);
    }
    {  // red 1: (128, 128, 128) -> (64, 64, 255)
      ColorAdjustments a;
      a.SetRed(1.0f);
      // The alpha of 77 must survive the colour change unchanged.
      ImageRef img = OnePixel(PF_BGRA, {128, 128, 128, 77});
      ASSERT_EQ(ApplyAdjustments(img.get(), &a, false), RG_OK);
      EXPECT_EQ(Get(img.get(), 0, 0, 0), 64);
      EXPECT_EQ(Get(img.get(), 0, 0, 1), 64);
      EXPECT_EQ(Get(img.get(), 0, 0, 2), 255);
      EXPECT_EQ(Get(img.get(), 0, 0, 3), 77);
      ImageRef wide = OnePixel(PF_WBGRA, {128 * 257, 128 * 257, 128 * 257, 7});
      ASSERT_EQ(ApplyAdjustments(wide.get(), &a, false), RG_OK);
      // Blue is expected at (128/255 − 0.25) × 65535 ≈ 16512 within one step, while red saturates
      // at 65535.
      EXPECT_NEAR(Get(wide.get(), 0, 0, 0), (128 / 255.0 - 0.25) * 65535, 1.0);
      EXPECT_EQ(Get(wide.get(), 0, 0, 2), 65535);
      EXPECT_EQ(Get(wide.get(), 0, 0, 3), 7);
    }
    {  // float keeps values outside 0..1
      ColorAdjustments a;
      a.SetBrightness(1.0f);
      // Brightness 1 doubles the colour channels: 0.8 becomes 1.6 and −0.25 becomes −0.5. Float
      // results are not clamped, and alpha 2.5 stays.
      ImageRef img = OnePixel(PF_FBGRA, {0.8, 0.8, 0.8, 2.5});
      ImageRef grey = OnePixel(PF_FL, {-0.25});
      ASSERT_EQ(ApplyAdjustments(img.get(), &a, false), RG_OK);
      ASSERT_EQ(ApplyAdjustments(grey.get(), &a, false), RG_OK);
      EXPECT_NEAR(Get(img.get(), 0, 0, 2), 1.6, 1e-6);
      EXPECT_EQ(Get(img.get(), 0, 0, 3), 2.5);
      EXPECT_NEAR(Get(grey.get(), 0, 0, 0), -0.5, 1e-6);
    }
  });
}

TEST_F(ColorKernels, GammaTwoRaisesEveryPositiveChannelToOne) {
  ColorAdjustments a;
  a.SetGamma(2.0f);
  // Zero stays 0, channels 1 and 128 both reach 255, and alpha 9 is left alone.
  ImageRef img = OnePixel(PF_BGRA, {0, 1, 128, 9});
  ImageRef grey = OnePixel(PF_WL, {3});
  // The negative float sample and the alpha of 0.5 must come through unchanged, while 0.25 and 3.0
  // both become exactly 1.
  ImageRef fl = OnePixel(PF_FBGRA, {-0.5, 0.25, 3.0, 0.5});
  ASSERT_EQ(ApplyAdjustments(img.get(), &a, false), RG_OK);
  ASSERT_EQ(ApplyAdjustments(grey.get(), &a, false), RG_OK);
  ASSERT_EQ(ApplyAdjustments(fl.get(), &a, false), RG_OK);
  EXPECT_EQ(Get(img.get(), 0, 0, 0), 0);
  EXPECT_EQ(Get(img.get(), 0, 0, 1), 255);
  EXPECT_EQ(Get(img.get(), 0, 0, 2), 255);
  EXPECT_EQ(Get(img.get(), 0, 0, 3), 9);
  EXPECT_EQ(Get(grey.get(), 0, 0, 0), 65535);
  EXPECT_NEAR(Get(fl.get(), 0, 0, 0), -0.5, 1e-6);
  EXPECT_EQ(Get(fl.get(), 0, 0, 3), 0.5);
  EXPECT_EQ(Get(fl.get(), 0, 0, 1), 1.0);
  EXPECT_EQ(Get(fl.get(), 0, 0, 2), 1.0);
}

TEST_F(ColorKernels, GammaHalfIsASquare) {
  ColorAdjustments a;
  a.SetGamma(0.5f);  // exponent 1.5
  // With the exponent 1.5 noted above, 0.25^1.5 = 0.125.
  ImageRef img = OnePixel(PF_FL, {0.25});
  ASSERT_EQ(ApplyAdjustments(img.get(), &a, false), RG_OK);
  EXPECT_NEAR(Get(img.get(), 0, 0, 0), 0.125, 1e-6);
}

TEST_F(ColorKernels, HueSaturationAndColourOffsetsDoNothingToGrey) {
  ColorAdjustments a;
  a.SetHue(0.3f);
  a.SetSaturation(1.0f);
  a.SetRed(1.0f);
  a.SetBlue(-0.5f);
  BothPaths([&] {
    for (PixelFormat f : {PF_L, PF_WL, PF_FL}) {
      // Source and target are separate, and every grey sample must come out exactly equal to its
      // source.
      ImageRef src = RandomImage(f, 21, 3, 5);
      ImageRef dst(CreateImage(f, 21, 3, false));
      ASSERT_EQ(ApplyAdjustmentsToImage(dst.get(), src.get(), &a), RG_OK);
      for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 21; ++x)
          ASSERT_EQ(Get(dst.get(), x, y, 0), Get(src.get(), x, y, 0)) << int(f);
    }
  });
}

TEST_F(ColorKernels, HueTurnsAndWrapsBeyondOneTurn) {
  // The lambda returns a value, so it uses EXPECT_EQ; gtest's ASSERT macros only work in functions
  // returning void.
  auto turned = [](std::initializer_list<double> px, float hue) {
    ColorAdjustments a;
    a.SetHue(hue);
    ImageRef img = OnePixel(PF_BGRA, px);
    EXPECT_EQ(ApplyAdjustments(img.get(), &a, false), RG_OK);
    return std::vector<double>{Get(img.get(), 0, 0, 0), Get(img.get(), 0, 0, 1),
                               Get(img.get(), 0, 0, 2), Get(img.get(), 0, 0, 3)};
  };
  // Red turned by a third is green (B, G, R, A).
  const std::vector<double> green = turned({0, 0, 255, 255}, 1.0f / 3.0f);
  EXPECT_NEAR(green[0], 0, 1);
  EXPECT_NEAR(green[1], 255, 1);
  EXPECT_NEAR(green[2], 0, 1);
  // Cyan (hue 0.5) turned by 0.5, 2.5 or -1.5 lands exactly on a whole turn: red.
  for (float hue : {0.5f, 2.5f, -1.5f}) {
    // Cyan is B 255, G 255, R 0. The hues 2.5 and −1.5 differ from 0.5 by whole turns, so all
    // three must give exact red.
    EXPECT_EQ(turned({255, 255, 0, 9}, hue), (std::vector<double>{0, 0, 255, 9})) << hue;
  }
  // Offsets a whole number of turns apart give the same colour.
  const std::vector<double> quarter = turned({0, 0, 255, 255}, 0.25f);
  EXPECT_EQ(quarter, (std::vector<double>{0, 255, 128, 255}));
  // Each of these hues differs from 0.25 by a whole number of turns: 1, −1, 3 and −6.
  for (float hue : {1.25f, -0.75f, 3.25f, -5.75f}) {
    EXPECT_EQ(turned({0, 0, 255, 255}, hue), quarter) << hue;
  }
}

TEST_F(ColorKernels, HsvConversions) {
  struct Case {
    float r, g, b, h, s, v;
  };
  // Hue is in turns from 0 to 1: green is 1/3, blue 2/3 and magenta 5/6. Grey and black have hue
  // and saturation 0, and (0.5, 0.25, 0) gives 1/12.
  const Case cases[] = {
      {1, 0, 0, 0, 1, 1},           {0, 1, 0, 1 / 3.0f, 1, 1},  {0, 0, 1, 2 / 3.0f, 1, 1},
      {1, 0, 1, 5 / 6.0f, 1, 1},    {0.5f, 0.5f, 0.5f, 0, 0, 0.5f},
      {0, 0, 0, 0, 0, 0},           {0.5f, 0.25f, 0, 1 / 12.0f, 1, 0.5f},
  };
  for (const Case& c : cases) {
    float h, s, v, r, g, b;
    RgbToHsv(c.r, c.g, c.b, &h, &s, &v);
    EXPECT_NEAR(h, c.h, 1e-6) << c.r << " " << c.g << " " << c.b;
    EXPECT_NEAR(s, c.s, 1e-6);
    EXPECT_NEAR(v, c.v, 1e-6);
    // The round trip starts from the computed h, s, v, so both directions must agree.
    HsvToRgb(h, s, v, &r, &g, &b);
    EXPECT_NEAR(r, c.r, 1e-6);
    EXPECT_NEAR(g, c.g, 1e-6);
    EXPECT_NEAR(b, c.b, 1e-6);
  }
  // Hues off the circle: exactly 1, tiny negatives, NaN and huge values all give a colour.
  for (float h : {1.0f, -1e-9f, 7.0f, -3.0f, NAN, 1e30f}) {
    // The outputs start at −1, so a call that leaves one unwritten fails the check.
    float r = -1, g = -1, b = -1;
    // Hues 1, 7 and −3 wrap to 0; the tiny negative, NaN and 1e30 must also give pure red.
    HsvToRgb(h, 1.0f, 1.0f, &r, &g, &b);
    EXPECT_NEAR(r, 1.0f, 1e-6) << h;
    EXPECT_NEAR(g, 0.0f, 1e-5) << h;
    EXPECT_NEAR(b, 0.0f, 1e-6) << h;
  }
}

// The vector paths compute the same formula; only rounding of integer results may differ, by at
// most one step (ties to even there, +0.5 and truncation in the plain path). Float results match.
TEST_F(ColorKernels, VectorAndPlainPathsAgree) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> off(-1.0f, 1.0f);
  for (PixelFormat f : {PF_BGRA, PF_WBGRA, PF_FBGRA, PF_L, PF_WL, PF_FL}) {
    // The widths mix 1 to 3 pixels with values next to 8, 16 and 32, so whole blocks and leftovers
    // both get exercised.
    for (uint32_t w : {1u, 2u, 3u, 5u, 7u, 8u, 15u, 17u, 31u, 33u}) {
      SCOPED_TRACE(::testing::Message() << "format " << int(f) << " width " << w);
      ColorAdjustments a;
      a.SetContrast(off(rng));
      a.SetBrightness(off(rng) * 0.5f);
      a.SetSaturation(off(rng));
      a.SetLuminance(off(rng) * 0.3f);
      a.SetRed(off(rng));
      a.SetGreen(off(rng));
      a.SetBlue(off(rng));
      // Inversion is on for odd widths only, so the pass runs both with and without it.
      a.SetInvert(w % 2 == 1);
      // The seed depends on width and format, so each case gets different pixels.
      ImageRef src = RandomImage(f, w, 3, w * 7 + f);
      ImageRef vec(CreateImage(f, w, 3, false)), plain(CreateImage(f, w, 3, false));
      // Sentinels past the last pixel: nothing may be written there.
      const size_t rowBytes = size_t{w} * BytesPerPixel(f);
      for (uint32_t y = 0; y < 3; ++y) {
        std::memset(vec->RowBytes(y) + rowBytes, 0xA5, 16);
        std::memset(plain->RowBytes(y) + rowBytes, 0xA5, 16);
      }
      ASSERT_EQ(ApplyAdjustmentsToImage(vec.get(), src.get(), &a), RG_OK);
      {
        // The scope limits the plain flags to this one call.
        PlainPaths paths;
        ASSERT_EQ(ApplyAdjustmentsToImage(plain.get(), src.get(), &a), RG_OK);
      }
      uint32_t differ = 0;
      for (uint32_t y = 0; y < 3; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
          for (uint32_t c = 0; c < Channels(f); ++c) {
            const double pv = Get(plain.get(), x, y, c), vv = Get(vec.get(), x, y, c);
            // Float results must match exactly; integer results may differ by at most one step.
            if (MaxOf(f) == 1) {
              ASSERT_EQ(pv, vv) << x << "," << y << " c" << c;
            } else {
              ASSERT_LE(std::fabs(pv - vv), 1.0) << x << "," << y << " c" << c;
              differ += pv != vv;
            }
          }
        }
        for (size_t i = 0; i < 16; ++i) {
          ASSERT_EQ(vec->RowBytes(y)[rowBytes + i], 0xA5);
          ASSERT_EQ(plain->RowBytes(y)[rowBytes + i], 0xA5);
        }
      }
      // The bound is 30% of one row's samples plus one, i.e. about 10% of all three rows. For w =
      // 33 in BGRA: 3 × 33 × 4 / 10 + 1 = 40 of 396 samples.
      EXPECT_LE(differ, 3u * w * Channels(f) / 10 + 1);
    }
  }
}

// A value that lands exactly half-way between two steps: the plain path rounds it up, the vector
// path to the even neighbour.
TEST_F(ColorKernels, RoundingDifferenceAtAnExactTie) {
  // Looks for a float kl with kl × 255 exactly 126.5: start 9 ulps below 126.5/255, then step up
  // at most 32 times until the product is exact.
  float kl = std::nextafter(126.5f / 255.0f, 0.0f);
  for (int i = 0; i < 8; ++i) kl = std::nextafter(kl, 0.0f);
  for (int i = 0; i < 32 && kl * 255.0f != 126.5f; ++i) kl = std::nextafter(kl, 1.0f);
  // Without an exact tie the rounding difference below would not show.
  ASSERT_EQ(kl * 255.0f, 126.5f);
  ColorAdjustments a;
  a.SetLuminance(kl);
  ImageRef vec = OnePixel(PF_L, {0}), plain = OnePixel(PF_L, {0});
  ASSERT_EQ(ApplyAdjustments(vec.get(), &a, false), RG_OK);
  {
    PlainPaths paths;
    ASSERT_EQ(ApplyAdjustments(plain.get(), &a, false), RG_OK);
  }
  // The plain path adds 0.5 and truncates, giving 127. The vector result is only checked when SSE2
  // exists, where ties go to even, giving 126.
  EXPECT_EQ(plain->RowBytes(0)[0], 127);
  if (CpuFeatures.sse2) {
    EXPECT_EQ(vec->RowBytes(0)[0], 126);
  }
}

TEST_F(ColorKernels, UnalignedStripMatchesPlainRows) {
  ColorAdjustments a;
  a.SetContrast(0.4f);
  a.SetGreen(0.3f);
  // The strip covers words 1 to 37 of 64 random words; word 0 and words 38 to 63 must not change.
  std::vector<uint32_t> base(64);
  std::mt19937 rng(7);
  for (auto& v : base) v = rng();
  const std::vector<uint32_t> original = base;
  std::vector<uint32_t> plainBase = base;
  // One pixel into the array: the rows are not 16-byte aligned.
  rgRef<rgImage> strip(CreateBGRAStrip(base.data() + 1, 37));
  rgRef<rgImage> plainStrip(CreateBGRAStrip(plainBase.data() + 1, 37));
  ASSERT_EQ(ApplyAdjustments(strip.get(), &a, false), RG_OK);
  {
    PlainPaths paths;
    ASSERT_EQ(ApplyAdjustments(plainStrip.get(), &a, false), RG_OK);
  }
  EXPECT_EQ(base[0], original[0]);
  for (size_t i = 38; i < 64; ++i) EXPECT_EQ(base[i], original[i]) << i;  // untouched after
  for (size_t i = 1; i < 38; ++i) {
    for (int c = 0; c < 4; ++c) {
      // Compares each of the four bytes of the packed pixel separately and allows a difference of
      // one.
      const int d = int((base[i] >> (8 * c)) & 0xFF) - int((plainBase[i] >> (8 * c)) & 0xFF);
      ASSERT_LE(std::abs(d), 1) << i;
    }
  }
}

TEST_F(ColorKernels, BandsGiveTheSameResultAsOneBand) {
  ColorAdjustments a;
  a.SetHue(0.1f);
  a.SetContrast(0.2f);
  a.SetGamma(1.3f);
  for (PixelFormat f : {PF_BGRA, PF_FL}) {
    // Odd sizes of 257 × 131 with a fixed seed. The split and single-band runs must match byte for
    // byte.
    ImageRef src = RandomImage(f, 257, 131, 99);
    ImageRef split(CreateImage(f, 257, 131, false)), single(CreateImage(f, 257, 131, false));
    ASSERT_EQ(ApplyAdjustmentsToImage(split.get(), src.get(), &a), RG_OK);
    {
      ParallelSection nested;  // one band
      ASSERT_EQ(ApplyAdjustmentsToImage(single.get(), src.get(), &a), RG_OK);
    }
    for (uint32_t y = 0; y < 131; ++y)
      ASSERT_EQ(std::memcmp(split->RowBytes(y), single->RowBytes(y), 257 * BytesPerPixel(f)), 0)
          << y;
  }
}

TEST_F(ColorKernels, InversionRunsAfterTheColourPass) {
  ColorAdjustments colour;
  colour.SetContrast(0.5f);
  colour.SetLuminance(0.1f);
  // A copy with only inversion added, so any difference comes from the inversion step.
  ColorAdjustments both = colour;
  both.SetInvert(true);
  BothPaths([&] {
    for (PixelFormat f : {PF_BGRA, PF_WBGRA, PF_FBGRA, PF_L, PF_WL, PF_FL}) {
      ImageRef src = RandomImage(f, 13, 2, 3);
      ImageRef one(CreateImage(f, 13, 2, false)), two(CreateImage(f, 13, 2, false));
      ASSERT_EQ(ApplyAdjustmentsToImage(one.get(), src.get(), &colour), RG_OK);
      ASSERT_EQ(ApplyAdjustmentsToImage(two.get(), src.get(), &both), RG_OK);
      for (uint32_t x = 0; x < 13; ++x)
        for (uint32_t c = 0; c < Channels(f); ++c) {
          // Colour channels must equal max minus the colour-only result, which holds only if
          // inversion runs last; alpha must equal it exactly.
          const double want = c == 3 ? Get(one.get(), x, 1, c) : MaxOf(f) - Get(one.get(), x, 1, c);
          ASSERT_NEAR(Get(two.get(), x, 1, c), want, 1e-6) << int(f) << " " << x << " " << c;
        }
    }
  });
}

TEST_F(ColorKernels, NaNAdjustmentsGiveDefinedIntegerResults) {
  ColorAdjustments a;
  // NaN contrast must give 0 in channel 0 for every integer format on both paths.
  a.SetContrast(NAN);
  BothPaths([&] {
    for (PixelFormat f : {PF_BGRA, PF_WBGRA, PF_L, PF_WL}) {
      ImageRef img = RandomImage(f, 9, 1, 1);
      ASSERT_EQ(ApplyAdjustments(img.get(), &a, false), RG_OK);
      for (uint32_t x = 0; x < 9; ++x) EXPECT_EQ(Get(img.get(), x, 0, 0), 0) << int(f);
    }
  });
  // Infinite results saturate the same way on both paths.
  ColorAdjustments inf;
  // Infinite luminance must saturate to 255; pixel 4 is the last of five, so it lies outside any
  // whole block.
  inf.SetLuminance(INFINITY);
  BothPaths([&] {
    ImageRef img = RandomImage(PF_BGRA, 5, 1, 2);
    ASSERT_EQ(ApplyAdjustments(img.get(), &inf, false), RG_OK);
    EXPECT_EQ(Get(img.get(), 4, 0, 1), 255);
  });
}

TEST_F(ColorKernels, PaletteImagesChangeTheirPaletteAndBackground) {
  ColorAdjustments a;
  a.SetInvert(true);
  ImageRef img(CreateImage(PF_CLUT, 5, 2, false));
  uint32_t pal[256];
  // Each entry has top byte 0x80, red i, green i and blue 255 − i.
  for (uint32_t i = 0; i < 256; ++i) pal[i] = 0x80000000u | (i << 16) | (i << 8) | (255 - i);
  img->GetIImage_CLUT()->SetPalette(pal, 256);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 5; ++x) img->RowBytes(y)[x] = static_cast<uint8_t>(x * 40 + y);
  img->GetFrame().background = 0x11223344u;
  ASSERT_EQ(ApplyAdjustments(img.get(), &a, false), RG_OK);
  // Only the palette changes: its low 24 bits flip and the top byte stays.
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(img->Palette()[i], pal[i] ^ 0x00FFFFFFu) << i;
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 5; ++x) EXPECT_EQ(img->RowBytes(y)[x], x * 40 + y);
  // 0x11223344 XOR 0x00FFFFFF = 0x11DDCCBB.
  EXPECT_EQ(img->GetFrame().background, 0x11DDCCBBu);

  // Into another palette image: the source is copied in first (pass-through), then adjusted.
  ImageRef other(CreateImage(PF_CLUT, 5, 2, false));
  // img already holds the inverted palette, so inverting again must restore pal and the original
  // background.
  ASSERT_EQ(ApplyAdjustmentsToImage(other.get(), img.get(), &a), RG_OK);
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(other->Palette()[i], pal[i]) << i;
  EXPECT_EQ(other->RowBytes(1)[4], 161);
  EXPECT_EQ(other->GetFrame().background, 0x11223344u);
}

TEST_F(ColorKernels, DistinctTargetLeavesTheSource) {
  ColorAdjustments a;
  a.SetBrightness(0.5f);
  ImageRef src = RandomImage(PF_WBGRA, 6, 4, 8);
  // Alpha mode and background must carry over to the separate target.
  src->SetAlphaMode(AM_PREMULTIPLIED);
  src->GetFrame().background = 0xFF404040u;
  // The clone is a snapshot proving the source rows stay unchanged. 6 × 8 is the row size, at 8
  // bytes per WBGRA pixel.
  ImageRef copy(src->Clone(false, false, 0, PF_SOURCE));
  ImageRef dst(CreateImage(PF_WBGRA, 6, 4, false));
  ASSERT_EQ(ApplyAdjustmentsToImage(dst.get(), src.get(), &a), RG_OK);
  for (uint32_t y = 0; y < 4; ++y)
    ASSERT_EQ(std::memcmp(src->RowBytes(y), copy->RowBytes(y), 6 * 8), 0);
  EXPECT_EQ(dst->GetAlphaMode(), AM_PREMULTIPLIED);
  EXPECT_EQ(dst->GetFrame().background, 0xFF606060u);  // 64 x 1.5 = 96
  EXPECT_EQ(src->GetFrame().background, 0xFF404040u);
  // Brightness 0.5 scales by 1.5 and clamps at 65535, within one step.
  EXPECT_NEAR(Get(dst.get(), 2, 3, 1), std::min(65535.0, Get(src.get(), 2, 3, 1) * 1.5), 1.0);

  // Nothing active: a plain copy.
  ColorAdjustments none;
  ImageRef same(CreateImage(PF_WBGRA, 6, 4, false));
  // With no adjustment active the target must equal the source byte for byte.
  ASSERT_EQ(ApplyAdjustmentsToImage(same.get(), src.get(), &none), RG_OK);
  for (uint32_t y = 0; y < 4; ++y)
    ASSERT_EQ(std::memcmp(same->RowBytes(y), src->RowBytes(y), 6 * 8), 0);
}

TEST_F(ColorKernels, ArgumentChecks) {
  ColorAdjustments a;
  a.SetInvert(true);
  ImageRef img(CreateImage(PF_BGRA, 4, 4, false));
  ImageRef wider(CreateImage(PF_BGRA, 5, 4, false));
  ImageRef grey(CreateImage(PF_L, 4, 4, false));
  // A null target, source or adjustment record is rejected, and so is a different width or a
  // different format.
  EXPECT_EQ(ApplyAdjustmentsToImage(nullptr, img.get(), &a), RG_E_INVALIDARG);
  EXPECT_EQ(ApplyAdjustmentsToImage(img.get(), nullptr, &a), RG_E_INVALIDARG);
  EXPECT_EQ(ApplyAdjustmentsToImage(img.get(), img.get(), nullptr), RG_E_INVALIDARG);
  EXPECT_EQ(ApplyAdjustmentsToImage(img.get(), wider.get(), &a), RG_E_INVALIDARG);
  EXPECT_EQ(ApplyAdjustmentsToImage(img.get(), grey.get(), &a), RG_E_INVALIDARG);
  EXPECT_EQ(ApplyAdjustments(nullptr, &a, true), RG_E_INVALIDARG);
}

TEST_F(ColorKernels, FrameChains) {
  ColorAdjustments a;
  a.SetInvert(true);
  for (bool all : {false, true}) {
    ImageRef head = OnePixel(PF_BGRA, {10, 10, 10, 10});
    // release() gives up the holder's reference, so the second image outlives this statement and
    // is reached through head's frame links.
    rgImage* second = OnePixel(PF_L, {20}).release();
    head->GetFrame().next = second;
    second->GetFrame().previous = head.get();
    // With all false only the head is inverted; with all true the chain is followed, so grey 20
    // becomes 235.
    ASSERT_EQ(ApplyAdjustments(head.get(), &a, all), RG_OK);
    // The head's blue channel goes from 10 to 255 − 10 = 245 in both runs.
    EXPECT_EQ(Get(head.get(), 0, 0, 0), 245);
    EXPECT_EQ(Get(second, 0, 0, 0), all ? 235 : 20);
  }
}

}  // namespace
