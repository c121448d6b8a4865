#include "core/resize/NearestBilinear.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "core/resize/BoxReduce.h"
#include "platform/System.h"

namespace {

// What the kernels need to know about one resampling format: its typed interface, the sample
// type and the number of channels, and the type that holds a horizontally interpolated sample
// (in units of 1/256 of a sample for the integer formats).
template <PixelFormat F>
struct Format;

template <>
struct Format<PF_BGRA> {
  using Pixel = rgBGRA8;
  using Sample = uint8_t;
  using Acc = uint16_t;
  static constexpr uint32_t kChannels = 4;
  static const rgIPixels<Pixel>* Get(const rgImage* i) { return i->GetIImage_BGRA(); }
  static rgIPixels<Pixel>* Get(rgImage* i) { return i->GetIImage_BGRA(); }
};
template <>
struct Format<PF_WBGRA> {
  using Pixel = rgBGRA16;
  using Sample = uint16_t;
  using Acc = uint32_t;
  static constexpr uint32_t kChannels = 4;
  static const rgIPixels<Pixel>* Get(const rgImage* i) { return i->GetIImage_wBGRA(); }
  static rgIPixels<Pixel>* Get(rgImage* i) { return i->GetIImage_wBGRA(); }
};
template <>
struct Format<PF_FBGRA> {
  using Pixel = rgBGRAf;
  using Sample = float;
  using Acc = float;
  static constexpr uint32_t kChannels = 4;
  static const rgIPixels<Pixel>* Get(const rgImage* i) { return i->GetIImage_fBGRA(); }
  static rgIPixels<Pixel>* Get(rgImage* i) { return i->GetIImage_fBGRA(); }
};
template <>
struct Format<PF_L> {
  using Pixel = uint8_t;
  using Sample = uint8_t;
  using Acc = uint16_t;
  static constexpr uint32_t kChannels = 1;
  static const rgIPixels<Pixel>* Get(const rgImage* i) { return i->GetIImage_L(); }
  static rgIPixels<Pixel>* Get(rgImage* i) { return i->GetIImage_L(); }
};
template <>
struct Format<PF_WL> {
  using Pixel = uint16_t;
  using Sample = uint16_t;
  using Acc = uint32_t;
  static constexpr uint32_t kChannels = 1;
  static const rgIPixels<Pixel>* Get(const rgImage* i) { return i->GetIImage_wL(); }
  static rgIPixels<Pixel>* Get(rgImage* i) { return i->GetIImage_wL(); }
};
template <>
struct Format<PF_FL> {
  using Pixel = float;
  using Sample = float;
  using Acc = float;
  static constexpr uint32_t kChannels = 1;
  static const rgIPixels<Pixel>* Get(const rgImage* i) { return i->GetIImage_fL(); }
  static rgIPixels<Pixel>* Get(rgImage* i) { return i->GetIImage_fL(); }
};

// ---------------------------------------------------------------------------------------------
// Nearest neighbour. Positions are 16.16 fixed point held in 64 bits, so that sources of 65536
// pixels and more in either axis are sampled correctly (a 32-bit position overflows there).

template <PixelFormat F>
EngineResult NearestKernel(rgImage* dstImage, const rgImage* srcImage, const uint8_t* abort) {
  using Fmt = Format<F>;
  using Pixel = typename Fmt::Pixel;
  rgIPixels<Pixel>* dst = Fmt::Get(dstImage);
  const rgIPixels<Pixel>* src = Fmt::Get(srcImage);
  if (dst == nullptr || src == nullptr) return RG_E_COLORFORMAT;

  const uint32_t dw = dst->GetWidth(), dh = dst->GetHeight();
  const uint32_t sw = src->GetWidth(), sh = src->GetHeight();
  const uint64_t stepX = (static_cast<uint64_t>(sw) << 16) / dw;
  const uint64_t stepY = (static_cast<uint64_t>(sh) << 16) / dh;

  uint64_t posY = stepY >> 1;
  for (uint32_t y = 0; y < dh; ++y, posY += stepY) {
    if (AbortRequested(abort)) break;
    // start + (n - 1) x step < n x step <= size << 16, so positions stay inside the source;
    // the clamps guard the row and column indices all the same.
    const uint32_t sy = static_cast<uint32_t>(std::min<uint64_t>(posY >> 16, sh - 1));
    const Pixel* s = src->Row(sy);
    Pixel* d = dst->Row(y);
    uint64_t posX = stepX >> 1;
    for (uint32_t x = 0; x < dw; ++x, posX += stepX) {
      d[x] = s[std::min<uint64_t>(posX >> 16, sw - 1)];
    }
  }
  return AbortRequested(abort) ? RG_E_CANCELLED : RG_OK;
}

// ---------------------------------------------------------------------------------------------
// Bilinear interpolation.

// One source row interpolated horizontally to the destination width. Column x samples the
// source at x x step (16.16): between columns xs and xs + 1 with weight f/256 on the right one.
// The right index is clamped to the last column, so a one-pixel-wide source (step 0, weight 0)
// never reads the row's padding.
template <PixelFormat F>
void BilinearHorizontal(typename Format<F>::Acc* buf, const typename Format<F>::Pixel* row,
                        uint32_t dstWidth, uint32_t srcWidth, uint64_t step) {
  using Fmt = Format<F>;
  using Sample = typename Fmt::Sample;
  using Acc = typename Fmt::Acc;
  constexpr uint32_t C = Fmt::kChannels;
  const Sample* s = reinterpret_cast<const Sample*>(row);
  const uint64_t last = srcWidth - 1;
  uint64_t pos = 0;
  for (uint32_t x = 0; x < dstWidth; ++x, pos += step) {
    const uint64_t xl = std::min<uint64_t>(pos >> 16, last);
    const uint64_t xr = std::min<uint64_t>(xl + 1, last);
    const uint32_t f = static_cast<uint32_t>(pos >> 8) & 255;
    const Sample* l = s + xl * C;
    const Sample* r = s + xr * C;
    Acc* out = buf + static_cast<size_t>(x) * C;
    if constexpr (std::is_floating_point_v<Sample>) {
      const float t = static_cast<float>(f) / 256.0f;
      for (uint32_t c = 0; c < C; ++c) out[c] = (1.0f - t) * l[c] + t * r[c];
    } else {
      for (uint32_t c = 0; c < C; ++c) {
        out[c] = static_cast<Acc>((256 - f) * static_cast<uint32_t>(l[c]) +
                                  f * static_cast<uint32_t>(r[c]));
      }
    }
  }
}

// Blends the upper and lower interpolated rows into one destination row; integer results are
// truncated (8-bit weights).
template <PixelFormat F>
void BilinearVertical(typename Format<F>::Pixel* row, const typename Format<F>::Acc* upper,
                      const typename Format<F>::Acc* lower, uint32_t dstWidth, uint32_t f) {
  using Fmt = Format<F>;
  using Sample = typename Fmt::Sample;
  const size_t n = static_cast<size_t>(dstWidth) * Fmt::kChannels;
  Sample* d = reinterpret_cast<Sample*>(row);
  if constexpr (std::is_floating_point_v<Sample>) {
    const float t = static_cast<float>(f) / 256.0f;
    for (size_t i = 0; i < n; ++i) d[i] = upper[i] * (1.0f - t) + lower[i] * t;
  } else {
    for (size_t i = 0; i < n; ++i) {
      const uint64_t v =
          static_cast<uint64_t>(upper[i]) * (256 - f) + static_cast<uint64_t>(lower[i]) * f;
      d[i] = static_cast<Sample>(v >> 16);
    }
  }
}

template <PixelFormat F>
EngineResult BilinearDriver(rgImage* dstImage, const rgImage* srcImage, const uint8_t* abort) {
  using Fmt = Format<F>;
  using Pixel = typename Fmt::Pixel;
  using Acc = typename Fmt::Acc;
  rgIPixels<Pixel>* dst = Fmt::Get(dstImage);
  const rgIPixels<Pixel>* src = Fmt::Get(srcImage);
  if (dst == nullptr || src == nullptr) return RG_E_COLORFORMAT;

  const uint32_t dw = dst->GetWidth(), dh = dst->GetHeight();
  const uint32_t sw = src->GetWidth(), sh = src->GetHeight();

  const size_t bufferSamples = (static_cast<size_t>(dw) + 1) * Fmt::kChannels;
  Acc* block = static_cast<Acc*>(plat::AlignedAlloc(2 * bufferSamples * sizeof(Acc), 16));
  if (block == nullptr) return RG_E_OUTOFMEMORY;
  Acc* upper = block;
  Acc* lower = block + bufferSamples;

  // Columns are sampled from 0 in steps of (width - 1) / destination width, rows from half a
  // source row in steps of (height - 1) / destination height; all positions are 64-bit.
  const uint64_t stepX = (static_cast<uint64_t>(sw - 1) << 16) / dw;
  const uint64_t stepY = (static_cast<uint64_t>(sh - 1) << 16) / dh;
  const uint64_t lastRow = sh - 1;

  uint64_t current = UINT64_MAX;  // source row held in the upper buffer
  uint64_t pos = 32768;
  for (uint32_t y = 0; y < dh; ++y, pos += stepY) {
    if (AbortRequested(abort)) break;
    const uint64_t n = std::min<uint64_t>(pos >> 16, lastRow);
    const uint32_t f = static_cast<uint32_t>(pos >> 8) & 255;
    if (n != current) {
      const uint64_t below = std::min<uint64_t>(n + 1, lastRow);
      if (current != UINT64_MAX && n == current + 1) {
        // The old lower row is the new upper one; only the new lower row is computed.
        std::swap(upper, lower);
      } else {
        BilinearHorizontal<F>(upper, src->Row(static_cast<uint32_t>(n)), dw, sw, stepX);
      }
      BilinearHorizontal<F>(lower, src->Row(static_cast<uint32_t>(below)), dw, sw, stepX);
      current = n;
    }
    BilinearVertical<F>(dst->Row(y), upper, lower, dw, f);
  }
  plat::AlignedFree(block);
  return AbortRequested(abort) ? RG_E_CANCELLED : RG_OK;
}

using Kernel = EngineResult (*)(rgImage*, const rgImage*, const uint8_t*);

constexpr Kernel kNearest[6] = {NearestKernel<PF_BGRA>,  NearestKernel<PF_WBGRA>,
                                NearestKernel<PF_FBGRA>, NearestKernel<PF_L>,
                                NearestKernel<PF_WL>,    NearestKernel<PF_FL>};
constexpr Kernel kBilinear[6] = {BilinearDriver<PF_BGRA>,  BilinearDriver<PF_WBGRA>,
                                 BilinearDriver<PF_FBGRA>, BilinearDriver<PF_L>,
                                 BilinearDriver<PF_WL>,    BilinearDriver<PF_FL>};

}  // namespace

EngineResult ResizeNearest(rgImage* dst, const rgImage* src, const uint8_t* abort) {
  if (dst == nullptr || src == nullptr) return RG_E_INVALIDARG;
  if (dst->Format() != src->Format()) return RG_E_INVALIDARG;
  if (dst->Format() > PF_FL) return RG_E_COLORFORMAT;
  if (src->Width() == 0 || src->Height() == 0) return RG_E_INVALIDARG;
  if (dst->Width() == 0 || dst->Height() == 0) return RG_OK;
  return kNearest[dst->Format()](dst, src, abort);
}

EngineResult ResizeBilinear(rgImage* dst, const rgImage* src, const uint8_t* abort) {
  if (dst == nullptr || src == nullptr) return RG_E_INVALIDARG;
  if (dst->Format() != src->Format()) return RG_E_GENERAL;
  if (dst->Format() > PF_FL) return RG_E_COLORFORMAT;
  if (src->Width() == 0 || src->Height() == 0) return RG_E_INVALIDARG;
  if (dst->Width() == 0 || dst->Height() == 0) return RG_OK;

  // A reduction by more than half in both axes is resampled to the destination size times the
  // largest fitting power of two and finished by the box reduction, so that two taps cannot
  // alias.
  return ResampleWithBoxReduction(dst, src, abort, kBilinear[dst->Format()]);
}
