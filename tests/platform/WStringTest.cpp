// File names as the system gives them: any bytes, kept through the program's UTF-16 strings.
#include "platform/WString.h"

#include <gtest/gtest.h>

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

}  // namespace
