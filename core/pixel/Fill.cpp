// Rectangle and run fills in every pixel format, and the float-to-integer channel conversions.
#include "core/pixel/Fill.h"

#include <emmintrin.h>

#include <cstring>

#include "core/foundation/CpuFeatures.h"

// NaN fails v > 0 and so gives 0. Values inside (0, 1) are rounded to nearest by adding 0.5 before
// truncation: 0.5 gives 128.
uint8_t FloatTo8(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 1.0f) return 255;
  return static_cast<uint8_t>(static_cast<int32_t>(v * 255.0f + 0.5f));
}

// The same clamping and rounding on 16 bits: 0.5 gives 32768 and 1.0 or more gives 65535.
uint16_t FloatTo16(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 65535;
  return static_cast<uint16_t>(static_cast<int32_t>(v * 65535.0f + 0.5f));
}

// Channels pass straight through in order, so color is read as B, G, R, A like the pixel fields.
rgBGRA8 FloatColorToBGRA8(const float color[4]) {
  return {FloatTo8(color[0]), FloatTo8(color[1]), FloatTo8(color[2]), FloatTo8(color[3])};
}

rgBGRA16 FloatColorToBGRA16(const float color[4]) {
  return {FloatTo16(color[0]), FloatTo16(color[1]), FloatTo16(color[2]), FloatTo16(color[3])};
}

namespace {

// Fills `bytes` bytes with a pattern whose period divides 16: byte i of the run is pattern[i & 15].
// Single bytes up to a 16-byte boundary, aligned 16-byte stores, then single bytes again.
void FillPatternSse2(uint8_t* d, size_t bytes, const uint8_t pattern[16]) {
  // twice holds two periods, so a 16-byte load starting at any phase 0..15 stays inside it and
  // gives the pattern from that phase on.
  alignas(16) uint8_t twice[32];
  std::memcpy(twice, pattern, 16);
  std::memcpy(twice + 16, pattern, 16);
  // head is the number of bytes to the next 16-byte boundary: for an address ending in 5 it is 11.
  // It is cut to bytes for short runs, which then never reach the vector loops.
  size_t head = static_cast<size_t>(-reinterpret_cast<uintptr_t>(d)) & 15;
  if (head > bytes) head = bytes;
  size_t i = 0;
  for (; i < head; ++i) d[i] = pattern[i & 15];
  // At offset i the pattern continues at phase i & 15.
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(twice + (i & 15)));
  // d + i is 16-byte aligned from here on, so aligned stores are allowed. Four go out per pass,
  // then single vectors, then the tail goes out byte by byte with the same phase.
  for (; i + 64 <= bytes; i += 64) {
    __m128i* p = reinterpret_cast<__m128i*>(d + i);
    _mm_store_si128(p, v);
    _mm_store_si128(p + 1, v);
    _mm_store_si128(p + 2, v);
    _mm_store_si128(p + 3, v);
  }
  for (; i + 16 <= bytes; i += 16) _mm_store_si128(reinterpret_cast<__m128i*>(d + i), v);
  for (; i < bytes; ++i) d[i] = pattern[i & 15];
}

// Repeats an element of `size` bytes (a divisor of 16) into a 16-byte pattern.
void MakePattern(uint8_t pattern[16], const void* element, size_t size) {
  // size must divide 16, or the last copy would run past pattern. Phase 0 starts at dst, so dst
  // must begin on an element boundary.
  for (size_t i = 0; i < 16; i += size) std::memcpy(pattern + i, element, size);
}

template <class T>
void FillPlain(void* dst, size_t count, const T& value) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  for (size_t i = 0; i < count; ++i) std::memcpy(d + i * sizeof(T), &value, sizeof(T));
}

// The vector path for count elements of type T once at least minSamples samples of sampleSize
// bytes are to be written.
template <class T>
void FillRun(void* dst, size_t count, const T& value, size_t sampleSize, size_t minSamples) {
  // samples counts channel samples, not elements: 10 pixels of 8 bytes with 2-byte samples make
  // 40. With the limits passed below, FillRow8, FillRow16 and FillRow32 each switch to SSE2 at 32
  // bytes.
  const size_t samples = count * (sizeof(T) / sampleSize);
  if (CpuFeatures.sse2 && samples >= minSamples) {
    uint8_t pattern[16];
    MakePattern(pattern, &value, sizeof(T));
    FillPatternSse2(static_cast<uint8_t*>(dst), count * sizeof(T), pattern);
  } else {
    FillPlain(dst, count, value);
  }
}

}  // namespace

void FillRow8(void* dst, size_t count, uint8_t value) { FillRun(dst, count, value, 1, 32); }
void FillRow16(void* dst, size_t count, uint16_t value) { FillRun(dst, count, value, 2, 16); }
void FillRow32(void* dst, size_t count, uint32_t value) { FillRun(dst, count, value, 4, 8); }
void FillRowBGRA(void* dst, size_t count, rgBGRA8 value) { FillRun(dst, count, value, 4, 8); }
void FillRowWBGRA(void* dst, size_t count, rgBGRA16 value) { FillRun(dst, count, value, 2, 16); }
void FillRowFBGRA(void* dst, size_t count, rgBGRAf value) { FillRun(dst, count, value, 4, 8); }

// For alpha 0, returns the first fully transparent entry, or 0 if there is none. Otherwise returns
// the entry nearest by squared difference over all four bytes, alpha included. The strict < keeps
// the lowest index on ties, and the loop stops at an exact match. palette must have 256 entries.
uint8_t FillIndexForColor(const uint32_t* palette, rgBGRA8 color) {
  if (!palette) return 0;
  if (color.a == 0) {
    for (uint32_t i = 0; i < 256; ++i)
      if ((palette[i] >> 24) == 0) return static_cast<uint8_t>(i);
    return 0;
  }
  const int want[4] = {color.b, color.g, color.r, color.a};
  uint32_t best = 0;
  int bestDistance = 0x7FFFFFFF;
  for (uint32_t i = 0; i < 256 && bestDistance != 0; ++i) {
    int distance = 0;
    for (int c = 0; c < 4; ++c) {
      const int diff = static_cast<int>((palette[i] >> (8 * c)) & 0xFF) - want[c];
      distance += diff * diff;
    }
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return static_cast<uint8_t>(best);
}

void FillImageRect(rgImage* image, int32_t x, int32_t y, int32_t width, int32_t height,
                   const float color[4]) {
  if (!image || !color) return;
  const int64_t imageW = image->Width(), imageH = image->Height();
  // Clipping in int64 keeps the sums and the negative adjustments from overflowing int32. x = -3
  // with width 10 on a 100-pixel-wide image leaves left 0 and w 7.
  int64_t left = x, top = y, w = width, h = height;
  if (w <= 0 || h <= 0 || left >= imageW || top >= imageH) return;
  if (left < 0) {
    w += left;
    left = 0;
  }
  if (top < 0) {
    h += top;
    top = 0;
  }
  if (w > imageW - left) w = imageW - left;
  if (h > imageH - top) h = imageH - top;
  // Clipping can empty the rectangle, and an image without pixels is left alone.
  if (w <= 0 || h <= 0 || !image->GetPixels()) return;

  const size_t bpp = BytesPerPixel(image->Format());
  const size_t count = static_cast<size_t>(w);
  const size_t stride = image->StrideBytes();
  uint8_t* first = static_cast<uint8_t*>(image->GetPixels()) + static_cast<size_t>(top) * stride +
                   static_cast<size_t>(left) * bpp;
  auto eachRow = [&](auto fillRow, auto value) {
    for (int64_t r = 0; r < h; ++r) fillRow(first + static_cast<size_t>(r) * stride, count, value);
  };
  // Grey formats get the plain mean of the first three channels with equal weights, and alpha is
  // ignored.
  const float grey = (color[0] + color[1] + color[2]) * 0.33333334f;
  switch (image->Format()) {
    case PF_BGRA: eachRow(FillRowBGRA, FloatColorToBGRA8(color)); break;
    case PF_WBGRA: eachRow(FillRowWBGRA, FloatColorToBGRA16(color)); break;
    case PF_FBGRA: eachRow(FillRowFBGRA, rgBGRAf{color[0], color[1], color[2], color[3]}); break;
    case PF_L: eachRow(FillRow8, FloatTo8(grey)); break;
    case PF_WL: eachRow(FillRow16, FloatTo16(grey)); break;
    case PF_FL: eachRow(FillRowFloat, grey); break;
    // Palette images take the index of the nearest entry. Formats not listed are left unchanged.
    case PF_CLUT:
      eachRow(FillRow8, FillIndexForColor(image->Palette(), FloatColorToBGRA8(color)));
      break;
    default: break;
  }
}
