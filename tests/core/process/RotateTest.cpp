/*
 * Tests RotateImage, NormalizeOrientation and RotateFrames against a reference that moves source
 * coordinates instead of pixels, and against ImageMagick when its converter is installed.
 * MakePatterned fills images of each pixel size with position-dependent bytes. ReferenceGrid turns
 * an orientation code into one source coordinate per target pixel, and MatchesReference compares
 * raw bytes at those coordinates. Codes keep counter-clockwise quarter turns in their low two
 * bits, a vertical flip in bit value 4 and a horizontal flip in bit value 8. Frame tests link
 * chains by hand through next and previous, then check pixels, canvas placement and the links.
 */
#include "core/process/Rotate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/foundation/CpuFeatures.h"

namespace {

using ImageRef = rgRef<rgImage>;

// Colour, grey and palette formats at 8-bit, 16-bit and float sample widths; every test that loops
// over this list runs its checks once per format.
constexpr PixelFormat kAllFormats[] = {PF_BGRA, PF_WBGRA, PF_FBGRA, PF_L, PF_WL, PF_FL, PF_CLUT};

// Every byte of every pixel differs from its neighbours' and encodes the pixel's position.
uint8_t PatternByte(uint32_t x, uint32_t y, uint32_t k) {
  // Worked example: x 2, y 3, k 1 gives 74 + 303 + 13 + (6 >> 3 = 0) = 390, which the cast keeps
  // as 390 - 256 = 134.
  return static_cast<uint8_t>(x * 37 + y * 101 + k * 13 + ((x * y) >> 3));
}

// Bytes are written through RowBytes whatever the sample type, so float formats hold arbitrary bit
// patterns; every comparison in this file is by memcmp, so only where each byte lands matters.
ImageRef MakePatterned(PixelFormat format, uint32_t w, uint32_t h, bool drawable = false) {
  ImageRef image(CreateImage(format, w, h, drawable));
  // A failed CreateImage comes back as a null reference; DrawableFramesStayDrawable relies on this
  // to skip when drawable images cannot be made.
  if (!image) return image;
  const uint32_t bpp = BytesPerPixel(format);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = image->RowBytes(y);
    for (uint32_t x = 0; x < w; ++x) {
      for (uint32_t k = 0; k < bpp; ++k) row[x * bpp + k] = PatternByte(x, y, k);
    }
  }
  // Palette images get a full 256-entry table so the tests that compare Palette() over 1024 bytes
  // have every entry set.
  if (format == PF_CLUT) {
    uint32_t palette[256];
    for (uint32_t i = 0; i < 256; ++i) palette[i] = 0x01000000u * (255 - i) + i * 0x00010203u;
    image->GetIImage_CLUT()->SetPalette(palette, 256);
  }
  return image;
}

// A source position per target pixel, built by applying the operations one after the other:
// counter-clockwise quarter turns, then the vertical flip, then the horizontal flip.
struct Grid {
  // Dimensions of the grid as it stands after the operations applied so far; the turn loop swaps
  // them.
  uint32_t w, h;
  std::vector<std::pair<uint32_t, uint32_t>> at;  // (source x, source y), row-major
  // Row-major index y * w + x with no bounds check; callers keep x below w and y below h.
  std::pair<uint32_t, uint32_t>& operator()(uint32_t x, uint32_t y) { return at[y * w + x]; }
};

// Starts from the identity (each target pixel reads its own position) and rewrites the grid once
// per operation, so later operations see the already turned layout.
Grid ReferenceGrid(uint32_t w, uint32_t h, uint8_t code) {
  Grid g{w, h, {}};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) g.at.emplace_back(x, y);
  // Worked example for a 3 x 2 source and one turn: the new grid is 2 x 3 and n(0, 0) = g(3 - 1 -
  // 0, 0) = g(2, 0), the old top-right corner.
  for (uint32_t t = 0; t < (code & 3u); ++t) {
    // Counter-clockwise: the top-right corner becomes the top-left one.
    Grid n{g.h, g.w, std::vector<std::pair<uint32_t, uint32_t>>(g.at.size())};
    for (uint32_t y = 0; y < n.h; ++y)
      for (uint32_t x = 0; x < n.w; ++x) n(x, y) = g(g.w - 1 - y, x);
    g = n;
  }
  // Row y takes the entry of row h - 1 - y, using the height after the turns.
  if (code & 4) {
    Grid n = g;
    for (uint32_t y = 0; y < g.h; ++y)
      for (uint32_t x = 0; x < g.w; ++x) n(x, y) = g(x, g.h - 1 - y);
    g = n;
  }
  // Column x takes the entry of column w - 1 - x; with the vertical flip this makes a half turn,
  // so code 12 yields the same grid as code 2.
  if (code & 8) {
    Grid n = g;
    for (uint32_t y = 0; y < g.h; ++y)
      for (uint32_t x = 0; x < g.w; ++x) n(x, y) = g(g.w - 1 - x, y);
    g = n;
  }
  return g;
}

// Compares the target with the reference built from the source; reports the first mismatch.
::testing::AssertionResult MatchesReference(const rgImage* target, const rgImage* source,
                                            uint8_t code) {
  // The grid's size is the expected target size: width and height are swapped after an odd number
  // of turns.
  Grid g = ReferenceGrid(source->Width(), source->Height(), code);
  if (target->Width() != g.w || target->Height() != g.h) {
    return ::testing::AssertionFailure() << "size " << target->Width() << "x" << target->Height()
                                         << ", expected " << g.w << "x" << g.h;
  }
  // Bytes per pixel come from the source, so the target must share the source's format;
  // OtherTargetFormatGetsAConvertedCopy passes a converted source for this reason.
  const uint32_t bpp = BytesPerPixel(source->Format());
  for (uint32_t y = 0; y < g.h; ++y) {
    for (uint32_t x = 0; x < g.w; ++x) {
      auto [sx, sy] = g(x, y);
      // Stops at the first differing pixel so a broken orientation reports one readable position
      // instead of thousands.
      if (std::memcmp(target->RowBytes(y) + x * bpp, source->RowBytes(sy) + sx * bpp, bpp) != 0) {
        return ::testing::AssertionFailure()
               << "code " << int(code) << " target (" << x << ", " << y << ") should be source ("
               << sx << ", " << sy << ")";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

class RotateTest : public ::testing::Test {
 protected:
  // Runs once for the suite so processorCount and sse2 in CpuFeatures hold detected values before
  // any test reads or toggles them.
  static void SetUpTestSuite() { DetectCpuFeatures(); }
};

TEST_F(RotateTest, EveryOrientationInEveryPixelSize) {
  // 5 x 3 exercises the plain loops; 157 x 90 crosses tile edges and splits into bands.
  const std::pair<uint32_t, uint32_t> sizes[] = {{5, 3}, {1, 4}, {157, 90}};
  for (PixelFormat format : kAllFormats) {
    for (auto [w, h] : sizes) {
      ImageRef source = MakePatterned(format, w, h);
      ASSERT_TRUE(source);
      // Codes 1 to 15 cover all combinations of turns and flips; 14 folds to 0 and is skipped by
      // the next check.
      for (uint8_t code = 1; code < 16; ++code) {
        // Odd normalised codes swap width and height; for example 13 folds to 3, so a 5 x 3 source
        // needs a 3 x 5 target.
        const bool odd = (NormalizeOrientation(code) & 1) != 0;
        if (NormalizeOrientation(code) == 0) continue;  // a conversion copy, tested below
        ImageRef target(CreateImage(format, odd ? h : w, odd ? w : h, false));
        ASSERT_TRUE(target);
        ASSERT_EQ(RotateImage(target.get(), source.get(), code), RG_OK)
            << "format " << int(format) << " code " << int(code);
        EXPECT_TRUE(MatchesReference(target.get(), source.get(), code))
            << "format " << int(format) << " size " << w << "x" << h;
      }
    }
  }
}

TEST_F(RotateTest, NormalisationFoldsBothFlipsIntoAHalfTurn) {
  // Both flips add two turns: 12 gives 0 + 2 = 2, 13 gives 1 + 2 = 3, 14 gives 2 + 2 = 4, which
  // wraps to 0, and 15 gives 3 + 2 = 5, which wraps to 1; 0x1C shows that bits above the four used
  // ones are ignored, so it behaves like 12.
  const struct { uint8_t in, out; } cases[] = {
      {0, 0}, {1, 1}, {5, 5}, {7, 7}, {12, 2}, {13, 3}, {14, 0}, {15, 1}, {0x1C, 2}};
  for (auto c : cases) EXPECT_EQ(NormalizeOrientation(c.in), c.out) << int(c.in);

  ImageRef source = MakePatterned(PF_BGRA, 6, 4);
  ImageRef a(CreateImage(PF_BGRA, 6, 4, false)), b(CreateImage(PF_BGRA, 6, 4, false));
  ASSERT_EQ(RotateImage(a.get(), source.get(), 12), RG_OK);
  ASSERT_EQ(RotateImage(b.get(), source.get(), 2), RG_OK);
  // 24 bytes is one full row: 6 pixels of 4 bytes each.
  for (uint32_t y = 0; y < 4; ++y) EXPECT_EQ(std::memcmp(a->RowBytes(y), b->RowBytes(y), 24), 0);
}

TEST_F(RotateTest, TargetSizeMustFitTheTurn) {
  // A 3 x 2 source: one turn needs a 2 x 3 target, a half turn or a flip needs 3 x 2, and anything
  // else is rejected.
  ImageRef source = MakePatterned(PF_BGRA, 3, 2);
  ImageRef same(CreateImage(PF_BGRA, 3, 2, false));
  ImageRef turned(CreateImage(PF_BGRA, 2, 3, false));
  EXPECT_EQ(RotateImage(same.get(), source.get(), 1), RG_E_INVALIDARG);
  EXPECT_EQ(RotateImage(turned.get(), source.get(), 2), RG_E_INVALIDARG);
  EXPECT_EQ(RotateImage(turned.get(), source.get(), 1), RG_OK);
  EXPECT_EQ(RotateImage(same.get(), source.get(), 4), RG_OK);
  // A null target is rejected rather than dereferenced.
  EXPECT_EQ(RotateImage(nullptr, source.get(), 1), RG_E_INVALIDARG);
  // A turn written over its own source would read pixels it has already overwritten.
  EXPECT_EQ(RotateImage(same.get(), same.get(), 2), RG_E_INVALIDARG);
}

TEST_F(RotateTest, CodeZeroIsAConversionCopy) {
  // Code 0 and code 14 both fold to no movement, so the target must equal the source byte for
  // byte.
  ImageRef source = MakePatterned(PF_WL, 7, 5);
  ImageRef target(CreateImage(PF_WL, 7, 5, false));
  ASSERT_EQ(RotateImage(target.get(), source.get(), 0), RG_OK);
  EXPECT_TRUE(MatchesReference(target.get(), source.get(), 0));
  // Both flips and two turns cancel out too.
  ImageRef again(CreateImage(PF_WL, 7, 5, false));
  ASSERT_EQ(RotateImage(again.get(), source.get(), 14), RG_OK);
  EXPECT_TRUE(MatchesReference(again.get(), source.get(), 0));
}

TEST_F(RotateTest, OtherTargetFormatGetsAConvertedCopy) {
  // A 9 x 4 wide source turned clockwise into a 4 x 9 float target; the reference is the source
  // converted by Clone, so turning and converting together must match converting and then turning.
  ImageRef source = MakePatterned(PF_WBGRA, 9, 4);
  ImageRef target(CreateImage(PF_FBGRA, 4, 9, false));
  ASSERT_EQ(RotateImage(target.get(), source.get(), 3), RG_OK);
  ImageRef converted(source->Clone(false, false, 0, PF_FBGRA));
  ASSERT_TRUE(converted);
  EXPECT_TRUE(MatchesReference(target.get(), converted.get(), 3));
}

TEST_F(RotateTest, CarriesPaletteTextAndAlphaMode) {
  // Palette, alpha mode and the title text must all reach the turned target; the palette is
  // compared over 256 four-byte entries.
  ImageRef source = MakePatterned(PF_CLUT, 6, 3);
  source->SetAlphaMode(AM_STRAIGHT);
  ASSERT_NE(source->GetTextInfo(), nullptr);
  source->GetTextInfo()->Set(TF_TITLE, u"turned");
  ImageRef target(CreateImage(PF_CLUT, 3, 6, false));
  ASSERT_EQ(RotateImage(target.get(), source.get(), 1), RG_OK);
  EXPECT_EQ(std::memcmp(target->Palette(), source->Palette(), 256 * 4), 0);
  EXPECT_EQ(target->GetAlphaMode(), AM_STRAIGHT);
  ASSERT_NE(target->GetTextInfo()->Get(TF_TITLE), nullptr);
  EXPECT_EQ(std::u16string(target->GetTextInfo()->Get(TF_TITLE)), u"turned");
}

TEST_F(RotateTest, BandsGiveTheSameResultAsOneBand) {
  // With one processor there is nothing to compare against the forced single band.
  if (CpuFeatures.processorCount < 2) GTEST_SKIP() << "one processor: never split";
  ImageRef source = MakePatterned(PF_BGRA, 1001, 703);
  // Includes the size-keeping flips 4 and 8 as well as turns; none of these codes sets both flip
  // bits, so code & 1 gives the same parity as the normalised code.
  for (uint8_t code : {1, 2, 3, 5, 7, 4, 8}) {
    const bool odd = code & 1;
    ImageRef target(CreateImage(PF_BGRA, odd ? 703 : 1001, odd ? 1001 : 703, false));
    ASSERT_EQ(RotateImage(target.get(), source.get(), code), RG_OK);
    EXPECT_TRUE(MatchesReference(target.get(), source.get(), code));
    ImageRef single(CreateImage(PF_BGRA, target->Width(), target->Height(), false));
    {
      ParallelSection nested;  // forces one band
      ASSERT_EQ(RotateImage(single.get(), source.get(), code), RG_OK);
    }
    // Every row of the banded result must equal the single-band one, 4 bytes per pixel.
    for (uint32_t y = 0; y < target->Height(); ++y) {
      ASSERT_EQ(std::memcmp(target->RowBytes(y), single->RowBytes(y), target->Width() * 4), 0);
    }
  }
}

TEST_F(RotateTest, PlainAndVectorPathsAgree) {
  // The destructor puts sse2 back even when an ASSERT returns early, so later tests see the
  // detected value.
  struct RestoreSse2 {
    bool saved = CpuFeatures.sse2;
    ~RestoreSse2() { CpuFeatures.sse2 = saved; }
  } restore;
  const std::pair<uint32_t, uint32_t> sizes[] = {{4, 4}, {9, 5}, {7, 1}, {1, 7}, {131, 67}};
  for (auto [w, h] : sizes) {
    ImageRef source = MakePatterned(PF_BGRA, w, h);
    // All these codes make an odd number of turns, so each target is h x w.
    for (uint8_t code : {1, 3, 5, 7, 9, 11}) {
      ImageRef vector(CreateImage(PF_BGRA, h, w, false)), plain(CreateImage(PF_BGRA, h, w, false));
      // The same source goes through the vector path and then the plain path; both must match the
      // reference independently.
      CpuFeatures.sse2 = true;
      ASSERT_EQ(RotateImage(vector.get(), source.get(), code), RG_OK);
      CpuFeatures.sse2 = false;
      ASSERT_EQ(RotateImage(plain.get(), source.get(), code), RG_OK);
      CpuFeatures.sse2 = restore.saved;
      EXPECT_TRUE(MatchesReference(vector.get(), source.get(), code)) << w << "x" << h;
      EXPECT_TRUE(MatchesReference(plain.get(), source.get(), code)) << w << "x" << h;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// RotateFrames

struct Placement {
  // Canvas size and the frame's top-left offset on it, as stored in FrameRecord.
  uint32_t canvasW, canvasH;
  int32_t left, top;
};

ImageRef MakeFrame(PixelFormat format, uint32_t w, uint32_t h, Placement p) {
  ImageRef frame = MakePatterned(format, w, h);
  FrameRecord& r = frame->GetFrame();
  r.canvasWidth = p.canvasW;
  r.canvasHeight = p.canvasH;
  r.left = p.left;
  r.top = p.top;
  // A fixed delay lets tests check that turning keeps timing untouched.
  r.delay = 70;
  return frame;
}

TEST_F(RotateTest, FramesKeepTheirPixelFormat) {
  for (PixelFormat format : kAllFormats) {
    // original is an untouched twin with the same pattern; head is turned in place and released by
    // hand at the end.
    ImageRef original = MakePatterned(format, 5, 3);
    rgImage* head = MakePatterned(format, 5, 3).release();
    ASSERT_EQ(RotateFrames(head, 3, false), RG_OK);
    EXPECT_EQ(head->Format(), format);
    EXPECT_TRUE(MatchesReference(head, original.get(), 3)) << "format " << int(format);
    if (format == PF_CLUT) {
      // The palette must survive unchanged when a palette frame is turned.
      EXPECT_EQ(std::memcmp(head->Palette(), original->Palette(), 1024), 0);
    }
    head->Release();
  }
}

TEST_F(RotateTest, DrawableFramesStayDrawable) {
  for (PixelFormat format : {PF_BGRA, PF_L, PF_CLUT}) {
    ImageRef original = MakePatterned(format, 6, 2, true);
    // Skips the whole test when drawable images cannot be created on this platform.
    if (!original) GTEST_SKIP() << "no drawable images here";
    rgImage* head = MakePatterned(format, 6, 2, true).release();
    ASSERT_EQ(RotateFrames(head, 1, false), RG_OK);
    // A drawable frame must still expose the drawing interface after turning.
    EXPECT_NE(head->GetIImageDraw(), nullptr);
    EXPECT_EQ(head->Format(), format);
    EXPECT_TRUE(MatchesReference(head, original.get(), 1));
    head->Release();
  }
}

TEST_F(RotateTest, FramePlacementTurnsWithThePixels) {
  const struct {
    uint8_t code;
    Placement expected;
  } cases[] = {
      {1, {50, 100, 7, 85}},   // counter-clockwise
      {3, {50, 100, 23, 5}},   // clockwise
      {2, {100, 50, 85, 23}},
      {4, {100, 50, 5, 23}},   // vertical flip
      {8, {100, 50, 85, 7}},   // horizontal flip
      {5, {50, 100, 7, 5}},    // transpose
      {12, {100, 50, 85, 23}}, // both flips: a half turn
  };
  // Worked example for a 10 x 20 frame at (5, 7) on 100 x 50 with code 1: the canvas becomes 50 x
  // 100, left = old top = 7, top = 100 - 5 - 10 = 85; code 3 gives left = 50 - 7 - 20 = 23 and top
  // = old left = 5.
  for (auto c : cases) {
    rgImage* head = MakeFrame(PF_BGRA, 10, 20, {100, 50, 5, 7}).release();
    ASSERT_EQ(RotateFrames(head, c.code, false), RG_OK);
    const FrameRecord& r = head->GetFrame();
    EXPECT_EQ(r.canvasWidth, c.expected.canvasW) << int(c.code);
    EXPECT_EQ(r.canvasHeight, c.expected.canvasH) << int(c.code);
    EXPECT_EQ(r.left, c.expected.left) << int(c.code);
    EXPECT_EQ(r.top, c.expected.top) << int(c.code);
    EXPECT_EQ(r.delay, 70);
    head->Release();
  }
}

TEST_F(RotateTest, FollowingFramesWithoutCanvasUseTheFirstFramesCanvas) {
  // The first frame carries the logical screen, as animation readers leave it.
  ImageRef first = MakeFrame(PF_CLUT, 100, 50, {100, 50, 0, 0});
  // These frames carry a zero canvas, so their placement must be taken from the first frame's 100
  // x 50.
  ImageRef second = MakeFrame(PF_CLUT, 10, 20, {0, 0, 5, 7});
  ImageRef third = MakeFrame(PF_CLUT, 4, 4, {0, 0, 90, 40});
  ImageRef secondPixels = MakePatterned(PF_CLUT, 10, 20);
  // Ownership moves into the chain: each frame is released from its ImageRef once linked, and one
  // Release on the head at the end frees the chain.
  rgImage* head = first.release();
  head->GetFrame().next = second.get();
  second->GetFrame().previous = head;
  rgImage* secondRaw = second.release();  // the chain holds it now
  secondRaw->GetFrame().next = third.get();
  third->GetFrame().previous = secondRaw;
  third.release();

  // With all frames requested, each frame is turned and the links must still run head, second,
  // third.
  ASSERT_EQ(RotateFrames(head, 1, true), RG_OK);
  rgImage* f2 = head->GetFrame().next;
  ASSERT_NE(f2, nullptr);
  rgImage* f3 = f2->GetFrame().next;
  ASSERT_NE(f3, nullptr);
  EXPECT_EQ(f2->GetFrame().previous, head);
  EXPECT_EQ(f3->GetFrame().previous, f2);
  EXPECT_EQ(f3->GetFrame().next, nullptr);

  EXPECT_EQ(head->Width(), 50u);
  EXPECT_EQ(head->GetFrame().canvasWidth, 50u);
  EXPECT_EQ(head->GetFrame().canvasHeight, 100u);
  EXPECT_EQ(head->GetFrame().left, 0);
  EXPECT_EQ(head->GetFrame().top, 0);
  // Placed as on the 100 x 50 canvas of the first frame; they still carry no canvas themselves.
  EXPECT_EQ(f2->GetFrame().left, 7);
  EXPECT_EQ(f2->GetFrame().top, 85);
  EXPECT_EQ(f2->GetFrame().canvasWidth, 0u);
  EXPECT_EQ(f3->GetFrame().left, 40);
  EXPECT_EQ(f3->GetFrame().top, 6);
  EXPECT_EQ(f2->Format(), PF_CLUT);
  EXPECT_TRUE(MatchesReference(f2, secondPixels.get(), 1));
  head->Release();
}

TEST_F(RotateTest, OnlyTheFirstFrameUnlessAllAreAsked) {
  rgImage* head = MakeFrame(PF_L, 8, 4, {8, 4, 0, 0}).release();
  ImageRef second = MakeFrame(PF_L, 8, 4, {8, 4, 0, 0});
  head->GetFrame().next = second.get();
  second->GetFrame().previous = head;
  rgImage* secondRaw = second.release();

  // Without the all flag only the head turns from 8 x 4 to 4 x 8; the second frame keeps its width
  // and both links.
  ASSERT_EQ(RotateFrames(head, 3, false), RG_OK);
  EXPECT_EQ(head->Width(), 4u);
  EXPECT_EQ(head->GetFrame().next, secondRaw);
  EXPECT_EQ(secondRaw->GetFrame().previous, head);
  EXPECT_EQ(secondRaw->Width(), 8u);

  rgImage* before = head;
  // Code 0 with all frames must leave the very same head object in place.
  EXPECT_EQ(RotateFrames(head, 0, true), RG_OK);
  EXPECT_EQ(head, before);
  head->Release();
}

TEST_F(RotateTest, FrameWithoutCanvasIsItsOwnCanvas) {
  // With a zero canvas the frame's own 10 x 20 acts as canvas: one turn gives top = 10 - 0 - 10 =
  // 0, so the offset stays (0, 0).
  rgImage* head = MakeFrame(PF_FL, 10, 20, {0, 0, 0, 0}).release();
  ASSERT_EQ(RotateFrames(head, 1, true), RG_OK);
  EXPECT_EQ(head->GetFrame().left, 0);
  EXPECT_EQ(head->GetFrame().top, 0);
  head->Release();
}

// ---------------------------------------------------------------------------------------------
// ImageMagick as an independent oracle.

constexpr const char* kConvert = "/usr/bin/convert-im6.q16";

struct Pnm {
  // depth is samples per pixel; maxval above 255 means two bytes per sample.
  uint32_t width = 0, height = 0, depth = 0, maxval = 0;
  std::vector<uint8_t> data;
};

// Skips white space and '#' comments up to the end of their line, then collects one run of
// non-space characters; returns false when the input ends before any token.
bool ReadToken(const std::string& s, size_t& pos, std::string& token) {
  while (pos < s.size()) {
    if (s[pos] == '#') {
      while (pos < s.size() && s[pos] != '\n') ++pos;
    } else if (isspace(static_cast<unsigned char>(s[pos]))) {
      ++pos;
    } else {
      break;
    }
  }
  token.clear();
  while (pos < s.size() && !isspace(static_cast<unsigned char>(s[pos]))) token += s[pos++];
  return !token.empty();
}

// Reads P5, P6 and P7 files with 8-bit or 16-bit samples.
bool ReadPnm(const std::string& path, Pnm& out) {
  // A missing file yields an empty string, so the first ReadToken fails and the result is false.
  std::ifstream f(path, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t pos = 0;
  std::string magic, t;
  if (!ReadToken(s, pos, magic)) return false;
  if (magic == "P7") {
    // Reads key and value pairs until ENDHDR; unrecognised keys such as TUPLTYPE are read and
    // ignored.
    while (ReadToken(s, pos, t) && t != "ENDHDR") {
      std::string v;
      if (!ReadToken(s, pos, v)) return false;
      if (t == "WIDTH") out.width = std::stoul(v);
      if (t == "HEIGHT") out.height = std::stoul(v);
      if (t == "DEPTH") out.depth = std::stoul(v);
      if (t == "MAXVAL") out.maxval = std::stoul(v);
    }
  } else if (magic == "P5" || magic == "P6") {
    out.depth = magic == "P5" ? 1 : 3;
    if (!ReadToken(s, pos, t)) return false;
    out.width = std::stoul(t);
    if (!ReadToken(s, pos, t)) return false;
    out.height = std::stoul(t);
    if (!ReadToken(s, pos, t)) return false;
    out.maxval = std::stoul(t);
  } else {
    return false;
  }
  // Skips exactly one character, because the sample data may itself begin with a byte that looks
  // like white space.
  ++pos;  // the single white-space character after the header
  // Worked example: a 7 x 4 file with depth 4 and maxval 65535 holds 7 * 4 * 4 * 2 = 224 bytes.
  const size_t bytes = size_t{out.width} * out.height * out.depth * (out.maxval > 255 ? 2 : 1);
  // Too little data fails; trailing bytes beyond the expected count are ignored.
  if (pos + bytes > s.size()) return false;
  out.data.assign(s.begin() + pos, s.begin() + pos + bytes);
  return true;
}

// Writes the image as PAM (BGRA: RGB_ALPHA) or PGM (grey), 8 or 16 bits per sample, big-endian.
bool WritePnm(const std::string& path, const rgImage* image) {
  // Only the four formats the ImageMagick test uses are handled: wide picks 16-bit samples, colour
  // picks four channels.
  const bool wide = image->Format() == PF_WBGRA || image->Format() == PF_WL;
  const bool colour = image->Format() == PF_BGRA || image->Format() == PF_WBGRA;
  std::string header;
  if (colour) {
    header = "P7\nWIDTH " + std::to_string(image->Width()) + "\nHEIGHT " +
             std::to_string(image->Height()) + "\nDEPTH 4\nMAXVAL " + (wide ? "65535" : "255") +
             "\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  } else {
    header = "P5\n" + std::to_string(image->Width()) + " " + std::to_string(image->Height()) +
             "\n" + (wide ? "65535" : "255") + "\n";
  }
  std::ofstream f(path, std::ios::binary);
  f << header;
  const uint32_t channels = colour ? 4 : 1;
  // The file stores R, G, B, A while memory holds B, G, R, A, so file channel c reads memory
  // channel kFileOrder[c].
  static constexpr int kFileOrder[4] = {2, 1, 0, 3};  // R, G, B, A from B, G, R, A
  for (uint32_t y = 0; y < image->Height(); ++y) {
    for (uint32_t x = 0; x < image->Width(); ++x) {
      for (uint32_t c = 0; c < channels; ++c) {
        const uint32_t ch = colour ? kFileOrder[c] : 0;
        if (wide) {
          const uint16_t* p = reinterpret_cast<const uint16_t*>(image->RowBytes(y)) + x * channels;
          // 16-bit samples are written high byte first, as the PNM formats require.
          f.put(static_cast<char>(p[ch] >> 8)).put(static_cast<char>(p[ch] & 255));
        } else {
          f.put(static_cast<char>(image->RowBytes(y)[x * channels + ch]));
        }
      }
    }
  }
  // Reports whether every write succeeded.
  return static_cast<bool>(f);
}

::testing::AssertionResult SameAsFile(const rgImage* image, const Pnm& file) {
  const bool wide = image->Format() == PF_WBGRA || image->Format() == PF_WL;
  const uint32_t channels = (image->Format() == PF_BGRA || image->Format() == PF_WBGRA) ? 4 : 1;
  // Header must agree with the image before samples are compared, otherwise the indexes below
  // would read the wrong bytes.
  if (file.width != image->Width() || file.height != image->Height() || file.depth != channels ||
      file.maxval != (wide ? 65535u : 255u)) {
    return ::testing::AssertionFailure()
           << "file is " << file.width << "x" << file.height << " depth " << file.depth
           << " maxval " << file.maxval;
  }
  static constexpr int kFileOrder[4] = {2, 1, 0, 3};
  size_t i = 0;
  for (uint32_t y = 0; y < image->Height(); ++y) {
    for (uint32_t x = 0; x < image->Width(); ++x) {
      for (uint32_t c = 0; c < channels; ++c) {
        const uint32_t ch = channels == 4 ? kFileOrder[c] : 0;
        uint32_t expected, actual;
        if (wide) {
          // Rebuilds each big-endian sample and advances i through the file in its own channel
          // order.
          expected = (uint32_t{file.data[i]} << 8) | file.data[i + 1];
          i += 2;
          actual = reinterpret_cast<const uint16_t*>(image->RowBytes(y))[x * channels + ch];
        } else {
          expected = file.data[i++];
          actual = image->RowBytes(y)[x * channels + ch];
        }
        if (expected != actual) {
          return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") channel "
                                               << ch << ": " << actual << ", ImageMagick "
                                               << expected;
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_F(RotateTest, MatchesImageMagickPixelForPixel) {
  // Skips when the ImageMagick converter at this path is not executable.
  if (access(kConvert, X_OK) != 0) GTEST_SKIP() << kConvert << " is not installed";
  char dirTemplate[] = "/tmp/calvix_rotate_XXXXXX";
  // mkdtemp replaces the X characters in place, giving each run its own directory.
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;

  // ImageMagick turns clockwise; the codes turn counter-clockwise.
  const struct {
    // Each code maps to the ImageMagick operation with the same effect: 5 is a turn plus a
    // vertical flip, a transpose; 13 folds to 3 turns, a clockwise 90; 14 folds to nothing and
    // gets no operation.
    uint8_t code;
    const char* operation;
  } cases[] = {
      {0, ""},           {1, "-rotate 270"},  {2, "-rotate 180"}, {3, "-rotate 90"},
      {4, "-flip"},      {8, "-flop"},        {5, "-transpose"},  {7, "-transverse"},
      {9, "-transverse"}, {11, "-transpose"}, {6, "-flop"},       {10, "-flip"},
      {12, "-rotate 180"}, {13, "-rotate 90"}, {14, ""},          {15, "-rotate 270"},
  };
  for (PixelFormat format : {PF_BGRA, PF_WBGRA, PF_L, PF_WL}) {
    const bool colour = format == PF_BGRA || format == PF_WBGRA;
    ImageRef source = MakePatterned(format, 7, 4);
    ASSERT_TRUE(source);
    const std::string ext = colour ? ".pam" : ".pgm";
    const std::string in = dir + "/in" + ext;
    ASSERT_TRUE(WritePnm(in, source.get()));
    for (auto c : cases) {
      const std::string out = dir + "/out" + ext;
      // Removes the previous output so a failed conversion cannot be checked against a stale file.
      std::remove(out.c_str());
      // The output depth matches the sample width, so 16-bit formats are compared at full
      // precision.
      const char* depth = (format == PF_WBGRA || format == PF_WL) ? "16" : "8";
      const std::string command = std::string(kConvert) + " '" + in + "' " + c.operation +
                                  " -depth " + depth + " '" + (colour ? "pam:" : "pgm:") + out +
                                  "'";
      // The paths are single-quoted inside the shell command; a non-zero exit status fails with
      // the command shown.
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      Pnm expected;
      ASSERT_TRUE(ReadPnm(out, expected)) << command;

      const bool odd = (NormalizeOrientation(c.code) & 1) != 0;
      // The 7 x 4 source becomes 4 x 7 after an odd number of turns.
      ImageRef target(CreateImage(format, odd ? 4 : 7, odd ? 7 : 4, false));
      ASSERT_EQ(RotateImage(target.get(), source.get(), c.code), RG_OK);
      EXPECT_TRUE(SameAsFile(target.get(), expected))
          << "format " << int(format) << " code " << int(c.code) << " vs " << c.operation;
    }
    std::remove(in.c_str());
  }
  // Both output names are removed because the loop uses one per colour kind; the directory can
  // only be removed once empty.
  std::remove((dir + "/out.pam").c_str());
  std::remove((dir + "/out.pgm").c_str());
  rmdir(dir.c_str());
}

}  // namespace
