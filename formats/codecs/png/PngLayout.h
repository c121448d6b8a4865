// Byte layout shared by the PNG reader and writer: signature, chunk types, the checked chunk
// walk, and the Adam7 pass geometry.
#pragma once
#include <cstddef>
#include <cstdint>

#include "formats/framework/ByteOrder.h"

namespace png {

inline constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

constexpr uint32_t ChunkType(const char (&name)[5]) {
  return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 |
         uint32_t(uint8_t(name[2])) << 8 | uint32_t(uint8_t(name[3]));
}
inline constexpr uint32_t kIHDR = ChunkType("IHDR");
inline constexpr uint32_t kPLTE = ChunkType("PLTE");
inline constexpr uint32_t kIDAT = ChunkType("IDAT");
inline constexpr uint32_t kIEND = ChunkType("IEND");
inline constexpr uint32_t ktRNS = ChunkType("tRNS");
inline constexpr uint32_t kbKGD = ChunkType("bKGD");
inline constexpr uint32_t kpHYs = ChunkType("pHYs");
inline constexpr uint32_t ktEXt = ChunkType("tEXt");
inline constexpr uint32_t kiTXt = ChunkType("iTXt");
inline constexpr uint32_t keXIf = ChunkType("eXIf");
inline constexpr uint32_t kiCCP = ChunkType("iCCP");
inline constexpr uint32_t kacTL = ChunkType("acTL");
inline constexpr uint32_t kfcTL = ChunkType("fcTL");
inline constexpr uint32_t kfdAT = ChunkType("fdAT");

inline void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

struct ChunkView {
  uint32_t type;
  uint32_t length;
  const uint8_t* data;  // length bytes, all inside the file
  uint32_t next;        // offset of the following chunk
};

inline bool IsAsciiLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The chunk at pos: false when its length, type, data and CRC do not fit in the size bytes or a
// type byte is not an ASCII letter.
inline bool ReadChunk(const uint8_t* data, uint32_t size, uint32_t pos, ChunkView* chunk) {
  if (pos > size || size - pos < 12) return false;
  const uint8_t* p = data + pos;
  const uint32_t length = LoadU32BE(p);
  if (length > size - pos - 12) return false;
  for (int i = 4; i < 8; ++i)
    if (!IsAsciiLetter(p[i])) return false;
  chunk->type = LoadU32BE(p + 4);
  chunk->length = length;
  chunk->data = p + 8;
  // pos + 12 + length <= size < 2^32.
  chunk->next = pos + 12 + length;
  return true;
}

// A chunk that the end of the data cuts (a file cut short): its length and type are there but
// not all of its data and CRC. chunk then holds the data bytes that are there, and next is the
// end of the data. False when even the length and type are missing or the type is not letters.
inline bool ReadCutChunk(const uint8_t* data, uint32_t size, uint32_t pos, ChunkView* chunk) {
  if (pos > size || size - pos < 8) return false;
  const uint8_t* p = data + pos;
  for (int i = 4; i < 8; ++i)
    if (!IsAsciiLetter(p[i])) return false;
  const uint32_t length = LoadU32BE(p);
  const uint32_t present = size - pos - 8;
  chunk->type = LoadU32BE(p + 4);
  chunk->length = length < present ? length : present;
  chunk->data = p + 8;
  chunk->next = size;
  return true;
}

// The seven Adam7 passes: start column and row, column and row step.
struct Adam7Pass {
  uint32_t x0, y0, dx, dy;
};
inline constexpr Adam7Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Columns (or rows) of a pass over an extent of n.
inline uint32_t PassExtent(uint32_t n, uint32_t start, uint32_t step) {
  return n > start ? (n - start + step - 1) / step : 0;
}

// Bytes of one filtered row without its filter byte.
inline uint64_t PackedRowBytes(uint32_t width, uint32_t bitsPerPixel) {
  return (uint64_t{bitsPerPixel} * width + 7) / 8;
}
// Bytes of a filtered pass, a filter byte per row included.
inline uint64_t FilteredPassSize(uint32_t width, uint32_t height, uint32_t bitsPerPixel) {
  return uint64_t{height} * (1 + PackedRowBytes(width, bitsPerPixel));
}

// Deflate never expands more than 1032 to 1 (a 258-byte match in two bits); a stream that must
// produce more than that from its bytes cannot be complete.
inline constexpr uint64_t kMaxInflateRatio = 1032;
inline constexpr uint64_t kInflateSlack = 2048;

}  // namespace png
