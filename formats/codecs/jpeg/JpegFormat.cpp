// The JPEG entries of the format registry, their probe, and the reader: header walk (frame kind,
// size, JFIF density, EXIF, XMP, colour profile, Photoshop resources with IPTC, comment) and
// decoding with rgJpegDecoder.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "formats/codecs/jpeg/JpegCodec.h"
#include "formats/codecs/jpeg/JpegDecoder.h"
#include "formats/codecs/jpeg/JpegWriter.h"
#include "formats/framework/ByteOrder.h"
#include "formats/metadata/Exif.h"
#include "formats/metadata/IccProfile.h"
#include "formats/metadata/Iptc.h"
#include "formats/metadata/Xmp.h"

namespace {

FormatEntry g_jpegEntries[4] = {};

// Identifiers at the start of the metadata segments, terminating zero included.
constexpr uint8_t kExifId[5] = {'E', 'x', 'i', 'f', 0};
constexpr size_t kExifHeaderSize = 6;  // "Exif", a zero and a pad byte
constexpr char kXmpId[] = "http://ns.adobe.com/xap/1.0/";
constexpr size_t kXmpIdSize = sizeof(kXmpId);  // 29 with its zero
constexpr char kPhotoshopId[] = "Photoshop 3.0";
constexpr size_t kPhotoshopIdSize = sizeof(kPhotoshopId);  // 14 with its zero
static_assert(kXmpIdSize == 29 && kPhotoshopIdSize == 14);

// Offset of the JPEG stream in data: 0 when it begins with FF D8, 692 behind a 692-byte header;
// -1 when neither.
int64_t FindStream(const uint8_t* data, uint32_t size) {
  if (!data) return -1;
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) return 0;
  if (size >= 694 && data[692] == 0xFF && data[693] == 0xD8) return 692;
  return -1;
}

}  // namespace

EngineResult ProbeJpegFile(rgIMemoryShare* source) {
  if (!source) return RG_E_UNKNOWNFORMAT;
  return FindStream(source->GetData(), source->GetSize()) < 0 ? RG_E_UNKNOWNFORMAT : RG_OK;
}

rgIFileReader* CreateJpegReader(rgIMemoryShare* source, const FormatEntry* entry) {
  return new (std::nothrow) rg_jpeg_Reader(source, entry);
}

const FormatEntry* GetJpegEntry(int index) {
  return (index >= 0 && index < 4) ? &g_jpegEntries[index] : nullptr;
}

void RegisterJpegFormat() {
  // The records are built once (a function-local static is initialised thread-safely); the
  // registry ignores entries it already holds.
  static const bool built = [] {
    static const char16_t* const kExtensions[4] = {u"jpg", u"jif", u"jpe", u"jpeg"};
    for (int i = 0; i < 4; ++i)
      g_jpegEntries[i] = {kExtensions[i], u"JPEG image file", ProbeJpegFile, CreateJpegReader,
                          nullptr, nullptr, nullptr, nullptr};
    // Only "jpg" writes (factory and options from the writer).
    AttachJpegWriter(&g_jpegEntries[0]);
    return true;
  }();
  (void)built;
  AttachJpegWriter(&g_jpegEntries[0]);
  for (FormatEntry& e : g_jpegEntries) RegisterFormat(&e);
}

void rg_jpeg_Reader::ReadJfifDensity(const uint8_t* payload, uint32_t size) {
  // "JFIF\0", version (2), units, X density, Y density.
  if (size <= 13 || std::memcmp(payload, "JFIF", 5) != 0) return;
  const uint8_t units = payload[7];
  if (units == 0 || Has(TF_PIXELDENSITY)) return;
  int x = static_cast<int>(LoadU16BE(payload + 8));
  int y = static_cast<int>(LoadU16BE(payload + 10));
  char text[64];
  if (units == 1) {
    std::snprintf(text, sizeof(text), "%d x %d ppi", x, y);
  } else if (units == 2) {
    x *= 100;
    y *= 100;
    std::snprintf(text, sizeof(text), "%d x %d ppm", x, y);
  } else {
    return;
  }
  char16_t wide[64];
  size_t i = 0;
  for (; text[i] && i + 1 < 64; ++i) wide[i] = static_cast<char16_t>(static_cast<uint8_t>(text[i]));
  wide[i] = 0;
  Set(TF_PIXELDENSITY, wide);
}

void rg_jpeg_Reader::ReadApp1(const uint8_t* payload, uint32_t size) {
  // The payload lies inside the data (the segment length was checked), so both readers see at
  // most the segment; they never fail and leave fields alone that they cannot read.
  if (size >= kExifHeaderSize + 1 && std::memcmp(payload, kExifId, sizeof(kExifId)) == 0) {
    ReadExifBlock(this, payload + kExifHeaderSize, payload + size);
  } else if (size > kXmpIdSize && std::memcmp(payload, kXmpId, kXmpIdSize) == 0) {
    ParseXmpPacket(this, payload + kXmpIdSize, payload + size);
  }
}

EngineResult rg_jpeg_Reader::ReadHeader(const uint8_t* /*abortFlag*/) {
  const uint8_t* data = Data();
  const uint32_t size = Size();
  const int64_t start = FindStream(data, size);
  if (start < 0) return RG_E_UNKNOWNFORMAT;
  streamStart_ = data + start;
  streamEnd_ = data + size;

  const uint8_t* p = streamStart_ + 2;
  const uint8_t* const e = streamEnd_;
  // The colour profile's segments come before the frame header; it is joined there.
  rgJpegIccSegments icc;
  while (e - p >= 4) {
    // The next marker: skip to an FF, skip fill bytes, FF 00 is data.
    while (p < e && *p != 0xFF) ++p;
    while (p < e && *p == 0xFF) ++p;
    if (e - p < 3) break;
    const uint8_t marker = *p++;
    if (marker == 0x00) continue;
    // Markers without a length field.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
    if (marker == 0xD9) break;
    const uint32_t length = LoadU16BE(p);
    // Every length counts itself and must stay inside the data.
    if (length < 2 || static_cast<uint64_t>(e - p) < length) return RG_E_CORRUPT;
    const uint8_t* payload = p + 2;
    const uint32_t payloadSize = length - 2;

    switch (marker) {
      case 0xC0: case 0xC1: case 0xC2: case 0xC9: case 0xCA: {
        SetRawField(TF_COMPRESSION, (marker >= 0xC9) ? "ArithDCT" : "HuffDCT", 0, RAW_CP1252);
        if (payloadSize < 6) return RG_E_CORRUPT;
        const uint32_t precision = payload[0];
        const uint32_t y = LoadU16BE(payload + 1);
        const uint32_t x = LoadU16BE(payload + 3);
        const uint32_t nf = payload[5];
        if (payloadSize < 6 + 3 * nf) return RG_E_CORRUPT;
        // 12-bit samples are a variant of the format the decoder does not take.
        if (precision == 12) return RG_E_UNSUPPORTED;
        uint32_t hMax = 1;
        uint32_t vMax = 1;
        for (uint32_t i = 0; i < nf; ++i) {
          const uint8_t sampling = payload[6 + 3 * i + 1];
          if ((sampling >> 4) > hMax) hMax = sampling >> 4;
          if ((sampling & 15) > vMax) vMax = sampling & 15;
        }
        width_ = x;
        height_ = y;
        bitsPerPixel_ = precision * nf;
        componentCount_ = nf;
        arithmetic_ = marker >= 0xC9;
        scanBytes_ = static_cast<uint64_t>(e - (p + length));
        reducedWidth_ = (x + 7) / 8;
        reducedHeight_ = (y + 7) / 8;
        const uint32_t mw = 8 * hMax;
        const uint32_t mh = 8 * vMax;
        minStride_ = (x + mw - 1) / mw * mw * (nf > 1 ? 4 : 1);
        minRows_ = (y + mh - 1) / mh * mh;
        if (nf == 1) {
          pixelFormat_ = PF_L;
          colorModel_ = CM_L;
        } else if (nf == 3) {
          pixelFormat_ = PF_BGRA;
          colorModel_ = CM_YCBCR;
        } else if (nf == 4) {
          pixelFormat_ = PF_BGRA;
          colorModel_ = CM_CMYK;
        } else {
          return RG_E_UNSUPPORTED;
        }
        rgRef<rgColorProfile> profile(icc.Join());
        SetColorProfile(profile.get());
        return RG_OK;
      }
      case 0xC3: case 0xC5: case 0xC6: case 0xC7: case 0xC8:
      case 0xCB: case 0xCD: case 0xCE: case 0xCF:
        return RG_E_UNSUPPORTED;
      case 0xE0:
        ReadJfifDensity(payload, payloadSize);
        break;
      case 0xE1:
        ReadApp1(payload, payloadSize);
        break;
      case 0xE2:
        icc.Add(payload, payloadSize);
        break;
      case 0xED:
        // Photoshop image resources (IPTC, and sometimes EXIF and XMP).
        if (payloadSize > kPhotoshopIdSize &&
            std::memcmp(payload, kPhotoshopId, kPhotoshopIdSize) == 0)
          ReadPhotoshopResources(this, payload + kPhotoshopIdSize, payload + payloadSize);
        break;
      case 0xFE:
        if (payloadSize > 0 && !(payloadSize >= 2 && payload[0] == '<' && payload[1] == '?') &&
            !Has(TF_COMMENT))
          SetRawField(TF_COMMENT, payload, payloadSize, RAW_CP1252);
        break;
      default:
        break;
    }
    p += length;
  }
  return RG_E_CORRUPT;
}

uint64_t rg_jpeg_Reader::LeastDataBytes(uint32_t width, uint32_t height) const {
  const uint64_t blocks = ((uint64_t{width} + 7) / 8) * ((uint64_t{height} + 7) / 8);
  return arithmetic_ ? blocks >> 18 : blocks / 8;
}

EngineResult rg_jpeg_Reader::Decode(rgImage* image, bool reduced, rgIProgress* progress,
                                    const uint8_t* abortFlag) {
  if (!image || !streamStart_) return RG_E_INVALIDARG;
  // A reduced decode of a progressive frame still keeps every coefficient of the full picture:
  // the full size must be one the data can hold.
  if (!DecodedSizeIsPlausible(width_, height_)) return RG_E_CORRUPT;
  std::unique_ptr<rgIJpegDecoder> decoder(CreateJpegDecoder());
  if (!decoder) return RG_E_OUTOFMEMORY;
  decoder->SetSource(streamStart_, static_cast<uint32_t>(streamEnd_ - streamStart_));
  EngineResult r = decoder->ReadHeader();
  if (Failed(r)) return r;
  if (IsAbortSet(abortFlag)) return RG_E_CANCELLED;

  const uint8_t modelBefore = decoder->GetColorKind();
  const uint32_t bpp = image->GetIImage_BGRA() ? 4 : 1;
  const size_t strideBytes = static_cast<size_t>(image->GetStride()) * bpp;
  if (strideBytes > 0xFFFFFFFFu) return RG_E_INVALIDARG;
  if (!reduced && image->GetRowCount() < decoder->GetPaddedHeight()) return RG_E_INVALIDARG;
  r = decoder->Decode(static_cast<uint8_t*>(image->GetPixels()), bpp,
                      static_cast<uint32_t>(strideBytes), reduced, progress, abortFlag,
                      image->Width(), image->Height(), kJpegConvertYCbCr);
  const uint8_t model = decoder->GetColorKind();
  colorModel_ = model;
  // YCbCr pictures come back converted (model 0), sparing the framework a second pass over the
  // image. The decoder writes component c to byte c, so an RGB stream (model 0 from the start)
  // has R in byte 0: swap it into B, G, R order.
  // A stream that ran out (0x80040208) has still written the whole picture.
  if ((Succeeded(r) || r == RG_E_CORRUPT) && model == CM_RGB && modelBefore == CM_RGB && bpp == 4) {
    const uint32_t rows = image->Height();
    const uint32_t cols = image->Width();
    for (uint32_t y = 0; y < rows; ++y) {
      uint8_t* p = image->RowBytes(y);
      for (uint32_t x = 0; x < cols; ++x, p += 4) {
        const uint8_t t = p[0];
        p[0] = p[2];
        p[2] = t;
        p[3] = 255;
      }
    }
  }
  return r;
}
