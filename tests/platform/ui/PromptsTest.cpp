// Every prompt and chooser through the one hook: scripted answers, safe defaults when nobody is
// there, the real file dialog with a side panel and its selection events, the folder and colour
// choosers, pop-up menus, shell launches; and files dropped on a window.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <vector>

#include "tests/platform/ui/UiTestSupport.h"

using namespace uitest_support;
namespace ut = plat::ui::test;
using plat::WString;
using plat::ui::PromptKind;

namespace {

// Adds nothing to UiTest; each test builds its own scripted prompts, windows and menus, and resets
// the globals it reads.
class Prompts : public UiTest {};

TEST_F(Prompts, MessageBoxTakesTheScriptedAnswerAndIsRecorded) {
  ut::ScriptedPrompts prompts;
  // One queued answer: the first MessageBoxW takes it, and the second finds the script empty.
  prompts.Answer(IDNO);
  EXPECT_EQ(MessageBoxW(nullptr, u"Create it?", u"/tmp/out", MB_YESNO), IDNO);
  ASSERT_EQ(prompts.Asked().size(), 1u);
  const plat::ui::Prompt& p = prompts.Asked()[0];
  EXPECT_EQ(p.kind, PromptKind::MessageBox);
  EXPECT_EQ(p.text, u"Create it?");
  EXPECT_EQ(p.title, u"/tmp/out");
  // MB_YESNO is recorded as two buttons in the order shown, Yes first.
  ASSERT_EQ(p.buttons.size(), 2u);
  EXPECT_EQ(p.buttons[0].value, IDYES);
  EXPECT_EQ(p.buttons[1].value, IDNO);
  // With the script used up, the safe default answers.
  EXPECT_EQ(MessageBoxW(nullptr, u"Again?", u"T", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(prompts.Asked().size(), 2u);
}

TEST_F(Prompts, NothingBlocksWhenNobodyIsThere) {
  struct Case {
    UINT type;
    int expected;
  };
  // The default is the Cancel button whenever the set has one, so OK/Cancel gives IDCANCEL.
  // Otherwise it is the first button: IDYES for Yes/No, or the second, IDNO, when MB_DEFBUTTON2 is
  // given. Abort/Retry/Ignore has no Cancel and answers IDABORT.
  const Case cases[] = {
      {MB_OK, IDOK},           {MB_OKCANCEL, IDCANCEL},        {MB_YESNOCANCEL, IDCANCEL},
      {MB_YESNO, IDYES},       {MB_YESNO | MB_DEFBUTTON2, IDNO}, {MB_RETRYCANCEL, IDCANCEL},
      {MB_ABORTRETRYIGNORE, IDABORT},
  };
  for (bool unattended : {true, false}) {
    // Unattended by the silent switch, or attended on the offscreen platform: either way no
    // dialog is shown.
    plat::ui::SetUnattended(unattended);
    for (const Case& c : cases) {
      EXPECT_EQ(MessageBoxW(nullptr, u"?", u"?", c.type), c.expected) << c.type;
    }
    char16_t path[260] = u"start.png";
    OPENFILENAMEW ofn{};
    ofn.lpstrFile = path;
    ofn.nMaxFile = 260;
    // A refused chooser leaves the caller's buffer as it was.
    EXPECT_FALSE(GetOpenFileNameW(&ofn));
    EXPECT_EQ(WString(path), u"start.png");
    CHOOSECOLORW cc{};
    cc.rgbResult = RGB(1, 2, 3);
    EXPECT_FALSE(ChooseColorW(&cc));
    EXPECT_EQ(cc.rgbResult, RGB(1, 2, 3));
    EXPECT_FALSE(BrowseFolderDialog(nullptr, u"t", u"/tmp", path, 260));
    HMENU m = CreatePopupMenu();
    AppendMenuW(m, MF_STRING, 400, u"Add files...");
    // Zero from TrackPopupMenu with TPM_RETURNCMD means that no command was chosen.
    EXPECT_EQ(TrackPopupMenu(m, TPM_RETURNCMD, 0, 0, 0, nullptr, nullptr), 0);
    DestroyMenu(m);
    // By the ShellExecute convention, a result of 32 or less is a failure.
    EXPECT_LE(ShellExecuteW(nullptr, u"open", u"/tmp", nullptr, nullptr, SW_SHOWNORMAL), 32);
  }
  plat::ui::SetUnattended(false);
}

TEST_F(Prompts, FileChooserAnswersAreWrittenAsTheSystemDialogWritesThem) {
  ut::ScriptedPrompts prompts;
  char16_t buf[64];
  OPENFILENAMEW ofn{};
  ofn.lpstrFilter = u"Images\0*.png;*.jpg\0All files\0*.*\0";
  // nFilterIndex is one-based, so 2 names the "All files" pair. The recorded prompt holds 1 for
  // it, a zero-based index.
  ofn.nFilterIndex = 2;
  ofn.lpstrFile = buf;
  ofn.nMaxFile = 64;
  ofn.lpstrTitle = u"Add file - Calvix";
  ofn.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER;
  buf[0] = 0;

  prompts.AnswerFiles({u"/pics/a.png", u"/pics/b.jpg"});
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  // A multiple answer is the folder, then each name, each followed by a NUL. The first 18
  // characters cover "/pics"+NUL (6), then "a.png"+NUL and "b.jpg"+NUL (6 each).
  const char16_t expected[] = u"/pics\0a.png\0b.jpg\0";
  EXPECT_EQ(WString(buf, 18), WString(expected, 18));
  // 6 is where the first name starts, just past "/pics" and its NUL.
  EXPECT_EQ(ofn.nFileOffset, 6);
  const plat::ui::Prompt& p = prompts.Asked()[0];
  EXPECT_EQ(p.kind, PromptKind::OpenFile);
  EXPECT_TRUE(p.multiple);
  EXPECT_EQ(p.filterIndex, 1);
  ASSERT_EQ(p.filters.size(), 2u);
  EXPECT_EQ(p.filters[0].first, u"Images");
  EXPECT_EQ(p.filters[0].second, u"*.png;*.jpg");

  prompts.AnswerFiles({u"/pics/c.png"});
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(WString(buf), u"/pics/c.png");
  // For the single path "/pics/c.png" the name starts after "/pics/" (6 characters) and the
  // extension after "/pics/c." (8).
  EXPECT_EQ(ofn.nFileOffset, 6);
  EXPECT_EQ(ofn.nFileExtension, 8);

  // A choice that does not fit is refused with the system's error.
  ofn.nMaxFile = 8;
  // This path is 19 characters, far more than the 8 that nMaxFile now allows.
  prompts.AnswerFiles({u"/pics/long-name.png"});
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);

  ofn.nMaxFile = 64;
  // Flags are cleared so the save call runs without multiple selection; after the scripted cancel
  // it returns FALSE.
  ofn.Flags = 0;
  prompts.Cancel();
  EXPECT_FALSE(GetSaveFileNameW(&ofn));
  EXPECT_EQ(prompts.Asked().back().kind, PromptKind::SaveFile);
}

// ---- the real file dialog with a side panel ----

const DialogItem kPanelItems[] = {
    {201, CtlKind::Static, u"- - -", 5, 5, 120, 40},
    {202, CtlKind::OwnerDrawButton, nullptr, 5, 50, 120, 90},
};
// Id 950 is the one that lpTemplateName names below, and RegisterDialogTemplate makes it findable.
// WS_CHILD lets it become a child of the file dialog, which the test checks with GetParent.
const DialogTemplate kPanel{950, nullptr, 130, 150, WS_CHILD, 0, nullptr, 8, 0, kPanelItems, 2};

std::vector<WString> g_selections;
bool g_hookInit = false;
bool g_hookDestroyed = false;
bool g_initDone = false;
// Set to the caller's OPENFILENAMEW before the dialog runs, so that WM_INITDIALOG can check that
// its lParam is that same structure.
OPENFILENAMEW* g_ofn = nullptr;

// The hook runs in the panel window, so it reaches the file dialog through GetParent. It renames
// OK once the dialog has finished starting, and on each selection change it asks the dialog for
// the full path, then records it and shows it in the static control.
UINT_PTR PanelHook(HWND child, UINT msg, WPARAM, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      g_hookInit = reinterpret_cast<OPENFILENAMEW*>(lParam) == g_ofn;
      return TRUE;
    case WM_NOTIFY: {
      auto* n = reinterpret_cast<OFNOTIFYW*>(lParam);
      HWND fileDlg = GetParent(child);
      if (n->hdr.code == CDN_INITDONE) {
        g_initDone = true;
        SetDlgItemTextW(fileDlg, IDOK, u"Add");
      } else if (n->hdr.code == CDN_SELCHANGE) {
        char16_t path[260];
        // A result above zero means a path was copied; a change that leaves nothing selected
        // records nothing.
        if (SendMessageW(fileDlg, CDM_GETFILEPATH, 260, reinterpret_cast<LPARAM>(path)) > 0) {
          g_selections.push_back(path);
          SetDlgItemTextW(child, 201, path);
        }
      }
      return TRUE;
    }
    case WM_DESTROY:
      g_hookDestroyed = true;
      return TRUE;
    default:
      return FALSE;
  }
}

TEST_F(Prompts, RealFileDialogCarriesTheSidePanelAndReportsSelections) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const char* n : {"a.txt", "b.txt"}) {
    QFile f(dir.filePath(QString::fromLatin1(n)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  WString folder = plat::FromUtf8(dir.path().toStdString());
  WString target = folder + u"/b.txt";
  // Must happen before GetOpenFileNameW, which looks the panel up by its id.
  RegisterDialogTemplate(&kPanel);
  g_selections.clear();
  g_hookInit = g_hookDestroyed = g_initDone = false;

  ut::ScriptedPrompts prompts;
  prompts.ShowDialog();
  char16_t buf[520] = {0};
  OPENFILENAMEW ofn{};
  ofn.lpstrFilter = u"Text\0*.txt\0";
  ofn.lpstrFile = buf;
  ofn.nMaxFile = 520;
  ofn.lpstrInitialDir = folder.c_str();
  ofn.lpstrTitle = u"Add file - Calvix";
  ofn.Flags = OFN_EXPLORER | OFN_ENABLEHOOK | OFN_ENABLETEMPLATE | OFN_FILEMUSTEXIST;
  ofn.lpfnHook = PanelHook;
  ofn.lpTemplateName = MAKEINTRESOURCEW(950);
  g_ofn = &ofn;
  bool ran = false;
  // The action runs inside the dialog's modal loop, after the dialog has been created.
  ut::OnNextModal([&](HWND fd) {
    ran = true;
    // The checks run in a function of their own so that the dialog is always accepted.
    [&] {
    ut::PumpUntilIdle();
    HWND child = ut::FileDialogChild(fd);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetParent(child), fd);
    EXPECT_TRUE(g_initDone);
    EXPECT_EQ(ut::GetText(fd, IDOK), u"Add");
    ASSERT_TRUE(ut::FileDialogSelect(fd, target));
    ut::PumpUntilIdle();
    ASSERT_FALSE(g_selections.empty());
    EXPECT_EQ(g_selections.back(), target);
    EXPECT_EQ(ut::GetText(child, 201), target);
    // Writes a picture of the dialog, side panel included, into the build folder.
    ut::SaveWindowPng(fd, plat::FromUtf8(CALVIX_BUILD_DIR "/ui-filedialog.png"));
    // The name field holds only the file name; the folder is kept apart.
    EXPECT_EQ(ut::GetText(fd, cmb13), u"b.txt");
    EXPECT_EQ(ut::GetText(fd, IDOK), u"Add");  // kept through selection changes
    }();
    ut::FileDialogAccept(fd);
  });
  EXPECT_TRUE(GetOpenFileNameW(&ofn));
  EXPECT_TRUE(ran);
  // After the accept, the buffer holds the full path of the selected file.
  EXPECT_EQ(WString(buf), target);
  EXPECT_TRUE(g_hookInit);
  // The hook also receives WM_DESTROY when the dialog closes.
  EXPECT_TRUE(g_hookDestroyed);
}

TEST_F(Prompts, RealFolderAndColourChoosers) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  WString folder = plat::FromUtf8(dir.path().toStdString());
  ut::ScriptedPrompts prompts;
  prompts.ShowDialog();
  // The folder chooser is answered through the file dialog: it sets the folder and then accepts.
  ut::OnNextModal([&](HWND fd) {
    ut::FileDialogSetFolder(fd, folder);
    ut::FileDialogAccept(fd);
  });
  char16_t path[260] = {0};
  ASSERT_TRUE(BrowseFolderDialog(nullptr, u"Please select the batch output folder", u"/", path, 260));
  EXPECT_EQ(WString(path), folder);

  prompts.ShowDialog();
  ut::OnNextModal([](HWND cd) { EXPECT_TRUE(ut::ColorDialogChoose(cd, RGB(10, 20, 30))); });
  // Only the first custom colour is set; the check below shows the chooser leaves it unchanged.
  COLORREF custom[16] = {RGB(200, 100, 50)};
  CHOOSECOLORW cc{};
  cc.rgbResult = RGB(255, 255, 255);
  cc.lpCustColors = custom;
  cc.Flags = CC_RGBINIT | CC_FULLOPEN | CC_ANYCOLOR | CC_SOLIDCOLOR;
  ASSERT_TRUE(ChooseColorW(&cc));
  EXPECT_EQ(cc.rgbResult, RGB(10, 20, 30));
  EXPECT_EQ(custom[0], RGB(200, 100, 50));

  // Closing the chooser keeps the colour.
  prompts.ShowDialog();
  ut::OnNextModal([](HWND cd) { ut::CloseWindow(cd); });
  EXPECT_FALSE(ChooseColorW(&cc));
  EXPECT_EQ(cc.rgbResult, RGB(10, 20, 30));
}

TEST_F(Prompts, ScriptedColourAndFolder) {
  ut::ScriptedPrompts prompts;
  prompts.AnswerColor(RGB(9, 8, 7));
  CHOOSECOLORW cc{};
  cc.rgbResult = RGB(1, 1, 1);
  cc.Flags = CC_RGBINIT;
  ASSERT_TRUE(ChooseColorW(&cc));
  EXPECT_EQ(cc.rgbResult, RGB(9, 8, 7));
  // The prompt records the starting colour that CC_RGBINIT passes in, not the scripted answer.
  EXPECT_EQ(prompts.Asked()[0].color, RGB(1, 1, 1));
  prompts.AnswerFolder(u"/data/out");
  char16_t path[260];
  // A null starting folder is accepted.
  ASSERT_TRUE(BrowseFolderDialog(nullptr, u"t", nullptr, path, 260));
  EXPECT_EQ(WString(path), u"/data/out");
  // A folder that does not fit the buffer is refused.
  prompts.AnswerFolder(u"/data/out");
  // "/data/out" is 9 characters, more than a buffer of 5 can hold with its terminator.
  EXPECT_FALSE(BrowseFolderDialog(nullptr, u"t", nullptr, path, 5));
}

TEST_F(Prompts, MenusOfferTheirItemsAndReturnOnlyEnabledCommands) {
  HMENU menu = CreatePopupMenu();
  HMENU rotate = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 414, u"File options && info...");
  AppendMenuW(menu, MF_STRING, 403, u"View image");
  SetMenuDefaultItem(menu, 403, FALSE);
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING | MF_GRAYED, 412, u"Clear 2nd alpha file");
  AppendMenuW(rotate, MF_STRING, 420, u"Rotate 0\u00B0");
  AppendMenuW(rotate, MF_STRING | MF_CHECKED, 421, u"Rotate 90\u00B0 ccw");
  AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(rotate), u"Rotate image");
  // The menu lookup by command reaches into the submenu. The checks swap: 420 becomes checked and
  // 421 unchecked, as items 5 and 6 show.
  CheckMenuItem(menu, 420, MF_BYCOMMAND | MF_CHECKED);
  CheckMenuItem(menu, 421, MF_BYCOMMAND | MF_UNCHECKED);

  ut::ScriptedPrompts prompts;
  prompts.Answer(420);
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, 10, 10, 0, nullptr, nullptr), 420);
  const auto& items = prompts.Asked()[0].menu;
  // The submenu is flattened into the list: four items and the separator, the "Rotate image"
  // entry, then its two items at depth 1.
  ASSERT_EQ(items.size(), 7u);
  EXPECT_TRUE(items[1].isDefault);
  EXPECT_TRUE(items[2].separator);
  EXPECT_FALSE(items[3].enabled);
  EXPECT_TRUE(items[4].subMenu);
  EXPECT_EQ(items[5].depth, 1);
  EXPECT_TRUE(items[5].checked);
  EXPECT_FALSE(items[6].checked);

  prompts.Answer(412);  // disabled
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, nullptr, nullptr), 0);
  prompts.Answer(999);  // not in the menu
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, nullptr, nullptr), 0);
  DestroyMenu(menu);
  EXPECT_EQ(GetMenuItemCount(rotate), -1);  // destroyed with its parent
}

TEST_F(Prompts, ShellLaunchesAreRecordedNotRun) {
  ut::ScriptedPrompts prompts;
  prompts.AnswerShell(true);
  // A result above 32 means success; the file is only recorded, not opened.
  EXPECT_GT(ShellExecuteW(nullptr, u"open", u"/opt/Calvix.pdf", nullptr, nullptr, SW_SHOWNORMAL), 32);
  prompts.AnswerShell(false);
  EXPECT_LE(ShellExecuteW(nullptr, u"open", u"/opt/Other.pdf", nullptr, nullptr, SW_SHOWNORMAL), 32);
  ASSERT_EQ(prompts.Asked().size(), 2u);
  EXPECT_EQ(prompts.Asked()[0].fileName, u"/opt/Calvix.pdf");
  // The verb is recorded in the prompt's text field.
  EXPECT_EQ(prompts.Asked()[1].text, u"open");
}

// ---- dropped files ----

const DialogTemplate kDropTemplate{951, u"Drop", 100, 50, WS_CAPTION, WS_EX_ACCEPTFILES, nullptr,
                                   8, 0, nullptr, 0};
std::vector<WString> g_dropped;
UINT g_truncated = 0;
HDROP g_lastDrop = nullptr;

// The first query (index 0xFFFFFFFF) gives the count; a query with a null buffer gives a length
// without the terminator, hence len + 1.
INT_PTR DropProc(HWND, UINT msg, WPARAM wParam, LPARAM) {
  if (msg != WM_DROPFILES) return FALSE;
  auto drop = reinterpret_cast<HDROP>(wParam);
  g_lastDrop = drop;
  UINT n = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
  for (UINT i = 0; i < n; ++i) {
    UINT len = DragQueryFileW(drop, i, nullptr, 0);
    std::vector<char16_t> buf(len + 1);
    EXPECT_EQ(DragQueryFileW(drop, i, buf.data(), len + 1), len);
    g_dropped.emplace_back(buf.data(), len);
  }
  char16_t small[5];
  // Five characters hold four of the first path plus a terminator, so 4 is expected.
  g_truncated = DragQueryFileW(drop, 0, small, 5);
  // Frees the drop handle; the test then finds that a query on it returns 0.
  DragFinish(drop);
  return TRUE;
}

TEST_F(Prompts, DroppedFilesArriveAsWmDropFiles) {
  g_dropped.clear();
  HWND dlg = CreateDialogFromTemplate(kDropTemplate, nullptr, DropProc, 0);
  ASSERT_NE(dlg, nullptr);
  // A blank and non-ASCII letters must come through unchanged.
  std::vector<WString> paths = {u"/photos/a b.png", u"/photos/\u00E9t\u00E9"};
  ASSERT_TRUE(ut::DropFiles(dlg, paths));
  // The drop is answered first; the window gets the files from the queue afterwards.
  EXPECT_TRUE(g_dropped.empty());
  ut::PumpUntilIdle();
  EXPECT_EQ(g_dropped, paths);
  EXPECT_EQ(g_truncated, 4u);
  // The handle is gone once the message is over.
  EXPECT_EQ(DragQueryFileW(g_lastDrop, 0xFFFFFFFFu, nullptr, 0), 0u);
  // A window gone before the queue is reached gets nothing.
  g_dropped.clear();
  ASSERT_TRUE(ut::DropFiles(dlg, paths));
  // The second window is destroyed before the queue runs, so only the first window's drop is
  // delivered.
  HWND second = CreateDialogFromTemplate(kDropTemplate, nullptr, DropProc, 0);
  ASSERT_TRUE(ut::DropFiles(second, paths));
  DestroyWindow(second);
  ut::PumpUntilIdle();
  EXPECT_EQ(g_dropped, paths);  // the first window's drop only
  // Once a window stops accepting files, DropFiles refuses to drop on it.
  DragAcceptFiles(dlg, FALSE);
  EXPECT_FALSE(ut::DropFiles(dlg, paths));
  DestroyWindow(dlg);
}

}  // namespace
