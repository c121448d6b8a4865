// Writing TIFF files: little-endian, one strip per page, one page per frame of the image.
//
// Page layout: the IFD (at an even offset), then the values that do not fit an entry (sample
// formats, resolution, ASCII texts, EXIF and GPS IFDs, XMP, colour profile, color map), then the
// strip. The strip
// byte count of a compressed strip and the previous page's next-IFD link are written again once
// known.
#include <cstring>
#include <new>
#include <utility>

#include "core/pixel/RowConvert.h"
#include "core/text/TextParse.h"
#include "formats/codecs/jpeg/JpegWriter.h"
#include "formats/codecs/tiff/TiffCodec.h"
#include "formats/framework/ByteOrder.h"
#include "formats/metadata/Exif.h"
#include "formats/metadata/IccProfile.h"
#include "formats/metadata/Xmp.h"

namespace {

constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;

struct IfdEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;  // inline value (SHORT values in the low half) or offset
};

void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The sampling factors of the first component of a JPEG stream's frame (2 x 2 when none found).
void JpegSampling(const uint8_t* data, size_t size, uint32_t* h, uint32_t* v) {
  *h = 2;
  *v = 2;
  size_t i = 2;
  while (i + 4 <= size) {
    if (data[i] != 0xFF) return;
    const uint8_t marker = data[i + 1];
    const size_t length = LoadU16BE(data + i + 2);
    if (marker >= 0xC0 && marker <= 0xC2) {
      // Length, precision, height, width, component count, then the first component's id
      // and its sampling byte.
      if (i + 12 <= size && length >= 11) {
        *h = data[i + 11] >> 4;
        *v = data[i + 11] & 0x0F;
      }
      return;
    }
    i += 2 + length;
  }
}

// The pixels a page's colour profile must describe: grey (min-is-white, min-is-black) or RGB (RGB,
// palette, YCbCr JPEG) samples. Float samples are linear (the writer framework removed the sRGB
// curve, which the profile's own curves would stand in for) and LogLuv is absolute colour: they
// take none.
ProfileModel PageProfileModel(uint32_t photometric, uint32_t sampleFormat) {
  if (sampleFormat != 0) return ProfileModel::None;
  if (photometric <= 1) return ProfileModel::Gray;
  if (photometric == 2 || photometric == 3 || photometric == 6) return ProfileModel::RGB;
  return ProfileModel::None;
}

}  // namespace

rgIFileWriter* CreateTiffWriter(const char16_t* path, const FormatEntry* entry) {
  return new (std::nothrow) rg_tiff_Writer(path, entry);
}

struct rg_tiff_Writer::Layout {
  ColorFormat flag;
  uint32_t samples;
  uint32_t bits;
  uint32_t photometric;
  uint32_t compression;  // 1, 5, 7 or 34676
  uint32_t predictor;
  uint32_t sampleFormat;  // 0: no SampleFormat tag
  bool colorMap;
  PixelFormat pixelFormat;  // what the prepared image holds
};

EngineResult rg_tiff_Writer::WriteImage(rgImage* image, const char16_t* optionName,
                                        ColorFormat flag, uint32_t /*bitsPerPixel*/,
                                        int32_t optionValue, int32_t /*passThrough*/) {
  if (!image) return RG_E_INVALIDARG;
  Layout l = {};
  l.flag = flag;
  const char16_t first = optionName ? optionName[0] : 0;
  l.compression = first == u'L' ? 5 : first == u'J' ? 7 : first == u'S' ? 34676 : 1;
  switch (flag) {
    case CF_2: l.samples = 1; l.bits = 1; l.pixelFormat = PF_CLUT; break;
    case CF_4: l.samples = 1; l.bits = 2; l.photometric = 3; l.colorMap = true; l.pixelFormat = PF_CLUT; break;
    case CF_16: l.samples = 1; l.bits = 4; l.photometric = 3; l.colorMap = true; l.pixelFormat = PF_CLUT; break;
    case CF_256: l.samples = 1; l.bits = 8; l.photometric = 3; l.colorMap = true; l.pixelFormat = PF_CLUT; break;
    case CF_GRAY8: l.samples = 1; l.bits = 8; l.photometric = 1; l.pixelFormat = PF_L; break;
    case CF_RGB24: l.samples = 3; l.bits = 8; l.photometric = 2; l.pixelFormat = PF_BGRA; break;
    case CF_RGBA32: l.samples = 4; l.bits = 8; l.photometric = 2; l.pixelFormat = PF_BGRA; break;
    case CF_GRAY16: l.samples = 1; l.bits = 16; l.photometric = 1; l.pixelFormat = PF_WL; break;
    case CF_RGB48: l.samples = 3; l.bits = 16; l.photometric = 2; l.pixelFormat = PF_WBGRA; break;
    case CF_RGBA64: l.samples = 4; l.bits = 16; l.photometric = 2; l.pixelFormat = PF_WBGRA; break;
    case CF_GRAYF: l.samples = 1; l.bits = 32; l.photometric = 1; l.sampleFormat = 3; l.pixelFormat = PF_FL; break;
    case CF_RGBF: l.samples = 3; l.bits = 32; l.photometric = 2; l.sampleFormat = 3; l.pixelFormat = PF_FBGRA; break;
    case CF_RGBAF: l.samples = 4; l.bits = 32; l.photometric = 2; l.sampleFormat = 3; l.pixelFormat = PF_FBGRA; break;
    default: return RG_E_COLORFORMAT;
  }
  if (l.compression == 7) {
    if (flag != CF_GRAY8 && flag != CF_RGB24) return RG_E_COLORFORMAT;
    if (flag == CF_RGB24) l.photometric = 6;
  }
  if (l.compression == 34676) {
    if (flag != CF_GRAYF && flag != CF_RGBF) return RG_E_COLORFORMAT;
    l.bits = 16;
    l.photometric = l.samples == 1 ? 32844 : 32845;
    l.sampleFormat = 2;
  }
  l.predictor = 1;
  if (l.compression == 5 && !l.colorMap && flag != CF_2)
    l.predictor = l.sampleFormat == 3 ? 3 : 2;

  // The header: "II", 42, the first IFD at 8.
  const uint8_t header[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
  if (!WriteBytes(header, 8)) return RG_E_WRITE;
  uint64_t nextField = 4;
  uint32_t pages = 0;
  for (rgImage* frame = image; frame; frame = frame->GetFrame().next) {
    if (frame->Format() != l.pixelFormat) return RG_E_COLORFORMAT;
    EngineResult r = WritePage(frame, l, optionValue, &nextField);
    if (Failed(r)) return r;
    if (pages < UINT32_MAX) ++pages;
  }
  SetFramesWritten(pages);
  return RG_OK;
}

EngineResult rg_tiff_Writer::WritePage(rgImage* image, const Layout& layout, int32_t quality,
                                       uint64_t* nextIfdField) {
  Layout l = layout;
  if (l.flag == CF_2) {
    // Black and white are written as bilevel (black first as min-is-black, white first as
    // min-is-white); any other pair needs a two-entry color map to keep its colours.
    const uint32_t* palette = image->Palette();
    const uint32_t first = palette ? palette[0] & 0xFFFFFF : 0;
    const uint32_t second = palette ? palette[1] & 0xFFFFFF : 0xFFFFFF;
    if (first == 0 && second == 0xFFFFFF) {
      l.photometric = 1;
    } else if (first == 0xFFFFFF && second == 0) {
      l.photometric = 0;
    } else {
      l.photometric = 3;
      l.colorMap = true;
    }
  }
  const uint32_t width = image->Width(), height = image->Height();
  const uint64_t rowBytes = (uint64_t{width} * l.samples * l.bits + 7) / 8;

  // The IFD starts at an even offset.
  int64_t pos = Tell();
  if (pos < 0) return RG_E_WRITE;
  if (pos & 1) {
    if (!WriteU8(0)) return RG_E_WRITE;
    ++pos;
  }
  if (pos > 0xFFFFFFFFll) return RG_E_WRITE;
  const uint32_t ifdOffset = static_cast<uint32_t>(pos);
  // Link the previous IFD (or the header) to this one.
  if (!SeekTo(*nextIfdField) || !WriteU32LE(ifdOffset) || !SeekTo(ifdOffset)) return RG_E_WRITE;

  // Metadata.
  rgITextInfo* info = image->GetTextInfo();
  AsciiTagList ascii;
  if (info) BuildAsciiTagList(&ascii, info);
  uint32_t density[2] = {0, 0};
  const bool hasDensity = info && info->Has(TF_PIXELDENSITY) &&
                          ParsePixelDensity(density, info->Get(TF_PIXELDENSITY), 1) &&
                          density[0] != 0 && density[1] != 0;
  const size_t exifSize = info ? ExifSubIfdSize(image) : 0;
  const size_t gpsSize = info ? GpsIfdSize(image) : 0;
  const size_t xmpSize = info ? XmpPacketSize(image) : 0;
  const rgColorProfile* profile = ProfileForOutput(image, PageProfileModel(l.photometric, l.sampleFormat));
  const uint32_t mapEntries = l.colorMap ? (1u << l.bits) : 0;

  // JPEG data are made first: their sampling factors decide one tag.
  JpegMemoryBuffer jpeg;
  uint32_t sampH = 2, sampV = 2;
  if (l.compression == 7) {
    JpegSink sink{WriteJpegMemory, &jpeg, false};
    const int q = quality > 0 ? (quality > 100 ? 100 : quality) : 75;
    // libtiff cannot decode a strip shorter than the vertical chroma sampling ("application
    // buffer not large enough"), so a picture one row high keeps every chroma row.
    EngineResult r = CompressJpeg(&sink, image, l.flag, q, false, false, false, height < 2);
    if (Failed(r)) {
      FreeJpegMemory(&jpeg);
      return r == RG_E_WRITE ? RG_E_OUTOFMEMORY : r;
    }
    if (l.flag == CF_RGB24) JpegSampling(jpeg.data, jpeg.size, &sampH, &sampV);
  }

  // Entries and the value area behind the IFD.
  IfdEntry entries[40];
  uint32_t n = 0;
  auto add = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    entries[n++] = IfdEntry{tag, type, count, value};
  };
  const bool sampleFormatTag = l.sampleFormat != 0;
  const bool extra = l.samples == 4;
  // Predictor only means something to LZW; readers warn about it in other files.
  const bool predictorTag = l.compression == 5;
  const uint32_t entryCount = 10 + (predictorTag ? 1 : 0) + (l.colorMap ? 1 : 0) + (extra ? 1 : 0) +
                              (sampleFormatTag ? 1 : 0) + (hasDensity ? 3 : 0) + ascii.count +
                              (xmpSize ? 1 : 0) + (exifSize ? 1 : 0) + (gpsSize ? 1 : 0) +
                              (profile ? 1 : 0) +
                              ((sampH != 2 || sampV != 2) ? 1 : 0);
  uint64_t at = uint64_t{ifdOffset} + 2 + 12 * uint64_t{entryCount} + 4;
  auto place = [&](uint64_t bytes) {
    const uint64_t here = at;
    at += bytes + (bytes & 1);
    return static_cast<uint32_t>(here);
  };
  const uint32_t sampleFormatAt = (sampleFormatTag && l.samples > 2) ? place(2 * l.samples) : 0;
  const uint32_t xResAt = hasDensity ? place(8) : 0;
  const uint32_t yResAt = hasDensity ? place(8) : 0;
  uint32_t asciiAt[16] = {};
  for (uint32_t i = 0; i < ascii.count; ++i) asciiAt[i] = place(ascii.entries[i].storedSize);
  const uint32_t exifAt = exifSize ? place(exifSize) : 0;
  const uint32_t gpsAt = gpsSize ? place(gpsSize) : 0;
  const uint32_t xmpAt = xmpSize ? place(xmpSize) : 0;
  const uint32_t profileAt = profile ? place(profile->Size()) : 0;
  const uint32_t mapAt = mapEntries ? place(6 * uint64_t{mapEntries}) : 0;
  const uint64_t dataAt = at;
  if (dataAt > 0xFFFFFFFFull) {
    FreeJpegMemory(&jpeg);
    return RG_E_WRITE;
  }
  const uint64_t plainBytes = rowBytes * height;
  const uint32_t firstCount = static_cast<uint32_t>(
      l.compression == 7 ? jpeg.size : (plainBytes > 0xFFFFFFFFull ? 0xFFFFFFFFull : plainBytes));

  add(256, kLong, 1, width);
  add(257, kLong, 1, height);
  add(258, kShort, 1, l.bits);
  add(259, kShort, 1, l.compression);
  add(262, kShort, 1, l.photometric);
  for (uint32_t i = 0; i < ascii.count; ++i)
    add(ascii.entries[i].tag, 2, ascii.entries[i].count, asciiAt[i]);
  add(273, kLong, 1, static_cast<uint32_t>(dataAt));
  add(277, kShort, 1, l.samples);
  add(278, kLong, 1, height);
  const uint32_t countEntry = n;
  add(279, kLong, 1, firstCount);
  if (hasDensity) {
    add(282, 5, 1, xResAt);
    add(283, 5, 1, yResAt);
  }
  add(284, kShort, 1, 1);
  if (hasDensity) add(296, kShort, 1, 2);
  if (predictorTag) add(317, kShort, 1, l.predictor);
  if (l.colorMap) add(320, kShort, 3 * mapEntries, mapAt);
  if (extra) add(338, kShort, 1, image->GetAlphaMode() == AM_PREMULTIPLIED ? 1 : 2);
  if (sampleFormatTag) {
    if (l.samples <= 2) add(339, kShort, l.samples, l.sampleFormat | (l.samples == 2 ? l.sampleFormat << 16 : 0));
    else add(339, kShort, l.samples, sampleFormatAt);
  }
  if (sampH != 2 || sampV != 2) add(530, kShort, 2, sampH | sampV << 16);
  if (xmpSize) add(700, 1, static_cast<uint32_t>(xmpSize), xmpAt);
  if (exifSize) add(34665, kLong, 1, exifAt);
  if (gpsSize) add(34853, kLong, 1, gpsAt);
  if (profile) add(34675, 7, profile->Size(), profileAt);
  // The value area was placed behind entryCount entries.
  if (n != entryCount) {
    FreeJpegMemory(&jpeg);
    return RG_E_GENERAL;
  }
  // Entries ascending by tag.
  for (uint32_t i = 1; i < n; ++i)
    for (uint32_t k = i; k > 0 && entries[k - 1].tag > entries[k].tag; --k) {
      const IfdEntry t = entries[k - 1];
      entries[k - 1] = entries[k];
      entries[k] = t;
    }
  uint32_t countIndex = countEntry;
  for (uint32_t i = 0; i < n; ++i)
    if (entries[i].tag == 279) countIndex = i;

  // The IFD.
  const size_t ifdBytes = 2 + 12 * size_t{n} + 4;
  uint8_t ifd[2 + 12 * 40 + 4] = {};
  PutU16(ifd, static_cast<uint16_t>(n));
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* e = ifd + 2 + 12 * i;
    PutU16(e, entries[i].tag);
    PutU16(e + 2, entries[i].type);
    PutU32(e + 4, entries[i].count);
    if (entries[i].type == kShort && entries[i].count <= 2) {
      PutU16(e + 8, static_cast<uint16_t>(entries[i].value));
      PutU16(e + 10, static_cast<uint16_t>(entries[i].value >> 16));
    } else {
      PutU32(e + 8, entries[i].value);
    }
  }
  bool ok = WriteBytes(ifd, ifdBytes);

  // The values.
  auto pad = [&](uint64_t bytes) { return (bytes & 1) ? WriteU8(0) : true; };
  if (sampleFormatAt)
    for (uint32_t i = 0; i < l.samples; ++i) ok = ok && WriteU16LE(static_cast<uint16_t>(l.sampleFormat));
  if (hasDensity) {
    ok = ok && WriteU32LE(density[0]) && WriteU32LE(1) && WriteU32LE(density[1]) && WriteU32LE(1);
  }
  for (uint32_t i = 0; i < ascii.count && ok; ++i) {
    const AsciiTagEntry& a = ascii.entries[i];
    ok = WriteBytes(a.data, a.count) && WriteZeros(a.storedSize - a.count);
  }
  auto writeBlock = [&](size_t size, auto fill) {
    if (!size || !ok) return;
    uint8_t* buffer = new (std::nothrow) uint8_t[size];
    if (!buffer) {
      ok = false;
      return;
    }
    std::memset(buffer, 0, size);
    fill(buffer);
    ok = WriteBytes(buffer, size) && pad(size);
    delete[] buffer;
  };
  writeBlock(exifSize, [&](uint8_t* b) { WriteExifSubIfd(b, exifAt, image); });
  writeBlock(gpsSize, [&](uint8_t* b) { WriteGpsIfd(b, gpsAt, image); });
  writeBlock(xmpSize, [&](uint8_t* b) { WriteXmpPacket(b, image); });
  if (profile && ok) ok = WriteBytes(profile->Data(), profile->Size()) && pad(profile->Size());
  if (mapEntries && ok) {
    const uint32_t* palette = image->Palette();
    for (int channel = 2; channel >= 0 && ok; --channel)
      for (uint32_t i = 0; i < mapEntries && ok; ++i) {
        const uint32_t value = palette ? (palette[i] >> (8 * channel)) & 0xFF : 0;
        ok = WriteU16LE(static_cast<uint16_t>(value * 257));
      }
  }
  if (!ok) {
    FreeJpegMemory(&jpeg);
    return WriteFailed() ? RG_E_WRITE : RG_E_OUTOFMEMORY;
  }

  // The strip.
  uint64_t byteCount = 0;
  EngineResult r = RG_OK;
  if (l.compression == 7) {
    ok = WriteBytes(jpeg.data, jpeg.size);
    byteCount = jpeg.size;
  } else {
    r = WritePixels(image, l, quality, &byteCount);
  }
  FreeJpegMemory(&jpeg);
  if (Failed(r)) return r;
  if (!ok) return RG_E_WRITE;
  if (byteCount > 0xFFFFFFFFull) return RG_E_WRITE;

  // The byte count of a compressed strip, now that it is known.
  const int64_t end = Tell();
  if (end < 0) return RG_E_WRITE;
  if (byteCount != firstCount) {
    const uint64_t field = uint64_t{ifdOffset} + 2 + 12 * uint64_t{countIndex} + 8;
    if (!SeekTo(field) || !WriteU32LE(static_cast<uint32_t>(byteCount)) ||
        !SeekTo(static_cast<uint64_t>(end)))
      return RG_E_WRITE;
  }
  *nextIfdField = uint64_t{ifdOffset} + 2 + 12 * uint64_t{n};
  return RG_OK;
}

EngineResult rg_tiff_Writer::WritePixels(rgImage* image, const Layout& l, int32_t /*quality*/,
                                         uint64_t* byteCount) {
  const uint32_t width = image->Width(), height = image->Height();
  const size_t rowBytes = static_cast<size_t>((uint64_t{width} * l.samples * l.bits + 7) / 8);
  *byteCount = 0;

  if (l.compression == 34676) {
    const uint32_t bpp = l.samples == 1 ? 2 : 4;
    uint8_t* pixels = new (std::nothrow) uint8_t[size_t{width} * bpp];
    uint8_t* coded = new (std::nothrow) uint8_t[LogLuvRowBound(width, bpp)];
    EngineResult r = (pixels && coded) ? RG_OK : RG_E_OUTOFMEMORY;
    for (uint32_t y = 0; y < height && Succeeded(r); ++y) {
      const uint8_t* row = image->RowBytes(y);
      for (uint32_t x = 0; x < width; ++x) {
        if (bpp == 2) {
          float v;
          std::memcpy(&v, row + 4 * size_t{x}, 4);
          const uint16_t p = LogL16FromY(v);
          std::memcpy(pixels + 2 * size_t{x}, &p, 2);
        } else {
          rgBGRAf v;
          std::memcpy(&v, row + 16 * size_t{x}, 16);
          const uint32_t p = LogLuv32FromRGB(v.r, v.g, v.b);
          std::memcpy(pixels + 4 * size_t{x}, &p, 4);
        }
      }
      const size_t n = EncodeLogLuvRow(coded, pixels, width, bpp);
      if (!WriteBytes(coded, n)) r = RG_E_WRITE;
      *byteCount += n;
    }
    delete[] pixels;
    delete[] coded;
    return r;
  }

  const bool lzw = l.compression == 5;
  uint8_t* row = new (std::nothrow) uint8_t[rowBytes + 16];
  // The byte planes of the floating-point predictor, or the differences of 8-bit samples.
  const bool second = l.predictor == 3 || (l.predictor == 2 && l.bits == 8);
  uint8_t* planes = second ? new (std::nothrow) uint8_t[rowBytes + 16] : nullptr;
  const size_t codedSize = lzw ? rowBytes * 3 / 2 + 16 : 0;
  uint8_t* coded = lzw ? new (std::nothrow) uint8_t[codedSize] : nullptr;
  LzwContext* ctx = lzw ? new (std::nothrow) LzwContext : nullptr;
  EngineResult r = RG_OK;
  if (!row || (second && !planes) || (lzw && (!coded || !ctx))) r = RG_E_OUTOFMEMORY;
  if (lzw && ctx) LzwEncoder(ctx);

  for (uint32_t y = 0; y < height && Succeeded(r); ++y) {
    const uint8_t* src = image->RowBytes(y);
    switch (l.flag) {
      case CF_2: Pack1BitIndices(row, src, width); break;
      case CF_4: Pack2BitIndices(row, src, width); break;
      case CF_16: Pack4BitIndices(row, src, width); break;
      case CF_256: case CF_GRAY8: case CF_GRAY16: case CF_GRAYF: std::memcpy(row, src, rowBytes); break;
      case CF_RGB24: PackBGRAToRGB(row, src, width); break;
      case CF_RGBA32: SwapRedBlue(row, src, width); break;
      case CF_RGB48: PackWordBGRAToRGB(row, src, width, false); break;
      case CF_RGBA64: SwapRedBlueWord(row, src, width, false); break;
      case CF_RGBF: PackFloatBGRAToRGB(row, src, width, false); break;
      case CF_RGBAF: SwapRedBlueFloat(row, src, width, false); break;
      default: r = RG_E_COLORFORMAT; break;
    }
    if (Failed(r)) break;
    const size_t samples = size_t{width} * l.samples;
    if (l.predictor == 2) {
      // Each sample minus the same channel's sample of the pixel before.
      if (l.bits == 8) {
        // Into the second buffer, front to back: the loop reads only bytes it does not write,
        // so it runs many samples at a time.
        const size_t n = samples < l.samples ? samples : l.samples;
        std::memcpy(planes, row, n);
        for (size_t i = n; i < samples; ++i) planes[i] = static_cast<uint8_t>(row[i] - row[i - l.samples]);
        std::swap(row, planes);
      } else {
        for (size_t i = samples; i-- > l.samples;) {
          const uint16_t a = LoadU16LE(row + 2 * i);
          const uint16_t b = LoadU16LE(row + 2 * (i - l.samples));
          const uint16_t d = static_cast<uint16_t>(a - b);
          row[2 * i] = static_cast<uint8_t>(d);
          row[2 * i + 1] = static_cast<uint8_t>(d >> 8);
        }
      }
    } else if (l.predictor == 3) {
      // Byte planes, most significant first, then differences of the row's bytes.
      for (size_t k = 0; k < samples; ++k)
        for (uint32_t b = 0; b < 4; ++b) planes[b * samples + k] = row[4 * k + (3 - b)];
      for (size_t i = 4 * samples; i-- > l.samples;)
        planes[i] = static_cast<uint8_t>(planes[i] - planes[i - l.samples]);
      std::memcpy(row, planes, 4 * samples);
    }
    if (lzw) {
      uint8_t* end = LzwEncode(ctx, coded, row, rowBytes);
      const size_t nBytes = static_cast<size_t>(end - coded);
      if (!WriteBytes(coded, nBytes)) r = RG_E_WRITE;
      *byteCount += nBytes;
    } else {
      if (!WriteBytes(row, rowBytes)) r = RG_E_WRITE;
      *byteCount += rowBytes;
    }
  }
  if (lzw && Succeeded(r)) {
    uint8_t* end = LzwFlush(ctx, coded);
    const size_t nBytes = static_cast<size_t>(end - coded);
    if (!WriteBytes(coded, nBytes)) r = RG_E_WRITE;
    *byteCount += nBytes;
  }
  delete[] row;
  delete[] planes;
  delete[] coded;
  delete ctx;
  return r;
}
