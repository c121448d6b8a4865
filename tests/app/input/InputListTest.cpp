// The input list without its page: entries and chunks, adding files (fields, duplicates by path
// and by identity, failures, side files, recent folders), pattern renaming and number texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

#include "app/input/InputList.h"
#include "platform/ui/Prompt.h"
#include "tests/app/input/InputTestSupport.h"

using namespace inputtest;

namespace {

TEST(InputFileEntry, OverridesAndOrientationKeepTheirRecordsExact) {
  InputFileEntry e;
  EXPECT_TRUE(e.SetNameOverride(u""));
  EXPECT_EQ(e.nameOverride, nullptr);
  EXPECT_TRUE(e.SetNameOverride(u"new"));
  EXPECT_EQ(plat::WString(e.nameOverride), u"new");
  EXPECT_TRUE(e.SetNameOverride(nullptr));
  EXPECT_EQ(e.nameOverride, nullptr);

  EXPECT_TRUE(e.SetAlphaFile(u"/masks/m1.bmp"));
  EXPECT_EQ(plat::WString(e.alphaName), u"m1.bmp");

  // Orientation 0 on an entry without adjustments makes no record.
  EXPECT_TRUE(e.SetOrientation(0));
  EXPECT_EQ(e.adjustments, nullptr);
  EXPECT_TRUE(e.SetOrientation(1));
  ASSERT_NE(e.adjustments, nullptr);
  EXPECT_EQ(e.adjustments->activeOtherCount, 1u);
  EXPECT_TRUE(e.SetOrientation(9));
  EXPECT_EQ(e.adjustments->activeOtherCount, 1u);
  EXPECT_TRUE(e.SetOrientation(0));
  EXPECT_EQ(e.adjustments->activeOtherCount, 0u);
  EXPECT_EQ(e.GetOrientation(), 0);

  e.hasAlpha = 1;
  e.Free();
  EXPECT_EQ(e.alphaPath, nullptr);
  EXPECT_EQ(e.alphaName, nullptr);
  EXPECT_EQ(e.hasAlpha, 0);
  EXPECT_EQ(e.adjustments, nullptr);
}

TEST(InputFileList, ChunksAreMadeOnTheWayAndEntriesNeverMove) {
  auto list = std::make_unique<InputFileList>();
  InputFileEntry* first = list->At(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(list->Find(kInputChunkSize), nullptr);
  InputFileEntry* far = list->At(3 * kInputChunkSize + 5);
  ASSERT_NE(far, nullptr);
  // Every chunk on the way exists now; earlier entries stayed where they were.
  EXPECT_NE(list->Find(kInputChunkSize), nullptr);
  EXPECT_NE(list->Find(2 * kInputChunkSize + 4095), nullptr);
  EXPECT_EQ(list->At(0), first);
  EXPECT_EQ(list->Find(3 * kInputChunkSize + 5), far);
  EXPECT_EQ(list->At(-1), nullptr);
  far->SetNameOverride(u"x");
  list->FreeAll();
  EXPECT_EQ(list->Find(kInputChunkSize), nullptr);
  EXPECT_EQ(list->At(0), first);
}

TEST(PatternRename, Table) {
  struct Case {
    const char16_t* input;
    const char16_t* output;
    const char16_t* name;
    bool ignoreCase;
    bool match;
    const char16_t* result;
  };
  const Case cases[] = {
      {u"IMG_*", u"holiday_*", u"IMG_0042", true, true, u"holiday_0042"},
      {u"*", u"?-*", u"abc", true, true, u"a-bc"},
      {u"a*b", u"*", u"a1b2", true, false, u""},     // the name goes on past the pattern
      {u"*_x", u"*", u"a_b_x", true, false, u""},    // "*" stops at the first "_"
      {u"img_*", u"*", u"IMG_7", true, true, u"7"},
      {u"img_*", u"*", u"IMG_7", false, false, u""},  // case-sensitive
      {u"??_*", u"*?-?", u"ab_cd", true, true, u"ab-c"},  // "?" captures one character each
      {u"*-*", u"*_*_*", u"x-y", true, true, u"x_y_"},  // no capture left: nothing
      {u"?", u"?", u"", true, false, u""},           // "?" needs a character
      {u"*.*", u"*", u"abc", true, false, u""},     // "*" ran to the end: the "." finds nothing
      {u"*.*", u"*+*", u"a.b", true, true, u"a+b"},
      {u"", u"x", u"", true, true, u"x"},
      {u"*", u"??*?", u"a", true, true, u"a"},      // used-up captures write nothing
  };
  for (const Case& c : cases) {
    plat::WString result;
    SCOPED_TRACE(plat::ToUtf8(c.input) + " / " + plat::ToUtf8(c.name));
    EXPECT_EQ(MatchRenamePattern(&result, c.output, c.name, c.input, c.ignoreCase), c.match);
    if (c.match) {
      EXPECT_EQ(plat::ToUtf8(result), plat::ToUtf8(c.result));
    }
  }
}

TEST(InputTexts, FileSizesAreGroupedByThrees) {
  const std::pair<uint32_t, const char16_t*> cases[] = {
      {0, u"0"}, {7, u"7"}, {999, u"999"}, {1000, u"1 000"}, {123456, u"123 456"},
      {1234567, u"1 234 567"}, {4294967295u, u"4 294 967 295"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatGroupedNumber(value), text);
}

class AddInputFileTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    converter_ = std::make_unique<BatchConverter>();
  }
  void TearDown() override {
    converter_.reset();
    InputTest::TearDown();
  }
  EngineResult Add(const std::string& name, bool showErrors = false) {
    return converter_->AddInputFile(Path(name).c_str(), showErrors);
  }
  int Live() const {
    int n = 0;
    for (int32_t i = 0; i < converter_->count; ++i) n += !converter_->GetEntry(i)->IsEmpty();
    return n;
  }
  std::unique_ptr<BatchConverter> converter_;
};

TEST_F(AddInputFileTest, TheEntryIsFilledFromTheReader) {
  Picture("rgb.bmp", 5, 3);
  WriteBmp1(Sys("bw.bmp"), 9, 2, [](int x, int) { return static_cast<uint32_t>(x & 1); });
  std::filesystem::copy_file(std::string(CALVIX_TEST_DATA) + "/bmp/im_argb32.bmp",
                             Sys("alpha.bmp"));
  ASSERT_EQ(Add("rgb.bmp"), RG_OK);
  ASSERT_EQ(Add("bw.bmp"), RG_OK);
  ASSERT_EQ(Add("alpha.bmp"), RG_OK);
  ASSERT_EQ(converter_->count, 3);

  const InputFileEntry* rgb = converter_->GetEntry(0);
  EXPECT_EQ(plat::WString(rgb->sourcePath), Path("rgb.bmp"));
  EXPECT_EQ(plat::WString(rgb->sourceName), u"rgb.bmp");
  EXPECT_EQ(rgb->width, 5);
  EXPECT_EQ(rgb->height, 3);
  EXPECT_EQ(rgb->bitsPerPixel, 24);
  EXPECT_EQ(rgb->fileSize, std::filesystem::file_size(Sys("rgb.bmp")));
  EXPECT_EQ(rgb->sampleKind, 'b');
  EXPECT_EQ(rgb->iconKind, 0);
  EXPECT_EQ(rgb->hasAlpha, 0);
  EXPECT_EQ(rgb->adjustments, nullptr);  // no side file, no orientation: no record

  const InputFileEntry* bw = converter_->GetEntry(1);
  EXPECT_EQ(bw->bitsPerPixel, 1);
  EXPECT_EQ(bw->sampleKind, 'i');
  EXPECT_EQ(bw->iconKind, 1);

  EXPECT_EQ(converter_->GetEntry(2)->hasAlpha, 1);
}

TEST_F(AddInputFileTest, TheSameFileIsListedOnce) {
  Picture("a.bmp");
  Picture("b.bmp", 4, 3, 0x112233);
  MakeDir("sub");
  ASSERT_EQ(Add("a.bmp"), RG_OK);
  EXPECT_EQ(Add("a.bmp"), RG_NOTHING_TO_DO);
  // Another path to the same file: "." components, a hard link, a symbolic link.
  EXPECT_EQ(Add("sub/../a.bmp"), RG_NOTHING_TO_DO);
  ASSERT_EQ(link(Sys("a.bmp").c_str(), Sys("hard.bmp").c_str()), 0);
  EXPECT_EQ(Add("hard.bmp"), RG_NOTHING_TO_DO);
  ASSERT_EQ(symlink(Sys("a.bmp").c_str(), Sys("soft.bmp").c_str()), 0);
  EXPECT_EQ(Add("soft.bmp"), RG_NOTHING_TO_DO);
  // Linux names differ by case: another file is another entry.
  Picture("A.bmp");
  EXPECT_EQ(Add("A.bmp"), RG_OK);
  EXPECT_EQ(Add("b.bmp"), RG_OK);
  EXPECT_EQ(converter_->count, 3);
}

TEST_F(AddInputFileTest, UnreadableFilesAreNotAddedAndShownOnlyWhenAsked) {
  plat::ui::test::EnsureApplication();
  WriteBytes(Sys("junk.jpg"), std::vector<uint8_t>(100, 0x11));
  plat::ui::test::ScriptedPrompts prompts;
  EXPECT_EQ(Add("junk.jpg", false), RG_E_UNKNOWNFORMAT);
  EXPECT_TRUE(prompts.Asked().empty());
  EXPECT_EQ(Add("junk.jpg", true), RG_E_UNKNOWNFORMAT);
  EXPECT_EQ(Add("missing.bmp", true), RG_E_OPEN);
  ASSERT_EQ(prompts.Asked().size(), 2u);
  EXPECT_EQ(prompts.Asked()[0].title, u"Error - Calvix");
  EXPECT_NE(prompts.Asked()[0].text.find(u"Unknown file format"), plat::WString::npos);
  EXPECT_NE(prompts.Asked()[1].text.find(u"Couldn't open file"), plat::WString::npos);
  EXPECT_EQ(converter_->count, 0);
}

// A side file with red 1.5 (clamped to 1.0) and contrast 0.3.
std::vector<uint8_t> SideFile() {
  std::vector<uint8_t> entries;
  const auto entry = [&entries](const char* key, float value) {
    entries.insert(entries.end(), key, key + 4);
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    Put32(entries, bits);
  };
  entry("CRED", 1.5f);
  entry("CCTR", 0.3f);
  std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
  Put32(b, static_cast<uint32_t>(4 + 8 + entries.size()));
  b.insert(b.end(), {'L', 'V', 'A', 'D', 'L', 'A', 'D', 'J'});
  Put32(b, static_cast<uint32_t>(entries.size()));
  b.insert(b.end(), entries.begin(), entries.end());
  return b;
}

TEST_F(AddInputFileTest, ASideFileGivesTheEntryItsAdjustments) {
  Picture("p.bmp");
  WriteBytes(Sys("p.bmp.lva"), SideFile());
  ASSERT_EQ(Add("p.bmp"), RG_OK);
  const ColorAdjustments* a = converter_->GetEntry(0)->adjustments;
  ASSERT_NE(a, nullptr);
  EXPECT_FLOAT_EQ(a->red, 1.0f);
  EXPECT_FLOAT_EQ(a->contrast, 0.3f);
  EXPECT_EQ(a->activeColorCount, 2u);
}

TEST_F(AddInputFileTest, TheFilesFolderBecomesTheFirstRecentFolder) {
  MakeDir("pictures");
  Picture("pictures/p.bmp");
  ASSERT_EQ(Add("pictures/p.bmp"), RG_OK);
  char16_t first[kPathLength] = {};
  ASSERT_TRUE(g_AppSettings.LastPathsW.Get(0, first));
  EXPECT_EQ(plat::WString(first), Path("pictures/"));
}

TEST_F(AddInputFileTest, ClearingFreesEveryEntry) {
  Picture("a.bmp");
  ASSERT_EQ(Add("a.bmp"), RG_OK);
  converter_->GetEntry(0)->SetNameOverride(u"x");
  converter_->ClearInputList();
  EXPECT_EQ(converter_->count, 0);
  EXPECT_EQ(Add("a.bmp"), RG_OK);  // no longer listed
  EXPECT_EQ(converter_->GetEntry(0)->nameOverride, nullptr);
  EXPECT_EQ(Live(), 1);
}

// Adding a file looks up the identity of that file alone, however many files of the same size
// are listed: before, every listed file of its size was looked up again, so that a folder of
// n pictures cost n^2 / 2 look-ups.
int g_idLookups = 0;
bool CountedFileId(const char16_t* path, plat::FileId* id) {
  ++g_idLookups;
  return plat::GetFileId(path, id);
}

// The name of the i-th picture of that test: p<i>.bmp.
std::string Numbered(int i) { return std::string("p").append(std::to_string(i)) + ".bmp"; }

TEST_F(AddInputFileTest, AddingAFileLooksUpNoListedFile) {
  constexpr int kFiles = 300;
  MakeDir("sub");
  for (int i = 0; i < kFiles; ++i) Picture(Numbered(i));
  const InputFileIdProc previous = g_InputFileId;
  g_InputFileId = CountedFileId;
  g_idLookups = 0;
  for (int i = 0; i < kFiles; ++i) ASSERT_EQ(Add(Numbered(i)), RG_OK);
  EXPECT_EQ(g_idLookups, kFiles);
  // The same paths again are found by path, without a look-up; other paths to the same files
  // by the identity of the file named alone.
  g_idLookups = 0;
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_EQ(Add(Numbered(i)), RG_NOTHING_TO_DO);
    ASSERT_EQ(Add("sub/../" + Numbered(i)), RG_NOTHING_TO_DO);
  }
  EXPECT_EQ(g_idLookups, kFiles);
  g_InputFileId = previous;
  EXPECT_EQ(converter_->count, kFiles);
}

// A scan lists each real folder once, however many links lead to it: levels d1 ... d7, each
// holding one picture and three links to the next level. Following every link listed the last
// folder 3^6 times, and each listing looked its picture up again under another path.
TEST_F(AddInputFileTest, AScanListsEachRealFolderOnce) {
  constexpr int kLevels = 7;
  for (int i = 1; i <= kLevels; ++i) {
    const std::string level = "tree/d" + std::to_string(i);
    MakeDir(level);
    Picture(level + "/" + Numbered(i));
  }
  for (int i = 1; i < kLevels; ++i)
    for (const char* link : {"/l1", "/l2", "/l3"})
      ASSERT_EQ(symlink(Sys("tree/d" + std::to_string(i + 1)).c_str(),
                        Sys("tree/d" + std::to_string(i) + link).c_str()),
                0);
  const InputFileIdProc previous = g_InputFileId;
  g_InputFileId = CountedFileId;
  g_idLookups = 0;
  AddDirectoryBlock block;
  block.recurse = 1;
  converter_->ScanDirectory(Path("tree").c_str(), &block);
  g_InputFileId = previous;
  EXPECT_EQ(converter_->count, kLevels);
  EXPECT_EQ(g_idLookups, kLevels);
  EXPECT_TRUE(converter_->rejected.empty());
}

}  // namespace
