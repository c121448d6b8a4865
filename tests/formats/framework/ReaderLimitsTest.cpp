// Files cut short and headers that claim more than their data can hold, over the JPEG, TIFF,
// PNG, CALS, PC Paint and DDS readers: a picture whose data end early keeps the rows decoded
// and reports 0x80040208, a file missing only its trailer is a success, and a small file that
// claims a huge picture is refused before its image is made, while a large picture that its
// data really hold (at the format's densest coding) still decodes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "../support/FormatTestSupport.h"
#include "formats/framework/FormatModules.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/MemoryShare.h"
#include "platform/WString.h"

namespace {

using fmttest::Decoded;
using fmttest::Put16BE;
using fmttest::Put16LE;
using fmttest::Put32LE;
using fmttest::TempDir;

const FormatEntry* EntryFor(const char16_t* name) {
  RegisterAllFormats();
  const int32_t index = g_FormatRegistry.FindFormatByExtension(name, false);
  return index >= 0 ? g_FormatRegistry.EntryAt(index) : nullptr;
}

// The entry of the name's extension whose probe takes bytes (two formats share ".ras"); the
// first entry of the extension when none does.
const FormatEntry* EntryThatTakes(const char16_t* name, const std::vector<uint8_t>& bytes) {
  const FormatEntry* first = EntryFor(name);
  if (!first) return nullptr;
  rgMemoryBlock* source =
      rgMemoryBlock::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size()), name);
  if (!source) return first;
  const FormatEntry* taker = nullptr;
  for (int32_t i = 0; i < g_FormatRegistry.Count() && !taker; ++i) {
    const FormatEntry* e = g_FormatRegistry.EntryAt(i);
    if (e && e->probe && plat::WStringView(e->extension) == plat::WStringView(first->extension) &&
        Succeeded(e->probe(source)))
      taker = e;
  }
  source->Release();
  return taker ? taker : first;
}

// A picture written by our own writer of the extension's format.
std::vector<uint8_t> Written(const char16_t* extension, const char16_t* option, ColorFormat mask,
                             uint32_t width, uint32_t height) {
  TempDir dir;
  rgImage* image = fmttest::MakeBgraImage(width, height, fmttest::TestPattern(width, height));
  if (!image) return {};
  const std::string path = dir.Path("picture");
  const EngineResult r = fmttest::WriteWith(extension, image, path, option, mask);
  image->Release();
  if (Failed(r)) return {};
  return fmttest::ReadFileBytes(path);
}

// ---- hand-made files ----------------------------------------------------------------------------

// A little-endian TIFF of one strip: width x height, the given compression, bits per sample and
// photometric interpretation (one sample per pixel), strip data as given.
std::vector<uint8_t> OneStripTiff(uint32_t width, uint32_t height, uint32_t compression,
                                  uint32_t bits, uint32_t photometric,
                                  const std::vector<uint8_t>& strip) {
  std::vector<uint8_t> f = {'I', 'I', 42, 0};
  Put32LE(f, 8);
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  const uint32_t entries = 9;
  const uint32_t dataAt = 8 + 2 + entries * 12 + 4;
  const Entry list[entries] = {
      {256, 4, width},       {257, 4, height},      {258, 3, bits},
      {259, 3, compression}, {262, 3, photometric}, {273, 4, dataAt},
      {277, 3, 1},           {278, 4, height},      {279, 4, static_cast<uint32_t>(strip.size())},
  };
  Put16LE(f, entries);
  for (const Entry& e : list) {
    Put16LE(f, e.tag);
    Put16LE(f, e.type);
    Put32LE(f, 1);
    if (e.type == 3) {
      Put16LE(f, e.value);
      Put16LE(f, 0);
    } else {
      Put32LE(f, e.value);
    }
  }
  Put32LE(f, 0);
  f.insert(f.end(), strip.begin(), strip.end());
  return f;
}

// A Group 4 page of blank rows: each row repeats the white reference row, one '1' bit (V0).
std::vector<uint8_t> BlankG4Rows(uint32_t rows) { return std::vector<uint8_t>((rows + 7) / 8, 0xFF); }

// A baseline grey JPEG whose Huffman tables give every DC difference and every end of block the
// one-bit code '0': entropy bytes of zero are blank blocks, two bits each.
std::vector<uint8_t> BlankJpeg(uint32_t width, uint32_t height, size_t entropyBytes) {
  std::vector<uint8_t> f = {0xFF, 0xD8};
  f.insert(f.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});  // DQT: table 0, all ones
  f.insert(f.end(), 64, 1);
  f.insert(f.end(), {0xFF, 0xC0, 0x00, 0x0B, 0x08});  // SOF0, 8 bits
  Put16BE(f, height);
  Put16BE(f, width);
  f.insert(f.end(), {0x01, 0x01, 0x11, 0x00});
  for (uint8_t tableClass : {0x00, 0x10}) {  // DHT: one code of length 1, symbol 0
    f.insert(f.end(), {0xFF, 0xC4, 0x00, 0x14, tableClass, 0x01});
    f.insert(f.end(), 15, 0);
    f.push_back(0x00);
  }
  f.insert(f.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
  f.insert(f.end(), entropyBytes, 0x00);
  f.insert(f.end(), {0xFF, 0xD9});
  return f;
}

// A CALS type 1 header of 16 records (2048 bytes) for a width x height picture, then data.
std::vector<uint8_t> Cals(uint32_t width, uint32_t height, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> f(2048, ' ');
  auto record = [&](int index, const std::string& text) {
    std::copy(text.begin(), text.end(), f.begin() + 128 * index);
  };
  char size[64];
  std::snprintf(size, sizeof size, "rpelcnt: %06u,%06u", width, height);
  record(0, "srcdocid: NONE");
  record(1, "dstdocid: NONE");
  record(6, "rtype: 1");
  record(7, "rorient: 000,270");
  record(8, size);
  record(9, "rdensty: 0200");
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// An 8-bit PC Paint picture without palette: rows of grey values (never the marker 0xFF),
// rowsPerBlock rows to a block, the last rows in the first block.
std::vector<uint8_t> PcPaint(uint32_t width, uint32_t height, uint32_t rowsPerBlock) {
  std::vector<uint8_t> f;
  Put16LE(f, 0x1234);
  Put16LE(f, width);
  Put16LE(f, height);
  Put16LE(f, 0);
  Put16LE(f, 0);
  f.push_back(0x08);  // 8 bits per pixel
  f.push_back(0);
  f.push_back(0);
  Put16LE(f, 0);
  Put16LE(f, 0);  // no palette
  std::vector<std::vector<uint8_t>> blocks;
  for (uint32_t end = height; end > 0;) {
    const uint32_t start = end > rowsPerBlock ? end - rowsPerBlock : 0;
    std::vector<uint8_t> b;
    const uint32_t unpacked = (end - start) * width;
    Put16LE(b, 5 + unpacked);
    Put16LE(b, unpacked);
    b.push_back(0xFF);
    for (uint32_t y = start; y < end; ++y)
      for (uint32_t x = 0; x < width; ++x) b.push_back(static_cast<uint8_t>((x * 5 + y * 3) % 255));
    blocks.push_back(b);
    end = start;
  }
  Put16LE(f, static_cast<uint32_t>(blocks.size()));
  for (const auto& b : blocks) f.insert(f.end(), b.begin(), b.end());
  return f;
}

// A DDS header (128 bytes) for a DXT1 surface of width x height, then data.
std::vector<uint8_t> Dxt1(uint32_t width, uint32_t height, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> f(128 + data.size(), 0);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, 0x20534444);  // "DDS "
  put(4, 124);
  put(8, 0x1007);
  put(12, height);
  put(16, width);
  put(76, 32);
  put(80, 4);           // four-character code
  put(84, 0x31545844);  // "DXT1"
  put(108, 0x1000);     // texture
  std::copy(data.begin(), data.end(), f.begin() + 128);
  return f;
}

// A PNG of width x height RGB pixels of one colour (rows of filter type 0), deflated at level 9:
// its image data are about a thousandth of its filtered bytes.
std::vector<uint8_t> FlatPng(uint32_t width, uint32_t height) {
  const size_t row = 1 + size_t{width} * 3;
  std::vector<uint8_t> filtered(row * height);
  for (size_t at = 0; at < filtered.size(); at += row) {
    filtered[at] = 0;
    for (size_t i = 1; i < row; ++i) filtered[at + i] = static_cast<uint8_t>(0x40 * (i % 3 + 1));
  }
  uLongf zSize = compressBound(filtered.size());
  std::vector<uint8_t> z(zSize);
  if (compress2(z.data(), &zSize, filtered.data(), filtered.size(), 9) != Z_OK) return {};
  z.resize(zSize);
  std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  auto put32 = [&](uint32_t v) {
    for (int i = 3; i >= 0; --i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
    put32(static_cast<uint32_t>(data.size()));
    const size_t at = f.size();
    f.insert(f.end(), type, type + 4);
    f.insert(f.end(), data.begin(), data.end());
    put32(static_cast<uint32_t>(crc32(0, f.data() + at, static_cast<uInt>(f.size() - at))));
  };
  std::vector<uint8_t> ihdr;
  f.swap(ihdr);
  put32(width);
  put32(height);
  f.insert(f.end(), {8, 2, 0, 0, 0});
  f.swap(ihdr);
  chunk("IHDR", ihdr);
  chunk("IDAT", z);
  chunk("IEND", {});
  return f;
}

std::vector<uint8_t> Cut(const std::vector<uint8_t>& bytes, size_t length) {
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

// Row y of a decoded picture as BGRA values.
std::vector<uint32_t> RowOf(const Decoded& d, uint32_t y) {
  const std::vector<uint32_t> all = d.Bgra();
  const uint32_t w = d.image->Width();
  return std::vector<uint32_t>(all.begin() + size_t{y} * w, all.begin() + size_t{y + 1} * w);
}

// ---- truncation ---------------------------------------------------------------------------------

struct CutCase {
  const char* what;
  const char16_t* name;  // picks the entry by extension
  std::function<std::vector<uint8_t>()> make;
  // Where the file is cut (from the whole file's bytes) and the result then expected.
  std::function<size_t(const std::vector<uint8_t>&)> cutAt;
  EngineResult want;
  // A row that the bytes before the cut hold in full: it must equal the whole file's row
  // (-1: none compared, the cut picture only approximates it).
  int32_t keptRow;
  // The rows lost look like the rows kept (a blank page): the cut picture cannot differ.
  bool blank = false;
};

TEST(ReaderLimits, CutFilesKeepTheirRowsAndReportTheMissingData) {
  auto half = [](const std::vector<uint8_t>& f) { return f.size() / 2 + f.size() / 8; };
  auto noEoi = [](const std::vector<uint8_t>& f) { return f.size() - 2; };
  const CutCase cases[] = {
      {"JPEG baseline cut in its scan", u"x.jpg",
       [] { return Written(u"jpg", u"Normal, by Quality:", CF_RGB24, 96, 64); }, half,
       RG_E_CORRUPT, 0},
      {"JPEG progressive cut before its last scan", u"x.jpg",
       [] { return Written(u"jpg", u"Progressive, Quality:", CF_RGB24, 96, 64); }, half,
       RG_E_CORRUPT, -1},
      {"JPEG arithmetic progressive cut before its last scan", u"x.jpg",
       [] { return Written(u"jpg", u"Arithmetic, by Quality:", CF_RGB24, 96, 64); },
       [](const std::vector<uint8_t>& f) {
         // Before the last scan's marker, whatever the scans' sizes.
         size_t last = 0;
         for (size_t i = 0; i + 1 < f.size(); ++i)
           if (f[i] == 0xFF && f[i + 1] == 0xDA) last = i;
         return last;
       },
       RG_E_CORRUPT, -1},
      {"JPEG baseline without its EOI", u"x.jpg",
       [] { return Written(u"jpg", u"Normal, by Quality:", CF_RGB24, 96, 64); }, noEoi, RG_OK, 63},
      {"JPEG progressive without its EOI", u"x.jpg",
       [] { return Written(u"jpg", u"Progressive, Quality:", CF_RGB24, 96, 64); }, noEoi, RG_OK,
       63},
      {"JPEG with fill bytes before its EOI", u"x.jpg",
       [] {
         std::vector<uint8_t> f = Written(u"jpg", u"Normal, by Quality:", CF_RGB24, 96, 64);
         f.insert(f.end() - 2, {0x00, 0x12, 0x34, 0xFF, 0xFF});
         return f;
       },
       [](const std::vector<uint8_t>& f) { return f.size(); }, RG_OK, 63},
      {"TIFF uncompressed cut in its strip", u"x.tif",
       [] { return OneStripTiff(64, 40, 1, 8, 1, std::vector<uint8_t>(64 * 40, 0x5A)); }, half,
       RG_E_CORRUPT, 0},
      {"TIFF uncompressed whole", u"x.tif",
       [] { return OneStripTiff(64, 40, 1, 8, 1, std::vector<uint8_t>(64 * 40, 0x5A)); },
       [](const std::vector<uint8_t>& f) { return f.size(); }, RG_OK, 39},
      {"TIFF PackBits cut in its strip", u"x.tif",
       [] {
         std::vector<uint8_t> strip;
         for (uint32_t y = 0; y < 40; ++y) {
           strip.push_back(63);  // a literal packet of the row's 64 bytes
           for (uint32_t x = 0; x < 64; ++x) strip.push_back(static_cast<uint8_t>(x * 3 + y));
         }
         return OneStripTiff(64, 40, 32773, 8, 1, strip);
       },
       half, RG_E_CORRUPT, 0},
      {"TIFF Group 4 cut in its strip", u"x.tif",
       [] { return OneStripTiff(64, 4000, 4, 1, 0, BlankG4Rows(4000)); }, half, RG_E_CORRUPT, 0,
       true},
      {"PNG cut in its image data", u"x.png",
       [] { return Written(u"png", u"Normal", CF_RGB24, 96, 64); }, half, RG_E_CORRUPT, 0},
      {"PNG without its IEND", u"x.png",
       [] { return Written(u"png", u"Normal", CF_RGB24, 96, 64); },
       [](const std::vector<uint8_t>& f) { return f.size() - 12; }, RG_OK, 63},
      {"CALS cut in its picture", u"x.cal",
       [] { return Cals(64, 4000, BlankG4Rows(4000)); },
       [](const std::vector<uint8_t>& f) { return 2048 + (f.size() - 2048) / 2; }, RG_E_CORRUPT, 0,
       true},
      {"CALS whole", u"x.cal", [] { return Cals(64, 4000, BlankG4Rows(4000)); },
       [](const std::vector<uint8_t>& f) { return f.size(); }, RG_OK, 3999},
      // The first block holds the last rows.
      {"PC Paint cut in its blocks", u"x.pic", [] { return PcPaint(50, 40, 4); }, half,
       RG_E_CORRUPT, 39},
      {"PC Paint whole", u"x.pic", [] { return PcPaint(50, 40, 4); },
       [](const std::vector<uint8_t>& f) { return f.size(); }, RG_OK, 0},
      {"DDS DXT1 cut in its blocks", u"x.dds",
       [] { return Written(u"dds", u"DXT1 (no mip-map)", CF_RGBA32, 64, 64); }, half,
       RG_E_CORRUPT, 0},
      {"DDS uncompressed cut in its rows", u"x.dds",
       [] { return Written(u"dds", u"Uncomp(no mip-map)", CF_RGB24, 64, 64); }, half,
       RG_E_CORRUPT, 0},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.what);
    const FormatEntry* entry = EntryFor(c.name);
    ASSERT_NE(entry, nullptr);
    const std::vector<uint8_t> whole = c.make();
    ASSERT_FALSE(whole.empty());
    const Decoded full = fmttest::DecodeWith(entry, whole, c.name);
    ASSERT_EQ(full.read, RG_OK);
    const size_t at = c.cutAt(whole);
    ASSERT_LE(at, whole.size());
    const std::vector<uint8_t> part = at == whole.size() ? whole : Cut(whole, at);
    const Decoded cut = fmttest::DecodeWith(entry, part, c.name);
    ASSERT_EQ(cut.info, RG_OK);
    EXPECT_EQ(cut.read, c.want);
    ASSERT_NE(cut.image, nullptr);
    if (c.keptRow >= 0) { EXPECT_EQ(RowOf(cut, c.keptRow), RowOf(full, c.keptRow)); }
    if (c.want == RG_E_CORRUPT && !c.blank) { EXPECT_NE(cut.Bgra(), full.Bgra()); }
  }
}

// ---- decompression bombs ------------------------------------------------------------------------

struct BombCase {
  const char* what;
  const char16_t* name;
  std::function<std::vector<uint8_t>()> make;
  bool refused;
};

TEST(ReaderLimits, HugeClaimsAreRefusedUnlessTheDataHoldThem) {
  const BombCase cases[] = {
      {"JPEG 46000 x 46000 from a header", u"x.jpg", [] { return BlankJpeg(46000, 46000, 64); },
       true},
      {"JPEG 23000 x 23000 from a header", u"x.jpg", [] { return BlankJpeg(23000, 23000, 1500); },
       true},
      // 9000 x 8000 grey is 72 MB; its 1125000 blank blocks need 140625 bytes at one bit each.
      {"JPEG 9000 x 8000 with too few blocks' bits", u"x.jpg",
       [] { return BlankJpeg(9000, 8000, 100000); }, true},
      {"JPEG 9000 x 8000 of blank blocks", u"x.jpg", [] { return BlankJpeg(9000, 8000, 281250); },
       false},
      {"TIFF 46000 x 46000 uncompressed from 2 KB", u"x.tif",
       [] { return OneStripTiff(46000, 46000, 1, 8, 1, std::vector<uint8_t>(2000, 1)); }, true},
      {"TIFF 23000 x 23000 LZW from 2 KB", u"x.tif",
       [] { return OneStripTiff(23000, 23000, 5, 8, 1, std::vector<uint8_t>(2000, 1)); }, true},
      {"TIFF 23000 x 23000 deflate from 2 KB", u"x.tif",
       [] { return OneStripTiff(23000, 23000, 8, 8, 1, std::vector<uint8_t>(2000, 1)); }, true},
      {"TIFF 46000 x 46000 Group 4 from 2 KB", u"x.tif",
       [] { return OneStripTiff(46000, 46000, 4, 1, 0, std::vector<uint8_t>(2000, 0xFF)); }, true},
      // 10000 x 8000 grey is 80 MB; a blank Group 4 row takes one bit.
      {"TIFF 10000 x 8000 Group 4 of blank rows", u"x.tif",
       [] { return OneStripTiff(10000, 8000, 4, 1, 0, BlankG4Rows(8000)); }, false},
      {"CALS 46000 x 46000 from 2 KB of data", u"x.cal",
       [] { return Cals(46000, 46000, std::vector<uint8_t>(2000, 0xFF)); }, true},
      {"CALS 10000 x 8000 of blank rows", u"x.cal", [] { return Cals(10000, 8000, BlankG4Rows(8000)); },
       false},
      {"PC Paint 46000 x 46000 from a header", u"x.pic",
       [] {
         std::vector<uint8_t> f = PcPaint(46000, 1, 1);
         f[4] = static_cast<uint8_t>(46000 & 0xFF);
         f[5] = static_cast<uint8_t>(46000 >> 8);
         f.resize(200);
         return f;
       },
       true},
      {"DDS DXT1 23000 x 23000 from 2 KB", u"x.dds",
       [] { return Dxt1(23000, 23000, std::vector<uint8_t>(2000, 0)); }, true},
      {"DDS DXT1 46000 x 46000 from 2 KB", u"x.dds",
       [] { return Dxt1(46000, 46000, std::vector<uint8_t>(2000, 0)); }, true},
      {"PNG 23000 x 23000 from 2 KB", u"x.png",
       [] {
         std::vector<uint8_t> png = Written(u"png", u"Normal", CF_RGB24, 8, 8);
         // IHDR's width and height follow the signature, the chunk length and the type.
         for (int i = 0; i < 2; ++i) {
           png[16 + 4 * i] = 0;
           png[17 + 4 * i] = 0;
           png[18 + 4 * i] = static_cast<uint8_t>(23000 >> 8);
           png[19 + 4 * i] = static_cast<uint8_t>(23000 & 0xFF);
         }
         return png;
       },
       true},
      // A valid picture of flat colour: 72 MB of filtered rows in about 70 KB, far beyond 64
      // decoded bytes per file byte but within what deflate packs.
      {"PNG 6000 x 4000 of one colour", u"x.png", [] { return FlatPng(6000, 4000); }, false},
      // Found by fuzzing: a picture one or two pixels wide and 16.7 million rows tall has 16 to
      // 32 MB of pixels, but every row of its image carries its spare bytes: 800 MB.
      {"Sun raster 1 x 16777198 from its 32-byte header", u"x.ras",
       [] {
         return std::vector<uint8_t>{0x59, 0xA6, 0x6A, 0x95, 0, 0, 0, 1, 0,    0xFF, 0xFF,
                                     0xEE, 0,    0,    0,    1, 0, 0, 0, 2, 0,    0,    0,
                                     0,    0x60, 0,    0xD0, 0, 0, 0, 0, 0};
       },
       true},
      {"BMP 2 x 16755714 top-down from its 54-byte header", u"x.bmp",
       [] {
         return std::vector<uint8_t>{
             0x42, 0x4D, 0x46, 0,    0,    0,    0,    0,    0,    0,    0x37, 0,    0,    0,
             0x28, 0,    0,    0,    2,    0,    0,    0,    0xFE, 0x53, 0,    0xFF, 1,    0,
             1,    0,    0,    0,    0,    0,    0x1C, 0,    0x68, 0x68, 0x68, 0x68, 0x68, 0x68,
             0x68, 0x68, 0x68, 0x6C, 0x68, 0x68, 0x68, 0x68, 0x68, 0x14, 0x0A, 0x28};
       },
       true},
  };
  for (const BombCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = c.make();
    const FormatEntry* entry = EntryThatTakes(c.name, bytes);
    ASSERT_NE(entry, nullptr);
    Decoded d;
    ASSERT_TRUE(fmttest::OpenBytes(d, entry, bytes, c.name)) << std::hex << d.probe;
    d.info = d.reader->ReadInfo(nullptr);
    if (c.refused) {
      // Refused by the header, or by the framework before the picture's image is made.
      if (Succeeded(d.info)) {
        rgImage* made = nullptr;
        EXPECT_EQ(CreateImageForReader(d.reader, &made, false, false), RG_E_CORRUPT);
        EXPECT_EQ(made, nullptr);
        if (made) made->Release();
        rgImage* small = CreateImage(PF_BGRA, 8, 8, false);
        ASSERT_NE(small, nullptr);
        EXPECT_EQ(d.reader->ReadImage(small, false, nullptr, nullptr), RG_E_CORRUPT);
        small->Release();
      } else {
        EXPECT_EQ(d.info, RG_E_CORRUPT);
      }
    } else {
      ASSERT_EQ(d.info, RG_OK);
      fmttest::ReadImageInto(d, false);
      EXPECT_EQ(d.read, RG_OK);
    }
  }
}

}  // namespace
