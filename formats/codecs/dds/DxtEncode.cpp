// The DXT block encoder: colour and alpha end points by exhaustive search over the block's own
// values, then a local refinement around the best pair.
//
// The searches measure many candidate palettes per block. Three measures of the same exact
// integer errors serve them: plain integers pixel by pixel (the straightforward form, used
// without SSE2), four pixels at a time in single-precision floats (SSE2) and 16 at once in 16-bit
// lanes (AVX2: 16 pairs of candidates per register pixel by pixel, or the 16 pixels of one
// palette). They choose the same end points, so the blocks do not depend on the processor.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "core/foundation/CpuFeatures.h"
#include "formats/codecs/dds/DdsCodec.h"

namespace {

// Colours inside the encoder: B | G << 8 | R << 16.
inline uint32_t Channel(uint32_t c, int k) { return (c >> (8 * k)) & 0xFF; }
inline uint32_t WithChannel(uint32_t c, int k, uint32_t v) {
  return (c & ~(0xFFu << (8 * k))) | (v << (8 * k));
}
constexpr uint32_t k565 = 0xF8FCF8;

struct ColourPalette {
  uint32_t entries[4];
  uint32_t count;  // 4 (four-colour mode) or 3 (three-colour mode; index 3 is transparent)
};

// An end point (held at 5:6:5 precision) as the decoder expands it to 8 bits per channel.
inline uint32_t Expand(uint32_t c) {
  const uint32_t b = Channel(c, 0) >> 3, g = Channel(c, 1) >> 2, r = Channel(c, 2) >> 3;
  return (b * 255 + 15) / 31 | ((g * 255 + 31) / 63) << 8 | ((r * 255 + 15) / 31) << 16;
}

// The palette a decoder builds from the two end points.
ColourPalette BuildColourPalette(uint32_t e0, uint32_t e1, int mode) {
  ColourPalette p;
  e0 = Expand(e0);
  e1 = Expand(e1);
  p.entries[0] = e0;
  p.entries[1] = e1;
  p.entries[2] = p.entries[3] = 0;
  for (int k = 0; k < 3; ++k) {
    const uint32_t a = Channel(e0, k), b = Channel(e1, k);
    if (mode == 4) {
      p.entries[2] |= ((2 * a + b + 1) / 3) << (8 * k);
      p.entries[3] |= ((a + 2 * b + 1) / 3) << (8 * k);
    } else {
      p.entries[2] |= ((a + b + 1) / 2) << (8 * k);
    }
  }
  p.count = mode == 4 ? 4 : 3;
  return p;
}

inline uint32_t Distance(uint32_t a, uint32_t b) {
  uint32_t d = 0;
  for (int k = 0; k < 3; ++k) {
    const int v = static_cast<int>(Channel(a, k)) - static_cast<int>(Channel(b, k));
    d += static_cast<uint32_t>(v * v);
  }
  return d;
}

// The nearest entry (lowest index on ties; the walk stops at distance 0).
inline uint32_t Nearest(const ColourPalette& p, uint32_t c, uint32_t* distance) {
  uint32_t best = 0, bestD = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < p.count; ++i) {
    const uint32_t d = Distance(p.entries[i], c);
    if (d < bestD) {
      bestD = d;
      best = i;
      if (d == 0) break;
    }
  }
  if (distance) *distance = bestD;
  return best;
}

struct ColourSearch {
  uint32_t e0 = 0, e1 = 0;
  uint64_t error = 0;
  ColourPalette palette{};
};

// The pixels that count: those with alpha at or above the threshold.
struct Counted {
  uint32_t colours[16];
  uint32_t count = 0;
};

// The error of the pair; once it reaches bound the sum stops (the pair cannot be better). Kept
// out of line: the vector measures call it only for the rare palettes they cannot measure.
__attribute__((noinline)) uint64_t ColourError(const Counted& px, uint32_t e0, uint32_t e1, int mode, uint64_t bound) {
  const ColourPalette p = BuildColourPalette(e0, e1, mode);
  uint64_t err = 0;
  for (uint32_t i = 0; i < px.count && err < bound; ++i) {
    uint32_t d;
    Nearest(p, px.colours[i], &d);
    err += d;
  }
  return err;
}

// The pixels a colour search counts and the candidate end points it pairs.
struct ColourCandidates {
  Counted px;
  uint32_t colours[16];
  uint32_t n = 0;
};

// Candidates: the distinct colours of the counted pixels cut to 5:6:5 precision, in pixel order;
// black and white when there is none; the two colours around a single one.
ColourCandidates CollectColours(const uint8_t* pixels, uint32_t threshold) {
  ColourCandidates c;
  uint32_t* candidates = c.colours;
  uint32_t n = 0;
  // Without branches on the data: whether a colour is new is as good as random, and a
  // mispredicted branch costs more than the comparisons with every candidate so far.
  if (CpuFeatures.sse2) {
    // Each pixel's cut colour against all 16 at once: new when no earlier counted pixel has it.
    alignas(16) uint32_t cut[16];
    uint32_t counted = 0;
    __m128i cuts[4];
    const __m128i mask = _mm_set1_epi32(static_cast<int>(k565));
    const __m128i below = _mm_set1_epi32(static_cast<int>(threshold) - 1);
    for (int g = 0; g < 4; ++g) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16 * g));
      cuts[g] = _mm_and_si128(v, mask);
      _mm_store_si128(reinterpret_cast<__m128i*>(cut + 4 * g), cuts[g]);
      const __m128i kept = _mm_cmpgt_epi32(_mm_srli_epi32(v, 24), below);
      counted |= static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(kept))) << (4 * g);
    }
    for (uint32_t i = 0; i < 16; ++i) {
      const uint8_t* q = pixels + 4 * i;
      c.px.colours[c.px.count] = uint32_t{q[0]} | uint32_t{q[1]} << 8 | uint32_t{q[2]} << 16;
      c.px.count += counted >> i & 1;
      const __m128i x = _mm_set1_epi32(static_cast<int>(cut[i]));
      const __m128i lo = _mm_packs_epi32(_mm_cmpeq_epi32(cuts[0], x), _mm_cmpeq_epi32(cuts[1], x));
      const __m128i hi = _mm_packs_epi32(_mm_cmpeq_epi32(cuts[2], x), _mm_cmpeq_epi32(cuts[3], x));
      const uint32_t same = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)));
      candidates[n] = cut[i];
      n += (counted >> i & 1) & ((same & counted & ((1u << i) - 1)) == 0);
    }
  } else {
    for (int i = 0; i < 16; ++i) {
      const uint8_t* q = pixels + 4 * i;
      const uint32_t counted = q[3] >= threshold;
      const uint32_t colour = uint32_t{q[0]} | uint32_t{q[1]} << 8 | uint32_t{q[2]} << 16;
      c.px.colours[c.px.count] = colour;
      c.px.count += counted;
      const uint32_t cut = colour & k565;
      uint32_t seen = 0;
      for (uint32_t j = 0; j < n; ++j) seen |= candidates[j] == cut;
      candidates[n] = cut;
      n += counted & (seen ^ 1);
    }
  }
  if (n == 0) {
    candidates[0] = 0;
    candidates[1] = k565;
    n = 2;
  } else if (n == 1) {
    const uint32_t one = candidates[0];
    uint32_t lo = one, hi = one;
    const uint32_t step[3] = {8, 4, 8};
    for (int k = 0; k < 3; ++k) {
      const uint32_t v = Channel(one, k);
      if (v >= step[k]) lo = WithChannel(lo, k, v - step[k]);
      if (v < 256 - step[k]) hi = WithChannel(hi, k, v + step[k]);
    }
    candidates[0] = lo;
    candidates[1] = hi;
    n = 2;
  }
  c.n = n;
  return c;
}

// Measures candidate palettes pixel by pixel in plain integers: the straightforward form of the
// search, which the vector form below must match exactly.
class PlainColourMeasure {
 public:
  PlainColourMeasure(const ColourCandidates& c, int mode) : c_(c), mode_(mode) {}
  // The error of candidates i and j as end points (at least bound when it is not smaller).
  uint64_t Pair(uint32_t i, uint32_t j, uint64_t bound) const {
    return ColourError(c_.px, c_.colours[i], c_.colours[j], mode_, bound);
  }
  // Before the refinement of channel k around end points e0 and e1: channel k of the first end
  // point takes the values a + (i - 2) x step, of the second b + (j - 2) x step (i, j 0 to 4).
  void BeginChannel(uint32_t /*e0*/, uint32_t /*e1*/, int /*k*/, int /*a*/, int /*b*/,
                    int /*step*/) {}
  // The error of end points c0 and c1, the values i and j of BeginChannel in channel k.
  uint64_t Refined(uint32_t c0, uint32_t c1, int /*i*/, int /*j*/, uint64_t bound) const {
    return ColourError(c_.px, c0, c1, mode_, bound);
  }

 private:
  const ColourCandidates& c_;
  int mode_;
};

// One channel of an end point (held at 5:6:5 precision) as the decoder expands it.
inline uint32_t ExpandChannel(uint32_t v, int k) {
  return k == 1 ? ((v >> 2) * 255 + 31) / 63 : ((v >> 3) * 255 + 15) / 31;
}

// The interpolated entries of one channel: two thirds (four-colour mode), or the middle twice
// (three-colour mode, so that both modes measure four entries).
inline void Interpolate(uint32_t a, uint32_t b, int mode, uint32_t* x2, uint32_t* x3) {
  if (mode == 4) {
    *x2 = (2 * a + b + 1) / 3;
    *x3 = (a + 2 * b + 1) / 3;
  } else {
    *x2 = *x3 = (a + b + 1) / 2;
  }
}

// Measures candidate palettes four pixels at a time. Squared distances are integers of at most
// 3 x 255^2 and a block's error at most 16 times that, below 2^24, so single-precision floats hold
// every sum exactly and the result equals the plain measure's. The distances to each candidate
// (the palette's first two entries) are measured once per block; during the refinement of one
// channel the other two channels' share of every entry's distance stays fixed and is kept.
class VectorColourMeasure {
 public:
  VectorColourMeasure(const ColourCandidates& c, int mode) : mode_(mode) {
    // Every group is measured, padding included (the padding's distances are masked out), so
    // that every distance kept is a number.
    const uint32_t count = c.px.count;
    groups_ = 4;
    for (uint32_t i = 0; i < 16; ++i) {
      const uint32_t colour = i < count ? c.px.colours[i] : 0;
      planes_[0][i] = static_cast<float>(Channel(colour, 0));
      planes_[1][i] = static_cast<float>(Channel(colour, 1));
      planes_[2][i] = static_cast<float>(Channel(colour, 2));
      keep_[i] = i < count ? 0xFFFFFFFFu : 0;
    }
    for (uint32_t i = 0; i < c.n; ++i) {
      expanded_[i] = Expand(c.colours[i]);
      Distances(expanded_[i], distances_[i]);
    }
  }

  uint64_t Pair(uint32_t i, uint32_t j, uint64_t bound) const {
    const uint32_t e0 = expanded_[i], e1 = expanded_[j];
    __m128 x2[3], x3[3];
    for (int k = 0; k < 3; ++k) {
      uint32_t v2, v3;
      Interpolate(Channel(e0, k), Channel(e1, k), mode_, &v2, &v3);
      x2[k] = _mm_set1_ps(static_cast<float>(v2));
      x3[k] = _mm_set1_ps(static_cast<float>(v3));
    }
    __m128 sum = _mm_setzero_ps();
    for (uint32_t g = 0; g < groups_; ++g) {
      const __m128 b = _mm_load_ps(planes_[0] + 4 * g), gr = _mm_load_ps(planes_[1] + 4 * g),
                   r = _mm_load_ps(planes_[2] + 4 * g);
      __m128 least = _mm_min_ps(_mm_load_ps(distances_[i] + 4 * g),
                                _mm_load_ps(distances_[j] + 4 * g));
      least = _mm_min_ps(least, Distance3(b, gr, r, x2));
      least = _mm_min_ps(least, Distance3(b, gr, r, x3));
      sum = _mm_add_ps(sum, _mm_and_ps(least, Keep(g)));
      // Most pairs are far worse than the best: once the pixels so far reach its error the pair
      // cannot be better, as in the plain measure.
      if (g + 1 < groups_) {
        const uint64_t so_far = Total(sum);
        if (so_far >= bound) return so_far;
      }
    }
    return Total(sum);
  }

  void BeginChannel(uint32_t e0, uint32_t e1, int k, int a, int b, int step) {
    const ColourPalette p = BuildColourPalette(e0, e1, mode_);
    uint32_t entries[4] = {p.entries[0], p.entries[1], p.entries[2],
                           mode_ == 4 ? p.entries[3] : p.entries[2]};
    const int o1 = k == 0 ? 1 : 0, o2 = k == 2 ? 1 : 2;  // the other two channels
    alignas(16) float rest[2][16];
    for (int e = 0; e < 4; ++e) {
      const __m128 x1 = _mm_set1_ps(static_cast<float>(Channel(entries[e], o1)));
      const __m128 x2 = _mm_set1_ps(static_cast<float>(Channel(entries[e], o2)));
      float* out = e < 2 ? rest[e] : rest_[e - 2];
      for (uint32_t g = 0; g < groups_; ++g) {
        const __m128 d1 = _mm_sub_ps(_mm_load_ps(planes_[o1] + 4 * g), x1);
        const __m128 d2 = _mm_sub_ps(_mm_load_ps(planes_[o2] + 4 * g), x2);
        _mm_store_ps(out + 4 * g, _mm_add_ps(_mm_mul_ps(d1, d1), _mm_mul_ps(d2, d2)));
      }
    }
    // The first two entries take one value of the grid each: their distances are kept per value.
    plane_ = planes_[k];
    for (int i = 0; i < 5; ++i) {
      const int v0 = a + (i - 2) * step, v1 = b + (i - 2) * step;
      grid0_[i] = v0 >= 0 && v0 <= 255 ? ExpandChannel(static_cast<uint32_t>(v0), k) : 0;
      grid1_[i] = v1 >= 0 && v1 <= 255 ? ExpandChannel(static_cast<uint32_t>(v1), k) : 0;
      const __m128 x0 = _mm_set1_ps(static_cast<float>(grid0_[i]));
      const __m128 x1 = _mm_set1_ps(static_cast<float>(grid1_[i]));
      for (uint32_t g = 0; g < groups_; ++g) {
        const __m128 v = _mm_load_ps(plane_ + 4 * g);
        const __m128 d0 = _mm_sub_ps(v, x0), d1 = _mm_sub_ps(v, x1);
        _mm_store_ps(first_[i] + 4 * g, _mm_add_ps(_mm_load_ps(rest[0] + 4 * g), _mm_mul_ps(d0, d0)));
        _mm_store_ps(second_[i] + 4 * g, _mm_add_ps(_mm_load_ps(rest[1] + 4 * g), _mm_mul_ps(d1, d1)));
      }
    }
  }

  uint64_t Refined(uint32_t /*c0*/, uint32_t /*c1*/, int i, int j, uint64_t /*bound*/) const {
    uint32_t v2, v3;
    Interpolate(grid0_[i], grid1_[j], mode_, &v2, &v3);
    const __m128 x2 = _mm_set1_ps(static_cast<float>(v2)), x3 = _mm_set1_ps(static_cast<float>(v3));
    __m128 sum = _mm_setzero_ps();
    for (uint32_t g = 0; g < groups_; ++g) {
      const __m128 v = _mm_load_ps(plane_ + 4 * g);
      const __m128 d2 = _mm_sub_ps(v, x2), d3 = _mm_sub_ps(v, x3);
      __m128 least = _mm_min_ps(_mm_load_ps(first_[i] + 4 * g), _mm_load_ps(second_[j] + 4 * g));
      least = _mm_min_ps(least, _mm_add_ps(_mm_load_ps(rest_[0] + 4 * g), _mm_mul_ps(d2, d2)));
      least = _mm_min_ps(least, _mm_add_ps(_mm_load_ps(rest_[1] + 4 * g), _mm_mul_ps(d3, d3)));
      sum = _mm_add_ps(sum, _mm_and_ps(least, Keep(g)));
    }
    return Total(sum);
  }

 private:
  static __m128 Distance3(__m128 b, __m128 g, __m128 r, const __m128* x) {
    const __m128 db = _mm_sub_ps(b, x[0]), dg = _mm_sub_ps(g, x[1]), dr = _mm_sub_ps(r, x[2]);
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(db, db), _mm_mul_ps(dg, dg)), _mm_mul_ps(dr, dr));
  }
  __m128 Keep(uint32_t g) const {
    return _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(keep_ + 4 * g)));
  }
  static uint64_t Total(__m128 sum) {
    sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
    sum = _mm_add_ss(sum, _mm_shuffle_ps(sum, sum, 1));
    return static_cast<uint32_t>(_mm_cvttss_si32(sum));
  }
  // The squared distance of every pixel to the expanded colour x.
  void Distances(uint32_t x, float* out) const {
    __m128 xs[3];
    for (int k = 0; k < 3; ++k) xs[k] = _mm_set1_ps(static_cast<float>(Channel(x, k)));
    for (uint32_t g = 0; g < groups_; ++g)
      _mm_store_ps(out + 4 * g, Distance3(_mm_load_ps(planes_[0] + 4 * g),
                                          _mm_load_ps(planes_[1] + 4 * g),
                                          _mm_load_ps(planes_[2] + 4 * g), xs));
  }

  int mode_;
  uint32_t groups_ = 0;                 // groups of four pixels (all four)
  alignas(16) float planes_[3][16];     // B, G and R of the counted pixels (0 behind them)
  alignas(16) uint32_t keep_[16];       // all ones for a counted pixel
  alignas(16) float distances_[16][16]; // per candidate, each pixel's distance to it
  uint32_t expanded_[16];               // the candidates as the decoder expands them
  // The refinement of one channel:
  const float* plane_ = nullptr;        // the channel's plane
  alignas(16) float rest_[2][16];       // the interpolated entries' distance over the others
  uint32_t grid0_[5], grid1_[5];        // the grid's values of each end point, expanded
  alignas(16) float first_[5][16];      // the first entry's whole distance, per grid value
  alignas(16) float second_[5][16];     // the second entry's, per grid value
};

// The measure with 16-bit lanes (AVX2). A squared channel difference (at most 255^2) fits 16
// bits; sums of them saturate at 65535, which leaves each pixel's least distance, and a sum of
// such distances, exact whenever it is below 65535. A palette whose sum saturates (some pixel far
// from every entry, or a poor palette) is measured again in plain integers, unless a pair already
// measured is better for certain.
//
// The pairs of candidates are measured all at once before the search reads the first: one
// register per distance t between the two candidates' places in the list, lane m holding the
// pair of candidates m and (m + t) mod n, so that t from 1 to n / 2 meets every pair (a palette
// does not depend on the order of its end points), the pixels added one at a time. A saturated
// sum is measured again only when no other pair's sum is below it. The refinement of one
// channel measures its whole 5 x 5 grid when it begins, the 16 pixels in one register, the sums
// of eight palettes added up together. Either way the search reads the errors in its own order,
// so it picks the same pair as when it measured one palette at a time.
class WideColourMeasure {
 public:
  __attribute__((target("avx2"))) WideColourMeasure(const ColourCandidates& c, int mode)
      : c_(c), mode_(mode) {
    for (uint32_t i = 0; i < 16; ++i) {
      const uint32_t colour = i < c.px.count ? c.px.colours[i] : 0;
      for (int k = 0; k < 3; ++k) planes_[k][i] = static_cast<uint16_t>(Channel(colour, k));
      keep_[i] = i < c.px.count ? 0xFFFF : 0;
    }
  }

  __attribute__((target("avx2"))) uint64_t Pair(uint32_t i, uint32_t j, uint64_t bound) {
    if (!pairsMeasured_) MeasurePairs();
    const uint32_t n = c_.n, d = j - i;  // i < j
    const uint32_t sum = d <= n / 2 ? pairSums_[d][i] : pairSums_[n - d][j];
    if (sum > least_) return UINT64_MAX;  // worse than another pair: not chosen
    if (sum < 65535) return sum;
    return ColourError(c_.px, c_.colours[i], c_.colours[j], mode_, bound);
  }

  // The first pair (in the order of the walk over i < j) of the least error into best, when
  // that error is below 65535 (every pair's sum then exact or worse); else false.
  __attribute__((target("avx2"))) bool LeastPair(ColourSearch* best) {
    if (!pairsMeasured_) MeasurePairs();
    if (least_ >= 65535) return false;
    const uint32_t n = c_.n;
    const int lanes = n >= 16 ? -1 : static_cast<int>((1u << (2 * n)) - 1);
    const __m256i least = _mm256_set1_epi16(static_cast<int16_t>(least_));
    uint32_t first = UINT32_MAX;  // i x 16 + j of the first pair found
    for (uint32_t t = 1; t <= n / 2; ++t) {
      uint32_t hits = static_cast<uint32_t>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi16(Load(pairSums_[t]), least)) & lanes);
      while (hits) {
        const uint32_t m = static_cast<uint32_t>(__builtin_ctz(hits)) / 2, o = (m + t) % n;
        hits &= ~(3u << (2 * m));
        const uint32_t key = m < o ? m * 16 + o : o * 16 + m;
        first = key < first ? key : first;
      }
    }
    best->e0 = c_.colours[first / 16];
    best->e1 = c_.colours[first % 16];
    best->error = least_;
    return true;
  }

  __attribute__((target("avx2"))) void BeginChannel(uint32_t e0, uint32_t e1, int k, int a,
                                                     int b, int step) {
    const ColourPalette p = BuildColourPalette(e0, e1, mode_);
    const uint32_t entries[4] = {p.entries[0], p.entries[1], p.entries[2],
                                 mode_ == 4 ? p.entries[3] : p.entries[2]};
    const int o1 = k == 0 ? 1 : 0, o2 = k == 2 ? 1 : 2;  // the other two channels
    const __m256i v1 = Load(planes_[o1]), v2 = Load(planes_[o2]);
    __m256i rest[4];
    for (int e = 0; e < 4; ++e)
      rest[e] = _mm256_adds_epu16(Square(v1, Channel(entries[e], o1)),
                                  Square(v2, Channel(entries[e], o2)));
    const __m256i v = Load(planes_[k]);
    uint32_t grid0[5], grid1[5];
    __m256i first[5], second[5];
    for (int i = 0; i < 5; ++i) {
      const int g0 = a + (i - 2) * step, g1 = b + (i - 2) * step;
      grid0[i] = g0 >= 0 && g0 <= 255 ? ExpandChannel(static_cast<uint32_t>(g0), k) : 0;
      grid1[i] = g1 >= 0 && g1 <= 255 ? ExpandChannel(static_cast<uint32_t>(g1), k) : 0;
      first[i] = _mm256_adds_epu16(rest[0], Square(v, grid0[i]));
      second[i] = _mm256_adds_epu16(rest[1], Square(v, grid1[i]));
    }
    // Every cell of the grid but the middle one (the pair the refinement starts from), in 24
    // slots, out-of-range values included (the search passes over those). The interpolated
    // values of all cells at once, as in MeasurePairs.
    alignas(32) uint16_t x0[32] = {}, x1[32] = {}, x2[32], x3[32];
    for (int slot = 0; slot < 24; ++slot) {
      const int cell = slot < 12 ? slot : slot + 1;
      x0[slot] = static_cast<uint16_t>(grid0[cell / 5]);
      x1[slot] = static_cast<uint16_t>(grid1[cell % 5]);
    }
    for (int half = 0; half < 32; half += 16) {
      const __m256i g0 = Load(x0 + half), g1 = Load(x1 + half), one = _mm256_set1_epi16(1);
      if (mode_ == 4) {
        const __m256i third = _mm256_set1_epi16(static_cast<int16_t>(0xAAAB));
        const __m256i n2 = _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(g0, g0), g1), one);
        const __m256i n3 = _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(g1, g1), g0), one);
        Store(x2 + half, _mm256_srli_epi16(_mm256_mulhi_epu16(n2, third), 1));
        Store(x3 + half, _mm256_srli_epi16(_mm256_mulhi_epu16(n3, third), 1));
      } else {
        Store(x2 + half, _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(g0, g1), one), 1));
      }
    }
    __m256i least[8];
    gridSaturated_ = 0;
    for (int slot = 0; slot < 24; slot += 8) {
      for (int m = 0; m < 8; ++m) {
        const int cell = slot + m < 12 ? slot + m : slot + m + 1;
        const __m256i ends = _mm256_min_epu16(first[cell / 5], second[cell % 5]);
        const __m256i d2 = _mm256_adds_epu16(rest[2], Square(v, x2[slot + m]));
        if (mode_ == 4) {
          const __m256i d3 = _mm256_adds_epu16(rest[3], Square(v, x3[slot + m]));
          least[m] = _mm256_min_epu16(ends, _mm256_min_epu16(d2, d3));
        } else {
          least[m] = _mm256_min_epu16(ends, d2);  // the third entry twice
        }
      }
      gridSaturated_ |= Sums(least, 8, gridSums_ + slot) << slot;
    }
  }

  // The cell 5 x i + j the walk over the grid (values a + (i - 2) x step and b + (j - 2) x step
  // in 0 to 255, i and j not both 2) ends with from an error of bound: the first of the least
  // sum, or -1 when no sum is below bound. False when a saturated sum below bound leaves it open.
  __attribute__((target("avx2"))) bool LeastCell(int a, int b, int step, uint64_t bound,
                                                 int* cell, uint64_t* error) const {
    uint32_t rows = 0, columns = 0;  // a bit per value i of the first, j of the second in range
    for (int i = 0; i < 5; ++i) {
      const int v0 = a + (i - 2) * step, v1 = b + (i - 2) * step;
      rows |= uint32_t{v0 >= 0 && v0 <= 255} << i;
      columns |= uint32_t{v1 >= 0 && v1 <= 255} << i;
    }
    uint32_t cells = 0;
    for (int i = 0; i < 5; ++i) cells |= (rows >> i & 1) * (columns << (5 * i));
    const uint32_t slots = (cells & 0xFFF) | (cells >> 13 << 12);
    for (uint32_t open = slots & gridSaturated_; open; open &= open - 1)
      if (gridSums_[__builtin_ctz(open)] < bound) return false;
    // Saturated sums are at least bound from here on: not better. The least of the others
    // (all ones in the slots left out), then the first slot that holds it.
    const uint32_t rest = slots & ~gridSaturated_;
    const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    __m256i sums[3];
    for (int v = 0; v < 3; ++v) {
      const __m256i in = _mm256_set1_epi32(static_cast<int>(rest >> (8 * v)));
      const __m256i kept = _mm256_cmpeq_epi32(_mm256_and_si256(in, bit), bit);
      sums[v] = _mm256_or_si256(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(gridSums_ + 8 * v)),
          _mm256_xor_si256(kept, _mm256_set1_epi32(-1)));
    }
    __m256i m = _mm256_min_epu32(_mm256_min_epu32(sums[0], sums[1]), sums[2]);
    m = _mm256_min_epu32(m, _mm256_permute2x128_si256(m, m, 1));
    m = _mm256_min_epu32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm256_min_epu32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    const uint32_t least = static_cast<uint32_t>(_mm256_cvtsi256_si32(m));
    uint32_t at = 0;
    for (int v = 0; v < 3; ++v) {
      const __m256 same = _mm256_castsi256_ps(_mm256_cmpeq_epi32(sums[v], m));
      at |= static_cast<uint32_t>(_mm256_movemask_ps(same)) << (8 * v);
    }
    const int slot = __builtin_ctz(at | 1u << 24);
    *cell = least < bound ? (slot < 12 ? slot : slot + 1) : -1;
    *error = least;
    return true;
  }

  __attribute__((target("avx2"))) uint64_t Refined(uint32_t c0, uint32_t c1, int i, int j,
                                                    uint64_t bound) const {
    const int cell = 5 * i + j, slot = cell < 12 ? cell : cell - 1;
    return Checked(gridSums_[slot], gridSaturated_ >> slot & 1, c0, c1, bound);
  }

 private:
  __attribute__((target("avx2"))) static __m256i Load(const uint16_t* p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
  }
  __attribute__((target("avx2"))) static __m256i LoadU(const uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  __attribute__((target("avx2"))) static void Store(uint16_t* p, __m256i v) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
  }
  // (v - x)^2 per lane: v and x at most 255, so the square fits 16 bits.
  __attribute__((target("avx2"))) static __m256i Square(__m256i v, __m256i x) {
    const __m256i d = _mm256_sub_epi16(v, x);
    return _mm256_mullo_epi16(d, d);
  }
  __attribute__((target("avx2"))) static __m256i Square(__m256i v, uint32_t x) {
    return Square(v, _mm256_set1_epi16(static_cast<int16_t>(x)));
  }

  // The error of end points e0 and e1 from a batch's sum: the sum itself when no pixel
  // saturated, or when it reaches the bound anyway (the pair cannot be better); else measured
  // in plain integers.
  uint64_t Checked(uint32_t sum, uint32_t saturated, uint32_t e0, uint32_t e1,
                   uint64_t bound) const {
    if (!saturated || sum >= bound) return sum;
    return ColourError(c_.px, e0, e1, mode_, bound);
  }

  // The sums over the counted pixels of least[0 .. count) (count at most 8) into sums (all 8
  // written, the rest meaningless); returns a bit per vector where some counted pixel saturated
  // (its sum is then a lower bound).
  // Each lane is biased to a signed 16-bit value so that a multiply-add by 1 adds lane pairs
  // exactly; the horizontal additions of eight vectors then share their shuffles.
  __attribute__((target("avx2"))) uint32_t Sums(__m256i* least, int count, uint32_t* sums) const {
    const __m256i keep = Load(keep_), bias = _mm256_set1_epi16(-32768), one = _mm256_set1_epi16(1);
    __m256i top = _mm256_setzero_si256();
    __m256i t[8];
    for (int m = 0; m < 8; ++m) {
      if (m < count) {
        least[m] = _mm256_and_si256(least[m], keep);
        top = _mm256_max_epu16(top, least[m]);
        t[m] = _mm256_madd_epi16(_mm256_xor_si256(least[m], bias), one);
      } else {
        t[m] = _mm256_setzero_si256();
      }
    }
    const __m256i ab = _mm256_hadd_epi32(t[0], t[1]), cd = _mm256_hadd_epi32(t[2], t[3]);
    const __m256i ef = _mm256_hadd_epi32(t[4], t[5]), gh = _mm256_hadd_epi32(t[6], t[7]);
    const __m256i abcd = _mm256_hadd_epi32(ab, cd), efgh = _mm256_hadd_epi32(ef, gh);
    // Lanes 0 to 3 hold the low halves of vectors 0 to 3, lanes 4 to 7 those of 4 to 7; the
    // high halves are in the other 128 bits. 16 lanes of bias -32768 each are taken back.
    __m256i s = _mm256_add_epi32(_mm256_permute2x128_si256(abcd, efgh, 0x20),
                                 _mm256_permute2x128_si256(abcd, efgh, 0x31));
    s = _mm256_add_epi32(s, _mm256_set1_epi32(16 * 32768));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums), s);  // room for 8 behind sums
    const __m256i full = _mm256_set1_epi16(-1);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(top, full)) == 0) return 0;
    uint32_t saturated = 0;
    for (int m = 0; m < count; ++m)
      if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(least[m], full)) != 0) saturated |= 1u << m;
    return saturated;
  }

  // Every pair's sum into pairSums_[t][m] (pair m, (m + t) mod n), and the least sum into
  // least_.
  __attribute__((target("avx2"))) void MeasurePairs() {
    pairsMeasured_ = true;
    const uint32_t n = c_.n, count = c_.px.count;
    // Each channel of the expanded candidates, the list twice in a row, so that the load at t
    // finds candidate (m + t) mod n in lane m.
    alignas(32) uint16_t ends[3][32] = {};
    for (uint32_t c = 0; c < n; ++c) {
      const uint32_t e = Expand(c_.colours[c]);
      for (int k = 0; k < 3; ++k)
        ends[k][c] = ends[k][c + n] = static_cast<uint16_t>(Channel(e, k));
    }
    // Each pixel's channels in every lane, and its distance to every candidate (twice in a row).
    alignas(32) uint16_t pixel[16][3][16];
    alignas(32) uint16_t near[16][32];
    const __m256i e0 = Load(ends[0]), e1 = Load(ends[1]), e2 = Load(ends[2]);
    for (uint32_t p = 0; p < count; ++p) {
      __m256i v[3];
      for (int k = 0; k < 3; ++k) {
        v[k] = _mm256_set1_epi16(static_cast<int16_t>(planes_[k][p]));
        Store(pixel[p][k], v[k]);
      }
      const __m256i d = _mm256_adds_epu16(
          _mm256_adds_epu16(Square(v[0], e0), Square(v[1], e1)), Square(v[2], e2));
      Store(near[p] + 16, _mm256_setzero_si256());  // lanes past the pairs read defined values
      Store(near[p], d);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(near[p] + n), d);
    }
    // All ones in the lanes past the n pairs.
    const __m256i index = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i others =
        _mm256_cmpgt_epi16(index, _mm256_set1_epi16(static_cast<int16_t>(n - 1)));
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i third = _mm256_set1_epi16(static_cast<int16_t>(0xAAAB));
    uint32_t least = 65535;
    for (uint32_t t = 1; t <= n / 2; ++t) {
      // The interpolated entries of every pair: four-colour mode (2a + b + 1) / 3 and
      // (a + 2b + 1) / 3 (numerators below 768, where the multiply by 0xAAAB and shift by 17
      // divide exactly), three-colour mode (a + b + 1) / 2 once.
      __m256i x2[3], x3[3];
      for (int k = 0; k < 3; ++k) {
        const __m256i a = Load(ends[k]), b = LoadU(ends[k] + t);
        if (mode_ == 4) {
          const __m256i n2 = _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(a, a), b), one);
          const __m256i n3 = _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(b, b), a), one);
          x2[k] = _mm256_srli_epi16(_mm256_mulhi_epu16(n2, third), 1);
          x3[k] = _mm256_srli_epi16(_mm256_mulhi_epu16(n3, third), 1);
        } else {
          x2[k] = x3[k] = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(a, b), one), 1);
        }
      }
      __m256i sum = _mm256_setzero_si256();
      for (uint32_t p = 0; p < count; ++p) {
        const __m256i v0 = Load(pixel[p][0]), v1 = Load(pixel[p][1]), v2 = Load(pixel[p][2]);
        __m256i d = _mm256_adds_epu16(
            _mm256_adds_epu16(Square(v0, x2[0]), Square(v1, x2[1])), Square(v2, x2[2]));
        if (mode_ == 4) {
          d = _mm256_min_epu16(d, _mm256_adds_epu16(_mm256_adds_epu16(Square(v0, x3[0]),
                                                                      Square(v1, x3[1])),
                                                    Square(v2, x3[2])));
        }
        d = _mm256_min_epu16(d, _mm256_min_epu16(Load(near[p]), LoadU(near[p] + t)));
        sum = _mm256_adds_epu16(sum, d);
      }
      Store(pairSums_[t], sum);
      // Sums below 65535 are exact errors.
      const __m256i s = _mm256_or_si256(sum, others);
      const __m128i m = _mm_min_epu16(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
      const uint32_t low = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(m)) & 0xFFFF);
      least = low < least ? low : least;
    }
    least_ = least;
  }

  const ColourCandidates& c_;
  int mode_;
  alignas(32) uint16_t planes_[3][16];      // B, G and R of the counted pixels (0 behind them)
  alignas(32) uint16_t keep_[16];           // all ones for a counted pixel
  // The pairs:
  bool pairsMeasured_ = false;
  alignas(32) uint16_t pairSums_[9][16];    // per distance t, lane m: the sum of pair m, m + t
  uint32_t least_ = 65535;                  // the least pair's sum
  // The refinement of one channel:
  uint32_t gridSums_[24];                   // per slot (cell 5 x i + j but 12), its sum
  uint32_t gridSaturated_ = 0;              // a bit per slot whose sum saturated
};

// The exhaustive search over candidate pairs, then the refinement one channel at a time. A pair
// replaces the best only when strictly better; error 0 ends either stage. The palette of the
// chosen pair is left to the caller. Inlined into each caller, so that with the 16-lane measure
// the whole search is compiled for AVX2 and the measure's steps inline into it.
template <class Measure>
__attribute__((always_inline)) inline ColourSearch SearchColoursWith(const ColourCandidates& c,
                                                                     Measure& measure) {
  const uint32_t* candidates = c.colours;
  const uint32_t n = c.n;
  ColourSearch best;
  // A measure that can name the pair the walk below ends with (the first of the least error)
  // saves the walk.
  bool known = false;
  if constexpr (requires(Measure& m, ColourSearch* s) { m.LeastPair(s); })
    known = measure.LeastPair(&best);
  bool have = false;
  for (uint32_t i = 0; !known && i < n && !(have && best.error == 0); ++i) {
    for (uint32_t j = i + 1; j < n; ++j) {
      const uint64_t err = measure.Pair(i, j, have ? best.error : UINT64_MAX);
      if (!have || err < best.error) {
        have = true;
        best.e0 = candidates[i];
        best.e1 = candidates[j];
        best.error = err;
        if (err == 0) break;
      }
    }
  }

  // Refinement, one channel at a time.
  const uint32_t steps[3] = {8, 4, 8};
  for (int k = 0; k < 3 && best.error != 0; ++k) {
    const int a = static_cast<int>(Channel(best.e0, k)), b = static_cast<int>(Channel(best.e1, k));
    if (a == b) continue;
    const int s = static_cast<int>(steps[k]);
    const uint32_t base0 = best.e0, base1 = best.e1;
    measure.BeginChannel(base0, base1, k, a, b, s);
    // As with the pairs, a measure may name the cell the walk below ends with.
    if constexpr (requires(const Measure& m, int* cell, uint64_t* err) {
                    m.LeastCell(0, 0, 0, uint64_t{0}, cell, err);
                  }) {
      int cell;
      uint64_t err;
      if (measure.LeastCell(a, b, s, best.error, &cell, &err)) {
        if (cell >= 0) {
          best.e0 = WithChannel(base0, k, static_cast<uint32_t>(a + (cell / 5 - 2) * s));
          best.e1 = WithChannel(base1, k, static_cast<uint32_t>(b + (cell % 5 - 2) * s));
          best.error = err;
        }
        continue;
      }
    }
    for (int i = 0; i < 5 && best.error != 0; ++i) {
      const int v0 = a + (i - 2) * s;
      if (v0 < 0 || v0 > 255) continue;
      for (int j = 0; j < 5; ++j) {
        const int v1 = b + (j - 2) * s;
        if (v1 < 0 || v1 > 255) continue;
        // The pair the refinement starts from has the best error already: it is not better.
        if (i == 2 && j == 2) continue;
        const uint32_t c0 = WithChannel(base0, k, static_cast<uint32_t>(v0));
        const uint32_t c1 = WithChannel(base1, k, static_cast<uint32_t>(v1));
        const uint64_t err = measure.Refined(c0, c1, i, j, best.error);
        if (err < best.error) {
          best.e0 = c0;
          best.e1 = c1;
          best.error = err;
          if (err == 0) break;
        }
      }
    }
  }
  return best;
}

// The search with the 16-lane measure. The compiler does not clear the upper halves of the
// 256-bit registers when leaving code compiled for AVX2 by a target attribute; left set, they
// slow down every SSE instruction after it (each then waits for the register's old value), so
// they are cleared here before the plain code around the search runs.
__attribute__((target("avx2"))) ColourSearch SearchColoursWide(const ColourCandidates& c, int mode) {
  WideColourMeasure measure(c, mode);
  const ColourSearch best = SearchColoursWith(c, measure);
  _mm256_zeroupper();
  return best;
}

ColourSearch SearchColours(const uint8_t* pixels, int mode, uint32_t threshold) {
  const ColourCandidates c = CollectColours(pixels, threshold);
  ColourSearch best;
  if (CanUseAvx2()) {
    best = SearchColoursWide(c, mode);
  } else if (CpuFeatures.sse2) {
    VectorColourMeasure measure(c, mode);
    best = SearchColoursWith(c, measure);
  } else {
    PlainColourMeasure measure(c, mode);
    best = SearchColoursWith(c, measure);
  }
  best.palette = BuildColourPalette(best.e0, best.e1, mode);
  return best;
}

inline uint32_t To565(uint32_t c) {
  return (Channel(c, 2) >> 3) << 11 | (Channel(c, 1) >> 2) << 5 | Channel(c, 0) >> 3;
}

// Nearest for the four BGRA pixels of a row at once: the lowest index of the least distance.
void NearestOfRow(const ColourPalette& p, const uint8_t* row, uint32_t* indices) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
  const __m128i byte = _mm_set1_epi32(0xFF);
  const __m128 b = _mm_cvtepi32_ps(_mm_and_si128(v, byte));
  const __m128 g = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(v, 8), byte));
  const __m128 r = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(v, 16), byte));
  __m128 least = _mm_setzero_ps();
  __m128i index = _mm_setzero_si128();
  for (uint32_t e = 0; e < p.count; ++e) {
    const __m128 db = _mm_sub_ps(b, _mm_set1_ps(static_cast<float>(Channel(p.entries[e], 0))));
    const __m128 dg = _mm_sub_ps(g, _mm_set1_ps(static_cast<float>(Channel(p.entries[e], 1))));
    const __m128 dr = _mm_sub_ps(r, _mm_set1_ps(static_cast<float>(Channel(p.entries[e], 2))));
    const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(db, db), _mm_mul_ps(dg, dg)), _mm_mul_ps(dr, dr));
    if (e == 0) {
      least = d;
      continue;
    }
    const __m128i closer = _mm_castps_si128(_mm_cmplt_ps(d, least));  // strictly: ties keep the lower
    least = _mm_min_ps(least, d);
    index = _mm_or_si128(_mm_andnot_si128(closer, index),
                         _mm_and_si128(closer, _mm_set1_epi32(static_cast<int>(e))));
  }
  alignas(16) uint32_t out[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(out), index);
  std::memcpy(indices, out, sizeof out);
}

// As NearestOfRow, for the eight pixels of two rows (AVX2).
__attribute__((target("avx2"))) void NearestOfTwoRows(const ColourPalette& p, const uint8_t* rows,
                                                      uint32_t* indices) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows));
  const __m256i byte = _mm256_set1_epi32(0xFF);
  const __m256 b = _mm256_cvtepi32_ps(_mm256_and_si256(v, byte));
  const __m256 g = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 8), byte));
  const __m256 r = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 16), byte));
  __m256 least = _mm256_setzero_ps();
  __m256i index = _mm256_setzero_si256();
  for (uint32_t e = 0; e < p.count; ++e) {
    const uint32_t x = p.entries[e];
    const __m256 db = _mm256_sub_ps(b, _mm256_set1_ps(static_cast<float>(Channel(x, 0))));
    const __m256 dg = _mm256_sub_ps(g, _mm256_set1_ps(static_cast<float>(Channel(x, 1))));
    const __m256 dr = _mm256_sub_ps(r, _mm256_set1_ps(static_cast<float>(Channel(x, 2))));
    const __m256 d = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(db, db), _mm256_mul_ps(dg, dg)),
                                   _mm256_mul_ps(dr, dr));
    if (e == 0) {
      least = d;
      continue;
    }
    // Strictly closer: ties keep the lower index.
    const __m256i closer = _mm256_castps_si256(_mm256_cmp_ps(d, least, _CMP_LT_OQ));
    least = _mm256_min_ps(least, d);
    index = _mm256_or_si256(_mm256_andnot_si256(closer, index),
                            _mm256_and_si256(closer, _mm256_set1_epi32(static_cast<int>(e))));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(indices), index);
  _mm256_zeroupper();  // see SearchColoursWide
}

// Writes the 8-byte colour block. transparent: pixels of alpha 0 take index 3 (three-colour mode).
void EncodeColours(uint8_t* out, const uint8_t* pixels, const ColourSearch& s, int mode,
                   bool transparent) {
  uint32_t c0 = To565(s.e0), c1 = To565(s.e1);
  ColourPalette p = s.palette;
  if (mode == 4 ? c0 < c1 : c0 > c1) {
    std::swap(c0, c1);
    std::swap(p.entries[0], p.entries[1]);
    if (mode == 4) std::swap(p.entries[2], p.entries[3]);
  }
  out[0] = static_cast<uint8_t>(c0);
  out[1] = static_cast<uint8_t>(c0 >> 8);
  out[2] = static_cast<uint8_t>(c1);
  out[3] = static_cast<uint8_t>(c1 >> 8);
  const bool allZero = c0 == c1 && !transparent;
  const bool vector = CpuFeatures.sse2 && !allZero;
  uint32_t nearest[16] = {};
  if (vector && CanUseAvx2()) {
    NearestOfTwoRows(p, pixels, nearest);
    NearestOfTwoRows(p, pixels + 32, nearest + 8);
  } else if (vector) {
    for (int row = 0; row < 4; ++row) NearestOfRow(p, pixels + 16 * row, nearest + 4 * row);
  }
  for (int row = 0; row < 4; ++row) {
    uint8_t bits = 0;
    for (int i = 0; i < 4; ++i) {
      const uint8_t* q = pixels + 4 * (4 * row + i);
      uint32_t index = 0;
      if (transparent && q[3] == 0) {
        index = 3;
      } else if (vector) {
        index = nearest[4 * row + i];
      } else if (!allZero) {
        index = Nearest(p, uint32_t{q[0]} | uint32_t{q[1]} << 8 | uint32_t{q[2]} << 16, nullptr);
      }
      bits = static_cast<uint8_t>(bits | index << (2 * i));
    }
    out[4 + row] = bits;
  }
}

// ---- alpha ------------------------------------------------------------------------------------

struct AlphaPalette {
  uint8_t entries[8];
};

AlphaPalette BuildAlphaPalette(uint32_t a0, uint32_t a1, int mode) {
  AlphaPalette p;
  p.entries[0] = static_cast<uint8_t>(a0);
  p.entries[1] = static_cast<uint8_t>(a1);
  if (mode == 8) {
    for (uint32_t k = 6, i = 2; k >= 1; --k, ++i)
      p.entries[i] = static_cast<uint8_t>((k * a0 + (7 - k) * a1 + 3) / 7);
  } else {
    for (uint32_t k = 4, i = 2; k >= 1; --k, ++i)
      p.entries[i] = static_cast<uint8_t>((k * a0 + (5 - k) * a1 + 2) / 5);
    p.entries[6] = 0;
    p.entries[7] = 255;
  }
  return p;
}

inline uint32_t NearestAlpha(const AlphaPalette& p, uint32_t count, uint32_t a,
                             uint32_t* distance) {
  uint32_t best = 0, bestD = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < count; ++i) {
    const int v = static_cast<int>(p.entries[i]) - static_cast<int>(a);
    const uint32_t d = static_cast<uint32_t>(v * v);
    if (d < bestD) {
      bestD = d;
      best = i;
      if (d == 0) break;
    }
  }
  if (distance) *distance = bestD;
  return best;
}

// As ColourError, for alpha.
uint64_t AlphaError(const uint8_t* alphas, uint32_t a0, uint32_t a1, int mode, uint64_t bound) {
  const AlphaPalette p = BuildAlphaPalette(a0, a1, mode);
  uint64_t err = 0;
  for (int i = 0; i < 16 && err < bound; ++i) {
    uint32_t d;
    NearestAlpha(p, 8, alphas[i], &d);
    err += d;
  }
  return err;
}

struct AlphaSearch {
  uint32_t a0 = 0, a1 = 0;
  uint64_t error = 0;
};

// Measures alpha palettes over the 16 pixels in plain integers.
class PlainAlphaMeasure {
 public:
  explicit PlainAlphaMeasure(const uint8_t* alphas) : alphas_(alphas) {}
  uint64_t Error(uint32_t a0, uint32_t a1, int mode, uint64_t bound) const {
    return AlphaError(alphas_, a0, a1, mode, bound);
  }

 private:
  const uint8_t* alphas_;
};

// Measures alpha palettes over the 16 pixels at once: each pixel's least absolute difference to
// the eight entries in bytes, then the sum of the squares; the same sums as the plain measure.
class VectorAlphaMeasure {
 public:
  explicit VectorAlphaMeasure(const uint8_t* alphas)
      : alphas_(_mm_loadu_si128(reinterpret_cast<const __m128i*>(alphas))) {}
  uint64_t Error(uint32_t a0, uint32_t a1, int mode, uint64_t /*bound*/) const {
    const AlphaPalette p = BuildAlphaPalette(a0, a1, mode);
    __m128i least = _mm_set1_epi8(-1);
    for (int e = 0; e < 8; ++e) {
      const __m128i x = _mm_set1_epi8(static_cast<char>(p.entries[e]));
      const __m128i d = _mm_or_si128(_mm_subs_epu8(alphas_, x), _mm_subs_epu8(x, alphas_));
      least = _mm_min_epu8(least, d);
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_unpacklo_epi8(least, zero), hi = _mm_unpackhi_epi8(least, zero);
    __m128i sum = _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
  }

 private:
  __m128i alphas_;
};

template <class Measure>
AlphaSearch SearchAlphaWith(const uint8_t* alphas, int mode, const Measure& measure) {
  uint32_t candidates[16];
  uint32_t n = 0;
  for (int i = 0; i < 16; ++i) {
    const uint32_t a = alphas[i];
    if (mode == 6 && (a == 0 || a == 255)) continue;
    bool seen = false;
    for (uint32_t j = 0; j < n && !seen; ++j) seen = candidates[j] == a;
    if (!seen) candidates[n++] = a;
  }
  if (n == 0) {
    candidates[0] = mode == 8 ? 255 : 32;
    candidates[1] = mode == 8 ? 0 : 223;
    n = 2;
  } else if (n == 1) {
    candidates[1] = candidates[0] == 128 ? 64 : 128;
    n = 2;
  }
  AlphaSearch best;
  bool have = false;
  for (uint32_t i = 0; i < n && !(have && best.error == 0); ++i) {
    for (uint32_t j = i + 1; j < n; ++j) {
      const uint64_t err =
          measure.Error(candidates[i], candidates[j], mode, have ? best.error : UINT64_MAX);
      if (!have || err < best.error) {
        have = true;
        best = {candidates[i], candidates[j], err};
        if (err == 0) break;
      }
    }
  }
  if (best.error != 0 && best.a0 != best.a1) {
    const int reach = mode == 6 ? 21 : 16;
    const int lo = mode == 6 ? 1 : 0, hi = mode == 6 ? 254 : 255;
    const int b0 = static_cast<int>(best.a0), b1 = static_cast<int>(best.a1);
    for (int v0 = b0 - reach; v0 <= b0 + reach && best.error != 0; ++v0) {
      if (v0 < lo || v0 > hi) continue;
      for (int v1 = b1 - reach; v1 <= b1 + reach; ++v1) {
        if (v1 < lo || v1 > hi) continue;
        const uint64_t err = measure.Error(static_cast<uint32_t>(v0), static_cast<uint32_t>(v1),
                                           mode, best.error);
        if (err < best.error) {
          best = {static_cast<uint32_t>(v0), static_cast<uint32_t>(v1), err};
          if (err == 0) break;
        }
      }
    }
  }
  return best;
}

AlphaSearch SearchAlpha(const uint8_t* alphas, int mode) {
  if (CpuFeatures.sse2) return SearchAlphaWith(alphas, mode, VectorAlphaMeasure(alphas));
  return SearchAlphaWith(alphas, mode, PlainAlphaMeasure(alphas));
}

void EncodeAlpha(uint8_t* out, const uint8_t* alphas, AlphaSearch s, int mode) {
  uint32_t a0 = s.a0, a1 = s.a1;
  if (mode == 6 ? a0 > a1 : a0 < a1) std::swap(a0, a1);
  const AlphaPalette p = BuildAlphaPalette(a0, a1, mode);
  out[0] = static_cast<uint8_t>(a0);
  out[1] = static_cast<uint8_t>(a1);
  uint64_t bits = 0;
  for (int i = 0; i < 16; ++i) {
    const uint32_t a = alphas[i];
    uint64_t index = 0;
    if (mode == 6) {
      // The nearest of all eight, as the search measured it: 0 and 255 (indices 6 and 7) also
      // serve values near them, which the interpolated six may not reach.
      index = a == 0 ? 6 : a == 255 ? 7 : NearestAlpha(p, 8, a, nullptr);
    } else if (a0 != a1) {
      index = NearestAlpha(p, 8, a, nullptr);
    }
    bits |= index << (3 * i);
  }
  for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<uint8_t>(bits >> (8 * i));
}

// An interpolated alpha block as decoders read it back: the squared error over the 16 pixels
// (rounded interpolation) and the largest single difference, also where a decoder rounds the
// interpolated values down (several common ones do).
struct AlphaFit {
  uint8_t bytes[8];
  uint64_t error = 0;
  uint32_t worst = 0;
};

AlphaFit FitAlpha(const uint8_t* alphas, AlphaSearch s, int mode) {
  AlphaFit f;
  EncodeAlpha(f.bytes, alphas, s, mode);
  const AlphaPalette p = BuildAlphaPalette(f.bytes[0], f.bytes[1], f.bytes[0] > f.bytes[1] ? 8 : 6);
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= uint64_t{f.bytes[2 + i]} << (8 * i);
  const uint32_t a0 = f.bytes[0], a1 = f.bytes[1];
  uint8_t down[8];
  std::memcpy(down, p.entries, 8);
  if (a0 > a1) {
    for (uint32_t k = 6, i = 2; k >= 1; --k, ++i) down[i] = static_cast<uint8_t>((k * a0 + (7 - k) * a1) / 7);
  } else {
    for (uint32_t k = 4, i = 2; k >= 1; --k, ++i) down[i] = static_cast<uint8_t>((k * a0 + (5 - k) * a1) / 5);
  }
  for (int i = 0; i < 16; ++i) {
    const uint32_t index = (bits >> (3 * i)) & 7;
    const int v = static_cast<int>(p.entries[index]) - static_cast<int>(alphas[i]);
    const int w = static_cast<int>(down[index]) - static_cast<int>(alphas[i]);
    const uint32_t d = static_cast<uint32_t>(v < 0 ? -v : v);
    const uint32_t e = static_cast<uint32_t>(w < 0 ? -w : w);
    f.error += uint64_t{d} * d;
    if (d > f.worst) f.worst = d;
    if (e > f.worst) f.worst = e;
  }
  return f;
}

// DXT4 / DXT5 alpha: the searched end points, unless some pixel then lies further than 1/14 of
// the block's alpha range (rounded, in either kind of decoder) from its value; the least squared
// error can sacrifice a lone value. The eight-value mode between the block's lowest and highest
// alpha always keeps every pixel within that bound.
void EncodeInterpolatedAlpha(uint8_t* out, const uint8_t* alphas) {
  uint32_t lo = 255, hi = 0;
  bool extremes = false;
  for (int i = 0; i < 16; ++i) {
    const uint32_t a = alphas[i];
    lo = a < lo ? a : lo;
    hi = a > hi ? a : hi;
    extremes = extremes || a == 0 || a == 255;
  }
  AlphaFit fit;
  if (extremes) {
    fit = FitAlpha(alphas, SearchAlpha(alphas, 6), 6);
  } else {
    const AlphaSearch six = SearchAlpha(alphas, 6);
    const AlphaSearch eight = SearchAlpha(alphas, 8);
    fit = six.error < eight.error ? FitAlpha(alphas, six, 6) : FitAlpha(alphas, eight, 8);
  }
  if (14 * fit.worst > hi - lo + 9) {
    AlphaSearch span;
    span.a0 = hi;
    span.a1 = lo;
    fit = FitAlpha(alphas, span, 8);
  }
  std::memcpy(out, fit.bytes, 8);
}

inline bool Opaque(const uint8_t* alphas) {
  uint8_t all = 0xFF;
  for (int i = 0; i < 16; ++i) all &= alphas[i];
  return all == 0xFF;
}

// The alpha block of 16 values 255, the most common by far, is encoded once and then copied.
const uint8_t* OpaqueAlphaBlock() {
  struct Block {
    uint8_t bytes[8];
  };
  static const Block block = [] {
    uint8_t alphas[16];
    std::memset(alphas, 0xFF, sizeof alphas);
    Block b;
    EncodeInterpolatedAlpha(b.bytes, alphas);
    return b;
  }();
  return block.bytes;
}

// Colour of an opaque DXT1 block: four-colour mode, or three-colour mode when it fits better.
// The colour block of DXT2 to DXT5 (threeColours false) is decoded in four-colour mode whatever
// the order of its end points, so it is always written in that mode.
void EncodeOpaqueColours(uint8_t* out, const uint8_t* pixels, bool threeColours) {
  const ColourSearch four = SearchColours(pixels, 4, 0);
  if (threeColours && four.error != 0) {
    const ColourSearch three = SearchColours(pixels, 3, 0);
    if (three.error < four.error) {
      EncodeColours(out, pixels, three, 3, false);
      return;
    }
  }
  EncodeColours(out, pixels, four, 4, false);
}

}  // namespace

void InitDxtEncoder(DxtEncoderContext* ctx, uint32_t format) {
  if (!ctx) return;
  ctx->format = format;
  ctx->blockSize = format == 1 ? 8 : 16;
  std::memset(ctx->block, 0, sizeof ctx->block);
}

void EncodeDxtBlock(DxtEncoderContext* ctx, const uint8_t* pixels) {
  if (!ctx || !pixels) return;
  uint8_t* out = ctx->block;
  std::memset(out, 0, sizeof ctx->block);
  if (ctx->format == 1) {
    uint8_t px[64];
    std::memcpy(px, pixels, 64);
    uint32_t transparent = 0;
    for (int i = 0; i < 16; ++i) {
      if (px[4 * i + 3] < 64) {
        px[4 * i + 3] = 0;
        ++transparent;
      }
    }
    if (transparent == 16) {
      // c0 = c1 = 0, every index 3.
      std::memset(out + 4, 0xFF, 4);
    } else if (transparent) {
      const ColourSearch s = SearchColours(px, 3, 64);
      EncodeColours(out, px, s, 3, true);
    } else {
      EncodeOpaqueColours(out, px, true);
    }
    return;
  }

  uint8_t alphas[16];
  for (int i = 0; i < 16; ++i) alphas[i] = pixels[4 * i + 3];
  if (ctx->format == 2 || ctx->format == 3) {
    // Explicit alpha: each value rounded to the nearest of the 16 steps of 17 (within 8).
    for (int row = 0; row < 4; ++row) {
      uint32_t v = 0;
      for (int i = 0; i < 4; ++i)
        v |= ((uint32_t{alphas[4 * row + i]} * 15 + 127) / 255) << (4 * i);
      out[2 * row] = static_cast<uint8_t>(v);
      out[2 * row + 1] = static_cast<uint8_t>(v >> 8);
    }
  } else if (Opaque(alphas)) {
    std::memcpy(out, OpaqueAlphaBlock(), 8);
  } else {
    EncodeInterpolatedAlpha(out, alphas);
  }
  EncodeOpaqueColours(out + 8, pixels, false);
}
