// The CALS reader: files written by ImageMagick, header records built here, the failures of the
// probe and header, the shared "ras" extension, and damaged picture data.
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
#include "formats/codecs/cals/CalsCodec.h"
#include "formats/codecs/ras/RasCodec.h"
#include "formats/framework/MemoryShare.h"

namespace {

// The helpers every format test shares.
using namespace fmttest::basics;

// Every step's result starts as RG_E_GENERAL, so a step that never ran reads as a failure.
struct Result {
  EngineResult probe = RG_E_GENERAL, info = RG_E_GENERAL, read = RG_E_GENERAL;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> grey;  // rows top-down
  std::u16string title, comment, density;
};

// Gives an empty string when the field is absent or its text is null.
std::u16string Field(rgIFileReader* r, TextField f) {
  const char16_t* t = r->Has(f) ? r->Get(f) : nullptr;
  return t ? std::u16string(t) : std::u16string();
}

// The default name supplies the title "chart" that the tests expect when srcgph is NONE.
Result Read(const std::vector<uint8_t>& bytes, const char16_t* name = u"/x/chart.cal") {
  Result res;
  RegisterCalsFormat();
  rgMemoryBlock* source = rgMemoryBlock::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size()), name);
  // If the block cannot be created, every result stays RG_E_GENERAL.
  if (!source) return res;
  // The probe result is only recorded: the reader is created whatever the probe says.
  res.probe = ProbeCals(source);
  rgIFileReader* reader = GetCalsEntry()->createReader(source, GetCalsEntry());
  source->Release();
  if (!reader) return res;
  res.info = reader->ReadInfo(nullptr);
  if (Succeeded(res.info)) {
    res.width = reader->GetWidth();
    res.height = reader->GetHeight();
    res.title = Field(reader, TF_TITLE);
    res.comment = Field(reader, TF_COMMENT);
    res.density = Field(reader, TF_PIXELDENSITY);
    rgImage* image = nullptr;
    res.read = CreateImageForReader(reader, &image, false, false);
    if (Succeeded(res.read)) res.read = reader->ReadImage(image, true, nullptr, nullptr);
    // A picture whose data ran out (0x80040208) keeps the rows it decoded.
    if ((Succeeded(res.read) || res.read == RG_E_CORRUPT) && image && image->Format() == PF_L) {
      for (uint32_t y = 0; y < image->Height(); ++y)
        res.grey.insert(res.grey.end(), image->RowBytes(y), image->RowBytes(y) + image->Width());
    }
    if (image) image->Release();
  }
  reader->Release();
  return res;
}

// A header of 16 blank-padded records; records maps a record number to its text.
std::vector<uint8_t> Header(const std::vector<std::pair<int, std::string>>& records) {
  // 16 records of 128 bytes, blank-filled; record n starts at n * 128. Text longer than 128 bytes
  // would run into the next record.
  std::vector<uint8_t> h(2048, ' ');
  for (const auto& [index, text] : records) std::memcpy(&h[index * 128], text.data(), text.size());
  return h;
}

std::vector<std::pair<int, std::string>> StandardRecords(const std::string& size) {
  // The size text is width, comma, height: "000017,000009" gives 17 x 9.
  return {{0, "srcdocid: NONE"}, {1, "dstdocid: NONE"}, {4, "srcgph: NONE"},
          {6, "rtype: 1"},       {8, "rpelcnt: " + size}};
}

// A Group 4 picture of all-white rows: one vertical-0 code per row.
std::vector<uint8_t> WhiteG4(uint32_t height) { return std::vector<uint8_t>((height + 7) / 8, 0xFF); }

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- files of ImageMagick ------------------------------------------------------------------------

struct Bilevel {
  uint32_t width, height;
  std::vector<uint8_t> black;  // 1 = black, one byte per pixel
};

// Each row starts with a random colour and flips with a chance of 1 in 23 per pixel, which gives
// runs of varying length.
Bilevel RandomBilevel(uint32_t w, uint32_t h, uint32_t seed) {
  Bilevel b{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t v = rng() & 1;
    for (uint32_t x = 0; x < w; ++x) {
      if (rng() % 23 == 0) v ^= 1;
      b.black[static_cast<size_t>(y) * w + x] = v;
    }
  }
  return b;
}

void WritePbm(const std::string& path, const Bilevel& b) {
  // Binary PBM: the text header, then rows of (width + 7) / 8 bytes, most significant bit first,
  // where 1 means black.
  std::string head = "P4\n" + std::to_string(b.width) + " " + std::to_string(b.height) + "\n";
  std::vector<uint8_t> bytes(head.begin(), head.end());
  const uint32_t pitch = (b.width + 7) / 8;
  for (uint32_t y = 0; y < b.height; ++y) {
    std::vector<uint8_t> row(pitch, 0);
    for (uint32_t x = 0; x < b.width; ++x)
      if (b.black[static_cast<size_t>(y) * b.width + x]) row[x / 8] |= 0x80 >> (x % 8);
    bytes.insert(bytes.end(), row.begin(), row.end());
  }
  WriteFileBytes(path, bytes);
}

size_t CountDiffs(const Bilevel& b, const std::vector<uint8_t>& grey) {
  // SIZE_MAX marks a size mismatch, so a comparison with 0 fails.
  if (grey.size() != b.black.size()) return SIZE_MAX;
  size_t n = 0;
  // A black pixel must read as grey 0 and a white one as 255.
  for (size_t i = 0; i < grey.size(); ++i) n += grey[i] != (b.black[i] ? 0 : 255);
  return n;
}

TEST(CalsReader, ReadsImageMagickFiles) {
  if (!HaveTool("convert-im6.q16")) GTEST_SKIP() << "ImageMagick missing";
  TempDir dir;
  const Bilevel pictures[] = {RandomBilevel(100, 40, 1), RandomBilevel(1728, 30, 2),
                              RandomBilevel(333, 41, 3), RandomBilevel(1, 5, 4)};
  for (const Bilevel& b : pictures) {
    SCOPED_TRACE(b.width);
    WritePbm(dir.Path("p.pbm"), b);
    ASSERT_TRUE(RunShell("convert-im6.q16 '" + dir.Path("p.pbm") + "' -density 200 '" +
                         dir.Path("p.cals") + "'"));
    const Result r = Read(ReadFileBytes(dir.Path("p.cals")));
    ASSERT_EQ(r.probe, RG_OK);
    ASSERT_EQ(r.info, RG_OK);
    ASSERT_EQ(r.read, RG_OK);
    EXPECT_EQ(r.width, b.width);
    EXPECT_EQ(r.height, b.height);
    EXPECT_EQ(CountDiffs(b, r.grey), 0u);
    EXPECT_EQ(r.density, u"200 x 200 ppi");  // written as the standard "rdensty:" record
    EXPECT_EQ(r.title, u"chart");              // srcgph NONE: the file's title
  }
}

// A picture cut short: the rows it holds are read, the rest stays white, and the read says so.
TEST(CalsReader, TruncatedPictureLeavesWhiteRows) {
  if (!HaveTool("convert-im6.q16")) GTEST_SKIP() << "ImageMagick missing";
  TempDir dir;
  Bilevel b = RandomBilevel(200, 80, 7);
  // The last row is made black, so the white fill after truncation can be told apart from real
  // data.
  for (uint32_t x = 0; x < 200; ++x) b.black[79 * 200 + x] = 1;  // a black last row
  WritePbm(dir.Path("p.pbm"), b);
  ASSERT_TRUE(RunShell("convert-im6.q16 '" + dir.Path("p.pbm") + "' '" + dir.Path("p.cals") + "'"));
  std::vector<uint8_t> file = ReadFileBytes(dir.Path("p.cals"));
  // Keeps the 2048-byte header and half of the picture data.
  file.resize(2048 + (file.size() - 2048) / 2);
  const Result r = Read(file);
  ASSERT_EQ(r.read, RG_E_CORRUPT);
  // The grey buffer still covers the whole picture, rows past the cut included.
  ASSERT_EQ(r.grey.size(), 200u * 80u);
  for (uint32_t x = 0; x < 200; ++x) ASSERT_EQ(r.grey[79 * 200 + x], 255) << x;
  size_t firstRowsWrong = 0;
  // 2000 bytes are the first ten rows of 200 pixels.
  for (size_t i = 0; i < 2000; ++i) firstRowsWrong += r.grey[i] != (b.black[i] ? 0 : 255);
  EXPECT_EQ(firstRowsWrong, 0u);  // the first ten rows lie well inside the data kept
}

// ---- header records ------------------------------------------------------------------------------

TEST(CalsReader, HeaderRecords) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> extra;  // records added to the standard ones
    std::u16string title, comment, density;
  };
  const Case cases[] = {
      {"plain", {}, u"chart", u"", u""},
      {"density", {{9, "rdensity: 0300"}}, u"chart", u"", u"300 x 300 ppi"},
      {"standardDensity", {{9, "rdensty: 0150"}}, u"chart", u"", u"150 x 150 ppi"},
      {"zeroDensity", {{9, "rdensity: 0000"}}, u"chart", u"", u""},
      {"names", {{4, "srcgph: Harbour chart 7   "}, {10, "notes: Scanned twice"}},
       u"Harbour chart 7", u"Scanned twice", u""},
      {"noneNotes", {{10, "notes: NONE"}}, u"chart", u"", u""},
      {"upperCase", {{4, "SRCGPH: Pier"}}, u"Pier", u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case describes a 17 x 9 picture.
    auto records = StandardRecords("000017,000009");
    for (const auto& e : c.extra) records.push_back(e);
    // WhiteG4(9) gives (9 + 7) / 8 = 2 bytes of 0xFF, that is 16 codes, enough for the nine rows.
    const Result r = Read(Join(Header(records), WhiteG4(9)));
    ASSERT_EQ(r.info, RG_OK);
    ASSERT_EQ(r.read, RG_OK);
    EXPECT_EQ(r.width, 17u);
    EXPECT_EQ(r.height, 9u);
    EXPECT_EQ(r.title, c.title);
    EXPECT_EQ(r.comment, c.comment);
    EXPECT_EQ(r.density, c.density);
    EXPECT_EQ(r.grey, std::vector<uint8_t>(17 * 9, 255));
  }
}

TEST(CalsReader, FaxSizedPicture) {
  // 2200 rows need (2200 + 7) / 8 = 275 bytes of white codes.
  const Result r = Read(Join(Header(StandardRecords("001728,002200")), WhiteG4(2200)));
  ASSERT_EQ(r.read, RG_OK);
  EXPECT_EQ(r.width, 1728u);
  EXPECT_EQ(r.height, 2200u);
}

TEST(CalsReader, ProbeAndHeaderFailures) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    EngineResult probe, info;
  };
  // Appends h all-white rows of Group 4 data, 4 by default to match the standard size.
  auto with = [](std::vector<std::pair<int, std::string>> records, uint32_t h = 4) {
    return Join(Header(records), WhiteG4(h));
  };
  auto records = StandardRecords("000008,000004");
  auto noSrc = records;
  // The indexes here are positions in the vector, not record numbers: 0 is record 0, 3 is record 6
  // (rtype) and 4 is record 8 (rpelcnt).
  noSrc[0].second = "srcdoc: NONE";
  auto type2 = records;
  type2[3].second = "rtype: 2";
  auto noneSize = records;
  noneSize[4].second = "rpelcnt: NONE";
  auto zeroSize = records;
  zeroSize[4].second = "rpelcnt: 000000,000004";
  auto hugeSize = records;
  hugeSize[4].second = "rpelcnt: 999999,999999";
  const Case cases[] = {
      {"good", with(records), RG_OK, RG_OK},
      {"headerOnly", Header(records), RG_E_UNKNOWNFORMAT, RG_E_UNKNOWNFORMAT},
      {"missingKeyword", with(noSrc), RG_E_UNKNOWNFORMAT, RG_E_UNKNOWNFORMAT},
      {"rasterType2", with(type2), RG_OK, RG_E_UNSUPPORTED},
      {"sizeNone", with(noneSize), RG_OK, RG_E_UNSUPPORTED},
      {"zeroWidth", with(zeroSize), RG_OK, RG_E_CORRUPT},
      {"beyondThePictureLimit", with(hugeSize), RG_OK, RG_E_CORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = Read(c.bytes);
    EXPECT_EQ(r.probe, c.probe);
    EXPECT_EQ(r.info, c.info);
  }
}

// "ras" belongs to this format and to Sun raster: a Sun raster file fails this probe and is found
// as Sun raster.
TEST(CalsReader, SunRasterWithRasExtensionIsNotCals) {
  if (!HaveTool("convert-im6.q16")) GTEST_SKIP() << "ImageMagick missing";
  TempDir dir;
  // The "SUN:" prefix makes ImageMagick write Sun raster whatever the extension.
  ASSERT_TRUE(RunShell("convert-im6.q16 -size 40x30 gradient:red-blue 'SUN:" + dir.Path("s.ras") + "'"));
  const std::vector<uint8_t> bytes = ReadFileBytes(dir.Path("s.ras"));
  RegisterCalsFormat();
  RegisterRasFormat();
  rgMemoryBlock* source =
      rgMemoryBlock::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size()), u"/d/s.ras");
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(ProbeCals(source), RG_E_UNKNOWNFORMAT);
  // Detection by content must find the Sun raster entry after the CALS probe has refused the file.
  const int32_t index = g_FormatRegistry.DetectFormat(source, true);
  ASSERT_GE(index, 0);
  EXPECT_EQ(std::u16string(g_FormatRegistry.EntryAt(index)->description), u"Sun raster format");
  // Of the two "ras" entries, this format's comes first.
  const int32_t byName = g_FormatRegistry.FindFormatByExtension(u"s.ras", false);
  ASSERT_GE(byName, 0);
  EXPECT_EQ(std::u16string(g_FormatRegistry.EntryAt(byName)->description),
            u"Computer aided A & L support");
  source->Release();
}

TEST(CalsReader, GarbagePictureEndsCleanly) {
  std::mt19937 rng(13);
  for (int k = 0; k < 200; ++k) {
    // Random picture data of 1 to 400 bytes behind a valid 300 x 50 header.
    std::vector<uint8_t> data(1 + rng() % 400);
    for (uint8_t& v : data) v = static_cast<uint8_t>(rng());
    const Result r = Read(Join(Header(StandardRecords("000300,000050")), data));
    // Only success or RG_E_CORRUPT is allowed, and the grey buffer must still cover the whole
    // picture.
    ASSERT_TRUE(r.read == RG_OK || r.read == RG_E_CORRUPT) << k;
    ASSERT_EQ(r.grey.size(), 300u * 50u);
  }
}

}  // namespace
