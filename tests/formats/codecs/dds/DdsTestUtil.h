// Helpers of the surface tests: headers, decoding bytes through the
// reader, writing through the registry, and running the independent tools (ImageMagick, PIL).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../../support/FormatTestSupport.h"
#include "core/image/Image.h"
#include "formats/codecs/dds/DdsCodec.h"
#include "formats/framework/FileReader.h"

namespace ddstest {

// The helpers every format test shares.
using namespace fmttest::basics;
using fmttest::Decoded;

// Probe, reader, ReadInfo and ReadImage into a BGRA image of the file's size. Stops at the first
// failure.
// With maxPixels, a picture larger than that is not read (read stays 1, nothing to do).
Decoded Decode(const std::vector<uint8_t>& bytes, uint64_t maxPixels = UINT64_MAX);
Decoded DecodeFile(const std::string& path);

// Writes image through the registry's "dds" writer with an option and colour mask.
EngineResult WriteDds(rgImage* image, const std::string& path, const char16_t* option,
                      ColorFormat mask);

// A 128-byte header: magic, size 124, the fields given, caps 0x1000. fourcc 0 means an RGB
// pixel format with the bit count and masks.
std::vector<uint8_t> Header(uint32_t width, uint32_t height, uint32_t fourcc, uint32_t bits = 0,
                            uint32_t r = 0, uint32_t g = 0, uint32_t b = 0, uint32_t a = 0,
                            uint32_t pfFlags = 0);
void Set32(std::vector<uint8_t>& v, size_t at, uint32_t x);
uint32_t Get32(const std::vector<uint8_t>& v, size_t at);

}  // namespace ddstest
