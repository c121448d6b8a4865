#include "formats/codecs/png/DeflateJoin.h"

#include <bit>
#include <cstring>

namespace png {

namespace {

// A lookup table entry: bits 0-4 the bits the lookup consumes (the code's bits at this level and
// the extra bits that follow it), bits 8-10 the kind, bits 12-15 a subtable's index bits, bits
// 16-31 the symbol or the subtable's offset.
enum Kind : uint32_t { kInvalid = 0, kLiteral = 1, kLength = 2, kEnd = 3, kSub = 4, kSymbol = 5 };

constexpr uint32_t Entry(uint32_t kind, uint32_t consumed, uint32_t value, uint32_t subBits = 0) {
  return (value << 16) | (subBits << 12) | (kind << 8) | consumed;
}
constexpr uint32_t KindOf(uint32_t e) { return (e >> 8) & 7; }
constexpr uint32_t Consumed(uint32_t e) { return e & 31; }

constexpr uint32_t kMaxCodeBits = 15;
constexpr uint32_t kLitBits = 10;   // primary index bits of the literal/length table
constexpr uint32_t kDistBits = 8;   // of the distance table
constexpr uint32_t kCodeLengthBits = 7;
// Primary table plus one subtable per long code at most (286 and 30 codes).
constexpr size_t kLitTableSize = (size_t{1} << kLitBits) + 288 * (size_t{1} << (kMaxCodeBits - kLitBits));
constexpr size_t kDistTableSize =
    (size_t{1} << kDistBits) + 32 * (size_t{1} << (kMaxCodeBits - kDistBits));

enum class Alphabet { kLiteralLength, kDistance, kCodeLength };

// The kind and extra bits of a symbol of an alphabet.
uint32_t EntryFor(Alphabet alphabet, uint32_t symbol, uint32_t codeBits) {
  switch (alphabet) {
    case Alphabet::kLiteralLength:
      if (symbol < 256) return Entry(kLiteral, codeBits, symbol);
      if (symbol == 256) return Entry(kEnd, codeBits, symbol);
      if (symbol <= 264 || symbol == 285) return Entry(kLength, codeBits, symbol);
      if (symbol < 285) return Entry(kLength, codeBits + ((symbol - 261) >> 2), symbol);
      return Entry(kInvalid, 0, 0);  // 286 and 287 (in the fixed code only)
    case Alphabet::kDistance:
      if (symbol < 4) return Entry(kSymbol, codeBits, symbol);
      if (symbol < 30) return Entry(kSymbol, codeBits + (symbol >> 1) - 1, symbol);
      return Entry(kInvalid, 0, 0);  // 30 and 31 (in the fixed code only)
    case Alphabet::kCodeLength:
      return Entry(kSymbol, codeBits, symbol);
  }
  return Entry(kInvalid, 0, 0);
}

uint32_t Reverse(uint32_t code, uint32_t bits) {
  uint32_t r = 0;
  for (uint32_t i = 0; i < bits; ++i, code >>= 1) r = (r << 1) | (code & 1);
  return r;
}

// Builds the lookup table of a canonical code from its code lengths: false when the lengths are
// over-subscribed or a table would not fit. Codes an incomplete set leaves out stay invalid.
bool BuildTable(const uint8_t* lengths, uint32_t count, Alphabet alphabet, uint32_t primaryBits,
                uint32_t* table, size_t capacity) {
  uint32_t perLength[kMaxCodeBits + 1] = {};
  uint32_t longest = 0;
  for (uint32_t s = 0; s < count; ++s) {
    if (lengths[s] > kMaxCodeBits) return false;
    ++perLength[lengths[s]];
    if (lengths[s] > longest) longest = lengths[s];
  }
  int32_t left = 1;
  for (uint32_t len = 1; len <= kMaxCodeBits; ++len) {
    left = 2 * left - static_cast<int32_t>(perLength[len]);
    if (left < 0) return false;
  }
  // The first code of each length, as RFC 1951 assigns them.
  uint32_t next[kMaxCodeBits + 1] = {};
  for (uint32_t len = 1, code = 0; len <= kMaxCodeBits; ++len) {
    code = (code + (len > 1 ? perLength[len - 1] : 0)) << 1;
    next[len] = code;
  }
  const size_t primary = size_t{1} << primaryBits;
  if (primary > capacity) return false;
  std::memset(table, 0, primary * sizeof *table);
  const uint32_t subBits = longest > primaryBits ? longest - primaryBits : 0;
  size_t used = primary;
  for (uint32_t s = 0; s < count; ++s) {
    const uint32_t len = lengths[s];
    if (len == 0) continue;
    const uint32_t rev = Reverse(next[len]++, len);
    if (len <= primaryBits) {
      const uint32_t e = EntryFor(alphabet, s, len);
      for (size_t i = rev; i < primary; i += size_t{1} << len) table[i] = e;
      continue;
    }
    uint32_t& head = table[rev & (primary - 1)];
    if (KindOf(head) != kSub) {
      const size_t size = size_t{1} << subBits;
      if (size > capacity - used || used > 0xFFFF) return false;
      std::memset(table + used, 0, size * sizeof *table);
      head = Entry(kSub, primaryBits, static_cast<uint32_t>(used), subBits);
      used += size;
    }
    uint32_t* sub = table + (head >> 16);
    const uint32_t e = EntryFor(alphabet, s, len - primaryBits);
    for (size_t i = rev >> primaryBits; i < (size_t{1} << subBits); i += size_t{1} << (len - primaryBits))
      sub[i] = e;
  }
  return true;
}

// Reads the stream's bits from a bit position: at least 57 valid bits, zeros past the end.
class BitSource {
 public:
  BitSource(const uint8_t* data, size_t length) : data_(data), length_(length) {}
  uint64_t Peek(uint64_t pos) const {
    const uint64_t byte = pos >> 3;
    uint64_t v = 0;
    if (byte + 8 <= length_) {
      std::memcpy(&v, data_ + byte, 8);
      if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    } else {
      for (uint64_t i = 0; i < 8 && byte + i < length_; ++i) v |= uint64_t{data_[byte + i]} << (8 * i);
    }
    return v >> (pos & 7);
  }
  const uint8_t* data() const { return data_; }
  size_t length() const { return length_; }

 private:
  const uint8_t* data_;
  size_t length_;
};

// One lookup: the entry for the bits, through a subtable when the code is long, with the total
// bits it consumes in its low bits.
inline uint32_t Lookup(const uint32_t* table, uint32_t primaryBits, uint64_t bits) {
  uint32_t e = table[bits & ((uint32_t{1} << primaryBits) - 1)];
  if (KindOf(e) == kSub) {
    const uint32_t subBits = (e >> 12) & 15;
    e = table[(e >> 16) + ((bits >> primaryBits) & ((uint32_t{1} << subBits) - 1))];
    e += primaryBits;  // the consumed count grows by the primary bits
  }
  return e;
}

struct Tables {
  uint32_t lit[kLitTableSize];
  uint32_t dist[kDistTableSize];
};

bool BuildFixed(Tables* t) {
  uint8_t lengths[288 + 32];
  for (uint32_t s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  for (uint32_t s = 0; s < 32; ++s) lengths[288 + s] = 5;
  return BuildTable(lengths, 288, Alphabet::kLiteralLength, kLitBits, t->lit, kLitTableSize) &&
         BuildTable(lengths + 288, 32, Alphabet::kDistance, kDistBits, t->dist, kDistTableSize);
}

// Reads a dynamic block's code lengths at *pos and builds its tables; endCode (optional) receives
// the end-of-block code in stream order with its length in bits 16-23.
bool ReadDynamicHeader(const BitSource& in, uint64_t totalBits, uint64_t* pos, Tables* t,
                       uint32_t* endCode = nullptr) {
  static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                         11, 4,  12, 3, 13, 2, 14, 1, 15};
  uint64_t p = *pos;
  const uint64_t h = in.Peek(p);
  const uint32_t hlit = static_cast<uint32_t>(h & 31) + 257;
  const uint32_t hdist = static_cast<uint32_t>((h >> 5) & 31) + 1;
  const uint32_t hclen = static_cast<uint32_t>((h >> 10) & 15) + 4;
  p += 14;
  if (hlit > 286 || hdist > 30) return false;
  uint8_t codeLengthLengths[19] = {};
  for (uint32_t i = 0; i < hclen; ++i, p += 3)
    codeLengthLengths[kOrder[i]] = static_cast<uint8_t>(in.Peek(p) & 7);
  if (p > totalBits) return false;
  uint32_t codeLengthTable[1u << kCodeLengthBits];
  if (!BuildTable(codeLengthLengths, 19, Alphabet::kCodeLength, kCodeLengthBits, codeLengthTable,
                  1u << kCodeLengthBits))
    return false;
  uint8_t lengths[286 + 30];
  const uint32_t total = hlit + hdist;
  for (uint32_t i = 0; i < total;) {
    const uint64_t bits = in.Peek(p);
    const uint32_t e = codeLengthTable[bits & ((1u << kCodeLengthBits) - 1)];
    if (KindOf(e) != kSymbol) return false;
    const uint32_t symbol = e >> 16, codeBits = Consumed(e);
    p += codeBits;
    if (symbol < 16) {
      lengths[i++] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint32_t repeat;
    uint8_t value = 0;
    if (symbol == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + static_cast<uint32_t>((bits >> codeBits) & 3);
      p += 2;
    } else if (symbol == 17) {
      repeat = 3 + static_cast<uint32_t>((bits >> codeBits) & 7);
      p += 3;
    } else {
      repeat = 11 + static_cast<uint32_t>((bits >> codeBits) & 127);
      p += 7;
    }
    if (repeat > total - i) return false;
    std::memset(lengths + i, value, repeat);
    i += repeat;
    if (p > totalBits) return false;
  }
  if (p > totalBits || lengths[256] == 0) return false;
  *pos = p;
  if (endCode) {
    // The canonical code of symbol 256: the first code of its length, counted on by the
    // literals of that length before it.
    const uint32_t len = lengths[256];
    uint32_t code = 0;
    for (uint32_t l = 1; l <= len; ++l) {
      uint32_t shorter = 0;
      for (uint32_t s = 0; s < hlit && l > 1; ++s) shorter += lengths[s] == l - 1;
      code = (code + shorter) << 1;
    }
    for (uint32_t s = 0; s < 256; ++s) code += lengths[s] == len;
    *endCode = (len << 16) | Reverse(code, len);
  }
  return BuildTable(lengths, hlit, Alphabet::kLiteralLength, kLitBits, t->lit, kLitTableSize) &&
         BuildTable(lengths + hlit, hdist, Alphabet::kDistance, kDistBits, t->dist,
                    kDistTableSize);
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// Skips a Huffman block's symbols from *pos up to and including its end-of-block code.
bool SkipSymbols(const BitSource& in, uint64_t totalBits, uint64_t* pos, const Tables& t) {
  uint64_t p = *pos;
  // Where eight bytes can still be read, the bits are kept in a buffer that is topped up to at
  // least 56 bits before each symbol: enough for a length code with its extra bits (20) and a
  // distance code with its extra bits (28). The distance is looked up whatever the symbol, and
  // used only behind a length, so that the mix of literals and matches costs no branches.
  const uint8_t* const data = in.data();
  if ((p >> 3) + 8 < in.length()) {
    const uint8_t* next = data + (p >> 3);
    const uint8_t* const last = data + in.length() - 8;
    // The buffer holds `held` bits; the bits above them are zeros or the stream's next bits.
    uint64_t buffer = Load64(next) >> (p & 7);
    uint32_t held = 56 - static_cast<uint32_t>(p & 7);
    next += 7;
    bool badDistance = false, ended = false;
    while (next <= last) {
      buffer |= Load64(next) << held;
      next += (63 - held) >> 3;
      held |= 56;
      const uint32_t e = Lookup(t.lit, kLitBits, buffer);
      const uint32_t kind = KindOf(e);
      uint32_t used = Consumed(e);
      if (kind != kLiteral && kind != kLength) {
        if (kind != kEnd) return false;
        held -= used;
        ended = true;
        break;
      }
      const uint32_t d = Lookup(t.dist, kDistBits, buffer >> used);
      const bool match = kind == kLength;
      badDistance |= match && KindOf(d) != kSymbol;
      used += match ? Consumed(d) : 0;
      buffer >>= used;
      held -= used;
    }
    if (badDistance) return false;
    p = static_cast<uint64_t>(next - data) * 8 - held;
    if (ended) {  // the bits read were the stream's own: p is within them
      *pos = p;
      return true;
    }
  }
  // Near the end of the bytes: one symbol per read, with zeros past the end.
  for (;;) {
    if (p > totalBits) return false;
    const uint64_t bits = in.Peek(p);
    const uint32_t e = Lookup(t.lit, kLitBits, bits);
    const uint32_t kind = KindOf(e);
    const uint32_t used = Consumed(e);
    p += used;
    if (kind == kLength) {
      const uint32_t d = Lookup(t.dist, kDistBits, bits >> used);
      if (KindOf(d) != kSymbol) return false;
      p += Consumed(d);
    } else if (kind != kLiteral) {
      if (kind != kEnd) return false;
      *pos = p;
      return p <= totalBits;
    }
  }
}

// The end of a stream's final Huffman block, whose symbols start at pos, without walking them:
// the place where the block's end-of-block code (endCode: the code in stream order, its length
// in bits 16-23) stands followed only by the zero bits that fill the last byte. True when exactly
// one such place exists. The stream's own end is always such a place when the compressor fills
// the last byte with zeros, as whole-buffer compressors do.
bool FindEndAtTail(const BitSource& in, uint64_t totalBits, uint64_t pos, uint32_t endCode,
                   uint64_t* endBit) {
  const uint32_t codeBits = endCode >> 16, code = endCode & 0xFFFF;
  uint32_t matches = 0;
  uint64_t found = 0;
  for (uint32_t fill = 0; fill < 8 && fill < totalBits; ++fill) {
    const uint64_t end = totalBits - fill;
    if (end < pos + codeBits) break;
    const uint64_t bits = in.Peek(end - codeBits) & ((uint64_t{1} << (codeBits + fill)) - 1);
    if (bits == code) {
      ++matches;
      found = end;
    }
  }
  if (matches != 1) return false;
  *endBit = found;
  return true;
}

// Walks the stream's blocks up to its final one. With endAtTail the final block's end is taken
// from the stream's tail when FindEndAtTail finds it there (a compressor's own output, which ends
// where its final block ends), so that only the blocks before it are walked symbol by symbol.
bool WalkToFinalBlock(const uint8_t* data, size_t length, bool endAtTail, uint64_t* finalBlockBit,
                      uint64_t* endBit) {
  if (!data || length > (UINT64_MAX >> 4)) return false;
  const BitSource in(data, length);
  const uint64_t totalBits = uint64_t{length} * 8;
  static Tables fixed;
  static const bool fixedBuilt = BuildFixed(&fixed);
  // The fixed code's end-of-block code: seven zero bits.
  constexpr uint32_t kFixedEndCode = 7u << 16;
  Tables dynamic;
  uint64_t pos = 0;
  for (;;) {
    const uint64_t blockStart = pos;
    if (totalBits - pos < 3) return false;
    const uint64_t header = in.Peek(pos);
    const bool last = (header & 1) != 0;
    const uint32_t type = static_cast<uint32_t>((header >> 1) & 3);
    pos += 3;
    if (type == 0) {
      pos = (pos + 7) & ~uint64_t{7};
      if (totalBits - pos < 32 || pos > totalBits) return false;
      const uint64_t word = in.Peek(pos);
      const uint32_t len = static_cast<uint32_t>(word & 0xFFFF);
      const uint32_t nlen = static_cast<uint32_t>((word >> 16) & 0xFFFF);
      if ((len ^ 0xFFFF) != nlen) return false;
      pos += 32;
      if (uint64_t{len} * 8 > totalBits - pos) return false;
      pos += uint64_t{len} * 8;
    } else if (type == 1 || type == 2) {
      uint32_t endCode = kFixedEndCode;
      if (type == 2 && !ReadDynamicHeader(in, totalBits, &pos, &dynamic,
                                          last && endAtTail ? &endCode : nullptr))
        return false;
      if (type == 1 && !fixedBuilt) return false;
      uint64_t end = 0;
      if (last && endAtTail && FindEndAtTail(in, totalBits, pos, endCode, &end)) {
        pos = end;
      } else if (!SkipSymbols(in, totalBits, &pos, type == 1 ? fixed : dynamic)) {
        return false;
      }
    } else {
      return false;
    }
    if (last) {
      *finalBlockBit = blockStart;
      *endBit = pos;
      return true;
    }
  }
}

}  // namespace

bool FindDeflateFinalBlock(const uint8_t* data, size_t length, uint64_t* finalBlockBit,
                           uint64_t* endBit) {
  return WalkToFinalBlock(data, length, false, finalBlockBit, endBit);
}

bool JoinableDeflate(uint8_t* data, size_t* length, size_t capacity, JoinInput input) {
  if (!length) return false;
  uint64_t finalBlock = 0, end = 0;
  if (!WalkToFinalBlock(data, *length, input == JoinInput::kWholeOutput, &finalBlock, &end))
    return false;
  // The stored block's three header bits (not final, type 0), the bits up to the byte boundary,
  // and its length 0 with the length's complement.
  const uint64_t aligned = (end + 3 + 7) / 8;
  if (aligned + 4 > capacity) return false;
  data[finalBlock >> 3] &= static_cast<uint8_t>(~(1u << (finalBlock & 7)));
  uint64_t clearFrom = end >> 3;
  if (end & 7) {
    data[clearFrom] &= static_cast<uint8_t>((1u << (end & 7)) - 1);
    ++clearFrom;
  }
  if (aligned > clearFrom) std::memset(data + clearFrom, 0, static_cast<size_t>(aligned - clearFrom));
  static constexpr uint8_t kEmptyStored[4] = {0x00, 0x00, 0xFF, 0xFF};
  std::memcpy(data + aligned, kEmptyStored, 4);
  *length = static_cast<size_t>(aligned + 4);
  return true;
}

}  // namespace png
