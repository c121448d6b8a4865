#include "app/UnattendedRun.h"

#include <functional>
#include <new>

#include "app/Batch.h"
#include "app/BatchReporter.h"
#include "app/Pages.h"
#include "app/Presets.h"
#include "app/ProcessingReporter.h"
#include "app/Settings.h"
#include "app/Wizard.h"
#include "app/input/InputList.h"
#include "app/ui/UiKit.h"

namespace {

// A batch that nobody watches: nothing is shown but the taskbar progress (the desktop's launcher
// entry, when a session bus is there), each engine step runs in place, and the questions go to the
// processing page's boxes without an owner, which an unattended run answers with their safe
// defaults (or a test's script answers).
class UnattendedReporter final : public BatchReporter {
 public:
  ~UnattendedReporter() override { delete taskbar_; }

  void Begin(int32_t) override {
    taskbar_ = CreateTaskBarProgress(nullptr);
    if (taskbar_) taskbar_->SetState(kTaskBarNormal);
  }
  void ShowStatus(const plat::WString&) override {}
  void ShowCounts(int32_t, int32_t, int32_t) override {}
  void ShowInput(const char16_t*) override {}
  void ShowOutput(const char16_t*) override {}
  void ShowProgress(int32_t done, int32_t total) override {
    if (taskbar_) taskbar_->SetProgress(done, total);
  }
  void ShowTime(float) override {}
  void Pump() override {}
  EngineResult RunEngineWork(const std::function<EngineResult()>& work) override {
    return work();
  }
  bool AskContinue(const plat::WString& text, const char16_t* fileName) override {
    return boxes_.AskContinue(text, fileName);
  }
  bool AskCancelAll() override { return boxes_.AskCancelAll(); }
  CollisionAnswer AskCollision(const plat::WString& text) override {
    return boxes_.AskCollision(text);
  }
  bool AskRenamePath(plat::WString* path) override { return boxes_.AskRenamePath(path); }
  void ShowCollisionResolved(const char16_t*) override {}
  void ShowEmptyList() override { boxes_.ShowEmptyList(); }
  void End(const BatchEnd& end) override {
    if (!taskbar_) return;
    taskbar_->SetProgress(end.total, end.total);
    // Error when any row failed, was skipped or was left over.
    taskbar_->SetState(end.converted < end.total ? kTaskBarError : kTaskBarNoProgress);
    delete taskbar_;
    taskbar_ = nullptr;
  }
  void CloseWizard() override {}

 private:
  ProcessingPageReporter boxes_{nullptr};
  kxTaskBarProgress* taskbar_ = nullptr;
};

void Answer(void (*hook)()) {
  if (hook) hook();
}

}  // namespace

int RunWizardUnattended(const UnattendedHooks& hooks) {
  BatchConverter* batch = new (std::nothrow) BatchConverter();
  if (!batch) {
    ShowMessageBox(nullptr, u"Exit: Couldn't create batch converter", u"ERROR!",
                   MB_OK | MB_ICONERROR);
    return kExitStartFailed;
  }
  SetExitStatus(kExitOk);
  // The input page: the command line, once.
  batch->ParseCommandLine();
  if (!batch->startFailure.empty()) {
    // A preset that could not be loaded: nothing is converted, and the settings are kept as they
    // are stored.
    g_AppSettings.keepStoredSettings = 1;
    ReportUnattendedEnd(batch->startFailure.c_str(), kExitStartFailed);
    delete batch;
    Answer(hooks.answerEndRequests);
    return kExitStartFailed;
  }
  // A preset that asks for an output format this program does not have converts nothing (each
  // such row was reported as the preset was read).
  if (g_PresetHandler.StartRefused()) {
    delete batch;
    Answer(hooks.answerEndRequests);
    return kExitStartFailed;
  }

  // The output-options page: made with its preset list (whose folder is created), loaded, and
  // stored by Next, which checks the output folder. The multiple-formats, more-options and index
  // pages follow when the settings lead to them, each stored by Next; the first two check the
  // folder again. A check that fails ends the run with its message; the wizard then closes from
  // that page, which stores its controls once more on the way.
  g_PresetHandler.Init(nullptr, kPresetComboId);
  const OutputOptionsControls output = LoadOutputOptionsControls();
  StoreOutputOptionsControls(output);
  bool ended = !CheckOutputFolderUnattended();
  if (ended) StoreOutputOptionsControls(output);
  int next = NextAfterOutputOptions(g_AppSettings);
  if (!ended && next == kPageMultipleFormats) {
    // Its controls read back what loading took in: storing them again changes nothing.
    StoreMultipleFormatsAsShown();
    ended = !CheckOutputFolderUnattended();
    next = NextAfterMultipleFormats(g_AppSettings);
  }
  if (!ended && next == kPageMoreOptions) {
    const MoreOptionsControls more = LoadMoreOptionsControls();
    StoreMoreOptionsControls(more);
    ended = !CheckOutputFolderUnattended();
    if (ended) StoreMoreOptionsControls(more);
    next = NextAfterMoreOptions(g_AppSettings);
  }
  // The index page's Next leads on to the batch without a folder check.
  if (!ended && next == kPageIndexOptions) StoreIndexOptionsAsShown();

  if (!ended) {
    Answer(hooks.answerEndRequests);
    Answer(hooks.startForTaskbar);
    UnattendedReporter reporter;
    RunBatch(*batch, reporter, SourceDeletionAllowed(g_AppSettings.silent != 0));
  }
  const int status = GetExitStatus();
  delete batch;
  Answer(hooks.answerEndRequests);
  return status;
}
