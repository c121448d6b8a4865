// Non-ASCII text in EXIF and TIFF "ASCII" tags: other programs store UTF-8 there, older ones
// Windows-1252. We read either and write UTF-8, and other programs read our text back unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../support/FormatTestSupport.h"
#include "core/image/Image.h"
#include "core/text/TextConvert.h"
#include "core/text/TextInfo.h"
#include "formats/codecs/tiff/TiffPrimitives.h"
#include "formats/framework/FormatModules.h"

namespace {

using fmttest::Capture;
using fmttest::HaveTool;
using fmttest::RunShell;

std::string Utf8(const std::u16string& s) {
  std::string out(s.size() * 3 + 1, '\0');
  Utf16ToUtf8(out.data(), s.c_str(), out.size(), -1);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Names as people write them: Latin-1 letters, Latin Extended-A beyond Windows-1252, and CJK.
const char* const kArtist = "Ana N\xC3\xBA\xC3\xB1" "ez";                // Ana Núñez
const char* const kCopyright = "\xC2\xA9 2026 \xC5\x81ukasz \xC5\xBB\xC3\xB3\xC5\x82w";  // © 2026 Łukasz Żółw
const char* const kMake = "\xE4\xB8\xAD\xE6\x96\x87 Optics";               // 中文 Optics
const char* const kModel = "Caf\xC3\xA9 \xE2\x82\xAC" "5";                  // Café €5
const char* const kDescription = "Stra\xC3\x9F" "e in K\xC3\xB6ln";         // Straße in Köln

struct TagCase {
  TextField field;
  const char* exiftoolTag;
  const char* exiv2Key;
  const char* text;
};
const TagCase kTags[] = {
    {TF_AUTHOR, "Artist", "Exif.Image.Artist", kArtist},
    {TF_COPYRIGHT, "Copyright", "Exif.Image.Copyright", kCopyright},
    {TF_MANUFACTURER, "Make", "Exif.Image.Make", kMake},
    {TF_MODEL, "Model", "Exif.Image.Model", kModel},
    {TF_COMMENT, "ImageDescription", "Exif.Image.ImageDescription", kDescription},
};

TEST(AsciiTagText, KindIsUtf8OnlyForWellFormedNonAsciiUtf8) {
  struct {
    const char* name;
    std::string bytes;
    RawTextKind kind;
  } cases[] = {
      {"plain ASCII", "Maker Co", RAW_CP1252},
      {"UTF-8 Latin-1 letters", kArtist, RAW_UTF8},
      {"UTF-8 CJK", kMake, RAW_UTF8},
      {"UTF-8 outside the BMP", "x \xF0\x9F\x98\x80", RAW_UTF8},
      {"Windows-1252 accents", "Ana N\xFA\xF1" "ez", RAW_CP1252},
      {"Windows-1252 euro and quotes", "\x80 5 \x93q\x94", RAW_CP1252},
      {"sequence cut at the end", "Caf\xC3", RAW_CP1252},
      {"overlong slash", "a\xC0\xAF", RAW_CP1252},
      {"encoded surrogate", "a\xED\xA0\x80", RAW_CP1252},
      {"beyond U+10FFFF", "a\xF4\x90\x80\x80", RAW_CP1252},
      {"stray continuation byte", "a\xA9", RAW_CP1252},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AsciiTagTextKind(c.bytes.c_str(), static_cast<uint32_t>(c.bytes.size())), c.kind)
        << c.name;
    EXPECT_EQ(AsciiTagTextKind(c.bytes.c_str(), 0), c.kind) << c.name << " (NUL-terminated)";
  }
  // Only the counted bytes are looked at: a valid prefix before bytes that would break it.
  const std::string cut = std::string(kArtist) + "\xFF";
  EXPECT_EQ(AsciiTagTextKind(cut.c_str(), static_cast<uint32_t>(std::strlen(kArtist))), RAW_UTF8);
}

TEST(AsciiTagText, FieldsReadUtf8AndKeepReadingWindows1252) {
  rgFileTextInfo info;
  const std::string utf8 = kArtist;
  const std::string cp1252 = "Ana N\xFA\xF1" "ez \x80";
  SetAsciiTagField(&info, 315, utf8.c_str(), static_cast<uint32_t>(utf8.size() + 1));
  SetAsciiTagField(&info, 33432, cp1252.c_str(), static_cast<uint32_t>(cp1252.size() + 1));
  EXPECT_EQ(Utf8(info.Get(TF_AUTHOR)), kArtist);
  EXPECT_EQ(Utf8(info.Get(TF_COPYRIGHT)), "Ana N\xC3\xBA\xC3\xB1" "ez \xE2\x82\xAC");
}

TEST(AsciiTagText, WrittenAsUtf8) {
  rgImageTextInfo info;
  std::u16string wide(64, u'\0');
  Utf8ToUtf16(wide.data(), kCopyright, wide.size(), -1);
  info.Set(TF_COPYRIGHT, wide.c_str());
  AsciiTagList list;
  BuildAsciiTagList(&list, &info);
  ASSERT_EQ(list.count, 1u);
  EXPECT_EQ(std::string(list.entries[0].data), kCopyright);
  EXPECT_EQ(list.entries[0].count, std::strlen(kCopyright) + 1);
}

class ExifUtf8Files : public ::testing::Test {
 protected:
  void SetUp() override { RegisterAllFormats(); }
  std::string Path(const std::string& name) const { return dir_.Path(name); }

  // A small picture of ours in the given format with every case's text set.
  std::string WriteOurs(const char16_t* extension, const char16_t* option) {
    rgImage* image = fmttest::MakeBgraImage(24, 16, fmttest::TestPattern(24, 16));
    EXPECT_NE(image, nullptr);
    if (!image) return {};
    for (const auto& c : kTags) {
      std::u16string wide(128, u'\0');
      Utf8ToUtf16(wide.data(), c.text, wide.size(), -1);
      image->GetTextInfo()->Set(c.field, wide.c_str());
    }
    std::u16string ext(extension);
    const std::string path = Path("ours." + std::string(ext.begin(), ext.end()));
    const EngineResult r = fmttest::WriteWith(extension, image, path, option, CF_RGB24);
    image->Release();
    EXPECT_EQ(r, RG_OK);
    return path;
  }

  fmttest::TempDir dir_;
};

// Files tagged by exiftool and by exiv2 (both store UTF-8) read with the right text, in JPEG
// and TIFF alike.
TEST_F(ExifUtf8Files, TextWrittenByOtherProgramsReadsRight) {
  const bool exiftool = HaveTool("exiftool"), exiv2 = HaveTool("exiv2");
  if (!exiftool && !exiv2) GTEST_SKIP() << "neither exiftool nor exiv2 installed";
  ASSERT_TRUE(RunShell("convert-im6.q16 -size 32x24 gradient:red-blue '" + Path("base.jpg") +
                       "' && convert-im6.q16 -size 32x24 gradient:red-blue '" + Path("base.tif") +
                       "'"));
  for (const char* ext : {"jpg", "tif"}) {
    for (int tool = 0; tool < 2; ++tool) {
      if ((tool == 0 && !exiftool) || (tool == 1 && !exiv2)) continue;
      const std::string path = Path(std::string(tool ? "exiv2." : "exiftool.") + ext);
      ASSERT_TRUE(RunShell("cp '" + Path(std::string("base.") + ext) + "' '" + path + "'"));
      std::string command;
      for (const auto& c : kTags) {
        command += tool ? " -M\"set " + std::string(c.exiv2Key) + " Ascii " + c.text + "\""
                        : " '-EXIF:" + std::string(c.exiftoolTag) + "=" + c.text + "'";
      }
      command = tool ? "exiv2" + command + " '" + path + "'"
                     : "exiftool -q -q -overwrite_original" + command + " '" + path + "'";
      ASSERT_TRUE(RunShell(command)) << command;
      fmttest::Decoded d;
      ASSERT_TRUE(fmttest::OpenFile(d, path)) << path;
      for (const auto& c : kTags) {
        EXPECT_EQ(Utf8(d.Field(c.field)), c.text) << path << " " << c.exiftoolTag;
      }
    }
  }
}

// Our JPEG (EXIF in APP1) and TIFF (IFD0 tags) output shows the same text in exiftool and
// exiv2, and exiftool's validation has nothing to say about it.
TEST_F(ExifUtf8Files, OurTextReadsBackInOtherPrograms) {
  if (!HaveTool("exiftool") || !HaveTool("exiv2")) GTEST_SKIP() << "exiftool or exiv2 missing";
  struct {
    const char16_t* extension;
    const char16_t* option;
  } outputs[] = {{u"jpg", u"Normal, by Quality:"}, {u"tiff", u"Uncompressed"}};
  for (const auto& o : outputs) {
    const std::string path = WriteOurs(o.extension, o.option);
    ASSERT_FALSE(path.empty());
    for (const auto& c : kTags) {
      std::string byExiftool =
          Capture("exiftool -s3 -EXIF:" + std::string(c.exiftoolTag) + " '" + path + "'");
      while (!byExiftool.empty() && byExiftool.back() == '\n') byExiftool.pop_back();
      EXPECT_EQ(byExiftool, c.text) << path << " " << c.exiftoolTag;
      const std::string byExiv2 = Capture("exiv2 -q -Pv -K " + std::string(c.exiv2Key) + " '" + path + "'");
      EXPECT_EQ(byExiv2.substr(0, byExiv2.find_last_not_of(" \n") + 1), c.text)
          << path << " " << c.exiv2Key;
    }
    // Every warning about the JPEG; for TIFF, those about its text (the TIFF writer's other
    // tags are not what this checks).
    std::string validation = Capture("exiftool -validate -warning -a '" + path + "' 2>&1");
    if (std::u16string(o.extension) != u"jpg") {
      std::string textWarnings;
      size_t at = 0;
      while ((at = validation.find("Warning", at)) != std::string::npos) {
        const size_t end = validation.find('\n', at);
        const std::string line = validation.substr(at, end - at);
        for (const auto& c : kTags) {
          if (line.find(c.exiftoolTag) != std::string::npos) textWarnings += line + "\n";
        }
        if (line.find("UTF") != std::string::npos || line.find("ASCII") != std::string::npos ||
            line.find("nvalid") != std::string::npos) {
          textWarnings += line + "\n";
        }
        at = end;
      }
      validation = textWarnings;
    }
    EXPECT_EQ(validation.find("arning"), std::string::npos) << path << "\n" << validation;
  }
}

// PNG text: Latin-1 text in tEXt, anything beyond it in iTXt; both read back the same in
// exiftool and in our reader.
TEST_F(ExifUtf8Files, PngTextRoundTrip) {
  if (!HaveTool("exiftool")) GTEST_SKIP() << "exiftool missing";
  const std::string path = WriteOurs(u"png", u"Normal");
  ASSERT_FALSE(path.empty());
  fmttest::Decoded d;
  ASSERT_TRUE(fmttest::OpenFile(d, path));
  // PNG keywords exist for the author, the copyright and the description.
  for (const auto& c : kTags) {
    if (c.field == TF_MANUFACTURER || c.field == TF_MODEL) continue;
    EXPECT_EQ(Utf8(d.Field(c.field)), c.text) << c.exiftoolTag;
  }
  const std::string all = Capture("exiftool -a -s -PNG:all '" + path + "' 2>&1");
  for (const char* text : {kArtist, kCopyright, kDescription}) {
    EXPECT_NE(all.find(text), std::string::npos) << text << " in\n" << all;
  }
}

}  // namespace
