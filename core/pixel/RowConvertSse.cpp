// SSE2 and SSSE3 kernels of the row converters. No kernel reads or writes a byte outside the
// pixels it was given: loads that would pass the end of the source are left to the plain loop.
#include "core/pixel/RowConvertSse.h"

#include <emmintrin.h>
#include <tmmintrin.h>

#include <cstring>

namespace rowsimd {
namespace {

inline __m128i LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreU(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Widens 3-byte pixels to 4-byte pixels with a byte shuffle that places each pixel's three bytes
// (reordered as the mask says) and an opaque fourth byte.
__attribute__((target("ssse3"))) size_t Expand3To4Ssse3(uint8_t* dst, const uint8_t* src,
                                                         size_t count, __m128i mask) {
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  size_t i = 0;
  // 16 pixels from exactly 48 source bytes.
  for (; i + 16 <= count; i += 16) {
    const uint8_t* s = src + i * 3;
    uint8_t* d = dst + i * 4;
    const __m128i a = LoadU(s), b = LoadU(s + 16), c = LoadU(s + 32);
    StoreU(d, _mm_or_si128(_mm_shuffle_epi8(a, mask), alpha));
    StoreU(d + 16, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), mask), alpha));
    StoreU(d + 32, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), mask), alpha));
    StoreU(d + 48, _mm_or_si128(_mm_shuffle_epi8(_mm_srli_si128(c, 4), mask), alpha));
  }
  // 4 pixels at a time while a 16-byte load stays inside the source (6 pixels = 18 bytes left).
  for (; i + 6 <= count; i += 4)
    StoreU(dst + i * 4, _mm_or_si128(_mm_shuffle_epi8(LoadU(src + i * 3), mask), alpha));
  return i;
}

}  // namespace

__attribute__((target("ssse3"))) size_t Expand24To32Ssse3(uint8_t* dst, const uint8_t* src,
                                                           size_t count) {
  const __m128i mask = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  return Expand3To4Ssse3(dst, src, count, mask);
}

__attribute__((target("ssse3"))) size_t ExpandRGBToBGRASsse3(uint8_t* dst, const uint8_t* src,
                                                              size_t count) {
  const __m128i mask = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  return Expand3To4Ssse3(dst, src, count, mask);
}

namespace {
// Narrows 4-byte pixels to 3-byte pixels: each pixel's first three bytes, reordered as the mask
// says (the mask gathers four pixels into the first 12 bytes). Safe in place (dst == src): every
// block's source is loaded before its bytes are stored, and stores stay behind the loads.
__attribute__((target("ssse3"))) size_t Pack4To3Ssse3(uint8_t* dst, const uint8_t* src,
                                                      size_t count, __m128i mask) {
  size_t i = 0;
  // 16 pixels into exactly 48 destination bytes.
  for (; i + 16 <= count; i += 16) {
    const uint8_t* s = src + i * 4;
    uint8_t* d = dst + i * 3;
    const __m128i a = _mm_shuffle_epi8(LoadU(s), mask), b = _mm_shuffle_epi8(LoadU(s + 16), mask),
                  c = _mm_shuffle_epi8(LoadU(s + 32), mask), e = _mm_shuffle_epi8(LoadU(s + 48), mask);
    StoreU(d, _mm_or_si128(a, _mm_slli_si128(b, 12)));
    StoreU(d + 16, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
    StoreU(d + 32, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(e, 4)));
  }
  // 4 pixels at a time while the 16-byte store stays inside the destination (6 pixels = 18
  // bytes left); its last 4 bytes are written again by the next pixels.
  for (; i + 6 <= count; i += 4) StoreU(dst + i * 3, _mm_shuffle_epi8(LoadU(src + i * 4), mask));
  return i;
}
}  // namespace

__attribute__((target("ssse3"))) size_t PackBGRAToRGBSsse3(uint8_t* dst, const uint8_t* src,
                                                            size_t count) {
  const __m128i mask = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  return Pack4To3Ssse3(dst, src, count, mask);
}

__attribute__((target("ssse3"))) size_t Pack32To24Ssse3(uint8_t* dst, const uint8_t* src,
                                                         size_t count) {
  const __m128i mask = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  return Pack4To3Ssse3(dst, src, count, mask);
}

namespace {
__attribute__((target("ssse3"))) size_t Shuffle16Ssse3(uint8_t* dst, const uint8_t* src,
                                                        size_t bytes, __m128i mask) {
  size_t i = 0;
  for (; i + 64 <= bytes; i += 64) {
    const __m128i a = LoadU(src + i), b = LoadU(src + i + 16), c = LoadU(src + i + 32),
                  d = LoadU(src + i + 48);
    StoreU(dst + i, _mm_shuffle_epi8(a, mask));
    StoreU(dst + i + 16, _mm_shuffle_epi8(b, mask));
    StoreU(dst + i + 32, _mm_shuffle_epi8(c, mask));
    StoreU(dst + i + 48, _mm_shuffle_epi8(d, mask));
  }
  for (; i + 16 <= bytes; i += 16) StoreU(dst + i, _mm_shuffle_epi8(LoadU(src + i), mask));
  return i;
}
}  // namespace

__attribute__((target("ssse3"))) size_t SwapRedBlueSsse3(uint8_t* dst, const uint8_t* src,
                                                          size_t count) {
  const __m128i mask = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  return Shuffle16Ssse3(dst, src, count * 4, mask) / 4;
}

__attribute__((target("ssse3"))) size_t SwapBytes16Ssse3(uint8_t* dst, const uint8_t* src,
                                                          size_t count) {
  const __m128i mask = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  return Shuffle16Ssse3(dst, src, count * 2, mask) / 2;
}

__attribute__((target("ssse3"))) size_t SwapBytes32Ssse3(uint8_t* dst, const uint8_t* src,
                                                          size_t count) {
  const __m128i mask = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  return Shuffle16Ssse3(dst, src, count * 4, mask) / 4;
}

size_t SwapRedBlueSse2(uint8_t* dst, const uint8_t* src, size_t count) {
  const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
  const __m128i rb = _mm_set1_epi32(0x00FF00FF);
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i v = LoadU(src + i * 4);
    const __m128i outer = _mm_and_si128(v, rb);
    const __m128i swapped = _mm_or_si128(_mm_slli_epi32(outer, 16), _mm_srli_epi32(outer, 16));
    StoreU(dst + i * 4, _mm_or_si128(_mm_and_si128(v, keep), swapped));
  }
  return i;
}

size_t MergePlanesToBGRASse2(uint8_t* dst, const uint8_t* src, size_t count, size_t planeStride) {
  const uint8_t* r = src;
  const uint8_t* g = src + planeStride;
  const uint8_t* b = src + 2 * planeStride;
  const __m128i opaque = _mm_set1_epi8(-1);
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i rv = LoadU(r + i), gv = LoadU(g + i), bv = LoadU(b + i);
    const __m128i bgLo = _mm_unpacklo_epi8(bv, gv), bgHi = _mm_unpackhi_epi8(bv, gv);
    const __m128i raLo = _mm_unpacklo_epi8(rv, opaque), raHi = _mm_unpackhi_epi8(rv, opaque);
    uint8_t* d = dst + i * 4;
    StoreU(d, _mm_unpacklo_epi16(bgLo, raLo));
    StoreU(d + 16, _mm_unpackhi_epi16(bgLo, raLo));
    StoreU(d + 32, _mm_unpacklo_epi16(bgHi, raHi));
    StoreU(d + 48, _mm_unpackhi_epi16(bgHi, raHi));
  }
  for (; i + 8 <= count; i += 8) {
    const __m128i rv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + i));
    const __m128i gv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(g + i));
    const __m128i bv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i));
    const __m128i bg = _mm_unpacklo_epi8(bv, gv);
    const __m128i ra = _mm_unpacklo_epi8(rv, opaque);
    StoreU(dst + i * 4, _mm_unpacklo_epi16(bg, ra));
    StoreU(dst + i * 4 + 16, _mm_unpackhi_epi16(bg, ra));
  }
  return i;
}

size_t Unpack1BitIndicesSse2(uint8_t* dst, const uint8_t* src, size_t count) {
  // Each source byte is repeated over 8 lanes; lane j tests bit 7 - j.
  const __m128i bits = _mm_setr_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
  const __m128i one = _mm_set1_epi8(1);
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m128i x = _mm_cvtsi32_si128(src[i / 8] | (src[i / 8 + 1] << 8));
    x = _mm_unpacklo_epi8(x, x);
    x = _mm_unpacklo_epi16(x, x);
    x = _mm_unpacklo_epi32(x, x);
    const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(x, bits), bits);
    _mm_store_si128(reinterpret_cast<__m128i*>(dst + i), _mm_and_si128(set, one));
  }
  if (i + 8 <= count) {
    __m128i x = _mm_cvtsi32_si128(src[i / 8]);
    x = _mm_unpacklo_epi8(x, x);
    x = _mm_unpacklo_epi16(x, x);
    x = _mm_unpacklo_epi32(x, x);
    const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(x, bits), bits);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_and_si128(set, one));
    i += 8;
  }
  return i;
}

size_t ExpandGreyToBGRASse2(uint8_t* dst, const uint8_t* src, size_t count) {
  const __m128i opaque = _mm_set1_epi8(-1);
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i g = LoadU(src + i);
    const __m128i ggLo = _mm_unpacklo_epi8(g, g), ggHi = _mm_unpackhi_epi8(g, g);
    const __m128i gaLo = _mm_unpacklo_epi8(g, opaque), gaHi = _mm_unpackhi_epi8(g, opaque);
    uint8_t* d = dst + i * 4;
    StoreU(d, _mm_unpacklo_epi16(ggLo, gaLo));
    StoreU(d + 16, _mm_unpackhi_epi16(ggLo, gaLo));
    StoreU(d + 32, _mm_unpacklo_epi16(ggHi, gaHi));
    StoreU(d + 48, _mm_unpackhi_epi16(ggHi, gaHi));
  }
  for (; i + 4 <= count; i += 4) {
    uint32_t four;
    std::memcpy(&four, src + i, 4);
    const __m128i g = _mm_cvtsi32_si128(static_cast<int>(four));
    StoreU(dst + i * 4, _mm_unpacklo_epi16(_mm_unpacklo_epi8(g, g), _mm_unpacklo_epi8(g, opaque)));
  }
  return i;
}

}  // namespace rowsimd
