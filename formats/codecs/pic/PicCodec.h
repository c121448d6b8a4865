// PC Paint pictures: the "pic" entry, its probe and the reader of 1, 4 and 8-bit pictures with
// an EGA, VGA or no palette, run-length coded in blocks.
#pragma once
#include <cstdint>

#include "formats/framework/FileReader.h"
#include "formats/framework/FormatRegistry.h"

// Registers "pic" (reader only).
void RegisterPicFormat();

const FormatEntry* GetPicEntry();

// Signature test: at least 17 bytes and the little-endian magic 0x1234. 0 or RG_E_UNKNOWNFORMAT.
EngineResult ProbePic(rgIMemoryShare* source);

class rg_pic_Reader : public rgFileReaderX {
 public:
  rg_pic_Reader(rgIMemoryShare* source, const FormatEntry* entry) : rgFileReaderX(source, entry) {}

 protected:
  ~rg_pic_Reader() override = default;

  EngineResult ReadHeader(const uint8_t* abortFlag) override;
  EngineResult Decode(rgImage* image, bool reduced, rgIProgress* progress,
                      const uint8_t* abortFlag) override;
  // A block of five header bytes unpacks at most 65535 bytes, and its shortest coding of them is
  // one run of four bytes (marker, 0, 16-bit count, value).
  uint64_t LeastDataBytes(uint32_t width, uint32_t height) const override;
  uint64_t HeldDataBytes() const override;

 private:
  // The bytes of the packed rows of a width x height picture.
  uint64_t PackedBytes(uint32_t width, uint32_t height) const;
  // Unpacks the blocks into buffer (size bytes, already zero); false when the data ends before
  // the last block or the blocks unpack fewer bytes than the buffer holds. Stops early (true)
  // when the abort flag is set.
  bool UnpackBlocks(uint8_t* buffer, uint64_t size, const uint8_t* abortFlag) const;

  uint32_t paletteOffset_ = 17;
  uint32_t paletteEntries_ = 0;  // 0: none; 16 with EGA bytes
  bool egaPalette_ = false;
  uint32_t dataOffset_ = 0;      // the block count
  bool packedNibbles_ = false;   // 4 bits: two pixels per byte (else four planes per row)
};
