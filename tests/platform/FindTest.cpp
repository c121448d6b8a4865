/*
 * Tests the wildcard matcher on its own, then directory listing through FindHandle over a
 * temporary folder. The FindTest fixture fills the folder with a fixed set of entries. Its List
 * helper calls First once and then Next until it returns false, collecting the names in the order
 * they come. The tests check which entries each pattern selects, that the dot entries come first,
 * the listing order, the fields of each entry, lookups of a plain path, and names that are not
 * UTF-8.
 */
#include "platform/Find.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TempFolder.h"

using namespace plat;

namespace {

// Each row gives a pattern, a name, whether case folds, and the expected result. "*" also matches
// an empty name, while each "?" needs exactly one unit, so "*?*" fails on "" but "**?" matches
// "x".
TEST(WildcardMatchTest, Table) {
  struct Case {
    const char16_t* pattern;
    const char16_t* name;
    bool foldCase;
    bool expected;
  } const cases[] = {
      {u"*", u"anything", false, true},
      {u"*", u"", false, true},
      {u"?", u"", false, false},
      {u"?", u"a", false, true},
      {u"?", u"ab", false, false},
      {u"a?c", u"abc", false, true},
      {u"a*b*c", u"aXXbYYc", false, true},
      {u"a*b*c", u"aXXbYY", false, false},
      {u"*a", u"bbb", false, false},
      {u"*ab", u"aab", false, true},     // needs backtracking past the first "a"
      {u"*a*a*a", u"aaaa", false, true},
      {u"**?", u"x", false, true},
      {u"*?*", u"", false, false},
      {u"*.jpg", u"photo.JPG", false, false},
      {u"*.jpg", u"photo.JPG", true, true},
      {u"*.jpg", u"photo.jpg.bak", true, false},
      {u"IMG_????.*", u"img_0001.tif", true, true},
      // A trailing ".*" also takes names without that part, as the Windows search does.
      {u"*.*", u"README", true, true},
      {u"*.*", u"a.b.c", true, true},
      {u"name.*", u"name", true, true},
      {u"name.*", u"names", true, false},
      {u"\u00e9*", u"\u00c9t\u00e9", true, false},  // only ASCII letters fold
      {u"\u00e9*", u"\u00e9t\u00e9", true, true},
  };
  for (const Case& c : cases) {
    // Both strings are converted to UTF-8 for the failure message, so a failing row can be told
    // apart from the others.
    EXPECT_EQ(WildcardMatch(c.pattern, c.name, c.foldCase), c.expected)
        << ToUtf8(c.pattern) << " vs " << ToUtf8(c.name) << " fold " << c.foldCase;
  }
  // A null pattern or a null name gives no match, even when the other argument is "*" or plain
  // text.
  EXPECT_FALSE(WildcardMatch(nullptr, u"a", true));
  EXPECT_FALSE(WildcardMatch(u"*", nullptr, true));
}

class FindTest : public TempFolder {
 protected:
  // The five files and the folder are the base set every FindTest case sees. "a.jpg" gets five
  // bytes because EntryDetails checks the size, "B.JPG" differs from it only in case, and
  // ".hidden" has a leading dot.
  void SetUp() override {
    TempFolder::SetUp();
    WriteText("a.jpg", "12345");
    WriteText("B.JPG", "1");
    WriteText("c.png", "1");
    WriteText("noext", "1");
    WriteText(".hidden", "1");
    std::filesystem::create_directory(Sys("sub"));
  }

  // First fills data with the first match and returns false when nothing matches, which gives an
  // empty vector. The do-while records that first entry before asking Next for more.
  std::vector<std::string> List(const std::string& pattern) {
    std::vector<std::string> names;
    FindHandle find;
    FindData data;
    const WString p = Path(pattern);
    if (find.First(p.c_str(), &data)) {
      do names.push_back(ToUtf8(data.name));
      while (find.Next(&data));
    }
    return names;
  }
};

// "*" and "*.*" list the same entries, "." and ".." included, because a trailing ".*" also takes
// names without a dot. "*.jpg" selects "B.JPG" as well, so listing compares case-insensitively.
TEST_F(FindTest, WildcardsSelectEntries) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* pattern;
    Names expected;  // sorted
  } const cases[] = {
      {"*", {".", "..", ".hidden", "B.JPG", "a.jpg", "c.png", "noext", "sub"}},
      {"*.*", {".", "..", ".hidden", "B.JPG", "a.jpg", "c.png", "noext", "sub"}},
      {"*.jpg", {"B.JPG", "a.jpg"}},
      {"?.png", {"c.png"}},
      {"noext.*", {"noext"}},
      {"s?b", {"sub"}},
      {"x*", {}},
  };
  for (const Case& c : cases) {
    Names got = List(c.pattern);
    // Sorting by byte value puts "." first and capitals before small letters, so the expected rows
    // are written in that order.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.expected) << c.pattern;
  }
}

// Only the third entry and later ones can be real names from the folder.
TEST_F(FindTest, DotEntriesComeFirstAsDirectories) {
  FindHandle find;
  FindData data;
  const WString p = Path("*");
  ASSERT_TRUE(find.First(p.c_str(), &data));
  EXPECT_EQ(data.name, u".");
  EXPECT_EQ(data.attributes, uint32_t(kAttrDirectory));
  ASSERT_TRUE(find.Next(&data));
  EXPECT_EQ(data.name, u"..");
  EXPECT_EQ(data.attributes, uint32_t(kAttrDirectory));
  ASSERT_TRUE(find.Next(&data));
  EXPECT_NE(data.name, u".");
  EXPECT_NE(data.name, u"..");
}

// A folder is listed in name order whatever order the file system keeps: capitals and small
// letters compare alike (also beyond ASCII), the rest by code unit, so "_" follows the letters;
// files and folders share the one order; names that differ only in case keep a fixed order.
TEST_F(FindTest, ListsInNameOrderIgnoringCase) {
  // The names mix capitals, small letters, digits, an underscore and letters beyond ASCII, and
  // "B07" is created as a folder among them.
  const std::vector<std::string> created = {
      "b19.jpg", "_x.jpg", "B06.jpg", "b14.JPG", "Z.png", "a", "A", "ab",
      "\xc3\xa9" "b.jpg" /* \u00e9b */, "\xc3\x89" "a.jpg" /* \u00c9a */, "\xd0\xb1.jpg" /* small be */,
      "\xd0\x90.jpg" /* capital A */, "b10"};
  for (const std::string& name : created) WriteText(name, "1");
  std::filesystem::create_directory(Sys("B07"));
  // "A" and "a" differ only in case, and "A" comes first. "b10" precedes "b14" by code unit, not
  // by numeric value, and the folder "B07" sits between the "B06" and "b10" files.
  const std::vector<std::string> expected = {
      ".", "..", ".hidden", "A", "a", "a.jpg", "ab", "B.JPG", "B06.jpg", "B07", "b10", "b14.JPG",
      "b19.jpg", "c.png", "noext", "sub", "Z.png", "_x.jpg", "\xc3\x89" "a.jpg", "\xc3\xa9" "b.jpg",
      "\xd0\x90.jpg", "\xd0\xb1.jpg"};
  EXPECT_EQ(List("*"), expected);
  // A filter keeps the order of what it lets through.
  EXPECT_EQ(List("b*.jpg"), (std::vector<std::string>{"B.JPG", "B06.jpg", "b14.JPG", "b19.jpg"}));
}

TEST_F(FindTest, EntryDetails) {
  struct stat st;
  // The modification time is read with stat before listing, so writeTime can be compared with the
  // same instant converted by FileTimeFromUnix.
  ASSERT_EQ(stat(Sys("a.jpg").c_str(), &st), 0);
  FindHandle find;
  FindData data;
  const WString p = Path("a.*");
  ASSERT_TRUE(find.First(p.c_str(), &data));
  EXPECT_EQ(data.name, u"a.jpg");
  EXPECT_EQ(data.size, 5u);
  EXPECT_EQ(data.attributes, uint32_t(kAttrNormal));
  EXPECT_EQ(data.writeTime, FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
  EXPECT_FALSE(find.Next(&data));
  EXPECT_FALSE(find.Next(&data));  // stays finished
}

// A path without wildcards yields that one entry and then ends. A folder reports size 0, and a
// name with a leading dot gets the hidden attribute.
TEST_F(FindTest, PlainPathFindsJustThatEntry) {
  FindHandle find;
  FindData data;
  ASSERT_TRUE(find.First(Path("sub").c_str(), &data));
  EXPECT_EQ(data.name, u"sub");
  EXPECT_EQ(data.attributes, uint32_t(kAttrDirectory));
  EXPECT_EQ(data.size, 0u);
  EXPECT_FALSE(find.Next(&data));

  ASSERT_TRUE(find.First(Path(".hidden").c_str(), &data));
  EXPECT_EQ(data.attributes, uint32_t(kAttrHidden));

  // A missing name, a trailing separator, a missing parent folder, an empty path and a null path
  // each make First return false.
  EXPECT_FALSE(find.First(Path("missing").c_str(), &data));
  EXPECT_FALSE(find.First(Path("sub/").c_str(), &data));  // a trailing separator names nothing
  EXPECT_FALSE(find.First(Path("nowhere/*").c_str(), &data));
  EXPECT_FALSE(find.First(u"", &data));
  EXPECT_FALSE(find.First(nullptr, &data));
}

TEST_F(FindTest, LongPathPrefixAndNonUtf8Names) {
  // A name that is not UTF-8 is listed with its bytes kept: the listed name opens the same file.
  WriteText("bad\xff.jpg", "1");
  FindHandle find;
  FindData data;
  // The pattern carries the long-path prefix in front of the folder path and still lists the
  // matching entries.
  const WString p = u"\\\\?\\" + Path("*.jpg");
  std::vector<WString> names;
  if (find.First(p.c_str(), &data)) {
    do names.push_back(data.name);
    while (find.Next(&data));
  }
  std::sort(names.begin(), names.end());
  // The wide name listed for the raw bytes equals FromSystemPath of those bytes. ToSystemPath
  // turns it back into the same bytes, and opening the file through File proves the round trip.
  const WString bad = FromSystemPath("bad\xff.jpg");
  EXPECT_EQ(names, (std::vector<WString>{u"B.JPG", u"a.jpg", bad}));
  EXPECT_EQ(ToSystemPath((Path("") + bad).c_str()), Sys("bad\xff.jpg"));
  File f;
  EXPECT_TRUE(f.OpenRead((Path("") + bad).c_str()));
}

}  // namespace
