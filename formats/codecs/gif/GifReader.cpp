// Reading GIF files: the block walk that builds one reader per frame, and the frame decoder.
#include <cstring>
#include <new>

#include "core/text/TextConvert.h"
#include "formats/codecs/gif/GifCodec.h"
#include "formats/framework/ByteOrder.h"
#include "formats/metadata/Xmp.h"

namespace {

// The global colour table follows the 13-byte header and logical screen.
constexpr uint32_t kGlobalTableAt = 13;

// The sub-blocks of an extension or of image data, starting at a length byte.
struct SubBlocks {
  const uint8_t* first = nullptr;  // data of the first sub-block
  uint32_t firstLength = 0;
  uint32_t count = 0;   // sub-blocks with data
  size_t total = 0;     // data bytes in all of them (as far as the file holds them)
  size_t end = 0;       // position behind the terminator (or the file's end)
  bool terminated = false;
};

SubBlocks WalkSubBlocks(const uint8_t* data, size_t size, size_t pos) {
  SubBlocks s;
  while (pos < size) {
    const uint32_t length = data[pos++];
    if (length == 0) {
      s.terminated = true;
      break;
    }
    const size_t available = size - pos < length ? size - pos : length;
    if (s.count == 0) {
      s.first = data + pos;
      s.firstLength = static_cast<uint32_t>(available);
    }
    ++s.count;
    s.total += available;
    pos += available;
  }
  s.end = pos;
  return s;
}

// Copies the data of the sub-blocks starting at pos into out (total bytes, from WalkSubBlocks).
void JoinSubBlocks(uint8_t* out, const uint8_t* data, size_t size, size_t pos, size_t total) {
  size_t written = 0;
  while (pos < size && written < total) {
    const uint32_t length = data[pos++];
    if (length == 0) break;
    size_t take = size - pos < length ? size - pos : length;
    if (take > total - written) take = total - written;
    std::memcpy(out + written, data + pos, take);
    written += take;
    pos += take;
  }
}

inline uint32_t EntryToBgra(const uint8_t* rgb) {
  return uint32_t{rgb[2]} | uint32_t{rgb[1]} << 8 | uint32_t{rgb[0]} << 16 | 0xFF000000u;
}

}  // namespace

EngineResult ProbeGif(rgIMemoryShare* source) {
  if (!source || !source->GetData()) return RG_E_UNKNOWNFORMAT;
  const uint8_t* d = source->GetData();
  if (source->GetSize() < 14 || std::memcmp(d, "GIF", 3) != 0) return RG_E_UNKNOWNFORMAT;
  return RG_OK;
}

EngineResult rg_gif_Reader::ReadHeader(const uint8_t* /*abortFlag*/) {
  const uint8_t* d = Data();
  const size_t size = Size();
  if (!d || size < 14 || std::memcmp(d, "GIF", 3) != 0) return RG_E_UNKNOWNFORMAT;
  SetRawField(TF_COMPRESSION, "LZW", 0, RAW_CP1252);

  const uint32_t screenWidth = LoadU16LE(d + 6), screenHeight = LoadU16LE(d + 8);
  const uint8_t screenFlags = d[10];
  const uint32_t backgroundIndex = d[11];
  width_ = screenWidth;
  height_ = screenHeight;
  frame_.canvasWidth = screenWidth;
  frame_.canvasHeight = screenHeight;
  uint32_t screenBits = ((screenFlags >> 4) & 7) + 1;

  size_t pos = kGlobalTableAt;
  const uint8_t* globalTable = nullptr;
  uint32_t globalExponent = 0, globalEntries = 0;
  if (screenFlags & 0x80) {
    globalExponent = (screenFlags & 7) + 1;
    globalTable = d + pos;
    const size_t fit = (size - pos) / 3;
    globalEntries = static_cast<uint32_t>(fit < (1u << globalExponent) ? fit : (1u << globalExponent));
    pos += size_t{3} << globalExponent;
    if (globalExponent > screenBits) screenBits = globalExponent;
  }
  bitsPerPixel_ = screenBits;

  bool haveControl = false;
  uint8_t control[4] = {};
  bool loop = false;
  rg_gif_Reader* last = nullptr;  // reader of the latest image
  uint32_t images = 0;

  while (pos < size) {
    const uint8_t block = d[pos];
    if (block == 0x00 || block == 0x3B) break;

    if (block == 0x21) {
      if (pos + 2 > size) break;
      const uint8_t label = d[pos + 1];
      const size_t subStart = pos + 2;
      const SubBlocks s = WalkSubBlocks(d, size, subStart);
      pos = s.end;
      if (label == 0xF9) {
        if (s.count > 0 && s.firstLength == 4) {
          std::memcpy(control, s.first, 4);
          haveControl = true;
        }
      } else if (label == 0xFE) {
        if (s.total > 0 && !Has(TF_COMMENT)) {
          if (s.count == 1) {
            SetRawField(TF_COMMENT, s.first, s.firstLength, RAW_CP1252);
          } else {
            char* joined = new (std::nothrow) char[s.total + 1];
            char16_t* wide = new (std::nothrow) char16_t[s.total + 1];
            if (joined && wide) {
              JoinSubBlocks(reinterpret_cast<uint8_t*>(joined), d, size, subStart, s.total);
              Cp1252ToUtf16(wide, joined, s.total + 1, static_cast<ptrdiff_t>(s.total));
              Set(TF_COMMENT, wide);
            }
            delete[] joined;
            delete[] wide;
          }
        }
      } else if (label == 0xFF && s.count > 0 && s.firstLength == 11) {
        const uint8_t* id = s.first;
        const size_t dataPos = static_cast<size_t>(id - d) + 11;  // the next length byte
        if (std::memcmp(id, "NETSCAPE", 8) == 0) {
          if (dataPos < size && d[dataPos] == 3 && dataPos + 4 <= size) {
            const bool loops = LoadU16LE(d + dataPos + 2) != 1;
            if (last) last->frame_.loop = loops ? 1 : 0; else loop = loops;
          }
        } else if (std::memcmp(id, "XMP DataXMP", 11) == 0 && dataPos < size && s.count > 1) {
          // The published layout stores the packet itself behind the identifier (its bytes
          // read as sub-block lengths, ended by a "magic trailer"); a packet split into real
          // sub-blocks starts with a length byte instead of the packet's "<".
          if (d[dataPos] == '<') {
            // The packet ends behind its closing processing instruction, before the trailer.
            const uint8_t* begin = d + dataPos;
            const uint8_t* end = d + (s.end > dataPos ? s.end : dataPos);
            static const char kEnd[] = "<?xpacket end";
            for (const uint8_t* p = begin; p + sizeof(kEnd) <= end; ++p) {
              if (std::memcmp(p, kEnd, sizeof(kEnd) - 1) != 0) continue;
              for (const uint8_t* q = p; q + 2 <= end; ++q) {
                if (q[0] == '?' && q[1] == '>') {
                  end = q + 2;
                  break;
                }
              }
              break;
            }
            ParseXmpPacket(this, begin, end);
          } else {
            const size_t payload = s.total - 11;
            std::unique_ptr<uint8_t[]> packet(new (std::nothrow) uint8_t[payload + 1]);
            if (!xmpBuffers_)
              xmpBuffers_.reset(new (std::nothrow) std::vector<std::unique_ptr<uint8_t[]>>);
            if (packet && xmpBuffers_) {
              JoinSubBlocks(packet.get(), d, size, dataPos, payload);
              packet[payload] = 0;
              // A later packet replaces only the fields it has: the earlier one must stay.
              ParseXmpPacket(this, packet.get(), packet.get() + payload);
              xmpBuffers_->push_back(std::move(packet));
            }
          }
        }
      }
      continue;
    }

    if (block != 0x2C) return RG_E_CORRUPT;
    if (pos + 10 > size) {
      // A cut descriptor ends the file; the frame it began is lost.
      if (last) last->frameCutBehind_ = true;
      break;
    }
    const uint8_t* desc = d + pos;
    rg_gif_Reader* r = this;
    if (images > 0) {
      rgIFileReader* made = entry_ ? entry_->createReader(source_, entry_) : nullptr;
      r = dynamic_cast<rg_gif_Reader*>(made);
      if (!r) {
        if (made) made->Release();
        return RG_E_OUTOFMEMORY;
      }
      last->SetNextFrame(r);
      // It takes the first reader's fields when the walk is over; until then it holds none, so a
      // file of many frames does not hold a field table per frame meanwhile.
      r->Clear();
      r->frameNumber_ = last->frameNumber_ + 1;
      r->bitsPerPixel_ = last->bitsPerPixel_;
      r->pixelFormat_ = last->pixelFormat_;
      r->colorModel_ = last->colorModel_;
      r->alphaMode_ = last->alphaMode_;
      r->hasPalette_ = 1;
      r->paletteAt_ = globalTable ? kGlobalTableAt : last->paletteAt_;
      r->paletteExponent_ =
          globalTable ? static_cast<uint8_t>(globalExponent) : last->paletteExponent_;
      r->paletteEntries_ =
          globalTable ? static_cast<uint16_t>(globalEntries) : last->paletteEntries_;
      r->frame_.background = last->frame_.background;
      r->frame_.loop = last->frame_.loop;
      r->frame_.canvasWidth = 0;
      r->frame_.canvasHeight = 0;
      r->transparent_ = false;
    } else {
      pixelFormat_ = PF_CLUT;
      alphaMode_ = AM_STRAIGHT;
      hasPalette_ = 1;
      paletteAt_ = globalTable ? kGlobalTableAt : 0;
      paletteExponent_ = static_cast<uint8_t>(globalExponent);
      paletteEntries_ = static_cast<uint16_t>(globalEntries);
      frame_.loop = loop ? 1 : 0;
      if (globalTable && backgroundIndex < globalEntries) {
        const bool transparency = haveControl && (control[0] & 1) != 0;
        if (!(transparency && backgroundIndex == 0)) {
          uint32_t bg = EntryToBgra(globalTable + 3 * backgroundIndex);
          if (transparency && backgroundIndex == control[3]) bg &= 0x00FFFFFFu;
          frame_.background = bg;
        }
      }
    }
    r->frame_.left = static_cast<int32_t>(LoadU16LE(desc + 1));
    r->frame_.top = static_cast<int32_t>(LoadU16LE(desc + 3));
    if (haveControl) {
      r->transparent_ = (control[0] & 1) != 0;
      if (r->transparent_) {
        r->transparentIndex_ = control[3];
        r->alphaMode_ = AM_STRAIGHT;
      }
      r->frame_.delay = (control[0] & 2) ? -1 : static_cast<int32_t>(LoadU16LE(control + 1) * 10);
      const uint32_t method = (control[0] >> 2) & 7;
      r->frame_.disposal = method == 2 ? 1 : method == 3 ? 2 : 0;
      r->frame_.blend = r->transparent_ ? 1 : 0;
    }
    const uint32_t w = LoadU16LE(desc + 5), h = LoadU16LE(desc + 7);
    const uint8_t flags = desc[9];
    r->width_ = w ? w : screenWidth;
    r->height_ = h ? h : screenHeight;
    r->interlaced_ = (flags & 0x40) != 0;
    pos += 10;
    if (flags & 0x80) {
      const uint32_t exponent = (flags & 7) + 1;
      const size_t fit = pos < size ? (size - pos) / 3 : 0;
      r->paletteAt_ = static_cast<uint32_t>(pos < size ? pos : size);
      r->paletteExponent_ = static_cast<uint8_t>(exponent);
      r->paletteEntries_ =
          static_cast<uint16_t>(fit < (1u << exponent) ? fit : (1u << exponent));
      pos += size_t{3} << exponent;
      if (exponent > r->bitsPerPixel_) r->bitsPerPixel_ = exponent;
    }
    if (pos < size) {
      // The data: the minimum-code-size byte and the sub-blocks up to their terminator; a file
      // that ends first gives what remains.
      const SubBlocks s = WalkSubBlocks(d, size, pos + 1);
      r->lzwAt_ = static_cast<uint32_t>(pos);
      r->lzwLength_ = static_cast<uint32_t>(s.end - pos);
      pos = s.end;
    } else {
      r->lzwAt_ = 0;
      r->lzwLength_ = 0;
    }
    haveControl = false;
    last = r;
    ++images;
  }
  if (images == 0) return RG_E_CORRUPT;
  // The following frames show the first frame's metadata.
  for (rgIFileReader* n = nextFrame_; n; n = n->GetNextFrame()) {
    if (auto* g = dynamic_cast<rg_gif_Reader*>(n)) g->ShareFrom(*this);
  }
  return RG_OK;
}

EngineResult rg_gif_Reader::Decode(rgImage* image, bool /*reduced*/, rgIProgress* progress,
                                   const uint8_t* abortFlag) {
  if (!image || image->Format() != PF_CLUT || image->Width() != width_ ||
      image->Height() != height_)
    return RG_E_INVALIDARG;
  rgIImage_CLUT* clut = image->GetIImage_CLUT();
  if (!clut) return RG_E_INVALIDARG;

  // Palette: the table's entries (opaque black for entries the table or file lacks), or the
  // grey ramp without a table.
  uint32_t palette[256];
  if (const uint8_t* table = PaletteData()) {
    for (uint32_t i = 0; i < 256; ++i)
      palette[i] = i < paletteEntries_ ? EntryToBgra(table + 3 * i) : 0xFF000000u;
  } else {
    for (uint32_t i = 0; i < 256; ++i) palette[i] = i * 0x010101u | 0xFF000000u;
  }
  if (transparent_) palette[transparentIndex_] &= 0x00FFFFFFu;
  clut->SetPalette(palette, 256);

  const uint32_t w = width_, h = height_;
  const size_t count = static_cast<size_t>(w) * h;
  // Data that end before every pixel of the frame is decoded: the pixels decoded stay, the rest
  // are index 0, and the frame is reported as damaged. A file that only lacks its trailer (or
  // ends behind a frame's data) reads whole.
  const auto outcome = [&](size_t decoded) {
    return decoded < count || frameCutBehind_ ? RG_E_CORRUPT : RG_OK;
  };
  const size_t stride = image->StrideBytes();
  uint8_t* pixels = static_cast<uint8_t*>(image->GetPixels());
  if (!pixels) return RG_E_INVALIDARG;

  if (interlaced_ && h > 2) {
    uint8_t* buffer = new (std::nothrow) uint8_t[count + 4];
    if (!buffer) return RG_E_OUTOFMEMORY;
    const size_t n = lzwLength_ ? GifLzwDecode(buffer, count, LzwData(), lzwLength_) : 0;
    std::memset(buffer + n, 0, count - n);
    if (progress) progress->Progress(50, 100);
    const bool aborted = IsAbortSet(abortFlag);
    if (!aborted) {
      static const uint32_t kStart[4] = {0, 4, 2, 1};
      static const uint32_t kStep[4] = {8, 8, 4, 2};
      const uint8_t* src = buffer;
      for (uint32_t pass = 0; pass < 4; ++pass) {
        for (uint32_t y = kStart[pass]; y < h; y += kStep[pass]) {
          std::memcpy(pixels + y * stride, src, w);
          src += w;
        }
      }
    }
    delete[] buffer;
    return aborted ? RG_OK : outcome(n);
  }

  // Decoded packed into the image's own buffer (height rows of a stride of at least width bytes
  // follow pixel (0, 0)), then spread to the row stride from the last row backwards.
  if (stride < w || static_cast<uint64_t>(stride) * image->GetRowCount() < count)
    return RG_E_INVALIDARG;
  const size_t n = lzwLength_ ? GifLzwDecode(pixels, count, LzwData(), lzwLength_) : 0;
  std::memset(pixels + n, 0, count - n);
  if (progress) progress->Progress(50, 100);
  if (IsAbortSet(abortFlag)) return RG_OK;
  if (stride != w) {
    for (uint32_t y = h; y-- > 1;) std::memmove(pixels + y * stride, pixels + static_cast<size_t>(y) * w, w);
  }
  return outcome(n);
}

uint64_t rg_gif_Reader::LeastDataBytes(uint32_t width, uint32_t height) const {
  // An LZW code of b bits (at most 12) stands for one string of the table, which has fewer than
  // 2^b entries and so is shorter than 2^b pixels: no more than 2730 pixels per byte of data.
  constexpr uint64_t kPixelsPerByte = 2730;
  return uint64_t{width} * height / kPixelsPerByte;
}

uint64_t rg_gif_Reader::HeldDataBytes() const { return lzwLength_; }
