// The built program run unattended (`calvix -SILENT preset.cvp inputs...`) on what users meet
// first: photos their camera turned, fitted into a box as they see them; file names in any
// script, which the log must name so that they can be found; hand-written presets that ask for a
// format Calvix does not have; and a picture of a variant Calvix refuses by design.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ProgramRunner.h"
#include "ProgramTestSupport.h"
#include "app/Batch.h"
#include "core/foundation/ColorFormat.h"
#include "formats/framework/FormatRegistry.h"

namespace {

namespace fs = std::filesystem;
using apptest::RunProgram;
using apptest::RunResult;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool HaveTool(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

struct Size {
  int32_t width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// The size in a BMP file's header; 0 x 0 when there is no BMP.
Size BmpSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (d.size() < 26 || d.compare(0, 2, "BM") != 0) return {};
  auto i32 = [&](size_t o) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(d[o])) |
                                static_cast<uint32_t>(static_cast<uint8_t>(d[o + 1])) << 8 |
                                static_cast<uint32_t>(static_cast<uint8_t>(d[o + 2])) << 16 |
                                static_cast<uint32_t>(static_cast<uint8_t>(d[o + 3])) << 24);
  };
  const int32_t h = i32(22);
  return {i32(18), h < 0 ? -h : h};
}

std::ostream& operator<<(std::ostream& out, const Size& s) {
  return out << s.width << " x " << s.height;
}

class BatchAsShownE2ETest : public apptest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    bmp_ = g_FormatRegistry.FindFormatByExtension(u"x.bmp", true);
    ASSERT_GE(bmp_, 0);
  }

  // A preset writing 24-bit BMP into out_ with the log on, and the given keys on top.
  std::string Preset(const std::map<std::string, std::string>& keys) const {
    std::map<std::string, std::string> all = OneRowPreset(bmp_, "Normal", CF_RGB24);
    for (const auto& [k, v] : keys) all[k] = v;
    return WritePreset(all);
  }

  RunResult Run(std::vector<std::string> args) const {
    args.insert(args.begin(), {program_, "-SILENT"});
    return RunProgram(args, ProgramEnvironment());
  }

  std::string Log() const { return ReadFile(root_ + "/bin/Calvix.log"); }

  int32_t bmp_ = -1;
};

// ---- photos turned by their camera, fitted into a box ------------------------------------------

// "To fit in" holds for the picture as it is shown: when the picture will be turned by a quarter
// (its own EXIF orientation, or the batch-wide orientation), the box is turned with it.
TEST_F(BatchAsShownE2ETest, AFitBoxHoldsForThePictureAsItIsShown) {
  if (!HaveTool("convert-im6.q16") || !HaveTool("exiftool"))
    GTEST_SKIP() << "ImageMagick or exiftool missing";
  struct Photo {
    const char* name;
    int width, height;
    int exifOrientation;  // 0: no tag
  };
  const Photo photos[] = {
      {"turned.jpg", 1600, 1200, 6},   // stored on its side, shown 1200 x 1600
      {"small.jpg", 640, 480, 6},      // shown 480 x 640: taller than the box
      {"left.jpg", 1600, 1200, 8},     // the other quarter turn
      {"upside.jpg", 1600, 1200, 3},   // a half turn keeps the sides
      {"plain.jpg", 1600, 1200, 0},
  };
  for (const Photo& p : photos) {
    const std::string path = src_ + p.name;
    std::string command = "convert-im6.q16 -size " + std::to_string(p.width) + "x" +
                          std::to_string(p.height) + " gradient:red-blue '" + path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    if (p.exifOrientation == 0) continue;
    command = "exiftool -q -overwrite_original -n -Orientation=" +
              std::to_string(p.exifOrientation) + " '" + path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  // Runs share the stored settings: every preset names the orientation.
  const std::map<std::string, std::string> fit = {
      {"eResize", "2"},         {"iResizeX", "800"},         {"iResizeY", "600"},
      {"bResizeOnlyDown", "1"}, {"bResizeKeepAspect", "1"}, {"eOrientation", "0"}};
  struct Case {
    const char* what;
    std::map<std::string, std::string> keys;
    std::map<std::string, Size> sizes;  // output name -> size as written (upright)
  };
  const Case cases[] = {
      {"fit 800 x 600, aspect kept, never enlarged",
       fit,
       {{"turned.bmp", {450, 600}},
        {"small.bmp", {450, 600}},
        {"left.bmp", {450, 600}},
        {"upside.bmp", {800, 600}},
        {"plain.bmp", {800, 600}}}},
      // A quarter turn for the whole batch: the photos stored on their side come out lying (two
      // quarter turns), the others standing.
      {"the same with the batch turned by a quarter",
       [&] {
         auto k = fit;
         k["eOrientation"] = "1";
         return k;
       }(),
       {{"turned.bmp", {800, 600}},
        {"small.bmp", {640, 480}},
        {"left.bmp", {800, 600}},
        {"upside.bmp", {450, 600}},
        {"plain.bmp", {450, 600}}}},
      {"fit without keeping the aspect",
       [&] {
         auto k = fit;
         k["bResizeKeepAspect"] = "0";
         return k;
       }(),
       {{"turned.bmp", {800, 600}}, {"small.bmp", {800, 600}}, {"plain.bmp", {800, 600}}}},
      {"resizing by a factor is not turned", {{"eResize", "1"}, {"i3ResizeFactor", "50000"}, {"eOrientation", "0"}},
       {{"turned.bmp", {600, 800}}, {"small.bmp", {240, 320}}, {"plain.bmp", {800, 600}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    const RunResult run = Run({Preset(c.keys), src_});
    ASSERT_EQ(run.status, kExitOk) << run.err;
    for (const auto& [name, size] : c.sizes) EXPECT_EQ(BmpSize(out_ + name), size) << name;
  }
}

// ---- the log names every file ------------------------------------------------------------------

// The log is UTF-8, as names are shown on Linux: a name in any script can be searched for in it.
// Control characters, and the bytes of a name that are not UTF-8, are written as "\xNN".
TEST_F(BatchAsShownE2ETest, TheLogNamesEveryFileInUtf8) {
  struct Name {
    std::string file;    // the bytes of the file's name
    std::string logged;  // what the log shows of it
  };
  const Name names[] = {
      {"g_\xE6\x97\xA5\xE6\x9C\xAC.bmp", "g_\xE6\x97\xA5\xE6\x9C\xAC.bmp"},  // Japanese
      {"caf\xC3\xA9 cr\xC3\xA8me.bmp", "caf\xC3\xA9 cr\xC3\xA8me.bmp"},      // accents
      {"smile \xF0\x9F\x98\x80.bmp", "smile \xF0\x9F\x98\x80.bmp"},           // beyond 16 bits
      {"latin1 \xE9.bmp", "latin1 \\xE9.bmp"},                                // not UTF-8
      {"two\nlines.bmp", "two\\x0Alines.bmp"},
  };
  for (const Name& n : names) {
    // Written under a plain name and renamed: the name's bytes go to the file system as they are.
    apptest::WritePatternBmp(root_ + "/plain.bmp", 8, 6, bmp_);
    fs::rename(root_ + "/plain.bmp", src_ + n.file);
  }
  const RunResult run = Run({Preset({{"bIndex", "1"}, {"iOutFormats", "2"},
                                     {"iFormatId1", std::to_string(bmp_)},
                                     {"szSubFormat1", "Normal"}, {"iColorFormat1", "0"},
                                     {"index.szIconSubdir", "thumbs"},
                                     {"index.bUseAsciiFileNames", "0"}}),
                             src_});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  const std::string log = Log();
  for (const Name& n : names) {
    EXPECT_TRUE(Contains(log, "Reading:  " + src_ + n.logged + "\r\nWriting: " + out_ + n.logged +
                                  "\r\nResult: Ok.\r\n"))
        << n.logged << "\n" << log;
  }
  // The index keeps its declared charset: what it cannot hold is a numeric reference.
  const std::string index = ReadFile(out_ + "index.html");
  EXPECT_TRUE(Contains(index, "charset=ISO-8859-1")) << index;
  EXPECT_TRUE(Contains(index, "g_&#26085;&#26412;<BR>")) << index;
  EXPECT_TRUE(Contains(index, "caf\xE9 cr\xE8me<BR>")) << index;
}

// ---- what a preset asks for is done, or the run says it cannot be -----------------------------

// A row whose format id names no output format is a start failure: one line naming the row and
// the value, exit status 1, nothing converted and nothing written.
TEST_F(BatchAsShownE2ETest, APresetRowWithoutAFormatConvertsNothing) {
  apptest::WritePatternBmp(src_ + "a.bmp", 8, 6, bmp_);
  const int32_t pastTheEnd = g_FormatRegistry.Count();
  const std::string bmp = std::to_string(bmp_);
  struct Case {
    const char* what;
    std::map<std::string, std::string> keys;
    std::string reported;  // the part of the line that names the row and the value
  };
  const Case cases[] = {
      {"one past the last format", {{"iFormatId0", std::to_string(pastTheEnd)}},
       "output format " + std::to_string(pastTheEnd) + " in row 0 (iFormatId0=" +
           std::to_string(pastTheEnd) + ")"},
      {"negative", {{"iFormatId0", "-1"}}, "output format -1 in row 0 (iFormatId0=-1)"},
      {"the second row",
       {{"iOutFormats", "2"}, {"iFormatId1", "400"}, {"szSubFormat1", "Normal"},
        {"iColorFormat1", "0"}},
       "output format 400 in row 1 (iFormatId1=400)"},
      {"an older preset's single row",
       {{"iFormatId0", kNoKey}, {"iFormatId", "77"}},
       "output format 77 in row 0 (iFormatId=77)"},
  };
  const std::string settings = root_ + "/config/Brenholt-Software/Calvix 5/settings.txt";
  const auto storedSettings = [&] {
    return fs::exists(settings) ? ReadFile(settings) : std::string("(none)");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    fs::remove(root_ + "/bin/Calvix.log");
    const std::string preset = Preset(c.keys);
    const RunResult run = Run({preset, src_});
    EXPECT_EQ(run.status, kExitStartFailed) << run.err;
    EXPECT_EQ(run.err, "Calvix: the preset " + preset + " asks for " + c.reported +
                           ", which does not exist; nothing was converted.\n");
    EXPECT_FALSE(fs::exists(out_));
    EXPECT_FALSE(Contains(Log(), "Writing:")) << Log();
    // The refused preset's other values are not stored either (no run has stored settings yet).
    EXPECT_FALSE(Contains(storedSettings(), "iFormatId0")) << storedSettings();
  }
  // A row beyond the preset's row count is not used: the run goes on.
  fs::remove_all(out_);
  const RunResult run = Run({Preset({{"iOutFormats", "1"}, {"iFormatId3", "400"}}), src_});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(BmpSize(out_ + "a.bmp"), (Size{8, 6}));
}

// A MacPaint picture without the version-2 header is a variant refused by design, reported as
// such rather than as a damaged file or one of an unknown format.
TEST_F(BatchAsShownE2ETest, AMacPaintPictureOfAnotherVersionIsARefusedVariant) {
  // Header (version word, then the patterns), then 720 rows of 72 bytes packed as literal runs.
  std::string rows;
  for (int y = 0; y < 720; ++y) {
    rows.push_back(71);
    for (int x = 0; x < 72; ++x) rows.push_back(static_cast<char>((x * 7 + y * 3) & 0xFF));
  }
  for (const int version : {0, 3}) {
    std::string file(4, '\0');
    file[3] = static_cast<char>(version);
    file += std::string(304, '\xFF') + std::string(204, '\0') + rows;
    file.resize(52757 + 300, '\0');
    WriteFile(src_ + "v" + std::to_string(version) + ".mac", file);
  }
  const RunResult run = Run({Preset({}), src_ + "v0.mac", src_ + "v3.mac"});
  EXPECT_EQ(run.status, kExitFailures) << run.err;
  const std::string log = Log();
  for (const char* name : {"v0.mac", "v3.mac"}) {
    EXPECT_TRUE(Contains(log, "Reading:  " + src_ + name + "\r\nError: Unsupported file sub-format"))
        << log;
  }
}

}  // namespace
