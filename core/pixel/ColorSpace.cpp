/*
 * Converts rows of four-byte pixels in place from CMYK, YCCK, YCbCr, Lab or XYZ into B, G, R, A
 * order with opaque alpha, and float XYZ pixels into encoded float BGRA. YCbCr has a table-driven
 * scalar loop and SSE2, SSSE3 and AVX2 loops. YCbCrRun picks one of them from the CPU flags. Each
 * vector loop converts whole groups of 8 or 16 pixels and passes the remainder to the next
 * narrower routine, which ends in the scalar loop. ConvertYCbCrRows first asks YCbCrTaskPlan
 * whether to split a long run into chunks that run as parallel tasks.
 */
#include "core/pixel/ColorSpace.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "core/foundation/CpuFeatures.h"
#include "core/pixel/PixelConvert.h"
#include "platform/Tasks.h"

namespace {

inline uint8_t ClampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Truncates toward zero and clamps to 0..255 (clamping first keeps the conversion defined).
inline uint8_t TruncClampByte(float v) {
  // NaN fails the comparison and gives 0. Values truncate toward zero, so 254.9 gives 254.
  if (!(v > 0.0f)) return 0;  // also catches NaN
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(static_cast<int>(v));
}

// sRGB-encoded linear value as a byte: 0 at or below 0, 255 at or above 1.
inline uint8_t EncodedToByte(float linear) {
  const float v = EncodeSRGB(linear);
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  // Rounds to nearest: an encoded 0.5 gives 127.5 + 0.5 = 128.
  return static_cast<uint8_t>(static_cast<int>(v * 255.0f + 0.5f));
}

// ---------------------------------------------------------------------------------------------
// YCbCr tables

struct YCbCrTables {
  int16_t crR[256];  // round(1.402 (Cr - 128))
  int16_t cbB[256];  // round(1.772 (Cb - 128))
  int16_t crG[256];  // (128 - Cr) x 183
  int16_t cbG[256];  // (128 - Cb) x 88 + 128
  // Worked entries: crR[255] = round(1.402 x 127) = 178, cbB[255] = round(1.772 x 127) = 225, and
  // crG[0] = 128 x 183 = 23424, which still fits in int16_t.
  YCbCrTables() {
    for (int i = 0; i < 256; ++i) {
      crR[i] = static_cast<int16_t>(std::lround(1.402 * (i - 128)));
      cbB[i] = static_cast<int16_t>(std::lround(1.772 * (i - 128)));
      crG[i] = static_cast<int16_t>((128 - i) * 183);
      cbG[i] = static_cast<int16_t>((128 - i) * 88 + 128);
    }
  }
};

const YCbCrTables& Tables() {
  // A function-local static, so the tables are built once on first use, and C++ makes that first
  // build thread-safe.
  static const YCbCrTables tables;
  return tables;
}

void YCbCrPlain(uint8_t* p, size_t count) {
  const YCbCrTables& t = Tables();
  for (size_t i = 0; i < count; ++i, p += 4) {
    // Byte 0 holds Y, byte 1 Cb and byte 2 Cr. The same four bytes then receive B, G, R and 255.
    // For example, Y 100 with Cb and Cr at 128 gives 0 from every term and a grey of 100.
    const int y = p[0], cb = p[1], cr = p[2];
    const int r = y + t.crR[cr];
    // The green term shifts right and so rounds down: Cr 200 (x = 72) with Cb 128 gives -13176 +
    // 128 = -13048, and -13048 >> 8 = -51.
    const int g = y + ((t.crG[cr] + t.cbG[cb]) >> 8);
    const int b = y + t.cbB[cb];
    p[0] = ClampByte(b);
    p[1] = ClampByte(g);
    p[2] = ClampByte(r);
    p[3] = 255;
  }
}

// The vector path computes the table entries arithmetically. The fixed-point factors reproduce
// the rounded tables exactly for every chroma value (x = chroma - 128):
//   round(1.402 x) = (x * 22970 + 8178) >> 14,  round(1.772 x) = (x * 29033 + 8164) >> 14,
//   green term    = (-183 x_cr - 88 x_cb + 128) >> 8.
// Each product is formed with _mm_madd_epi16 on (value, 1) or (x_cr, x_cb) pairs.
void YCbCrSse2(uint8_t* p, size_t count) {
  const __m128i low8 = _mm_set1_epi32(0xFF);
  const __m128i bias = _mm_set1_epi16(128);
  const __m128i one = _mm_set1_epi16(1);
  const __m128i kR = _mm_set1_epi32((8178 << 16) | 22970);
  const __m128i kB = _mm_set1_epi32((8164 << 16) | 29033);
  // The low half of each pair (-183) meets x_cr and the high half (-88) meets x_cb, because the
  // unpacks below put cr first in each pair.
  const __m128i kG = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(-88 & 0xFFFF) << 16) |
                                                         static_cast<uint32_t>(-183 & 0xFFFF)));
  const __m128i g128 = _mm_set1_epi32(128);
  const __m128i alpha = _mm_set1_epi16(255);
  size_t i = 0;
  for (; i + 8 <= count; i += 8, p += 32) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    // Masking each 32-bit pixel down to one byte leaves values of 0..255, so the signed pack to
    // words never saturates. The words keep pixel order 0..7.
    const __m128i y = _mm_packs_epi32(_mm_and_si128(v0, low8), _mm_and_si128(v1, low8));
    // Subtracting the bias gives chroma offsets of -128..127, the x of the formulas.
    const __m128i cb = _mm_sub_epi16(
        _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(v0, 8), low8),
                        _mm_and_si128(_mm_srli_epi32(v1, 8), low8)),
        bias);
    const __m128i cr = _mm_sub_epi16(
        _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(v0, 16), low8),
                        _mm_and_si128(_mm_srli_epi32(v1, 16), low8)),
        bias);
    // Red and blue: (x, 1) pairs against (factor, rounding).
    const __m128i rLo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(cr, one), kR), 14);
    const __m128i rHi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(cr, one), kR), 14);
    const __m128i bLo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(cb, one), kB), 14);
    const __m128i bHi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(cb, one), kB), 14);
    // Green: (x_cr, x_cb) pairs against (-183, -88), + 128, >> 8.
    const __m128i gLo = _mm_srai_epi32(
        _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(cr, cb), kG), g128), 8);
    const __m128i gHi = _mm_srai_epi32(
        _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(cr, cb), kG), g128), 8);
    // Sums reach at most 255 + 225 = 480 and at least 0 - 226, which fit in words. Clamping to
    // 0..255 is left to the unsigned byte pack.
    const __m128i r = _mm_add_epi16(y, _mm_packs_epi32(rLo, rHi));
    const __m128i g = _mm_add_epi16(y, _mm_packs_epi32(gLo, gHi));
    const __m128i b = _mm_add_epi16(y, _mm_packs_epi32(bLo, bHi));
    // Saturate to bytes and interleave: [B0..B7 G0..G7], [R0..R7 A0..A7].
    const __m128i bg = _mm_packus_epi16(b, g);
    const __m128i ra = _mm_packus_epi16(r, alpha);
    // Pairing the low and high halves gives B0 G0 B1 G1 ... and R0 A0 R1 A1 .... The 16-bit
    // unpacks then join them into B G R A for each pixel.
    const __m128i bgPairs = _mm_unpacklo_epi8(bg, _mm_srli_si128(bg, 8));
    const __m128i raPairs = _mm_unpacklo_epi8(ra, _mm_srli_si128(ra, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_unpacklo_epi16(bgPairs, raPairs));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), _mm_unpackhi_epi16(bgPairs, raPairs));
  }
  // p already points past the converted groups, so the fewer than 8 pixels left go to the scalar
  // loop.
  YCbCrPlain(p, count - i);
}

// SSSE3: eight pixels in 16-bit lanes throughout, with the same exact results.
//   The shuffles pick Y, Cb and Cr out of the pixels as zero-extended words.
//   Red and blue: _mm_mulhrs_epi16(2x, f) = (x * f + 8192) >> 14, which equals the rounded tables
//   for every x in -128..127 with f = 22970 (1.402) and f = 29033 (1.772).
//   Green: floor((-183 x_cr - 88 x_cb + 128) / 256) = ((-183 x_cr >> 1) - 44 x_cb + 64) >> 7,
//   because -88 x_cb + 128 is even; every intermediate fits in 16 bits.
// The interleave packs (B, R) and (G, 255) and merges them into BGRA with byte and word unpacks.
__attribute__((target("ssse3"))) void YCbCrSsse3(uint8_t* p, size_t count) {
  // Byte 0 of every pixel (Y) goes into the low four words and byte 1 (Cb) into the high four
  // words. An index of -1 writes zero bytes, so every value comes out zero-extended.
  const __m128i shYCb = _mm_setr_epi8(0, -1, 4, -1, 8, -1, 12, -1, 1, -1, 5, -1, 9, -1, 13, -1);
  const __m128i shCr = _mm_setr_epi8(2, -1, 6, -1, 10, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i bias = _mm_set1_epi16(128);
  const __m128i kR = _mm_set1_epi16(22970);
  const __m128i kB = _mm_set1_epi16(29033);
  const __m128i kGr = _mm_set1_epi16(-183);
  const __m128i kGb = _mm_set1_epi16(-44);
  const __m128i g64 = _mm_set1_epi16(64);
  const __m128i alpha = _mm_set1_epi16(255);
  size_t i = 0;
  for (; i + 8 <= count; i += 8, p += 32) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i a0 = _mm_shuffle_epi8(v0, shYCb);  // Y0..Y3, Cb0..Cb3
    const __m128i a1 = _mm_shuffle_epi8(v1, shYCb);
    // Joining the low halves gives Y for pixels 0-3 followed by 4-7, and joining the high halves
    // gives Cb in the same order.
    const __m128i y = _mm_unpacklo_epi64(a0, a1);
    const __m128i cb = _mm_sub_epi16(_mm_unpackhi_epi64(a0, a1), bias);
    const __m128i cr = _mm_sub_epi16(
        _mm_unpacklo_epi64(_mm_shuffle_epi8(v0, shCr), _mm_shuffle_epi8(v1, shCr)), bias);
    // Worked red term at x = 127: 127 x 22970 + 8192 = 2925382, and 2925382 >> 14 = 178, which
    // equals the table's round(1.402 x 127).
    const __m128i rt = _mm_mulhrs_epi16(_mm_add_epi16(cr, cr), kR);
    const __m128i bt = _mm_mulhrs_epi16(_mm_add_epi16(cb, cb), kB);
    // Worked green term at x_cr = 72 and x_cb = 0: -13176 >> 1 = -6588, then -6588 + 64 = -6524,
    // and -6524 >> 7 = -51, the same as the scalar loop. The extremes (23424 and 5632) stay within
    // 16 bits.
    const __m128i gt = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_srai_epi16(_mm_mullo_epi16(cr, kGr), 1),
                                    _mm_mullo_epi16(cb, kGb)),
                      g64),
        7);
    // br holds B0..B7 then R0..R7, and ga holds G0..G7 then eight 255s. The byte unpacks therefore
    // give B G pairs and R A pairs, which the word unpacks merge into pixels.
    const __m128i br = _mm_packus_epi16(_mm_add_epi16(y, bt), _mm_add_epi16(y, rt));
    const __m128i ga = _mm_packus_epi16(_mm_add_epi16(y, gt), alpha);
    const __m128i bg = _mm_unpacklo_epi8(br, ga);
    const __m128i ra = _mm_unpackhi_epi8(br, ga);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_unpacklo_epi16(bg, ra));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), _mm_unpackhi_epi16(bg, ra));
  }
  YCbCrPlain(p, count - i);
}

// AVX2: the SSSE3 arithmetic on sixteen pixels. Every step stays within 128-bit lanes; lane 0
// carries pixels 0-3 and 8-11, lane 1 pixels 4-7 and 12-15, and the final word unpacks put
// pixels 0-7 and 8-15 back in order, so no lane crossing is needed.
__attribute__((target("avx2"))) void YCbCrAvx2(uint8_t* p, size_t count) {
  // The byte shuffle works within each 128-bit half, so the SSSE3 pattern is repeated for the
  // upper half.
  const __m256i shYCb = _mm256_setr_epi8(0, -1, 4, -1, 8, -1, 12, -1, 1, -1, 5, -1, 9, -1, 13, -1,
                                         0, -1, 4, -1, 8, -1, 12, -1, 1, -1, 5, -1, 9, -1, 13, -1);
  const __m256i shCr = _mm256_setr_epi8(2, -1, 6, -1, 10, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                        2, -1, 6, -1, 10, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i bias = _mm256_set1_epi16(128);
  const __m256i kR = _mm256_set1_epi16(22970);
  const __m256i kB = _mm256_set1_epi16(29033);
  const __m256i kGr = _mm256_set1_epi16(-183);
  const __m256i kGb = _mm256_set1_epi16(-44);
  const __m256i g64 = _mm256_set1_epi16(64);
  const __m256i alpha = _mm256_set1_epi16(255);
  size_t i = 0;
  // Sixteen pixels (64 bytes) per step. The lane layout described above keeps the output in pixel
  // order.
  for (; i + 16 <= count; i += 16, p += 64) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i a0 = _mm256_shuffle_epi8(v0, shYCb);
    const __m256i a1 = _mm256_shuffle_epi8(v1, shYCb);
    const __m256i y = _mm256_unpacklo_epi64(a0, a1);
    const __m256i cb = _mm256_sub_epi16(_mm256_unpackhi_epi64(a0, a1), bias);
    const __m256i cr = _mm256_sub_epi16(
        _mm256_unpacklo_epi64(_mm256_shuffle_epi8(v0, shCr), _mm256_shuffle_epi8(v1, shCr)), bias);
    const __m256i rt = _mm256_mulhrs_epi16(_mm256_add_epi16(cr, cr), kR);
    const __m256i bt = _mm256_mulhrs_epi16(_mm256_add_epi16(cb, cb), kB);
    const __m256i gt = _mm256_srai_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_srai_epi16(_mm256_mullo_epi16(cr, kGr), 1),
                                          _mm256_mullo_epi16(cb, kGb)),
                         g64),
        7);
    const __m256i br = _mm256_packus_epi16(_mm256_add_epi16(y, bt), _mm256_add_epi16(y, rt));
    const __m256i ga = _mm256_packus_epi16(_mm256_add_epi16(y, gt), alpha);
    const __m256i bg = _mm256_unpacklo_epi8(br, ga);
    const __m256i ra = _mm256_unpackhi_epi8(br, ga);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_unpacklo_epi16(bg, ra));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), _mm256_unpackhi_epi16(bg, ra));
  }
  // A remainder of up to 15 pixels goes to the SSSE3 routine. That routine converts one more group
  // of 8 if possible and passes the rest to the scalar loop.
  YCbCrSsse3(p, count - i);
}

// Each path needs the flags of the ones below it, so that switching SSE2 off forces the plain
// loop whatever else is set.
void YCbCrRun(uint8_t* p, size_t count) {
  if (!CpuFeatures.sse2) {
    YCbCrPlain(p, count);
  } else if (!CpuFeatures.ssse3) {
    YCbCrSse2(p, count);
  } else if (CanUseAvx2()) {
    YCbCrAvx2(p, count);
  } else {
    YCbCrSsse3(p, count);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void ConvertCMYKRows(void* pixels, size_t count, bool inverted) {
  uint8_t* p = static_cast<uint8_t*>(pixels);
  for (size_t i = 0; i < count; ++i, p += 4) {
    // In inverted mode the stored bytes are used as they are; otherwise each channel is
    // complemented first.
    unsigned c = p[0], m = p[1], y = p[2], k = p[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    // Each product is at most 255 x 255 and is divided by 255. Yellow lands in byte 0 (blue),
    // magenta in byte 1 and cyan in byte 2. For example, a stored cyan of 55 with black 0 in the
    // plain mode becomes 200 x 255 / 255 = 200 red.
    p[0] = static_cast<uint8_t>(y * k / 255);
    p[1] = static_cast<uint8_t>(m * k / 255);
    p[2] = static_cast<uint8_t>(c * k / 255);
    p[3] = 255;
  }
}

void ConvertYCCKRows(void* pixels, size_t count) {
  uint8_t* p = static_cast<uint8_t*>(pixels);
  for (size_t i = 0; i < count; ++i, p += 4) {
    const float y = p[0];
    // Cb and Cr become offsets of -128..127; k scales black from 0..255 to 0..1.
    const float cb = static_cast<float>(p[1] - 128);
    const float cr = static_cast<float>(p[2] - 128);
    const float k = static_cast<float>(p[3]) * 0.003921569f;
    // Worked pixel: Y 0, Cb and Cr 128, K 255 gives k near 1, so r = 255 + 8 = 263, which clamps
    // to 255. Green and blue are both 255.
    const float r = (255.0f - (y + 0.5f * 1.402f * cr)) * k + 8.0f;
    const float g = (255.0f - (y - 0.5f * (0.34414f * cb + 0.71414f * cr))) * k;
    const float b = (255.0f - (y + 0.5f * 1.772f * cb)) * k;
    p[0] = TruncClampByte(b);
    p[1] = TruncClampByte(g);
    p[2] = TruncClampByte(r);
    p[3] = 255;
  }
}

// Splits count into n tasks of *chunk pixels each. n is count divided by kYCbCrMinTaskPixels,
// capped at four per processor and never below 1. With fewer than two processors, or a nonzero
// ParallelNesting, n stays 1 and the chunk is the whole count.
uint32_t YCbCrTaskPlan(size_t count, size_t* chunk) {
  uint32_t n = 1;
  const uint32_t processors = CpuFeatures.processorCount;
  if (processors >= 2 && ParallelNesting.load(std::memory_order_acquire) == 0) {
    const size_t byLength = count / kYCbCrMinTaskPixels;
    const size_t cap = static_cast<size_t>(processors) * 4;
    n = static_cast<uint32_t>(std::min(byLength, cap));
    if (n < 1) n = 1;
  }
  // The chunk rounds up: 1000 pixels in 3 tasks gives a chunk of 334, covering 0-333, 334-667 and
  // 668-999.
  if (chunk) *chunk = n > 1 ? (count + n - 1) / n : count;
  return n;
}

void ConvertYCbCrRows(void* pixels, size_t count) {
  uint8_t* p = static_cast<uint8_t*>(pixels);
  size_t chunk = 0;
  const uint32_t n = YCbCrTaskPlan(count, &chunk);
  if (n <= 1) {
    YCbCrRun(p, count);
    return;
  }
  ParallelSection section;
  plat::TaskGroup group;
  for (uint32_t t = 0; t < n; ++t) {
    const size_t start = static_cast<size_t>(t) * chunk;
    // Rounding the chunk up can leave trailing tasks with nothing to do. For example, 5 pixels in
    // 4 tasks gives a chunk of 2, so the fourth start, 6, is past the end.
    if (start >= count) break;
    const size_t length = std::min(chunk, count - start);
    uint8_t* run = p + start * 4;
    // Each task gets its own disjoint range of pixels, captured by value. Wait blocks until every
    // task has finished, so the buffer stays in use only for the duration of this call.
    group.Run([run, length] { YCbCrRun(run, length); });
  }
  group.Wait();
}

void ConvertLabRows(void* pixels, size_t count) {
  uint8_t* p = static_cast<uint8_t*>(pixels);
  for (size_t i = 0; i < count; ++i, p += 4) {
    // Byte 0 is scaled to L in 0..100, and bytes 1 and 2 are read as signed a and b values of
    // -128..127.
    const float l = static_cast<float>(p[0]) * 0.39215687f;
    const float a = static_cast<float>(static_cast<int8_t>(p[1]));
    const float bb = static_cast<float>(static_cast<int8_t>(p[2]));
    float y;
    // At L 8 and above, Y = ((L + 16) / 116)^3, written with 1/116 and 16/116. Below 8 the linear
    // branch scales L down instead.
    if (l >= 8.0f) {
      const float t = l * 0.00862069f + 0.13793103f;
      y = t * t * t;
    } else {
      y = l * 0.001107052f;
    }
    // fx and fy differ by a / 500, and fy and fz by b / 200. Cubing and the X and Z factors give
    // XYZ.
    const float fy = std::cbrt(y);
    const float fx = fy + a * 0.002f;
    const float fz = fy - bb * 0.005f;
    const float x = fx * fx * fx * 0.950456f;
    const float z = fz * fz * fz * 1.088754f;
    // The result is linear RGB times 255, with no transfer curve, truncated by TruncClampByte.
    // Worked pixel: byte 255 with a = b = 0 gives X 0.950456, Y 1 and Z 1.088754, so red is about
    // 1.00001 x 255, which clamps to 255.
    const float r = (3.2404814f * x - 1.5371516f * y - 0.49853632f * z) * 255.0f;
    const float g = (-0.969255f * x + 1.87599f * y + 0.041555926f * z) * 255.0f;
    const float b = (0.05564664f * x - 0.20404133f * y + 1.057311f * z) * 255.0f;
    p[0] = TruncClampByte(b);
    p[1] = TruncClampByte(g);
    p[2] = TruncClampByte(r);
    p[3] = 255;
  }
}

namespace {
struct LinearRGB {
  float r, g, b;
};
// Matrix from XYZ to linear R, G and B. Results can fall outside 0..1 and are left unclamped here.
inline LinearRGB XYZToLinear(float x, float y, float z) {
  return {3.2406f * x - 1.5372f * y - 0.4986f * z, -0.9689f * x + 1.8758f * y + 0.0415f * z,
          0.0557f * x - 0.204f * y + 1.057f * z};
}
}  // namespace

void ConvertXYZRows(void* pixels, size_t count) {
  uint8_t* p = static_cast<uint8_t*>(pixels);
  for (size_t i = 0; i < count; ++i, p += 4) {
    // Each byte is divided by 255 (the factor 0.003921569) before the matrix. EncodedToByte then
    // encodes each channel and clamps and rounds it to a byte, in B, G, R order.
    const LinearRGB c = XYZToLinear(static_cast<float>(p[0]) * 0.003921569f,
                                    static_cast<float>(p[1]) * 0.003921569f,
                                    static_cast<float>(p[2]) * 0.003921569f);
    p[0] = EncodedToByte(c.b);
    p[1] = EncodedToByte(c.g);
    p[2] = EncodedToByte(c.r);
    p[3] = 255;
  }
}

void ConvertXYZFloatRows(float* pixels, size_t count) {
  float* p = pixels;
  for (size_t i = 0; i < count; ++i, p += 4) {
    // Same matrix and channel order as the byte version, but the loop neither clamps nor rounds.
    // Alpha is set to 1.0.
    const LinearRGB c = XYZToLinear(p[0], p[1], p[2]);
    p[0] = EncodeSRGB(c.b);
    p[1] = EncodeSRGB(c.g);
    p[2] = EncodeSRGB(c.r);
    p[3] = 1.0f;
  }
}
