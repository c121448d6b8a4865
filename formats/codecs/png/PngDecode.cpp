// The PNG reader's decode: inflating the frame's image data, undoing the row filters, converting
// the samples into the image (placing Adam7 passes), and applying the transparency chunk.
#include <zlib.h>

#include <cstring>
#include <new>

#include "core/pixel/RowConvert.h"
#include "formats/codecs/png/PngCodec.h"
#include "formats/codecs/png/PngLayout.h"
#include "formats/codecs/png/PngUnfilter.h"

using namespace png;

namespace {

// A deflate result to an engine code.
EngineResult InflateFailure(int z) {
  switch (z) {
    case Z_MEM_ERROR: return RG_E_OUTOFMEMORY;
    case Z_DATA_ERROR:
    case Z_STREAM_ERROR:
    case Z_NEED_DICT: return RG_E_CORRUPT;
    default: return RG_E_GENERAL;
  }
}

// Grey samples of fewer than 8 bits scaled to 0..255.
inline uint32_t ScaleGrey(uint64_t v, uint32_t depth) {
  const uint64_t factor = 0x3FC00000u / ((1u << depth) - 1);
  return static_cast<uint32_t>((v * factor + 0x200000u) >> 22);
}

void UnpackSamples(uint8_t* dst, const uint8_t* src, size_t count, uint32_t depth) {
  switch (depth) {
    case 1: Unpack1BitIndices(dst, src, count); break;
    case 2: Unpack2BitIndices(dst, src, count); break;
    case 4: Unpack4BitIndices(dst, src, count); break;
    default: std::memcpy(dst, src, count); break;
  }
}

// What one converted row needs to know.
struct RowFormat {
  uint8_t colorType;
  uint8_t depth;
  PixelFormat format;
};

// Converts count pixels of one unfiltered row into dst (in the image's pixel format).
void ConvertRow(const RowFormat& f, uint8_t* dst, const uint8_t* src, size_t count) {
  const bool wide = f.depth == 16;
  switch (f.colorType) {
    case 0:
      if (f.format == PF_L || f.format == PF_CLUT) {
        UnpackSamples(dst, src, count, f.depth);
      } else if (f.format == PF_WL) {
        CopySamples16(dst, src, count, 1, true);
      } else if (f.format == PF_WBGRA) {
        ExpandWordGreyToWBGRA(dst, src, count, true);
      } else {
        // 8-bit BGRA (grey with a transparent key): samples scaled to 0..255 first. The grey
        // bytes go to the end of the row so the expansion can run forwards over them.
        uint8_t* grey = dst + 3 * count;
        UnpackSamples(grey, src, count, f.depth);
        if (f.depth < 8)
          for (size_t i = 0; i < count; ++i) grey[i] = static_cast<uint8_t>(ScaleGrey(grey[i], f.depth));
        for (size_t i = 0; i < count; ++i) {
          const uint8_t g = grey[i];
          uint8_t* p = dst + 4 * i;
          p[0] = g;
          p[1] = g;
          p[2] = g;
          p[3] = 255;
        }
      }
      break;
    case 2:
      if (wide)
        ExpandWordRGBToBGRA(dst, src, count, true);
      else
        ExpandRGBToBGRA(dst, src, count);
      break;
    case 3:
      UnpackSamples(dst, src, count, f.depth);
      break;
    case 4:
      if (wide) {
        auto* out = reinterpret_cast<uint16_t*>(dst);
        for (size_t i = 0; i < count; ++i) {
          const uint16_t g = LoadU16BE(src + 4 * i);
          const uint16_t a = LoadU16BE(src + 4 * i + 2);
          out[4 * i] = g;
          out[4 * i + 1] = g;
          out[4 * i + 2] = g;
          out[4 * i + 3] = a;
        }
      } else {
        for (size_t i = 0; i < count; ++i) {
          const uint8_t g = src[2 * i], a = src[2 * i + 1];
          uint8_t* p = dst + 4 * i;
          p[0] = g;
          p[1] = g;
          p[2] = g;
          p[3] = a;
        }
      }
      break;
    default:
      if (wide)
        SwapRedBlueWord(dst, src, count, true);
      else
        SwapRedBlue(dst, src, count);
      break;
  }
}

void ApplyTransparency(rgImage* image, uint8_t colorType, uint8_t depth, const uint8_t* trns,
                       uint32_t length) {
  const uint32_t w = image->Width(), h = image->Height();
  if (colorType == 3) {
    rgIImage_CLUT* clut = image->GetIImage_CLUT();
    if (!clut) return;
    uint32_t* palette = clut->GetPalette();
    const uint32_t n = length < 256 ? length : 256;
    for (uint32_t i = 0; i < n; ++i) palette[i] = (palette[i] & 0x00FFFFFFu) | uint32_t{trns[i]} << 24;
    return;
  }
  if (colorType != 0 && colorType != 2) return;
  if (colorType == 0 && length < 2) return;
  if (colorType == 2 && length < 6) return;
  if (image->Format() == PF_BGRA) {
    uint32_t kb, kg, kr;
    if (colorType == 0) {
      uint32_t key = LoadU16BE(trns);
      if (depth < 8) key = ScaleGrey(key, depth);
      kb = kg = kr = key;
    } else {
      kr = trns[1];
      kg = trns[3];
      kb = trns[5];
    }
    for (uint32_t y = 0; y < h; ++y) {
      uint8_t* p = image->RowBytes(y);
      for (uint32_t x = 0; x < w; ++x, p += 4)
        if (p[0] == kb && p[1] == kg && p[2] == kr) p[3] = 0;
    }
  } else if (image->Format() == PF_WBGRA) {
    uint32_t kb, kg, kr;
    if (colorType == 0) {
      kb = kg = kr = LoadU16BE(trns);
    } else {
      kr = LoadU16BE(trns);
      kg = LoadU16BE(trns + 2);
      kb = LoadU16BE(trns + 4);
    }
    for (uint32_t y = 0; y < h; ++y) {
      auto* p = reinterpret_cast<uint16_t*>(image->RowBytes(y));
      for (uint32_t x = 0; x < w; ++x, p += 4)
        if (p[0] == kb && p[1] == kg && p[2] == kr) p[3] = 0;
    }
  }
}

struct Buffer {
  uint8_t* p = nullptr;
  ~Buffer() { delete[] p; }
};

}  // namespace

EngineResult rg_png_Reader::InflateFrame(uint8_t* buffer, uint64_t size, uint64_t* produced,
                                         const uint8_t* abortFlag) const {
  *produced = 0;
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit(&z) != Z_OK) return RG_E_GENERAL;

  const uint8_t* data = Data();
  const uint32_t size32 = Size();
  uint64_t out = 0;
  bool finished = false;
  EngineResult result = RG_OK;
  // Feeds one chunk's data; extra data beyond the buffer is ignored.
  auto feed = [&](const uint8_t* in, uint32_t n) {
    if (finished || n == 0) return;
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = n;
    while (z.avail_in > 0 && out < size) {
      const uint64_t room = size - out;
      const uInt step = room > (uint64_t{1} << 30) ? uInt{1} << 30 : static_cast<uInt>(room);
      z.next_out = buffer + out;
      z.avail_out = step;
      const int ret = inflate(&z, Z_PARTIAL_FLUSH);
      out += step - z.avail_out;
      if (ret == Z_STREAM_END) {
        finished = true;
        return;
      }
      if (ret != Z_OK) {
        result = InflateFailure(ret);
        finished = true;
        return;
      }
    }
    if (out >= size) finished = true;
  };

  // A later frame starts at its own fcTL, which comes after the acTL.
  bool actlSeen = walkStart_ > 8;
  bool met = false;  // this frame's fcTL was passed
  uint32_t expected = sequence_ + 1;
  uint32_t pos = walkStart_;
  ChunkView chunk;
  while (!finished && pos < size32 &&
         (ReadChunk(data, size32, pos, &chunk) || ReadCutChunk(data, size32, pos, &chunk))) {
    if (IsAbortSet(abortFlag)) break;
    if (chunk.type == kIEND) break;
    pos = chunk.next;
    if (!animated_) {
      if (chunk.type == kIDAT) feed(chunk.data, chunk.length);
      continue;
    }
    switch (chunk.type) {
      case kacTL:
        if (chunk.length >= 8) actlSeen = true;
        break;
      case kfcTL:
        if (actlSeen && chunk.length >= 26) {
          const uint32_t seq = LoadU32BE(chunk.data);
          if (seq == sequence_)
            met = true;
          else if (seq > sequence_)
            finished = true;
        }
        break;
      case kIDAT:
        if (met && sequence_ == 0) feed(chunk.data, chunk.length);
        break;
      case kfdAT:
        if (chunk.length >= 4 && LoadU32BE(chunk.data) == expected) {
          feed(chunk.data + 4, chunk.length - 4);
          ++expected;
        }
        break;
      default:
        break;
    }
  }
  inflateEnd(&z);
  *produced = out;
  return result;
}

EngineResult rg_png_Reader::Decode(rgImage* image, bool /*reduced*/, rgIProgress* progress,
                                   const uint8_t* abortFlag) {
  if (!image || image->Width() != width_ || image->Height() != height_ ||
      image->Format() != pixelFormat_)
    return RG_E_INVALIDARG;

  // 1. The palette, widened to BGRA with alpha 255.
  if (palette_ && paletteCount_) {
    if (rgIImage_CLUT* clut = image->GetIImage_CLUT()) {
      uint32_t* entries = clut->GetPalette();
      for (uint32_t i = 0; i < paletteCount_; ++i) {
        const uint8_t* e = palette_ + 3 * i;
        entries[i] = e[2] | uint32_t{e[1]} << 8 | uint32_t{e[0]} << 16 | 0xFF000000u;
      }
    }
  }

  // 2. Pixel size of the target.
  const uint32_t pixelBytes = BytesPerPixel(image->Format());
  if (pixelBytes == 0) return RG_E_COLORFORMAT;
  if (interlace_ > 1) return RG_E_UNSUPPORTED;

  // 3-4. One buffer for the filtered rows of every pass.
  const uint64_t size = FilteredSize();
  if (size == 0) return RG_E_CORRUPT;
  if (size > SIZE_MAX - 4) return RG_E_OUTOFMEMORY;
  Buffer filtered;
  filtered.p = new (std::nothrow) uint8_t[static_cast<size_t>(size) + 4];
  if (!filtered.p) return RG_E_OUTOFMEMORY;
  if (progress) progress->Progress(10, 100);

  // 5. Inflate.
  uint64_t produced = 0;
  EngineResult r = InflateFrame(filtered.p, size, &produced, abortFlag);
  if (Failed(r) && r != RG_E_CORRUPT) return r;
  if (IsAbortSet(abortFlag)) return RG_OK;
  // Image data that end (or break off) before the last row: the rows they hold are decoded,
  // the rest are zero (black or transparent), and the picture is reported incomplete.
  const bool incomplete = Failed(r) || produced < size;
  if (produced < size) std::memset(filtered.p + produced, 0, static_cast<size_t>(size - produced));
  if (progress) progress->Progress(50, 100);

  // 6. Undo the filters, pass by pass.
  const uint32_t bpp = bitsPerPixel_ >= 8 ? bitsPerPixel_ / 8 : 1;
  struct PassLayout {
    uint32_t width, height, x0, y0, dx, dy;
    uint64_t offset, rowBytes;
  };
  PassLayout passes[7];
  uint32_t passCount = 0;
  {
    uint64_t offset = 0;
    const uint32_t n = interlace_ == 0 ? 1 : 7;
    for (uint32_t i = 0; i < n; ++i) {
      const Adam7Pass geometry = interlace_ == 0 ? Adam7Pass{0, 0, 1, 1} : kAdam7[i];
      PassLayout p;
      p.width = PassExtent(width_, geometry.x0, geometry.dx);
      p.height = PassExtent(height_, geometry.y0, geometry.dy);
      if (!p.width || !p.height) continue;
      p.x0 = geometry.x0;
      p.y0 = geometry.y0;
      p.dx = geometry.dx;
      p.dy = geometry.dy;
      p.offset = offset;
      p.rowBytes = PackedRowBytes(p.width, bitsPerPixel_);
      offset += FilteredPassSize(p.width, p.height, bitsPerPixel_);
      passes[passCount++] = p;
    }
  }
  for (uint32_t i = 0; i < passCount; ++i) {
    if (IsAbortSet(abortFlag)) return RG_OK;
    UnfilterPngRows(filtered.p + passes[i].offset, passes[i].height,
                    static_cast<size_t>(passes[i].rowBytes), bpp);
  }
  if (progress) progress->Progress(75, 100);

  // 7-8. Convert the rows into the image; interlaced passes through a row buffer.
  const RowFormat format = {colorType_, bitDepth_, image->Format()};
  const size_t pitch = image->StrideBytes();
  uint8_t* pixels = static_cast<uint8_t*>(image->GetPixels());
  if (interlace_ == 0) {
    const PassLayout& p = passes[0];
    for (uint32_t y = 0; y < p.height; ++y) {
      if (IsAbortSet(abortFlag)) return RG_OK;
      const uint8_t* src = filtered.p + y * (p.rowBytes + 1) + 1;
      ConvertRow(format, pixels + y * pitch, src, width_);
    }
  } else {
    for (uint32_t y = 0; y < height_; ++y) std::memset(pixels + y * pitch, 0, size_t{width_} * pixelBytes);
    Buffer row;
    // The widest pass is the last one (every column) or, for a one-column image, the first.
    row.p = new (std::nothrow) uint8_t[size_t{width_} * pixelBytes + 16];
    if (!row.p) return RG_E_OUTOFMEMORY;
    for (uint32_t i = 0; i < passCount; ++i) {
      const PassLayout& p = passes[i];
      for (uint32_t y = 0; y < p.height; ++y) {
        if (IsAbortSet(abortFlag)) return RG_OK;
        const uint8_t* src = filtered.p + p.offset + y * (p.rowBytes + 1) + 1;
        ConvertRow(format, row.p, src, p.width);
        uint8_t* dst = pixels + (size_t{p.y0} + size_t{y} * p.dy) * pitch;
        const size_t step = size_t{p.dx} * pixelBytes;
        uint8_t* at = dst + size_t{p.x0} * pixelBytes;
        const uint8_t* from = row.p;
        switch (pixelBytes) {
          case 1:
            for (uint32_t x = 0; x < p.width; ++x, at += step) *at = from[x];
            break;
          case 2:
            for (uint32_t x = 0; x < p.width; ++x, at += step, from += 2) std::memcpy(at, from, 2);
            break;
          case 4:
            for (uint32_t x = 0; x < p.width; ++x, at += step, from += 4) std::memcpy(at, from, 4);
            break;
          default:
            for (uint32_t x = 0; x < p.width; ++x, at += step, from += 8) std::memcpy(at, from, 8);
            break;
        }
      }
    }
  }

  // 9. Transparency.
  if (transparency_) ApplyTransparency(image, colorType_, bitDepth_, transparency_, transparencyLength_);
  return incomplete ? RG_E_CORRUPT : RG_OK;
}
