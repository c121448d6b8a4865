// Pixar pictures: the "pxr" entry, its probe and the reader of uncompressed pictures with one,
// three or four 8-bit channels.
#pragma once
#include <cstdint>

#include "formats/framework/FileReader.h"
#include "formats/framework/FormatRegistry.h"

// Registers "pxr" (reader only).
void RegisterPxrFormat();

const FormatEntry* GetPxrEntry();

// Signature test: at least 520 bytes, zero words at 8 and 12, a data size that is not 0 and,
// with the data offset, within the file, and a width and height that are not 0. 0 or
// RG_E_UNKNOWNFORMAT.
EngineResult ProbePxr(rgIMemoryShare* source);

class rg_pxr_Reader : public rgFileReaderX {
 public:
  rg_pxr_Reader(rgIMemoryShare* source, const FormatEntry* entry) : rgFileReaderX(source, entry) {}

 protected:
  ~rg_pxr_Reader() override = default;

  EngineResult ReadHeader(const uint8_t* abortFlag) override;
  EngineResult Decode(rgImage* image, bool reduced, rgIProgress* progress,
                      const uint8_t* abortFlag) override;

 private:
  uint32_t dataOffset_ = 0;
  uint32_t channels_ = 0;
};
