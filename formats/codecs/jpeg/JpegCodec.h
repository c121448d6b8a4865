// JPEG files: the "jpg", "jif", "jpe" and "jpeg" entries, their signature probe and the reader,
// which decodes with the engine's own decoder (JpegDecoder.h). The writer of the "jpg" entry is
// in JpegWriter.h.
#pragma once
#include <cstdint>

#include "formats/framework/FileReader.h"
#include "formats/framework/FormatRegistry.h"

// Registers the four JPEG entries into the process-wide registry. Called once by
// RegisterAllFormats.
void RegisterJpegFormat();

// The entries (filled by RegisterJpegFormat): "jpg", "jif", "jpe", "jpeg".
const FormatEntry* GetJpegEntry(int index);

// 0 when the data begins with FF D8, or when it is at least 694 bytes long and bytes 692-693
// are FF D8 (a JPEG stream behind a 692-byte header); else RG_E_UNKNOWNFORMAT.
EngineResult ProbeJpegFile(rgIMemoryShare* source);

rgIFileReader* CreateJpegReader(rgIMemoryShare* source, const FormatEntry* entry);

class rg_jpeg_Reader : public rgFileReaderX {
 public:
  rg_jpeg_Reader(rgIMemoryShare* source, const FormatEntry* entry) : rgFileReaderX(source, entry) {}

 protected:
  ~rg_jpeg_Reader() override = default;

  EngineResult ReadHeader(const uint8_t* abortFlag) override;
  EngineResult Decode(rgImage* image, bool reduced, rgIProgress* progress,
                      const uint8_t* abortFlag) override;
  // Every 8 x 8 block of the largest component takes at least one bit in a Huffman-coded scan
  // (the shortest DC code); an arithmetic-coded block at least two decisions, which the coder
  // can squeeze to about 1/2^17 bit each. The scans lie behind the frame header.
  uint64_t LeastDataBytes(uint32_t width, uint32_t height) const override;
  uint64_t HeldDataBytes() const override { return scanBytes_; }

 private:
  // The metadata segments; payload and size lie inside the data.
  void ReadJfifDensity(const uint8_t* payload, uint32_t size);
  void ReadApp1(const uint8_t* payload, uint32_t size);  // EXIF or XMP

  uint32_t componentCount_ = 0;
  bool arithmetic_ = false;
  uint64_t scanBytes_ = 0;  // bytes from the end of the frame header to the end of the file
  const uint8_t* streamStart_ = nullptr;
  const uint8_t* streamEnd_ = nullptr;
};
