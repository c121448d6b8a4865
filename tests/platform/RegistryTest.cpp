/*
 * Tests a settings store that keeps each backslash-separated key path as a settings.txt file under
 * the configuration folder. Most tests open a RegistryKey under RegistryRoot::CurrentUser, set
 * values by name, type and raw bytes, and close it. They then check the file's text, or read the
 * values back through a second Open without create. The fixture points XDG_CONFIG_HOME into the
 * test's temporary folder and restores both it and HOME afterwards, so a test that changes either
 * one does not affect the next test.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "TempFolder.h"

using namespace plat;

namespace {

// The expectations show that the leading Software component is dropped, so this key lands in
// config/Test-Vendor/Product 1, while Other\Key keeps both of its components.
constexpr const char* kKey = "Software\\Test-Vendor\\Product 1";

// Each int is cut to its low 8 bits, so cases can list byte values as plain int literals.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> v;
  for (int b : list) v.push_back(static_cast<uint8_t>(b));
  return v;
}

// Encodes the text as little-endian UTF-16. For example, u"5.1" gives 35 00 2E 00 31 00 plus 00 00
// for the terminator; a character outside the BMP stays the two surrogate units the u16string
// already holds.
std::vector<uint8_t> Utf16Bytes(const std::u16string& s, bool terminator = true) {
  std::vector<uint8_t> v;
  for (char16_t c : s) {
    v.push_back(static_cast<uint8_t>(c & 0xFF));
    v.push_back(static_cast<uint8_t>(c >> 8));
  }
  // Passing false builds a case for text stored without the two terminating zero bytes.
  if (terminator) {
    v.push_back(0);
    v.push_back(0);
  }
  return v;
}

// The configuration folder points into the test's own folder.
class RegistryTest : public TempFolder {
 protected:
  // Both variables are saved before anything is overwritten, so TearDown can put back exactly what
  // was there, including "not set".
  void SetUp() override {
    TempFolder::SetUp();
    const char* old = std::getenv("XDG_CONFIG_HOME");
    hadConfig_ = old != nullptr;
    if (old) oldConfig_ = old;
    const char* home = std::getenv("HOME");
    hadHome_ = home != nullptr;
    if (home) oldHome_ = home;
    setenv("XDG_CONFIG_HOME", Sys("config").c_str(), 1);
  }
  // A variable that was absent is unset again rather than left with the test's value.
  void TearDown() override {
    if (hadConfig_)
      setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    if (hadHome_)
      setenv("HOME", oldHome_.c_str(), 1);
    else
      unsetenv("HOME");
    // The base teardown runs last, after the environment no longer points into its folder.
    TempFolder::TearDown();
  }
  std::string KeyFileSys() const { return Sys("config/Test-Vendor/Product 1/settings.txt"); }

  // These flags tell an unset variable apart from one set to an empty string.
  bool hadConfig_ = false, hadHome_ = false;
  std::string oldConfig_, oldHome_;
};

TEST_F(RegistryTest, KeyPathsMapToFoldersOfTheConfigurationFolder) {
  EXPECT_EQ(ToUtf8(RegistryKey::KeyFile(kKey)), KeyFileSys());
  EXPECT_EQ(ToUtf8(RegistryKey::KeyFile("Other\\Key")), Sys("config/Other/Key/settings.txt"));
  // Key paths that would leave the configuration folder or name nothing are refused.
  for (const char* bad : {"", "Software", "Software\\..\\x", "a\\.\\b", "a\\\\b", "a/b\\c",
                          "Software\\x\\"}) {
    // Labels each failure with the path that caused it.
    SCOPED_TRACE(bad);
    // An empty result is how KeyFile refuses a path, and Open with create must also fail, so no
    // folder is made for it.
    EXPECT_TRUE(RegistryKey::KeyFile(bad).empty());
    RegistryKey key;
    EXPECT_FALSE(key.Open(RegistryRoot::CurrentUser, bad, true));
  }
  // A relative $XDG_CONFIG_HOME is ignored, as the XDG rules say.
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  // HOME is moved into the temporary folder so the fallback path, home/.config, also lands there.
  setenv("HOME", Sys("home").c_str(), 1);
  EXPECT_EQ(ToUtf8(RegistryKey::KeyFile(kKey)), Sys("home/.config/Test-Vendor/Product 1/settings.txt"));
}

// Besides well-formed values, the cases include malformed ones (a 3-byte dword, odd-length text, a
// missing terminator, a lone surrogate, the unknown type 7). Each must come back byte for byte
// with its type, so the store keeps data as given instead of normalising it.
TEST_F(RegistryTest, EveryTypeRoundTripsThroughTheFile) {
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<uint8_t> data;
  };
  const std::vector<Case> cases = {
      {"dword", kRegDword, Bytes({0x78, 0x56, 0x34, 0x12})},
      {"dwordMax", kRegDword, Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
      {"text", kRegSz, Utf16Bytes(u"5.1")},
      {"empty text", kRegSz, Utf16Bytes(u"")},
      {"awkward text", kRegSz, Utf16Bytes(u"a \"quoted\" \\path\\ with\ttab\nline\r\x01 \u00e9\u20ac\U0001F600")},
      {"binary", kRegBinary, Bytes({0, 1, 2, 0xFE, 0xFF, 0})},
      {"empty binary", kRegBinary, {}},
      {"dword of 3 bytes", kRegDword, Bytes({1, 2, 3})},
      {"text of odd length", kRegSz, Bytes({0x41, 0, 0})},
      {"text with a NUL inside", kRegSz, Utf16Bytes(std::u16string(u"a\0b", 3))},
      {"text without terminator", kRegSz, Utf16Bytes(u"abc", false)},
      {"lone surrogate", kRegSz, Utf16Bytes(u"x\xD800y")},
      {"other type", 7, Bytes({0x61, 0, 0, 0})},
      {"name \"with\" quotes\\", kRegDword, Bytes({1, 0, 0, 0})},
      {"nom\xC3\xA9", kRegBinary, Bytes({9})},
  };
  {
    // This key lives in its own scope, so it is closed and destroyed before the second key reads
    // the file.
    RegistryKey key;
    ASSERT_TRUE(key.Open(RegistryRoot::CurrentUser, kKey, true));
    for (const Case& c : cases) ASSERT_TRUE(key.SetValue(c.name, c.type, c.data.data(), c.data.size())) << c.name;
    ASSERT_TRUE(key.Close());
  }
  RegistryKey key;
  ASSERT_TRUE(key.Open(RegistryRoot::CurrentUser, kKey, false));
  // Opening without create gives a read-only key.
  EXPECT_TRUE(key.IsReadOnly());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t type = 0;
    std::vector<uint8_t> data;
    ASSERT_TRUE(key.QueryValue(c.name, &type, &data));
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(data, c.data);
  }
  // Each of the 15 distinct names appears once.
  EXPECT_EQ(key.ValueNames().size(), cases.size());
}

TEST_F(RegistryTest, FileTextIsReadableAndStable) {
  RegistryKey key;
  ASSERT_TRUE(key.Open(RegistryRoot::CurrentUser, kKey, true));
  // 75 is 0x4b, which the file shows as eight hex digits: dword:0000004b.
  const uint32_t n = 75;
  key.SetValue("iLastQualityPercent", kRegDword, &n, 4);
  const std::vector<uint8_t> version = Utf16Bytes(u"5.1");
  key.SetValue("VersionNumber", kRegSz, version.data(), version.size());
  const uint8_t flag = 1;
  key.SetValue("bIndex", kRegBinary, &flag, 1);
  ASSERT_TRUE(key.Close());
  const std::string text = ReadText("config/Test-Vendor/Product 1/settings.txt");
  // The newline before each name shows that every value sits on its own line and is never the
  // file's first line.
  EXPECT_NE(text.find("\n\"iLastQualityPercent\"=dword:0000004b\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\"VersionNumber\"=sz:\"5.1\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\"bIndex\"=hex:01\n"), std::string::npos) << text;
  // Values keep the order in which they were first written.
  EXPECT_LT(text.find("iLastQualityPercent"), text.find("VersionNumber"));
  EXPECT_LT(text.find("VersionNumber"), text.find("bIndex"));
}

TEST_F(RegistryTest, NamesIgnoreAsciiCaseAndValuesAreReplacedOrDeleted) {
  RegistryKey key;
  ASSERT_TRUE(key.Open(RegistryRoot::CurrentUser, kKey, true));
  uint32_t v = 1;
  ASSERT_TRUE(key.SetValue("iOutFormats", kRegDword, &v, 4));
  v = 3;
  // A name differing only in ASCII case replaces the first value, so there is one name holding 3.
  ASSERT_TRUE(key.SetValue("IOUTFORMATS", kRegDword, &v, 4));
  std::vector<uint8_t> data;
  // A null type pointer is accepted when only the data is wanted.
  ASSERT_TRUE(key.QueryValue("ioutformats", nullptr, &data));
  EXPECT_EQ(data, Bytes({3, 0, 0, 0}));
  EXPECT_EQ(key.ValueNames().size(), 1u);
  EXPECT_TRUE(key.DeleteValue("IoutFormats"));
  // Deleting a name that is already gone returns false.
  EXPECT_FALSE(key.DeleteValue("iOutFormats"));
  EXPECT_FALSE(key.QueryValue("iOutFormats", nullptr, &data));
  // An empty value name is refused.
  EXPECT_FALSE(key.SetValue("", kRegDword, &v, 4));
}

TEST_F(RegistryTest, MissingKeyOpensOnlyWithCreateAndReadOnlyKeysRefuseWrites) {
  RegistryKey key;
  // Without create, a missing key fails to open and leaves no file behind.
  EXPECT_FALSE(key.Open(RegistryRoot::CurrentUser, kKey, false));
  EXPECT_FALSE(std::filesystem::exists(KeyFileSys()));
  ASSERT_TRUE(key.Open(RegistryRoot::CurrentUser, kKey, true));
  ASSERT_TRUE(key.Close());
  // A created key exists from then on, even without values.
  EXPECT_TRUE(std::filesystem::exists(KeyFileSys()));
  // Reopened without create, the key is read-only, so both the write and the delete below fail.
  ASSERT_TRUE(key.Open(RegistryRoot::CurrentUser, kKey, false));
  const uint32_t v = 5;
  EXPECT_FALSE(key.SetValue("x", kRegDword, &v, 4));
  EXPECT_FALSE(key.DeleteValue("x"));
}

TEST_F(RegistryTest, ChangesReachTheFileOnCloseThroughARename) {
  RegistryKey key;
  ASSERT_TRUE(key.Open(RegistryRoot::CurrentUser, kKey, true));
  ASSERT_TRUE(key.Close());
  // The text of an empty key, used to show that SetValue alone does not touch the file.
  const std::string before = ReadText("config/Test-Vendor/Product 1/settings.txt");
  ASSERT_TRUE(key.Open(RegistryRoot::CurrentUser, kKey, true));
  const uint32_t v = 9;
  key.SetValue("a", kRegDword, &v, 4);
  // Nothing reaches the file before the key is flushed or closed.
  EXPECT_EQ(ReadText("config/Test-Vendor/Product 1/settings.txt"), before);
  ASSERT_TRUE(key.Close());
  EXPECT_NE(ReadText("config/Test-Vendor/Product 1/settings.txt").find("\"a\"=dword:00000009"),
            std::string::npos);
  // No temporary file is left beside the settings.
  size_t entries = 0;
  // Only settings.txt may remain, so the temporary file used for the rename is gone after Close.
  for (auto& e : std::filesystem::directory_iterator(Sys("config/Test-Vendor/Product 1"))) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

// Closing a key whose values were only set to what they were already leaves its file alone
// (no new file is renamed into place, so its inode stays); any real change writes it.
TEST_F(RegistryTest, OnlyARealChangeRewritesTheFile) {
  const uint32_t nine = 9, ten = 10;
  struct Case {
    const char* what;
    const char* name;
    uint32_t type;
    const uint32_t* value;
    bool rewritten;
  };
  const Case cases[] = {
      {"the same value", "a", kRegDword, &nine, false},
      {"the same value, name in other case", "A", kRegDword, &nine, false},
      {"another value", "a", kRegDword, &ten, true},
      {"the same bytes as another type", "a", kRegBinary, &nine, true},
      {"a new value", "b", kRegDword, &nine, true},
  };
  // Returns inode 0 when the file cannot be stat'ed, and the assertion below rejects that.
  const auto inode = [this] {
    struct stat st;
    return stat(KeyFileSys().c_str(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the same one-value file, holding a = 9 as a dword.
    std::filesystem::remove_all(Sys("config"));
    RegistryKey key;
    ASSERT_TRUE(key.Open(RegistryRoot::CurrentUser, kKey, true));
    ASSERT_TRUE(key.SetValue("a", kRegDword, &nine, 4));
    ASSERT_TRUE(key.Close());
    const ino_t before = inode();
    ASSERT_NE(before, ino_t(0));

    ASSERT_TRUE(key.Open(RegistryRoot::CurrentUser, kKey, true));
    ASSERT_TRUE(key.SetValue(c.name, c.type, c.value, 4));
    ASSERT_TRUE(key.Close());
    // The inode changes exactly when a new file was renamed into place. For example, binary 09 00
    // 00 00 has the same bytes as dword 9 but a different type, so it counts as a change.
    EXPECT_EQ(inode() != before, c.rewritten);
    ASSERT_TRUE(key.Open(RegistryRoot::CurrentUser, kKey, false));
    uint32_t type = 0;
    std::vector<uint8_t> data;
    // In the "A" case, the value is found again under the other case.
    ASSERT_TRUE(key.QueryValue(c.name, &type, &data));
    EXPECT_EQ(type, c.type);
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(std::memcmp(data.data(), c.value, 4), 0);
    key.Close();
  }
}

TEST_F(RegistryTest, AFailedWriteLeavesTheOldSettings) {
  RegistryKey key;
  ASSERT_TRUE(key.Open(RegistryRoot::CurrentUser, kKey, true));
  uint32_t v = 1;
  key.SetValue("a", kRegDword, &v, 4);
  ASSERT_TRUE(key.Close());
  const std::string before = ReadText("config/Test-Vendor/Product 1/settings.txt");
  // A read-only settings file is not replaced.
  ASSERT_EQ(chmod(KeyFileSys().c_str(), 0444), 0);
  ASSERT_TRUE(key.Open(RegistryRoot::CurrentUser, kKey, true));
  v = 2;
  key.SetValue("a", kRegDword, &v, 4);
  // Close reports the failure, and the earlier text stays in place.
  EXPECT_FALSE(key.Close());
  EXPECT_EQ(ReadText("config/Test-Vendor/Product 1/settings.txt"), before);
}

TEST_F(RegistryTest, DamagedLinesReadAsMissingAndTheRestStillReads) {
  std::filesystem::create_directories(Sys("config/Test-Vendor/Product 1"));
  const std::string text =
      "# comment\n"
      "\"good1\"=dword:0000002a\r\n"
      "\"bad1\"=dword:123456789\n"        // more than 8 digits
      "\"bad2\"=dword:\n"
      "\"bad3\"=sz:\"unterminated\n"
      "\"bad4\"=hex:01,2,xyz\n"
      "\"bad5\"=hex:01,\n"
      "\"bad6\"=word:1\n"
      "\"bad7\" dword:1\n"
      "bad8=dword:1\n"
      "\"bad9\"=sz:\"\\q\"\n"              // unknown escape
      "\"bad10\"=sz:\"\xFF\xFE\"\n"          // not UTF-8
      "\"bad11\"=dword:1 trailing\n"
      "\"bad12\"=hex(zz):01\n"
      "\"\"=dword:1\n"
      "\"good2\"=sz:\"ok\"\n"
      "\"good3\"=hex:\n"
      "\"good1\"=dword:0000002b\n"         // a repeated name: the later line counts
      "\x01\x02\x03 binary garbage \x7F\n"
      "\"good4\"=hex(7):41,00";            // no line end at the end of the file
  WriteText("config/Test-Vendor/Product 1/settings.txt", text);
  RegistryKey key;
  ASSERT_TRUE(key.Open(RegistryRoot::CurrentUser, kKey, false));
  std::vector<uint8_t> data;
  uint32_t type = 0;
  ASSERT_TRUE(key.QueryValue("good1", &type, &data));
  // Both good1 lines are valid; the later one, 0x2b, wins.
  EXPECT_EQ(data, Bytes({0x2b, 0, 0, 0}));
  ASSERT_TRUE(key.QueryValue("good2", &type, &data));
  // A hand-written sz line reads back as UTF-16 with a terminator.
  EXPECT_EQ(data, Utf16Bytes(u"ok"));
  ASSERT_TRUE(key.QueryValue("good3", &type, &data));
  EXPECT_TRUE(data.empty());
  ASSERT_TRUE(key.QueryValue("good4", &type, &data));
  // The type number comes from hex(7), and the last line is read even without a line end.
  EXPECT_EQ(type, 7u);
  for (int i = 1; i <= 12; ++i) {
    const std::string name = "bad" + std::to_string(i);
    EXPECT_FALSE(key.QueryValue(name, &type, &data)) << name;
  }
  // Only good1 to good4 count; the bad lines and the line with an empty name add no names.
  EXPECT_EQ(key.ValueNames().size(), 4u);
}

TEST_F(RegistryTest, OversizedOrUnreadableFilesReadAsEmpty) {
  std::filesystem::create_directories(Sys("config/Test-Vendor/Product 1"));
  std::string big = "\"a\"=dword:00000001\n";
  // The file is padded with '#' comment characters to one byte over kMaxFileSize, so its only
  // value line is valid. The whole file is still ignored because of its size.
  big.resize(RegistryKey::kMaxFileSize + 1, '#');
  WriteText("config/Test-Vendor/Product 1/settings.txt", big);
  RegistryKey key;
  ASSERT_TRUE(key.Open(RegistryRoot::CurrentUser, kKey, false));
  EXPECT_TRUE(key.ValueNames().empty());
  key.Close();
  // A folder where the file should be: the key opens empty, and cannot be written.
  std::filesystem::remove(KeyFileSys());
  // A folder now stands at the file's path, so the key opens empty with create but cannot be
  // written at Close.
  std::filesystem::create_directories(KeyFileSys());
  ASSERT_TRUE(key.Open(RegistryRoot::CurrentUser, kKey, true));
  EXPECT_TRUE(key.ValueNames().empty());
  const uint32_t v = 1;
  key.SetValue("a", kRegDword, &v, 4);
  EXPECT_FALSE(key.Close());
}

TEST_F(RegistryTest, RandomTextNeverBreaksTheReader) {
  // A fixed seed makes every run test the same 2000 texts.
  std::mt19937 rng(1234);
  // The alphabet mixes the format's syntax characters with control bytes, a UTF-8 é and the
  // invalid byte 0xFF.
  const std::string alphabet = "\"=:,\\x0123456789abcdefhsdwordz()\n\r\t #;\x01\xC3\xA9\xFF";
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 200);
    for (int i = 0; i < n; ++i) text += alphabet[rng() % alphabet.size()];
    const auto values = RegistryKey::Parse(text);
    // Whatever was read, it writes and reads back unchanged.
    const auto again = RegistryKey::Parse(RegistryKey::Format(values, "x"));
    ASSERT_EQ(values.size(), again.size());
    for (size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(values[i].type, again[i].type);
      EXPECT_EQ(values[i].data, again[i].data);
    }
  }
}

}  // namespace
