// Surfaces made by ImageMagick and PIL read within block-compression tolerance of their source,
// and surfaces we write read back by ImageMagick and PIL.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "DdsTestUtil.h"
#include "core/pixel/PixelConvert.h"
#include "platform/WString.h"

namespace ddstest {
namespace {

constexpr const char* kConvert = "convert-im6.q16";

struct Diff {
  int maxDiff = 0;
  double mean = 0;
};

// Compares BGRA bytes with RGBA bytes (ImageMagick's and PIL's order) over the colour channels and,
// with alpha, the alpha channel.
Diff Compare(const std::vector<uint8_t>& bgra, const std::vector<uint8_t>& rgba, bool alpha) {
  Diff d;
  if (bgra.size() != rgba.size() || bgra.empty()) {
    d.maxDiff = 1000;
    return d;
  }
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < bgra.size(); i += 4) {
    const int pairs[4][2] = {{0, 2}, {1, 1}, {2, 0}, {3, 3}};
    for (int k = 0; k < (alpha ? 4 : 3); ++k) {
      const int v = std::abs(int(bgra[i + pairs[k][0]]) - int(rgba[i + pairs[k][1]]));
      d.maxDiff = std::max(d.maxDiff, v);
      sum += v;
      ++n;
    }
  }
  d.mean = sum / n;
  return d;
}

// A picture with smooth areas, edges and an alpha ramp (or opaque).
rgImage* MakePicture(uint32_t w, uint32_t h, bool alpha) {
  rgImage* image = CreateImage(PF_BGRA, w, h, false);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = image->RowBytes(y) + 4 * x;
      p[0] = uint8_t(x < w / 2 ? (x * 200) / w : 230);
      p[1] = uint8_t((y * 255) / (h > 1 ? h - 1 : 1));
      p[2] = uint8_t(((x / 5 + y / 5) & 1) ? 40 : 210);
      p[3] = alpha ? uint8_t((x * 255) / (w > 1 ? w - 1 : 1)) : 255;
    }
  image->SetAlphaMode(alpha ? AM_STRAIGHT : AM_NONE);
  return image;
}

std::vector<uint8_t> ImageBytes(const rgImage* image) {
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < image->Height(); ++y)
    out.insert(out.end(), image->RowBytes(y), image->RowBytes(y) + 4 * image->Width());
  return out;
}

class DdsInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool(kConvert)) GTEST_SKIP() << kConvert << " is missing";
  }
  TempDir dir_;
};

TEST_F(DdsInterop, ImageMagickSurfacesReadWithinTolerance) {
  const std::string src = dir_.Path("src.png");
  const std::string srcAlpha = dir_.Path("srca.png");
  ASSERT_TRUE(RunShell(std::string(kConvert) +
                       " -size 64x32 gradient:red-blue \\( -size 64x32 gradient:yellow-black "
                       "-rotate 90 -resize 64x32! \\) -compose multiply -composite -depth 8 " +
                       src));
  ASSERT_TRUE(RunShell(std::string(kConvert) + " " + src +
                       " -alpha set -channel A -fx 'i/w' +channel -depth 8 " + srcAlpha));
  struct Case {
    const char* name;
    const char* source;
    const char* defines;
    bool alpha;
    const char* compression;  // text field 3
    uint32_t bits;            // field 1
    int meanLimit;            // against the source
    int maxLimit;
  } cases[] = {
      {"dxt1", "src", "-define dds:compression=dxt1", false, "DXT1", 23, 3, 24},
      {"dxt1-nomip", "src", "-define dds:compression=dxt1 -define dds:mipmaps=0", false, "DXT1", 23,
       3, 24},
      {"dxt5", "srca", "-define dds:compression=dxt5", true, "DXT5", 30, 3, 24},
      {"none", "src", "-define dds:compression=none", false, "None", 24, 0, 0},
      {"none-alpha", "srca", "-define dds:compression=none", true, "None", 32, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = c.alpha ? srcAlpha : src;
    const std::string file = dir_.Path(std::string(c.name) + ".dds");
    ASSERT_TRUE(RunShell(std::string(kConvert) + " " + source + " " + c.defines + " " + file));
    const std::string ref = dir_.Path(std::string(c.name) + ".rgba");
    const std::string back = dir_.Path(std::string(c.name) + ".back");
    ASSERT_TRUE(RunShell(std::string(kConvert) + " " + source + " -depth 8 rgba:" + ref));
    ASSERT_TRUE(RunShell(std::string(kConvert) + " '" + file + "[0]' -depth 8 rgba:" + back));

    Decoded d = Decode(ReadFileBytes(file));
    ASSERT_EQ(d.info, RG_OK);
    ASSERT_EQ(d.read, RG_OK);
    EXPECT_EQ(d.image->Width(), 64u);
    EXPECT_EQ(d.image->Height(), 32u);
    EXPECT_EQ(std::u16string(d.reader->Get(TF_COMPRESSION)), plat::FromUtf8(c.compression).c_str());
    EXPECT_EQ(d.reader->GetBitsPerPixel(), c.bits);
    const std::vector<uint8_t> ours = d.Bytes();
    const Diff toSource = Compare(ours, ReadFileBytes(ref), c.alpha);
    EXPECT_LE(toSource.mean, c.meanLimit);
    EXPECT_LE(toSource.maxDiff, c.maxLimit);
    // ImageMagick's own decoder of the same blocks differs only by the rounding of the
    // interpolated entries.
    const Diff toMagick = Compare(ours, ReadFileBytes(back), c.alpha);
    EXPECT_LE(toMagick.maxDiff, 1);
  }
}

TEST_F(DdsInterop, PilSurfacesRead) {
  const std::string python = PythonWithPil();
  if (python.empty()) GTEST_SKIP() << "Python PIL is missing";
  // PIL writes rows of 3 or 4 bytes per pixel without padding to 4 bytes (the pitch says so).
  for (const char* mode : {"RGB", "RGBA"}) {
    SCOPED_TRACE(mode);
    const std::string file = dir_.Path(std::string("pil-") + mode + ".dds");
    const std::string raw = dir_.Path(std::string("pil-") + mode + ".rgba");
    ASSERT_TRUE(
        RunShell(python + " -c \"from PIL import Image; im=Image.new('" + mode +
                 "',(13,7)); im.putdata([((x*19)%256,(y*37)%256,(x*y*5)%256,(200+x)%256)[:len('" +
                 mode + "')] for y in range(7) for x in range(13)]); im.save('" + file +
                 "'); open('" + raw + "','wb').write(im.convert('RGBA').tobytes())\""));
    Decoded d = Decode(ReadFileBytes(file));
    ASSERT_EQ(d.read, RG_OK);
    const Diff diff = Compare(d.Bytes(), ReadFileBytes(raw), true);
    EXPECT_EQ(diff.maxDiff, 0);
  }
}

TEST_F(DdsInterop, OurSurfacesReadBackByImageMagickAndPil) {
  const std::string python = PythonWithPil();
  struct Case {
    const char16_t* option;
    const char* name;
    ColorFormat mask;
    bool alpha;
    bool pil;       // PIL reads DXT1, DXT3, DXT5 and 24/32-bit surfaces
    int meanLimit;  // our decode against the source picture
    int maxLimit;
  } cases[] = {
      {u"DXT1 (no mip-map)", "dxt1", CF_RGBA32, false, true, 4, 24},
      {u"DXT1 (mip-mapped)", "dxt1m", CF_RGBA32, false, true, 4, 24},
      {u"DXT3 (mip-mapped)", "dxt3m", CF_RGBA32, true, true, 4, 24},
      {u"DXT5 (no mip-map)", "dxt5", CF_RGBA32, true, true, 4, 24},
      {u"DXT5 (mip-mapped)", "dxt5m", CF_RGBA32, true, true, 4, 24},
      {u"Uncomp(no mip-map)", "rgba32", CF_RGBA32, true, true, 0, 0},
      {u"Uncomp(mip-mapped)", "rgb24", CF_RGB24, false, true, 0, 0},
      {u"Uncomp(no mip-map)", "rgba16", CF_RGBA16, true, false, 3, 7},
  };
  // The 16-bit surface keeps the alpha bit only without the framework's dithering to 15 bits
  // (which makes every pixel opaque).
  const uint8_t savedDither = g_ConversionOptions->ditherTo15;
  g_ConversionOptions->ditherTo15 = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rgImage* image = MakePicture(64, 32, c.alpha);
    const std::vector<uint8_t> source = ImageBytes(image);
    const std::string file = dir_.Path(std::string(c.name) + ".dds");
    ASSERT_EQ(WriteDds(image, file, c.option, c.mask), RG_OK);
    image->Release();

    Decoded d = Decode(ReadFileBytes(file));
    ASSERT_EQ(d.read, RG_OK);
    const std::vector<uint8_t> ours = d.Bytes();
    // The source as RGBA for Compare; a 16-bit surface keeps one alpha bit.
    std::vector<uint8_t> sourceRgba(source.size());
    for (size_t i = 0; i < source.size(); i += 4) {
      sourceRgba[i] = source[i + 2];
      sourceRgba[i + 1] = source[i + 1];
      sourceRgba[i + 2] = source[i];
      sourceRgba[i + 3] = c.mask == CF_RGBA16 ? (source[i + 3] & 0x80 ? 255 : 0) : source[i + 3];
    }
    const Diff toSource = Compare(ours, sourceRgba, c.alpha);
    EXPECT_LE(toSource.mean, c.meanLimit);
    EXPECT_LE(toSource.maxDiff, c.maxLimit);

    const std::string back = dir_.Path(std::string(c.name) + ".back");
    ASSERT_TRUE(RunShell(std::string(kConvert) + " '" + file + "[0]' -depth 8 rgba:" + back));
    EXPECT_LE(Compare(ours, ReadFileBytes(back), c.alpha).maxDiff, 1) << "ImageMagick";

    if (c.pil && !python.empty()) {
      const std::string pil = dir_.Path(std::string(c.name) + ".pil");
      ASSERT_TRUE(RunShell(python + " -c \"from PIL import Image; im=Image.open('" + file +
                           "'); assert im.size==(64,32); open('" + pil +
                           "','wb').write(im.convert('RGBA').tobytes())\""));
      EXPECT_LE(Compare(ours, ReadFileBytes(pil), c.alpha).maxDiff, 1) << "PIL";
    }
  }
  g_ConversionOptions->ditherTo15 = savedDither;
}

TEST_F(DdsInterop, BlocksAreNoWorseThanImageMagicksEncoder) {
  for (bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "DXT5" : "DXT1");
    rgImage* image = MakePicture(64, 32, alpha);
    const std::vector<uint8_t> source = ImageBytes(image);
    std::vector<uint8_t> rgba(source.size());
    for (size_t i = 0; i < source.size(); i += 4) {
      rgba[i] = source[i + 2];
      rgba[i + 1] = source[i + 1];
      rgba[i + 2] = source[i];
      rgba[i + 3] = source[i + 3];
    }
    const std::string raw = dir_.Path("src.rgba");
    WriteFileBytes(raw, rgba);
    const std::string theirs = dir_.Path("theirs.dds");
    ASSERT_TRUE(RunShell(
        std::string(kConvert) + " -size 64x32 -depth 8 rgba:" + raw +
        (alpha ? " -define dds:compression=dxt5" : " -alpha off -define dds:compression=dxt1") +
        " -define dds:mipmaps=0 " + theirs));
    const std::string ours = dir_.Path("ours.dds");
    ASSERT_EQ(WriteDds(image, ours, alpha ? u"DXT5 (no mip-map)" : u"DXT1 (no mip-map)", CF_RGBA32),
              RG_OK);
    image->Release();
    Decoded a = Decode(ReadFileBytes(ours));
    Decoded b = Decode(ReadFileBytes(theirs));
    ASSERT_EQ(a.read, RG_OK);
    ASSERT_EQ(b.read, RG_OK);
    const Diff da = Compare(a.Bytes(), rgba, alpha), db = Compare(b.Bytes(), rgba, alpha);
    EXPECT_LE(da.mean, db.mean + 0.1) << da.mean << " against " << db.mean;
  }
}

TEST_F(DdsInterop, MipLevelsAreResizedPictures) {
  // A 24-bit chain of a 32 x 16 picture: six levels, each row padded to 4 bytes, one after the
  // other behind the header.
  rgImage* image = MakePicture(32, 16, false);
  const std::string file = dir_.Path("mips.dds");
  ASSERT_EQ(WriteDds(image, file, u"Uncomp(mip-mapped)", CF_RGB24), RG_OK);
  image->Release();
  const std::vector<uint8_t> b = ReadFileBytes(file);
  ASSERT_GE(b.size(), 128u);
  EXPECT_EQ(Get32(b, 28), 6u);
  size_t at = 128, level8x4 = 0;
  for (uint32_t w = 32, h = 16;; w = std::max(w / 2, 1u), h = std::max(h / 2, 1u)) {
    if (w == 8) level8x4 = at;
    at += ((3 * w + 3) & ~3u) * h;
    if (w == 1 && h == 1) break;
  }
  EXPECT_EQ(b.size(), at);
  // The 8 x 4 level: its green ramp still runs from top to bottom, its blue halves stay apart.
  ASSERT_GT(level8x4, 0u);
  const uint8_t* l = b.data() + level8x4;
  for (int y = 0; y < 3; ++y) EXPECT_LT(l[y * 24 + 1], l[(y + 1) * 24 + 1]) << y;
  EXPECT_LT(l[0], l[7 * 3]);
  // ImageMagick and PIL read the top level.
  const std::string raw = dir_.Path("top.rgb");
  ASSERT_TRUE(RunShell(std::string(kConvert) + " '" + file + "[0]' -depth 8 rgb:" + raw));
  EXPECT_EQ(ReadFileBytes(raw).size(), 32u * 16 * 3);
}

}  // namespace
}  // namespace ddstest
