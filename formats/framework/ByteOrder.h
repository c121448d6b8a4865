// Unsigned 16-, 24-, 32- and 64-bit values of either byte order in file data, shared by every
// reader and writer. LoadU*: the value at a fixed place. ReadU*: the value at a cursor, which
// moves past it. The caller guarantees the bytes exist. Inline: readers call them once per pixel
// in places.
#pragma once
#include <cstdint>

inline uint16_t LoadU16LE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint16_t LoadU16BE(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t LoadU24LE(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16);
}
inline uint32_t LoadU24BE(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) |
         static_cast<uint32_t>(p[2]);
}
inline uint32_t LoadU32LE(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint32_t LoadU32BE(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline uint64_t LoadU64BE(const uint8_t* p) {
  return static_cast<uint64_t>(LoadU32BE(p)) << 32 | LoadU32BE(p + 4);
}
// The byte order chosen at run time (TIFF's samples follow the file's order).
inline uint16_t LoadU16(const uint8_t* p, bool bigEndian) {
  return bigEndian ? LoadU16BE(p) : LoadU16LE(p);
}
inline uint32_t LoadU32(const uint8_t* p, bool bigEndian) {
  return bigEndian ? LoadU32BE(p) : LoadU32LE(p);
}

// The cursor moves past the value loaded from it (the argument is loaded before the move).
template <class T>
inline T MovePast(const uint8_t*& p, T value) {
  p += sizeof(T);
  return value;
}
inline uint16_t ReadU16LE(const uint8_t*& p) { return MovePast(p, LoadU16LE(p)); }
inline uint16_t ReadU16BE(const uint8_t*& p) { return MovePast(p, LoadU16BE(p)); }
inline uint32_t ReadU32LE(const uint8_t*& p) { return MovePast(p, LoadU32LE(p)); }
inline uint32_t ReadU32BE(const uint8_t*& p) { return MovePast(p, LoadU32BE(p)); }
