// FITS pictures: files made by ImageMagick and netpbm (8, 16 and 32-bit integers, 32 and 64-bit
// floats, three planes) read as the tools wrote them, files this writer makes read back in
// ImageMagick and netpbm, and hand-built headers give the documented fields and codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../../support/FormatTestSupport.h"
#include "core/pixel/PixelConvert.h"
#include "formats/codecs/fits/FitsCodec.h"

using namespace fmttest;

namespace {

constexpr uint32_t kW = 29, kH = 11;

// Grey levels of the test picture.
std::vector<uint8_t> GreyPattern() {
  std::vector<uint8_t> g(size_t{kW} * kH);
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) g[size_t{y} * kW + x] = uint8_t(x * 9 + y * 23 + (x & 1) * 128);
  g.back() = 255;  // the full range 0..255 is used (netpbm scales to the data's range)
  return g;
}

Decoded DecodeFits(const std::vector<uint8_t>& bytes) {
  RegisterFitsFormat();
  return DecodeWith(GetFitsEntry(), bytes, u"test.fits");
}

// A grey sample of a decoded picture scaled to 0..1 in the file's own terms (floats: linear,
// as stored; integers: 8 or 16-bit full scale).
double Sample(const Decoded& d, uint32_t x, uint32_t y) {
  switch (d.image->Format()) {
    case PF_L: return d.image->RowBytes(y)[x] / 255.0;
    case PF_WL: return d.image->GetIImage_wL()->Row(y)[x] / 65535.0;
    case PF_FL: return DecodeSRGB(d.image->GetIImage_fL()->Row(y)[x]);
    default: ADD_FAILURE() << "format " << int(d.image->Format()); return -1;
  }
}

// Header cards, each padded to 80 characters, then blanks to the block's end, then data.
std::vector<uint8_t> Fits(const std::vector<std::string>& cards, const std::vector<uint8_t>& data,
                          bool padBlock = true) {
  std::vector<uint8_t> f;
  for (const std::string& c : cards) {
    std::string card = c.substr(0, 80);
    card.resize(80, ' ');
    PutText(f, card);
  }
  if (padBlock) f.resize((f.size() + 2879) / 2880 * 2880, ' ');
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

std::string Card(const std::string& key, const std::string& value) {
  std::string k = key;
  k.resize(8, ' ');
  std::string v = value;
  if (v.size() < 20 && v[0] != '\'') v = std::string(20 - v.size(), ' ') + v;  // right-aligned
  return k + "= " + v;
}

}  // namespace

// ---- files of the tools -----------------------------------------------------------------------

TEST(FitsInterop, ReadsToolFiles) {
  if (!HaveTool(kConvert)) GTEST_SKIP() << kConvert << " is missing";
  TempDir dir;
  const std::vector<uint8_t> grey = GreyPattern();
  WritePnm(dir.Sys("in.pgm"), kW, kH, 1, grey);
  std::vector<uint8_t> rgb;
  for (uint8_t g : grey) {
    rgb.push_back(g);
    rgb.push_back(uint8_t(255 - g));
    rgb.push_back(uint8_t(g / 2));
  }
  WritePnm(dir.Sys("in.ppm"), kW, kH, 3, rgb);
  struct Case {
    const char* name;
    std::string command;  // makes out.fits from the inputs
    PixelFormat format;
    uint32_t bits;
    double tolerance;  // on the 0..1 scale
    bool topFirst;     // the tool stores the top row first (netpbm), not the bottom row
  };
  const std::string in = dir.Sys("in.pgm"), out = dir.Sys("out.fits");
  const std::string c = std::string(kConvert) + " " + in + " ";
  const Case cases[] = {
      {"BITPIX 8", c + out, PF_L, 8, 0.0, false},
      {"BITPIX 16", c + "-depth 16 " + out, PF_WL, 16, 0.0, false},
      {"BITPIX 32 reads its upper half", c + "-depth 32 " + out, PF_WL, 32, 1.0 / 65535, false},
      {"BITPIX -32", c + "-define quantum:format=floating-point -depth 32 " + out, PF_FL, 32, 1e-6, false},
      {"BITPIX -64", c + "-define quantum:format=floating-point -depth 64 " + out, PF_FL, 64, 1e-6, false},
      {"three planes read as the first", std::string(kConvert) + " " + dir.Sys("in.ppm") + " " + out,
       PF_L, 8, 0.0, false},
      {"netpbm 8-bit", "pamtofits " + in + " > " + out, PF_L, 8, 0.0, true},
  };
  for (const Case& k : cases) {
    if (k.command.rfind("pamtofits", 0) == 0 && !HaveTool("pamtofits")) continue;
    ASSERT_TRUE(RunShell(k.command)) << k.name;
    Decoded d = DecodeFits(ReadFileBytes(out));
    ASSERT_TRUE(d.OkExact()) << k.name << std::hex << " " << d.info << " " << d.read;
    EXPECT_EQ(d.image->Format(), k.format) << k.name;
    EXPECT_EQ(d.reader->GetBitsPerPixel(), k.bits) << k.name;
    ASSERT_EQ(d.image->Width(), kW);
    ASSERT_EQ(d.image->Height(), kH);
    size_t bad = 0;
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x) {
        const uint32_t fy = k.topFirst ? kH - 1 - y : y;
        const double want = grey[size_t{fy} * kW + x] / 255.0;
        if (std::fabs(Sample(d, x, y) - want) > k.tolerance + 1e-9) {
          if (!bad) ADD_FAILURE() << k.name << " at " << x << "," << y << ": " << Sample(d, x, y)
                                  << " for " << want;
          ++bad;
        }
      }
    EXPECT_EQ(bad, 0u) << k.name;
  }
}

TEST(FitsInterop, ToolsReadOurFiles) {
  if (!HaveTool(kConvert)) GTEST_SKIP() << kConvert << " is missing";
  RegisterFitsFormat();
  TempDir dir;
  const std::vector<uint8_t> grey = GreyPattern();
  struct Case {
    const char* name;
    ColorFormat mask;
    const char* magick;  // ImageMagick's output options
    double tolerance;
  };
  const Case cases[] = {
      {"8-bit", CF_GRAY8, "-depth 8", 0.0},
      {"16-bit", CF_GRAY16, "-depth 16", 0.0},
      {"float", CF_GRAYF, "-depth 16", 1.0 / 65535},
  };
  for (const Case& k : cases) {
    rgImage* img = CreateImage(PF_L, kW, kH, false);
    ASSERT_TRUE(img);
    for (uint32_t y = 0; y < kH; ++y) std::memcpy(img->RowBytes(y), &grey[size_t{y} * kW], kW);
    const std::string path = dir.Sys("ours.fits");
    ASSERT_EQ(WriteWith(u"fits", img, path, u"Normal", k.mask), RG_OK) << k.name;
    img->Release();
    ASSERT_TRUE(RunShell(std::string(kConvert) + " " + path + " " + k.magick + " " +
                         dir.Sys("back.pgm")))
        << k.name;
    const PnmSamples back = ReadPnmSamples(dir.Sys("back.pgm"));
    ASSERT_TRUE(back.ok) << k.name;
    ASSERT_EQ(back.width, kW);
    ASSERT_EQ(back.height, kH);
    for (size_t i = 0; i < grey.size(); ++i) {
      // The float file holds linear light; ImageMagick takes the values as they are.
      double want = grey[i] / 255.0;
      if (k.mask == CF_GRAYF) want = DecodeSRGB(float(want));
      ASSERT_NEAR(back.samples[i] / double(back.maxval), want, k.tolerance + 1e-9)
          << k.name << " sample " << i;
    }
    if (HaveTool("fitstopnm") && k.mask != CF_GRAYF) {
      // netpbm takes the file's first row as the top one and scales the data's range (0 to
      // 255 here) to its maximum.
      ASSERT_TRUE(RunShell("fitstopnm " + path + " > " + dir.Sys("net.pgm"))) << k.name;
      const PnmSamples net = ReadPnmSamples(dir.Sys("net.pgm"));
      ASSERT_TRUE(net.ok) << k.name;
      ASSERT_EQ(net.width, kW);
      ASSERT_EQ(net.height, kH);
      for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x)
          ASSERT_NEAR(net.samples[size_t{kH - 1 - y} * kW + x] / double(net.maxval),
                      grey[size_t{y} * kW + x] / 255.0, 1.0 / 255 + 1e-9)
              << k.name << " at " << x << "," << y;
    }
    // PIL is left out: its FITS reader (9.x) refuses cards that carry a comment.
  }
}

// FITS software (cfitsio's verifier, and libvips, which reads through cfitsio) takes every colour
// format we write, with header text that needs care: a quote, letters outside ASCII and a date.
TEST(FitsInterop, FitsSoftwareTakesOurFiles) {
  if (!HaveTool("fitsverify")) GTEST_SKIP() << "fitsverify is missing";
  RegisterFitsFormat();
  TempDir dir;
  const std::vector<uint8_t> grey = GreyPattern();
  const ColorFormat formats[] = {CF_GRAY8, CF_GRAY16, CF_GRAYF};
  for (ColorFormat format : formats) {
    SCOPED_TRACE("colour format " + std::to_string(format));
    rgImage* img = CreateImage(PF_L, kW, kH, false);
    ASSERT_TRUE(img);
    for (uint32_t y = 0; y < kH; ++y) std::memcpy(img->RowBytes(y), &grey[size_t{y} * kW], kW);
    rgITextInfo* info = img->GetTextInfo();
    ASSERT_TRUE(info);
    info->Set(TF_TITLE, u"O'Neill's nebula");
    info->Set(TF_AUTHOR, u"Ana N\u00fa\u00f1ez");
    info->Set(TF_DATECREATED, u"2024:03:05 07:08:09");
    info->Set(TF_COMMENT, u"Taken at \u00c5re");
    const std::string path = dir.Sys("ours.fits");
    ASSERT_EQ(WriteWith(u"fits", img, path, u"Normal", format), RG_OK);
    img->Release();
    EXPECT_EQ(ReadFileBytes(path).size() % 2880, 0u);

    const std::string report = Capture("fitsverify " + path + " 2>&1");
    EXPECT_NE(report.find("Verification found 0 warning(s) and 0 error(s)"), std::string::npos)
        << report;

    // Our reader takes the text back as far as ASCII holds it.
    Decoded d = DecodeFile(path);
    ASSERT_TRUE(d.Ok());
    EXPECT_EQ(d.Field(TF_TITLE), u"O'Neill's nebula");
    EXPECT_EQ(d.Field(TF_AUTHOR), u"Ana Nunez");
    EXPECT_EQ(d.Field(TF_DATECREATED), u"2024-03-05T07:08:09");

    if (!HaveTool("vips")) continue;
    // libvips puts the file's first row at the bottom, as we do; its CSV holds the samples as the
    // file means them (16-bit with the offset undone, floats in linear light).
    ASSERT_TRUE(RunShell("vips fitsload " + path + " " + dir.Sys("v.v") + " && vips csvsave " +
                         dir.Sys("v.v") + " " + dir.Sys("v.csv")));
    std::vector<double> samples;
    {
      std::ifstream in(dir.Sys("v.csv"));
      double v;
      while (in >> v) samples.push_back(v);
    }
    ASSERT_EQ(samples.size(), grey.size());
    for (size_t i = 0; i < grey.size(); ++i) {
      double want = grey[i];
      if (format == CF_GRAY16) want = grey[i] * 257.0;
      if (format == CF_GRAYF) want = DecodeSRGB(float(grey[i] / 255.0));
      ASSERT_NEAR(samples[i], want, format == CF_GRAYF ? 1e-6 : 0.0) << "sample " << i;
    }
  }
}

// ---- writer and reader together ---------------------------------------------------------------

TEST(FitsWriter, SixteenBitRoundTripAndCards) {
  RegisterFitsFormat();
  TempDir dir;
  rgImage* img = CreateImage(PF_WL, 5, 3, false);
  ASSERT_TRUE(img);
  const uint16_t values[15] = {0, 1, 32767, 32768, 65535, 258, 4660, 65534, 2, 3,
                               40000, 12345, 9, 8, 7};
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 5; ++x) img->GetIImage_wL()->Row(y)[x] = values[y * 5 + x];
  rgITextInfo* info = img->GetTextInfo();
  ASSERT_TRUE(info);
  info->Set(TF_TITLE, u"M31 galaxy");
  info->Set(TF_AUTHOR, u"J\u00f6rg");
  info->Set(TF_COMMENT, std::u16string(90, u'c').c_str());
  info->Set(TF_SOURCE, std::u16string(75, u'o').c_str());
  const std::string path = dir.Sys("w.fits");
  uint32_t bits = 0;
  ASSERT_EQ(WriteWith(u"fits", img, path, nullptr, CF_GRAY16, &bits), RG_OK);
  img->Release();
  EXPECT_EQ(bits, 16u);
  const std::vector<uint8_t> f = ReadFileBytes(path);
  ASSERT_EQ(f.size(), 2u * 2880u);  // the data padded to a whole record
  auto card = [&](int i) { return std::string(f.begin() + 80 * i, f.begin() + 80 * i + 80); };
  // The mandatory cards in fixed format: the value ends in column 30.
  EXPECT_EQ(card(0), "SIMPLE  =                    T / Standard FITS file" + std::string(29, ' '));
  EXPECT_EQ(card(1).substr(0, 56), "BITPIX  =                   16 / No. of bits per pixel  ");
  EXPECT_EQ(card(4).substr(0, 53), "NAXIS2  =                    3 / No. of pixels in Y  ");
  // 16-bit data is stored signed: the offset is named so that other readers undo it.
  EXPECT_EQ(card(5).substr(0, 31), "BZERO   =                32768 ");
  EXPECT_EQ(card(6).substr(0, 23), "OBJECT  = 'M31 galaxy' ");
  // Header text is ASCII: letters outside it become their base letters.
  EXPECT_EQ(card(7).substr(0, 17), "AUTHOR  = 'Jorg' ");
  // 75 characters are cut to 68, so that the closing quote stays on the card.
  EXPECT_EQ(card(8), "OBSERVER= '" + std::string(68, 'o') + "'");
  EXPECT_EQ(card(9), "COMMENT " + std::string(70, 'c') + "  ");
  EXPECT_EQ(card(10).substr(0, 4), "END ");
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 2880 + 30, f.end()),
            std::vector<uint8_t>(2880 - 30, 0));
  // The last row first, big-endian, value - 32768.
  EXPECT_EQ(f[2880], 0x80 ^ (40000 >> 8));
  EXPECT_EQ(f[2881], 40000 & 0xFF);

  Decoded d = DecodeFits(f);
  ASSERT_TRUE(d.OkExact());
  ASSERT_EQ(d.image->Format(), PF_WL);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 5; ++x)
      EXPECT_EQ(d.image->GetIImage_wL()->Row(y)[x], values[y * 5 + x]) << x << "," << y;
  EXPECT_EQ(d.Field(TF_TITLE), u"M31 galaxy");
  EXPECT_EQ(d.Field(TF_AUTHOR), u"Jorg");
  EXPECT_EQ(d.Field(TF_SOURCE), std::u16string(68, u'o'));
}

// ---- hand-built files -------------------------------------------------------------------------

TEST(FitsReader, HeaderCodes) {
  const std::string simple = Card("SIMPLE", "T");
  const std::vector<uint8_t> px2x2 = {1, 2, 3, 4};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    EngineResult probe, info, read;
  };
  std::vector<uint8_t> shortFile(79, ' ');
  std::memcpy(shortFile.data(), "SIMPLE  = ", 10);
  const Case cases[] = {
      {"short", shortFile, RG_E_UNKNOWNFORMAT, 0, 0},
      {"other key", Fits({Card("SIMPLEX", "T"), "END"}, px2x2), RG_E_UNKNOWNFORMAT, 0, 0},
      {"SIMPLE F", Fits({Card("SIMPLE", "F"), Card("BITPIX", "8"), "END"}, px2x2), RG_OK,
       RG_E_UNSUPPORTED, 0},
      {"BITPIX 12",
       Fits({simple, Card("BITPIX", "12"), Card("NAXIS", "2"), Card("NAXIS1", "2"),
             Card("NAXIS2", "2"), "END"}, px2x2),
       RG_OK, RG_E_UNSUPPORTED, 0},
      {"NAXIS 1", Fits({simple, Card("BITPIX", "8"), Card("NAXIS", "1"), "END"}, px2x2), RG_OK,
       RG_E_UNSUPPORTED, 0},
      {"NAXIS1 0",
       Fits({simple, Card("BITPIX", "8"), Card("NAXIS", "2"), Card("NAXIS1", "0"), "END"}, px2x2),
       RG_OK, RG_E_UNSUPPORTED, 0},
      {"no sizes", Fits({simple, Card("BITPIX", "8"), Card("NAXIS", "2"), "END"}, px2x2), RG_OK,
       RG_E_CORRUPT, 0},
      {"no BITPIX",
       Fits({simple, Card("NAXIS", "2"), Card("NAXIS1", "2"), Card("NAXIS2", "2"), "END"}, px2x2),
       RG_OK, RG_E_CORRUPT, 0},
      {"no END",
       Fits({simple, Card("BITPIX", "8"), Card("NAXIS", "2"), Card("NAXIS1", "2"),
             Card("NAXIS2", "2")}, {}, false),
       RG_OK, RG_E_CORRUPT, 0},
      {"huge",
       Fits({simple, Card("BITPIX", "8"), Card("NAXIS", "2"), Card("NAXIS1", "99999999999"),
             Card("NAXIS2", "99999"), "END"}, px2x2),
       RG_OK, RG_E_CORRUPT, 0},
      {"size beyond any number",
       Fits({simple, Card("BITPIX", "8"), Card("NAXIS", "2"), Card("NAXIS1", "99999999999999999"),
             Card("NAXIS2", "2"), "END"}, px2x2),
       RG_OK, RG_E_UNSUPPORTED, 0},
      {"beyond the size limit",
       Fits({simple, Card("BITPIX", "8"), Card("NAXIS", "2"), Card("NAXIS1", "100000"),
             Card("NAXIS2", "100000"), "END"}, px2x2),
       RG_OK, RG_E_CORRUPT, 0},
      {"data cut short",
       Fits({simple, Card("BITPIX", "-64"), Card("NAXIS", "2"), Card("NAXIS1", "2"),
             Card("NAXIS2", "2"), "END"}, std::vector<uint8_t>(20, 0)),
       RG_OK, RG_OK, RG_E_CORRUPT},
      {"no data block at all",
       Fits({simple, Card("BITPIX", "16"), Card("NAXIS", "2"), Card("NAXIS1", "2"),
             Card("NAXIS2", "2"), "END"}, {}, false),
       RG_OK, RG_OK, RG_E_CORRUPT},
  };
  for (const Case& c : cases) {
    Decoded d = DecodeFits(c.bytes);
    EXPECT_EQ(d.probe, c.probe) << c.name;
    if (c.probe != RG_OK) continue;
    EXPECT_EQ(d.info, c.info) << c.name;
    if (c.info != RG_OK) continue;
    EXPECT_EQ(d.read, c.read) << c.name;
  }
}

TEST(FitsReader, StringCardsAndPlanes) {
  // Three planes of 3 x 2 16-bit samples; only the first is read, the file's first row at the
  // bottom.
  std::vector<uint8_t> data;
  for (int i = 0; i < 18; ++i) Put16BE(data, uint32_t(int16_t(i * 1000 - 5000)) & 0xFFFF);
  const std::string cut = "OBJECT  = '" + std::string(69, 'x');  // no closing quote
  const std::vector<uint8_t> f = Fits(
      {Card("SIMPLE", "T"), Card("BITPIX", "16 / comment"), Card("NAXIS", "3"),
       Card("NAXIS1", "3"), Card("NAXIS2", "2"), Card("NAXIS3", "3"),
       "OBSERVER= 'M31 galaxy   ' / the object", "DATE    = '2024-01-02'", cut,
       "AUTHOR  = ''", "HISTORY made by hand", "END"},
      data);
  Decoded d = DecodeFits(f);
  ASSERT_TRUE(d.OkExact());
  EXPECT_EQ(d.Field(TF_SOURCE), u"M31 galaxy");
  EXPECT_EQ(d.Field(TF_DATECREATED), u"2024-01-02");
  EXPECT_EQ(d.Field(TF_TITLE), std::u16string(69, u'x'));
  EXPECT_FALSE(d.reader->Has(TF_AUTHOR));
  ASSERT_EQ(d.image->Width(), 3u);
  ASSERT_EQ(d.image->Height(), 2u);
  const uint16_t* bottom = d.image->GetIImage_wL()->Row(1);
  const uint16_t* top = d.image->GetIImage_wL()->Row(0);
  EXPECT_EQ(bottom[0], 32768 - 5000);
  EXPECT_EQ(bottom[2], 32768 - 3000);
  EXPECT_EQ(top[0], 32768 - 2000);
}

// A quote inside a string value is written doubled; it reads back as one quote.
TEST(FitsReader, DoubledQuotes) {
  struct Case {
    std::string card;
    std::u16string title;
  };
  const Case cases[] = {
      {"OBJECT  = 'O''Neill''s' / a comment", u"O'Neill's"},
      {"OBJECT  = 'ends with '''", u"ends with '"},
      {"OBJECT  = '''quoted'''   ", u"'quoted'"},
      {"OBJECT  = 'plain' 'not part of it'", u"plain"},
      // Doubled at the card's very end, then no closing quote.
      {"OBJECT  = '" + std::string(67, 'x') + "''", std::u16string(67, u'x') + u"'"},
  };
  const std::vector<uint8_t> data(6, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card);
    ASSERT_LE(c.card.size(), 80u);
    const std::vector<uint8_t> f =
        Fits({Card("SIMPLE", "T"), Card("BITPIX", "8"), Card("NAXIS", "2"), Card("NAXIS1", "3"),
              Card("NAXIS2", "2"), c.card, "END"},
             data);
    Decoded d = DecodeFits(f);
    ASSERT_TRUE(d.OkExact());
    EXPECT_EQ(d.Field(TF_TITLE), c.title);
  }
}
