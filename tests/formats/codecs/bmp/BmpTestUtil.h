// Helpers of the bitmap tests: building bitmap files field by field, decoding bytes through the
// reader, running the independent tools (ImageMagick, netpbm, Python PIL) and reading their PNM
// output.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

// What a decode gave.
struct Decoded {
  EngineResult probe = 0;
  EngineResult info = RG_E_GENERAL;  // until ReadInfo ran
  EngineResult read = RG_E_GENERAL;  // until ReadImage ran
  rgIFileReader* reader = nullptr;
  rgImage* image = nullptr;
  Decoded() = default;
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;
  Decoded(Decoded&& o) noexcept;
  ~Decoded();
  // The picture as BGRA values (B | G << 8 | R << 16 | A << 24), rows top-down.
  std::vector<uint32_t> Bgra() const;
  // The palette indexes of a palette image, rows top-down.
  std::vector<uint8_t> Indexes() const;
};

// Probes bytes (held in a block of exactly their size), creates the reader, runs ReadInfo and,
// when that succeeds, ReadImage into an image made for the reader. Stops at the first failure.
Decoded Decode(const std::vector<uint8_t>& bytes);
// The same through OpenImageFile for a file on disk.
Decoded DecodeFile(const std::string& path);

// Writes image as a bitmap with the option and colour mask; the writer's result.
EngineResult WriteBmp(rgImage* image, const std::string& path, const char16_t* option,
                      ColorFormat mask, uint32_t* bits = nullptr);

// A picture with smooth ramps and hard edges in every channel (alpha 255).
std::vector<uint32_t> TestPattern(uint32_t width, uint32_t height);
// A heap image holding pixels (BGRA values), or a palette image of indexes and palette.
rgImage* MakeBgraImage(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels);
rgImage* MakeClutImage(uint32_t width, uint32_t height, const std::vector<uint8_t>& indexes,
                       const std::vector<uint32_t>& palette);

// A picture read from a PNM file (P4, P5, P6 or P7), scaled to 8 bits, as BGRA values (grey and
// bilevel images expanded, alpha 255 unless the file has it).
struct Pnm {
  bool ok = false;
  uint32_t width = 0, height = 0, maxval = 0;
  bool hasAlpha = false;
  std::vector<uint32_t> bgra;     // scaled to 0..255
  std::vector<uint32_t> samples;  // B | G << 8 | R << 16 | A << 24 unscaled (maxval <= 255 only)
};
Pnm ReadPnm(const std::string& path);
// Writes a P6 file of the BGRA pixels (alpha dropped).
void WritePpm(const std::string& path, uint32_t width, uint32_t height,
              const std::vector<uint32_t>& bgra);

// Runs a shell command; true when it exits with 0.
bool RunShell(const std::string& command);
// Whether a program is on the path.
bool HaveTool(const std::string& name);
// The Python interpreter that has PIL, or "" when none has.
std::string PythonWithPil();

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// A fresh folder, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Sys(const std::string& name) const { return root_ + "/" + name; }

 private:
  std::string root_;
};

// The folder of the committed bitmap fixtures.
std::string FixturePath(const std::string& name);

}  // namespace bmptest
