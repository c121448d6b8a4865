// Portable any-maps: the "pnm", "pbm", "pgm", "ppm" and "pfm" entries, their signature probe and
// the reader (text and binary bitmaps, graymaps and pixmaps of 8 and 16 bits per sample, and the
// grey and colour float maps). There is no writer.
#pragma once
#include <cstdint>

#include "formats/framework/FileReader.h"
#include "formats/framework/FormatRegistry.h"

// Registers the five read-only entries, all with the same reader. Called once by
// RegisterAllFormats.
void RegisterPnmFormat();

// The entries (filled by RegisterPnmFormat), in the order "pnm", "pbm", "pgm", "ppm", "pfm".
const FormatEntry* GetPnmEntry(int index);

// Signature test: at least 4 bytes, "P" and one of "1" to "6", "F" or "f". 0 or RG_E_UNKNOWNFORMAT.
EngineResult ProbePnm(rgIMemoryShare* source);

namespace pnm {

// Reads a decimal number from data[*pos] on, never at or past end: non-digits are skipped
// ("#" starts a comment that runs to the end of the line), then at most maxDigits digits are
// taken. Values that would pass 2^32 - 1 stay there. *pos ends behind the digits. False when no
// digit was found, or when the digits ran into end before maxDigits were taken while end is not
// the end of the data (fileEnd): the number is then cut off.
bool ReadNumber(const uint8_t* data, uint64_t* pos, uint64_t end, uint64_t fileEnd,
                uint32_t maxDigits, uint32_t* value);

}  // namespace pnm

class rg_pnm_Reader : public rgFileReaderX {
 public:
  rg_pnm_Reader(rgIMemoryShare* source, const FormatEntry* entry) : rgFileReaderX(source, entry) {}

 protected:
  ~rg_pnm_Reader() override = default;

  EngineResult ReadHeader(const uint8_t* abortFlag) override;
  EngineResult Decode(rgImage* image, bool reduced, rgIProgress* progress,
                      const uint8_t* abortFlag) override;
  uint64_t LeastDataBytes(uint32_t width, uint32_t height) const override;
  uint64_t HeldDataBytes() const override;

 private:
  EngineResult DecodeText(rgImage* image, rgIProgress* progress, const uint8_t* abortFlag);
  EngineResult DecodeBinary(rgImage* image, rgIProgress* progress, const uint8_t* abortFlag);
  // Bytes of one row of binary pixel data.
  uint64_t BinaryRowBytes() const;

  char type_ = 0;             // '1' .. '6', 'F' or 'f'
  uint32_t maxValue_ = 0;     // types 2, 3, 5, 6
  bool wide_ = false;         // 16-bit samples
  bool float_ = false;        // float map
  bool littleEndian_ = true;  // float maps: the byte order that the scale's sign gives
  uint32_t dataOffset_ = 0;   // first byte of the pixel data
};
