#include "app/ui/FileHelpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/WString.h"
#include "tests/support/TempFolders.h"

namespace {

using plat::FromUtf8;
using plat::WString;

// A fresh folder that is also the current folder while the test runs (relative paths are
// resolved in it).
class FileHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tst::MakeTempFolder("files");
    ASSERT_FALSE(root_.empty());
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(root_);
  }
  void TearDown() override {
    std::filesystem::current_path(oldCwd_);
    tst::RemoveTempFolder(root_);
  }
  WString Abs(const std::string& rel) const { return FromUtf8(root_ + "/" + rel); }
  size_t EntryCount() const {
    size_t n = 0;
    for (auto& e : std::filesystem::recursive_directory_iterator(root_)) {
      (void)e;
      ++n;
    }
    return n;
  }
  // A relative path of several folders, longer than 260 characters in all.
  static std::string LongRelativePath() {
    std::string path;
    for (int i = 0; i < 6; ++i) path += (i ? "/" : "") + std::string(50, static_cast<char>('a' + i));
    return path;  // 6 * 50 + 5 = 305 characters
  }

  std::string root_;
  std::filesystem::path oldCwd_;
};

TEST_F(FileHelpersTest, SplitFileNameFindsNameAndExtension) {
  struct Case {
    const char16_t* path;
    const char16_t* name;       // from the name's start to the path's end
    const char16_t* extension;  // from the extension's start to the end
  };
  const Case cases[] = {
      {u"/pics/a.b.jpg", u"a.b.jpg", u".jpg"},
      {u"/pics/.profile", u".profile", u".profile"},  // an empty name before ".profile"
      {u"/home/u/photo", u"photo", u""},
      {u".profile", u".profile", u""},  // a dot at the path's start begins no extension
      {u"dir.d/file", u"file", u""},    // dots of folders do not count
      // "\" and ":" are characters of the name, never separators.
      {u"dir\\sub/x.tar.gz", u"x.tar.gz", u".gz"},
      {u"/in/b\\x.png", u"b\\x.png", u".png"},
      {u"/in/a:x.png", u"a:x.png", u".png"},
      {u"C:\\pics\\a.b.jpg", u"C:\\pics\\a.b.jpg", u".jpg"},
      {u"/in/a.b\\c", u"a.b\\c", u".b\\c"},
      {u"a/..", u"..", u""},
      {u"..", u"..", u""},
      {u"x.", u"x.", u"."},
      {u"/", u"", u""},
      {u"", u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.path));
    const char16_t* name = nullptr;
    const char16_t* ext = nullptr;
    SplitFileName(c.path, &name, &ext);
    ASSERT_NE(name, nullptr);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(WString(name), c.name);
    EXPECT_EQ(WString(ext), c.extension);
    EXPECT_LE(name, ext);
    EXPECT_EQ(ext + plat::WStrLen(ext), c.path + plat::WStrLen(c.path));
  }
}

TEST_F(FileHelpersTest, MakeLongPathFormsTheLongPathsOnly) {
  const WString longRelative = FromUtf8(LongRelativePath());
  const WString longAbsolute = u"/" + longRelative;
  struct Case {
    WString path;
    WString expected;
  };
  const Case cases[] = {
      {longRelative, u"\\\\?\\" + longRelative},
      {longAbsolute, longAbsolute},  // a path from the root is never prefixed
      {u"\\\\server\\share\\dir", u"\\\\?\\UNC\\server\\share\\dir"},
      {u"\\\\?\\already", u"\\\\?\\already"},
      {u"\\\\.\\device", u"\\\\.\\device"},
      {u"short/relative", u"short/relative"},
  };
  for (const Case& c : cases) {
    const char16_t* result = MakeLongPath(c.path.c_str());
    EXPECT_EQ(WString(result), c.expected);
    EXPECT_EQ(result == c.path.c_str(), c.expected == c.path);
    FreeLongPath(result, c.path.c_str());
  }
  EXPECT_EQ(MakeLongPath(nullptr), nullptr);
  const char16_t* empty = u"";
  EXPECT_EQ(MakeLongPath(empty), empty);
}

TEST_F(FileHelpersTest, PathExistsFindsFilesFoldersAndLongPaths) {
  std::filesystem::create_directories(root_ + "/" + LongRelativePath());
  std::ofstream(root_ + "/file.txt") << "x";
  EXPECT_TRUE(PathExists(Abs("file.txt").c_str()));
  EXPECT_TRUE(PathExists(Abs("").c_str()));
  EXPECT_TRUE(PathExists(u"/"));
  EXPECT_FALSE(PathExists(Abs("missing").c_str()));
  EXPECT_FALSE(PathExists(u""));
  EXPECT_FALSE(PathExists(nullptr));
  // A relative path of 305 characters is looked up in its long form.
  EXPECT_TRUE(PathExists(FromUtf8(LongRelativePath()).c_str()));
  EXPECT_FALSE(PathExists(FromUtf8(LongRelativePath() + "/nothing").c_str()));
  // "C:" names a drive; Linux has none, whatever exists in the current folder.
  std::filesystem::create_directory(root_ + "/C:");
  EXPECT_FALSE(PathExists(u"C:"));
  EXPECT_TRUE(PathExists(u"C:/"));  // searched as a path
}

TEST_F(FileHelpersTest, CreateDirectoryPathMakesEveryMissingFolder) {
  EXPECT_TRUE(CreateDirectoryPath(Abs("a/b/c/d").c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/a/b/c/d"));
  EXPECT_TRUE(CreateDirectoryPath(Abs("t/u/").c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/t/u"));

  // A relative path of 305 characters, through its long form.
  EXPECT_TRUE(CreateDirectoryPath(FromUtf8(LongRelativePath()).c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/" + LongRelativePath()));

  EXPECT_FALSE(CreateDirectoryPath(u""));
  EXPECT_FALSE(CreateDirectoryPath(nullptr));
}

TEST_F(FileHelpersTest, CreateDirectoryPathKeepsWhatExistsAndStopsAtAFailure) {
  std::filesystem::create_directory(root_ + "/one");
  const size_t before = EntryCount();
  EXPECT_TRUE(CreateDirectoryPath(Abs("one").c_str()));
  EXPECT_EQ(EntryCount(), before);

  // A file in the way: the folders before it stay, nothing after it is made.
  // A file in the way.
  std::ofstream(root_ + "/one/two") << "x";
  EXPECT_FALSE(CreateDirectoryPath(Abs("one/two/three").c_str()));
  EXPECT_TRUE(std::filesystem::is_regular_file(root_ + "/one/two"));
  // A name no file system takes: the folders made before it stay, nothing after it is made.
  EXPECT_FALSE(CreateDirectoryPath(Abs("new/sub/" + std::string(300, 'n') + "/after").c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/new/sub"));
  EXPECT_TRUE(std::filesystem::is_empty(root_ + "/new/sub"));

  // "C:" is an ordinary folder name here, as is one holding a backslash; a name holding a
  // backslash makes no folders for its parts.
  EXPECT_TRUE(CreateDirectoryPath(u"C:/x"));
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/C:/x"));
  EXPECT_TRUE(CreateDirectoryPath(u"C:/x"));  // a second time: it exists
  EXPECT_TRUE(CreateDirectoryPath(Abs("b\\c/d").c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/b\\c/d"));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/b"));
}

TEST_F(FileHelpersTest, WriteLineEndsEachLineWithCrLf) {
  const WString path = Abs("log.txt");
  plat::File f;
  ASSERT_TRUE(f.Create(path.c_str(), true));
  EXPECT_TRUE(WriteLine(f, "Batch finished."));
  EXPECT_TRUE(WriteLine(f, ""));
  EXPECT_TRUE(WriteLine(f, "\xE9t\xE9"));
  f.Close();
  std::ifstream in(root_ + "/log.txt", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "Batch finished.\r\n\r\n\xE9t\xE9\r\n");
  // Errors are not reported: a closed file still answers true.
  EXPECT_TRUE(WriteLine(f, "lost"));
}

}  // namespace
