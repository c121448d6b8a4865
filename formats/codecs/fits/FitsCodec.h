// FITS pictures: the "fits" entry (reader and writer) and the read-only "fit" entry, their
// signature probe, the reader (one grey plane of 8, 16 or 32-bit integers or 32 or 64-bit floats)
// and the writer (8-bit, 16-bit or float grey).
#pragma once
#include <cstdint>

#include "formats/framework/FileReader.h"
#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatRegistry.h"

namespace fits {

inline constexpr uint32_t kCardSize = 80;
inline constexpr uint32_t kBlockSize = 2880;

// Whether the key of the card (columns 1-8 up to the first blank) is key (at most 8 characters).
bool CardKeyIs(const uint8_t* card, const char* key);

}  // namespace fits

// Registers "fits" (reader and writer) and "fit" (reader only).
void RegisterFitsFormat();

const FormatEntry* GetFitsEntry();
const FormatEntry* GetFitEntry();

// Signature test: at least 80 bytes and a first card with the key "SIMPLE". 0 or
// RG_E_UNKNOWNFORMAT.
EngineResult ProbeFits(rgIMemoryShare* source);

class rg_fits_Reader : public rgFileReaderX {
 public:
  rg_fits_Reader(rgIMemoryShare* source, const FormatEntry* entry) : rgFileReaderX(source, entry) {}

 protected:
  ~rg_fits_Reader() override = default;

  EngineResult ReadHeader(const uint8_t* abortFlag) override;
  EngineResult Decode(rgImage* image, bool reduced, rgIProgress* progress,
                      const uint8_t* abortFlag) override;
  uint64_t LeastDataBytes(uint32_t width, uint32_t height) const override;
  uint64_t HeldDataBytes() const override;

 private:
  uint32_t dataOffset_ = 0;  // the first data byte (a multiple of 2880)
  uint32_t sampleBits_ = 0;  // 8, 16, 32 or 64
  // Planes of the primary array behind the first (the product of NAXIS3, NAXIS4 ... less one,
  // at most 2^40): the file must hold them too, although only the first plane is read.
  uint64_t planes_ = 1;
  bool float_ = false;       // BITPIX -32 or -64
};

class rg_fits_Writer : public rgFileWriterX {
 public:
  rg_fits_Writer(const char16_t* path, const FormatEntry* entry) : rgFileWriterX(path, entry) {}

 protected:
  ~rg_fits_Writer() override = default;

  EngineResult WriteImage(rgImage* image, const char16_t* optionName, ColorFormat flag,
                          uint32_t bitsPerPixel, int32_t optionValue, int32_t passThrough) override;
};
