// Filtered resampling with a separable 4-tap cubic kernel.
//
// A horizontal pass filters source rows into a ring of four intermediate rows per strip, and a
// vertical pass combines the four ring rows into each destination row. Integer formats work in
// fixed point (2^14 weights; 8-bit intermediate rows keep 7 extra bits), float formats in float.
// Destination pixel (x, y) samples the source at (x x horizontal step, y x vertical step): the
// top-left corners of both images coincide. Positions are kept in 64 bits, so no image size can
// wrap them.
//
// Taps outside the image read the edge pixel (edge replication). The source is only read: the
// taps of edge columns and rows are clamped to the image instead of writing replicated pixels
// into its padding, which parallel strips share and which holds the border of a drawable image.
#include "core/resize/FilterResample.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "core/foundation/CpuFeatures.h"
#include "core/image/Image.h"
#include "core/resize/BoxReduce.h"
#include "core/resize/FilterResampleKernels.h"
#include "platform/System.h"
#include "platform/Tasks.h"

namespace {

using namespace resize_detail;

// ---- The Catmull-Rom table --------------------------------------------------------------------

// Cubic convolution with a = -0.5. At the distances the table uses (multiples of 1/256) every
// term is exact in double precision, so the table does not depend on the evaluation order.
constexpr double CatmullRom(double d) {
  return d < 1.0 ? 1.5 * d * d * d - 2.5 * d * d + 1.0
                 : -0.5 * d * d * d + 2.5 * d * d - 4.0 * d + 2.0;
}

struct alignas(16) WeightTable {
  int16_t w[kFilterPhases * kFilterTaps];
};

constexpr int16_t ToWeight(double k) {
  // x 16384, plus 0.5, cut toward zero.
  return static_cast<int16_t>(static_cast<int32_t>(k * 16384.0 + 0.5));
}

constexpr WeightTable MakeCatmullRomTable() {
  WeightTable t{};
  for (uint32_t i = 0; i < kFilterPhases; ++i) {
    const double f = static_cast<double>(i) / 256.0;
    t.w[i * 4 + 0] = ToWeight(CatmullRom(1.0 + f));
    t.w[i * 4 + 1] = ToWeight(CatmullRom(f));
    t.w[i * 4 + 2] = ToWeight(CatmullRom(1.0 - f));
    t.w[i * 4 + 3] = ToWeight(CatmullRom(2.0 - f));
  }
  return t;
}

constexpr WeightTable kCatmullRom = MakeCatmullRomTable();
static_assert(kCatmullRom.w[128 * 4 + 0] == -1023 && kCatmullRom.w[128 * 4 + 1] == 9216);

// ---- Fused box reduction ----------------------------------------------------------------------

// A reduction by more than half resamples to the destination size x n (n = 2^k) and averages the
// n x n blocks of that result. For the integer formats each strip does both at once: it filters n
// rows of the larger image into a small block of its own and reduces them into one destination
// row, with the arithmetic of ReduceByPowerOfTwo (the block's sum plus n^2 / 2, shifted right by
// log2(n^2)). The result is that of the two steps, without the larger image ever being stored.
using BoxRowFn = void (*)(uint8_t* dst, const uint8_t* rows, size_t stride, uint32_t width);

constexpr uint32_t Log2Of(uint32_t n) { return n == 2 ? 1 : n == 4 ? 2 : n == 8 ? 3 : 4; }

template <class T, int C, uint32_t N>
void BoxRowPlain(uint8_t* dstBytes, const uint8_t* rows, size_t stride, uint32_t width) {
  constexpr uint32_t kShift = 2 * Log2Of(N), kRound = (N * N) / 2;
  T* dst = reinterpret_cast<T*>(dstBytes);
  for (uint32_t x = 0; x < width; ++x) {
    uint32_t sum[C] = {};
    for (uint32_t r = 0; r < N; ++r) {
      const T* s = reinterpret_cast<const T*>(rows + r * stride) + static_cast<size_t>(x) * N * C;
      for (uint32_t i = 0; i < N * C; ++i) sum[i % C] += s[i];
    }
    for (int c = 0; c < C; ++c) dst[static_cast<size_t>(x) * C + c] = static_cast<T>((sum[c] + kRound) >> kShift);
  }
}

// 8-bit BGRA: sums of up to 256 samples of 255 fit 16-bit lanes.
template <uint32_t N>
void BoxRowBGRA_Sse2(uint8_t* dst, const uint8_t* rows, size_t stride, uint32_t width) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi16(static_cast<short>((N * N) / 2));
  constexpr int kShift = 2 * Log2Of(N);
  uint32_t x = 0;
  if constexpr (N == 2) {
    const uint8_t* s0 = rows;
    const uint8_t* s1 = rows + stride;
    for (; x + 2 <= width; x += 2) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + size_t{x} * 8));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + size_t{x} * 8));
      const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
      const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
      __m128i sum = _mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
      sum = _mm_srli_epi16(_mm_add_epi16(sum, round), kShift);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + size_t{x} * 4), _mm_packus_epi16(sum, sum));
    }
    if (x < width) BoxRowPlain<uint8_t, 4, N>(dst + size_t{x} * 4, rows + size_t{x} * 8, stride, width - x);
  } else {
    for (; x < width; ++x) {
      __m128i acc = zero;
      for (uint32_t r = 0; r < N; ++r) {
        const uint8_t* s = rows + r * stride + size_t{x} * N * 4;
        for (uint32_t i = 0; i < N; i += 4) {
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4));
          acc = _mm_add_epi16(acc, _mm_add_epi16(_mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero)));
        }
      }
      __m128i sum = _mm_add_epi16(acc, _mm_srli_si128(acc, 8));
      sum = _mm_srli_epi16(_mm_add_epi16(sum, round), kShift);
      const int32_t px = _mm_cvtsi128_si32(_mm_packus_epi16(sum, sum));
      std::memcpy(dst + size_t{x} * 4, &px, 4);
    }
  }
}

template <class T, int C>
BoxRowFn PlainBoxFor(uint32_t n) {
  switch (n) {
    case 2: return BoxRowPlain<T, C, 2>;
    case 4: return BoxRowPlain<T, C, 4>;
    case 8: return BoxRowPlain<T, C, 8>;
    default: return BoxRowPlain<T, C, 16>;
  }
}

// The box routine of an integer format and ratio 2, 4, 8 or 16; null for the float formats.
BoxRowFn ChooseBoxRow(PixelFormat format, uint32_t n) {
  switch (format) {
    case PF_BGRA:
      if (CpuFeatures.sse2) {
        switch (n) {
          case 2: return BoxRowBGRA_Sse2<2>;
          case 4: return BoxRowBGRA_Sse2<4>;
          case 8: return BoxRowBGRA_Sse2<8>;
          default: return BoxRowBGRA_Sse2<16>;
        }
      }
      return PlainBoxFor<uint8_t, 4>(n);
    case PF_L: return PlainBoxFor<uint8_t, 1>(n);
    case PF_WBGRA: return PlainBoxFor<uint16_t, 4>(n);
    case PF_WL: return PlainBoxFor<uint16_t, 1>(n);
    default: return nullptr;
  }
}

// ---- Strips -----------------------------------------------------------------------------------

struct Strip {
  ImageBand band;  // first = source, second = destination
  const uint8_t* abortFlag;
  plat::TaskGroup* group;
  const uint8_t* srcPixels;
  uint8_t* dstPixels;
  size_t srcStride;
  size_t dstStride;
  uint64_t position;  // 16.16 source row of the strip's first destination row
  uint64_t vstep;
  uint32_t lastRow;
  uint32_t rowBytes;  // bytes of one ring row
  HorizontalFn horizontal;
  VerticalFn vertical;
  const HContext* context;
  const void* vweights;     // weight table of the vertical pass (int16 or float, phase-major)
  uint32_t vphaseBytes;     // bytes per phase in it
  uint8_t* ring[4];
  // Fused box reduction (boxRatio n > 1): the filtered rows are rows of an image n times the
  // destination in both axes; n of them at a time go into boxRows and are reduced into one
  // destination row by `box`.
  uint32_t boxRatio;
  BoxRowFn box;
  uint8_t* boxRows;
  size_t boxStride;
};

void RunStrip(Strip& s) {
  const int64_t last = s.lastRow;
  auto clampRow = [last](int64_t r) -> int64_t { return r < 0 ? 0 : (r > last ? last : r); };
  uint8_t* ring[4] = {s.ring[0], s.ring[1], s.ring[2], s.ring[3]};
  int64_t rowOf[4];  // the source row each ring slot holds
  const uint32_t n = s.boxRatio;
  const uint32_t width = s.band.second->Width() * n;  // of the filtered rows

  // Fills slot i with source row r; a row equal to the slot before it is copied, not filtered.
  auto fill = [&](int i, int64_t r) {
    r = clampRow(r);
    if (i > 0 && rowOf[i - 1] == r)
      std::memcpy(ring[i], ring[i - 1], s.rowBytes);
    else
      s.horizontal(*s.context, ring[i], s.srcPixels + static_cast<size_t>(r) * s.srcStride);
    rowOf[i] = r;
  };

  uint64_t p = s.position;
  int64_t c = static_cast<int64_t>(p >> 16);
  for (int i = 0; i < 4; ++i) fill(i, c - 1 + i);

  // Filtered rows: the destination rows, or n times as many when a box reduction follows.
  const uint64_t endRow = static_cast<uint64_t>(s.band.endRow) * n;
  for (uint64_t y = static_cast<uint64_t>(s.band.firstRow) * n; y < endRow; ++y) {
    if (AbortRequested(s.abortFlag)) {
      if (s.group) s.group->Cancel();
      return;
    }
    const int64_t row = static_cast<int64_t>(p >> 16);
    const uint32_t phase = static_cast<uint32_t>(p >> 8) & 255;
    p += s.vstep;
    const int64_t d = row - c;
    if (d >= 4) {
      for (int i = 0; i < 4; ++i) fill(i, row - 1 + i);
    } else if (d > 0) {
      // Keep the rows still needed, filter only the new ones.
      uint8_t* old[4] = {ring[0], ring[1], ring[2], ring[3]};
      int64_t oldRow[4] = {rowOf[0], rowOf[1], rowOf[2], rowOf[3]};
      for (int i = 0; i < 4; ++i) {
        ring[i] = old[(i + d) & 3];
        rowOf[i] = i + d < 4 ? oldRow[i + d] : -1;
      }
      for (int i = static_cast<int>(4 - d); i < 4; ++i) fill(i, row - 1 + i);
    }
    c = row;
    const void* w = static_cast<const uint8_t*>(s.vweights) + phase * s.vphaseBytes;
    if (n == 1) {
      s.vertical(w, s.dstPixels + static_cast<size_t>(y) * s.dstStride, ring, width);
    } else {
      const uint32_t slot = static_cast<uint32_t>(y % n);
      s.vertical(w, s.boxRows + slot * s.boxStride, ring, width);
      if (slot == n - 1)
        s.box(s.dstPixels + static_cast<size_t>(y / n) * s.dstStride, s.boxRows, s.boxStride, width / n);
    }
  }
}

// ---- Routine choice ---------------------------------------------------------------------------

struct Routines {
  HorizontalFn h;
  VerticalFn v;
  uint32_t intermediateBytes;  // per pixel
  bool isFloat;
};

// The horizontal routine for a format and column layout (0 column table, 1 exact 2x, 2 exact 4x).
Routines ChooseRoutines(PixelFormat format, int layout) {
  const CpuFeatureFlags& cpu = CpuFeatures;
  Routines r{};
  switch (format) {
    case PF_BGRA:
      r.h = (cpu.ssse3 && CanUseAvx2(cpu)) ? HorizontalBGRA_Avx2(layout)
            : cpu.ssse3 ? HorizontalBGRA_Ssse3(layout)
            : cpu.sse2 ? HorizontalBGRA_Sse2(layout)
                       : HorizontalPlain(format, layout);
      r.v = (cpu.sse2 && CanUseAvx2(cpu)) ? VerticalI8_Avx2(4) : cpu.sse2 ? VerticalI8_Sse2(4) : VerticalPlain(format);
      r.intermediateBytes = 8;
      break;
    case PF_L:
      r.h = cpu.sse41 ? HorizontalL_Sse41(layout)
            : cpu.sse2 ? HorizontalL_Sse2(layout)
                       : HorizontalPlain(format, layout);
      r.v = (cpu.sse2 && CanUseAvx2(cpu)) ? VerticalI8_Avx2(1) : cpu.sse2 ? VerticalI8_Sse2(1) : VerticalPlain(format);
      r.intermediateBytes = 2;
      break;
    case PF_WBGRA:
      r.h = cpu.sse41 ? HorizontalWBGRA_Sse41(layout) : HorizontalPlain(format, layout);
      r.v = cpu.sse41 ? VerticalW_Sse41(4) : VerticalPlain(format);
      r.intermediateBytes = 8;
      break;
    case PF_WL:
      r.h = cpu.sse41 ? HorizontalWL_Sse41(layout) : HorizontalPlain(format, layout);
      r.v = cpu.sse41 ? VerticalW_Sse41(1) : VerticalPlain(format);
      r.intermediateBytes = 2;
      break;
    case PF_FBGRA:
      r.h = cpu.sse ? HorizontalFBGRA_Sse(layout) : HorizontalPlain(format, layout);
      r.v = cpu.sse ? VerticalF_Sse(4) : VerticalPlain(format);
      r.intermediateBytes = 16;
      r.isFloat = true;
      break;
    case PF_FL:
      r.h = (cpu.sse && cpu.sse3) ? HorizontalFL_Sse3(layout) : HorizontalPlain(format, layout);
      r.v = cpu.sse ? VerticalF_Sse(1) : VerticalPlain(format);
      r.intermediateBytes = 4;
      r.isFloat = true;
      break;
    default:
      break;
  }
  return r;
}

// Frees the call's blocks on every way out.
struct Blocks {
  void* floatTable = nullptr;
  void* columns = nullptr;
  void* rings = nullptr;
  void* boxRows = nullptr;
  Strip* strips = nullptr;
  ~Blocks() {
    plat::AlignedFree(floatTable);
    plat::AlignedFree(columns);
    plat::AlignedFree(rings);
    plat::AlignedFree(boxRows);
    delete[] strips;
  }
};

}  // namespace

namespace resize_detail {

namespace {
template <class F>
HorizontalFn PlainFor(int layout) {
  switch (layout) {
    case kLayout2x: return HorizontalPlainRow<F, kLayout2x>;
    case kLayout4x: return HorizontalPlainRow<F, kLayout4x>;
    default: return HorizontalPlainRow<F, kLayoutTable>;
  }
}

template <int C>
void VerticalInt8Plain(const void* w, uint8_t* dst, uint8_t* const rows[4], uint32_t width) {
  VerticalInt8Range<(1 << 20)>(static_cast<const int16_t*>(w), dst, rows, 0, static_cast<size_t>(width) * C);
}
template <int C>
void VerticalInt16Plain(const void* w, uint8_t* dst, uint8_t* const rows[4], uint32_t width) {
  VerticalInt16Range<8192>(static_cast<const int16_t*>(w), reinterpret_cast<uint16_t*>(dst), rows, 0,
                           static_cast<size_t>(width) * C);
}
template <int C>
void VerticalFloatPlain(const void* w, uint8_t* dst, uint8_t* const rows[4], uint32_t width) {
  VerticalFloatRange(static_cast<const float*>(w), reinterpret_cast<float*>(dst), rows, 0,
                     static_cast<size_t>(width) * C);
}
}  // namespace

HorizontalFn HorizontalPlain(PixelFormat format, int layout) {
  switch (format) {
    case PF_BGRA: return PlainFor<Int8Format<4>>(layout);
    case PF_WBGRA: return PlainFor<Int16Format<4>>(layout);
    case PF_FBGRA: return PlainFor<FloatBGRAFormat>(layout);
    case PF_L: return PlainFor<Int8Format<1>>(layout);
    case PF_WL: return PlainFor<Int16Format<1>>(layout);
    case PF_FL: return PlainFor<FloatGreyFormat>(layout);
    default: return nullptr;
  }
}

// The plain vertical passes round: half a unit is added before the shift.
VerticalFn VerticalPlain(PixelFormat format) {
  switch (format) {
    case PF_BGRA: return VerticalInt8Plain<4>;
    case PF_WBGRA: return VerticalInt16Plain<4>;
    case PF_FBGRA: return VerticalFloatPlain<4>;
    case PF_L: return VerticalInt8Plain<1>;
    case PF_WL: return VerticalInt16Plain<1>;
    case PF_FL: return VerticalFloatPlain<1>;
    default: return nullptr;
  }
}

}  // namespace resize_detail

const int16_t* CatmullRomWeights() { return kCatmullRom.w; }

namespace {

// Resamples source into an image boxRatio times the destination in both axes; with boxRatio 1
// that is the destination itself, otherwise the strips reduce the filtered rows into it as they
// go (integer formats only).
EngineResult ResampleInto(const int16_t* weights, rgImage* destination, const rgImage* source,
                          const uint8_t* abortFlag, uint32_t boxRatio) {
  if (weights == nullptr || destination == nullptr || source == nullptr) return RG_E_INVALIDARG;
  const PixelFormat format = source->Format();
  if (destination->Format() != format) return RG_E_GENERAL;
  if (format > PF_FL) return RG_E_COLORFORMAT;
  const uint32_t sw = source->Width(), sh = source->Height();
  if (sw == 0 || sh == 0 || destination->Width() == 0 || destination->Height() == 0) return RG_E_INVALIDARG;
  // The size of the filtered image (the destination's unless a box reduction follows).
  const uint32_t dw = destination->Width() * boxRatio, dh = destination->Height() * boxRatio;
  BoxRowFn box = nullptr;
  if (boxRatio > 1) {
    box = ChooseBoxRow(format, boxRatio);
    if (box == nullptr) return RG_E_COLORFORMAT;
  }

  // 16.16 steps and positions in 64 bits: y x vstep stays below sh x 65536.
  const uint64_t vstep = (static_cast<uint64_t>(sh) << 16) / dh;
  const uint64_t hstep = (static_cast<uint64_t>(sw) << 16) / dw;

  const bool exact2 = static_cast<uint64_t>(dw) == 2ull * sw && static_cast<uint64_t>(dh) == 2ull * sh;
  const bool exact4 = static_cast<uint64_t>(dw) == 4ull * sw && static_cast<uint64_t>(dh) == 4ull * sh;
  const int layout = exact4 ? kLayout4x : exact2 ? kLayout2x : kLayoutTable;
  const Routines routines = ChooseRoutines(format, layout);

  Blocks blocks;
  const void* table = weights;
  uint32_t phaseBytes = 8;
  if (routines.isFloat) {
    float* f = static_cast<float*>(plat::AlignedAlloc(kFilterPhases * kFilterTaps * sizeof(float), 16));
    if (f == nullptr) return RG_E_OUTOFMEMORY;
    blocks.floatTable = f;
    for (uint32_t i = 0; i < kFilterPhases * kFilterTaps; ++i) f[i] = weights[i] * (1.0f / 16384.0f);  // 2^-14
    table = f;
    phaseBytes = 16;
  }

  HContext ctx{};
  ctx.dstWidth = dw;
  ctx.srcWidth = sw;
  ctx.step = hstep;
  ctx.phaseBytes = phaseBytes;
  ctx.table = table;
  if (layout == kLayoutTable) {
    // Column table: per column the four weights of its phase and the source column of its
    // second tap (the integer part of its position), plus 8 zero-weight spare entries.
    const uint64_t entries = static_cast<uint64_t>(dw) + 8;
    const uint64_t bytes = entries * (phaseBytes + 4);
    if (bytes > SIZE_MAX / 2) return RG_E_OUTOFMEMORY;
    uint8_t* block = static_cast<uint8_t*>(plat::AlignedAlloc(static_cast<size_t>(bytes), 16));
    if (block == nullptr) return RG_E_OUTOFMEMORY;
    blocks.columns = block;
    uint32_t* base = reinterpret_cast<uint32_t*>(block + entries * phaseBytes);
    uint64_t pos = 0;  // x x hstep
    for (uint32_t x = 0; x < dw; ++x, pos += hstep) {
      const uint32_t phase = static_cast<uint32_t>(pos >> 8) & 255;
      std::memcpy(block + static_cast<size_t>(x) * phaseBytes,
                  static_cast<const uint8_t*>(table) + phase * phaseBytes, phaseBytes);
      base[x] = static_cast<uint32_t>(pos >> 16);
    }
    std::memset(block + static_cast<size_t>(dw) * phaseBytes, 0, 8 * phaseBytes);
    for (uint32_t x = dw; x < dw + 8; ++x) base[x] = base[dw - 1];
    ctx.colWeights = block;
    ctx.colBase = base;
  }
  // Columns whose four taps (base - 1 .. base + 2) all lie inside the source row read it
  // directly; the columns before and after clamp their taps.
  {
    auto baseOf = [&](uint32_t x) -> uint64_t {
      if (layout == kLayout2x) return x >> 1;
      if (layout == kLayout4x) return x >> 2;
      return ctx.colBase[x];
    };
    uint32_t lo = 0;
    while (lo < dw && baseOf(lo) < 1) ++lo;
    uint32_t hi = lo;
    while (hi < dw && baseOf(hi) + 2 <= static_cast<uint64_t>(sw) - 1) ++hi;
    ctx.interiorBegin = lo;
    ctx.interiorEnd = hi;
  }

  // Strips and their rings of four intermediate rows.
  blocks.strips = new (std::nothrow) Strip[kMaxBands];
  if (blocks.strips == nullptr) return RG_E_OUTOFMEMORY;
  Strip* strips = blocks.strips;
  // At least 40960 filtered pixels a strip.
  const uint32_t minPixels = std::max<uint32_t>(1, 40960 / (boxRatio * boxRatio));
  const uint32_t count = SplitIntoBands(strips, sizeof(Strip), destination,
                                        const_cast<rgImage*>(source), minPixels,
                                        const_cast<uint8_t*>(abortFlag));
  const uint64_t rowBytes = ((static_cast<uint64_t>(dw) + 15) & ~uint64_t{15}) * routines.intermediateBytes;
  if (rowBytes > UINT32_MAX || rowBytes * 4 * count > SIZE_MAX / 2) return RG_E_OUTOFMEMORY;
  uint8_t* rings = static_cast<uint8_t*>(plat::AlignedAlloc(static_cast<size_t>(rowBytes * 4 * count), 16));
  if (rings == nullptr) return RG_E_OUTOFMEMORY;
  blocks.rings = rings;
  // Each strip's block of boxRatio filtered rows.
  uint64_t boxStride = 0;
  if (box != nullptr) {
    boxStride = ((static_cast<uint64_t>(dw) * BytesPerPixel(format)) + 31) & ~uint64_t{15};
    const uint64_t bytes = boxStride * boxRatio * count;
    if (bytes > SIZE_MAX / 2) return RG_E_OUTOFMEMORY;
    blocks.boxRows = plat::AlignedAlloc(static_cast<size_t>(bytes), 16);
    if (blocks.boxRows == nullptr) return RG_E_OUTOFMEMORY;
  }

  for (uint32_t i = 0; i < count; ++i) {
    Strip& s = strips[i];
    s.abortFlag = abortFlag;
    s.group = nullptr;
    s.srcPixels = static_cast<const uint8_t*>(source->GetPixels());
    s.dstPixels = static_cast<uint8_t*>(destination->GetPixels());
    s.srcStride = source->StrideBytes();
    s.dstStride = destination->StrideBytes();
    s.position = static_cast<uint64_t>(s.band.firstRow) * boxRatio * vstep;
    s.vstep = vstep;
    s.lastRow = sh - 1;
    s.rowBytes = static_cast<uint32_t>(rowBytes);
    s.horizontal = routines.h;
    s.vertical = routines.v;
    s.context = &ctx;
    s.vweights = table;
    s.vphaseBytes = phaseBytes;
    for (int j = 0; j < 4; ++j) s.ring[j] = rings + (static_cast<size_t>(i) * 4 + j) * rowBytes;
    s.boxRatio = boxRatio;
    s.box = box;
    s.boxRows = box ? static_cast<uint8_t*>(blocks.boxRows) + static_cast<size_t>(i) * boxRatio * boxStride : nullptr;
    s.boxStride = static_cast<size_t>(boxStride);
  }

  if (count <= 1) {
    RunStrip(strips[0]);
  } else {
    ParallelSection section;
    plat::TaskGroup group;
    for (uint32_t i = 0; i < count; ++i) {
      Strip* s = &strips[i];
      s->group = &group;
      group.Run([s] { RunStrip(*s); });
    }
    group.Wait();
  }
  return AbortRequested(abortFlag) ? RG_E_CANCELLED : RG_OK;
}

}  // namespace

EngineResult ResampleFiltered(const int16_t* weights, rgImage* destination, const rgImage* source,
                              const uint8_t* abortFlag) {
  return ResampleInto(weights, destination, source, abortFlag, 1);
}

namespace {
EngineResult ResampleCatmullRom(rgImage* destination, const rgImage* source,
                                const uint8_t* abortFlag) {
  return ResampleFiltered(kCatmullRom.w, destination, source, abortFlag);
}
}  // namespace

EngineResult ResizeCubic(rgImage* destination, const rgImage* source, const uint8_t* abortFlag) {
  if (destination == nullptr || source == nullptr) return RG_E_INVALIDARG;
  const PixelFormat format = source->Format();
  if (destination->Format() != format) return RG_E_GENERAL;
  // A reduction by more than half that is no exact power of two: the integer formats filter and
  // box-reduce in one pass (ratios 2 to 16; the same pixels as the two steps).
  const uint32_t dw = destination->Width(), dh = destination->Height();
  const uint32_t k = PowerOfTwoPreReduction(dw, dh, source->Width(), source->Height());
  const bool exact = k != 0 && (static_cast<uint64_t>(dw) << k) == source->Width() &&
                     (static_cast<uint64_t>(dh) << k) == source->Height();
  if (k >= 1 && k <= 4 && !exact && ChooseBoxRow(format, 1u << k) != nullptr)
    return ResampleInto(kCatmullRom.w, destination, source, abortFlag, 1u << k);
  return ResampleWithBoxReduction(destination, source, abortFlag, ResampleCatmullRom);
}
