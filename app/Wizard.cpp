// The wizard shell: the sheet, its pages, the navigation between them and the processing page.
#include "app/Wizard.h"

#include <atomic>
#include <new>

#include "app/AppServices.h"
#include "app/Batch.h"
#include "app/Output.h"
#include "app/PageModels.h"
#include "app/Pages.h"
#include "app/Presets.h"
#include "app/ProcessingReporter.h"
#include "app/input/InputList.h"
#include "app/input/InputPage.h"
#include "app/ui/UiKit.h"

namespace {

// Set by RunWizard for as long as the sheet exists and cleared before the record is deleted;
// WizardBatch, StoreOpenWizardPage and PageBatch's fallback read it.
BatchConverter* g_batch = nullptr;

// Returns the record the page stored in DWLP_USER at WM_INITDIALOG, or g_batch when the page
// stored none; this is null outside RunWizard.
BatchConverter* PageBatch(HWND page) {
  auto* batch = reinterpret_cast<BatchConverter*>(GetWindowLongPtrW(page, DWLP_USER));
  return batch ? batch : g_batch;
}

// ---- the processing page (dialog 303) ----

const DialogItem kProcessingItems[] = {
    {kProcessingCaption1Id, CtlKind::Static, u"Converting image files", 7, 6, 200, 10,
     SS_NOPREFIX},
    {1303, CtlKind::Static, u"Input:", 14, 22, 36, 9, SS_NOPREFIX},
    {kProcessingInputLineId, CtlKind::Static, u"", 52, 22, 300, 9, SS_NOPREFIX | SS_PATHELLIPSIS},
    {1304, CtlKind::Static, u"Output:", 14, 36, 36, 9, SS_NOPREFIX},
    {kProcessingOutputLineId, CtlKind::Static, u"", 52, 36, 300, 9,
     SS_NOPREFIX | SS_PATHELLIPSIS},
    {kProcessingCaption2Id, CtlKind::Static, u"Progress", 7, 58, 200, 10, SS_NOPREFIX},
    {kProgressBarId, CtlKind::Progress, nullptr, 14, 72, 338, 12, 0},
    {kStatusLineId, CtlKind::Static, u"", 14, 90, 338, 9, SS_NOPREFIX},
    {kTimeLineId, CtlKind::Static, u"", 14, 104, 338, 9, SS_NOPREFIX},
    {kMinimizeButtonId, CtlKind::PushButton, u"Minimize", 14, 160, 60, 14, WS_TABSTOP},
    {kExitWhenDoneId, CtlKind::CheckBox, u"Exit when done", 90, 162, 120, 10, WS_TABSTOP},
};

// 360 by 188 dialog units with an 8-point font; the item count is worked out from the array, so
// adding a control needs no other change.
const DialogTemplate kProcessingTemplate = {
    kProcessingDialogId, u"Processing image batch", 360, 188, 0, 0, nullptr, 8, 0,
    kProcessingItems, static_cast<int>(sizeof kProcessingItems / sizeof kProcessingItems[0]),
};

// Runs on each PSN_SETACTIVE of the processing page: Back stays on, and Finish, relabelled "New
// batch", stays off. batch->page is recorded so that CancelBatch can write to this page's status
// line.
void ActivateProcessingPage(BatchConverter* batch, HWND page) {
  HWND sheet = GetParent(page);
  if (batch) batch->page = page;
  if (sheet) g_hMainWindow = sheet;
  PostMessageW(sheet, PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_DISABLEDFINISH);
  SetDlgItemTextW(sheet, ID_PSFINISH, u"New batch");
  SetDlgItemTextW(sheet, IDCANCEL, u"Cancel");
  SetDlgItemTextW(page, kProcessingInputLineId, u"");
  SetDlgItemTextW(page, kProcessingOutputLineId, u"");
  // The batch is started by a posted message, so it runs only after this activation has been
  // answered and the page is on screen; sending it would run the whole batch inside PSN_SETACTIVE.
  PostMessageW(page, WM_USER, 0, 0);
  PostMessageW(sheet, PSM_SETTITLEW, 0, reinterpret_cast<LPARAM>(kProcessingTitle));
}

// The cancel question of the running batch, while it is open.
HWND g_cancelQuestion = nullptr;

// The cancel question while a batch runs; Yes cancels it. The sheet stays in both cases. The
// batch goes on while the question is open, so its progress, its end and the title stay true;
// a batch that ends first takes the question away (there is nothing left to cancel).
void AskToCancel(BatchConverter* batch, HWND page) {
  // A second Cancel or Back while the question is open brings that box forward instead of opening
  // another; IsWindow drops a handle whose box is already gone.
  if (g_cancelQuestion && IsWindow(g_cancelQuestion)) {
    SetForegroundWindow(g_cancelQuestion);
    return;
  }
  g_cancelQuestion = nullptr;
  // The box does not block: the callback runs when it is answered, clears the global and cancels
  // only if the batch is still running then. A box that fails to open leaves g_cancelQuestion
  // null.
  HWND box = OpenMessageBox(page, kCancelBatchQuestion, u"Calvix", MB_YESNO | MB_ICONQUESTION,
                            [batch](int answer) {
                              g_cancelQuestion = nullptr;
                              if (answer == IDYES && batch && batch->running) CancelBatch(batch);
                            });
  if (box) g_cancelQuestion = box;
}

// The global is cleared before the box is closed, so CancelQuestionWindow already reports null
// while the box is closing.
void CloseCancelQuestion() {
  HWND box = g_cancelQuestion;
  g_cancelQuestion = nullptr;
  if (box) CloseMessageBox(box);
}

}  // namespace

BatchConverter* WizardBatch() { return g_batch; }

// Sends the store command to the page last recorded in batch->page, which is whichever page was
// activated last, provided that window still exists.
void StoreOpenWizardPage() {
  if (g_batch && g_batch->page && IsWindow(g_batch->page))
    SendMessageW(g_batch->page, WM_COMMAND, kCmdStoreControls, 0);
}

HWND CancelQuestionWindow() { return g_cancelQuestion && IsWindow(g_cancelQuestion) ? g_cancelQuestion : nullptr; }

// ---- navigation ----------------------------------------------------------------------------------

int NextAfterMoreOptions(const AppSettings& s) {
  // The Next chain runs output options → multiple formats → more options → index options →
  // processing, with pages skipped by the settings. For example, iOutFormats 3, bIndex 0 and
  // bShowMoreOptions 1 visit all pages but index options. Any bIndex of 1 skips multiple formats.
  return s.index.bIndex ? kPageIndexOptions : kPageProcessing;
}

int NextAfterMultipleFormats(const AppSettings& s) {
  return s.bShowMoreOptions ? kPageMoreOptions : NextAfterMoreOptions(s);
}

int NextAfterOutputOptions(const AppSettings& s) {
  if (s.iOutFormats > 1 && !s.index.bIndex) return kPageMultipleFormats;
  return NextAfterMultipleFormats(s);
}

int BackFromMoreOptions(const AppSettings& s) {
  return s.iOutFormats > 1 && !s.index.bIndex ? kPageMultipleFormats : kPageOutputOptions;
}

int BackFromIndexOptions(const AppSettings& s) {
  return s.bShowMoreOptions ? kPageMoreOptions : kPageOutputOptions;
}

// Retraces the Next chain backwards, so Back returns to the page Next came from. For example,
// bIndex 0, bShowMoreOptions 0 and iOutFormats 3 give multiple formats, which
// NextAfterMultipleFormats left for processing.
int BackFromProcessing(const AppSettings& s) {
  if (s.index.bIndex) return kPageIndexOptions;
  if (s.bShowMoreOptions) return kPageMoreOptions;
  if (s.iOutFormats > 1) return kPageMultipleFormats;
  return kPageOutputOptions;
}

// "Next >" keeps the wizard's own mnemonic (Alt+N); "Start >" is pressed with Enter.
const char16_t* NextTextOfOutputOptions(const AppSettings& s) {
  // "Start >" appears exactly when NextAfterOutputOptions leads straight to processing:
  // iOutFormats of 1 or less, no more options and no index. Any one of these three conditions
  // brings in a further page.
  return s.iOutFormats > 1 || s.bShowMoreOptions || s.index.bIndex ? u"&Next >" : u"Start >";
}

const char16_t* NextTextOfMultipleFormats(const AppSettings& s) {
  return s.bShowMoreOptions || s.index.bIndex ? u"&Next >" : u"Start >";
}

const char16_t* NextTextOfMoreOptions(const AppSettings& s) {
  return s.index.bIndex ? u"&Next >" : u"Start >";
}

// A dialog procedure hands a notification's value back through DWLP_MSGRESULT; returning TRUE
// makes the sheet read that value.
INT_PTR AnswerNotify(HWND page, LRESULT result) {
  SetWindowLongPtrW(page, DWLP_MSGRESULT, result);
  return TRUE;
}

// FALSE in answer to PSN_QUERYCANCEL lets the sheet close. The store is sent before that answer.
INT_PTR StoreAndAllowClose(HWND page) {
  SendMessageW(page, WM_COMMAND, kCmdStoreControls, 0);
  return AnswerNotify(page, FALSE);
}

// PSM_SETCURSEL selects the target page first; the -1 answer then stops the sheet from also
// stepping to its own neighbour.
INT_PTR GoToPage(HWND page, int index) {
  HWND sheet = GetParent(page);
  if (sheet) SendMessageW(sheet, PSM_SETCURSEL, static_cast<WPARAM>(index), 0);
  return AnswerNotify(page, -1);
}

void SetNextText(HWND page, const char16_t* text) {
  HWND sheet = GetParent(page);
  if (sheet) SetDlgItemTextW(sheet, ID_PSNEXT, text);
}

namespace {

// Fixed answers for the index-options page, whose Next always leads to processing.
const char16_t* StartText(const AppSettings&) { return u"Start >"; }
int ToProcessing(const AppSettings&) { return kPageProcessing; }
int ToOutputOptions(const AppSettings&) { return kPageOutputOptions; }

}  // namespace

// The field order is title, Next text, Next, Back, folder check, page model. A null Back leaves
// the move to the sheet (the input page). The index-options route alone skips the folder check.
const PageRoute kOutputOptionsRoute = {
    kOutputOptionsTitle, NextTextOfOutputOptions, NextAfterOutputOptions, nullptr, true,
    PassPageModel<OutputOptionsModel>};
const PageRoute kMultipleFormatsRoute = {
    kMultipleFormatsTitle, NextTextOfMultipleFormats, NextAfterMultipleFormats, ToOutputOptions,
    true, PassPageModel<MultipleFormatsModel>};
const PageRoute kMoreOptionsRoute = {
    kMoreOptionsTitle, NextTextOfMoreOptions, NextAfterMoreOptions, BackFromMoreOptions, true,
    PassPageModel<MoreOptionsModel>};
const PageRoute kIndexOptionsRoute = {
    kIndexOptionsTitle, StartText, ToProcessing, BackFromIndexOptions, false,
    PassPageModel<IndexOptionsModel>};

// Null for indexes 0 and 5; this is what ends the unattended loop when a route leads to
// processing.
const PageRoute* OptionPageRoute(int index) {
  switch (index) {
    case kPageOutputOptions: return &kOutputOptionsRoute;
    case kPageMultipleFormats: return &kMultipleFormatsRoute;
    case kPageMoreOptions: return &kMoreOptionsRoute;
    case kPageIndexOptions: return &kIndexOptionsRoute;
    default: return nullptr;
  }
}

// Each question counts any answer other than No as yes. The check's own result decides; the boxes
// only feed it answers.
bool ValidateOutputDirectory(HWND page) {
  OutputFolderQuestions ask;
  ask.createFolder = [page](const plat::WString& folder) {
    return ShowMessageBox(page, kCreateOutputFolderText, folder.c_str(),
                          MB_YESNO | MB_ICONQUESTION) != IDNO;
  };
  ask.deleteSources = [page] {
    return ShowMessageBox(page, kConfirmDeleteText, kConfirmDeleteTitle,
                          MB_YESNO | MB_ICONQUESTION) != IDNO;
  };
  const OutputFolderCheck check = CheckOutputDirectory(&ask);
  if (check.Ok()) return true;
  // A refusal of the user's is told to nobody; a folder that will not do is shown.
  if (check.failure != OutputFolderFailure::kDeclined) ShowAppMessage(nullptr, check.text.c_str());
  return false;
}

// A null header is treated as code 0 and passed to the common handler.
INT_PTR OptionPageNotify(HWND page, WPARAM wParam, LPARAM lParam, const PageRoute& route) {
  const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
  const AppSettings& s = g_AppSettings;
  switch (hdr ? hdr->code : 0) {
    case PSN_SETACTIVE: {
      // The controls are filled before Next can be pressed, so that storing them keeps the
      // settings.
      SendMessageW(page, WM_COMMAND, kCmdLoadControls, 0);
      HWND sheet = GetParent(page);
      // Recording the page lets StoreOpenWizardPage store this page's controls when the session
      // ends.
      if (BatchConverter* batch = PageBatch(page)) batch->page = page;
      if (sheet) g_hMainWindow = sheet;
      PostMessageW(sheet, PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_NEXT);
      SetNextText(page, route.nextText(s));
      PostMessageW(sheet, PSM_SETTITLEW, 0, reinterpret_cast<LPARAM>(route.title));
      return AnswerNotify(page, 0);
    }
    case PSN_WIZNEXT:
      // Storing comes before the folder check, so entries made on a page kept by a failed check
      // are still in the settings.
      SendMessageW(page, WM_COMMAND, kCmdStoreControls, 0);
      if (route.nextChecksOutputFolder && !ValidateOutputDirectory(page))
        return AnswerNotify(page, -1);
      // A null next answers 0, letting the sheet move to its own neighbour.
      return route.next ? GoToPage(page, route.next(s)) : AnswerNotify(page, 0);
    case PSN_WIZBACK:
      SendMessageW(page, WM_COMMAND, kCmdStoreControls, 0);
      return route.back ? GoToPage(page, route.back(s)) : AnswerNotify(page, 0);
    case PSN_HELP:
      ShowHelp(page, 0);
      return TRUE;
    case PSN_QUERYCANCEL:
      return StoreAndAllowClose(page);
    default:
      break;
  }
  // Also reached by every notification the switch does not handle.
  return HandleCtlColor(page, WM_NOTIFY, wParam, lParam);
}

// ---- the processing page -------------------------------------------------------------------------

void CancelBatch(BatchConverter* batch) {
  // A null batch is ignored. The running flag is cleared at once, so a Cancel or Back that follows
  // lets the wizard close or move back.
  if (!batch) return;
  batch->running = 0;
  // The read, resize or write in hand stops at its next test of the flag.
  std::atomic_ref<uint8_t>(batch->abort).store(1, std::memory_order_relaxed);
  if (batch->page) SetDlgItemTextW(batch->page, kStatusLineId, u"Cancelling, please wait...");
}

void RestoreCancelText(HWND page) {
  HWND sheet = GetParent(page);
  if (sheet) SetDlgItemTextW(sheet, IDCANCEL, u"Cancel");
}

// Writes the choice straight into g_AppSettings.szOutDir; a cancelled browse returns false.
bool BrowseOutputFolder(HWND page) {
  AppSettings& s = g_AppSettings;
  if (!BrowseForFolder(page, u"Please select the batch output folder", s.szOutDir, true))
    return false;
  const size_t length = plat::WStrLen(s.szOutDir);
  // The slash is appended only when it and the terminator both fit. For example, with a buffer of
  // 260, a length of 258 gets '/' at 258 and 0 at 259, while 259 gets nothing. An empty path also
  // gets nothing.
  if (length > 0 && s.szOutDir[length - 1] != u'/' && s.szOutDir[length - 1] != u'\\' &&
      length + 1 < static_cast<size_t>(kOutDirLength)) {
    s.szOutDir[length] = u'/';
    s.szOutDir[length + 1] = 0;
  }
  return true;
}

INT_PTR ProcessingPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Read again on every message, because DWLP_USER is set only by WM_INITDIALOG.
  BatchConverter* batch = PageBatch(page);
  switch (msg) {
    case WM_INITDIALOG: {
      // lParam is the record RunWizard put in each PROPSHEETPAGEW; keeping it in DWLP_USER lets
      // PageBatch find it without the global.
      const auto* sheetPage = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
      if (sheetPage && sheetPage->lParam)
        SetWindowLongPtrW(page, DWLP_USER, static_cast<LONG_PTR>(sheetPage->lParam));
      SetCheck(page, kExitWhenDoneId, g_AppSettings.exitWhenDone != 0);
      return TRUE;
    }
    case WM_CTLCOLORSTATIC: {
      // The common handler runs first and its brush is returned; only the text colour of the two
      // captions is changed on top of it.
      const INT_PTR brush = HandleCtlColor(page, msg, wParam, lParam);
      const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
      if (id == kProcessingCaption1Id || id == kProcessingCaption2Id)
        SetTextColor(reinterpret_cast<HDC>(wParam), kCaptionColor);
      return brush;
    }
    // RunBatch returns only when the batch has ended. Any cancel question still open is then
    // closed, since nothing is left to cancel. With no record, no batch runs.
    case WM_USER:
      if (batch) {
        ProcessingPageReporter reporter(batch);
        RunBatch(*batch, reporter, SourceDeletionAllowed(g_AppSettings.silent != 0));
      }
      CloseCancelQuestion();
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kMinimizeButtonId:
          ShowWindow(GetParent(page), SW_MINIMIZE);
          return TRUE;
        case kExitWhenDoneId:
          // Each click copies the box's state into the settings, and the batch can read it when it
          // ends.
          g_AppSettings.exitWhenDone = IsChecked(page, kExitWhenDoneId) ? 1 : 0;
          return TRUE;
        default:
          break;
      }
      break;
    case WM_NOTIFY: {
      const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
      if (!hdr) break;
      switch (hdr->code) {
        case PSN_SETACTIVE:
          ActivateProcessingPage(batch, page);
          return AnswerNotify(page, 0);
        case PSN_KILLACTIVE:
          RestoreCancelText(page);
          return AnswerNotify(page, FALSE);
        case PSN_HELP:
          ShowHelp(page, 0);
          return TRUE;
        // While a batch runs, TRUE keeps the sheet open and the question is asked instead;
        // otherwise FALSE lets it close.
        case PSN_QUERYCANCEL:
          if (batch && batch->running) {
            AskToCancel(batch, page);
            return AnswerNotify(page, TRUE);
          }
          return AnswerNotify(page, FALSE);
        case PSN_WIZBACK:
          if (batch && batch->running) {
            AskToCancel(batch, page);
            // -1 keeps the page while the question is open; without a running batch, Back follows
            // BackFromProcessing.
            return AnswerNotify(page, -1);
          }
          return GoToPage(page, BackFromProcessing(g_AppSettings));
        case PSN_WIZFINISH: {
          // "New batch": back to the first page with an empty list; the sheet stays.
          HWND sheet = GetParent(page);
          // The page is switched before the list is cleared; TRUE stops the sheet from closing on
          // Finish.
          if (sheet) SendMessageW(sheet, PSM_SETCURSEL, kPageInputFiles, 0);
          if (batch) batch->ClearInputList();
          return AnswerNotify(page, TRUE);
        }
        default:
          break;
      }
      break;
    }
    default:
      break;
  }
  return HandleCtlColor(page, msg, wParam, lParam);
}

// ---- the wizard ----------------------------------------------------------------------------------

void RegisterWizardPages() {
  // Registers the processing template, after the input page's and the option pages' resources,
  // before any sheet uses it.
  RegisterInputPageResources();
  RegisterOptionPages();
  RegisterDialogTemplate(&kProcessingTemplate);
}

int RunWizard() {
  BatchConverter* batch = new (std::nothrow) BatchConverter();
  if (!batch) {
    ShowMessageBox(nullptr, u"Exit: Couldn't create batch converter", u"ERROR!",
                   MB_OK | MB_ICONERROR);
    return kExitStartFailed;
  }
  // Set before the sheet exists, so PageBatch's fallback works from the first page message.
  g_batch = batch;
  RegisterWizardPages();
  SetExitStatus(kExitOk);

  struct PageInfo {
    int dialog;
    DLGPROC proc;
  };
  // The order must match the kPage* indexes, because PSM_SETCURSEL selects pages by these
  // positions.
  static const PageInfo kPages[kWizardPageCount] = {
      {kInputFilesPageId, InputFilesPageProc},
      {kOutputOptionsDialogId, OutputOptionsPageProc},
      {kMultipleFormatsDialogId, MultipleFormatsPageProc},
      {kMoreOptionsDialogId, MoreOptionsPageProc},
      {kIndexOptionsDialogId, IndexOptionsPageProc},
      {kProcessingDialogId, ProcessingPageProc},
  };
  PROPSHEETPAGEW pages[kWizardPageCount] = {};
  for (int i = 0; i < kWizardPageCount; ++i) {
    pages[i].dwSize = sizeof(PROPSHEETPAGEW);
    pages[i].dwFlags = PSP_HASHELP;
    pages[i].hInstance = g_hInstance;
    pages[i].pszTemplate = MAKEINTRESOURCEW(kPages[i].dialog);
    pages[i].pfnDlgProc = kPages[i].proc;
    // Every page gets the record; in this file only the processing page copies it into DWLP_USER.
    pages[i].lParam = reinterpret_cast<LPARAM>(batch);
  }
  PROPSHEETHEADERW header = {};
  header.dwSize = sizeof header;
  // The program's icon (resource 2) as the kit holds it loaded: the sheet borrows the handle
  // instead of loading its own copy, which it would not free.
  header.dwFlags = PSH_WIZARD | PSH_PROPSHEETPAGE | PSH_USEHICON | PSH_HASHELP;
  header.hwndParent = nullptr;
  header.hInstance = g_hInstance;
  header.hIcon = GetDialogIcon(true);
  header.pszIcon = MAKEINTRESOURCEW(kDialogIconId);
  header.pszCaption = nullptr;
  header.nPages = kWizardPageCount;
  header.nStartPage = 0;
  header.ppsp = pages;

  int status;
  // PropertySheetW returns a negative value when the sheet cannot be made; otherwise the status
  // comes from what the batches set.
  if (PropertySheetW(&header) < 0) {
    ShowAppMessage(nullptr, u"Couldn't create wizard");
    status = kExitStartFailed;
  } else {
    status = GetExitStatus();
  }
  // The question is closed and the globals are cleared before the record is freed, so WizardBatch
  // and PageBatch can no longer reach it.
  CloseCancelQuestion();
  g_hMainWindow = nullptr;
  g_batch = nullptr;
  delete batch;
  return status;
}
