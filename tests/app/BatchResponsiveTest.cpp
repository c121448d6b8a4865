// The processing page while a long file converts: clicks that arrive in the middle of the file
// (the "Exit when done" box, then Cancel) take effect before the file is done, and the time line
// moves meanwhile. The test asserts the order of these events, not how fast they came: the
// latencies are printed (bench/batch-latency.sh collects them), since a loaded machine may delay
// any of them. Each click is made when the time line shows the file in hand, not after a set
// time; a file that is done before the clicks could reach it (a faster machine or encoder) is
// made larger and converted again. The batch's end is seen through a recording taskbar stand-in,
// whose final state is set as soon as the run has stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/Batch.h"
#include "app/ProcessingReporter.h"
#include "app/Wizard.h"
#include "app/input/InputList.h"
#include "app/ui/UiKit.h"
#include "core/foundation/ColorFormat.h"
#include "formats/framework/FormatModules.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/ImageLoader.h"

namespace {

using apptest::AppTest;
using plat::WString;
namespace fs = std::filesystem;
namespace ui = plat::ui::test;
using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// What the timers and the taskbar stand-in saw, in steady-clock time.
struct Observation {
  HWND sheet = nullptr;
  HWND page = nullptr;
  // When the exit box was clicked (once the time line had moved twice: the file is in hand),
  // when the exit setting was seen, when Cancel was clicked (once the time line had moved twice
  // after that), and when the run stopped.
  Clock::time_point started{}, exitClicked{}, cancelClicked{};
  Clock::time_point exitSeen{}, batchStopped{};
  std::vector<Clock::time_point> timeLineChanges;
  size_t changesAtExitSeen = 0;
  WString lastTimeLine;
};
Observation* g_seen = nullptr;

// The taskbar stand-in: the run sets the error or no-progress state once it has stopped.
struct StopClock : ITaskbarList3 {
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT HrInit() override { return S_OK; }
  HRESULT SetProgressValue(HWND, uint64_t, uint64_t) override { return S_OK; }
  HRESULT SetProgressState(HWND, TBPFLAG state) override {
    if ((state == TBPF_ERROR || state == TBPF_NOPROGRESS) && g_seen &&
        g_seen->batchStopped == Clock::time_point{})
      g_seen->batchStopped = Clock::now();
    return S_OK;
  }
};
StopClock g_stopClock;
ITaskbarList3* MakeStopClock() { return &g_stopClock; }

// The processing page, once the sheet has made it.
HWND ProcessingPage() {
  if (g_seen && !g_seen->page && g_seen->sheet)
    g_seen->page = ui::SheetPage(g_seen->sheet, kPageProcessing);
  return g_seen ? g_seen->page : nullptr;
}

// Every 10 ms, as far as the UI thread gets to it: the time line and the exit setting.
void Sample() {
  if (!ProcessingPage()) return;
  const WString line = ui::GetText(g_seen->page, kTimeLineId);
  if (line != g_seen->lastTimeLine) {
    g_seen->lastTimeLine = line;
    g_seen->timeLineChanges.push_back(Clock::now());
  }
  // The exit box is clicked once the time line has moved twice: the file is in hand.
  if (g_seen->exitClicked == Clock::time_point{} && g_seen->timeLineChanges.size() >= 2) {
    g_seen->exitClicked = Clock::now();
    ui::PostClick(g_seen->page, kExitWhenDoneId);
  }
  if (g_AppSettings.exitWhenDone && g_seen->exitSeen == Clock::time_point{}) {
    g_seen->exitSeen = Clock::now();
    g_seen->changesAtExitSeen = g_seen->timeLineChanges.size();
  }
  // Cancel comes once the time line has moved twice more after the exit box took effect, so the
  // file is still in hand whatever the machine's speed.
  if (g_seen->exitSeen != Clock::time_point{} && g_seen->cancelClicked == Clock::time_point{} &&
      g_seen->timeLineChanges.size() >= g_seen->changesAtExitSeen + 2) {
    g_seen->cancelClicked = Clock::now();
    ui::PostClick(g_seen->sheet, IDCANCEL);
  }
}

// A hidden window whose timer samples and clicks, as a user's clicks arrive: through the queue.
constexpr UINT_PTR kSampleTimer = 1;

INT_PTR ClockProc(HWND, UINT msg, WPARAM wParam, LPARAM) {
  if (msg != WM_TIMER || !g_seen) return msg == WM_INITDIALOG;
  if (wParam == kSampleTimer) Sample();
  return TRUE;
}

const DialogTemplate kClockTemplate = {0, u"clock", 10, 10, 0, 0, nullptr, 8, 0, nullptr, 0};

class BatchResponsiveTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    RegisterAllFormats();
    SetCommandLineText(u"calvix");
    g_AppSettings.CheckFormatRows();
    out_ = root_ + "/out/";
    fs::create_directories(out_);
    const WString folder = plat::FromUtf8(out_);
    std::copy(folder.begin(), folder.end() + 1, g_AppSettings.szOutDir);
    oldFactory_ = SetTaskbarListFactory(MakeStopClock);
  }
  void TearDown() override {
    SetTaskbarListFactory(oldFactory_);
    g_seen = nullptr;
    SetCommandLineText(nullptr);
    ui::ClearModalActions();
    AppTest::TearDown();
  }

  int32_t Format(const char16_t* extension) const {
    const int32_t index = g_FormatRegistry.FindFormatByExtension(extension, true);
    EXPECT_GE(index, 0);
    return index;
  }

  // A photograph-like picture: smooth shading under pixel noise, which keeps the compressors
  // busy, written as an uncompressed BMP so that reading it is quick.
  void WritePhoto(const std::string& path, uint32_t w, uint32_t h) const {
    rgImage* image = CreateImage(PF_BGRA, w, h, false);
    ASSERT_NE(image, nullptr);
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < h; ++y) {
      uint8_t* row = image->RowBytes(y);
      for (uint32_t x = 0; x < w; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const uint32_t noise = seed >> 27;  // 0..31
        row[4 * x + 0] = static_cast<uint8_t>((x * 255 / w + noise) & 0xFF);
        row[4 * x + 1] = static_cast<uint8_t>((y * 255 / h + noise) & 0xFF);
        row[4 * x + 2] = static_cast<uint8_t>(((x + y) * 127 / (w + h) + 2 * noise) & 0xFF);
        row[4 * x + 3] = 255;
      }
    }
    ASSERT_EQ(g_ImageLoader.WriteImageFile(image, plat::FromUtf8(path).c_str(), Format(u"x.bmp"),
                                           u"Normal", CF_RGB24, 0, 0, nullptr),
              RG_OK);
    image->Release();
  }

  // Runs one batch of `source` in the wizard; the exit box is clicked once the time line has
  // moved twice, and Cancel once it has moved twice after that. The cancel question is answered
  // Yes; *questions receives how many were asked.
  Observation RunAndCancel(const std::string& source, WString* status, size_t* questions) {
    Observation seen;
    g_seen = &seen;
    ui::ScriptedPrompts prompts;
    prompts.Answer(IDYES);
    ui::OnNextModal([&](HWND sheet) {
      ui::PumpUntilIdle();
      seen.sheet = sheet;
      BatchConverter* batch = WizardBatch();
      ASSERT_NE(batch, nullptr);
      batch->AddInputFile(plat::FromUtf8(source).c_str(), false);
      ui::PressSheetButton(sheet, PSBTN_NEXT);
      ui::PumpUntilIdle();
      HWND clock = CreateDialogFromTemplate(kClockTemplate, nullptr, ClockProc, 0);
      ASSERT_NE(clock, nullptr);
      seen.started = Clock::now();
      SetTimer(clock, kSampleTimer, 10, nullptr);
      ui::PressSheetButton(sheet, PSBTN_NEXT);  // "Start >": the batch runs inside the pump
      ui::PumpUntilIdle(60000);
      DestroyWindow(clock);
      *status = ui::GetText(ui::SheetPage(sheet, kPageProcessing), kStatusLineId);
      if (IsWindow(sheet)) ui::PressSheetButton(sheet, PSBTN_CANCEL);
    });
    RunWizard();
    g_seen = nullptr;
    *questions = prompts.Asked().size();
    return seen;
  }

  std::string out_;
  TaskbarListFactory oldFactory_ = nullptr;
};

TEST_F(BatchResponsiveTest, ClicksTakeEffectAndTheTimeLineMovesWhileAFileConverts) {
  // Each workload keeps one file busy for seconds in a release build, in a different stage; its
  // sizes grow with `scale` (area by its square).
  struct Workload {
    const char* name;
    uint32_t width, height;
    std::function<void(AppSettings&, uint32_t scale)> setUp;
  };
  const Workload workloads[] = {
      {"writing a \"Super optimized\" PNG", 1200, 900,
       [this](AppSettings& s, uint32_t) {
         s.rows[0] = {Format(u"x.png"), CF_RGB24, 0, u"Super optimized"};
       }},
      {"resampling with the 5th degree B-spline", 600, 400,
       [this](AppSettings& s, uint32_t scale) {
         s.rows[0] = {Format(u"x.bmp"), CF_RGB24, 0, u"Normal"};
         s.bShowMoreOptions = 0;
         s.eResize = 2;
         s.iResizeX = static_cast<int32_t>(4800 * scale);
         s.iResizeY = static_cast<int32_t>(3200 * scale);
         s.bResizeOnlyDown = 0;
         s.bResizeKeepAspect = 1;
         s.eResizeMethod = 8;
       }},
  };
  // A file done before Cancel could reach it is converted again at twice the size each way.
  constexpr uint32_t kLargestScale = 2;
  for (const Workload& w : workloads) {
    for (uint32_t scale = 1;; scale *= 2) {
      SCOPED_TRACE(std::string(w.name) + ", scale " + std::to_string(scale));
      apptest::ResetSettings();
      g_AppSettings.CheckFormatRows();
      const WString folder = plat::FromUtf8(out_);
      std::copy(folder.begin(), folder.end() + 1, g_AppSettings.szOutDir);
      w.setUp(g_AppSettings, scale);
      const std::string source = root_ + "/src/photo.bmp";
      fs::create_directories(root_ + "/src");
      WritePhoto(source, w.width * scale, w.height * scale);

      WString status;
      size_t questions = 0;
      const Observation seen = RunAndCancel(source, &status, &questions);
      ASSERT_NE(seen.batchStopped, Clock::time_point{});
      const bool cancelledInTime =
          seen.cancelClicked != Clock::time_point{} && seen.cancelClicked < seen.batchStopped;
      if (!cancelledInTime && scale < kLargestScale) {
        // Converted before Cancel came: too quick to show anything; larger, then.
        std::printf("%s: done before Cancel at scale %u, converted again larger\n", w.name,
                    static_cast<unsigned>(scale));
        fs::remove_all(out_);
        fs::create_directories(out_);
        continue;
      }
      ASSERT_NE(seen.exitClicked, Clock::time_point{}) << "the time line did not move";
      ASSERT_NE(seen.exitSeen, Clock::time_point{}) << "the exit click was not seen during the file";
      ASSERT_TRUE(cancelledInTime) << "the clicks were not taken while the file converted";
      // The file was still in hand when Cancel came: nothing was written, nothing left behind.
      EXPECT_EQ(questions, 1u);
      EXPECT_EQ(status, u"Interrupted after 0 files!");
      EXPECT_TRUE(fs::is_empty(out_)) << "the cancelled output or its temporary file remains";
      // In order: the exit click took effect while the file converted, the time line moved after
      // it, Cancel was clicked, and only then did the run stop.
      EXPECT_LT(seen.exitSeen, seen.cancelClicked);

      // The figures, for bench/batch-latency.sh.
      double longestStill = 0;
      Clock::time_point previous = seen.started;
      for (const Clock::time_point t : seen.timeLineChanges) {
        if (t > seen.cancelClicked) break;
        longestStill = std::max(longestStill, MsBetween(previous, t));
        previous = t;
      }
      longestStill = std::max(longestStill, MsBetween(previous, seen.cancelClicked));
      std::printf("latency %s: exit click seen after %.0f ms, cancel stopped the run after %.0f ms, "
                  "time line still for %.0f ms at most\n",
                  w.name, MsBetween(seen.exitClicked, seen.exitSeen),
                  MsBetween(seen.cancelClicked, seen.batchStopped), longestStill);
      EXPECT_EQ(GetExitStatus(), kExitInterrupted);
      fs::remove_all(out_);
      fs::create_directories(out_);
      break;
    }
  }
}

}  // namespace
