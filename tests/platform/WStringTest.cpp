// File names as the system gives them: any bytes, kept through the program's UTF-16 strings.
#include "platform/WString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

using namespace plat;

namespace {

TEST(SystemPathTest, EveryNameRoundTrips) {
  struct Case {
    const char* what;
    std::string bytes;
    WString wide;  // expected UTF-16
  };
  const Case cases[] = {
      {"ASCII", "/tmp/a.png", u"/tmp/a.png"},
      {"valid UTF-8", "/tmp/\xC3\xA9t\xC3\xA9.png", u"/tmp/\u00E9t\u00E9.png"},
      {"four-byte UTF-8", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"U+FFFD written out", "\xEF\xBF\xBD", u"\uFFFD"},
      {"Latin-1 byte", "caf\xE9.png", u"caf\xDCE9.png"},
      {"lone continuation byte", "a\x80z", u"a\xDC80z"},
      {"cut sequence", "\xE2\x82", u"\xDCE2\xDC82"},
      {"overlong slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
      {"encoded surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
      {"0xFF", "\xFF", u"\xDCFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WString wide = FromSystemPath(c.bytes);
    EXPECT_EQ(wide, c.wide);
    EXPECT_EQ(ToSystemPath(wide.c_str()), c.bytes);
    // Shown to a person (ToUtf8) the text is always valid UTF-8: an escaped byte reads as U+FFFD.
    const std::string shown = ToUtf8(wide);
    EXPECT_EQ(ToUtf8(FromUtf8(shown)), shown);
  }
  // The long-path prefix is still taken off in front of such a name.
  const WString prefixed = u"\\\\?\\" + FromSystemPath("/x/\xFF");
  EXPECT_EQ(ToSystemPath(prefixed.c_str()), "/x/\xFF");
  // A real supplementary character whose low half lies in the escape range stays a character.
  const WString pair = u"\xD83D\xDC80";  // U+1F480
  EXPECT_EQ(ToSystemPath(pair.c_str()), "\xF0\x9F\x92\x80");
}

// Case is ignored for ASCII letters only; every other unit (Latin-1 and beyond, the units
// between 'Z' and 'a') must match exactly.
TEST(AsciiCaseTest, OnlyAsciiLettersFold) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool equal;
    int order;  // CompareAsciiNoCase(a, b)
  };
  const Case cases[] = {
      {u"SILENT", u"silent", true, 0},   {u"File.JPG", u"file.jpg", true, 0},
      {u"Été", u"été", false, -1},  // no folding beyond ASCII
      {u"abc", u"abcd", false, -1},       {u"abd", u"ABC", false, 1},
      {u"a_b", u"ab", false, 1},          // '_' sorts after letters of either case
      {u"A[", u"a{", false, -1},          {u"@", u"`", false, -1},
      {u"", u"", true, 0},                {u"x", u"", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.a) + " / " + ToUtf8(c.b));
    EXPECT_EQ(EqualAsciiNoCase(WStringView(c.a), WStringView(c.b)), c.equal);
    EXPECT_EQ(CompareAsciiNoCase(c.a, c.b), c.order);
    EXPECT_EQ(CompareAsciiNoCase(c.b, c.a), -c.order);
    EXPECT_EQ(EqualAsciiNoCase(ToUtf8(c.a), ToUtf8(c.b)), c.equal);
  }
  EXPECT_EQ(FoldAscii('Z'), 'z');
  EXPECT_EQ(FoldAscii(u'@'), u'@');
  EXPECT_EQ(FoldAscii(static_cast<uint8_t>(0xC9)), 0xC9);
  EXPECT_TRUE(EndsWithAsciiNoCase(u"photo.TIFF", u".tiff"));
  EXPECT_FALSE(EndsWithAsciiNoCase(u"tiff", u".tiff"));
  EXPECT_FALSE(EndsWithAsciiNoCase(u"photo.tif", u".tiff"));
}

// A bounded copy is cut to fit, always terminated, and never writes past its buffer.
TEST(WStrCopyTest, CutToFitAndTerminated) {
  struct Case {
    const char16_t* text;
    size_t capacity;
    const char16_t* want;
  } const cases[] = {
      {u"abc", 8, u"abc"}, {u"abc", 4, u"abc"}, {u"abc", 3, u"ab"},
      {u"abc", 1, u""},    {u"", 4, u""},       {nullptr, 4, u""},
  };
  for (const Case& c : cases) {
    char16_t buffer[10];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(WStrCopy(buffer, c.capacity, c.text), WStrLen(c.want)) << c.capacity;
    EXPECT_EQ(WString(buffer), c.want) << c.capacity;
    EXPECT_EQ(buffer[c.capacity], u'#') << c.capacity;  // nothing beyond the buffer
  }
  char16_t untouched = u'#';
  EXPECT_EQ(WStrCopy(&untouched, 0, u"abc"), 0u);
  EXPECT_EQ(untouched, u'#');
  EXPECT_EQ(WStrLen(nullptr), 0u);
}

TEST(WidenTest, EachByteBecomesTheUnitOfTheSameValue) {
  EXPECT_EQ(Widen("Start >"), u"Start >");
  EXPECT_EQ(Widen("caf\xE9 \xFF"), u"caf\u00E9 \u00FF");
  EXPECT_EQ(Widen(""), u"");
}

}  // namespace
