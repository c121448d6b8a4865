// TARGA files: the "tga" entry, its probe (which needs the file name's extension, the format
// having no magic number), the reader (colour-mapped, true-colour and grey; raw or run-length
// encoded; 8, 15, 16, 24 and 32 bits; either vertical origin; the version 2 footer's alpha
// attribute) and the writer (256 colours, 8-bit grey, 15-bit, 16-bit with alpha, 24-bit and 32-bit
// with alpha; files with alpha get an extension area and footer).
#pragma once
#include <cstdint>

#include "formats/framework/FileReader.h"
#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatRegistry.h"

// Registers "tga" (reader and writer). Called once by RegisterAllFormats.
void RegisterTgaFormat();
const FormatEntry* GetTgaEntry();

// Signature test: the name ends in ".tga" or ".targa", the file has at least 19 bytes, the map
// entry size at most 32, the pixel depth 8, 15, 16, 24 or 32 and the image type's low three bits
// at most 3. 0 or RG_E_UNKNOWNFORMAT. (Files stored right to left pass: the reader refuses them
// as a variant, RG_E_UNSUPPORTED.)
EngineResult ProbeTga(rgIMemoryShare* source);

namespace tga {

inline constexpr uint32_t kHeaderSize = 18;
inline constexpr uint32_t kFooterSize = 26;
inline constexpr uint32_t kExtensionSize = 495;
inline constexpr char kSignature[18] = "TRUEVISION-XFILE.";  // with its NUL: 18 bytes

// Expands run-length packets of pixelBytes-byte pixels from src (srcSize bytes) into height rows
// of width pixels, row i starting at rowAt(i). Packets that run past the last pixel are cut
// there. *used receives the source bytes consumed. True when every pixel was
// filled; false when the data ended first (the pixels not reached are left as they were).
template <class RowAt>
bool ExpandRle(const uint8_t* src, uint64_t srcSize, uint32_t pixelBytes, uint32_t width,
               uint32_t height, RowAt rowAt, uint64_t* used);

}  // namespace tga

class rg_tga_Reader : public rgFileReaderX {
 public:
  rg_tga_Reader(rgIMemoryShare* source, const FormatEntry* entry) : rgFileReaderX(source, entry) {}

 protected:
  ~rg_tga_Reader() override = default;

  EngineResult ReadHeader(const uint8_t* abortFlag) override;
  EngineResult Decode(rgImage* image, bool reduced, rgIProgress* progress,
                      const uint8_t* abortFlag) override;
  uint64_t LeastDataBytes(uint32_t width, uint32_t height) const override;
  uint64_t HeldDataBytes() const override;

 private:
  uint32_t mapOffset_ = 0;     // colour map, from the start of the file
  uint32_t mapEntryBits_ = 0;  // 15, 16, 24 or 32
  uint32_t mapFirst_ = 0;
  uint32_t mapLength_ = 0;
  uint32_t dataOffset_ = 0;    // pixel data, from the start of the file
  uint32_t dataSize_ = 0;      // bytes of pixel data (the footer excluded)
  uint32_t pixelBytes_ = 0;
  uint8_t imageType_ = 0;      // low three bits: 1 colour-mapped, 2 true-colour, 3 grey
  bool bottomUp_ = true;
  bool rle_ = false;
};

class rg_tga_Writer : public rgFileWriterX {
 public:
  rg_tga_Writer(const char16_t* path, const FormatEntry* entry) : rgFileWriterX(path, entry) {}

 protected:
  ~rg_tga_Writer() override = default;

  EngineResult WriteImage(rgImage* image, const char16_t* optionName, ColorFormat flag,
                          uint32_t bitsPerPixel, int32_t optionValue, int32_t passThrough) override;
};

// ---- inline definitions ------------------------------------------------------------------------

template <class RowAt>
bool tga::ExpandRle(const uint8_t* src, uint64_t srcSize, uint32_t pixelBytes, uint32_t width,
                    uint32_t height, RowAt rowAt, uint64_t* used) {
  uint64_t pos = 0;
  uint32_t x = 0, y = 0;
  uint8_t* row = height ? rowAt(0) : nullptr;
  // Writes one pixel and moves on; false once the image is full.
  auto put = [&](const uint8_t* px) -> bool {
    for (uint32_t b = 0; b < pixelBytes; ++b) row[static_cast<size_t>(x) * pixelBytes + b] = px[b];
    if (++x == width) {
      x = 0;
      if (++y == height) return false;
      row = rowAt(y);
    }
    return true;
  };
  bool full = height == 0 || width == 0;
  while (!full && pos < srcSize) {
    const uint8_t header = src[pos++];
    const uint32_t count = (header & 0x7Fu) + 1;
    if (header & 0x80) {
      if (srcSize - pos < pixelBytes) break;
      const uint8_t* px = src + pos;
      pos += pixelBytes;
      for (uint32_t i = 0; i < count; ++i)
        if (!put(px)) {
          full = true;
          break;
        }
    } else {
      for (uint32_t i = 0; i < count; ++i) {
        if (srcSize - pos < pixelBytes) {
          pos = srcSize;
          break;
        }
        const uint8_t* px = src + pos;
        pos += pixelBytes;
        if (!put(px)) {
          full = true;
          break;
        }
      }
    }
  }
  if (used) *used = pos;
  return full;
}
