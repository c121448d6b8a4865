// Floyd-Steinberg error diffusion in serpentine order over one error row.
//
// The error row holds width + 2 slots per channel; pixel x uses slot x + 1, and the two end slots
// absorb what spills past the image edges. While a row runs, the slots of pixels not yet visited
// still hold the sixteenths sent down by the row above, and each visited pixel's slot is rewritten
// with what the row below will receive, so one row serves both.
#include "core/pixel/Dither.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "core/foundation/CpuFeatures.h"
#include "core/pixel/PixelConvert.h"
#include "core/pixel/Quantize.h"
#include "platform/System.h"

namespace {

// A zeroed, 16-byte aligned error row, freed at scope end.
class ErrorRow {
 public:
  // The error row has width + 2 slots of slotBytes each, and zeroing it means the first image row
  // receives no incoming error. The memset runs only when memory was obtained. A null p_ is what
  // operator bool reports, so callers can return RG_E_OUTOFMEMORY before touching the row.
  ErrorRow(uint32_t width, size_t slotBytes) {
    const size_t bytes = (static_cast<size_t>(width) + 2) * slotBytes;
    p_ = plat::AlignedAlloc(bytes, 16);
    if (p_) std::memset(p_, 0, bytes);
  }
  ~ErrorRow() { plat::AlignedFree(p_); }
  // Copying is deleted so that exactly one object frees the aligned block.
  ErrorRow(const ErrorRow&) = delete;
  ErrorRow& operator=(const ErrorRow&) = delete;
  template <class T>
  T* get() const { return static_cast<T*>(p_); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  void* p_ = nullptr;
};

// Runs fn(y, x, incoming, error) over every pixel in serpentine order. incoming[c] is the sum of
// the sixteenths the pixel receives; fn stores the pixel's error per channel in error[c] (zero
// resets the error carried along the row while passing the row below's pending errors on).
template <int C, class Fn>
inline void Serpentine(uint32_t width, uint32_t height, int32_t* err, Fn&& fn) {
  for (uint32_t y = 0; y < height; ++y) {
    // Odd rows run right to left: step is -1 and x starts at width - 1, so with width 4, row 1
    // visits x = 3, 2, 1, 0 and writes its below-behind shares to the right of each pixel.
    const ptrdiff_t step = (y & 1) ? -1 : 1;
    ptrdiff_t x = (y & 1) ? static_cast<ptrdiff_t>(width) - 1 : 0;
    // carry holds only the 7/16 share meant for the next pixel, so it is replaced after each pixel
    // rather than summed. accPrev and accCur gather the shares that the slots behind still await.
    // All three restart at zero on every row, so no error runs from the end of one row into the
    // next.
    int32_t carry[C] = {}, accPrev[C] = {}, accCur[C] = {};
    for (uint32_t i = 0; i < width; ++i, x += step) {
      const int32_t* slot = err + (x + 1) * C;
      int32_t in[C], e[C];
      // The slot still holds what the row above sent to this pixel. If the previous pixel's error
      // was 7, the carry adds 49 sixteenths, and a kernel that rounds with (in + 8) >> 4 turns a
      // bare 49 into 3.
      for (int c = 0; c < C; ++c) in[c] = slot[c] + carry[c];
      fn(y, x, in, e);
      int32_t* behind = err + (x - step + 1) * C;  // below-behind: its own input is consumed
      for (int c = 0; c < C; ++c) {
        // The pixel behind now gets its whole share from this row: 1/16 of the pixel two back plus
        // 5/16 of the one behind (both already in accPrev), plus 3/16 of this pixel. On a row's
        // first pixel this slot is an end slot, which takes the spill.
        behind[c] = accPrev[c] + 3 * e[c];
        // The slot below this pixel gets its 3/16 only from the following pixel, so for now it
        // holds 1/16 of the pixel behind plus 5/16 of this one.
        accPrev[c] = accCur[c] + 5 * e[c];
        accCur[c] = e[c];
        carry[c] = 7 * e[c];
      }
    }
    // After the loop x is one step past the last pixel. x - step is therefore the last pixel, and
    // x + 1 is slot 0 or width + 1. The end slots are written but never read as incoming error,
    // because pixels read only slots 1..width.
    for (int c = 0; c < C; ++c) {
      err[(x - step + 1) * C + c] = accPrev[c];  // below the last pixel
      err[(x + 1) * C + c] = accCur[c];          // past the edge
    }
  }
}

// Rows are found by byte stride, since a stride may include padding beyond width elements. The
// conditional byte type keeps a const row const.
template <class T>
inline T* RowAt(T* base, size_t stride, uint32_t y) {
  using Byte = std::conditional_t<std::is_const_v<T>, const uint8_t, uint8_t>;
  return reinterpret_cast<T*>(reinterpret_cast<Byte*>(base) + static_cast<size_t>(y) * stride);
}

// memcpy reads a 4-byte pixel as one uint32 with no alignment or aliasing assumptions. On x86
// (SSE2 is used) byte 0, B, is the low byte and alpha is bits 24..31.
inline uint32_t Load32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(void* p, uint32_t v) { std::memcpy(p, &v, 4); }

// ---- 15-bit colour ----

void DitherTo15BitPlain(rgBGRA8* dst, const rgBGRA8* src, uint32_t width, uint32_t height,
                        size_t dstStride, size_t srcStride, uint32_t background, int32_t* err) {
  // Clearing the low three bits of B, G and R gives the background the same 5-bit levels as
  // dithered pixels, and the top byte is forced opaque. Background 0x00123456 becomes 0xFF103050.
  const uint32_t bg = (background & 0x00F8F8F8u) | 0xFF000000u;
  Serpentine<3>(width, height, err, [&](uint32_t y, ptrdiff_t x, const int32_t* in, int32_t* e) {
    const rgBGRA8 s = RowAt(src, srcStride, y)[x];
    rgBGRA8* d = RowAt(dst, dstStride, y) + x;
    // A transparent pixel takes the background and sends out no error, so the carry along the row
    // restarts. The errors already pending for the row below still move on through the
    // accumulators.
    if (s.a == 0) {
      Store32(d, bg);
      e[0] = e[1] = e[2] = 0;
      return;
    }
    const int32_t ch[3] = {s.b, s.g, s.r};
    uint8_t out[3];
    for (int c = 0; c < 3; ++c) {
      // The incoming error is never negative here, because errors are only low bits. The cap 255
      // keeps 248 with error 7. Channel 205 with no incoming error gives output 200 and error 5.
      const int32_t v = std::min(ch[c] + ((in[c] + 8) >> 4), 255);
      out[c] = static_cast<uint8_t>(v & 0xF8);
      e[c] = v & 7;
    }
    *d = rgBGRA8{out[0], out[1], out[2], 255};
  });
}

// The same with the three channels of a pixel in 16-bit lanes. The errors are never negative and
// stay below 16 x 7, so 16-bit arithmetic is exact.
void DitherTo15BitSSE2(rgBGRA8* dst, const rgBGRA8* src, uint32_t width, uint32_t height,
                       size_t dstStride, size_t srcStride, uint32_t background, int16_t* err) {
  const uint32_t bg = (background & 0x00F8F8F8u) | 0xFF000000u;
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi16(8);
  const __m128i max = _mm_set1_epi16(255);
  // Only lanes 0 to 2 (B, G, R) keep their high bits and produce errors. Lane 3 (alpha) is masked
  // to zero in both keep and low, so the alpha lane of every slot stays zero.
  const __m128i keep = _mm_set_epi16(0, 0, 0, 0, 0, 0xF8, 0xF8, 0xF8);
  const __m128i low = _mm_set_epi16(0, 0, 0, 0, 0, 7, 7, 7);
  // Bits 24..31 set: OR-ing this into the packed result makes every output alpha 255.
  const __m128i alpha = _mm_cvtsi32_si128(static_cast<int>(0xFF000000u));
  for (uint32_t y = 0; y < height; ++y) {
    const rgBGRA8* s = RowAt(src, srcStride, y);
    rgBGRA8* d = RowAt(dst, dstStride, y);
    const ptrdiff_t step = (y & 1) ? -1 : 1;
    ptrdiff_t x = (y & 1) ? static_cast<ptrdiff_t>(width) - 1 : 0;
    // These play the same parts as in Serpentine, here as four 16-bit lanes in one register.
    __m128i carry = zero, accPrev = zero, accCur = zero;
    for (uint32_t i = 0; i < width; ++i, x += step) {
      const uint32_t px = Load32(s + x);
      __m128i e;
      // Alpha 0 leaves e zero, matching the plain kernel, and the pixel's incoming error is never
      // read.
      if ((px >> 24) == 0) {
        Store32(d + x, bg);
        e = zero;
      } else {
        // Each slot is four int16 lanes (8 bytes), so slot x + 1 begins at err + (x + 1) * 4. The
        // 64-bit load reads just that slot and does not need alignment.
        const __m128i in = _mm_add_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(err + (x + 1) * 4)), carry);
        // Widening the four bytes to 16-bit lanes puts B, G, R, A in lanes 0 to 3, in line with
        // the error lanes.
        const __m128i p16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(px)), zero);
        __m128i v = _mm_add_epi16(p16, _mm_srai_epi16(_mm_add_epi16(in, round), 4));
        // The lanes are small and non-negative, so the signed 16-bit minimum works as the unsigned
        // cap.
        v = _mm_min_epi16(v, max);
        e = _mm_and_si128(v, low);
        const __m128i out = _mm_packus_epi16(_mm_and_si128(v, keep), zero);
        Store32(d + x, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_or_si128(out, alpha))));
      }
      // Additions build 2e, 3e and 5e. The carry 5e + 2e is the 7/16 share for the next pixel.
      const __m128i e2 = _mm_add_epi16(e, e);
      const __m128i e3 = _mm_add_epi16(e2, e);
      const __m128i e5 = _mm_add_epi16(e3, e2);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(err + (x - step + 1) * 4), _mm_add_epi16(accPrev, e3));
      accPrev = _mm_add_epi16(accCur, e5);
      accCur = e;
      carry = _mm_add_epi16(e5, e2);
    }
    // The same end-of-row stores as in Serpentine: the last pixel's pending share, then the spill
    // into the end slot.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(err + (x - step + 1) * 4), accPrev);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(err + (x + 1) * 4), accCur);
  }
}

// ---- 16-bit to 8-bit colour ----

void DitherWideBGRAPlain(rgBGRA8* dst, const rgBGRA16* src, uint32_t width, uint32_t height,
                         size_t dstStride, size_t srcStride, int32_t* err) {
  Serpentine<3>(width, height, err, [&](uint32_t y, ptrdiff_t x, const int32_t* in, int32_t* e) {
    const rgBGRA16 s = RowAt(src, srcStride, y)[x];
    const int32_t ch[3] = {s.b, s.g, s.r};
    uint8_t out[3];
    for (int c = 0; c < 3; ++c) {
      // Keeping 12 of the 16 bits means v counts sixteenths of an output level. Sample 0x1234
      // gives v = 291, output 18 and error 3. The cap of 4095 keeps the output at or below 255.
      const int32_t v = std::min((ch[c] >> 4) + ((in[c] + 8) >> 4), 4095);
      out[c] = static_cast<uint8_t>(v >> 4);
      e[c] = v & 15;
    }
    // Alpha is cut to its high byte without dithering and sends out no error.
    RowAt(dst, dstStride, y)[x] = rgBGRA8{out[0], out[1], out[2], static_cast<uint8_t>(s.a >> 8)};
  });
}

void DitherWideBGRASSE2(rgBGRA8* dst, const rgBGRA16* src, uint32_t width, uint32_t height,
                        size_t dstStride, size_t srcStride, int16_t* err) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi16(8);
  const __m128i max = _mm_set1_epi16(4095);
  // Error lanes 0 to 2 keep 4 bits and the alpha lane none, so alpha never gathers error. colour
  // selects lanes 0 to 2 when the output is assembled.
  const __m128i low = _mm_set_epi16(0, 0, 0, 0, 0, 15, 15, 15);
  const __m128i colour = _mm_set_epi16(0, 0, 0, 0, 0, -1, -1, -1);
  for (uint32_t y = 0; y < height; ++y) {
    const rgBGRA16* s = RowAt(src, srcStride, y);
    rgBGRA8* d = RowAt(dst, dstStride, y);
    const ptrdiff_t step = (y & 1) ? -1 : 1;
    ptrdiff_t x = (y & 1) ? static_cast<ptrdiff_t>(width) - 1 : 0;
    __m128i carry = zero, accPrev = zero, accCur = zero;
    for (uint32_t i = 0; i < width; ++i, x += step) {
      // The 8-byte pixel fills lanes 0 to 3. After the logical shift by 4 every lane is
      // non-negative, so the signed minimum with 4095 caps it correctly.
      const __m128i px = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + x));
      const __m128i in = _mm_add_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(err + (x + 1) * 4)), carry);
      __m128i v = _mm_add_epi16(_mm_srli_epi16(px, 4), _mm_srai_epi16(_mm_add_epi16(in, round), 4));
      v = _mm_min_epi16(v, max);
      const __m128i e = _mm_and_si128(v, low);
      // Colour lanes: v >> 4; alpha lane: the high byte of the 16-bit alpha.
      const __m128i out16 = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 4), colour),
                                         _mm_andnot_si128(colour, _mm_srli_epi16(px, 8)));
      Store32(d + x, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(out16, zero))));
      const __m128i e2 = _mm_add_epi16(e, e);
      const __m128i e3 = _mm_add_epi16(e2, e);
      const __m128i e5 = _mm_add_epi16(e3, e2);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(err + (x - step + 1) * 4), _mm_add_epi16(accPrev, e3));
      accPrev = _mm_add_epi16(accCur, e5);
      accCur = e;
      carry = _mm_add_epi16(e5, e2);
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(err + (x - step + 1) * 4), accPrev);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(err + (x + 1) * 4), accCur);
  }
}

// ---- Palettes ----

// The incoming error of a palette pixel is limited so that errors cannot build up into streaks:
// -8..8 stay, 9..24 become (i >> 1) + 4, above 24 become 16, and the same mirrored (with the
// arithmetic shift) below -8. Incoming errors lie within +-255 (each channel's error is at most
// 255 and the four weights add up to 16), so a table covers them.
constexpr int32_t LimitError(int32_t i) {
  // The pieces meet without jumps: 8 stays 8, 9 gives 8, 24 gives 16. The mirror uses a flooring
  // shift, so 13 gives 10 but -13 gives -7 - 4 = -11.
  if (i > 24) return 16;
  if (i > 8) return (i >> 1) + 4;
  if (i < -24) return -16;
  if (i < -8) return (i >> 1) - 4;
  return i;
}
constexpr int kLimitRange = 256;
// The table covers -256..256 at index i + 256, which is 513 entries built at compile time. Every
// result lies in -16..16, so int8 holds it.
struct LimitTable {
  int8_t v[2 * kLimitRange + 1];
  constexpr LimitTable() : v() {
    for (int i = -kLimitRange; i <= kLimitRange; ++i) v[i + kLimitRange] = static_cast<int8_t>(LimitError(i));
  }
};
constexpr LimitTable kLimit;
// Rounds the sum of sixteenths to levels, as the other kernels do, before limiting: a sum of 200
// gives i = 13 and then 10. A rounded value outside the table goes to LimitError directly.
inline int32_t Limited(int32_t sum) {
  const int32_t i = (sum + 8) >> 4;
  return (i >= -kLimitRange && i <= kLimitRange) ? kLimit.v[i + kLimitRange] : LimitError(i);
}

// colourAt(y, x) gives a source pixel's BGRA colour.
template <class ColourAt>
void DiffuseRows(uint8_t* indexRows, size_t indexStride, const uint32_t* palette,
                 const uint8_t* map, uint32_t width, uint32_t height, int32_t* err,
                 ColourAt&& colourAt) {
  Serpentine<3>(width, height, err, [&](uint32_t y, ptrdiff_t x, const int32_t* in, int32_t* e) {
    uint8_t* out = RowAt(indexRows, indexStride, y) + x;
    const uint32_t c = colourAt(y, x);
    // Zeroing e first means every early return below sends out no error. For a transparent or kept
    // pixel, the incoming error is dropped rather than passed on.
    e[0] = e[1] = e[2] = 0;
    if ((c >> 24) == 0) {
      *out = 0;
      return;
    }
    // The cell of the colour gives a candidate index. The flat-area test runs only when that entry
    // equals the whole 32-bit colour, alpha included.
    const uint8_t own = map[QuantCellOf(c)];
    if (palette[own] == c) {
      // A pixel inside a flat area of an exact palette colour is kept without diffusion.
      const int same = (x == 0 || colourAt(y, x - 1) == c) +
                       (x + 1 == static_cast<ptrdiff_t>(width) || colourAt(y, x + 1) == c) +
                       (y == 0 || colourAt(y - 1, x) == c) +
                       (y + 1 == height || colourAt(y + 1, x) == c);
      // Positions outside the image count as matches, so an exact-colour corner pixel is always
      // kept and an edge pixel needs one matching neighbour. Neighbours are compared by source
      // colour, not by written index, so the result does not depend on scan direction.
      if (same >= 2) {
        *out = own;
        return;
      }
    }
    // Each channel gets its limited incoming error and is then clamped to 0..255, since the sum
    // can leave that range before it indexes a cell.
    const int32_t b = std::clamp(static_cast<int32_t>(c & 0xFF) + Limited(in[0]), 0, 255);
    const int32_t g = std::clamp(static_cast<int32_t>((c >> 8) & 0xFF) + Limited(in[1]), 0, 255);
    const int32_t r = std::clamp(static_cast<int32_t>((c >> 16) & 0xFF) + Limited(in[2]), 0, 255);
    const uint8_t index = map[QuantCell(static_cast<uint32_t>(r), static_cast<uint32_t>(g), static_cast<uint32_t>(b))];
    const uint32_t p = palette[index];
    *out = index;
    // The error is the adjusted colour minus the chosen entry. Unlike the precision kernels, it
    // can be negative, within -255..255.
    e[0] = b - static_cast<int32_t>(p & 0xFF);
    e[1] = g - static_cast<int32_t>((p >> 8) & 0xFF);
    e[2] = r - static_cast<int32_t>((p >> 16) & 0xFF);
  });
}

// Releases a temporary image on every path.
struct TempImage {
  // Null when no conversion was needed. Otherwise the destructor releases it once, on whichever
  // return leaves the function.
  rgImage* image = nullptr;
  ~TempImage() {
    if (image) image->Release();
  }
};

// Text fields are assigned only between two distinct images that both have text info. The alpha
// mode is copied every time.
void CopyTextAndAlpha(rgImage* dst, const rgImage* src) {
  if (dst != src && src->GetTextInfo() && dst->GetTextInfo())
    dst->GetTextInfo()->Assign(src->GetTextInfo());
  dst->SetAlphaMode(src->GetAlphaMode());
}

}  // namespace

EngineResult DitherTo15BitRows(rgBGRA8* dst, const rgBGRA8* src, uint32_t width, uint32_t height,
                               size_t dstStride, size_t srcStride, uint32_t background) {
  if (!dst || !src) return RG_E_INVALIDARG;
  // The SSE2 kernel uses four int16 lanes per slot (8 bytes), the plain one three int32. Each call
  // allocates and frees its own error row.
  if (CpuFeatures.sse2) {
    ErrorRow err(width, 4 * sizeof(int16_t));
    if (!err) return RG_E_OUTOFMEMORY;
    DitherTo15BitSSE2(dst, src, width, height, dstStride, srcStride, background, err.get<int16_t>());
  } else {
    ErrorRow err(width, 3 * sizeof(int32_t));
    if (!err) return RG_E_OUTOFMEMORY;
    DitherTo15BitPlain(dst, src, width, height, dstStride, srcStride, background, err.get<int32_t>());
  }
  return RG_OK;
}

EngineResult DitherGrayTo5BitRows(uint8_t* dst, const uint8_t* src, uint32_t width,
                                  uint32_t height, size_t dstStride, size_t srcStride) {
  if (!dst || !src) return RG_E_INVALIDARG;
  ErrorRow err(width, sizeof(int32_t));
  if (!err) return RG_E_OUTOFMEMORY;
  // One int32 per slot, with the 15-bit channel rule on one channel: level 205 with no incoming
  // error gives 200 and error 5.
  Serpentine<1>(width, height, err.get<int32_t>(),
                [&](uint32_t y, ptrdiff_t x, const int32_t* in, int32_t* e) {
                  const int32_t v = std::min(RowAt(src, srcStride, y)[x] + ((in[0] + 8) >> 4), 255);
                  RowAt(dst, dstStride, y)[x] = static_cast<uint8_t>(v & 0xF8);
                  e[0] = v & 7;
                });
  return RG_OK;
}

EngineResult DitherWideBGRA(rgBGRA8* dst, const rgBGRA16* src, uint32_t width, uint32_t height,
                            size_t dstStride, size_t srcStride) {
  if (!dst || !src) return RG_E_INVALIDARG;
  if (CpuFeatures.sse2) {
    ErrorRow err(width, 4 * sizeof(int16_t));
    if (!err) return RG_E_OUTOFMEMORY;
    DitherWideBGRASSE2(dst, src, width, height, dstStride, srcStride, err.get<int16_t>());
  } else {
    ErrorRow err(width, 3 * sizeof(int32_t));
    if (!err) return RG_E_OUTOFMEMORY;
    DitherWideBGRAPlain(dst, src, width, height, dstStride, srcStride, err.get<int32_t>());
  }
  return RG_OK;
}

EngineResult DitherWideGray(uint8_t* dst, const uint16_t* src, uint32_t width, uint32_t height,
                            size_t dstStride, size_t srcStride) {
  if (!dst || !src) return RG_E_INVALIDARG;
  ErrorRow err(width, sizeof(int32_t));
  if (!err) return RG_E_OUTOFMEMORY;
  Serpentine<1>(width, height, err.get<int32_t>(),
                [&](uint32_t y, ptrdiff_t x, const int32_t* in, int32_t* e) {
                  // 12 of 16 bits, as in DitherWideBGRA: sample 0xFFFF gives 4095 before any
                  // error, which the cap holds, so the output is 255.
                  const int32_t v = std::min((RowAt(src, srcStride, y)[x] >> 4) + ((in[0] + 8) >> 4), 4095);
                  RowAt(dst, dstStride, y)[x] = static_cast<uint8_t>(v >> 4);
                  e[0] = v & 15;
                });
  return RG_OK;
}

EngineResult DiffuseToPalette(uint8_t* indexRows, const rgBGRA8* bgraRows, const uint32_t* palette,
                              const uint8_t* inverseMap, uint32_t width, uint32_t height,
                              size_t indexStride, size_t bgraStride) {
  if (!indexRows || !bgraRows || !palette || !inverseMap) return RG_E_INVALIDARG;
  ErrorRow err(width, 3 * sizeof(int32_t));
  if (!err) return RG_E_OUTOFMEMORY;
  DiffuseRows(indexRows, indexStride, palette, inverseMap, width, height, err.get<int32_t>(),
              [&](uint32_t y, ptrdiff_t x) { return Load32(RowAt(bgraRows, bgraStride, y) + x); });
  return RG_OK;
}

EngineResult DiffuseCLUTToPalette(uint8_t* indexRows, const uint8_t* srcRows,
                                  const uint32_t* srcPalette, const uint32_t* palette,
                                  const uint8_t* inverseMap, uint32_t width, uint32_t height,
                                  size_t indexStride, size_t srcStride) {
  if (!indexRows || !srcRows || !srcPalette || !palette || !inverseMap) return RG_E_INVALIDARG;
  ErrorRow err(width, 3 * sizeof(int32_t));
  if (!err) return RG_E_OUTOFMEMORY;
  DiffuseRows(indexRows, indexStride, palette, inverseMap, width, height, err.get<int32_t>(),
              [&](uint32_t y, ptrdiff_t x) { return srcPalette[RowAt(srcRows, srcStride, y)[x]]; });
  return RG_OK;
}

void MapToPalette(uint8_t* indexRows, const rgBGRA8* bgraRows, const uint8_t* inverseMap,
                  uint32_t width, uint32_t height, size_t indexStride, size_t bgraStride) {
  // Nothing is returned, so null arguments simply leave indexRows untouched.
  if (!indexRows || !bgraRows || !inverseMap) return;
  for (uint32_t y = 0; y < height; ++y) {
    const rgBGRA8* s = RowAt(bgraRows, bgraStride, y);
    uint8_t* d = RowAt(indexRows, indexStride, y);
    for (uint32_t x = 0; x < width; ++x) {
      const rgBGRA8 c = s[x];
      // Each pixel is mapped on its own with no error carried. A transparent pixel takes index 0
      // whatever its colour.
      d[x] = c.a ? inverseMap[QuantCell(c.r, c.g, c.b)] : 0;
    }
  }
}

void MapCLUTToPalette(uint8_t* indexRows, const uint8_t* srcRows, const uint32_t* srcPalette,
                      const uint8_t* inverseMap, uint32_t width, uint32_t height,
                      size_t indexStride, size_t srcStride) {
  if (!indexRows || !srcRows || !srcPalette || !inverseMap) return;
  // After the 256 lookups made once here, each pixel costs a single table read. Source entries
  // with alpha 0 map to index 0.
  uint8_t remap[256];
  for (uint32_t i = 0; i < 256; ++i)
    remap[i] = (srcPalette[i] >> 24) ? inverseMap[QuantCellOf(srcPalette[i])] : 0;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* s = RowAt(srcRows, srcStride, y);
    uint8_t* d = RowAt(indexRows, indexStride, y);
    for (uint32_t x = 0; x < width; ++x) d[x] = remap[s[x]];
  }
}

EngineResult DitherTo15Bit(rgImage* dst, const rgImage* src) {
  if (!dst || !src || dst->Format() != PF_BGRA || dst->Width() != src->Width() ||
      dst->Height() != src->Height())
    return RG_E_INVALIDARG;
  const uint32_t w = src->Width(), h = src->Height();
  TempImage temp;
  const rgImage* s = src;
  // Only the source is converted. dst must already be BGRA of src's size, and it may be src
  // itself, because the row kernel allows the same rows.
  if (src->Format() != PF_BGRA) {
    temp.image = CreateImage(PF_BGRA, w, h, false);
    if (!temp.image) return RG_E_OUTOFMEMORY;
    const EngineResult r = ConvertToBGRA(temp.image, src, false);
    // On a failed conversion, temp's destructor still releases the copy.
    if (Failed(r)) return r;
    s = temp.image;
  }
  const EngineResult r = DitherTo15BitRows(
      static_cast<rgBGRA8*>(dst->GetPixels()), static_cast<const rgBGRA8*>(s->GetPixels()), w, h,
      dst->StrideBytes(), s->StrideBytes(), src->GetFrame().background);
  if (Failed(r)) return r;
  CopyTextAndAlpha(dst, src);
  return RG_OK;
}

EngineResult DitherGrayTo5Bit(rgImage* dst, const rgImage* src, bool linear) {
  if (!dst || !src || dst->Format() != PF_L || dst->Width() != src->Width() ||
      dst->Height() != src->Height())
    return RG_E_INVALIDARG;
  const uint32_t w = src->Width(), h = src->Height();
  TempImage temp;
  const rgImage* s = src;
  // A grey source is dithered directly, with no temporary copy.
  if (src->Format() != PF_L) {
    temp.image = CreateImage(PF_L, w, h, false);
    if (!temp.image) return RG_E_OUTOFMEMORY;
    const EngineResult r = ConvertToL(temp.image, src, false, linear);
    if (Failed(r)) return r;
    s = temp.image;
  }
  const EngineResult r =
      DitherGrayTo5BitRows(static_cast<uint8_t*>(dst->GetPixels()), static_cast<const uint8_t*>(s->GetPixels()),
                           w, h, dst->StrideBytes(), s->StrideBytes());
  if (Failed(r)) return r;
  CopyTextAndAlpha(dst, src);
  return RG_OK;
}
