// IFF pictures: the "iff", "bbm" and "lbm" entries, their probe and the reader of ILBM (bit
// planes) and PBM (chunky) forms, with extra-half-brite, hold-and-modify and 24-bit pictures.
#pragma once
#include <cstdint>

#include "formats/framework/FileReader.h"
#include "formats/framework/FormatRegistry.h"

// Registers "iff", "bbm" and "lbm" (reader only).
void RegisterIffFormat();

const FormatEntry* GetIffEntry();
const FormatEntry* GetBbmEntry();
const FormatEntry* GetLbmEntry();

// Signature test: at least 40 bytes, "FORM" at 0 and "ILBM" or "PBM " at 8. 0 or
// RG_E_UNKNOWNFORMAT.
EngineResult ProbeIff(rgIMemoryShare* source);

class rg_iff_Reader : public rgFileReaderX {
 public:
  rg_iff_Reader(rgIMemoryShare* source, const FormatEntry* entry) : rgFileReaderX(source, entry) {}

 protected:
  ~rg_iff_Reader() override = default;

  EngineResult ReadHeader(const uint8_t* abortFlag) override;
  EngineResult Decode(rgImage* image, bool reduced, rgIProgress* progress,
                      const uint8_t* abortFlag) override;
  uint64_t LeastDataBytes(uint32_t width, uint32_t height) const override;
  uint64_t HeldDataBytes() const override;

 private:
  // Fills count BGRA entries from the colour map (or a grey ramp without one).
  void LoadPalette(uint32_t* palette, uint32_t count) const;

  uint32_t bodyOffset_ = 0;
  uint32_t bodySize_ = 0;
  uint32_t cmapOffset_ = 0;
  uint32_t cmapSize_ = 0;      // 0: no colour map after the BMHD
  uint32_t paddedWidth_ = 0;   // ILBM: width rounded up to 16; PBM: to 2
  int32_t transparent_ = -1;   // transparent colour index, -1 none
  bool compressed_ = false;
  bool chunky_ = false;        // PBM
  bool maskPlane_ = false;
  bool halfBrite_ = false;
  bool ham_ = false;
};
