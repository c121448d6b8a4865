// The batch run in process, without a window: a recording reporter stands in for the processing
// page, answers the questions it is given and can cancel between steps. Checked by the files, the
// log, the reported counts, the questions asked and the exit status.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/Batch.h"
#include "app/BatchReporter.h"
#include "app/Wizard.h"
#include "core/foundation/ColorFormat.h"
#include "formats/framework/FormatModules.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/ImageLoader.h"

namespace {

using apptest::AppTest;
namespace fs = std::filesystem;

std::string U8(const plat::WString& text) { return plat::ToUtf8(text); }

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Records what the run shows and asks, in order, and answers from scripts. A question without a
// scripted answer fails the test (and gets the answer that stops nothing).
class RecordingReporter final : public BatchReporter {
 public:
  struct Counts {
    int32_t converted = -1, total = -1, failed = -1;
  };

  std::vector<std::string> events;  // "ask continue: <text>", "ask cancel all", "collision"...
  Counts counts;                    // the last counts shown
  std::string status;               // the last status line
  bool ended = false;
  BatchEnd end;
  bool closed = false;  // the wizard was asked to close
  std::deque<bool> continueAnswers, cancelAllAnswers;
  std::deque<CollisionAnswer> collisionAnswers;
  std::function<void(const std::string&)> onOutput;  // each output line shown
  std::function<void()> onPump;                      // each time the user may act
  std::function<void()> onCollision;                 // while the collision question is open

  void Begin(int32_t total) override { events.push_back("begin " + std::to_string(total)); }
  void ShowStatus(const plat::WString& text) override { status = U8(text); }
  void ShowCounts(int32_t converted, int32_t total, int32_t failed) override {
    counts = {converted, total, failed};
    status = U8(FormatBatchStatus(converted, total, failed));
  }
  void ShowInput(const char16_t*) override {}
  void ShowOutput(const char16_t* path) override {
    if (onOutput) onOutput(U8(path));
  }
  void ShowProgress(int32_t, int32_t) override {}
  void ShowTime(float) override {}
  void Pump() override {
    if (onPump) onPump();
  }
  EngineResult RunEngineWork(const std::function<EngineResult()>& work) override { return work(); }
  bool AskContinue(const plat::WString& text, const char16_t*) override {
    events.push_back("ask continue: " + U8(text));
    return Next(&continueAnswers, true);
  }
  bool AskCancelAll() override {
    events.push_back("ask cancel all");
    return Next(&cancelAllAnswers, false);
  }
  CollisionAnswer AskCollision(const plat::WString& text) override {
    events.push_back("collision: " + U8(text));
    if (onCollision) onCollision();
    return Next(&collisionAnswers, CollisionAnswer::kCancel);
  }
  bool AskRenamePath(plat::WString*) override {
    events.push_back("rename");
    return false;
  }
  void ShowCollisionResolved(const char16_t* path) override {
    events.push_back("resolved: " + U8(path));
  }
  void ShowEmptyList() override { events.push_back("empty list"); }
  void End(const BatchEnd& e) override {
    ended = true;
    end = e;
  }
  void CloseWizard() override { closed = true; }

  // The questions asked, in order.
  std::vector<std::string> Questions() const {
    std::vector<std::string> asked;
    for (const std::string& e : events)
      if (e.rfind("ask ", 0) == 0 || e.rfind("collision", 0) == 0) asked.push_back(e);
    return asked;
  }

 private:
  template <typename T>
  static T Next(std::deque<T>* answers, T fallback) {
    if (answers->empty()) {
      ADD_FAILURE() << "a question without a scripted answer";
      return fallback;
    }
    const T answer = answers->front();
    answers->pop_front();
    return answer;
  }
};

class BatchRunTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    RegisterAllFormats();
    out_ = WriteEveryRowAsBmp(&bmp_);
    ASSERT_GE(bmp_, 0);
    src_ = root_ + "/src/";
    fs::create_directories(src_);
    AppSettings& s = g_AppSettings;
    s.iOutFormats = 1;
    s.bCreateLogFile = 1;
    s.bNoErrorPrompts = 1;  // a test that wants questions turns them on
    SetExitStatus(-1);
  }

  // An image of w x h written with the program's own BMP writer (24-bit).
  void WriteBmp(const std::string& path, uint32_t w, uint32_t h) const {
    apptest::WritePatternBmp(path, w, h, bmp_);
  }

  // The width of a BMP file (0 when it is none).
  int32_t BmpWidth(const std::string& path) const {
    const std::string d = ReadFile(path);
    if (d.size() < 26 || d.compare(0, 2, "BM") != 0) return 0;
    return static_cast<int32_t>(static_cast<uint8_t>(d[18]) | static_cast<uint8_t>(d[19]) << 8 |
                                static_cast<uint8_t>(d[20]) << 16 |
                                static_cast<uint8_t>(d[21]) << 24);
  }

  // A batch of the given files (added as the input-files page does), or of every file under
  // folder with its sub-folders.
  std::unique_ptr<BatchConverter> Batch(const std::vector<std::string>& files) const {
    auto batch = std::make_unique<BatchConverter>();
    for (const std::string& f : files)
      EXPECT_EQ(batch->AddInputFile(plat::FromUtf8(f).c_str(), false), RG_OK) << f;
    return batch;
  }
  std::unique_ptr<BatchConverter> FolderBatch(const std::string& folder) const {
    auto batch = std::make_unique<BatchConverter>();
    AddDirectoryBlock block;
    block.recurse = 1;
    batch->ScanDirectory(plat::FromUtf8(folder).c_str(), &block);
    return batch;
  }

  std::string Log() const { return ReadFile(root_ + "/bin/Calvix.log"); }

  std::set<std::string> Tree(const std::string& folder) const {
    std::set<std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.is_regular_file()) files.insert(fs::relative(e.path(), folder).string());
    return files;
  }

  int32_t bmp_ = -1;
  std::string src_, out_;
};

// An existing output is skipped, overwritten or (prompts off, as "SILENT" makes them) skipped,
// without a question; a row skipped as asked is no failure. "SILENT" switches the prompts off for
// its run only.
TEST_F(BatchRunTest, CollisionsAreResolvedWithoutAsking) {
  WriteBmp(src_ + "x.bmp", 6, 6);
  struct Case {
    const char* what;
    uint8_t skip, noOverwritePrompt;
    bool replaced;
  };
  const Case cases[] = {
      {"skip existing", 1, 1, false},
      {"overwrite", 0, 1, true},
      {"prompts are off: skipped", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(out_ + "x.bmp", "old");
    fs::remove(root_ + "/bin/Calvix.log");
    AppSettings& s = g_AppSettings;
    s.silent = 1;
    s.bNoErrorPrompts = 0;
    s.bSkipExisting = c.skip;
    s.bNoOverwritePrompt = c.noOverwritePrompt;
    auto batch = Batch({src_ + "x.bmp"});
    RecordingReporter ui;
    RunBatch(*batch, ui, false);
    EXPECT_EQ(GetExitStatus(), kExitOk);
    EXPECT_TRUE(ui.Questions().empty());
    EXPECT_TRUE(ui.closed);  // an unattended run closes the wizard
    if (c.replaced) {
      EXPECT_EQ(BmpWidth(out_ + "x.bmp"), 6);
      EXPECT_TRUE(Contains(Log(), "Result: Ok.\r\n"));
      EXPECT_EQ(ui.status, " Converted 1 out of 1 file!");
    } else {
      EXPECT_EQ(ReadFile(out_ + "x.bmp"), "old");
      EXPECT_TRUE(Contains(Log(), "Writing: " + out_ + "x.bmp\r\nResult: Skipped!\r\n\r\n"));
      EXPECT_EQ(ui.status, "1 file skipped!");
    }
    EXPECT_EQ(s.bNoErrorPrompts, 0);
    EXPECT_EQ(s.bNoOverwritePrompt, c.noOverwritePrompt);
  }
}

TEST_F(BatchRunTest, ASourceIsDeletedOnlyWhenEveryRowWasWritten) {
  WriteBmp(src_ + "one.bmp", 4, 4);
  WriteBmp(src_ + "two.bmp", 4, 4);
  AppSettings& s = g_AppSettings;
  auto twoRows = [&] {
    s.bDeleteSrcFiles = 1;
    s.bSaveInSrcDirs = 0;
    s.bNoOverwritePrompt = 0;
    s.iOutFormats = 2;
    s.rows[0].iColorFormat = CF_RGB24;
    s.rows[1] = {bmp_, 8, 0, u"Normal"};
    s.bMultiOutInSubDirs = 1;
  };
  const std::string rowOne = "Windows bitmap format - Normal - 24-bit clr";
  const std::string rowTwo = "Windows bitmap format - Normal - 16 clrs";
  auto run = [&](const std::string& file, bool mayDeleteSources = true) {
    auto batch = Batch({file});
    RecordingReporter ui;
    RunBatch(*batch, ui, mayDeleteSources);
    return ui.counts;
  };

  // A run that was not given the permission keeps its sources and says so in the log.
  twoRows();
  RecordingReporter::Counts counts = run(src_ + "one.bmp", false);
  EXPECT_EQ(counts.converted, 2);
  EXPECT_EQ(BmpWidth(src_ + "one.bmp"), 4);
  EXPECT_TRUE(Contains(Log(), "Source files are kept: the preset of this unattended run does not "
                              "set bDeleteSrcFiles=1.\r\n"));
  fs::remove_all(out_ + rowOne);
  fs::remove_all(out_ + rowTwo);

  // Every row written: the source goes.
  twoRows();
  counts = run(src_ + "one.bmp");
  EXPECT_EQ(GetExitStatus(), kExitOk);
  EXPECT_EQ(counts.converted, 2);
  EXPECT_FALSE(fs::exists(src_ + "one.bmp"));
  EXPECT_TRUE(fs::exists(out_ + rowTwo + "/one.bmp"));

  // The second row cannot be written (its folder's name is taken by a file): the source stays.
  fs::remove_all(out_ + rowTwo);
  WriteFile(out_ + rowTwo, "a file, not a folder");
  counts = run(src_ + "two.bmp");
  EXPECT_EQ(GetExitStatus(), kExitFailures);
  EXPECT_EQ(counts.converted, 1);
  EXPECT_EQ(counts.failed, 1);
  EXPECT_TRUE(fs::exists(src_ + "two.bmp"));
  EXPECT_TRUE(fs::exists(out_ + rowOne + "/two.bmp"));
  // The log names the output that could not be made and why.
  EXPECT_TRUE(Contains(Log(), "Result: Error: Couldn't create file: " + out_ + rowTwo +
                                  "/two.bmp (Not a directory)\r\n"))
      << Log();

  // A row that was skipped was not written either.
  fs::remove(out_ + rowTwo);
  fs::create_directories(out_ + rowTwo);
  WriteFile(out_ + rowTwo + "/two.bmp", "old");
  counts = run(src_ + "two.bmp");
  EXPECT_EQ(GetExitStatus(), kExitOk);
  EXPECT_EQ(counts.converted, 0);
  EXPECT_EQ(counts.failed, 2);
  EXPECT_TRUE(fs::exists(src_ + "two.bmp"));

  // The output is the source itself: it is rewritten and kept.
  s.iOutFormats = 1;
  s.bMultiOutInSubDirs = 0;
  s.bSaveInSrcDirs = 1;
  s.bNoOverwritePrompt = 1;
  counts = run(src_ + "two.bmp");
  EXPECT_EQ(GetExitStatus(), kExitOk);
  EXPECT_EQ(counts.converted, 1);
  EXPECT_EQ(BmpWidth(src_ + "two.bmp"), 4);
}

// Two inputs of one batch never share an output: a later input whose output names a file the
// batch wrote or still has to read is renamed as "name (2).ext", and each source is deleted only
// when its outputs hold its own picture.
TEST_F(BatchRunTest, TwoInputsNeverShareOneOutput) {
  AppSettings& s = g_AppSettings;
  s.bNoOverwritePrompt = 1;
  s.bDeleteSrcFiles = 1;
  // Same name in two folders, kept sub-directories off.
  WriteBmp(src_ + "a/IMG_0001.bmp", 8, 4);
  WriteBmp(src_ + "b/IMG_0001.bmp", 12, 4);
  {
    auto batch = FolderBatch(src_);
    RecordingReporter ui;
    RunBatch(*batch, ui, true);
    EXPECT_EQ(GetExitStatus(), kExitOk);
    EXPECT_EQ(Tree(out_), (std::set<std::string>{"IMG_0001.bmp", "IMG_0001 (2).bmp"}));
    EXPECT_EQ((std::set<int32_t>{BmpWidth(out_ + "IMG_0001.bmp"),
                                 BmpWidth(out_ + "IMG_0001 (2).bmp")}),
              (std::set<int32_t>{8, 12}));
    EXPECT_TRUE(Tree(src_).empty());  // each output holds its own source's picture
    EXPECT_EQ(ui.status, " Converted 2 out of 2 files!");
    EXPECT_TRUE(Contains(Log(), "Writing: " + out_ + "IMG_0001.bmp\r\nRenamed: " + out_ +
                                    "IMG_0001.bmp is a file of this batch; written as " + out_ +
                                    "IMG_0001 (2).bmp\r\nResult: Ok.\r\n"))
        << Log();
    EXPECT_TRUE(ui.Questions().empty());
  }

  // In the source folders: x.dib's output would replace the input x.bmp.
  WriteBmp(src_ + "x.bmp", 8, 4);
  WriteBmp(src_ + "x.dib", 12, 4);
  s.bSaveInSrcDirs = 1;
  auto batch = FolderBatch(src_);
  RecordingReporter ui;
  RunBatch(*batch, ui, true);
  EXPECT_EQ(GetExitStatus(), kExitOk);
  EXPECT_EQ(Tree(src_), (std::set<std::string>{"x.bmp", "x (2).bmp"}));
  EXPECT_EQ(BmpWidth(src_ + "x.bmp"), 8);
  EXPECT_EQ(BmpWidth(src_ + "x (2).bmp"), 12);
}

// A source that another file replaced, or that was rewritten in place, while it converted is
// kept: its deletion checks that it is still the file that was read. The change is made while the
// output line shows the row about to be written.
TEST_F(BatchRunTest, ASourceThatChangedWhileItConvertedIsKept) {
  AppSettings& s = g_AppSettings;
  s.bNoOverwritePrompt = 1;
  s.bDeleteSrcFiles = 1;
  const std::string source = src_ + "pic.bmp";
  const std::string other = root_ + "/elsewhere/other.bmp";
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"another file renamed over it", [&] { fs::rename(other, source); }},
      {"rewritten in place", [&] {
         // Same size, other bytes: only the write time tells.
         const std::string bytes = ReadFile(other);
         const int fd = open(source.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
         close(fd);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    fs::create_directories(out_);
    fs::remove(root_ + "/bin/Calvix.log");
    WriteBmp(source, 24, 16);
    WriteBmp(other, 16, 24);  // another picture of the same size in bytes
    // The source was written a while ago: a change now gives it another write time, however
    // coarse the file system's clock.
    const timespec old[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), old, 0), 0);
    const std::string changed = ReadFile(other);
    auto batch = Batch({source});
    RecordingReporter ui;
    bool done = false;
    ui.onOutput = [&](const std::string&) {
      if (!done) c.change();
      done = true;
    };
    RunBatch(*batch, ui, true);
    EXPECT_TRUE(done);
    EXPECT_EQ(GetExitStatus(), kExitOk);
    ASSERT_TRUE(fs::exists(source));
    EXPECT_TRUE(ReadFile(source) == changed);
    EXPECT_TRUE(fs::exists(out_ + "pic.bmp"));
    EXPECT_TRUE(Contains(Log(), "Source kept: " + source + " changed since it was read\r\n"))
        << Log();
  }
}

// What ends the batch early, and what it asks on the way: the user's answers to "Continue?" and
// "Cancel all?", and a Cancel seen between two rows.
TEST_F(BatchRunTest, TheBatchStopsWhereTheUserSays) {
  WriteBmp(src_ + "a.bmp", 4, 4);
  WriteBmp(src_ + "b.bmp", 64, 64);
  const std::string whole = ReadFile(src_ + "b.bmp");
  WriteFile(src_ + "b.bmp", whole.substr(0, whole.size() / 3));  // header intact, pixels cut
  WriteBmp(src_ + "c.bmp", 4, 4);
  struct Case {
    const char* what;
    std::deque<bool> continueAnswers;
    bool cancelAfterFirstRow;
    std::vector<std::string> outputs;
    int exitStatus;
    std::string status;
  };
  const Case cases[] = {
      {"Continue... goes on", {true}, false, {"a.bmp", "c.bmp"}, kExitFailures,
       " Converted 2 out of 3 files, 1 file skipped!"},
      {"Cancel batch stops", {false}, false, {"a.bmp"}, kExitInterrupted,
       "Interrupted after 1 file!"},
      {"Cancel between rows stops", {}, true, {"a.bmp"}, kExitInterrupted,
       "Interrupted after 1 file!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    fs::create_directories(out_);
    auto batch = Batch({src_ + "a.bmp", src_ + "b.bmp", src_ + "c.bmp"});
    g_AppSettings.bNoErrorPrompts = 0;
    g_AppSettings.exitWhenDone = 1;
    RecordingReporter ui;
    ui.continueAnswers = c.continueAnswers;
    int pumps = 0;
    if (c.cancelAfterFirstRow)
      ui.onPump = [&] {
        // The prepare step and the first row pump once each before the row is counted done.
        if (++pumps == 3) CancelBatch(batch.get());
      };
    RunBatch(*batch, ui, true);
    EXPECT_EQ(Tree(out_), std::set<std::string>(c.outputs.begin(), c.outputs.end()));
    EXPECT_EQ(GetExitStatus(), c.exitStatus);
    EXPECT_EQ(ui.status, c.status);
    EXPECT_EQ(ui.Questions().size(), c.continueAnswers.size());
    for (const std::string& q : ui.Questions())
      EXPECT_EQ(q, "ask continue: Corrupted, truncated or malformed file");
    ASSERT_TRUE(ui.ended);
    EXPECT_EQ(ui.end.interrupted, c.exitStatus == kExitInterrupted);
    // "Exit when done" closes the wizard only after a complete batch.
    EXPECT_EQ(ui.closed, c.exitStatus != kExitInterrupted);
    EXPECT_EQ(batch->running, 0);
  }
}

// Under "Replace existing file?" the reporter is asked with the output's name, and its answer
// decides: Replace All stops the question for the rest of the batch only, Cancel on a file with
// files left asks whether to cancel them all.
TEST_F(BatchRunTest, TheCollisionQuestionDecidesEachRow) {
  WriteBmp(src_ + "a.bmp", 4, 4);
  WriteBmp(src_ + "b.bmp", 4, 4);
  WriteBmp(src_ + "c.bmp", 4, 4);
  g_AppSettings.bNoErrorPrompts = 0;
  struct Case {
    const char* what;
    std::deque<CollisionAnswer> answers;
    std::deque<bool> cancelAll;
    size_t questions;
    std::set<std::string> replaced;
    int exitStatus;
  };
  const Case cases[] = {
      {"replace all", {CollisionAnswer::kReplaceAll}, {}, 1, {"a.bmp", "b.bmp", "c.bmp"}, kExitOk},
      {"replace, then cancel only this one, then replace",
       {CollisionAnswer::kReplace, CollisionAnswer::kCancel, CollisionAnswer::kReplace},
       {false}, 4, {"a.bmp", "c.bmp"}, kExitFailures},
      {"cancel all", {CollisionAnswer::kCancel}, {true}, 2, {}, kExitInterrupted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) WriteFile(out_ + name, "old");
    auto batch = Batch({src_ + "a.bmp", src_ + "b.bmp", src_ + "c.bmp"});
    RecordingReporter ui;
    ui.collisionAnswers = c.answers;
    ui.cancelAllAnswers = c.cancelAll;
    RunBatch(*batch, ui, true);
    EXPECT_EQ(ui.Questions().size(), c.questions);
    EXPECT_TRUE(ui.collisionAnswers.empty() && ui.cancelAllAnswers.empty());
    ASSERT_FALSE(ui.Questions().empty());
    EXPECT_TRUE(Contains(ui.Questions()[0], out_ + "a.bmp")) << ui.Questions()[0];
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"})
      EXPECT_EQ(ReadFile(out_ + name) != "old", c.replaced.count(name) == 1) << name;
    EXPECT_EQ(GetExitStatus(), c.exitStatus);
    EXPECT_EQ(g_AppSettings.bNoOverwritePrompt, 0);  // Replace All ends with its batch
  }
}

// "Replace" replaces the file the question named: a file that another process put at the name
// while the question was open is not replaced unseen, the question is asked again about it.
TEST_F(BatchRunTest, AFileThatAppearsDuringTheQuestionIsAskedAbout) {
  WriteBmp(src_ + "a.bmp", 4, 4);
  WriteFile(out_ + "a.bmp", "asked about");
  g_AppSettings.bNoErrorPrompts = 0;
  auto batch = Batch({src_ + "a.bmp"});
  RecordingReporter ui;
  ui.collisionAnswers = {CollisionAnswer::kReplace, CollisionAnswer::kCancel};
  bool replaced = false;
  ui.onCollision = [&] {
    if (replaced) return;
    replaced = true;
    WriteFile(out_ + "newer", "made meanwhile");
    fs::rename(out_ + "newer", out_ + "a.bmp");
  };
  RunBatch(*batch, ui, true);
  EXPECT_EQ(ui.Questions().size(), 2u);
  EXPECT_TRUE(ui.collisionAnswers.empty());
  EXPECT_EQ(ReadFile(out_ + "a.bmp"), "made meanwhile");
  EXPECT_TRUE(Contains(Log(), "Taken: " + out_ + "a.bmp")) << Log();
}

// The index follows the collision rules when it is put in place, too: an index that another run
// put at its name during the batch is skipped or replaced as the settings say, never replaced
// unseen; one that was there from the start is replaced as decided then.
TEST_F(BatchRunTest, AnIndexMadeMeanwhileFollowsTheCollisionRules) {
  WriteBmp(src_ + "a.bmp", 4, 4);
  AppSettings& s = g_AppSettings;
  s.iOutFormats = 2;
  s.index.bIndex = 1;
  struct Case {
    const char* what;
    bool skipExisting, overwrite;
    bool thereFromTheStart;
    bool replaced;
    bool taken;  // the log says the name was taken meanwhile
  };
  const Case cases[] = {
      {"skip existing", true, false, false, false, true},
      {"neither (prompts off)", false, false, false, false, true},
      {"overwrite", false, true, false, true, true},
      {"overwrite, there from the start", false, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    fs::create_directories(out_);
    fs::remove(root_ + "/bin/Calvix.log");
    s.bSkipExisting = c.skipExisting;
    s.bNoOverwritePrompt = c.overwrite;
    if (c.thereFromTheStart) WriteFile(out_ + "index.html", "another run's index");
    auto batch = Batch({src_ + "a.bmp"});
    RecordingReporter ui;
    // While the batch converts, another run puts its index at the name.
    ui.onPump = [&] {
      if (!fs::exists(out_ + "index.html")) WriteFile(out_ + "index.html", "another run's index");
    };
    RunBatch(*batch, ui, true);
    const std::string index = ReadFile(out_ + "index.html");
    EXPECT_EQ(index != "another run's index", c.replaced) << index;
    EXPECT_EQ(Contains(Log(), "Taken: " + out_ + "index.html"), c.taken) << Log();
    EXPECT_EQ(GetExitStatus(), kExitOk);
  }
}

}  // namespace

