// Huffman entropy decoding: the bit reader, the standard tables, the derived lookup tables,
// restart handling and the MCU decoders for sequential and progressive scans.
//
// The bit reader keeps up to 64 bits in a left-aligned buffer. It never reads past a marker: an
// FF followed by anything but 00 ends the segment's data (the read position stays on the FF), and
// so does the end of the data. From there on zero bits are supplied, and once every real bit has
// been taken each symbol reads as 0 (a zero DC difference, an end of block): coefficients that the
// data no longer holds count as zero.
#include <cstring>

#include "formats/codecs/jpeg/JpegDecoder.h"

namespace {

// Standard tables (JPEG Annex K.3 - K.6).
const uint8_t kDcLumaBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kDcChromaBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kAcLumaBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t kAcLumaValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const uint8_t kAcChromaBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kAcChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

void SetStandardTable(JpegHuffmanTable& t, const uint8_t* bits, const uint8_t* values,
                      size_t count) {
  std::memcpy(t.counts, bits, 16);
  std::memset(t.values, 0, sizeof(t.values));
  std::memcpy(t.values, values, count);
  t.defined = 1;
  t.derived = 0;
}

// ---- Bit reader ----

// Appends bytes to the bit buffer until it holds more than 56 bits, stopping at a marker or the
// end of the data; from there zero bits are supplied (counted in padBits_).
void FillBits(rgJpegDecoder& d) {
  if (!d.hitEnd_) {
    // Fast path: eight bytes without an FF among them.
    if (d.end_ - d.pos_ >= 8) {
      uint64_t w;
      std::memcpy(&w, d.pos_, 8);
      const uint64_t nw = ~w;
      if (((nw - 0x0101010101010101ull) & ~nw & 0x8080808080808080ull) == 0) {
        w = __builtin_bswap64(w);
        const int n = (64 - d.bitCount_) >> 3;  // whole bytes that fit
        if (n > 0) {
          const uint64_t take = (n == 8) ? w : (w & ~(~0ull >> (8 * n)));
          d.bitBuf_ |= take >> d.bitCount_;
          d.bitCount_ += 8 * n;
          d.pos_ += n;
        }
        return;
      }
    }
    while (d.bitCount_ <= 56) {
      if (d.pos_ >= d.end_) {
        d.hitEnd_ = true;
        break;
      }
      uint8_t b = *d.pos_;
      if (b == 0xFF) {
        // FF 00 stands for FF; FF followed by anything else is a marker that ends the data.
        if (d.end_ - d.pos_ >= 2 && d.pos_[1] == 0) {
          d.pos_ += 2;
        } else {
          d.hitEnd_ = true;
          break;
        }
      } else {
        ++d.pos_;
      }
      d.bitBuf_ |= uint64_t{b} << (56 - d.bitCount_);
      d.bitCount_ += 8;
    }
    if (!d.hitEnd_) return;
  }
  // Past the data: zero bits.
  if (d.padBits_ > d.bitCount_) d.padBits_ = d.bitCount_;
  d.padBits_ += 64 - d.bitCount_;
  d.bitCount_ = 64;
  d.bitThreshold_ = d.padBits_ + 1 > 32 ? d.padBits_ + 1 : 32;
}

// Refill path: false once every real bit of the data has been taken (the caller then reads
// symbol 0); otherwise at least 32 bits are available.
bool Refill(rgJpegDecoder& d) {
  if (d.hitEnd_ && d.bitCount_ <= d.padBits_) {
    d.dataShort_ = true;
    return false;
  }
  FillBits(d);
  if (d.hitEnd_ && d.bitCount_ <= d.padBits_) {
    d.dataShort_ = true;
    return false;
  }
  return true;
}

inline int32_t Extend(uint32_t v, int n) {
  // An n-bit value whose top bit is 0 stands for v - (2^n - 1).
  const int32_t iv = static_cast<int32_t>(v);
  return iv < (1 << (n - 1)) ? iv - (1 << n) + 1 : iv;
}

// The bit buffer held in registers for the length of one MCU.
class Bits {
 public:
  explicit Bits(rgJpegDecoder& d)
      : d_(d), buf_(d.bitBuf_), cnt_(d.bitCount_), thr_(d.bitThreshold_) {}
  ~Bits() { Save(); }
  Bits(const Bits&) = delete;
  Bits& operator=(const Bits&) = delete;

  // At least 32 bits to take; false once the data has no bit left (read as symbol 0).
  bool Need() {
    if (__builtin_expect(cnt_ >= thr_, 1)) return true;
    // Inline refill: eight bytes without an FF among them (thr_ is 32 while the data lasts).
    const uint8_t* p = d_.pos_;
    if (__builtin_expect(!d_.hitEnd_ && d_.end_ - p >= 8, 1)) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      const uint64_t nw = ~w;
      if (((nw - 0x0101010101010101ull) & ~nw & 0x8080808080808080ull) == 0) {
        w = __builtin_bswap64(w);
        const int n = (64 - cnt_) >> 3;  // 4 to 8 whole bytes
        const uint64_t take = (n == 8) ? w : (w & ~(~0ull >> (8 * n)));
        buf_ |= take >> cnt_;
        cnt_ += 8 * n;
        d_.pos_ = p + n;
        return true;
      }
    }
    Save();
    const bool ok = Refill(d_);
    Load();
    return ok;
  }
  uint32_t Peek(int n) const { return static_cast<uint32_t>(buf_ >> (64 - n)); }
  void Skip(int n) {
    buf_ <<= n;
    cnt_ -= n;
  }
  uint32_t Take(int n) {
    const uint32_t v = Peek(n);
    Skip(n);
    return v;
  }
  // One symbol (Need() must have succeeded); 0 for a code longer than 16 bits.
  int Symbol(const JpegHuffmanTable& t) {
    const uint32_t peek = Peek(8);
    const int len = t.lookLen[peek];
    if (__builtin_expect(len != 0, 1)) {
      Skip(len);
      return t.lookSym[peek];
    }
    int32_t code = static_cast<int32_t>(Take(8));
    int l = 8;
    while (code > t.maxCode[l]) {
      if (l == 16) return 0;
      code = (code << 1) | static_cast<int32_t>(Take(1));
      ++l;
    }
    const int32_t index = t.valOffset[l] + code;
    return (index >= 0 && index < 256) ? t.values[index] : 0;
  }
  // One symbol, or 0 when the data has ended.
  int NextSymbol(const JpegHuffmanTable& t) { return Need() ? Symbol(t) : 0; }
  // A DC difference; a category above 11 is damaged data (the rest of the scan reads as zeros).
  int32_t DcDiff(const JpegHuffmanTable& t) {
    const int s = NextSymbol(t);
    if (s == 0) return 0;
    if (__builtin_expect(s > 11, 0)) {
      Break();
      return 0;
    }
    return Extend(Take(s), s);
  }
  // One bit of a refinement; 0 once the data has ended.
  uint32_t Bit() { return Need() ? Take(1) : 0; }
  // Ends the scan's data: everything after reads as zeros.
  void Break() {
    d_.hitEnd_ = true;
    buf_ = 0;
    cnt_ = 0;
    d_.padBits_ = 0;
    d_.bitThreshold_ = 32;
    thr_ = 32;
  }
  void Save() {
    d_.bitBuf_ = buf_;
    d_.bitCount_ = cnt_;
  }

 private:
  void Load() {
    buf_ = d_.bitBuf_;
    cnt_ = d_.bitCount_;
    thr_ = d_.bitThreshold_;
  }
  rgJpegDecoder& d_;
  uint64_t buf_;
  int32_t cnt_;
  int32_t thr_;
};

void ResetBits(rgJpegDecoder& d) {
  d.bitBuf_ = 0;
  d.bitCount_ = 0;
  d.padBits_ = 0;
  d.bitThreshold_ = 32;
  d.hitEnd_ = false;
}

// Ends the scan's data outside an MCU (see Bits::Break).
void BreakData(rgJpegDecoder& d) {
  d.hitEnd_ = true;
  d.bitBuf_ = 0;
  d.bitCount_ = 0;
  d.padBits_ = 0;
  d.bitThreshold_ = 32;
}

// ---- Restart ----

// The next marker from the read position without consuming it: its code, with *at on its FF;
// 0 at the end of the data.
int PeekMarker(const rgJpegDecoder& d, const uint8_t** at) {
  const uint8_t* p = d.pos_;
  const uint8_t* const e = d.end_;
  while (p < e) {
    if (*p != 0xFF) {
      ++p;
      continue;
    }
    while (p < e && *p == 0xFF) ++p;
    if (p >= e) break;
    if (*p != 0) {
      *at = p - 1;
      return *p;
    }
    ++p;
  }
  *at = e;
  return 0;
}

void ProcessRestart(rgJpegDecoder& d) {
  // The bits left of the interval are padding.
  ResetBits(d);
  const uint8_t* at;
  const int m = PeekMarker(d, &at);
  if (m >= 0xD0 && m <= 0xD7) {
    d.pos_ = at + 2;
  } else {
    // No restart marker where one belongs: the interval's data is missing. Leave the marker for
    // the marker layer and read the rest of the scan as zeros.
    d.pos_ = at;
    BreakData(d);
  }
  for (int i = 0; i < 4; ++i) d.dcPred_[i] = 0;
  d.eobRun_ = 0;
  d.mcusToRestart_ = d.restartInterval_;
}

inline void RestartCheck(rgJpegDecoder& d) {
  if (d.restartInterval_ != 0) {
    if (d.mcusToRestart_ == 0) ProcessRestart(d);
    --d.mcusToRestart_;
  }
}

// ---- MCU decoders ----

bool DecodeMcuSequential(rgJpegDecoder& d, int16_t* coef, int32_t blocks) {
  RestartCheck(d);
  std::memset(coef, 0, static_cast<size_t>(blocks) * 128);
  Bits bits(d);
  for (int32_t b = 0; b < blocks; ++b, coef += 64) {
    const int ci = d.mcuMembership_[b];
    const JpegComponent* c = d.scanComp_[ci];
    const JpegHuffmanTable& ac = d.acTable_[c->ta];
    const int32_t pred = d.dcPred_[ci] + bits.DcDiff(d.dcTable_[c->td]);
    d.dcPred_[ci] = static_cast<int16_t>(pred);
    coef[0] = static_cast<int16_t>(pred);
    int k = 1;
    while (k < 64) {
      if (__builtin_expect(!bits.Need(), 0)) break;
      // Run, size and value in one lookup.
      const int fast = ac.fastAc[bits.Peek(kJpegFastBits)];
      if (fast) {
        k += (fast >> 4) & 15;
        bits.Skip(fast & 15);
        coef[kJpegNaturalOrder[k]] = static_cast<int16_t>(fast >> 8);
        ++k;
        continue;
      }
      const int rs = bits.Symbol(ac);
      const int r = rs >> 4;
      const int s = rs & 15;
      if (s) {
        k += r;
        coef[kJpegNaturalOrder[k]] = static_cast<int16_t>(Extend(bits.Take(s), s));
      } else {
        if (r != 15) break;
        k += 15;
      }
      ++k;
    }
  }
  return true;
}

bool DecodeMcuDcOnly(rgJpegDecoder& d, int16_t* coef, int32_t blocks) {
  RestartCheck(d);
  Bits bits(d);
  for (int32_t b = 0; b < blocks; ++b, coef += 64) {
    const int ci = d.mcuMembership_[b];
    const JpegComponent* c = d.scanComp_[ci];
    const JpegHuffmanTable& ac = d.acTable_[c->ta];
    const int32_t pred = d.dcPred_[ci] + bits.DcDiff(d.dcTable_[c->td]);
    d.dcPred_[ci] = static_cast<int16_t>(pred);
    coef[0] = static_cast<int16_t>(pred);
    // The AC codes are read and their magnitude bits skipped.
    int k = 1;
    while (k < 64) {
      if (__builtin_expect(!bits.Need(), 0)) break;
      const int fast = ac.fastSkip[bits.Peek(kJpegSkipBits)];
      if (fast) {
        k += (fast >> 4) + 1;
        bits.Skip(fast & 15);
        continue;
      }
      const int rs = bits.Symbol(ac);
      const int r = rs >> 4;
      const int s = rs & 15;
      if (s) {
        k += r;
        bits.Skip(s);
      } else {
        if (r != 15) break;
        k += 15;
      }
      ++k;
    }
  }
  return true;
}

bool DecodeMcuDcFirst(rgJpegDecoder& d, int16_t* coef, int32_t blocks) {
  RestartCheck(d);
  Bits bits(d);
  for (int32_t b = 0; b < blocks; ++b, coef += 64) {
    const int ci = d.mcuMembership_[b];
    const JpegComponent* c = d.scanComp_[ci];
    const int32_t pred = d.dcPred_[ci] + bits.DcDiff(d.dcTable_[c->td]);
    d.dcPred_[ci] = static_cast<int16_t>(pred);
    coef[0] = static_cast<int16_t>(static_cast<uint32_t>(pred) << d.al_);
    std::memset(coef + 1, 0, 63 * sizeof(int16_t));
  }
  return true;
}

bool DecodeMcuDcRefine(rgJpegDecoder& d, int16_t* coef, int32_t blocks) {
  RestartCheck(d);
  Bits bits(d);
  const int16_t bit = static_cast<int16_t>(1 << d.al_);
  for (int32_t b = 0; b < blocks; ++b, coef += 64)
    if (bits.Bit()) coef[0] = static_cast<int16_t>(coef[0] | bit);
  return true;
}

bool DecodeMcuAcFirst(rgJpegDecoder& d, int16_t* coef, int32_t /*blocks*/) {
  RestartCheck(d);
  if (d.eobRun_ > 0) {
    --d.eobRun_;
    return true;
  }
  Bits bits(d);
  const JpegHuffmanTable& ac = d.acTable_[d.scanComp_[0]->ta];
  const int se = d.se_;
  const int al = d.al_;
  for (int k = d.ss_; k <= se; ++k) {
    if (!bits.Need()) break;  // end of the data: an end of band
    const int rs = bits.Symbol(ac);
    const int r = rs >> 4;
    const int s = rs & 15;
    if (s) {
      k += r;
      if (k > se) break;  // a run past the band: damaged data, not stored
      const int32_t v = Extend(bits.Take(s), s);
      coef[kJpegNaturalOrder[k]] = static_cast<int16_t>(static_cast<uint32_t>(v) << al);
    } else if (r < 15) {
      int32_t run = (1 << r) - 1;
      if (r) run += static_cast<int32_t>(bits.Take(r));
      d.eobRun_ = run;
      break;
    } else {
      k += 15;
    }
  }
  return true;
}

bool DecodeMcuAcRefine(rgJpegDecoder& d, int16_t* coef, int32_t /*blocks*/) {
  RestartCheck(d);
  Bits bits(d);
  const JpegHuffmanTable& ac = d.acTable_[d.scanComp_[0]->ta];
  const int se = d.se_;
  const int p1 = 1 << d.al_;
  const int m1 = -p1;
  int k = d.ss_;
  // A correction bit for an already non-zero coefficient.
  auto correct = [&](int16_t* c) {
    if (bits.Bit() && (*c & p1) == 0) *c = static_cast<int16_t>(*c >= 0 ? *c + p1 : *c + m1);
  };
  if (d.eobRun_ == 0) {
    for (; k <= se; ++k) {
      const int rs = bits.NextSymbol(ac);
      int r = rs >> 4;
      int s = rs & 15;
      if (s) {
        // A newly non-zero coefficient of magnitude 1 (Need() held for the symbol).
        s = bits.Take(1) ? p1 : m1;
      } else if (r != 15) {
        d.eobRun_ = 1 << r;
        if (r) d.eobRun_ += static_cast<int32_t>(bits.Take(r));
        break;  // the rest of the band is handled by the run pass
      }
      // Skip over non-zero coefficients (each takes a correction bit) and r zero ones.
      for (; k <= se; ++k) {
        int16_t* c = coef + kJpegNaturalOrder[k];
        if (*c != 0) {
          correct(c);
        } else {
          if (r == 0) break;
          --r;
        }
      }
      if (s) {
        if (k > se) break;  // no zero coefficient left in the band: damaged data
        coef[kJpegNaturalOrder[k]] = static_cast<int16_t>(s);
      }
    }
  }
  if (d.eobRun_ > 0) {
    for (; k <= se; ++k) {
      int16_t* c = coef + kJpegNaturalOrder[k];
      if (*c != 0) correct(c);
    }
    --d.eobRun_;
  }
  return true;
}

void EndHuffmanScan(rgJpegDecoder& d) {
  // Bits left in the buffer are padding of the scan's last byte (or beyond): drop them. The read
  // position never passes a marker, so the marker layer finds the next one from there.
  ResetBits(d);
}

bool PrepareTable(JpegHuffmanTable& t, bool ac) {
  if (!t.defined) return false;
  if (t.derived) return true;
  return DeriveHuffmanTable(t, ac);
}

}  // namespace

bool CheckHuffmanCounts(const uint8_t counts[16]) {
  uint32_t total = 0;
  uint32_t code = 0;
  for (int l = 1; l <= 16; ++l) {
    total += counts[l - 1];
    code += counts[l - 1];
    // The last code of this length is code - 1; it must fit in l bits.
    if (code > (1u << l)) return false;
    code <<= 1;
  }
  return total <= 256;
}

bool DeriveHuffmanTable(JpegHuffmanTable& t, bool ac) {
  if (!CheckHuffmanCounts(t.counts)) return false;
  std::memset(t.lookLen, 0, sizeof(t.lookLen));
  std::memset(t.lookSym, 0, sizeof(t.lookSym));
  std::memset(t.fastAc, 0, sizeof(t.fastAc));
  std::memset(t.fastSkip, 0, sizeof(t.fastSkip));
  int32_t code = 0;
  int32_t index = 0;
  for (int l = 1; l <= 16; ++l) {
    const int n = t.counts[l - 1];
    if (n == 0) {
      t.maxCode[l] = -1;
      t.valOffset[l] = 0;
    } else {
      t.valOffset[l] = index - code;
      for (int i = 0; i < n; ++i) {
        const uint8_t sym = t.values[index + i];
        const int32_t cd = code + i;
        if (l <= 8) {
          const int shift = 8 - l;
          for (int j = 0; j < (1 << shift); ++j) {
            t.lookLen[(cd << shift) | j] = static_cast<uint8_t>(l);
            t.lookSym[(cd << shift) | j] = sym;
          }
        }
        const int r = sym >> 4;
        const int s = sym & 15;
        if (ac && s != 0 && l + s <= kJpegSkipBits) {
          // Run and the length of code and magnitude bits together, for skipping.
          const int shift = kJpegSkipBits - l;
          for (int j = 0; j < (1 << shift); ++j)
            t.fastSkip[(cd << shift) | j] = static_cast<uint8_t>((r << 4) | (l + s));
        }
        if (ac && l <= kJpegFastBits) {
          // Run, size and value together when the magnitude bits fit as well.
          if (s != 0 && l + s <= kJpegFastBits) {
            const int shift = kJpegFastBits - l;
            for (int j = 0; j < (1 << shift); ++j) {
              const uint32_t bits = static_cast<uint32_t>(j) >> (shift - s);
              const int32_t v = Extend(bits, s);
              if (v >= -128 && v <= 127) {
                t.fastAc[(cd << shift) | j] =
                    static_cast<int16_t>(static_cast<uint32_t>(v) << 8 | (r << 4) | (l + s));
              }
            }
          }
        }
      }
      code += n;
      index += n;
      t.maxCode[l] = code - 1;
    }
    code <<= 1;
  }
  t.maxCode[17] = 0xFFFFF;
  t.valOffset[17] = 0;
  t.maxCode[0] = -1;
  t.valOffset[0] = 0;
  t.derived = 1;
  return true;
}

bool StartHuffmanScan(rgJpegDecoder& d) {
  ResetBits(d);

  if (!d.dcTable_[0].defined) SetStandardTable(d.dcTable_[0], kDcLumaBits, kDcValues, 12);
  if (!d.acTable_[0].defined) SetStandardTable(d.acTable_[0], kAcLumaBits, kAcLumaValues, 162);
  if (!d.dcTable_[1].defined) SetStandardTable(d.dcTable_[1], kDcChromaBits, kDcValues, 12);
  if (!d.acTable_[1].defined) SetStandardTable(d.acTable_[1], kAcChromaBits, kAcChromaValues, 162);

  bool needDc = true;
  bool needAc = true;
  if (d.progressive_) {
    if (d.ss_ == 0) {
      needAc = false;
      if (d.ah_ == 0) {
        d.decodeMcu_ = DecodeMcuDcFirst;
      } else {
        d.decodeMcu_ = DecodeMcuDcRefine;
        needDc = false;
      }
    } else {
      needDc = false;
      d.decodeMcu_ = d.ah_ == 0 ? DecodeMcuAcFirst : DecodeMcuAcRefine;
    }
    d.eobRun_ = 0;
  } else {
    d.decodeMcu_ = d.oneEighth_ ? DecodeMcuDcOnly : DecodeMcuSequential;
  }

  for (int i = 0; i < d.ns_; ++i) {
    JpegComponent* c = d.scanComp_[i];
    // Only tables 0-3 exist; a table the stream never defined cannot be decoded with.
    if (needDc && (c->td > 3 || !PrepareTable(d.dcTable_[c->td], false))) return false;
    if (needAc && (c->ta > 3 || !PrepareTable(d.acTable_[c->ta], true))) return false;
    d.dcPred_[i] = 0;
  }
  d.mcusToRestart_ = d.restartInterval_;
  return true;
}

void SetupHuffmanDecoding(rgJpegDecoder& d) {
  d.startScan_ = StartHuffmanScan;
  d.endScan_ = EndHuffmanScan;
}
