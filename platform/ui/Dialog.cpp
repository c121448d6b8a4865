// Dialogs built from templates: the dialog widget, the default dialog procedure, modal and
// modeless dialogs, and dropped files.
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QRawFont>
#include <QScreen>
#include <QUrl>

#include <cmath>
#include <map>
#include <unordered_set>

#include "platform/ui/Prompt.h"
#include "platform/ui/UiInternal.h"
#include "platform/ui/Win32.h"

namespace plat::ui::detail {
namespace {

// Template registry keyed by template id, built on first use. It stores the pointer, not a copy,
// so each registered template must stay alive while dialogs may still be built from it. A later
// registration with the same id replaces the earlier one.
std::map<int, const DialogTemplate*>& Templates() {
  static std::map<int, const DialogTemplate*> t;
  return t;
}

// Takes null and answers false. Owner-drawn controls count as push buttons, so Enter on one of
// them clicks it like an ordinary button.
bool IsPushButton(HWND c) {
  return c && (c->kind == WndKind::Button || c->kind == WndKind::OwnerDraw);
}

// The dialog record that directly owns the widget with the focus (a control of dlg), or null.
HWND FocusControlOf(HWND dlg) {
  HWND f = FromWidget(QApplication::focusWidget());
  // Only direct children of dlg count. Focus on a control inside a nested page gives null for the
  // outer dialog.
  if (f && f->parent == dlg) return f;
  return nullptr;
}

// Qt widget behind every dialog record. It turns painting, key presses and the window's close
// button into the messages the dialog procedure expects, so the procedure decides what happens.
class DialogWidget : public QWidget {
 public:
  DialogWidget(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    HWND h = FromWidget(this);
    QPainter p(this);
    if (!h) return;
    CtlColorAnswer a = AskCtlColor(h, WM_CTLCOLORDLG, h, &p);
    // The brush origin is the widget's offset from its top-level window, negated. A page placed at
    // (10, 20) inside the window gets origin (-10, -20), so a patterned brush lines up across
    // nested pages.
    QPoint origin = -mapTo(window(), QPoint(0, 0));
    // A brush comes back only when the procedure answered WM_CTLCOLORDLG with a live, non-null
    // brush. Any other answer paints the palette's window colour.
    if (a.brush) {
      PaintBrush(p, rect(), a.brush, origin);
    } else {
      p.fillRect(rect(), palette().window());
    }
  }

  void keyPressEvent(QKeyEvent* e) override {
    HWND h = FromWidget(this);
    if (!h) return QWidget::keyPressEvent(e);
    int key = e->key();
    // F1 reports the focused control when it belongs to this dialog and the dialog itself
    // otherwise. The cursor position is in global screen coordinates, and WM_HELP is sent
    // synchronously with a pointer to the stack HELPINFO.
    if (key == Qt::Key_F1) {
      HWND focus = FocusControlOf(h);
      HELPINFO hi{};
      hi.cbSize = sizeof(hi);
      hi.iContextType = HELPINFO_WINDOW;
      hi.iCtrlId = focus ? focus->id : 0;
      hi.hItemHandle = focus ? static_cast<HANDLE>(focus) : static_cast<HANDLE>(h);
      QPoint c = QCursor::pos();
      hi.MousePos = POINT{c.x(), c.y()};
      SendMessageW(h, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
      e->accept();
      return;
    }
    if (!h->topLevel) {
      // Pages and child dialogs leave Enter and Escape to the window around them, except Enter
      // on one of their own push buttons.
      if ((key == Qt::Key_Return || key == Qt::Key_Enter) && IsPushButton(FocusControlOf(h))) {
        HWND b = FocusControlOf(h);
        NotifyCommand(b, BN_CLICKED);
        e->accept();
        return;
      }
      e->ignore();
      return;
    }
    // Escape acts as a click on Cancel. A disabled Cancel button swallows the key, while a dialog
    // with no Cancel control still gets the command with a null control handle.
    if (key == Qt::Key_Escape) {
      HWND cancel = GetDlgItem(h, IDCANCEL);
      if (cancel && !IsWindowEnabled(cancel)) return;
      SendMessageW(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(cancel));
      e->accept();
      return;
    }
    // A focused push button of this dialog wins. Otherwise the default button id is used, or IDOK
    // when that id is 0. The command is sent even when no control has that id.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      HWND focus = FocusControlOf(h);
      int id = 0;
      HWND button = nullptr;
      if (IsPushButton(focus)) {
        id = focus->id;
        button = focus;
      } else {
        id = h->defaultButtonId ? h->defaultButtonId : IDOK;
        button = GetDlgItem(h, id);
      }
      if (button && !IsWindowEnabled(button)) return;
      SendMessageW(h, WM_COMMAND, MAKEWPARAM(static_cast<uint32_t>(id), BN_CLICKED),
                   reinterpret_cast<LPARAM>(button));
      e->accept();
      return;
    }
    QWidget::keyPressEvent(e);
  }

  // The widget never closes by itself. WM_CLOSE goes to the procedure, and if it leaves the
  // message alone, DialogDefProc turns it into a Cancel click.
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    if (HWND h = FromWidget(this)) SendMessageW(h, WM_CLOSE, 0, 0);
  }
};

// Accepts files dragged from the desktop onto a window that asked for them.
class DropFilter : public QObject {
 protected:
  // Installed by EnableDrop on each window that accepts files. Returning true consumes the event,
  // so the widget's own drag handling never sees file drags.
  bool eventFilter(QObject* obj, QEvent* e) override {
    switch (e->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* de = static_cast<QDropEvent*>(e);
        // Drags carrying no local file URL are passed on untouched, so the cursor shows that the
        // drop is refused.
        if (HasFiles(de->mimeData())) {
          de->acceptProposedAction();
          return true;
        }
        return false;
      }
      case QEvent::Drop: {
        auto* de = static_cast<QDropEvent*>(e);
        if (!HasFiles(de->mimeData())) return false;
        HWND h = FromWidget(obj);
        // The filter may still be installed after the window stopped asking for files. The flag is
        // checked here so that such a drop is not taken.
        if (!h || !h->acceptFiles) return false;
        std::vector<WString> paths;
        for (const QUrl& u : de->mimeData()->urls()) {
          // Non-local URLs in a mixed drag are dropped silently. Only paths on the local file
          // system reach the window.
          if (u.isLocalFile()) paths.push_back(FromQ(u.toLocalFile()));
        }
        de->acceptProposedAction();
        // The drop is over for the drag source as soon as this event returns; the window gets
        // WM_DROPFILES afterwards from the queue, so that what it does with the files (error
        // boxes included) never keeps the source waiting.
        const QPoint p = de->position().toPoint();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [h, paths = std::move(paths), p] { DeliverDrop(h, paths, POINT{p.x(), p.y()}); },
            Qt::QueuedConnection);
        return true;
      }
      default:
        return false;
    }
  }

 private:
  // True when at least one URL is a local file, which is the same test the Drop case uses to build
  // its path list.
  static bool HasFiles(const QMimeData* md) {
    if (!md || !md->hasUrls()) return false;
    for (const QUrl& u : md->urls()) {
      if (u.isLocalFile()) return true;
    }
    return false;
  }
};

DropFilter* GetDropFilter() {
  // One filter shared by all windows and parented to the application, so it is deleted with it.
  // QPointer becomes null if the filter is destroyed, and the next call then creates a new one.
  // Before the application exists this returns null.
  static QPointer<DropFilter> filter;
  if (!filter && QCoreApplication::instance()) {
    filter = new DropFilter();
    filter->setParent(QCoreApplication::instance());
  }
  return filter;
}

// Drop handles that are currently valid. The Drag* functions check membership, so a finished or
// unknown handle yields 0 or FALSE instead of being dereferenced.
std::unordered_set<HDROP>& LiveDrops() {
  static std::unordered_set<HDROP> drops;
  return drops;
}

bool IsWindowsFace(const QString& face) {
  // Case-insensitive list of face names that are always replaced by the platform's dialog family,
  // even when a font of that name is installed.
  static const char* const kFaces[] = {"MS Sans Serif", "MS Shell Dlg", "MS Shell Dlg 2",
                                       "Microsoft Sans Serif", "Tahoma", "Segoe UI", "System"};
  for (const char* f : kFaces) {
    if (face.compare(QLatin1String(f), Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

}  // namespace

QFont DialogFont(const DialogTemplate& tmpl) {
  QString face = ToQ(tmpl.font);
  QString family = ToQ(plat::ui::DialogFontFamily());
  // The template's face is used only when it is named, is not one of those faces, and is
  // installed. An empty face keeps the platform family.
  if (!face.isEmpty() && !IsWindowsFace(face) && QFontDatabase::families().contains(face)) {
    family = face;
  }
  // A point size of 0 or less becomes 8. A weight of 600 or more selects bold.
  return DialogFontOfSize(family, tmpl.pointSize > 0 ? tmpl.pointSize : 8,
                                    tmpl.weight >= 600);
}

// The dialog base units of a font as the designs' system computes them: the horizontal unit is
// the average width of the 52 letters A-Z and a-z, rounded ((width / 26 + 1) / 2); the vertical
// unit is the font's cell height, the ascent and descent the font declares for the screen
// (usWinAscent and usWinDescent of its OS/2 table) scaled to its pixel size and each rounded.
// A font without that table gives the toolkit's ascent and descent.
void ComputeBaseUnits(const QFont& font, int* baseX, int* baseY) {
  QFontMetrics fm(font);
  int width = fm.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Example: if the 52 letters measure 312 pixels, 312 / 26 = 12, plus 1 is 13, and halved with
  // integer division this gives 6. A zero result falls back to 6.
  int avg = (width / 26 + 1) / 2;
  *baseX = avg > 0 ? avg : 6;
  int height = fm.ascent() + fm.descent();
  QRawFont raw = QRawFont::fromFont(font);
  if (raw.isValid()) {
    const QByteArray os2 = raw.fontTable("OS/2");
    const QByteArray head = raw.fontTable("head");
    // usWinAscent and usWinDescent are at bytes 74 and 76 of every OS/2 table version that has
    // them (78 bytes and more); unitsPerEm at byte 18 of the head table.
    if (os2.size() >= 78 && head.size() >= 20) {
      // Reads a big-endian 16-bit value, the byte order of OpenType tables.
      auto u16 = [](const QByteArray& b, int at) {
        return static_cast<int>((static_cast<unsigned char>(b[at]) << 8) |
                                static_cast<unsigned char>(b[at + 1]));
      };
      const int unitsPerEm = u16(head, 18);
      const double pixels = raw.pixelSize();
      if (unitsPerEm > 0 && pixels > 0) {
        // Example: with unitsPerEm 2048 at 16 pixels, usWinAscent 2000 scales to 15.625 and rounds
        // to 16.
        const double scale = pixels / unitsPerEm;
        const int ascent = static_cast<int>(std::lround(u16(os2, 74) * scale));
        const int descent = static_cast<int>(std::lround(u16(os2, 76) * scale));
        if (ascent + descent > 0) height = ascent + descent;
      }
    }
  }
  *baseY = height > 0 ? height : 13;
}

QRect DialogUnitsToPixels(HWND dlg, int x, int y, int cx, int cy) {
  // The rectangle is converted through the dialog's record, so the base units must already be set.
  // BuildDialog computes them before the first call.
  RECT r{x, y, x + cx, y + cy};
  MapDialogRect(dlg, &r);
  return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// The procedure sets colours and background mode on a temporary device context that carries the
// painter. These are read back afterwards, and the returned value is kept only if it is a live,
// non-null brush. A destroyed target gives the default answer.
CtlColorAnswer AskCtlColor(HWND target, UINT msg, HWND control, QPainter* painter) {
  CtlColorAnswer a;
  if (!Live(target)) return a;
  HDC__ dc;
  dc.painter = painter;
  LRESULT r = SendMessageW(target, msg, reinterpret_cast<WPARAM>(&dc),
                           reinterpret_cast<LPARAM>(control));
  a.textSet = dc.textColorSet;
  a.text = dc.textColor;
  a.transparent = dc.bkMode == TRANSPARENT;
  GdiObject* g = LiveGdi(reinterpret_cast<HGDIOBJ>(r));
  if (g && g->type == GdiObject::Brush && !g->nullObject) a.brush = reinterpret_cast<HBRUSH>(r);
  return a;
}

void RefreshControlColours(HWND dlg) {
  HWND d = Live(dlg);
  if (!d) return;
  // The child list is copied because the procedure may create or destroy controls while answering.
  // Each control is checked again after the message for the same reason.
  std::vector<HWND> children = d->children;
  for (HWND c : children) {
    if (!Live(c) || !c->widget) continue;
    if (c->kind != WndKind::GroupBox && c->kind != WndKind::CheckBox &&
        c->kind != WndKind::Radio) {
      continue;
    }
    CtlColorAnswer a = AskCtlColor(d, WM_CTLCOLORSTATIC, c, nullptr);
    if (!Live(c) || !c->widget) continue;
    QPalette pal = c->widget->palette();
    QColor want = a.textSet ? ToQColor(a.text) : QApplication::palette().color(QPalette::WindowText);
    // The palette is set only when a colour actually changes, which avoids needless repaints. An
    // unset text colour restores the application's window text colour.
    if (pal.color(QPalette::WindowText) != want || pal.color(QPalette::ButtonText) != want) {
      pal.setColor(QPalette::WindowText, want);
      pal.setColor(QPalette::ButtonText, want);
      c->widget->setPalette(pal);
    }
  }
}

HWND BuildDialog(const DialogTemplate& tmpl, QWidget* parentWidget, HWND parentHwnd,
                 bool topLevel, DLGPROC proc, LPARAM initParam, HWND* created) {
  // Top-level dialogs become Qt dialogs owned by the parent's top-level window. Pages and child
  // dialogs become plain child widgets of the parent widget.
  Qt::WindowFlags flags = topLevel ? Qt::Dialog : Qt::Widget;
  if (topLevel) {
    flags |= Qt::WindowTitleHint | Qt::CustomizeWindowHint;
    if (tmpl.style & WS_SYSMENU) flags |= Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint;
    if (tmpl.style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
    if (tmpl.exStyle & WS_EX_TOPMOST) flags |= Qt::WindowStaysOnTopHint;
  }
  auto* w = new DialogWidget(topLevel ? (parentWidget ? parentWidget->window() : nullptr)
                                      : parentWidget,
                             flags);
  HWND h = NewWindow(WndKind::Dialog, w, parentHwnd, tmpl.id, tmpl.style);
  h->exStyle = tmpl.exStyle;
  h->topLevel = topLevel;
  h->dlgProc = proc;
  h->font = DialogFont(tmpl);
  w->setFont(h->font);
  // The font and base units must exist before DialogUnitsToPixels and CreateControl, because both
  // measure in dialog units.
  ComputeBaseUnits(h->font, &h->baseX, &h->baseY);
  // The handle is reported before WM_INITDIALOG. Callers can therefore reach it even when this
  // function returns null, and they check it with Live.
  if (created) *created = h;
  QRect size = DialogUnitsToPixels(h, 0, 0, tmpl.cx, tmpl.cy);
  if (topLevel) {
    w->setFixedSize(size.size());
    w->setWindowTitle(ToQ(tmpl.title));
  } else {
    w->resize(size.size());
  }
  if (tmpl.exStyle & WS_EX_ACCEPTFILES) DragAcceptFiles(h, TRUE);
  for (int i = 0; i < tmpl.itemCount && tmpl.items; ++i) {
    CreateControl(h, tmpl.items[i]);
  }
  // The first control that takes the focus gets it when WM_INITDIALOG answers TRUE.
  HWND firstTab = nullptr;
  // The first control in creation order that can take focus, is not disabled and is not hidden is
  // passed as WM_INITDIALOG's wParam.
  for (HWND c : h->children) {
    if (Live(c) && c->widget && c->widget->focusPolicy() != Qt::NoFocus &&
        !(c->style & WS_DISABLED) && !(c->style & WS_HIDDEN_ITEM)) {
      firstTab = c;
      break;
    }
  }
  LRESULT focus = SendMessageW(h, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTab), initParam);
  // The procedure may destroy the dialog while handling WM_INITDIALOG.
  if (!Live(h)) return nullptr;
  if (focus && firstTab && Live(firstTab) && firstTab->widget) firstTab->widget->setFocus();
  RefreshControlColours(h);
  return h;
}

void RaiseWindow(QWidget* w) {
  if (w && !plat::ui::IsOffscreen()) w->raise();
}

// The window is centred over the owner's top-level frame when the owner is visible, and over the
// primary screen's available area otherwise. With no valid area the window stays where it is.
void CentreWindow(QWidget* w, QWidget* over) {
  QRect area;
  if (over && over->isVisible()) {
    area = over->window()->frameGeometry();
  } else if (QScreen* s = QGuiApplication::primaryScreen()) {
    area = s->availableGeometry();
  }
  if (area.isValid()) {
    QRect g = w->frameGeometry();
    g.moveCenter(area.center());
    w->move(g.topLeft());
  }
}

LRESULT DialogDefProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND h = Live(hwnd);
  if (!h) return 0;
  INT_PTR r = 0;
  LONG_PTR result = 0;
  // A nonzero return from the dialog procedure means it handled the message.
  if (h->dlgProc) {
    // The message result belongs to this one call: a nested message to the same dialog keeps
    // its own and the caller's value is put back afterwards.
    LONG_PTR saved = h->msgResult;
    h->msgResult = 0;
    r = h->dlgProc(h, msg, wParam, lParam);
    // If the procedure destroyed the dialog, the record is not touched again and the result stays
    // 0.
    if (Live(h)) {
      result = h->msgResult;
      h->msgResult = saved;
    }
  }
  switch (msg) {
    // For WM_INITDIALOG and the colour messages, the procedure's return value is itself the
    // answer: the focus flag, or the brush handle.
    case WM_INITDIALOG:
      return r;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      return r;
    default:
      break;
  }
  if (r) return result;
  if (!Live(h)) return 0;
  // Default handling of what the procedure left alone.
  switch (msg) {
    // The Cancel click is posted rather than sent, so it runs after the close request returns. A
    // disabled Cancel button blocks it.
    case WM_CLOSE: {
      HWND cancel = GetDlgItem(h, IDCANCEL);
      if (cancel && !IsWindowEnabled(cancel)) return 0;
      PostMessageW(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    default:
      return DefWindowProcW(h, msg, wParam, lParam);
  }
}

void EnableDrop(HWND hwnd, bool accept) {
  HWND h = Live(hwnd);
  if (!h || !h->widget) return;
  // DropFilter reads this flag on every drop. Qt does not add a second copy of an already
  // installed filter, so repeated calls do no harm.
  h->acceptFiles = accept;
  h->widget->setAcceptDrops(accept);
  if (DropFilter* f = GetDropFilter()) {
    if (accept) {
      h->widget->installEventFilter(f);
    } else {
      h->widget->removeEventFilter(f);
    }
  }
}

void DeliverDrop(HWND hwnd, const std::vector<WString>& paths, POINT pt) {
  HWND h = Live(hwnd);
  if (!h) return;
  auto* drop = new HDROP__();
  drop->paths = paths;
  drop->point = pt;
  // The handle is registered before the message, so that Drag* calls made while handling it are
  // accepted. DragFinish does nothing for a handle the procedure already finished.
  LiveDrops().insert(drop);
  SendMessageW(h, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
  // The handle is valid for the message only; one the procedure did not finish is freed here.
  DragFinish(drop);
}

}  // namespace plat::ui::detail

using namespace plat::ui::detail;
using plat::WString;

void RegisterDialogTemplate(const DialogTemplate* tmpl) {
  // A null template is ignored.
  if (tmpl) Templates()[tmpl->id] = tmpl;
}

const DialogTemplate* FindDialogTemplate(int id) {
  auto it = Templates().find(id);
  return it == Templates().end() ? nullptr : it->second;
}

static const DialogTemplate* TemplateByName(LPCWSTR name) {
  if (!name) return nullptr;
  // Only integer resource ids are looked up. A string name yields null.
  if (IS_INTRESOURCE(name)) return FindDialogTemplate(static_cast<int>(reinterpret_cast<uintptr_t>(name)));
  return nullptr;
}

HWND CreateDialogFromTemplate(const DialogTemplate& tmpl, HWND parent, DLGPROC proc,
                              LPARAM initParam) {
  if (!QApplication::instance()) return nullptr;
  HWND p = Live(parent);
  // The dialog becomes a child only when it has WS_CHILD or DS_CONTROL and a live parent.
  // Otherwise it is top-level, even with those styles.
  bool child = (tmpl.style & (WS_CHILD | DS_CONTROL)) != 0 && p;
  HWND h = nullptr;
  BuildDialog(tmpl, p ? p->widget.data() : nullptr, p, !child, proc, initParam, &h);
  if (!Live(h)) return nullptr;
  if (!child) {
    if (tmpl.style & DS_CENTER) CentreWindow(h->widget, p ? p->widget.data() : nullptr);
    h->widget->show();
  } else {
    h->widget->show();
  }
  return h;
}

HWND CreateDialogParamW(HINSTANCE inst, LPCWSTR templateName, HWND parent, DLGPROC proc,
                        LPARAM initParam) {
  (void)inst;
  const DialogTemplate* t = TemplateByName(templateName);
  return t ? CreateDialogFromTemplate(*t, parent, proc, initParam) : nullptr;
}

HWND CreateDialogIndirectParamW(HINSTANCE inst, const DialogTemplate* tmpl, HWND parent,
                                DLGPROC proc, LPARAM initParam) {
  (void)inst;
  return tmpl ? CreateDialogFromTemplate(*tmpl, parent, proc, initParam) : nullptr;
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE inst, const DialogTemplate* tmpl, HWND owner,
                                DLGPROC proc, LPARAM initParam) {
  (void)inst;
  // Returns -1 without a template or application, and 0 when the dialog is destroyed during
  // WM_INITDIALOG.
  if (!tmpl || !QApplication::instance()) return -1;
  HWND o = Live(owner);
  HWND h = nullptr;
  BuildDialog(*tmpl, o ? o->widget.data() : nullptr, o, true, proc, initParam, &h);
  if (!Live(h)) return 0;
  h->modal = true;
  // EndDialog called from WM_INITDIALOG skips showing the dialog and running the loop. The stored
  // result is still returned.
  if (!h->ended) {
    QWidget* w = h->widget;
    w->setWindowModality(Qt::ApplicationModal);
    CentreWindow(w, o ? o->widget.data() : nullptr);
    w->show();
    if (tmpl->style & DS_SETFOREGROUND) {
      RaiseWindow(w);
      w->activateWindow();
    }
    // The loop runs until the dialog is destroyed or ended. Destroying it without EndDialog
    // returns 0.
    RunModalLoop(h, [h] { return !Live(h) || h->ended; });
  }
  INT_PTR result = Live(h) && h->ended ? h->endResult : 0;
  DestroyRecord(h, true);
  return result;
}

INT_PTR DialogBoxParamW(HINSTANCE inst, LPCWSTR templateName, HWND owner, DLGPROC proc,
                        LPARAM initParam) {
  const DialogTemplate* t = TemplateByName(templateName);
  if (!t) return -1;
  return DialogBoxIndirectParamW(inst, t, owner, proc, initParam);
}

BOOL EndDialog(HWND dlg, INT_PTR result) {
  HWND h = Live(dlg);
  if (!h) return FALSE;
  h->ended = true;
  h->endResult = result;
  // A modal dialog stays visible until DialogBoxIndirectParamW destroys it after its loop. A
  // modeless one is only hidden, and stays alive until DestroyWindow.
  if (!h->modal && h->widget) h->widget->hide();
  // Running modal loops are woken so they check their exit condition again.
  WakeModalLoops();
  return TRUE;
}

BOOL DestroyWindow(HWND hwnd) {
  if (!Live(hwnd)) return FALSE;
  DestroyRecord(hwnd, true);
  return TRUE;
}

void DragAcceptFiles(HWND hwnd, BOOL accept) { EnableDrop(hwnd, accept != FALSE); }

UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT size) {
  if (!drop || !LiveDrops().count(drop)) return 0;
  // The index 0xFFFFFFFF asks for the number of files.
  if (index == 0xFFFFFFFFu) return static_cast<UINT>(drop->paths.size());
  if (index >= drop->paths.size()) return 0;
  const plat::WString& p = drop->paths[index];
  // A null buffer returns the path's length without the terminator.
  if (!buffer) return static_cast<UINT>(p.size());
  if (size == 0) return 0;
  // Copies at most size - 1 characters and always terminates. Example: a 10-character path with
  // size 5 copies 4 characters, puts 0 at index 4 and returns 4.
  size_t n = p.size() < size - 1 ? p.size() : size - 1;
  for (size_t i = 0; i < n; ++i) buffer[i] = p[i];
  buffer[n] = 0;
  return static_cast<UINT>(n);
}

BOOL DragQueryPoint(HDROP drop, POINT* pt) {
  if (!drop || !LiveDrops().count(drop) || !pt) return FALSE;
  *pt = drop->point;
  return TRUE;
}

void DragFinish(HDROP drop) {
  if (!drop) return;
  // Only registered handles are freed, so a second call or an unknown pointer does nothing.
  if (LiveDrops().erase(drop)) delete drop;
}
