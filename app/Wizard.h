// The wizard: the program's window and main loop. RunWizard builds the property-sheet wizard with
// its six pages (input files, output options, multiple output formats, more options, index
// options, processing) and runs it until it closes; every batch runs inside it, from the
// processing page. This header also holds the navigation rules between the pages and the page
// activation; the small dialog helpers that the pages share are in app/ui/DialogHelpers.h.
#pragma once
#include <cstdint>

#include "app/Settings.h"
#include "app/ui/DialogHelpers.h"
#include "platform/WString.h"
#include "platform/ui/Win32.h"

class BatchConverter;

// Page indexes in sheet order, and their dialog templates.
inline constexpr int kPageInputFiles = 0;
inline constexpr int kPageOutputOptions = 1;
inline constexpr int kPageMultipleFormats = 2;
inline constexpr int kPageMoreOptions = 3;
inline constexpr int kPageIndexOptions = 4;
inline constexpr int kPageProcessing = 5;
inline constexpr int kWizardPageCount = 6;

inline constexpr int kOutputOptionsDialogId = 302;
inline constexpr int kProcessingDialogId = 303;
inline constexpr int kMoreOptionsDialogId = 304;
inline constexpr int kIndexOptionsDialogId = 306;
inline constexpr int kMultipleFormatsDialogId = 307;

// Private commands every option page sends itself as WM_COMMAND.
inline constexpr int kCmdLoadControls = 65432;   // fill the controls from the settings
inline constexpr int kCmdStoreControls = 23456;  // store the controls into the settings
inline constexpr int kCmdUpdateEnabled = 54321;  // recompute enabled states

// Page titles.
inline constexpr const char16_t* kOutputOptionsTitle = u"Select output options - Calvix v5.1";
inline constexpr const char16_t* kMultipleFormatsTitle =
    u"Select multiple output formats - Calvix v5.1";
inline constexpr const char16_t* kMoreOptionsTitle = u"Select more options - Calvix v5.1";
inline constexpr const char16_t* kIndexOptionsTitle = u"Select index options - Calvix v5.1";
inline constexpr const char16_t* kProcessingTitle = u"Processing image batch - Calvix v5.1";
inline constexpr const char16_t* kCancelBatchQuestion =
    u"Are you sure you want to cancel the ongoing batch?";

// Controls of the processing page (dialog 303).
inline constexpr int kMinimizeButtonId = 709;
inline constexpr int kExitWhenDoneId = 710;
inline constexpr int kProcessingCaption1Id = 1301;
inline constexpr int kProcessingCaption2Id = 1302;

// Runs the wizard until it closes; returns the process's exit status (Batch.h). A batch record
// that cannot be made shows "Exit: Couldn't create batch converter" and gives 1; a sheet that
// cannot be made shows "Couldn't create wizard" and gives 1.
int RunWizard();
// Registers the templates of pages 302, 303, 304, 306 and 307 (and those of the input page).
// Harmless to repeat.
void RegisterWizardPages();

// The wizard's batch record while the wizard runs (null otherwise).
BatchConverter* WizardBatch();
// Stores the controls of the option page on show into the settings (as leaving it would).
void StoreOpenWizardPage();
// The cancel question of the running batch while it is open (it does not hold the batch), or null.
HWND CancelQuestionWindow();

// ---- navigation ----
// The page Next leads to from the output-options, multiple-formats and more-options pages, and
// the page Back leads to from the more-options, index-options and processing pages.
int NextAfterOutputOptions(const AppSettings& s);
int NextAfterMultipleFormats(const AppSettings& s);
int NextAfterMoreOptions(const AppSettings& s);
int BackFromMoreOptions(const AppSettings& s);
int BackFromIndexOptions(const AppSettings& s);
int BackFromProcessing(const AppSettings& s);
// The Next button's text on the output-options, multiple-formats and more-options pages.
const char16_t* NextTextOfOutputOptions(const AppSettings& s);
const char16_t* NextTextOfMultipleFormats(const AppSettings& s);
const char16_t* NextTextOfMoreOptions(const AppSettings& s);

// Answers a PSN_WIZNEXT / PSN_WIZBACK by staying (the sheet does not move by itself) and selects
// the page itself. Returns TRUE for the dialog procedure.
INT_PTR GoToPage(HWND page, int index);
// Answers a notification with result (DWLP_MSGRESULT) and returns TRUE.
INT_PTR AnswerNotify(HWND page, LRESULT result);
// The option pages' answer to PSN_QUERYCANCEL: the wizard closes (Cancel, Esc or the title
// bar's close box) and the page's controls are stored (23456) first, so that the settings saved at
// shutdown keep what the open page shows, as leaving it by Next or Back would.
INT_PTR StoreAndAllowClose(HWND page);


// How an option page moves: the title shown while it is active, the Next button's text, the pages
// Next and Back lead to (null: the sheet's own neighbour), and whether Next must first pass
// ValidateOutputDirectory; and the page without its window: its model (PageModels.h) loaded from
// the settings and stored back, as showing it and pressing Next do (PassPageModel), with leave as
// the check Next makes. Whether the page was left.
struct PageRoute {
  const char16_t* title;
  const char16_t* (*nextText)(const AppSettings& s);
  int (*next)(const AppSettings& s);
  int (*back)(const AppSettings& s);
  bool nextChecksOutputFolder;
  bool (*passWithoutWindow)(AppSettings& s, bool (*leave)());
};
extern const PageRoute kOutputOptionsRoute;
extern const PageRoute kMultipleFormatsRoute;
extern const PageRoute kMoreOptionsRoute;
extern const PageRoute kIndexOptionsRoute;
// The route of the option page at a sheet index; null for the input and processing pages.
const PageRoute* OptionPageRoute(int index);

// WM_NOTIFY of an option page, moving by route:
// - PSN_SETACTIVE loads the controls (65432), remembers the page, posts Back and Next, sets the
//   Next text and posts the title.
// - PSN_WIZNEXT and PSN_WIZBACK store the controls (23456) first, also when the output folder
//   check then keeps the page where it is, and move.
// - PSN_HELP opens the help without a topic; PSN_QUERYCANCEL stores and allows closing.
// Anything else goes to the dialog kit's common handler.
INT_PTR OptionPageNotify(HWND page, WPARAM wParam, LPARAM lParam, const PageRoute& route);
// Next on the output-options, multiple-formats and more-options pages: the output-folder check
// (CheckOutputDirectory in app/Output.h) with its questions in message boxes owned by page. A
// folder that is not given, is too long or cannot be created is shown in a message box (an
// unattended run shows no page: it checks with CheckOutputFolderUnattended). True to go on.
bool ValidateOutputDirectory(HWND page);
// Sets the Next button's text of the sheet that holds page.
void SetNextText(HWND page, const char16_t* text);

// ---- the processing page ----
INT_PTR ProcessingPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam);
// Clears the running flag and shows "Cancelling, please wait..." on the status line.
void CancelBatch(BatchConverter* batch);
// Sets the sheet's Cancel button's text back to "Cancel".
void RestoreCancelText(HWND page);
// The folder browser on the output folder; a "/" is appended to the choice. True when chosen.
bool BrowseOutputFolder(HWND page);
