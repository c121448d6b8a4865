// The MacPaint reader: pictures built by the format's layout (checked against ImageMagick's
// reader), the header search, and packed data that ends early.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "../../support/FormatTestSupport.h"
#include "formats/codecs/mac/MacCodec.h"
#include "formats/framework/MemoryShare.h"

namespace {

// The helpers every format test shares.
using namespace fmttest::basics;

constexpr uint32_t kW = 576, kH = 720, kRow = 72;

// PackBits of one row: runs of three or more equal bytes repeated, the rest literal.
void PackRow(std::vector<uint8_t>& out, const uint8_t* row, size_t n) {
  size_t i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 3) {
      out.push_back(static_cast<uint8_t>(1 - static_cast<int>(run)));
      out.push_back(row[i]);
      i += run;
      continue;
    }
    size_t lit = 0;
    while (i + lit < n && lit < 128) {
      if (i + lit + 2 < n && row[i + lit] == row[i + lit + 1] && row[i + lit] == row[i + lit + 2]) break;
      ++lit;
    }
    out.push_back(static_cast<uint8_t>(lit - 1));
    out.insert(out.end(), row + i, row + i + lit);
    i += lit;
  }
}

// A picture of 720 rows of 72 bytes (1 = black) with areas of solid black, white and noise.
std::vector<uint8_t> Picture(uint32_t seed) {
  std::vector<uint8_t> p(kRow * kH);
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kRow; ++x)
      p[y * kRow + x] = (y / 40 + x / 9) % 3 == 0 ? 0xFF : (y / 40 + x / 9) % 3 == 1 ? 0 : rng();
  return p;
}

// prefix bytes, the 512-byte header (version 2, patterns of noise), the packed rows (only the
// first rows of them when rows is given) and zero padding up to total bytes.
std::vector<uint8_t> Build(const std::vector<uint8_t>& picture, uint32_t prefix, size_t total,
                           uint32_t rows = kH) {
  std::vector<uint8_t> f(prefix, 0x41);
  if (prefix) f[0] = 0;  // a MacBinary header starts with a zero byte and the name's length
  if (prefix) f[1] = 7;
  const size_t header = f.size();
  f.resize(header + 512, 0);
  f[header + 3] = 2;
  for (uint32_t i = 4; i < 4 + 38 * 8; ++i) f[header + i] = static_cast<uint8_t>(i * 37);
  for (uint32_t y = 0; y < rows; ++y) PackRow(f, picture.data() + y * kRow, kRow);
  if (f.size() < total) f.resize(total, 0);
  return f;
}

struct Result {
  EngineResult probe = RG_E_GENERAL, info = RG_E_GENERAL, read = RG_E_GENERAL;
  std::vector<uint8_t> grey;
  std::u16string compression;
};

Result Read(const std::vector<uint8_t>& bytes) {
  Result res;
  RegisterMacFormat();
  rgMemoryBlock* source =
      rgMemoryBlock::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size()), u"/p/pic.mac");
  if (!source) return res;
  res.probe = ProbeMac(source);
  rgIFileReader* reader = GetMacEntry()->createReader(source, GetMacEntry());
  source->Release();
  if (!reader) return res;
  res.info = reader->ReadInfo(nullptr);
  if (Succeeded(res.info)) {
    if (reader->Has(TF_COMPRESSION)) res.compression = reader->Get(TF_COMPRESSION);
    rgImage* image = nullptr;
    res.read = CreateImageForReader(reader, &image, false, false);
    if (Succeeded(res.read)) res.read = reader->ReadImage(image, true, nullptr, nullptr);
    // A damaged file keeps what its data held.
    const bool kept = Succeeded(res.read) || (image && res.read == RG_E_CORRUPT);
    if (kept && image->Format() == PF_L && image->Width() == kW) {
      for (uint32_t y = 0; y < image->Height(); ++y)
        res.grey.insert(res.grey.end(), image->RowBytes(y), image->RowBytes(y) + kW);
    }
    if (image) image->Release();
  }
  reader->Release();
  return res;
}

// Pixels that differ from picture (1 bits black = grey 0), in the first rows only when given.
size_t CountDiffs(const std::vector<uint8_t>& picture, const std::vector<uint8_t>& grey,
                  uint32_t rows = kH) {
  if (grey.size() != size_t{kW} * kH) return SIZE_MAX;
  size_t n = 0;
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      const bool black = (picture[y * kRow + x / 8] >> (7 - x % 8)) & 1;
      n += grey[y * kW + x] != (black ? 0 : 255);
    }
  return n;
}

TEST(MacReader, PictureMatchesImageMagick) {
  // ImageMagick reads pictures behind a 128-byte MacBinary header only.
  const std::vector<uint8_t> picture = Picture(1);
  const std::vector<uint8_t> file = Build(picture, 128, 128 + 52757);
  const Result r = Read(file);
  ASSERT_EQ(r.probe, RG_OK);
  ASSERT_EQ(r.read, RG_OK);
  EXPECT_EQ(r.compression, u"RLE");
  EXPECT_EQ(CountDiffs(picture, r.grey), 0u);
  if (!HaveTool("convert-im6.q16")) GTEST_SKIP() << "ImageMagick missing";
  // ImageMagick's own reader sees the same picture in the file.
  char tmpl[] = "/tmp/calvix_mac_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  WriteFileBytes(dir + "/p.mac", file);
  ASSERT_TRUE(RunShell("convert-im6.q16 'MAC:" + dir + "/p.mac' -depth 8 'GRAY:" + dir + "/p.gray'"));
  const std::vector<uint8_t> theirs = ReadFileBytes(dir + "/p.gray");
  RunShell("rm -rf '" + dir + "'");
  EXPECT_EQ(theirs, r.grey);
}

// The header is looked for at 0, 128, 256 and 384 within the size limits.
TEST(MacReader, HeaderSearch) {
  const std::vector<uint8_t> picture = Picture(2);
  struct Case {
    const char* name;
    uint32_t prefix;
    size_t total;
    EngineResult want;
  };
  const Case cases[] = {
      {"atZero", 0, 52757, RG_OK},
      {"macBinary", 128, 128 + 52757, RG_OK},
      {"behind384", 384, 384 + 52757, RG_OK},
      {"largest", 0, 53269, RG_OK},
      {"tooLarge", 0, 53270, RG_E_UNKNOWNFORMAT},
      {"tooShortFromHeader", 128, 128 + 52756, RG_E_UNKNOWNFORMAT},
      {"behind512", 512, 512 + 52757, RG_E_UNKNOWNFORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = Read(Build(picture, c.prefix, c.total));
    EXPECT_EQ(r.probe, c.want);
    EXPECT_EQ(r.info, c.want);
    if (c.want == RG_OK) {
      ASSERT_EQ(r.read, RG_OK);
      EXPECT_EQ(CountDiffs(picture, r.grey), 0u);
    }
  }
}

// A header of another MacPaint version is a picture this reader refuses by design, not a file of
// an unknown format; a version-2 header further on still wins over one at the start.
TEST(MacReader, OtherVersionsAreRefusedSubFormats) {
  const std::vector<uint8_t> picture = Picture(2);
  struct Case {
    const char* name;
    uint32_t prefix;
    uint8_t version;
    size_t total;
    EngineResult probe, info;
  };
  const Case cases[] = {
      {"version0", 0, 0, 52757, RG_OK, RG_E_UNSUPPORTED},
      {"version1", 0, 1, 52757, RG_OK, RG_E_UNSUPPORTED},
      {"version3", 0, 3, 52757, RG_OK, RG_E_UNSUPPORTED},
      {"version3Behind128", 128, 3, 128 + 52757, RG_OK, RG_E_UNSUPPORTED},
      {"version4", 0, 4, 52757, RG_E_UNKNOWNFORMAT, RG_E_UNKNOWNFORMAT},
      {"version0TooLarge", 0, 0, 53270, RG_E_UNKNOWNFORMAT, RG_E_UNKNOWNFORMAT},
      {"version0TooShort", 0, 0, 52756, RG_E_UNKNOWNFORMAT, RG_E_UNKNOWNFORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file = Build(picture, c.prefix, c.total);
    file[c.prefix + 3] = c.version;
    const Result r = Read(file);
    EXPECT_EQ(r.probe, c.probe);
    EXPECT_EQ(r.info, c.info);
  }
  // A prefix block that starts like a version-0 header: the version-2 header behind it is read.
  std::vector<uint8_t> prefixed = Build(picture, 128, 128 + 52757);
  prefixed[1] = 0;
  const Result behind = Read(prefixed);
  EXPECT_EQ(behind.info, RG_OK);
  EXPECT_EQ(CountDiffs(picture, behind.grey), 0u);
}

// Packed data that runs out early (here: 100 rows, then the zero fill of the file) leaves the
// rest white; data that ends with the file mid-command reads without going past it.
TEST(MacReader, ShortPackedData) {
  const std::vector<uint8_t> picture = Picture(3);
  const Result r = Read(Build(picture, 0, 52757, 100));
  ASSERT_EQ(r.read, RG_E_CORRUPT);
  EXPECT_EQ(CountDiffs(picture, r.grey, 100), 0u);
  for (size_t i = size_t{100} * kW; i < r.grey.size(); ++i) ASSERT_EQ(r.grey[i], 255) << i;

    // Noise that hardly packs, cut by the end of the file before the last rows.
  std::vector<uint8_t> noisy(kRow * kH);
  std::mt19937 rng(4);
  for (uint8_t& v : noisy) v = static_cast<uint8_t>(rng());
  std::vector<uint8_t> cut = Build(noisy, 0, 0);
  ASSERT_GT(cut.size(), 52757u);
  cut.resize(52757);  // about 715 of the 720 rows
  const Result c = Read(cut);
  ASSERT_EQ(c.read, RG_E_CORRUPT);
  EXPECT_EQ(CountDiffs(noisy, c.grey, 700), 0u);
  for (size_t i = size_t{719} * kW; i < c.grey.size(); ++i) ASSERT_EQ(c.grey[i], 255) << i;
}

}  // namespace
