// Reading the composite image of Photoshop documents.
//
// Every section length taken from the file is checked against the mapped bytes before the next
// section is looked at. Pixel data that ends early keeps the rows the file holds; the rest are 0
// (their alpha opaque) and the decode reports 0x80040208.
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "core/pixel/RowConvert.h"
#include "core/process/Alpha.h"
#include "formats/codecs/psd/PsdCodec.h"
#include "formats/framework/ByteOrder.h"
#include "formats/framework/PackBits.h"
#include "formats/framework/PassedRows.h"
#include "formats/metadata/Iptc.h"

namespace {

constexpr uint32_t kHeaderSize = 30;

// Takes the white matte out of one BGRA pixel of 8-bit, 16-bit or float samples (straight alpha
// in slot 3): colour = (stored - white x (1 - alpha)) / alpha, rounded and clamped.
void UnmatteFromWhite(uint8_t* px, uint32_t sampleBytes) {
  if (sampleBytes == 1) {
    const int a = px[3];
    for (int k = 0; k < 3; ++k) {
      const int v = a ? ((px[k] - (255 - a)) * 255 + a / 2) / a : 0;
      px[k] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  } else if (sampleBytes == 2) {
    uint16_t s[4];
    std::memcpy(s, px, 8);
    const int64_t a = s[3];
    for (int k = 0; k < 3; ++k) {
      const int64_t v = a ? ((int64_t{s[k]} - (65535 - a)) * 65535 + a / 2) / a : 0;
      s[k] = static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
    }
    std::memcpy(px, s, 8);
  } else {
    float s[4];
    std::memcpy(s, px, 16);
    const float a = s[3];
    for (int k = 0; k < 3; ++k) s[k] = a > 0.0f ? (s[k] - (1.0f - a)) / a : 0.0f;
    std::memcpy(px, s, 16);
  }
}
constexpr uint32_t kProgressRows = 32;

}  // namespace

EngineResult rg_psd_Reader::ReadHeader(const uint8_t* /*abortFlag*/) {
  const uint8_t* p = Data();
  const uint64_t size = Size();
  if (!p || size < kHeaderSize || std::memcmp(p, "8BPS", 4) != 0) return RG_E_UNKNOWNFORMAT;
  const uint32_t version = LoadU16BE(p + 4);
  if (version != 1 && version != 2) return RG_E_UNKNOWNFORMAT;
  large_ = version == 2;

  const uint32_t channels = LoadU16BE(p + 12);
  const uint32_t height = LoadU32BE(p + 14);
  const uint32_t width = LoadU32BE(p + 18);
  const uint32_t depth = LoadU16BE(p + 22);
  const uint32_t mode = LoadU16BE(p + 24);
  if (depth != 8 && depth != 16 && depth != 32) return RG_E_UNSUPPORTED;

  const PixelFormat byDepth = depth == 8 ? 0 : depth == 16 ? 1 : 2;
  uint32_t minChannels = 1;
  switch (mode) {
    case PSD_GRAYSCALE:
    case PSD_DUOTONE:
      pixelFormat_ = static_cast<PixelFormat>(PF_L + byDepth);
      colorModel_ = CM_L;
      alphaMode_ = AM_NONE;
      break;
    case PSD_INDEXED:
      if (depth != 8) return RG_E_UNSUPPORTED;
      pixelFormat_ = PF_CLUT;
      colorModel_ = CM_RGB;
      alphaMode_ = AM_STRAIGHT;
      break;
    case PSD_RGB:
      minChannels = 3;
      pixelFormat_ = static_cast<PixelFormat>(PF_BGRA + byDepth);
      colorModel_ = CM_RGB;
      alphaMode_ = channels > 3 ? AM_STRAIGHT : AM_NONE;
      break;
    case PSD_CMYK:
      if (depth != 8) return RG_E_UNSUPPORTED;
      minChannels = 4;
      pixelFormat_ = PF_BGRA;
      colorModel_ = CM_CMYK;
      alphaMode_ = AM_NONE;
      break;
    case PSD_LAB:
      if (depth != 8) return RG_E_UNSUPPORTED;
      minChannels = 3;
      pixelFormat_ = PF_BGRA;
      colorModel_ = CM_LAB;
      alphaMode_ = AM_NONE;
      break;
    default:  // bitmap, multichannel and anything unknown
      return RG_E_UNSUPPORTED;
  }
  if (channels < minChannels) return RG_E_UNSUPPORTED;
  EngineResult r = CheckImageDimensions(width, height);
  if (Failed(r)) return r;

  width_ = width;
  height_ = height;
  channels_ = channels;
  depth_ = static_cast<uint8_t>(depth);
  mode_ = static_cast<uint8_t>(mode);
  bitsPerPixel_ = depth * channels;

  // Colour-mode data (the palette of indexed documents).
  uint64_t pos = kHeaderSize;
  const uint64_t modeLength = LoadU32BE(p + 26);
  if (pos + modeLength > size) return RG_E_CORRUPT;
  palette_ = nullptr;
  paletteCount_ = 0;
  if (mode == PSD_INDEXED) {
    hasPalette_ = 1;
    if (modeLength >= 3) {
      palette_ = p + pos;
      paletteCount_ = static_cast<uint32_t>(modeLength / 3);
    }
  }
  pos += modeLength;

  // Image resources: the metadata.
  if (pos + 4 > size) return RG_E_CORRUPT;
  const uint64_t resourceLength = LoadU32BE(p + pos);
  pos += 4;
  if (pos + resourceLength > size) return RG_E_CORRUPT;
  ReadPhotoshopResources(this, p + pos, p + pos + resourceLength, true);
  pos += resourceLength;

  // Layer and mask information: skipped (8 bytes of length in large documents).
  const uint32_t lengthBytes = large_ ? 8 : 4;
  if (pos + lengthBytes > size) return RG_E_CORRUPT;
  const uint64_t layerLength = large_ ? LoadU64BE(p + pos) : LoadU32BE(p + pos);
  pos += lengthBytes;
  if (layerLength > size - pos) return RG_E_CORRUPT;
  // A negative layer count says that the first channel after the colour channels holds the
  // transparency of the composite image (as GIMP and Photoshop write documents with transparency).
  // Otherwise such a channel is a saved selection or spot channel, and the picture stays opaque.
  mergedAlpha_ = false;
  if (layerLength >= uint64_t{lengthBytes} + 2) {
    const uint8_t* count = p + pos + lengthBytes;
    mergedAlpha_ = (count[0] & 0x80) != 0;
  }
  const uint32_t colourChannels = mode == PSD_RGB ? 3 : 1;
  if (!mergedAlpha_ || channels <= colourChannels ||
      (mode != PSD_RGB && mode != PSD_GRAYSCALE && mode != PSD_DUOTONE)) {
    mergedAlpha_ = false;
  } else if (mode != PSD_RGB) {
    // Grey with transparency becomes BGRA with the grey in each colour channel.
    pixelFormat_ = static_cast<PixelFormat>(PF_BGRA + byDepth);
    colorModel_ = CM_RGB;
    alphaMode_ = AM_STRAIGHT;
  }
  pos += layerLength;

  if (pos + 2 > size) return RG_E_CORRUPT;
  const uint32_t compression = LoadU16BE(p + pos);
  if (compression > 1) return RG_E_UNSUPPORTED;
  compression_ = static_cast<uint8_t>(compression);
  if (compression == 1) SetRawField(TF_COMPRESSION, u"RLE", 0, RAW_UTF16);
  dataStart_ = static_cast<uint32_t>(pos + 2);
  return RG_OK;
}

EngineResult rg_psd_Reader::Decode(rgImage* image, bool /*reduced*/, rgIProgress* progress,
                                   const uint8_t* abortFlag) {
  if (!image || image->Format() != pixelFormat_ || image->Width() != width_ ||
      image->Height() != height_ || !Data())
    return RG_E_INVALIDARG;
  // PackBits with 32-bit samples is not a layout Photoshop writes.
  if (compression_ == 1 && depth_ == 32) return RG_E_UNSUPPORTED;

  // 1. The palette.
  if (mode_ == PSD_INDEXED && palette_) TakePalette(image);

  // 2. The channels read: RGB goes to slots 2, 1, 0; the composite's alpha to slot 3; grey with
  // alpha to slot 0, spread over the colour slots afterwards.
  const uint32_t slots = BytesPerPixel(pixelFormat_) / (depth_ / 8u);  // 4 BGRA, 1 grey, palette
  const uint32_t channelsRead = ChannelsRead(slots);

  // 3. Slots that no channel fills: colour 0, alpha the maximum.
  const bool fillAlpha = slots == 4 && channelsRead < 4 && !mergedAlpha_;
  for (uint32_t y = 0; y < height_; ++y)
    std::memset(image->RowBytes(y), 0, static_cast<size_t>(width_) * BytesPerPixel(pixelFormat_));
  if (fillAlpha) {
    const EngineResult filled = FillAlpha(image, 1.0f);
    if (Failed(filled)) return filled;
  }

  // 4. The samples.
  bool complete = true;
  const EngineResult read = ReadChannels(image, channelsRead, progress, abortFlag, &complete);
  if (read == RG_E_CANCELLED) return RG_OK;
  if (Failed(read)) return read;

  // 5. Colour models stored differently from the reader framework's conventions.
  ConvertColourModel(image);
  return complete ? RG_OK : RG_E_CORRUPT;
}

// The colour-mode data's planar table as the image's palette (entries it does not hold stay).
void rg_psd_Reader::TakePalette(rgImage* image) const {
  rgIImage_CLUT* clut = image->GetIImage_CLUT();
  if (!clut) return;
  uint32_t entries[256];
  const uint32_t* current = std::as_const(*clut).GetPalette();
  for (uint32_t i = 0; i < 256; ++i) entries[i] = current ? current[i] : 0xFF000000u;
  const uint32_t n = paletteCount_ < 256 ? paletteCount_ : 256;
  MergePlanesToBGRA(entries, palette_, n, paletteCount_);
  clut->SetPalette(entries, 256);
}

// How many of the composite's channels are read into an image of this many slots per pixel.
uint32_t rg_psd_Reader::ChannelsRead(uint32_t slots) const {
  uint32_t channelsRead = 1;
  switch (mode_) {
    case PSD_RGB:
      channelsRead = mergedAlpha_ ? 4 : (channels_ < 3 ? channels_ : 3);
      break;
    case PSD_CMYK:
      channelsRead = 4;
      break;
    case PSD_LAB:
      channelsRead = 3;
      break;
    default:
      channelsRead = mergedAlpha_ ? 2 : 1;
      break;
  }
  return channelsRead > slots ? slots : channelsRead;
}

// The samples of the channels read, each into its slot. *complete turns false when the data ends
// early. RG_E_CANCELLED when the abort flag was set, RG_E_OUTOFMEMORY, else 0.
EngineResult rg_psd_Reader::ReadChannels(rgImage* image, uint32_t channelsRead,
                                         rgIProgress* progress, const uint8_t* abortFlag,
                                         bool* complete) {
  const uint8_t* p = Data();
  const uint64_t size = Size();
  const uint32_t w = width_, h = height_;
  const uint32_t sampleBytes = depth_ / 8u;
  const uint32_t slots = BytesPerPixel(pixelFormat_) / sampleBytes;
  const size_t rowBytes = static_cast<size_t>(w) * sampleBytes;
  const uint32_t alphaChannel = mergedAlpha_ ? channelsRead - 1 : UINT32_MAX;
  auto slotOf = [&](uint32_t c) -> uint32_t {
    if (c == alphaChannel) return 3;
    return mode_ == PSD_RGB ? 2 - c : c;
  };

  std::unique_ptr<uint8_t[]> buffer;
  if (compression_ == 1) {
    buffer.reset(new (std::nothrow) uint8_t[rowBytes]);
    if (!buffer) return RG_E_OUTOFMEMORY;
  }
  // PackBits: the table of row byte counts is passed over and the rows are read as one stream
  // per channel, a code that passes the end of one row going on in the next.
  const uint8_t* packed = nullptr;
  size_t packedLeft = 0;
  PackBitsState state;
  if (compression_ == 1) {
    const uint64_t table = uint64_t{large_ ? 4u : 2u} * channels_ * h;
    const uint64_t start = uint64_t{dataStart_} + table;
    packed = p + (start < size ? start : size);
    packedLeft = static_cast<size_t>(p + size - packed);
  }

  // Rows are read from the file itself, raw or packed, in file order: their pages are given back
  // once passed.
  PassedRows passed(GetSource(), dataStart_, rowBytes);
  const uint64_t total = uint64_t{channelsRead} * h;
  uint64_t done = 0;
  for (uint32_t c = 0; c < channelsRead; ++c) {
    if (IsAbortSet(abortFlag)) return RG_E_CANCELLED;
    // A channel begins afresh: what the previous channel's last code still held is passed over.
    const size_t skipped = state.literal < packedLeft ? state.literal : packedLeft;
    packed += skipped;
    packedLeft -= skipped;
    state = PackBitsState{};
    const uint32_t slot = slotOf(c);
    for (uint32_t y = 0; y < h; ++y) {
      if (IsAbortSet(abortFlag)) return RG_E_CANCELLED;
      const uint8_t* src = nullptr;
      uint64_t readTo = 0;  // the end of the file bytes this row used
      if (compression_ == 1) {
        size_t produced = 0;
        const size_t used =
            UnpackBits(buffer.get(), packed, rowBytes, packedLeft, &produced, &state);
        packed += used;
        packedLeft -= used;
        if (produced < rowBytes) {
          // The data ended: the rest of the row is 0, and the rows after it start from nothing.
          std::memset(buffer.get() + produced, 0, rowBytes - produced);
          state = PackBitsState{};
          *complete = false;
        }
        src = buffer.get();
        readTo = static_cast<uint64_t>(packed - p);
      } else {
        const uint64_t at = uint64_t{dataStart_} + (uint64_t{c} * h + y) * rowBytes;
        if (at + rowBytes <= size) {
          src = p + at;
          readTo = at + rowBytes;
        } else {
          *complete = false;
          break;  // this and the following rows of the channel are not in the file
        }
      }
      uint8_t* dst = image->RowBytes(y) + static_cast<size_t>(slot) * sampleBytes;
      switch (sampleBytes) {
        case 1:
          ScatterBytes(dst, src, w, slots);
          break;
        case 2:
          CopySamples16(dst, src, w, slots, true);
          break;
        default:
          CopySamples32(dst, src, w, slots, true);
          break;
      }
      passed.DoneTo(readTo);
      ++done;
      if (progress && done % kProgressRows == 0)
        progress->Progress(static_cast<uint32_t>(done), static_cast<uint32_t>(total));
    }
  }
  return RG_OK;
}

// Colour models stored differently from the reader framework's conventions: grey with alpha
// spread over the colour slots and the composite's white matte taken out; CMYK inverted; Lab's
// a and b made signed.
void rg_psd_Reader::ConvertColourModel(rgImage* image) const {
  const uint32_t w = width_, h = height_;
  const uint32_t sampleBytes = depth_ / 8u;
  const uint32_t pixelBytes = BytesPerPixel(pixelFormat_);
  if (mergedAlpha_) {
    // Grey with alpha: the grey sample goes to green and red as well. The composite's colours are
    // stored matted on white (colour x alpha + white x (1 - alpha)); the matte is taken out, so
    // that the colours are straight. Fully transparent pixels are black.
    for (uint32_t y = 0; y < h; ++y) {
      uint8_t* px = image->RowBytes(y);
      for (uint32_t x = 0; x < w; ++x, px += pixelBytes) {
        if (mode_ != PSD_RGB) {
          std::memcpy(px + sampleBytes, px, sampleBytes);
          std::memcpy(px + 2 * sampleBytes, px, sampleBytes);
        }
        UnmatteFromWhite(px, sampleBytes);
      }
    }
  } else if (mode_ == PSD_CMYK) {
    for (uint32_t y = 0; y < h; ++y) {
      uint8_t* row = image->RowBytes(y);
      for (size_t i = 0; i < static_cast<size_t>(w) * 4; ++i)
        row[i] = static_cast<uint8_t>(255 - row[i]);
    }
  } else if (mode_ == PSD_LAB) {
    // a and b are stored with 128 added; the converter takes signed bytes.
    for (uint32_t y = 0; y < h; ++y) {
      uint8_t* row = image->RowBytes(y);
      for (uint32_t x = 0; x < w; ++x) {
        row[4 * static_cast<size_t>(x) + 1] ^= 0x80;
        row[4 * static_cast<size_t>(x) + 2] ^= 0x80;
      }
    }
  }
}

uint64_t rg_psd_Reader::LeastDataBytes(uint32_t width, uint32_t height) const {
  // Every channel's rows; packed rows need their byte counts and at most 128 bytes per run of two.
  const uint64_t rowBytes = (uint64_t{width} * depth_ + 7) / 8;
  const uint64_t rows = uint64_t{channels_} * height;
  if (compression_ == 0) return rows * rowBytes;
  return rows * ((rowBytes + 127) / 128 * 2 + (large_ ? 4 : 2));
}

uint64_t rg_psd_Reader::HeldDataBytes() const {
  const uint64_t size = Size();
  return dataStart_ < size ? size - dataStart_ : 0;
}
