// Median-cut quantizer and inverse colour maps.
#include "core/pixel/Quantize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "core/pixel/Dither.h"

namespace {

constexpr uint32_t Bgra(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) {
  return (a << 24) | (r << 16) | (g << 8) | b;
}

std::vector<rgBGRA8> ToPixels(const std::vector<uint32_t>& colours) {
  std::vector<rgBGRA8> px(colours.size());
  std::memcpy(px.data(), colours.data(), colours.size() * 4);
  return px;
}

// Runs the palette conversion's steps: count, cut, refine.
std::vector<uint32_t> CutAndRefine(ColorQuantizer& q, const std::vector<uint32_t>& colours,
                                   uint32_t wanted) {
  const std::vector<rgBGRA8> px = ToPixels(colours);
  q.Clear();
  q.AddRows(px.data(), static_cast<uint32_t>(px.size()), 1, px.size() * 4);
  std::vector<uint32_t> palette(256, 0xDEADBEEF);
  const uint32_t n = q.MedianCutPalette(palette.data(), wanted);
  EXPECT_TRUE(q.RefinePalette(palette.data(), n, px.data(), static_cast<uint32_t>(px.size()), 1,
                              px.size() * 4));
  palette.resize(n);
  return palette;
}

// Squared distance between a cell's centre and a palette colour, in half units.
int CentreDistance(uint32_t cell, uint32_t c) {
  const int cr = 8 * static_cast<int>(cell >> 12) + 3, cg = 8 * static_cast<int>((cell >> 6) & 63) + 3,
            cb = 8 * static_cast<int>(cell & 63) + 3;
  const int dr = 2 * static_cast<int>((c >> 16) & 0xFF) - cr, dg = 2 * static_cast<int>((c >> 8) & 0xFF) - cg,
            db = 2 * static_cast<int>(c & 0xFF) - cb;
  return dr * dr + dg * dg + db * db;
}

}  // namespace

// Fewer distinct colours than the palette allows: the palette holds exactly those colours after
// refinement, and each colour maps to its own entry.
TEST(ColorQuantizer, FewColoursGiveExactlyThoseColours) {
  struct Case {
    const char* name;
    std::vector<uint32_t> colours;
    uint32_t wanted;
  };
  std::vector<uint32_t> seventeen;
  for (uint32_t i = 0; i < 17; ++i) seventeen.push_back(Bgra(i * 15, 255 - i * 13, (i * 77) & 0xFF));
  const Case cases[] = {
      {"one", {Bgra(13, 14, 15)}, 256},
      {"two", {Bgra(0, 0, 0), Bgra(255, 255, 255)}, 2},
      {"three", {Bgra(10, 200, 33), Bgra(250, 3, 129), Bgra(77, 77, 77)}, 256},
      {"same cell neighbours", {Bgra(100, 100, 100), Bgra(104, 100, 100), Bgra(100, 100, 97)}, 8},
      {"seventeen", seventeen, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every colour several times, with different weights.
    std::vector<uint32_t> pixels;
    for (size_t i = 0; i < c.colours.size(); ++i) pixels.insert(pixels.end(), i + 1, c.colours[i]);
    ColorQuantizer q(c.wanted);
    ASSERT_TRUE(q.IsValid());
    const std::vector<uint32_t> palette = CutAndRefine(q, pixels, c.wanted);
    EXPECT_EQ(std::set<uint32_t>(palette.begin(), palette.end()),
              std::set<uint32_t>(c.colours.begin(), c.colours.end()));
    for (uint32_t colour : c.colours) {
      const uint8_t index = q.InverseMap()[QuantCellOf(colour)];
      ASSERT_LT(index, palette.size());
      EXPECT_EQ(palette[index], colour);
    }
  }
}

// The box means follow (population / 2 + 4 x sum(count x value)) / population in 6-bit units.
TEST(ColorQuantizer, BoxMeansBeforeRefinement) {
  // Cells r = 0 (1 pixel), r = 1 (2 pixels), r = 50 (1 pixel). The first box has population 4 and
  // red mean (2 + 4 x 52) / 4 = 52, so it splits at (52 + 2) >> 2 = 13: [0, 13] and [14, 63].
  // The low box: (1 + 4 x 2) / 3 = 3 (a plain average of the cell values would give 2).
  const std::vector<uint32_t> pixels = {Bgra(0, 0, 0), Bgra(4, 0, 0), Bgra(4, 0, 0), Bgra(200, 0, 0)};
  const std::vector<rgBGRA8> px = ToPixels(pixels);
  ColorQuantizer q(2);
  q.AddRows(px.data(), 4, 1, 16);
  uint32_t palette[256];
  ASSERT_EQ(q.MedianCutPalette(palette), 2u);
  EXPECT_EQ(palette[0], Bgra(3, 0, 0));
  EXPECT_EQ(palette[1], Bgra(200, 0, 0));
  ASSERT_EQ(q.BoxCount(), 2u);
  const ColorQuantizer::Box& low = q.Boxes()[0];
  const ColorQuantizer::Box& high = q.Boxes()[1];
  EXPECT_EQ(low.population, 3u);
  EXPECT_EQ(high.population, 1u);
  EXPECT_EQ(low.r0, 0);
  EXPECT_EQ(low.r1, 1);   // tightened
  EXPECT_EQ(low.sr1, 13);  // as cut
  EXPECT_EQ(high.sr0, 14);
  EXPECT_EQ(high.sr1, 63);
  EXPECT_EQ(low.spread, 1u);
  // The split regions cover the cube: the map sends every red level to one of the two entries.
  EXPECT_EQ(q.InverseMap()[QuantCell(55, 255, 255)], 0);
  EXPECT_EQ(q.InverseMap()[QuantCell(56, 0, 0)], 1);
  EXPECT_EQ(q.InverseMap()[QuantCell(255, 128, 7)], 1);
}

// Transparent pixels reserve entry 0 and one colour of the wanted count.
TEST(ColorQuantizer, TransparencyKeepsEntryZero) {
  std::vector<uint32_t> pixels;
  for (uint32_t r = 0; r < 256; r += 8)
    for (uint32_t g = 0; g < 256; g += 8) pixels.push_back(Bgra(r, g, (r * g) & 0xFF));
  pixels.push_back(Bgra(255, 0, 0, 0));  // fully transparent red: not counted
  const std::vector<rgBGRA8> px = ToPixels(pixels);
  ColorQuantizer q(16);
  q.AddRows(px.data(), static_cast<uint32_t>(px.size()), 1, 0);
  EXPECT_TRUE(q.TransparencySeen());
  uint32_t palette[256];
  const uint32_t n = q.MedianCutPalette(palette);
  ASSERT_EQ(n, 16u);
  EXPECT_EQ(palette[0], 0u);
  for (uint32_t i = 1; i < n; ++i) EXPECT_EQ(palette[i] >> 24, 0xFFu) << i;
  // No opaque colour maps to the transparent entry.
  for (uint32_t cell = 0; cell < kQuantCells; cell += 97) EXPECT_NE(q.InverseMap()[cell], 0) << cell;

  // An image holding only transparent pixels gives the entry 0 and one box at the cube's centre.
  ColorQuantizer empty(16);
  const rgBGRA8 clear[3] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
  empty.AddRows(clear, 3, 1, 12);
  ASSERT_EQ(empty.MedianCutPalette(palette), 2u);
  EXPECT_EQ(palette[0], 0u);
  EXPECT_EQ(palette[1], Bgra(126, 126, 126));
}

TEST(ColorQuantizer, PaletteSizeLimits) {
  // 4096 distinct cells, far more than any palette.
  std::vector<uint32_t> pixels;
  for (uint32_t r = 0; r < 64; ++r)
    for (uint32_t g = 0; g < 64; ++g) pixels.push_back(Bgra(r * 4, g * 4, (r ^ g) * 4));
  const std::vector<rgBGRA8> px = ToPixels(pixels);
  struct Case {
    uint32_t wanted;
    bool transparent;
    uint32_t expected;
  };
  const Case cases[] = {
      {0, false, 2},   {1, false, 2},   {2, false, 2},     {2, true, 2},      {3, false, 3},
      {255, false, 255}, {256, false, 256}, {256, true, 256}, {257, false, 256}, {100000, true, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "wanted " << c.wanted << " transparent " << c.transparent);
    ColorQuantizer q(c.wanted);
    q.AddRows(px.data(), static_cast<uint32_t>(px.size()), 1, 0);
    const rgBGRA8 clear = {0, 0, 0, 0};
    if (c.transparent) q.AddRows(&clear, 1, 1, 0);
    uint32_t palette[256];
    const uint32_t n = q.MedianCutPalette(palette);
    EXPECT_EQ(n, c.expected);
    EXPECT_EQ(q.BoxCount(), c.transparent ? n - 1 : n);
    // Every entry is used by the map.
    bool used[256] = {};
    for (uint32_t cell = 0; cell < kQuantCells; ++cell) used[q.InverseMap()[cell]] = true;
    for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(used[i], i < n && (i > 0 || !c.transparent)) << i;
  }
}

TEST(ColorQuantizer, SingleColourCannotBeSplit) {
  const rgBGRA8 px[4] = {{9, 99, 199, 255}, {9, 99, 199, 255}, {9, 99, 199, 255}, {9, 99, 199, 255}};
  ColorQuantizer q(2);
  q.AddRows(px, 2, 2, 8);
  uint32_t palette[256];
  EXPECT_EQ(q.MedianCutPalette(palette), 1u);
  EXPECT_EQ(q.BoxCount(), 1u);
}

TEST(ColorQuantizer, CellCountsSaturate) {
  std::vector<rgBGRA8> px(70000, rgBGRA8{1, 2, 3, 255});
  ColorQuantizer q;
  q.AddRows(px.data(), static_cast<uint32_t>(px.size()), 1, 0);
  q.AddRows(px.data(), 1000, 3, 0);
  EXPECT_EQ(q.CellCount(QuantCell(3, 2, 1)), 65535);
  EXPECT_EQ(q.CellCount(QuantCell(4, 2, 1)), 0);
}

// Saturated cells over many planes push the sums of a box past 32 bits (about 68 million pixels
// at the top plane); the means must stay right.
TEST(ColorQuantizer, LargeSumsDoNotOverflow) {
  std::vector<rgBGRA8> row;
  for (uint32_t g = 0; g < 64; ++g)
    for (uint32_t b = 0; b < 64; ++b)
      row.push_back(rgBGRA8{static_cast<uint8_t>(b * 4), static_cast<uint8_t>(g * 4), 252, 255});
  ColorQuantizer q(2);
  // The same row 36000 times: 147 million pixels, 36000 in each of 4096 cells.
  q.AddRows(row.data(), static_cast<uint32_t>(row.size()), 36000, 0);
  uint32_t palette[256];
  ASSERT_EQ(q.MedianCutPalette(palette), 2u);
  const ColorQuantizer::Box* boxes = q.Boxes();
  EXPECT_EQ(boxes[0].population + boxes[1].population, 4096ull * 36000ull);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(boxes[i].meanR, 252u);
    EXPECT_GE(boxes[i].population, 2048ull * 36000ull - 64 * 36000ull);
    // Blue spans all planes in both parts: mean (pop / 2 + 4 x 31.5 x pop) / pop = 126.
    EXPECT_EQ(boxes[i].meanB, 126u);
  }
  // Green (mean 126, plane 32) splits into planes 0-32 and 33-63.
  EXPECT_EQ(boxes[0].population, 33ull * 64 * 36000);
  EXPECT_EQ(palette[0], Bgra(252, 64, 126));
  EXPECT_EQ(palette[1], Bgra(252, 192, 126));
}

TEST(ColorQuantizer, RefineFromPaletteSource) {
  uint32_t srcPalette[256] = {};
  srcPalette[0] = Bgra(10, 20, 30);
  srcPalette[1] = Bgra(11, 21, 31);  // same cell as entry 0
  srcPalette[2] = Bgra(200, 100, 50);
  srcPalette[3] = Bgra(1, 1, 1, 0);  // transparent
  const uint8_t rows[2][4] = {{0, 1, 1, 2}, {3, 3, 2, 0}};
  ColorQuantizer q(256);
  q.AddRows(&rows[0][0], srcPalette, 4, 2, 4);
  EXPECT_TRUE(q.TransparencySeen());
  EXPECT_EQ(q.CellCount(QuantCellOf(srcPalette[0])), 4);
  uint32_t palette[256];
  const uint32_t n = q.MedianCutPalette(palette);
  ASSERT_EQ(n, 3u);
  ASSERT_TRUE(q.RefinePalette(palette, n, &rows[0][0], srcPalette, 4, 2, 4));
  EXPECT_EQ(palette[0], 0u);
  // Two pixels of entry 0 and two of entry 1 share one palette entry: their mean, rounded.
  const uint8_t shared = q.InverseMap()[QuantCellOf(srcPalette[0])];
  EXPECT_EQ(palette[shared], Bgra(11, 21, 31));
  EXPECT_EQ(palette[q.InverseMap()[QuantCellOf(srcPalette[2])]], srcPalette[2]);
}

// The nearest-colour map of a fixed or given palette against an exhaustive search.
TEST(ColorQuantizer, NearestColorMapMatchesExhaustiveSearch) {
  std::mt19937 rng(7);
  const uint32_t sizes[] = {2, 16, 256};
  for (uint32_t size : sizes) {
    SCOPED_TRACE(size);
    std::vector<uint32_t> palette(size);
    for (uint32_t& c : palette) c = rng() | 0xFF000000u;
    palette[size / 2] &= 0x00FFFFFFu;  // a transparent entry is never chosen
    ColorQuantizer q(size);
    ASSERT_TRUE(q.BuildNearestColorMap(palette.data(), size));
    const uint8_t* map = q.InverseMap();
    std::set<uint32_t> ownCells;
    for (uint32_t c : palette)
      if (c >> 24) ownCells.insert(QuantCellOf(c));
    for (uint32_t cell = 0; cell < kQuantCells; cell += (size == 256 ? 5 : 1)) {
      const uint32_t got = map[cell];
      ASSERT_LT(got, size);
      ASSERT_NE(palette[got] >> 24, 0u) << cell;
      if (ownCells.count(cell)) {
        EXPECT_EQ(QuantCellOf(palette[got]), cell);
        continue;
      }
      int best = INT32_MAX;
      uint32_t bestIndex = 0;
      for (uint32_t i = 0; i < size; ++i) {
        if (!(palette[i] >> 24)) continue;
        const int d = CentreDistance(cell, palette[i]);
        if (d < best) {
          best = d;
          bestIndex = i;
        }
      }
      ASSERT_EQ(got, bestIndex) << "cell " << cell;
    }
  }
}

TEST(ColorQuantizer, NearestColorMapKnownColours) {
  const uint32_t palette[5] = {Bgra(0, 0, 0), Bgra(255, 255, 255), Bgra(255, 0, 0), Bgra(0, 0, 255),
                               Bgra(255, 255, 255)};  // a duplicate of entry 1
  ColorQuantizer q(5);
  ASSERT_TRUE(q.BuildNearestColorMap(palette, 5));
  struct Case {
    uint32_t r, g, b, index;
  };
  const Case cases[] = {
      {250, 10, 10, 2}, {20, 20, 20, 0}, {200, 200, 230, 1}, {10, 10, 180, 3},
      {0, 200, 200, 3},  // cyan-ish: blue is nearer than white or black
      {0, 255, 255, 1},  // equally near white and blue... white is entry 1
      {255, 255, 255, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(q.InverseMap()[QuantCell(c.r, c.g, c.b)], c.index) << c.r << "," << c.g << "," << c.b;

  // Every entry transparent: everything maps to 0.
  const uint32_t clear[2] = {Bgra(255, 255, 255, 0), Bgra(9, 9, 9, 0)};
  ASSERT_TRUE(q.BuildNearestColorMap(clear, 2));
  for (uint32_t cell = 0; cell < kQuantCells; cell += 101) EXPECT_EQ(q.InverseMap()[cell], 0);
}

// ---- Whole images ----

namespace {

struct ImageRef {
  rgImage* p = nullptr;
  explicit ImageRef(rgImage* i) : p(i) {}
  ~ImageRef() {
    if (p) p->Release();
  }
  rgImage* operator->() const { return p; }
};

rgImage* MakeBGRA(uint32_t w, uint32_t h, const std::vector<uint32_t>& colours) {
  rgImage* img = CreateImage(PF_BGRA, w, h, false);
  if (!img) return nullptr;
  for (uint32_t y = 0; y < h; ++y)
    std::memcpy(img->RowBytes(y), colours.data() + static_cast<size_t>(y) * w, w * 4);
  return img;
}

}  // namespace

TEST(ColorQuantizerImages, BuildPaletteOverFrameChainAndFormats) {
  ColorQuantizer q(256);
  uint32_t palette[256];
  uint32_t count = 1234;
  EXPECT_EQ(q.BuildPalette(palette, &count), RG_E_INVALIDARG);  // nothing added yet
  EXPECT_EQ(count, 1234u);
  EXPECT_EQ(q.AddImage(nullptr), RG_E_INVALIDARG);

  // A two-frame BGRA chain: both frames are counted.
  rgImage* first = MakeBGRA(2, 1, {Bgra(8, 16, 24), Bgra(8, 16, 24)});
  rgImage* second = MakeBGRA(1, 2, {Bgra(200, 4, 100), Bgra(200, 4, 100, 0)});
  ASSERT_TRUE(first && second);
  ImageRef chain(first);
  first->GetFrame().next = second;
  second->GetFrame().previous = first;
  ASSERT_EQ(q.AddImage(first), RG_OK);
  EXPECT_EQ(q.ImagesAdded(), 2u);

  // An 8-bit grey image counts its values as grey colours.
  ImageRef grey(CreateImage(PF_L, 3, 1, false));
  ASSERT_TRUE(grey.p);
  grey->RowBytes(0)[0] = grey->RowBytes(0)[1] = grey->RowBytes(0)[2] = 64;
  ASSERT_EQ(q.AddImage(grey.p), RG_OK);
  EXPECT_EQ(q.CellCount(QuantCell(64, 64, 64)), 3);

  // A palette image counts through its palette.
  ImageRef clut(CreateImage(PF_CLUT, 2, 1, false));
  ASSERT_TRUE(clut.p && clut->GetIImage_CLUT());
  uint32_t entries[256] = {};
  entries[5] = Bgra(40, 80, 120);
  clut->GetIImage_CLUT()->SetPalette(entries, 256);
  clut->RowBytes(0)[0] = clut->RowBytes(0)[1] = 5;
  ASSERT_EQ(q.AddImage(clut.p), RG_OK);
  EXPECT_EQ(q.CellCount(QuantCell(40, 80, 120)), 2);
  EXPECT_TRUE(q.TransparencySeen());

  ASSERT_EQ(q.BuildPalette(palette, &count), RG_OK);
  EXPECT_EQ(count, 5u);  // entry 0 for transparency and four colours
  EXPECT_EQ(palette[0], 0u);
  std::set<uint32_t> got(palette + 1, palette + count);
  // Before refinement the entries sit on the cells' corners (multiples of 4).
  EXPECT_EQ(got, (std::set<uint32_t>{Bgra(8, 16, 24), Bgra(200, 4, 100), Bgra(64, 64, 64),
                                     Bgra(40, 80, 120)}));
}

TEST(ColorQuantizerImages, WideImagesAreCountedAsEightBit) {
  ImageRef wide(CreateImage(PF_WBGRA, 2, 1, false));
  ASSERT_TRUE(wide.p);
  rgBGRA16* p = reinterpret_cast<rgBGRA16*>(wide->RowBytes(0));
  p[0] = rgBGRA16{0x1000, 0x2000, 0x3000, 0xFFFF};
  p[1] = rgBGRA16{0xFFFF, 0xFFFF, 0xFFFF, 0x0000};
  ColorQuantizer q(16);
  ASSERT_EQ(q.AddImage(wide.p), RG_OK);
  EXPECT_EQ(q.CellCount(QuantCell(0x30, 0x20, 0x10)), 1);
  EXPECT_TRUE(q.TransparencySeen());
}
