// The PC Paintbrush reader on hand-made files: palettes (tail, header, old version, CGA), every
// plane layout, raw and run-length lines, odd bytes-per-line values, and hostile headers; and the
// writer's line encoder and renumbering.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../../support/FormatTestSupport.h"
#include "formats/codecs/pcx/PcxCodec.h"

using namespace fmttest;

namespace {

struct Pcx {
  uint8_t version = 5;
  uint8_t encoding = 1;
  uint8_t bits = 8;
  uint16_t width = 1, height = 2;
  uint8_t planes = 1;
  int bytesPerLine = -1;  // -1: (width x bits + 7) / 8 rounded up to even
  uint8_t byte19 = 0, byte64 = 0;
  std::vector<uint8_t> headerPalette;  // R, G, B, up to 16 entries
  std::vector<uint8_t> data;
  std::vector<uint8_t> tail;  // appended as it is
  bool doubleRow = true;      // raw data of one row stand for both rows
};

// The pixels of one row, for both rows.
template <class T>
std::vector<T> Twice(std::vector<T> row) {
  const size_t n = row.size();
  for (size_t i = 0; i < n; ++i) row.push_back(row[i]);
  return row;
}

std::vector<uint8_t> Build(const Pcx& p) {
  std::vector<uint8_t> h(128, 0);
  h[0] = 10;
  h[1] = p.version;
  h[2] = p.encoding;
  h[3] = p.bits;
  h[8] = uint8_t(p.width - 1);
  h[9] = uint8_t((p.width - 1) >> 8);
  h[10] = uint8_t(p.height - 1);
  h[11] = uint8_t((p.height - 1) >> 8);
  std::copy(p.headerPalette.begin(), p.headerPalette.end(), h.begin() + 16);
  h[19] = p.byte19 ? p.byte19 : h[19];
  h[64] = p.byte64;
  h[65] = p.planes;
  const uint32_t bpl =
      p.bytesPerLine >= 0 ? uint32_t(p.bytesPerLine) : ((p.width * p.bits + 7) / 8 + 1) & ~1u;
  h[66] = uint8_t(bpl);
  h[67] = uint8_t(bpl >> 8);
  for (uint8_t b : p.data) h.push_back(b);
  // Raw files of one data row get it twice.
  if (p.encoding == 0 && p.height == 2 && p.doubleRow)
    for (uint8_t b : p.data) h.push_back(b);
  for (uint8_t b : p.tail) h.push_back(b);
  return h;
}

class PcxRead : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterPcxFormat(); }
  static Decoded Read(const std::vector<uint8_t>& bytes) {
    return DecodeBytes(GetPcxEntry(), bytes, u"test.pcx");
  }
};

uint32_t Rgb(const uint8_t* c) { return c[2] | c[1] << 8 | c[0] << 16 | 0xFF000000u; }

}  // namespace

TEST_F(PcxRead, PaletteSources) {
  // Four pixels, indices 0..3, 8 bits per pixel, raw.
  Pcx p;
  p.encoding = 0;
  p.width = 4;
  p.data = {0, 1, 2, 3};
  p.headerPalette = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  // Version 5 without the 0x0C marker: the 16 header entries.
  Decoded d = Read(Build(p));
  ASSERT_TRUE(d.Ok()) << std::hex << d.info << " " << d.read;
  EXPECT_EQ(d.Bgra(), Twice<uint32_t>({0xFF0A141Eu, 0xFF28323Cu, 0xFF46505Au, 0xFF646E78u}));
  // With the marker and 256 entries at the end.
  p.tail.push_back(0x0C);
  for (int i = 0; i < 256; ++i) p.tail.insert(p.tail.end(), {uint8_t(i), uint8_t(255 - i), 7});
  Decoded t = Read(Build(p));
  ASSERT_TRUE(t.Ok());
  EXPECT_EQ(t.Bgra(), Twice<uint32_t>({0xFF00FF07u, 0xFF01FE07u, 0xFF02FD07u, 0xFF03FC07u}));
  // A version below 5 ignores the marker (its bytes are data) and takes the header.
  p.version = 3;
  Decoded h = Read(Build(p));
  ASSERT_TRUE(h.Ok());
  EXPECT_EQ(h.Bgra()[1], 0xFF28323Cu);
}

TEST_F(PcxRead, FixedPalettes) {
  // 4 planes of 1 bit: pixel x has index x (plane p holding bit p).
  Pcx p;
  p.encoding = 0;
  p.bits = 1;
  p.planes = 4;
  p.width = 16;
  p.bytesPerLine = 2;
  for (int plane = 0; plane < 4; ++plane) {
    uint16_t bitsOfPlane = 0;
    for (int x = 0; x < 16; ++x)
      if (x & (1 << plane)) bitsOfPlane |= uint16_t(0x8000 >> x);
    p.data.push_back(uint8_t(bitsOfPlane >> 8));
    p.data.push_back(uint8_t(bitsOfPlane));
  }
  p.version = 1;
  Decoded d = Read(Build(p));
  ASSERT_TRUE(d.Ok()) << std::hex << d.info << " " << d.read;
  std::vector<uint32_t> old;
  for (int i = 0; i < 16; ++i) old.push_back(Rgb(pcx::kOldPalette[i]));
  EXPECT_EQ(d.Bgra(), Twice(old));

  // Version 0 takes the bits byte as the plane count.
  p.version = 0;
  p.bits = 4;
  p.planes = 0;
  Decoded v0 = Read(Build(p));
  ASSERT_TRUE(v0.Ok()) << std::hex << v0.info << " " << v0.read;
  EXPECT_EQ(v0.Bgra(), Twice(old));

  // 1 plane of 1 bit: black and white whatever the header says.
  Pcx m;
  m.encoding = 0;
  m.bits = 1;
  m.width = 8;
  m.version = 5;
  m.headerPalette = {1, 2, 3, 4, 5, 6};
  m.data = {0x5A, 0};
  Decoded bw = Read(Build(m));
  ASSERT_TRUE(bw.Ok());
  const uint32_t B = 0xFF000000u, W = 0xFFFFFFFFu;
  EXPECT_EQ(bw.Bgra(), Twice<uint32_t>({B, W, B, W, W, B, W, B}));
}

TEST_F(PcxRead, CgaPalettes) {
  struct Case {
    const char* what;
    uint8_t version, byte16, byte19, byte64;
    int e0, e1, e2, e3;  // CGA entries
  } cases[] = {
      {"bright, version 5", 5, 0x10, 0x20, 0, 1, 11, 13, 15},
      {"dim, version 5", 5, 0x00, 0x00, 0, 0, 3, 5, 7},
      {"bright, palette 0 (byte 19 bit 6)", 5, 0x20, 0x60, 0, 2, 10, 12, 14},
      {"version 3, byte 64 = 5", 3, 0x40, 0x00, 5, 4, 3, 4, 7},
      {"version 3, byte 64 = 5, bright", 3, 0x40, 0x20, 5, 4, 11, 12, 15},
  };
  for (const Case& c : cases) {
    Pcx p;
    p.version = c.version;
    p.encoding = 0;
    p.bits = 2;
    p.width = 4;
    p.headerPalette = {c.byte16, 0, 0, c.byte19};
    p.byte64 = c.byte64;
    p.data = {0x1B, 0};  // 00 01 10 11
    Decoded d = Read(Build(p));
    ASSERT_TRUE(d.Ok()) << c.what << std::hex << " " << d.info << " " << d.read;
    EXPECT_EQ(d.Bgra(), Twice<uint32_t>({Rgb(pcx::kCgaPalette[c.e0]), Rgb(pcx::kCgaPalette[c.e1]),
                                         Rgb(pcx::kCgaPalette[c.e2]), Rgb(pcx::kCgaPalette[c.e3])}))
        << c.what;
    EXPECT_EQ(d.reader->GetFrameRecord().background, Rgb(pcx::kCgaPalette[c.e0])) << c.what;
  }
}

TEST_F(PcxRead, PlaneLayouts) {
  struct Case {
    const char* what;
    uint8_t bits, planes;
    uint16_t width;
    int bytesPerLine;
    std::vector<uint8_t> data;  // raw
    std::vector<uint32_t> want;
  } cases[] = {
      {"24-bit", 8, 3, 2, 2, {1, 2, 3, 4, 5, 6}, {0xFF010305u, 0xFF020406u}},
      {"32-bit planes", 8, 4, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8}, {0x07010305u, 0x08020406u}},
      {"32-bit single plane", 32, 1, 2, 8, {1, 2, 3, 9, 4, 5, 6, 9}, {0xFF030201u, 0xFF060504u}},
      {"bytes per line too large", 8, 3, 2, 3, {1, 4, 0, 2, 5, 0, 3, 6, 0},
       {0xFF010203u, 0xFF040506u}},
  };
  for (const Case& c : cases) {
    Pcx p;
    p.encoding = 0;
    p.bits = c.bits;
    p.planes = c.planes;
    p.width = c.width;
    p.bytesPerLine = c.bytesPerLine;
    p.data = c.data;
    Decoded d = Read(Build(p));
    ASSERT_TRUE(d.Ok()) << c.what << std::hex << " " << d.info << " " << d.read;
    EXPECT_EQ(d.Bgra(), Twice(c.want)) << c.what;
  }

  // 4 bits in one plane: nibbles, high first, through the header palette.
  Pcx n;
  n.encoding = 0;
  n.bits = 4;
  n.width = 3;
  n.headerPalette = std::vector<uint8_t>(48, 0);
  for (int i = 0; i < 16; ++i) n.headerPalette[3 * i] = uint8_t(i * 16);
  n.data = {0x3F, 0x10};
  Decoded d = Read(Build(n));
  ASSERT_TRUE(d.Ok());
  EXPECT_EQ(d.Indexes(), Twice<uint8_t>({3, 15, 1}));
}

TEST_F(PcxRead, RunLengthLines) {
  // 3 x 2, 8 bits: one run of 4 crosses the first line's end (bytes per line 4 with padding),
  // a run of 0 is skipped, escaped literals.
  Pcx p;
  p.width = 3;
  p.height = 2;
  p.bytesPerLine = 4;
  p.data = {0xC5, 7, 0xC0, 99, 0xC1, 0xC5, 0x02, 0x03};
  Decoded d = Read(Build(p));
  ASSERT_TRUE(d.Ok()) << std::hex << d.info << " " << d.read;
  EXPECT_EQ(d.Indexes(), (std::vector<uint8_t>{7, 7, 7, 7, 0xC5, 2}));
  EXPECT_EQ(std::string(plat::ToUtf8(d.reader->Get(TF_COMPRESSION))), "RLE");

  // Data that end inside the second line (within what they could expand to).
  p.data = {0xC5, 7, 0xC1, 0xC5};
  Decoded t = Read(Build(p));
  EXPECT_EQ(t.info, RG_OK);
  EXPECT_EQ(t.read, RG_E_CORRUPT);
}

TEST_F(PcxRead, CutThirtyTwoBitLinesAreOpaqueOnlyWhereTheyReach) {
  // 2 x 3 of one 32-bit plane (B, G, R and an unused byte): the data end inside the second line,
  // which keeps what it holds (its rest blank); the third line is never reached and stays
  // transparent.
  Pcx p;
  p.bits = 32;
  p.width = 2;
  p.height = 3;
  p.bytesPerLine = 8;
  p.data = {0xC8, 1, 0xC3, 2};
  Decoded d = Read(Build(p));
  ASSERT_EQ(d.info, RG_OK);
  EXPECT_EQ(d.read, RG_E_CORRUPT);
  ASSERT_NE(d.image, nullptr);
  EXPECT_EQ(d.Bgra(), (std::vector<uint32_t>{0xFF010101u, 0xFF010101u, 0xFF020202u, 0xFF000000u,
                                              0, 0}));
}

TEST_F(PcxRead, HostileAndUnsupportedFiles) {
  struct Case {
    const char* what;
    void (*change)(Pcx&);
    EngineResult probe, info;
  } cases[] = {
      {"encoding 2", [](Pcx& p) { p.encoding = 2; }, RG_E_UNKNOWNFORMAT, RG_OK},
      {"no planes", [](Pcx& p) { p.planes = 0; }, RG_E_UNKNOWNFORMAT, RG_OK},
      {"33 bits", [](Pcx& p) { p.bits = 11, p.planes = 3; }, RG_E_UNKNOWNFORMAT, RG_OK},
      {"one pixel wide", [](Pcx& p) { p.width = 1, p.data = {0xC1, 9, 0xC1, 9}; }, RG_OK, RG_OK},
      {"one row", [](Pcx& p) { p.height = 1, p.data = {0xC2, 9}; }, RG_OK, RG_OK},
      {"2 bits in 2 planes", [](Pcx& p) { p.bits = 2, p.planes = 2; }, RG_OK, RG_E_UNSUPPORTED},
      {"8 bits in 2 planes", [](Pcx& p) { p.planes = 2; }, RG_OK, RG_E_UNSUPPORTED},
      {"raw data too short", [](Pcx& p) { p.encoding = 0, p.height = 30; }, RG_OK, RG_E_CORRUPT},
      {"raw data one byte short",
       [](Pcx& p) {
         p.encoding = 0;
         p.data = {1, 2, 3};
         p.doubleRow = false;
       },
       RG_OK, RG_E_CORRUPT},
      {"huge picture, few bytes",
       [](Pcx& p) { p.width = 60000, p.height = 30000, p.planes = 3; }, RG_OK, RG_E_CORRUPT},
      {"huge bytes per line", [](Pcx& p) { p.bytesPerLine = 65535, p.planes = 4; }, RG_OK,
       RG_E_CORRUPT},
      // Plane lines shorter than the width needs.
      {"24-bit, 1 byte per line for 3 pixels",
       [](Pcx& p) { p.width = 3, p.planes = 3, p.bytesPerLine = 1; }, RG_OK, RG_E_CORRUPT},
      {"8-bit, 12 bytes per line for 88 pixels",
       [](Pcx& p) { p.width = 88, p.bytesPerLine = 12; }, RG_OK, RG_E_CORRUPT},
      {"1-bit in 4 planes, 1 byte per line for 9 pixels",
       [](Pcx& p) { p.bits = 1, p.planes = 4, p.width = 9, p.bytesPerLine = 1; }, RG_OK,
       RG_E_CORRUPT},
      {"1-bit, 2 bytes per line for 16 pixels",
       [](Pcx& p) { p.bits = 1, p.width = 16, p.bytesPerLine = 2, p.data = {0xC4, 1}; }, RG_OK,
       RG_OK},
  };
  for (const Case& c : cases) {
    Pcx p;
    p.width = 2;
    p.height = 2;
    p.data = {0xC4, 1, 0xC4, 2, 0xC4, 3};
    c.change(p);
    Decoded d = Read(Build(p));
    EXPECT_EQ(d.probe, c.probe) << c.what;
    if (Succeeded(c.probe)) {
      EXPECT_EQ(d.info, c.info) << c.what;
    }
  }
  // Bounds the wrong way round.
  std::vector<uint8_t> b = Build(Pcx{});
  b[4] = 5;
  EXPECT_EQ(Read(b).probe, RG_E_UNKNOWNFORMAT);
  b = Build(Pcx{});
  b[6] = 5;
  EXPECT_EQ(Read(b).probe, RG_E_UNKNOWNFORMAT);
  // Fewer than 128 bytes.
  b = Build(Pcx{});
  b.resize(127);
  EXPECT_EQ(Read(b).probe, RG_E_UNKNOWNFORMAT);
}

TEST(PcxEncode, LineRuns) {
  struct Case {
    const char* what;
    std::vector<uint8_t> line, want;
  } cases[] = {
      {"64 equal bytes", std::vector<uint8_t>(64, 5), {0xFF, 5, 5}},
      {"64 equal high bytes", std::vector<uint8_t>(64, 0xD0), {0xFF, 0xD0, 0xC1, 0xD0}},
      {"singles", {1, 0xC0, 2, 0xFF}, {1, 0xC1, 0xC0, 2, 0xC1, 0xFF}},
      {"pairs", {9, 9, 0xC3, 0xC3}, {0xC2, 9, 0xC2, 0xC3}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(2 * c.line.size());
    out.resize(pcx::EncodeLine(out.data(), c.line.data(), c.line.size()));
    EXPECT_EQ(out, c.want) << c.what;
  }
}

TEST(PcxEncode, RenumberingPutsTheMostRunsFirst) {
  // Runs: 7 has three, 200 two, 3 one; the rest none (they keep their order behind).
  std::vector<uint8_t> buf = {7, 200, 200, 7, 3, 7, 200};
  uint32_t palette[256];
  for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u | i;
  pcx::RenumberByRuns(buf.data(), buf.size(), palette);
  EXPECT_EQ(buf, (std::vector<uint8_t>{0, 1, 1, 0, 2, 0, 1}));
  EXPECT_EQ(palette[0], 0xFF000007u);
  EXPECT_EQ(palette[1], 0xFF0000C8u);
  EXPECT_EQ(palette[2], 0xFF000003u);
  EXPECT_EQ(palette[3], 0xFF000000u);  // index 0, first of the ones without runs
  EXPECT_EQ(palette[4], 0xFF000001u);
}
