/*
 * Checks the text parsers and formatters: decimal and digit reading, date-time, GPS position,
 * pixel density and orientation parsing, and file time and size formatting. Each parser reads its
 * input from a Text, a heap copy that ends right at its NUL, so AddressSanitizer catches any read
 * past the end. Tables of cases give each input with its expected outcome, including what a parser
 * leaves behind when it fails: the cursor position, the fields it wrote, or an output it must not
 * touch. The formatters are also checked for writing no more than the capacity they are given.
 */
#include "core/text/TextParse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// The text in a heap block that ends with its NUL, so that any read past it is caught under
// AddressSanitizer.
struct Text {
  // Copies the units and the NUL into a block of exactly that size.
  explicit Text(const std::u16string& s) : block(new char16_t[s.size() + 1]) {
    std::memcpy(block.get(), s.c_str(), (s.size() + 1) * sizeof(char16_t));
  }
  const char16_t* get() const { return block.get(); }
  std::unique_ptr<char16_t[]> block;
};

TEST(ParseDecimal, ReadsSaturatesAndLeavesTheCursor) {
  struct Case {
    const char16_t* text;
    int32_t value;
    size_t consumed;
  };
  // ParseDecimal skips leading blanks, takes an optional sign, then saturates at the int32 limits
  // while still moving the cursor past every digit: "99999999999999999999 " gives INT32_MAX with
  // 20 units consumed, leaving the blank. With no digits, as in "x", it returns 0 and leaves the
  // cursor at the start.
  const Case cases[] = {
      {u"42", 42, 2},
      {u"  42x", 42, 4},
      {u"-17:", -17, 3},
      {u"+5", 5, 2},
      {u"x", 0, 0},
      {u"", 0, 0},
      {u"2147483647", INT32_MAX, 10},
      {u"2147483648", INT32_MAX, 10},
      {u"99999999999999999999 ", INT32_MAX, 20},
      {u"18446744073709551616", INT32_MAX, 20},  // 2^64
      {u"-2147483648", INT32_MIN, 11},
      {u"-2147483649", INT32_MIN, 11},
      {u"-99999999999999999999", INT32_MIN, 21},
      {u"007", 7, 3},
  };
  for (const auto& c : cases) {
    // Each unit is narrowed to a char for the trace, which suffices for these ASCII inputs.
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    Text t(c.text);
    const char16_t* cursor = t.get();
    EXPECT_EQ(ParseDecimal(cursor), c.value);
    EXPECT_EQ(static_cast<size_t>(cursor - t.get()), c.consumed);
  }
}

TEST(CountDigits, LeadingDigitsOnly) {
  // Counts the digits before the first other unit; null counts as none.
  EXPECT_EQ(CountDigits(u"2021-03"), 4);
  EXPECT_EQ(CountDigits(u"x1"), 0);
  EXPECT_EQ(CountDigits(u""), 0);
  EXPECT_EQ(CountDigits(nullptr), 0);
}

TEST(ParseDateTime, Variants) {
  struct Case {
    const char16_t* text;
    bool ok;
    int32_t year, month, day;
    bool time;
    int32_t hour, minute, second;
    bool zone;
    int32_t zoneHours, zoneMinutes;
  };
  // Dates take '-', ':' or ' ' between their parts, and the two-digit years 70 and 99 land in the
  // 1900s while 69 and 05 land in the 2000s. A time may follow after T, t, a blank, ';' or ", ";
  // .7 turns second 9 into 10 while .5 keeps 9 and 59.99 keeps 59. A zone is read only as a sign
  // with hh:mm, so "-0500" and "+01" parse without one, while a bare "+" fails with date and time
  // kept. An hour alone or a value out of range drops the time but still succeeds.
  const Case cases[] = {
      {u"2005-03-05", true, 2005, 3, 5, false, 0, 0, 0, false, 0, 0},
      {u"  2005-03-05", true, 2005, 3, 5, false, 0, 0, 0, false, 0, 0},
      {u"05-03-05", true, 2005, 3, 5, false, 0, 0, 0, false, 0, 0},
      {u"99:12:31", true, 1999, 12, 31, false, 0, 0, 0, false, 0, 0},
      {u"69 01 01", true, 2069, 1, 1, false, 0, 0, 0, false, 0, 0},
      {u"70-01-01", true, 1970, 1, 1, false, 0, 0, 0, false, 0, 0},
      {u"2005:03:05 07:08:09", true, 2005, 3, 5, true, 7, 8, 9, false, 0, 0},
      {u"2005-03-05T07:08:09+01:30", true, 2005, 3, 5, true, 7, 8, 9, true, 1, 30},
      {u"2005-03-05t07:08:09-05:00", true, 2005, 3, 5, true, 7, 8, 9, true, -5, 0},
      {u"2005-03-05;07:08:09-0500", true, 2005, 3, 5, true, 7, 8, 9, false, 0, 0},
      {u"2005-03-05T07:08:09+01", true, 2005, 3, 5, true, 7, 8, 9, false, 0, 0},
      {u"2005-03-05T07:08:09+", false, 2005, 3, 5, true, 7, 8, 9, false, 0, 0},
      {u"2005-03-05T07:08", true, 2005, 3, 5, true, 7, 8, 0, false, 0, 0},
      {u"2005-03-05T07:08Z", true, 2005, 3, 5, true, 7, 8, 0, false, 0, 0},
      {u"2005-03-05T07:08+02:00", true, 2005, 3, 5, true, 7, 8, 0, true, 2, 0},
      {u"2005-03-05T07:08:09.7", true, 2005, 3, 5, true, 7, 8, 10, false, 0, 0},
      {u"2005-03-05T07:08:09.5", true, 2005, 3, 5, true, 7, 8, 9, false, 0, 0},
      {u"2005-03-05T07:08:59.99", true, 2005, 3, 5, true, 7, 8, 59, false, 0, 0},
      {u"2005-03-05T07:08:09.123+01:00", true, 2005, 3, 5, true, 7, 8, 9, true, 1, 0},
      {u"2021-03-05, 07:08:09", true, 2021, 3, 5, true, 7, 8, 9, false, 0, 0},
      {u"2005-03-05 ", true, 2005, 3, 5, false, 0, 0, 0, false, 0, 0},
      {u"2005-03-05X", true, 2005, 3, 5, false, 0, 0, 0, false, 0, 0},
      {u"2005-03-05Tab", false, 2005, 3, 5, false, 0, 0, 0, false, 0, 0},
      {u"2005-03-05T25:00", true, 2005, 3, 5, false, 0, 0, 0, false, 0, 0},
      {u"2005-03-05T24:00", true, 2005, 3, 5, true, 24, 0, 0, false, 0, 0},
      {u"2005-03-05T07", true, 2005, 3, 5, false, 0, 0, 0, false, 0, 0},
      {u"2005-03-05T07:60", true, 2005, 3, 5, false, 0, 0, 0, false, 0, 0},
      {u"2005-03-05T07:08:60", true, 2005, 3, 5, false, 0, 0, 0, false, 0, 0},
      {u"2005-13-05", false, 0, 0, 0, false, 0, 0, 0, false, 0, 0},
      {u"2005-00-05", false, 0, 0, 0, false, 0, 0, 0, false, 0, 0},
      {u"2005-03-32", false, 0, 0, 0, false, 0, 0, 0, false, 0, 0},
      {u"2005-03-00", false, 0, 0, 0, false, 0, 0, 0, false, 0, 0},
      {u"2005/03/05", false, 0, 0, 0, false, 0, 0, 0, false, 0, 0},
      {u"2005-03", false, 0, 0, 0, false, 0, 0, 0, false, 0, 0},
      {u"2005", false, 0, 0, 0, false, 0, 0, 0, false, 0, 0},
      {u"", false, 0, 0, 0, false, 0, 0, 0, false, 0, 0},
      {u"   ", false, 0, 0, 0, false, 0, 0, 0, false, 0, 0},
      {u"-5-03-05", false, 0, 0, 0, false, 0, 0, 0, false, 0, 0},
      {u"abc", false, 0, 0, 0, false, 0, 0, 0, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    Text t(c.text);
    DateTimeRecord r;
    // Filling the record with 0x55 first exposes any field the parser leaves unwritten.
    std::memset(&r, 0x55, sizeof r);
    ASSERT_EQ(ParseDateTime(&r, t.get()), c.ok);
    // Cases whose date itself is refused carry year 0: for them only the presence flags are
    // checked, and both must be cleared.
    if (!c.ok && c.year == 0) {
      EXPECT_FALSE(r.timePresent);
      EXPECT_FALSE(r.zonePresent);
      continue;
    }
    EXPECT_EQ(r.year, c.year);
    EXPECT_EQ(r.month, c.month);
    EXPECT_EQ(r.day, c.day);
    EXPECT_EQ(r.timePresent, c.time);
    if (c.time) {
      EXPECT_EQ(r.hour, c.hour);
      EXPECT_EQ(r.minute, c.minute);
      EXPECT_EQ(r.second, c.second);
    }
    EXPECT_EQ(r.zonePresent, c.zone);
    if (c.zone) {
      EXPECT_EQ(r.zoneHours, c.zoneHours);
      EXPECT_EQ(r.zoneMinutes, c.zoneMinutes);
    }
  }
  // A null record makes the parse fail.
  EXPECT_FALSE(ParseDateTime(nullptr, u"2005-03-05"));
}

TEST(ParseGpsPosition, Variants) {
  struct Case {
    const char16_t* text;
    bool ok;
    GpsRecord r;
  };
  // A position is degrees, minutes and seconds with a reference letter for latitude and then
  // longitude, followed by an optional altitude that may be negative or end in "m". Lower-case
  // letters are accepted, '-' stands for S or W, and an unknown letter such as X or Y becomes N or
  // E; a position without its longitude fails.
  const Case cases[] = {
      {u"50\u00B030'15.5\" N, 8\u00B040'12.25\" E", true, {50, 30, 15.5f, 'N', 8, 40, 12.25f, 'E', 0}},
      {u"50 30 15 S 8 40 12 W 120", true, {50, 30, 15, 'S', 8, 40, 12, 'W', 120}},
      {u"50,30,15 s,8,40,12 w,, 120.75m", true, {50, 30, 15, 'S', 8, 40, 12, 'W', 120.75f}},
      {u"1 2 3 - 4 5 6 - -12.5", true, {1, 2, 3, 'S', 4, 5, 6, 'W', -12.5f}},
      {u"1 2 3 N 4 5 6 E -0.25", true, {1, 2, 3, 'N', 4, 5, 6, 'E', -0.25f}},
      {u"1 2 3.001 X 4 5 6 Y", true, {1, 2, 3.001f, 'N', 4, 5, 6, 'E', 0}},
      {u"50 30 15", false, {}},
      {u"50 30 15 \"\"  ", false, {}},
      {u"50 30 15 N", false, {}},
      {u"50 30 15 N,  ", false, {}},
      {u"50 30 15 N, 8 40 12", false, {}},
      {u"50", false, {}},
      {u"5", false, {}},
      {u"5 ", false, {}},
      {u"", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    Text t(c.text);
    GpsRecord r{};
    ASSERT_EQ(ParseGpsPosition(&r, t.get()), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(r.latDegrees, c.r.latDegrees);
    EXPECT_EQ(r.latMinutes, c.r.latMinutes);
    EXPECT_FLOAT_EQ(r.latSeconds, c.r.latSeconds);
    EXPECT_EQ(r.latRef, c.r.latRef);
    EXPECT_EQ(r.lonDegrees, c.r.lonDegrees);
    EXPECT_EQ(r.lonMinutes, c.r.lonMinutes);
    EXPECT_FLOAT_EQ(r.lonSeconds, c.r.lonSeconds);
    EXPECT_EQ(r.lonRef, c.r.lonRef);
    EXPECT_FLOAT_EQ(r.altitude, c.r.altitude);
  }
  GpsRecord r{};
  EXPECT_FALSE(ParseGpsPosition(&r, nullptr));
}

TEST(ParsePixelDensity, UnitsAndConversions) {
  struct Case {
    const char16_t* text;
    int unit;
    bool ok;
    uint32_t h, v;
  };
  // Unit 0 gives pixels per metre and unit 1 pixels per inch, converted from whichever the text
  // names and rounded: 72 ppi is 72 / 0.0254 = 2834.6, so 2835 per metre, and 300 x 200 PPM is
  // 7.62 and 5.08 per inch, so 8 and 5. A vertical value that is 0 or missing repeats the
  // horizontal one, and a result too large saturates at UINT32_MAX. Only a lower-case x separates
  // the pair, the unit name ignores case, and zero or negative values, other unit names and unit 2
  // fail.
  const Case cases[] = {
      {u"72 ppi", 0, true, 2835, 2835},
      {u"72 ppi", 1, true, 72, 72},
      {u"300 x 200 PPM", 1, true, 8, 5},
      {u"300x200pPm", 0, true, 300, 200},
      {u"2835 ppm", 1, true, 72, 72},
      {u"96 x 0 ppi", 1, true, 96, 96},
      {u"96 x ppi", 1, true, 96, 96},
      {u"  96  ppi", 1, true, 96, 96},
      {u"2147483647 ppi", 0, true, UINT32_MAX, UINT32_MAX},
      {u"72 dpi", 0, false, 0, 0},
      {u"72 ppix", 1, false, 0, 0},
      {u"72 pp", 1, false, 0, 0},
      {u"72", 1, false, 0, 0},
      {u"0 ppi", 1, false, 0, 0},
      {u"ppi", 1, false, 0, 0},
      {u"-72 ppi", 1, false, 0, 0},
      {u"72 x -5 ppi", 1, false, 0, 0},
      {u"72 X 72 ppi", 1, false, 0, 0},
      {u"", 1, false, 0, 0},
      {u"72 ppi", 2, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    Text t(c.text);
    // Filled with 7 so that a failing parse can be shown to leave the pair untouched.
    uint32_t pair[2] = {7, 7};
    ASSERT_EQ(ParsePixelDensity(pair, t.get(), c.unit), c.ok);
    if (c.ok) {
      EXPECT_EQ(pair[0], c.h);
      EXPECT_EQ(pair[1], c.v);
    } else {
      EXPECT_EQ(pair[0], 7u);  // untouched on failure
    }
  }
  uint32_t pair[2];
  EXPECT_FALSE(ParsePixelDensity(pair, nullptr, 0));
}

TEST(Orientation, NamesAndCodes) {
  // Each name maps to its code and back; the codes are not contiguous, 6 having no name.
  const struct {
    const char16_t* name;
    uint8_t code;
  } names[] = {
      {u"Normal", 0},    {u"Rotated 90", 1}, {u"Rotated 180", 2},
      {u"Rotated 270", 3}, {u"Bottom-Up", 4}, {u"Rotated 90 & Bottom-Up", 5},
      {u"Rotated 270 & Bottom-Up", 7}, {u"Mirrored", 8},
  };
  for (const auto& n : names) {
    EXPECT_EQ(ParseOrientation(n.name), n.code);
    ASSERT_NE(GetOrientationName(n.code), nullptr);
    EXPECT_EQ(std::u16string(GetOrientationName(n.code)), n.name);
  }
  // Names must match exactly, case and trailing blanks included.
  EXPECT_EQ(ParseOrientation(u"rotated 90"), 0);
  EXPECT_EQ(ParseOrientation(u"Rotated 90 "), 0);
  EXPECT_EQ(ParseOrientation(u"Rotated"), 0);
  EXPECT_EQ(ParseOrientation(u""), 0);
  EXPECT_EQ(ParseOrientation(nullptr), 0);
  EXPECT_EQ(GetOrientationName(6), nullptr);
  EXPECT_EQ(GetOrientationName(9), nullptr);
  EXPECT_EQ(GetOrientationName(255), nullptr);
}

TEST(FormatFileTime, SplitsExactly) {
  struct Case {
    plat::FileTime time;
    const char16_t* text;
  };
  // FileTime counts 100-nanosecond ticks from the moment 0 prints, as 599999999 ticks, 59.9999999
  // s, show; the fraction is dropped rather than rounded, so that case prints 00:00:59. UINT64_MAX
  // lands in a five-digit year.
  const Case cases[] = {
      {132594016890000000ull, u"2021-03-05, 07:08:09"},
      {0, u"1601-01-01, 00:00:00"},
      {599999999ull, u"1601-01-01, 00:00:59"},  // 59.9999999 s
      {116444736000000000ull, u"1970-01-01, 00:00:00"},
      {125963423999999999ull, u"2000-02-29, 23:59:59"},
      {UINT64_MAX, u"60056-05-28, 05:36:10"},
  };
  for (const auto& c : cases) {
    char16_t out[40];
    // The capacity counts units, the terminating NUL included.
    FormatFileTime(out, 40, c.time);
    EXPECT_EQ(std::u16string(out), c.text);
  }
}

TEST(FormatFileTime, RespectsTheCapacity) {
  char16_t out[8];
  std::fill(std::begin(out), std::end(out), u'#');
  // Capacity 5 holds the four digits of the year and the NUL; out[5] keeps its '#', so nothing is
  // written past the capacity.
  FormatFileTime(out, 5, 132594016890000000ull);
  EXPECT_EQ(std::u16string(out), u"2021");
  EXPECT_EQ(out[5], u'#');
  out[0] = u'#';
  // With capacity 0 not even a NUL is written.
  FormatFileTime(out, 0, 0);
  EXPECT_EQ(out[0], u'#');
}

TEST(FormatFileSize, WholeUnsignedRange) {
  struct Case {
    uint64_t size;
    const char16_t* text;
  };
  const Case cases[] = {
      {0, u"0"},
      {1234, u"1234"},
      {5000000000ull, u"5000000000"},
      {UINT64_MAX, u"18446744073709551615"},
  };
  // Plain decimal digits over the whole uint64 range, up to the 20 of UINT64_MAX.
  for (const auto& c : cases) {
    char16_t out[32];
    FormatFileSize(out, 32, c.size);
    EXPECT_EQ(std::u16string(out), c.text);
  }
  char16_t small[4] = {u'#', u'#', u'#', u'#'};
  // Capacity 3 keeps the leading two digits of 12345 and a NUL, and small[3] stays '#'.
  FormatFileSize(small, 3, 12345);
  EXPECT_EQ(std::u16string(small), u"12");
  EXPECT_EQ(small[3], u'#');
}

}  // namespace
