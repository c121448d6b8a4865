// Writing Sun raster files: standard type, rows padded to an even byte count, 1-bit black-and-white
// pictures without a colour map, and a colour map for other pictures of 2 and of 256 colours.
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "core/pixel/RowConvert.h"
#include "formats/codecs/ras/RasCodec.h"

EngineResult rg_ras_Writer::WriteImage(rgImage* image, const char16_t* /*optionName*/,
                                       ColorFormat flag, uint32_t /*bitsPerPixel*/,
                                       int32_t /*optionValue*/, int32_t /*passThrough*/) {
  if (!image) return RG_E_INVALIDARG;
  uint32_t depth = 0, entries = 0;
  switch (flag) {
    case CF_2: depth = 1; entries = 2; break;
    case CF_256: depth = 8; entries = 256; break;
    case CF_GRAY8: depth = 8; break;
    case CF_RGB24: depth = 24; break;
    case CF_RGBA32: depth = 32; break;
    default: return RG_E_COLORFORMAT;
  }
  rgIImage_CLUT* clut = entries ? image->GetIImage_CLUT() : nullptr;
  if (entries && !clut) return RG_E_INVALIDARG;
  // Readers agree on 1-bit files only without a colour map (0 white, 1 black): with a map some
  // swap its two entries and some refuse the file. So black and white are written that way and
  // any other two colours as 8-bit indices into a two-entry map.
  bool invertBits = false;
  if (flag == CF_2) {
    const uint32_t* palette = std::as_const(*clut).GetPalette();
    const uint32_t first = palette ? palette[0] & 0xFFFFFF : 0;
    const uint32_t second = palette ? palette[1] & 0xFFFFFF : 0;
    if ((first == 0 && second == 0xFFFFFF) || (first == 0xFFFFFF && second == 0)) {
      entries = 0;
      invertBits = first == 0;
    } else {
      depth = 8;
    }
  }
  if (flag == CF_GRAY8 && image->Format() != PF_L) return RG_E_INVALIDARG;
  if (depth > 8 && !image->GetIImage_BGRA()) return RG_E_INVALIDARG;

  const uint32_t width = image->Width(), height = image->Height();
  const uint64_t rowBytes = ras::RowBytes(width, depth);
  const uint64_t length = rowBytes * height;
  if (width == 0 || height == 0 || length > 0x7FFFFFFF) return RG_E_UNSUPPORTED;
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[rowBytes]);
  if (!row) return RG_E_OUTOFMEMORY;

  // 1. Header.
  bool ok = WriteU32BE(ras::kMagic) && WriteU32BE(width) && WriteU32BE(height) &&
            WriteU32BE(depth) && WriteU32BE(static_cast<uint32_t>(length)) && WriteU32BE(1) &&
            WriteU32BE(entries ? 1 : 0) && WriteU32BE(entries * 3);
  // 2. The colour map as R, G and B planes.
  if (ok && entries) {
    const uint32_t* palette = std::as_const(*clut).GetPalette();
    uint8_t map[3 * 256];
    for (uint32_t i = 0; i < entries; ++i) {
      const uint32_t e = palette ? palette[i] : 0;
      map[i] = static_cast<uint8_t>(e >> 16);
      map[entries + i] = static_cast<uint8_t>(e >> 8);
      map[2 * entries + i] = static_cast<uint8_t>(e);
    }
    ok = WriteBytes(map, 3 * entries);
  }
  if (!ok) return RG_E_WRITE;

  // 3. Rows from the top.
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* src = image->RowBytes(y);
    uint8_t* out = row.get();
    out[rowBytes - 1] = 0;
    switch (depth) {
      case 1:
        Pack1BitIndices(out, src, width);
        if (invertBits) {
          const size_t bytes = (size_t{width} + 7) / 8;
          for (size_t k = 0; k < bytes; ++k) out[k] = static_cast<uint8_t>(~out[k]);
          if (width % 8) out[bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - width % 8));
        }
        break;
      case 8: std::memcpy(out, src, width); break;
      case 24: Pack32To24(out, src, width); break;
      default:
        for (uint32_t x = 0; x < width; ++x) {
          const uint8_t* p = src + 4 * static_cast<size_t>(x);
          uint8_t* q = out + 4 * static_cast<size_t>(x);
          q[0] = p[3];
          q[1] = p[0];
          q[2] = p[1];
          q[3] = p[2];
        }
        break;
    }
    if (!WriteBytes(out, rowBytes)) return RG_E_WRITE;
  }
  return RG_OK;
}
