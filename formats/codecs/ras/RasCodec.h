// Sun raster files: the "ras" entry "Sun raster format", its probe, the reader (uncompressed 1, 8,
// 24 and 32 bits in standard or RGB order, with or without an equal-RGB colour map) and the writer
// (2 and 256 colours, 8-bit grey, 24-bit and 32-bit). Byte-encoded files are refused.
//
// Layout as the format's common writers and readers have it: every pixel row is padded to an even
// number of bytes, and a 32-bit pixel holds its alpha (or pad) byte first, then B, G, R (R, G, B in
// RGB order).
#pragma once
#include <cstdint>

#include "formats/framework/FileReader.h"
#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatRegistry.h"

// Registers "ras" (reader and writer). Called once by RegisterAllFormats.
void RegisterRasFormat();
const FormatEntry* GetRasEntry();

// Signature test: at least 32 bytes and the magic number 0x59A66A95. 0 or RG_E_UNKNOWNFORMAT.
EngineResult ProbeRas(rgIMemoryShare* source);

namespace ras {

inline constexpr uint32_t kMagic = 0x59A66A95;
inline constexpr uint32_t kHeaderSize = 32;

// Bytes of one pixel row: (width x depth + 7) / 8 rounded up to even.
inline uint64_t RowBytes(uint64_t width, uint32_t depth) {
  return ((width * depth + 7) / 8 + 1) & ~uint64_t{1};
}

}  // namespace ras

class rg_ras_Reader : public rgFileReaderX {
 public:
  rg_ras_Reader(rgIMemoryShare* source, const FormatEntry* entry) : rgFileReaderX(source, entry) {}

 protected:
  ~rg_ras_Reader() override = default;

  EngineResult ReadHeader(const uint8_t* abortFlag) override;
  EngineResult Decode(rgImage* image, bool reduced, rgIProgress* progress,
                      const uint8_t* abortFlag) override;
  uint64_t LeastDataBytes(uint32_t width, uint32_t height) const override;
  uint64_t HeldDataBytes() const override;

 private:
  bool rgbOrder_ = false;
  uint32_t mapOffset_ = 0;
  uint32_t mapEntries_ = 0;  // entries per colour plane of the map
  uint32_t dataOffset_ = 0;
};

class rg_ras_Writer : public rgFileWriterX {
 public:
  rg_ras_Writer(const char16_t* path, const FormatEntry* entry) : rgFileWriterX(path, entry) {}

 protected:
  ~rg_ras_Writer() override = default;

  EngineResult WriteImage(rgImage* image, const char16_t* optionName, ColorFormat flag,
                          uint32_t bitsPerPixel, int32_t optionValue, int32_t passThrough) override;
};
