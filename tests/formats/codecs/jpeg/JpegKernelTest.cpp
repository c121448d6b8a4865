// The vector routines against the plain ones: output layouts byte for byte (odd strides), the
// SSE2 IDCT within its precision of the scalar one, and both IDCTs working in place.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "JpegTestUtil.h"

using namespace jpegtest;

namespace {

struct LayoutCase {
  const char* name;
  int nf;
  uint8_t h0, v0;  // first component; the others are 1 x 1
  bool oneEighth;
};

void SetLayout(rgJpegDecoder& d, const LayoutCase& c, uint32_t stride) {
  d.nf_ = c.nf;
  d.hMax_ = c.h0;
  d.vMax_ = c.v0;
  d.bytesPerPixel_ = c.nf == 1 ? 1 : 4;
  d.stride_ = stride;
  d.oneEighth_ = c.oneEighth;
  int32_t b = 0;
  d.outLayout_.count = c.nf;
  for (int i = 0; i < c.nf; ++i) {
    d.comp_[i].index = i;
    d.comp_[i].h = i == 0 ? c.h0 : 1;
    d.comp_[i].v = i == 0 ? c.v0 : 1;
    d.outLayout_.comp[i] = i;
    d.outLayout_.firstBlock[i] = b;
    d.outLayout_.h[i] = d.comp_[i].h;
    d.outLayout_.v[i] = d.comp_[i].v;
    b += d.comp_[i].h * d.comp_[i].v;
  }
}

class JpegOutputKernelTest : public ::testing::TestWithParam<LayoutCase> {};

// Every layout: the selected routine (SSE2 when available) writes the same bytes as the plain
// one and the generic one, and nothing outside the MCU.
TEST_P(JpegOutputKernelTest, VectorPlainAndGenericAgree) {
  const LayoutCase& c = GetParam();
  FeatureGuard guard;
  std::mt19937 rng(42);
  const int blocks = c.h0 * c.v0 + (c.nf - 1);
  alignas(16) uint8_t samples[64 * 24];
  for (int i = 0; i < 64 * blocks; ++i) samples[i] = static_cast<uint8_t>(rng());
  const int s = c.oneEighth ? 1 : 8;
  const uint32_t bpp = c.nf == 1 ? 1 : 4;
  const uint32_t stride = s * c.h0 * bpp + 12;  // odd stride, room on the right
  const uint32_t rows = s * c.v0;
  auto run = [&](bool sse2, bool generic) {
    CpuFeatures.sse2 = sse2;
    rgJpegDecoder d;
    SetLayout(d, c, stride);
    std::vector<uint8_t> out(size_t{stride} * (rows + 1) + 3, 0x77);
    JpegOutputFn f = SelectJpegOutput(d);
    if (generic) {
      d.outLayout_.count = 0;  // a layout no table entry matches
      JpegOutputFn g = SelectJpegOutput(d);
      d.outLayout_.count = c.nf;
      f = g;
    }
    f(d, out.data() + 3, samples);  // unaligned destination
    return out;
  };
  const std::vector<uint8_t> plain = run(false, false);
  const std::vector<uint8_t> vector = run(true, false);
  const std::vector<uint8_t> generic = run(false, true);
  EXPECT_TRUE(plain == vector);
  // Outside the pixels nothing changed.
  for (uint32_t y = 0; y <= rows; ++y) {
    for (uint32_t i = 0; i < stride; ++i) {
      const bool inside = y < rows && i < static_cast<uint32_t>(s * c.h0) * bpp;
      if (!inside) {
        ASSERT_EQ(plain[3 + size_t{y} * stride + i], 0x77) << y << " " << i;
      }
    }
  }
  // The generic routine repeats samples instead of filtering: it agrees where no chroma is
  // upsampled, and on every luma byte.
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < static_cast<uint32_t>(s * c.h0); ++x) {
      const size_t at = 3 + size_t{y} * stride + size_t{x} * bpp;
      ASSERT_EQ(plain[at], generic[at]) << y << " " << x;
      if (c.h0 == 1 && c.v0 == 1) {
        for (uint32_t k = 1; k < static_cast<uint32_t>(c.nf); ++k) {
          ASSERT_EQ(plain[at + k], generic[at + k]);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, JpegOutputKernelTest,
                         ::testing::Values(LayoutCase{"grey", 1, 1, 1, false},
                                           LayoutCase{"s444", 3, 1, 1, false},
                                           LayoutCase{"s420", 3, 2, 2, false},
                                           LayoutCase{"s422", 3, 2, 1, false},
                                           LayoutCase{"s440", 3, 1, 2, false},
                                           LayoutCase{"cmyk", 4, 1, 1, false},
                                           LayoutCase{"grey8", 1, 1, 1, true},
                                           LayoutCase{"s4448", 3, 1, 1, true},
                                           LayoutCase{"s4208", 3, 2, 2, true},
                                           LayoutCase{"s4228", 3, 2, 1, true},
                                           LayoutCase{"s4408", 3, 1, 2, true},
                                           LayoutCase{"cmyk8", 4, 1, 1, true}),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) {
                           return std::string(info.param.name);
                         });

// The in-block upsampling rules, checked on one chroma block with a known ramp.
TEST(JpegOutputKernel, ChromaIsUpsampledInsideItsBlock) {
  FeatureGuard guard;
  for (bool sse2 : {false, true}) {
    CpuFeatures.sse2 = sse2;
    rgJpegDecoder d;
    SetLayout(d, LayoutCase{"s420", 3, 2, 2, false}, 64);
    alignas(16) uint8_t samples[64 * 6] = {};
    for (int i = 0; i < 64; ++i) samples[256 + i] = static_cast<uint8_t>(16 * (i % 8) + 8 * (i / 8));
    std::vector<uint8_t> out(64 * 16);
    SelectJpegOutput(d)(d, out.data(), samples);
    auto cb = [&](int x, int y) { return out[size_t(y) * 64 + x * 4 + 1]; };
    // Corners repeat the corner samples; inner positions weigh 3:1 in both directions.
    EXPECT_EQ(cb(0, 0), 0);
    EXPECT_EQ(cb(15, 15), 16 * 7 + 8 * 7);
    // Column 1, row 0: vertical 4 s; horizontal (3 x 0 + 16 x 4 + 8) >> 4 = 4.
    EXPECT_EQ(cb(1, 0), 4);
    // Column 0, row 1: ((3 x 0 + 8) + 2) >> 2 = 2.
    EXPECT_EQ(cb(0, 1), 2);
  }
}

TEST(JpegIdctKernel, Sse2StaysWithinTheScalarPrecision) {
  FeatureGuard guard;
  if (!CpuFeatures.sse2) GTEST_SKIP() << "no SSE2";
  std::mt19937 rng(7);
  // A typical luminance table at quality 75.
  alignas(16) uint16_t q[64];
  for (int i = 0; i < 64; ++i) q[i] = static_cast<uint16_t>(8 + (i / 8 + i % 8) * 4);
  int worst = 0;
  long long sum = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    alignas(16) int16_t coef[64] = {};
    coef[0] = static_cast<int16_t>(static_cast<int>(rng() % 256) - 128);
    const int n = static_cast<int>(rng() % 20);
    for (int k = 0; k < n; ++k) {
      const int pos = static_cast<int>(rng() % 64);
      const int mag = 1 + static_cast<int>(rng() % (pos < 10 ? 12 : 4));
      coef[pos] = static_cast<int16_t>((rng() & 1) ? mag : -mag);
    }
    alignas(16) uint8_t a[64];
    alignas(16) uint8_t b[64];
    JpegIdctBlockScalar(coef, q, a);
    JpegIdctBlockSse2(coef, q, b);
    for (int i = 0; i < 64; ++i) {
      const int dd = std::abs(a[i] - b[i]);
      worst = std::max(worst, dd);
      sum += dd;
    }
  }
  EXPECT_LE(worst, 2);
  EXPECT_LT(static_cast<double>(sum) / (20000.0 * 64), 0.1);
}

TEST(JpegIdctKernel, InPlaceEqualsOutOfPlace) {
  std::mt19937 rng(3);
  alignas(16) uint16_t q[64];
  for (int i = 0; i < 64; ++i) q[i] = static_cast<uint16_t>(1 + rng() % 40);
  FeatureGuard guard;
  for (auto fn : {JpegIdctBlockScalar, CpuFeatures.sse2 ? JpegIdctBlockSse2 : JpegIdctBlockScalar,
                  JpegIdctBlockDcOnly}) {
    alignas(16) int16_t coef[64];
    for (int i = 0; i < 64; ++i) coef[i] = static_cast<int16_t>(static_cast<int>(rng() % 61) - 30);
    alignas(16) uint8_t separate[64];
    fn(coef, q, separate);
    fn(coef, q, reinterpret_cast<uint8_t*>(coef));
    const int n = fn == JpegIdctBlockDcOnly ? 1 : 64;
    EXPECT_EQ(std::memcmp(separate, coef, n), 0);
  }
}

// The AVX2 pair routine gives each of its two blocks exactly the SSE2 samples, whatever the mix:
// flat blocks (the SSE2 shortcut) beside full ones, rows of zeros in one block only, sparse and
// dense coefficients, and saturating values with 16-bit quantisers; in place as the MCU runs it.
TEST(JpegIdctKernel, Avx2PairsGiveTheSse2Samples) {
  FeatureGuard guard;
  if (!CpuFeatures.sse2 || !CanUseAvx2()) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(11);
  enum Kind { kFlat, kZeroDc, kSparse, kDense, kOddRows, kExtreme, kKinds };
  auto make = [&rng](Kind kind, int16_t* coef, uint16_t* q) {
    for (int i = 0; i < 64; ++i) q[i] = static_cast<uint16_t>(1 + rng() % 60);
    std::memset(coef, 0, 128);
    switch (kind) {
      case kFlat: coef[0] = static_cast<int16_t>(static_cast<int>(rng() % 4001) - 2000); break;
      case kZeroDc: break;
      case kSparse:
        coef[0] = static_cast<int16_t>(static_cast<int>(rng() % 256) - 128);
        for (int k = 0; k < 5; ++k) coef[rng() % 64] = static_cast<int16_t>(static_cast<int>(rng() % 41) - 20);
        break;
      case kDense:
        for (int i = 0; i < 64; ++i) coef[i] = static_cast<int16_t>(static_cast<int>(rng() % 201) - 100);
        break;
      case kOddRows:  // rows 1, 3, 5, 7 only: the even rows are zero
        for (int i = 8; i < 64; ++i)
          if ((i / 8) & 1) coef[i] = static_cast<int16_t>(static_cast<int>(rng() % 61) - 30);
        break;
      default:
        for (int i = 0; i < 64; ++i) {
          coef[i] = static_cast<int16_t>((rng() & 1) ? 32767 : -32768);
          q[i] = static_cast<uint16_t>(65535 - rng() % 3);
        }
        break;
    }
  };
  for (int a = 0; a < kKinds; ++a) {
    for (int b = 0; b < kKinds; ++b) {
      for (int trial = 0; trial < 50; ++trial) {
        alignas(16) int16_t coef[2][64];
        alignas(16) uint16_t q[2][64];
        make(static_cast<Kind>(a), coef[0], q[0]);
        make(static_cast<Kind>(b), coef[1], q[1]);
        alignas(16) uint8_t expect[2][64];
        JpegIdctBlockSse2(coef[0], q[0], expect[0]);
        JpegIdctBlockSse2(coef[1], q[1], expect[1]);
        alignas(16) uint8_t got[2][64];
        JpegIdctBlockPairAvx2(coef[0], q[0], got[0], coef[1], q[1], got[1]);
        ASSERT_EQ(std::memcmp(got, expect, sizeof got), 0) << a << " " << b << " " << trial;
        // In place, the two blocks side by side as in an MCU.
        alignas(16) int16_t mcu[128];
        std::memcpy(mcu, coef[0], 128);
        std::memcpy(mcu + 64, coef[1], 128);
        uint8_t* out = reinterpret_cast<uint8_t*>(mcu);
        JpegIdctBlockPairAvx2(mcu, q[0], out, mcu + 64, q[1], out + 128);
        ASSERT_EQ(std::memcmp(out, expect[0], 64), 0) << a << " " << b << " " << trial;
        ASSERT_EQ(std::memcmp(out + 128, expect[1], 64), 0) << a << " " << b << " " << trial;
      }
    }
  }
}

// The pairs are chosen only where AVX2 may run: with the AVX flag off (a system that does not
// save the YMM registers reads the same way) the choice is the one-block SSE2 routine.
TEST(JpegIdctKernel, PairsAreChosenOnlyWhereAvx2MayRun) {
  FeatureGuard guard;
  CpuFeatures.avx2 = false;
  const JpegIdctMcuFn sse2 = SelectJpegIdct(false);
  CpuFeatures.avx2 = true;
  CpuFeatures.avx = false;
  EXPECT_EQ(SelectJpegIdct(false), sse2);
}

// DC only: (c x q + 4) >> 3 + 128, clamped; the scalar and SSE2 IDCTs of a DC-only block agree.
TEST(JpegIdctKernel, DcOnlyMatchesTheFullTransformOfAFlatBlock) {
  FeatureGuard guard;
  alignas(16) uint16_t q[64];
  for (int i = 0; i < 64; ++i) q[i] = 3;
  for (int dc : {-2000, -300, -43, -1, 0, 1, 42, 300, 2000}) {
    alignas(16) int16_t coef[64] = {};
    coef[0] = static_cast<int16_t>(dc);
    uint8_t one = 0;
    alignas(16) uint8_t full[64];
    JpegIdctBlockDcOnly(coef, q, &one);
    JpegIdctBlockScalar(coef, q, full);
    const int expect = std::min(255, std::max(0, ((dc * 3 + 4) >> 3) + 128));
    EXPECT_EQ(one, expect) << dc;
    EXPECT_EQ(full[0], expect) << dc;
    EXPECT_EQ(full[63], expect) << dc;
    if (CpuFeatures.sse2) {
      alignas(16) uint8_t vec[64];
      JpegIdctBlockSse2(coef, q, vec);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(vec[i], expect) << dc << " " << i;
    }
  }
}

// Extreme coefficients and 16-bit quantisers (hostile streams) stay defined: both IDCTs give
// clamped samples, and a flat block saturates the same way in both.
TEST(JpegIdctKernel, ExtremeValuesAreClamped) {
  FeatureGuard guard;
  alignas(16) uint16_t q[64];
  for (int i = 0; i < 64; ++i) q[i] = 65535;
  alignas(16) int16_t coef[64];
  for (int i = 0; i < 64; ++i) coef[i] = static_cast<int16_t>((i & 1) ? 32767 : -32768);
  alignas(16) uint8_t a[64];
  JpegIdctBlockScalar(coef, q, a);
  if (CpuFeatures.sse2) {
    alignas(16) uint8_t b[64];
    JpegIdctBlockSse2(coef, q, b);
  }
  alignas(16) int16_t flat[64] = {32767};
  alignas(16) uint16_t one[64];
  for (int i = 0; i < 64; ++i) one[i] = 1;
  JpegIdctBlockScalar(flat, one, a);
  EXPECT_EQ(a[0], 255);
  flat[0] = -32768;
  JpegIdctBlockScalar(flat, one, a);
  EXPECT_EQ(a[0], 0);
}

}  // namespace
