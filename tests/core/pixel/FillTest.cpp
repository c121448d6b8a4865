// Fills: the channel conversions, run fills on every path, and rectangle fills in every format.
#include "core/pixel/Fill.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/foundation/CpuFeatures.h"
#include "core/image/Image.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Saves the global CpuFeatures when constructed and writes it back when destroyed, so a test that
// switches off vector paths leaves the flags as it found them, even when an ASSERT ends the test
// early.
class CpuFlagsGuard {
 public:
  CpuFlagsGuard() : saved_(CpuFeatures) {}
  ~CpuFlagsGuard() { CpuFeatures = saved_; }

 private:
  CpuFeatureFlags saved_;
};

// Deleter for ImagePtr: drops the image's reference through Release instead of deleting it. The
// null check lets an ImagePtr hold a failed CreateImage result, which ZeroImage passes on
// unchanged.
struct ImageDeleter {
  void operator()(rgImage* p) const {
    if (p) p->Release();
  }
};
using ImagePtr = std::unique_ptr<rgImage, ImageDeleter>;

// Copies the object representation of v into a byte vector of sizeof(T) bytes, so floats and
// structs compare bit for bit; for example, AsBytes(0.3f) gives the 4 bytes the fills must write.
template <class T>
Bytes AsBytes(const T& v) {
  Bytes b(sizeof(T));
  std::memcpy(b.data(), &v, sizeof(T));
  return b;
}

}  // namespace

// FloatTo8 and FloatTo16 send negatives, zero and NaN to 0 and anything at or above 1 to the
// maximum, and round in between.
TEST(FillConvert, FloatChannelsClampAndRound) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float v;
    uint8_t to8;
    uint16_t to16;
  };
  // The pairs near zero sit on both sides of the rounding edge: 0.0019 × 255 = 0.48 gives 0 but
  // 0.0019 × 65535 = 124.5 gives 125, while 0.0020 × 255 = 0.51 gives 1. In the middle, 0.5 × 255
  // = 127.5 gives 128, and 0.998 × 65535 = 65403.9 gives 65404.
  const Case cases[] = {
      {-0.1f, 0, 0},      {0.0f, 0, 0},         {nan, 0, 0},           {0.5f, 128, 32768},
      {0.25f, 64, 16384}, {0.998f, 254, 65404}, {1.0f, 255, 65535},    {1.2f, 255, 65535},
      {1e-6f, 0, 0},      {0.0019f, 0, 125},    {0.0020f, 1, 131},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FloatTo8(c.v), c.to8) << c.v;
    EXPECT_EQ(FloatTo16(c.v), c.to16) << c.v;
  }
  // The colour array is read in B, G, R, A order and each channel is clamped on its own: 1.2
  // becomes the B maximum, -0.1 becomes G 0 and 0.5 gives R 128 and 32768.
  const float color[4] = {1.2f, -0.1f, 0.5f, 1.0f};
  const rgBGRA8 p8 = FloatColorToBGRA8(color);
  EXPECT_EQ(Bytes({p8.b, p8.g, p8.r, p8.a}), Bytes({255, 0, 128, 255}));
  const rgBGRA16 p16 = FloatColorToBGRA16(color);
  EXPECT_EQ(std::vector<uint16_t>({p16.b, p16.g, p16.r, p16.a}), std::vector<uint16_t>({65535, 0, 32768, 65535}));
}

// ---- run fills ----

namespace {

// One row-fill under test: its name, the bytes of a single element, and an adapter that turns
// those bytes back into the fill's typed argument. One loop can then drive every fill and check
// the output byte by byte.
struct RunCase {
  std::string name;
  Bytes value;  // one element
  void (*fill)(void* dst, size_t count, const void* value);
};

// The element sizes are 1, 2, 4, 4, 4, 8 and 16 bytes. The values are non-zero and have distinct
// bytes, so a swapped or dropped byte shows.
const RunCase kRunCases[] = {
    {"FillRow8", {0x5A}, [](void* d, size_t n, const void* v) { FillRow8(d, n, *static_cast<const uint8_t*>(v)); }},
    {"FillRow16", {0x34, 0x12},
     [](void* d, size_t n, const void* v) {
       // memcpy reads the element out of the byte vector without needing that storage to be
       // aligned for uint16_t and without breaking aliasing rules. The other adapters do the same.
       uint16_t x;
       std::memcpy(&x, v, 2);
       FillRow16(d, n, x);
     }},
    {"FillRow32", {1, 2, 3, 4},
     [](void* d, size_t n, const void* v) {
       uint32_t x;
       std::memcpy(&x, v, 4);
       FillRow32(d, n, x);
     }},
    {"FillRowFloat", AsBytes(0.3f),
     [](void* d, size_t n, const void* v) {
       float x;
       std::memcpy(&x, v, 4);
       FillRowFloat(d, n, x);
     }},
    {"FillRowBGRA", {10, 20, 30, 40},
     [](void* d, size_t n, const void* v) {
       rgBGRA8 x;
       std::memcpy(&x, v, 4);
       FillRowBGRA(d, n, x);
     }},
    {"FillRowWBGRA", {1, 2, 3, 4, 5, 6, 7, 8},
     [](void* d, size_t n, const void* v) {
       rgBGRA16 x;
       std::memcpy(&x, v, 8);
       FillRowWBGRA(d, n, x);
     }},
    {"FillRowFBGRA", AsBytes(rgBGRAf{0.1f, 0.2f, 0.3f, 0.4f}),
     [](void* d, size_t n, const void* v) {
       rgBGRAf x;
       std::memcpy(&x, v, 16);
       FillRowFBGRA(d, n, x);
     }},
};

}  // namespace

// Runs every fill on the vector path and on the plain path, for every count from 0 to 80 and every
// allowed start offset within 16 bytes. Each run must hold exactly count copies of the element,
// and the guard bytes on both sides must be untouched.
TEST(FillRun, EveryElementOnEveryPathAndNothingOutside) {
  CpuFlagsGuard guard;
  // The detected flags are kept, so each pass starts again from the machine's real features. The
  // plain pass clears flags, and the guard restores the original flags at the end.
  DetectCpuFeatures();
  const CpuFeatureFlags detected = CpuFeatures;
  for (bool vector : {true, false}) {
    CpuFeatures = detected;
    // Clearing these four SSE flags is what the test relies on to select the plain loops.
    if (!vector) CpuFeatures.sse = CpuFeatures.sse2 = CpuFeatures.sse3 = CpuFeatures.ssse3 = false;
    for (const RunCase& c : kRunCases) {
      const size_t size = c.value.size();
      // The sample size is the alignment a caller guarantees; start at each such offset.
      const size_t align = size == 1 ? 1 : size == 8 ? 2 : 4;
      for (size_t count = 0; count <= 80; ++count) {
        for (size_t offset = 0; offset < 16; offset += align) {
          SCOPED_TRACE(c.name + (vector ? " vector" : " plain") + " count " + std::to_string(count) + " offset " +
                       std::to_string(offset));
          // The buffer holds 16 guard bytes, room for 80 elements of up to 16 bytes, and 32 bytes
          // more, which covers the largest offset (15) plus a tail. The alignas(16) makes offset 0
          // a 16-byte boundary, so each offset gives a known misalignment.
          alignas(16) uint8_t buffer[16 + 80 * 16 + 32];
          // 0xCD marks every byte the fill must not touch.
          std::memset(buffer, 0xCD, sizeof buffer);
          uint8_t* d = buffer + 16 + offset;
          c.fill(d, count, c.value.data());
          // Catches a store that lands before the first element, for example one made while the
          // fill aligns its start.
          for (uint8_t* p = buffer; p < d; ++p) ASSERT_EQ(*p, 0xCD) << "before the run";
          // With count 0 this loop checks nothing, and the guard loops on either side cover the
          // whole buffer.
          for (size_t i = 0; i < count; ++i) ASSERT_EQ(Bytes(d + i * size, d + (i + 1) * size), c.value) << i;
          for (uint8_t* p = d + count * size; p < buffer + sizeof buffer; ++p) ASSERT_EQ(*p, 0xCD) << "after";
        }
      }
    }
  }
}

// ---- FillImageRect ----

namespace {

// An image with every byte of its picture 0.
ImagePtr ZeroImage(PixelFormat format, uint32_t w, uint32_t h) {
  // Picture bytes are zeroed row by row because a new image's contents are not assumed to be zero.
  ImagePtr img(CreateImage(format, w, h, false));
  // Only w × bytes-per-pixel bytes are cleared in each row, which is also all that ExpectFilled
  // reads, so any padding at the end of a row plays no part.
  if (img)
    for (uint32_t y = 0; y < h; ++y) std::memset(img->RowBytes(y), 0, static_cast<size_t>(w) * BytesPerPixel(format));
  return img;
}

// Checks that exactly the pixels of the rectangle hold `pixel` and the rest are still 0.
void ExpectFilled(const rgImage* img, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, const Bytes& pixel) {
  const size_t bpp = BytesPerPixel(img->Format());
  const Bytes zero(bpp, 0);
  for (uint32_t y = 0; y < img->Height(); ++y)
    for (uint32_t x = 0; x < img->Width(); ++x) {
      const uint8_t* p = img->RowBytes(y) + x * bpp;
      const bool inside = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
      ASSERT_EQ(Bytes(p, p + bpp), inside ? pixel : zero) << "at " << x << ", " << y;
    }
}

// Concatenates the native byte order of each 16-bit value, so the expected pixel matches what the
// image holds in memory; Floats does the same for floats.
Bytes Words(std::initializer_list<uint16_t> v) {
  Bytes b;
  for (uint16_t x : v) {
    const Bytes one = AsBytes(x);
    b.insert(b.end(), one.begin(), one.end());
  }
  return b;
}
Bytes Floats(std::initializer_list<float> v) {
  Bytes b;
  for (float x : v) {
    const Bytes one = AsBytes(x);
    b.insert(b.end(), one.begin(), one.end());
  }
  return b;
}

}  // namespace

// Each case fills a 5 × 2 rectangle at (1, 2) in a zeroed 7 × 5 image. For WBGRA, 0.75 × 65535 =
// 49151.25 gives 49151. The grey cases expect 0.5, which is the mean of the colour channels 0.25,
// 0.5 and 0.75, as 128, 32768 or an unrounded float. The FBGRA case shows that float images take
// the colour without clamping.
TEST(FillImageRect, EveryPixelFormat) {
  struct Case {
    const char* name;
    PixelFormat format;
    float color[4];
    Bytes pixel;
  };
  const Case cases[] = {
      {"BGRA", PF_BGRA, {1.2f, -0.1f, 0.5f, 1.0f}, {255, 0, 128, 255}},
      {"WBGRA", PF_WBGRA, {0.25f, 0.5f, 0.75f, 1.0f}, Words({16384, 32768, 49151, 65535})},
      {"FBGRA keeps the floats as given", PF_FBGRA, {1.5f, -0.25f, 0.5f, 1.0f}, Floats({1.5f, -0.25f, 0.5f, 1.0f})},
      {"L", PF_L, {0.25f, 0.5f, 0.75f, 1.0f}, {128}},
      {"WL", PF_WL, {0.25f, 0.5f, 0.75f, 1.0f}, Words({32768})},
      {"L ignores alpha", PF_L, {1.0f, 1.0f, 1.0f, 0.0f}, {255}},
      {"FL", PF_FL, {0.25f, 0.5f, 0.75f, 1.0f}, Floats({0.5f})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImagePtr img = ZeroImage(c.format, 7, 5);
    ASSERT_TRUE(img);
    FillImageRect(img.get(), 1, 2, 5, 2, c.color);
    ExpectFilled(img.get(), 1, 2, 5, 2, c.pixel);
  }
}

// Rectangles are signed and are clipped to the 6 × 5 image. For example, x = 4 with w = 10 keeps
// columns 4 and 5, and x = -2 with w = 4 keeps columns 0 and 1. Rectangles that start at the width
// or height, or have a zero side, expect a zero-sized fill, so every pixel must stay 0.
TEST(FillImageRect, ClipsToTheImage) {
  const float white[4] = {1, 1, 1, 1};
  const Bytes px = {255, 255, 255, 255};
  struct Case {
    const char* name;
    int32_t x, y, w, h;
    uint32_t fx, fy, fw, fh;  // what must be filled
  };
  const Case cases[] = {
      {"past the right edge", 4, 1, 10, 2, 4, 1, 2, 2},
      {"past the bottom edge", 0, 3, 2, 10, 0, 3, 2, 2},
      {"starting at the width", 6, 0, 3, 3, 0, 0, 0, 0},
      {"starting at the height", 0, 5, 3, 3, 0, 0, 0, 0},
      {"zero width", 1, 1, 0, 3, 0, 0, 0, 0},
      {"zero height", 1, 1, 3, 0, 0, 0, 0, 0},
      {"negative left and top", -2, -1, 4, 3, 0, 0, 2, 2},
      {"the whole image and more", -100, -100, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0, 6, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImagePtr img = ZeroImage(PF_BGRA, 6, 5);
    ASSERT_TRUE(img);
    FillImageRect(img.get(), c.x, c.y, c.w, c.h, white);
    ExpectFilled(img.get(), c.fx, c.fy, c.fw, c.fh, px);
  }
}

// On a palette image the fill writes the index that FillIndexForColor picks for the colour.
TEST(FillImageRect, PaletteImagesTakeTheMatchingIndex) {
  ImagePtr img = ZeroImage(PF_CLUT, 4, 3);
  ASSERT_TRUE(img && img->GetIImage_CLUT());
  uint32_t* pal = img->GetIImage_CLUT()->GetPalette();
  // Entries 0-252 opaque grey levels; a new palette image has 253 transparent black.
  for (uint32_t i = 0; i < 253; ++i) pal[i] = 0xFF000000u | (i * 0x010101u);
  // Entry 253 is the first transparent entry once 0 to 252 are made opaque, so a colour with alpha
  // 0 lands there.
  ASSERT_EQ(pal[253] >> 24, 0u);

  const float transparent[4] = {0.5f, 0.5f, 0.5f, 0.0f};
  FillImageRect(img.get(), 0, 0, 4, 1, transparent);
  ExpectFilled(img.get(), 0, 0, 4, 1, {253});

  // 0.4 x 255 + 0.5 = 102.5 -> 102: grey entry 102 matches exactly.
  const float grey[4] = {0.4f, 0.4f, 0.4f, 1.0f};
  // A fresh image is used so that the row filled with 253 above does not count against this
  // rectangle; its palette has to be set up again.
  img = ZeroImage(PF_CLUT, 4, 3);
  pal = img->GetIImage_CLUT()->GetPalette();
  for (uint32_t i = 0; i < 253; ++i) pal[i] = 0xFF000000u | (i * 0x010101u);
  FillImageRect(img.get(), 1, 1, 2, 2, grey);
  ExpectFilled(img.get(), 1, 1, 2, 2, {102});
}

// Palette entries are 0xAARRGGBB words, and rgBGRA8 takes B, G, R, A in that order.
TEST(FillImageRect, PaletteIndexRules) {
  uint32_t pal[256];
  for (uint32_t& e : pal) e = 0xFFFFFFFFu;  // opaque white everywhere
  // No transparent entry: a transparent colour takes index 0.
  EXPECT_EQ(FillIndexForColor(pal, rgBGRA8{9, 9, 9, 0}), 0);
  // Entry 9 is an exact match for transparent black, but entry 7 comes first and is also
  // transparent, so 7 wins.
  pal[7] = 0x00FFFFFFu;
  pal[9] = 0x00000000u;
  // The first transparent entry, however far its colour.
  EXPECT_EQ(FillIndexForColor(pal, rgBGRA8{0, 0, 0, 0}), 7);
  // Otherwise the smallest sum of squared differences over B, G, R and A.
  pal[20] = 0xFF0A0000u;  // R 10
  pal[30] = 0xFF00000Au;  // B 10
  pal[40] = 0xFF000609u;  // G 6, B 9
  // Entry 20 (R 10) scores 100 + 100 = 200, so it also loses to entry 30.
  EXPECT_EQ(FillIndexForColor(pal, rgBGRA8{10, 0, 0, 255}), 30);  // 0 against 37 for entry 40
  // Entry 40 scores (9-9)² + (5-6)² = 1, entry 30 scores 1 + 25 = 26, and entry 20 scores 81 + 25
  // + 100 = 206.
  EXPECT_EQ(FillIndexForColor(pal, rgBGRA8{9, 5, 0, 255}), 40);
  // Entries 20 and 30 are both 50 away: the first wins.
  EXPECT_EQ(FillIndexForColor(pal, rgBGRA8{5, 0, 5, 255}), 20);
  // Alpha counts: a half-transparent black is nearer to transparent black than to opaque R 10.
  EXPECT_EQ(FillIndexForColor(pal, rgBGRA8{0, 0, 0, 100}), 9);
}
