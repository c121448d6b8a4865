// The TARGA reader on hand-made files: the probe's need of the extension, origins, colour maps,
// 16-bit and 32-bit alpha rules, the footer's attributes type, run-length data and hostile
// headers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../../support/FormatTestSupport.h"
#include "formats/codecs/tga/TgaCodec.h"

using namespace fmttest;

namespace {

// A TARGA file described field by field.
struct Tga {
  // The 18 header bytes in file order, with multi-byte fields little-endian; the defaults make a 1
  // × 1 uncompressed 24-bit picture without a colour map.
  uint8_t idLength = 0;
  uint8_t mapType = 0;
  uint8_t imageType = 2;
  uint16_t mapFirst = 0;
  uint16_t mapLength = 0;
  uint8_t mapBits = 0;
  uint16_t width = 1;
  uint16_t height = 1;
  uint8_t depth = 24;
  uint8_t descriptor = 0;
  // map and pixels are written as given, with no check against the header, so tests can make them
  // disagree.
  std::vector<uint8_t> map;
  std::vector<uint8_t> pixels;
  int attributes = -1;  // >= 0: an extension area with this attributes type and a footer
};

std::vector<uint8_t> Build(const Tga& t) {
  // Bytes 8 to 11, the origin, are always zero.
  std::vector<uint8_t> out = {t.idLength, t.mapType, t.imageType,
                              uint8_t(t.mapFirst), uint8_t(t.mapFirst >> 8),
                              uint8_t(t.mapLength), uint8_t(t.mapLength >> 8), t.mapBits,
                              0, 0, 0, 0,
                              uint8_t(t.width), uint8_t(t.width >> 8),
                              uint8_t(t.height), uint8_t(t.height >> 8), t.depth, t.descriptor};
  // The ID field is idLength bytes of 'i' and comes before the map.
  for (int i = 0; i < t.idLength; ++i) out.push_back('i');
  out.insert(out.end(), t.map.begin(), t.map.end());
  out.insert(out.end(), t.pixels.begin(), t.pixels.end());
  if (t.attributes >= 0) {
    // The footer points back to this offset, where the extension area starts.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    std::vector<uint8_t> area(495, 0);
    // The area's first two bytes give its size, 495; every other byte stays zero except the
    // attributes type at 494.
    area[0] = 495 & 0xFF;
    area[1] = 495 >> 8;
    area[494] = static_cast<uint8_t>(t.attributes);
    out.insert(out.end(), area.begin(), area.end());
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(offset >> (8 * i)));
    // Four zero bytes come between the offset and the signature.
    for (int i = 0; i < 4; ++i) out.push_back(0);
    // The signature's 18 bytes include its terminating zero, which makes the footer 26 bytes.
    const char sig[18] = "TRUEVISION-XFILE.";
    out.insert(out.end(), sig, sig + 18);
  }
  return out;
}

class TgaRead : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterTgaFormat(); }
  // The name goes to the probe, which judges the extension as well as the bytes.
  static Decoded Read(const std::vector<uint8_t>& bytes, const char16_t* name = u"image.tga") {
    return DecodeBytes(GetTgaEntry(), bytes, name);
  }
};

// Two rows of two 24-bit pixels (file order).
Tga TwoByTwo(uint8_t descriptor) {
  Tga t;
  t.width = 2;
  t.height = 2;
  t.descriptor = descriptor;
  // Three bytes per pixel in B, G, R order, so the first pixel decodes to 0xFF030201.
  t.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  return t;
}

}  // namespace

TEST_F(TgaRead, ProbeNeedsTheExtension) {
  const std::vector<uint8_t> bytes = Build(TwoByTwo(0));
  struct Case {
    const char16_t* name;
    EngineResult want;
  } cases[] = {
      {u"image.tga", RG_OK},  {u"IMAGE.TGA", RG_OK},  {u"a.TaRgA", RG_OK},
      {u"image.bin", RG_E_UNKNOWNFORMAT}, {u".tga", RG_E_UNKNOWNFORMAT},
      {u"targa", RG_E_UNKNOWNFORMAT},     {u"x.tga.bak", RG_E_UNKNOWNFORMAT},
  };
  // The extension matches in any letter case, but it must end the name and follow a base name.
  for (const Case& c : cases) EXPECT_EQ(Read(bytes, c.name).probe, c.want) << plat::ToUtf8(c.name);
}

TEST_F(TgaRead, ProbeRefusesImpossibleHeaders) {
  struct Case {
    const char* what;
    void (*change)(Tga&);
  } cases[] = {
      {"map entry of 33 bits", [](Tga& t) { t.mapBits = 33; }},
      {"depth 12", [](Tga& t) { t.depth = 12; }},
      {"image type 4", [](Tga& t) { t.imageType = 4; }},
  };
  for (const Case& c : cases) {
    Tga t = TwoByTwo(0);
    c.change(t);
    // These headers fail the probe itself, not only the later reading.
    EXPECT_EQ(Read(Build(t)).probe, RG_E_UNKNOWNFORMAT) << c.what;
  }
  // 18 bytes (a header without a pixel) are too few.
  std::vector<uint8_t> b = Build(TwoByTwo(0));
  // Cut to the header alone.
  b.resize(18);
  EXPECT_EQ(Read(b).probe, RG_E_UNKNOWNFORMAT);
}

TEST_F(TgaRead, BottomLeftOriginIsFlippedTopLeftIsNot) {
  Decoded up = Read(Build(TwoByTwo(0)));
  ASSERT_TRUE(up.Ok());
  // With bit 0x20 clear the origin is bottom-left: the file's first row (bytes 1 to 6) becomes the
  // bottom row, so the picture starts with bytes 7 to 12.
  const std::vector<uint32_t> bottomUp = {0xFF090807u, 0xFF0C0B0Au, 0xFF030201u, 0xFF060504u};
  EXPECT_EQ(up.Bgra(), bottomUp);
  // With 0x20 set the rows keep their file order.
  Decoded down = Read(Build(TwoByTwo(0x20)));
  ASSERT_TRUE(down.Ok());
  const std::vector<uint32_t> topDown = {0xFF030201u, 0xFF060504u, 0xFF090807u, 0xFF0C0B0Au};
  EXPECT_EQ(down.Bgra(), topDown);
}

TEST_F(TgaRead, AlphaRules) {
  struct Case {
    const char* what;
    uint8_t depth;
    uint8_t descriptor;
    int attributes;
    std::vector<uint8_t> pixel;
    uint32_t want;
    AlphaMode mode;
  } cases[] = {
      {"32-bit, 0 alpha bits, no footer", 32, 0, -1, {1, 2, 3, 4}, 0xFF030201u, AM_NONE},
      {"32-bit, 8 alpha bits", 32, 8, -1, {1, 2, 3, 4}, 0x04030201u, AM_STRAIGHT},
      {"32-bit, attributes 3", 32, 0, 3, {1, 2, 3, 4}, 0x04030201u, AM_STRAIGHT},
      {"32-bit, attributes 4", 32, 8, 4, {1, 2, 3, 4}, 0x04030201u, AM_PREMULTIPLIED},
      {"32-bit, attributes 2", 32, 8, 2, {1, 2, 3, 4}, 0xFF030201u, AM_NONE},
      {"16-bit 0x7FFF, 1 alpha bit", 16, 1, -1, {0xFF, 0x7F}, 0x00FFFFFFu, AM_STRAIGHT},
      {"16-bit 0x7FFF, no alpha bits", 16, 0, -1, {0xFF, 0x7F}, 0xFFFFFFFFu, AM_NONE},
      {"16-bit 0x8001, 1 alpha bit", 16, 1, -1, {0x01, 0x80}, 0xFF000008u, AM_STRAIGHT},
      {"15-bit 0x03E0 (green)", 15, 0, -1, {0xE0, 0x03}, 0xFF00FF00u, AM_NONE},
  };
  // The descriptor's low bits give the alpha bits, and an attributes type in the footer overrides
  // them: 3 gives straight alpha even with 0 bits, 4 gives premultiplied, 2 ignores the fourth
  // byte; with neither, a 32-bit pixel is opaque.
  for (const Case& c : cases) {
    Tga t;
    t.depth = c.depth;
    t.descriptor = c.descriptor;
    t.attributes = c.attributes;
    // 5-bit fields widen so that 31 becomes 0xFF and 1 becomes 0x08; the top bit of a 16-bit pixel
    // is alpha only when the descriptor declares 1 alpha bit.
    t.pixels = c.pixel;
    Decoded d = Read(Build(t));
    ASSERT_TRUE(d.Ok()) << c.what << std::hex << " " << d.info << " " << d.read;
    EXPECT_EQ(d.Bgra()[0], c.want) << c.what;
    EXPECT_EQ(d.image->GetAlphaMode(), c.mode) << c.what;
  }
}

TEST_F(TgaRead, ColourMaps) {
  // Entries 0 and 1 from the map, starting at entry 2 of the palette.
  struct Case {
    const char* what;
    uint8_t bits;
    std::vector<uint8_t> map;
    uint32_t e0, e1;
    AlphaMode mode;
  } cases[] = {
      {"24-bit", 24, {10, 20, 30, 40, 50, 60}, 0xFF1E140Au, 0xFF3C3228u, AM_NONE},
      {"32-bit", 32, {10, 20, 30, 7, 40, 50, 60, 8}, 0x071E140Au, 0x083C3228u, AM_STRAIGHT},
      {"15-bit", 15, {0x1F, 0x00, 0x00, 0x7C}, 0xFF0000F8u, 0xFFF80000u, AM_NONE},
      {"16-bit", 16, {0x1F, 0x80, 0x00, 0x7C}, 0xFF0000F8u, 0xFFF80000u, AM_NONE},
  };
  // The map's first entry is palette entry 2 (mapFirst), so pixel values 2 and 3 pick map entries
  // 0 and 1; the 5-byte ID is skipped before the map.
  for (const Case& c : cases) {
    Tga t;
    t.mapType = 1;
    t.imageType = 1;
    t.mapFirst = 2;
    t.mapLength = 2;
    t.mapBits = c.bits;
    t.map = c.map;
    t.depth = 8;
    t.width = 3;
    t.idLength = 5;
    t.pixels = {2, 3, 2};
    Decoded d = Read(Build(t));
    ASSERT_TRUE(d.Ok()) << c.what << std::hex << " " << d.info << " " << d.read;
    // Map entries of 15 or 16 bits widen 31 to 0xF8, not to 0xFF as direct pixels do, and the top
    // bit of a 16-bit entry gives no alpha.
    EXPECT_EQ(d.Bgra(), (std::vector<uint32_t>{c.e0, c.e1, c.e0})) << c.what;
    // Here the alpha mode comes from the reader, not from the image.
    EXPECT_EQ(d.reader->GetAlphaMode(), c.mode) << c.what;
  }
}

TEST_F(TgaRead, GreyReadsAsGrey) {
  Tga t;
  t.imageType = 3;
  t.depth = 8;
  t.width = 3;
  t.pixels = {0, 100, 255};
  Decoded d = Read(Build(t));
  ASSERT_TRUE(d.Ok());
  // Grey is kept as one luminance channel with no palette.
  EXPECT_EQ(d.image->Format(), PF_L);
  EXPECT_EQ(d.Indexes().size(), 0u);
  EXPECT_EQ(d.Bgra(), (std::vector<uint32_t>{0xFF000000u, 0xFF646464u, 0xFFFFFFFFu}));
}

TEST_F(TgaRead, RunLengthPacketsCrossRowsAndAreCutAtTheEnd) {
  // 3 x 2 grey: a run of 4 (crossing the row end), a literal of 2; then a stray run behind.
  Tga g;
  g.imageType = 11;
  g.depth = 8;
  g.width = 3;
  g.height = 2;
  g.descriptor = 0x20;
  // 0x83 is a run packet (high bit set) of 3 + 1 pixels and 0x01 a literal of 1 + 1; the run fills
  // row 0 and the first pixel of row 1, and the trailing 0xFF packet comes after the last pixel
  // and changes nothing.
  g.pixels = {0x83, 9, 0x01, 5, 6, 0xFF, 7};
  Decoded d = Read(Build(g));
  ASSERT_TRUE(d.Ok()) << std::hex << d.info << " " << d.read;
  EXPECT_EQ(d.Indexes().size(), 0u);
  std::vector<uint32_t> want;
  for (uint32_t v : {9, 9, 9, 9, 5, 6}) want.push_back(v * 0x010101u | 0xFF000000u);
  EXPECT_EQ(d.Bgra(), want);

  // 24-bit, bottom-up: a run of 3 then a run of 200 that runs far past the image.
  Tga c;
  c.imageType = 10;
  c.width = 2;
  c.height = 2;
  // 0x82 repeats 1,2,3 three times and 0xC7 repeats 4,5,6, but only one pixel is left to fill; in
  // file order the rows are {A, A} and {A, B}, and bottom-up the second becomes the top row.
  c.pixels = {0x82, 1, 2, 3, 0xC7, 4, 5, 6};
  Decoded e = Read(Build(c));
  ASSERT_TRUE(e.Ok()) << std::hex << e.info << " " << e.read;
  EXPECT_EQ(e.Bgra(), (std::vector<uint32_t>{0xFF030201u, 0xFF060504u, 0xFF030201u, 0xFF030201u}));

  // Data that end before the last pixel.
  c.pixels = {0x82, 1, 2, 3};
  // The run covers 3 of the 4 pixels and nothing follows, so the header passes and only the read
  // fails.
  EXPECT_EQ(Read(Build(c)).read, RG_E_CORRUPT);
  // A literal of 2 needs 6 bytes and 5 are given.
  c.pixels = {0x01, 1, 2, 3, 4, 5};  // a literal packet cut inside its second pixel
  EXPECT_EQ(Read(Build(c)).read, RG_E_CORRUPT);
  // Only 5 of the 6 grey pixels are given.
  g.pixels = {0x83, 9, 0x01, 5};
  EXPECT_EQ(Read(Build(g)).read, RG_E_CORRUPT);
}

// Each case passes the probe and fails when the header is read, with the stated result.
TEST_F(TgaRead, HeaderFailures) {
  struct Case {
    const char* what;
    void (*change)(Tga&);
    EngineResult want;
  } cases[] = {
      {"interleaved", [](Tga& t) { t.descriptor = 0x40; }, RG_E_UNSUPPORTED},
      {"right-to-left", [](Tga& t) { t.descriptor = 0x10; }, RG_E_UNSUPPORTED},
      {"right-to-left, top-down", [](Tga& t) { t.descriptor = 0x30; }, RG_E_UNSUPPORTED},
      {"map type 2", [](Tga& t) { t.mapType = 2; }, RG_E_UNSUPPORTED},
      {"map type 1 without entries", [](Tga& t) { t.mapType = 1; }, RG_E_UNSUPPORTED},
      {"true colour with a map",
       [](Tga& t) {
         t.mapType = 1;
         t.mapLength = 1;
         t.mapBits = 24;
         t.map = {0, 0, 0};
       },
       RG_E_UNSUPPORTED},
      {"map entries of 8 bits",
       [](Tga& t) {
         t.mapType = 1;
         t.imageType = 1;
         t.depth = 8;
         t.mapLength = 1;
         t.mapBits = 8;
         t.map = {0};
       },
       RG_E_UNSUPPORTED},
      {"map past the end",
       [](Tga& t) {
         t.mapType = 1;
         t.imageType = 1;
         t.depth = 8;
         // 60000 entries of 4 bytes, 240000 bytes, lie far beyond the file.
         t.mapLength = 60000;
         t.mapBits = 32;
       },
       RG_E_CORRUPT},
      {"colour-mapped of 16 bits",
       [](Tga& t) {
         t.mapType = 1;
         t.imageType = 1;
         t.depth = 16;
         t.mapLength = 1;
         t.mapBits = 24;
         t.map = {0, 0, 0};
       },
       RG_E_CORRUPT},
      {"colour-mapped without a map", [](Tga& t) { t.imageType = 1, t.depth = 8; }, RG_E_CORRUPT},
      {"true colour of 8 bits", [](Tga& t) { t.depth = 8; }, RG_E_CORRUPT},
      {"grey and alpha of 16 bits", [](Tga& t) { t.imageType = 3, t.depth = 16; }, RG_E_UNSUPPORTED},
      {"grey and alpha of 16 bits, run-length",
       [](Tga& t) { t.imageType = 11, t.depth = 16; }, RG_E_UNSUPPORTED},
      {"grey of 24 bits", [](Tga& t) { t.imageType = 3, t.depth = 24; }, RG_E_CORRUPT},
      {"no image data", [](Tga& t) { t.imageType = 0; }, RG_E_UNSUPPORTED},
      {"data far too long", [](Tga& t) { t.pixels.resize(2000); }, RG_E_UNSUPPORTED},
      {"zero width", [](Tga& t) { t.width = 0; }, RG_E_CORRUPT},
      {"65535 x 65535", [](Tga& t) { t.width = t.height = 65535; }, RG_E_CORRUPT},
      {"ID past the end", [](Tga& t) { t.idLength = 255, t.pixels.clear(); }, RG_E_CORRUPT},
  };
  for (const Case& c : cases) {
    Tga t;
    // The default is one 24-bit pixel, and each change starts from it.
    t.pixels = {1, 2, 3};
    c.change(t);
    std::vector<uint8_t> b = Build(t);
    // Cut to 40 bytes, so the 255 ID bytes run past the end.
    if (std::string(c.what) == "ID past the end") b.resize(40);
    Decoded d = Read(b);
    ASSERT_EQ(d.probe, RG_OK) << c.what;
    EXPECT_EQ(d.info, c.want) << c.what;
  }
}

TEST_F(TgaRead, ShortRawDataKeepTheirRowsAndReportDamage) {
  // Two rows of two pixels declared (bottom-up), one and a half rows present.
  Tga t;
  t.width = 2;
  t.height = 2;
  // Nine bytes make one whole row of two pixels and one pixel of the next.
  t.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  Decoded d = Read(Build(t));
  ASSERT_EQ(d.info, RG_OK);
  EXPECT_EQ(d.read, RG_E_CORRUPT);
  ASSERT_NE(d.image, nullptr);
  const std::vector<uint32_t> px = d.Bgra();
  ASSERT_EQ(px.size(), 4u);
  // The file's first row is the picture's bottom row; the top row is blank.
  EXPECT_EQ(px[2], 0xFF030201u);
  EXPECT_EQ(px[3], 0xFF060504u);
  EXPECT_EQ(px[0], 0u);
  EXPECT_EQ(px[1], 0u);
}

// 32-bit pixels whose fourth byte is no alpha are opaque in the rows the file holds; the rows it
// never reached stay blank and transparent, in either origin.
TEST_F(TgaRead, ShortThirtyTwoBitDataAreOpaqueOnlyWhereTheyReach) {
  struct Case {
    const char* what;
    uint8_t descriptor;
    std::vector<uint32_t> want;  // top-down
  } cases[] = {
      {"bottom-up", 0, {0, 0, 0, 0, 0xFF030201u, 0xFF070605u}},
      {"top-down", 0x20, {0xFF030201u, 0xFF070605u, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Three rows of two pixels declared, one and a half present.
    Tga t;
    t.width = 2;
    t.height = 3;
    t.depth = 32;
    t.descriptor = c.descriptor;
    // Four bytes per pixel with 9 as the fourth byte and no alpha bits, so the fourth byte does
    // not become alpha; three pixels make one whole row and half of the next.
    t.pixels = {1, 2, 3, 9, 5, 6, 7, 9, 10, 11, 12, 9};
    Decoded d = Read(Build(t));
    ASSERT_EQ(d.info, RG_OK) << c.what;
    // The header stage passes and only the pixel read reports damage.
    EXPECT_EQ(d.read, RG_E_CORRUPT) << c.what;
    ASSERT_NE(d.image, nullptr) << c.what;
    EXPECT_EQ(d.Bgra(), c.want) << c.what;
  }
}

TEST_F(TgaRead, HugeRunLengthImageWithLittleDataFails) {
  // 16000 x 16000 declared, one packet present: fewer bytes than the shortest encoding of the
  // picture, refused before any allocation.
  Tga t;
  t.imageType = 10;
  t.width = 16000;
  t.height = 16000;
  t.depth = 32;
  // A run packet covers at most 128 pixels, so 16000 × 16000 = 256,000,000 pixels need at least
  // 2,000,000 packets of 5 bytes, and only one is given.
  t.pixels = {0xFF, 1, 2, 3, 4};
  Decoded d = Read(Build(t));
  // The refusal comes at the header stage (info), not while pixels are read.
  EXPECT_EQ(d.info, RG_E_CORRUPT);
}
