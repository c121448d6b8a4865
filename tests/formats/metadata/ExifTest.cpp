/*
 * Tests the EXIF reader and writer against a metadata record. ReadExifBlock is fed payloads cut
 * from sample JPEGs made by exiftool, every truncation and many randomly damaged copies of them,
 * and hand-built little-endian blocks with hostile offsets. It must set only what it can read and
 * must keep fields set before. The writer is checked by sizing a block, writing it into a
 * sentinel-guarded buffer and reading it back, and by inspecting IFD order and SHORT encodings
 * byte by byte. When exiftool is installed, it also validates a JPEG carrying the block.
 */
#include "formats/metadata/Exif.h"

#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../support/FormatTestSupport.h"

namespace {

using fmttest::ReadFileBytes;

// Sample files are looked up beside this source file, not in the working directory.
std::string DataPath(const char* name) { return fmttest::DataPathBeside(__FILE__, name); }

// The payload of the first APP1 segment that begins "Exif\0\0", behind those six bytes.
std::vector<uint8_t> ExifPayload(const std::vector<uint8_t>& jpeg) {
  // The walk starts past the 2-byte SOI and advances by 2 + length, since the big-endian length
  // counts itself but not the marker. It stops at SOS (0xDA), after which entropy-coded data
  // follows, or at a length below 2 or one running past the end. The payload begins 10 bytes in,
  // so a segment of length 1000 at offset 2 yields bytes 12..1003.
  size_t p = 2;
  while (p + 4 <= jpeg.size() && jpeg[p] == 0xFF) {
    const uint8_t marker = jpeg[p + 1];
    const size_t length = (jpeg[p + 2] << 8) | jpeg[p + 3];
    if (marker == 0xDA || length < 2 || p + 2 + length > jpeg.size()) break;
    if (marker == 0xE1 && length >= 8 && std::memcmp(&jpeg[p + 4], "Exif\0\0", 6) == 0) {
      return std::vector<uint8_t>(jpeg.begin() + p + 10, jpeg.begin() + p + 2 + length);
    }
    p += 2 + length;
  }
  return {};
}

// An unset field reads as the empty string, so a missing field compares equal to u"".
std::u16string Field(rgITextInfo& info, TextField f) {
  const char16_t* t = info.Get(f);
  return t ? std::u16string(t) : std::u16string();
}

struct Expected {
  TextField field;
  const char16_t* text;
};

// These are the texts the reader must produce from both samples: rationals with three decimals,
// exposure with "s", focal length with "mm", and orientation in words. GPS comes as degrees,
// minutes and seconds with references and a signed altitude.
const Expected kExiftoolFields[] = {
    {TF_COMMENT, u"A caption"},
    {TF_MANUFACTURER, u"Maker Co"},
    {TF_MODEL, u"Cam 1"},
    {TF_AUTHOR, u"Ann Author"},
    {TF_COPYRIGHT, u"(c) 2024 Ann"},
    {TF_ORIENTATION, u"Rotated 270"},
    {TF_DATECREATED, u"2024:01:31 12:34:56"},
    {TF_EXPOSURETIME, u"0.004 s"},
    {TF_FNUMBER, u"2.800"},
    {TF_ISO, u"400"},
    {TF_FOCALLENGTH, u"35.000 mm"},
    {TF_EXPOSUREBIAS, u"-0.700"},
    {TF_EXPOSUREMODE, u"1"},
    {TF_WHITEBALANCE, u"0"},
    {TF_GPS, u"48\u00b030'0.00\" N, 2\u00b017'40.20\" W, +35m"},
};

TEST(ExifRead, BlocksWrittenByExiftoolInBothByteOrders) {
  // The same values in little- and big-endian order must read alike. Fields the samples do not
  // hold, such as the title and first keyword, must stay unset.
  for (const char* name : {"exif-II.jpg", "exif-MM.jpg"}) {
    const auto block = ExifPayload(ReadFileBytes(DataPath(name)));
    ASSERT_GT(block.size(), 100u) << name;
    rgFileTextInfo info;
    ReadExifBlock(&info, block.data(), block.data() + block.size());
    for (const auto& e : kExiftoolFields) {
      EXPECT_EQ(Field(info, e.field), std::u16string(e.text)) << name << " field " << int(e.field);
    }
    EXPECT_FALSE(info.Has(TF_TITLE));
    EXPECT_FALSE(info.Has(TF_KEYWORD1));
  }
}

TEST(ExifRead, SetAsciiFieldsAreKeptCameraFieldsReplaced) {
  const auto block = ExifPayload(ReadFileBytes(DataPath("exif-II.jpg")));
  rgFileTextInfo info;
  // The author set before reading is kept, while the ISO set before is replaced by the block's
  // 400.
  info.Set(TF_AUTHOR, u"Earlier");
  info.Set(TF_ISO, u"100");
  ReadExifBlock(&info, block.data(), block.data() + block.size());
  EXPECT_EQ(Field(info, TF_AUTHOR), u"Earlier");
  EXPECT_EQ(Field(info, TF_ISO), u"400");
}

// Every cut of a real block, and damaged copies, read without a fault; fields set before stay.
TEST(ExifRead, MalformedBlocksNeverCrashOrClearFields) {
  const auto block = ExifPayload(ReadFileBytes(DataPath("exif-MM.jpg")));
  ASSERT_FALSE(block.empty());
  // Every prefix length from 0 to the whole block is tried, each in a buffer of exactly that size.
  // The preset comment must survive, and FNumber is either untouched or read whole.
  for (size_t n = 0; n <= block.size(); ++n) {
    std::vector<uint8_t> cut(block.begin(), block.begin() + n);  // exact-size heap copy
    rgFileTextInfo info;
    info.Set(TF_COMMENT, u"kept");
    info.Set(TF_FNUMBER, u"f/1");
    ReadExifBlock(&info, cut.data(), cut.data() + cut.size());
    EXPECT_EQ(Field(info, TF_COMMENT), u"kept");
    const std::u16string f = Field(info, TF_FNUMBER);
    EXPECT_TRUE(f == u"f/1" || f == u"2.800") << n;
  }
  // A fixed-seed linear congruential generator makes the 3000 damaged copies the same on every
  // run. Each copy has four bytes overwritten, the position taken from bits 8 up and the value
  // from the top byte. These rounds only require that reading returns.
  uint32_t seed = 1;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bad = block;
    for (int k = 0; k < 4; ++k) {
      seed = seed * 1103515245 + 12345;
      bad[(seed >> 8) % bad.size()] = static_cast<uint8_t>(seed >> 24);
    }
    rgFileTextInfo info;
    ReadExifBlock(&info, bad.data(), bad.data() + bad.size());
  }
}

// Builds an "II" block: the byte-order mark and 42, then each value as a 16-bit little-endian
// word. A 32-bit field is given as two words, low word first, so {8, 0} puts IFD0 right after the
// 8-byte header.
std::vector<uint8_t> LittleEndianBlock(std::initializer_list<uint32_t> words16) {
  std::vector<uint8_t> b = {'I', 'I', 42, 0};
  for (uint32_t w : words16) {
    b.push_back(w & 255);
    b.push_back((w >> 8) & 255);
  }
  return b;
}

TEST(ExifRead, HostileOffsetsAndCounts) {
  // In {8, 0, 1, 271, 2, 40, 0, 0} the words are the IFD0 offset 8, one entry, tag 271, type 2,
  // then a count of 40, after which the block ends.
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
  } cases[] = {
      {"IFD0 past the end", LittleEndianBlock({0xFFF0, 0xFFFF, 0, 0})},
      {"IFD0 offset wrapping", LittleEndianBlock({0xFFFF, 0xFFFF, 0, 0, 0})},
      // One entry claimed, 8 bytes of it present (an entry is 12 bytes).
      {"short entry", LittleEndianBlock({8, 0, 1, 271, 2, 40, 0, 0})},
      // Make with count 0xFFFFFFF0 at offset 8.
      {"ASCII count huge", LittleEndianBlock({8, 0, 1, 271, 2, 0xFFF0, 0xFFFF, 8, 0, 0, 0})},
      {"ASCII offset past end", LittleEndianBlock({8, 0, 1, 271, 2, 10, 0, 0xFF00, 0, 0, 0})},
      // EXIF sub-IFD pointing at IFD0 itself, whose only entry points back: walked once.
      {"self-referencing IFD", LittleEndianBlock({8, 0, 1, 34665, 4, 1, 0, 8, 0, 0, 0})},
      {"sub-IFD past the end", LittleEndianBlock({8, 0, 1, 34665, 4, 1, 0, 0xFFFE, 0xFFFF, 0, 0})},
      {"GPS past the end", LittleEndianBlock({8, 0, 1, 34853, 4, 1, 0, 0x7FFF, 0, 0, 0})},
      {"entry count far above the data", LittleEndianBlock({8, 0, 0xFFFF, 1, 1, 1, 1, 1, 1})},
  };
  // Whatever the damage, the preset field survives and no other field gets a value.
  for (const auto& c : cases) {
    std::vector<uint8_t> b = c.block;
    rgFileTextInfo info;
    info.Set(TF_MANUFACTURER, u"kept");
    ReadExifBlock(&info, b.data(), b.data() + b.size());
    EXPECT_EQ(Field(info, TF_MANUFACTURER), u"kept") << c.what;
    for (int f = 0; f < kTextFieldCount; ++f) {
      if (f != TF_MANUFACTURER) {
        EXPECT_FALSE(info.Has(f)) << c.what << " " << f;
      }
    }
  }
}

// A sub-IFD with SHORT arrays and rationals: out-of-range ones and a zero denominator leave
// their fields alone.
TEST(ExifRead, SubIfdValueChecks) {
  // IFD0 at 8: one entry 34665 -> 26. Sub-IFD at 26: 3 entries, next 0, then data at 68.
  auto b = LittleEndianBlock({8, 0, 1, 34665, 4, 1, 0, 26, 0, 0, 0,
                              3,
                              33434, 5, 1, 0, 76, 0,       // ExposureTime at 76: 1/0
                              34855, 3, 3, 0, 68, 0,       // ISO as 3 SHORTs at 68
                              37386, 5, 1, 0, 0xFFFC, 0,   // FocalLength offset past end
                              0, 0,
                              200, 300, 400, 0,            // 68: SHORTs
                              1, 0, 0, 0});                // 76: 1/0
  // IFD0 at 8 ends with its next-IFD word at 22, so the sub-IFD starts at 26. Its count, three
  // entries and next-IFD word end at 68, where the SHORTs sit, and the 1/0 rational follows at 76.
  rgFileTextInfo info;
  info.Set(TF_EXPOSURETIME, u"kept");
  info.Set(TF_FOCALLENGTH, u"kept");
  ReadExifBlock(&info, b.data(), b.data() + b.size());
  // ExposureTime's zero denominator and FocalLength's offset past the end leave both preset texts
  // in place, while ISO takes the first of its three SHORTs.
  EXPECT_EQ(Field(info, TF_EXPOSURETIME), u"kept");
  EXPECT_EQ(Field(info, TF_FOCALLENGTH), u"kept");
  EXPECT_EQ(Field(info, TF_ISO), u"200");
  // The SHORT array cut short by the block end is not read.
  b.resize(72);
  rgFileTextInfo info2;
  ReadExifBlock(&info2, b.data(), b.data() + b.size());
  EXPECT_FALSE(info2.Has(TF_ISO));
}

struct WriteCase {
  std::vector<std::pair<TextField, const char16_t*>> fields;
};

void Fill(rgImageTextInfo& info, const WriteCase& c) {
  for (const auto& f : c.fields) info.Set(f.first, f.second);
}

const WriteCase kFullCase = {{
    {TF_TITLE, u"Title"},
    {TF_COMMENT, u"Caf\u00e9 & <comment>"},
    {TF_AUTHOR, u"Al"},
    {TF_COPYRIGHT, u"(c) 2024"},
    {TF_DATECREATED, u"2024:01:31 12:34:56"},
    {TF_MANUFACTURER, u"Maker"},
    {TF_MODEL, u"Model 7"},
    {TF_EXPOSURETIME, u"0.004 s"},
    {TF_FNUMBER, u"2.800"},
    {TF_ISO, u"400"},
    {TF_SHUTTERSPEED, u"7.966"},
    {TF_APERTURE, u"2.971"},
    {TF_FOCALLENGTH, u"35.000 mm"},
    {TF_EXPOSUREBIAS, u"-0.700"},
    {TF_FLASH, u"16"},
    {TF_EXPOSUREMODE, u"1"},
    {TF_WHITEBALANCE, u"0"},
    {TF_GPS, u"48\u00b030'12.25\" N, 2\u00b017'40.20\" W, -12m"},
}};

// The buffer gets 64 sentinel bytes of 0xCD past the size ExifBlockSize announces. The writer must
// return exactly that size and leave the first byte beyond it untouched.
std::vector<uint8_t> Write(rgITextInfo& info) {
  const size_t size = ExifBlockSize(&info);
  std::vector<uint8_t> block(size + 64, 0xCD);
  const size_t written = WriteExifBlock(block.data(), &info);
  EXPECT_EQ(written, size);
  EXPECT_EQ(block[size], 0xCD);  // nothing beyond the announced size
  block.resize(written);
  return block;
}

TEST(ExifWrite, RoundTripKeepsEveryField) {
  rgImageTextInfo src;
  Fill(src, kFullCase);
  const auto block = Write(src);
  ASSERT_FALSE(block.empty());
  rgFileTextInfo back;
  ReadExifBlock(&back, block.data(), block.data() + block.size());
  for (const auto& f : kFullCase.fields) {
    // Fields in this condition must come back as the very texts they were set from. Every field at
    // or after TF_FLASH in enum order is included.
    if (f.first == TF_TITLE || f.first == TF_COMMENT || f.first == TF_AUTHOR ||
        f.first == TF_COPYRIGHT || f.first == TF_MANUFACTURER || f.first == TF_MODEL ||
        f.first == TF_ISO || f.first >= TF_FLASH) {
      EXPECT_EQ(Field(back, f.first), std::u16string(f.second)) << int(f.first);
    }
  }
  EXPECT_EQ(Field(back, TF_DATECREATED), u"2024:01:31 12:34:56");
  EXPECT_EQ(Field(back, TF_EXPOSURETIME), u"0.004 s");
  EXPECT_EQ(Field(back, TF_FOCALLENGTH), u"35.000 mm");
  EXPECT_EQ(Field(back, TF_EXPOSUREBIAS), u"-0.700");
  EXPECT_EQ(Field(back, TF_GPS), u"48\u00b030'12.25\" N, 2\u00b017'40.20\" W, -12m");
}

// Entries of each IFD stand in ascending tag order, and the date is DateTimeOriginal.
TEST(ExifWrite, EntriesAscendAndDateTag) {
  rgImageTextInfo src;
  Fill(src, kFullCase);
  const auto b = Write(src);
  // These readers are little-endian; the test reads the writer's block in "II" order.
  auto u16 = [&b](size_t at) { return static_cast<uint32_t>(b[at] | (b[at + 1] << 8)); };
  auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
  // IFD0 sits at 8, and the sub-IFD and GPS pointers found in it are appended, so the same loop
  // checks their entries too.
  std::vector<size_t> ifds = {8};
  bool sawDate = false;
  for (size_t k = 0; k < ifds.size(); ++k) {
    const size_t at = ifds[k];
    const uint32_t n = u16(at);
    uint32_t last = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const size_t e = at + 2 + 12 * i;
      const uint32_t tag = u16(e);
      // For i > 0 this demands tag > last. For the first entry the check reduces to tag + 1 > 0,
      // which always holds.
      EXPECT_GT(tag + 1, last + (i ? 1 : 0)) << "IFD at " << at;
      last = tag;
      if (tag == 34665 || tag == 34853) ifds.push_back(u32(e + 8));
      if (tag == 36867) sawDate = true;
      EXPECT_NE(tag, 34867u);
    }
  }
  // There are three IFDs in all: IFD0, the sub-IFD and the GPS IFD.
  EXPECT_EQ(ifds.size(), 3u);
  EXPECT_TRUE(sawDate);
}

TEST(ExifWrite, SizesAndEdgeCases) {
  {
    rgImageTextInfo only;  // title and comment: two entries, no block
    only.Set(TF_TITLE, u"T");
    only.Set(TF_COMMENT, u"C");
    EXPECT_EQ(ExifBlockSize(&only), 0u);
    EXPECT_EQ(ExifSubIfdSize(&only), 0u);
  }
  {
    rgImageTextInfo info;  // a bad GPS text writes no GPS IFD
    info.Set(TF_GPS, u"48");
    EXPECT_EQ(GpsIfdSize(&info), 0u);
    info.Set(TF_GPS, u"48\u00b030'0.00\" N, 2\u00b017'40.20\" W, +35m");
    // A parseable GPS text sizes a 146-byte GPS IFD, while a bare "48" cannot be parsed and gives
    // 0.
    EXPECT_EQ(GpsIfdSize(&info), 146u);
  }
  {
    rgImageTextInfo info;  // a 10-character date is padded with blanks to 19 plus a NUL
    info.Set(TF_DATECREATED, u"2024-01-31");
    info.Set(TF_FNUMBER, u"4");
    const size_t size = ExifSubIfdSize(&info);
    // The size is 6 bytes for the entry count and next-IFD word, three 12-byte entries, then 20
    // bytes of date and 8 of FNumber's rational outside the entries.
    EXPECT_EQ(size, 6u + 12 * 3 + 20 + 8);
    std::vector<uint8_t> b(size);
    EXPECT_EQ(WriteExifSubIfd(b.data(), 100, &info), size);
    // Data in entry order: FNumber (33437) before the date (36867).
    const std::string date(reinterpret_cast<const char*>(&b[6 + 36 + 8]), 20);
    EXPECT_EQ(date, std::string("2024-01-31         \0", 20));
  }
  // Named flash, exposure-mode and white-balance texts map to their codes, and numeric texts pass
  // through unchanged.
  struct ShortCase {
    TextField field;
    const char16_t* text;
    uint32_t value;
  } shorts[] = {
      {TF_FLASH, u"Fired", 1},         {TF_FLASH, u"Fired + Return", 0x41},
      {TF_FLASH, u"No flash", 0},      {TF_FLASH, u"25", 25},
      {TF_EXPOSUREMODE, u"Auto", 0},   {TF_EXPOSUREMODE, u"Auto bracket", 2},
      {TF_EXPOSUREMODE, u"Manual", 1}, {TF_EXPOSUREMODE, u"2", 2},
      {TF_WHITEBALANCE, u"Auto", 0},   {TF_WHITEBALANCE, u"Manual", 1},
      {TF_WHITEBALANCE, u"0", 0},      {TF_WHITEBALANCE, u"1", 1},
      {TF_ISO, u"1600", 1600},
  };
  for (const auto& s : shorts) {
    rgImageTextInfo info;
    info.Set(s.field, s.text);
    const size_t size = ExifSubIfdSize(&info);
    // 6 + 24 means two entries and no outside data, since a SHORT fits in the entry's value field.
    ASSERT_EQ(size, 6u + 24) << int(s.field);
    std::vector<uint8_t> b(size);
    WriteExifSubIfd(b.data(), 0, &info);
    // Entry 0 or 1 (whichever is not ExifVersion 36864).
    const size_t e = (b[2] | (b[3] << 8)) == 36864 ? 14 : 2;
    EXPECT_EQ(b[e + 8] | (b[e + 9] << 8), static_cast<int>(s.value)) << int(s.field);
  }
}

TEST(ExifRead, GpsTextRounding) {
  // GPS IFD alone, walked by ReadGpsIfd: latitude 48.5 deg, 0, 0 and longitude 1/1, 2/1,
  // 12996/1000 (12.996 s rounds to 13.00).
  auto b = LittleEndianBlock({2,
                              2, 5, 3, 0, 34, 0,
                              4, 5, 3, 0, 58, 0,
                              0, 0,
                              97, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0,         // 34: 97/2, 0, 0
                              1, 0, 1, 0, 2, 0, 1, 0, 12996, 0, 1000, 0});  // 58
  // ReadGpsIfd gets the block base for offsets, the IFD at 4, the end and little-endian readers.
  // Entries 2 and 4 point at three rationals each, at 34 and 58. 97/2 = 48.5 degrees gives
  // 48°30'0.00", and 1, 2, 12.996 gives 1°2'13.00".
  const uint8_t* base = b.data();
  rgFileTextInfo info;
  ReadGpsIfd(&info, base, base + 4, base + b.size(), ReadU16LE, ReadU32LE);
  // With no reference entries the reference letters are blanks, hence the doubled spaces, and the
  // absent altitude reads +0m.
  EXPECT_EQ(Field(info, TF_GPS), u"48\u00b030'0.00\"  , 1\u00b02'13.00\"  , +0m");
  // All zero: nothing.
  auto z = LittleEndianBlock({0});
  rgFileTextInfo none;
  ReadGpsIfd(&none, z.data(), z.data() + 4, z.data() + z.size(), ReadU16LE, ReadU32LE);
  EXPECT_FALSE(none.Has(TF_GPS));
}

// Our block inside a JPEG is accepted by exiftool without warnings and shows our values.
TEST(ExifWrite, ExiftoolReadsOurBlock) {
  // The test is skipped unless exiftool is found by the shell.
  if (std::system("command -v exiftool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no exiftool";
  rgImageTextInfo src;
  Fill(src, kFullCase);
  const auto block = Write(src);
  const auto base = ReadFileBytes(DataPath("base.jpg"));
  ASSERT_GT(base.size(), 2u);
  // The JPEG is SOI, then an APP1 whose length counts its two length bytes, the six identifier
  // bytes and the block (block + 8), then base.jpg without its own SOI.
  std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE1};
  const size_t len = block.size() + 8;
  jpeg.push_back(static_cast<uint8_t>(len >> 8));
  jpeg.push_back(static_cast<uint8_t>(len));
  for (uint8_t c : {'E', 'x', 'i', 'f', '\0', '\0'}) jpeg.push_back(c);
  jpeg.insert(jpeg.end(), block.begin(), block.end());
  jpeg.insert(jpeg.end(), base.begin() + 2, base.end());
  // The process id keeps concurrent runs from writing the same file.
  const std::string path = ::testing::TempDir() + "calvix-exif-test-" + std::to_string(getpid()) + ".jpg";
  {
    std::ofstream o(path, std::ios::binary);
    o.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  }
  // -n prints numeric values, -validate with -warning reports problems, and -s -s -s prints bare
  // values one per line, which the searches below rely on.
  const std::string cmd = "exiftool -n -validate -warning -a -s -s -s -Artist -Copyright -Make "
                          "-Model -DateTimeOriginal -ISO -FNumber -ExposureTime -FocalLength "
                          "-WhiteBalance -ExposureMode -Flash -GPSLatitude -GPSAltitude "
                          "-GPSAltitudeRef '" + path + "' 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof(buf), pipe)) out += buf;
  pclose(pipe);
  std::remove(path.c_str());
  // Searching for "arning" and "rror" catches both capitalisations.
  EXPECT_EQ(out.find("arning"), std::string::npos) << out;
  EXPECT_EQ(out.find("rror"), std::string::npos) << out;
  // The wanted texts are numeric forms: FNumber 2.8, focal length 35 and flash 16. Latitude is 48
  // + 30/60 + 12.25/3600 = 48.5034027..., and altitude is 12 on its own line, with its sign in
  // GPSAltitudeRef.
  for (const char* want : {"Al\n", "(c) 2024\n", "Maker\n", "Model 7\n", "2024:01:31 12:34:56\n",
                           "400\n", "2.8\n", "0.004\n", "35\n", "16\n", "48.5034027", "\n12\n"}) {
    EXPECT_NE(out.find(want), std::string::npos) << want << " in\n" << out;
  }
}

}  // namespace
