// Reading NEOchrome pictures: 16 big-endian palette words of 4-bit components, then rows of
// 16-pixel groups, one word per plane. Rows the data does not hold are index 0 and the decode
// reports 0x80040208.
//
// Files that leave the size fields (offsets 58 and 60) at 0, as many writers do, hold the
// low-resolution screen the zero resolution word names: 320 x 200 pixels in 4 planes.
#include <cstring>
#include <new>

#include "core/pixel/RowConvert.h"
#include "formats/codecs/neo/NeoCodec.h"
#include "formats/framework/ByteOrder.h"

namespace {

bool Signature(const uint8_t* p, uint32_t size) {
  return p && size >= 128 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0 &&
         LoadU16BE(p + 52) <= 4;
}

// A 4-bit component whose bit 3 is its least significant bit, widened to 8 bits.
uint32_t Widen(uint32_t c) { return (((c << 1) & 0xE) | (c >> 3)) << 4; }

}  // namespace

EngineResult ProbeNeo(rgIMemoryShare* source) {
  if (!source) return RG_E_UNKNOWNFORMAT;
  return Signature(source->GetData(), source->GetSize()) ? RG_OK : RG_E_UNKNOWNFORMAT;
}

EngineResult rg_neo_Reader::ReadHeader(const uint8_t* /*abortFlag*/) {
  const uint8_t* p = Data();
  if (!Signature(p, Size())) return RG_E_UNKNOWNFORMAT;
  uint32_t planes = LoadU16BE(p + 52);
  uint32_t width = LoadU16BE(p + 58);
  uint32_t height = LoadU16BE(p + 60);
  if (width == 0 && height == 0) {
    width = 320;
    height = 200;
    planes = 4;
  }
  const EngineResult r = CheckImageDimensions(width, height);
  if (Failed(r)) return r;
  width_ = width;
  height_ = height;
  bitsPerPixel_ = planes;
  pixelFormat_ = PF_CLUT;
  hasPalette_ = 1;
  colorModel_ = CM_RGB;
  alphaMode_ = AM_NONE;
  minStride_ = (width + 15) & ~15u;
  return RG_OK;
}

EngineResult rg_neo_Reader::Decode(rgImage* image, bool /*reduced*/, rgIProgress* progress,
                                   const uint8_t* abortFlag) {
  if (!image || !Data() || image->Format() != PF_CLUT || image->Width() != width_ ||
      image->Height() != height_ || image->StrideBytes() < minStride_)
    return RG_E_INVALIDARG;
  rgIImage_CLUT* clut = image->GetIImage_CLUT();
  if (!clut) return RG_E_INVALIDARG;
  const uint8_t* p = Data();
  const uint32_t planes = bitsPerPixel_;

  uint32_t palette[256];
  for (uint32_t& e : palette) e = 0xFF000000u;
  const uint32_t entries = 1u << planes;
  for (uint32_t i = 0; i < entries && i < 16; ++i) {
    const uint32_t w = LoadU16BE(p + paletteOffset_ + 2 * i);
    palette[i] = Widen(w & 15) | Widen((w >> 4) & 15) << 8 | Widen((w >> 8) & 15) << 16 |
                 0xFF000000u;
  }
  clut->SetPalette(palette, 256);

  const uint64_t groups = (uint64_t{width_} + 15) / 16;
  const uint64_t rowBytes = groups * planes * 2;
  const uint64_t available = Size() - dataOffset_;
  const uint64_t rowsHeld = rowBytes ? available / rowBytes : height_;
  for (uint32_t y = 0; y < height_; ++y) {
    if (IsAbortSet(abortFlag)) return RG_OK;
    uint8_t* dst = image->RowBytes(y);
    if (y >= rowsHeld || planes == 0) {
      std::memset(dst, 0, groups * 16);
      continue;
    }
    const uint8_t* row = p + dataOffset_ + y * rowBytes;
    for (uint64_t g = 0; g < groups; ++g)
      UnpackBitPlanes(dst + 16 * g, row + g * planes * 2, 16, planes);
    if (progress && (y + 1) % 32 == 0) progress->Progress(y + 1, height_);
  }
  return rowsHeld < height_ ? RG_E_CORRUPT : RG_OK;
}
