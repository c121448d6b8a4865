// The wizard offscreen: navigation between the pages in both directions, the processing page
// with Cancel and Back while a batch runs, "New batch", "Exit when done", and pictures of every
// page in the build folder.
#include "app/Wizard.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "app/Batch.h"
#include "app/ProcessingReporter.h"
#include "app/Startup.h"
#include "app/Output.h"
#include "app/Pages.h"
#include "app/input/InputList.h"
#include "app/ui/UiKit.h"
#include "core/foundation/ColorFormat.h"
#include "formats/framework/FormatModules.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/ImageLoader.h"
#include "platform/Interrupt.h"

namespace {

using apptest::AppTest;
using plat::WString;
namespace fs = std::filesystem;
namespace ui = plat::ui::test;

// Shorthand for the global settings the wizard reads. Tests write them before RunWith and read
// them back afterwards, and a test that changes them restores or resets them itself.
AppSettings& S() { return g_AppSettings; }

// Copies the text and its terminating zero into a fixed char16_t field, so the field must have
// room for size() + 1 units.
void SetText(char16_t* field, const std::u16string& text) {
  std::copy(text.begin(), text.end() + 1, field);
}

// Checks the navigation rules as plain functions of the settings, without any window: which page
// Next and Back reach, and what the output page's Next button reads.
TEST(WizardRulesTest, EachPageMovesToTheNextPageThatApplies) {
  // formats is the number of output rows, and index and more are the two flags. The six page
  // fields are the expected results of the six rule functions, in the same order as the checks
  // below.
  struct Case {
    uint32_t formats;
    uint8_t index, more;
    int nextFromOutput, nextFromMultiple, nextFromMore, backFromMore, backFromIndex, backFromEnd;
    const char16_t* outputText;
  };
  // Example: with one row and neither index nor more options, every Next goes straight to
  // processing and every Back returns to output options, so the output page's button reads "Start
  // >". The row {2, 1, 0} shows that with the index on, the multiple-formats page is skipped even
  // with two rows.
  const Case cases[] = {
      {1, 0, 0, kPageProcessing, kPageProcessing, kPageProcessing, kPageOutputOptions,
       kPageOutputOptions, kPageOutputOptions, u"Start >"},
      {3, 0, 0, kPageMultipleFormats, kPageProcessing, kPageProcessing, kPageMultipleFormats,
       kPageOutputOptions, kPageMultipleFormats, u"&Next >"},
      {3, 0, 1, kPageMultipleFormats, kPageMoreOptions, kPageProcessing, kPageMultipleFormats,
       kPageMoreOptions, kPageMoreOptions, u"&Next >"},
      {2, 1, 0, kPageIndexOptions, kPageIndexOptions, kPageIndexOptions, kPageOutputOptions,
       kPageOutputOptions, kPageIndexOptions, u"&Next >"},
      {2, 1, 1, kPageMoreOptions, kPageMoreOptions, kPageIndexOptions, kPageOutputOptions,
       kPageMoreOptions, kPageIndexOptions, u"&Next >"},
      {1, 0, 1, kPageMoreOptions, kPageMoreOptions, kPageProcessing, kPageOutputOptions,
       kPageMoreOptions, kPageMoreOptions, u"&Next >"},
  };
  AppSettings& s = S();
  for (const Case& c : cases) {
    s.iOutFormats = c.formats;
    s.index.bIndex = c.index;
    s.bShowMoreOptions = c.more;
    // The flags are cast to int so they print as numbers rather than as characters.
    SCOPED_TRACE(testing::Message() << c.formats << " rows, index " << int(c.index) << ", more "
                                    << int(c.more));
    EXPECT_EQ(NextAfterOutputOptions(s), c.nextFromOutput);
    EXPECT_EQ(NextAfterMultipleFormats(s), c.nextFromMultiple);
    EXPECT_EQ(NextAfterMoreOptions(s), c.nextFromMore);
    EXPECT_EQ(BackFromMoreOptions(s), c.backFromMore);
    EXPECT_EQ(BackFromIndexOptions(s), c.backFromIndex);
    EXPECT_EQ(BackFromProcessing(s), c.backFromEnd);
    // The result is wrapped in a WString so EXPECT_EQ compares the texts, not the pointers.
    EXPECT_EQ(WString(NextTextOfOutputOptions(s)), c.outputText);
  }
  // The settings are global, so the defaults are put back for the tests that follow.
  s.iOutFormats = 1;
  s.index.bIndex = 0;
  s.bShowMoreOptions = 0;
}

// A leading space appears only when files were converted. Zero converted and zero skipped gives an
// empty text. Below a minute one decimal is kept (0.04 shows as 0.0s). From a minute up the
// fraction is dropped: 61.5 gives 1m1s, and 3725 = 3600 + 2·60 + 5 gives 1h2m5s.
TEST(WizardRulesTest, StatusAndTimeTexts) {
  EXPECT_EQ(FormatBatchStatus(1, 1, 0), u" Converted 1 out of 1 file!");
  EXPECT_EQ(FormatBatchStatus(2, 3, 1), u" Converted 2 out of 3 files, 1 file skipped!");
  EXPECT_EQ(FormatBatchStatus(0, 4, 2), u"2 files skipped!");
  EXPECT_EQ(FormatBatchStatus(0, 4, 0), u"");
  EXPECT_EQ(FormatElapsedTime(0.04f, u"Time: "), u"Time: 0.0s");
  EXPECT_EQ(FormatElapsedTime(59.94f, u""), u"59.9s");
  EXPECT_EQ(FormatElapsedTime(61.5f, u""), u"1m1s");
  EXPECT_EQ(FormatElapsedTime(3725.0f, u""), u"1h2m5s");
}

// Each test starts with every output row writing BMP into out_, and with three 40×30 inputs named
// in0, in1 and in2 under root_/src.
class WizardTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    RegisterAllFormats();
    SetCommandLineText(u"calvix");
    // bmp_ receives the BMP format's id, and the assertion below requires it to be found. Tests
    // append file names directly to out_, so it is used as a folder prefix.
    out_ = WriteEveryRowAsBmp(&bmp_);
    ASSERT_GE(bmp_, 0);
    // The inputs are made here, so they exist before any test adds them to the list.
    for (int i = 0; i < 3; ++i) WriteBmp(root_ + "/src/in" + std::to_string(i) + ".bmp", 40, 30);
  }
  void TearDown() override {
    SetCommandLineText(nullptr);
    ui::ClearModalActions();
    AppTest::TearDown();
  }

  // Writes a grey picture through the image loader as a 24-bit "Normal" BMP. Row y holds the byte
  // (y·8 + shade) & 0xFF; for example, row 3 with shade 100 is 124. A failing ASSERT here returns
  // only from this helper, not from the test.
  void WriteBmp(const std::string& path, uint32_t w, uint32_t h, int shade = 0) const {
    fs::create_directories(fs::path(path).parent_path());
    rgImage* image = CreateImage(PF_BGRA, w, h, false);
    ASSERT_NE(image, nullptr);
    for (uint32_t y = 0; y < h; ++y)
      std::memset(image->RowBytes(y), static_cast<int>((y * 8 + shade) & 0xFF), w * 4);
    ASSERT_EQ(g_ImageLoader.WriteImageFile(image, plat::FromUtf8(path).c_str(), bmp_, u"Normal",
                                           CF_RGB24, 0, 0, nullptr),
              RG_OK);
    image->Release();
  }

  // The same, but the wizard must close by itself: otherwise it is closed from another thread
  // after 10 s, and closedByWatchdog tells.
  int RunUntilItCloses(std::function<void(HWND)> action, bool* closedByWatchdog) {
    // over, lock and wake tell the watchdog thread that RunWizard has returned. fired records
    // whether the watchdog had to cancel the wizard.
    std::mutex lock;
    std::condition_variable wake;
    bool over = false;
    std::atomic<bool> fired{false};
    std::thread watchdog;
    // Runs when the wizard's modal loop starts: the watchdog is started first, then the test's
    // action.
    ui::OnNextModal([&](HWND sheet) {
      ui::PumpUntilIdle();
      // wait_for with a predicate returns false only when the 10 s pass with over still false. The
      // Cancel press is posted rather than sent, so the sheet handles it on its own thread.
      watchdog = std::thread([&, sheet] {
        std::unique_lock<std::mutex> hold(lock);
        if (!wake.wait_for(hold, std::chrono::seconds(10), [&] { return over; })) {
          fired = true;
          PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
        }
      });
      action(sheet);
    });
    // Blocks until the wizard closes, whether by itself or by the watchdog.
    const int status = RunWizard();
    {
      // over is set under the lock before the notification, so the watchdog cannot miss it between
      // checking the predicate and starting to wait.
      std::lock_guard<std::mutex> hold(lock);
      over = true;
    }
    wake.notify_all();
    // The thread is joinable only if the modal callback ran. fired is read after the join, when
    // the watchdog can no longer write it.
    if (watchdog.joinable()) watchdog.join();
    *closedByWatchdog = fired;
    return status;
  }

  // Adds the first n inputs made in SetUp, then pumps so the list shows them before the next step.
  void AddInputs(int n) const {
    BatchConverter* batch = WizardBatch();
    ASSERT_NE(batch, nullptr);
    for (int i = 0; i < n; ++i)
      batch->AddInputFile(plat::FromUtf8(root_ + "/src/in" + std::to_string(i) + ".bmp").c_str(),
                          false);
    ui::PumpUntilIdle();
  }

  // Pumping after the press lets the page change and the posted button and title updates finish
  // before the caller reads the sheet.
  static void Next(HWND sheet) {
    ui::PressSheetButton(sheet, PSBTN_NEXT);
    ui::PumpUntilIdle();
  }
  static void Back(HWND sheet) {
    ui::PressSheetButton(sheet, PSBTN_BACK);
    ui::PumpUntilIdle();
  }
  // The index selects a sheet page, one of the kPage constants.
  static HWND Page(HWND sheet, int index) { return ui::SheetPage(sheet, index); }

  int32_t bmp_ = -1;
  std::string out_;
};

TEST_F(WizardTest, NextAndBackVisitOnlyThePagesThatApply) {
  S().iOutFormats = 2;
  S().index.bIndex = 1;
  S().bShowMoreOptions = 1;
  std::vector<int> visited;
  std::vector<WString> titles, nextTexts;
  ui::ScriptedPrompts prompts;
  // With two rows, the index on and more options shown, Next goes input → output → more → index,
  // skipping the multiple-formats page.
  RunWith([&](HWND sheet) {
    AddInputs(1);
    // Records the page index, the sheet title and the Next button's text after every step, so the
    // three vectors line up step by step.
    auto note = [&] {
      visited.push_back(ui::SheetPageIndex(sheet));
      titles.push_back(ui::WindowText(sheet));
      nextTexts.push_back(ui::GetText(sheet, ID_PSNEXT));
    };
    note();
    for (int i = 0; i < 3; ++i) {
      Next(sheet);
      note();
    }
    // Index options -> processing: the batch runs and ends.
    Next(sheet);
    note();
    // Four Backs lead from the processing page back to the input files.
    for (int i = 0; i < 4; ++i) {
      Back(sheet);
      note();
    }
  });
  // With the index on, the multiple-formats page is skipped both ways.
  EXPECT_EQ(visited, (std::vector<int>{kPageInputFiles, kPageOutputOptions, kPageMoreOptions,
                                       kPageIndexOptions, kPageProcessing, kPageIndexOptions,
                                       kPageMoreOptions, kPageOutputOptions, kPageInputFiles}));
  ASSERT_EQ(titles.size(), 9u);
  EXPECT_EQ(titles[1], kOutputOptionsTitle);
  EXPECT_EQ(titles[2], kMoreOptionsTitle);
  EXPECT_EQ(titles[3], kIndexOptionsTitle);
  EXPECT_EQ(titles[4], u"Batch Completed! - Calvix v5.1");
  EXPECT_EQ(nextTexts[1], u"&Next >");
  EXPECT_EQ(nextTexts[3], u"Start >");
  // The two rows write in0.bmp at the top of out_ and under ico/, and the index writes index.html.
  EXPECT_TRUE(fs::exists(out_ + "in0.bmp"));
  EXPECT_TRUE(fs::exists(out_ + "ico/in0.bmp"));
  EXPECT_TRUE(fs::exists(out_ + "index.html"));

  // Without the index, two rows show the multiple-formats page both ways.
  S().index.bIndex = 0;
  S().iOutFormats = 2;
  S().bShowMoreOptions = 0;
  visited.clear();
  RunWith([&](HWND sheet) {
    Next(sheet);
    visited.push_back(ui::SheetPageIndex(sheet));
    EXPECT_EQ(ui::GetText(sheet, ID_PSNEXT), u"&Next >");
    Next(sheet);
    visited.push_back(ui::SheetPageIndex(sheet));
    EXPECT_EQ(ui::GetText(sheet, ID_PSNEXT), u"Start >");
    Back(sheet);
    visited.push_back(ui::SheetPageIndex(sheet));
  });
  EXPECT_EQ(visited,
            (std::vector<int>{kPageOutputOptions, kPageMultipleFormats, kPageOutputOptions}));
}

// The keyboard moves through the wizard: Alt+N is Next wherever the button reads "Next >",
// Alt+B is Back, Enter presses the Next (or Start) button.
TEST_F(WizardTest, AltNAltBAndEnterMoveThroughThePages) {
  S().index.bIndex = 0;
  S().iOutFormats = 2;
  S().bShowMoreOptions = 0;
  std::vector<int> visited;
  RunWith([&](HWND sheet) {
    // Pumping before and after the key lets earlier and posted messages settle before the page
    // index is recorded.
    const auto press = [&](int key, unsigned modifiers) {
      ui::PumpUntilIdle();
      ui::PressKey(sheet, key, modifiers);
      ui::PumpUntilIdle();
      visited.push_back(ui::SheetPageIndex(sheet));
    };
    // With two rows and no index, Alt+N reaches output, then multiple formats. Alt+B goes back,
    // and Enter presses Next again.
    press('N', ui::kKeyAlt);
    press('N', ui::kKeyAlt);
    press('B', ui::kKeyAlt);
    press(VK_RETURN, 0);
  });
  EXPECT_EQ(visited, (std::vector<int>{kPageOutputOptions, kPageMultipleFormats,
                                       kPageOutputOptions, kPageMultipleFormats}));
}

TEST_F(WizardTest, AnInvalidOutputFolderKeepsThePage) {
  // A zero first unit makes the output folder empty. The second Next is refused with a message,
  // and the page stays.
  S().szOutDir[0] = 0;
  ui::ScriptedPrompts prompts;
  int page = -1;
  RunWith([&](HWND sheet) {
    Next(sheet);
    Next(sheet);
    page = ui::SheetPageIndex(sheet);
  });
  EXPECT_EQ(page, kPageOutputOptions);
  // Asked() lists the prompts in order, so back() is the one shown last.
  ASSERT_FALSE(prompts.Asked().empty());
  EXPECT_NE(prompts.Asked().back().text.find(kNoOutputFolderText), WString::npos);
}

TEST_F(WizardTest, AnEmptyListSendsTheUserBackToTheFirstPage) {
  ui::ScriptedPrompts prompts;
  int page = -1;
  // No inputs are added, so Start finds an empty list and the wizard returns to the first page
  // with a message.
  RunWith([&](HWND sheet) {
    Next(sheet);
    Next(sheet);  // "Start >": the processing page finds no files
    page = ui::SheetPageIndex(sheet);
  });
  EXPECT_EQ(page, kPageInputFiles);
  ASSERT_FALSE(prompts.Asked().empty());
  EXPECT_NE(prompts.Asked().back().text.find(kEmptyListText), WString::npos);
}

TEST_F(WizardTest, CancelWhileABatchRunsAsksAndStopsIt) {
  ui::ScriptedPrompts prompts;
  // The queued answer Yes is given to the cancel question.
  prompts.Answer(IDYES);
  WString status, title, inputLine;
  int pageAfter = -1;
  bool stillOpen = false;
  RunWith([&](HWND sheet) {
    AddInputs(3);
    Next(sheet);
    // No pump here: the batch is only posted, and the click posted next is queued behind it, so it
    // arrives while the batch runs.
    ui::PressSheetButton(sheet, PSBTN_NEXT);  // the processing page posts itself the batch
    ui::PostClick(sheet, IDCANCEL);           // clicked while the batch runs
    ui::PumpUntilIdle();
    stillOpen = IsWindow(sheet) != 0;
    pageAfter = ui::SheetPageIndex(sheet);
    HWND page = Page(sheet, kPageProcessing);
    status = ui::GetText(page, kStatusLineId);
    inputLine = ui::GetText(page, kProcessingInputLineId);
    title = ui::WindowText(sheet);
  });
  EXPECT_TRUE(stillOpen);  // Cancel never closes the sheet while a batch runs
  EXPECT_EQ(pageAfter, kPageProcessing);
  ASSERT_GE(prompts.Asked().size(), 1u);
  EXPECT_EQ(prompts.Asked()[0].text.find(kCancelBatchQuestion) != WString::npos, true);
  // "0 files": the cancel is handled before the first file is finished, so in0.bmp is never
  // written.
  EXPECT_EQ(status, u"Interrupted after 0 files!");
  EXPECT_EQ(inputLine, u"  Interrupted");
  EXPECT_EQ(title, u"Batch interrupted! - Calvix v5.1");
  EXPECT_FALSE(fs::exists(out_ + "in0.bmp"));
  EXPECT_EQ(GetExitStatus(), kExitInterrupted);
}

// The cancel question does not hold the batch: a batch that ends while the question is open
// shows its end in the title at once and takes the question away; Yes on the open question
// stops the batch.
TEST_F(WizardTest, TheBatchGoesOnWhileTheCancelQuestionIsOpen) {
  // One case leaves the question open and lets the batch finish. The other answers Yes while the
  // question is open.
  struct Case {
    const char* what;
    bool answerYes;
    const char16_t* title;
    const char16_t* status;
  } const cases[] = {
      {"unanswered", false, u"Batch Completed! - Calvix v5.1", u" Converted 3 out of 3 files!"},
      {"Yes", true, u"Batch interrupted! - Calvix v5.1", u"Interrupted after 0 files!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The output folder is emptied for each case, so in2.bmp shows only this run's outcome.
    fs::remove_all(out_);
    fs::create_directories(out_);
    ui::ScriptedPrompts prompts;
    // The prompts show the real question window instead of answering it with a scripted reply.
    prompts.ShowDialog();  // the real question
    bool modalQuestion = false;
    bool questionWasOpen = false;
    WString title, status;
    RunWith([&](HWND sheet) {
      // Any modal loop opened during the run would call this hook, which clicks the second button
      // and flags that the question held the batch.
      ui::OnNextModal([&](HWND box) {  // only a question that holds the batch runs a modal loop
        modalQuestion = true;
        ui::Click(box, kMsgBoxFirstButtonId + 1);
      });
      AddInputs(3);
      Next(sheet);
      ui::PressSheetButton(sheet, PSBTN_NEXT);  // the processing page posts itself the batch
      ui::PostClick(sheet, IDCANCEL);           // Cancel while the batch runs
      // Queued behind the click: runs inside the batch once the question is open.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [&] {
            HWND question = CancelQuestionWindow();
            questionWasOpen = question != nullptr;
            // The first button is Yes. In the unanswered case nothing is clicked, and the batch is
            // left to finish on its own.
            if (question && c.answerYes) ui::Click(question, kMsgBoxFirstButtonId);
          },
          Qt::QueuedConnection);
      ui::PumpUntilIdle();
      title = ui::WindowText(sheet);
      status = ui::GetText(Page(sheet, kPageProcessing), kStatusLineId);
      EXPECT_EQ(CancelQuestionWindow(), nullptr);  // gone with the batch
    });
    // Removes the hook if it was never used, so it cannot catch a modal window in the next case.
    ui::ClearModalActions();
    EXPECT_FALSE(modalQuestion);
    EXPECT_TRUE(questionWasOpen);
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(status, c.status);
    // in2.bmp is the last input, so it exists only when the batch ran to its end.
    EXPECT_EQ(fs::exists(out_ + "in2.bmp"), !c.answerYes);
  }
}

TEST_F(WizardTest, BackWhileABatchRunsAsksAndStaysOnThePage) {
  ui::ScriptedPrompts prompts;
  // No to the question lets the batch go on to convert both files.
  prompts.Answer(IDNO);  // the batch goes on
  WString status;
  int pageAfter = -1;
  RunWith([&](HWND sheet) {
    AddInputs(2);
    Next(sheet);
    ui::PressSheetButton(sheet, PSBTN_NEXT);
    ui::PostClick(sheet, ID_PSBACK);
    ui::PumpUntilIdle();
    pageAfter = ui::SheetPageIndex(sheet);
    status = ui::GetText(Page(sheet, kPageProcessing), kStatusLineId);
    // Once the batch is over, Back leaves the page without a question.
    Back(sheet);
    EXPECT_EQ(ui::SheetPageIndex(sheet), kPageOutputOptions);
  });
  EXPECT_EQ(pageAfter, kPageProcessing);
  // Exactly one question is asked: the Back after the batch leaves without asking.
  ASSERT_EQ(prompts.Asked().size(), 1u);
  EXPECT_NE(prompts.Asked()[0].text.find(kCancelBatchQuestion), WString::npos);
  EXPECT_EQ(status, u" Converted 2 out of 2 files!");
  EXPECT_TRUE(fs::exists(out_ + "in1.bmp"));
}

TEST_F(WizardTest, NewBatchReturnsToTheFirstPageWithAnEmptyList) {
  ui::ScriptedPrompts prompts;
  int page = -1, rows = -1;
  WString finish, cancel;
  RunWith([&](HWND sheet) {
    AddInputs(2);
    Next(sheet);
    Next(sheet);  // runs the batch
    // After a batch, the Finish button reads "New batch" and Cancel reads "Close". Pressing Finish
    // returns to page 0 and empties the list, but keeps the outputs already written.
    finish = ui::GetText(sheet, ID_PSFINISH);
    cancel = ui::GetText(sheet, IDCANCEL);
    ui::PressSheetButton(sheet, PSBTN_FINISH);
    ui::PumpUntilIdle();
    page = ui::SheetPageIndex(sheet);
    rows = ui::ListItemCount(Page(sheet, kPageInputFiles), kInputListViewId);
  });
  EXPECT_EQ(finish, u"New batch");
  EXPECT_EQ(cancel, u"Close");
  EXPECT_EQ(page, kPageInputFiles);
  EXPECT_EQ(rows, 0);
  EXPECT_TRUE(fs::exists(out_ + "in1.bmp"));
  EXPECT_TRUE(prompts.Asked().empty());
}

TEST_F(WizardTest, ExitWhenDoneClosesTheWizardOnlyAfterACompleteBatch) {
  ui::ScriptedPrompts prompts;
  // With exit-when-done on, the wizard should close itself after the batch. RunUntilItCloses
  // reports whether the watchdog had to close it instead.
  S().exitWhenDone = 1;
  bool closedByWatchdog = true;
  int status = RunUntilItCloses(
      [&](HWND sheet) {
        AddInputs(1);
        Next(sheet);
        Next(sheet);
      },
      &closedByWatchdog);
  EXPECT_FALSE(closedByWatchdog);
  EXPECT_EQ(status, kExitOk);
  EXPECT_TRUE(fs::exists(out_ + "in0.bmp"));

  // An interrupted batch leaves the wizard open.
  fs::remove(out_ + "in0.bmp");
  prompts.Answer(IDYES);
  bool openAfterCancel = false;
  // RunWith returns the wizard's exit status, which is interrupted here because Yes stopped the
  // batch.
  status = RunWith([&](HWND sheet) {
    AddInputs(2);
    Next(sheet);
    ui::PressSheetButton(sheet, PSBTN_NEXT);
    ui::PostClick(sheet, IDCANCEL);
    ui::PumpUntilIdle();
    openAfterCancel = IsWindow(sheet) != 0;
    // The box follows the setting, and unticking it is kept.
    HWND page = Page(sheet, kPageProcessing);
    EXPECT_TRUE(ui::IsChecked(page, kExitWhenDoneId));
    // Unticking the box is stored in the settings at once, as the check after the run shows.
    ui::Click(page, kExitWhenDoneId);
  });
  EXPECT_TRUE(openAfterCancel);
  EXPECT_EQ(status, kExitInterrupted);
  EXPECT_EQ(S().exitWhenDone, 0);
}

TEST_F(WizardTest, CollisionQuestionsDuringABatch) {
  // Every output exists already.
  for (int i = 0; i < 3; ++i) WriteFile(out_ + "in" + std::to_string(i) + ".bmp", "old");
  ui::ScriptedPrompts prompts;
  // The reply values are the button numbers. For the replace box these are Replace 1, Cancel 4,
  // Rename 3 and Replace All 2. For the cancel-all box, 0 is "No, only this one", so only in0 is
  // skipped.
  prompts.Answer(4);  // in0: Cancel ...
  prompts.Answer(0);  // ... "No, only this one"
  prompts.Answer(2);  // in1: Replace All; in2 is then replaced without a question
  WString status;
  RunWith([&](HWND sheet) {
    AddInputs(3);
    Next(sheet);
    Next(sheet);
    status = ui::GetText(Page(sheet, kPageProcessing), kStatusLineId);
  });
  ASSERT_EQ(prompts.Asked().size(), 3u);
  EXPECT_EQ(prompts.Asked()[0].title, kOverwritePromptTitle);
  EXPECT_EQ(prompts.Asked()[1].title, kCancelAllTitle);
  EXPECT_EQ(prompts.Asked()[1].buttons[1].caption, u"No, only this one");
  EXPECT_EQ(prompts.Asked()[2].title, kOverwritePromptTitle);
  EXPECT_EQ(ReadFile(out_ + "in0.bmp"), "old");
  // in2 is rewritten without being asked, so it now starts with the BMP signature "BM".
  EXPECT_EQ(ReadFile(out_ + "in2.bmp").substr(0, 2), "BM");
  // The cancelled write is not converted; "Replace All" held for that batch only.
  EXPECT_EQ(status, u" Converted 2 out of 3 files, 1 file skipped!");
  // "Replace All" lasts only for this batch and is not saved in bNoOverwritePrompt. The one
  // skipped file makes the exit status kExitFailures.
  EXPECT_EQ(S().bNoOverwritePrompt, 0);
  EXPECT_EQ(GetExitStatus(), kExitFailures);
}

// Two inputs of one name: the second output never replaces the first, and the user is not asked
// about a file the batch itself has just written.
TEST_F(WizardTest, TheBatchNeverAsksToReplaceItsOwnOutput) {
  // The twins have different sizes, so their outputs differ and the comparison below can tell
  // whether one replaced the other.
  WriteBmp(root_ + "/twins/a/same.bmp", 40, 30);
  WriteBmp(root_ + "/twins/b/same.bmp", 20, 10);
  ui::ScriptedPrompts prompts;
  WString status;
  RunWith([&](HWND sheet) {
    BatchConverter* batch = WizardBatch();
    ASSERT_NE(batch, nullptr);
    for (const char* folder : {"a", "b"})
      batch->AddInputFile(plat::FromUtf8(root_ + "/twins/" + folder + "/same.bmp").c_str(),
                          false);
    ui::PumpUntilIdle();
    Next(sheet);
    Next(sheet);
    status = ui::GetText(Page(sheet, kPageProcessing), kStatusLineId);
  });
  EXPECT_TRUE(prompts.Asked().empty());
  EXPECT_EQ(status, u" Converted 2 out of 2 files!");
  std::set<std::string> written;
  for (const auto& e : fs::directory_iterator(out_)) written.insert(e.path().filename().string());
  // The second output of the same name gets the suffix " (2)" instead of a question.
  EXPECT_EQ(written, (std::set<std::string>{"same.bmp", "same (2).bmp"}));
  EXPECT_NE(ReadFile(out_ + "same.bmp"), ReadFile(out_ + "same (2).bmp"));
}

TEST_F(WizardTest, AFailedReadAsksWhetherToGoOn) {
  // Cutting in1 to its first 100 bytes makes its read fail during the batch.
  WriteFile(root_ + "/src/in1.bmp", ReadFile(root_ + "/src/in1.bmp").substr(0, 100));
  ui::ScriptedPrompts prompts;
  // Reply 2 picks "Cancel batch", the second button.
  prompts.Answer(2);  // "Cancel batch"
  WString status, title;
  RunWith([&](HWND sheet) {
    AddInputs(3);
    Next(sheet);
    Next(sheet);
    status = ui::GetText(Page(sheet, kPageProcessing), kStatusLineId);
    title = ui::WindowText(sheet);
  });
  ASSERT_EQ(prompts.Asked().size(), 1u);
  // The question's title is the name of the failed file.
  EXPECT_EQ(prompts.Asked()[0].title, u"in1.bmp");
  EXPECT_NE(prompts.Asked()[0].text.find(u"Corrupted, truncated or malformed file"),
            WString::npos);
  EXPECT_EQ(prompts.Asked()[0].buttons[0].caption, u"Continue...");
  EXPECT_EQ(prompts.Asked()[0].buttons[1].caption, u"Cancel batch");
  // "1 file": in0 was converted before the failure, and in2 is never attempted.
  EXPECT_EQ(status, u"Interrupted after 1 file!");
  EXPECT_EQ(title, u"Batch interrupted! - Calvix v5.1");
  EXPECT_TRUE(fs::exists(out_ + "in0.bmp"));
  EXPECT_FALSE(fs::exists(out_ + "in2.bmp"));
}

TEST_F(WizardTest, AFailedWriteAsksWithTheOutputAndTheSystemsReason) {
  // A folder stands where the first output goes: its write fails for a reason of the system,
  // which the question names as the log does.
  fs::create_directories(out_ + "in0.bmp");
  // Turning the overwrite prompt off keeps the existing path from raising a replace question
  // first.
  S().bNoOverwritePrompt = 1;
  ui::ScriptedPrompts prompts;
  prompts.Answer(1);  // "Continue..."
  RunWith([&](HWND sheet) {
    AddInputs(2);
    Next(sheet);
    Next(sheet);
  });
  ASSERT_EQ(prompts.Asked().size(), 1u);
  EXPECT_EQ(prompts.Asked()[0].title, u"in0.bmp");
  // The text shows the full output path, followed by the system's reason in parentheses.
  EXPECT_EQ(prompts.Asked()[0].text, u"Couldn't create file: " + plat::FromUtf8(out_) +
                                         u"in0.bmp (" + plat::FromUtf8(std::strerror(EISDIR)) +
                                         u")");
  EXPECT_TRUE(fs::is_directory(out_ + "in0.bmp"));
  // "Continue..." lets the batch go on to in1.
  EXPECT_TRUE(fs::exists(out_ + "in1.bmp"));
  S().bNoOverwritePrompt = 0;
}

TEST_F(WizardTest, TheStatusCountsFilesWhoseReadFailed) {
  // Every read fails: the status line counted nothing and kept reading "Converting...".
  ui::ScriptedPrompts prompts;
  prompts.Answer(1);  // "Continue..."
  WString status;
  RunWith([&](HWND sheet) {
    AddInputs(1);
    // The file is truncated after it is listed, so only the read during the batch fails.
    WriteFile(root_ + "/src/in0.bmp", ReadFile(root_ + "/src/in0.bmp").substr(0, 100));
    Next(sheet);
    Next(sheet);
    status = ui::GetText(Page(sheet, kPageProcessing), kStatusLineId);
  });
  // Nothing is converted and one file is skipped, so the text has no leading space.
  EXPECT_EQ(status, u"1 file skipped!");
  EXPECT_FALSE(fs::exists(out_ + "in0.bmp"));
  EXPECT_EQ(GetExitStatus(), kExitFailures);
}

TEST_F(WizardTest, ASharedPaletteIsBuiltOnlyForPaletteFormats) {
  ui::ScriptedPrompts prompts;
  S().options.givenPalette = 1;
  S().options.fixedPalette = 0;
  // A 24-bit row: the option is switched off for good.
  RunWith([&](HWND sheet) {
    AddInputs(1);
    Next(sheet);
    Next(sheet);
  });
  EXPECT_EQ(S().options.givenPalette, 0);
  EXPECT_TRUE(fs::exists(out_ + "in0.bmp"));

  // 16 colours: every output carries the one palette built from all inputs.
  WriteBmp(root_ + "/src/in1.bmp", 40, 30, 100);  // other colours than in0
  S().options.givenPalette = 1;
  // More options are shown, so a third Next is needed to reach Start. The log, written to
  // root_/bin/Calvix.log, records the palette step.
  S().bShowMoreOptions = 1;
  S().bCreateLogFile = 1;
  S().rows[0] = {bmp_, CF_16, 0, u"Normal"};
  // in0.bmp already exists from the first run, and without this a replace question would be asked.
  S().bNoOverwritePrompt = 1;
  RunWith([&](HWND sheet) {
    AddInputs(2);
    Next(sheet);
    Next(sheet);
    Next(sheet);
  });
  EXPECT_EQ(S().options.givenPalette, 1);
  ASSERT_NE(S().options.palette, nullptr);
  EXPECT_LE(S().options.colorCount, 16u);
  const std::string a = ReadFile(out_ + "in0.bmp");
  const std::string b = ReadFile(out_ + "in1.bmp");
  // 54 bytes of file and info headers are followed by 16 palette entries of 4 bytes each, which is
  // 64 bytes.
  ASSERT_GT(a.size(), 54u + 64u);
  // Byte 28 is the bit count of the info header (14 + 14).
  EXPECT_EQ(static_cast<uint8_t>(a[28]), 4);  // 4 bits per pixel
  EXPECT_EQ(a.substr(54, 64), b.substr(54, 64));  // the same 16 palette entries
  EXPECT_NE(ReadFile(root_ + "/bin/Calvix.log").find("Computing shared palette...\r\n"),
            std::string::npos);
  S().options.givenPalette = 0;
}

TEST_F(WizardTest, OptionPagesKeepTheSettingsTheyShow) {
  ui::ScriptedPrompts prompts;
  S().iOutFormats = 3;
  S().rows[1] = {bmp_, CF_256, 0, u"RLE compressed"};
  S().rows[2] = {bmp_, CF_16, 0, u"Normal"};
  S().bMultiOutInSubDirs = 1;
  S().bShowMoreOptions = 1;
  S().bCreateLogFile = 1;
  S().bUseAsciiFileNames = 1;
  S().bKeepSubDirs = 1;
  // A negative level count shows its magnitude, 2, in the edit box, and combo choice 0 stands for
  // the sign.
  S().iKeepSubDirLevels = -2;
  S().bSkipExisting = 1;
  RunWith([&](HWND sheet) {
    Next(sheet);
    HWND output = Page(sheet, kPageOutputOptions);
    EXPECT_EQ(ui::GetText(output, kOutDirEditId), plat::FromUtf8(out_));
    EXPECT_EQ(ui::GetText(output, kKeepLevelsEditId), u"2");
    EXPECT_EQ(ui::ComboSelection(output, kKeepLevelsComboId), 0);
    EXPECT_TRUE(ui::IsChecked(output, kMultipleFormatsCheckId));
    Next(sheet);
    HWND multiple = Page(sheet, kPageMultipleFormats);
    // Rows 1 to 3 exist, but iOutFormats = 3 ticks only rows up to 2, so row 3 is unticked and its
    // format combo is disabled.
    EXPECT_TRUE(ui::IsChecked(multiple, RowCheckId(2)));
    EXPECT_FALSE(ui::IsChecked(multiple, RowCheckId(3)));
    EXPECT_FALSE(ui::IsEnabled(multiple, RowFormatId(3)));
    EXPECT_EQ(ui::ComboItems(multiple, RowSubFormatId(1)),
              (std::vector<WString>{u"Normal", u"RLE compressed"}));
    const std::vector<WString> colors = ui::ComboItems(multiple, RowColorId(1));
    ASSERT_FALSE(colors.empty());
    EXPECT_EQ(colors[0], u"Auto color");
    // Row 1 has CF_256, and the selected item of its colour combo reads "256 clrs".
    EXPECT_EQ(colors[ui::ComboSelection(multiple, RowColorId(1))], u"256 clrs");
    // Unchecking row 2 leaves two rows.
    ui::Click(multiple, RowCheckId(2));
    EXPECT_EQ(S().iOutFormats, 2u);
    // Leaving the pages stores them. The settings read after the run must still match what the
    // pages showed.
    Next(sheet);
    Back(sheet);
    Back(sheet);
  });
  EXPECT_EQ(S().iOutFormats, 2u);
  EXPECT_EQ(S().rows[1].iColorFormat, static_cast<uint32_t>(CF_256));
  EXPECT_EQ(WString(S().rows[1].szSubFormat), u"RLE compressed");
  EXPECT_EQ(S().iKeepSubDirLevels, -2);
  EXPECT_EQ(S().bSkipExisting, 1);
  EXPECT_EQ(S().bCreateLogFile, 1);
  EXPECT_EQ(S().bUseAsciiFileNames, 1);
  EXPECT_EQ(S().bMultiOutInSubDirs, 1);
  EXPECT_EQ(WString(S().szOutDir), plat::FromUtf8(out_));
}

TEST_F(WizardTest, ClosingTheWizardKeepsTheOpenPagesChanges) {
  // A change on each option page that only storing the page (23456) puts into the settings.
  struct PageChange {
    const char* name;
    int page;
    std::function<void()> setUp;
    std::function<void(HWND)> change;
    std::function<bool()> kept;
  };
  // Each change touches only a control. The setting changes only when the page is stored, so
  // kept() tells whether closing the wizard stored the open page.
  const PageChange changes[] = {
      {"output options", kPageOutputOptions, [] {},
       [](HWND page) { ui::Click(page, kSkipExistingCheckId); },
       [] { return S().bSkipExisting == 1; }},
      {"multiple output formats", kPageMultipleFormats,
       [] {
         S().iOutFormats = 2;
         S().bMultiOutInSubDirs = 0;
       },
       [](HWND page) { ui::Click(page, kMultiSubDirsCheckId); },
       [] { return S().bMultiOutInSubDirs == 1; }},
      {"more options", kPageMoreOptions,
       [] {
         S().bShowMoreOptions = 1;
         S().bCreateLogFile = 0;
       },
       [](HWND page) { ui::Click(page, kLogFileCheckId); },
       [] { return S().bCreateLogFile == 1; }},
      {"index options", kPageIndexOptions, [] { S().index.bIndex = 1; },
       [](HWND page) { ui::TypeText(page, kColumnsEditId, u"7"); },
       [] { return S().index.iCols == 7; }},
  };
  struct CloseWay {
    const char* name;
    std::function<void(HWND)> close;
  };
  const CloseWay ways[] = {
      {"Cancel", [](HWND sheet) { ui::Click(sheet, IDCANCEL); }},
      {"Esc", [](HWND sheet) { ui::PressKey(sheet, VK_ESCAPE); }},
      {"the title bar's close box", [](HWND sheet) { ui::CloseWindow(sheet); }},
  };
  ui::ScriptedPrompts prompts;
  for (const PageChange& c : changes) {
    for (const CloseWay& way : ways) {
      SCOPED_TRACE(testing::Message() << c.name << ", closed by " << way.name);
      // Every combination starts from the same reset settings, with BMP rows and the real output
      // folder.
      apptest::ResetSettings();
      for (OutputFormatRow& row : S().rows) row = {bmp_, CF_RGB24, 0, u"Normal"};
      SetText(S().szOutDir, plat::FromUtf8(out_));
      c.setUp();
      bool closed = false;
      RunWith([&](HWND sheet) {
        // Walks forward to the target page, and the setUp above makes sure that page is on the
        // path.
        while (ui::SheetPageIndex(sheet) != c.page && ui::SheetPageIndex(sheet) < c.page) {
          const int before = ui::SheetPageIndex(sheet);
          Next(sheet);
          // A Next that does not move (for example a refused page) fails the test instead of
          // looping forever.
          ASSERT_NE(ui::SheetPageIndex(sheet), before);
        }
        ASSERT_EQ(ui::SheetPageIndex(sheet), c.page);
        c.change(Page(sheet, c.page));
        way.close(sheet);
        ui::PumpUntilIdle();
        // The sheet counts as closed once it is no longer the active modal window.
        closed = ui::ActiveModal() != sheet;
      });
      EXPECT_TRUE(closed);
      EXPECT_TRUE(c.kept());
    }
  }
  // Closing without a running batch never asks anything.
  EXPECT_TRUE(prompts.Asked().empty());
}

// Ending the session (SIGTERM or SIGHUP while no batch runs) keeps the open page's changes: the
// page is stored and the settings saved before the process ends by the signal.
TEST_F(WizardTest, TheEndOfTheSessionKeepsTheOpenPagesChanges) {
  // Static, so the capture-less callback below can write it.
  static int ended = 0;
  struct sigaction previous[2] = {};
  const int kEnding[2] = {SIGTERM, SIGHUP};
  // The previous handlers are kept and put back at the end, so later tests run with the signal
  // handling they had before.
  for (int i = 0; i < 2; ++i) sigaction(kEnding[i], nullptr, &previous[i]);
  plat::InstallInterruptHandlers();
  for (const int sig : kEnding) {
    SCOPED_TRACE(sig);
    apptest::ResetSettings();
    for (OutputFormatRow& row : S().rows) row = {bmp_, CF_RGB24, 0, u"Normal"};
    SetText(S().szOutDir, plat::FromUtf8(out_));
    S().bSetPPI = 0;
    // The settings file is removed, so its contents afterwards come only from this run.
    fs::remove(SettingsFile());
    ended = 0;
    std::string saved;
    RunWith([&](HWND sheet) {
      // The callback records the signal number it is given, and the test checks that number after
      // the run.
      WatchForEndOfSession([](int number) { ended = number; });
      Next(sheet);
      ASSERT_EQ(ui::SheetPageIndex(sheet), kPageOutputOptions);
      ui::Click(Page(sheet, kPageOutputOptions), kSetPpiCheckId);
      // The tick is on the page only, so a saved "01" can come only from the page being stored on
      // the signal.
      EXPECT_EQ(S().bSetPPI, 0);  // only storing the page puts the tick into the settings
      // raise delivers the signal to this process, and the pump lets the wizard act on it.
      raise(sig);
      ui::PumpUntilIdle();
      saved = ReadFile(SettingsFile());  // written before the end, with the page stored
      // The wizard is then closed by Cancel so RunWith returns.
      ui::Click(sheet, IDCANCEL);
    });
    EXPECT_EQ(ended, sig);
    // The saved settings hold the flag as a hex byte.
    EXPECT_NE(saved.find("\"bSetPPI\"=hex:01"), std::string::npos) << saved;
  }
  for (int i = 0; i < 2; ++i) sigaction(kEnding[i], &previous[i], nullptr);
}

TEST_F(WizardTest, EveryPageIsRenderedIntoThePictureFolder) {
  const std::string folder = std::string(CALVIX_BUILD_DIR) + "/wizard-pages";
  fs::create_directories(folder);
  S().iOutFormats = 3;
  S().rows[1] = {bmp_, CF_256, 0, u"RLE compressed"};
  S().rows[2] = {bmp_, CF_16, 0, u"Normal"};
  S().bMultiOutInSubDirs = 1;
  S().bShowMoreOptions = 1;
  const char* names[kWizardPageCount] = {"1-input-files", "2-output-options",
                                         "3-multiple-formats", "4-more-options",
                                         "5-index-options", "6-processing"};
  ui::ScriptedPrompts prompts;
  std::vector<std::string> written;
  RunWith([&](HWND sheet) {
    AddInputs(3);
    for (int i = 0; i < kWizardPageCount; ++i) {
      // Selects each page directly, without the Next rules, so every page is pictured.
      SendMessageW(sheet, PSM_SETCURSEL, static_cast<WPARAM>(i), 0);
      // The buttons and the title follow by posted messages; the processing page's batch is
      // posted too and is pictured before and after it runs.
      if (i != kPageProcessing) ui::PumpUntilIdle();
      const std::string path = folder + "/" + names[i] + ".png";
      fs::remove(path);
      if (ui::SaveWindowPng(sheet, plat::FromUtf8(path))) written.push_back(path);
    }
    ui::PumpUntilIdle();  // the processing page runs its batch
    const std::string done = folder + "/7-processing-done.png";
    fs::remove(done);
    if (ui::SaveWindowPng(sheet, plat::FromUtf8(done))) written.push_back(done);
  });
  // Six pages plus the picture of the finished batch.
  ASSERT_EQ(written.size(), static_cast<size_t>(kWizardPageCount + 1));
  EXPECT_TRUE(prompts.Asked().empty());  // the batch ran through
  for (const std::string& path : written) {
    // A picture over 1000 bytes is not empty, and bytes 1 to 3 of the PNG signature read "PNG".
    EXPECT_GT(fs::file_size(path), 1000u) << path;
    EXPECT_EQ(ReadFile(path).substr(1, 3), "PNG") << path;
  }
}

}  // namespace
