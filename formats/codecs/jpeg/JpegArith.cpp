// Arithmetic entropy decoding (frames C9 and CA): the binary decoder of the JPEG standard with its
// probability estimation, the statistics areas with their conditioning, restart handling and the
// MCU decoders for sequential and progressive scans.
//
// The registers follow the decoder's usual software arrangement: C holds the code bits with CT
// extra bits below the interval, A the interval (0x10000 after the first renormalisation), and
// CT counts the bits left before the next byte is needed (-16 after a reset, so that the first
// renormalisation reads two bytes; -1 marks a scan in which an error was found).
#include "formats/codecs/jpeg/JpegArith.h"

#include <cstring>

#define S(qe, nextMps, nextLps, sw) \
  ((uint32_t{qe} << 16) | (uint32_t{nextMps} << 8) | (uint32_t{sw} << 7) | uint32_t{nextLps})

const uint32_t kJpegArithTable[kJpegArithStates + 1] = {
    // Qe, next state after an MPS, next state after an LPS, switch MPS
    S(0x5A1D,   1,   1, 1),
    S(0x2586,   2,  14, 0),
    S(0x1114,   3,  16, 0),
    S(0x080B,   4,  18, 0),
    S(0x03D8,   5,  20, 0),
    S(0x01DA,   6,  23, 0),
    S(0x00E5,   7,  25, 0),
    S(0x006F,   8,  28, 0),
    S(0x0036,   9,  30, 0),
    S(0x001A,  10,  33, 0),
    S(0x000D,  11,  35, 0),
    S(0x0006,  12,   9, 0),
    S(0x0003,  13,  10, 0),
    S(0x0001,  13,  12, 0),
    S(0x5A7F,  15,  15, 1),
    S(0x3F25,  16,  36, 0),
    S(0x2CF2,  17,  38, 0),
    S(0x207C,  18,  39, 0),
    S(0x17B9,  19,  40, 0),
    S(0x1182,  20,  42, 0),
    S(0x0CEF,  21,  43, 0),
    S(0x09A1,  22,  45, 0),
    S(0x072F,  23,  46, 0),
    S(0x055C,  24,  48, 0),
    S(0x0406,  25,  49, 0),
    S(0x0303,  26,  51, 0),
    S(0x0240,  27,  52, 0),
    S(0x01B1,  28,  54, 0),
    S(0x0144,  29,  56, 0),
    S(0x00F5,  30,  57, 0),
    S(0x00B7,  31,  59, 0),
    S(0x008A,  32,  60, 0),
    S(0x0068,  33,  62, 0),
    S(0x004E,  34,  63, 0),
    S(0x003B,  35,  32, 0),
    S(0x002C,   9,  33, 0),
    S(0x5AE1,  37,  37, 1),
    S(0x484C,  38,  64, 0),
    S(0x3A0D,  39,  65, 0),
    S(0x2EF1,  40,  67, 0),
    S(0x261F,  41,  68, 0),
    S(0x1F33,  42,  69, 0),
    S(0x19A8,  43,  70, 0),
    S(0x1518,  44,  72, 0),
    S(0x1177,  45,  73, 0),
    S(0x0E74,  46,  74, 0),
    S(0x0BFB,  47,  75, 0),
    S(0x09F8,  48,  77, 0),
    S(0x0861,  49,  78, 0),
    S(0x0706,  50,  79, 0),
    S(0x05CD,  51,  48, 0),
    S(0x04DE,  52,  50, 0),
    S(0x040F,  53,  50, 0),
    S(0x0363,  54,  51, 0),
    S(0x02D4,  55,  52, 0),
    S(0x025C,  56,  53, 0),
    S(0x01F8,  57,  54, 0),
    S(0x01A4,  58,  55, 0),
    S(0x0160,  59,  56, 0),
    S(0x0125,  60,  57, 0),
    S(0x00F6,  61,  58, 0),
    S(0x00CB,  62,  59, 0),
    S(0x00AB,  63,  61, 0),
    S(0x008F,  32,  61, 0),
    S(0x5B12,  65,  65, 1),
    S(0x4D04,  66,  80, 0),
    S(0x412C,  67,  81, 0),
    S(0x37D8,  68,  82, 0),
    S(0x2FE8,  69,  83, 0),
    S(0x293C,  70,  84, 0),
    S(0x2379,  71,  86, 0),
    S(0x1EDF,  72,  87, 0),
    S(0x1AA9,  73,  87, 0),
    S(0x174E,  74,  72, 0),
    S(0x1424,  75,  72, 0),
    S(0x119C,  76,  74, 0),
    S(0x0F6B,  77,  74, 0),
    S(0x0D51,  78,  75, 0),
    S(0x0BB6,  79,  77, 0),
    S(0x0A40,  48,  77, 0),
    S(0x5832,  81,  80, 1),
    S(0x4D1C,  82,  88, 0),
    S(0x438E,  83,  89, 0),
    S(0x3BDD,  84,  90, 0),
    S(0x34EE,  85,  91, 0),
    S(0x2EAE,  86,  92, 0),
    S(0x299A,  87,  93, 0),
    S(0x2516,  71,  86, 0),
    S(0x5570,  89,  88, 1),
    S(0x4CA9,  90,  95, 0),
    S(0x44D9,  91,  96, 0),
    S(0x3E22,  92,  97, 0),
    S(0x3824,  93,  99, 0),
    S(0x32B4,  94,  99, 0),
    S(0x2E17,  86,  93, 0),
    S(0x56A8,  96,  95, 1),
    S(0x4F46,  97, 101, 0),
    S(0x47E5,  98, 102, 0),
    S(0x41CF,  99, 103, 0),
    S(0x3C3D, 100, 104, 0),
    S(0x375E,  93,  99, 0),
    S(0x5231, 102, 105, 0),
    S(0x4C0F, 103, 106, 0),
    S(0x4639, 104, 107, 0),
    S(0x415E,  99, 103, 0),
    S(0x5627, 106, 105, 1),
    S(0x50E7, 107, 108, 0),
    S(0x4B85, 103, 109, 0),
    S(0x5597, 109, 110, 0),
    S(0x504F, 107, 111, 0),
    S(0x5A10, 111, 110, 1),
    S(0x5522, 109, 112, 0),
    S(0x59EB, 111, 112, 1),
    // The fixed estimate of one half: never moves, never switches.
    S(0x5A1D, 113, 113, 0),
};

#undef S

namespace {

// See CheckSuppliedBytes.
constexpr uint32_t kArithReadAhead = 4;
constexpr uint64_t kArithZeroBytesPerMcu = 2;

// The registers and the read position, held in locals while an MCU is decoded.
struct ArithRegs {
  uint32_t c;
  uint32_t a;
  int32_t ct;
  uint32_t zeroBytes;
  const uint8_t* pos;
  const uint8_t* end;
};

inline ArithRegs LoadRegs(const rgJpegDecoder& d) {
  return ArithRegs{d.arith_.c, d.arith_.a, d.arith_.ct, d.arith_.zeroBytes, d.pos_, d.end_};
}

inline void StoreRegs(rgJpegDecoder& d, const ArithRegs& r) {
  d.arith_.c = r.c;
  d.arith_.a = r.a;
  d.arith_.ct = r.ct;
  d.arith_.zeroBytes = r.zeroBytes;
  d.pos_ = r.pos;
}

// A byte of entropy-coded data and the read position behind it.
struct Fetched {
  uint32_t byte;
  const uint8_t* pos;
  uint32_t supplied;  // 1 when the byte is a zero standing for data past a marker
};

// The byte at an FF or past the end of the data: FF fill bytes and a stuffed 00 give the data
// byte FF; any other code is a marker, which stays unread (the position is left on its last FF)
// and supplies a zero byte, as does the end of the data (both counted). Kept out of line and free
// of references, so that the registers of the caller stay in machine registers.
__attribute__((noinline)) Fetched FetchSlow(const uint8_t* pos, const uint8_t* end) {
  if (pos >= end) return Fetched{0, pos, 1};
  const uint8_t* q = pos + 1;
  while (q < end && *q == 0xFF) ++q;
  if (q < end && *q == 0) return Fetched{0xFF, q + 1, 0};
  return Fetched{0, q - 1, 1};
}

// Shifts the next byte into C.
__attribute__((always_inline)) inline void ShiftInByte(ArithRegs& r) {
  uint32_t b;
  if (__builtin_expect(r.pos < r.end && *r.pos != 0xFF, 1)) {
    b = *r.pos++;
  } else {
    const Fetched f = FetchSlow(r.pos, r.end);
    b = f.byte;
    r.pos = f.pos;
    r.zeroBytes += f.supplied & (r.zeroBytes != UINT32_MAX);
  }
  r.c = (r.c << 8) | b;
}

// After a reset (CT = -16, A = 0): the first two bytes fill C, and the interval is 0x10000.
__attribute__((noinline)) void StartRegs(ArithRegs& r) {
  r.c = 0;
  ShiftInByte(r);
  ShiftInByte(r);
  r.ct = 0;
  r.a = 0x10000;
}

// Doubles A until it reaches 0x8000, taking a byte into C whenever CT runs out: done as one
// shift of A by its count of leading zero bits, with the bytes that CT needs fetched first.
__attribute__((always_inline)) inline void Renormalise(ArithRegs& r) {
  if (__builtin_expect(r.ct < 0, 0)) {
    StartRegs(r);
    return;
  }
  const int n = __builtin_clz(r.a | 1) - 16;  // A is 1..0x7FFF here
  r.ct -= n;
  while (r.ct < 0) {
    ShiftInByte(r);
    r.ct += 8;
  }
  r.a <<= n;
}

// One binary decision at *bin; the bin moves on by the estimation table.
__attribute__((always_inline)) inline int Decide(ArithRegs& r, uint8_t* bin) {
  if (r.a < 0x8000) Renormalise(r);
  const uint32_t sv = *bin;
  const uint32_t e = kJpegArithTable[sv & 0x7F];
  const uint32_t qe = e >> 16;
  const uint32_t mps = sv >> 7;
  r.a -= qe;
  const uint32_t t = r.a << r.ct;
  // Most decisions fall in the MPS sub-interval without renormalisation.
  if (r.c < t && r.a >= 0x8000) return static_cast<int>(mps);
  // Otherwise: in the upper sub-interval (C >= T) the LPS, in the lower one the MPS, either
  // turned round by the conditional exchange when A has fallen below Qe. Computed without
  // branches: these outcomes are the unpredictable ones.
  const bool upper = r.c >= t;
  const uint32_t lps = static_cast<uint32_t>(upper) ^ static_cast<uint32_t>(r.a < qe);
  r.c -= upper ? t : 0;
  r.a = upper ? qe : r.a;
  *bin = static_cast<uint8_t>((sv & 0x80) ^ (lps ? (e & 0xFF) : ((e >> 8) & 0xFF)));
  return static_cast<int>(mps ^ lps);
}

// Clears the statistics that a scan (or a restart interval) starts from: the DC areas, last DC
// values and DC contexts of sequential and DC-first scans, the AC areas of sequential and AC scans.
void ResetStatistics(rgJpegDecoder& d) {
  JpegArithState& s = d.arith_;
  const bool dc = !d.progressive_ || (d.ss_ == 0 && d.ah_ == 0);
  const bool ac = !d.progressive_ || d.ss_ > 0;
  for (int32_t i = 0; i < d.ns_; ++i) {
    const JpegComponent& comp = *d.scanComp_[i];
    if (dc) {
      std::memset(s.dcStats[comp.td], 0, sizeof(s.dcStats[0]));
      s.lastDc[i] = 0;
      s.dcContext[i] = 0;
    }
    if (ac) std::memset(s.acStats[comp.ta], 0, sizeof(s.acStats[0]));
  }
  s.c = 0;
  s.a = 0;
  s.ct = -16;
  s.zeroBytes = 0;
  s.mcusPastEnd = 0;
}

// At the end of a restart interval or a scan: whether its data broke off early. Past its data
// (a marker or the end of the file) the decoder takes zero bytes, as the standard says, and the
// encoder's flush relies on that: it leaves out the zero bytes at the end, so a complete interval
// also takes a few (the decoder reads up to kArithReadAhead bytes ahead), and more behind a part
// of the picture coded with almost no information (flat areas, empty refinements), which costs
// well under a byte per MCU. Data that end early give zeros too, but the picture decoded from them
// costs what pictures usually do: more than kArithZeroBytesPerMcu zero bytes per MCU mark the
// interval as short (the rows decoded stay; 0x80040208).
void CheckSuppliedBytes(rgJpegDecoder& d) {
  const JpegArithState& s = d.arith_;
  if (s.zeroBytes > kArithReadAhead &&
      uint64_t{s.zeroBytes - kArithReadAhead} > kArithZeroBytesPerMcu * uint64_t{s.mcusPastEnd})
    d.dataShort_ = true;
}

// At the end of a restart interval: consumes the restart marker and starts the statistics and
// registers afresh. A marker other than RSTn (the next scan's tables, EOI, the end of the data) is
// left unread for the marker layer; the rest of the scan then decodes from zero bytes and the
// picture is incomplete.
__attribute__((noinline)) void ProcessRestart(rgJpegDecoder& d) {
  CheckSuppliedBytes(d);
  const int m = d.FindNextMarker();
  if (m < 0xD0 || m > 0xD7) {
    d.dataShort_ = true;
    if (d.pos_ - d.begin_ >= 2 && d.pos_[-2] == 0xFF && d.pos_[-1] == m) d.pos_ -= 2;
  }
  ResetStatistics(d);
  d.mcusToRestart_ = d.restartInterval_;
}

inline void CountRestart(rgJpegDecoder& d) {
  if (d.restartInterval_ != 0) {
    if (d.mcusToRestart_ == 0) ProcessRestart(d);
    --d.mcusToRestart_;
  }
  if (d.arith_.zeroBytes != 0) ++d.arith_.mcusPastEnd;
}

// A DC difference (sequential and DC-first scans) with the statistics area dc, updating the
// component's context from the conditioning bounds L and U. False when the magnitude category
// overflows (corrupt data).
inline bool DecodeDcDiff(ArithRegs& r, uint8_t* dc, int32_t& context, uint32_t l, uint32_t u,
                         int32_t& diff) {
  uint8_t* st = dc + context;
  if (!Decide(r, st)) {
    context = 0;
    diff = 0;
    return true;
  }
  const int sign = Decide(r, st + 1);
  st += 2 + sign;
  int32_t m = Decide(r, st);
  if (m) {
    st = dc + 20;
    while (Decide(r, st)) {
      m <<= 1;
      if (m == 0x8000) return false;
      ++st;
    }
  }
  if (m < static_cast<int32_t>((1u << l) >> 1)) {
    context = 0;
  } else if (m > static_cast<int32_t>((1u << u) >> 1)) {
    context = 12 + 4 * sign;
  } else {
    context = 4 + 4 * sign;
  }
  int32_t v = m;
  st += 14;
  while (m >>= 1) {
    if (Decide(r, st)) v |= m;
  }
  v += 1;
  diff = sign ? -v : v;
  return true;
}

// The magnitude and bits of a non-zero AC value whose first magnitude decision is at st (AC area
// + 3 (k - 1) + 2); low selects the magnitude bins of the low band (k <= Kx). False when the
// magnitude category overflows.
inline bool DecodeAcValue(ArithRegs& r, uint8_t* ac, uint8_t* st, bool low, int sign,
                          int32_t& value) {
  int32_t m = Decide(r, st);
  if (m && Decide(r, st)) {
    m = 2;
    st = ac + (low ? 189 : 217);
    while (Decide(r, st)) {
      m <<= 1;
      if (m == 0x8000) return false;
      ++st;
    }
  }
  int32_t v = m;
  st += 14;
  while (m >>= 1) {
    if (Decide(r, st)) v |= m;
  }
  v += 1;
  value = sign ? -v : v;
  return true;
}

// AC coefficients k = first..last of one block (the whole band, or 1-63 in sequential scans),
// each shifted left by al. False on a zero run past last or a magnitude overflow.
inline bool DecodeAcBand(ArithRegs& r, uint8_t* ac, uint8_t* fixedBin, int32_t kx, int32_t first,
                         int32_t last, int32_t al, int16_t* blk) {
  for (int32_t k = first; k <= last; ++k) {
    uint8_t* st = ac + 3 * (k - 1);
    if (Decide(r, st)) break;  // end of block
    while (!Decide(r, st + 1)) {
      st += 3;
      if (++k > last) return false;
    }
    const int sign = Decide(r, fixedBin);
    int32_t v;
    if (!DecodeAcValue(r, ac, st + 2, k <= kx, sign, v)) return false;
    blk[kJpegNaturalOrder[k]] = static_cast<int16_t>(v * (int32_t{1} << al));
  }
  return true;
}

void EndArithmeticScan(rgJpegDecoder& d) { CheckSuppliedBytes(d); }

}  // namespace

int DecodeArithmeticBit(rgJpegDecoder& d, uint8_t* bin) {
  // A scan marked broken has no registers to decode with.
  if (d.arith_.ct == -1) return 0;
  ArithRegs r = LoadRegs(d);
  const int bit = Decide(r, bin);
  StoreRegs(d, r);
  return bit;
}

void SetupArithmeticDecoding(rgJpegDecoder& d) {
  d.arith_.fixedBin = kJpegArithFixedState;
  d.startScan_ = StartArithmeticScan;
  d.endScan_ = EndArithmeticScan;
}

bool StartArithmeticScan(rgJpegDecoder& d) {
  if (d.ns_ < 1 || d.ns_ > 4) return false;
  for (int32_t i = 0; i < d.ns_; ++i) {
    const JpegComponent* comp = d.scanComp_[i];
    if (!comp || comp->td < 0 || comp->td >= 16 || comp->ta < 0 || comp->ta >= 16) return false;
  }
  // The scan loop checks progressive scan headers before this; the bins of a band beyond 63
  // would lie outside the statistics area, so the MCU decoders rely on it.
  if (d.progressive_ && (d.se_ > 63 || d.ss_ > d.se_ || d.al_ > 13)) return false;
  if (!d.progressive_) {
    d.decodeMcu_ = DecodeArithSequentialMcu;
  } else if (d.ss_ == 0) {
    d.decodeMcu_ = d.ah_ == 0 ? DecodeArithDcFirstMcu : DecodeArithDcRefineMcu;
  } else {
    d.decodeMcu_ = d.ah_ == 0 ? DecodeArithAcFirstMcu : DecodeArithAcRefineMcu;
  }
  d.arith_.fixedBin = kJpegArithFixedState;
  ResetStatistics(d);
  d.mcusToRestart_ = d.restartInterval_;
  return true;
}

bool DecodeArithSequentialMcu(rgJpegDecoder& d, int16_t* coef, int32_t blocks) {
  CountRestart(d);
  std::memset(coef, 0, static_cast<size_t>(blocks) * 64 * sizeof(int16_t));
  JpegArithState& s = d.arith_;
  if (s.ct == -1) return true;
  ArithRegs r = LoadRegs(d);
  for (int32_t b = 0; b < blocks; ++b) {
    int16_t* blk = coef + 64 * b;
    const int32_t ci = d.mcuMembership_[b];
    const JpegComponent& comp = *d.scanComp_[ci];
    const int32_t td = comp.td;
    const int32_t ta = comp.ta;
    int32_t diff;
    if (!DecodeDcDiff(r, s.dcStats[td], s.dcContext[ci], d.dacL_[td], d.dacU_[td], diff)) {
      r.ct = -1;
      break;
    }
    s.lastDc[ci] = static_cast<int16_t>(s.lastDc[ci] + diff);
    blk[0] = s.lastDc[ci];
    if (!DecodeAcBand(r, s.acStats[ta], &s.fixedBin, d.dacK_[ta], 1, 63, 0, blk)) {
      r.ct = -1;
      break;
    }
  }
  StoreRegs(d, r);
  return true;
}

bool DecodeArithDcFirstMcu(rgJpegDecoder& d, int16_t* coef, int32_t blocks) {
  CountRestart(d);
  JpegArithState& s = d.arith_;
  if (s.ct == -1) return true;
  ArithRegs r = LoadRegs(d);
  const int32_t al = d.al_;
  for (int32_t b = 0; b < blocks; ++b) {
    const int32_t ci = d.mcuMembership_[b];
    const int32_t td = d.scanComp_[ci]->td;
    int32_t diff;
    if (!DecodeDcDiff(r, s.dcStats[td], s.dcContext[ci], d.dacL_[td], d.dacU_[td], diff)) {
      r.ct = -1;
      break;
    }
    s.lastDc[ci] = static_cast<int16_t>(s.lastDc[ci] + diff);
    coef[64 * b] = static_cast<int16_t>(s.lastDc[ci] * (int32_t{1} << al));
  }
  StoreRegs(d, r);
  return true;
}

bool DecodeArithDcRefineMcu(rgJpegDecoder& d, int16_t* coef, int32_t blocks) {
  CountRestart(d);
  JpegArithState& s = d.arith_;
  if (s.ct == -1) return true;
  ArithRegs r = LoadRegs(d);
  const int16_t p1 = static_cast<int16_t>(1 << d.al_);
  for (int32_t b = 0; b < blocks; ++b) {
    if (Decide(r, &s.fixedBin)) coef[64 * b] = static_cast<int16_t>(coef[64 * b] | p1);
  }
  StoreRegs(d, r);
  return true;
}

bool DecodeArithAcFirstMcu(rgJpegDecoder& d, int16_t* coef, int32_t /*blocks*/) {
  CountRestart(d);
  JpegArithState& s = d.arith_;
  if (s.ct == -1) return true;
  ArithRegs r = LoadRegs(d);
  const int32_t ta = d.scanComp_[0]->ta;
  if (!DecodeAcBand(r, s.acStats[ta], &s.fixedBin, d.dacK_[ta], d.ss_, d.se_, d.al_, coef)) {
    r.ct = -1;
  }
  StoreRegs(d, r);
  return true;
}

bool DecodeArithAcRefineMcu(rgJpegDecoder& d, int16_t* coef, int32_t /*blocks*/) {
  CountRestart(d);
  JpegArithState& s = d.arith_;
  if (s.ct == -1) return true;
  ArithRegs r = LoadRegs(d);
  uint8_t* const ac = s.acStats[d.scanComp_[0]->ta];
  const int32_t se = d.se_;
  const int16_t p1 = static_cast<int16_t>(1 << d.al_);
  const int16_t m1 = static_cast<int16_t>(-p1);
  // The end of the band as earlier scans left it: end-of-block decisions come only beyond it.
  int32_t kex = se;
  while (kex > 0 && coef[kJpegNaturalOrder[kex]] == 0) --kex;
  for (int32_t k = d.ss_; k <= se; ++k) {
    uint8_t* st = ac + 3 * (k - 1);
    if (k > kex && Decide(r, st)) break;  // end of block
    for (;;) {
      int16_t& c = coef[kJpegNaturalOrder[k]];
      if (c != 0) {
        // A coefficient already non-zero takes a correction bit.
        if (Decide(r, st + 2)) c = static_cast<int16_t>(c + (c < 0 ? m1 : p1));
        break;
      }
      if (Decide(r, st + 1)) {
        // Newly non-zero: the sign at the fixed bin.
        c = Decide(r, &s.fixedBin) ? m1 : p1;
        break;
      }
      st += 3;
      if (++k > se) {
        r.ct = -1;
        StoreRegs(d, r);
        return true;
      }
    }
  }
  StoreRegs(d, r);
  return true;
}
