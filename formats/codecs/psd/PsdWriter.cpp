// Writing Photoshop documents: one composite image, grey, indexed or RGB, 8, 16 or 32 bits per
// channel, uncompressed, with the IPTC and XMP resource blocks of the image's text fields.
#include <cstring>
#include <memory>
#include <new>

#include "core/pixel/RowConvert.h"
#include "formats/codecs/psd/PsdCodec.h"
#include "formats/metadata/Iptc.h"

// WriteImage uses this value both as the resource section's length field and as the size of the
// buffer for the blocks, so both come from the same text fields.
size_t PsdResourcesSize(const rgImage* image) {
  return image ? PhotoshopResourcesSize(image->GetTextInfo()) : 0;
}

namespace {

// One channel of one row as big-endian samples of sampleBytes each, taken from every step-th
// sample of src.
void PackChannelRow(uint8_t* out, const uint8_t* src, uint32_t width, uint32_t sampleBytes,
                    uint32_t step) {
  // Each case reads a native-order sample and writes it most significant byte first; src already
  // points at the wanted slot, and step skips the other slots, e.g. with step 4 and 1-byte
  // samples, x = 2 reads src[8].
  switch (sampleBytes) {
    case 1:
      for (uint32_t x = 0; x < width; ++x) out[x] = src[static_cast<size_t>(x) * step];
      break;
    case 2:
      for (uint32_t x = 0; x < width; ++x) {
        uint16_t v;
        // memcpy reads the sample whatever the alignment of src.
        std::memcpy(&v, src + static_cast<size_t>(x) * step * 2, 2);
        out[2 * static_cast<size_t>(x)] = static_cast<uint8_t>(v >> 8);
        out[2 * static_cast<size_t>(x) + 1] = static_cast<uint8_t>(v);
      }
      break;
    default:
      // 32-bit samples are moved as bit patterns, so floats keep their exact bits in big-endian
      // order.
      for (uint32_t x = 0; x < width; ++x) {
        uint32_t v;
        std::memcpy(&v, src + static_cast<size_t>(x) * step * 4, 4);
        uint8_t* o = out + 4 * static_cast<size_t>(x);
        o[0] = static_cast<uint8_t>(v >> 24);
        o[1] = static_cast<uint8_t>(v >> 16);
        o[2] = static_cast<uint8_t>(v >> 8);
        o[3] = static_cast<uint8_t>(v);
      }
      break;
  }
}

}  // namespace

EngineResult rg_psd_Writer::WriteImage(rgImage* image, const char16_t* /*optionName*/,
                                       ColorFormat flag, uint32_t /*bitsPerPixel*/,
                                       int32_t /*optionValue*/, int32_t /*passThrough*/) {
  if (!image) return RG_E_INVALIDARG;
  uint32_t channels = 0, depth = 0, mode = 0;
  PixelFormat format = PF_SOURCE;
  // Each accepted flag fixes the channel count, bits per channel, the document's colour mode and
  // the pixel format the image must already have.
  switch (flag) {
    case CF_256:
      channels = 1;
      depth = 8;
      mode = PSD_INDEXED;
      format = PF_CLUT;
      break;
    case CF_GRAY8:
      channels = 1;
      depth = 8;
      mode = PSD_GRAYSCALE;
      format = PF_L;
      break;
    case CF_RGB24:
      channels = 3;
      depth = 8;
      mode = PSD_RGB;
      format = PF_BGRA;
      break;
    case CF_GRAY16:
      channels = 1;
      depth = 16;
      mode = PSD_GRAYSCALE;
      format = PF_WL;
      break;
    case CF_RGB48:
      channels = 3;
      depth = 16;
      mode = PSD_RGB;
      format = PF_WBGRA;
      break;
    case CF_GRAYF:
      channels = 1;
      depth = 32;
      mode = PSD_GRAYSCALE;
      format = PF_FL;
      break;
    case CF_RGBF:
      channels = 3;
      depth = 32;
      mode = PSD_RGB;
      format = PF_FBGRA;
      break;
    default:
      return RG_E_COLORFORMAT;
  }
  // The writer framework hands over the pixel format the colour format needs.
  if (image->Format() != format) return RG_E_INVALIDARG;

  const uint32_t width = image->Width(), height = image->Height();
  // An empty image is refused before anything is written.
  if (width == 0 || height == 0) return RG_E_INVALIDARG;
  const uint32_t sampleBytes = depth / 8;
  const size_t rowBytes = static_cast<size_t>(width) * sampleBytes;
  // One row buffer is reused for every channel row, since each row is written out before the next
  // is packed.
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[rowBytes]);
  if (!row) return RG_E_OUTOFMEMORY;

  // Header.
  const bool indexed = mode == PSD_INDEXED;
  // The order is signature, version 1, six zero bytes, channels, height, width, depth, mode, then
  // the colour-mode data length: 768 for indexed (three planes of 256), else 0. The && chain stops
  // at the first failed write.
  bool ok = WriteBytes("8BPS", 4) && WriteU16BE(1) && WriteZeros(6) &&
            WriteU16BE(static_cast<uint16_t>(channels)) && WriteU32BE(height) &&
            WriteU32BE(width) && WriteU16BE(static_cast<uint16_t>(depth)) &&
            WriteU16BE(static_cast<uint16_t>(mode)) && WriteU32BE(indexed ? 768 : 0);
  // Without a palette the three planes are written as zeros, so the length stays 768 either way.
  if (ok && indexed) {
    const uint32_t* palette = image->Palette();
    uint8_t planes[768];
    if (palette)
      SplitBGRAToPlanes(planes, palette, 256, 256);
    else
      std::memset(planes, 0, sizeof planes);
    ok = WriteBytes(planes, sizeof planes);
  }
  if (!ok) return RG_E_WRITE;

  // Image resources.
  rgITextInfo* info = image->GetTextInfo();
  const size_t resources = PsdResourcesSize(image);
  // The section length is a 32-bit field, so larger resource data cannot be stored.
  if (resources > 0xFFFFFFFFu) return RG_E_UNSUPPORTED;
  if (!WriteU32BE(static_cast<uint32_t>(resources))) return RG_E_WRITE;
  if (resources) {
    std::unique_ptr<uint8_t[]> blocks(new (std::nothrow) uint8_t[resources]);
    if (!blocks) return RG_E_OUTOFMEMORY;
    const size_t n = WritePhotoshopResourceBlocks(blocks.get(), info);
    // The length field was already written from PsdResourcesSize, so a different block count would
    // make the file's sections disagree.
    if (n != resources) return RG_E_GENERAL;
    if (!WriteBytes(blocks.get(), n)) return RG_E_WRITE;
  }

  // No layers; raw data.
  if (!WriteU32BE(0) || !WriteU16BE(0)) return RG_E_WRITE;

  // Channel after channel (red, green, blue), row after row.
  const uint32_t pixelBytes = BytesPerPixel(format);
  // Step is the number of samples per pixel, e.g. a four-sample pixel of 2-byte samples gives 8 /
  // 2 = 4.
  const uint32_t step = pixelBytes / sampleBytes;
  for (uint32_t c = 0; c < channels; ++c) {
    // Channels are written red, green, blue while pixels hold B, G, R: c = 0 reads slot 2, c = 2
    // reads slot 0. Grey and indexed read slot 0, and no alpha channel is written.
    const uint32_t slot = channels == 3 ? 2 - c : 0;
    for (uint32_t y = 0; y < height; ++y) {
      const uint8_t* src = image->RowBytes(y) + static_cast<size_t>(slot) * sampleBytes;
      PackChannelRow(row.get(), src, width, sampleBytes, step);
      if (!WriteBytes(row.get(), rowBytes)) return RG_E_WRITE;
    }
  }
  return RG_OK;
}
