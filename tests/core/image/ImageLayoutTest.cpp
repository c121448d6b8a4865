// Memory layout of heap, drawable and strip images, the factory's refusals and the palettes of
// new images.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/image/ImageClasses.h"
#include "platform/System.h"

namespace {

// Releases the held image when the holder leaves scope, so an ASSERT that returns early does not
// leak it.
struct ImageHolder {
  rgImage* p;
  explicit ImageHolder(rgImage* image) : p(image) {}
  ~ImageHolder() {
    if (p) p->Release();
  }
  rgImage* operator->() const { return p; }
};

// True when the address is a multiple of 16.
bool Aligned16(const void* p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; }

// Which typed interfaces an image hands out, as a bit per format.
uint32_t InterfaceMask(rgImage* im) {
  // Sets bit f when the interface for format f is handed out; an image of format f must give
  // exactly 1 << f.
  return (im->GetIImage_BGRA() ? 1u << PF_BGRA : 0) | (im->GetIImage_wBGRA() ? 1u << PF_WBGRA : 0) |
         (im->GetIImage_fBGRA() ? 1u << PF_FBGRA : 0) | (im->GetIImage_L() ? 1u << PF_L : 0) |
         (im->GetIImage_wL() ? 1u << PF_WL : 0) | (im->GetIImage_fL() ? 1u << PF_FL : 0) |
         (im->GetIImage_CLUT() ? 1u << PF_CLUT : 0);
}

// The typed interface of the image's format agrees with the image.
template <class I>
void ExpectTypedView(rgImage* im, I* typed) {
  // The typed interface must see the same pixels, stride, row count and size as the image.
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(static_cast<const void*>(typed->GetPixels()), im->GetPixels());
  EXPECT_EQ(typed->GetStride(), im->GetStride());
  EXPECT_EQ(typed->GetRowCount(), im->GetRowCount());
  EXPECT_EQ(typed->GetWidth(), im->Width());
  EXPECT_EQ(typed->GetHeight(), im->Height());
  EXPECT_EQ(typed->GetSize().width, im->Width());
  EXPECT_EQ(typed->GetSize().height, im->Height());
  // Row 1 lying at the same address shows both views step by the same stride.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(typed->Row(1)), im->RowBytes(1));
}

void ExpectTypedViewOfFormat(rgImage* im) {
  switch (im->Format()) {
    case PF_BGRA: ExpectTypedView(im, im->GetIImage_BGRA()); break;
    case PF_WBGRA: ExpectTypedView(im, im->GetIImage_wBGRA()); break;
    case PF_FBGRA: ExpectTypedView(im, im->GetIImage_fBGRA()); break;
    case PF_L: ExpectTypedView(im, im->GetIImage_L()); break;
    case PF_WL: ExpectTypedView(im, im->GetIImage_wL()); break;
    case PF_FL: ExpectTypedView(im, im->GetIImage_fL()); break;
    case PF_CLUT: ExpectTypedView(im, im->GetIImage_CLUT()); break;
  }
}

TEST(BytesPerPixel, Table) {
  // Expected bytes per pixel, indexed by format value 0 to 6.
  const uint32_t expected[7] = {4, 8, 16, 1, 2, 4, 1};
  for (PixelFormat f = 0; f < 7; ++f) EXPECT_EQ(BytesPerPixel(f), expected[f]) << int(f);
}

struct HeapLayoutCase {
  PixelFormat format;
  uint32_t width, height, minStrideBytes, minRows;
  uint32_t stridePixels, rows;
};

class HeapLayout : public ::testing::TestWithParam<HeapLayoutCase> {};

TEST_P(HeapLayout, StrideRowsAndBlock) {
  const HeapLayoutCase& c = GetParam();
  // Minimum stride and rows of 0 leave the default layout.
  ImageHolder im(CreateImage(c.format, c.width, c.height, false, 0, c.minStrideBytes, c.minRows));
  ASSERT_NE(im.p, nullptr);
  EXPECT_EQ(im->Format(), c.format);
  EXPECT_EQ(im->Width(), c.width);
  EXPECT_EQ(im->Height(), c.height);
  EXPECT_EQ(im->GetStride(), c.stridePixels);
  EXPECT_EQ(im->GetRowCount(), c.rows);
  // A new heap image has no alpha mode, is not drawable and has a text record.
  EXPECT_EQ(im->GetAlphaMode(), AM_NONE);
  EXPECT_EQ(im->GetIImageDraw(), nullptr);
  EXPECT_NE(im->GetTextInfo(), nullptr);
  EXPECT_EQ(InterfaceMask(im.p), 1u << c.format);
  ExpectTypedViewOfFormat(im.p);
  if (c.format == PF_BGRA) {
    EXPECT_EQ(im->GetIImage_BGRA()->GetDC(), nullptr);
  }

  const size_t strideBytes = im->StrideBytes();
  EXPECT_EQ(strideBytes % 16, 0u);
  // Each row holds the pixels plus 32 bytes, rounded up to a multiple of 16.
  EXPECT_GE(strideBytes, size_t{c.width} * BytesPerPixel(c.format) + 32);
  EXPECT_TRUE(Aligned16(im->GetPixels()));
  // The block starts 16 bytes before pixel (0, 0) and holds stride x rows + 32 bytes, all of it
  // zeroed; touching every byte lets the address sanitizer check the block's size.
  const uint8_t* block = static_cast<const uint8_t*>(im->GetPixels()) - 16;
  const size_t blockBytes = strideBytes * c.rows + 32;
  size_t nonZero = 0;
  for (size_t i = 0; i < blockBytes; ++i) nonZero += block[i] != 0;
  EXPECT_EQ(nonZero, 0u);
  // Writing every byte of the block lets the address sanitizer report a block smaller than stride
  // x rows + 32.
  std::memset(const_cast<uint8_t*>(block), 0x5A, blockBytes);
}

// The stride is width x bpp + 32 or the minimum stride, whichever is larger, rounded up to 16; the
// rows are height + 1 or the minimum rows, whichever is larger. Grey 1 x 3 with 10 minimum rows:
// 33 -> 48 bytes and 10 rows.
INSTANTIATE_TEST_SUITE_P(
    AllFormats, HeapLayout,
    ::testing::Values(
        // 1 x 1 BGRA: 4 + 32 = 36 -> 48 bytes = 12 pixels, height + 1 rows.
        HeapLayoutCase{PF_BGRA, 1, 1, 0, 0, 12, 2},
        // 3 x 1 float BGRA: 48 + 32 = 80 bytes = 5 pixels.
        HeapLayoutCase{PF_FBGRA, 3, 1, 0, 0, 5, 2},
        HeapLayoutCase{PF_WBGRA, 5, 7, 0, 0, 10, 8},     // 40 + 32 = 72 -> 80 bytes
        HeapLayoutCase{PF_L, 17, 3, 0, 0, 64, 4},        // 17 + 32 = 49 -> 64
        HeapLayoutCase{PF_WL, 9, 2, 0, 0, 32, 3},        // 18 + 32 = 50 -> 64 bytes
        HeapLayoutCase{PF_FL, 4, 4, 0, 0, 12, 5},        // 16 + 32 = 48
        HeapLayoutCase{PF_CLUT, 16, 16, 0, 0, 48, 17},   // 16 + 32 = 48
        // The minimum stride and rows enlarge the buffer; the stride is still rounded up.
        HeapLayoutCase{PF_BGRA, 1, 1, 100, 0, 28, 2},    // 100 -> 112 bytes
        HeapLayoutCase{PF_L, 1, 3, 0, 10, 48, 10},
        HeapLayoutCase{PF_L, 1, 3, 0, 2, 48, 4},         // fewer than height + 1 changes nothing
        HeapLayoutCase{PF_FBGRA, 2, 1, 20, 0, 4, 2}));   // below width x bpp + 32: no effect

struct DibLayoutCase {
  PixelFormat format;
  uint32_t width, height, minRows;
  uint32_t stridePixels, rows;
};

class DibLayout : public ::testing::TestWithParam<DibLayoutCase> {};

TEST_P(DibLayout, FramedTopDownBuffer) {
  const DibLayoutCase& c = GetParam();
  // Drawable creation, with a minimum row count but no minimum stride.
  ImageHolder im(CreateImage(c.format, c.width, c.height, true, 0, 0, c.minRows));
  ASSERT_NE(im.p, nullptr);
  auto* dib = dynamic_cast<rgImageDIB*>(im.p);
  ASSERT_NE(dib, nullptr);
  // The drawing interface is the DIB object itself.
  EXPECT_EQ(im->GetIImageDraw(), static_cast<rgIImageDraw*>(dib));
  EXPECT_EQ(im->GetStride(), c.stridePixels);
  EXPECT_EQ(im->GetRowCount(), c.rows);
  EXPECT_EQ(InterfaceMask(im.p), 1u << c.format);
  ExpectTypedViewOfFormat(im.p);
  EXPECT_NE(im->GetTextInfo(), nullptr);

  // The view describes the whole buffer: width in stride pixels, height in rows, including the
  // framing rows.
  const rgDrawPixels v = dib->View();
  const size_t strideBytes = im->StrideBytes();
  EXPECT_TRUE(Aligned16(v.pixels));
  EXPECT_EQ(strideBytes % 16, 0u);
  EXPECT_EQ(v.width, c.stridePixels);
  EXPECT_EQ(v.height, c.rows);
  EXPECT_EQ(v.strideBytes, strideBytes);
  EXPECT_EQ(v.format, c.format);
  // Grey and palette buffers carry a colour table for drawing; BGRA has none.
  EXPECT_EQ(v.palette != nullptr, c.format != PF_BGRA);
  // Pixel (0, 0) lies one row plus 16 bytes into the buffer: the origin column is 16 / bpp.
  EXPECT_EQ(static_cast<const uint8_t*>(im->GetPixels()),
            static_cast<const uint8_t*>(v.pixels) + strideBytes + 16);
  // The 16-byte offset gives origin column 4 for BGRA and 16 for grey and palette.
  EXPECT_EQ(dib->OriginColumn(), 16 / BytesPerPixel(c.format));
  const uint8_t* bits = static_cast<const uint8_t*>(v.pixels);
  size_t nonZero = 0;
  for (size_t i = 0; i < strideBytes * c.rows; ++i) nonZero += bits[i] != 0;
  EXPECT_EQ(nonZero, 0u);
  // Writing the whole buffer lets the address sanitizer check its size.
  std::memset(const_cast<uint8_t*>(bits), 0xA5, strideBytes * c.rows);
}

// In these cases the rows are the larger of height and minimum rows plus 2: 7 x 5 with 9 minimum
// rows gives 11.
INSTANTIATE_TEST_SUITE_P(
    DrawableFormats, DibLayout,
    ::testing::Values(DibLayoutCase{PF_BGRA, 1, 1, 0, 12, 3},    // height + 2 rows
                      DibLayoutCase{PF_BGRA, 7, 5, 9, 16, 11},   // 28 + 32 = 60 -> 64 bytes
                      DibLayoutCase{PF_L, 3, 2, 0, 48, 4},
                      DibLayoutCase{PF_CLUT, 33, 1, 0, 80, 3},   // 33 + 32 = 65 -> 80
                      DibLayoutCase{PF_BGRA, 10, 0, 0, 20, 2},   // empty pictures keep their rows
                      DibLayoutCase{PF_CLUT, 0, 0, 0, 32, 2}));

// Only BGRA, grey and palette can be drawable; heap images need a non-zero width and height;
// drawable ones allow 0 rows but a zero width only with zero height.
TEST(CreateImage, Refusals) {
  struct Case {
    PixelFormat format;
    uint32_t width, height;
    bool drawable;
    bool created;
  } cases[] = {
      {PF_SOURCE, 4, 4, false, false}, {8, 4, 4, false, false},   {255, 4, 4, true, false},
      {PF_WBGRA, 4, 4, true, false},   {PF_FBGRA, 4, 4, true, false}, {PF_WL, 4, 4, true, false},
      {PF_FL, 4, 4, true, false},      {PF_BGRA, 0, 4, false, false}, {PF_L, 4, 0, false, false},
      {PF_CLUT, 0, 0, false, false},   {PF_BGRA, 10, 0, true, true},  {PF_BGRA, 0, 10, true, false},
      {PF_L, 0, 10, true, false},      {PF_L, 0, 0, true, true},      {PF_L, 4, 4, true, true},
  };
  for (const Case& c : cases) {
    ImageHolder im(CreateImage(c.format, c.width, c.height, c.drawable));
    EXPECT_EQ(im.p != nullptr, c.created)
        << int(c.format) << " " << c.width << "x" << c.height << " drawable " << c.drawable;
  }
}

TEST(CreateImage, ImpossibleSizesGiveNull) {
  // Sizes whose 32-bit products wrap to small numbers must not give small buffers.
  EXPECT_EQ(ComputeStrideBytes(0x40000000u, 4, 0), 0u);      // 2^32 bytes per row
  EXPECT_EQ(ComputeStrideBytes(0xFFFFFFFFu, 16, 0), 0u);
  // A minimum stride of 0xFFFFFFFF overflows once rounded up, so it too gives 0.
  EXPECT_EQ(ComputeStrideBytes(1, 4, 0xFFFFFFFFu), 0u);
  EXPECT_EQ(ComputeStrideBytes(1, 0, 0), 0u);
  // The row limit itself is accepted, one byte more is not.
  EXPECT_EQ(ComputeStrideBytes(0x7FFFFFE0u, 1, 0), kMaxStrideBytes);
  EXPECT_EQ(ComputeStrideBytes(0x7FFFFFE1u, 1, 0), 0u);

  // Rows and bytes are outputs, set only when the block fits.
  uint32_t rows = 0;
  uint64_t bytes = 0;
  EXPECT_FALSE(ComputeImageBlock(64, 0xFFFFFFFFu, 0, false, &rows, &bytes));  // 2^32 rows
  EXPECT_FALSE(ComputeImageBlock(64, 10, 0xFFFFFFFFu, true, &rows, &bytes));
  EXPECT_FALSE(ComputeImageBlock(1u << 20, 1u << 20, 0, false, &rows, &bytes));  // > 2^40
  EXPECT_FALSE(ComputeImageBlock(0, 1, 0, false, &rows, &bytes));
  ASSERT_TRUE(ComputeImageBlock(1u << 20, (1u << 20) - 2, 0, false, &rows, &bytes));
  EXPECT_EQ(rows, (1u << 20) - 1);
  EXPECT_EQ(bytes, (uint64_t{1} << 40) - (1u << 20) + 32);

  const struct {
    PixelFormat format;
    uint32_t width, height, minStride, minRows;
    bool drawable;
  } cases[] = {
      {PF_BGRA, 0x40000000u, 2, 0, 0, false},
      {PF_FBGRA, 0x10000000u, 1, 0, 0, false},
      {PF_BGRA, 0x10000000u, 0x1000u, 0, 0, false},  // 2^30 x 4097 rows > 2^40
      {PF_L, 1, 0xFFFFFFFFu, 0, 0, false},
      {PF_L, 1, 1, 0xFFFFFFFFu, 0, false},
      {PF_L, 1, 1, 0, 0xFFFFFFFFu, true},
      {PF_BGRA, 0x40000000u, 1, 0, 0, true},
      {PF_CLUT, 0x80000000u, 0x80000000u, 0, 0, true},
  };
  for (const auto& c : cases) {
    rgImage* im = CreateImage(c.format, c.width, c.height, c.drawable, 0, c.minStride, c.minRows);
    EXPECT_EQ(im, nullptr) << c.width << "x" << c.height;
    // Releasing guards against leaking an image the test did not expect.
    if (im) im->Release();
  }
}

// A picture is allocated only when the process can still hold it: past that the kernel would
// grant the block and kill the process when its pages are touched. The memory left comes from a
// source set here, as a memory-limited process would see it.
TEST(Factory, RefusesPicturesLargerThanTheMemoryLeft) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  // The source reports 40 MiB left; the previous source is kept and restored at the end.
  const plat::MemoryLeftSource previous = plat::SetMemoryLeftSource([] { return 40 * kMiB; });
  const struct {
    PixelFormat format;
    uint32_t width, height;
    bool drawable;
    bool fits;
  } cases[] = {
      {PF_BGRA, 3000, 3000, false, true},    // 34 MiB
      {PF_BGRA, 3000, 4000, false, false},   // 46 MiB
      {PF_BGRA, 3000, 3000, true, true},
      {PF_BGRA, 3000, 4000, true, false},
      {PF_WBGRA, 2000, 2000, false, true},   // 31 MiB
      {PF_FBGRA, 2000, 2000, false, false},  // 61 MiB
      {PF_CLUT, 6000, 6000, false, true},    // 34 MiB
      {PF_L, 6000, 8000, true, false},       // 46 MiB
      {PF_FL, 65535, 65535, false, false},
      {PF_BGRA, 1000, 1000, false, true},    // below the size that is not looked at
  };
  for (const auto& c : cases) {
    // BGRA 3000 x 3000 needs 12032 bytes x 3001 rows, about 34 MiB, which fits in 40; 4000 rows
    // need about 46 MiB, which does not.
    ImageHolder im(CreateImage(c.format, c.width, c.height, c.drawable));
    EXPECT_EQ(im.p != nullptr, c.fits) << "format " << c.format << ", " << c.width << " x "
                                       << c.height << (c.drawable ? " drawable" : "");
  }
  // With no memory left at all, small pictures are still made.
  plat::SetMemoryLeftSource([] { return uint64_t{0}; });
  // A 64 x 48 picture is still made with nothing left, while 3000 x 3000 is refused.
  EXPECT_NE(ImageHolder(CreateImage(PF_BGRA, 64, 48, false)).p, nullptr);
  EXPECT_EQ(ImageHolder(CreateImage(PF_BGRA, 3000, 3000, false)).p, nullptr);
  // Restores the source so later tests see real memory again.
  plat::SetMemoryLeftSource(previous);
}

TEST(Palettes, NewPaletteImages) {
  for (bool drawable : {false, true}) {
    ImageHolder im(CreateImage(PF_CLUT, 3, 3, drawable));
    ASSERT_NE(im.p, nullptr);
    const uint32_t* pal = im->Palette();
    ASSERT_NE(pal, nullptr);
    EXPECT_EQ(pal, im->GetIImage_CLUT()->GetPalette());
    EXPECT_TRUE(Aligned16(pal));
    // New palettes hold opaque black in entries 0 to 252, transparent 253, white 254 and black
    // 255, for heap and drawable images alike.
    for (int i = 0; i < 253; ++i) ASSERT_EQ(pal[i], 0xFF000000u) << i << " drawable " << drawable;
    EXPECT_EQ(pal[253], 0x00000000u);
    EXPECT_EQ(pal[254], 0xFFFFFFFFu);
    EXPECT_EQ(pal[255], 0xFF000000u);
    if (drawable) {
      const uint32_t* table = dynamic_cast<rgImageDIB*>(im.p)->ColorTable();
      // 1024 bytes is 256 entries of 4 bytes: the drawable colour table equals the palette.
      EXPECT_EQ(std::memcmp(table, pal, 1024), 0);
    }
  }
}

TEST(Palettes, GreyImages) {
  // A heap grey image has no palette; a drawable one carries the grey ramp for drawing.
  ImageHolder heap(CreateImage(PF_L, 3, 3, false));
  ASSERT_NE(heap.p, nullptr);
  EXPECT_EQ(heap->Palette(), nullptr);
  EXPECT_EQ(heap->GetIImage_CLUT(), nullptr);

  ImageHolder dib(CreateImage(PF_L, 3, 3, true));
  ASSERT_NE(dib.p, nullptr);
  EXPECT_EQ(dib->Palette(), nullptr);
  const uint32_t* table = dynamic_cast<rgImageDIB*>(dib.p)->ColorTable();
  // The drawable grey image's colour table is the ramp: entry i is 0xFF000000 + i x 0x010101.
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(table[i], 0xFF000000u + i * 0x010101u) << i;
}

TEST(Palettes, SetPaletteCopiesTheGivenEntries) {
  for (bool drawable : {false, true}) {
    ImageHolder im(CreateImage(PF_CLUT, 2, 2, drawable));
    ASSERT_NE(im.p, nullptr);
    const uint32_t entries[3] = {0x11223344u, 0x55667788u, 0x99AABBCCu};
    // Only the three given entries are replaced; entry 3 keeps opaque black and 254 keeps white.
    im->GetIImage_CLUT()->SetPalette(entries, 3);
    const uint32_t* pal = im->Palette();
    EXPECT_EQ(pal[0], entries[0]);
    EXPECT_EQ(pal[2], entries[2]);
    EXPECT_EQ(pal[3], 0xFF000000u);
    EXPECT_EQ(pal[254], 0xFFFFFFFFu);
    if (drawable) {
      // A drawable image's colour table receives the new entries too.
      EXPECT_EQ(dynamic_cast<rgImageDIB*>(im.p)->ColorTable()[1], entries[1]);
    }
  }
}

TEST(BGRAStrip, OneRowOverTheCallersPixels) {
  std::vector<uint32_t> pixels(7, 0x80402010u);
  // The strip wraps the caller's seven pixels without copying, as one row whose stride equals its
  // width.
  ImageHolder strip(CreateBGRAStrip(pixels.data(), 7));
  ASSERT_NE(strip.p, nullptr);
  EXPECT_EQ(strip->Format(), PF_BGRA);
  EXPECT_EQ(strip->Width(), 7u);
  EXPECT_EQ(strip->Height(), 1u);
  EXPECT_EQ(strip->GetStride(), 7u);
  EXPECT_EQ(strip->GetRowCount(), 1u);
  EXPECT_EQ(strip->GetPixels(), pixels.data());
  // A strip has no text record and is not drawable.
  EXPECT_EQ(strip->GetTextInfo(), nullptr);
  EXPECT_EQ(strip->GetIImageDraw(), nullptr);
  EXPECT_EQ(InterfaceMask(strip.p), 1u << PF_BGRA);
  rgIImage_BGRA* bgra = strip->GetIImage_BGRA();
  EXPECT_EQ(bgra->GetDC(), nullptr);
  // The r field of pixel 3 is the 0x40 byte of 0x80402010, so the caller's value becomes
  // 0x80992010.
  bgra->GetPixels()[3].r = 0x99;
  EXPECT_EQ(pixels[3], 0x80992010u);
  // Null pixels give no strip.
  EXPECT_EQ(CreateBGRAStrip(nullptr, 4), nullptr);
}

TEST(CopyTextInfo, NeedsARecordOnBothSides) {
  ImageHolder a(CreateImage(PF_BGRA, 2, 2, false));
  ImageHolder b(CreateImage(PF_L, 2, 2, true));
  uint32_t px[2] = {};
  ImageHolder strip(CreateBGRAStrip(px, 2));
  a->GetTextInfo()->Set(TF_TITLE, u"Sunset");
  // Copying works between a heap and a drawable image because both have text records.
  EXPECT_TRUE(b->CopyTextInfo(a.p));
  ASSERT_TRUE(b->GetTextInfo()->Has(TF_TITLE));
  EXPECT_EQ(std::u16string(b->GetTextInfo()->Get(TF_TITLE)), u"Sunset");
  // The strip has no text record, so copying fails in either direction and from a null source.
  EXPECT_FALSE(strip->CopyTextInfo(a.p));
  EXPECT_FALSE(a->CopyTextInfo(strip.p));
  EXPECT_FALSE(a->CopyTextInfo(nullptr));
}

}  // namespace
