// Output paths, the write with its collision rules, the output-folder check and the text helpers.
#include "app/Output.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/Batch.h"
#include "app/FileNames.h"
#include "app/ProcessingReporter.h"
#include "app/Wizard.h"
#include "app/input/InputList.h"
#include "core/foundation/ColorFormat.h"
#include "formats/framework/FormatModules.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/ImageLoader.h"

namespace {

using apptest::AppTest;
using plat::WString;
namespace fs = std::filesystem;

AppSettings& S() { return g_AppSettings; }

void SetText(char16_t* field, const std::u16string& text) {
  std::copy(text.begin(), text.end() + 1, field);
}

int32_t BmpIndex() { return g_FormatRegistry.FindFormatByExtension(u"x.bmp", true); }

// ---- text helpers ------------------------------------------------------------------------------

TEST(AsciiFileNameTest, FoldsLatinLettersAndNeverMakesAForbiddenCharacter) {
  struct Case {
    char16_t in;
    char16_t out;
  };
  const Case cases[] = {
      {u'a', u'a'},     {u'/', u'/'},      // ASCII stays as it is
      {0x00C6, u'A'},   {0x00F8, u'o'},    {0x00E9, u'e'}, {0x00DF, u'B'},
      {0x00F7, u'_'},   // division sign: would have been a path separator
      {0x00D7, u'x'},   {0x0080, u'E'},    {0x0099, u't'}, {0x00AF, u'_'},
      {0x00AB, u'_'},   {0x00BB, u'_'},    {0x0084, u'_'}, {0x00A6, u'_'}, {0x00BF, u'_'},
      {0x0100, u'_'},   {0x4E2D, u'_'},    {0xFFFD, u'_'},
  };
  for (const Case& c : cases) EXPECT_EQ(AsciiFold(c.in), c.out) << std::hex << int(c.in);
  // Whatever a unit of 0x80 and above becomes is 7-bit and allowed in Windows file names.
  for (uint32_t u = 0x80; u <= 0xFFFF; ++u) {
    const char16_t f = AsciiFold(static_cast<char16_t>(u));
    ASSERT_LT(f, 0x80) << std::hex << u;
    ASSERT_EQ(WString(u"\\/:*?\"<>|").find(f), WString::npos) << std::hex << u;
  }
  WString name = u"Caf\u00e9 \u00f7 \u4e2d.bmp";
  ToAsciiFileName(&name);
  EXPECT_EQ(name, u"Cafe _ _.bmp");
}

TEST(EscapeUriTest, EscapesInAGrowingString) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a b&c", "a%20b%26c"},
      {"http://host/dir\\x:y", "http://host/dir\\x:y"},
      {"-_.!~*'()", "-_.!~*'()"},
      {"\xE9%#?\"<>", "%E9%25%23%3F%22%3C%3E"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    EscapeUri(&text);
    EXPECT_EQ(text, c.out);
  }
  // Every byte escaped: the text triples, nothing is cut.
  std::string blanks(1000, ' ');
  EscapeUri(&blanks);
  ASSERT_EQ(blanks.size(), 3000u);
  EXPECT_EQ(blanks.substr(2994), "%20%20");
}

// ---- paths -------------------------------------------------------------------------------------

TEST(KeptSubDirectoryTest, KeepsAndDropsLevelsAsTheSettingSays) {
  struct Case {
    const char16_t* source;
    int32_t levels;
    const char16_t* kept;
  };
  const Case cases[] = {
      {u"/a/b/c/x.jpg", 0, u"a/b/c/"},
      {u"/a/b/c/x.jpg", 1, u"b/c/"},
      {u"/a/b/c/x.jpg", 3, u""},
      {u"/a/b/c/x.jpg", INT32_MAX, u""},
      {u"/a/b/c/x.jpg", -1, u"c/"},
      {u"/a/b/c/x.jpg", -3, u"a/b/c/"},
      {u"/a/b/c/x.jpg", -5, u"a/b/c/"},  // walking back to the start still drops the first part
      {u"/a/b/c/x.jpg", INT32_MIN, u"a/b/c/"},
      // Only "/" separates folders: "\" and ":" belong to the names.
      {u"/in/a\\b/c:d/x.jpg", 0, u"in/a\\b/c:d/"},
      {u"/in/a\\b/c:d/x.jpg", -1, u"c:d/"},
      {u"/in/b\\x.jpg", 0, u"in/"},
      {u"/a/../../b/./c/x.jpg", 0, u"a/b/c/"},  // never above the output folder
      {u"x.jpg", 0, u""},
      {u"/x.jpg", -2, u""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KeptSubDirectory(c.source, c.levels), c.kept)
        << plat::ToUtf8(c.source) << " " << c.levels;
}

EngineResult NoProbe(rgIMemoryShare*) { return RG_E_UNKNOWNFORMAT; }
rgIFileReader* NoReader(rgIMemoryShare*, const FormatEntry*) { return nullptr; }
rgIFileWriter* NoWriter(const char16_t*, const FormatEntry*) { return nullptr; }
const FormatEntry kOddEntry = {u"zzo", u"Odd \"a\" <b>/c\\d:e?f|g*", NoProbe, NoReader, NoWriter,
                               u"Opt: 1\0", nullptr, nullptr};

class OutputTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    RegisterAllFormats();
    RegisterFormat(&kOddEntry);
    ASSERT_GE(BmpIndex(), 0);
    S().CheckFormatRows();
    S().rows[0] = {BmpIndex(), CF_RGB24, 0, u"Normal"};
    S().rows[1] = {BmpIndex(), CF_256, 0, u"RLE compressed"};
    out_ = root_ + "/out/";
    fs::create_directories(out_);
    SetText(S().szOutDir, plat::FromUtf8(out_));
  }
  WString W(const std::string& s) const { return plat::FromUtf8(s); }
  std::string out_;
};

TEST_F(OutputTest, SubDirectoryNamesDescribeTheRow) {
  OutputFormatRow row = {BmpIndex(), CF_RGB24, 0, u"Normal"};
  EXPECT_EQ(FormatSubDirectoryName(row), u"Windows bitmap format - Normal - 24-bit clr");
  row.iCompParam = 75;
  EXPECT_EQ(FormatSubDirectoryName(row), u"Windows bitmap format - Normal 75 - 24-bit clr");
  row.iCompParam = -3;
  row.iColorFormat = CF_2 | CF_16 | CF_256;  // the mask "Auto color" stores: no single name
  EXPECT_EQ(FormatSubDirectoryName(row), u"Windows bitmap format - Normal - Auto");
  const OutputFormatRow odd = {apptest::RegistryIndexOf(&kOddEntry), CF_GRAY8, 0, u"Opt: 1"};
  EXPECT_EQ(FormatSubDirectoryName(odd), u"Odd 'a' (b),c,d,e,f,gx - Opt, 1 - 8-bit gray");
}

TEST_F(OutputTest, FoldersFollowTheOutputSettings) {
  const std::string src = root_ + "/src/a/b/";
  fs::create_directories(src);
  const WString source = W(src + "photo.jpg");

  // The output folder, then the source's folder.
  EXPECT_EQ(BuildOutputPath(S(), source.c_str(), nullptr, 0), W(out_ + "photo.bmp"));
  S().bSaveInSrcDirs = 1;
  EXPECT_EQ(BuildOutputPath(S(), source.c_str(), nullptr, 0), W(src + "photo.bmp"));
  S().bSaveInSrcDirs = 0;

  // Kept levels are created below the output folder.
  S().bKeepSubDirs = 1;
  S().iKeepSubDirLevels = -2;
  EXPECT_EQ(BuildOutputPath(S(), source.c_str(), nullptr, 0), W(out_ + "a/b/photo.bmp"));
  EXPECT_TRUE(fs::is_directory(out_ + "a/b"));
  S().bKeepSubDirs = 0;

  // One sub-directory per output format, made on the way.
  S().iOutFormats = 2;
  S().bMultiOutInSubDirs = 1;
  EXPECT_EQ(BuildOutputPath(S(), source.c_str(), nullptr, 1),
            W(out_ + "Windows bitmap format - RLE compressed - 256 clrs/photo.bmp"));
  EXPECT_TRUE(fs::is_directory(out_ + "Windows bitmap format - RLE compressed - 256 clrs"));

  // The index's layout wins over per-format folders: row 0 beside index.html, thumbnails below.
  S().index.bIndex = 1;
  SetText(S().index.szIconSubdir, u"th/umbs");
  EXPECT_EQ(BuildOutputPath(S(), source.c_str(), nullptr, 0), W(out_ + "photo.bmp"));
  EXPECT_EQ(BuildOutputPath(S(), source.c_str(), nullptr, 1), W(out_ + "th,umbs/photo.bmp"));
  EXPECT_TRUE(fs::is_directory(out_ + "th,umbs"));
}

TEST_F(OutputTest, FileNamesTakeTheWritersExtensionAndTheOverride) {
  InputFileEntry entry;
  struct Case {
    const char16_t* source;
    const char16_t* override_;
    bool ascii;
    const char16_t* name;
  };
  const Case cases[] = {
      {u"/p/photo", nullptr, false, u"photo.bmp"},
      {u"/p/photo.tar.jpg", nullptr, false, u"photo.tar.bmp"},
      {u"/p/.profile", nullptr, false, u".bmp"},
      {u"/p/x.jpg", u"holiday_0042", false, u"holiday_0042.bmp"},
      {u"/p/x.jpg", u"../up/evil", false, u".._up_evil.bmp"},  // an override names no folder
      // "\" and ":" are characters of Linux file names: they stay in the name.
      {u"/p/a:x.jpg", nullptr, false, u"a:x.bmp"},
      {u"/p/b\\x.jpg", nullptr, false, u"b\\x.bmp"},
      {u"/p/x.jpg", u"c\\d:e", false, u"c\\d:e.bmp"},
      {u"/p/caf\u00e9 \u00f7.jpg", nullptr, true, u"cafe _.bmp"},
      {u"/p/caf\u00e9 \u00f7.jpg", nullptr, false, u"caf\u00e9 \u00f7.bmp"},
  };
  for (const Case& c : cases) {
    entry.SetNameOverride(c.override_);
    S().bUseAsciiFileNames = c.ascii;
    EXPECT_EQ(BuildOutputFileName(S(), c.source, &entry, 0), c.name) << plat::ToUtf8(c.source);
  }
  entry.Free();
  // The index asks for ASCII names on its own.
  S().bUseAsciiFileNames = 0;
  S().index.bIndex = 1;
  S().index.bUseAsciiFileNames = 1;
  EXPECT_EQ(BuildOutputFileName(S(), u"/p/\u00c6.jpg", nullptr, 1), u"A.bmp");
  // Only the file name is folded: folders keep their names.
  S().bUseAsciiFileNames = 1;
  S().index.bIndex = 0;
  SetText(S().szOutDir, W(root_ + "/\u00e9t\u00e9/"));
  EXPECT_EQ(BuildOutputPath(S(), u"/p/\u00e9.jpg", nullptr, 0), W(root_ + "/\u00e9t\u00e9/e.bmp"));
}

// ---- saving ------------------------------------------------------------------------------------

class SaveTest : public OutputTest {
 protected:
  void SetUp() override {
    OutputTest::SetUp();
    batch_ = std::make_unique<BatchConverter>();
    // The questions are the processing page's boxes (here without a page).
    ui_ = std::make_unique<ProcessingPageReporter>(batch_.get());
    image_ = CreateImage(PF_BGRA, 6, 4, false);
    ASSERT_NE(image_, nullptr);
    for (uint32_t y = 0; y < 4; ++y) std::memset(image_->RowBytes(y), 0x40 + 16 * y, 6 * 4);
    source_ = W(root_ + "/source.bmp");
    output_ = out_ + "source.bmp";
  }
  void TearDown() override {
    if (image_) image_->Release();
    ui_.reset();
    batch_.reset();
    OutputTest::TearDown();
  }
  EngineResult Save(WString* path, SaveOutcome* outcome = nullptr, uint32_t* bits = nullptr) {
    return SaveOutputFile(*ui_, &batch_->abort, source_.c_str(), path, image_, 0, bits, outcome);
  }
  void Existing(const std::string& path) const { WriteFile(path, "old"); }

  std::unique_ptr<BatchConverter> batch_;
  std::unique_ptr<ProcessingPageReporter> ui_;
  rgImage* image_ = nullptr;
  WString source_;
  std::string output_;
};

TEST_F(SaveTest, AFreePathIsWrittenAndCounted) {
  WString path = W(output_);
  uint32_t bits = 0;
  EXPECT_EQ(Save(&path, nullptr, &bits), RG_OK);
  EXPECT_EQ(bits, 24u);
  EXPECT_EQ(S().nConverted, 1u);
  EXPECT_EQ(ReadFile(output_).substr(0, 2), "BM");
}

TEST_F(SaveTest, CollisionsFollowTheSwitchesWithoutAQuestion) {
  struct Case {
    const char* what;
    uint8_t skip, noOverwritePrompt, noErrorPrompts;
    EngineResult result;
  };
  const Case cases[] = {
      {"skip wins over prompts on", 1, 0, 0, kSaveSkipped},
      {"skip wins over overwrite", 1, 1, 1, kSaveSkipped},
      {"overwrite without prompt", 0, 1, 0, RG_OK},
      {"overwrite also with prompts off", 0, 1, 1, RG_OK},
      {"prompts off skip", 0, 0, 1, kSaveSkipped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Existing(output_);
    plat::ui::test::ScriptedPrompts prompts;
    S().bSkipExisting = c.skip;
    S().bNoOverwritePrompt = c.noOverwritePrompt;
    S().bNoErrorPrompts = c.noErrorPrompts;
    WString path = W(output_);
    SaveOutcome outcome;
    EXPECT_EQ(Save(&path, &outcome), c.result);
    EXPECT_TRUE(outcome.existed);
    EXPECT_TRUE(prompts.Asked().empty());
    EXPECT_EQ(ReadFile(output_) == "old", c.result == kSaveSkipped);
  }
}

TEST_F(SaveTest, TheUserChoosesWhatHappensToAnExistingOutput) {
  // Replace.
  Existing(output_);
  {
    plat::ui::test::ScriptedPrompts prompts;
    prompts.Answer(1);
    WString path = W(output_);
    EXPECT_EQ(Save(&path), RG_OK);
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].title, kOverwritePromptTitle);
    EXPECT_NE(prompts.Asked()[0].text.find(W(output_)), WString::npos);
    EXPECT_NE(prompts.Asked()[0].text.find(u"aldready exists"), WString::npos);
    ASSERT_EQ(prompts.Asked()[0].buttons.size(), 4u);
    EXPECT_EQ(prompts.Asked()[0].buttons[3].caption, u"Replace All");
    EXPECT_EQ(prompts.Asked()[0].defaultValue, 4);  // closing the box replaces nothing
  }
  // Cancel.
  Existing(output_);
  {
    plat::ui::test::ScriptedPrompts prompts;
    prompts.Answer(4);
    WString path = W(output_);
    EXPECT_EQ(Save(&path), RG_E_CANCELLED);
    EXPECT_EQ(ReadFile(output_), "old");
  }
  // Replace All: the switch is set (the batch puts it back), no more questions.
  {
    plat::ui::test::ScriptedPrompts prompts;
    prompts.Answer(2);
    WString path = W(output_);
    EXPECT_EQ(Save(&path), RG_OK);
    EXPECT_EQ(S().bNoOverwritePrompt, 1);
    WString again = W(output_);
    EXPECT_EQ(Save(&again), RG_OK);
    EXPECT_EQ(prompts.Asked().size(), 1u);
  }
  S().bNoOverwritePrompt = 0;
  EXPECT_EQ(S().nConverted, 3u);
}

// Outputs written earlier in the batch and the sources of its inputs are never replaced: the
// write takes the next free numbered name without a question, which meets the collision rules in
// turn. The input in hand may still rewrite its own source.
TEST_F(SaveTest, FilesOfTheBatchAreNeverReplaced) {
  BatchFiles files;
  auto save = [&](WString* path, SaveOutcome* outcome) {
    return SaveOutputFile(*ui_, &batch_->abort, source_.c_str(), path, image_, 0, nullptr,
                          outcome, &files);
  };
  S().bNoOverwritePrompt = 1;
  WString first = W(output_);
  ASSERT_EQ(save(&first, nullptr), RG_OK);
  const std::string firstBytes = ReadFile(output_);
  const std::string other = out_ + "other.bmp";  // the source of another input
  Existing(other);
  files.Claim(W(other).c_str());

  struct Case {
    const char* what;
    std::string asked;
    uint8_t noOverwritePrompt;
    std::string written;
  };
  const Case cases[] = {
      {"an earlier output, overwriting on", output_, 1, out_ + "source (2).bmp"},
      {"the same again: the next number", output_, 1, out_ + "source (3).bmp"},
      {"another input's source, prompts on", other, 0, out_ + "other (2).bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::ui::test::ScriptedPrompts prompts;
    S().bNoOverwritePrompt = c.noOverwritePrompt;
    WString path = W(c.asked);
    SaveOutcome outcome;
    EXPECT_EQ(save(&path, &outcome), RG_OK);
    EXPECT_EQ(path, W(c.written));
    EXPECT_EQ(outcome.renamedFrom, W(c.asked));
    EXPECT_TRUE(prompts.Asked().empty());
    EXPECT_EQ(ReadFile(c.written).substr(0, 2), "BM");
  }
  EXPECT_EQ(ReadFile(output_), firstBytes);
  EXPECT_EQ(ReadFile(other), "old");

  // A numbered name that exists but is no file of the batch: prompts off, no overwriting.
  Existing(out_ + "source (4).bmp");
  S().bNoOverwritePrompt = 0;
  S().bNoErrorPrompts = 1;
  WString path = W(output_);
  EXPECT_EQ(save(&path, nullptr), kSaveSkipped);
  EXPECT_EQ(path, W(out_ + "source (4).bmp"));
  EXPECT_EQ(ReadFile(out_ + "source (4).bmp"), "old");

  // The input in hand rewrites its own source when overwriting is on.
  S().bNoOverwritePrompt = 1;
  files.SetCurrentSource(W(other).c_str());
  path = W(other);
  SaveOutcome outcome;
  EXPECT_EQ(save(&path, &outcome), RG_OK);
  EXPECT_EQ(path, W(other));
  EXPECT_TRUE(outcome.renamedFrom.empty());
  EXPECT_EQ(ReadFile(other).substr(0, 2), "BM");
}

// The outcome tells how many of the image's frames the written file holds: the batch keeps a
// source whose output dropped some.
TEST_F(SaveTest, TheOutcomeCountsTheFramesTheFileHolds) {
  rgImage* second = CreateImage(PF_BGRA, 6, 4, false);
  rgImage* third = CreateImage(PF_BGRA, 6, 4, false);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(third, nullptr);
  for (uint32_t y = 0; y < 4; ++y) {
    std::memset(second->RowBytes(y), 0x90, 6 * 4);
    std::memset(third->RowBytes(y), 0xC0, 6 * 4);
  }
  image_->GetFrame().next = second;
  second->GetFrame().previous = image_;
  second->GetFrame().next = third;
  third->GetFrame().previous = second;
  struct Case {
    const char16_t* file;
    const char16_t* option;
    ColorFormat color;
    uint32_t frames;
  };
  const Case cases[] = {
      {u"x.bmp", u"Normal", CF_RGB24, 1},           {u"x.gif", u"Normal", CF_256, 3},
      {u"x.png", u"Normal", CF_RGB24, 1},           {u"x.png", u"Animated PNG", CF_RGB24, 3},
      {u"x.tiff", u"Uncompressed", CF_RGB24, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.option) + " " + plat::ToUtf8(c.file));
    const int32_t format = g_FormatRegistry.FindFormatByExtension(c.file, true);
    ASSERT_GE(format, 0);
    S().rows[0] = {format, c.color, 0, {}};
    std::copy(c.option, c.option + plat::WStrLen(c.option) + 1, S().rows[0].szSubFormat);
    WString path = W(out_) + c.file;
    fs::remove(plat::ToUtf8(path));
    SaveOutcome outcome;
    ASSERT_EQ(Save(&path, &outcome), RG_OK);
    EXPECT_EQ(outcome.framesWritten, c.frames);
  }
  // A failed write (no colour format wanted) holds nothing.
  S().rows[0].iColorFormat = 0;
  WString path = W(out_ + "none.tiff");
  SaveOutcome outcome;
  EXPECT_LT(Save(&path, &outcome), 0);
  EXPECT_EQ(outcome.framesWritten, 0u);
}

TEST_F(SaveTest, ARenamedOutputIsCheckedForACollisionAgain) {
  const std::string taken = out_ + "taken.bmp";
  const std::string free = out_ + "free.bmp";
  Existing(output_);
  Existing(taken);
  plat::ui::test::ScriptedPrompts prompts;
  prompts.Answer(3);                       // Rename ...
  prompts.AnswerFiles({W(taken)});         // ... onto another existing file
  prompts.Answer(3);                       // asked again: Rename ...
  prompts.AnswerFiles({W(free)});          // ... onto a free name
  WString path = W(output_);
  EXPECT_EQ(Save(&path), RG_OK);
  EXPECT_EQ(path, W(free));
  EXPECT_EQ(ReadFile(output_), "old");
  EXPECT_EQ(ReadFile(taken), "old");
  EXPECT_EQ(ReadFile(free).substr(0, 2), "BM");
  ASSERT_EQ(prompts.Asked().size(), 4u);
  EXPECT_EQ(prompts.Asked()[1].kind, plat::ui::PromptKind::SaveFile);
  EXPECT_EQ(prompts.Asked()[1].title, kRenameDialogTitle);
  EXPECT_NE(prompts.Asked()[2].text.find(W(taken)), WString::npos);

  // A cancelled rename cancels the write.
  plat::ui::test::ScriptedPrompts cancel;
  cancel.Answer(3);
  cancel.Cancel();
  WString again = W(output_);
  EXPECT_EQ(Save(&again), RG_E_CANCELLED);
}

TEST_F(SaveTest, TheOutcomeTellsWhenTheOutputIsTheSourceItself) {
  // The same file under another name (a link) counts as the source.
  WString path = source_;
  ASSERT_EQ(Save(&path), RG_OK);  // writes the source file
  fs::create_symlink(plat::ToUtf8(source_), root_ + "/alias.bmp");
  S().bNoOverwritePrompt = 1;
  WString alias = W(root_ + "/alias.bmp");
  SaveOutcome outcome;
  EXPECT_EQ(Save(&alias, &outcome), RG_OK);
  EXPECT_TRUE(outcome.outputIsSource);
  WString other = W(output_);
  EXPECT_EQ(Save(&other, &outcome), RG_OK);
  EXPECT_FALSE(outcome.outputIsSource);
  EXPECT_FALSE(outcome.existed);
}

// ---- the output-folder check -------------------------------------------------------------------

// The questions of the check, answered from a script and recorded.
struct ScriptedFolderQuestions {
  std::vector<std::string> asked;
  bool answer = true;
  OutputFolderQuestions Questions() {
    OutputFolderQuestions ask;
    ask.createFolder = [this](const WString& folder) {
      asked.push_back("create " + plat::ToUtf8(folder));
      return answer;
    };
    ask.deleteSources = [this] {
      asked.push_back("delete sources");
      return answer;
    };
    return ask;
  }
};

TEST_F(OutputTest, TheOutputFolderIsCheckedBeforeABatch) {
  // The check shows nothing itself: its questions go to the caller, its failures are returned.
  plat::ui::test::ScriptedPrompts prompts;
  ScriptedFolderQuestions script;
  const OutputFolderQuestions ask = script.Questions();
  S().szOutDir[0] = 0;
  OutputFolderCheck check = CheckOutputDirectory(&ask);
  EXPECT_EQ(check.failure, OutputFolderFailure::kNotGiven);
  EXPECT_EQ(check.text, kNoOutputFolderText);
  EXPECT_TRUE(script.asked.empty());

  // A missing folder is created on request; "/" is appended.
  const std::string missing = root_ + "/new/deep";
  SetText(S().szOutDir, W(missing));
  script.answer = false;
  EXPECT_EQ(CheckOutputDirectory(&ask).failure, OutputFolderFailure::kDeclined);
  EXPECT_FALSE(fs::exists(missing));
  ASSERT_EQ(script.asked.size(), 1u);
  EXPECT_EQ(script.asked.back(), "create " + missing);
  script.answer = true;
  EXPECT_TRUE(CheckOutputDirectory(&ask).Ok());
  EXPECT_TRUE(fs::is_directory(missing));
  EXPECT_EQ(WString(S().szOutDir), W(missing + "/"));

  // A file in the folder's place cannot become one.
  WriteFile(root_ + "/file", "x");
  SetText(S().szOutDir, W(root_ + "/file/"));
  const size_t before = script.asked.size();
  check = CheckOutputDirectory(&ask);
  EXPECT_EQ(check.failure, OutputFolderFailure::kCannotCreate);
  EXPECT_NE(check.text.find(kCannotCreateOutputFolderText), WString::npos);
  EXPECT_NE(check.text.find(W(root_ + "/file")), WString::npos);
  EXPECT_EQ(script.asked.size(), before);

  // A path longer than the system allows is refused, never cut.
  SetText(S().szOutDir, W("/" + std::string(kMaxPathBytes, 'a')).substr(0, kOutDirLength - 1));
  check = CheckOutputDirectory(&ask);
  EXPECT_EQ(check.failure, OutputFolderFailure::kTooLong);
  EXPECT_EQ(check.text, kOutputFolderTooLongText);

  // Deleting sources must be confirmed.
  SetText(S().szOutDir, W(out_));
  S().bDeleteSrcFiles = 1;
  script.answer = false;
  EXPECT_EQ(CheckOutputDirectory(&ask).failure, OutputFolderFailure::kDeclined);
  EXPECT_EQ(script.asked.back(), "delete sources");
  script.answer = true;
  EXPECT_TRUE(CheckOutputDirectory(&ask).Ok());
  // Without questions nothing is asked, and the check goes on as after Yes.
  const size_t asked = script.asked.size();
  EXPECT_TRUE(CheckOutputDirectory(nullptr).Ok());
  EXPECT_EQ(script.asked.size(), asked);

  // The source folders need no output folder, unless an index is written.
  S().bDeleteSrcFiles = 0;
  S().szOutDir[0] = 0;
  S().bSaveInSrcDirs = 1;
  EXPECT_TRUE(CheckOutputDirectory(&ask).Ok());
  S().index.bIndex = 1;
  EXPECT_EQ(CheckOutputDirectory(&ask).failure, OutputFolderFailure::kNotGiven);
  EXPECT_TRUE(prompts.Asked().empty());
}

// The page's side of the check: the questions and the failure in message boxes (the run stays
// attended, its exit status untouched); a refusal of the user's is told to nobody.
TEST_F(OutputTest, ThePageShowsTheFolderFailure) {
  WriteFile(root_ + "/file", "x");
  struct Case {
    const char* what;
    std::string folder;      // empty: none given
    int answer;              // to the question of creating a missing folder (0: none asked)
    bool ok;
    const char16_t* shown;   // message told (nullptr: none)
    int status;
  };
  const Case cases[] = {
      {"no folder", "", 0, false, kNoOutputFolderText, kExitOk},
      {"a file in its place", root_ + "/file/", 0, false, kCannotCreateOutputFolderText, kExitOk},
      {"creation declined", root_ + "/declined", IDNO, false, nullptr, kExitOk},
      {"created", root_ + "/asked", IDYES, true, nullptr, kExitOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::ui::test::ScriptedPrompts prompts;
    SetExitStatus(kExitOk);
    SetText(S().szOutDir, W(c.folder));
    if (c.answer) prompts.Answer(c.answer);
    EXPECT_EQ(ValidateOutputDirectory(nullptr), c.ok);
    EXPECT_EQ(GetExitStatus(), c.status);
    size_t questions = c.answer ? 1 : 0;
    if (c.shown) {
      ASSERT_EQ(prompts.Asked().size(), questions + 1);
      EXPECT_NE(prompts.Asked().back().text.find(c.shown), WString::npos);
    } else {
      EXPECT_EQ(prompts.Asked().size(), questions);
    }
  }
  SetExitStatus(kExitOk);
}

TEST_F(OutputTest, SilentRunsAskNothingAndEndOnAnInvalidFolder) {
  plat::ui::test::ScriptedPrompts prompts;
  S().silent = 1;
  S().bDeleteSrcFiles = 1;
  SetExitStatus(kExitOk);
  const std::string missing = root_ + "/made";
  SetText(S().szOutDir, W(missing));
  EXPECT_TRUE(CheckOutputFolderUnattended());
  EXPECT_TRUE(fs::is_directory(missing));
  EXPECT_EQ(GetExitStatus(), kExitOk);

  S().szOutDir[0] = 0;
  EXPECT_FALSE(CheckOutputFolderUnattended());
  EXPECT_EQ(GetExitStatus(), kExitOutputFolder);
  EXPECT_TRUE(prompts.Asked().empty());
  SetExitStatus(kExitOk);
}

}  // namespace
