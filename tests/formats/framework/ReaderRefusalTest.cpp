// The variants that the README lists as refused by design, made by independent tools and opened
// as a user's file is (format found by the name's extension, then by content): each is known as
// its format and refused with "Unsupported file sub-format", not taken for an unknown or a
// damaged file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/FormatTestSupport.h"
#include "core/foundation/EngineResult.h"
#include "formats/framework/FormatModules.h"
#include "platform/WString.h"

namespace {

using namespace fmttest::basics;

std::string Expand(std::string s, const std::string& key, const std::string& value) {
  for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
  return s;
}

// Sets bits of byte at in the file (a header flag no tool writes).
bool SetBits(const std::string& path, size_t at, uint8_t bits) {
  std::vector<uint8_t> b = ReadFileBytes(path);
  if (b.size() <= at) return false;
  b[at] |= bits;
  WriteFileBytes(path, b);
  return true;
}

// Turns the baseline frame of a cjpeg file into a 12-bit extended one (the header is all the
// reader looks at before it refuses).
bool MakeTwelveBit(const std::string& path) {
  std::vector<uint8_t> b = ReadFileBytes(path);
  for (size_t i = 2; i + 4 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xC0) {
      b[i + 1] = 0xC1;
      b[i + 4] = 12;
      WriteFileBytes(path, b);
      return true;
    }
  }
  return false;
}

TEST(ReaderRefusals, ReadmeVariantsSayUnsupportedSubFormat) {
  RegisterAllFormats();
  const std::string magick = fmttest::kConvert;
  if (!HaveTool(magick)) GTEST_SKIP() << "ImageMagick missing";
  TempDir dir;
  const std::string src = dir.Path("src.ppm");
  ASSERT_TRUE(RunShell(magick + " -size 12x9 gradient:red-blue -depth 8 " + src));

  enum Fix { kNone, kRightToLeft, kTwelveBit };
  struct Case {
    const char* what;
    const char* file;  // name of the file made (its extension picks the format first)
    const char* tool;  // what the command needs besides ImageMagick ("" for nothing)
    const char* make;  // {M} ImageMagick, {P} Python with PIL, {src} a PPM, {out} the file
    Fix fix;
  } cases[] = {
      {"BigTIFF", "big.tif", "", "{M} {src} TIFF64:{out}", kNone},
      {"TIFF grey + alpha", "ga.tif", "", "{M} {src} -colorspace gray -alpha on -compress none {out}", kNone},
      {"TIFF 4-bit RGB", "rgb4.tif", "", "{M} {src} -depth 4 -compress none {out}", kNone},
      {"TIFF JPEG with alpha", "jpga.tif", "", "{M} {src} -alpha on -compress jpeg {out}", kNone},
      {"TGA 16-bit grey + alpha", "la.tga", "pil",
       "{P} -c \"from PIL import Image; Image.open('{src}').convert('LA').save('{out}')\"", kNone},
      {"TGA stored right to left", "rl.tga", "", "{M} {src} {out}", kRightToLeft},
      {"JPEG 12-bit", "twelve.jpg", "cjpeg", "cjpeg -outfile {out} {src}", kTwelveBit},
      {"Sun raster run-length", "rle.ras", "pnmtorast", "pnmtorast -rle {src} > {out}", kNone},
      {"PAM", "p.pam", "", "{M} {src} pam:{out}", kNone},
      {"PAM named as PNM", "p.pnm", "", "{M} {src} pam:{out}", kNone},
      {"16-bit ASCII PGM", "a16.pgm", "", "{M} {src} -colorspace gray -depth 16 -compress none pgm:{out}", kNone},
      {"16-bit ASCII PPM", "a16.ppm", "", "{M} {src} -depth 16 -compress none ppm:{out}", kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tool = c.tool;
    if (tool == "pil" ? PythonWithPil().empty() : (!tool.empty() && !HaveTool(tool))) {
      std::printf("skipped (%s missing): %s\n", c.tool, c.what);
      continue;
    }
    const std::string out = dir.Path(c.file);
    std::string command = Expand(c.make, "{M}", magick);
    command = Expand(command, "{P}", PythonWithPil());
    command = Expand(command, "{src}", src);
    command = Expand(command, "{out}", out);
    ASSERT_TRUE(RunShell(command)) << command;
    if (c.fix == kRightToLeft) {
      ASSERT_TRUE(SetBits(out, 17, 0x10));
    }
    if (c.fix == kTwelveBit) {
      ASSERT_TRUE(MakeTwelveBit(out));
    }
    fmttest::Decoded d = fmttest::DecodeFile(out);
    EXPECT_EQ(d.info, RG_E_UNSUPPORTED);
    EXPECT_EQ(plat::ToUtf8(GetErrorText(d.info)), "Unsupported file sub-format");
  }
}

}  // namespace
