// Shared helpers of the UI layer's tests: the offscreen application and a log of the messages a
// dialog procedure received.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>

#include <string>
#include <vector>

#include "platform/ui/Prompt.h"
#include "platform/ui/UiTest.h"
#include "platform/ui/Win32.h"

namespace uitest_support {

struct Logged {
  UINT msg;
  int id;      // WM_COMMAND: control id; WM_NOTIFY: idFrom; WM_HSCROLL: LOWORD(wParam)
  UINT code;   // WM_COMMAND: notification; WM_NOTIFY: code; WM_HSCROLL: HIWORD(wParam)
  LPARAM lParam;
};

// Every test starts with the offscreen application, no prompt handler, attended mode and no
// modal actions left over.
class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::ui::test::EnsureApplication();
    plat::ui::SetPromptHandler({});
    plat::ui::SetUnattended(false);
    plat::ui::test::ClearModalActions();
    int code;
    TakeQuitMessage(&code);
  }
  void TearDown() override {
    plat::ui::test::ClearModalActions();
    plat::ui::test::PumpUntilIdle(500);
    int code;
    TakeQuitMessage(&code);
  }
};

// Destroys the application after the last test, before the process's static destructors run.
class ApplicationEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { plat::ui::DestroyApplication(); }
};
inline ::testing::Environment* const kApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

// The toolkit's file dialog that is on the screen, or null.
inline QFileDialog* ShownFileDialog() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* d = qobject_cast<QFileDialog*>(w);
    if (d && d->isVisible()) return d;
  }
  return nullptr;
}

inline std::string Narrow(const plat::WString& s) { return plat::ToUtf8(s); }

}  // namespace uitest_support
