// Reading the top-level surface of DirectDraw surface files.
//
// Rows or blocks that the file does not hold are left 0 and the decode reports 0x80040208.
#include <bit>
#include <cstring>

#include "formats/codecs/dds/DdsCodec.h"
#include "formats/framework/ByteOrder.h"

namespace {

// Offsets from the start of the file.
constexpr uint32_t kOffHeaderSize = 4;
// These offsets count the 4-byte magic, so a field at offset h inside the 124-byte header sits at
// h + 4. For example, the width at header offset 12 is read from offset 16.
constexpr uint32_t kOffFlags = 8;
constexpr uint32_t kOffHeight = 12;
constexpr uint32_t kOffWidth = 16;
constexpr uint32_t kOffPitch = 20;
constexpr uint32_t kOffPfFlags = 80;
constexpr uint32_t kOffFourCC = 84;
constexpr uint32_t kOffBitCount = 88;
constexpr uint32_t kOffMasks = 92;  // red, green, blue, alpha
constexpr uint32_t kOffCaps = 108;

}  // namespace

// Only the header is read here. Data() must hold at least 128 bytes that begin with the magic, and
// the caps must have the texture bit. Either the RGB-mask branch or the FourCC branch must
// succeed, or the call returns RG_E_UNSUPPORTED.
EngineResult rg_dds_Reader::ReadHeader(const uint8_t* /*abortFlag*/) {
  const uint8_t* p = Data();
  const uint64_t size = Size();
  if (!p || size < dds::kFileHeaderSize || LoadU32LE(p) != dds::kMagic) return RG_E_UNKNOWNFORMAT;
  if (!(LoadU32LE(p + kOffCaps) & dds::kCapsTexture)) return RG_E_UNSUPPORTED;

  const uint32_t width = LoadU32LE(p + kOffWidth), height = LoadU32LE(p + kOffHeight);
  const uint32_t flags = LoadU32LE(p + kOffFlags);
  const uint32_t pfFlags = LoadU32LE(p + kOffPfFlags);
  dxt_ = 0;
  if (pfFlags & dds::kPfRgb) {
    const uint32_t bits = LoadU32LE(p + kOffBitCount);
    // Pixels are assembled from (bits + 7) / 8 bytes, so only layouts of 2 to 4 bytes per pixel
    // are accepted.
    if (bits < 9 || bits > 32) return RG_E_UNSUPPORTED;
    bitsPerPixel_ = bits;
    for (int i = 0; i < 4; ++i) masks_[i] = LoadU32LE(p + kOffMasks + 4 * i);
    if (pfFlags & dds::kPfAlphaPixels)
      alphaMode_ = (pfFlags & dds::kPfPremultiplied) ? AM_PREMULTIPLIED : AM_STRAIGHT;
    else
      alphaMode_ = AM_NONE;
  } else {
    if (!(pfFlags & dds::kPfFourCC)) return RG_E_UNSUPPORTED;
    const uint32_t code = LoadU32LE(p + kOffFourCC);
    // Each DXT code is compared in turn; dxt_ stays 0 when none matches.
    for (uint32_t d = 1; d <= 5; ++d)
      if (code == dds::DxtCode(d)) dxt_ = d;
    if (!dxt_) return RG_E_UNSUPPORTED;
    static constexpr uint32_t kBits[6] = {0, 23, 26, 30, 26, 30};
    bitsPerPixel_ = kBits[dxt_];
    // DXT3 and DXT5 are read as straight alpha, while DXT1, DXT2 and DXT4 are read as
    // premultiplied.
    alphaMode_ = (dxt_ == 3 || dxt_ == 5) ? AM_STRAIGHT : AM_PREMULTIPLIED;
    SetRawField(TF_COMPRESSION,
                dxt_ == 1   ? u"DXT1"
                : dxt_ == 2 ? u"DXT2"
                : dxt_ == 3 ? u"DXT3"
                : dxt_ == 4 ? u"DXT4"
                            : u"DXT5",
                0, RAW_UTF16);
  }

  EngineResult r = CheckImageDimensions(width, height);
  if (Failed(r)) return r;
  width_ = width;
  height_ = height;
  if (!dxt_) {
    // The row size is rounded up to a multiple of 4 and used only when the pitch flag is absent.
    // For 24 bits at width 5: 3 x 5 = 15, which rounds to 16.
    const uint64_t computed = ((uint64_t{bitsPerPixel_} + 7) / 8 * width + 3) & ~uint64_t{3};
    pitch_ = (flags & dds::kFlagPitch) ? LoadU32LE(p + kOffPitch) : static_cast<uint32_t>(computed);
  } else {
    // Whole blocks are decoded into the target.
    minStride_ = static_cast<uint32_t>(((uint64_t{width} + 3) & ~uint64_t{3}) * 4);
    minRows_ = static_cast<uint32_t>((uint64_t{height} + 3) & ~uint64_t{3});
  }
  pixelFormat_ = PF_BGRA;
  colorModel_ = CM_RGB;
  // Pixel data starts after the magic plus the header size the file gives, not at a fixed 128.
  dataStart_ = 4 + uint64_t{LoadU32LE(p + kOffHeaderSize)};
  return RG_OK;
}

uint64_t rg_dds_Reader::LeastDataBytes(uint32_t width, uint32_t height) const {
  if (dxt_) {
    // Blocks are counted with partial edge blocks rounded up: 5 x 5 at DXT1 gives 2 x 2 blocks x 8
    // = 32 bytes. The uncompressed count assumes rows without pitch padding.
    const uint64_t blocks = ((uint64_t{width} + 3) / 4) * ((uint64_t{height} + 3) / 4);
    return blocks * dds::DxtBlockBytes(dxt_);
  }
  return uint64_t{(bitsPerPixel_ + 7) / 8} * width * height;
}

uint64_t rg_dds_Reader::HeldDataBytes() const {
  // Returns 0 when the stated header size reaches past the end of the file.
  return Size() > dataStart_ ? Size() - dataStart_ : 0;
}

EngineResult rg_dds_Reader::Decode(rgImage* image, bool /*reduced*/, rgIProgress* /*progress*/,
                                   const uint8_t* abortFlag) {
  // The target must already be BGRA at exactly the header's size.
  if (!image || image->Format() != PF_BGRA || image->Width() != width_ ||
      image->Height() != height_ || !Data())
    return RG_E_INVALIDARG;
  return dxt_ ? DecodeBlocks(image, abortFlag) : DecodeRgb(image, abortFlag);
}

EngineResult rg_dds_Reader::DecodeRgb(rgImage* image, const uint8_t* abortFlag) {
  const uint8_t* p = Data();
  const uint64_t size = Size();
  const uint32_t bytes = (bitsPerPixel_ + 7) / 8;
  struct Channel {
    uint32_t shift;
    uint64_t max;
    uint32_t mask;
  } ch[4];
  // Each mask's shift is its count of trailing zeros, and its maximum is 2^(set bits) - 1. For
  // mask 0x7C00 the shift is 10 and the maximum is 31, so the field value 16 becomes 16 x 255 / 31
  // = 131.
  for (int i = 0; i < 4; ++i) {
    ch[i].mask = masks_[i];
    ch[i].shift = masks_[i] ? static_cast<uint32_t>(std::countr_zero(masks_[i])) : 0;
    ch[i].max = (uint64_t{1} << std::popcount(masks_[i])) - 1;
  }
  auto level = [](uint32_t value, const Channel& c) -> uint8_t {
    if (!c.max) return 0;
    return static_cast<uint8_t>(((value >> c.shift) & c.max) * 255 / c.max);
  };
  bool complete = true;
  const uint64_t rowBytes = uint64_t{bytes} * width_;
  for (uint32_t y = 0; y < height_; ++y) {
    // On abort the rows decoded so far are kept and the result is RG_OK.
    if (IsAbortSet(abortFlag)) return RG_OK;
    uint8_t* dst = image->RowBytes(y);
    // Each row starts pitch_ bytes after the previous one. A row the file cannot fully hold is
    // zeroed and makes the result RG_E_CORRUPT.
    const uint64_t at = dataStart_ + uint64_t{y} * pitch_;
    if (at > size || size - at < rowBytes) {
      std::memset(dst, 0, static_cast<size_t>(width_) * 4);
      complete = false;
      continue;
    }
    const uint8_t* src = p + at;
    for (uint32_t x = 0; x < width_; ++x, src += bytes) {
      uint32_t v = 0;
      // Bytes are assembled little-endian.
      for (uint32_t k = 0; k < bytes; ++k) v |= uint32_t{src[k]} << (8 * k);
      uint8_t* o = dst + 4 * static_cast<size_t>(x);
      // The target is BGRA, so byte 0 takes the blue mask (ch[2]) and byte 2 takes the red mask
      // (ch[0]).
      o[0] = level(v, ch[2]);
      o[1] = level(v, ch[1]);
      o[2] = level(v, ch[0]);
      // Without an alpha mask the pixels are opaque.
      o[3] = ch[3].mask ? level(v, ch[3]) : 255;
    }
  }
  return complete ? RG_OK : RG_E_CORRUPT;
}

EngineResult rg_dds_Reader::DecodeBlocks(rgImage* image, const uint8_t* abortFlag) {
  const uint8_t* p = Data();
  const uint64_t size = Size();
  const uint32_t blockBytes = dds::DxtBlockBytes(dxt_);
  const uint32_t across = (width_ + 3) / 4, down = (height_ + 3) / 4;
  // Pixels are written only inside the target's buffer (whole blocks when it has the room the
  // reader asked for).
  const uint32_t roomX = image->GetStride();
  const uint32_t roomY = image->GetRowCount();
  bool complete = true;
  uint8_t pixels[64];
  for (uint32_t by = 0; by < down; ++by) {
    if (IsAbortSet(abortFlag)) return RG_OK;
    for (uint32_t bx = 0; bx < across; ++bx) {
      // Blocks are packed row of blocks after row of blocks with no padding, so block (bx, by)
      // starts (by x across + bx) x blockBytes bytes into the data.
      const uint64_t at = dataStart_ + (uint64_t{by} * across + bx) * blockBytes;
      if (at > size || size - at < blockBytes) {
        // A block the file cannot hold decodes as all-zero pixels and makes the result
        // RG_E_CORRUPT.
        std::memset(pixels, 0, sizeof pixels);
        complete = false;
      } else {
        dds::DecodeDxtBlock(dxt_, p + at, pixels);
      }
      for (uint32_t r = 0; r < 4; ++r) {
        const uint32_t y = by * 4 + r;
        if (y >= roomY) break;
        const uint32_t x0 = bx * 4;
        if (x0 >= roomX) break;
        // Only the columns that fit are copied, so a partial block at the right edge is cut to
        // roomX - x0 pixels.
        const uint32_t n = roomX - x0 < 4 ? roomX - x0 : 4;
        std::memcpy(image->RowBytes(y) + 4 * static_cast<size_t>(x0), pixels + 16 * r, 4 * n);
      }
    }
  }
  return complete ? RG_OK : RG_E_CORRUPT;
}
