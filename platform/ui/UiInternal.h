// Internal structures of the UI layer: the window records behind HWND, the GDI objects behind the
// drawing handles, and the helpers the layer's sources share. Not for use outside platform/ui.
#pragma once
#include <QColor>
#include <QEvent>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/WString.h"
#include "platform/ui/Win32.h"

class QPainter;
class QEventLoop;

namespace plat::ui::detail {

// ---- text ----

inline QString ToQ(const char16_t* s) {
  return s ? QString::fromUtf16(s) : QString();
}
inline QString ToQ(const WString& s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}
inline WString FromQ(const QString& s) {
  return WString(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}
// Copies text into a caller's buffer of maxCount units (with the terminator); returns the units
// copied without it. Nothing is written when maxCount is 0 or the buffer is null.
int CopyText(const QString& text, char16_t* buffer, int maxCount);
// "&&" becomes "&", a single "&" (a mnemonic marker) is dropped.
QString StripMnemonics(const QString& text);

inline QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
inline COLORREF FromQColor(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

// ---- window records ----

enum class WndKind : uint8_t {
  Dialog,      // a dialog, a wizard page or a child dialog
  Sheet,       // a property sheet (wizard or tabbed)
  FileDialog,  // the open/save dialog
  Static,
  GroupBox,
  Icon,
  Bitmap,
  Button,
  CheckBox,
  Radio,
  Edit,
  EditMulti,
  Combo,
  Trackbar,
  Progress,
  ListView,
  OwnerDraw,
  Other,       // a toolkit widget wrapped so that it can be addressed (file dialog parts)
};

struct SheetData;
struct ListViewData;
struct FileDialogData;

}  // namespace plat::ui::detail

struct HWND__ {
  static constexpr uint32_t kMagic = 0x57494E44u;
  uint32_t magic = kMagic;
  plat::ui::detail::WndKind kind = plat::ui::detail::WndKind::Other;
  int id = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  QPointer<QWidget> widget;
  HWND parent = nullptr;       // the dialog of a control; the owner of a top-level window
  WNDPROC wndProc = nullptr;   // the current procedure (a subclass may replace it)
  DLGPROC dlgProc = nullptr;   // dialogs
  LONG_PTR userData = 0;
  LONG_PTR msgResult = 0;
  LONG_PTR dlgUser = 0;
  bool dead = false;

  // Dialogs.
  bool topLevel = false;
  bool modal = false;
  bool ended = false;
  INT_PTR endResult = 0;
  int baseX = 6, baseY = 13;   // dialog base units in pixels
  QFont font;
  int defaultButtonId = 0;     // the template's default push button (0 none)
  std::vector<HWND> children;  // controls in creation (and tab) order
  HICON smallIcon = nullptr;
  HICON bigIcon = nullptr;
  bool acceptFiles = false;

  // Controls.
  bool notifyGuard = false;    // set while the layer changes a control itself
  int trackMin = 0, trackMax = 100;
  int progMin = 0, progMax = 100, progStep = 10;
  HICON icon = nullptr;        // Icon statics (not owned)

  // Top-level windows: the percentage a taskbar progress shows in front of the title ("42% - "),
  // -1 for none. The window's text (WM_GETTEXT) stays the title without it.
  int titleProgress = -1;

  std::unique_ptr<plat::ui::detail::SheetData> sheet;
  std::unique_ptr<plat::ui::detail::ListViewData> listView;
  std::unique_ptr<plat::ui::detail::FileDialogData> fileDialog;

  HWND__();
  ~HWND__();
};

namespace plat::ui::detail {

// The live record of a handle, or null for a stale, foreign or destroyed one.
HWND Live(HWND hwnd);
HWND FromWidget(const QObject* widget);
// Registers a record for a widget; the record lives until the widget is destroyed.
HWND NewWindow(WndKind kind, QWidget* widget, HWND parent, int id, DWORD style);
// Marks a window and its children destroyed (WM_DESTROY sent first) and schedules the widget's
// deletion.
void DestroyRecord(HWND hwnd, bool deleteWidget);

// The built-in procedure of every window kind.
LRESULT ClassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT DialogDefProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT ControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT ListViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SheetProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT FileDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Sends WM_COMMAND / WM_NOTIFY from a control to its dialog.
void NotifyCommand(HWND control, UINT code);
LRESULT NotifyParent(HWND control, NMHDR* hdr);

// Control creation from a template item.
HWND CreateControl(HWND dlg, const DialogItem& item);
QRect DialogUnitsToPixels(HWND dlg, int x, int y, int cx, int cy);
void ComputeBaseUnits(const QFont& font, int* baseX, int* baseY);
QFont DialogFont(const DialogTemplate& tmpl);
// A font of the family at a size in points, as the designs' system makes it: a whole number of
// pixels per em (points x the screen's dots per inch / 72, rounded).
QFont DialogFontOfSize(const QString& family, int pointSize, bool bold);

// The dialog widget (top-level, page or child dialog).
HWND BuildDialog(const DialogTemplate& tmpl, QWidget* parentWidget, HWND parentHwnd,
                 bool topLevel, DLGPROC proc, LPARAM initParam, HWND* created);
// Asks the dialog for its static colours again (after WM_INITDIALOG and on request).
void RefreshControlColours(HWND dlg);
// Raises a top-level window above the others (the offscreen platform has no stacking).
void RaiseWindow(QWidget* w);
// Centres a top-level widget over another window (or the screen).
void CentreWindow(QWidget* w, QWidget* over);
// Creates a list view control (ListView.cpp).
HWND CreateListViewControl(HWND dlg, const DialogItem& item, const QRect& rect);

// Runs a modal loop for a top-level window until ended() is true or a quit is posted.
// The window is registered as the active modal one meanwhile.
void RunModalLoop(HWND hwnd, const std::function<bool()>& ended);
void ExitModalLoops();
void WakeModalLoops();
HWND ActiveModalWindow();
// Runs the test actions waiting for the next modal window (once it has started).
void ScheduleModalActions(HWND hwnd);

// Counts posted messages not yet delivered.
int PendingPosted();

// ---- window titles ----

// Sets a top-level window's title (behind its progress percentage, when one is shown).
void SetWindowTitleText(HWND hwnd, const QString& text);
// The title as set, without the progress percentage.
QString WindowTitleText(HWND hwnd);
// Shows percent (0-100) in front of the title, or nothing with -1.
void SetTitleProgress(HWND hwnd, int percent);

// The desktop's taskbar list (platform/ui/Taskbar.cpp); null without the toolkit.
ITaskbarList3* CreateLauncherTaskbar();

// ---- drawing ----

struct GdiObject {
  static constexpr uint32_t kMagic = 0x47444930u;
  enum Type : uint8_t { Brush, Pen, Font, Bitmap };
  uint32_t magic = kMagic;
  Type type = Brush;
  bool stock = false;
  bool nullObject = false;  // NULL_BRUSH / NULL_PEN
  QColor color;
  QImage image;             // pattern brushes and bitmaps
  int width = 1;            // pens
  QFont font;
};
GdiObject* LiveGdi(HGDIOBJ obj);

}  // namespace plat::ui::detail

struct HDC__ {
  QPainter* painter = nullptr;  // null for a device context that only records (colour queries)
  COLORREF textColor = 0;
  COLORREF bkColor = 0xFFFFFF;
  int bkMode = OPAQUE;
  bool textColorSet = false;
  HGDIOBJ pen = nullptr;
  HGDIOBJ brush = nullptr;
  HGDIOBJ font = nullptr;
  QPoint position;
  QPoint brushOrigin;           // pattern brushes are aligned to the dialog, not the control
};

struct HICON__ {
  static constexpr uint32_t kMagic = 0x49434F4Eu;
  uint32_t magic = kMagic;
  QIcon icon;
  int size = 32;
  bool shared = false;
};

struct HIMAGELIST__ {
  static constexpr uint32_t kMagic = 0x494D4C53u;
  uint32_t magic = kMagic;
  int cx = 16, cy = 16;
  std::vector<QIcon> icons;
};

struct HDROP__ {
  std::vector<plat::WString> paths;
  POINT point{0, 0};
};

namespace plat::ui::detail {

HICON__* LiveIcon(HICON icon);
HIMAGELIST__* LiveImageList(HIMAGELIST list);
// Fills a rectangle of a painter with a brush (pattern brushes aligned to origin).
void PaintBrush(QPainter& painter, const QRect& rect, HBRUSH brush, const QPoint& origin);
// Asks the window's procedure for a colour message; fills text colour and brush answered.
struct CtlColorAnswer {
  bool textSet = false;
  COLORREF text = 0;
  bool transparent = false;
  HBRUSH brush = nullptr;
};
CtlColorAnswer AskCtlColor(HWND target, UINT msg, HWND control, QPainter* painter);

// Key codes between the toolkit and the program's virtual keys (0 for keys the program ignores).
int QtKeyToVk(int key);
int VkToQtKey(int vk);

// ---- drag and drop ----
void EnableDrop(HWND hwnd, bool accept);
void DeliverDrop(HWND hwnd, const std::vector<WString>& paths, POINT pt);

}  // namespace plat::ui::detail
