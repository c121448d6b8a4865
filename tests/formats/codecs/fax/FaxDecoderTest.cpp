// The CCITT decoder against data coded by libtiff and ImageMagick, hand-built Modified Huffman
// strips (checked against libtiff's own decoding), and hostile input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "../../support/FormatTestSupport.h"
#include "formats/codecs/fax/FaxDecoder.h"

namespace {

// The helpers every format test shares.
using namespace fmttest::basics;

// ---------------------------------------------------------------------------------------------
// Helpers: a bi-level picture and a small reader of TIFF strips.

// A bi-level picture: rows of (width + 7) / 8 bytes, most significant bit first, 1 = black.
struct Bits {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> data;
  uint32_t Pitch() const { return (width + 7) / 8; }
  bool Get(uint32_t x, uint32_t y) const {
    return (data[static_cast<size_t>(y) * Pitch() + x / 8] >> (7 - x % 8)) & 1;
  }
  void Set(uint32_t x, uint32_t y, bool black) {
    uint8_t& b = data[static_cast<size_t>(y) * Pitch() + x / 8];
    const uint8_t m = static_cast<uint8_t>(0x80 >> (x % 8));
    b = black ? (b | m) : (b & ~m);
  }
};

Bits MakeBits(uint32_t w, uint32_t h) {
  Bits b;
  b.width = w;
  b.height = h;
  b.data.assign(static_cast<size_t>(b.Pitch()) * h, 0);
  return b;
}

// Rows of random runs. maxRun bounds each run; long runs exercise makeup codes.
Bits RandomRuns(uint32_t w, uint32_t h, uint32_t maxRun, uint32_t seed) {
  Bits b = MakeBits(w, h);
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < h; ++y) {
    uint32_t x = 0;
    bool black = rng() & 1;
    while (x < w) {
      uint32_t run = 1 + rng() % maxRun;
      for (uint32_t i = 0; i < run && x < w; ++i, ++x) b.Set(x, y, black);
      black = !black;
    }
  }
  return b;
}

// Rows that share most of their edges with the row above (what two-dimensional coding is for),
// with every vertical offset of -3 to 3 and passes.
Bits Drifting(uint32_t w, uint32_t h, uint32_t seed) {
  Bits b = MakeBits(w, h);
  std::mt19937 rng(seed);
  std::vector<int32_t> edges;
  for (int32_t x = static_cast<int32_t>(rng() % 9); x < static_cast<int32_t>(w); x += 3 + rng() % 20)
    edges.push_back(x);
  for (uint32_t y = 0; y < h; ++y) {
    std::vector<int32_t> next;
    for (int32_t e : edges) {
      int32_t moved = e + static_cast<int32_t>(rng() % 7) - 3;
      if (rng() % 10 == 0) continue;  // an edge ends: pass modes on the rows below
      if (moved >= 0 && moved < static_cast<int32_t>(w) && (next.empty() || moved > next.back()))
        next.push_back(moved);
    }
    if (rng() % 4 == 0) next.push_back(static_cast<int32_t>(rng() % w));
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    edges = next;
    bool black = false;
    size_t k = 0;
    for (uint32_t x = 0; x < w; ++x) {
      while (k < edges.size() && edges[k] == static_cast<int32_t>(x)) {
        black = !black;
        ++k;
      }
      b.Set(x, y, black);
    }
  }
  return b;
}

void WritePbm(const std::string& path, const Bits& b) {
  std::string head = "P4\n" + std::to_string(b.width) + " " + std::to_string(b.height) + "\n";
  std::vector<uint8_t> bytes(head.begin(), head.end());
  bytes.insert(bytes.end(), b.data.begin(), b.data.end());
  WriteFileBytes(path, bytes);
}

// What the test needs of a bi-level TIFF: its size, coding fields and strips.
struct TiffStrips {
  bool ok = false;
  uint32_t width = 0, height = 0, compression = 1, photometric = 0, fillOrder = 1;
  uint32_t t4Options = 0, rowsPerStrip = 0xFFFFFFFF;
  std::vector<uint32_t> offsets, counts;
  std::vector<uint8_t> file;
};

TiffStrips ReadTiffStrips(const std::string& path) {
  TiffStrips t;
  t.file = ReadFileBytes(path);
  const std::vector<uint8_t>& f = t.file;
  if (f.size() < 8) return t;
  const bool le = f[0] == 'I';
  auto u16 = [&](size_t o) -> uint32_t {
    return le ? f[o] | f[o + 1] << 8 : f[o] << 8 | f[o + 1];
  };
  auto u32 = [&](size_t o) -> uint32_t {
    return le ? u16(o) | u16(o + 2) << 16 : u16(o) << 16 | u16(o + 2);
  };
  const size_t ifd = u32(4);
  if (ifd + 2 > f.size()) return t;
  const uint32_t n = u16(ifd);
  for (uint32_t i = 0; i < n; ++i) {
    const size_t e = ifd + 2 + 12 * i;
    if (e + 12 > f.size()) return t;
    const uint32_t tag = u16(e), type = u16(e + 2), count = u32(e + 4);
    const uint32_t size = type == 3 ? 2 : 4;
    size_t at = count * size <= 4 ? e + 8 : u32(e + 8);
    std::vector<uint32_t> values;
    for (uint32_t k = 0; k < count; ++k) {
      if (at + size > f.size()) return t;
      values.push_back(size == 2 ? u16(at) : u32(at));
      at += size;
    }
    if (values.empty()) continue;
    switch (tag) {
      case 256: t.width = values[0]; break;
      case 257: t.height = values[0]; break;
      case 259: t.compression = values[0]; break;
      case 262: t.photometric = values[0]; break;
      case 266: t.fillOrder = values[0]; break;
      case 273: t.offsets = values; break;
      case 278: t.rowsPerStrip = values[0]; break;
      case 279: t.counts = values; break;
      case 292: t.t4Options = values[0]; break;
      default: break;
    }
  }
  t.ok = t.width && t.height && !t.offsets.empty() && t.offsets.size() == t.counts.size();
  return t;
}

// Decodes every strip of t with one context, as a TIFF reader would. Rows are in the file's
// sense (1 = black for min-is-white).
Bits DecodeTiff(const TiffStrips& t, uint8_t initial = 0) {
  Bits out = MakeBits(t.width, t.height);
  std::fill(out.data.begin(), out.data.end(), initial);
  FaxDecoder ctx{};
  EXPECT_TRUE(FaxDecoderInit(&ctx, t.compression, t.t4Options, out.Pitch(), t.width,
                             t.fillOrder == 2));
  const uint32_t rps = std::min(t.rowsPerStrip, t.height);
  for (size_t s = 0; s < t.offsets.size(); ++s) {
    const size_t firstRow = s * rps;
    if (firstRow >= t.height) break;
    const size_t rows = std::min<size_t>(rps, t.height - firstRow);
    const size_t offset = t.offsets[s];
    const size_t count = std::min<size_t>(t.counts[s], t.file.size() - offset);
    const size_t used = FaxDecodeStrip(&ctx, out.data.data() + firstRow * out.Pitch(),
                                       rows * out.Pitch(), t.file.data() + offset, count);
    EXPECT_LE(used, count);
  }
  FaxDecoderFree(&ctx);
  return out;
}

// Number of pixels that differ (padding bits ignored).
size_t CountDiffs(const Bits& a, const Bits& b, bool invertB = false) {
  if (a.width != b.width || a.height != b.height) return SIZE_MAX;
  size_t diffs = 0;
  for (uint32_t y = 0; y < a.height; ++y)
    for (uint32_t x = 0; x < a.width; ++x) diffs += a.Get(x, y) != (b.Get(x, y) != invertB);
  return diffs;
}

// ---------------------------------------------------------------------------------------------
// Data coded by libtiff and ImageMagick.

struct InteropCase {
  const char* name;
  const char* tiffcp;  // tiffcp arguments applied to ImageMagick's Group 4 file; "" keeps it
  uint32_t compression;
};

const InteropCase kInteropCases[] = {
    {"ImageMagickG4", "", 4},
    {"G4Strips", "-c g4 -r 5", 4},
    {"G4Lsb", "-c g4 -f lsb2msb -r 100000", 4},
    {"G3OneD", "-c g3 -r 7", 3},
    {"G3OneDFill", "-c g3:1d:fill -r 100000", 3},
    {"G3TwoD", "-c g3:2d -r 6", 3},
    {"G3TwoDFill", "-c g3:2d:fill -f lsb2msb -r 100000", 3},
};

struct Picture {
  const char* name;
  Bits bits;
};

std::vector<Picture> InteropPictures() {
  std::vector<Picture> p;
  p.push_back({"longRuns", RandomRuns(3000, 12, 2900, 1)});   // makeup and extended makeup
  p.push_back({"shortRuns", RandomRuns(1728, 16, 70, 2)});    // every terminating code
  p.push_back({"drift", Drifting(333, 40, 3)});               // vertical and pass modes
  p.push_back({"oddWidth", RandomRuns(77, 9, 9, 4)});
  p.push_back({"white", MakeBits(200, 10)});
  Bits black = MakeBits(64, 5);
  std::fill(black.data.begin(), black.data.end(), 0xFF);
  p.push_back({"black", black});
  return p;
}

TEST(FaxDecoderInterop, MatchesLibtiffAndImageMagickCoding) {
  if (!HaveTool("convert-im6.q16") || !HaveTool("tiffcp")) GTEST_SKIP() << "tools missing";
  TempDir dir;
  for (const Picture& pic : InteropPictures()) {
    const std::string pbm = dir.Path(std::string(pic.name) + ".pbm");
    const std::string g4 = dir.Path(std::string(pic.name) + ".tif");
    WritePbm(pbm, pic.bits);
    ASSERT_TRUE(RunShell("convert-im6.q16 '" + pbm + "' -compress Group4 '" + g4 + "'"));
    for (const InteropCase& c : kInteropCases) {
      SCOPED_TRACE(std::string(pic.name) + " " + c.name);
      std::string file = g4;
      if (*c.tiffcp) {
        file = dir.Path(std::string(pic.name) + c.name + ".tif");
        ASSERT_TRUE(RunShell(std::string("tiffcp ") + c.tiffcp + " '" + g4 + "' '" + file + "'"));
      }
      const TiffStrips t = ReadTiffStrips(file);
      ASSERT_TRUE(t.ok);
      ASSERT_EQ(t.compression, c.compression);
      const Bits decoded = DecodeTiff(t, 0x5A);
      EXPECT_EQ(CountDiffs(pic.bits, decoded, t.photometric == 1), 0u);
    }
  }
}

// fax2tiff takes raw Group 3 data: rows of another coder (netpbm's pbmtog3) decode the same.
TEST(FaxDecoderInterop, ReadsNetpbmGroup3Rows) {
  if (!HaveTool("pbmtog3")) GTEST_SKIP() << "pbmtog3 missing";
  TempDir dir;
  const Bits pic = RandomRuns(1728, 20, 400, 9);
  WritePbm(dir.Path("p.pbm"), pic);
  ASSERT_TRUE(RunShell("pbmtog3 '" + dir.Path("p.pbm") + "' > '" + dir.Path("p.g3") + "'"));
  const std::vector<uint8_t> g3 = ReadFileBytes(dir.Path("p.g3"));
  ASSERT_FALSE(g3.empty());
  Bits out = MakeBits(1728, 20);
  FaxDecoder ctx{};
  ASSERT_TRUE(FaxDecoderInit(&ctx, 3, 0, out.Pitch(), 1728, false));
  FaxDecodeStrip(&ctx, out.data.data(), out.data.size(), g3.data(), g3.size());
  FaxDecoderFree(&ctx);
  EXPECT_EQ(CountDiffs(pic, out), 0u);
}

// ---------------------------------------------------------------------------------------------
// Hand-built strips.

// Writes codes most significant bit first, as TIFF fill order 1 stores them.
struct BitWriter {
  std::vector<uint8_t> bytes;
  uint32_t bits = 0;
  void Put(const char* code) {
    for (const char* p = code; *p; ++p) {
      if (bits % 8 == 0) bytes.push_back(0);
      if (*p == '1') bytes.back() |= static_cast<uint8_t>(0x80 >> (bits % 8));
      ++bits;
    }
  }
  void AlignByte() { bits = (bits + 7) / 8 * 8; }
  void AlignWord() {
    AlignByte();
    if (bytes.size() % 2) {
      bytes.push_back(0);
      bits += 8;
    }
  }
};

// Codes used below, typed from the T.4 tables.
struct Code {
  bool black;
  uint32_t run;
  const char* bits;
};
const Code kCodes[] = {
    {false, 0, "00110101"},  {false, 2, "0111"},      {false, 3, "1000"},
    {false, 5, "1100"},      {false, 7, "1111"},      {false, 10, "00111"},
    {false, 12, "001000"},   {false, 13, "000011"},   {false, 30, "00000011"}, {false, 64, "11011"},
    {true, 0, "0000110111"}, {true, 1, "010"},        {true, 2, "11"},
    {true, 3, "10"},         {true, 5, "0011"},       {true, 8, "000101"},
    {true, 10, "0000100"},   {true, 30, "000001101000"},   {false, 40, "00101001"},   {true, 18, "0000001000"},
    {true, 40, "000001101100"}, {true, 64, "0000001111"},
};
const char* CodeFor(bool black, uint32_t run) {
  for (const Code& c : kCodes)
    if (c.black == black && c.run == run) return c.bits;
  return nullptr;
}

// Codes one row of runs (each run below 64 must be in kCodes; 64 to 127 take the makeup code
// of 64 and a terminating code).
void PutRow(BitWriter& w, const std::vector<uint32_t>& runs) {
  for (size_t i = 0; i < runs.size(); ++i) {
    const bool black = i & 1;
    uint32_t run = runs[i];
    if (run >= 64) {
      w.Put(CodeFor(black, 64));
      run -= 64;
    }
    const char* code = CodeFor(black, run);
    ASSERT_NE(code, nullptr) << run;
    w.Put(code);
  }
}

Bits RowsFromRuns(uint32_t width, const std::vector<std::vector<uint32_t>>& rows) {
  Bits b = MakeBits(width, static_cast<uint32_t>(rows.size()));
  for (uint32_t y = 0; y < rows.size(); ++y) {
    uint32_t x = 0;
    for (size_t i = 0; i < rows[y].size(); ++i)
      for (uint32_t k = 0; k < rows[y][i] && x < width; ++k) b.Set(x++, y, i & 1);
  }
  return b;
}

// A minimal little-endian TIFF around one strip (for libtiff to decode as the reference).
std::vector<uint8_t> WrapStrip(const std::vector<uint8_t>& strip, uint32_t width, uint32_t height,
                               uint32_t compression) {
  std::vector<uint8_t> f = {'I', 'I', 42, 0, 0, 0, 0, 0};
  const uint32_t stripOffset = 8;
  f.reserve(f.size() + strip.size() + 256);
  f.insert(f.end(), strip.begin(), strip.end());
  if (f.size() % 2) f.push_back(0);
  const uint32_t ifd = static_cast<uint32_t>(f.size());
  f[4] = ifd & 0xFF;
  f[5] = (ifd >> 8) & 0xFF;
  f[6] = (ifd >> 16) & 0xFF;
  f[7] = ifd >> 24;
  struct E { uint16_t tag, type; uint32_t value; };
  const E entries[] = {{256, 4, width}, {257, 4, height}, {258, 3, 1}, {259, 3, compression},
                       {262, 3, 0}, {273, 4, stripOffset}, {277, 3, 1}, {278, 4, height},
                       {279, 4, static_cast<uint32_t>(strip.size())}};
  auto put16 = [&](uint32_t v) { f.push_back(v & 0xFF); f.push_back((v >> 8) & 0xFF); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF); put16(v >> 16); };
  put16(sizeof(entries) / sizeof(entries[0]));
  for (const E& e : entries) {
    put16(e.tag);
    put16(e.type);
    put32(1);
    if (e.type == 3) { put16(e.value); put16(0); } else { put32(e.value); }
  }
  put32(0);
  return f;
}

// The rows libtiff decodes from a file (via an uncompressed copy), or an empty picture.
Bits LibtiffDecode(const TempDir& dir, const std::vector<uint8_t>& tiff) {
  WriteFileBytes(dir.Path("in.tif"), tiff);
  if (!RunShell("tiffcp -c none '" + dir.Path("in.tif") + "' '" + dir.Path("out.tif") + "'"))
    return {};
  const TiffStrips t = ReadTiffStrips(dir.Path("out.tif"));
  Bits b = MakeBits(t.width, t.height);
  uint32_t row = 0;
  for (size_t s = 0; s < t.offsets.size(); ++s)
    for (uint32_t k = 0; k < t.counts[s] / b.Pitch() && row < t.height; ++k, ++row)
      std::memcpy(&b.data[row * b.Pitch()], &t.file[t.offsets[s] + k * b.Pitch()], b.Pitch());
  return b;
}

// Returns the strip: Modified Huffman rows, byte-aligned (compression 2) or aligned to 16 bits
// (32771).
std::vector<uint8_t> BuildMh(const std::vector<std::vector<uint32_t>>& rows, bool word) {
  BitWriter w;
  for (const auto& r : rows) {
    PutRow(w, r);
    if (word) w.AlignWord(); else w.AlignByte();
  }
  return w.bytes;
}

TEST(FaxDecoderModifiedHuffman, ByteAndWordAlignedRowsMatchLibtiff) {
  std::vector<std::vector<uint32_t>> rows = {
      {5, 3, 7, 2, 30, 40, 13},
      {64, 0, 30, 1, 5},
      {0, 64, 12, 1, 10, 8, 5},
      {30, 5, 12, 40, 10, 3},
  };
  for (auto& r : rows) {
    uint32_t sum = 0;
    for (uint32_t v : r) sum += v;
    ASSERT_EQ(sum, 100u);
  }
  const Bits expected = RowsFromRuns(100, rows);
  for (const bool word : {false, true}) {
    SCOPED_TRACE(word ? "32771" : "2");
    const std::vector<uint8_t> strip = BuildMh(rows, word);
    const uint32_t compression = word ? 32771 : 2;
    // 16-bit alignment counts from the data's position: keep the strip at an even address.
    std::vector<uint16_t> aligned((strip.size() + 1) / 2);
    std::memcpy(aligned.data(), strip.data(), strip.size());
    Bits out = MakeBits(100, 4);
    FaxDecoder ctx{};
    ASSERT_TRUE(FaxDecoderInit(&ctx, compression, 0, out.Pitch(), 100, false));
    const size_t used = FaxDecodeStrip(&ctx, out.data.data(), out.data.size(),
                                       reinterpret_cast<const uint8_t*>(aligned.data()),
                                       strip.size());
    FaxDecoderFree(&ctx);
    EXPECT_EQ(CountDiffs(expected, out), 0u);
    EXPECT_LE(used, strip.size());
    EXPECT_GE(used + 1, strip.size());
    if (HaveTool("tiffcp")) {
      TempDir dir;
      const Bits ref = LibtiffDecode(dir, WrapStrip(strip, 100, 4, compression));
      EXPECT_EQ(CountDiffs(expected, ref), 0u) << "libtiff reads the strip differently";
    }
  }
}

// With 16-bit alignment a row that ends on an odd byte is followed by a padding byte; read with
// byte alignment the same strip goes wrong, which shows the padding is skipped, not ignored.
TEST(FaxDecoderModifiedHuffman, WordAlignmentSkipsPaddingByte) {
  const std::vector<std::vector<uint32_t>> rows = {{7, 3}, {5, 5}, {10}};
  BitWriter w;
  for (const auto& r : rows) {
    PutRow(w, r);
    w.AlignWord();
  }
  ASSERT_EQ(w.bytes.size(), 6u);  // each row fits one byte and gets a padding byte
  // Padding of all ones would be read as codes if it were not skipped.
  w.bytes[1] = w.bytes[3] = 0xFF;
  std::vector<uint16_t> aligned(3);
  std::memcpy(aligned.data(), w.bytes.data(), 6);
  const Bits expected = RowsFromRuns(10, rows);
  Bits out = MakeBits(10, 3);
  FaxDecoder ctx{};
  ASSERT_TRUE(FaxDecoderInit(&ctx, 32771, 0, out.Pitch(), 10, false));
  FaxDecodeStrip(&ctx, out.data.data(), out.data.size(),
                 reinterpret_cast<const uint8_t*>(aligned.data()), 6);
  EXPECT_EQ(CountDiffs(expected, out), 0u);
  Bits wrong = MakeBits(10, 3);
  ASSERT_TRUE(FaxDecoderInit(&ctx, 2, 0, wrong.Pitch(), 10, false));
  FaxDecodeStrip(&ctx, wrong.data.data(), wrong.data.size(),
                 reinterpret_cast<const uint8_t*>(aligned.data()), 6);
  FaxDecoderFree(&ctx);
  EXPECT_NE(CountDiffs(expected, wrong), 0u);
}

// Rows whose runs pass the width are cut at it; rows that fall short are completed with white.
TEST(FaxDecoderRows, RunsAreCutAtTheWidthAndShortRowsCompleted) {
  struct Case {
    const char* name;
    uint32_t compression;
    std::vector<std::vector<uint32_t>> coded;     // runs as coded
    std::vector<std::vector<uint32_t>> expected;  // runs as painted
  };
  const Case cases[] = {
      // Width 20: white 5, black 40 (cut to 15).
      {"longBlack", 2, {{5, 40}, {10, 10}}, {{5, 15}, {10, 10}}},
      // A white makeup run of 64 in a row of 20.
      {"longWhite", 2, {{64}, {2, 18}}, {{20}, {2, 18}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> strip = BuildMh(c.coded, false);
    Bits out = MakeBits(20, static_cast<uint32_t>(c.coded.size()));
    std::fill(out.data.begin(), out.data.end(), 0xFF);
    FaxDecoder ctx{};
    ASSERT_TRUE(FaxDecoderInit(&ctx, c.compression, 0, out.Pitch(), 20, false));
    FaxDecodeStrip(&ctx, out.data.data(), out.data.size(), strip.data(), strip.size());
    FaxDecoderFree(&ctx);
    EXPECT_EQ(CountDiffs(RowsFromRuns(20, c.expected), out), 0u);
  }
}

// A Group 3 row cut short by an EOL is completed with white; the next row follows the EOL.
TEST(FaxDecoderRows, Group3RowEndedByEolIsCompletedWithWhite) {
  BitWriter w;
  w.Put("000000000001");
  PutRow(w, {10, 5});  // 15 of 40 pixels, then the next EOL
  w.Put("000000000001");
  PutRow(w, {0, 40});
  w.Put("000000000001");
  Bits out = MakeBits(40, 2);
  std::fill(out.data.begin(), out.data.end(), 0xFF);
  FaxDecoder ctx{};
  ASSERT_TRUE(FaxDecoderInit(&ctx, 3, 0, out.Pitch(), 40, false));
  FaxDecodeStrip(&ctx, out.data.data(), out.data.size(), w.bytes.data(), w.bytes.size());
  FaxDecoderFree(&ctx);
  EXPECT_EQ(CountDiffs(RowsFromRuns(40, {{10, 5, 25}, {0, 40}}), out), 0u);
}

// Group 3 rows written without EOL codes (they are optional in one-dimensional coding): the
// first row finds no EOL, and the strips are read as rows that follow one another; a strip with
// EOL codes whose later rows lose them is cut, not read again.
TEST(FaxDecoderRows, Group3RowsWithoutEols) {
  const std::vector<std::vector<uint32_t>> rows = {
      {5, 3, 7, 2, 30, 40, 13}, {64, 0, 30, 1, 5}, {0, 64, 12, 1, 10, 8, 5}, {30, 5, 12, 40, 10, 3}};
  const Bits expected = RowsFromRuns(100, rows);
  struct Case {
    const char* name;
    uint32_t t4Options;  // bit 0: a tag bit before each row (one-dimensional rows all the same)
    bool eolFirst;       // the first row keeps its EOL, the others have none
    bool complete;       // every row decodes
  } cases[] = {
      {"one-dimensional", 0, false, true},
      {"two-dimensional coding of one-dimensional rows", 1, false, true},
      {"EOL codes lost after the first row", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitWriter w;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (c.eolFirst && i == 0) w.Put("000000000001");
      if (c.t4Options & 1) w.Put("1");
      PutRow(w, rows[i]);
    }
    // The same rows as two strips of two rows each: the second is read without looking for EOL
    // codes again.
    std::vector<uint8_t> second;
    {
      BitWriter w2;
      for (size_t i = 2; i < rows.size(); ++i) {
        if (c.t4Options & 1) w2.Put("1");
        PutRow(w2, rows[i]);
      }
      second = w2.bytes;
    }
    Bits out = MakeBits(100, 4);
    FaxDecoder ctx{};
    ASSERT_TRUE(FaxDecoderInit(&ctx, 3, c.t4Options, out.Pitch(), 100, false));
    FaxDecodeStrip(&ctx, out.data.data(), out.data.size(), w.bytes.data(), w.bytes.size());
    EXPECT_EQ(ctx.complete != 0, c.complete);
    if (c.complete) {
      EXPECT_EQ(CountDiffs(expected, out), 0u);
      Bits split = MakeBits(100, 4);
      BitWriter w1;
      for (size_t i = 0; i < 2; ++i) {
        if (c.t4Options & 1) w1.Put("1");
        PutRow(w1, rows[i]);
      }
      ASSERT_TRUE(FaxDecoderInit(&ctx, 3, c.t4Options, split.Pitch(), 100, false));
      FaxDecodeStrip(&ctx, split.data.data(), 2 * split.Pitch(), w1.bytes.data(), w1.bytes.size());
      EXPECT_TRUE(ctx.complete);
      FaxDecodeStrip(&ctx, split.data.data() + 2 * split.Pitch(), 2 * split.Pitch(),
                     second.data(), second.size());
      EXPECT_TRUE(ctx.complete);
      EXPECT_EQ(CountDiffs(expected, split), 0u);
    } else {
      // The first row, behind its EOL, is there.
      EXPECT_EQ(CountDiffs(RowsFromRuns(100, {rows[0]}), [&] {
                  Bits first = MakeBits(100, 1);
                  std::memcpy(first.data.data(), out.data.data(), first.Pitch());
                  return first;
                }()),
                0u);
    }
    FaxDecoderFree(&ctx);
  }
  // An empty strip has nothing to read either way.
  Bits out = MakeBits(100, 1);
  FaxDecoder ctx{};
  ASSERT_TRUE(FaxDecoderInit(&ctx, 3, 0, out.Pitch(), 100, false));
  static const uint8_t kNothing = 0;
  FaxDecodeStrip(&ctx, out.data.data(), out.data.size(), &kNothing, 0);
  EXPECT_FALSE(ctx.complete);
  FaxDecoderFree(&ctx);
}

// Group 3 two-dimensional rows: an EOL inside a 2-D row ends it with the run in progress carried
// to the width, and the next row still starts at its tag bit.
TEST(FaxDecoderRows, Group3TwoDRowEndedByEol) {
  BitWriter w;
  w.Put("000000000001");
  w.Put("1");  // tag: one-dimensional
  PutRow(w, {10, 30});
  w.Put("000000000001");
  w.Put("0");  // tag: two-dimensional
  w.Put("1");  // V0: white run to b1 = 10, then black
  w.Put("000000000001");  // EOL in the middle of the row: black to the width
  w.Put("1");             // tag: one-dimensional
  PutRow(w, {5, 5, 30});
  w.Put("000000000001");
  Bits out = MakeBits(40, 3);
  FaxDecoder ctx{};
  ASSERT_TRUE(FaxDecoderInit(&ctx, 3, 1, out.Pitch(), 40, false));
  FaxDecodeStrip(&ctx, out.data.data(), out.data.size(), w.bytes.data(), w.bytes.size());
  FaxDecoderFree(&ctx);
  EXPECT_EQ(CountDiffs(RowsFromRuns(40, {{10, 30}, {10, 30}, {5, 5, 30}}), out), 0u);
}

// ---------------------------------------------------------------------------------------------
// Edge cases and hostile data.

TEST(FaxDecoderEdges, AllWhiteGroup4StripGivesZeroBytes) {
  // One V0 per row codes a white row against a white reference.
  std::vector<uint8_t> strip(3, 0xFF);  // 24 rows of "1"
  Bits out = MakeBits(50, 24);
  std::fill(out.data.begin(), out.data.end(), 0xA5);
  FaxDecoder ctx{};
  ASSERT_TRUE(FaxDecoderInit(&ctx, 4, 0, out.Pitch(), 50, false));
  EXPECT_EQ(FaxDecodeStrip(&ctx, out.data.data(), out.data.size(), strip.data(), 3), 3u);
  FaxDecoderFree(&ctx);
  for (uint32_t y = 0; y < 24; ++y)
    for (uint32_t x = 0; x < 50; ++x) ASSERT_FALSE(out.Get(x, y)) << x << "," << y;
}

TEST(FaxDecoderEdges, TruncatedStripLeavesLaterRowsUntouched) {
  if (!HaveTool("convert-im6.q16")) GTEST_SKIP() << "convert missing";
  TempDir dir;
  const Bits pic = RandomRuns(300, 60, 40, 5);
  WritePbm(dir.Path("t.pbm"), pic);
  ASSERT_TRUE(RunShell("convert-im6.q16 '" + dir.Path("t.pbm") + "' -compress Group4 '" +
                       dir.Path("t.tif") + "'"));
  TiffStrips t = ReadTiffStrips(dir.Path("t.tif"));
  ASSERT_TRUE(t.ok);
  ASSERT_EQ(t.offsets.size(), 1u);
  t.counts[0] /= 3;  // a third of the data
  const Bits out = DecodeTiff(t, 0xA5);
  // Leading rows are right; from some row on nothing was written.
  uint32_t good = 0;
  while (good < pic.height) {
    bool same = true;
    for (uint32_t x = 0; x < pic.width; ++x) same &= pic.Get(x, good) == out.Get(x, good);
    if (!same) break;
    ++good;
  }
  EXPECT_GT(good, 5u);
  EXPECT_LT(good, pic.height);
  // Rows two past the first wrong one were never reached: they keep the caller's bytes.
  for (uint32_t y = good + 2; y < pic.height; ++y)
    for (uint32_t i = 0; i < out.Pitch(); ++i)
      ASSERT_EQ(out.data[y * out.Pitch() + i], 0xA5) << "row " << y;
}

TEST(FaxDecoderEdges, HostileStripsEndCleanly) {
  struct Case {
    const char* name;
    uint32_t compression, t4;
    std::vector<uint8_t> data;
  };
  std::vector<uint8_t> eols;  // endless EOLs: 000000000001 repeated
  for (int i = 0; i < 3000; ++i) {
    eols.push_back(0x00);
    eols.push_back(0x10);
    eols.push_back(0x01);
  }
  std::vector<Case> cases = {
      {"eolsG3", 3, 0, eols},          {"eolsG3TwoD", 3, 1, eols},
      {"eolsG4", 4, 0, eols},          {"eolsMh", 2, 0, eols},
      {"zerosG3", 3, 0, std::vector<uint8_t>(5000, 0)},
      {"zerosG4", 4, 0, std::vector<uint8_t>(5000, 0)},
      {"onesG4", 4, 0, std::vector<uint8_t>(5000, 0xFF)},
      {"onesMh", 32771, 0, std::vector<uint8_t>(5000, 0xFF)},
      {"passesG4", 4, 0, std::vector<uint8_t>(5000, 0x11)},  // 0001 0001: pass after pass
      {"vlG4", 4, 0, std::vector<uint8_t>(5000, 0x02)},      // 0000010: left 3 repeatedly
      {"empty", 4, 0, {}},
  };
  std::mt19937 rng(7);
  for (uint32_t comp : {2u, 3u, 4u, 32771u}) {
    for (int k = 0; k < 150; ++k) {
      std::vector<uint8_t> d(1 + rng() % 600);
      for (uint8_t& b : d) b = static_cast<uint8_t>(rng() & (k % 3 ? 0xFF : 0x0F));
      cases.push_back({"random", comp, static_cast<uint32_t>(k & 1), d});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const uint32_t width : {1u, 7u, 64u, 1000u}) {
      const uint32_t pitch = (width + 7) / 8 + 1;  // a spare byte that must stay untouched
      std::vector<uint8_t> out(static_cast<size_t>(pitch) * 40, 0xA5);
      // Heap copy of exactly the data's size so that any read past it is caught by sanitizers.
      std::vector<uint8_t> copy(c.data);
      FaxDecoder ctx{};
      ASSERT_TRUE(FaxDecoderInit(&ctx, c.compression, c.t4, pitch, width, (width & 1) != 0));
      const size_t used = FaxDecodeStrip(&ctx, out.data(), out.size(), copy.data(), copy.size());
      FaxDecoderFree(&ctx);
      EXPECT_LE(used, copy.size());
      for (uint32_t y = 0; y < 40; ++y) ASSERT_EQ(out[y * pitch + pitch - 1], 0xA5);
    }
  }
}

TEST(FaxDecoderSetup, RefusesBadArgumentsAndFreesTwice) {
  FaxDecoder ctx{};
  EXPECT_FALSE(FaxDecoderInit(&ctx, 5, 0, 10, 80, false));   // not a fax compression
  EXPECT_FALSE(FaxDecoderInit(&ctx, 4, 0, 9, 80, false));    // pitch shorter than a row
  EXPECT_FALSE(FaxDecoderInit(&ctx, 4, 0, 10, 0, false));    // no width
  EXPECT_FALSE(FaxDecoderInit(nullptr, 4, 0, 10, 80, false));
  uint8_t out[10] = {};
  const uint8_t in[2] = {0xFF, 0xFF};
  EXPECT_EQ(FaxDecodeStrip(&ctx, out, sizeof(out), in, 2), 0u);  // not ready: nothing done
  ASSERT_TRUE(FaxDecoderInit(&ctx, 3, 1, 10, 80, true));
  EXPECT_NE(ctx.modeTable, nullptr);
  EXPECT_EQ(ctx.bitReverse, 0);
  ASSERT_TRUE(FaxDecoderInit(&ctx, 4, 0, 10, 80, false));  // set up again without a leak
  EXPECT_EQ(ctx.bitReverse, 1);
  FaxDecoderFree(&ctx);
  FaxDecoderFree(&ctx);
  EXPECT_EQ(ctx.modeTable, nullptr);
}

}  // namespace
