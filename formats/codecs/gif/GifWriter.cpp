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

  // Header and logical screen.
  uint32_t screenWidth = image->Width(), screenHeight = image->Height();
  if (animation && record.canvasWidth >= screenWidth && record.canvasHeight >= screenHeight &&
      record.canvasWidth <= 0xFFFF && record.canvasHeight <= 0xFFFF) {
    screenWidth = record.canvasWidth;
    screenHeight = record.canvasHeight;
  }
  // The comment: field 8, else 9, else 10, narrowed to 8 bits. It is found before the header
  // because comment blocks are a GIF89a extension.
  std::unique_ptr<char[]> comment;
  if (rgITextInfo* info = image->GetTextInfo()) {
    const TextField fields[3] = {TF_COMMENT, TF_AUTHOR, TF_COPYRIGHT};
    for (TextField field : fields) {
      if (!info->Has(field)) continue;
      const char16_t* text = info->Get(field);
      if (!text) continue;
      size_t length = 0;
      while (text[length]) ++length;
      if (length == 0) continue;
      comment.reset(new (std::nothrow) char[length * 2 + 1]);
      if (!comment) return RG_E_OUTOFMEMORY;
      Utf16ToCp1252(comment.get(), text, length * 2 + 1, static_cast<ptrdiff_t>(length));
      break;
    }
  }

  // Every extension block (graphic control, looping, comment) needs the 89a version.
  const bool is89a = firstChoice.UsesTransparency() || animation || comment;
  bool ok = WriteBytes(is89a ? "GIF89a" : "GIF87a", 6) &&
            WriteU16LE(static_cast<uint16_t>(screenWidth)) &&
            WriteU16LE(static_cast<uint16_t>(screenHeight)) &&
            WriteU8(static_cast<uint8_t>(0x80 | (bits - 1) << 4 | (bits - 1))) &&
            WriteU8(static_cast<uint8_t>(firstChoice.backgroundIndex)) && WriteU8(0);
  uint8_t table[768];
  auto fillTable = [&](const uint32_t* palette) {
    for (uint32_t i = 0; i < n; ++i) {
      table[3 * i] = static_cast<uint8_t>(palette[i] >> 16);
      table[3 * i + 1] = static_cast<uint8_t>(palette[i] >> 8);
      table[3 * i + 2] = static_cast<uint8_t>(palette[i]);
    }
  };
  fillTable(firstPalette);
  ok = ok && WriteBytes(table, 3 * n);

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
    rgIImage_CLUT* fc = f->GetIImage_CLUT();
    const FrameRecord& fr = f->GetFrame();
    const uint32_t* palette = std::as_const(*fc).GetPalette();
    PaletteChoice choice = firstChoice;
    bool local = false;
    if (f != image) {
      choice = ChoosePaletteIndexes(palette, n, record.background);
      local = NeedsLocalTable(firstPalette, firstChoice, palette, choice, n);
      if (!local) choice = firstChoice;
    }
    const bool transparency = choice.UsesTransparency();

    if (transparency || animation) {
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
      ok = WriteU8(0x21) && WriteU8(0xF9) && WriteU8(4) && WriteU8(packed) &&
           WriteU16LE(static_cast<uint16_t>(delay)) &&
           WriteU8(static_cast<uint8_t>(transparency ? choice.transparentIndex : 0)) && WriteU8(0);
    }

    const uint32_t w = f->Width(), h = f->Height();
    uint32_t left = 0, top = 0;
    if (animation) {
      left = fr.left < 0 ? 0 : fr.left > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(fr.left);
      top = fr.top < 0 ? 0 : fr.top > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(fr.top);
    }
    uint8_t packed = interlace ? 0x40 : 0;
    if (local) packed |= static_cast<uint8_t>(0x80 | (bits - 1));
    ok = ok && WriteU8(0x2C) && WriteU16LE(static_cast<uint16_t>(left)) &&
         WriteU16LE(static_cast<uint16_t>(top)) && WriteU16LE(static_cast<uint16_t>(w)) &&
         WriteU16LE(static_cast<uint16_t>(h)) && WriteU8(packed);
    if (ok && local) {
      fillTable(palette);
      ok = WriteBytes(table, 3 * n);
    }
    if (!ok) break;

    // The pixels in file order (rows reordered for interlacing), then LZW.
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
    ok = WriteBytes(coded.get(), size);
  }
  ok = ok && WriteU8(0x3B);
  return ok ? RG_OK : RG_E_WRITE;
}
