// Readers of uncompressed (and packed) rows give the file pages they have passed back while they
// decode: a large file must not stay resident beside its decoded picture. Each case writes a
// large file by hand, decodes it through the real file mapping, and reads the mapping's own
// resident size from /proc/self/smaps before the reader lets go of it. Readers of compressed
// data that they inflate as they go (PNG, TIFF strips) give back the data they have passed too.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/FormatTestSupport.h"
#include "formats/framework/FileReader.h"
#include "formats/framework/FormatModules.h"

using namespace fmttest;

namespace {

constexpr uint32_t kWidth = 3000, kHeight = 2000;  // 18 MB of 24-bit rows
constexpr uint64_t kLast = uint64_t{kWidth} * kHeight * 3 - 3;
// Planar layouts: the bytes of one whole plane (PSD), where the last line begins (PCX).
constexpr uint64_t kPlane = uint64_t{kWidth} * kHeight;
constexpr uint64_t kLastLine = uint64_t{kWidth} * (kHeight - 1) * 3;

// Resident kilobytes of the mapping that holds address p, or -1 when none is found.
long MappingRssKb(const void* p) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long lo = 0, hi = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 && line.find(':') > line.find(' ')) {
      inside = a >= lo && a < hi;
      continue;
    }
    if (inside && line.rfind("Rss:", 0) == 0) {
      std::istringstream in(line.substr(4));
      long kb = -1;
      in >> kb;
      return kb;
    }
  }
  return -1;
}

// The reader's file mapping keeps at most the few megabytes not yet given back, far below the
// file's size.
void ExpectMappingGivenBack(const rgIFileReader* fileReader, uint64_t fileBytes) {
  const rgFileReaderX* reader = static_cast<const rgFileReaderX*>(fileReader);
  ASSERT_TRUE(reader->GetSource());
  const long rss = MappingRssKb(reader->GetSource()->GetData());
  ASSERT_GE(rss, 0);
  EXPECT_LT(uint64_t(rss) * 1024, fileBytes / 3)
      << "mapping of " << fileBytes << " bytes still has " << rss << " KB resident";
}

// Pixel bytes that vary, so a reader that skips rows is not mistaken for one that read them.
void AppendRows(std::vector<uint8_t>& v, uint64_t bytes) {
  const size_t start = v.size();
  v.resize(start + bytes);
  for (uint64_t i = 0; i < bytes; ++i) v[start + i] = static_cast<uint8_t>(i * 7 + i / 9000);
}

std::vector<uint8_t> Ppm() {
  std::vector<uint8_t> v = Bytes("P6\n3000 2000\n255\n");
  AppendRows(v, uint64_t{kWidth} * kHeight * 3);
  return v;
}

std::vector<uint8_t> Tga() {
  std::vector<uint8_t> v(18, 0);
  v[2] = 2;  // uncompressed true colour
  v[12] = kWidth & 0xFF, v[13] = kWidth >> 8, v[14] = kHeight & 0xFF, v[15] = kHeight >> 8;
  v[16] = 24;
  v[17] = 0x20;  // top-down
  AppendRows(v, uint64_t{kWidth} * kHeight * 3);
  return v;
}

std::vector<uint8_t> Ras() {
  std::vector<uint8_t> v;
  for (uint32_t x : {0x59A66A95u, kWidth, kHeight, 24u, kWidth * kHeight * 3, 1u, 0u, 0u})
    Put32BE(v, x);
  AppendRows(v, uint64_t{kWidth} * kHeight * 3);
  return v;
}

// RGB, 8 bits: the red, green and blue planes one after another, raw or packed as literals (one
// count per row and channel in the table, codes never crossing a row).
std::vector<uint8_t> Psd(bool packed) {
  std::vector<uint8_t> v = Bytes("8BPS");
  Put16BE(v, 1);
  for (int i = 0; i < 6; ++i) v.push_back(0);
  Put16BE(v, 3);
  Put32BE(v, kHeight);
  Put32BE(v, kWidth);
  Put16BE(v, 8);
  Put16BE(v, 3);
  for (int i = 0; i < 3; ++i) Put32BE(v, 0);  // colour-mode data, resources, layers
  Put16BE(v, packed ? 1 : 0);
  if (!packed) {
    AppendRows(v, uint64_t{kWidth} * kHeight * 3);
    return v;
  }
  std::vector<uint8_t> planes;
  AppendRows(planes, uint64_t{kWidth} * kHeight * 3);
  const uint32_t codes = (kWidth + 127) / 128;
  for (uint32_t r = 0; r < 3 * kHeight; ++r) Put16BE(v, kWidth + codes);
  for (uint32_t r = 0; r < 3 * kHeight; ++r) {
    for (uint32_t x = 0; x < kWidth; x += 128) {
      const uint32_t n = kWidth - x < 128 ? kWidth - x : 128;
      v.push_back(static_cast<uint8_t>(n - 1));
      const auto from = planes.begin() + uint64_t{r} * kWidth + x;
      v.insert(v.end(), from, from + n);
    }
  }
  return v;
}

// 24 bits as three 8-bit planes per line (red, green, blue), raw or run-length coded (bytes of
// 0xC0 and above as runs of one).
std::vector<uint8_t> Pcx(bool packed) {
  std::vector<uint8_t> v(128, 0);
  v[0] = 10, v[1] = 5, v[2] = packed ? 1 : 0, v[3] = 8;
  v[8] = (kWidth - 1) & 0xFF, v[9] = (kWidth - 1) >> 8;
  v[10] = (kHeight - 1) & 0xFF, v[11] = (kHeight - 1) >> 8;
  v[65] = 3;
  v[66] = kWidth & 0xFF, v[67] = kWidth >> 8;
  if (!packed) {
    AppendRows(v, uint64_t{kWidth} * kHeight * 3);
    return v;
  }
  std::vector<uint8_t> lines;
  AppendRows(lines, uint64_t{kWidth} * kHeight * 3);
  for (uint8_t b : lines) {
    if (b >= 0xC0) v.push_back(0xC1);
    v.push_back(b);
  }
  return v;
}

std::vector<uint8_t> Bmp() {
  const uint32_t data = kWidth * kHeight * 3;  // 9000-byte rows need no padding
  std::vector<uint8_t> v = Bytes("BM");
  Put32LE(v, 54 + data);
  Put32LE(v, 0);
  Put32LE(v, 54);
  Put32LE(v, 40);
  Put32LE(v, kWidth);
  Put32LE(v, kHeight);
  Put16LE(v, 1);
  Put16LE(v, 24);
  for (uint32_t x : {0u, data, 2835u, 2835u, 0u, 0u}) Put32LE(v, x);
  AppendRows(v, data);
  return v;
}

// Little-endian RGB, one strip per rowsPerStrip rows (at least two strips: the tables are not
// inline), the strips behind the header with gap bytes after each (writers that align strips
// leave such gaps).
std::vector<uint8_t> Tiff(uint32_t rowsPerStrip, uint32_t gap = 0) {
  const uint32_t strips = (kHeight + rowsPerStrip - 1) / rowsPerStrip;
  const uint32_t stripBytes = kWidth * 3 * rowsPerStrip;
  const uint32_t entries = 10;
  const uint32_t ifd = 8, bits = ifd + 2 + entries * 12 + 4;
  const uint32_t offsets = bits + 6, counts = offsets + 4 * strips, data = counts + 4 * strips;
  std::vector<uint8_t> v = Bytes("II");
  Put16LE(v, 42);
  Put32LE(v, ifd);
  Put16LE(v, entries);
  auto tag = [&](uint16_t id, uint16_t type, uint32_t count, uint32_t value) {
    Put16LE(v, id);
    Put16LE(v, type);
    Put32LE(v, count);
    Put32LE(v, value);
  };
  tag(256, 4, 1, kWidth);
  tag(257, 4, 1, kHeight);
  tag(258, 3, 3, bits);
  tag(259, 3, 1, 1);
  tag(262, 3, 1, 2);
  tag(273, 4, strips, offsets);
  tag(277, 3, 1, 3);
  tag(278, 4, 1, rowsPerStrip);
  tag(279, 4, strips, counts);
  tag(284, 3, 1, 1);
  Put32LE(v, 0);
  for (int i = 0; i < 3; ++i) Put16LE(v, 8);
  const uint64_t total = uint64_t{kWidth} * kHeight * 3;
  for (uint32_t i = 0; i < strips; ++i) Put32LE(v, data + i * (stripBytes + gap));
  for (uint32_t i = 0; i < strips; ++i) {
    const uint64_t left = total - uint64_t{i} * stripBytes;
    Put32LE(v, static_cast<uint32_t>(left < stripBytes ? left : stripBytes));
  }
  std::vector<uint8_t> rows;
  AppendRows(rows, total);
  for (uint64_t at = 0; at < total; at += stripBytes) {
    const uint64_t n = total - at < stripBytes ? total - at : stripBytes;
    v.insert(v.end(), rows.begin() + at, rows.begin() + at + n);
    v.insert(v.end(), gap, 0xEE);
  }
  return v;
}

}  // namespace

TEST(PassedRows, LargeUncompressedFilesDoNotStayResidentWhileDecoded) {
  RegisterAllFormats();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool rgb;            // samples stored red first (else blue first)
    uint64_t lastPixel;  // where in the pixel data the picture's last pixel lies
    uint64_t step = 1;   // from one of its samples to the next (planes: a plane's size)
  } cases[] = {
      {"big.ppm", Ppm(), true, kLast},         {"big.tga", Tga(), false, kLast},
      {"big.ras", Ras(), false, kLast},        {"big.bmp", Bmp(), false, kWidth * 3 - 3},  // bottom-up
      {"strips.tif", Tiff(16), true, kLast},   {"halves.tif", Tiff(kHeight / 2), true, kLast},
      {"aligned.tif", Tiff(16, 2), true, kLast}, {"spaced.tif", Tiff(16, 5000), true, kLast},
      {"raw.psd", Psd(false), true, kPlane - 1, kPlane},
      {"packed.psd", Psd(true), true, kPlane - 1, kPlane},
      {"raw.pcx", Pcx(false), true, kLastLine + kWidth - 1, kWidth},
      {"packed.pcx", Pcx(true), true, kLastLine + kWidth - 1, kWidth},
  };
  TempDir dir;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Path(c.name);
    const uint64_t fileBytes = c.bytes.size();
    WriteFileBytes(path, c.bytes);
    std::vector<uint8_t>().swap(c.bytes);

    Decoded d = DecodeFile(path);
    ASSERT_EQ(d.read, RG_OK) << std::hex << d.info;
    ASSERT_TRUE(d.image);
    // The last pixel of the picture holds the bytes its format puts there: every row was read.
    const uint8_t* px = d.image->RowBytes(kHeight - 1) + 4 * size_t{kWidth - 1};
    for (uint32_t k = 0; k < 3; ++k) {
      const uint64_t i = c.lastPixel + (c.rgb ? 2 - k : k) * c.step;
      EXPECT_EQ(px[k], static_cast<uint8_t>(i * 7 + i / 9000)) << "channel " << k;
    }

    ExpectMappingGivenBack(d.reader, fileBytes);
  }
}

namespace {

// Noise that neither deflate nor LZW packs much, so that the files stay large.
uint32_t NoisePixel(uint64_t i) {
  uint64_t x = i * 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  return static_cast<uint32_t>(x) | 0xFF000000u;
}

// The picture as a PNG of filter-0 rows in stored (uncompressed) deflate blocks, cut into IDAT
// chunks of 1 MB.
std::vector<uint8_t> StoredPng() {
  std::vector<uint8_t> rows;
  rows.reserve(size_t{kHeight} * (1 + 3 * kWidth));
  for (uint32_t y = 0; y < kHeight; ++y) {
    rows.push_back(0);
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint32_t p = NoisePixel(uint64_t{y} * kWidth + x);
      rows.push_back(static_cast<uint8_t>(p >> 16));
      rows.push_back(static_cast<uint8_t>(p >> 8));
      rows.push_back(static_cast<uint8_t>(p));
    }
  }
  uLongf zSize = compressBound(rows.size());
  std::vector<uint8_t> z(zSize);
  EXPECT_EQ(compress2(z.data(), &zSize, rows.data(), rows.size(), 0), Z_OK);
  z.resize(zSize);
  std::vector<uint8_t> v = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  auto chunk = [&](const char* type, const uint8_t* data, uint32_t n) {
    Put32BE(v, n);
    const size_t at = v.size();
    v.insert(v.end(), type, type + 4);
    v.insert(v.end(), data, data + n);
    Put32BE(v, static_cast<uint32_t>(crc32(0, v.data() + at, n + 4)));
  };
  std::vector<uint8_t> ihdr;
  Put32BE(ihdr, kWidth);
  Put32BE(ihdr, kHeight);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk("IHDR", ihdr.data(), 13);
  for (size_t at = 0; at < z.size(); at += 1u << 20) {
    const size_t n = z.size() - at < (1u << 20) ? z.size() - at : 1u << 20;
    chunk("IDAT", z.data() + at, static_cast<uint32_t>(n));
  }
  chunk("IEND", nullptr, 0);
  return v;
}

}  // namespace

TEST(PassedRows, CompressedDataAreGivenBackAsTheyAreDecoded) {
  RegisterAllFormats();
  TempDir dir;
  std::vector<uint32_t> pixels(size_t{kWidth} * kHeight);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = NoisePixel(i);
  // libtiff's LZW strips: the decoder stops once a strip's rows are full, before its end code,
  // so the next strip begins a few bytes behind where the decoder stopped.
  if (!HaveTool("tiffcp")) GTEST_SKIP() << "tiffcp is not installed";
  const std::string plain = dir.Path("plain.tif"), lzw = dir.Path("lzw.tif");
  {
    rgImage* image = MakeBgraImage(kWidth, kHeight, pixels);
    ASSERT_TRUE(image);
    ASSERT_EQ(WriteWith(u"tiff", image, plain, u"Uncompressed", CF_RGB24), RG_OK);
    image->Release();
  }
  ASSERT_TRUE(RunShell("tiffcp -c lzw -r 16 " + plain + " " + lzw));
  const std::string png = dir.Path("stored.png");
  WriteFileBytes(png, StoredPng());
  for (const std::string& path : {lzw, png}) {
    SCOPED_TRACE(path);
    const uint64_t fileBytes = ReadFileBytes(path).size();
    ASSERT_GT(fileBytes, uint64_t{kWidth} * kHeight * 3);
    Decoded d = DecodeFile(path);
    ASSERT_EQ(d.read, RG_OK) << std::hex << d.info;
    ASSERT_TRUE(d.image);
    const uint8_t* last = d.image->RowBytes(kHeight - 1) + 4 * size_t{kWidth - 1};
    const uint32_t want = pixels.back();
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(last[k], static_cast<uint8_t>(want >> (8 * k))) << k;

    ExpectMappingGivenBack(d.reader, fileBytes);
  }
}
