// IFF pictures: files made by netpbm's ppmtoilbm (palette, compressed and not, HAM6, HAM8,
// 24 planes, a transparent colour) read like netpbm's ilbmtoppm reads them, and hand-built
// forms (extra half-brite, HAM steps, PBM rows, misplaced colour maps, broken chunks) give the
// documented pictures and codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../support/FormatTestSupport.h"
#include "core/pixel/RowConvert.h"
#include "formats/codecs/iff/IffCodec.h"

using namespace fmttest;

namespace {

Decoded DecodeIff(const std::vector<uint8_t>& bytes) {
  RegisterIffFormat();
  return DecodeWith(GetIffEntry(), bytes, u"test.iff");
}

void Chunk(std::vector<uint8_t>& f, const char* id, const std::vector<uint8_t>& data) {
  PutText(f, std::string(id, 4));
  Put32BE(f, static_cast<uint32_t>(data.size()));
  f.insert(f.end(), data.begin(), data.end());
  if (data.size() & 1) f.push_back(0);
}

std::vector<uint8_t> Bmhd(uint32_t w, uint32_t h, uint32_t planes, uint32_t masking = 0,
                          uint32_t compression = 0, uint32_t transparent = 0) {
  std::vector<uint8_t> v;
  Put16BE(v, w);
  Put16BE(v, h);
  Put32BE(v, 0);  // x, y
  v.push_back(uint8_t(planes));
  v.push_back(uint8_t(masking));
  v.push_back(uint8_t(compression));
  v.push_back(0);
  Put16BE(v, transparent);
  v.push_back(1);  // aspect
  v.push_back(1);
  Put16BE(v, w);
  Put16BE(v, h);
  return v;
}

std::vector<uint8_t> Form(const char* type, const std::vector<uint8_t>& chunks) {
  std::vector<uint8_t> f;
  PutText(f, "FORM");
  Put32BE(f, static_cast<uint32_t>(chunks.size() + 4));
  PutText(f, type);
  f.insert(f.end(), chunks.begin(), chunks.end());
  return f;
}

// ILBM rows of indices: planes bit planes per row over the width rounded up to 16.
std::vector<uint8_t> PlaneRows(uint32_t w, uint32_t h, uint32_t planes,
                               const std::vector<uint32_t>& values) {
  const uint32_t pw = (w + 15) & ~15u;
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t p = 0; p < planes; ++p)
      for (uint32_t b = 0; b < pw / 8; ++b) {
        uint8_t byte = 0;
        for (uint32_t k = 0; k < 8; ++k) {
          const uint32_t x = b * 8 + k;
          if (x < w && ((values[size_t{y} * w + x] >> p) & 1)) byte |= uint8_t(0x80 >> k);
        }
        out.push_back(byte);
      }
  return out;
}

// A picture with few colours (indexes into kColours).
constexpr uint32_t kColours[] = {0x000000, 0xFFFFFF, 0x3366CC, 0xCC3300, 0x11AA55, 0x808080,
                                 0x00FFFF, 0xFF00FF, 0x123456, 0x654321, 0xABCDEF};

std::vector<uint8_t> FewColours(uint32_t w, uint32_t h, uint32_t n) {
  std::vector<uint8_t> rgb;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t c = kColours[(x / 3 + y) % n];
      rgb.push_back(uint8_t(c >> 16));
      rgb.push_back(uint8_t(c >> 8));
      rgb.push_back(uint8_t(c));
    }
  return rgb;
}

}  // namespace

// ---- files of netpbm --------------------------------------------------------------------------

TEST(IffInterop, NetpbmFilesReadLikeIlbmtoppm) {
  if (!HaveTool("ppmtoilbm") || !HaveTool("ilbmtoppm")) GTEST_SKIP() << "netpbm is missing";
  TempDir dir;
  const uint32_t w = 37, h = 9;
  WritePnm(dir.Sys("few.ppm"), w, h, 3, FewColours(w, h, 11));
  WritePnm(dir.Sys("many.ppm"), w, h, 3, RgbPattern(w, h));
  struct Case {
    const char* name;
    const char* input;
    std::string options;
    PixelFormat format;
    uint32_t bits;
    int tolerance;  // per channel
    // netpbm widens HAM data by a shift (4-bit d to d << 4, 6-bit d to d << 2); this reader
    // repeats the top bits (d x 17, (d << 2) | (d >> 4)). map turns netpbm's value into ours
    // (HAM6: netpbm's colour map holds multiples of 0x11 only); HAM8 differs by d >> 4 at most.
    int (*map)(int);
  };
  auto same = [](int v) { return v; };
  auto ham6 = [](int v) { return (v & 0xF0) | (v >> 4); };
  const Case cases[] = {
      {"palette, compressed", "few.ppm", "-compress", PF_CLUT, 4, 0, same},
      {"palette, uncompressed", "few.ppm", "-nocompress", PF_CLUT, 4, 0, same},
      {"HAM6", "many.ppm", "-ham6", PF_BGRA, 6, 0, ham6},
      {"HAM8", "many.ppm", "-ham8 -compress", PF_BGRA, 8, 3, same},
      {"24 planes", "many.ppm", "-24force", PF_BGRA, 24, 0, same},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(RunShell("ppmtoilbm " + c.options + " " + dir.Sys(c.input) + " > " +
                         dir.Sys("out.iff")))
        << c.name;
    ASSERT_TRUE(RunShell("ilbmtoppm " + dir.Sys("out.iff") + " > " + dir.Sys("ref.ppm"))) << c.name;
    const PnmSamples ref = ReadPnmSamples(dir.Sys("ref.ppm"));
    ASSERT_TRUE(ref.ok) << c.name;
    Decoded d = DecodeIff(ReadFileBytes(dir.Sys("out.iff")));
    ASSERT_TRUE(d.OkExact()) << c.name << std::hex << " " << d.info << " " << d.read;
    EXPECT_EQ(d.reader->GetBitsPerPixel(), c.bits) << c.name;
    EXPECT_EQ(d.reader->GetPixelFormat(), c.format) << c.name;
    ASSERT_EQ(d.image->Width(), w);
    ASSERT_EQ(d.image->Height(), h);
    const std::vector<uint32_t> ours = d.Bgra();
    size_t bad = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      const uint32_t* s = &ref.samples[i * 3];
      const int want[3] = {c.map(int(s[2])), c.map(int(s[1])), c.map(int(s[0]))};  // B, G, R
      for (int k = 0; k < 3; ++k)
        if (std::abs(int((ours[i] >> (8 * k)) & 0xFF) - want[k]) > c.tolerance) {
          if (!bad) ADD_FAILURE() << c.name << ": pixel " << i << std::hex << " ours " << ours[i];
          ++bad;
        }
      EXPECT_EQ(ours[i] >> 24, 0xFFu) << c.name;
    }
    EXPECT_EQ(bad, 0u) << c.name;
  }
}

TEST(IffInterop, NetpbmTransparentColour) {
  if (!HaveTool("ppmtoilbm")) GTEST_SKIP() << "netpbm is missing";
  TempDir dir;
  const uint32_t w = 20, h = 4;
  WritePnm(dir.Sys("few.ppm"), w, h, 3, FewColours(w, h, 5));
  ASSERT_TRUE(RunShell("ppmtoilbm -transparent rgb:33/66/cc " + dir.Sys("few.ppm") + " > " +
                       dir.Sys("t.iff")));
  Decoded d = DecodeIff(ReadFileBytes(dir.Sys("t.iff")));
  ASSERT_TRUE(d.OkExact());
  const std::vector<uint32_t> px = d.Bgra();
  for (size_t i = 0; i < px.size(); ++i) {
    const bool clear = (px[i] & 0xFFFFFF) == 0x3366CC;
    EXPECT_EQ(px[i] >> 24, clear ? 0u : 0xFFu) << i;
  }
  EXPECT_EQ(px[6] & 0xFFFFFF, 0x3366CCu);  // x 6 of row 0 is colour 2
}

// ---- hand-built forms -------------------------------------------------------------------------

TEST(IffReader, ExtraHalfBriteAndTransparentIndex) {
  std::vector<uint8_t> cmap;
  for (uint32_t i = 0; i < 32; ++i) {
    cmap.push_back(uint8_t(i * 8));
    cmap.push_back(0xF0);
    cmap.push_back(uint8_t(255 - i));
  }
  std::vector<uint32_t> idx(16 * 2);
  for (uint32_t i = 0; i < idx.size(); ++i) idx[i] = (i * 5) & 63;
  std::vector<uint8_t> chunks;
  Chunk(chunks, "BMHD", Bmhd(16, 2, 6, 2, 0, 0));
  Chunk(chunks, "CMAP", cmap);
  Chunk(chunks, "CAMG", {0, 0, 0, 0x80});
  Chunk(chunks, "BODY", PlaneRows(16, 2, 6, idx));
  Decoded d = DecodeIff(Form("ILBM", chunks));
  ASSERT_TRUE(d.OkExact());
  const uint32_t* pal = d.image->Palette();
  EXPECT_EQ(pal[0], 0x00F0FFu);          // transparent colour 0: alpha 0
  EXPECT_EQ(pal[32], 0xFF00787Fu);       // half of entry 0, alpha kept opaque
  EXPECT_EQ(pal[5], 0xFF28F0FAu);
  EXPECT_EQ(pal[37], 0xFF14787Du);
  EXPECT_EQ(d.Indexes(), std::vector<uint8_t>(idx.begin(), idx.end()));
}

TEST(IffReader, HoldAndModifySteps) {
  // HAM6: palette 1 has blue 0x10; then 0x25 sets red to 5 x 17; 0x1F sets blue to 0xFF;
  // 0x3A sets green to 0xAA; 0x02 takes palette entry 2.
  std::vector<uint8_t> cmap = {0, 0, 0, 0x20, 0x30, 0x10, 0x99, 0x88, 0x77};
  const std::vector<uint32_t> idx = {0x01, 0x25, 0x1F, 0x3A, 0x02, 0x00, 0x21, 0x00,
                                     0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> chunks;
  Chunk(chunks, "BMHD", Bmhd(16, 1, 6));
  Chunk(chunks, "CMAP", cmap);
  Chunk(chunks, "CAMG", {0, 0, 0x08, 0});
  Chunk(chunks, "BODY", PlaneRows(16, 1, 6, idx));
  Decoded d = DecodeIff(Form("ILBM", chunks));
  ASSERT_TRUE(d.OkExact());
  ASSERT_EQ(d.image->Format(), PF_BGRA);
  const std::vector<uint32_t> px = d.Bgra();
  EXPECT_EQ(px[0], 0xFF203010u);
  EXPECT_EQ(px[1], 0xFF553010u);
  EXPECT_EQ(px[2], 0xFF5530FFu);
  EXPECT_EQ(px[3], 0xFF55AAFFu);
  EXPECT_EQ(px[4], 0xFF998877u);
  EXPECT_EQ(px[5], 0xFF000000u);
  EXPECT_EQ(px[6], 0xFF110000u);

  // HAM8 in a chunky PBM: 6-bit data widened by repeating its top bits.
  std::vector<uint8_t> body = {0x01, 0x40 | 63, 0x80 | 32, 0xC0 | 1};
  std::vector<uint8_t> cmap8 = {0, 0, 0, 1, 2, 3};
  std::vector<uint8_t> c8;
  Chunk(c8, "BMHD", Bmhd(4, 1, 8));
  Chunk(c8, "CMAP", cmap8);
  Chunk(c8, "CAMG", {0, 0, 0x08, 0});
  Chunk(c8, "BODY", body);
  Decoded h8 = DecodeIff(Form("PBM ", c8));
  ASSERT_TRUE(h8.OkExact());
  const std::vector<uint32_t> p8 = h8.Bgra();
  EXPECT_EQ(p8[0], 0xFF010203u);
  EXPECT_EQ(p8[1], 0xFF0102FFu);
  EXPECT_EQ(p8[2], 0xFF8202FFu);
  EXPECT_EQ(p8[3], 0xFF8204FFu);
}

TEST(IffReader, ChunkyRowsAndMisplacedColourMap) {
  // PBM with width 3: rows of 4 bytes; the CMAP before the BMHD is ignored (grey ramp).
  std::vector<uint8_t> chunks;
  Chunk(chunks, "CMAP", {255, 0, 0, 0, 255, 0});
  Chunk(chunks, "BMHD", Bmhd(3, 2, 8));
  Chunk(chunks, "TEXT", {'h', 'i', ' ', 't', 'h', 'e', 'r', 'e'});
  Chunk(chunks, "BODY", {0, 1, 255, 99, 10, 20, 30, 99});
  Decoded d = DecodeIff(Form("PBM ", chunks));
  ASSERT_TRUE(d.OkExact());
  EXPECT_EQ(d.Field(TF_COMMENT), u"hi there");
  const std::vector<uint32_t> px = d.Bgra();
  const std::vector<uint32_t> want = {0xFF000000u, 0xFF010101u, 0xFFFFFFFFu,
                                      0xFF0A0A0Au, 0xFF141414u, 0xFF1E1E1Eu};
  EXPECT_EQ(px, want);

  // 24-bit PBM: R, G, B bytes over the even width.
  std::vector<uint8_t> c24;
  Chunk(c24, "BMHD", Bmhd(1, 2, 24));
  Chunk(c24, "BODY", {1, 2, 3, 0, 0, 0, 4, 5, 6, 0, 0, 0});
  Decoded d24 = DecodeIff(Form("PBM ", c24));
  ASSERT_TRUE(d24.OkExact());
  EXPECT_EQ(d24.Bgra(), (std::vector<uint32_t>{0xFF010203u, 0xFF040506u}));
}

TEST(IffReader, ChunkyRowsOfFewerPlanes) {
  // A PBM of fewer than 8 planes still stores one byte per pixel over the even width; rows were
  // once sized by the plane count, which read past the BODY.
  struct Case {
    const char* name;
    uint32_t w, h, planes, compression;
    std::vector<uint8_t> body;
    EngineResult read;
    std::vector<uint8_t> indexes;
  };
  const Case cases[] = {
      {"4 planes", 3, 2, 4, 0, {1, 2, 3, 99, 4, 5, 6, 99}, RG_OK, {1, 2, 3, 4, 5, 6}},
      {"1 plane, width 1", 1, 2, 1, 0, {1, 7, 0, 7}, RG_OK, {1, 0}},
      {"4 planes, short BODY", 3, 2, 4, 0, {1, 2, 3, 99, 4}, RG_E_CORRUPT, {1, 2, 3, 0, 0, 0}},
      {"2 planes, packed", 5, 2, 2, 1, {0x85, 3}, RG_OK, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> chunks;
    Chunk(chunks, "BMHD", Bmhd(c.w, c.h, c.planes, 0, c.compression));
    Chunk(chunks, "BODY", c.body);
    std::vector<uint8_t> f = Form("PBM ", chunks);
    if (f.size() < 40) f.resize(40, 0);
    Decoded d = DecodeIff(f);
    ASSERT_EQ(d.info, RG_OK) << c.name;
    EXPECT_EQ(d.read, c.read) << c.name;
    // Without a colour map the indexes show as the grey ramp of the plane count.
    std::vector<uint32_t> want;
    const uint32_t top = (1u << c.planes) - 1;
    for (uint8_t i : c.indexes) want.push_back(0xFF000000u | (i * 255 / top) * 0x010101u);
    EXPECT_EQ(d.Bgra(), want) << c.name;
  }
}

TEST(IffReader, MaskPlaneAndCompressedRows) {
  // Two planes and a mask plane, ByteRun1 packed: the mask plane is skipped.
  const std::vector<uint32_t> idx = {3, 2, 1, 0, 3, 3, 3, 3, 0, 0, 0, 0, 1, 1, 1, 1};
  std::vector<uint32_t> withMask(idx);
  for (auto& v : withMask) v |= 4;  // the third plane is the mask
  const std::vector<uint8_t> raw = PlaneRows(16, 1, 3, withMask);
  std::vector<uint8_t> packed;
  packed.push_back(uint8_t(raw.size() - 1));  // one literal run
  packed.insert(packed.end(), raw.begin(), raw.end());
  std::vector<uint8_t> chunks;
  Chunk(chunks, "BMHD", Bmhd(16, 1, 2, 1, 1));
  Chunk(chunks, "CMAP", {0, 0, 0, 10, 10, 10, 20, 20, 20, 30, 30, 30});
  Chunk(chunks, "BODY", packed);
  Decoded d = DecodeIff(Form("ILBM", chunks));
  ASSERT_TRUE(d.OkExact());
  EXPECT_EQ(d.Field(TF_COMPRESSION), u"RLE");
  EXPECT_EQ(d.Indexes(), std::vector<uint8_t>(idx.begin(), idx.end()));
}

TEST(IffReader, HostileForms) {
  std::vector<uint8_t> good;
  Chunk(good, "BMHD", Bmhd(16, 2, 1));
  Chunk(good, "BODY", std::vector<uint8_t>(4, 0xAA));
  auto form = [](const char* type, const std::vector<uint8_t>& chunks) {
    auto f = Form(type, chunks);
    if (f.size() < 40) f.resize(40, 0);
    return f;
  };
  std::vector<uint8_t> noBody, noHeader, deep, packing, shortBody, hugeChunk, smallHeader;
  Chunk(noBody, "BMHD", Bmhd(16, 2, 1));
  Chunk(noHeader, "BODY", std::vector<uint8_t>(40, 0));
  Chunk(deep, "BMHD", Bmhd(16, 2, 12));
  Chunk(deep, "BODY", std::vector<uint8_t>(40, 0));
  Chunk(packing, "BMHD", Bmhd(16, 2, 1, 0, 2));
  Chunk(packing, "BODY", std::vector<uint8_t>(40, 0));
  Chunk(shortBody, "BMHD", Bmhd(16, 2, 1));
  Chunk(shortBody, "BODY", std::vector<uint8_t>(3, 0xFF));
  Chunk(smallHeader, "BMHD", {0, 16, 0, 2});
  hugeChunk = good;
  hugeChunk[4] = 0xFF;  // BMHD size 0xFF000014: the chunk runs to the file's end
  std::vector<uint8_t> packedHuge;
  Chunk(packedHuge, "BMHD", Bmhd(16, 2, 8, 0, 1));
  Chunk(packedHuge, "BODY", {0x81, 0x55});  // a run far short of the rows
  std::vector<uint8_t> noChunks = {'F', 'O', 'R', 'M', 0, 0, 0, 4, 'I', 'L', 'B', 'M'};
  noChunks.resize(40, 0);
  noChunks[12] = 'X';  // 28 bytes of one broken chunk header that runs past the file
  noChunks[16] = 0xFF;
  const std::vector<uint8_t> whole = form("ILBM", good);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    EngineResult probe, info, read;
  };
  const Case cases[] = {
      {"good", form("ILBM", good), RG_OK, RG_OK, RG_OK},
      {"other form", form("ANIM", good), RG_E_UNKNOWNFORMAT, 0, 0},
      {"too short", std::vector<uint8_t>(whole.begin(), whole.begin() + 39), RG_E_UNKNOWNFORMAT, 0, 0},
      {"no BODY", form("ILBM", noBody), RG_OK, RG_E_CORRUPT, 0},
      {"no BMHD", form("ILBM", noHeader), RG_OK, RG_E_CORRUPT, 0},
      {"12 planes", form("ILBM", deep), RG_OK, RG_E_UNSUPPORTED, 0},
      {"compression 2", form("ILBM", packing), RG_OK, RG_E_UNSUPPORTED, 0},
      {"BMHD too small", form("ILBM", smallHeader), RG_OK, RG_E_CORRUPT, 0},
      {"BODY too short", form("ILBM", shortBody), RG_OK, RG_OK, RG_E_CORRUPT},
      {"chunk size past the end", form("ILBM", hugeChunk), RG_OK, RG_E_CORRUPT, 0},
      {"packed data ends early", form("PBM ", packedHuge), RG_OK, RG_OK, RG_OK},
      {"broken chunk", noChunks, RG_OK, RG_E_CORRUPT, 0},
  };
  for (const Case& c : cases) {
    Decoded d = DecodeIff(c.bytes);
    EXPECT_EQ(d.probe, c.probe) << c.name;
    if (c.probe != RG_OK) continue;
    EXPECT_EQ(d.info, c.info) << c.name;
    if (c.info != RG_OK) continue;
    EXPECT_EQ(d.read, c.read) << c.name;
  }
}
