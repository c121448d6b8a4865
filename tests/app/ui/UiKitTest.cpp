// The UI kit: the custom message box, the background brush and its tint, the colour answer and
// the sheet subclass, taskbar progress, the pump, the command line, special folders, the help
// fallbacks, the plain choosers and icon columns.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/ui/UiKit.h"
#include "tests/platform/ui/UiTestSupport.h"

using namespace uitest_support;
namespace ut = plat::ui::test;
using plat::WString;

namespace {

// Fixture for the tests that open windows: each test may set a background brush and dialog icons
// with SetDialogBackground, and TearDown frees them before the base fixture's own tear-down, so no
// test starts with another's background.
class UiKit : public UiTest {
 protected:
  void TearDown() override {
    FreeDialogBackground();
    UiTest::TearDown();
  }
};

// ---- message boxes ----

TEST(UiKitText, ShortTextsStandLowerInTheBox) {
  struct Case {
    size_t length;
    size_t breaks;
  };
  // Each pair of lengths straddles a step: under 10 characters get three leading breaks, 10 to 59
  // get two, 60 to 109 get one, and 110 or more get none.
  const Case cases[] = {{0, 3}, {9, 3}, {10, 2}, {59, 2}, {60, 1}, {109, 1}, {110, 0}, {700, 0}};
  for (const Case& c : cases) {
    WString text(c.length, u'x');
    WString padded = PadMessageBoxText(text.c_str());
    EXPECT_EQ(padded, WString(c.breaks, u'\n') + text) << c.length;
  }
  // 3000 characters need no breaks, and the padded result is still capped at 1024 characters in
  // all.
  WString longText(3000, u'y');
  EXPECT_EQ(PadMessageBoxText(longText.c_str()).size(), 1024u);
  // A null text is padded like an empty one: three breaks and nothing after them.
  EXPECT_EQ(PadMessageBoxText(nullptr), u"\n\n\n");
}

TEST_F(UiKit, CustomBoxOffersItsButtonsThroughThePromptHook) {
  ut::ScriptedPrompts prompts;
  // The scripted answer 3 is the value of the "Rename" button, so no window is shown and the call
  // returns it at once.
  prompts.Answer(3);
  // After text and title come up to four caption/value pairs in order, then the default value; a
  // null caption ends the list, as the second call shows.
  int r = ShowCustomMessageBox(nullptr, u"The following output file aldready exists", u"Replace existing file?",
                               u"Replace", 1, u"Cancel", 4, u"Rename", 3, u"Replace All", 2, -1);
  EXPECT_EQ(r, 3);
  // The hook records the prompt with its buttons in the order they were passed.
  const plat::ui::Prompt& p = prompts.Asked()[0];
  ASSERT_EQ(p.buttons.size(), 4u);
  EXPECT_EQ(p.buttons[3].caption, u"Replace All");
  EXPECT_EQ(p.buttons[3].value, 2);
  EXPECT_EQ(p.defaultValue, 1);  // -1: the first button's value
  // Unanswered: closing gives the default value.
  EXPECT_EQ(ShowCustomMessageBox(nullptr, u"t", u"T", u"Continue...", 1, u"Cancel batch", 2,
                                 nullptr, 0, nullptr, 0, 2),
            2);
}

TEST_F(UiKit, StandardBoxesUseTheirCaptionsAndCodes) {
  struct Case {
    UINT flags;
    std::vector<WString> captions;
    std::vector<intptr_t> values;
  };
  // Each standard button set becomes captions with mnemonics and the standard IDs; the Cancel of
  // Yes/No/Cancel has no "&", which the Escape test below relies on.
  const Case cases[] = {
      {MB_OK, {u"&OK"}, {IDOK}},
      {MB_OKCANCEL | MB_ICONEXCLAMATION, {u"&OK", u"&Cancel"}, {IDOK, IDCANCEL}},
      {MB_ABORTRETRYIGNORE | MB_ICONERROR, {u"&Abort", u"&Retry", u"&Ignore"},
       {IDABORT, IDRETRY, IDIGNORE}},
      {MB_YESNOCANCEL | MB_ICONINFORMATION, {u"&Yes", u"&No", u"Cancel"}, {IDYES, IDNO, IDCANCEL}},
      {MB_YESNO | MB_ICONQUESTION, {u"&Yes", u"&No"}, {IDYES, IDNO}},
      {MB_RETRYCANCEL, {u"&Retry", u"&Cancel"}, {IDRETRY, IDCANCEL}},
  };
  for (const Case& c : cases) {
    // A fresh ScriptedPrompts per case, so Asked() holds only this box; with no answer scripted
    // the prompt is closed.
    ut::ScriptedPrompts prompts;
    // Closing the box gives the first button's value.
    EXPECT_EQ(ShowMessageBox(nullptr, u"text", u"title", c.flags), c.values[0]);
    ASSERT_EQ(prompts.Asked().size(), 1u);
    const plat::ui::Prompt& p = prompts.Asked()[0];
    ASSERT_EQ(p.buttons.size(), c.captions.size());
    for (size_t i = 0; i < c.captions.size(); ++i) {
      EXPECT_EQ(p.buttons[i].caption, c.captions[i]);
      EXPECT_EQ(p.buttons[i].value, c.values[i]);
    }
    // The prompt's icon is the flags' icon nibble, e.g. MB_ICONERROR | MB_ABORTRETRYIGNORE keeps
    // only MB_ICONERROR.
    EXPECT_EQ(p.icon, c.flags & 0xF0);
  }
  ut::ScriptedPrompts prompts;
  // The value 6 matches none of the six sets above: the call returns IDOK without asking the hook.
  EXPECT_EQ(ShowMessageBox(nullptr, u"text", u"title", 6), IDOK);
  EXPECT_TRUE(prompts.Asked().empty());  // nothing shown for an unknown button set
}

// The button of the box's default value has the focus and shows its mark from the start (the
// batch's error prompt: "Continue..."; the overwrite prompt: "Cancel").
TEST_F(UiKit, TheDefaultButtonShowsItsFocusMarkFromTheStart) {
  ut::ScriptedPrompts prompts;
  struct Case {
    int defaultValue;
    int focusedButton;
  };
  // Default -1 puts the focus on the first button; default 4 is the value of "Cancel", the second
  // button, so index 1.
  for (const Case c : {Case{-1, 0}, Case{4, 1}}) {
    SCOPED_TRACE(c.defaultValue);
    HWND focus = nullptr, expected = nullptr;
    bool mark = false;
    // ShowDialog makes the hook show the real box instead of answering it, so the callback below
    // sees a window.
    prompts.ShowDialog();
    ut::OnNextModal([&](HWND box) {
      // Pumping first lets the box take its initial focus before it is read.
      ut::PumpUntilIdle();
      focus = ut::FocusControl();
      // The buttons have consecutive ids starting at kMsgBoxFirstButtonId, so the index picks the
      // control.
      expected = GetDlgItem(box, kMsgBoxFirstButtonId + c.focusedButton);
      mark = ut::ShowsFocusMark(expected);
      // Closing ends the modal loop so that ShowCustomMessageBox returns and the checks can run.
      ut::CloseWindow(box);
    });
    ShowCustomMessageBox(nullptr, u"Corrupted, truncated or malformed file", u"in1.bmp",
                         u"Continue...", 1, u"Cancel", 4, nullptr, 0, nullptr, 0, c.defaultValue,
                         MB_ICONERROR);
    EXPECT_EQ(focus, expected);
    EXPECT_TRUE(mark);
  }
}

TEST_F(UiKit, RealCustomBoxHasTheDesignedLayoutAndAnswers) {
  // The tinted background is set so that the box is built and pictured as the program shows it.
  SetDialogBackground(kBackgroundBitmapId, kDialogIconId, true);
  ut::ScriptedPrompts prompts;
  struct Seen {
    WString title, text;
    RECT button[4];
    RECT expected[4];
    bool hiddenDefault = false;
  } seen;
  prompts.ShowDialog();
  ut::OnNextModal([&](HWND box) {
    seen.title = ut::WindowText(box);
    seen.text = ut::GetText(box, kMsgBoxTextId);
    // Button lefts and widths in dialog units, all on the row from 70 to 87; the fourth is one
    // unit wider.
    const short xs[4] = {17, 72, 126, 180}, ws[4] = {54, 54, 54, 55};
    for (int i = 0; i < 4; ++i) {
      seen.button[i] = ut::ControlRect(box, kMsgBoxFirstButtonId + i);
      seen.expected[i] = RECT{xs[i], 70, xs[i] + ws[i], 87};
      // MapDialogRect turns the dialog units into pixels with the box's own font, the same way its
      // controls were placed.
      MapDialogRect(box, &seen.expected[i]);
    }
    // The control with kMsgBoxDefaultId exists but must not be visible.
    seen.hiddenDefault = !ut::IsVisible(box, kMsgBoxDefaultId);
    // A picture of the box goes into the build folder for a person to look at.
    ut::SaveWindowPng(box, plat::FromUtf8(CALVIX_BUILD_DIR "/ui-messagebox.png"));
    ut::CloseWindow(box);  // the title bar's close box
  });
  // Four buttons, default -1: closing gives the first button's value.
  int r = ShowCustomMessageBox(nullptr, u"Short", u"Replace existing file?", u"Replace", 11,
                               u"Cancel", 14, u"Rename", 13, u"Replace All", 12, -1);
  EXPECT_EQ(r, 11);
  EXPECT_EQ(seen.title, u"Replace existing file?");
  // "Short" is under 10 characters, so three breaks stand before it, as PadMessageBoxText gives.
  EXPECT_EQ(seen.text, u"\n\n\nShort");
  EXPECT_TRUE(seen.hiddenDefault);
  // Only left, top and right are compared; the bottoms are not checked.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(seen.button[i].left, seen.expected[i].left) << i;
    EXPECT_EQ(seen.button[i].top, seen.expected[i].top) << i;
    EXPECT_EQ(seen.button[i].right, seen.expected[i].right) << i;
  }

  // A click gives that button's value.
  prompts.ShowDialog();
  // The third button (index 2) is "C", whose value is 3.
  ut::OnNextModal([](HWND box) { ut::Click(box, kMsgBoxFirstButtonId + 2); });
  EXPECT_EQ(ShowCustomMessageBox(nullptr, u"t", u"T", u"A", 1, u"B", 2, u"C", 3), 3);
  prompts.ShowDialog();
  ut::OnNextModal([](HWND box) { ut::Click(box, kMsgBoxFirstButtonId + 1); });
  // In a Yes/No box the second button is "No", so the click answers IDNO.
  EXPECT_EQ(ShowMessageBox(nullptr, u"Create it?", u"/out", MB_YESNO), IDNO);
}

// The keyboard in a real box: the first button has the focus and Enter presses the focused
// button (Tab moves on); Escape answers the Cancel button where there is one and does nothing
// elsewhere; closing gives the default value.
TEST_F(UiKit, RealBoxesAnswerEnterAndEscape) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, unsigned>> keys;  // virtual key and modifiers, in order
    bool custom;   // the four-button "Replace existing file?" box, else a Yes/No/Cancel box
    UINT flags;    // the standard box's flags
    int expected;
  };
  // The custom box has default value 4 (Cancel), so the focus starts there; Tab moves it to
  // "Rename", value 3.
  const Case cases[] = {
      // The focus starts on the button of the default value (Cancel): Enter never replaces.
      {"Enter presses the default button", {{VK_RETURN, 0}}, true, 0, 4},
      {"Tab, Enter presses the one after it", {{VK_TAB, 0}, {VK_RETURN, 0}}, true, 0, 3},
      {"Escape answers Cancel", {{VK_ESCAPE, 0}}, true, 0, 4},
      {"Escape answers Cancel (no mnemonic)", {{VK_ESCAPE, 0}}, false, MB_YESNOCANCEL, IDCANCEL},
      {"Escape answers &Cancel", {{VK_ESCAPE, 0}}, false, MB_RETRYCANCEL, IDCANCEL},
      {"Enter in a standard box", {{VK_RETURN, 0}}, false, MB_YESNO, IDYES},
      // Without a Cancel button Escape leaves the box open; closing it then gives the default.
      {"Escape without Cancel", {{VK_ESCAPE, 0}}, false, MB_YESNO | MB_DEFBUTTON2, IDYES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ut::ScriptedPrompts prompts;
    prompts.ShowDialog();
    bool openAfterKeys = false;
    ut::OnNextModal([&](HWND box) {
      ut::PumpUntilIdle();  // the box is shown and active
      // Keys are sent in order to the box, e.g. Tab then Enter.
      for (const auto& [key, modifiers] : c.keys) ut::PressKey(box, key, modifiers);
      ut::PumpUntilIdle();
      // The box is still the active modal only if the keys left it open; it is then closed so the
      // call can return.
      openAfterKeys = ut::ActiveModal() == box;
      if (openAfterKeys) ut::CloseWindow(box);
    });
    const int answer =
        c.custom ? ShowCustomMessageBox(nullptr, u"t", u"Replace existing file?", u"Replace", 1,
                                        u"Cancel", 4, u"Rename", 3, u"Replace All", 2, 4)
                 : ShowMessageBox(nullptr, u"t", u"T", c.flags);
    EXPECT_EQ(answer, c.expected);
    // Only the "Escape without Cancel" case leaves the box open; the custom cases have flags 0, so
    // the condition is false for all of them, and there the answer is IDYES, the first button's
    // value, even with MB_DEFBUTTON2.
    EXPECT_EQ(openAfterKeys, c.keys[0].first == VK_ESCAPE && c.flags == (MB_YESNO | MB_DEFBUTTON2));
  }
}

// The box that does not wait: a scripted answer arrives before the call returns; a real box
// answers when a button, Escape or the close box ends it, and once taken away it never answers.
TEST_F(UiKit, OpenBoxesAnswerLater) {
  std::vector<int> answers;
  // Collects every answer handed to the callback, in order, so a missing or doubled answer shows.
  const auto note = [&answers](int value) { answers.push_back(value); };
  {
    ut::ScriptedPrompts prompts;
    prompts.Answer(IDNO);
    // A scripted answer opens no window: the call returns nullptr and the callback has already
    // run.
    EXPECT_EQ(OpenMessageBox(nullptr, u"Stop?", u"Calvix", MB_YESNO, note), nullptr);
    EXPECT_EQ(answers, std::vector<int>{IDNO});
  }
  struct Case {
    UINT flags;
    std::function<void(HWND)> end;
    std::vector<int> expected;
  };
  // Four ways to end a box: a click on "No", Escape where Cancel exists, the close box (first
  // button's value), and CloseMessageBox, which removes it with no answer at all.
  const Case cases[] = {
      {MB_YESNO, [](HWND box) { ut::Click(box, kMsgBoxFirstButtonId + 1); }, {IDNO}},
      {MB_YESNOCANCEL, [](HWND box) { ut::PressKey(box, VK_ESCAPE); }, {IDCANCEL}},
      {MB_YESNO, [](HWND box) { ut::CloseWindow(box); }, {IDYES}},
      {MB_YESNO, [](HWND box) { CloseMessageBox(box); }, {}},
  };
  for (const Case& c : cases) {
    answers.clear();
    ut::ScriptedPrompts prompts;
    prompts.ShowDialog();
    HWND box = OpenMessageBox(nullptr, u"Stop?", u"Calvix", c.flags, note);
    ASSERT_NE(box, nullptr);
    ut::PumpUntilIdle();
    EXPECT_TRUE(answers.empty());  // nothing until the box is ended
    c.end(box);
    ut::PumpUntilIdle();
    EXPECT_EQ(answers, c.expected) << c.flags;
    // Every way of ending the box destroys its window.
    EXPECT_FALSE(IsWindow(box));
  }
}

TEST_F(UiKit, RealBoxesShowTheSystemIconOfTheirKind) {
  SetDialogBackground(kBackgroundBitmapId, kDialogIconId, true);
  struct Case {
    UINT flags;
    int iconId;  // the icon resource the box must show
    const char* picture;
  };
  // A box without an icon flag shows the dialog icon set by SetDialogBackground above.
  const Case cases[] = {
      {MB_OK | MB_ICONERROR, IDI_ERROR, "ui-messagebox-error.png"},
      {MB_YESNO | MB_ICONQUESTION, IDI_QUESTION, "ui-messagebox-question.png"},
      {MB_OKCANCEL | MB_ICONWARNING, IDI_WARNING, "ui-messagebox-warning.png"},
      {MB_OK | MB_ICONINFORMATION, IDI_INFORMATION, "ui-messagebox-information.png"},
      {MB_OK, kDialogIconId, "ui-messagebox-plain.png"},
  };
  std::vector<QImage> iconAreas;
  for (const Case& c : cases) {
    ut::ScriptedPrompts prompts;
    prompts.ShowDialog();
    HICON shown = nullptr;
    // The icon's place in dialog units; it is mapped to pixels inside the callback, where the box
    // exists.
    RECT area{7, 23, 27, 43};
    const std::string file = std::string(CALVIX_BUILD_DIR "/") + c.picture;
    ut::OnNextModal([&](HWND box) {
      shown = ut::ControlIcon(box, kMsgBoxTextId);
      MapDialogRect(box, &area);
      EXPECT_TRUE(ut::SaveWindowPng(box, plat::FromUtf8(file)));
      ut::CloseWindow(box);
    });
    ShowMessageBox(nullptr, u"Something to say", u"Calvix", c.flags);
    EXPECT_EQ(prompts.Asked().size(), 1u);
    // LR_SHARED gives the shared handle of the icon, so equal handles mean the box shows that very
    // icon.
    HICON expected = static_cast<HICON>(
        LoadImageW(nullptr, MAKEINTRESOURCEW(c.iconId), IMAGE_ICON, 32, 32, LR_SHARED));
    ASSERT_NE(expected, nullptr) << c.iconId;
    EXPECT_EQ(shown, expected) << c.iconId;
    QImage shot(QString::fromStdString(file));
    ASSERT_FALSE(shot.isNull()) << c.picture;
    // The icon area is cut out of the saved picture so that the pictures, not just the handles,
    // can be compared.
    iconAreas.push_back(
        shot.copy(area.left, area.top, area.right - area.left, area.bottom - area.top));
  }
  // What the boxes show differs from kind to kind and from the dialog icon.
  for (size_t i = 0; i < iconAreas.size(); ++i) {
    for (size_t j = i + 1; j < iconAreas.size(); ++j) {
      EXPECT_NE(iconAreas[i], iconAreas[j]) << cases[i].picture << " " << cases[j].picture;
    }
  }
}

// ---- the dialog look ----

TEST_F(UiKit, BackgroundIsTintedFromItsGreyBase) {
  COLORREF face = GetSysColor(COLOR_BTNFACE);
  COLORREF c = 0;
  // With the tint the base grey becomes the button face colour; each channel may differ by 3.
  HBRUSH tinted = SetDialogBackground(kBackgroundBitmapId, kDialogIconId, true);
  ASSERT_TRUE(GetBrushColor(tinted, &c));
  EXPECT_NEAR(GetRValue(c), GetRValue(face), 3);
  EXPECT_NEAR(GetGValue(c), GetGValue(face), 3);
  EXPECT_NEAR(GetBValue(c), GetBValue(face), 3);
  EXPECT_NE(GetDialogIcon(false), nullptr);
  EXPECT_NE(GetDialogIcon(true), nullptr);

  // Without the tint the grey of the bitmap is kept, 192 in each channel.
  HBRUSH plain = SetDialogBackground(kBackgroundBitmapId, 0, false);
  ASSERT_TRUE(GetBrushColor(plain, &c));
  EXPECT_NEAR(GetRValue(c), 192, 3);
  EXPECT_NE(GetDialogIcon(false), nullptr);  // icon id 0 keeps the icons

  // Bitmap id -1 asks for a solid brush: the face colour with the tint, a middle grey of 128
  // without it.
  ASSERT_TRUE(GetBrushColor(SetDialogBackground(-1, 0, true), &c));
  EXPECT_EQ(c, face);
  ASSERT_TRUE(GetBrushColor(SetDialogBackground(-1, 0, false), &c));
  EXPECT_EQ(c, RGB(128, 128, 128));
  // An unknown bitmap falls back to the solid brush.
  ASSERT_TRUE(GetBrushColor(SetDialogBackground(4711, 0, true), &c));
  EXPECT_EQ(c, face);

  FreeDialogBackground();
  // After freeing, neither the brush nor the icons remain.
  EXPECT_EQ(GetDialogBackground(), nullptr);
  EXPECT_EQ(GetDialogIcon(true), nullptr);
}

TEST_F(UiKit, TintMovesEveryPaletteEntryAndClamps) {
  struct Case {
    uint8_t index;
    COLORREF tint;
    COLORREF expected;
  };
  static uint32_t palette[256];
  // A grey ramp with full alpha: entry i is (i, i, i).
  for (int i = 0; i < 256; ++i) palette[i] = 0xFF000000u | (i << 16) | (i << 8) | i;
  // The tint moves each channel by tint minus 192 and clamps to 0..255: for (255, 100, 0) that is
  // +63, -92, -192, so index 255 gives (255, 163, 63) and index 0 gives (63, 0, 0).
  const Case cases[] = {
      {192, RGB(212, 208, 200), RGB(212, 208, 200)},  // the base grey becomes the tint
      {255, RGB(255, 100, 0), RGB(255, 163, 63)},
      {0, RGB(255, 100, 0), RGB(63, 0, 0)},
  };
  for (const Case& c : cases) {
    static uint8_t pixel[1];
    pixel[0] = c.index;
    PaletteBitmap pb;
    pb.width = pb.height = 1;
    pb.indices = pixel;
    pb.palette = palette;
    // A 1 by 1 bitmap is registered under the same id in each case with that case's palette index,
    // so the brush's colour is that one entry tinted.
    RegisterBitmapResource(4712, pb);
    HBRUSH b = BuildBackgroundBrush(4712, &c.tint);
    COLORREF got = 0;
    ASSERT_TRUE(GetBrushColor(b, &got));
    EXPECT_EQ(got, c.expected) << int(c.index);
    // The brush from BuildBackgroundBrush belongs to the test, which deletes it.
    DeleteObject(b);
  }
}

// A captioned dialog template with no controls (a null item list and a count of 0).
const DialogTemplate kPlain{960, u"Plain", 100, 60, WS_CAPTION, 0, nullptr, 8, 0, nullptr, 0};
// Counts the WM_USER + 7 messages that reach PlainProc, to show the subclass passes them on.
int g_userMessages = 0;

// Handles only WM_USER + 7; for anything else it returns FALSE, so WM_CTLCOLORDLG gives 0 until
// the sheet is subclassed.
INT_PTR PlainProc(HWND, UINT msg, WPARAM, LPARAM) {
  if (msg == WM_USER + 7) {
    ++g_userMessages;
    return TRUE;
  }
  return FALSE;
}

TEST_F(UiKit, ColourAnswerAndSheetSubclass) {
  HBRUSH brush = SetDialogBackground(kBackgroundBitmapId, kDialogIconId, true);
  // The control and dialog colour messages are answered with the background brush, WM_INITDIALOG
  // with TRUE and other messages with 0.
  EXPECT_EQ(HandleCtlColor(nullptr, WM_CTLCOLORSTATIC, 0, 0), reinterpret_cast<INT_PTR>(brush));
  EXPECT_EQ(HandleCtlColor(nullptr, WM_CTLCOLORDLG, 0, 0), reinterpret_cast<INT_PTR>(brush));
  EXPECT_EQ(HandleCtlColor(nullptr, WM_INITDIALOG, 0, 0), TRUE);
  EXPECT_EQ(HandleCtlColor(nullptr, WM_COMMAND, 0, 0), 0);
  // A system colour change must still leave a background in place.
  HandleCtlColor(nullptr, WM_SYSCOLORCHANGE, 0, 0);
  EXPECT_NE(GetDialogBackground(), nullptr);

  HWND dlg = CreateDialogFromTemplate(kPlain, nullptr, PlainProc, 0);
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(SendMessageW(dlg, WM_CTLCOLORDLG, 0, 0), 0);
  SubclassSheet(dlg);
  SubclassSheet(dlg);  // harmless twice
  // Once subclassed, the dialog answers its colour message with the current background brush.
  EXPECT_EQ(SendMessageW(dlg, WM_CTLCOLORDLG, 0, 0), reinterpret_cast<LRESULT>(GetDialogBackground()));
  g_userMessages = 0;
  SendMessageW(dlg, WM_USER + 7, 0, 0);  // everything else reaches the window's own procedure
  EXPECT_EQ(g_userMessages, 1);
  UnsubclassSheet(dlg);
  // After UnsubclassSheet the dialog's own procedure answers again, and it gives 0.
  EXPECT_EQ(SendMessageW(dlg, WM_CTLCOLORDLG, 0, 0), 0);
  SendMessageW(dlg, WM_USER + 7, 0, 0);
  EXPECT_EQ(g_userMessages, 2);
  DestroyWindow(dlg);
}

// ---- taskbar progress ----

struct Recording : ITaskbarList3 {
  // Every call the taskbar code makes is logged here in order; refs starts at 1 as for a fresh
  // object.
  std::vector<std::string> calls;
  int refs = 1;
  bool failInit = false;
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG Release() override {
    calls.push_back("Release");
    return static_cast<ULONG>(--refs);
  }
  HRESULT HrInit() override {
    calls.push_back("HrInit");
    return failInit ? E_FAIL : S_OK;
  }
  HRESULT SetProgressValue(HWND, uint64_t done, uint64_t total) override {
    calls.push_back("Value " + std::to_string(done) + "/" + std::to_string(total));
    return S_OK;
  }
  HRESULT SetProgressState(HWND, TBPFLAG f) override {
    calls.push_back("State " + std::to_string(static_cast<int>(f)));
    return S_OK;
  }
};
// The factory below hands out this one recording object, so the test sees every call.
Recording* g_recording = nullptr;
ITaskbarList3* MakeRecording() { return g_recording; }

TEST_F(UiKit, TaskbarProgressDrivesTheTaskbarList) {
  Recording rec;
  g_recording = &rec;
  TaskbarListFactory old = SetTaskbarListFactory(MakeRecording);
  kxTaskBarProgress* p = CreateTaskBarProgress(nullptr);
  ASSERT_NE(p, nullptr);
  p->SetProgress(3, 10);
  p->SetProgress(-1, 5);
  p->SetState(kTaskBarError);
  delete p;
  // Creation gives HrInit and State 1 (indeterminate); each SetProgress gives a value and then
  // State 2 (normal); -1 reaches the list as 2^64 - 1; kTaskBarError gives State 4; delete gives
  // State 0 (no progress) and then Release.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"HrInit", "State 1", "Value 3/10", "State 2",
                                                 "Value 18446744073709551615/5", "State 2",
                                                 "State 4", "State 0", "Release"}));
  rec.calls.clear();
  rec.failInit = true;
  EXPECT_EQ(CreateTaskBarProgress(nullptr), nullptr);
  // When HrInit fails the object is released and no progress object is returned.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"HrInit", "Release"}));
  // The old factory is put back so that other tests get the usual taskbar list.
  SetTaskbarListFactory(old);
  g_recording = nullptr;
}

// ---- pump and command line ----

TEST_F(UiKit, PumpAnswersFalseAtAQuitAndLeavesItPosted) {
  EXPECT_TRUE(PumpMessages());
  PostQuitMessage(0);
  // A posted quit makes the pump answer false, and a second call answers false again, since the
  // quit is left in the queue.
  EXPECT_FALSE(PumpMessages());
  EXPECT_FALSE(PumpMessages());
  int code = -1;
  // TakeQuitMessage removes the quit and gives its exit code; afterwards the pump answers true
  // again.
  EXPECT_TRUE(TakeQuitMessage(&code));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(PumpMessages());
}

// The split list is a run of zero-terminated strings ended by an empty one; each step skips a
// string and its terminator, so "a", "bc" become {"a", "bc"}.
std::vector<WString> Arguments(const char16_t* list) {
  std::vector<WString> out;
  for (const char16_t* p = list; *p; p += plat::WStrLen(p) + 1) out.emplace_back(p);
  return out;
}

TEST(UiKitCommandLine, SplitsByBlanksAndQuotes) {
  struct Case {
    const char16_t* text;
    std::vector<WString> args;
  };
  // A quote starts a new argument even inside a word and a closing quote ends it, so "a b"c gives
  // "a b" and "c", an empty pair of quotes only separates (x""y gives x and y), and an unclosed
  // quote runs to the end.
  const Case cases[] = {
      {u"prog \"a b\"c x\"\"y", {u"prog", u"a b", u"c", u"x", u"y"}},
      {u"", {}},
      {u"   ", {}},
      {u"  one\ttwo  ", {u"one", u"two"}},
      {u"calvix -SILENT \"/my presets/p.cvp\" /data", {u"calvix", u"-SILENT", u"/my presets/p.cvp", u"/data"}},
      {u"a\"b c\"d", {u"a", u"b c", u"d"}},
      {u"\"open ended", {u"open ended"}},
  };
  for (const Case& c : cases) {
    WString list;
    int n = SplitCommandLineText(c.text, &list);
    EXPECT_EQ(n, static_cast<int>(c.args.size())) << plat::ToUtf8(c.text);
    EXPECT_EQ(Arguments(list.c_str()), c.args) << plat::ToUtf8(c.text);
    ASSERT_FALSE(list.empty());
    // Even with no arguments the list holds the empty string that ends it.
    EXPECT_EQ(list.back(), 0);  // ended by an empty string
  }
}

TEST(UiKitCommandLine, IsSplitOnceAndKept) {
  SetCommandLineText(u"prog \"a b\"c");
  int n = 0;
  const char16_t* first = SplitCommandLine(&n);
  EXPECT_EQ(n, 3);
  // The line is split once: a later call returns the same list, and a null count pointer is
  // accepted.
  EXPECT_EQ(SplitCommandLine(nullptr), first);
  EXPECT_EQ(Arguments(first), (std::vector<WString>{u"prog", u"a b", u"c"}));
  // Without a text the process's own arguments are used; the first is the program.
  SetCommandLineText(nullptr);
  const char16_t* own = SplitCommandLine(&n);
  ASSERT_GE(n, 1);
  // The process's first argument is the test program, whose name contains "test_ui".
  EXPECT_NE(plat::ToUtf8(own).find("test_ui"), std::string::npos);
}

// ---- folders, paths, help ----

TEST_F(UiKit, SpecialFoldersFollowTheXdgFolders) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
  std::string saved = oldConfig ? oldConfig : "";
  // Folder 1 follows XDG_CONFIG_HOME and start-up is its "autostart" sub-folder; without the
  // variable it is HOME plus "/.config".
  setenv("XDG_CONFIG_HOME", dir.path().toUtf8().constData(), 1);
  char16_t path[260];
  ASSERT_TRUE(GetSpecialFolder(1, path));
  EXPECT_EQ(plat::ToUtf8(path), dir.path().toStdString());
  ASSERT_TRUE(GetSpecialFolder(8, path));  // start-up
  EXPECT_EQ(plat::ToUtf8(path), dir.path().toStdString() + "/autostart");
  unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(GetSpecialFolder(1, path));
  EXPECT_EQ(plat::ToUtf8(path), std::string(std::getenv("HOME")) + "/.config");
  // The variable is put back if it was set; if it was not, it stays unset after unsetenv.
  if (oldConfig) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);

  ASSERT_TRUE(GetSpecialFolder(2, path));  // falls back to the Windows folder's stand-in
  EXPECT_EQ(WString(path), u"/usr");
  ASSERT_TRUE(GetSpecialFolder(3, path));
  EXPECT_EQ(WString(path), u"/usr/lib");
  EXPECT_FALSE(GetSpecialFolder(5, path));  // favourites: none on Linux
  EXPECT_FALSE(GetSpecialFolder(14, path));
  EXPECT_FALSE(GetSpecialFolder(-1, path));
}

TEST(UiKitPaths, LongPathIsThePathAndAlwaysTerminated) {
  char16_t out[260];
  GetLongPath(out, u"/home/user/Calvix/calvix");
  EXPECT_EQ(WString(out), u"/home/user/Calvix/calvix");
  WString longPath(400, u'a');
  GetLongPath(out, longPath.c_str());
  // The result buffer holds 260 characters, so a 400-character path keeps its first 259 and the
  // terminator.
  EXPECT_EQ(WString(out), WString(259, u'a'));
}

TEST_F(UiKit, HelpFallsBackToTheFirstDocumentThatExists) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  auto touch = [&](const char* name) {
    QFile f(dir.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  };
  // Without our guide (Calvix.html) the help control cannot open anything, and the other
  // documents are tried in their order.
  touch("Calvix.htm");
  // Only the first folderLength characters (the folder and its slash) are used; "ignored-tail"
  // lies beyond them.
  WString folder = plat::FromUtf8(dir.path().toStdString() + "/") + u"ignored-tail";
  int folderLength = static_cast<int>(dir.path().size()) + 1;
  ut::ScriptedPrompts prompts;
  // With no Calvix.html the fallbacks are tried, and the hook records the shell open of
  // Calvix.htm.
  OpenHelpFile(nullptr, folder.c_str(), folderLength, u"Calvix.chm", HH_HELP_CONTEXT, 9900);
  ASSERT_EQ(prompts.Asked().size(), 1u);
  EXPECT_EQ(plat::ToUtf8(prompts.Asked()[0].fileName), dir.path().toStdString() + "/Calvix.htm");
  touch("Calvix.pdf");
  // Once Calvix.pdf exists it is opened instead of Calvix.htm, so it comes earlier in the order;
  // the upper-case ".CHM" is accepted too.
  OpenHelpFile(nullptr, folder.c_str(), folderLength, u"Calvix.CHM", HH_HELP_CONTEXT, 9900);
  ASSERT_EQ(prompts.Asked().size(), 2u);
  EXPECT_EQ(plat::ToUtf8(prompts.Asked()[1].fileName), dir.path().toStdString() + "/Calvix.pdf");
  // Commands of the help control itself have no fallback; nor has a call without a file.
  OpenHelpFile(nullptr, folder.c_str(), folderLength, u"Calvix.chm", HH_TP_HELP_WM_HELP, 0);
  OpenHelpFile(nullptr, folder.c_str(), folderLength, nullptr, HH_CLOSE_ALL, 0);
  // Neither call asked the hook for anything.
  EXPECT_EQ(prompts.Asked().size(), 2u);
  prompts.AnswerShell(true);
  EXPECT_TRUE(OpenUrl("https://example.org/"));
  // OpenUrl goes through the same hook, with the address as the file name.
  EXPECT_EQ(prompts.Asked().back().fileName, u"https://example.org/");
}

// With the guide beside the program, the help control opens it at the topic's anchor: a topic
// given by number, or the topic of a control's (id, topic) pair.
TEST_F(UiKit, HelpOpensTheGuideAtTheTopic) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const char* name : {"Calvix.html", "Calvix.pdf"}) {
    QFile f(dir.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const WString folder = plat::FromUtf8(dir.path().toStdString() + "/");
  const int folderLength = static_cast<int>(folder.size());
  const std::string guide = dir.path().toStdString() + "/Calvix.html";
  ut::ScriptedPrompts prompts;
  prompts.AnswerShell(true);
  // A list of (control id, topic) pairs ended by zeros: control 210 has topic 9900.
  static DWORD table[4] = {210, 9900, 0, 0};
  struct Case {
    UINT command;
    DWORD_PTR data;
    std::string opened;
  } cases[] = {
      {HH_HELP_CONTEXT, 9901, guide + "#topic-9901"},
      {HH_HELP_CONTEXT, 9900, guide + "#topic-9900"},
      {HH_TP_HELP_WM_HELP, reinterpret_cast<DWORD_PTR>(table), guide + "#topic-9900"},
      {HH_DISPLAY_TOPIC, 0, guide},
  };
  for (const Case& c : cases) {
    const size_t before = prompts.Asked().size();
    OpenHelpFile(nullptr, folder.c_str(), folderLength, u"Calvix.chm", c.command, c.data);
    ASSERT_EQ(prompts.Asked().size(), before + 1) << c.opened;
    EXPECT_EQ(prompts.Asked().back().kind, plat::ui::PromptKind::ShellOpen);
    EXPECT_EQ(plat::ToUtf8(prompts.Asked().back().fileName), c.opened);
  }
  // Closing the help windows opens nothing.
  OpenHelpFile(nullptr, folder.c_str(), folderLength, nullptr, HH_CLOSE_ALL, 0);
  // Only the four cases opened anything.
  EXPECT_EQ(prompts.Asked().size(), std::size(cases));
}

// Without a desktop (no handler, no display) the guide's place is printed.
// Without a program that can show the guide (no desktop here, or no launcher on a desktop), the
// guide's place is printed and a box names it, so that the person can open it by hand.
TEST_F(UiKit, HelpThatCannotOpenPrintsAndShowsWhereTheGuideIs) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  {
    QFile f(dir.filePath(QStringLiteral("Calvix.html")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const WString folder = plat::FromUtf8(dir.path().toStdString() + "/");
  std::vector<plat::ui::Prompt> boxes;
  // Message boxes are recorded and answered with OK; any other prompt, such as the shell open, is
  // shown for real and finds no program to show the guide.
  plat::ui::PromptHandler old = plat::ui::SetPromptHandler([&boxes](plat::ui::Prompt& p) {
    if (p.kind != plat::ui::PromptKind::MessageBox) return plat::ui::PromptAction::ShowDialog;
    boxes.push_back(p);
    p.value = IDOK;
    return plat::ui::PromptAction::Answered;
  });
  // The guide's place is printed on standard output, so the output is captured to compare.
  testing::internal::CaptureStdout();
  OpenHelpFile(nullptr, folder.c_str(), static_cast<int>(folder.size()), u"Calvix.chm",
               HH_HELP_CONTEXT, 9901);
  const std::string printed = testing::internal::GetCapturedStdout();
  plat::ui::SetPromptHandler(old);
  const std::string guide = dir.path().toStdString() + "/Calvix.html#topic-9901";
  // One line: "Calvix help: " then the full path with the topic's anchor.
  EXPECT_EQ(printed, "Calvix help: " + guide + "\n");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, u"Calvix help");
  EXPECT_NE(boxes[0].text.find(u"The guide could not be opened"), WString::npos);
  EXPECT_NE(boxes[0].text.find(plat::FromUtf8(guide)), WString::npos) << plat::ToUtf8(boxes[0].text);
}

// The guide shipped beside the program has a section for every help topic the program opens.
TEST(UserGuide, HasAnAnchorForEveryHelpTopic) {
  QFile guide(QStringLiteral(CALVIX_BUILD_DIR "/Calvix.html"));
  ASSERT_TRUE(guide.open(QIODevice::ReadOnly)) << "the build puts Calvix.html beside the program";
  const QByteArray text = guide.readAll();
  // The two topics the help tests open must each have a section with the matching id.
  for (const char* anchor : {"id=\"topic-9900\"", "id=\"topic-9901\""}) {
    EXPECT_TRUE(text.contains(anchor)) << anchor;
  }
  // Every link inside the guide leads to an anchor that exists.
  int at = 0;
  while ((at = text.indexOf("href=\"#", at)) >= 0) {
    // Skips the seven characters of href="# to reach the anchor's name, which runs to the next
    // quote.
    at += 7;
    const QByteArray target = text.mid(at, text.indexOf('"', at) - at);
    EXPECT_TRUE(text.contains("id=\"" + target + "\"")) << target.constData();
  }
}

TEST_F(UiKit, PlainChoosersGoThroughTheHook) {
  ut::ScriptedPrompts prompts;
  // The save chooser is answered with a new file name, which is copied into the caller's buffer.
  prompts.AnswerFiles({u"/out/renamed.png"});
  char16_t path[260] = u"/out/photo.png";
  ASSERT_TRUE(ShowFileDialog(nullptr, path, 260, u"Please select a new output file name",
                             u"All files\0*.*\0", nullptr, true));
  EXPECT_EQ(WString(path), u"/out/renamed.png");
  EXPECT_EQ(prompts.Asked()[0].kind, plat::ui::PromptKind::SaveFile);
  // The hook is given the buffer's old path as its starting file.
  EXPECT_EQ(prompts.Asked()[0].fileName, u"/out/photo.png");

  char16_t folder[260] = u"/data/start";
  prompts.AnswerFolder(u"/data/chosen");
  ASSERT_TRUE(BrowseForFolder(nullptr, u"Please select a directory path", folder, true));
  EXPECT_EQ(WString(folder), u"/data/chosen");
  EXPECT_EQ(prompts.Asked()[1].folder, u"/data/start");
  prompts.Cancel();
  // A cancelled chooser answers false and leaves the buffer as it was; with false as the last
  // argument the prompt gets no starting folder.
  EXPECT_FALSE(BrowseForFolder(nullptr, u"t", folder, false));
  EXPECT_EQ(prompts.Asked()[2].folder, u"");
  EXPECT_EQ(WString(folder), u"/data/chosen");
}

TEST_F(UiKit, RealFileDialogIsSubclassedForTheBackground) {
  SetDialogBackground(kBackgroundBitmapId, kDialogIconId, true);
  ut::ScriptedPrompts prompts;
  prompts.ShowDialog();
  LRESULT colour = 0;
  ut::OnNextModal([&](HWND fd) {
    // A real file dialog answers its colour message with the background brush, so it is subclassed
    // like the sheets.
    colour = SendMessageW(fd, WM_CTLCOLORDLG, 0, 0);
    ut::FileDialogCancel(fd);
  });
  char16_t path[260] = u"";
  EXPECT_FALSE(ShowFileDialog(nullptr, path, 260, u"t", u"All files\0*.*\0", nullptr, false));
  EXPECT_EQ(colour, reinterpret_cast<LRESULT>(GetDialogBackground()));
}

// ---- icon columns ----

const DialogItem kCanvasItems[] = {{300, CtlKind::OwnerDrawButton, nullptr, 0, 0, 60, 100}};
// One owner-drawn button fills the whole canvas, so its WM_DRAWITEM draws the column.
const DialogTemplate kCanvas{961, u"Canvas", 60, 100, WS_CAPTION, 0, nullptr, 8, 0, kCanvasItems, 1};
// The icon cache DrawIconColumn fills; the test owns these icons and destroys them.
HICON g_cache[3];
const int kIconIds[3] = {7101, 7102, 7103};
// The centre of the button, recorded while drawing so that the test knows where to sample.
int g_centreX = 0, g_centreY = 0;

// Paints the button white, then draws the three 16-pixel icons 24 pixels apart in a column centred
// on the button's centre.
INT_PTR CanvasProc(HWND, UINT msg, WPARAM, LPARAM lParam) {
  if (msg != WM_DRAWITEM) return FALSE;
  auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
  FillRect(dis->hDC, &dis->rcItem, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  g_centreX = (dis->rcItem.left + dis->rcItem.right) / 2;
  g_centreY = (dis->rcItem.top + dis->rcItem.bottom) / 2;
  DrawIconColumn(dis->hDC, g_centreX, g_centreY, g_cache, kIconIds, 3, 16, 24);
  return TRUE;
}

TEST_F(UiKit, IconColumnIsCentredWithItsSpacing) {
  // Opaque red, green and blue, as ARGB values, so each icon can be told apart by its colour.
  const uint32_t colours[3] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
  for (int i = 0; i < 3; ++i) {
    std::vector<uint32_t> px(16 * 16, colours[i]);
    RegisterIconResource(kIconIds[i], 16, 16, px.data());
  }
  HWND dlg = CreateDialogFromTemplate(kCanvas, nullptr, CanvasProc, 0);
  ASSERT_NE(dlg, nullptr);
  std::string file = CALVIX_BUILD_DIR "/ui-iconcolumn.png";
  ASSERT_TRUE(ut::SaveWindowPng(dlg, plat::FromUtf8(file)));
  QImage shot(QString::fromStdString(file));
  ASSERT_FALSE(shot.isNull());
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(g_cache[i], nullptr);  // loaded into the caller's cache
    // Icon i is centred 24 * (i - 1) pixels from the centre: 24 above, at the centre, 24 below.
    QColor c = shot.pixelColor(g_centreX, g_centreY + (i - 1) * 24);
    // The alpha bits are forced on, since only the colour is compared.
    EXPECT_EQ(c.rgb() | 0xFF000000u, colours[i]) << i;
  }
  // The gap between two icons is left white.
  EXPECT_EQ(shot.pixelColor(g_centreX, g_centreY - 12), QColor(255, 255, 255));
  DestroyWindow(dlg);
  // The handles are destroyed and cleared, so the cache is empty for a later run.
  for (HICON& h : g_cache) {
    DestroyIcon(h);
    h = nullptr;
  }
}

}  // namespace
