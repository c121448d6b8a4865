// The engine steps of a batch run off the UI thread, so that the window answers while a large
// picture is read, resized or written: Cancel, Back, Minimize and "Exit when done" are handled at
// once, and the time line moves. The run itself (log lines, prompts, page updates) stays on the
// UI thread in its order; only the step in hand runs elsewhere, and a cancel reaches it through
// the batch's abort flag. The processing page's reporter does the pumping
// (ProcessingPageReporter::RunEngineWork).
#include "app/ProcessingReporter.h"
#include "app/input/InputList.h"

EngineResult BatchConverter::RunEngineWork(const std::function<EngineResult()>& work) {
  if (reporter) return reporter->RunEngineWork(work);
  return ProcessingPageReporter(this).RunEngineWork(work);
}
