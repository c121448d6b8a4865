// The shared user-interface helpers of the application: the custom message box with free button
// captions, the tinted dialog background and the dialog icons, the plain open/save dialog and the
// folder browser, taskbar progress, the message pump used during a batch, the splitting of the
// command line, special folders, long path names, the help file and addresses.
//
// All of it runs on the UI thread. The background brush and the icons are process-wide and owned
// here, from SetDialogBackground (start-up) to FreeDialogBackground (shutdown).
#pragma once
#include <cstdint>
#include <functional>

#include "core/foundation/EngineResult.h"
#include "platform/WString.h"
#include "platform/ui/Win32.h"

// ---- message boxes ----

// A modal box with the text, the title and up to four buttons (caption, value); a null caption
// ends the list (the first caption is required). Returns the value of the pressed button; closing
// the box or pressing Enter gives defaultValue, or the first button's value when it is -1.
// iconFlags (MB_ICONERROR, MB_ICONQUESTION, MB_ICONWARNING, MB_ICONINFORMATION) puts the
// system's icon of that kind in the box; 0 shows the dialog icon.
int ShowCustomMessageBox(HWND owner, const char16_t* text, const char16_t* title,
                         const char16_t* caption1, int value1,
                         const char16_t* caption2 = nullptr, int value2 = 0,
                         const char16_t* caption3 = nullptr, int value3 = 0,
                         const char16_t* caption4 = nullptr, int value4 = 0,
                         int defaultValue = -1, UINT iconFlags = 0);

// A box with the standard buttons of the low four flag bits (MB_OK ... MB_RETRYCANCEL); returns
// the button's IDOK/IDCANCEL/... code. Any other button set shows nothing and gives IDOK. The
// icon flags choose the box's icon as for ShowCustomMessageBox.
int ShowMessageBox(HWND owner, const char16_t* text, const char16_t* title, UINT flags);

// The same box without waiting for the answer: it is shown and the call returns its window; the
// pressed button's code (or, for the close box, the first button's) goes to answered later. A
// box the prompt hook answers at once calls answered before the call returns, and the result is
// null. CloseMessageBox takes an open box away without an answer.
HWND OpenMessageBox(HWND owner, const char16_t* text, const char16_t* title, UINT flags,
                    std::function<void(int)> answered);
void CloseMessageBox(HWND box);

// Layout of the custom box (dialog units) and its control ids.
inline constexpr int kMsgBoxTextId = 5000;
inline constexpr int kMsgBoxFirstButtonId = 5001;  // 5001-5004
inline constexpr int kMsgBoxDefaultId = 5005;      // the invisible default push button
inline constexpr int kMsgBoxMaxText = 1024;

// The icon resource a box with these flags shows: the system's error, question, warning or
// information icon, or 0 for the dialog icon.
int MessageBoxIconId(UINT iconFlags);

// The text as the box shows it: 3 - (length + 40) / 50 leading line breaks (none when negative),
// the text cut to kMsgBoxMaxText characters.
plat::WString PadMessageBoxText(const char16_t* text);

// ---- dialog look ----

inline constexpr int kBackgroundBitmapId = 30;
inline constexpr int kDialogIconId = 2;

// Loads the small and large icons when iconId is not 0, deletes the old brush, remembers the
// bitmap id and builds the new brush (tinted with the button-face colour when asked). -1 for no
// bitmap (a solid brush). Returns the new brush.
HBRUSH SetDialogBackground(int bitmapId, int iconId, bool tinted);
void FreeDialogBackground();
HBRUSH GetDialogBackground();
HICON GetDialogIcon(bool large);
// Builds a background brush (bitmapId -1: the stored bitmap id) with the given tint colour, or
// untinted when tint is null. Failures fall back to a solid brush of the tint (or the stock grey).
HBRUSH BuildBackgroundBrush(int bitmapId, const COLORREF* tint);

// The answer a dialog procedure returns for messages it does not handle itself: for the colour
// requests of buttons, dialogs and statics a transparent text background and the background
// brush; on a system colour change the brush is rebuilt; WM_INITDIALOG answers TRUE; else 0.
INT_PTR HandleCtlColor(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Installs (or removes) the background subclass on a property sheet or common dialog. The
// window's own procedure is kept in its user data; installing twice is harmless.
void SubclassSheet(HWND hwnd);
void UnsubclassSheet(HWND hwnd);

// Gives a window the small dialog icon, and the large one when asked.
void SetDialogIcons(HWND hwnd, bool large);

// ---- choosers ----

// The open dialog (or the save dialog with save set) with the filter ("text\0patterns\0...\0"),
// the initial folder and the initial name in path; true when a file was chosen (written into path,
// at most size units with the terminator).
bool ShowFileDialog(HWND owner, char16_t* path, int size, const char16_t* title,
                    const char16_t* filter, const char16_t* initialFolder, bool save);

// The folder browser; path holds 260 units: in, the start folder (used with startFromPath); out,
// the chosen folder. True when a folder was chosen.
bool BrowseForFolder(HWND owner, const char16_t* title, char16_t* path, bool startFromPath);

// ---- taskbar progress ----

class kxITaskBarProgress {
 public:
  virtual void SetProgress(int current, int total) = 0;
  virtual void SetState(int state) = 0;
  virtual ~kxITaskBarProgress() = default;
};

// Taskbar states.
inline constexpr int kTaskBarNoProgress = 0;
inline constexpr int kTaskBarIndeterminate = 1;
inline constexpr int kTaskBarNormal = 2;
inline constexpr int kTaskBarError = 4;

class kxTaskBarProgress final : public kxITaskBarProgress {
 public:
  // Takes over one reference of the interface.
  kxTaskBarProgress(ITaskbarList3* list, HWND hwnd);
  ~kxTaskBarProgress() override;  // no-progress state, releases the interface
  kxTaskBarProgress(const kxTaskBarProgress&) = delete;
  kxTaskBarProgress& operator=(const kxTaskBarProgress&) = delete;

  void SetProgress(int current, int total) override;  // value, then the normal state
  void SetState(int state) override;

 private:
  ITaskbarList3* list_;
  HWND hwnd_;
};

// A new taskbar progress for the window (state indeterminate), or null when the system has no
// taskbar list (on Linux: the docks' launcher entry and the window title, which exist whenever
// the toolkit runs).
kxTaskBarProgress* CreateTaskBarProgress(HWND hwnd);

// ---- message pump ----

// Dispatches every waiting message and event; at a quit message the quit is posted again and the
// answer is false; true when the queue was emptied.
bool PumpMessages();

// How often the UI thread dispatches messages while work runs elsewhere, and how often the tick
// of RunWhilePumping is called at most.
inline constexpr int kPumpSliceMs = 10;
inline constexpr int kPumpTickMs = 100;

// Runs work on a worker of the task pool while the calling (UI) thread dispatches messages every
// kPumpSliceMs, and calls tick (may be empty) every kPumpTickMs; returns work's result once it has
// ended. The window thus answers during long engine calls: work must not touch windows, and what
// the handlers run meanwhile may change must be nothing work reads (a cancel reaches it only
// through an abort flag). A quit met meanwhile stays posted.
EngineResult RunWhilePumping(const std::function<EngineResult()>& work,
                             const std::function<void()>& tick);

// ---- command line ----

// The process's arguments as one list of NUL-ended strings ended by an empty one, split once on
// the first call and kept. The first argument is the program's own path. count (may be null)
// receives the number of arguments.
const char16_t* SplitCommandLine(int* count);
// Splits a command-line text by the program's rules (blanks separate arguments outside double
// quotes; a quote opens a quoted stretch and the next quote ends the argument; quotes are not
// copied; empty arguments are dropped) into list (NUL-ended strings, then an empty one).
// Returns the number of arguments.
int SplitCommandLineText(const char16_t* text, plat::WString* list);
// Sets the command-line text that SplitCommandLine splits (start-up, tests). Without it the
// arguments are the process's own (already split by the shell; empty ones dropped). Clears the
// kept list.
void SetCommandLineText(const char16_t* text);

// ---- folders, paths, help ----

// Folder index 0-13: start-menu programs, application data, Windows, system, desktop, favourites,
// history, send-to, start-up, common program files, documents, music, pictures, videos. path
// holds 260 units. True when found.
bool GetSpecialFolder(int index, char16_t* path);
// The long form of a path (Linux paths are long already: the path when it exists); the path
// unchanged when that fails or needs more than 260 units. out holds 260 units.
void GetLongPath(char16_t* out, const char16_t* path);

// Help commands of the help control.
inline constexpr UINT HH_DISPLAY_TOPIC = 0x0000;
inline constexpr UINT HH_DISPLAY_TOC = 0x0001;
inline constexpr UINT HH_HELP_CONTEXT = 0x000F;
inline constexpr UINT HH_TP_HELP_CONTEXTMENU = 0x0010;
inline constexpr UINT HH_TP_HELP_WM_HELP = 0x0011;
inline constexpr UINT HH_CLOSE_ALL = 0x0012;

// Opens the help file folder[0..folderLength) + file with the command; without the help control
// (always on Linux) the file's ".chm" is replaced by ".pdf", ".html" and ".htm" in turn and the
// first that exists is opened, unless the command is 9, 14, 16, 17 or 18.
void OpenHelpFile(HWND owner, const char16_t* folder, int folderLength, const char16_t* file,
                  UINT command, DWORD_PTR data);
// Opens an address with the desktop; true when accepted.
bool OpenUrl(const char* address);

// Draws count icons (loaded into cache[i] on first use from iconIds[i]) in a column centred on
// (centreX, centreY), each iconSize pixels, spacing pixels apart from centre to centre.
void DrawIconColumn(HDC dc, int centreX, int centreY, HICON* cache, const int* iconIds, int count,
                    int iconSize, int spacing);

// Registers the program's own pictures drawn by the kit: the background bitmap (30) and the
// dialog icon (2) in 16 and 32 pixels. Called by SetDialogBackground; harmless to repeat.
void RegisterKitResources();
