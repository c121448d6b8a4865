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

// What the block walk of ReadHeader carries from one block to the next.
struct rg_gif_Reader::HeaderWalk {
  HeaderWalk(const uint8_t* data, size_t length) : d(data), size(length) {}
  const uint8_t* d;
  size_t size;
  size_t pos = kGlobalTableAt;  // the next block
  uint32_t screenWidth = 0, screenHeight = 0, backgroundIndex = 0;
  const uint8_t* globalTable = nullptr;
  uint32_t globalExponent = 0, globalEntries = 0;
  bool haveControl = false;  // a graphic control waits for the next image
  uint8_t control[4] = {};
  bool loop = false;              // a looping extension before the first image
  rg_gif_Reader* last = nullptr;  // reader of the latest image
  uint32_t images = 0;
  SubBlocks blocks;     // the extension being read
  size_t blocksAt = 0;  // its first length byte
};

EngineResult rg_gif_Reader::ReadHeader(const uint8_t* /*abortFlag*/) {
  const uint8_t* d = Data();
  const size_t size = Size();
  if (!d || size < 14 || std::memcmp(d, "GIF", 3) != 0) return RG_E_UNKNOWNFORMAT;
  SetRawField(TF_COMPRESSION, "LZW", 0, RAW_CP1252);

  HeaderWalk walk(d, size);
  ReadScreen(walk);
  while (walk.pos < size) {
    const uint8_t block = d[walk.pos];
    if (block == 0x00 || block == 0x3B) break;
    if (block == 0x21) {
      if (walk.pos + 2 > size) break;
      ReadExtension(walk);
      continue;
    }
    if (block != 0x2C) return RG_E_CORRUPT;
    if (walk.pos + 10 > size) {
      // A cut descriptor ends the file; the frame it began is lost.
      if (walk.last) walk.last->frameCutBehind_ = true;
      break;
    }
    const EngineResult r = ReadImageBlock(walk);
    if (Failed(r)) return r;
  }
  if (walk.images == 0) return RG_E_CORRUPT;
  // The following frames show the first frame's metadata.
  for (rgIFileReader* n = nextFrame_; n; n = n->GetNextFrame()) {
    if (auto* g = dynamic_cast<rg_gif_Reader*>(n)) g->ShareFrom(*this);
  }
  return RG_OK;
}

// The logical screen: the canvas size, the bits per pixel and the global colour table.
void rg_gif_Reader::ReadScreen(HeaderWalk& walk) {
  const uint8_t* d = walk.d;
  walk.screenWidth = LoadU16LE(d + 6);
  walk.screenHeight = LoadU16LE(d + 8);
  const uint8_t screenFlags = d[10];
  walk.backgroundIndex = d[11];
  width_ = walk.screenWidth;
  height_ = walk.screenHeight;
  frame_.canvasWidth = walk.screenWidth;
  frame_.canvasHeight = walk.screenHeight;
  uint32_t screenBits = ((screenFlags >> 4) & 7) + 1;
  if (screenFlags & 0x80) {
    walk.globalExponent = (screenFlags & 7) + 1;
    walk.globalTable = d + walk.pos;
    const size_t fit = (walk.size - walk.pos) / 3;
    walk.globalEntries = static_cast<uint32_t>(
        fit < (1u << walk.globalExponent) ? fit : (1u << walk.globalExponent));
    walk.pos += size_t{3} << walk.globalExponent;
    if (walk.globalExponent > screenBits) screenBits = walk.globalExponent;
  }
  bitsPerPixel_ = screenBits;
}

// An extension block: graphic control, comment or application (looping, XMP).
void rg_gif_Reader::ReadExtension(HeaderWalk& walk) {
  const uint8_t label = walk.d[walk.pos + 1];
  walk.blocksAt = walk.pos + 2;
  walk.blocks = WalkSubBlocks(walk.d, walk.size, walk.blocksAt);
  walk.pos = walk.blocks.end;
  const SubBlocks& s = walk.blocks;
  if (label == 0xF9) {
    if (s.count > 0 && s.firstLength == 4) {
      std::memcpy(walk.control, s.first, 4);
      walk.haveControl = true;
    }
  } else if (label == 0xFE) {
    ReadComment(walk);
  } else if (label == 0xFF && s.count > 0 && s.firstLength == 11) {
    ReadApplication(walk);
  }
}

// The first comment: one sub-block is kept as it lies in the file, several are joined.
void rg_gif_Reader::ReadComment(const HeaderWalk& walk) {
  const SubBlocks& s = walk.blocks;
  if (s.total == 0 || Has(TF_COMMENT)) return;
  if (s.count == 1) {
    SetRawField(TF_COMMENT, s.first, s.firstLength, RAW_CP1252);
    return;
  }
  char* joined = new (std::nothrow) char[s.total + 1];
  char16_t* wide = new (std::nothrow) char16_t[s.total + 1];
  if (joined && wide) {
    JoinSubBlocks(reinterpret_cast<uint8_t*>(joined), walk.d, walk.size, walk.blocksAt, s.total);
    Cp1252ToUtf16(wide, joined, s.total + 1, static_cast<ptrdiff_t>(s.total));
    Set(TF_COMMENT, wide);
  }
  delete[] joined;
  delete[] wide;
}

// An application extension: the looping block, or an XMP packet.
void rg_gif_Reader::ReadApplication(HeaderWalk& walk) {
  const uint8_t* d = walk.d;
  const size_t size = walk.size;
  const SubBlocks& s = walk.blocks;
  const uint8_t* id = s.first;
  const size_t dataPos = static_cast<size_t>(id - d) + 11;  // the next length byte
  if (std::memcmp(id, "NETSCAPE", 8) == 0) {
    if (dataPos < size && d[dataPos] == 3 && dataPos + 4 <= size) {
      const bool loops = LoadU16LE(d + dataPos + 2) != 1;
      if (walk.last) walk.last->frame_.loop = loops ? 1 : 0; else walk.loop = loops;
    }
    return;
  }
  if (std::memcmp(id, "XMP DataXMP", 11) != 0 || dataPos >= size || s.count <= 1) return;
  // The published layout stores the packet itself behind the identifier (its bytes read as
  // sub-block lengths, ended by a "magic trailer"); a packet split into real sub-blocks starts
  // with a length byte instead of the packet's "<".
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
    return;
  }
  const size_t payload = s.total - 11;
  std::unique_ptr<uint8_t[]> packet(new (std::nothrow) uint8_t[payload + 1]);
  if (!xmpBuffers_) xmpBuffers_.reset(new (std::nothrow) std::vector<std::unique_ptr<uint8_t[]>>);
  if (packet && xmpBuffers_) {
    JoinSubBlocks(packet.get(), d, size, dataPos, payload);
    packet[payload] = 0;
    // A later packet replaces only the fields it has: the earlier one must stay.
    ParseXmpPacket(this, packet.get(), packet.get() + payload);
    xmpBuffers_->push_back(std::move(packet));
  }
}

// An image descriptor with its local table and data: the first image fills this reader, each
// following one a new reader chained behind the latest.
EngineResult rg_gif_Reader::ReadImageBlock(HeaderWalk& walk) {
  const uint8_t* d = walk.d;
  const size_t size = walk.size;
  const uint8_t* desc = d + walk.pos;
  rg_gif_Reader* r = this;
  if (walk.images > 0) {
    r = AddFrameReader(walk);
    if (!r) return RG_E_OUTOFMEMORY;
  } else {
    TakeFirstImage(walk);
  }
  r->frame_.left = static_cast<int32_t>(LoadU16LE(desc + 1));
  r->frame_.top = static_cast<int32_t>(LoadU16LE(desc + 3));
  if (walk.haveControl) {
    const uint8_t* control = walk.control;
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
  r->width_ = w ? w : walk.screenWidth;
  r->height_ = h ? h : walk.screenHeight;
  r->interlaced_ = (flags & 0x40) != 0;
  size_t pos = walk.pos + 10;
  if (flags & 0x80) {
    const uint32_t exponent = (flags & 7) + 1;
    const size_t fit = pos < size ? (size - pos) / 3 : 0;
    r->paletteAt_ = static_cast<uint32_t>(pos < size ? pos : size);
    r->paletteExponent_ = static_cast<uint8_t>(exponent);
    r->paletteEntries_ = static_cast<uint16_t>(fit < (1u << exponent) ? fit : (1u << exponent));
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
  walk.pos = pos;
  walk.haveControl = false;
  walk.last = r;
  ++walk.images;
  return RG_OK;
}

// The first image: this reader's pixel format, palette, loop flag and background colour.
void rg_gif_Reader::TakeFirstImage(const HeaderWalk& walk) {
  pixelFormat_ = PF_CLUT;
  alphaMode_ = AM_STRAIGHT;
  hasPalette_ = 1;
  paletteAt_ = walk.globalTable ? kGlobalTableAt : 0;
  paletteExponent_ = static_cast<uint8_t>(walk.globalExponent);
  paletteEntries_ = static_cast<uint16_t>(walk.globalEntries);
  frame_.loop = walk.loop ? 1 : 0;
  if (walk.globalTable && walk.backgroundIndex < walk.globalEntries) {
    const bool transparency = walk.haveControl && (walk.control[0] & 1) != 0;
    if (!(transparency && walk.backgroundIndex == 0)) {
      uint32_t bg = EntryToBgra(walk.globalTable + 3 * walk.backgroundIndex);
      if (transparency && walk.backgroundIndex == walk.control[3]) bg &= 0x00FFFFFFu;
      frame_.background = bg;
    }
  }
}

// A new reader for a following image, chained behind the latest, with what it takes from it.
// Null when it cannot be made.
rg_gif_Reader* rg_gif_Reader::AddFrameReader(const HeaderWalk& walk) {
  rgIFileReader* made = entry_ ? entry_->createReader(source_, entry_) : nullptr;
  rg_gif_Reader* r = dynamic_cast<rg_gif_Reader*>(made);
  if (!r) {
    if (made) made->Release();
    return nullptr;
  }
  const rg_gif_Reader* last = walk.last;
  walk.last->SetNextFrame(r);
  // It takes the first reader's fields when the walk is over; until then it holds none, so a
  // file of many frames does not hold a field table per frame meanwhile.
  r->Clear();
  r->frameNumber_ = last->frameNumber_ + 1;
  r->bitsPerPixel_ = last->bitsPerPixel_;
  r->pixelFormat_ = last->pixelFormat_;
  r->colorModel_ = last->colorModel_;
  r->alphaMode_ = last->alphaMode_;
  r->hasPalette_ = 1;
  r->paletteAt_ = walk.globalTable ? kGlobalTableAt : last->paletteAt_;
  r->paletteExponent_ =
      walk.globalTable ? static_cast<uint8_t>(walk.globalExponent) : last->paletteExponent_;
  r->paletteEntries_ =
      walk.globalTable ? static_cast<uint16_t>(walk.globalEntries) : last->paletteEntries_;
  r->frame_.background = last->frame_.background;
  r->frame_.loop = last->frame_.loop;
  r->frame_.canvasWidth = 0;
  r->frame_.canvasHeight = 0;
  r->transparent_ = false;
  return r;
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
