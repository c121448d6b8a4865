// PC Paintbrush files: the "pcx" entry, its probe, the reader (1 to 8 bit planes, 2-, 4- and 8-bit
// single-plane palettes, 24-bit and 32-bit colour, raw or run-length encoded; header palettes, the
// 256-colour palette at the end of the file and the fixed palettes of old versions and CGA modes)
// and the writer (run-length encoded 2, 4, 16 and 256 colours and 24-bit colour).
#pragma once
#include <cstddef>
#include <cstdint>

#include "formats/framework/FileReader.h"
#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatRegistry.h"

// Registers "pcx" (reader and writer). Called once by RegisterAllFormats.
void RegisterPcxFormat();
const FormatEntry* GetPcxEntry();

// Signature test: at least 128 bytes; bits times planes (version 0: the bits byte is the plane
// count at 1 bit) 1..32, encoding 0 or 1, xmax above xmin and ymax above ymin. 0 or
// RG_E_UNKNOWNFORMAT.
EngineResult ProbePcx(rgIMemoryShare* source);

namespace pcx {

inline constexpr uint32_t kHeaderSize = 128;
inline constexpr uint32_t kTailPaletteSize = 769;  // 0x0C and 256 R, G, B entries

// The fixed palettes (R, G, B) of versions 0 and 1 and of CGA modes.
extern const uint8_t kOldPalette[16][3];
extern const uint8_t kCgaPalette[16][3];

// Run-length encodes one line: runs of 2 to 63 equal bytes as (0xC0 + count, value), a single
// byte of 0xC0 or more as (0xC1, value), other single bytes as they are. out needs 2 x size
// bytes; the count written is returned.
size_t EncodeLine(uint8_t* out, const uint8_t* line, size_t size);

// Renumbers the indices of buffer (size bytes) and the 256 palette entries by frequency: the
// index with the most runs (stretches of equal bytes) becomes 0, and so on; equal counts keep their
// order.
void RenumberByRuns(uint8_t* buffer, size_t size, uint32_t* palette);

}  // namespace pcx

class rg_pcx_Reader : public rgFileReaderX {
 public:
  rg_pcx_Reader(rgIMemoryShare* source, const FormatEntry* entry) : rgFileReaderX(source, entry) {}

 protected:
  ~rg_pcx_Reader() override = default;

  EngineResult ReadHeader(const uint8_t* abortFlag) override;
  EngineResult Decode(rgImage* image, bool reduced, rgIProgress* progress,
                      const uint8_t* abortFlag) override;
  uint64_t LeastDataBytes(uint32_t width, uint32_t height) const override;
  uint64_t HeldDataBytes() const override;

 private:
  uint32_t palette_[256] = {};  // BGRA, alpha 255
  uint32_t planes_ = 0;
  uint32_t bitsPerPlane_ = 0;
  uint32_t lineBytes_ = 0;      // bytes of one scan line (all planes)
  uint32_t planeBytes_ = 0;     // bytes of one plane in a scan line
  uint32_t dataEnd_ = 0;        // end of the pixel data (the tail palette excluded)
  bool rle_ = false;
  bool tailPaletteMissing_ = false;  // a 256-colour picture whose palette was not found
};

class rg_pcx_Writer : public rgFileWriterX {
 public:
  rg_pcx_Writer(const char16_t* path, const FormatEntry* entry) : rgFileWriterX(path, entry) {}

 protected:
  ~rg_pcx_Writer() override = default;

  EngineResult WriteImage(rgImage* image, const char16_t* optionName, ColorFormat flag,
                          uint32_t bitsPerPixel, int32_t optionValue, int32_t passThrough) override;
};
