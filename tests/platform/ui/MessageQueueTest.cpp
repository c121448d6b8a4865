// The message queue: posted messages in FIFO order (also from other threads), sent messages
// called at once, the quit message, modal dialogs, timers, and a pump inside a long handler that
// sees a Cancel click.
#include <QElapsedTimer>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/platform/ui/UiTestSupport.h"

using namespace uitest_support;
namespace ut = plat::ui::test;

namespace {

const DialogItem kItems[] = {
    {IDOK, CtlKind::DefPushButton, u"OK", 5, 5, 50, 14},
    {IDCANCEL, CtlKind::PushButton, u"Cancel", 60, 5, 50, 14},
};
const DialogTemplate kTemplate{902, u"Queue", 120, 25, WS_CAPTION | WS_SYSMENU, 0, nullptr, 8, 0,
                               kItems, 2};

std::vector<WPARAM> g_order;
bool g_destroyed = false;
bool g_running = false;
bool g_inHandler = false;
bool g_cancelSeenInside = false;
int g_pumps = 0;
int g_timerTicks = 0;

INT_PTR QueueProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_USER + 1:
      g_order.push_back(wParam);
      if (wParam == 1) {
        PostMessageW(dlg, WM_USER + 1, 4, 0);
        SendMessageW(dlg, WM_USER + 1, 5, 0);
      }
      return TRUE;
    case WM_USER: {
      // A long job that keeps the window alive by pumping, as the batch does.
      g_running = true;
      g_inHandler = true;
      QElapsedTimer t;
      t.start();
      // Only Cancel ends it; the time limit keeps a broken queue from hanging the test.
      while (g_running && t.elapsed() < 60000) {
        ++g_pumps;
        ProcessPendingMessages();
      }
      g_inHandler = false;
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDCANCEL && g_inHandler) {
        g_cancelSeenInside = true;
        g_running = false;
      }
      if (LOWORD(wParam) == IDOK) EndDialog(dlg, 77);
      return TRUE;
    case WM_TIMER:
      if (wParam == 5 && ++g_timerTicks == 3) KillTimer(dlg, 5);
      return TRUE;
    case WM_DESTROY:
      g_destroyed = true;
      return TRUE;
    default:
      return FALSE;
  }
}

class MessageQueue : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    g_order.clear();
    g_destroyed = false;
    dlg = CreateDialogFromTemplate(kTemplate, nullptr, QueueProc, 0);
    ASSERT_NE(dlg, nullptr);
  }
  void TearDown() override {
    DestroyWindow(dlg);
    UiTest::TearDown();
  }
  HWND dlg = nullptr;
};

TEST_F(MessageQueue, PostedMessagesArriveInOrderAndSentOnesAtOnce) {
  for (WPARAM i = 1; i <= 3; ++i) PostMessageW(dlg, WM_USER + 1, i, 0);
  EXPECT_TRUE(g_order.empty());
  ut::PumpUntilIdle();
  // 1 sends 5 while it runs and posts 4 behind 2 and 3.
  EXPECT_EQ(g_order, (std::vector<WPARAM>{1, 5, 2, 3, 4}));
}

TEST_F(MessageQueue, MessagesPostedFromOtherThreadsKeepTheirOrder) {
  std::thread worker([this] {
    for (WPARAM i = 100; i < 200; ++i) PostMessageW(dlg, WM_USER + 1, i, 0);
  });
  worker.join();
  ut::PumpUntilIdle();
  ASSERT_EQ(g_order.size(), 100u);
  for (size_t i = 0; i < g_order.size(); ++i) EXPECT_EQ(g_order[i], 100 + i);
}

TEST_F(MessageQueue, MessagesToAWindowThatIsGoneAreDropped) {
  PostMessageW(dlg, WM_USER + 1, 9, 0);
  DestroyWindow(dlg);
  EXPECT_TRUE(g_destroyed);
  ut::PumpUntilIdle();
  EXPECT_TRUE(g_order.empty());
  dlg = nullptr;
}

TEST_F(MessageQueue, PostedTextIsCopiedWhenPosted) {
  {
    char16_t title[16] = u"Posted title";
    PostMessageW(dlg, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(title));
    title[0] = u'X';
  }
  ut::PumpUntilIdle();
  EXPECT_EQ(ut::WindowText(dlg), u"Posted title");
}

TEST_F(MessageQueue, QuitStaysPostedAndEndsModalLoops) {
  PostQuitMessage(3);
  EXPECT_FALSE(ProcessPendingMessages());
  EXPECT_FALSE(ProcessPendingMessages());  // still posted for the loop outside
  EXPECT_TRUE(IsQuitPosted());
  // A modal dialog run while a quit is pending ends at once.
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, &kTemplate, dlg, QueueProc, 0), 0);
  int code = 0;
  EXPECT_TRUE(TakeQuitMessage(&code));
  EXPECT_EQ(code, 3);
  EXPECT_FALSE(IsQuitPosted());
  EXPECT_TRUE(ProcessPendingMessages());
}

TEST_F(MessageQueue, QuitPostedInsideAModalDialogEndsItAndStaysPosted) {
  ut::OnNextModal([](HWND) { PostQuitMessage(5); });
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, &kTemplate, dlg, QueueProc, 0), 0);
  int code = 0;
  EXPECT_TRUE(TakeQuitMessage(&code));
  EXPECT_EQ(code, 5);
}

TEST_F(MessageQueue, ModalDialogReturnsTheEndDialogValue) {
  g_destroyed = false;
  ut::OnNextModal([](HWND modal) {
    EXPECT_EQ(ut::ActiveModal(), modal);
    EXPECT_TRUE(ut::Click(modal, IDOK));
    // Ended by EndDialog: no longer the running modal window, though its loop has not returned.
    EXPECT_EQ(ut::ActiveModal(), nullptr);
  });
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, &kTemplate, dlg, QueueProc, 0), 77);
  EXPECT_TRUE(g_destroyed);
  EXPECT_EQ(ut::ActiveModal(), nullptr);
  EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(31999), dlg, QueueProc, 0), -1);
}

TEST_F(MessageQueue, PumpInsideALongHandlerSeesACancelClick) {
  g_cancelSeenInside = false;
  g_pumps = 0;
  PostMessageW(dlg, WM_USER, 0, 0);
  // The click arrives through the queue while the handler runs.
  ASSERT_TRUE(ut::PostClick(dlg, IDCANCEL));
  ut::PumpUntilIdle(60000);
  // Ended by the click, seen inside the handler: nothing else clears the running flag.
  EXPECT_TRUE(g_cancelSeenInside);
  EXPECT_FALSE(g_running);
  EXPECT_GE(g_pumps, 1);
}

TEST_F(MessageQueue, TimersTickUntilKilled) {
  g_timerTicks = 0;
  ASSERT_EQ(SetTimer(dlg, 5, 5, nullptr), 5u);
  // The handler kills the timer at its third tick. Wait for that tick however slow the machine
  // is (the limit only ends a hung test), then pump through many more periods: no tick may come
  // after the kill.
  QElapsedTimer t;
  t.start();
  while (g_timerTicks < 3 && t.elapsed() < 60000) ProcessPendingMessages();
  ASSERT_EQ(g_timerTicks, 3);
  QElapsedTimer after;
  after.start();
  while (after.elapsed() < 100) ProcessPendingMessages();
  EXPECT_EQ(g_timerTicks, 3);
  EXPECT_FALSE(KillTimer(dlg, 5));
}

}  // namespace
