#include "platform/Interrupt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "platform/File.h"

using namespace plat;

namespace {

namespace fs = std::filesystem;

// A process id that belonged to a process which has ended.
pid_t DeadProcessId() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

std::vector<std::string> TempNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(".cvx", 0) == 0) names.push_back(name);
  }
  return names;
}

TEST(TempFileNameTest, OwnerIsReadFromTheName) {
  const struct {
    const char* name;
    long owner;
  } cases[] = {
      {".cvx4242-0123456789abcdef.tmp", 4242},
      {".cvx1-ffffffffffffffff.tmp", 1},
      {".cvx2147483647-0123456789abcdef.tmp", 2147483647},
      {".cvx2147483648-0123456789abcdef.tmp", 0},   // beyond any process id
      {".cvx12345678901-0123456789abcdef.tmp", 0},  // too many digits
      {".cvx0-0123456789abcdef.tmp", 0},
      {".cvx-0123456789abcdef.tmp", 0},
      {".cvx0123456789abcdef.tmp", 0},              // the form without a process id
      {".cvx42-0123456789ABCDEF.tmp", 0},           // upper-case digits are never written
      {".cvx42-0123456789abcde.tmp", 0},
      {".cvx42-0123456789abcdef0.tmp", 0},
      {".cvx42-0123456789abcdef.tmp~", 0},
      {".cvx42-0123456789abcdef.TMP", 0},
      {"cvx42-0123456789abcdef.tmp", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(TempFileOwner(c.name), c.owner) << c.name;
  EXPECT_EQ(TempFileOwner(nullptr), 0);
}

class StaleTempTest : public TempFolder {};

// The temporary file of a write carries this process's id and is held locked while it is open.
TEST_F(StaleTempTest, TemporaryFilesCarryTheProcessIdAndALock) {
  File f;
  WString temp;
  ASSERT_TRUE(CreateTempBeside(Path("out.png").c_str(), &f, &temp));
  const std::string name = fs::path(ToUtf8(temp)).filename().string();
  EXPECT_EQ(TempFileOwner(name.c_str()), static_cast<long>(getpid())) << name;
  EXPECT_EQ(name.rfind(TempFileNamePrefix(), 0), 0u) << name;
  const int other = open(ToUtf8(temp).c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  AbandonTemp(&f, temp);
  close(other);
  EXPECT_TRUE(TempNames(root_).empty());
}

TEST_F(StaleTempTest, OnlyFilesOfEndedProcessesAreRemoved) {
  const std::string dead = std::to_string(DeadProcessId());
  const std::string deadFile = ".cvx" + dead + "-0123456789abcdef.tmp";
  const std::string deadFile2 = ".cvx" + dead + "-00000000000000aa.tmp";
  WriteText(deadFile, "stale");
  WriteText(deadFile2, "stale");
  // Kept: this process's own, a live process's (the parent), one held locked, a folder and a
  // link of a dead process's name (and the link's target), and names of other forms.
  const std::vector<std::string> kept = {
      ".cvx" + std::to_string(getpid()) + "-0123456789abcdef.tmp",
      ".cvx" + std::to_string(getppid()) + "-0123456789abcdef.tmp",
      ".cvx" + dead + "-1111111111111111.tmp",
      ".cvx0123456789abcdef.tmp",
      "photo.tmp",
      "target.txt",
  };
  for (const std::string& name : kept) WriteText(name, "keep");
  fs::create_directory(Sys(".cvx" + dead + "-2222222222222222.tmp"));
  fs::create_symlink(Sys("target.txt"), Sys(".cvx" + dead + "-3333333333333333.tmp"));
  const int lockFd = open(Sys(kept[2]).c_str(), O_RDONLY);
  ASSERT_GE(lockFd, 0);
  ASSERT_EQ(flock(lockFd, LOCK_EX), 0);

  EXPECT_EQ(RemoveStaleTempFiles(FromUtf8(root_ + "/").c_str()), 2u);
  close(lockFd);
  EXPECT_FALSE(fs::exists(Sys(deadFile)));
  EXPECT_FALSE(fs::exists(Sys(deadFile2)));
  for (const std::string& name : kept) EXPECT_EQ(ReadText(name), "keep") << name;
  EXPECT_TRUE(fs::is_directory(Sys(".cvx" + dead + "-2222222222222222.tmp")));
  EXPECT_TRUE(fs::is_symlink(Sys(".cvx" + dead + "-3333333333333333.tmp")));
  // A folder that does not exist or is not given removes nothing.
  EXPECT_EQ(RemoveStaleTempFiles(FromUtf8(root_ + "/missing").c_str()), 0u);
  EXPECT_EQ(RemoveStaleTempFiles(u""), 0u);
}

// ---- the signals: each case runs in a child process of its own -----------------------------------

// The folder the child works in: made by the parent and handed on through the environment, as a
// re-executed death-test child starts the test body again.
std::string SharedFolder() {
  const char* given = std::getenv("CALVIX_INTERRUPT_TEST_DIR");
  if (given) return given;
  std::string tmpl = fs::temp_directory_path().string() + "/calvix-interrupt-XXXXXX";
  if (!mkdtemp(tmpl.data())) return {};
  setenv("CALVIX_INTERRUPT_TEST_DIR", tmpl.c_str(), 1);
  return tmpl;
}

// In the child: a write in progress (its temporary file beside out.bin), then the signal.
void WriteThenSignal(const std::string& folder, int sig, bool run) {
  InstallInterruptHandlers();
  File f;
  WString temp;
  if (!CreateTempBeside(FromUtf8(folder + "/out.bin").c_str(), &f, &temp)) _exit(90);
  if (!f.Write("partial", 7)) _exit(91);
  if (run) {
    const int log = open((folder + "/run.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    BeginInterruptibleRun(log, "Batch interrupted\r\n", nullptr, 5);
    close(log);  // the run keeps a copy of its own
  }
  raise(sig);
  _exit(92);  // not reached when the signal ends the process
}

class InterruptSignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    folder_ = SharedFolder();
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override {
    unsetenv("CALVIX_INTERRUPT_TEST_DIR");
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  std::string folder_;
};

TEST_F(InterruptSignalTest, ARunEndsWithItsStatusAndLeavesNoTemporaryFile) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    fs::remove(folder_ + "/run.log");
    EXPECT_EXIT(WriteThenSignal(folder_, sig, true), ::testing::ExitedWithCode(5), "");
    EXPECT_TRUE(TempNames(folder_).empty());
    std::ifstream in(folder_ + "/run.log", std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(log, "Batch interrupted\r\n");
    EXPECT_FALSE(fs::exists(folder_ + "/out.bin"));
  }
}

TEST_F(InterruptSignalTest, OutsideARunTheSignalStillEndsTheProcess) {
  EXPECT_EXIT(WriteThenSignal(folder_, SIGTERM, false), ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_TRUE(TempNames(folder_).empty());
  EXPECT_FALSE(fs::exists(folder_ + "/run.log"));
}

TEST_F(InterruptSignalTest, ASignalIgnoredAtStartStaysIgnored) {
  auto ignoredHangup = [&] {
    signal(SIGHUP, SIG_IGN);
    InstallInterruptHandlers();
    raise(SIGHUP);
    _exit(7);
  };
  EXPECT_EXIT(ignoredHangup(), ::testing::ExitedWithCode(7), "");
}

}  // namespace
