// Reading IFF pictures.
//
// The chunks are walked with 64-bit positions; a chunk whose stated size runs past the file is
// cut at the file's end. The BODY is used in place when it holds every row (uncompressed), else
// it is unpacked or copied into a zero-filled buffer of the whole picture, so that rows are never
// read past the data. A BODY that is too short (raw, or packed data that end before the last row)
// decodes the rows it holds and reports 0x80040208; rows the data does not reach are 0.
//
// Without a colour map, palette pictures and the hold-and-modify base colours are a grey ramp.
#include <cstring>
#include <new>

#include "core/pixel/RowConvert.h"
#include "formats/codecs/iff/IffCodec.h"
#include "formats/framework/ByteOrder.h"
#include "formats/framework/PackBits.h"

namespace {

struct Buffer {
  uint8_t* data = nullptr;
  ~Buffer() { delete[] data; }
};

}  // namespace

EngineResult rg_iff_Reader::ReadHeader(const uint8_t* /*abortFlag*/) {
  const uint8_t* p = Data();
  const uint64_t size = Size();
  if (!p || size < 12 || std::memcmp(p, "FORM", 4) != 0) return RG_E_UNKNOWNFORMAT;
  if (std::memcmp(p + 8, "ILBM", 4) == 0)
    chunky_ = false;
  else if (std::memcmp(p + 8, "PBM ", 4) == 0)
    chunky_ = true;
  else
    return RG_E_UNKNOWNFORMAT;
  if (size < 20) return RG_E_CORRUPT;

  bool haveHeader = false, haveBody = false;
  uint32_t width = 0, height = 0, bits = 0;
  cmapSize_ = 0;
  halfBrite_ = ham_ = maskPlane_ = compressed_ = false;
  transparent_ = -1;
  uint64_t pos = 12;
  while (pos + 8 <= size) {
    const uint8_t* id = p + pos;
    const uint64_t stated = LoadU32BE(p + pos + 4);
    const uint64_t data = pos + 8;
    const uint64_t length = stated < size - data ? stated : size - data;
    const uint8_t* c = p + data;
    if (std::memcmp(id, "BMHD", 4) == 0) {
      if (length < 14) return RG_E_CORRUPT;
      width = LoadU16BE(c);
      height = LoadU16BE(c + 2);
      bits = c[8];
      const uint32_t masking = c[9];
      const uint32_t compression = c[10];
      if ((bits > 8 && bits != 24) || bits == 0) return RG_E_UNSUPPORTED;
      maskPlane_ = masking == 1;
      transparent_ = masking == 2 ? static_cast<int32_t>(LoadU16BE(c + 12)) : -1;
      if (compression == 1) {
        compressed_ = true;
        SetRawField(TF_COMPRESSION, u"RLE", 0, RAW_UTF16);
      } else if (compression == 0) {
        compressed_ = false;
      } else {
        return RG_E_UNSUPPORTED;
      }
      haveHeader = true;
    } else if (std::memcmp(id, "CMAP", 4) == 0) {
      // A colour map counts only behind the header.
      if (haveHeader) {
        cmapOffset_ = static_cast<uint32_t>(data);
        cmapSize_ = static_cast<uint32_t>(length);
      }
    } else if (std::memcmp(id, "CAMG", 4) == 0) {
      if (length >= 4) {
        const uint32_t mode = LoadU32BE(c);
        halfBrite_ = (mode & 0x80) != 0;
        ham_ = (mode & 0x800) != 0;
      }
    } else if (std::memcmp(id, "TEXT", 4) == 0) {
      if (!Has(TF_COMMENT) && length)
        SetRawField(TF_COMMENT, c, static_cast<uint32_t>(length), RAW_CP1252);
    } else if (std::memcmp(id, "BODY", 4) == 0) {
      bodyOffset_ = static_cast<uint32_t>(data);
      bodySize_ = static_cast<uint32_t>(length);
      haveBody = true;
    }
    pos = data + stated + (stated & 1);
  }
  if (pos == 12) return RG_E_CORRUPT;  // no chunk behind the form header
  if (!haveHeader || !haveBody) return RG_E_CORRUPT;
  const EngineResult r = CheckImageDimensions(width, height);
  if (Failed(r)) return r;

  // Hold-and-modify is a mode of 5 to 8 planes; deeper pictures ignore it.
  if (bits > 8) ham_ = halfBrite_ = false;
  if (ham_) halfBrite_ = false;
  width_ = width;
  height_ = height;
  bitsPerPixel_ = bits;
  paddedWidth_ = chunky_ ? (width + 1) & ~1u : (width + 15) & ~15u;
  minStride_ = bits > 8 ? paddedWidth_ * 4 : paddedWidth_;
  if (bits > 8 || ham_) {
    pixelFormat_ = PF_BGRA;
    hasPalette_ = 0;
  } else {
    pixelFormat_ = PF_CLUT;
    hasPalette_ = 1;
  }
  colorModel_ = CM_RGB;
  alphaMode_ = bits <= 8 ? AM_STRAIGHT : AM_NONE;
  return RG_OK;
}

void rg_iff_Reader::LoadPalette(uint32_t* palette, uint32_t count) const {
  const uint8_t* p = Data();
  if (cmapSize_ == 0) {
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t g = count > 1 ? i * 255 / (count - 1) : 0;
      palette[i] = g | g << 8 | g << 16 | 0xFF000000u;
    }
  } else {
    const uint32_t entries = cmapSize_ / 3;
    for (uint32_t i = 0; i < count; ++i) {
      if (i >= entries) {
        palette[i] = 0xFF000000u;
        continue;
      }
      const uint8_t* e = p + cmapOffset_ + 3 * size_t{i};
      palette[i] = uint32_t{e[2]} | uint32_t{e[1]} << 8 | uint32_t{e[0]} << 16 | 0xFF000000u;
    }
  }
}

EngineResult rg_iff_Reader::Decode(rgImage* image, bool /*reduced*/, rgIProgress* progress,
                                   const uint8_t* abortFlag) {
  if (!image || !Data() || image->Format() != pixelFormat_ || image->Width() != width_ ||
      image->Height() != height_)
    return RG_E_INVALIDARG;
  const uint32_t bits = bitsPerPixel_;

  // 1. Palette.
  uint32_t palette[256];
  uint32_t work[64];
  if (pixelFormat_ == PF_CLUT) {
    for (uint32_t& e : palette) e = 0xFF000000u;
    const uint32_t count = 1u << bits;
    if (halfBrite_ && bits >= 2) {
      const uint32_t half = count / 2;
      LoadPalette(palette, half);
      for (uint32_t i = 0; i < half; ++i) {
        const uint32_t e = palette[i];
        const uint32_t halved = (e >> 1) & 0x007F7F7Fu;
        palette[half + i] = (e & 0xFF000000u) | halved;
      }
    } else {
      LoadPalette(palette, count);
    }
    if (transparent_ >= 0 && static_cast<uint32_t>(transparent_) < count)
      palette[transparent_] &= 0x00FFFFFFu;
    rgIImage_CLUT* clut = image->GetIImage_CLUT();
    if (!clut) return RG_E_INVALIDARG;
    clut->SetPalette(palette, 256);
  } else if (ham_) {
    const uint32_t count = bits <= 6 ? 16 : 64;
    LoadPalette(work, count);
    if (transparent_ >= 0 && static_cast<uint32_t>(transparent_) < count)
      work[transparent_] &= 0x00FFFFFFu;
  }

  // 2. The rows: in place, unpacked or copied.
  // Chunky rows hold one byte per pixel (three at 24 bits) whatever the plane count says.
  const uint32_t planes = chunky_ ? (bits > 8 ? 24 : 8) : bits + (maskPlane_ ? 1 : 0);
  const uint64_t rowBytes = uint64_t{paddedWidth_} * planes / 8;
  const uint64_t need = (uint64_t{paddedWidth_} * height_ * planes + 7) / 8;
  const uint8_t* body = Data() + bodyOffset_;
  Buffer buffer;
  bool shortBody = false;
  if (compressed_ || bodySize_ < need) {
    buffer.data = new (std::nothrow) uint8_t[need];
    if (!buffer.data) return RG_E_OUTOFMEMORY;
    std::memset(buffer.data, 0, need);
    if (compressed_) {
      size_t produced = 0;
      UnpackBits(buffer.data, body, need, bodySize_, &produced);
      shortBody = produced < need;
    } else {
      std::memcpy(buffer.data, body, bodySize_);
      shortBody = true;
    }
    body = buffer.data;
  }
  if (progress) progress->Progress(62, 100);
  // Raw rows past the data are blanked here; packed ones are already 0 in the buffer.
  const uint64_t rowsHeld = shortBody && !compressed_ ? bodySize_ / rowBytes : height_;

  // 3. Rows, top to bottom.
  uint8_t* indices = nullptr;
  Buffer indexRow;
  if (pixelFormat_ == PF_BGRA) {
    indexRow.data = new (std::nothrow) uint8_t[paddedWidth_ * size_t{3}];
    if (!indexRow.data) return RG_E_OUTOFMEMORY;
    indices = indexRow.data;
  }
  const size_t planeBytes = paddedWidth_ / 8;
  for (uint32_t y = 0; y < height_; ++y) {
    if (IsAbortSet(abortFlag)) return RG_OK;
    const uint8_t* row = body + y * rowBytes;
    uint8_t* dst = image->RowBytes(y);
    if (y >= rowsHeld) {
      std::memset(dst, 0, size_t{width_} * BytesPerPixel(pixelFormat_));
      continue;
    }
    if (pixelFormat_ == PF_CLUT) {
      if (chunky_)
        std::memcpy(dst, row, width_);
      else
        UnpackBitPlanes(dst, row, paddedWidth_, bits);
    } else if (ham_) {
      if (chunky_)
        std::memcpy(indices, row, width_);
      else
        UnpackBitPlanes(indices, row, paddedWidth_, bits);
      uint32_t colour = work[0];
      uint32_t* out = reinterpret_cast<uint32_t*>(dst);
      for (uint32_t x = 0; x < width_; ++x) {
        const uint32_t v = indices[x];
        uint32_t control, value;
        if (bits <= 6) {
          control = (v >> 4) & 3;
          const uint32_t d = v & 15;
          value = d * 17;
          if (control == 0) colour = work[d];
        } else {
          control = (v >> 6) & 3;
          const uint32_t d = v & 63;
          value = (d << 2) | (d >> 4);
          if (control == 0) colour = work[d];
        }
        switch (control) {
          case 1: colour = (colour & ~0xFFu) | value; break;
          case 2: colour = (colour & ~0xFF0000u) | value << 16; break;
          case 3: colour = (colour & ~0xFF00u) | value << 8; break;
          default: break;
        }
        std::memcpy(out + x, &colour, 4);
      }
    } else if (chunky_) {
      ExpandRGBToBGRA(dst, row, width_);
    } else {
      // 24 planes: red from planes 0-7, green 8-15, blue 16-23.
      uint8_t* red = indices;
      uint8_t* green = indices + paddedWidth_;
      uint8_t* blue = indices + 2 * size_t{paddedWidth_};
      UnpackBitPlanes(red, row, paddedWidth_, 8);
      UnpackBitPlanes(green, row + 8 * planeBytes, paddedWidth_, 8);
      UnpackBitPlanes(blue, row + 16 * planeBytes, paddedWidth_, 8);
      for (uint32_t x = 0; x < width_; ++x) {
        // No alpha in the file: opaque, as the chunky form gives it.
        const uint32_t v = uint32_t{blue[x]} | uint32_t{green[x]} << 8 | uint32_t{red[x]} << 16 |
                           0xFF000000u;
        std::memcpy(dst + 4 * size_t{x}, &v, 4);
      }
    }
  }
  return shortBody ? RG_E_CORRUPT : RG_OK;
}

uint64_t rg_iff_Reader::LeastDataBytes(uint32_t width, uint32_t height) const {
  // Every pixel takes one bit of each plane (a byte per channel in chunky pictures); a packed run
  // of two bytes gives at most 128 bytes.
  const uint64_t planes = chunky_ ? (bitsPerPixel_ > 8 ? 24 : 8) : bitsPerPixel_ + (maskPlane_ ? 1 : 0);
  const uint64_t bytes = uint64_t{width} * height * planes / 8;
  return compressed_ ? bytes / 64 : bytes;
}

uint64_t rg_iff_Reader::HeldDataBytes() const { return bodySize_; }
