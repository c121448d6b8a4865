// Writing PC Paintbrush files: run-length encoded, 1-bit planes for 4 and 16 colours, one 8-bit
// plane for 2 and 256 colours (indices renumbered by frequency, the palette at the end of the
// file) and three 8-bit planes for 24-bit colour.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "core/pixel/RowConvert.h"
#include "formats/codecs/pcx/PcxCodec.h"

size_t pcx::EncodeLine(uint8_t* out, const uint8_t* line, size_t size) {
  size_t o = 0, i = 0;
  while (i < size) {
    const uint8_t v = line[i];
    size_t run = 1;
    while (i + run < size && run < 63 && line[i + run] == v) ++run;
    if (run >= 2) {
      out[o++] = static_cast<uint8_t>(0xC0 + run);
      out[o++] = v;
    } else if (v >= 0xC0) {
      out[o++] = 0xC1;
      out[o++] = v;
    } else {
      out[o++] = v;
    }
    i += run;
  }
  return o;
}

void pcx::RenumberByRuns(uint8_t* buffer, size_t size, uint32_t* palette) {
  uint64_t runs[256] = {};
  for (size_t i = 0; i < size; ++i)
    if (i == 0 || buffer[i] != buffer[i - 1]) ++runs[buffer[i]];
  uint8_t order[256];
  for (int i = 0; i < 256; ++i) order[i] = static_cast<uint8_t>(i);
  std::stable_sort(order, order + 256, [&](uint8_t a, uint8_t b) { return runs[a] > runs[b]; });
  uint8_t map[256];
  uint32_t renumbered[256];
  for (int rank = 0; rank < 256; ++rank) {
    map[order[rank]] = static_cast<uint8_t>(rank);
    renumbered[rank] = palette[order[rank]];
  }
  for (size_t i = 0; i < size; ++i) buffer[i] = map[buffer[i]];
  std::memcpy(palette, renumbered, sizeof renumbered);
}

EngineResult rg_pcx_Writer::WriteImage(rgImage* image, const char16_t* /*optionName*/,
                                       ColorFormat flag, uint32_t /*bitsPerPixel*/,
                                       int32_t /*optionValue*/, int32_t /*passThrough*/) {
  if (!image) return RG_E_INVALIDARG;
  uint32_t bits = 1, planes = 1, version = 2;
  switch (flag) {
    // Readers disagree on one-plane, one-bit pictures: most show them in black (0) and white (1)
    // whatever the header palette says, some the other way round. One 8-bit plane with the
    // palette at the end is read alike everywhere and keeps both colours.
    case CF_2: bits = 8; version = 5; break;
    case CF_4: planes = 2; break;
    case CF_16: planes = 4; break;
    case CF_256: bits = 8; version = 5; break;
    case CF_RGB24: bits = 8; planes = 3; version = 5; break;
    default: return RG_E_COLORFORMAT;
  }
  const bool colour = flag == CF_RGB24;
  rgIImage_CLUT* clut = colour ? nullptr : image->GetIImage_CLUT();
  if (colour ? !image->GetIImage_BGRA() : !clut) return RG_E_INVALIDARG;

  const uint32_t width = image->Width(), height = image->Height();
  // The window's corners are 16-bit.
  if (width == 0 || height == 0 || width > 0x10000 || height > 0x10000) return RG_E_UNSUPPORTED;
  const uint32_t bytesPerLine = ((width * bits + 7) / 8 + 1) & ~1u;
  if (bytesPerLine > 0xFFFF) return RG_E_UNSUPPORTED;
  const size_t lineBytes = static_cast<size_t>(bytesPerLine) * planes;

  uint32_t palette[256] = {};
  if (const uint32_t* entries = clut ? std::as_const(*clut).GetPalette() : nullptr)
    std::memcpy(palette, entries, sizeof palette);
  // 1. Header.
  uint8_t header[pcx::kHeaderSize] = {};
  auto put16 = [&](size_t at, uint32_t v) {
    header[at] = static_cast<uint8_t>(v);
    header[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  header[0] = 10;
  header[1] = static_cast<uint8_t>(version);
  header[2] = 1;
  header[3] = static_cast<uint8_t>(bits);
  put16(8, width - 1);
  put16(10, height - 1);
  put16(12, width);
  put16(14, height);
  for (uint32_t i = 0; i < 16; ++i) {
    uint8_t* e = header + 16 + 3 * i;
    if (bits == 1) {
      e[0] = static_cast<uint8_t>(palette[i] >> 16);
      e[1] = static_cast<uint8_t>(palette[i] >> 8);
      e[2] = static_cast<uint8_t>(palette[i]);
    } else {
      e[0] = e[1] = e[2] = static_cast<uint8_t>(15 - i);
    }
  }
  header[65] = static_cast<uint8_t>(planes);
  put16(66, bytesPerLine);
  put16(68, 1);

  // 2. Every line, prepared in one buffer.
  const size_t total = lineBytes * height;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[total]);
  std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[(width + 7) / 8 * planes + 16]);
  std::unique_ptr<uint8_t[]> encoded(new (std::nothrow) uint8_t[2 * lineBytes]);
  if (!buffer || !packed || !encoded) return RG_E_OUTOFMEMORY;
  std::memset(buffer.get(), 0, total);
  const size_t packedPlane = (width + 7) / 8;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* line = buffer.get() + y * lineBytes;
    const uint8_t* src = image->RowBytes(y);
    if (colour) {
      SplitBGRAToPlanes(line, src, width, bytesPerLine);
    } else if (bits == 8) {
      std::memcpy(line, src, width);
    } else {
      PackBitPlanes(packed.get(), src, width, planes);
      for (uint32_t p = 0; p < planes; ++p)
        std::memcpy(line + p * bytesPerLine, packed.get() + p * packedPlane, packedPlane);
    }
  }

  const bool tailPalette = bits == 8 && !colour;
  // 3. 8-bit indices: frequent ones below 0xC0, where they need no escape.
  if (tailPalette) pcx::RenumberByRuns(buffer.get(), total, palette);

  if (!WriteBytes(header, sizeof header)) return RG_E_WRITE;
  // 4. Lines, each encoded by itself.
  for (uint32_t y = 0; y < height; ++y) {
    const size_t n = pcx::EncodeLine(encoded.get(), buffer.get() + y * lineBytes, lineBytes);
    if (!WriteBytes(encoded.get(), n)) return RG_E_WRITE;
  }

  // 5. The palette at the end.
  if (tailPalette) {
    uint8_t tail[pcx::kTailPaletteSize];
    tail[0] = 0x0C;
    for (uint32_t i = 0; i < 256; ++i) {
      tail[1 + 3 * i] = static_cast<uint8_t>(palette[i] >> 16);
      tail[2 + 3 * i] = static_cast<uint8_t>(palette[i] >> 8);
      tail[3 + 3 * i] = static_cast<uint8_t>(palette[i]);
    }
    if (!WriteBytes(tail, sizeof tail)) return RG_E_WRITE;
  }
  return RG_OK;
}
