// Writing GIF files: single images and animations of palette images, plain or interlaced, with
// a global table, local tables where a frame's palette differs, transparency, timing, the
// looping extension and a comment.
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "core/text/TextConvert.h"
#include "formats/codecs/gif/GifCodec.h"

namespace {

inline uint32_t Alpha(uint32_t bgra) { return bgra >> 24; }

// Transparent and background index of a palette of n entries (see WriteImage).
struct PaletteChoice {
  uint32_t lowestAlpha = 256;
  uint32_t transparentIndex = 0;
  uint32_t backgroundIndex = 0;
  bool UsesTransparency() const { return lowestAlpha < 16; }
};

PaletteChoice ChoosePaletteIndexes(const uint32_t* palette, uint32_t n, uint32_t background) {
  PaletteChoice c;
  int32_t firstClear = -1;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t a = Alpha(palette[i]);
    if (a == 0 && firstClear < 0) firstClear = static_cast<int32_t>(i);
    // The first entry with the lowest alpha is the transparent one (alpha 0 wins at once).
    if (a < c.lowestAlpha) {
      c.lowestAlpha = a;
      c.transparentIndex = i;
    }
  }
  if (Alpha(background) == 0 && firstClear >= 0) {
    c.backgroundIndex = static_cast<uint32_t>(firstClear);
    return c;
  }
  // The background: the visible entry nearest to the background colour; the transparent entry
  // does not count.
  uint64_t bestDistance = UINT64_MAX;
  for (uint32_t i = 0; i < n; ++i) {
    if (Alpha(palette[i]) == 0 || (c.UsesTransparency() && i == c.transparentIndex)) continue;
    const int64_t db = static_cast<int64_t>(palette[i] & 0xFF) - (background & 0xFF);
    const int64_t dg = static_cast<int64_t>((palette[i] >> 8) & 0xFF) - ((background >> 8) & 0xFF);
    const int64_t dr = static_cast<int64_t>((palette[i] >> 16) & 0xFF) - ((background >> 16) & 0xFF);
    const uint64_t d = static_cast<uint64_t>(db * db + dg * dg + dr * dr);
    if (d < bestDistance) {
      bestDistance = d;
      c.backgroundIndex = i;
    }
  }
  return c;
}

// Whether a following frame needs a table of its own.
bool NeedsLocalTable(const uint32_t* first, const PaletteChoice& firstChoice, const uint32_t* own,
                     const PaletteChoice& ownChoice, uint32_t n) {
  if (firstChoice.UsesTransparency() != ownChoice.UsesTransparency()) return true;
  if (ownChoice.UsesTransparency() && firstChoice.transparentIndex != ownChoice.transparentIndex)
    return true;
  for (uint32_t i = 0; i < n; ++i) {
    if (ownChoice.UsesTransparency() && i == ownChoice.transparentIndex) continue;
    if (Alpha(first[i]) == 0 && Alpha(own[i]) == 0) continue;
    if ((first[i] & 0xFFFFFF) != (own[i] & 0xFFFFFF)) return true;
  }
  return false;
}

// The comment to write: field 8 ("Comment"), else 9, else 10, narrowed to 8 bits; left empty when
// none holds text. False when out of memory.
bool FindComment(rgImage* image, std::unique_ptr<char[]>* comment) {
  rgITextInfo* info = image->GetTextInfo();
  if (!info) return true;
  const TextField fields[3] = {TF_COMMENT, TF_AUTHOR, TF_COPYRIGHT};
  for (TextField field : fields) {
    if (!info->Has(field)) continue;
    const char16_t* text = info->Get(field);
    if (!text) continue;
    size_t length = 0;
    while (text[length]) ++length;
    if (length == 0) continue;
    comment->reset(new (std::nothrow) char[length * 2 + 1]);
    if (!*comment) return false;
    Utf16ToCp1252(comment->get(), text, length * 2 + 1, static_cast<ptrdiff_t>(length));
    return true;
  }
  return true;
}

}  // namespace

bool rg_gif_Writer::WriteSubBlocks(const uint8_t* data, size_t size) {
  bool ok = true;
  while (ok && size > 0) {
    const uint8_t n = static_cast<uint8_t>(size > 255 ? 255 : size);
    ok = WriteU8(n) && WriteBytes(data, n);
    data += n;
    size -= n;
  }
  return ok && WriteU8(0);
}

bool rg_gif_Writer::WriteTable(const uint32_t* palette, uint32_t n) {
  uint8_t table[768];
  for (uint32_t i = 0; i < n; ++i) {
    table[3 * i] = static_cast<uint8_t>(palette[i] >> 16);
    table[3 * i + 1] = static_cast<uint8_t>(palette[i] >> 8);
    table[3 * i + 2] = static_cast<uint8_t>(palette[i]);
  }
  return WriteBytes(table, 3 * n);
}

// Header, logical screen and global table. The screen is the image's size, or for an animation
// the canvas when it holds the image and fits the format.
bool rg_gif_Writer::WriteScreen(const rgImage* image, bool animation, bool is89a, uint32_t bits,
                                uint32_t backgroundIndex, const uint32_t* palette) {
  const FrameRecord& record = image->GetFrame();
  uint32_t screenWidth = image->Width(), screenHeight = image->Height();
  if (animation && record.canvasWidth >= screenWidth && record.canvasHeight >= screenHeight &&
      record.canvasWidth <= 0xFFFF && record.canvasHeight <= 0xFFFF) {
    screenWidth = record.canvasWidth;
    screenHeight = record.canvasHeight;
  }
  return WriteBytes(is89a ? "GIF89a" : "GIF87a", 6) &&
         WriteU16LE(static_cast<uint16_t>(screenWidth)) &&
         WriteU16LE(static_cast<uint16_t>(screenHeight)) &&
         WriteU8(static_cast<uint8_t>(0x80 | (bits - 1) << 4 | (bits - 1))) &&
         WriteU8(static_cast<uint8_t>(backgroundIndex)) && WriteU8(0) &&
         WriteTable(palette, 1u << bits);
}

// A frame's graphic control: transparency and, for animations, delay and disposal.
bool rg_gif_Writer::WriteGraphicControl(const FrameRecord& fr, bool animation, bool transparency,
                                        uint32_t transparentIndex) {
  uint8_t packed = transparency ? 1 : 0;
  uint32_t delay = 0;
  if (animation) {
    if (fr.delay == -1) {
      packed |= 2;
    } else if (fr.delay > 0) {
      const int64_t hundredths = (static_cast<int64_t>(fr.delay) + 5) / 10;
      delay = hundredths > 65535 ? 65535 : static_cast<uint32_t>(hundredths);
    }
    const uint32_t method = fr.disposal == 2 ? 3 : fr.disposal == 1 ? 2 : 1;
    packed |= static_cast<uint8_t>(method << 2);
  }
  return WriteU8(0x21) && WriteU8(0xF9) && WriteU8(4) && WriteU8(packed) &&
         WriteU16LE(static_cast<uint16_t>(delay)) &&
         WriteU8(static_cast<uint8_t>(transparency ? transparentIndex : 0)) && WriteU8(0);
}

// A frame's image descriptor (its place only in animations), then its local table when it has
// one (localPalette not null).
bool rg_gif_Writer::WriteDescriptor(const rgImage* f, bool animation, bool interlace,
                                    const uint32_t* localPalette, uint32_t bits) {
  const FrameRecord& fr = f->GetFrame();
  uint32_t left = 0, top = 0;
  if (animation) {
    left = fr.left < 0 ? 0 : fr.left > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(fr.left);
    top = fr.top < 0 ? 0 : fr.top > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(fr.top);
  }
  uint8_t packed = interlace ? 0x40 : 0;
  if (localPalette) packed |= static_cast<uint8_t>(0x80 | (bits - 1));
  const bool ok = WriteU8(0x2C) && WriteU16LE(static_cast<uint16_t>(left)) &&
                  WriteU16LE(static_cast<uint16_t>(top)) &&
                  WriteU16LE(static_cast<uint16_t>(f->Width())) &&
                  WriteU16LE(static_cast<uint16_t>(f->Height())) && WriteU8(packed);
  return ok && (!localPalette || WriteTable(localPalette, 1u << bits));
}

// A frame's pixels in file order (rows reordered for interlacing), LZW coded.
EngineResult rg_gif_Writer::WriteFramePixels(rgImage* f, bool interlace, uint32_t codeSize) {
  rgIImage_CLUT* fc = f->GetIImage_CLUT();
  const uint32_t w = f->Width(), h = f->Height();
  const size_t count = static_cast<size_t>(w) * h;
  std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[count]);
  const size_t bound = GifLzwBound(count);
  std::unique_ptr<uint8_t[]> coded(new (std::nothrow) uint8_t[bound]);
  if (!pixels || !coded) return RG_E_OUTOFMEMORY;
  uint8_t* dst = pixels.get();
  if (interlace) {
    static const uint32_t kStart[4] = {0, 4, 2, 1};
    static const uint32_t kStep[4] = {8, 8, 4, 2};
    for (uint32_t pass = 0; pass < 4; ++pass)
      for (uint32_t y = kStart[pass]; y < h; y += kStep[pass], dst += w)
        std::memcpy(dst, fc->Row(y), w);
  } else {
    for (uint32_t y = 0; y < h; ++y, dst += w) std::memcpy(dst, fc->Row(y), w);
  }
  const size_t size = GifLzwEncode(coded.get(), bound, pixels.get(), count, codeSize);
  if (size == 0) return RG_E_GENERAL;
  return WriteBytes(coded.get(), size) ? RG_OK : RG_E_WRITE;
}

EngineResult rg_gif_Writer::WriteImage(rgImage* image, const char16_t* optionName,
                                       ColorFormat /*flag*/, uint32_t bitsPerPixel,
                                       int32_t /*optionValue*/, int32_t /*passThrough*/) {
  if (!image) return RG_E_INVALIDARG;
  rgIImage_CLUT* clut = image->GetIImage_CLUT();
  if (!clut) return RG_E_COLORFORMAT;
  const bool interlace = optionName && std::u16string_view(optionName) == u"Interlaced";
  const bool animation = image->GetFrame().next != nullptr;
  uint32_t bits = bitsPerPixel < 1 ? 1 : bitsPerPixel > 8 ? 8 : bitsPerPixel;
  const uint32_t n = 1u << bits;
  const uint32_t codeSize = bits < 2 ? 2 : bits;

  // Every frame must fit the 16-bit sizes of the format and offer its palette.
  uint32_t frames = 0;
  for (rgImage* f = image; f; f = animation ? f->GetFrame().next : nullptr) {
    if (frames < UINT32_MAX) ++frames;
    if (!f->GetIImage_CLUT()) return RG_E_COLORFORMAT;
    if (f->Width() == 0 || f->Height() == 0 || f->Width() > 0xFFFF || f->Height() > 0xFFFF)
      return RG_E_UNSUPPORTED;
  }
  SetFramesWritten(frames);

  const FrameRecord& record = image->GetFrame();
  const uint32_t* firstPalette = std::as_const(*clut).GetPalette();
  const PaletteChoice firstChoice = ChoosePaletteIndexes(firstPalette, n, record.background);
  // The comment is found before the header because comment blocks are a GIF89a extension.
  std::unique_ptr<char[]> comment;
  if (!FindComment(image, &comment)) return RG_E_OUTOFMEMORY;

  // Every extension block (graphic control, looping, comment) needs the 89a version.
  const bool is89a = firstChoice.UsesTransparency() || animation || comment;
  bool ok = WriteScreen(image, animation, is89a, bits, firstChoice.backgroundIndex, firstPalette);

  // The looping extension: endless repetition.
  if (ok && animation && record.loop) {
    const uint8_t loopBlock[19] = {0x21, 0xFF, 11,  'N', 'E', 'T', 'S', 'C', 'A', 'P',
                                   'E',  '2',  '.', '0', 3,   1,   0,   0,   0};
    ok = WriteBytes(loopBlock, sizeof(loopBlock));
  }

  if (ok && comment) {
    ok = WriteU8(0x21) && WriteU8(0xFE) &&
         WriteSubBlocks(reinterpret_cast<const uint8_t*>(comment.get()), std::strlen(comment.get()));
  }

  for (rgImage* f = image; ok && f; f = animation ? f->GetFrame().next : nullptr) {
    // A following frame gets a table of its own when its colours or transparency differ.
    const uint32_t* palette = std::as_const(*f->GetIImage_CLUT()).GetPalette();
    PaletteChoice choice = firstChoice;
    bool local = false;
    if (f != image) {
      choice = ChoosePaletteIndexes(palette, n, record.background);
      local = NeedsLocalTable(firstPalette, firstChoice, palette, choice, n);
      if (!local) choice = firstChoice;
    }
    const bool transparency = choice.UsesTransparency();
    if (transparency || animation)
      ok = WriteGraphicControl(f->GetFrame(), animation, transparency, choice.transparentIndex);
    ok = ok && WriteDescriptor(f, animation, interlace, local ? palette : nullptr, bits);
    if (!ok) break;
    const EngineResult pixels = WriteFramePixels(f, interlace, codeSize);
    if (pixels == RG_E_WRITE) ok = false;
    else if (Failed(pixels)) return pixels;
  }
  ok = ok && WriteU8(0x3B);
  return ok ? RG_OK : RG_E_WRITE;
}
