// Reading PC Paintbrush files.
//
// Scan lines are decoded one at a time (run-length data as one stream, so runs may cross line
// ends), and each plane's bytes are taken only up to what the picture's width needs: a bytes-per-
// line value that is too large is skipped over; one too small for the width is refused.
// Pixel data too short for the declared picture are refused before the image is made (run-length
// data by the most that they could expand to); run-length data that end early keep the lines
// decoded and give 0x80040208, as does a 256-colour file whose palette behind the data is cut.
#include <cstring>
#include <memory>
#include <new>

#include "core/pixel/RowConvert.h"
#include "core/process/Alpha.h"
#include "formats/codecs/pcx/PcxCodec.h"
#include "formats/framework/ByteOrder.h"
#include "formats/framework/PassedRows.h"

namespace {

inline uint32_t Bgra(const uint8_t* rgb) {
  return uint32_t{rgb[2]} | uint32_t{rgb[1]} << 8 | uint32_t{rgb[0]} << 16 | 0xFF000000u;
}

constexpr uint32_t kProgressRows = 32;

// The run-length stream: fills lines one after the other.
struct RleStream {
  const uint8_t* data;
  uint64_t pos;
  uint64_t end;
  uint32_t left = 0;  // bytes of the current run still to give
  uint8_t value = 0;

  // Fills n bytes of out; returns how many the data held.
  size_t Fill(uint8_t* out, size_t n) {
    size_t i = 0;
    while (i < n) {
      if (left) {
        const size_t k = left < n - i ? left : n - i;
        std::memset(out + i, value, k);
        i += k;
        left -= static_cast<uint32_t>(k);
        continue;
      }
      if (pos >= end) break;
      const uint8_t b = data[pos++];
      if ((b & 0xC0) == 0xC0) {
        if (pos >= end) break;
        value = data[pos++];
        left = b & 0x3Fu;  // a run of 0 gives nothing
      } else {
        out[i++] = b;
      }
    }
    return i;
  }
};

}  // namespace

// ---- header ------------------------------------------------------------------------------------

EngineResult rg_pcx_Reader::ReadHeader(const uint8_t* /*abortFlag*/) {
  const uint8_t* d = Data();
  const uint64_t size = Size();
  if (!d || size < pcx::kHeaderSize) return RG_E_UNKNOWNFORMAT;

  const uint32_t version = d[1];
  rle_ = d[2] == 1;
  int64_t width = int64_t{LoadU16LE(d + 8)} - LoadU16LE(d + 4) + 1;
  int64_t height = int64_t{LoadU16LE(d + 10)} - LoadU16LE(d + 6) + 1;
  if (width + height < 2) {
    width = LoadU16LE(d + 12);
    height = LoadU16LE(d + 14);
  }
  planes_ = version == 0 ? d[3] : d[65];
  bitsPerPlane_ = version == 0 ? 1 : d[3];
  const uint32_t depth = planes_ * bitsPerPlane_;
  if (depth < 1 || depth > 32 || d[2] > 1 || width <= 0 || height <= 0) return RG_E_UNKNOWNFORMAT;
  if (rle_) SetRawField(TF_COMPRESSION, u"RLE", 0, RAW_UTF16);

  // Palette.
  dataEnd_ = static_cast<uint32_t>(size);
  for (uint32_t& e : palette_) e = 0xFF000000u;
  if (depth <= 8) {
    if (version >= 5 && size >= pcx::kHeaderSize + pcx::kTailPaletteSize &&
        d[size - pcx::kTailPaletteSize] == 0x0C) {
      const uint8_t* tail = d + size - pcx::kTailPaletteSize + 1;
      for (uint32_t i = 0; i < 256; ++i) palette_[i] = Bgra(tail + 3 * i);
      dataEnd_ = static_cast<uint32_t>(size - pcx::kTailPaletteSize);
    } else if (version == 0 || version == 1) {
      for (uint32_t i = 0; i < 16; ++i) palette_[i] = Bgra(pcx::kOldPalette[i]);
    } else if (planes_ == 1 && bitsPerPlane_ == 1) {
      palette_[0] = Bgra(pcx::kCgaPalette[0]);
      palette_[1] = Bgra(pcx::kCgaPalette[15]);
    } else if (planes_ == 1 && bitsPerPlane_ == 2) {
      // CGA modes: the background colour in the first header entry, the foreground set in the
      // second.
      palette_[0] = Bgra(pcx::kCgaPalette[d[16] >> 4]);
      frame_.background = palette_[0];
      const uint32_t i = (d[19] & 0x20) ? 8 : 0;
      if (version < 5 && d[64] == 5) {
        palette_[1] = Bgra(pcx::kCgaPalette[3 + i]);
        palette_[2] = Bgra(pcx::kCgaPalette[4 + i]);
        palette_[3] = Bgra(pcx::kCgaPalette[7 + i]);
      } else {
        const uint32_t j = (d[19] & 0x40) ? 0 : 1;
        palette_[1] = Bgra(pcx::kCgaPalette[2 + i + j]);
        palette_[2] = Bgra(pcx::kCgaPalette[4 + i + j]);
        palette_[3] = Bgra(pcx::kCgaPalette[6 + i + j]);
      }
    } else {
      for (uint32_t i = 0; i < 16; ++i) palette_[i] = Bgra(d + 16 + 3 * i);
    }
    // A 256-colour picture of version 5 keeps its palette behind the data.
    tailPaletteMissing_ = version >= 5 && depth == 8 && planes_ == 1 && dataEnd_ == size;
    pixelFormat_ = PF_CLUT;
    hasPalette_ = 1;
  } else {
    pixelFormat_ = PF_BGRA;
    hasPalette_ = 0;
  }
  colorModel_ = CM_RGB;
  alphaMode_ = AM_NONE;

  // Layouts.
  const uint64_t w = static_cast<uint64_t>(width);
  uint64_t minStride = 0;
  if (bitsPerPlane_ == 1 && planes_ <= 8)
    minStride = (w + 15) & ~uint64_t{15};
  else if (planes_ == 1 && (bitsPerPlane_ == 2 || bitsPerPlane_ == 4 || bitsPerPlane_ == 8))
    minStride = bitsPerPlane_ == 2 ? (w + 15) & ~uint64_t{15} : (w + 1) & ~uint64_t{1};
  else if ((bitsPerPlane_ == 8 && (planes_ == 3 || planes_ == 4)) ||
           (bitsPerPlane_ == 32 && planes_ == 1))
    minStride = w * 4;
  else
    return RG_E_UNSUPPORTED;

  EngineResult r = CheckImageDimensions(w, static_cast<uint64_t>(height));
  if (Failed(r)) return r;
  width_ = static_cast<uint32_t>(width);
  height_ = static_cast<uint32_t>(height);
  bitsPerPixel_ = depth;
  minStride_ = static_cast<uint32_t>(minStride);

  // Line sizes, and enough data for every line.
  const uint32_t bytesPerLine = LoadU16LE(d + 66);
  // A plane line shorter than the picture's width needs cannot hold it: such a header is
  // damaged (reading it would give a picture of mostly nothing).
  if (bytesPerLine != 0 && bytesPerLine < (w * bitsPerPlane_ + 7) / 8) return RG_E_CORRUPT;
  const uint64_t lineBytes = bytesPerLine ? uint64_t{bytesPerLine} * planes_
                                          : ((w + 7) / 8) * depth;
  planeBytes_ = static_cast<uint32_t>(bytesPerLine ? bytesPerLine : ((w + 7) / 8) * bitsPerPlane_);
  lineBytes_ = static_cast<uint32_t>(lineBytes);
  const uint64_t need = lineBytes * height_;
  const uint64_t available = dataEnd_ - pcx::kHeaderSize;
  const uint64_t most = rle_ ? available / 2 * 63 + (available & 1) : available;
  if (most < need) return RG_E_CORRUPT;
  return RG_OK;
}

// ---- pixels ------------------------------------------------------------------------------------

EngineResult rg_pcx_Reader::Decode(rgImage* image, bool /*reduced*/, rgIProgress* progress,
                                   const uint8_t* abortFlag) {
  if (!image || image->Format() != pixelFormat_ || image->Width() != width_ ||
      image->Height() != height_ || !Data())
    return RG_E_INVALIDARG;
  if (pixelFormat_ == PF_CLUT) {
    rgIImage_CLUT* clut = image->GetIImage_CLUT();
    if (!clut) return RG_E_INVALIDARG;
    clut->SetPalette(palette_, 256);
  }

  const uint32_t w = width_;
  // Bytes of one plane that the picture uses; the planes of a line side by side at that stride.
  const size_t used = static_cast<size_t>((uint64_t{w} * bitsPerPlane_ + 7) / 8);
  const size_t take = used < planeBytes_ ? used : planeBytes_;
  std::unique_ptr<uint8_t[]> line(new (std::nothrow) uint8_t[lineBytes_ ? lineBytes_ : 1]);
  std::unique_ptr<uint8_t[]> planes(new (std::nothrow) uint8_t[used * planes_ + 16]);
  if (!line || !planes) return RG_E_OUTOFMEMORY;
  std::memset(planes.get(), 0, used * planes_ + 16);

  RleStream stream{Data(), pcx::kHeaderSize, dataEnd_};
  const uint8_t* raw = Data() + pcx::kHeaderSize;
  // Lines are read from the file itself, raw or packed, in file order: their pages are given
  // back once passed.
  PassedRows passed(GetSource(), pcx::kHeaderSize, lineBytes_);
  for (uint32_t y = 0; y < height_; ++y) {
    if (IsAbortSet(abortFlag)) return RG_NOTHING_TO_DO;
    const uint8_t* src;
    bool ended = false;
    if (rle_) {
      const size_t got = stream.Fill(line.get(), lineBytes_);
      if (got < lineBytes_) {
        std::memset(line.get() + got, 0, lineBytes_ - got);
        ended = true;
      }
      src = line.get();
    } else {
      src = raw + static_cast<size_t>(y) * lineBytes_;
    }
    for (uint32_t p = 0; p < planes_; ++p)
      std::memcpy(planes.get() + p * used, src + static_cast<size_t>(p) * planeBytes_, take);

    uint8_t* out = image->RowBytes(y);
    const uint8_t* in = planes.get();
    if (bitsPerPlane_ == 8 && planes_ == 3) {
      MergePlanesToBGRA(out, in, w, used);
    } else if (bitsPerPlane_ == 8 && planes_ == 4) {
      MergePlanesToBGRAWithAlpha(out, in, w, used);
    } else if (bitsPerPlane_ == 8) {
      std::memcpy(out, in, w);
    } else if (bitsPerPlane_ == 32) {
      // Four bytes per pixel: B, G, R and an unused byte, which becomes an opaque alpha.
      std::memcpy(out, in, static_cast<size_t>(w) * 4);
      const EngineResult filled = FillAlpha(image, 1.0f, y, 1);
      if (Failed(filled)) return filled;
    } else if (bitsPerPlane_ == 4) {
      Unpack4BitIndices(out, in, w);
    } else if (bitsPerPlane_ == 2) {
      Unpack2BitIndices(out, in, w);
    } else {
      UnpackBitPlanes(out, in, w, planes_);
    }
    if (ended) return RG_E_CORRUPT;
    if (rle_)
      passed.DoneTo(stream.pos);
    else
      passed.Done(y + 1);
    if (progress && (y + 1) % kProgressRows == 0) progress->Progress(y + 1, height_);
  }
  // Behind the data, the palette's marker with fewer than 768 bytes after it: the file was cut
  // inside its palette, so the colours read (the header's) are not the picture's.
  if (rle_ && tailPaletteMissing_ && stream.pos < dataEnd_ && Data()[stream.pos] == 0x0C &&
      dataEnd_ - stream.pos < pcx::kTailPaletteSize)
    return RG_E_CORRUPT;
  return RG_OK;
}

uint64_t rg_pcx_Reader::LeastDataBytes(uint32_t width, uint32_t height) const {
  // Scan lines of every plane; a run of two bytes stands for up to 63 of their bytes.
  const uint64_t planeBytes = (uint64_t{width} * bitsPerPlane_ + 7) / 8;
  const uint64_t lines = planeBytes * planes_ * height;
  return rle_ ? lines / 63 * 2 : lines;
}

uint64_t rg_pcx_Reader::HeldDataBytes() const {
  return dataEnd_ > pcx::kHeaderSize ? dataEnd_ - pcx::kHeaderSize : 0;
}
