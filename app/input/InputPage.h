// The first page of the wizard, "Select input files" (dialog 301): the input list with its
// buttons, context menu and drag and drop; the add-directory dialog (53) with its directory scan
// and wildcard filter; the pattern-renaming dialog (54).
//
// The page's PROPSHEETPAGEW carries the wizard's BatchConverter in its lParam. Before the sheet
// is built, RegisterInputPageResources registers the three templates and the pictures they use.
// Everything runs on the UI thread.
#pragma once
#include "platform/Wildcard.h"
#include "platform/ui/Win32.h"

class BatchConverter;

inline constexpr int kInputFilesPageId = 301;
inline constexpr int kAddDirectoryDialogId = 53;
inline constexpr int kPatternRenameDialogId = 54;

// The private command the page posts itself on creation: read the command line once.
inline constexpr int kParseCommandLineCommand = 9876;

// Page 301 controls.
inline constexpr int kInputTitleId = 417;
inline constexpr int kAddFilesButtonId = 400;
inline constexpr int kFindFilesButtonId = 401;
inline constexpr int kRemoveButtonId = 402;
inline constexpr int kClearAllButtonId = 404;
inline constexpr int kAboutButtonId = 406;
inline constexpr int kAddDirButtonId = 408;
inline constexpr int kDragHintId = 415;
inline constexpr int kClickHintId = 416;

// Dialog 53 controls.
inline constexpr int kAddDirFolderId = 750;
inline constexpr int kAddDirRecurseId = 751;
inline constexpr int kAddDirUseFilterId = 752;
inline constexpr int kAddDirHelpId = 753;
inline constexpr int kAddDirFilterId = 754;
inline constexpr int kAddDirBrowseId = 755;

// Dialog 54 controls.
inline constexpr int kRenameInputId = 840;
inline constexpr int kRenameOutputId = 841;
inline constexpr int kRenameSelectedId = 842;
inline constexpr int kRenameCaseId = 843;

// Text colours of the page's statics.
inline constexpr COLORREF kInputCaptionColor = RGB(0x00, 0x46, 0xD5);
inline constexpr COLORREF kInputNoteColor = RGB(0x60, 0x60, 0x60);

inline constexpr const char16_t* kInputFilesPageTitle = u"Select input files - Calvix v5.1";

// Registers templates 301, 53 and 54, the row icons (23-28) and the button pictures (10-18).
// Harmless to repeat.
void RegisterInputPageResources();
// Only the pictures (InputIcons.cpp).
void RegisterInputPageIcons();
const DialogTemplate& InputFilesPageTemplate();

// The page's dialog procedure.
INT_PTR InputFilesPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam);
// Activation: the converter learns the page and the sheet; on the first activation the list
// view gets its icons and columns; the wizard shows Next only and the page's title.
void InitInputFilesPage(BatchConverter* converter, HWND page);
// The converter of a page created with InputFilesPageProc (null before WM_INITDIALOG).
BatchConverter* InputPageConverter(HWND page);

// Dialog 53 on an AddDirectoryBlock (lParam); ends with 1 after "Continue", 0 otherwise.
INT_PTR AddDirectoryDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
// Dialog 54 on a PatternRenameBlock (lParam); ends with 1 after "Rename!", 0 otherwise.
INT_PTR PatternRenameDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);

// The file search ("find" verb) over the page, starting in the folder of the newest input file
// (else the add-directory folder, else home); its "Add" drops the chosen files on the page.
void LaunchFindFiles(HWND owner);

// The input filter's matching (platform/Wildcard.h), shared with the find-files window.
using plat::MatchWildcard;
using plat::MatchWildcardFilter;
