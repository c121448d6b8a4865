// The program picks Qt's offscreen platform itself when it runs silently or finds no display.
// Each case runs in a child process of its own, since a process has one application.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/Prompt.h"
#include "platform/ui/Win32.h"

extern char** environ;

namespace {

// A window that counts how often it was drawn.
class CountingWidget : public QWidget {
 public:
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override { ++paints; }
};

// In the child: create the application and report the platform through the exit code. A window
// shown is drawn, except in a silent run, where nobody can see it.
[[noreturn]] void RunChild() {
  bool silent = std::getenv("CALVIX_UI_SILENT") != nullptr;
  char arg0[] = "calvix";
  char* argv[] = {arg0, nullptr};
  int code = 0;
  if (!plat::ui::CreateApplication(1, argv, silent)) {
    code = 2;
  } else if (!plat::ui::IsOffscreen()) {
    code = 3;
  } else if (plat::ui::IsUnattended() != silent) {
    code = 4;
  } else {
    CountingWidget window;
    window.resize(120, 80);
    window.show();
    window.update();
    for (int i = 0; i < 50 && window.paints == 0; ++i) {
      QApplication::sendPostedEvents();
      QApplication::processEvents();
    }
    if (window.paints != 0 && silent) code = 5;
    if (window.paints == 0 && !silent) code = 6;
  }
  std::_Exit(code);
}

int Spawn(const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v(*e);
    if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
        v.rfind("QT_QPA_PLATFORM=", 0) == 0) {
      continue;
    }
    env.push_back(v);
  }
  env.push_back("CALVIX_UI_CHILD=1");
  for (const std::string& e : extraEnv) env.push_back(e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=UiApplication.PicksTheOffscreenPlatformItself";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

TEST(UiApplication, PicksTheOffscreenPlatformItself) {
  if (std::getenv("CALVIX_UI_CHILD")) RunChild();
  EXPECT_EQ(Spawn({}), 0);                                          // no display at all
  EXPECT_EQ(Spawn({"DISPLAY=:97", "CALVIX_UI_SILENT=1"}), 0);       // silent, display or not
  EXPECT_EQ(Spawn({"WAYLAND_DISPLAY=none", "CALVIX_UI_SILENT=1"}), 0);
}

}  // namespace
