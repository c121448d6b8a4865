/*
 * Tests the converters between Windows-1252, UTF-8 and UTF-16, and the Latin-1 checks. Convert
 * runs any converter on a source copied into a block of exactly its own size and a destination
 * padded with sentinel units. It reports the text up to the first NUL, whether that NUL lay within
 * the capacity, whether the padding past the capacity survived, and the converter's own result.
 * CheckWiden and CheckNarrow run tables of cases through Convert, and CheckEveryCapacity sweeps
 * every small capacity against one full conversion.
 */
#include "core/text/TextConvert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Destination, source, capacity in destination units, and source length, where a negative length
// means the source ends at its NUL; the result is true when the whole text fitted.
template <typename D, typename S>
using Converter = bool (*)(D*, const S*, size_t, ptrdiff_t);

// Prints each unit as fixed-width uppercase hex, two digits per byte of T, so a failing comparison
// shows exact code units.
template <typename T>
std::string Hex(const std::basic_string<T>& s) {
  std::string out;
  char buf[16];
  for (T c : s) {
    // Casting through the unsigned type first keeps a char such as 0xE9 from sign-extending into
    // FFFFFFE9.
    std::snprintf(buf, sizeof buf, "%0*X ", static_cast<int>(sizeof(T) * 2),
                  static_cast<unsigned>(static_cast<std::make_unsigned_t<T>>(c)));
    out += buf;
  }
  return out;
}

// Fills the whole destination before the call; a unit still holding it past the capacity proves
// nothing was written there.
constexpr int kSentinel = 0x5A;

template <typename D>
struct Outcome {
  std::basic_string<D> text;
  // The value the converter returned.
  bool whole = false;
  bool terminated = false;  // a NUL within the capacity
  bool untouched = false;   // nothing written past the capacity
};

// Runs a converter on a source held in a block of exactly its own size: a counted source has no
// NUL after it, so a read past the count is an error under AddressSanitizer.
template <typename D, typename S>
Outcome<D> Convert(Converter<D, S> fn, const std::basic_string<S>& src, size_t capacity,
               ptrdiff_t srcLength) {
  // Only a NUL-terminated source gets a terminator appended; a counted source ends at its last
  // unit, with nothing readable after it.
  std::vector<S> source(src.begin(), src.end());
  if (srcLength < 0) source.push_back(0);
  // At least one element is allocated so that an empty counted source still has a valid pointer.
  std::unique_ptr<S[]> block(new S[source.size() ? source.size() : 1]);
  std::copy(source.begin(), source.end(), block.get());

  // Eight extra sentinel units sit past the capacity to catch writes beyond it.
  std::vector<D> dst(capacity + 8, static_cast<D>(kSentinel));
  Outcome<D> o;
  o.whole = fn(dst.data(), block.get(), capacity, srcLength);
  // Only the first capacity units are searched; with no NUL there, terminated is false and text
  // holds all of them.
  auto nul = std::find(dst.begin(), dst.begin() + capacity, D(0));
  o.terminated = nul != dst.begin() + capacity;
  o.text.assign(dst.begin(), nul);
  o.untouched = std::all_of(dst.begin() + capacity, dst.end(),
                            [](D c) { return c == static_cast<D>(kSentinel); });
  return o;
}

// ---------------------------------------------------------------------------------------------

struct WidenCase {
  const char* name;
  std::string src;
  ptrdiff_t srcLength;
  size_t capacity;
  std::u16string expected;
  bool whole;
};

// Each case must terminate within the capacity, leave the padding intact, give the expected units
// and return the expected flag.
void CheckWiden(Converter<char16_t, char> fn, const std::vector<WidenCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto o = Convert(fn, c.src, c.capacity, c.srcLength);
    EXPECT_TRUE(o.terminated);
    EXPECT_TRUE(o.untouched);
    EXPECT_EQ(Hex(o.text), Hex(c.expected));
    EXPECT_EQ(o.whole, c.whole);
  }
}

// The five bytes the 0x80 to 0x9F table leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) come out
// as the same C1 code points. Capacity counts the NUL: "abcd" into 4 keeps "abc" and returns
// false, and capacity 1 holds only the NUL.
TEST(Cp1252ToUtf16, Cases) {
  std::string all1252;
  for (int b = 0x80; b <= 0x9F; ++b) all1252 += static_cast<char>(b);
  CheckWiden(Cp1252ToUtf16, {
      {"euro", "\x80", -1, 8, u"\u20AC", true},
      {"0x80 to 0x9F", all1252, -1, 64,
       u"\u20AC\u0081\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030\u0160\u2039\u0152\u008D"
       u"\u017D\u008F\u0090\u2018\u2019\u201C\u201D\u2022\u2013\u2014\u02DC\u2122\u0161\u203A"
       u"\u0153\u009D\u017E\u0178",
       true},
      {"latin-1 upper half", "\xA0\xA9\xE9\xFF", -1, 8, u"\u00A0\u00A9\u00E9\u00FF", true},
      {"counted stops at its count", "abcdef", 3, 10, u"abc", true},
      {"counted stops at a NUL", std::string("ab\0cd", 5), 5, 10, u"ab", true},
      {"exact fit", "abc", -1, 4, u"abc", true},
      {"full", "abcd", -1, 4, u"abc", false},
      {"capacity 1", "a", -1, 1, u"", false},
      {"empty", "", -1, 1, u"", true},
      {"empty counted", "", 0, 1, u"", true},
  });
}

// A supplementary character takes two units plus the NUL, so it fits at capacity 3 and is dropped
// whole at 2. Stray continuation bytes and 11111xxx leads decode as Latin-1. Cut, overlong and
// beyond-U+10FFFF sequences give U+FFFD. A byte that breaks a sequence is decoded again on its
// own, so "\xC3\x41" gives U+FFFD then "A".
TEST(Utf8ToUtf16, Cases) {
  const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600
  CheckWiden(Utf8ToUtf16, {
      {"ascii", "abc", -1, 10, u"abc", true},
      {"counted abc", "abc", 3, 10, u"abc", true},
      {"counted prefix", "abcdef", 2, 10, u"ab", true},
      {"two bytes", "\xC3\xA9", -1, 4, u"\u00E9", true},
      {"three bytes", "\xE2\x82\xAC", -1, 4, u"\u20AC", true},
      {"pair fits", grin, -1, 3, u"\U0001F600", true},
      {"pair does not fit", grin, -1, 2, u"", false},
      {"pair after a letter does not fit", "a" + grin, -1, 3, u"a", false},
      {"stray continuation", "\xA9", -1, 4, u"\u00A9", true},
      {"11111xxx lead", "\xF8\xFF", -1, 4, u"\u00F8\u00FF", true},
      {"lead cut by NUL", "\xC3", -1, 4, u"\uFFFD", true},
      {"lead cut by the count", "\xC3\xA9", 1, 4, u"\uFFFD", true},
      {"three-byte lead cut by the count", "\xE2\x82\xAC", 2, 4, u"\uFFFD", true},
      {"four-byte lead cut by NUL", "\xF0\x9F\x98", -1, 4, u"\uFFFD", true},
      {"invalid continuation is decoded again", "\xC3\x41", -1, 4, u"\uFFFDA", true},
      {"valid continuations consumed", "\xE2\x82" "A", -1, 4, u"\uFFFDA", true},
      {"lead then lead", "\xE2\xC3\xA9", -1, 4, u"\uFFFD\u00E9", true},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", -1, 4, u"\uFFFD", true},
      {"overlong NUL", "a\xC0\x80" "b", -1, 8, u"a\uFFFDb", true},
      {"overlong slash", "\xE0\x80\xAF\xF0\x80\x80\xAF", -1, 8, u"\uFFFD\uFFFD", true},
      {"shortest forms", "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", -1, 8,
       u"\u0080\u0800\U00010000", true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", -1, 4, u"\U0010FFFF", true},
      {"counted stops at a NUL", std::string("a\0b", 3), 3, 4, u"a", true},
      {"full before a two-byte char", "a\xC3\xA9", -1, 2, u"a", false},
  });
}

// The literal holds C3 A9, but the count of 1 ends the source after C3, so the A9 after it must
// not complete the sequence.
TEST(Utf8ToUtf16, SequenceEndingAtTheCountDoesNotLookBeyond) {
  // The byte after the count is a valid continuation, but it is not the source's.
  const char data[] = "\xC3\xA9";
  char16_t out[4];
  EXPECT_TRUE(Utf8ToUtf16(out, data, 4, 1));
  EXPECT_EQ(out[0], 0xFFFD);
  EXPECT_EQ(out[1], 0);
}

struct NarrowCase {
  const char* name;
  std::u16string src;
  ptrdiff_t srcLength;
  size_t capacity;
  std::string expected;
  bool whole;
};

void CheckNarrow(Converter<char, char16_t> fn, const std::vector<NarrowCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto o = Convert(fn, c.src, c.capacity, c.srcLength);
    EXPECT_TRUE(o.terminated);
    EXPECT_TRUE(o.untouched);
    EXPECT_EQ(Hex(o.text), Hex(c.expected));
    EXPECT_EQ(o.whole, c.whole);
  }
}

// Characters outside Windows-1252 fall back to a similar letter or to '?'; the euro sign is
// written as "E", and C1 units pass through as themselves. A surrogate pair, a lone surrogate or a
// pair cut by the count each give a single '?'.
TEST(Utf16ToCp1252, Cases) {
  CheckNarrow(Utf16ToCp1252, {
      {"euro", u"\u20AC", -1, 4, "E", true},
      {"c acute", u"\u0107", -1, 4, "c", true},
      {"OE ligature", u"\u0152\u0153", -1, 4, "Aa", true},
      {"fallback letters with latin-1 forms", u"\u0100\u0101\u0110\u014C\u014D\u0150\u0151", -1,
       16, "\xC4\xE4\xD0\xD6\xF6\xD5\xF5", true},
      {"kra and apostrophe n", u"\u0138\u0149", -1, 4, "Kn", true},
      {"last fallback", u"\u017E\u017F", -1, 4, "z?", true},
      {"punctuation", u"\u02C6\u2018\u2019\u201A\u201C\u201D\u201E\u2022\u2026\u2039\u203A", -1,
       16, "^'''\"\"\"*.<>", true},
      {"other code points", u"\u4E2D\u0192\u2013\u2122", -1, 8, "????", true},
      {"latin-1 and C1 as themselves", u"\u0080\u009F\u00E9\u00FF", -1, 8, "\x80\x9F\xE9\xFF",
       true},
      {"surrogate pair is one character", u"\U0001F600x", -1, 4, "?x", true},
      {"lone high surrogate", u"\xD800x", -1, 4, "?x", true},
      {"lone low surrogate", u"\xDC00x", -1, 4, "?x", true},
      {"pair cut by the count", u"\U0001F600", 1, 4, "?", true},
      {"counted", u"abcdef", 3, 10, "abc", true},
      {"full", u"abcd", -1, 3, "ab", false},
  });
}

// U+00E9 needs two bytes plus the NUL, so capacity 2 gives an empty result and false. Lone
// surrogates and a pair cut by the count are written as EF BF BD.
TEST(Utf16ToUtf8, Cases) {
  CheckNarrow(Utf16ToUtf8, {
      {"e acute into 2", u"\u00E9", -1, 2, "", false},
      {"e acute into 3", u"\u00E9", -1, 3, "\xC3\xA9", true},
      {"euro", u"\u20AC", -1, 4, "\xE2\x82\xAC", true},
      {"euro does not fit", u"a\u20AC", -1, 4, "a", false},
      {"pair joined", u"\U0001F600", -1, 5, "\xF0\x9F\x98\x80", true},
      {"pair does not fit", u"\U0001F600", -1, 4, "", false},
      {"lone high surrogate", u"\xD83Dx", -1, 8, "\xEF\xBF\xBDx", true},
      {"lone low surrogate", u"\xDE00", -1, 8, "\xEF\xBF\xBD", true},
      {"pair cut by the count", u"\U0001F600", 1, 8, "\xEF\xBF\xBD", true},
      {"counted abc", u"abcdef", 3, 10, "abc", true},
      {"counted stops at a NUL", std::u16string(u"a\0b", 3), 3, 4, "a", true},
  });
}

TEST(Cp1252ToUtf8, Cases) {
  CheckNarrow(
      [](char* d, const char16_t* s, size_t cap, ptrdiff_t len) {
        // Adapter: the table holds the Windows-1252 bytes as units below 0x100.
        std::string bytes;
        // A negative length means the table source is NUL-terminated, so its units are counted up
        // to the NUL.
        const size_t n = len < 0 ? std::char_traits<char16_t>::length(s) : size_t(len);
        for (size_t i = 0; i < n; ++i) bytes += static_cast<char>(s[i]);
        return Cp1252ToUtf8(d, bytes.data(), cap, static_cast<ptrdiff_t>(bytes.size()));
      },
      {
          {"euro", u"\x80", -1, 4, "\xE2\x82\xAC", true},
          {"euro does not fit", u"\x80", -1, 3, "", false},
          {"e acute", u"\xE9", -1, 3, "\xC3\xA9", true},
          {"full", u"abcd", -1, 4, "abc", false},
          {"counted", u"abcd", 2, 4, "ab", true},
      });
  // Direct call with length -1, a path the adapter never takes because it always passes a count.
  char out[8];
  EXPECT_TRUE(Cp1252ToUtf8(out, "a\x80", 8, -1));
  EXPECT_STREQ(out, "a\xE2\x82\xAC");
}

TEST(Utf8ToCp1252, Cases) {
  // Source and destination are both char, so the narrow table type does not fit here.
  struct Case {
    const char* name;
    std::string src;
    ptrdiff_t len;
    size_t capacity;
    std::string expected;
    bool whole;
  };
  const Case cases[] = {
      {"euro", "\xE2\x82\xAC", -1, 4, "E", true},
      {"e acute", "\xC3\xA9", -1, 4, "\xE9", true},
      {"stray byte", "\xA9", -1, 4, "\xA9", true},
      {"counted", "abcdef", 3, 10, "abc", true},
      {"full", "abcd", -1, 3, "ab", false},
      // The supplementary character takes two units on the way but one output byte.
      {"pair then letter fits", "\xF0\x9F\x98\x80" "a", -1, 3, "?a", true},
      {"pairs fill it exactly", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", -1, 3, "??", true},
      {"pairs overflow", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", -1, 3, "??", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto o = Convert<char, char>(Utf8ToCp1252, c.src, c.capacity, c.len);
    EXPECT_TRUE(o.terminated);
    EXPECT_TRUE(o.untouched);
    EXPECT_EQ(Hex(o.text), Hex(c.expected));
    EXPECT_EQ(o.whole, c.whole);
  }
}

// A zero capacity is refused with nothing written, so both 0x5A values must survive; a null
// destination is refused too.
TEST(TextConvert, RefusesZeroCapacityAndNullDestination) {
  char16_t w = 0x5A;
  char b = 0x5A;
  EXPECT_FALSE(Cp1252ToUtf16(&w, "a", 0, -1));
  EXPECT_FALSE(Utf8ToUtf16(&w, "a", 0, -1));
  EXPECT_FALSE(Utf16ToCp1252(&b, u"a", 0, -1));
  EXPECT_FALSE(Utf16ToUtf8(&b, u"a", 0, -1));
  EXPECT_FALSE(Cp1252ToUtf8(&b, "a", 0, -1));
  EXPECT_FALSE(Utf8ToCp1252(&b, "a", 0, -1));
  EXPECT_EQ(w, 0x5A);
  EXPECT_EQ(b, 0x5A);
  EXPECT_FALSE(Utf8ToUtf16(nullptr, "a", 4, -1));
}

// Every capacity from 1 up: the output is the longest whole-character prefix of the full
// conversion that fits, terminated, with nothing written past the capacity, and the result is
// true exactly when the whole text fitted.
template <typename D, typename S>
void CheckEveryCapacity(Converter<D, S> fn, const std::basic_string<S>& src,
                        size_t (*charLength)(const std::basic_string<D>&, size_t)) {
  // Capacity 256 is large enough for the whole text, so the full conversion must report true.
  const auto full = Convert(fn, src, 256, -1);
  ASSERT_TRUE(full.whole);
  // Runs up to two past the full length, so the exact fit (length + 1 for the NUL) and one beyond
  // are covered.
  for (size_t cap = 1; cap <= full.text.size() + 2; ++cap) {
    SCOPED_TRACE(cap);
    const auto o = Convert(fn, src, cap, -1);
    ASSERT_TRUE(o.terminated);
    ASSERT_TRUE(o.untouched);
    // The shorter output must be a prefix of the full one.
    ASSERT_EQ(full.text.compare(0, o.text.size(), o.text), 0) << Hex(o.text);
    EXPECT_EQ(o.whole, o.text.size() == full.text.size());
    if (!o.whole) {
      // Not cut inside a character, and the next character really did not fit.
      const size_t next = charLength(full.text, o.text.size());
      // Capacity minus one units hold text. Example: UTF-8 output "a" then C3 A9 at capacity 3
      // keeps "a"; 1 + 2 = 3 exceeds 2, so the cut is correct.
      EXPECT_GT(o.text.size() + next, cap - 1);
    }
  }
}

// A high surrogate followed by a low one counts as two units; a lone surrogate counts as one.
size_t Utf16CharLength(const std::u16string& s, size_t i) {
  const bool high = s[i] >= 0xD800 && s[i] <= 0xDBFF;
  return high && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF ? 2 : 1;
}

// Counts the lead byte plus the 10xxxxxx continuation bytes that follow it.
size_t Utf8CharLength(const std::string& s, size_t i) {
  size_t n = 1;
  while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

// Windows-1252 output has one byte per character.
size_t ByteLength(const std::string&, size_t) { return 1; }

TEST(TextConvert, FullDestinationAtEveryCapacity) {
  // Mixes one- to four-byte sequences, a stray A9, and a C3 lead cut short by "c"; the UTF-16 text
  // includes a lone high surrogate.
  const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "b\xA9\xC3" "c\xF0\x9F\x98\x80";
  const std::u16string utf16 = u"a\u00E9\u20AC\U0001F600b\xD800" u"c\U0001F600\u0153";
  const std::string cp1252 = "a\x80\xE9\x9F" "bc";
  CheckEveryCapacity<char16_t, char>(Utf8ToUtf16, utf8, Utf16CharLength);
  CheckEveryCapacity<char16_t, char>(Cp1252ToUtf16, cp1252, Utf16CharLength);
  CheckEveryCapacity<char, char16_t>(Utf16ToUtf8, utf16, Utf8CharLength);
  CheckEveryCapacity<char, char16_t>(Utf16ToCp1252, utf16, ByteLength);
  CheckEveryCapacity<char, char>(Cp1252ToUtf8, cp1252, Utf8CharLength);
  CheckEveryCapacity<char, char>(Utf8ToCp1252, utf8, ByteLength);
}

// Utf8IsLatin1 decodes the way Utf8ToUtf16 does: a stray A9 reads as U+00A9 and passes, while a
// cut sequence reads as U+FFFD and fails.
TEST(TextConvert, Latin1Tests) {
  EXPECT_TRUE(IsLatin1(u"abc\u00FF"));
  EXPECT_FALSE(IsLatin1(u"ab\u0100"));
  EXPECT_TRUE(IsLatin1(u""));
  EXPECT_TRUE(Utf8IsLatin1("caf\xC3\xA9"));
  EXPECT_FALSE(Utf8IsLatin1("\xC4\x80"));
  EXPECT_FALSE(Utf8IsLatin1("\xE2\x82\xAC"));
  EXPECT_TRUE(Utf8IsLatin1("\xA9"));     // stray byte widens to U+00A9
  EXPECT_FALSE(Utf8IsLatin1("ab\xC3"));  // cut sequence reads as U+FFFD
}

}  // namespace
