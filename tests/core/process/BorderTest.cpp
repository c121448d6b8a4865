/*
 * Checks AddBorder, PaintRing, CopyRegion and GetBorderTypeName on small images whose pixel bytes
 * are filled from their coordinates. Each border test copies the picture before framing it, then
 * checks two things: every pixel on each ring of the new margin, and that the old picture sits
 * byte for byte at offset (width, width). Border results are read back through RingOf, which gives
 * a pixel's distance from the nearest image edge. AddBorder receives its head pointer by
 * reference, so the tests hold it as a raw pointer and release it themselves.
 */
#include "core/process/Border.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ImageRef = rgRef<rgImage>;

// Channels run blue, green, red, alpha, so kRed is pure red; EveryPixelFormat expects its BGRA8
// bytes to be {0, 0, 255, 255}.
constexpr float kRed[4] = {0, 0, 1, 1};
constexpr float kWhite[4] = {1, 1, 1, 1};
constexpr float kBlack[4] = {0, 0, 0, 1};

// Builds a w x h image whose bytes are unique enough per row and column that a shifted or
// misplaced copy shows up under memcmp.
ImageRef MakePatterned(PixelFormat format, uint32_t w, uint32_t h) {
  ImageRef image(CreateImage(format, w, h, false));
  const uint32_t bpp = BytesPerPixel(format);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = image->RowBytes(y);
    // Each byte is y * 53 + k * 11 + 1, truncated to 8 bits; for example row 1, byte 2 gives 53 +
    // 22 + 1 = 76.
    for (uint32_t k = 0; k < w * bpp; ++k) row[k] = static_cast<uint8_t>(y * 53 + k * 11 + 1);
  }
  // Float formats are rewritten as (y * 7 + k) / 64 so every channel holds a small finite value;
  // for example row 1, float 2 gives 9 / 64.
  if (format == PF_FBGRA || format == PF_FL) {
    for (uint32_t y = 0; y < h; ++y) {
      float* row = reinterpret_cast<float*>(image->RowBytes(y));
      for (uint32_t k = 0; k < w * bpp / 4; ++k) row[k] = static_cast<float>(y * 7 + k) / 64.0f;
    }
  }
  if (format == PF_CLUT) {
    uint32_t palette[256];
    // Every palette entry is opaque, with entry i = 0xFF000000 | i * 0x010203; for example entry 2
    // is 0xFF020406.
    for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u | (i * 0x010203u);
    image->GetIImage_CLUT()->SetPalette(palette, 256);
  }
  return image;
}

// The ring a pixel of a W x H image lies on.
uint32_t RingOf(uint32_t x, uint32_t y, uint32_t W, uint32_t H) {
  // Smallest distance to any of the four edges; in a 7 x 6 image, (1, 4) gives min(1, 4, 5, 1) =
  // 1.
  return std::min({x, y, W - 1 - x, H - 1 - y});
}

// Copies the four BGRA8 bytes into a word in host byte order, which is how the 0xAARRGGBB
// constants below are compared.
uint32_t PixelBGRA8(const rgImage* image, uint32_t x, uint32_t y) {
  uint32_t v;
  std::memcpy(&v, image->RowBytes(y) + x * 4, 4);
  return v;
}

// The picture sits unchanged at (width, width).
::testing::AssertionResult PictureInside(const rgImage* framed, const rgImage* picture,
                                         uint32_t width) {
  // One picture row in bytes; the framed image is expected to keep the same format, so its bytes
  // per pixel are used to step past the left margin.
  const size_t bytes = size_t{picture->Width()} * BytesPerPixel(picture->Format());
  for (uint32_t y = 0; y < picture->Height(); ++y) {
    if (std::memcmp(framed->RowBytes(y + width) + size_t{width} * BytesPerPixel(framed->Format()),
                    picture->RowBytes(y), bytes) != 0) {
      return ::testing::AssertionFailure() << "picture row " << y << " differs";
    }
  }
  return ::testing::AssertionSuccess();
}

// ---- rings -------------------------------------------------------------------------------------

struct RingCase {
  BorderType type;
  uint32_t width;
  const float* main;
  const float* edge;
  std::vector<uint32_t> rings;  // BGRA8 colour of ring 0, 1, ... as a little-endian word
};

class BorderRings : public ::testing::TestWithParam<RingCase> {};

TEST_P(BorderRings, PaintsEveryRing) {
  const RingCase c = GetParam();
  // Ownership leaves the ImageRef because AddBorder may swap the image that head points to; the
  // Release at the end frees whichever image head ends on.
  rgImage* head = MakePatterned(PF_BGRA, 3, 2).release();
  // A same-format copy taken before framing, used to prove the picture was moved inward unchanged.
  ImageRef picture(head->Clone(false, false, 0, PF_SOURCE));
  ASSERT_EQ(AddBorder(head, c.type, c.main, c.edge, c.width, false), RG_OK);
  // Each side grows by width; width 3 turns the 3 x 2 picture into a 9 x 8 image.
  const uint32_t W = 3 + 2 * c.width, H = 2 + 2 * c.width;
  ASSERT_EQ(head->Width(), W);
  ASSERT_EQ(head->Height(), H);
  for (uint32_t y = 0; y < H; ++y) {
    for (uint32_t x = 0; x < W; ++x) {
      const uint32_t ring = RingOf(x, y, W, H);
      // Rings at or beyond width are the picture itself, checked separately by PictureInside.
      if (ring >= c.width) continue;
      EXPECT_EQ(PixelBGRA8(head, x, y), c.rings[ring]) << "ring " << ring << " at " << x << "," << y;
    }
  }
  EXPECT_TRUE(PictureInside(head, picture.get(), c.width));
  head->Release();
}

constexpr uint32_t R = 0xFFFF0000u, Wt = 0xFFFFFFFFu, K = 0xFF000000u;
// Puts v in the blue, green and red bytes under full alpha; Grey(128) is 0xFF808080.
constexpr uint32_t Grey(uint32_t v) { return 0xFF000000u | v * 0x010101u; }

INSTANTIATE_TEST_SUITE_P(
    All, BorderRings,
    ::testing::Values(
        // Flat: below width 3 all in the main colour; then edge, main ..., edge.
        RingCase{BT_FLAT, 1, kRed, kWhite, {R}}, RingCase{BT_FLAT, 2, kRed, kWhite, {R, R}},
        RingCase{BT_FLAT, 3, kRed, kWhite, {Wt, R, Wt}},
        RingCase{BT_FLAT, 4, kRed, kWhite, {Wt, R, R, Wt}},
        RingCase{BT_FLAT, 5, kRed, kWhite, {Wt, R, R, R, Wt}},
        // Toned: main at both edges of the border, towards the edge colour in its middle.
        RingCase{BT_TONED, 1, kBlack, kWhite, {K}}, RingCase{BT_TONED, 2, kBlack, kWhite, {K, K}},
        RingCase{BT_TONED, 4, kBlack, kWhite, {K, Grey(128), Grey(128), K}},
        RingCase{BT_TONED, 5, kBlack, kWhite, {K, Grey(85), Grey(170), Grey(85), K}}));

// A zero width, or BT_NONE with any width, must return RG_OK and leave the head pointer and its
// size untouched.
TEST(AddBorder, WidthZeroAndTypeZeroChangeNothing) {
  const struct {
    BorderType type;
    uint32_t width;
  } cases[] = {{BT_FLAT, 0}, {BT_TONED, 0}, {BT_NONE, 4}};
  for (const auto& c : cases) {
    rgImage* head = MakePatterned(PF_BGRA, 5, 4).release();
    rgImage* before = head;
    ASSERT_EQ(AddBorder(head, c.type, kRed, kWhite, c.width, true), RG_OK);
    EXPECT_EQ(head, before);
    EXPECT_EQ(head->Width(), 5u);
    head->Release();
  }
}

TEST(AddBorder, UnknownTypeIsRejected) {
  rgImage* head = MakePatterned(PF_BGRA, 5, 4).release();
  rgImage* before = head;
  // The raw value 3 lies past the named border types; the call fails without replacing or resizing
  // the image.
  EXPECT_EQ(AddBorder(head, 3, kRed, kWhite, 2, true), RG_E_INVALIDARG);
  EXPECT_EQ(head, before);
  EXPECT_EQ(head->Width(), 5u);
  head->Release();
  rgImage* none = nullptr;
  // A null head is refused, not treated as an empty chain.
  EXPECT_EQ(AddBorder(none, BT_FLAT, kRed, kWhite, 2, true), RG_E_INVALIDARG);
}

TEST(AddBorder, ImpossibleSizeIsRejected) {
  rgImage* head = MakePatterned(PF_L, 5, 4).release();
  // 2 * 0x80000000 wraps to 0 in 32 bits, which would give a 5-wide result; the call must refuse
  // the width instead.
  EXPECT_EQ(AddBorder(head, BT_FLAT, kRed, kWhite, 0x80000000u, false), RG_E_INVALIDARG);
  EXPECT_EQ(head->Width(), 5u);
  head->Release();
}

// A pure red border in every format: 8/16-bit channels clamp and round, grey formats take a
// third of the colour sum.
TEST(AddBorder, EveryPixelFormat) {
  const struct {
    PixelFormat format;
    PixelFormat result;
    std::vector<uint8_t> pixel;  // the border pixel's bytes
  } cases[] = {
      {PF_BGRA, PF_BGRA, {0, 0, 255, 255}},
      {PF_WBGRA, PF_WBGRA, {0, 0, 0, 0, 255, 255, 255, 255}},
      {PF_FBGRA, PF_FBGRA, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0x80, 0x3F}},
      {PF_L, PF_L, {85}},
      {PF_WL, PF_WL, {0x55, 0x55}},  // 21845
      {PF_FL, PF_FL, {0xAB, 0xAA, 0xAA, 0x3E}},  // 0.33333334
      {PF_CLUT, PF_BGRA, {0, 0, 255, 255}},
  };
  for (const auto& c : cases) {
    rgImage* head = MakePatterned(c.format, 4, 3).release();
    // The copy is taken in the result format, since PF_CLUT images come back as PF_BGRA and
    // PictureInside compares bytes.
    ImageRef picture(head->Clone(false, false, 0, c.result));
    ASSERT_EQ(AddBorder(head, BT_FLAT, kRed, kWhite, 2, true), RG_OK) << int{c.format};
    ASSERT_EQ(head->Format(), c.result);
    const uint32_t bpp = BytesPerPixel(c.result);
    // A 4 x 3 picture with a 2-pixel border gives 8 x 7; rings 0 and 1 must all hold the expected
    // bytes.
    for (uint32_t y = 0; y < 7; ++y) {
      for (uint32_t x = 0; x < 8; ++x) {
        if (RingOf(x, y, 8, 7) >= 2) continue;
        EXPECT_EQ(std::memcmp(head->RowBytes(y) + x * bpp, c.pixel.data(), bpp), 0)
            << "format " << int{c.format} << " at " << x << "," << y;
      }
    }
    EXPECT_TRUE(PictureInside(head, picture.get(), 2)) << int{c.format};
    head->Release();
  }
}

TEST(AddBorder, KeepsTextFieldsAlphaModeAndChain) {
  // The last AddBorder argument decides whether frames after the head are framed too; both
  // settings must keep the chain links and per-frame data.
  for (bool all : {false, true}) {
    rgImage* f0 = MakePatterned(PF_BGRA, 4, 3).release();
    rgImage* f1 = MakePatterned(PF_WL, 2, 2).release();
    // A two-frame chain in different formats, with different delays, alpha modes and titles, so
    // anything that swaps or drops a frame's data is visible.
    f0->GetFrame().next = f1;
    f1->GetFrame().previous = f0;
    f0->GetFrame().delay = 30;
    f1->GetFrame().delay = 50;
    f0->SetAlphaMode(AM_PREMULTIPLIED);
    f1->SetAlphaMode(AM_STRAIGHT);
    f0->GetTextInfo()->Set(TF_TITLE, u"first");
    f1->GetTextInfo()->Set(TF_TITLE, u"second");

    rgImage* head = f0;
    ASSERT_EQ(AddBorder(head, BT_TONED, kRed, kWhite, 3, all), RG_OK);
    // 4 + 2 * 3 = 10 for the head.
    EXPECT_EQ(head->Width(), 10u);
    EXPECT_EQ(head->GetAlphaMode(), AM_PREMULTIPLIED);
    EXPECT_EQ(std::u16string(head->GetTextInfo()->Get(TF_TITLE)), u"first");
    EXPECT_EQ(head->GetFrame().delay, 30);
    rgImage* second = head->GetFrame().next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetFrame().previous, head);
    EXPECT_EQ(second->GetFrame().delay, 50);
    // The 2 x 2 second frame becomes 8 wide only when all frames are framed.
    EXPECT_EQ(second->Width(), all ? 8u : 2u);
    EXPECT_EQ(second->GetAlphaMode(), AM_STRAIGHT);
    EXPECT_EQ(std::u16string(second->GetTextInfo()->Get(TF_TITLE)), u"second");
    head->Release();
  }
}

// ---- PaintRing -----------------------------------------------------------------------------------

TEST(PaintRing, SidesAndClipping) {
  // On a zeroed 6 x 6 grey image, leftTop paints the top row and left column of the rectangle, and
  // rightBottom paints the bottom row and right column.
  const struct {
    int64_t x, y, w, h;
    bool leftTop, rightBottom;
    const char* expected;  // 6 rows of 6, '#' painted
  } cases[] = {
      {1, 1, 4, 3, true, true,
       "......"
       ".####."
       ".#..#."
       ".####."
       "......"
       "......"},
      {1, 1, 4, 3, true, false,
       "......"
       ".####."
       ".#...."
       ".#...."
       "......"
       "......"},
      {1, 1, 4, 3, false, true,
       "......"
       "....#."
       "....#."
       ".####."
       "......"
       "......"},
      // Partly outside: only the part inside is painted.
      {-2, 3, 5, 10, true, true,
       "......"
       "......"
       "......"
       "###..."
       "..#..."
       "..#..."},
      {4, 4, 1, 1, true, true,
       "......"
       "......"
       "......"
       "......"
       "....#."
       "......"},
      // Wholly outside, or empty.
      {7, 0, 3, 3, true, true,
       "......"
       "......"
       "......"
       "......"
       "......"
       "......"},
      {1, 1, 0, 3, true, true,
       "......"
       "......"
       "......"
       "......"
       "......"
       "......"},
  };
  for (const auto& c : cases) {
    ImageRef image(CreateImage(PF_L, 6, 6, false));
    for (uint32_t y = 0; y < 6; ++y) std::memset(image->RowBytes(y), 0, 6);
    // Coordinates are 64-bit signed, so rectangles may start left of or above the image and are
    // clipped to it.
    PaintRing(image.get(), c.x, c.y, c.w, c.h, kWhite, c.leftTop, c.rightBottom);
    std::string got;
    for (uint32_t y = 0; y < 6; ++y)
      for (uint32_t x = 0; x < 6; ++x) got += image->RowBytes(y)[x] == 255 ? '#' : '.';
    EXPECT_EQ(got, c.expected) << c.x << "," << c.y << " " << c.w << "x" << c.h;
  }
}

// ---- CopyRegion ----------------------------------------------------------------------------------

TEST(CopyRegion, CopiesTheRectangleWithPaletteTextAndAlpha) {
  // Crops a 4 x 3 region at (5, 4) from a 9 x 7 source in each format; 5 + 4 = 9 and 4 + 3 = 7, so
  // the region reaches the source's right and bottom edges.
  for (PixelFormat f : {PF_BGRA, PF_WBGRA, PF_FBGRA, PF_L, PF_WL, PF_FL, PF_CLUT}) {
    ImageRef src = MakePatterned(f, 9, 7);
    src->SetAlphaMode(AM_STRAIGHT);
    src->GetTextInfo()->Set(TF_TITLE, u"crop");
    ImageRef dst(CreateImage(f, 4, 3, false));
    ASSERT_EQ(CopyRegion(dst.get(), src.get(), 5, 4), RG_OK) << int{f};
    const uint32_t bpp = BytesPerPixel(f);
    for (uint32_t y = 0; y < 3; ++y) {
      EXPECT_EQ(std::memcmp(dst->RowBytes(y), src->RowBytes(y + 4) + 5 * bpp, 4 * bpp), 0)
          << int{f} << " row " << y;
    }
    if (f == PF_CLUT) {
      // 1024 bytes covers 256 palette entries of 4 bytes each.
      EXPECT_EQ(std::memcmp(dst->Palette(), src->Palette(), 1024), 0);
    }
    EXPECT_EQ(dst->GetAlphaMode(), AM_STRAIGHT);
    EXPECT_EQ(std::u16string(dst->GetTextInfo()->Get(TF_TITLE)), u"crop");
  }
}

TEST(CopyRegion, RejectsRectanglesOutsideTheSource) {
  ImageRef src = MakePatterned(PF_BGRA, 9, 7);
  // Same-format small target, a grey target and a target wider than the 9-pixel source, for the
  // format and size checks.
  ImageRef small(CreateImage(PF_BGRA, 4, 3, false));
  ImageRef grey(CreateImage(PF_L, 4, 3, false));
  ImageRef large(CreateImage(PF_BGRA, 10, 3, false));
  const struct {
    rgImage* target;
    int32_t x, y;
    EngineResult result;
  } cases[] = {
      {small.get(), 0, 0, RG_OK},
      {small.get(), 5, 4, RG_OK},          // touches the right and bottom edges
      {small.get(), 6, 0, RG_E_INVALIDARG},  // one column past the right edge
      {small.get(), 0, 5, RG_E_INVALIDARG},  // one row past the bottom
      {small.get(), -1, 0, RG_E_INVALIDARG},
      {small.get(), 0, -1, RG_E_INVALIDARG},
      {small.get(), INT32_MAX, 0, RG_E_INVALIDARG},
      {grey.get(), 0, 0, RG_E_INVALIDARG},   // another pixel format
      {large.get(), 0, 0, RG_E_INVALIDARG},  // wider than the source
      {src.get(), 0, 0, RG_E_INVALIDARG},    // the source itself
  };
  for (const auto& c : cases) {
    // Column 6 fails because 6 + 4 = 10 > 9, and row 5 fails because 5 + 3 = 8 > 7; INT32_MAX
    // fails where adding the width would overflow.
    EXPECT_EQ(CopyRegion(c.target, src.get(), c.x, c.y), c.result) << c.x << "," << c.y;
  }
  EXPECT_EQ(CopyRegion(nullptr, src.get(), 0, 0), RG_E_INVALIDARG);
}

TEST(BorderType, Labels) {
  EXPECT_EQ(std::u16string(GetBorderTypeName(BT_FLAT)), u"Flat border");
  EXPECT_EQ(std::u16string(GetBorderTypeName(BT_TONED)), u"Toned border");
  // BT_NONE and unknown values both give an empty label rather than failing.
  EXPECT_EQ(std::u16string(GetBorderTypeName(BT_NONE)), u"");
  EXPECT_EQ(std::u16string(GetBorderTypeName(3)), u"");
}

}  // namespace
