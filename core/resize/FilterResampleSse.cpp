// Vector row routines of the filtered resampler. Each works on the interior columns, whose four
// taps lie inside the source row, and leaves the edge columns and the tails to the plain column
// code, so every load stays inside the source row and every store inside the row it writes.
// The horizontal routines compute exactly what the plain ones do; the integer vertical routines
// shift without a rounding term. The AVX2 routines of the 8-bit formats compute what the SSE2 and
// SSSE3 ones do, twice as many columns or samples a step.
#include <emmintrin.h>
#include <immintrin.h>
#include <pmmintrin.h>
#include <smmintrin.h>
#include <tmmintrin.h>
#include <xmmintrin.h>

#include <cstring>

#include "core/resize/FilterResampleKernels.h"

namespace resize_detail {
namespace {

// Copies four bytes through memcpy, so the grey routines can read four samples from any byte
// offset in the row whatever its alignment.
inline int32_t Load32(const void* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Maps a layout value to the matching instantiation of a routine's Run. Any value other than
// kLayout2x or kLayout4x gets the column-table routine.
template <template <int> class Routine>
HorizontalFn ByLayout(int layout) {
  switch (layout) {
    case kLayout2x: return Routine<kLayout2x>::Run;
    case kLayout4x: return Routine<kLayout4x>::Run;
    default: return Routine<kLayoutTable>::Run;
  }
}

// ---- 8-bit BGRA -------------------------------------------------------------------------------

// One column: four BGRA pixels from base - 1; returns B, G, R, A sums >> 7 as i32.
template <int L>
__attribute__((target("ssse3"))) inline __m128i ColumnBGRA_Ssse3(const HContext& ctx, const uint8_t* row,
                                                                 uint32_t x) {
  // pshufb masks: a -1 entry writes a zero byte, so each source byte becomes a 16-bit lane. shufLo
  // pairs pixels 0 and 1 per channel (B0 B1 G0 G1 R0 R1 A0 A1); shufHi does the same for pixels 2
  // and 3.
  const __m128i shufLo = _mm_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
  const __m128i shufHi = _mm_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
  const size_t b = ColumnBase<L>(ctx, x);
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + (b - 1) * 4));
  // The low 64 bits hold the column's four 16-bit weights w0..w3. Broadcasting 32-bit lane 0
  // repeats the pair (w0, w1), and lane 1 (selector 0x55) repeats (w2, w3).
  const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ColumnWeights<int16_t, L>(ctx, x)));
  // _mm_madd_epi16 multiplies the zero-extended bytes by the weights and adds adjacent pairs. This
  // gives B0 w0 + B1 w1 and so on, and the second madd adds the taps for pixels 2 and 3. The
  // 32-bit lanes end up in B, G, R, A order, as the plain Column loop produces them.
  const __m128i sum = _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi8(v, shufLo), _mm_shuffle_epi32(w, 0x00)),
                                    _mm_madd_epi16(_mm_shuffle_epi8(v, shufHi), _mm_shuffle_epi32(w, 0x55)));
  // The shift by 7 matches Int8Format's sum >> 7. The saturation to int16 is left to the caller's
  // _mm_packs_epi32. For example, four samples of 200 with weights summing to 16384 give 3276800
  // >> 7 = 25600.
  return _mm_srai_epi32(sum, 7);
}

// The interior columns from x to the end, two a step, the last odd one by the plain code.
template <int L>
__attribute__((target("ssse3"))) inline void InteriorBGRA_Ssse3(const HContext& ctx, int16_t* out,
                                                                const uint8_t* row, uint32_t x) {
  const uint32_t end = ctx.interiorEnd;
  // Works two columns a step because one 128-bit store holds 8 int16, which is two BGRA columns.
  // If x already equals end, nothing runs.
  for (; x + 2 <= end; x += 2) {
    const __m128i a = ColumnBGRA_Ssse3<L>(ctx, row, x);
    const __m128i b = ColumnBGRA_Ssse3<L>(ctx, row, x + 1);
    // The signed pack saturates to -32768..32767 as Saturate16 does, putting column x in the low
    // half and x + 1 in the high half.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + static_cast<size_t>(x) * 4), _mm_packs_epi32(a, b));
  }
  // Covers the single column left when the interior count is odd, or no column at all.
  HorizontalDirect<Int8Format<4>, L>(ctx, out, row, x, end);
}

template <int L>
struct HBGRA_Ssse3 {
  __attribute__((target("ssse3"))) static void Run(const HContext& ctx, void* outv, const uint8_t* row) {
    int16_t* out = static_cast<int16_t*>(outv);
    // The edges cover [0, interiorBegin) and [interiorEnd, dstWidth), while the interior call
    // covers the rest. Together they write each destination column exactly once.
    HorizontalEdges<Int8Format<4>, L>(ctx, out, row);
    InteriorBGRA_Ssse3<L>(ctx, out, row, ctx.interiorBegin);
  }
};

// AVX2: columns x and x + 1 in the two lanes, each computed as ColumnBGRA_Ssse3 computes it.
template <int L>
__attribute__((target("avx2"))) inline __m256i TwoColumnsBGRA_Avx2(const HContext& ctx, const uint8_t* row,
                                                                  uint32_t x) {
  // AVX2 byte shuffles work within each 128-bit lane, so the SSSE3 mask is repeated for the upper
  // lane.
  const __m256i shufLo = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1,
                                          0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
  const __m256i shufHi = _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1,
                                          8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
  const size_t b0 = ColumnBase<L>(ctx, x);
  const size_t b1 = ColumnBase<L>(ctx, x + 1);
  // Column x's four pixels go in the low lane and column x + 1's in the high lane. Each 16-byte
  // load covers pixels base - 1 to base + 2 of its column.
  const __m256i v = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + (b0 - 1) * 4))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + (b1 - 1) * 4)), 1);
  // The weights are placed lane by lane to match the pixels. _mm256_shuffle_epi32 also works per
  // lane, so each column is paired with its own weights.
  const __m256i w = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ColumnWeights<int16_t, L>(ctx, x)))),
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ColumnWeights<int16_t, L>(ctx, x + 1))), 1);
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(v, shufLo), _mm256_shuffle_epi32(w, 0x00)),
                                       _mm256_madd_epi16(_mm256_shuffle_epi8(v, shufHi), _mm256_shuffle_epi32(w, 0x55)));
  return _mm256_srai_epi32(sum, 7);
}

template <int L>
struct HBGRA_Avx2 {
  __attribute__((target("avx2"))) static void Run(const HContext& ctx, void* outv, const uint8_t* row) {
    using F = Int8Format<4>;
    int16_t* out = static_cast<int16_t*>(outv);
    HorizontalEdges<F, L>(ctx, out, row);
    uint32_t x = ctx.interiorBegin;
    const uint32_t end = ctx.interiorEnd;
    // Handles four columns a step, with up to three left over. For example, with interior 10..24
    // (exclusive), the steps cover 10-21, and columns 22 and 23 go to the SSSE3 routine as one
    // pair.
    for (; x + 4 <= end; x += 4) {
      // Lanes: (x | x + 1) and (x + 2 | x + 3); the pack gives x, x + 2 | x + 1, x + 3.
      const __m256i packed = _mm256_packs_epi32(TwoColumnsBGRA_Avx2<L>(ctx, row, x),
                                                TwoColumnsBGRA_Avx2<L>(ctx, row, x + 2));
      // Selector (3, 1, 2, 0) takes the 64-bit quarters in the order 0, 2, 1, 3. This turns x, x +
      // 2, x + 1, x + 3 into x, x + 1, x + 2, x + 3, so one 32-byte store writes four consecutive
      // columns.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + static_cast<size_t>(x) * 4),
                          _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    InteriorBGRA_Ssse3<L>(ctx, out, row, x);  // the last columns
  }
};

template <int L>
inline __m128i ColumnBGRA_Sse2(const HContext& ctx, const uint8_t* row, uint32_t x) {
  const __m128i zero = _mm_setzero_si128();
  const size_t b = ColumnBase<L>(ctx, x);
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + (b - 1) * 4));
  const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ColumnWeights<int16_t, L>(ctx, x)));
  const __m128i lo8 = _mm_unpacklo_epi8(v, zero);  // B0 G0 R0 A0 B1 G1 R1 A1
  const __m128i hi8 = _mm_unpackhi_epi8(v, zero);  // B2 .. A3
  // SSE2 has no byte shuffle. Shifting lo8 right by 8 bytes brings pixel 1 down, and unpacking
  // 16-bit lanes with it gives the same paired layout that shufLo gives.
  const __m128i lo = _mm_unpacklo_epi16(lo8, _mm_srli_si128(lo8, 8));  // B0 B1 G0 G1 R0 R1 A0 A1
  const __m128i hi = _mm_unpacklo_epi16(hi8, _mm_srli_si128(hi8, 8));
  const __m128i sum = _mm_add_epi32(_mm_madd_epi16(lo, _mm_shuffle_epi32(w, 0x00)),
                                    _mm_madd_epi16(hi, _mm_shuffle_epi32(w, 0x55)));
  return _mm_srai_epi32(sum, 7);
}

template <int L>
struct HBGRA_Sse2 {
  static void Run(const HContext& ctx, void* outv, const uint8_t* row) {
    using F = Int8Format<4>;
    int16_t* out = static_cast<int16_t*>(outv);
    HorizontalEdges<F, L>(ctx, out, row);
    uint32_t x = ctx.interiorBegin;
    const uint32_t end = ctx.interiorEnd;
    // Same loop as the SSSE3 routine. Only the way the column's lanes are built differs, so the
    // intermediate values match.
    for (; x + 2 <= end; x += 2) {
      const __m128i a = ColumnBGRA_Sse2<L>(ctx, row, x);
      const __m128i b = ColumnBGRA_Sse2<L>(ctx, row, x + 1);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + static_cast<size_t>(x) * 4), _mm_packs_epi32(a, b));
    }
    HorizontalDirect<F, L>(ctx, out, row, x, end);
  }
};

// ---- 8-bit grey -------------------------------------------------------------------------------

// Weights of columns x and x + 1 in one register.
template <int L>
inline __m128i TwoColumnWeights(const HContext& ctx, uint32_t x) {
  // Puts column x's weights in the low 64 bits and column x + 1's in the high 64 bits. This lines
  // up with two columns' four samples held as eight 16-bit lanes.
  return _mm_unpacklo_epi64(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ColumnWeights<int16_t, L>(ctx, x))),
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ColumnWeights<int16_t, L>(ctx, x + 1))));
}

template <int L>
struct HL_Sse41 {
  __attribute__((target("sse4.1"))) static void Run(const HContext& ctx, void* outv, const uint8_t* row) {
    using F = Int8Format<1>;
    int16_t* out = static_cast<int16_t*>(outv);
    HorizontalEdges<F, L>(ctx, out, row);
    uint32_t x = ctx.interiorBegin;
    const uint32_t end = ctx.interiorEnd;
    for (; x + 4 <= end; x += 4) {
      // Each grey column needs the four consecutive bytes from base - 1. One 32-bit lane per
      // column packs four columns into a register.
      __m128i v = _mm_cvtsi32_si128(Load32(row + ColumnBase<L>(ctx, x) - 1));
      v = _mm_insert_epi32(v, Load32(row + ColumnBase<L>(ctx, x + 1) - 1), 1);
      v = _mm_insert_epi32(v, Load32(row + ColumnBase<L>(ctx, x + 2) - 1), 2);
      v = _mm_insert_epi32(v, Load32(row + ColumnBase<L>(ctx, x + 3) - 1), 3);
      // Zero-extending the low 8 bytes gives the samples of columns x and x + 1. madd then yields
      // the partial sums (s0 w0 + s1 w1, s2 w2 + s3 w3) for each column, and m1 does the same for
      // x + 2 and x + 3 from the upper 8 bytes.
      const __m128i m0 = _mm_madd_epi16(_mm_cvtepu8_epi16(v), TwoColumnWeights<L>(ctx, x));
      const __m128i m1 = _mm_madd_epi16(_mm_cvtepu8_epi16(_mm_srli_si128(v, 8)), TwoColumnWeights<L>(ctx, x + 2));
      // hadd_epi32(m0, m1) adds adjacent partial sums, which gives the full sums of columns x, x +
      // 1, x + 2 and x + 3 in order.
      const __m128i sum = _mm_srai_epi32(_mm_hadd_epi32(m0, m1), 7);
      // Both halves of the pack hold the same four saturated values. The 64-bit store writes only
      // columns x..x + 3.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packs_epi32(sum, sum));
    }
    HorizontalDirect<F, L>(ctx, out, row, x, end);
  }
};

template <int L>
struct HL_Sse2 {
  static void Run(const HContext& ctx, void* outv, const uint8_t* row) {
    using F = Int8Format<1>;
    int16_t* out = static_cast<int16_t*>(outv);
    HorizontalEdges<F, L>(ctx, out, row);
    const __m128i zero = _mm_setzero_si128();
    uint32_t x = ctx.interiorBegin;
    const uint32_t end = ctx.interiorEnd;
    for (; x + 4 <= end; x += 4) {
      // Builds the same four-column vector as the SSE4.1 routine without _mm_insert_epi32.
      const __m128i v = _mm_setr_epi32(Load32(row + ColumnBase<L>(ctx, x) - 1), Load32(row + ColumnBase<L>(ctx, x + 1) - 1),
                                       Load32(row + ColumnBase<L>(ctx, x + 2) - 1), Load32(row + ColumnBase<L>(ctx, x + 3) - 1));
      // The casts only reinterpret bits. _mm_shuffle_ps is used because it picks lanes from two
      // registers, and the integer sums pass through it unchanged.
      const __m128 m0 = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpacklo_epi8(v, zero), TwoColumnWeights<L>(ctx, x)));
      const __m128 m1 = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpackhi_epi8(v, zero), TwoColumnWeights<L>(ctx, x + 2)));
      // 0x88 takes lanes 0 and 2 of m0, then of m1, which are the first partial sums of x..x + 3.
      // 0xDD takes lanes 1 and 3, the second partial sums.
      const __m128i even = _mm_castps_si128(_mm_shuffle_ps(m0, m1, 0x88));
      const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(m0, m1, 0xDD));
      const __m128i sum = _mm_srai_epi32(_mm_add_epi32(even, odd), 7);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packs_epi32(sum, sum));
    }
    HorizontalDirect<F, L>(ctx, out, row, x, end);
  }
};

// ---- 16-bit BGRA and grey ---------------------------------------------------------------------

template <int L>
__attribute__((target("sse4.1"))) inline __m128i ColumnWBGRA(const HContext& ctx, const uint16_t* row, uint32_t x) {
  const size_t b = ColumnBase<L>(ctx, x);
  const uint16_t* p = row + (b - 1) * 4;
  // The four 16-bit BGRA pixels take 32 bytes: v01 holds pixels base - 1 and base, and v23 holds
  // base + 1 and base + 2.
  const __m128i v01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i v23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
  const __m128i w = _mm_cvtepi16_epi32(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ColumnWeights<int16_t, L>(ctx, x))));
  // Samples reach 65535, beyond the signed 16-bit range _mm_madd_epi16 takes. So the samples are
  // widened to 32 bits and multiplied by the sign-extended weights with _mm_mullo_epi32, one pixel
  // per weight broadcast (0x00, 0x55, 0xAA, 0xFF).
  __m128i sum = _mm_mullo_epi32(_mm_cvtepu16_epi32(v01), _mm_shuffle_epi32(w, 0x00));
  sum = _mm_add_epi32(sum, _mm_mullo_epi32(_mm_cvtepu16_epi32(_mm_srli_si128(v01, 8)), _mm_shuffle_epi32(w, 0x55)));
  sum = _mm_add_epi32(sum, _mm_mullo_epi32(_mm_cvtepu16_epi32(v23), _mm_shuffle_epi32(w, 0xAA)));
  sum = _mm_add_epi32(sum, _mm_mullo_epi32(_mm_cvtepu16_epi32(_mm_srli_si128(v23, 8)), _mm_shuffle_epi32(w, 0xFF)));
  return _mm_srai_epi32(sum, 14);
}

template <int L>
struct HWBGRA_Sse41 {
  __attribute__((target("sse4.1"))) static void Run(const HContext& ctx, void* outv, const uint8_t* rowBytes) {
    using F = Int16Format<4>;
    uint16_t* out = static_cast<uint16_t*>(outv);
    const uint16_t* row = reinterpret_cast<const uint16_t*>(rowBytes);
    HorizontalEdges<F, L>(ctx, out, row);
    uint32_t x = ctx.interiorBegin;
    const uint32_t end = ctx.interiorEnd;
    for (; x + 2 <= end; x += 2) {
      const __m128i a = ColumnWBGRA<L>(ctx, row, x);
      const __m128i b = ColumnWBGRA<L>(ctx, row, x + 1);
      // The unsigned-saturating pack clamps each sum >> 14 to 0..65535, as ClampU16 does, and
      // writes columns x and x + 1.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + static_cast<size_t>(x) * 4), _mm_packus_epi32(a, b));
    }
    HorizontalDirect<F, L>(ctx, out, row, x, end);
  }
};

template <int L>
__attribute__((target("sse4.1"))) inline __m128i ProductsWL(const HContext& ctx, const uint16_t* row, uint32_t x) {
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + ColumnBase<L>(ctx, x) - 1));
  const __m128i w = _mm_cvtepi16_epi32(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ColumnWeights<int16_t, L>(ctx, x))));
  // Gives the four tap products of one grey column as 32-bit lanes, loaded from the 8 bytes at
  // base - 1.
  return _mm_mullo_epi32(_mm_cvtepu16_epi32(v), w);
}

template <int L>
struct HWL_Sse41 {
  __attribute__((target("sse4.1"))) static void Run(const HContext& ctx, void* outv, const uint8_t* rowBytes) {
    using F = Int16Format<1>;
    uint16_t* out = static_cast<uint16_t*>(outv);
    const uint16_t* row = reinterpret_cast<const uint16_t*>(rowBytes);
    HorizontalEdges<F, L>(ctx, out, row);
    uint32_t x = ctx.interiorBegin;
    const uint32_t end = ctx.interiorEnd;
    for (; x + 4 <= end; x += 4) {
      // The first hadd pairs the products of two columns, and the second finishes the sums,
      // leaving the totals of x, x + 1, x + 2 and x + 3 in lane order.
      const __m128i h01 = _mm_hadd_epi32(ProductsWL<L>(ctx, row, x), ProductsWL<L>(ctx, row, x + 1));
      const __m128i h23 = _mm_hadd_epi32(ProductsWL<L>(ctx, row, x + 2), ProductsWL<L>(ctx, row, x + 3));
      const __m128i sum = _mm_srai_epi32(_mm_hadd_epi32(h01, h23), 14);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi32(sum, sum));
    }
    HorizontalDirect<F, L>(ctx, out, row, x, end);
  }
};

// ---- Float BGRA and grey ----------------------------------------------------------------------

template <int L>
struct HFBGRA_Sse {
  static void Run(const HContext& ctx, void* outv, const uint8_t* rowBytes) {
    using F = FloatBGRAFormat;
    float* out = static_cast<float*>(outv);
    const float* row = reinterpret_cast<const float*>(rowBytes);
    HorizontalEdges<F, L>(ctx, out, row);
    const uint32_t end = ctx.interiorEnd;
    // One column fills a register here, so every interior column goes through this loop and no
    // plain tail is needed.
    for (uint32_t x = ctx.interiorBegin; x < end; ++x) {
      const float* p = row + (static_cast<size_t>(ColumnBase<L>(ctx, x)) - 1) * 4;
      const __m128 w = _mm_loadu_ps(ColumnWeights<float, L>(ctx, x));
      __m128 acc = _mm_mul_ps(_mm_loadu_ps(p), _mm_shuffle_ps(w, w, 0x00));
      acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(p + 4), _mm_shuffle_ps(w, w, 0x55)));
      acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(p + 8), _mm_shuffle_ps(w, w, 0xAA)));
      acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(p + 12), _mm_shuffle_ps(w, w, 0xFF)));
      // The multiply-add order is ((p0 w0 + p1 w1) + p2 w2) + p3 w3. This is the order
      // FloatBGRAFormat::Column uses, so vector and plain columns round alike.
      _mm_storeu_ps(out + static_cast<size_t>(x) * 4, acc);
    }
  }
};

template <int L>
inline __m128 ProductsFL(const HContext& ctx, const float* row, uint32_t x) {
  // Multiplies the four floats from base - 1 by the column's four weights, lane by lane.
  return _mm_mul_ps(_mm_loadu_ps(row + ColumnBase<L>(ctx, x) - 1), _mm_loadu_ps(ColumnWeights<float, L>(ctx, x)));
}

template <int L>
struct HFL_Sse3 {
  __attribute__((target("sse3"))) static void Run(const HContext& ctx, void* outv, const uint8_t* rowBytes) {
    using F = FloatGreyFormat;
    float* out = static_cast<float*>(outv);
    const float* row = reinterpret_cast<const float*>(rowBytes);
    HorizontalEdges<F, L>(ctx, out, row);
    uint32_t x = ctx.interiorBegin;
    const uint32_t end = ctx.interiorEnd;
    for (; x + 4 <= end; x += 4) {
      // (p0 + p1) + (p2 + p3) per column, as the plain routine adds.
      const __m128 h01 = _mm_hadd_ps(ProductsFL<L>(ctx, row, x), ProductsFL<L>(ctx, row, x + 1));
      const __m128 h23 = _mm_hadd_ps(ProductsFL<L>(ctx, row, x + 2), ProductsFL<L>(ctx, row, x + 3));
      // The second hadd forms (p0 + p1) + (p2 + p3) for each of the four columns, and the store
      // writes out[x..x + 3].
      _mm_storeu_ps(out + x, _mm_hadd_ps(h01, h23));
    }
    HorizontalDirect<F, L>(ctx, out, row, x, end);
  }
};

// ---- Vertical passes --------------------------------------------------------------------------

// The two pairs of 14-bit weights as the 32-bit lanes _mm_madd_epi16 takes: (w[k+1] << 16) | w[k].
inline int32_t WeightPair(const int16_t* w, int k) {
  // The cast through uint16_t keeps a negative weight from sign-extending into the upper half. For
  // example, w[k] = -1000 becomes 0xFC18 in the low 16 bits and leaves w[k + 1] intact in the high
  // 16.
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(w[k + 1])) << 16) |
                              static_cast<uint16_t>(w[k]));
}

// Eight samples at i of the four rows, weighted, shifted by 21 and saturated to bytes at dst + i.
inline void VerticalI8Step8(const int16_t* const r[4], size_t i, __m128i w01, __m128i w23,
                            uint8_t* dst) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r[0] + i));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r[1] + i));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r[2] + i));
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r[3] + i));
  // Interleaving rows a and b puts a_i in the low half of each 32-bit lane, where it meets w[0],
  // and b_i in the high half, where it meets w[1]. The c/d pair meets w[2] and w[3] the same way.
  const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), w01),
                                   _mm_madd_epi16(_mm_unpacklo_epi16(c, d), w23));
  const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), w01),
                                   _mm_madd_epi16(_mm_unpackhi_epi16(c, d), w23));
  // The shift of 21 is 7 for the x128 intermediate plus 14 for the weights. Once a 32-bit sum is
  // shifted by 21 it lies in -1024..1023, so the signed 16-bit pack loses nothing and only the
  // byte pack clamps to 0..255.
  const __m128i s = _mm_packs_epi32(_mm_srai_epi32(lo, 21), _mm_srai_epi32(hi, 21));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(s, s));
}

template <int C>
void VI8_Sse2(const void* wv, uint8_t* dst, uint8_t* const rows[4], uint32_t width) {
  const int16_t* w = static_cast<const int16_t*>(wv);
  // Each 32-bit lane carries a weight pair, ready for _mm_madd_epi16 against interleaved rows.
  const __m128i w01 = _mm_set1_epi32(WeightPair(w, 0)), w23 = _mm_set1_epi32(WeightPair(w, 2));
  const int16_t* const r[4] = {
      reinterpret_cast<const int16_t*>(rows[0]), reinterpret_cast<const int16_t*>(rows[1]),
      reinterpret_cast<const int16_t*>(rows[2]), reinterpret_cast<const int16_t*>(rows[3])};
  const size_t n = static_cast<size_t>(width) * C;
  size_t i = 0;
  // The routine works on samples rather than pixels, so C only sets the count. For example, width
  // 13 with C = 4 gives n = 52: the vector steps write 0..47, and VerticalInt8Range writes 48..51
  // with the same floor shift.
  for (; i + 8 <= n; i += 8) VerticalI8Step8(r, i, w01, w23, dst);
  VerticalInt8Range<0>(w, dst, rows, i, n);
}

// AVX2: 16 samples a step with the arithmetic of VI8_Sse2 (the lanes hold samples 0-3 and
// 8-11, then 4-7 and 12-15; the packs put them back in order within each lane).
template <int C>
__attribute__((target("avx2"))) void VI8_Avx2(const void* wv, uint8_t* dst, uint8_t* const rows[4],
                                              uint32_t width) {
  const int16_t* w = static_cast<const int16_t*>(wv);
  const __m256i w01 = _mm256_set1_epi32(WeightPair(w, 0)), w23 = _mm256_set1_epi32(WeightPair(w, 2));
  const int16_t* const r[4] = {
      reinterpret_cast<const int16_t*>(rows[0]), reinterpret_cast<const int16_t*>(rows[1]),
      reinterpret_cast<const int16_t*>(rows[2]), reinterpret_cast<const int16_t*>(rows[3])};
  const size_t n = static_cast<size_t>(width) * C;
  size_t i = 0;
  // The per-lane unpacks and packs leave samples 0-7 in bytes 0-7 of the low lane and 8-15 in the
  // high lane, each duplicated.
  for (; i + 16 <= n; i += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r[0] + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r[1] + i));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r[2] + i));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r[3] + i));
    const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w01),
                                        _mm256_madd_epi16(_mm256_unpacklo_epi16(c, d), w23));
    const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w01),
                                        _mm256_madd_epi16(_mm256_unpackhi_epi16(c, d), w23));
    const __m256i s16 = _mm256_packs_epi32(_mm256_srai_epi32(lo, 21), _mm256_srai_epi32(hi, 21));
    // The permute gathers the two undoubled 8-byte groups into the low 128 bits, and only those 16
    // bytes are stored.
    const __m256i s8 = _mm256_permute4x64_epi64(_mm256_packus_epi16(s16, s16), _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm256_castsi256_si128(s8));
  }
  // Uses one SSE2 step when 8 to 15 samples remain. The low 128 bits of the broadcasts hold the
  // same weight pairs. For example, n = 29 runs 0-15 in AVX2, 16-23 here, and 24-28 in the plain
  // loop.
  if (i + 8 <= n) {
    VerticalI8Step8(r, i, _mm256_castsi256_si128(w01), _mm256_castsi256_si128(w23), dst);
    i += 8;
  }
  VerticalInt8Range<0>(w, dst, rows, i, n);
}

template <int C>
__attribute__((target("sse4.1"))) void VW_Sse41(const void* wv, uint8_t* dstBytes, uint8_t* const rows[4],
                                                uint32_t width) {
  const int16_t* w = static_cast<const int16_t*>(wv);
  uint16_t* dst = reinterpret_cast<uint16_t*>(dstBytes);
  // The weights are sign-extended to 32 bits because the 16-bit samples are multiplied with
  // _mm_mullo_epi32. The reason is the same as in ColumnWBGRA.
  const __m128i w0 = _mm_set1_epi32(w[0]), w1 = _mm_set1_epi32(w[1]);
  const __m128i w2 = _mm_set1_epi32(w[2]), w3 = _mm_set1_epi32(w[3]);
  const uint16_t* r[4] = {reinterpret_cast<const uint16_t*>(rows[0]), reinterpret_cast<const uint16_t*>(rows[1]),
                          reinterpret_cast<const uint16_t*>(rows[2]), reinterpret_cast<const uint16_t*>(rows[3])};
  const size_t n = static_cast<size_t>(width) * C;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i lo, hi;
    {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r[0] + i));
      // The 8 samples of a row are split into two halves of four 32-bit lanes, and row 0 starts
      // both accumulators.
      lo = _mm_mullo_epi32(_mm_cvtepu16_epi32(v), w0);
      hi = _mm_mullo_epi32(_mm_cvtepu16_epi32(_mm_srli_si128(v, 8)), w0);
    }
    const __m128i ws[3] = {w1, w2, w3};
    for (int j = 1; j < 4; ++j) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r[j] + i));
      lo = _mm_add_epi32(lo, _mm_mullo_epi32(_mm_cvtepu16_epi32(v), ws[j - 1]));
      hi = _mm_add_epi32(hi, _mm_mullo_epi32(_mm_cvtepu16_epi32(_mm_srli_si128(v, 8)), ws[j - 1]));
    }
    // The shift by 14 with no rounding term matches VerticalInt16Range<0>, and packus clamps to
    // 0..65535.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     _mm_packus_epi32(_mm_srai_epi32(lo, 14), _mm_srai_epi32(hi, 14)));
  }
  VerticalInt16Range<0>(w, dst, rows, i, n);
}

template <int C>
void VF_Sse(const void* wv, uint8_t* dstBytes, uint8_t* const rows[4], uint32_t width) {
  const float* w = static_cast<const float*>(wv);
  float* dst = reinterpret_cast<float*>(dstBytes);
  const __m128 w0 = _mm_set1_ps(w[0]), w1 = _mm_set1_ps(w[1]);
  const __m128 w2 = _mm_set1_ps(w[2]), w3 = _mm_set1_ps(w[3]);
  const float* r0 = reinterpret_cast<const float*>(rows[0]);
  const float* r1 = reinterpret_cast<const float*>(rows[1]);
  const float* r2 = reinterpret_cast<const float*>(rows[2]);
  const float* r3 = reinterpret_cast<const float*>(rows[3]);
  const size_t n = static_cast<size_t>(width) * C;
  size_t i = 0;
  // The accumulation order matches VerticalFloatRange, with no clamping. With C = 4, n is a
  // multiple of 4, so the plain tail only runs for one channel.
  for (; i + 4 <= n; i += 4) {
    __m128 acc = _mm_mul_ps(_mm_loadu_ps(r0 + i), w0);
    acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(r1 + i), w1));
    acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(r2 + i), w2));
    acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(r3 + i), w3));
    _mm_storeu_ps(dst + i, acc);
  }
  VerticalFloatRange(w, dst, rows, i, n);
}

}  // namespace

// Each selector returns the Run of the instantiation that matches the layout.
HorizontalFn HorizontalBGRA_Avx2(int layout) { return ByLayout<HBGRA_Avx2>(layout); }
HorizontalFn HorizontalBGRA_Ssse3(int layout) { return ByLayout<HBGRA_Ssse3>(layout); }
HorizontalFn HorizontalBGRA_Sse2(int layout) { return ByLayout<HBGRA_Sse2>(layout); }
HorizontalFn HorizontalL_Sse41(int layout) { return ByLayout<HL_Sse41>(layout); }
HorizontalFn HorizontalL_Sse2(int layout) { return ByLayout<HL_Sse2>(layout); }
HorizontalFn HorizontalWBGRA_Sse41(int layout) { return ByLayout<HWBGRA_Sse41>(layout); }
HorizontalFn HorizontalWL_Sse41(int layout) { return ByLayout<HWL_Sse41>(layout); }
HorizontalFn HorizontalFBGRA_Sse(int layout) { return ByLayout<HFBGRA_Sse>(layout); }
HorizontalFn HorizontalFL_Sse3(int layout) { return ByLayout<HFL_Sse3>(layout); }

// Any channel count other than 4 selects the one-channel instantiation. The vertical arithmetic is
// the same per sample, and C only scales the sample count.
VerticalFn VerticalI8_Sse2(uint32_t channels) { return channels == 4 ? VI8_Sse2<4> : VI8_Sse2<1>; }
VerticalFn VerticalI8_Avx2(uint32_t channels) { return channels == 4 ? VI8_Avx2<4> : VI8_Avx2<1>; }
VerticalFn VerticalW_Sse41(uint32_t channels) { return channels == 4 ? VW_Sse41<4> : VW_Sse41<1>; }
VerticalFn VerticalF_Sse(uint32_t channels) { return channels == 4 ? VF_Sse<4> : VF_Sse<1>; }

}  // namespace resize_detail
