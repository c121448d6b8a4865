/*
 * Tests check ResizeNearest and ResizeBilinear against hand-worked expectations over six pixel
 * formats. GetSample and SetSample read and write any channel as a double, whatever the sample
 * width. MakeIndexed builds sources where each sample identifies its pixel, and AllBytes snapshots
 * whole pixel blocks. The tests cover sample positions, source positions wider than 32 bits, and
 * fixed-point weights that truncate. They also check that padding is never read and the source is
 * never written, that large reductions end in ReduceByPowerOfTwo, which formats are refused, and
 * what the abort flag does.
 */
#include "core/resize/NearestBilinear.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/foundation/CpuFeatures.h"
#include "core/resize/BoxReduce.h"

namespace {

using ImageRef = rgRef<rgImage>;

// Three four-channel and three one-channel formats, each at 8-bit, 16-bit and float widths,
// matching the three branches of GetSample and SetSample.
constexpr PixelFormat kResampleFormats[] = {PF_BGRA, PF_WBGRA, PF_FBGRA, PF_L, PF_WL, PF_FL};

// Any format outside the BGRA family counts as one channel, PF_CLUT included, though no test here
// reads samples of PF_CLUT images.
uint32_t Channels(PixelFormat f) {
  return (f == PF_BGRA || f == PF_WBGRA || f == PF_FBGRA) ? 4 : 1;
}

// Sample access by channel, as a double, for every resampling format.
double GetSample(const rgImage* image, uint32_t x, uint32_t y, uint32_t c) {
  // The index counts elements rather than bytes; the row is cast to the element type first, so
  // PF_WBGRA at x = 2, c = 1 gives i = 9, which is bytes 18 to 19.
  const size_t i = size_t{x} * Channels(image->Format()) + c;
  const uint8_t* row = image->RowBytes(y);
  switch (image->Format()) {
    case PF_BGRA:
    case PF_L: return row[i];
    case PF_WBGRA:
    case PF_WL: return reinterpret_cast<const uint16_t*>(row)[i];
    // The float formats fall through to here, so any format not named above is read as float.
    default: return reinterpret_cast<const float*>(row)[i];
  }
}

void SetSample(rgImage* image, uint32_t x, uint32_t y, uint32_t c, double v) {
  const size_t i = size_t{x} * Channels(image->Format()) + c;
  uint8_t* row = image->RowBytes(y);
  switch (image->Format()) {
    case PF_BGRA:
    // Integer conversion truncates toward zero, so the 8-bit and 16-bit formats store the whole
    // part of v.
    case PF_L: row[i] = static_cast<uint8_t>(v); break;
    case PF_WBGRA:
    case PF_WL: reinterpret_cast<uint16_t*>(row)[i] = static_cast<uint16_t>(v); break;
    default: reinterpret_cast<float*>(row)[i] = static_cast<float>(v); break;
  }
}

// A source whose every sample names its pixel: value = id x scale + channel, id = y x w + x.
ImageRef MakeIndexed(PixelFormat f, uint32_t w, uint32_t h) {
  ImageRef image(CreateImage(f, w, h, false));
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < Channels(f); ++c) {
        // With scale 4, pixel (1, 2) of a width-3 image has id 7 and channels 28 to 31, so each
        // sample is distinct and an equality check reveals which source pixel was copied.
        SetSample(image.get(), x, y, c, (y * w + x) * 4 + c);
      }
  return image;
}

// The whole pixel block of an image, padding included, for checks that nothing wrote into it.
std::vector<uint8_t> AllBytes(const rgImage* image) {
  const uint8_t* start = image->RowBytes(0);
  // StrideBytes per row times the row count, starting at row 0, so padding bytes past each row's
  // pixels are compared as well.
  return std::vector<uint8_t>(start, start + image->StrideBytes() * image->GetRowCount());
}

// ---------------------------------------------------------------------------------------------
// Nearest neighbour

TEST(ResizeNearest, SamplesUnderThePixelCentres) {
  // picks gives, for each destination index, the source index expected; one list serves both x and
  // y because images are square.
  const struct {
    uint32_t from, to;
    std::vector<uint32_t> picks;
  } cases[] = {
      {4, 2, {1, 3}},            // step 2.0, sampled at 1.0 and 3.0
      {2, 4, {0, 0, 1, 1}},      // step 0.5, sampled at 0.25, 0.75, 1.25, 1.75
      {3, 5, {0, 0, 1, 2, 2}},   // step 0.6: 0.3, 0.9, 1.5, 2.1, 2.7
      {5, 1, {2}},
  };
  // Each pick is floor((i + 0.5) × from / to); for 3 -> 5, i = 2 gives 2.5 × 0.6 = 1.5, which
  // picks 1.
  for (PixelFormat f : kResampleFormats) {
    for (const auto& c : cases) {
      // Horizontal and vertical at once: a square source sampled into a square destination.
      ImageRef src = MakeIndexed(f, c.from, c.from);
      ImageRef dst(CreateImage(f, c.to, c.to, false));
      ASSERT_EQ(ResizeNearest(dst.get(), src.get(), nullptr), RG_OK);
      for (uint32_t y = 0; y < c.to; ++y)
        for (uint32_t x = 0; x < c.to; ++x)
          for (uint32_t ch = 0; ch < Channels(f); ++ch)
            ASSERT_EQ(GetSample(dst.get(), x, y, ch),
                      GetSample(src.get(), c.picks[x], c.picks[y], ch))
                << "format " << int(f) << " " << c.from << "->" << c.to << " at " << x << "," << y;
    }
  }
}

TEST(ResizeNearest, SourcesOf65536PixelsAndMoreAreSampledCorrectly) {
  // 70000 << 16 does not fit 32 bits: positions must be wider.
  constexpr uint32_t kLong = 70000;
  // A float format holds sample values up to 69999 exactly, so equality checks are exact.
  ImageRef wide(CreateImage(PF_FL, kLong, 1, false));
  ImageRef tall(CreateImage(PF_FL, 1, kLong, false));
  for (uint32_t i = 0; i < kLong; ++i) {
    SetSample(wide.get(), i, 0, 0, i);
    SetSample(tall.get(), 0, i, 0, i);
  }
  ImageRef wideDst(CreateImage(PF_FL, 7, 1, false));
  ImageRef tallDst(CreateImage(PF_FL, 1, 7, false));
  ASSERT_EQ(ResizeNearest(wideDst.get(), wide.get(), nullptr), RG_OK);
  ASSERT_EQ(ResizeNearest(tallDst.get(), tall.get(), nullptr), RG_OK);
  for (uint32_t i = 0; i < 7; ++i) {
    // A step of 70000 / 7 = 10000 with centres at half a step gives 5000, 15000, ..., 65000.
    EXPECT_EQ(GetSample(wideDst.get(), i, 0, 0), 5000 + 10000 * i);  // step exactly 10000
    EXPECT_EQ(GetSample(tallDst.get(), 0, i, 0), 5000 + 10000 * i);
  }
}

TEST(ResizeNearest, RefusesMixedAndPaletteFormats) {
  ImageRef a(CreateImage(PF_BGRA, 4, 4, false)), b(CreateImage(PF_L, 2, 2, false));
  ImageRef p(CreateImage(PF_CLUT, 4, 4, false)), q(CreateImage(PF_CLUT, 2, 2, false));
  // Mixed formats give RG_E_INVALIDARG here, while ResizeBilinear gives RG_E_GENERAL for the same
  // case further down.
  EXPECT_EQ(ResizeNearest(b.get(), a.get(), nullptr), RG_E_INVALIDARG);
  EXPECT_EQ(ResizeNearest(q.get(), p.get(), nullptr), RG_E_COLORFORMAT);
  EXPECT_EQ(ResizeNearest(nullptr, a.get(), nullptr), RG_E_INVALIDARG);
}

// ---------------------------------------------------------------------------------------------
// Bilinear

TEST(ResizeBilinear, FourRowsToEightFollowTheRowPositions) {
  // Row positions 0.5, 0.875, 1.25, 1.625, 2.0, 2.375, 2.75, 3.125: the upper row and the
  // weight f of the lower one, out of 256.
  const struct { uint32_t upper; uint32_t f; } rows[8] = {
      {0, 128}, {0, 224}, {1, 64}, {1, 160}, {2, 0}, {2, 96}, {2, 192}, {3, 32}};
  const double values[4] = {10, 200, 55, 250};
  for (PixelFormat f : kResampleFormats) {
    // The scale puts the 8-bit values into each format's range: 255 × 257 = 65535 for 16-bit and
    // 255 / 255 = 1 for float.
    const double scale = (f == PF_WBGRA || f == PF_WL)   ? 257
                         : (f == PF_FBGRA || f == PF_FL) ? 1.0 / 255
                                                         : 1;
    ImageRef src(CreateImage(f, 3, 4, false));
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 3; ++x)
        for (uint32_t c = 0; c < Channels(f); ++c) SetSample(src.get(), x, y, c, values[y] * scale);
    ImageRef dst(CreateImage(f, 3, 8, false));
    ASSERT_EQ(ResizeBilinear(dst.get(), src.get(), nullptr), RG_OK);
    for (uint32_t y = 0; y < 8; ++y) {
      const double a = values[rows[y].upper] * scale;
      // Row 7 at 3.125 lies past the last row, so the lower row is clamped to 3 and that row
      // blends with itself.
      const double b = values[std::min(rows[y].upper + 1, 3u)] * scale;
      const double t = rows[y].f / 256.0;
      double expected = a * (1 - t) + b * t;
      // For row 1 (f = 224), 10 × 0.125 + 200 × 0.875 = 176.25, which the integer formats store as
      // 176.
      if (f != PF_FBGRA && f != PF_FL) expected = std::floor(expected);  // truncated, not rounded
      for (uint32_t x = 0; x < 3; ++x)
        for (uint32_t c = 0; c < Channels(f); ++c)
          EXPECT_NEAR(GetSample(dst.get(), x, y, c), expected, 1e-5)
              << "format " << int(f) << " row " << y;
    }
  }
}

// Two columns into two give a column step of 0.5 from position 0: column 0 is exactly the first
// sample and column 1 blends at f = 128.
TEST(ResizeBilinear, ColumnsStartAtZeroAndTruncate) {
  for (PixelFormat f : {PF_BGRA, PF_L}) {
    // 0 next to 255 at f = 128, the neighbour row equal: 127.5 truncates to 127.
    ImageRef src(CreateImage(f, 2, 1, false));
    for (uint32_t c = 0; c < Channels(f); ++c) {
      SetSample(src.get(), 0, 0, c, 0);
      SetSample(src.get(), 1, 0, c, 255);
    }
    ImageRef dst(CreateImage(f, 2, 3, false));
    ASSERT_EQ(ResizeBilinear(dst.get(), src.get(), nullptr), RG_OK);
    for (uint32_t y = 0; y < 3; ++y) {
      EXPECT_EQ(GetSample(dst.get(), 0, y, 0), 0);
      EXPECT_EQ(GetSample(dst.get(), 1, y, 0), 127);
    }
  }
  // Equal values come back exactly.
  ImageRef flat(CreateImage(PF_BGRA, 5, 4, false));
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 5; ++x)
      for (uint32_t c = 0; c < 4; ++c) SetSample(flat.get(), x, y, c, 201);
  ImageRef big(CreateImage(PF_BGRA, 13, 9, false));
  ASSERT_EQ(ResizeBilinear(big.get(), flat.get(), nullptr), RG_OK);
  for (uint32_t y = 0; y < 9; ++y)
    for (uint32_t x = 0; x < 13; ++x) ASSERT_EQ(GetSample(big.get(), x, y, 2), 201);
}

TEST(ResizeBilinear, LongSourcesKeepTheirPositions) {
  // Positions beyond 2^32 in 16.16: sources of 70000 pixels sampled near their far end.
  constexpr uint32_t kLong = 70000;
  ImageRef wide(CreateImage(PF_FL, kLong, 1, false));
  ImageRef tall(CreateImage(PF_FL, 1, kLong, false));
  for (uint32_t i = 0; i < kLong; ++i) {
    SetSample(wide.get(), i, 0, 0, i);
    SetSample(tall.get(), 0, i, 0, i);
  }
  ImageRef wideDst(CreateImage(PF_FL, 20, 1, false));
  ImageRef tallDst(CreateImage(PF_FL, 1, 20, false));
  ASSERT_EQ(ResizeBilinear(wideDst.get(), wide.get(), nullptr), RG_OK);
  ASSERT_EQ(ResizeBilinear(tallDst.get(), tall.get(), nullptr), RG_OK);
  // step = 69999 × 65536 / 20 = 229372723, so i = 19 reaches about 4.36e9, past 2^32.
  const uint64_t step = (uint64_t{kLong - 1} << 16) / 20;
  for (uint32_t i = 0; i < 20; ++i) {
    // The weights keep 8 fractional bits: position truncated to 1/256.
    const double column = static_cast<double>((i * step) >> 8) / 256.0;
    const double row = static_cast<double>((32768 + i * step) >> 8) / 256.0;
    // Near 66000 a float step is 1/128, so the 0.02 tolerance covers that rounding together with
    // the 1/256 truncation.
    EXPECT_NEAR(GetSample(wideDst.get(), i, 0, 0), column, 0.02) << i;
    EXPECT_NEAR(GetSample(tallDst.get(), 0, i, 0), row, 0.02) << i;
  }
}

TEST(ResizeBilinear, OnePixelWideSourceNeverReadsThePadding) {
  // NaN in the padding column would poison any sample that touched it, even at weight 0.
  ImageRef src(CreateImage(PF_FBGRA, 1, 3, false));
  for (uint32_t y = 0; y < 3; ++y) {
    for (uint32_t c = 0; c < 4; ++c) {
      SetSample(src.get(), 0, y, c, 0.25 * y + 0.1 * c);
      // x = 1 lies past the single column, so the NaN fills the padding beside each pixel.
      SetSample(src.get(), 1, y, c, std::numeric_limits<float>::quiet_NaN());
    }
  }
  ImageRef dst(CreateImage(PF_FBGRA, 4, 5, false));
  ASSERT_EQ(ResizeBilinear(dst.get(), src.get(), nullptr), RG_OK);
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 4; ++x)
      for (uint32_t c = 0; c < 4; ++c) {
        ASSERT_FALSE(std::isnan(GetSample(dst.get(), x, y, c))) << x << "," << y;
        // With one source column every destination column must equal column 0.
        EXPECT_EQ(GetSample(dst.get(), x, y, c), GetSample(dst.get(), 0, y, c));
      }
}

TEST(ResizeBilinear, OneRowSourceRepeatsTheRow) {
  for (PixelFormat f : kResampleFormats) {
    ImageRef src = MakeIndexed(f, 3, 1);
    ImageRef dst(CreateImage(f, 3, 6, false));
    ASSERT_EQ(ResizeBilinear(dst.get(), src.get(), nullptr), RG_OK);
    for (uint32_t y = 0; y < 6; ++y)
      for (uint32_t x = 0; x < 3; ++x)
        for (uint32_t c = 0; c < Channels(f); ++c) {
          // A single source row means every destination row must match row 0.
          EXPECT_NEAR(GetSample(dst.get(), x, y, c), GetSample(dst.get(), x, 0, c), 1e-6);
        }
  }
}

TEST(ResizeBilinear, LargeReductionEndsWithTheBoxReduction) {
  ImageRef src(CreateImage(PF_BGRA, 1000, 1000, false));
  for (uint32_t y = 0; y < 1000; ++y)
    for (uint32_t x = 0; x < 1000; ++x)
      for (uint32_t c = 0; c < 4; ++c) {
        // Masking to 255 keeps values within 8 bits, and the pattern varies per pixel and channel
        // so that a wrong blend shows up.
        SetSample(src.get(), x, y, c, (x * 7 + y * 3 + c * 50) & 255);
      }
  ImageRef dst(CreateImage(PF_BGRA, 100, 100, false));
  ASSERT_EQ(ResizeBilinear(dst.get(), src.get(), nullptr), RG_OK);

  ImageRef step(CreateImage(PF_BGRA, 800, 800, false));
  ImageRef expected(CreateImage(PF_BGRA, 100, 100, false));
  // 800 is more than half of 1000, so this is one bilinear pass; halving three times then reaches
  // 100. The test expects the 10x reduction to match this path byte for byte.
  ASSERT_EQ(ResizeBilinear(step.get(), src.get(), nullptr), RG_OK);  // above half: direct
  ASSERT_EQ(ReduceByPowerOfTwo(expected.get(), step.get(), nullptr), RG_OK);
  for (uint32_t y = 0; y < 100; ++y)
    ASSERT_EQ(std::memcmp(dst->RowBytes(y), expected->RowBytes(y), 400), 0) << y;
}

TEST(ResizeBilinear, RefusesMixedAndPaletteFormats) {
  ImageRef a(CreateImage(PF_BGRA, 4, 4, false)), b(CreateImage(PF_WBGRA, 8, 8, false));
  ImageRef p(CreateImage(PF_CLUT, 4, 4, false)), q(CreateImage(PF_CLUT, 8, 8, false));
  EXPECT_EQ(ResizeBilinear(b.get(), a.get(), nullptr), RG_E_GENERAL);
  EXPECT_EQ(ResizeBilinear(q.get(), p.get(), nullptr), RG_E_COLORFORMAT);
}

// ---------------------------------------------------------------------------------------------
// Both

TEST(ResizeNearestBilinear, SourceBufferIsNeverWritten) {
  using Resize = EngineResult (*)(rgImage*, const rgImage*, const uint8_t*);
  // Both resizers share one signature, whose third argument points to the abort flag or is null.
  for (Resize resize : {Resize{ResizeNearest}, Resize{ResizeBilinear}}) {
    for (PixelFormat f : kResampleFormats) {
      // The 1-wide source exercises the single-column path, and 9×7 into 20×3 enlarges width while
      // shrinking height. AllBytes covers padding as well.
      ImageRef src = MakeIndexed(f, 1, 5);
      ImageRef wide = MakeIndexed(f, 9, 7);
      const std::vector<uint8_t> before = AllBytes(src.get());
      const std::vector<uint8_t> beforeWide = AllBytes(wide.get());
      ImageRef d1(CreateImage(f, 6, 11, false)), d2(CreateImage(f, 20, 3, false));
      ASSERT_EQ(resize(d1.get(), src.get(), nullptr), RG_OK);
      ASSERT_EQ(resize(d2.get(), wide.get(), nullptr), RG_OK);
      EXPECT_EQ(AllBytes(src.get()), before);
      EXPECT_EQ(AllBytes(wide.get()), beforeWide);
    }
  }
}

TEST(ResizeNearestBilinear, SetAbortFlagWritesNothing) {
  using Resize = EngineResult (*)(rgImage*, const rgImage*, const uint8_t*);
  const uint8_t abort = 1;
  for (Resize resize : {Resize{ResizeNearest}, Resize{ResizeBilinear}}) {
    ImageRef src = MakeIndexed(PF_WL, 10, 10);
    ImageRef dst(CreateImage(PF_WL, 25, 15, false));
    // 50 bytes are 25 samples of 16 bits, each set to 0xABAB, so any write would change a value.
    for (uint32_t y = 0; y < 15; ++y) std::memset(dst->RowBytes(y), 0xAB, 50);
    EXPECT_EQ(resize(dst.get(), src.get(), &abort), RG_E_CANCELLED);
    for (uint32_t y = 0; y < 15; ++y)
      for (uint32_t x = 0; x < 25; ++x) ASSERT_EQ(GetSample(dst.get(), x, y, 0), 0xABAB);
    const uint8_t go = 0;
    // Clearing the flag lets the same images resize normally, so the cancellation came from the
    // flag and not from the inputs.
    EXPECT_EQ(resize(dst.get(), src.get(), &go), RG_OK);
  }
}

}  // namespace
