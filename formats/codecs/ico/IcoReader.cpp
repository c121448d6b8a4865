// Reading Windows icons and cursors.
//
// The directory is walked in file order and the largest usable picture is kept. Bitmap pictures
// are read in place: palette pictures get their transparency from the AND mask through one
// palette entry set aside for it, 24 and 32-bit pictures keep their colour bytes. A bitmap whose
// colour rows end early keeps the rows it holds (the rest index 0 or transparent black) and the
// decode reports 0x80040208; missing mask rows count as opaque, and a palette picture, whose
// transparency they carry, is then reported the same way. A file that ends inside its directory
// or before a picture it lists is cut: its best picture is read and reported as damaged.
#include <cstring>
#include <new>
#include <utility>

#include "core/pixel/PixelConvert.h"
#include "core/pixel/RowConvert.h"
#include "formats/codecs/ico/IcoCodec.h"
#include "formats/codecs/png/PngCodec.h"
#include "formats/framework/ByteOrder.h"

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

uint64_t ColourRowBytes(uint64_t width, uint32_t bits) { return (width * bits + 31) / 32 * 4; }
uint64_t MaskRowBytes(uint64_t width) { return (width + 31) / 32 * 4; }

}  // namespace

rgMemoryRef* CreateMemoryRef(const uint8_t* data, uint32_t size, const char16_t* /*name*/) {
  return new (std::nothrow) rgMemoryRef(data, size);
}

rg_ico_Reader::~rg_ico_Reader() {
  if (png_) png_->Release();
}

EngineResult rg_ico_Reader::ReadHeader(const uint8_t* abortFlag) {
  const uint8_t* p = Data();
  const uint32_t size = Size();
  if (!p || size < 6) return RG_E_UNKNOWNFORMAT;
  const uint32_t type = LoadU16LE(p + 2);
  if (LoadU16LE(p) != 0 || (type != 1 && type != 2)) return RG_E_UNKNOWNFORMAT;
  const uint32_t count = LoadU16LE(p + 4);
  if (png_) {
    png_->Release();
    png_ = nullptr;
  }

  uint64_t bestW = 0, bestH = 0, bestBits = 0;
  bool found = false;
  directoryCut_ = false;
  uint32_t bestOffset = 0, bestHeaderSize = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t entry = 6 + uint64_t{i} * 16;
    if (entry + 16 > size) {
      directoryCut_ = true;
      break;
    }
    const uint32_t imageSize = LoadU32LE(p + entry + 8);
    const uint32_t offset = LoadU32LE(p + entry + 12);
    if (uint64_t{offset} + 40 > size) {
      directoryCut_ = true;
      break;
    }
    const uint8_t* img = p + offset;

    if (std::memcmp(img, kPngSignature, 8) == 0) {
      const uint32_t left = size - offset;
      rgMemoryRef* ref = CreateMemoryRef(img, imageSize < left ? imageSize : left, u"");
      if (!ref) return RG_E_OUTOFMEMORY;
      rgIFileReader* reader = CreatePngReader(ref, GetPngEntry());
      ref->Release();
      if (!reader) return RG_E_OUTOFMEMORY;
      // The same rule as for bitmaps: at least the best's size and depth, so that a large PNG
      // picture of the common 32-bit depth wins over the smaller pictures before it.
      // A PNG picture its stream could never hold is passed over like any unusable entry.
      const auto* checked = dynamic_cast<const rgFileReaderX*>(reader);
      if (Succeeded(reader->ReadInfo(abortFlag)) &&
          (!checked || checked->DecodedSizeIsPlausible(reader->GetWidth(), reader->GetHeight())) &&
          reader->GetWidth() >= bestW &&
          reader->GetHeight() >= bestH && reader->GetBitsPerPixel() >= bestBits) {
        if (png_) png_->Release();
        png_ = reader;
        bestW = reader->GetWidth();
        bestH = reader->GetHeight();
        bestBits = reader->GetBitsPerPixel();
        found = true;
      } else {
        reader->Release();
      }
      continue;
    }

    const uint32_t headerSize = LoadU32LE(img);
    const int32_t w = static_cast<int32_t>(LoadU32LE(img + 4));
    const int32_t h2 = static_cast<int32_t>(LoadU32LE(img + 8));
    const uint32_t planes = LoadU16LE(img + 12);
    const uint32_t bits = LoadU16LE(img + 14);
    // Sizes that cannot be a picture are passed over like any unusable entry.
    if (headerSize < 40 || w <= 0 || h2 <= 1) continue;
    const uint64_t width = static_cast<uint64_t>(w), height = static_cast<uint64_t>(h2) / 2;
    if (planes == 1 && bits <= 32 && width >= bestW && height >= bestH && bits >= bestBits) {
      if (png_) {
        png_->Release();
        png_ = nullptr;
      }
      bestW = width;
      bestH = height;
      bestBits = bits;
      bestOffset = offset;
      bestHeaderSize = headerSize;
      found = true;
    }
  }
  if (!found) return RG_E_UNKNOWNFORMAT;
  const EngineResult r = CheckImageDimensions(bestW, bestH);
  if (Failed(r)) return r;
  width_ = static_cast<uint32_t>(bestW);
  height_ = static_cast<uint32_t>(bestH);
  bitsPerPixel_ = static_cast<uint32_t>(bestBits);

  if (png_) {
    SetRawField(TF_COMPRESSION, u"PNG/Inflate", 0, RAW_UTF16);
    minStride_ = png_->GetMinStride();
    minRows_ = png_->GetMinRows();
    pixelFormat_ = png_->GetPixelFormat();
    alphaMode_ = png_->GetAlphaMode();
    // The PNG reader hands over finished pixels (its colour model already applied, grey levels
    // already scaled); passing its model on would apply it a second time.
    colorModel_ = CM_RGB;
    hasPalette_ = pixelFormat_ == PF_CLUT;
    return RG_OK;
  }

  const uint64_t palette = uint64_t{bestOffset} + bestHeaderSize;
  const uint64_t entries = bitsPerPixel_ <= 8 ? (uint64_t{1} << bitsPerPixel_) : 0;
  const uint64_t pixels = palette + entries * 4;
  if (pixels > size) return RG_E_CORRUPT;
  paletteOffset_ = static_cast<uint32_t>(palette);
  pixelOffset_ = static_cast<uint32_t>(pixels);
  switch (bitsPerPixel_) {
    case 1:
    case 4:
    case 8: {
      pixelFormat_ = PF_CLUT;
      hasPalette_ = 1;
      const uint64_t rowBits = ColourRowBytes(bestW, bitsPerPixel_) * 8;
      minStride_ = static_cast<uint32_t>((rowBits + bitsPerPixel_ - 1) / bitsPerPixel_);
      break;
    }
    case 24:
    case 32:
      pixelFormat_ = PF_BGRA;
      hasPalette_ = 0;
      minStride_ = width_ * 4;
      break;
    default:
      return RG_E_UNSUPPORTED;
  }
  colorModel_ = CM_RGB;
  alphaMode_ = AM_STRAIGHT;
  return RG_OK;
}

EngineResult rg_ico_Reader::Decode(rgImage* image, bool /*reduced*/, rgIProgress* progress,
                                   const uint8_t* abortFlag) {
  if (!image || !Data()) return RG_E_INVALIDARG;
  if (png_) {
    const EngineResult r = png_->ReadImage(image, false, progress, abortFlag);
    return Succeeded(r) && directoryCut_ ? RG_E_CORRUPT : r;
  }
  if (image->Format() != pixelFormat_ || image->Width() != width_ || image->Height() != height_)
    return RG_E_INVALIDARG;
  return pixelFormat_ == PF_CLUT ? DecodePalette(image, abortFlag) : DecodeColour(image, abortFlag);
}

EngineResult rg_ico_Reader::DecodePalette(rgImage* image, const uint8_t* abortFlag) {
  rgIImage_CLUT* clut = image->GetIImage_CLUT();
  if (!clut) return RG_E_INVALIDARG;
  const uint8_t* p = Data();
  const uint64_t size = Size();
  const uint32_t bits = bitsPerPixel_;

  uint32_t palette[256];
  for (uint32_t& e : palette) e = 0xFF000000u;
  const uint32_t entries = 1u << bits;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* e = p + paletteOffset_ + 4 * size_t{i};
    palette[i] = uint32_t{e[0]} | uint32_t{e[1]} << 8 | uint32_t{e[2]} << 16 | 0xFF000000u;
  }

  // Colour rows, the file's first row into the image's last row.
  const uint64_t rowBytes = ColourRowBytes(width_, bits);
  const uint64_t available = size - pixelOffset_;
  const uint64_t rowsHeld = available / rowBytes;
  for (uint32_t i = 0; i < height_; ++i) {
    if (IsAbortSet(abortFlag)) return RG_E_CANCELLED;
    uint8_t* dst = image->RowBytes(height_ - 1 - i);
    if (i >= rowsHeld) {
      std::memset(dst, 0, width_);
      continue;
    }
    const uint8_t* row = p + pixelOffset_ + i * rowBytes;
    if (bits == 1)
      Unpack1BitIndices(dst, row, width_);
    else if (bits == 4)
      Unpack4BitIndices(dst, row, width_);
    else
      std::memcpy(dst, row, width_);
  }

  // The mask rows follow the colour rows.
  const uint64_t maskOffset = uint64_t{pixelOffset_} + rowBytes * height_;
  const uint64_t maskRow = MaskRowBytes(width_);
  const uint64_t maskRows = maskOffset < size ? (size - maskOffset) / maskRow : 0;
  auto masked = [&](uint32_t x, uint32_t y) {  // y in image rows (top-down)
    const uint64_t fileRow = height_ - 1 - y;
    if (fileRow >= maskRows) return false;
    return ((p[maskOffset + fileRow * maskRow + x / 8] >> (7 - x % 8)) & 1) != 0;
  };

  uint32_t t = entries;
  if (bits == 8) {
    bool used[256] = {};
    for (uint32_t y = 0; y < height_; ++y) {
      const uint8_t* row = image->RowBytes(y);
      for (uint32_t x = 0; x < width_; ++x)
        if (!masked(x, y)) used[row[x]] = true;
    }
    t = 256;
    for (int i = 255; i >= 0; --i)
      if (!used[i]) {
        t = static_cast<uint32_t>(i);
        break;
      }
    clut->SetPalette(palette, 256);
    if (t == 256) {
      // Every index is in use: requantize to 255 colours so that 255 becomes free.
      rgImage* copy = image->Clone(false, false, 0, PF_SOURCE);
      if (!copy) return RG_E_OUTOFMEMORY;
      ConversionOptions options = *g_ConversionOptions;
      options.colorCount = 255;
      const EngineResult r = ConvertToCLUT(image, copy, options);
      copy->Release();
      if (Failed(r)) return r;
      std::memcpy(palette, std::as_const(*clut).GetPalette(), sizeof palette);
      t = 255;
    }
  }
  palette[t] = 0x00FFFFFFu;
  clut->SetPalette(palette, 256);
  const uint8_t index = static_cast<uint8_t>(t);
  for (uint32_t y = 0; y < height_; ++y) {
    uint8_t* row = image->RowBytes(y);
    for (uint32_t x = 0; x < width_; ++x)
      if (masked(x, y)) row[x] = index;
  }
  return rowsHeld < height_ || maskRows < height_ || directoryCut_ ? RG_E_CORRUPT : RG_OK;
}

EngineResult rg_ico_Reader::DecodeColour(rgImage* image, const uint8_t* abortFlag) {
  const uint8_t* p = Data();
  const uint64_t size = Size();
  const uint64_t rowBytes = ColourRowBytes(width_, bitsPerPixel_);
  const uint64_t rowsHeld = (size - pixelOffset_) / rowBytes;
  for (uint32_t i = 0; i < height_; ++i) {
    if (IsAbortSet(abortFlag)) return RG_E_CANCELLED;
    uint8_t* dst = image->RowBytes(height_ - 1 - i);
    if (i >= rowsHeld) {
      std::memset(dst, 0, size_t{width_} * 4);
      continue;
    }
    const uint8_t* row = p + pixelOffset_ + i * rowBytes;
    if (bitsPerPixel_ == 24)
      Expand24To32(dst, row, width_);
    else
      std::memcpy(dst, row, size_t{width_} * 4);
  }
  return rowsHeld < height_ || directoryCut_ ? RG_E_CORRUPT : RG_OK;
}

uint64_t rg_ico_Reader::LeastDataBytes(uint32_t width, uint32_t height) const {
  // A PNG picture is bounded by the PNG reader (in ReadHeader); bitmap rows are stored unpacked.
  if (png_) return 0;
  return uint64_t{width} * height * bitsPerPixel_ / 8;
}

uint64_t rg_ico_Reader::HeldDataBytes() const {
  const uint64_t size = Size();
  return pixelOffset_ < size ? size - pixelOffset_ : 0;
}
