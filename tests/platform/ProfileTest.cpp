/*
 * Tests the INI-style profile functions on one file in a temporary folder: string and integer
 * reads, and writes that add, replace or remove keys and sections. The ProfileTest fixture sets
 * the file path in SetUp, and tests may point file_ elsewhere afterwards. Get reads into a fixed
 * buffer and checks that the returned count equals the length of the text written. The last test
 * drives ProfileFile, which loads once, keeps every Set in memory and writes only on Save.
 */
#include "platform/Profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TempFolder.h"

using namespace plat;

namespace {

class ProfileTest : public TempFolder {
 protected:
  WString Get(const char16_t* section, const char16_t* key, const char16_t* def = u"<none>",
              uint32_t size = 260) {
    char16_t buffer[260];
    const uint32_t n = GetPrivateProfileStringW(section, key, def, buffer, size, file_.c_str());
    // The returned count must equal the string length, so it excludes the terminator.
    EXPECT_EQ(n, WStrLen(buffer));
    return buffer;
  }
  // A null value removes the key, and a null key removes the whole section.
  bool Write(const char16_t* section, const char16_t* key, const char16_t* value) {
    return WritePrivateProfileStringW(section, key, value, file_.c_str());
  }
  void SetUp() override {
    TempFolder::SetUp();
    file_ = Path("preset.cvp");
  }
  WString file_;
};

TEST_F(ProfileTest, ANewFileHoldsTheSectionAndKeysInWritingOrder) {
  // A new file gets the section header first and then the keys in call order, each line ending in
  // CRLF.
  ASSERT_TRUE(Write(u"Calvix", u"szOutDir", u"/out/"));
  ASSERT_TRUE(Write(u"Calvix", u"bDither", u"1"));
  ASSERT_TRUE(Write(u"Calvix", u"iOutFormats", u"2"));
  EXPECT_EQ(ReadText("preset.cvp"), "[Calvix]\r\nszOutDir=/out/\r\nbDither=1\r\niOutFormats=2\r\n");
}

TEST_F(ProfileTest, NamesIgnoreCaseAndKeysAreReplacedInPlace) {
  // The comment, the blank line and the [Other] section survive. The replaced key keeps its stored
  // spelling and place, and "iNew" goes after the last key of its section, before the blank line.
  WriteText("preset.cvp",
            "; comment\r\n[Calvix]\r\nszOutDir=/a/\r\nbDither=0\r\n\r\n[Other]\r\nbDither=7\r\n");
  ASSERT_TRUE(Write(u"CALVIX", u"SZOUTDIR", u"/b/"));
  ASSERT_TRUE(Write(u"calvix", u"iNew", u"5"));
  EXPECT_EQ(ReadText("preset.cvp"),
            "; comment\r\n[Calvix]\r\nszOutDir=/b/\r\nbDither=0\r\niNew=5\r\n\r\n[Other]\r\n"
            "bDither=7\r\n");
  EXPECT_EQ(Get(u"calVIX", u"szoutdir"), u"/b/");
  EXPECT_EQ(Get(u"other", u"BDITHER"), u"7");
  EXPECT_EQ(Get(u"Calvix", u"bDither"), u"0");
}

TEST_F(ProfileTest, KeysAndSectionsAreRemovedOnRequest) {
  WriteText("preset.cvp", "[A]\r\nx=1\r\ny=2\r\n[B]\r\nx=3\r\n");
  // "a"/"X" finds [A] x because names ignore case. Removing [B] drops its header and its keys
  // together.
  ASSERT_TRUE(Write(u"a", u"X", nullptr));
  EXPECT_EQ(Get(u"A", u"x"), u"<none>");
  EXPECT_EQ(Get(u"B", u"x"), u"3");
  ASSERT_TRUE(Write(u"B", nullptr, nullptr));
  EXPECT_EQ(ReadText("preset.cvp"), "[A]\r\ny=2\r\n");
  // Removing what is not there changes nothing and is no error.
  ASSERT_TRUE(Write(u"A", u"zz", nullptr));
  ASSERT_TRUE(Write(u"Q", nullptr, nullptr));
  EXPECT_EQ(ReadText("preset.cvp"), "[A]\r\ny=2\r\n");
}

TEST_F(ProfileTest, ANewSectionGoesAtTheEndAfterABlankLine) {
  // Rewriting turns LF into CRLF, ends the last line, and adds a blank line before the new
  // section.
  WriteText("preset.cvp", "[A]\nx=1");  // no line end at the end, LF only
  ASSERT_TRUE(Write(u"B", u"k", u"v"));
  EXPECT_EQ(ReadText("preset.cvp"), "[A]\r\nx=1\r\n\r\n[B]\r\nk=v\r\n");
}

TEST_F(ProfileTest, ValuesAreReadTrimmedAndUnquoted) {
  // The leading byte-order mark is skipped, so the first line still parses as a section header.
  WriteText("preset.cvp",
            "\xEF\xBB\xBF[Calvix]\n"
            "  a  =  spaced value  \n"
            "b=\"quoted  \"\n"
            "c='single'\n"
            "d=\"unbalanced\n"
            "e=\n"
            "f=x=y\n"
            "not a key line\n"
            "g=\xC3\xA9t\xC3\xA9\n");
  EXPECT_EQ(Get(u"Calvix", u"a"), u"spaced value");
  // Only quotes that match at both ends are removed, and the spaces inside them stay. An
  // unbalanced quote is kept as text, and the split happens at the first '=', so f reads "x=y".
  EXPECT_EQ(Get(u"Calvix", u"b"), u"quoted  ");
  EXPECT_EQ(Get(u"Calvix", u"c"), u"single");
  EXPECT_EQ(Get(u"Calvix", u"d"), u"\"unbalanced");
  EXPECT_EQ(Get(u"Calvix", u"e"), u"");
  EXPECT_EQ(Get(u"Calvix", u"f"), u"x=y");
  EXPECT_EQ(Get(u"Calvix", u"g"), u"\u00e9t\u00e9");
  EXPECT_EQ(Get(u"Calvix", u"not a key line"), u"<none>");
  // Missing keys, sections and files give the default (empty without one).
  EXPECT_EQ(Get(u"Calvix", u"missing"), u"<none>");
  EXPECT_EQ(Get(u"Nope", u"a"), u"<none>");
  // A null default yields an empty string.
  EXPECT_EQ(Get(u"Calvix", u"missing", nullptr), u"");
  file_ = Path("absent.cvp");
  EXPECT_EQ(Get(u"Calvix", u"a"), u"<none>");
}

TEST_F(ProfileTest, LongValuesAreCutToTheBuffer) {
  ASSERT_TRUE(Write(u"S", u"k", u"abcdefgh"));
  // The size counts the terminator: 5 leaves room for "abcd". A default is cut the same way, so
  // size 4 gives "def".
  EXPECT_EQ(Get(u"S", u"k", nullptr, 5), u"abcd");
  EXPECT_EQ(Get(u"S", u"missing", u"defaults", 4), u"def");
}

TEST_F(ProfileTest, NumbersAreSignedDecimal) {
  struct Case {
    const char* text;
    int32_t expected;  // 99 stands for "the default"
  };
  // Accepted forms are an optional sign, surrounding spaces and the whole int32 range. Values out
  // of range, trailing text, an empty value, a lone sign and a decimal point all fall back to the
  // default.
  const Case cases[] = {{"0", 0},          {"-26", -26},         {" 12 ", 12},
                        {"+7", 7},          {"2147483647", 2147483647},
                        {"-2147483648", INT32_MIN},               {"2147483648", 99},
                        {"-2147483649", 99}, {"abc", 99},          {"12abc", 99},
                        {"", 99},           {"-", 99},            {"1.5", 99}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteText("preset.cvp", std::string("[S]\nk=") + c.text + "\n");
    EXPECT_EQ(GetPrivateProfileIntW(u"S", u"k", 99, file_.c_str()), c.expected);
  }
  EXPECT_EQ(GetPrivateProfileIntW(u"S", u"missing", -5, file_.c_str()), -5);
}

TEST_F(ProfileTest, LineBreaksInValuesCannotAddKeys) {
  // CR and LF are each written as a space, which turns "a\r\nszOutDir" into "a  szOutDir" with two
  // spaces on one line.
  ASSERT_TRUE(Write(u"S", u"k", u"a\r\nszOutDir=/etc/"));
  EXPECT_EQ(Get(u"S", u"szOutDir"), u"<none>");
  EXPECT_EQ(Get(u"S", u"k"), u"a  szOutDir=/etc/");
  // Names that cannot be written as one line are refused.
  EXPECT_FALSE(Write(u"S", u"a=b", u"1"));
  EXPECT_FALSE(Write(u"S", u"a\nb", u"1"));
  EXPECT_FALSE(Write(u"S]", u"a", u"1"));
  EXPECT_FALSE(Write(u"S", u"", u"1"));
}

// A value's bytes that are not UTF-8 (a Latin-1 folder name) are kept: read as the same escaped
// units a file name gets, so that the folder named is the one on disk, and written back as the
// bytes they were when another key changes. Before, they became U+FFFD.
TEST_F(ProfileTest, BytesThatAreNotUtf8AreKept) {
  WriteText("preset.cvp", "[Calvix]\r\nszOutDir=/data/caf\xE9/\r\nname=\xC3\xA9t\xE9\r\n");
  EXPECT_EQ(Get(u"Calvix", u"szOutDir"), FromSystemPath("/data/caf\xE9/"));
  EXPECT_EQ(ToSystemPath(Get(u"Calvix", u"szOutDir").c_str()), "/data/caf\xE9/");
  // The valid UTF-8 pair at the start decodes as usual, while the stray byte after "t" becomes one
  // escaped unit.
  EXPECT_EQ(Get(u"Calvix", u"name"), u"\u00E9t\xDCE9");
  // Writing another key rewrites the file with the untouched value's original bytes. A value built
  // with FromSystemPath is stored as those raw bytes.
  ASSERT_TRUE(Write(u"Calvix", u"other", u"1"));
  ASSERT_TRUE(Write(u"Calvix", u"name", FromSystemPath("\xE9\xC3\xA9").c_str()));
  EXPECT_EQ(ReadText("preset.cvp"),
            "[Calvix]\r\nszOutDir=/data/caf\xE9/\r\nname=\xE9\xC3\xA9\r\nother=1\r\n");
}

TEST_F(ProfileTest, AFileThatCannotBeReadIsNeverWrittenOver) {
  // A file longer than kMaxProfileSize is not read: Get returns the default, and Write fails
  // without changing the content.
  std::string big = "[S]\r\nk=1\r\n";
  big.resize(kMaxProfileSize + 10, ';');
  WriteText("preset.cvp", big);
  EXPECT_EQ(Get(u"S", u"k"), u"<none>");
  EXPECT_FALSE(Write(u"S", u"k", u"2"));
  EXPECT_EQ(ReadText("preset.cvp"), big);
  // A folder by that name.
  std::filesystem::create_directory(Sys("folder.cvp"));
  // A path that names a folder, or lies inside a missing folder, also makes Write fail.
  file_ = Path("folder.cvp");
  EXPECT_FALSE(Write(u"S", u"k", u"2"));
  EXPECT_TRUE(std::filesystem::is_directory(Sys("folder.cvp")));
  // A folder that does not exist.
  file_ = Path("missing/x.cvp");
  EXPECT_FALSE(Write(u"S", u"k", u"2"));
}

TEST_F(ProfileTest, ASessionWritesTheFileOnce) {
  ProfileFile profile;
  // Load succeeds on an absent file and reports Exists as false. Set changes memory only, and the
  // third Set with "A" replaces "a" while keeping its first spelling. After Save, the folder holds
  // exactly one entry.
  ASSERT_TRUE(profile.Load(file_.c_str()));
  EXPECT_FALSE(profile.Exists());
  ASSERT_TRUE(profile.Set(u"Calvix", u"a", u"1"));
  ASSERT_TRUE(profile.Set(u"Calvix", u"b", u"2"));
  ASSERT_TRUE(profile.Set(u"Calvix", u"A", u"3"));
  EXPECT_FALSE(std::filesystem::exists(Sys("preset.cvp")));
  ASSERT_TRUE(profile.Save(file_.c_str()));
  EXPECT_EQ(ReadText("preset.cvp"), "[Calvix]\r\na=3\r\nb=2\r\n");
  EXPECT_EQ(EntryCount(), 1u);  // no temporary file left behind
}

}  // namespace
