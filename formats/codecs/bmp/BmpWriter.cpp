// Writing Windows bitmaps: 1, 4 and 8 bits with a palette (4 and 8 bits optionally run-length
// encoded), 16 bits as 1-5-5-5 and 24 bits, always bottom-up with a 40-byte info header.
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "core/pixel/RowConvert.h"
#include "core/text/TextParse.h"
#include "formats/codecs/bmp/BmpCodec.h"
#include "formats/codecs/bmp/BmpLayout.h"

// Maps the colour format to a bit depth and writes both headers, the palette for indexed depths,
// and then the rows from the bottom of the picture up; with run-length encoding the file size in
// the header is patched after the rows are written.
EngineResult rg_bmp_Writer::WriteImage(rgImage* image, const char16_t* optionName, ColorFormat flag,
                                       uint32_t /*bitsPerPixel*/, int32_t /*optionValue*/,
                                       int32_t /*passThrough*/) {
  if (!image) return RG_E_INVALIDARG;
  // Only CF_256 and CF_16 use this option; every other format writes uncompressed rows whatever
  // option is named.
  const bool rleOption = optionName && std::u16string_view(optionName) == u"RLE compressed";
  uint32_t bits = 0;
  bool rle = false;
  switch (flag) {
    case CF_256:
      bits = 8;
      rle = rleOption;
      break;
    case CF_16:
      bits = 4;
      rle = rleOption;
      break;
    case CF_2:
      bits = 1;
      break;
    case CF_RGB15:
      bits = 16;
      break;
    case CF_RGB24:
      bits = 24;
      break;
    default:
      return RG_E_COLORFORMAT;
  }
  const bool indexed = bits <= 8;
  rgIImage_CLUT* clut = indexed ? image->GetIImage_CLUT() : nullptr;
  rgIImage_BGRA* bgra = indexed ? nullptr : image->GetIImage_BGRA();
  if (indexed ? !clut : !bgra) return RG_E_INVALIDARG;

  const uint32_t width = image->Width(), height = image->Height();
  const uint64_t rowSize = bmp::PaddedRowBytes(width, bits);
  const uint32_t paletteEntries = indexed ? (1u << bits) : 0;
  // For example, 8 bits gives 256 palette entries of 4 bytes each, so the pixels start 1024 bytes
  // after the two headers; 16 and 24 bits have no palette.
  const uint32_t dataOffset = bmp::kFileHeaderSize + bmp::kInfoHeaderSize + 4 * paletteEntries;
  // This is the uncompressed size; with RLE it goes into the header at first and is overwritten
  // once the real length is known.
  const uint64_t fileSize = uint64_t{height} * rowSize + dataOffset;
  // The header's sizes are 32-bit (and the width and height signed).
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF ||
      fileSize > 0xFFFFFFFFu)
    return RG_E_UNSUPPORTED;

  // Takes the larger of two padded rows and RleRowBound, so the same buffer serves every encoding.
  size_t bufferSize = static_cast<size_t>(2 * rowSize);
  if (bufferSize < RleRowBound(width)) bufferSize = RleRowBound(width);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bufferSize]);
  if (!buffer) return RG_E_OUTOFMEMORY;
  uint8_t* row = buffer.get();

  // Pixel density from text field 14, in pixels per metre.
  uint32_t density[2] = {0, 0};
  if (rgITextInfo* info = image->GetTextInfo()) {
    // A density text that cannot be parsed writes 0 for both axes instead of a partial value.
    if (info->Has(TF_PIXELDENSITY) && !ParsePixelDensity(density, info->Get(TF_PIXELDENSITY), 0))
      density[0] = density[1] = 0;
  }

  // File header and info header.
  bool ok = WriteU8('B') && WriteU8('M') && WriteU32LE(static_cast<uint32_t>(fileSize)) &&
            WriteU32LE(0) && WriteU32LE(dataOffset);
  // Uses the same codes the reader expects: 2 means RLE4 and 1 means RLE8.
  const uint32_t compression = rle ? (bits == 4 ? 2 : 1) : 0;
  ok = ok && WriteU32LE(bmp::kInfoHeaderSize) && WriteU32LE(width) && WriteU32LE(height) &&
       WriteU16LE(1) && WriteU16LE(static_cast<uint16_t>(bits)) && WriteU32LE(compression) &&
       WriteU32LE(0) && WriteU32LE(density[0]) && WriteU32LE(density[1]) && WriteU32LE(0) &&
       WriteU32LE(0);

  // The palette: B, G, R, 0.
  if (ok && indexed) {
    const uint32_t* palette = std::as_const(*clut).GetPalette();
    uint8_t entries[256 * 4];
    for (uint32_t i = 0; i < paletteEntries; ++i) {
      // An image without a palette gets all-black entries.
      const uint32_t e = palette ? palette[i] : 0;
      entries[4 * i] = static_cast<uint8_t>(e);
      entries[4 * i + 1] = static_cast<uint8_t>(e >> 8);
      entries[4 * i + 2] = static_cast<uint8_t>(e >> 16);
      // The fourth byte is written as 0; the reader ignores it and makes every entry opaque.
      entries[4 * i + 3] = 0;
    }
    ok = WriteBytes(entries, 4 * paletteEntries);
  }
  if (!ok) return RG_E_WRITE;

  // Rows from the last to the first.
  const size_t padded = static_cast<size_t>(rowSize);
  for (uint32_t i = 0; i < height; ++i) {
    // The header's positive height marks the file as bottom-up, so the first row written is the
    // picture's last.
    const uint32_t y = height - 1 - i;
    size_t length = padded;
    if (indexed) {
      const uint8_t* src = clut->Row(y);
      if (rle) {
        // Encoded rows vary in length; each ends with its own 0,0 end-of-line code, and the
        // returned length is the number of bytes to write.
        length = bits == 4 ? EncodeRle4Row(row, src, width) : EncodeRle8Row(row, src, width);
      } else {
        // Zeroing the tail first leaves the padding bytes past the pixels at 0; packing then
        // overwrites the pixel part.
        std::memset(row + padded - 4, 0, 4);
        switch (bits) {
          case 1:
            Pack1BitIndices(row, src, width);
            break;
          case 4:
            Pack4BitIndices(row, src, width);
            break;
          default:
            std::memcpy(row, src, width);
            break;
        }
      }
    } else {
      std::memset(row + padded - 4, 0, 4);
      if (bits == 16)
        PackBGRATo555(row, bgra->Row(y), width);
      else
        Pack32To24(row, bgra->Row(y), width);
    }
    if (!WriteBytes(row, length)) return RG_E_WRITE;
  }

  if (rle) {
    // End of bitmap, then the file header again with the real size.
    if (!WriteU8(0) || !WriteU8(1)) return RG_E_WRITE;
    // Tell gives the real length once the end-of-bitmap code is written; it must fit the 32-bit
    // size field.
    const int64_t size = Tell();
    if (size < 0 || size > 0xFFFFFFFF) return RG_E_WRITE;
    // Offset 2 is the size field right after "BM"; the reserved word and data offset are written
    // again after it.
    if (!SeekTo(2) || !WriteU32LE(static_cast<uint32_t>(size)) || !WriteU32LE(0) ||
        !WriteU32LE(dataOffset))
      return RG_E_WRITE;
  }
  return RG_OK;
}
