// Broken and hostile PNG files: each gives its documented code, never a crash, a hang or a read
// outside the file.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "PngTestUtil.h"
#include "tests/support/HangGuard.h"

namespace pngtest {
namespace {

Bytes GoodRows() {
  std::vector<Bytes> rows;
  for (int y = 0; y < 16; ++y) {
    Bytes r;
    for (int x = 0; x < 16 * 3; ++x) r.push_back(uint8_t(x * 5 + y * 3));
    rows.push_back(r);
  }
  return Unfiltered(rows);
}

Bytes Good() {
  return File({Chunk("IHDR", Ihdr(16, 16, 8, 2)), Chunk("IDAT", Deflate(GoodRows())), Chunk("IEND", {})});
}

// Offset of the first chunk of a type.
size_t Find(const Bytes& file, const char* type) {
  for (size_t i = 8; i + 4 <= file.size(); ++i)
    if (std::memcmp(&file[i], type, 4) == 0) return i - 4;
  return 0;
}

TEST(PngRobustness, BrokenFilesGiveTheirCodes) {
  const Bytes good = Good();
  const Bytes zlib = Deflate(GoodRows());
  struct Case {
    const char* name;
    Bytes file;
    EngineResult info;
    EngineResult read;  // when info succeeds
  };
  std::vector<Case> cases;
  {
    // Chunk CRCs are not checked: a wrong one reads as usual.
    Bytes b = good;
    b[Find(b, "IDAT") + 8 + zlib.size()] ^= 0xFF;
    cases.push_back({"wrong IDAT CRC", b, RG_OK, RG_OK});
  }
  {
    Bytes z = zlib;
    z[z.size() / 2] ^= 0xFF;
    z[z.size() / 2 + 1] ^= 0x5A;
    z[2] = 0xFF;  // an invalid block type in the first deflate header
    cases.push_back({"bad deflate data",
                     File({Chunk("IHDR", Ihdr(16, 16, 8, 2)), Chunk("IDAT", z), Chunk("IEND", {})}),
                     RG_OK, RG_E_CORRUPT});
  }
  {
    Bytes z = zlib;
    z[0] = 0x78;
    z[1] = 0x00;  // header check bits wrong
    cases.push_back({"bad zlib header",
                     File({Chunk("IHDR", Ihdr(16, 16, 8, 2)), Chunk("IDAT", z), Chunk("IEND", {})}),
                     RG_OK, RG_E_CORRUPT});
  }
  {
    // A complete deflate stream that holds only half the rows.
    Bytes half = GoodRows();
    half.resize(half.size() / 2);
    cases.push_back({"image data too short",
                     File({Chunk("IHDR", Ihdr(16, 16, 8, 2)), Chunk("IDAT", Deflate(half)), Chunk("IEND", {})}),
                     RG_OK, RG_E_CORRUPT});
  }
  {
    // The file ends inside the IDAT chunk: the rows its data hold are read, and reported short.
    Bytes b = good;
    b.resize(Find(b, "IDAT") + 20);
    cases.push_back({"truncated inside a chunk", b, RG_OK, RG_E_CORRUPT});
  }
  {
    // The file ends behind the IDAT chunk: no IEND, but the image is complete.
    Bytes b = good;
    b.resize(b.size() - 12);
    cases.push_back({"no IEND", b, RG_OK, RG_OK});
  }
  cases.push_back({"no image data", File({Chunk("IHDR", Ihdr(16, 16, 8, 2)), Chunk("IEND", {})}),
                   RG_E_CORRUPT, RG_OK});
  cases.push_back({"absurd size with tiny data",
                   File({Chunk("IHDR", Ihdr(40000, 40000, 8, 6)), Chunk("IDAT", zlib), Chunk("IEND", {})}),
                   RG_E_CORRUPT, RG_OK});
  cases.push_back({"size beyond the limits",
                   File({Chunk("IHDR", Ihdr(0x7FFFFFFF, 1, 8, 0)), Chunk("IDAT", zlib), Chunk("IEND", {})}),
                   RG_E_CORRUPT, RG_OK});
  cases.push_back({"zero width", File({Chunk("IHDR", Ihdr(0, 1, 8, 0)), Chunk("IDAT", zlib), Chunk("IEND", {})}),
                   RG_E_CORRUPT, RG_OK});
  {
    Bytes b = good;
    b[Find(b, "IDAT") + 5] = '1';
    cases.push_back({"chunk type with a digit", b, RG_E_CORRUPT, RG_OK});
  }
  {
    Bytes b = good;
    b[Find(b, "IDAT")] = 0x7F;  // length far beyond the end: the last chunk, holding every row
    cases.push_back({"chunk length beyond the end", b, RG_OK, RG_OK});
  }
  cases.push_back({"short IHDR", File({Chunk("IHDR", Bytes(12, 1)), Chunk("IDAT", zlib), Chunk("IEND", {})}),
                   RG_E_CORRUPT, RG_OK});
  cases.push_back({"no IHDR", File({Chunk("IDAT", zlib), Chunk("IEND", {})}), RG_E_CORRUPT, RG_OK});
  struct Unsupported {
    const char* name;
    uint8_t depth, type;
  } unsupported[] = {{"colour type 1", 8, 1}, {"colour type 7", 8, 7}, {"RGB of 4 bits", 4, 2},
                     {"palette of 16 bits", 16, 3}, {"grey of 3 bits", 3, 0},
                     {"grey and alpha of 4 bits", 4, 4}, {"RGBA of 1 bit", 1, 6}};
  for (const Unsupported& u : unsupported)
    cases.push_back({u.name, File({Chunk("IHDR", Ihdr(16, 16, u.depth, u.type)), Chunk("IDAT", zlib), Chunk("IEND", {})}),
                     RG_E_UNSUPPORTED, RG_OK});
  {
    Bytes h = Ihdr(16, 16, 8, 2);
    h[10] = 1;
    cases.push_back({"compression method 1", File({Chunk("IHDR", h), Chunk("IDAT", zlib), Chunk("IEND", {})}),
                     RG_E_UNSUPPORTED, RG_OK});
    h[10] = 0;
    h[11] = 1;
    cases.push_back({"filter method 1", File({Chunk("IHDR", h), Chunk("IDAT", zlib), Chunk("IEND", {})}),
                     RG_E_UNSUPPORTED, RG_OK});
  }
  cases.push_back({"interlace method 2",
                   File({Chunk("IHDR", Ihdr(16, 16, 8, 2, 2)), Chunk("IDAT", zlib), Chunk("IEND", {})}),
                   RG_OK, RG_E_UNSUPPORTED});
  {
    // Filter types beyond 4 leave the row as stored.
    Bytes rows = GoodRows();
    rows[0] = 9;
    cases.push_back({"unknown filter type",
                     File({Chunk("IHDR", Ihdr(16, 16, 8, 2)), Chunk("IDAT", Deflate(rows)), Chunk("IEND", {})}),
                     RG_OK, RG_OK});
  }
  {
    // Extra data behind the last row is ignored.
    Bytes rows = GoodRows();
    rows.insert(rows.end(), 100, 0x33);
    cases.push_back({"extra image data",
                     File({Chunk("IHDR", Ihdr(16, 16, 8, 2)), Chunk("IDAT", Deflate(rows)), Chunk("IEND", {})}),
                     RG_OK, RG_OK});
  }
  cases.push_back({"palette image without a palette",
                   File({Chunk("IHDR", Ihdr(2, 1, 8, 3)), Chunk("IDAT", Deflate(Unfiltered({{0, 7}}))), Chunk("IEND", {})}),
                   RG_OK, RG_OK});
  {
    // Text chunks cut short are skipped.
    cases.push_back({"malformed text chunks",
                     File({Chunk("IHDR", Ihdr(16, 16, 8, 2)), Chunk("tEXt", Text("Title")),
                           Chunk("iTXt", Text(std::string("Title\0\0", 7))), Chunk("bKGD", {}),
                           Chunk("pHYs", {1, 2}), Chunk("eXIf", Text("MM\0*")), Chunk("IDAT", zlib),
                           Chunk("IEND", {})}),
                     RG_OK, RG_OK});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testsupport::HangGuard guard(c.name);
    Decoded d = Decode(c.file);
    EXPECT_EQ(d.probe, RG_OK);
    EXPECT_EQ(d.info, c.info);
    if (Succeeded(c.info)) {
      EXPECT_EQ(d.read, c.read);
    }
  }
}

TEST(PngRobustness, UnfilteredRowsMatchTheGoodFile) {
  // The cases above that read must still give the right pixels where the data is intact.
  Decoded d = Decode(Good());
  ASSERT_EQ(d.read, RG_OK);
  const std::vector<Rgba16> p = Pixels(d.image);
  EXPECT_EQ(p[16 * 2 + 3], (Rgba16{uint16_t(((9 * 5 + 6) & 255) * 257), uint16_t(((10 * 5 + 6) & 255) * 257),
                                   uint16_t(((11 * 5 + 6) & 255) * 257), 65535}));
}

TEST(PngRobustness, DamagedCopiesNeverCrash) {
  // Byte flips and truncations of a small interlaced palette file and an animated file; the
  // sanitizer build checks that nothing reads outside the data.
  const Bytes plte = {0, 0, 0, 255, 255, 255, 10, 20, 30, 40, 50, 60};
  // The seven Adam7 passes of an 11 x 9 image of 2 bits, each row with another filter type.
  Bytes rows;
  const uint32_t starts[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  for (const auto& s : starts) {
    const uint32_t w = (11 - s[0] + s[2] - 1) / s[2], h = (9 - s[1] + s[3] - 1) / s[3];
    for (uint32_t y = 0; w && y < h; ++y) {
      rows.push_back(uint8_t(rows.size() % 5));
      for (uint32_t x = 0; x < (2 * w + 7) / 8; ++x) rows.push_back(uint8_t(0x1B * y + x * 0x35));
    }
  }
  Bytes base[2] = {
      File({Chunk("IHDR", Ihdr(11, 9, 2, 3, 1)), Chunk("PLTE", plte), Chunk("tRNS", {0, 128}),
            Chunk("IDAT", Deflate(rows)), Chunk("tEXt", Text(std::string("Title\0x", 7))),
            Chunk("IEND", {})}),
      {}};
  {
    Bytes actl, fctl0, fctl1, fdat;
    Put32(actl, 2);
    Put32(actl, 0);
    for (Bytes* f : {&fctl0, &fctl1}) {
      Put32(*f, f == &fctl0 ? 0 : 1);
      Put32(*f, f == &fctl0 ? 4 : 2);
      Put32(*f, 2);
      Put32(*f, f == &fctl0 ? 0 : 1);
      Put32(*f, 0);
      Put32(*f, 0x00010002);
      f->push_back(1);
      f->push_back(0);
    }
    Put32(fdat, 2);
    const Bytes z = Deflate(Unfiltered({{1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 12, 13, 14, 15, 16}}));
    fdat.insert(fdat.end(), z.begin(), z.end());
    base[1] = File({Chunk("IHDR", Ihdr(4, 2, 8, 4)), Chunk("acTL", actl), Chunk("fcTL", fctl0),
                    Chunk("IDAT", Deflate(Unfiltered({Bytes(8, 1), Bytes(8, 2)}))), Chunk("fcTL", fctl1),
                    Chunk("fdAT", fdat), Chunk("IEND", {})});
  }
  std::mt19937 rng(12345);
  for (const Bytes& file : base) {
    ASSERT_EQ(Decode(file).read, RG_OK);
    for (int i = 0; i < 1500; ++i) {
      Bytes b = file;
      const int flips = 1 + int(rng() % 4);
      for (int k = 0; k < flips; ++k) b[8 + rng() % (b.size() - 8)] = uint8_t(rng());
      if (rng() % 4 == 0) b.resize(22 + rng() % (b.size() - 22));
      Decoded d = Decode(b);
      if (Succeeded(d.read)) {
        EXPECT_NE(d.image, nullptr);
      }
    }
  }
}

}  // namespace
}  // namespace pngtest
