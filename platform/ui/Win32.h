// The Win32-style user-interface layer of the program, over Qt 6 Widgets.
//
// The application's dialogs are written as dialog procedures that receive window messages, with
// their controls addressed by numeric ids. This header gives them the types, message numbers and
// functions they call. Everything here runs on the UI thread, except where a function says it may
// be called from any thread (PostMessageW, PostQuitMessage, InvalidateRect).
//
// Windows and dialogs are built from templates: tables of (id, control kind, text, rectangle in
// dialog units). Dialog units are converted with the dialog font's metrics: x * average character
// width / 4 and y * font height / 8.
//
// Posted messages go through one FIFO queue together with Qt's own events; SendMessageW calls the
// window's procedure directly. PumpMessages (app/ui) and the modal loops process that queue.
//
// Prompts and choosers (message boxes, file, folder and colour choosers, pop-up menus, shell
// launches) all pass through the one hook of platform/ui/Prompt.h, so that tests can answer them
// and unattended runs never block.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/WString.h"

// ---------------------------------------------------------------------------------------------
// Basic types
// ---------------------------------------------------------------------------------------------

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using BOOL = int;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using HRESULT = int32_t;
using WCHAR = char16_t;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;
using COLORREF = uint32_t;  // 0x00BBGGRR

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Opaque handles. Every handle is checked by the layer before use: a stale or foreign handle
// makes the call fail quietly, never crash.
struct HWND__;
using HWND = HWND__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
struct HDC__;
using HDC = HDC__*;
using HGDIOBJ = void*;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HPEN__;
using HPEN = HPEN__*;
struct HFONT__;
using HFONT = HFONT__*;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HMENU__;
using HMENU = HMENU__*;
struct HIMAGELIST__;
using HIMAGELIST = HIMAGELIST__*;
struct HDROP__;
using HDROP = HDROP__*;
using HANDLE = void*;

struct POINT {
  LONG x, y;
};
struct SIZE {
  LONG cx, cy;
};
struct RECT {
  LONG left, top, right, bottom;
};

inline constexpr COLORREF RGB(int r, int g, int b) {
  return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
inline constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
inline constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
inline constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }

inline constexpr WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
inline constexpr WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
inline constexpr DWORD MAKELONG(uint32_t lo, uint32_t hi) {
  return static_cast<DWORD>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16));
}
inline constexpr WPARAM MAKEWPARAM(uint32_t lo, uint32_t hi) { return MAKELONG(lo, hi); }
inline constexpr LPARAM MAKELPARAM(uint32_t lo, uint32_t hi) {
  return static_cast<LPARAM>(MAKELONG(lo, hi));
}
inline constexpr int GET_X_LPARAM(LPARAM l) { return static_cast<int16_t>(l & 0xFFFF); }
inline constexpr int GET_Y_LPARAM(LPARAM l) { return static_cast<int16_t>((l >> 16) & 0xFFFF); }

// Resource names: a small integer id passed where a name is expected.
inline LPCWSTR MAKEINTRESOURCEW(int id) {
  return reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(static_cast<WORD>(id)));
}
inline bool IS_INTRESOURCE(LPCWSTR p) { return (reinterpret_cast<uintptr_t>(p) >> 16) == 0; }

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

// ---------------------------------------------------------------------------------------------
// Window messages
// ---------------------------------------------------------------------------------------------

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETREDRAW = 0x000B;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SYSCOLORCHANGE = 0x0015;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_HELP = 0x0053;
inline constexpr UINT WM_CONTEXTMENU = 0x007B;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_CHANGEUISTATE = 0x0127;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_HSCROLL = 0x0114;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr UINT WM_CTLCOLORMSGBOX = 0x0132;
inline constexpr UINT WM_CTLCOLOREDIT = 0x0133;
inline constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
inline constexpr UINT WM_CTLCOLORBTN = 0x0135;
inline constexpr UINT WM_CTLCOLORDLG = 0x0136;
inline constexpr UINT WM_CTLCOLORSCROLLBAR = 0x0137;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_DROPFILES = 0x0233;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// WM_CHANGEUISTATE: LOWORD the action, HIWORD the marks it concerns. UIS_CLEAR of
// UISF_HIDEFOCUS shows the focus mark of the window's controls from now on (as once the keyboard
// has been used); UIS_SET hides it until then.
inline constexpr WORD UIS_SET = 1;
inline constexpr WORD UIS_CLEAR = 2;
inline constexpr WORD UISF_HIDEFOCUS = 0x1;

// WM_SETICON
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;

// Dialog command ids and message-box results.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDCLOSE = 8;
inline constexpr int IDHELP = 9;

// Window-long indexes.
inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWLP_ID = -12;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWLP_USERDATA = -21;
inline constexpr int DWLP_MSGRESULT = 0;
inline constexpr int DWLP_DLGPROC = static_cast<int>(sizeof(LRESULT));
inline constexpr int DWLP_USER = static_cast<int>(2 * sizeof(LRESULT));

// ShowWindow
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_RESTORE = 9;

// SetWindowPos
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

// RedrawWindow
inline constexpr UINT RDW_INVALIDATE = 0x0001;
inline constexpr UINT RDW_ERASE = 0x0004;
inline constexpr UINT RDW_ALLCHILDREN = 0x0080;
inline constexpr UINT RDW_UPDATENOW = 0x0100;

// Virtual keys the program handles.
inline constexpr int VK_BACK = 0x08;
inline constexpr int VK_TAB = 0x09;
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_SPACE = 0x20;
inline constexpr int VK_LEFT = 0x25;
inline constexpr int VK_UP = 0x26;
inline constexpr int VK_RIGHT = 0x27;
inline constexpr int VK_DOWN = 0x28;
inline constexpr int VK_DELETE = 0x2E;
inline constexpr int VK_F1 = 0x70;
inline constexpr int VK_F5 = 0x74;

// WM_HELP
inline constexpr int HELPINFO_WINDOW = 1;
inline constexpr int HELPINFO_MENUITEM = 2;
struct HELPINFO {
  UINT cbSize;
  int iContextType;
  int iCtrlId;
  HANDLE hItemHandle;  // the control's HWND
  DWORD_PTR dwContextId;
  POINT MousePos;
};

// ---------------------------------------------------------------------------------------------
// Dialog templates
// ---------------------------------------------------------------------------------------------

// The kinds of control a template item can create.
enum class CtlKind : uint8_t {
  Static,          // text; SS_LEFT/SS_CENTER/SS_RIGHT, SS_NOPREFIX; colour from WM_CTLCOLORSTATIC
  GroupBox,        // framed group with a caption
  Icon,            // static icon: `resource` names the icon id (STM_SETICON replaces it)
  Bitmap,          // static picture: `resource` names the bitmap id
  PushButton,      // BN_CLICKED
  DefPushButton,   // the default push button (Enter presses it)
  CheckBox,        // automatic check box, BN_CLICKED
  RadioButton,     // automatic radio button; WS_GROUP starts a new group
  Edit,            // single-line edit, EN_CHANGE
  EditMulti,       // multi-line edit (ES_READONLY for information texts)
  ComboList,       // drop-down list (CBS_DROPDOWNLIST), CBN_SELCHANGE
  ComboEdit,       // drop-down combo with an edit (CBS_DROPDOWN), CBN_SELCHANGE, CBN_EDITCHANGE
  Trackbar,        // horizontal trackbar, WM_HSCROLL to the dialog
  Progress,        // progress bar
  ListView,        // report list view: columns, small image list, text callbacks, WM_NOTIFY
  OwnerDrawButton, // button painted by the dialog through WM_DRAWITEM, BN_CLICKED
};

// Style bits that template items and windows honour.
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
// A template item that starts hidden (items are visible unless this is given; the bit is
// WS_POPUP's, which means nothing for a control).
inline constexpr DWORD WS_HIDDEN_ITEM = 0x80000000u;

inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;
inline constexpr DWORD WS_EX_ACCEPTFILES = 0x00000010;
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;

inline constexpr DWORD DS_MODALFRAME = 0x0080;
inline constexpr DWORD DS_SETFOREGROUND = 0x0200;
inline constexpr DWORD DS_CENTER = 0x0800;
inline constexpr DWORD DS_CONTROL = 0x0400;

inline constexpr DWORD SS_LEFT = 0x0000;
inline constexpr DWORD SS_CENTER = 0x0001;
inline constexpr DWORD SS_RIGHT = 0x0002;
inline constexpr DWORD SS_NOPREFIX = 0x0080;
inline constexpr DWORD SS_NOTIFY = 0x0100;
inline constexpr DWORD SS_CENTERIMAGE = 0x0200;
inline constexpr DWORD SS_SUNKEN = 0x1000;
inline constexpr DWORD SS_ENDELLIPSIS = 0x4000;
inline constexpr DWORD SS_PATHELLIPSIS = 0x8000;

inline constexpr DWORD ES_CENTER = 0x0001;
inline constexpr DWORD ES_RIGHT = 0x0002;
inline constexpr DWORD ES_MULTILINE = 0x0004;
inline constexpr DWORD ES_PASSWORD = 0x0020;
inline constexpr DWORD ES_AUTOVSCROLL = 0x0040;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080;
inline constexpr DWORD ES_READONLY = 0x0800;
inline constexpr DWORD ES_WANTRETURN = 0x1000;
inline constexpr DWORD ES_NUMBER = 0x2000;

inline constexpr DWORD BS_MULTILINE = 0x2000;

inline constexpr DWORD CBS_OWNERDRAWFIXED = 0x0010;
inline constexpr DWORD CBS_SORT = 0x0100;

inline constexpr DWORD TBS_AUTOTICKS = 0x0001;
inline constexpr DWORD TBS_NOTICKS = 0x0010;

inline constexpr DWORD LVS_SINGLESEL = 0x0004;
inline constexpr DWORD LVS_SHOWSELALWAYS = 0x0008;
inline constexpr DWORD LVS_NOSORTHEADER = 0x8000;

// One control of a template. Rectangles are in dialog units.
struct DialogItem {
  int id;
  CtlKind kind;
  const char16_t* text;  // caption or initial text (may be null)
  short x, y, cx, cy;
  DWORD style = 0;    // WS_DISABLED, WS_TABSTOP, WS_GROUP, WS_HIDDEN_ITEM and the kind's own bits
  int resource = 0;   // icon or bitmap id for CtlKind::Icon / CtlKind::Bitmap
};

// A dialog (or wizard page) template.
struct DialogTemplate {
  int id;                       // resource id (0 for a template built in memory)
  const char16_t* title;        // caption (may be null)
  short cx, cy;                 // client size in dialog units
  DWORD style;                  // WS_CAPTION, WS_SYSMENU, DS_MODALFRAME, DS_CENTER, DS_SETFOREGROUND
  DWORD exStyle;                // WS_EX_TOPMOST, WS_EX_ACCEPTFILES
  const char16_t* font;         // face name; null or an unknown face: the program's dialog font
  short pointSize;              // 0: 8 points
  short weight;                 // 0 or 400 normal, 700 bold
  const DialogItem* items;
  int itemCount;
};

// Templates are registered by resource id before the dialogs that use them are created.
void RegisterDialogTemplate(const DialogTemplate* tmpl);
const DialogTemplate* FindDialogTemplate(int id);

// Resources drawn by the program itself: icons (straight-alpha BGRA pixels, one image per size,
// the best fitting size is used) and bitmaps (8-bit palette images, so that they can be tinted).
void RegisterIconResource(int id, int width, int height, const uint32_t* bgra);
struct PaletteBitmap {
  int width = 0, height = 0;
  const uint8_t* indices = nullptr;  // width x height, rows top-down
  const uint32_t* palette = nullptr;  // 256 BGRA entries (alpha ignored)
};
void RegisterBitmapResource(int id, const PaletteBitmap& bitmap);
// The registered bitmap's pixels (the layer keeps them for the process); false when unknown.
bool GetBitmapResource(int id, PaletteBitmap* out);

HINSTANCE GetModuleHandleW(LPCWSTR name);

// ---------------------------------------------------------------------------------------------
// Windows and dialogs
// ---------------------------------------------------------------------------------------------

// Creates a modeless dialog (or a wizard page) from a template. WM_INITDIALOG is sent with
// initParam before the function returns; the dialog is shown unless its parent is hidden.
HWND CreateDialogFromTemplate(const DialogTemplate& tmpl, HWND parent, DLGPROC proc,
                              LPARAM initParam);
HWND CreateDialogParamW(HINSTANCE inst, LPCWSTR templateName, HWND parent, DLGPROC proc,
                        LPARAM initParam);
HWND CreateDialogIndirectParamW(HINSTANCE inst, const DialogTemplate* tmpl, HWND parent,
                                DLGPROC proc, LPARAM initParam);
// Modal dialogs: run until EndDialog; the owner is disabled meanwhile. A posted quit message ends
// the dialog (result 0) and stays posted for the loop outside. -1 when the template is unknown.
INT_PTR DialogBoxParamW(HINSTANCE inst, LPCWSTR templateName, HWND owner, DLGPROC proc,
                        LPARAM initParam);
INT_PTR DialogBoxIndirectParamW(HINSTANCE inst, const DialogTemplate* tmpl, HWND owner,
                                DLGPROC proc, LPARAM initParam);
BOOL EndDialog(HWND dlg, INT_PTR result);
BOOL DestroyWindow(HWND hwnd);

BOOL IsWindow(HWND hwnd);
BOOL IsWindowEnabled(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
// Returns whether the window was disabled before.
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL ShowWindow(HWND hwnd, int cmd);
HWND GetDlgItem(HWND dlg, int id);
int GetDlgCtrlID(HWND hwnd);
HWND GetParent(HWND hwnd);
HWND SetFocus(HWND hwnd);
HWND GetFocus();
BOOL SetForegroundWindow(HWND hwnd);
BOOL FlashWindow(HWND hwnd, BOOL invert);
BOOL MessageBeep(UINT type);

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
int GetWindowTextW(HWND hwnd, LPWSTR buffer, int maxCount);
int GetWindowTextLengthW(HWND hwnd);
BOOL SetDlgItemTextW(HWND dlg, int id, LPCWSTR text);
UINT GetDlgItemTextW(HWND dlg, int id, LPWSTR buffer, int maxCount);
BOOL SetDlgItemInt(HWND dlg, int id, UINT value, BOOL isSigned);
UINT GetDlgItemInt(HWND dlg, int id, BOOL* translated, BOOL isSigned);
BOOL CheckDlgButton(HWND dlg, int id, UINT check);
UINT IsDlgButtonChecked(HWND dlg, int id);
BOOL CheckRadioButton(HWND dlg, int firstId, int lastId, int checkId);

// Calls the window's procedure at once (UI thread only; from another thread it does nothing and
// answers 0).
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendDlgItemMessageW(HWND dlg, int id, UINT msg, WPARAM wParam, LPARAM lParam);
// Any thread. The message joins the one FIFO queue; it is dropped when the window no longer
// exists at delivery. A null window posts a thread message (only WM_QUIT is meaningful).
// The text of PSM_SETTITLEW and WM_SETTEXT is copied when posted, so the caller's buffer may go.
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Any thread. Marks a quit as posted: modal loops end and PumpMessages answers false; the quit
// stays posted until a message loop takes it (TakeQuitMessage).
void PostQuitMessage(int exitCode);
// True (with the exit code) when a quit was posted; the quit is taken off the queue.
bool TakeQuitMessage(int* exitCode);
bool IsQuitPosted();
// Processes the waiting events and messages without blocking; false when a quit is posted (the
// quit stays posted). The program's PumpMessages (app/ui) is built on it.
bool ProcessPendingMessages();
// Runs a message loop until a quit message is taken; returns its exit code.
int RunMessageLoop();

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL GetWindowRect(HWND hwnd, RECT* rect);  // screen coordinates
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL MapDialogRect(HWND dlg, RECT* rect);
BOOL ScreenToClient(HWND hwnd, POINT* pt);
BOOL ClientToScreen(HWND hwnd, POINT* pt);
BOOL GetCursorPos(POINT* pt);
// Any thread (from another thread the repaint is queued to the UI thread).
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND hwnd);
BOOL RedrawWindow(HWND hwnd, const RECT* rect, void* region, UINT flags);

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CXSMICON = 49;
inline constexpr int SM_CYSMICON = 50;
int GetSystemMetrics(int index);

// Cursors: IDC_ARROW and IDC_WAIT. SetCursor changes the application's cursor.
inline LPCWSTR IDC_ARROW = MAKEINTRESOURCEW(32512);
inline LPCWSTR IDC_WAIT = MAKEINTRESOURCEW(32514);
HCURSOR LoadCursorW(HINSTANCE inst, LPCWSTR name);
HCURSOR SetCursor(HCURSOR cursor);

// ---------------------------------------------------------------------------------------------
// Notifications (WM_NOTIFY)
// ---------------------------------------------------------------------------------------------

struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};

inline constexpr UINT NM_FIRST = 0u;
inline constexpr UINT NM_CLICK = NM_FIRST - 2;
inline constexpr UINT NM_DBLCLK = NM_FIRST - 3;
inline constexpr UINT NM_RETURN = NM_FIRST - 4;
inline constexpr UINT NM_RCLICK = NM_FIRST - 5;
inline constexpr UINT NM_SETFOCUS = NM_FIRST - 7;
inline constexpr UINT NM_KILLFOCUS = NM_FIRST - 8;

// ---------------------------------------------------------------------------------------------
// Controls
// ---------------------------------------------------------------------------------------------

// Buttons
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_GETSTATE = 0x00F2;
inline constexpr UINT BM_SETSTATE = 0x00F3;
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr UINT BM_SETIMAGE = 0x00F7;
inline constexpr UINT BST_UNCHECKED = 0;
inline constexpr UINT BST_CHECKED = 1;
inline constexpr UINT BST_INDETERMINATE = 2;
inline constexpr UINT BST_PUSHED = 4;
inline constexpr UINT BN_CLICKED = 0;
inline constexpr UINT BN_DOUBLECLICKED = 5;

// Statics
inline constexpr UINT STM_SETICON = 0x0170;
inline constexpr UINT STM_GETICON = 0x0171;
inline constexpr UINT STN_CLICKED = 0;

// Edits
inline constexpr UINT EM_GETSEL = 0x00B0;
inline constexpr UINT EM_SETSEL = 0x00B1;
inline constexpr UINT EM_REPLACESEL = 0x00C2;
inline constexpr UINT EM_LIMITTEXT = 0x00C5;
inline constexpr UINT EM_SETLIMITTEXT = EM_LIMITTEXT;
inline constexpr UINT EM_SETTABSTOPS = 0x00CB;
inline constexpr UINT EM_SETREADONLY = 0x00CF;
inline constexpr UINT EN_SETFOCUS = 0x0100;
inline constexpr UINT EN_KILLFOCUS = 0x0200;
inline constexpr UINT EN_CHANGE = 0x0300;

// Combo boxes
inline constexpr UINT CB_LIMITTEXT = 0x0141;
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_DELETESTRING = 0x0144;
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_GETLBTEXT = 0x0148;
inline constexpr UINT CB_GETLBTEXTLEN = 0x0149;
inline constexpr UINT CB_INSERTSTRING = 0x014A;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_FINDSTRING = 0x014C;
inline constexpr UINT CB_SELECTSTRING = 0x014D;
inline constexpr UINT CB_SETCURSEL = 0x014E;
inline constexpr UINT CB_SHOWDROPDOWN = 0x014F;
inline constexpr UINT CB_GETITEMDATA = 0x0150;
inline constexpr UINT CB_SETITEMDATA = 0x0151;
inline constexpr UINT CB_SETITEMHEIGHT = 0x0153;
inline constexpr UINT CB_GETDROPPEDSTATE = 0x0157;
inline constexpr UINT CB_FINDSTRINGEXACT = 0x0158;
inline constexpr UINT CB_SETDROPPEDWIDTH = 0x0160;
inline constexpr LRESULT CB_ERR = -1;
inline constexpr LRESULT CB_ERRSPACE = -2;
inline constexpr UINT CBN_SELCHANGE = 1;
inline constexpr UINT CBN_DBLCLK = 2;
inline constexpr UINT CBN_SETFOCUS = 3;
inline constexpr UINT CBN_KILLFOCUS = 4;
inline constexpr UINT CBN_EDITCHANGE = 5;
inline constexpr UINT CBN_DROPDOWN = 7;
inline constexpr UINT CBN_CLOSEUP = 8;

// Trackbars (WM_HSCROLL to the parent: LOWORD(wParam) = code, HIWORD = position for the thumb
// codes, lParam = the trackbar's window)
inline constexpr UINT TBM_GETPOS = WM_USER;
inline constexpr UINT TBM_GETRANGEMIN = WM_USER + 1;
inline constexpr UINT TBM_GETRANGEMAX = WM_USER + 2;
inline constexpr UINT TBM_SETPOS = WM_USER + 5;
inline constexpr UINT TBM_SETRANGE = WM_USER + 6;
inline constexpr UINT TBM_SETRANGEMIN = WM_USER + 7;
inline constexpr UINT TBM_SETRANGEMAX = WM_USER + 8;
inline constexpr UINT TBM_SETTICFREQ = WM_USER + 20;
inline constexpr UINT TBM_SETPAGESIZE = WM_USER + 21;
inline constexpr UINT TBM_SETLINESIZE = WM_USER + 23;
inline constexpr UINT TB_LINEUP = 0;
inline constexpr UINT TB_LINEDOWN = 1;
inline constexpr UINT TB_PAGEUP = 2;
inline constexpr UINT TB_PAGEDOWN = 3;
inline constexpr UINT TB_THUMBPOSITION = 4;
inline constexpr UINT TB_THUMBTRACK = 5;
inline constexpr UINT TB_TOP = 6;
inline constexpr UINT TB_BOTTOM = 7;
inline constexpr UINT TB_ENDTRACK = 8;

// Progress bars
inline constexpr UINT PBM_SETRANGE = WM_USER + 1;  // lParam = MAKELPARAM(min, max), 16-bit
inline constexpr UINT PBM_SETPOS = WM_USER + 2;    // returns the previous position
inline constexpr UINT PBM_DELTAPOS = WM_USER + 3;
inline constexpr UINT PBM_SETSTEP = WM_USER + 4;
inline constexpr UINT PBM_STEPIT = WM_USER + 5;
inline constexpr UINT PBM_SETRANGE32 = WM_USER + 6;  // wParam = min, lParam = max
inline constexpr UINT PBM_GETRANGE = WM_USER + 7;    // wParam: TRUE min, FALSE max
inline constexpr UINT PBM_GETPOS = WM_USER + 8;

// Image lists (small icons of a list view)
inline constexpr UINT ILC_MASK = 0x0001;
inline constexpr UINT ILC_COLOR32 = 0x0020;
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
int ImageList_AddIcon(HIMAGELIST list, HICON icon);  // index, or -1
int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon);  // -1 appends
int ImageList_GetImageCount(HIMAGELIST list);
BOOL ImageList_Destroy(HIMAGELIST list);

// List views (report view)
inline constexpr UINT LVM_FIRST = 0x1000;
inline constexpr UINT LVM_GETIMAGELIST = LVM_FIRST + 2;
inline constexpr UINT LVM_SETIMAGELIST = LVM_FIRST + 3;
inline constexpr UINT LVM_GETITEMCOUNT = LVM_FIRST + 4;
inline constexpr UINT LVM_DELETEITEM = LVM_FIRST + 8;
inline constexpr UINT LVM_DELETEALLITEMS = LVM_FIRST + 9;
inline constexpr UINT LVM_GETNEXTITEM = LVM_FIRST + 12;
inline constexpr UINT LVM_ENSUREVISIBLE = LVM_FIRST + 19;
inline constexpr UINT LVM_REDRAWITEMS = LVM_FIRST + 21;
inline constexpr UINT LVM_DELETECOLUMN = LVM_FIRST + 28;
inline constexpr UINT LVM_GETCOLUMNWIDTH = LVM_FIRST + 29;
inline constexpr UINT LVM_SETCOLUMNWIDTH = LVM_FIRST + 30;
inline constexpr UINT LVM_UPDATE = LVM_FIRST + 42;
inline constexpr UINT LVM_SETITEMSTATE = LVM_FIRST + 43;
inline constexpr UINT LVM_GETITEMSTATE = LVM_FIRST + 44;
inline constexpr UINT LVM_SORTITEMS = LVM_FIRST + 48;
inline constexpr UINT LVM_GETSELECTEDCOUNT = LVM_FIRST + 50;
inline constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 54;
inline constexpr UINT LVM_GETITEMW = LVM_FIRST + 75;
inline constexpr UINT LVM_SETITEMW = LVM_FIRST + 76;
inline constexpr UINT LVM_INSERTITEMW = LVM_FIRST + 77;
inline constexpr UINT LVM_INSERTCOLUMNW = LVM_FIRST + 97;
inline constexpr UINT LVM_GETITEMTEXTW = LVM_FIRST + 115;
inline constexpr UINT LVM_SETITEMTEXTW = LVM_FIRST + 116;

inline constexpr int LVSIL_NORMAL = 0;
inline constexpr int LVSIL_SMALL = 1;
inline constexpr UINT LVIF_TEXT = 0x0001;
inline constexpr UINT LVIF_IMAGE = 0x0002;
inline constexpr UINT LVIF_PARAM = 0x0004;
inline constexpr UINT LVIF_STATE = 0x0008;
inline constexpr UINT LVIS_FOCUSED = 0x0001;
inline constexpr UINT LVIS_SELECTED = 0x0002;
inline constexpr UINT LVNI_ALL = 0x0000;
inline constexpr UINT LVNI_FOCUSED = 0x0001;
inline constexpr UINT LVNI_SELECTED = 0x0002;
inline constexpr UINT LVCF_FMT = 0x0001;
inline constexpr UINT LVCF_WIDTH = 0x0002;
inline constexpr UINT LVCF_TEXT = 0x0004;
inline constexpr UINT LVCF_SUBITEM = 0x0008;
inline constexpr int LVCFMT_LEFT = 0;
inline constexpr int LVCFMT_RIGHT = 1;
inline constexpr int LVCFMT_CENTER = 2;
inline constexpr DWORD LVS_EX_GRIDLINES = 0x0001;
inline constexpr DWORD LVS_EX_FULLROWSELECT = 0x0020;
inline constexpr DWORD LVS_EX_LABELTIP = 0x4000;
inline constexpr DWORD LVS_EX_DOUBLEBUFFER = 0x00010000;
inline LPWSTR const LPSTR_TEXTCALLBACKW = reinterpret_cast<LPWSTR>(static_cast<intptr_t>(-1));
inline constexpr int I_IMAGECALLBACK = -1;

struct LVITEMW {
  UINT mask;
  int iItem;
  int iSubItem;
  UINT state;
  UINT stateMask;
  LPWSTR pszText;  // LPSTR_TEXTCALLBACKW: asked for with LVN_GETDISPINFOW when shown
  int cchTextMax;
  int iImage;
  LPARAM lParam;
};
struct LVCOLUMNW {
  UINT mask;
  int fmt;
  int cx;
  LPWSTR pszText;
  int cchTextMax;
  int iSubItem;
};
using PFNLVCOMPARE = int (*)(LPARAM item1, LPARAM item2, LPARAM sortParam);

inline constexpr UINT LVN_FIRST = 0u - 100u;
inline constexpr UINT LVN_ITEMCHANGED = LVN_FIRST - 1;
inline constexpr UINT LVN_DELETEITEM = LVN_FIRST - 3;
inline constexpr UINT LVN_DELETEALLITEMS = LVN_FIRST - 4;
inline constexpr UINT LVN_COLUMNCLICK = LVN_FIRST - 8;
inline constexpr UINT LVN_ITEMACTIVATE = LVN_FIRST - 14;
inline constexpr UINT LVN_KEYDOWN = LVN_FIRST - 55;
inline constexpr UINT LVN_GETDISPINFOW = LVN_FIRST - 77;

struct NMLISTVIEW {  // LVN_ITEMCHANGED, LVN_DELETEITEM, LVN_DELETEALLITEMS, LVN_COLUMNCLICK
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
};
struct NMITEMACTIVATE {  // NM_CLICK, NM_DBLCLK, NM_RCLICK
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;  // client coordinates of the list view
  LPARAM lParam;
  UINT uKeyFlags;
};
struct NMLVKEYDOWN {  // LVN_KEYDOWN
  NMHDR hdr;
  WORD wVKey;
  UINT flags;
};
struct NMLVDISPINFOW {  // LVN_GETDISPINFOW: fill item.pszText (up to cchTextMax) or point it
  NMHDR hdr;            // at the procedure's own buffer
  LVITEMW item;
};

LRESULT ListView_InsertColumn(HWND lv, int index, const LVCOLUMNW* column);
int ListView_InsertItem(HWND lv, const LVITEMW* item);
BOOL ListView_SetItem(HWND lv, const LVITEMW* item);
BOOL ListView_GetItem(HWND lv, LVITEMW* item);
BOOL ListView_DeleteItem(HWND lv, int index);
BOOL ListView_DeleteAllItems(HWND lv);
int ListView_GetItemCount(HWND lv);
int ListView_GetNextItem(HWND lv, int start, UINT flags);
UINT ListView_GetSelectedCount(HWND lv);
void ListView_SetItemState(HWND lv, int index, UINT state, UINT mask);
UINT ListView_GetItemState(HWND lv, int index, UINT mask);
BOOL ListView_SortItems(HWND lv, PFNLVCOMPARE compare, LPARAM sortParam);
BOOL ListView_RedrawItems(HWND lv, int first, int last);
BOOL ListView_EnsureVisible(HWND lv, int index, BOOL partialOk);
HIMAGELIST ListView_SetImageList(HWND lv, HIMAGELIST list, int which);
DWORD ListView_SetExtendedListViewStyle(HWND lv, DWORD style);

// Owner drawing (WM_DRAWITEM: wParam = control id, lParam = DRAWITEMSTRUCT*)
inline constexpr UINT ODT_MENU = 1;
inline constexpr UINT ODT_LISTBOX = 2;
inline constexpr UINT ODT_COMBOBOX = 3;
inline constexpr UINT ODT_BUTTON = 4;
inline constexpr UINT ODA_DRAWENTIRE = 0x0001;
inline constexpr UINT ODA_SELECT = 0x0002;
inline constexpr UINT ODA_FOCUS = 0x0004;
inline constexpr UINT ODS_SELECTED = 0x0001;
inline constexpr UINT ODS_GRAYED = 0x0002;
inline constexpr UINT ODS_DISABLED = 0x0004;
inline constexpr UINT ODS_FOCUS = 0x0010;
inline constexpr UINT ODS_COMBOBOXEDIT = 0x1000;
struct DRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;  // combo: the item index (UINT(-1) none)
  UINT itemAction;
  UINT itemState;
  HWND hwndItem;
  HDC hDC;
  RECT rcItem;
  ULONG_PTR itemData;
};

// Drag and drop of files: DragAcceptFiles makes a window accept files dropped on it; each drop
// sends WM_DROPFILES with the HDROP in wParam.
void DragAcceptFiles(HWND hwnd, BOOL accept);
// With index 0xFFFFFFFF: the number of files. With a null buffer: the length of file index.
// Otherwise copies up to size - 1 units and the terminator; returns the units copied.
UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT size);
BOOL DragQueryPoint(HDROP drop, POINT* pt);
void DragFinish(HDROP drop);

// ---------------------------------------------------------------------------------------------
// Pop-up menus (TrackPopupMenu goes through the prompt hook: tests choose the command)
// ---------------------------------------------------------------------------------------------

inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_UNCHECKED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_SEPARATOR = 0x0800;
inline constexpr UINT MF_DEFAULT = 0x1000;
inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;
inline constexpr UINT TPM_NONOTIFY = 0x0080;
inline constexpr UINT TPM_RETURNCMD = 0x0100;
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);  // also destroys its sub-menus
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrSubMenu, LPCWSTR text);
BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition);
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);  // previous state or (DWORD)-1
BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags);
int GetMenuItemCount(HMENU menu);
// With TPM_RETURNCMD returns the chosen command (0 none); otherwise sends WM_COMMAND with the
// command to the owner and returns whether one was chosen.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner,
                    const RECT* rect);

// ---------------------------------------------------------------------------------------------
// Drawing (the device context handed to WM_DRAWITEM and WM_CTLCOLOR*)
// ---------------------------------------------------------------------------------------------

inline constexpr int COLOR_SCROLLBAR = 0;
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWFRAME = 6;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_HIGHLIGHTTEXT = 14;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_3DFACE = 15;
inline constexpr int COLOR_BTNSHADOW = 16;
inline constexpr int COLOR_3DSHADOW = 16;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_BTNTEXT = 18;
inline constexpr int COLOR_BTNHIGHLIGHT = 20;
inline constexpr int COLOR_3DHILIGHT = 20;
inline constexpr int COLOR_3DHIGHLIGHT = 20;
inline constexpr int COLOR_3DDKSHADOW = 21;
inline constexpr int COLOR_3DLIGHT = 22;
COLORREF GetSysColor(int index);
HBRUSH GetSysColorBrush(int index);  // owned by the system: never deleted

inline constexpr int WHITE_BRUSH = 0;
inline constexpr int LTGRAY_BRUSH = 1;
inline constexpr int GRAY_BRUSH = 2;
inline constexpr int DKGRAY_BRUSH = 3;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int HOLLOW_BRUSH = NULL_BRUSH;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;
inline constexpr int DEFAULT_GUI_FONT = 17;
HGDIOBJ GetStockObject(int which);
HBRUSH CreateSolidBrush(COLORREF color);
HBRUSH CreatePatternBrush(HBITMAP bitmap);
// A pattern brush from an 8-bit palette picture (the palette's BGRA entries, alpha ignored).
HBRUSH CreatePalettePatternBrush(const PaletteBitmap& bitmap);
inline constexpr int PS_SOLID = 0;
HPEN CreatePen(int style, int width, COLORREF color);
HBITMAP LoadBitmapResource(int id);  // null when unknown
BOOL DeleteObject(HGDIOBJ obj);      // stock and system objects are never deleted
HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj);
// The solid colour of a brush (for a pattern brush, its average); false for an unknown brush.
bool GetBrushColor(HBRUSH brush, COLORREF* color);

inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);
int SetBkMode(HDC dc, int mode);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);  // current pen and brush
BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int width, int height);
BOOL Polyline(HDC dc, const POINT* points, int count);
BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
BOOL LineTo(HDC dc, int x, int y);
inline constexpr UINT BDR_RAISEDOUTER = 0x0001;
inline constexpr UINT BDR_SUNKENOUTER = 0x0002;
inline constexpr UINT BDR_RAISEDINNER = 0x0004;
inline constexpr UINT BDR_SUNKENINNER = 0x0008;
inline constexpr UINT EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER;
inline constexpr UINT EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER;
inline constexpr UINT BF_RECT = 0x000F;
inline constexpr UINT BF_ADJUST = 0x2000;
BOOL DrawEdge(HDC dc, RECT* rect, UINT edge, UINT flags);
inline constexpr UINT DT_LEFT = 0x0000;
inline constexpr UINT DT_CENTER = 0x0001;
inline constexpr UINT DT_RIGHT = 0x0002;
inline constexpr UINT DT_VCENTER = 0x0004;
inline constexpr UINT DT_BOTTOM = 0x0008;
inline constexpr UINT DT_WORDBREAK = 0x0010;
inline constexpr UINT DT_SINGLELINE = 0x0020;
inline constexpr UINT DT_CALCRECT = 0x0400;
inline constexpr UINT DT_NOPREFIX = 0x0800;
inline constexpr UINT DT_PATH_ELLIPSIS = 0x4000;
inline constexpr UINT DT_END_ELLIPSIS = 0x8000;
int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format);
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);
inline constexpr UINT DI_NORMAL = 0x0003;
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH flicker,
                UINT flags);
// Draws a top-down 32-bit BGRA picture (premultiplied when told so) at (x, y) with a constant
// extra alpha; the layer reads the pixels as they are, without a copy.
BOOL DrawBgraBits(HDC dc, int x, int y, int width, int height, const void* bits, int stride,
                  bool premultiplied, BYTE constantAlpha);

// Icons
inline constexpr UINT IMAGE_BITMAP = 0;
inline constexpr UINT IMAGE_ICON = 1;
inline constexpr UINT LR_DEFAULTCOLOR = 0x0000;
inline constexpr UINT LR_SHARED = 0x8000;
// Icons registered with RegisterIconResource; null when unknown. A size of 0 means 32.
// The system's message icons (IDI_HAND, IDI_QUESTION, IDI_EXCLAMATION, IDI_ASTERISK) come from
// the toolkit's style unless an icon of that id was registered.
HICON LoadIconResource(int id, int size);
inline constexpr int IDI_HAND = 32513;
inline constexpr int IDI_ERROR = IDI_HAND;
inline constexpr int IDI_QUESTION = 32514;
inline constexpr int IDI_EXCLAMATION = 32515;
inline constexpr int IDI_WARNING = IDI_EXCLAMATION;
inline constexpr int IDI_ASTERISK = 32516;
inline constexpr int IDI_INFORMATION = IDI_ASTERISK;
HANDLE LoadImageW(HINSTANCE inst, LPCWSTR name, UINT type, int cx, int cy, UINT flags);
HICON LoadIconW(HINSTANCE inst, LPCWSTR name);
BOOL DestroyIcon(HICON icon);

// ---------------------------------------------------------------------------------------------
// Property sheets: the wizard and the tabbed sheet
// ---------------------------------------------------------------------------------------------

inline constexpr DWORD PSP_DEFAULT = 0x0000;
inline constexpr DWORD PSP_DLGINDIRECT = 0x0001;
inline constexpr DWORD PSP_USETITLE = 0x0008;
inline constexpr DWORD PSP_HASHELP = 0x0020;

inline constexpr DWORD PSH_DEFAULT = 0x0000;
inline constexpr DWORD PSH_PROPTITLE = 0x0001;
inline constexpr DWORD PSH_USEHICON = 0x0002;
inline constexpr DWORD PSH_USEICONID = 0x0004;
inline constexpr DWORD PSH_PROPSHEETPAGE = 0x0008;
inline constexpr DWORD PSH_WIZARD = 0x0020;
inline constexpr DWORD PSH_USEPSTARTPAGE = 0x0040;
inline constexpr DWORD PSH_NOAPPLYNOW = 0x0080;
inline constexpr DWORD PSH_HASHELP = 0x0200;
inline constexpr DWORD PSH_NOCONTEXTHELP = 0x02000000;

struct PROPSHEETPAGEW;
using LPFNPSPCALLBACKW = UINT (*)(HWND, UINT, PROPSHEETPAGEW*);
struct PROPSHEETPAGEW {
  DWORD dwSize;
  DWORD dwFlags;
  HINSTANCE hInstance;
  LPCWSTR pszTemplate;               // MAKEINTRESOURCEW(id) of a registered template
  const DialogTemplate* pResource;   // with PSP_DLGINDIRECT
  HICON hIcon;
  LPCWSTR pszTitle;                  // with PSP_USETITLE: the tab's text
  DLGPROC pfnDlgProc;
  LPARAM lParam;                     // the page's WM_INITDIALOG gets a pointer to its own copy
};

struct PROPSHEETHEADERW {
  DWORD dwSize;
  DWORD dwFlags;
  HWND hwndParent;
  HINSTANCE hInstance;
  HICON hIcon;                  // with PSH_USEHICON
  LPCWSTR pszIcon;              // with PSH_USEICONID: MAKEINTRESOURCEW(icon id)
  LPCWSTR pszCaption;
  UINT nPages;
  UINT nStartPage;
  const PROPSHEETPAGEW* ppsp;   // with PSH_PROPSHEETPAGE
};

// Runs a modal property sheet. A wizard returns 1 after Finish and 0 after Cancel; a tabbed sheet
// returns 1 when OK applied the pages and 0 when cancelled; -1 when it cannot be created.
INT_PTR PropertySheetW(const PROPSHEETHEADERW* header);

// Messages to the sheet (the parent of every page).
inline constexpr UINT PSM_SETCURSEL = WM_USER + 101;       // wParam = page index
inline constexpr UINT PSM_REMOVEPAGE = WM_USER + 102;
inline constexpr UINT PSM_CHANGED = WM_USER + 104;         // wParam = page window
inline constexpr UINT PSM_CANCELTOCLOSE = WM_USER + 107;
inline constexpr UINT PSM_UNCHANGED = WM_USER + 109;
inline constexpr UINT PSM_APPLY = WM_USER + 110;
inline constexpr UINT PSM_SETWIZBUTTONS = WM_USER + 112;   // lParam = PSWIZB_* flags
inline constexpr UINT PSM_PRESSBUTTON = WM_USER + 113;     // wParam = PSBTN_*
inline constexpr UINT PSM_SETCURSELID = WM_USER + 114;     // lParam = page template id
inline constexpr UINT PSM_GETCURRENTPAGEHWND = WM_USER + 118;
inline constexpr UINT PSM_SETTITLEW = WM_USER + 120;       // wParam = PSH_PROPTITLE or 0, lParam = text
inline constexpr UINT PSM_SETFINISHTEXTW = WM_USER + 121;
inline constexpr UINT PSM_HWNDTOINDEX = WM_USER + 129;
inline constexpr UINT PSM_INDEXTOHWND = WM_USER + 130;

inline constexpr LPARAM PSWIZB_BACK = 0x1;
inline constexpr LPARAM PSWIZB_NEXT = 0x2;
inline constexpr LPARAM PSWIZB_FINISH = 0x4;
inline constexpr LPARAM PSWIZB_DISABLEDFINISH = 0x8;

inline constexpr WPARAM PSBTN_BACK = 0;
inline constexpr WPARAM PSBTN_NEXT = 1;
inline constexpr WPARAM PSBTN_FINISH = 2;
inline constexpr WPARAM PSBTN_OK = 3;
inline constexpr WPARAM PSBTN_APPLYNOW = 4;
inline constexpr WPARAM PSBTN_CANCEL = 5;
inline constexpr WPARAM PSBTN_HELP = 6;

// The sheet's own buttons, addressable with GetDlgItem on the sheet.
inline constexpr int ID_PSBACK = 0x3023;
inline constexpr int ID_PSNEXT = 0x3024;
inline constexpr int ID_PSFINISH = 0x3025;
inline constexpr int ID_APPLY_NOW = 0x3021;
// (IDOK, IDCANCEL and IDHELP are the sheet's OK, Cancel and Help buttons.)

// Notifications to the pages (WM_NOTIFY with a PSHNOTIFY; hdr.hwndFrom = the sheet). A page
// answers by SetWindowLongPtrW(page, DWLP_MSGRESULT, value) and returning TRUE.
inline constexpr UINT PSN_FIRST = 0u - 200u;
inline constexpr UINT PSN_SETACTIVE = PSN_FIRST - 0;   // 0 accept; -1 skip this page; an id: go there
inline constexpr UINT PSN_KILLACTIVE = PSN_FIRST - 1;  // TRUE keeps the page
inline constexpr UINT PSN_APPLY = PSN_FIRST - 2;       // PSNRET_*
inline constexpr UINT PSN_RESET = PSN_FIRST - 3;
inline constexpr UINT PSN_HELP = PSN_FIRST - 5;
inline constexpr UINT PSN_WIZBACK = PSN_FIRST - 6;     // 0 previous page; -1 stay; an id: go there
inline constexpr UINT PSN_WIZNEXT = PSN_FIRST - 7;     // 0 next page; -1 stay; an id: go there
inline constexpr UINT PSN_WIZFINISH = PSN_FIRST - 8;   // non-zero keeps the wizard open
inline constexpr UINT PSN_QUERYCANCEL = PSN_FIRST - 9; // TRUE keeps the sheet open
inline constexpr LRESULT PSNRET_NOERROR = 0;
inline constexpr LRESULT PSNRET_INVALID = 1;
inline constexpr LRESULT PSNRET_INVALID_NOCHANGEPAGE = 2;
struct PSHNOTIFY {
  NMHDR hdr;
  LPARAM lParam;
};

// ---------------------------------------------------------------------------------------------
// Common dialogs (Qt's own dialogs, never the desktop's native ones)
// ---------------------------------------------------------------------------------------------

inline constexpr DWORD OFN_READONLY = 0x00000001;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
inline constexpr DWORD OFN_SHOWHELP = 0x00000010;
inline constexpr DWORD OFN_ENABLEHOOK = 0x00000020;
inline constexpr DWORD OFN_ENABLETEMPLATE = 0x00000040;
inline constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr DWORD OFN_SHAREAWARE = 0x00004000;
inline constexpr DWORD OFN_EXPLORER = 0x00080000;
inline constexpr DWORD OFN_LONGNAMES = 0x00200000;
inline constexpr DWORD OFN_ENABLESIZING = 0x00800000;
inline constexpr DWORD OFN_EX_NOPLACESBAR = 0x00000001;

using LPOFNHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
struct OPENFILENAMEW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;   // pairs of NUL-ended (text, patterns ";"-separated), ended by an empty text
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;    // 1-based; set to the chosen entry on return
  LPWSTR lpstrFile;      // in: initial name; out: the path, or with multiple selection the folder
  DWORD nMaxFile;        //      and the names, each NUL-ended, ended by an empty name
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;  // receives the child dialog's messages (OFN_ENABLEHOOK)
  LPCWSTR lpTemplateName;  // MAKEINTRESOURCEW(id) of a child template shown beside the files
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
};
// Hook notifications (WM_NOTIFY to the hook with an OFNOTIFYW).
inline constexpr UINT CDN_FIRST = 0u - 601u;
inline constexpr UINT CDN_INITDONE = CDN_FIRST - 0;
inline constexpr UINT CDN_SELCHANGE = CDN_FIRST - 1;
inline constexpr UINT CDN_FOLDERCHANGE = CDN_FIRST - 2;
inline constexpr UINT CDN_HELP = CDN_FIRST - 4;
inline constexpr UINT CDN_FILEOK = CDN_FIRST - 5;
inline constexpr UINT CDN_TYPECHANGE = CDN_FIRST - 6;
struct OFNOTIFYW {
  NMHDR hdr;
  OPENFILENAMEW* lpOFN;
  LPWSTR pszFile;
};
// Messages to the file dialog (the parent of the hook's child dialog).
inline constexpr UINT CDM_FIRST = WM_USER + 100;
inline constexpr UINT CDM_GETSPEC = CDM_FIRST + 0;
inline constexpr UINT CDM_GETFILEPATH = CDM_FIRST + 1;     // wParam = size, lParam = buffer
inline constexpr UINT CDM_GETFOLDERPATH = CDM_FIRST + 2;   // wParam = size, lParam = buffer
inline constexpr UINT CDM_SETCONTROLTEXT = CDM_FIRST + 4;  // wParam = control id, lParam = text
inline constexpr UINT CDM_HIDECONTROL = CDM_FIRST + 5;
inline constexpr UINT CDM_SETVIEWMODE = CDM_FIRST + 50;    // wParam 0 icons, 1 list, 2 details, 3 tiles
// Controls of the file dialog addressable with GetDlgItem on it.
inline constexpr int cmb1 = 0x0470;   // file type
inline constexpr int cmb13 = 0x047C;  // file name
inline constexpr int edt1 = 0x0480;   // file name (same control)
inline constexpr int stc32 = 0x045F;  // place of the system controls in a child template
inline constexpr int lst1 = 0x0460;   // the file view

BOOL GetOpenFileNameW(OPENFILENAMEW* ofn);
BOOL GetSaveFileNameW(OPENFILENAMEW* ofn);
inline constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;
DWORD CommDlgExtendedError();

inline constexpr DWORD CC_RGBINIT = 0x0001;
inline constexpr DWORD CC_FULLOPEN = 0x0002;
inline constexpr DWORD CC_PREVENTFULLOPEN = 0x0004;
inline constexpr DWORD CC_SHOWHELP = 0x0008;
inline constexpr DWORD CC_SOLIDCOLOR = 0x0080;
inline constexpr DWORD CC_ANYCOLOR = 0x0100;
struct CHOOSECOLORW {
  DWORD lStructSize;
  HWND hwndOwner;
  HWND hInstance;
  COLORREF rgbResult;        // in with CC_RGBINIT: the start colour; out: the choice
  COLORREF* lpCustColors;    // 16 custom colours, read and written back
  DWORD Flags;
  LPARAM lCustData;
  void* lpfnHook;
  LPCWSTR lpTemplateName;
};
BOOL ChooseColorW(CHOOSECOLORW* cc);

// The folder chooser: Qt's directory dialog. start may be null or empty. On success the folder
// (without a trailing separator) is written into path (at most size units with the terminator).
BOOL BrowseFolderDialog(HWND owner, LPCWSTR title, LPCWSTR start, LPWSTR path, UINT size);

// Message boxes of the layer (standard buttons by MB_* type, results IDOK and so on). The
// program's own boxes are the kit's custom boxes (app/ui); this one serves the rest.
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
inline constexpr UINT MB_TYPEMASK = 0xF;
inline constexpr UINT MB_ICONHAND = 0x10;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONASTERISK = 0x40;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr UINT MB_DEFBUTTON2 = 0x100;
inline constexpr UINT MB_SETFOREGROUND = 0x10000;
inline constexpr UINT MB_TOPMOST = 0x40000;
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// ---------------------------------------------------------------------------------------------
// Shell, special folders, COM and the taskbar
// ---------------------------------------------------------------------------------------------

// Opens a document, folder or address with the desktop's program for it (through the prompt
// hook: tests record it, unattended runs open nothing). verb "open" or null; "find" opens the
// layer's own find-files window (platform/ui/FindFiles.h) in the folder file names, else in dir,
// else in the home folder. Returns a value above 32 on success, as the Windows shell does, else 2
// (file not found) or 31 (no association).
INT_PTR ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR params, LPCWSTR dir,
                      int show);

// Shell folder numbers the program asks for.
inline constexpr int CSIDL_PROGRAMS = 2;
inline constexpr int CSIDL_PERSONAL = 5;
inline constexpr int CSIDL_FAVORITES = 6;
inline constexpr int CSIDL_STARTUP = 7;
inline constexpr int CSIDL_SENDTO = 9;
inline constexpr int CSIDL_MYMUSIC = 13;
inline constexpr int CSIDL_MYVIDEO = 14;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 16;
inline constexpr int CSIDL_APPDATA = 26;
inline constexpr int CSIDL_HISTORY = 34;
inline constexpr int CSIDL_WINDOWS = 36;
inline constexpr int CSIDL_SYSTEM = 37;
inline constexpr int CSIDL_MYPICTURES = 39;
inline constexpr int CSIDL_PROGRAM_FILES_COMMON = 43;
// The folder for a shell folder number, as XDG folders: CSIDL_APPDATA is $XDG_CONFIG_HOME
// (default ~/.config); documents, music, pictures, videos and the desktop follow the user's XDG
// folders; start-menu programs are $XDG_DATA_HOME/applications; start-up is
// $XDG_CONFIG_HOME/autostart; common program files /usr/lib. Favourites, history, send-to,
// Windows and system folders do not exist on Linux (E_FAIL). Writes at most 260 units.
HRESULT SHGetFolderPathW(HWND owner, int csidl, HANDLE token, DWORD flags, LPWSTR path);
// Stand-ins for the Windows and system directories ("/usr" and "/usr/lib"); the units copied.
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);

// COM and the common controls need no set-up on Linux; these succeed and do nothing, so that the
// start-up reads as designed.
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
HRESULT CoInitializeEx(void* reserved, DWORD flags);
void CoUninitialize();
struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc);

// The taskbar progress interface. On Linux it drives the docks' launcher entry over the session
// D-Bus and the percentage in the window's title (platform/ui/LauncherEntry.h). CreateTaskbarList
// answers E_NOINTERFACE without the toolkit, and gives a test's stand-in when a factory is
// installed.
enum TBPFLAG {
  TBPF_NOPROGRESS = 0,
  TBPF_INDETERMINATE = 0x1,
  TBPF_NORMAL = 0x2,
  TBPF_ERROR = 0x4,
  TBPF_PAUSED = 0x8,
};
struct ITaskbarList3 {
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT HrInit() = 0;
  virtual HRESULT SetProgressValue(HWND hwnd, uint64_t completed, uint64_t total) = 0;
  virtual HRESULT SetProgressState(HWND hwnd, TBPFLAG flags) = 0;

 protected:
  virtual ~ITaskbarList3() = default;
};
HRESULT CreateTaskbarList(ITaskbarList3** out);
using TaskbarListFactory = ITaskbarList3* (*)();
// Installs a factory (tests); null removes it. Returns the previous one.
TaskbarListFactory SetTaskbarListFactory(TaskbarListFactory factory);

// The help control of Windows does not exist on Linux: loading it always fails, so that the
// program falls back as it does on a system without it.
HMODULE LoadLibraryW(LPCWSTR name);
void* GetProcAddress(HMODULE module, const char* name);

// ---------------------------------------------------------------------------------------------
// The toolkit application
// ---------------------------------------------------------------------------------------------

namespace plat::ui {

// Creates the process's Qt application once (later calls return true at once). Qt's "offscreen"
// platform is chosen when silent is set or when neither $DISPLAY nor $WAYLAND_DISPLAY is set (an
// explicit $QT_QPA_PLATFORM is kept only when it names a platform that needs no display, or when
// a display exists); silent also makes the run unattended (SetUnattended), and on the offscreen
// platform every prompt without a handler gets its safe default. argv may be null. Call
// DestroyApplication before the process ends.
bool CreateApplication(int argc, char** argv, bool silent);
bool HasApplication();
// For a run that opens no window (a batch under "SILENT"): when the desktop's session bus is
// there to take the launcher entry's progress (platform/ui/LauncherEntry.h), the toolkit's core
// alone (no windows, no fonts, no platform plugin) is started, so that the taskbar progress
// reaches it; without a bus nothing is started. True when the core runs. Not together with
// CreateApplication.
bool CreateCoreForSessionBus(int argc, char** argv);
// Destroys every window left and the application (or the core).
void DestroyApplication();
// True when the application runs on Qt's offscreen platform.
bool IsOffscreen();
// Calls handler on the UI thread when the session asks the program to end: with the signal's
// number for each byte that arrives on requestFd (the pipe of plat::EnableEndRequests; -1 for
// none), and with 0 for the session manager's request to save before the session ends.
void WatchEndOfSession(int requestFd, std::function<void(int)> handler);
// Opens a local document in the desktop's browser (through xdg-open), at the anchor when one is
// given. xdg-open in its generic mode (window managers without a desktop environment) drops the
// "#anchor" of a file address, so a document with an anchor is opened through a small page in
// the user's runtime folder that forwards to the document and its anchor. False when nothing
// could be started.
bool OpenDocumentAt(const WString& path, const WString& anchor);
// The program's dialog font (the face that stands in for the templates' Windows faces).
WString DialogFontFamily();

}  // namespace plat::ui
