// Graphics interchange format: the "gif" entry, its probe, the reader (87a and 89a, every frame
// as one reader of the frame chain, comment and XMP metadata) and the writer (2 to 256 colours,
// plain or interlaced, single images and animations), with the LZW coder of the format.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "formats/framework/FileReader.h"
#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatRegistry.h"

// Registers "gif" (reader and writer). Called once by RegisterAllFormats.
void RegisterGifFormat();
const FormatEntry* GetGifEntry();

// At least 14 bytes beginning with "GIF": 0; else RG_E_UNKNOWNFORMAT.
EngineResult ProbeGif(rgIMemoryShare* source);

// ---- LZW ---------------------------------------------------------------------------------------

// Decodes the LZW data of one frame: data starts at the minimum-code-size byte and holds the
// sub-blocks (length byte, bytes) that follow it; length bounds everything read. Writes at most
// outputLength index bytes and returns how many were written. Decoding ends at the end code, a
// zero sub-block length, the end of the data, a code that is not yet defined, or a full output.
size_t GifLzwDecode(uint8_t* output, size_t outputLength, const uint8_t* data, size_t length);

// Encodes count index bytes with the minimum code size (2 to 8): writes the code-size byte, the
// sub-blocks of at most 255 bytes and the terminating zero block into out. Returns the bytes
// written, or 0 when outCapacity is too small (GifLzwBound always suffices).
size_t GifLzwEncode(uint8_t* out, size_t outCapacity, const uint8_t* pixels, size_t count,
                    uint32_t minCodeSize);
// An output size that always holds the encoding of count pixels.
size_t GifLzwBound(size_t count);

// ---- reader and writer -------------------------------------------------------------------------

class rg_gif_Reader : public rgFileReaderX {
 public:
  rg_gif_Reader(rgIMemoryShare* source, const FormatEntry* entry) : rgFileReaderX(source, entry) {}

  // Frame number of this reader (0 for the first frame).
  uint32_t GetFrameNumber() const { return frameNumber_; }

 protected:
  ~rg_gif_Reader() override = default;

  EngineResult ReadHeader(const uint8_t* abortFlag) override;
  EngineResult Decode(rgImage* image, bool reduced, rgIProgress* progress,
                      const uint8_t* abortFlag) override;
  uint64_t LeastDataBytes(uint32_t width, uint32_t height) const override;
  uint64_t HeldDataBytes() const override;

 private:
  // One reader per frame: the fields are small and ordered so that a reader takes no padding,
  // since a file may hold hundreds of thousands of frames. Places are offsets into the file
  // (whose size fits 32 bits).
  const uint8_t* PaletteData() const { return paletteAt_ ? Data() + paletteAt_ : nullptr; }
  const uint8_t* LzwData() const { return lzwLength_ ? Data() + lzwAt_ : nullptr; }

  // The phases of ReadHeader's walk over the blocks (GifReader.cpp).
  struct HeaderWalk;
  void ReadScreen(HeaderWalk& walk);
  void ReadExtension(HeaderWalk& walk);
  void ReadComment(const HeaderWalk& walk);
  void ReadApplication(HeaderWalk& walk);
  EngineResult ReadImageBlock(HeaderWalk& walk);
  void TakeFirstImage(const HeaderWalk& walk);
  rg_gif_Reader* AddFrameReader(const HeaderWalk& walk);

  // Joined XMP packets, owned by the first frame's reader: text fields borrow from them, so every
  // packet lives as long as the reader. Made on the first packet.
  std::unique_ptr<std::vector<std::unique_ptr<uint8_t[]>>> xmpBuffers_;
  uint32_t paletteAt_ = 0;      // R, G, B triples; 0 (the signature's place): grey ramp
  uint32_t lzwAt_ = 0;          // the minimum-code-size byte
  uint32_t lzwLength_ = 0;      // 0: no data
  uint32_t frameNumber_ = 0;
  uint16_t paletteEntries_ = 0; // entries that lie inside the file
  uint8_t paletteExponent_ = 0; // the table holds 2^exponent entries
  bool interlaced_ = false;
  bool transparent_ = false;
  uint8_t transparentIndex_ = 0;
  // The file ends inside the descriptor of a frame behind this one: that frame is lost, and
  // reading this (last) frame reports the file as damaged.
  bool frameCutBehind_ = false;
};

class rg_gif_Writer : public rgFileWriterX {
 public:
  rg_gif_Writer(const char16_t* path, const FormatEntry* entry) : rgFileWriterX(path, entry) {}

 protected:
  ~rg_gif_Writer() override = default;

  EngineResult WriteImage(rgImage* image, const char16_t* optionName, ColorFormat flag,
                          uint32_t bitsPerPixel, int32_t optionValue, int32_t passThrough) override;
  // Clear palette entries are kept (its transparent index).
  bool PaletteKeepsTransparency() const override { return true; }

 private:
  bool WriteSubBlocks(const uint8_t* data, size_t size);
  // The parts of the file WriteImage lays out in turn.
  bool WriteTable(const uint32_t* palette, uint32_t n);
  bool WriteScreen(const rgImage* image, bool animation, bool is89a, uint32_t bits,
                   uint32_t backgroundIndex, const uint32_t* palette);
  bool WriteGraphicControl(const FrameRecord& fr, bool animation, bool transparency,
                           uint32_t transparentIndex);
  bool WriteDescriptor(const rgImage* f, bool animation, bool interlace,
                       const uint32_t* localPalette, uint32_t bits);
  EngineResult WriteFramePixels(rgImage* f, bool interlace, uint32_t codeSize);
};
