// The processing page's side of a batch run.
#include "app/ProcessingReporter.h"

#include <chrono>
#include <thread>
#include <vector>

#include "app/AppServices.h"
#include "app/BatchText.h"
#include "app/Settings.h"
#include "app/input/InputList.h"
#include "app/ui/DialogHelpers.h"
#include "app/ui/UiKit.h"
#include "platform/System.h"

// Without a batch, the page and the sheet are null. SetLine and several of the methods below then
// do nothing for a missing window.
ProcessingPageReporter::ProcessingPageReporter(const BatchConverter* batch)
    : batch_(batch), page_(batch ? batch->page : nullptr), sheet_(batch ? batch->sheet : nullptr) {}

// End may already have deleted the taskbar progress and set the pointer to null, so this delete
// does nothing then.
ProcessingPageReporter::~ProcessingPageReporter() { delete taskbar_; }

void ProcessingPageReporter::SetLine(int id, const char16_t* text, bool refresh) {
  if (!page_) return;
  SetDlgItemTextW(page_, id, text);
  // refresh redraws the control at once, for the lines that change with every row.
  if (refresh) RefreshControl(page_, id, true);
}

void ProcessingPageReporter::Begin(int32_t total) {
  // The cursor in use before is kept, so End can restore it.
  previousCursor_ = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  // The bar runs from 0 to total. ShowProgress and End then set positions in that range.
  SendDlgItemMessageW(page_, kProgressBarId, PBM_SETRANGE32, 0, total);
  // The taskbar progress may not be available, and then every later use of it is skipped.
  taskbar_ = CreateTaskBarProgress(sheet_);
  if (taskbar_) taskbar_->SetState(kTaskBarNormal);
}

void ProcessingPageReporter::ShowStatus(const plat::WString& text) {
  SetLine(kStatusLineId, text.c_str(), false);
}

void ProcessingPageReporter::ShowCounts(int32_t converted, int32_t total, int32_t failed) {
  ShowStatus(FormatBatchStatus(converted, total, failed));
}

void ProcessingPageReporter::ShowInput(const char16_t* path) {
  SetLine(kProcessingInputLineId, path, true);
}

void ProcessingPageReporter::ShowOutput(const char16_t* path) {
  SetLine(kProcessingOutputLineId, path, true);
}

void ProcessingPageReporter::ShowProgress(int32_t done, int32_t total) {
  SendDlgItemMessageW(page_, kProgressBarId, PBM_SETPOS, done, 0);
  if (taskbar_) taskbar_->SetProgress(done, total);
}

void ProcessingPageReporter::ShowTime(float seconds) {
  SetLine(kTimeLineId, FormatElapsedTime(seconds, u"Time: ").c_str(), false);
}

void ProcessingPageReporter::Pump() { PumpMessages(); }

EngineResult ProcessingPageReporter::RunEngineWork(const std::function<EngineResult()>& work) {
  // The handle and the start tick are copied into the callback, so it never reads this object
  // while the step runs.
  const HWND timePage = page_;
  const uint64_t start = batch_ ? batch_->batchStartTick : 0;
  return RunWhilePumping(work, [timePage, start] {
    // The page may be destroyed while the step is still running, so the window is checked before
    // each write.
    if (!timePage || !IsWindow(timePage)) return;
    // Milliseconds since the batch started, turned into seconds: 2500 ms gives 2.5 s.
    const float seconds = static_cast<float>(plat::TickCountMs() - start) * 0.001f;
    SetDlgItemTextW(timePage, kTimeLineId, FormatElapsedTime(seconds, u"Time: ").c_str());
  });
}

// "Continue..." (1) or "Cancel batch" (2).
bool ProcessingPageReporter::AskContinue(const plat::WString& text, const char16_t* fileName) {
  // Only the button "Continue..." continues; any other answer cancels the batch.
  return ShowCustomMessageBox(page_, text.c_str(), fileName, u"Continue...", 1, u"Cancel batch", 2,
                              nullptr, 0, nullptr, 0, -1, MB_ICONERROR) == 1;
}

// "Yes, cancel all" (1) or "No, only this one" (0).
bool ProcessingPageReporter::AskCancelAll() {
  return ShowCustomMessageBox(sheet_, kCancelAllText, kCancelAllTitle, u"Yes, cancel all", 1,
                              u"No, only this one", 0, nullptr, 0, nullptr, 0, -1,
                              MB_ICONQUESTION) == 1;
}

// Closing the box cancels: nothing is replaced without an answer.
CollisionAnswer ProcessingPageReporter::AskCollision(const plat::WString& text) {
  // Cancel is given id 4, and the same value is passed for the box being closed, so the default
  // case below gives kCancel.
  const int answer = ShowCustomMessageBox(sheet_, text.c_str(), kOverwritePromptTitle, u"Replace",
                                          1, u"Cancel", 4, u"Rename", 3, u"Replace All", 2, 4,
                                          MB_ICONWARNING);
  switch (answer) {
    case 1: return CollisionAnswer::kReplace;
    case 2: return CollisionAnswer::kReplaceAll;
    case 3: return CollisionAnswer::kRename;
    default: return CollisionAnswer::kCancel;
  }
}

bool ProcessingPageReporter::AskRenamePath(plat::WString* path) {
  // Zero-filled with 4096 spare units, so the dialog can return a longer path and the copied path
  // stays terminated.
  std::vector<char16_t> buffer(path->size() + 4096, 0);
  std::copy(path->begin(), path->end(), buffer.begin());
  if (!ShowFileDialog(sheet_, buffer.data(), static_cast<int>(buffer.size()), kRenameDialogTitle,
                      u"All files\0*\0", nullptr, true))
    return false;
  // The last unit is forced to zero, so the path read back always ends in the buffer.
  buffer.back() = 0;
  *path = buffer.data();
  return true;
}

void ProcessingPageReporter::ShowCollisionResolved(const char16_t* path) {
  if (!page_) return;
  ShowOutput(path);
  SetFocus(page_);
}

void ProcessingPageReporter::ShowEmptyList() {
  ShowAppMessage(nullptr, kEmptyListText);
  // Sends the sheet back to its first page, index 0.
  if (sheet_) SendMessageW(sheet_, PSM_SETCURSEL, 0, 0);
}

void ProcessingPageReporter::End(const BatchEnd& end) {
  // The bar is shown full even for an interrupted run; the taskbar state below tells how the run
  // ended.
  SendDlgItemMessageW(page_, kProgressBarId, PBM_SETPOS, end.total, 0);
  if (taskbar_) {
    taskbar_->SetProgress(end.total, end.total);
    // Error when any row failed, was skipped or was left over.
    taskbar_->SetState(end.converted < end.total ? kTaskBarError : kTaskBarNoProgress);
    delete taskbar_;
    taskbar_ = nullptr;
  }
  const char16_t* endText = end.interrupted ? u"  Interrupted" : u"  Done!";
  SetLine(kProcessingInputLineId, endText, true);
  SetLine(kProcessingOutputLineId, endText, true);
  const plat::WString title =
      plat::WString(end.interrupted ? u"Batch interrupted" : u"Batch Completed") + u"! - " +
      g_AppSettings.szProductTitle;
  if (sheet_) PostMessageW(sheet_, PSM_SETTITLEW, 0, reinterpret_cast<LPARAM>(title.c_str()));
  ShowTime(end.seconds);
  if (sheet_) {
    PostMessageW(sheet_, PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_FINISH);
    SetDlgItemTextW(sheet_, IDCANCEL, u"Close");
  }
  // Only an attended run flashes and beeps. The 192 ms pause keeps the flash visible before it is
  // switched off.
  if (!end.unattended) {
    FlashWindow(sheet_, TRUE);
    MessageBeep(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(192));
    FlashWindow(sheet_, FALSE);
  }
  // Falls back to the arrow cursor when Begin found no cursor to keep.
  SetCursor(previousCursor_ ? previousCursor_ : LoadCursorW(nullptr, IDC_ARROW));
}

void ProcessingPageReporter::CloseWizard() {
  // Without the sheet, the page's parent is taken as the sheet. The posted Cancel button press
  // closes the wizard.
  HWND sheet = sheet_ ? sheet_ : page_ ? GetParent(page_) : nullptr;
  if (sheet) PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
}
