// Reading Windows bitmaps.
//
// Every offset and size taken from the file is checked against the mapped bytes before use. A
// file that ends inside its pixel data keeps the rows it holds completely; the missing rows are
// filled with index 0 (palette images) or transparent black (colour images) and the decode
// reports 0x80040208. Pixels that run-length deltas or an early end-of-bitmap skip are index 0.
#include <bit>
#include <cstdio>
#include <cstdint>
#include <cstring>

#include "core/pixel/RowConvert.h"
#include "formats/codecs/bmp/BmpCodec.h"
#include "formats/codecs/bmp/BmpLayout.h"
#include "formats/framework/MemoryShare.h"
#include "formats/framework/PassedRows.h"

using bmp::I32;

namespace {

constexpr uint32_t kProgressRows = 32;

// The table of one byte position of a bit-field pixel: the BGRA value that the byte contributes.
// Extraction ((pixel AND mask) >> lowest bit, then scaled to 8 bits by a shift) is built only of
// AND and shifts, so the contributions of the pixel's bytes combine with OR.
struct ChannelShift {
  uint32_t mask = 0;
  uint32_t low = 0;
  int32_t left = 0;  // positive: shift left; negative: shift right (masks wider than 8 bits)
};

ChannelShift MakeShift(uint32_t mask) {
  ChannelShift s;
  s.mask = mask;
  if (!mask) return s;
  s.low = static_cast<uint32_t>(std::countr_zero(mask));
  const int width = std::bit_width(mask >> s.low);
  s.left = 8 - width;
  return s;
}

inline uint32_t Extract(uint32_t pixel, const ChannelShift& s) {
  if (!s.mask) return 0;
  const uint32_t v = (pixel & s.mask) >> s.low;
  return (s.left >= 0 ? (v << s.left) : (v >> -s.left)) & 0xFF;
}

void ReportRows(rgIProgress* progress, uint32_t done, uint32_t total) {
  if (progress && done % kProgressRows == 0) progress->Progress(done, total);
}

// 32-bit pixels copied with the fourth byte forced to 255.
void CopyOpaque32(uint8_t* dst, const uint8_t* src, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t v;
    std::memcpy(&v, src + 4 * static_cast<size_t>(i), 4);
    v |= 0xFF000000u;
    std::memcpy(dst + 4 * static_cast<size_t>(i), &v, 4);
  }
}

}  // namespace

// ---- header ------------------------------------------------------------------------------------

EngineResult rg_bmp_Reader::ReadHeader(const uint8_t* /*abortFlag*/) {
  const uint8_t* p = Data();
  const uint32_t size = Size();
  uint32_t base = 0, headerSize = 0;
  EngineResult r = bmp::LocateHeader(p, size, &base, &headerSize);
  if (Failed(r)) return r;

  // The whole header must be inside the file before any field of it is read.
  const uint64_t headerStart = uint64_t{base} + bmp::kFileHeaderSize;
  if (headerStart + headerSize > size) return RG_E_CORRUPT;
  const uint8_t* h = p + headerStart;
  dataOffset_ = LoadU32LE(p + base + 10);
  paletteOffset_ = static_cast<uint32_t>(headerStart + headerSize);

  compression_ = 0;
  redMask_ = greenMask_ = blueMask_ = alphaMask_ = 0;
  alphaMode_ = AM_NONE;
  alphaByContent_ = false;
  topDown_ = false;

  uint64_t width = 0, height = 0;
  uint32_t planes = 0, bits = 0;
  int32_t ppmX = 0, ppmY = 0;
  if (headerSize == 12) {
    infoHeader_ = false;
    width = LoadU16LE(h + 4);
    height = LoadU16LE(h + 6);
    planes = LoadU16LE(h + 8);
    bits = LoadU16LE(h + 10);
  } else {
    infoHeader_ = true;
    const int32_t w = I32(h + 4);
    const int32_t hh = I32(h + 8);
    if (w <= 0) return RG_E_CORRUPT;
    width = static_cast<uint64_t>(w);
    topDown_ = hh < 0;
    height = hh < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(hh)) : static_cast<uint64_t>(hh);
    planes = LoadU16LE(h + 12);
    bits = LoadU16LE(h + 14);
    compression_ = LoadU32LE(h + 16);
    ppmX = I32(h + 24);
    ppmY = I32(h + 28);
  }
  if (planes != 1) return RG_E_UNSUPPORTED;
  r = CheckImageDimensions(width, height);
  if (Failed(r)) return r;

  switch (compression_) {
    case 0:
      if (bits == 16) {
        // 16-bit pixels without bit fields are 5-5-5.
        compression_ = 3;
        redMask_ = 0x7C00;
        greenMask_ = 0x3E0;
        blueMask_ = 0x1F;
      } else if (bits == 32) {
        alphaByContent_ = headerSize < 53;
      } else if (bits != 1 && bits != 4 && bits != 8 && bits != 24) {
        return RG_E_UNSUPPORTED;
      }
      break;
    case 1:
    case 2:
      if (bits != 4 && bits != 8) return RG_E_UNSUPPORTED;
      SetRawField(TF_COMPRESSION, u"RLE", 0, RAW_UTF16);
      break;
    case 3: {
      if (bits != 16 && bits != 32) return RG_E_UNSUPPORTED;
      // The masks sit inside the header from 52 bytes on, else right behind the 40-byte header.
      if (headerStart + 52 > size) return RG_E_CORRUPT;
      redMask_ = LoadU32LE(h + 40);
      greenMask_ = LoadU32LE(h + 44);
      blueMask_ = LoadU32LE(h + 48);
      alphaMask_ = headerSize >= 56 ? LoadU32LE(h + 52) : 0;
      if (bits == 32 && redMask_ == 0xFF0000 && greenMask_ == 0xFF00 && blueMask_ == 0xFF &&
          (alphaMask_ == 0xFF000000u || alphaMask_ == 0)) {
        // Plain B, G, R, A bytes.
        compression_ = 0;
      }
      // A file that names an alpha channel has straight alpha.
      if (alphaMask_ != 0) alphaMode_ = AM_STRAIGHT;
      break;
    }
    default:
      return RG_E_UNSUPPORTED;
  }

  if (ppmX != 0 && ppmY != 0) {
    char narrow[48];
    std::snprintf(narrow, sizeof narrow, "%d x %d ppm", ppmX, ppmY);
    char16_t text[48];
    size_t i = 0;
    for (; narrow[i]; ++i) text[i] = static_cast<char16_t>(narrow[i]);
    text[i] = 0;
    Set(TF_PIXELDENSITY, text);
  }

  width_ = static_cast<uint32_t>(width);
  height_ = static_cast<uint32_t>(height);
  bitsPerPixel_ = bits;
  if (bits <= 8) {
    // The palette runs up to the pixel data: an offset that leaves no room for a single entry
    // would give a picture of nothing but black.
    const uint64_t entrySize = infoHeader_ ? 4 : 3;
    if (uint64_t{dataOffset_} < uint64_t{paletteOffset_} + entrySize) return RG_E_CORRUPT;
    pixelFormat_ = PF_CLUT;
    hasPalette_ = 1;
    // The pixels one padded file row holds, so that a row fits the target whole.
    const uint64_t rowBytes = bmp::PaddedRowBytes(width, bits);
    minStride_ = static_cast<uint32_t>((rowBytes * 8 + bits - 1) / bits);
  } else {
    pixelFormat_ = PF_BGRA;
    hasPalette_ = 0;
    minStride_ = static_cast<uint32_t>(width * 4);
  }
  return RG_OK;
}

// ---- pixels ------------------------------------------------------------------------------------

uint32_t rg_bmp_Reader::CompleteRows() const {
  const uint32_t size = Size();
  if (dataOffset_ >= size) return 0;
  const uint64_t available = size - dataOffset_;
  const uint64_t need = (uint64_t{width_} * bitsPerPixel_ + 7) / 8;
  if (available < need) return 0;
  const uint64_t rowBytes = bmp::PaddedRowBytes(width_, bitsPerPixel_);
  const uint64_t rows = 1 + (available - need) / rowBytes;
  return rows < height_ ? static_cast<uint32_t>(rows) : height_;
}

EngineResult rg_bmp_Reader::Decode(rgImage* image, bool /*reduced*/, rgIProgress* progress,
                                   const uint8_t* abortFlag) {
  if (!image || image->Format() != pixelFormat_ || image->Width() != width_ ||
      image->Height() != height_ || !Data())
    return RG_E_INVALIDARG;

  if (pixelFormat_ != PF_CLUT) return DecodeColourRows(image, progress, abortFlag);

  rgIImage_CLUT* clut = image->GetIImage_CLUT();
  if (!clut) return RG_E_INVALIDARG;
  // The palette runs from behind the header up to the pixel data; entries the file lacks are
  // opaque black.
  uint32_t palette[256];
  for (uint32_t& e : palette) e = 0xFF000000u;
  const uint32_t entrySize = infoHeader_ ? 4 : 3;
  const uint32_t end = dataOffset_ < Size() ? dataOffset_ : Size();
  uint32_t count = end > paletteOffset_ ? (end - paletteOffset_) / entrySize : 0;
  const uint32_t most = 1u << bitsPerPixel_;
  if (count > most) count = most;
  const uint8_t* pal = Data() + paletteOffset_;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = pal + static_cast<size_t>(i) * entrySize;
    palette[i] = uint32_t{e[0]} | uint32_t{e[1]} << 8 | uint32_t{e[2]} << 16 | 0xFF000000u;
  }
  clut->SetPalette(palette, 256);

  if (compression_ == 1 || compression_ == 2) return DecodeRle(image, progress, abortFlag);
  return DecodeIndexedRows(image, progress, abortFlag);
}

EngineResult rg_bmp_Reader::DecodeIndexedRows(rgImage* image, rgIProgress* progress,
                                              const uint8_t* abortFlag) {
  const uint32_t rows = CompleteRows();
  const size_t rowBytes = static_cast<size_t>(bmp::PaddedRowBytes(width_, bitsPerPixel_));
  // Only formed when some row lies inside the file (the offset may point anywhere).
  const uint8_t* src = rows ? Data() + dataOffset_ : nullptr;
  PassedRows passed(GetSource(), dataOffset_, rowBytes);
  for (uint32_t i = 0; i < height_; ++i) {
    if (IsAbortSet(abortFlag)) return RG_OK;
    passed.Done(i < rows ? i : rows);
    uint8_t* dst = image->RowBytes(topDown_ ? i : height_ - 1 - i);
    if (i >= rows) {
      std::memset(dst, 0, width_);
    } else {
      const uint8_t* row = src + i * rowBytes;
      switch (bitsPerPixel_) {
        case 1:
          Unpack1BitIndices(dst, row, width_);
          break;
        case 4:
          Unpack4BitIndices(dst, row, width_);
          break;
        default:
          std::memcpy(dst, row, width_);
          break;
      }
    }
    ReportRows(progress, i + 1, height_);
  }
  return rows < height_ ? RG_E_CORRUPT : RG_OK;
}

EngineResult rg_bmp_Reader::DecodeRle(rgImage* image, rgIProgress* progress,
                                      const uint8_t* abortFlag) {
  const uint32_t w = width_, h = height_;
  for (uint32_t y = 0; y < h; ++y) std::memset(image->RowBytes(y), 0, w);

  const uint8_t* d = Data();
  const uint64_t end = Size();
  uint64_t pos = dataOffset_ < end ? dataOffset_ : end;
  const bool rle4 = compression_ == 2;
  uint32_t row = 0;
  uint64_t x = 0;
  auto rowPtr = [&](uint32_t r) { return image->RowBytes(topDown_ ? r : h - 1 - r); };
  // Moves down by n rows (towards the top of the picture for bottom-up files).
  auto advanceRows = [&](uint32_t n) {
    const uint32_t before = row;
    row = (uint64_t{row} + n >= h) ? h : row + n;
    if (progress && row / kProgressRows != before / kProgressRows) progress->Progress(row, h);
  };

  for (;;) {
    if (row >= h) return RG_OK;
    if (IsAbortSet(abortFlag)) return RG_OK;
    if (end - pos < 2) {
      // The data ended without an end-of-bitmap code: fine only when the last row is complete.
      return (row + 1 == h && x >= w) ? RG_OK : RG_E_CORRUPT;
    }
    const uint8_t count = d[pos];
    const uint8_t value = d[pos + 1];
    pos += 2;
    if (count) {
      // A run: count pixels of value (RLE4: its high and low nibble in turn).
      if (x < w) {
        uint8_t* out = rowPtr(row);
        const uint32_t n = static_cast<uint32_t>(w - x < count ? w - x : count);
        if (rle4) {
          const uint8_t hi = value >> 4, lo = value & 15;
          for (uint32_t i = 0; i < n; ++i) out[x + i] = (i & 1) ? lo : hi;
        } else {
          std::memset(out + x, value, n);
        }
      }
      x += count;
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        advanceRows(1);
        break;
      case 1:  // end of bitmap
        return RG_OK;
      case 2: {  // delta: right by dx, down by dy rows
        if (end - pos < 2) return RG_E_CORRUPT;
        x += d[pos];
        const uint8_t dy = d[pos + 1];
        pos += 2;
        if (dy) advanceRows(dy);
        break;
      }
      default: {  // absolute: value pixels as they are, padded to an even byte count
        const uint32_t n = value;
        const uint64_t bytes = rle4 ? (n + 1) / 2 : n;
        const uint64_t have = end - pos < bytes ? end - pos : bytes;
        // Only the pixels whose bytes are inside the file are painted.
        const uint32_t pixels = static_cast<uint32_t>(rle4 ? (have * 2 < n ? have * 2 : n) : have);
        if (x < w) {
          uint8_t* out = rowPtr(row);
          const uint32_t k = static_cast<uint32_t>(w - x < pixels ? w - x : pixels);
          const uint8_t* src = d + pos;
          if (rle4) {
            for (uint32_t i = 0; i < k; ++i)
              out[x + i] = (i & 1) ? (src[i >> 1] & 15) : (src[i >> 1] >> 4);
          } else {
            std::memcpy(out + x, src, k);
          }
        }
        if (have < bytes) return RG_E_CORRUPT;
        const uint64_t padded = (bytes + 1) & ~uint64_t{1};
        pos += end - pos < padded ? end - pos : padded;
        x += n;
        break;
      }
    }
  }
}

EngineResult rg_bmp_Reader::DecodeColourRows(rgImage* image, rgIProgress* progress,
                                             const uint8_t* abortFlag) {
  const uint32_t rows = CompleteRows();
  const size_t rowBytes = static_cast<size_t>(bmp::PaddedRowBytes(width_, bitsPerPixel_));
  // Only formed when some row lies inside the file (the offset may point anywhere).
  const uint8_t* src = rows ? Data() + dataOffset_ : nullptr;

  if (alphaByContent_) {
    // A 32-bit file with an old header has straight alpha when any pixel's fourth byte is set.
    alphaMask_ = 0;
    alphaMode_ = AM_NONE;
    for (uint32_t i = 0; i < rows && !alphaMask_; ++i) {
      const uint8_t* row = src + i * rowBytes;
      for (uint32_t x = 0; x < width_; ++x) {
        if (row[4 * static_cast<size_t>(x) + 3]) {
          alphaMask_ = 0xFF000000u;
          alphaMode_ = AM_STRAIGHT;
          break;
        }
      }
    }
  }

  // Bit fields go through one table per pixel byte.
  uint32_t table[4][256];
  const uint32_t pixelBytes = bitsPerPixel_ / 8;
  const bool fields = compression_ == 3;
  if (fields) {
    const ChannelShift b = MakeShift(blueMask_), g = MakeShift(greenMask_), r = MakeShift(redMask_),
                       a = MakeShift(alphaMask_);
    for (uint32_t k = 0; k < pixelBytes; ++k) {
      for (uint32_t v = 0; v < 256; ++v) {
        const uint32_t pixel = v << (8 * k);
        uint32_t out = Extract(pixel, b) | Extract(pixel, g) << 8 | Extract(pixel, r) << 16;
        if (alphaMask_) out |= Extract(pixel, a) << 24;
        table[k][v] = out;
      }
    }
  }
  const uint32_t opaque = alphaMask_ ? 0 : 0xFF000000u;

  PassedRows passed(GetSource(), dataOffset_, rowBytes);
  for (uint32_t i = 0; i < height_; ++i) {
    if (IsAbortSet(abortFlag)) return RG_OK;
    passed.Done(i < rows ? i : rows);
    uint8_t* dst = image->RowBytes(topDown_ ? i : height_ - 1 - i);
    if (i >= rows) {
      std::memset(dst, 0, static_cast<size_t>(width_) * 4);
      ReportRows(progress, i + 1, height_);
      continue;
    }
    const uint8_t* row = src + i * rowBytes;
    if (fields) {
      uint32_t* out = reinterpret_cast<uint32_t*>(dst);
      if (pixelBytes == 2) {
        for (uint32_t x = 0; x < width_; ++x)
          out[x] = table[0][row[2 * x]] | table[1][row[2 * x + 1]] | opaque;
      } else {
        for (uint32_t x = 0; x < width_; ++x) {
          const uint8_t* q = row + 4 * static_cast<size_t>(x);
          out[x] = table[0][q[0]] | table[1][q[1]] | table[2][q[2]] | table[3][q[3]] | opaque;
        }
      }
    } else if (bitsPerPixel_ == 24) {
      Expand24To32(dst, row, width_);
    } else if (alphaMask_ == 0xFF000000u) {
      std::memcpy(dst, row, static_cast<size_t>(width_) * 4);
    } else {
      CopyOpaque32(dst, row, width_);
    }
    ReportRows(progress, i + 1, height_);
  }
  return rows < height_ ? RG_E_CORRUPT : RG_OK;
}

uint64_t rg_bmp_Reader::LeastDataBytes(uint32_t width, uint32_t height) const {
  // Run-length pictures: a run of two bytes gives up to 255 pixels (a file may also skip or end
  // its rows early with escape codes, which the bound leaves aside); others store every row.
  const uint64_t pixels = uint64_t{width} * height;
  if (compression_ == 1 || compression_ == 2) return pixels / 255 * 2;
  return pixels * bitsPerPixel_ / 8;
}

uint64_t rg_bmp_Reader::HeldDataBytes() const {
  const uint64_t size = Size();
  return dataOffset_ < size ? size - dataOffset_ : 0;
}
