// Test interface of the UI layer: acts as a user would (clicks, typing, selections, drops, wizard
// buttons), reads what the windows show, runs the event queue until it is idle, drives modal
// dialogs, answers prompts from a script, and renders windows into PNG files.
//
// The actions go through the same Qt signals and events as a person's input, so the dialog
// procedures receive exactly the notifications they would get from a real click.
#pragma once
#include <deque>
#include <functional>
#include <vector>

#include "platform/WString.h"
#include "platform/ui/Prompt.h"
#include "platform/ui/Win32.h"

namespace plat::ui::test {

// Creates the application on the offscreen platform when none exists yet (tests call this in
// their set-up; discovery of the tests never creates it).
void EnsureApplication();

// ---- acting as the user (each returns false when the control does not exist or is disabled) ----

// A click: a push button sends BN_CLICKED, a check box toggles, a radio button is checked.
bool Click(HWND dlg, int id);
// Queues a mouse press and release on the control, as a real click arrives: it is handled the
// next time the queue is processed (for instance by a pump inside a long handler).
bool PostClick(HWND dlg, int id);
// Replaces an edit's (or an editable combo's) text as if typed: EN_CHANGE / CBN_EDITCHANGE.
bool TypeText(HWND dlg, int id, const WString& text);
// Chooses a combo item as the user would: CBN_SELCHANGE.
bool SelectComboItem(HWND dlg, int id, int index);
// Moves a trackbar's thumb: WM_HSCROLL with TB_THUMBTRACK, then TB_ENDTRACK.
bool MoveTrackbar(HWND dlg, int id, int position);
// Selects exactly these rows of a list view (LVN_ITEMCHANGED for each change).
bool SelectListItems(HWND dlg, int id, const std::vector<int>& rows);
bool ClickListColumn(HWND dlg, int id, int column);     // LVN_COLUMNCLICK
bool DoubleClickListItem(HWND dlg, int id, int row);    // NM_DBLCLK
bool RightClickListItem(HWND dlg, int id, int row);     // NM_RCLICK
bool PressListKey(HWND dlg, int id, int virtualKey);    // LVN_KEYDOWN
// A key pressed in a window (F1, Enter, Escape ...), delivered to its focus widget.
bool PressKey(HWND hwnd, int virtualKey);
// The same with modifier keys held (kKeyCtrl, kKeyShift, kKeyAlt). With Ctrl or Alt the key is
// first offered to the window's shortcuts (mnemonics such as Alt+N), as a real key press is.
inline constexpr unsigned kKeyCtrl = 1, kKeyShift = 2, kKeyAlt = 4;
bool PressKey(HWND hwnd, int virtualKey, unsigned modifiers);
// The control that has the keyboard focus, or null when the focus is outside the layer's windows.
HWND FocusControl();
// Whether the control is drawn with its focus mark: it has the focus and its window shows focus
// marks (as the style is told when it paints the control).
bool ShowsFocusMark(HWND control);
// The title bar's close box.
bool CloseWindow(HWND hwnd);
// A wizard or sheet button as the user presses it (PSBTN_*).
bool PressSheetButton(HWND sheet, int button);
// Files dropped onto the window (through Qt's drop events): WM_DROPFILES.
bool DropFiles(HWND hwnd, const std::vector<WString>& paths);

// Processes events and posted messages until none is left (or maxMs elapsed); returns false on
// the time limit.
bool PumpUntilIdle(int maxMs = 2000);
// Processes events (timers included) until done() holds; false when it still does not after
// maxMs, a hang guard far beyond what any machine needs.
bool PumpUntil(const std::function<bool()>& done, int maxMs = 120000);

// ---- reading ----

WString GetText(HWND dlg, int id);        // id 0: the window's own text
WString WindowText(HWND hwnd);
bool IsChecked(HWND dlg, int id);
bool IsEnabled(HWND dlg, int id);
bool IsVisible(HWND dlg, int id);
int ComboSelection(HWND dlg, int id);
std::vector<WString> ComboItems(HWND dlg, int id);
int TrackbarPosition(HWND dlg, int id);
int ProgressPosition(HWND dlg, int id);
int ProgressMaximum(HWND dlg, int id);
int ListItemCount(HWND dlg, int id);
WString ListItemText(HWND dlg, int id, int row, int column);  // asks the text callbacks
int ListItemImage(HWND dlg, int id, int row);
std::vector<int> ListSelection(HWND dlg, int id);
// The text colour a static is painted with (asks WM_CTLCOLORSTATIC as painting does).
COLORREF StaticTextColor(HWND dlg, int id);
// The icon shown by the dialog's icon static with this id (icon statics may share an id with
// other controls), or null.
HICON ControlIcon(HWND dlg, int id);
// The pixel size of a control within its dialog.
RECT ControlRect(HWND dlg, int id);

// Property sheets.
int SheetPageIndex(HWND sheet);          // the active page, -1 none
HWND SheetPage(HWND sheet, int index);   // the page's window once created
int SheetPageCount(HWND sheet);
// The flags last set with PSM_SETWIZBUTTONS.
LPARAM SheetWizardButtons(HWND sheet);

// ---- modal dialogs ----

// Runs the function once the next modal dialog, sheet or real file/colour/folder dialog has
// started its loop (for sheets, after the first page is active). Several calls queue up.
// Returns immediately; the function runs from inside the dialog's own loop.
void OnNextModal(std::function<void(HWND)> action);
void ClearModalActions();
// The innermost running modal window (dialog, sheet or chooser), or null. A window that has
// ended (EndDialog, a closed sheet, an accepted or cancelled chooser) no longer counts, even
// while the action that ended it still runs inside its loop.
HWND ActiveModal();
// The real file dialog: navigate to a folder, select files (CDN_SELCHANGE), accept or cancel
// (accept and cancel return false once the dialog has ended: its choice stays). Navigating
// returns once the dialog's list has read the folder.
bool FileDialogSetFolder(HWND fileDlg, const WString& folder);
bool FileDialogSelect(HWND fileDlg, const WString& path);
bool FileDialogAccept(HWND fileDlg);
bool FileDialogCancel(HWND fileDlg);
// The child dialog (from the caller's template) inside a running file dialog.
HWND FileDialogChild(HWND fileDlg);
// The real colour chooser: choose a colour and accept.
bool ColorDialogChoose(HWND colorDlg, COLORREF color);

// ---- scripted prompts ----

// While alive, answers every prompt from its script, in order, and records each prompt asked.
// A prompt with no scripted answer left gets its safe default (and is still recorded).
class ScriptedPrompts {
 public:
  ScriptedPrompts();
  ~ScriptedPrompts();
  ScriptedPrompts(const ScriptedPrompts&) = delete;
  ScriptedPrompts& operator=(const ScriptedPrompts&) = delete;

  void Answer(intptr_t value);                    // a message box button's value, a menu command
  void AnswerFiles(std::vector<WString> paths);   // a file chooser's choice
  void AnswerFolder(WString folder);
  void AnswerColor(COLORREF color);
  void AnswerShell(bool opened);                  // whether a shell launch succeeds
  void Cancel();                                  // a chooser or menu dismissed
  void ShowDialog();                              // let the real dialog run (drive it with OnNextModal)

  const std::vector<Prompt>& Asked() const { return asked_; }
  size_t Pending() const { return script_.size(); }

 private:
  struct Step {
    enum Kind { Value, Files, Folder, Color, Shell, CancelIt, Real } kind;
    intptr_t value = 0;
    std::vector<WString> paths;
    COLORREF color = 0;
  };
  PromptAction Handle(Prompt& p);
  std::deque<Step> script_;
  std::vector<Prompt> asked_;
  PromptHandler previous_;
};

// ---- pictures of windows ----

// Renders the window (with its children) into a PNG file; false when it cannot be written.
bool SaveWindowPng(HWND hwnd, const WString& path);

// ---- text that fits ----

// A control whose text needs more room than the control gives it.
struct ClippedText {
  WString window;       // the title of the top-level window
  WString control;      // the kind of control, with its id or toolkit name
  int id = 0;           // the control's id; 0 for the toolkit's own parts
  WString text;
  int needed = 0;       // pixels the text needs ...
  int available = 0;    // ... and pixels the control leaves for it
  bool vertical = false;  // heights rather than widths
};
// Every visible control of the window (its pages and child dialogs included; null: every visible
// top-level window) whose text does not fit: statics (wrapped as they are painted), labels, group
// box titles, push buttons, check boxes, radio buttons, every item of a combo box, tab titles,
// list headers and the cells of a list's rows. Widths come from the metrics of the font each
// control is painted with, against the room its style leaves inside the frame, indicator, arrow,
// icon and margins; tolerance is the number of pixels a text may overrun that room. Statics that
// shorten their text with an ellipsis on purpose are left out.
std::vector<ClippedText> FindClippedText(HWND window, int tolerance = 0);
// One line for a report: window, control, text, the pixels needed and available.
WString DescribeClippedText(const ClippedText& clipped);

}  // namespace plat::ui::test
