// The find-files search: names by the input filter, only regular files, subfolders on request,
// each real folder once, and the stop flag.
#include "platform/FileSearch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "TempFolder.h"

using namespace plat;

namespace {

// Fixture over TempFolder's folder: the tests build their trees under root_ with Sys, Path and
// WriteText, and read results back relative to root_.
class FileSearchTest : public TempFolder {
 protected:
  // A small tree: matches and non-matches at the top, in a subfolder, a hidden folder, and
  // entries that are no regular files.
  void MakeTree() {
    std::filesystem::create_directories(Sys("sub/deeper"));
    std::filesystem::create_directories(Sys(".hidden"));
    WriteText("a.jpg", "12345");
    WriteText("B.JPG", "1");
    WriteText("notes.txt", "x");
    WriteText("sub/c.jpg", "123");
    WriteText("sub/d.png", "1");
    WriteText("sub/deeper/e.jpg", "1");
    // The hidden folder's file matches *.jpg, yet no expected list has it, even with subfolders,
    // so files under a folder whose name starts with a dot are never reported.
    WriteText(".hidden/f.jpg", "1");
    // The FIFO, the folder and the dangling link all end in .jpg but are not regular files, so no
    // case lists them.
    ASSERT_EQ(::mkfifo(Sys("pipe.jpg").c_str(), 0600), 0);
    std::filesystem::create_directory(Sys("folder.jpg"));
    std::filesystem::create_symlink(Sys("missing"), Sys("dangling.jpg"));
    // A link to a regular file counts as a file: link.jpg is listed under its own name beside
    // a.jpg.
    std::filesystem::create_symlink(Sys("a.jpg"), Sys("link.jpg"));
  }

  // Relative paths of what the search finds, sorted.
  std::vector<std::string> Find(const std::string& filter, bool subfolders,
                                FileSearchEnd* end = nullptr) {
    FileSearchOptions o;
    // The folder is given with a trailing slash, and the names cut at root_.size() + 1 match the
    // expected ones only if the search adds no second separator.
    o.folder = FromUtf8(root_ + "/");
    o.filter = FromUtf8(filter);
    o.subfolders = subfolders;
    std::atomic<bool> stop{false};
    std::vector<std::string> out;
    const FileSearchEnd e = SearchFiles(o, stop, [&](FoundFile&& f) {
      const std::string path = ToUtf8(f.Path());
      // rfind from position 0 is a starts-with test: every reported path must lie under the
      // searched folder.
      EXPECT_EQ(path.rfind(root_ + "/", 0), 0u) << path;
      out.push_back(path.substr(root_.size() + 1));
    });
    if (end) *end = e;
    // Sorted so these cases compare sets. ResultsComeInNameOrder checks the order the search
    // reports in.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(FileSearchTest, FindsMatchingRegularFilesWithAndWithoutSubfolders) {
  MakeTree();
  // Matching ignores case (B.JPG matches *.jpg), and a filter may join patterns with ';' and a
  // space. ? stands for one character, so link.jpg fails ?.jpg, and an empty filter takes every
  // regular file.
  struct Case {
    const char* filter;
    bool subfolders;
    std::vector<std::string> expected;
  } const cases[] = {
      {"*.jpg", false, {"B.JPG", "a.jpg", "link.jpg"}},
      {"*.jpg", true, {"B.JPG", "a.jpg", "link.jpg", "sub/c.jpg", "sub/deeper/e.jpg"}},
      {"*.png; notes.*", true, {"notes.txt", "sub/d.png"}},
      {"?.jpg", true, {"B.JPG", "a.jpg", "sub/c.jpg", "sub/deeper/e.jpg"}},
      {"", false, {"B.JPG", "a.jpg", "link.jpg", "notes.txt"}},
      {"*.gif", true, {}},
  };
  for (const Case& c : cases) {
    // Starts at a value other than kDone, so the check below shows Find stored the search's own
    // ending.
    FileSearchEnd end = FileSearchEnd::kNoFolder;
    EXPECT_EQ(Find(c.filter, c.subfolders, &end), c.expected)
        << c.filter << (c.subfolders ? " with subfolders" : "");
    EXPECT_EQ(end, FileSearchEnd::kDone);
  }
}

// Results come folder by folder, each folder's files in name order (capitals and small letters
// alike) and the folders below in the same order, level by level.
TEST_F(FileSearchTest, ResultsComeInNameOrder) {
  for (const char* folder : {"s2", "S1/deep", "s3"}) std::filesystem::create_directories(Sys(folder));
  for (const char* file : {"b19.jpg", "b06.jpg", "B14.jpg", "s3/x.jpg", "s2/b.jpg", "s2/A.jpg",
                           "S1/deep/z.jpg", "S1/y.jpg"})
    WriteText(file, "1");
  FileSearchOptions o;
  // Given without a trailing slash, yet substr(root_.size() + 1) still yields clean names, so the
  // search puts exactly one separator between folder and name.
  o.folder = FromUtf8(root_);
  o.subfolders = true;
  std::atomic<bool> stop{false};
  std::vector<std::string> found;
  SearchFiles(o, stop, [&](FoundFile&& f) {
    found.push_back(ToUtf8(f.Path()).substr(root_.size() + 1));
  });
  // Top-level files come first, ordered ignoring case (b06, B14, b19). Then come the first-level
  // folders' files in folder order S1, s2, s3, and S1/deep/z.jpg comes last, one level lower.
  EXPECT_EQ(found, (std::vector<std::string>{"b06.jpg", "B14.jpg", "b19.jpg", "S1/y.jpg",
                                             "s2/A.jpg", "s2/b.jpg", "s3/x.jpg",
                                             "S1/deep/z.jpg"}));
}

TEST_F(FileSearchTest, ReportsSizeTimeAndFolder) {
  WriteText("a.jpg", "12345");
  struct stat st {};
  // The file's own modification time, in seconds and nanoseconds, is what writeTime must convert
  // to.
  ASSERT_EQ(::stat(Sys("a.jpg").c_str(), &st), 0);
  FileSearchOptions o;
  o.folder = FromUtf8(root_);
  std::atomic<bool> stop{false};
  std::vector<FoundFile> found;
  SearchFiles(o, stop, [&](FoundFile&& f) { found.push_back(std::move(f)); });
  ASSERT_EQ(found.size(), 1u);
  // folder is the searched folder exactly as given, without the file name.
  EXPECT_EQ(found[0].folder, FromUtf8(root_));
  EXPECT_EQ(found[0].name, u"a.jpg");
  EXPECT_EQ(found[0].size, 5u);
  EXPECT_EQ(found[0].writeTime, FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
}

TEST_F(FileSearchTest, LinksRoundTheTreeAreListedOnce) {
  std::filesystem::create_directories(Sys("top/sub"));
  WriteText("top/x.jpg", "1");
  WriteText("top/sub/y.jpg", "1");
  // A link back up to the start, one back to its own parent, and two links to one folder.
  std::filesystem::create_directory_symlink(Sys("top"), Sys("top/sub/up"));
  std::filesystem::create_directory_symlink(Sys("top/sub"), Sys("top/sub/self"));
  std::filesystem::create_directory_symlink(Sys("other"), Sys("top/o1"));
  std::filesystem::create_directory_symlink(Sys("other"), Sys("top/o2"));
  // other is made after o1 and o2 point to it, since a link needs no target when it is created.
  std::filesystem::create_directories(Sys("other"));
  WriteText("other/z.jpg", "1");
  FileSearchOptions o;
  o.folder = Path("top");
  o.filter = u"*.jpg";
  o.subfolders = true;
  std::atomic<bool> stop{false};
  std::vector<std::string> names;
  EXPECT_EQ(SearchFiles(o, stop, [&](FoundFile&& f) { names.push_back(ToUtf8(f.name)); }),
            FileSearchEnd::kDone);
  std::sort(names.begin(), names.end());
  // Each name appears once. up and self lead back to folders already searched, and o1 and o2
  // resolve to one real folder, so z.jpg is not reported twice and the search ends.
  EXPECT_EQ(names, (std::vector<std::string>{"x.jpg", "y.jpg", "z.jpg"}));
}

TEST_F(FileSearchTest, StopEndsTheSearchAtTheNextEntry) {
  for (int i = 0; i < 20; ++i) {
    std::string folder = "d";
    folder += std::to_string(i);
    std::filesystem::create_directories(Sys(folder));
    WriteText(folder + "/a.jpg", "1");
    WriteText(folder + "/b.jpg", "1");
  }
  FileSearchOptions o;
  o.folder = FromUtf8(root_);
  o.subfolders = true;
  std::atomic<bool> stop{false};
  int found = 0;
  // The callback raises the flag on the first file. With 40 files in 20 folders, a count of one
  // shows the flag is read before each further entry.
  const FileSearchEnd end = SearchFiles(o, stop, [&](FoundFile&&) {
    ++found;
    stop = true;
  });
  EXPECT_EQ(end, FileSearchEnd::kStopped);
  EXPECT_EQ(found, 1);

  // A flag set before the start lists nothing at all.
  int folders = 0;
  // The flag is still set. The folder callback never runs, so the flag is checked before even the
  // start folder is reported.
  EXPECT_EQ(SearchFiles(o, stop, [&](FoundFile&&) { ++found; }, [&](const WString&) { ++folders; }),
            FileSearchEnd::kStopped);
  EXPECT_EQ(folders, 0);
  EXPECT_EQ(found, 1);
}

TEST_F(FileSearchTest, AFolderThatIsNoFolderFindsNothing) {
  WriteText("file.jpg", "1");
  std::atomic<bool> stop{false};
  // An empty name, a missing path and a regular file each end with kNoFolder, and no file is
  // reported.
  for (const std::string& folder : {std::string(), Sys("missing"), Sys("file.jpg")}) {
    FileSearchOptions o;
    o.folder = FromUtf8(folder);
    int found = 0;
    EXPECT_EQ(SearchFiles(o, stop, [&](FoundFile&&) { ++found; }), FileSearchEnd::kNoFolder)
        << folder;
    EXPECT_EQ(found, 0);
  }
}

// A folder that cannot be listed is passed over; the rest of the tree is still searched.
TEST_F(FileSearchTest, AnUnreadableFolderIsPassedOver) {
  // Running as root, the mode 0 folder would still be listed, so the test could not show it being
  // passed over.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  std::filesystem::create_directories(Sys("closed"));
  std::filesystem::create_directories(Sys("open"));
  WriteText("closed/a.jpg", "1");
  WriteText("open/b.jpg", "1");
  // Mode 0 makes closed unlistable. The search still ends with kDone and reports only open's file.
  ASSERT_EQ(::chmod(Sys("closed").c_str(), 0), 0);
  FileSearchOptions o;
  o.folder = FromUtf8(root_);
  o.subfolders = true;
  std::atomic<bool> stop{false};
  std::vector<std::string> names;
  EXPECT_EQ(SearchFiles(o, stop, [&](FoundFile&& f) { names.push_back(ToUtf8(f.name)); }),
            FileSearchEnd::kDone);
  EXPECT_EQ(names, std::vector<std::string>{"b.jpg"});
}

}  // namespace
