// The reader framework: ReadInfo's fields, ReadImage's choice of target, palette and colour-model
// handling, frames and pages, abort, the size limits, the title rule and palette compaction.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TestFormat.h"
#include "core/pixel/ColorSpace.h"
#include "core/pixel/PixelConvert.h"
#include "formats/framework/FileReader.h"
#include "formats/framework/ResizeEntry.h"

namespace {

std::u16string Field(rgITextInfo* info, TextField f) {
  const char16_t* s = info->Get(f);
  return s ? std::u16string(s) : std::u16string();
}

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tst::Register();
    tst::Log() = {};
  }
  void TearDown() override {
    if (reader) reader->Release();
    if (image) image->Release();
  }

  // Writes the file and opens it.
  EngineResult Open(const tst::Recipe& recipe, const std::string& name = "file.tst") {
    dir.Write(name, tst::Make(recipe));
    if (reader) reader->Release();
    reader = nullptr;
    return OpenImageFile(&reader, dir.Path(name).c_str(), false, nullptr);
  }
  void NewImage(PixelFormat format, uint32_t w, uint32_t h) {
    if (image) image->Release();
    image = CreateImage(format, w, h, false);
    ASSERT_NE(image, nullptr);
  }
  uint32_t ChainLength() const {
    uint32_t n = 0;
    for (rgImage* f = image; f; f = f->GetFrame().next) ++n;
    return n;
  }

  tst::TempDir dir;
  rgIFileReader* reader = nullptr;
  rgImage* image = nullptr;
};

TEST_F(ReaderTest, ReadInfoFillsTheCommonFields) {
  tst::Recipe recipe;
  recipe.bits = 24;
  ASSERT_EQ(Open(recipe, "My picture.tst"), RG_OK);
  EXPECT_EQ(plat::WString(Field(reader, TF_FILENAME)), dir.Path("My picture.tst"));
  EXPECT_EQ(Field(reader, TF_DIMENSIONS), u"24");
  EXPECT_EQ(Field(reader, TF_COLORFORMAT), std::u16string(GetColorModelName(CM_RGB)));
  EXPECT_EQ(Field(reader, TF_COMPRESSION), u"None");
  EXPECT_EQ(Field(reader, TF_FILEFORMAT), u"Test format");
  EXPECT_FALSE(Field(reader, TF_FILETIME).empty());
  EXPECT_EQ(Field(reader, TF_FILESIZE).empty(), false);
  EXPECT_EQ(Field(reader, TF_TITLE), u"My picture");
  EXPECT_EQ(reader->GetPixelFormat(), PF_BGRA);  // no palette, RGB: the default is BGRA
  EXPECT_EQ(reader->GetColorModel(), CM_RGB);

  recipe.withTitle = true;
  ASSERT_EQ(Open(recipe), RG_OK);
  EXPECT_EQ(Field(reader, TF_TITLE), u"Inner title");  // the header's own title stays

  recipe.withTitle = false;
  recipe.palette = tst::kColour;
  recipe.bits = 8;
  ASSERT_EQ(Open(recipe), RG_OK);
  EXPECT_EQ(reader->GetPixelFormat(), PF_CLUT);
  recipe.palette = tst::kNoPalette;
  recipe.colorModel = CM_K;
  ASSERT_EQ(Open(recipe), RG_OK);
  EXPECT_EQ(reader->GetPixelFormat(), PF_CLUT);
}

TEST_F(ReaderTest, AnEmptySourceIsCorrupt) {
  rgMemoryBlock* empty = rgMemoryBlock::CreateCopy(nullptr, 0, u"x.tst");
  rgIFileReader* r = tst::kTstEntry.createReader(empty, &tst::kTstEntry);
  empty->Release();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->ReadInfo(nullptr), RG_E_CORRUPT);
  r->Release();
}

TEST(FileTitleTest, TitleComesFromTheNameOnly) {
  struct Case {
    const char16_t* path;
    const char16_t* title;
  };
  const Case cases[] = {
      {u"/home/u/photo.jpg", u"photo"},
      {u"/home/u/archive.tar.gz", u"archive.tar"},
      {u"/home/my.folder/file", u"file"},  // a "." in a folder never ends the title
      {u"/in/b\\x.png", u"b\\x"},  // "\" and ":" belong to the name
      {u"/x/..", u".."},
      {u"..", u".."},
      {u"/x/.hidden", u".hidden"},
      {u"/x/name.", u"name"},
      {u"noext", u"noext"},
      {u"a:b.png", u"a:b"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    size_t s = 99, e = 99;
    GetFileTitleRange(c.path, &s, &e);
    const std::u16string path(c.path);
    ASSERT_LE(s, e);
    ASSERT_LE(e, path.size());
    EXPECT_EQ(path.substr(s, e - s), std::u16string(c.title))
        << std::string(path.begin(), path.end());
  }
}

TEST(DimensionCheckTest, Limits) {
  struct Case {
    uint64_t w, h;
    EngineResult expected;
  };
  const Case cases[] = {
      {1, 1, RG_OK},
      {kMaxImageSide, 128, RG_OK},
      {65536, 32768, RG_OK},  // exactly 2^31 pixels
      {65536, 32769, RG_E_CORRUPT},
      {kMaxImageSide + 1, 1, RG_E_CORRUPT},
      {1, kMaxImageSide + 1, RG_E_CORRUPT},
      {0, 5, RG_E_CORRUPT},
      {5, 0, RG_E_CORRUPT},
      {0xFFFFFFFFu, 0xFFFFFFFFu, RG_E_CORRUPT},
      {UINT64_MAX, 2, RG_E_CORRUPT},  // a product that would wrap in 64 bits
  };
  for (const Case& c : cases) EXPECT_EQ(CheckImageDimensions(c.w, c.h), c.expected) << c.w << "x" << c.h;
}

TEST_F(ReaderTest, HostileSizesAreRefusedBeforeAnyAllocation) {
  struct Case {
    uint32_t w, h;
  };
  for (Case c : {Case{0xFFFFFFFFu, 0xFFFFFFFFu}, Case{70000, 70000}, Case{1u << 25, 1}, Case{0, 0}}) {
    tst::Recipe recipe;
    recipe.width = c.w;
    recipe.height = c.h;
    EXPECT_EQ(Open(recipe), RG_E_CORRUPT) << c.w << "x" << c.h;
    EXPECT_EQ(reader, nullptr);
  }
}

TEST_F(ReaderTest, DecodesStraightIntoAFittingImage) {
  ASSERT_EQ(Open(tst::Recipe{}), RG_OK);
  NewImage(PF_BGRA, 4, 3);
  tst::CountingProgress* progress = new tst::CountingProgress();
  ASSERT_EQ(reader->ReadImage(image, false, progress, nullptr), RG_OK);
  EXPECT_EQ(tst::Log().lastTargetWidth, 4u);
  EXPECT_EQ(progress->finished, 1u);
  EXPECT_EQ(progress->RefCount(), 1u);  // the call's own reference is gone again
  progress->Release();
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      const uint8_t* p = image->RowBytes(y) + 4 * x;
      EXPECT_EQ(p[0], x);
      EXPECT_EQ(p[1], y);
    }
  EXPECT_EQ(Field(image->GetTextInfo(), TF_FILEFORMAT), u"Test format");
  EXPECT_EQ(Field(image->GetTextInfo(), TF_TITLE), u"file");
}

TEST_F(ReaderTest, ConvertsIntoTheCallersFormat) {
  ASSERT_EQ(Open(tst::Recipe{}), RG_OK);
  NewImage(PF_WBGRA, 4, 3);
  ASSERT_EQ(reader->ReadImage(image, false, nullptr, nullptr), RG_OK);
  const uint16_t* p = reinterpret_cast<const uint16_t*>(image->RowBytes(2)) + 4 * 3;
  EXPECT_EQ(p[0], 3 * 257);
  EXPECT_EQ(p[1], 2 * 257);
  EXPECT_EQ(p[3], 65535);
}

TEST_F(ReaderTest, MinimumStrideAndRowsForceATemporaryImage) {
  tst::Recipe recipe;
  recipe.minRows = 64;  // the caller's image has only 4 rows
  ASSERT_EQ(Open(recipe), RG_OK);
  NewImage(PF_BGRA, 4, 3);
  ASSERT_EQ(reader->ReadImage(image, false, nullptr, nullptr), RG_OK);
  EXPECT_EQ(image->RowBytes(2)[4 * 3], 3);  // copied in from the temporary
  EXPECT_EQ(reader->GetMinRows(), 64u);
}

TEST_F(ReaderTest, GreyRampPaletteBecomesGreyButNotWithTransparentEntries) {
  tst::Recipe recipe;
  recipe.bits = 8;
  recipe.palette = tst::kGreyRamp;
  recipe.alphaMode = AM_STRAIGHT;  // every entry is opaque, so the alpha means nothing
  ASSERT_EQ(Open(recipe), RG_OK);
  NewImage(PF_CLUT, 4, 3);
  ASSERT_EQ(reader->ReadImage(image, false, nullptr, nullptr), RG_OK);
  EXPECT_EQ(image->Format(), PF_L);
  EXPECT_EQ(image->GetAlphaMode(), AM_NONE);
  EXPECT_EQ(image->RowBytes(1)[2], tst::SampleOf(2, 1, 0, 8));

  // The ramp with a transparent entry 0 stays a palette image and keeps its transparency.
  recipe.palette = tst::kGreyRampTransparent;
  ASSERT_EQ(Open(recipe), RG_OK);
  NewImage(PF_CLUT, 4, 3);
  ASSERT_EQ(reader->ReadImage(image, false, nullptr, nullptr), RG_OK);
  ASSERT_EQ(image->Format(), PF_CLUT);
  EXPECT_EQ(image->GetAlphaMode(), AM_STRAIGHT);
  EXPECT_EQ(image->Palette()[0] >> 24, 0u);
  EXPECT_EQ(image->Palette()[1], 0xFF010101u);
}

TEST_F(ReaderTest, GreyModels) {
  struct Case {
    uint8_t model;
    uint8_t bits;
    uint32_t x, y;
    uint8_t expected;
  };
  const Case cases[] = {
      {CM_L, 8, 3, 2, 5},                  // plain grey
      {CM_K, 8, 3, 2, 250},                // inverted grey reads inverted
      {CM_L, 4, 3, 2, 5 * 17},             // 4-bit samples scaled to 0..255
      {CM_L, 1, 1, 0, 255},
      {CM_K, 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    tst::Recipe recipe;
    recipe.colorModel = c.model;
    recipe.bits = c.bits;
    ASSERT_EQ(Open(recipe), RG_OK);
    NewImage(PF_L, 4, 3);
    ASSERT_EQ(reader->ReadImage(image, false, nullptr, nullptr), RG_OK);
    EXPECT_EQ(image->RowBytes(c.y)[c.x], c.expected) << int(c.model) << " " << int(c.bits);
  }
}

TEST_F(ReaderTest, GreyModelWithAColourTargetIsRefused) {
  tst::Recipe recipe;
  recipe.colorModel = CM_L;
  recipe.bits = 8;
  recipe.pixelFormat = PF_BGRA;  // a reader that decodes grey into BGRA cannot be turned into grey
  ASSERT_EQ(Open(recipe), RG_OK);
  NewImage(PF_BGRA, 4, 3);
  EXPECT_EQ(reader->ReadImage(image, false, nullptr, nullptr), RG_E_COLORFORMAT);
}

TEST_F(ReaderTest, ColourModelsAreConvertedToBGRA) {
  // CMYK in BGRA pixels and in a palette: both go through the CMYK converter.
  tst::Recipe recipe;
  recipe.colorModel = CM_CMYK;
  recipe.pixelFormat = PF_BGRA;
  recipe.bits = 32;
  ASSERT_EQ(Open(recipe), RG_OK);
  NewImage(PF_BGRA, 4, 3);
  ASSERT_EQ(reader->ReadImage(image, false, nullptr, nullptr), RG_OK);
  uint8_t expected[4] = {3, 2, 0, 255};  // C, M, Y, K as decoded at (3, 2)
  ConvertCMYKRows(expected, 1, false);
  EXPECT_EQ(std::memcmp(image->RowBytes(2) + 12, expected, 4), 0);

  recipe.pixelFormat = PF_CLUT;
  recipe.palette = tst::kColour;
  recipe.bits = 8;
  ASSERT_EQ(Open(recipe), RG_OK);
  NewImage(PF_CLUT, 4, 3);
  ASSERT_EQ(reader->ReadImage(image, false, nullptr, nullptr), RG_OK);
  uint32_t entry = tst::PaletteEntry(tst::kColour, 7);
  ConvertCMYKRows(&entry, 1, false);
  EXPECT_EQ(image->Palette()[7], entry);

  // A model that needs 8-bit pixels with a float target cannot be converted.
  recipe.colorModel = CM_YCBCR;
  recipe.pixelFormat = PF_FBGRA;
  recipe.palette = tst::kNoPalette;
  ASSERT_EQ(Open(recipe), RG_OK);
  NewImage(PF_FBGRA, 4, 3);
  EXPECT_EQ(reader->ReadImage(image, false, nullptr, nullptr), RG_E_COLORFORMAT);
}

TEST_F(ReaderTest, FloatRGBGetsTheSRGBCurve) {
  tst::Recipe recipe;
  recipe.pixelFormat = PF_FBGRA;
  recipe.bits = 96;
  ASSERT_EQ(Open(recipe), RG_OK);
  NewImage(PF_FBGRA, 4, 3);
  ASSERT_EQ(reader->ReadImage(image, false, nullptr, nullptr), RG_OK);
  const float* p = reinterpret_cast<const float*>(image->RowBytes(0));
  EXPECT_NEAR(p[0], EncodeSRGB(0.5f), 1e-6);
  EXPECT_EQ(p[3], 1.0f);
}

TEST_F(ReaderTest, ReducedDecodeWhenTheCallersImageIsNoLarger) {
  tst::Recipe recipe;
  recipe.width = 64;
  recipe.height = 48;
  recipe.reducedWidth = 8;
  recipe.reducedHeight = 6;
  ASSERT_EQ(Open(recipe), RG_OK);
  EXPECT_TRUE(reader->CanReduce());
  NewImage(PF_BGRA, 8, 6);
  ASSERT_EQ(reader->ReadImage(image, false, nullptr, nullptr), RG_OK);
  EXPECT_TRUE(tst::Log().lastReduced);
  EXPECT_EQ(tst::Log().lastTargetWidth, 8u);

  // One pixel wider than the reduced size: a full decode, scaled into the caller's image.
  NewImage(PF_BGRA, 9, 6);
  const EngineResult r = reader->ReadImage(image, false, nullptr, nullptr);
  EXPECT_FALSE(tst::Log().lastReduced);
  EXPECT_EQ(tst::Log().lastTargetWidth, 64u);
  EXPECT_EQ(r, RG_OK);
  EXPECT_EQ(image->Width(), 9u);

  // Reduced sizes that are not smaller do not count.
  recipe.reducedWidth = 64;
  ASSERT_EQ(Open(recipe), RG_OK);
  EXPECT_FALSE(reader->CanReduce());
}

TEST_F(ReaderTest, PagesAreNumberedAndChained) {
  tst::Recipe recipe;
  recipe.frames = 3;
  recipe.delay = -1;  // a multi-page file
  ASSERT_EQ(Open(recipe), RG_OK);
  NewImage(PF_BGRA, 4, 3);
  ASSERT_EQ(reader->ReadImage(image, true, nullptr, nullptr), RG_OK);
  ASSERT_EQ(ChainLength(), 3u);
  const char16_t* expected[] = {u"1:3", u"2:3", u"3:3"};
  int i = 0;
  rgImage* previous = nullptr;
  for (rgImage* f = image; f; f = f->GetFrame().next, ++i) {
    EXPECT_EQ(Field(f->GetTextInfo(), TF_PAGE), expected[i]);
    EXPECT_EQ(f->GetFrame().previous, previous);
    EXPECT_EQ(f->GetFrame().delay, -1);
    EXPECT_EQ(f->RowBytes(0)[2], i);  // frame index in the red byte
    previous = f;
  }

  // Without the all-frames flag the one image is page 1 of 3.
  NewImage(PF_BGRA, 4, 3);
  ASSERT_EQ(reader->ReadImage(image, false, nullptr, nullptr), RG_OK);
  EXPECT_EQ(ChainLength(), 1u);
  EXPECT_EQ(Field(image->GetTextInfo(), TF_PAGE), u"1:3");

  // Reading again into the image that holds a chain replaces the chain.
  ASSERT_EQ(reader->ReadImage(image, true, nullptr, nullptr), RG_OK);
  ASSERT_EQ(reader->ReadImage(image, true, nullptr, nullptr), RG_OK);
  EXPECT_EQ(ChainLength(), 3u);
}

TEST_F(ReaderTest, AnAnimationIsOnePage) {
  tst::Recipe recipe;
  recipe.frames = 10;
  recipe.delay = 100;
  ASSERT_EQ(Open(recipe), RG_OK);
  NewImage(PF_BGRA, 4, 3);
  ASSERT_EQ(reader->ReadImage(image, true, nullptr, nullptr), RG_OK);
  EXPECT_EQ(ChainLength(), 10u);
  for (rgImage* f = image; f; f = f->GetFrame().next) {
    EXPECT_FALSE(f->GetTextInfo()->Has(TF_PAGE));
    EXPECT_EQ(f->GetFrame().delay, 100);
  }
}

TEST_F(ReaderTest, FollowingFramesTakeTheDrawableKindAndTheirOwnFormat) {
  tst::Recipe recipe;
  recipe.frames = 2;
  ASSERT_EQ(Open(recipe), RG_OK);
  NewImage(PF_WBGRA, 4, 3);  // the caller's first image may be of any format
  ASSERT_EQ(reader->ReadImage(image, true, nullptr, nullptr), RG_OK);
  ASSERT_EQ(ChainLength(), 2u);
  EXPECT_EQ(image->GetFrame().next->Format(), PF_BGRA);
}

TEST_F(ReaderTest, CancelStopsAfterThePageInProgress) {
  tst::Recipe recipe;
  recipe.frames = 5;
  recipe.delay = -1;
  ASSERT_EQ(Open(recipe), RG_OK);
  for (uint32_t stopAt : {1u, 2u, 4u}) {
    NewImage(PF_BGRA, 4, 3);
    uint8_t abort = 0;
    tst::CountingProgress* progress = new tst::CountingProgress();
    progress->abortFlag = &abort;
    progress->abortAtFinish = stopAt;
    tst::Log() = {};
    EXPECT_EQ(reader->ReadImage(image, true, progress, &abort), RG_E_CANCELLED) << stopAt;
    // The page during whose end the flag was set is the last one decoded.
    EXPECT_EQ(tst::Log().decodes, stopAt);
    EXPECT_EQ(ChainLength(), stopAt == 1 ? 1u : stopAt - 1);
    progress->Release();
  }
}

TEST_F(ReaderTest, AFrameWhoseDataRunOutIsKeptAndEndsTheChain) {
  tst::Recipe recipe;
  recipe.frames = 4;
  recipe.failFrame = 3;
  ASSERT_EQ(Open(recipe), RG_OK);
  NewImage(PF_BGRA, 4, 3);
  EXPECT_EQ(reader->ReadImage(image, true, nullptr, nullptr), RG_E_CORRUPT);
  ASSERT_EQ(ChainLength(), 3u);
  const rgImage* third = image->GetFrame().next->GetFrame().next;
  EXPECT_EQ(third->RowBytes(0)[4 * 2 + 2], 2);  // the row it decoded: frame index in red
  EXPECT_EQ(third->RowBytes(2)[4 * 2 + 3], 0);  // a row it never reached
}

// The rows decoded before the data ran out reach the caller's image whether the decode wrote
// into it directly or into a temporary that is then converted or scaled.
TEST_F(ReaderTest, AFirstFrameWhoseDataRunOutKeepsItsRowsInTheCallersImage) {
  struct Case {
    const char* what;
    PixelFormat format;
    uint32_t minRows;
  } cases[] = {
      {"direct", PF_BGRA, 0},
      {"temporary of another format", PF_WBGRA, 0},
      {"temporary of more rows", PF_BGRA, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tst::Recipe recipe;
    recipe.frames = 2;
    recipe.failFrame = 1;
    recipe.minRows = c.minRows;
    ASSERT_EQ(Open(recipe), RG_OK);
    NewImage(c.format, 4, 3);
    EXPECT_EQ(reader->ReadImage(image, true, nullptr, nullptr), RG_E_CORRUPT);
    EXPECT_EQ(ChainLength(), 1u);
    const uint32_t bytes = BytesPerPixel(c.format);
    const uint8_t* row0 = image->RowBytes(0);
    // Pixel (3, 0) holds B = 3 (high byte first for 16 bits) and alpha 255; row 2 is empty.
    EXPECT_EQ(row0[3 * 4 * (bytes / 4) + (bytes / 4 - 1)], 3);
    EXPECT_EQ(image->RowBytes(2)[3 * bytes + bytes - 1], 0);
  }
}

TEST_F(ReaderTest, ThousandsOfFramesAreReadOneAfterTheOther) {
  tst::Recipe recipe;
  recipe.width = 1;
  recipe.height = 1;
  recipe.frames = 20000;
  recipe.delay = 10;
  ASSERT_EQ(Open(recipe), RG_OK);
  NewImage(PF_BGRA, 1, 1);
  ASSERT_EQ(reader->ReadImage(image, true, nullptr, nullptr), RG_OK);
  EXPECT_EQ(ChainLength(), 20000u);
}

TEST_F(ReaderTest, CreateImageForReader) {
  tst::Recipe recipe;
  recipe.width = 64;
  recipe.height = 48;
  recipe.reducedWidth = 8;
  recipe.reducedHeight = 6;
  recipe.pixelFormat = PF_FBGRA;
  recipe.bits = 96;
  ASSERT_EQ(Open(recipe), RG_OK);
  rgImage* made = nullptr;
  ASSERT_EQ(CreateImageForReader(reader, &made, false, true), RG_OK);
  EXPECT_EQ(made->Width(), 8u);
  EXPECT_EQ(made->Format(), PF_FBGRA);
  made->Release();
  ASSERT_EQ(CreateImageForReader(reader, &made, true, false), RG_OK);
  EXPECT_EQ(made->Width(), 64u);
  EXPECT_EQ(made->Format(), PF_BGRA);  // drawable images are 8-bit
  EXPECT_NE(made->GetIImageDraw(), nullptr);
  made->Release();
}

// ---- palette compaction ----

rgImage* PaletteImage(const std::vector<uint8_t>& indexes, uint32_t w, uint32_t h) {
  rgImage* img = CreateImage(PF_CLUT, w, h, false);
  uint32_t palette[256];
  for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u | i * 0x010203u;
  img->GetIImage_CLUT()->SetPalette(palette, 256);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) img->RowBytes(y)[x] = indexes[(y * w + x) % indexes.size()];
  return img;
}

TEST(CountPaletteColorsTest, HighestIndexAndCompaction) {
  // Dense use of 0..9: nothing to squeeze.
  rgImage* img = PaletteImage({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 5, 4);
  EXPECT_EQ(CountPaletteColors(img, false, false), 9);
  img->Release();

  // Indexes 3 and 200: with keep-indexes 200; otherwise squeezed to 0 and 1, pixels remapped.
  img = PaletteImage({3, 200}, 4, 2);
  const uint32_t entry3 = img->Palette()[3], entry200 = img->Palette()[200];
  EXPECT_EQ(CountPaletteColors(img, true, false), 200);
  EXPECT_EQ(img->RowBytes(0)[1], 200);
  EXPECT_EQ(CountPaletteColors(img, false, false), 1);
  EXPECT_EQ(img->RowBytes(0)[0], 0);
  EXPECT_EQ(img->RowBytes(0)[1], 1);
  EXPECT_EQ(img->Palette()[0], entry3);
  EXPECT_EQ(img->Palette()[1], entry200);
  img->Release();

  // Indexes 0, 2, 3: squeezing gives 0..2, which needs as many bits as 3: unchanged.
  img = PaletteImage({0, 2, 3}, 3, 1);
  EXPECT_EQ(CountPaletteColors(img, false, false), 2);
  EXPECT_EQ(img->RowBytes(0)[2], 3);
  img->Release();

  // A frame without a palette.
  img = CreateImage(PF_BGRA, 2, 2, false);
  EXPECT_EQ(CountPaletteColors(img, false, false), 255);
  img->Release();
}

}  // namespace
