// The processing page's side of a batch run: the page's lines, progress bar and time line, the
// taskbar progress, the questions in message boxes and the end of the run in the sheet's title
// and buttons.
#pragma once
#include "app/BatchReporter.h"
#include "platform/ui/Win32.h"

class BatchConverter;
class kxTaskBarProgress;

// Controls of the processing page (dialog 303) that a batch run writes.
inline constexpr int kProcessingInputLineId = 700;   // the source in hand
inline constexpr int kProcessingOutputLineId = 701;  // the output of the row in hand
inline constexpr int kProgressBarId = 702;
inline constexpr int kStatusLineId = 703;
inline constexpr int kTimeLineId = 711;

class ProcessingPageReporter final : public BatchReporter {
 public:
  // The page and the sheet are the batch's (none without a batch).
  explicit ProcessingPageReporter(const BatchConverter* batch);
  ~ProcessingPageReporter() override;
  ProcessingPageReporter(const ProcessingPageReporter&) = delete;
  ProcessingPageReporter& operator=(const ProcessingPageReporter&) = delete;

  void Begin(int32_t total) override;
  void ShowStatus(const plat::WString& text) override;
  void ShowCounts(int32_t converted, int32_t total, int32_t failed) override;
  void ShowInput(const char16_t* path) override;
  void ShowOutput(const char16_t* path) override;
  void ShowProgress(int32_t done, int32_t total) override;
  void ShowTime(float seconds) override;
  void Pump() override;
  // The step runs off the UI thread while messages are dispatched and the time line moves.
  EngineResult RunEngineWork(const std::function<EngineResult()>& work) override;
  bool AskContinue(const plat::WString& text, const char16_t* fileName) override;
  bool AskCancelAll() override;
  CollisionAnswer AskCollision(const plat::WString& text) override;
  bool AskRenamePath(plat::WString* path) override;
  void ShowCollisionResolved(const char16_t* path) override;
  void ShowEmptyList() override;
  void End(const BatchEnd& end) override;
  void CloseWizard() override;

 private:
  void SetLine(int id, const char16_t* text, bool refresh);

  const BatchConverter* batch_;
  HWND page_;
  HWND sheet_;
  kxTaskBarProgress* taskbar_ = nullptr;
  HCURSOR previousCursor_ = nullptr;
};
