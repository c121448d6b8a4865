// Row routines of the filtered resampler (internal to core/resize).
//
// Horizontal routines fill one intermediate row of destination-width pixels from one source row;
// vertical routines write one destination row from four intermediate rows. The plain routines
// are templates here because the vector routines use them for edge columns and row tails, which
// keeps both paths on the same arithmetic.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/image/Image.h"

namespace resize_detail {

// How a horizontal routine finds the taps and weights of a column.
enum : int {
  kLayoutTable = 0,  // column table
  kLayout2x = 1,     // exact 2x enlargement: phases 0 and 128 alternate
  kLayout4x = 2,     // exact 4x enlargement: phases 0, 64, 128, 192
};

// Shared read-only by all strips of one call.
struct HContext {
  uint32_t dstWidth;
  uint32_t srcWidth;
  uint64_t step;             // 16.16 horizontal step
  uint32_t phaseBytes;       // 8 (int16 weights) or 16 (float weights)
  const void* table;         // weights, phase-major
  const void* colWeights;    // column table: the four weights of each column (table layout)
  const uint32_t* colBase;   // column table: source column of each column's second tap
  uint32_t interiorBegin;    // columns [begin, end) have all four taps inside the source row
  uint32_t interiorEnd;
};

using HorizontalFn = void (*)(const HContext& ctx, void* out, const uint8_t* srcRow);
using VerticalFn = void (*)(const void* weights, uint8_t* dstRow, uint8_t* const rows[4],
                            uint32_t width);

// ---- Column geometry --------------------------------------------------------------------------

template <int L>
inline uint32_t ColumnBase(const HContext& c, uint32_t x) {
  if constexpr (L == kLayout2x) return x >> 1;
  else if constexpr (L == kLayout4x) return x >> 2;
  else return c.colBase[x];
}

template <class W, int L>
inline const W* ColumnWeights(const HContext& c, uint32_t x) {
  if constexpr (L == kLayout2x) return static_cast<const W*>(c.table) + ((x & 1u) << 7) * 4;
  else if constexpr (L == kLayout4x) return static_cast<const W*>(c.table) + ((x & 3u) << 6) * 4;
  else return static_cast<const W*>(c.colWeights) + static_cast<size_t>(x) * 4;
}

// ---- Per-format arithmetic --------------------------------------------------------------------

inline int16_t Saturate16(int32_t v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}
inline uint16_t ClampU16(int32_t v) { return static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v)); }
inline uint8_t ClampU8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// 8-bit samples to intermediate value x 128: sum >> 7, saturated.
template <int C>
struct Int8Format {
  using Src = uint8_t;
  using Inter = int16_t;
  using W = int16_t;
  static constexpr int kChannels = C;
  static void Column(const Src* row, const size_t t[4], const W* w, Inter* out) {
    for (int c = 0; c < C; ++c) {
      const int32_t sum = row[t[0] * C + c] * w[0] + row[t[1] * C + c] * w[1] +
                          row[t[2] * C + c] * w[2] + row[t[3] * C + c] * w[3];
      out[c] = Saturate16(sum >> 7);
    }
  }
};

// 16-bit samples: sum >> 14, clamped to 0..65535.
template <int C>
struct Int16Format {
  using Src = uint16_t;
  using Inter = uint16_t;
  using W = int16_t;
  static constexpr int kChannels = C;
  static void Column(const Src* row, const size_t t[4], const W* w, Inter* out) {
    for (int c = 0; c < C; ++c) {
      const int32_t sum = row[t[0] * C + c] * w[0] + row[t[1] * C + c] * w[1] +
                          row[t[2] * C + c] * w[2] + row[t[3] * C + c] * w[3];
      out[c] = ClampU16(sum >> 14);
    }
  }
};

// Float BGRA: ((s0 w0 + s1 w1) + s2 w2) + s3 w3 per channel, the order of the vector lanes.
struct FloatBGRAFormat {
  using Src = float;
  using Inter = float;
  using W = float;
  static constexpr int kChannels = 4;
  static void Column(const Src* row, const size_t t[4], const W* w, Inter* out) {
    for (int c = 0; c < 4; ++c) {
      float acc = row[t[0] * 4 + c] * w[0];
      acc = acc + row[t[1] * 4 + c] * w[1];
      acc = acc + row[t[2] * 4 + c] * w[2];
      out[c] = acc + row[t[3] * 4 + c] * w[3];
    }
  }
};

// Float grey: (s0 w0 + s1 w1) + (s2 w2 + s3 w3), the order of the horizontal adds.
struct FloatGreyFormat {
  using Src = float;
  using Inter = float;
  using W = float;
  static constexpr int kChannels = 1;
  static void Column(const Src* row, const size_t t[4], const W* w, Inter* out) {
    const float p0 = row[t[0]] * w[0], p1 = row[t[1]] * w[1];
    const float p2 = row[t[2]] * w[2], p3 = row[t[3]] * w[3];
    out[0] = (p0 + p1) + (p2 + p3);
  }
};

// Columns [x0, x1) with clamped taps (tap -1 reads column 0, taps past the end the last column).
template <class F, int L>
void HorizontalClamped(const HContext& ctx, typename F::Inter* out, const typename F::Src* row,
                       uint32_t x0, uint32_t x1) {
  const int64_t last = static_cast<int64_t>(ctx.srcWidth) - 1;
  for (uint32_t x = x0; x < x1; ++x) {
    const int64_t b = ColumnBase<L>(ctx, x);
    size_t t[4];
    for (int j = 0; j < 4; ++j) {
      int64_t k = b - 1 + j;
      t[j] = static_cast<size_t>(k < 0 ? 0 : (k > last ? last : k));
    }
    F::Column(row, t, ColumnWeights<typename F::W, L>(ctx, x), out + static_cast<size_t>(x) * F::kChannels);
  }
}

// Columns [x0, x1) inside the interior.
template <class F, int L>
void HorizontalDirect(const HContext& ctx, typename F::Inter* out, const typename F::Src* row,
                      uint32_t x0, uint32_t x1) {
  for (uint32_t x = x0; x < x1; ++x) {
    const size_t b = ColumnBase<L>(ctx, x);
    const size_t t[4] = {b - 1, b, b + 1, b + 2};
    F::Column(row, t, ColumnWeights<typename F::W, L>(ctx, x), out + static_cast<size_t>(x) * F::kChannels);
  }
}

// The edge columns on both sides of the interior.
template <class F, int L>
void HorizontalEdges(const HContext& ctx, typename F::Inter* out, const typename F::Src* row) {
  HorizontalClamped<F, L>(ctx, out, row, 0, ctx.interiorBegin);
  HorizontalClamped<F, L>(ctx, out, row, ctx.interiorEnd, ctx.dstWidth);
}

template <class F, int L>
void HorizontalPlainRow(const HContext& ctx, void* out, const uint8_t* srcRow) {
  auto* o = static_cast<typename F::Inter*>(out);
  auto* r = reinterpret_cast<const typename F::Src*>(srcRow);
  HorizontalEdges<F, L>(ctx, o, r);
  HorizontalDirect<F, L>(ctx, o, r, ctx.interiorBegin, ctx.interiorEnd);
}

// ---- Vertical arithmetic ----------------------------------------------------------------------

// 8-bit output from i16 rows: (sum + round) >> 21, clamped. Elements [i0, i1).
template <int32_t Round>
void VerticalInt8Range(const int16_t* w, uint8_t* dst, uint8_t* const rows[4], size_t i0, size_t i1) {
  const int16_t* r0 = reinterpret_cast<const int16_t*>(rows[0]);
  const int16_t* r1 = reinterpret_cast<const int16_t*>(rows[1]);
  const int16_t* r2 = reinterpret_cast<const int16_t*>(rows[2]);
  const int16_t* r3 = reinterpret_cast<const int16_t*>(rows[3]);
  for (size_t i = i0; i < i1; ++i) {
    const int32_t sum = r0[i] * w[0] + r1[i] * w[1] + r2[i] * w[2] + r3[i] * w[3];
    dst[i] = ClampU8((sum + Round) >> 21);
  }
}

// 16-bit output from u16 rows: (sum + round) >> 14, clamped.
template <int32_t Round>
void VerticalInt16Range(const int16_t* w, uint16_t* dst, uint8_t* const rows[4], size_t i0, size_t i1) {
  const uint16_t* r0 = reinterpret_cast<const uint16_t*>(rows[0]);
  const uint16_t* r1 = reinterpret_cast<const uint16_t*>(rows[1]);
  const uint16_t* r2 = reinterpret_cast<const uint16_t*>(rows[2]);
  const uint16_t* r3 = reinterpret_cast<const uint16_t*>(rows[3]);
  for (size_t i = i0; i < i1; ++i) {
    const int32_t sum = r0[i] * w[0] + r1[i] * w[1] + r2[i] * w[2] + r3[i] * w[3];
    dst[i] = ClampU16((sum + Round) >> 14);
  }
}

// Float output: ((r0 w0 + r1 w1) + r2 w2) + r3 w3, no clamping.
inline void VerticalFloatRange(const float* w, float* dst, uint8_t* const rows[4], size_t i0, size_t i1) {
  const float* r0 = reinterpret_cast<const float*>(rows[0]);
  const float* r1 = reinterpret_cast<const float*>(rows[1]);
  const float* r2 = reinterpret_cast<const float*>(rows[2]);
  const float* r3 = reinterpret_cast<const float*>(rows[3]);
  for (size_t i = i0; i < i1; ++i) {
    float acc = r0[i] * w[0];
    acc = acc + r1[i] * w[1];
    acc = acc + r2[i] * w[2];
    dst[i] = acc + r3[i] * w[3];
  }
}

// ---- Routine selectors ------------------------------------------------------------------------

HorizontalFn HorizontalPlain(PixelFormat format, int layout);
VerticalFn VerticalPlain(PixelFormat format);

// Vector routines (FilterResampleSse.cpp); each is used only when its instruction sets exist.
HorizontalFn HorizontalBGRA_Avx2(int layout);
HorizontalFn HorizontalBGRA_Ssse3(int layout);
HorizontalFn HorizontalBGRA_Sse2(int layout);
HorizontalFn HorizontalL_Sse41(int layout);
HorizontalFn HorizontalL_Sse2(int layout);
HorizontalFn HorizontalWBGRA_Sse41(int layout);
HorizontalFn HorizontalWL_Sse41(int layout);
HorizontalFn HorizontalFBGRA_Sse(int layout);
HorizontalFn HorizontalFL_Sse3(int layout);
// Vertical passes: the integer ones shift without a rounding term (floor).
VerticalFn VerticalI8_Sse2(uint32_t channels);
VerticalFn VerticalI8_Avx2(uint32_t channels);
VerticalFn VerticalW_Sse41(uint32_t channels);
VerticalFn VerticalF_Sse(uint32_t channels);

}  // namespace resize_detail
