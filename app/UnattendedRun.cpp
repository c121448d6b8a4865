#include "app/UnattendedRun.h"

#include <functional>
#include <new>

#include "app/Batch.h"
#include "app/BatchReporter.h"
#include "app/Pages.h"
#include "app/Presets.h"
#include "app/Settings.h"
#include "app/Wizard.h"
#include "app/input/InputList.h"
#include "app/ui/UiKit.h"

namespace {

// A batch that nobody watches: nothing is shown but the taskbar progress (the desktop's launcher
// entry, when a session bus is there), and each engine step runs in place. Nobody is asked
// either: each question takes the answer a message box left unanswered gives (go on with nothing
// replaced, renamed or cancelled), and an empty list tells nothing, since the run ends with its
// own status.
class UnattendedReporter final : public BatchReporter {
 public:
  UnattendedReporter() = default;
  UnattendedReporter(const UnattendedReporter&) = delete;
  UnattendedReporter& operator=(const UnattendedReporter&) = delete;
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
  // "Cancel batch".
  bool AskContinue(const plat::WString&, const char16_t*) override { return false; }
  // "No, only this one".
  bool AskCancelAll() override { return false; }
  // Nothing is replaced without an answer.
  CollisionAnswer AskCollision(const plat::WString&) override { return CollisionAnswer::kCancel; }
  bool AskRenamePath(plat::WString*) override { return false; }
  void ShowCollisionResolved(const char16_t*) override {}
  void ShowEmptyList() override {}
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
  kxTaskBarProgress* taskbar_ = nullptr;
};

void Answer(void (*hook)()) {
  if (hook) hook();
}

// Next's check of the output folder; a failure ends the run with its message.
bool OutputFolderPasses() { return CheckOutputFolderUnattended(); }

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
  // such row was reported as the preset was read), and the stored settings stay as they are.
  if (g_PresetHandler.StartRefused()) {
    g_AppSettings.keepStoredSettings = 1;
    SetExitStatus(kExitStartFailed);
    delete batch;
    Answer(hooks.answerEndRequests);
    return kExitStartFailed;
  }

  // The option pages, from the output options on where their routes lead, each as its model
  // makes of the settings and stored by Next (the output-options page is made with its preset
  // list, whose folder is created). A folder check that fails ends the run with its message; the
  // wizard then closes from that page, which stores its model once more on the way.
  g_PresetHandler.Init(nullptr, kPresetComboId);
  bool ended = false;
  for (int page = kPageOutputOptions; const PageRoute* route = OptionPageRoute(page);) {
    if (!route->passWithoutWindow(g_AppSettings,
                                  route->nextChecksOutputFolder ? OutputFolderPasses : nullptr)) {
      ended = true;
      break;
    }
    page = route->next(g_AppSettings);
  }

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
