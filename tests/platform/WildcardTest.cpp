// The input filter's matching, shared by the add-directory dialog, the command line and the
// find-files window.
#include "platform/Wildcard.h"

#include <gtest/gtest.h>

#include "platform/WString.h"

namespace {

TEST(MatchWildcardFilterTest, Table) {
  struct Case {
    const char16_t* filter;
    const char16_t* name;
    bool expected;
  } const cases[] = {
      // A list of patterns: the first match answers; blanks after ";" are skipped.
      {u"fun*.jpg; ????.gif", u"FUN-1.JPG", true},
      {u"fun*.jpg; ????.gif", u"abcd.gif", true},
      {u"fun*.jpg; ????.gif", u"abc.gif", false},
      {u"*.png;*.gif", u"a.gif", true},
      {u"*.png;*.gif", u"a.jpg", false},
      // Blanks before a ";" belong to the pattern.
      {u"*.png ;*.gif", u"a.png", false},
      // A final "*" needs at least one character.
      {u"photo*", u"photo", false},
      {u"photo*", u"photo1", true},
      {u"*", u"x", true},
      {u"*", u"", false},
      {u"", u"", true},
      // "?" takes exactly one character; a run of "*" and "?" at least its "?" count.
      {u"a?c", u"abc", true},
      {u"a?c", u"ac", false},
      {u"a*?c", u"ac", false},
      {u"a*?c", u"abc", true},
      {u"*ab", u"aab", true},
      {u"a*b*c", u"aXXbYY", false},
      {u"IMG_????.*", u"img_0001.tif", true},
      // ASCII case only is folded.
      {u"\u00e9*.jpg", u"\u00c9t\u00e9.jpg", false},
      {u"\u00e9*.jpg", u"\u00e9t\u00e9.JPG", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::MatchWildcardFilter(c.filter, c.name), c.expected)
        << plat::ToUtf8(c.filter) << " on " << plat::ToUtf8(c.name);
  }
  EXPECT_FALSE(plat::MatchWildcardFilter(nullptr, u"a"));
  EXPECT_FALSE(plat::MatchWildcardFilter(u"*", nullptr));
}

// Many "*" against a long name that does not match: answered at once, not by trying every split.
TEST(MatchWildcardFilterTest, NoPatternIsSlow) {
  plat::WString pattern;
  for (int i = 0; i < 40; ++i) pattern += u"*a";
  pattern += u"b";
  const plat::WString name(5000, u'a');
  EXPECT_FALSE(plat::MatchWildcard(pattern.c_str(), name.c_str()));
}

}  // namespace
