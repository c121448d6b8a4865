// Taskbar progress of a batch on the Linux desktop: the batch drives the launcher entry through
// the platform's taskbar list (seen through a recording stand-in of the bus), and the built
// program sends the entry's Update signals on a real session bus, watched by dbus-monitor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "ProgramRunner.h"
#include "app/Batch.h"
#include "app/Wizard.h"
#include "app/input/InputList.h"
#include "app/ui/UiKit.h"
#include "core/foundation/ColorFormat.h"
#include "formats/framework/FormatModules.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/ImageLoader.h"
#include "platform/ui/LauncherEntry.h"

namespace {

using apptest::AppTest;
using plat::WString;
using plat::ui::LauncherEntryState;
namespace fs = std::filesystem;
namespace ui = plat::ui::test;

// Stands in for the session bus: it reports itself connected and keeps every state it is sent, in
// order, ignoring the object name passed with it.
struct RecordingBus : plat::ui::LauncherEntryBus {
  std::vector<LauncherEntryState> updates;
  bool Connected() override { return true; }
  void Update(const WString&, const LauncherEntryState& state) override {
    updates.push_back(state);
  }
};

// Registers the formats and sets a plain command line without "SILENT" before each test, and gets
// from WriteEveryRowAsBmp the output folder and the BMP format's index that the batches use.
class TaskbarBatchTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    RegisterAllFormats();
    SetCommandLineText(u"calvix");
    // out_ serves as szOutDir in the preset and as the prefix of the expected output files, so it
    // is used as a folder path ending in its separator.
    out_ = WriteEveryRowAsBmp(&bmp_);
    ASSERT_GE(bmp_, 0);
  }
  void TearDown() override {
    SetCommandLineText(nullptr);
    // Drops any modal action left unused, so it cannot fire in the next test's dialogs.
    ui::ClearModalActions();
    AppTest::TearDown();
  }

  // Writes a w by h BGRA image as an RGB24 BMP; each row is filled with the byte y*9, so with 6
  // rows the values run 0, 9, ..., 45 and the rows differ.
  void WriteBmp(const std::string& path, uint32_t w, uint32_t h) const {
    fs::create_directories(fs::path(path).parent_path());
    rgImage* image = CreateImage(PF_BGRA, w, h, false);
    ASSERT_NE(image, nullptr);
    for (uint32_t y = 0; y < h; ++y) std::memset(image->RowBytes(y), static_cast<int>(y * 9), w * 4);
    ASSERT_EQ(g_ImageLoader.WriteImageFile(image, plat::FromUtf8(path).c_str(), bmp_, u"Normal",
                                           CF_RGB24, 0, 0, nullptr),
              RG_OK);
    image->Release();
  }

  // Stays -1 until SetUp finds the BMP format; WriteBmp depends on it being set.
  int32_t bmp_ = -1;
  std::string out_;
};

TEST_F(TaskbarBatchTest, TheBatchDrivesTheLauncherEntry) {
  // Four inputs, the third unreadable: the entry runs from 0 to 1 by quarters, ends urgent (a
  // file was not converted) and is hidden when the batch lets go of it.
  for (int i = 0; i < 4; ++i) WriteBmp(root_ + "/src/in" + std::to_string(i) + ".bmp", 8, 6);
  // Keeping only the first 60 bytes leaves the third input without its pixels, which makes it the
  // one file that does not convert.
  const std::string broken = root_ + "/src/in2.bmp";
  WriteFile(broken, ReadFile(broken).substr(0, 60));
  // Keeps the failed conversion from asking the user through an error prompt while the scripted
  // wizard runs.
  g_AppSettings.bNoErrorPrompts = 1;
  RecordingBus bus;
  // The previous bus is kept and put back after the wizard, so later tests get the platform's own
  // bus again.
  plat::ui::LauncherEntryBus* old = plat::ui::SetLauncherEntryBus(&bus);
  WString titleAfter;
  ui::ScriptedPrompts prompts;
  // Runs once the wizard sheet is shown: it lets the sheet settle, fills the batch, moves through
  // the pages and reads the title before cancelling.
  ui::OnNextModal([&](HWND sheet) {
    ui::PumpUntilIdle();
    BatchConverter* batch = WizardBatch();
    ASSERT_NE(batch, nullptr);
    for (int i = 0; i < 4; ++i)
      batch->AddInputFile(plat::FromUtf8(root_ + "/src/in" + std::to_string(i) + ".bmp").c_str(),
                          false);
    ui::PressSheetButton(sheet, PSBTN_NEXT);
    ui::PumpUntilIdle();
    ui::PressSheetButton(sheet, PSBTN_NEXT);  // "Start >"
    ui::PumpUntilIdle();
    // The title is read after the batch and before Cancel, while the sheet still exists.
    titleAfter = ui::WindowText(sheet);
    ui::PressSheetButton(sheet, PSBTN_CANCEL);
  });
  RunWizard();
  plat::ui::SetLauncherEntryBus(old);

  // Only the shown, non-urgent states are kept: with four inputs each finished file, the failed
  // one included, adds 0.25, giving 0, 0.25, 0.5, 0.75, 1.0.
  std::vector<double> progress;
  for (const LauncherEntryState& u : bus.updates)
    if (u.progressVisible && !u.urgent) progress.push_back(u.progress);
  EXPECT_EQ(progress, (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0}));
  ASSERT_GE(bus.updates.size(), 2u);
  // The state before the last must be the urgent one at full progress; the last one hides the
  // entry.
  const LauncherEntryState& error = bus.updates[bus.updates.size() - 2];
  EXPECT_TRUE(error.urgent);
  EXPECT_TRUE(error.progressVisible);
  EXPECT_EQ(error.progress, 1.0);
  EXPECT_FALSE(bus.updates.back().progressVisible);
  EXPECT_FALSE(bus.updates.back().urgent);
  // The window's title is the batch's once the progress is gone.
  EXPECT_EQ(titleAfter, u"Batch Completed! - Calvix v5.1");
}

// ---- the real session bus ---------------------------------------------------------------------

bool OnPath(const char* tool) {
  // Only these fixed folders are checked, not the PATH of the environment.
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
    if (access((std::string(dir) + tool).c_str(), X_OK) == 0) return true;
  return false;
}

// Reads the whole file as bytes; a missing file gives an empty string, which the waits treat as
// "not yet".
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Starts a program with stdout and stderr into a file; its pid, or -1.
pid_t Spawn(const std::vector<std::string>& args, const std::string& output) {
  // Unlike RunProgram, the child keeps this process's environment and writes stdout and stderr
  // into the same file; a failed fork returns -1.
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) _exit(127);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits until done() holds, looking again every 20 ms; false only when it still does not after
// two minutes, a hang guard far beyond the wait of any machine.
template <typename Done>
bool WaitUntil(Done done) {
  // The guard is measured from the first call, so the whole wait, not each look, is bounded.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > guard) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Waits until text appears in the file.
bool WaitForText(const std::string& path, const std::string& text) {
  return WaitUntil([&] { return ReadAll(path).find(text) != std::string::npos; });
}

// One Update signal as dbus-monitor printed it.
struct Seen {
  std::string uri, path;
  double progress = -1;
  int visible = -1, urgent = -1;
};

// A header line starting with "signal " or "method " opens a new record only for a LauncherEntry
// Update and takes its object path from "path=" to the next ';'. The first string after it is the
// URI; later strings are dictionary keys, and the next variant line gives that key's value, e.g.
// key "progress" then "variant double 0.5" sets progress to 0.5. Fields never seen stay -1.
std::vector<Seen> ParseUpdates(const std::string& monitor) {
  std::vector<Seen> out;
  std::istringstream lines(monitor);
  std::string line, key;
  Seen* current = nullptr;
  while (std::getline(lines, line)) {
    if (line.rfind("signal ", 0) == 0 || line.rfind("method ", 0) == 0) {
      current = nullptr;
      if (line.find("interface=com.canonical.Unity.LauncherEntry; member=Update") == std::string::npos)
        continue;
      out.emplace_back();
      current = &out.back();
      const size_t at = line.find("path=");
      // If no ';' follows, the length wraps to a huge value and substr simply takes the rest of
      // the line.
      if (at != std::string::npos) current->path = line.substr(at + 5, line.find(';', at) - at - 5);
      continue;
    }
    if (!current) continue;
    const size_t s = line.find("string \"");
    if (s != std::string::npos) {
      // The text is what lies between the opening 'string "' and the line's last quote.
      const std::string text = line.substr(s + 8, line.rfind('"') - s - 8);
      if (current->uri.empty()) current->uri = text;
      else key = text;
      continue;
    }
    if (line.find("variant") == std::string::npos) continue;
    if (key == "progress" && line.find("double ") != std::string::npos)
      current->progress = std::strtod(line.substr(line.find("double ") + 7).c_str(), nullptr);
    // Stored as 1 or 0, so -1 still means the key was not in the signal.
    if (key == "progress-visible") current->visible = line.find("true") != std::string::npos;
    if (key == "urgent") current->urgent = line.find("true") != std::string::npos;
  }
  return out;
}

TEST_F(TaskbarBatchTest, TheProgramSendsItsProgressOnTheSessionBus) {
  if (!OnPath("dbus-daemon") || !OnPath("dbus-monitor"))
    GTEST_SKIP() << "dbus-daemon and dbus-monitor are not installed";
  // A bus of the test's own.
  const std::string busInfo = root_ + "/bus.txt";
  // With --fork the starter exits once the daemon runs in the background and has printed its
  // address and pid into busInfo, one line each.
  const pid_t starter = Spawn({"/usr/bin/dbus-daemon", "--session", "--fork",
                               "--print-address=1", "--print-pid=1"},
                              busInfo);
  ASSERT_GT(starter, 0);
  int status = 0;
  waitpid(starter, &status, 0);
  // The address and the process id, a line each.
  ASSERT_TRUE(WaitUntil([&] {
    const std::string text = ReadAll(busInfo);
    return std::count(text.begin(), text.end(), '\n') >= 2;
  })) << ReadAll(busInfo);
  std::istringstream info(ReadAll(busInfo));
  std::string address, pidText;
  std::getline(info, address);
  std::getline(info, pidText);
  const pid_t daemon = static_cast<pid_t>(std::atoi(pidText.c_str()));
  ASSERT_FALSE(address.empty());
  ASSERT_GT(daemon, 0);
  // The destructor also runs when an ASSERT returns early; the monitor is stopped and reaped
  // before the daemon, which was forked by the starter and so is not waited for here.
  struct BusCleanup {
    pid_t daemon, monitor = -1;
    ~BusCleanup() {
      if (monitor > 0) {
        kill(monitor, SIGTERM);
        waitpid(monitor, nullptr, 0);
      }
      kill(daemon, SIGTERM);
    }
  } cleanup{daemon};

  const std::string monitorLog = root_ + "/monitor.txt";
  cleanup.monitor = Spawn({"/usr/bin/dbus-monitor", "--address", address,
                           "type='signal',interface='com.canonical.Unity.LauncherEntry'"},
                          monitorLog);
  ASSERT_GT(cleanup.monitor, 0);
  // "NameAcquired" shows the monitor is connected to the bus, so no Update sent by the program can
  // be missed.
  ASSERT_TRUE(WaitForText(monitorLog, "NameAcquired")) << ReadAll(monitorLog);

  // Two files converted unattended by the built program.
  for (int i = 0; i < 2; ++i) WriteBmp(root_ + "/src/in" + std::to_string(i) + ".bmp", 8, 6);
  const std::string program = root_ + "/bin/calvix";
  // The program runs from a copy under the test's folder rather than from the build directory.
  fs::copy_file(std::string(CALVIX_BUILD_DIR) + "/calvix", program,
                fs::copy_options::overwrite_existing);
  const std::string preset = root_ + "/preset.cvp";
  // The preset names the output folder and one output format, the BMP one with its "Normal"
  // sub-format.
  WriteFile(preset, "[Calvix]\r\nszOutDir=" + out_ + "\r\niOutFormats=1\r\niFormatId0=" +
                        std::to_string(bmp_) + "\r\nszSubFormat0=Normal\r\niColorFormat0=16384\r\n"
                        "bShowMoreOptions=0\r\nbIndex=0\r\nbSkipExisting=0\r\n");
  fs::create_directories(root_ + "/run");
  // The runtime folder is given mode 0700, the access the XDG base directory rules call for.
  chmod((root_ + "/run").c_str(), 0700);
  std::vector<std::string> env = {"HOME=" + root_ + "/home", "XDG_CONFIG_HOME=" + root_ + "/config",
                                  "XDG_RUNTIME_DIR=" + root_ + "/run", "PATH=/usr/bin:/bin",
                                  "DBUS_SESSION_BUS_ADDRESS=" + address};
  // Sanitizer options are passed on, as the child gets only the environment built here.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  const apptest::RunResult run =
      apptest::RunProgram({program, "-SILENT", preset, root_ + "/src/"}, env);
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_TRUE(fs::exists(out_ + "in1.bmp"));

  // The signals may reach the monitor after the program has ended: until the entry, once shown,
  // is hidden again.
  std::vector<Seen> updates;
  // The whole log is parsed again on each look; while no shown entry has been seen, the && keeps
  // updates.back() from being read on an empty list.
  const bool ended = WaitUntil([&] {
    updates = ParseUpdates(ReadAll(monitorLog));
    bool shownOnce = false;
    for (const Seen& u : updates) shownOnce = shownOnce || u.visible == 1;
    return shownOnce && updates.back().visible == 0;
  });
  EXPECT_TRUE(ended) << ReadAll(monitorLog);
  ASSERT_GE(updates.size(), 3u) << ReadAll(monitorLog);
  std::vector<double> shown;
  for (const Seen& u : updates) {
    EXPECT_EQ(u.uri, "application://calvix.desktop");
    EXPECT_EQ(u.path, plat::ui::kLauncherObjectPath);
    if (u.visible == 1) shown.push_back(u.progress);
  }
  // Two files give steps of 0.5: 0, 0.5 and 1.0 while the entry is shown.
  EXPECT_EQ(shown, (std::vector<double>{0.0, 0.5, 1.0}));
  EXPECT_EQ(updates.back().visible, 0);
  EXPECT_EQ(updates.back().urgent, 0);
}

}  // namespace
