// A dialog holding every kind of control: the notifications each one sends to the dialog
// procedure, the messages each one answers, and the dialog's keyboard, close and help handling.
#include <QImage>

#include <cstring>
#include <vector>

#include "tests/platform/ui/UiTestSupport.h"

using namespace uitest_support;
namespace ut = plat::ui::test;

namespace {

// Control ids for the template; they stay apart from IDOK and IDCANCEL, which the template also
// uses.
enum : int {
  kLabel = 100,
  kGroup = 101,
  kPush = 102,
  kCheck = 103,
  kRadio1 = 104,
  kRadio2 = 105,
  kRadio3 = 115,
  kEdit = 106,
  kMulti = 107,
  kList = 108,
  kComboEdit = 109,
  kTrack = 110,
  kProgress = 111,
  kOwnerDraw = 113,
  kDisabled = 114,
  kOwnerCombo = 116,
};

// Positions and sizes are in dialog units of the template's font. WS_GROUP on kRadio1 opens a
// group shared with kRadio2, and WS_GROUP on kRadio3 opens a second one. ES_READONLY, WS_DISABLED
// and CBS_OWNERDRAWFIXED set up the refused typing, refused click and owner-drawn field tested
// below.
const DialogItem kItems[] = {
    {kLabel, CtlKind::Static, u"&Coloured label", 5, 5, 100, 10},
    {kGroup, CtlKind::GroupBox, u"Group", 5, 18, 200, 60},
    {kPush, CtlKind::PushButton, u"Push", 10, 30, 50, 14, WS_TABSTOP},
    {kCheck, CtlKind::CheckBox, u"Check", 70, 30, 60, 10, WS_TABSTOP},
    {kRadio1, CtlKind::RadioButton, u"One", 10, 50, 40, 10, WS_GROUP | WS_TABSTOP},
    {kRadio2, CtlKind::RadioButton, u"Two", 60, 50, 40, 10},
    {kRadio3, CtlKind::RadioButton, u"Other group", 110, 50, 60, 10, WS_GROUP},
    {kEdit, CtlKind::Edit, u"abc", 10, 85, 80, 12, WS_TABSTOP},
    {kMulti, CtlKind::EditMulti, u"", 100, 85, 100, 30, ES_READONLY},
    {kList, CtlKind::ComboList, nullptr, 10, 100, 80, 60},
    {kComboEdit, CtlKind::ComboEdit, nullptr, 10, 118, 80, 60},
    {kTrack, CtlKind::Trackbar, nullptr, 10, 136, 120, 14},
    {kProgress, CtlKind::Progress, nullptr, 10, 152, 120, 8},
    {kOwnerDraw, CtlKind::OwnerDrawButton, nullptr, 140, 136, 30, 20},
    {kDisabled, CtlKind::PushButton, u"Off", 180, 136, 30, 14, WS_DISABLED},
    {kOwnerCombo, CtlKind::ComboList, nullptr, 100, 118, 100, 60, CBS_OWNERDRAWFIXED},
    {IDOK, CtlKind::DefPushButton, u"OK", 100, 165, 50, 14},
    {IDCANCEL, CtlKind::PushButton, u"Cancel", 155, 165, 50, 14},
};
// The font is given at 8 points; the layout test copies this template with pointSize raised to 14.
const DialogTemplate kTemplate{900, u"Every control", 215, 185, WS_CAPTION | WS_SYSMENU, 0,
                               u"MS Sans Serif", 8, 0, kItems,
                               static_cast<int>(sizeof(kItems) / sizeof(kItems[0]))};

// Shared between the plain-function dialog procedure, which appends, and the fixture's Take, which
// drains.
std::vector<Logged> g_log;
// Overwritten by every dialog creation through WM_INITDIALOG.
LPARAM g_initParam = 0;
// -1 means no WM_HELP has arrived since SetUp.
int g_helpId = -1;
// Made on the first SetUp and reused by every later test; it fills every owner-drawn item.
HBRUSH g_red = nullptr;
// The last owner-drawn combo selection-field draw; seen tells whether one came after the test last
// reset it.
struct ComboDraw {
  UINT item = 0, state = 0;
  ULONG_PTR data = 0;
  bool seen = false;
} g_comboDraw;

// TRUE marks a message as handled; FALSE leaves it to the dialog's default handling.
INT_PTR CALLBACK_Proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      g_initParam = lParam;
      g_log.push_back({msg, 0, 0, lParam});
      return TRUE;
    case WM_COMMAND:
      // LOWORD is the control id, HIWORD the notification code, and lParam the control's handle,
      // as the button test checks.
      g_log.push_back({msg, LOWORD(wParam), HIWORD(wParam), lParam});
      return TRUE;
    case WM_HSCROLL:
      // For a trackbar, LOWORD carries the scroll code and HIWORD the position as 16 unsigned
      // bits.
      g_log.push_back({msg, LOWORD(wParam), HIWORD(wParam), lParam});
      return TRUE;
    case WM_CLOSE:
      g_log.push_back({msg, 0, 0, 0});
      // The default turns the close box into WM_COMMAND with IDCANCEL, and nothing here destroys
      // the dialog, so it stays open.
      return FALSE;  // the default: a posted IDCANCEL
    case WM_HELP: {
      auto* hi = reinterpret_cast<HELPINFO*>(lParam);
      // The id of the control that had the focus when F1 was pressed.
      g_helpId = hi->iCtrlId;
      return TRUE;
    }
    case WM_CTLCOLORSTATIC:
      // Only the label gets the colour, so StaticTextColor reads it for kLabel and not for kGroup.
      if (reinterpret_cast<HWND>(lParam) == GetDlgItem(dlg, kLabel)) {
        SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 70, 213));
        SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
      }
      return 0;
    case WM_DRAWITEM: {
      auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
      // CtlType goes into the code field so tests can tell button draws from combo draws.
      g_log.push_back({msg, static_cast<int>(dis->CtlID), dis->CtlType, 0});
      // ODS_COMBOBOXEDIT marks the selection field rather than a list item; itemID is -1 there
      // when nothing is selected.
      if (dis->CtlType == ODT_COMBOBOX && (dis->itemState & ODS_COMBOBOXEDIT)) {
        g_comboDraw = ComboDraw{dis->itemID, dis->itemState, dis->itemData, true};
      }
      // Pure red over the whole item lets the screenshot test check the centre pixel exactly.
      FillRect(dis->hDC, &dis->rcItem, g_red);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

class DialogControls : public UiTest {
 protected:
  // Order matters: the globals are reset before creation, and pumping then clearing the log means
  // each test starts with no messages from creation.
  void SetUp() override {
    UiTest::SetUp();
    g_log.clear();
    g_helpId = -1;
    if (!g_red) g_red = CreateSolidBrush(RGB(255, 0, 0));
    // 1234 comes back as the WM_INITDIALOG lParam.
    dlg = CreateDialogFromTemplate(kTemplate, nullptr, CALLBACK_Proc, 1234);
    ASSERT_NE(dlg, nullptr);
    ut::PumpUntilIdle();
    g_log.clear();
  }
  void TearDown() override {
    DestroyWindow(dlg);
    UiTest::TearDown();
  }
  // Pumps first so posted notifications reach the procedure, then hands over and clears the log,
  // so each call sees only what happened since the last one.
  std::vector<Logged> Take() {
    ut::PumpUntilIdle();
    std::vector<Logged> l = g_log;
    g_log.clear();
    return l;
  }
  HWND dlg = nullptr;
};

TEST_F(DialogControls, InitDialogGetsTheCreationParameter) {
  EXPECT_EQ(g_initParam, 1234);
  EXPECT_EQ(GetDlgCtrlID(GetDlgItem(dlg, kEdit)), kEdit);
  EXPECT_EQ(GetParent(GetDlgItem(dlg, kEdit)), dlg);
  EXPECT_EQ(GetDlgItem(dlg, 4242), nullptr);
  EXPECT_EQ(ut::WindowText(dlg), u"Every control");
}

TEST_F(DialogControls, ButtonsNotifyTheirClicksButNotProgrammaticChanges) {
  ASSERT_TRUE(ut::Click(dlg, kPush));
  auto log = Take();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].msg, WM_COMMAND);
  EXPECT_EQ(log[0].id, kPush);
  EXPECT_EQ(log[0].code, BN_CLICKED);
  // A click sends exactly one BN_CLICKED, with the button's own handle as lParam.
  EXPECT_EQ(log[0].lParam, reinterpret_cast<LPARAM>(GetDlgItem(dlg, kPush)));

  ASSERT_TRUE(ut::Click(dlg, kCheck));
  EXPECT_TRUE(ut::IsChecked(dlg, kCheck));
  log = Take();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].id, kCheck);

  // Changing the state from code sends no notification, so the log stays empty.
  CheckDlgButton(dlg, kCheck, BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg, kCheck), BST_UNCHECKED);
  EXPECT_TRUE(Take().empty());

  // A disabled button cannot be clicked.
  EXPECT_FALSE(ut::Click(dlg, kDisabled));
  // Once enabled, the same button accepts the click.
  EnableWindow(GetDlgItem(dlg, kDisabled), TRUE);
  EXPECT_TRUE(ut::Click(dlg, kDisabled));
}

TEST_F(DialogControls, RadioButtonsAreExclusiveWithinTheirGroupOnly) {
  // kRadio3 is checked first; it stays checked because kRadio1 and kRadio2 clear only each other.
  ut::Click(dlg, kRadio3);
  ut::Click(dlg, kRadio1);
  ut::Click(dlg, kRadio2);
  EXPECT_FALSE(ut::IsChecked(dlg, kRadio1));
  EXPECT_TRUE(ut::IsChecked(dlg, kRadio2));
  EXPECT_TRUE(ut::IsChecked(dlg, kRadio3));
  // Clicking a checked radio button keeps it checked.
  ut::Click(dlg, kRadio2);
  EXPECT_TRUE(ut::IsChecked(dlg, kRadio2));
  // Checks kRadio1 and unchecks every other button in the range kRadio1..kRadio2.
  CheckRadioButton(dlg, kRadio1, kRadio2, kRadio1);
  EXPECT_TRUE(ut::IsChecked(dlg, kRadio1));
  EXPECT_FALSE(ut::IsChecked(dlg, kRadio2));
}

TEST_F(DialogControls, EditsReportChangesAndCopyBoundedTexts) {
  ASSERT_TRUE(ut::TypeText(dlg, kEdit, u"typed text"));
  auto log = Take();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().id, kEdit);
  EXPECT_EQ(log.back().code, EN_CHANGE);

  // Setting the text also reports a change, as the system's edit control does.
  SetDlgItemTextW(dlg, kEdit, u"12345");
  log = Take();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].code, EN_CHANGE);

  char16_t small[4] = {u'x', u'x', u'x', u'x'};
  // A capacity of 4 includes the terminator, so 3 units are copied and 3 is returned. The length
  // of 5 shows that only the copy was cut, not the text.
  EXPECT_EQ(GetDlgItemTextW(dlg, kEdit, small, 4), 3u);
  EXPECT_EQ(plat::WString(small), u"123");
  EXPECT_EQ(GetWindowTextLengthW(GetDlgItem(dlg, kEdit)), 5);
  BOOL ok = FALSE;
  // TRUE asks for a signed number; "x1" does not parse, so ok is cleared.
  EXPECT_EQ(GetDlgItemInt(dlg, kEdit, &ok, TRUE), 12345u);
  EXPECT_TRUE(ok);
  SetDlgItemTextW(dlg, kEdit, u"x1");
  GetDlgItemInt(dlg, kEdit, &ok, TRUE);
  EXPECT_FALSE(ok);

  // Multi-line text keeps CR LF line ends for the program.
  SetDlgItemTextW(dlg, kMulti, u"a:\tb\r\nc:\td");
  EXPECT_EQ(ut::GetText(dlg, kMulti), u"a:\tb\r\nc:\td");
  // The read-only edit refuses typing, and TypeText reports false.
  EXPECT_FALSE(ut::TypeText(dlg, kMulti, u"read-only"));
}

TEST_F(DialogControls, DropDownListKeepsItemDataAndReportsUserSelections) {
  HWND cb = GetDlgItem(dlg, kList);
  const char16_t* texts[] = {u"Alpha", u"Beta", u"Gamma"};
  for (int i = 0; i < 3; ++i) {
    LRESULT idx = SendMessageW(cb, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(texts[i]));
    // Items must come back as 0, 1, 2 in insertion order, because the item data below is set by
    // those indices.
    ASSERT_EQ(idx, i);
    SendMessageW(cb, CB_SETITEMDATA, static_cast<WPARAM>(idx), 100 + i);
  }
  EXPECT_EQ(SendMessageW(cb, CB_GETCOUNT, 0, 0), 3);
  // Adding items selects none.
  EXPECT_EQ(SendMessageW(cb, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_TRUE(Take().empty());

  // A selection made as a user sends CBN_SELCHANGE; CB_SETCURSEL from code returns the index and
  // sends nothing.
  ASSERT_TRUE(ut::SelectComboItem(dlg, kList, 2));
  auto log = Take();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].code, CBN_SELCHANGE);
  EXPECT_EQ(SendMessageW(cb, CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(SendMessageW(cb, CB_GETITEMDATA, 2, 0), 102);

  EXPECT_EQ(SendMessageW(cb, CB_SETCURSEL, 0, 0), 0);
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(ut::GetText(dlg, kList), u"Alpha");
  // Starting at -1 searches the whole list; case is ignored ("gamma" finds "Gamma"), but the whole
  // text must match ("Gam" fails).
  EXPECT_EQ(SendMessageW(cb, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                         reinterpret_cast<LPARAM>(u"gamma")),
            2);
  EXPECT_EQ(SendMessageW(cb, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                         reinterpret_cast<LPARAM>(u"Gam")),
            CB_ERR);
  // The length leaves out the terminator, so "Beta" needs 5 of buf's 8 units.
  EXPECT_EQ(SendMessageW(cb, CB_GETLBTEXTLEN, 1, 0), 4);
  char16_t buf[8];
  EXPECT_EQ(SendMessageW(cb, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(buf)), 4);
  EXPECT_EQ(plat::WString(buf), u"Beta");
  // Index 7 is past the 3 items. Selecting -1 clears the selection and also returns CB_ERR.
  EXPECT_EQ(SendMessageW(cb, CB_GETITEMDATA, 7, 0), CB_ERR);
  EXPECT_EQ(SendMessageW(cb, CB_SETCURSEL, static_cast<WPARAM>(-1), 0), CB_ERR);
  EXPECT_EQ(SendMessageW(cb, CB_GETCURSEL, 0, 0), CB_ERR);
  SendMessageW(cb, CB_RESETCONTENT, 0, 0);
  EXPECT_EQ(SendMessageW(cb, CB_GETCOUNT, 0, 0), 0);
}

TEST_F(DialogControls, EditableComboReportsTypingAndKeepsItsText) {
  HWND cb = GetDlgItem(dlg, kComboEdit);
  SendMessageW(cb, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"640 x 480"));
  SendMessageW(cb, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"800 x 600"));
  // The edit field can hold text that is in no list item; the following Take drops whatever this
  // setup sent.
  SetWindowTextW(cb, u"123 x 45");
  EXPECT_EQ(ut::GetText(dlg, kComboEdit), u"123 x 45");
  Take();
  ASSERT_TRUE(ut::TypeText(dlg, kComboEdit, u"1 x 2"));
  auto log = Take();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().code, CBN_EDITCHANGE);
  EXPECT_EQ(ut::GetText(dlg, kComboEdit), u"1 x 2");
  // Choosing list item 1 replaces the typed text with that item's text.
  ut::SelectComboItem(dlg, kComboEdit, 1);
  EXPECT_EQ(ut::GetText(dlg, kComboEdit), u"800 x 600");
}

TEST_F(DialogControls, TrackbarReportsUserMovesWithTheirPosition) {
  HWND tb = GetDlgItem(dlg, kTrack);
  SendMessageW(tb, TBM_SETRANGEMIN, FALSE, -100);
  SendMessageW(tb, TBM_SETRANGEMAX, FALSE, 100);
  SendMessageW(tb, TBM_SETPOS, TRUE, 50);
  EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), 50);
  // 500 lies beyond the maximum of 100 set above, so the position becomes 100.
  SendMessageW(tb, TBM_SETPOS, TRUE, 500);  // clamped to the range
  EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), 100);
  EXPECT_TRUE(Take().empty());

  // A user move sends at least two WM_HSCROLL messages: TB_THUMBTRACK with the position, then
  // TB_ENDTRACK.
  ASSERT_TRUE(ut::MoveTrackbar(dlg, kTrack, -20));
  auto log = Take();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.front().msg, WM_HSCROLL);
  EXPECT_EQ(log.front().id, static_cast<int>(TB_THUMBTRACK));
  // The position travels as unsigned 16 bits; -20 arrives as 0xFFEC and reads back as -20 once
  // cast to int16_t.
  EXPECT_EQ(static_cast<int16_t>(log.front().code), -20);
  EXPECT_EQ(log.front().lParam, reinterpret_cast<LPARAM>(tb));
  EXPECT_EQ(log.back().id, static_cast<int>(TB_ENDTRACK));
  EXPECT_EQ(ut::TrackbarPosition(dlg, kTrack), -20);

  // The 16-bit range message takes signed halves.
  SendMessageW(tb, TBM_SETRANGE, TRUE, MAKELPARAM(static_cast<uint16_t>(-50), 50));
  EXPECT_EQ(SendMessageW(tb, TBM_GETRANGEMIN, 0, 0), -50);
  EXPECT_EQ(SendMessageW(tb, TBM_GETRANGEMAX, 0, 0), 50);
}

TEST_F(DialogControls, ProgressBarClampsAndReturnsThePreviousPosition) {
  HWND pb = GetDlgItem(dlg, kProgress);
  // The low half is the minimum (0) and the high half the maximum (300).
  SendMessageW(pb, PBM_SETRANGE, 0, MAKELPARAM(0, 300));
  // Returns the previous position: 0 at first, then 120. The 500 is clamped to 300.
  EXPECT_EQ(SendMessageW(pb, PBM_SETPOS, 120, 0), 0);
  EXPECT_EQ(SendMessageW(pb, PBM_SETPOS, 500, 0), 120);
  EXPECT_EQ(ut::ProgressPosition(dlg, kProgress), 300);
  EXPECT_EQ(ut::ProgressMaximum(dlg, kProgress), 300);
  // An empty range (0 files) is accepted and shows nothing.
  SendMessageW(pb, PBM_SETRANGE, 0, MAKELPARAM(0, 0));
  SendMessageW(pb, PBM_SETPOS, 0, 0);
  EXPECT_EQ(ut::ProgressPosition(dlg, kProgress), 0);
  // Here wParam is the minimum and lParam the maximum, so a range above 16 bits keeps 70000.
  SendMessageW(pb, PBM_SETRANGE32, 0, 100000);
  SendMessageW(pb, PBM_SETPOS, 70000, 0);
  EXPECT_EQ(ut::ProgressPosition(dlg, kProgress), 70000);
}

TEST_F(DialogControls, StaticColourComesFromTheDialogProcedure) {
  EXPECT_EQ(ut::StaticTextColor(dlg, kLabel), RGB(0, 70, 213));
  EXPECT_NE(ut::StaticTextColor(dlg, kGroup), RGB(0, 70, 213));
  // The text comes back raw, with its "&" kept.
  EXPECT_EQ(ut::GetText(dlg, kLabel), u"&Coloured label");
}

TEST_F(DialogControls, OwnerDrawnButtonIsPaintedByTheDialog) {
  QImage shot;
  {
    // Painting the window for the PNG makes the dialog procedure draw the button through
    // WM_DRAWITEM, which the Take below collects.
    plat::WString path = plat::FromUtf8(CALVIX_BUILD_DIR "/ui-ownerdraw.png");
    ASSERT_TRUE(ut::SaveWindowPng(dlg, path));
    ASSERT_TRUE(shot.load(QString::fromUtf8(CALVIX_BUILD_DIR "/ui-ownerdraw.png")));
  }
  auto log = Take();
  bool drawn = false;
  for (const Logged& l : log) {
    if (l.msg == WM_DRAWITEM && l.id == kOwnerDraw && l.code == ODT_BUTTON) drawn = true;
  }
  EXPECT_TRUE(drawn);
  RECT r = ut::ControlRect(dlg, kOwnerDraw);
  // The pixel at the centre of the control's rectangle must be the procedure's red fill.
  QColor c = shot.pixelColor((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  EXPECT_EQ(c, QColor(255, 0, 0));
  ut::Click(dlg, kOwnerDraw);
  log = Take();
  bool clicked = false;
  // An owner-drawn button still sends its click as WM_COMMAND.
  for (const Logged& l : log) clicked |= l.msg == WM_COMMAND && l.id == kOwnerDraw;
  EXPECT_TRUE(clicked);
}

TEST_F(DialogControls, OwnerDrawnComboFieldIsPaintedByTheDialog) {
  HWND cb = GetDlgItem(dlg, kOwnerCombo);
  for (int i = 0; i < 2; ++i) {
    SendMessageW(cb, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"/home/user/pictures"));
    SendMessageW(cb, CB_SETITEMDATA, static_cast<WPARAM>(i), 40 + i);
  }
  SendMessageW(cb, CB_SETCURSEL, 1, 0);
  // Reset so that seen proves a draw took place during this screenshot.
  g_comboDraw = ComboDraw{};
  ASSERT_TRUE(ut::SaveWindowPng(dlg, plat::FromUtf8(CALVIX_BUILD_DIR "/ui-ownercombo.png")));
  ASSERT_TRUE(g_comboDraw.seen);
  EXPECT_EQ(g_comboDraw.item, 1u);
  // Item i was given data 40 + i, so the selected item 1 carries 41.
  EXPECT_EQ(g_comboDraw.data, 41u);
  // Without a selection the field is drawn with no item.
  SendMessageW(cb, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  g_comboDraw = ComboDraw{};
  ut::SaveWindowPng(dlg, plat::FromUtf8(CALVIX_BUILD_DIR "/ui-ownercombo.png"));
  ASSERT_TRUE(g_comboDraw.seen);
  // With no selection the field is drawn with itemID -1, compared here as a UINT.
  EXPECT_EQ(g_comboDraw.item, static_cast<UINT>(-1));
}

TEST_F(DialogControls, KeysAndTheCloseBoxBecomeCommands) {
  // The focus is on an edit, not a button, so Return goes to the default push button, IDOK.
  SetFocus(GetDlgItem(dlg, kEdit));
  ut::PressKey(dlg, VK_RETURN);
  auto log = Take();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().id, IDOK);  // the default push button

  ut::PressKey(dlg, VK_ESCAPE);
  log = Take();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().id, IDCANCEL);

  // The close box gives WM_CLOSE, and the default handling then sends IDCANCEL.
  ut::CloseWindow(dlg);
  log = Take();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].msg, WM_CLOSE);
  EXPECT_EQ(log[1].msg, WM_COMMAND);
  EXPECT_EQ(log[1].id, IDCANCEL);
  EXPECT_TRUE(IsWindow(dlg));

  SetFocus(GetDlgItem(dlg, kEdit));
  // F1 reports the id of the focused control in WM_HELP.
  ut::PressKey(dlg, VK_F1);
  EXPECT_EQ(g_helpId, kEdit);
}

TEST_F(DialogControls, TemplatesAreLaidOutInDialogUnitsOfTheirFont) {
  // kPush's template rect: x 10 and width 50 give right 60; y 30 and height 14 give bottom 44.
  RECT want{10, 30, 60, 44};
  ASSERT_TRUE(MapDialogRect(dlg, &want));
  RECT got = ut::ControlRect(dlg, kPush);
  EXPECT_EQ(got.left, want.left);
  EXPECT_EQ(got.top, want.top);
  EXPECT_EQ(got.right, want.right);
  EXPECT_EQ(got.bottom, want.bottom);

  // The same template in a larger font makes a larger dialog.
  DialogTemplate big = kTemplate;
  big.pointSize = 14;
  HWND large = CreateDialogFromTemplate(big, nullptr, CALLBACK_Proc, 0);
  ASSERT_NE(large, nullptr);
  RECT small{}, bigger{};
  GetClientRect(dlg, &small);
  GetClientRect(large, &bigger);
  // 14 points over 8 is 1.75 times, so both sides must grow by more than 1.5 times.
  EXPECT_GT(bigger.right, small.right * 3 / 2);
  EXPECT_GT(bigger.bottom, small.bottom * 3 / 2);
  DestroyWindow(large);
}

TEST_F(DialogControls, DestroyedWindowsAreRefusedQuietly) {
  HWND edit = GetDlgItem(dlg, kEdit);
  // Destroying the dialog also destroys its child controls.
  DestroyWindow(dlg);
  EXPECT_FALSE(IsWindow(dlg));
  EXPECT_FALSE(IsWindow(edit));
  // A destroyed handle returns 0 for sent messages, and posting to it fails.
  EXPECT_EQ(SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0), 0);
  EXPECT_FALSE(PostMessageW(dlg, WM_USER, 0, 0));
  EXPECT_EQ(GetDlgItem(dlg, kEdit), nullptr);
  ut::PumpUntilIdle();
  EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(0x1234)));
  // Cleared so that TearDown's DestroyWindow gets nullptr and not the destroyed handle.
  dlg = nullptr;
}

}  // namespace
