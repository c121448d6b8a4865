#include "formats/codecs/png/PngUnfilter.h"

#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

#include "core/foundation/CpuFeatures.h"

namespace {

inline uint8_t PaethPredictor(int a, int b, int c) {
  // p = a + b - c; the distances to a, b and c are |b - c|, |a - c| and |a + b - 2c|.
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

}  // namespace

void UnfilterPngRowPlain(uint32_t filter, uint8_t* row, const uint8_t* prior, size_t n,
                         uint32_t bpp) {
  const size_t step = bpp;
  switch (filter) {
    case 1:
      for (size_t i = step; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - step]);
      break;
    case 2:
      if (!prior) break;
      for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      break;
    case 3:
      if (!prior) {
        for (size_t i = step; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + (row[i - step] >> 1));
        break;
      }
      for (size_t i = 0; i < step && i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + (prior[i] >> 1));
      for (size_t i = step; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + ((row[i - step] + prior[i]) >> 1));
      break;
    case 4:
      if (!prior) {
        // Above the first row everything is 0: the predictor is the left byte.
        for (size_t i = step; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - step]);
        break;
      }
      for (size_t i = 0; i < step && i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      for (size_t i = step; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + PaethPredictor(row[i - step], prior[i], prior[i - step]));
      break;
    default:
      break;
  }
}

namespace {

// The vector routines handle one pixel of 3 or 4 bytes per step in the low lanes of a register;
// the filters' dependence on the pixel to the left allows no more. Each step reads four bytes
// (for 3-byte pixels one byte of the next pixel, which is not changed yet and is ignored) and
// writes only the pixel's own bytes, so the loops stop where four bytes no longer fit and the
// plain per-byte formula finishes the row.
inline __m128i Load4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(static_cast<int>(v));
}

template <uint32_t kBpp>
inline void StorePixel(uint8_t* p, __m128i v) {
  const uint32_t x = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
  if (kBpp == 4) {
    std::memcpy(p, &x, 4);
  } else {
    const uint16_t low = static_cast<uint16_t>(x);
    std::memcpy(p, &low, 2);
    p[2] = static_cast<uint8_t>(x >> 16);
  }
}

// The plain formulas for the bytes from `from` on (the bytes before are final).
void FinishRow(uint32_t filter, uint8_t* row, const uint8_t* prior, size_t from, size_t n,
               uint32_t bpp) {
  for (size_t i = from; i < n; ++i) {
    const int left = i >= bpp ? row[i - bpp] : 0;
    const int up = prior[i];
    const int upLeft = i >= bpp ? prior[i - bpp] : 0;
    int predictor = left;
    if (filter == 3) predictor = (left + up) >> 1;
    if (filter == 4) predictor = PaethPredictor(left, up, upLeft);
    row[i] = static_cast<uint8_t>(row[i] + predictor);
  }
}

template <uint32_t kBpp>
size_t SubSse2(uint8_t* row, size_t n) {
  const __m128i keep = _mm_cvtsi32_si128(kBpp == 4 ? -1 : 0xFFFFFF);
  __m128i a = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 4 <= n; i += kBpp) {
    a = _mm_and_si128(_mm_add_epi8(a, Load4(row + i)), keep);
    StorePixel<kBpp>(row + i, a);
  }
  return i;
}

template <uint32_t kBpp>
size_t AverageSse2(uint8_t* row, const uint8_t* prior, size_t n) {
  const __m128i one = _mm_set1_epi8(1);
  const __m128i keep = _mm_cvtsi32_si128(kBpp == 4 ? -1 : 0xFFFFFF);
  __m128i a = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 4 <= n; i += kBpp) {
    const __m128i b = _mm_and_si128(Load4(prior + i), keep);
    // _mm_avg_epu8 rounds up; the filter rounds down.
    const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    a = _mm_and_si128(_mm_add_epi8(Load4(row + i), avg), keep);
    StorePixel<kBpp>(row + i, a);
  }
  return i;
}

inline __m128i Abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

template <uint32_t kBpp>
size_t PaethSse2(uint8_t* row, const uint8_t* prior, size_t n) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, c = zero;  // left and upper left, as 16-bit lanes
  size_t i = 0;
  for (; i + 4 <= n; i += kBpp) {
    const __m128i b = _mm_unpacklo_epi8(Load4(prior + i), zero);
    const __m128i x = _mm_unpacklo_epi8(Load4(row + i), zero);
    const __m128i pbSigned = _mm_sub_epi16(a, c);  // p - b
    const __m128i paSigned = _mm_sub_epi16(b, c);  // p - a
    const __m128i pa = Abs16(paSigned);
    const __m128i pb = Abs16(pbSigned);
    const __m128i pc = Abs16(_mm_add_epi16(paSigned, pbSigned));
    const __m128i smallest = _mm_min_epi16(_mm_min_epi16(pa, pb), pc);
    // Ties go to a, then b, then c.
    const __m128i takeA = _mm_cmpeq_epi16(pa, smallest);
    const __m128i takeB = _mm_andnot_si128(takeA, _mm_cmpeq_epi16(pb, smallest));
    __m128i pred = _mm_or_si128(_mm_and_si128(takeA, a), _mm_and_si128(takeB, b));
    pred = _mm_or_si128(pred, _mm_andnot_si128(_mm_or_si128(takeA, takeB), c));
    const __m128i out = _mm_and_si128(_mm_add_epi16(x, pred), _mm_set1_epi16(0xFF));
    StorePixel<kBpp>(row + i, _mm_packus_epi16(out, out));
    a = out;
    c = b;
  }
  return i;
}

// Sub, Average and Paeth of 3- and 4-byte pixels with SSE2; false when the plain routine applies.
bool UnfilterPngRowSse2(uint32_t filter, uint8_t* row, const uint8_t* prior, size_t n,
                        uint32_t bpp) {
  if (bpp != 3 && bpp != 4) return false;
  if (filter != 1 && !prior) return false;
  size_t done;
  switch (filter) {
    case 1: done = bpp == 3 ? SubSse2<3>(row, n) : SubSse2<4>(row, n); break;
    case 3: done = bpp == 3 ? AverageSse2<3>(row, prior, n) : AverageSse2<4>(row, prior, n); break;
    case 4: done = bpp == 3 ? PaethSse2<3>(row, prior, n) : PaethSse2<4>(row, prior, n); break;
    default: return false;
  }
  if (done < n) {
    if (filter == 1) {
      for (size_t i = done; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + (i >= bpp ? row[i - bpp] : 0));
    } else {
      FinishRow(filter, row, prior, done, n, bpp);
    }
  }
  return true;
}

}  // namespace

void UnfilterPngRow(uint32_t filter, uint8_t* row, const uint8_t* prior, size_t n, uint32_t bpp) {
  if (CpuFeatures.sse2 && UnfilterPngRowSse2(filter, row, prior, n, bpp)) return;
  UnfilterPngRowPlain(filter, row, prior, n, bpp);
}
