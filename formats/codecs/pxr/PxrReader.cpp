// Reading Pixar pictures: rows of interleaved grey, RGB or RGBA bytes from the data offset. The
// probe has already made sure that the whole data lies inside the file.
#include <cstring>
#include <new>

#include "core/pixel/RowConvert.h"
#include "formats/codecs/pxr/PxrCodec.h"
#include "formats/framework/ByteOrder.h"

namespace {

// Needs at least 520 bytes because the last header field read here, the 32-bit length at 516, ends
// at byte 520. The two 32-bit words at 8 and 12 must be zero. The data (16-bit offset at 512,
// 32-bit length at 516) must be non-empty and end inside the file, so offset 1024 with length
// 30000 needs a file of at least 31000 bytes.
bool Signature(const uint8_t* p, uint64_t size) {
  if (!p || size < 520) return false;
  if (LoadU32LE(p + 8) != 0 || LoadU32LE(p + 12) != 0) return false;
  const uint64_t offset = LoadU16LE(p + 512), length = LoadU32LE(p + 516);
  if (length == 0 || offset + length > size) return false;
  return LoadU16LE(p + 416) != 0 && LoadU16LE(p + 418) != 0;
}

}  // namespace

EngineResult ProbePxr(rgIMemoryShare* source) {
  if (!source) return RG_E_UNKNOWNFORMAT;
  return Signature(source->GetData(), source->GetSize()) ? RG_OK : RG_E_UNKNOWNFORMAT;
}

EngineResult rg_pxr_Reader::ReadHeader(const uint8_t* /*abortFlag*/) {
  const uint8_t* p = Data();
  if (!Signature(p, Size())) return RG_E_UNKNOWNFORMAT;
  const uint32_t height = LoadU16LE(p + 416), width = LoadU16LE(p + 418);
  const uint64_t length = LoadU32LE(p + 516);
  const EngineResult sized = CheckImageDimensions(width, height);
  if (Failed(sized)) return sized;
  const uint64_t pixels = uint64_t{width} * height;
  // The channel count comes from the data length: 100 x 50 = 5000 pixels with length 15000 gives
  // 3, while 15001 gives 3 x 5000 != 15001 and is refused.
  const uint64_t channels = length / pixels;
  if (channels * pixels != length) return RG_E_UNSUPPORTED;
  switch (channels) {
    case 1:
      bitsPerPixel_ = 8;
      pixelFormat_ = PF_L;
      colorModel_ = CM_L;
      alphaMode_ = AM_NONE;
      break;
    case 3:
      // bitsPerPixel_ keeps the file's 24-bit depth; the image itself is 4-byte BGRA, filled by
      // ExpandRGBToBGRA in Decode.
      bitsPerPixel_ = 24;
      pixelFormat_ = PF_BGRA;
      colorModel_ = CM_RGB;
      alphaMode_ = AM_NONE;
      break;
    case 4:
      bitsPerPixel_ = 32;
      pixelFormat_ = PF_BGRA;
      colorModel_ = CM_RGB;
      alphaMode_ = AM_STRAIGHT;
      break;
    default:
      return RG_E_UNSUPPORTED;
  }
  channels_ = static_cast<uint32_t>(channels);
  width_ = width;
  height_ = height;
  // The offset is read again from the header rather than kept from Signature.
  dataOffset_ = LoadU16LE(p + 512);
  hasPalette_ = 0;
  return RG_OK;
}

EngineResult rg_pxr_Reader::Decode(rgImage* image, bool /*reduced*/, rgIProgress* progress,
                                   const uint8_t* abortFlag) {
  if (!image || !Data() || image->Format() != pixelFormat_ || image->Width() != width_ ||
      image->Height() != height_)
    return RG_E_INVALIDARG;
  // Checked again: the rows must lie inside the file.
  const uint64_t rowBytes = uint64_t{width_} * channels_;
  // Computed in 64 bits, so width x channels x height cannot wrap before the comparison with the
  // file size.
  if (dataOffset_ + rowBytes * height_ > Size()) return RG_E_CORRUPT;
  const uint8_t* src = Data() + dataOffset_;
  for (uint32_t y = 0; y < height_; ++y) {
    const uint8_t* row = src + y * rowBytes;
    uint8_t* dst = image->RowBytes(y);
    switch (channels_) {
      case 1: std::memcpy(dst, row, width_); break;
      case 3: ExpandRGBToBGRA(dst, row, width_); break;
      // ReadHeader only sets channels_ to 1, 3 or 4, so the default case is the 4-channel one.
      default: SwapRedBlue(dst, row, width_); break;
    }
    // Progress is reported every 32 rows: with height 100 it comes at 32, 64 and 96, and never at
    // 100.
    if (progress && (y + 1) % 32 == 0) progress->Progress(y + 1, height_);
    // An abort returns RG_OK and leaves the remaining rows as they were.
    if (IsAbortSet(abortFlag)) return RG_OK;
  }
  return RG_OK;
}
