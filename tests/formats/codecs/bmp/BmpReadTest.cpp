// Reading bitmaps: the registry entries, the probe, every header variant, bit fields, alpha,
// run-length data made by hand, truncated files and hostile headers.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "BmpTestUtil.h"
#include "formats/framework/FormatModules.h"
#include "formats/framework/FormatRegistry.h"

using namespace bmptest;

namespace {

std::u16string Field(rgITextInfo* info, TextField f) {
  const char16_t* s = info->Get(f);
  return s ? std::u16string(s) : std::u16string();
}

constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu,
                   kWhite = 0xFFFFFFFFu, kBlack = 0xFF000000u;

// ---- registry
// ------------------------------------------------------------------------------------

TEST(BmpRegistry, EntriesOptionsAndWritability) {
  RegisterAllFormats();
  const FormatRegistry& reg = g_FormatRegistry;
  const int32_t bmp = reg.FindFormatByExtension(u"photo.BMP", false);
  const int32_t dib = reg.FindFormatByExtension(u"x.dib", false);
  const int32_t rle = reg.FindFormatByExtension(u"x.rle", false);
  ASSERT_GE(bmp, 0);
  ASSERT_GE(dib, 0);
  ASSERT_GE(rle, 0);
  EXPECT_EQ(std::u16string(reg.EntryAt(bmp)->description), u"Windows bitmap format");
  EXPECT_EQ(std::u16string(reg.EntryAt(dib)->description), u"Windows Device Independent bitmap");
  EXPECT_EQ(std::u16string(reg.EntryAt(rle)->description), u"Windows RLE compressed bitmap");

  const char16_t* name = nullptr;
  uint32_t mask = 0;
  uint8_t kind = 9;
  ASSERT_TRUE(reg.GetWriterOption(bmp, 0, &name, &mask, &kind));
  EXPECT_EQ(std::u16string(name), u"Normal");
  EXPECT_EQ(mask, 0x5089u);
  EXPECT_EQ(kind, 0);
  ASSERT_TRUE(reg.GetWriterOption(bmp, 1, &name, &mask, &kind));
  EXPECT_EQ(std::u16string(name), u"RLE compressed");
  EXPECT_EQ(mask, 0x88u);
  EXPECT_EQ(kind, 0);
  EXPECT_FALSE(reg.GetWriterOption(bmp, 2, &name, &mask, &kind));
  EXPECT_FALSE(reg.GetWriterOption(dib, 0, &name, &mask, &kind));

  // Only "bmp" writes: a .dib output path finds no writable entry.
  rgIFileWriter* writer = nullptr;
  EXPECT_EQ(reg.CreateWriterForFile(&writer, u"/tmp/out.dib", -1), RG_E_UNKNOWNFORMAT);
  EXPECT_EQ(writer, nullptr);
}

// ---- probe and header variants ---------------------------------------------------------------

TEST(BmpProbe, AcceptsAndRefuses) {
  Recipe s;
  s.pixels = PadRows({{1, 2, 3}});
  std::vector<uint8_t> good = Build(s);
  EXPECT_EQ(Decode(good).probe, RG_OK);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    EngineResult expected;
  };
  std::vector<uint8_t> noBM = good;
  noBM[1] = 'X';
  std::vector<uint8_t> size64 = good;
  size64[14] = 64;  // an OS/2 2.x header
  std::vector<uint8_t> arrayNoBM = {'B', 'A'};
  arrayNoBM.resize(60, 0);
  const Case cases[] = {
      {"empty", {}, RG_E_UNKNOWNFORMAT},
      {"too short for the header size", std::vector<uint8_t>(good.begin(), good.begin() + 17),
       RG_E_UNKNOWNFORMAT},
      {"no BM", noBM, RG_E_UNKNOWNFORMAT},
      {"BA without BM", arrayNoBM, RG_E_UNKNOWNFORMAT},
      {"header size 64", size64, RG_E_UNSUPPORTED},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes).probe, c.expected) << c.name;
}

// A 1x1 bilevel file with a core header is 36 bytes: smaller than any info-header file, and valid.
TEST(BmpRead, TinyCoreHeaderFile) {
  Recipe s;
  s.headerSize = 12;
  s.bits = 1;
  s.palette = {kBlack, kWhite};
  s.pixels = PadRows({{0x80}});
  const std::vector<uint8_t> bytes = Build(s);
  ASSERT_EQ(bytes.size(), 36u);
  Decoded d = Decode(bytes);
  ASSERT_EQ(d.probe, RG_OK);
  ASSERT_EQ(d.info, RG_OK);
  ASSERT_EQ(d.read, RG_OK);
  EXPECT_EQ(d.Bgra(), std::vector<uint32_t>{kWhite});
  EXPECT_EQ(d.reader->GetBitsPerPixel(), 1u);
}

TEST(BmpRead, CoreHeader24BitAndThreeBytePalette) {
  Recipe s;
  s.headerSize = 12;
  s.width = 2;
  s.height = 2;
  s.pixels = PadRows({{0, 0, 255, 0, 255, 0}, {255, 0, 0, 255, 255, 255}});  // bottom row first
  Decoded d = Decode(Build(s));
  ASSERT_EQ(d.read, RG_OK);
  EXPECT_EQ(d.Bgra(), (std::vector<uint32_t>{kBlue, kWhite, kRed, kGreen}));

  Recipe p;
  p.headerSize = 12;
  p.bits = 8;
  p.width = 3;
  p.palette = {kRed, kGreen, kBlue};
  p.pixels = PadRows({{2, 0, 1}});
  Decoded q = Decode(Build(p));
  ASSERT_EQ(q.read, RG_OK);
  EXPECT_EQ(q.Bgra(), (std::vector<uint32_t>{kBlue, kRed, kGreen}));
}

// 1, 4 and 8 bits at odd widths, bottom-up and top-down.
TEST(BmpRead, IndexedRowsAllDepths) {
  const uint32_t width = 13, height = 3;
  std::vector<uint32_t> palette(256);
  for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u | (i * 0x10305u & 0xFFFFFF);
  for (uint16_t bits : {1, 4, 8}) {
    for (bool topDown : {false, true}) {
      const uint32_t colours = 1u << bits;
      std::vector<uint8_t> expected(width * height);
      for (uint32_t i = 0; i < expected.size(); ++i) expected[i] = (i * 7 + 3) % colours;
      std::vector<std::vector<uint8_t>> fileRows;
      for (uint32_t r = 0; r < height; ++r) {
        const uint32_t y = topDown ? r : height - 1 - r;
        std::vector<uint8_t> row((width * bits + 7) / 8, 0);
        for (uint32_t x = 0; x < width; ++x) {
          const uint32_t v = expected[y * width + x];
          const uint32_t bit = x * bits;
          row[bit / 8] |= uint8_t(v << (8 - bits - bit % 8));
        }
        fileRows.push_back(row);
      }
      Recipe s;
      s.width = width;
      s.height = topDown ? -int32_t(height) : int32_t(height);
      s.bits = bits;
      s.palette.assign(palette.begin(), palette.begin() + colours);
      s.pixels = PadRows(fileRows);
      Decoded d = Decode(Build(s));
      ASSERT_EQ(d.read, RG_OK) << bits;
      EXPECT_EQ(d.reader->GetHeight(), height);
      EXPECT_EQ(d.Indexes(), expected) << "bits " << bits << " top-down " << topDown;
      EXPECT_EQ(d.image->Palette()[colours - 1], palette[colours - 1]);
    }
  }
}

TEST(BmpRead, SixteenBitWithoutFieldsIs555) {
  Recipe s;
  s.bits = 16;
  s.width = 3;
  // 0x7C00 red 31, 0x03E0 green 31, 0x801F blue 31 with the unused top bit set.
  s.pixels = PadRows({{0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x80}});
  Decoded d = Decode(Build(s));
  ASSERT_EQ(d.read, RG_OK);
  EXPECT_EQ(d.Bgra(), (std::vector<uint32_t>{0xFFF80000u, 0xFF00F800u, 0xFF0000F8u}));
  EXPECT_EQ(d.image->GetAlphaMode(), AM_NONE);
}

TEST(BmpRead, SixteenBitFieldsBehindA40ByteHeaderRead565) {
  Recipe s;
  s.bits = 16;
  s.compression = 3;
  s.width = 2;
  s.masks = {0xF800, 0x7E0, 0x1F};
  s.pixels = PadRows({{0x00, 0xF8, 0xE0, 0x07}});  // red 31, green 63
  Decoded d = Decode(Build(s));
  ASSERT_EQ(d.read, RG_OK);
  EXPECT_EQ(d.Bgra(), (std::vector<uint32_t>{0xFFF80000u, 0xFF00FC00u}));
}

// The masks 0xFF0000, 0xFF00, 0xFF on a 16-bit file are bit fields like any other: red lies
// outside the pixel, green is the high byte, blue the low byte. Only 32-bit files are plain bytes.
TEST(BmpRead, PlainByteMasksOn16BitsAreBitFields) {
  Recipe s;
  s.bits = 16;
  s.compression = 3;
  s.width = 2;
  s.masks = {0xFF0000, 0xFF00, 0xFF};
  s.pixels = PadRows({{0x34, 0x12, 0x78, 0x56}});
  Decoded d = Decode(Build(s));
  ASSERT_EQ(d.read, RG_OK);
  EXPECT_EQ(d.Bgra(), (std::vector<uint32_t>{0xFF001234u, 0xFF005678u}));
}

TEST(BmpRead, WideAndOddMasks) {
  // 10-10-10 masks keep each channel's top 8 bits; an empty mask gives 0.
  Recipe s;
  s.bits = 32;
  s.compression = 3;
  s.width = 1;
  s.masks = {0x3FF00000, 0xFFC00, 0};
  const uint32_t px = (0x3FFu << 20) | (0x155u << 10) | 0x3FF;
  s.pixels = PadRows({{uint8_t(px), uint8_t(px >> 8), uint8_t(px >> 16), uint8_t(px >> 24)}});
  Decoded d = Decode(Build(s));
  ASSERT_EQ(d.read, RG_OK);
  EXPECT_EQ(d.Bgra(), std::vector<uint32_t>{0xFFFF5500u});
}

TEST(BmpRead, ThirtyTwoBitAlphaByContent) {
  Recipe s;
  s.bits = 32;
  s.width = 2;
  s.pixels = PadRows({{10, 20, 30, 0, 40, 50, 60, 0}});
  Decoded opaque = Decode(Build(s));
  ASSERT_EQ(opaque.read, RG_OK);
  EXPECT_EQ(opaque.image->GetAlphaMode(), AM_NONE);
  EXPECT_EQ(opaque.Bgra(), (std::vector<uint32_t>{0xFF1E140Au, 0xFF3C3228u}));

  s.pixels[7] = 0x80;
  Decoded straight = Decode(Build(s));
  ASSERT_EQ(straight.read, RG_OK);
  EXPECT_EQ(straight.image->GetAlphaMode(), AM_STRAIGHT);
  EXPECT_EQ(straight.Bgra(), (std::vector<uint32_t>{0x001E140Au, 0x803C3228u}));

  // From a 56-byte header on, the header decides: without an alpha mask the pixels are opaque.
  s.headerSize = 108;
  Decoded v4 = Decode(Build(s));
  ASSERT_EQ(v4.read, RG_OK);
  EXPECT_EQ(v4.image->GetAlphaMode(), AM_NONE);
  EXPECT_EQ(v4.Bgra()[1], 0xFF3C3228u);
}

TEST(BmpRead, AlphaMasks) {
  struct Case {
    const char* name;
    std::vector<uint32_t> masks;
    uint32_t expected;
    AlphaMode mode;
  };
  // Stored bytes 0x11 0x22 0x33 0x44.
  const Case cases[] = {
      {"plain with alpha", {0xFF0000, 0xFF00, 0xFF, 0xFF000000u}, 0x44332211u, AM_STRAIGHT},
      {"plain without alpha", {0xFF0000, 0xFF00, 0xFF, 0}, 0xFF332211u, AM_NONE},
      {"RGBA order", {0xFF, 0xFF00, 0xFF0000, 0xFF000000u}, 0x44112233u, AM_STRAIGHT},
  };
  for (const Case& c : cases) {
    Recipe s;
    s.headerSize = 124;
    s.bits = 32;
    s.compression = 3;
    s.masks = c.masks;
    s.pixels = {0x11, 0x22, 0x33, 0x44};
    Decoded d = Decode(Build(s));
    ASSERT_EQ(d.read, RG_OK) << c.name;
    EXPECT_EQ(d.Bgra(), std::vector<uint32_t>{c.expected}) << c.name;
    EXPECT_EQ(d.image->GetAlphaMode(), c.mode) << c.name;
  }
}

TEST(BmpRead, FieldsDensityCompressionAndBitmapArrayPrefix) {
  Recipe s;
  s.width = 2;
  s.ppmX = 3780;
  s.ppmY = 2835;
  s.pixels = PadRows({{1, 2, 3, 4, 5, 6}});
  Decoded d = Decode(Build(s));
  ASSERT_EQ(d.read, RG_OK);
  EXPECT_EQ(Field(d.reader, TF_PIXELDENSITY), u"3780 x 2835 ppm");
  EXPECT_EQ(Field(d.reader, TF_COMPRESSION), u"None");
  EXPECT_EQ(Field(d.reader, TF_FILEFORMAT), u"Windows bitmap format");
  EXPECT_EQ(Field(d.reader, TF_DIMENSIONS), u"24");

  s.ppmY = 0;  // one value missing: no field
  Decoded half = Decode(Build(s));
  ASSERT_EQ(half.info, RG_OK);
  EXPECT_FALSE(half.reader->Has(TF_PIXELDENSITY));

  // An OS/2 bitmap array: the data offset still counts from the start of the file.
  s.arrayPrefix = true;
  Decoded array = Decode(Build(s));
  ASSERT_EQ(array.read, RG_OK);
  EXPECT_EQ(array.Bgra(), (std::vector<uint32_t>{0xFF030201u, 0xFF060504u}));

  // The "BM" header 28 bytes in.
  std::vector<uint8_t> plain = Build(s);
  plain.insert(plain.begin() + 14, 14, 0);
  plain[14 + 14 + 10] += 14;  // data offset
  Decoded late = Decode(plain);
  ASSERT_EQ(late.read, RG_OK);
  EXPECT_EQ(late.Bgra(), (std::vector<uint32_t>{0xFF030201u, 0xFF060504u}));
}

// ---- run-length data made by hand --------------------------------------------------------------

const std::vector<uint32_t> kPalette16 = {0xFF000010u, 0xFF102030u, 0xFF203040u, 0xFF304050u,
                                          0xFF405060u, 0xFF506070u, 0xFF607080u, 0xFF708090u,
                                          0xFF8090A0u, 0xFF90A0B0u, 0xFFA0B0C0u, 0xFFB0C0D0u,
                                          0xFFC0D0E0u, 0xFFD0E0F0u, 0xFFE0F000u, 0xFFF00010u};

TEST(BmpRle, Rle8RunsAbsoluteDeltaAndEnd) {
  Recipe s;
  s.width = 6;
  s.height = 4;
  s.bits = 8;
  s.compression = 1;
  s.palette = kPalette16;
  s.pixels = {3, 5, 0, 3, 1, 2, 3, 0,  // bottom row: 5 5 5, absolute 1 2 3 (padded)
              0, 0,                    // end of line
              2, 7, 0, 2, 2, 1,        // row 1: 7 7, then right 2 and up 1
              1, 9, 0, 0,              // row 2 at x 4: 9, end of line
              6, 4,                    // row 3: six 4s
              0, 1};                   // end of bitmap
  Decoded d = Decode(Build(s));
  ASSERT_EQ(d.read, RG_OK);
  EXPECT_EQ(Field(d.reader, TF_COMPRESSION), u"RLE");
  // Pixels the delta skipped are index 0.
  const std::vector<uint8_t> expected = {4, 4, 4, 4, 4, 4, 0, 0, 0, 0, 9, 0,
                                         7, 7, 0, 0, 0, 0, 5, 5, 5, 1, 2, 3};
  EXPECT_EQ(d.Indexes(), expected);
}

TEST(BmpRle, Rle4NibblesAndOddAbsoluteRuns) {
  Recipe s;
  s.width = 7;
  s.height = 3;
  s.bits = 4;
  s.compression = 2;
  s.palette = kPalette16;
  s.pixels = {7,    0x12,  // bottom row: 1 2 1 2 1 2 1
              0,    0,    0, 5, 0xAB, 0xCD,
              0xE0, 0,                    // row 1: absolute A B C D E (3 bytes padded to 4)
              2,    0xF3,                 // then F 3
              0,    0,    0, 2, 3,    0,  // row 2: right 3, no rows up
              4,    0x45,                 // 4 5 4 5 from x 3
              0,    1};
  Decoded d = Decode(Build(s));
  ASSERT_EQ(d.read, RG_OK);
  const std::vector<uint8_t> expected = {0,  0,  0, 4, 5, 4, 5, 10, 11, 12, 13,
                                         14, 15, 3, 1, 2, 1, 2, 1,  2,  1};
  EXPECT_EQ(d.Indexes(), expected);
}

TEST(BmpRle, RunsPastTheEdgeAreClippedAndLargeDeltasEnd) {
  Recipe s;
  s.width = 3;
  s.height = 3;
  s.bits = 8;
  s.compression = 1;
  s.palette = kPalette16;
  s.pixels = {255, 6,                       // 255 pixels into a row of 3
              0,   3, 1, 2, 3, 0,           // absolute past the edge
              0,   0, 1, 8, 0, 2, 0, 200};  // up 200 rows: beyond the image, decoding ends
  Decoded d = Decode(Build(s));
  ASSERT_EQ(d.read, RG_OK);
  const std::vector<uint8_t> expected = {0, 0, 0, 8, 0, 0, 6, 6, 6};
  EXPECT_EQ(d.Indexes(), expected);
}

// ---- truncated files ---------------------------------------------------------------------------

// A file cut inside its pixel data keeps its complete rows and reports 0x80040208; the rows it
// lacks are transparent black (colour) or index 0 (palette).
TEST(BmpTruncated, CompleteRowsAreDecoded) {
  Recipe s;
  s.width = 3;
  s.height = 3;
  s.pixels = PadRows(
      {{1, 1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2, 2}, {3, 3, 3, 3, 3, 3, 3, 3, 3}});
  std::vector<uint8_t> bytes = Build(s);
  bytes.resize(bytes.size() - 12 + 8);  // the third row has 8 of its 9 bytes
  Decoded d = Decode(bytes);
  ASSERT_EQ(d.info, RG_OK);
  EXPECT_EQ(d.read, RG_E_CORRUPT);
  ASSERT_NE(d.image, nullptr);
  const std::vector<uint32_t> px = d.Bgra();
  EXPECT_EQ(px[0], 0u);           // top row missing
  EXPECT_EQ(px[3], 0xFF020202u);  // middle row: second file row
  EXPECT_EQ(px[6], 0xFF010101u);

  // The last row without its padding is complete.
  std::vector<uint8_t> unpadded = Build(s);
  unpadded.resize(unpadded.size() - 3);
  EXPECT_EQ(Decode(unpadded).read, RG_OK);
}

TEST(BmpTruncated, IndexedAndRunLengthData) {
  Recipe s;
  s.width = 4;
  s.height = 2;
  s.bits = 8;
  s.palette = kPalette16;
  s.pixels = PadRows({{1, 2, 3, 4}, {5, 6, 7, 8}});
  std::vector<uint8_t> bytes = Build(s);
  bytes.resize(bytes.size() - 2);
  Decoded d = Decode(bytes);
  EXPECT_EQ(d.read, RG_E_CORRUPT);
  EXPECT_EQ(d.Indexes(), (std::vector<uint8_t>{0, 0, 0, 0, 1, 2, 3, 4}));

  Recipe r = s;
  r.compression = 1;
  r.pixels = {4, 9, 0, 0, 0, 4, 1, 2};  // second row's absolute run cut after two bytes
  Decoded rle = Decode(Build(r));
  EXPECT_EQ(rle.read, RG_E_CORRUPT);
  EXPECT_EQ(rle.Indexes(), (std::vector<uint8_t>{1, 2, 0, 0, 9, 9, 9, 9}));

  // Data that ends after the last row without an end-of-bitmap code is complete.
  r.pixels = {4, 9, 0, 0, 4, 3};
  EXPECT_EQ(Decode(Build(r)).read, RG_OK);
}

// The alpha scan of a 32-bit file stops at the end of the data (the bytes are held in a block of
// exactly their size, so a read past it is caught by AddressSanitizer).
TEST(BmpTruncated, AlphaScanStaysInsideTheData) {
  Recipe s;
  s.bits = 32;
  s.width = 2;
  s.height = 4;
  s.pixels = PadRows({{1, 2, 3, 0, 4, 5, 6, 0}});
  Decoded d = Decode(Build(s));
  EXPECT_EQ(d.read, RG_E_CORRUPT);
  EXPECT_EQ(d.Bgra()[6], 0xFF030201u);
}

// ---- hostile and unsupported headers --------------------------------------------------------

TEST(BmpMalformed, HeadersGiveErrorsNotCrashes) {
  struct Case {
    const char* name;
    Recipe recipe;
    size_t cut;         // bytes kept (0: all)
    EngineResult info;  // ReadInfo's result
    EngineResult read;  // ReadImage's result when ReadInfo succeeded
  };
  auto base = [] {
    Recipe s;
    s.width = 2;
    s.height = 2;
    s.pixels = PadRows({{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}});
    return s;
  };
  auto with = [&](auto change) {
    Recipe s = base();
    change(s);
    return s;
  };
  const Case cases[] = {
      {"header cut", base(), 14 + 30, RG_E_CORRUPT, 0},
      {"124-byte header beyond the file", with([](Recipe& s) {
         s.headerSize = 124;
         s.pixels.clear();
       }),
       14 + 60, RG_E_CORRUPT, 0},
      {"masks behind a 40-byte header missing", with([](Recipe& s) {
         s.bits = 32;
         s.compression = 3;
         s.pixels.clear();
       }),
       14 + 40 + 8, RG_E_CORRUPT, 0},
      {"planes 2", with([](Recipe& s) { s.planes = 2; }), 0, RG_E_UNSUPPORTED, 0},
      {"width 0", with([](Recipe& s) { s.width = 0; }), 0, RG_E_CORRUPT, 0},
      {"height 0", with([](Recipe& s) { s.height = 0; }), 0, RG_E_CORRUPT, 0},
      {"negative width", with([](Recipe& s) { s.width = -2; }), 0, RG_E_CORRUPT, 0},
      {"height INT_MIN", with([](Recipe& s) { s.height = INT_MIN; }), 0, RG_E_CORRUPT, 0},
      {"width above 2^24", with([](Recipe& s) { s.width = (1 << 24) + 1; }), 0, RG_E_CORRUPT, 0},
      {"2^32 pixels", with([](Recipe& s) {
         s.width = 1 << 16;
         s.height = 1 << 16;
       }),
       0, RG_E_CORRUPT, 0},
      {"core header 65535 x 65535", with([](Recipe& s) {
         s.headerSize = 12;
         s.width = 65535;
         s.height = 65535;
       }),
       0, RG_E_CORRUPT, 0},
      {"2 bits", with([](Recipe& s) { s.bits = 2; }), 0, RG_E_UNSUPPORTED, 0},
      {"0 bits", with([](Recipe& s) { s.bits = 0; }), 0, RG_E_UNSUPPORTED, 0},
      {"RLE8 at 24 bits", with([](Recipe& s) { s.compression = 1; }), 0, RG_E_UNSUPPORTED, 0},
      {"bit fields at 24 bits", with([](Recipe& s) {
         s.compression = 3;
         s.masks = {1, 2, 4};
       }),
       0, RG_E_UNSUPPORTED, 0},
      {"JPEG compression", with([](Recipe& s) { s.compression = 4; }), 0, RG_E_UNSUPPORTED, 0},
      {"compression 0xFFFFFFFF", with([](Recipe& s) { s.compression = 0xFFFFFFFFu; }), 0,
       RG_E_UNSUPPORTED, 0},
      {"data offset beyond the file", with([](Recipe& s) {
         s.dataOffset = 1000;
         s.pixels.clear();
       }),
       0, RG_OK, RG_E_CORRUPT},
      {"data offset 0xFFFFFFFF", with([](Recipe& s) { s.storedOffset = 0xFFFFFFFFu; }), 0, RG_OK,
       RG_E_CORRUPT},
      {"no pixel data", with([](Recipe& s) { s.pixels.clear(); }), 0, RG_OK, RG_E_CORRUPT},
      // A palette picture whose pixel data start before its first palette entry ends.
      {"8-bit pixels where the palette should be", with([](Recipe& s) {
         s.bits = 8;
         s.palette.clear();
         s.pixels = PadRows({{1, 1}, {1, 1}});
       }),
       0, RG_E_CORRUPT, 0},
      {"4-bit pixels inside the header", with([](Recipe& s) {
         s.bits = 4;
         s.palette = {kRed, kRed};
         s.pixels = PadRows({{0x11}, {0x11}});
         s.storedOffset = 14 + 20;
       }),
       0, RG_E_CORRUPT, 0},
      {"1-bit pixels two bytes into a core palette", with([](Recipe& s) {
         s.headerSize = 12;
         s.bits = 1;
         s.palette = {kRed, kRed};
         s.pixels = PadRows({{0xC0}, {0xC0}});
         s.storedOffset = 14 + 12 + 2;
       }),
       0, RG_E_CORRUPT, 0},
      {"8-bit pixels behind a palette of one entry", with([](Recipe& s) {
         s.bits = 8;
         s.palette = {kRed};
         s.pixels = PadRows({{0, 0}, {0, 0}});
       }),
       0, RG_OK, RG_OK},
      {"RLE delta cut", with([](Recipe& s) {
         s.bits = 8;
         s.compression = 1;
         s.palette = {kRed};
         s.pixels = {0, 2, 1};
       }),
       0, RG_OK, RG_E_CORRUPT},
      {"RLE without any data", with([](Recipe& s) {
         s.bits = 4;
         s.compression = 2;
         s.palette = {kRed};
         s.pixels.clear();
       }),
       0, RG_OK, RG_E_CORRUPT},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = Build(c.recipe);
    if (c.cut && c.cut < bytes.size()) bytes.resize(c.cut);
    Decoded d = Decode(bytes);
    ASSERT_EQ(d.probe, RG_OK) << c.name;
    EXPECT_EQ(d.info, c.info) << c.name;
    if (Succeeded(c.info)) {
      EXPECT_EQ(d.read, c.read) << c.name;
    }
  }
}

// ---- progress and abort ------------------------------------------------------------------------

class CountingProgress : public rgIProgress {
 public:
  std::vector<std::pair<uint32_t, uint32_t>> calls;
  void Progress(uint32_t done, uint32_t total) override { calls.emplace_back(done, total); }
  void Started() override {}
};

TEST(BmpRead, ProgressEvery32RowsAndAbort) {
  Recipe s;
  s.width = 1;
  s.height = 100;
  s.pixels.assign(400, 7);
  const std::vector<uint8_t> bytes = Build(s);
  rgMemoryBlock* source = rgMemoryBlock::CreateCopy(bytes.data(), uint32_t(bytes.size()), u"p.bmp");
  RegisterBmpFormat();
  rgIFileReader* reader = GetBmpEntry()->createReader(source, GetBmpEntry());
  source->Release();
  ASSERT_EQ(reader->ReadInfo(nullptr), RG_OK);
  rgImage* image = nullptr;
  ASSERT_EQ(CreateImageForReader(reader, &image, false, false), RG_OK);
  auto* progress = new CountingProgress;
  EXPECT_EQ(reader->ReadImage(image, false, progress, nullptr), RG_OK);
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {32, 100}, {64, 100}, {96, 100}, {100, 100}};
  EXPECT_EQ(progress->calls, expected);

  uint8_t abort = 1;
  EXPECT_EQ(reader->ReadImage(image, false, nullptr, &abort), RG_E_CANCELLED);
  progress->Release();
  image->Release();
  reader->Release();
}

}  // namespace

// ---- committed fixtures ------------------------------------------------------------------------

// Each fixture of tests/data/bmp reads like its reference picture (made by ImageMagick for its own
// files, written from the known pixels for the hand-made ones; see make_fixtures.sh there).
TEST(BmpFixtures, ReadLikeTheirReferences) {
  struct Case {
    const char* name;
    uint32_t rBits, gBits, bBits;  // channel depths the file stores (8: compared whole)
  };
  const Case cases[] = {
      {"im_bmp3_24", 8, 8, 8},         {"im_rle8", 8, 8, 8},        {"im_core_pal4", 8, 8, 8},
      {"im_rgb565", 5, 6, 5},          {"im_argb32", 8, 8, 8},      {"im_bilevel", 8, 8, 8},
      {"hand_rle4", 8, 8, 8},          {"hand_core_tiny", 8, 8, 8}, {"hand_array", 8, 8, 8},
      {"hand_topdown_alpha", 8, 8, 8},
  };
  for (const Case& c : cases) {
    Decoded d = DecodeFile(FixturePath(std::string(c.name) + ".bmp"));
    const Pnm ref = ReadPnm(FixturePath(std::string(c.name) + ".pam"));
    ASSERT_TRUE(ref.ok) << c.name;
    ASSERT_EQ(d.read, RG_OK) << c.name;
    ASSERT_EQ(d.image->Width(), ref.width) << c.name;
    ASSERT_EQ(d.image->Height(), ref.height) << c.name;
    const std::vector<uint32_t> ours = d.Bgra();
    auto scale = [](uint32_t v8, uint32_t bits) {
      if (bits == 8) return v8;
      return ((v8 * ((1u << bits) - 1) + 127) / 255) << (8 - bits);
    };
    const uint32_t keep = ref.hasAlpha ? 0xFFFFFFFFu : 0xFFFFFFu;
    size_t differing = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      const uint32_t t = ref.bgra[i];
      const uint32_t want = scale(t & 0xFF, c.bBits) | scale((t >> 8) & 0xFF, c.gBits) << 8 |
                            scale((t >> 16) & 0xFF, c.rBits) << 16 | (t & 0xFF000000u);
      if ((ours[i] & keep) != (want & keep)) ++differing;
    }
    EXPECT_EQ(differing, 0u) << c.name;
  }
}
