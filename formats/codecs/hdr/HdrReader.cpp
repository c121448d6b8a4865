// Reading Radiance RGBE pictures.
//
// The header is a series of text lines ended by the resolution line; every line is bounded by
// the mapped bytes. The rows that follow are unpacked one at a time into a row buffer and then
// turned into float BGRA. A file that ends inside its pixel data keeps the rows it holds; the
// rows not reached are black and the decode reports 0x80040208.
//
// The resolution line names the slow axis first and the fast one second: the stored rows run
// along the second axis. For the usual "-Y h +X w" that is a picture w wide and h high; for the
// column orders ("+X w -Y h" and the like) the stored picture is h wide and w high, and the
// orientation text tells how it is turned.
#include <cmath>
#include <cstring>
#include <new>

#include "formats/codecs/hdr/HdrCodec.h"
#include "formats/framework/ByteOrder.h"
#include "platform/System.h"
#include "platform/WString.h"

namespace {

constexpr uint32_t kProgressRows = 32;

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t'; }

// Whole, ASCII-case-insensitive comparison of [p, p + n) with text.
bool EqualsNoCase(const uint8_t* p, size_t n, const char* text) {
  return plat::EqualAsciiNoCase(std::string_view(reinterpret_cast<const char*>(p), n), text);
}

void Trim(const uint8_t*& p, size_t& n) {
  while (n && IsBlank(*p)) {
    ++p;
    --n;
  }
  while (n && IsBlank(p[n - 1])) --n;
}

// One token of the resolution line: sign, axis letter, blanks, decimal number.
bool ParseAxis(const uint8_t* line, size_t n, size_t& pos, bool& plus, char& axis,
               uint64_t& value) {
  while (pos < n && IsBlank(line[pos])) ++pos;
  if (pos + 2 > n) return false;
  if (line[pos] != '+' && line[pos] != '-') return false;
  plus = line[pos] == '+';
  const uint8_t a = plat::FoldAscii(line[pos + 1]);
  if (a != 'x' && a != 'y') return false;
  axis = static_cast<char>(a);
  pos += 2;
  while (pos < n && IsBlank(line[pos])) ++pos;
  if (pos >= n || line[pos] < '0' || line[pos] > '9') return false;
  value = 0;
  while (pos < n && line[pos] >= '0' && line[pos] <= '9') {
    // Anything beyond the size limits fails the size check; stop growing well before overflow.
    if (value < (uint64_t{1} << 40)) value = value * 10 + (line[pos] - '0');
    ++pos;
  }
  return true;
}

// The orientation text of a resolution line (null: normal).
const char16_t* OrientationText(char firstAxis, bool firstPlus, bool secondPlus) {
  if (firstAxis == 'y') {
    if (!firstPlus) return secondPlus ? nullptr : u"Mirrored";
    return secondPlus ? u"Bottom-Up" : u"Rotated 180";
  }
  if (!firstPlus) return secondPlus ? u"Rotated 90 & Bottom-Up" : u"Rotated 270";
  return secondPlus ? u"Rotated 90" : u"Rotated 270 & Bottom-Up";
}

// Channel factors 2^(E - 136) for every exponent byte (0 stays black).
struct ExponentTable {
  float scale[256];
  ExponentTable() {
    scale[0] = 0.0f;
    for (int e = 1; e < 256; ++e) scale[e] = std::ldexp(1.0f, e - 136);
  }
};

const ExponentTable& Exponents() {
  static const ExponentTable table;
  return table;
}

}  // namespace

namespace hdr {

bool UnpackRow(const uint8_t* src, size_t available, uint32_t width, uint8_t* row,
               size_t* used) {
  size_t pos = 0;
  if (width >= 8 && width <= 32767 && available >= 4 && src[0] == 2 && src[1] == 2 &&
      LoadU16BE(src + 2) == width) {
    pos = 4;
    for (uint32_t c = 0; c < 4; ++c) {
      uint32_t x = 0;
      while (x < width) {
        if (pos >= available) {
          *used = pos;
          return false;
        }
        const uint32_t code = src[pos++];
        if (code > 128) {
          uint32_t n = code - 128;
          if (pos >= available) {
            *used = pos;
            return false;
          }
          const uint8_t v = src[pos++];
          if (n > width - x) n = width - x;
          for (uint32_t i = 0; i < n; ++i) row[4 * static_cast<size_t>(x + i) + c] = v;
          x += n;
        } else if (code > 0) {
          // The literal bytes are taken whole; those beyond the row are not used.
          if (available - pos < code) {
            *used = pos;
            return false;
          }
          uint32_t n = code;
          if (n > width - x) n = width - x;
          for (uint32_t i = 0; i < n; ++i) row[4 * static_cast<size_t>(x + i) + c] = src[pos + i];
          pos += code;
          x += n;
        } else {
          // A packet of no bytes: the row is broken.
          *used = pos;
          return false;
        }
      }
    }
    *used = pos;
    return true;
  }

  // Flat pixels with repeat pixels 1, 1, 1, n.
  uint32_t x = 0;
  uint32_t shift = 0;
  uint8_t last[4] = {0, 0, 0, 0};  // a repeat before any pixel repeats black
  while (x < width) {
    if (available - pos < 4) {
      *used = pos;
      return false;
    }
    const uint8_t* p = src + pos;
    pos += 4;
    if (p[0] == 1 && p[1] == 1 && p[2] == 1) {
      uint64_t n = uint64_t{p[3]} << shift;
      if (n > width - x) n = width - x;
      for (uint64_t i = 0; i < n; ++i) std::memcpy(row + 4 * (x + i), last, 4);
      x += static_cast<uint32_t>(n);
      shift = shift == 16 ? 0 : shift + 8;
    } else {
      std::memcpy(last, p, 4);
      std::memcpy(row + 4 * static_cast<size_t>(x), p, 4);
      ++x;
      shift = 0;
    }
  }
  *used = pos;
  return true;
}

}  // namespace hdr

EngineResult rg_hdr_Reader::ReadHeader(const uint8_t* /*abortFlag*/) {
  const uint8_t* p = Data();
  const size_t size = Size();
  if (!p || size < 11) return RG_E_UNKNOWNFORMAT;
  if (std::memcmp(p, "#?RADIANCE", 10) != 0 && std::memcmp(p, "#?RGBE", 6) != 0)
    return RG_E_UNKNOWNFORMAT;

  uint8_t model = CM_RGB;
  size_t pos = 0;
  for (;;) {
    // Line ends and NUL bytes between lines are skipped.
    while (pos < size && (p[pos] == '\n' || p[pos] == '\r' || p[pos] == 0)) ++pos;
    if (pos >= size) return RG_E_UNKNOWNFORMAT;
    if (p[pos] < 0x20 || p[pos] >= 0x80) return RG_E_UNKNOWNFORMAT;
    const uint8_t* line = p + pos;
    const uint8_t* nl = static_cast<const uint8_t*>(std::memchr(line, '\n', size - pos));
    size_t n = nl ? static_cast<size_t>(nl - line) : size - pos;
    const size_t next = nl ? pos + n + 1 : size;
    if (n && line[n - 1] == '\r') --n;

    if (line[0] == '#') {
      const uint8_t* text = line + 1;
      size_t tn = n - 1;
      if (!(tn && text[0] == '?') && !Has(TF_COMMENT)) {
        Trim(text, tn);
        if (tn) SetRawField(TF_COMMENT, text, static_cast<uint32_t>(tn), RAW_CP1252);
      }
      pos = next;
      continue;
    }
    if (const void* eq = std::memchr(line, '=', n)) {
      const uint8_t* key = line;
      size_t kn = static_cast<size_t>(static_cast<const uint8_t*>(eq) - line);
      const uint8_t* value = key + kn + 1;
      size_t vn = n - kn - 1;
      Trim(key, kn);
      Trim(value, vn);
      if (EqualsNoCase(key, kn, "FORMAT")) {
        if (EqualsNoCase(value, vn, "32-bit_rle_rgbe"))
          model = CM_RGB;
        else if (EqualsNoCase(value, vn, "32-bit_rle_xyze"))
          model = CM_XYZ;
        else
          return RG_E_UNSUPPORTED;
      }
      pos = next;
      continue;
    }
    // A line that starts like a resolution line must be one.
    size_t i = 0;
    while (i < n && IsBlank(line[i])) ++i;
    if (i < n && (line[i] == '+' || line[i] == '-')) {
      bool plus1 = false, plus2 = false;
      char axis1 = 0, axis2 = 0;
      uint64_t v1 = 0, v2 = 0;
      if (!ParseAxis(line, n, i, plus1, axis1, v1) || !ParseAxis(line, n, i, plus2, axis2, v2) ||
          axis1 == axis2)
        return RG_E_CORRUPT;
      // The stored rows run along the second axis.
      const EngineResult r = CheckImageDimensions(v2, v1);
      if (Failed(r)) return r;
      width_ = static_cast<uint32_t>(v2);
      height_ = static_cast<uint32_t>(v1);
      if (const char16_t* o = OrientationText(axis1, plus1, plus2)) Set(TF_ORIENTATION, o);
      if (next > UINT32_MAX) return RG_E_CORRUPT;
      dataOffset_ = static_cast<uint32_t>(next);
      break;
    }
    // Any other line is a header entry this reader does not use.
    pos = next;
  }

  bitsPerPixel_ = 32;
  pixelFormat_ = PF_FBGRA;
  alphaMode_ = AM_NONE;
  colorModel_ = model;
  hasPalette_ = 0;
  return RG_OK;
}

EngineResult rg_hdr_Reader::Decode(rgImage* image, bool /*reduced*/, rgIProgress* progress,
                                   const uint8_t* abortFlag) {
  if (!image || image->Format() != PF_FBGRA || image->Width() != width_ ||
      image->Height() != height_ || !Data())
    return RG_E_INVALIDARG;
  const size_t rowBytes = static_cast<size_t>(width_) * 4;
  uint8_t* row = static_cast<uint8_t*>(plat::AlignedAlloc(rowBytes, 16));
  if (!row) return RG_E_OUTOFMEMORY;

  const float* scale = Exponents().scale;
  const uint8_t* src = Data();
  const size_t size = Size();
  size_t pos = dataOffset_ <= size ? dataOffset_ : size;
  bool complete = true;
  for (uint32_t y = 0; y < height_; ++y) {
    if (IsAbortSet(abortFlag)) break;
    float* dst = reinterpret_cast<float*>(image->RowBytes(y));
    if (complete) {
      std::memset(row, 0, rowBytes);
      size_t used = 0;
      complete = hdr::UnpackRow(src + pos, size - pos, width_, row, &used);
      pos += used;
      if (!complete) std::memset(row, 0, rowBytes);
    }
    for (uint32_t x = 0; x < width_; ++x) {
      const uint8_t* px = row + 4 * static_cast<size_t>(x);
      const float s = scale[px[3]];
      float* out = dst + 4 * static_cast<size_t>(x);
      if (px[3] == 0) {
        out[0] = out[1] = out[2] = 0.0f;
      } else {
        out[0] = (px[2] + 0.5f) * s;
        out[1] = (px[1] + 0.5f) * s;
        out[2] = (px[0] + 0.5f) * s;
      }
      out[3] = 1.0f;
    }
    if (progress && (y + 1) % kProgressRows == 0) progress->Progress(y + 1, height_);
  }
  plat::AlignedFree(row);
  return complete ? RG_OK : RG_E_CORRUPT;
}

uint64_t rg_hdr_Reader::LeastDataBytes(uint32_t width, uint32_t height) const {
  // Run-length rows: each of the four components in runs of two bytes for up to 127 pixels.
  return uint64_t{width} * height / 127 * 8;
}

uint64_t rg_hdr_Reader::HeldDataBytes() const {
  const uint64_t size = Size();
  return dataOffset_ < size ? size - dataOffset_ : 0;
}
