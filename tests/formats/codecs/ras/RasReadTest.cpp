// The Sun raster reader on hand-made files: every depth, both byte orders, colour maps, padded
// rows, and refused or hostile headers.
#include <gtest/gtest.h>

#include <string>

#include "../../support/FormatTestSupport.h"
#include "formats/codecs/ras/RasCodec.h"

using namespace fmttest;

namespace {

struct Ras {
  uint32_t magic = 0x59A66A95;
  uint32_t width = 1, height = 1, depth = 8;
  int32_t type = 1, mapType = 0, mapLength = 0;
  std::vector<uint8_t> map, data;
};

void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 3; i >= 0; --i) v.push_back(uint8_t(x >> (8 * i)));
}

std::vector<uint8_t> Build(const Ras& r) {
  std::vector<uint8_t> out;
  Put32(out, r.magic);
  Put32(out, r.width);
  Put32(out, r.height);
  Put32(out, r.depth);
  Put32(out, static_cast<uint32_t>(r.data.size()));
  Put32(out, static_cast<uint32_t>(r.type));
  Put32(out, static_cast<uint32_t>(r.mapType));
  Put32(out, static_cast<uint32_t>(r.mapLength));
  for (uint8_t b : r.map) out.push_back(b);
  for (uint8_t b : r.data) out.push_back(b);
  return out;
}

class RasRead : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterRasFormat(); }
  static Decoded Read(const Ras& r) { return DecodeBytes(GetRasEntry(), Build(r), u"test.ras"); }
};

constexpr uint32_t kW = 0xFFFFFFFFu, kB = 0xFF000000u;

}  // namespace

TEST_F(RasRead, OneBitWithoutMapIsInkOnWhiteInEvenRows) {
  // Width 10: rows of 2 bytes; width 17: rows of 3 bytes padded to 4.
  Ras r;
  r.depth = 1;
  r.width = 10;
  r.height = 2;
  r.data = {0x80, 0x40, 0x7F, 0xC0};
  Decoded d = Read(r);
  ASSERT_TRUE(d.Ok()) << std::hex << d.info << " " << d.read;
  std::vector<uint32_t> want;
  for (const char* row : {"1000000001", "0111111111"})
    for (int x = 0; x < 10; ++x) want.push_back(row[x] == '1' ? kB : kW);
  EXPECT_EQ(d.Bgra(), want);

  r.width = 17;
  r.data = {0xFF, 0xFF, 0x80, 0xAA, 0x00, 0x00, 0x00, 0x55};
  Decoded e = Read(r);
  ASSERT_TRUE(e.Ok());
  const std::vector<uint32_t> px = e.Bgra();
  for (int x = 0; x < 17; ++x) EXPECT_EQ(px[x], kB) << x;
  for (int x = 0; x < 17; ++x) EXPECT_EQ(px[17 + x], kW) << x;  // the pad bytes are not pixels
}

TEST_F(RasRead, ColourMaps) {
  // 1 bit through a map of two entries; 8 bits (odd width: padded rows) through three.
  Ras r;
  r.depth = 1;
  r.width = 2;
  r.mapType = 1;
  r.mapLength = 6;
  r.map = {10, 20, 30, 40, 50, 60};  // R0 R1 G0 G1 B0 B1
  r.data = {0x40, 0};
  Decoded d = Read(r);
  ASSERT_TRUE(d.Ok()) << std::hex << d.info << " " << d.read;
  EXPECT_EQ(d.Bgra(), (std::vector<uint32_t>{0xFF0A1E32u, 0xFF14283Cu}));

  Ras e;
  e.width = 3;
  e.height = 2;
  e.mapType = 1;
  e.mapLength = 9;
  e.map = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  e.data = {0, 1, 2, 9, 2, 1, 0, 9};
  Decoded m = Read(e);
  ASSERT_TRUE(m.Ok());
  EXPECT_EQ(m.Indexes(), (std::vector<uint8_t>{0, 1, 2, 2, 1, 0}));
  EXPECT_EQ(m.Bgra()[0], 0xFF010407u);

  // A map of type 0 is skipped: the pixels read as grey.
  e.mapType = 0;
  Decoded g = Read(e);
  ASSERT_TRUE(g.Ok());
  EXPECT_EQ(g.image->Format(), PF_L);
  EXPECT_EQ(g.Bgra()[1], 0xFF010101u);
}

TEST_F(RasRead, GreyWithoutMap) {
  Ras r;
  r.width = 2;
  r.data = {0, 200};
  Decoded d = Read(r);
  ASSERT_TRUE(d.Ok());
  EXPECT_EQ(d.image->Format(), PF_L);
  EXPECT_EQ(d.Bgra(), (std::vector<uint32_t>{0xFF000000u, 0xFFC8C8C8u}));
}

TEST_F(RasRead, ColourByteOrders) {
  struct Case {
    const char* what;
    uint32_t depth;
    int32_t type;
    std::vector<uint8_t> data;  // one row of 1 pixel, padded
    uint32_t want;
  } cases[] = {
      {"24-bit standard", 24, 1, {1, 2, 3, 0}, 0xFF030201u},
      {"24-bit RGB", 24, 3, {1, 2, 3, 0}, 0xFF010203u},
      {"24-bit old", 24, 0, {1, 2, 3, 0}, 0xFF030201u},
      {"32-bit standard", 32, 1, {0x80, 1, 2, 3}, 0x80030201u},
      {"32-bit RGB", 32, 3, {0x80, 1, 2, 3}, 0x80010203u},
  };
  for (const Case& c : cases) {
    Ras r;
    r.depth = c.depth;
    r.type = c.type;
    r.data = c.data;
    Decoded d = Read(r);
    ASSERT_TRUE(d.Ok()) << c.what << std::hex << " " << d.info << " " << d.read;
    EXPECT_EQ(d.Bgra()[0], c.want) << c.what;
    EXPECT_EQ(d.image->GetAlphaMode(), AM_STRAIGHT) << c.what;
  }
}

TEST_F(RasRead, RefusedAndHostileHeaders) {
  struct Case {
    const char* what;
    void (*change)(Ras&);
    EngineResult probe, info;
  } cases[] = {
      {"wrong magic", [](Ras& r) { r.magic = 0x956AA659; }, RG_E_UNKNOWNFORMAT, RG_OK},
      {"byte-encoded", [](Ras& r) { r.type = 2; }, RG_OK, RG_E_UNSUPPORTED},
      {"type 4", [](Ras& r) { r.type = 4; }, RG_OK, RG_E_UNSUPPORTED},
      {"negative type", [](Ras& r) { r.type = -1; }, RG_OK, RG_E_UNSUPPORTED},
      {"depth 4", [](Ras& r) { r.depth = 4; }, RG_OK, RG_E_UNSUPPORTED},
      {"map type 2",
       [](Ras& r) {
         r.mapType = 2;
         r.mapLength = 3;
         r.map = {1, 2, 3};
       },
       RG_OK, RG_E_UNSUPPORTED},
      {"map past the end",
       [](Ras& r) {
         r.mapType = 1;
         r.mapLength = 0x7FFFFFF0;
       },
       RG_OK, RG_E_CORRUPT},
      {"huge picture", [](Ras& r) { r.width = r.height = 0x10000000; }, RG_OK, RG_E_CORRUPT},
      {"zero width", [](Ras& r) { r.width = 0; }, RG_OK, RG_E_CORRUPT},
  };
  for (const Case& c : cases) {
    Ras r;
    r.width = 2;
    r.data = {1, 2};
    c.change(r);
    Decoded d = Read(r);
    EXPECT_EQ(d.probe, c.probe) << c.what;
    if (Succeeded(c.probe)) {
      EXPECT_EQ(d.info, c.info) << c.what;
    }
  }
  // Rows past the end of the file: the rows held are kept and the file is damaged; a huge
  // picture with two bytes is refused before its image is made.
  {
    Ras r;
    r.width = 2;
    r.height = 3;
    r.data = {1, 2};
    Decoded d = Read(r);
    ASSERT_EQ(d.info, RG_OK);
    EXPECT_EQ(d.read, RG_E_CORRUPT);
    ASSERT_NE(d.image, nullptr);
    const std::vector<uint32_t> px = d.Bgra();
    ASSERT_EQ(px.size(), 6u);
    EXPECT_EQ(px[0] & 0xFF, 1u);
    EXPECT_EQ(px[1] & 0xFF, 2u);
    r.width = r.height = 46000;
    Decoded huge = Read(r);
    ASSERT_EQ(huge.info, RG_OK);
    EXPECT_EQ(huge.read, RG_E_CORRUPT);
    EXPECT_EQ(huge.image, nullptr);
  }
  // A last row without its pad byte is still whole.
  Ras r;
  r.width = 3;
  r.height = 2;
  r.data = {1, 2, 3, 0, 4, 5, 6};
  Decoded d = Read(r);
  ASSERT_TRUE(d.Ok());
  EXPECT_EQ(d.Bgra()[5], 0xFF060606u);
  // 31 bytes are too few.
  std::vector<uint8_t> b = Build(r);
  b.resize(31);
  EXPECT_EQ(DecodeBytes(GetRasEntry(), b, u"x.ras").probe, RG_E_UNKNOWNFORMAT);
}
