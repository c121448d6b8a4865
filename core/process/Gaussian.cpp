#include "core/process/Gaussian.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/foundation/CpuFeatures.h"
#include "platform/System.h"
#include "platform/Tasks.h"

namespace {

// ---- weights -----------------------------------------------------------------------------------

// The square weight matrix in the form the working format needs. Rows hold rowLen entries (the tap
// count brought up to a multiple of 16, the rest zero) so that block code may read whole rows.
struct WeightMatrix {
  uint32_t taps = 0;
  uint32_t rowLen = 0;
  uint16_t* ints = nullptr;  // 8-bit and 16-bit formats: entries add up to 256
  float* floats = nullptr;   // float formats
  __m128i* splat = nullptr;  // integer entries broadcast to eight lanes, taps x taps, unpadded
  bool symmetric = false;    // integer entries mirror across the middle row and column

  WeightMatrix() = default;
  WeightMatrix(const WeightMatrix&) = delete;
  WeightMatrix& operator=(const WeightMatrix&) = delete;
  ~WeightMatrix() {
    plat::AlignedFree(ints);
    plat::AlignedFree(floats);
    plat::AlignedFree(splat);
  }
};

bool BuildMatrix(float radius, float sigma, bool integer, bool vector, WeightMatrix* m) {
  uint32_t n = 0;
  std::unique_ptr<double[]> taps = BuildGaussianKernel(radius, sigma, &n);
  if (!taps) return false;
  const uint32_t rowLen = (n + 15) & ~15u;
  const size_t entries = size_t{n} * rowLen;
  m->taps = n;
  m->rowLen = rowLen;

  // The f32 matrix first: the integer one is derived from its values.
  float* f = static_cast<float*>(plat::AlignedAlloc(entries * sizeof(float), 16));
  if (!f) return false;
  std::memset(f, 0, entries * sizeof(float));
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j) f[size_t{i} * rowLen + j] = static_cast<float>(taps[i] * taps[j]);
  if (!integer) {
    m->floats = f;
    return true;
  }

  uint16_t* w = static_cast<uint16_t*>(plat::AlignedAlloc(entries * sizeof(uint16_t), 16));
  if (!w) {
    plat::AlignedFree(f);
    return false;
  }
  std::memset(w, 0, entries * sizeof(uint16_t));
  uint32_t sum = 0;
  for (size_t k = 0; k < entries; ++k) {
    // Entries are at most 1.0 x 256: the truncation fits 16 bits.
    w[k] = static_cast<uint16_t>(f[k] * 256.0f);
    sum += w[k];
  }
  plat::AlignedFree(f);
  // The truncations lose less than one per entry and the f32 entries add up to 1 within rounding,
  // so the sum lies in (256 - n^2, 256]; the centre takes up the difference. (Kept in 16 bits, not
  // in 8: an identity kernel has a centre of 256, which a byte would turn into 0.)
  const size_t centre = size_t{n / 2} * rowLen + n / 2;
  w[centre] = static_cast<uint16_t>(w[centre] + (256u - std::min(sum, 256u)));
  m->ints = w;
  m->symmetric = true;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j < n; ++j) {
      const uint16_t v = w[size_t{i} * rowLen + j];
      if (v != w[size_t{n - 1 - i} * rowLen + j] || v != w[size_t{i} * rowLen + (n - 1 - j)]) {
        m->symmetric = false;
      }
    }
  }

  if (vector) {
    m->splat = static_cast<__m128i*>(plat::AlignedAlloc(size_t{n} * n * sizeof(__m128i), 16));
    if (!m->splat) return false;
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t j = 0; j < n; ++j)
        m->splat[size_t{i} * n + j] = _mm_set1_epi16(static_cast<short>(w[size_t{i} * rowLen + j]));
  }
  return true;
}

// ---- band parameters ---------------------------------------------------------------------------

struct ConvolveParams;
// Smooths the interior pixels [x0, x1) of row y, whose whole windows lie inside the image.
using InteriorFn = void (*)(const ConvolveParams&, uint32_t y, uint32_t x0, uint32_t x1);
using BandFn = void (*)(const ConvolveParams&, uint32_t y0, uint32_t y1);

struct ConvolveParams {
  const uint8_t* src;
  size_t srcStride;  // bytes
  uint8_t* dst;
  size_t dstStride;
  uint32_t width;
  uint32_t height;
  uint32_t taps;
  uint32_t half;
  uint32_t rowLen;
  const uint16_t* wi;
  const float* wf;
  const __m128i* splat;
  bool protect;       // detail protection active
  int32_t threshold;  // integer formats, scaled
  float thresholdF;   // float formats, scaled
  InteriorFn interior;
  BandFn band;
};

struct ConvolveBand {
  ImageBand band;  // first: source, second: target
};

template <class T>
constexpr bool kIsFloat = std::is_same_v<T, float>;

template <class T>
inline const T* SrcRow(const ConvolveParams& p, int64_t y) {
  return reinterpret_cast<const T*>(p.src + static_cast<size_t>(y) * p.srcStride);
}
template <class T>
inline T* DstRow(const ConvolveParams& p, uint32_t y) {
  return reinterpret_cast<T*>(p.dst + static_cast<size_t>(y) * p.dstStride);
}

// Detail protection of one pixel: m holds the smoothed value and becomes the stored one.
template <class T, int C>
inline void Protect(const ConvolveParams& p, const T* s, T* m) {
  if constexpr (kIsFloat<T>) {
    const float d = C == 4 ? (s[0] + s[1] + s[2]) - (m[0] + m[1] + m[2]) : s[0] - m[0];
    if (std::fabs(d) > p.thresholdF) {
      for (int c = 0; c < C; ++c) m[c] = (s[c] + m[c]) * 0.5f;
    }
  } else {
    const int32_t d = C == 4 ? (int32_t{s[0]} + s[1] + s[2]) - (int32_t{m[0]} + m[1] + m[2])
                             : int32_t{s[0]} - m[0];
    if ((d < 0 ? -d : d) > p.threshold) {
      for (int c = 0; c < C; ++c) m[c] = static_cast<T>((uint32_t{s[c]} + m[c]) >> 1);
    }
  }
}

// The plain routine for one pixel; Clamp takes window positions outside the image to the nearest
// edge pixel.
template <class T, int C, bool Clamp>
inline void SmoothPixel(const ConvolveParams& p, uint32_t x, uint32_t y) {
  using Acc = std::conditional_t<kIsFloat<T>, float, uint32_t>;
  const int64_t h = p.half, lastX = int64_t{p.width} - 1, lastY = int64_t{p.height} - 1;
  Acc acc[C] = {};
  for (uint32_t i = 0; i < p.taps; ++i) {
    int64_t ry = int64_t{y} + i - h;
    if (Clamp) ry = std::clamp<int64_t>(ry, 0, lastY);
    const T* row = SrcRow<T>(p, ry);
    for (uint32_t j = 0; j < p.taps; ++j) {
      int64_t cx = int64_t{x} + j - h;
      if (Clamp) cx = std::clamp<int64_t>(cx, 0, lastX);
      const T* s = row + cx * C;
      if constexpr (kIsFloat<T>) {
        const float w = p.wf[size_t{i} * p.rowLen + j];
        for (int c = 0; c < C; ++c) acc[c] += w * s[c];
      } else {
        const uint32_t w = p.wi[size_t{i} * p.rowLen + j];
        for (int c = 0; c < C; ++c) acc[c] += w * s[c];
      }
    }
  }
  T m[C];
  for (int c = 0; c < C; ++c) {
    if constexpr (kIsFloat<T>) {
      m[c] = acc[c];
    } else {
      m[c] = static_cast<T>(acc[c] >> 8);
    }
  }
  const T* s = SrcRow<T>(p, y) + size_t{x} * C;
  if (p.protect) Protect<T, C>(p, s, m);
  T* d = DstRow<T>(p, y) + size_t{x} * C;
  for (int c = 0; c < C; ++c) d[c] = m[c];
}

template <class T, int C>
void InteriorPlain(const ConvolveParams& p, uint32_t y, uint32_t x0, uint32_t x1) {
  for (uint32_t x = x0; x < x1; ++x) SmoothPixel<T, C, false>(p, x, y);
}

// Walks the band's rows: the strips within `half` of an edge run the clamping routine, the rest
// the interior routine.
template <class T, int C>
void ConvolveRows(const ConvolveParams& p, uint32_t y0, uint32_t y1) {
  const uint32_t h = p.half, W = p.width, H = p.height;
  const bool wideEnough = W > 2 * uint64_t{h};
  for (uint32_t y = y0; y < y1; ++y) {
    const bool rowInside = uint64_t{y} >= h && uint64_t{y} + h < H;
    if (!rowInside || !wideEnough) {
      for (uint32_t x = 0; x < W; ++x) SmoothPixel<T, C, true>(p, x, y);
      continue;
    }
    for (uint32_t x = 0; x < h; ++x) SmoothPixel<T, C, true>(p, x, y);
    p.interior(p, y, h, W - h);
    for (uint32_t x = W - h; x < W; ++x) SmoothPixel<T, C, true>(p, x, y);
  }
}

// ---- SSE2 interior routines ---------------------------------------------------------------------
// The integer weights add up to 256 and samples are at most 255, so 8-bit sums fit unsigned 16-bit
// lanes; 16-bit samples give sums below 2^24 in 32-bit lanes. N is the tap count when it is known
// at compile time (0: read it from the parameters).

// Detail protection of eight 16-bit lanes: two BGRA pixels (C = 4) or eight grey ones.
template <int C>
inline __m128i ProtectLanes8(__m128i s, __m128i m, __m128i thr) {
  const __m128i zero = _mm_setzero_si128();
  __m128i t = _mm_sub_epi16(s, m);
  if constexpr (C == 4) {
    const __m128i d = _mm_and_si128(t, _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1));
    t = _mm_add_epi16(d, _mm_srli_epi64(d, 16));
    t = _mm_add_epi16(t, _mm_srli_epi64(d, 32));  // lanes 0 and 4: B + G + R
    t = _mm_shufflehi_epi16(_mm_shufflelo_epi16(t, 0), 0);
  }
  const __m128i ad = _mm_max_epi16(t, _mm_sub_epi16(zero, t));
  const __m128i far = _mm_cmpgt_epi16(ad, thr);
  const __m128i half = _mm_srli_epi16(_mm_add_epi16(s, m), 1);
  return _mm_or_si128(_mm_and_si128(far, half), _mm_andnot_si128(far, m));
}

// 8-bit BGRA, four pixels a block.
template <uint32_t N>
void InteriorBGRA8Sse2(const ConvolveParams& p, uint32_t y, uint32_t x0, uint32_t x1) {
  const uint32_t n = N ? N : p.taps, h = n / 2;
  const __m128i zero = _mm_setzero_si128();
  const __m128i thr = _mm_set1_epi16(static_cast<short>(p.protect ? p.threshold : 0));
  const uint8_t* top = p.src + static_cast<size_t>(y - h) * p.srcStride;
  const uint8_t* srow = p.src + static_cast<size_t>(y) * p.srcStride;
  uint8_t* drow = DstRow<uint8_t>(p, y);
  uint32_t x = x0;
  for (; x + 4 <= x1; x += 4) {
    __m128i a0 = zero, a1 = zero;
    const uint8_t* r = top + static_cast<size_t>(x - h) * 4;
    const __m128i* w = p.splat;
    for (uint32_t i = 0; i < n; ++i, r += p.srcStride, w += n) {
      for (uint32_t j = 0; j < n; ++j) {
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + j * 4));
        a0 = _mm_add_epi16(a0, _mm_mullo_epi16(_mm_unpacklo_epi8(px, zero), w[j]));
        a1 = _mm_add_epi16(a1, _mm_mullo_epi16(_mm_unpackhi_epi8(px, zero), w[j]));
      }
    }
    __m128i m0 = _mm_srli_epi16(a0, 8), m1 = _mm_srli_epi16(a1, 8);
    if (p.protect) {
      const __m128i spx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(srow + size_t{x} * 4));
      m0 = ProtectLanes8<4>(_mm_unpacklo_epi8(spx, zero), m0, thr);
      m1 = ProtectLanes8<4>(_mm_unpackhi_epi8(spx, zero), m1, thr);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(drow + size_t{x} * 4), _mm_packus_epi16(m0, m1));
  }
  InteriorPlain<uint8_t, 4>(p, y, x, x1);
}

// 8-bit grey, sixteen pixels a block.
template <uint32_t N>
void InteriorL8Sse2(const ConvolveParams& p, uint32_t y, uint32_t x0, uint32_t x1) {
  const uint32_t n = N ? N : p.taps, h = n / 2;
  const __m128i zero = _mm_setzero_si128();
  const __m128i thr = _mm_set1_epi16(static_cast<short>(p.protect ? p.threshold : 0));
  const uint8_t* top = p.src + static_cast<size_t>(y - h) * p.srcStride;
  const uint8_t* srow = p.src + static_cast<size_t>(y) * p.srcStride;
  uint8_t* drow = DstRow<uint8_t>(p, y);
  uint32_t x = x0;
  for (; x + 16 <= x1; x += 16) {
    __m128i a0 = zero, a1 = zero;
    const uint8_t* r = top + (x - h);
    const __m128i* w = p.splat;
    for (uint32_t i = 0; i < n; ++i, r += p.srcStride, w += n) {
      for (uint32_t j = 0; j < n; ++j) {
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + j));
        a0 = _mm_add_epi16(a0, _mm_mullo_epi16(_mm_unpacklo_epi8(px, zero), w[j]));
        a1 = _mm_add_epi16(a1, _mm_mullo_epi16(_mm_unpackhi_epi8(px, zero), w[j]));
      }
    }
    __m128i m0 = _mm_srli_epi16(a0, 8), m1 = _mm_srli_epi16(a1, 8);
    if (p.protect) {
      const __m128i spx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(srow + x));
      m0 = ProtectLanes8<1>(_mm_unpacklo_epi8(spx, zero), m0, thr);
      m1 = ProtectLanes8<1>(_mm_unpackhi_epi8(spx, zero), m1, thr);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(drow + x), _mm_packus_epi16(m0, m1));
  }
  InteriorPlain<uint8_t, 1>(p, y, x, x1);
}

// 8-bit samples (BGRA or grey) by columns. The weight matrix is symmetric in both directions (it
// is the product of symmetric taps), so columns j and n-1-j carry the same weights and only h + 1
// column sums are distinct: V_k(s) = sum over window rows i of w(i, k) x sample s of row i, with
// the rows i and n-1-i added first. The result is then the plain sum of V_min(j, n-1-j) over the
// window columns j. Every term is non-negative and the whole sum is at most 255 x 256, so all
// partial sums fit unsigned 16-bit lanes and the result equals the direct sum exactly.
constexpr uint32_t kColumnMaxHalf = 7;      // kernels of up to 15 taps
constexpr uint32_t kColumnChunk = 2048;     // output samples per chunk
constexpr uint32_t kColumnSpan = kColumnChunk + 2 * kColumnMaxHalf * 4;

template <int C, uint32_t N>
void InteriorColumns8Sse2(const ConvolveParams& p, uint32_t y, uint32_t x0, uint32_t x1) {
  const uint32_t n = N ? N : p.taps, h = n / 2;
  const __m128i zero = _mm_setzero_si128();
  const __m128i thr = _mm_set1_epi16(static_cast<short>(p.protect ? p.threshold : 0));
  alignas(16) uint16_t V[kColumnMaxHalf + 1][kColumnSpan];
  const uint8_t* rows[2 * kColumnMaxHalf + 1];
  for (uint32_t i = 0; i < n; ++i) rows[i] = p.src + static_cast<size_t>(y - h + i) * p.srcStride;
  __m128i w[kColumnMaxHalf + 1][kColumnMaxHalf + 1];  // [row i][column k], i, k <= h
  for (uint32_t i = 0; i <= h; ++i)
    for (uint32_t k = 0; k <= h; ++k)
      w[i][k] = _mm_set1_epi16(static_cast<short>(p.wi[size_t{i} * p.rowLen + k]));
  const uint8_t* srow = rows[h];
  uint8_t* drow = DstRow<uint8_t>(p, y);

  constexpr uint32_t chunkPixels = kColumnChunk / C;
  for (uint32_t cx = x0; cx < x1; cx += chunkPixels) {
    const uint32_t cw = std::min(chunkPixels, x1 - cx);
    const size_t base = static_cast<size_t>(cx - h) * C;
    const uint32_t span = (cw + 2 * h) * C;

    // Column sums.
    uint32_t s = 0;
    for (; s + 16 <= span; s += 16) {
      __m128i lo[kColumnMaxHalf + 1], hi[kColumnMaxHalf + 1];
      for (uint32_t i = 0; i < h; ++i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i] + base + s));
        const __m128i b =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[n - 1 - i] + base + s));
        lo[i] = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        hi[i] = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
      }
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[h] + base + s));
      lo[h] = _mm_unpacklo_epi8(c, zero);
      hi[h] = _mm_unpackhi_epi8(c, zero);
      for (uint32_t k = 0; k <= h; ++k) {
        __m128i al = _mm_mullo_epi16(lo[0], w[0][k]), ah = _mm_mullo_epi16(hi[0], w[0][k]);
        for (uint32_t i = 1; i <= h; ++i) {
          al = _mm_add_epi16(al, _mm_mullo_epi16(lo[i], w[i][k]));
          ah = _mm_add_epi16(ah, _mm_mullo_epi16(hi[i], w[i][k]));
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(&V[k][s]), al);
        _mm_store_si128(reinterpret_cast<__m128i*>(&V[k][s + 8]), ah);
      }
    }
    for (; s < span; ++s) {
      for (uint32_t k = 0; k <= h; ++k) {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < h; ++i) {
          sum += p.wi[size_t{i} * p.rowLen + k] *
                 (uint32_t{rows[i][base + s]} + rows[n - 1 - i][base + s]);
        }
        V[k][s] = static_cast<uint16_t>(sum + p.wi[size_t{h} * p.rowLen + k] * rows[h][base + s]);
      }
    }

    // Row sums over the window columns, then protection and packing.
    const uint32_t outSamples = cw * C;
    const uint8_t* sp = srow + static_cast<size_t>(cx) * C;
    uint8_t* dp = drow + static_cast<size_t>(cx) * C;
    uint32_t o = 0;
    for (; o + 16 <= outSamples; o += 16) {
      __m128i al = _mm_load_si128(reinterpret_cast<const __m128i*>(&V[0][o]));
      __m128i ah = _mm_load_si128(reinterpret_cast<const __m128i*>(&V[0][o + 8]));
      for (uint32_t j = 1; j < n; ++j) {
        const uint16_t* v = &V[std::min(j, n - 1 - j)][o + j * C];
        al = _mm_add_epi16(al, _mm_loadu_si128(reinterpret_cast<const __m128i*>(v)));
        ah = _mm_add_epi16(ah, _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 8)));
      }
      __m128i ml = _mm_srli_epi16(al, 8), mh = _mm_srli_epi16(ah, 8);
      if (p.protect) {
        const __m128i spx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sp + o));
        ml = ProtectLanes8<C>(_mm_unpacklo_epi8(spx, zero), ml, thr);
        mh = ProtectLanes8<C>(_mm_unpackhi_epi8(spx, zero), mh, thr);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dp + o), _mm_packus_epi16(ml, mh));
    }
    for (; o < outSamples; o += C) {
      uint8_t m[C];
      for (int c = 0; c < C; ++c) {
        uint32_t sum = 0;
        for (uint32_t j = 0; j < n; ++j) sum += V[std::min(j, n - 1 - j)][o + j * C + c];
        m[c] = static_cast<uint8_t>(sum >> 8);
      }
      if (p.protect) Protect<uint8_t, C>(p, sp + o, m);
      for (int c = 0; c < C; ++c) dp[o + c] = m[c];
    }
  }
}

// 32-bit lanes 0 .. 65535 to unsigned 16-bit (SSE2 has only the signed pack).
inline __m128i PackU32ToU16(__m128i a, __m128i b) {
  const __m128i bias32 = _mm_set1_epi32(32768);
  const __m128i bias16 = _mm_set1_epi16(-32768);
  return _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(a, bias32), _mm_sub_epi32(b, bias32)), bias16);
}

inline __m128i Abs32(__m128i v) {
  const __m128i sign = _mm_srai_epi32(v, 31);
  return _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
}

inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Adds the products of eight unsigned 16-bit samples and one weight into two 32-bit accumulators.
inline void MulAcc16(__m128i px, __m128i w, __m128i& lo, __m128i& hi) {
  const __m128i pl = _mm_mullo_epi16(px, w);
  const __m128i ph = _mm_mulhi_epu16(px, w);
  lo = _mm_add_epi32(lo, _mm_unpacklo_epi16(pl, ph));
  hi = _mm_add_epi32(hi, _mm_unpackhi_epi16(pl, ph));
}

// 16-bit BGRA, four pixels a block.
template <uint32_t N>
void InteriorBGRA16Sse2(const ConvolveParams& p, uint32_t y, uint32_t x0, uint32_t x1) {
  const uint32_t n = N ? N : p.taps, h = n / 2;
  const __m128i zero = _mm_setzero_si128();
  const __m128i bgr = _mm_set_epi32(0, -1, -1, -1);
  const __m128i thr = _mm_set1_epi32(p.protect ? p.threshold : 0);
  const uint8_t* top = p.src + static_cast<size_t>(y - h) * p.srcStride;
  const uint8_t* srow = p.src + static_cast<size_t>(y) * p.srcStride;
  uint8_t* drow = DstRow<uint8_t>(p, y);
  uint32_t x = x0;
  for (; x + 4 <= x1; x += 4) {
    __m128i a[4] = {zero, zero, zero, zero};
    const uint8_t* r = top + static_cast<size_t>(x - h) * 8;
    const __m128i* w = p.splat;
    for (uint32_t i = 0; i < n; ++i, r += p.srcStride, w += n) {
      for (uint32_t j = 0; j < n; ++j) {
        const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + j * 8));
        const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + j * 8 + 16));
        MulAcc16(p0, w[j], a[0], a[1]);
        MulAcc16(p1, w[j], a[2], a[3]);
      }
    }
    __m128i m[4];
    for (int k = 0; k < 4; ++k) m[k] = _mm_srli_epi32(a[k], 8);
    if (p.protect) {
      const uint8_t* sp = srow + size_t{x} * 8;
      const __m128i s01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sp));
      const __m128i s23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sp + 16));
      const __m128i s[4] = {_mm_unpacklo_epi16(s01, zero), _mm_unpackhi_epi16(s01, zero),
                            _mm_unpacklo_epi16(s23, zero), _mm_unpackhi_epi16(s23, zero)};
      for (int k = 0; k < 4; ++k) {
        const __m128i d = _mm_and_si128(_mm_sub_epi32(s[k], m[k]), bgr);
        __m128i t = _mm_add_epi32(d, _mm_shuffle_epi32(d, _MM_SHUFFLE(2, 3, 0, 1)));
        t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(1, 0, 3, 2)));  // B + G + R
        const __m128i far = _mm_cmpgt_epi32(Abs32(t), thr);
        const __m128i half = _mm_srli_epi32(_mm_add_epi32(s[k], m[k]), 1);
        m[k] = Select(far, half, m[k]);
      }
    }
    uint8_t* dp = drow + size_t{x} * 8;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dp), PackU32ToU16(m[0], m[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dp + 16), PackU32ToU16(m[2], m[3]));
  }
  InteriorPlain<uint16_t, 4>(p, y, x, x1);
}

// 16-bit grey, eight pixels a block.
template <uint32_t N>
void InteriorL16Sse2(const ConvolveParams& p, uint32_t y, uint32_t x0, uint32_t x1) {
  const uint32_t n = N ? N : p.taps, h = n / 2;
  const __m128i zero = _mm_setzero_si128();
  const __m128i thr = _mm_set1_epi32(p.protect ? p.threshold : 0);
  const uint8_t* top = p.src + static_cast<size_t>(y - h) * p.srcStride;
  const uint8_t* srow = p.src + static_cast<size_t>(y) * p.srcStride;
  uint8_t* drow = DstRow<uint8_t>(p, y);
  uint32_t x = x0;
  for (; x + 8 <= x1; x += 8) {
    __m128i a0 = zero, a1 = zero;
    const uint8_t* r = top + static_cast<size_t>(x - h) * 2;
    const __m128i* w = p.splat;
    for (uint32_t i = 0; i < n; ++i, r += p.srcStride, w += n) {
      for (uint32_t j = 0; j < n; ++j) {
        MulAcc16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + j * 2)), w[j], a0, a1);
      }
    }
    __m128i m0 = _mm_srli_epi32(a0, 8), m1 = _mm_srli_epi32(a1, 8);
    if (p.protect) {
      const __m128i spx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(srow + size_t{x} * 2));
      auto protect = [&](__m128i s, __m128i m) {
        const __m128i far = _mm_cmpgt_epi32(Abs32(_mm_sub_epi32(s, m)), thr);
        return Select(far, _mm_srli_epi32(_mm_add_epi32(s, m), 1), m);
      };
      m0 = protect(_mm_unpacklo_epi16(spx, zero), m0);
      m1 = protect(_mm_unpackhi_epi16(spx, zero), m1);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(drow + size_t{x} * 2), PackU32ToU16(m0, m1));
  }
  InteriorPlain<uint16_t, 1>(p, y, x, x1);
}

template <template <uint32_t> class Pick>
InteriorFn ByTaps(uint32_t taps) {
  switch (taps) {
    case 3: return Pick<3>::fn;
    case 5: return Pick<5>::fn;
    case 7: return Pick<7>::fn;
    default: return Pick<0>::fn;
  }
}
template <uint32_t N> struct PickBGRA8 { static constexpr InteriorFn fn = InteriorBGRA8Sse2<N>; };
template <uint32_t N> struct PickL8 { static constexpr InteriorFn fn = InteriorL8Sse2<N>; };
template <uint32_t N> struct PickColumnsBGRA8 {
  static constexpr InteriorFn fn = InteriorColumns8Sse2<4, N>;
};
template <uint32_t N> struct PickColumnsL8 { static constexpr InteriorFn fn = InteriorColumns8Sse2<1, N>; };
template <uint32_t N> struct PickBGRA16 { static constexpr InteriorFn fn = InteriorBGRA16Sse2<N>; };
template <uint32_t N> struct PickL16 { static constexpr InteriorFn fn = InteriorL16Sse2<N>; };

// ---- driver ------------------------------------------------------------------------------------

// The largest possible detail difference of each working format and the threshold's scale.
struct FormatInfo {
  double maxDiff;
  double scale;
};
constexpr FormatInfo kFormatInfo[6] = {
    {765.0, 3.0},             // 8-bit BGRA
    {196605.0, 768.0},        // 16-bit BGRA
    {3.0, 3.0 / 256.0},       // float BGRA
    {255.0, 1.0},             // 8-bit grey
    {65535.0, 256.0},         // 16-bit grey
    {1.0, 1.0 / 256.0},       // float grey
};

// Builds the weights and every parameter except the output for smoothing source (formats 0 to 5).
EngineResult Prepare(const rgImage* source, float radius, float sigma, uint32_t threshold,
                     WeightMatrix* matrix, ConvolveParams* out) {
  const PixelFormat format = source->Format();
  if (format > PF_FL) return RG_E_COLORFORMAT;
  const bool isFloat = format == PF_FBGRA || format == PF_FL;
  const bool vector = !isFloat && CpuFeatures.sse2;
  if (!BuildMatrix(radius, sigma, !isFloat, vector, matrix)) return RG_E_OUTOFMEMORY;

  ConvolveParams p{};
  p.src = static_cast<const uint8_t*>(source->GetPixels());
  p.srcStride = source->StrideBytes();
  p.width = source->Width();
  p.height = source->Height();
  p.taps = matrix->taps;
  p.half = matrix->taps / 2;
  p.rowLen = matrix->rowLen;
  p.wi = matrix->ints;
  p.wf = matrix->floats;
  p.splat = matrix->splat;

  // Thresholds of 256 and above smooth every pixel in every format.
  const double scaled = std::min<uint32_t>(threshold, 256) * kFormatInfo[format].scale;
  p.protect = scaled < kFormatInfo[format].maxDiff;
  p.threshold = static_cast<int32_t>(scaled);
  p.thresholdF = static_cast<float>(scaled);

  const bool byColumns = matrix->symmetric && p.half <= kColumnMaxHalf;
  switch (format) {
    case PF_BGRA:
      p.band = ConvolveRows<uint8_t, 4>;
      p.interior = !vector ? InteriorPlain<uint8_t, 4>
                   : byColumns ? ByTaps<PickColumnsBGRA8>(p.taps)
                               : ByTaps<PickBGRA8>(p.taps);
      break;
    case PF_WBGRA:
      p.band = ConvolveRows<uint16_t, 4>;
      p.interior = vector ? ByTaps<PickBGRA16>(p.taps) : InteriorPlain<uint16_t, 4>;
      break;
    case PF_FBGRA:
      p.band = ConvolveRows<float, 4>;
      p.interior = InteriorPlain<float, 4>;
      break;
    case PF_L:
      p.band = ConvolveRows<uint8_t, 1>;
      p.interior = !vector ? InteriorPlain<uint8_t, 1>
                   : byColumns ? ByTaps<PickColumnsL8>(p.taps)
                               : ByTaps<PickL8>(p.taps);
      break;
    case PF_WL:
      p.band = ConvolveRows<uint16_t, 1>;
      p.interior = vector ? ByTaps<PickL16>(p.taps) : InteriorPlain<uint16_t, 1>;
      break;
    default:
      p.band = ConvolveRows<float, 1>;
      p.interior = InteriorPlain<float, 1>;
      break;
  }

  *out = p;
  return RG_OK;
}

// Smooths source into target, both of the working format (0 to 5) and of one size.
EngineResult Convolve(rgImage* target, const rgImage* source, float radius, float sigma,
                      uint32_t threshold) {
  WeightMatrix matrix;
  ConvolveParams p;
  const EngineResult prepared = Prepare(source, radius, sigma, threshold, &matrix, &p);
  if (Failed(prepared)) return prepared;
  p.dst = static_cast<uint8_t*>(target->GetPixels());
  p.dstStride = target->StrideBytes();

  constexpr uint32_t kMinBandPixels = 32768;
  ConvolveBand bands[kMaxBands];
  const uint32_t count = SplitIntoBands(bands, sizeof(ConvolveBand), target,
                                        const_cast<rgImage*>(source), kMinBandPixels, &p);
  if (count <= 1) {
    p.band(p, 0, p.height);
    return RG_OK;
  }
  ParallelSection section;
  plat::TaskGroup group;
  for (uint32_t i = 0; i < count; ++i) {
    const ConvolveBand* b = &bands[i];
    group.Run([b] {
      const ConvolveParams& bp = *static_cast<const ConvolveParams*>(b->band.param);
      bp.band(bp, b->band.firstRow, b->band.endRow);
    });
  }
  group.Wait();
  return RG_OK;
}

}  // namespace

struct rgGaussianRows::State {
  WeightMatrix matrix;
  ConvolveParams params;
};

rgGaussianRows::~rgGaussianRows() { delete state_; }

EngineResult rgGaussianRows::Prepare(const rgImage* source, float radius, float sigma,
                                     uint32_t threshold) {
  delete state_;
  state_ = nullptr;
  if (!source || std::isnan(radius) || std::isnan(sigma)) return RG_E_INVALIDARG;
  State* state = new (std::nothrow) State;
  if (!state) return RG_E_OUTOFMEMORY;
  const EngineResult result =
      ::Prepare(source, radius, sigma, threshold, &state->matrix, &state->params);
  if (Failed(result)) {
    delete state;
    return result;
  }
  state_ = state;
  return RG_OK;
}

void rgGaussianRows::SmoothRow(uint32_t y, void* out) const {
  if (!state_ || y >= state_->params.height) return;
  // A stride of 0 puts every row the routines write at out.
  ConvolveParams p = state_->params;
  p.dst = static_cast<uint8_t*>(out);
  p.dstStride = 0;
  p.band(p, y, y + 1);
}

std::unique_ptr<double[]> BuildGaussianKernel(double radius, double sigma, uint32_t* tapCount) {
  if (tapCount) *tapCount = 0;
  if (std::isnan(radius) || std::isnan(sigma)) return nullptr;
  const double half = std::ceil(radius - 0.5);
  if (half > (kMaxGaussianTaps - 1) / 2) return nullptr;
  const uint32_t n = half < 1.0 ? 3u : 2u * static_cast<uint32_t>(half) + 1u;
  std::unique_ptr<double[]> taps(new (std::nothrow) double[n]);
  if (!taps) return nullptr;

  const double divisor = -2.0 * sigma * sigma;
  auto bell = [divisor](double x) { return std::exp(x * x / divisor); };
  const uint32_t c = n / 2;
  for (uint32_t d = 1; d <= c; ++d) {
    double sum = 0.0;
    for (int k = 1; k <= 50; ++k) {
      const double x = d - 0.5 + 0.02 * k;
      if (x > radius) continue;
      sum += bell(x);
    }
    taps[c + d] = taps[c - d] = 0.02 * sum;
  }
  // The centre averages the bell over [0.5, 1.5], not over [-0.5, 0.5]: the undithering
  // parameters are tuned to the flatter kernel this gives.
  double centre = 0.0;
  for (int u = 0; u <= 50; ++u) centre += bell(0.5 + 0.02 * u);
  taps[c] = centre * 0.0196078431372549;

  double total = 0.0;
  for (uint32_t i = 0; i < n; ++i) total += taps[i];
  if (!(total > 0.0) || !std::isfinite(total)) {
    // The bell underflowed everywhere (or sigma is infinite): keep every pixel as it is.
    for (uint32_t i = 0; i < n; ++i) taps[i] = i == c ? 1.0 : 0.0;
    total = 1.0;
  }
  for (uint32_t i = 0; i < n; ++i) taps[i] /= total;
  if (tapCount) *tapCount = n;
  return taps;
}

bool BuildGaussianIntegerWeights(float radius, float sigma, uint16_t* weights, uint32_t capacity,
                                 uint32_t* tapCount) {
  if (tapCount) *tapCount = 0;
  WeightMatrix m;
  if (!BuildMatrix(radius, sigma, true, false, &m)) return false;
  if (uint64_t{m.taps} * m.taps > capacity || !weights) return false;
  for (uint32_t i = 0; i < m.taps; ++i)
    for (uint32_t j = 0; j < m.taps; ++j)
      weights[size_t{i} * m.taps + j] = m.ints[size_t{i} * m.rowLen + j];
  if (tapCount) *tapCount = m.taps;
  return true;
}

EngineResult GaussianConvolve(rgImage* target, const rgImage* source, float radius, float sigma,
                              uint32_t threshold) {
  if (!target || !source || target == source) return RG_E_INVALIDARG;
  if (target->Width() != source->Width() || target->Height() != source->Height()) {
    return RG_E_INVALIDARG;
  }
  if (std::isnan(radius) || std::isnan(sigma)) return RG_E_INVALIDARG;

  rgRef<rgImage> paletteClone;
  const rgImage* work = source;
  if (source->Format() == PF_CLUT) {
    paletteClone.reset(source->Clone(false, false, 0, PF_BGRA));
    if (!paletteClone) return RG_E_OUTOFMEMORY;
    work = paletteClone.get();
  }
  rgRef<rgImage> temp;
  rgImage* out = target;
  if (target->Format() != work->Format()) {
    temp.reset(CreateImage(work->Format(), work->Width(), work->Height(), false));
    if (!temp) return RG_E_OUTOFMEMORY;
    out = temp.get();
  }

  EngineResult result = Convolve(out, work, radius, sigma, threshold);
  if (Succeeded(result) && temp) result = target->CopyFrom(temp.get(), false);
  if (Succeeded(result)) {
    target->CopyTextInfo(source);
    target->SetAlphaMode(source->GetAlphaMode());
  }
  return result;
}

EngineResult UnditherFrames(rgImage*& head, float radius, float sigma, uint32_t threshold,
                            bool allFrames) {
  if (!head) return RG_E_INVALIDARG;
  rgImage** slot = &head;
  while (*slot) {
    rgImage* frame = *slot;
    const PixelFormat format = frame->Format() == PF_CLUT ? PixelFormat{PF_BGRA} : frame->Format();
    rgImage* smoothed = CreateImage(format, frame->Width(), frame->Height(),
                                    frame->GetIImageDraw() != nullptr);
    if (!smoothed) return RG_E_OUTOFMEMORY;
    const EngineResult result = GaussianConvolve(smoothed, frame, radius, sigma, threshold);
    if (Failed(result)) {
      smoothed->Release();
      return result;
    }
    ReplaceInFrameChain(slot, smoothed);
    if (!allFrames) break;
    slot = &smoothed->GetFrame().next;
  }
  return RG_OK;
}
