// Pixel-format conversion: every source/destination pair on small images with known values, the
// switches (dithering, linear-light grey), errors, the sRGB curves, the fixed palettes and palette
// tests, grey normalisation, and the palette conversion with median-cut, given and fixed palettes.
#include "core/pixel/PixelConvert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "core/foundation/CpuFeatures.h"
#include "core/image/Image.h"

namespace {

using ImageRef = rgRef<rgImage>;

// Saves CpuFeatures when constructed and restores it when destroyed. As a fixture member it undoes
// both the detection done in SetUp and any flags a test changes.
class CpuFlagsGuard {
 public:
  CpuFlagsGuard() : saved_(CpuFeatures) {}
  ~CpuFlagsGuard() { CpuFeatures = saved_; }

 private:
  CpuFeatureFlags saved_;
};

// The float scale that turns 16-bit values into floats. Expected floats are written as integer ×
// kInv65535, and NamedEdgeValues checks that 128 × 257 × this constant matches exactly.
constexpr float kInv65535 = 1.5259022e-5f;

// Records a non-fatal failure when creation fails but still returns the empty reference, so
// callers that go on must check it.
ImageRef Make(PixelFormat f, uint32_t w, uint32_t h) {
  ImageRef img(CreateImage(f, w, h, false));
  EXPECT_TRUE(img) << "format " << int(f);
  return img;
}

// A pixel value in any format: B, G, R, A (colour), c[0] (grey) or c[0] = index (palette source).
struct Val {
  float c[4];
};

// Writes one pixel in the image's own format. The float values are cast, so they must be whole
// numbers in the channel's range for integer formats. A palette image takes c[0] as the index.
// Formats not listed are left untouched.
void Put(rgImage* img, uint32_t x, uint32_t y, const Val& v) {
  uint8_t* row = img->RowBytes(y);
  switch (img->Format()) {
    case PF_BGRA:
      for (int i = 0; i < 4; ++i) row[x * 4 + i] = static_cast<uint8_t>(v.c[i]);
      break;
    case PF_WBGRA:
      for (int i = 0; i < 4; ++i) reinterpret_cast<uint16_t*>(row)[x * 4 + i] = static_cast<uint16_t>(v.c[i]);
      break;
    case PF_FBGRA:
      for (int i = 0; i < 4; ++i) reinterpret_cast<float*>(row)[x * 4 + i] = v.c[i];
      break;
    case PF_L:
    case PF_CLUT:
      row[x] = static_cast<uint8_t>(v.c[0]);
      break;
    case PF_WL:
      reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(v.c[0]);
      break;
    case PF_FL:
      reinterpret_cast<float*>(row)[x] = v.c[0];
      break;
  }
}

// Reads a pixel; a palette pixel reads as its palette entry (B, G, R, A).
Val Get(const rgImage* img, uint32_t x, uint32_t y) {
  const uint8_t* row = img->RowBytes(y);
  // Zero-initialised so that the unused channels of a grey pixel read as 0.
  Val v{};
  switch (img->Format()) {
    case PF_BGRA:
      for (int i = 0; i < 4; ++i) v.c[i] = row[x * 4 + i];
      break;
    case PF_WBGRA:
      for (int i = 0; i < 4; ++i) v.c[i] = reinterpret_cast<const uint16_t*>(row)[x * 4 + i];
      break;
    case PF_FBGRA:
      for (int i = 0; i < 4; ++i) v.c[i] = reinterpret_cast<const float*>(row)[x * 4 + i];
      break;
    case PF_L:
      v.c[0] = row[x];
      break;
    case PF_WL:
      v.c[0] = reinterpret_cast<const uint16_t*>(row)[x];
      break;
    case PF_FL:
      v.c[0] = reinterpret_cast<const float*>(row)[x];
      break;
    case PF_CLUT: {
      // The palette word is split from the low byte up, so c[0] to c[3] are B, G, R and A, the
      // same layout Entry builds.
      const uint32_t e = img->Palette()[row[x]];
      for (int i = 0; i < 4; ++i) v.c[i] = static_cast<float>((e >> (8 * i)) & 0xFF);
      break;
    }
  }
  return v;
}

// Counts the channels that Get fills for a format; a palette image is treated as 4 channels by the
// caller, because Get returns its entry.
int Channels(PixelFormat f) { return (f == PF_L || f == PF_WL || f == PF_FL) ? 1 : 4; }
bool IsFloat(PixelFormat f) { return f == PF_FBGRA || f == PF_FL; }

// Calls the converter for the destination format with dithering off and linear-light grey off. The
// trailing bool arguments are the dithering switch and then the linear switch, as the later tests
// pass them.
EngineResult Convert(rgImage* dst, const rgImage* src) {
  ConversionOptions options;  // defaults: median cut to 256 colours with diffusion
  switch (dst->Format()) {
    case PF_BGRA: return ConvertToBGRA(dst, src, false);
    case PF_WBGRA: return ConvertToWBGRA(dst, src);
    case PF_FBGRA: return ConvertToFBGRA(dst, src);
    case PF_L: return ConvertToL(dst, src, false, false);
    case PF_WL: return ConvertToWL(dst, src, false);
    case PF_FL: return ConvertToFL(dst, src, false);
    case PF_CLUT: return ConvertToCLUT(dst, src, options);
  }
  // Reached only for a format outside the seven handled above.
  return RG_E_GENERAL;
}

// ---- every pair ---------------------------------------------------------------------------------

// Sources are 3 x 2 checkerboards of two values (v0 where x + y is even), so that a wrong row
// stride or column shows. Palette sources use entries 0 and 2 of this palette.
const uint32_t kSrcPalette0 = 0xFF1F140A;  // B 10, G 20, R 31
const uint32_t kSrcPalette2 = 0xFFFFFFFF;

// One source-to-destination pair. in0 goes where x + y is even and in1 where it is odd, and out0
// and out1 are the values expected there.
struct PairCase {
  PixelFormat src, dst;
  Val in0, in1;
  Val out0, out1;  // the destination's values (a palette destination: its palette entries)
};

// The 8-bit channels 10, 20, 31 and 200 scaled by 257 (2570, 5140, 7967, 51400), then turned into
// floats, which is how an 8-bit source reaches float.
const float k2570 = 2570 * kInv65535, k5140 = 5140 * kInv65535, k7967 = 7967 * kInv65535;
const float k51400 = 51400 * kInv65535, kOne = 65535 * kInv65535;

// kW0 has the same channels as kBgra0 in its high bytes with low bytes 0, so taking the high byte
// gives kBgra0 back.
const Val kBgra0{{10, 20, 31, 200}}, kBgra1{{255, 255, 255, 255}};
const Val kW0{{0x0A00, 0x1400, 0x1F00, 0xC800}}, kW1{{65535, 65535, 65535, 65535}};
const Val kF0{{0.25f, 0.5f, 1.0f, 1.0f}}, kF1{{0, 0, 0, 0}};
const Val kL0{{100}}, kL1{{255}};
// 0x12FF has low byte 0xFF, so rounding 0x12FF / 257 = 18.99 would give 0x13. The expected 0x12
// therefore shows that the high byte is taken.
const Val kWL0{{0x12FF}}, kWL1{{0}};
const Val kFL0{{0.5f}}, kFL1{{1.0f}};
// Indices 0 and 2 are used with a transparent black entry 1 between them, so a wrong index shows
// as a wrong colour.
const Val kC0{{0}}, kC1{{2}};

// All 7 × 7 pairs. Worked values: 16-bit grey from WBGRA is (2560 + 5120 + 7936 + 1) / 3 = 5205.
// Float grey from kF0 is 1.75 × 0.33333334 × 65535 = 38229, and the 8-bit grey is 38229 >> 8 =
// 149. A palette destination expects alpha 255 even where the source alpha is 200.
const PairCase kPairs[] = {
    // 8-bit BGRA source.
    {PF_BGRA, PF_BGRA, kBgra0, kBgra1, kBgra0, kBgra1},
    {PF_BGRA, PF_WBGRA, kBgra0, kBgra1, {{2570, 5140, 7967, 51400}}, kW1},
    {PF_BGRA, PF_FBGRA, kBgra0, kBgra1, {{k2570, k5140, k7967, k51400}}, {{kOne, kOne, kOne, kOne}}},
    {PF_BGRA, PF_L, kBgra0, kBgra1, {{20}}, {{255}}},                // (10 + 20 + 31 + 1) / 3
    {PF_BGRA, PF_WL, kBgra0, kBgra1, {{5226}}, {{65535}}},           // (257 x 61 + 1) / 3
    {PF_BGRA, PF_FL, kBgra0, kBgra1, {{5226 * kInv65535}}, {{kOne}}},
    {PF_BGRA, PF_CLUT, kBgra0, kBgra1, {{10, 20, 31, 255}}, kBgra1},
    // 16-bit BGRA source.
    {PF_WBGRA, PF_BGRA, kW0, kW1, kBgra0, kBgra1},  // high bytes
    {PF_WBGRA, PF_WBGRA, kW0, kW1, kW0, kW1},
    {PF_WBGRA, PF_FBGRA, kW0, kW1, {{2560 * kInv65535, 5120 * kInv65535, 7936 * kInv65535, 51200 * kInv65535}}, {{kOne, kOne, kOne, kOne}}},
    {PF_WBGRA, PF_L, kW0, kW1, {{20}}, {{255}}},  // ((2560 + 5120 + 7936 + 1) / 3) >> 8
    {PF_WBGRA, PF_WL, kW0, kW1, {{5205}}, {{65535}}},
    {PF_WBGRA, PF_FL, kW0, kW1, {{5205 * kInv65535}}, {{kOne}}},
    {PF_WBGRA, PF_CLUT, kW0, kW1, {{10, 20, 31, 255}}, kBgra1},
    // Float BGRA source.
    {PF_FBGRA, PF_BGRA, kF0, kF1, {{64, 128, 255, 255}}, {{0, 0, 0, 0}}},
    {PF_FBGRA, PF_WBGRA, kF0, kF1, {{16384, 32768, 65535, 65535}}, {{0, 0, 0, 0}}},
    {PF_FBGRA, PF_FBGRA, kF0, kF1, kF0, kF1},
    {PF_FBGRA, PF_L, kF0, kF1, {{149}}, {{0}}},  // 1.75 x 0.33333334 -> 38229 -> >> 8
    {PF_FBGRA, PF_WL, kF0, kF1, {{38229}}, {{0}}},
    {PF_FBGRA, PF_FL, kF0, kF1, {{1.75f * 0.33333334f}}, {{0}}},
    {PF_FBGRA, PF_CLUT, kF0, kF1, {{64, 128, 255, 255}}, {{0, 0, 0, 0}}},  // alpha 0: entry 0
    // 8-bit grey source.
    {PF_L, PF_BGRA, kL0, kL1, {{100, 100, 100, 255}}, kBgra1},
    {PF_L, PF_WBGRA, kL0, kL1, {{25700, 25700, 25700, 65535}}, kW1},
    {PF_L, PF_FBGRA, kL0, kL1, {{25700 * kInv65535, 25700 * kInv65535, 25700 * kInv65535, kOne}}, {{kOne, kOne, kOne, kOne}}},
    {PF_L, PF_L, kL0, kL1, kL0, kL1},
    {PF_L, PF_WL, kL0, kL1, {{25700}}, {{65535}}},
    {PF_L, PF_FL, kL0, kL1, {{25700 * kInv65535}}, {{kOne}}},
    {PF_L, PF_CLUT, kL0, kL1, {{100, 100, 100, 255}}, kBgra1},
    // 16-bit grey source.
    {PF_WL, PF_BGRA, kWL0, kWL1, {{0x12, 0x12, 0x12, 255}}, {{0, 0, 0, 255}}},
    {PF_WL, PF_WBGRA, kWL0, kWL1, {{0x12FF, 0x12FF, 0x12FF, 65535}}, {{0, 0, 0, 65535}}},
    {PF_WL, PF_FBGRA, kWL0, kWL1, {{0x12FF * kInv65535, 0x12FF * kInv65535, 0x12FF * kInv65535, kOne}}, {{0, 0, 0, kOne}}},
    {PF_WL, PF_L, kWL0, kWL1, {{0x12}}, {{0}}},
    {PF_WL, PF_WL, kWL0, kWL1, kWL0, kWL1},
    {PF_WL, PF_FL, kWL0, kWL1, {{0x12FF * kInv65535}}, {{0}}},
    {PF_WL, PF_CLUT, kWL0, kWL1, {{0x12, 0x12, 0x12, 255}}, {{0, 0, 0, 255}}},
    // Float grey source.
    {PF_FL, PF_BGRA, kFL0, kFL1, {{128, 128, 128, 255}}, kBgra1},
    {PF_FL, PF_WBGRA, kFL0, kFL1, {{32768, 32768, 32768, 65535}}, kW1},
    {PF_FL, PF_FBGRA, kFL0, kFL1, {{0.5f, 0.5f, 0.5f, 1.0f}}, {{1, 1, 1, 1}}},
    {PF_FL, PF_L, kFL0, kFL1, {{128}}, {{255}}},
    {PF_FL, PF_WL, kFL0, kFL1, {{32768}}, {{65535}}},
    {PF_FL, PF_FL, kFL0, kFL1, kFL0, kFL1},
    {PF_FL, PF_CLUT, kFL0, kFL1, {{128, 128, 128, 255}}, kBgra1},
    // Palette source.
    {PF_CLUT, PF_BGRA, kC0, kC1, {{10, 20, 31, 255}}, kBgra1},
    {PF_CLUT, PF_WBGRA, kC0, kC1, {{2570, 5140, 7967, 65535}}, kW1},
    {PF_CLUT, PF_FBGRA, kC0, kC1, {{k2570, k5140, k7967, kOne}}, {{kOne, kOne, kOne, kOne}}},
    {PF_CLUT, PF_L, kC0, kC1, {{20}}, {{255}}},
    {PF_CLUT, PF_WL, kC0, kC1, {{5226}}, {{65535}}},
    {PF_CLUT, PF_FL, kC0, kC1, {{5226 * kInv65535}}, {{kOne}}},
    {PF_CLUT, PF_CLUT, kC0, kC1, {{10, 20, 31, 255}}, kBgra1},
};

// guard_ is built with the fixture, before SetUp runs, so it saves the flags as they were before
// DetectCpuFeatures.
class PixelConvertTest : public ::testing::Test {
 protected:
  void SetUp() override { DetectCpuFeatures(); }
  CpuFlagsGuard guard_;
};

TEST_F(PixelConvertTest, EveryFormatPairOnKnownValues) {
  // 49 is 7 source formats times 7 destination formats.
  static_assert(sizeof(kPairs) / sizeof(kPairs[0]) == 49);
  for (bool vector : {true, false}) {
    // Each pass sets all six SSE flags to the same value: all on for the vector pass and all off
    // for the plain pass.
    CpuFeatures.sse = CpuFeatures.sse2 = CpuFeatures.sse3 = CpuFeatures.ssse3 = vector;
    CpuFeatures.sse41 = CpuFeatures.sse42 = vector;
    for (const PairCase& c : kPairs) {
      SCOPED_TRACE(testing::Message() << "source " << int(c.src) << " -> destination " << int(c.dst)
                                      << (vector ? " (vector)" : " (plain)"));
      ImageRef src = Make(c.src, 3, 2);
      ImageRef dst = Make(c.dst, 3, 2);
      ASSERT_TRUE(src && dst);
      // Only entries 0 to 2 are set; the rest of the 256-entry palette stays zero.
      if (c.src == PF_CLUT) {
        uint32_t pal[256] = {};
        pal[0] = kSrcPalette0;
        pal[1] = 0x00000000;
        pal[2] = kSrcPalette2;
        src->GetIImage_CLUT()->SetPalette(pal, 256);
      }
      for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 3; ++x) Put(src.get(), x, y, (x + y) % 2 ? c.in1 : c.in0);
      ASSERT_EQ(Convert(dst.get(), src.get()), RG_OK);
      // A palette destination is compared on all four bytes of the entry that Get looks up; other
      // formats are compared on their own channels.
      const int n = c.dst == PF_CLUT ? 4 : Channels(c.dst);
      for (uint32_t y = 0; y < 2; ++y) {
        for (uint32_t x = 0; x < 3; ++x) {
          const Val want = (x + y) % 2 ? c.out1 : c.out0;
          const Val got = Get(dst.get(), x, y);
          for (int i = 0; i < n; ++i) {
            // EXPECT_FLOAT_EQ allows a few units in the last place, because expected floats come
            // from products such as 2570 × kInv65535.
            if (IsFloat(c.dst))
              EXPECT_FLOAT_EQ(got.c[i], want.c[i]) << "pixel " << x << "," << y << " channel " << i;
            else
              EXPECT_EQ(got.c[i], want.c[i]) << "pixel " << x << "," << y << " channel " << i;
          }
        }
      }
      // Grey sources keep their values as indices into a grey ramp.
      if (c.dst == PF_CLUT && Channels(c.src) == 1) {
        const Val g = Get(dst.get(), 0, 0);
        EXPECT_EQ(dst->RowBytes(0)[0], static_cast<uint8_t>(g.c[0]));
      }
    }
  }
}

// The values the design names.
TEST_F(PixelConvertTest, NamedEdgeValues) {
  // 8-bit 128 becomes 128 × 257 = 32896 sixteenths-of-a-step before scaling, which gives 0.50196
  // and not 128 / 255 computed in other ways.
  ImageRef bgra = Make(PF_BGRA, 1, 1);
  bgra->RowBytes(0)[0] = bgra->RowBytes(0)[1] = bgra->RowBytes(0)[2] = 128;
  bgra->RowBytes(0)[3] = 255;
  ImageRef f = Make(PF_FBGRA, 1, 1);
  ASSERT_EQ(ConvertToFBGRA(f.get(), bgra.get()), RG_OK);
  const float* fp = reinterpret_cast<const float*>(f->RowBytes(0));
  EXPECT_EQ(fp[0], 32896 * 1.5259022e-5f);
  EXPECT_NEAR(fp[0], 0.50196075f, 1e-7f);
  EXPECT_EQ(fp[3], 1.0f);

  // Pure white in linear light stays 255.
  uint8_t* p = bgra->RowBytes(0);
  p[0] = p[1] = p[2] = 255;
  ImageRef l = Make(PF_L, 1, 1);
  // The luminance weights of the next test add up to exactly 1, so white should come back as full
  // scale, not one step lower.
  ASSERT_EQ(ConvertToL(l.get(), bgra.get(), false, true), RG_OK);
  EXPECT_EQ(l->RowBytes(0)[0], 255);
  ImageRef wl = Make(PF_WL, 1, 1);
  ASSERT_EQ(ConvertToWL(wl.get(), bgra.get(), true), RG_OK);
  EXPECT_EQ(reinterpret_cast<const uint16_t*>(wl->RowBytes(0))[0], 65535);
}

// Linear-light grey against the luminance computed in double precision.
TEST_F(PixelConvertTest, LinearGreyIsLuminanceInLinearLight) {
  // dec and enc are the sRGB transfer curves in double precision. Linear grey is expected to be
  // enc of the weighted sum of the decoded R, G and B.
  const auto dec = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  const auto enc = [](double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; };
  // Each triple is B, G, R, so the first three colours are pure red, pure green and pure blue.
  const uint8_t colours[][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {10, 20, 31}, {200, 100, 50}};
  ImageRef bgra = Make(PF_BGRA, 5, 1);
  ImageRef wbgra = Make(PF_WBGRA, 5, 1);
  ImageRef fbgra = Make(PF_FBGRA, 5, 1);
  for (uint32_t x = 0; x < 5; ++x) {
    Put(bgra.get(), x, 0, Val{{float(colours[x][0]), float(colours[x][1]), float(colours[x][2]), 255}});
  }
  // The 16-bit and float sources are made from the 8-bit image, so all three formats hold the same
  // colours.
  ASSERT_EQ(ConvertToWBGRA(wbgra.get(), bgra.get()), RG_OK);
  ASSERT_EQ(ConvertToFBGRA(fbgra.get(), bgra.get()), RG_OK);
  for (const rgImage* src : {bgra.get(), wbgra.get(), fbgra.get()}) {
    SCOPED_TRACE(testing::Message() << "source format " << int(src->Format()));
    ImageRef l = Make(PF_L, 5, 1), wl = Make(PF_WL, 5, 1), fl = Make(PF_FL, 5, 1);
    ASSERT_EQ(ConvertToL(l.get(), src, false, true), RG_OK);
    ASSERT_EQ(ConvertToWL(wl.get(), src, true), RG_OK);
    ASSERT_EQ(ConvertToFL(fl.get(), src, true), RG_OK);
    for (uint32_t x = 0; x < 5; ++x) {
      const double y = 0.212656 * dec(colours[x][2] / 255.0) + 0.715158 * dec(colours[x][1] / 255.0) +
                       0.072186 * dec(colours[x][0] / 255.0);
      const double e = enc(y);
      // Tolerances are one 8-bit step, two 16-bit steps, and 1e-4 for floats.
      EXPECT_NEAR(Get(l.get(), x, 0).c[0], e * 255, 1.0) << x;
      EXPECT_NEAR(Get(wl.get(), x, 0).c[0], e * 65535, 2.0) << x;
      EXPECT_NEAR(Get(fl.get(), x, 0).c[0], e, 1e-4) << x;
    }
    // Not the plain average: pure green is far brighter than a third.
    EXPECT_GT(Get(l.get(), 1, 0).c[0], 200);
  }
}

// With diffusion, the low byte of a 16-bit value is carried as a fraction of one 8-bit step.
// 0x8000 has low byte 0, so every pixel is 0x80. 0x8080 is half a step above 0x80, so the output
// must mix 0x80 and 0x81. All four routes from WBGRA and WL to BGRA and L are checked.
TEST_F(PixelConvertTest, DitheringSwitchReducesSixteenBitsByErrorDiffusion) {
  struct Case {
    uint16_t value;
    bool exact;
  } cases[] = {{0x8000, true}, {0x8080, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.value);
    ImageRef w = Make(PF_WBGRA, 17, 9), wl = Make(PF_WL, 17, 9);
    for (uint32_t y = 0; y < 9; ++y)
      for (uint32_t x = 0; x < 17; ++x) {
        Put(w.get(), x, y, Val{{float(c.value), float(c.value), float(c.value), 65535}});
        Put(wl.get(), x, y, Val{{float(c.value)}});
      }
    ImageRef b1 = Make(PF_BGRA, 17, 9), b2 = Make(PF_BGRA, 17, 9), l1 = Make(PF_L, 17, 9),
             l2 = Make(PF_L, 17, 9);
    ASSERT_EQ(ConvertToBGRA(b1.get(), w.get(), true), RG_OK);
    ASSERT_EQ(ConvertToBGRA(b2.get(), wl.get(), true), RG_OK);
    ASSERT_EQ(ConvertToL(l1.get(), wl.get(), true, false), RG_OK);
    ASSERT_EQ(ConvertToL(l2.get(), w.get(), true, false), RG_OK);
    for (const rgImage* img : {b1.get(), b2.get(), l1.get(), l2.get()}) {
      std::set<int> seen;
      for (uint32_t y = 0; y < 9; ++y)
        for (uint32_t x = 0; x < 17; ++x) {
          const Val v = Get(img, x, y);
          seen.insert(int(v.c[0]));
          // A grey reduced to BGRA must have equal B and G and an opaque alpha, also when the
          // source is 16-bit grey.
          if (img->Format() == PF_BGRA) {
            EXPECT_EQ(v.c[1], v.c[0]);
            EXPECT_EQ(v.c[3], 255);
          }
        }
      if (c.exact)
        EXPECT_EQ(seen, std::set<int>({0x80}));
      else
        EXPECT_EQ(seen, std::set<int>({0x80, 0x81}));
    }
    // Without the switch the high byte is taken.
    ASSERT_EQ(ConvertToL(l1.get(), wl.get(), false, false), RG_OK);
    EXPECT_EQ(l1->RowBytes(8)[16], 0x80);
  }
}

// Index 0 is a transparent entry, so its grey comes from the background: (0x90 + 0x60 + 0x30 + 1)
// / 3 = 96, and in 16 bits (257 × 288 + 1) / 3 = 24672. Entry 1 is opaque and gives (0x30 + 0x20 +
// 0x10 + 1) / 3 = 32.
TEST_F(PixelConvertTest, PaletteEntriesWithoutAlphaTakeTheBackgroundGrey) {
  ImageRef c = Make(PF_CLUT, 2, 1);
  uint32_t pal[256] = {};
  pal[0] = 0x00FFFFFF;  // transparent white
  pal[1] = 0xFF102030;
  c->GetIImage_CLUT()->SetPalette(pal, 256);
  c->GetFrame().background = 0xFF306090;  // B 0x90, G 0x60, R 0x30
  c->RowBytes(0)[0] = 0;
  c->RowBytes(0)[1] = 1;
  ImageRef l = Make(PF_L, 2, 1), wl = Make(PF_WL, 2, 1);
  ASSERT_EQ(ConvertToL(l.get(), c.get(), false, false), RG_OK);
  ASSERT_EQ(ConvertToWL(wl.get(), c.get(), false), RG_OK);
  EXPECT_EQ(l->RowBytes(0)[0], (0x90 + 0x60 + 0x30 + 1) / 3);
  EXPECT_EQ(l->RowBytes(0)[1], (0x30 + 0x20 + 0x10 + 1) / 3);
  EXPECT_EQ(Get(wl.get(), 0, 0).c[0], (257 * (0x90 + 0x60 + 0x30) + 1) / 3);
}

// Takes each destination format from PF_BGRA up to PF_CLUT in enum order. The title text and the
// straight alpha mode must both reach the destination.
TEST_F(PixelConvertTest, TextFieldsAndAlphaModeFollowTheConversion) {
  for (PixelFormat df = PF_BGRA; df <= PF_CLUT; ++df) {
    SCOPED_TRACE(int(df));
    ImageRef src = Make(PF_BGRA, 4, 3), dst = Make(df, 4, 3);
    src->GetTextInfo()->Set(TF_TITLE, u"Harbour at dusk");
    src->SetAlphaMode(AM_STRAIGHT);
    ASSERT_EQ(Convert(dst.get(), src.get()), RG_OK);
    ASSERT_TRUE(dst->GetTextInfo()->Has(TF_TITLE));
    EXPECT_EQ(std::u16string(dst->GetTextInfo()->Get(TF_TITLE)), u"Harbour at dusk");
    EXPECT_EQ(dst->GetAlphaMode(), AM_STRAIGHT);
  }
}

// Each converter must reject a destination of the wrong height (4 × 2 against 4 × 3), one of the
// wrong format, and a null image on either side.
TEST_F(PixelConvertTest, WrongDestinationOrSizeIsRefused) {
  ImageRef src = Make(PF_BGRA, 4, 3);
  ImageRef small = Make(PF_L, 4, 2);
  ImageRef wrong = Make(PF_WL, 4, 3);
  EXPECT_EQ(ConvertToL(small.get(), src.get(), false, false), RG_E_INVALIDARG);
  EXPECT_EQ(ConvertToL(wrong.get(), src.get(), false, false), RG_E_INVALIDARG);
  EXPECT_EQ(ConvertToL(nullptr, src.get(), false, false), RG_E_INVALIDARG);
  EXPECT_EQ(ConvertToBGRA(src.get(), nullptr, false), RG_E_INVALIDARG);
  EXPECT_EQ(ConvertToWBGRA(wrong.get(), src.get()), RG_E_INVALIDARG);
  EXPECT_EQ(ConvertToFBGRA(wrong.get(), src.get()), RG_E_INVALIDARG);
  EXPECT_EQ(ConvertToFL(wrong.get(), src.get(), false), RG_E_INVALIDARG);
  EXPECT_EQ(ConvertToWL(small.get(), src.get(), false), RG_E_INVALIDARG);
  EXPECT_EQ(ConvertToCLUT(wrong.get(), src.get(), ConversionOptions{}), RG_E_INVALIDARG);
  EXPECT_EQ(CopySameFormat(wrong.get(), src.get()), RG_E_INVALIDARG);
}

// The vector kernels of this file (grey average, high byte, inversion) against the plain loops on
// odd widths, random data and unaligned rows (a width that is not a multiple of 4 pixels).
TEST_F(PixelConvertTest, VectorAndPlainPathsAgree) {
  if (!CpuFeatures.sse2) GTEST_SKIP() << "no SSE2";
  std::mt19937 rng(11);
  for (uint32_t w : {1u, 7u, 8u, 15u, 33u, 101u}) {
    SCOPED_TRACE(w);
    ImageRef bgra = Make(PF_BGRA, w, 3), wl = Make(PF_WL, w, 3), l = Make(PF_L, w, 3);
    for (uint32_t y = 0; y < 3; ++y) {
      for (uint32_t x = 0; x < w * 4; ++x) bgra->RowBytes(y)[x] = static_cast<uint8_t>(rng());
      for (uint32_t x = 0; x < w; ++x) {
        reinterpret_cast<uint16_t*>(wl->RowBytes(y))[x] = static_cast<uint16_t>(rng());
        l->RowBytes(y)[x] = static_cast<uint8_t>(rng());
      }
    }
    std::vector<uint8_t> results[2];
    for (int pass = 0; pass < 2; ++pass) {
      CpuFeatures.sse2 = pass == 0;
      ImageRef g1 = Make(PF_L, w, 3), g2 = Make(PF_L, w, 3), inv = Make(PF_L, w, 3);
      ASSERT_EQ(ConvertToL(g1.get(), bgra.get(), false, false), RG_OK);
      ASSERT_EQ(ConvertToL(g2.get(), wl.get(), false, false), RG_OK);
      // The inversion works on a copy, so l keeps the original values for the formula check below.
      ASSERT_EQ(CopySameFormat(inv.get(), l.get()), RG_OK);
      ASSERT_EQ(NormalizeGreyImage(inv.get(), 8, true), RG_OK);
      for (const rgImage* img : {g1.get(), g2.get(), inv.get()})
        for (uint32_t y = 0; y < 3; ++y)
          results[pass].insert(results[pass].end(), img->RowBytes(y), img->RowBytes(y) + w);
      if (pass == 1) {
        // The plain path is also checked against the formulas themselves.
        const rgBGRA8* s = reinterpret_cast<const rgBGRA8*>(bgra->RowBytes(2));
        for (uint32_t x = 0; x < w; ++x) {
          EXPECT_EQ(g1->RowBytes(2)[x], (s[x].b + s[x].g + s[x].r + 1) / 3);
          EXPECT_EQ(g2->RowBytes(2)[x], reinterpret_cast<const uint16_t*>(wl->RowBytes(2))[x] >> 8);
          EXPECT_EQ(inv->RowBytes(2)[x], 255 - l->RowBytes(2)[x]);
        }
      }
    }
    EXPECT_EQ(results[0], results[1]);
  }
  // The row kernel itself on an unaligned source and destination.
  std::vector<uint8_t> src(4 * 37 + 3), out[2];
  for (auto& b : src) b = static_cast<uint8_t>(rng());
  for (int pass = 0; pass < 2; ++pass) {
    CpuFeatures.sse2 = pass == 0;
    out[pass].assign(37 + 1, 0);
    ConvertBGRAToGrey(out[pass].data() + 1, reinterpret_cast<const rgBGRA8*>(src.data() + 3), 37, false);
  }
  EXPECT_EQ(out[0], out[1]);
}

// The 16-bit kernels (float to 16 bits, grey of 8-bit and 16-bit BGRA) against the plain loops
// and the formulas, with the float edge values (NaN, negative, above 1, exact 1).
TEST_F(PixelConvertTest, WordKernelsVectorAndPlainAgree) {
  if (!CpuFeatures.sse2) GTEST_SKIP() << "no SSE2";
  std::mt19937 rng(5);
  // NaN, values below 0, above 1, exactly 1, and the largest float below 1 test the clamps.
  // 7.6295e-6 × 65535 is about 0.5, so that value sits on the rounding edge of the first step.
  const float specials[] = {std::nanf(""), -0.5f, 0.0f, 1.0f, 1.5f, 0.5f, 7.6295e-6f, 0.99999994f};
  for (uint32_t w : {1u, 9u, 16u, 31u, 200u}) {
    SCOPED_TRACE(w);
    ImageRef bgra = Make(PF_BGRA, w, 2), wb = Make(PF_WBGRA, w, 2), fb = Make(PF_FBGRA, w, 2),
             fl = Make(PF_FL, w, 2);
    for (uint32_t y = 0; y < 2; ++y) {
      for (uint32_t x = 0; x < w * 4; ++x) {
        // Many extremes, so that the largest sums reach the vector lanes.
        const uint32_t pick = rng() % 4;
        bgra->RowBytes(y)[x] = pick == 0 ? 255 : static_cast<uint8_t>(rng());
        reinterpret_cast<uint16_t*>(wb->RowBytes(y))[x] =
            pick == 0 ? 65535 : pick == 1 ? 0 : static_cast<uint16_t>(rng());
        // One sample in five is special; the rest spread from −0.1 to about 1.15, so both clamps
        // are hit by ordinary values too.
        reinterpret_cast<float*>(fb->RowBytes(y))[x] =
            (rng() % 5 == 0) ? specials[rng() % 8] : static_cast<float>(rng() % 100000) / 80000.0f - 0.1f;
      }
      // The float grey image takes the G channel of the float BGRA image.
      for (uint32_t x = 0; x < w; ++x)
        reinterpret_cast<float*>(fl->RowBytes(y))[x] = reinterpret_cast<float*>(fb->RowBytes(y))[x * 4 + 1];
    }
    std::vector<uint16_t> results[2];
    for (int pass = 0; pass < 2; ++pass) {
      CpuFeatures.sse2 = pass == 0;
      ImageRef g1 = Make(PF_WL, w, 2), g2 = Make(PF_WL, w, 2), g3 = Make(PF_WL, w, 2),
               c1 = Make(PF_WBGRA, w, 2);
      ASSERT_EQ(ConvertToWL(g1.get(), bgra.get(), false), RG_OK);
      ASSERT_EQ(ConvertToWL(g2.get(), wb.get(), false), RG_OK);
      ASSERT_EQ(ConvertToWL(g3.get(), fl.get(), false), RG_OK);
      // Float to WBGRA is checked only by comparing the vector and plain results.
      ASSERT_EQ(ConvertToWBGRA(c1.get(), fb.get()), RG_OK);
      for (uint32_t y = 0; y < 2; ++y) {
        for (const rgImage* img : {g1.get(), g2.get(), g3.get()}) {
          const uint16_t* r = reinterpret_cast<const uint16_t*>(img->RowBytes(y));
          results[pass].insert(results[pass].end(), r, r + w);
        }
        const uint16_t* r = reinterpret_cast<const uint16_t*>(c1->RowBytes(y));
        results[pass].insert(results[pass].end(), r, r + 4 * w);
      }
      if (pass == 1) {
        for (uint32_t x = 0; x < w; ++x) {
          const rgBGRA8 p = reinterpret_cast<const rgBGRA8*>(bgra->RowBytes(1))[x];
          const rgBGRA16 q = reinterpret_cast<const rgBGRA16*>(wb->RowBytes(1))[x];
          // 16-bit grey from 8-bit BGRA scales the sum by 257 before dividing by 3, with 1 added
          // for rounding.
          EXPECT_EQ(Get(g1.get(), x, 1).c[0], (257 * (p.b + p.g + p.r) + 1) / 3);
          EXPECT_EQ(Get(g2.get(), x, 1).c[0], (q.b + q.g + q.r + 1) / 3);
          const float v = reinterpret_cast<const float*>(fl->RowBytes(1))[x];
          // !(v > 0) catches NaN as well as values at or below 0. For example, v = 0.5 gives
          // trunc(32767.5 + 0.5) = 32768.
          const float want = !(v > 0) ? 0.0f : v >= 1 ? 65535.0f : std::trunc(v * 65535.0f + 0.5f);
          EXPECT_EQ(Get(g3.get(), x, 1).c[0], want) << v;
        }
      }
    }
    EXPECT_EQ(results[0], results[1]);
  }
}

// ---- sRGB curves --------------------------------------------------------------------------------

TEST_F(PixelConvertTest, SRGBCurves) {
  // 0.07739938 is 1 / 12.92 written as a float, the slope of the linear segment below 0.04045.
  EXPECT_FLOAT_EQ(DecodeSRGB(0.04f), 0.04f * 0.07739938f);  // the linear segment
  EXPECT_NEAR(DecodeSRGB(0.5f), 0.2140411, 1e-6);
  EXPECT_NEAR(DecodeSRGB(1.0f), 1.0, 1e-6);
  EXPECT_FLOAT_EQ(EncodeSRGB(0.002f), 0.002f * 12.92f);
  EXPECT_NEAR(EncodeSRGB(0.2140411f), 0.5, 1e-6);
  // Checks the round trip at 17 points from 0 to 1 in steps of 1/16, to within 2e-6.
  for (float v = 0.0f; v <= 1.0f; v += 0.0625f) EXPECT_NEAR(EncodeSRGB(DecodeSRGB(v)), v, 2e-6) << v;

  ImageRef f = Make(PF_FBGRA, 3, 2);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x) Put(f.get(), x, y, Val{{0.5f, 1.5f, -0.25f, 0.5f}});
  // The in-place curves work on all pixels but leave alpha untouched. Values above 1 pass through
  // the power curve, and negatives stay on the linear segment, giving -0.25 × 12.92 = -3.23.
  EncodeSRGBInPlaceBGRA(f.get());
  const Val e = Get(f.get(), 2, 1);
  EXPECT_FLOAT_EQ(e.c[0], EncodeSRGB(0.5f));
  EXPECT_GT(e.c[1], 1.0f);                     // not clamped
  EXPECT_FLOAT_EQ(e.c[2], -0.25f * 12.92f);    // not clamped
  EXPECT_FLOAT_EQ(e.c[3], 0.5f);               // alpha untouched
  DecodeSRGBInPlaceBGRA(f.get());
  // A different pixel is read than after encoding; every pixel started equal, so this checks that
  // all rows were processed.
  const Val d = Get(f.get(), 1, 0);
  EXPECT_NEAR(d.c[0], 0.5f, 1e-6);
  EXPECT_NEAR(d.c[1], 1.5f, 1e-5);
  EXPECT_NEAR(d.c[2], -0.25f, 1e-6);
  EXPECT_FLOAT_EQ(d.c[3], 0.5f);

  // Only pixel 4 of the single-row grey image is given a value and checked.
  ImageRef g = Make(PF_FL, 5, 1);
  Put(g.get(), 4, 0, Val{{0.25f}});
  EncodeSRGBInPlaceL(g.get());
  EXPECT_FLOAT_EQ(Get(g.get(), 4, 0).c[0], EncodeSRGB(0.25f));
  DecodeSRGBInPlaceL(g.get());
  EXPECT_NEAR(Get(g.get(), 4, 0).c[0], 0.25f, 1e-6);
}

// ---- fixed palettes and palette tests ---------------------------------------------------------

uint32_t Entry(uint32_t b, uint32_t g, uint32_t r) { return 0xFF000000u | (r << 16) | (g << 8) | b; }

// The fixed palettes come in 2, 4, 16 and 256 entries. In these cases a request below 3 gets 2, 3
// to 15 get 4, 16 to 255 get 16, and 256 or more get 256.
TEST_F(PixelConvertTest, FixedPaletteSizes) {
  const struct {
    uint32_t colours, entries;
  } cases[] = {{0, 2}, {2, 2}, {3, 4}, {8, 4}, {15, 4}, {16, 16}, {200, 16}, {255, 16}, {256, 256}, {1000, 256}};
  for (const auto& c : cases) {
    uint32_t pal[256];
    EXPECT_EQ(MakeFixedPalette(pal, c.colours), c.entries) << c.colours;
  }
}

// The 4-entry table is a grey ramp in steps of 0x55. The 16-entry table has B varying first, so
// entry 1 is dark blue. The 256-entry table is checked at scattered entries, and every entry must
// be opaque.
TEST_F(PixelConvertTest, FixedPaletteEntries) {
  uint32_t pal[256];
  ASSERT_EQ(MakeFixedPalette(pal, 2), 2u);
  EXPECT_EQ(pal[0], Entry(0, 0, 0));
  EXPECT_EQ(pal[1], Entry(0xFF, 0xFF, 0xFF));
  ASSERT_EQ(MakeFixedPalette(pal, 4), 4u);
  EXPECT_EQ(pal[1], Entry(0x55, 0x55, 0x55));
  EXPECT_EQ(pal[2], Entry(0xAA, 0xAA, 0xAA));
  ASSERT_EQ(MakeFixedPalette(pal, 16), 16u);
  EXPECT_EQ(pal[1], Entry(0x80, 0, 0));  // B first
  EXPECT_EQ(pal[7], Entry(0xC0, 0xC0, 0xC0));
  EXPECT_EQ(pal[12], Entry(0, 0, 0xFF));
  EXPECT_EQ(pal[15], Entry(0xFF, 0xFF, 0xFF));
  ASSERT_EQ(MakeFixedPalette(pal, 256), 256u);
  const struct {
    int index;
    uint32_t b, g, r;
  } spots[] = {{0, 0, 0, 0},          {8, 0x50, 0x64, 0x80},  {9, 0x80, 0x98, 0xB0},  {15, 0x1C, 0x1C, 0x1C},
               {22, 0xFF, 0x7C, 0x80}, {24, 0xD6, 0x00, 0x93}, {25, 0xCC, 0xEC, 0xFF}, {28, 0xAD, 0xA9, 0x90},
               {57, 0x66, 0xFF, 0x00}, {127, 0xFF, 0x00, 0xCC}, {128, 0xCC, 0x00, 0xFF}, {151, 0x66, 0xCC, 0x66},
               {157, 0x66, 0xCC, 0x99}, {162, 0x33, 0x00, 0x99}, {192, 0x66, 0xFF, 0x99}, {223, 0x33, 0xFF, 0xFF},
               {227, 0xFF, 0x66, 0x66}, {233, 0xA5, 0x00, 0x21}, {234, 0x5F, 0x5F, 0x5F}, {246, 0xC0, 0xCC, 0xD8},
               {247, 0xA0, 0xA0, 0xA4}, {248, 0x80, 0x80, 0x80}, {249, 0xFF, 0x00, 0x00}, {255, 0xFF, 0xFF, 0xFF}};
  for (const auto& s : spots) EXPECT_EQ(pal[s.index], Entry(s.b, s.g, s.r)) << "entry " << s.index;
  for (int i = 0; i < 256; ++i) EXPECT_EQ(pal[i] >> 24, 0xFFu) << i;
}

// CheckFixedPalette accepts the entries of the n-entry table in any order, as the reversed copy
// shows. It rejects an entry that only the 256-entry table has.
TEST_F(PixelConvertTest, CheckFixedPaletteAndIsGreyPalette) {
  uint32_t pal[256] = {Entry(0, 0, 0), Entry(0xFF, 0xFF, 0xFF)};
  EXPECT_TRUE(CheckFixedPalette(pal, 2));
  pal[1] = Entry(0, 0, 0x80);  // dark red
  EXPECT_FALSE(CheckFixedPalette(pal, 2));
  // Entries of the 16-colour table in another order, and an entry only the 256 table has.
  uint32_t sixteen[16];
  MakeFixedPalette(sixteen, 16);
  for (int i = 0; i < 16; ++i) pal[i] = sixteen[15 - i];
  EXPECT_TRUE(CheckFixedPalette(pal, 16));
  pal[3] = Entry(0x50, 0x64, 0x80);
  EXPECT_FALSE(CheckFixedPalette(pal, 16));

  uint32_t ramp[256];
  // Alpha is 0 throughout and the ramp is still accepted, so IsGreyPalette goes by B, G and R
  // here.
  for (uint32_t i = 0; i < 256; ++i) ramp[i] = i * 0x010101u;  // every alpha 0
  EXPECT_TRUE(IsGreyPalette(ramp));
  // B is 0x4E while G and R are 0x4D, so this entry is no longer grey.
  ramp[77] = 0xFF4D4D4E;
  EXPECT_FALSE(IsGreyPalette(ramp));
}

// ---- grey normalisation -------------------------------------------------------------------------

TEST_F(PixelConvertTest, NormalizeGreyImageScalesAndInverts) {
  const struct {
    uint32_t bits;
    bool invert;
    uint8_t in, out;
  } cases[] = {
      {4, false, 15, 255}, {4, false, 1, 17}, {4, true, 15, 0}, {4, true, 0, 255},
      {1, false, 1, 255},  {2, false, 2, 170}, {7, false, 127, 255}, {7, false, 64, 128},
      {8, false, 77, 77},  {8, true, 77, 178},
      // Samples above the depth's maximum count as the maximum.
      {4, false, 200, 255}, {4, true, 16, 0}, {1, false, 0xFF, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, invert " << c.invert << ", " << int(c.in));
    ImageRef img = Make(PF_L, 19, 2);
    // 19 columns and 2 rows, all set to the same input value.
    for (uint32_t y = 0; y < 2; ++y) std::memset(img->RowBytes(y), c.in, 19);
    ASSERT_EQ(NormalizeGreyImage(img.get(), c.bits, c.invert), RG_OK);
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 19; ++x) ASSERT_EQ(img->RowBytes(y)[x], c.out) << x << "," << y;
  }
}

// 16-bit samples are not scaled whatever the depth. Inversion gives 65535 − 1000 = 64535 and, for
// floats, 1 − 0.25 = 0.75.
TEST_F(PixelConvertTest, NormalizeGreyImageWideFormatsAndFaults) {
  ImageRef w = Make(PF_WL, 3, 1), f = Make(PF_FL, 3, 1);
  Put(w.get(), 2, 0, Val{{1000}});
  Put(f.get(), 2, 0, Val{{0.25f}});
  ASSERT_EQ(NormalizeGreyImage(w.get(), 12, false), RG_OK);
  EXPECT_EQ(Get(w.get(), 2, 0).c[0], 1000);  // no scaling of 16-bit samples
  ASSERT_EQ(NormalizeGreyImage(w.get(), 16, true), RG_OK);
  EXPECT_EQ(Get(w.get(), 2, 0).c[0], 64535);
  ASSERT_EQ(NormalizeGreyImage(f.get(), 16, true), RG_OK);
  EXPECT_FLOAT_EQ(Get(f.get(), 2, 0).c[0], 0.75f);

  ImageRef l = Make(PF_L, 3, 1);
  l->RowBytes(0)[0] = 9;
  // Depths of 0, 17 and 0xFFFFFFFF are refused as corrupt, and the refused calls leave the pixels
  // as they were.
  EXPECT_EQ(NormalizeGreyImage(l.get(), 0, false), RG_E_CORRUPT);
  EXPECT_EQ(NormalizeGreyImage(l.get(), 17, false), RG_E_CORRUPT);
  EXPECT_EQ(NormalizeGreyImage(l.get(), 0xFFFFFFFFu, true), RG_E_CORRUPT);
  EXPECT_EQ(l->RowBytes(0)[0], 9);  // untouched by a refused call
  ImageRef bgra = Make(PF_BGRA, 3, 1), clut = Make(PF_CLUT, 3, 1);
  // Colour and palette images are refused by format, and a null image is refused as an invalid
  // argument.
  EXPECT_EQ(NormalizeGreyImage(bgra.get(), 8, true), RG_E_COLORFORMAT);
  EXPECT_EQ(NormalizeGreyImage(clut.get(), 4, false), RG_E_COLORFORMAT);
  EXPECT_EQ(NormalizeGreyImage(nullptr, 8, false), RG_E_INVALIDARG);
}

// ---- palette conversion -------------------------------------------------------------------------

class ConvertToCLUTTest : public PixelConvertTest {
 protected:
  // A BGRA image of blocks of the given colours (each block 2 x 2 pixels, laid out in a row).
  static ImageRef Blocks(const std::vector<uint32_t>& colours) {
    // Each colour fills a 2 × 2 block, so the image is two pixels wide per colour and 2 rows high.
    // The words are written whole, in the same layout that Entry and the palette use.
    const uint32_t w = static_cast<uint32_t>(colours.size()) * 2;
    ImageRef img = Make(PF_BGRA, w, 2);
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < w; ++x)
        reinterpret_cast<uint32_t*>(img->RowBytes(y))[x] = colours[x / 2];
    return img;
  }
  // Returns the palette word of a pixel, so results can be compared with source colours directly.
  static uint32_t PixelColour(const rgImage* img, uint32_t x, uint32_t y) {
    return img->Palette()[img->RowBytes(y)[x]];
  }
};

TEST_F(ConvertToCLUTTest, ColourCountOutOfRangeIsRefused) {
  ImageRef src = Blocks({0xFF112233}), dst = Make(PF_CLUT, 2, 2);
  ConversionOptions o;
  // 0, 1 and 257 lie just outside the counts from 2 to 256 that other tests accept.
  for (uint32_t n : {0u, 1u, 257u}) {
    o.colorCount = n;
    EXPECT_EQ(ConvertToCLUT(dst.get(), src.get(), o), RG_E_INVALIDARG) << n;
  }
}

// Three colours fit in any palette, so median cut must reproduce each one exactly, with or without
// diffusion. The alpha mode must carry over as well.
TEST_F(ConvertToCLUTTest, MedianCutGivesTheExactColoursOfASmallImage) {
  const std::vector<uint32_t> colours = {0xFF102030, 0xFFC08040, 0xFF00FF7F};
  ImageRef src = Blocks(colours);
  src->SetAlphaMode(AM_STRAIGHT);
  for (bool diffuse : {true, false}) {
    ConversionOptions o;
    o.ditherPalette = diffuse;
    ImageRef dst = Make(PF_CLUT, 6, 2);
    ASSERT_EQ(ConvertToCLUT(dst.get(), src.get(), o), RG_OK);
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 6; ++x) EXPECT_EQ(PixelColour(dst.get(), x, y), colours[x / 2]) << x;
    EXPECT_EQ(dst->GetAlphaMode(), AM_STRAIGHT);
  }
}

// B and G rise by 4 per column while R falls. Each 8-column band's mean B, read through the
// palette, must stay within 6 of the source's mean. The number of indices used must be between 5
// and 8.
TEST_F(ConvertToCLUTTest, MedianCutWithDiffusionKeepsTheMeanOfAGradient) {
  // A smooth ramp reduced to 8 colours: diffusion keeps the local mean close to the source.
  const uint32_t w = 64, h = 16;
  ImageRef src = Make(PF_BGRA, w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) Put(src.get(), x, y, Val{{float(x * 4), float(x * 4), float(255 - x * 4), 255}});
  ConversionOptions o;
  o.colorCount = 8;
  ImageRef dst = Make(PF_CLUT, w, h);
  ASSERT_EQ(ConvertToCLUT(dst.get(), src.get(), o), RG_OK);
  std::set<uint8_t> used;
  for (uint32_t x = 0; x < w; x += 8) {
    double sum = 0, want = 0;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t dx = 0; dx < 8; ++dx) {
        sum += Get(dst.get(), x + dx, y).c[0];
        want += Get(src.get(), x + dx, y).c[0];
        used.insert(dst->RowBytes(y)[x + dx]);
      }
    EXPECT_NEAR(sum / (8 * h), want / (8 * h), 6.0) << "columns from " << x;
  }
  EXPECT_LE(used.size(), 8u);
  EXPECT_GT(used.size(), 4u);
}

// With diffusion off, each block takes its nearest given entry. The near-black (5, 5, 5) gets
// black, the near-white (250, 250, 250) gets white, and R 250 gets the red entry. The given
// palette must appear unchanged at the start of the destination's palette.
TEST_F(ConvertToCLUTTest, GivenPalette) {
  const uint32_t given[4] = {Entry(0, 0, 0), Entry(0xFF, 0xFF, 0xFF), Entry(0, 0, 0xFF), Entry(0xFF, 0, 0)};
  ImageRef src = Blocks({Entry(0xFF, 0, 0), Entry(2, 3, 250), Entry(250, 250, 250), Entry(5, 5, 5)});
  ConversionOptions o;
  o.givenPalette = 1;
  o.palette = given;
  o.colorCount = 4;
  o.ditherPalette = 0;
  ImageRef dst = Make(PF_CLUT, 8, 2);
  ASSERT_EQ(ConvertToCLUT(dst.get(), src.get(), o), RG_OK);
  EXPECT_EQ(std::memcmp(dst->Palette(), given, sizeof(given)), 0);
  const uint32_t want[4] = {given[3], given[2], given[1], given[0]};
  for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(PixelColour(dst.get(), x, 1), want[x / 2]) << x;
}

// A given-palette switch without a palette is the same as no given palette.
TEST_F(ConvertToCLUTTest, GivenPaletteSwitchWithoutPaletteIsIgnored) {
  ImageRef src = Blocks({0xFF102030, 0xFF405060});
  ConversionOptions o;
  o.givenPalette = 1;
  o.palette = nullptr;
  for (uint32_t n : {256u, 16u}) {
    o.colorCount = n;
    ImageRef dst = Make(PF_CLUT, 4, 2);
    ASSERT_EQ(ConvertToCLUT(dst.get(), src.get(), o), RG_OK) << n;
    EXPECT_EQ(PixelColour(dst.get(), 0, 0), 0xFF102030u);
    EXPECT_EQ(PixelColour(dst.get(), 3, 1), 0xFF405060u);
  }
  // A palette source under the same options passes through unchanged.
  ImageRef c = Make(PF_CLUT, 2, 1), d = Make(PF_CLUT, 2, 1);
  uint32_t pal[256] = {0xFF123456, 0xFF654321};
  c->GetIImage_CLUT()->SetPalette(pal, 256);
  c->RowBytes(0)[0] = 1;
  c->RowBytes(0)[1] = 0;
  o.colorCount = 256;
  ASSERT_EQ(ConvertToCLUT(d.get(), c.get(), o), RG_OK);
  EXPECT_EQ(d->RowBytes(0)[0], 1);
  EXPECT_EQ(d->Palette()[1], 0xFF654321u);
}

// Under the 2-colour table, values 0 to 96 map to black (index 0) and 159 to 255 map to white
// (index 1).
TEST_F(ConvertToCLUTTest, FixedPalette) {
  ImageRef src = Make(PF_BGRA, 8, 2);
  for (uint32_t x = 0; x < 8; ++x)
    for (uint32_t y = 0; y < 2; ++y) {
      // 0, 32, 64, 96, then 159, 191, 223, 255: clear of the split between black and white.
      const float v = float(x < 4 ? x * 32 : x * 32 + 31);
      Put(src.get(), x, y, Val{{v, v, v, 255}});
    }
  ConversionOptions o;
  o.fixedPalette = 1;
  o.colorCount = 2;
  o.ditherPalette = 0;
  ImageRef dst = Make(PF_CLUT, 8, 2);
  ASSERT_EQ(ConvertToCLUT(dst.get(), src.get(), o), RG_OK);
  EXPECT_EQ(dst->Palette()[0], Entry(0, 0, 0));
  EXPECT_EQ(dst->Palette()[1], Entry(0xFF, 0xFF, 0xFF));
  for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(dst->RowBytes(0)[x], x < 4 ? 0 : 1) << x;

  // A count of 8 takes the 4-entry grey table; every pixel lands on one of its entries.
  o.colorCount = 8;
  ASSERT_EQ(ConvertToCLUT(dst.get(), src.get(), o), RG_OK);
  EXPECT_EQ(dst->Palette()[2], Entry(0xAA, 0xAA, 0xAA));
  for (uint32_t x = 0; x < 8; ++x) EXPECT_LT(dst->RowBytes(1)[x], 4) << x;
  EXPECT_EQ(dst->RowBytes(1)[0], 0);
  EXPECT_EQ(dst->RowBytes(1)[7], 3);

  // With 256 colours the pixels already in the 256-entry table map to themselves.
  ImageRef web = Blocks({Entry(0x33, 0x66, 0x99), Entry(0xA5, 0x00, 0x21)});
  o.colorCount = 256;
  o.ditherPalette = 1;
  ImageRef d2 = Make(PF_CLUT, 4, 2);
  ASSERT_EQ(ConvertToCLUT(d2.get(), web.get(), o), RG_OK);
  EXPECT_EQ(d2->RowBytes(0)[0], 139);
  EXPECT_EQ(d2->RowBytes(1)[3], 233);
}

// The source is never modified: a grey source stays grey with its pixels, on success and failure,
// and whether heap or drawable.
TEST_F(ConvertToCLUTTest, GreySourceIsNeverSwitched) {
  for (bool drawable : {false, true}) {
    ImageRef grey(CreateImage(PF_L, 9, 3, drawable));
    // A failed creation is let through only on the heap pass; on the drawable pass ASSERT_FALSE
    // fails the test.
    if (!grey) {
      ASSERT_FALSE(drawable);
      continue;
    }
    SCOPED_TRACE(drawable ? "drawable" : "heap");
    for (uint32_t y = 0; y < 3; ++y)
      for (uint32_t x = 0; x < 9; ++x) grey->RowBytes(y)[x] = static_cast<uint8_t>(x * 30 + y);
    const std::vector<uint8_t> before(grey->RowBytes(1), grey->RowBytes(1) + 9);
    struct {
      uint32_t count;
      bool fixed;
      EngineResult result;
    } cases[] = {{256, false, RG_OK}, {16, false, RG_OK}, {4, true, RG_OK}, {1, false, RG_E_INVALIDARG}};
    for (const auto& c : cases) {
      ConversionOptions o;
      o.colorCount = c.count;
      o.fixedPalette = c.fixed;
      ImageRef dst = Make(PF_CLUT, 9, 3);
      EXPECT_EQ(ConvertToCLUT(dst.get(), grey.get(), o), c.result) << c.count;
      EXPECT_EQ(grey->Format(), PF_L);
      EXPECT_TRUE(grey->GetIImage_L() != nullptr);
      EXPECT_EQ(std::vector<uint8_t>(grey->RowBytes(1), grey->RowBytes(1) + 9), before);
      if (c.result == RG_OK && c.count == 256) {
        // Pass-through: the grey values become indices into a grey ramp.
        EXPECT_TRUE(IsGreyPalette(dst->Palette()));
        // In pass-through the index equals the grey value, 242 at (8, 2).
        EXPECT_EQ(dst->RowBytes(2)[8], 8 * 30 + 2);
      }
    }
  }
}

// The six greys form three close pairs (0 and 10, 100 and 110, 255 and 245). Reduced to 3 colours,
// each pair shares an entry. The middle one is expected near 105 = 0x69. The out-of-place result
// is computed first from the untouched source, and the in-place result must then match it pixel
// for pixel.
TEST_F(ConvertToCLUTTest, PaletteSourceReducedAndConvertedInPlace) {
  // A palette image with 6 colours in 2 x 2 blocks, reduced to 3 colours out of place and in place.
  ImageRef src = Make(PF_CLUT, 12, 4);
  uint32_t pal[256] = {};
  const uint32_t colours[6] = {0xFF000000, 0xFF0A0A0A, 0xFF646464, 0xFF6E6E6E, 0xFFFFFFFF, 0xFFF5F5F5};
  std::memcpy(pal, colours, sizeof(colours));
  src->GetIImage_CLUT()->SetPalette(pal, 256);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 12; ++x) src->RowBytes(y)[x] = static_cast<uint8_t>(x / 2);
  ConversionOptions o;
  o.colorCount = 3;
  ImageRef out = Make(PF_CLUT, 12, 4);
  ASSERT_EQ(ConvertToCLUT(out.get(), src.get(), o), RG_OK);
  ASSERT_EQ(ConvertToCLUT(src.get(), src.get(), o), RG_OK);
  std::set<uint32_t> seen;
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 12; ++x) {
      EXPECT_EQ(PixelColour(src.get(), x, y), PixelColour(out.get(), x, y)) << x << "," << y;
      seen.insert(PixelColour(out.get(), x, y));
    }
  EXPECT_LE(seen.size(), 3u);
  // Dark, middle and light stay apart.
  EXPECT_LT(PixelColour(out.get(), 0, 0) & 0xFF, 0x20u);
  EXPECT_NEAR(PixelColour(out.get(), 5, 2) & 0xFF, 0x69, 8);
  EXPECT_GT(PixelColour(out.get(), 11, 3) & 0xFF, 0xE0u);
}

// The first block has alpha 0, so its pixels take index 0, whose entry is transparent black. The
// two opaque colours fit in 16 entries and are kept exactly.
TEST_F(ConvertToCLUTTest, TransparentPixelsTakeEntryZero) {
  ImageRef src = Blocks({0x00FFFFFF, 0xFF204060, 0xFF80A0C0});
  ConversionOptions o;
  o.colorCount = 16;
  ImageRef dst = Make(PF_CLUT, 6, 2);
  ASSERT_EQ(ConvertToCLUT(dst.get(), src.get(), o), RG_OK);
  EXPECT_EQ(dst->Palette()[0], 0x00000000u);
  EXPECT_EQ(dst->RowBytes(0)[0], 0);
  EXPECT_EQ(dst->RowBytes(1)[1], 0);
  EXPECT_EQ(PixelColour(dst.get(), 2, 0), 0xFF204060u);
  EXPECT_EQ(PixelColour(dst.get(), 5, 1), 0xFF80A0C0u);
}

// For a file that keeps no transparency the clear pixels get no entry: two colours go to the two
// visible colours, and the clear pixels take the entry nearest to the colour they hold (here
// close to the second), from BGRA and palette sources, with a median-cut or a given palette.
TEST_F(ConvertToCLUTTest, ForAnOutputWithoutTransparencyClearPixelsTakeTheNearestColour) {
  // The clear pixel is R 0x78, G 0xA0, B 0xC8. Its squared distance to b is 8² + 0 + 8² = 128,
  // against 27776 to a, so it takes b's entry. The palette-source case stores the same three
  // colours at entries 0 to 2.
  const uint32_t clear = 0x0078A0C8, a = 0xFF204060, b = 0xFF80A0C0;
  const uint32_t given[2] = {a, b};
  struct Case {
    const char* name;
    bool paletteSource;
    bool givenPalette;
  } cases[] = {{"BGRA", false, false}, {"palette source", true, false}, {"given palette", false, true}};
  for (const Case& c : cases) {
    for (bool diffuse : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (diffuse ? " diffused" : ""));
      ImageRef src = Blocks({clear, a, b});
      if (c.paletteSource) {
        src = Make(PF_CLUT, 6, 2);
        uint32_t palette[256] = {clear, a, b};
        src->GetIImage_CLUT()->SetPalette(palette, 256);
        for (uint32_t y = 0; y < 2; ++y)
          for (uint32_t x = 0; x < 6; ++x) src->RowBytes(y)[x] = uint8_t(x / 2);
      }
      src->SetAlphaMode(AM_STRAIGHT);
      ConversionOptions o;
      o.colorCount = 2;
      o.ditherPalette = diffuse;
      // opaqueOutput gives the two-colour palette to a and b only. Pixels with x / 2 equal to 1
      // must be a, and all the others b.
      o.opaqueOutput = 1;
      if (c.givenPalette) {
        o.givenPalette = 1;
        o.palette = given;
      }
      ImageRef dst = Make(PF_CLUT, 6, 2);
      ASSERT_EQ(ConvertToCLUT(dst.get(), src.get(), o), RG_OK);
      for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 6; ++x)
          EXPECT_EQ(PixelColour(dst.get(), x, y), x / 2 == 1 ? a : b) << x << "," << y;
    }
  }
}

}  // namespace
