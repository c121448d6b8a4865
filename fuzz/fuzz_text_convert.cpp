// Fuzzes the text converters: every converter on random bytes, with random destination
// capacities and source lengths. Sources and destinations live in heap blocks of exactly their
// size, so AddressSanitizer reports any read past a counted source or write past a capacity.
// Each truncated result is checked against the full conversion of the same source.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/text/TextConvert.h"

namespace {

#define CHECK(cond)                                                          \
  do {                                                                       \
    if (!(cond)) {                                                           \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      std::abort();                                                          \
    }                                                                        \
  } while (0)

template <typename T>
std::unique_ptr<T[]> Block(const T* data, size_t n) {
  std::unique_ptr<T[]> b(new T[n ? n : 1]);
  if (n) std::memcpy(b.get(), data, n * sizeof(T));
  return b;
}

template <typename D, typename S>
using Converter = bool (*)(D*, const S*, size_t, ptrdiff_t);

inline bool IsHigh(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLow(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// True when k is a character boundary of the full output (UTF-16, UTF-8 or one byte a character).
bool Boundary(const std::u16string& full, size_t k, bool) {
  return k == 0 || k >= full.size() || !(IsHigh(full[k - 1]) && IsLow(full[k]));
}
bool Boundary(const std::string& full, size_t k, bool utf8) {
  return !utf8 || k >= full.size() || (static_cast<unsigned char>(full[k]) & 0xC0) != 0x80;
}

// Converts src (n units; counted when srcLength >= 0, otherwise the block ends with a NUL) into
// a destination of exactly `capacity` units, checks termination, and returns the text.
template <typename D, typename S>
std::basic_string<D> Convert(Converter<D, S> fn, const S* src, size_t n, ptrdiff_t srcLength,
                             size_t capacity, bool* whole) {
  std::unique_ptr<D[]> dst(new D[capacity]);
  std::memset(dst.get(), 0x5A, capacity * sizeof(D));
  *whole = fn(dst.get(), src, capacity, srcLength);
  size_t len = 0;
  while (len < capacity && dst[len] != 0) ++len;
  CHECK(len < capacity);  // NUL-terminated inside the capacity
  (void)n;
  return std::basic_string<D>(dst.get(), len);
}

// Runs one converter at the fuzzer's capacity and at a capacity that holds everything, and checks
// that the short result is the longest whole-character prefix of the full one.
template <typename D, typename S>
void Exercise(Converter<D, S> fn, const S* src, size_t n, ptrdiff_t srcLength, size_t capacity,
              size_t unitsPerSourceUnit, bool utf8Out = false) {
  bool fullWhole = false, whole = false;
  const size_t roomy = (n + 1) * unitsPerSourceUnit + 1;
  const auto full = Convert(fn, src, n, srcLength, roomy, &fullWhole);
  CHECK(fullWhole);
  const auto part = Convert(fn, src, n, srcLength, capacity, &whole);
  CHECK(part.size() <= full.size());
  CHECK(full.compare(0, part.size(), part) == 0);
  CHECK(whole == (part.size() == full.size()));
  if (!whole) CHECK(Boundary(full, part.size(), utf8Out));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // Header: capacity (1 to 512), source length mode.
  const size_t capacity = 1 + ((data[0] | (data[1] << 8)) % 512);
  const uint8_t mode = data[2];
  data += 3;
  size -= 3;

  // Source length: NUL-terminated, or counted with a count up to the data's length.
  const bool counted = mode & 1;
  const size_t bytes = size;
  const size_t units = size / 2;

  // 8-bit sources. Counted: exactly the data. NUL-terminated: the data and a NUL.
  std::unique_ptr<char[]> narrow;
  ptrdiff_t narrowLength;
  if (counted) {
    narrow = Block(reinterpret_cast<const char*>(data), bytes);
    narrowLength = static_cast<ptrdiff_t>(bytes ? (mode >> 1) % (bytes + 1) : 0);
    if (mode & 0x80) narrowLength = static_cast<ptrdiff_t>(bytes);
  } else {
    narrow.reset(new char[bytes + 1]);
    std::memcpy(narrow.get(), data, bytes);
    narrow[bytes] = 0;
    narrowLength = -1;
  }
  const size_t narrowUnits = counted ? static_cast<size_t>(narrowLength) : bytes;

  // UTF-16 source from the same bytes.
  std::unique_ptr<char16_t[]> wide;
  ptrdiff_t wideLength;
  if (counted) {
    wide.reset(new char16_t[units ? units : 1]);
    std::memcpy(wide.get(), data, units * 2);
    wideLength = static_cast<ptrdiff_t>(units ? (mode >> 1) % (units + 1) : 0);
    if (mode & 0x80) wideLength = static_cast<ptrdiff_t>(units);
  } else {
    wide.reset(new char16_t[units + 1]);
    std::memcpy(wide.get(), data, units * 2);
    wide[units] = 0;
    wideLength = -1;
  }
  const size_t wideUnits = counted ? static_cast<size_t>(wideLength) : units;

  Exercise<char16_t, char>(Cp1252ToUtf16, narrow.get(), narrowUnits, narrowLength, capacity, 1);
  Exercise<char16_t, char>(Utf8ToUtf16, narrow.get(), narrowUnits, narrowLength, capacity, 1);
  Exercise<char, char16_t>(Utf16ToCp1252, wide.get(), wideUnits, wideLength, capacity, 1);
  Exercise<char, char16_t>(Utf16ToUtf8, wide.get(), wideUnits, wideLength, capacity, 3, true);
  Exercise<char, char>(Cp1252ToUtf8, narrow.get(), narrowUnits, narrowLength, capacity, 3, true);
  Exercise<char, char>(Utf8ToCp1252, narrow.get(), narrowUnits, narrowLength, capacity, 1);

  // UTF-16 -> UTF-8 -> UTF-16 gives the text back, each lone surrogate as U+FFFD.
  {
    bool ok = false;
    const auto utf8 = Convert<char, char16_t>(Utf16ToUtf8, wide.get(), wideUnits, wideLength,
                                              wideUnits * 3 + 1, &ok);
    CHECK(ok);
    const auto back = Convert<char16_t, char>(Utf8ToUtf16, utf8.c_str(), utf8.size(), -1,
                                              utf8.size() + 1, &ok);
    CHECK(ok);
    std::u16string expected;
    const size_t end = counted ? wideUnits : units;
    for (size_t i = 0; i < end && wide[i]; ++i) {
      const char16_t u = wide[i];
      if (IsHigh(u) && i + 1 < end && IsLow(wide[i + 1])) {
        expected += u;
        expected += wide[++i];
      } else {
        expected += (IsHigh(u) || IsLow(u)) ? char16_t(0xFFFD) : u;
      }
    }
    CHECK(back == expected);
  }

  // Latin-1 tests on the NUL-terminated forms.
  if (!counted) {
    bool ok = false;
    const auto widened =
        Convert<char16_t, char>(Utf8ToUtf16, narrow.get(), bytes, -1, bytes + 1, &ok);
    CHECK(ok);
    CHECK(Utf8IsLatin1(narrow.get()) == IsLatin1(widened.c_str()));
    bool latin1 = true;
    for (size_t i = 0; i < units && wide[i]; ++i) latin1 = latin1 && wide[i] <= 0xFF;
    CHECK(IsLatin1(wide.get()) == latin1);
  }
  return 0;
}
