// Reading FITS pictures: the header cards up to "END", then the first plane of the primary array
// (big-endian samples, the bottom row first). A file that ends inside the data keeps the rows it
// holds; the rows not reached are 0 and the decode reports 0x80040208. A file whose first plane
// is whole but whose further planes are cut is reported the same way.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/pixel/RowConvert.h"
#include "core/text/TextConvert.h"
#include "formats/codecs/fits/FitsCodec.h"
#include "formats/framework/ByteOrder.h"

using fits::kBlockSize;
using fits::kCardSize;

namespace {

constexpr uint32_t kProgressRows = 16;

// The value text of a card: from the first non-blank of columns 11-80 (none: empty). Only when
// column 9 holds "=".
bool CardValue(const uint8_t* card, const uint8_t** value, size_t* length) {
  if (card[8] != '=') return false;
  size_t i = 10;
  while (i < kCardSize && card[i] == ' ') ++i;
  *value = card + i;
  *length = kCardSize - i;
  return true;
}

// A number value: an optional sign and decimal digits, ended by a blank, "/" or the card's end.
// False for anything else or a magnitude beyond 2^40.
bool CardInteger(const uint8_t* card, int64_t* out) {
  const uint8_t* v;
  size_t n;
  if (!CardValue(card, &v, &n) || n == 0) return false;
  size_t i = 0;
  bool negative = false;
  if (v[0] == '+' || v[0] == '-') {
    negative = v[0] == '-';
    ++i;
  }
  if (i >= n || v[i] < '0' || v[i] > '9') return false;
  int64_t value = 0;
  for (; i < n && v[i] >= '0' && v[i] <= '9'; ++i) {
    value = value * 10 + (v[i] - '0');
    if (value > (int64_t{1} << 40)) return false;
  }
  if (i < n && v[i] != ' ' && v[i] != '/') return false;
  *out = negative ? -value : value;
  return true;
}

// A string value: the text between the first "'" of columns 11-80 and the next single "'" (or the
// card's end). A doubled "''" inside it stands for one quote: then escaped is set and the text is
// to be read without the doubling. The length may include trailing blanks (the text field trims
// them).
bool CardString(const uint8_t* card, const uint8_t** text, size_t* length, bool* escaped) {
  if (card[8] != '=') return false;
  const void* q = std::memchr(card + 10, '\'', kCardSize - 10);
  if (!q) return false;
  const uint8_t* start = static_cast<const uint8_t*>(q) + 1;
  const uint8_t* c = start;
  *escaped = false;
  for (; c < card + kCardSize; ++c) {
    if (*c != '\'') continue;
    if (c + 1 == card + kCardSize || c[1] != '\'') break;
    *escaped = true;
    ++c;
  }
  *text = start;
  *length = static_cast<size_t>(c - start);
  return true;
}

// Sets field from a string value whose doubled quotes stand for one quote (a copy is stored).
void SetEscapedString(rgFileTextInfo* info, TextField field, const uint8_t* text, size_t length) {
  char plain[kCardSize + 1];
  size_t n = 0;
  for (size_t i = 0; i < length && n < kCardSize; ++i) {
    plain[n++] = static_cast<char>(text[i]);
    if (text[i] == '\'' && i + 1 < length && text[i + 1] == '\'') ++i;
  }
  while (n > 0 && plain[n - 1] == ' ') --n;
  plain[n] = 0;
  char16_t wide[kCardSize + 1];
  if (n && Cp1252ToUtf16(wide, plain, kCardSize + 1, -1)) info->Set(field, wide);
}

}  // namespace

namespace fits {

bool CardKeyIs(const uint8_t* card, const char* key) {
  size_t n = 0;
  while (n < 8 && card[n] != ' ') ++n;
  return std::strlen(key) == n && std::memcmp(card, key, n) == 0;
}

}  // namespace fits

EngineResult rg_fits_Reader::ReadHeader(const uint8_t* /*abortFlag*/) {
  const uint8_t* p = Data();
  const size_t size = Size();
  if (!p || size < kCardSize) return RG_E_UNKNOWNFORMAT;
  if (!fits::CardKeyIs(p, "SIMPLE")) return RG_E_UNKNOWNFORMAT;
  const uint8_t* v;
  size_t n;
  if (!CardValue(p, &v, &n) || n == 0 || v[0] != 'T' || (n > 1 && v[1] != ' ' && v[1] != '/'))
    return RG_E_UNSUPPORTED;

  sampleBits_ = 0;
  float_ = false;
  int64_t width = 0, height = 0;
  uint64_t planes = 1;
  bool ended = false;
  size_t pos = kCardSize;
  for (; pos + kCardSize <= size; pos += kCardSize) {
    const uint8_t* card = p + pos;
    if (fits::CardKeyIs(card, "END")) {
      ended = true;
      pos += kCardSize;
      break;
    }
    int64_t number = 0;
    if (fits::CardKeyIs(card, "BITPIX")) {
      if (!CardInteger(card, &number)) return RG_E_UNSUPPORTED;
      switch (number) {
        case 8: case 16: case 32: sampleBits_ = static_cast<uint32_t>(number); float_ = false; break;
        case -32: case -64: sampleBits_ = static_cast<uint32_t>(-number); float_ = true; break;
        default: return RG_E_UNSUPPORTED;
      }
    } else if (fits::CardKeyIs(card, "NAXIS")) {
      if (!CardInteger(card, &number) || number < 2) return RG_E_UNSUPPORTED;
    } else if (fits::CardKeyIs(card, "NAXIS1") || fits::CardKeyIs(card, "NAXIS2")) {
      if (!CardInteger(card, &number) || number <= 0) return RG_E_UNSUPPORTED;
      (card[5] == '1' ? width : height) = number;
    } else if (std::memcmp(card, "NAXIS", 5) == 0 && card[5] >= '3' && card[5] <= '9') {
      // A further axis (NAXIS3 ... NAXIS999): the array holds that many planes of the picture.
      if (CardInteger(card, &number) && number > 0) {
        planes = planes * static_cast<uint64_t>(number);
        if (planes > (uint64_t{1} << 40)) planes = uint64_t{1} << 40;
      }
    } else {
      struct Text {
        const char* key;
        TextField field;
      };
      static constexpr Text kTexts[] = {{"OBJECT", TF_TITLE},    {"ORIGIN", TF_SOURCE},
                                        {"OBSERVER", TF_SOURCE}, {"AUTHOR", TF_AUTHOR},
                                        {"DATE", TF_DATECREATED}};
      for (const Text& t : kTexts) {
        const uint8_t* text;
        size_t length;
        bool escaped;
        if (!fits::CardKeyIs(card, t.key) || !CardString(card, &text, &length, &escaped) ||
            !length)
          continue;
        if (escaped)
          SetEscapedString(this, t.field, text, length);
        else
          SetRawField(t.field, text, static_cast<uint32_t>(length), RAW_CP1252);
      }
    }
  }
  if (uint64_t(width) * uint64_t(height) * sampleBits_ == 0 || !ended) return RG_E_CORRUPT;
  const EngineResult r = CheckImageDimensions(uint64_t(width), uint64_t(height));
  if (Failed(r)) return r;

  const uint64_t start = (uint64_t{pos} + kBlockSize - 1) / kBlockSize * kBlockSize;
  dataOffset_ = start < size ? static_cast<uint32_t>(start) : static_cast<uint32_t>(size);
  width_ = static_cast<uint32_t>(width);
  height_ = static_cast<uint32_t>(height);
  planes_ = planes;
  bitsPerPixel_ = sampleBits_;
  pixelFormat_ = float_ ? PF_FL : (sampleBits_ > 8 ? PF_WL : PF_L);
  colorModel_ = CM_L;
  alphaMode_ = AM_NONE;
  hasPalette_ = 0;
  return RG_OK;
}

EngineResult rg_fits_Reader::Decode(rgImage* image, bool /*reduced*/, rgIProgress* progress,
                                    const uint8_t* abortFlag) {
  if (!image || image->Width() != width_ || image->Height() != height_ || !Data())
    return RG_E_INVALIDARG;
  const bool ok = float_ ? image->GetIImage_fL() != nullptr
                         : (sampleBits_ > 8 ? image->GetIImage_wL() != nullptr
                                            : image->GetIImage_L() != nullptr);
  if (!ok) return RG_E_COLORFORMAT;

  const size_t sampleBytes = sampleBits_ / 8;
  const size_t rowBytes = size_t{width_} * sampleBytes;
  const size_t available = Size() - dataOffset_;
  const uint64_t rowsHeld = rowBytes ? available / rowBytes : 0;
  const uint8_t* src = Data() + dataOffset_;
  for (uint32_t i = 0; i < height_; ++i) {
    uint8_t* dst = image->RowBytes(height_ - 1 - i);
    if (i >= rowsHeld) {
      std::memset(dst, 0, size_t{width_} * BytesPerPixel(image->Format()));
    } else {
      const uint8_t* row = src + size_t{i} * rowBytes;
      if (!float_ && sampleBits_ == 8) {
        std::memcpy(dst, row, width_);
      } else if (!float_) {
        // Signed big-endian samples (their upper half for 32 bits) made unsigned.
        uint16_t* out = reinterpret_cast<uint16_t*>(dst);
        for (uint32_t x = 0; x < width_; ++x) {
          const uint8_t* s = row + x * sampleBytes;
          out[x] = static_cast<uint16_t>(LoadU16BE(s) ^ 0x8000u);
        }
      } else if (sampleBits_ == 32) {
        CopySamples32(dst, row, width_, 1, true);
      } else {
        float* out = reinterpret_cast<float*>(dst);
        for (uint32_t x = 0; x < width_; ++x) {
          const uint8_t* s = row + size_t{x} * 8;
          const uint64_t bits = LoadU64BE(s);
          double d;
          std::memcpy(&d, &bits, 8);
          // Beyond the float range the value becomes infinite (NaN stays NaN).
          if (d > FLT_MAX) d = HUGE_VAL;
          if (d < -FLT_MAX) d = -HUGE_VAL;
          out[x] = static_cast<float>(d);
        }
      }
    }
    if (progress && ((i + 1) % kProgressRows == 0 || i + 1 == height_))
      progress->Progress(i + 1, height_);
    if (IsAbortSet(abortFlag)) return RG_OK;
  }
  if (rowsHeld < height_) return RG_E_CORRUPT;
  // The whole array: every plane (at most 2^40 planes of at most 2^31 pixels of 8 bytes, so the
  // product is compared by division).
  const uint64_t planeBytes = uint64_t{height_} * rowBytes;
  if (planes_ > 1 && available / planeBytes < planes_) return RG_E_CORRUPT;
  return RG_OK;
}

uint64_t rg_fits_Reader::LeastDataBytes(uint32_t width, uint32_t height) const {
  // Uncompressed: one sample per pixel.
  return uint64_t{width} * height * (sampleBits_ / 8);
}

uint64_t rg_fits_Reader::HeldDataBytes() const {
  const uint64_t size = Size();
  return dataOffset_ < size ? size - dataOffset_ : 0;
}
