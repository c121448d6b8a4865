// The built program run unattended (`calvix -SILENT preset.cvp folder...`) where a run can lose
// data: a run stopped by a signal in the middle of a write, hidden temporary files left by runs
// that were killed outright, an existing index, and the sample files of raw descriptions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "ProgramRunner.h"
#include "ProgramTestSupport.h"
#include "app/Batch.h"
#include "core/foundation/ColorFormat.h"
#include "formats/framework/FormatModules.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/ImageLoader.h"

namespace {

namespace fs = std::filesystem;
using apptest::AppTest;
using apptest::RunResult;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Hidden temporary files of writes (".cvx...tmp") in folder and below.
std::vector<std::string> TempFiles(const std::string& folder) {
  std::vector<std::string> found;
  if (!fs::exists(folder)) return found;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(".cvx", 0) == 0 && name.size() > 8 && name.substr(name.size() - 4) == ".tmp")
      found.push_back(e.path().string());
  }
  return found;
}

// Whether process pid holds a file open in folder (its path as the kernel names it starts with
// folder): a write in progress there, whether its temporary file has a name or none.
bool WritesInto(pid_t pid, const std::string& folder) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fds, ec)) {
    char target[4096];
    const ssize_t n = readlink(e.path().c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind(folder, 0) == 0) return true;
  }
  return false;
}

// Waits until run pid writes into folder (false when it never does within two minutes, a hang
// guard).
bool WaitForWrite(pid_t pid, const std::string& folder) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < deadline) {
    if (WritesInto(pid, folder)) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// A process id that belonged to a process which has ended.
pid_t DeadProcessId() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

class BatchSafetyE2ETest : public apptest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    bmp_ = g_FormatRegistry.FindFormatByExtension(u"x.bmp", true);
    png_ = g_FormatRegistry.FindFormatByExtension(u"x.png", true);
    raw_ = g_FormatRegistry.FindFormatByExtension(u"x.raw", true);
    ASSERT_GE(bmp_, 0);
    ASSERT_GE(png_, 0);
    ASSERT_GE(raw_, 0);
    fs::create_directories(out_);
  }

  // A w x h 24-bit BMP written with the program's own writer; noisy pixels, so that compressing
  // writers have work to do.
  void WriteBmp(const std::string& path, uint32_t w, uint32_t h) const {
    fs::create_directories(fs::path(path).parent_path());
    rgImage* image = CreateImage(PF_BGRA, w, h, false);
    ASSERT_NE(image, nullptr);
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < h; ++y) {
      uint8_t* row = image->RowBytes(y);
      for (uint32_t x = 0; x < 4 * w; ++x) {
        seed = seed * 1103515245u + 12345u;
        row[x] = (x & 3) == 3 ? 255 : static_cast<uint8_t>(seed >> 24);
      }
    }
    const EngineResult r = g_ImageLoader.WriteImageFile(image, plat::FromUtf8(path).c_str(), bmp_,
                                                        u"Normal", CF_RGB24, 0, 0, nullptr);
    image->Release();
    ASSERT_EQ(r, RG_OK) << path;
  }

  // A preset with one output row of the given format, the log on, and the given keys on top.
  std::string Preset(int32_t format, const char* option, uint32_t colorFormat,
                     const std::map<std::string, std::string>& keys) const {
    std::map<std::string, std::string> all = OneRowPreset(format, option, colorFormat);
    for (const auto& [k, v] : keys) all[k] = v;
    return WritePreset(all);
  }

  RunResult Run(std::vector<std::string> args) const {
    args.insert(args.begin(), {program_, "-SILENT"});
    return apptest::RunProgram(args, ProgramEnvironment());
  }

  std::string Log() const { return ReadFile(root_ + "/bin/Calvix.log"); }

  // Starts `calvix -SILENT args...` with its standard output on a pipe (*outFd) and its error
  // output on another (*errFd, when given; otherwise it is dropped); with a file-size limit no
  // file can grow past it (a full disk for every file), writes failing with EFBIG.
  pid_t Start(const std::vector<std::string>& args, int* outFd,
              rlim_t fileSizeLimit = RLIM_INFINITY, int* errFd = nullptr) const {
    std::vector<std::string> all = {program_, "-SILENT"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = ProgramEnvironment();
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int outPipe[2];
    int errPipe[2] = {-1, -1};
    if (pipe(outPipe) != 0) return -1;
    if (errFd && pipe(errPipe) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(outPipe[1], 1);
      close(outPipe[0]);
      const int devNull = open("/dev/null", O_RDWR);
      dup2(devNull, 0);
      if (errFd) {
        dup2(errPipe[1], 2);
        close(errPipe[0]);
      } else {
        dup2(devNull, 2);
      }
      if (fileSizeLimit != RLIM_INFINITY) {
        // As a shell's "ulimit -f" sets it: the program itself must keep SIGXFSZ from ending it.
        signal(SIGXFSZ, SIG_DFL);
        const struct rlimit limit = {fileSizeLimit, fileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(outPipe[1]);
    *outFd = outPipe[0];
    if (errFd) {
      close(errPipe[1]);
      *errFd = errPipe[0];
    }
    return pid;
  }

  // Waits for a started run (killed after 30 s) and reads its standard output (and its error
  // output, when errFd is a pipe of Start).
  RunResult Wait(pid_t pid, int outFd, int errFd = -1) const {
    RunResult result;
    int status = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);  // a hang guard
    while (waitpid(pid, &status, WNOHANG) != pid) {
      if (std::chrono::steady_clock::now() > limit) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the run did not end";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    char buffer[512];
    for (ssize_t n; (n = read(outFd, buffer, sizeof buffer)) > 0;) result.out.append(buffer, n);
    close(outFd);
    if (errFd >= 0) {
      for (ssize_t n; (n = read(errFd, buffer, sizeof buffer)) > 0;) result.err.append(buffer, n);
      close(errFd);
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return result;
  }

  int32_t bmp_ = -1, png_ = -1, raw_ = -1;
};

// A signal in the middle of a write: the temporary file goes, the older output stays as it was,
// the log says why the run ended and the exit status is kExitInterrupted.
TEST_F(BatchSafetyE2ETest, ASignalDuringAWriteRemovesItsTemporaryFile) {
  WriteBmp(src_ + "big.bmp", 2400, 1600);
  const std::string preset = Preset(png_, "Normal", CF_RGB24, {{"bNoOverwritePrompt", "1"}});
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    fs::remove(root_ + "/bin/Calvix.log");
    WriteFile(out_ + "big.png", "the older output");

    int outFd = -1;
    const pid_t pid = Start({preset, src_}, &outFd);
    ASSERT_GT(pid, 0);

    // Wait for the write's temporary file (named or not), then interrupt.
    EXPECT_TRUE(WaitForWrite(pid, out_)) << "no write was seen in progress";
    kill(pid, sig);
    const RunResult run = Wait(pid, outFd);

    ASSERT_EQ(run.status, kExitInterrupted);
    EXPECT_EQ(TempFiles(out_), std::vector<std::string>());
    EXPECT_EQ(ReadFile(out_ + "big.png"), "the older output");
    EXPECT_TRUE(Contains(Log(), "Writing: " + out_ + "big.png\r\nBatch interrupted\r\n")) << Log();
    EXPECT_TRUE(Contains(run.out, "Calvix: Batch interrupted\n")) << run.out;
  }
}

// A run killed outright in the middle of a write leaves no temporary file at all where the file
// system makes unnamed ones (as the test folder's does), and the older output as it was.
TEST_F(BatchSafetyE2ETest, ARunKilledDuringAWriteLeavesNoTemporaryFile) {
  WriteBmp(src_ + "big.bmp", 2400, 1600);
  WriteFile(out_ + "big.png", "the older output");
  int outFd = -1;
  const pid_t pid =
      Start({Preset(png_, "Normal", CF_RGB24, {{"bNoOverwritePrompt", "1"}}), src_}, &outFd);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(WaitForWrite(pid, out_)) << "no write was seen in progress";
  kill(pid, SIGKILL);
  const RunResult run = Wait(pid, outFd);
  ASSERT_EQ(run.status, -SIGKILL);
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(out_)) files.insert(e.path().filename().string());
  EXPECT_EQ(files, std::set<std::string>{"big.png"});
  EXPECT_EQ(ReadFile(out_ + "big.png"), "the older output");
}

// Temporary files of processes that no longer exist are removed from the folders a run writes
// to; those of live processes (two runs may share a folder), files some process holds locked and
// every other name stay.
TEST_F(BatchSafetyE2ETest, ARunRemovesTheTemporaryFilesOfEndedProcesses) {
  WriteBmp(src_ + "a.bmp", 8, 8);
  const pid_t dead = DeadProcessId();
  const std::string deadName = ".cvx" + std::to_string(dead) + "-0123456789abcdef.tmp";
  const std::string liveName = ".cvx" + std::to_string(getpid()) + "-0123456789abcdef.tmp";
  const std::string lockedName = ".cvx" + std::to_string(dead) + "-fedcba9876543210.tmp";
  const std::vector<std::string> kept = {liveName, lockedName, ".cvx0123456789abcdef.tmp",
                                         ".cvxnotes.tmp", "notes.tmp"};
  WriteFile(out_ + deadName, "left by a killed run");
  for (const std::string& name : kept) WriteFile(out_ + name, "keep");
  // Held by a process that this one cannot tell is alive (another namespace, another machine).
  const int lockFd = open((out_ + lockedName).c_str(), O_RDONLY);
  ASSERT_GE(lockFd, 0);
  ASSERT_EQ(flock(lockFd, LOCK_EX), 0);

  const RunResult run = Run({Preset(bmp_, "Normal", CF_RGB24, {}), src_});
  close(lockFd);
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_FALSE(fs::exists(out_ + deadName));
  for (const std::string& name : kept) EXPECT_EQ(ReadFile(out_ + name), "keep") << name;
  EXPECT_TRUE(fs::exists(out_ + "a.bmp"));
}

// ---- two runs into one folder ------------------------------------------------------------------

// The width and height in a BMP or PNG file's header (0 x 0 for anything else).
std::pair<int32_t, int32_t> BmpSize(const std::string& bytes) {
  if (bytes.size() >= 24 && bytes.compare(1, 3, "PNG") == 0) {
    auto be = [&](size_t i) {
      return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 24) |
                                  (static_cast<uint8_t>(bytes[i + 1]) << 16) |
                                  (static_cast<uint8_t>(bytes[i + 2]) << 8) |
                                  static_cast<uint8_t>(bytes[i + 3]));
    };
    return {be(16), be(20)};
  }
  if (bytes.size() < 26 || bytes.compare(0, 2, "BM") != 0) return {0, 0};
  auto at = [&](size_t i) {
    return static_cast<int32_t>(static_cast<uint8_t>(bytes[i]) |
                                (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                                (static_cast<uint8_t>(bytes[i + 2]) << 16) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 3])) << 24));
  };
  return {at(18), at(22)};
}

class TwoRunsE2ETest : public BatchSafetyE2ETest {
 protected:
  // Every picture in folder and below, by its size (which tells the pictures of a test apart).
  std::multiset<std::pair<int32_t, int32_t>> Pictures(const std::string& folder) const {
    std::multiset<std::pair<int32_t, int32_t>> found;
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.is_regular_file()) found.insert(BmpSize(ReadFile(e.path().string())));
    return found;
  }
  // A preset file of its own for a run: outputs of the format into out_, the log off, plus keys.
  std::string RunPreset(const std::string& name, int32_t format,
                        const std::map<std::string, std::string>& keys) {
    const std::string path = root_ + "/" + name + ".cvp";
    std::map<std::string, std::string> all = keys;
    all["bCreateLogFile"] = "0";
    fs::rename(Preset(format, "Normal", CF_RGB24, all), path);
    return path;
  }
  // Starts both runs at once and waits for them; their exit statuses.
  std::pair<int, int> RunTogether(const std::vector<std::string>& a,
                                  const std::vector<std::string>& b) {
    int outA = -1, outB = -1;
    const pid_t runA = Start(a, &outA);
    const pid_t runB = Start(b, &outB);
    const int statusA = runA > 0 ? Wait(runA, outA).status : -1;
    const int statusB = runB > 0 ? Wait(runB, outB).status : -1;
    return {statusA, statusB};
  }
};

// Two runs that delete their sources, with sources of the same names (a/x.bmp and b/x.bmp give
// out/x.bmp), lose no picture that the settings do not give up: without overwriting, each picture
// is still a source or an output; with it, each name holds a picture of one run, whose source is
// gone, and the other run's picture is either still its source or was replaced as asked, after its
// source went while it was the output. Several rounds, as the runs meet at different moments.
TEST_F(TwoRunsE2ETest, TwoRunsIntoOneFolderLoseNoPicture) {
  constexpr int kFiles = 8;
  struct Setting {
    const char* what;
    std::map<std::string, std::string> keys;
    bool overwrite;
  };
  const Setting settings[] = {
      {"skip existing files", {{"bSkipExisting", "1"}}, false},
      {"overwrite", {{"bNoOverwritePrompt", "1"}}, true},
      {"neither", {}, false},
  };
  for (const auto& [what, keys, overwrite] : settings) {
    std::map<std::string, std::string> all = keys;
    all["bDeleteSrcFiles"] = "1";
    const std::string preset = RunPreset("delete", png_, all);
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(std::string(what) + ", round " + std::to_string(round));
      fs::remove_all(src_);
      fs::remove_all(out_);
      fs::create_directories(out_);
      std::multiset<std::pair<int32_t, int32_t>> pictures;
      for (int i = 0; i < kFiles; ++i) {
        const std::string name = "x" + std::to_string(i) + ".bmp";
        WriteBmp(src_ + "a/" + name, 200 + i, 160);
        WriteBmp(src_ + "b/" + name, 200 + i, 161);
        pictures.insert({200 + i, 160});
        pictures.insert({200 + i, 161});
      }
      const auto [statusA, statusB] =
          RunTogether({preset, src_ + "a"}, {preset, src_ + "b"});
      EXPECT_EQ(statusA, kExitOk);
      EXPECT_EQ(statusB, kExitOk);
      EXPECT_TRUE(TempFiles(out_).empty());
      const auto sources = Pictures(src_);
      if (!overwrite) {
        std::multiset<std::pair<int32_t, int32_t>> kept = sources;
        for (const auto& p : Pictures(out_)) kept.insert(p);
        for (const auto& p : pictures)
          EXPECT_TRUE(kept.count(p) > 0) << "lost: " << p.first << " x " << p.second;
        continue;
      }
      for (int i = 0; i < kFiles; ++i) {
        const auto output = BmpSize(ReadFile(out_ + "x" + std::to_string(i) + ".png"));
        EXPECT_EQ(output.first, 200 + i) << i;
        EXPECT_EQ(sources.count(output), 0u) << i;
      }

    }
  }
}

// Two runs converting the same inputs into one folder with overwriting on leave one valid output
// per input: no numbered copies.
TEST_F(TwoRunsE2ETest, TwoRunsOfTheSameInputsLeaveOneOutputEach) {
  constexpr int kFiles = 10;
  for (int i = 0; i < kFiles; ++i) WriteBmp(src_ + "p" + std::to_string(i) + ".bmp", 64 + i, 48);
  const std::string preset = RunPreset("overwrite", png_, {{"bNoOverwritePrompt", "1"}});
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove_all(out_);
    fs::create_directories(out_);
    const auto [statusA, statusB] = RunTogether({preset, src_}, {preset, src_});
    EXPECT_EQ(statusA, kExitOk);
    EXPECT_EQ(statusB, kExitOk);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(out_)) names.insert(e.path().filename().string());
    EXPECT_EQ(names.size(), static_cast<size_t>(kFiles));
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = std::string("p").append(std::to_string(i)) + ".png";
      EXPECT_EQ(BmpSize(ReadFile(out_ + name)), std::make_pair(64 + i, 48)) << name;
    }
  }
}

// A file that appears at an output's name while the output is written (here made by the test, as
// another run would) is never replaced unless overwriting is on: the rules are applied again at
// the commit. A skipped output keeps its source.
TEST_F(BatchSafetyE2ETest, AnOutputNameTakenDuringTheWriteFollowsTheCollisionRules) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> keys;
    bool replaced;
  };
  const Case cases[] = {
      {"skip existing files", {{"bSkipExisting", "1"}}, false},
      {"neither skip nor overwrite", {}, false},
      {"overwrite", {{"bNoOverwritePrompt", "1"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    fs::create_directories(out_);
    fs::remove(root_ + "/bin/Calvix.log");
    WriteBmp(src_ + "big.bmp", 2400, 1600);
    std::map<std::string, std::string> keys = c.keys;
    keys["bDeleteSrcFiles"] = "1";
    int outFd = -1;
    const pid_t pid = Start({Preset(png_, "Normal", CF_RGB24, keys), src_}, &outFd);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(WaitForWrite(pid, out_)) << "no write was seen in progress";
    WriteFile(out_ + "big.png", "made meanwhile");
    const RunResult run = Wait(pid, outFd);
    EXPECT_EQ(run.status, kExitOk) << run.out;
    const std::string log = Log();
    EXPECT_TRUE(Contains(log, "Taken: " + out_ + "big.png")) << log;
    if (c.replaced) {
      EXPECT_EQ(ReadFile(out_ + "big.png").compare(1, 3, "PNG"), 0);
      EXPECT_FALSE(fs::exists(src_ + "big.bmp"));
      EXPECT_TRUE(Contains(log, "Result: Ok.")) << log;
    } else {
      EXPECT_EQ(ReadFile(out_ + "big.png"), "made meanwhile");
      EXPECT_TRUE(fs::exists(src_ + "big.bmp"));
      EXPECT_TRUE(Contains(log, "Result: Skipped!")) << log;
    }
  }
}

// ---- failed writes ----------------------------------------------------------------------------

// Why creating a file in folder fails for this process, in the system's words; empty when it
// does not fail.
std::string CreateFailureReason(const std::string& folder) {
  const std::string probe = folder + "/.calvix-probe";
  const int fd = open(probe.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return strerror(errno);
  close(fd);
  unlink(probe.c_str());
  return std::string();
}

// A write that fails for a reason of the system names the output and the reason, in the log
// ("Result: Error: ...") and, unattended, on the error output; the run ends with exit status 2,
// no temporary file and no partial output is left, and an older output stays as it was.
TEST_F(BatchSafetyE2ETest, AFailedWriteNamesTheOutputAndTheSystemsReason) {
  WriteBmp(src_ + "photo.bmp", 64, 64);  // a 12 KB output
  // A second row (16 colours) in a folder of its own, beside the first one's.
  const std::map<std::string, std::string> twoRows = {
      {"iOutFormats", "2"},    {"iFormatId1", std::to_string(bmp_)}, {"szSubFormat1", "Normal"},
      {"iColorFormat1", "8"},  {"bMultiOutInSubDirs", "1"}};
  const std::string subFolder = "Windows bitmap format - Normal - 16 clrs";
  struct Case {
    const char* what;
    std::string outDir;  // the output folder
    std::map<std::string, std::string> keys;
    std::string output;  // the path of the failed output
    std::string text;    // the engine's text
    std::string reason;  // the system's reason
    rlim_t fileSizeLimit;
    std::function<void()> setUp;
  };
  std::vector<Case> cases = {
      {"no file may grow past 4 KB (a full disk)", out_, {}, out_ + "photo.bmp",
       "Couldn't write to file", strerror(EFBIG), 4096,
       [&] { WriteFile(out_ + "photo.bmp", "the older output"); }},
      {"a file in place of the output's folder", out_, twoRows,
       out_ + subFolder + "/photo.bmp", "Couldn't create file", strerror(ENOTDIR), RLIM_INFINITY,
       [&] { WriteFile(out_ + subFolder, "a file, not a folder"); }},
      {"a folder in place of the output", out_, {}, out_ + "photo.bmp", "Couldn't create file",
       strerror(EISDIR), RLIM_INFINITY, [&] { fs::create_directories(out_ + "photo.bmp"); }},
  };
  // A folder of the kernel's that takes no new files (the reason depends on how it is mounted).
  const std::string sysReason = CreateFailureReason("/sys");
  if (!sysReason.empty())
    cases.push_back({"a folder of the kernel's", "/sys/", {}, "/sys/photo.bmp",
                     "Couldn't create file", sysReason, RLIM_INFINITY, [] {}});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    fs::create_directories(out_);
    fs::remove(root_ + "/bin/Calvix.log");
    c.setUp();
    const std::string before = fs::is_regular_file(c.output) ? ReadFile(c.output) : "";
    const bool wasFolder = fs::is_directory(c.output);
    std::map<std::string, std::string> keys = c.keys;
    keys["szOutDir"] = c.outDir;
    keys["bNoOverwritePrompt"] = "1";

    int outFd = -1, errFd = -1;
    const pid_t pid =
        Start({Preset(bmp_, "Normal", CF_RGB24, keys), src_ + "photo.bmp"}, &outFd,
              c.fileSizeLimit, &errFd);
    ASSERT_GT(pid, 0);
    const RunResult run = Wait(pid, outFd, errFd);

    const std::string message = c.text + ": " + c.output + " (" + c.reason + ")";
    EXPECT_EQ(run.status, kExitFailures) << run.out << run.err;
    EXPECT_TRUE(Contains(Log(), "Writing: " + c.output + "\r\nResult: Error: " + message + "\r\n"))
        << Log();
    EXPECT_TRUE(Contains(run.err, "Calvix: " + message + "\n")) << run.err;
    EXPECT_TRUE(Contains(run.out, "1 file skipped!\n")) << run.out;
    // Nothing partial, nothing destroyed.
    EXPECT_TRUE(TempFiles(out_).empty());
    if (wasFolder) {
      EXPECT_TRUE(fs::is_directory(c.output));
    } else if (!before.empty()) {
      EXPECT_EQ(ReadFile(c.output), before);
    } else {
      EXPECT_FALSE(fs::exists(c.output));
    }
  }
}

// ---- the batch log and the error output --------------------------------------------------------

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Two runs writing the shared log at the same time keep every line of both: one title, both date
// lines, every "Reading:" and "Result:" line, both ends. Several rounds, as the runs' lines meet at
// different moments each time.
TEST_F(BatchSafetyE2ETest, TwoRunsSharingTheLogKeepEveryLine) {
  for (const char* run : {"a", "b"})
    for (int i = 0; i < 5; ++i) WriteBmp(src_ + run + "/p" + std::to_string(i) + ".bmp", 24, 24);
  std::vector<std::string> presets;
  for (const char* run : {"a", "b"}) {
    const std::string preset = root_ + "/" + run + ".cvp";
    fs::rename(Preset(bmp_, "Normal", CF_RGB24,
                      {{"szOutDir", out_ + run + "/"}, {"bNoOverwritePrompt", "1"}}),
               preset);
    presets.push_back(preset);
  }
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove(root_ + "/bin/Calvix.log");
    int outA = -1, outB = -1;
    const pid_t a = Start({presets[0], src_ + "a"}, &outA);
    const pid_t b = Start({presets[1], src_ + "b"}, &outB);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(Wait(a, outA).status, kExitOk);
    EXPECT_EQ(Wait(b, outB).status, kExitOk);
    const std::string log = Log();
    EXPECT_EQ(log.rfind("Calvix log file\r\n\r\n-- ", 0), 0u) << log;
    EXPECT_EQ(Count(log, "Calvix log file\r\n"), 1u) << log;
    EXPECT_EQ(Count(log, "\r\n-- "), 2u) << log;
    EXPECT_EQ(Count(log, "\r\nReading:  " + src_), 10u) << log;
    EXPECT_EQ(Count(log, "\r\nResult: Ok.\r\n"), 10u) << log;
    EXPECT_EQ(Count(log, "\r\nBatch finished.\r\n"), 2u) << log;
  }
}

// A log that cannot be opened or is cut short is a failure the run reports: the error output
// names the log and the system's reason, the standard output claims no log, and the exit status
// is kExitFailures although every picture was written.
TEST_F(BatchSafetyE2ETest, ALogThatCannotBeWrittenIsReported) {
  for (int i = 0; i < 30; ++i) WriteBmp(src_ + "p" + std::to_string(10 + i) + ".bmp", 4, 4);
  const std::string logPath = root_ + "/bin/Calvix.log";
  struct Case {
    const char* what;
    std::string message;  // on the error output
    rlim_t fileSizeLimit;
    std::function<void()> setUp;
  };
  const Case cases[] = {
      // No file may grow past 2000 bytes: the images fit, the log of 30 files does not.
      {"a full disk", "Couldn't write to file: " + logPath + " (" + strerror(EFBIG) + ")", 2000,
       [] {}},
      // A folder in the log's place, and no state folder can be made for it.
      {"no place for the log",
       "Couldn't create file: " + root_ + "/state/Calvix/Calvix.log (" + strerror(ENOTDIR) + ")",
       RLIM_INFINITY, [&] {
         fs::create_directories(logPath);
         WriteFile(root_ + "/state", "a file, not a folder");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    fs::create_directories(out_);
    fs::remove_all(logPath);
    fs::remove_all(root_ + "/state");
    c.setUp();
    int outFd = -1, errFd = -1;
    const pid_t pid = Start({Preset(bmp_, "Normal", CF_RGB24, {}), src_}, &outFd,
                            c.fileSizeLimit, &errFd);
    ASSERT_GT(pid, 0);
    const RunResult run = Wait(pid, outFd, errFd);
    EXPECT_EQ(run.status, kExitFailures) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "Calvix: " + c.message + "\n")) << run.err;
    EXPECT_FALSE(Contains(run.out, "log written")) << run.out;
    EXPECT_TRUE(Contains(run.out, "Converted 30 out of 30 files!")) << run.out;
    EXPECT_TRUE(fs::exists(out_ + "p39.bmp"));
  }
}

// Unattended, a named file that was listed but cannot be read is reported on the error output as
// a failed write is: the engine's text and the path.
TEST_F(BatchSafetyE2ETest, ANamedFileThatCannotBeReadIsReported) {
  WriteBmp(src_ + "good.bmp", 8, 8);
  WriteFile(src_ + "cut.pgm", "P5\n40 40\n255\nonly a few samples");
  const RunResult run =
      Run({Preset(bmp_, "Normal", CF_RGB24, {}), src_ + "good.bmp", src_ + "cut.pgm"});
  EXPECT_EQ(run.status, kExitFailures) << run.out;
  EXPECT_TRUE(Contains(run.err, "Calvix: Corrupted, truncated or malformed file: " + src_ +
                                    "cut.pgm\n"))
      << run.err;
  EXPECT_TRUE(fs::exists(out_ + "good.bmp"));
}

// ---- the index ----------------------------------------------------------------------------------

class IndexSafetyE2ETest : public BatchSafetyE2ETest {
 protected:
  // BMP images with their thumbnails in "ico" and the index on, plus keys.
  std::string IndexPreset(const std::map<std::string, std::string>& keys) const {
    std::map<std::string, std::string> all = {
        {"bIndex", "1"},           {"iOutFormats", "2"},        {"index.bLinkToNew", "1"},
        {"iFormatId1", std::to_string(bmp_)}, {"szSubFormat1", "Normal"},
        {"iColorFormat1", "16384"}, {"index.szIconSubdir", "ico"},
        {"index.iResizeX", "4"},   {"index.iResizeY", "4"},
        {"index.bFileName", "1"},  {"index.iCols", "4"}};
    for (const auto& [k, v] : keys) all[k] = v;
    return Preset(bmp_, "Normal", CF_RGB24, all);
  }
  static constexpr const char* kOlderIndex = "<HTML>my own page, written by hand</HTML>\r\n";
};

// An existing index follows the collision rules of the outputs: it is kept when existing files
// are skipped (asked for, or prompts off without the overwrite switch), also behind a symbolic
// link, and replaced only with "overwrite without prompting" (a link as a link).
TEST_F(IndexSafetyE2ETest, AnExistingIndexFollowsTheCollisionRules) {
  WriteBmp(src_ + "a.bmp", 8, 8);
  WriteBmp(src_ + "b.bmp", 8, 8);
  struct Case {
    const char* what;
    std::map<std::string, std::string> keys;
    bool linked;
    bool replaced;
  };
  const Case cases[] = {
      {"skip existing files", {{"bSkipExisting", "1"}}, false, false},
      {"prompts off, no overwrite switch", {}, false, false},
      {"skip existing files, index behind a link", {{"bSkipExisting", "1"}}, true, false},
      {"overwrite without prompting", {{"bNoOverwritePrompt", "1"}}, false, true},
      {"overwrite without prompting, index behind a link", {{"bNoOverwritePrompt", "1"}}, true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    fs::create_directories(out_);
    fs::remove(root_ + "/bin/Calvix.log");
    const std::string notes = root_ + "/notes.html";
    if (c.linked) {
      WriteFile(notes, kOlderIndex);
      fs::create_symlink(notes, out_ + "index.html");
    } else {
      WriteFile(out_ + "index.html", kOlderIndex);
    }
    const RunResult run = Run({IndexPreset(c.keys), src_});
    EXPECT_EQ(run.status, kExitOk) << run.out;
    EXPECT_TRUE(fs::exists(out_ + "ico/a.bmp"));
    EXPECT_TRUE(TempFiles(out_).empty());
    const std::string page = ReadFile(out_ + "index.html");
    if (c.replaced) {
      EXPECT_TRUE(Contains(page, "<!Image index created by Calvix 5>")) << page;
      EXPECT_TRUE(Contains(page, "ico/b.bmp")) << page;
      EXPECT_TRUE(Contains(page, "</HTML>\r\n")) << page;
    } else {
      EXPECT_EQ(page, kOlderIndex);
      EXPECT_TRUE(Contains(Log(), "Writing: " + out_ + "index.html\r\nResult: Skipped!\r\n"))
          << Log();
    }
    if (c.linked) {
      // The file the link leads to is never written; a replaced index replaces the link.
      EXPECT_EQ(fs::is_symlink(out_ + "index.html"), !c.replaced);
      EXPECT_EQ(ReadFile(notes), kOlderIndex);
      fs::remove(notes);
    }
  }
}

// A page that cannot be completed (here every file is held to 1500 bytes, as on a full disk,
// and the page needs more) never replaces the older index, and the run reports the failure.
TEST_F(IndexSafetyE2ETest, AnIndexThatCannotBeCompletedLeavesTheOlderOne) {
  for (int i = 0; i < 16; ++i) WriteBmp(src_ + "picture-" + std::to_string(10 + i) + ".bmp", 8, 8);
  WriteFile(out_ + "index.html", kOlderIndex);
  int outFd = -1, errFd = -1;
  const pid_t pid =
      Start({IndexPreset({{"bNoOverwritePrompt", "1"}, {"bCreateLogFile", "0"}}), src_}, &outFd,
            1500, &errFd);
  ASSERT_GT(pid, 0);
  const RunResult run = Wait(pid, outFd, errFd);
  EXPECT_EQ(run.status, kExitFailures) << run.out;
  // The failure names the page and the system's reason.
  EXPECT_TRUE(Contains(run.err, "Calvix: Couldn't write to file: " + out_ + "index.html (" +
                                    strerror(EFBIG) + ")\n"))
      << run.err;
  EXPECT_EQ(ReadFile(out_ + "index.html"), kOlderIndex);
  EXPECT_TRUE(TempFiles(out_).empty());
  // The images themselves fit and were written.
  EXPECT_TRUE(fs::exists(out_ + "picture-25.bmp"));
  EXPECT_TRUE(fs::exists(out_ + "ico/picture-25.bmp"));
}

// A cell links and shows only pictures that are there: an output that could not be written
// (a folder in its place) leaves its part of the cell out, a file with neither picture gets no
// cell, and a skipped output that exists is still linked.
TEST_F(IndexSafetyE2ETest, TheIndexShowsOnlyPicturesThatExist) {
  WriteBmp(src_ + "a.bmp", 8, 8);
  WriteBmp(src_ + "b.bmp", 8, 8);
  const std::string linkA = "<A href=\"a.bmp\" target=_blank>";
  const std::string thumbA = "<IMG src=\"ico/a.bmp\"";
  const std::string linkB = "<A href=\"b.bmp\" target=_blank>";
  const std::string thumbB = "<IMG src=\"ico/b.bmp\"";
  struct Case {
    const char* what;
    std::vector<std::string> folders;  // folders in the place of outputs
    std::map<std::string, std::string> keys;
    int status;
    bool linkA, thumbA, cellA;
  };
  const Case cases[] = {
      {"a folder in the place of a.bmp", {"a.bmp"}, {{"bNoOverwritePrompt", "1"}},
       kExitFailures, false, true, true},
      {"a folder in the place of its thumbnail", {"ico/a.bmp"}, {{"bNoOverwritePrompt", "1"}},
       kExitFailures, true, false, true},
      {"folders in the place of both", {"a.bmp", "ico/a.bmp"}, {{"bNoOverwritePrompt", "1"}},
       kExitFailures, false, false, false},
      {"folders in the place of both, skipped as existing", {"a.bmp", "ico/a.bmp"},
       {{"bSkipExisting", "1"}}, kExitOk, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    for (const std::string& folder : c.folders) fs::create_directories(out_ + folder);
    const RunResult run = Run({IndexPreset(c.keys), src_});
    EXPECT_EQ(run.status, c.status) << run.out;
    const std::string page = ReadFile(out_ + "index.html");
    EXPECT_EQ(Contains(page, linkA), c.linkA) << page;
    EXPECT_EQ(Contains(page, thumbA), c.thumbA) << page;
    EXPECT_EQ(Contains(page, "a<BR>\r\n"), c.cellA) << page;
    EXPECT_EQ(Count(page, "<TD "), c.cellA ? 2u : 1u) << page;
    EXPECT_TRUE(Contains(page, linkB + thumbB)) << page;
  }

  // Existing pictures that are skipped are still linked and shown.
  fs::remove_all(out_);
  ASSERT_EQ(Run({IndexPreset({}), src_}).status, kExitOk);
  fs::remove(out_ + "index.html");
  const RunResult again = Run({IndexPreset({{"bSkipExisting", "1"}}), src_});
  EXPECT_EQ(again.status, kExitOk) << again.out;
  const std::string page = ReadFile(out_ + "index.html");
  EXPECT_TRUE(Contains(page, linkA + thumbA)) << page;
  EXPECT_TRUE(Contains(page, linkB + thumbB)) << page;
}

// On a full disk (no file may grow past 1000 bytes) no full-size picture is written: the index
// links none of them, and shows the thumbnails, which fit.
TEST_F(IndexSafetyE2ETest, AnIndexOnAFullDiskLinksNoMissingPicture) {
  for (int i = 0; i < 6; ++i) WriteBmp(src_ + "p" + std::to_string(i) + ".bmp", 32, 32);
  int outFd = -1;
  const pid_t pid =
      Start({IndexPreset({{"bNoOverwritePrompt", "1"}, {"bCreateLogFile", "0"}}), src_}, &outFd,
            1000);
  ASSERT_GT(pid, 0);
  const RunResult run = Wait(pid, outFd);
  EXPECT_EQ(run.status, kExitFailures) << run.out;
  EXPECT_FALSE(fs::exists(out_ + "p0.bmp"));
  ASSERT_TRUE(fs::exists(out_ + "ico/p0.bmp"));
  const std::string page = ReadFile(out_ + "index.html");
  EXPECT_EQ(Count(page, "<A href="), 0u) << page;
  EXPECT_EQ(Count(page, "<IMG src=\"ico/p"), 6u) << page;
}

// ---- raw descriptions and their sample files ---------------------------------------------------

// The sample files of a description follow the collision rules of the outputs: an existing one
// is never replaced when existing files are skipped, and the whole write is skipped with it.
TEST_F(BatchSafetyE2ETest, RawSampleFilesFollowTheCollisionRules) {
  WriteBmp(src_ + "photo.bmp", 8, 8);
  struct Case {
    const char* what;
    const char* option;
    uint32_t colorFormat;
    std::map<std::string, std::string> keys;
    const char* existing;  // the only older file
    bool replaced;
    std::vector<std::string> written;  // files after the run when replaced
  };
  const Case cases[] = {
      {"grey, skip existing files", "Luminance", CF_GRAY8, {{"bSkipExisting", "1"}}, "photo.L",
       false, {}},
      {"grey, prompts off without the overwrite switch", "Luminance", CF_GRAY8, {}, "photo.L",
       false, {}},
      {"separated, skip existing files", "Separated", CF_RGB24, {{"bSkipExisting", "1"}},
       "photo.G", false, {}},
      {"interleaved, overwrite without prompting", "Interleaved", CF_RGB24,
       {{"bNoOverwritePrompt", "1"}}, "photo.RGB", true, {"photo.RGB", "photo.raw"}},
      {"separated, another sample file in the way is no collision", "Separated", CF_RGB24, {},
       "photo.L", true, {"photo.B", "photo.G", "photo.L", "photo.R", "photo.raw"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    fs::create_directories(out_);
    fs::remove(root_ + "/bin/Calvix.log");
    WriteFile(out_ + c.existing, "older samples");
    const RunResult run = Run({Preset(raw_, c.option, c.colorFormat, c.keys), src_});
    EXPECT_EQ(run.status, kExitOk) << run.out;
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(out_)) files.insert(e.path().filename().string());
    if (c.replaced) {
      EXPECT_EQ(files, std::set<std::string>(c.written.begin(), c.written.end()));
      EXPECT_TRUE(Contains(Log(), "Result: Ok.")) << Log();
      EXPECT_TRUE(Contains(ReadFile(out_ + "photo.raw"), "RawImage {")) << c.what;
    } else {
      EXPECT_EQ(files, std::set<std::string>{c.existing});
      EXPECT_EQ(ReadFile(out_ + c.existing), "older samples");
      EXPECT_TRUE(Contains(Log(), "Writing: " + out_ + "photo.raw\r\nResult: Skipped!")) << Log();
    }
  }
}

// Two inputs of one name in different folders: the second description takes a numbered name and
// its sample file follows it, so the first one's samples are never overwritten by the second.
TEST_F(BatchSafetyE2ETest, RawSampleFilesOfOneBatchNeverReplaceEachOther) {
  WriteBmp(src_ + "a/photo.bmp", 8, 8);
  WriteBmp(src_ + "b/photo.bmp", 16, 16);
  const RunResult run = Run(
      {Preset(raw_, "Luminance", CF_GRAY8, {{"bNoOverwritePrompt", "1"}}), "-RECURSE", src_});
  EXPECT_EQ(run.status, kExitOk) << run.out;
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(out_)) files.insert(e.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"photo.raw", "photo.L", "photo (2).raw",
                                          "photo (2).L"}));
  EXPECT_TRUE(Contains(ReadFile(out_ + "photo.raw"), "file \"photo.L\""));
  EXPECT_TRUE(Contains(ReadFile(out_ + "photo (2).raw"), "file \"photo (2).L\""));
  const std::set<size_t> sizes = {ReadFile(out_ + "photo.L").size(),
                                  ReadFile(out_ + "photo (2).L").size()};
  EXPECT_EQ(sizes, (std::set<size_t>{64, 256}));
}

// On a full disk (here: no file may grow past 2000 bytes) the older description and its older
// sample file stay exactly as they were; the run reports the failure and leaves no temporary file.
TEST_F(BatchSafetyE2ETest, ARawWriteThatFailsKeepsTheOlderDescriptionAndSamples) {
  WriteBmp(src_ + "photo.bmp", 8, 8);
  const std::string preset =
      Preset(raw_, "Luminance", CF_GRAY8, {{"bNoOverwritePrompt", "1"}, {"bCreateLogFile", "0"}});
  RunResult run = Run({preset, src_});
  ASSERT_EQ(run.status, kExitOk) << run.out;
  const std::string olderDescription = ReadFile(out_ + "photo.raw");
  const std::string olderSamples = ReadFile(out_ + "photo.L");
  ASSERT_EQ(olderSamples.size(), 64u);

  WriteBmp(src_ + "photo.bmp", 64, 64);  // 4096 samples: more than the disk takes
  int outFd = -1;
  const pid_t pid = Start({preset, src_}, &outFd, 2000);
  ASSERT_GT(pid, 0);
  run = Wait(pid, outFd);
  EXPECT_EQ(run.status, kExitFailures) << run.out;
  EXPECT_EQ(ReadFile(out_ + "photo.raw"), olderDescription);
  EXPECT_EQ(ReadFile(out_ + "photo.L"), olderSamples);
  EXPECT_TRUE(TempFiles(out_).empty());
}

}  // namespace
