// Reading PC Paint pictures.
//
// The blocks unpack into one buffer of all rows, filled from its end: the first block ends the
// buffer and each later block goes just before the previous one. Bytes a block would place before
// the buffer's start are dropped; a block never writes past its own place. Data that ends before
// the last block leaves the rest of the buffer 0 and the decode reports 0x80040208.
//
// Four-plane rows hold each plane over whole bytes ((width + 7) / 8 bytes), the four planes one
// after the other.
#include <cstring>
#include <new>

#include "core/pixel/RowConvert.h"
#include "formats/codecs/pic/PicCodec.h"
#include "formats/framework/ByteOrder.h"

namespace {

struct Buffer {
  uint8_t* data = nullptr;
  ~Buffer() { delete[] data; }
};

}  // namespace

EngineResult rg_pic_Reader::ReadHeader(const uint8_t* /*abortFlag*/) {
  const uint8_t* p = Data();
  const uint64_t size = Size();
  if (!p || size < 17 || p[0] != 0x34 || p[1] != 0x12) return RG_E_UNKNOWNFORMAT;
  const uint32_t width = LoadU16LE(p + 2), height = LoadU16LE(p + 4);
  const uint32_t bits = p[10] & 15;
  if (bits != 1 && bits != 4 && bits != 8) return RG_E_UNSUPPORTED;
  const EngineResult r = CheckImageDimensions(width, height);
  if (Failed(r)) return r;
  packedNibbles_ = p[11] == 0xFF;
  const uint32_t paletteSize = LoadU16LE(p + 15);
  if (uint64_t{17} + paletteSize > size) return RG_E_CORRUPT;
  egaPalette_ = paletteSize == 16;
  paletteEntries_ = egaPalette_ ? 16 : paletteSize / 3;
  if (paletteEntries_ > 256) paletteEntries_ = 256;
  dataOffset_ = 17 + paletteSize;

  width_ = width;
  height_ = height;
  bitsPerPixel_ = bits;
  minStride_ = bits == 1 ? (width + 7) & ~7u : (bits == 4 ? (width + 1) & ~1u : width);
  pixelFormat_ = PF_CLUT;
  hasPalette_ = paletteEntries_ != 0;
  colorModel_ = paletteEntries_ ? CM_RGB : CM_L;
  alphaMode_ = AM_NONE;
  return RG_OK;
}

bool rg_pic_Reader::UnpackBlocks(uint8_t* buffer, uint64_t size, const uint8_t* abortFlag) const {
  const uint8_t* p = Data();
  const uint64_t fileSize = Size();
  uint64_t pos = dataOffset_;
  if (pos + 2 > fileSize) return false;
  const uint32_t blocks = LoadU16LE(p + pos);
  pos += 2;
  uint64_t end = size;  // the current block ends here
  uint64_t unpackedTotal = 0;
  for (uint32_t b = 0; b < blocks; ++b) {
    if (pos + 5 > fileSize) return false;
    const uint32_t blockSize = LoadU16LE(p + pos);
    const uint32_t unpacked = LoadU16LE(p + pos + 2);
    const uint8_t marker = p[pos + 4];
    if (blockSize < 5) return false;
    unpackedTotal += unpacked;
    const uint64_t blockEnd = pos + blockSize < fileSize ? pos + blockSize : fileSize;
    const bool whole = pos + blockSize <= fileSize;
    // The block's bytes run forward from start (which may lie before the buffer).
    const int64_t start = static_cast<int64_t>(end) - unpacked;
    int64_t at = start;
    const int64_t stop = static_cast<int64_t>(end);
    auto put = [&](uint8_t v, uint64_t count) {
      // Only the positions inside [0, stop) are written.
      int64_t first = at < 0 ? 0 : at;
      int64_t last = at + static_cast<int64_t>(count);
      if (last > stop) last = stop;
      if (first < last) std::memset(buffer + first, v, static_cast<size_t>(last - first));
      at += static_cast<int64_t>(count);
    };
    uint64_t q = pos + 5;
    while (q < blockEnd && at < stop) {
      const uint8_t c = p[q++];
      if (c != marker) {
        put(c, 1);
        continue;
      }
      if (q >= blockEnd) break;
      uint64_t count = p[q++];
      if (count == 0) {
        if (q + 2 > blockEnd) break;
        count = LoadU16LE(p + q);
        q += 2;
      }
      if (q >= blockEnd) break;
      put(p[q++], count);
    }
    end = start > 0 ? static_cast<uint64_t>(start) : 0;
    pos += blockSize;
    if (!whole) return false;
    if (IsAbortSet(abortFlag)) return true;
  }
  // Blocks that unpack less than the rows need leave the first rows without data.
  return unpackedTotal >= size;
}

uint64_t rg_pic_Reader::PackedBytes(uint32_t width, uint32_t height) const {
  const uint32_t bits = bitsPerPixel_;
  const bool planar = bits == 4 && !packedNibbles_;
  const uint64_t stride = bits == 1 ? (uint64_t{width} + 7) & ~uint64_t{7}
                          : bits == 4 ? (uint64_t{width} + 1) & ~uint64_t{1}
                                      : width;
  const uint64_t rowBytes = planar ? 4 * ((uint64_t{width} + 7) / 8) : stride * bits / 8;
  return rowBytes * height;
}

uint64_t rg_pic_Reader::LeastDataBytes(uint32_t width, uint32_t height) const {
  return (PackedBytes(width, height) + 65534) / 65535 * 9;
}

uint64_t rg_pic_Reader::HeldDataBytes() const {
  return Size() > dataOffset_ ? Size() - dataOffset_ : 0;
}

EngineResult rg_pic_Reader::Decode(rgImage* image, bool /*reduced*/, rgIProgress* progress,
                                   const uint8_t* abortFlag) {
  if (!image || !Data() || image->Format() != PF_CLUT || image->Width() != width_ ||
      image->Height() != height_ || image->StrideBytes() < minStride_)
    return RG_E_INVALIDARG;
  rgIImage_CLUT* clut = image->GetIImage_CLUT();
  if (!clut) return RG_E_INVALIDARG;
  const uint8_t* p = Data();

  uint32_t palette[256];
  for (uint32_t i = 0; i < 256; ++i) palette[i] = i * 0x010101u | 0xFF000000u;
  for (uint32_t i = 0; i < paletteEntries_; ++i) {
    if (egaPalette_) {
      const uint32_t e = p[paletteOffset_ + i];
      palette[i] = ((e & 0x30) * 2) | ((e & 0x0C) << 3) << 8 | ((e & 3) << 5) << 16 | 0xFF000000u;
    } else {
      const uint8_t* e = p + paletteOffset_ + 3 * size_t{i};
      palette[i] = uint32_t(e[2] << 2 & 0xFF) | uint32_t(e[1] << 2 & 0xFF) << 8 |
                   uint32_t(e[0] << 2 & 0xFF) << 16 | 0xFF000000u;
    }
  }
  clut->SetPalette(palette, 256);

  const uint32_t bits = bitsPerPixel_;
  const bool planar = bits == 4 && !packedNibbles_;
  const uint64_t rowBytes =
      planar ? 4 * ((uint64_t{width_} + 7) / 8) : uint64_t{minStride_} * bits / 8;
  const uint64_t total = rowBytes * height_;

  if (bits == 8) {
    // The image's own memory holds the packed rows first; they are then spread to its stride.
    uint8_t* pixels = static_cast<uint8_t*>(image->GetPixels());
    std::memset(pixels, 0, total);
    const bool complete = UnpackBlocks(pixels, total, abortFlag);
    if (IsAbortSet(abortFlag)) return RG_OK;
    CopyRows(pixels, pixels, image->StrideBytes(), rowBytes, height_);
    return complete ? RG_OK : RG_E_CORRUPT;
  }

  Buffer buffer;
  buffer.data = new (std::nothrow) uint8_t[total];
  if (!buffer.data) return RG_E_OUTOFMEMORY;
  std::memset(buffer.data, 0, total);
  const bool complete = UnpackBlocks(buffer.data, total, abortFlag);
  if (progress) progress->Progress(62, 100);
  for (uint32_t y = 0; y < height_; ++y) {
    if (IsAbortSet(abortFlag)) return RG_OK;
    const uint8_t* row = buffer.data + y * rowBytes;
    uint8_t* dst = image->RowBytes(y);
    if (bits == 1)
      Unpack1BitIndices(dst, row, width_);
    else if (planar)
      UnpackBitPlanes(dst, row, width_, 4);
    else
      Unpack4BitIndices(dst, row, width_);
  }
  return complete ? RG_OK : RG_E_CORRUPT;
}
