// Reading portable any-maps.
//
// Header: "P", the type character, then decimal numbers separated by anything that is not a
// digit ("#" starts a comment to the end of the line). Each header number is looked for within
// 256 bytes of the current position; one that is missing or cut off there reads as 1.
//
// Float maps follow the format's own definition: the scale's sign gives the byte order (negative
// little-endian, positive big-endian) and rows are stored from the bottom up.
//
// Binary pixel data that end early keep their complete rows; text data that end early keep the
// samples read. The rest of the image stays as it was made (zero) and the result is 0x80040208.
#include <cstring>

#include "core/pixel/RowConvert.h"
#include "formats/codecs/pnm/PnmCodec.h"
#include "formats/framework/PassedRows.h"

namespace {

constexpr uint32_t kProgressRows = 32;
constexpr uint64_t kHeaderWindow = 256;
constexpr uint32_t kMaxDigits = 32;

inline bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

void ReportRows(rgIProgress* progress, uint32_t done, uint32_t total) {
  if (progress && done % kProgressRows == 0) progress->Progress(done, total);
}

// Skips to the next byte that can start the float map's scale (a digit, sign or point), skipping
// comments, then over the scale's text. *negative receives its sign. False when none is found
// before end.
bool ReadScale(const uint8_t* d, uint64_t* pos, uint64_t end, bool* negative) {
  uint64_t p = *pos;
  while (p < end) {
    const uint8_t c = d[p];
    if (c == '#') {
      while (p < end && d[p] != '\n' && d[p] != '\r') ++p;
      continue;
    }
    if (IsDigit(c) || c == '-' || c == '+' || c == '.') break;
    ++p;
  }
  if (p >= end) {
    *pos = p;
    return false;
  }
  *negative = d[p] == '-';
  while (p < end && (IsDigit(d[p]) || d[p] == '-' || d[p] == '+' || d[p] == '.' || d[p] == 'e' ||
                     d[p] == 'E'))
    ++p;
  *pos = p;
  return true;
}

}  // namespace

bool pnm::ReadNumber(const uint8_t* d, uint64_t* pos, uint64_t end, uint64_t fileEnd,
                     uint32_t maxDigits, uint32_t* value) {
  uint64_t p = *pos;
  while (p < end && !IsDigit(d[p])) {
    if (d[p] == '#') {
      while (p < end && d[p] != '\n' && d[p] != '\r') ++p;
    } else {
      ++p;
    }
  }
  if (p >= end) {
    *pos = p;
    return false;
  }
  uint64_t v = 0;
  uint32_t digits = 0;
  while (p < end && digits < maxDigits && IsDigit(d[p])) {
    v = v * 10 + (d[p] - '0');
    if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
    ++p;
    ++digits;
  }
  *pos = p;
  // Digits that run into the window's end (short of the file's end) may have been cut.
  if (digits < maxDigits && p == end && end < fileEnd) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// ---- header ------------------------------------------------------------------------------------

EngineResult rg_pnm_Reader::ReadHeader(const uint8_t* /*abortFlag*/) {
  const uint8_t* d = Data();
  const uint64_t size = Size();
  if (!d || size < 4 || d[0] != 'P') return RG_E_UNKNOWNFORMAT;
  type_ = static_cast<char>(d[1]);

  uint64_t pos = 2;
  auto headerNumber = [&]() -> uint32_t {
    const uint64_t end = size - pos < kHeaderWindow ? size : pos + kHeaderWindow;
    uint32_t v = 0;
    return pnm::ReadNumber(d, &pos, end, size, kMaxDigits, &v) ? v : 1;
  };

  const char16_t* compression = u"None";
  wide_ = false;
  float_ = false;
  littleEndian_ = true;
  maxValue_ = 0;
  alphaMode_ = AM_NONE;
  switch (type_) {
    case '1': case '4':
      compression = type_ == '1' ? u"Ascii" : u"None";
      bitsPerPixel_ = 1;
      pixelFormat_ = PF_L;
      colorModel_ = CM_K;
      break;
    case '2': case '5':
      compression = type_ == '2' ? u"Ascii" : u"None";
      bitsPerPixel_ = 8;
      pixelFormat_ = PF_L;
      colorModel_ = CM_L;
      break;
    case '3': case '6':
      compression = type_ == '3' ? u"Ascii" : u"None";
      bitsPerPixel_ = 24;
      pixelFormat_ = PF_BGRA;
      colorModel_ = CM_RGB;
      break;
    case 'F': case 'f':
      compression = u"Float";
      float_ = true;
      bitsPerPixel_ = type_ == 'F' ? 96 : 32;
      pixelFormat_ = type_ == 'F' ? PF_FBGRA : PF_FL;
      colorModel_ = type_ == 'F' ? CM_RGB : CM_L;
      break;
    default:
      return RG_E_UNSUPPORTED;
  }

  const uint32_t width = headerNumber();
  const uint32_t height = headerNumber();
  if (type_ == '2' || type_ == '3' || type_ == '5' || type_ == '6') {
    maxValue_ = headerNumber();
    if (maxValue_ > 65535) return RG_E_UNSUPPORTED;
    if (maxValue_ > 255) {
      // Text samples are stored as bytes: only the binary types have a 16-bit form.
      if (type_ == '2' || type_ == '3') return RG_E_UNSUPPORTED;
      wide_ = true;
      pixelFormat_ = type_ == '5' ? PF_WL : PF_WBGRA;
      bitsPerPixel_ = type_ == '5' ? 16 : 48;
    }
  } else if (float_) {
    const uint64_t end = size - pos < kHeaderWindow ? size : pos + kHeaderWindow;
    bool negative = true;
    if (ReadScale(d, &pos, end, &negative)) littleEndian_ = negative;
  }
  EngineResult r = CheckImageDimensions(width, height);
  if (Failed(r)) return r;
  width_ = width;
  height_ = height;
  SetRawField(TF_COMPRESSION, compression, 0, RAW_UTF16);

  // The pixel data begin behind one white-space byte and any further line ends, as long as the
  // bytes left still hold all the pixel data (which may begin with a line-end value).
  const bool text = type_ == '1' || type_ == '2' || type_ == '3';
  const uint64_t need = text ? 0 : BinaryRowBytes() * height_;
  if (pos < size && (d[pos] == ' ' || d[pos] == '\t' || d[pos] == '\r' || d[pos] == '\n'))
    ++pos;
  while (pos < size && (d[pos] == '\r' || d[pos] == '\n') && size - pos > need) ++pos;
  dataOffset_ = static_cast<uint32_t>(pos);

  // Bitmaps are unpacked a whole byte at a time.
  minStride_ = (type_ == '1' || type_ == '4') ? ((width_ + 7) & ~7u) : 0;
  return RG_OK;
}

uint64_t rg_pnm_Reader::BinaryRowBytes() const {
  const uint64_t w = width_;
  switch (type_) {
    case '4': return (w + 7) / 8;
    case '5': return w * (wide_ ? 2 : 1);
    case '6': return w * (wide_ ? 6 : 3);
    case 'F': return w * 12;
    case 'f': return w * 4;
    default: return 0;
  }
}

// ---- pixels ------------------------------------------------------------------------------------

EngineResult rg_pnm_Reader::Decode(rgImage* image, bool /*reduced*/, rgIProgress* progress,
                                   const uint8_t* abortFlag) {
  if (!image || image->Format() != pixelFormat_ || image->Width() != width_ ||
      image->Height() != height_ || !Data())
    return RG_E_INVALIDARG;
  if (type_ == '1' || type_ == '2' || type_ == '3') return DecodeText(image, progress, abortFlag);
  return DecodeBinary(image, progress, abortFlag);
}

EngineResult rg_pnm_Reader::DecodeText(rgImage* image, rgIProgress* progress,
                                       const uint8_t* abortFlag) {
  const uint8_t* d = Data();
  const uint64_t size = Size();
  uint64_t pos = dataOffset_;
  const uint32_t digits = type_ == '1' ? 1 : kMaxDigits;
  const uint32_t channels = type_ == '3' ? 3 : 1;
  for (uint32_t y = 0; y < height_; ++y) {
    if (IsAbortSet(abortFlag)) return RG_OK;
    uint8_t* row = image->RowBytes(y);
    for (uint32_t x = 0; x < width_; ++x) {
      uint8_t s[3];
      for (uint32_t c = 0; c < channels; ++c) {
        uint32_t v = 0;
        // The data ended: what was read stays, the rest of the image as it was.
        if (!pnm::ReadNumber(d, &pos, size, size, digits, &v)) return RG_E_CORRUPT;
        s[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
      }
      if (channels == 1) {
        row[x] = s[0];
      } else {
        uint8_t* px = row + 4 * static_cast<size_t>(x);
        px[0] = s[2];
        px[1] = s[1];
        px[2] = s[0];
        px[3] = 255;
      }
    }
    ReportRows(progress, y + 1, height_);
  }
  return RG_OK;
}

EngineResult rg_pnm_Reader::DecodeBinary(rgImage* image, rgIProgress* progress,
                                         const uint8_t* abortFlag) {
  const uint64_t size = Size();
  const uint64_t rowBytes = BinaryRowBytes();
  const uint64_t available = dataOffset_ < size ? size - dataOffset_ : 0;
  const uint64_t complete = rowBytes ? available / rowBytes : 0;
  const uint32_t rows = complete < height_ ? static_cast<uint32_t>(complete) : height_;
  const uint8_t* src = Data() + dataOffset_;
  const bool swapFloats = !littleEndian_;
  PassedRows passed(GetSource(), dataOffset_, rowBytes);
  for (uint32_t i = 0; i < rows; ++i) {
    if (IsAbortSet(abortFlag)) return RG_OK;
    const uint8_t* in = src + i * rowBytes;
    // Float maps hold their rows from the bottom up.
    uint8_t* out = image->RowBytes(float_ ? height_ - 1 - i : i);
    switch (type_) {
      case '4':
        Unpack1BitIndices(out, in, width_);
        break;
      case '5':
        if (wide_)
          CopySamples16(out, in, width_, 1, true);
        else
          std::memcpy(out, in, width_);
        break;
      case '6':
        if (wide_)
          ExpandWordRGBToBGRA(out, in, width_, true);
        else
          ExpandRGBToBGRA(out, in, width_);
        break;
      case 'F':
        ExpandFloatRGBToBGRA(out, in, width_, swapFloats);
        break;
      case 'f':
        CopySamples32(out, in, width_, 1, swapFloats);
        break;
      default:
        return RG_E_UNSUPPORTED;
    }
    passed.Done(i + 1);
    ReportRows(progress, i + 1, height_);
  }
  return rows < height_ ? RG_E_CORRUPT : RG_OK;
}

uint64_t rg_pnm_Reader::LeastDataBytes(uint32_t width, uint32_t height) const {
  // Every pixel takes at least one byte (a digit, or a binary sample), except packed bitmaps.
  const uint64_t pixels = uint64_t{width} * height;
  return type_ == '4' ? pixels / 8 : pixels;
}

uint64_t rg_pnm_Reader::HeldDataBytes() const {
  const uint64_t size = Size();
  return dataOffset_ < size ? size - dataOffset_ : 0;
}
