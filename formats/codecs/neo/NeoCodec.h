// NEOchrome pictures: the "neo" entry, its probe and the reader of Atari ST bit-plane pictures
// with a 16-entry palette.
#pragma once
#include <cstdint>

#include "formats/framework/FileReader.h"
#include "formats/framework/FormatRegistry.h"

// Registers "neo" (reader only).
void RegisterNeoFormat();

const FormatEntry* GetNeoEntry();

// Signature test: at least 128 bytes, the first four zero and a plane count (offset 52) of at
// most 4. 0 or RG_E_UNKNOWNFORMAT.
EngineResult ProbeNeo(rgIMemoryShare* source);

class rg_neo_Reader : public rgFileReaderX {
 public:
  rg_neo_Reader(rgIMemoryShare* source, const FormatEntry* entry) : rgFileReaderX(source, entry) {}

 protected:
  ~rg_neo_Reader() override = default;

  EngineResult ReadHeader(const uint8_t* abortFlag) override;
  EngineResult Decode(rgImage* image, bool reduced, rgIProgress* progress,
                      const uint8_t* abortFlag) override;

 private:
  uint32_t paletteOffset_ = 4;
  uint32_t dataOffset_ = 128;
};
