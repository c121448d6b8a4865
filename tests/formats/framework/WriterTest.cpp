// The writer framework: options, the colour-format ladder, image preparation, the conversion
// switches around palette preparation, and safe replacement of the output file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "TestFormat.h"
#include "core/pixel/PixelConvert.h"

namespace {

class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tst::Register();
    tst::Written() = {};
    saved = *g_ConversionOptions;
  }
  void TearDown() override {
    *g_ConversionOptions = saved;
    tst::SetCallerImage(nullptr);
    tst::SetFlagHalfway(nullptr);
  }

  // Creates the writer for name in the folder and writes image with the arguments.
  EngineResult WriteFile(rgImage* image, const char16_t* option, ColorFormat mask,
                         const std::string& name = "out.tsw", bool allFrames = true,
                         uint32_t* bits = nullptr, const uint8_t* abortFlag = nullptr) {
    rgIFileWriter* writer = nullptr;
    EngineResult r = g_FormatRegistry.CreateWriterForFile(&writer, dir.Path(name).c_str(), -1);
    if (Failed(r)) return r;
    writer->SetAbortFlag(abortFlag);
    tst::SetCallerImage(image);
    r = writer->Write(image, option, mask, 0, allFrames, 0, bits);
    systemError = writer->GetSystemError();
    writer->Release();
    return r;
  }

  tst::TempDir dir;
  int systemError = -1;  // the last writer's system error
  ConversionOptions saved;
};

TEST_F(WriterTest, OptionsCompareExactly) {
  rgImage* img = tst::MakeImage(PF_BGRA, 4, 4);
  EXPECT_EQ(WriteFile(img, u"normal", CF_RGB24), RG_E_UNSUPPORTED);
  EXPECT_EQ(WriteFile(img, u"Normal ", CF_RGB24), RG_E_UNSUPPORTED);
  EXPECT_EQ(tst::Written().calls, 0u);
  ASSERT_EQ(WriteFile(img, u"", CF_RGB24), RG_OK);
  EXPECT_EQ(tst::Written().option, u"Normal");
  ASSERT_EQ(WriteFile(img, nullptr, CF_RGB24), RG_OK);
  EXPECT_EQ(tst::Written().option, u"Normal");
  ASSERT_EQ(WriteFile(img, u"Other", CF_AUTO), RG_OK);
  EXPECT_EQ(tst::Written().option, u"Other");
  EXPECT_EQ(tst::Written().flag, CF_RGB24);
  // "Other" takes 24-bit only.
  EXPECT_EQ(WriteFile(img, u"Other", CF_RGBA32 | CF_256), RG_E_COLORFORMAT);
  img->Release();
}

struct LadderCase {
  const char* what;
  PixelFormat format;
  bool alpha;
  ColorFormat mask;
  ColorFormat flag;
  uint32_t bits;        // handed to WriteImage
  PixelFormat prepared; // format WriteImage receives
  bool sameImage;       // WriteImage receives the caller's image
};

TEST_F(WriterTest, FormatLadder) {
  g_ConversionOptions->ditherTo15 = 0;
  const LadderCase cases[] = {
      {"BGRA with alpha prefers 32-bit", PF_BGRA, true, CF_RGB24 | CF_RGBA32, CF_RGBA32, 24, PF_BGRA, true},
      {"BGRA without alpha prefers 24-bit", PF_BGRA, false, CF_RGB24 | CF_RGBA32, CF_RGB24, 24, PF_BGRA, true},
      {"BGRA to 48-bit", PF_BGRA, false, CF_RGB48 | CF_256, CF_RGB48, 48, PF_WBGRA, false},
      {"BGRA to 256 colours", PF_BGRA, false, CF_256 | CF_GRAY8, CF_256, 8, PF_CLUT, false},
      {"BGRA falls to the highest bit", PF_BGRA, false, CF_GRAY8 | CF_16, CF_GRAY8, 8, PF_L, false},
      {"BGRA to float colour", PF_BGRA, false, CF_RGBF | CF_RGBAF, CF_RGBF, 96, PF_FBGRA, false},
      {"16-bit BGRA with alpha", PF_WBGRA, true, CF_RGBA64 | CF_RGB48 | CF_RGBA32, CF_RGBA64, 48, PF_WBGRA, true},
      {"16-bit BGRA to 8-bit", PF_WBGRA, false, CF_RGB24 | CF_RGBA32, CF_RGB24, 24, PF_BGRA, false},
      {"float BGRA prefers float", PF_FBGRA, false, CF_RGBF | CF_RGB48, CF_RGBF, 96, PF_FBGRA, false},
      {"grey stays grey", PF_L, false, CF_GRAY8 | CF_RGB24, CF_GRAY8, 8, PF_L, true},
      {"grey to 24-bit", PF_L, false, CF_RGB24 | CF_RGBA32, CF_RGB24, 24, PF_BGRA, false},
      {"16-bit grey offered 8-bit grey and 24-bit", PF_WL, false, CF_GRAY8 | CF_RGB24, CF_GRAY8, 8, PF_L, false},
      {"16-bit grey stays", PF_WL, false, CF_GRAY16 | CF_GRAY8, CF_GRAY16, 16, PF_WL, true},
      {"float grey to 16-bit grey", PF_FL, false, CF_GRAY16 | CF_GRAY8, CF_GRAY16, 16, PF_WL, false},
      {"grey as 15-bit without dithering", PF_L, false, CF_RGB15, CF_RGB15, 15, PF_BGRA, false},
      {"BGRA as 15-bit without dithering", PF_BGRA, false, CF_RGB15, CF_RGB15, 24, PF_BGRA, true},
  };
  for (const LadderCase& c : cases) {
    rgImage* img = tst::MakeImage(c.format, 6, 5);
    img->SetAlphaMode(c.alpha ? AM_STRAIGHT : AM_NONE);
    uint32_t outBits = 0;
    tst::Written() = {};
    ASSERT_EQ(WriteFile(img, nullptr, c.mask, "out.tsw", true, &outBits), RG_OK) << c.what;
    EXPECT_EQ(tst::Written().flag, c.flag) << c.what;
    EXPECT_EQ(tst::Written().bits, c.bits) << c.what;
    EXPECT_EQ(tst::Written().format, c.prepared) << c.what;
    EXPECT_EQ(tst::Written().sameImage, c.sameImage) << c.what;
    uint32_t flagBits = 0;
    GetColorFormatName(c.flag, &flagBits);
    EXPECT_EQ(outBits, flagBits) << c.what;
    img->Release();
  }
}

TEST_F(WriterTest, FifteenBitDithering) {
  g_ConversionOptions->ditherTo15 = 1;
  // A BGRA image needs no clone: the dithered copy arrives with the source's 24 bits.
  rgImage* img = tst::MakeImage(PF_BGRA, 8, 4);
  ASSERT_EQ(WriteFile(img, nullptr, CF_RGB15), RG_OK);
  EXPECT_EQ(tst::Written().flag, CF_RGB15);
  EXPECT_EQ(tst::Written().bits, 24u);
  EXPECT_FALSE(tst::Written().sameImage);
  for (size_t i = 0; i < tst::Written().firstRowBytes.size(); i += 4)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(tst::Written().firstRowBytes[i + c] & 7, 0);
  img->Release();
  // A grey image is cloned first and passes on 15.
  img = tst::MakeImage(PF_L, 8, 4);
  ASSERT_EQ(WriteFile(img, nullptr, CF_RGB15), RG_OK);
  EXPECT_EQ(tst::Written().bits, 15u);
  EXPECT_EQ(tst::Written().format, PF_BGRA);
  img->Release();
}

rgImage* PaletteImage(uint32_t highestIndex, uint32_t w = 8, uint32_t h = 4) {
  rgImage* img = CreateImage(PF_CLUT, w, h, false);
  uint32_t palette[256];
  for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u | (i * 40) << 16 | (255 - i) << 8 | (i * 7);
  img->GetIImage_CLUT()->SetPalette(palette, 256);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) img->RowBytes(y)[x] = uint8_t((y * w + x) % (highestIndex + 1));
  return img;
}

TEST_F(WriterTest, PaletteLadder) {
  struct Case {
    uint32_t highest;
    ColorFormat mask;
    ColorFormat flag;
    uint32_t bits;
  };
  const Case cases[] = {
      {9, CF_PALETTES, CF_16, 4},
      {0, CF_PALETTES, CF_2, 1},
      {1, CF_PALETTES, CF_2, 1},
      {2, CF_PALETTES, CF_4, 2},
      {30, CF_PALETTES, CF_32, 5},
      {9, CF_2 | CF_256, CF_256, 4},         // written as it is: the source bits
      {9, CF_RGB24 | CF_RGBA32, CF_RGB24, 24},  // cloned to BGRA
  };
  for (const Case& c : cases) {
    rgImage* img = PaletteImage(c.highest);
    ASSERT_EQ(WriteFile(img, nullptr, c.mask), RG_OK) << c.highest;
    EXPECT_EQ(tst::Written().flag, c.flag) << c.highest;
    EXPECT_EQ(tst::Written().bits, c.bits) << c.highest;
    img->Release();
  }
  // 2 colours requested for a 10-colour image: quantized to a palette of two.
  rgImage* img = PaletteImage(9);
  ASSERT_EQ(WriteFile(img, nullptr, CF_2), RG_OK);
  EXPECT_EQ(tst::Written().flag, CF_2);
  EXPECT_EQ(tst::Written().bits, 1u);
  EXPECT_FALSE(tst::Written().sameImage);
  for (uint8_t v : tst::Written().firstRowBytes) EXPECT_LT(v, 2);
  EXPECT_EQ(g_ConversionOptions->colorCount, saved.colorCount);
  img->Release();
}

TEST_F(WriterTest, FixedPaletteSkipsSizesWithoutAFixedPalette) {
  g_ConversionOptions->fixedPalette = 1;
  // Four colours not in the 4-entry fixed palette: written with 16 or 256 colours.
  rgImage* img = PaletteImage(3);
  ASSERT_EQ(WriteFile(img, nullptr, CF_PALETTES), RG_OK);
  EXPECT_TRUE(tst::Written().flag == CF_16 || tst::Written().flag == CF_256) << tst::Written().flag;
  img->Release();

  // A palette whose first 4 entries are the fixed ones: "4 clrs".
  img = PaletteImage(3);
  uint32_t fixed[256] = {};
  MakeFixedPalette(fixed, 4);
  img->GetIImage_CLUT()->SetPalette(fixed, 4);
  ASSERT_EQ(WriteFile(img, nullptr, CF_PALETTES), RG_OK);
  EXPECT_EQ(tst::Written().flag, CF_4);
  img->Release();

  // Eight colours: "8 clrs" has no fixed palette, so 16.
  img = PaletteImage(7);
  MakeFixedPalette(fixed, 16);
  img->GetIImage_CLUT()->SetPalette(fixed, 16);
  ASSERT_EQ(WriteFile(img, nullptr, CF_PALETTES), RG_OK);
  EXPECT_EQ(tst::Written().flag, CF_16);
  img->Release();
}

TEST_F(WriterTest, AnAnimationGetsOneSharedPaletteAndTheSwitchesAreRestored) {
  rgImage* first = tst::MakeImage(PF_BGRA, 16, 8);
  rgImage* second = tst::MakeImage(PF_BGRA, 16, 8);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 64; ++x) second->RowBytes(y)[x] ^= 0x5A;
  first->GetFrame().next = second;
  second->GetFrame().previous = first;
  g_ConversionOptions->givenPalette = 0;
  g_ConversionOptions->colorCount = 77;  // whatever was there is restored
  ASSERT_EQ(WriteFile(first, nullptr, CF_256), RG_OK);
  EXPECT_EQ(tst::Written().frames, 2u);
  ASSERT_EQ(tst::Written().palette.size(), 256u);
  EXPECT_EQ(tst::Written().palette, tst::Written().secondPalette);
  EXPECT_EQ(g_ConversionOptions->givenPalette, 0);
  EXPECT_EQ(g_ConversionOptions->colorCount, 77u);
  EXPECT_EQ(g_ConversionOptions->palette, saved.palette);
  first->Release();
}

// The test writer's files keep no transparency: the shared palette of an animation with clear
// pixels spends no entry on them, and the clear pixels take visible colours.
TEST_F(WriterTest, ASharedPaletteForAFileWithoutTransparencyHasNoClearEntry) {
  rgImage* first = tst::MakeImage(PF_BGRA, 16, 8);
  rgImage* second = tst::MakeImage(PF_BGRA, 16, 8);
  for (rgImage* f : {first, second}) {
    f->SetAlphaMode(AM_STRAIGHT);
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 0; x < 16; ++x) f->RowBytes(y)[4 * x + 3] = x < 4 ? 0 : 255;
  }
  first->GetFrame().next = second;
  second->GetFrame().previous = first;
  ASSERT_EQ(WriteFile(first, nullptr, CF_2), RG_OK);
  ASSERT_EQ(tst::Written().frames, 2u);
  ASSERT_GE(tst::Written().palette.size(), 2u);
  EXPECT_EQ(tst::Written().palette[0] >> 24, 0xFFu);
  EXPECT_EQ(tst::Written().palette[1] >> 24, 0xFFu);
  EXPECT_EQ(g_ConversionOptions->opaqueOutput, saved.opaqueOutput);
  first->Release();
}

TEST_F(WriterTest, AGivenPaletteKeepsItsOwnColourCount) {
  static uint32_t shared[256];
  for (uint32_t i = 0; i < 256; ++i) shared[i] = 0xFF000000u | i * 0x010101u;
  shared[0] = 0xFF000000u;
  shared[1] = 0xFFFFFFFFu;
  shared[2] = 0xFFFF0000u;
  g_ConversionOptions->givenPalette = 1;
  g_ConversionOptions->palette = shared;
  g_ConversionOptions->colorCount = 3;
  rgImage* img = tst::MakeImage(PF_BGRA, 16, 8);
  ASSERT_EQ(WriteFile(img, nullptr, CF_16 | CF_256), RG_OK);
  EXPECT_EQ(tst::Written().format, PF_CLUT);
  EXPECT_EQ(tst::Written().globalColorCount, 3u);
  for (uint8_t v : tst::Written().firstRowBytes) EXPECT_LT(v, 3);
  EXPECT_EQ(g_ConversionOptions->colorCount, 3u);
  EXPECT_EQ(g_ConversionOptions->givenPalette, 1);
  EXPECT_EQ(g_ConversionOptions->palette, shared);
  img->Release();
}

TEST_F(WriterTest, GreyRampPalettes) {
  // An opaque grey ramp is written as grey, and the caller's image becomes grey.
  rgImage* img = CreateImage(PF_CLUT, 4, 4, false);
  uint32_t ramp[256];
  for (uint32_t i = 0; i < 256; ++i) ramp[i] = 0xFF000000u | i * 0x010101u;
  img->GetIImage_CLUT()->SetPalette(ramp, 256);
  ASSERT_EQ(WriteFile(img, nullptr, CF_256 | CF_GRAY8 | CF_RGBA32), RG_OK);
  EXPECT_EQ(tst::Written().flag, CF_GRAY8);
  EXPECT_EQ(img->Format(), PF_L);
  img->Release();

  // With a transparent entry (and alpha) it stays a palette image with its transparency.
  img = CreateImage(PF_CLUT, 4, 4, false);
  ramp[0] = 0;
  img->GetIImage_CLUT()->SetPalette(ramp, 256);
  img->SetAlphaMode(AM_STRAIGHT);
  ASSERT_EQ(WriteFile(img, nullptr, CF_256 | CF_GRAY8 | CF_RGBA32), RG_OK);
  EXPECT_EQ(tst::Written().flag, CF_256);
  EXPECT_EQ(img->Format(), PF_CLUT);
  ASSERT_FALSE(tst::Written().palette.empty());
  EXPECT_EQ(tst::Written().palette[0] >> 24, 0u);
  img->Release();
}

TEST_F(WriterTest, UnknownFlagsAreRefused) {
  rgImage* img = tst::MakeImage(PF_BGRA, 4, 4);
  // 0x200 is no colour format: the highest-bit rule picks it and it has no depth.
  EXPECT_EQ(WriteFile(img, nullptr, 0x200), RG_E_COLORFORMAT);
  EXPECT_EQ(WriteFile(img, nullptr, 0), RG_E_COLORFORMAT);
  img->Release();
}

// ---- the output file ----

TEST_F(WriterTest, ASuccessfulWriteReplacesTheTarget) {
  dir.Write("out.tsw", std::vector<uint8_t>(5, 'x'));
  rgImage* img = tst::MakeImage(PF_BGRA, 3, 2);
  ASSERT_EQ(WriteFile(img, nullptr, CF_RGBA32), RG_OK);
  const std::vector<uint8_t> bytes = dir.Read("out.tsw");
  ASSERT_EQ(bytes.size(), 12u + 2 * 12);
  EXPECT_EQ(std::memcmp(bytes.data(), "TSW1", 4), 0);
  EXPECT_EQ(bytes[12], img->RowBytes(0)[0]);
  EXPECT_EQ(dir.Names(), std::vector<std::string>({"out.tsw"}));
  img->Release();
}

TEST_F(WriterTest, AFailedWriteLeavesTheOriginalIntactAndNoPartialFile) {
  const std::vector<uint8_t> original = {'o', 'r', 'i', 'g'};
  dir.Write("out.tsw", original);
  rgImage* img = tst::MakeImage(PF_BGRA, 64, 64);
  EXPECT_EQ(WriteFile(img, u"Fail", CF_RGBA32), RG_E_WRITE);
  EXPECT_EQ(systemError, 0);  // the format's own failure has no system reason
  EXPECT_EQ(dir.Read("out.tsw"), original);
  EXPECT_EQ(dir.Names(), std::vector<std::string>({"out.tsw"}));

  // Without an original there is no file at all afterwards.
  EXPECT_EQ(WriteFile(img, u"Fail", CF_RGBA32, "new.tsw"), RG_E_WRITE);
  EXPECT_EQ(dir.Names(), std::vector<std::string>({"out.tsw"}));

  // A write that fails before the format even starts (no colour format fits) also leaves all.
  EXPECT_EQ(WriteFile(img, nullptr, CF_RGB15 & 0, "new.tsw"), RG_E_COLORFORMAT);
  EXPECT_EQ(dir.Names(), std::vector<std::string>({"out.tsw"}));
  img->Release();
}

TEST_F(WriterTest, ASetAbortFlagCancelsTheWriteAndLeavesNoFile) {
  // The flag set before the write, or by a cancel while the format is half-way (a format that
  // checks its writes, and one that ignores their results and claims success).
  struct Case {
    const char* name;
    const char16_t* option;
    bool setBefore;
    bool formatRuns;
  };
  const Case cases[] = {
      {"set before", nullptr, true, false},
      {"set half-way", nullptr, false, true},
      {"set half-way, results ignored", u"Short", false, true},
  };
  const std::vector<uint8_t> original = {'o', 'r', 'i', 'g'};
  rgImage* img = tst::MakeImage(PF_BGRA, 64, 64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"out.tsw", "new.tsw"}) {
      SCOPED_TRACE(name);
      dir.Write("out.tsw", original);
      tst::Written() = {};
      uint8_t abort = c.setBefore ? 1 : 0;
      tst::SetFlagHalfway(c.setBefore ? nullptr : &abort);
      EXPECT_EQ(WriteFile(img, c.option, CF_RGBA32, name, true, nullptr, &abort),
                RG_E_CANCELLED);
      EXPECT_EQ(tst::Written().calls, c.formatRuns ? 1u : 0u);
      // An existing target keeps its bytes; no new or temporary file is left.
      EXPECT_EQ(dir.Read("out.tsw"), original);
      EXPECT_EQ(dir.Names(), std::vector<std::string>({"out.tsw"}));
    }
  }
  // A flag that stays clear changes nothing.
  tst::SetFlagHalfway(nullptr);
  uint8_t clear = 0;
  EXPECT_EQ(WriteFile(img, nullptr, CF_RGBA32, "out.tsw", true, nullptr, &clear), RG_OK);
  EXPECT_EQ(dir.Read("out.tsw").size(), 12u + 64 * 64 * 4);
  img->Release();
}

TEST_F(WriterTest, AnUnnoticedWriteErrorIsStillReported) {
  // The file-size limit makes the system's writes fail (EFBIG) once the file passes 1000 bytes;
  // the format ignores its write results and claims success.
  const std::vector<uint8_t> original = {'o', 'r', 'i', 'g'};
  dir.Write("out.tsw", original);
  rgImage* img = tst::MakeImage(PF_BGRA, 256, 64);
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const EngineResult r = WriteFile(img, u"Short", CF_RGBA32);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(r, RG_E_WRITE);
  EXPECT_EQ(systemError, EFBIG);  // the reason travels with the failure
  EXPECT_EQ(dir.Read("out.tsw"), original);
  EXPECT_EQ(dir.Names(), std::vector<std::string>({"out.tsw"}));
  img->Release();
}

TEST_F(WriterTest, AFileThatCannotBeCreatedGivesTheSystemsReason) {
  dir.Write("file", {'f'});
  ASSERT_TRUE(plat::CreateDirectory(dir.Path("folder.tsw").c_str()));
  struct Case {
    const char* name;
    int error;
  };
  const Case cases[] = {
      {"no/such/folder/out.tsw", ENOENT},
      {"file/out.tsw", ENOTDIR},   // a folder component is a regular file
      {"folder.tsw", EISDIR},      // the target is a folder
  };
  rgImage* img = tst::MakeImage(PF_BGRA, 4, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WriteFile(img, nullptr, CF_RGB24, c.name), RG_E_CREATE);
    EXPECT_EQ(systemError, c.error) << std::strerror(systemError);
  }
  EXPECT_EQ(tst::Written().calls, 0u);
  std::vector<std::string> names = dir.Names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, std::vector<std::string>({"file", "folder.tsw"}));
  img->Release();
}

TEST_F(WriterTest, AWriterThatIsNeverUsedLeavesNothing) {
  dir.Write("out.tsw", {'a'});
  rgIFileWriter* writer = nullptr;
  ASSERT_EQ(g_FormatRegistry.CreateWriterForFile(&writer, dir.Path("out.tsw").c_str(), -1), RG_OK);
  writer->Release();
  EXPECT_EQ(dir.Read("out.tsw"), std::vector<uint8_t>({'a'}));
  EXPECT_EQ(dir.Names(), std::vector<std::string>({"out.tsw"}));
}

TEST_F(WriterTest, ReadOnlyEntriesGiveNoWriter) {
  rgIFileWriter* writer = reinterpret_cast<rgIFileWriter*>(0x1);
  int32_t tst = g_FormatRegistry.FindFormatByExtension(u"x.tst", false);
  ASSERT_GE(tst, 0);
  EXPECT_EQ(g_FormatRegistry.CreateWriterForFile(&writer, dir.Path("x.tst").c_str(), tst),
            RG_E_INVALIDARG);
  EXPECT_EQ(writer, nullptr);
  EXPECT_EQ(g_FormatRegistry.CreateWriterForFile(&writer, dir.Path("x.tst").c_str(), -1),
            RG_E_UNKNOWNFORMAT);
}

// A writer over a file that another writer lends (as a container format lends its file to the
// writer of an embedded stream): it writes at the lender's position and leaves the file open.
class rg_lent_Writer : public rgFileWriterX {
 public:
  rg_lent_Writer(plat::File* file, const FormatEntry* entry) : rgFileWriterX(file, entry) {}

 protected:
  EngineResult WriteImage(rgImage* image, const char16_t*, ColorFormat, uint32_t, int32_t,
                          int32_t) override {
    return WriteU32BE(image->Width()) && WriteU16LE(0x1234) ? RG_OK : RG_E_WRITE;
  }
};

TEST_F(WriterTest, ABorrowedFileIsWrittenInPlaceAndNotCommitted) {
  plat::File file;
  ASSERT_TRUE(file.Create(dir.Path("container.bin").c_str(), true));
  ASSERT_TRUE(file.Write("HEAD", 4));
  rgImage* img = tst::MakeImage(PF_BGRA, 5, 2);
  rg_lent_Writer* writer = new rg_lent_Writer(&file, &tst::kTswEntry);
  EXPECT_EQ(writer->Write(img, nullptr, CF_RGB24, 0, false, 0, nullptr), RG_OK);
  writer->Release();
  ASSERT_TRUE(file.IsOpen());
  ASSERT_TRUE(file.Write("TAIL", 4));
  file.Close();
  const std::vector<uint8_t> expected = {'H', 'E', 'A', 'D', 0, 0, 0, 5, 0x34, 0x12, 'T', 'A', 'I', 'L'};
  EXPECT_EQ(dir.Read("container.bin"), expected);
  EXPECT_EQ(dir.Names(), std::vector<std::string>({"container.bin"}));
  img->Release();
}

}  // namespace
