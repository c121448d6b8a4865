// Property sheets: the wizard (Back, Next, Finish, Cancel, Help) and the tabbed sheet (OK, Cancel,
// Apply, Help), with the rules by which pages are activated, left, skipped and applied.
//
// Moving between wizard pages: Next sends PSN_WIZNEXT to the page; -1 keeps it, 0 goes to the next
// page, a dialog id goes to that page. The page being left gets PSN_KILLACTIVE (non-zero keeps
// it); the page being entered gets PSN_SETACTIVE (-1 skips it in the direction of travel, a dialog
// id goes there instead). Back works the same way with PSN_WIZBACK. Finish sends PSN_WIZFINISH
// (non-zero keeps the wizard open); Cancel sends PSN_QUERYCANCEL (non-zero keeps it open).
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include "platform/ui/UiInternal.h"
#include "platform/ui/UiParts.h"
#include "platform/ui/Win32.h"

namespace plat::ui::detail {
namespace {

SheetData* Data(HWND h) { return h ? h->sheet.get() : nullptr; }

// The sheet's top-level window. It paints with the brush from the WM_CTLCOLORDLG query, or with
// the palette when there is none, and it turns keys into button presses.
class SheetWidget : public QWidget {
 public:
  SheetWidget(QWidget* parent, Qt::WindowFlags f) : QWidget(parent, f) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    HWND h = FromWidget(this);
    QPainter p(this);
    if (!h) return;
    CtlColorAnswer a = AskCtlColor(h, WM_CTLCOLORDLG, h, &p);
    if (a.brush) {
      PaintBrush(p, rect(), a.brush, QPoint(0, 0));
    } else {
      p.fillRect(rect(), palette().window());
    }
  }
  void keyPressEvent(QKeyEvent* e) override {
    HWND h = FromWidget(this);
    SheetData* d = Data(h);
    if (!d) return QWidget::keyPressEvent(e);
    int key = e->key();
    // Escape is Cancel. Enter is OK on a tabbed sheet; on a wizard it is Finish while Finish is
    // visible, else Next. F1 is pressed only when a Help button was made.
    if (key == Qt::Key_Escape) {
      SendMessageW(h, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (!d->wizard) {
        SendMessageW(h, PSM_PRESSBUTTON, PSBTN_OK, 0);
      } else if (IsWindowVisible(d->finish)) {
        SendMessageW(h, PSM_PRESSBUTTON, PSBTN_FINISH, 0);
      } else {
        SendMessageW(h, PSM_PRESSBUTTON, PSBTN_NEXT, 0);
      }
    } else if (key == Qt::Key_F1) {
      if (d->help) SendMessageW(h, PSM_PRESSBUTTON, PSBTN_HELP, 0);
    } else {
      return QWidget::keyPressEvent(e);
    }
    e->accept();
  }
  // The window never closes by itself: WM_CLOSE goes to SheetProc, which presses Cancel, so a page
  // can still refuse through PSN_QUERYCANCEL.
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    if (HWND h = FromWidget(this)) SendMessageW(h, WM_CLOSE, 0, 0);
  }
};

// A page's template is its in-memory resource (with PSP_DLGINDIRECT) or an integer resource id. A
// named template gives nullptr, and PropertySheetW then fails with -1.
const DialogTemplate* PageTemplate(const PROPSHEETPAGEW& psp) {
  if (psp.dwFlags & PSP_DLGINDIRECT) return psp.pResource;
  if (psp.pszTemplate && IS_INTRESOURCE(psp.pszTemplate)) {
    return FindDialogTemplate(static_cast<int>(reinterpret_cast<uintptr_t>(psp.pszTemplate)));
  }
  return nullptr;
}

// Converts dialog units to pixels with rounding: x by bx/4 and y by by/8. With the base units 6
// and 13, cx 200 gives (1200+2)/4 = 300 and cy 100 gives (1300+4)/8 = 163.
QSize TemplatePixels(const DialogTemplate& t) {
  int bx = 6, by = 13;
  ComputeBaseUnits(DialogFont(t), &bx, &by);
  auto mul = [](int v, int base, int div) { return (v * base + div / 2) / div; };
  return QSize(mul(t.cx, bx, 4), mul(t.cy, by, 8));
}

// A sheet button whose Alt key presses it at once, as a click does (Qt would animate the press
// and click a moment later, after the page may have changed the buttons).
class SheetButton : public QPushButton {
 public:
  SheetButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::Shortcut) {
      if (isEnabled() && isVisible()) click();
      return true;
    }
    return QPushButton::event(e);
  }
};

// autoDefault is off, so Enter reaches SheetWidget::keyPressEvent instead of Qt's default button.
// A click is reported with BN_CLICKED, and SheetProc's WM_COMMAND case maps the button's id to a
// press.
HWND MakeButton(HWND sheet, QWidget* parent, QHBoxLayout* row, int id, const char16_t* text) {
  auto* b = new SheetButton(ToQ(text), parent);
  b->setAutoDefault(false);
  HWND h = NewWindow(WndKind::Button, b, sheet, id, 0);
  QObject::connect(b, &QAbstractButton::clicked, [h] { NotifyCommand(h, BN_CLICKED); });
  row->addWidget(b);
  return h;
}

// Sends a PSHNOTIFY from the sheet as WM_NOTIFY. A bad index or a page not yet built gives 0,
// which callers read as acceptance, so an unbuilt page never refuses.
LRESULT NotifyPage(HWND sheet, int index, UINT code, LPARAM lp = 0) {
  SheetData* d = Data(Live(sheet));
  if (!d || index < 0 || index >= static_cast<int>(d->pages.size())) return 0;
  HWND page = Live(d->pages[static_cast<size_t>(index)].hwnd);
  if (!page) return 0;
  PSHNOTIFY n{};
  n.hdr.hwndFrom = sheet;
  n.hdr.idFrom = 0;
  n.hdr.code = code;
  n.lParam = lp;
  return SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

// Pages are built lazily, on their first activation.
bool EnsurePage(HWND sheet, int index) {
  SheetData* d = Data(Live(sheet));
  if (!d || index < 0 || index >= static_cast<int>(d->pages.size())) return false;
  SheetPage& p = d->pages[static_cast<size_t>(index)];
  if (Live(p.hwnd)) return true;
  if (!p.tmpl || !d->stack) return false;
  // The page's procedure gets a pointer to the page's own copy of its description (the vector is
  // never resized after the sheet is built, so the pointer stays valid). The page's handle is
  // known to the sheet already while it initialises.
  BuildDialog(*p.tmpl, d->stack, sheet, false, p.psp.pfnDlgProc,
              reinterpret_cast<LPARAM>(&p.psp), &p.hwnd);
  // The page's initialisation may destroy the sheet, so the sheet and its data are looked up again
  // before the page is added to the stack.
  if (!Live(sheet)) return false;
  d = Data(sheet);
  HWND page = Live(d->pages[static_cast<size_t>(index)].hwnd);
  if (!page || !d->stack) return false;
  d->stack->addWidget(page->widget);
  return true;
}

// Maps a dialog template id to the first page using it; -1 when none does.
int IndexOfId(SheetData* d, LRESULT id) {
  for (size_t i = 0; i < d->pages.size(); ++i) {
    if (d->pages[i].tmpl && d->pages[i].tmpl->id == id) return static_cast<int>(i);
  }
  return -1;
}

// index must be in range; it is not checked here. tabGuard stops the tab bar's currentChanged
// handler from starting another SetCurSel.
void ShowPage(HWND sheet, int index) {
  SheetData* d = Data(Live(sheet));
  if (!d) return;
  HWND page = Live(d->pages[static_cast<size_t>(index)].hwnd);
  if (!page || !d->stack) return;
  d->current = index;
  d->stack->setCurrentWidget(page->widget);
  page->widget->show();
  if (d->tabs && d->tabs->currentIndex() != index) {
    d->tabGuard = true;
    d->tabs->setCurrentIndex(index);
    d->tabGuard = false;
  }
}

bool Usable(HWND button);

// A wizard gives the focus to the first control of the page it shows that takes the focus, else
// to Next (or Finish): the focus never stays on a button of the page that was left, or falls to
// Cancel, where Space would close the wizard.
void FocusPageStart(HWND sheet, int index) {
  SheetData* d = Data(Live(sheet));
  if (!d || !d->wizard) return;
  HWND page = Live(d->pages[static_cast<size_t>(index)].hwnd);
  if (!page) return;
  // Takes the first child, in the page's child order, that is live, enabled, shown and takes the
  // focus.
  for (HWND c : page->children) {
    if (!Live(c) || !c->widget) continue;
    QWidget* w = c->widget;
    if (w->focusPolicy() == Qt::NoFocus || !w->isEnabled() || w->isHidden()) continue;
    w->setFocus(Qt::OtherFocusReason);
    return;
  }
  for (HWND b : {d->next, d->finish}) {
    if (Usable(b)) {
      Live(b)->widget->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
}

// Moves to the page; dir (+1, -1) is the direction in which refusing pages are skipped.
bool SetCurSel(HWND sheet, int target, int dir) {
  SheetData* d = Data(Live(sheet));
  if (!d) return false;
  int n = static_cast<int>(d->pages.size());
  if (target < 0 || target >= n) return false;
  // Without a direction, travel is forward when the target is at or after the current page. From
  // page 3, a target of 1 skips backwards.
  if (dir == 0) dir = target >= d->current ? 1 : -1;
  int old = d->current;
  // The page being left can refuse with a non-zero PSN_KILLACTIVE, and then nothing changes.
  if (old >= 0 && NotifyPage(sheet, old, PSN_KILLACTIVE) != 0) return false;
  int t = target;
  // The guard bounds the loop at 2n+2 steps, so pages that send each other by id cannot loop
  // forever. For example, with 4 pages and a target of 1 going forward: page 1 answers -1, so t is
  // 2; page 2 answers 0 and is shown.
  for (int guard = 0; guard < 2 * n + 2 && t >= 0 && t < n; ++guard) {
    if (!EnsurePage(sheet, t)) break;
    LRESULT r = NotifyPage(sheet, t, PSN_SETACTIVE);
    // The page's handler may end or destroy the sheet.
    d = Data(Live(sheet));
    if (!d || d->ended) return false;
    if (r == 0) {
      ShowPage(sheet, t);
      FocusPageStart(sheet, t);
      return true;
    }
    if (r == -1) {
      t += dir;
      continue;
    }
    // An id that names no page ends the search, as does skipping past either end.
    int idx = IndexOfId(d, r);
    if (idx < 0) break;
    t = idx;
  }
  // No page accepted: the one shown before stays.
  if (old >= 0) {
    // The old page is activated again, so it sees PSN_SETACTIVE after its PSN_KILLACTIVE.
    NotifyPage(sheet, old, PSN_SETACTIVE);
    ShowPage(sheet, old);
  }
  return false;
}

// WakeModalLoops lets the modal loop in PropertySheetW recheck its condition and return.
void End(HWND sheet, INT_PTR result) {
  SheetData* d = Data(Live(sheet));
  if (!d) return;
  d->ended = true;
  d->result = result;
  WakeModalLoops();
}

// Next and Finish share one place. Either finish flag shows Finish and hides Next, and
// PSWIZB_DISABLEDFINISH shows it disabled. For example, PSWIZB_BACK|PSWIZB_DISABLEDFINISH gives
// Back enabled, Next hidden, and Finish shown but disabled.
void ApplyWizButtons(HWND sheet) {
  SheetData* d = Data(Live(sheet));
  if (!d || !d->wizard) return;
  LPARAM f = d->wizButtons;
  bool finishShown = (f & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
  EnableWindow(d->back, (f & PSWIZB_BACK) ? TRUE : FALSE);
  EnableWindow(d->next, (f & PSWIZB_NEXT) ? TRUE : FALSE);
  EnableWindow(d->finish, (f & PSWIZB_FINISH) ? TRUE : FALSE);
  ShowWindow(d->next, finishShown ? SW_HIDE : SW_SHOW);
  ShowWindow(d->finish, finishShown ? SW_SHOW : SW_HIDE);
}

// Wizard presses from keys or messages count only for a button that exists, is shown and is
// enabled.
bool Usable(HWND button) {
  HWND b = Live(button);
  return b && b->widget && !b->widget->isHidden() && IsWindowEnabled(b);
}

// -1 stays on the page, 0 moves to the adjacent page, and anything else is a dialog id. An unknown
// id, or a move past either end, does nothing.
void WizardMove(HWND sheet, bool forward) {
  SheetData* d = Data(Live(sheet));
  if (!d || d->current < 0) return;
  LRESULT r = NotifyPage(sheet, d->current, forward ? PSN_WIZNEXT : PSN_WIZBACK);
  d = Data(Live(sheet));
  if (!d || d->ended || r == -1) return;
  int target = r == 0 ? d->current + (forward ? 1 : -1) : IndexOfId(d, r);
  if (target < 0 || target >= static_cast<int>(d->pages.size())) return;
  SetCurSel(sheet, target, forward ? 1 : -1);
}

// Only the current page is asked through PSN_QUERYCANCEL. After that, every page built so far gets
// PSN_RESET, and the sheet ends with 0.
void Cancel(HWND sheet) {
  SheetData* d = Data(Live(sheet));
  if (!d) return;
  if (d->current >= 0 && NotifyPage(sheet, d->current, PSN_QUERYCANCEL) != 0) return;
  d = Data(Live(sheet));
  if (!d) return;
  for (size_t i = 0; i < d->pages.size(); ++i) {
    if (Live(d->pages[i].hwnd)) NotifyPage(sheet, static_cast<int>(i), PSN_RESET);
  }
  End(sheet, 0);
}

// Pages are applied in order, with lParam TRUE for OK. A refusal stops the loop, and pages already
// applied stay applied. PSNRET_INVALID switches to the refusing page; PSNRET_INVALID_NOCHANGEPAGE
// stays where it is. Only when every page accepts is the sheet marked applied and Apply disabled.
bool ApplyAll(HWND sheet, bool okPressed) {
  SheetData* d = Data(Live(sheet));
  if (!d) return false;
  if (d->current >= 0 && NotifyPage(sheet, d->current, PSN_KILLACTIVE) != 0) return false;
  for (size_t i = 0; i < d->pages.size(); ++i) {
    d = Data(Live(sheet));
    if (!d) return false;
    if (!Live(d->pages[i].hwnd)) continue;
    LRESULT r = NotifyPage(sheet, static_cast<int>(i), PSN_APPLY, okPressed ? TRUE : FALSE);
    if (r == PSNRET_INVALID) {
      // The refusing page is shown (it is activated again) and the sheet stays.
      SetCurSel(sheet, static_cast<int>(i), 0);
      return false;
    }
    if (r == PSNRET_INVALID_NOCHANGEPAGE) return false;
  }
  if ((d = Data(Live(sheet)))) {
    d->applied = true;
    if (d->apply) EnableWindow(d->apply, FALSE);
  }
  return true;
}

void Press(HWND sheet, WPARAM button) {
  SheetData* d = Data(Live(sheet));
  if (!d) return;
  switch (button) {
    case PSBTN_BACK:
      if (d->wizard && Usable(d->back)) WizardMove(sheet, false);
      break;
    case PSBTN_NEXT:
      if (d->wizard && Usable(d->next)) WizardMove(sheet, true);
      break;
    // On a tabbed sheet, PSBTN_FINISH falls through and acts as OK. A wizard's Finish ends with 1
    // unless the current page's PSN_WIZFINISH answers non-zero.
    case PSBTN_FINISH:
      if (d->wizard) {
        if (!Usable(d->finish)) break;
        if (d->current >= 0 && NotifyPage(sheet, d->current, PSN_WIZFINISH) != 0) break;
        End(sheet, 1);
        break;
      }
      [[fallthrough]];
    case PSBTN_OK:
      // OK ends with 1 only after every page has applied.
      if (!d->wizard && ApplyAll(sheet, true)) End(sheet, 1);
      break;
    case PSBTN_APPLYNOW:
      if (!d->wizard && Usable(d->apply)) ApplyAll(sheet, false);
      break;
    case PSBTN_CANCEL:
      Cancel(sheet);
      break;
    case PSBTN_HELP:
      if (d->help && d->current >= 0) NotifyPage(sheet, d->current, PSN_HELP);
      break;
    default:
      break;
  }
}

}  // namespace

// The sheet's window procedure. It gets button presses through WM_COMMAND and PSM_PRESSBUTTON, and
// pages drive it with the PSM_ messages.
LRESULT SheetProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND h = Live(hwnd);
  SheetData* d = Data(h);
  if (!d) return 0;
  switch (msg) {
    case PSM_SETCURSEL:
      return SetCurSel(h, static_cast<int>(wParam), 0) ? TRUE : FALSE;
    case PSM_SETCURSELID: {
      int idx = IndexOfId(d, lParam);
      return idx >= 0 && SetCurSel(h, idx, 0) ? TRUE : FALSE;
    }
    case PSM_SETWIZBUTTONS:
      d->wizButtons = lParam;
      ApplyWizButtons(h);
      return 0;
    case PSM_PRESSBUTTON:
      Press(h, wParam);
      return 0;
    case PSM_SETTITLEW: {
      auto text = reinterpret_cast<LPCWSTR>(lParam);
      // Resource ids and null titles are ignored; with PSH_PROPTITLE the title gets the
      // "Properties for " prefix.
      if (!text || IS_INTRESOURCE(text)) return 0;
      QString t = ToQ(text);
      if (wParam & PSH_PROPTITLE) t = QStringLiteral("Properties for ") + t;
      SetWindowTitleText(h, t);
      return 0;
    }
    case PSM_SETFINISHTEXTW: {
      auto text = reinterpret_cast<LPCWSTR>(lParam);
      // Replaces Back and Next with an enabled Finish that carries the new text.
      if (d->finish && text && !IS_INTRESOURCE(text)) {
        SetWindowTextW(d->finish, text);
        ShowWindow(d->back, SW_HIDE);
        ShowWindow(d->next, SW_HIDE);
        ShowWindow(d->finish, SW_SHOW);
        EnableWindow(d->finish, TRUE);
      }
      return 0;
    }
    case PSM_CHANGED:
      if (d->apply) EnableWindow(d->apply, TRUE);
      return 0;
    case PSM_UNCHANGED:
      if (d->apply) EnableWindow(d->apply, FALSE);
      return 0;
    case PSM_CANCELTOCLOSE:
      if (d->ok) SetWindowTextW(d->ok, u"Close");
      if (d->cancel) EnableWindow(d->cancel, FALSE);
      return 0;
    case PSM_APPLY:
      return ApplyAll(h, false) ? TRUE : FALSE;
    case PSM_GETCURRENTPAGEHWND:
      return d->current >= 0
                 ? reinterpret_cast<LRESULT>(Live(d->pages[static_cast<size_t>(d->current)].hwnd))
                 : 0;
    case PSM_INDEXTOHWND: {
      int i = static_cast<int>(wParam);
      if (i < 0 || i >= static_cast<int>(d->pages.size())) return 0;
      return reinterpret_cast<LRESULT>(Live(d->pages[static_cast<size_t>(i)].hwnd));
    }
    case PSM_HWNDTOINDEX:
      for (size_t i = 0; i < d->pages.size(); ++i) {
        // Compares the raw handle, so a page not yet built cannot be found; -1 when there is no
        // match.
        if (d->pages[i].hwnd == reinterpret_cast<HWND>(wParam)) return static_cast<LRESULT>(i);
      }
      return -1;
    case WM_COMMAND: {
      if (HIWORD(wParam) != BN_CLICKED) return 0;
      int id = LOWORD(wParam);
      if (id == ID_PSBACK) Press(h, PSBTN_BACK);
      else if (id == ID_PSNEXT) Press(h, PSBTN_NEXT);
      else if (id == ID_PSFINISH) Press(h, PSBTN_FINISH);
      else if (id == IDOK) Press(h, PSBTN_OK);
      else if (id == IDCANCEL) Press(h, PSBTN_CANCEL);
      else if (id == ID_APPLY_NOW) Press(h, PSBTN_APPLYNOW);
      else if (id == IDHELP) Press(h, PSBTN_HELP);
      return 0;
    }
    case WM_CLOSE:
      Press(h, PSBTN_CANCEL);
      return 0;
    case WM_SYSCOLORCHANGE:
      for (const SheetPage& p : d->pages) {
        if (Live(p.hwnd)) SendMessageW(p.hwnd, WM_SYSCOLORCHANGE, wParam, lParam);
      }
      return 0;
    case WM_CTLCOLORDLG:
    // The sheet's own colour queries get 0, that is, no brush.
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      return 0;
    default:
      return DefWindowProcW(h, msg, wParam, lParam);
  }
}

}  // namespace plat::ui::detail

using namespace plat::ui::detail;
using plat::WString;

// Returns -1 when there is no header or QApplication, when PSH_PROPSHEETPAGE is missing, when
// there are 0 or more than 64 pages, or when any page lacks a template. Otherwise it blocks until
// the sheet ends and returns 1 for OK or Finish and 0 for Cancel.
INT_PTR PropertySheetW(const PROPSHEETHEADERW* header) {
  if (!header || !QApplication::instance()) return -1;
  if (!(header->dwFlags & PSH_PROPSHEETPAGE) || !header->ppsp || header->nPages == 0 ||
      header->nPages > 64) {
    return -1;
  }
  auto data = std::make_unique<SheetData>();
  data->wizard = (header->dwFlags & PSH_WIZARD) != 0;
  data->flags = header->dwFlags;
  QSize pageSize(0, 0);
  const DialogTemplate* first = nullptr;
  for (UINT i = 0; i < header->nPages; ++i) {
    SheetPage p;
    // Each page keeps its own copy of its description; the address of that copy is what its
    // procedure receives.
    p.psp = header->ppsp[i];
    p.tmpl = PageTemplate(p.psp);
    if (!p.tmpl) return -1;
    if (!first) first = p.tmpl;
    // The page area fits the largest page: pages of 300x163 and 250x200 give 300x200.
    pageSize = pageSize.expandedTo(TemplatePixels(*p.tmpl));
    data->pages.push_back(p);
  }

  HWND owner = Live(header->hwndParent);
  Qt::WindowFlags wf = Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                       Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint |
                       Qt::WindowMinimizeButtonHint;
  auto* w = new SheetWidget(owner && owner->widget ? owner->widget->window() : nullptr, wf);
  HWND sheet = NewWindow(WndKind::Sheet, w, owner, 0, 0);
  sheet->topLevel = true;
  sheet->modal = true;
  // The sheet's font and base units come from the first page's template.
  sheet->font = DialogFont(*first);
  ComputeBaseUnits(sheet->font, &sheet->baseX, &sheet->baseY);
  w->setFont(sheet->font);
  sheet->sheet = std::move(data);
  SheetData* d = sheet->sheet.get();

  QString caption = ToQ(header->pszCaption);
  if ((header->dwFlags & PSH_PROPTITLE) && !caption.isEmpty()) {
    caption = QStringLiteral("Properties for ") + caption;
  }
  w->setWindowTitle(caption);
  if (header->dwFlags & PSH_USEICONID) {
    if (IS_INTRESOURCE(header->pszIcon)) {
      sheet->bigIcon = LoadIconResource(static_cast<int>(reinterpret_cast<uintptr_t>(header->pszIcon)), 32);
    }
  } else if (header->dwFlags & PSH_USEHICON) {
    sheet->bigIcon = header->hIcon;
  }
  if (HICON__* ic = LiveIcon(sheet->bigIcon)) w->setWindowIcon(ic->icon);

  auto* outer = new QVBoxLayout(w);
  outer->setContentsMargins(7, 7, 7, 7);
  outer->setSpacing(6);
  if (!d->wizard) {
    auto* tabs = new QTabBar(w);
    tabs->setDrawBase(true);
    tabs->setExpanding(false);
    for (const SheetPage& p : d->pages) {
      // A tab's text is the page's own title with PSP_USETITLE, else the template's title, with
      // mnemonics removed.
      QString t = (p.psp.dwFlags & PSP_USETITLE) && p.psp.pszTitle ? ToQ(p.psp.pszTitle)
                                                                   : ToQ(p.tmpl->title);
      tabs->addTab(StripMnemonics(t));
    }
    d->tabs = tabs;
    outer->addWidget(tabs);
    QObject::connect(tabs, &QTabBar::currentChanged, [sheet](int index) {
      SheetData* sd = Data(Live(sheet));
      // tabGuard skips the changes the sheet makes itself.
      if (!sd || sd->tabGuard || index == sd->current) return;
      if (!SetCurSel(sheet, index, 0)) {
        // The page being left refused: the tab goes back to it.
        if ((sd = Data(Live(sheet))) && sd->tabs) {
          sd->tabGuard = true;
          sd->tabs->setCurrentIndex(sd->current);
          sd->tabGuard = false;
        }
      }
    });
  }
  auto* stack = new QStackedWidget(w);
  // The stack has a fixed size, so pages never resize the sheet.
  stack->setFixedSize(pageSize);
  d->stack = stack;
  outer->addWidget(stack, 0, Qt::AlignLeft | Qt::AlignTop);
  if (d->wizard) {
    auto* line = new QFrame(w);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    outer->addWidget(line);
  }
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  if (d->wizard) {
    d->back = MakeButton(sheet, w, row, ID_PSBACK, u"< &Back");
    d->next = MakeButton(sheet, w, row, ID_PSNEXT, u"&Next >");
    d->finish = MakeButton(sheet, w, row, ID_PSFINISH, u"&Finish");
    row->addSpacing(8);
    d->cancel = MakeButton(sheet, w, row, IDCANCEL, u"Cancel");
  } else {
    d->ok = MakeButton(sheet, w, row, IDOK, u"OK");
    d->cancel = MakeButton(sheet, w, row, IDCANCEL, u"Cancel");
    if (!(header->dwFlags & PSH_NOAPPLYNOW)) {
      d->apply = MakeButton(sheet, w, row, ID_APPLY_NOW, u"&Apply");
      EnableWindow(d->apply, FALSE);
    }
  }
  if (header->dwFlags & PSH_HASHELP) d->help = MakeButton(sheet, w, row, IDHELP, u"Help");
  outer->addLayout(row);
  // Before any page has sent PSM_SETWIZBUTTONS, the buttons follow whatever wizButtons already
  // holds.
  ApplyWizButtons(sheet);
  w->setFixedSize(w->sizeHint());

  // A start page that is out of range becomes page 0.
  int start = static_cast<int>(header->nStartPage);
  if (start < 0 || start >= static_cast<int>(d->pages.size())) start = 0;
  // If every page refused activation and none is shown, the first page that can be built is shown
  // without PSN_SETACTIVE.
  if (!SetCurSel(sheet, start, 1) && Live(sheet) && Data(sheet)->current < 0) {
    // No page accepted activation: show the first one that can be made.
    for (int i = 0; i < static_cast<int>(Data(sheet)->pages.size()); ++i) {
      if (EnsurePage(sheet, i)) {
        ShowPage(sheet, i);
        break;
      }
    }
  }
  // Page initialisation may have destroyed the sheet.
  if (!Live(sheet)) return -1;
  INT_PTR result = 0;
  // A page may end the sheet while it is being activated; the window is then never shown and the
  // result is returned at once.
  if (!Data(sheet)->ended) {
    w->setWindowModality(Qt::ApplicationModal);
    CentreWindow(w, owner ? owner->widget.data() : nullptr);
    w->show();
    RaiseWindow(w);
    w->activateWindow();
    RunModalLoop(sheet, [sheet] { return !Live(sheet) || Data(sheet)->ended; });
  }
  // The record is destroyed in every case, and a sheet that was never ended gives 0.
  if (Live(sheet) && Data(sheet)->ended) result = Data(sheet)->result;
  DestroyRecord(sheet, true);
  return result;
}
