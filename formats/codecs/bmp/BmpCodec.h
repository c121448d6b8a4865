// Windows bitmaps: the "bmp", "dib" and "rle" entries, their signature probe, the reader (core and
// info headers up to version 5; 1, 4, 8, 16, 24 and 32 bits; uncompressed, RLE4, RLE8 and bit
// fields; bottom-up and top-down; an OS/2 bitmap-array prefix) and the writer (2, 16 and 256
// colours, 15-bit and 24-bit colour, RLE4 and RLE8).
#pragma once
#include <cstddef>
#include <cstdint>

#include "formats/framework/FileReader.h"
#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatRegistry.h"

// Registers "bmp" (reader and writer), "dib" and "rle" (reader only) into the process-wide
// registry. Called once by RegisterAllFormats.
void RegisterBmpFormat();

// The three entries (filled by RegisterBmpFormat).
const FormatEntry* GetBmpEntry();
const FormatEntry* GetDibEntry();
const FormatEntry* GetRleEntry();

// Signature test: "BM" (behind an optional "BA" bitmap-array header) with a header size of 12,
// 40, 52, 56, 108 or 124 bytes. 0 when it is a bitmap; RG_E_UNKNOWNFORMAT when the bytes are too
// few to hold the header size or carry no "BM"; RG_E_UNSUPPORTED for another header size.
EngineResult ProbeBmp(rgIMemoryShare* source);

class rg_bmp_Reader : public rgFileReaderX {
 public:
  rg_bmp_Reader(rgIMemoryShare* source, const FormatEntry* entry) : rgFileReaderX(source, entry) {}

 protected:
  ~rg_bmp_Reader() override = default;

  EngineResult ReadHeader(const uint8_t* abortFlag) override;
  EngineResult Decode(rgImage* image, bool reduced, rgIProgress* progress,
                      const uint8_t* abortFlag) override;
  uint64_t LeastDataBytes(uint32_t width, uint32_t height) const override;
  uint64_t HeldDataBytes() const override;

 private:
  EngineResult DecodeIndexedRows(rgImage* image, rgIProgress* progress, const uint8_t* abortFlag);
  EngineResult DecodeRle(rgImage* image, rgIProgress* progress, const uint8_t* abortFlag);
  EngineResult DecodeColourRows(rgImage* image, rgIProgress* progress, const uint8_t* abortFlag);
  // Complete pixel rows inside the file (each needs its unpadded bytes).
  uint32_t CompleteRows() const;

  uint32_t compression_ = 0;    // 0 RGB, 1 RLE8, 2 RLE4, 3 bit fields
  uint32_t dataOffset_ = 0;     // pixel data, from the start of the file
  uint32_t paletteOffset_ = 0;  // palette, from the start of the file
  uint32_t redMask_ = 0;
  uint32_t greenMask_ = 0;
  uint32_t blueMask_ = 0;
  uint32_t alphaMask_ = 0;
  bool infoHeader_ = false;  // palette entries of 4 bytes (3 after a core header)
  bool topDown_ = false;
  bool alphaByContent_ = false;  // 32-bit RGB with a 40- or 52-byte header
};

class rg_bmp_Writer : public rgFileWriterX {
 public:
  rg_bmp_Writer(const char16_t* path, const FormatEntry* entry) : rgFileWriterX(path, entry) {}

 protected:
  ~rg_bmp_Writer() override = default;

  EngineResult WriteImage(rgImage* image, const char16_t* optionName, ColorFormat flag,
                          uint32_t bitsPerPixel, int32_t optionValue, int32_t passThrough) override;
};

// Run-length encoders of one row of index bytes, ended by 00 00. Each tries its range of minimum
// run lengths (RLE8 2 to 6, RLE4 4 to 16) and keeps the shortest result (the smallest minimum on
// ties). out needs RleRowBound(width) bytes; the count written is returned.
size_t EncodeRle8Row(uint8_t* out, const uint8_t* indices, uint32_t width);
size_t EncodeRle4Row(uint8_t* out, const uint8_t* indices, uint32_t width);
// The most bytes either encoder writes for a row of width pixels.
inline size_t RleRowBound(uint32_t width) { return 2 * static_cast<size_t>(width) + 8; }
