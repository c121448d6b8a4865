// Reading TIFF files: the IFD chain and the description of each page.
//
// Every value taken from the file is located through ValuePointer, which checks with 64-bit
// arithmetic that the bytes lie inside the mapped data. The page chain is walked iteratively,
// stops at a revisited IFD (offset loops), at an implausible entry count and at kMaxTiffPages.
#include <cstdio>
#include <cstring>
#include <new>

#include "core/text/ColorProfile.h"
#include "formats/codecs/tiff/TiffCodec.h"
#include "formats/metadata/Exif.h"
#include "formats/metadata/Iptc.h"
#include "formats/metadata/Xmp.h"

namespace {

// TIFF field types and their sizes in bytes (0: unknown type).
uint32_t TypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;  // BYTE, ASCII, SBYTE, UNDEFINED
    case 3: case 8: return 2;                  // SHORT, SSHORT
    case 4: case 9: case 11: case 13: return 4;  // LONG, SLONG, FLOAT, IFD
    case 5: case 10: case 12: return 8;        // RATIONAL, SRATIONAL, DOUBLE
    default: return 0;
  }
}

constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;

const char16_t* CompressionName(uint32_t c) {
  switch (c) {
    case 2: case 32771: return u"Fax G3 RLE";
    case 3: return u"Fax G3";
    case 4: return u"Fax G4";
    case 5: return u"LZW";
    case 6: case 7: return u"JPEG";
    case 8: case 32946: return u"ZIP";
    case 32773: return u"RLE";
    case 34676: return u"SGI LogLuv RLE";
    case 34677: return u"SGI LogLuv 24";
    default: return nullptr;
  }
}

void SetAsciiText(rgFileTextInfo* info, TextField field, const char* text) {
  char16_t wide[64];
  size_t i = 0;
  for (; text[i] && i + 1 < 64; ++i) wide[i] = static_cast<char16_t>(text[i]);
  wide[i] = 0;
  info->Set(field, wide);
}

}  // namespace

EngineResult ProbeTiffFile(rgIMemoryShare* source) {
  if (!source || !source->GetData() || source->GetSize() < 8) return RG_E_UNKNOWNFORMAT;
  const uint8_t* p = source->GetData();
  if (p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0) return RG_OK;
  if (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42) return RG_OK;
  // BigTIFF (magic 43, 8-byte offsets) is recognised so that the reader can refuse it as a
  // variant it does not take, rather than as an unknown file.
  if (p[0] == 'I' && p[1] == 'I' && p[2] == 43 && p[3] == 0 && p[4] == 8 && p[5] == 0 &&
      p[6] == 0 && p[7] == 0)
    return RG_OK;
  if (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 43 && p[4] == 0 && p[5] == 8 &&
      p[6] == 0 && p[7] == 0)
    return RG_OK;
  return RG_E_UNKNOWNFORMAT;
}

rgIFileReader* CreateTiffReader(rgIMemoryShare* source, const FormatEntry* entry) {
  return new (std::nothrow) rg_tiff_Reader(source, entry);
}

// ---- values --------------------------------------------------------------------------------------

bool rg_tiff_Reader::ValuePointer(const uint8_t* entry, uint16_t type, uint32_t count,
                                  const uint8_t** value, uint64_t* bytes) const {
  const uint32_t size = TypeSize(type);
  if (size == 0 || count == 0) return false;
  const uint64_t total = uint64_t{size} * count;
  if (total <= 4) {
    *value = entry + 8;
  } else {
    const uint8_t* p = entry + 8;
    const uint64_t offset = read32_(p);
    if (offset > Size() || total > Size() - offset) return false;
    *value = Data() + offset;
  }
  if (bytes) *bytes = total;
  return true;
}

bool rg_tiff_Reader::FirstValue(const uint8_t* entry, uint32_t* value) const {
  const uint8_t* p = entry + 2;
  const uint16_t type = read16_(p);
  const uint32_t count = read32_(p);
  const uint8_t* v = nullptr;
  if (type != 1 && type != kShort && type != kLong) return false;
  if (!ValuePointer(entry, type, count, &v, nullptr)) return false;
  if (type == 1) *value = v[0];
  else if (type == kShort) *value = read16_(v);
  else *value = read32_(v);
  return true;
}

uint32_t rg_tiff_Reader::TableValue(const uint8_t* table, bool isLong, uint32_t i) const {
  const uint8_t* p = table + static_cast<size_t>(i) * (isLong ? 4 : 2);
  return isLong ? read32_(p) : read16_(p);
}

bool rg_tiff_Reader::TakeMetadata(uint64_t bytes) {
  if (!metadataBudget_) return true;
  if (bytes > *metadataBudget_) return false;
  *metadataBudget_ -= bytes;
  return true;
}

void rg_tiff_Reader::ForgetMetadataBudget() {
  // The budget lives on ReadHeader's stack frame only.
  for (rgIFileReader* r = this; r; r = r->GetNextFrame())
    static_cast<rg_tiff_Reader*>(r)->metadataBudget_ = nullptr;
}

// ---- header and page chain ----------------------------------------------------------------------

EngineResult rg_tiff_Reader::ReadHeader(const uint8_t* abortFlag) {
  if (!Data() || Size() < 8) return RG_E_UNKNOWNFORMAT;
  const uint8_t* p = Data();
  EngineResult r = CheckTiffHeader(p, &read16_, &read32_, &bigEndian_);
  if (Failed(r)) return r;
  const uint32_t first = read32_(p);
  pageNumber_ = 0;
  uint32_t next = 0;
  // Metadata blocks of all pages together are parsed up to a budget, so that many pages that
  // point at one huge block cost no more than a few.
  uint64_t budget = kMetadataBudget;
  metadataBudget_ = &budget;
  r = ParseIfd(first, &next);
  if (Failed(r)) {
    metadataBudget_ = nullptr;
    return r;
  }

  // The offsets of the IFDs already read: a chain that comes back to one of them ends there.
  uint32_t* visited = new (std::nothrow) uint32_t[kMaxTiffPages];
  uint32_t visitedCount = 0;
  if (visited) visited[visitedCount++] = first;
  rg_tiff_Reader* page = this;
  while (visited && next != 0 && visitedCount < kMaxTiffPages && !IsAbortSet(abortFlag)) {
    // The next IFD must lie inside the data and hold a plausible number of entries.
    if (next >= Size() || Size() - next < 2) break;
    const uint8_t* q = Data() + next;
    const uint16_t entries = read16_(q);
    if (entries < 5 || entries > 1000) break;
    bool seen = false;
    for (uint32_t i = 0; i < visitedCount && !seen; ++i) seen = visited[i] == next;
    if (seen) break;
    visited[visitedCount++] = next;

    auto* reader = static_cast<rg_tiff_Reader*>(CreateTiffReader(source_, entry_));
    if (!reader) {
      delete[] visited;
      ForgetMetadataBudget();
      return RG_E_OUTOFMEMORY;
    }
    page->CopyStateTo(reader);
    uint32_t after = 0;
    if (Failed(reader->ParseIfd(next, &after))) {
      // A broken page ends the chain; the pages before it stand.
      reader->Release();
      break;
    }
    page->frame_.delay = -1;
    page->SetNextFrame(reader);
    page = reader;
    next = after;
  }
  delete[] visited;
  ForgetMetadataBudget();

  // Two pages of which the second is a reduced copy of the first: a thumbnail, not a page.
  if (nextFrame_ && !nextFrame_->GetNextFrame()) {
    const uint64_t w2 = nextFrame_->GetWidth(), h2 = nextFrame_->GetHeight();
    if (w2 && h2 && w2 < width_ && h2 < height_ &&
        (w2 / 2 + width_) / w2 == (h2 / 2 + height_) / h2) {
      SetNextFrame(nullptr);
      frame_.delay = 0;
    }
  }
  return RG_OK;
}

void rg_tiff_Reader::CopyStateTo(rg_tiff_Reader* next) const {
  // The text fields are shared, not copied (the pages live in this page's chain, which outlives
  // their use). Each page's image gets a copy of them, so what pages inherit is charged to the
  // metadata budget: a file of thousands of pages with long texts stops passing them on.
  next->metadataBudget_ = metadataBudget_;
  uint64_t bytes = 0;
  for (int id = 0; id < kTextFieldCount; ++id)
    if (Has(static_cast<TextField>(id))) bytes += 2 * uint64_t{LengthOf(static_cast<TextField>(id))};
  if (next->TakeMetadata(bytes)) next->ShareFrom(*this);
  next->pageNumber_ = pageNumber_ + 1;
  next->width_ = width_;
  next->height_ = height_;
  next->bitsPerPixel_ = bitsPerPixel_;
  next->pixelFormat_ = pixelFormat_;
  next->alphaMode_ = alphaMode_;
  next->colorModel_ = colorModel_;
  next->read16_ = read16_;
  next->read32_ = read32_;
  next->bigEndian_ = bigEndian_;
}

EngineResult rg_tiff_Reader::ParseIfd(uint32_t offset, uint32_t* next) {
  *next = 0;
  if (offset >= Size() || Size() - offset < 2) return RG_E_CORRUPT;

  bitsPerSample_ = 1;
  samplesPerPixel_ = 1;
  planar_ = 1;
  predictor_ = 1;
  sampleFormat_ = 1;
  extraSamples_ = 2;
  subsamplingH_ = 2;
  subsamplingV_ = 2;
  compression_ = 1;
  fillOrderReversed_ = false;
  rowsPerStrip_ = 0;
  faxOptions_ = 0;
  jpegOffset_ = 0;
  jpegLength_ = 0;
  offsetTable_ = countTable_ = nullptr;
  offsetCount_ = countCount_ = 0;
  offsetsLong_ = countsLong_ = false;
  tileWidth_ = tileLength_ = 0;
  stripped_ = true;
  colorMap_ = nullptr;
  paletteEntries_ = 0;
  resolutionX_ = resolutionY_ = 0;
  resolutionUnit_ = 2;
  jpegTables_ = nullptr;
  jpegTablesSize_ = 0;
  width_ = height_ = 0;
  colorModel_ = CM_L;
  photometricSeen_ = false;
  alphaMode_ = AM_NONE;
  if (pageNumber_ > 0) SetRawField(TF_COMPRESSION, u"None", 0, RAW_UTF16);

  const uint8_t* p = Data() + offset;
  const uint32_t entries = read16_(p);
  // Only the entries that lie inside the data are read.
  const uint64_t room = (Size() - offset - 2) / 12;
  const uint32_t usable = entries < room ? entries : static_cast<uint32_t>(room);
  for (uint32_t i = 0; i < usable; ++i) {
    EngineResult r = ParseEntry(p + 12 * static_cast<size_t>(i));
    if (Failed(r)) return r;
  }
  if (usable == entries && Size() - offset - 2 - 12 * uint64_t{entries} >= 4) {
    const uint8_t* q = p + 12 * static_cast<size_t>(entries);
    *next = read32_(q);
  }
  return DescribePage();
}

EngineResult rg_tiff_Reader::ParseEntry(const uint8_t* e) {
  const uint8_t* p = e;
  const uint16_t tag = read16_(p);
  const uint16_t type = read16_(p);
  const uint32_t count = read32_(p);
  uint32_t v = 0;
  const bool scalar = count == 1 && FirstValue(e, &v);

  switch (tag) {
    case 256:
      if (scalar) width_ = v;
      break;
    case 257:
      if (scalar) height_ = v;
      break;
    case 258: {
      if (type != kShort) break;
      if (count == 1) {
        if (scalar) bitsPerSample_ = v;
        break;
      }
      if (count != 3 && count != 4) return RG_E_UNSUPPORTED;
      const uint8_t* q = nullptr;
      if (!ValuePointer(e, type, count, &q, nullptr)) return RG_E_CORRUPT;
      uint32_t values[4];
      bool allZero = true;
      for (uint32_t i = 0; i < count; ++i) {
        values[i] = read16_(q);
        if (values[i]) allZero = false;
      }
      bitsPerSample_ = values[0];
      if (!allZero)
        for (uint32_t i = 1; i < count; ++i)
          if (values[i] != values[0]) return RG_E_UNSUPPORTED;
      break;
    }
    case 259: {
      if (!scalar) return RG_E_CORRUPT;
      const char16_t* name = CompressionName(v);
      if (!name && v != 1) return RG_E_UNSUPPORTED;
      compression_ = v;
      if (name) SetRawField(TF_COMPRESSION, name, 0, RAW_UTF16);
      break;
    }
    case 262:
      if (!scalar) break;
      photometricSeen_ = true;
      switch (v) {
        case 0: colorModel_ = CM_K; break;
        case 1: case 4: case 32844: colorModel_ = CM_L; break;
        case 2: case 3: case 32845: colorModel_ = CM_RGB; break;
        case 5: colorModel_ = CM_CMYK; break;
        case 6: colorModel_ = CM_YCBCR; break;
        case 8: colorModel_ = CM_LAB; break;
        default: return RG_E_UNSUPPORTED;
      }
      break;
    case 266:
      if (scalar) {
        if (v == 2) fillOrderReversed_ = true;
        else if (v == 1) fillOrderReversed_ = false;
      }
      break;
    case 269: case 270: case 271: case 272: case 306: case 315: case 33432: {
      if (type != 2) break;
      const uint8_t* q = nullptr;
      if (!ValuePointer(e, type, count, &q, nullptr)) break;
      const TextField field = TiffTagToField(tag);
      if (field < kTextFieldCount && Has(field)) break;
      if (TakeMetadata(count)) SetAsciiTagField(this, tag, reinterpret_cast<const char*>(q), count);
      break;
    }
    case 273: case 279: case 324: case 325: {
      if (type != kShort && type != kLong) break;
      if (tag == 324 || tag == 325) stripped_ = false;
      const bool isOffsets = tag == 273 || tag == 324;
      if (isOffsets ? offsetTable_ != nullptr : countTable_ != nullptr) break;
      const uint8_t* q = nullptr;
      if (!ValuePointer(e, type, count, &q, nullptr)) break;
      if (isOffsets) {
        offsetTable_ = q;
        offsetCount_ = count;
        offsetsLong_ = type == kLong;
      } else {
        countTable_ = q;
        countCount_ = count;
        countsLong_ = type == kLong;
      }
      break;
    }
    case 274:
      if (type == kShort && scalar)
        if (const char16_t* name = GetTiffOrientationName(v))
          SetRawField(TF_ORIENTATION, name, 0, RAW_UTF16);
      break;
    case 277:
      if (scalar) samplesPerPixel_ = v;
      break;
    case 278:
      if (scalar) rowsPerStrip_ = v;
      break;
    case 284:
      if (scalar) planar_ = v;
      break;
    case 317:
      if (scalar) predictor_ = v;
      break;
    case 338: {
      uint32_t first = 0;
      if (FirstValue(e, &first)) extraSamples_ = first;
      break;
    }
    case 339: {
      uint32_t first = 0;
      if (!FirstValue(e, &first)) break;
      if (first < 1 || first > 4) return RG_E_UNSUPPORTED;
      sampleFormat_ = first;
      break;
    }
    case 282: case 283: {
      if (type != 5 || count < 1) break;
      float f = 0;
      if (!ReadRationals(&f, 1, e + 8, Data(), Data() + Size(), read32_, false)) break;
      // Truncation to an integer; values outside the integer range or not numbers are dropped.
      if (!(f >= 1.0f && f < 2147483648.0f)) break;
      (tag == 282 ? resolutionX_ : resolutionY_) = static_cast<uint32_t>(f);
      break;
    }
    case 292: case 293:
      if (scalar) faxOptions_ |= v;
      break;
    case 296:
      if (type == kShort && scalar) resolutionUnit_ = v;
      break;
    case 320: {
      if (type != kShort) break;
      const uint8_t* q = nullptr;
      if (!ValuePointer(e, type, count, &q, nullptr)) break;
      colorMap_ = q;
      paletteEntries_ = count / 3;
      break;
    }
    case 322:
      if (scalar) {
        tileWidth_ = v;
        if (v < width_) stripped_ = false;
      }
      break;
    case 323:
      if (scalar) {
        tileLength_ = v;
        stripped_ = false;
      }
      break;
    case 512:
      if (scalar && v != 1) return RG_E_UNSUPPORTED;
      break;
    case 513:
      if (scalar) jpegOffset_ = v;
      break;
    case 514:
      if (scalar) jpegLength_ = v;
      break;
    case 530: {
      if (type != kShort || count != 2) return RG_E_CORRUPT;
      const uint8_t* q = e + 8;
      const uint32_t h = read16_(q);
      const uint32_t vv = read16_(q);
      if ((h != 1 && h != 2 && h != 4) || (vv != 1 && vv != 2 && vv != 4)) return RG_E_CORRUPT;
      subsamplingH_ = h;
      subsamplingV_ = vv;
      break;
    }
    case 347: {
      const uint8_t* q = nullptr;
      uint64_t bytes = 0;
      if (type != 7 && type != 1) break;
      if (!ValuePointer(e, type, count, &q, &bytes)) break;
      jpegTables_ = q;
      jpegTablesSize_ = static_cast<uint32_t>(bytes);
      break;
    }
    case 700: {
      if (type != 1 && type != 7) break;
      const uint8_t* q = nullptr;
      uint64_t bytes = 0;
      if (ValuePointer(e, type, count, &q, &bytes) && TakeMetadata(bytes))
        ParseXmpPacket(this, q, q + bytes);
      break;
    }
    case 33723: {
      if (type != kLong && type != 7 && type != 1) break;
      const uint8_t* q = nullptr;
      uint64_t bytes = 0;
      if (ValuePointer(e, type, count, &q, &bytes) && TakeMetadata(bytes))
        ReadIptcBlock(this, q, q + bytes);
      break;
    }
    case 34675: {
      // The colour profile: its bytes as they are (UNDEFINED, or BYTE as some writers have it).
      if (type != 7 && type != 1) break;
      const uint8_t* q = nullptr;
      uint64_t bytes = 0;
      if (ValuePointer(e, type, count, &q, &bytes) && IsPlausibleColorProfile(q, bytes) &&
          TakeMetadata(bytes)) {
        rgRef<rgColorProfile> profile(rgColorProfile::Create(q, bytes));
        SetColorProfile(profile.get());
      }
      break;
    }
    case 34665: case 34853: {
      if ((type != kLong && type != 13) || count != 1) break;
      const uint8_t* q = e + 8;
      const uint32_t at = read32_(q);
      if (at >= Size() || !TakeMetadata(kIfdMetadataCost)) break;
      if (tag == 34665)
        ReadExifSubIfd(this, Data(), Data() + at, Data() + Size(), read16_, read32_);
      else
        ReadGpsIfd(this, Data(), Data() + at, Data() + Size(), read16_, read32_);
      break;
    }
    default:
      break;
  }
  return RG_OK;
}

// ---- the page's description ---------------------------------------------------------------------

EngineResult rg_tiff_Reader::DescribePage() {
  if (!offsetTable_ && !(compression_ == 6 && jpegOffset_ != 0)) return RG_E_CORRUPT;
  EngineResult r = CheckImageDimensions(width_, height_);
  if (Failed(r)) return r;
  if (stripped_ && (rowsPerStrip_ == 0 || rowsPerStrip_ > height_)) rowsPerStrip_ = height_;
  if (!stripped_) {
    if (tileWidth_ == 0 || tileLength_ == 0) return RG_E_CORRUPT;
    if (Failed(CheckImageDimensions(tileWidth_, tileLength_))) return RG_E_CORRUPT;
  }
  if (samplesPerPixel_ == 0 || samplesPerPixel_ > 0xFF || bitsPerSample_ > 0xFF)
    return RG_E_UNSUPPORTED;
  // One sample has no planes to separate.
  if (samplesPerPixel_ == 1) planar_ = 1;
  if (planar_ != 1 && planar_ != 2) return RG_E_UNSUPPORTED;

  // LogLuv RLE (16-bit grey or 32-bit colour pixels) and LogLuv 24 (colour only, 24-bit pixels
  // stored uncompressed); both become float pixels.
  const bool logLuv = compression_ == 34676 || compression_ == 34677;
  if (logLuv) {
    if (samplesPerPixel_ == 1 && compression_ == 34676) {
      bitsPerSample_ = 16;
      pixelFormat_ = PF_FL;
      colorModel_ = CM_L;
      bitsPerPixel_ = 16;
    } else if (samplesPerPixel_ == 3) {
      bitsPerSample_ = compression_ == 34676 ? 32 : 24;
      samplesPerPixel_ = 1;  // one packed value per pixel
      pixelFormat_ = PF_FBGRA;
      colorModel_ = CM_RGB;
      bitsPerPixel_ = 32;
    } else {
      return RG_E_UNSUPPORTED;
    }
    fillOrderReversed_ = false;
    sampleFormat_ = 1;
    planar_ = 1;
    minStride_ = 0;
  } else {
    bitsPerPixel_ = samplesPerPixel_ * bitsPerSample_;
    const bool isFloat = sampleFormat_ == 3;
    const uint32_t bits = bitsPerSample_;
    minStride_ = 0;
    if (samplesPerPixel_ == 1) {
      if (bits == 1 || bits == 2 || bits == 4) {
        if (isFloat) return RG_E_UNSUPPORTED;
        pixelFormat_ = PF_CLUT;
        const uint32_t per = 8 / bits;
        minStride_ = (width_ + per - 1) / per * per;
      } else if (bits == 8 || bits == 16 || bits == 24 || bits == 32) {
        if (colorMap_) {
          if (bits > 8 || isFloat) return RG_E_UNSUPPORTED;
          pixelFormat_ = PF_CLUT;
        } else if (isFloat) {
          if (bits < 16) return RG_E_UNSUPPORTED;
          pixelFormat_ = PF_FL;
        } else {
          if (bits > 16) return RG_E_UNSUPPORTED;
          pixelFormat_ = bits > 8 ? PF_WL : PF_L;
        }
      } else {
        return RG_E_UNSUPPORTED;
      }
      if (colorMap_ && pixelFormat_ == PF_CLUT) hasPalette_ = 1;
      // A palette picture without its color map has nothing to show.
      if (!colorMap_ && photometricSeen_ && colorModel_ == CM_RGB) return RG_E_CORRUPT;
      if (colorModel_ != CM_L && colorModel_ != CM_K && colorModel_ != CM_RGB)
        return RG_E_UNSUPPORTED;
    } else if (samplesPerPixel_ == 3 || samplesPerPixel_ == 4) {
      if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return RG_E_UNSUPPORTED;
      if (isFloat) {
        if (bits < 16) return RG_E_UNSUPPORTED;
        pixelFormat_ = PF_FBGRA;
        if (colorModel_ != CM_RGB) return RG_E_UNSUPPORTED;
      } else {
        if (bits > 16) return RG_E_UNSUPPORTED;
        // The colour-space converters take 8-bit samples: 16-bit pictures of another colour
        // model keep the high byte of each sample.
        pixelFormat_ = (bits > 8 && colorModel_ == CM_RGB) ? PF_WBGRA : PF_BGRA;
      }
      // Files that leave the photometric interpretation out are RGB.
      if (!photometricSeen_) colorModel_ = CM_RGB;
      if (colorModel_ == CM_L || colorModel_ == CM_K) return RG_E_UNSUPPORTED;
      minStride_ = width_ * 4;
    } else {
      return RG_E_UNSUPPORTED;
    }
    if (colorModel_ == CM_YCBCR) {
      if (bits != 8) return RG_E_UNSUPPORTED;
      if (samplesPerPixel_ != 3 && compression_ != 6 && compression_ != 7) return RG_E_UNSUPPORTED;
      // Subsampled units are only laid out chunky.
      if (planar_ != 1 && (subsamplingH_ != 1 || subsamplingV_ != 1) && compression_ != 7 &&
          compression_ != 6)
        return RG_E_UNSUPPORTED;
    }
    if (predictor_ == 2 && bits != 8 && bits != 16 && bits != 32) return RG_E_UNSUPPORTED;
    if (predictor_ == 3 && (!isFloat || bits < 16)) return RG_E_UNSUPPORTED;
    if (predictor_ != 1 && predictor_ != 2 && predictor_ != 3) return RG_E_UNSUPPORTED;
  }

  if (compression_ == 6 || compression_ == 7) {
    if (compression_ == 6) {
      if (jpegOffset_ == 0 || jpegOffset_ >= Size()) return RG_E_UNSUPPORTED;
      if (jpegLength_ == 0 || jpegLength_ > Size() - jpegOffset_) jpegLength_ = Size() - jpegOffset_;
    }
    if (bitsPerSample_ != 8) return RG_E_UNSUPPORTED;
    if (samplesPerPixel_ > 1 && planar_ != 1) return RG_E_UNSUPPORTED;
    if (samplesPerPixel_ == 4 && colorModel_ == CM_RGB) return RG_E_UNSUPPORTED;
    predictor_ = 1;
  }

  const bool fax = compression_ == 2 || compression_ == 3 || compression_ == 4 ||
                   compression_ == 32771;
  if (fax) {
    if (samplesPerPixel_ != 1 || bitsPerSample_ != 1) return RG_E_UNSUPPORTED;
    // The decoded bits are the stored bits (a coded "black" run gives 1 bits): they mean what the
    // photometric interpretation says, min-is-white when the file says nothing.
    if (!photometricSeen_ || colorModel_ != CM_L) colorModel_ = CM_K;
    colorMap_ = nullptr;
    hasPalette_ = 0;
  }

  // Resolution as text.
  if (resolutionX_ != 0 && (resolutionUnit_ == 2 || resolutionUnit_ == 3)) {
    uint64_t x = resolutionX_, y = resolutionY_ ? resolutionY_ : resolutionX_;
    if (resolutionUnit_ == 3) {
      x *= 100;
      y *= 100;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%llu x %llu %s", static_cast<unsigned long long>(x),
                  static_cast<unsigned long long>(y), resolutionUnit_ == 2 ? "ppi" : "ppm");
    SetAsciiText(this, TF_PIXELDENSITY, text);
  }

  fileModel_ = colorModel_;

  // Alpha: a fourth colour sample of an RGB picture.
  alphaMode_ = AM_NONE;
  if (samplesPerPixel_ == 4 && colorModel_ == CM_RGB) {
    if (extraSamples_ == 1) alphaMode_ = AM_PREMULTIPLIED;
    else if (extraSamples_ == 2) alphaMode_ = AM_STRAIGHT;
  }
  return RG_OK;
}
