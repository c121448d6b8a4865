/*
 * Lays out bitmap files byte by byte from a Recipe, in little-endian order, and sends decoding and
 * writing through the bitmap entry of the shared format helpers. Build first writes zero
 * placeholders for the file size and the data offset, then patches them with Set32 once the final
 * layout is known. Each decode or write helper registers the bitmap format before use, so tests
 * may call them in any order.
 */
#include "BmpTestUtil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/MemoryShare.h"
#include "platform/WString.h"

namespace bmptest {

namespace {

// Appends the low byte first; any bits above the lowest 16 are dropped.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
// Overwrites four bytes that already exist in v, so at + 4 must not exceed v.size().
void Set32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

}  // namespace

std::vector<uint8_t> Build(const Recipe& s) {
  std::vector<uint8_t> out;
  // base is where the "BM" header starts: 14 when the array prefix is written (2 + 4 + 4 + 2 + 2
  // bytes), otherwise 0. The patches at base + 2 and base + 10 depend on it.
  size_t base = 0;
  if (s.arrayPrefix) {
    out.push_back('B');
    out.push_back('A');
    Put32(out, 0);  // size of the array header
    Put32(out, 0);  // offset of the next array entry (none)
    Put16(out, 0);  // display width
    Put16(out, 0);  // display height
    base = out.size();
  }
  out.push_back('B');
  out.push_back('M');
  Put32(out, 0);  // file size, set below
  Put32(out, 0);
  Put32(out, 0);  // data offset, set below
  // The header length is counted from here, so the 4-byte size field itself counts towards
  // headerSize.
  const size_t headerStart = out.size();
  Put32(out, s.headerSize);
  // A 12-byte header stores width and height in 16 bits, so a negative height such as -1 is
  // written as 0xFFFF.
  if (s.headerSize == 12) {
    Put16(out, static_cast<uint32_t>(s.width));
    Put16(out, static_cast<uint32_t>(s.height));
    Put16(out, s.planes);
    Put16(out, s.bits);
  } else {
    Put32(out, static_cast<uint32_t>(s.width));
    Put32(out, static_cast<uint32_t>(s.height));
    Put16(out, s.planes);
    Put16(out, s.bits);
    Put32(out, s.compression);
    Put32(out, 0);  // image size
    Put32(out, static_cast<uint32_t>(s.ppmX));
    Put32(out, static_cast<uint32_t>(s.ppmY));
    Put32(out, 0);  // colours used
    Put32(out, 0);  // colours important
    // Masks inside a longer header, then the rest of it zeroed.
    size_t i = 0;
    // Fills the header up to headerSize. Masks only go into whole 4-byte slots behind the 40 fixed
    // bytes, and the rest is zeros. Three masks in a 52-byte header give 40 + 12 bytes; a 42-byte
    // header gets two zero bytes and no mask.
    while (out.size() - headerStart < s.headerSize) {
      if (out.size() - headerStart + 4 <= s.headerSize && i < s.masks.size())
        Put32(out, s.masks[i++]);
      else
        out.push_back(0);
    }
    // With a 40-byte header and compression 3, the masks follow the header instead, and every mask
    // in the recipe is written.
    if (s.headerSize == 40 && s.compression == 3)
      for (uint32_t m : s.masks) Put32(out, m);
  }
  if (s.headerSize == 12) {
    while (out.size() - headerStart < 12) out.push_back(0);
  }
  // Each entry is written as its low three bytes in blue, green, red order, so the recipe's top
  // byte is never stored. Headers other than 12 bytes add a zero fourth byte.
  for (uint32_t e : s.palette) {
    out.push_back(uint8_t(e));
    out.push_back(uint8_t(e >> 8));
    out.push_back(uint8_t(e >> 16));
    if (s.headerSize != 12) out.push_back(0);
  }
  // dataOffset counts from the start of the whole buffer, including any array prefix. A gap after
  // the palette is filled with zeros.
  const size_t offset = s.dataOffset >= 0 ? static_cast<size_t>(s.dataOffset) : out.size();
  if (offset > out.size()) out.resize(offset, 0);
  // The pixels are appended only when the offset lands exactly at the end. A dataOffset that falls
  // inside bytes already written leaves the pixels out entirely.
  if (offset == out.size()) out.insert(out.end(), s.pixels.begin(), s.pixels.end());
  // The stored file size counts from the "BM" header, so any array prefix is excluded.
  Set32(out, base + 2, static_cast<uint32_t>(out.size() - base));
  // storedOffset lets a test store a data offset that differs from where the pixels actually lie.
  Set32(out, base + 10, static_cast<uint32_t>(s.storedOffset >= 0 ? s.storedOffset : offset));
  return out;
}

// Since every row leaves the total a multiple of 4, each row is padded on its own: a 5-byte row
// gets 3 zeros, and an empty row adds nothing.
std::vector<uint8_t> PadRows(const std::vector<std::vector<uint8_t>>& rows) {
  std::vector<uint8_t> out;
  for (const auto& r : rows) {
    out.insert(out.end(), r.begin(), r.end());
    while (out.size() % 4) out.push_back(0);
  }
  return out;
}

// ---- decoding and writing ----------------------------------------------------------------------

Decoded Decode(const std::vector<uint8_t>& bytes) {
  RegisterBmpFormat();
  return fmttest::DecodeBytes(GetBmpEntry(), bytes, u"test.bmp");
}

Decoded DecodeFile(const std::string& path) {
  RegisterBmpFormat();
  return fmttest::DecodeFile(path);
}

EngineResult WriteBmp(rgImage* image, const std::string& path, const char16_t* option,
                      ColorFormat mask, uint32_t* bits) {
  RegisterBmpFormat();
  return fmttest::WriteWith(u"bmp", image, path, option, mask, bits);
}

std::string FixturePath(const std::string& name) {
  // CALVIX_TEST_DATA comes from the build as a string literal naming the test data folder.
  return std::string(CALVIX_TEST_DATA) + "/bmp/" + name;
}

}  // namespace bmptest
