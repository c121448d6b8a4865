// The test interface of the UI layer.
#include "platform/ui/UiTest.h"

#include <QAbstractButton>
#include <QApplication>
#include <QStyleOption>
#include <QColorDialog>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QSlider>
#include <QThread>
#include <QTreeView>
#include <QUrl>

#include <deque>

#include "platform/ui/UiInternal.h"
#include "platform/ui/UiParts.h"

// The toolkit's shortcut dispatch for a key press (exported by Qt GUI for its test library).
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k,
                                               Qt::KeyboardModifiers mods,
                                               const QString& text = QString(),
                                               bool autorep = false, ushort count = 1);

namespace plat::ui::detail {
namespace {

// A queue of actions that OnNextModal fills and ScheduleModalActions empties, first in first out;
// the function-local static is created on first use and shared by both namespaces of this file.
std::deque<std::function<void(HWND)>>& ModalActions() {
  static std::deque<std::function<void(HWND)>> actions;
  return actions;
}

}  // namespace

// Each call takes at most one action, the oldest, and queues it on the application object; with an
// empty queue nothing happens. Because the call is queued, the action runs only once events are
// next processed, which is from inside the loop of whatever modal window is then running.
void ScheduleModalActions(HWND hwnd) {
  if (ModalActions().empty()) return;
  // The action leaves the queue now, so if the window dies before the queued call runs, the action
  // is dropped rather than kept for the next modal.
  std::function<void(HWND)> action = std::move(ModalActions().front());
  ModalActions().pop_front();
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [hwnd, action] {
        // Liveness is checked when the call runs, not when it was queued, since the window may
        // have ended in between.
        if (Live(hwnd)) action(hwnd);
      },
      Qt::QueuedConnection);
}

}  // namespace plat::ui::detail

namespace plat::ui::test {

using namespace plat::ui::detail;

namespace {

// Id 0 means the dialog itself, checked through Live; any other id is looked up among its
// controls. For example, Control(dlg, 0) gives dlg while it is live.
HWND Control(HWND dlg, int id) { return id == 0 ? Live(dlg) : GetDlgItem(dlg, id); }

template <typename T>
T* WidgetAs(HWND h) {
  // Null for a null handle, a handle without a widget, or a widget of another type. qobject_cast
  // follows inheritance, so a QCheckBox passes as a QAbstractButton.
  return h && h->widget ? qobject_cast<T*>(h->widget.data()) : nullptr;
}

// QWidget::isEnabled is false also when an ancestor is disabled, so a control on a disabled page
// counts as unusable.
bool Usable(HWND h) { return h && h->widget && h->widget->isEnabled(); }

QPoint CentreOf(QWidget* w) { return w->rect().center(); }

// Press and double-click events carry the button as held, while a release carries no buttons,
// matching the state after a real release. Positions are widget-local and the global point is
// derived from them. A posted event is owned and deleted by Qt after delivery; a sent event is
// delivered at once and freed here.
void SendMouse(QWidget* target, QEvent::Type type, Qt::MouseButton button, const QPoint& pos,
               bool post) {
  QPointF local(pos);
  QPointF global(target->mapToGlobal(pos));
  Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  auto* e = new QMouseEvent(type, local, global, button, buttons, Qt::NoModifier);
  if (post) {
    QCoreApplication::postEvent(target, e);
  } else {
    QApplication::sendEvent(target, e);
    delete e;
  }
}

// Gives an invalid rect for a missing model or a row outside 0..rowCount-1. The rect is that of
// column 0, in viewport coordinates.
QRect RowRect(QTreeView* v, int row) {
  if (!v->model() || row < 0 || row >= v->model()->rowCount()) return QRect();
  return v->visualRect(v->model()->index(row, 0));
}

}  // namespace

// The platform variable must be set before the application is created, or it would not be read.
// argv is static because the application may keep referring to argc and argv for its whole life.
void EnsureApplication() {
  if (HasApplication()) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static char arg0[] = "calvix-test";
  static char* argv[] = {arg0, nullptr};
  CreateApplication(1, argv, false);
}

// QAbstractButton::click runs synchronously through pressed, released and clicked, and toggles
// checkable buttons, so handlers have run by the time this returns.
bool Click(HWND dlg, int id) {
  HWND c = Control(dlg, id);
  if (!Usable(c)) return false;
  auto* b = WidgetAs<QAbstractButton>(c);
  if (!b) return false;
  b->click();
  return true;
}

// Both events are only queued, and the centre is taken now. True means they were posted, not that
// they were handled; the control may be disabled by the time the queue is processed.
bool PostClick(HWND dlg, int id) {
  HWND c = Control(dlg, id);
  if (!Usable(c)) return false;
  QWidget* w = c->widget;
  SendMouse(w, QEvent::MouseButtonPress, Qt::LeftButton, CentreOf(w), true);
  SendMouse(w, QEvent::MouseButtonRelease, Qt::LeftButton, CentreOf(w), true);
  return true;
}

// The text is replaced by selecting everything and then inserting or deleting through the editor's
// own editing operations rather than a plain text assignment. A non-editable combo has no line
// edit and is refused, as is a read-only plain text edit or any other widget type.
bool TypeText(HWND dlg, int id, const WString& text) {
  HWND c = Control(dlg, id);
  if (!Usable(c)) return false;
  if (auto* e = WidgetAs<QLineEdit>(c)) {
    e->selectAll();
    if (text.empty()) {
      e->del();
    } else {
      e->insert(ToQ(text));
    }
    return true;
  }
  if (auto* cb = WidgetAs<QComboBox>(c)) {
    if (!cb->lineEdit()) return false;
    cb->lineEdit()->selectAll();
    if (text.empty()) {
      cb->lineEdit()->del();
    } else {
      cb->lineEdit()->insert(ToQ(text));
    }
    return true;
  }
  if (auto* pe = WidgetAs<QPlainTextEdit>(c)) {
    if (pe->isReadOnly()) return false;
    pe->setPlainText(ToQ(text));
    return true;
  }
  return false;
}

// An index outside 0..count-1 is refused; with 2 items, index 2 fails. activated is emitted
// explicitly because setCurrentIndex alone signals nothing when the index does not change, while a
// user's choice would still report it.
bool SelectComboItem(HWND dlg, int id, int index) {
  HWND c = Control(dlg, id);
  auto* cb = WidgetAs<QComboBox>(c);
  if (!Usable(c) || !cb || index < 0 || index >= cb->count()) return false;
  cb->setCurrentIndex(index);
  emit cb->activated(index);
  return true;
}

// Holding the slider down while moving it makes the change count as a drag; releasing it
// afterwards ends the drag as the user's mouse would.
bool MoveTrackbar(HWND dlg, int id, int position) {
  HWND c = Control(dlg, id);
  auto* s = WidgetAs<QSlider>(c);
  if (!Usable(c) || !s) return false;
  s->setSliderDown(true);
  s->setSliderPosition(position);
  s->setSliderDown(false);
  return true;
}

// Every row is checked before anything changes, so one bad row returns false with the old
// selection untouched. An empty list clears the selection. The last listed row becomes current
// with NoUpdate so the selection is not altered; rows {4, 1} select 1 and 4, and 4 becomes
// current.
bool SelectListItems(HWND dlg, int id, const std::vector<int>& rows) {
  HWND c = Control(dlg, id);
  auto* v = WidgetAs<QTreeView>(c);
  if (!Usable(c) || !v || !v->selectionModel()) return false;
  QItemSelection sel;
  for (int r : rows) {
    if (r < 0 || r >= v->model()->rowCount()) return false;
    QModelIndex i = v->model()->index(r, 0);
    sel.select(i, i);
  }
  v->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  if (!rows.empty()) {
    v->selectionModel()->setCurrentIndex(v->model()->index(rows.back(), 0),
                                         QItemSelectionModel::NoUpdate);
  }
  return true;
}

// The header's click signal is emitted directly, so the result does not depend on where the
// section lies on screen. Headers whose sections are not clickable refuse, as they would ignore a
// real click.
bool ClickListColumn(HWND dlg, int id, int column) {
  HWND c = Control(dlg, id);
  auto* v = WidgetAs<QTreeView>(c);
  if (!Usable(c) || !v || column < 0 || column >= v->header()->count()) return false;
  if (!v->header()->sectionsClickable()) return false;
  emit v->header()->sectionClicked(column);
  return true;
}

// The sequence press, release, double-click, release is what a real double click delivers. The
// events go synchronously to the viewport, which is where the view takes mouse input and where
// visualRect coordinates belong.
bool DoubleClickListItem(HWND dlg, int id, int row) {
  HWND c = Control(dlg, id);
  auto* v = WidgetAs<QTreeView>(c);
  if (!Usable(c) || !v) return false;
  QRect r = RowRect(v, row);
  if (!r.isValid()) return false;
  QWidget* vp = v->viewport();
  SendMouse(vp, QEvent::MouseButtonPress, Qt::LeftButton, r.center(), false);
  SendMouse(vp, QEvent::MouseButtonRelease, Qt::LeftButton, r.center(), false);
  SendMouse(vp, QEvent::MouseButtonDblClick, Qt::LeftButton, r.center(), false);
  SendMouse(vp, QEvent::MouseButtonRelease, Qt::LeftButton, r.center(), false);
  return true;
}

// Only a press and a release of the right button reach the viewport at the row's centre; any menu
// comes from how the view handles them.
bool RightClickListItem(HWND dlg, int id, int row) {
  HWND c = Control(dlg, id);
  auto* v = WidgetAs<QTreeView>(c);
  if (!Usable(c) || !v) return false;
  QRect r = RowRect(v, row);
  if (!r.isValid()) return false;
  QWidget* vp = v->viewport();
  SendMouse(vp, QEvent::MouseButtonPress, Qt::RightButton, r.center(), false);
  SendMouse(vp, QEvent::MouseButtonRelease, Qt::RightButton, r.center(), false);
  return true;
}

// A virtual key with no Qt equivalent maps to 0 and is refused. The event goes to the control
// itself, whatever holds the focus.
bool PressListKey(HWND dlg, int id, int virtualKey) {
  HWND c = Control(dlg, id);
  if (!Usable(c)) return false;
  int key = VkToQtKey(virtualKey);
  if (!key) return false;
  QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(c->widget, &e);
  return true;
}

// The key goes to the focus widget when that lies inside the target window, so a focused edit
// receives it as it would from the keyboard. Return carries "\r" as its text.
bool PressKey(HWND hwnd, int virtualKey) {
  HWND h = Live(hwnd);
  if (!h || !h->widget) return false;
  int key = VkToQtKey(virtualKey);
  if (!key) return false;
  QWidget* target = h->widget;
  QWidget* focus = QApplication::focusWidget();
  if (focus && (focus == target || target->isAncestorOf(focus))) target = focus;
  QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier,
              key == Qt::Key_Return ? QStringLiteral("\r") : QString());
  QApplication::sendEvent(target, &e);
  return true;
}

// With no modifiers the plain overload handles the key, including the "\r" text for Return.
bool PressKey(HWND hwnd, int virtualKey, unsigned modifiers) {
  if (modifiers == 0) return PressKey(hwnd, virtualKey);
  HWND h = Live(hwnd);
  if (!h || !h->widget) return false;
  int key = VkToQtKey(virtualKey);
  if (!key) return false;
  Qt::KeyboardModifiers mods;
  if (modifiers & kKeyCtrl) mods |= Qt::ControlModifier;
  if (modifiers & kKeyShift) mods |= Qt::ShiftModifier;
  if (modifiers & kKeyAlt) mods |= Qt::AltModifier;
  // Qt reports Shift+Tab as Backtab, so focus handling that looks for Backtab sees the same key.
  if (key == Qt::Key_Tab && (modifiers & kKeyShift)) key = Qt::Key_Backtab;
  QString text;
  // Letters carry text only without Ctrl or Alt; Qt's letter keys equal the ASCII capitals. For
  // 'N', Shift gives "N" and no modifier gives "n".
  if (key >= 'A' && key <= 'Z' && !(modifiers & (kKeyCtrl | kKeyAlt))) {
    text = QChar(modifiers & kKeyShift ? key : key - 'A' + 'a');
  }
  QWidget* target = h->widget;
  QWidget* focus = QApplication::focusWidget();
  if (focus && (focus == target || target->isAncestorOf(focus))) target = focus;
  // With Ctrl or Alt the window's shortcuts get the first chance; if one takes the key, no key
  // press follows, as with real input.
  if ((modifiers & (kKeyCtrl | kKeyAlt)) &&
      qt_sendShortcutOverrideEvent(target, 0, key, mods, text)) {
    return true;
  }
  QKeyEvent e(QEvent::KeyPress, key, mods, text);
  QApplication::sendEvent(target, &e);
  return true;
}

// Walks up from the focus widget to the first ancestor that has a handle, so focus on an inner
// part such as a combo's line edit reports the combo.
HWND FocusControl() {
  QWidget* focus = QApplication::focusWidget();
  while (focus) {
    if (HWND h = FromWidget(focus)) return h;
    focus = focus->parentWidget();
  }
  return nullptr;
}

// initFrom fills the state the style receives when it paints the widget, so this reads the same
// focus flags painting would.
bool ShowsFocusMark(HWND control) {
  HWND h = Live(control);
  if (!h || !h->widget) return false;
  QStyleOption option;
  option.initFrom(h->widget);
  return (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange);
}

// close() sends a close event that the window may ignore; true only says it was asked.
bool CloseWindow(HWND hwnd) {
  HWND h = Live(hwnd);
  if (!h || !h->widget) return false;
  h->widget->window()->close();
  return true;
}

// The press goes through PSM_PRESSBUTTON so the sheet's own handling decides what happens; true
// does not mean the button was enabled or acted.
bool PressSheetButton(HWND sheet, int button) {
  HWND s = Live(sheet);
  if (!s || !s->sheet) return false;
  SendMessageW(s, PSM_PRESSBUTTON, static_cast<WPARAM>(button), 0);
  return true;
}

// Windows that do not accept files are refused. A drag-enter is sent before the drop at the
// window's centre, and the result is whether the drop was accepted. Each path becomes a local-file
// URL; an empty list still sends both events.
bool DropFiles(HWND hwnd, const std::vector<WString>& paths) {
  HWND h = Live(hwnd);
  if (!h || !h->widget || !h->acceptFiles) return false;
  QMimeData mime;
  QList<QUrl> urls;
  for (const WString& p : paths) urls.append(QUrl::fromLocalFile(ToQ(p)));
  mime.setUrls(urls);
  QPointF pos(h->widget->rect().center());
  QDragEnterEvent enter(pos.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(h->widget, &enter);
  QDropEvent drop(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(h->widget, &drop);
  return drop.isAccepted();
}

// Without an application there is nothing to run, so this returns true at once. Deferred deletes
// are flushed explicitly after processEvents. Idle means three passes in a row with no pending
// posted messages; any new post resets the count. A maxMs of 0 or less never runs the loop and
// returns false.
bool PumpUntilIdle(int maxMs) {
  if (!QCoreApplication::instance()) return true;
  QElapsedTimer t;
  t.start();
  int quiet = 0;
  while (t.elapsed() < maxMs) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (PendingPosted() == 0) {
      if (++quiet >= 3) return true;
    } else {
      quiet = 0;
    }
  }
  return false;
}

// done() is checked before the limit, so a condition that already holds returns true even with
// maxMs 0. Without an application only the sleep runs; the 5 ms pause lets threads and timers make
// progress between checks.
bool PumpUntil(const std::function<bool()>& done, int maxMs) {
  QElapsedTimer t;
  t.start();
  for (;;) {
    if (done()) return true;
    if (t.elapsed() >= maxMs) return false;
    if (QCoreApplication::instance()) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QThread::msleep(5);
  }
}

// The buffer keeps room for the terminator; the count GetWindowTextW returns, not n, sets the
// length. A missing control gives an empty string.
WString GetText(HWND dlg, int id) {
  HWND c = Control(dlg, id);
  if (!c) return WString();
  int n = GetWindowTextLengthW(c);
  std::vector<char16_t> buf(static_cast<size_t>(n) + 2, 0);
  int got = GetWindowTextW(c, buf.data(), n + 1);
  return WString(buf.data(), static_cast<size_t>(got));
}

WString WindowText(HWND hwnd) { return GetText(hwnd, 0); }

// Only BST_CHECKED counts, so an indeterminate check box reads as false.
bool IsChecked(HWND dlg, int id) { return IsDlgButtonChecked(dlg, id) == BST_CHECKED; }

bool IsEnabled(HWND dlg, int id) { return IsWindowEnabled(Control(dlg, id)) != FALSE; }

// A child is asked whether it would show once its window shows, so the answer holds even while the
// window is hidden; a top-level window is asked whether it shows now.
bool IsVisible(HWND dlg, int id) {
  HWND c = Control(dlg, id);
  if (!c || !c->widget) return false;
  QWidget* w = c->widget;
  return w->isWindow() ? w->isVisible() : w->isVisibleTo(w->window());
}

int ComboSelection(HWND dlg, int id) {
  return static_cast<int>(SendMessageW(Control(dlg, id), CB_GETCURSEL, 0, 0));
}

std::vector<WString> ComboItems(HWND dlg, int id) {
  std::vector<WString> out;
  auto* cb = WidgetAs<QComboBox>(Control(dlg, id));
  if (!cb) return out;
  for (int i = 0; i < cb->count(); ++i) out.push_back(FromQ(cb->itemText(i)));
  return out;
}

int TrackbarPosition(HWND dlg, int id) {
  return static_cast<int>(SendMessageW(Control(dlg, id), TBM_GETPOS, 0, 0));
}

int ProgressPosition(HWND dlg, int id) {
  return static_cast<int>(SendMessageW(Control(dlg, id), PBM_GETPOS, 0, 0));
}

int ProgressMaximum(HWND dlg, int id) {
  // In the Win32 convention, wParam FALSE asks PBM_GETRANGE for the upper limit.
  return static_cast<int>(SendMessageW(Control(dlg, id), PBM_GETRANGE, FALSE, 0));
}

int ListItemCount(HWND dlg, int id) { return ListView_GetItemCount(Control(dlg, id)); }

// The row goes in wParam and the column in iSubItem; a negative reply is treated as zero
// characters.
WString ListItemText(HWND dlg, int id, int row, int column) {
  char16_t buf[1024] = {0};
  LVITEMW it{};
  it.iSubItem = column;
  it.pszText = buf;
  it.cchTextMax = 1024;
  LRESULT n = SendMessageW(Control(dlg, id), LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                           reinterpret_cast<LPARAM>(&it));
  return WString(buf, static_cast<size_t>(n < 0 ? 0 : n));
}

// -1 when the item cannot be read.
int ListItemImage(HWND dlg, int id, int row) {
  LVITEMW it{};
  it.mask = LVIF_IMAGE;
  it.iItem = row;
  if (!ListView_GetItem(Control(dlg, id), &it)) return -1;
  return it.iImage;
}

// Starts from -1 and each call finds the next selected item after the last one, until none is
// left.
std::vector<int> ListSelection(HWND dlg, int id) {
  std::vector<int> out;
  HWND lv = Control(dlg, id);
  for (int i = ListView_GetNextItem(lv, -1, LVNI_SELECTED); i >= 0;
       i = ListView_GetNextItem(lv, i, LVNI_SELECTED)) {
    out.push_back(i);
  }
  return out;
}

// The parent is asked as it would be when painting; the palette's window text colour is used only
// if the answer set no text colour. A missing control gives 0.
COLORREF StaticTextColor(HWND dlg, int id) {
  HWND c = Control(dlg, id);
  if (!c) return 0;
  CtlColorAnswer a = AskCtlColor(c->parent, WM_CTLCOLORSTATIC, c, nullptr);
  if (a.textSet) return a.text;
  return FromQColor(QApplication::palette().color(QPalette::WindowText));
}

// The children are searched directly because an icon static may share its id with another control;
// the first live icon child with the id wins.
HICON ControlIcon(HWND dlg, int id) {
  HWND d = Live(dlg);
  if (!d) return nullptr;
  for (HWND c : d->children) {
    if (Live(c) && c->kind == WndKind::Icon && c->id == id) return c->icon;
  }
  return nullptr;
}

// Geometry is relative to the parent, with right and bottom exclusive: position (10, 20) and size
// 50×14 give {10, 20, 60, 34}.
RECT ControlRect(HWND dlg, int id) {
  HWND c = Control(dlg, id);
  if (!c || !c->widget) return RECT{0, 0, 0, 0};
  QRect g = c->widget->geometry();
  return RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

int SheetPageIndex(HWND sheet) {
  HWND s = Live(sheet);
  return s && s->sheet ? s->sheet->current : -1;
}

// An index in range can still give null while that page's window does not exist.
HWND SheetPage(HWND sheet, int index) {
  HWND s = Live(sheet);
  if (!s || !s->sheet || index < 0 || index >= static_cast<int>(s->sheet->pages.size())) {
    return nullptr;
  }
  return Live(s->sheet->pages[static_cast<size_t>(index)].hwnd);
}

int SheetPageCount(HWND sheet) {
  HWND s = Live(sheet);
  return s && s->sheet ? static_cast<int>(s->sheet->pages.size()) : 0;
}

LPARAM SheetWizardButtons(HWND sheet) {
  HWND s = Live(sheet);
  return s && s->sheet ? s->sheet->wizButtons : 0;
}

void OnNextModal(std::function<void(HWND)> action) {
  ModalActions().push_back(std::move(action));
}

// Only actions still waiting are dropped; one already handed to a window by ScheduleModalActions
// still runs.
void ClearModalActions() { ModalActions().clear(); }

HWND ActiveModal() { return ActiveModalWindow(); }

namespace {
QFileDialog* FileDlg(HWND h) {
  HWND f = Live(h);
  return f && f->fileDialog ? f->fileDialog->dialog.data() : nullptr;
}
// Shows the folder in the dialog and runs the events until the dialog's list has read it: the
// toolkit reads folders on a thread of its own, and what the list shows (its rows, the widths
// its columns take once a folder is read) is only there after that. A folder the list has read
// before is not read again; one whose rows it holds already counts as read at once, and an empty
// one read before only costs the wait.
void ShowFolderAndWaitUntilRead(QFileDialog* d, const QString& folder) {
  // A folder whose rows the model already holds does not need the wait.
  auto* model = d->findChild<QFileSystemModel*>();
  if (!model || model->rowCount(model->index(folder)) > 0) {
    d->setDirectory(folder);
    PumpUntilIdle();
    return;
  }
  bool read = false;
  const QString wanted = QDir(folder).absolutePath();
  // The connection is made before setDirectory so a load that is reported during that call is not
  // missed. Paths are compared after normalising them, since the reported form may differ from the
  // one given.
  QMetaObject::Connection c =
      QObject::connect(model, &QFileSystemModel::directoryLoaded, d, [&read, wanted](const QString& p) {
        if (QDir(p).absolutePath() == wanted) read = true;
      });
  d->setDirectory(folder);
  QElapsedTimer timer;
  timer.start();
  // After 5 seconds this stops waiting and carries on as if the folder had been read.
  while (!read && timer.elapsed() < 5000) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (!read) QThread::msleep(1);
  }
  // The lambda holds a reference to the local read flag, so it must be disconnected before
  // returning.
  QObject::disconnect(c);
  PumpUntilIdle();
}

}  // namespace

bool FileDialogSetFolder(HWND fileDlg, const WString& folder) {
  QFileDialog* d = FileDlg(fileDlg);
  if (!d) return false;
  ShowFolderAndWaitUntilRead(d, ToQ(folder));
  return true;
}

bool FileDialogSelect(HWND fileDlg, const WString& path) {
  QFileDialog* d = FileDlg(fileDlg);
  if (!d) return false;
  HWND f = Live(fileDlg);
  QFileInfo info(ToQ(path));
  // Only an absolute path in another folder causes navigation; a relative name is selected in the
  // current folder.
  if (info.isAbsolute() && QDir(info.absolutePath()) != d->directory()) {
    ShowFolderAndWaitUntilRead(d, info.absolutePath());
  }
  d->selectFile(info.fileName());
  // The view selects the file once its folder has been read; the name field holds it already.
  if (auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
    if (name->text() != info.fileName()) name->setText(info.fileName());
  }
  // The handle is checked again because navigation ran events that could have ended the dialog.
  // The notification is sent only when the path changes, so repeating a selection does not notify
  // twice.
  if (Live(f) && f->fileDialog->currentPath != path) {
    // The view reports its selection once the folder is read; the selection change is reported
    // now, as the view would once it has caught up.
    f->fileDialog->currentPath = path;
    HWND child = Live(f->fileDialog->child);
    if (child) {
      OFNOTIFYW n{};
      n.hdr.hwndFrom = f;
      n.hdr.code = CDN_SELCHANGE;
      n.lpOFN = f->fileDialog->ofn;
      SendMessageW(child, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
    }
  }
  return true;
}

bool FileDialogAccept(HWND fileDlg) {
  QFileDialog* d = FileDlg(fileDlg);
  // A dialog that has already ended keeps its choice, and the call fails.
  if (!d || Live(fileDlg)->fileDialog->done) return false;
  static_cast<QDialog*>(d)->accept();
  return true;
}

bool FileDialogCancel(HWND fileDlg) {
  QFileDialog* d = FileDlg(fileDlg);
  if (!d || Live(fileDlg)->fileDialog->done) return false;
  d->reject();
  return true;
}

HWND FileDialogChild(HWND fileDlg) {
  HWND f = Live(fileDlg);
  return f && f->fileDialog ? Live(f->fileDialog->child) : nullptr;
}

bool ColorDialogChoose(HWND colorDlg, COLORREF color) {
  HWND h = Live(colorDlg);
  auto* d = h && h->widget ? qobject_cast<QColorDialog*>(h->widget.data()) : nullptr;
  if (!d) return false;
  // The colour is set before accept so the accepted result carries it.
  d->setCurrentColor(ToQColor(color));
  d->accept();
  return true;
}

// ---- scripted prompts ----

ScriptedPrompts::ScriptedPrompts() {
  // The handler captures this; the destructor puts the previous handler back, so the capture never
  // outlives the object.
  previous_ = SetPromptHandler([this](Prompt& p) { return Handle(p); });
}

ScriptedPrompts::~ScriptedPrompts() { SetPromptHandler(std::move(previous_)); }

// Steps fill kind, value, paths and color in declaration order.
void ScriptedPrompts::Answer(intptr_t value) { script_.push_back(Step{Step::Value, value, {}, 0}); }
void ScriptedPrompts::AnswerFiles(std::vector<WString> paths) {
  script_.push_back(Step{Step::Files, 0, std::move(paths), 0});
}
void ScriptedPrompts::AnswerFolder(WString folder) {
  script_.push_back(Step{Step::Folder, 0, {std::move(folder)}, 0});
}
void ScriptedPrompts::AnswerColor(COLORREF color) { script_.push_back(Step{Step::Color, 0, {}, color}); }
void ScriptedPrompts::AnswerShell(bool opened) {
  script_.push_back(Step{Step::Shell, opened ? 1 : 0, {}, 0});
}
void ScriptedPrompts::Cancel() { script_.push_back(Step{Step::CancelIt, 0, {}, 0}); }
void ScriptedPrompts::ShowDialog() { script_.push_back(Step{Step::Real, 0, {}, 0}); }

// Each prompt first gets its safe default, so a step changes only the fields it names; a Cancel
// step keeps the defaults. An empty file list is not accepted. Every prompt is recorded after its
// answer is applied, including one shown for real, which is recorded before its dialog runs.
PromptAction ScriptedPrompts::Handle(Prompt& p) {
  if (script_.empty()) {
    SetSafeDefault(p);
    asked_.push_back(p);
    return PromptAction::Answered;
  }
  Step s = std::move(script_.front());
  script_.pop_front();
  SetSafeDefault(p);
  switch (s.kind) {
    case Step::Value:
      p.value = s.value;
      p.accepted = true;
      break;
    case Step::Files:
      p.paths = s.paths;
      p.accepted = !p.paths.empty();
      break;
    case Step::Folder:
      p.paths = s.paths;
      p.accepted = true;
      break;
    case Step::Color:
      p.chosenColor = s.color;
      p.accepted = true;
      break;
    case Step::Shell:
      p.accepted = s.value != 0;
      break;
    case Step::CancelIt:
      break;
    case Step::Real:
      asked_.push_back(p);
      return PromptAction::ShowDialog;
  }
  asked_.push_back(p);
  return PromptAction::Answered;
}

// Polishing first makes sure the style is applied before rendering. A null grab, for instance from
// a widget with no size, fails, and the file is written as PNG whatever its extension.
bool SaveWindowPng(HWND hwnd, const WString& path) {
  HWND h = Live(hwnd);
  if (!h || !h->widget) return false;
  QWidget* w = h->widget;
  w->ensurePolished();
  QPixmap pm = w->grab();
  if (pm.isNull()) return false;
  return pm.save(ToQ(path), "PNG");
}

}  // namespace plat::ui::test
