// What a batch run shows and asks while it converts: the status, input, output and time lines,
// the progress, the file counts, the questions that stop or steer it ("Continue?", "Cancel all?",
// the collision question and its rename) and its end. The processing page implements it with its
// window (ProcessingPageReporter in app/ProcessingReporter.h); the tests record it. Nothing here
// needs a window, so a batch can run without one.
//
// Every call is made on the thread that runs the batch, in the order the batch takes its steps.
#pragma once
#include <cstdint>
#include <functional>

#include "core/foundation/EngineResult.h"
#include "platform/WString.h"

// The answer to "Replace existing file?" (the box's own values).
enum class CollisionAnswer : int {
  kReplace = 1,
  kReplaceAll = 2,
  kRename = 3,
  kCancel = 4,
};

// How a run ended, for its last report.
struct BatchEnd {
  bool interrupted = false;  // stopped before its end (Cancel, "Cancel batch", "Yes, cancel all")
  bool unattended = false;   // "SILENT": no flash and no sound
  int32_t converted = 0;     // rows written
  int32_t total = 0;         // rows of the run
  float seconds = 0.0f;      // elapsed since the start
};

class BatchReporter {
 public:
  virtual ~BatchReporter() = default;

  // The run starts with `total` output rows (the progress range).
  virtual void Begin(int32_t total) = 0;
  // The status line.
  virtual void ShowStatus(const plat::WString& text) = 0;
  // The status line after a row or a skipped file: rows written, rows of the run, rows not
  // written (FormatBatchStatus).
  virtual void ShowCounts(int32_t converted, int32_t total, int32_t failed) = 0;
  // The input line (the source in hand) and the output line (the output of the row in hand).
  virtual void ShowInput(const char16_t* path) = 0;
  virtual void ShowOutput(const char16_t* path) = 0;
  // Rows (or files of the shared-palette pass) handled so far, of total.
  virtual void ShowProgress(int32_t done, int32_t total) = 0;
  // Seconds since the run started.
  virtual void ShowTime(float seconds) = 0;
  // Lets the user act between two steps (Cancel, Back, Minimize); a cancel clears the batch's
  // running flag, which the run tests after this call.
  virtual void Pump() = 0;
  // Runs one engine step (a read, a resize, a write) and returns its result; a page keeps
  // answering meanwhile.
  virtual EngineResult RunEngineWork(const std::function<EngineResult()>& work) = 0;

  // A read or write failed (text: the failure, fileName: the input's name): true to go on,
  // false for "Cancel batch".
  virtual bool AskContinue(const plat::WString& text, const char16_t* fileName) = 0;
  // A read or write was cancelled with files left: true for "Yes, cancel all".
  virtual bool AskCancelAll() = 0;
  // An output exists (text: the question naming it): what to do with it.
  virtual CollisionAnswer AskCollision(const plat::WString& text) = 0;
  // After "Rename": the new output path, starting at *path; false when none was chosen.
  virtual bool AskRenamePath(plat::WString* path) = 0;
  // The collision question was answered: the output line shows the path that will be written.
  virtual void ShowCollisionResolved(const char16_t* path) = 0;

  // The input list is empty and the run is attended: the user is told and sent back to it.
  virtual void ShowEmptyList() = 0;
  // The run is over (its log and exit status are done).
  virtual void End(const BatchEnd& end) = 0;
  // The wizard is to close (an unattended run, or "Exit when done" after a complete batch).
  virtual void CloseWizard() = 0;
};
