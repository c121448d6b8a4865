/*
 * Tests UnsharpMask and SharpenFrames by recomputing each output sample from the source and from
 * GaussianConvolve's blur of it at the same radius. MakeBlocky draws random 4 x 3 blocks with
 * small noise, so differences from the blur are large at block edges and below the threshold
 * inside blocks. ExpectedSample models fixed-point arithmetic for integer formats and plain float
 * arithmetic for float ones. FeatureGuard snapshots the CPU flags so tests can disable vector
 * paths or raise processorCount and have them restored at scope end. Other tests cover clamping,
 * copy-through, in-place use, palettes, banding, unaligned strips, argument checks and frame
 * chains.
 */
#include "core/process/Unsharp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/foundation/CpuFeatures.h"
#include "core/process/Gaussian.h"

namespace {

using ImageRef = rgRef<rgImage>;

class FeatureGuard {
 public:
  // The comma operator runs DetectCpuFeatures first and then copies CpuFeatures, so the snapshot
  // holds detected values rather than whatever an earlier test left.
  FeatureGuard() : saved_((DetectCpuFeatures(), CpuFeatures)) {}
  ~FeatureGuard() { CpuFeatures = saved_; }

 private:
  CpuFeatureFlags saved_;
};

uint32_t ChannelsOf(PixelFormat f) { return f == PF_BGRA || f == PF_WBGRA || f == PF_FBGRA ? 4 : 1; }
bool IsFloat(PixelFormat f) { return f == PF_FBGRA || f == PF_FL; }
bool IsWide(PixelFormat f) { return f == PF_WBGRA || f == PF_WL; }

// Blocky random samples: sharp steps (large differences from the blur) next to flat areas
// (differences below any threshold).
ImageRef MakeBlocky(PixelFormat format, uint32_t w, uint32_t h, uint32_t seed) {
  ImageRef image(CreateImage(format, w, h, false));
  std::mt19937 rng(seed);
  const uint32_t channels = format == PF_CLUT ? 1 : ChannelsOf(format);
  // One entry per block and channel, with an extra column and row of slack; for 13 x 7 that is 5
  // columns by 4 rows.
  std::vector<uint32_t> block(((w + 3) / 4 + 1) * ((h + 2) / 3 + 1) * channels);
  for (auto& v : block) v = rng();
  const uint32_t bw = (w + 3) / 4 + 1;
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = image->RowBytes(y);
    for (uint32_t x = 0; x < w; ++x) {
      for (uint32_t c = 0; c < channels; ++c) {
        // Every sample in a block shares one random base and adds noise of 0 to 2.
        const uint32_t v = block[((y / 3) * bw + x / 4) * channels + c] + (rng() % 3);
        const size_t i = size_t{x} * channels + c;
        // Narrowing keeps the low 16 or 8 bits of the value; float samples map v modulo 1001 into
        // 0 to 1 in steps of 1/1000.
        if (IsWide(format)) {
          reinterpret_cast<uint16_t*>(row)[i] = static_cast<uint16_t>(v);
        } else if (IsFloat(format)) {
          reinterpret_cast<float*>(row)[i] = static_cast<float>(v % 1001) / 1000.0f;
        } else {
          row[i] = static_cast<uint8_t>(v);
        }
      }
    }
  }
  if (format == PF_CLUT) {
    uint32_t palette[256];
    for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u | (i * 0x030507u);
    image->GetIImage_CLUT()->SetPalette(palette, 256);
  }
  return image;
}

bool SamePixels(const rgImage* a, const rgImage* b) {
  if (a->Width() != b->Width() || a->Height() != b->Height() || a->Format() != b->Format()) {
    return false;
  }
  // Compares only the pixel bytes of each row, never any padding after them.
  const size_t bytes = size_t{a->Width()} * BytesPerPixel(a->Format());
  for (uint32_t y = 0; y < a->Height(); ++y) {
    if (std::memcmp(a->RowBytes(y), b->RowBytes(y), bytes) != 0) return false;
  }
  return true;
}

ImageRef Blurred(const rgImage* source, float radius) {
  ImageRef blur(CreateImage(source->Format(), source->Width(), source->Height(), false));
  // EXPECT rather than ASSERT because ASSERT cannot return from a function that returns a value.
  EXPECT_EQ(GaussianConvolve(blur.get(), source, radius, radius * 0.5f, 256), RG_OK);
  return blur;
}

// The expected value of one sample from the source and the blur.
double ExpectedSample(PixelFormat format, double s, double b, float amount, uint32_t threshold) {
  // The amount in 1/256 steps, truncated toward zero: 1.0 gives 256, 1.5 gives 384, -0.003 gives
  // 0.
  const int64_t a = static_cast<int64_t>(std::trunc(double{amount} * 256.0));
  // A negative amount turns the threshold off, so every sample moves.
  const uint32_t thr = a < 0 ? 0 : threshold;
  const double d = s - b;
  if (IsFloat(format)) {
    const float df = static_cast<float>(s) - static_cast<float>(b);
    const float t = static_cast<float>(thr / 256.0);
    // Float samples keep the source only when the threshold, scaled to the unit range, is strictly
    // larger than the difference; otherwise the result is unclamped.
    return t > std::fabs(df) ? s : static_cast<float>(s) + df * amount;
  }
  // Worked example: amount 10 gives 2560, clamped to 2032 (7.9375 * 256), and a factor of 32512;
  // amount 1 gives 4096, so the push equals the difference.
  const int64_t factor = std::clamp<int64_t>(a, -2032, 2032) * 16;
  // 16-bit samples scale the threshold by 256: threshold 8 becomes 2048.
  const double t = IsWide(format) ? thr * 256.0 : thr;
  if (std::fabs(d) < t) return s;
  const int64_t di = static_cast<int64_t>(d);
  // Floor division by 4096 (an arithmetic shift).
  const int64_t push = static_cast<int64_t>(std::floor(static_cast<double>(di * factor) / 4096.0));
  // Integer results are clamped to the format's range; amount -1 makes the push -d, so the result
  // is exactly the blur.
  return std::clamp<double>(s + push, 0, IsWide(format) ? 65535 : 255);
}

double Sample(const rgImage* image, uint32_t x, uint32_t y, uint32_t c) {
  // Sample index within the row: pixel x times its channel count plus channel c, read at the
  // format's width.
  const uint32_t i = x * ChannelsOf(image->Format()) + c;
  const uint8_t* row = image->RowBytes(y);
  if (IsWide(image->Format())) return reinterpret_cast<const uint16_t*>(row)[i];
  if (IsFloat(image->Format())) return reinterpret_cast<const float*>(row)[i];
  return row[i];
}

struct SharpenCase {
  PixelFormat format;
  uint32_t w, h;
  float amount;
  uint32_t threshold;
};

class UnsharpFormats : public ::testing::TestWithParam<SharpenCase> {};

// Every sample against its source and blurred values, with the vector kernels and the plain ones.
TEST_P(UnsharpFormats, FollowsTheFormulaOnBothPaths) {
  // The seed depends on the size, so each case gets its own pattern.
  const SharpenCase c = GetParam();
  ImageRef src = MakeBlocky(c.format, c.w, c.h, c.w * 7 + c.h);
  ImageRef blur = Blurred(src.get(), 2.5f);
  ImageRef results[2];
  // Vector path first, then plain; each pass gets a fresh guard, so flags turned off in the plain
  // pass are restored afterwards.
  for (int vector = 1; vector >= 0; --vector) {
    FeatureGuard guard;
    if (!vector) CpuFeatures.sse = CpuFeatures.sse2 = CpuFeatures.sse41 = false;
    ImageRef out(CreateImage(c.format, c.w, c.h, false));
    ASSERT_EQ(UnsharpMask(out.get(), src.get(), c.amount, 2.5f, c.threshold), RG_OK);
    uint32_t changed = 0, kept = 0;
    for (uint32_t y = 0; y < c.h; ++y) {
      for (uint32_t x = 0; x < c.w; ++x) {
        for (uint32_t k = 0; k < ChannelsOf(c.format); ++k) {
          const double s = Sample(src.get(), x, y, k), b = Sample(blur.get(), x, y, k);
          const double want = ExpectedSample(c.format, s, b, c.amount, c.threshold);
          // Exact comparison: the output must match the model to the last bit, not approximately.
          ASSERT_EQ(Sample(out.get(), x, y, k), want)
              << "format " << int{c.format} << " at " << x << "," << y << "," << k << " s " << s
              << " b " << b << (vector ? " vector" : " plain");
          (want == s ? kept : changed)++;
        }
      }
    }
    EXPECT_GT(changed, 0u);
    // With a positive amount and threshold, the flat insides of blocks must keep some samples
    // unchanged.
    if (c.amount > 0 && c.threshold > 0) {
      EXPECT_GT(kept, 0u);
    }
    results[vector] = out;
  }
  // Besides each matching the model, both paths must give identical bytes.
  EXPECT_TRUE(SamePixels(results[0].get(), results[1].get()));
}

INSTANTIATE_TEST_SUITE_P(
    All, UnsharpFormats,
    ::testing::Values(SharpenCase{PF_BGRA, 37, 11, 1.0f, 8}, SharpenCase{PF_BGRA, 21, 9, 3.3f, 2},
                      SharpenCase{PF_BGRA, 13, 6, -1.0f, 8}, SharpenCase{PF_BGRA, 19, 7, 10.0f, 8},
                      SharpenCase{PF_L, 45, 9, 1.5f, 8}, SharpenCase{PF_L, 33, 5, -0.5f, 8},
                      SharpenCase{PF_WBGRA, 17, 9, 1.0f, 8}, SharpenCase{PF_WBGRA, 15, 8, 7.9f, 1},
                      SharpenCase{PF_WL, 29, 7, 2.0f, 8}, SharpenCase{PF_WL, 27, 6, -2.0f, 8},
                      SharpenCase{PF_FBGRA, 15, 9, 1.0f, 8}, SharpenCase{PF_FBGRA, 11, 7, 12.0f, 0},
                      SharpenCase{PF_FL, 23, 8, 0.75f, 20}, SharpenCase{PF_FL, 21, 5, -1.0f, 8}));

// The sample values: amount 1 (A = 4096), threshold 8. In a 5 x 5 image of value v with 200 in
// the middle, the blur of radius 2.5 (centre weight 28 of 256) gives (200 x 28 + v x 228) >> 8:
// 180 for v = 178, 195 for v = 195.
TEST(UnsharpMask, SampleValues) {
  // Applying the formula: for 178 around, 200 - 180 = 20 is at least 8, so 200 + 20 = 220; for 195
  // around, 200 - 195 = 5 is below 8, so 200 is kept.
  const struct {
    uint8_t around;
    uint8_t blurred;
    uint8_t result;
  } cases[] = {{178, 180, 220}, {195, 195, 200}};
  for (const auto& c : cases) {
    ImageRef src(CreateImage(PF_L, 5, 5, false));
    for (uint32_t y = 0; y < 5; ++y) std::memset(src->RowBytes(y), c.around, 5);
    src->RowBytes(2)[2] = 200;
    ASSERT_EQ(Blurred(src.get(), 2.5f)->RowBytes(2)[2], c.blurred);
    ImageRef out(CreateImage(PF_L, 5, 5, false));
    ASSERT_EQ(UnsharpMask(out.get(), src.get(), 1.0f, 2.5f, 8), RG_OK);
    EXPECT_EQ(out->RowBytes(2)[2], c.result);
  }
}

TEST(UnsharpMask, LargeAmountsAreClampedForIntegerFormats) {
  for (PixelFormat f : {PF_BGRA, PF_WL}) {
    ImageRef src = MakeBlocky(f, 23, 9, 3);
    ImageRef ten(CreateImage(f, 23, 9, false)), clamped(CreateImage(f, 23, 9, false));
    ASSERT_EQ(UnsharpMask(ten.get(), src.get(), 10.0f, 2.5f, 8), RG_OK);
    // 7.9375 is exactly 2032 / 256, the clamp limit, so amount 10 must give the same bytes.
    ASSERT_EQ(UnsharpMask(clamped.get(), src.get(), 7.9375f, 2.5f, 8), RG_OK);
    EXPECT_TRUE(SamePixels(ten.get(), clamped.get())) << int{f};
  }
}

// A negative amount ignores the threshold: amount -1 turns every 8-bit value into its blur.
TEST(UnsharpMask, MinusOneGivesTheBlur) {
  ImageRef src = MakeBlocky(PF_BGRA, 31, 12, 8);
  ImageRef out(CreateImage(PF_BGRA, 31, 12, false));
  ASSERT_EQ(UnsharpMask(out.get(), src.get(), -1.0f, 2.5f, 8), RG_OK);
  EXPECT_TRUE(SamePixels(out.get(), Blurred(src.get(), 2.5f).get()));
}

TEST(UnsharpMask, FloatResultsLeaveTheUnitRange) {
  ImageRef src(CreateImage(PF_FL, 9, 9, false));
  for (uint32_t y = 0; y < 9; ++y)
    for (uint32_t x = 0; x < 9; ++x)
      reinterpret_cast<float*>(src->RowBytes(y))[x] = (x + y) % 2 ? 1.0f : 0.0f;
  // A checkerboard of 0 and 1 with amount 2 pushes samples past both ends; float results are not
  // clamped.
  ImageRef out(CreateImage(PF_FL, 9, 9, false));
  ASSERT_EQ(UnsharpMask(out.get(), src.get(), 2.0f, 2.5f, 8), RG_OK);
  // Starting at 0 and 1 means only values strictly outside the unit range pass the checks.
  float lo = 0, hi = 1;
  for (uint32_t y = 0; y < 9; ++y)
    for (uint32_t x = 0; x < 9; ++x) {
      const float v = reinterpret_cast<const float*>(out->RowBytes(y))[x];
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  EXPECT_LT(lo, 0.0f);
  EXPECT_GT(hi, 1.0f);
}

// Amounts below 1/256 in magnitude (and NaN) cannot act: the source is copied through.
TEST(UnsharpMask, TooSmallAmountCopiesTheSource) {
  for (PixelFormat f : {PF_BGRA, PF_CLUT, PF_FL}) {
    // 0.001 * 256 = 0.256 and -0.003 * 256 = -0.768 both truncate to 0; zero and NaN cannot act
    // either.
    for (float amount : {0.001f, -0.003f, 0.0f, std::nanf("")}) {
      ImageRef src = MakeBlocky(f, 13, 7, 2);
      src->SetAlphaMode(AM_STRAIGHT);
      src->GetTextInfo()->Set(TF_TITLE, u"kept");
      ImageRef out(CreateImage(f, 13, 7, false));
      ASSERT_EQ(UnsharpMask(out.get(), src.get(), amount, 2.5f, 8), RG_OK);
      EXPECT_TRUE(SamePixels(out.get(), src.get())) << int{f} << " " << amount;
      if (f == PF_CLUT) {
        EXPECT_EQ(std::memcmp(out->Palette(), src->Palette(), 1024), 0);
      }
      // Copy-through must carry alpha mode and text, not only pixels and palette.
      EXPECT_EQ(out->GetAlphaMode(), AM_STRAIGHT);
      EXPECT_TRUE(out->GetTextInfo()->Has(TF_TITLE));
    }
  }
  // Into another format: the converted source.
  ImageRef src = MakeBlocky(PF_BGRA, 13, 7, 2);
  ImageRef wide(CreateImage(PF_WBGRA, 13, 7, false));
  // A different target format receives the source converted exactly as Clone converts it.
  ASSERT_EQ(UnsharpMask(wide.get(), src.get(), 0.001f, 2.5f, 8), RG_OK);
  ImageRef expected(src->Clone(false, false, 0, PF_WBGRA));
  EXPECT_TRUE(SamePixels(wide.get(), expected.get()));
}

// The target may be the source: every output depends only on the same position.
TEST(UnsharpMask, InPlaceMatchesSeparateTarget) {
  for (PixelFormat f : {PF_BGRA, PF_WBGRA, PF_FL}) {
    ImageRef src = MakeBlocky(f, 41, 13, 6);
    ImageRef separate(CreateImage(f, 41, 13, false));
    ASSERT_EQ(UnsharpMask(separate.get(), src.get(), 1.5f, 2.5f, 8), RG_OK);
    // The same call with the source as target must give the same bytes as the separate run.
    ASSERT_EQ(UnsharpMask(src.get(), src.get(), 1.5f, 2.5f, 8), RG_OK);
    EXPECT_TRUE(SamePixels(src.get(), separate.get())) << int{f};
  }
}

// A palette source is sharpened as 8-bit BGRA; a palette target (here the source itself)
// receives the result converted back.
TEST(UnsharpMask, PaletteImages) {
  // A palette source is compared against sharpening its BGRA clone directly.
  ImageRef src = MakeBlocky(PF_CLUT, 17, 9, 12);
  ImageRef asBgra(src->Clone(false, false, 0, PF_BGRA));
  ImageRef expected(CreateImage(PF_BGRA, 17, 9, false));
  ASSERT_EQ(UnsharpMask(expected.get(), asBgra.get(), 1.0f, 2.5f, 8), RG_OK);
  ImageRef out(CreateImage(PF_BGRA, 17, 9, false));
  ASSERT_EQ(UnsharpMask(out.get(), src.get(), 1.0f, 2.5f, 8), RG_OK);
  EXPECT_TRUE(SamePixels(out.get(), expected.get()));
  ASSERT_EQ(UnsharpMask(src.get(), src.get(), 1.0f, 2.5f, 8), RG_OK);
  // Sharpening a palette image in place keeps it a palette image.
  EXPECT_EQ(src->Format(), PF_CLUT);
}

TEST(UnsharpMask, BandsMatchOneBand) {
  FeatureGuard guard;
  // Raises processorCount so the split path runs even on one processor; the guard restores it.
  if (CpuFeatures.processorCount < 2) CpuFeatures.processorCount = 4;
  ImageRef src = MakeBlocky(PF_BGRA, 613, 211, 21);
  ImageRef split(CreateImage(PF_BGRA, 613, 211, false)), single(CreateImage(PF_BGRA, 613, 211, false));
  ASSERT_EQ(UnsharpMask(split.get(), src.get(), 1.0f, 2.5f, 8), RG_OK);
  {
    ParallelSection oneBand;
    ASSERT_EQ(UnsharpMask(single.get(), src.get(), 1.0f, 2.5f, 8), RG_OK);
  }
  EXPECT_TRUE(SamePixels(split.get(), single.get()));
}

// Rows that start off the 16-byte grid: one-row strips over a caller's array.
TEST(UnsharpMask, UnalignedRowsOnBothPaths) {
  std::vector<uint32_t> in(64), outs[2];
  std::mt19937 rng(5);
  // Clears the low four bits of each byte of random values.
  for (auto& v : in) v = rng() & 0xF0F0F0F0u;
  for (int vector = 1; vector >= 0; --vector) {
    FeatureGuard guard;
    if (!vector) CpuFeatures.sse2 = false;
    outs[vector].assign(64, 0);
    // Offsets of one and three pixels move both strips' starts off 16-byte alignment.
    ImageRef src(CreateBGRAStrip(in.data() + 1, 41));
    ImageRef dst(CreateBGRAStrip(outs[vector].data() + 3, 41));
    ASSERT_EQ(UnsharpMask(dst.get(), src.get(), 1.7f, 2.5f, 4), RG_OK);
  }
  EXPECT_EQ(outs[0], outs[1]);
  // The result must differ from the input, so the strip was actually sharpened and not just
  // copied.
  EXPECT_NE(std::vector<uint32_t>(outs[1].begin() + 3, outs[1].begin() + 44),
            std::vector<uint32_t>(in.begin() + 1, in.begin() + 42));
}

TEST(UnsharpMask, RejectsSizeMismatch) {
  ImageRef src = MakeBlocky(PF_BGRA, 8, 8, 1);
  ImageRef other(CreateImage(PF_BGRA, 8, 9, false));
  EXPECT_EQ(UnsharpMask(other.get(), src.get(), 1.0f, 2.5f, 8), RG_E_INVALIDARG);
  // Size checks apply even when the amount is too small to act.
  EXPECT_EQ(UnsharpMask(other.get(), src.get(), 0.001f, 2.5f, 8), RG_E_INVALIDARG);
  EXPECT_EQ(UnsharpMask(nullptr, src.get(), 1.0f, 2.5f, 8), RG_E_INVALIDARG);
}

// ---- frame chains --------------------------------------------------------------------------------

TEST(SharpenFrames, ReplacesFirstOrEveryFrame) {
  // Runs once for the head only and once for every frame.
  for (bool all : {false, true}) {
    rgImage* f0 = MakeBlocky(PF_CLUT, 12, 9, 1).release();
    rgImage* f1 = MakeBlocky(PF_WL, 10, 7, 2).release();
    f0->GetFrame().next = f1;
    f1->GetFrame().previous = f0;
    f0->GetFrame().delay = 40;
    f0->SetAlphaMode(AM_STRAIGHT);
    // The expected head result is the BGRA form of the palette frame, sharpened; the second frame
    // is cloned unchanged for the head-only case.
    ImageRef f0Bgra(f0->Clone(false, false, 0, PF_BGRA));
    ImageRef f1Before(f1->Clone(false, false, 0, PF_SOURCE));
    ImageRef expected0(CreateImage(PF_BGRA, 12, 9, false)), expected1(CreateImage(PF_WL, 10, 7, false));
    ASSERT_EQ(UnsharpMask(expected0.get(), f0Bgra.get(), 2.0f, 2.5f, 8), RG_OK);
    ASSERT_EQ(UnsharpMask(expected1.get(), f1, 2.0f, 2.5f, 8), RG_OK);

    rgImage* head = f0;
    ASSERT_EQ(SharpenFrames(head, 2.0f, 2.5f, 8, all), RG_OK);
    EXPECT_EQ(head->Format(), PF_BGRA);
    EXPECT_TRUE(SamePixels(head, expected0.get()));
    EXPECT_EQ(head->GetFrame().delay, 40);
    EXPECT_EQ(head->GetAlphaMode(), AM_STRAIGHT);
    rgImage* second = head->GetFrame().next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetFrame().previous, head);
    // Only the head is replaced when not all frames are asked for; with all, the second frame is a
    // new object linked back to the head.
    EXPECT_EQ(second == f1, !all);
    EXPECT_TRUE(SamePixels(second, all ? expected1.get() : f1Before.get()));
    head->Release();
  }
}

// An amount too small to act leaves the chain as it is: no unwritten or converted frame.
TEST(SharpenFrames, TooSmallAmountLeavesTheChain) {
  // A tiny amount must leave the head pointer, its palette format and its pixels unchanged.
  rgImage* head = MakeBlocky(PF_CLUT, 12, 9, 1).release();
  rgImage* before = head;
  ImageRef copy(head->Clone(false, false, 0, PF_SOURCE));
  ASSERT_EQ(SharpenFrames(head, 0.002f, 2.5f, 8, true), RG_OK);
  EXPECT_EQ(head, before);
  EXPECT_EQ(head->Format(), PF_CLUT);
  EXPECT_TRUE(SamePixels(head, copy.get()));
  head->Release();
  rgImage* none = nullptr;
  // A null head is rejected.
  EXPECT_EQ(SharpenFrames(none, 1.0f, 2.5f, 8, true), RG_E_INVALIDARG);
}

}  // namespace
