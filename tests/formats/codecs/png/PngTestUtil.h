// Helpers of the PNG tests: building files chunk by chunk (CRCs and deflate from zlib itself),
// decoding bytes or files through the reader, writing through the writer, running the
// independent tools (ImageMagick, Python PIL, exiftool) and reading their output.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../../support/FormatTestSupport.h"
#include "core/image/Image.h"
#include "formats/codecs/png/PngCodec.h"
#include "formats/framework/FileReader.h"

namespace pngtest {

// The helpers every format test shares.
using namespace fmttest::basics;
using fmttest::Capture;

using Bytes = std::vector<uint8_t>;

// One chunk: length, type, data, CRC (zlib's crc32).
Bytes Chunk(const char* type, const Bytes& data);
// IHDR data.
Bytes Ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType, uint8_t interlace = 0);
// A zlib stream of raw.
Bytes Deflate(const Bytes& raw);
// The signature followed by the chunks.
Bytes File(const std::vector<Bytes>& chunks);
// Filtered rows with filter 0 of rows of packed samples.
Bytes Unfiltered(const std::vector<Bytes>& rows);
void Put32(Bytes& v, uint32_t x);
void Put16(Bytes& v, uint32_t x);
Bytes Text(const std::string& s);  // the bytes of s (NULs included)

// A colour as four 16-bit channels, for comparisons across depths.
struct Rgba16 {
  uint16_t r, g, b, a;
  bool operator==(const Rgba16& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};
std::ostream& operator<<(std::ostream& os, const Rgba16& c);

// The pixels of an image as 16-bit RGBA (8-bit channels x 257), rows top-down.
std::vector<Rgba16> Pixels(const rgImage* image);

// What a decode gave.
struct Decoded : fmttest::Decoded {
  const rg_png_Reader* Png() const { return static_cast<const rg_png_Reader*>(reader); }
  // The frames of the chain (the first image and the ones chained behind it).
  std::vector<rgImage*> Frames() const;
  // From the image's text fields (not the reader's, as the shared Field reads).
  std::u16string Field(TextField field) const;
};

// Probes bytes held in a block of their exact size, creates the reader, runs ReadInfo and, when
// that succeeds, ReadImage with all frames into an image made for the reader.
Decoded Decode(const Bytes& bytes);
// The same through OpenImageFile for a file on disk.
Decoded DecodeFile(const std::string& path);

// Writes image through the registry's "png" writer; the writer's result.
EngineResult WritePng(rgImage* image, const std::string& path, const char16_t* option,
                      ColorFormat mask, bool allFrames = false, uint32_t* bits = nullptr);

// A picture read from a PAM/PNM file of any depth, as 16-bit RGBA (grey expanded, values scaled
// to 0..65535).
struct Pam {
  bool ok = false;
  uint32_t width = 0, height = 0, maxval = 0, depth = 0;
  std::vector<Rgba16> pixels;
};
Pam ReadPam(const std::string& path);
// ImageMagick's decoding of a file, as 16-bit RGBA (through a PAM file in dir).
Pam MagickDecode(const std::string& png, const std::string& dir);

// Skips the running test when the tool (or PIL for "PIL") is missing.
#define PNG_REQUIRE_TOOL(name)                                                  \
  do {                                                                          \
    if (std::string(name) == "PIL" ? pngtest::PythonWithPil().empty()           \
                                   : !pngtest::HaveTool(name))                  \
      GTEST_SKIP() << name << " is not installed";                              \
  } while (0)

// The chunks of a PNG file in order (type and data), for checking what the writer wrote.
struct ChunkRecord {
  std::string type;
  Bytes data;
  bool crcOk;
};
std::vector<ChunkRecord> ListChunks(const Bytes& file);
// zlib's inflation of data (empty on failure).
Bytes Inflate(const Bytes& data);

// The committed fixtures of this folder.
std::string FixturePath(const std::string& name);

}  // namespace pngtest
