// Drawing of drawable images through a recording target, layered updates and the border frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/image/ImageClasses.h"

namespace {

class RecordingTarget : public rgIDrawTarget {
 public:
  struct BlitCall {
    rgDrawPixels view;
    int dx, dy, sx, sy, width, height;
    bool blend;
    uint8_t alpha;
  };
  struct LayeredCall {
    bool hasPoint;
    int x, y;
    bool hasSize;
    ImageSize size;
    bool hasSource;
    int sx, sy;
    rgLayeredMode mode;
  };
  std::vector<BlitCall> blits;
  std::vector<LayeredCall> layered;

  bool Blit(const rgDrawPixels& source, int dx, int dy, int sx, int sy, int width, int height,
            bool blend, uint8_t constantAlpha) override {
    blits.push_back({source, dx, dy, sx, sy, width, height, blend, constantAlpha});
    return true;
  }
  bool UpdateLayered(const int* point, const ImageSize* size, const rgDrawPixels* source, int sx,
                     int sy, rgLayeredMode mode) override {
    layered.push_back({point != nullptr, point ? point[0] : 0, point ? point[1] : 0,
                       size != nullptr, size ? *size : ImageSize{0, 0}, source != nullptr, sx, sy,
                       mode});
    return true;
  }
};

// Byte address of pixel (x, y) of a buffer view.
const uint8_t* ViewPixel(const rgDrawPixels& v, int x, int y) {
  return static_cast<const uint8_t*>(v.pixels) + static_cast<ptrdiff_t>(y) * v.strideBytes +
         static_cast<ptrdiff_t>(x) * BytesPerPixel(v.format);
}

// Byte address of image pixel (x, y); x and y may be -1 or one past the picture.
uint8_t* ImagePixel(rgImage* im, int x, int y) {
  return static_cast<uint8_t*>(im->GetPixels()) +
         static_cast<ptrdiff_t>(y) * static_cast<ptrdiff_t>(im->StrideBytes()) +
         static_cast<ptrdiff_t>(x) * BytesPerPixel(im->Format());
}

class Drawable : public ::testing::Test {
 protected:
  void SetUp() override {
    bgra_ = CreateImage(PF_BGRA, 10, 6, true);
    clut_ = CreateImage(PF_CLUT, 10, 6, true);
    ASSERT_TRUE(bgra_ && clut_);
  }
  void TearDown() override {
    bgra_->Release();
    clut_->Release();
  }
  rgImage* bgra_ = nullptr;
  rgImage* clut_ = nullptr;
  RecordingTarget target_;
};

TEST_F(Drawable, DrawCallsTheTargetWithBufferCoordinates) {
  struct Case {
    bool palette;
    AlphaMode alphaMode;
    bool border;
    int sx, sy, width, height;
    bool blend;
    uint8_t alpha;
    // expected
    int dx, dy, bsx, bsy, bw, bh;
    bool blended;
  } cases[] = {
      // -1 sizes are the image's; the source point is offset by the origin (4 BGRA pixels, 1 row).
      {false, AM_NONE, false, 1, 2, -1, -1, false, 255, 5, 7, 5, 3, 10, 6, false},
      {false, AM_NONE, false, 0, 0, 3, 2, false, 255, 5, 7, 4, 1, 3, 2, false},
      // The border grows the rectangle by one pixel on every side.
      {false, AM_NONE, true, 1, 2, -1, -1, false, 255, 4, 6, 4, 2, 12, 8, false},
      // Without alpha only a constant alpha below 255 blends.
      {false, AM_NONE, false, 0, 0, -1, -1, true, 255, 5, 7, 4, 1, 10, 6, false},
      {false, AM_NONE, false, 0, 0, -1, -1, true, 128, 5, 7, 4, 1, 10, 6, true},
      {false, AM_PREMULTIPLIED, false, 0, 0, -1, -1, true, 255, 5, 7, 4, 1, 10, 6, true},
      {false, AM_STRAIGHT, false, 0, 0, -1, -1, false, 100, 5, 7, 4, 1, 10, 6, false},
      // Palette images are copied, never blended; their origin column is 16 pixels.
      {true, AM_STRAIGHT, false, 2, 1, -1, -1, true, 100, 5, 7, 18, 2, 10, 6, false},
      {true, AM_NONE, true, 0, 0, 4, -1, true, 10, 4, 6, 15, 0, 6, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(&c - cases);
    rgImage* im = c.palette ? clut_ : bgra_;
    im->SetAlphaMode(c.alphaMode);
    rgIImageDraw* draw = im->GetIImageDraw();
    if (c.border)
      draw->SetBorderColor(0xFF00FF00u);
    else
      draw->ClearBorder();
    target_.blits.clear();
    ASSERT_TRUE(draw->Draw(&target_, 5, 7, c.sx, c.sy, c.width, c.height, c.blend, c.alpha));
    ASSERT_EQ(target_.blits.size(), 1u);
    const auto& b = target_.blits[0];
    EXPECT_EQ(b.dx, c.dx);
    EXPECT_EQ(b.dy, c.dy);
    EXPECT_EQ(b.sx, c.bsx);
    EXPECT_EQ(b.sy, c.bsy);
    EXPECT_EQ(b.width, c.bw);
    EXPECT_EQ(b.height, c.bh);
    EXPECT_EQ(b.blend, c.blended);
    EXPECT_EQ(b.alpha, c.alpha);
    EXPECT_EQ(b.view.format, im->Format());
    EXPECT_EQ(b.view.palette != nullptr, c.palette);
    EXPECT_EQ(b.view.premultiplied, !c.palette);
    // The source point addresses the image's pixel (sx, sy), or its border pixel.
    const int shift = c.border ? 1 : 0;
    EXPECT_EQ(ViewPixel(b.view, b.sx, b.sy), ImagePixel(im, c.sx - shift, c.sy - shift));
  }
}

TEST_F(Drawable, NothingToDraw) {
  rgIImageDraw* draw = bgra_->GetIImageDraw();
  EXPECT_FALSE(draw->Draw(&target_, 0, 0, 0, 0, 0, -1, false, 255));
  EXPECT_FALSE(draw->Draw(&target_, 0, 0, 0, 0, -1, 0, false, 255));
  EXPECT_FALSE(draw->Draw(&target_, 0, 0, 0, 0, -5, 3, false, 255));
  EXPECT_FALSE(draw->Draw(nullptr, 0, 0, 0, 0, -1, -1, false, 255));
  EXPECT_TRUE(target_.blits.empty());
  // An empty picture has nothing to draw at its own size.
  rgImage* empty = CreateImage(PF_BGRA, 10, 0, true);
  ASSERT_NE(empty, nullptr);
  EXPECT_FALSE(empty->GetIImageDraw()->Draw(&target_, 0, 0, 0, 0, -1, -1, false, 255));
  empty->Release();
}

TEST_F(Drawable, DrawTargetAttachment) {
  EXPECT_EQ(bgra_->GetIImage_BGRA()->GetDC(), nullptr);
  bgra_->GetIImageDraw()->SetDrawTarget(&target_);
  EXPECT_EQ(bgra_->GetIImage_BGRA()->GetDC(), &target_);
  EXPECT_EQ(bgra_->GetIImageDraw()->GetDrawTarget(), &target_);
  bgra_->GetIImageDraw()->SetDrawTarget(nullptr);
  EXPECT_EQ(bgra_->GetIImage_BGRA()->GetDC(), nullptr);
}

TEST_F(Drawable, PaletteChangesReachTheDrawingOnlyThroughPaletteChanged) {
  rgIImage_CLUT* clut = clut_->GetIImage_CLUT();
  clut->GetPalette()[3] = 0xFF123456u;
  ASSERT_TRUE(clut_->GetIImageDraw()->Draw(&target_, 0, 0, 0, 0, -1, -1, false, 255));
  EXPECT_EQ(target_.blits.back().view.palette[3], 0xFF000000u);
  clut->PaletteChanged();
  ASSERT_TRUE(clut_->GetIImageDraw()->Draw(&target_, 0, 0, 0, 0, -1, -1, false, 255));
  EXPECT_EQ(target_.blits.back().view.palette[3], 0xFF123456u);
}

TEST_F(Drawable, LayeredUpdates) {
  const int point[2] = {10, 20};
  const ImageSize big{100, 3};
  struct Case {
    bool palette;
    AlphaMode alphaMode;
    bool border;
    bool withPoint, withSize;
    // expected
    int x, y;
    uint32_t w, h;
    int sx, sy;
    rgLayeredMode mode;
  } cases[] = {
      {false, AM_PREMULTIPLIED, false, true, true, 10, 20, 10, 3, 6, 3, LAYERED_ALPHA},
      {false, AM_NONE, false, true, true, 10, 20, 10, 3, 6, 3, LAYERED_OPAQUE},
      {true, AM_STRAIGHT, false, true, true, 10, 20, 10, 3, 18, 3, LAYERED_OPAQUE},
      {false, AM_STRAIGHT, true, true, true, 9, 19, 12, 5, 5, 2, LAYERED_ALPHA},
      {false, AM_STRAIGHT, false, false, true, 0, 0, 10, 3, 6, 3, LAYERED_ALPHA},
      {false, AM_STRAIGHT, false, true, false, 10, 20, 0, 0, 0, 0, LAYERED_POSITION_ONLY},
      {false, AM_STRAIGHT, true, true, false, 9, 19, 0, 0, 0, 0, LAYERED_POSITION_ONLY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(&c - cases);
    rgImage* im = c.palette ? clut_ : bgra_;
    im->SetAlphaMode(c.alphaMode);
    rgIImageDraw* draw = im->GetIImageDraw();
    if (c.border)
      draw->SetBorderColor(0);
    else
      draw->ClearBorder();
    target_.layered.clear();
    ASSERT_TRUE(draw->DrawLayered(&target_, c.withPoint ? point : nullptr,
                                  c.withSize ? &big : nullptr, 2, 2));
    ASSERT_EQ(target_.layered.size(), 1u);
    const auto& l = target_.layered[0];
    EXPECT_EQ(l.hasPoint, c.withPoint);
    EXPECT_EQ(l.hasSize, c.withSize);
    EXPECT_EQ(l.hasSource, c.withSize);
    EXPECT_EQ(l.mode, c.mode);
    if (c.withPoint) {
      EXPECT_EQ(l.x, c.x);
      EXPECT_EQ(l.y, c.y);
    }
    if (c.withSize) {
      EXPECT_EQ(l.size.width, c.w);
      EXPECT_EQ(l.size.height, c.h);
      EXPECT_EQ(l.sx, c.sx);
      EXPECT_EQ(l.sy, c.sy);
    }
  }
  EXPECT_FALSE(bgra_->GetIImageDraw()->DrawLayered(nullptr, point, &big, 0, 0));
}

// ---- border ------------------------------------------------------------------------------------

// Counts pixels of the frame round the picture that equal value, and checks that the picture and
// the ring outside the frame were not touched (still zero).
template <class T>
void ExpectFrame(rgImage* im, T value) {
  const int w = static_cast<int>(im->Width());
  const int h = static_cast<int>(im->Height());
  for (int y = -1; y <= h; ++y) {
    for (int x = -1; x <= w; ++x) {
      T v;
      std::memcpy(&v, ImagePixel(im, x, y), sizeof v);
      const bool frame = x == -1 || y == -1 || x == w || y == h;
      if (frame) {
        EXPECT_EQ(v, value) << x << "," << y;
      } else {
        EXPECT_EQ(v, T{0}) << x << "," << y;
      }
    }
    T outside;
    std::memcpy(&outside, ImagePixel(im, -2, y), sizeof outside);
    EXPECT_EQ(outside, T{0});
    std::memcpy(&outside, ImagePixel(im, w + 1, y), sizeof outside);
    EXPECT_EQ(outside, T{0});
  }
}

TEST_F(Drawable, BorderIsFilledOncePerColour) {
  rgIImageDraw* draw = bgra_->GetIImageDraw();
  EXPECT_FALSE(draw->HasBorder());
  draw->SetBorderColor(0xFF112233u);
  EXPECT_TRUE(draw->HasBorder());
  ExpectFrame<uint32_t>(bgra_, 0xFF112233u);

  // The same colour again does not fill: a pixel changed in the frame stays changed.
  std::memset(ImagePixel(bgra_, -1, 3), 0, 4);
  draw->SetBorderColor(0xFF112233u);
  uint32_t v;
  std::memcpy(&v, ImagePixel(bgra_, -1, 3), 4);
  EXPECT_EQ(v, 0u);
  // Another colour fills the whole frame again.
  draw->SetBorderColor(0xFF445566u);
  ExpectFrame<uint32_t>(bgra_, 0xFF445566u);

  draw->ClearBorder();
  EXPECT_FALSE(draw->HasBorder());
  draw->SetBorderColor(0xFF445566u);
  EXPECT_TRUE(draw->HasBorder());
}

TEST_F(Drawable, PaletteBorderUsesTheNearestEntry) {
  rgIImageDraw* draw = clut_->GetIImageDraw();
  // The very first colour is written even when it is 0: entry 253 of a new palette is 0.
  draw->SetBorderColor(0x00000000u);
  ExpectFrame<uint8_t>(clut_, 253);

  uint32_t entries[256];
  for (uint32_t& e : entries) e = 0xFF000000u;
  entries[5] = 0xFF102030u;
  entries[9] = 0xFF102030u;  // same distance as 5: the first wins
  entries[12] = 0xFF102031u;
  clut_->GetIImage_CLUT()->SetPalette(entries, 256);
  draw->SetBorderColor(0xFF102032u);  // 12 is one step nearer
  ExpectFrame<uint8_t>(clut_, 12);
  draw->SetBorderColor(0xFF10202Eu);  // 2 from 5 and 9, 3 from 12
  ExpectFrame<uint8_t>(clut_, 5);

  rgImage* grey = CreateImage(PF_L, 3, 1, true);
  ASSERT_NE(grey, nullptr);
  grey->GetIImageDraw()->SetBorderColor(0xFF808081u);  // grey ramp: 128 is nearest
  ExpectFrame<uint8_t>(grey, 128);
  grey->Release();
}

TEST_F(Drawable, BorderOfAnEmptyPicture) {
  rgImage* im = CreateImage(PF_BGRA, 0, 0, true);
  ASSERT_NE(im, nullptr);
  im->GetIImageDraw()->SetBorderColor(0xFFFFFFFFu);
  ExpectFrame<uint32_t>(im, 0xFFFFFFFFu);
  im->Release();
}

}  // namespace
