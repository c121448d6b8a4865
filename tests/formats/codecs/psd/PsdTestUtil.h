// Helpers of the Photoshop tests: building documents field by field, decoding bytes through the
// reader, writing through the registry, and running the independent tools (ImageMagick, PIL).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../../support/FormatTestSupport.h"
#include "core/image/Image.h"
#include "formats/codecs/psd/PsdCodec.h"
#include "formats/framework/FileReader.h"

namespace psdtest {

// The helpers every format test shares.
using namespace fmttest::basics;
using fmttest::Decoded;

// A document described field by field; Build lays it out (big-endian). Defaults give a valid
// 1 x 1 grey document with raw data.
struct Recipe {
  uint16_t version = 1;
  uint16_t channels = 1;
  uint32_t height = 1;
  uint32_t width = 1;
  uint16_t depth = 8;
  uint16_t mode = 1;
  std::vector<uint8_t> modeData;   // colour-mode data
  std::vector<uint8_t> resources;  // image resource section contents
  std::vector<uint8_t> layers;     // layer and mask section contents
  uint16_t compression = 0;
  std::vector<uint8_t> data;  // behind the compression word (RLE: with its count table)
  // When set, the stored lengths instead of the true ones.
  int64_t modeLength = -1;
  int64_t resourceLength = -1;
  int64_t layerLength = -1;
};
std::vector<uint8_t> Build(const Recipe& recipe);

void Put16(std::vector<uint8_t>& v, uint32_t x);
void Put32(std::vector<uint8_t>& v, uint32_t x);

// Probe, reader, ReadInfo and ReadImage into an image made for the reader (16-bit and float
// images keep their format). Stops at the first failure.
// With maxPixels, a picture larger than that is not read (read stays 1, nothing to do).
Decoded Decode(const std::vector<uint8_t>& bytes, uint64_t maxPixels = UINT64_MAX);
Decoded DecodeFile(const std::string& path);

// Writes image through the registry's "psd" writer with the colour mask.
EngineResult WritePsd(rgImage* image, const std::string& path, ColorFormat mask);

}  // namespace psdtest
