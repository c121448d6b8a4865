// Conversions between UTF-16, UTF-8 and 8-bit Western text.
//
// Widening reads Windows-1252; narrowing writes ISO-8859-1 with ASCII fallbacks. Every converter
// reads the source only up to its NUL or its count, whichever comes first, and writes at most
// `capacity` destination units including the terminating NUL.
#include "core/text/TextConvert.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// Windows-1252 bytes 0x80 to 0x9F; the five unassigned bytes keep their own value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// ISO-8859-1 stand-ins for U+0100 to U+017E, one byte each.
constexpr char kFallbackLetters[] =
    "\xC4\xE4" "AaAaCcCcCcCcDd" "\xD0" "dEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIiJjJjKkK"
    "LlLlLlLlLlNnNnNnnNn" "\xD6\xF6" "Oo" "\xD5\xF5" "AaRrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyY"
    "ZzZzZz";
static_assert(sizeof(kFallbackLetters) == 0x17F - 0x100 + 1, "one letter per code point");

constexpr size_t kUnbounded = static_cast<size_t>(-1);

inline size_t SourceEnd(ptrdiff_t srcLength) {
  return srcLength < 0 ? kUnbounded : static_cast<size_t>(srcLength);
}

inline char16_t WidenCp1252(unsigned char b) {
  return (b >= 0x80 && b <= 0x9F) ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
}

inline bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Decodes the code point at s[i] (i < end, s[i] not NUL) and advances i past the bytes taken.
// A continuation byte is read only while the one before it was a valid byte of the sequence, so
// nothing past a NUL or past `end` is ever touched. A sequence cut short or broken by a byte that
// is not 10xxxxxx gives U+FFFD and consumes the lead and the valid continuations; a byte that can
// lead no sequence stands for itself.
inline uint32_t DecodeUtf8(const unsigned char* s, size_t& i, size_t end) {
  const uint32_t lead = s[i++];
  if (lead < 0x80) return lead;
  int extra;
  uint32_t cp;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    cp = lead & 0x07;
  } else {
    return lead;  // 10xxxxxx or 11111xxx
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= end) return 0xFFFD;
    const uint32_t c = s[i];
    if ((c & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (c & 0x3F);
    ++i;
  }
  // An overlong form would let a longer sequence pose as a shorter one, a NUL among them that
  // cuts the text; four-byte leads can also spell values beyond Unicode that no surrogate pair
  // could carry.
  static constexpr uint32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
  return (cp < kMinimum[extra] || cp > 0x10FFFF) ? 0xFFFD : cp;
}

// Reads one code point from UTF-16 at s[i] (i < end, s[i] not NUL): a high surrogate followed by
// a low one is joined; any other unit, a lone surrogate included, stands for itself.
inline uint32_t DecodeUtf16(const char16_t* s, size_t& i, size_t end) {
  const uint32_t u = s[i++];
  if (IsHighSurrogate(u) && i < end) {
    const uint32_t v = s[i];
    if (IsLowSurrogate(v)) {
      ++i;
      return 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
    }
  }
  return u;
}

inline char NarrowCodePoint(uint32_t cp) {
  if (cp <= 0xFF) return static_cast<char>(cp);
  if (cp <= 0x17E) return kFallbackLetters[cp - 0x100];
  switch (cp) {
    case 0x02C6: return '^';
    case 0x2018: case 0x2019: case 0x201A: return '\'';
    case 0x201C: case 0x201D: case 0x201E: return '"';
    case 0x2022: return '*';
    case 0x2026: return '.';
    case 0x2039: return '<';
    case 0x203A: return '>';
    case 0x20AC: return 'E';
    default: return '?';
  }
}

// Units of a source before its NUL or its count, reading nothing beyond either.
size_t MeasureBytes(const char* src, ptrdiff_t srcLength) {
  if (srcLength < 0) return std::strlen(src);
  const void* nul = std::memchr(src, 0, static_cast<size_t>(srcLength));
  return nul ? static_cast<size_t>(static_cast<const char*>(nul) - src)
             : static_cast<size_t>(srcLength);
}

}  // namespace

bool Cp1252ToUtf16(char16_t* dst, const char* src, size_t capacity, ptrdiff_t srcLength) {
  if (!dst || capacity == 0) return false;
  const size_t limit = capacity - 1;
  size_t out = 0;
  if (src) {
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    const size_t end = SourceEnd(srcLength);
    for (size_t i = 0; i < end && s[i]; ++i) {
      if (out >= limit) {
        dst[out] = 0;
        return false;
      }
      dst[out++] = WidenCp1252(s[i]);
    }
  }
  dst[out] = 0;
  return true;
}

bool Utf8ToUtf16(char16_t* dst, const char* src, size_t capacity, ptrdiff_t srcLength) {
  if (!dst || capacity == 0) return false;
  const size_t limit = capacity - 1;
  size_t out = 0;
  if (src) {
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    const size_t end = SourceEnd(srcLength);
    size_t i = 0;
    while (i < end && s[i]) {
      const uint32_t cp = DecodeUtf8(s, i, end);
      if (cp > 0xFFFF) {
        // Both halves or neither: a lone high surrogate is never left behind.
        if (limit - out < 2) {
          dst[out] = 0;
          return false;
        }
        const uint32_t v = cp - 0x10000;
        dst[out++] = static_cast<char16_t>(0xD800 + (v >> 10));
        dst[out++] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
      } else {
        if (out >= limit) {
          dst[out] = 0;
          return false;
        }
        dst[out++] = static_cast<char16_t>(cp);
      }
    }
  }
  dst[out] = 0;
  return true;
}

bool Utf16ToCp1252(char* dst, const char16_t* src, size_t capacity, ptrdiff_t srcLength) {
  if (!dst || capacity == 0) return false;
  const size_t limit = capacity - 1;
  size_t out = 0;
  if (src) {
    const size_t end = SourceEnd(srcLength);
    size_t i = 0;
    while (i < end && src[i]) {
      if (out >= limit) {
        dst[out] = 0;
        return false;
      }
      dst[out++] = NarrowCodePoint(DecodeUtf16(src, i, end));
    }
  }
  dst[out] = 0;
  return true;
}

bool Utf16ToUtf8(char* dst, const char16_t* src, size_t capacity, ptrdiff_t srcLength) {
  if (!dst || capacity == 0) return false;
  const size_t limit = capacity - 1;
  size_t out = 0;
  if (src) {
    const size_t end = SourceEnd(srcLength);
    size_t i = 0;
    while (i < end && src[i]) {
      uint32_t cp = DecodeUtf16(src, i, end);
      // A surrogate left unpaired has no UTF-8 form; the replacement character keeps the output
      // well-formed.
      if (IsHighSurrogate(cp) || IsLowSurrogate(cp)) cp = 0xFFFD;
      unsigned char seq[4];
      size_t n;
      if (cp < 0x80) {
        seq[0] = static_cast<unsigned char>(cp);
        n = 1;
      } else if (cp < 0x800) {
        seq[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        seq[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        n = 2;
      } else if (cp < 0x10000) {
        seq[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        seq[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        seq[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        n = 3;
      } else {
        seq[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
        seq[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        seq[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        seq[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        n = 4;
      }
      if (limit - out < n) {
        dst[out] = 0;
        return false;
      }
      for (size_t k = 0; k < n; ++k) dst[out++] = static_cast<char>(seq[k]);
    }
  }
  dst[out] = 0;
  return true;
}

// The two-step converters go through a UTF-16 buffer no longer than the source needs: every byte
// of either 8-bit form yields at most one UTF-16 unit.
bool Cp1252ToUtf8(char* dst, const char* src, size_t capacity, ptrdiff_t srcLength) {
  if (!dst || capacity == 0) return false;
  if (!src) {
    dst[0] = 0;
    return true;
  }
  const size_t n = MeasureBytes(src, srcLength);
  // Each character gives at least one output byte, so more than capacity units are never used.
  const size_t tempCapacity = n < capacity ? n + 1 : capacity;
  std::unique_ptr<char16_t[]> temp(new (std::nothrow) char16_t[tempCapacity]);
  if (!temp) {
    dst[0] = 0;
    return false;
  }
  const bool whole = Cp1252ToUtf16(temp.get(), src, tempCapacity, static_cast<ptrdiff_t>(n));
  const bool fitted = Utf16ToUtf8(dst, temp.get(), capacity, -1);
  return whole && fitted;
}

bool Utf8ToCp1252(char* dst, const char* src, size_t capacity, ptrdiff_t srcLength) {
  if (!dst || capacity == 0) return false;
  if (!src) {
    dst[0] = 0;
    return true;
  }
  const size_t n = MeasureBytes(src, srcLength);
  // A character may take two UTF-16 units for its one output byte: twice the capacity keeps a
  // temporary that fills up from reporting a full destination while the output still has room.
  const size_t twice = capacity > kUnbounded / 2 ? kUnbounded : capacity * 2;
  const size_t tempCapacity = n < twice ? n + 1 : twice;
  std::unique_ptr<char16_t[]> temp(new (std::nothrow) char16_t[tempCapacity]);
  if (!temp) {
    dst[0] = 0;
    return false;
  }
  const bool whole = Utf8ToUtf16(temp.get(), src, tempCapacity, static_cast<ptrdiff_t>(n));
  const bool fitted = Utf16ToCp1252(dst, temp.get(), capacity, -1);
  return whole && fitted;
}

bool IsLatin1(const char16_t* text) {
  if (!text) return true;
  for (; *text; ++text) {
    if (*text > 0xFF) return false;
  }
  return true;
}

bool Utf8IsLatin1(const char* text) {
  if (!text) return true;
  const size_t n = std::strlen(text);
  std::unique_ptr<char16_t[]> temp(new (std::nothrow) char16_t[n + 1]);
  if (!temp) return false;
  Utf8ToUtf16(temp.get(), text, n + 1, static_cast<ptrdiff_t>(n));
  return IsLatin1(temp.get());
}

bool IsNonAsciiUtf8(const char* text, size_t length) {
  if (!text) return false;
  const auto* s = reinterpret_cast<const uint8_t*>(text);
  bool nonAscii = false;
  size_t i = 0;
  while (i < length && s[i] != 0) {
    const uint8_t lead = s[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    nonAscii = true;
    size_t extra;
    uint32_t cp;
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      cp = lead & 0x07;
    } else {
      return false;  // a continuation byte, an overlong lead (C0, C1) or F5..FF
    }
    if (extra > length - i - 1) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const uint8_t c = s[i + k];
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += extra + 1;
  }
  return nonAscii;
}
