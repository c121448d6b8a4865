// Helpers of the GIF tests: decoding bytes through the reader, frames as BGRA, writing through
// the registry's writer, running the independent tools and reading their PAM output.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../../support/FormatTestSupport.h"
#include "core/image/Image.h"
#include "formats/codecs/gif/GifCodec.h"
#include "formats/framework/FileReader.h"

namespace giftest {

// The helpers every format test shares.
using namespace fmttest::basics;

// One decoded frame: its pixels as BGRA (B | G << 8 | R << 16 | A << 24) and its record.
struct Frame {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> bgra;
  FrameRecord record{};
  std::vector<uint8_t> indexes;  // palette images only
};

struct Decoded {
  EngineResult probe = RG_E_GENERAL;
  EngineResult info = RG_E_GENERAL;
  EngineResult read = RG_E_GENERAL;
  std::vector<Frame> frames;
  std::u16string comment, title;
  uint32_t bits = 0;
  std::u16string compression;
};

// Probes, reads the header and all frames of bytes.
Decoded Decode(const std::vector<uint8_t>& bytes);
Decoded DecodeFile(const std::string& path);

// A palette image of width x height with indexes and a 256-entry palette (missing entries are
// opaque black), with its frame record fields taken from record (links excepted).
rgImage* MakeClut(uint32_t width, uint32_t height, const std::vector<uint8_t>& indexes,
                  const std::vector<uint32_t>& palette, const FrameRecord* record = nullptr);
// Chains images (each holds the next) and returns the head.
rgImage* Chain(const std::vector<rgImage*>& frames);

// Writes image (with its following frames) through the registry's "gif" writer.
EngineResult WriteGif(rgImage* image, const std::string& path, const char16_t* option,
                      ColorFormat mask = 0xFF, uint32_t* bits = nullptr);

std::string Python();  // the interpreter with PIL, or ""

// A PAM (P7 RGB_ALPHA or RGB) or PPM file as BGRA.
struct Pam {
  bool ok = false;
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> bgra;
};
Pam ReadPam(const std::string& path);

// Frame i of a GIF as ImageMagick reads it (the frame's own rectangle, not composed).
Pam MagickFrame(const std::string& gif, uint32_t index, const std::string& scratch);

// Pixels that differ: RGB where either alpha is not 0, and alpha (when withAlpha).
size_t CountDiffs(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, bool withAlpha);

}  // namespace giftest
