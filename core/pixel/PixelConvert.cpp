// Conversion of whole images between the seven pixel formats, the sRGB transfer curves, the fixed
// palettes, grey normalisation of decoded images and the palette tests of the writers.
#include "core/pixel/PixelConvert.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "core/foundation/CpuFeatures.h"
#include "core/foundation/FastMemory.h"
#include "core/pixel/Dither.h"
#include "core/pixel/Quantize.h"
#include "core/pixel/RowConvert.h"

// The conversion options object that g_ConversionOptions points at until it is reassigned; it is
// built with ConversionOptions' default values.
static ConversionOptions s_builtIn;
// A global pointer to the options in effect. It is never null at start, since it begins at the
// built-in object.
ConversionOptions* g_ConversionOptions = &s_builtIn;
// Hands out the address of the built-in object, so a caller that redirected g_ConversionOptions
// can point it back at the defaults.
ConversionOptions* BuiltInConversionOptions() { return &s_builtIn; }

// ---------------------------------------------------------------------------------------------
// sRGB curves

float DecodeSRGB(float c) {
  // The linear segment, below the sRGB threshold 0.04045: 0.07739938 is the reciprocal of the
  // 12.92 that EncodeSRGB multiplies by, so a multiply replaces the division.
  if (c <= 0.04045f) return c * 0.07739938f;
  // The power segment: (c + 0.055) / 1.055 raised to 2.4, computed as one multiply-add with the
  // reciprocals of 1.055. It is the inverse of the power segment in EncodeSRGB.
  return std::pow(c * 0.94786733f + 0.052132703f, 2.4f);
}

// Linear light to sRGB-encoded values. The input is not clamped: values above 1 give results above
// 1, and negative values stay on the linear segment.
float EncodeSRGB(float v) {
  // Example: 0.002 gives 0.025840. Above 0.0031308 the power curve takes over, and 1.0 gives 1.055
  // - 0.055 = 1.
  if (v <= 0.0031308f) return v * 12.92f;
  return 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

namespace {

using ImageRef = rgRef<rgImage>;

// Calls f once per row with a float pointer to the row and its sample count. It relies on the
// image's rows holding packed floats, channelsPerPixel per pixel.
template <class F>
void ForEachFloatRow(rgImage* image, uint32_t channelsPerPixel, F&& f) {
  // Samples per row, not bytes. Width is widened to size_t before the multiply so that wide images
  // cannot overflow 32 bits.
  const size_t n = static_cast<size_t>(image->Width()) * channelsPerPixel;
  for (uint32_t y = 0; y < image->Height(); ++y) f(reinterpret_cast<float*>(image->RowBytes(y)), n);
}

}  // namespace

namespace {

// Applies a transfer curve to the colour channels of a float image (alpha stays linear).
void ApplyCurveInPlace(rgImage* image, PixelFormat format, float (*curve)(float)) {
  // A null image or one of another format is left as it is, silently: the four public wrappers
  // return nothing to report with.
  if (!image || image->Format() != format) return;
  // FBGRA pixels hold four floats (B, G, R, A) while FL pixels hold one, so the stride through the
  // row differs.
  const uint32_t channels = format == PF_FBGRA ? 4 : 1;
  // Only the first three samples of an FBGRA pixel, B, G and R, pass through the curve; index 3
  // (alpha) is skipped. A grey pixel's single sample always does.
  const uint32_t colours = format == PF_FBGRA ? 3 : 1;
  ForEachFloatRow(image, channels, [&](float* p, size_t n) {
    for (size_t i = 0; i < n; i += channels)
      for (uint32_t c = 0; c < colours; ++c) p[i + c] = curve(p[i + c]);
  });
}

}  // namespace

// The four public entry points bind ApplyCurveInPlace to one format and direction each. An image
// of the wrong format is ignored rather than converted.
void EncodeSRGBInPlaceBGRA(rgImage* image) { ApplyCurveInPlace(image, PF_FBGRA, EncodeSRGB); }
void EncodeSRGBInPlaceL(rgImage* image) { ApplyCurveInPlace(image, PF_FL, EncodeSRGB); }
void DecodeSRGBInPlaceBGRA(rgImage* image) { ApplyCurveInPlace(image, PF_FBGRA, DecodeSRGB); }
void DecodeSRGBInPlaceL(rgImage* image) { ApplyCurveInPlace(image, PF_FL, DecodeSRGB); }

// ---------------------------------------------------------------------------------------------
// Grey of colour channels

namespace {

// Linear-light values of every 8-bit and 16-bit sample, built on first use.
const float* Linear8() {
  // A function-local static, built once on the first call; the language makes its construction
  // thread-safe. Entry i holds the linear value of the 8-bit sample i.
  static const struct Table {
    float v[256];
    Table() {
      for (int i = 0; i < 256; ++i) v[i] = DecodeSRGB(static_cast<float>(i) / 255.0f);
    }
  } table;
  return table.v;
}

// 65536 floats, 256 KiB, allocated once with nothrow new. When that fails, v stays null and
// callers must fall back to computing each value.
const float* Linear16() {
  static const struct Table {
    float* v;
    // The table is never freed; it lives until the process ends.
    Table() : v(new (std::nothrow) float[65536]) {
      if (v)
        for (int i = 0; i < 65536; ++i) v[i] = DecodeSRGB(static_cast<float>(i) / 65535.0f);
    }
  } table;
  return table.v;
}

// Linear value of a 16-bit sample, from the table when it exists, otherwise computed from
// DecodeSRGB directly. Both ways give the same value.
inline float Lin16(uint16_t c) {
  // The table pointer is fetched once and cached here. A null result is cached too, so a failed
  // allocation is never retried.
  static const float* table = Linear16();
  return table ? table[c] : DecodeSRGB(static_cast<float>(c) / 65535.0f);
}

// Weighted sum of linear R, G and B. The three weights add to 1.0, so a neutral grey keeps its
// value.
inline float Luminance(float r, float g, float b) {
  return 0.212656f * r + 0.715158f * g + 0.072186f * b;
}

// Encodes a linear luminance and scales it to 0..maximum with clamping.
inline uint32_t EncodeToRange(float linear, float maximum) {
  // The luminance is re-encoded to sRGB before scaling, so the grey sample stays in the same
  // encoding as the colour samples it came from.
  const float v = EncodeSRGB(linear);
  // Written as !(v > 0) so that NaN lands on 0 as well.
  if (!(v > 0.0f)) return 0;
  // Values at or above 1 saturate to maximum rather than overflowing the cast.
  if (v >= 1.0f) return static_cast<uint32_t>(maximum);
  // Rounds half up. Example with maximum 255: v = 0.5 gives trunc(128.0) = 128.
  return static_cast<uint32_t>(v * maximum + 0.5f);
}

// The same clamping and rounding as FloatTo16 in the fill header. NaN gives 0, and 0.5 gives
// trunc(32768.0) = 32768.
inline uint16_t FloatToWord(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 65535;
  return static_cast<uint16_t>(v * 65535.0f + 0.5f);
}

// Plain mode takes the rounded mean of the three channels. Linear mode decodes each through the
// 8-bit table, weights them by luminance and re-encodes.
inline uint8_t Grey8(uint32_t b, uint32_t g, uint32_t r, bool linear) {
  // Example: (10, 20, 31) gives (61 + 1) / 3 = 20. The +1 makes sums ending in 2 round up.
  if (!linear) return static_cast<uint8_t>((b + g + r + 1) / 3);
  const float* lin = Linear8();
  // Example: pure white (255, 255, 255) decodes to 1.0 per channel, weighs to 1.0 and re-encodes
  // to 255.
  return static_cast<uint8_t>(EncodeToRange(Luminance(lin[r], lin[g], lin[b]), 255.0f));
}

// 16-bit grey of 8-bit channels (the channels count x 257).
inline uint16_t Grey16Of8(uint32_t b, uint32_t g, uint32_t r, bool linear) {
  // Example: white gives (257 x 765 + 1) / 3 = 65535, so the 8-bit maximum reaches the 16-bit
  // maximum exactly.
  if (!linear) return static_cast<uint16_t>((257 * (b + g + r) + 1) / 3);
  const float* lin = Linear8();
  return static_cast<uint16_t>(EncodeToRange(Luminance(lin[r], lin[g], lin[b]), 65535.0f));
}

// The same mean as Grey8, but the channels are already 16-bit. The largest sum is 3 x 65535 + 1 =
// 196606, which fits in uint32_t.
inline uint16_t Grey16(uint32_t b, uint32_t g, uint32_t r, bool linear) {
  // Example: (65535, 65535, 65535) gives 196606 / 3 = 65535.
  if (!linear) return static_cast<uint16_t>((b + g + r + 1) / 3);
  return static_cast<uint16_t>(EncodeToRange(
      Luminance(Lin16(static_cast<uint16_t>(r)), Lin16(static_cast<uint16_t>(g)),
                Lin16(static_cast<uint16_t>(b))),
      65535.0f));
}

// Float grey is not clamped here; callers that need an integer result clamp afterwards.
inline float GreyFloat(float b, float g, float r, bool linear) {
  // 0.33333334 is the float nearest 1/3. Three equal channels of 1.0 give 1.0000001, not exactly
  // 1.
  if (!linear) return (b + g + r) * 0.33333334f;
  return EncodeSRGB(Luminance(DecodeSRGB(r), DecodeSRGB(g), DecodeSRGB(b)));
}

// Scalar form of the plain 8-bit grey. It also finishes the tail of fewer than eight pixels left
// over by the SSE2 version.
void GreyRowBGRAPlain(uint8_t* dst, const rgBGRA8* src, size_t count) {
  for (size_t i = 0; i < count; ++i)
    dst[i] = static_cast<uint8_t>((src[i].b + src[i].g + src[i].r + 1) / 3);
}

// (B + G + R + 1) / 3 as ((B + G + R + 1) x 21846) >> 16, exact for sums up to 767.
void GreyRowBGRASse2(uint8_t* dst, const rgBGRA8* src, size_t count) {
  // Each 32-bit lane holds one BGRA pixel with B in the low byte. Shifting by 0, 8 and 16 and
  // masking with 0xFF isolates B, G and R.
  const __m128i low8 = _mm_set1_epi32(0xFF);
  const __m128i one = _mm_set1_epi16(1);
  // Example: B = G = R = 255 gives a sum of 766, and 766 x 21846 >> 16 = 255, matching (765 + 1) /
  // 3.
  const __m128i third = _mm_set1_epi16(21846);
  size_t i = 0;
  // Eight pixels per step: two 16-byte loads of four pixels each.
  for (; i + 8 <= count; i += 8) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 4));
    const __m128i s0 = _mm_add_epi32(
        _mm_add_epi32(_mm_and_si128(v0, low8), _mm_and_si128(_mm_srli_epi32(v0, 8), low8)),
        _mm_and_si128(_mm_srli_epi32(v0, 16), low8));
    const __m128i s1 = _mm_add_epi32(
        _mm_add_epi32(_mm_and_si128(v1, low8), _mm_and_si128(_mm_srli_epi32(v1, 8), low8)),
        _mm_and_si128(_mm_srli_epi32(v1, 16), low8));
    // The signed pack to 16 bits is exact because every sum is at most 765. The +1 is the same
    // rounding term as in the scalar formula.
    const __m128i sum = _mm_add_epi16(_mm_packs_epi32(s0, s1), one);
    // mulhi keeps the high 16 bits of sum x 21846, which is the >> 16 of the formula above.
    const __m128i grey = _mm_mulhi_epu16(sum, third);
    // The unsigned pack to bytes is exact since each quotient is at most 255. Only the low eight
    // bytes are stored, one per pixel.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(grey, grey));
  }
  // The remaining count - i pixels, from 0 to 7, are done by the scalar loop.
  GreyRowBGRAPlain(dst + i, src + i, count - i);
}

// The high byte of 16-bit grey samples.
void HighByteRow(uint8_t* dst, const uint16_t* src, size_t count) {
  // The shared index lets the scalar loop pick up exactly where the SSE2 loop stopped, or start at
  // 0 without SSE2.
  size_t i = 0;
  if (CpuFeatures.sse2) {
    for (; i + 16 <= count; i += 16) {
      // Shifting right by 8 leaves 0 to 255 in each lane, so the signed-saturating pack below
      // never clips.
      const __m128i a = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), 8);
      const __m128i b =
          _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 8)), 8);
      // Sixteen words in, sixteen bytes out. Example: 0xABCD becomes 0xAB, truncated rather than
      // rounded.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(a, b));
    }
  }
  // Tail, or the whole row when SSE2 is absent.
  for (; i < count; ++i) dst[i] = static_cast<uint8_t>(src[i] >> 8);
}

}  // namespace

// Public 8-bit BGRA to 8-bit grey row conversion. Only plain mode has a vector path; linear mode
// is always scalar because of its table lookups and power functions.
void ConvertBGRAToGrey(uint8_t* dst, const rgBGRA8* src, size_t count, bool linear) {
  // Plain mode picks the SSE2 kernel from the CPU features found at run time; both kernels give
  // identical bytes.
  if (!linear) {
    if (CpuFeatures.sse2)
      GreyRowBGRASse2(dst, src, count);
    else
      GreyRowBGRAPlain(dst, src, count);
    return;
  }
  // Linear mode goes per pixel through Grey8; alpha is ignored in both modes.
  for (size_t i = 0; i < count; ++i) dst[i] = Grey8(src[i].b, src[i].g, src[i].r, true);
}

// ---------------------------------------------------------------------------------------------
// Converters

namespace {

// Width and height must both match; stride and format are checked elsewhere.
bool SameSize(const rgImage* a, const rgImage* b) {
  return a->Width() == b->Width() && a->Height() == b->Height();
}

// Shared argument checks of the non-palette conversions. dst must already exist with the target
// format and src's size, since these functions never allocate or resize it.
EngineResult CheckDestination(rgImage* dst, const rgImage* src, PixelFormat format) {
  if (!dst || !src || dst->Format() != format || !SameSize(dst, src)) return RG_E_INVALIDARG;
  // A palette image without a palette cannot be read, so it is an argument error rather than a
  // format error.
  if (src->Format() == PF_CLUT && !src->Palette()) return RG_E_INVALIDARG;
  return RG_OK;
}

// An image with no pixels; conversions then only copy the metadata through Finish.
bool IsEmpty(const rgImage* image) { return image->Width() == 0 || image->Height() == 0; }

// Copies the text fields and the alpha mode: the last step of every successful conversion.
EngineResult Finish(rgImage* dst, const rgImage* src) {
  // Converting an image into itself copies nothing. Otherwise the text fields are copied only when
  // both images have them, while the alpha mode is always copied.
  if (dst != src) {
    rgITextInfo* from = src->GetTextInfo();
    rgITextInfo* to = dst->GetTextInfo();
    if (from && to) to->Assign(from);
    dst->SetAlphaMode(src->GetAlphaMode());
  }
  return RG_OK;
}

// A heap image of src's size for an intermediate step (null when it cannot be made).
rgImage* MakeTemporary(PixelFormat format, const rgImage* like) {
  // The final false is passed to CreateImage unchanged. The caller owns the result and must check
  // it for null.
  return CreateImage(format, like->Width(), like->Height(), false);
}

// Grey of each palette entry; entries with alpha 0 take the grey of the frame background.
void PaletteGrey8(const rgImage* src, bool linear, uint8_t out[256]) {
  // Palette entries are 32-bit values with B in the low byte, then G, R and alpha in the high
  // byte.
  const uint32_t* pal = src->Palette();
  const uint32_t bg = src->GetFrame().background;
  // The background colour uses the same byte layout as a palette entry. Its alpha byte is not
  // looked at.
  const uint8_t bgGrey = Grey8(bg & 0xFF, (bg >> 8) & 0xFF, (bg >> 16) & 0xFF, linear);
  for (int i = 0; i < 256; ++i) {
    const uint32_t e = pal[i];
    // All 256 entries are read regardless of how many the image uses, so the palette must hold 256
    // entries.
    out[i] = (e >> 24) == 0 ? bgGrey : Grey8(e & 0xFF, (e >> 8) & 0xFF, (e >> 16) & 0xFF, linear);
  }
}

// The 16-bit counterpart of PaletteGrey8, using Grey16Of8 so the 8-bit channels are scaled to the
// full 16-bit range.
void PaletteGrey16(const rgImage* src, bool linear, uint16_t out[256]) {
  const uint32_t* pal = src->Palette();
  const uint32_t bg = src->GetFrame().background;
  // Example in plain mode: a white background gives 65535, a black one 0.
  const uint16_t bgGrey = Grey16Of8(bg & 0xFF, (bg >> 8) & 0xFF, (bg >> 16) & 0xFF, linear);
  for (int i = 0; i < 256; ++i) {
    const uint32_t e = pal[i];
    out[i] =
        (e >> 24) == 0 ? bgGrey : Grey16Of8(e & 0xFF, (e >> 8) & 0xFF, (e >> 16) & 0xFF, linear);
  }
}

// Converts src into a new temporary image of format; null result when it fails.
EngineResult ConvertIntoTemporary(ImageRef& tmp, PixelFormat format, const rgImage* src,
                                  EngineResult (*convert)(rgImage*, const rgImage*, bool),
                                  bool flag) {
  // Any earlier image held by tmp is released here. tmp owns the new image even when the
  // conversion then fails, and frees it when it goes out of scope.
  tmp.reset(MakeTemporary(format, src));
  // A null result from CreateImage is reported as out of memory, the only way MakeTemporary can
  // fail.
  if (!tmp) return RG_E_OUTOFMEMORY;
  return convert(tmp.get(), src, flag);
}

// These adaptors give the public converters the one signature ConvertIntoTemporary takes. Only
// ToWLTemp forwards the flag; the others fix their own options: no dither, and plain grey.
EngineResult ToWBGRATemp(rgImage* d, const rgImage* s, bool) { return ConvertToWBGRA(d, s); }
EngineResult ToWLTemp(rgImage* d, const rgImage* s, bool linear) { return ConvertToWL(d, s, linear); }
EngineResult ToBGRANoDither(rgImage* d, const rgImage* s, bool) { return ConvertToBGRA(d, s, false); }
EngineResult ToLPlain(rgImage* d, const rgImage* s, bool) { return ConvertToL(d, s, false, false); }

}  // namespace

// ---- 16-bit row kernels ----------------------------------------------------------------------

namespace {

// Float samples to 16 bits: 0 or below (and NaN) give 0, 1 or above 65535, else
// trunc(v x 65535 + 0.5).
void WordsOfFloatsPlain(uint16_t* dst, const float* src, size_t count) {
  // Scalar path, and the tail of fewer than eight samples left by the SSE2 version.
  for (size_t i = 0; i < count; ++i) dst[i] = FloatToWord(src[i]);
}

// Signed 32-bit lanes holding 0..65535 to unsigned 16-bit lanes (SSE2 has only a signed pack).
inline __m128i PackUnsignedWords(__m128i a, __m128i b) {
  // Subtracting 32768 moves 0..65535 into -32768..32767, which the signed pack keeps exactly.
  const __m128i bias32 = _mm_set1_epi32(32768);
  const __m128i bias16 = _mm_set1_epi16(static_cast<short>(0x8000));
  // XOR with 0x8000 adds the 32768 back in 16 bits. Example: 65535 becomes 32767 (0x7FFF), then
  // 0xFFFF.
  return _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(a, bias32), _mm_sub_epi32(b, bias32)), bias16);
}

void WordsOfFloatsSse2(uint16_t* dst, const float* src, size_t count) {
  // Constants of the clamp-scale-round that FloatToWord performs, applied to four lanes at a time.
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  const __m128 scale = _mm_set1_ps(65535.0f), half = _mm_set1_ps(0.5f);
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    // max(v, 0) returns 0 for NaN, as the plain comparison does.
    const __m128 a = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(src + i), zero), one);
    // After clamping, v x 65535 + 0.5 lies between 0.5 and 65535.5, so truncation gives 0 to
    // 65535, as in the scalar version.
    const __m128 b = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(src + i + 4), zero), one);
    // cvtt truncates toward zero, like the cast in FloatToWord. Example: 0.5 gives 32768.0, which
    // becomes 32768.
    const __m128i ia = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(a, scale), half));
    const __m128i ib = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(b, scale), half));
    // Eight floats in, eight words out per step.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), PackUnsignedWords(ia, ib));
  }
  // Leftover samples, from 0 to 7.
  WordsOfFloatsPlain(dst + i, src + i, count - i);
}

// Picks the kernel at run time; both give the same words for every input, NaN included.
void WordsOfFloats(uint16_t* dst, const float* src, size_t count) {
  if (CpuFeatures.sse2)
    WordsOfFloatsSse2(dst, src, count);
  else
    WordsOfFloatsPlain(dst, src, count);
}

// Integer division by 3 of sums below 2^18 through single precision: the quotient's rounding
// error (below 2^-8) never reaches the next integer, which lies at least 1/3 away.
inline __m128i DivideBy3(__m128i v) {
  // The cvtepi32_ps conversion is exact because the sums stay below 2^24. Example: 196606 / 3 =
  // 65535.33, truncated to 65535.
  return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(3.0f)));
}

// 16-bit grey of 8-bit BGRA: (257 (B + G + R) + 1) / 3.
void GreyWordsOfBGRA(uint16_t* dst, const rgBGRA8* src, size_t count, bool linear) {
  // The index is shared by the vector loop and the scalar tail below.
  size_t i = 0;
  // Linear mode is scalar only, pixel by pixel.
  if (linear) {
    for (; i < count; ++i) dst[i] = Grey16Of8(src[i].b, src[i].g, src[i].r, true);
    return;
  }
  if (CpuFeatures.sse2) {
    const __m128i low8 = _mm_set1_epi32(0xFF), one = _mm_set1_epi32(1);
    for (; i + 8 <= count; i += 8) {
      __m128i q[2];
      for (int k = 0; k < 2; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 4 * k));
        const __m128i s = _mm_add_epi32(
            _mm_add_epi32(_mm_and_si128(v, low8), _mm_and_si128(_mm_srli_epi32(v, 8), low8)),
            _mm_and_si128(_mm_srli_epi32(v, 16), low8));
        // (s << 8) + s is 257 x s. Adding 1 and dividing by 3 reproduces Grey16Of8's plain
        // formula, with sums up to 196606.
        q[k] = DivideBy3(_mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(s, 8), s), one));
      }
      // Eight pixels become eight words; the quotients are at most 65535, which PackUnsignedWords
      // keeps exact.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), PackUnsignedWords(q[0], q[1]));
    }
  }
  // Tail pixels, or every pixel without SSE2, through the same formula.
  for (; i < count; ++i) dst[i] = Grey16Of8(src[i].b, src[i].g, src[i].r, false);
}

// 16-bit grey of 16-bit BGRA: (B + G + R + 1) / 3.
void GreyWordsOfWBGRA(uint16_t* dst, const rgBGRA16* src, size_t count, bool linear) {
  // The index is shared by the vector loop and the scalar tail below.
  size_t i = 0;
  if (linear) {
    for (; i < count; ++i) dst[i] = Grey16(src[i].b, src[i].g, src[i].r, true);
    return;
  }
  if (CpuFeatures.sse2) {
    // Samples biased to signed words; madd with (1, 1, 1, 0) gives (B + G, R) per pixel.
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    // _mm_set_epi16 lists lanes from high to low, so the weights per pixel are 1, 1, 1, 0 for B,
    // G, R, A. madd then yields B+G in one 32-bit lane and R in the next.
    const __m128i ones = _mm_set_epi16(0, 1, 1, 1, 0, 1, 1, 1);
    // The XOR took 32768 off each of the three summed samples. Adding 3 x 32768 restores them, and
    // the extra 1 is the rounding term of (B + G + R + 1) / 3.
    const __m128i unbias = _mm_set1_epi32(3 * 32768 + 1);
    for (; i + 8 <= count; i += 8) {
      __m128i q[2];
      for (int k = 0; k < 2; ++k) {
        const __m128i* p = reinterpret_cast<const __m128i*>(src + i + 4 * k);
        // Each 16-byte load holds two WBGRA pixels, so m0 and m1 cover four pixels as alternating
        // (B+G, R) lanes.
        const __m128i m0 = _mm_madd_epi16(_mm_xor_si128(_mm_loadu_si128(p), flip), ones);
        const __m128i m1 = _mm_madd_epi16(_mm_xor_si128(_mm_loadu_si128(p + 1), flip), ones);
        // Float shuffles used purely to move bits: even gathers the four B+G lanes, odd the four R
        // lanes, of the four pixels.
        const __m128 even = _mm_shuffle_ps(_mm_castsi128_ps(m0), _mm_castsi128_ps(m1), _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 odd = _mm_shuffle_ps(_mm_castsi128_ps(m0), _mm_castsi128_ps(m1), _MM_SHUFFLE(3, 1, 3, 1));
        // The sum is B + G + R + 1, at most 196606, within DivideBy3's range.
        const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_castps_si128(even), _mm_castps_si128(odd)), unbias);
        q[k] = DivideBy3(sum);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), PackUnsignedWords(q[0], q[1]));
    }
  }
  // Tail pixels, or every pixel without SSE2.
  for (; i < count; ++i) dst[i] = Grey16(src[i].b, src[i].g, src[i].r, false);
}

// Float BGRA to 16-bit grey. Plain mode averages and clamps; linear mode decodes, weighs and
// re-encodes.
void GreyWordsOfFBGRA(uint16_t* dst, const rgBGRAf* src, size_t count, bool linear) {
  for (size_t i = 0; i < count; ++i) {
    // Plain mode: mean of B, G and R, then clamped and rounded to 0..65535. Example: (0.2, 0.4,
    // 0.6) gives 0.4 and then 26214.
    if (!linear)
      dst[i] = FloatToWord((src[i].b + src[i].g + src[i].r) * 0.33333334f);
    else
      dst[i] = static_cast<uint16_t>(EncodeToRange(
          Luminance(DecodeSRGB(src[i].r), DecodeSRGB(src[i].g), DecodeSRGB(src[i].b)), 65535.0f));
  }
}

// Reads the rows of a source of any format as 16-bit BGRA or as 16-bit grey, the values that
// ConvertToWBGRA and ConvertToWL write. The conversions into other formats go through one such
// row at a time instead of a whole temporary image.
class WordRows {
 public:
  // Holds src by pointer and reads it per call, so src must outlive the object and keep its pixels
  // unchanged meanwhile.
  WordRows(const rgImage* src, bool linear) : src_(src), linear_(linear) {
    // The grey palette table is computed once per conversion, in the same mode as the rows, and
    // only for palette sources.
    if (src->Format() == PF_CLUT) PaletteGrey16(src, linear, paletteGrey_);
  }

  // Fills out with Width x 4 words of 16-bit BGRA for row y. There is no default case: callers
  // reject formats above PF_CLUT before building the object.
  void Colour(uint16_t* out, uint32_t y) const {
    const uint8_t* s = src_->RowBytes(y);
    const uint32_t w = src_->Width();
    switch (src_->Format()) {
      case PF_BGRA: WidenBGRAToWBGRA(out, s, w); break;
      // Already 16-bit BGRA: eight bytes per pixel are copied unchanged.
      case PF_WBGRA: std::memcpy(out, s, static_cast<size_t>(w) * 8); break;
      // Every float sample, alpha included, is clamped and rounded to 16 bits.
      case PF_FBGRA: WordsOfFloats(out, reinterpret_cast<const float*>(s), static_cast<size_t>(w) * 4); break;
      case PF_L: ExpandGreyToWBGRA(out, s, w); break;
      case PF_WL: ExpandWordGreyToWBGRA(out, s, w, false); break;
      case PF_FL: ExpandFloatGreyToWBGRA(out, s, w, false); break;
      case PF_CLUT: LookupCLUTToWBGRA(out, s, w, src_->Palette()); break;
    }
  }

  // Fills out with Width words of 16-bit grey for row y, in the mode given at construction.
  void Grey(uint16_t* out, uint32_t y) const {
    const uint8_t* s = src_->RowBytes(y);
    const uint32_t w = src_->Width();
    switch (src_->Format()) {
      case PF_BGRA: GreyWordsOfBGRA(out, reinterpret_cast<const rgBGRA8*>(s), w, linear_); break;
      case PF_WBGRA: GreyWordsOfWBGRA(out, reinterpret_cast<const rgBGRA16*>(s), w, linear_); break;
      case PF_FBGRA: GreyWordsOfFBGRA(out, reinterpret_cast<const rgBGRAf*>(s), w, linear_); break;
      case PF_L:
        // Times 257 maps 8 bits onto the full 16-bit range: 255 becomes 65535 and 128 becomes
        // 32896.
        for (uint32_t x = 0; x < w; ++x) out[x] = static_cast<uint16_t>(s[x] * 257);
        break;
      case PF_WL: std::memcpy(out, s, static_cast<size_t>(w) * 2); break;
      case PF_FL: WordsOfFloats(out, reinterpret_cast<const float*>(s), w); break;
      case PF_CLUT:
        // Each index picks its precomputed grey; transparent entries give the background grey.
        for (uint32_t x = 0; x < w; ++x) out[x] = paletteGrey_[s[x]];
        break;
    }
  }

 private:
  const rgImage* src_;
  bool linear_;
  // Zero-initialised, so the array holds defined values even when the source is not a palette
  // image.
  uint16_t paletteGrey_[256] = {};
};

// A row of width x samples 16-bit samples for the row-at-a-time conversions.
struct WordRowBuffer {
  // width x samples words, allocated with nothrow new. p is null when allocation fails, and
  // callers then return RG_E_OUTOFMEMORY.
  explicit WordRowBuffer(uint32_t width, uint32_t samples)
      : p(new (std::nothrow) uint16_t[static_cast<size_t>(width) * samples]) {}
  std::unique_ptr<uint16_t[]> p;
};

// 16-bit samples to floats in 0..1.
void WordsToFloats(float* dst, const uint16_t* src, uint32_t count) {
  // 1.5259022e-5 is close to 1/65535: 65535 maps to about 1.0 and 32768 to about 0.50001.
  for (uint32_t x = 0; x < count; ++x) dst[x] = static_cast<float>(src[x]) * 1.5259022e-5f;
}

}  // namespace

// Same-format copy. Formats ordered after PF_CLUT are refused as argument errors, unlike the
// converters, which report them as format errors.
EngineResult CopySameFormat(rgImage* dst, const rgImage* src) {
  if (!dst || !src || dst->Format() != src->Format() || !SameSize(dst, src) ||
      src->Format() > PF_CLUT)
    return RG_E_INVALIDARG;
  // Copying an image onto itself does nothing, and skips Finish too.
  if (dst == src) return RG_OK;
  if (!IsEmpty(src)) {
    // Only the pixel bytes of each row are copied; any stride padding in dst is left as it was.
    const size_t rowBytes = static_cast<size_t>(src->Width()) * BytesPerPixel(src->Format());
    for (uint32_t y = 0; y < src->Height(); ++y)
      FastCopy(dst->RowBytes(y), src->RowBytes(y), rowBytes);
  }
  // The palette is copied even for an empty image, always as 256 entries.
  if (src->Format() == PF_CLUT && src->Palette()) dst->GetIImage_CLUT()->SetPalette(src->Palette(), 256);
  return Finish(dst, src);
}

// Converts any of the seven formats into an existing 8-bit BGRA image of the same size. dither
// selects error diffusion for sources deeper than 8 bits.
EngineResult ConvertToBGRA(rgImage* dst, const rgImage* src, bool dither) {
  EngineResult r = CheckDestination(dst, src, PF_BGRA);
  if (r < 0) return r;
  const PixelFormat f = src->Format();
  // Same format: a plain copy, which ignores dither.
  if (f == PF_BGRA) return CopySameFormat(dst, src);
  // A source format ordered after PF_CLUT passes the destination check but has no converter.
  if (f > PF_CLUT) return RG_E_COLORFORMAT;
  // An empty source copies metadata only, so the later code never sees zero rows.
  if (IsEmpty(src)) return Finish(dst, src);
  const uint32_t w = src->Width(), h = src->Height();
  switch (f) {
    case PF_WBGRA:
      if (dither) {
        // The dither routine takes the whole image from its first row plus both strides, rather
        // than going row by row.
        r = DitherWideBGRA(reinterpret_cast<rgBGRA8*>(dst->RowBytes(0)),
                           reinterpret_cast<const rgBGRA16*>(src->RowBytes(0)), w, h,
                           dst->StrideBytes(), src->StrideBytes());
        if (r < 0) return r;
      } else {
        // Without dither, each 16-bit channel is narrowed row by row. The final false is passed
        // through unchanged.
        for (uint32_t y = 0; y < h; ++y) NarrowWBGRAToBGRA(dst->RowBytes(y), src->RowBytes(y), w, false);
      }
      break;
    case PF_FBGRA:
    case PF_FL:
      if (dither) {
        // Error diffusion runs over the whole image: it needs the 16-bit image in one piece.
        ImageRef tmp;
        // The float source becomes a 16-bit image of matching layout: colour to WBGRA, grey to WL.
        // Its grey conversion is always plain.
        r = ConvertIntoTemporary(tmp, f == PF_FBGRA ? PF_WBGRA : PF_WL, src,
                                 f == PF_FBGRA ? ToWBGRATemp : ToWLTemp, false);
        if (r < 0) return r;
        // The recursive call takes the WBGRA or WL dither branch. The temporary is freed when tmp
        // leaves scope, whether or not it succeeds.
        r = ConvertToBGRA(dst, tmp.get(), true);
        if (r < 0) return r;
      } else {
        // Plain grey mode: linear does not apply, since the target has colour channels.
        const WordRows rows(src, false);
        // Four words per pixel for colour sources, one for grey.
        WordRowBuffer buffer(w, f == PF_FBGRA ? 4 : 1);
        if (!buffer.p) return RG_E_OUTOFMEMORY;
        for (uint32_t y = 0; y < h; ++y) {
          if (f == PF_FBGRA) {
            rows.Colour(buffer.p.get(), y);
            NarrowWBGRAToBGRA(dst->RowBytes(y), buffer.p.get(), w, false);
          } else {
            rows.Grey(buffer.p.get(), y);
            NarrowWordGreyToBGRA(dst->RowBytes(y), buffer.p.get(), w, false);
          }
        }
      }
      break;
    case PF_L:
      for (uint32_t y = 0; y < h; ++y) ExpandGreyToBGRA(dst->RowBytes(y), src->RowBytes(y), w);
      break;
    case PF_WL:
      if (dither) {
        // 16-bit grey is first dithered into an 8-bit grey temporary, and that temporary is then
        // spread into BGRA.
        ImageRef tmp(MakeTemporary(PF_L, src));
        if (!tmp) return RG_E_OUTOFMEMORY;
        // Like DitherWideBGRA, it works on the whole image through the first-row pointers and the
        // two strides.
        r = DitherWideGray(tmp->RowBytes(0), reinterpret_cast<const uint16_t*>(src->RowBytes(0)), w,
                           h, tmp->StrideBytes(), src->StrideBytes());
        if (r < 0) return r;
        // Each 8-bit grey value is copied into the colour channels, one row at a time.
        for (uint32_t y = 0; y < h; ++y) ExpandGreyToBGRA(dst->RowBytes(y), tmp->RowBytes(y), w);
      } else {
        // Without dither, the 16-bit grey is narrowed straight into BGRA rows.
        for (uint32_t y = 0; y < h; ++y) NarrowWordGreyToBGRA(dst->RowBytes(y), src->RowBytes(y), w, false);
      }
      break;
    case PF_CLUT:
      // Palette sources are looked up entry by entry, so alpha comes from the palette entry.
      for (uint32_t y = 0; y < h; ++y) LookupCLUTToBGRA(dst->RowBytes(y), src->RowBytes(y), w, src->Palette());
      break;
  }
  return Finish(dst, src);
}

// Converts any of the seven formats into 16-bit BGRA through WordRows::Colour, which holds the
// per-format cases.
EngineResult ConvertToWBGRA(rgImage* dst, const rgImage* src) {
  EngineResult r = CheckDestination(dst, src, PF_WBGRA);
  if (r < 0) return r;
  const PixelFormat f = src->Format();
  if (f == PF_WBGRA) return CopySameFormat(dst, src);
  if (f > PF_CLUT) return RG_E_COLORFORMAT;
  if (IsEmpty(src)) return Finish(dst, src);
  // Plain grey mode; only palette tables depend on it, and Colour does not use them.
  const WordRows rows(src, false);
  for (uint32_t y = 0; y < src->Height(); ++y) rows.Colour(reinterpret_cast<uint16_t*>(dst->RowBytes(y)), y);
  return Finish(dst, src);
}

// Converts any of the seven formats into float BGRA. Sources are widened directly or by way of one
// 16-bit row.
EngineResult ConvertToFBGRA(rgImage* dst, const rgImage* src) {
  EngineResult r = CheckDestination(dst, src, PF_FBGRA);
  if (r < 0) return r;
  const PixelFormat f = src->Format();
  if (f == PF_FBGRA) return CopySameFormat(dst, src);
  if (f > PF_CLUT) return RG_E_COLORFORMAT;
  if (IsEmpty(src)) return Finish(dst, src);
  const uint32_t w = src->Width(), h = src->Height();
  // 16-bit BGRA widens directly, with no loss.
  if (f == PF_WBGRA) {
    for (uint32_t y = 0; y < h; ++y) WidenWBGRAToFBGRA(dst->RowBytes(y), src->RowBytes(y), w);
  } else if (f == PF_FL) {
    for (uint32_t y = 0; y < h; ++y) ExpandFloatGreyToFBGRA(dst->RowBytes(y), src->RowBytes(y), w);
  } else {
    // Every other source by way of 16-bit BGRA, one row at a time.
    const WordRows rows(src, false);
    // The 16-bit row buffer: four words per pixel. Each row is widened to floats right after it is
    // filled.
    WordRowBuffer buffer(w, 4);
    if (!buffer.p) return RG_E_OUTOFMEMORY;
    for (uint32_t y = 0; y < h; ++y) {
      rows.Colour(buffer.p.get(), y);
      WidenWBGRAToFBGRA(dst->RowBytes(y), buffer.p.get(), w);
    }
  }
  return Finish(dst, src);
}

// Converts any of the seven formats into 8-bit grey. dither applies to 16-bit and float sources;
// linear selects luminance grey for colour sources and palettes.
EngineResult ConvertToL(rgImage* dst, const rgImage* src, bool dither, bool linear) {
  EngineResult r = CheckDestination(dst, src, PF_L);
  if (r < 0) return r;
  const PixelFormat f = src->Format();
  if (f == PF_L) return CopySameFormat(dst, src);
  if (f > PF_CLUT) return RG_E_COLORFORMAT;
  if (IsEmpty(src)) return Finish(dst, src);
  const uint32_t w = src->Width(), h = src->Height();
  switch (f) {
    case PF_BGRA:
      // 8-bit colour goes straight to grey, with SSE2 in plain mode.
      for (uint32_t y = 0; y < h; ++y)
        ConvertBGRAToGrey(dst->RowBytes(y), reinterpret_cast<const rgBGRA8*>(src->RowBytes(y)), w, linear);
      break;
    case PF_WL:
      // Error diffusion from 16-bit grey directly into dst, over the whole image.
      if (dither) {
        r = DitherWideGray(dst->RowBytes(0), reinterpret_cast<const uint16_t*>(src->RowBytes(0)), w,
                           h, dst->StrideBytes(), src->StrideBytes());
        if (r < 0) return r;
      } else {
        // Without dither the high byte is kept, truncating: 0x12FF becomes 0x12.
        for (uint32_t y = 0; y < h; ++y)
          HighByteRow(dst->RowBytes(y), reinterpret_cast<const uint16_t*>(src->RowBytes(y)), w);
      }
      break;
    case PF_WBGRA:
    case PF_FBGRA:
    case PF_FL:
      // By way of 16-bit grey: a whole temporary image for error diffusion, else row by row
      // taking the high byte.
      if (dither) {
        ImageRef tmp;
        // Error diffusion needs the whole 16-bit grey image, so a temporary in the chosen mode is
        // made first and freed when tmp leaves scope.
        r = ConvertIntoTemporary(tmp, PF_WL, src, ToWLTemp, linear);
        if (r < 0) return r;
        r = DitherWideGray(dst->RowBytes(0), reinterpret_cast<const uint16_t*>(tmp->RowBytes(0)), w,
                           h, dst->StrideBytes(), tmp->StrideBytes());
        if (r < 0) return r;
      } else {
        // One 16-bit grey row at a time, then its high byte. This needs a buffer of one row
        // instead of a whole image.
        const WordRows rows(src, linear);
        WordRowBuffer buffer(w, 1);
        if (!buffer.p) return RG_E_OUTOFMEMORY;
        for (uint32_t y = 0; y < h; ++y) {
          rows.Grey(buffer.p.get(), y);
          HighByteRow(dst->RowBytes(y), buffer.p.get(), w);
        }
      }
      break;
    case PF_CLUT: {
      // One grey byte per palette entry, computed once. Each pixel then costs one lookup.
      uint8_t grey[256];
      // Transparent entries take the grey of the frame background.
      PaletteGrey8(src, linear, grey);
      for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = src->RowBytes(y);
        uint8_t* d = dst->RowBytes(y);
        for (uint32_t x = 0; x < w; ++x) d[x] = grey[s[x]];
      }
      break;
    }
  }
  return Finish(dst, src);
}

// Converts any of the seven formats into 16-bit grey through WordRows::Grey, writing straight into
// dst's rows.
EngineResult ConvertToWL(rgImage* dst, const rgImage* src, bool linear) {
  EngineResult r = CheckDestination(dst, src, PF_WL);
  if (r < 0) return r;
  const PixelFormat f = src->Format();
  if (f == PF_WL) return CopySameFormat(dst, src);
  if (f > PF_CLUT) return RG_E_COLORFORMAT;
  if (IsEmpty(src)) return Finish(dst, src);
  // Constructing the reader is cheap except for palette sources, where it builds the 256-entry
  // grey table.
  const WordRows rows(src, linear);
  for (uint32_t y = 0; y < src->Height(); ++y) rows.Grey(reinterpret_cast<uint16_t*>(dst->RowBytes(y)), y);
  return Finish(dst, src);
}

// Converts any of the seven formats into float grey. Float colour keeps full precision; the other
// sources pass through 16-bit grey.
EngineResult ConvertToFL(rgImage* dst, const rgImage* src, bool linear) {
  EngineResult r = CheckDestination(dst, src, PF_FL);
  if (r < 0) return r;
  const PixelFormat f = src->Format();
  if (f == PF_FL) return CopySameFormat(dst, src);
  if (f > PF_CLUT) return RG_E_COLORFORMAT;
  if (IsEmpty(src)) return Finish(dst, src);
  const uint32_t w = src->Width(), h = src->Height();
  // Float colour to float grey with GreyFloat, so out-of-range samples are not clamped.
  if (f == PF_FBGRA) {
    for (uint32_t y = 0; y < h; ++y) {
      const rgBGRAf* s = reinterpret_cast<const rgBGRAf*>(src->RowBytes(y));
      float* d = reinterpret_cast<float*>(dst->RowBytes(y));
      // Plain mode averages B, G and R; linear mode uses luminance. Alpha is ignored.
      for (uint32_t x = 0; x < w; ++x) d[x] = GreyFloat(s[x].b, s[x].g, s[x].r, linear);
    }
  } else if (f == PF_WL) {
    // 16-bit grey maps to floats in 0..1 directly.
    for (uint32_t y = 0; y < h; ++y)
      WordsToFloats(reinterpret_cast<float*>(dst->RowBytes(y)), reinterpret_cast<const uint16_t*>(src->RowBytes(y)), w);
  } else {
    // Every other source by way of 16-bit grey, one row at a time.
    const WordRows rows(src, linear);
    // One word per pixel for the grey row.
    WordRowBuffer buffer(w, 1);
    if (!buffer.p) return RG_E_OUTOFMEMORY;
    for (uint32_t y = 0; y < h; ++y) {
      rows.Grey(buffer.p.get(), y);
      WordsToFloats(reinterpret_cast<float*>(dst->RowBytes(y)), buffer.p.get(), w);
    }
  }
  return Finish(dst, src);
}

// ---------------------------------------------------------------------------------------------
// Palette conversion

namespace {

// An opaque ramp where entry i has B = G = R = i. Grey bytes can then serve as palette indices
// unchanged.
void GreyRamp(uint32_t* palette) {
  // Example: i = 0x80 gives 0xFF000000 + 0x808080 = 0xFF808080.
  for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u + i * 0x010101u;
}

}  // namespace

// Maps any of the seven formats onto a palette of options.colorCount entries, writing dst's
// indices and palette. The palette is fixed, given, or built from the pixels by median cut and
// refinement.
EngineResult ConvertToCLUT(rgImage* dst, const rgImage* src, const ConversionOptions& options) {
  if (!dst || !src || dst->Format() != PF_CLUT || !SameSize(dst, src)) return RG_E_INVALIDARG;
  const uint32_t count = options.colorCount;
  // Palettes of 2 to 256 colours; other counts are rejected before any work is done.
  if (count < 2 || count > 256) return RG_E_INVALIDARG;
  // A given palette counts only when its pointer is set; otherwise the palette is built from the
  // pixels.
  const bool given = options.givenPalette && options.palette != nullptr;
  const bool fixed = options.fixedPalette != 0;
  // 256 colours with nothing imposed: palette and grey sources can keep their indices as they are.
  const bool passThrough = count == 256 && !fixed && !given;
  // The source checks follow the destination checks, so the error codes match the other
  // converters.
  if (src->Format() == PF_CLUT && !src->Palette()) return RG_E_INVALIDARG;
  if (src->Format() > PF_CLUT) return RG_E_COLORFORMAT;
  if (IsEmpty(src)) return Finish(dst, src);

  // The pixels to map: either BGRA rows or index rows with their palette. The source itself is
  // never modified (it may be shared with the loader's cache or the preview): grey sources are
  // read as indices into a grey ramp instead of being switched to a palette image.
  ImageRef tmp;
  const rgImage* pixels = src;
  uint32_t ramp[256];
  const uint32_t* srcPalette = nullptr;
  switch (src->Format()) {
    case PF_BGRA:
      break;
    case PF_WBGRA:
    case PF_FBGRA: {
      // Deeper colour is narrowed without dither. The quantizer and the mapping read 8-bit BGRA
      // rows only.
      EngineResult r = ConvertIntoTemporary(tmp, PF_BGRA, src, ToBGRANoDither, false);
      if (r < 0) return r;
      pixels = tmp.get();
      break;
    }
    case PF_L:
      // 8-bit grey is read as indices into a grey ramp, so the source itself never changes format.
      GreyRamp(ramp);
      srcPalette = ramp;
      break;
    case PF_WL:
    case PF_FL: {
      // Deeper grey is first narrowed to 8 bits without dither, then read as ramp indices like
      // 8-bit grey.
      EngineResult r = ConvertIntoTemporary(tmp, PF_L, src, ToLPlain, false);
      if (r < 0) return r;
      pixels = tmp.get();
      GreyRamp(ramp);
      srcPalette = ramp;
      break;
    }
    case PF_CLUT:
      srcPalette = src->Palette();
      // A palette image with a free 256-colour request is copied as it is.
      if (passThrough) return CopySameFormat(dst, src);
      // In-place conversion: the source's indices are copied to a temporary so the output can
      // overwrite dst freely.
      if (dst == src) {
        // Mapping reads neighbouring source pixels: never write over them.
        tmp.reset(MakeTemporary(PF_CLUT, src));
        if (!tmp) return RG_E_OUTOFMEMORY;
        EngineResult r = CopySameFormat(tmp.get(), src);
        if (r < 0) return r;
        pixels = tmp.get();
        srcPalette = tmp->Palette();
      }
      break;
    default:
      return RG_E_COLORFORMAT;
  }

  const uint32_t w = src->Width(), h = src->Height();
  // Only grey sources reach this with a palette, because palette sources under pass-through
  // returned earlier.
  if (srcPalette && passThrough) {
    // A grey source under pass-through: its grey values become the indices of a grey ramp.
    for (uint32_t y = 0; y < h; ++y) FastCopy(dst->RowBytes(y), pixels->RowBytes(y), w);
    // The ramp becomes dst's palette, so each index shows its own grey.
    dst->GetIImage_CLUT()->SetPalette(srcPalette, 256);
    return Finish(dst, src);
  }

  // The quantizer is sized for count colours. IsValid reports whether its set-up allocations
  // succeeded.
  ColorQuantizer quantizer(count);
  if (!quantizer.IsValid()) return RG_E_OUTOFMEMORY;
  // The quantizer's transparent-entry setting is the opposite of opaqueOutput.
  quantizer.SetTransparentEntry(!options.opaqueOutput);

  // Exactly one of indexRows and bgraRows is non-null, depending on whether the pixels come as
  // indices with a palette.
  const uint8_t* indexRows = srcPalette ? pixels->RowBytes(0) : nullptr;
  const rgBGRA8* bgraRows = srcPalette ? nullptr : reinterpret_cast<const rgBGRA8*>(pixels->RowBytes(0));
  const size_t srcStride = pixels->StrideBytes();

  uint32_t palette[256];
  for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u;  // unused entries: opaque black
  uint32_t entries = 0;
  if (fixed || given) {
    if (fixed) {
      entries = MakeFixedPalette(palette, count);
    } else {
      entries = count;
      // Copies count entries, so options.palette must hold at least that many.
      std::memcpy(palette, options.palette, count * sizeof(uint32_t));
    }
    // Fixed and given palettes only need the nearest-colour map; no histogram is built.
    if (!quantizer.BuildNearestColorMap(palette, entries)) return RG_E_OUTOFMEMORY;
  } else {
    quantizer.Clear();
    // The histogram is filled from whichever row form the pixels have.
    if (srcPalette)
      quantizer.AddRows(indexRows, srcPalette, w, h, srcStride);
    else
      quantizer.AddRows(bgraRows, w, h, srcStride);
    // entries is the number of palette entries that median cut filled.
    entries = quantizer.MedianCutPalette(palette);
    // A failed refinement keeps the box means, which are a valid palette too.
    if (srcPalette)
      quantizer.RefinePalette(palette, entries, indexRows, srcPalette, w, h, srcStride);
    else
      quantizer.RefinePalette(palette, entries, bgraRows, w, h, srcStride);
  }
  // The inverse map translates colours into palette indices. It is null when it could not be
  // built.
  const uint8_t* map = quantizer.InverseMap();
  if (!map) return RG_E_OUTOFMEMORY;

  // For a file without transparency the clear pixels are mapped as the opaque colours they hold:
  // the mapping gives every pixel of alpha 0 index 0 otherwise, whatever that entry is.
  uint32_t opaquePalette[256];
  // Palette sources: a local copy of the palette with alpha forced to 0xFF, leaving the source
  // palette untouched.
  if (options.opaqueOutput && srcPalette) {
    for (uint32_t i = 0; i < 256; ++i)
      opaquePalette[i] = (srcPalette[i] >> 24) ? srcPalette[i] : srcPalette[i] | 0xFF000000u;
    srcPalette = opaquePalette;
  } else if (options.opaqueOutput) {
    // The BGRA rows are scanned for any clear pixel; the scan stops at the first one found.
    bool clear = false;
    for (uint32_t y = 0; y < h && !clear; ++y) {
      const rgBGRA8* p = reinterpret_cast<const rgBGRA8*>(pixels->RowBytes(y));
      for (uint32_t x = 0; x < w && !clear; ++x) clear = p[x].a == 0;
    }
    if (clear) {
      // The rows still belong to src, so they are copied to a temporary before their alpha is
      // changed.
      if (pixels == src) {
        tmp.reset(MakeTemporary(PF_BGRA, src));
        if (!tmp) return RG_E_OUTOFMEMORY;
        for (uint32_t y = 0; y < h; ++y)
          FastCopy(tmp->RowBytes(y), src->RowBytes(y), size_t{w} * sizeof(rgBGRA8));
        pixels = tmp.get();
      }
      // pixels is a temporary of this conversion now: its alpha may change.
      for (uint32_t y = 0; y < h; ++y) {
        // tmp is the temporary here either way: the one made above for BGRA sources, or the one
        // from narrowing a deeper source.
        rgBGRA8* p = reinterpret_cast<rgBGRA8*>(tmp->RowBytes(y));
        for (uint32_t x = 0; x < w; ++x)
          if (p[x].a == 0) p[x].a = 0xFF;
      }
      // pixels may have changed above, so the row pointer the mapping reads is taken again.
      bgraRows = reinterpret_cast<const rgBGRA8*>(pixels->RowBytes(0));
    }
  }
  // The stride of the rows actually mapped, which can differ from src's when a temporary was used.
  const size_t mapStride = pixels->StrideBytes();

  uint8_t* out = dst->RowBytes(0);
  const size_t outStride = dst->StrideBytes();
  // Error diffusion returns a result and can fail; plain mapping below cannot.
  if (options.ditherPalette) {
    const EngineResult r =
        srcPalette ? DiffuseCLUTToPalette(out, indexRows, srcPalette, palette, map, w, h,
                                          outStride, mapStride)
                   : DiffuseToPalette(out, bgraRows, palette, map, w, h, outStride, mapStride);
    if (r < 0) return r;
  } else if (srcPalette) {
    // Each source index is mapped through its possibly opaque palette entry and the inverse map.
    MapCLUTToPalette(out, indexRows, srcPalette, map, w, h, outStride, mapStride);
  } else {
    MapToPalette(out, bgraRows, map, w, h, outStride, mapStride);
  }
  // All 256 entries are stored; entries beyond those filled stay opaque black.
  dst->GetIImage_CLUT()->SetPalette(palette, 256);  // also PaletteChanged
  return Finish(dst, src);
}

// ---------------------------------------------------------------------------------------------
// Fixed palettes and palette tests

namespace {

// Three bytes per entry in memory order B, G, R.
const uint8_t kFixed2[2 * 3] = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF};
// kFixed4 and kFixed16 hold four and sixteen entries, three bytes each, in the same B, G, R order.
const uint8_t kFixed4[4 * 3] = {0x00, 0x00, 0x00, 0x55, 0x55, 0x55,
                                0xAA, 0xAA, 0xAA, 0xFF, 0xFF, 0xFF};
const uint8_t kFixed16[16 * 3] = {
    0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00, 0x80, 0x80, 0x00,
    0x00, 0x00, 0x80, 0x80, 0x00, 0x80, 0x00, 0x80, 0x80, 0xC0, 0xC0, 0xC0,
    0x80, 0x80, 0x80, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x00,
    0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// 256 entries of three bytes, in the order in which MakeFixedPalette returns them.
const uint8_t kFixed256[256 * 3] = {
    0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00, 0x80, 0x80, 0x00,  // 0
    0x00, 0x00, 0x80, 0x80, 0x00, 0x80, 0x00, 0x80, 0x80, 0xC0, 0xC0, 0xC0,
    0x50, 0x64, 0x80, 0x80, 0x98, 0xB0, 0x04, 0x04, 0x04, 0x08, 0x08, 0x08,  // 8
    0x0C, 0x0C, 0x0C, 0x11, 0x11, 0x11, 0x16, 0x16, 0x16, 0x1C, 0x1C, 0x1C,
    0x22, 0x22, 0x22, 0x29, 0x29, 0x29, 0x55, 0x55, 0x55, 0x4D, 0x4D, 0x4D,  // 16
    0x42, 0x42, 0x42, 0x39, 0x39, 0x39, 0xFF, 0x7C, 0x80, 0xFF, 0x50, 0x50,
    0xD6, 0x00, 0x93, 0xCC, 0xEC, 0xFF, 0xEF, 0xD6, 0xC6, 0xE7, 0xE7, 0xD6,  // 24
    0xAD, 0xA9, 0x90, 0x33, 0x00, 0x00, 0x66, 0x00, 0x00, 0x99, 0x00, 0x00,
    0xCC, 0x00, 0x00, 0x00, 0x33, 0x00, 0x33, 0x33, 0x00, 0x66, 0x33, 0x00,  // 32
    0x99, 0x33, 0x00, 0xCC, 0x33, 0x00, 0xFF, 0x33, 0x00, 0x00, 0x66, 0x00,
    0x33, 0x66, 0x00, 0x66, 0x66, 0x00, 0x99, 0x66, 0x00, 0xCC, 0x66, 0x00,  // 40
    0xFF, 0x66, 0x00, 0x00, 0x99, 0x00, 0x33, 0x99, 0x00, 0x66, 0x99, 0x00,
    0x99, 0x99, 0x00, 0xCC, 0x99, 0x00, 0xFF, 0x99, 0x00, 0x00, 0xCC, 0x00,  // 48
    0x33, 0xCC, 0x00, 0x66, 0xCC, 0x00, 0x99, 0xCC, 0x00, 0xCC, 0xCC, 0x00,
    0xFF, 0xCC, 0x00, 0x66, 0xFF, 0x00, 0x99, 0xFF, 0x00, 0xCC, 0xFF, 0x00,  // 56
    0x00, 0x00, 0x33, 0x33, 0x00, 0x33, 0x66, 0x00, 0x33, 0x99, 0x00, 0x33,
    0xCC, 0x00, 0x33, 0xFF, 0x00, 0x33, 0x00, 0x33, 0x33, 0x33, 0x33, 0x33,  // 64
    0x66, 0x33, 0x33, 0x99, 0x33, 0x33, 0xCC, 0x33, 0x33, 0xFF, 0x33, 0x33,
    0x00, 0x66, 0x33, 0x33, 0x66, 0x33, 0x66, 0x66, 0x33, 0x99, 0x66, 0x33,  // 72
    0xCC, 0x66, 0x33, 0xFF, 0x66, 0x33, 0x00, 0x99, 0x33, 0x33, 0x99, 0x33,
    0x66, 0x99, 0x33, 0x99, 0x99, 0x33, 0xCC, 0x99, 0x33, 0xFF, 0x99, 0x33,  // 80
    0x00, 0xCC, 0x33, 0x33, 0xCC, 0x33, 0x66, 0xCC, 0x33, 0x99, 0xCC, 0x33,
    0xCC, 0xCC, 0x33, 0xFF, 0xCC, 0x33, 0x33, 0xFF, 0x33, 0x66, 0xFF, 0x33,  // 88
    0x99, 0xFF, 0x33, 0xCC, 0xFF, 0x33, 0xFF, 0xFF, 0x33, 0x00, 0x00, 0x66,
    0x33, 0x00, 0x66, 0x66, 0x00, 0x66, 0x99, 0x00, 0x66, 0xCC, 0x00, 0x66,  // 96
    0xFF, 0x00, 0x66, 0x00, 0x33, 0x66, 0x33, 0x33, 0x66, 0x66, 0x33, 0x66,
    0x99, 0x33, 0x66, 0xCC, 0x33, 0x66, 0xFF, 0x33, 0x66, 0x00, 0x66, 0x66,  // 104
    0x33, 0x66, 0x66, 0x66, 0x66, 0x66, 0x99, 0x66, 0x66, 0xCC, 0x66, 0x66,
    0x00, 0x99, 0x66, 0x33, 0x99, 0x66, 0x66, 0x99, 0x66, 0x99, 0x99, 0x66,  // 112
    0xCC, 0x99, 0x66, 0xFF, 0x99, 0x66, 0x00, 0xCC, 0x66, 0x33, 0xCC, 0x66,
    0x99, 0xCC, 0x66, 0xCC, 0xCC, 0x66, 0xFF, 0xCC, 0x66, 0x00, 0xFF, 0x66,  // 120
    0x33, 0xFF, 0x66, 0x99, 0xFF, 0x66, 0xCC, 0xFF, 0x66, 0xFF, 0x00, 0xCC,
    0xCC, 0x00, 0xFF, 0x00, 0x99, 0x99, 0x99, 0x33, 0x99, 0x99, 0x00, 0x99,  // 128
    0xCC, 0x00, 0x99, 0x00, 0x00, 0x99, 0x33, 0x33, 0x99, 0x66, 0x00, 0x99,
    0xCC, 0x33, 0x99, 0xFF, 0x00, 0x99, 0x00, 0x66, 0x99, 0x33, 0x66, 0x99,  // 136
    0x66, 0x33, 0x99, 0x99, 0x66, 0x99, 0xCC, 0x66, 0x99, 0xFF, 0x33, 0x99,
    0x33, 0x99, 0x99, 0x66, 0x99, 0x99, 0x99, 0x99, 0x99, 0xCC, 0x99, 0x99,  // 144
    0xFF, 0x99, 0x99, 0x00, 0xCC, 0x99, 0x33, 0xCC, 0x99, 0x66, 0xCC, 0x66,
    0x99, 0xCC, 0x99, 0xCC, 0xCC, 0x99, 0xFF, 0xCC, 0x99, 0x00, 0xFF, 0x99,  // 152
    0x33, 0xFF, 0x99, 0x66, 0xCC, 0x99, 0x99, 0xFF, 0x99, 0xCC, 0xFF, 0x99,
    0xFF, 0xFF, 0x99, 0x00, 0x00, 0xCC, 0x33, 0x00, 0x99, 0x66, 0x00, 0xCC,  // 160
    0x99, 0x00, 0xCC, 0xCC, 0x00, 0xCC, 0x00, 0x33, 0x99, 0x33, 0x33, 0xCC,
    0x66, 0x33, 0xCC, 0x99, 0x33, 0xCC, 0xCC, 0x33, 0xCC, 0xFF, 0x33, 0xCC,  // 168
    0x00, 0x66, 0xCC, 0x33, 0x66, 0xCC, 0x66, 0x66, 0x99, 0x99, 0x66, 0xCC,
    0xCC, 0x66, 0xCC, 0xFF, 0x66, 0x99, 0x00, 0x99, 0xCC, 0x33, 0x99, 0xCC,  // 176
    0x66, 0x99, 0xCC, 0x99, 0x99, 0xCC, 0xCC, 0x99, 0xCC, 0xFF, 0x99, 0xCC,
    0x00, 0xCC, 0xCC, 0x33, 0xCC, 0xCC, 0x66, 0xCC, 0xCC, 0x99, 0xCC, 0xCC,  // 184
    0xCC, 0xCC, 0xCC, 0xFF, 0xCC, 0xCC, 0x00, 0xFF, 0xCC, 0x33, 0xFF, 0xCC,
    0x66, 0xFF, 0x99, 0x99, 0xFF, 0xCC, 0xCC, 0xFF, 0xCC, 0xFF, 0xFF, 0xCC,  // 192
    0x33, 0x00, 0xCC, 0x66, 0x00, 0xFF, 0x99, 0x00, 0xFF, 0x00, 0x33, 0xCC,
    0x33, 0x33, 0xFF, 0x66, 0x33, 0xFF, 0x99, 0x33, 0xFF, 0xCC, 0x33, 0xFF,  // 200
    0xFF, 0x33, 0xFF, 0x00, 0x66, 0xFF, 0x33, 0x66, 0xFF, 0x66, 0x66, 0xCC,
    0x99, 0x66, 0xFF, 0xCC, 0x66, 0xFF, 0xFF, 0x66, 0xCC, 0x00, 0x99, 0xFF,  // 208
    0x33, 0x99, 0xFF, 0x66, 0x99, 0xFF, 0x99, 0x99, 0xFF, 0xCC, 0x99, 0xFF,
    0xFF, 0x99, 0xFF, 0x00, 0xCC, 0xFF, 0x33, 0xCC, 0xFF, 0x66, 0xCC, 0xFF,  // 216
    0x99, 0xCC, 0xFF, 0xCC, 0xCC, 0xFF, 0xFF, 0xCC, 0xFF, 0x33, 0xFF, 0xFF,
    0x66, 0xFF, 0xCC, 0x99, 0xFF, 0xFF, 0xCC, 0xFF, 0xFF, 0xFF, 0x66, 0x66,  // 224
    0x66, 0xFF, 0x66, 0xFF, 0xFF, 0x66, 0x66, 0x66, 0xFF, 0xFF, 0x66, 0xFF,
    0x66, 0xFF, 0xFF, 0xA5, 0x00, 0x21, 0x5F, 0x5F, 0x5F, 0x77, 0x77, 0x77,  // 232
    0x86, 0x86, 0x86, 0x96, 0x96, 0x96, 0xCB, 0xCB, 0xCB, 0xB2, 0xB2, 0xB2,
    0xD7, 0xD7, 0xD7, 0xDD, 0xDD, 0xDD, 0xE3, 0xE3, 0xE3, 0xEA, 0xEA, 0xEA,  // 240
    0xF1, 0xF1, 0xF1, 0xF8, 0xF8, 0xF8, 0xC0, 0xCC, 0xD8, 0xA0, 0xA0, 0xA4,
    0x80, 0x80, 0x80, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x00,  // 248
    0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

// Fills palette with the fixed table chosen by the requested count and returns how many entries it
// wrote. palette must hold 256 entries for the largest table.
uint32_t MakeFixedPalette(uint32_t* palette, uint32_t colors) {
  if (!palette) return 0;
  const uint8_t* table;
  uint32_t n;
  // Example: colors 2 gives 2 entries; 3 to 15 give 4; 16 to 255 give 16; 256 or more give 256.
  if (colors < 3) {
    table = kFixed2;
    n = 2;
  } else if (colors < 16) {
    table = kFixed4;
    n = 4;
  } else if (colors >= 256) {
    table = kFixed256;
    n = 256;
  } else {
    table = kFixed16;
    n = 16;
  }
  // Converts the three-byte entries to 32-bit palette entries.
  Expand24To32(palette, table, n);
  return n;
}

// True when each of the first size entries of palette matches one entry of the fixed palette for
// that size, in any order.
bool CheckFixedPalette(const uint32_t* palette, uint32_t size) {
  if (!palette) return false;
  uint32_t fixed[256];
  // The size selects which fixed table is compared against, following the thresholds of
  // MakeFixedPalette.
  const uint32_t n = MakeFixedPalette(fixed, size);
  // At most 256 entries are checked, the capacity of any palette.
  if (size > 256) size = 256;
  for (uint32_t i = 0; i < size; ++i) {
    bool found = false;
    // Entries are compared as whole 32-bit values, alpha byte included.
    for (uint32_t j = 0; j < n && !found; ++j) found = fixed[j] == palette[i];
    if (!found) return false;
  }
  return true;
}

// True only for the full grey ramp: entry i has B = G = R = i. Alpha is ignored.
bool IsGreyPalette(const uint32_t* palette) {
  if (!palette) return false;
  for (uint32_t i = 0; i < 256; ++i)
    if ((palette[i] & 0x00FFFFFFu) != i * 0x010101u) return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Grey normalisation of decoded images

namespace {

// Replaces each byte with 255 minus the byte, in place, for count bytes.
void InvertBytes(uint8_t* p, size_t count) {
  size_t i = 0;
  if (CpuFeatures.sse2) {
    // XOR with 0xFF equals 255 - x for a byte, sixteen bytes at a time.
    const __m128i ones = _mm_set1_epi8(static_cast<char>(0xFF));
    for (; i + 16 <= count; i += 16) {
      __m128i* q = reinterpret_cast<__m128i*>(p + i);
      _mm_storeu_si128(q, _mm_xor_si128(_mm_loadu_si128(q), ones));
    }
  }
  // Tail, or every byte when SSE2 is absent.
  for (; i < count; ++i) p[i] = static_cast<uint8_t>(255 - p[i]);
}

}  // namespace

// Stretches samples of fewer than 8 bits to the full 8-bit range and optionally inverts grey
// images in place. A decoder can call it after filling the rows.
EngineResult NormalizeGreyImage(rgImage* image, uint32_t bitsPerSample, bool invert) {
  if (!image) return RG_E_INVALIDARG;
  // Depths of 1 to 16 are accepted; others count as corrupt input.
  if (bitsPerSample == 0 || bitsPerSample > 16) return RG_E_CORRUPT;
  const PixelFormat f = image->Format();
  // Grey formats only; colour and palette images are refused.
  if (f != PF_L && f != PF_WL && f != PF_FL) return RG_E_COLORFORMAT;
  const uint32_t w = image->Width(), h = image->Height();
  // An empty image has nothing to change.
  if (w == 0 || h == 0) return RG_OK;
  if (f == PF_L) {
    // 8 bits or more in an 8-bit image need only the optional inversion.
    if (bitsPerSample < 8) {
      // Every byte value has an entry: samples above the depth's maximum count as the maximum.
      const uint32_t maxValue = (1u << bitsPerSample) - 1;
      uint8_t table[256];
      for (uint32_t i = 0; i < 256; ++i) {
        // Example: 4 bits gives maxValue 15. Sample 7 becomes 7 x 255 / 15 = 119, and a stray 200
        // is capped at 15 and gives 255.
        const uint32_t v = (i < maxValue ? i : maxValue) * 255 / maxValue;
        table[i] = static_cast<uint8_t>(invert ? 255 - v : v);
      }
      for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = image->RowBytes(y);
        for (uint32_t x = 0; x < w; ++x) row[x] = table[row[x]];
      }
    } else if (invert) {
      // Full-depth bytes are only inverted, with the vector helper.
      for (uint32_t y = 0; y < h; ++y) InvertBytes(image->RowBytes(y), w);
    }
  } else if (invert) {
    for (uint32_t y = 0; y < h; ++y) {
      // Deeper grey images are never rescaled; bitsPerSample matters for them only through the
      // range check.
      if (f == PF_WL) {
        uint16_t* row = reinterpret_cast<uint16_t*>(image->RowBytes(y));
        // 16-bit inversion: 0 becomes 65535 and 1000 becomes 64535.
        for (uint32_t x = 0; x < w; ++x) row[x] = static_cast<uint16_t>(65535 - row[x]);
      } else {
        float* row = reinterpret_cast<float*>(image->RowBytes(y));
        // Float inversion is unclamped: 1.5 becomes -0.5.
        for (uint32_t x = 0; x < w; ++x) row[x] = 1.0f - row[x];
      }
    }
  }
  return RG_OK;
}
