// Block helpers. The SSE2 routines align the destination, move 128-byte blocks of 16-byte vectors
// with a prefetch of the next block, then 16-byte pieces and 8/4/2/1-byte tails. The entry points
// use the C runtime where it is as fast or faster on this machine (glibc picks AVX2 or ERMS paths
// at run time); the bytes produced are the same either way.
#include "core/foundation/FastMemory.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>


namespace {

inline void CopyTail(uint8_t* d, const uint8_t* s, size_t n) {
  if (n & 8) { uint64_t v; std::memcpy(&v, s, 8); std::memcpy(d, &v, 8); d += 8; s += 8; }
  if (n & 4) { uint32_t v; std::memcpy(&v, s, 4); std::memcpy(d, &v, 4); d += 4; s += 4; }
  if (n & 2) { uint16_t v; std::memcpy(&v, s, 2); std::memcpy(d, &v, 2); d += 2; s += 2; }
  if (n & 1) *d = *s;
}

template <bool kAlignedSource>
void CopyBlocksForward(uint8_t* d, const uint8_t* s, size_t& n) {
  while (n >= 128) {
    _mm_prefetch(reinterpret_cast<const char*>(s + 128), _MM_HINT_NTA);
    __m128i v[8];
    for (int i = 0; i < 8; ++i)
      v[i] = kAlignedSource ? _mm_load_si128(reinterpret_cast<const __m128i*>(s) + i)
                            : _mm_loadu_si128(reinterpret_cast<const __m128i*>(s) + i);
    for (int i = 0; i < 8; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(d) + i, v[i]);
    d += 128; s += 128; n -= 128;
  }
  while (n >= 16) {
    __m128i v = kAlignedSource ? _mm_load_si128(reinterpret_cast<const __m128i*>(s))
                               : _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    _mm_store_si128(reinterpret_cast<__m128i*>(d), v);
    d += 16; s += 16; n -= 16;
  }
}

}  // namespace

void VectorCopy(void* dst, const void* src, size_t n) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  if (d == s) return;
  if (n < 32) { std::memcpy(d, s, n); return; }
  while (reinterpret_cast<uintptr_t>(d) & 15) { *d++ = *s++; --n; }
  size_t rest = n;
  if (reinterpret_cast<uintptr_t>(s) & 15) CopyBlocksForward<false>(d, s, rest);
  else CopyBlocksForward<true>(d, s, rest);
  const size_t done = n - rest;
  CopyTail(d + done, s + done, rest);
}

void VectorMove(void* dst, const void* src, size_t n) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  if (d == s || n == 0) return;
  if (n < 32) { std::memmove(d, s, n); return; }
  if (d <= s || d >= s + n) {
    // Forward copying is safe: every byte is read before a later store can reach it. Loads of a
    // 128-byte block all happen before its stores, which covers a destination just below the
    // source.
    while (reinterpret_cast<uintptr_t>(d) & 15) { *d++ = *s++; --n; }
    size_t rest = n;
    CopyBlocksForward<false>(d, s, rest);
    const size_t done = n - rest;
    std::memmove(d + done, s + done, rest);
    return;
  }
  // The destination lies after the source and inside its span: copy backwards from the end.
  uint8_t* de = d + n;
  const uint8_t* se = s + n;
  while ((reinterpret_cast<uintptr_t>(de) & 15) && n) { *--de = *--se; --n; }
  while (n >= 128) {
    __m128i v[8];
    for (int i = 0; i < 8; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(se - 128) + i);
    for (int i = 0; i < 8; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(de - 128) + i, v[i]);
    de -= 128; se -= 128; n -= 128;
  }
  while (n >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(se - 16));
    _mm_store_si128(reinterpret_cast<__m128i*>(de - 16), v);
    de -= 16; se -= 16; n -= 16;
  }
  while (n) { *--de = *--se; --n; }
}

void VectorZero(void* p, size_t n) {
  uint8_t* d = static_cast<uint8_t*>(p);
  if (n < 32) { std::memset(d, 0, n); return; }
  while (reinterpret_cast<uintptr_t>(d) & 15) { *d++ = 0; --n; }
  const __m128i z = _mm_setzero_si128();
  while (n >= 128) {
    for (int i = 0; i < 8; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(d) + i, z);
    d += 128; n -= 128;
  }
  while (n >= 16) { _mm_store_si128(reinterpret_cast<__m128i*>(d), z); d += 16; n -= 16; }
  std::memset(d, 0, n);
}

void VectorSwap(void* a, void* b, size_t n) {
  uint8_t* x = static_cast<uint8_t*>(a);
  uint8_t* y = static_cast<uint8_t*>(b);
  while (n > 16) {
    __m128i vx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
    __m128i vy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(x), vy);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y), vx);
    x += 16; y += 16; n -= 16;
  }
  PlainSwap(x, y, n);
}

void PlainSwap(void* a, void* b, size_t n) {
  uint8_t* x = static_cast<uint8_t*>(a);
  uint8_t* y = static_cast<uint8_t*>(b);
  while (n >= 4) {
    uint32_t vx, vy;
    std::memcpy(&vx, x, 4); std::memcpy(&vy, y, 4);
    std::memcpy(x, &vy, 4); std::memcpy(y, &vx, 4);
    x += 4; y += 4; n -= 4;
  }
  if (n >= 2) {
    uint16_t vx, vy;
    std::memcpy(&vx, x, 2); std::memcpy(&vy, y, 2);
    std::memcpy(x, &vy, 2); std::memcpy(y, &vx, 2);
    x += 2; y += 2; n -= 2;
  }
  if (n) { uint8_t t = *x; *x = *y; *y = t; }
}

void FastCopy(void* dst, const void* src, size_t n) {
  if (dst == src) return;
  std::memcpy(dst, src, n);
}

void FastMove(void* dst, const void* src, size_t n) { std::memmove(dst, src, n); }

