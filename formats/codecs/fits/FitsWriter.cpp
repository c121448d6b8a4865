// Writing FITS pictures: one 2880-byte header block of cards, then the rows from the picture's
// last row to its first as big-endian samples (8-bit, signed 16-bit with the 32768 offset, or
// 32-bit floats), padded with zeros to a whole 2880-byte record as the FITS standard asks. 16-bit
// files name their offset in a "BZERO" card. The mandatory cards are in the standard's fixed
// format, and every header byte is printable ASCII, so that FITS software takes the file.
#include <cstdio>
#include <cstring>
#include <new>

#include "core/text/TextConvert.h"
#include "core/text/TextParse.h"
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

// A card in the standard's fixed format, as the mandatory keywords must be: a logical or integer
// value right-justified to column 30, the comment after it.
void PutFixedCard(uint8_t* card, const char* key, const char* value, const char* comment) {
  char field[96];
  std::snprintf(field, sizeof field, "%20s", value);
  PutCard(card, key, field, comment);
}

// Header text is printable ASCII only: Latin-1 letters become their base letters, other
// characters outside 0x20..0x7E a question mark.
char AsciiOf(uint8_t c) {
  static constexpr char kLatin1Letters[] =
      "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYTsaaaaaaaceeeeiiiidnooooo/ouuuuyty";
  static_assert(sizeof kLatin1Letters == 65);
  if (c >= 0x20 && c <= 0x7E) return static_cast<char>(c);
  if (c == 0xA0) return ' ';
  if (c >= 0xC0) return kLatin1Letters[c - 0xC0];
  return '?';
}

// The text field narrowed to printable ASCII (at most capacity - 1 bytes); false when absent or
// empty.
bool NarrowField(rgITextInfo* info, TextField field, char* out, size_t capacity) {
  if (!info || !info->Has(field)) return false;
  const char16_t* text = info->Get(field);
  if (!text || !text[0]) return false;
  Utf16ToCp1252(out, text, capacity, -1);
  for (char* c = out; *c; ++c) *c = AsciiOf(static_cast<uint8_t>(*c));
  return out[0] != 0;
}

// A string card: the text between quotes from column 11, a quote inside it doubled as the
// standard asks; the text is cut so that the closing quote still fits on the card.
void PutStringCard(uint8_t* card, const char* key, const char* text) {
  char value[kCardSize];
  size_t n = 0;
  value[n++] = '\'';
  for (const char* c = text; *c; ++c) {
    const size_t need = *c == '\'' ? 2 : 1;
    if (n + need + 1 > 70) break;
    value[n++] = *c;
    if (*c == '\'') value[n++] = '\'';
  }
  value[n++] = '\'';
  value[n] = 0;
  PutCard(card, key, value, nullptr);
}

// A date text as the standard's DATE value, "YYYY-MM-DD" or "YYYY-MM-DDThh:mm:ss"; false when
// the text is no date.
bool FitsDate(const char16_t* text, char* out, size_t capacity) {
  DateTimeRecord d;
  if (!text || !ParseDateTime(&d, text) || d.year < 0 || d.year > 9999) return false;
  if (d.timePresent && d.hour >= 0 && d.hour < 24)
    std::snprintf(out, capacity, "%04d-%02d-%02dT%02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                  d.minute, d.second);
  else
    std::snprintf(out, capacity, "%04d-%02d-%02d", d.year, d.month, d.day);
  return true;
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
  PutFixedCard(card, "SIMPLE", "T", "Standard FITS file");
  card += kCardSize;
  PutFixedCard(card, "BITPIX", sampleBytes == 4 ? "-32" : (sampleBytes == 2 ? "16" : "8"),
               "No. of bits per pixel");
  card += kCardSize;
  PutFixedCard(card, "NAXIS", "2", "No. of axes in matrix");
  card += kCardSize;
  std::snprintf(value, sizeof value, "%u", width);
  PutFixedCard(card, "NAXIS1", value, "No. of pixels in X");
  card += kCardSize;
  std::snprintf(value, sizeof value, "%u", height);
  PutFixedCard(card, "NAXIS2", value, "No. of pixels in Y");
  card += kCardSize;
  if (sampleBytes == 2) {
    // The samples are stored as signed numbers (value - 32768); without naming that offset every
    // other reader would take mid-grey for 0.
    PutFixedCard(card, "BZERO", "32768", "Offset of the signed samples");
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
    if (t.field == TF_DATECREATED) {
      // FITS software checks the form of a DATE value; a text that is no date is left out.
      if (!info || !info->Has(t.field) || !FitsDate(info->Get(t.field), text, sizeof text))
        continue;
    } else if (!NarrowField(info, t.field, text, sizeof text)) {
      continue;
    }
    PutStringCard(card, t.key, text);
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
  // The data fill up a whole record; the fill is zeros.
  const uint64_t dataBytes = uint64_t{width} * height * sampleBytes;
  WriteZeros(static_cast<size_t>((kBlockSize - dataBytes % kBlockSize) % kBlockSize));
  return RG_OK;
}
