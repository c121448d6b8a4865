/*
 * Applies a ColorAdjustments record to an image, either in place or into a same-sized copy.
 * MakeParams turns the record into Params once. SelectKernel then picks, per format, a colour row
 * function and an inversion row function. It takes the SSE, SSE2 or SSE4.1 version when the CPU
 * has it and no hue or gamma forbids it. RunRow applies colour first and inversion second.
 * ApplyAdjustmentsToImage splits the image into row bands that run in a task group. For palette
 * images it adjusts the 256 entries instead of the pixels, and it adjusts the frame background
 * like a single 8-bit pixel.
 */
#include "core/process/ColorKernels.h"

#include <emmintrin.h>
#include <smmintrin.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>

#include "core/foundation/CpuFeatures.h"
#include "core/pixel/PixelConvert.h"
#include "platform/Tasks.h"

namespace {

// Constants derived from a record once per kernel call.
struct Params {
  // kb and ks already include the added 1, so a record value of 0 leaves brightness and saturation
  // unscaled.
  float kc, kb, ks, kl;  // contrast, brightness + 1, saturation + 1, luminance
  float oR, oG, oB;      // per-channel offsets
  float e;               // gamma exponent, 2 - gamma
  float hue;
  bool hueOn;
  bool gammaOn;
  bool colorOn;  // the colour pass of BGRA kernels runs
  bool greyOn;   // the colour pass of grey kernels runs
  bool invert;
};

Params MakeParams(const ColorAdjustments& a) {
  Params p;
  p.kc = a.contrast;
  p.kb = a.brightness + 1.0f;
  p.ks = a.saturation + 1.0f;
  p.kl = a.luminance;
  // Each offset is half the channel's own value less half the mean of the other two. A red of 0.2
  // alone gives oR = 0.1 and oG = oB = -0.05, so the three offsets sum to 0.
  p.oR = (a.red - (a.green * 0.5f + a.blue * 0.5f)) * 0.5f;
  p.oG = (a.green - (a.red * 0.5f + a.blue * 0.5f)) * 0.5f;
  p.oB = (a.blue - (a.red * 0.5f + a.green * 0.5f)) * 0.5f;
  // Gamma 1.5 gives exponent 0.5, which lifts 0.25 to 0.5. Gamma 0.5 gives exponent 1.5, and the
  // neutral 1 gives 1.
  p.e = 2.0f - a.gamma;
  p.hue = a.hue;
  // "Active" means "not equal to neutral", so NaN counts as active.
  p.hueOn = !(a.hue == 0.0f);
  p.gammaOn = !(a.gamma == 1.0f);
  // Grey pixels have no hue, saturation or channel offsets, so only these terms decide whether the
  // grey colour pass runs.
  const bool greyTerms = !(a.contrast == 0.0f) || !(a.brightness == 0.0f) ||
                         !(a.luminance == 0.0f) || p.gammaOn;
  p.greyOn = greyTerms;
  p.colorOn = greyTerms || p.hueOn || !(a.saturation == 0.0f) || !(a.red == 0.0f) ||
              !(a.green == 0.0f) || !(a.blue == 0.0f);
  p.invert = a.invert != 0;
  return p;
}

// ---- channel scaling and storing ------------------------------------------------------------

// 0..1; NaN gives 0. Scalar max/min (maxss returns its second operand for NaN), so that values
// scattered around the limits cost no mispredicted branches.
inline float Clamp01(float f) {
  const __m128 v = _mm_max_ss(_mm_set_ss(f), _mm_setzero_ps());
  return _mm_cvtss_f32(_mm_min_ss(v, _mm_set_ss(1.0f)));
}

struct Chan8 {
  using T = uint8_t;
  // 0.003921569 is 1/255, so 255 loads as 1.
  static float Load(T v) { return static_cast<float>(v) * 0.003921569f; }
  // At or below 0 (and NaN) gives 0, at or above 1 the maximum, else value x 255 + 0.5 truncated.
  // Clamping first gives the same results without branches (1 x 255 + 0.5 truncates to 255).
  static T Store(float f) {
    // For example, 0.5 stores as 128 (127.5 + 0.5, truncated), and 1.2 clamps to 1 and stores 255.
    return static_cast<T>(static_cast<int>(Clamp01(f) * 255.0f + 0.5f));
  }
  static T Invert(T v) { return static_cast<T>(255 - v); }
};

struct Chan16 {
  using T = uint16_t;
  static float Load(T v) { return static_cast<float>(v) * (1.0f / 65535.0f); }
  static T Store(float f) {
    return static_cast<T>(static_cast<int>(Clamp01(f) * 65535.0f + 0.5f));
  }
  static T Invert(T v) { return static_cast<T>(65535 - v); }
};

struct ChanF {
  using T = float;
  static float Load(T v) { return v; }
  // Float formats keep values outside 0 to 1, and NaN, exactly as the formula produced them.
  static T Store(float f) { return f; }  // no clamping
  static T Invert(T v) { return 1.0f - v; }
};

// Maps each channel kind to its BGRA pixel struct for the BGRA kernels.
template <class C> struct PixelOf;
template <> struct PixelOf<Chan8> { using P = rgBGRA8; };
template <> struct PixelOf<Chan16> { using P = rgBGRA16; };
template <> struct PixelOf<ChanF> { using P = rgBGRAf; };

// ---- plain kernels --------------------------------------------------------------------------

inline void AdjustRgb(float& r, float& g, float& b, const Params& p) {
  // The hue turns first, on the loaded channels: p.hue is added as a fraction of a turn, before
  // the offsets and contrast apply.
  if (p.hueOn) {
    float h, s, v;
    RgbToHsv(r, g, b, &h, &s, &v);
    HsvToRgb(h + p.hue, s, v, &r, &g, &b);
  }
  const float r1 = r + p.oR, g1 = g + p.oG, b1 = b + p.oB;
  const float m = (r1 + g1 + b1) * 0.33333334f;
  // Contrast scales the mean's distance from 0.5, brightness scales the result, and luminance is
  // added. Saturation then scales each channel's distance from the mean. With contrast 1 and a
  // mean of 0.75, the base is 0.25 x 1 + 0.75 = 1.0 before brightness.
  const float base = ((m - 0.5f) * p.kc + m) * p.kb + p.kl;
  r = base + (r1 - m) * p.ks;
  g = base + (g1 - m) * p.ks;
  b = base + (b1 - m) * p.ks;
  if (p.gammaOn) {
    // Only positive values are raised, since a fractional power of a negative number is NaN.
    // Values at or below 0 pass unchanged.
    if (r > 0.0f) r = std::pow(r, p.e);
    if (g > 0.0f) g = std::pow(g, p.e);
    if (b > 0.0f) b = std::pow(b, p.e);
  }
}

inline float AdjustGrey(float v, const Params& p) {
  // This is the base formula of AdjustRgb, with the grey value acting as its own mean.
  v = ((v - 0.5f) * p.kc + v) * p.kb + p.kl;
  if (p.gammaOn && v > 0.0f) v = std::pow(v, p.e);
  return v;
}

template <class C>
void ColorRowBGRAPlain(const void* src, void* dst, uint32_t w, const Params& p) {
  using P = typename PixelOf<C>::P;
  const P* s = static_cast<const P*>(src);
  P* d = static_cast<P*>(dst);
  for (uint32_t x = 0; x < w; ++x) {
    const P in = s[x];
    float r = C::Load(in.r), g = C::Load(in.g), b = C::Load(in.b);
    AdjustRgb(r, g, b, p);
    d[x].b = C::Store(b);
    d[x].g = C::Store(g);
    d[x].r = C::Store(r);
    // Alpha is copied as it is, and the colour channels are not scaled by it.
    d[x].a = in.a;
  }
}

template <class C>
void InvertRowBGRAPlain(const void* src, void* dst, uint32_t w, const Params&) {
  using P = typename PixelOf<C>::P;
  const P* s = static_cast<const P*>(src);
  P* d = static_cast<P*>(dst);
  for (uint32_t x = 0; x < w; ++x) {
    const P in = s[x];
    d[x].b = C::Invert(in.b);
    d[x].g = C::Invert(in.g);
    d[x].r = C::Invert(in.r);
    d[x].a = in.a;
  }
}

template <class C>
void ColorRowGreyPlain(const void* src, void* dst, uint32_t w, const Params& p) {
  using T = typename C::T;
  const T* s = static_cast<const T*>(src);
  T* d = static_cast<T*>(dst);
  for (uint32_t x = 0; x < w; ++x) d[x] = C::Store(AdjustGrey(C::Load(s[x]), p));
}

template <class C>
void InvertRowGreyPlain(const void* src, void* dst, uint32_t w, const Params&) {
  using T = typename C::T;
  const T* s = static_cast<const T*>(src);
  T* d = static_cast<T*>(dst);
  for (uint32_t x = 0; x < w; ++x) d[x] = C::Invert(s[x]);
}

// ---- vector kernels -------------------------------------------------------------------------
// The same formula on four values at once (without hue and gamma, which stay plain). Integer
// results are rounded to the nearest integer, ties to even, and saturated; NaN gives 0.

struct VParams {
  // Each Params constant is broadcast to all four lanes, once per row call.
  __m128 kc, kb, ks, kl, oR, oG, oB, half, third;
  explicit VParams(const Params& p)
      : kc(_mm_set1_ps(p.kc)), kb(_mm_set1_ps(p.kb)), ks(_mm_set1_ps(p.ks)),
        kl(_mm_set1_ps(p.kl)), oR(_mm_set1_ps(p.oR)), oG(_mm_set1_ps(p.oG)),
        oB(_mm_set1_ps(p.oB)), half(_mm_set1_ps(0.5f)), third(_mm_set1_ps(0.33333334f)) {}
};

inline void AdjustRgbX4(__m128& r, __m128& g, __m128& b, const VParams& v) {
  const __m128 r1 = _mm_add_ps(r, v.oR), g1 = _mm_add_ps(g, v.oG), b1 = _mm_add_ps(b, v.oB);
  // m is the per-lane mean of the three offset channels, as in the scalar AdjustRgb.
  const __m128 m = _mm_mul_ps(_mm_add_ps(_mm_add_ps(r1, g1), b1), v.third);
  const __m128 base =
      _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(m, v.half), v.kc), m), v.kb), v.kl);
  r = _mm_add_ps(base, _mm_mul_ps(_mm_sub_ps(r1, m), v.ks));
  g = _mm_add_ps(base, _mm_mul_ps(_mm_sub_ps(g1, m), v.ks));
  b = _mm_add_ps(base, _mm_mul_ps(_mm_sub_ps(b1, m), v.ks));
}

inline __m128 AdjustGreyX4(__m128 x, const VParams& v) {
  return _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(x, v.half), v.kc), x), v.kb),
                    v.kl);
}

// value x max, saturated to 0..max (max_ps returns its second operand for NaN), rounded.
inline __m128i Quantize(__m128 x, __m128 max) {
  // Values are scaled before they are clamped, so the bounds are 0 and max, such as 255 for 8-bit.
  // Results then fit the later packs and shifts.
  x = _mm_mul_ps(x, max);
  x = _mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), max);
  return _mm_cvtps_epi32(x);
}

// Four 8-bit BGRA pixels.
inline __m128i AdjustBGRA8x4(__m128i px, const VParams& v) {
  const __m128i low = _mm_set1_epi32(0xFF);
  const __m128 scale = _mm_set1_ps(0.003921569f);
  const __m128 max = _mm_set1_ps(255.0f);
  // Each 32-bit lane holds one pixel with blue in its low byte, so shifts by 8 and 16 reach green
  // and red.
  __m128 b = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(px, low)), scale);
  __m128 g = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 8), low)), scale);
  __m128 r = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 16), low)), scale);
  AdjustRgbX4(r, g, b, v);
  const __m128i out = _mm_or_si128(
      _mm_or_si128(Quantize(b, max), _mm_slli_epi32(Quantize(g, max), 8)),
      _mm_slli_epi32(Quantize(r, max), 16));
  // The top byte of each lane, which is alpha, comes back from the input pixel.
  return _mm_or_si128(out, _mm_andnot_si128(_mm_set1_epi32(0x00FFFFFF), px));
}

void ColorRowBGRA8Sse2(const void* src, void* dst, uint32_t w, const Params& p) {
  const VParams v(p);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  uint32_t x = 0;
  for (; x + 4 <= w; x += 4) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x * 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x * 4), AdjustBGRA8x4(px, v));
  }
  if (x < w) {  // the last pixels through a small buffer, so the rounding stays the same
    alignas(16) uint8_t tmp[16] = {};
    // tmp starts zeroed, so unused lanes hold black pixels, and the partial copy back drops their
    // results.
    std::memcpy(tmp, s + x * 4, (w - x) * 4);
    const __m128i px = _mm_load_si128(reinterpret_cast<const __m128i*>(tmp));
    _mm_store_si128(reinterpret_cast<__m128i*>(tmp), AdjustBGRA8x4(px, v));
    std::memcpy(d + x * 4, tmp, (w - x) * 4);
  }
}

// Four 16-bit BGRA pixels from two blocks of two.
__attribute__((target("sse4.1"))) inline void AdjustBGRA16x4(__m128i& v0, __m128i& v1,
                                                             const VParams& v) {
  const __m128i zero = _mm_setzero_si128();
  const __m128 scale = _mm_set1_ps(1.0f / 65535.0f);
  const __m128 max = _mm_set1_ps(65535.0f);
  // [b0 g0 r0 a0 b1 g1 r1 a1], [b2 ... a3] -> [b0 b1 b2 b3 g0 g1 g2 g3], [r0 .. r3 a0 .. a3]
  const __m128i t0 = _mm_unpacklo_epi16(v0, v1), t1 = _mm_unpackhi_epi16(v0, v1);
  const __m128i bg = _mm_unpacklo_epi16(t0, t1), ra = _mm_unpackhi_epi16(t0, t1);
  __m128 b = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(bg, zero)), scale);
  __m128 g = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(bg, zero)), scale);
  __m128 r = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(ra, zero)), scale);
  AdjustRgbX4(r, g, b, v);
  // Alpha comes from ra's high half: it is widened to 32 bits and packed back unchanged.
  const __m128i obg = _mm_packus_epi32(Quantize(b, max), Quantize(g, max));
  const __m128i ora = _mm_packus_epi32(Quantize(r, max), _mm_unpackhi_epi16(ra, zero));
  const __m128i x0 = _mm_unpacklo_epi16(obg, ora);  // b0 r0 b1 r1 b2 r2 b3 r3
  const __m128i x1 = _mm_unpackhi_epi16(obg, ora);  // g0 a0 g1 a1 g2 a2 g3 a3
  // The two interleaves restore b g r a order: v0 holds pixels 0 and 1, and v1 holds pixels 2 and
  // 3.
  v0 = _mm_unpacklo_epi16(x0, x1);
  v1 = _mm_unpackhi_epi16(x0, x1);
}

__attribute__((target("sse4.1"))) void ColorRowBGRA16Sse41(const void* src, void* dst,
                                                           uint32_t w, const Params& p) {
  const VParams v(p);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  uint32_t x = 0;
  for (; x + 4 <= w; x += 4) {
    // Pixels take eight bytes each, so each 16-byte load holds two pixels.
    __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x * 8));
    __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x * 8 + 16));
    AdjustBGRA16x4(v0, v1, v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x * 8), v0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x * 8 + 16), v1);
  }
  if (x < w) {
    // The last one to three pixels are padded out to four zeroed pixels.
    alignas(16) uint8_t tmp[32] = {};
    std::memcpy(tmp, s + x * 8, (w - x) * 8);
    __m128i v0 = _mm_load_si128(reinterpret_cast<const __m128i*>(tmp));
    __m128i v1 = _mm_load_si128(reinterpret_cast<const __m128i*>(tmp + 16));
    AdjustBGRA16x4(v0, v1, v);
    _mm_store_si128(reinterpret_cast<__m128i*>(tmp), v0);
    _mm_store_si128(reinterpret_cast<__m128i*>(tmp + 16), v1);
    std::memcpy(d + x * 8, tmp, (w - x) * 8);
  }
}

// Float pixels: no rounding, so the plain kernel finishes a row with identical results.
void ColorRowBGRAFSse(const void* src, void* dst, uint32_t w, const Params& p) {
  const VParams v(p);
  const float* s = static_cast<const float*>(src);
  float* d = static_cast<float*>(dst);
  uint32_t x = 0;
  for (; x + 4 <= w; x += 4) {
    __m128 p0 = _mm_loadu_ps(s + x * 4), p1 = _mm_loadu_ps(s + x * 4 + 4);
    __m128 p2 = _mm_loadu_ps(s + x * 4 + 8), p3 = _mm_loadu_ps(s + x * 4 + 12);
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);  // p0 blue, p1 green, p2 red, p3 alpha
    // AdjustRgbX4 takes red, green and blue, which after the transpose are p2, p1 and p0.
    AdjustRgbX4(p2, p1, p0, v);
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
    _mm_storeu_ps(d + x * 4, p0);
    _mm_storeu_ps(d + x * 4 + 4, p1);
    _mm_storeu_ps(d + x * 4 + 8, p2);
    _mm_storeu_ps(d + x * 4 + 12, p3);
  }
  if (x < w) ColorRowBGRAPlain<ChanF>(s + x * 4, d + x * 4, w - x, p);
}

inline __m128i AdjustGrey8x16(__m128i px, const VParams& v) {
  const __m128i zero = _mm_setzero_si128();
  const __m128 scale = _mm_set1_ps(0.003921569f);
  const __m128 max = _mm_set1_ps(255.0f);
  // Sixteen grey bytes are widened to 16 bits and then to 32 bits, giving four groups of four
  // floats.
  const __m128i lo = _mm_unpacklo_epi8(px, zero), hi = _mm_unpackhi_epi8(px, zero);
  __m128i q[4];
  const __m128i words[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                            _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
  for (int i = 0; i < 4; ++i) {
    q[i] = Quantize(AdjustGreyX4(_mm_mul_ps(_mm_cvtepi32_ps(words[i]), scale), v), max);
  }
  // Every value is already within 0 to 255, so the signed pack keeps it, and the unsigned pack
  // gives bytes in their original order.
  return _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
}

void ColorRowGrey8Sse2(const void* src, void* dst, uint32_t w, const Params& p) {
  const VParams v(p);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  uint32_t x = 0;
  for (; x + 16 <= w; x += 16) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), AdjustGrey8x16(px, v));
  }
  if (x < w) {
    alignas(16) uint8_t tmp[16] = {};
    std::memcpy(tmp, s + x, w - x);
    const __m128i px = _mm_load_si128(reinterpret_cast<const __m128i*>(tmp));
    _mm_store_si128(reinterpret_cast<__m128i*>(tmp), AdjustGrey8x16(px, v));
    std::memcpy(d + x, tmp, w - x);
  }
}

__attribute__((target("sse4.1"))) inline __m128i AdjustGrey16x8(__m128i px, const VParams& v) {
  const __m128i zero = _mm_setzero_si128();
  const __m128 scale = _mm_set1_ps(1.0f / 65535.0f);
  const __m128 max = _mm_set1_ps(65535.0f);
  const __m128 lo = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(px, zero)), scale);
  const __m128 hi = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(px, zero)), scale);
  return _mm_packus_epi32(Quantize(AdjustGreyX4(lo, v), max), Quantize(AdjustGreyX4(hi, v), max));
}

__attribute__((target("sse4.1"))) void ColorRowGrey16Sse41(const void* src, void* dst,
                                                           uint32_t w, const Params& p) {
  const VParams v(p);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  uint32_t x = 0;
  for (; x + 8 <= w; x += 8) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x * 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x * 2), AdjustGrey16x8(px, v));
  }
  if (x < w) {
    alignas(16) uint8_t tmp[16] = {};
    std::memcpy(tmp, s + x * 2, (w - x) * 2);
    const __m128i px = _mm_load_si128(reinterpret_cast<const __m128i*>(tmp));
    _mm_store_si128(reinterpret_cast<__m128i*>(tmp), AdjustGrey16x8(px, v));
    std::memcpy(d + x * 2, tmp, (w - x) * 2);
  }
}

void ColorRowGreyFSse(const void* src, void* dst, uint32_t w, const Params& p) {
  const VParams v(p);
  const float* s = static_cast<const float*>(src);
  float* d = static_cast<float*>(dst);
  uint32_t x = 0;
  for (; x + 4 <= w; x += 4) _mm_storeu_ps(d + x, AdjustGreyX4(_mm_loadu_ps(s + x), v));
  if (x < w) ColorRowGreyPlain<ChanF>(s + x, d + x, w - x, p);
}

// Inversion: the colour samples subtracted from the maximum with saturation, alpha masked back.
// Whole blocks by vector, the rest plain (the results are the same).
template <bool Words>
void InvertRowSse2(const void* src, void* dst, uint32_t bytes, __m128i colourMask) {
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  // Subtracting from all ones with unsigned saturation gives max - v for every 8-bit or 16-bit
  // sample, so 200 becomes 55.
  const __m128i ones = _mm_set1_epi32(-1);
  uint32_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i inv = Words ? _mm_subs_epu16(ones, px) : _mm_subs_epu8(ones, px);
    // Where colourMask is set the inverted sample is taken, and where it is clear the original
    // sample (alpha) is kept.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                     _mm_or_si128(_mm_and_si128(inv, colourMask), _mm_andnot_si128(colourMask, px)));
  }
}

void InvertRowBGRA8Sse2(const void* src, void* dst, uint32_t w, const Params& p) {
  // Four 8-bit pixels fill a 16-byte block, and the 0 to 3 pixels left over go through the plain
  // kernel.
  const uint32_t blocks = w / 4 * 4;
  InvertRowSse2<false>(src, dst, blocks * 4, _mm_set1_epi32(0x00FFFFFF));
  InvertRowBGRAPlain<Chan8>(static_cast<const rgBGRA8*>(src) + blocks,
                            static_cast<rgBGRA8*>(dst) + blocks, w - blocks, p);
}

void InvertRowBGRA16Sse2(const void* src, void* dst, uint32_t w, const Params& p) {
  // Two 16-bit pixels fill a block. The 64-bit mask leaves each pixel's top word, which is alpha,
  // as it was.
  const uint32_t blocks = w / 2 * 2;
  InvertRowSse2<true>(src, dst, blocks * 8, _mm_set1_epi64x(0x0000FFFFFFFFFFFFll));
  InvertRowBGRAPlain<Chan16>(static_cast<const rgBGRA16*>(src) + blocks,
                             static_cast<rgBGRA16*>(dst) + blocks, w - blocks, p);
}

void InvertRowGrey8Sse2(const void* src, void* dst, uint32_t w, const Params& p) {
  // Grey samples carry no alpha, so the all-ones mask inverts every byte.
  const uint32_t blocks = w / 16 * 16;
  InvertRowSse2<false>(src, dst, blocks, _mm_set1_epi32(-1));
  InvertRowGreyPlain<Chan8>(static_cast<const uint8_t*>(src) + blocks,
                            static_cast<uint8_t*>(dst) + blocks, w - blocks, p);
}

void InvertRowGrey16Sse2(const void* src, void* dst, uint32_t w, const Params& p) {
  const uint32_t blocks = w / 8 * 8;
  InvertRowSse2<true>(src, dst, blocks * 2, _mm_set1_epi32(-1));
  InvertRowGreyPlain<Chan16>(static_cast<const uint16_t*>(src) + blocks,
                             static_cast<uint16_t*>(dst) + blocks, w - blocks, p);
}

// ---- dispatch -------------------------------------------------------------------------------

using RowFn = void (*)(const void* src, void* dst, uint32_t width, const Params& p);

struct Kernel {
  RowFn color;
  RowFn invert;
  bool colorOn;
  bool invertOn;
  uint32_t bytesPerPixel;
};

Kernel SelectKernel(PixelFormat format, const Params& p) {
  const bool sse = CpuFeatures.sse, sse2 = CpuFeatures.sse2, sse41 = CpuFeatures.sse41;
  // Hue and gamma have no vector version, so either one sends BGRA rows through the plain kernel.
  // Grey rows only depend on gamma.
  const bool bgraVector = !p.hueOn && !p.gammaOn;
  const bool greyVector = !p.gammaOn;
  // invertOn comes straight from the record, while colorOn and bytesPerPixel are set per format
  // below.
  Kernel k{nullptr, nullptr, false, p.invert, BytesPerPixel(format)};
  switch (format) {
    case PF_BGRA:
    // A palette image is only ever adjusted through its 8-bit BGRA entries, hence 4 bytes per
    // value.
    case PF_CLUT:  // through the palette
      k.color = (sse2 && bgraVector) ? ColorRowBGRA8Sse2 : ColorRowBGRAPlain<Chan8>;
      k.invert = sse2 ? InvertRowBGRA8Sse2 : InvertRowBGRAPlain<Chan8>;
      k.colorOn = p.colorOn;
      k.bytesPerPixel = 4;
      break;
    case PF_WBGRA:
      k.color = (sse41 && bgraVector) ? ColorRowBGRA16Sse41 : ColorRowBGRAPlain<Chan16>;
      k.invert = sse2 ? InvertRowBGRA16Sse2 : InvertRowBGRAPlain<Chan16>;
      k.colorOn = p.colorOn;
      break;
    case PF_FBGRA:
      k.color = (sse && bgraVector) ? ColorRowBGRAFSse : ColorRowBGRAPlain<ChanF>;
      k.invert = InvertRowBGRAPlain<ChanF>;
      k.colorOn = p.colorOn;
      break;
    case PF_L:
      k.color = (sse2 && greyVector) ? ColorRowGrey8Sse2 : ColorRowGreyPlain<Chan8>;
      k.invert = sse2 ? InvertRowGrey8Sse2 : InvertRowGreyPlain<Chan8>;
      k.colorOn = p.greyOn;
      break;
    case PF_WL:
      k.color = (sse41 && greyVector) ? ColorRowGrey16Sse41 : ColorRowGreyPlain<Chan16>;
      k.invert = sse2 ? InvertRowGrey16Sse2 : InvertRowGreyPlain<Chan16>;
      k.colorOn = p.greyOn;
      break;
    case PF_FL:
      k.color = (sse && greyVector) ? ColorRowGreyFSse : ColorRowGreyPlain<ChanF>;
      k.invert = InvertRowGreyPlain<ChanF>;
      k.colorOn = p.greyOn;
      break;
    default: break;
  }
  return k;
}

// One row: the colour pass, then inversion on the target; with neither, a copy.
inline void RunRow(const Kernel& k, const Params& p, const void* s, void* d, uint32_t w) {
  // Inversion runs in place on the colour pass's output, so a row with both is adjusted first and
  // inverted afterwards. With neither, an in-place row is skipped and a copy moves the bytes.
  if (k.colorOn) {
    k.color(s, d, w, p);
    if (k.invertOn) k.invert(d, d, w, p);
  } else if (k.invertOn) {
    k.invert(s, d, w, p);
  } else if (s != d) {
    std::memcpy(d, s, static_cast<size_t>(w) * k.bytesPerPixel);
  }
}

void RunRows(const Kernel& k, const Params& p, const rgImage* source, rgImage* target,
             uint32_t firstRow, uint32_t endRow) {
  // Source and target share their width and format, so one width serves both rows.
  const uint32_t w = source->Width();
  for (uint32_t y = firstRow; y < endRow; ++y) {
    RunRow(k, p, source->RowBytes(y), target->RowBytes(y), w);
  }
}

// The 8-bit BGRA kernel over an array of BGRA values (a palette, a background colour), in place.
void AdjustBGRAValues(uint32_t* values, uint32_t count, const Params& p) {
  // Selecting with PF_BGRA picks the same vector or plain kernels that an 8-bit image would get.
  const Kernel k = SelectKernel(PF_BGRA, p);
  RunRow(k, p, values, values, count);
}

struct AdjustBand {
  // SplitIntoBands is given sizeof(AdjustBand) as its element size and fills the band member of
  // each element.
  ImageBand band;  // first: source, second: target
  const Kernel* kernel;
  const Params* params;
};

// The minimum band size, in pixels, that is passed to SplitIntoBands.
constexpr uint32_t kMinBandPixels = 2048;

}  // namespace

void RgbToHsv(float r, float g, float b, float* h, float* s, float* v) {
  // fmax and fmin return the other argument when one argument is NaN.
  const float max = std::fmax(std::fmax(r, g), b);
  const float min = std::fmin(std::fmin(r, g), b);
  *v = max;
  if (max == 0.0f) {
    *s = 0.0f;
    *h = 0.0f;
    return;
  }
  // For r = 1, g = 0.5 and b = 0: max is 1, min is 0, and the saturation is 1. Red is the largest,
  // so hue = (0.5 - 0) / 1 x 1/6 = 0.0833.
  const float sat = (max - min) / max;
  *s = sat;
  if (sat == 0.0f) {
    *h = 0.0f;
    return;
  }
  const float d = max - min;
  float hue;
  if (r == max) {
    hue = (g - b) / d;
  } else if (g == max) {
    hue = (b - r) / d + 2.0f;
  } else {
    hue = (r - g) / d + 4.0f;
  }
  hue *= 0.16666667f;
  // With red largest and green below blue the hue comes out negative and wraps. For example, r =
  // 1, g = 0, b = 0.5 gives -0.0833, which becomes 0.9167.
  if (hue < 0.0f) hue += 1.0f;
  *h = hue;
}

void HsvToRgb(float h, float s, float v, float* r, float* g, float* b) {
  if (s == 0.0f) {
    *r = *g = *b = v;
    return;
  }
  // Any number of whole turns is dropped. A tiny negative hue can round up to exactly 1, and a
  // NaN hue has no place on the circle: both start at 0.
  h -= std::floor(h);
  if (!(h >= 0.0f && h < 1.0f)) h = 0.0f;
  h *= 6.0f;
  // For example, h = 1.25 drops to 0.25, and 0.25 x 6 = 1.5 gives sector i = 1 and f = 0.5.
  int i = static_cast<int>(h);
  float f = h - static_cast<float>(i);
  if (i > 5) {  // rounding of h x 6 up to 6
    i = 0;
    f = 0.0f;
  }
  // With s = 1, v = 1 and f = 0.5, p is 0 and q and t are 0.5, so sector 1 gives r = 0.5, g = 1, b
  // = 0.
  const float p = (1.0f - s) * v;
  const float q = (1.0f - f * s) * v;
  const float t = (1.0f - (1.0f - f) * s) * v;
  switch (i) {
    case 0: *r = v; *g = t; *b = p; break;
    case 1: *r = q; *g = v; *b = p; break;
    case 2: *r = p; *g = v; *b = t; break;
    case 3: *r = p; *g = q; *b = v; break;
    case 4: *r = t; *g = p; *b = v; break;
    default: *r = v; *g = p; *b = q; break;
  }
}

EngineResult ApplyAdjustmentsToImage(rgImage* target, const rgImage* source,
                                     const ColorAdjustments* adjustments) {
  if (target == nullptr || source == nullptr || adjustments == nullptr) return RG_E_INVALIDARG;
  // An in-place call (target == source) needs no check, while a copy must match the source in size
  // and format.
  if (target != source &&
      (target->Width() != source->Width() || target->Height() != source->Height() ||
       target->Format() != source->Format())) {
    return RG_E_INVALIDARG;
  }
  const PixelFormat format = source->Format();
  // Formats above PF_CLUT give RG_E_COLORFORMAT before any work is done.
  if (format > PF_CLUT) return RG_E_COLORFORMAT;
  const Params p = MakeParams(*adjustments);

  if (format == PF_CLUT) {
    if (target != source) {
      // The global conversion options are used when they are set, and the built-in options
      // otherwise.
      const ConversionOptions* options =
          g_ConversionOptions != nullptr ? g_ConversionOptions : BuiltInConversionOptions();
      // A copy first fills the target from the source through ConvertToCLUT. Only the target's
      // palette is then adjusted.
      const EngineResult r = ConvertToCLUT(target, source, *options);
      if (Failed(r)) return r;
    }
    rgIImage_CLUT* clut = target->GetIImage_CLUT();
    if (clut == nullptr) return RG_E_INVALIDARG;
    uint32_t* palette = clut->GetPalette();
    if (palette == nullptr) return RG_E_OUTOFMEMORY;
    // All 256 entries are adjusted, whether or not the image uses them, and the indices stay as
    // they are.
    AdjustBGRAValues(palette, 256, p);
    clut->PaletteChanged();
  } else {
    const Kernel k = SelectKernel(format, p);
    // With no colour work and no inversion an in-place call skips the bands, while a copy still
    // runs them to move the bytes.
    if (k.colorOn || k.invertOn || target != source) {
      AdjustBand bands[kMaxBands];
      uint32_t count = SplitIntoBands(bands, sizeof(AdjustBand), target,
                                      const_cast<rgImage*>(source), kMinBandPixels, nullptr);
      // When SplitIntoBands gives no bands, the whole image becomes one band.
      if (count == 0) {
        bands[0].band =
            ImageBand{const_cast<rgImage*>(source), target, 0, target->Height(), nullptr, RG_OK};
        count = 1;
      }
      if (count == 1) {
        // A single band runs on the calling thread.
        RunRows(k, p, source, target, bands[0].band.firstRow, bands[0].band.endRow);
      } else {
        ParallelSection section;
        plat::TaskGroup group;
        for (uint32_t i = 0; i < count; ++i) {
          const AdjustBand* b = &bands[i];
          // k and p are captured by reference, and group.Wait keeps them in scope until every task
          // has finished.
          group.Run([&k, &p, source, target, b] {
            RunRows(k, p, source, target, b->band.firstRow, b->band.endRow);
          });
        }
        group.Wait();
      }
    }
    // The alpha samples were copied with the pixels, so their meaning goes with them.
    if (target != source) target->SetAlphaMode(source->GetAlphaMode());
  }

  // The frame background is adjusted like a pixel.
  uint32_t background = source->GetFrame().background;
  // The background is read from the source and written to the target, adjusted as one 8-bit BGRA
  // value.
  AdjustBGRAValues(&background, 1, p);
  target->GetFrame().background = background;
  return RG_OK;
}

EngineResult ApplyAdjustments(rgImage* image, const ColorAdjustments* adjustments, bool allFrames) {
  if (image == nullptr || adjustments == nullptr) return RG_E_INVALIDARG;
  // Frames are adjusted in place one after another. After a failure the earlier frames stay
  // adjusted and the later ones are untouched.
  for (rgImage* frame = image; frame != nullptr; frame = frame->GetFrame().next) {
    const EngineResult r = ApplyAdjustmentsToImage(frame, frame, adjustments);
    if (Failed(r)) return r;
    if (!allFrames) break;
  }
  return RG_OK;
}
