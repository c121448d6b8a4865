/*
 * Checks IPTC reading and writing through Photoshop image resources. App13Payload pulls the
 * resource data out of a JPEG fixture's APP13 segment, and Record builds single IPTC records by
 * hand for ReadIptcBlock. The read tests compare the fields set in an rgFileTextInfo with what
 * exiftool stored. They also check that fields already set win over the block's, and they cut or
 * corrupt the data to check that reading stays inside its bounds. The write test sizes the
 * resources with PhotoshopResourcesSize, writes them, and reads them back both whole and as bare
 * IPTC records.
 */
#include "formats/metadata/Iptc.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../support/FormatTestSupport.h"

namespace {

using fmttest::ReadFileBytes;

std::string DataPath(const char* name) { return fmttest::DataPathBeside(__FILE__, name); }

// The resource data of the first APP13 "Photoshop 3.0\0" segment.
std::vector<uint8_t> App13Payload(const std::vector<uint8_t>& jpeg) {
  // Starts after the two-byte start-of-image marker. Each segment is 0xFF, a marker byte and a
  // big-endian length that counts its own two bytes but not the marker.
  size_t p = 2;
  while (p + 4 <= jpeg.size() && jpeg[p] == 0xFF) {
    const size_t length = (jpeg[p + 2] << 8) | jpeg[p + 3];
    // Stops at start of scan (0xDA), where entropy-coded data follows, and at any length that is
    // too small or runs past the buffer.
    if (jpeg[p + 1] == 0xDA || length < 2 || p + 2 + length > jpeg.size()) break;
    // The identifier with its NUL is 14 bytes, so the data runs from p + 18 to p + 2 + length; a
    // length of 30 gives 14 bytes of data. A length above 16 leaves at least one byte.
    if (jpeg[p + 1] == 0xED && length > 16 && std::memcmp(&jpeg[p + 4], "Photoshop 3.0", 14) == 0)
      return std::vector<uint8_t>(jpeg.begin() + p + 18, jpeg.begin() + p + 2 + length);
    p += 2 + length;
  }
  // A file with no Photoshop segment before the scan gives an empty vector, and the callers assert
  // against that.
  return {};
}

std::u16string Field(rgITextInfo& info, TextField f) {
  const char16_t* t = info.Get(f);
  return t ? std::u16string(t) : std::u16string();
}

TEST(IptcRead, ResourcesWrittenByExiftool) {
  struct Case {
    const char* file;
    std::vector<std::pair<TextField, std::u16string>> fields;
  } cases[] = {
      {"iptc.jpg",
       {{TF_TITLE, u"Obj name"}, {TF_KEYWORD1, u"one"}, {TF_KEYWORD1 + 1, u"two"},
        {TF_KEYWORD1 + 2, u"three"}, {TF_AUTHOR, u"Bob"}, {TF_COMMENT, u"Cap text"},
        {TF_COPYRIGHT, u"(c) Bob"}, {TF_DATECREATED, u"20240131"}, {TF_SOURCE, u"Src"}}},
      {"iptc-utf8.jpg", {{TF_TITLE, u"Caf\u00e9 \u20ac"}, {TF_AUTHOR, u"Zo\u00eb"}}},
  };
  for (const auto& c : cases) {
    const auto res = App13Payload(ReadFileBytes(DataPath(c.file)));
    ASSERT_FALSE(res.empty()) << c.file;
    rgFileTextInfo info;
    ReadPhotoshopResources(&info, res.data(), res.data() + res.size());
    int set = 0;
    // Counting every set field makes the test fail on an extra field as well as on a wrong one.
    for (int f = 0; f < kTextFieldCount; ++f) set += info.Has(f);
    EXPECT_EQ(set, static_cast<int>(c.fields.size())) << c.file;
    for (const auto& f : c.fields) EXPECT_EQ(Field(info, f.first), f.second) << c.file;
  }
}

// One record is the 0x1C marker, record number 2, the dataset, a big-endian two-byte length and
// the text, with no terminator.
std::vector<uint8_t> Record(uint8_t dataset, const std::string& text) {
  std::vector<uint8_t> r(5 + text.size());
  r[0] = 0x1C;
  r[1] = 2;
  r[2] = dataset;
  r[3] = static_cast<uint8_t>(text.size() >> 8);
  r[4] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), r.begin() + 5);
  return r;
}

TEST(IptcRead, KeywordsTitleAndSkippedRecords) {
  std::vector<uint8_t> b;
  // Ten keywords are written, but only nine keyword fields exist, so k9 is dropped.
  for (int i = 0; i < 10; ++i) {
    const auto r = Record(25, std::string(1, 'k') + std::to_string(i));
    b.insert(b.end(), r.begin(), r.end());
  }
  for (const auto& r : {Record(5, "new title"), Record(120, "\xe9t\xe9")}) {
    b.insert(b.end(), r.begin(), r.end());
  }
  rgFileTextInfo info;
  info.Set(TF_TITLE, u"old");
  ReadIptcBlock(&info, b.data(), b.data() + b.size());
  for (int k = 0; k < 9; ++k) EXPECT_EQ(Field(info, TF_KEYWORD1 + k), u"k" + std::u16string(1, u'0' + k));
  // A title set before the block stays, so the block's dataset 5 does not replace it.
  EXPECT_EQ(Field(info, TF_TITLE), u"old");
  EXPECT_FALSE(info.Has(TF_COMMENT));  // first byte above 127
  // Keywords set before the block: the block's keywords are dropped.
  rgFileTextInfo pre;
  pre.Set(TF_KEYWORD1, u"mine");
  ReadIptcBlock(&pre, b.data(), b.data() + b.size());
  EXPECT_EQ(Field(pre, TF_KEYWORD1), u"mine");
  EXPECT_FALSE(pre.Has(TF_KEYWORD1 + 1));
}

TEST(IptcRead, MalformedDataNeverReadsPastTheEnd) {
  const auto res = App13Payload(ReadFileBytes(DataPath("iptc.jpg")));
  ASSERT_FALSE(res.empty());
  // Every prefix, from empty to whole, goes through both readers, and the author set beforehand
  // must survive each one.
  for (size_t n = 0; n <= res.size(); ++n) {
    std::vector<uint8_t> cut(res.begin(), res.begin() + n);
    rgFileTextInfo info;
    info.Set(TF_AUTHOR, u"kept");
    ReadPhotoshopResources(&info, cut.data(), cut.data() + cut.size());
    ReadIptcBlock(&info, cut.data(), cut.data() + cut.size());
    EXPECT_EQ(Field(info, TF_AUTHOR), u"kept");
  }
  // A record length past the end, and a resource size past the end.
  auto r = Record(5, "title");
  // The length now claims 50 bytes while only five follow, so the record must be skipped.
  r[4] = 50;
  rgFileTextInfo info;
  ReadIptcBlock(&info, r.data(), r.data() + r.size());
  EXPECT_FALSE(info.Has(TF_TITLE));
  std::vector<uint8_t> block = {'8', 'B', 'I', 'M', 4, 4, 0, 0, 0xFF, 0xFF, 0xFF, 0xF0};
  const auto rec = Record(5, "t");
  block.insert(block.end(), rec.begin(), rec.end());
  // info is reused from the record check above, so the title is still unset here and only this
  // block could set it.
  ReadPhotoshopResources(&info, block.data(), block.data() + block.size());
  EXPECT_FALSE(info.Has(TF_TITLE));
}

TEST(IptcWrite, RoundTripThroughResources) {
  rgImageTextInfo src;
  src.Set(TF_TITLE, u"T\u00eftle");
  src.Set(TF_KEYWORD1, u"a");
  src.Set(TF_KEYWORD1 + 3, u"\u2018quoted\u2019");
  src.Set(TF_DATECREATED, u"2024-01-31 10:00:00");
  src.Set(TF_AUTHOR, u"Ann");
  // The buffer is sized from PhotoshopResourcesSize, and the writer must fill exactly that many
  // bytes.
  const size_t size = PhotoshopResourcesSize(&src);
  std::vector<uint8_t> b(size);
  ASSERT_EQ(WritePhotoshopResourceBlocks(b.data(), &src), size);
  // Odd data gets its padding byte; a second block behind it is still found.
  const std::vector<uint8_t> second = {'8', 'B', 'I', 'M', 0x03, 0xED, 0, 0, 0, 0, 0, 1, 7, 0};
  b.insert(b.end(), second.begin(), second.end());
  rgFileTextInfo back;
  ReadPhotoshopResources(&back, b.data(), b.data() + b.size());
  EXPECT_EQ(Field(back, TF_TITLE), u"T\u00eftle");
  EXPECT_EQ(Field(back, TF_KEYWORD1), u"a");
  EXPECT_EQ(Field(back, TF_AUTHOR), u"Ann");
  // The XMP block (1060) written behind the IPTC block is read last and keeps the full text.
  EXPECT_EQ(Field(back, TF_KEYWORD1 + 1), u"\u2018quoted\u2019");
  EXPECT_EQ(Field(back, TF_DATECREATED), u"2024-01-31T10:00:00");
  // The IPTC records alone.
  const size_t iptcSize = (static_cast<size_t>(b[8]) << 24) | (b[9] << 16) | (b[10] << 8) | b[11];
  ASSERT_LE(12 + iptcSize, b.size());
  rgFileTextInfo iptc;
  ReadIptcBlock(&iptc, b.data() + 12, b.data() + 12 + iptcSize);
  EXPECT_EQ(Field(iptc, TF_TITLE), u"T\u00eftle");
  EXPECT_EQ(Field(iptc, TF_KEYWORD1 + 1), u"'quoted'");  // dataset 25, narrowed
  // The IPTC date keeps only the eight digits of year, month and day, and drops the time.
  EXPECT_EQ(Field(iptc, TF_DATECREATED), u"20240131");
  EXPECT_EQ(Field(iptc, TF_AUTHOR), u"Ann");
  // Lengths count the bytes written: "T\u00eftle" is 5 bytes in Windows-1252.
  const uint8_t* rec = b.data() + 12;
  // The first record written is the title's, dataset 5.
  EXPECT_EQ(rec[2], 5);
  EXPECT_EQ((rec[3] << 8) | rec[4], 5);
}

}  // namespace
