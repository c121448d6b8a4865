// The PNG reader's decode: inflating the frame's image data, undoing the row filters, converting
// the samples into the image (placing Adam7 passes), and applying the transparency chunk.
#include <zlib.h>

#include <cstring>
#include <new>

#include "core/pixel/RowConvert.h"
#include "formats/codecs/png/PngCodec.h"
#include "formats/codecs/png/PngLayout.h"
#include "formats/codecs/png/PngUnfilter.h"
#include "formats/framework/PassedRows.h"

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
    if (!palette) return;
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

// The image data of one frame, inflated on demand: each Read continues the zlib stream where the
// last one stopped, walking the chunks as their data are needed. The decoder thus never holds
// more filtered bytes than the rows it is working on.
class FrameStream {
 public:
  // The frame's data are found from walkStart on: every IDAT chunk of a file that is not
  // animated; else the IDAT chunks behind the frame's own fcTL (sequence 0 only) and the fdAT
  // chunks that follow it in sequence.
  FrameStream(const uint8_t* data, uint32_t size, uint32_t walkStart, bool animated,
              uint32_t sequence)
      : data_(data), size_(size), pos_(walkStart), animated_(animated), sequence_(sequence),
        expected_(sequence + 1), actlSeen_(walkStart > 8) {
    std::memset(&z_, 0, sizeof z_);
  }
  ~FrameStream() {
    if (open_) inflateEnd(&z_);
  }
  FrameStream(const FrameStream&) = delete;
  FrameStream& operator=(const FrameStream&) = delete;

  bool Open() {
    open_ = inflateInit(&z_) == Z_OK;
    return open_;
  }

  // Fills up to n bytes of dst; *got receives how many. Fewer than n only when the data end:
  // the stream is complete, the frame has no more chunks (or the file breaks off), the abort
  // flag was set between chunks, or the data are damaged (Result then says how).
  void Read(uint8_t* dst, size_t n, size_t* got, const uint8_t* abortFlag) {
    z_.next_out = dst;
    z_.avail_out = static_cast<uInt>(n);
    while (z_.avail_out > 0 && !finished_) {
      if (z_.avail_in == 0) {
        if (!NextChunk(abortFlag)) finished_ = true;
        continue;
      }
      const int ret = inflate(&z_, Z_PARTIAL_FLUSH);
      if (ret == Z_STREAM_END) {
        finished_ = true;
      } else if (ret != Z_OK) {
        result_ = InflateFailure(ret);
        finished_ = true;
      }
    }
    *got = n - z_.avail_out;
  }

  // 0, or the failure that ended the stream early.
  EngineResult Result() const { return result_; }
  // The file offset up to which the data have been passed to inflate.
  uint64_t Consumed() const {
    return z_.avail_in ? static_cast<uint64_t>(z_.next_in - data_) : pos_;
  }

 private:
  // Moves to the next chunk of the frame's data and hands it to inflate; false when there is
  // none (IEND, the next frame's fcTL, the end of the chunks, or the abort flag).
  bool NextChunk(const uint8_t* abortFlag) {
    ChunkView chunk;
    while (pos_ < size_ && (ReadChunk(data_, size_, pos_, &chunk) || ReadCutChunk(data_, size_, pos_, &chunk))) {
      if (IsAbortSet(abortFlag)) return false;
      if (chunk.type == kIEND) return false;
      pos_ = chunk.next;
      const uint8_t* in = nullptr;
      uint32_t length = 0;
      if (!animated_) {
        if (chunk.type == kIDAT) in = chunk.data, length = chunk.length;
      } else {
        switch (chunk.type) {
          case kacTL:
            if (chunk.length >= 8) actlSeen_ = true;
            break;
          case kfcTL:
            if (actlSeen_ && chunk.length >= 26) {
              const uint32_t seq = LoadU32BE(chunk.data);
              if (seq == sequence_)
                met_ = true;
              else if (seq > sequence_)
                return false;
            }
            break;
          case kIDAT:
            if (met_ && sequence_ == 0) in = chunk.data, length = chunk.length;
            break;
          case kfdAT:
            if (chunk.length >= 4 && LoadU32BE(chunk.data) == expected_) {
              in = chunk.data + 4;
              length = chunk.length - 4;
              ++expected_;
            }
            break;
          default:
            break;
        }
      }
      if (length) {
        z_.next_in = const_cast<Bytef*>(in);
        z_.avail_in = length;
        return true;
      }
    }
    return false;
  }

  z_stream z_;
  const uint8_t* data_;
  uint32_t size_;
  uint32_t pos_;  // the next chunk of the walk
  bool animated_;
  uint32_t sequence_;
  uint32_t expected_;  // the sequence number of the next fdAT chunk taken
  bool actlSeen_;      // a later frame starts at its own fcTL, which comes after the acTL
  bool met_ = false;   // this frame's fcTL was passed
  bool open_ = false;
  bool finished_ = false;
  EngineResult result_ = RG_OK;
};

// Places count converted pixels of an Adam7 pass row at every step-th byte group of dst.
void ScatterPassRow(uint8_t* at, const uint8_t* from, uint32_t count, size_t step,
                    uint32_t pixelBytes) {
  switch (pixelBytes) {
    case 1:
      for (uint32_t x = 0; x < count; ++x, at += step) *at = from[x];
      break;
    case 2:
      for (uint32_t x = 0; x < count; ++x, at += step, from += 2) std::memcpy(at, from, 2);
      break;
    case 4:
      for (uint32_t x = 0; x < count; ++x, at += step, from += 4) std::memcpy(at, from, 4);
      break;
    default:
      for (uint32_t x = 0; x < count; ++x, at += step, from += 8) std::memcpy(at, from, 8);
      break;
  }
}

}  // namespace

EngineResult rg_png_Reader::Decode(rgImage* image, bool /*reduced*/, rgIProgress* progress,
                                   const uint8_t* abortFlag) {
  if (!image || image->Width() != width_ || image->Height() != height_ ||
      image->Format() != pixelFormat_)
    return RG_E_INVALIDARG;

  // 1. The palette, widened to BGRA with alpha 255.
  if (palette_ && paletteCount_) {
    if (rgIImage_CLUT* clut = image->GetIImage_CLUT()) {
      uint32_t* entries = clut->GetPalette();
      if (!entries) return RG_E_OUTOFMEMORY;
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

  // 3. The passes: one of the full size, or the seven Adam7 passes (the empty ones left out).
  if (FilteredSize() == 0) return RG_E_CORRUPT;
  struct PassLayout {
    uint32_t width, height, x0, y0, dx, dy;
    size_t rowBytes;
  };
  PassLayout passes[7];
  uint32_t passCount = 0;
  uint64_t totalRows = 0;
  uint64_t widestRow = 0;
  {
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
      const uint64_t rowBytes = PackedRowBytes(p.width, bitsPerPixel_);
      // FilteredSize accepted the picture, so every row fits in memory's index range.
      if (rowBytes >= SIZE_MAX / 4 || rowBytes >= (uint64_t{1} << 31)) return RG_E_OUTOFMEMORY;
      p.rowBytes = static_cast<size_t>(rowBytes);
      if (rowBytes > widestRow) widestRow = rowBytes;
      totalRows += p.height;
      passes[passCount++] = p;
    }
  }

  // 4. A window of two filtered rows, the one being decoded and the one above it (of the same
  // pass), each with its filter byte; and, for interlaced pictures, a row of converted pixels.
  const size_t windowRow = static_cast<size_t>(widestRow) + 1;
  Buffer window;
  window.p = new (std::nothrow) uint8_t[2 * windowRow + 16];
  if (!window.p) return RG_E_OUTOFMEMORY;
  Buffer converted;
  if (interlace_ != 0) {
    converted.p = new (std::nothrow) uint8_t[size_t{width_} * pixelBytes + 16];
    if (!converted.p) return RG_E_OUTOFMEMORY;
  }
  FrameStream stream(Data(), Size(), walkStart_, animated_, sequence_);
  if (!stream.Open()) return RG_E_GENERAL;
  if (progress) progress->Progress(10, 100);

  // 5-8. Row by row: inflate, undo the filter, convert into the image (or place the pass's
  // pixels at their Adam7 positions). Image data that end (or break off) before the last row
  // leave the rows they hold decoded and the rest zero filtered bytes; the picture is then
  // reported incomplete.
  const uint32_t bpp = bitsPerPixel_ >= 8 ? bitsPerPixel_ / 8 : 1;
  const RowFormat format = {colorType_, bitDepth_, image->Format()};
  const size_t pitch = image->StrideBytes();
  uint8_t* pixels = static_cast<uint8_t*>(image->GetPixels());
  if (interlace_ != 0)
    for (uint32_t y = 0; y < height_; ++y) std::memset(pixels + y * pitch, 0, size_t{width_} * pixelBytes);
  // The compressed data already inflated are not needed again: their file pages are given back.
  PassedRows passed(GetSource(), 0, 0);
  bool incomplete = false;
  uint64_t rowsDone = 0;
  bool halfway = false;
  for (uint32_t i = 0; i < passCount; ++i) {
    const PassLayout& p = passes[i];
    uint8_t* current = window.p;
    uint8_t* prior = nullptr;  // the pass's row above, unfiltered
    for (uint32_t y = 0; y < p.height; ++y) {
      if (IsAbortSet(abortFlag)) return RG_OK;
      size_t got = 0;
      if (!incomplete) stream.Read(current, p.rowBytes + 1, &got, abortFlag);
      if (got < p.rowBytes + 1) {
        if (IsAbortSet(abortFlag)) return RG_OK;
        const EngineResult r = stream.Result();
        if (Failed(r) && r != RG_E_CORRUPT) return r;
        incomplete = true;
        std::memset(current + got, 0, p.rowBytes + 1 - got);
      }
      UnfilterPngRow(current[0], current + 1, prior, p.rowBytes, bpp);
      if (interlace_ == 0) {
        ConvertRow(format, pixels + y * pitch, current + 1, width_);
      } else {
        ConvertRow(format, converted.p, current + 1, p.width);
        uint8_t* dst = pixels + (size_t{p.y0} + size_t{y} * p.dy) * pitch + size_t{p.x0} * pixelBytes;
        ScatterPassRow(dst, converted.p, p.width, size_t{p.dx} * pixelBytes, pixelBytes);
      }
      prior = current + 1;
      current = current == window.p ? window.p + windowRow : window.p;
      passed.DoneTo(stream.Consumed());
      ++rowsDone;
      if (progress && !halfway && rowsDone * 2 >= totalRows) {
        halfway = true;
        progress->Progress(50, 100);
      }
    }
  }
  if (progress) progress->Progress(75, 100);

  // 9. Transparency.
  if (transparency_) ApplyTransparency(image, colorType_, bitDepth_, transparency_, transparencyLength_);
  return incomplete || Failed(stream.Result()) ? RG_E_CORRUPT : RG_OK;
}
