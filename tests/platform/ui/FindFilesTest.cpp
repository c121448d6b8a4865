// The find-files window that the shell verb "find" opens: the search by name with and without
// subfolders, the results as they arrive, Stop and closing during a search, links round the tree,
// and "Add" as files dropped on the owner.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/FindFiles.h"
#include "tests/platform/ui/UiTestSupport.h"
#include "tests/support/TempFolders.h"

using namespace uitest_support;
namespace ut = plat::ui::test;
using plat::WString;
using namespace plat::ui;

namespace {

// Files dropped on the owner window.
std::vector<WString> g_dropped;
int g_drops = 0;

INT_PTR OwnerProc(HWND, UINT msg, WPARAM wParam, LPARAM) {
  if (msg != WM_DROPFILES) return FALSE;
  auto drop = reinterpret_cast<HDROP>(wParam);
  ++g_drops;
  const UINT n = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
  for (UINT i = 0; i < n; ++i) {
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    std::vector<char16_t> path(length + 1);
    DragQueryFileW(drop, i, path.data(), length + 1);
    g_dropped.emplace_back(path.data(), length);
  }
  DragFinish(drop);
  return TRUE;
}

const DialogTemplate kOwnerTemplate{0,       u"Owner", 120, 60, WS_CAPTION, WS_EX_ACCEPTFILES,
                                    nullptr, 8,        0,   nullptr, 0};

class FindFilesTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    root_ = tst::MakeTempFolder("find");
    ASSERT_FALSE(root_.empty());
    g_dropped.clear();
    g_drops = 0;
  }
  void TearDown() override {
    SetFindFilesFolderHook({});
    if (HWND w = FindFilesWindow()) DestroyWindow(w);
    if (owner_) DestroyWindow(owner_);
    UiTest::TearDown();
    tst::RemoveTempFolder(root_);
  }

  std::string Sys(const std::string& name) const { return root_ + "/" + name; }
  WString Path(const std::string& name) const { return plat::FromUtf8(Sys(name)); }
  void Write(const std::string& name, size_t bytes = 1) const {
    std::filesystem::create_directories(std::filesystem::path(Sys(name)).parent_path());
    std::ofstream(Sys(name), std::ios::binary) << std::string(bytes, 'x');
  }
  // A tree of matching and other files, with a subfolder and a folder below that.
  void MakeTree() const {
    Write("a.jpg", 1234);
    Write("b.JPG");
    Write("notes.txt");
    Write("sub/c.jpg", 5);
    Write("sub/d.png");
    Write("sub/deeper/e.jpg");
  }

  // Opens the window on a folder below the scratch folder ("" the scratch folder itself).
  HWND Open(const std::string& folder, HWND owner = nullptr) {
    const WString dir = folder.empty() ? plat::FromUtf8(root_) : Path(folder);
    EXPECT_GT(ShellExecuteW(owner, u"find", nullptr, nullptr, dir.c_str(), SW_SHOWNORMAL), 32);
    return FindFilesWindow();
  }
  HWND OpenWithOwner(const std::string& folder) {
    owner_ = CreateDialogFromTemplate(kOwnerTemplate, nullptr, OwnerProc, 0);
    return Open(folder, owner_);
  }

  // Runs the events until the search has ended, and checks that Find can be pressed again.
  static bool WaitForEnd(HWND dlg) {
    return WaitForFindFilesSearch(dlg) && ut::IsEnabled(dlg, kFindStartId);
  }
  // Starts a search; Search also waits for its end.
  static bool StartSearch(HWND dlg, const std::string& pattern, bool subfolders) {
    ut::TypeText(dlg, kFindPatternId, plat::FromUtf8(pattern));
    if (ut::IsChecked(dlg, kFindSubfoldersId) != subfolders) ut::Click(dlg, kFindSubfoldersId);
    return ut::Click(dlg, kFindStartId);
  }
  static bool Search(HWND dlg, const std::string& pattern, bool subfolders) {
    return StartSearch(dlg, pattern, subfolders) && WaitForEnd(dlg);
  }
  // "folder-relative-to-root/name" of every row, sorted.
  std::vector<std::string> Rows(HWND dlg) const {
    std::vector<std::string> rows;
    for (int r = 0; r < ut::ListItemCount(dlg, kFindResultsId); ++r) {
      std::string folder = Narrow(ut::ListItemText(dlg, kFindResultsId, r, 1));
      EXPECT_EQ(folder.rfind(root_, 0), 0u) << folder;
      folder = folder.substr(std::min(folder.size(), root_.size()));
      rows.push_back((folder.empty() ? "" : folder.substr(1) + "/") +
                     Narrow(ut::ListItemText(dlg, kFindResultsId, r, 0)));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  int RowOf(HWND dlg, const std::string& name) const {
    for (int r = 0; r < ut::ListItemCount(dlg, kFindResultsId); ++r)
      if (Narrow(ut::ListItemText(dlg, kFindResultsId, r, 0)) == name) return r;
    return -1;
  }

  std::string root_;
  HWND owner_ = nullptr;
};

TEST_F(FindFilesTest, ThePatternFindsTheRightFilesWithAndWithoutSubfolders) {
  MakeTree();
  HWND dlg = Open("");
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(ut::GetText(dlg, kFindFolderId), plat::FromUtf8(root_));
  struct Case {
    const char* pattern;
    bool subfolders;
    std::vector<std::string> rows;
    const char* status;
  } const cases[] = {
      {"*.jpg", false, {"a.jpg", "b.JPG"}, "2 files found"},
      {"*.jpg", true, {"a.jpg", "b.JPG", "sub/c.jpg", "sub/deeper/e.jpg"}, "4 files found"},
      {"*.png; notes*", true, {"notes.txt", "sub/d.png"}, "2 files found"},
      {"?.jpg", true, {"a.jpg", "b.JPG", "sub/c.jpg", "sub/deeper/e.jpg"}, "4 files found"},
      {"notes.txt", false, {"notes.txt"}, "1 file found"},
      {"*.gif", true, {}, "0 files found"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Search(dlg, c.pattern, c.subfolders)) << c.pattern;
    EXPECT_EQ(Rows(dlg), c.rows) << c.pattern << (c.subfolders ? " with subfolders" : "");
    EXPECT_EQ(Narrow(ut::GetText(dlg, kFindStatusId)), c.status) << c.pattern;
  }

  // Size and date of a row, as the file has them.
  ASSERT_TRUE(Search(dlg, "a.jpg", false));
  ASSERT_EQ(ut::ListItemCount(dlg, kFindResultsId), 1);
  EXPECT_EQ(Narrow(ut::ListItemText(dlg, kFindResultsId, 0, 2)), "1 234");
  struct stat st {};
  ASSERT_EQ(::stat(Sys("a.jpg").c_str(), &st), 0);
  char expected[32];
  std::tm local{};
  localtime_r(&st.st_mtime, &local);
  std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M", &local);
  EXPECT_EQ(Narrow(ut::ListItemText(dlg, kFindResultsId, 0, 3)), expected);
}

// A name that is not valid UTF-8 is found, and Add hands on a path that names the same file.
TEST_F(FindFilesTest, ANameOfAnyBytesIsAddedAsTheSameFile) {
  const std::string raw = "odd\xff\xfe.jpg";
  Write(raw);
  HWND dlg = OpenWithOwner("");
  ASSERT_NE(dlg, nullptr);
  ASSERT_TRUE(Search(dlg, "odd*", false));
  ASSERT_EQ(ut::ListItemCount(dlg, kFindResultsId), 1);
  ASSERT_TRUE(ut::SelectListItems(dlg, kFindResultsId, {0}));
  ASSERT_TRUE(ut::Click(dlg, kFindAddId));
  ASSERT_EQ(g_dropped.size(), 1u);
  EXPECT_EQ(plat::ToSystemPath(g_dropped[0].c_str()), Sys(raw));
}

TEST_F(FindFilesTest, OnlyRegularFilesAreListedAndLinksRoundTheTreeEndTheSearch) {
  Write("top/x.jpg");
  Write("top/sub/y.jpg");
  std::filesystem::create_directory_symlink(Sys("top"), Sys("top/sub/loop"));
  std::filesystem::create_directory_symlink(Sys("top/sub"), Sys("top/sub/self"));
  std::filesystem::create_directory(Sys("top/folder.jpg"));
  ASSERT_EQ(::mkfifo(Sys("top/pipe.jpg").c_str(), 0600), 0);
  std::filesystem::create_symlink(Sys("top/nothing"), Sys("top/dangling.jpg"));
  HWND dlg = Open("top");
  ASSERT_NE(dlg, nullptr);
  ASSERT_TRUE(Search(dlg, "*.jpg", true));
  EXPECT_EQ(Rows(dlg), (std::vector<std::string>{"top/sub/y.jpg", "top/x.jpg"}));
}

// A search held in its second folder by the folder hook, until the stop flag is set.
class HeldSearch {
 public:
  explicit HeldSearch(const std::string& holdAt) : holdAt_(plat::FromUtf8(holdAt)) {
    SetFindFilesFolderHook([this](const WString& folder, const std::atomic<bool>& stop) {
      if (folder != holdAt_) return;
      held_ = true;
      // Two minutes: a hang guard, should the test never set the flag.
      const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while (!stop.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      released_ = stop.load();
    });
  }
  ~HeldSearch() { SetFindFilesFolderHook({}); }
  bool WaitUntilHeld() const {
    return ut::PumpUntil([this] { return held_.load(); });
  }
  std::atomic<bool> held_{false};
  std::atomic<bool> released_{false};

 private:
  WString holdAt_;
};

TEST_F(FindFilesTest, StopEndsTheSearchAndKeepsWhatWasFound) {
  MakeTree();
  HWND dlg = Open("");
  ASSERT_NE(dlg, nullptr);
  HeldSearch hold(Sys("sub"));
  ASSERT_TRUE(StartSearch(dlg, "*.jpg", true));
  ASSERT_TRUE(hold.WaitUntilHeld());
  // The files of the first folder are on the list while the search still runs.
  ut::PumpUntilIdle();
  EXPECT_EQ(Rows(dlg), (std::vector<std::string>{"a.jpg", "b.JPG"}));
  EXPECT_FALSE(ut::IsEnabled(dlg, kFindStartId));
  EXPECT_EQ(Narrow(ut::GetText(dlg, kFindStatusId)), "Searching... 2 files found");
  EXPECT_TRUE(ut::IsEnabled(dlg, kFindStopId));
  ASSERT_TRUE(ut::Click(dlg, kFindStopId));
  ASSERT_TRUE(WaitForEnd(dlg));
  EXPECT_TRUE(hold.released_.load());
  EXPECT_FALSE(ut::IsEnabled(dlg, kFindStopId));
  EXPECT_EQ(Rows(dlg), (std::vector<std::string>{"a.jpg", "b.JPG"}));
  EXPECT_EQ(Narrow(ut::GetText(dlg, kFindStatusId)), "Search stopped: 2 files found");
  ASSERT_TRUE(ut::SaveWindowPng(dlg, plat::FromUtf8(CALVIX_BUILD_DIR "/find-files-stopped.png")));

  // The window stays usable: a new search runs to its end.
  SetFindFilesFolderHook({});
  ASSERT_TRUE(Search(dlg, "*.jpg", true));
  EXPECT_EQ(Rows(dlg).size(), 4u);
}

// The search finds files far faster than the list takes them: Stop also ends what the list has
// still to show, and the list stops growing.
TEST_F(FindFilesTest, StopEndsTheRowsTheListHasNotShownYet) {
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) Write(std::to_string(i) + ".jpg");
  Write("sub/last.jpg");
  HWND dlg = Open("");
  ASSERT_NE(dlg, nullptr);
  HeldSearch hold(Sys("sub"));
  ASSERT_TRUE(StartSearch(dlg, "*.jpg", true));
  // Every file of the first folder has been found once the search is held in the next one; the
  // events that show them have not run.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!hold.held_.load() && std::chrono::steady_clock::now() < guard)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(hold.held_.load());
  ASSERT_LT(ut::ListItemCount(dlg, kFindResultsId), kFiles);
  ASSERT_TRUE(ut::Click(dlg, kFindStopId));
  ASSERT_TRUE(WaitForEnd(dlg));
  const int rows = ut::ListItemCount(dlg, kFindResultsId);
  EXPECT_LT(rows, kFiles);
  // The status counts the rows the list shows (digits grouped in threes).
  std::string count = std::to_string(rows);
  if (rows >= 1000) count.insert(count.size() - 3, 1, ' ');
  std::string expected("Search stopped: ");
  expected += count;
  expected += rows == 1 ? " file found" : " files found";
  EXPECT_EQ(Narrow(ut::GetText(dlg, kFindStatusId)), expected);
}

TEST_F(FindFilesTest, ClosingTheWindowStopsTheSearch) {
  MakeTree();
  HWND dlg = Open("");
  ASSERT_NE(dlg, nullptr);
  HeldSearch hold(Sys("sub"));
  if (!ut::IsChecked(dlg, kFindSubfoldersId)) ut::Click(dlg, kFindSubfoldersId);
  ASSERT_TRUE(ut::Click(dlg, kFindStartId));
  ASSERT_TRUE(hold.WaitUntilHeld());
  ASSERT_TRUE(ut::CloseWindow(dlg));
  // The search thread has been stopped and joined by the time the window is gone.
  EXPECT_TRUE(hold.released_.load());
  EXPECT_FALSE(IsWindow(dlg));
  EXPECT_EQ(FindFilesWindow(), nullptr);
  ut::PumpUntilIdle(200);
}

TEST_F(FindFilesTest, AddDropsTheChosenFilesOnTheOwnerAndTheWindowStays) {
  MakeTree();
  HWND dlg = OpenWithOwner("");
  ASSERT_NE(dlg, nullptr);
  ASSERT_TRUE(Search(dlg, "*.jpg", true));
  ASSERT_EQ(ut::ListItemCount(dlg, kFindResultsId), 4);
  EXPECT_FALSE(ut::IsEnabled(dlg, kFindAddId));  // nothing chosen yet
  const int c = RowOf(dlg, "c.jpg"), a = RowOf(dlg, "a.jpg");
  ASSERT_TRUE(ut::SelectListItems(dlg, kFindResultsId, {c, a}));
  ASSERT_TRUE(ut::Click(dlg, kFindAddId));
  std::vector<WString> expected = {Path("a.jpg"), Path("sub/c.jpg")};
  if (c < a) std::swap(expected[0], expected[1]);  // in the order of the rows
  EXPECT_EQ(g_drops, 1);
  EXPECT_EQ(g_dropped, expected);
  // Still open, still searching on request, and a double click adds the row under it.
  EXPECT_EQ(FindFilesWindow(), dlg);
  ASSERT_TRUE(Search(dlg, "e.jpg", true));
  ASSERT_TRUE(ut::SelectListItems(dlg, kFindResultsId, {0}));
  ASSERT_TRUE(ut::DoubleClickListItem(dlg, kFindResultsId, 0));
  EXPECT_EQ(g_drops, 2);
  EXPECT_EQ(g_dropped.back(), Path("sub/deeper/e.jpg"));
  ASSERT_TRUE(ut::SaveWindowPng(dlg, plat::FromUtf8(CALVIX_BUILD_DIR "/find-files.png")));

  // An owner that a drop could not reach (hidden, as a wizard page that is not the current one,
  // or disabled) or that takes no more dropped files gets nothing, and Add follows its state.
  struct Case {
    const char* what;
    void (*change)(HWND owner);
    void (*undo)(HWND owner);
  } const cases[] = {
      {"hidden", [](HWND o) { ShowWindow(o, SW_HIDE); }, [](HWND o) { ShowWindow(o, SW_SHOW); }},
      {"disabled", [](HWND o) { EnableWindow(o, FALSE); }, [](HWND o) { EnableWindow(o, TRUE); }},
      {"not accepting files", [](HWND o) { DragAcceptFiles(o, FALSE); },
       [](HWND o) { DragAcceptFiles(o, TRUE); }},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ut::IsEnabled(dlg, kFindAddId)) << c.what;
    c.change(owner_);
    const int drops = g_drops;
    ut::Click(dlg, kFindAddId);  // pressed before the button has followed
    EXPECT_EQ(g_drops, drops) << c.what;
    // The button follows on the window's next look at its owner.
    EXPECT_TRUE(ut::PumpUntil([dlg] { return !ut::IsEnabled(dlg, kFindAddId); })) << c.what;
    c.undo(owner_);
    EXPECT_TRUE(ut::PumpUntil([dlg] { return ut::IsEnabled(dlg, kFindAddId); })) << c.what;
  }
}

TEST_F(FindFilesTest, OpeningAgainRaisesTheOpenWindowAndStartsAtHomeWithoutAFolder) {
  HWND dlg = Open("");
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(Open("other"), dlg);
  EXPECT_EQ(ut::GetText(dlg, kFindFolderId), plat::FromUtf8(root_));
  // "..." starts the folder chooser at the folder shown and puts the choice in its place.
  {
    ut::ScriptedPrompts prompts;
    prompts.AnswerFolder(Path("sub"));
    ASSERT_TRUE(ut::Click(dlg, kFindBrowseId));
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].kind, PromptKind::Folder);
    EXPECT_EQ(prompts.Asked()[0].folder, plat::FromUtf8(root_));
    EXPECT_EQ(ut::GetText(dlg, kFindFolderId), Path("sub"));
    prompts.Cancel();
    ASSERT_TRUE(ut::Click(dlg, kFindBrowseId));
    EXPECT_EQ(ut::GetText(dlg, kFindFolderId), Path("sub"));
  }
  DestroyWindow(dlg);
  EXPECT_EQ(FindFilesWindow(), nullptr);
  const char* home = std::getenv("HOME");
  ASSERT_TRUE(home && *home);
  EXPECT_GT(ShellExecuteW(nullptr, u"find", nullptr, nullptr, nullptr, SW_SHOWNORMAL), 32);
  ASSERT_NE(FindFilesWindow(), nullptr);
  EXPECT_EQ(ut::GetText(FindFilesWindow(), kFindFolderId), plat::FromUtf8(home));
  // Without an owner that takes dropped files there is nowhere to add to.
  EXPECT_FALSE(ut::IsEnabled(FindFilesWindow(), kFindAddId));
}

TEST_F(FindFilesTest, AMissingFolderIsReportedAndNothingIsSearched) {
  Write("file.jpg");
  HWND dlg = Open("");
  ASSERT_NE(dlg, nullptr);
  struct Case {
    std::string folder;
    const char16_t* message;
  } const cases[] = {
      {"", u"Please choose a folder to search first."},
      {Sys("missing"), u"The folder doesn't exist!"},
      {Sys("file.jpg"), u"The folder doesn't exist!"},
  };
  for (const Case& c : cases) {
    ut::ScriptedPrompts prompts;
    ut::TypeText(dlg, kFindFolderId, plat::FromUtf8(c.folder));
    ASSERT_TRUE(ut::Click(dlg, kFindStartId));
    ASSERT_EQ(prompts.Asked().size(), 1u) << c.folder;
    EXPECT_EQ(prompts.Asked()[0].text, c.message);
    EXPECT_TRUE(ut::IsEnabled(dlg, kFindStartId));
    EXPECT_EQ(ut::ListItemCount(dlg, kFindResultsId), 0);
  }
}

}  // namespace
