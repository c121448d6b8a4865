// Output of one MCU's samples into the destination: the sample of frame component c goes to byte
// c of each pixel. Chroma that is subsampled is upsampled inside its own block (no samples of the
// neighbouring blocks are used), so every MCU is written on its own.
//
// Each layout has a one-eighth variant (one sample per block), an SSE2 variant and a plain one;
// the SSE2 variants write exactly the bytes of the plain ones. The fourth byte of the pixels of a
// three-component picture is written as 255.
#include <emmintrin.h>

#include <cstring>

#include "core/foundation/CpuFeatures.h"
#include "formats/codecs/jpeg/JpegDecoder.h"

namespace {

// ---- Upsampling helpers (in-block) ----

// 8 samples to 16 along a line: out0 = s0, inner pairs (3a + b + 2) >> 2 and (a + 3b + 2) >> 2,
// out15 = s7. step is the distance between samples in both arrays.
inline void Upsample2Line(const uint8_t* s, int sstep, uint8_t* o, int ostep) {
  // Example: neighbours a = 100 and b = 200 give (300 + 200 + 2) >> 2 = 125 and (100 + 600 + 2) >>
  // 2 = 175, the first nearer a; the two end samples are copied, not blended.
  o[0] = s[0];
  for (int k = 0; k < 7; ++k) {
    const int a = s[k * sstep];
    const int b = s[(k + 1) * sstep];
    o[(2 * k + 1) * ostep] = static_cast<uint8_t>((3 * a + b + 2) >> 2);
    o[(2 * k + 2) * ostep] = static_cast<uint8_t>((a + 3 * b + 2) >> 2);
  }
  o[15 * ostep] = s[7 * sstep];
}

// 8 x 8 samples to 16 x 16: vertically into 10-bit sums (edge rows 4 s, inner rows 3a + b and
// a + 3b), then horizontally (edge columns (t + 2) >> 2, inner (3t + t' + 8) >> 4).
void Upsample2x2(const uint8_t* s, uint8_t* o /* 16 x 16 */) {
  // The vertical sums carry a factor of 4 (at most 4 * 255 = 1020), and the horizontal pass
  // divides by 16 overall. If all samples equal v, the edges give (4v + 2) >> 2 = v and the inner
  // outputs (12v + 4v + 8) >> 4 = v, so flat chroma stays flat.
  uint16_t t[16][8];
  for (int x = 0; x < 8; ++x) {
    t[0][x] = static_cast<uint16_t>(4 * s[x]);
    for (int k = 0; k < 7; ++k) {
      const int a = s[8 * k + x];
      const int b = s[8 * (k + 1) + x];
      t[2 * k + 1][x] = static_cast<uint16_t>(3 * a + b);
      t[2 * k + 2][x] = static_cast<uint16_t>(a + 3 * b);
    }
    t[15][x] = static_cast<uint16_t>(4 * s[56 + x]);
  }
  for (int y = 0; y < 16; ++y) {
    const uint16_t* r = t[y];
    uint8_t* out = o + 16 * y;
    out[0] = static_cast<uint8_t>((r[0] + 2) >> 2);
    for (int k = 0; k < 7; ++k) {
      // Example: neighbour sums 400 and 800 give (1200 + 800 + 8) >> 4 = 125 and (400 + 2400 + 8)
      // >> 4 = 175.
      out[2 * k + 1] = static_cast<uint8_t>((3 * r[k] + r[k + 1] + 8) >> 4);
      out[2 * k + 2] = static_cast<uint8_t>((r[k] + 3 * r[k + 1] + 8) >> 4);
    }
    out[15] = static_cast<uint8_t>((r[7] + 2) >> 2);
  }
}

// Once written by Store32 on a little-endian machine, a, b and c fill bytes 0 to 2 and 255 fills
// byte 3, e.g. (10, 20, 30) becomes bytes 10 20 30 255.
inline uint32_t Pixel3(uint8_t a, uint8_t b, uint8_t c) {
  return uint32_t{a} | (uint32_t{b} << 8) | (uint32_t{c} << 16) | 0xFF000000u;
}

// memcpy allows an unaligned destination without breaking aliasing rules.
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// ---- Plain variants ----

void OutGrey(const rgJpegDecoder& d, uint8_t* dst, const uint8_t* s) {
  // Grey output is one byte per pixel, so each of the block's 8 rows is copied to its own
  // destination row, stride_ bytes apart.
  for (int y = 0; y < 8; ++y) std::memcpy(dst + y * static_cast<size_t>(d.stride_), s + 8 * y, 8);
}

// s holds three 64-sample blocks back to back, Y at 0, Cb at 64 and Cr at 128, one pixel per
// sample.
void Out444(const rgJpegDecoder& d, uint8_t* dst, const uint8_t* s) {
  for (int y = 0; y < 8; ++y) {
    uint8_t* row = dst + y * static_cast<size_t>(d.stride_);
    for (int x = 0; x < 8; ++x)
      Store32(row + 4 * x, Pixel3(s[8 * y + x], s[64 + 8 * y + x], s[128 + 8 * y + x]));
  }
}

// Four 1 x 1 blocks at 0, 64, 128 and 192 become bytes 0 to 3 of each pixel, with no 255 fill.
void OutCmyk(const rgJpegDecoder& d, uint8_t* dst, const uint8_t* s) {
  for (int y = 0; y < 8; ++y) {
    uint8_t* row = dst + y * static_cast<size_t>(d.stride_);
    for (int x = 0; x < 8; ++x) {
      const int i = 8 * y + x;
      row[4 * x + 0] = s[i];
      row[4 * x + 1] = s[64 + i];
      row[4 * x + 2] = s[128 + i];
      row[4 * x + 3] = s[192 + i];
    }
  }
}

// The MCU holds six blocks: Y blocks at 0, 64, 128 and 192, laid out 0 1 over 2 3, then Cb at 256
// and Cr at 320; the output is 16 x 16 pixels.
void Out420(const rgJpegDecoder& d, uint8_t* dst, const uint8_t* s) {
  uint8_t cb[256];
  uint8_t cr[256];
  Upsample2x2(s + 256, cb);
  Upsample2x2(s + 320, cr);
  for (int y = 0; y < 16; ++y) {
    uint8_t* row = dst + y * static_cast<size_t>(d.stride_);
    // y & 7 picks the row inside the block, e.g. y = 9 reads row 1 of block 2 at offset 136.
    const uint8_t* yl = s + (y < 8 ? 0 : 128) + 8 * (y & 7);  // block 0 / 2
    for (int x = 0; x < 16; ++x) {
      const uint8_t lum = x < 8 ? yl[x] : yl[64 + x - 8];        // block 1 / 3 on the right
      Store32(row + 4 * x, Pixel3(lum, cb[16 * y + x], cr[16 * y + x]));
    }
  }
}

// Y blocks 0 and 1 sit side by side, with Cb at 128 and Cr at 192; each chroma row is widened to
// 16 samples and the output is 16 x 8 pixels.
void Out422(const rgJpegDecoder& d, uint8_t* dst, const uint8_t* s) {
  for (int y = 0; y < 8; ++y) {
    uint8_t cb[16];
    uint8_t cr[16];
    Upsample2Line(s + 128 + 8 * y, 1, cb, 1);
    Upsample2Line(s + 192 + 8 * y, 1, cr, 1);
    uint8_t* row = dst + y * static_cast<size_t>(d.stride_);
    for (int x = 0; x < 16; ++x) {
      const uint8_t lum = x < 8 ? s[8 * y + x] : s[64 + 8 * y + x - 8];
      Store32(row + 4 * x, Pixel3(lum, cb[x], cr[x]));
    }
  }
}

// Y blocks 0 and 1 sit one above the other, with Cb at 128 and Cr at 192; each chroma column is
// stretched down with step 8 in both source and target, and the output is 8 x 16 pixels.
void Out440(const rgJpegDecoder& d, uint8_t* dst, const uint8_t* s) {
  uint8_t cb[128];
  uint8_t cr[128];
  for (int x = 0; x < 8; ++x) {
    Upsample2Line(s + 128 + x, 8, cb + x, 8);
    Upsample2Line(s + 192 + x, 8, cr + x, 8);
  }
  for (int y = 0; y < 16; ++y) {
    uint8_t* row = dst + y * static_cast<size_t>(d.stride_);
    // Block 1 directly follows block 0, so s + 8 * y for y = 8 to 15 runs on into block 1.
    const uint8_t* yl = s + 8 * y;  // blocks 0 and 1 one above the other
    for (int x = 0; x < 8; ++x) Store32(row + 4 * x, Pixel3(yl[x], cb[8 * y + x], cr[8 * y + x]));
  }
}

// ---- One-eighth variants (one sample per block) ----

void OutGrey8(const rgJpegDecoder&, uint8_t* dst, const uint8_t* s) { dst[0] = s[0]; }

// In the one-eighth mode each block gives one sample, so s is indexed by block number and each
// luma block becomes one pixel.
void Out4448(const rgJpegDecoder&, uint8_t* dst, const uint8_t* s) {
  Store32(dst, Pixel3(s[0], s[1], s[2]));
}

void OutCmyk8(const rgJpegDecoder&, uint8_t* dst, const uint8_t* s) {
  dst[0] = s[0];
  dst[1] = s[1];
  dst[2] = s[2];
  dst[3] = s[3];
}

// Luma s[0] to s[3] form a 2 x 2 square of pixels, all sharing Cb s[4] and Cr s[5] without
// interpolation.
void Out4208(const rgJpegDecoder& d, uint8_t* dst, const uint8_t* s) {
  Store32(dst, Pixel3(s[0], s[4], s[5]));
  Store32(dst + 4, Pixel3(s[1], s[4], s[5]));
  Store32(dst + d.stride_, Pixel3(s[2], s[4], s[5]));
  Store32(dst + d.stride_ + 4, Pixel3(s[3], s[4], s[5]));
}

// Two luma samples side by side share Cb s[2] and Cr s[3].
void Out4228(const rgJpegDecoder&, uint8_t* dst, const uint8_t* s) {
  Store32(dst, Pixel3(s[0], s[2], s[3]));
  Store32(dst + 4, Pixel3(s[1], s[2], s[3]));
}

// Two luma samples one above the other share Cb s[2] and Cr s[3].
void Out4408(const rgJpegDecoder& d, uint8_t* dst, const uint8_t* s) {
  Store32(dst, Pixel3(s[0], s[2], s[3]));
  Store32(dst + d.stride_, Pixel3(s[1], s[2], s[3]));
}

// ---- Generic: any layout, any subset of components ----

void OutGeneric(const rgJpegDecoder& d, uint8_t* dst, const uint8_t* s) {
  // Each block of each layout component is expanded rx = hMax_ / h times across and ry = vMax_ / v
  // times down by JpegOutputBlock. E.g. hMax_ = vMax_ = 2 and Cb at 1 x 1 give rx = ry = 2, and
  // the single Cb block fills 16 x 16 pixels in byte l.comp[i].
  const JpegOutputLayout& l = d.outLayout_;
  const int bs = d.oneEighth_ ? 1 : 8;  // samples per block side
  const size_t bpp = d.bytesPerPixel_;
  for (int i = 0; i < l.count; ++i) {
    const int rx = d.hMax_ / l.h[i];
    const int ry = d.vMax_ / l.v[i];
    for (int bv = 0; bv < l.v[i]; ++bv) {
      for (int bh = 0; bh < l.h[i]; ++bh) {
        // A component's blocks lie row by row from firstBlock[i], so block (bh, bv) is number
        // firstBlock + bv * h + bh.
        const int b = l.firstBlock[i] + bv * l.h[i] + bh;
        const uint8_t* samples = d.oneEighth_ ? s + b : s + 64 * b;
        // Each block step moves bs * ry rows down or bs * rx pixels across, e.g. at full size with
        // rx = 2 the block bh = 1 starts 16 pixels, 16 * bpp bytes, to the right.
        uint8_t* p = dst + (static_cast<size_t>(bv) * bs * ry) * d.stride_ +
                     static_cast<size_t>(bh) * bs * rx * bpp;
        JpegOutputBlock(d, p, samples, l.comp[i], rx, ry);
      }
    }
  }
}

// ---- SSE2 variants ----

void Out444Sse2(const rgJpegDecoder& d, uint8_t* dst, const uint8_t* s) {
  // Each pass loads 16 bytes, two block rows, of Y, Cb and Cr; byte unpacks pair Y with Cb and Cr
  // with 255, word unpacks then form Y Cb Cr 255 pixels four to a store, the low halves giving row
  // y and the high halves row y + 1.
  const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
  for (int y = 0; y < 8; y += 2) {
    const __m128i yy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8 * y));
    const __m128i cb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 64 + 8 * y));
    const __m128i cr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 128 + 8 * y));
    const __m128i ycbLo = _mm_unpacklo_epi8(yy, cb);
    const __m128i ycbHi = _mm_unpackhi_epi8(yy, cb);
    const __m128i craLo = _mm_unpacklo_epi8(cr, ff);
    const __m128i craHi = _mm_unpackhi_epi8(cr, ff);
    uint8_t* r0 = dst + y * static_cast<size_t>(d.stride_);
    uint8_t* r1 = r0 + d.stride_;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r0), _mm_unpacklo_epi16(ycbLo, craLo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r0 + 16), _mm_unpackhi_epi16(ycbLo, craLo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r1), _mm_unpacklo_epi16(ycbHi, craHi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r1 + 16), _mm_unpackhi_epi16(ycbHi, craHi));
  }
}

// Horizontal in-block upsampling of one 8-sample row held as 16-bit lanes in the low 8 words
// of t (sums scaled by 4 when wide is set): returns 16 results as two vectors of 8 words.
// Plain rule: edge (t + 2) >> 2, inner (3t + t' + 8) >> 4 for the 2 x 2 case.
inline void Upsample2x2RowSse2(__m128i t, __m128i* lo, __m128i* hi) {
  // next[k] = t[k + 1] (t[7] repeated), prev[k] = t[k - 1] (t[0] repeated).
  const __m128i last = _mm_shufflehi_epi16(t, _MM_SHUFFLE(3, 3, 3, 3));
  const __m128i next = _mm_or_si128(_mm_srli_si128(t, 2),
                                    _mm_slli_si128(_mm_srli_si128(last, 14), 14));
  const __m128i first = _mm_shufflelo_epi16(t, 0);
  const __m128i prev = _mm_or_si128(_mm_slli_si128(t, 2),
                                    _mm_srli_si128(_mm_slli_si128(first, 14), 14));
  // t3 is 3t; the sums stay far inside 16 bits, at most 3 * 1020 + 1020 + 8 = 4088.
  const __m128i t3 = _mm_add_epi16(_mm_add_epi16(t, t), t);
  const __m128i c8 = _mm_set1_epi16(8);
  // even outputs 2k: k = 0 -> edge; else (prev + 3t + 8) >> 4
  // odd outputs 2k+1: k = 7 -> edge; else (3t + next + 8) >> 4
  __m128i even = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t3, prev), c8), 4);
  __m128i odd = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t3, next), c8), 4);
  const __m128i edge = _mm_srli_epi16(_mm_add_epi16(t, _mm_set1_epi16(2)), 2);
  // m0 selects lane 0 and m7 lane 7, where the even and odd results are replaced by the edge
  // value, matching out[0] and out[15] of Upsample2x2; interleaving even and odd then yields
  // outputs 0 to 7 in lo and 8 to 15 in hi.
  const __m128i m0 = _mm_set_epi16(0, 0, 0, 0, 0, 0, 0, -1);
  const __m128i m7 = _mm_set_epi16(-1, 0, 0, 0, 0, 0, 0, 0);
  even = _mm_or_si128(_mm_andnot_si128(m0, even), _mm_and_si128(m0, edge));
  odd = _mm_or_si128(_mm_andnot_si128(m7, odd), _mm_and_si128(m7, edge));
  *lo = _mm_unpacklo_epi16(even, odd);
  *hi = _mm_unpackhi_epi16(even, odd);
}

// Interleaves 16 luma, 16 Cb and 16 Cr samples (as bytes) into 16 pixels with byte 3 = 255.
inline void StorePixels16(uint8_t* row, __m128i y, __m128i cb, __m128i cr) {
  // The byte unpacks followed by word unpacks write 64 bytes holding pixels 0 to 3, 4 to 7, 8 to
  // 11 and 12 to 15 in that order.
  const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
  const __m128i ycbLo = _mm_unpacklo_epi8(y, cb);
  const __m128i ycbHi = _mm_unpackhi_epi8(y, cb);
  const __m128i craLo = _mm_unpacklo_epi8(cr, ff);
  const __m128i craHi = _mm_unpackhi_epi8(cr, ff);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_unpacklo_epi16(ycbLo, craLo));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 16), _mm_unpackhi_epi16(ycbLo, craLo));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 32), _mm_unpacklo_epi16(ycbHi, craHi));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 48), _mm_unpackhi_epi16(ycbHi, craHi));
}

// Reads only 8 bytes and zero-extends them to eight 16-bit lanes.
inline __m128i Load8x16(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                           _mm_setzero_si128());
}

// Uses the same block layout and gives the same bytes as Out420: each output row gets its vertical
// sum (4x on the edges, 3 near + 1 far inside), Upsample2x2RowSse2 does the horizontal step, and
// packus narrows results already within 0 to 255.
void Out420Sse2(const rgJpegDecoder& d, uint8_t* dst, const uint8_t* s) {
  const uint8_t* cbs = s + 256;
  const uint8_t* crs = s + 320;
  __m128i cbRow[8];
  __m128i crRow[8];
  for (int k = 0; k < 8; ++k) {
    cbRow[k] = Load8x16(cbs + 8 * k);
    crRow[k] = Load8x16(crs + 8 * k);
  }
  const __m128i four = _mm_set1_epi16(4);
  for (int y = 0; y < 16; ++y) {
    // Vertical 10-bit sums of this output row.
    __m128i tcb;
    __m128i tcr;
    if (y == 0) {
      tcb = _mm_mullo_epi16(cbRow[0], four);
      tcr = _mm_mullo_epi16(crRow[0], four);
    } else if (y == 15) {
      tcb = _mm_mullo_epi16(cbRow[7], four);
      tcr = _mm_mullo_epi16(crRow[7], four);
    } else {
      // Example y = 4: k = 1, nearer row 2 and farther row 1 give 3 * row2 + row1, the same as
      // t[4] in Upsample2x2.
      const int k = (y - 1) >> 1;
      const __m128i ab = (y & 1) ? cbRow[k] : cbRow[k + 1];   // the nearer row gets 3
      const __m128i af = (y & 1) ? cbRow[k + 1] : cbRow[k];
      const __m128i rb = (y & 1) ? crRow[k] : crRow[k + 1];
      const __m128i rf = (y & 1) ? crRow[k + 1] : crRow[k];
      tcb = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(ab, ab), ab), af);
      tcr = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(rb, rb), rb), rf);
    }
    __m128i cbLo, cbHi, crLo, crHi;
    Upsample2x2RowSse2(tcb, &cbLo, &cbHi);
    Upsample2x2RowSse2(tcr, &crLo, &crHi);
    const __m128i cb = _mm_packus_epi16(cbLo, cbHi);
    const __m128i cr = _mm_packus_epi16(crLo, crHi);
    const uint8_t* yl = s + (y < 8 ? 0 : 128) + 8 * (y & 7);
    // The left 8 luma come from block 0 or 2 and the right 8 from the block 64 bytes further on.
    const __m128i lum = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(yl)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(yl + 64)));
    StorePixels16(dst + y * static_cast<size_t>(d.stride_), lum, cb, cr);
  }
}

// Horizontal upsampling of 8 samples (16-bit lanes): edge s, inner (3a + b + 2) >> 2.
inline __m128i Upsample2RowSse2(__m128i t) {
  // The same neighbour shifts as Upsample2x2RowSse2, but on unscaled samples with (3t + neighbour
  // + 2) >> 2 rounding, at most 4 * 255 + 2.
  const __m128i last = _mm_shufflehi_epi16(t, _MM_SHUFFLE(3, 3, 3, 3));
  const __m128i next = _mm_or_si128(_mm_srli_si128(t, 2),
                                    _mm_slli_si128(_mm_srli_si128(last, 14), 14));
  const __m128i first = _mm_shufflelo_epi16(t, 0);
  const __m128i prev = _mm_or_si128(_mm_slli_si128(t, 2),
                                    _mm_srli_si128(_mm_slli_si128(first, 14), 14));
  const __m128i t3 = _mm_add_epi16(_mm_add_epi16(t, t), t);
  const __m128i c2 = _mm_set1_epi16(2);
  __m128i even = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t3, prev), c2), 2);
  __m128i odd = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t3, next), c2), 2);
  // Lanes 0 and 7 take the sample itself, as Upsample2Line copies s[0] and s[7]; packus returns
  // all 16 results as bytes.
  const __m128i m0 = _mm_set_epi16(0, 0, 0, 0, 0, 0, 0, -1);
  const __m128i m7 = _mm_set_epi16(-1, 0, 0, 0, 0, 0, 0, 0);
  even = _mm_or_si128(_mm_andnot_si128(m0, even), _mm_and_si128(m0, t));
  odd = _mm_or_si128(_mm_andnot_si128(m7, odd), _mm_and_si128(m7, t));
  return _mm_packus_epi16(_mm_unpacklo_epi16(even, odd), _mm_unpackhi_epi16(even, odd));
}

// For each row, Cb and Cr are widened to 16 bytes, and luma comes from block 0 on the left and
// block 1 (64 bytes on) on the right.
void Out422Sse2(const rgJpegDecoder& d, uint8_t* dst, const uint8_t* s) {
  for (int y = 0; y < 8; ++y) {
    const __m128i cb = Upsample2RowSse2(Load8x16(s + 128 + 8 * y));
    const __m128i cr = Upsample2RowSse2(Load8x16(s + 192 + 8 * y));
    const __m128i lum =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 8 * y)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 64 + 8 * y)));
    StorePixels16(dst + y * static_cast<size_t>(d.stride_), lum, cb, cr);
  }
}

// Vertical in-block upsampling: rows a (nearer, weight 3) and b of 8 samples.
inline __m128i Blend31(__m128i a, __m128i b) {
  // Example a = 100, b = 200: (300 + 200 + 2) >> 2 = 125, the same as Upsample2Line's first inner
  // output.
  const __m128i t = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(a, a), a), b);
  return _mm_srli_epi16(_mm_add_epi16(t, _mm_set1_epi16(2)), 2);
}

// Interleaves 8 luma, Cb and Cr samples (16-bit lanes) into 8 pixels with byte 3 = 255.
inline void StorePixels8(uint8_t* row, __m128i y, __m128i cb, __m128i cr) {
  const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
  // packus narrows the 16-bit lanes to bytes (values already fit), and the unpacks give eight Y Cb
  // Cr 255 pixels in two 16-byte stores.
  const __m128i ycb = _mm_unpacklo_epi8(_mm_packus_epi16(y, y), _mm_packus_epi16(cb, cb));
  const __m128i cra = _mm_unpacklo_epi8(_mm_packus_epi16(cr, cr), ff);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_unpacklo_epi16(ycb, cra));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 16), _mm_unpackhi_epi16(ycb, cra));
}

// Output rows 0 and 15 copy chroma rows 0 and 7; the others blend the nearer and farther rows 3:1,
// e.g. y = 1 takes rows 0 then 1 and y = 2 rows 1 then 0. Luma row y is read at s + 8 * y, which
// for y of 8 or more lies in block 1.
void Out440Sse2(const rgJpegDecoder& d, uint8_t* dst, const uint8_t* s) {
  __m128i cb[8];
  __m128i cr[8];
  for (int k = 0; k < 8; ++k) {
    cb[k] = Load8x16(s + 128 + 8 * k);
    cr[k] = Load8x16(s + 192 + 8 * k);
  }
  for (int y = 0; y < 16; ++y) {
    __m128i ucb;
    __m128i ucr;
    if (y == 0 || y == 15) {
      ucb = cb[y == 0 ? 0 : 7];
      ucr = cr[y == 0 ? 0 : 7];
    } else {
      const int k = (y - 1) >> 1;
      const int near = (y & 1) ? k : k + 1;
      const int far = (y & 1) ? k + 1 : k;
      ucb = Blend31(cb[near], cb[far]);
      ucr = Blend31(cr[near], cr[far]);
    }
    StorePixels8(dst + y * static_cast<size_t>(d.stride_), Load8x16(s + 8 * y), ucb, ucr);
  }
}

// Like Out444Sse2, two rows per pass, but byte 3 is K from s + 192 instead of 255.
void OutCmykSse2(const rgJpegDecoder& d, uint8_t* dst, const uint8_t* s) {
  for (int y = 0; y < 8; y += 2) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8 * y));
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 64 + 8 * y));
    const __m128i ye = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 128 + 8 * y));
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 192 + 8 * y));
    const __m128i cmLo = _mm_unpacklo_epi8(c, m);
    const __m128i cmHi = _mm_unpackhi_epi8(c, m);
    const __m128i ykLo = _mm_unpacklo_epi8(ye, k);
    const __m128i ykHi = _mm_unpackhi_epi8(ye, k);
    uint8_t* r0 = dst + y * static_cast<size_t>(d.stride_);
    uint8_t* r1 = r0 + d.stride_;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r0), _mm_unpacklo_epi16(cmLo, ykLo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r0 + 16), _mm_unpackhi_epi16(cmLo, ykLo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r1), _mm_unpacklo_epi16(cmHi, ykHi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r1 + 16), _mm_unpackhi_epi16(cmHi, ykHi));
  }
}

}  // namespace

// Writes one 8 x 8 block, or one sample in the one-eighth mode, into byte comp of each pixel,
// repeating each sample rx times across and ry times down; the other bytes of those pixels are
// left untouched. E.g. rx = 2, ry = 1 puts sample (x, y) on pixels 2x and 2x + 1 of row y.
void JpegOutputBlock(const rgJpegDecoder& d, uint8_t* dst, const uint8_t* samples, int comp,
                     int rx, int ry) {
  const size_t bpp = d.bytesPerPixel_;
  const size_t stride = d.stride_;
  uint8_t* base = dst + comp;
  // In the one-eighth mode the single sample fills an rx by ry patch of pixels.
  if (d.oneEighth_) {
    for (int iy = 0; iy < ry; ++iy) {
      uint8_t* p = base + iy * stride;
      for (int ix = 0; ix < rx; ++ix) p[ix * bpp] = samples[0];
    }
    return;
  }
  if (rx == 1 && ry == 1) {
    // With one byte per pixel the block rows are contiguous, so each row is copied whole.
    if (bpp == 1) {
      for (int y = 0; y < 8; ++y) std::memcpy(base + y * stride, samples + 8 * y, 8);
    } else {
      for (int y = 0; y < 8; ++y) {
        uint8_t* p = base + y * stride;
        for (int x = 0; x < 8; ++x) p[x * bpp] = samples[8 * y + x];
      }
    }
    return;
  }
  for (int y = 0; y < 8; ++y) {
    for (int iy = 0; iy < ry; ++iy) {
      uint8_t* p = base + (static_cast<size_t>(y) * ry + iy) * stride;
      for (int x = 0; x < 8; ++x) {
        const uint8_t v = samples[8 * y + x];
        for (int ix = 0; ix < rx; ++ix) p[(static_cast<size_t>(x) * rx + ix) * bpp] = v;
      }
    }
  }
}

// Special routines are chosen only when the layout covers every frame component and the pixel size
// fits: grey at 1 byte; three components at 4 bytes with 1 x 1 chroma and luma at 1 x 1, 2 x 2, 2
// x 1 or 1 x 2; or four 1 x 1 components at 4 bytes. SSE2 routines are used when the CPU reports
// SSE2, the one-eighth mode picks the one-sample routines, and every other case falls to
// OutGeneric.
JpegOutputFn SelectJpegOutput(const rgJpegDecoder& d) {
  const JpegOutputLayout& l = d.outLayout_;
  const bool eighth = d.oneEighth_;
  const bool sse2 = CpuFeatures.sse2;
  if (l.count == d.nf_) {
    if (d.nf_ == 1 && d.bytesPerPixel_ == 1) return eighth ? OutGrey8 : OutGrey;
    if (d.nf_ == 3 && d.bytesPerPixel_ == 4 && l.h[1] == 1 && l.v[1] == 1 && l.h[2] == 1 &&
        l.v[2] == 1) {
      if (l.h[0] == 1 && l.v[0] == 1) return eighth ? Out4448 : (sse2 ? Out444Sse2 : Out444);
      if (l.h[0] == 2 && l.v[0] == 2) return eighth ? Out4208 : (sse2 ? Out420Sse2 : Out420);
      if (l.h[0] == 2 && l.v[0] == 1) return eighth ? Out4228 : (sse2 ? Out422Sse2 : Out422);
      if (l.h[0] == 1 && l.v[0] == 2) return eighth ? Out4408 : (sse2 ? Out440Sse2 : Out440);
    }
    if (d.nf_ == 4 && d.bytesPerPixel_ == 4 && l.h[0] == 1 && l.v[0] == 1 && l.h[1] == 1 &&
        l.v[1] == 1 && l.h[2] == 1 && l.v[2] == 1 && l.h[3] == 1 && l.v[3] == 1)
      return eighth ? OutCmyk8 : (sse2 ? OutCmykSse2 : OutCmyk);
  }
  return OutGeneric;
}
