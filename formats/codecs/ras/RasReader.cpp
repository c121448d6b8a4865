// Reading Sun raster files.
//
// The colour map must lie inside the file (otherwise 0x80040208 before the image is made). Pixel
// rows past the end of the file (the last one may lack its padding byte) are blank, and the decode
// reports 0x80040208.
#include <cstring>

#include "core/pixel/RowConvert.h"
#include "formats/codecs/ras/RasCodec.h"
#include "formats/framework/ByteOrder.h"
#include "formats/framework/PassedRows.h"

namespace {

constexpr uint32_t kProgressRows = 32;

}  // namespace

EngineResult rg_ras_Reader::ReadHeader(const uint8_t* /*abortFlag*/) {
  EngineResult r = ProbeRas(source_);
  if (Failed(r)) return r;
  const uint8_t* d = Data();
  const uint64_t size = Size();
  const uint32_t width = LoadU32BE(d + 4), height = LoadU32BE(d + 8), depth = LoadU32BE(d + 12);
  const int32_t type = static_cast<int32_t>(LoadU32BE(d + 20));
  const int32_t mapType = static_cast<int32_t>(LoadU32BE(d + 24));
  const int32_t mapLength = static_cast<int32_t>(LoadU32BE(d + 28));

  if (type < 0 || type == 2 || type > 3) return RG_E_UNSUPPORTED;
  rgbOrder_ = type == 3;
  if (depth != 1 && depth != 8 && depth != 24 && depth != 32) return RG_E_UNSUPPORTED;

  const uint64_t mapBytes = mapLength > 0 ? static_cast<uint64_t>(mapLength) : 0;
  mapEntries_ = 0;
  if (mapBytes) {
    if (mapType == 1)
      mapEntries_ = static_cast<uint32_t>(mapBytes / 3);
    else if (mapType != 0)
      return RG_E_UNSUPPORTED;
  }
  if (ras::kHeaderSize + mapBytes > size) return RG_E_CORRUPT;
  mapOffset_ = ras::kHeaderSize;
  dataOffset_ = static_cast<uint32_t>(ras::kHeaderSize + mapBytes);

  r = CheckImageDimensions(width, height);
  if (Failed(r)) return r;
  width_ = width;
  height_ = height;
  bitsPerPixel_ = depth;
  alphaMode_ = AM_NONE;
  if (depth <= 8) {
    if (mapEntries_) {
      pixelFormat_ = PF_CLUT;
      hasPalette_ = 1;
      colorModel_ = CM_RGB;
    } else {
      // Without a map: 1-bit pixels are ink (1 black), 8-bit ones grey levels.
      pixelFormat_ = PF_L;
      colorModel_ = depth == 1 ? CM_K : CM_L;
    }
    if (depth == 1) minStride_ = (width + 15) & ~15u;
  } else {
    pixelFormat_ = PF_BGRA;
    colorModel_ = CM_RGB;
    alphaMode_ = AM_STRAIGHT;
  }

  return RG_OK;
}

uint64_t rg_ras_Reader::LeastDataBytes(uint32_t width, uint32_t height) const {
  // Rows are stored unpacked (the last one may lack its padding byte).
  return uint64_t{height} * ((uint64_t{width} * bitsPerPixel_ + 7) / 8);
}

uint64_t rg_ras_Reader::HeldDataBytes() const {
  const uint64_t size = Size();
  return dataOffset_ < size ? size - dataOffset_ : 0;
}

EngineResult rg_ras_Reader::Decode(rgImage* image, bool /*reduced*/, rgIProgress* progress,
                                   const uint8_t* abortFlag) {
  if (!image || image->Format() != pixelFormat_ || image->Width() != width_ ||
      image->Height() != height_ || !Data())
    return RG_E_INVALIDARG;
  const uint8_t* d = Data();
  const uint32_t w = width_;

  if (pixelFormat_ == PF_CLUT) {
    rgIImage_CLUT* clut = image->GetIImage_CLUT();
    if (!clut) return RG_E_INVALIDARG;
    uint32_t palette[256];
    for (uint32_t& e : palette) e = 0xFF000000u;
    const uint32_t n = mapEntries_ < 256 ? mapEntries_ : 256;
    MergePlanesToBGRA(palette, d + mapOffset_, n, mapEntries_);
    clut->SetPalette(palette, 256);
  }

  const size_t rowBytes = static_cast<size_t>(ras::RowBytes(w, bitsPerPixel_));
  const uint8_t* src = d + dataOffset_;
  // Rows whose pixels lie inside the file (the last one needs no padding byte).
  const uint64_t available = HeldDataBytes();
  const uint64_t unpadded = (uint64_t{w} * bitsPerPixel_ + 7) / 8;
  const uint64_t held = available >= unpadded ? (available - unpadded) / rowBytes + 1 : 0;
  const uint32_t rows = held < height_ ? static_cast<uint32_t>(held) : height_;
  PassedRows passed(GetSource(), dataOffset_, rowBytes);
  for (uint32_t y = 0; y < height_; ++y) {
    if (IsAbortSet(abortFlag)) return RG_OK;
    const uint8_t* in = src + y * rowBytes;
    uint8_t* out = image->RowBytes(y);
    if (y >= rows) {
      std::memset(out, 0, static_cast<size_t>(w) * BytesPerPixel(pixelFormat_));
      continue;
    }
    switch (bitsPerPixel_) {
      case 1:
        Unpack1BitIndices(out, in, w);
        break;
      case 8:
        std::memcpy(out, in, w);
        break;
      case 24:
        if (rgbOrder_)
          ExpandRGBToBGRA(out, in, w);
        else
          Expand24To32(out, in, w);
        break;
      default:
        // A, B, G, R (A, R, G, B in RGB order).
        for (uint32_t x = 0; x < w; ++x) {
          const uint8_t* p = in + 4 * static_cast<size_t>(x);
          uint8_t* q = out + 4 * static_cast<size_t>(x);
          q[0] = rgbOrder_ ? p[3] : p[1];
          q[1] = p[2];
          q[2] = rgbOrder_ ? p[1] : p[3];
          q[3] = p[0];
        }
        break;
    }
    passed.Done(y + 1);
    if (progress && (y + 1) % kProgressRows == 0) progress->Progress(y + 1, height_);
  }
  return rows < height_ ? RG_E_CORRUPT : RG_OK;
}
