// Power-of-two box reduction. Each destination pixel is the mean of an n x n block of source
// pixels (n = 2, 4, 8 or 16), every channel separately: integer formats add half of n^2 and shift
// by log2(n^2), float formats multiply the sum by 1/n^2. One kernel per format and ratio, a plain
// one and a vector one; both give identical results (the float kernels add in the same order).
#include "core/resize/BoxReduce.h"

#include <emmintrin.h>
#include <pmmintrin.h>
#include <smmintrin.h>
#include <xmmintrin.h>

#include <cstring>
#include <new>
#include <type_traits>

#include "core/foundation/CpuFeatures.h"
#include "core/image/Image.h"
#include "platform/Tasks.h"

namespace {

// Declared ahead so that BoxKernel can take it. Every band carries the one kernel chosen for the
// whole image.
struct BoxBand;
using BoxKernel = void (*)(const BoxBand& band);

// One band of destination rows. The ImageBand comes first so that SplitIntoBands fills it.
struct BoxBand {
  ImageBand band;  // first = source, second = destination
  // Polled before each destination row.
  const uint8_t* abortFlag;
  // Null on the single-band path. On the parallel path it lets a band that sees the abort cancel
  // the group.
  plat::TaskGroup* group;
  BoxKernel kernel;
};

// Row routine: reduces source rows [src, src + n x srcStride) into one destination row of
// `width` pixels.
template <class T>
using RowFn = void (*)(T* dst, const T* src, size_t srcStride, uint32_t width);

// Offsets are taken in bytes because the stride is a byte count.
template <class T>
inline const T* RowAt(const T* src, size_t strideBytes, uint32_t r) {
  return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(src) + r * strideBytes);
}

// Only 2, 4, 8 and 16 have their true log2; any other value maps to 4.
constexpr uint32_t Log2(uint32_t n) { return n == 2 ? 1 : n == 4 ? 2 : n == 8 ? 3 : 4; }

// ---- Plain rows -------------------------------------------------------------------------------

// Integer samples: sum in 32 bits, add half of n^2, shift by log2(n^2).
template <class T, int C, uint32_t N>
void PlainIntRows(T* dst, const T* src, size_t stride, uint32_t first, uint32_t width) {
  // Example with N = 4: sixteen samples, add 8, then shift by 4, so a sum of 168 (mean 10.5) gives
  // 11. Sums fit 32 bits even at N = 16: 256 x 65535.
  constexpr uint32_t kShift = 2 * Log2(N);
  constexpr uint32_t kRound = (N * N) / 2;
  // first lets a vector routine hand over the pixels left after its last full block.
  for (uint32_t x = first; x < width; ++x) {
    uint32_t sum[C] = {};
    for (uint32_t r = 0; r < N; ++r) {
      const T* s = RowAt(src, stride, r) + static_cast<size_t>(x) * N * C;
      for (uint32_t i = 0; i < N; ++i)
        for (int c = 0; c < C; ++c) sum[c] += s[i * C + c];
    }
    for (int c = 0; c < C; ++c) dst[x * C + c] = static_cast<T>((sum[c] + kRound) >> kShift);
  }
}

// Float BGRA: each channel summed row by row, pixel by pixel (the order of the vector lanes).
template <uint32_t N>
void PlainFBGRARows(float* dst, const float* src, size_t stride, uint32_t first, uint32_t width) {
  // 1/(N x N) is a power of two, so multiplying by it gives the same float as dividing.
  constexpr float kScale = 1.0f / (N * N);
  for (uint32_t x = first; x < width; ++x) {
    float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (uint32_t r = 0; r < N; ++r) {
      const float* s = RowAt(src, stride, r) + static_cast<size_t>(x) * N * 4;
      for (uint32_t i = 0; i < N; ++i)
        for (int c = 0; c < 4; ++c) sum[c] += s[i * 4 + c];
    }
    for (int c = 0; c < 4; ++c) dst[x * 4 + c] = sum[c] * kScale;
  }
}

// Float grey. Ratio 2: (row 0 pair) + (row 1 pair). Larger ratios: four running sums over the
// columns i mod 4, joined as (s0 + s2) + (s1 + s3). Both are the orders of the vector routines.
template <uint32_t N>
void PlainFLRows(float* dst, const float* src, size_t stride, uint32_t first, uint32_t width) {
  constexpr float kScale = 1.0f / (N * N);
  for (uint32_t x = first; x < width; ++x) {
    // Pairs samples as _mm_hadd_ps does in SseFLRow2, so both give the same float.
    if constexpr (N == 2) {
      const float* s0 = RowAt(src, stride, 0) + static_cast<size_t>(x) * 2;
      const float* s1 = RowAt(src, stride, 1) + static_cast<size_t>(x) * 2;
      dst[x] = ((s0[0] + s0[1]) + (s1[0] + s1[1])) * kScale;
    } else {
      float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (uint32_t r = 0; r < N; ++r) {
        const float* s = RowAt(src, stride, r) + static_cast<size_t>(x) * N;
        // N is a multiple of 4 here, so the four lanes together cover every sample of the row.
        for (uint32_t i = 0; i < N; i += 4)
          for (int l = 0; l < 4; ++l) lane[l] += s[i + l];
      }
      dst[x] = ((lane[0] + lane[2]) + (lane[1] + lane[3])) * kScale;
    }
  }
}

// Fits the plain routines to RowFn's signature, starting at pixel 0.
template <class T, int C, uint32_t N>
void PlainRow(T* dst, const T* src, size_t stride, uint32_t width) {
  if constexpr (std::is_same_v<T, float>) {
    if constexpr (C == 4)
      PlainFBGRARows<N>(dst, src, stride, 0, width);
    else
      PlainFLRows<N>(dst, src, stride, 0, width);
  } else {
    PlainIntRows<T, C, N>(dst, src, stride, 0, width);
  }
}

// ---- Vector rows ------------------------------------------------------------------------------

// 8-bit BGRA (SSE2). The sums of up to 256 samples of 255 fit the 16-bit lanes.
template <uint32_t N>
void SseBGRARow(uint8_t* dst, const uint8_t* src, size_t stride, uint32_t width) {
  const __m128i zero = _mm_setzero_si128();
  // The same rounding and shift as PlainIntRows, in 16-bit lanes.
  const __m128i round = _mm_set1_epi16(static_cast<short>((N * N) / 2));
  constexpr int kShift = 2 * Log2(N);
  uint32_t x = 0;
  if constexpr (N == 2) {
    // Two destination pixels from 16 bytes of each of the two rows.
    const uint8_t* s0 = src;
    const uint8_t* s1 = src + stride;
    for (; x + 2 <= width; x += 2) {
      // Sixteen bytes are four source pixels of one row. lo holds pixels 0 and 1 of both rows
      // added, and hi holds pixels 2 and 3.
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + x * 8));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + x * 8));
      __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
      __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
      // The low 64 bits pair pixel 0 with pixel 1 (destination x), and the high 64 bits pair 2
      // with 3 (destination x + 1). Each lane sums four samples, so it stays at or below 1020.
      __m128i sum = _mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
      sum = _mm_srli_epi16(_mm_add_epi16(sum, round), kShift);
      // Packs to bytes and stores the two destination pixels' eight bytes.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x * 4), _mm_packus_epi16(sum, sum));
    }
  } else {
    // Each load takes four source pixels, and adding the widened halves leaves two partial pixel
    // sums in acc's low and high 64 bits.
    for (; x < width; ++x) {
      __m128i acc = _mm_setzero_si128();
      for (uint32_t r = 0; r < N; ++r) {
        const uint8_t* s = src + r * stride + static_cast<size_t>(x) * N * 4;
        for (uint32_t i = 0; i < N; i += 4) {
          __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4));
          acc = _mm_add_epi16(acc, _mm_add_epi16(_mm_unpacklo_epi8(v, zero),
                                                 _mm_unpackhi_epi8(v, zero)));
        }
      }
      // Joins the two partial sums into one sum per channel in the low four lanes.
      acc = _mm_add_epi16(acc, _mm_srli_si128(acc, 8));
      acc = _mm_srli_epi16(_mm_add_epi16(acc, round), kShift);
      // The low four bytes are the destination pixel's B, G, R and A.
      const int32_t px = _mm_cvtsi128_si32(_mm_packus_epi16(acc, acc));
      std::memcpy(dst + x * 4, &px, 4);
    }
  }
  // For N == 2 this finishes an odd last pixel; for larger N the vector loop has already reached
  // width.
  PlainIntRows<uint8_t, 4, N>(dst, src, stride, x, width);
}

// 16-bit BGRA (SSE4.1): 32-bit lanes, one destination pixel at a time.
template <uint32_t N>
__attribute__((target("sse4.1"))) void SseWBGRARow(uint16_t* dst, const uint16_t* src,
                                                   size_t stride, uint32_t width) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi32((N * N) / 2);
  constexpr int kShift = 2 * Log2(N);
  // Every pixel takes the vector path, so this routine has no plain tail.
  for (uint32_t x = 0; x < width; ++x) {
    __m128i acc = _mm_setzero_si128();
    for (uint32_t r = 0; r < N; ++r) {
      const uint16_t* s = RowAt(src, stride, r) + static_cast<size_t>(x) * N * 4;
      for (uint32_t i = 0; i < N; i += 2) {  // two pixels per load
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4));
        // Adds the two widened pixels lane by lane, so acc holds one 32-bit sum per channel.
        acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_unpacklo_epi16(v, zero),
                                               _mm_unpackhi_epi16(v, zero)));
      }
    }
    acc = _mm_srli_epi32(_mm_add_epi32(acc, round), kShift);
    // The values are already within 16 bits, and the low 64 bits hold the four channels.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x * 4), _mm_packus_epi32(acc, acc));
  }
}

// Float BGRA (SSE): one channel per lane, summed in the plain routine's order.
template <uint32_t N>
void SseFBGRARow(float* dst, const float* src, size_t stride, uint32_t width) {
  // Lane c sums channel c in the same r, i order as PlainFBGRARows, so both give the same floats.
  const __m128 scale = _mm_set1_ps(1.0f / (N * N));
  for (uint32_t x = 0; x < width; ++x) {
    __m128 acc = _mm_setzero_ps();
    for (uint32_t r = 0; r < N; ++r) {
      const float* s = RowAt(src, stride, r) + static_cast<size_t>(x) * N * 4;
      for (uint32_t i = 0; i < N; ++i) acc = _mm_add_ps(acc, _mm_loadu_ps(s + i * 4));
    }
    _mm_storeu_ps(dst + x * 4, _mm_mul_ps(acc, scale));
  }
}

// 8-bit grey (SSE2). _mm_sad_epu8 against zero adds eight neighbouring bytes; the smaller ratios
// add neighbouring bytes in 16-bit lanes.
template <uint32_t N>
void SseLRow(uint8_t* dst, const uint8_t* src, size_t stride, uint32_t width) {
  const __m128i zero = _mm_setzero_si128();
  // Masking keeps each 16-bit lane's even byte, and a right shift by 8 gives its odd byte, so
  // their sum adds neighbouring pixels.
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  constexpr int kShift = 2 * Log2(N);
  uint32_t x = 0;
  if constexpr (N == 2) {
    // Eight destination pixels from 16 bytes of each row.
    const __m128i round = _mm_set1_epi16(2);
    // Example: bytes 10 and 12 in row 0 and 14 and 16 in row 1 sum to 52, and (52 + 2) >> 2 = 13.
    for (; x + 8 <= width; x += 8) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 2));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + stride + x * 2));
      __m128i sa = _mm_add_epi16(_mm_and_si128(a, lowBytes), _mm_srli_epi16(a, 8));
      __m128i sb = _mm_add_epi16(_mm_and_si128(b, lowBytes), _mm_srli_epi16(b, 8));
      __m128i sum = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(sa, sb), round), kShift);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(sum, sum));
    }
  } else if constexpr (N == 4) {
    // Four destination pixels from 16 bytes of each of the four rows.
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i round = _mm_set1_epi32(8);
    for (; x + 4 <= width; x += 4) {
      __m128i acc = _mm_setzero_si128();
      for (uint32_t r = 0; r < 4; ++r) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + r * stride + x * 4));
        __m128i pairs = _mm_add_epi16(_mm_and_si128(v, lowBytes), _mm_srli_epi16(v, 8));
        // madd with ones adds neighbouring 16-bit pair sums into 32-bit lanes, one lane per
        // destination pixel.
        acc = _mm_add_epi32(acc, _mm_madd_epi16(pairs, ones));
      }
      acc = _mm_srli_epi32(_mm_add_epi32(acc, round), kShift);
      // The results are already at most 255, so the two saturating packs only narrow them to
      // bytes.
      acc = _mm_packs_epi32(acc, acc);
      const int32_t px = _mm_cvtsi128_si32(_mm_packus_epi16(acc, acc));
      std::memcpy(dst + x, &px, 4);
    }
  } else {
    // One destination pixel per N / 8 sums of eight bytes in each row.
    for (; x < width; ++x) {
      __m128i acc = _mm_setzero_si128();
      for (uint32_t r = 0; r < N; ++r) {
        // For N == 8, eight bytes are loaded and sad leaves their sum in the low 64-bit lane with
        // 0 in the high one. For N == 16, sixteen bytes give two sums, which the fold below joins.
        const uint8_t* s = src + r * stride + static_cast<size_t>(x) * N;
        if constexpr (N == 8)
          acc = _mm_add_epi32(acc, _mm_sad_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)), zero));
        else
          acc = _mm_add_epi32(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), zero));
      }
      acc = _mm_add_epi32(acc, _mm_srli_si128(acc, 8));
      dst[x] = static_cast<uint8_t>((static_cast<uint32_t>(_mm_cvtsi128_si32(acc)) + (N * N) / 2) >> kShift);
    }
  }
  // Picks up the pixels after the last block of 8 (N == 2) or 4 (N == 4). For N of 8 and 16 the
  // loop has already reached width.
  PlainIntRows<uint8_t, 1, N>(dst, src, stride, x, width);
}

// 16-bit grey: 32-bit lanes (SSE2 arithmetic; the ratios 2 and 4 pack with SSE4.1).
template <uint32_t N>
__attribute__((target("sse4.1"))) void SseWLRow(uint16_t* dst, const uint16_t* src,
                                                size_t stride, uint32_t width) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lowWords = _mm_set1_epi32(0xFFFF);
  constexpr int kShift = 2 * Log2(N);
  uint32_t x = 0;
  if constexpr (N == 2 || N == 4) {
    // Four destination pixels a step.
    const __m128i round = _mm_set1_epi32((N * N) / 2);
    for (; x + 4 <= width; x += 4) {
      __m128i acc = _mm_setzero_si128();
      for (uint32_t r = 0; r < N; ++r) {
        // Four destination pixels span 4 x N samples: 8 for N == 2, loaded at once, and 16 for N
        // == 4, loaded as a and b.
        const uint16_t* s = RowAt(src, stride, r) + static_cast<size_t>(x) * N;
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        __m128i pa = _mm_add_epi32(_mm_and_si128(a, lowWords), _mm_srli_epi32(a, 16));
        if constexpr (N == 2) {
          acc = _mm_add_epi32(acc, pa);  // pair sums of pixels 0-7 are the four pixels' rows
        } else {
          __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8));
          __m128i pb = _mm_add_epi32(_mm_and_si128(b, lowWords), _mm_srli_epi32(b, 16));
          // pa = pair sums of pixels 0-7, pb of 8-15; neighbouring pairs make each quad.
          __m128i even = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(pa), _mm_castsi128_ps(pb), 0x88));
          __m128i odd = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(pa), _mm_castsi128_ps(pb), 0xDD));
          acc = _mm_add_epi32(acc, _mm_add_epi32(even, odd));
        }
      }
      acc = _mm_srli_epi32(_mm_add_epi32(acc, round), kShift);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi32(acc, acc));
    }
  } else {
    // For N of 8 and 16, each load widens eight samples into two halves. The two folds below then
    // add all four lanes.
    for (; x < width; ++x) {
      __m128i acc = _mm_setzero_si128();
      for (uint32_t r = 0; r < N; ++r) {
        const uint16_t* s = RowAt(src, stride, r) + static_cast<size_t>(x) * N;
        for (uint32_t i = 0; i < N; i += 8) {
          __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
          acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_unpacklo_epi16(v, zero),
                                                 _mm_unpackhi_epi16(v, zero)));
        }
      }
      acc = _mm_add_epi32(acc, _mm_srli_si128(acc, 8));
      acc = _mm_add_epi32(acc, _mm_srli_si128(acc, 4));
      dst[x] = static_cast<uint16_t>((static_cast<uint32_t>(_mm_cvtsi128_si32(acc)) + (N * N) / 2) >> kShift);
    }
  }
  PlainIntRows<uint16_t, 1, N>(dst, src, stride, x, width);
}

// Float grey. Ratio 2 (SSE3): four destination pixels from horizontal adds of each row.
__attribute__((target("sse3"))) void SseFLRow2(float* dst, const float* src, size_t stride,
                                               uint32_t width) {
  // 0.25 is 1/4 for the 2 x 2 block.
  const __m128 scale = _mm_set1_ps(0.25f);
  const float* s0 = src;
  const float* s1 = RowAt(src, stride, 1);
  uint32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    // hadd over eight samples of one row gives its four pair sums in pixel order. Adding the two
    // rows' results matches PlainFLRows<2>.
    __m128 r0 = _mm_hadd_ps(_mm_loadu_ps(s0 + x * 2), _mm_loadu_ps(s0 + x * 2 + 4));
    __m128 r1 = _mm_hadd_ps(_mm_loadu_ps(s1 + x * 2), _mm_loadu_ps(s1 + x * 2 + 4));
    _mm_storeu_ps(dst + x, _mm_mul_ps(_mm_add_ps(r0, r1), scale));
  }
  PlainFLRows<2>(dst, src, stride, x, width);
}

// Float grey, ratios 4 to 16 (SSE): four running sums per destination pixel.
template <uint32_t N>
void SseFLRow(float* dst, const float* src, size_t stride, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x) {
    __m128 acc = _mm_setzero_ps();
    for (uint32_t r = 0; r < N; ++r) {
      const float* s = RowAt(src, stride, r) + static_cast<size_t>(x) * N;
      for (uint32_t i = 0; i < N; i += 4) acc = _mm_add_ps(acc, _mm_loadu_ps(s + i));
    }
    // (s0 + s2) + (s1 + s3)
    __m128 half = _mm_add_ps(acc, _mm_movehl_ps(acc, acc));
    __m128 all = _mm_add_ss(half, _mm_shuffle_ps(half, half, 1));
    dst[x] = _mm_cvtss_f32(all) * (1.0f / (N * N));
  }
}

// ---- Kernels ----------------------------------------------------------------------------------

template <class T, uint32_t N, RowFn<T> Row>
void Kernel(const BoxBand& b) {
  // Destination row y reads source rows y x N to y x N + N - 1, addressed from row 0 by byte
  // stride, and the row routine covers the destination width.
  const rgImage* src = b.band.first;
  rgImage* dst = b.band.second;
  const size_t srcStride = src->StrideBytes();
  const uint32_t width = dst->Width();
  for (uint32_t y = b.band.firstRow; y < b.band.endRow; ++y) {
    // Checked before each row. On abort the rest of this band is skipped and, when running in
    // parallel, the group's remaining tasks are cancelled.
    if (AbortRequested(b.abortFlag)) {
      if (b.group) b.group->Cancel();
      return;
    }
    const T* s = reinterpret_cast<const T*>(src->RowBytes(0) + static_cast<size_t>(y) * N * srcStride);
    T* d = reinterpret_cast<T*>(dst->RowBytes(0) + static_cast<size_t>(y) * dst->StrideBytes());
    Row(d, s, srcStride, width);
  }
}

template <class T, int C>
struct PlainSet {
  static constexpr BoxKernel kernels[4] = {
      Kernel<T, 2, PlainRow<T, C, 2>>, Kernel<T, 4, PlainRow<T, C, 4>>,
      Kernel<T, 8, PlainRow<T, C, 8>>, Kernel<T, 16, PlainRow<T, C, 16>>};
};

// Chooses the kernel of a format (0-5) and ratio index (0-3 for 2, 4, 8, 16).
BoxKernel ChooseKernel(PixelFormat format, uint32_t ratioIndex) {
  // Each format falls back to its plain kernel when the CPU flags its vector row needs are not
  // set.
  const CpuFeatureFlags& cpu = CpuFeatures;
  switch (format) {
    case PF_BGRA: {
      static constexpr BoxKernel vec[4] = {
          Kernel<uint8_t, 2, SseBGRARow<2>>, Kernel<uint8_t, 4, SseBGRARow<4>>,
          Kernel<uint8_t, 8, SseBGRARow<8>>, Kernel<uint8_t, 16, SseBGRARow<16>>};
      return cpu.sse2 ? vec[ratioIndex] : PlainSet<uint8_t, 4>::kernels[ratioIndex];
    }
    case PF_WBGRA: {
      static constexpr BoxKernel vec[4] = {
          Kernel<uint16_t, 2, SseWBGRARow<2>>, Kernel<uint16_t, 4, SseWBGRARow<4>>,
          Kernel<uint16_t, 8, SseWBGRARow<8>>, Kernel<uint16_t, 16, SseWBGRARow<16>>};
      return cpu.sse41 ? vec[ratioIndex] : PlainSet<uint16_t, 4>::kernels[ratioIndex];
    }
    case PF_FBGRA: {
      static constexpr BoxKernel vec[4] = {
          Kernel<float, 2, SseFBGRARow<2>>, Kernel<float, 4, SseFBGRARow<4>>,
          Kernel<float, 8, SseFBGRARow<8>>, Kernel<float, 16, SseFBGRARow<16>>};
      return cpu.sse ? vec[ratioIndex] : PlainSet<float, 4>::kernels[ratioIndex];
    }
    case PF_L: {
      static constexpr BoxKernel vec[4] = {
          Kernel<uint8_t, 2, SseLRow<2>>, Kernel<uint8_t, 4, SseLRow<4>>,
          Kernel<uint8_t, 8, SseLRow<8>>, Kernel<uint8_t, 16, SseLRow<16>>};
      return cpu.sse2 ? vec[ratioIndex] : PlainSet<uint8_t, 1>::kernels[ratioIndex];
    }
    case PF_WL: {
      static constexpr BoxKernel vec[4] = {
          Kernel<uint16_t, 2, SseWLRow<2>>, Kernel<uint16_t, 4, SseWLRow<4>>,
          Kernel<uint16_t, 8, SseWLRow<8>>, Kernel<uint16_t, 16, SseWLRow<16>>};
      const bool ok = ratioIndex < 2 ? cpu.sse41 : cpu.sse2;
      return ok ? vec[ratioIndex] : PlainSet<uint16_t, 1>::kernels[ratioIndex];
    }
    case PF_FL: {
      static constexpr BoxKernel vec[4] = {Kernel<float, 2, SseFLRow2>, Kernel<float, 4, SseFLRow<4>>,
                                           Kernel<float, 8, SseFLRow<8>>, Kernel<float, 16, SseFLRow<16>>};
      // Ratio 2 uses _mm_hadd_ps, so it also needs SSE3.
      const bool ok = ratioIndex == 0 ? (cpu.sse && cpu.sse3) : cpu.sse;
      return ok ? vec[ratioIndex] : PlainSet<float, 1>::kernels[ratioIndex];
    }
    default:
      return nullptr;
  }
}

}  // namespace

EngineResult ReduceByPowerOfTwo(rgImage* destination, const rgImage* source,
                                const uint8_t* abortFlag) {
  if (destination == nullptr || source == nullptr) return RG_E_INVALIDARG;
  const PixelFormat format = source->Format();
  if (destination->Format() != format) return RG_E_GENERAL;
  if (format > PF_FL) return RG_E_COLORFORMAT;
  const uint32_t sw = source->Width(), sh = source->Height();
  const uint32_t dw = destination->Width(), dh = destination->Height();
  if (dw == 0 || dh == 0) return RG_E_INVALIDARG;

  // Ratios above 16 go through a reduction by 16 into a temporary image first.
  if (dw < sw / 16) {
    // A source under 16 rows would give the temporary no height.
    if (sh / 16 == 0) return RG_E_INVALIDARG;  // the destination cannot fit the ratio
    rgImage* temp = CreateImage(format, sw / 16, sh / 16, false);
    if (temp == nullptr) return RG_E_OUTOFMEMORY;
    EngineResult result = ReduceByPowerOfTwo(temp, source, abortFlag);
    if (Succeeded(result)) result = ReduceByPowerOfTwo(destination, temp, abortFlag);
    temp->Release();
    return result;
  }

  // Only the width chooses the ratio, compared after integer division, so source columns beyond
  // ratio x dw are not read. Example: sw = 1000, dw = 125 gives 1000 / 16 = 62 and 1000 / 8 = 125,
  // so the ratio is 8.
  uint32_t ratio, ratioIndex;
  if (dw == sw / 16) {
    ratio = 16, ratioIndex = 3;
  } else if (dw == sw / 8) {
    ratio = 8, ratioIndex = 2;
  } else if (dw == sw / 4) {
    ratio = 4, ratioIndex = 1;
  } else if (dw == sw / 2) {
    ratio = 2, ratioIndex = 0;
  } else {
    return RG_E_INVALIDARG;
  }
  // The kernels read ratio x height source rows: a taller destination would read past the image.
  if (static_cast<uint64_t>(dh) * ratio > sh) return RG_E_INVALIDARG;

  const BoxKernel kernel = ChooseKernel(format, ratioIndex);
  BoxBand bands[kMaxBands];
  // 4096 scaled by dw / sw, about 4096 / ratio: 2048 at ratio 2 and 256 at ratio 16.
  const uint32_t minPixels = static_cast<uint32_t>(static_cast<uint64_t>(dw) * 4096 / sw);
  // The abort flag rides along as the band param. The fields after the ImageBand are filled just
  // below for every band.
  const uint32_t count = SplitIntoBands(bands, sizeof(BoxBand), destination,
                                        const_cast<rgImage*>(source), minPixels,
                                        const_cast<uint8_t*>(abortFlag));
  for (uint32_t i = 0; i < count; ++i) {
    bands[i].abortFlag = abortFlag;
    bands[i].group = nullptr;
    bands[i].kernel = kernel;
  }
  if (count <= 1) {
    // A single band runs on this thread with no group to cancel.
    kernel(bands[0]);
  } else {
    ParallelSection section;
    plat::TaskGroup group;
    for (uint32_t i = 0; i < count; ++i) {
      BoxBand* band = &bands[i];
      // Set before Run, so that a band seeing the abort can cancel the others.
      band->group = &group;
      group.Run([band] { band->kernel(*band); });
    }
    group.Wait();
  }
  // An abort flag set at any time before this check reports RG_E_CANCELLED, even when every row
  // was written.
  return AbortRequested(abortFlag) ? RG_E_CANCELLED : RG_OK;
}

// Returns the largest k with dest << k still within the source on both axes. Example: 100 x 90
// from 1000 x 800 gives k = 3, since 800 <= 1000 and 720 <= 800, while 1600 > 1000.
uint32_t PowerOfTwoPreReduction(uint32_t destWidth, uint32_t destHeight, uint32_t sourceWidth,
                                uint32_t sourceHeight) {
  if (destWidth == 0 || destHeight == 0) return 0;
  // A shrink by less than 2 on either axis gets no box reduction.
  if (destWidth > sourceWidth / 2 || destHeight > sourceHeight / 2) return 0;
  uint32_t k = 1;
  // The shifts are done in 64 bits, and the loop only grows k while dest << k stays within the
  // source, so tw and th later fit 32 bits.
  while (k < 31 && (static_cast<uint64_t>(destWidth) << (k + 1)) <= sourceWidth &&
         (static_cast<uint64_t>(destHeight) << (k + 1)) <= sourceHeight)
    ++k;
  return k;
}

// direct resamples the source to the destination size times 2^k, and ReduceByPowerOfTwo then takes
// that exact ratio down. Example: 1000 x 800 to 100 x 90 resamples to 800 x 720, then reduces by
// 8.
EngineResult ResampleWithBoxReduction(rgImage* destination, const rgImage* source,
                                      const uint8_t* abortFlag, DirectResampler direct) {
  if (destination == nullptr || source == nullptr || direct == nullptr) return RG_E_INVALIDARG;
  const uint32_t dw = destination->Width(), dh = destination->Height();
  const uint32_t k = PowerOfTwoPreReduction(dw, dh, source->Width(), source->Height());
  if (k == 0) return direct(destination, source, abortFlag);
  const uint32_t tw = dw << k, th = dh << k;
  // When the source is already exactly 2^k times the destination, the box reduction alone does the
  // job.
  if (tw == source->Width() && th == source->Height())
    return ReduceByPowerOfTwo(destination, source, abortFlag);
  rgImage* temp = CreateImage(source->Format(), tw, th, false);
  if (temp == nullptr) return RG_E_OUTOFMEMORY;
  EngineResult result = direct(temp, source, abortFlag);
  if (Succeeded(result)) result = ReduceByPowerOfTwo(destination, temp, abortFlag);
  // The temporary is released whether either step failed or not.
  temp->Release();
  return result;
}
