#include "formats/codecs/tiff/TiffPrimitives.h"

#include <array>
#include <bit>
#include <cstring>
#include <new>

#include "core/image/Image.h"
#include "core/text/TextConvert.h"
#include "platform/WString.h"

EngineResult CheckTiffHeader(const uint8_t*& cursor, ReadU16Fn* read16, ReadU32Fn* read32,
                             bool* bigEndian) {
  const uint16_t mark = LoadU16BE(cursor);
  ReadU16Fn r16;
  ReadU32Fn r32;
  bool big;
  if (mark == 0x4949) {
    r16 = ReadU16LE;
    r32 = ReadU32LE;
    big = false;
  } else if (mark == 0x4D4D) {
    r16 = ReadU16BE;
    r32 = ReadU32BE;
    big = true;
  } else {
    return RG_E_UNKNOWNFORMAT;
  }
  const uint8_t* p = cursor + 2;
  if (r16(p) != 42) return RG_E_UNSUPPORTED;
  cursor = p;
  if (read16) *read16 = r16;
  if (read32) *read32 = r32;
  if (bigEndian) *bigEndian = big;
  return RG_OK;
}

bool ReadRationals(float* out, uint32_t count, const uint8_t* cursor, const uint8_t* tiffStart,
                   const uint8_t* dataEnd, ReadU32Fn read32, bool isSigned) {
  const uint32_t offset = read32(cursor);
  if (count == 0 || dataEnd < tiffStart) return false;
  const uint64_t available = static_cast<uint64_t>(dataEnd - tiffStart);
  if (offset > available || static_cast<uint64_t>(count) * 8 > available - offset) return false;
  const uint8_t* p = tiffStart + offset;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t n = read32(p);
    const uint32_t d = read32(p);
    if (isSigned) {
      out[i] = static_cast<float>(static_cast<int32_t>(n)) /
               static_cast<float>(static_cast<int32_t>(d));
    } else {
      out[i] = static_cast<float>(n) / static_cast<float>(d);
    }
  }
  return true;
}

namespace {

struct TagFieldRow {
  uint16_t tag;
  TextField field;
};
constexpr TagFieldRow kAsciiTags[] = {
    {269, TF_TITLE},        {270, TF_COMMENT}, {271, TF_MANUFACTURER}, {272, TF_MODEL},
    {306, TF_DATECREATED},  {315, TF_AUTHOR},  {33432, TF_COPYRIGHT},  {0, 38},
};

}  // namespace

TextField TiffTagToField(uint16_t tag) {
  for (const auto& row : kAsciiTags) {
    if (row.tag == 0) break;
    if (row.tag == tag) return row.field;
  }
  return 38;
}

uint16_t FieldToTiffTag(TextField field) {
  for (const auto& row : kAsciiTags) {
    if (row.tag == 0) break;
    if (row.field == field) return row.tag;
  }
  return 0;
}

RawTextKind AsciiTagTextKind(const char* data, uint32_t length) {
  const size_t n = length ? length : std::strlen(data);
  return IsNonAsciiUtf8(data, n) ? RAW_UTF8 : RAW_CP1252;
}

void SetAsciiTagField(rgFileTextInfo* info, uint16_t tag, const char* data, uint32_t length) {
  const TextField field = TiffTagToField(tag);
  if (field >= kTextFieldCount || !info || !data || info->Has(field)) return;
  info->SetRawField(field, data, length, AsciiTagTextKind(data, length));
}

AsciiTagList::~AsciiTagList() { Reset(); }

void AsciiTagList::Reset() {
  for (uint32_t i = 0; i < count; ++i) delete[] entries[i].data;
  count = 0;
}

void BuildAsciiTagList(AsciiTagList* list, const rgImage* image) {
  BuildAsciiTagList(list, image ? image->GetTextInfo() : nullptr);
}

void BuildAsciiTagList(AsciiTagList* list, rgITextInfo* info) {
  list->Reset();
  if (!info) return;
  for (int id = 0; id < kTextFieldCount && list->count < 16; ++id) {
    const auto field = static_cast<TextField>(id);
    if (!info->Has(field)) continue;
    const uint16_t tag = FieldToTiffTag(field);
    if (tag == 0) continue;
    const char16_t* text = info->Get(field);
    if (!text) continue;
    const size_t length = plat::WStrLen(text);
    const bool isDate = field == TF_DATECREATED;
    // Text goes out as UTF-8 (three bytes per unit at most), as other programs write and read
    // it; plain ASCII is the same either way. The date is cut or padded to 19 characters;
    // short texts are padded to 5 bytes so that no value fits inside its entry.
    const size_t capacity = isDate ? 20 : 3 * length + 6;
    char* buffer = new (std::nothrow) char[capacity];
    if (!buffer) continue;
    std::memset(buffer, 0, capacity);
    if (isDate) {
      Utf16ToCp1252(buffer, text, 20, static_cast<ptrdiff_t>(length));
    } else {
      Utf16ToUtf8(buffer, text, capacity, static_cast<ptrdiff_t>(length));
    }
    uint32_t count;
    if (isDate) {
      size_t n = std::strlen(buffer);
      for (; n < 19; ++n) buffer[n] = ' ';
      buffer[19] = 0;
      count = 20;
    } else {
      count = static_cast<uint32_t>(std::strlen(buffer) + 1);
      if (count < 5) count = 5;
    }
    AsciiTagEntry& e = list->entries[list->count++];
    e.tag = tag;
    e.data = buffer;
    e.count = count;
    e.storedSize = (count + 1) & ~1u;
  }
}

const char16_t* GetTiffOrientationName(uint32_t value) {
  static const char16_t* const kNames[] = {
      u"Normal",     u"Mirrored",    u"Rotated 180", u"Bottom-Up", u"Rotated 90 & Bottom-Up",
      u"Rotated 270", u"Rotated 270 & Bottom-Up", u"Rotated 90"};
  if (value < 1 || value > 8) return nullptr;
  return kNames[value - 1];
}

// ---- LZW ----

namespace {

constexpr uint32_t kClear = 256;
constexpr uint32_t kEnd = 257;
constexpr uint32_t kFirstFree = 258;
constexpr uint32_t kTableFull = 4094;
constexpr uint64_t kCheckInterval = 10000;
constexpr uint32_t kNoSlot = 0xFFFFFFFF;

inline void PutCode(LzwContext* c, uint8_t*& out, uint32_t code) {
  c->bitBuffer = (c->bitBuffer << c->width) | code;
  c->bitCount += c->width;
  c->outputBits += c->width;
  while (c->bitCount >= 8) {
    c->bitCount -= 8;
    *out++ = static_cast<uint8_t>(c->bitBuffer >> c->bitCount);
  }
  c->bitBuffer &= (1u << c->bitCount) - 1;
}

// Bits on their way out, most significant first: the pending bits are the low `count` bits of
// `buffer` (fewer than 32 between codes), stored four bytes at a time.
struct BitWriter {
  uint64_t buffer;
  uint32_t count;
  uint8_t* out;

  void Put(uint32_t code, uint32_t width) {
    buffer = (buffer << width) | code;
    count += width;
    if (count >= 32) {
      count -= 32;
      const uint32_t word = static_cast<uint32_t>(buffer >> count);
      out[0] = static_cast<uint8_t>(word >> 24);
      out[1] = static_cast<uint8_t>(word >> 16);
      out[2] = static_cast<uint8_t>(word >> 8);
      out[3] = static_cast<uint8_t>(word);
      out += 4;
    }
  }
  // Writes the whole bytes, leaving fewer than 8 bits pending.
  void PutWholeBytes() {
    while (count >= 8) {
      count -= 8;
      *out++ = static_cast<uint8_t>(buffer >> count);
    }
    buffer &= (uint64_t{1} << count) - 1;
  }
};

// Ratio of input bytes to output bits (x 256), as the encoder checks it to decide whether a table
// that has stopped paying should be cleared.
uint64_t CompressionRatio(uint64_t inputCount, uint64_t outputBits) {
  if (inputCount < 0x800000) return outputBits ? (inputCount << 8) / outputBits : 0x7FFFFFFF;
  const uint64_t divisor = outputBits >> 8;
  return divisor ? inputCount / divisor : 0x7FFFFFFF;
}

}  // namespace

// The entries of child stay as they are: one that names a code no longer in use, or a code made
// again for another string, fails the check against childSlot.
void LzwClearTable(LzwContext* ctx) {
  const uint32_t end = ctx->nextCode < 4096 ? ctx->nextCode : 4096;
  for (uint32_t code = kFirstFree; code < end; ++code) ctx->childSlot[code] = kNoSlot;
}

namespace {

// The state of a new strip (the table aside).
void StartStrip(LzwContext* ctx) {
  ctx->width = 9;
  ctx->largestCode = 511;
  ctx->nextCode = kFirstFree;
  ctx->bitBuffer = 0;
  ctx->bitCount = 0;
  ctx->inputCount = 0;
  ctx->outputBits = 0;
  ctx->checkPoint = kCheckInterval;
  ctx->bestRatio = 0;
  ctx->prefix = 0xFFFF;
}

}  // namespace

void LzwEncoder(LzwContext* ctx) {
  std::memset(ctx->child, 0, sizeof ctx->child);
  std::memset(ctx->childSlot, 0xFF, sizeof ctx->childSlot);  // kNoSlot
  StartStrip(ctx);
}

// Each input byte either extends the pending string (its entry exists: two loads, child and the
// back link, neither of which the next lookup waits for when the branch is foreseen) or ends it:
// the string's code goes out and the string plus the byte becomes a new entry. The rare events of
// a new entry (a wider code, a full table, a check point of the ratio) are all found by two
// comparisons: nextCode against `limit` (the first code that widens or fills the table) and
// the byte's position against `checkAt` (where the input count reaches the check point).
uint8_t* LzwEncode(LzwContext* c, uint8_t* out, const uint8_t* in, size_t length) {
  if (length == 0) return out;
  size_t i = 0;
  if (c->prefix == 0xFFFF) {
    PutCode(c, out, kClear);
    c->prefix = in[0];
    c->inputCount++;
    i = 1;
  }
  BitWriter bits{c->bitBuffer, c->bitCount, out};
  uint16_t* const child = c->child;
  uint32_t* const childSlot = c->childSlot;
  uint32_t p = c->prefix;
  uint32_t width = c->width;
  uint32_t nextCode = c->nextCode;
  uint64_t outputBits = c->outputBits;
  // The input count after byte k is countBase + k + 1 (it restarts at 0 when the table is cleared).
  int64_t countBase = static_cast<int64_t>(c->inputCount) - static_cast<int64_t>(i);
  auto limitOf = [](uint32_t largest) {
    return largest + 1 < kTableFull ? largest + 1 : kTableFull;
  };
  auto checkAtOf = [&]() -> size_t {
    const int64_t at = static_cast<int64_t>(c->checkPoint) - countBase - 1;
    return at > 0 ? static_cast<size_t>(at) : 0;
  };
  uint32_t limit = limitOf(c->largestCode);
  size_t checkAt = checkAtOf();
  // Empties the table and writes a clear code at the current width, then restarts at width 9.
  auto clearAndReset = [&](size_t at) {
    c->nextCode = nextCode;
    LzwClearTable(c);
    bits.Put(kClear, width);
    outputBits = width;
    width = 9;
    c->largestCode = 511;
    limit = limitOf(511);
    nextCode = kFirstFree;
    countBase = -static_cast<int64_t>(at) - 1;
    checkAt = checkAtOf();
    c->bestRatio = 0;
  };

  for (; i < length; ++i) {
    const uint32_t ch = in[i];
    const uint32_t slot = (p << 8) | ch;
    const uint32_t code = child[slot];
    if (childSlot[code] == slot) {
      p = code;
      continue;
    }
    bits.Put(p, width);
    outputBits += width;
    child[slot] = static_cast<uint16_t>(nextCode);
    childSlot[nextCode] = slot;
    nextCode++;
    p = ch;
    if (nextCode < limit && i < checkAt) continue;

    if (nextCode == kTableFull) {
      clearAndReset(i);
    } else if (nextCode > c->largestCode) {
      width++;
      c->largestCode = (1u << width) - 1;
      limit = limitOf(c->largestCode);
    } else if (i >= checkAt) {
      const uint64_t inputCount = static_cast<uint64_t>(countBase + static_cast<int64_t>(i) + 1);
      c->checkPoint = inputCount + kCheckInterval;
      checkAt = checkAtOf();
      const uint64_t ratio = CompressionRatio(inputCount, outputBits);
      if (ratio > c->bestRatio) {
        c->bestRatio = ratio;
      } else {
        clearAndReset(i);
      }
    }
  }
  bits.PutWholeBytes();
  c->bitBuffer = static_cast<uint32_t>(bits.buffer);
  c->bitCount = bits.count;
  c->prefix = p;
  c->width = width;
  c->nextCode = nextCode;
  c->outputBits = outputBits;
  c->inputCount = static_cast<uint64_t>(countBase + static_cast<int64_t>(length));
  return bits.out;
}

uint8_t* LzwFlush(LzwContext* c, uint8_t* out) {
  if (c->prefix != 0xFFFF) {
    PutCode(c, out, c->prefix);
    // The decoder adds a table entry for this code as well and widens its codes one step early,
    // so the end code must follow at the width the decoder will then expect.
    c->nextCode++;
    if (c->nextCode < 4094 && c->nextCode > c->largestCode && c->width < 12) {
      c->width++;
      c->largestCode = (1u << c->width) - 1;
    }
    c->prefix = 0xFFFF;
  }
  PutCode(c, out, kEnd);
  if (c->bitCount > 0) {
    *out++ = static_cast<uint8_t>(c->bitBuffer << (8 - c->bitCount));
  }
  // Ready for the next strip: encoding on after the end code starts a new stream, not one that
  // goes on numbering codes past the table's end.
  LzwClearTable(c);
  StartStrip(c);
  return out;
}

namespace {

template <class T>
inline void Move(uint8_t* dst, const uint8_t* src) {
  T v;
  std::memcpy(&v, src, sizeof v);
  std::memcpy(dst, &v, sizeof v);
}

// Copies a string that appeared earlier in the output (it ends at or before dst, so the two never
// overlap) without writing past its end. The strings of photographs are mostly a few bytes long:
// they go as two moves of the largest size that fits, overlapping in the middle.
inline void CopyEarlierString(uint8_t* dst, const uint8_t* src, size_t len) {
  if (len >= 8) {
    if (len > 16) {
      std::memcpy(dst, src, len);
      return;
    }
    Move<uint64_t>(dst, src);
    Move<uint64_t>(dst + len - 8, src + len - 8);
  } else if (len >= 4) {
    Move<uint32_t>(dst, src);
    Move<uint32_t>(dst + len - 4, src + len - 4);
  } else if (len >= 2) {
    Move<uint16_t>(dst, src);
    Move<uint16_t>(dst + len - 2, src + len - 2);
  } else if (len == 1) {
    *dst = *src;
  }
}

// Each literal's string: its byte, with 7 bytes after it so that it can be moved as 8.
constexpr auto kLiteralBytes = [] {
  std::array<uint8_t, 256 + 8> bytes{};
  for (uint32_t i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}();

// The decoding of one strip.
//
// Every string a code stands for has been written out whole before, when the code was made: the
// previous code's string followed by the first byte of the next one. So the table keeps where in
// the output each code's string begins and its length, and a later occurrence copies the bytes
// from there instead of following prefix links byte by byte. A literal's string is its byte in
// kLiteralBytes: literals and longer strings take the same path, with no branch on the kind of
// code. The clear and end codes have length 0.
//
// Most codes go through FastRun, a loop for one code width that needs no check of its own on the
// input, the output or the width: before it starts it works out how many codes are sure to lie in
// the input's fast part, to find 8 bytes of room in the output and to leave the width as it is,
// and it takes the codes two at a time from one load of the input. It stops before any code
// that is not a literal or a table string of up to 8 bytes; Step decodes that one (and
// everything near the ends of the input and output) with every check.
struct LzwDecoder {
  struct Entry {
    const uint8_t* source;
    size_t length;
  };
  uint8_t* const out;
  const uint8_t* const in;
  const size_t outLength;
  const uint64_t totalBits;
  // Codes starting before this bit can be read with one 8-byte load.
  const uint64_t fastBits;
  uint64_t bitPos = 0;
  size_t pos = 0;
  uint32_t width = 9;
  uint32_t next = kFirstFree;
  uint32_t limit = 511;  // the code count at which codes widen
  size_t previousStart = 0;  // where the previous code's string begins in the output
  Entry table[4096];

  LzwDecoder(uint8_t* o, const uint8_t* i, size_t outSize, size_t inSize)
      : out(o), in(i), outLength(outSize), totalBits(static_cast<uint64_t>(inSize) * 8),
        fastBits(inSize >= 8 ? (static_cast<uint64_t>(inSize) - 8) * 8 : 0) {
    for (uint32_t c = 0; c < 256; ++c) table[c] = {kLiteralBytes.data() + c, 1};
    table[kClear] = table[kEnd] = {kLiteralBytes.data(), 0};
  }

  // The code of width bits at bit at, which lies before fastBits: a code of at most 12 bits
  // starting at bit 0..7 of a byte lies within the 8 bytes loaded.
  uint32_t FastCode(uint64_t at, uint32_t bits) const {
    uint64_t window;
    std::memcpy(&window, in + (at >> 3), 8);
    if constexpr (std::endian::native == std::endian::little) window = __builtin_bswap64(window);
    return static_cast<uint32_t>((window << (at & 7)) >> (64 - bits));
  }

  bool ReadCode(uint32_t& code) {
    if (bitPos < fastBits) {
      code = FastCode(bitPos, width);
      bitPos += width;
      return true;
    }
    if (totalBits - bitPos < width) return false;
    uint32_t v = 0;
    for (uint32_t got = 0; got < width;) {
      const size_t byte = static_cast<size_t>(bitPos >> 3);
      const uint32_t bitInByte = static_cast<uint32_t>(bitPos & 7);
      const uint32_t avail = 8 - bitInByte;
      const uint32_t take = avail < width - got ? avail : width - got;
      const uint32_t bits = (in[byte] >> (avail - take)) & ((1u << take) - 1);
      v = (v << take) | bits;
      got += take;
      bitPos += take;
    }
    code = v;
    return true;
  }

  // Codes widen one step once the table reaches the width's limit.
  void Widen() {
    if (next >= limit && width < 12) {
      width++;
      limit = (1u << width) - 1;
    }
  }

  template <uint32_t W>
  void FastRun() {
    // Every code adds a table entry and writes at most 8 bytes. Below 12 bits the width changes
    // when the table reaches limit; at 12 bits entries are added until the table is full.
    uint64_t n = W < 12 ? limit - next : 4096 - next;
    const uint64_t byInput = bitPos < fastBits ? (fastBits - bitPos + W - 1) / W : 0;
    const uint64_t byOutput = (outLength - pos) / 8;
    if (n > byInput) n = byInput;
    if (n > byOutput) n = byOutput;
    uint64_t b = bitPos;
    size_t p = pos;
    uint32_t nx = next;
    size_t prevStart = previousStart;
    // One code: false (nothing done) for a code the loop does not take.
    auto take = [&](uint32_t code) {
      if (code >= nx) return false;
      const Entry e = table[code];
      if (e.length - 1 >= 8) return false;
      b += W;
      // One move of 8 bytes: the bytes past the string are written again by the strings that
      // follow.
      Move<uint64_t>(out + p, e.source);
      // The new code: the previous string and this string's first byte, which lie together in
      // the output from the previous string's start.
      table[nx] = {out + prevStart, p - prevStart + 1};
      nx++;
      prevStart = p;
      p += e.length;
      return true;
    };
    // Two codes from each 8-byte load: bits 0..7 of its first byte and 2 x 12 lie within it.
    for (; n >= 2; n -= 2) {
      uint64_t window;
      std::memcpy(&window, in + (b >> 3), 8);
      if constexpr (std::endian::native == std::endian::little) window = __builtin_bswap64(window);
      window <<= b & 7;
      if (!take(static_cast<uint32_t>(window >> (64 - W))) ||
          !take(static_cast<uint32_t>((window << W) >> (64 - W))))
        break;
    }
    if (n == 1) take(FastCode(b, W));
    bitPos = b;
    pos = p;
    next = nx;
    previousStart = prevStart;
    Widen();
  }

  // Decodes one code with every check; false at the end of the data (an end code, no code left
  // or a code that cannot be decoded).
  bool Step() {
    uint32_t code;
    if (!ReadCode(code)) return false;
    const size_t here = pos;
    const size_t room = outLength - pos;
    if (code < next) {
      // A literal or a string of the table.
      const Entry& e = table[code];
      if (e.length - 1 < 8 && room >= 8) {
        Move<uint64_t>(out + pos, e.source);
        pos += e.length;
      } else if (e.length == 0) {
        if (code == kEnd) return false;
        width = 9;
        limit = (1u << width) - 1;
        next = kFirstFree;
        // Only a literal can follow a clear code.
        if (!ReadCode(code) || code > 255) return false;
        previousStart = pos;
        out[pos++] = static_cast<uint8_t>(code);
        return true;
      } else {
        const size_t n = e.length <= room ? e.length : room;
        CopyEarlierString(out + pos, e.source, n);
        pos += n;
      }
    } else {
      // The string being defined: the previous string plus its own first byte. The previous
      // string ends where this one begins.
      if (code != next || next >= 4096) return false;
      const size_t previousLength = here - previousStart;
      const size_t n = previousLength <= room ? previousLength : room;
      std::memcpy(out + pos, out + previousStart, n);
      pos += n;
      if (pos < outLength) out[pos++] = out[previousStart];
    }
    if (next < 4096) {
      table[next] = {out + previousStart, here - previousStart + 1};
      next++;
    }
    Widen();
    previousStart = here;
    return true;
  }

  void Run() {
    // The stream's first string: a literal, after a clear code or without one.
    uint32_t code;
    if (outLength == 0 || !ReadCode(code) || (code == kClear && !ReadCode(code)) || code > 255)
      return;
    out[pos++] = static_cast<uint8_t>(code);
    while (pos < outLength) {
      switch (width) {
        case 9: FastRun<9>(); break;
        case 10: FastRun<10>(); break;
        case 11: FastRun<11>(); break;
        default: FastRun<12>(); break;
      }
      if (pos >= outLength || !Step()) break;
    }
  }
};

}  // namespace

size_t LzwDecode(uint8_t* out, const uint8_t* in, size_t outLength, size_t inLength,
                 size_t* produced) {
  LzwDecoder d(out, in, outLength, inLength);
  d.Run();
  if (produced) *produced = d.pos;
  return static_cast<size_t>((d.bitPos + 7) >> 3);
}
