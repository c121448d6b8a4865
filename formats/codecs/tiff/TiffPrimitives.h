// Small routines shared by everything that reads or writes TIFF structures: value readers and the
// header check, the ASCII tag table and list, rationals, and the LZW coder.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/foundation/EngineResult.h"
#include "core/text/TextInfo.h"
#include "formats/framework/ByteOrder.h"

class rgImage;

// Value readers (formats/framework/ByteOrder.h) chosen by the file's byte order.
using ReadU16Fn = uint16_t (*)(const uint8_t*& cursor);
using ReadU32Fn = uint32_t (*)(const uint8_t*& cursor);

// Reads the byte-order mark and the 42 (4 bytes, which the caller guarantees). Any output may be
// null. RG_E_UNKNOWNFORMAT for a bad byte-order mark, RG_E_UNSUPPORTED for another magic number.
EngineResult CheckTiffHeader(const uint8_t*& cursor, ReadU16Fn* read16, ReadU32Fn* read32,
                             bool* bigEndian);

// Reads the offset at cursor (4 bytes, guaranteed by the caller), then count rationals at
// tiffStart + offset as floats. False unless every value lies inside [tiffStart, dataEnd).
bool ReadRationals(float* out, uint32_t count, const uint8_t* cursor, const uint8_t* tiffStart,
                   const uint8_t* dataEnd, ReadU32Fn read32, bool isSigned);

// The ASCII tag table: tag to field (38 = none), field to tag (0 = none).
TextField TiffTagToField(uint16_t tag);
uint16_t FieldToTiffTag(TextField field);

// How the text of an "ASCII" tag is read: as UTF-8 when it is well-formed UTF-8 with non-ASCII
// bytes (what current cameras, phones and editors write), else as Windows-1252 (older files).
// length counts the bytes that belong to the value (0: NUL-terminated).
RawTextKind AsciiTagTextKind(const char* data, uint32_t length);

// Stores an ASCII tag's text (borrowed; see AsciiTagTextKind) into its field unless that field
// is set. length counts the bytes that belong to the value (0: NUL-terminated).
void SetAsciiTagField(rgFileTextInfo* info, uint16_t tag, const char* data, uint32_t length);

// ASCII values to write, built from an image's text fields.
struct AsciiTagEntry {
  uint16_t tag;
  char* data;          // NUL-terminated UTF-8 (the date: ASCII), owned by the list
  uint32_t count;      // bytes including the NUL (and NUL padding to 5)
  uint32_t storedSize; // count rounded up to even
};
struct AsciiTagList {
  uint32_t count = 0;
  AsciiTagEntry entries[16] = {};
  AsciiTagList() = default;
  ~AsciiTagList();
  AsciiTagList(const AsciiTagList&) = delete;
  AsciiTagList& operator=(const AsciiTagList&) = delete;
  void Reset();
};
void BuildAsciiTagList(AsciiTagList* list, const rgImage* image);
void BuildAsciiTagList(AsciiTagList* list, rgITextInfo* info);

// Names of the TIFF orientation values 1 to 8; null for any other value.
const char16_t* GetTiffOrientationName(uint32_t value);

// LZW (TIFF variant: MSB-first codes, clear 256, end 257, widths 9 to 12).
//
// The encoder finds each string (a known string plus one byte) in a table indexed directly by the
// known string's code and the byte, so a lookup is one load whatever the data, with no probing.
// An entry counts only while the code it names points back at it: clearing the table resets the
// back links of the codes in use (a few kilobytes) and leaves the 2 MB table as it is.
struct LzwContext {
  uint16_t child[4096 * 256];  // code of string `prefix` + byte at [prefix << 8 | byte]
  uint32_t childSlot[4096];    // the child index of each code in use; all ones: none
  uint32_t width;
  uint32_t largestCode;
  uint32_t nextCode;
  uint32_t bitBuffer;
  uint32_t bitCount;
  uint32_t prefix;  // 0xFFFF: none pending
  uint64_t inputCount;
  uint64_t outputBits;
  uint64_t checkPoint;
  uint64_t bestRatio;
};
// The context is large (about 2 MB): allocate it on the heap.
void LzwEncoder(LzwContext* ctx);
void LzwClearTable(LzwContext* ctx);
// The output must have room for the compressed block: inputLength * 3 / 2 + 8 bytes always do.
uint8_t* LzwEncode(LzwContext* ctx, uint8_t* out, const uint8_t* in, size_t inputLength);
// Writes the pending code and the end code (at most 5 bytes); returns the end of the output.
uint8_t* LzwFlush(LzwContext* ctx, uint8_t* out);
// Decodes one strip; returns the number of input bytes used. produced (when given) receives the
// number of output bytes decoded; up to 7 bytes after them may have been written as well (the
// rest of the output is left).
size_t LzwDecode(uint8_t* out, const uint8_t* in, size_t outputLength, size_t inputLength,
                 size_t* produced = nullptr);
