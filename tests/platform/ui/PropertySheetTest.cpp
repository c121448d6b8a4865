// The property-sheet wizard and the tabbed sheet: moving between pages by the Windows rules, the
// wizard buttons, Finish and Cancel, applying a tabbed sheet, pages that press buttons by
// themselves, and a long job on a page that a Cancel click interrupts.
#include <QElapsedTimer>

#include <string>
#include <vector>

#include "tests/platform/ui/UiTestSupport.h"

using namespace uitest_support;
namespace ut = plat::ui::test;

namespace {

const DialogItem kPageItems[] = {
    {1000, CtlKind::Static, u"A page", 5, 5, 100, 10},
    {1001, CtlKind::Edit, u"", 5, 20, 100, 12, WS_TABSTOP},
};
const DialogTemplate kPages[] = {
    {201, u"First", 200, 100, WS_CHILD, 0, nullptr, 8, 0, kPageItems, 2},
    {202, u"Second", 200, 100, WS_CHILD, 0, nullptr, 8, 0, kPageItems, 2},
    {203, u"Third", 200, 100, WS_CHILD, 0, nullptr, 8, 0, kPageItems, 2},
    {204, u"Fourth", 240, 120, WS_CHILD, 0, nullptr, 8, 0, kPageItems, 2},
};

// What each page answers.
struct PageConfig {
  LRESULT onNext = 0;
  LRESULT onBack = 0;
  LRESULT onSetActive = 0;
  LRESULT onKill = 0;
  LRESULT onFinish = 0;
  LRESULT onQueryCancel = 0;
  LRESULT onApply = PSNRET_NOERROR;
  int selectOnNext = -1;  // select this page with PSM_SETCURSEL and stay (-1 none)
  bool pressNextWhenShown = false;
  bool pressFinishWhenShown = false;
};
PageConfig g_cfg[4];
std::vector<std::string> g_events;
LPARAM g_pageParam[4];
HWND g_pageParent[4];

const char* CodeName(UINT code) {
  switch (code) {
    case PSN_SETACTIVE: return "SETACTIVE";
    case PSN_KILLACTIVE: return "KILLACTIVE";
    case PSN_APPLY: return "APPLY";
    case PSN_RESET: return "RESET";
    case PSN_HELP: return "HELP";
    case PSN_WIZBACK: return "WIZBACK";
    case PSN_WIZNEXT: return "WIZNEXT";
    case PSN_WIZFINISH: return "WIZFINISH";
    case PSN_QUERYCANCEL: return "QUERYCANCEL";
    default: return "?";
  }
}

INT_PTR PageProc(HWND page, UINT msg, WPARAM, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    auto* psp = reinterpret_cast<PROPSHEETPAGEW*>(lParam);
    SetWindowLongPtrW(page, DWLP_USER, psp->lParam);
    g_pageParam[psp->lParam] = psp->lParam + 100;
    g_pageParent[psp->lParam] = GetParent(page);
    return TRUE;
  }
  if (msg != WM_NOTIFY) return FALSE;
  int index = static_cast<int>(GetWindowLongPtrW(page, DWLP_USER));
  auto* hdr = reinterpret_cast<NMHDR*>(lParam);
  HWND sheet = hdr->hwndFrom;
  EXPECT_EQ(sheet, GetParent(page));
  g_events.push_back(std::to_string(index) + ":" + CodeName(hdr->code));
  const PageConfig& c = g_cfg[index];
  LRESULT r = 0;
  switch (hdr->code) {
    case PSN_SETACTIVE:
      r = c.onSetActive;
      if (r == 0 && c.pressNextWhenShown) {
        PostMessageW(sheet, PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_NEXT);
        PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_NEXT, 0);
      }
      if (r == 0 && c.pressFinishWhenShown) {
        PostMessageW(sheet, PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_FINISH);
        PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_FINISH, 0);
      }
      break;
    case PSN_KILLACTIVE: r = c.onKill; break;
    case PSN_WIZNEXT:
      r = c.onNext;
      if (c.selectOnNext >= 0) {
        r = -1;
        SetWindowLongPtrW(page, DWLP_MSGRESULT, r);  // set before the nested selection
        SendMessageW(sheet, PSM_SETCURSEL, static_cast<WPARAM>(c.selectOnNext), 0);
        return TRUE;
      }
      break;
    case PSN_WIZBACK: r = c.onBack; break;
    case PSN_WIZFINISH: r = c.onFinish; break;
    case PSN_QUERYCANCEL: r = c.onQueryCancel; break;
    case PSN_APPLY: r = c.onApply; break;
    default: break;
  }
  SetWindowLongPtrW(page, DWLP_MSGRESULT, r);
  return TRUE;
}

PROPSHEETPAGEW g_psp[4];

PROPSHEETHEADERW Header(bool wizard, int pages) {
  for (int i = 0; i < pages; ++i) {
    g_psp[i] = PROPSHEETPAGEW{};
    g_psp[i].dwSize = sizeof(PROPSHEETPAGEW);
    g_psp[i].dwFlags = PSP_HASHELP;
    g_psp[i].pszTemplate = MAKEINTRESOURCEW(201 + i);
    g_psp[i].pfnDlgProc = PageProc;
    g_psp[i].lParam = i;
  }
  PROPSHEETHEADERW h{};
  h.dwSize = sizeof(h);
  h.dwFlags = PSH_PROPSHEETPAGE | PSH_HASHELP | (wizard ? PSH_WIZARD : PSH_NOAPPLYNOW);
  h.pszCaption = wizard ? nullptr : u"File options";
  h.nPages = static_cast<UINT>(pages);
  h.ppsp = g_psp;
  return h;
}

std::vector<std::string> TakeEvents() {
  std::vector<std::string> e = g_events;
  g_events.clear();
  return e;
}

class PropertySheet : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    for (const DialogTemplate& t : kPages) RegisterDialogTemplate(&t);
    for (PageConfig& c : g_cfg) c = PageConfig{};
    g_events.clear();
  }
};

using Events = std::vector<std::string>;

TEST_F(PropertySheet, WizardMovesBetweenPagesByThePagesAnswers) {
  bool ran = false;
  ut::OnNextModal([&](HWND sheet) {
    ran = true;
    EXPECT_EQ(ut::SheetPageIndex(sheet), 0);
    EXPECT_EQ(TakeEvents(), Events{"0:SETACTIVE"});
    EXPECT_EQ(ut::SheetPage(sheet, 2), nullptr);  // pages are made when first shown
    EXPECT_EQ(g_pageParent[0], sheet);
    EXPECT_EQ(g_pageParam[0], 100);

    ut::PressSheetButton(sheet, PSBTN_NEXT);
    EXPECT_EQ(ut::SheetPageIndex(sheet), 1);
    EXPECT_EQ(TakeEvents(), (Events{"0:WIZNEXT", "0:KILLACTIVE", "1:SETACTIVE"}));

    // A page that refuses Next stays.
    g_cfg[1].onNext = -1;
    ut::Click(sheet, ID_PSNEXT);
    EXPECT_EQ(ut::SheetPageIndex(sheet), 1);
    EXPECT_EQ(TakeEvents(), Events{"1:WIZNEXT"});

    // A dialog id jumps to that page.
    g_cfg[1].onNext = 204;
    ut::Click(sheet, ID_PSNEXT);
    EXPECT_EQ(ut::SheetPageIndex(sheet), 3);
    EXPECT_EQ(TakeEvents(), (Events{"1:WIZNEXT", "1:KILLACTIVE", "3:SETACTIVE"}));

    // Back to the previous page, which skips itself (-1) in the direction of travel.
    g_cfg[2].onSetActive = -1;
    ut::Click(sheet, ID_PSBACK);
    EXPECT_EQ(ut::SheetPageIndex(sheet), 1);
    EXPECT_EQ(TakeEvents(), (Events{"3:WIZBACK", "3:KILLACTIVE", "2:SETACTIVE", "1:SETACTIVE"}));

    // Forward again: the skipping page passes to the next one.
    g_cfg[1].onNext = 0;
    ut::Click(sheet, ID_PSNEXT);
    EXPECT_EQ(ut::SheetPageIndex(sheet), 3);
    EXPECT_EQ(TakeEvents(), (Events{"1:WIZNEXT", "1:KILLACTIVE", "2:SETACTIVE", "3:SETACTIVE"}));

    // A page that refuses to be left keeps the wizard where it is.
    g_cfg[3].onKill = TRUE;
    ut::Click(sheet, ID_PSBACK);
    EXPECT_EQ(ut::SheetPageIndex(sheet), 3);
    g_cfg[3].onKill = 0;
    TakeEvents();

    // The page selects its own target with PSM_SETCURSEL and answers -1, as the wizard's
    // pages of this program do.
    g_cfg[3].selectOnNext = 0;
    ut::Click(sheet, ID_PSNEXT);
    EXPECT_EQ(ut::SheetPageIndex(sheet), 0);
    EXPECT_EQ(TakeEvents(), (Events{"3:WIZNEXT", "3:KILLACTIVE", "0:SETACTIVE"}));

    // Finish replaces Next; a page that answers non-zero keeps the wizard open.
    PostMessageW(sheet, PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_FINISH);
    ut::PumpUntilIdle();
    EXPECT_TRUE(ut::IsVisible(sheet, ID_PSFINISH));
    EXPECT_FALSE(ut::IsVisible(sheet, ID_PSNEXT));
    g_cfg[0].onFinish = TRUE;
    ut::Click(sheet, ID_PSFINISH);
    EXPECT_TRUE(IsWindow(sheet));
    g_cfg[0].onFinish = 0;
    ut::Click(sheet, ID_PSFINISH);
  });
  PROPSHEETHEADERW h = Header(true, 4);
  EXPECT_EQ(PropertySheetW(&h), 1);
  EXPECT_TRUE(ran);
}

TEST_F(PropertySheet, WizardButtonsTextsTitleAndHelp) {
  ut::OnNextModal([](HWND sheet) {
    PostMessageW(sheet, PSM_SETWIZBUTTONS, 0, PSWIZB_NEXT);
    {
      char16_t title[32] = u"Select input files";
      PostMessageW(sheet, PSM_SETTITLEW, 0, reinterpret_cast<LPARAM>(title));
      title[0] = 0;
    }
    ut::PumpUntilIdle();
    EXPECT_EQ(ut::SheetWizardButtons(sheet), PSWIZB_NEXT);
    EXPECT_FALSE(ut::IsEnabled(sheet, ID_PSBACK));
    EXPECT_EQ(ut::WindowText(sheet), u"Select input files");
    // A disabled button cannot be pressed, not even by message.
    ut::PressSheetButton(sheet, PSBTN_BACK);
    ut::Click(sheet, ID_PSNEXT);
    EXPECT_EQ(ut::SheetPageIndex(sheet), 1);
    SetDlgItemTextW(sheet, ID_PSNEXT, u"Start >");
    EXPECT_EQ(ut::GetText(sheet, ID_PSNEXT), u"Start >");
    // A picture of the whole wizard, as the page screenshots are taken.
    EXPECT_TRUE(ut::SaveWindowPng(sheet, plat::FromUtf8(CALVIX_BUILD_DIR "/ui-wizard.png")));
    TakeEvents();
    ut::Click(sheet, IDHELP);
    EXPECT_EQ(TakeEvents(), Events{"1:HELP"});
    // Cancel asks the active page; TRUE keeps the wizard open.
    g_cfg[1].onQueryCancel = TRUE;
    ut::Click(sheet, IDCANCEL);
    EXPECT_EQ(TakeEvents(), Events{"1:QUERYCANCEL"});
    g_cfg[1].onQueryCancel = FALSE;
    ut::CloseWindow(sheet);  // the close box is Cancel
  });
  PROPSHEETHEADERW h = Header(true, 3);
  EXPECT_EQ(PropertySheetW(&h), 0);
  EXPECT_EQ(TakeEvents(), (Events{"1:QUERYCANCEL", "0:RESET", "1:RESET"}));
}

TEST_F(PropertySheet, WizardButtonsAnswerTheirAltKeys) {
  ut::OnNextModal([](HWND sheet) {
    EXPECT_EQ(ut::GetText(sheet, ID_PSBACK), u"< &Back");
    EXPECT_EQ(ut::GetText(sheet, ID_PSNEXT), u"&Next >");
    EXPECT_EQ(ut::GetText(sheet, ID_PSFINISH), u"&Finish");
    ut::PumpUntilIdle();
    ut::PressKey(sheet, 'N', ut::kKeyAlt);
    ut::PumpUntilIdle();
    EXPECT_EQ(ut::SheetPageIndex(sheet), 1);
    ut::PressKey(sheet, 'B', ut::kKeyAlt);
    ut::PumpUntilIdle();
    EXPECT_EQ(ut::SheetPageIndex(sheet), 0);
    // A disabled button's key does nothing.
    PostMessageW(sheet, PSM_SETWIZBUTTONS, 0, PSWIZB_NEXT);
    ut::PumpUntilIdle();
    TakeEvents();
    ut::PressKey(sheet, 'B', ut::kKeyAlt);
    ut::PumpUntilIdle();
    EXPECT_EQ(ut::SheetPageIndex(sheet), 0);
    EXPECT_EQ(TakeEvents(), Events{});
    // Finish in place of Next: Alt+F finishes, Alt+N (hidden Next) does not move on.
    PostMessageW(sheet, PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_FINISH);
    ut::PumpUntilIdle();
    ut::PressKey(sheet, 'N', ut::kKeyAlt);
    ut::PumpUntilIdle();
    EXPECT_EQ(ut::SheetPageIndex(sheet), 0);
    ut::PressKey(sheet, 'F', ut::kKeyAlt);
  });
  PROPSHEETHEADERW h = Header(true, 3);
  EXPECT_EQ(PropertySheetW(&h), 1);
  EXPECT_EQ(TakeEvents(), (Events{"0:WIZFINISH"}));
}

// After Next or Back the focus is on the first control of the page shown that takes it, as a
// wizard does; it never stays on the button that was clicked or falls to Cancel, where Space
// would close the wizard. A page without such a control gives it to Next.
TEST_F(PropertySheet, TheFocusGoesToTheFirstControlOfThePageShown) {
  std::vector<int> pages;
  std::vector<int> focused;  // the control id with the focus after each move
  ut::OnNextModal([&](HWND sheet) {
    const auto click = [&](int button) {
      ut::PumpUntilIdle();
      ut::PostClick(sheet, button);  // a real click, which gives the button the focus first
      ut::PumpUntilIdle();
      pages.push_back(ut::SheetPageIndex(sheet));
      HWND focus = ut::FocusControl();
      focused.push_back(focus ? GetDlgCtrlID(focus) : 0);
    };
    click(ID_PSNEXT);
    click(ID_PSNEXT);
    click(ID_PSBACK);
    // Space goes to the focused edit: the wizard stays open on its page.
    if (HWND focus = ut::FocusControl()) ut::PressKey(focus, VK_SPACE);
    ut::PumpUntilIdle();
    pages.push_back(ut::SheetPageIndex(sheet));
    // The first page's edit is disabled: Next takes the focus there.
    HWND first = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_INDEXTOHWND, 0, 0));
    EnableWindow(GetDlgItem(first, 1001), FALSE);
    click(ID_PSBACK);
    ut::PressSheetButton(sheet, PSBTN_CANCEL);
  });
  PROPSHEETHEADERW h = Header(true, 3);
  EXPECT_EQ(PropertySheetW(&h), 0);
  EXPECT_EQ(pages, (std::vector<int>{1, 2, 1, 1, 0}));
  EXPECT_EQ(focused, (std::vector<int>{1001, 1001, 1001, ID_PSNEXT}));
}

TEST_F(PropertySheet, PagesThatPressButtonsThemselvesRunTheWizardUnattended) {
  g_cfg[0].pressNextWhenShown = true;
  g_cfg[1].onSetActive = -1;  // a page that does not apply
  g_cfg[2].pressNextWhenShown = true;
  g_cfg[3].pressFinishWhenShown = true;
  PROPSHEETHEADERW h = Header(true, 4);
  EXPECT_EQ(PropertySheetW(&h), 1);
  std::vector<std::string> shown;
  for (const std::string& e : g_events) {
    if (e.find("SETACTIVE") != std::string::npos) shown.push_back(e);
  }
  EXPECT_EQ(shown, (Events{"0:SETACTIVE", "1:SETACTIVE", "2:SETACTIVE", "3:SETACTIVE"}));
}

TEST_F(PropertySheet, TabbedSheetAppliesEveryPageThatWasOpened) {
  ut::OnNextModal([](HWND sheet) {
    EXPECT_EQ(ut::WindowText(sheet), u"File options");
    EXPECT_FALSE(ut::IsVisible(sheet, ID_APPLY_NOW));
    TakeEvents();
    // Only the page that was shown is applied.
    g_cfg[0].onApply = PSNRET_INVALID_NOCHANGEPAGE;
    ut::Click(sheet, IDOK);
    EXPECT_EQ(TakeEvents(), (Events{"0:KILLACTIVE", "0:APPLY"}));
    EXPECT_TRUE(IsWindow(sheet));
    g_cfg[0].onApply = PSNRET_NOERROR;

    // Switching tabs asks the page being left.
    SendMessageW(sheet, PSM_SETCURSEL, 1, 0);
    EXPECT_EQ(ut::SheetPageIndex(sheet), 1);
    g_cfg[1].onKill = TRUE;
    EXPECT_FALSE(SendMessageW(sheet, PSM_SETCURSEL, 0, 0));
    EXPECT_EQ(ut::SheetPageIndex(sheet), 1);
    g_cfg[1].onKill = 0;
    SendMessageW(sheet, PSM_SETCURSEL, 0, 0);
    TakeEvents();

    // A page that answers PSNRET_INVALID is shown and the sheet stays.
    g_cfg[1].onApply = PSNRET_INVALID;
    ut::Click(sheet, IDOK);
    EXPECT_EQ(ut::SheetPageIndex(sheet), 1);
    EXPECT_TRUE(IsWindow(sheet));
    EXPECT_EQ(TakeEvents(), (Events{"0:KILLACTIVE", "0:APPLY", "1:APPLY", "0:KILLACTIVE",
                                    "1:SETACTIVE"}));
    g_cfg[1].onApply = PSNRET_NOERROR;
    ut::PressKey(sheet, VK_RETURN);  // Enter is OK
  });
  PROPSHEETHEADERW h = Header(false, 2);
  EXPECT_EQ(PropertySheetW(&h), 1);
  EXPECT_EQ(TakeEvents(), (Events{"1:KILLACTIVE", "0:APPLY", "1:APPLY"}));
}

TEST_F(PropertySheet, TabbedSheetCancelLeavesEverythingUnapplied) {
  ut::OnNextModal([](HWND sheet) { ut::PressKey(sheet, VK_ESCAPE); });
  PROPSHEETHEADERW h = Header(false, 2);
  EXPECT_EQ(PropertySheetW(&h), 0);
  for (const std::string& e : g_events) EXPECT_EQ(e.find("APPLY"), std::string::npos) << e;
}

TEST_F(PropertySheet, RefusesSheetsWithoutPagesOrTemplates) {
  PROPSHEETHEADERW h = Header(true, 2);
  h.nPages = 0;
  EXPECT_EQ(PropertySheetW(&h), -1);
  h = Header(true, 2);
  g_psp[1].pszTemplate = MAKEINTRESOURCEW(29999);
  EXPECT_EQ(PropertySheetW(&h), -1);
}

// ---- a long job on a page, interrupted by the sheet's Cancel button ----

bool g_running = false;
int g_loops = 0;
bool g_finishedEarly = false;

INT_PTR ProcessingProc(HWND page, UINT msg, WPARAM, LPARAM lParam) {
  switch (msg) {
    case WM_USER: {
      g_running = true;
      QElapsedTimer t;
      t.start();
      while (g_running && t.elapsed() < 5000) {
        ++g_loops;
        ProcessPendingMessages();
      }
      g_finishedEarly = t.elapsed() < 4000;
      g_running = false;
      // The job is over: the sheet is closed the way the batch closes it.
      PostMessageW(GetParent(page), PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
      return TRUE;
    }
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lParam);
      g_events.push_back(std::string("P:") + CodeName(hdr->code));
      LRESULT r = 0;
      if (hdr->code == PSN_SETACTIVE) {
        PostMessageW(page, WM_USER, 0, 0);
      } else if (hdr->code == PSN_QUERYCANCEL && g_running) {
        if (MessageBoxW(hdr->hwndFrom, u"Are you sure you want to cancel the ongoing batch?",
                        u"Calvix", MB_YESNO) == IDYES) {
          g_running = false;
        }
        r = TRUE;  // the sheet stays in both cases
      }
      SetWindowLongPtrW(page, DWLP_MSGRESULT, r);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

TEST_F(PropertySheet, CancelClickedDuringALongJobReachesThePageThroughThePump) {
  ut::ScriptedPrompts prompts;
  prompts.Answer(IDYES);
  g_loops = 0;
  g_finishedEarly = false;
  PROPSHEETPAGEW psp{};
  psp.dwSize = sizeof(psp);
  psp.pszTemplate = MAKEINTRESOURCEW(201);
  psp.pfnDlgProc = ProcessingProc;
  PROPSHEETHEADERW h{};
  h.dwSize = sizeof(h);
  h.dwFlags = PSH_PROPSHEETPAGE | PSH_WIZARD;
  h.nPages = 1;
  h.ppsp = &psp;
  // The click is queued once the wizard runs; it is handled by the pump inside the job.
  ut::OnNextModal([](HWND sheet) { EXPECT_TRUE(ut::PostClick(sheet, IDCANCEL)); });
  EXPECT_EQ(PropertySheetW(&h), 0);
  ASSERT_EQ(prompts.Asked().size(), 1u);
  EXPECT_EQ(prompts.Asked()[0].text, u"Are you sure you want to cancel the ongoing batch?");
  EXPECT_TRUE(g_finishedEarly);
  EXPECT_GT(g_loops, 0);
  // First Cancel: asked and kept open; second (posted at the end of the job): closed.
  int queries = 0;
  for (const std::string& e : g_events) queries += e == "P:QUERYCANCEL";
  EXPECT_EQ(queries, 2);
}

}  // namespace
