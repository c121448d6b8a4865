// Writing TIFF files: little-endian, one strip per page, one page per frame of the image.
//
// Page layout: the IFD (at an even offset), then the values that do not fit an entry (sample
// formats, resolution, ASCII texts, EXIF and GPS IFDs, XMP, colour profile, color map), then the
// strip. The strip byte count of a compressed strip and the previous page's next-IFD link are
// written again once known.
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

// One page on its way out: its layout, the values besides the strip, the JPEG strip (made before
// the directory, whose sampling tag depends on it) and the directory with where each value goes.
struct rg_tiff_Writer::Page {
  rgImage* image;
  Layout l;
  uint32_t width, height;
  uint64_t rowBytes;
  uint32_t ifdOffset = 0;

  // The values besides the strip.
  AsciiTagList ascii;
  uint32_t density[2] = {0, 0};
  bool hasDensity = false;
  size_t exifSize = 0, gpsSize = 0, xmpSize = 0;
  const rgColorProfile* profile = nullptr;
  uint32_t mapEntries = 0;

  JpegMemoryBuffer jpeg;
  uint32_t sampH = 2, sampV = 2;

  // The directory, and the value area behind it.
  IfdEntry entries[40];
  uint32_t n = 0;
  uint32_t entryCount = 0;
  uint32_t countIndex = 0;  // the strip byte count's entry, once sorted
  uint32_t sampleFormatAt = 0, xResAt = 0, yResAt = 0, asciiAt[16] = {};
  uint32_t exifAt = 0, gpsAt = 0, xmpAt = 0, profileAt = 0, mapAt = 0;
  uint64_t dataAt = 0;
  uint32_t firstCount = 0;  // the strip byte count written first (the plain size for LZW)

  Page(rgImage* page, const Layout& layout)
      : image(page), l(layout), width(page->Width()), height(page->Height()),
        rowBytes((uint64_t{width} * l.samples * l.bits + 7) / 8) {}
  ~Page() { FreeJpegMemory(&jpeg); }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  void Add(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    entries[n++] = IfdEntry{tag, type, count, value};
  }
  bool SampleFormatTag() const { return l.sampleFormat != 0; }
  bool ExtraSamples() const { return l.samples == 4; }
  // Predictor only means something to LZW; readers warn about it in other files.
  bool PredictorTag() const { return l.compression == 5; }
  bool SamplingTag() const { return sampH != 2 || sampV != 2; }
};

EngineResult rg_tiff_Writer::WritePage(rgImage* image, const Layout& layout, int32_t quality,
                                       uint64_t* nextIfdField) {
  Page page(image, layout);
  ChooseBilevel(page);
  EngineResult r = StartIfd(page, *nextIfdField);
  if (Failed(r)) return r;
  GatherValues(page);
  r = CompressJpegStrip(page, quality);
  if (Failed(r)) return r;
  r = PlaceValues(page);
  if (Failed(r)) return r;
  r = ListEntries(page);
  if (Failed(r)) return r;
  if (!WriteIfd(page) || !WriteValues(page)) return WriteFailed() ? RG_E_WRITE : RG_E_OUTOFMEMORY;
  uint64_t byteCount = 0;
  r = WriteStrip(page, quality, &byteCount);
  if (Failed(r)) return r;
  return FinishPage(page, byteCount, nextIfdField);
}

void rg_tiff_Writer::ChooseBilevel(Page& page) {
  if (page.l.flag != CF_2) return;
  // Black and white are written as bilevel (black first as min-is-black, white first as
  // min-is-white); any other pair needs a two-entry color map to keep its colours.
  const uint32_t* palette = page.image->Palette();
  const uint32_t first = palette ? palette[0] & 0xFFFFFF : 0;
  const uint32_t second = palette ? palette[1] & 0xFFFFFF : 0xFFFFFF;
  if (first == 0 && second == 0xFFFFFF) {
    page.l.photometric = 1;
  } else if (first == 0xFFFFFF && second == 0) {
    page.l.photometric = 0;
  } else {
    page.l.photometric = 3;
    page.l.colorMap = true;
  }
}

// The IFD starts at an even offset; the previous IFD (or the header) is linked to it.
EngineResult rg_tiff_Writer::StartIfd(Page& page, uint64_t nextIfdField) {
  int64_t pos = Tell();
  if (pos < 0) return RG_E_WRITE;
  if (pos & 1) {
    if (!WriteU8(0)) return RG_E_WRITE;
    ++pos;
  }
  if (pos > 0xFFFFFFFFll) return RG_E_WRITE;
  page.ifdOffset = static_cast<uint32_t>(pos);
  if (!SeekTo(nextIfdField) || !WriteU32LE(page.ifdOffset) || !SeekTo(page.ifdOffset))
    return RG_E_WRITE;
  return RG_OK;
}

// Texts, resolution, EXIF, GPS and XMP blocks, the colour profile and the colour map's size.
void rg_tiff_Writer::GatherValues(Page& page) {
  rgImage* image = page.image;
  rgITextInfo* info = image->GetTextInfo();
  if (info) BuildAsciiTagList(&page.ascii, info);
  page.hasDensity = info && info->Has(TF_PIXELDENSITY) &&
                    ParsePixelDensity(page.density, info->Get(TF_PIXELDENSITY), 1) &&
                    page.density[0] != 0 && page.density[1] != 0;
  page.exifSize = info ? ExifSubIfdSize(image) : 0;
  page.gpsSize = info ? GpsIfdSize(image) : 0;
  page.xmpSize = info ? XmpPacketSize(image) : 0;
  page.profile = ProfileForOutput(image, PageProfileModel(page.l.photometric, page.l.sampleFormat));
  page.mapEntries = page.l.colorMap ? (1u << page.l.bits) : 0;
}

// JPEG data are made before the directory: their sampling factors decide one tag.
EngineResult rg_tiff_Writer::CompressJpegStrip(Page& page, int32_t quality) {
  if (page.l.compression != 7) return RG_OK;
  JpegSink sink{WriteJpegMemory, &page.jpeg, false};
  const int q = quality > 0 ? (quality > 100 ? 100 : quality) : 75;
  // libtiff cannot decode a strip shorter than the vertical chroma sampling ("application
  // buffer not large enough"), so a picture one row high keeps every chroma row.
  EngineResult r =
      CompressJpeg(&sink, page.image, page.l.flag, q, false, false, false, page.height < 2);
  if (Failed(r)) return r == RG_E_WRITE ? RG_E_OUTOFMEMORY : r;
  if (page.l.flag == CF_RGB24)
    JpegSampling(page.jpeg.data, page.jpeg.size, &page.sampH, &page.sampV);
  return RG_OK;
}

// The value area behind the IFD, in the order the values are written, then the strip.
EngineResult rg_tiff_Writer::PlaceValues(Page& page) {
  const Layout& l = page.l;
  page.entryCount = 10 + (page.PredictorTag() ? 1 : 0) + (l.colorMap ? 1 : 0) +
                    (page.ExtraSamples() ? 1 : 0) + (page.SampleFormatTag() ? 1 : 0) +
                    (page.hasDensity ? 3 : 0) + page.ascii.count + (page.xmpSize ? 1 : 0) +
                    (page.exifSize ? 1 : 0) + (page.gpsSize ? 1 : 0) + (page.profile ? 1 : 0) +
                    (page.SamplingTag() ? 1 : 0);
  uint64_t at = uint64_t{page.ifdOffset} + 2 + 12 * uint64_t{page.entryCount} + 4;
  auto place = [&](uint64_t bytes) {
    const uint64_t here = at;
    at += bytes + (bytes & 1);
    return static_cast<uint32_t>(here);
  };
  page.sampleFormatAt = (page.SampleFormatTag() && l.samples > 2) ? place(2 * l.samples) : 0;
  page.xResAt = page.hasDensity ? place(8) : 0;
  page.yResAt = page.hasDensity ? place(8) : 0;
  for (uint32_t i = 0; i < page.ascii.count; ++i)
    page.asciiAt[i] = place(page.ascii.entries[i].storedSize);
  page.exifAt = page.exifSize ? place(page.exifSize) : 0;
  page.gpsAt = page.gpsSize ? place(page.gpsSize) : 0;
  page.xmpAt = page.xmpSize ? place(page.xmpSize) : 0;
  page.profileAt = page.profile ? place(page.profile->Size()) : 0;
  page.mapAt = page.mapEntries ? place(6 * uint64_t{page.mapEntries}) : 0;
  page.dataAt = at;
  if (page.dataAt > 0xFFFFFFFFull) return RG_E_WRITE;
  const uint64_t plainBytes = page.rowBytes * page.height;
  page.firstCount = static_cast<uint32_t>(l.compression == 7 ? page.jpeg.size
                                          : plainBytes > 0xFFFFFFFFull ? 0xFFFFFFFFull
                                                                        : plainBytes);
  return RG_OK;
}

// The entries, ascending by tag.
EngineResult rg_tiff_Writer::ListEntries(Page& page) {
  const Layout& l = page.l;
  page.Add(256, kLong, 1, page.width);
  page.Add(257, kLong, 1, page.height);
  page.Add(258, kShort, 1, l.bits);
  page.Add(259, kShort, 1, l.compression);
  page.Add(262, kShort, 1, l.photometric);
  for (uint32_t i = 0; i < page.ascii.count; ++i)
    page.Add(page.ascii.entries[i].tag, 2, page.ascii.entries[i].count, page.asciiAt[i]);
  page.Add(273, kLong, 1, static_cast<uint32_t>(page.dataAt));
  page.Add(277, kShort, 1, l.samples);
  page.Add(278, kLong, 1, page.height);
  page.countIndex = page.n;
  page.Add(279, kLong, 1, page.firstCount);
  if (page.hasDensity) {
    page.Add(282, 5, 1, page.xResAt);
    page.Add(283, 5, 1, page.yResAt);
  }
  page.Add(284, kShort, 1, 1);
  if (page.hasDensity) page.Add(296, kShort, 1, 2);
  if (page.PredictorTag()) page.Add(317, kShort, 1, l.predictor);
  if (l.colorMap) page.Add(320, kShort, 3 * page.mapEntries, page.mapAt);
  if (page.ExtraSamples())
    page.Add(338, kShort, 1, page.image->GetAlphaMode() == AM_PREMULTIPLIED ? 1 : 2);
  if (page.SampleFormatTag()) {
    if (l.samples <= 2)
      page.Add(339, kShort, l.samples,
               l.sampleFormat | (l.samples == 2 ? l.sampleFormat << 16 : 0));
    else
      page.Add(339, kShort, l.samples, page.sampleFormatAt);
  }
  if (page.SamplingTag()) page.Add(530, kShort, 2, page.sampH | page.sampV << 16);
  if (page.xmpSize) page.Add(700, 1, static_cast<uint32_t>(page.xmpSize), page.xmpAt);
  if (page.exifSize) page.Add(34665, kLong, 1, page.exifAt);
  if (page.gpsSize) page.Add(34853, kLong, 1, page.gpsAt);
  if (page.profile) page.Add(34675, 7, page.profile->Size(), page.profileAt);
  // The value area was placed behind entryCount entries.
  if (page.n != page.entryCount) return RG_E_GENERAL;
  IfdEntry* entries = page.entries;
  for (uint32_t i = 1; i < page.n; ++i)
    for (uint32_t k = i; k > 0 && entries[k - 1].tag > entries[k].tag; --k) {
      const IfdEntry t = entries[k - 1];
      entries[k - 1] = entries[k];
      entries[k] = t;
    }
  for (uint32_t i = 0; i < page.n; ++i)
    if (entries[i].tag == 279) page.countIndex = i;
  return RG_OK;
}

bool rg_tiff_Writer::WriteIfd(const Page& page) {
  const size_t ifdBytes = 2 + 12 * size_t{page.n} + 4;
  uint8_t ifd[2 + 12 * 40 + 4] = {};
  PutU16(ifd, static_cast<uint16_t>(page.n));
  for (uint32_t i = 0; i < page.n; ++i) {
    const IfdEntry& entry = page.entries[i];
    uint8_t* e = ifd + 2 + 12 * i;
    PutU16(e, entry.tag);
    PutU16(e + 2, entry.type);
    PutU32(e + 4, entry.count);
    if (entry.type == kShort && entry.count <= 2) {
      PutU16(e + 8, static_cast<uint16_t>(entry.value));
      PutU16(e + 10, static_cast<uint16_t>(entry.value >> 16));
    } else {
      PutU32(e + 8, entry.value);
    }
  }
  return WriteBytes(ifd, ifdBytes);
}

// The values, in the order PlaceValues gave them room. False when a write fails or a buffer
// cannot be allocated (WriteFailed tells which).
bool rg_tiff_Writer::WriteValues(const Page& page) {
  const Layout& l = page.l;
  rgImage* image = page.image;
  bool ok = true;
  auto pad = [&](uint64_t bytes) { return (bytes & 1) ? WriteU8(0) : true; };
  if (page.sampleFormatAt)
    for (uint32_t i = 0; i < l.samples; ++i)
      ok = ok && WriteU16LE(static_cast<uint16_t>(l.sampleFormat));
  if (page.hasDensity) {
    ok = ok && WriteU32LE(page.density[0]) && WriteU32LE(1) && WriteU32LE(page.density[1]) &&
         WriteU32LE(1);
  }
  for (uint32_t i = 0; i < page.ascii.count && ok; ++i) {
    const AsciiTagEntry& a = page.ascii.entries[i];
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
  writeBlock(page.exifSize, [&](uint8_t* b) { WriteExifSubIfd(b, page.exifAt, image); });
  writeBlock(page.gpsSize, [&](uint8_t* b) { WriteGpsIfd(b, page.gpsAt, image); });
  writeBlock(page.xmpSize, [&](uint8_t* b) { WriteXmpPacket(b, image); });
  if (page.profile && ok)
    ok = WriteBytes(page.profile->Data(), page.profile->Size()) && pad(page.profile->Size());
  if (page.mapEntries && ok) {
    const uint32_t* palette = image->Palette();
    for (int channel = 2; channel >= 0 && ok; --channel)
      for (uint32_t i = 0; i < page.mapEntries && ok; ++i) {
        const uint32_t value = palette ? (palette[i] >> (8 * channel)) & 0xFF : 0;
        ok = WriteU16LE(static_cast<uint16_t>(value * 257));
      }
  }
  return ok;
}

EngineResult rg_tiff_Writer::WriteStrip(Page& page, int32_t quality, uint64_t* byteCount) {
  *byteCount = 0;
  if (page.l.compression == 7) {
    const bool ok = WriteBytes(page.jpeg.data, page.jpeg.size);
    *byteCount = page.jpeg.size;
    FreeJpegMemory(&page.jpeg);
    if (!ok) return RG_E_WRITE;
  } else {
    EngineResult r = WritePixels(page.image, page.l, quality, byteCount);
    if (Failed(r)) return r;
  }
  if (*byteCount > 0xFFFFFFFFull) return RG_E_WRITE;
  return RG_OK;
}

// The byte count of a compressed strip, now that it is known, and where the next page's link goes.
EngineResult rg_tiff_Writer::FinishPage(const Page& page, uint64_t byteCount,
                                        uint64_t* nextIfdField) {
  const int64_t end = Tell();
  if (end < 0) return RG_E_WRITE;
  if (byteCount != page.firstCount) {
    const uint64_t field = uint64_t{page.ifdOffset} + 2 + 12 * uint64_t{page.countIndex} + 8;
    if (!SeekTo(field) || !WriteU32LE(static_cast<uint32_t>(byteCount)) ||
        !SeekTo(static_cast<uint64_t>(end)))
      return RG_E_WRITE;
  }
  *nextIfdField = uint64_t{page.ifdOffset} + 2 + 12 * uint64_t{page.n};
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
