// Radiance RGBE pictures: the "hdr" entry (reader and writer) and the read-only "pic" and "img"
// entries, their signature probe, the reader (RGB and XYZ, run-length coded and flat rows, the
// eight scan orders of the resolution line) and the writer (run-length coded RGBE).
#pragma once
#include <cstddef>
#include <cstdint>

#include "formats/framework/FileReader.h"
#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatRegistry.h"

// Registers "hdr" (reader and writer), "pic" and "img" (reader only). Called once by
// RegisterAllFormats.
void RegisterHdrFormat();

const FormatEntry* GetHdrEntry();
const FormatEntry* GetHdrPicEntry();
const FormatEntry* GetHdrImgEntry();

// Signature test: at least 11 bytes beginning with "#?RADIANCE" or "#?RGBE". 0 or
// RG_E_UNKNOWNFORMAT.
EngineResult ProbeHdr(rgIMemoryShare* source);

class rg_hdr_Reader : public rgFileReaderX {
 public:
  rg_hdr_Reader(rgIMemoryShare* source, const FormatEntry* entry) : rgFileReaderX(source, entry) {}

 protected:
  ~rg_hdr_Reader() override = default;

  EngineResult ReadHeader(const uint8_t* abortFlag) override;
  EngineResult Decode(rgImage* image, bool reduced, rgIProgress* progress,
                      const uint8_t* abortFlag) override;
  uint64_t LeastDataBytes(uint32_t width, uint32_t height) const override;
  uint64_t HeldDataBytes() const override;

 private:
  uint32_t dataOffset_ = 0;  // the first pixel byte, right behind the resolution line
};

class rg_hdr_Writer : public rgFileWriterX {
 public:
  rg_hdr_Writer(const char16_t* path, const FormatEntry* entry) : rgFileWriterX(path, entry) {}

 protected:
  ~rg_hdr_Writer() override = default;

  EngineResult WriteImage(rgImage* image, const char16_t* optionName, ColorFormat flag,
                          uint32_t bitsPerPixel, int32_t optionValue, int32_t passThrough) override;
};

namespace hdr {

// One float pixel (red, green, blue) as R, G, B, E bytes. Negative and NaN components count as 0.
void FloatToRgbe(float r, float g, float b, uint8_t out[4]);

// Run-length codes one component plane of count bytes (Radiance run coding, minimum run 4) into
// out, which holds capacity bytes. The bytes written, or 0 when they would not fit.
size_t EncodePlane(const uint8_t* plane, size_t stride, size_t count, uint8_t* out,
                   size_t capacity);

// Unpacks one row of width RGBE pixels from src (available bytes) into row (width x 4 bytes).
// *used receives the bytes taken. False when the data ends (or breaks) before the row is whole;
// the pixels not reached are left as they were.
bool UnpackRow(const uint8_t* src, size_t available, uint32_t width, uint8_t* row, size_t* used);

}  // namespace hdr
