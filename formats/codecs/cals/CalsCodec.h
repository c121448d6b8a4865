// CALS type 1 raster files: a 2048-byte text header of 128-byte records followed by one CCITT
// Group 4 coded bi-level picture. The "cal", "cals" and "ras" entries (reader only).
#pragma once
#include <cstdint>

#include "formats/framework/FileReader.h"
#include "formats/framework/FormatRegistry.h"

// Registers "cal", "cals" and "ras" ("Computer aided A & L support"). Called once by
// RegisterAllFormats.
void RegisterCalsFormat();
const FormatEntry* GetCalsEntry();  // the "cal" entry

// More than 2048 bytes with "srcdocid: ", "dstdocid: ", "rtype: " and "rpelcnt: " (any ASCII
// case) at their record offsets: 0; else RG_E_UNKNOWNFORMAT.
EngineResult ProbeCals(rgIMemoryShare* source);

class rg_cals_Reader : public rgFileReaderX {
 public:
  rg_cals_Reader(rgIMemoryShare* source, const FormatEntry* entry) : rgFileReaderX(source, entry) {}

 protected:
  ~rg_cals_Reader() override = default;

  EngineResult ReadHeader(const uint8_t* abortFlag) override;
  EngineResult Decode(rgImage* image, bool reduced, rgIProgress* progress,
                      const uint8_t* abortFlag) override;
  // Group 4 codes a row in one bit at best; the picture's data follow the 2048-byte header.
  uint64_t LeastDataBytes(uint32_t width, uint32_t height) const override;
  uint64_t HeldDataBytes() const override;
};
