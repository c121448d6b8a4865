// The DXT block decoder: the palettes of a block and its 16 pixels.
#include <cstring>

#include "formats/codecs/dds/DdsCodec.h"
#include "formats/framework/ByteOrder.h"

namespace {

// 5:6:5 to B, G, R, 255.
void Expand565(uint32_t c, uint8_t* out) {
  const uint32_t r = c >> 11, g = (c >> 5) & 63, b = c & 31;
  out[0] = static_cast<uint8_t>((b * 255 + 15) / 31);
  out[1] = static_cast<uint8_t>((g * 255 + 31) / 63);
  out[2] = static_cast<uint8_t>((r * 255 + 15) / 31);
  out[3] = 255;
}

// The colour block. DXT1 has two modes: four colours when c0 > c1, else three colours and
// transparent black. The colour block of DXT2 to DXT5 (whose alpha is stored apart) always has
// four colours, whatever the order of its end points, as graphics hardware decodes it.
void DecodeColourBlock(const uint8_t* block, uint8_t* pixels, bool alwaysFour) {
  const uint32_t c0 = LoadU16LE(block), c1 = LoadU16LE(block + 2);
  const bool four = alwaysFour || c0 > c1;
  uint8_t palette[4][4];
  Expand565(c0, palette[0]);
  Expand565(c1, palette[1]);
  for (int k = 0; k < 3; ++k) {
    const uint32_t a = palette[0][k], b = palette[1][k];
    if (four) {
      palette[2][k] = static_cast<uint8_t>((2 * a + b + 1) / 3);
      palette[3][k] = static_cast<uint8_t>((a + 2 * b + 1) / 3);
    } else {
      palette[2][k] = static_cast<uint8_t>((a + b + 1) / 2);
      palette[3][k] = 0;
    }
  }
  palette[2][3] = 255;
  palette[3][3] = four ? 255 : 0;
  for (int row = 0; row < 4; ++row) {
    const uint8_t bits = block[4 + row];
    for (int i = 0; i < 4; ++i)
      std::memcpy(pixels + 4 * (4 * row + i), palette[(bits >> (2 * i)) & 3], 4);
  }
}

void DecodeExplicitAlpha(const uint8_t* block, uint8_t* pixels) {
  for (int row = 0; row < 4; ++row) {
    const uint32_t v = LoadU16LE(block + 2 * row);
    for (int i = 0; i < 4; ++i)
      pixels[4 * (4 * row + i) + 3] = static_cast<uint8_t>(((v >> (4 * i)) & 15) * 17);
  }
}

void DecodeInterpolatedAlpha(const uint8_t* block, uint8_t* pixels) {
  const uint32_t a0 = block[0], a1 = block[1];
  uint8_t palette[8];
  palette[0] = static_cast<uint8_t>(a0);
  palette[1] = static_cast<uint8_t>(a1);
  if (a0 > a1) {
    for (uint32_t k = 6, i = 2; k >= 1; --k, ++i)
      palette[i] = static_cast<uint8_t>((k * a0 + (7 - k) * a1 + 3) / 7);
  } else {
    for (uint32_t k = 4, i = 2; k >= 1; --k, ++i)
      palette[i] = static_cast<uint8_t>((k * a0 + (5 - k) * a1 + 2) / 5);
    palette[6] = 0;
    palette[7] = 255;
  }
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= uint64_t{block[2 + i]} << (8 * i);
  for (int i = 0; i < 16; ++i) pixels[4 * i + 3] = palette[(bits >> (3 * i)) & 7];
}

}  // namespace

void dds::DecodeDxtBlock(uint32_t digit, const uint8_t* block, uint8_t* pixels) {
  switch (digit) {
    case 1:
      DecodeColourBlock(block, pixels, false);
      break;
    case 2:
    case 3:
      DecodeColourBlock(block + 8, pixels, true);
      DecodeExplicitAlpha(block, pixels);
      break;
    default:
      DecodeColourBlock(block + 8, pixels, true);
      DecodeInterpolatedAlpha(block, pixels);
      break;
  }
}
