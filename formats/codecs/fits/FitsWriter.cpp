// Writing FITS pictures: one 2880-byte header block of cards, then the rows from the picture's
// last row to its first as big-endian samples (8-bit, signed 16-bit with the 32768 offset, or
// 32-bit floats). 16-bit files name their offset in a "BZERO" card.
#include <cstdio>
#include <cstring>
#include <new>

#include "core/text/TextConvert.h"
#include "formats/codecs/fits/FitsCodec.h"

using fits::kBlockSize;
using fits::kCardSize;

namespace {

// Lays out one card at card (80 bytes, already blank): the key from column 1; with a value "="
// in column 9 and the value from column 11, cut to 70 characters; with a comment " / " and the
// comment, cut at the card's end.
void PutCard(uint8_t* card, const char* key, const char* value, const char* comment) {
  std::memcpy(card, key, std::strlen(key) < 8 ? std::strlen(key) : 8);
  size_t pos = 8;
  if (value) {
    card[8] = '=';
    pos = 10;
    size_t n = std::strlen(value);
    if (n > 70) n = 70;
    std::memcpy(card + pos, value, n);
    pos += n;
  }
  if (comment) {
    const char* sep = " / ";
    for (const char* c = sep; *c && pos < kCardSize; ++c) card[pos++] = static_cast<uint8_t>(*c);
    for (const char* c = comment; *c && pos < kCardSize; ++c) card[pos++] = static_cast<uint8_t>(*c);
  }
}

// The text field narrowed to 8-bit (at most capacity - 1 bytes); false when absent or empty.
bool NarrowField(rgITextInfo* info, TextField field, char* out, size_t capacity) {
  if (!info || !info->Has(field)) return false;
  const char16_t* text = info->Get(field);
  if (!text || !text[0]) return false;
  Utf16ToCp1252(out, text, capacity, -1);
  return out[0] != 0;
}

}  // namespace

EngineResult rg_fits_Writer::WriteImage(rgImage* image, const char16_t* /*optionName*/,
                                        ColorFormat /*flag*/, uint32_t /*bitsPerPixel*/,
                                        int32_t /*optionValue*/, int32_t /*passThrough*/) {
  if (!image) return RG_E_INVALIDARG;
  size_t sampleBytes = 0;
  if (image->GetIImage_fL())
    sampleBytes = 4;
  else if (image->GetIImage_wL())
    sampleBytes = 2;
  else if (image->GetIImage_L())
    sampleBytes = 1;
  else
    return RG_E_INVALIDARG;
  const uint32_t width = image->Width();
  const uint32_t height = image->Height();

  uint8_t block[kBlockSize];
  std::memset(block, ' ', sizeof block);
  uint8_t* card = block;
  char value[96];
  PutCard(card, "SIMPLE", "T", "Standard FITS file");
  card += kCardSize;
  PutCard(card, "BITPIX", sampleBytes == 4 ? "-32" : (sampleBytes == 2 ? "16" : "8"),
          "No. of bits per pixel");
  card += kCardSize;
  PutCard(card, "NAXIS", "2", "No. of axes in matrix");
  card += kCardSize;
  std::snprintf(value, sizeof value, "%u", width);
  PutCard(card, "NAXIS1", value, "No. of pixels in X");
  card += kCardSize;
  std::snprintf(value, sizeof value, "%u", height);
  PutCard(card, "NAXIS2", value, "No. of pixels in Y");
  card += kCardSize;
  if (sampleBytes == 2) {
    // The samples are stored as signed numbers (value - 32768); without naming that offset every
    // other reader would take mid-grey for 0.
    PutCard(card, "BZERO", "32768", "Offset of the signed samples");
    card += kCardSize;
  }

  rgITextInfo* info = image->GetTextInfo();
  struct Text {
    const char* key;
    TextField field;
  };
  static constexpr Text kTexts[] = {{"OBJECT", TF_TITLE},
                                    {"AUTHOR", TF_AUTHOR},
                                    {"OBSERVER", TF_SOURCE},
                                    {"DATE", TF_DATECREATED}};
  for (const Text& t : kTexts) {
    char text[80];
    if (!NarrowField(info, t.field, text, sizeof text)) continue;
    std::snprintf(value, sizeof value, "'%s'", text);
    PutCard(card, t.key, value, nullptr);
    card += kCardSize;
  }
  char comment[71];
  if (NarrowField(info, TF_COMMENT, comment, sizeof comment)) {
    std::memcpy(card, "COMMENT", 7);
    std::memcpy(card + 8, comment, std::strlen(comment));
    card += kCardSize;
  }
  std::memcpy(card, "END", 3);
  WriteBytes(block, sizeof block);

  uint8_t* row = nullptr;
  if (sampleBytes > 1) {
    row = new (std::nothrow) uint8_t[size_t{width} * sampleBytes];
    if (!row) return RG_E_OUTOFMEMORY;
  }
  for (uint32_t i = 0; i < height; ++i) {
    const uint8_t* src = image->RowBytes(height - 1 - i);
    if (sampleBytes == 1) {
      WriteBytes(src, width);
      continue;
    }
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* out = row + size_t{x} * sampleBytes;
      if (sampleBytes == 2) {
        uint16_t v;
        std::memcpy(&v, src + 2 * size_t{x}, 2);
        v ^= 0x8000u;  // value - 32768 as a signed number
        out[0] = static_cast<uint8_t>(v >> 8);
        out[1] = static_cast<uint8_t>(v);
      } else {
        uint32_t v;
        std::memcpy(&v, src + 4 * size_t{x}, 4);
        out[0] = static_cast<uint8_t>(v >> 24);
        out[1] = static_cast<uint8_t>(v >> 16);
        out[2] = static_cast<uint8_t>(v >> 8);
        out[3] = static_cast<uint8_t>(v);
      }
    }
    WriteBytes(row, size_t{width} * sampleBytes);
  }
  delete[] row;
  return RG_OK;
}
