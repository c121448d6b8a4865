// The PNG reader's chunk walk: header, palette, transparency, background, density, text and XMP
// metadata, EXIF, the colour profile, and the frames of an animated file, each of which gets a
// reader of its own.
#include <cstdio>
#include <cstring>

#include "formats/codecs/png/PngCodec.h"
#include "formats/codecs/png/PngLayout.h"
#include "formats/metadata/Exif.h"
#include "formats/metadata/IccProfile.h"
#include "formats/metadata/Xmp.h"
#include "platform/WString.h"

using namespace png;

struct rg_png_Reader::WalkState {
  const uint8_t* actl = nullptr;  // the acTL data (at least 8 bytes), once seen
  bool idatSeen = false;
  bool iccSeen = false;  // only the first iCCP chunk, before the image data, counts
  rg_png_Reader* frame = nullptr;  // reader of the latest frame; null before the first fcTL
};

namespace {

// Offset of the first NUL in data[from, length), or length when there is none.
uint32_t FindNul(const uint8_t* data, uint32_t from, uint32_t length) {
  const void* hit = from < length ? std::memchr(data + from, 0, length - from) : nullptr;
  return hit ? static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - data) : length;
}

bool DepthAllowed(uint8_t colorType, uint8_t depth) {
  switch (colorType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    // Grey with alpha exists only with 8 and 16 bits: a smaller depth would pack two samples
    // into less than a byte, which no converter (and no other decoder) takes.
    case 2: case 4: case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

}  // namespace

void rg_png_Reader::DescribePixels() {
  const bool wide = bitDepth_ == 16;
  alphaMode_ = AM_NONE;
  colorModel_ = CM_RGB;
  switch (colorType_) {
    case 0:
      pixelFormat_ = wide ? PF_WL : PF_L;
      colorModel_ = CM_L;
      bitsPerPixel_ = bitDepth_;
      break;
    case 2:
      pixelFormat_ = wide ? PF_WBGRA : PF_BGRA;
      bitsPerPixel_ = 3u * bitDepth_;
      break;
    case 3:
      pixelFormat_ = PF_CLUT;
      bitsPerPixel_ = bitDepth_;
      hasPalette_ = palette_ ? 1 : 0;
      break;
    case 4:
      pixelFormat_ = wide ? PF_WBGRA : PF_BGRA;
      bitsPerPixel_ = 2u * bitDepth_;
      alphaMode_ = AM_STRAIGHT;
      break;
    default:
      pixelFormat_ = wide ? PF_WBGRA : PF_BGRA;
      bitsPerPixel_ = 4u * bitDepth_;
      alphaMode_ = AM_STRAIGHT;
      break;
  }
  if (transparency_) {
    alphaMode_ = AM_STRAIGHT;
    // Grey with a transparent key is decoded as colour, which can carry the alpha.
    if (colorType_ == 0) {
      pixelFormat_ = wide ? PF_WBGRA : PF_BGRA;
      colorModel_ = CM_RGB;
    }
  }
}

void rg_png_Reader::CopyHeaderFrom(const rg_png_Reader& first) {
  colorType_ = first.colorType_;
  bitDepth_ = first.bitDepth_;
  interlace_ = first.interlace_;
  headerSeen_ = first.headerSeen_;
  palette_ = first.palette_;
  paletteCount_ = first.paletteCount_;
  transparency_ = first.transparency_;
  transparencyLength_ = first.transparencyLength_;
  bitsPerPixel_ = first.bitsPerPixel_;
  pixelFormat_ = first.pixelFormat_;
  alphaMode_ = first.alphaMode_;
  colorModel_ = first.colorModel_;
  hasPalette_ = first.hasPalette_;
  frame_.background = first.frame_.background;
  frame_.canvasWidth = first.frame_.canvasWidth;
  frame_.canvasHeight = first.frame_.canvasHeight;
}

uint64_t rg_png_Reader::FilteredSize(uint32_t width, uint32_t height) const {
  if (Failed(CheckImageDimensions(width, height))) return 0;
  if (interlace_ == 0) return FilteredPassSize(width, height, bitsPerPixel_);
  if (interlace_ != 1) return 0;
  uint64_t total = 0;
  for (const Adam7Pass& pass : kAdam7) {
    const uint32_t w = PassExtent(width, pass.x0, pass.dx);
    const uint32_t h = PassExtent(height, pass.y0, pass.dy);
    if (w && h) total += FilteredPassSize(w, h, bitsPerPixel_);
  }
  return total;
}

uint64_t rg_png_Reader::LeastDataBytes(uint32_t width, uint32_t height) const {
  // The bound ReadHeader holds every frame to: a frame it accepted is never refused here.
  const uint64_t filtered = FilteredSize(width, height);
  if (filtered == 0) return UINT64_MAX;
  return filtered > kInflateSlack ? (filtered - kInflateSlack) / kMaxInflateRatio : 0;
}

void rg_png_Reader::ReadTextChunk(const uint8_t* data, uint32_t length, bool international) {
  const uint32_t nul = FindNul(data, 0, length);
  // An empty keyword, a keyword without its NUL, or nothing behind it: nothing to read.
  if (nul == 0 || nul + 1 >= length) return;
  const char* keyword = reinterpret_cast<const char*>(data);
  TextField field = MapPngTextKeyword(keyword);
  if (field == kTextFieldCount && plat::EqualAsciiNoCase(keyword, "Comment")) field = TF_COMMENT;
  const bool xmp = field == kTextFieldCount && plat::EqualAsciiNoCase(keyword, "XML:com.adobe.xmp");
  if (field == kTextFieldCount && !xmp) return;

  uint32_t p = nul + 1;
  if (international) {
    // Compression flag, compression method, language tag and translated keyword.
    if (length - p < 4) return;
    if (data[p] != 0) return;  // compressed text is not read
    p += 2;
    const uint32_t language = p;
    const uint32_t languageEnd = FindNul(data, p, length);
    if (languageEnd >= length) return;
    p = languageEnd + 1;
    const uint32_t translatedEnd = FindNul(data, p, length);
    if (translatedEnd >= length) return;
    p = translatedEnd + 1;
    // A text in another language does not replace one already read; English (and the
    // language-neutral tags beginning with n) may.
    if (languageEnd > language && !xmp && Has(field)) {
      const char c = static_cast<char>(data[language] | 0x20);
      if (c != 'e' && c != 'n') return;
    }
  }
  if (p >= length) return;
  const uint8_t* text = data + p;
  const uint32_t count = length - p;
  if (xmp) {
    ParseXmpPacket(this, text, text + count);
    return;
  }
  SetRawField(field, text, count, international ? RAW_UTF8 : RAW_CP1252);
}

EngineResult rg_png_Reader::ReadFrameControl(WalkState& walk, const uint8_t* d) {
  rg_png_Reader* f = nullptr;
  if (!walk.frame) {
    // The first fcTL describes this reader's frame: the default image itself when it comes
    // before the image data, otherwise the first frame behind a default image that is not part
    // of the animation (and is never decoded).
    f = this;
    frame_.canvasWidth = width_;
    frame_.canvasHeight = height_;
    if (walk.idatSeen) {
      width_ = LoadU32BE(d + 4);
      height_ = LoadU32BE(d + 8);
      frame_.left = static_cast<int32_t>(LoadU32BE(d + 12));
      frame_.top = static_cast<int32_t>(LoadU32BE(d + 16));
    }
  } else {
    rgIFileReader* created = CreatePngReader(source_, entry_);
    if (!created) return RG_E_OUTOFMEMORY;
    f = static_cast<rg_png_Reader*>(created);
    walk.frame->SetNextFrame(f);  // the link holds the reference
    f->frameNumber_ = walk.frame->frameNumber_ + 1;
    f->walkStart_ = static_cast<uint32_t>(d - Data()) - 8;  // the fcTL chunk itself
    f->width_ = LoadU32BE(d + 4);
    f->height_ = LoadU32BE(d + 8);
    f->frame_.left = static_cast<int32_t>(LoadU32BE(d + 12));
    f->frame_.top = static_cast<int32_t>(LoadU32BE(d + 16));
  }
  f->animated_ = true;
  f->sequence_ = LoadU32BE(d);
  const uint32_t numerator = LoadU16BE(d + 20);
  const uint32_t denominator = LoadU16BE(d + 22);
  if (numerator == 0) {
    f->frame_.delay = 17;
  } else {
    const uint32_t divisor = denominator ? denominator : 100;
    f->frame_.delay = static_cast<int32_t>((numerator * 1000 + denominator / 2) / divisor);
  }
  if (d[24] <= 2) f->frame_.disposal = d[24];
  f->frame_.blend = d[25] == 1 ? 1 : 0;
  f->frame_.loop = LoadU32BE(walk.actl + 4) != 1 ? 1 : 0;
  walk.frame = f;
  return RG_OK;
}

EngineResult rg_png_Reader::ReadHeader(const uint8_t* /*abortFlag*/) {
  const uint8_t* data = Data();
  const uint32_t size = Size();
  if (!data || size < 8 || std::memcmp(data, kSignature, 8) != 0) return RG_E_UNKNOWNFORMAT;

  WalkState walk;
  bool ended = false;
  uint32_t pos = 8;
  while (pos < size && !ended) {
    ChunkView chunk;
    // A file cut inside a chunk keeps what comes before the cut: the image data there are
    // decoded (and reported incomplete).
    if (!ReadChunk(data, size, pos, &chunk) && !ReadCutChunk(data, size, pos, &chunk))
      return RG_E_CORRUPT;
    const uint8_t* d = chunk.data;
    const uint32_t length = chunk.length;
    switch (chunk.type) {
      case kIHDR: {
        if (headerSeen_) break;  // only the first header counts
        if (length < 13) return RG_E_CORRUPT;
        width_ = LoadU32BE(d);
        height_ = LoadU32BE(d + 4);
        bitDepth_ = d[8];
        colorType_ = d[9];
        if (!DepthAllowed(colorType_, bitDepth_)) return RG_E_UNSUPPORTED;
        if (d[10] != 0) return RG_E_UNSUPPORTED;
        SetRawField(TF_COMPRESSION, u"Inflate", 0, RAW_UTF16);
        if (d[11] != 0) return RG_E_UNSUPPORTED;
        interlace_ = d[12];
        sequence_ = 0;
        headerSeen_ = true;
        break;
      }
      case kPLTE:
        if (headerSeen_ && colorType_ == 3) {
          palette_ = d;
          paletteCount_ = length / 3 < 256 ? length / 3 : 256;
        }
        break;
      case ktRNS:
        transparency_ = d;
        transparencyLength_ = length;
        break;
      case kbKGD: {
        uint32_t& bg = frame_.background;
        if ((colorType_ == 0 || colorType_ == 4) && length >= 2) {
          bg = d[0] * 0x010101u | 0xFF000000u;
        } else if ((colorType_ == 2 || colorType_ == 6) && length >= 6) {
          bg = d[4] | uint32_t{d[2]} << 8 | uint32_t{d[0]} << 16 | 0xFF000000u;
        } else if (colorType_ == 3 && palette_ && length >= 1 && d[0] < paletteCount_) {
          const uint8_t* e = palette_ + 3 * d[0];
          bg = e[2] | uint32_t{e[1]} << 8 | uint32_t{e[0]} << 16 | 0xFF000000u;
        }
        break;
      }
      case kpHYs:
        if (length >= 9 && d[8] == 1) {
          char text[64];
          std::snprintf(text, sizeof text, "%d x %d ppm", static_cast<int32_t>(LoadU32BE(d)),
                        static_cast<int32_t>(LoadU32BE(d + 4)));
          char16_t wide[64];
          size_t i = 0;
          for (; text[i] && i + 1 < 64; ++i) wide[i] = static_cast<char16_t>(text[i]);
          wide[i] = 0;
          Set(TF_PIXELDENSITY, wide);
        }
        break;
      case ktEXt:
        ReadTextChunk(d, length, false);
        break;
      case kiTXt:
        ReadTextChunk(d, length, true);
        break;
      case keXIf:
        // The block lies inside the chunk; the EXIF reader never reads outside it.
        ReadExifBlock(this, d, d + length);
        break;
      case kiCCP:
        if (!walk.iccSeen && !walk.idatSeen) {
          walk.iccSeen = true;
          rgRef<rgColorProfile> profile(ReadPngIccChunk(d, length));
          SetColorProfile(profile.get());
        }
        break;
      case kacTL:
        if (length >= 8) walk.actl = d;
        break;
      case kIDAT:
        walk.idatSeen = true;
        compressedBytes_ += length;
        break;
      case kfcTL:
        if (walk.actl && length >= 26) {
          const EngineResult r = ReadFrameControl(walk, d);
          if (Failed(r)) return r;
        }
        break;
      case kfdAT:
        if (walk.frame && length >= 4) walk.frame->compressedBytes_ += length - 4;
        break;
      case kIEND:
        ended = true;
        break;
      default:
        break;
    }
    if (chunk.next == size && !ended) break;
    pos = chunk.next;
  }
  if (!ended && !walk.idatSeen) return RG_E_CORRUPT;
  if (!headerSeen_) return RG_E_CORRUPT;

  DescribePixels();
  // The further frames take the header values and share the first reader's text fields once
  // the walk is over, so that no shared field can be replaced behind their backs.
  for (rgIFileReader* r = nextFrame_; r; r = r->GetNextFrame()) {
    auto* f = static_cast<rg_png_Reader*>(r);
    f->CopyHeaderFrom(*this);
    f->ShareFrom(*this);
    f->SetColorProfile(GetColorProfile());
  }
  // A frame whose data could not fill it even at deflate's highest ratio is corrupt: it is
  // refused here, before any image of its declared size is allocated.
  for (rgIFileReader* r = this; r; r = r->GetNextFrame()) {
    const auto* f = static_cast<const rg_png_Reader*>(r);
    const uint64_t need = f->FilteredSize();
    if (need == 0 && f->interlace_ <= 1) return RG_E_CORRUPT;
    if (f->compressedBytes_ == 0) return RG_E_CORRUPT;  // no image data at all
    if (need > f->compressedBytes_ * kMaxInflateRatio + kInflateSlack) return RG_E_CORRUPT;
  }
  return RG_OK;
}
