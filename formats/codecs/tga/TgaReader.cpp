// Reading TARGA files.
//
// The colour map and the pixel data must lie inside the file (0x80040208 otherwise). Raw data
// shorter than the picture keep the rows they hold and give 0x80040208. Run-length data are cut
// at the last pixel; data that end before it give 0x80040208 (at once when they are shorter than
// the picture's shortest encoding).
#include <cstring>
#include <memory>
#include <new>

#include "core/pixel/RowConvert.h"
#include "core/process/Alpha.h"
#include "formats/codecs/tga/TgaCodec.h"
#include "formats/framework/ByteOrder.h"
#include "formats/framework/PassedRows.h"

namespace {

// A 1-5-5-5 value to BGRA, channels scaled by 255 / 31.
inline uint32_t From555(uint16_t v, bool useAlpha) {
  const uint32_t b = (v & 0x1Fu) * 255 / 31;
  const uint32_t g = ((v >> 5) & 0x1Fu) * 255 / 31;
  const uint32_t r = ((v >> 10) & 0x1Fu) * 255 / 31;
  const uint32_t a = (!useAlpha || (v & 0x8000u)) ? 255u : 0u;
  return b | g << 8 | r << 16 | a << 24;
}

// A 15/16-bit colour-map entry to BGRA: each 5-bit channel shifted to the top of its byte.
inline uint32_t MapEntry555(uint16_t v) {
  return (v & 0x1Fu) << 3 | ((v >> 5) & 0x1Fu) << 11 | ((v >> 10) & 0x1Fu) << 19 | 0xFF000000u;
}

constexpr uint32_t kProgressRows = 32;

}  // namespace

// ---- header ------------------------------------------------------------------------------------

EngineResult rg_tga_Reader::ReadHeader(const uint8_t* /*abortFlag*/) {
  EngineResult r = ProbeTga(source_);
  if (Failed(r)) return r;
  const uint8_t* d = Data();
  const uint64_t size = Size();

  const uint32_t idLength = d[0];
  const uint8_t mapType = d[1];
  imageType_ = d[2] & 7;
  rle_ = (d[2] & 8) != 0;
  mapFirst_ = LoadU16LE(d + 3);
  mapLength_ = LoadU16LE(d + 5);
  mapEntryBits_ = d[7];
  const uint32_t width = LoadU16LE(d + 12), height = LoadU16LE(d + 14);
  const uint32_t depth = d[16];
  const uint8_t descriptor = d[17];
  bottomUp_ = (descriptor & 0x20) == 0;

  if (rle_) SetRawField(TF_COMPRESSION, u"RLE", 0, RAW_UTF16);
  // Interleaved rows and rows stored right to left are variants this reader does not take.
  if ((descriptor & 0xD0) || mapType > 1) return RG_E_UNSUPPORTED;

  alphaMode_ = AM_NONE;
  uint64_t mapBytes = 0;
  if (mapLength_ == 0) {
    if (mapType != 0) return RG_E_UNSUPPORTED;
  } else {
    if (imageType_ != 1) return RG_E_UNSUPPORTED;
    if (mapEntryBits_ != 15 && mapEntryBits_ != 16 && mapEntryBits_ != 24 && mapEntryBits_ != 32)
      return RG_E_UNSUPPORTED;
    mapBytes = uint64_t{mapLength_} * ((mapEntryBits_ + 7) / 8);
    if (mapEntryBits_ == 32) alphaMode_ = AM_STRAIGHT;
  }
  const uint64_t mapOffset = tga::kHeaderSize + uint64_t{idLength};
  const uint64_t dataOffset = mapOffset + mapBytes;
  if (dataOffset > size) return RG_E_CORRUPT;
  mapOffset_ = static_cast<uint32_t>(mapOffset);
  dataOffset_ = static_cast<uint32_t>(dataOffset);

  colorModel_ = CM_RGB;
  switch (imageType_) {
    case 1:
      if (depth != 8 || mapType != 1) return RG_E_CORRUPT;
      pixelFormat_ = PF_CLUT;
      hasPalette_ = 1;
      break;
    case 2:
      if (depth < 15) return RG_E_CORRUPT;
      pixelFormat_ = PF_BGRA;
      alphaMode_ = (descriptor & 0x0F) ? AM_STRAIGHT : AM_NONE;
      break;
    case 3:
      // 16-bit grey pixels are grey and alpha bytes: a variant this reader does not take.
      if (depth == 16) return RG_E_UNSUPPORTED;
      if (depth != 8) return RG_E_CORRUPT;
      pixelFormat_ = PF_CLUT;
      colorModel_ = CM_L;
      alphaMode_ = AM_NONE;
      break;
    default:
      return RG_E_UNSUPPORTED;
  }

  // A version 2 footer: the extension area's attributes type gives the alpha.
  uint64_t end = size;
  if (size >= tga::kHeaderSize + tga::kFooterSize &&
      std::memcmp(d + size - 18, tga::kSignature, 18) == 0) {
    const uint32_t extension = LoadU32LE(d + size - tga::kFooterSize);
    if (extension != 0 && uint64_t{extension} + tga::kExtensionSize <= size) {
      switch (d[extension + 494]) {
        case 3: alphaMode_ = AM_STRAIGHT; break;
        case 4: alphaMode_ = AM_PREMULTIPLIED; break;
        default: alphaMode_ = AM_NONE; break;
      }
    }
    end = size - tga::kFooterSize;
  }

  r = CheckImageDimensions(width, height);
  if (Failed(r)) return r;
  width_ = width;
  height_ = height;
  bitsPerPixel_ = depth;
  pixelBytes_ = depth == 15 ? 2 : depth / 8;

  const uint64_t pictureBytes = uint64_t{width} * height * pixelBytes_;
  const uint64_t available = end > dataOffset ? end - dataOffset : 0;
  // Raw data shorter than the picture: the rows held are decoded and the file is reported as
  // damaged (Decode).
  // Run-length data shorter than the shortest encoding of the picture (packets of 128 pixels)
  // cannot fill it: refused before the image is made.
  const uint64_t packets = (uint64_t{width} * height + 127) / 128;
  if (rle_ && available < packets * (1 + pixelBytes_)) return RG_E_CORRUPT;
  if (available > 2 * pictureBytes + 1024) return RG_E_UNSUPPORTED;
  dataSize_ = static_cast<uint32_t>(available);
  return RG_OK;
}

// ---- pixels ------------------------------------------------------------------------------------

EngineResult rg_tga_Reader::Decode(rgImage* image, bool /*reduced*/, rgIProgress* progress,
                                   const uint8_t* abortFlag) {
  if (!image || image->Format() != pixelFormat_ || image->Width() != width_ ||
      image->Height() != height_ || !Data())
    return RG_E_INVALIDARG;
  const uint8_t* d = Data();
  const uint32_t w = width_, h = height_;

  // 1. The colour map (or a grey ramp for grey files).
  if (pixelFormat_ == PF_CLUT) {
    rgIImage_CLUT* clut = image->GetIImage_CLUT();
    if (!clut) return RG_E_INVALIDARG;
    uint32_t palette[256];
    for (uint32_t i = 0; i < 256; ++i)
      palette[i] = imageType_ == 3 ? (i * 0x010101u | 0xFF000000u) : 0xFF000000u;
    const uint32_t entryBytes = (mapEntryBits_ + 7) / 8;
    for (uint32_t i = 0; i < mapLength_ && mapFirst_ + i < 256; ++i) {
      const uint8_t* e = d + mapOffset_ + static_cast<size_t>(i) * entryBytes;
      switch (entryBytes) {
        case 2: palette[mapFirst_ + i] = MapEntry555(LoadU16LE(e)); break;
        case 3: palette[mapFirst_ + i] = LoadU24LE(e) | 0xFF000000u; break;
        case 4: palette[mapFirst_ + i] = LoadU32LE(e); break;
        default: return RG_E_UNSUPPORTED;
      }
    }
    clut->SetPalette(palette, 256);
  }

  // The image row that file row i fills.
  auto imageRowIndex = [&](uint32_t i) { return bottomUp_ ? h - 1 - i : i; };
  auto imageRow = [&](uint32_t i) { return image->RowBytes(imageRowIndex(i)); };
  const uint8_t* src = d + dataOffset_;
  const size_t fileRowBytes = static_cast<size_t>(w) * pixelBytes_;

  // 2. Run-length data: 1-byte pixels straight into the image, wider ones into a buffer.
  std::unique_ptr<uint8_t[]> expanded;
  EngineResult result = RG_OK;
  if (rle_) {
    bool complete;
    if (pixelBytes_ == 1) {
      complete = tga::ExpandRle(src, dataSize_, 1, w, h, imageRow, nullptr);
      if (progress) progress->Progress(h, h);
      return complete ? RG_OK : RG_E_CORRUPT;
    }
    expanded.reset(new (std::nothrow) uint8_t[fileRowBytes * h]);
    if (!expanded) return RG_E_OUTOFMEMORY;
    std::memset(expanded.get(), 0, fileRowBytes * h);
    uint8_t* base = expanded.get();
    complete = tga::ExpandRle(
        src, dataSize_, pixelBytes_, w, h, [&](uint32_t i) { return base + i * fileRowBytes; },
        nullptr);
    if (!complete) result = RG_E_CORRUPT;
    src = base;
  }
  if (IsAbortSet(abortFlag)) return RG_OK;

  // 3. Rows to pixels. Raw rows past the end of the data are blank, and the file is damaged.
  const uint64_t rowsHeld = rle_ || fileRowBytes == 0 ? h : dataSize_ / fileRowBytes;
  if (rowsHeld < h) result = RG_E_CORRUPT;
  const bool useAlpha = alphaMode_ != AM_NONE;
  // Uncompressed rows are read from the file itself: their pages are given back once passed.
  PassedRows passed(rle_ ? nullptr : GetSource(), dataOffset_, fileRowBytes);
  for (uint32_t i = 0; i < h; ++i) {
    if (IsAbortSet(abortFlag)) return RG_OK;
    const uint8_t* in = src + i * fileRowBytes;
    uint8_t* out = imageRow(i);
    if (i >= rowsHeld) {
      std::memset(out, 0, static_cast<size_t>(w) * BytesPerPixel(pixelFormat_));
      continue;
    }
    switch (pixelBytes_) {
      case 1:
        std::memcpy(out, in, w);
        break;
      case 2: {
        uint32_t* px = reinterpret_cast<uint32_t*>(out);
        for (uint32_t x = 0; x < w; ++x)
          px[x] = From555(LoadU16LE(in + 2 * static_cast<size_t>(x)), useAlpha);
        break;
      }
      case 3:
        Expand24To32(out, in, w);
        break;
      default:
        std::memcpy(out, in, static_cast<size_t>(w) * 4);
        // The fourth byte is no alpha: the row is opaque.
        if (!useAlpha) {
          const EngineResult filled = FillAlpha(image, 1.0f, imageRowIndex(i), 1);
          if (Failed(filled)) return filled;
        }
        break;
    }
    passed.Done(i + 1);
    if (progress && (i + 1) % kProgressRows == 0) progress->Progress(i + 1, h);
  }
  return result;
}

uint64_t rg_tga_Reader::LeastDataBytes(uint32_t width, uint32_t height) const {
  // A run-length packet of one count byte and one pixel stands for up to 128 pixels.
  const uint64_t pixels = uint64_t{width} * height;
  return rle_ ? pixels / 128 * (uint64_t{pixelBytes_} + 1) : pixels * pixelBytes_;
}

uint64_t rg_tga_Reader::HeldDataBytes() const { return dataSize_; }
