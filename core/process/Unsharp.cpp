/*
 * Sharpens an image by adding back, scaled by the amount, each sample's difference from a
 * Gaussian-blurred copy, and leaves samples whose difference stays under a threshold as they are.
 * UnsharpMask checks the sizes and sends a palette source through a BGRA clone and a target of
 * another format through a temporary image. It then either blurs the whole image up front, when
 * writing over its own source, or lets each band smooth its rows on demand through rgGaussianRows.
 * One UnsharpParams holds the per-format values and a row kernel, vector or plain depending on
 * CpuFeatures, and every band reads it; the bands run on a TaskGroup and all finish before the
 * temporaries are freed. SharpenFrames walks a frame chain and replaces frames with copies
 * sharpened by UnsharpMask.
 */
#include "core/process/Unsharp.h"

#include <emmintrin.h>
#include <smmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/foundation/CpuFeatures.h"
#include "core/process/Gaussian.h"
#include "platform/System.h"
#include "platform/Tasks.h"

namespace {

// One row kernel per sample type: n samples of source s and blur b give target d (which may be s).
struct UnsharpParams;
using RowKernel = void (*)(const UnsharpParams&, const void* s, const void* b, void* d, size_t n);

// UnsharpMask fills this once and every band only reads it. Exactly one of rows and blur is set,
// and RunBand chooses its loop by whether rows is null.
struct UnsharpParams {
  const rgGaussianRows* rows;  // smooths each row as it is needed; null when blur holds them all
  size_t rowBytes;             // of the blurred row
  const uint8_t* src;
  size_t srcStride;
  const uint8_t* blur;
  size_t blurStride;
  uint8_t* dst;
  size_t dstStride;
  size_t samples;   // per row: width x channels
  int32_t factor;   // integer formats: amount in 4.12 fixed point, |factor| <= 32512
  // Scaled to the sample range: at most 256 for 8-bit and 65536 for 16-bit. Each cap is above
  // every possible |diff|, so a threshold of 256 or more leaves every sample unchanged.
  int32_t thr;      // integer formats
  float amount;     // float formats
  float thrF;       // float formats
  RowKernel kernel;
};

// The record SplitIntoBands fills. Its param points at the shared UnsharpParams, and its result
// receives RunBand's return.
struct UnsharpBand {
  ImageBand band;  // first: source, second: target
};

// ---- plain kernels -----------------------------------------------------------------------------

template <class T, int32_t Max>
void RowInt(const UnsharpParams& p, const void* sv, const void* bv, void* dv, size_t n) {
  const T* s = static_cast<const T*>(sv);
  const T* b = static_cast<const T*>(bv);
  T* d = static_cast<T*>(dv);
  for (size_t i = 0; i < n; ++i) {
    const int32_t sv0 = s[i];
    const int32_t diff = sv0 - int32_t{b[i]};
    int32_t r = sv0;
    // Example in 8-bit with factor 6144 (amount 1.5) and thr 10. s = 120, b = 100 gives diff 20
    // and push (20 x 6144) >> 12 = 30, so the result is 150. With b = 115, diff 5 is under 10 and
    // 120 stays.
    if ((diff < 0 ? -diff : diff) >= p.thr) {
      // |diff x factor| < 65536 x 32512 < 2^31.
      r = std::clamp(sv0 + ((diff * p.factor) >> 12), 0, Max);
    }
    d[i] = static_cast<T>(r);
  }
}

void RowFloat(const UnsharpParams& p, const void* sv, const void* bv, void* dv, size_t n) {
  const float* s = static_cast<const float*>(sv);
  const float* b = static_cast<const float*>(bv);
  float* d = static_cast<float*>(dv);
  for (size_t i = 0; i < n; ++i) {
    const float diff = s[i] - b[i];
    // Written as "not (thrF > |diff|)" so that a NaN difference still takes the sharpened branch,
    // matching _mm_cmpngt_ps in the vector form.
    d[i] = !(p.thrF > std::fabs(diff)) ? s[i] + diff * p.amount : s[i];
  }
}

// ---- vector kernels ----------------------------------------------------------------------------

// 8-bit samples, sixteen a block. (d x 16) fits 16 bits, so the high half of its product with the
// factor is (d x factor) >> 12 exactly.
void Row8Sse2(const UnsharpParams& p, const void* sv, const void* bv, void* dv, size_t n) {
  const uint8_t* s = static_cast<const uint8_t*>(sv);
  const uint8_t* b = static_cast<const uint8_t*>(bv);
  uint8_t* d = static_cast<uint8_t*>(dv);
  const __m128i zero = _mm_setzero_si128();
  // Fits a signed 16-bit lane because UnsharpMask caps factor at 32512.
  const __m128i factor = _mm_set1_epi16(static_cast<short>(p.factor));
  const __m128i thr = _mm_set1_epi16(static_cast<short>(p.thr));
  size_t i = 0;
  auto half = [&](__m128i s16, __m128i b16) {
    const __m128i diff = _mm_sub_epi16(s16, b16);
    // |diff| as max(diff, -diff). diff lies within +-255, so no 16-bit lane overflows.
    const __m128i ad = _mm_max_epi16(diff, _mm_sub_epi16(zero, diff));
    const __m128i keep = _mm_cmpgt_epi16(thr, ad);
    const __m128i push = _mm_mulhi_epi16(_mm_slli_epi16(diff, 4), factor);
    // push is at most about 4080 x 32512 / 65536, roughly 2023, so s + push stays within 16 bits,
    // and _mm_packus_epi16 below clamps it to 0..255 as RowInt's clamp does.
    const __m128i r = _mm_add_epi16(s16, push);
    return _mm_or_si128(_mm_and_si128(keep, s16), _mm_andnot_si128(keep, r));
  };
  // Blocks of sixteen samples. RowInt takes the n mod 16 leftovers, and because mulhi of (diff <<
  // 4) equals (diff x factor) >> 12 it gives the same values.
  for (; i + 16 <= n; i += 16) {
    const __m128i sv16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i bv16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i lo = half(_mm_unpacklo_epi8(sv16, zero), _mm_unpacklo_epi8(bv16, zero));
    const __m128i hi = half(_mm_unpackhi_epi8(sv16, zero), _mm_unpackhi_epi8(bv16, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(lo, hi));
  }
  RowInt<uint8_t, 255>(p, s + i, b + i, d + i, n - i);
}

// 16-bit samples, eight a block, in 32-bit lanes.
__attribute__((target("sse4.1"))) inline __m128i Unsharp16Lanes(__m128i s32, __m128i b32,
                                                                __m128i factor, __m128i thr) {
  const __m128i diff = _mm_sub_epi32(s32, b32);
  // keep marks lanes with |diff| below thr, the plain form's "not reached".
  const __m128i keep = _mm_cmpgt_epi32(thr, _mm_abs_epi32(diff));
  // diff x factor stays within 65535 x 32512, so the 32-bit low product holds it exactly.
  const __m128i r = _mm_add_epi32(s32, _mm_srai_epi32(_mm_mullo_epi32(diff, factor), 12));
  return _mm_blendv_epi8(r, s32, keep);
}

__attribute__((target("sse4.1"))) void Row16Sse41(const UnsharpParams& p, const void* sv,
                                                  const void* bv, void* dv, size_t n) {
  const uint16_t* s = static_cast<const uint16_t*>(sv);
  const uint16_t* b = static_cast<const uint16_t*>(bv);
  uint16_t* d = static_cast<uint16_t*>(dv);
  const __m128i factor = _mm_set1_epi32(p.factor);
  const __m128i thr = _mm_set1_epi32(p.thr);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i sv16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i bv16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i lo =
        Unsharp16Lanes(_mm_cvtepu16_epi32(sv16), _mm_cvtepu16_epi32(bv16), factor, thr);
    // Shifting the register right by 8 bytes brings samples 4-7 down, so that cvtepu16 widens the
    // upper half.
    const __m128i hi = Unsharp16Lanes(_mm_cvtepu16_epi32(_mm_srli_si128(sv16, 8)),
                                      _mm_cvtepu16_epi32(_mm_srli_si128(bv16, 8)), factor, thr);
    // Unsigned saturation clamps to 0..65535, the same range as RowInt<uint16_t, 65535>.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi32(lo, hi));
  }
  RowInt<uint16_t, 65535>(p, s + i, b + i, d + i, n - i);
}

// Float samples, four a block; the comparison keeps the plain form's "unless T > |d|".
void RowFloatSse(const UnsharpParams& p, const void* sv, const void* bv, void* dv, size_t n) {
  const float* s = static_cast<const float*>(sv);
  const float* b = static_cast<const float*>(bv);
  float* d = static_cast<float*>(dv);
  const __m128 amount = _mm_set1_ps(p.amount);
  const __m128 thr = _mm_set1_ps(p.thrF);
  // Clears the sign bit to give |diff|.
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 s4 = _mm_loadu_ps(s + i);
    const __m128 diff = _mm_sub_ps(s4, _mm_loadu_ps(b + i));
    // True where thr is not greater than |diff|, NaN included. Those lanes take s + diff x amount,
    // and the rest keep s.
    const __m128 act = _mm_cmpngt_ps(thr, _mm_and_ps(diff, absMask));
    const __m128 r = _mm_add_ps(s4, _mm_mul_ps(diff, amount));
    _mm_storeu_ps(d + i, _mm_or_ps(_mm_and_ps(act, r), _mm_andnot_ps(act, s4)));
  }
  RowFloat(p, s + i, b + i, d + i, n - i);
}

// Sharpens rows [y0, y1). When rows is null it reads the precomputed blur image; otherwise it
// smooths each row into a buffer private to this call, so bands never share scratch memory.
// Returns RG_E_OUTOFMEMORY only when that buffer cannot be allocated.
EngineResult RunBand(const UnsharpParams& p, uint32_t y0, uint32_t y1) {
  if (!p.rows) {
    for (uint32_t y = y0; y < y1; ++y) {
      p.kernel(p, p.src + y * p.srcStride, p.blur + y * p.blurStride, p.dst + y * p.dstStride,
               p.samples);
    }
    return RG_OK;
  }
  // Each blurred row is made just before it is used, into a row of the band's own.
  void* blurRow = plat::AlignedAlloc(p.rowBytes + 16, 16);
  if (!blurRow) return RG_E_OUTOFMEMORY;
  for (uint32_t y = y0; y < y1; ++y) {
    p.rows->SmoothRow(y, blurRow);
    p.kernel(p, p.src + y * p.srcStride, blurRow, p.dst + y * p.dstStride, p.samples);
  }
  plat::AlignedFree(blurRow);
  return RG_OK;
}

// Writes the source unchanged into the target: the rows (and palette) when the formats match, a
// conversion otherwise.
EngineResult CopyThrough(rgImage* target, const rgImage* source) {
  // Writing an image into itself needs no copy.
  if (target == source) return RG_OK;
  // Different formats go through CopyFrom's conversion instead of a byte copy.
  if (target->Format() != source->Format()) return target->CopyFrom(source, false);
  // Only width x bytes per pixel is copied per row, so the stride's padding is not touched.
  const size_t rowBytes = size_t{source->Width()} * BytesPerPixel(source->Format());
  for (uint32_t y = 0; y < source->Height(); ++y) {
    std::memcpy(target->RowBytes(y), source->RowBytes(y), rowBytes);
  }
  if (source->Format() == PF_CLUT) {
    rgIImage_CLUT* clut = target->GetIImage_CLUT();
    // A palette image's rows are indices, so they need the source's 256 palette entries to keep
    // their colours.
    if (clut && source->Palette()) clut->SetPalette(source->Palette(), 256);
  }
  return RG_OK;
}

}  // namespace

// Multiplies in double so that amount x 256 is exact before truncation. Examples: 1.5 gives 384,
// -0.7 gives -179, 0.003 gives 0, and infinities clamp to +-2147483647.
int32_t UnsharpAmount(float amount) {
  const double a = std::trunc(static_cast<double>(amount) * 256.0);
  if (std::isnan(a)) return 0;
  return static_cast<int32_t>(std::clamp(a, -2147483647.0, 2147483647.0));
}

EngineResult UnsharpMask(rgImage* target, const rgImage* source, float amount, float radius,
                         uint32_t threshold) {
  if (!target || !source) return RG_E_INVALIDARG;
  if (target->Width() != source->Width() || target->Height() != source->Height()) {
    return RG_E_INVALIDARG;
  }
  const int32_t a = UnsharpAmount(amount);
  EngineResult result = RG_OK;
  // CopyThrough copies only pixels and palette, so the text fields and AlphaMode are copied here
  // as on the sharpening path.
  if (a == 0) {
    result = CopyThrough(target, source);
    if (Succeeded(result) && target != source) {
      target->CopyTextInfo(source);
      target->SetAlphaMode(source->GetAlphaMode());
    }
    return result;
  }
  // A negative amount ignores the threshold, so every sample moves away from the sharpened value,
  // softening the image.
  const uint32_t thrInUse = a < 0 ? 0 : threshold;

  rgRef<rgImage> paletteClone;
  const rgImage* work = source;
  // The kernels need colour samples, not palette indices. Since work then becomes a fresh clone,
  // it never equals out, and the whole-image blur path below is not taken.
  if (source->Format() == PF_CLUT) {
    paletteClone.reset(source->Clone(false, false, 0, PF_BGRA));
    if (!paletteClone) return RG_E_OUTOFMEMORY;
    work = paletteClone.get();
  }
  const PixelFormat format = work->Format();
  // Only formats up to PF_FL have row kernels.
  if (format > PF_FL) return RG_E_COLORFORMAT;
  rgRef<rgImage> temp;
  rgImage* out = target;
  // The sharpened result goes into temp in the work format and is converted into target at the
  // end.
  if (target->Format() != format) {
    temp.reset(CreateImage(format, work->Width(), work->Height(), false));
    if (!temp) return RG_E_OUTOFMEMORY;
    out = temp.get();
  }

  // The blur: plain smoothing (threshold 256) with sigma = radius / 2. Written over its own source,
  // the target would destroy rows that neighbouring windows still read, so sharpening in place
  // blurs the whole image first; into another image each band blurs its rows as it goes.
  const float sigma = radius * 0.5f;
  rgGaussianRows rows;
  rgRef<rgImage> blur;
  // out equals work only when target is source and source is not a palette image.
  if (out == work) {
    blur.reset(CreateImage(format, work->Width(), work->Height(), false));
    if (!blur) return RG_E_OUTOFMEMORY;
    result = GaussianConvolve(blur.get(), work, radius, sigma, 256);
  } else {
    // Prepares per-row smoothing, which RunBand calls for each row just before sharpening it.
    result = rows.Prepare(work, radius, sigma, 256);
  }
  if (Failed(result)) return result;

  UnsharpParams p{};
  p.src = static_cast<const uint8_t*>(work->GetPixels());
  p.srcStride = work->StrideBytes();
  if (blur) {
    p.blur = static_cast<const uint8_t*>(blur->GetPixels());
    p.blurStride = blur->StrideBytes();
  } else {
    p.rows = &rows;
  }
  p.rowBytes = size_t{work->Width()} * BytesPerPixel(format);
  p.dst = static_cast<uint8_t*>(out->GetPixels());
  p.dstStride = out->StrideBytes();
  // Kernels walk flat runs of samples: four per pixel for the BGRA formats, one for the grey ones.
  const uint32_t channels = (format == PF_BGRA || format == PF_WBGRA || format == PF_FBGRA) ? 4 : 1;
  p.samples = size_t{work->Width()} * channels;
  // a is amount x 256, and x 16 makes it 4.12 fixed point (x 4096). Clamping a to +-2032 caps
  // factor at 32512 (+-7.9375), which the 16-bit vector lanes need. Example: amount 1.5 gives a =
  // 384 and factor 6144.
  p.factor = std::clamp(a, -2032, 2032) * 16;
  p.amount = amount;
  // Float samples compare against threshold / 256; for example, 64 gives 0.25.
  p.thrF = static_cast<float>(thrInUse / 256.0);
  switch (format) {
    case PF_BGRA:
    case PF_L:
      p.thr = static_cast<int32_t>(std::min<uint32_t>(thrInUse, 256));
      p.kernel = CpuFeatures.sse2 ? Row8Sse2 : RowInt<uint8_t, 255>;
      break;
    case PF_WBGRA:
    case PF_WL:
      // Scales by 256 for 16-bit samples, so 10 becomes 2560. The multiply is done in 64 bits and
      // capped at 65536 so that a huge threshold cannot wrap.
      p.thr = static_cast<int32_t>(std::min<uint64_t>(uint64_t{thrInUse} * 256, 65536));
      p.kernel = CpuFeatures.sse41 ? Row16Sse41 : RowInt<uint16_t, 65535>;
      break;
    case PF_FBGRA:
    case PF_FL:
      p.kernel = CpuFeatures.sse ? RowFloatSse : RowFloat;
      break;
    default:
      return RG_E_COLORFORMAT;
  }

  constexpr uint32_t kMinBandPixels = 32768;
  UnsharpBand bands[kMaxBands];
  // Each band's param points at p, a local that stays alive until group.Wait() returns.
  const uint32_t count = SplitIntoBands(bands, sizeof(UnsharpBand), out,
                                        const_cast<rgImage*>(work), kMinBandPixels, &p);
  // With a single band, or none from the split, the whole height runs on this thread.
  if (count <= 1) {
    result = RunBand(p, 0, out->Height());
  } else {
    ParallelSection section;
    plat::TaskGroup group;
    for (uint32_t i = 0; i < count; ++i) {
      UnsharpBand* band = &bands[i];
      group.Run([band] {
        // Each task writes only its own band's result, so the results need no locking.
        band->band.result = RunBand(*static_cast<const UnsharpParams*>(band->band.param),
                                    band->band.firstRow, band->band.endRow);
      });
    }
    group.Wait();
    // When several bands fail, the code of the last failing band is returned.
    for (uint32_t i = 0; i < count; ++i) {
      if (Failed(bands[i].band.result)) result = bands[i].band.result;
    }
  }
  // Frees the full blurred copy before the conversion copy allocates or writes.
  blur.reset();
  if (Failed(result)) return result;

  // Converts the temporary into the target's own pixel format.
  if (temp) result = target->CopyFrom(temp.get(), false);
  if (Succeeded(result)) {
    target->CopyTextInfo(source);
    target->SetAlphaMode(source->GetAlphaMode());
  }
  return result;
}

// slot always points at the link holding the current frame (head first, then the previous frame's
// next), so ReplaceInFrameChain relinks exactly that link. The walk continues from the new frame's
// next.
EngineResult SharpenFrames(rgImage*& head, float amount, float radius, uint32_t threshold,
                           bool allFrames) {
  if (!head) return RG_E_INVALIDARG;
  // A too-small amount returns before any copy is created.
  if (UnsharpAmount(amount) == 0) return RG_OK;
  rgImage** slot = &head;
  while (*slot) {
    rgImage* frame = *slot;
    // Palette frames are sharpened as BGRA, so their copies are BGRA too.
    const PixelFormat format = frame->Format() == PF_CLUT ? PixelFormat{PF_BGRA} : frame->Format();
    rgImage* sharpened = CreateImage(format, frame->Width(), frame->Height(),
                                     frame->GetIImageDraw() != nullptr);
    if (!sharpened) return RG_E_OUTOFMEMORY;
    const EngineResult result = UnsharpMask(sharpened, frame, amount, radius, threshold);
    if (Failed(result)) {
      // The unused copy is released. Frames already replaced stay replaced, and this frame and
      // later ones stay as they were.
      sharpened->Release();
      return result;
    }
    ReplaceInFrameChain(slot, sharpened);
    if (!allFrames) break;
    slot = &sharpened->GetFrame().next;
  }
  return RG_OK;
}
