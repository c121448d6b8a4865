// The display copy: composition of frames, the effects in their order, scaling to the view and
// the conversion for the screen, and the ownership of the stages.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/image/Image.h"
#include "core/pixel/PixelConvert.h"
#include "core/process/Alpha.h"
#include "core/process/ColorKernels.h"
#include "core/process/DisplayCopy.h"
#include "core/process/Rotate.h"
#include "core/process/Border.h"
#include "core/process/Unsharp.h"
#include "core/text/TextParse.h"

namespace {

uint32_t Pack(rgBGRA8 p) {
  return p.b | (uint32_t{p.g} << 8) | (uint32_t{p.r} << 16) | (uint32_t{p.a} << 24);
}

// The pixel at (x, y) as packed BGRA, whatever the image's format.
uint32_t PixelAt(const rgImage* image, uint32_t x, uint32_t y) {
  rgImage* bgra = image->Clone(false, false, 0, PF_BGRA);
  if (!bgra) return 0xDEADBEEF;
  const uint32_t p = Pack(bgra->GetIImage_BGRA()->Row(y)[x]);
  bgra->Release();
  return p;
}

// An 8-bit BGRA image with a pattern that tells positions apart.
rgImage* Pattern(uint32_t w, uint32_t h, AlphaMode alpha = AM_NONE, uint8_t a = 255) {
  rgImage* img = CreateImage(PF_BGRA, w, h, false);
  for (uint32_t y = 0; y < h; ++y) {
    rgBGRA8* row = img->GetIImage_BGRA()->Row(y);
    for (uint32_t x = 0; x < w; ++x) {
      row[x] = {static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 11),
                static_cast<uint8_t>((x * y) & 0xFF), a};
    }
  }
  img->SetAlphaMode(alpha);
  return img;
}

rgImage* Filled(PixelFormat format, uint32_t w, uint32_t h) {
  rgImage* bgra = Pattern(w, h);
  rgImage* out = bgra->Clone(false, false, 0, format);
  bgra->Release();
  return out;
}

bool SamePixels(const rgImage* a, const rgImage* b) {
  if (a->Width() != b->Width() || a->Height() != b->Height()) return false;
  for (uint32_t y = 0; y < a->Height(); ++y)
    for (uint32_t x = 0; x < a->Width(); ++x)
      if (PixelAt(a, x, y) != PixelAt(b, x, y)) return false;
  return true;
}

// A drawing surface that records what it was asked to draw.
class RecordingTarget : public rgIDrawTarget {
 public:
  bool Blit(const rgDrawPixels& source, int dx, int dy, int sx, int sy, int width, int height,
            bool blend, uint8_t constantAlpha) override {
    ++calls;
    lastFormat = source.format;
    lastBlend = blend;
    lastAlpha = constantAlpha;
    lastX = dx, lastY = dy, lastSx = sx, lastSy = sy, lastW = width, lastH = height;
    return true;
  }
  bool UpdateLayered(const int*, const ImageSize*, const rgDrawPixels*, int, int,
                     rgLayeredMode) override {
    return false;
  }
  int calls = 0;
  PixelFormat lastFormat = 0;
  bool lastBlend = false;
  uint8_t lastAlpha = 0;
  int lastX = 0, lastY = 0, lastSx = 0, lastSy = 0, lastW = 0, lastH = 0;
};

// Holds a display and releases it at the end of the test.
struct Display {
  rgImageDisplay* d;
  explicit Display(rgImageDisplay* display) : d(display) {}
  ~Display() { d->Release(); }
  rgImageDisplay* operator->() const { return d; }
};

class DisplayCopyTest : public ::testing::Test {
 protected:
  void SetUp() override { savedBits_ = g_DisplayScreenBits; }
  void TearDown() override {
    g_DisplayScreenBits = savedBits_;
    g_DisplayFlag = nullptr;
  }
  uint32_t savedBits_ = 32;
};

TEST_F(DisplayCopyTest, StillImageWithAlphaIsFlattenedOntoItsBackgroundUnlessDrawnWithAlpha) {
  // Half-transparent red over an opaque blue background: premultiplied red 128 plus half of the
  // background's blue.
  rgImage* src = CreateImage(PF_BGRA, 4, 3, false);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 4; ++x) src->GetIImage_BGRA()->Row(y)[x] = {0, 0, 255, 128};
  src->SetAlphaMode(AM_STRAIGHT);
  src->GetFrame().background = 0xFF0000FFu;  // blue, opaque
  src->AddRef();
  src->AddRef();
  {
    Display flat(new rgImageDisplay(src, false, nullptr));
    flat->Prepare(nullptr);
    ASSERT_NE(flat->Processed(), nullptr);
    EXPECT_NE(flat->Processed(), flat->Composed());
    EXPECT_EQ(flat->Processed()->GetAlphaMode(), AM_NONE);
    const uint32_t p = PixelAt(flat->View(), 1, 1);
    EXPECT_NEAR(static_cast<int>((p >> 16) & 0xFF), 128, 1);   // red
    EXPECT_NEAR(static_cast<int>(p & 0xFF), 127, 1);           // blue from the background
    EXPECT_EQ(p >> 24, 255u);
    RecordingTarget target;
    EXPECT_TRUE(flat->Draw(&target, 0, 0, -1, -1, 0, 0, 255));
    EXPECT_FALSE(target.lastBlend);
  }
  // The first display premultiplied the shared image; the second finds it premultiplied already.
  {
    Display blended(new rgImageDisplay(src, true, nullptr));
    blended->Prepare(nullptr);
    EXPECT_EQ(blended->Processed(), blended->Composed());
    EXPECT_EQ(blended->Composed(), blended->Source());
    const uint32_t p = PixelAt(blended->View(), 0, 0);
    EXPECT_EQ(p >> 24, 128u);
    RecordingTarget target;
    EXPECT_TRUE(blended->Draw(&target, 5, 6, -1, -1, 0, 0, 255));
    EXPECT_TRUE(target.lastBlend);
    EXPECT_EQ(target.lastAlpha, 255);
  }
  // Both displays released their reference and nothing else.
  EXPECT_EQ(src->RefCount(), 1u);
  src->Release();
}

TEST_F(DisplayCopyTest, ViewSizeAndScreenFormatPerPixelFormat) {
  struct Case {
    PixelFormat format;
    double scale, aspect;
    uint32_t w, h;
    uint32_t viewW, viewH;
    PixelFormat viewFormat;
  };
  const Case cases[] = {
      {PF_BGRA, 0.5, 1.0, 101, 51, 51, 26, PF_BGRA},
      {PF_L, 0.5, 1.0, 101, 51, 51, 26, PF_L},
      {PF_CLUT, 0.5, 1.0, 101, 51, 51, 26, PF_BGRA},  // a scaled palette image is BGRA
      {PF_CLUT, 1.0, 1.0, 17, 9, 17, 9, PF_CLUT},     // unscaled it stays a palette
      {PF_WBGRA, 0.5, 1.0, 101, 51, 51, 26, PF_BGRA},
      {PF_FBGRA, 1.0, 1.0, 13, 7, 13, 7, PF_BGRA},
      {PF_WL, 2.0, 1.0, 13, 7, 26, 14, PF_L},
      {PF_FL, 1.0, 1.0, 13, 7, 13, 7, PF_L},
      {PF_BGRA, 1.0, 2.0, 10, 10, 20, 10, PF_BGRA},   // aspect widens only
      {PF_BGRA, 0.001, 1.0, 300, 2, 1, 1, PF_BGRA},   // never below one pixel
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.format) << " x" << c.scale << " a" << c.aspect);
    Display d(new rgImageDisplay(Filled(c.format, c.w, c.h), false, nullptr));
    d->adjustments.SetScale(c.scale);
    d->adjustments.SetAspect(c.aspect);
    d->Prepare(nullptr);
    ASSERT_NE(d->View(), nullptr);
    EXPECT_EQ(d->View()->Width(), c.viewW);
    EXPECT_EQ(d->View()->Height(), c.viewH);
    EXPECT_EQ(d->View()->Format(), c.viewFormat);
    EXPECT_NE(d->View()->GetIImageDraw(), nullptr);
    EXPECT_EQ(d->screenBits, 32u);
    // The unscaled view shows the source's pixels.
    if (c.scale == 1.0 && c.aspect == 1.0 && c.format == PF_CLUT) {
      EXPECT_TRUE(SamePixels(d->View(), d->Source()));
    }
  }
}

TEST_F(DisplayCopyTest, ColourCropOrientationAndSharpenMatchTheirOperations) {
  rgImage* reference = Pattern(30, 20);
  ColorAdjustments a;
  a.SetBrightness(0.2f);
  a.SetGamma(1.4f);
  a.SetOrientation(1);
  a.SetCropRect(2, 3, 12, 9);
  a.SetSharpen(1.5f);

  // The oracle: the same operations one after the other on plain copies.
  rgImage* colour = CreateImage(PF_BGRA, 30, 20, false);
  ASSERT_GE(ApplyAdjustmentsToImage(colour, reference, &a), 0);
  rgImage* turned = CreateImage(PF_BGRA, 20, 30, false);
  ASSERT_GE(RotateImage(turned, colour, 1), 0);
  rgImage* cropped = CreateImage(PF_BGRA, 12, 9, false);
  ASSERT_GE(CopyRegion(cropped, turned, 2, 3), 0);
  rgImage* sharp = CreateImage(PF_BGRA, 12, 9, false);
  ASSERT_GE(UnsharpMask(sharp, cropped, 1.5f, 2.5f, 7), 0);

  rgImage* src = Pattern(30, 20);
  Display d(new rgImageDisplay(src, true, &a));
  d->ApplyEffects(nullptr);
  ASSERT_NE(d->Processed(), nullptr);
  EXPECT_EQ(d->Processed()->Width(), 12u);
  EXPECT_EQ(d->Processed()->Height(), 9u);
  EXPECT_TRUE(SamePixels(d->Processed(), sharp));
  // The last step's image is drawable; the source is untouched.
  EXPECT_NE(d->Processed()->GetIImageDraw(), nullptr);
  EXPECT_TRUE(SamePixels(d->Source(), reference));

  for (rgImage* i : {reference, colour, turned, cropped, sharp}) i->Release();
}

TEST_F(DisplayCopyTest, EachStepAloneAndOrientationSwapsTheSides) {
  struct Case {
    const char* name;
    void (*set)(ColorAdjustments&);
    uint32_t w, h;
  };
  const Case cases[] = {
      {"turn", [](ColorAdjustments& a) { a.SetOrientation(1); }, 20, 30},
      {"turn+mirror", [](ColorAdjustments& a) { a.SetOrientation(3 | 8); }, 20, 30},
      {"half", [](ColorAdjustments& a) { a.SetOrientation(2); }, 30, 20},
      {"crop", [](ColorAdjustments& a) { a.SetCropRect(5, 5, 4, 6); }, 4, 6},
      {"crop outside", [](ColorAdjustments& a) { a.SetCropRect(25, 0, 10, 10); }, 30, 20},
      {"sharpen", [](ColorAdjustments& a) { a.SetSharpen(1.0f); }, 30, 20},
      {"invert", [](ColorAdjustments& a) { a.SetInvert(true); }, 30, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColorAdjustments a;
    c.set(a);
    rgImage* reference = Pattern(30, 20);
    Display d(new rgImageDisplay(Pattern(30, 20), false, &a));
    d->Prepare(nullptr);
    ASSERT_NE(d->Processed(), nullptr);
    EXPECT_EQ(d->Processed()->Width(), c.w);
    EXPECT_EQ(d->Processed()->Height(), c.h);
    EXPECT_TRUE(SamePixels(d->Source(), reference));  // effects never write into the source
    if (std::string(c.name) == "turn") {
      // A quarter turn counter-clockwise: the source's top-right corner comes to the top left.
      EXPECT_EQ(PixelAt(d->Processed(), 0, 0), PixelAt(reference, 29, 0));
    }
    if (std::string(c.name) == "crop outside") {
      EXPECT_EQ(d->adjustments.cropWidth, 0u);  // the failed crop is cleared
    }
    if (std::string(c.name) == "invert") {
      const uint32_t s = PixelAt(reference, 3, 2), p = PixelAt(d->Processed(), 3, 2);
      EXPECT_EQ((s & 0xFFFFFF) ^ 0xFFFFFF, p & 0xFFFFFF);
    }
    reference->Release();
  }
}

TEST_F(DisplayCopyTest, GivenRecordWinsOverTheOrientationText) {
  rgImage* src = Pattern(30, 20);
  src->GetTextInfo()->Set(TF_ORIENTATION, GetOrientationName(1));
  {
    // Without a record the text turns the picture.
    src->AddRef();
    Display own(new rgImageDisplay(src, false, nullptr));
    EXPECT_EQ(own->adjustments.orientation, 1);
    own->ApplyEffects(nullptr);
    EXPECT_EQ(own->Processed()->Width(), 20u);
  }
  ColorAdjustments none;
  Display given(new rgImageDisplay(src, false, &none));
  EXPECT_EQ(given->adjustments.orientation, 0);
  given->ApplyEffects(nullptr);
  EXPECT_EQ(given->Processed()->Width(), 30u);
}

TEST_F(DisplayCopyTest, SideFileIsReadOnlyWithTheFlagAndARealFileName) {
  char tmpl[] = "/tmp/calvix_display_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string image = dir + "/photo.bmp";
  // A side file with one entry: inversion on.
  std::vector<uint8_t> b;
  auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  tag("RIFF");
  u32(4 + 8 + 8);
  tag("LVAD");
  tag("LADJ");
  u32(8);
  tag("CINV");
  float one = 1.0f;
  uint32_t bits;
  std::memcpy(&bits, &one, 4);
  u32(bits);
  for (const std::string& name : {image, dir + "/<clipboard>"}) {
    FILE* f = std::fopen((name + ".lva").c_str(), "wb");
    if (f) {
      std::fwrite(b.data(), 1, b.size(), f);
      std::fclose(f);
    }
  }
  const std::u16string path(image.begin(), image.end());
  const uint8_t on = 1, off = 0;
  struct Case {
    const uint8_t* flag;
    std::u16string name;
    int invert;
  };
  const Case cases[] = {
      {&on, path, 1},
      {&off, path, 0},
      {nullptr, path, 0},
      {&on, u"<clipboard>", 0},
      {&on, u"", 0},
  };
  for (const Case& c : cases) {
    g_DisplayFlag = c.flag;
    rgImage* src = Pattern(4, 4);
    src->GetTextInfo()->Set(TF_FILENAME, c.name.c_str());
    Display d(new rgImageDisplay(src, false, nullptr));
    EXPECT_EQ(d->adjustments.invert, c.invert) << (c.flag ? int(*c.flag) : -1);
  }
  g_DisplayFlag = nullptr;
  std::remove((image + ".lva").c_str());
  std::remove((dir + "/<clipboard>.lva").c_str());
  rmdir(dir.c_str());
}

TEST_F(DisplayCopyTest, LowColourScreenGetsDitheredViews) {
  g_DisplayScreenBits = 16;
  ConversionOptions* options = g_ConversionOptions;
  const uint8_t saved = options->ditherTo15;
  options->ditherTo15 = 1;
  for (PixelFormat f : {PF_BGRA, PF_L}) {
    Display d(new rgImageDisplay(Filled(f, 9, 5), false, nullptr));
    d->Prepare(nullptr);
    ASSERT_NE(d->View(), nullptr);
    EXPECT_EQ(d->View()->Format(), f == PF_L ? PF_L : PF_BGRA);
    EXPECT_NE(d->View()->GetIImageDraw(), nullptr);
    for (uint32_t y = 0; y < 5; ++y)
      for (uint32_t x = 0; x < 9; ++x) EXPECT_EQ(PixelAt(d->View(), x, y) & 0x070707u, 0u);
  }
  // With the switch off the full colours stay.
  options->ditherTo15 = 0;
  {
    Display d(new rgImageDisplay(Pattern(9, 5), false, nullptr));
    d->Prepare(nullptr);
    EXPECT_EQ(PixelAt(d->View(), 3, 4), PixelAt(d->Source(), 3, 4));
  }
  options->ditherTo15 = saved;
}

TEST_F(DisplayCopyTest, AnimationIsComposedOnACanvasFrameByFrame) {
  // Two frames of 4 x 4 on a 10 x 8 canvas: the first at (0, 0) in red, the second at (5, 3) in
  // green; the canvas background is opaque white.
  rgImage* first = CreateImage(PF_BGRA, 4, 4, false);
  rgImage* second = CreateImage(PF_BGRA, 4, 4, false);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      first->GetIImage_BGRA()->Row(y)[x] = {0, 0, 255, 255};
      second->GetIImage_BGRA()->Row(y)[x] = {0, 255, 0, 255};
    }
  FrameRecord& f1 = first->GetFrame();
  f1.canvasWidth = 10, f1.canvasHeight = 8, f1.delay = 0, f1.background = 0xFFFFFFFFu;
  f1.next = second;
  FrameRecord& f2 = second->GetFrame();
  f2.previous = first, f2.left = 5, f2.top = 3, f2.delay = 0, f2.background = 0xFFFFFFFFu;
  f2.canvasWidth = 10, f2.canvasHeight = 8;

  Display d(new rgImageDisplay(first, false, nullptr));
  EXPECT_TRUE(d->IsAnimated());
  d->ComposeFrame(true);
  ASSERT_NE(d->View(), nullptr);
  EXPECT_EQ(d->Composed()->Width(), 10u);
  EXPECT_EQ(d->Composed()->Height(), 8u);
  EXPECT_EQ(PixelAt(d->View(), 1, 1), 0xFFFF0000u);  // red frame
  EXPECT_EQ(PixelAt(d->View(), 9, 7), 0xFFFFFFFFu);  // background
  ASSERT_TRUE(d->NextFrame(nullptr));
  EXPECT_EQ(PixelAt(d->View(), 1, 1), 0xFFFF0000u);  // the first frame stays on the canvas
  EXPECT_EQ(PixelAt(d->View(), 6, 4), 0xFF00FF00u);  // the second frame placed at (5, 3)
  EXPECT_EQ(PixelAt(d->View(), 4, 2), 0xFFFFFFFFu);
  ASSERT_TRUE(d->NextFrame(nullptr));                // back to the first: a fresh canvas
  EXPECT_EQ(PixelAt(d->View(), 6, 4), 0xFFFFFFFFu);

  // A chain whose first delay is negative is a still picture of its first frame.
  rgImage* a = Pattern(3, 3);
  rgImage* b = Pattern(3, 3);
  a->GetFrame().next = b;
  a->GetFrame().delay = -1;
  b->GetFrame().previous = a;
  Display still(new rgImageDisplay(a, false, nullptr));
  EXPECT_FALSE(still->IsAnimated());
  EXPECT_FALSE(still->NextFrame(nullptr));
}

TEST_F(DisplayCopyTest, AbortLeavesNoHalfBuiltStage) {
  ColorAdjustments a;
  a.SetBrightness(0.3f);
  a.SetOrientation(1);
  uint8_t abort = 1;
  Display d(new rgImageDisplay(Pattern(40, 30), false, &a));
  d->Prepare(&abort);
  EXPECT_EQ(d->Processed(), nullptr);
  EXPECT_EQ(d->View(), nullptr);
  RecordingTarget target;
  abort = 0;
  EXPECT_TRUE(d->Draw(&target, 0, 0, -1, -1, 0, 0, 255));  // builds on demand
  EXPECT_EQ(target.lastW, 30);  // border off: exactly the 30 x 40 turned view
  EXPECT_EQ(target.lastH, 40);
}

TEST_F(DisplayCopyTest, StagesReleaseWhatComesAfterThemAndTheBorderFollowsTheFlag) {
  ColorAdjustments a;
  a.SetContrast(0.2f);
  Display d(new rgImageDisplay(Pattern(8, 6), false, &a));
  d->borderOn = true;
  d->borderColor = 0xFF00FF00u;
  d->Prepare(nullptr);
  ASSERT_NE(d->View(), nullptr);
  EXPECT_TRUE(d->View()->GetIImageDraw()->HasBorder());
  RecordingTarget target;
  d->Draw(&target, 10, 20, -1, -1, 0, 0, 200);
  EXPECT_TRUE(target.lastBlend);  // a constant alpha below 255 always blends
  EXPECT_EQ(target.lastW, 10);    // the border pixel on each side
  EXPECT_EQ(target.lastX, 9);

  rgImage* processed = d->Processed();
  d->ReleaseView();
  EXPECT_EQ(d->View(), nullptr);
  EXPECT_EQ(d->Processed(), processed);
  d->borderOn = false;
  d->Prepare(nullptr);
  EXPECT_FALSE(d->View()->GetIImageDraw()->HasBorder());
  d->ReleaseComposed();
  EXPECT_EQ(d->Composed(), nullptr);
  EXPECT_EQ(d->Processed(), nullptr);
  EXPECT_EQ(d->View(), nullptr);
  d->ComposeFrame(true);
  EXPECT_NE(d->View(), nullptr);
}

}  // namespace
