// The reader on files built here entry by entry: page chains, layouts, sample formats, metadata,
// and damaged or hostile structures.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "TiffTestUtil.h"
#include "core/pixel/PixelConvert.h"
#include "formats/framework/MemoryShare.h"
#include "platform/WString.h"

namespace {

using namespace tifftest;

// Values wrap modulo 256, so Ramp(32, 17) gives 255 at index 15 and 16 at index 16.
std::vector<uint8_t> Ramp(size_t n, uint32_t step = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * step);
  return v;
}

std::string Field(const Decoded& d, TextField f) {
  // Yields an empty string both when there is no reader and when the field is absent, so tests
  // compare against "" for "no field".
  const char16_t* t = d.reader ? d.reader->Get(f) : nullptr;
  return t ? plat::ToUtf8(t) : std::string();
}

// A grey page of w x h with values (x + y * w) & 255.
void GreyPage(Builder& b, uint32_t w, uint32_t h) { AddStripPage(b, w, h, 1, 8, 1, Ramp(size_t{w} * h)); }

// Each case gives the expected probe result and, only when the probe accepts, the expected
// ReadInfo result; the info value of rejected cases is never checked.
TEST(TiffProbe, Signatures) {
  struct Case {
    std::vector<uint8_t> bytes;
    EngineResult probe;
    EngineResult info;  // when the probe accepts
  } cases[] = {
      {{'I', 'I', 42, 0, 8, 0, 0, 0}, RG_OK, RG_E_CORRUPT},
      {{'M', 'M', 0, 42, 0, 0, 0, 8}, RG_OK, RG_E_CORRUPT},
      // BigTIFF is recognised by its header and refused as a variant.
      {{'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}, RG_OK, RG_E_UNSUPPORTED},
      {{'M', 'M', 0, 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16}, RG_OK, RG_E_UNSUPPORTED},
      {{'I', 'I', 43, 0, 4, 0, 0, 0}, RG_E_UNKNOWNFORMAT, 0},
      {{'M', 'M', 42, 0, 0, 0, 0, 8}, RG_E_UNKNOWNFORMAT, 0},
      {{'I', 'I', 42}, RG_E_UNKNOWNFORMAT, 0},
  };
  // The classic headers point at an IFD at offset 8 in an 8-byte file, so info fails as corrupt.
  // The 43-headers with an offset size of 8 are BigTIFF and are unsupported. A 43-header with size
  // 4, a byte-order mark that does not match the 42, and a 3-byte file are all rejected by the
  // probe.
  for (const Case& c : cases) {
    Decoded d = Decode(c.bytes);
    EXPECT_EQ(d.probe, c.probe);
    if (c.probe == RG_OK) {
      EXPECT_EQ(d.info, c.info);
    }
  }
}

// Only a smaller second page with the first page's 100:60 proportions (half or quarter size) is
// dropped. A different ratio (50x20, 120x30) or the same size keeps both pages.
TEST(TiffPages, ThumbnailSecondPageIsDropped) {
  struct Case {
    uint32_t w2, h2;
    uint32_t pagesAfter;  // pages of a two-page file
  } cases[] = {{50, 30, 1}, {25, 15, 1}, {50, 20, 2}, {100, 60, 2}, {120, 30, 2}};
  for (const Case& c : cases) {
    Builder b;
    GreyPage(b, 100, 60);
    b.NewIfd();
    GreyPage(b, c.w2, c.h2);
    Decoded d = Decode(b.Build());
    ASSERT_EQ(d.read, RG_OK);
    EXPECT_EQ(d.Pages(), c.pagesAfter) << c.w2 << "x" << c.h2;
  }
  // Three pages stay three, even when later ones are smaller.
  Builder b;
  GreyPage(b, 100, 60);
  b.NewIfd();
  GreyPage(b, 50, 30);
  b.NewIfd();
  GreyPage(b, 25, 15);
  Decoded d = Decode(b.Build());
  ASSERT_EQ(d.read, RG_OK);
  ASSERT_EQ(d.Pages(), 3u);
  EXPECT_EQ(d.Page(2)->Width(), 25u);
  // A delay of -1 in the frame record is what a multi-page document reports, as opposed to an
  // animation.
  EXPECT_EQ(d.reader->GetFrameRecord().delay, -1);
  // Page 1 is the second page, and its TF_PAGE text is one-based "index:count", so "2:3".
  const char16_t* page = d.Page(1)->GetTextInfo()->Get(TF_PAGE);
  ASSERT_TRUE(page);
  EXPECT_EQ(plat::ToUtf8(page), "2:3");
}

// Each case ends the three-page chain with a different bad link, and the reader must stop there
// with the three real pages intact.
TEST(TiffPages, ChainEndsAtBadOrRepeatedIfd) {
  // The last page links back to the first, to itself, to an IFD of 2000 entries, past the end.
  struct Case {
    const char* name;
    int link;  // -1 first IFD, -2 itself, -3 bogus IFD, -4 past the end
    uint32_t pages;
  } cases[] = {{"loop to first", -1, 3}, {"loop to self", -2, 3}, {"2000 entries", -3, 3},
               {"past end", -4, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    for (int i = 0; i < 3; ++i) {
      if (i) b.NewIfd();
      GreyPage(b, 20 + i, 10);
    }
    // A block that claims 2000 entries.
    std::vector<uint8_t> bogus;
    // The entry count claims 2000 entries (24000 bytes of table), but only 64 bytes follow, so the
    // IFD runs past its block.
    b.Put16(bogus, 2000);
    bogus.resize(64, 0);
    const uint32_t bogusAt = b.Blob(bogus);
    // Build must run once before IfdOffset is valid, because the offsets are recorded during
    // Build. The layout does not depend on the link value, so the second Build places everything
    // at the same offsets.
    std::vector<uint8_t> file = b.Build(0);
    uint32_t link = 0;
    switch (c.link) {
      case -1: link = b.IfdOffset(0); break;
      case -2: link = b.IfdOffset(2); break;
      case -3: link = bogusAt; break;
      // file.size() + 100 points past the end, since the second build has the same size as the
      // first.
      default: link = static_cast<uint32_t>(file.size() + 100); break;
    }
    file = b.Build(link);
    Decoded d = Decode(file);
    ASSERT_EQ(d.read, RG_OK);
    EXPECT_EQ(d.Pages(), c.pages);
  }
}

// Thousands of pages that all point at one long text and one large XMP block: the pages share
// their text fields and the metadata parsing has a budget, so time and memory stay small.
TEST(TiffPages, ManyPagesSharingHugeBlocks) {
  // Three pages alone suffice for the chain test, so the 3000 pages here exist only to stress
  // sharing and budgets.
  Builder b;
  const std::string text(1 << 20, 'x');
  const uint32_t textAt = b.Blob(std::vector<uint8_t>(text.begin(), text.end()));
  std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>";
  xmp.append(1 << 20, ' ');
  xmp += "</rdf:RDF></x:xmpmeta>";
  const uint32_t xmpAt = b.Blob(std::vector<uint8_t>(xmp.begin(), xmp.end()));
  // A 4 x 4 grey strip of values 0..15, shared by every page.
  const uint32_t stripAt = b.Blob(Ramp(16));
  // Passing the 4-byte offset itself as the entry value keeps it inline in the entry. Build then
  // copies no value, and every page points at the same blob instead of duplicating 1 MiB per page.
  auto offsetBytes = [&](uint32_t at) {
    std::vector<uint8_t> v;
    b.Put32(v, at);
    return v;
  };
  const uint32_t pages = 3000;
  for (uint32_t i = 0; i < pages; ++i) {
    if (i) b.NewIfd();
    b.Long(256, {4});
    b.Long(257, {4});
    b.Short(258, {8});
    b.Short(262, {1});
    // Type 2 with count text.size(): the text has no terminating NUL inside the counted bytes.
    b.Raw(270, 2, uint32_t(text.size()), offsetBytes(textAt));
    b.Long(273, {stripAt});
    b.Long(279, {16});
    b.Raw(700, 7, uint32_t(xmp.size()), offsetBytes(xmpAt));
  }
  Decoded d = Decode(b.Build());
  ASSERT_EQ(d.info, RG_OK);
  ASSERT_EQ(d.read, RG_OK);
  EXPECT_EQ(d.Pages(), pages);
  // Row 3, column 3 of the shared 4 x 4 ramp is 3 * 4 + 3 = 15, so the last page decodes the same
  // strip.
  EXPECT_EQ(d.Page(pages - 1)->RowBytes(3)[3], 15);
  // The first pages carry the text; once the budget is spent, later pages go without it.
  EXPECT_TRUE(d.Page(0)->GetTextInfo()->Has(TF_COMMENT));
  EXPECT_TRUE(d.Page(1)->GetTextInfo()->Has(TF_COMMENT));
  EXPECT_FALSE(d.Page(pages - 1)->GetTextInfo()->Has(TF_COMMENT));
}

// Width, height, bits, compression and photometric are present, but with no strip offsets or byte
// counts the page cannot be decoded and is dropped.
TEST(TiffPages, BrokenLaterPageKeepsEarlierOnes) {
  Builder b;
  GreyPage(b, 20, 10);
  b.NewIfd();
  // Second page: five entries but no strip offsets.
  b.Long(256, {20});
  b.Long(257, {10});
  b.Short(258, {8});
  b.Short(259, {1});
  b.Short(262, {1});
  Decoded d = Decode(b.Build());
  ASSERT_EQ(d.read, RG_OK);
  EXPECT_EQ(d.Pages(), 1u);
}

TEST(TiffMetadata, ResolutionText) {
  // x and y are numerators over 1, and unit is the resolution unit value; the expected text shows
  // unit 3 giving per-metre figures and unit 2 per-inch ones.
  struct Case {
    uint32_t x, y, unit;
    const char* text;  // "" for no field
  } cases[] = {{118, 118, 3, "11800 x 11800 ppm"},
               {300, 300, 2, "300 x 300 ppi"},
               {300, 0, 2, "300 x 300 ppi"},
               {72, 96, 2, "72 x 96 ppi"},
               {300, 300, 1, ""}};
  for (const Case& c : cases) {
    Builder b;
    GreyPage(b, 4, 4);
    b.Rational(282, c.x, 1);
    if (c.y) b.Rational(283, c.y, 1);
    b.Short(296, {c.unit});
    Decoded d = Decode(b.Build());
    ASSERT_EQ(d.info, RG_OK);
    EXPECT_EQ(Field(d, TF_PIXELDENSITY), c.text);
  }
}

TEST(TiffMetadata, AsciiTagsAndOrientation) {
  Builder b;
  GreyPage(b, 4, 4);
  b.Ascii(270, "A description");
  b.Ascii(271, "Maker");
  // "Cam" plus its NUL is 4 bytes, so Build stores it inside the entry rather than as an offset.
  b.Ascii(272, "Cam");  // fits inside the entry
  b.Ascii(315, "Someone");
  b.Ascii(306, "2021:03:04 05:06:07");
  b.Ascii(33432, "(c) Somebody");
  // Orientation value 8 is expected to read back as "Rotated 90".
  b.Short(274, {8});
  // Build keeps duplicate tags in call order, so this IFD really holds two compression entries,
  // both with value 1.
  b.Short(259, {1});  // a second compression entry changes nothing
  Decoded d = Decode(b.Build());
  ASSERT_EQ(d.info, RG_OK);
  EXPECT_EQ(Field(d, TF_COMMENT), "A description");
  EXPECT_EQ(Field(d, TF_MANUFACTURER), "Maker");
  EXPECT_EQ(Field(d, TF_MODEL), "Cam");
  EXPECT_EQ(Field(d, TF_AUTHOR), "Someone");
  EXPECT_EQ(Field(d, TF_COPYRIGHT), "(c) Somebody");
  EXPECT_FALSE(Field(d, TF_DATECREATED).empty());
  EXPECT_EQ(Field(d, TF_ORIENTATION), "Rotated 90");
  EXPECT_EQ(Field(d, TF_COMPRESSION), "None");
}

// Writes the blocks with external tools, so the test is skipped unless both are installed.
TEST(TiffMetadata, ExiftoolWrittenBlocks) {
  const std::string magick = Magick();
  if (magick.empty() || !HaveTool("exiftool")) GTEST_SKIP() << "ImageMagick or exiftool missing";
  TempDir dir;
  const std::string file = dir.Sys("m.tif");
  WritePnm(dir.Sys("s.ppm"), 9, 7, TestPattern(9, 7, false), false);
  ASSERT_TRUE(RunShell(magick + " " + dir.Sys("s.ppm") + " -compress lzw " + file));
  ASSERT_TRUE(RunShell("exiftool -q -overwrite_original -Artist='Ann Author' -Copyright='Copy Right'"
                       " -ImageDescription='Desc' -ExposureTime=1/250 -FNumber=5.6"
                       " -DateTimeOriginal='2020:01:02 03:04:05' -XMP-dc:Title='Xmp Title'"
                       " -IPTC:Keywords=alpha -IPTC:Keywords=beta -GPSLatitude=48.5"
                       " -GPSLatitudeRef=N -GPSLongitude=2.25 -GPSLongitudeRef=E " + file));
  // DecodeFile opens the path directly and applies no pixel limit.
  Decoded d = DecodeFile(file);
  ASSERT_EQ(d.read, RG_OK);
  EXPECT_EQ(Field(d, TF_AUTHOR), "Ann Author");
  EXPECT_EQ(Field(d, TF_COPYRIGHT), "Copy Right");
  EXPECT_EQ(Field(d, TF_COMMENT), "Desc");
  EXPECT_FALSE(Field(d, TF_EXPOSURETIME).empty());
  EXPECT_FALSE(Field(d, TF_FNUMBER).empty());
  EXPECT_FALSE(Field(d, TF_GPS).empty());
  EXPECT_EQ(Field(d, TF_TITLE), "Xmp Title");
  // Only the first IPTC keyword is checked, and it lands in TF_KEYWORD1.
  EXPECT_EQ(Field(d, TF_KEYWORD1), "alpha");
  EXPECT_EQ(Field(d, TF_FILEFORMAT), "Tag image file format");
}

// Each strip is 2 rows of 5 bytes, so the valid offsets are 8 and 18 and the third should be 28.
// With the bogus third offset, the reader is expected to read the strips back to back from the
// first offset.
TEST(TiffLayout, DamagedOffsetTableReadsBackToBack) {
  // Three strips of 2 rows stored right after the header; the table's last offset is bogus.
  const uint32_t w = 5, h = 6;
  const std::vector<uint8_t> pixels = Ramp(w * h, 7);
  Builder b;
  // The header is 8 bytes and even in size, so Blob places the pixels exactly at offset 8.
  b.Blob(pixels);  // at offset 8
  b.Long(256, {w});
  b.Long(257, {h});
  b.Short(258, {8});
  b.Short(259, {1});
  b.Short(262, {1});
  b.Long(273, {8, 18, 0x7FFFFFF0});
  b.Short(277, {1});
  b.Long(278, {2});
  b.Long(279, {10, 10, 10});
  Decoded d = Decode(b.Build());
  ASSERT_EQ(d.read, RG_OK);
  for (uint32_t y = 0; y < h; ++y)
    EXPECT_EQ(0, std::memcmp(d.image->RowBytes(y), pixels.data() + y * w, w)) << "row " << y;
}

// Strip 0 starts at the ramp, giving row 0 the values 0, 9, 18, 27. Strip 1 points at 60000,
// beyond the data, so rows 2 and 3 stay 0 and read returns RG_E_CORRUPT.
TEST(TiffLayout, ShortStripsAndMissingData) {
  // A strip cut by the end of the file and a strip whose offset is past the end (SHORT table):
  // both decode what there is, the rest stays black, and the picture is reported incomplete.
  const uint32_t w = 4, h = 4;
  Builder b;
  const uint32_t at = b.Blob(Ramp(12, 9));
  b.Long(256, {w});
  b.Long(257, {h});
  b.Short(258, {8});
  b.Short(262, {1});
  // SHORT-typed offsets hold only 16 bits, and 60000 still fits.
  b.Short(273, {at, 60000});
  b.Short(277, {1});
  b.Short(278, {2});
  // The first count of 100 exceeds the 8 bytes that 2 rows of 4 pixels need.
  b.Short(279, {100, 8});
  std::vector<uint8_t> file = b.Build();
  Decoded d = Decode(file);
  ASSERT_EQ(d.read, RG_E_CORRUPT);
  EXPECT_EQ(d.image->RowBytes(0)[1], 9);
  EXPECT_EQ(d.image->RowBytes(3)[3], 0);
}

TEST(TiffLayout, BigEndianPredictorTwin) {
  // 16-bit RGB with horizontal differencing, once per byte order: the same picture.
  const uint32_t w = 7, h = 3;
  std::vector<uint16_t> samples;
  // The arithmetic wraps in 16 bits, so the samples cover the full range rather than a small ramp.
  for (uint32_t i = 0; i < w * h * 3; ++i) samples.push_back(uint16_t(i * 2711 + 13));
  std::vector<uint16_t> pictures[2];
  for (int big = 0; big < 2; ++big) {
    Builder b(big != 0);
    std::vector<uint8_t> strip;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        for (uint32_t s = 0; s < 3; ++s) {
          const size_t i = (size_t{y} * w + x) * 3 + s;
          // Horizontal differencing stores each sample minus the same channel of the left pixel (3
          // samples back), and the first column as is. The uint16_t cast keeps the wraparound the
          // decoder must undo.
          const uint16_t v = uint16_t(samples[i] - (x ? samples[i - 3] : 0));
          b.Put16(strip, v);
        }
    AddStripPage(b, w, h, 3, 16, 2, strip);
    // Predictor value 2 tells the reader to undo the differencing per row.
    b.Short(317, {2});
    Decoded d = Decode(b.Build());
    ASSERT_EQ(d.read, RG_OK);
    ASSERT_EQ(d.image->Format(), PF_WBGRA);
    pictures[big] = Rgba16(d.image);
  }
  EXPECT_EQ(pictures[0], pictures[1]);
  ASSERT_EQ(pictures[0].size(), size_t{w} * h * 4);
  // Rgba16 output is R, G, B, A per pixel, so index 0 is the red of pixel 0 and must equal the
  // original first sample.
  EXPECT_EQ(pictures[0][0], samples[0]);
  // Index 4*5+1 is the green of pixel 5 in row 0, which is sample 3*5+1 of the source.
  EXPECT_EQ(pictures[0][4 * 5 + 1], samples[3 * 5 + 1]);
}

// Each case is one row of 8 pixels whose samples are expanded to 8-bit grey.
TEST(TiffLayout, SamplesOfSmallDepthsAndSigns) {
  struct Case {
    const char* name;
    uint32_t bits;
    uint32_t photometric;
    uint32_t sampleFormat;
    uint32_t fillOrder;
    std::vector<uint8_t> strip;  // one row of 8 pixels
    std::vector<uint8_t> grey;   // expected 8-bit grey
  } cases[] = {
      {"1-bit min-is-black", 1, 1, 1, 1, {0xA5}, {255, 0, 255, 0, 0, 255, 0, 255}},
      {"1-bit min-is-white", 1, 0, 1, 1, {0xA5}, {0, 255, 0, 255, 255, 0, 255, 0}},
      {"1-bit fill order 2", 1, 1, 1, 2, {0x0F}, {255, 255, 255, 255, 0, 0, 0, 0}},
      {"2-bit", 2, 1, 1, 1, {0x1B, 0xE4}, {0, 85, 170, 255, 255, 170, 85, 0}},
      {"4-bit", 4, 1, 1, 1, {0x0F, 0x58, 0x00, 0xF1}, {0, 255, 85, 136, 0, 0, 255, 17}},
      {"signed 8-bit", 8, 1, 2, 1, {0x80, 0xFF, 0x00, 0x7F, 0x80, 0x80, 0x80, 0x80}, {0, 127, 128, 255, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    AddStripPage(b, 8, 1, 1, c.bits, c.photometric, c.strip);
    // The sample format and fill order entries are written only when they differ from 1.
    if (c.sampleFormat != 1) b.Short(339, {c.sampleFormat});
    if (c.fillOrder != 1) b.Short(266, {c.fillOrder});
    Decoded d = Decode(b.Build());
    ASSERT_EQ(d.read, RG_OK);
    ASSERT_EQ(d.image->Format(), PF_L);
    EXPECT_EQ(std::vector<uint8_t>(d.image->RowBytes(0), d.image->RowBytes(0) + 8), c.grey);
  }
}

TEST(TiffLayout, PaletteFromColorMap) {
  Builder b;
  // Four 2-bit pixels in 0x1B give indices 0, 1, 2, 3, with photometric 3 for palette.
  AddStripPage(b, 4, 1, 1, 2, 3, {0x1B});
  std::vector<uint32_t> map;
  for (uint32_t ch = 0; ch < 3; ++ch)
    for (uint32_t i = 0; i < 4; ++i) map.push_back((i * 60 + ch * 10) * 257 + 3);
  b.Short(320, map);
  Decoded d = Decode(b.Build());
  ASSERT_EQ(d.read, RG_OK);
  ASSERT_EQ(d.image->Format(), PF_CLUT);
  const uint32_t* pal = d.image->Palette();
  for (uint32_t i = 0; i < 4; ++i)
    EXPECT_EQ(pal[d.image->RowBytes(0)[i]] & 0xFFFFFF, (i * 60 + 20) | (i * 60 + 10) << 8 | (i * 60) << 16);
}

// The result is compared against libtiff's own expansion, so the test is skipped when the tools
// are missing.
TEST(TiffLayout, SubsampledYCbCrAgainstLibtiff) {
  const std::string magick = Magick();
  if (magick.empty() || !HaveTool("tiff2rgba")) GTEST_SKIP() << "ImageMagick or tiff2rgba missing";
  // 2 x 2 units: four luma samples, then Cb and Cr; 6 x 4 pixels.
  const uint32_t w = 6, h = 4;
  std::vector<uint8_t> strip;
  for (uint32_t uy = 0; uy < 2; ++uy)
    for (uint32_t ux = 0; ux < 3; ++ux) {
      // Each 2 x 2 unit holds four luma samples, followed by one Cb and one Cr shared by the unit.
      // Three units across and two down give 6 x 4 pixels.
      for (int k = 0; k < 4; ++k) strip.push_back(uint8_t(40 + ux * 50 + uy * 30 + k * 5));
      strip.push_back(uint8_t(100 + ux * 20));
      strip.push_back(uint8_t(160 - uy * 40));
    }
  TempDir dir;
  Builder plain;
  AddStripPage(plain, w, h, 3, 8, 6, strip);
  // Subsampling 2, 2 halves chroma both across and down; photometric 6 selects YCbCr.
  plain.Short(530, {2, 2});
  WriteFileBytes(dir.Sys("y.tif"), plain.Build());
  Decoded d = Decode(plain.Build());
  ASSERT_EQ(d.read, RG_OK);
  // libtiff's RGBA interface expands the units; ImageMagick reads its plain RGBA output.
  ASSERT_TRUE(RunShell("tiff2rgba -c none " + dir.Sys("y.tif") + " " + dir.Sys("r.tif")));
  ASSERT_TRUE(RunShell(magick + " " + dir.Sys("r.tif") + " -depth 16 pam:" + dir.Sys("y.pam")));
  Pam expected = ReadPam(dir.Sys("y.pam"));
  ASSERT_TRUE(expected.ok);
  // The tolerance is 3 steps of 8-bit colour, expressed in 16-bit units (one 8-bit step is 257).
  EXPECT_LE(MaxDiff(Rgba16(d.image), expected.rgba), 3u * 257);
}

TEST(TiffErrors, DocumentedCodes) {
  struct Case {
    const char* name;
    // The captureless lambdas in the table convert to this plain function pointer.
    void (*edit)(Builder& b);
    EngineResult info;
  } cases[] = {
      {"no strip offsets", [](Builder& b) {
         b.Long(256, {4}); b.Long(257, {4}); b.Short(262, {1}); b.Short(258, {8}); b.Short(259, {1});
       }, RG_E_CORRUPT},
      {"unknown compression", [](Builder& b) { GreyPage(b, 4, 4); b.Short(259, {99}); }, RG_E_UNSUPPORTED},
      {"compression count 2", [](Builder& b) { GreyPage(b, 4, 4); b.Short(259, {1, 1}); }, RG_E_CORRUPT},
      {"photometric 9", [](Builder& b) { GreyPage(b, 4, 4); b.Short(262, {9}); }, RG_E_UNSUPPORTED},
      {"sample format 7", [](Builder& b) { GreyPage(b, 4, 4); b.Short(339, {7}); }, RG_E_UNSUPPORTED},
      {"subsampling count 3", [](Builder& b) { GreyPage(b, 4, 4); b.Short(530, {2, 2, 2}); }, RG_E_CORRUPT},
      {"two samples", [](Builder& b) { AddStripPage(b, 4, 4, 2, 8, 1, Ramp(32)); }, RG_E_UNSUPPORTED},
      {"12 bits", [](Builder& b) { AddStripPage(b, 4, 4, 1, 12, 1, Ramp(24)); }, RG_E_UNSUPPORTED},
      {"mixed bits", [](Builder& b) { AddStripPage(b, 4, 4, 3, 8, 2, Ramp(48)); b.Short(258, {8, 8, 4}); }, RG_E_UNSUPPORTED},
      {"JPEG process 14", [](Builder& b) { GreyPage(b, 4, 4); b.Short(512, {14}); }, RG_E_UNSUPPORTED},
      {"old JPEG without stream", [](Builder& b) { GreyPage(b, 4, 4); b.Short(259, {6}); }, RG_E_UNSUPPORTED},
      {"zero width", [](Builder& b) { GreyPage(b, 4, 4); b.Long(256, {0}); }, RG_E_CORRUPT},
      {"huge size", [](Builder& b) { GreyPage(b, 4, 4); b.Long(256, {1u << 30}); }, RG_E_CORRUPT},
      {"huge tiles", [](Builder& b) { GreyPage(b, 4, 4); b.Long(322, {1u << 30}); b.Long(323, {1u << 30}); }, RG_E_CORRUPT},
      {"offsets with a huge count", [](Builder& b) {
         b.Long(256, {4}); b.Long(257, {4}); b.Short(258, {8}); b.Short(262, {1});
         b.Raw(273, 4, 0x3FFFFFFF, {0x10, 0, 0, 0});
       }, RG_E_CORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    c.edit(b);
    Decoded d = Decode(b.Build());
    EXPECT_EQ(d.info, c.info);
  }
  // A first IFD past the end of the data.
  std::vector<uint8_t> file = {'I', 'I', 42, 0, 0xF0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Decode(file).info, RG_E_CORRUPT);
  // With 43 in the version field but an offset size of 0, the header is not BigTIFF, so the probe
  // rejects it.
  file = {'M', 'M', 0, 43, 0, 0, 0, 8, 0, 0};
  Decoded d = Decode(file);
  EXPECT_EQ(d.probe, RG_E_UNKNOWNFORMAT);
}

TEST(TiffErrors, HugeStripClaimsStayInsideTheData) {
  // Byte counts and rows per strip far beyond the data; a tile table shorter than the grid.
  Builder b;
  const uint32_t at = b.Blob(Ramp(64));
  b.Long(256, {300});
  b.Long(257, {200});
  b.Short(258, {8});
  b.Short(259, {5});  // LZW over bytes that are not LZW
  b.Short(262, {1});
  // The tiles are 16 x 16 over 300 x 200 pixels, a grid of 19 x 13 = 247 tiles, yet the tables
  // hold only 3 entries.
  b.Long(322, {16});
  b.Long(323, {16});
  b.Long(324, {at, at, 0xFFFFFFFF});
  // Byte counts of 0xFFFFFFFF and 0x7FFFFFFF from offset `at` run far past the 64 bytes actually
  // there.
  b.Long(325, {0xFFFFFFFF, 0x7FFFFFFF, 4});
  Decoded d = Decode(b.Build());
  EXPECT_EQ(d.info, RG_OK);
  // The data hold far fewer rows than the tiles claim: decoded as far as they go and reported.
  EXPECT_EQ(d.read, RG_E_CORRUPT);
}

// Every prefix and many random damages of a valid multi-page file decode without crashing,
// reading outside the data or hanging; failures carry the documented codes.
TEST(TiffErrors, TruncatedAndMutatedFiles) {
  Builder b;
  {
    std::vector<uint8_t> packed;
    for (int i = 0; i < 40; ++i) packed.insert(packed.end(), {uint8_t(0xFD), uint8_t(i * 3), 2, 1, 2, 3});
    // Page 1 is 16 x 10 grey compressed with scheme 32773, carrying a text entry, so the damage
    // can also hit decompression and metadata.
    AddStripPage(b, 16, 10, 1, 8, 1, packed, 32773);
  }
  b.Ascii(270, "Some text");
  b.NewIfd();
  {
    std::vector<uint8_t> rgb = Ramp(12 * 6 * 3, 5);
    AddStripPage(b, 12, 6, 3, 8, 2, rgb);
  }
  b.NewIfd();
  // Page 3 is 4-bit palette: 8 x 8 pixels in 32 bytes, with a 48-entry map (16 colours x 3
  // channels).
  AddStripPage(b, 8, 8, 1, 4, 3, Ramp(32, 17));
  std::vector<uint32_t> map(48);
  for (size_t i = 0; i < map.size(); ++i) map[i] = uint32_t(i * 1300);
  b.Short(320, map);
  const std::vector<uint8_t> file = b.Build();
  {
    Decoded whole = Decode(file);
    ASSERT_EQ(whole.read, RG_OK);
    ASSERT_EQ(whole.Pages(), 3u);
  }
  // These are the only result codes a damaged file may produce; anything else fails the test.
  auto allowed = [](EngineResult r) {
    return r == RG_OK || r == RG_E_CORRUPT || r == RG_E_UNSUPPORTED || r == RG_E_UNKNOWNFORMAT ||
           r == RG_E_COLORFORMAT || r == RG_E_OUTOFMEMORY;
  };
  // Every third prefix length is tried, and the empty prefix is skipped.
  for (size_t n = 0; n < file.size(); n += 3) {
    std::vector<uint8_t> prefix(file.begin(), file.begin() + n);
    if (prefix.empty()) continue;
    // The 1 << 20 pixel limit makes Decode skip decoding when damage inflates a frame's size,
    // keeping each round fast.
    Decoded d = Decode(prefix, u"t.tif", 1u << 20);
    if (Failed(d.probe)) {
      EXPECT_EQ(d.probe, RG_E_UNKNOWNFORMAT);
      continue;
    }
    EXPECT_TRUE(allowed(d.info)) << n;
    if (Succeeded(d.info)) {
      EXPECT_TRUE(allowed(d.read)) << n;
    }
  }
  // A fixed seed makes the 1000 rounds of damage the same on every run, so a failure can be
  // reproduced.
  std::mt19937 rng(12345);
  for (int round = 0; round < 1000; ++round) {
    std::vector<uint8_t> bad = file;
    const int edits = 1 + int(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      const size_t at = rng() % bad.size();
      // Each edit is a random byte, one flipped bit, or a forced 0x00 or 0xFF.
      switch (rng() % 3) {
        case 0: bad[at] = uint8_t(rng()); break;
        case 1: bad[at] ^= uint8_t(1u << (rng() % 8)); break;
        default: bad[at] = (rng() & 1) ? 0xFF : 0x00; break;
      }
    }
    Decoded d = Decode(bad, u"t.tif", 1u << 20);
    if (Failed(d.probe)) continue;
    EXPECT_TRUE(allowed(d.info)) << round;
    if (Succeeded(d.info)) {
      EXPECT_TRUE(allowed(d.read)) << round;
    }
  }
}

TEST(TiffDecode, AbortFlagCancels) {
  Builder b;
  GreyPage(b, 64, 64);
  const std::vector<uint8_t> file = b.Build();
  // This builds the reader by hand instead of using Decode, so that ReadImage can be given an
  // abort flag.
  RegisterTiffFormat();
  rgMemoryBlock* source = rgMemoryBlock::CreateCopy(file.data(), uint32_t(file.size()), u"a.tif");
  ASSERT_TRUE(source);
  rgIFileReader* reader = CreateTiffReader(source, GetTiffEntry(0));
  // The test drops its own reference to the source once the reader has been created.
  source->Release();
  ASSERT_EQ(reader->ReadInfo(nullptr), RG_OK);
  rgImage* image = nullptr;
  ASSERT_EQ(CreateImageForReader(reader, &image, false, false), RG_OK);
  // The flag is already set when ReadImage starts, so decoding must stop and report
  // RG_E_CANCELLED.
  const uint8_t abort = 1;
  EXPECT_EQ(reader->ReadImage(image, false, nullptr, &abort), RG_E_CANCELLED);
  image->Release();
  reader->Release();
}

}  // namespace
