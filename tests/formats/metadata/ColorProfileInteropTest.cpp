// Colour profiles against tools nobody here wrote. ImageMagick makes the sources with `-profile`
// (JPEG, PNG, TIFF and PSD, an RGB and a grey profile of Debian's ghostscript package); we read
// each and write it as JPEG, PNG and TIFF. exiftool must find the same profile in the output,
// byte for byte, or none where the output's colour model differs; and ImageMagick, rendering
// source and output to sRGB through their profiles as a colour-managed viewer would, must see the
// same picture up to the output's own coding error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/FormatTestSupport.h"
#include "core/text/ColorProfile.h"
#include "core/text/TextInfo.h"
#include "formats/framework/FormatModules.h"

namespace {

using fmttest::Capture;
using fmttest::Decoded;
using fmttest::ReadFileBytes;
using fmttest::RunShell;

const std::string kIccDir = "/usr/share/color/icc/ghostscript/";
constexpr const char* kA98Name = "Artifex Software A98 ICC Profile";
constexpr const char* kGreyName = "Artifex Software sGray ICC Profile";
constexpr double kExact = 1e9;  // the PSNR given for equal pictures

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The profile description exiftool reads in path ("" for none).
std::string ExifDescription(const std::string& path) {
  std::string s = Capture("exiftool -s -s -s -ProfileDescription " + Quote(path));
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The profile bytes exiftool extracts from path (empty for none).
std::vector<uint8_t> ExifProfile(const std::string& path) {
  const std::string s = Capture("exiftool -b -ICC_Profile " + Quote(path));
  return std::vector<uint8_t>(s.begin(), s.end());
}

// The first picture of path as ImageMagick renders it to sRGB through its embedded profile (a
// picture without one is taken as sRGB): 8-bit R, G, B samples.
std::vector<uint32_t> RenderedToSrgb(const std::string& path) {
  const std::string ppm = Capture(fmttest::kConvert + std::string(" ") + Quote(path + "[0]") +
                                  " -intent relative -profile " + Quote(kIccDir + "srgb.icc") +
                                  " -type TrueColor -depth 8 ppm:-");
  const auto pnm = fmttest::ParsePnmSamples(std::vector<uint8_t>(ppm.begin(), ppm.end()));
  return pnm.ok ? pnm.samples : std::vector<uint32_t>();
}

double Psnr(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  if (sum == 0) return kExact;
  return 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

std::string Shown(double psnr) {
  if (psnr >= kExact) return "exact";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dB", psnr);
  return text;
}

class ProfileInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterAllFormats();
    if (!fmttest::HaveTool(fmttest::kConvert) || !fmttest::HaveTool("exiftool"))
      GTEST_SKIP() << "ImageMagick or exiftool missing";
    for (const char* name : {"a98.icc", "sgray.icc", "srgb.icc", "default_cmyk.icc"})
      if (!std::filesystem::exists(kIccDir + name))
        GTEST_SKIP() << kIccDir << name << " missing (Debian package libgs-common)";
    // The picture: smooth colour ramps, saturated enough that the profile's gamut shows.
    ASSERT_TRUE(RunShell(std::string(fmttest::kConvert) +
                         " -size 64x48 gradient:red-blue \\( -size 48x64 gradient:yellow-green "
                         "-rotate 90 \\) -compose multiply -composite -depth 8 " +
                         Quote(dir_.Path("rgb.ppm"))));
  }

  // A source made by ImageMagick from the picture: colour with a98, grey with sgray, CMYK
  // converted through the ghostscript CMYK profile (which JPEG splits into three segments).
  std::string Source(const std::string& name) {
    const std::string path = dir_.Path(name);
    if (std::filesystem::exists(path)) return path;
    std::string args;
    if (name.rfind("rgb.", 0) == 0) args = "-profile " + Quote(kIccDir + "a98.icc");
    if (name.rfind("grey.", 0) == 0) args = "-colorspace gray -profile " + Quote(kIccDir + "sgray.icc");
    if (name.rfind("cmyk.", 0) == 0)
      args = "-profile " + Quote(kIccDir + "srgb.icc") + " -profile " + Quote(kIccDir + "default_cmyk.icc");
    EXPECT_TRUE(RunShell(std::string(fmttest::kConvert) + " " + Quote(dir_.Path("rgb.ppm")) + " " +
                         args + " -quality 95 -depth 8 " + Quote(path)));
    return path;
  }

  // Writes image through the registry's writer of path's extension (all frames), with the
  // option's value (quality).
  EngineResult Write(rgImage* image, const std::string& path, const char16_t* option,
                     ColorFormat mask, int32_t value) {
    rgIFileWriter* writer = nullptr;
    EngineResult r = g_FormatRegistry.CreateWriterForFile(&writer, plat::FromUtf8(path).c_str(), -1);
    if (Failed(r)) return r;
    r = writer->Write(image, option, mask, value, true, 0, nullptr);
    writer->Release();
    return r;
  }

  fmttest::TempDir dir_;
};

struct ConversionCase {
  const char* source;     // made by Source
  const char* output;     // file name: its extension picks the writer
  const char16_t* option;
  ColorFormat mask;
  int32_t value;
  const char* profile;    // "a98", "sgray" or nullptr: what the output must hold
  double minPsnr;         // rendered output against rendered source; 0: not compared
};

TEST_F(ProfileInterop, ConvertedFilesKeepTheProfileWhereItStillDescribesThem) {
  const auto a98 = ReadFileBytes(kIccDir + "a98.icc");
  const auto sgray = ReadFileBytes(kIccDir + "sgray.icc");
  // Lossless sources through lossless outputs render exactly as their sources. A JPEG output
  // adds its coding error at quality 92; a JPEG source is decoded by our decoder and by
  // ImageMagick's with rounding that differs by a step at most.
  const ConversionCase cases[] = {
      {"rgb.png", "png-to.jpg", u"Normal, by Quality:", CF_RGB24, 92, "a98", 40},
      {"rgb.png", "png-to.png", u"Normal", CF_RGB24, 0, "a98", kExact},
      {"rgb.png", "png-to.tiff", u"LZW compressed", CF_RGB24, 0, "a98", kExact},
      {"rgb.tif", "tif-to.jpg", u"Normal, by Quality:", CF_RGB24, 92, "a98", 40},
      {"rgb.tif", "tif-to.png", u"Normal", CF_RGB24, 0, "a98", kExact},
      {"rgb.tif", "tif-to.tiff", u"LZW compressed", CF_RGB24, 0, "a98", kExact},
      {"rgb.psd", "psd-to.jpg", u"Progressive, Quality:", CF_RGB24, 92, "a98", 40},
      {"rgb.psd", "psd-to.png", u"Normal", CF_RGB24, 0, "a98", kExact},
      {"rgb.psd", "psd-to.tiff", u"Uncompressed", CF_RGB24, 0, "a98", kExact},
      {"rgb.jpg", "jpg-to.jpg", u"Normal, by Quality:", CF_RGB24, 92, "a98", 40},
      {"rgb.jpg", "jpg-to.png", u"Normal", CF_RGB24, 0, "a98", 45},
      {"rgb.jpg", "jpg-to.tiff", u"LZW compressed", CF_RGB24, 0, "a98", 45},
      {"rgb.jpg", "jpg-to-jpeg.tiff", u"JPEG, by Quality:", CF_RGB24, 92, "a98", 40},
      // Palette and 16-bit outputs are RGB files too (the palette is compared by exiftool only).
      {"rgb.png", "png-to-256.png", u"Normal", CF_256, 0, "a98", 0},
      {"rgb.tif", "tif-to-256.tiff", u"LZW compressed", CF_256, 0, "a98", 0},
      {"rgb.png", "png-to-48.png", u"Normal", CF_RGB48, 0, "a98", kExact},
      // Grey to grey.
      {"grey.png", "grey-to.jpg", u"Normal, by Quality:", CF_GRAY8, 92, "sgray", 40},
      {"grey.png", "grey-to.png", u"Normal", CF_GRAY8, 0, "sgray", kExact},
      {"grey.png", "grey-to.tiff", u"LZW compressed", CF_GRAY8, 0, "sgray", kExact},
      {"grey.jpg", "greyjpg-to.png", u"Normal", CF_GRAY8, 0, "sgray", 45},
      // Another colour model: the profile no longer describes the output.
      {"rgb.png", "rgb-to-grey.png", u"Normal", CF_GRAY8, 0, nullptr, 0},
      {"rgb.jpg", "rgb-to-grey.jpg", u"Normal, by Quality:", CF_GRAY8, 92, nullptr, 0},
      {"grey.png", "grey-to-rgb.png", u"Normal", CF_RGB24, 0, nullptr, 0},
      {"grey.png", "grey-to-rgb.tiff", u"LZW compressed", CF_RGB24, 0, nullptr, 0},
      {"cmyk.jpg", "cmyk-to-rgb.png", u"Normal", CF_RGB24, 0, nullptr, 0},
      {"cmyk.jpg", "cmyk-to-rgb.jpg", u"Normal, by Quality:", CF_RGB24, 92, nullptr, 0},
      // Linear float samples: the profile's curves would misread them.
      {"rgb.png", "png-to-float.tiff", u"Uncompressed", CF_RGBF, 0, nullptr, 0},
  };
  std::string outputs;
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " -> " + c.output);
    const std::string source = Source(c.source);
    Decoded d = fmttest::DecodeFile(source);
    ASSERT_TRUE(d.Ok());
    ASSERT_EQ(Write(d.image, dir_.Path(c.output), c.option, c.mask, c.value), RG_OK);
    outputs += ' ';
    outputs += Quote(dir_.Path(c.output));
  }
  // exiftool reads all outputs at once: each file's description, and its profile into
  // profiles/<file>.icc.
  const std::string table =
      Capture("cd " + Quote(dir_.Root()) + " && exiftool -T -FileName -ProfileDescription" + outputs);
  ASSERT_TRUE(RunShell("cd " + Quote(dir_.Root()) + " && exiftool -b -ICC_Profile -w! profiles/%f.%e.icc" +
                       outputs + " >/dev/null"));
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " -> " + c.output);
    const std::string source = dir_.Path(c.source), out = dir_.Path(c.output);
    const std::vector<uint8_t>* expected =
        !c.profile ? nullptr : std::string(c.profile) == "a98" ? &a98 : &sgray;
    const std::string name = !expected ? "-" : expected == &a98 ? kA98Name : kGreyName;
    EXPECT_NE(table.find(std::string(c.output) + "\t" + name + "\n"), std::string::npos) << table;
    const std::string extracted = dir_.Path(std::string("profiles/") + c.output + ".icc");
    EXPECT_EQ(std::filesystem::exists(extracted) ? ReadFileBytes(extracted) : std::vector<uint8_t>(),
              expected ? *expected : std::vector<uint8_t>());

    if (c.minPsnr > 0) {
      const double psnr = Psnr(RenderedToSrgb(out), RenderedToSrgb(source));
      std::printf("  %-10s -> %-18s rendered PSNR %s\n", c.source, c.output, Shown(psnr).c_str());
      EXPECT_GE(psnr, c.minPsnr);
      if (expected == &a98) {
        // Without its profile the output reads as sRGB: the comparison would see it.
        const std::string bare = dir_.Path(std::string("bare-") + c.output);
        ASSERT_TRUE(RunShell(std::string(fmttest::kConvert) + " " + Quote(out) + " +profile '*' " +
                             Quote(bare)));
        const double lost = Psnr(RenderedToSrgb(bare), RenderedToSrgb(source));
        std::printf("  %-10s -> %-18s without the profile %s\n", c.source, c.output, Shown(lost).c_str());
        EXPECT_LT(lost, 35.0);
      }
    }
  }
}

TEST_F(ProfileInterop, ProfilesOfSeveralSegmentsAreReadAndWrittenWhole) {
  // The CMYK profile (187 KB) that ImageMagick splits into three APP2 segments is read whole.
  Decoded cmyk = fmttest::DecodeFile(Source("cmyk.jpg"));
  ASSERT_TRUE(cmyk.Ok());
  const rgColorProfile* read = cmyk.image->GetTextInfo()->GetColorProfile();
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(read->Data(), read->Data() + read->Size()),
            ReadFileBytes(kIccDir + "default_cmyk.icc"));

  // An RGB profile of 150,000 bytes (a98 with room behind its tags) is written as three segments
  // of at most 65,519 profile bytes each, numbered 1 to 3 of 3.
  auto big = ReadFileBytes(kIccDir + "a98.icc");
  big.resize(150000, 0);
  big[0] = 0, big[1] = 0x02, big[2] = 0x49, big[3] = 0xF0;  // 150000
  rgRef<rgColorProfile> profile(rgColorProfile::Create(big.data(), big.size()));
  ASSERT_TRUE(profile);
  Decoded png = fmttest::DecodeFile(Source("rgb.png"));
  ASSERT_TRUE(png.Ok());
  png.image->GetTextInfo()->SetColorProfile(profile.get());
  const std::string out = dir_.Path("big.jpg");
  ASSERT_EQ(Write(png.image, out, u"Normal, by Quality:", CF_RGB24, 92), RG_OK);
  EXPECT_EQ(ExifProfile(out), big);
  const auto file = ReadFileBytes(out);
  std::vector<std::pair<int, int>> numbers;
  std::vector<size_t> parts;
  for (size_t p = 2; p + 4 <= file.size() && file[p] == 0xFF && file[p + 1] != 0xDA;) {
    const size_t length = size_t{file[p + 2]} << 8 | file[p + 3];
    if (file[p + 1] == 0xE2 && std::memcmp(&file[p + 4], "ICC_PROFILE", 12) == 0) {
      numbers.emplace_back(file[p + 16], file[p + 17]);
      parts.push_back(length - 2 - 14);
    }
    p += 2 + length;
  }
  EXPECT_EQ(numbers, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
  EXPECT_EQ(parts, (std::vector<size_t>{65519, 65519, 150000 - 2 * 65519}));
  // And our reader takes it back whole.
  Decoded back = fmttest::DecodeFile(out);
  ASSERT_TRUE(back.Ok());
  ASSERT_NE(back.reader->GetColorProfile(), nullptr);
  EXPECT_TRUE(back.reader->GetColorProfile()->SameBytes(*profile));
}

TEST_F(ProfileInterop, EveryPageAndFrameTakesTheProfileOfThePictureItComesFrom) {
  // Two pages: colour with a98, grey with sgray; written as colour, then as grey.
  const std::string pages = dir_.Path("pages.tif");
  ASSERT_TRUE(RunShell(std::string(fmttest::kConvert) + " \\( " + Quote(dir_.Path("rgb.ppm")) +
                       " -profile " + Quote(kIccDir + "a98.icc") + " \\) \\( " +
                       Quote(dir_.Path("rgb.ppm")) + " -colorspace gray -profile " +
                       Quote(kIccDir + "sgray.icc") + " \\) -depth 8 " + Quote(pages)));
  Decoded d = fmttest::DecodeFile(pages);
  ASSERT_TRUE(d.Ok());
  ASSERT_NE(d.image->GetFrame().next, nullptr);
  // The profile sizes tiffinfo reports per page ("none" for a page without).
  auto profiles = [](const std::string& path) {
    std::vector<std::string> found;
    const std::string info = Capture("tiffinfo " + Quote(path));
    for (size_t at = info.find("TIFF Directory"); at != std::string::npos;) {
      const size_t next = info.find("TIFF Directory", at + 1);
      const std::string page = info.substr(at, next == std::string::npos ? std::string::npos : next - at);
      const size_t icc = page.find("ICC Profile: <present>, ");
      found.push_back(icc == std::string::npos ? "none"
                                               : page.substr(icc + 24, page.find(' ', icc + 24) - icc - 24));
      at = next;
    }
    return found;
  };
  if (!fmttest::HaveTool("tiffinfo")) GTEST_SKIP() << "tiffinfo missing";
  ASSERT_EQ(profiles(pages), (std::vector<std::string>{"564", "416"}));
  const std::string colour = dir_.Path("colour.tiff"), grey = dir_.Path("grey.tiff");
  ASSERT_EQ(Write(d.image, colour, u"LZW compressed", CF_RGB24, 0), RG_OK);
  ASSERT_EQ(Write(d.image, grey, u"LZW compressed", CF_GRAY8, 0), RG_OK);
  EXPECT_EQ(profiles(colour), (std::vector<std::string>{"564", "none"}));
  EXPECT_EQ(profiles(grey), (std::vector<std::string>{"none", "416"}));

  // An animation: every frame read from an APNG holds the file's profile, and the animation
  // written again keeps it.
  const std::string apng = dir_.Path("anim.png");
  ASSERT_EQ(Write(d.image, apng, u"Animated PNG", CF_RGB24, 0), RG_OK);
  EXPECT_EQ(ExifDescription(apng), kA98Name);
  Decoded anim = fmttest::DecodeFile(apng);
  ASSERT_TRUE(anim.Ok());
  int frames = 0;
  for (rgImage* f = anim.image; f; f = f->GetFrame().next, ++frames) {
    const rgColorProfile* p = f->GetTextInfo()->GetColorProfile();
    ASSERT_NE(p, nullptr) << "frame " << frames;
    EXPECT_EQ(p->Size(), 564u);
  }
  EXPECT_EQ(frames, 2);
}

}  // namespace
