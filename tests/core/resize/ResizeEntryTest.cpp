#include "core/resize/Resize.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/foundation/CpuFeatures.h"
#include "core/pixel/PixelConvert.h"
#include "core/resize/BSpline.h"
#include "core/resize/BoxReduce.h"
#include "core/resize/FilterResample.h"
#include "core/resize/NearestBilinear.h"

namespace {

using ImageRef = rgRef<rgImage>;

constexpr PixelFormat kAllFormats[] = {PF_BGRA, PF_WBGRA, PF_FBGRA, PF_L, PF_WL, PF_FL, PF_CLUT};

// Random pixels in any format. Palette images get random indices and a random palette; float
// samples stay within 0..1 so that every conversion is defined.
ImageRef MakeRandom(PixelFormat f, uint32_t w, uint32_t h, uint32_t seed, bool drawable = false) {
  ImageRef image(CreateImage(f, w, h, drawable));
  if (!image) return image;
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = image->RowBytes(y);
    const size_t samples = size_t{w} * (f <= PF_FBGRA ? 4 : 1);
    for (size_t i = 0; i < samples; ++i) {
      switch (f) {
        case PF_WBGRA:
        case PF_WL: reinterpret_cast<uint16_t*>(row)[i] = static_cast<uint16_t>(rng()); break;
        case PF_FBGRA:
        case PF_FL: reinterpret_cast<float*>(row)[i] = static_cast<float>(rng() % 10001) / 10000.0f; break;
        default: row[i] = static_cast<uint8_t>(rng()); break;
      }
    }
  }
  if (f == PF_CLUT) {
    uint32_t palette[256];
    for (uint32_t& e : palette) e = rng() | 0xFF000000u;
    image->GetIImage_CLUT()->SetPalette(palette, 256);
  }
  return image;
}

// The picture's bytes (no padding), and the palette of a palette image.
std::vector<uint8_t> Bytes(const rgImage* image) {
  std::vector<uint8_t> out;
  const size_t rowBytes = size_t{image->Width()} * BytesPerPixel(image->Format());
  for (uint32_t y = 0; y < image->Height(); ++y)
    out.insert(out.end(), image->RowBytes(y), image->RowBytes(y) + rowBytes);
  if (const uint32_t* p = image->Palette()) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + 1024);
  }
  return out;
}

// The resamplers by method, as the method table assigns them.
EngineResult Direct(ResizeMethod method, rgImage* dst, const rgImage* src) {
  switch (method) {
    case 1: return ResizeNearest(dst, src, nullptr);
    case 2: return ResizeBilinear(dst, src, nullptr);
    case 5: case 6: case 7: case 8: return ResizeBSpline(method - 3u, dst, src, nullptr);
    default: return ResizeCubic(dst, src, nullptr);
  }
}

// The format each resample works in, by source format (row) and destination format (column,
// 0 to 6). The cubic methods take the grey route whenever either side is 8-bit or 16-bit grey.
constexpr const char* kCubicWork[7] = {
    "0103400",  // 8-bit BGRA source
    "1113411",  // 16-bit BGRA
    "0123400",  // float BGRA
    "3433433",  // 8-bit grey
    "4444444",  // 16-bit grey
    "0103450",  // float grey
    "0103400",  // palette
};
constexpr const char* kOtherWork[7] = {
    "0100000", "1111111", "0120000", "0103000", "0100400", "0100050", "0100000",
};

struct Size {
  uint32_t w, h;
};

// Every method, every pair of pixel formats, reductions with and without a box pre-reduction, an
// enlargement and a mixed ratio: ResizeImage gives what the resampler gives in the work format of
// the table, converted into the destination.
TEST(ResizeImage, EveryMethodAndFormatPairWorksInTheListedFormat) {
  constexpr Size kSource{13, 9};
  constexpr Size kTargets[] = {{3, 2}, {6, 4}, {29, 17}, {20, 5}};
  for (PixelFormat sf : kAllFormats) {
    const ImageRef src = MakeRandom(sf, kSource.w, kSource.h, 100 + sf);
    ASSERT_TRUE(src);
    for (PixelFormat df : kAllFormats) {
      for (ResizeMethod m = 0; m <= 8; ++m) {
        const bool cubic = m == 0 || m == 3 || m == 4;
        const PixelFormat work = static_cast<PixelFormat>((cubic ? kCubicWork : kOtherWork)[sf][df] - '0');
        for (const Size& t : kTargets) {
          SCOPED_TRACE("source " + std::to_string(sf) + " destination " + std::to_string(df) + " method " +
                       std::to_string(m) + " size " + std::to_string(t.w) + "x" + std::to_string(t.h));
          ImageRef expected(CreateImage(work, t.w, t.h, false));
          const ImageRef workSource(src->Clone(false, false, 0, work));
          ASSERT_TRUE(expected && workSource);
          ASSERT_EQ(Direct(m, expected.get(), workSource.get()), RG_OK);
          if (df != work && !(df == PF_CLUT && work == PF_L)) {
            ImageRef converted(CreateImage(df, t.w, t.h, false));
            ASSERT_EQ(converted->CopyFrom(expected.get(), false), RG_OK);
            expected = converted;
          }

          ImageRef dst(CreateImage(df, t.w, t.h, false));
          ASSERT_EQ(ResizeImage(dst.get(), src.get(), m, nullptr), RG_OK);
          // A palette destination of an 8-bit grey result is switched to grey and written directly.
          ASSERT_EQ(dst->Format(), expected->Format());
          EXPECT_EQ(Bytes(dst.get()), Bytes(expected.get()));
        }
      }
    }
  }
}

TEST(ResizeImage, CubicMethodsGiveIdenticalPixels) {
  const ImageRef src = MakeRandom(PF_BGRA, 31, 17, 5);
  std::vector<uint8_t> results[3];
  const ResizeMethod methods[3] = {RM_DEFAULT, RM_CATMULLROM, RM_IMOMS};
  for (int i = 0; i < 3; ++i) {
    ImageRef dst(CreateImage(PF_BGRA, 20, 40, false));
    ASSERT_EQ(ResizeImage(dst.get(), src.get(), methods[i], nullptr), RG_OK);
    results[i] = Bytes(dst.get());
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
}

// Results that distinguish the routes: the cubic methods reduce 16-bit colour to 8-bit grey first,
// bilinear works in 16-bit colour and converts at the end, and the two differ.
TEST(ResizeImage, SixteenBitColourIntoGreyDependsOnTheMethod) {
  const ImageRef src = MakeRandom(PF_WBGRA, 40, 30, 9);
  ImageRef cubic(CreateImage(PF_L, 17, 13, false)), bilinear(CreateImage(PF_L, 17, 13, false));
  ASSERT_EQ(ResizeImage(cubic.get(), src.get(), RM_CATMULLROM, nullptr), RG_OK);
  ASSERT_EQ(ResizeImage(bilinear.get(), src.get(), RM_BILINEAR, nullptr), RG_OK);

  const ImageRef grey(src->Clone(false, false, 0, PF_L));
  ImageRef viaGrey(CreateImage(PF_L, 17, 13, false));
  ASSERT_EQ(ResizeCubic(viaGrey.get(), grey.get(), nullptr), RG_OK);
  EXPECT_EQ(Bytes(cubic.get()), Bytes(viaGrey.get()));

  ImageRef wide(CreateImage(PF_WBGRA, 17, 13, false)), viaColour(CreateImage(PF_L, 17, 13, false));
  ASSERT_EQ(ResizeBilinear(wide.get(), src.get(), nullptr), RG_OK);
  ASSERT_EQ(viaColour->CopyFrom(wide.get(), false), RG_OK);
  EXPECT_EQ(Bytes(bilinear.get()), Bytes(viaColour.get()));
}

TEST(ResizeImage, GreyIntoDrawablePaletteBecomesGrey) {
  const ImageRef src = MakeRandom(PF_L, 20, 20, 3);
  ImageRef heap(CreateImage(PF_L, 9, 7, false));
  ASSERT_EQ(ResizeCubic(heap.get(), src.get(), nullptr), RG_OK);
  ImageRef dst(CreateImage(PF_CLUT, 9, 7, true));
  ASSERT_TRUE(dst);
  ASSERT_EQ(ResizeImage(dst.get(), src.get(), RM_DEFAULT, nullptr), RG_OK);
  EXPECT_EQ(dst->Format(), PF_L);
  EXPECT_NE(dst->GetIImageDraw(), nullptr);
  for (uint32_t y = 0; y < 7; ++y) EXPECT_EQ(std::memcmp(dst->RowBytes(y), heap->RowBytes(y), 9), 0) << y;
}

TEST(ResizeImage, RefusalsAndNothingToDo) {
  const ImageRef src = MakeRandom(PF_BGRA, 8, 8, 1);
  ImageRef dst(CreateImage(PF_BGRA, 4, 4, false));
  EXPECT_EQ(ResizeImage(nullptr, src.get(), 0, nullptr), RG_E_INVALIDARG);
  EXPECT_EQ(ResizeImage(dst.get(), nullptr, 0, nullptr), RG_E_INVALIDARG);
  EXPECT_EQ(ResizeImage(dst.get(), src.get(), 9, nullptr), RG_E_INVALIDARG);

  // Into itself, or into a destination without pixels: success, nothing changes.
  const std::vector<uint8_t> before = Bytes(src.get());
  EXPECT_EQ(ResizeImage(src.get(), src.get(), 3, nullptr), RG_OK);
  EXPECT_EQ(Bytes(src.get()), before);
  ImageRef empty(CreateImage(PF_BGRA, 10, 0, true));
  ASSERT_TRUE(empty);
  EXPECT_EQ(ResizeImage(empty.get(), src.get(), 3, nullptr), RG_OK);
  // A source without rows has nothing to sample.
  EXPECT_EQ(ResizeImage(dst.get(), empty.get(), 3, nullptr), RG_E_INVALIDARG);
}

// A same-size request converts without resampling, whatever the method number.
TEST(ResizeImage, SameSizeIsAConversionCopy) {
  const ImageRef src = MakeRandom(PF_FL, 11, 5, 4);
  ImageRef expected(CreateImage(PF_BGRA, 11, 5, false));
  ASSERT_EQ(expected->CopyFrom(src.get(), false), RG_OK);
  for (ResizeMethod m : {ResizeMethod{1}, ResizeMethod{5}, ResizeMethod{9}}) {
    ImageRef dst(CreateImage(PF_BGRA, 11, 5, false));
    ASSERT_EQ(ResizeImage(dst.get(), src.get(), m, nullptr), RG_OK);
    EXPECT_EQ(Bytes(dst.get()), Bytes(expected.get()));
  }
}

TEST(ResizeImage, SuccessCopiesTextFieldsAndAlphaMode) {
  for (PixelFormat df : {PF_BGRA, PF_CLUT, PF_WL}) {  // direct, through a temporary, converted source
    const ImageRef src = MakeRandom(PF_BGRA, 16, 16, 2);
    src->SetAlphaMode(AM_PREMULTIPLIED);
    src->GetTextInfo()->Set(TF_AUTHOR, u"someone");
    ImageRef dst(CreateImage(df, 8, 8, false));
    ASSERT_EQ(ResizeImage(dst.get(), src.get(), RM_BILINEAR, nullptr), RG_OK);
    EXPECT_EQ(dst->GetAlphaMode(), AM_PREMULTIPLIED);
    ASSERT_TRUE(dst->GetTextInfo()->Has(TF_AUTHOR));
    EXPECT_EQ(std::u16string(dst->GetTextInfo()->Get(TF_AUTHOR)), u"someone");
  }
}

// Every method returns the cancellation of its resampler, and a cancelled resize takes no text
// fields or alpha mode.
TEST(ResizeImage, SetAbortFlagCancelsEveryMethod) {
  const ImageRef src = MakeRandom(PF_BGRA, 24, 24, 6);
  src->SetAlphaMode(AM_STRAIGHT);
  src->GetTextInfo()->Set(TF_TITLE, u"t");
  const uint8_t abort = 1;
  for (ResizeMethod m = 0; m <= 8; ++m) {
    for (PixelFormat df : {PF_BGRA, PF_WL}) {
      ImageRef dst(CreateImage(df, 10, 30, false));
      EXPECT_EQ(ResizeImage(dst.get(), src.get(), m, &abort), RG_E_CANCELLED) << int(m) << " " << int(df);
      EXPECT_EQ(dst->GetAlphaMode(), AM_NONE);
      EXPECT_FALSE(dst->GetTextInfo()->Has(TF_TITLE));
    }
  }
}

// The conversion from the temporary image into the destination can fail; that failure is the
// result, not the resampler's success.
TEST(ResizeImage, FailureOfTheFinalConversionIsReturned) {
  ConversionOptions* saved = g_ConversionOptions;
  ConversionOptions bad = *saved;
  bad.colorCount = 1;  // no palette conversion accepts it
  g_ConversionOptions = &bad;
  const ImageRef src = MakeRandom(PF_BGRA, 16, 16, 7);
  src->SetAlphaMode(AM_STRAIGHT);
  ImageRef dst(CreateImage(PF_CLUT, 8, 8, false));
  const EngineResult r = ResizeImage(dst.get(), src.get(), RM_NEAREST, nullptr);
  g_ConversionOptions = saved;
  EXPECT_EQ(r, RG_E_INVALIDARG);
  EXPECT_EQ(dst->GetAlphaMode(), AM_NONE);
}

// The destination's frame record and following frames are the same whether the resampler wrote
// into it directly or into a temporary image that was then converted into it.
TEST(ResizeImage, DestinationKeepsItsFrameRecordAndFollowingFrames) {
  const ImageRef src = MakeRandom(PF_BGRA, 30, 20, 8);
  for (PixelFormat df : {PF_BGRA, PF_WBGRA, PF_CLUT}) {
    rgImage* dst = CreateImage(df, 15, 10, false);
    rgImage* next = CreateImage(PF_BGRA, 3, 3, false);
    ASSERT_TRUE(dst && next);
    FrameRecord& f = dst->GetFrame();
    f.next = next;
    next->GetFrame().previous = dst;
    f.canvasWidth = 40;
    f.canvasHeight = 30;
    f.left = 5;
    f.top = 6;
    f.delay = 70;
    f.loop = 1;
    ASSERT_EQ(ResizeImage(dst, src.get(), RM_CATMULLROM, nullptr), RG_OK) << int(df);
    EXPECT_EQ(f.next, next);
    EXPECT_EQ(next->GetFrame().previous, dst);
    EXPECT_EQ(f.canvasWidth, 40u);
    EXPECT_EQ(f.canvasHeight, 30u);
    EXPECT_EQ(f.left, 5);
    EXPECT_EQ(f.top, 6);
    EXPECT_EQ(f.delay, 70);
    EXPECT_EQ(f.loop, 1);
    dst->Release();  // releases the following frame too
  }
}

// Restores the processor flags a test changes.
class CpuGuard {
 public:
  CpuGuard() : saved_(CpuFeatures) {}
  ~CpuGuard() { CpuFeatures = saved_; }

 private:
  CpuFeatureFlags saved_;
};

// A reduction by more than half that is no exact power of two filters to the destination size
// x 2^k and box-reduces; for the integer formats both happen in one pass per strip. The pixels
// are those of the two steps done one after the other, on the vector and plain paths, in one
// strip and in many.
TEST(ResizeCubic, OnePassReductionEqualsFilterThenBox) {
  struct Case {
    Size src, dst;
    uint32_t ratio;  // 2^k
  } const kCases[] = {
      {{101, 67}, {40, 30}, 2},   {{101, 67}, {21, 16}, 4},   {{333, 251}, {41, 30}, 8},
      {{600, 410}, {37, 25}, 16}, {{257, 129}, {100, 40}, 2}, {{90, 700}, {11, 170}, 4},
      {{1001, 801}, {300, 250}, 2}, {{1000, 1000}, {210, 230}, 4},
  };
  for (bool vector : {true, false}) {
    for (uint32_t processors : {1u, 8u}) {
      CpuGuard guard;
      if (!vector) CpuFeatures.sse = CpuFeatures.sse2 = CpuFeatures.sse3 = CpuFeatures.ssse3 = CpuFeatures.sse41 = false;
      CpuFeatures.processorCount = processors;
      for (PixelFormat f : {PF_BGRA, PF_WBGRA, PF_L, PF_WL}) {
        for (const Case& c : kCases) {
          SCOPED_TRACE("format " + std::to_string(f) + " " + std::to_string(c.src.w) + "x" + std::to_string(c.src.h) +
                       " to " + std::to_string(c.dst.w) + "x" + std::to_string(c.dst.h) + " vector " +
                       std::to_string(vector) + " processors " + std::to_string(processors));
          const ImageRef src = MakeRandom(f, c.src.w, c.src.h, 11 + f);
          ImageRef large(CreateImage(f, c.dst.w * c.ratio, c.dst.h * c.ratio, false));
          ImageRef twoSteps(CreateImage(f, c.dst.w, c.dst.h, false));
          ImageRef onePass(CreateImage(f, c.dst.w, c.dst.h, false));
          ASSERT_EQ(ResampleFiltered(CatmullRomWeights(), large.get(), src.get(), nullptr), RG_OK);
          ASSERT_EQ(ReduceByPowerOfTwo(twoSteps.get(), large.get(), nullptr), RG_OK);
          ASSERT_EQ(ResizeCubic(onePass.get(), src.get(), nullptr), RG_OK);
          EXPECT_EQ(Bytes(onePass.get()), Bytes(twoSteps.get()));
        }
      }
    }
  }
}

TEST(ResizeMethodNames, ListsMethodsOneToEightInOrder) {
  const char16_t* const kNames[] = {
      u"Nearest neighbour (1x1 filter)", u"Bilinear interpolation (2x2 filter)",
      u"Catmull-Rom spline (4x4 filter)", u"Cubic I-MOMS (4x4 filter)",
      u"2nd degree B-spline (3x3 filter)", u"3rd degree B-spline (4x4 filter)",
      u"4th degree B-spline (5x5 filter)", u"5th degree B-spline (6x6 filter)"};
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(kResizeMethodNames[i].id, i + 1);
    EXPECT_EQ(std::u16string(kResizeMethodNames[i].name), kNames[i]);
  }
  EXPECT_EQ(kResizeMethodNames[8].id, 0u);
  EXPECT_EQ(kResizeMethodNames[8].name, nullptr);
}

// ---- Frame chains -----------------------------------------------------------------------------

struct FrameSpec {
  PixelFormat format;
  uint32_t w, h;
  int32_t left, top;
  uint32_t canvasW, canvasH;
  bool drawable;
};

// A chain of frames linked as a reader links them; returns the head (owning the rest).
rgImage* MakeChain(const std::vector<FrameSpec>& specs, uint32_t seed = 1) {
  rgImage* head = nullptr;
  rgImage* tail = nullptr;
  for (const FrameSpec& s : specs) {
    rgImage* im = MakeRandom(s.format, s.w, s.h, seed++, s.drawable).release();
    if (!im) return head;
    FrameRecord& f = im->GetFrame();
    f.left = s.left;
    f.top = s.top;
    f.canvasWidth = s.canvasW;
    f.canvasHeight = s.canvasH;
    f.delay = 40;
    if (tail) {
      tail->GetFrame().next = im;
      f.previous = tail;
    } else {
      head = im;
    }
    tail = im;
  }
  return head;
}

std::vector<rgImage*> Frames(rgImage* head) {
  std::vector<rgImage*> out;
  for (rgImage* f = head; f; f = f->GetFrame().next) out.push_back(f);
  return out;
}

struct ChainHolder {
  rgImage* head;
  ~ChainHolder() {
    if (head) head->Release();
  }
};

// Every frame is scaled by the first frame's ratios (here exactly 0.5), sizes and positions
// rounded half up; a ratio taken from the second frame's rounded size (26 / 51) would make the
// third frame 102 x 52.
TEST(ResizeFrames, EveryFrameTakesTheFirstFramesRatios) {
  ChainHolder chain{MakeChain({{PF_BGRA, 200, 100, 0, 0, 200, 100, false},
                               {PF_WL, 51, 31, 13, 7, 200, 100, false},
                               {PF_FBGRA, 201, 101, -3, 5, 0, 0, false}})};
  ASSERT_EQ(ResizeFrames(&chain.head, 100, 50, RM_CATMULLROM, false, true, nullptr), RG_OK);
  const std::vector<rgImage*> f = Frames(chain.head);
  ASSERT_EQ(f.size(), 3u);
  struct Want {
    PixelFormat format;
    uint32_t w, h;
    int32_t left, top;
    uint32_t canvasW, canvasH;
  } const want[3] = {{PF_BGRA, 100, 50, 0, 0, 100, 50},
                     {PF_WL, 26, 16, 7, 4, 100, 50},
                     {PF_FBGRA, 101, 51, -1, 3, 0, 0}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const FrameRecord& r = f[i]->GetFrame();
    EXPECT_EQ(f[i]->Format(), want[i].format);
    EXPECT_EQ(f[i]->Width(), want[i].w);
    EXPECT_EQ(f[i]->Height(), want[i].h);
    EXPECT_EQ(r.left, want[i].left);
    EXPECT_EQ(r.top, want[i].top);
    EXPECT_EQ(r.canvasWidth, want[i].canvasW);
    EXPECT_EQ(r.canvasHeight, want[i].canvasH);
    EXPECT_EQ(r.delay, 40);
    EXPECT_EQ(r.previous, i ? f[i - 1] : nullptr);
  }
}

TEST(ResizeFrames, ResizedFrameHoldsTheResizedPixels) {
  ChainHolder chain{MakeChain({{PF_WBGRA, 40, 30, 0, 0, 0, 0, false}})};
  const ImageRef original = ImageRef::Share(chain.head);
  ImageRef expected(CreateImage(PF_WBGRA, 12, 45, false));
  ASSERT_EQ(ResizeImage(expected.get(), original.get(), RM_BSPLINE3, nullptr), RG_OK);
  ASSERT_EQ(ResizeFrames(&chain.head, 12, 45, RM_BSPLINE3, false, false, nullptr), RG_OK);
  ASSERT_NE(chain.head, original.get());
  EXPECT_EQ(Bytes(chain.head), Bytes(expected.get()));
}

// A frame far smaller than the first keeps one pixel in an axis that would round to nothing.
TEST(ResizeFrames, FrameThatScalesToNothingKeepsOnePixel) {
  ChainHolder chain{MakeChain({{PF_BGRA, 1000, 10, 0, 0, 0, 0, false}, {PF_BGRA, 40, 1, 0, 0, 0, 0, false}})};
  ASSERT_EQ(ResizeFrames(&chain.head, 10, 4, RM_BILINEAR, false, true, nullptr), RG_OK);
  const std::vector<rgImage*> f = Frames(chain.head);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[1]->Width(), 1u);   // 40 x 0.01 + 0.5 = 0.9
  EXPECT_EQ(f[1]->Height(), 1u);  // 1 x 0.4 + 0.5 = 0.9
}

TEST(ResizeFrames, PaletteFramesBecomeColourUnlessKept) {
  for (bool keep : {false, true}) {
    ChainHolder chain{MakeChain({{PF_CLUT, 20, 20, 0, 0, 0, 0, true}, {PF_CLUT, 10, 10, 2, 2, 0, 0, false}})};
    ASSERT_EQ(ResizeFrames(&chain.head, 10, 10, RM_NEAREST, keep, true, nullptr), RG_OK);
    const std::vector<rgImage*> f = Frames(chain.head);
    ASSERT_EQ(f.size(), 2u);
    for (rgImage* frame : f) EXPECT_EQ(frame->Format(), keep ? PF_CLUT : PF_BGRA) << keep;
    // A drawable frame stays drawable.
    EXPECT_NE(f[0]->GetIImageDraw(), nullptr);
    EXPECT_EQ(f[1]->GetIImageDraw(), nullptr);
    EXPECT_EQ(f[1]->Width(), 5u);
  }
}

TEST(ResizeFrames, OnlyTheFirstFrameWithoutAllFrames) {
  ChainHolder chain{MakeChain({{PF_L, 20, 20, 0, 0, 0, 0, false}, {PF_L, 10, 10, 0, 0, 0, 0, false}})};
  rgImage* second = chain.head->GetFrame().next;
  ASSERT_EQ(ResizeFrames(&chain.head, 5, 5, RM_DEFAULT, false, false, nullptr), RG_OK);
  EXPECT_EQ(chain.head->Width(), 5u);
  EXPECT_EQ(chain.head->GetFrame().next, second);
  EXPECT_EQ(second->GetFrame().previous, chain.head);
  EXPECT_EQ(second->Width(), 10u);
}

// The slot may be a next link inside the chain: the frames before it stay and are relinked.
TEST(ResizeFrames, SlotInsideTheChain) {
  ChainHolder chain{MakeChain({{PF_BGRA, 8, 8, 0, 0, 0, 0, false}, {PF_BGRA, 20, 10, 0, 0, 0, 0, false},
                               {PF_BGRA, 10, 20, 0, 0, 0, 0, false}})};
  rgImage* first = chain.head;
  ASSERT_EQ(ResizeFrames(&first->GetFrame().next, 40, 20, RM_NEAREST, false, true, nullptr), RG_OK);
  const std::vector<rgImage*> f = Frames(chain.head);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0], first);
  EXPECT_EQ(f[0]->Width(), 8u);
  EXPECT_EQ(f[1]->GetFrame().previous, first);
  EXPECT_EQ(f[2]->Width(), 20u);
  EXPECT_EQ(f[2]->Height(), 40u);
}

TEST(ResizeFrames, SetAbortFlagCancelsAndLeavesTheChain) {
  for (uint32_t size : {10u, 20u}) {  // a resample, and a same-size copy that does not poll the flag
    ChainHolder chain{MakeChain({{PF_BGRA, 20, 20, 0, 0, 0, 0, false}, {PF_BGRA, 20, 20, 0, 0, 0, 0, false}})};
    const std::vector<rgImage*> before = Frames(chain.head);
    const uint8_t abort = 1;
    EXPECT_EQ(ResizeFrames(&chain.head, size, size, RM_CATMULLROM, false, true, &abort), RG_E_CANCELLED);
    EXPECT_EQ(Frames(chain.head), before);
    EXPECT_EQ(chain.head->Width(), 20u);
  }
}

// A failing frame and those after it stay; the frames before it are already replaced.
TEST(ResizeFrames, FailureLeavesTheFailingFrameAndTheRest) {
  ChainHolder chain{MakeChain({{PF_BGRA, 20, 20, 0, 0, 0, 0, false}, {PF_BGRA, 20, 20, 0, 0, 0, 0, false}})};
  // A drawable frame without rows cannot be resampled.
  rgImage* empty = CreateImage(PF_BGRA, 20, 0, true);
  ASSERT_TRUE(empty);
  rgImage* second = chain.head->GetFrame().next;
  second->GetFrame().next = empty;
  empty->GetFrame().previous = second;
  rgImage* first = chain.head;
  EXPECT_EQ(ResizeFrames(&chain.head, 10, 10, RM_CATMULLROM, false, true, nullptr), RG_E_INVALIDARG);
  const std::vector<rgImage*> f = Frames(chain.head);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_NE(f[0], first);
  EXPECT_EQ(f[0]->Width(), 10u);
  EXPECT_NE(f[1], second);
  EXPECT_EQ(f[1]->Width(), 10u);
  EXPECT_EQ(f[2], empty);
  EXPECT_EQ(empty->GetFrame().previous, f[1]);
}

TEST(ResizeFrames, Refusals) {
  ChainHolder chain{MakeChain({{PF_BGRA, 20, 20, 0, 0, 0, 0, false}})};
  rgImage* first = chain.head;
  rgImage* none = nullptr;
  EXPECT_EQ(ResizeFrames(nullptr, 10, 10, 0, false, true, nullptr), RG_E_INVALIDARG);
  EXPECT_EQ(ResizeFrames(&none, 10, 10, 0, false, true, nullptr), RG_E_INVALIDARG);
  EXPECT_EQ(ResizeFrames(&chain.head, 0, 10, 0, false, true, nullptr), RG_E_INVALIDARG);
  EXPECT_EQ(ResizeFrames(&chain.head, 10, 10, 9, false, true, nullptr), RG_E_INVALIDARG);
  EXPECT_EQ(chain.head, first);
}

}  // namespace
