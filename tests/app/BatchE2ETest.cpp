// The built program converting files unattended: `calvix -SILENT preset.cvp folder-or-files...`
// on fixtures written with the program's own BMP writer, checked by the files, the log, the
// index and the exit status.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "MemoryCgroup.h"
#include "ProgramRunner.h"
#include "ProgramTestSupport.h"
#include "app/Batch.h"
#include "core/foundation/ColorFormat.h"
#include "formats/framework/FormatModules.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/ImageLoader.h"

namespace {

using apptest::AppTest;
namespace fs = std::filesystem;

using apptest::RunProgram;
using apptest::RunResult;

struct BmpInfo {
  int32_t width = 0, height = 0;
  uint16_t bits = 0;
  uint32_t compression = 0;
};

class BatchE2ETest : public apptest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    bmp_ = g_FormatRegistry.FindFormatByExtension(u"x.bmp", true);
    ASSERT_GE(bmp_, 0);
  }

  // An image of w x h written with the program's own BMP writer (24-bit).
  void WriteBmp(const std::string& path, uint32_t w, uint32_t h) const {
    apptest::WritePatternBmp(path, w, h, bmp_);
  }

  static BmpInfo ReadBmpInfo(const std::string& path) {
    BmpInfo info;
    std::ifstream in(path, std::ios::binary);
    std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (d.size() < 34 || d.compare(0, 2, "BM") != 0) return info;
    auto u32 = [&](size_t o) {
      return static_cast<uint32_t>(static_cast<uint8_t>(d[o])) |
             static_cast<uint32_t>(static_cast<uint8_t>(d[o + 1])) << 8 |
             static_cast<uint32_t>(static_cast<uint8_t>(d[o + 2])) << 16 |
             static_cast<uint32_t>(static_cast<uint8_t>(d[o + 3])) << 24;
    };
    info.width = static_cast<int32_t>(u32(18));
    info.height = static_cast<int32_t>(u32(22));
    if (info.height < 0) info.height = -info.height;
    info.bits = static_cast<uint16_t>(u32(28) & 0xFFFF);
    info.compression = u32(30);
    return info;
  }

  // A preset with a BMP row 0, the log on (more options on, so that leaving the output-options
  // page keeps it), and the given keys on top.
  std::string Preset(const std::map<std::string, std::string>& keys,
                     const std::string& name = "preset.cvp") const {
    std::map<std::string, std::string> all = OneRowPreset(bmp_, "Normal", CF_RGB24);
    for (const auto& [k, v] : keys) all[k] = v;
    return WritePreset(all, name);
  }

  RunResult Run(std::vector<std::string> args, int timeoutSeconds = 60,
                const std::string& cwd = std::string()) const {
    args.insert(args.begin(), {program_, "-SILENT"});
    args.insert(args.begin(), launcher_.begin(), launcher_.end());
    std::vector<std::string> all = ProgramEnvironment();
    all.insert(all.end(), env_.begin(), env_.end());
    return RunProgram(args, all, timeoutSeconds, cwd);
  }

  std::string Log() const { return ReadFile(root_ + "/bin/Calvix.log"); }

  // The next runs go through strace, which writes the files they open into trace.
  void TraceOpensInto(const std::string& trace) {
    // The leak checker of a sanitizer build cannot run under a tracer: it is left off there.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string noLeakCheck =
        "ASAN_OPTIONS=" + std::string(asan && asan[0] ? std::string(asan) + ":" : "") +
        "detect_leaks=0";
    launcher_ = {"/usr/bin/strace", "-f",  "-qq",       "-e", "trace=open,openat",
                 "-E",              noLeakCheck, "-o", trace};
  }

  std::set<std::string> Tree(const std::string& folder) const {
    std::set<std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.is_regular_file()) files.insert(fs::relative(e.path(), folder).string());
    return files;
  }

  int32_t bmp_ = -1;
  std::vector<std::string> launcher_;  // what the program is started through (none: directly)
  std::vector<std::string> env_;       // more of the program's environment
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(BatchE2ETest, FitsAndScalesEveryInput) {
  struct Image {
    const char* name;
    uint32_t w, h;
  };
  const Image images[] = {{"wide.bmp", 64, 48}, {"square.bmp", 40, 40}, {"small.bmp", 20, 10},
                          {"odd.bmp", 641, 4}};
  for (const Image& i : images) WriteBmp(src_ + i.name, i.w, i.h);

  struct Case {
    const char* what;
    std::map<std::string, std::string> keys;
    std::map<std::string, std::pair<int, int>> sizes;
  };
  const Case cases[] = {
      {"fit into 32 x 32, never enlarged",
       {{"eResize", "2"}, {"iResizeX", "32"}, {"iResizeY", "32"}, {"bResizeOnlyDown", "1"},
        {"bResizeKeepAspect", "1"}},
       {{"wide.bmp", {32, 24}}, {"square.bmp", {32, 32}}, {"small.bmp", {20, 10}},
        {"odd.bmp", {32, 1}}}},
      {"fit enlarging without aspect",
       {{"eResize", "2"}, {"iResizeX", "30"}, {"iResizeY", "20"}, {"bResizeOnlyDown", "0"},
        {"bResizeKeepAspect", "0"}},
       {{"wide.bmp", {30, 20}}, {"square.bmp", {30, 20}}, {"small.bmp", {30, 20}},
        {"odd.bmp", {30, 20}}}},
      {"factor one half", {{"eResize", "1"}, {"i3ResizeFactor", "50000"}},
       {{"wide.bmp", {32, 24}}, {"square.bmp", {20, 20}}, {"small.bmp", {10, 5}},
        {"odd.bmp", {320, 2}}}},
      {"factor one leaves the sizes", {{"eResize", "1"}, {"i3ResizeFactor", "100000"}},
       {{"wide.bmp", {64, 48}}, {"square.bmp", {40, 40}}, {"small.bmp", {20, 10}},
        {"odd.bmp", {641, 4}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    fs::remove(root_ + "/bin/Calvix.log");
    const RunResult run = Run({Preset(c.keys), src_});
    ASSERT_EQ(run.status, kExitOk) << run.err;
    EXPECT_TRUE(Contains(run.out, "Calvix:  Converted 4 out of 4 files!")) << run.out;
    for (const auto& [name, size] : c.sizes) {
      const BmpInfo info = ReadBmpInfo(out_ + name);
      EXPECT_EQ(info.width, size.first) << name;
      EXPECT_EQ(info.height, size.second) << name;
      EXPECT_EQ(info.bits, 24) << name;
    }
    const std::string log = Log();
    EXPECT_TRUE(Contains(log, "Calvix log file\r\n\r\n-- ")) << log;
    EXPECT_TRUE(Contains(log, "\r\n\r\nOutput format 0: Windows bitmap format (Normal - 0 - "
                              "24-bit clr)\r\n\r\n"))
        << log;
    for (const Image& i : images) {
      EXPECT_TRUE(Contains(log, "Reading:  " + src_ + i.name + "\r\nWriting: " + out_ + i.name +
                                    "\r\nResult: Ok.\r\n\r\n"))
          << log;
    }
    EXPECT_TRUE(Contains(log, "Batch finished.\r\n"));
  }
}

// Large inputs: the batch holds the picture it works on and the one read ahead, not copies of
// them. Measured against a run on a tiny file, so that the program's own size does not count; the
// limit (three decoded pictures and a half) lies between a correct batch (about two and a few
// megabytes) and one that copies its pictures or keeps them cached (five and more).
TEST_F(BatchE2ETest, PeakMemoryStaysNearTwoPictures) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
#else
  constexpr uint32_t kW = 3000, kH = 2000;
  constexpr long kDecodedKiB = long{kW} * kH * 4 / 1024;
  for (int i = 0; i < 4; ++i) WriteBmp(src_ + "big/" + std::to_string(i) + ".bmp", kW, kH);
  WriteBmp(src_ + "tiny/t.bmp", 8, 8);
  const std::map<std::string, std::string> fit = {{"eResize", "2"}, {"iResizeX", "600"},
                                                  {"iResizeY", "600"}, {"bResizeKeepAspect", "1"},
                                                  {"bCreateLogFile", "0"}};
  const RunResult tiny = Run({Preset(fit), src_ + "tiny"});
  ASSERT_EQ(tiny.status, kExitOk) << tiny.err;
  fs::remove_all(out_);
  const RunResult big = Run({Preset(fit), src_ + "big"});
  ASSERT_EQ(big.status, kExitOk) << big.err;
  EXPECT_EQ(Tree(out_).size(), 4u);
  ASSERT_GT(tiny.peakKiB, 0);
  EXPECT_LT(big.peakKiB - tiny.peakKiB, kDecodedKiB * 7 / 2)
      << "peak " << big.peakKiB << " KiB, program alone " << tiny.peakKiB << " KiB, one picture "
      << kDecodedKiB << " KiB";
#endif
}

// Inputs written by another program (ImageMagick): 24-bit, 16-colour palette, RLE8, 32-bit.
TEST_F(BatchE2ETest, ConvertsBitmapsOfAnotherWriter) {
  if (std::system("command -v convert-im6.q16 >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ImageMagick (convert-im6.q16) is not installed";
  struct Fixture {
    const char* name;
    const char* options;
  };
  const Fixture fixtures[] = {{"rgb.bmp", "BMP3:"},
                              {"pal.bmp", "-type Palette -colors 16 BMP3:"},
                              {"rle.bmp", "-type Palette -colors 200 -compress RLE BMP3:"},
                              {"argb.bmp", "-alpha set -channel A -evaluate set 50% +channel BMP:"}};
  for (const Fixture& f : fixtures) {
    const std::string command = "convert-im6.q16 -size 50x30 gradient:red-blue " +
                                std::string(f.options) + src_ + f.name + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  const RunResult run = Run({Preset({{"eResize", "1"}, {"i3ResizeFactor", "50000"}}), src_});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  for (const Fixture& f : fixtures) {
    const BmpInfo info = ReadBmpInfo(out_ + f.name);
    EXPECT_EQ(info.width, 25) << f.name;
    EXPECT_EQ(info.height, 15) << f.name;
    EXPECT_EQ(info.bits, 24) << f.name;
  }
  EXPECT_TRUE(Contains(run.out, "Converted 4 out of 4 files!")) << run.out;
}

TEST_F(BatchE2ETest, KeepsTheLowerSubDirectoryLevels) {
  WriteBmp(src_ + "a/b/x.bmp", 8, 8);
  WriteBmp(src_ + "a/y.bmp", 8, 8);
  struct Case {
    int levels;
    std::set<std::string> files;
  };
  const Case cases[] = {
      {-1, {"b/x.bmp", "a/y.bmp"}},
      {-2, {"a/b/x.bmp", "src/a/y.bmp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.levels);
    fs::remove_all(out_);
    const RunResult run = Run({Preset({{"bKeepSubDirs", "1"},
                                       {"iKeepSubDirLevels", std::to_string(c.levels)},
                                       {"bCreateLogFile", "0"}}),
                               "-RECURSE", src_});
    ASSERT_EQ(run.status, kExitOk) << run.err;
    EXPECT_EQ(Tree(out_), c.files);
  }
  EXPECT_FALSE(fs::exists(root_ + "/bin/Calvix.log"));  // no log was asked for
}

TEST_F(BatchE2ETest, WritesEachFormatIntoItsOwnSubDirectory) {
  WriteBmp(src_ + "p.bmp", 10, 6);
  // Two rows: the multiple-formats page is shown, and presses Next by itself like the others.
  const RunResult run = Run({Preset({{"iOutFormats", "2"},
                                     {"iFormatId1", std::to_string(bmp_)},
                                     {"szSubFormat1", "RLE compressed"},
                                     {"iColorFormat1", "128"},
                                     {"bMultiOutInSubDirs", "1"}}),
                             src_ + "p.bmp"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(Tree(out_), (std::set<std::string>{
                            "Windows bitmap format - Normal - 24-bit clr/p.bmp",
                            "Windows bitmap format - RLE compressed - 256 clrs/p.bmp"}));
  const BmpInfo rle = ReadBmpInfo(out_ + "Windows bitmap format - RLE compressed - 256 clrs/p.bmp");
  EXPECT_EQ(rle.bits, 8);
  EXPECT_EQ(rle.compression, 1u);  // RLE8
  EXPECT_TRUE(Contains(Log(), "Output format 1: Windows bitmap format (RLE compressed - 0 - "
                              "256 clrs)\r\n"));
  EXPECT_TRUE(Contains(run.out, "Converted 2 out of 2 files!"));
}

TEST_F(BatchE2ETest, FoldsOutputNamesToAscii) {
  WriteBmp(src_ + "caf\xC3\xA9 \xC3\xB7 \xC3\x86.bmp", 4, 4);  // "café ÷ Æ.bmp"
  const RunResult run = Run({Preset({{"bUseAsciiFileNames", "1"}}), src_});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(Tree(out_), (std::set<std::string>{"cafe _ A.bmp"}));
}

// "\" and ":" are characters of Linux file names: they never split a name into folders, in the
// output names, the kept sub-directories and the links of the index.
TEST_F(BatchE2ETest, OnlySlashesSeparateFolders) {
  WriteBmp(src_ + "x.bmp", 4, 4);
  WriteBmp(src_ + "a:x.bmp", 6, 4);
  WriteBmp(src_ + "b\\x.bmp", 10, 4);
  RunResult run = Run({Preset({}), src_});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(Tree(out_), (std::set<std::string>{"x.bmp", "a:x.bmp", "b\\x.bmp"}));
  EXPECT_EQ(ReadBmpInfo(out_ + "x.bmp").width, 4);
  EXPECT_EQ(ReadBmpInfo(out_ + "a:x.bmp").width, 6);
  EXPECT_EQ(ReadBmpInfo(out_ + "b\\x.bmp").width, 10);

  fs::remove_all(out_);
  WriteBmp(root_ + "/deep/c\\d/y:z.bmp", 16, 8);
  run = Run({Preset({{"bIndex", "1"},
                     {"iOutFormats", "2"},
                     {"iFormatId1", std::to_string(bmp_)},
                     {"szSubFormat1", "Normal"},
                     {"iColorFormat1", "16384"},
                     {"bKeepSubDirs", "1"},
                     {"iKeepSubDirLevels", "-1"},
                     {"index.szIconSubdir", "ico"},
                     {"index.iResizeX", "8"},
                     {"index.iResizeY", "8"}}),
             "-RECURSE", root_ + "/deep"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(Tree(out_),
            (std::set<std::string>{"index.html", "c\\d/y:z.bmp", "c\\d/ico/y:z.bmp"}));
  const std::string html = ReadFile(out_ + "index.html");
  EXPECT_TRUE(Contains(html, "href=\"c%5Cd/y%3Az.bmp\"")) << html;
  EXPECT_TRUE(Contains(html, "src=\"c%5Cd/ico/y%3Az.bmp\"")) << html;
}

// The frames or pages of a file as ImageMagick counts them (0 when it cannot read it).
int CountPictures(const std::string& path) {
  const std::string command = "identify-im6.q16 '" + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return 0;
  int lines = 0;
  for (int c; (c = std::fgetc(pipe)) != EOF;)
    if (c == '\n') ++lines;
  pclose(pipe);
  return lines;
}

// A source whose pages or frames an output does not all hold is kept, and the log says why.
TEST_F(BatchE2ETest, DeletesNoSourceWhosePagesOrFramesWereDropped) {
  if (std::system("command -v convert-im6.q16 >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ImageMagick (convert-im6.q16) is not installed";
  const std::string fixtures = root_ + "/fixtures/";
  fs::create_directories(fixtures);
  const std::string make =
      "cd '" + fixtures + "' && convert-im6.q16 -size 20x10 xc:red xc:green xc:blue -depth 8 "
      "pages.tif && convert-im6.q16 -delay 10 -size 20x10 xc:red xc:green xc:blue -loop 0 "
      "anim.gif";
  ASSERT_EQ(std::system(make.c_str()), 0);
  ASSERT_EQ(CountPictures(fixtures + "pages.tif"), 3);
  const int32_t tif = g_FormatRegistry.FindFormatByExtension(u"x.tiff", true);
  const int32_t gif = g_FormatRegistry.FindFormatByExtension(u"x.gif", true);
  ASSERT_GE(tif, 0);
  ASSERT_GE(gif, 0);

  struct Case {
    const char* input;
    int32_t format;
    const char* option;
    const char* color;
    const char* output;
    bool deleted;
  };
  const Case cases[] = {
      {"pages.tif", bmp_, "Normal", "16384", "pages.bmp", false},
      {"anim.gif", bmp_, "Normal", "16384", "anim.bmp", false},
      {"pages.tif", tif, "LZW compressed", "16384", "pages.tiff", true},
      {"anim.gif", gif, "Normal", "128", "anim.gif", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " to " + c.output);
    fs::remove_all(out_);
    fs::remove(root_ + "/bin/Calvix.log");
    fs::copy_file(fixtures + c.input, src_ + c.input, fs::copy_options::overwrite_existing);
    const RunResult run = Run({Preset({{"bDeleteSrcFiles", "1"},
                                       {"iFormatId0", std::to_string(c.format)},
                                       {"szSubFormat0", c.option},
                                       {"iColorFormat0", c.color}}),
                               src_ + c.input});
    ASSERT_EQ(run.status, kExitOk) << run.err;
    ASSERT_TRUE(fs::exists(out_ + c.output));
    EXPECT_EQ(!fs::exists(src_ + c.input), c.deleted);
    if (c.deleted) {
      EXPECT_EQ(CountPictures(out_ + c.output), 3);
    } else {
      EXPECT_TRUE(Contains(Log(), "Source kept: " + out_ + c.output +
                                      " holds 1 of the 3 pages or frames of the source\r\n"))
          << Log();
    }
  }
}

// An unattended run deletes sources only when its own preset asks for it, and a preset carries
// the parameter of each row.
TEST_F(BatchE2ETest, AnUnattendedRunDoesWhatItsPresetSays) {
  WriteBmp(src_ + "one.bmp", 4, 4);
  WriteBmp(src_ + "two.bmp", 4, 4);
  RunResult run = Run({Preset({{"bDeleteSrcFiles", "1"}}), src_ + "one.bmp"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_FALSE(fs::exists(src_ + "one.bmp"));
  ASSERT_TRUE(Contains(ReadFile(SettingsFile()), "\"bDeleteSrcFiles\"=hex:01"));
  // The stored switch is on, but this preset does not mention it.
  run = Run({Preset({{"bDeleteSrcFiles", kNoKey}}), src_ + "two.bmp"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_TRUE(fs::exists(out_ + "two.bmp"));
  EXPECT_TRUE(fs::exists(src_ + "two.bmp"));
  EXPECT_TRUE(Contains(Log(), "Source files are kept: the preset of this unattended run does "
                              "not set bDeleteSrcFiles=1.\r\n"));

  if (std::system("command -v identify-im6.q16 >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ImageMagick (identify-im6.q16) is not installed";
  const int32_t jpg = g_FormatRegistry.FindFormatByExtension(u"x.jpg", true);
  ASSERT_GE(jpg, 0);
  struct Case {
    std::string param;
    std::string quality;
  };
  const Case cases[] = {{kNoKey, "75"}, {"30", "30"}, {"95", "95"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality);
    fs::remove_all(out_);
    run = Run({Preset({{"iFormatId0", std::to_string(jpg)},
                       {"szSubFormat0", "Normal, by Quality:"},
                       {"iCompParam0", c.param}}),
               src_ + "two.bmp"});
    ASSERT_EQ(run.status, kExitOk) << run.err;
    const std::string command = "identify-im6.q16 -format %Q '" + out_ + "two.jpg'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char text[32] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, pipe);
    pclose(pipe);
    EXPECT_EQ(std::string(text, n), c.quality);
  }
}

// An output name that is a symbolic link is replaced as a link; the file it points to keeps its
// bytes.
TEST_F(BatchE2ETest, NoWriteGoesThroughASymbolicLink) {
  const int32_t jpg = g_FormatRegistry.FindFormatByExtension(u"x.jpg", true);
  ASSERT_GE(jpg, 0);
  const std::string notes = root_ + "/home/notes.txt";
  WriteBmp(src_ + "photo.bmp", 8, 8);
  struct Case {
    const char* what;
    std::string link;
    bool inSource;
  };
  const Case cases[] = {{"in the source folder", src_ + "photo.jpg", true},
                        {"in the output folder", out_ + "photo.jpg", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(notes, "my notes");
    fs::create_directories(fs::path(c.link).parent_path());
    fs::remove(c.link);
    fs::create_symlink(notes, c.link);
    const RunResult run = Run({Preset({{"iFormatId0", std::to_string(jpg)},
                                       {"szSubFormat0", "Normal, by Quality:"},
                                       {"bNoOverwritePrompt", "1"},
                                       {"bSaveInSrcDirs", c.inSource ? "1" : "0"}}),
                               src_ + "photo.bmp"});
    ASSERT_EQ(run.status, kExitOk) << run.err;
    EXPECT_EQ(ReadFile(notes), "my notes");
    EXPECT_FALSE(fs::is_symlink(c.link));
    EXPECT_EQ(ReadFile(c.link).substr(0, 2), "\xFF\xD8");
    fs::remove(c.link);
  }
}

// Output folders are used as they are up to the system's limit of a path, and refused beyond.
TEST_F(BatchE2ETest, LongOutputFoldersAreNeverCut) {
  WriteBmp(src_ + "x.bmp", 4, 4);
  std::string relative;
  for (int i = 0; i < 6; ++i) relative += std::string(60, static_cast<char>('a' + i)) + "/";
  const std::string folder = root_ + "/long/" + relative;  // over 360 characters
  RunResult run = Run({Preset({{"szOutDir", folder}}), src_});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(Tree(root_ + "/long"), (std::set<std::string>{relative + "x.bmp"}));

  std::string tooLong = root_ + "/toolong";
  while (tooLong.size() < 4200) tooLong += "/" + std::string(200, 'n');
  fs::remove(root_ + "/bin/Calvix.log");
  run = Run({Preset({{"szOutDir", tooLong}}), src_});
  EXPECT_EQ(run.status, kExitOutputFolder) << run.err;
  EXPECT_TRUE(Contains(run.err, "The output directory's path is too long")) << run.err;
  EXPECT_TRUE(Contains(Log(), "The output directory's path is too long"));
  EXPECT_FALSE(fs::exists(root_ + "/toolong"));
}

TEST_F(BatchE2ETest, ReportsFilesThatCannotBeRead) {
  WriteBmp(src_ + "good.bmp", 16, 16);
  WriteBmp(src_ + "cut.bmp", 64, 64);
  const std::string whole = ReadFile(src_ + "cut.bmp");
  WriteFile(src_ + "cut.bmp", whole.substr(0, whole.size() / 3));  // header intact, pixels cut
  WriteFile(src_ + "text.bmp", "this is no picture");              // never enters the list
  const RunResult run = Run({Preset({}), src_ + "good.bmp", src_ + "cut.bmp", src_ + "text.bmp"});
  EXPECT_EQ(run.status, kExitFailures) << run.err;
  EXPECT_EQ(Tree(out_), (std::set<std::string>{"good.bmp"}));
  EXPECT_TRUE(Contains(Log(), "Reading:  " + src_ + "cut.bmp\r\nError: Corrupted, truncated or "
                              "malformed file\r\n"))
      << Log();
  // A named file that cannot be added is reported with its path, logged and counted.
  EXPECT_TRUE(Contains(run.err, "Calvix: Unknown file format: " + src_ + "text.bmp\n")) << run.err;
  EXPECT_TRUE(Contains(Log(), "Reading:  " + src_ + "text.bmp\r\nError: Unknown file format: " +
                                  src_ + "text.bmp\r\n"))
      << Log();
  EXPECT_TRUE(Contains(run.out, "Calvix:  Converted 1 out of 3 files, 2 files skipped!"))
      << run.out;
}

TEST_F(BatchE2ETest, AnEmptyListEndsTheRunWithItsOwnStatus) {
  const RunResult run = Run({Preset({})});
  EXPECT_EQ(run.status, kExitEmptyList) << run.err;
  EXPECT_TRUE(Contains(run.err, "You must add at least one file")) << run.err;
  EXPECT_TRUE(Tree(out_).empty());
  // A named file that is missing says why the list is empty, and the run failed.
  const RunResult missing = Run({Preset({}), root_ + "/nothing-here.bmp"});
  EXPECT_EQ(missing.status, kExitFailures) << missing.err;
  EXPECT_TRUE(Contains(missing.err, "Calvix: Couldn't open file: " + root_ +
                                        "/nothing-here.bmp (No such file or directory)\n"))
      << missing.err;
  EXPECT_TRUE(Contains(missing.err, "You must add at least one file")) << missing.err;
  EXPECT_TRUE(Contains(Log(), "Error: Couldn't open file: " + root_ + "/nothing-here.bmp"));
  EXPECT_TRUE(Tree(out_).empty());
}

TEST_F(BatchE2ETest, AnInvalidOutputFolderEndsTheRun) {
  WriteBmp(src_ + "x.bmp", 4, 4);
  WriteFile(root_ + "/taken", "a file");
  struct Case {
    std::string folder;
    std::string message;
  };
  // The folder that cannot be made is named, with the system's reason.
  const Case cases[] = {
      {"", "You must select an output directory first!"},
      {root_ + "/taken/", "Couldn't create output directory! " + root_ + "/taken (Not a directory)"},
      {root_ + "/taken/sub/",
       "Couldn't create output directory! " + root_ + "/taken/sub (Not a directory)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    fs::remove(root_ + "/bin/Calvix.log");
    const RunResult run = Run({Preset({{"szOutDir", c.folder}}), src_});
    EXPECT_EQ(run.status, kExitOutputFolder) << run.err;
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    EXPECT_TRUE(Contains(Log(), c.message + "\r\n"));
    EXPECT_FALSE(fs::exists(out_));
  }
  // A missing folder is made without a question.
  const RunResult run = Run({Preset({{"szOutDir", root_ + "/new/out"}}), src_});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_TRUE(fs::exists(root_ + "/new/out/x.bmp"));
}

TEST_F(BatchE2ETest, ScansFoldersWithRecursionAndSeveralFilters) {
  for (const char* name : {"a.bmp", "b.dib", "c.rle", "X.BMP", "sub/d.bmp", "sub/e.rle",
                           "sub/f.dib", ".hidden/g.bmp"})
    WriteBmp(src_ + name, 4, 4);
  WriteBmp(root_ + "/other/h.bmp", 4, 4);
  WriteBmp(root_ + "/other/deep/i.bmp", 4, 4);
  const RunResult run = Run({Preset({}), "-FILTER", "*.bmp; *.rle", "-RECURSE", src_,
                             root_ + "/other"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  // The filter holds for both folders, the recursion only for the first; hidden folders are
  // never scanned.
  EXPECT_EQ(Tree(out_), (std::set<std::string>{"a.bmp", "c.bmp", "X.bmp", "d.bmp", "e.bmp",
                                               "h.bmp"}));
}

// The links and thumbnails of the index, every one of which must name a file that was written.
TEST_F(BatchE2ETest, TheIndexLinksTheFilesThatWereWritten) {
  WriteBmp(src_ + "p/a b.bmp", 64, 32);
  WriteBmp(src_ + "q/\xC3\xA9t\xC3\xA9&co.bmp", 30, 60);  // "été&co.bmp"
  const RunResult run = Run({Preset({{"bIndex", "1"},
                                     {"iOutFormats", "2"},
                                     {"iFormatId1", std::to_string(bmp_)},
                                     {"szSubFormat1", "Normal"},
                                     {"iColorFormat1", "16384"},
                                     {"bKeepSubDirs", "1"},
                                     {"iKeepSubDirLevels", "-1"},
                                     {"index.szIconSubdir", "ico"},
                                     {"index.iResizeX", "16"},
                                     {"index.iResizeY", "16"},
                                     {"index.bUseValidURIs", "1"},
                                     {"index.bUseAsciiFileNames", "1"},
                                     {"index.bFileName", "1"},
                                     {"index.iCols", "6"}}),
                             "-RECURSE", src_});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(Tree(out_), (std::set<std::string>{"index.html", "p/a b.bmp", "p/ico/a b.bmp",
                                               "q/ete&co.bmp", "q/ico/ete&co.bmp"}));
  EXPECT_EQ(ReadBmpInfo(out_ + "p/ico/a b.bmp").width, 16);
  EXPECT_EQ(ReadBmpInfo(out_ + "p/ico/a b.bmp").height, 8);
  EXPECT_EQ(ReadBmpInfo(out_ + "q/ico/ete&co.bmp").width, 8);

  const std::string html = ReadFile(out_ + "index.html");
  EXPECT_TRUE(Contains(html, "<A href=\"p/a%20b.bmp\" target=_blank><IMG src=\"p/ico/a%20b.bmp\" "
                             "width=16 height=8 border=1><BR></A>a b<BR>\r\n"))
      << html;
  EXPECT_TRUE(Contains(html, "<A href=\"q/ete%26co.bmp\" target=_blank><IMG "
                             "src=\"q/ico/ete%26co.bmp\" width=8 height=16 border=1><BR></A>"
                             "\xE9t\xE9&amp;co<BR>\r\n"))
      << html;
  // Every link and image source names a file that exists, relative to the index.
  int checked = 0;
  for (const std::string key : {"href=\"", "src=\""}) {
    for (size_t at = html.find(key); at != std::string::npos; at = html.find(key, at + 1)) {
      const size_t start = at + key.size();
      const std::string value = html.substr(start, html.find('"', start) - start);
      std::string path;
      for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size()) {
          path.push_back(static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16)));
          i += 2;
        } else {
          path.push_back(value[i]);
        }
      }
      EXPECT_TRUE(fs::exists(out_ + path)) << value;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 4);
}

// A PPM (P6, maxval 255) read back into bytes; empty when the file is not one.
std::vector<uint8_t> ReadPpm(const std::string& text, int* w, int* h) {
  int width = 0, height = 0, maxval = 0, consumed = 0;
  if (std::sscanf(text.c_str(), "P6 %d %d %d%n", &width, &height, &maxval, &consumed) != 3 ||
      maxval != 255)
    return {};
  const size_t start = static_cast<size_t>(consumed) + 1;
  const size_t bytes = static_cast<size_t>(width) * height * 3;
  if (text.size() < start + bytes) return {};
  *w = width;
  *h = height;
  return std::vector<uint8_t>(text.begin() + start, text.begin() + start + bytes);
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  if (sum == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * a.size() / sum);
}

// JPEG inputs of every kind the decoder takes, made by cjpeg and jpegtran, convert unattended to
// BMP with the pixels djpeg decodes (up to the in-block chroma upsampling).
TEST_F(BatchE2ETest, JpegInputsConvertToBmp) {
  for (const char* tool : {"/usr/bin/cjpeg", "/usr/bin/djpeg", "/usr/bin/jpegtran",
                           "/usr/bin/convert-im6.q16"})
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed";
  const int w = 97, h = 61;
  std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      ppm.push_back(static_cast<char>(x * 255 / (w - 1)));
      ppm.push_back(static_cast<char>(y * 255 / (h - 1)));
      ppm.push_back(static_cast<char>(128 + 100 * std::sin((x + y) * 0.15)));
    }
  const std::string work = root_ + "/jpeg/";
  fs::create_directories(work);
  WriteFile(work + "in.ppm", ppm);
  struct Kind {
    const char* name;
    const char* command;  // makes src/<name>.jpg from in.ppm (or from base.jpg)
    double minPsnr;
  } kinds[] = {
      {"baseline420", "cjpeg -quality 90 -sample 2x2 in.ppm", 40},
      {"baseline444", "cjpeg -quality 90 -sample 1x1 in.ppm", 45},
      {"grey", "cjpeg -quality 90 -grayscale in.ppm", 60},
      {"progressive", "cjpeg -quality 90 -progressive in.ppm", 40},
      {"arithmetic", "cjpeg -quality 90 -arithmetic in.ppm", 40},
      {"restart", "cjpeg -quality 90 -restart 1 in.ppm", 40},
  };
  for (const Kind& k : kinds) {
    const std::string command = "cd '" + work + "' && " + k.command + " > '" + src_ + k.name +
                                ".jpg' && djpeg -dct int -ppm '" + src_ + k.name + ".jpg' > '" +
                                work + k.name + ".ref.ppm'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  const RunResult run = Run({Preset({}), src_});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const std::string bmp = out_ + k.name + ".bmp";
    ASSERT_TRUE(fs::exists(bmp));
    const std::string toPpm = "convert-im6.q16 '" + bmp + "' -depth 8 ppm:'" + work + k.name +
                              ".out.ppm'";
    ASSERT_EQ(std::system(toPpm.c_str()), 0);
    // djpeg writes PGM for grey; bring the reference to three channels too.
    const std::string refPpm = "convert-im6.q16 '" + work + k.name + ".ref.ppm' -depth 8 -type "
                               "TrueColor ppm:'" + work + k.name + ".ref3.ppm'";
    ASSERT_EQ(std::system(refPpm.c_str()), 0);
    int ow = 0, oh = 0, rw = 0, rh = 0;
    const auto out = ReadPpm(ReadFile(work + k.name + ".out.ppm"), &ow, &oh);
    const auto ref = ReadPpm(ReadFile(work + k.name + ".ref3.ppm"), &rw, &rh);
    ASSERT_FALSE(out.empty());
    ASSERT_FALSE(ref.empty());
    ASSERT_EQ(ow, w);
    ASSERT_EQ(oh, h);
    ASSERT_EQ(rw, w);
    EXPECT_GE(Psnr(out, ref), k.minPsnr);
  }
}

// ---- inputs that could block, odd names, and inputs that cannot be added ----------------------

// A tree of `levels` folders d1 ... dn below base, each holding one picture and three symbolic
// links to the next folder (no loop): a scan that follows every link lists the last folder
// 3^(n-1) times.
void MakeLinkedLevels(const std::string& base, int levels) {
  for (int i = 1; i <= levels; ++i) fs::create_directories(base + "/d" + std::to_string(i));
  for (int i = 1; i < levels; ++i)
    for (const char* link : {"/l1", "/l2", "/l3"})
      fs::create_directory_symlink(base + "/d" + std::to_string(i + 1),
                                   base + "/d" + std::to_string(i) + link);
}

// Creates a chain of folders below base whose full path is longer than the system takes in one
// call, and returns the deepest folder's path (folder by folder, relative to each other, since no
// single call can name it).
std::string MakeDeepFolder(const std::string& base, size_t minLength) {
  const std::string part(200, 'p');
  std::string path = base;
  int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
  while (fd >= 0 && path.size() <= minLength) {
    mkdirat(fd, part.c_str(), 0700);
    const int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    path += "/" + part;
  }
  if (fd >= 0) close(fd);
  return path;
}

// Copies a file into a folder that only a descriptor can reach.
void CopyIntoDeepFolder(const std::string& base, const std::string& deep, const std::string& name,
                        const std::string& bytes) {
  int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
  for (size_t at = base.size() + 1; fd >= 0 && at < deep.size();) {
    const size_t end = std::min(deep.find('/', at), deep.size());
    const int next = openat(fd, deep.substr(at, end - at).c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    at = end + 1;
  }
  ASSERT_GE(fd, 0);
  const int file = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  close(fd);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(file);
}

// Removes a chain made by MakeDeepFolder from the bottom up (remove_all cannot name its files).
void RemoveDeepFolder(const std::string& base) {
  const std::string part(200, 'p');
  for (;;) {
    std::vector<int> fds{open(base.c_str(), O_RDONLY | O_DIRECTORY)};
    while (fds.back() >= 0) fds.push_back(openat(fds.back(), part.c_str(), O_RDONLY | O_DIRECTORY));
    fds.pop_back();
    if (fds.size() < 2) {
      for (int fd : fds) close(fd);
      return;
    }
    // The deepest folder: empty it, then remove it from its parent.
    const int deepest = fds.back();
    if (DIR* dir = fdopendir(dup(deepest))) {
      while (const dirent* e = readdir(dir))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
          unlinkat(deepest, e->d_name, 0);
      closedir(dir);
    }
    unlinkat(fds[fds.size() - 2], part.c_str(), AT_REMOVEDIR);
    for (int fd : fds) close(fd);
  }
}

TEST_F(BatchE2ETest, FifosAndDevicesNeverBlockTheRun) {
  WriteBmp(src_ + "good.bmp", 8, 8);
  // Each case is run with a short limit: a run that waits on the FIFO is killed and fails.
  struct Case {
    const char* what;
    std::vector<std::string> inputs;  // besides good.bmp
    int status;
    std::string stderrLine;   // a line the error output must hold (empty: none)
    std::string summary;
  };
  const std::string fifo = src_ + "pipe.bmp";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Case cases[] = {
      {"a FIFO named", {fifo}, kExitFailures,
       "Calvix: Couldn't open file: " + fifo + " (Not a regular file)\n",
       "Converted 1 out of 2 files, 1 file skipped!"},
      {"a device named", {"/dev/zero"}, kExitFailures,
       "Calvix: Couldn't open file: /dev/zero (Not a regular file)\n",
       "Converted 1 out of 2 files, 1 file skipped!"},
      // A scan skips it quietly, but counts it.
      {"a FIFO in a scanned folder", {}, kExitOk, "", "Converted 1 out of 2 files, 1 file skipped!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    std::vector<std::string> args = {Preset({})};
    if (c.inputs.empty()) {
      args.push_back(src_);
    } else {
      args.push_back(src_ + "good.bmp");
      for (const std::string& in : c.inputs) args.push_back(in);
    }
    const RunResult run = Run(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(Tree(out_), (std::set<std::string>{"good.bmp"}));
    if (!c.stderrLine.empty()) {
      EXPECT_TRUE(Contains(run.err, c.stderrLine)) << run.err;
    }
    EXPECT_TRUE(Contains(run.out, c.summary)) << run.out;
  }
  // A FIFO in the place of a picture's colour-adjustment side file is no side file.
  fs::remove(fifo);
  ASSERT_EQ(mkfifo((src_ + "good.bmp.lva").c_str(), 0600), 0);
  fs::remove_all(out_);
  const RunResult run = Run({Preset({}), src_ + "good.bmp"});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(Tree(out_), (std::set<std::string>{"good.bmp"}));
}

TEST_F(BatchE2ETest, EachRealFolderIsScannedOnce) {
  // 13 levels of three links each: every link followed made 3^12 listings of the last folder
  // (41 s); each folder is now listed once, by its identity (the scan's own test counts the
  // look-ups). The time limit of the run is a hang guard.
  MakeLinkedLevels(root_ + "/tree", 13);
  for (int i = 1; i <= 13; ++i) WriteBmp(root_ + "/tree/d" + std::to_string(i) + "/p" + std::to_string(i) + ".bmp", 4, 4);
  const RunResult run = Run({Preset({}), "-RECURSE", root_ + "/tree"}, 300);
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(Tree(out_).size(), 13u);
  EXPECT_TRUE(Contains(run.out, "Converted 13 out of 13 files!")) << run.out;
}

// Every input of a one-row batch is opened once: the list's look at it, the read, the
// read-ahead of the next file and the index's resolution all use that one opening. Counted by
// strace where it is installed and may trace.
TEST_F(BatchE2ETest, EachInputIsOpenedOnce) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  const std::vector<std::string> names = {"a.bmp", "b.bmp", "c.bmp"};
  std::vector<std::string> args = {Preset({{"bIndex", "1"}, {"bImageRes", "1"}})};
  for (const std::string& n : names) {
    WriteBmp(src_ + n, 24, 16);
    args.push_back(src_ + n);
  }
  const std::string trace = root_ + "/opens.txt";
  TraceOpensInto(trace);
  const RunResult run = Run(args);
  if (!fs::exists(trace)) GTEST_SKIP() << "strace cannot trace here: " << run.err;
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(Tree(out_).count("a.bmp"), 1u);
  const std::string opens = ReadFile(trace);
  for (const std::string& n : names) {
    size_t count = 0;
    const std::string quoted = "\"" + src_ + n + "\"";
    for (size_t at = opens.find(quoted); at != std::string::npos; at = opens.find(quoted, at + 1))
      ++count;
    EXPECT_EQ(count, 1u) << n;
  }
}

// A silent batch shows nothing and starts no toolkit, whichever pages its settings lead through:
// it reads no font configuration and loads no toolkit plugin.
TEST_F(BatchE2ETest, ASilentRunStartsNoToolkit) {
  WriteBmp(src_ + "a.bmp", 24, 16);
  const std::string quiet = Preset({{"bShowMoreOptions", "0"}, {"bCreateLogFile", "0"}}, "quiet.cvp");
  struct Case {
    const char* what;
    std::string preset;
    std::set<std::string> outputs;  // among the files written
    bool log;
  } const cases[] = {
      {"output options only", quiet, {"a.bmp"}, false},
      {"two formats and the log",
       Preset({{"iOutFormats", "2"}, {"iFormatId1", std::to_string(bmp_)},
               {"szSubFormat1", "RLE compressed"}, {"iColorFormat1", "128"},
               {"bMultiOutInSubDirs", "1"}},
              "two.cvp"),
       {"Windows bitmap format - Normal - 24-bit clr/a.bmp",
        "Windows bitmap format - RLE compressed - 256 clrs/a.bmp"},
       true},
      {"the index", Preset({{"bIndex", "1"}}, "index.cvp"), {"a.bmp", "index.html"}, true},
  };
  // A font configuration that cannot be read: the font library would say so on the error output
  // if the toolkit started.
  env_ = {"FONTCONFIG_FILE=" + root_ + "/no-such/fonts.conf"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    fs::remove(root_ + "/bin/Calvix.log");
    const RunResult run = Run({c.preset, src_ + "a.bmp"});
    EXPECT_EQ(run.status, kExitOk) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(Contains(run.out, "Calvix:  Converted ")) << run.out;
    const std::set<std::string> written = Tree(out_);
    for (const std::string& o : c.outputs) EXPECT_EQ(written.count(o), 1u) << o;
    EXPECT_EQ(Contains(Log(), "Result: Ok."), c.log);
  }
  env_.clear();

  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  fs::remove_all(out_);
  const std::string trace = root_ + "/opens.txt";
  TraceOpensInto(trace);
  const RunResult run = Run({quiet, src_ + "a.bmp"});
  if (!fs::exists(trace)) GTEST_SKIP() << "strace cannot trace here: " << run.err;
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(Tree(out_), (std::set<std::string>{"a.bmp"}));
  // The libraries are linked and load; what the toolkit reads when it starts is not opened.
  std::istringstream lines(ReadFile(trace));
  for (std::string line; std::getline(lines, line);) {
    for (const char* part : {"/fonts", "fonts.conf", "/plugins/", ".ttf", ".otf", "/fontconfig/"})
      EXPECT_FALSE(Contains(line, part)) << line;
  }
}

TEST_F(BatchE2ETest, OddNamesAreConvertedWithTheirBytesKept) {
  WriteBmp(src_ + "-dash.bmp", 4, 4);
  WriteBmp(root_ + "/latin.bmp", 4, 4);
  fs::rename(root_ + "/latin.bmp", src_ + "caf\xE9.bmp");  // a Latin-1 name, not UTF-8
  // Named on the command line (the dash name relative to the working folder) ...
  RunResult run = Run({Preset({}), "-dash.bmp", src_ + "caf\xE9.bmp"}, 60, src_);
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(Tree(out_), (std::set<std::string>{"-dash.bmp", "caf\xE9.bmp"}));
  EXPECT_TRUE(Contains(run.out, "Converted 2 out of 2 files!")) << run.out;
  // ... and found by a scan.
  fs::remove_all(out_);
  run = Run({Preset({}), src_});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(Tree(out_), (std::set<std::string>{"-dash.bmp", "caf\xE9.bmp"}));
}

// A picture a scan finds under a path longer than the system allows cannot be read: that is a
// failure of the run, reported on the error output with the path and the system's reason, not
// a quiet skip.
TEST_F(BatchE2ETest, FilesTooDeepForTheSystemAreCountedNotDropped) {
  WriteBmp(src_ + "top.bmp", 4, 4);
  WriteBmp(root_ + "/deep.bmp", 4, 4);
  const std::string deep = MakeDeepFolder(src_.substr(0, src_.size() - 1), 4200);
  CopyIntoDeepFolder(src_.substr(0, src_.size() - 1), deep, "deep.bmp", ReadFile(root_ + "/deep.bmp"));
  const RunResult run = Run({Preset({}), "-RECURSE", src_});
  RemoveDeepFolder(src_.substr(0, src_.size() - 1));
  EXPECT_EQ(run.status, kExitFailures) << run.err;
  const std::string line = "Calvix: Couldn't open file: " + deep + "/deep.bmp (File name too long)\n";
  EXPECT_TRUE(Contains(run.err, line)) << run.err.substr(0, 600);
  EXPECT_EQ(Tree(out_), (std::set<std::string>{"top.bmp"}));
  EXPECT_TRUE(Contains(run.out, "Converted 1 out of 2 files, 1 file skipped!")) << run.out;
  EXPECT_TRUE(Contains(Log(), "deep.bmp (File name too long)")) << Log().substr(0, 2000);
}

// A picture the user may not read, or a sub-folder the user may not list, found by a scan, fails
// the run with a line on the error output; a file that is no picture is still passed over
// quietly. The program runs as an unprivileged user here, since root reads a file whatever its
// mode.
TEST_F(BatchE2ETest, APictureAScanMayNotReadFailsTheRun) {
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  constexpr uid_t kNobody = 65534;
  WriteBmp(src_ + "open.bmp", 4, 4);
  WriteBmp(src_ + "closed.bmp", 4, 4);
  WriteFile(src_ + "notes.bmp", "not a picture");
  const std::string preset = Preset({});
  fs::create_directories(out_);
  for (const std::string& dir : {root_, src_, root_ + "/bin"}) chmod(dir.c_str(), 0755);
  for (const std::string& file : {preset, src_ + "open.bmp", src_ + "notes.bmp", program_})
    chmod(file.c_str(), 0755);
  chmod((src_ + "closed.bmp").c_str(), 0);
  WriteBmp(src_ + "shut/inside.bmp", 4, 4);
  chmod((src_ + "shut").c_str(), 0);
  for (const char* dir : {"/bin", "/out", "/home", "/config", "/state", "/run"}) {
    fs::create_directories(root_ + dir);
    ASSERT_EQ(chown((root_ + dir).c_str(), kNobody, kNobody), 0) << dir;
  }
  launcher_ = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  const RunResult run = Run({preset, "-RECURSE", src_});
  chmod((src_ + "shut").c_str(), 0755);
  EXPECT_EQ(run.status, kExitFailures) << run.out << run.err;
  for (const char* name : {"closed.bmp", "shut"}) {
    const std::string line =
        "Calvix: Couldn't open file: " + src_ + name + " (Permission denied)\n";
    EXPECT_TRUE(Contains(run.err, line)) << run.err;
    EXPECT_TRUE(Contains(Log(), src_ + name + " (Permission denied)")) << Log();
  }
  EXPECT_FALSE(Contains(run.err, "notes.bmp")) << run.err;
  EXPECT_EQ(Tree(out_), (std::set<std::string>{"open.bmp"}));
}


// An arithmetic-coded grey JPEG whose frame header claims width x height: one scan of a few
// bytes, padded with zero data to the size a picture that large may plausibly take.
std::string ArithmeticJpeg(uint16_t width, uint16_t height) {
  std::string j = "\xFF\xD8";
  j += std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x08');              // DQT
  j += std::string("\xFF\xC9\x00\x0B\x08", 5);                                           // SOF9
  j += {static_cast<char>(height >> 8), static_cast<char>(height & 0xFF),
        static_cast<char>(width >> 8), static_cast<char>(width & 0xFF)};
  j += std::string("\x01\x01\x11\x00", 4);
  j += std::string("\xFF\xCC\x00\x06\x00\x10\x10\x05", 8);                             // DAC
  j += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);                    // SOS
  j += "\xE2\x40";
  j += std::string(470 - j.size() - 2, '\0');
  j += "\xFF\xD9";
  return j;
}

// In a process whose memory cgroup allows 1 GiB, pictures the batch would make itself and
// cannot hold fail their row as "Out of memory" (exit 2) and the batch goes on; before, the
// kernel killed the process while it filled them. An enlargement that fits still converts.
TEST_F(BatchE2ETest, PicturesBeyondTheMemoryLimitFailTheirRowOnly) {
  apptest::MemoryCgroup group(uint64_t{1} << 30);
  if (!group.Ok()) GTEST_SKIP() << "no memory cgroup can be made here: " << group.Why();
  launcher_ = group.Launcher();
  WriteBmp(src_ + "small.bmp", 64, 48);
  WriteFile(src_ + "huge.jpg", ArithmeticJpeg(65535, 32767));
  const std::map<std::string, std::string> enlarge = {
      {"eResize", "2"}, {"bResizeOnlyDown", "0"}, {"bResizeKeepAspect", "0"}};
  struct Case {
    const char* what;
    std::map<std::string, std::string> keys;
    std::vector<std::string> inputs;
    std::set<std::string> written;
  };
  const Case cases[] = {
      {"enlarged to 65535 x 65535", {{"iResizeX", "65535"}, {"iResizeY", "65535"}},
       {"small.bmp"}, {}},
      {"a border 20000 wide", {{"eFrameType", "1"}, {"iFrameWidth", "20000"}},
       {"small.bmp"}, {}},
      {"index thumbnails of 30000 x 30000",
       {{"bIndex", "1"}, {"index.iResizeX", "30000"}, {"index.iResizeY", "30000"},
        {"index.bResizeOnlyDown", "0"}},
       {"small.bmp"}, {"small.bmp"}},
      {"an arithmetic JPEG claiming 65535 x 32767", {}, {"huge.jpg", "small.bmp"},
       {"small.bmp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    fs::remove(root_ + "/bin/Calvix.log");
    // Runs share the stored settings: the border and the index are off unless a case sets them.
    std::map<std::string, std::string> keys = c.keys;
    keys.insert({"eFrameType", "0"});
    if (c.keys.count("iResizeX")) keys.insert(enlarge.begin(), enlarge.end());
    std::vector<std::string> args = {Preset(keys)};
    for (const std::string& input : c.inputs) args.push_back(src_ + input);
    const RunResult run = Run(args, 120);
    EXPECT_EQ(run.status, kExitFailures) << run.out << run.err;
    EXPECT_TRUE(Contains(Log(), "Out of memory")) << Log();
    EXPECT_TRUE(Contains(Log(), "Batch finished.")) << Log();
    std::set<std::string> written;
    for (const std::string& f : Tree(out_))
      if (f.size() > 4 && f.substr(f.size() - 4) == ".bmp") written.insert(f);
    EXPECT_EQ(written, c.written);
  }
  fs::remove_all(out_);
  std::map<std::string, std::string> fit = {{"eFrameType", "0"}, {"iResizeX", "6000"},
                                             {"iResizeY", "4000"}};
  fit.insert(enlarge.begin(), enlarge.end());
  const RunResult fits = Run({Preset(fit), src_ + "small.bmp"}, 120);
  EXPECT_EQ(fits.status, kExitOk) << fits.out << fits.err << Log();
  const BmpInfo info = ReadBmpInfo(out_ + "small.bmp");
  EXPECT_EQ(info.width, 6000);
  EXPECT_EQ(info.height, 4000);
}


// A file name holding line breaks cannot forge lines of the log or of the error output: its
// control characters are written escaped. Before, "nl\nResult: Ok.\nfake.bmp" wrote a
// "Result: Ok." line of its own.
TEST_F(BatchE2ETest, NamesCannotForgeLinesOfTheLogOrTheErrorOutput) {
  WriteBmp(src_ + "nl\nResult: Ok.\nfake.bmp", 4, 4);
  const std::string missing = root_ + "/gone\nCalvix: Converted 9 out of 9 files!\r.bmp";
  const RunResult run = Run({Preset({}), src_ + "nl\nResult: Ok.\nfake.bmp", missing});
  EXPECT_EQ(run.status, kExitFailures) << run.err;
  EXPECT_EQ(Tree(out_), (std::set<std::string>{"nl\nResult: Ok.\nfake.bmp"}));
  const std::string log = Log();
  EXPECT_TRUE(Contains(log, "Reading:  " + src_ + "nl\\x0AResult: Ok.\\x0Afake.bmp\r\n")) << log;
  EXPECT_TRUE(Contains(log, "Writing: " + out_ + "nl\\x0AResult: Ok.\\x0Afake.bmp\r\n")) << log;
  size_t oks = 0;
  for (size_t at = log.find("\nResult: Ok."); at != std::string::npos;
       at = log.find("\nResult: Ok.", at + 1))
    ++oks;
  EXPECT_EQ(oks, 1u) << log;
  EXPECT_FALSE(Contains(log, "\nfake.bmp")) << log;
  EXPECT_TRUE(Contains(run.err, "gone\\x0ACalvix: Converted 9 out of 9 files!\\x0D.bmp")) << run.err;
  EXPECT_FALSE(Contains(run.err, "\nCalvix: Converted 9")) << run.err;
}

// A preset's output folder in Latin-1 (not UTF-8) names that folder, byte for byte. Before,
// the byte became U+FFFD and the run wrote into a folder of another name.
TEST_F(BatchE2ETest, APresetsFolderBytesAreKept) {
  WriteBmp(src_ + "a.bmp", 4, 4);
  const std::string folder = root_ + "/caf\xE9/";
  const RunResult run = Run({Preset({{"szOutDir", folder}}), src_});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_TRUE(fs::exists(folder + "a.bmp"));
  EXPECT_FALSE(fs::exists(root_ + "/caf\xEF\xBF\xBD"));
}


// With too few file descriptors the program does not start: one line on the error output and
// status 1. Before, the toolkit ended the process with a trap (status 133) below 13 descriptors,
// and with a few more the batch failed its files for want of a descriptor.
TEST_F(BatchE2ETest, TooFewFileDescriptorsStopTheStart) {
  WriteBmp(src_ + "a.bmp", 4, 4);
  const std::string preset = Preset({{"eFrameType", "0"}});
  struct Case {
    int descriptors;
    int status;
    bool message;
  };
  for (const Case& c : {Case{8, 1, true}, Case{13, 1, true}, Case{16, 1, true},
                        Case{64, kExitOk, false}}) {
    SCOPED_TRACE(c.descriptors);
    fs::remove_all(out_);
    launcher_ = {"/bin/sh", "-c", "ulimit -n " + std::to_string(c.descriptors) + " && exec \"$@\"",
                 "sh"};
    const RunResult run = Run({preset, src_ + "a.bmp"});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(Contains(run.err, "Calvix: could not start: "), c.message) << run.err;
    EXPECT_EQ(fs::exists(out_ + "a.bmp"), c.status == kExitOk);
  }
}

}  // namespace
