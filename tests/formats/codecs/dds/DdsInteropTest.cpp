// Surfaces made by ImageMagick and PIL read within block-compression tolerance of their source,
// and surfaces we write read back by ImageMagick and PIL.
#include <algorithm>
#include <cmath>
#include <random>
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
  // The 16-bit surface is compared without the framework's dithering to 15 bits, so that its
  // 5-bit channels stay within a step of the source.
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

// DXT3 and DXT5 colour blocks read the same in ImageMagick, PIL and our reader: rows of black,
// white and grey 128 (which three colours would fit exactly) and a photograph-like picture. The
// tools widen 5:6:5 by repeating the top bits and round the thirds down, we round both: end
// points differ by up to 1 and the thirds between them by up to 2.
TEST_F(DdsInterop, AlphaFormatColoursReadAlikeEverywhere) {
  const std::string python = PythonWithPil();
  struct Picture {
    const char* name;
    uint32_t w, h;
  } pictures[] = {{"grey rows", 12, 8}, {"photo", 64, 48}};
  for (const Picture& pic : pictures) {
    rgImage* image = CreateImage(PF_BGRA, pic.w, pic.h, false);
    std::mt19937 rng(5);
    for (uint32_t y = 0; y < pic.h; ++y)
      for (uint32_t x = 0; x < pic.w; ++x) {
        uint8_t* p = image->RowBytes(y) + 4 * x;
        if (pic.name[0] == 'g') {
          const uint8_t v = y % 4 == 0 ? 0 : y % 4 == 1 ? 255 : 128;
          p[0] = p[1] = p[2] = v;
        } else {
          // Smooth waves with a little grain.
          const double fx = x / 9.0, fy = y / 7.0;
          p[0] = uint8_t(std::clamp(128 + 90 * std::sin(fx + fy) + int(rng() % 13) - 6.0, 0.0, 255.0));
          p[1] = uint8_t(std::clamp(128 + 90 * std::cos(fx * 1.3 - fy) + int(rng() % 13) - 6.0, 0.0, 255.0));
          p[2] = uint8_t(std::clamp(128 + 100 * std::sin(fy * 1.7) + int(rng() % 13) - 6.0, 0.0, 255.0));
        }
        p[3] = 255;
      }
    for (const char16_t* option : {u"DXT3 (no mip-map)", u"DXT5 (no mip-map)"}) {
      SCOPED_TRACE(::testing::Message() << pic.name << " " << plat::ToUtf8(option));
      const std::string file = dir_.Path("c.dds");
      ASSERT_EQ(WriteDds(image, file, option, CF_RGBA32), RG_OK);
      Decoded d = Decode(ReadFileBytes(file));
      ASSERT_EQ(d.read, RG_OK);
      const std::vector<uint8_t> ours = d.Bytes();
      const std::string back = dir_.Path("c.back");
      ASSERT_TRUE(RunShell(std::string(kConvert) + " '" + file + "[0]' -depth 8 rgba:" + back));
      EXPECT_LE(Compare(ours, ReadFileBytes(back), false).maxDiff, 2) << "ImageMagick";
      if (!python.empty()) {
        const std::string pil = dir_.Path("c.pil");
        ASSERT_TRUE(RunShell(python + " -c \"from PIL import Image; open('" + pil +
                             "','wb').write(Image.open('" + file + "').convert('RGBA').tobytes())\""));
        EXPECT_LE(Compare(ours, ReadFileBytes(pil), false).maxDiff, 2) << "PIL";
      }
    }
    image->Release();
  }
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
  // A 24-bit chain of a 32 x 16 picture: six levels of unpadded rows, one after the other
  // behind the header.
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
    at += 3 * w * h;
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

// Uncompressed surfaces hold exactly the bytes their header implies (rows of width x bytes per
// pixel, level after level), so that readers find every row where it is: ImageMagick and PIL read
// surfaces one or two pixels wide as we wrote them. Colours are multiples of 8, which the 16-bit
// surface keeps through the framework's dithering.
TEST_F(DdsInterop, UncompressedRowsAreNotPadded) {
  const std::string python = PythonWithPil();
  struct Case {
    const char16_t* option;
    uint32_t w, h;
    ColorFormat mask;
    uint32_t bytes;  // per pixel
  } cases[] = {
      {u"Uncomp(no mip-map)", 1, 4, CF_RGB24, 3},  {u"Uncomp(no mip-map)", 2, 2, CF_RGB24, 3},
      {u"Uncomp(no mip-map)", 1, 2, CF_RGBA16, 2}, {u"Uncomp(mip-mapped)", 2, 8, CF_RGB24, 3},
      {u"Uncomp(mip-mapped)", 8, 2, CF_RGBA16, 2}, {u"Uncomp(mip-mapped)", 1, 1, CF_RGB24, 3},
      {u"Uncomp(mip-mapped)", 16, 4, CF_RGBA32, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " " << c.bytes * 8 << "-bit");
    rgImage* image = CreateImage(PF_BGRA, c.w, c.h, false);
    for (uint32_t y = 0; y < c.h; ++y)
      for (uint32_t x = 0; x < c.w; ++x) {
        const uint8_t p[4] = {uint8_t(8 * (x * 5 + y)), uint8_t(248 - 16 * y), uint8_t(8 * (x + 3 * y)), 255};
        std::memcpy(image->RowBytes(y) + 4 * x, p, 4);
      }
    const std::vector<uint8_t> source = ImageBytes(image);
    const std::string file = dir_.Path("u.dds");
    ASSERT_EQ(WriteDds(image, file, c.option, c.mask), RG_OK);
    image->Release();
    const std::vector<uint8_t> b = ReadFileBytes(file);
    ASSERT_GE(b.size(), 128u);
    EXPECT_EQ(Get32(b, 20), c.w * c.bytes);
    size_t expected = 128;
    for (uint32_t level = 0, w = c.w, h = c.h; level < Get32(b, 28); ++level) {
      expected += size_t{w} * h * c.bytes;
      w = std::max(w / 2, 1u);
      h = std::max(h / 2, 1u);
    }
    EXPECT_EQ(b.size(), expected);

    Decoded d = Decode(b);
    ASSERT_EQ(d.read, RG_OK);
    const std::vector<uint8_t> ours = d.Bytes();
    std::vector<uint8_t> sourceRgba(source.size());
    for (size_t i = 0; i < source.size(); i += 4)
      for (int k = 0; k < 4; ++k) sourceRgba[i + k] = source[i + (k < 3 ? 2 - k : 3)];
    EXPECT_LE(Compare(ours, sourceRgba, false).maxDiff, c.bytes == 2 ? 7 : 0) << "our reader";
    const std::string back = dir_.Path("u.back");
    ASSERT_TRUE(RunShell(std::string(kConvert) + " '" + file + "[0]' -depth 8 rgba:" + back));
    EXPECT_LE(Compare(ours, ReadFileBytes(back), false).maxDiff, 1) << "ImageMagick";
    if (c.bytes != 2 && !python.empty()) {
      const std::string pil = dir_.Path("u.pil");
      ASSERT_TRUE(RunShell(python + " -c \"from PIL import Image; open('" + pil +
                           "','wb').write(Image.open('" + file + "').convert('RGBA').tobytes())\""));
      EXPECT_EQ(Compare(ours, ReadFileBytes(pil), false).maxDiff, 0) << "PIL";
    }
  }
}

// The alpha of DXT3 and DXT5 surfaces as ImageMagick and PIL decode them: DXT3 within 8 of each
// value (4-bit steps of 17, rounded), DXT5 within 1/14 of the alpha range of each 4 x 4 block
// (rounded; PIL rounds interpolated values down, ImageMagick to the nearest).
// The blocks mix uniformly random alpha, narrow bands, bands with some 0 and 255, clusters with
// a lone value and fine ramps.
TEST_F(DdsInterop, BlockAlphaStaysWithinItsBounds) {
  const std::string python = PythonWithPil();
  constexpr uint32_t kW = 32, kH = 32;
  rgImage* image = CreateImage(PF_BGRA, kW, kH, false);
  std::mt19937 rng(11);
  for (uint32_t by = 0; by < kH / 4; ++by)
    for (uint32_t bx = 0; bx < kW / 4; ++bx) {
      const uint32_t kind = (by * 8 + bx) % 5;
      uint32_t lo = rng() % 256, hi = rng() % 256;
      if (lo > hi) std::swap(lo, hi);
      for (uint32_t i = 0; i < 16; ++i) {
        uint32_t a = lo + rng() % (hi - lo + 1);
        if (kind == 0) a = rng() % 256;
        if (kind == 2 && rng() % 3 == 0) a = rng() % 2 ? 255 : 0;
        if (kind == 3) a = i == 6 ? hi : i & 1 ? lo : std::min(lo + 2, 255u);
        if (kind == 4) a = 228 + 8 * (i % 4) + i / 4;  // a fine ramp
        uint8_t* p = image->RowBytes(by * 4 + i / 4) + 4 * (bx * 4 + i % 4);
        p[0] = uint8_t(bx * 30);
        p[1] = uint8_t(by * 30);
        p[2] = uint8_t(i * 16);
        p[3] = uint8_t(a);
      }
    }
  image->SetAlphaMode(AM_STRAIGHT);
  const std::vector<uint8_t> source = ImageBytes(image);
  for (const char16_t* option : {u"DXT3 (no mip-map)", u"DXT5 (no mip-map)", u"DXT5 (mip-mapped)"}) {
    const bool explicitAlpha = option[3] == u'3';
    SCOPED_TRACE(plat::ToUtf8(option));
    const std::string file = dir_.Path("a.dds");
    ASSERT_EQ(WriteDds(image, file, option, CF_RGBA32), RG_OK);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> decodes;
    const std::string back = dir_.Path("a.back");
    ASSERT_TRUE(RunShell(std::string(kConvert) + " '" + file + "[0]' -depth 8 rgba:" + back));
    decodes.emplace_back("ImageMagick", ReadFileBytes(back));
    if (!python.empty()) {
      const std::string pil = dir_.Path("a.pil");
      ASSERT_TRUE(RunShell(python + " -c \"from PIL import Image; open('" + pil +
                           "','wb').write(Image.open('" + file + "').convert('RGBA').tobytes())\""));
      decodes.emplace_back("PIL", ReadFileBytes(pil));
    }
    for (const auto& [tool, rgba] : decodes) {
      ASSERT_EQ(rgba.size(), source.size()) << tool;
      int worst = 0, overBound = 0;
      for (uint32_t by = 0; by < kH / 4; ++by)
        for (uint32_t bx = 0; bx < kW / 4; ++bx) {
          int lo = 255, hi = 0;
          for (uint32_t i = 0; i < 16; ++i) {
            const int a = source[4 * ((by * 4 + i / 4) * kW + bx * 4 + i % 4) + 3];
            lo = std::min(lo, a);
            hi = std::max(hi, a);
          }
          for (uint32_t i = 0; i < 16; ++i) {
            const size_t at = 4 * ((by * 4 + i / 4) * kW + bx * 4 + i % 4) + 3;
            const int e = std::abs(int(rgba[at]) - int(source[at]));
            worst = std::max(worst, e);
            if (explicitAlpha ? e > 8 : 14 * e > hi - lo + 9) ++overBound;
          }
        }
      EXPECT_EQ(overBound, 0) << tool << ", worst difference " << worst;
      EXPECT_LE(worst, explicitAlpha ? 8 : 18) << tool;
    }
  }
  image->Release();
}

// "16-bit clr+A" with the framework's dithering to 15 bits on (the default) keeps each pixel's
// alpha bit (alpha 128 or more sets it): clear pixels stay clear, as ImageMagick reads them.
TEST_F(DdsInterop, SixteenBitAlphaSurvivesDithering) {
  const uint8_t savedDither = g_ConversionOptions->ditherTo15;
  g_ConversionOptions->ditherTo15 = 1;
  const uint8_t alphas[8] = {0, 1, 100, 127, 128, 129, 200, 255};
  rgImage* image = CreateImage(PF_BGRA, 8, 4, false);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      const uint8_t p[4] = {uint8_t(40 + 20 * x), uint8_t(200 - 30 * y), 120, alphas[x]};
      std::memcpy(image->RowBytes(y) + 4 * x, p, 4);
    }
  image->SetAlphaMode(AM_STRAIGHT);
  const std::string file = dir_.Path("a16.dds");
  ASSERT_EQ(WriteDds(image, file, u"Uncomp(no mip-map)", CF_RGBA16), RG_OK);
  image->Release();
  g_ConversionOptions->ditherTo15 = savedDither;
  Decoded d = Decode(ReadFileBytes(file));
  ASSERT_EQ(d.read, RG_OK);
  const std::vector<uint8_t> ours = d.Bytes();
  const std::string back = dir_.Path("a16.back");
  ASSERT_TRUE(RunShell(std::string(kConvert) + " '" + file + "[0]' -depth 8 rgba:" + back));
  const std::vector<uint8_t> im = ReadFileBytes(back);
  ASSERT_EQ(im.size(), 8u * 4 * 4);
  for (uint32_t i = 0; i < 32; ++i) {
    const uint8_t want = alphas[i % 8] >= 128 ? 255 : 0;
    EXPECT_EQ(im[4 * i + 3], want) << "ImageMagick, pixel " << i;
    EXPECT_EQ(ours[4 * i + 3], want) << "our reader, pixel " << i;
  }
}

}  // namespace
}  // namespace ddstest
