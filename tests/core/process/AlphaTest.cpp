/*
 * Tests the alpha operations: premultiplying and unpremultiplying, flattening onto a colour,
 * pasting with clipping and blending, setting alpha from a grey image or an image source, and
 * filling alpha over whole images or row ranges. Small helpers write and read pixels of the 8-bit,
 * 16-bit and float BGRA formats through one Px of doubles. Other helpers build filled images and
 * palette images, and scale 8-bit values into the other depths. Each test builds its images, calls
 * one operation, and compares pixels against values worked out from the rounding formulas given
 * beside them.
 */
#include "core/process/Alpha.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/pixel/PixelConvert.h"

namespace {

using ImageRef = rgRef<rgImage>;

// Four channels of any BGRA depth as doubles, so one table covers all three depths.
struct Px {
  // Doubles hold 8-bit, 16-bit and float samples alike; the order b, g, r, a follows the brace
  // initialisation of rgBGRA8, rgBGRA16 and rgBGRAf in SetPx and GetPx.
  double b, g, r, a;
};

// Full-scale sample per depth: 255, 65535, or 1.0 for float, which is what an opaque white pixel
// holds after flattening.
double MaxOf(PixelFormat f) { return f == PF_BGRA ? 255.0 : f == PF_WBGRA ? 65535.0 : 1.0; }

// Each double is cast straight to the sample type, so callers must pass values already in the
// image's depth (Scale8 does this); integer depths drop any fraction.
void SetPx(rgImage* img, uint32_t x, uint32_t y, Px p) {
  uint8_t* row = img->RowBytes(y);
  switch (img->Format()) {
    case PF_BGRA: {
      rgBGRA8 v{static_cast<uint8_t>(p.b), static_cast<uint8_t>(p.g), static_cast<uint8_t>(p.r),
                static_cast<uint8_t>(p.a)};
      // The memcpy at x times the pixel size (4, 8 or 16 bytes) writes the whole pixel without
      // casting the row pointer to the struct type.
      std::memcpy(row + x * 4, &v, 4);
      break;
    }
    case PF_WBGRA: {
      rgBGRA16 v{static_cast<uint16_t>(p.b), static_cast<uint16_t>(p.g),
                 static_cast<uint16_t>(p.r), static_cast<uint16_t>(p.a)};
      std::memcpy(row + x * 8, &v, 8);
      break;
    }
    case PF_FBGRA: {
      rgBGRAf v{static_cast<float>(p.b), static_cast<float>(p.g), static_cast<float>(p.r),
                static_cast<float>(p.a)};
      std::memcpy(row + x * 16, &v, 16);
      break;
    }
    // FAIL() returns from the current function, and gtest allows that only in functions returning
    // void, so SetPx stays void; any non-BGRA format marks the test failed.
    default: FAIL() << "not a BGRA format";
  }
}

// Mirrors SetPx, widening each sample to double so integer and float images compare through the
// same Px.
Px GetPx(const rgImage* img, uint32_t x, uint32_t y) {
  const uint8_t* row = img->RowBytes(y);
  switch (img->Format()) {
    case PF_BGRA: {
      rgBGRA8 v;
      std::memcpy(&v, row + x * 4, 4);
      return {double(v.b), double(v.g), double(v.r), double(v.a)};
    }
    case PF_WBGRA: {
      rgBGRA16 v;
      std::memcpy(&v, row + x * 8, 8);
      return {double(v.b), double(v.g), double(v.r), double(v.a)};
    }
    case PF_FBGRA: {
      rgBGRAf v;
      std::memcpy(&v, row + x * 16, 16);
      return {v.b, v.g, v.r, v.a};
    }
    // For a non-BGRA format every channel is -1, a value no expectation uses, so PxEq reports a
    // mismatch.
    default: return {-1, -1, -1, -1};
  }
}

::testing::AssertionResult PxEq(Px got, Px want, double tol = 0.0) {
  // All four channels must be within tol; the default of 0 demands exact equality for integer
  // depths, while float checks pass 1e-6.
  if (std::fabs(got.b - want.b) <= tol && std::fabs(got.g - want.g) <= tol &&
      std::fabs(got.r - want.r) <= tol && std::fabs(got.a - want.a) <= tol) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "got (" << got.b << ", " << got.g << ", " << got.r
                                       << ", " << got.a << "), want (" << want.b << ", "
                                       << want.g << ", " << want.r << ", " << want.a << ")";
}

// Returns the empty reference if CreateImage fails; otherwise every pixel gets fill, and the alpha
// mode (AM_NONE unless given) is set after filling.
ImageRef MakeImage(PixelFormat f, uint32_t w, uint32_t h, Px fill, AlphaMode mode = AM_NONE) {
  ImageRef img(CreateImage(f, w, h, false));
  if (!img) return img;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) SetPx(img.get(), x, y, fill);
  img->SetAlphaMode(mode);
  return img;
}

ImageRef MakePalette(uint32_t w, uint32_t h, AlphaMode mode) {
  ImageRef img(CreateImage(PF_CLUT, w, h, false));
  if (!img) return img;
  uint32_t pal[256];
  // Entry i has alpha i and the same colour, so an index equals its entry's alpha, which the
  // palette tests use to read pal[a].
  for (uint32_t i = 0; i < 256; ++i) pal[i] = (i << 24) | 0x00C86432u;  // B 0x32 G 0x64 R 0xC8
  img->GetIImage_CLUT()->SetPalette(pal, 256);
  // Index x * 7 + y: in a 2x1 image the indices are 0 and 7, so the pixels have alpha 0 and 7; the
  // largest image built here (4x4) reaches 24, well within a byte.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) img->RowBytes(y)[x] = static_cast<uint8_t>(x * 7 + y);
  img->SetAlphaMode(mode);
  return img;
}

// Values that are exact in every depth: 8-bit samples scaled by 257 (16-bit) or /255 (float).
Px Scale8(PixelFormat f, Px p8) {
  if (f == PF_BGRA) return p8;
  // Multiplying by 257 maps 255 to 65535 exactly, and dividing by 255 maps it to 1.0, so opaque
  // and equal fractions line up across depths.
  if (f == PF_WBGRA) return {p8.b * 257, p8.g * 257, p8.r * 257, p8.a * 257};
  return {p8.b / 255.0, p8.g / 255.0, p8.r / 255.0, p8.a / 255.0};
}

// ---- premultiply / unpremultiply --------------------------------------------------------------

TEST(Premultiply, SampleValueAndSecondCallChangesNothing) {
  // Every pixel is half covered; two pixels of the first row are then set to opaque and fully
  // transparent.
  ImageRef img = MakeImage(PF_BGRA, 3, 2, {200, 100, 50, 128}, AM_STRAIGHT);
  SetPx(img.get(), 1, 0, {200, 100, 50, 255});  // opaque: untouched
  SetPx(img.get(), 2, 0, {200, 100, 50, 0});    // transparent: colour becomes 0
  // Integer depths use (c x a x 257 + 32768) >> 16, as in the palette test: (200 x 128 x 257 +
  // 32768) >> 16 = 100.
  Premultiply(img.get(), false);
  EXPECT_EQ(img->GetAlphaMode(), AM_PREMULTIPLIED);
  EXPECT_TRUE(PxEq(GetPx(img.get(), 0, 0), {100, 50, 25, 128}));
  EXPECT_TRUE(PxEq(GetPx(img.get(), 1, 0), {200, 100, 50, 255}));
  EXPECT_TRUE(PxEq(GetPx(img.get(), 2, 0), {0, 0, 0, 0}));
  // The image is now marked premultiplied, so the test expects the second call to leave 100, 50,
  // 25 as they are.
  Premultiply(img.get(), false);
  EXPECT_TRUE(PxEq(GetPx(img.get(), 0, 0), {100, 50, 25, 128}));
}

TEST(Premultiply, EveryDepthAndOnlyStraightImages) {
  struct Case {
    PixelFormat f;
    Px in, want;
  };
  // For the 16-bit case, (51400 x 32896 + 32768) >> 16 = 25800.
  const Case cases[] = {
      {PF_BGRA, {200, 100, 50, 128}, {100, 50, 25, 128}},
      // (c x a + 32768) >> 16
      {PF_WBGRA, {51400, 25700, 12850, 32896}, {25800, 12900, 6450, 32896}},
      {PF_FBGRA, {0.8, 0.4, 0.2, 0.5}, {0.4, 0.2, 0.1, 0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.f));
    ImageRef img = MakeImage(c.f, 5, 3, c.in, AM_STRAIGHT);
    Premultiply(img.get(), false);
    // (4, 2) is the last pixel of the 5x3 image, so the check fails if the loop stops short.
    EXPECT_TRUE(PxEq(GetPx(img.get(), 4, 2), c.want, 1e-6));
    // Not marked straight: passed over.
    for (AlphaMode m : {AM_NONE, AM_PREMULTIPLIED}) {
      // Only AM_STRAIGHT images are converted; AM_NONE and AM_PREMULTIPLIED images must keep both
      // their values and their mode.
      ImageRef other = MakeImage(c.f, 2, 2, c.in, m);
      Premultiply(other.get(), false);
      EXPECT_EQ(other->GetAlphaMode(), m);
      EXPECT_TRUE(PxEq(GetPx(other.get(), 1, 1), c.in, 1e-6));
    }
  }
}

TEST(Premultiply, PaletteEntriesChangeAndIndicesStay) {
  ImageRef img = MakePalette(4, 3, AM_STRAIGHT);
  // Snapshot of the indices in row 2, to show that premultiplying a palette image changes only the
  // palette.
  const std::vector<uint8_t> before(img->RowBytes(2), img->RowBytes(2) + 4);
  Premultiply(img.get(), false);
  EXPECT_EQ(img->GetAlphaMode(), AM_PREMULTIPLIED);
  const uint32_t* pal = img->Palette();
  for (uint32_t a : {0u, 1u, 128u, 254u, 255u}) {
    const uint32_t e = pal[a];
    EXPECT_EQ(e >> 24, a);
    // For a = 128: (0x32 x 128 x 257 + 32768) >> 16 = 25; the alpha byte itself must stay a.
    EXPECT_EQ(e & 0xFF, (0x32 * a * 257 + 32768) >> 16) << a;
    EXPECT_EQ((e >> 16) & 0xFF, (0xC8 * a * 257 + 32768) >> 16) << a;
  }
  EXPECT_EQ(std::vector<uint8_t>(img->RowBytes(2), img->RowBytes(2) + 4), before);

  Unpremultiply(img.get(), false);
  EXPECT_EQ(img->GetAlphaMode(), AM_STRAIGHT);
  // Back to the straight colour within the rounding of the two steps.
  for (uint32_t a : {64u, 128u, 254u}) {
    // One unit of rounding in the premultiplied entry grows by 255 / a when it is divided back, so
    // the tolerance is about 4 at a = 64 and about 1 at a = 254.
    EXPECT_NEAR(double(img->Palette()[a] & 0xFF), 0x32, 255.0 / a) << a;
    EXPECT_NEAR(double((img->Palette()[a] >> 16) & 0xFF), 0xC8, 255.0 / a) << a;
  }
}

TEST(Premultiply, GreyImagesAreLeftAlone) {
  ImageRef img(CreateImage(PF_L, 3, 3, false));
  std::memset(img->RowBytes(0), 77, 3);
  img->SetAlphaMode(AM_STRAIGHT);
  // Even with all frames requested, an 8-bit grey image keeps its samples and its straight mode.
  Premultiply(img.get(), true);
  EXPECT_EQ(img->RowBytes(0)[1], 77);
  EXPECT_EQ(img->GetAlphaMode(), AM_STRAIGHT);
}

TEST(Premultiply, FramesAfterTheFirstOnlyWithAllFrames) {
  for (bool all : {false, true}) {
    ImageRef head = MakeImage(PF_BGRA, 2, 2, {200, 100, 50, 128}, AM_STRAIGHT);
    // The second frame is released from its ImageRef and linked to the head by hand, through next
    // and previous.
    rgImage* second = MakeImage(PF_BGRA, 2, 2, {200, 100, 50, 128}, AM_STRAIGHT).release();
    head->GetFrame().next = second;
    second->GetFrame().previous = head.get();
    // With all false, only the head is processed and the second frame must keep its straight
    // values.
    Premultiply(head.get(), all);
    EXPECT_EQ(second->GetAlphaMode(), all ? AM_PREMULTIPLIED : AM_STRAIGHT);
    EXPECT_TRUE(PxEq(GetPx(second, 0, 0), all ? Px{100, 50, 25, 128} : Px{200, 100, 50, 128}));
    // Unpremultiply uses the same flag, so in both runs the two frames end up marked straight.
    Unpremultiply(head.get(), all);
    EXPECT_EQ(head->GetAlphaMode(), AM_STRAIGHT);
    EXPECT_EQ(second->GetAlphaMode(), AM_STRAIGHT);
  }
}

TEST(Unpremultiply, SampleValueRoundsToNearest) {
  ImageRef img = MakeImage(PF_BGRA, 4, 1, {100, 50, 25, 128}, AM_PREMULTIPLIED);
  SetPx(img.get(), 1, 0, {9, 8, 7, 0});    // alpha 0 keeps its colour
  SetPx(img.get(), 2, 0, {0, 0, 0, 1});    // nearly transparent black stays black
  SetPx(img.get(), 3, 0, {255, 9, 1, 3});  // too bright for its alpha: capped at 255
  Unpremultiply(img.get(), false);
  EXPECT_EQ(img->GetAlphaMode(), AM_STRAIGHT);
  // 100 x 255 / 128 = 199.2, so 199 (a fixed bias of 127 would give 200).
  EXPECT_TRUE(PxEq(GetPx(img.get(), 0, 0), {199, 100, 50, 128}));
  EXPECT_TRUE(PxEq(GetPx(img.get(), 1, 0), {9, 8, 7, 0}));
  EXPECT_TRUE(PxEq(GetPx(img.get(), 2, 0), {0, 0, 0, 1}));
  // 9 x 255 / 3 = 765 is capped at 255, and 1 x 255 / 3 = 85.
  EXPECT_TRUE(PxEq(GetPx(img.get(), 3, 0), {255, 255, 85, 3}));
}

TEST(Unpremultiply, EveryIntegerResultIsTheNearestOne) {
  // 8-bit: every alpha and every colour value up to it.
  ImageRef img(CreateImage(PF_BGRA, 256, 256, false));
  // Row index is the alpha and column index the colour, for alphas 1 to 254; c <= a keeps every
  // pixel a valid premultiplied value, and red stays 0.
  for (uint32_t a = 1; a < 255; ++a)
    for (uint32_t c = 0; c <= a; ++c) SetPx(img.get(), c, a, {double(c), double(c), 0, double(a)});
  img->SetAlphaMode(AM_PREMULTIPLIED);
  Unpremultiply(img.get(), false);
  for (uint32_t a = 1; a < 255; ++a) {
    for (uint32_t c = 0; c <= a; ++c) {
      const double exact = c * 255.0 / a;
      // ASSERT stops at the first miss rather than reporting thousands of failures; the result
      // must be within half a unit of c x 255 / a.
      ASSERT_LE(std::fabs(GetPx(img.get(), c, a).b - exact), 0.5) << c << "/" << a;
    }
  }
  // 16-bit: small alphas, where a fixed bias of 32767 would lift black far off.
  ImageRef wide = MakeImage(PF_WBGRA, 8, 1, {0, 0, 0, 1}, AM_PREMULTIPLIED);
  // Red: 3 x 65535 / 7 = 28086.4, so 28086.
  SetPx(wide.get(), 1, 0, {1, 2, 3, 7});
  // Blue: 1000 x 65535 / 40000 = 1638.4, so 1638; red equal to alpha gives 65535.
  SetPx(wide.get(), 2, 0, {1000, 0, 40000, 40000});
  Unpremultiply(wide.get(), false);
  // Black at alpha 1 must stay black.
  EXPECT_TRUE(PxEq(GetPx(wide.get(), 0, 0), {0, 0, 0, 1}));
  EXPECT_TRUE(PxEq(GetPx(wide.get(), 1, 0),
                   {std::round(65535.0 / 7), std::round(2 * 65535.0 / 7), 28086, 7}));
  EXPECT_TRUE(PxEq(GetPx(wide.get(), 2, 0), {1638, 0, 65535, 40000}));
}

TEST(Unpremultiply, FloatDividesAndLeavesZeroAndOne) {
  // Dividing by alpha 0.5 doubles each colour: 0.25 becomes 0.5 and 0.5 becomes 1.0.
  ImageRef img = MakeImage(PF_FBGRA, 3, 1, {0.25, 0.1, 0.5, 0.5}, AM_PREMULTIPLIED);
  // The colour at alpha 0 is kept, and at alpha 1.0 division by one leaves it unchanged.
  SetPx(img.get(), 1, 0, {0.3, 0.2, 0.1, 0.0});
  SetPx(img.get(), 2, 0, {0.3, 0.2, 0.1, 1.0});
  Unpremultiply(img.get(), false);
  EXPECT_TRUE(PxEq(GetPx(img.get(), 0, 0), {0.5, 0.2, 1.0, 0.5}, 1e-6));
  EXPECT_TRUE(PxEq(GetPx(img.get(), 1, 0), {0.3, 0.2, 0.1, 0.0}, 1e-6));
  EXPECT_TRUE(PxEq(GetPx(img.get(), 2, 0), {0.3, 0.2, 0.1, 1.0}, 1e-6));
}

// ---- flatten --------------------------------------------------------------------------------

TEST(FlattenOnColor, TransparentOnWhiteOpaqueUnchangedInEveryDepth) {
  const float white[4] = {1, 1, 1, 1};
  for (PixelFormat f : {PF_BGRA, PF_WBGRA, PF_FBGRA}) {
    SCOPED_TRACE(int(f));
    const double m = MaxOf(f);
    // Transparent black with AM_NONE; flattening on white must give full scale in every channel,
    // alpha included.
    ImageRef img = MakeImage(f, 3, 2, {0, 0, 0, 0});
    SetPx(img.get(), 1, 1, Scale8(f, {10, 20, 30, 255}));
    FlattenOnColor(img.get(), white);
    EXPECT_TRUE(PxEq(GetPx(img.get(), 0, 0), {m, m, m, m}));
    EXPECT_TRUE(PxEq(GetPx(img.get(), 1, 1), Scale8(f, {10, 20, 30, 255}), 1e-6));
  }
}

TEST(FlattenOnColor, HalfCoveredPixelAndSaturation) {
  // Colour (0.2, 0.4, 0.6, 1): 8-bit k = (51, 102, 153, 255).
  const float colour[4] = {0.2f, 0.4f, 0.6f, 1.0f};
  ImageRef img = MakeImage(PF_BGRA, 2, 1, {50, 60, 70, 128});
  // Not a valid premultiplied pixel (colour above alpha): the sums must saturate, not wrap.
  SetPx(img.get(), 1, 0, {250, 250, 250, 100});
  FlattenOnColor(img.get(), colour);
  // w = 127 x 257 = 32639; for blue, (32639 x 51 + 32768) >> 16 = 25, so 50 + 25 = 75; alpha
  // becomes 128 + 127 = 255.
  const uint32_t w = (255 - 128) * 257;
  auto add = [&](uint32_t c, uint32_t k) { return double(c + ((w * k + 32768) >> 16)); };
  EXPECT_TRUE(PxEq(GetPx(img.get(), 0, 0), {add(50, 51), add(60, 102), add(70, 153), add(128, 255)}));
  // 250 plus the colour's share is more than 255, so each channel must stop at 255.
  EXPECT_TRUE(PxEq(GetPx(img.get(), 1, 0), {255, 255, 255, 255}));

  ImageRef wide = MakeImage(PF_WBGRA, 1, 1, {65000, 65000, 65000, 30000});
  FlattenOnColor(wide.get(), colour);
  // The 16-bit sums likewise must stop at 65535.
  EXPECT_TRUE(PxEq(GetPx(wide.get(), 0, 0), {65535, 65535, 65535, 65535}));

  ImageRef fl = MakeImage(PF_FBGRA, 1, 1, {0.1, 0.1, 0.1, 0.25});
  FlattenOnColor(fl.get(), colour);
  // Float weight is 1 - 0.25 = 0.75, times the colour: 0.15, 0.3, 0.45, and alpha 0.25 + 0.75 = 1.
  EXPECT_TRUE(PxEq(GetPx(fl.get(), 0, 0), {0.1 + 0.15, 0.1 + 0.3, 0.1 + 0.45, 1.0}, 1e-6));
}

TEST(FlattenOnColor, ColourChannelsOutsideRangeAreClamped) {
  // Blue -3 becomes 0, green 7 becomes 255 and red NaN becomes 0; alpha 0.5 gives 127.5, which is
  // expected to round to 128, and the transparent pixel takes the colour wholly.
  const float colour[4] = {-3.0f, 7.0f, NAN, 0.5f};
  ImageRef img = MakeImage(PF_BGRA, 1, 1, {0, 0, 0, 0});
  FlattenOnColor(img.get(), colour);
  EXPECT_TRUE(PxEq(GetPx(img.get(), 0, 0), {0, 255, 0, 128}));
}

TEST(FlattenOnColor, PaletteEntriesAndGreyLeftAlone) {
  const float black[4] = {0, 0, 0, 1};
  ImageRef pal = MakePalette(2, 2, AM_PREMULTIPLIED);
  FlattenOnColor(pal.get(), black);
  // Flattening a palette image must make every palette entry opaque.
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(pal->Palette()[i] >> 24, 255u) << i;
  // Entry 255 was already opaque, so its colour must come through unchanged.
  EXPECT_EQ(pal->Palette()[255] & 0xFFFFFF, 0xC86432u);

  ImageRef grey(CreateImage(PF_WL, 2, 2, false));
  reinterpret_cast<uint16_t*>(grey->RowBytes(1))[1] = 1234;
  FlattenOnColor(grey.get(), black);
  // A 16-bit grey image has no alpha and must keep its samples.
  EXPECT_EQ(reinterpret_cast<uint16_t*>(grey->RowBytes(1))[1], 1234);
}

// ---- paste ----------------------------------------------------------------------------------

TEST(PasteImage, ClipsAtTheRightEdge) {
  ImageRef target = MakeImage(PF_BGRA, 100, 100, {1, 2, 3, 255});
  ImageRef source = MakeImage(PF_BGRA, 10, 10, {0, 0, 0, 255});
  for (uint32_t y = 0; y < 10; ++y)
    for (uint32_t x = 0; x < 10; ++x) SetPx(source.get(), x, y, {double(x), double(y), 200, 255});
  // An all-ones size is clipped to what both images reach here: 5 columns (100 - 95) and the
  // source's 10 rows.
  EXPECT_EQ(PasteImage(target.get(), 95, 0, source.get(), 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu), RG_OK);
  for (uint32_t x = 95; x < 100; ++x) {
    EXPECT_TRUE(PxEq(GetPx(target.get(), x, 9), {double(x - 95), 9, 200, 255}));
  }
  // Pixels just left of and just below the pasted block keep the target colour.
  EXPECT_TRUE(PxEq(GetPx(target.get(), 94, 0), {1, 2, 3, 255}));
  EXPECT_TRUE(PxEq(GetPx(target.get(), 95, 10), {1, 2, 3, 255}));
}

TEST(PasteImage, RectanglesThatPasteNothing) {
  ImageRef target = MakeImage(PF_BGRA, 8, 8, {1, 2, 3, 4});
  ImageRef source = MakeImage(PF_BGRA, 4, 4, {9, 9, 9, 255});
  struct Case {
    int32_t x, y, sx, sy;
    uint32_t w, h;
  };
  const Case cases[] = {
      {8, 0, 0, 0, 4, 4},            // at the right edge
      {0, 8, 0, 0, 4, 4},            // at the bottom edge
      {0, 0, 0, 0, 0, 4},            // empty
      {0, 0, 2, 0, 3, 4},            // runs past the source
      {0, 0, 0, 0, 5, 1},            // wider than the source
      {0, 0, -1, 0, 2, 2},           // negative source position
      {0, 0, 5, 0, 0xFFFFFFFFu, 1},  // -1 from beyond the source's edge
      {-4, 0, 0, 0, 4, 4},           // wholly left of the target
      {INT32_MIN, INT32_MIN, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {2, 2, INT32_MAX, 0, 0xFFFFFFFFu, 1},
  };
  // Every case must return RG_NOTHING_TO_DO and leave all target pixels at (1, 2, 3, 4); an
  // explicit width of 5 over a 4-wide source is refused, even though the all-ones size above is
  // clipped.
  for (const Case& c : cases) {
    EXPECT_EQ(PasteImage(target.get(), c.x, c.y, source.get(), c.sx, c.sy, c.w, c.h),
              RG_NOTHING_TO_DO)
        << c.x << "," << c.y << " " << c.sx << "," << c.sy << " " << c.w << "x" << c.h;
  }
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) ASSERT_TRUE(PxEq(GetPx(target.get(), x, y), {1, 2, 3, 4}));
  // A null target or a null source is rejected with RG_E_INVALIDARG.
  EXPECT_EQ(PasteImage(nullptr, 0, 0, source.get(), 0, 0, 1, 1), RG_E_INVALIDARG);
  EXPECT_EQ(PasteImage(target.get(), 0, 0, nullptr, 0, 0, 1, 1), RG_E_INVALIDARG);
}

TEST(PasteImage, NegativePositionCutsOffTheLeftPart) {
  ImageRef target = MakeImage(PF_BGRA, 6, 6, {0, 0, 0, 0});
  ImageRef source(CreateImage(PF_BGRA, 4, 4, false));
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) SetPx(source.get(), x, y, {double(x), double(y), 0, 255});
  // At offset (-1, -2) only source columns 1 to 3 and rows 2 to 3 fall inside the target.
  EXPECT_EQ(PasteImage(target.get(), -1, -2, source.get(), 0, 0, 4, 4), RG_OK);
  // Source (1, 2) lands at (0, 0): the pasted part lies where it would have lain.
  EXPECT_TRUE(PxEq(GetPx(target.get(), 0, 0), {1, 2, 0, 255}));
  // Target (2, 1) receives source (3, 3).
  EXPECT_TRUE(PxEq(GetPx(target.get(), 2, 1), {3, 3, 0, 255}));
  EXPECT_TRUE(PxEq(GetPx(target.get(), 3, 0), {0, 0, 0, 0}));
  EXPECT_TRUE(PxEq(GetPx(target.get(), 0, 2), {0, 0, 0, 0}));
}

TEST(PasteImage, BlendsPremultipliedSourcesOfEveryKind) {
  struct Case {
    PixelFormat target;
    PixelFormat source;
  };
  // 8-bit blend: ((t x (255 - a) x 257 + 32768) >> 16) + s, saturated.
  auto blend8 = [](uint32_t t, uint32_t s, uint32_t a) {
    // Example: blend8(100, 50, 128) = ((100 x 127 x 257 + 32768) >> 16) + 50 = 50 + 50 = 100.
    return double(std::min<uint32_t>(((t * (255 - a) * 257 + 32768) >> 16) + s, 255));
  };
  {
    ImageRef target = MakeImage(PF_BGRA, 3, 1, {100, 200, 40, 255});
    ImageRef source = MakeImage(PF_BGRA, 3, 1, {50, 60, 70, 128});
    SetPx(source.get(), 1, 0, {9, 9, 9, 0});          // alpha 0: nothing happens
    SetPx(source.get(), 2, 0, {250, 250, 250, 128});  // too bright: the sums saturate
    ASSERT_EQ(PasteImage(target.get(), 0, 0, source.get(), 0, 0, 3, 1), RG_OK);
    EXPECT_TRUE(PxEq(GetPx(target.get(), 0, 0),
                     {blend8(100, 50, 128), blend8(200, 60, 128), blend8(40, 70, 128),
                      blend8(255, 128, 128)}));
    EXPECT_TRUE(PxEq(GetPx(target.get(), 1, 0), {100, 200, 40, 255}));
    EXPECT_TRUE(PxEq(GetPx(target.get(), 2, 0), {255, 255, 255, 255}));
  }
  {  // palette source: the entry of each index
    ImageRef target = MakeImage(PF_BGRA, 2, 1, {100, 100, 100, 255});
    ImageRef source = MakePalette(2, 1, AM_PREMULTIPLIED);  // index x * 7: alpha 0 and 7
    ASSERT_EQ(PasteImage(target.get(), 0, 0, source.get(), 0, 0, 2, 1), RG_OK);
    // Index 0 has alpha 0 and colour scaled to 0, so the target pixel must stay as it was.
    EXPECT_TRUE(PxEq(GetPx(target.get(), 0, 0), {100, 100, 100, 255}));
    EXPECT_TRUE(PxEq(GetPx(target.get(), 1, 0),
                     {blend8(100, 0x32, 7), blend8(100, 0x64, 7), blend8(100, 0xC8, 7),
                      blend8(255, 7, 7)}));
  }
  {  // 16-bit: ((t x (65535 - a) + 65535) >> 16) + s, saturated
    ImageRef target = MakeImage(PF_WBGRA, 2, 1, {10000, 20000, 65535, 65535});
    ImageRef source = MakeImage(PF_WBGRA, 2, 1, {3000, 4000, 5000, 32768});
    // Only a 1x1 rectangle is pasted, so pixel (1, 0) must keep its values.
    ASSERT_EQ(PasteImage(target.get(), 0, 0, source.get(), 0, 0, 1, 1), RG_OK);
    auto b16 = [](uint64_t t, uint64_t s) {
      // The 16-bit rounding adds 65535 before the shift: (10000 x 32767 + 65535) >> 16 = 5000, and
      // 5000 + 3000 = 8000; alpha gives 32767 + 32768 = 65535.
      return double(std::min<uint64_t>(((t * (65535 - 32768) + 65535) >> 16) + s, 65535));
    };
    EXPECT_TRUE(PxEq(GetPx(target.get(), 0, 0),
                     {b16(10000, 3000), b16(20000, 4000), b16(65535, 5000), b16(65535, 32768)}));
    EXPECT_TRUE(PxEq(GetPx(target.get(), 1, 0), {10000, 20000, 65535, 65535}));
  }
  {  // float: t x (1 - a) + s
    ImageRef target = MakeImage(PF_FBGRA, 1, 1, {0.5, 0.25, 1.0, 1.0});
    ImageRef source = MakeImage(PF_FBGRA, 1, 1, {0.1, 0.2, 0.3, 0.5});
    ASSERT_EQ(PasteImage(target.get(), 0, 0, source.get(), 0, 0, 1, 1), RG_OK);
    // 0.5 x 0.5 + 0.1 = 0.35, 0.25 x 0.5 + 0.2 = 0.325, 1 x 0.5 + 0.3 = 0.8, and alpha 0.5 + 0.5 =
    // 1.
    EXPECT_TRUE(PxEq(GetPx(target.get(), 0, 0), {0.35, 0.325, 0.8, 1.0}, 1e-6));
  }
}

TEST(PasteImage, GreySourcesAreCopiedOpaque) {
  {
    ImageRef target = MakeImage(PF_BGRA, 2, 2, {1, 2, 3, 4});
    ImageRef source(CreateImage(PF_L, 2, 2, false));
    source->RowBytes(1)[0] = 99;
    // Source (0, 1) goes to target (1, 1); the grey value fills all three colour channels, with
    // full alpha.
    ASSERT_EQ(PasteImage(target.get(), 1, 1, source.get(), 0, 1, 1, 1), RG_OK);
    EXPECT_TRUE(PxEq(GetPx(target.get(), 1, 1), {99, 99, 99, 255}));
    EXPECT_TRUE(PxEq(GetPx(target.get(), 0, 0), {1, 2, 3, 4}));
  }
  {
    ImageRef target = MakeImage(PF_WBGRA, 1, 1, {1, 2, 3, 4});
    ImageRef source(CreateImage(PF_WL, 1, 1, false));
    reinterpret_cast<uint16_t*>(source->RowBytes(0))[0] = 4321;
    ASSERT_EQ(PasteImage(target.get(), 0, 0, source.get(), 0, 0, 1, 1), RG_OK);
    // A 16-bit grey source is likewise copied at full 16-bit alpha.
    EXPECT_TRUE(PxEq(GetPx(target.get(), 0, 0), {4321, 4321, 4321, 65535}));
  }
  {
    ImageRef target = MakeImage(PF_FBGRA, 1, 1, {1, 2, 3, 4});
    ImageRef source(CreateImage(PF_FL, 1, 1, false));
    reinterpret_cast<float*>(source->RowBytes(0))[0] = 0.75f;
    ASSERT_EQ(PasteImage(target.get(), 0, 0, source.get(), 0, 0, 1, 1), RG_OK);
    EXPECT_TRUE(PxEq(GetPx(target.get(), 0, 0), {0.75, 0.75, 0.75, 1.0}));
  }
}

TEST(PasteImage, TargetOfAnotherFormatIsConvertedBackAndKeepsItsChain) {
  // A 16-bit source works in 16-bit BGRA: an 8-bit target goes through a converted copy.
  ImageRef target = MakeImage(PF_BGRA, 4, 2, {10, 20, 30, 255});
  rgImage* next = MakeImage(PF_BGRA, 4, 2, {0, 0, 0, 0}).release();
  target->GetFrame().next = next;
  next->GetFrame().previous = target.get();
  target->GetFrame().delay = 70;
  target->GetFrame().left = 3;
  ImageRef source = MakeImage(PF_WBGRA, 2, 2, {200 * 257, 100 * 257, 50 * 257, 65535});
  // The conversion options are global, so they are saved and restored around the call; with
  // dithering off, 200 x 257 converts back to exactly 200.
  const ConversionOptions saved = *g_ConversionOptions;
  g_ConversionOptions->ditherTo8 = 0;
  EXPECT_EQ(PasteImage(target.get(), 2, 0, source.get(), 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu), RG_OK);
  *g_ConversionOptions = saved;
  // (3, 1) lies in the pasted columns 2 to 3, while (1, 1) is outside them.
  EXPECT_TRUE(PxEq(GetPx(target.get(), 3, 1), {200, 100, 50, 255}));
  EXPECT_TRUE(PxEq(GetPx(target.get(), 1, 1), {10, 20, 30, 255}));
  EXPECT_EQ(target->Format(), PF_BGRA);
  // The converted target must keep its frame links, delay and left offset.
  EXPECT_EQ(target->GetFrame().next, next);
  EXPECT_EQ(next->GetFrame().previous, target.get());
  EXPECT_EQ(target->GetFrame().delay, 70);
  EXPECT_EQ(target->GetFrame().left, 3);
}

TEST(PasteImage, PaletteTargetStaysAPaletteImage) {
  // The palette image has AM_NONE; after the paste it must still be PF_CLUT and keep its frame
  // delay.
  ImageRef target = MakePalette(4, 4, AM_NONE);
  target->GetFrame().delay = 40;
  ImageRef source = MakeImage(PF_BGRA, 2, 2, {0, 0, 255, 255});
  ASSERT_EQ(PasteImage(target.get(), 1, 1, source.get(), 0, 0, 2, 2), RG_OK);
  EXPECT_EQ(target->Format(), PF_CLUT);
  EXPECT_EQ(target->GetFrame().delay, 40);
  // The pasted red is mapped to its nearest palette entry; the image has few colours, so exactly.
  const uint32_t pasted = target->Palette()[target->RowBytes(2)[2]];
  EXPECT_EQ(pasted & 0xFFFFFFu, 0xFF0000u);
}

TEST(PasteImage, GreyTargetReceivesTheGreyOfThePaste) {
  ImageRef target(CreateImage(PF_L, 2, 1, false));
  // Both pixels start at 5; only column 1 is pasted over.
  target->RowBytes(0)[0] = 5;
  target->RowBytes(0)[1] = 5;
  ImageRef source = MakeImage(PF_BGRA, 1, 1, {30, 60, 90, 255});
  ASSERT_EQ(PasteImage(target.get(), 1, 0, source.get(), 0, 0, 1, 1), RG_OK);
  EXPECT_EQ(target->RowBytes(0)[0], 5);
  EXPECT_EQ(target->RowBytes(0)[1], 60);  // (30 + 60 + 90 + 1) / 3
}

// ---- alpha from a grey image ----------------------------------------------------------------

TEST(SetAlphaFromImage, CopiesGreyIntoAlphaOfEveryDepth) {
  for (PixelFormat f : {PF_BGRA, PF_WBGRA, PF_FBGRA}) {
    SCOPED_TRACE(int(f));
    // The target starts opaque and straight, in its own depth.
    ImageRef target = MakeImage(f, 3, 2, Scale8(f, {10, 20, 30, 255}), AM_STRAIGHT);
    // An 8-bit grey image: converted to the target's depth first when that differs.
    ImageRef grey(CreateImage(PF_L, 3, 2, false));
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 3; ++x) grey->RowBytes(y)[x] = static_cast<uint8_t>(x * 50 + y * 17);
    ASSERT_EQ(SetAlphaFromImage(target.get(), grey.get()), RG_OK);
    EXPECT_EQ(target->GetAlphaMode(), AM_STRAIGHT);
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 3; ++x)
        EXPECT_TRUE(PxEq(GetPx(target.get(), x, y), Scale8(f, {10, 20, 30, double(x * 50 + y * 17)}),
                         1e-6));
  }
}

TEST(SetAlphaFromImage, RefusesOtherSizesAndTargetsWithoutAlpha) {
  ImageRef target = MakeImage(PF_BGRA, 3, 2, {1, 2, 3, 4});
  // A 2x3 grey image has as many pixels as the 3x2 target but a different shape, so it is refused.
  ImageRef grey(CreateImage(PF_L, 2, 3, false));
  EXPECT_EQ(SetAlphaFromImage(target.get(), grey.get()), RG_E_INVALIDARG);
  // The cast picks the overload that takes an rgImage.
  EXPECT_EQ(SetAlphaFromImage(target.get(), static_cast<const rgImage*>(nullptr)), RG_E_INVALIDARG);
  // After the refusals the target pixels must be unchanged.
  EXPECT_TRUE(PxEq(GetPx(target.get(), 0, 0), {1, 2, 3, 4}));
  ImageRef sameSize(CreateImage(PF_L, 3, 2, false));
  // Targets without an alpha channel are refused even when the sizes match.
  for (PixelFormat f : {PF_L, PF_WL, PF_FL, PF_CLUT}) {
    ImageRef other(CreateImage(f, 3, 2, false));
    EXPECT_EQ(SetAlphaFromImage(other.get(), sameSize.get()), RG_E_INVALIDARG) << int(f);
  }
}

TEST(SetAlphaFromImage, PremultipliedTargetIsMadeStraightFirst) {
  ImageRef target = MakeImage(PF_BGRA, 1, 1, {100, 50, 25, 128}, AM_PREMULTIPLIED);
  ImageRef grey(CreateImage(PF_L, 1, 1, false));
  grey->RowBytes(0)[0] = 255;
  ASSERT_EQ(SetAlphaFromImage(target.get(), grey.get()), RG_OK);
  EXPECT_EQ(target->GetAlphaMode(), AM_STRAIGHT);
  // 100 at alpha 128 is made straight (199) before alpha becomes 255, so the colour is kept.
  EXPECT_TRUE(PxEq(GetPx(target.get(), 0, 0), {199, 100, 50, 255}));
}

// An alpha file stand-in: fills the image it is given with x + 2y + base and records the request.
class FakeAlphaFile : public rgIImageSource {
 public:
  // LoadInto returns this value, and a failing value returns before any pixel is written.
  EngineResult result = RG_OK;
  int calls = 0;
  PixelFormat format = PF_SOURCE;
  uint32_t width = 0, height = 0;

  EngineResult LoadInto(rgImage* image) override {
    ++calls;
    // Records the format and size the caller asked it to fill, so tests can check the request.
    format = image->Format();
    width = image->Width();
    height = image->Height();
    if (Failed(result)) return result;
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        // Example: at (4, 2) v = 4 + 4 + 40 = 48; at (1, 0) it is 41. The largest value used here,
        // 48, fits a byte.
        const uint32_t v = x + 2 * y + 40;
        uint8_t* row = image->RowBytes(y);
        switch (format) {
          case PF_L: row[x] = static_cast<uint8_t>(v); break;
          // 16-bit and float grey get the same value scaled by 257 or divided by 255.
          case PF_WL: reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(v * 257); break;
          case PF_FL: reinterpret_cast<float*>(row)[x] = v / 255.0f; break;
          // Other formats are left unwritten.
          default: break;
        }
      }
    }
    return RG_OK;
  }
};

TEST(SetAlphaFromFile, LoadsAGreyImageOfTheTargetsSizeAndDepth) {
  for (PixelFormat f : {PF_BGRA, PF_WBGRA, PF_FBGRA}) {
    SCOPED_TRACE(int(f));
    ImageRef img = MakeImage(f, 5, 3, Scale8(f, {10, 20, 30, 255}));
    rgImage* raw = img.get();
    FakeAlphaFile file;
    ASSERT_EQ(SetAlphaFromImage(raw, &file), RG_OK);
    EXPECT_EQ(raw, img.get());  // BGRA targets are kept
    EXPECT_EQ(file.width, 5u);
    EXPECT_EQ(file.height, 3u);
    // The grey image requested must match the target's depth: 8-bit, 16-bit or float.
    EXPECT_EQ(file.format, f == PF_BGRA ? PF_L : f == PF_WBGRA ? PF_WL : PF_FL);
    EXPECT_EQ(img->GetAlphaMode(), AM_STRAIGHT);
    EXPECT_TRUE(PxEq(GetPx(img.get(), 4, 2), Scale8(f, {10, 20, 30, 48}), 1e-6));
  }
}

TEST(SetAlphaFromFile, PaletteAndGreyTargetsBecomeBGRAInTheirPlace) {
  struct Case {
    PixelFormat from, to, grey;
  };
  const Case cases[] = {{PF_CLUT, PF_BGRA, PF_L},
                        {PF_L, PF_BGRA, PF_L},
                        {PF_WL, PF_WBGRA, PF_WL},
                        {PF_FL, PF_FBGRA, PF_FL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.from));
    // A plain pointer, read again after the call and released by hand at the end.
    rgImage* head = CreateImage(c.from, 4, 2, false);
    ASSERT_NE(head, nullptr);
    if (c.from == PF_CLUT) {
      uint32_t pal[256] = {};
      // Only entry 3 is set, and every pixel uses index 3.
      pal[3] = 0xFF0A141Eu;
      head->GetIImage_CLUT()->SetPalette(pal, 256);
      for (uint32_t y = 0; y < 2; ++y) std::memset(head->RowBytes(y), 3, 4);
    } else {
      for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
          uint8_t* row = head->RowBytes(y);
          if (c.from == PF_L) row[x] = 20;
          if (c.from == PF_WL) reinterpret_cast<uint16_t*>(row)[x] = 20 * 257;
          if (c.from == PF_FL) reinterpret_cast<float*>(row)[x] = 20 / 255.0f;
        }
    }
    // A second frame of the same format, linked so the test can check that the chain survives.
    rgImage* next = CreateImage(c.from, 4, 2, false);
    head->GetFrame().next = next;
    next->GetFrame().previous = head;
    head->GetFrame().delay = 55;

    FakeAlphaFile file;
    ASSERT_EQ(SetAlphaFromImage(head, &file), RG_OK);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->Format(), c.to);
    EXPECT_EQ(file.format, c.grey);
    EXPECT_EQ(head->GetAlphaMode(), AM_STRAIGHT);
    EXPECT_EQ(head->GetFrame().next, next);
    EXPECT_EQ(next->GetFrame().previous, head);
    EXPECT_EQ(head->GetFrame().delay, 55);
    // Alpha 41 is the file's value at (1, 0); the colour comes from palette entry 3 or from grey
    // 20.
    const Px want = c.from == PF_CLUT ? Px{0x1E, 0x14, 0x0A, 41} : Px{20, 20, 20, 41};
    EXPECT_TRUE(PxEq(GetPx(head, 1, 0), Scale8(c.to, want), 1e-6));
    head->Release();
  }
}

TEST(SetAlphaFromFile, FailuresLeaveTheImage) {
  ImageRef pal = MakePalette(3, 3, AM_NONE);
  rgImage* raw = pal.get();
  FakeAlphaFile file;
  // The loader's error must come back unchanged, and the palette image must not be converted.
  file.result = RG_E_CORRUPT;
  EXPECT_EQ(SetAlphaFromImage(raw, &file), RG_E_CORRUPT);
  EXPECT_EQ(raw, pal.get());
  EXPECT_EQ(pal->Format(), PF_CLUT);
  // A null source and a null target are each rejected with RG_E_INVALIDARG.
  EXPECT_EQ(SetAlphaFromImage(raw, static_cast<rgIImageSource*>(nullptr)), RG_E_INVALIDARG);
  rgImage* none = nullptr;
  EXPECT_EQ(SetAlphaFromImage(none, &file), RG_E_INVALIDARG);
}

TEST(SetAlphaFromFile, PremultipliedTargetIsMadeStraight) {
  ImageRef img = MakeImage(PF_BGRA, 1, 1, {100, 50, 25, 128}, AM_PREMULTIPLIED);
  rgImage* raw = img.get();
  FakeAlphaFile file;
  ASSERT_EQ(SetAlphaFromImage(raw, &file), RG_OK);
  // (0, 0) gets alpha 40, and the colour is made straight first: 100 at alpha 128 becomes 199.
  EXPECT_TRUE(PxEq(GetPx(img.get(), 0, 0), {199, 100, 50, 40}));
  EXPECT_EQ(img->GetAlphaMode(), AM_STRAIGHT);
}

// ---- fill -----------------------------------------------------------------------------------

TEST(FillAlpha, ValuesPerDepth) {
  struct Case {
    PixelFormat f;
    float alpha;
    double want;
  };
  // 0.5 expects 128 and 32768, so halves round up; -1 and NaN give 0 and 2 gives 255, while float
  // alpha is stored unclamped (1.5 stays).
  const Case cases[] = {
      {PF_BGRA, 0.5f, 128},     {PF_BGRA, -1.0f, 0},     {PF_BGRA, 2.0f, 255},
      {PF_BGRA, NAN, 0},        {PF_WBGRA, 0.5f, 32768}, {PF_WBGRA, 1.0f, 65535},
      {PF_FBGRA, 0.25f, 0.25},  {PF_FBGRA, 1.5f, 1.5},
  };
  for (const Case& c : cases) {
    ImageRef img = MakeImage(c.f, 3, 2, Scale8(c.f, {1, 2, 3, 4}), AM_STRAIGHT);
    ASSERT_EQ(FillAlpha(img.get(), c.alpha), RG_OK);
    Px want = Scale8(c.f, {1, 2, 3, 4});
    want.a = c.want;
    EXPECT_TRUE(PxEq(GetPx(img.get(), 2, 1), want, 1e-6)) << int(c.f) << " " << c.alpha;
    EXPECT_EQ(img->GetAlphaMode(), AM_STRAIGHT);
  }
  // Formats without alpha, and a null image, are refused.
  for (PixelFormat f : {PF_L, PF_WL, PF_FL, PF_CLUT}) {
    ImageRef img(CreateImage(f, 2, 2, false));
    EXPECT_EQ(FillAlpha(img.get(), 0.5f), RG_E_INVALIDARG) << int(f);
  }
  EXPECT_EQ(FillAlpha(nullptr, 0.5f), RG_E_INVALIDARG);
}

// A reader fills the rows it decoded: the others keep their alpha, and a range past the image
// (or one whose end overflows) is refused without a write.
TEST(FillAlpha, RowRangeTouchesOnlyItsRows) {
  struct Case {
    PixelFormat f;
    uint32_t first, count;
    EngineResult want;
  };
  // The image has 4 rows: (4, 0) is an empty range at the end and is accepted, (5, 0) starts past
  // the end, and (1, UINT32_MAX) has an end that overflows.
  const Case cases[] = {
      {PF_BGRA, 1, 2, RG_OK},           {PF_WBGRA, 0, 1, RG_OK},
      {PF_FBGRA, 3, 1, RG_OK},          {PF_BGRA, 2, 0, RG_OK},
      {PF_BGRA, 3, 2, RG_E_INVALIDARG}, {PF_BGRA, 4, 0, RG_OK},
      {PF_BGRA, 5, 0, RG_E_INVALIDARG}, {PF_WBGRA, 1, UINT32_MAX, RG_E_INVALIDARG},
  };
  for (const Case& c : cases) {
    ImageRef img = MakeImage(c.f, 2, 4, Scale8(c.f, {1, 2, 3, 4}), AM_STRAIGHT);
    EXPECT_EQ(FillAlpha(img.get(), 1.0f, c.first, c.count), c.want)
        << int(c.f) << " " << c.first << "+" << c.count;
    for (uint32_t y = 0; y < 4; ++y) {
      // y - first < count avoids computing first + count, which would overflow for UINT32_MAX.
      const bool filled = c.want == RG_OK && y >= c.first && y - c.first < c.count;
      // Filled rows expect alpha 255, scaled to the depth; every other row keeps alpha 4.
      Px want = Scale8(c.f, {1, 2, 3, filled ? 255.0 : 4});
      for (uint32_t x = 0; x < 2; ++x)
        EXPECT_TRUE(PxEq(GetPx(img.get(), x, y), want, 1e-6))
            << int(c.f) << " " << c.first << "+" << c.count << " row " << y;
    }
  }
}

}  // namespace
