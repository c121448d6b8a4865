// Helpers of the bitmap tests: building bitmap files field by field and decoding or writing them
// through the bitmap entry; the rest comes from the shared format test helpers.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../../support/FormatTestSupport.h"
#include "core/image/Image.h"
#include "formats/codecs/bmp/BmpCodec.h"
#include "formats/framework/FileReader.h"

namespace bmptest {

// A bitmap file described field by field; Build lays it out. Fields left at their defaults give
// a valid file.
struct Recipe {
  bool arrayPrefix = false;  // an OS/2 "BA" header in front (the "BM" header at offset 14)
  uint32_t headerSize = 40;  // 12, 40, 52, 56, 108, 124 or anything else
  int32_t width = 1;
  int32_t height = 1;
  uint16_t planes = 1;
  uint16_t bits = 24;
  uint32_t compression = 0;
  int32_t ppmX = 0;
  int32_t ppmY = 0;
  // Red, green, blue (and alpha) masks: inside the header from 52 (56) bytes on, behind a 40-byte
  // header when compression is 3.
  std::vector<uint32_t> masks;
  std::vector<uint32_t> palette;  // BGRA entries, written as 3 (core header) or 4 bytes
  std::vector<uint8_t> pixels;    // the pixel data as stored
  int64_t dataOffset = -1;        // -1: right behind the palette
  int64_t storedOffset = -1;      // when set, the data offset stored in the header instead
};
std::vector<uint8_t> Build(const Recipe& recipe);

// Pads each file row to a multiple of 4 bytes and joins them (rows in file order).
std::vector<uint8_t> PadRows(const std::vector<std::vector<uint8_t>>& rows);

// The helpers every format test shares.
using namespace fmttest::basics;
using fmttest::Decoded;
using fmttest::MakeBgraImage;
using fmttest::MakeClutImage;
using fmttest::Pnm;
using fmttest::ReadPnm;
using fmttest::TestPattern;
using fmttest::WritePpm;

// Probes bytes (held in a block of exactly their size) with the bitmap entry, creates the reader,
// runs ReadInfo and, when that succeeds, ReadImage into an image made for the reader. Stops at the
// first failure.
Decoded Decode(const std::vector<uint8_t>& bytes);
// The same through OpenImageFile for a file on disk.
Decoded DecodeFile(const std::string& path);

// Writes image as a bitmap with the option and colour mask; the writer's result.
EngineResult WriteBmp(rgImage* image, const std::string& path, const char16_t* option,
                      ColorFormat mask, uint32_t* bits = nullptr);

// The folder of the committed bitmap fixtures.
std::string FixturePath(const std::string& name);

}  // namespace bmptest
