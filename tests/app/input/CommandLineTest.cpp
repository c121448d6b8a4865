// The command line: which words are options, and what a command line adds to the list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/input/CommandLine.h"
#include "app/input/InputList.h"
#include "app/ui/UiKit.h"
#include "platform/ui/Prompt.h"
#include "tests/app/input/InputTestSupport.h"

using namespace inputtest;

namespace {

TEST(CommandLineOptions, Classification) {
  struct Case {
    const char16_t* word;
    CommandLineOption option;
  };
  const Case cases[] = {
      {u"-RECURSE", CommandLineOption::Recurse},
      {u"-recurse", CommandLineOption::Recurse},
      {u"-Silent", CommandLineOption::Silent},
      {u"-filter", CommandLineOption::Filter},
      {u"-x", CommandLineOption::Other},
      {u"-", CommandLineOption::Other},
      {u"--silent", CommandLineOption::Other},
      {u"-SILENTLY", CommandLineOption::Other},
      // "/" starts absolute paths: only a keyword naming nothing on disk is an option.
      {u"/FILTER", CommandLineOption::Filter},
      {u"/silent", CommandLineOption::Silent},
      {u"/tmp", CommandLineOption::None},
      {u"/unknown-option", CommandLineOption::None},
      {u"photo.bmp", CommandLineOption::None},
      {u"RECURSE", CommandLineOption::None},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClassifyArgument(c.word), c.option) << plat::ToUtf8(c.word);
}

TEST(CommandLineOptions, PresetNames) {
  EXPECT_TRUE(IsPresetFileName(u"a.cvp"));
  EXPECT_TRUE(IsPresetFileName(u"/x/Web.CVP"));
  EXPECT_FALSE(IsPresetFileName(u".cvp"));  // not longer than 4 characters
  EXPECT_FALSE(IsPresetFileName(u"a.cvpx"));
  EXPECT_FALSE(IsPresetFileName(u"acvp"));
}

class CommandLineTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    // a: 1.png 2.gif 3.jpg, sub/4.png, .hidden/5.png; b: 6.png, sub/7.gif; single.bmp.
    // Every file is a bitmap whatever its name: detection finds the format by content.
    MakeDir("a/sub");
    MakeDir("a/.hidden");
    MakeDir("b/sub");
    for (const char* f : {"a/1.png", "a/2.gif", "a/3.jpg", "a/sub/4.png", "a/.hidden/5.png",
                          "b/6.png", "b/sub/7.gif", "single.bmp"})
      Picture(f);
    WriteBytes(Sys("a/notes.png"), std::vector<uint8_t>(40, 'x'));  // unreadable: rejected
    MakeDir("c");
    for (const char* f : {"-dash.bmp", "c/ok.bmp"}) Picture(f);
    WriteBytes(Sys("text.bmp"), std::vector<uint8_t>(40, 'x'));
    WriteBytes(Sys("c/bad.bmp"), std::vector<uint8_t>(40, 'x'));
    converter_ = std::make_unique<BatchConverter>();
    g_AppSettings.silent = 0;
  }
  void TearDown() override {
    converter_.reset();
    InputTest::TearDown();
  }

  // Words are given with "@" standing for the scratch folder; the program comes first.
  std::vector<std::string> Parse(const std::vector<std::string>& words) {
    plat::WString list = u"/usr/bin/calvix";
    list.push_back(0);
    for (std::string w : words) {
      if (w.rfind("@", 0) == 0) w = root_ + w.substr(1);
      list += plat::FromUtf8(w);
      list.push_back(0);
    }
    list.push_back(0);
    converter_->ParseArguments(list.c_str(), static_cast<int>(words.size()) + 1);
    return Names();
  }
  // The added files relative to the scratch folder, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (int32_t i = 0; i < converter_->count; ++i) {
      const InputFileEntry* e = converter_->GetEntry(i);
      if (!e->IsEmpty()) names.push_back(plat::ToUtf8(e->sourcePath).substr(root_.size() + 1));
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The files that could not be added, relative to the scratch folder, with whether they were
  // named, in the order met.
  std::vector<std::string> Rejected() const {
    std::vector<std::string> names;
    for (const RejectedInput& r : converter_->rejected)
      names.push_back((r.named ? "named " : "scanned ") +
                      plat::ToUtf8(r.path).substr(root_.size() + 1));
    return names;
  }

  std::unique_ptr<BatchConverter> converter_;
};

TEST_F(CommandLineTest, Table) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    V words;
    V added;
    V rejected = {};
  };
  const Case cases[] = {
      {"RECURSE holds for the next directory only", {"-RECURSE", "@/a", "@/b"},
       {"a/1.png", "a/2.gif", "a/3.jpg", "a/sub/4.png", "b/6.png"}, {"scanned a/notes.png"}},
      {"FILTER with several patterns holds for every later directory",
       {"/filter", "*.png;*.gif", "@/a", "@/b"}, {"a/1.png", "a/2.gif", "b/6.png"},
       {"scanned a/notes.png"}},
      {"FILTER and RECURSE together", {"-filter", "*.PNG", "-recurse", "@/a", "@/b"},
       {"a/1.png", "a/sub/4.png", "b/6.png"}, {"scanned a/notes.png"}},
      {"blanks after a separator are skipped", {"-filter", "*.jpg; *.gif", "@/a"},
       {"a/2.gif", "a/3.jpg"}},
      {"RECURSE is used up by a file", {"-recurse", "@/single.bmp", "@/a"},
       {"a/1.png", "a/2.gif", "a/3.jpg", "single.bmp"}, {"scanned a/notes.png"}},
      {"a filter does not apply to files", {"-filter", "*.png", "@/single.bmp"}, {"single.bmp"}},
      {"unknown options are ignored; names that do not exist are kept as rejected",
       {"@/missing.bmp", "-unknown", "@/single.bmp", "@/nothing/"}, {"single.bmp"},
       {"named missing.bmp", "named nothing/"}},
      {"a file that is no picture is named as rejected, one in a folder as scanned",
       {"@/text.bmp", "@/c"}, {"c/ok.bmp"}, {"named text.bmp", "scanned c/bad.bmp"}},
      {"FILTER without its pattern ends the line", {"@/single.bmp", "-FILTER"}, {"single.bmp"}},
      {"a directory with a trailing separator", {"@/b/"}, {"b/6.png"}},
      {"a repeated file is added once", {"@/single.bmp", "@/a/../single.bmp"}, {"single.bmp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    converter_->ClearInputList();
    EXPECT_EQ(Parse(c.words), c.added);
    EXPECT_EQ(Rejected(), c.rejected);
  }
}

// A folder is added in name order, capitals and small letters alike, its sub-folders where their
// names fall among the files, so that the list is the same on every machine.
TEST_F(CommandLineTest, FoldersAreAddedInNameOrder) {
  MakeDir("order/B10");
  MakeDir("order/b15");
  for (const char* f : {"order/b19.png", "order/B06.png", "order/b15/z.png", "order/b14.png",
                        "order/B10/y.png", "order/B10/X.png", "order/a.png"})
    Picture(f);
  Parse({"-RECURSE", "@/order"});
  std::vector<std::string> listed;
  for (int32_t i = 0; i < converter_->count; ++i)
    listed.push_back(plat::ToUtf8(converter_->GetEntry(i)->sourcePath).substr(root_.size() + 1));
  EXPECT_EQ(listed, (std::vector<std::string>{"order/a.png", "order/B06.png", "order/B10/X.png",
                                              "order/B10/y.png", "order/b14.png",
                                              "order/b15/z.png", "order/b19.png"}));
}

TEST_F(CommandLineTest, TheProgramItselfIsSkippedByPosition) {
  plat::WString list = Path("single.bmp");
  list.push_back(0);
  list += Path("b/6.png");
  list.push_back(0);
  list.push_back(0);
  converter_->ParseArguments(list.c_str(), 2);
  EXPECT_EQ(Names(), std::vector<std::string>{"b/6.png"});
}

TEST_F(CommandLineTest, SilentAndPresets) {
  WriteBytes(Sys("web.cvp"), {});
  {
    std::ofstream preset(Sys("web.cvp"));
    preset << "[Calvix]\r\ni3ResizeFactor=12345\r\neResize=1\r\n";
  }
  Parse({"-SILENT", "@/web.cvp", "@/single.bmp"});
  EXPECT_EQ(g_AppSettings.silent, 1);
  EXPECT_EQ(g_AppSettings.i3ResizeFactor, 12345);
  EXPECT_EQ(g_AppSettings.eResize, 1u);
  EXPECT_EQ(Names(), std::vector<std::string>{"single.bmp"});  // the preset is no input
}

// A preset that cannot be loaded: unattended, the run must not start (the parse stops there); with
// the wizard, only a preset that another user put into a shared folder is told, in a box, and a
// missing one is still a named input that could not be added.
TEST_F(CommandLineTest, PresetsThatCannotBeLoaded) {
  MakeDir("shared");
  ::chmod(Sys("shared").c_str(), 01777);
  {
    std::ofstream preset(Sys("shared/zz.cvp"));
    preset << "[Calvix]\r\ni3ResizeFactor=777\r\neResize=1\r\n";
  }
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(Sys("shared/zz.cvp").c_str(), 4242, 4242), 0);
  }
  const std::string planted =
      "Couldn't load preset: " + Sys("shared/zz.cvp") +
      " (it belongs to user 4242 and lies in a folder that other users may write)";
  const std::string missing =
      "Couldn't load preset: " + Sys("none.cvp") + " (No such file or directory)";
  struct Case {
    const char* what;
    bool silent;
    std::vector<std::string> words;
    std::string startFailure, box;
    std::vector<std::string> added, rejected;
    bool needsRoot;
  };
  const Case cases[] = {
      {"unattended, planted", true, {"@/shared/zz.cvp", "@/single.bmp"}, planted, "", {}, {}, true},
      {"unattended, missing", true, {"@/single.bmp", "@/none.cvp", "@/b"}, missing, "",
       {"single.bmp"}, {}, false},
      {"the wizard, planted", false, {"@/shared/zz.cvp", "@/single.bmp"}, "", planted,
       {"single.bmp"}, {}, true},
      {"the wizard, missing", false, {"@/none.cvp", "@/single.bmp"}, "", "", {"single.bmp"},
       {"named none.cvp"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !root) continue;
    converter_ = std::make_unique<BatchConverter>();
    g_AppSettings.silent = c.silent;
    g_AppSettings.eResize = 0;
    std::string box;
    plat::ui::SetPromptHandler([&](plat::ui::Prompt& p) {
      box = plat::ToUtf8(p.text);
      plat::ui::SetSafeDefault(p);
      return plat::ui::PromptAction::Answered;
    });
    EXPECT_EQ(Parse(c.words), c.added);
    plat::ui::SetPromptHandler({});
    EXPECT_EQ(plat::ToUtf8(converter_->startFailure), c.startFailure);
    EXPECT_EQ(box, c.box);
    EXPECT_EQ(Rejected(), c.rejected);
    EXPECT_EQ(g_AppSettings.eResize, 0u);  // nothing of the refused preset was taken
  }
  g_AppSettings.silent = 0;
}

TEST_F(CommandLineTest, TheProcessCommandLineIsSplitWithQuotes) {
  MakeDir("with blank");
  Picture("with blank/x.bmp");
  const plat::WString text = u"calvix -recurse \"" + Path("with blank") + u"\" " + Path("b");
  SetCommandLineText(text.c_str());
  converter_->ParseCommandLine();
  SetCommandLineText(nullptr);
  EXPECT_EQ(Names(), (std::vector<std::string>{"b/6.png", "with blank/x.bmp"}));
}

}  // namespace
