// DirectDraw surfaces: the "dds" entry, its signature probe, the reader of the top-level surface
// (uncompressed RGB with bit masks, DXT1 to DXT5; further mip levels are passed over) and the
// writer (DXT1 to DXT5 or uncompressed 16, 24 and 32 bits at power-of-two sizes, with or without
// a mip chain), with the DXT block encoder and decoder.
#pragma once
#include <cstddef>
#include <cstdint>

#include "formats/framework/FileReader.h"
#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatRegistry.h"

// Registers "dds" (reader and writer) into the process-wide registry.
void RegisterDdsFormat();
const FormatEntry* GetDdsEntry();

// 0 when the source holds at least 128 bytes and begins with "DDS "; else RG_E_UNKNOWNFORMAT.
EngineResult ProbeDdsFile(rgIMemoryShare* source);

namespace dds {

inline constexpr uint32_t kMagic = 0x20534444;    // "DDS "
inline constexpr uint32_t kFileHeaderSize = 128;  // magic and the 124-byte header

// Header flags.
inline constexpr uint32_t kFlagCaps = 0x1;
inline constexpr uint32_t kFlagHeight = 0x2;
inline constexpr uint32_t kFlagWidth = 0x4;
inline constexpr uint32_t kFlagPitch = 0x8;
inline constexpr uint32_t kFlagPixelFormat = 0x1000;
inline constexpr uint32_t kFlagMipMapCount = 0x20000;
inline constexpr uint32_t kFlagLinearSize = 0x80000;
// Pixel-format flags.
inline constexpr uint32_t kPfAlphaPixels = 0x1;
inline constexpr uint32_t kPfFourCC = 0x4;
inline constexpr uint32_t kPfRgb = 0x40;
inline constexpr uint32_t kPfPremultiplied = 0x8000;
// Caps.
inline constexpr uint32_t kCapsComplex = 0x8;
inline constexpr uint32_t kCapsTexture = 0x1000;
inline constexpr uint32_t kCapsMipMap = 0x400000;

// Four-character code of DXT1 .. DXT5 (digit 1 to 5).
inline constexpr uint32_t DxtCode(uint32_t digit) {
  return uint32_t{'D'} | uint32_t{'X'} << 8 | uint32_t{'T'} << 16 | (uint32_t{'0'} + digit) << 24;
}

// Bytes of one block: 8 for DXT1, 16 for the others.
inline constexpr uint32_t DxtBlockBytes(uint32_t digit) { return digit == 1 ? 8 : 16; }

// Decodes one block of DXT<digit> into 16 BGRA pixels (rows top to bottom, 4 pixels each). The
// colour block of DXT2 to DXT5 has four colours whatever the order of its end points; DXT1's has
// three and transparent black when c0 <= c1.
void DecodeDxtBlock(uint32_t digit, const uint8_t* block, uint8_t* pixels);

}  // namespace dds

// The block encoder's state, kept by its caller.
struct DxtEncoderContext {
  uint32_t format = 1;     // 1 to 5; DXT2 is encoded as DXT3 and DXT4 as DXT5
  uint32_t blockSize = 8;  // 8 for DXT1, 16 otherwise
  uint8_t block[16] = {};
};

// Sets the context's format (1 to 5) and block size.
void InitDxtEncoder(DxtEncoderContext* ctx, uint32_t format);
// Encodes 16 BGRA pixels (rows top to bottom) into the context's block.
void EncodeDxtBlock(DxtEncoderContext* ctx, const uint8_t* pixels);

class rg_dds_Reader : public rgFileReaderX {
 public:
  rg_dds_Reader(rgIMemoryShare* source, const FormatEntry* entry) : rgFileReaderX(source, entry) {}

 protected:
  ~rg_dds_Reader() override = default;

  EngineResult ReadHeader(const uint8_t* abortFlag) override;
  EngineResult Decode(rgImage* image, bool reduced, rgIProgress* progress,
                      const uint8_t* abortFlag) override;
  // The surface is stored whole: every row's pixels or every block, behind the header.
  uint64_t LeastDataBytes(uint32_t width, uint32_t height) const override;
  uint64_t HeldDataBytes() const override;

 private:
  EngineResult DecodeRgb(rgImage* image, const uint8_t* abortFlag);
  EngineResult DecodeBlocks(rgImage* image, const uint8_t* abortFlag);

  uint64_t dataStart_ = 0;
  uint32_t pitch_ = 0;      // uncompressed: bytes per row
  uint32_t dxt_ = 0;        // 1 to 5, or 0 for uncompressed
  uint32_t masks_[4] = {};  // red, green, blue, alpha
};

class rg_dds_Writer : public rgFileWriterX {
 public:
  rg_dds_Writer(const char16_t* path, const FormatEntry* entry) : rgFileWriterX(path, entry) {}

 protected:
  ~rg_dds_Writer() override = default;

  EngineResult WriteImage(rgImage* image, const char16_t* optionName, ColorFormat flag,
                          uint32_t bitsPerPixel, int32_t optionValue, int32_t passThrough) override;

 private:
  // Encodes the DXT<digit> blocks of one level (rows of blocks on the task pool) and writes them:
  // 0, RG_E_CANCELLED when the abort flag was set, RG_E_OUTOFMEMORY, or RG_E_WRITE.
  EngineResult WriteBlocks(const rgImage* level, uint32_t digit);
  // Packs and writes the rows of one uncompressed level through row (a buffer of the surface's
  // pitch): 0 or RG_E_WRITE.
  EngineResult WriteRows(const rgImage* level, uint32_t bytesPerPixel, uint8_t* row);
};
