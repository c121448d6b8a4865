// Colour-space converters: the formulas on known samples, the YCbCr vector path against the table
// path over every input, and the split of long YCbCr runs into tasks.
#include "core/pixel/ColorSpace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/foundation/CpuFeatures.h"

namespace {

class CpuFlagsGuard {
 public:
  CpuFlagsGuard() : saved_(CpuFeatures), nesting_(ParallelNesting.load()) {}
  ~CpuFlagsGuard() {
    CpuFeatures = saved_;
    ParallelNesting.store(nesting_);
  }

 private:
  CpuFeatureFlags saved_;
  uint32_t nesting_;
};

struct Px {
  uint8_t c0, c1, c2, c3;
};
struct Bgr {
  int b, g, r;
};

void ExpectBgr(const uint8_t* p, Bgr want, int tolerance = 0) {
  EXPECT_NEAR(p[0], want.b, tolerance) << "blue";
  EXPECT_NEAR(p[1], want.g, tolerance) << "green";
  EXPECT_NEAR(p[2], want.r, tolerance) << "red";
  EXPECT_EQ(p[3], 255) << "alpha";
}

struct ByteCase {
  const char* what;
  Px in;
  Bgr out;
  int tolerance;
};

class ColorSpaceTest : public ::testing::Test {
 protected:
  void SetUp() override { DetectCpuFeatures(); }
  CpuFlagsGuard guard_;
};

TEST_F(ColorSpaceTest, CMYKPlainAndInverted) {
  const struct {
    Px in;
    bool inverted;
    Bgr out;
  } cases[] = {
      {{0, 0, 0, 0}, false, {255, 255, 255}},
      {{255, 255, 255, 255}, true, {255, 255, 255}},
      {{255, 0, 0, 255}, true, {0, 0, 255}},
      // R = 155 x 225 / 255 = 136.8, G = 205 x 225 / 255 = 180.9, B = 255 x 225 / 255: truncated.
      {{100, 50, 0, 30}, false, {225, 180, 136}},
      {{100, 50, 0, 30}, true, {0, 5, 11}},  // C x K / 255 = 11.7, M x K / 255 = 5.9
      {{0, 0, 0, 255}, false, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    Px p = c.in;
    ConvertCMYKRows(&p, 1, c.inverted);
    SCOPED_TRACE(testing::Message() << int(c.in.c0) << "," << int(c.in.c1) << "," << int(c.in.c2)
                                    << "," << int(c.in.c3) << " inverted " << c.inverted);
    ExpectBgr(&p.c0, c.out);
  }
}

TEST_F(ColorSpaceTest, ByteFormulasOnKnownSamples) {
  const ByteCase ycck[] = {
      // Halved chroma terms and +8 on red: R 150.46, G 113.90, B 106.28 (the plain JFIF factors
      // would give R 129, G 103, B 84).
      {"ycck", {100, 150, 90, 200}, {106, 113, 150}, 0},
      // Red below 0 is clamped; G 23.3, B 113.4.
      {"ycck", {255, 0, 255, 255}, {113, 23, 0}, 0},
  };
  for (const auto& c : ycck) {
    Px p = c.in;
    ConvertYCCKRows(&p, 1);
    SCOPED_TRACE(c.what);
    ExpectBgr(&p.c0, c.out, c.tolerance);
  }
  const ByteCase lab[] = {
      {"lab white", {255, 0, 0, 0}, {255, 255, 255}, 1},
      {"lab black", {0, 0, 0, 0}, {0, 0, 0}, 0},
      // L 50.2 gives Y 0.186 and 47 on every channel: linear light, no transfer curve (an sRGB
      // curve would give about 119).
      {"lab mid grey", {128, 0, 0, 0}, {47, 47, 47}, 0},
      // a = 40, b = -30: R 91.7, G 28.5, B 103.9.
      {"lab colour", {128, 40, static_cast<uint8_t>(-30), 0}, {103, 28, 91}, 0},
  };
  for (const auto& c : lab) {
    Px p = c.in;
    ConvertLabRows(&p, 1);
    SCOPED_TRACE(c.what);
    ExpectBgr(&p.c0, c.out, c.tolerance);
  }
  const ByteCase xyz[] = {
      {"xyz black", {0, 0, 0, 7}, {0, 0, 0}, 0},
      // Linear R 0.605, G 0.476, B 0.456, sRGB-encoded: 204.6, 183.9, 180.5 (+0.5, truncated).
      {"xyz grey", {128, 128, 128, 7}, {180, 183, 204}, 0},
      // Linear values above 1 are written as 255.
      {"xyz bright", {242, 255, 255, 7}, {244, 255, 255}, 0},
  };
  for (const auto& c : xyz) {
    Px p = c.in;
    ConvertXYZRows(&p, 1);
    SCOPED_TRACE(c.what);
    ExpectBgr(&p.c0, c.out, c.tolerance);
  }
}

TEST_F(ColorSpaceTest, XYZFloatIsUnclampedAndSetsAlpha) {
  float p[8] = {0.0f, 0.0f, 0.0f, 0.25f, 2.0f, 2.0f, 2.0f, 0.0f};
  ConvertXYZFloatRows(p, 2);
  EXPECT_FLOAT_EQ(p[0], 0.0f);
  EXPECT_FLOAT_EQ(p[1], 0.0f);
  EXPECT_FLOAT_EQ(p[2], 0.0f);
  EXPECT_FLOAT_EQ(p[3], 1.0f);
  // X = Y = Z = 2: linear R 2.41, G 1.90, B 1.82; encoded 1.055 v^(1/2.4) - 0.055, above 1.
  const auto enc = [](double v) { return 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; };
  EXPECT_NEAR(p[6], enc(2.0 * (3.2406 - 1.5372 - 0.4986)), 1e-4);  // red in channel 2
  EXPECT_NEAR(p[5], enc(2.0 * (-0.9689 + 1.8758 + 0.0415)), 1e-4);
  EXPECT_NEAR(p[4], enc(2.0 * (0.0557 - 0.204 + 1.057)), 1e-4);  // blue in channel 0
  EXPECT_GT(p[6], 1.0f);
  EXPECT_FLOAT_EQ(p[7], 1.0f);
}

TEST_F(ColorSpaceTest, YCbCrKnownValues) {
  for (bool vector : {true, false}) {
    CpuFeatures.sse2 = vector;
    SCOPED_TRACE(vector ? "sse2" : "plain");
    // Eight copies so that the vector loop sees them too, plus one for the tail.
    std::vector<Px> grey(9, Px{128, 128, 128, 0}), clamp(9, Px{255, 128, 255, 0});
    ConvertYCbCrRows(grey.data(), grey.size());
    ConvertYCbCrRows(clamp.data(), clamp.size());
    for (size_t i = 0; i < 9; ++i) {
      ExpectBgr(&grey[i].c0, {128, 128, 128});
      // R clamped; G = 255 + ((-127 x 183 + 128) >> 8) = 164; B = 255 + 0.
      ExpectBgr(&clamp[i].c0, {255, 164, 255});
    }
  }
}

// Every (Y, Cb, Cr) through both paths, in one unaligned run of odd length.
TEST_F(ColorSpaceTest, YCbCrVectorPathMatchesTablesForEveryInput) {
  if (!CpuFeatures.sse2) GTEST_SKIP() << "no SSE2";
  const size_t n = 256u * 256u * 256u + 3;  // odd tail
  std::vector<uint8_t> a(n * 4 + 1), b;
  uint8_t* p = a.data() + 1;  // unaligned
  for (size_t i = 0; i < n; ++i) {
    const uint32_t v = static_cast<uint32_t>(i & 0xFFFFFF);
    p[i * 4] = static_cast<uint8_t>(v);
    p[i * 4 + 1] = static_cast<uint8_t>(v >> 8);
    p[i * 4 + 2] = static_cast<uint8_t>(v >> 16);
    p[i * 4 + 3] = 0x5A;
  }
  b = a;
  CpuFeatures.processorCount = 1;  // one run each, so that only the path differs
  CpuFeatures.sse2 = true;
  ConvertYCbCrRows(p, n);
  CpuFeatures.sse2 = false;
  ConvertYCbCrRows(b.data() + 1, n);
  ASSERT_EQ(a, b);
  // And the tables against the formula on a few entries (exact rounding of 1.402 and 1.772).
  const uint8_t* q = p;
  for (uint32_t v : {0x000000u, 0x7F00FFu, 0xFF8000u, 0x40FD03u, 0x10207Du}) {
    const int y = v & 0xFF, cb = (v >> 8) & 0xFF, cr = (v >> 16) & 0xFF;
    const auto clamp = [](int x) { return x < 0 ? 0 : x > 255 ? 255 : x; };
    const int r = clamp(y + static_cast<int>(std::lround(1.402 * (cr - 128))));
    const int g = clamp(y + (((128 - cr) * 183 + (128 - cb) * 88 + 128) >> 8));
    const int bl = clamp(y + static_cast<int>(std::lround(1.772 * (cb - 128))));
    SCOPED_TRACE(testing::Message() << std::hex << v);
    ExpectBgr(q + v * 4, {bl, g, r});
  }
}

// Each vector path on its own (SSE2, SSSE3, AVX2) against the table path, over every input in
// an unaligned run whose length leaves a tail for every loop width.
TEST_F(ColorSpaceTest, YCbCrEachVectorPathMatchesTables) {
  const size_t n = 256u * 256u * 256u + 15;
  std::vector<uint8_t> input(n * 4 + 3);
  uint8_t* in = input.data() + 3;  // unaligned
  for (size_t i = 0; i < n; ++i) {
    const uint32_t v = static_cast<uint32_t>((i * 0x9E3779u) & 0xFFFFFF);  // all values, mixed order
    in[i * 4] = static_cast<uint8_t>(v);
    in[i * 4 + 1] = static_cast<uint8_t>(v >> 8);
    in[i * 4 + 2] = static_cast<uint8_t>(v >> 16);
    in[i * 4 + 3] = static_cast<uint8_t>(i);
  }
  const CpuFeatureFlags detected = CpuFeatures;
  CpuFeatures.processorCount = 1;
  CpuFeatures.sse2 = false;
  std::vector<uint8_t> plain = input;
  ConvertYCbCrRows(plain.data() + 3, n);
  const struct {
    const char* name;
    bool available, ssse3, avx2;
  } paths[] = {
      {"sse2", detected.sse2, false, false},
      {"ssse3", detected.sse2 && detected.ssse3, true, false},
      {"avx2", detected.sse2 && detected.ssse3 && detected.avx2 && detected.avx, true, true},
  };
  for (const auto& path : paths) {
    if (!path.available) continue;
    SCOPED_TRACE(path.name);
    CpuFeatures.sse2 = true;
    CpuFeatures.ssse3 = path.ssse3;
    CpuFeatures.avx2 = path.avx2;
    std::vector<uint8_t> out = input;
    ConvertYCbCrRows(out.data() + 3, n);
    EXPECT_TRUE(out == plain);
    // Short runs end in every tail length of the wider loops.
    for (size_t length = 1; length <= 40; ++length) {
      std::vector<uint8_t> a(input.begin(), input.begin() + 3 + length * 4 + 8), b = a;
      ConvertYCbCrRows(a.data() + 3, length);
      CpuFeatures.sse2 = false;
      ConvertYCbCrRows(b.data() + 3, length);
      CpuFeatures.sse2 = true;
      ASSERT_EQ(a, b) << "length " << length;  // also: nothing written past the run
    }
  }
}

TEST_F(ColorSpaceTest, YCbCrTaskPlan) {
  size_t chunk = 0;
  CpuFeatures.processorCount = 4;
  ParallelNesting.store(0);
  EXPECT_EQ(YCbCrTaskPlan(100000, &chunk), 1u);
  EXPECT_EQ(chunk, 100000u);
  EXPECT_EQ(YCbCrTaskPlan(300000, &chunk), 2u);
  EXPECT_EQ(chunk, 150000u);
  EXPECT_EQ(YCbCrTaskPlan(300001, &chunk), 2u);
  EXPECT_EQ(chunk, 150001u);  // ceil; the last chunk is shorter
  EXPECT_EQ(YCbCrTaskPlan(100u * kYCbCrMinTaskPixels, &chunk), 16u);  // 4 x processors
  ParallelNesting.store(1);
  EXPECT_EQ(YCbCrTaskPlan(300000, &chunk), 1u);
  ParallelNesting.store(0);
  CpuFeatures.processorCount = 1;
  EXPECT_EQ(YCbCrTaskPlan(300000, &chunk), 1u);
}

// A run split into tasks gives the bytes of a single-threaded run, and restores the nesting count.
TEST_F(ColorSpaceTest, YCbCrParallelRunMatchesSingleRun) {
  const size_t n = 5 * kYCbCrMinTaskPixels + 12345;
  std::vector<Px> a(n);
  std::mt19937 rng(7);
  for (Px& p : a) {
    const uint32_t v = rng();
    p = Px{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), 0};
  }
  std::vector<Px> b = a;
  CpuFeatures.processorCount = 4;
  ParallelNesting.store(0);
  size_t chunk = 0;
  ASSERT_EQ(YCbCrTaskPlan(n, &chunk), 5u);
  ConvertYCbCrRows(a.data(), n);
  EXPECT_EQ(ParallelNesting.load(), 0u);
  CpuFeatures.processorCount = 1;
  ConvertYCbCrRows(b.data(), n);
  EXPECT_EQ(std::memcmp(a.data(), b.data(), n * sizeof(Px)), 0);
}

}  // namespace
