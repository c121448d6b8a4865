// Row converters: plain loops and the run-time choice of the vector kernels, CopyRows and
// CopyImageRect.
#include "core/pixel/RowConvert.h"

#include <cstdint>
#include <cstring>

#include "core/foundation/CpuFeatures.h"
#include "core/foundation/FastMemory.h"
#include "core/image/Image.h"
#include "core/pixel/RowConvertSse.h"

namespace {

using u8 = uint8_t;

// The two overloads of B give byte pointers for offset arithmetic on the untyped buffers and keep
// constness, so a source pointer can never be written through.
inline u8* B(void* p) { return static_cast<u8*>(p); }
inline const u8* B(const void* p) { return static_cast<const u8*>(p); }

// Unaligned sample access; the compiler turns these into plain moves.
inline uint16_t Ld16(const u8* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
inline uint32_t Ld32(const u8* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline float LdF(const u8* p) { float v; std::memcpy(&v, p, 4); return v; }
inline void St16(u8* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void St32(u8* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void StF(u8* p, float v) { std::memcpy(p, &v, 4); }

// With swap the sample is read in native order and then its two bytes are exchanged; on a
// little-endian machine the file bytes 0x12 0x34 read as 0x3412 and swap to 0x1234.
inline uint16_t Ld16(const u8* p, bool swap) {
  const uint16_t v = Ld16(p);
  return swap ? __builtin_bswap16(v) : v;
}
inline void St16(u8* p, uint16_t v, bool swap) { St16(p, swap ? __builtin_bswap16(v) : v); }
// The byte swap is done on the integer bits, and the float is formed only after the bytes are in
// order, so a reversed pattern is never handled as a float value.
inline float LdF(const u8* p, bool swap) {
  if (!swap) return LdF(p);
  const uint32_t bits = __builtin_bswap32(Ld32(p));
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}
// This is the mirror of LdF: the float's bits are copied into an integer and swapped before the
// store, so the value never passes through a float in reversed form.
inline void StF(u8* p, float v, bool swap) {
  if (!swap) return StF(p, v);
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  St32(p, __builtin_bswap32(bits));
}

// 0 or less (and NaN) gives 0, 1 or more 65535, else trunc(v x 65535 + 0.5).
inline uint16_t Clamp16(float v) {
  // A comparison with NaN is false, so NaN takes this branch. The upper check comes first, so the
  // product stays below 65535.5 and the integer cast stays in range. Worked value: 0.5 x 65535 +
  // 0.5 = 32768.0, which gives 32768.
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 65535;
  return static_cast<uint16_t>(static_cast<int32_t>(v * 65535.0f + 0.5f));
}

// Samples are multiplied by this constant instead of being divided by 65535, so 0 gives 0.0 and
// 65535 gives 1.0 within float rounding.
constexpr float kOneOver65535 = 1.0f / 65535.0f;

// ---- plain loops of the converters that have vector kernels ----

void Expand24To32Plain(u8* d, const u8* s, size_t n) {
  // This loop also handles the tail that the vector kernel leaves. The caller passes pointers
  // already advanced past the pixels the kernel converted.
  for (size_t i = 0; i < n; ++i, d += 4, s += 3) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    d[3] = 0xFF;
  }
}

// The first three bytes of each pixel are reversed (R, G, B becomes B, G, R) and alpha is set
// opaque.
void ExpandRGBToBGRAPlain(u8* d, const u8* s, size_t n) {
  for (size_t i = 0; i < n; ++i, d += 4, s += 3) {
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
    d[3] = 0xFF;
  }
}

// All four bytes are read before any is written, so the loop gives the right result when d equals
// s. SwapRedBlue relies on this to run in place.
void SwapRedBluePlain(u8* d, const u8* s, size_t n) {
  for (size_t i = 0; i < n; ++i, d += 4, s += 4) {
    const u8 b = s[0], g = s[1], r = s[2], a = s[3];
    d[0] = r;
    d[1] = g;
    d[2] = b;
    d[3] = a;
  }
}

// Each plane gets its own pointer, so the caller can advance all three by the number of pixels
// already merged.
void MergePlanesToBGRAPlain(u8* d, const u8* r, const u8* g, const u8* b, size_t n) {
  for (size_t i = 0; i < n; ++i, d += 4) {
    d[0] = b[i];
    d[1] = g[i];
    d[2] = r[i];
    d[3] = 0xFF;
  }
}

// Pixel i is bit 7 - i%8 of byte i/8. For i = 10 that is byte 1, shifted right by 5.
void Unpack1BitPlain(u8* d, const u8* s, size_t n) {
  for (size_t i = 0; i < n; ++i) d[i] = (s[i >> 3] >> (7 - (i & 7))) & 1;
}

void ExpandGreyToBGRAPlain(u8* d, const u8* s, size_t n) {
  for (size_t i = 0; i < n; ++i, d += 4) {
    d[0] = d[1] = d[2] = s[i];
    d[3] = 0xFF;
  }
}

}  // namespace

// ---- 8-bit channel order and packing ----

void Expand24To32(void* dst, const void* src, size_t count) {
  // The kernel returns how many pixels it converted, and the plain loop finishes from there. With
  // count 13 and done 8, the loop converts 5 pixels starting at dst byte 32 and src byte 24. Below
  // 8 pixels, or without SSSE3, done stays 0 and the plain loop does everything.
  size_t done = 0;
  if (CpuFeatures.ssse3 && count >= 8) done = rowsimd::Expand24To32Ssse3(B(dst), B(src), count);
  Expand24To32Plain(B(dst) + done * 4, B(src) + done * 3, count - done);
}

// The tail is converted inline: bytes 0 to 2 of each source pixel are copied and byte 3 is
// skipped.
void Pack32To24(void* dst, const void* src, size_t count) {
  size_t done = 0;
  if (CpuFeatures.ssse3 && count >= 8) done = rowsimd::Pack32To24Ssse3(B(dst), B(src), count);
  u8* d = B(dst) + done * 3;
  const u8* s = B(src) + done * 4;
  for (size_t i = done; i < count; ++i, d += 3, s += 4) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
  }
}

void ExpandRGBToBGRA(void* dstBGRA, const void* srcRGB, size_t count) {
  size_t done = 0;
  if (CpuFeatures.ssse3 && count >= 8)
    done = rowsimd::ExpandRGBToBGRASsse3(B(dstBGRA), B(srcRGB), count);
  ExpandRGBToBGRAPlain(B(dstBGRA) + done * 4, B(srcRGB) + done * 3, count - done);
}

// Byte 2 (R) goes first and byte 0 (B) goes last, which reverses the colour order as the pixels
// are packed.
void PackBGRAToRGB(void* dstRGB, const void* srcBGRA, size_t count) {
  size_t done = 0;
  if (CpuFeatures.ssse3 && count >= 8)
    done = rowsimd::PackBGRAToRGBSsse3(B(dstRGB), B(srcBGRA), count);
  u8* d = B(dstRGB) + done * 3;
  const u8* s = B(srcBGRA) + done * 4;
  for (size_t i = done; i < count; ++i, d += 3, s += 4) {
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
  }
}

// The SSSE3 kernel is preferred over the SSE2 one. Below 4 pixels, or with neither feature, done
// stays 0 and the in-place-capable plain loop converts all pixels.
void SwapRedBlue(void* dst, const void* src, size_t count) {
  size_t done = 0;
  if (count >= 4) {
    if (CpuFeatures.ssse3)
      done = rowsimd::SwapRedBlueSsse3(B(dst), B(src), count);
    else if (CpuFeatures.sse2)
      done = rowsimd::SwapRedBlueSse2(B(dst), B(src), count);
  }
  SwapRedBluePlain(B(dst) + done * 4, B(src) + done * 4, count - done);
}

// Each channel keeps its top five bits. B 255, G 128, R 0, A 200 gives 31 | (16 << 5) | 0x8000 =
// 0x821F.
void PackBGRATo555(void* dst16, const void* srcBGRA, size_t count) {
  u8* d = B(dst16);
  const u8* s = B(srcBGRA);
  for (size_t i = 0; i < count; ++i, d += 2, s += 4) {
    const uint16_t v = static_cast<uint16_t>((s[0] >> 3) | ((s[1] >> 3) << 5) | ((s[2] >> 3) << 10) |
                                             (s[3] >= 128 ? 0x8000 : 0));
    St16(d, v);
  }
}

// ---- planes ----

void SplitBGRAToPlanes(void* dstPlanes, const void* srcBGRA, size_t count, size_t planeStride) {
  // Alpha is dropped. The destination must hold three planes of at least count bytes, planeStride
  // apart.
  u8* r = B(dstPlanes);
  u8* g = r + planeStride;
  u8* b = r + 2 * planeStride;
  const u8* s = B(srcBGRA);
  for (size_t i = 0; i < count; ++i, s += 4) {
    b[i] = s[0];
    g[i] = s[1];
    r[i] = s[2];
  }
}

// The kernel reads all planes from the base pointer and planeStride. The plain rest offsets each
// plane by done separately.
void MergePlanesToBGRA(void* dstBGRA, const void* srcPlanes, size_t count, size_t planeStride) {
  const u8* r = B(srcPlanes);
  size_t done = 0;
  if (CpuFeatures.sse2 && count >= 8)
    done = rowsimd::MergePlanesToBGRASse2(B(dstBGRA), r, count, planeStride);
  MergePlanesToBGRAPlain(B(dstBGRA) + done * 4, r + done, r + planeStride + done,
                         r + 2 * planeStride + done, count - done);
}

// There is no vector path here. The fourth plane, at 3 x planeStride, supplies alpha.
void MergePlanesToBGRAWithAlpha(void* dstBGRA, const void* srcPlanes, size_t count,
                                size_t planeStride) {
  const u8* r = B(srcPlanes);
  const u8* g = r + planeStride;
  const u8* b = r + 2 * planeStride;
  const u8* a = r + 3 * planeStride;
  u8* d = B(dstBGRA);
  for (size_t i = 0; i < count; ++i, d += 4) {
    d[0] = b[i];
    d[1] = g[i];
    d[2] = r[i];
    d[3] = a[i];
  }
}

// ---- scattering and sample copies ----

void ScatterBytes(void* dst, const void* src, size_t count, size_t step) {
  // For step 3, bytes land at 0, 3, 6 and so on, so dst must span (count - 1) x step + 1 bytes.
  if (step <= 1) {
    FastCopy(dst, src, count);
    return;
  }
  u8* d = B(dst);
  const u8* s = B(src);
  for (size_t i = 0; i < count; ++i, d += step) *d = s[i];
}

// With step 0 or 1 and no swap the samples go through FastMove, which allows overlap. With swap, a
// vector kernel runs first and a scalar loop finishes the rest.
void CopySamples16(void* dst, const void* src, size_t count, size_t step, bool swap) {
  u8* d = B(dst);
  const u8* s = B(src);
  if (step <= 1) {
    if (!swap) {
      FastMove(d, s, count * 2);
      return;
    }
    size_t done = 0;
    if (CpuFeatures.ssse3 && count >= 8) done = rowsimd::SwapBytes16Ssse3(d, s, count);
    // Each sample is read completely before its two bytes are written back at the same offset.
    for (size_t i = done; i < count; ++i) St16(d + i * 2, Ld16(s + i * 2, true));
    return;
  }
  // In the strided path sample i is written at byte i x step x 2; for step 4 that is byte 8i.
  for (size_t i = 0; i < count; ++i) St16(d + i * step * 2, Ld16(s + i * 2, swap));
}

// This has the same structure as CopySamples16. The kernel threshold of 4 samples here and 8 there
// is 16 source bytes in both cases.
void CopySamples32(void* dst, const void* src, size_t count, size_t step, bool swap) {
  u8* d = B(dst);
  const u8* s = B(src);
  if (step <= 1) {
    if (!swap) {
      FastMove(d, s, count * 4);
      return;
    }
    size_t done = 0;
    if (CpuFeatures.ssse3 && count >= 4) done = rowsimd::SwapBytes32Ssse3(d, s, count);
    for (size_t i = done; i < count; ++i) St32(d + i * 4, __builtin_bswap32(Ld32(s + i * 4)));
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    const uint32_t v = Ld32(s + i * 4);
    St32(d + i * step * 4, swap ? __builtin_bswap32(v) : v);
  }
}

// ---- packed indices ----

void Unpack1BitIndices(void* dst, const void* src, size_t count) {
  // The vector kernel is used only when dst is 16-byte aligned; otherwise the whole row goes
  // through the plain loop.
  size_t done = 0;
  if (CpuFeatures.sse2 && count >= 8 && (reinterpret_cast<uintptr_t>(dst) & 15) == 0)
    done = rowsimd::Unpack1BitIndicesSse2(B(dst), B(src), count);
  // The kernel stops on a whole source byte, so the rest starts on one too.
  Unpack1BitPlain(B(dst) + done, B(src) + done / 8, count - done);
}

// Four indices fit in each byte, first index in the top bits. For i = 5 that is byte 1, shift 4,
// mask 3.
void Unpack2BitIndices(void* dst, const void* src, size_t count) {
  u8* d = B(dst);
  const u8* s = B(src);
  for (size_t i = 0; i < count; ++i) d[i] = (s[i >> 2] >> (6 - 2 * (i & 3))) & 3;
}

// An even pixel takes the high nibble of byte i/2 and an odd pixel takes the low nibble.
void Unpack4BitIndices(void* dst, const void* src, size_t count) {
  u8* d = B(dst);
  const u8* s = B(src);
  for (size_t i = 0; i < count; ++i) d[i] = (i & 1) ? (s[i >> 1] & 15) : (s[i >> 1] >> 4);
}

namespace {
// Packs indices of `bits` bits (1, 2 or 4), most significant first, padding the last byte.
void PackIndices(u8* d, const u8* s, size_t count, unsigned bits) {
  // The inner loop always shifts perByte times, even after count is reached, so the last byte is
  // padded with zero bits. For count 3 at 2 bits: byte = s0<<6 | s1<<4 | s2<<2. The output is
  // ceil(count / perByte) bytes.
  const unsigned perByte = 8 / bits;
  const unsigned mask = (1u << bits) - 1;
  size_t i = 0;
  while (i < count) {
    unsigned byte = 0;
    for (unsigned k = 0; k < perByte; ++k, ++i) {
      byte <<= bits;
      if (i < count) byte |= s[i] & mask;
    }
    *d++ = static_cast<u8>(byte);
  }
}
}  // namespace

// Each of these three wrappers selects a bit width for the shared packer.
void Pack1BitIndices(void* dst, const void* src, size_t count) { PackIndices(B(dst), B(src), count, 1); }
void Pack2BitIndices(void* dst, const void* src, size_t count) { PackIndices(B(dst), B(src), count, 2); }
void Pack4BitIndices(void* dst, const void* src, size_t count) { PackIndices(B(dst), B(src), count, 4); }

// Plane p starts at p x planeBytes. With count 10 each plane is 2 bytes, and the last byte uses
// only its top 2 bits.
void UnpackBitPlanes(void* dst, const void* src, size_t count, uint32_t planes) {
  u8* d = B(dst);
  const u8* s = B(src);
  const size_t planeBytes = (count + 7) / 8;
  if (planes == 0) {
    std::memset(d, 0, count);
    return;
  }
  // Plane 0 is unpacked with the fast path. This writes every destination byte as 0 or 1, and
  // later planes OR their bits on top.
  Unpack1BitIndices(d, s, count);
  // A shift of 8 or more cannot set a bit in a byte, so source planes beyond the eighth are not
  // read.
  const uint32_t used = planes < 8 ? planes : 8;
  for (uint32_t p = 1; p < used; ++p) {
    const u8* plane = s + p * planeBytes;
    for (size_t i = 0; i < count; ++i)
      d[i] = static_cast<u8>(d[i] | (((plane[i >> 3] >> (7 - (i & 7))) & 1) << p));
  }
}

// Planes from 8 on have no bit to hold, so they are zero-filled. The end value stops the last byte
// at count: with count 10, byte 1 takes pixels 8 and 9 into bits 7 and 6.
void PackBitPlanes(void* dst, const void* src, size_t count, uint32_t planes) {
  u8* d = B(dst);
  const u8* s = B(src);
  const size_t planeBytes = (count + 7) / 8;
  for (uint32_t p = 0; p < planes; ++p) {
    u8* plane = d + p * planeBytes;
    if (p >= 8) {
      std::memset(plane, 0, planeBytes);
      continue;
    }
    for (size_t j = 0; j < planeBytes; ++j) {
      unsigned byte = 0;
      const size_t end = (j + 1) * 8 < count ? (j + 1) * 8 : count;
      for (size_t i = j * 8; i < end; ++i) byte |= ((s[i] >> p) & 1u) << (7 - (i & 7));
      plane[j] = static_cast<u8>(byte);
    }
  }
}

// ---- widening, narrowing, palette and grey ----

void WidenBGRAToWBGRA(void* dstWBGRA, const void* srcBGRA, size_t count) {
  // Multiplying by 257 copies the byte into both halves, so 0xAB becomes 0xABAB, 0 stays 0 and 255
  // becomes 65535.
  u8* d = B(dstWBGRA);
  const u8* s = B(srcBGRA);
  for (size_t i = 0; i < count * 4; ++i) St16(d + i * 2, static_cast<uint16_t>(s[i] * 257));
}

// An index byte is at most 255, so the lookup stays inside the 256-entry palette.
void LookupCLUTToBGRA(void* dstBGRA, const void* srcIndices, size_t count, const uint32_t* palette) {
  u8* d = B(dstBGRA);
  const u8* s = B(srcIndices);
  for (size_t i = 0; i < count; ++i) St32(d + i * 4, palette[s[i]]);
}

// Byte c of the entry (B in the low byte) becomes 16-bit channel c, scaled by 257.
void LookupCLUTToWBGRA(void* dstWBGRA, const void* srcIndices, size_t count,
                       const uint32_t* palette) {
  u8* d = B(dstWBGRA);
  const u8* s = B(srcIndices);
  for (size_t i = 0; i < count; ++i, d += 8) {
    const uint32_t e = palette[s[i]];
    for (int c = 0; c < 4; ++c) St16(d + c * 2, static_cast<uint16_t>(((e >> (8 * c)) & 0xFF) * 257));
  }
}

// The SSE2 kernel runs from 4 pixels; the plain loop expands whatever remains.
void ExpandGreyToBGRA(void* dstBGRA, const void* srcGrey, size_t count) {
  size_t done = 0;
  if (CpuFeatures.sse2 && count >= 4) done = rowsimd::ExpandGreyToBGRASse2(B(dstBGRA), B(srcGrey), count);
  ExpandGreyToBGRAPlain(B(dstBGRA) + done * 4, B(srcGrey) + done, count - done);
}

void ExpandGreyToWBGRA(void* dstWBGRA, const void* srcGrey, size_t count) {
  u8* d = B(dstWBGRA);
  const u8* s = B(srcGrey);
  for (size_t i = 0; i < count; ++i, d += 8) {
    const uint16_t g = static_cast<uint16_t>(s[i] * 257);
    St16(d, g);
    St16(d + 2, g);
    St16(d + 4, g);
    St16(d + 6, 65535);
  }
}

// Starting at byte 1 and taking every second byte gives the high byte of each little-endian
// sample; with swap the start is byte 0. This truncates rather than rounds, so 0x12FF gives 0x12.
void NarrowWBGRAToBGRA(void* dstBGRA, const void* srcWBGRA, size_t count, bool swap) {
  u8* d = B(dstBGRA);
  const u8* s = B(srcWBGRA) + (swap ? 0 : 1);
  for (size_t i = 0; i < count * 4; ++i) d[i] = s[i * 2];
}

// There is no swap parameter, because both sides are image-side samples in native order.
void WidenWBGRAToFBGRA(void* dstFBGRA, const void* srcWBGRA, size_t count) {
  u8* d = B(dstFBGRA);
  const u8* s = B(srcWBGRA);
  for (size_t i = 0; i < count * 4; ++i) StF(d + i * 4, static_cast<float>(Ld16(s + i * 2)) * kOneOver65535);
}

// The high byte is picked the same way as in NarrowWBGRAToBGRA.
void NarrowWordGreyToBGRA(void* dstBGRA, const void* srcGrey16, size_t count, bool swap) {
  u8* d = B(dstBGRA);
  const u8* s = B(srcGrey16) + (swap ? 0 : 1);
  for (size_t i = 0; i < count; ++i, d += 4) {
    d[0] = d[1] = d[2] = s[i * 2];
    d[3] = 0xFF;
  }
}

void ExpandWordGreyToWBGRA(void* dstWBGRA, const void* srcGrey16, size_t count, bool swap) {
  u8* d = B(dstWBGRA);
  const u8* s = B(srcGrey16);
  for (size_t i = 0; i < count; ++i, d += 8) {
    const uint16_t g = Ld16(s + i * 2, swap);
    St16(d, g);
    St16(d + 2, g);
    St16(d + 4, g);
    St16(d + 6, 65535);
  }
}

void ExpandWord3To4(void* dst, const void* src, size_t count, bool swap) {
  u8* d = B(dst);
  const u8* s = B(src);
  for (size_t i = 0; i < count; ++i, d += 8, s += 6) {
    St16(d, Ld16(s, swap));
    St16(d + 2, Ld16(s + 2, swap));
    St16(d + 4, Ld16(s + 4, swap));
    St16(d + 6, 65535);
  }
}

// In the source R is at byte 0 and B at byte 4, and they are written in reversed order.
void ExpandWordRGBToBGRA(void* dstWBGRA, const void* srcRGB16, size_t count, bool swap) {
  u8* d = B(dstWBGRA);
  const u8* s = B(srcRGB16);
  for (size_t i = 0; i < count; ++i, d += 8, s += 6) {
    St16(d, Ld16(s + 4, swap));
    St16(d + 2, Ld16(s + 2, swap));
    St16(d + 4, Ld16(s, swap));
    St16(d + 6, 65535);
  }
}

// Here the file side is the destination, so samples are read in native order and swapped only on
// store.
void PackWordBGRAToRGB(void* dstRGB16, const void* srcWBGRA, size_t count, bool swap) {
  u8* d = B(dstRGB16);
  const u8* s = B(srcWBGRA);
  for (size_t i = 0; i < count; ++i, d += 6, s += 8) {
    St16(d, Ld16(s + 4), swap);
    St16(d + 2, Ld16(s + 2), swap);
    St16(d + 4, Ld16(s), swap);
  }
}

// All four samples are loaded before any store, which allows d to equal s.
void SwapRedBlueWord(void* dst, const void* src, size_t count, bool swap) {
  u8* d = B(dst);
  const u8* s = B(src);
  for (size_t i = 0; i < count; ++i, d += 8, s += 8) {
    const uint16_t b = Ld16(s, swap), g = Ld16(s + 2, swap), r = Ld16(s + 4, swap),
                   a = Ld16(s + 6, swap);
    St16(d, r);
    St16(d + 2, g);
    St16(d + 4, b);
    St16(d + 6, a);
  }
}

// ---- float ----

void PackFloatBGRAToWBGRA(void* dstWBGRA, const void* srcFBGRA, size_t count) {
  // All four channels are clamped, alpha included, and the source floats are taken in native
  // order.
  u8* d = B(dstWBGRA);
  const u8* s = B(srcFBGRA);
  for (size_t i = 0; i < count * 4; ++i) St16(d + i * 2, Clamp16(LdF(s + i * 4)));
}

// Grey is copied without any clamping, so values outside 0 to 1 pass through unchanged.
void ExpandFloatGreyToFBGRA(void* dstFBGRA, const void* srcGreyF, size_t count) {
  u8* d = B(dstFBGRA);
  const u8* s = B(srcGreyF);
  for (size_t i = 0; i < count; ++i, d += 16) {
    const float g = LdF(s + i * 4);
    StF(d, g);
    StF(d + 4, g);
    StF(d + 8, g);
    StF(d + 12, 1.0f);
  }
}

// The sample is byte-swapped first and then clamped.
void ExpandFloatGreyToWBGRA(void* dstWBGRA, const void* srcGreyF, size_t count, bool swap) {
  u8* d = B(dstWBGRA);
  const u8* s = B(srcGreyF);
  for (size_t i = 0; i < count; ++i, d += 8) {
    const uint16_t g = Clamp16(LdF(s + i * 4, swap));
    St16(d, g);
    St16(d + 2, g);
    St16(d + 4, g);
    St16(d + 6, 65535);
  }
}

void ExpandFloat3To4(void* dst, const void* src, size_t count, bool swap) {
  u8* d = B(dst);
  const u8* s = B(src);
  for (size_t i = 0; i < count; ++i, d += 16, s += 12) {
    StF(d, LdF(s, swap));
    StF(d + 4, LdF(s + 4, swap));
    StF(d + 8, LdF(s + 8, swap));
    StF(d + 12, 1.0f);
  }
}

void ExpandFloatRGBToBGRA(void* dstFBGRA, const void* srcRGBF, size_t count, bool swap) {
  u8* d = B(dstFBGRA);
  const u8* s = B(srcRGBF);
  for (size_t i = 0; i < count; ++i, d += 16, s += 12) {
    StF(d, LdF(s + 8, swap));
    StF(d + 4, LdF(s + 4, swap));
    StF(d + 8, LdF(s, swap));
    StF(d + 12, 1.0f);
  }
}

// As in PackWordBGRAToRGB, the swap is applied only when storing to the file side.
void PackFloatBGRAToRGB(void* dstRGBF, const void* srcFBGRA, size_t count, bool swap) {
  u8* d = B(dstRGBF);
  const u8* s = B(srcFBGRA);
  for (size_t i = 0; i < count; ++i, d += 12, s += 16) {
    StF(d, LdF(s + 8), swap);
    StF(d + 4, LdF(s + 4), swap);
    StF(d + 8, LdF(s), swap);
  }
}

void SwapRedBlueFloat(void* dst, const void* src, size_t count, bool swap) {
  u8* d = B(dst);
  const u8* s = B(src);
  // Moved as 32-bit patterns so that no float value (NaN included) is altered.
  for (size_t i = 0; i < count; ++i, d += 16, s += 16) {
    uint32_t b = Ld32(s), g = Ld32(s + 4), r = Ld32(s + 8), a = Ld32(s + 12);
    if (swap) {
      b = __builtin_bswap32(b);
      g = __builtin_bswap32(g);
      r = __builtin_bswap32(r);
      a = __builtin_bswap32(a);
    }
    St32(d, r);
    St32(d + 4, g);
    St32(d + 8, b);
    St32(d + 12, a);
  }
}

// ---- row blocks ----

void CopyRows(void* dst, const void* src, size_t dstStride, size_t srcStride, size_t rows) {
  // Each row copies only the shorter stride's worth of bytes, so neither buffer is read or written
  // past its own row width.
  u8* d = B(dst);
  const u8* s = B(src);
  const size_t n = dstStride < srcStride ? dstStride : srcStride;
  if (rows == 0 || n == 0) return;
  if (d == s && dstStride == srcStride) return;
  const uintptr_t dBegin = reinterpret_cast<uintptr_t>(d);
  const uintptr_t sBegin = reinterpret_cast<uintptr_t>(s);
  // The end addresses are exclusive: the last row's start plus n. For 3 rows of stride 100 with n
  // 80, the end is the start plus 280.
  const uintptr_t dEnd = dBegin + (rows - 1) * dstStride + n;
  const uintptr_t sEnd = sBegin + (rows - 1) * srcStride + n;
  // When the two spans do not meet, every row can be copied without regard to order.
  if (dEnd <= sBegin || sEnd <= dBegin) {
    for (size_t r = 0; r < rows; ++r) FastCopy(d + r * dstStride, s + r * srcStride, n);
    return;
  }
  // Overlapping blocks (the same buffer re-strided in place). Row r moves from s + r x srcStride to
  // d + r x dstStride. When the destination rows lie at or before their source rows (a smaller or
  // equal stride), going from the first row down never overwrites a row still to be read; when they
  // lie at or after them (a larger stride), going from the last row up does the same.
  if (dBegin <= sBegin && dstStride <= srcStride) {
    for (size_t r = 0; r < rows; ++r) FastMove(d + r * dstStride, s + r * srcStride, n);
  } else {
    for (size_t r = rows; r-- > 0;) FastMove(d + r * dstStride, s + r * srcStride, n);
  }
}

EngineResult CopyImageRect(rgImage* dst, int32_t x, int32_t y, const rgImage* src, int32_t sx,
                           int32_t sy, int32_t width, int32_t height) {
  if (!dst || !src) return RG_E_INVALIDARG;
  const int64_t srcW = src->Width(), srcH = src->Height();
  const int64_t dstW = dst->Width(), dstH = dst->Height();
  int64_t dx = x, dy = y, px = sx, py = sy;
  // A width or height of -1 is worked out from the unclipped source point.
  int64_t w = width == -1 ? srcW - px : width;
  int64_t h = height == -1 ? srcH - py : height;
  // A negative destination point clips the rectangle on that side; the source point moves with it
  // so that each source pixel still lands where it would have without the clip.
  if (dx < 0) {
    w += dx;
    px -= dx;
    dx = 0;
  }
  if (dy < 0) {
    h += dy;
    py -= dy;
    dy = 0;
  }
  // The rectangle is clipped to the destination's right and bottom edges. With dstW 100, dx 90 and
  // w 20, w becomes 10.
  if (w > dstW - dx) w = dstW - dx;
  if (h > dstH - dy) h = dstH - dy;
  if (w <= 0 || h <= 0) return RG_NOTHING_TO_DO;
  // The source check comes after clipping. So x = -5 with sx = 0 moves px to 5 and reduces w by 5
  // before the source bounds are tested.
  if (px < 0 || py < 0 || px + w > srcW || py + h > srcH) return RG_E_INVALIDARG;

  const rgImage* from = src;
  rgImage* clone = nullptr;
  // The source is converted into the destination's format, so both sides share one pixel size.
  // Every return after this point releases the clone.
  if (src->Format() != dst->Format()) {
    clone = src->Clone(false, false, 0, dst->Format());
    if (!clone) return RG_E_OUTOFMEMORY;
    from = clone;
  }
  if (!from->GetPixels() || !dst->GetPixels()) {
    if (clone) clone->Release();
    return RG_E_INVALIDARG;
  }
  // One bytes-per-pixel value serves both images because from has dst's format.
  const size_t bpp = BytesPerPixel(dst->Format());
  const size_t rowBytes = static_cast<size_t>(w) * bpp;
  const size_t dstStride = dst->StrideBytes(), srcStride = from->StrideBytes();
  u8* d = static_cast<u8*>(dst->GetPixels()) + static_cast<size_t>(dy) * dstStride +
          static_cast<size_t>(dx) * bpp;
  const u8* s = static_cast<const u8*>(from->GetPixels()) + static_cast<size_t>(py) * srcStride +
                static_cast<size_t>(px) * bpp;
  // from equals dst only when the same image is passed as both and no clone was made, so both
  // sides share one stride. Copying forward when d precedes s, and backward otherwise, never
  // overwrites unread source rows.
  if (from == dst) {
    // A rectangle moved within one image may overlap itself.
    if (d <= s) {
      for (int64_t r = 0; r < h; ++r) FastMove(d + r * dstStride, s + r * srcStride, rowBytes);
    } else {
      for (int64_t r = h; r-- > 0;) FastMove(d + r * dstStride, s + r * srcStride, rowBytes);
    }
  } else {
    for (int64_t r = 0; r < h; ++r) FastCopy(d + r * dstStride, s + r * srcStride, rowBytes);
  }
  if (clone) clone->Release();
  return RG_OK;
}
