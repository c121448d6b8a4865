// The file dialog kit and the add-files dialog: the filter of readable formats, the choice
// written into the caller's buffer, the information text, the preview, the recent folders, and
// the real dialog on the offscreen platform.
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/dialogs/FileDialog.h"
#include "formats/framework/FormatRegistry.h"
#include "tests/app/dialogs/DialogTestSupport.h"

namespace dialogtest {
namespace {

using plat::WString;

// Counts non-overlapping occurrences by resuming each search just past the previous match; for
// example, "*.a" occurs twice in "*.a;*.a".
int CountOf(const WString& text, const WString& part) {
  int n = 0;
  for (size_t p = text.find(part); p != WString::npos; p = text.find(part, p + part.size())) ++n;
  return n;
}

// Shared between RecordOk and the real-dialog test, which resets the count and stores the dialog's
// previous procedure here when it subclasses the dialog.
int g_okPressed = 0;
WNDPROC g_dialogProc = nullptr;
// Subclass procedure that counts IDOK commands and then hands every message on to the saved
// procedure, so the dialog keeps its own behaviour; g_dialogProc must hold that procedure before a
// message arrives.
LRESULT RecordOk(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COMMAND && LOWORD(wParam) == IDOK) ++g_okPressed;
  return CallWindowProcW(g_dialogProc, hwnd, msg, wParam, lParam);
}

// Fixture adding a way to seed the recent-folder list kept in the application settings.
class FileDialogTest : public DialogTest {
 protected:
  // Puts folders into the recent list (the first given ends up first).
  void SetRecent(std::initializer_list<std::string> folders) {
    // Each AddToFront puts its folder at the head of the list, so the folders go in back to front:
    // for {A, B}, B is added first and A then lands before it.
    g_AppSettings.LastPathsW.Clear();
    std::vector<std::string> v(folders);
    for (auto it = v.rbegin(); it != v.rend(); ++it)
      g_AppSettings.LastPathsW.AddToFront(plat::FromUtf8(*it).c_str(), false);
  }
};

TEST_F(FileDialogTest, FilterListsEveryReadableFormatInRegistryOrder) {
  cvFileAddDlg dlg(true);
  ASSERT_TRUE(dlg.BuildFilter());
  std::vector<std::pair<WString, WString>> readable;
  // The index found is bumped after each hit before it is passed back in, so the next call starts
  // beyond the entry just returned.
  int32_t i = 0;
  const char16_t* ext = nullptr;
  const char16_t* description = nullptr;
  while (g_FormatRegistry.NextReadableFormat(&i, &ext, &description)) {
    readable.emplace_back(ext, description);
    ++i;
  }
  // Needs at least three formats so that the order and duplicate checks below compare several
  // entries.
  ASSERT_GT(readable.size(), 2u);

  WString text, pattern;
  ASSERT_TRUE(dlg.FilterEntryAt(0, &text, &pattern));
  EXPECT_EQ(text, u"Supported file types");
  // One "*.ext" per readable registry entry (an extension of two formats counts twice), joined
  // by ";" without a trailing one.
  EXPECT_EQ(CountOf(pattern, u"*."), static_cast<int>(readable.size()));
  // The joined pattern ends with an extension, never with a separator, and its first item is the
  // first registry entry followed by ";".
  EXPECT_NE(pattern.back(), u';');
  EXPECT_EQ(pattern.substr(0, 2 + readable[0].first.size() + 1), u"*." + readable[0].first + u";");
  for (const auto& r : readable) {
    int entries = 0;
    // An extension listed by several formats must appear as often as it is listed; a ";" is
    // appended so the last item also matches "*.ext;".
    for (const auto& s : readable) entries += s.first == r.first;
    EXPECT_EQ(CountOf(pattern + u";", u"*." + r.first + u";"), entries) << plat::ToUtf8(r.first);
  }

  // Entry 1 is the catch-all filter, and FindFilterEntry returns -1 for text it does not know.
  ASSERT_TRUE(dlg.FilterEntryAt(1, &text, &pattern));
  EXPECT_EQ(text, u"All files");
  EXPECT_EQ(pattern, u"*.*");
  EXPECT_EQ(dlg.FindFilterEntry(u"All files"), 1);
  EXPECT_EQ(dlg.FindFilterEntry(u"No such entry"), -1);
  // Per-format entries start at index 2, each labelled with its upper-cased extension, " - " and
  // the description, for example "BMP - " plus the bitmap description.
  for (size_t n = 0; n < readable.size(); ++n) {
    ASSERT_TRUE(dlg.FilterEntryAt(static_cast<int>(n) + 2, &text, &pattern));
    WString upper;
    // Subtracting 32 maps ASCII a-z to A-Z and leaves every other unit as it is.
    for (char16_t c : readable[n].first) upper.push_back(c >= u'a' && c <= u'z' ? c - 32 : c);
    EXPECT_EQ(text, upper + u" - " + readable[n].second);
    EXPECT_EQ(pattern, u"*." + readable[n].first);
  }
  // One past the last per-format entry is refused.
  EXPECT_FALSE(dlg.FilterEntryAt(static_cast<int>(readable.size()) + 2, &text, &pattern));
}

TEST_F(FileDialogTest, ChoicesAreWrittenIntoTheCallersBuffer) {
  Picture("one.bmp");
  Picture("two.bmp");
  // root_ is first in the recent list, so each prompt is expected to open there.
  SetRecent({root_, "/tmp"});
  struct Case {
    bool multiple;
    std::vector<WString> answer;
    WString expected;  // the buffer up to its end marker
  };
  const WString folder = plat::FromUtf8(root_);
  // Several paths in multiple mode give the folder, then each name, each followed by a NUL, and
  // one extra NUL at the end; a single pick gives its full path; single mode keeps only the first
  // path answered.
  const Case cases[] = {
      {true, {Path("one.bmp"), Path("two.bmp")},
       folder + WString(1, 0) + u"one.bmp" + WString(1, 0) + u"two.bmp" + WString(2, 0)},
      {true, {Path("one.bmp")}, Path("one.bmp") + WString(1, 0)},
      {false, {Path("two.bmp"), Path("one.bmp")}, Path("two.bmp") + WString(1, 0)},
  };
  for (const Case& c : cases) {
    ut::ScriptedPrompts prompts;
    prompts.AnswerFiles(c.answer);
    // The buffer is filled with '#' so that any unit left unwritten inside the expected length
    // shows up; a NUL at the start means no name is given.
    std::vector<char16_t> buffer(1024, u'#');
    buffer[0] = 0;
    ASSERT_TRUE(RunFileAddDialog(nullptr, buffer.data(), 1024, u"Add file - Calvix", c.multiple));
    // Only the expected length is compared, terminators included.
    EXPECT_EQ(WString(buffer.data(), c.expected.size()), c.expected);
    ASSERT_EQ(prompts.Asked().size(), 1u);
    const plat::ui::Prompt& p = prompts.Asked()[0];
    EXPECT_EQ(p.title, u"Add file - Calvix");
    EXPECT_EQ(p.multiple, c.multiple);
    EXPECT_EQ(p.folder, folder);  // the first recent folder
    ASSERT_GE(p.filters.size(), 2u);
    EXPECT_EQ(p.filters[0].first, u"Supported file types");
    EXPECT_EQ(p.filterIndex, 0);
  }
  // A buffer too small for the choice, and a cancelled dialog, choose nothing.
  {
    ut::ScriptedPrompts prompts;
    prompts.AnswerFiles({Path("one.bmp"), Path("two.bmp")});
    // Eight units cannot hold the folder and two names, so the run reports nothing chosen.
    char16_t small[8] = {};
    EXPECT_FALSE(RunFileAddDialog(nullptr, small, 8, u"Add file - Calvix", true));
    prompts.Cancel();
    char16_t buffer[260] = {};
    EXPECT_FALSE(RunFileAddDialog(nullptr, buffer, 260, u"Add file - Calvix", true));
  }
  // A given name (the source of an alpha plane) opens the dialog in its folder with an empty name.
  {
    ut::ScriptedPrompts prompts;
    prompts.Cancel();
    MakeDir("sub");
    char16_t buffer[260] = {};
    const WString given = Path("sub/photo.bmp");
    // The path is copied without its terminator; the zero-filled buffer supplies it.
    std::copy(given.begin(), given.end(), buffer);
    RunFileAddDialog(nullptr, buffer, 260, u"Add alpha plane file - Calvix", false);
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].folder, Path("sub"));
    EXPECT_EQ(prompts.Asked()[0].fileName, u"");
  }
}

TEST_F(FileDialogTest, FilterEntryChosenInOneRunIsPreselectedInTheNext) {
  Picture("one.bmp");
  int asked = 0;
  int seenIndex[2] = {-1, -1};
  // Records the index each of the first two prompts offers, then always answers with one file and
  // filter index 3.
  plat::ui::SetPromptHandler([&](plat::ui::Prompt& p) {
    if (asked < 2) seenIndex[asked] = p.filterIndex;
    ++asked;
    p.accepted = true;
    p.paths = {Path("one.bmp")};
    p.filterIndex = 3;
    return plat::ui::PromptAction::Answered;
  });
  cvFileAddDlg dlg(false);
  char16_t buffer[260];
  // The same dialog object runs twice, so the index chosen in the first run is what the second run
  // offers.
  ASSERT_TRUE(dlg.Run(nullptr, buffer, 260, u"t", nullptr));
  EXPECT_EQ(dlg.filterIndex, 3);
  ASSERT_TRUE(dlg.Run(nullptr, buffer, 260, u"t", nullptr));
  EXPECT_EQ(seenIndex[0], 0);
  EXPECT_EQ(seenIndex[1], 3);
  // The handler captures locals of this test, so it is removed before they go away.
  plat::ui::SetPromptHandler({});
}

TEST_F(FileDialogTest, InformationTextOfAFile) {
  Picture("photo.bmp", 4, 3);
  Picture("tiny.bmp", 1, 1);
  Picture("tiny.ico", 1, 1);  // bitmap bytes under an icon name: found by content
  inputtest::WriteBytes(Sys("junk.bmp"), {1, 2, 3, 4, 5});
  rgIFileReader* reader = Open(Path("photo.bmp"));
  ASSERT_NE(reader, nullptr);
  // The expected text is built from what the loader itself reports for the file.
  const WString description = reader->Get(TF_FILEFORMAT);
  const WString title = reader->Has(TF_TITLE) ? WString(reader->Get(TF_TITLE)) : WString();
  reader->Release();
  ASSERT_FALSE(description.empty());

  cvFileAddDlg dlg(true);
  char16_t text[kFileInfoTextLength];
  ASSERT_TRUE(dlg.GetFileInfoText(text, kFileInfoTextLength, Path("photo.bmp").c_str()));
  // Description, a blank line, then width x height x bits; a title, when present, follows after
  // three newlines.
  WString expected = description + u"\n\n4x3x24";
  if (!title.empty()) expected += u"\n\n\n" + title;
  // When the text reaches 31 units, its first newline is expected to become a space.
  if (expected.size() >= 31) expected[expected.find(u'\n')] = u' ';
  EXPECT_EQ(WString(text), expected);

  // The text is cut to the buffer: the size line needs more than 16 units left.
  char16_t shortText[40];
  // With only 10 units left after the description, fewer than the more than 16 needed, just the
  // description is written.
  ASSERT_TRUE(dlg.GetFileInfoText(shortText, static_cast<int>(description.size()) + 10,
                                  Path("photo.bmp").c_str()));
  EXPECT_EQ(WString(shortText), description);

  EXPECT_TRUE(dlg.GetFileInfoText(text, kFileInfoTextLength, Path("tiny.bmp").c_str()));
  // A file that does not open, or that does not pass the dialog's check, yields no text.
  EXPECT_FALSE(dlg.GetFileInfoText(text, kFileInfoTextLength, Path("tiny.ico").c_str()));
  EXPECT_FALSE(dlg.GetFileInfoText(text, kFileInfoTextLength, Path("junk.bmp").c_str()));
  EXPECT_FALSE(dlg.GetFileInfoText(text, kFileInfoTextLength, Path("missing.bmp").c_str()));
}

TEST_F(FileDialogTest, RealDialogShowsFactsAndPreviewAndAddsOnAClickOnThePicture) {
  WriteBmp24(Sys("blue.bmp"), 30, 20, [](int, int) { return 0x2040E0; });
  Picture("other.bmp", 5, 5);
  SetRecent({root_});
  ut::ScriptedPrompts prompts;
  // The prompt opens the real dialog instead of answering by script.
  prompts.ShowDialog();
  bool ran = false;
  WString info;
  uint32_t viewW = 0, viewH = 0;
  ut::OnNextModal([&](HWND fd) {
    ran = true;
    // The checks run in an inner lambda, so a failed ASSERT leaves only that lambda and the click
    // and clean-up below still run.
    [&] {
      ut::PumpUntilIdle();
      HWND child = ut::FileDialogChild(fd);
      ASSERT_NE(child, nullptr);
      EXPECT_EQ(ut::GetText(fd, IDOK), u"Add");
      EXPECT_EQ(ut::GetText(child, kFileAddInfoId), u"");  // no selection yet
      EXPECT_EQ(ut::ComboItems(child, kFileAddRecentId).size(), 1u);
      ASSERT_TRUE(ut::FileDialogSelect(fd, Path("blue.bmp")));
      ut::PumpUntilIdle();
      info = ut::GetText(child, kFileAddInfoId);
      // The child window carries the dialog object in its user data, which gives access to the
      // add-files dialog's preview.
      auto* dlg = reinterpret_cast<kxFileDlg*>(GetWindowLongPtrW(child, GWLP_USERDATA));
      ASSERT_NE(dlg, nullptr);
      PreviewPane* pane = static_cast<cvFileAddDlg*>(dlg)->Preview();
      ASSERT_NE(pane, nullptr);
      // The picture loads in the background; waiting lets the size be read and the repaint below
      // draw the loaded picture before the snapshot.
      pane->WaitForLoad();
      pane->GetViewSize(&viewW, &viewH);
      InvalidateRect(GetDlgItem(child, kFileAddPreviewId), nullptr, TRUE);
      ut::PumpUntilIdle();
      ut::SaveWindowPng(fd, plat::FromUtf8(BuildFile("dialog-add-files.png")));
      EXPECT_EQ(ut::StaticTextColor(child, kFileAddInfoId), RGB(0x60, 0x60, 0x60));
    }();
    // A click on the picture presses the dialog's "Add" button (the IDOK is seen through a
    // subclass of the dialog), which adds the selected file and ends the dialog at once.
    g_okPressed = 0;
    // The previous procedure returned by SetWindowLongPtrW is what RecordOk forwards to.
    g_dialogProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(fd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordOk)));
    ut::Click(ut::FileDialogChild(fd), kFileAddPreviewId);
    ut::PumpUntilIdle();
    EXPECT_EQ(g_okPressed, 1);
    EXPECT_EQ(ut::ActiveModal(), nullptr);
    // Had the press not ended it, the dialog is cancelled (the checks below then fail) rather
    // than left running.
    if (ut::ActiveModal() == fd) ut::FileDialogCancel(fd);
  });
  char16_t buffer[1024] = {};
  EXPECT_TRUE(RunFileAddDialog(nullptr, buffer, 1024, u"Add file - Calvix", true));
  EXPECT_TRUE(ran);
  // Only the clicked-through selection is written, so the buffer holds a single full path.
  EXPECT_EQ(WString(buffer), Path("blue.bmp"));
  EXPECT_NE(info.find(u"30x20x24"), WString::npos);
  EXPECT_EQ(viewW, 30u);
  EXPECT_EQ(viewH, 20u);
}

TEST_F(FileDialogTest, ADeletedRecentFolderIsRemovedAndAnExistingOneIsOpened) {
  MakeDir("kept");
  Picture("kept/k.bmp");
  MakeDir("gone");
  // The folder to be deleted comes first in the recent list, so it is the first combo item.
  SetRecent({Sys("gone"), Sys("kept")});
  // Deleting it after it was stored leaves a recent entry that no longer exists.
  std::filesystem::remove_all(Sys("gone"));
  ut::ScriptedPrompts prompts;
  prompts.ShowDialog();
  WString folderAfter;
  std::vector<WString> itemsAfter;
  ut::OnNextModal([&](HWND fd) {
    [&] {
      ut::PumpUntilIdle();
      HWND child = ut::FileDialogChild(fd);
      ASSERT_NE(child, nullptr);
      ASSERT_EQ(ut::ComboItems(child, kFileAddRecentId).size(), 2u);
      ut::SelectComboItem(child, kFileAddRecentId, 0);  // the deleted folder
      ut::PumpUntilIdle();
      // After the deleted folder is picked, the list is read again; it is expected to hold only
      // the kept folder.
      itemsAfter = ut::ComboItems(child, kFileAddRecentId);
      ut::SelectComboItem(child, kFileAddRecentId, 0);  // now the existing one
      ut::PumpUntilIdle();
      char16_t folder[260] = {};
      // CDM_GETFOLDERPATH reports the folder the dialog has moved to.
      SendMessageW(fd, CDM_GETFOLDERPATH, 260, reinterpret_cast<LPARAM>(folder));
      folderAfter = folder;
    }();
    ut::FileDialogCancel(fd);
  });
  char16_t buffer[260] = {};
  EXPECT_FALSE(RunFileAddDialog(nullptr, buffer, 260, u"Add file - Calvix", true));
  // The removal also reaches the stored settings, not just the combo box.
  EXPECT_EQ(g_AppSettings.LastPathsW.Find(Path("gone").c_str()), -1);
  EXPECT_NE(g_AppSettings.LastPathsW.Find(Path("kept").c_str()), -1);
  ASSERT_EQ(itemsAfter.size(), 1u);
  EXPECT_EQ(folderAfter, Path("kept"));
}

}  // namespace
}  // namespace dialogtest
