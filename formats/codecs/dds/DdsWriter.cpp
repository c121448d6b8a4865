// Writing DirectDraw surfaces: a power-of-two surface, optionally with its mip chain, as DXT1 to
// DXT5 blocks or uncompressed 16-bit (1-5-5-5), 24-bit or 32-bit pixels.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "core/foundation/CpuFeatures.h"
#include "core/image/Image.h"
#include "core/process/Alpha.h"
#include "core/resize/Resize.h"
#include "formats/codecs/dds/DdsCodec.h"
#include "platform/Tasks.h"

namespace {

inline void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The smallest power of two at or above v (v at most 2^31).
uint32_t PowerOfTwoAbove(uint32_t v) {
  uint32_t p = 1;
  while (p < v) p <<= 1;
  return p;
}

uint32_t Log2(uint32_t v) {
  uint32_t n = 0;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}

// A band of one level's rows of blocks. The ImageBand comes first so that SplitIntoBands fills
// it (its rows are pixel rows; the band encodes the rows of blocks that begin in them).
struct BlockBand {
  ImageBand band;
  uint32_t digit;
  uint8_t* out;  // the level's blocks, rows of blocks one after the other
  const uint8_t* abortFlag;
};

// Encodes the band's rows of blocks; a block that passes the edge repeats the last column or
// row. Stops between rows of blocks once the abort flag is set.
void EncodeBand(const BlockBand& b) {
  const rgImage* level = b.band.second;
  const uint32_t lw = level->Width(), lh = level->Height();
  const size_t across = (lw + 3) / 4;
  DxtEncoderContext encoder;
  InitDxtEncoder(&encoder, b.digit);
  uint8_t pixels[64];
  for (uint32_t by = (b.band.firstRow + 3) / 4; by < (b.band.endRow + 3) / 4; ++by) {
    if (IsAbortSet(b.abortFlag)) return;
    uint8_t* out = b.out + by * across * encoder.blockSize;
    const uint8_t* rows[4];
    for (uint32_t r = 0; r < 4; ++r)
      rows[r] = level->RowBytes(by * 4 + r < lh ? by * 4 + r : lh - 1);
    for (uint32_t bx = 0; bx < across; ++bx) {
      for (uint32_t r = 0; r < 4; ++r) {
        const uint8_t* src = rows[r];
        if (bx * 4 + 4 <= lw) {
          std::memcpy(pixels + 16 * r, src + 16 * static_cast<size_t>(bx), 16);
          continue;
        }
        for (uint32_t i = 0; i < 4; ++i) {
          const uint32_t x = bx * 4 + i < lw ? bx * 4 + i : lw - 1;
          std::memcpy(pixels + 4 * (4 * r + i), src + 4 * static_cast<size_t>(x), 4);
        }
      }
      EncodeDxtBlock(&encoder, pixels);
      std::memcpy(out + bx * encoder.blockSize, encoder.block, encoder.blockSize);
    }
  }
}

// What the option and the colour format make of the file: the surface, its levels and the
// header's pixel format.
struct DdsLayout {
  bool dxt = false;
  bool mipmapped = false;
  uint32_t digit = 0;  // DXT<digit>
  uint32_t surfaceW = 0, surfaceH = 0, levels = 1;
  uint32_t bytesPerPixel = 0;            // uncompressed pixels
  uint32_t masks[4] = {0, 0, 0, 0};      // red, green, blue, alpha
  uint32_t pfFlags = 0;
  uint32_t headerFlags = 0x21007;
  uint32_t pitchOrLinear = 0;
};

// The option: DXT1 to DXT5 or uncompressed, with or without the mip chain.
EngineResult ReadDdsOption(const char16_t* optionName, DdsLayout* layout) {
  const std::u16string_view option = optionName && *optionName
                                         ? std::u16string_view(optionName)
                                         : std::u16string_view(u"DXT1 (mip-mapped)");
  layout->mipmapped = option.find(u"(mip-mapped)") != std::u16string_view::npos;
  layout->dxt = option.substr(0, 3) == u"DXT";
  if (layout->dxt) {
    if (option.size() < 4 || option[3] < u'1' || option[3] > u'5') return RG_E_UNSUPPORTED;
    layout->digit = static_cast<uint32_t>(option[3] - u'0');
  }
  return RG_OK;
}

// The surface (each side the power of two at or above the image's), its levels and the pixel
// format of the header.
EngineResult PlanSurface(const rgImage* image, ColorFormat flag, DdsLayout* layout) {
  const uint32_t width = image->Width(), height = image->Height();
  if (width == 0 || height == 0 || width > 0x80000000u || height > 0x80000000u)
    return RG_E_INVALIDARG;
  const uint32_t surfaceW = PowerOfTwoAbove(width), surfaceH = PowerOfTwoAbove(height);
  layout->surfaceW = surfaceW;
  layout->surfaceH = surfaceH;
  layout->levels =
      layout->mipmapped ? (Log2(surfaceW) > Log2(surfaceH) ? Log2(surfaceW) : Log2(surfaceH)) + 1
                        : 1;
  if (layout->dxt) {
    layout->pfFlags = dds::kPfFourCC;
    layout->headerFlags |= dds::kFlagLinearSize;
    const uint64_t blocks = (uint64_t{surfaceW} + 3) / 4 * ((uint64_t{surfaceH} + 3) / 4);
    const uint64_t linear = blocks * dds::DxtBlockBytes(layout->digit);
    if (linear > 0xFFFFFFFFu) return RG_E_UNSUPPORTED;
    layout->pitchOrLinear = static_cast<uint32_t>(linear);
    return RG_OK;
  }
  uint32_t* masks = layout->masks;
  switch (flag) {
    case CF_RGBA16:
      layout->bytesPerPixel = 2;
      masks[0] = 0x7C00;
      masks[1] = 0x3E0;
      masks[2] = 0x1F;
      masks[3] = 0x8000;
      break;
    case CF_RGB24:
      layout->bytesPerPixel = 3;
      masks[0] = 0xFF0000;
      masks[1] = 0xFF00;
      masks[2] = 0xFF;
      break;
    case CF_RGBA32:
      layout->bytesPerPixel = 4;
      masks[0] = 0xFF0000;
      masks[1] = 0xFF00;
      masks[2] = 0xFF;
      masks[3] = 0xFF000000u;
      break;
    default:
      return RG_E_COLORFORMAT;
  }
  layout->headerFlags = 0x2100F;
  layout->pfFlags = dds::kPfRgb;
  if (masks[3]) layout->pfFlags |= dds::kPfAlphaPixels;
  if (image->GetAlphaMode() == AM_PREMULTIPLIED) layout->pfFlags |= dds::kPfPremultiplied;
  // Rows are stored without padding: readers take a level's rows as width x bytes per pixel,
  // and the level sizes follow from the header alone.
  const uint64_t pitch = uint64_t{layout->bytesPerPixel} * surfaceW;
  if (pitch > 0xFFFFFFFFu) return RG_E_UNSUPPORTED;
  layout->pitchOrLinear = static_cast<uint32_t>(pitch);
  return RG_OK;
}

void FillHeader(const DdsLayout& layout, uint8_t (&header)[dds::kFileHeaderSize]) {
  Put32(header, dds::kMagic);
  Put32(header + 4, 124);
  Put32(header + 8, layout.headerFlags);
  Put32(header + 12, layout.surfaceH);
  Put32(header + 16, layout.surfaceW);
  Put32(header + 20, layout.pitchOrLinear);
  Put32(header + 28, layout.levels);
  Put32(header + 76, 32);
  Put32(header + 80, layout.pfFlags);
  if (layout.dxt) {
    Put32(header + 84, dds::DxtCode(layout.digit));
  } else {
    Put32(header + 88, layout.bytesPerPixel * 8);
    for (int i = 0; i < 4; ++i) Put32(header + 92 + 4 * i, layout.masks[i]);
  }
  Put32(header + 108, dds::kCapsTexture | dds::kCapsComplex | dds::kCapsMipMap);
}

// One uncompressed row in file order: B, G, R (and A), or 1-5-5-5 words.
void PackRow(uint8_t* out, const uint8_t* src, uint32_t width, uint32_t bytesPerPixel) {
  std::memset(out, 0, static_cast<size_t>(bytesPerPixel) * width);
  for (uint32_t x = 0; x < width; ++x) {
    const uint8_t* q = src + 4 * static_cast<size_t>(x);
    switch (bytesPerPixel) {
      case 4:
        std::memcpy(out + 4 * static_cast<size_t>(x), q, 4);
        break;
      case 3:
        std::memcpy(out + 3 * static_cast<size_t>(x), q, 3);
        break;
      default: {
        const uint32_t v = uint32_t{q[3] & 0x80u} << 8 | uint32_t{q[2] & 0xF8u} << 7 |
                           uint32_t{q[1] & 0xF8u} << 2 | uint32_t{q[0]} >> 3;
        out[2 * static_cast<size_t>(x)] = static_cast<uint8_t>(v);
        out[2 * static_cast<size_t>(x) + 1] = static_cast<uint8_t>(v >> 8);
        break;
      }
    }
  }
}

}  // namespace

// The blocks of one level, encoded in bands of rows of blocks on the task pool (one band on one
// processor or inside another parallel operation), then written at once.
EngineResult rg_dds_Writer::WriteBlocks(const rgImage* level, uint32_t digit) {
  const uint32_t lw = level->Width(), lh = level->Height();
  const uint64_t bytes =
      (uint64_t{lw} + 3) / 4 * ((uint64_t{lh} + 3) / 4) * dds::DxtBlockBytes(digit);
  if (bytes > SIZE_MAX) return RG_E_OUTOFMEMORY;
  std::unique_ptr<uint8_t[]> blocks(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
  if (!blocks) return RG_E_OUTOFMEMORY;

  // A band holds at least a row of blocks and some thousand pixels, so that small levels are
  // not split into tasks that take longer to hand out than to run.
  const uint64_t leastPixels = std::max<uint64_t>(4 * uint64_t{lw}, 1024);
  BlockBand bands[kMaxBands];
  const uint32_t count =
      SplitIntoBands(bands, sizeof(BlockBand), const_cast<rgImage*>(level), nullptr,
                     static_cast<uint32_t>(std::min<uint64_t>(leastPixels, UINT32_MAX)), nullptr);
  for (uint32_t i = 0; i < count; ++i) {
    bands[i].digit = digit;
    bands[i].out = blocks.get();
    bands[i].abortFlag = AbortFlag();
  }
  if (count <= 1) {
    EncodeBand(bands[0]);
  } else {
    ParallelSection section;
    plat::TaskGroup group;
    for (uint32_t i = 0; i < count; ++i) {
      const BlockBand* band = &bands[i];
      group.Run([band] { EncodeBand(*band); });
    }
    group.Wait();
  }
  if (Aborted()) return RG_E_CANCELLED;
  return WriteBytes(blocks.get(), static_cast<size_t>(bytes)) ? RG_OK : RG_E_WRITE;
}

// The rows of one uncompressed level, through a buffer of the surface's pitch.
EngineResult rg_dds_Writer::WriteRows(const rgImage* level, uint32_t bytesPerPixel, uint8_t* row) {
  const uint32_t lw = level->Width();
  const size_t pitch = static_cast<size_t>(bytesPerPixel) * lw;
  for (uint32_t y = 0; y < level->Height(); ++y) {
    PackRow(row, level->RowBytes(y), lw, bytesPerPixel);
    if (!WriteBytes(row, pitch)) return RG_E_WRITE;
  }
  return RG_OK;
}

EngineResult rg_dds_Writer::WriteImage(rgImage* image, const char16_t* optionName, ColorFormat flag,
                                       uint32_t /*bitsPerPixel*/, int32_t /*optionValue*/,
                                       int32_t /*passThrough*/) {
  if (!image || !image->GetIImage_BGRA()) return RG_E_INVALIDARG;
  DdsLayout layout;
  EngineResult r = ReadDdsOption(optionName, &layout);
  if (Succeeded(r)) r = PlanSurface(image, flag, &layout);
  if (Failed(r)) return r;
  uint8_t header[dds::kFileHeaderSize] = {};
  FillHeader(layout, header);
  if (!WriteBytes(header, sizeof header)) return RG_E_WRITE;

  // The image the levels come from: a copy, premultiplied for DXT2 and DXT4 and straight for
  // DXT3 and DXT5 (the caller's image is never changed).
  const uint32_t digit = layout.digit;
  rgRef<rgImage> source(image->Clone(false, false, 0, PF_BGRA));
  if (!source) return RG_E_OUTOFMEMORY;
  source->SetAlphaMode(image->GetAlphaMode());
  if (digit == 2 || digit == 4) Premultiply(source.get(), false);
  if (digit == 3 || digit == 5) Unpremultiply(source.get(), false);

  std::unique_ptr<uint8_t[]> row;
  if (!layout.dxt) {
    row.reset(new (std::nothrow) uint8_t[layout.pitchOrLinear]);
    if (!row) return RG_E_OUTOFMEMORY;
  }

  // Each level: the image resized to the level's size (the first level with the default method,
  // the smaller ones bilinear), then its pixels or blocks.
  for (uint32_t level = 0; level < layout.levels; ++level) {
    const uint32_t lw = (layout.surfaceW >> level) ? (layout.surfaceW >> level) : 1;
    const uint32_t lh = (layout.surfaceH >> level) ? (layout.surfaceH >> level) : 1;
    rgRef<rgImage> resized;
    const rgImage* current = source.get();
    if (lw != image->Width() || lh != image->Height()) {
      resized.reset(CreateImage(PF_BGRA, lw, lh, false));
      if (!resized) return RG_E_OUTOFMEMORY;
      r = ResizeImage(resized.get(), source.get(), level == 0 ? RM_DEFAULT : RM_BILINEAR, nullptr);
      if (Failed(r)) return r;
      current = resized.get();
    }
    r = layout.dxt ? WriteBlocks(current, digit) : WriteRows(current, layout.bytesPerPixel, row.get());
    if (r != RG_OK) return r;
  }
  return RG_OK;
}
