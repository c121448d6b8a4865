// The input-files page on the offscreen platform: rows and their texts, sorting, the count label,
// removing, the context menu and its commands, pattern renaming, the add-directory dialog, drag
// and drop, the add-files and file-options seams, and the command line of an unattended wizard.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/input/InputList.h"
#include "app/input/InputPage.h"
#include "app/ui/UiKit.h"
#include "core/process/Rotate.h"
#include "platform/ui/FindFiles.h"
#include "tests/app/input/InputTestSupport.h"

using namespace inputtest;
namespace ut = plat::ui::test;

namespace {

constexpr int kList = kInputListViewId;

// What the scripted add-files dialog hands back (NUL-separated, ended by an empty name).
plat::WString g_chosen;
int g_addDialogCalls = 0;
bool ScriptedAddDialog(HWND, char16_t* path, int size, const char16_t*, bool) {
  ++g_addDialogCalls;
  if (g_chosen.empty() || static_cast<int>(g_chosen.size()) + 1 > size) return false;
  std::copy(g_chosen.begin(), g_chosen.end(), path);
  path[g_chosen.size()] = 0;
  return true;
}

// The scripted file options sheet sets an alpha file and confirms.
plat::WString g_sheetAlpha;
int g_sheetStartPage = -99;
bool ScriptedOptionsSheet(HWND, InputFileEntry* entry, int startPage) {
  g_sheetStartPage = startPage;
  entry->SetAlphaFile(g_sheetAlpha.c_str());
  return true;
}

class InputPageTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    RegisterInputPageResources();
    SetCommandLineText(u"calvix");
    converter_ = std::make_unique<BatchConverter>();
    PROPSHEETPAGEW psp{};
    psp.lParam = reinterpret_cast<LPARAM>(converter_.get());
    page_ = CreateDialogFromTemplate(InputFilesPageTemplate(), nullptr, InputFilesPageProc,
                                     reinterpret_cast<LPARAM>(&psp));
    ASSERT_NE(page_, nullptr);
    InitInputFilesPage(converter_.get(), page_);  // the activation
    ut::PumpUntilIdle();
    savedAdd_ = g_RunFileAddDialog;
    savedSheet_ = g_FileOptionsSheet;
  }
  void TearDown() override {
    g_RunFileAddDialog = savedAdd_;
    g_FileOptionsSheet = savedSheet_;
    ut::ClearModalActions();
    DestroyWindow(page_);
    ut::PumpUntilIdle(500);
    converter_.reset();
    SetCommandLineText(nullptr);
    InputTest::TearDown();
  }

  void Add(const std::string& name) {
    ASSERT_EQ(converter_->AddInputFile(Path(name).c_str(), false), RG_OK) << name;
  }
  std::string Cell(int row, int column) {
    return plat::ToUtf8(ut::ListItemText(page_, kList, row, column));
  }
  std::vector<std::string> Column(int column) {
    std::vector<std::string> out;
    for (int r = 0; r < ut::ListItemCount(page_, kList); ++r) out.push_back(Cell(r, column));
    return out;
  }
  std::string Label() { return plat::ToUtf8(ut::GetText(page_, kInputCountLabelId)); }
  void Command(int id) { SendMessageW(page_, WM_COMMAND, static_cast<WPARAM>(id), 0); }

  std::unique_ptr<BatchConverter> converter_;
  HWND page_ = nullptr;
  RunFileAddDialogProc savedAdd_ = nullptr;
  FileOptionsSheetProc savedSheet_ = nullptr;
};

TEST_F(InputPageTest, RowsShowTheEntriesNewestFirst) {
  MakeDir("pics");
  Picture("pics/a.bmp", 4, 3);
  WriteBmp1(Sys("pics/b.bmp"), 9, 2, [](int, int) { return 1u; });
  Add("pics/a.bmp");
  Add("pics/b.bmp");
  ASSERT_EQ(ut::ListItemCount(page_, kList), 2);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"b.bmp", "a.bmp"}));
  EXPECT_EQ(Cell(1, 1), "4 \u00B7 3");
  EXPECT_EQ(Cell(0, 2), "i|1");
  EXPECT_EQ(Cell(1, 2), "b|24");
  EXPECT_EQ(Cell(1, 3), std::to_string(std::filesystem::file_size(Sys("pics/a.bmp"))));
  EXPECT_EQ(Cell(1, 4), Sys("pics/"));
  EXPECT_EQ(ut::ListItemImage(page_, kList, 0), 1);  // palette
  EXPECT_EQ(ut::ListItemImage(page_, kList, 1), 0);  // colour
  // The batch order stays the order of adding.
  EXPECT_EQ(plat::WString(converter_->GetEntry(0)->sourceName), u"a.bmp");

  InputFileEntry* a = converter_->GetEntry(0);
  a->SetAlphaFile(Path("mask.bmp").c_str());
  a->SetNameOverride(u"new");
  EXPECT_EQ(Cell(1, 0), "a.bmp {image} + mask.bmp {alpha} -> new");
  ASSERT_TRUE(ut::SelectListItems(page_, kList, {1}));
  Command(421);  // "Rotate 90° ccw": the resolution column follows the turn
  EXPECT_EQ(Cell(1, 1), "3 \u00B7 4");
}

TEST_F(InputPageTest, SortingAColumnGoesUpDownUpAndAddingStartsAgain) {
  Picture("s.bmp", 1, 1);
  Picture("l.bmp", 30, 30);
  Picture("m.bmp", 10, 10);
  Add("s.bmp");
  Add("l.bmp");
  Add("m.bmp");
  const std::vector<std::string> up = {"s.bmp", "m.bmp", "l.bmp"};
  const std::vector<std::string> down = {"l.bmp", "m.bmp", "s.bmp"};
  for (int column : {1, 3}) {  // resolution and size agree here
    SCOPED_TRACE(column);
    ASSERT_TRUE(ut::ClickListColumn(page_, kList, column));
    EXPECT_EQ(Column(0), up);
    ut::ClickListColumn(page_, kList, column);
    EXPECT_EQ(Column(0), down);
    ut::ClickListColumn(page_, kList, column);
    EXPECT_EQ(Column(0), up);
  }
  // Adding a file resets the sequence: the next click sorts ascending again.
  Picture("x.bmp", 20, 20);
  Add("x.bmp");
  ut::ClickListColumn(page_, kList, 3);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"s.bmp", "m.bmp", "x.bmp", "l.bmp"}));
  ut::ClickListColumn(page_, kList, 0);  // by name, ASCII case folded
  EXPECT_EQ(Column(0), (std::vector<std::string>{"l.bmp", "m.bmp", "s.bmp", "x.bmp"}));
}

TEST_F(InputPageTest, CountLabelAndRemovingRows) {
  EXPECT_EQ(Label(), "");
  Picture("a.bmp");
  Add("a.bmp");
  EXPECT_EQ(Label(), "1 file");
  Picture("b.bmp", 5, 5);
  Add("b.bmp");
  EXPECT_EQ(Label(), "2 files");
  ASSERT_TRUE(ut::SelectListItems(page_, kList, {0}));
  EXPECT_EQ(Label(), "1 selected");

  // Delete removes the selected row (b.bmp, the newest); its slot stays counted.
  ASSERT_TRUE(ut::PressListKey(page_, kList, VK_DELETE));
  EXPECT_EQ(ut::ListItemCount(page_, kList), 1);
  EXPECT_EQ(Label(), "1 file");
  EXPECT_EQ(converter_->count, 2);
  EXPECT_TRUE(converter_->GetEntry(1)->IsEmpty());
  Add("b.bmp");  // no longer listed: it takes a new slot
  EXPECT_EQ(converter_->count, 3);
  EXPECT_EQ(plat::WString(converter_->GetEntry(2)->sourceName), u"b.bmp");

  Command(kClearAllButtonId);
  EXPECT_EQ(ut::ListItemCount(page_, kList), 0);
  EXPECT_EQ(converter_->count, 0);
  EXPECT_EQ(Label(), "");
}

// The items of the menu the scripted prompt was shown, as "command text [checked]".
std::vector<std::string> MenuItems(const plat::ui::Prompt& p) {
  std::vector<std::string> items;
  for (const plat::ui::PromptMenuItem& it : p.menu) {
    const std::string indent(static_cast<size_t>(it.depth) * 2, ' ');
    if (it.separator) {
      items.push_back(indent + "-");
      continue;
    }
    std::string s = (it.command ? std::to_string(it.command) + " " : std::string()) +
                    plat::ToUtf8(it.text);
    if (it.checked) s += " [x]";
    if (it.isDefault) s += " [default]";
    items.push_back(indent + s);
  }
  return items;
}

TEST_F(InputPageTest, ContextMenuShowsTheSelectionsCommonOrientation) {
  Picture("a.bmp");
  Picture("b.bmp", 5, 5);
  Add("a.bmp");
  Add("b.bmp");
  plat::ui::test::ScriptedPrompts prompts;

  // Nothing selected: only the adding commands and those of a non-empty list.
  ut::SelectListItems(page_, kList, {});
  converter_->ShowInputContextMenu(POINT{10, 10});
  ASSERT_EQ(prompts.Asked().size(), 1u);
  EXPECT_EQ(MenuItems(prompts.Asked()[0]),
            (std::vector<std::string>{"400 Add files...", "408 Add directory...", "404 Clear all",
                                      "-", "430 Pattern rename files"}));

  // Both selected with the same orientation (a quarter turn, mirrored).
  converter_->GetEntry(0)->SetOrientation(1 | kOrientationMirrored);
  converter_->GetEntry(1)->SetOrientation(1 | kOrientationMirrored);
  converter_->GetEntry(1)->SetAlphaFile(u"/m.bmp");
  ut::SelectListItems(page_, kList, {0, 1});
  converter_->ShowInputContextMenu(POINT{10, 10});
  ASSERT_EQ(prompts.Asked().size(), 2u);
  EXPECT_EQ(MenuItems(prompts.Asked()[1]),
            (std::vector<std::string>{
                "414 File options && info...", "403 View image [default]", "402 Remove file", "-",
                "400 Add files...", "408 Add directory...", "404 Clear all", "-",
                "428 Override file name... [default]", "411 Add alpha from 2nd file...",
                "412 Clear 2nd alpha file _T(", "429 View meta data...", "Rotate image",
                "  420 Rotate 0\u00B0", "  421 Rotate 90\u00B0 ccw [x]", "  422 Rotate 180\u00B0",
                "  423 Rotate 90\u00B0 cw", "  -", "  427 Mirror horizontally [x]",
                "  424 Mirror vertically", "-", "430 Pattern rename files"}));

  // Different orientations: nothing is checked, and the mirror items set their bit.
  converter_->GetEntry(1)->SetOrientation(2);
  converter_->GetEntry(1)->SetAlphaFile(nullptr);
  prompts.Answer(424);  // the command chosen: mirror vertically
  converter_->ShowInputContextMenu(POINT{10, 10});
  ut::PumpUntilIdle();
  const std::vector<std::string> items = MenuItems(prompts.Asked()[2]);
  EXPECT_EQ(std::count_if(items.begin(), items.end(),
                          [](const std::string& s) { return s.find("[x]") != std::string::npos; }),
            0);
  EXPECT_NE(std::find(items.begin(), items.end(), "  426 Mirror horizontally"), items.end());
  EXPECT_EQ(std::find(items.begin(), items.end(), "412 Clear 2nd alpha file _T("), items.end());
  EXPECT_EQ(converter_->GetEntry(0)->GetOrientation(), 1 | kOrientationMirrored | kOrientationBottomUp);
  EXPECT_EQ(converter_->GetEntry(1)->GetOrientation(), 2 | kOrientationBottomUp);

  // Menu commands on the selection: rotation keeps the flips, mirrors toggle.
  Command(422);
  EXPECT_EQ(converter_->GetEntry(1)->GetOrientation(), 2 | kOrientationBottomUp);
  Command(425);
  Command(427);
  EXPECT_EQ(converter_->GetEntry(0)->GetOrientation(), 2);
  Command(420);
  EXPECT_EQ(converter_->GetEntry(0)->GetOrientation(), 0);
  EXPECT_EQ(converter_->GetEntry(0)->adjustments->activeOtherCount, 0u);
}

TEST_F(InputPageTest, PatternRenameDialogRenamesAllOrSelectedRows) {
  for (const char* f : {"IMG_0042.bmp", "IMG_7.bmp", "other.bmp"}) {
    Picture(f);
    Add(f);
  }
  ut::OnNextModal([](HWND dlg) {
    EXPECT_EQ(ut::GetText(dlg, kRenameInputId), u"*");  // the block's first patterns
    ut::TypeText(dlg, kRenameInputId, u"img_*");
    ut::TypeText(dlg, kRenameOutputId, u"holiday_*");
    ut::Click(dlg, IDOK);
  });
  Command(430);
  EXPECT_EQ(plat::WString(converter_->GetEntry(0)->nameOverride), u"holiday_0042");
  EXPECT_EQ(plat::WString(converter_->GetEntry(1)->nameOverride), u"holiday_7");
  EXPECT_EQ(converter_->GetEntry(2)->nameOverride, nullptr);
  EXPECT_EQ(plat::WString(converter_->rename.outputPattern), u"holiday_*");
  EXPECT_EQ(Cell(2, 0), "IMG_0042.bmp -> holiday_0042");

  // Case-sensitive now, only the selected row; Cancel changes nothing.
  ut::OnNextModal([](HWND dlg) { ut::Click(dlg, IDCANCEL); });
  Command(430);
  ut::SelectListItems(page_, kList, {0});  // other.bmp
  ut::OnNextModal([](HWND dlg) {
    EXPECT_EQ(ut::GetText(dlg, kRenameInputId), u"img_*");
    ut::TypeText(dlg, kRenameInputId, u"*");
    ut::TypeText(dlg, kRenameOutputId, u"?-*");
    ut::Click(dlg, kRenameSelectedId);
    ut::Click(dlg, kRenameCaseId);
    ut::Click(dlg, IDOK);
  });
  Command(430);
  EXPECT_EQ(plat::WString(converter_->GetEntry(2)->nameOverride), u"o-ther");
  EXPECT_EQ(plat::WString(converter_->GetEntry(1)->nameOverride), u"holiday_7");
  EXPECT_TRUE(converter_->rename.caseSensitive);
}

TEST_F(InputPageTest, AddDirectoryDialogScansWithTheBlocksFilterAndRecursion) {
  MakeDir("d/sub");
  MakeDir("d/.git");
  Picture("d/a.gif");
  Picture("d/b.jpg");
  Picture("d/sub/c.gif");
  Picture("d/.git/e.gif");
  plat::ui::test::ScriptedPrompts prompts;
  const plat::WString folder = Path("d/");
  ut::OnNextModal([&](HWND dlg) {
    EXPECT_EQ(ut::WindowText(dlg), u"Add directory - Calvix v5.1");
    EXPECT_EQ(ut::GetText(dlg, kAddDirFilterId), u"*.jpg");
    EXPECT_FALSE(ut::IsEnabled(dlg, kAddDirFilterId));
    // An empty folder and a missing one keep the dialog open with a message.
    ut::TypeText(dlg, kAddDirFolderId, u"");
    ut::Click(dlg, IDOK);
    ut::TypeText(dlg, kAddDirFolderId, Path("nowhere"));
    ut::Click(dlg, IDOK);
    EXPECT_TRUE(IsWindow(dlg));
    ut::TypeText(dlg, kAddDirFolderId, folder);
    ut::Click(dlg, kAddDirRecurseId);
    ut::Click(dlg, kAddDirUseFilterId);
    EXPECT_TRUE(ut::IsEnabled(dlg, kAddDirFilterId));
    ut::TypeText(dlg, kAddDirFilterId, u"*.gif");
    ut::Click(dlg, IDOK);
  });
  Command(kAddDirButtonId);
  ASSERT_EQ(prompts.Asked().size(), 2u);
  EXPECT_NE(prompts.Asked()[0].text.find(u"Please select a directory first!"), plat::WString::npos);
  EXPECT_NE(prompts.Asked()[1].text.find(u"The directory doesn't exist!"), plat::WString::npos);
  std::vector<std::string> names = Column(0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.gif", "c.gif"}));
  // The block keeps the choices, without the trailing separator.
  EXPECT_EQ(plat::WString(converter_->addDir.folder), Path("d"));
  EXPECT_TRUE(converter_->addDir.recurse);
  EXPECT_EQ(plat::WString(converter_->addDir.filter), u"*.gif");

  // Cancel scans nothing.
  converter_->ClearInputList();
  ut::OnNextModal([](HWND dlg) { ut::Click(dlg, IDCANCEL); });
  Command(kAddDirButtonId);
  EXPECT_EQ(ut::ListItemCount(page_, kList), 0);
}

TEST_F(InputPageTest, ADroppedFolderIsScannedWholeAndAFileAddedWithErrorsShown) {
  MakeDir("drop/sub");
  Picture("drop/x.png");
  Picture("drop/sub/y.jpg");
  Picture("single.bmp");
  WriteBytes(Sys("broken.bmp"), std::vector<uint8_t>(30, 'B'));
  // A link back up the tree is not followed round.
  std::filesystem::create_directory_symlink(Sys("drop"), Sys("drop/sub/loop"));
  converter_->addDir.useFilter = 1;  // the dialog's filter plays no part in a drop
  plat::ui::test::ScriptedPrompts prompts;
  ASSERT_TRUE(ut::DropFiles(page_, {Path("drop"), Path("single.bmp"), Path("broken.bmp")}));
  // The drag source is answered before any file is looked at, error boxes included.
  EXPECT_TRUE(prompts.Asked().empty());
  EXPECT_EQ(ut::ListItemCount(page_, kList), 0);
  ut::PumpUntilIdle();
  std::vector<std::string> names = Column(0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"single.bmp", "x.png", "y.jpg"}));
  ASSERT_EQ(prompts.Asked().size(), 1u);  // only the dropped file that fails is reported
  EXPECT_EQ(prompts.Asked()[0].title, u"Error - Calvix");
}

// "Find files..." opens the search window in the folder of the newest input file; its "Add"
// brings the chosen files in as dropping them would, error boxes included.
TEST_F(InputPageTest, FindFilesAddsTheChosenFilesAsADropWould) {
  MakeDir("photos/sub");
  Picture("photos/first.bmp");
  Picture("photos/second.bmp", 5, 5);
  Picture("photos/sub/third.bmp", 6, 6);
  WriteBytes(Sys("photos/broken.bmp"), std::vector<uint8_t>(30, 'B'));
  Add("photos/first.bmp");
  Command(kFindFilesButtonId);
  HWND find = plat::ui::FindFilesWindow();
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(ut::GetText(find, plat::ui::kFindFolderId), Path("photos"));
  ut::TypeText(find, plat::ui::kFindPatternId, u"*.bmp");
  if (!ut::IsChecked(find, plat::ui::kFindSubfoldersId)) ut::Click(find, plat::ui::kFindSubfoldersId);
  ASSERT_TRUE(ut::Click(find, plat::ui::kFindStartId));
  ASSERT_TRUE(plat::ui::WaitForFindFilesSearch(find));
  ASSERT_EQ(ut::ListItemCount(find, plat::ui::kFindResultsId), 4);
  std::vector<int> rows;
  for (int r = 0; r < 4; ++r) {
    const std::string name = plat::ToUtf8(ut::ListItemText(find, plat::ui::kFindResultsId, r, 0));
    // All but second.bmp; first.bmp, listed already, stays one entry.
    if (name != "second.bmp") rows.push_back(r);
  }
  ASSERT_TRUE(ut::SelectListItems(find, plat::ui::kFindResultsId, rows));
  plat::ui::test::ScriptedPrompts prompts;
  ASSERT_TRUE(ut::Click(find, plat::ui::kFindAddId));
  ut::PumpUntilIdle();
  std::vector<std::string> names = Column(0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"first.bmp", "third.bmp"}));
  // The broken file is reported as a dropped file is.
  ASSERT_EQ(prompts.Asked().size(), 1u);
  EXPECT_EQ(prompts.Asked()[0].title, u"Error - Calvix");
  EXPECT_EQ(plat::ui::FindFilesWindow(), find);
  DestroyWindow(find);
}

TEST_F(InputPageTest, AddFilesTakesOnePathOrAFolderWithNames) {
  MakeDir("f");
  Picture("f/one.bmp");
  Picture("f/two.bmp", 6, 6);
  Picture("f/three.bmp", 7, 7);
  g_RunFileAddDialog = ScriptedAddDialog;
  g_addDialogCalls = 0;
  g_chosen = Path("f/one.bmp");
  Command(kAddFilesButtonId);
  EXPECT_EQ(Column(0), std::vector<std::string>{"one.bmp"});

  g_chosen = Path("f/");
  for (const char16_t* n : {u"two.bmp", u"three.bmp"}) {
    g_chosen.push_back(0);
    g_chosen += n;
  }
  g_chosen.push_back(0);
  Command(kAddFilesButtonId);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"three.bmp", "two.bmp", "one.bmp"}));
  EXPECT_EQ(plat::WString(converter_->GetEntry(2)->sourcePath), Path("f/three.bmp"));
  EXPECT_EQ(g_addDialogCalls, 2);

  // A dialog closed without a choice adds nothing and asks nothing more.
  g_RunFileAddDialog = [](HWND, char16_t*, int, const char16_t*, bool) { return false; };
  plat::ui::test::ScriptedPrompts prompts;
  Command(kAddFilesButtonId);
  EXPECT_EQ(prompts.Asked().size(), 0u);
  EXPECT_EQ(ut::ListItemCount(page_, kList), 3);
}

TEST_F(InputPageTest, FileOptionsAndAlphaCommandsUpdateTheRowIcon) {
  Picture("p.bmp");
  Picture("mask.bmp");
  Add("p.bmp");
  g_FileOptionsSheet = ScriptedOptionsSheet;
  g_sheetAlpha = Path("mask.bmp");
  ut::SelectListItems(page_, kList, {0});
  ASSERT_TRUE(ut::DoubleClickListItem(page_, kList, 0));  // file options, page shown last
  ut::PumpUntilIdle();
  EXPECT_EQ(g_sheetStartPage, -1);
  EXPECT_EQ(ut::ListItemImage(page_, kList, 0), 3);
  Command(428);
  EXPECT_EQ(g_sheetStartPage, 0);
  Command(429);
  EXPECT_EQ(g_sheetStartPage, 1);

  Command(412);  // clear the alpha file
  EXPECT_EQ(converter_->GetEntry(0)->alphaPath, nullptr);
  EXPECT_EQ(ut::ListItemImage(page_, kList, 0), 0);

  // Adding an alpha file checks that it reads as an image first.
  g_RunFileAddDialog = ScriptedAddDialog;
  WriteBytes(Sys("bad.bmp"), std::vector<uint8_t>(30, 'B'));
  g_chosen = Path("bad.bmp");
  plat::ui::test::ScriptedPrompts prompts;
  Command(411);
  EXPECT_EQ(prompts.Asked().size(), 1u);
  EXPECT_EQ(converter_->GetEntry(0)->alphaPath, nullptr);
  g_chosen = Path("mask.bmp");
  Command(411);
  EXPECT_EQ(plat::WString(converter_->GetEntry(0)->alphaPath), Path("mask.bmp"));
  EXPECT_EQ(ut::ListItemImage(page_, kList, 0), 3);
}

TEST_F(InputPageTest, TextColoursOfTheStaticsAndAPicture) {
  Picture("colour.bmp", 640, 480);
  WriteBmp1(Sys("bilevel.bmp"), 9, 2, [](int, int) { return 1u; });
  Add("colour.bmp");
  Add("bilevel.bmp");
  converter_->GetEntry(1)->SetAlphaFile(Path("colour.bmp").c_str());
  EXPECT_EQ(ut::StaticTextColor(page_, kInputTitleId), kInputCaptionColor);
  EXPECT_EQ(ut::StaticTextColor(page_, kInputCountLabelId), kInputNoteColor);
  EXPECT_EQ(ut::StaticTextColor(page_, kDragHintId), kInputNoteColor);
  EXPECT_TRUE(ut::SaveWindowPng(page_, plat::FromUtf8(CALVIX_BUILD_DIR "/page-input-files.png")));
}

// ---- the command line ----------------------------------------------------------------------------

INT_PTR SecondPageProc(HWND, UINT msg, WPARAM, LPARAM lParam) {
  if (msg == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == PSN_SETACTIVE)
    ADD_FAILURE() << "the wizard moved on by itself";
  return FALSE;
}

const DialogItem kSecondItems[] = {{1000, CtlKind::Static, u"second", 5, 5, 50, 10}};
const DialogTemplate kSecondTemplate{0, u"Second", 360, 188, 0, 0, nullptr, 8, 0, kSecondItems, 1};

// The files named on the command line are in the list once the page shows, and the wizard waits
// for the user on it (an unattended run shows no wizard at all).
TEST_F(InputPageTest, TheCommandLineFillsTheListAndThePageWaits) {
  MakeDir("in");
  Picture("in/a.bmp");
  const plat::WString line = u"calvix " + Path("in");
  SetCommandLineText(line.c_str());
  auto converter = std::make_unique<BatchConverter>();
  PROPSHEETPAGEW pages[2]{};
  pages[0].dwSize = sizeof(PROPSHEETPAGEW);
  pages[0].pszTemplate = MAKEINTRESOURCEW(kInputFilesPageId);
  pages[0].pfnDlgProc = InputFilesPageProc;
  pages[0].lParam = reinterpret_cast<LPARAM>(converter.get());
  pages[1].dwSize = sizeof(PROPSHEETPAGEW);
  pages[1].dwFlags = PSP_DLGINDIRECT;
  pages[1].pResource = &kSecondTemplate;
  pages[1].pfnDlgProc = SecondPageProc;
  PROPSHEETHEADERW h{};
  h.dwSize = sizeof h;
  h.dwFlags = PSH_WIZARD | PSH_PROPSHEETPAGE;
  h.nPages = 2;
  h.ppsp = pages;
  int count = -1, index = -1;
  ut::OnNextModal([&](HWND sheet) {
    ut::PumpUntilIdle();
    count = converter->count;
    index = ut::SheetPageIndex(sheet);
    ut::PressSheetButton(sheet, PSBTN_CANCEL);
  });
  EXPECT_EQ(PropertySheetW(&h), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(index, 0);
  ASSERT_EQ(converter->count, 1);
  EXPECT_EQ(plat::WString(converter->GetEntry(0)->sourceName), u"a.bmp");
}

}  // namespace
