// The per-image pipeline: the sizes of fit and factor resizing, the title rule, and each step on
// small pictures, one by one and in their order.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/Pipeline.h"
#include "app/input/InputList.h"
#include "core/process/Rotate.h"
#include "tests/app/input/InputTestSupport.h"

using namespace inputtest;

namespace {

// ---- sizes ------------------------------------------------------------------------------------

TEST(ResizeSize, FactorSizesAreComputedIn64BitsAndNeverZero) {
  struct Case {
    uint32_t w, h;
    int32_t factor;
    EngineResult result;
    uint32_t nw, nh;
  };
  const Case cases[] = {
      {641, 480, 50000, RG_OK, 320, 240},            // 320.999 is truncated
      {641, 480, 100000, RG_NOTHING_TO_DO, 0, 0},    // exactly 1.0: untouched
      {10, 10, 1, RG_OK, 1, 1},                      // 0.0001 would give 0: at least 1
      {3, 1000, 10000, RG_OK, 1, 100},               // 0.3 + 0.499 truncates to 0: at least 1
      {100, 100, 200000, RG_OK, 200, 200},
      {1u << 24, 1u << 24, 2147483647, RG_E_INVALIDARG, 0, 0},  // beyond 32 bits, no wrap
      {70000, 70000, 6000000, RG_OK, 4200000, 4200000},         // 32-bit products would wrap
      {10, 10, 0, RG_E_INVALIDARG, 0, 0},
      {10, 10, -50000, RG_E_INVALIDARG, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t nw = 0, nh = 0;
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " by " << c.factor);
    EXPECT_EQ(ComputeFactorSize(c.w, c.h, c.factor, &nw, &nh), c.result);
    if (c.result == RG_OK) {
      EXPECT_EQ(nw, c.nw);
      EXPECT_EQ(nh, c.nh);
    }
  }
}

TEST(ResizeSize, FitSizes) {
  struct Case {
    uint32_t w, h, bx, by;
    bool onlyDown, keepAspect;
    EngineResult result;
    uint32_t nw, nh;
  };
  const Case cases[] = {
      {1600, 1000, 800, 600, true, true, RG_OK, 800, 500},
      {1000, 1000, 800, 600, true, true, RG_OK, 600, 600},
      {640, 480, 800, 600, true, true, RG_NOTHING_TO_DO, 0, 0},  // only down: left alone
      {900, 500, 800, 600, true, true, RG_OK, 800, 444},
      {800, 600, 800, 600, false, true, RG_NOTHING_TO_DO, 0, 0},
      {640, 480, 800, 600, false, true, RG_OK, 800, 600},        // up when allowed
      {640, 480, 800, 600, false, false, RG_OK, 800, 600},
      {1600, 1000, 800, 600, true, false, RG_OK, 800, 600},      // aspect not kept
      {16777216, 1, 800, 600, true, true, RG_OK, 800, 1},        // 0 rows would be left: 1
      {1, 16777216, 800, 600, true, true, RG_OK, 1, 600},
      {100, 100, 0, 0, false, false, RG_OK, 1, 1},               // an empty box: 1 x 1
      // width x boxHeight overflows 32 bits: 3000000 x 3000000 vs 2000000 x 4000000.
      {3000000, 2000000, 4000000, 3000000, false, true, RG_OK, 4000000, 2666666},
  };
  for (const Case& c : cases) {
    uint32_t nw = 0, nh = 0;
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " into " << c.bx << "x" << c.by);
    EXPECT_EQ(ComputeFitSize(c.w, c.h, c.bx, c.by, c.onlyDown, c.keepAspect, &nw, &nh), c.result);
    if (c.result == RG_OK) {
      EXPECT_EQ(nw, c.nw);
      EXPECT_EQ(nh, c.nh);
    }
  }
}

TEST(ResizeSize, AFactorOfZeroOrBelowIsNotStored) {
  SettingsGuard guard;
  g_AppSettings.i3ResizeFactor = 50000;
  EXPECT_FALSE(SetResizeFactor(g_AppSettings, 0));
  EXPECT_FALSE(SetResizeFactor(g_AppSettings, -1));
  EXPECT_EQ(g_AppSettings.i3ResizeFactor, 50000);
  EXPECT_TRUE(SetResizeFactor(g_AppSettings, 1));
  EXPECT_EQ(g_AppSettings.i3ResizeFactor, 1);
}

TEST(PipelineRules, TitleFromFileName) {
  struct Case {
    const char16_t* title;
    const char16_t* path;
    bool replaced;
  };
  const Case cases[] = {
      {u"photo", u"/x/photo.jpg", true},
      {u"to", u"/x/photo.jpg", true},   // the path before the extension ends with it
      {u"Sunset", u"/x/photo.jpg", false},
      {u"Photo", u"/x/photo.jpg", false},  // compared exactly
      {u"photo", u"/x/photo", true},       // no extension: the whole path
      {u"/x/photo", u"/x/photo.a.b", false},
      {u"/x/photo.a", u"/x/photo.a.b", true},
      {u"a/x/photo", u"/x/photo.jpg", false},  // longer than the path's part
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsTitleFromFileName(c.title, c.path), c.replaced) << plat::ToUtf8(c.title);
}

TEST(PipelineRules, UnditherStrengthFollowsTheSourceDepth) {
  struct Case {
    const char16_t* field;  // text field 1, null when absent
    int32_t bits;
    float sigma;
    uint32_t threshold;
  };
  const Case cases[] = {
      {u"1", 1, 1.4f, 256},   {u"2", 2, 0.14f, 112},  {u"4", 4, 0.14f, 112},
      {u"8", 8, 0.14f, 40},   {u"24", 24, 0.14f, 40}, {nullptr, 8, 0.14f, 40},
      {u"x4", 8, 0.14f, 40},  {u" 4", 4, 0.14f, 112}, {u"4 bits", 4, 0.14f, 112},
  };
  for (const Case& c : cases) {
    rgImageTextInfo text;
    if (c.field) text.Set(TF_DIMENSIONS, c.field);
    const int32_t bits = ReadSourceBitsPerPixel(&text);
    EXPECT_EQ(bits, c.bits);
    float sigma = 0;
    uint32_t threshold = 0;
    UnditherStrength(bits, &sigma, &threshold);
    EXPECT_FLOAT_EQ(sigma, c.sigma);
    EXPECT_EQ(threshold, c.threshold);
  }
}

// ---- the steps on pictures --------------------------------------------------------------------------

class PipelineTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    converter_ = std::make_unique<BatchConverter>();
    AppSettings& s = g_AppSettings;
    s.eResize = 0;
    s.bSetPPI = 0;
    s.bUndither = 0;
    s.adjustments.Reset();
    s.eFrameType = 0;
    s.eResizeMethod = 3;
  }
  void TearDown() override {
    converter_.reset();
    InputTest::TearDown();
  }

  // Adds the file and returns its entry.
  InputFileEntry* Add(const std::string& name) {
    EXPECT_EQ(converter_->AddInputFile(Path(name).c_str(), false), RG_OK) << name;
    return converter_->GetEntry(converter_->count - 1);
  }

  // Runs the pipeline on an entry; the image (null on failure) is released by the fixture.
  EngineResult Run(InputFileEntry* entry, const char16_t* readAhead = nullptr) {
    Release();
    width_ = height_ = 0;
    return LoadAndTransformImage(&image_, entry->sourcePath, entry, &width_, &height_, readAhead,
                                 &converter_->abort);
  }
  void Release() {
    if (image_) image_->Release();
    image_ = nullptr;
  }
  ~PipelineTest() override { Release(); }

  std::unique_ptr<BatchConverter> converter_;
  rgImage* image_ = nullptr;
  uint32_t width_ = 0, height_ = 0;
};

// Corners of a 4 x 3 picture: red top-left, green top-right, blue bottom-left, white otherwise.
uint32_t Corners(int x, int y) {
  if (x == 0 && y == 0) return 0xFF0000;
  if (x == 3 && y == 0) return 0x00FF00;
  if (x == 0 && y == 2) return 0x0000FF;
  return 0xFFFFFF;
}

TEST_F(PipelineTest, WithoutOptionsTheFileIsReadAsItIs) {
  WriteBmp24(Sys("photo.bmp"), 4, 3, Corners);
  InputFileEntry* e = Add("photo.bmp");
  ASSERT_EQ(Run(e), RG_OK);
  ASSERT_NE(image_, nullptr);
  EXPECT_EQ(width_, 4u);
  EXPECT_EQ(height_, 3u);
  EXPECT_EQ(PixelAt(image_, 0, 0) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(PixelAt(image_, 3, 0) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(Text(image_, TF_TITLE), "photo");
}

TEST_F(PipelineTest, NameOverrideReplacesTheReadersTitleAndOverridesReplaceFields) {
  Picture("photo.bmp");
  InputFileEntry* e = Add("photo.bmp");
  ASSERT_TRUE(e->SetNameOverride(u"holiday"));
  e->metadataOverrides = new rgImageTextInfo;
  e->metadataOverrides->Set(TF_AUTHOR, u"Ann");
  e->metadataOverrides->Set(TF_COMMENT, u"at the sea");
  ASSERT_EQ(Run(e), RG_OK);
  EXPECT_EQ(Text(image_, TF_TITLE), "holiday");
  EXPECT_EQ(Text(image_, TF_AUTHOR), "Ann");
  EXPECT_EQ(Text(image_, TF_COMMENT), "at the sea");
  EXPECT_EQ(Text(image_, TF_DIMENSIONS), "24");  // fields without an override stay

  // An override of the title itself wins over the name override (it comes later).
  e->metadataOverrides->Set(TF_TITLE, u"Sunset");
  ASSERT_EQ(Run(e), RG_OK);
  EXPECT_EQ(Text(image_, TF_TITLE), "Sunset");
}

TEST_F(PipelineTest, UnditheringSmoothsABilevelPattern) {
  WriteBmp1(Sys("dither.bmp"), 16, 16, [](int x, int y) { return static_cast<uint32_t>((x + y) & 1); });
  InputFileEntry* e = Add("dither.bmp");
  ASSERT_EQ(Run(e), RG_OK);
  const int before = Green(PixelAt(image_, 8, 8));
  EXPECT_TRUE(before == 0 || before == 255);
  g_AppSettings.bUndither = 1;
  ASSERT_EQ(Run(e), RG_OK);
  const int after = Green(PixelAt(image_, 8, 8));
  EXPECT_GT(after, 64);
  EXPECT_LT(after, 192);
}

TEST_F(PipelineTest, ResizeByFactorAndToFit) {
  Picture("wide.bmp", 641, 3);
  InputFileEntry* e = Add("wide.bmp");
  AppSettings& s = g_AppSettings;
  s.eResize = 1;
  s.i3ResizeFactor = 50000;
  ASSERT_EQ(Run(e), RG_OK);
  EXPECT_EQ(width_, 320u);
  EXPECT_EQ(height_, 1u);  // 1.999 truncates to 1
  EXPECT_EQ(image_->Width(), 320u);

  s.i3ResizeFactor = 100000;
  ASSERT_EQ(Run(e), RG_OK);
  EXPECT_EQ(width_, 641u);

  s.i3ResizeFactor = 0;  // refused, never a zero-sized image
  EXPECT_EQ(Run(e), RG_E_INVALIDARG);
  EXPECT_EQ(image_, nullptr);

  s.eResize = 2;
  s.iResizeX = 64;
  s.iResizeY = 48;
  s.bResizeOnlyDown = 1;
  s.bResizeKeepAspect = 1;
  ASSERT_EQ(Run(e), RG_OK);
  EXPECT_EQ(width_, 64u);
  EXPECT_EQ(height_, 1u);  // 64 x 3 / 641 is 0 rows: at least 1
}

TEST_F(PipelineTest, PixelDensityIsWrittenAsText) {
  Picture("p.bmp");
  InputFileEntry* e = Add("p.bmp");
  g_AppSettings.bSetPPI = 1;
  g_AppSettings.iSetPPI = 300;
  ASSERT_EQ(Run(e), RG_OK);
  EXPECT_EQ(Text(image_, TF_PIXELDENSITY), "300 x 300 ppi");
}

TEST_F(PipelineTest, SharpeningOvershootsAtAnEdge) {
  WriteBmp24(Sys("edge.bmp"), 16, 8, [](int x, int) { return x < 8 ? 0x404040u : 0xC0C0C0u; });
  InputFileEntry* e = Add("edge.bmp");
  g_AppSettings.adjustments.SetSharpen(1.0f);
  ASSERT_EQ(Run(e), RG_OK);
  EXPECT_LT(Green(PixelAt(image_, 7, 4)), 0x40);
  EXPECT_GT(Green(PixelAt(image_, 8, 4)), 0xC0);
  EXPECT_EQ(Green(PixelAt(image_, 0, 4)), 0x40);  // far from the edge: unchanged
}

TEST_F(PipelineTest, PerFileOrientationTurnsThePicture) {
  WriteBmp24(Sys("c.bmp"), 4, 3, Corners);
  InputFileEntry* e = Add("c.bmp");
  ASSERT_TRUE(e->SetOrientation(1));  // a quarter turn counter-clockwise
  ASSERT_EQ(Run(e), RG_OK);
  EXPECT_EQ(width_, 3u);
  EXPECT_EQ(height_, 4u);
  EXPECT_EQ(PixelAt(image_, 0, 0) & 0xFFFFFF, 0x00FF00u);  // the top-right corner comes first
  EXPECT_EQ(PixelAt(image_, 0, 3) & 0xFFFFFF, 0xFF0000u);

  // The batch-wide mirror is applied after the file's own turn.
  g_AppSettings.adjustments.SetOrientation(kOrientationMirrored);
  ASSERT_EQ(Run(e), RG_OK);
  EXPECT_EQ(PixelAt(image_, 2, 0) & 0xFFFFFF, 0x00FF00u);
}

TEST_F(PipelineTest, ColourAdjustmentsOfTheBatchAndTheFileAreMerged) {
  Picture("p.bmp", 4, 3, 0x204060);
  InputFileEntry* e = Add("p.bmp");
  g_AppSettings.adjustments.SetInvert(true);
  ASSERT_EQ(Run(e), RG_OK);
  EXPECT_EQ(PixelAt(image_, 1, 1) & 0xFFFFFF, 0xDFBF9Fu);
  // The file's own inversion toggles the batch's back.
  e->adjustments = new ColorAdjustments;
  e->adjustments->Reset();
  e->adjustments->SetInvert(true);
  ASSERT_EQ(Run(e), RG_OK);
  EXPECT_EQ(PixelAt(image_, 1, 1) & 0xFFFFFF, 0x204060u);
}

TEST_F(PipelineTest, BorderFramesThePicture) {
  Picture("p.bmp", 4, 3, 0x00FF00);
  InputFileEntry* e = Add("p.bmp");
  AppSettings& s = g_AppSettings;
  s.eFrameType = 1;
  s.iFrameWidth = 2;
  s.dwFrameColor = 0xFFFF0000u;  // memory order blue 0, green 0, red 255, alpha 255
  s.dwFrameEdgeClr = 0xFF0000FFu;
  ASSERT_EQ(Run(e), RG_OK);
  EXPECT_EQ(width_, 8u);
  EXPECT_EQ(height_, 7u);
  EXPECT_EQ(PixelAt(image_, 0, 0) & 0xFFFFFF, 0xFF0000u);  // below width 3 all in the main colour
  EXPECT_EQ(PixelAt(image_, 3, 3) & 0xFFFFFF, 0x00FF00u);
}

TEST_F(PipelineTest, AlphaPlaneComesFromTheSecondFileScaledToThePicture) {
  Picture("p.bmp", 8, 6, 0x808080);
  WriteBmpGrey(Sys("mask.bmp"), 4, 3, [](int, int) { return 77u; });
  InputFileEntry* e = Add("p.bmp");
  ASSERT_TRUE(e->SetAlphaFile(Path("mask.bmp").c_str()));
  ASSERT_EQ(Run(e), RG_OK);
  EXPECT_EQ(image_->GetAlphaMode(), AM_STRAIGHT);
  EXPECT_EQ(Alpha(PixelAt(image_, 0, 0)), 77);
  EXPECT_EQ(Alpha(PixelAt(image_, 7, 5)), 77);
}

TEST_F(PipelineTest, FailuresGiveTheStepsCodeAndNoImage) {
  Picture("p.bmp");
  InputFileEntry* e = Add("p.bmp");
  ASSERT_TRUE(e->SetAlphaFile(Path("missing.bmp").c_str()));
  EXPECT_EQ(Run(e), RG_E_OPEN);
  EXPECT_EQ(image_, nullptr);

  WriteBytes(Sys("junk.bmp"), std::vector<uint8_t>(64, 0x5A));
  ASSERT_TRUE(e->SetAlphaFile(Path("junk.bmp").c_str()));
  EXPECT_EQ(Run(e), RG_E_UNKNOWNFORMAT);
  EXPECT_EQ(image_, nullptr);

  e->SetAlphaFile(nullptr);
  std::filesystem::remove(Sys("p.bmp"));
  EXPECT_EQ(Run(e), RG_E_OPEN);
  EXPECT_EQ(image_, nullptr);
}

TEST_F(PipelineTest, TheNextInputIsReadAhead) {
  Picture("a.bmp");
  Picture("b.bmp", 5, 5, 0x112233);
  InputFileEntry* a = Add("a.bmp");
  ASSERT_EQ(Run(a, Path("b.bmp").c_str()), RG_OK);
  g_ImageLoader.WaitForLoads();
  bool cached = false;
  for (int32_t i = 0; i < g_ImageLoader.CacheCount(); ++i)
    cached = cached || g_ImageLoader.CachedPath(i) == Path("b.bmp");
  EXPECT_TRUE(cached);
}

// ---- the order of the steps -----------------------------------------------------------------------

// The picture is fitted before it is turned, into the box turned with it: the result fits the
// box as the picture is shown. A half turn keeps the box; so does a resize by factor.
TEST_F(PipelineTest, AFitBoxIsTurnedWithAQuarterTurn) {
  Picture("p.bmp", 20, 10);
  struct Case {
    uint8_t perFile, batch;
    uint32_t eResize;
    uint32_t width, height;
  };
  const Case cases[] = {
      {0, 0, 2, 8, 4}, {1, 0, 2, 3, 6}, {3, 0, 2, 3, 6}, {2, 0, 2, 8, 4},
      {0, 1, 2, 3, 6}, {1, 1, 2, 8, 4},  // two quarter turns make a half turn
      {1, 0, 1, 5, 10},
  };
  InputFileEntry* e = Add("p.bmp");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.perFile} << "/" << int{c.batch} << "/" << c.eResize);
    AppSettings& s = g_AppSettings;
    s.eResize = c.eResize;
    s.i3ResizeFactor = 50000;
    s.iResizeX = 8;
    s.iResizeY = 6;
    s.bResizeKeepAspect = 1;
    s.bResizeOnlyDown = 1;
    s.adjustments.SetOrientation(c.batch);
    e->SetOrientation(c.perFile);
    ASSERT_EQ(Run(e), RG_OK);
    EXPECT_EQ(width_, c.width);
    EXPECT_EQ(height_, c.height);
  }
}

TEST_F(PipelineTest, BorderComesAfterResizeAndColourAdjustments) {
  Picture("p.bmp", 20, 10, 0x00FF00);
  InputFileEntry* e = Add("p.bmp");
  AppSettings& s = g_AppSettings;
  s.eResize = 1;
  s.i3ResizeFactor = 50000;
  s.eFrameType = 1;
  s.iFrameWidth = 2;
  s.dwFrameColor = 0xFFFF0000u;
  s.adjustments.SetInvert(true);
  ASSERT_EQ(Run(e), RG_OK);
  // 10 x 5 framed by 2 (a frame before the resize would give 12 x 7).
  EXPECT_EQ(width_, 14u);
  EXPECT_EQ(height_, 9u);
  EXPECT_EQ(PixelAt(image_, 0, 0) & 0xFFFFFF, 0xFF0000u);  // the frame is not inverted
  EXPECT_EQ(PixelAt(image_, 7, 4) & 0xFFFFFF, 0xFF00FFu);  // the picture is
}

TEST_F(PipelineTest, AlphaPlaneComesLastAndCoversTheBorder) {
  Picture("p.bmp", 6, 6, 0x808080);
  WriteBmpGrey(Sys("mask.bmp"), 10, 10, [](int, int) { return 200u; });
  InputFileEntry* e = Add("p.bmp");
  ASSERT_TRUE(e->SetAlphaFile(Path("mask.bmp").c_str()));
  AppSettings& s = g_AppSettings;
  s.eFrameType = 1;
  s.iFrameWidth = 2;
  s.dwFrameColor = 0xFFFF0000u;
  ASSERT_EQ(Run(e), RG_OK);
  EXPECT_EQ(width_, 10u);
  EXPECT_EQ(Alpha(PixelAt(image_, 0, 0)), 200);  // the frame's pixels take the file's alpha too
  EXPECT_EQ(Red(PixelAt(image_, 0, 0)), 255);
}

}  // namespace
