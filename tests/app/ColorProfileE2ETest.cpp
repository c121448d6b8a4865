// A colour profile through the whole program, run unattended as a user runs it: a photo with an
// Adobe RGB profile, resized, rotated, adjusted and framed, keeps the profile in its converted
// file and in the index's thumbnails; a grey picture written as colour loses its grey profile.
// exiftool, which nobody here wrote, reads the profiles back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "ProgramRunner.h"
#include "ProgramTestSupport.h"
#include "core/foundation/ColorFormat.h"
#include "formats/framework/FormatRegistry.h"

namespace {

namespace fs = std::filesystem;

const std::string kIccDir = "/usr/share/color/icc/ghostscript/";

bool Shell(const std::string& command) { return std::system(("( " + command + " ) >/dev/null 2>&1").c_str()) == 0; }

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The profile bytes exiftool extracts from path ("" for none).
std::string ExifProfile(const std::string& path) {
  const std::string tmp = path + ".icc-out";
  Shell("exiftool -b -ICC_Profile '" + path + "' > '" + tmp + "'");
  std::string bytes = Read(tmp);
  fs::remove(tmp);
  return bytes;
}

class ColorProfileE2ETest : public apptest::ProgramTest {
 protected:
  void SetUp() override {
    apptest::ProgramTest::SetUp();
    if (!Shell("command -v convert-im6.q16") || !Shell("command -v exiftool"))
      GTEST_SKIP() << "ImageMagick or exiftool missing";
    if (!fs::exists(kIccDir + "a98.icc") || !fs::exists(kIccDir + "sgray.icc"))
      GTEST_SKIP() << "the ghostscript profiles are missing (Debian package libgs-common)";
  }
};

TEST_F(ColorProfileE2ETest, ProcessingKeepsTheProfileAndThumbnailsTakeIt) {
  ASSERT_TRUE(Shell("convert-im6.q16 -size 96x64 gradient:red-blue -depth 8 -profile '" + kIccDir +
                    "a98.icc' -quality 95 '" + src_ + "photo.jpg'"));
  ASSERT_TRUE(Shell("convert-im6.q16 -size 40x30 gradient:white-black -colorspace gray -depth 8 "
                    "-profile '" + kIccDir + "sgray.icc' '" + src_ + "grey.png'"));
  const int32_t tiff = g_FormatRegistry.FindFormatByExtension(u"x.tiff", true);
  const int32_t jpg = g_FormatRegistry.FindFormatByExtension(u"x.jpg", true);
  ASSERT_GE(tiff, 0);
  // Row 0 the converted file, row 1 the index's thumbnails; every processing step on.
  auto keys = OneRowPreset(tiff, "LZW compressed", CF_RGB24);
  const std::map<std::string, std::string> more = {
      {"iOutFormats", "2"},
      {"iFormatId1", std::to_string(jpg)}, {"szSubFormat1", "Normal, by Quality:"},
      {"iColorFormat1", std::to_string(CF_RGB24)}, {"iCompParam1", "92"},
      {"eResize", "2"}, {"iResizeX", "48"}, {"iResizeY", "48"}, {"bResizeKeepAspect", "1"},
      {"bResizeOnlyDown", "0"},
      {"eOrientation", "1"}, {"iContrast", "20"}, {"iColor", "-15"},
      {"eFrameType", "1"}, {"iFrameWidth", "3"},
      {"bIndex", "1"}, {"index.szIconSubdir", "ico"}, {"index.iResizeX", "20"},
      {"index.iResizeY", "20"}, {"index.bFileName", "1"}, {"index.iCols", "4"},
  };
  for (const auto& [k, v] : more) keys[k] = v;
  const std::string preset = WritePreset(keys);
  const apptest::RunResult run =
      apptest::RunProgram({program_, "-SILENT", preset, src_}, ProgramEnvironment());
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  // Every file the run wrote, by name.
  std::map<std::string, std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(out_))
    if (e.is_regular_file()) written[e.path().filename().string() + " in " + e.path().parent_path().filename().string()] = e.path().string();
  const std::string a98 = Read(kIccDir + "a98.icc");
  int photos = 0, greys = 0;
  for (const auto& [name, path] : written) {
    if (name.rfind("index.html", 0) == 0) continue;
    SCOPED_TRACE(name);
    if (name.rfind("photo.", 0) == 0) {
      ++photos;
      EXPECT_EQ(ExifProfile(path), a98);
    } else if (name.rfind("grey.", 0) == 0) {
      ++greys;
      EXPECT_EQ(ExifProfile(path), "");  // grey profile, colour output
    }
  }
  // The converted file and the thumbnail of each.
  EXPECT_EQ(photos, 2) << ::testing::PrintToString(written);
  EXPECT_EQ(greys, 2);
  // The processing ran: 96 x 64 fitted into 48 x 48, turned upright, framed by 3 pixels.
  Shell("exiftool -s -s -s -ImageSize '" + out_ + "photo.tiff' > '" + out_ + "size.txt'");
  EXPECT_EQ(Read(out_ + "size.txt"), "38x54\n");
}

}  // namespace
