// File-layout helpers shared by the bitmap probe, reader and writer.
#pragma once
#include <cstdint>

#include "core/foundation/EngineResult.h"
#include "formats/framework/ByteOrder.h"

namespace bmp {

inline constexpr uint32_t kFileHeaderSize = 14;
inline constexpr uint32_t kInfoHeaderSize = 40;
// An OS/2 bitmap array: a 14-byte array header ("BA") in front of the file header.
inline constexpr uint32_t kArrayHeaderSize = 14;
// Where some writers put the file header behind a "BA" prefix instead.
inline constexpr uint32_t kArrayHeaderSizeLong = 28;

inline int32_t I32(const uint8_t* p) { return static_cast<int32_t>(LoadU32LE(p)); }

inline bool IsKnownHeaderSize(uint32_t size) {
  return size == 12 || size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// Finds the file header: at 0, or behind a "BA" bitmap-array header (the "BM" header at offset 14,
// as OS/2 bitmap arrays lay it out, or at offset 28). *base receives the offset of "BM" and
// *headerSize the size of the header behind it. RG_E_UNKNOWNFORMAT when the bytes are too few to
// hold the header size or carry no "BM"; RG_E_UNSUPPORTED for a header size other than 12, 40, 52,
// 56, 108, 124.
inline EngineResult LocateHeader(const uint8_t* data, uint32_t size, uint32_t* base,
                                 uint32_t* headerSize) {
  if (!data) return RG_E_UNKNOWNFORMAT;
  auto hasBM = [&](uint64_t at) {
    return at + kFileHeaderSize + 4 <= size && data[at] == 'B' && data[at + 1] == 'M';
  };
  uint64_t at = 0;
  if (size >= 2 && data[0] == 'B' && data[1] == 'A') {
    if (hasBM(kArrayHeaderSize))
      at = kArrayHeaderSize;
    else if (hasBM(kArrayHeaderSizeLong))
      at = kArrayHeaderSizeLong;
    else
      return RG_E_UNKNOWNFORMAT;
  } else if (!hasBM(0)) {
    return RG_E_UNKNOWNFORMAT;
  }
  const uint32_t hs = LoadU32LE(data + at + kFileHeaderSize);
  if (!IsKnownHeaderSize(hs)) return RG_E_UNSUPPORTED;
  *base = static_cast<uint32_t>(at);
  *headerSize = hs;
  return RG_OK;
}

// Bytes of one padded pixel row.
inline uint64_t PaddedRowBytes(uint64_t width, uint32_t bits) {
  return ((width * bits + 7) / 8 + 3) & ~uint64_t{3};
}

}  // namespace bmp
