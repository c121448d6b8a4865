// Inverse DCT of the JPEG decoder: the scalar integer method, the SSE2 table-driven 16-bit
// method (also run on two blocks at once with AVX2, with the same results) and the DC-only
// variant for one-eighth output. Each writes the 64 samples of a block
// (one sample for DC-only) over the block's own coefficients, so no second buffer is needed.
#include <emmintrin.h>
#include <immintrin.h>

#include <cstring>

#include "core/foundation/CpuFeatures.h"
#include "formats/codecs/jpeg/JpegDecoder.h"

namespace {

inline uint8_t Clamp255(int64_t v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// ---- Scalar: integer Loeffler-Ligtenberg-Moschytz with 13-bit constants ----
constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;
constexpr int32_t FIX_0_298631336 = 2446;
constexpr int32_t FIX_0_390180644 = 3196;
constexpr int32_t FIX_0_541196100 = 4433;
constexpr int32_t FIX_0_765366865 = 6270;
constexpr int32_t FIX_0_899976223 = 7373;
constexpr int32_t FIX_1_175875602 = 9633;
constexpr int32_t FIX_1_501321110 = 12299;
constexpr int32_t FIX_1_847759065 = 15137;
constexpr int32_t FIX_1_961570560 = 16069;
constexpr int32_t FIX_2_053119869 = 16819;
constexpr int32_t FIX_2_562915447 = 20995;
constexpr int32_t FIX_3_072711026 = 25172;

inline int64_t Descale(int64_t x, int n) { return (x + (int64_t{1} << (n - 1))) >> n; }
// The column pass keeps 32-bit results, as the integer method does.
inline int32_t Descale32(int64_t x, int n) { return static_cast<int32_t>(Descale(x, n)); }

}  // namespace

void JpegIdctBlockScalar(const int16_t* coef, const uint16_t* q, uint8_t* out) {
  // 64-bit arithmetic: hostile coefficients and 16-bit quantisers cannot overflow it.
  int32_t ws[64];
  // Pass 1: columns, descaled by CONST_BITS - PASS1_BITS.
  for (int c = 0; c < 8; ++c) {
    const int16_t* in = coef + c;
    const uint16_t* qt = q + c;
    int32_t* w = ws + c;
    if (in[8] == 0 && in[16] == 0 && in[24] == 0 && in[32] == 0 && in[40] == 0 && in[48] == 0 &&
        in[56] == 0) {
      const int64_t dc = (in[0] * static_cast<int64_t>(qt[0])) * (1 << kPass1Bits);
      for (int r = 0; r < 8; ++r) w[8 * r] = static_cast<int32_t>(dc);
      continue;
    }
    // Even part.
    int64_t z2 = in[16] * static_cast<int64_t>(qt[16]);
    int64_t z3 = in[48] * static_cast<int64_t>(qt[48]);
    int64_t z1 = (z2 + z3) * FIX_0_541196100;
    int64_t tmp2 = z1 + z3 * (-FIX_1_847759065);
    int64_t tmp3 = z1 + z2 * FIX_0_765366865;
    z2 = in[0] * static_cast<int64_t>(qt[0]);
    z3 = in[32] * static_cast<int64_t>(qt[32]);
    int64_t tmp0 = (z2 + z3) * (1 << kConstBits);
    int64_t tmp1 = (z2 - z3) * (1 << kConstBits);
    const int64_t tmp10 = tmp0 + tmp3;
    const int64_t tmp13 = tmp0 - tmp3;
    const int64_t tmp11 = tmp1 + tmp2;
    const int64_t tmp12 = tmp1 - tmp2;
    // Odd part.
    tmp0 = in[56] * static_cast<int64_t>(qt[56]);
    tmp1 = in[40] * static_cast<int64_t>(qt[40]);
    tmp2 = in[24] * static_cast<int64_t>(qt[24]);
    tmp3 = in[8] * static_cast<int64_t>(qt[8]);
    z1 = tmp0 + tmp3;
    z2 = tmp1 + tmp2;
    z3 = tmp0 + tmp2;
    int64_t z4 = tmp1 + tmp3;
    const int64_t z5 = (z3 + z4) * FIX_1_175875602;
    tmp0 *= FIX_0_298631336;
    tmp1 *= FIX_2_053119869;
    tmp2 *= FIX_3_072711026;
    tmp3 *= FIX_1_501321110;
    z1 *= -FIX_0_899976223;
    z2 *= -FIX_2_562915447;
    z3 *= -FIX_1_961570560;
    z4 *= -FIX_0_390180644;
    z3 += z5;
    z4 += z5;
    tmp0 += z1 + z3;
    tmp1 += z2 + z4;
    tmp2 += z2 + z3;
    tmp3 += z1 + z4;
    constexpr int kShift = kConstBits - kPass1Bits;
    w[0] = Descale32(tmp10 + tmp3, kShift);
    w[56] = Descale32(tmp10 - tmp3, kShift);
    w[8] = Descale32(tmp11 + tmp2, kShift);
    w[48] = Descale32(tmp11 - tmp2, kShift);
    w[16] = Descale32(tmp12 + tmp1, kShift);
    w[40] = Descale32(tmp12 - tmp1, kShift);
    w[24] = Descale32(tmp13 + tmp0, kShift);
    w[32] = Descale32(tmp13 - tmp0, kShift);
  }
  // Pass 2: rows, descaled by CONST_BITS + PASS1_BITS + 3, +128, clamped.
  constexpr int kShift = kConstBits + kPass1Bits + 3;
  for (int r = 0; r < 8; ++r) {
    const int32_t* w = ws + 8 * r;
    uint8_t* o = out + 8 * r;
    if (w[1] == 0 && w[2] == 0 && w[3] == 0 && w[4] == 0 && w[5] == 0 && w[6] == 0 && w[7] == 0) {
      const uint8_t v = Clamp255(Descale(w[0], kPass1Bits + 3) + 128);
      std::memset(o, v, 8);
      continue;
    }
    int64_t z2 = w[2];
    int64_t z3 = w[6];
    int64_t z1 = (z2 + z3) * FIX_0_541196100;
    int64_t tmp2 = z1 + z3 * (-FIX_1_847759065);
    int64_t tmp3 = z1 + z2 * FIX_0_765366865;
    int64_t tmp0 = (int64_t{w[0]} + w[4]) * (1 << kConstBits);
    int64_t tmp1 = (int64_t{w[0]} - w[4]) * (1 << kConstBits);
    const int64_t tmp10 = tmp0 + tmp3;
    const int64_t tmp13 = tmp0 - tmp3;
    const int64_t tmp11 = tmp1 + tmp2;
    const int64_t tmp12 = tmp1 - tmp2;
    tmp0 = w[7];
    tmp1 = w[5];
    tmp2 = w[3];
    tmp3 = w[1];
    z1 = tmp0 + tmp3;
    z2 = tmp1 + tmp2;
    z3 = tmp0 + tmp2;
    int64_t z4 = tmp1 + tmp3;
    const int64_t z5 = (z3 + z4) * FIX_1_175875602;
    tmp0 *= FIX_0_298631336;
    tmp1 *= FIX_2_053119869;
    tmp2 *= FIX_3_072711026;
    tmp3 *= FIX_1_501321110;
    z1 *= -FIX_0_899976223;
    z2 *= -FIX_2_562915447;
    z3 *= -FIX_1_961570560;
    z4 *= -FIX_0_390180644;
    z3 += z5;
    z4 += z5;
    tmp0 += z1 + z3;
    tmp1 += z2 + z4;
    tmp2 += z2 + z3;
    tmp3 += z1 + z4;
    o[0] = Clamp255(Descale(tmp10 + tmp3, kShift) + 128);
    o[7] = Clamp255(Descale(tmp10 - tmp3, kShift) + 128);
    o[1] = Clamp255(Descale(tmp11 + tmp2, kShift) + 128);
    o[6] = Clamp255(Descale(tmp11 - tmp2, kShift) + 128);
    o[2] = Clamp255(Descale(tmp12 + tmp1, kShift) + 128);
    o[5] = Clamp255(Descale(tmp12 - tmp1, kShift) + 128);
    o[3] = Clamp255(Descale(tmp13 + tmp0, kShift) + 128);
    o[4] = Clamp255(Descale(tmp13 - tmp0, kShift) + 128);
  }
}

// ---- SSE2: table-driven 16-bit fixed point ----
namespace {

// Per-row tables: W[k] = 16384 x s x sqrt(2) cos(k pi / 16) (W[0] = 16384 x s), with the row
// scale s = 1 for rows 0 and 4, sqrt(2) cos(r pi / 16) for rows r and 8 - r. The scale is what
// the tangent-based column pass expects of its inputs. Laid out for pmaddwd on the pairs
// (x0, x2), (x4, x6), (x1, x3), (x5, x7): lanes give the even sums a0..a3 and odd sums b0..b3.
struct RowTable {
  alignas(16) int16_t x02[8];
  alignas(16) int16_t x46[8];
  alignas(16) int16_t x13[8];
  alignas(16) int16_t x57[8];
};

constexpr RowTable MakeRowTable(int16_t w0, int16_t w1, int16_t w2, int16_t w3, int16_t w4,
                                int16_t w5, int16_t w6, int16_t w7) {
  return RowTable{
      {w0, w2, w0, w6, w0, static_cast<int16_t>(-w6), w0, static_cast<int16_t>(-w2)},
      {w4, w6, static_cast<int16_t>(-w4), static_cast<int16_t>(-w2), static_cast<int16_t>(-w4),
       w2, w4, static_cast<int16_t>(-w6)},
      {w1, w3, w3, static_cast<int16_t>(-w7), w5, static_cast<int16_t>(-w1), w7,
       static_cast<int16_t>(-w5)},
      {w5, w7, static_cast<int16_t>(-w1), static_cast<int16_t>(-w5), w7, w3, w3,
       static_cast<int16_t>(-w1)}};
}

alignas(16) constexpr RowTable kRow04 =
    MakeRowTable(16384, 22725, 21407, 19266, 16384, 12873, 8867, 4520);
alignas(16) constexpr RowTable kRow17 =
    MakeRowTable(22725, 31521, 29692, 26722, 22725, 17855, 12299, 6270);
alignas(16) constexpr RowTable kRow26 =
    MakeRowTable(21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906);
alignas(16) constexpr RowTable kRow35 =
    MakeRowTable(19266, 26722, 25172, 22654, 19266, 15137, 10426, 5315);

const RowTable* const kRowTables[8] = {&kRow04, &kRow17, &kRow26, &kRow35,
                                       &kRow04, &kRow35, &kRow26, &kRow17};

constexpr int kRowShift = 12;   // the row rounder is 1 << 11 = 2048
constexpr int16_t kTan1 = 13036;   // tan(pi/16) in Q16
constexpr int16_t kTan2 = 27146;   // tan(2 pi/16)
constexpr int16_t kTan3m1 = -21746;  // tan(3 pi/16) - 1
constexpr int16_t kCos4m1 = -19195;  // cos(4 pi/16) - 1

inline __m128i IdctRow(__m128i x, const RowTable* t) {
  // Words (x0, x2, x1, x3, x4, x6, x5, x7), then each pair broadcast.
  x = _mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 1, 2, 0));
  x = _mm_shufflehi_epi16(x, _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i p02 = _mm_shuffle_epi32(x, _MM_SHUFFLE(0, 0, 0, 0));
  const __m128i p13 = _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 1, 1, 1));
  const __m128i p46 = _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 2, 2, 2));
  const __m128i p57 = _mm_shuffle_epi32(x, _MM_SHUFFLE(3, 3, 3, 3));
  const __m128i a = _mm_add_epi32(
      _mm_madd_epi16(p02, _mm_load_si128(reinterpret_cast<const __m128i*>(t->x02))),
      _mm_madd_epi16(p46, _mm_load_si128(reinterpret_cast<const __m128i*>(t->x46))));
  const __m128i b = _mm_add_epi32(
      _mm_madd_epi16(p13, _mm_load_si128(reinterpret_cast<const __m128i*>(t->x13))),
      _mm_madd_epi16(p57, _mm_load_si128(reinterpret_cast<const __m128i*>(t->x57))));
  const __m128i rnd = _mm_set1_epi32(1 << (kRowShift - 1));
  const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(a, b), rnd), kRowShift);
  __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_sub_epi32(a, b), rnd), kRowShift);
  hi = _mm_shuffle_epi32(hi, _MM_SHUFFLE(0, 1, 2, 3));  // y4, y5, y6, y7
  return _mm_packs_epi32(lo, hi);
}

}  // namespace

void JpegIdctBlockSse2(const int16_t* coef, const uint16_t* q, uint8_t* out) {
  const __m128i* c = reinterpret_cast<const __m128i*>(coef);
  const __m128i* qt = reinterpret_cast<const __m128i*>(q);
  __m128i x[8];
  __m128i any = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    x[r] = _mm_mullo_epi16(_mm_load_si128(c + r), _mm_load_si128(qt + r));
    if (r) any = _mm_or_si128(any, x[r]);
  }
  const __m128i zero = _mm_setzero_si128();
  // Rows of zeros transform to zeros; a block with nothing but its DC term is flat, with the
  // value the full transform gives it: row pass 4 x DC (saturated), column pass unchanged.
  const __m128i acRow0 = _mm_slli_si128(_mm_srli_si128(x[0], 2), 2);  // lane 0 cleared
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_or_si128(any, acRow0), zero)) == 0xFFFF) {
    const __m128i dc = _mm_shufflelo_epi16(x[0], 0);
    __m128i v = _mm_adds_epi16(_mm_adds_epi16(dc, dc), _mm_adds_epi16(dc, dc));
    v = _mm_srai_epi16(_mm_adds_epi16(v, _mm_set1_epi16(16 + 128 * 32)), 5);
    v = _mm_unpacklo_epi64(v, v);
    const __m128i bytes = _mm_packus_epi16(v, v);
    __m128i* o = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(o + 0, bytes);
    _mm_storeu_si128(o + 1, bytes);
    _mm_storeu_si128(o + 2, bytes);
    _mm_storeu_si128(o + 3, bytes);
    return;
  }
  __m128i z[8];
  for (int r = 0; r < 8; ++r) {
    if (r != 0 && _mm_movemask_epi8(_mm_cmpeq_epi16(x[r], zero)) == 0xFFFF) {
      z[r] = zero;
    } else {
      z[r] = IdctRow(x[r], kRowTables[r]);
    }
  }
  // Column pass on all eight columns at once.
  const __m128i tan1 = _mm_set1_epi16(kTan1);
  const __m128i tan2 = _mm_set1_epi16(kTan2);
  const __m128i tan3 = _mm_set1_epi16(kTan3m1);
  const __m128i cos4 = _mm_set1_epi16(kCos4m1);
  // Odd part.
  const __m128i u = _mm_adds_epi16(z[1], _mm_mulhi_epi16(z[7], tan1));
  const __m128i v = _mm_subs_epi16(_mm_mulhi_epi16(z[1], tan1), z[7]);
  const __m128i p =
      _mm_adds_epi16(z[3], _mm_adds_epi16(_mm_mulhi_epi16(z[5], tan3), z[5]));
  const __m128i qq =
      _mm_subs_epi16(_mm_adds_epi16(_mm_mulhi_epi16(z[3], tan3), z[3]), z[5]);
  const __m128i o0 = _mm_adds_epi16(u, p);
  const __m128i o3 = _mm_subs_epi16(v, qq);
  const __m128i s1 = _mm_subs_epi16(u, p);
  const __m128i s2 = _mm_adds_epi16(v, qq);
  const __m128i sa = _mm_adds_epi16(s1, s2);
  const __m128i sd = _mm_subs_epi16(s1, s2);
  const __m128i o1 = _mm_adds_epi16(_mm_mulhi_epi16(sa, cos4), sa);
  const __m128i o2 = _mm_adds_epi16(_mm_mulhi_epi16(sd, cos4), sd);
  // Even part.
  const __m128i t2 = _mm_adds_epi16(z[2], _mm_mulhi_epi16(z[6], tan2));
  const __m128i t6 = _mm_subs_epi16(_mm_mulhi_epi16(z[2], tan2), z[6]);
  const __m128i e04p = _mm_adds_epi16(z[0], z[4]);
  const __m128i e04m = _mm_subs_epi16(z[0], z[4]);
  const __m128i e0 = _mm_adds_epi16(e04p, t2);
  const __m128i e3 = _mm_subs_epi16(e04p, t2);
  const __m128i e1 = _mm_adds_epi16(e04m, t6);
  const __m128i e2 = _mm_subs_epi16(e04m, t6);
  // The outputs are 32 x the sample: round, shift by 5, +128, saturate to 8 bits.
  const __m128i bias = _mm_set1_epi16(16 + 128 * 32);
  auto fin = [&](__m128i y) { return _mm_srai_epi16(_mm_adds_epi16(y, bias), 5); };
  const __m128i y0 = fin(_mm_adds_epi16(e0, o0));
  const __m128i y7 = fin(_mm_subs_epi16(e0, o0));
  const __m128i y1 = fin(_mm_adds_epi16(e1, o1));
  const __m128i y6 = fin(_mm_subs_epi16(e1, o1));
  const __m128i y2 = fin(_mm_adds_epi16(e2, o2));
  const __m128i y5 = fin(_mm_subs_epi16(e2, o2));
  const __m128i y3 = fin(_mm_adds_epi16(e3, o3));
  const __m128i y4 = fin(_mm_subs_epi16(e3, o3));
  __m128i* o = reinterpret_cast<__m128i*>(out);
  _mm_storeu_si128(o + 0, _mm_packus_epi16(y0, y1));
  _mm_storeu_si128(o + 1, _mm_packus_epi16(y2, y3));
  _mm_storeu_si128(o + 2, _mm_packus_epi16(y4, y5));
  _mm_storeu_si128(o + 3, _mm_packus_epi16(y6, y7));
}

// ---- AVX2: two blocks at once -------------------------------------------------------------------

namespace {

// The 128-bit lanes of a 256-bit register hold the rows of two blocks (lane 0 block A, lane 1
// block B). Every instruction below works within a lane, so each lane computes exactly what the
// SSE2 routine computes for its block.
__attribute__((target("avx2"))) inline __m256i Pair(const void* a, const void* b) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(a))),
      _mm_loadu_si128(static_cast<const __m128i*>(b)), 1);
}

__attribute__((target("avx2"))) inline __m256i BothLanes(const int16_t* row) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(row)));
}

__attribute__((target("avx2"))) inline __m256i IdctRowPair(__m256i x, const RowTable* t) {
  x = _mm256_shufflelo_epi16(x, _MM_SHUFFLE(3, 1, 2, 0));
  x = _mm256_shufflehi_epi16(x, _MM_SHUFFLE(3, 1, 2, 0));
  const __m256i p02 = _mm256_shuffle_epi32(x, _MM_SHUFFLE(0, 0, 0, 0));
  const __m256i p13 = _mm256_shuffle_epi32(x, _MM_SHUFFLE(1, 1, 1, 1));
  const __m256i p46 = _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 2, 2, 2));
  const __m256i p57 = _mm256_shuffle_epi32(x, _MM_SHUFFLE(3, 3, 3, 3));
  const __m256i a = _mm256_add_epi32(_mm256_madd_epi16(p02, BothLanes(t->x02)),
                                     _mm256_madd_epi16(p46, BothLanes(t->x46)));
  const __m256i b = _mm256_add_epi32(_mm256_madd_epi16(p13, BothLanes(t->x13)),
                                     _mm256_madd_epi16(p57, BothLanes(t->x57)));
  const __m256i rnd = _mm256_set1_epi32(1 << (kRowShift - 1));
  const __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(a, b), rnd), kRowShift);
  __m256i hi = _mm256_srai_epi32(_mm256_add_epi32(_mm256_sub_epi32(a, b), rnd), kRowShift);
  hi = _mm256_shuffle_epi32(hi, _MM_SHUFFLE(0, 1, 2, 3));
  return _mm256_packs_epi32(lo, hi);
}

// The outputs are 32 x the sample: round, shift by 5, +128 (saturated to 8 bits by the pack).
__attribute__((target("avx2"))) inline __m256i FinishPair(__m256i y) {
  return _mm256_srai_epi16(_mm256_adds_epi16(y, _mm256_set1_epi16(16 + 128 * 32)), 5);
}

// Stores lane 0 of v at a and lane 1 at b.
__attribute__((target("avx2"))) inline void StorePair(uint8_t* a, uint8_t* b, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(a), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(b), _mm256_extracti128_si256(v, 1));
}

}  // namespace

__attribute__((target("avx2"))) void JpegIdctBlockPairAvx2(const int16_t* coefA, const uint16_t* qA,
                                                           uint8_t* outA, const int16_t* coefB,
                                                           const uint16_t* qB, uint8_t* outB) {
  // Every coefficient of both blocks is read before any sample is written (each block's samples
  // go over its own coefficients).
  __m256i x[8];
  __m256i any = _mm256_setzero_si256();
  for (int r = 0; r < 8; ++r) {
    x[r] = _mm256_mullo_epi16(Pair(coefA + 8 * r, coefB + 8 * r), Pair(qA + 8 * r, qB + 8 * r));
    if (r) any = _mm256_or_si256(any, x[r]);
  }
  const __m256i zero = _mm256_setzero_si256();
  // Both blocks flat: the SSE2 routine's shortcut for each (it equals the full transform, so a
  // pair where only one block is flat takes the full transform for both).
  const __m256i acRow0 = _mm256_slli_si256(_mm256_srli_si256(x[0], 2), 2);
  if (static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_or_si256(any, acRow0), zero))) ==
      0xFFFFFFFFu) {
    const __m256i dc = _mm256_shufflelo_epi16(x[0], 0);
    __m256i v = _mm256_adds_epi16(_mm256_adds_epi16(dc, dc), _mm256_adds_epi16(dc, dc));
    v = _mm256_srai_epi16(_mm256_adds_epi16(v, _mm256_set1_epi16(16 + 128 * 32)), 5);
    v = _mm256_unpacklo_epi64(v, v);
    const __m256i bytes = _mm256_packus_epi16(v, v);
    for (int i = 0; i < 4; ++i) StorePair(outA + 16 * i, outB + 16 * i, bytes);
    return;
  }
  __m256i z[8];
  for (int r = 0; r < 8; ++r) {
    // A row of zeros transforms to zeros (the rounder is below one unit of the shift).
    if (r != 0 && static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(x[r], zero))) == 0xFFFFFFFFu) {
      z[r] = zero;
    } else {
      z[r] = IdctRowPair(x[r], kRowTables[r]);
    }
  }
  const __m256i tan1 = _mm256_set1_epi16(kTan1);
  const __m256i tan2 = _mm256_set1_epi16(kTan2);
  const __m256i tan3 = _mm256_set1_epi16(kTan3m1);
  const __m256i cos4 = _mm256_set1_epi16(kCos4m1);
  const __m256i u = _mm256_adds_epi16(z[1], _mm256_mulhi_epi16(z[7], tan1));
  const __m256i v = _mm256_subs_epi16(_mm256_mulhi_epi16(z[1], tan1), z[7]);
  const __m256i p = _mm256_adds_epi16(z[3], _mm256_adds_epi16(_mm256_mulhi_epi16(z[5], tan3), z[5]));
  const __m256i qq = _mm256_subs_epi16(_mm256_adds_epi16(_mm256_mulhi_epi16(z[3], tan3), z[3]), z[5]);
  const __m256i o0 = _mm256_adds_epi16(u, p);
  const __m256i o3 = _mm256_subs_epi16(v, qq);
  const __m256i s1 = _mm256_subs_epi16(u, p);
  const __m256i s2 = _mm256_adds_epi16(v, qq);
  const __m256i sa = _mm256_adds_epi16(s1, s2);
  const __m256i sd = _mm256_subs_epi16(s1, s2);
  const __m256i o1 = _mm256_adds_epi16(_mm256_mulhi_epi16(sa, cos4), sa);
  const __m256i o2 = _mm256_adds_epi16(_mm256_mulhi_epi16(sd, cos4), sd);
  const __m256i t2 = _mm256_adds_epi16(z[2], _mm256_mulhi_epi16(z[6], tan2));
  const __m256i t6 = _mm256_subs_epi16(_mm256_mulhi_epi16(z[2], tan2), z[6]);
  const __m256i e04p = _mm256_adds_epi16(z[0], z[4]);
  const __m256i e04m = _mm256_subs_epi16(z[0], z[4]);
  const __m256i e0 = _mm256_adds_epi16(e04p, t2);
  const __m256i e3 = _mm256_subs_epi16(e04p, t2);
  const __m256i e1 = _mm256_adds_epi16(e04m, t6);
  const __m256i e2 = _mm256_subs_epi16(e04m, t6);
  const __m256i y0 = FinishPair(_mm256_adds_epi16(e0, o0));
  const __m256i y7 = FinishPair(_mm256_subs_epi16(e0, o0));
  const __m256i y1 = FinishPair(_mm256_adds_epi16(e1, o1));
  const __m256i y6 = FinishPair(_mm256_subs_epi16(e1, o1));
  const __m256i y2 = FinishPair(_mm256_adds_epi16(e2, o2));
  const __m256i y5 = FinishPair(_mm256_subs_epi16(e2, o2));
  const __m256i y3 = FinishPair(_mm256_adds_epi16(e3, o3));
  const __m256i y4 = FinishPair(_mm256_subs_epi16(e3, o3));
  StorePair(outA + 0, outB + 0, _mm256_packus_epi16(y0, y1));
  StorePair(outA + 16, outB + 16, _mm256_packus_epi16(y2, y3));
  StorePair(outA + 32, outB + 32, _mm256_packus_epi16(y4, y5));
  StorePair(outA + 48, outB + 48, _mm256_packus_epi16(y6, y7));
}

void JpegIdctBlockDcOnly(const int16_t* coef, const uint16_t* q, uint8_t* out) {
  *out = Clamp255(((coef[0] * static_cast<int32_t>(q[0]) + 4) >> 3) + 128);
}

namespace {

void IdctMcuScalar(const rgJpegDecoder& d, int16_t* coef) {
  uint8_t* out = reinterpret_cast<uint8_t*>(coef);
  for (int32_t b = 0; b < d.idctBlocks_; ++b)
    JpegIdctBlockScalar(coef + 64 * b, d.blockQuant_[b], out + 64 * b);
}

void IdctMcuSse2(const rgJpegDecoder& d, int16_t* coef) {
  uint8_t* out = reinterpret_cast<uint8_t*>(coef);
  for (int32_t b = 0; b < d.idctBlocks_; ++b)
    JpegIdctBlockSse2(coef + 64 * b, d.blockQuant_[b], out + 64 * b);
}

void IdctMcuAvx2(const rgJpegDecoder& d, int16_t* coef) {
  uint8_t* out = reinterpret_cast<uint8_t*>(coef);
  int32_t b = 0;
  for (; b + 2 <= d.idctBlocks_; b += 2)
    JpegIdctBlockPairAvx2(coef + 64 * b, d.blockQuant_[b], out + 64 * b, coef + 64 * (b + 1),
                          d.blockQuant_[b + 1], out + 64 * (b + 1));
  if (b < d.idctBlocks_) JpegIdctBlockSse2(coef + 64 * b, d.blockQuant_[b], out + 64 * b);
}

void IdctMcuDcOnly(const rgJpegDecoder& d, int16_t* coef) {
  uint8_t* out = reinterpret_cast<uint8_t*>(coef);
  for (int32_t b = 0; b < d.idctBlocks_; ++b)
    JpegIdctBlockDcOnly(coef + 64 * b, d.blockQuant_[b], out + b);
}

}  // namespace

JpegIdctMcuFn SelectJpegIdct(bool oneEighth) {
  if (oneEighth) return IdctMcuDcOnly;
  // AVX2 gives the SSE2 routine's samples, two blocks at a time.
  if (CpuFeatures.sse2 && CanUseAvx2()) return IdctMcuAvx2;
  return CpuFeatures.sse2 ? IdctMcuSse2 : IdctMcuScalar;
}

JpegIdctBlockFn SelectJpegIdctBlock(bool oneEighth) {
  if (oneEighth) return JpegIdctBlockDcOnly;
  return CpuFeatures.sse2 ? JpegIdctBlockSse2 : JpegIdctBlockScalar;
}
