// The engine steps of a batch run off the UI thread, so that the window answers while a large
// picture is read, resized or written: Cancel, Back, Minimize and "Exit when done" are handled at
// once, and the time line moves. The run itself (log lines, prompts, page updates) stays on the
// UI thread in its order; only the step in hand runs elsewhere, and a cancel reaches it through
// the batch's abort flag.
#include "app/Batch.h"
#include "app/input/InputList.h"
#include "app/ui/UiKit.h"
#include "platform/System.h"

EngineResult BatchConverter::RunEngineWork(const std::function<EngineResult()>& work) {
  const HWND timePage = page;
  const uint64_t start = batchStartTick;
  return RunWhilePumping(work, [timePage, start] {
    if (!timePage || !IsWindow(timePage)) return;
    const float seconds = static_cast<float>(plat::TickCountMs() - start) * 0.001f;
    SetDlgItemTextW(timePage, kTimeLineId, FormatElapsedTime(seconds, u"Time: ").c_str());
  });
}
