// The desktop's taskbar list: each value and state reaches the launcher entry (through a
// recording stand-in of the session bus) and the percentage in front of the window's title,
// while the window's own text stays its title. Without a bus the title alone shows it.
#include <QApplication>
#include <QWidget>

#include <vector>

#include "platform/ui/LauncherEntry.h"
#include "tests/platform/ui/UiTestSupport.h"

using namespace uitest_support;
using plat::WString;
using plat::ui::LauncherEntryState;

namespace {

// Records each launcher-entry update instead of sending it, so uris and updates grow in step, one
// entry per Update call; connected decides what Connected answers, so a test can make the bus look
// absent.
struct RecordingBus : plat::ui::LauncherEntryBus {
  bool connected = true;
  std::vector<LauncherEntryState> updates;
  std::vector<WString> uris;
  bool Connected() override { return connected; }
  void Update(const WString& appUri, const LauncherEntryState& state) override {
    uris.push_back(appUri);
    updates.push_back(state);
  }
};

// Answers TRUE only to WM_INITDIALOG and FALSE to every other message, so the window does nothing
// by itself.
INT_PTR QuietProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

// The window's own text stays this title; a progress percentage is only put in front of the
// toolkit window's shown title.
const DialogTemplate kWindow = {0, u"Converting - Test", 120, 40, WS_CAPTION, 0, nullptr, 8, 0,
                                nullptr, 0};

// The title the toolkit's window shows (the window's text leaves the percentage out).
QString ShownTitle(const QString& endsWith) {
  // Matches the end of the title because the percentage may stand in front of it; returns an empty
  // string when no top-level window matches.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isWindow() && w->windowTitle().endsWith(endsWith)) return w->windowTitle();
  return QString();
}

class TaskbarTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // SetLauncherEntryBus hands back the bus it replaces, and TearDown restores it so later tests
    // see the previous one.
    old_ = plat::ui::SetLauncherEntryBus(&bus_);
    window_ = CreateDialogFromTemplate(kWindow, nullptr, QuietProc, 0);
    ASSERT_NE(window_, nullptr);
    ASSERT_EQ(CreateTaskbarList(&list_), S_OK);
    ASSERT_NE(list_, nullptr);
    ASSERT_EQ(list_->HrInit(), S_OK);
  }
  void TearDown() override {
    // list_ stays null when SetUp stopped before CreateTaskbarList filled it, hence the check.
    if (list_) list_->Release();
    DestroyWindow(window_);
    plat::ui::SetLauncherEntryBus(old_);
    UiTest::TearDown();
  }

  RecordingBus bus_;
  plat::ui::LauncherEntryBus* old_ = nullptr;
  HWND window_ = nullptr;
  ITaskbarList3* list_ = nullptr;
};

TEST_F(TaskbarTest, ValuesAndStatesReachTheLauncherEntryAndTheTitle) {
  // Each step either sets a state or a value, then checks the shown title, the unchanged window
  // text and whether exactly one Update went out.
  struct Step {
    const char* name;
    bool isState;
    TBPFLAG state;
    int64_t done, total;
    const char* shown;         // the toolkit window's title afterwards
    bool signal;               // an Update goes out
    LauncherEntryState entry;  // ... with these properties
  };
  // For "3 of 8", 3/8 = 0.375 goes to the entry and the title shows 37%, so the percentage is cut
  // down, not rounded. The same value again sends nothing; -1, cast to uint64_t below, still
  // counts as 0, and 9 of 8 as 1.0; the error state keeps the last value and adds urgent.
  const Step steps[] = {
      {"indeterminate: no value", true, TBPF_INDETERMINATE, 0, 0, "Converting - Test", true,
       {0.0, false, false}},
      {"normal", true, TBPF_NORMAL, 0, 0, "0% - Converting - Test", true, {0.0, true, false}},
      {"3 of 8", false, TBPF_NORMAL, 3, 8, "37% - Converting - Test", true, {0.375, true, false}},
      {"the same again: no signal", false, TBPF_NORMAL, 3, 8, "37% - Converting - Test", false, {}},
      {"a negative value counts as none", false, TBPF_NORMAL, -1, 5, "0% - Converting - Test",
       true, {0.0, true, false}},
      {"beyond the total counts as all", false, TBPF_NORMAL, 9, 8, "100% - Converting - Test",
       true, {1.0, true, false}},
      {"error: urgent", true, TBPF_ERROR, 0, 0, "100% - Converting - Test", true,
       {1.0, true, true}},
      {"no progress", true, TBPF_NOPROGRESS, 0, 0, "Converting - Test", true, {0.0, false, false}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // Counting updates before the call lets the step check that it added exactly zero or one.
    const size_t before = bus_.updates.size();
    if (s.isState) {
      EXPECT_EQ(list_->SetProgressState(window_, s.state), S_OK);
    } else {
      EXPECT_EQ(list_->SetProgressValue(window_, static_cast<uint64_t>(s.done),
                                        static_cast<uint64_t>(s.total)),
                S_OK);
    }
    EXPECT_EQ(ShownTitle(QStringLiteral("Converting - Test")).toStdString(), s.shown);
    EXPECT_EQ(plat::ui::test::WindowText(window_), u"Converting - Test");
    // ASSERT ends the step here so back() is never read when the count is already wrong.
    ASSERT_EQ(bus_.updates.size(), before + (s.signal ? 1 : 0));
    if (s.signal) {
      EXPECT_EQ(bus_.updates.back().progress, s.entry.progress);
      EXPECT_EQ(bus_.updates.back().progressVisible, s.entry.progressVisible);
      EXPECT_EQ(bus_.updates.back().urgent, s.entry.urgent);
      EXPECT_EQ(bus_.uris.back(), plat::ui::kLauncherAppUri);
    }
  }
}

// 1 of 4 shows as 25%; a title set while progress runs gets the percentage in front, while the
// window's text stays without it.
TEST_F(TaskbarTest, ATitleSetMeanwhileKeepsThePercentageInFront) {
  list_->SetProgressState(window_, TBPF_NORMAL);
  list_->SetProgressValue(window_, 1, 4);
  SetWindowTextW(window_, u"Batch Completed! - Test");
  EXPECT_EQ(ShownTitle(QStringLiteral("Batch Completed! - Test")).toStdString(),
            "25% - Batch Completed! - Test");
  EXPECT_EQ(plat::ui::test::WindowText(window_), u"Batch Completed! - Test");
  // Clearing the progress state takes the percentage off the new title again.
  list_->SetProgressState(window_, TBPF_NOPROGRESS);
  EXPECT_EQ(ShownTitle(QStringLiteral("Batch Completed! - Test")).toStdString(),
            "Batch Completed! - Test");
}

// With Connected answering false no Update goes out at all, yet the title still shows 1 of 2 as
// 50% after the error state.
TEST_F(TaskbarTest, WithoutABusOnlyTheTitleShowsProgress) {
  bus_.connected = false;
  list_->SetProgressState(window_, TBPF_NORMAL);
  list_->SetProgressValue(window_, 1, 2);
  list_->SetProgressState(window_, TBPF_ERROR);
  EXPECT_TRUE(bus_.updates.empty());
  EXPECT_EQ(ShownTitle(QStringLiteral("Converting - Test")).toStdString(),
            "50% - Converting - Test");
  // Without a window nothing is shown, and nothing fails.
  EXPECT_EQ(list_->SetProgressValue(nullptr, 1, 2), S_OK);
}

}  // namespace
