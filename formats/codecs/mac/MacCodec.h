// MacPaint pictures: 576 x 720 one-bit pictures packed with PackBits behind a 512-byte header,
// optionally behind up to three 128-byte blocks (such as a MacBinary header). The "mac" entry
// (reader only).
#pragma once
#include <cstdint>

#include "formats/framework/FileReader.h"
#include "formats/framework/FormatRegistry.h"

// Registers "mac" ("MacPaint image"). Called once by RegisterAllFormats.
void RegisterMacFormat();
const FormatEntry* GetMacEntry();

// The header's offset (0, 128, 256 or 384), or -1 when the file is no MacPaint picture: it holds
// at most 53269 bytes, at least 52757 from the header on, and the header starts 00 00 00 02.
int32_t FindMacPaintHeader(const uint8_t* data, uint32_t size);

// The offset of a header of another MacPaint version (00 00 00 00, 01 or 03) within the same
// limits, where FindMacPaintHeader finds none; -1 when there is none. Such files are MacPaint
// pictures this reader refuses (RG_E_UNSUPPORTED), not files of an unknown format.
int32_t FindOtherMacPaintVersion(const uint8_t* data, uint32_t size);

// 0 when FindMacPaintHeader or FindOtherMacPaintVersion finds a header; else RG_E_UNKNOWNFORMAT.
EngineResult ProbeMac(rgIMemoryShare* source);

class rg_mac_Reader : public rgFileReaderX {
 public:
  rg_mac_Reader(rgIMemoryShare* source, const FormatEntry* entry) : rgFileReaderX(source, entry) {}

 protected:
  ~rg_mac_Reader() override = default;

  EngineResult ReadHeader(const uint8_t* abortFlag) override;
  EngineResult Decode(rgImage* image, bool reduced, rgIProgress* progress,
                      const uint8_t* abortFlag) override;

 private:
  uint32_t dataOffset_ = 0;  // the packed picture: 512 bytes behind the header
};
