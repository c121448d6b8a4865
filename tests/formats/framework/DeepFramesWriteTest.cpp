// An animation decoded from a GIF (a chain of drawable palette frames) written through every
// writer that takes 16-bit or float colour formats, its first frame or all its frames: the write
// succeeds and what our readers read back is the source picture in the written colour format.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../support/FormatTestSupport.h"
#include "core/image/Image.h"
#include "formats/framework/FormatModules.h"

namespace {

using namespace fmttest::basics;

struct DeepCase {
  const char* extension;
  const char16_t* option;
  ColorFormat color;
  bool writesAllFrames;  // the writer stores every frame of the chain it is given
  int tolerance;         // the largest 8-bit difference the format's precision allows
};

// 16-bit and float samples of 8-bit sources come back within a step of rounding. A shared
// exponent (Radiance) or a logarithmic luminance (LogLuv) holds a dark channel beside a bright one
// only to about 1/256 of the bright one in linear light, some 13 steps once encoded as sRGB.
const DeepCase kDeepCases[] = {
    {"png", u"Normal", CF_GRAY16, false, 1},
    {"png", u"Normal", CF_RGB48, false, 1},
    {"png", u"Normal", CF_RGBA64, false, 1},
    {"png", u"Animated PNG", CF_GRAY16, true, 1},
    {"png", u"Animated PNG", CF_RGB48, true, 1},
    {"png", u"Animated PNG", CF_RGBA64, true, 1},
    {"psd", u"Normal", CF_GRAY16, false, 1},
    {"psd", u"Normal", CF_RGB48, false, 1},
    {"psd", u"Normal", CF_GRAYF, false, 1},
    {"psd", u"Normal", CF_RGBF, false, 1},
    {"hdr", u"RLE", CF_RGBF, false, 16},
    {"fits", u"Normal", CF_GRAY16, false, 1},
    {"fits", u"Normal", CF_GRAYF, false, 1},
    {"tiff", u"Uncompressed", CF_GRAY16, true, 1},
    {"tiff", u"Uncompressed", CF_RGB48, true, 1},
    {"tiff", u"LZW compressed", CF_RGBA64, true, 1},
    {"tiff", u"SGI LogLuv RLE", CF_GRAYF, true, 8},
    {"tiff", u"SGI LogLuv RLE", CF_RGBF, true, 20},
    {"raw", u"Luminance", CF_GRAY16, false, 1},
    {"raw", u"Luminance", CF_GRAYF, false, 1},
    {"raw", u"Interleaved", CF_RGB48, false, 1},
    {"raw", u"Separated", CF_RGBAF, false, 1},
};

bool IsGreyFormat(ColorFormat c) { return c == CF_GRAY16 || c == CF_GRAYF; }

// The pixels of one frame as 8-bit BGRA, through our own conversions; grey formats first to 8-bit
// grey, so that both sides take the same grey of the palette colours.
std::vector<uint32_t> Pixels8(const rgImage* frame, bool grey) {
  std::vector<uint32_t> out;
  rgImage* g = grey ? frame->Clone(false, false, 0, PF_L) : nullptr;
  const rgImage* from = g ? g : frame;
  rgImage* c = from->Clone(false, false, 0, PF_BGRA);
  if (c) {
    for (uint32_t y = 0; y < c->Height(); ++y) {
      const uint32_t* row = reinterpret_cast<const uint32_t*>(c->RowBytes(y));
      for (uint32_t x = 0; x < c->Width(); ++x) out.push_back(row[x] | 0xFF000000u);
    }
    c->Release();
  }
  if (g) g->Release();
  return out;
}

// The largest difference of any channel between two pictures of the same size.
int MaxDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size() || a.empty()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int s = 0; s < 32; s += 8)
      worst = std::max(worst, std::abs(int((a[i] >> s) & 0xFF) - int((b[i] >> s) & 0xFF)));
  return worst;
}

class DeepFramesWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterAllFormats();
    if (!HaveTool(fmttest::kConvert)) GTEST_SKIP() << "ImageMagick missing";
    // Three 80 x 60 frames of different colours, each with its own colour table.
    gif_ = dir_.Path("anim.gif");
    ASSERT_TRUE(RunShell(std::string(fmttest::kConvert) +
                         " -delay 10 -size 80x60 gradient:red-blue gradient:yellow-green"
                         " -size 80x60 pattern:checkerboard -colors 200 '" + gif_ + "'"));
  }

  TempDir dir_;
  std::string gif_;
};

// The batch hands a writer the whole chain when all frames are read, else the first frame alone.
// The frames of a GIF are drawable palette images, which no 16-bit or float image can be.
TEST_F(DeepFramesWrite, EveryDeepWriterTakesAGifAnimation) {
  for (bool allFrames : {true, false}) {
    // Read as the image loader reads for the batch: into drawable images.
    fmttest::Decoded source;
    ASSERT_TRUE(fmttest::OpenFile(source, gif_));
    ASSERT_EQ(CreateImageForReader(source.reader, &source.image, true, false), RG_OK);
    ASSERT_EQ(source.reader->ReadImage(source.image, allFrames, nullptr, nullptr), RG_OK);
    ASSERT_NE(source.image->GetIImageDraw(), nullptr);
    std::vector<const rgImage*> frames;
    for (const rgImage* f = source.image; f; f = f->GetFrame().next) frames.push_back(f);
    ASSERT_EQ(frames.size(), allFrames ? 3u : 1u);
    ASSERT_EQ(frames[0]->Format(), PF_CLUT);

    for (const DeepCase& c : kDeepCases) {
      SCOPED_TRACE(std::string(c.extension) + " " + plat::ToUtf8(c.option) + " colour " +
                   std::to_string(c.color) + (allFrames ? ", all frames" : ", first frame"));
      const std::string path = dir_.Path("out." + std::string(c.extension));
      const std::u16string extension = plat::FromUtf8(c.extension);
      ASSERT_EQ(fmttest::WriteWith(extension.c_str(), source.image, path, c.option, c.color,
                                   nullptr, allFrames),
                RG_OK);
      const fmttest::Decoded back = fmttest::DecodeFile(path, true);
      ASSERT_TRUE(back.Ok());
      std::vector<const rgImage*> read;
      for (const rgImage* f = back.image; f; f = f->GetFrame().next) read.push_back(f);
      ASSERT_EQ(read.size(), c.writesAllFrames ? frames.size() : 1u);
      for (size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_LE(MaxDifference(Pixels8(read[i], IsGreyFormat(c.color)),
                                Pixels8(frames[i], IsGreyFormat(c.color))),
                  c.tolerance);
      }
    }
  }
}

}  // namespace
