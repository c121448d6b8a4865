// Photoshop documents: the "psd" entry, its signature probe, the reader of the flattened
// composite image (grey, duotone, indexed, RGB, CMYK and Lab; 8, 16 and 32 bits per channel;
// raw or PackBits data; the image resources with IPTC, EXIF and XMP) and the writer (grey,
// indexed or RGB at 8, 16 or 32 bits, uncompressed). Layers are neither read nor written.
#pragma once
#include <cstddef>
#include <cstdint>

#include "formats/framework/FileReader.h"
#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatRegistry.h"

// Registers "psd" (reader and writer) into the process-wide registry.
void RegisterPsdFormat();
const FormatEntry* GetPsdEntry();

// 0 when the source holds at least 30 bytes, begins with "8BPS" and has version 1 or 2;
// else RG_E_UNKNOWNFORMAT.
EngineResult ProbePsdFile(rgIMemoryShare* source);

// The colour modes of the header.
enum PsdColorMode : uint8_t {
  PSD_BITMAP = 0,
  PSD_GRAYSCALE = 1,
  PSD_INDEXED = 2,
  PSD_RGB = 3,
  PSD_CMYK = 4,
  PSD_MULTICHANNEL = 7,
  PSD_DUOTONE = 8,
  PSD_LAB = 9,
};

class rg_psd_Reader : public rgFileReaderX {
 public:
  rg_psd_Reader(rgIMemoryShare* source, const FormatEntry* entry) : rgFileReaderX(source, entry) {}

  uint32_t ImageDataStart() const { return dataStart_; }
  uint32_t ChannelCount() const { return channels_; }
  uint8_t ColorMode() const { return mode_; }
  uint8_t Compression() const { return compression_; }
  uint8_t Depth() const { return depth_; }

 protected:
  ~rg_psd_Reader() override = default;

  EngineResult ReadHeader(const uint8_t* abortFlag) override;
  EngineResult Decode(rgImage* image, bool reduced, rgIProgress* progress,
                      const uint8_t* abortFlag) override;
  uint64_t LeastDataBytes(uint32_t width, uint32_t height) const override;
  uint64_t HeldDataBytes() const override;

 private:
  // The phases of Decode (PsdReader.cpp).
  void TakePalette(rgImage* image) const;
  uint32_t ChannelsRead(uint32_t slots) const;
  EngineResult ReadChannels(rgImage* image, uint32_t channelsRead, rgIProgress* progress,
                            const uint8_t* abortFlag, bool* complete);
  void ConvertColourModel(rgImage* image) const;

  uint32_t dataStart_ = 0;  // behind the compression word
  uint32_t channels_ = 0;
  uint32_t paletteCount_ = 0;  // colour-mode data length / 3
  uint8_t mode_ = 0;
  uint8_t compression_ = 0;           // 0 raw, 1 PackBits
  uint8_t depth_ = 0;                 // bits per channel
  bool large_ = false;                // version 2: 64-bit section length, 32-bit row byte counts
  bool mergedAlpha_ = false;          // the channel after the colour ones is the composite's alpha
  const uint8_t* palette_ = nullptr;  // planar R, G, B in the mapped file
};

class rg_psd_Writer : public rgFileWriterX {
 public:
  rg_psd_Writer(const char16_t* path, const FormatEntry* entry) : rgFileWriterX(path, entry) {}

 protected:
  ~rg_psd_Writer() override = default;

  EngineResult WriteImage(rgImage* image, const char16_t* optionName, ColorFormat flag,
                          uint32_t bitsPerPixel, int32_t optionValue, int32_t passThrough) override;
};

// Total length of the image resource blocks written for image (IPTC and XMP, each 12 bytes of
// block header plus its data padded to an even length); 0 when there are none.
size_t PsdResourcesSize(const rgImage* image);
