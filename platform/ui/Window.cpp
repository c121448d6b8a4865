// Window records, message sending and the window functions common to every kind.
#include <QApplication>
#include <QCursor>
#include <QHash>
#include <QScreen>
#include <QThread>

#include <unordered_set>

#include "platform/ui/Prompt.h"
#include "platform/ui/UiInternal.h"
#include "platform/ui/Win32.h"

// The structures that the records own are complete in the sources that make them; the record's
// destructor lives here, where every one of them is known.
#include "platform/ui/UiParts.h"

HWND__::HWND__() = default;
HWND__::~HWND__() { magic = 0; }

namespace plat::ui::detail {
namespace {

// Every record made by NewWindow and not yet freed. Live checks membership here before reading a
// record, so a freed pointer is never dereferenced. Only the widget's destroyed handler removes
// entries, so a record without a widget stays here after DestroyRecord marks it dead.
std::unordered_set<HWND> g_live;
// Maps each registered widget to its record; FromWidget looks up a widget and then its QObject
// parents here.
QHash<const QObject*, HWND> g_byWidget;

// False both when no application object exists yet and when the caller runs on any thread other
// than the application's.
bool OnUiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace

// Copies at most maxCount - 1 UTF-16 units and always writes a terminator. It returns the count
// without the terminator: "Hello" with maxCount 4 gives "Hel" and 3, and maxCount 1 gives an empty
// string and 0.
int CopyText(const QString& text, char16_t* buffer, int maxCount) {
  if (!buffer || maxCount <= 0) return 0;
  int n = static_cast<int>(text.size());
  if (n > maxCount - 1) n = maxCount - 1;
  for (int i = 0; i < n; ++i) buffer[i] = static_cast<char16_t>(text.at(i).unicode());
  buffer[n] = 0;
  return n;
}

// Drops each single '&' and keeps one '&' from each "&&" pair. "Save && &Exit" becomes "Save &
// Exit", "&&&x" becomes "&x", and a lone trailing '&' is dropped.
QString StripMnemonics(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    QChar c = text.at(i);
    if (c == QLatin1Char('&')) {
      if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&')) {
        out.append(c);
        ++i;
      }
      continue;
    }
    out.append(c);
  }
  return out;
}

// A record marked dead counts as gone even while it is still in g_live. The set lookup comes
// first, so the dead flag is read only from records that still exist.
HWND Live(HWND hwnd) {
  if (!hwnd) return nullptr;
  auto it = g_live.find(hwnd);
  if (it == g_live.end()) return nullptr;
  return hwnd->dead ? nullptr : hwnd;
}

// The loop walks up from the widget, so an inner widget that has no record of its own resolves to
// the nearest registered ancestor. If that ancestor's record is dead, the result is null; the walk
// does not go further up.
HWND FromWidget(const QObject* widget) {
  for (const QObject* o = widget; o; o = o->parent()) {
    auto it = g_byWidget.constFind(o);
    if (it != g_byWidget.constEnd()) return Live(it.value());
  }
  return nullptr;
}

// Each record starts with ClassProc as its procedure. It is linked into its parent's children only
// if the parent is live.
HWND NewWindow(WndKind kind, QWidget* widget, HWND parent, int id, DWORD style) {
  HWND h = new HWND__();
  h->kind = kind;
  h->widget = widget;
  h->parent = parent;
  h->id = id;
  h->style = style;
  h->wndProc = &ClassProc;
  g_live.insert(h);
  if (widget) {
    g_byWidget.insert(widget, h);
    // The record lives exactly as long as its widget: destruction removes both lookups and frees
    // the record.
    QObject::connect(widget, &QObject::destroyed, [h](QObject* obj) {
      g_byWidget.remove(obj);
      g_live.erase(h);
      delete h;
    });
  }
  if (parent && Live(parent)) parent->children.push_back(h);
  return h;
}

// Sends WM_DESTROY while the record is still live, then marks it dead and unlinks it. The widget
// is only hidden and scheduled with deleteLater; the record itself is freed later by the destroyed
// handler.
void DestroyRecord(HWND hwnd, bool deleteWidget) {
  HWND h = Live(hwnd);
  if (!h) return;
  // WM_DESTROY goes to the window first, then to its children.
  if (h->wndProc) SendMessageW(h, WM_DESTROY, 0, 0);
  // The WM_DESTROY handler may already have destroyed this window; in that case the rest is
  // skipped.
  if (!Live(h)) return;
  // The loop works on a copy because each recursive call erases its child from this vector, which
  // would invalidate the iterator.
  std::vector<HWND> children = h->children;
  for (HWND c : children) {
    // Dialog and sheet children get a full destroy with their own WM_DESTROY, but their widgets
    // are not deleted here. Other children are only marked dead and receive no message.
    if (Live(c) && (c->kind == WndKind::Dialog || c->kind == WndKind::Sheet)) {
      DestroyRecord(c, false);
    } else if (Live(c)) {
      c->dead = true;
    }
  }
  h->dead = true;
  // This checks g_live rather than Live, so the record is unlinked even from a parent that is
  // already marked dead.
  if (h->parent && g_live.count(h->parent)) {
    auto& sib = h->parent->children;
    for (auto it = sib.begin(); it != sib.end(); ++it) {
      if (*it == h) {
        sib.erase(it);
        break;
      }
    }
  }
  if (deleteWidget && h->widget) {
    QWidget* w = h->widget;
    w->hide();
    w->deleteLater();
  }
  WakeModalLoops();
}

// Dispatches on the record's kind. When GWLP_WNDPROC replaces this procedure, the replacement can
// still reach it through CallWindowProcW with the old value.
LRESULT ClassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND h = Live(hwnd);
  if (!h) return 0;
  switch (h->kind) {
    case WndKind::Dialog:
      return DialogDefProc(h, msg, wParam, lParam);
    case WndKind::Sheet:
      return SheetProc(h, msg, wParam, lParam);
    case WndKind::FileDialog:
      return FileDialogProc(h, msg, wParam, lParam);
    case WndKind::ListView:
      return ListViewProc(h, msg, wParam, lParam);
    default:
      return ControlProc(h, msg, wParam, lParam);
  }
}

// Sends WM_COMMAND to the parent with the control's id and the code packed into wParam and the
// control in lParam. Nothing is sent while notifyGuard is set or when the parent is gone.
void NotifyCommand(HWND control, UINT code) {
  HWND c = Live(control);
  if (!c || c->notifyGuard) return;
  HWND dlg = Live(c->parent);
  if (!dlg) return;
  SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(static_cast<uint32_t>(c->id), code),
               reinterpret_cast<LPARAM>(c));
}

// Fills hwndFrom and idFrom into the caller's header before sending, so hdr must not be null. The
// header's other fields are left to the caller, and the parent's WM_NOTIFY result is returned.
LRESULT NotifyParent(HWND control, NMHDR* hdr) {
  HWND c = Live(control);
  if (!c) return 0;
  HWND dlg = Live(c->parent);
  if (!dlg) return 0;
  hdr->hwndFrom = c;
  hdr->idFrom = static_cast<UINT_PTR>(c->id);
  return SendMessageW(dlg, WM_NOTIFY, static_cast<WPARAM>(c->id), reinterpret_cast<LPARAM>(hdr));
}

}  // namespace plat::ui::detail

using namespace plat::ui::detail;
using plat::WString;

// ---------------------------------------------------------------------------------------------

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!OnUiThread()) return 0;  // windows belong to the UI thread
  // The call is synchronous; unknown or dead handles and records without a procedure yield 0.
  HWND h = Live(hwnd);
  if (!h || !h->wndProc) return 0;
  return h->wndProc(h, msg, wParam, lParam);
}

LRESULT SendDlgItemMessageW(HWND dlg, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
  // A missing item makes GetDlgItem return null, so the call returns 0.
  return SendMessageW(GetDlgItem(dlg, id), msg, wParam, lParam);
}

// ---- titles ----

namespace plat::ui::detail {
namespace {

// -1 means no progress shown; 42 gives "42% - ".
QString ProgressPrefix(int percent) {
  return percent < 0 ? QString() : QString::number(percent) + QStringLiteral("% - ");
}

}  // namespace

void SetWindowTitleText(HWND hwnd, const QString& text) {
  HWND h = Live(hwnd);
  if (!h || !h->widget) return;
  // The current progress prefix is always put in front, so callers pass only the plain title.
  h->widget->setWindowTitle(ProgressPrefix(h->titleProgress) + text);
}

QString WindowTitleText(HWND hwnd) {
  HWND h = Live(hwnd);
  if (!h || !h->widget) return QString();
  QString title = h->widget->windowTitle();
  const QString prefix = ProgressPrefix(h->titleProgress);
  // The prefix is removed only when the title really starts with it.
  if (!prefix.isEmpty() && title.startsWith(prefix)) title.remove(0, prefix.size());
  return title;
}

// Clamps the value to -1..100, so 150 becomes 100 and -5 becomes -1. The plain title is read
// before titleProgress changes because WindowTitleText strips the current prefix. For example,
// "40% - Job" going to 41 reads "Job" and then writes "41% - Job"; reversing the order would keep
// the old prefix inside the text.
void SetTitleProgress(HWND hwnd, int percent) {
  HWND h = Live(hwnd);
  if (!h || !h->widget) return;
  if (percent > 100) percent = 100;
  if (percent < -1) percent = -1;
  if (percent == h->titleProgress) return;
  const QString title = WindowTitleText(h);
  h->titleProgress = percent;
  SetWindowTitleText(h, title);
}

}  // namespace plat::ui::detail

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Unlike SendMessageW, this does no UI-thread check; it only requires a live window and a
  // procedure.
  if (!proc || !Live(hwnd)) return 0;
  return proc(hwnd, msg, wParam, lParam);
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND h = Live(hwnd);
  if (!h || !h->widget) return 0;
  switch (msg) {
    case WM_SETTEXT:
      SetWindowTitleText(h, ToQ(reinterpret_cast<LPCWSTR>(lParam)));
      return TRUE;
    case WM_GETTEXT:
      return CopyText(WindowTitleText(h), reinterpret_cast<char16_t*>(lParam),
                      static_cast<int>(wParam));
    case WM_GETTEXTLENGTH:
      // The length counts UTF-16 units of the title without the progress prefix.
      return WindowTitleText(h).size();
    case WM_SETICON: {
      // Any wParam other than ICON_BIG counts as the small icon. The handle is stored even if it
      // is not a live icon, and the previous handle of that size is returned. Only a top-level
      // widget gets the icon shown.
      HICON old = wParam == ICON_BIG ? h->bigIcon : h->smallIcon;
      HICON icon = reinterpret_cast<HICON>(lParam);
      (wParam == ICON_BIG ? h->bigIcon : h->smallIcon) = icon;
      if (HICON__* ic = LiveIcon(icon)) {
        if (h->widget->isWindow()) h->widget->setWindowIcon(ic->icon);
      }
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_CHANGEUISTATE:
      // The focus mark belongs to the whole window: the toolkit's styles draw it while the
      // window counts as driven by the keyboard.
      if ((HIWORD(wParam) & UISF_HIDEFOCUS) &&
          (LOWORD(wParam) == UIS_CLEAR || LOWORD(wParam) == UIS_SET)) {
        QWidget* window = h->widget->window();
        window->setAttribute(Qt::WA_KeyboardFocusChange, LOWORD(wParam) == UIS_CLEAR);
        window->update();
        if (QWidget* focus = window->focusWidget()) focus->update();
      }
      return 0;
    case WM_HELP:
      // Help requests travel up to the parent until someone answers them.
      if (!h->topLevel && h->parent) return SendMessageW(h->parent, msg, wParam, lParam);
      return 0;
    default:
      return 0;
  }
}

BOOL IsWindow(HWND hwnd) { return Live(hwnd) ? TRUE : FALSE; }

// This tests WA_ForceDisabled, the widget's own disabled flag, so a control inside a disabled
// parent still reports enabled.
BOOL IsWindowEnabled(HWND hwnd) {
  HWND h = Live(hwnd);
  if (!h || !h->widget) return FALSE;
  return h->widget->testAttribute(Qt::WA_ForceDisabled) ? FALSE : TRUE;
}

BOOL IsWindowVisible(HWND hwnd) {
  HWND h = Live(hwnd);
  if (!h || !h->widget) return FALSE;
  return h->widget->isVisible() ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
  HWND h = Live(hwnd);
  if (!h || !h->widget) return FALSE;
  return h->widget->window()->isMinimized() ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  HWND h = Live(hwnd);
  if (!h || !h->widget) return FALSE;
  // Returns TRUE when the window was disabled before the call, not whether the call succeeded.
  BOOL wasDisabled = h->widget->testAttribute(Qt::WA_ForceDisabled) ? TRUE : FALSE;
  h->widget->setEnabled(enable != FALSE);
  return wasDisabled;
}

BOOL ShowWindow(HWND hwnd, int cmd) {
  HWND h = Live(hwnd);
  if (!h || !h->widget) return FALSE;
  QWidget* w = h->widget;
  BOOL wasVisible = w->isVisible() ? TRUE : FALSE;
  // Minimize and maximize apply only to top-level widgets and do nothing to child widgets. Restore
  // shows a child normally, and every other command just shows. The return value is the visibility
  // before the call.
  switch (cmd) {
    case SW_HIDE:
      w->hide();
      break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
      if (w->isWindow()) w->showMinimized();
      break;
    case SW_SHOWMAXIMIZED:
      if (w->isWindow()) w->showMaximized();
      break;
    case SW_RESTORE:
      if (w->isWindow()) w->showNormal();
      else w->show();
      break;
    default:
      w->show();
      break;
  }
  return wasVisible;
}

// Two passes prefer a non-dialog child with the id. If a sheet page dialog and a control both have
// id 5, the control is returned; the dialog only as a fallback.
HWND GetDlgItem(HWND dlg, int id) {
  HWND d = Live(dlg);
  if (!d) return nullptr;
  for (HWND c : d->children) {
    if (Live(c) && c->id == id && c->kind != WndKind::Dialog) return c;
  }
  for (HWND c : d->children) {
    if (Live(c) && c->id == id) return c;
  }
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
  HWND h = Live(hwnd);
  return h ? h->id : 0;
}

HWND GetParent(HWND hwnd) {
  HWND h = Live(hwnd);
  // Returns null when the parent is dead, even if the record still points to it.
  return h ? Live(h->parent) : nullptr;
}

HWND GetFocus() {
  QWidget* w = QApplication::focusWidget();
  // The focused toolkit widget is mapped through its parents to the nearest record.
  return w ? FromWidget(w) : nullptr;
}

HWND SetFocus(HWND hwnd) {
  HWND previous = GetFocus();
  HWND h = Live(hwnd);
  if (h && h->widget) {
    // A top-level window is activated first, so the focus lands in the active window.
    if (h->widget->isWindow()) h->widget->activateWindow();
    h->widget->setFocus(Qt::OtherFocusReason);
  }
  return previous;
}

BOOL SetForegroundWindow(HWND hwnd) {
  HWND h = Live(hwnd);
  if (!h || !h->widget) return FALSE;
  QWidget* w = h->widget->window();
  RaiseWindow(w);
  w->activateWindow();
  return TRUE;
}

BOOL FlashWindow(HWND hwnd, BOOL invert) {
  HWND h = Live(hwnd);
  if (!h || !h->widget) return FALSE;
  // Alerts for 1000 ms only when invert is set and the program is neither unattended nor
  // offscreen. TRUE is returned in every case once the window is valid.
  if (invert && !plat::ui::IsUnattended() && !plat::ui::IsOffscreen()) {
    QApplication::alert(h->widget->window(), 1000);
  }
  return TRUE;
}

BOOL MessageBeep(UINT type) {
  (void)type;
  if (!plat::ui::IsUnattended() && !plat::ui::IsOffscreen() && QApplication::instance()) {
    QApplication::beep();
  }
  return TRUE;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  if (!Live(hwnd)) return FALSE;
  // Null text is sent as an empty string; the result is whatever the procedure answers to
  // WM_SETTEXT.
  return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u"")) ? TRUE
                                                                                        : FALSE;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int maxCount) {
  // The buffer is emptied first, so a failing call still leaves a terminated empty string.
  if (buffer && maxCount > 0) buffer[0] = 0;
  if (!Live(hwnd) || !buffer || maxCount <= 0) return 0;
  return static_cast<int>(SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(maxCount),
                                       reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthW(HWND hwnd) {
  return static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

BOOL SetDlgItemTextW(HWND dlg, int id, LPCWSTR text) {
  return SetWindowTextW(GetDlgItem(dlg, id), text);
}

UINT GetDlgItemTextW(HWND dlg, int id, LPWSTR buffer, int maxCount) {
  return static_cast<UINT>(GetWindowTextW(GetDlgItem(dlg, id), buffer, maxCount));
}

BOOL SetDlgItemInt(HWND dlg, int id, UINT value, BOOL isSigned) {
  // Signed mode reinterprets the bits, so 0xFFFFFFFF is written as "-1".
  QString s = isSigned ? QString::number(static_cast<int>(value)) : QString::number(value);
  plat::WString w = FromQ(s);
  return SetDlgItemTextW(dlg, id, w.c_str());
}

// Reads up to 63 units and trims whitespace. Unsigned mode rejects negatives, and both modes
// reject values above 0xFFFFFFFF or below INT32_MIN. " -5 " signed gives 0xFFFFFFFB; unsigned it
// gives 0 with translated FALSE. Signed mode also accepts 4000000000.
UINT GetDlgItemInt(HWND dlg, int id, BOOL* translated, BOOL isSigned) {
  char16_t buf[64];
  GetDlgItemTextW(dlg, id, buf, 64);
  bool ok = false;
  QString s = QString::fromUtf16(buf).trimmed();
  qlonglong v = s.toLongLong(&ok);
  if (ok && !isSigned && v < 0) ok = false;
  if (ok && (v > 0xFFFFFFFFLL || v < INT32_MIN)) ok = false;
  if (translated) *translated = ok ? TRUE : FALSE;
  return ok ? static_cast<UINT>(v) : 0;
}

BOOL CheckDlgButton(HWND dlg, int id, UINT check) {
  HWND c = GetDlgItem(dlg, id);
  if (!c) return FALSE;
  SendMessageW(c, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dlg, int id) {
  return static_cast<UINT>(SendDlgItemMessageW(dlg, id, BM_GETCHECK, 0, 0));
}

BOOL CheckRadioButton(HWND dlg, int firstId, int lastId, int checkId) {
  HWND d = Live(dlg);
  if (!d) return FALSE;
  // Every live child whose id lies in the inclusive range gets a message: checkId is checked and
  // all others are unchecked. TRUE is returned even when no child matched.
  for (HWND c : d->children) {
    if (!Live(c) || c->id < firstId || c->id > lastId) continue;
    SendMessageW(c, BM_SETCHECK, c->id == checkId ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  return TRUE;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  HWND h = Live(hwnd);
  if (!h) return 0;
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(h->wndProc);
      // A zero value keeps the current procedure but still returns it as the old value.
      if (value) h->wndProc = reinterpret_cast<WNDPROC>(value);
      break;
    case GWLP_USERDATA:
      old = h->userData;
      h->userData = value;
      break;
    case GWLP_ID:
      old = h->id;
      h->id = static_cast<int>(value);
      break;
    case GWL_STYLE:
      old = h->style;
      h->style = static_cast<DWORD>(value);
      break;
    case DWLP_MSGRESULT:
      old = h->msgResult;
      h->msgResult = value;
      break;
    case DWLP_DLGPROC:
      old = reinterpret_cast<LONG_PTR>(h->dlgProc);
      h->dlgProc = reinterpret_cast<DLGPROC>(value);
      break;
    case DWLP_USER:
      old = h->dlgUser;
      h->dlgUser = value;
      break;
    default:
      break;
  }
  // Unknown indexes change nothing and return 0.
  return old;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  HWND h = Live(hwnd);
  if (!h) return 0;
  switch (index) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(h->wndProc);
    case GWLP_USERDATA:
      return h->userData;
    case GWLP_ID:
      return h->id;
    case GWL_STYLE: {
      DWORD s = h->style;
      // The visible and disabled bits are added from the widget's current state; this path can add
      // them but never clears stored ones.
      if (h->widget && h->widget->isVisible()) s |= WS_VISIBLE;
      if (h->widget && h->widget->testAttribute(Qt::WA_ForceDisabled)) s |= WS_DISABLED;
      return s;
    }
    case DWLP_MSGRESULT:
      return h->msgResult;
    case DWLP_DLGPROC:
      return reinterpret_cast<LONG_PTR>(h->dlgProc);
    case DWLP_USER:
      return h->dlgUser;
    default:
      return 0;
  }
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  HWND h = Live(hwnd);
  if (!h || !h->widget || !rect) return FALSE;
  *rect = RECT{0, 0, h->widget->width(), h->widget->height()};
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  HWND h = Live(hwnd);
  if (!h || !h->widget || !rect) return FALSE;
  QWidget* w = h->widget;
  QRect r;
  // A top-level window reports its frame; a child reports its own area mapped to screen
  // coordinates. In both cases right and bottom are left plus width and top plus height.
  if (w->isWindow()) {
    r = w->frameGeometry();
  } else {
    r = QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
  }
  *rect = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  (void)repaint;
  HWND h = Live(hwnd);
  if (!h || !h->widget) return FALSE;
  if (h->widget->isWindow()) {
    h->widget->move(x, y);
    h->widget->resize(width, height);
  } else {
    h->widget->setGeometry(x, y, width, height);
  }
  return TRUE;
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  HWND h = Live(hwnd);
  if (!h || !h->widget) return FALSE;
  QWidget* w = h->widget;
  if (!(flags & SWP_NOMOVE)) w->move(x, y);
  if (!(flags & SWP_NOSIZE)) w->resize(cx, cy);
  // insertAfter matters only as HWND_TOPMOST, which sets stays-on-top but is never cleared here.
  // Any z-order change raises the window. If both show and hide flags are given, hide runs last
  // and wins.
  if (!(flags & SWP_NOZORDER)) {
    if (insertAfter == HWND_TOPMOST && w->isWindow()) {
      w->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
    RaiseWindow(w);
  }
  if (flags & SWP_SHOWWINDOW) w->show();
  if (flags & SWP_HIDEWINDOW) w->hide();
  return TRUE;
}

BOOL MapDialogRect(HWND dlg, RECT* rect) {
  HWND d = Live(dlg);
  if (!d || !rect) return FALSE;
  // Scales by base/4 horizontally and base/8 vertically, rounding halves away from zero with a
  // 64-bit product. With baseX 6, 3 gives (18+2)/4 = 5 and -3 gives -5. With baseY 16, top 5 gives
  // (80+4)/8 = 10.
  auto mul = [](LONG v, int base, int div) {
    return static_cast<LONG>((static_cast<int64_t>(v) * base + (v >= 0 ? div / 2 : -div / 2)) /
                             div);
  };
  rect->left = mul(rect->left, d->baseX, 4);
  rect->right = mul(rect->right, d->baseX, 4);
  rect->top = mul(rect->top, d->baseY, 8);
  rect->bottom = mul(rect->bottom, d->baseY, 8);
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* pt) {
  HWND h = Live(hwnd);
  if (!h || !h->widget || !pt) return FALSE;
  QPoint p = h->widget->mapFromGlobal(QPoint(pt->x, pt->y));
  *pt = POINT{p.x(), p.y()};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* pt) {
  HWND h = Live(hwnd);
  if (!h || !h->widget || !pt) return FALSE;
  QPoint p = h->widget->mapToGlobal(QPoint(pt->x, pt->y));
  *pt = POINT{p.x(), p.y()};
  return TRUE;
}

BOOL GetCursorPos(POINT* pt) {
  if (!pt) return FALSE;
  QPoint p = QCursor::pos();
  *pt = POINT{p.x(), p.y()};
  return TRUE;
}

int GetSystemMetrics(int index) {
  switch (index) {
    // Only icon sizes are answered, at fixed values; every other index gives 0.
    case SM_CXICON:
    case SM_CYICON:
      return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    default:
      return 0;
  }
}

namespace {
// Only the addresses of these two objects serve as cursor handles; their contents are not read in
// this code.
HICON__ g_arrowCursor;
HICON__ g_waitCursor;
HCURSOR g_currentCursor = &g_arrowCursor;
}  // namespace

HCURSOR LoadCursorW(HINSTANCE inst, LPCWSTR name) {
  (void)inst;
  // Compares the name pointer with IDC_WAIT; every other name, null included, gives the arrow.
  if (name == IDC_WAIT) return &g_waitCursor;
  return &g_arrowCursor;
}

HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR previous = g_currentCursor;
  // Unknown handles, null included, become the arrow. The override cursor is pushed only on a
  // switch to wait and popped only on a switch back, so pushes and pops alternate.
  if (cursor != &g_arrowCursor && cursor != &g_waitCursor) cursor = &g_arrowCursor;
  if (cursor == previous) return previous;
  g_currentCursor = cursor;
  // Without a GUI application, only the remembered cursor changes.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    if (cursor == &g_waitCursor) {
      QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
      QGuiApplication::restoreOverrideCursor();
    }
  }
  return previous;
}

HINSTANCE GetModuleHandleW(LPCWSTR name) {
  (void)name;
  // Every name gives the same handle, the address of this static.
  static int instance;
  return reinterpret_cast<HINSTANCE>(&instance);
}
