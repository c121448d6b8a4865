// Filling image rectangles with one colour, run fills, and float-to-integer channel conversions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/image/Image.h"

// ---- channel conversions -----------------------------------------------------------------------

// 0 or less (and NaN) gives 0, 1 or more gives 255, otherwise trunc(v x 255 + 0.5).
uint8_t FloatTo8(float v);
// 0 or less (and NaN) gives 0, 1 or more gives 65535, otherwise trunc(v x 65535 + 0.5).
uint16_t FloatTo16(float v);
// A colour of four floats in B, G, R, A order to an 8-bit or 16-bit BGRA pixel, channel by channel.
rgBGRA8 FloatColorToBGRA8(const float color[4]);
rgBGRA16 FloatColorToBGRA16(const float color[4]);

// ---- run fills -------------------------------------------------------------------------------
// Each writes value count times from dst on; dst needs only the alignment of its sample size.

void FillRow8(void* dst, size_t count, uint8_t value);
void FillRow16(void* dst, size_t count, uint16_t value);
// Also used for float grey (see FillRowFloat).
void FillRow32(void* dst, size_t count, uint32_t value);
void FillRowBGRA(void* dst, size_t count, rgBGRA8 value);
void FillRowWBGRA(void* dst, size_t count, rgBGRA16 value);
void FillRowFBGRA(void* dst, size_t count, rgBGRAf value);

inline void FillRowFloat(void* dst, size_t count, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  FillRow32(dst, count, bits);
}

// ---- images ----------------------------------------------------------------------------------

// The palette index that stands for an 8-bit BGRA colour: with alpha 0 the first entry whose alpha
// is 0 (0 when there is none); otherwise the entry with the smallest sum of squared differences of
// B, G, R and A, the first minimum winning.
uint8_t FillIndexForColor(const uint32_t* palette, rgBGRA8 color);

// Fills the rectangle (x, y, width, height) of image with color (four floats B, G, R, A, nominally
// 0 to 1) converted to the image's format: 8/16-bit channels, floats as given; grey images take
// (B + G + R) x 0.33333334; palette images the index FillIndexForColor picks. The rectangle is
// clipped to the image (a negative x or y clips the left or top); nothing happens when the clipped
// rectangle is empty or when (x, y) lies at or beyond the right or bottom edge.
void FillImageRect(rgImage* image, int32_t x, int32_t y, int32_t width, int32_t height,
                   const float color[4]);
