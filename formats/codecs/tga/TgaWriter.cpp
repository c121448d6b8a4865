// Writing TARGA files: uncompressed, bottom-left origin; 16-bit and 32-bit files with alpha get a
// version 2 extension area and footer that state the kind of alpha.
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "core/pixel/RowConvert.h"
#include "formats/codecs/tga/TgaCodec.h"

// Writes the header, then the palette if there is one, then the rows bottom-up, and for 16-bit and
// 32-bit alpha formats an extension area and footer. Any failed write returns RG_E_WRITE at once
// and leaves the bytes already written in place.
EngineResult rg_tga_Writer::WriteImage(rgImage* image, const char16_t* /*optionName*/,
                                       ColorFormat flag, uint32_t /*bitsPerPixel*/,
                                       int32_t /*optionValue*/, int32_t /*passThrough*/) {
  if (!image) return RG_E_INVALIDARG;
  // imageType 2 (true colour) is the default; flag picks 1 for colour-mapped and 3 for grey.
  // descriptor holds the alpha bit count: 1 for RGBA16, 8 for RGBA32.
  uint8_t imageType = 2, depth = 0, descriptor = 0;
  bool extension = false;
  switch (flag) {
    case CF_256: imageType = 1; depth = 8; break;
    case CF_GRAY8: imageType = 3; depth = 8; break;
    case CF_RGB15: depth = 16; break;
    case CF_RGBA16: depth = 16; descriptor = 1; extension = true; break;
    case CF_RGB24: depth = 24; break;
    case CF_RGBA32: depth = 32; descriptor = 8; extension = true; break;
    default: return RG_E_COLORFORMAT;
  }
  const uint32_t width = image->Width(), height = image->Height();
  // The header holds 16-bit sizes.
  if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF) return RG_E_UNSUPPORTED;

  // Colour-mapped output needs a CLUT interface, grey needs PF_L pixels and every other format
  // needs a BGRA interface. A mismatch returns RG_E_INVALIDARG before anything is written.
  rgIImage_CLUT* clut = nullptr;
  if (imageType == 1) {
    clut = image->GetIImage_CLUT();
    if (!clut) return RG_E_INVALIDARG;
  } else if (imageType == 3) {
    if (image->Format() != PF_L) return RG_E_INVALIDARG;
  } else if (!image->GetIImage_BGRA()) {
    return RG_E_INVALIDARG;
  }

  // depth/8 gives 1, 2, 3 or 4 bytes per pixel; for example, width 100 at depth 24 gives a
  // 300-byte buffer that every row reuses.
  const size_t rowBytes = static_cast<size_t>(width) * (depth / 8);
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[rowBytes]);
  if (!row) return RG_E_OUTOFMEMORY;

  // 1. Header.
  uint8_t header[tga::kHeaderSize] = {};
  // Colour-mapped files state map type 1 and 256 entries of 24 bits starting at index 0. Width and
  // height follow at bytes 12 to 15, low byte first.
  header[1] = imageType == 1 ? 1 : 0;
  header[2] = imageType;
  if (imageType == 1) {
    header[5] = 0;  // length 256, little-endian
    header[6] = 1;
    header[7] = 24;
  }
  header[12] = static_cast<uint8_t>(width);
  header[13] = static_cast<uint8_t>(width >> 8);
  header[14] = static_cast<uint8_t>(height);
  header[15] = static_cast<uint8_t>(height >> 8);
  header[16] = depth;
  header[17] = descriptor;
  if (!WriteBytes(header, sizeof header)) return RG_E_WRITE;

  // 2. The palette as B, G, R.
  if (clut) {
    // A null palette writes 256 black entries. Each 32-bit entry gives its low three bytes in
    // order as B, G, R.
    const uint32_t* palette = std::as_const(*clut).GetPalette();
    uint8_t entries[256 * 3];
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t e = palette ? palette[i] : 0;
      entries[3 * i] = static_cast<uint8_t>(e);
      entries[3 * i + 1] = static_cast<uint8_t>(e >> 8);
      entries[3 * i + 2] = static_cast<uint8_t>(e >> 16);
    }
    if (!WriteBytes(entries, sizeof entries)) return RG_E_WRITE;
  }

  // 3. Rows from the last to the first.
  for (uint32_t i = 0; i < height; ++i) {
    // Image row height-1 is written first, so the file starts at the bottom row and bit 5 of the
    // descriptor stays clear. Depth 32 copies BGRA bytes unchanged.
    const uint8_t* src = image->RowBytes(height - 1 - i);
    switch (depth) {
      case 8: std::memcpy(row.get(), src, width); break;
      case 16: PackBGRATo555(row.get(), src, width); break;
      case 24: Pack32To24(row.get(), src, width); break;
      default: std::memcpy(row.get(), src, rowBytes); break;
    }
    if (!WriteBytes(row.get(), rowBytes)) return RG_E_WRITE;
  }

  // 4. Extension area and footer.
  if (extension) {
    // The extension area begins at the current position, which must fit the footer's 32-bit field.
    // The footer then holds that offset, a zero second offset and the 18-byte signature.
    const int64_t offset = Tell();
    if (offset < 0 || offset > 0xFFFFFFFF) return RG_E_WRITE;
    uint8_t area[tga::kExtensionSize] = {};
    area[0] = static_cast<uint8_t>(tga::kExtensionSize);
    area[1] = static_cast<uint8_t>(tga::kExtensionSize >> 8);
    static const char kSoftware[] = "Vyntra v2.2";
    std::memcpy(area + 426, kSoftware, sizeof kSoftware - 1);
    area[478] = 1;  // gamma numerator 1
    area[480] = 1;  // gamma denominator 1
    const AlphaMode mode = image->GetAlphaMode();
    // Alpha type: straight alpha writes 3, premultiplied alpha writes 4 and any other mode writes
    // 1.
    area[494] = mode == AM_STRAIGHT ? 3 : mode == AM_PREMULTIPLIED ? 4 : 1;
    if (!WriteBytes(area, sizeof area) || !WriteU32LE(static_cast<uint32_t>(offset)) ||
        !WriteU32LE(0) || !WriteBytes(tga::kSignature, 18))
      return RG_E_WRITE;
  }
  return RG_OK;
}
