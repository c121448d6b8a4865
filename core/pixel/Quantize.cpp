// Median-cut quantization over a saturating 6-bit histogram. After the cut the histogram's memory
// is reused as the inverse colour map (one index byte per cell), so a quantizer costs one 512 KB
// block plus its boxes.
#include "core/pixel/Quantize.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/pixel/PixelConvert.h"
#include "platform/System.h"

namespace {

constexpr uint32_t kMaxColors = 256;

inline uint32_t ClampWanted(uint32_t n) { return std::clamp<uint32_t>(n, 2, kMaxColors); }

inline void CountCell(uint16_t* hist, uint32_t cell) {
  uint16_t c = hist[cell];
  hist[cell] = static_cast<uint16_t>(c + (c != 0xFFFF));
}

// Releases a temporary image on every path.
struct TempImage {
  rgImage* image = nullptr;
  ~TempImage() {
    if (image) image->Release();
  }
};

}  // namespace

struct ColorQuantizer::State {
  uint16_t* histogram = nullptr;  // kQuantCells counts; afterwards the inverse map (bytes)
  Box boxes[kMaxColors];
  uint32_t boxCount = 0;
  uint32_t wanted = 256;
  bool transparency = false;
  bool transparentEntry = true;  // a cut after transparency keeps entry 0 for it

  uint8_t* Map() { return reinterpret_cast<uint8_t*>(histogram); }

  void ComputeBox(Box& b) const;
  uint32_t Cut(uint32_t target);
  void SplitBox(uint32_t index);
  void FillRegion(const Box& b, uint8_t index);
};

// Scans the box's (tightened) bounds once: plane sums per axis give the tightened bounds, the
// population, the means and the spread. An empty box takes the centre of its bounds and
// population 1 so that it is never chosen for a split.
void ColorQuantizer::State::ComputeBox(Box& b) const {
  uint64_t pr[64] = {}, pg[64] = {}, pb[64] = {};
  for (uint32_t r = b.r0; r <= b.r1; ++r) {
    uint64_t planeSum = 0;
    for (uint32_t g = b.g0; g <= b.g1; ++g) {
      const uint16_t* cell = histogram + (r << 12) + (g << 6);
      uint64_t rowSum = 0;
      for (uint32_t x = b.b0; x <= b.b1; ++x) {
        const uint32_t c = cell[x];
        rowSum += c;
        pb[x] += c;
      }
      pg[g] += rowSum;
      planeSum += rowSum;
    }
    pr[r] = planeSum;
  }
  uint64_t population = 0;
  for (uint32_t r = b.r0; r <= b.r1; ++r) population += pr[r];
  if (population == 0) {
    b.meanR = 2u * (b.r0 + b.r1);
    b.meanG = 2u * (b.g0 + b.g1);
    b.meanB = 2u * (b.b0 + b.b1);
    b.population = 1;
  } else {
    auto tighten = [](const uint64_t* p, uint8_t& lo, uint8_t& hi) {
      while (lo < hi && p[lo] == 0) ++lo;
      while (hi > lo && p[hi] == 0) --hi;
    };
    tighten(pr, b.r0, b.r1);
    tighten(pg, b.g0, b.g1);
    tighten(pb, b.b0, b.b1);
    auto mean = [population](const uint64_t* p, uint32_t lo, uint32_t hi) {
      uint64_t s = 0;
      for (uint32_t v = lo; v <= hi; ++v) s += p[v] * v;
      return static_cast<uint32_t>((population / 2 + 4 * s) / population);
    };
    b.meanR = mean(pr, b.r0, b.r1);
    b.meanG = mean(pg, b.g0, b.g1);
    b.meanB = mean(pb, b.b0, b.b1);
    b.population = population;
  }
  const uint32_t dr = b.r1 - b.r0, dg = b.g1 - b.g0, db = b.b1 - b.b0;
  b.spread = dr * dr + dg * dg + db * db;
}

// Splits box `index` at its mean along the axis where the mean lies deepest inside the box; the
// new part is appended. Both parts keep a partition of the colour cube in their split bounds.
void ColorQuantizer::State::SplitBox(uint32_t index) {
  Box& b = boxes[index];
  const uint32_t m[3] = {(b.meanR + 2) >> 2, (b.meanG + 2) >> 2, (b.meanB + 2) >> 2};
  uint8_t* lo[3] = {&b.r0, &b.g0, &b.b0};
  uint8_t* hi[3] = {&b.r1, &b.g1, &b.b1};
  int axis = -1;
  int best = -1;
  for (int a = 0; a < 3; ++a) {
    if (*hi[a] <= *lo[a]) continue;  // one plane thick: cannot be split along this axis
    const int d = std::min(static_cast<int>(m[a]) - *lo[a], *hi[a] - static_cast<int>(m[a]));
    if (d > best) {
      best = d;
      axis = a;
    }
  }
  if (axis < 0) return;  // single cell (callers never choose such a box)
  uint32_t cut = m[axis];
  if (cut >= *hi[axis]) cut = *hi[axis] - 1u;
  if (cut < *lo[axis]) cut = *lo[axis];

  Box& nb = boxes[boxCount++];
  nb = b;
  uint8_t* splitHi[3] = {&b.sr1, &b.sg1, &b.sb1};
  uint8_t* nLo[3] = {&nb.r0, &nb.g0, &nb.b0};
  uint8_t* nSplitLo[3] = {&nb.sr0, &nb.sg0, &nb.sb0};
  *hi[axis] = static_cast<uint8_t>(cut);
  *splitHi[axis] = static_cast<uint8_t>(cut);
  *nLo[axis] = static_cast<uint8_t>(cut + 1);
  *nSplitLo[axis] = static_cast<uint8_t>(cut + 1);
  ComputeBox(b);
  ComputeBox(nb);
}

uint32_t ColorQuantizer::State::Cut(uint32_t target) {
  target = std::clamp<uint32_t>(target, 1, kMaxColors);
  Box& first = boxes[0];
  first = Box{};
  first.r1 = first.g1 = first.b1 = 63;
  first.sr1 = first.sg1 = first.sb1 = 63;
  boxCount = 1;
  ComputeBox(first);

  // Rule 0: the most populated box that can be split; rule 1: the widest box holding more than
  // the one cell at its mean colour.
  auto find = [this](int rule) {
    int pick = -1;
    uint64_t best = 0;
    for (uint32_t i = 0; i < boxCount; ++i) {
      const Box& b = boxes[i];
      if (b.population <= 1) continue;
      if (rule == 0) {
        if (b.spread != 0 && (pick < 0 || b.population > best)) {
          pick = static_cast<int>(i);
          best = b.population;
        }
      } else {
        const uint32_t atMean = histogram[QuantCell(b.meanR, b.meanG, b.meanB)];
        if (b.population > atMean && (pick < 0 || b.spread > best)) {
          pick = static_cast<int>(i);
          best = b.spread;
        }
      }
    }
    return pick;
  };

  while (boxCount < target) {
    const int preferred = boxCount * 2 < target ? 0 : 1;
    int pick = find(preferred);
    if (pick < 0) pick = find(1 - preferred);
    if (pick < 0) break;
    SplitBox(static_cast<uint32_t>(pick));
  }
  return boxCount;
}

void ColorQuantizer::State::FillRegion(const Box& b, uint8_t index) {
  uint8_t* map = Map();
  const size_t n = static_cast<size_t>(b.sb1 - b.sb0) + 1;
  for (uint32_t r = b.sr0; r <= b.sr1; ++r)
    for (uint32_t g = b.sg0; g <= b.sg1; ++g) std::memset(map + (r << 12) + (g << 6) + b.sb0, index, n);
}

ColorQuantizer::ColorQuantizer(uint32_t wantedColors) {
  State* s = new (std::nothrow) State;
  if (!s) return;
  s->histogram = static_cast<uint16_t*>(plat::AlignedAlloc(kQuantHistogramBytes, 16));
  if (!s->histogram) {
    delete s;
    return;
  }
  s->wanted = ClampWanted(wantedColors);
  state_ = s;
  Clear();
}

ColorQuantizer::~ColorQuantizer() {
  if (!state_) return;
  plat::AlignedFree(state_->histogram);
  delete state_;
}

bool ColorQuantizer::TransparencySeen() const { return state_ && state_->transparency; }
void ColorQuantizer::SetTransparentEntry(bool keep) {
  if (state_) state_->transparentEntry = keep;
}
uint32_t ColorQuantizer::BoxCount() const { return state_ ? state_->boxCount : 0; }
const ColorQuantizer::Box* ColorQuantizer::Boxes() const { return state_ ? state_->boxes : nullptr; }
const uint8_t* ColorQuantizer::InverseMap() const {
  return state_ ? reinterpret_cast<const uint8_t*>(state_->histogram) : nullptr;
}
uint16_t ColorQuantizer::CellCount(uint32_t cell) const {
  return state_ && cell < kQuantCells ? state_->histogram[cell] : 0;
}

void ColorQuantizer::Clear() {
  imagesAdded_ = 0;
  if (!state_) return;
  std::memset(state_->histogram, 0, kQuantHistogramBytes);
  state_->boxCount = 0;
  state_->transparency = false;
}

void ColorQuantizer::AddRows(const rgBGRA8* rows, uint32_t width, uint32_t height,
                             size_t strideBytes) {
  if (!state_ || !rows) return;
  uint16_t* hist = state_->histogram;
  bool transparent = false;
  const uint8_t* row = reinterpret_cast<const uint8_t*>(rows);
  for (uint32_t y = 0; y < height; ++y, row += strideBytes) {
    const rgBGRA8* p = reinterpret_cast<const rgBGRA8*>(row);
    for (uint32_t x = 0; x < width; ++x) {
      const rgBGRA8 c = p[x];
      if (c.a == 0) {
        transparent = true;
        continue;
      }
      CountCell(hist, QuantCell(c.r, c.g, c.b));
    }
  }
  state_->transparency |= transparent;
}

void ColorQuantizer::AddRows(const uint8_t* rows, const uint32_t* palette, uint32_t width,
                             uint32_t height, size_t strideBytes) {
  if (!state_ || !rows || !palette) return;
  // One cell per palette entry; entries with alpha 0 are marked with a cell beyond the cube.
  uint32_t cellOf[256];
  for (uint32_t i = 0; i < 256; ++i)
    cellOf[i] = (palette[i] >> 24) ? QuantCellOf(palette[i]) : kQuantCells;
  uint16_t* hist = state_->histogram;
  bool transparent = false;
  for (uint32_t y = 0; y < height; ++y, rows += strideBytes) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t cell = cellOf[rows[x]];
      if (cell == kQuantCells) {
        transparent = true;
        continue;
      }
      CountCell(hist, cell);
    }
  }
  state_->transparency |= transparent;
}

EngineResult ColorQuantizer::AddImage(const rgImage* image) {
  if (!state_) return RG_E_OUTOFMEMORY;
  if (!image) return RG_E_INVALIDARG;
  for (const rgImage* img = image; img; img = img->GetFrame().next) {
    const uint32_t w = img->Width(), h = img->Height();
    switch (img->Format()) {
      case PF_BGRA:
        AddRows(static_cast<const rgBGRA8*>(img->GetPixels()), w, h, img->StrideBytes());
        break;
      case PF_CLUT:
        AddRows(static_cast<const uint8_t*>(img->GetPixels()), img->Palette(), w, h,
                img->StrideBytes());
        break;
      case PF_L:
      case PF_WL:
      case PF_FL: {
        // Grey counts as its grey ramp: value v is the colour (v, v, v).
        TempImage temp;
        const rgImage* grey = img;
        if (img->Format() != PF_L) {
          temp.image = CreateImage(PF_L, w, h, false);
          if (!temp.image) return RG_E_OUTOFMEMORY;
          const EngineResult r = ConvertToL(temp.image, img, false, false);
          if (Failed(r)) return r;
          grey = temp.image;
        }
        uint16_t* hist = state_->histogram;
        for (uint32_t y = 0; y < h; ++y) {
          const uint8_t* p = grey->RowBytes(y);
          for (uint32_t x = 0; x < w; ++x) CountCell(hist, QuantCell(p[x], p[x], p[x]));
        }
        break;
      }
      case PF_WBGRA:
      case PF_FBGRA: {
        TempImage temp;
        temp.image = CreateImage(PF_BGRA, w, h, false);
        if (!temp.image) return RG_E_OUTOFMEMORY;
        const EngineResult r = ConvertToBGRA(temp.image, img, false);
        if (Failed(r)) return r;
        AddRows(static_cast<const rgBGRA8*>(temp.image->GetPixels()), w, h,
                temp.image->StrideBytes());
        break;
      }
      default:
        return RG_E_COLORFORMAT;
    }
    ++imagesAdded_;
  }
  return RG_OK;
}

uint32_t ColorQuantizer::MedianCutPalette(uint32_t* palette) {
  return MedianCutPalette(palette, state_ ? state_->wanted : 0);
}

uint32_t ColorQuantizer::MedianCutPalette(uint32_t* palette, uint32_t colors) {
  if (!state_ || !palette) return 0;
  State& s = *state_;
  colors = ClampWanted(colors);
  // Entry 0 is kept for transparent pixels when any were seen and the output shows them.
  const uint32_t first = s.transparency && s.transparentEntry ? 1 : 0;
  const uint32_t boxes = s.Cut(colors - first);
  if (first) palette[0] = 0;
  for (uint32_t i = 0; i < boxes; ++i) {
    const Box& b = s.boxes[i];
    palette[first + i] = 0xFF000000u | (b.meanR << 16) | (b.meanG << 8) | b.meanB;
  }
  // The histogram is no longer needed: its memory becomes the inverse map.
  for (uint32_t i = 0; i < boxes; ++i) s.FillRegion(s.boxes[i], static_cast<uint8_t>(first + i));
  return first + boxes;
}

EngineResult ColorQuantizer::BuildPalette(uint32_t* palette, uint32_t* count) {
  if (!state_) return RG_E_OUTOFMEMORY;
  if (!palette || !count || imagesAdded_ == 0) return RG_E_INVALIDARG;
  *count = MedianCutPalette(palette);
  return RG_OK;
}

namespace {

struct ColorSums {
  uint64_t b[256], g[256], r[256], n[256];
};

void ApplySums(const ColorSums& s, uint32_t* palette, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t n = s.n[i];
    if (n == 0) continue;
    const uint32_t b = static_cast<uint32_t>((s.b[i] + n / 2) / n);
    const uint32_t g = static_cast<uint32_t>((s.g[i] + n / 2) / n);
    const uint32_t r = static_cast<uint32_t>((s.r[i] + n / 2) / n);
    palette[i] = (palette[i] & 0xFF000000u) | (r << 16) | (g << 8) | b;
  }
}

}  // namespace

bool ColorQuantizer::RefinePalette(uint32_t* palette, uint32_t count, const rgBGRA8* rows,
                                   uint32_t width, uint32_t height, size_t strideBytes) const {
  if (!state_ || !palette || !rows) return false;
  const uint8_t* map = InverseMap();
  ColorSums s{};
  const uint8_t* row = reinterpret_cast<const uint8_t*>(rows);
  for (uint32_t y = 0; y < height; ++y, row += strideBytes) {
    const rgBGRA8* p = reinterpret_cast<const rgBGRA8*>(row);
    for (uint32_t x = 0; x < width; ++x) {
      const rgBGRA8 c = p[x];
      if (c.a == 0) continue;
      const uint32_t i = map[QuantCell(c.r, c.g, c.b)];
      s.b[i] += c.b;
      s.g[i] += c.g;
      s.r[i] += c.r;
      ++s.n[i];
    }
  }
  ApplySums(s, palette, std::min<uint32_t>(count, 256));
  return true;
}

bool ColorQuantizer::RefinePalette(uint32_t* palette, uint32_t count, const uint8_t* rows,
                                   const uint32_t* srcPalette, uint32_t width, uint32_t height,
                                   size_t strideBytes) const {
  if (!state_ || !palette || !rows || !srcPalette) return false;
  // Count the source indices first, then weigh each source colour once.
  uint64_t uses[256] = {};
  for (uint32_t y = 0; y < height; ++y, rows += strideBytes)
    for (uint32_t x = 0; x < width; ++x) ++uses[rows[x]];
  const uint8_t* map = InverseMap();
  ColorSums s{};
  for (uint32_t k = 0; k < 256; ++k) {
    const uint32_t c = srcPalette[k];
    if (uses[k] == 0 || (c >> 24) == 0) continue;
    const uint32_t i = map[QuantCellOf(c)];
    s.b[i] += uses[k] * (c & 0xFF);
    s.g[i] += uses[k] * ((c >> 8) & 0xFF);
    s.r[i] += uses[k] * ((c >> 16) & 0xFF);
    s.n[i] += uses[k];
  }
  ApplySums(s, palette, std::min<uint32_t>(count, 256));
  return true;
}

// Nearest-colour inverse map. The cube is searched in blocks of 8 x 8 x 8 cells: an entry can be
// nearest to a cell of a block only when its least distance to the block does not exceed the
// smallest greatest distance of any entry, which leaves a short candidate list per block.
// Distances are measured in half-units from each cell's centre (8-bit value 4c + 1.5).
bool ColorQuantizer::BuildNearestColorMap(const uint32_t* palette, uint32_t count) {
  if (!state_ || !palette) return false;
  Clear();
  count = std::min<uint32_t>(count, kMaxColors);
  uint8_t* map = state_->Map();
  std::memset(map, 0, kQuantCells);

  struct Entry {
    int r, g, b;  // doubled 8-bit values
    uint32_t index;
  };
  Entry entries[kMaxColors];
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t c = palette[i];
    if ((c >> 24) == 0) continue;
    entries[n++] = {static_cast<int>(((c >> 16) & 0xFF) * 2), static_cast<int>(((c >> 8) & 0xFF) * 2),
                    static_cast<int>((c & 0xFF) * 2), i};
  }
  if (n == 0) return true;

  // Per axis: least and greatest squared distance from v to the centres lo..hi (doubled units).
  auto axisRange = [](int v, int lo, int hi, int& dmin, int& dmax) {
    const int a = v - lo, b = v - hi;
    dmin = (v < lo) ? a * a : (v > hi ? b * b : 0);
    dmax = std::max(a * a, b * b);
  };
  Entry candidates[kMaxColors];
  for (uint32_t br = 0; br < 64; br += 8)
    for (uint32_t bg = 0; bg < 64; bg += 8)
      for (uint32_t bb = 0; bb < 64; bb += 8) {
        const int lr = 8 * static_cast<int>(br) + 3, hr = lr + 56;
        const int lg = 8 * static_cast<int>(bg) + 3, hg = lg + 56;
        const int lb = 8 * static_cast<int>(bb) + 3, hb = lb + 56;
        int bound = INT32_MAX;
        int dminOf[kMaxColors];
        for (uint32_t e = 0; e < n; ++e) {
          int n0, x0, n1, x1, n2, x2;
          axisRange(entries[e].r, lr, hr, n0, x0);
          axisRange(entries[e].g, lg, hg, n1, x1);
          axisRange(entries[e].b, lb, hb, n2, x2);
          dminOf[e] = n0 + n1 + n2;
          bound = std::min(bound, x0 + x1 + x2);
        }
        uint32_t nc = 0;
        for (uint32_t e = 0; e < n; ++e)
          if (dminOf[e] <= bound) candidates[nc++] = entries[e];
        for (uint32_t r = br; r < br + 8; ++r)
          for (uint32_t g = bg; g < bg + 8; ++g)
            for (uint32_t b = bb; b < bb + 8; ++b) {
              const int cr = 8 * static_cast<int>(r) + 3, cg = 8 * static_cast<int>(g) + 3,
                        cb = 8 * static_cast<int>(b) + 3;
              int best = INT32_MAX;
              uint32_t bestIndex = 0;
              for (uint32_t k = 0; k < nc; ++k) {
                const int dr = candidates[k].r - cr, dg = candidates[k].g - cg,
                          db = candidates[k].b - cb;
                const int d = dr * dr + dg * dg + db * db;
                if (d < best) {
                  best = d;
                  bestIndex = candidates[k].index;
                }
              }
              map[(r << 12) | (g << 6) | b] = static_cast<uint8_t>(bestIndex);
            }
      }
  // A palette colour always maps to its own entry (the first of equal cells), so that pixels
  // holding exactly a palette colour stay exact.
  for (uint32_t e = n; e-- > 0;) {
    const uint32_t c = palette[entries[e].index];
    map[QuantCellOf(c)] = static_cast<uint8_t>(entries[e].index);
  }
  return true;
}
