// Error-diffusion kernels that reduce precision, and the mapping of colour pixels to palette
// indices through the quantizer's inverse colour map (Quantize.h).
//
// Every diffusing kernel runs the rows in serpentine order (first row left to right, the next
// right to left, ...) and spreads each pixel's error 7/16 to the next pixel in the scan
// direction, 3/16 below-behind, 5/16 below and 1/16 below-ahead; a pixel's incoming error is
// (sum of the sixteenths + 8) >> 4. Strides are in bytes. The kernels run on the calling thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/foundation/EngineResult.h"
#include "core/image/Image.h"

// ---- Whole images ----

// Reduces a BGRA copy of src to 5 bits per channel into dst (BGRA, src's size): each channel
// keeps its high five bits (low three cleared), alpha becomes 255, pixels with alpha 0 become
// src's frame background colour (masked the same way). A non-BGRA source goes through a
// temporary BGRA image without dithering. Copies text fields and AlphaMode.
// RG_E_INVALIDARG for a missing image, a wrong destination format or size; RG_E_OUTOFMEMORY.
EngineResult DitherTo15Bit(rgImage* dst, const rgImage* src);

// Reduces an 8-bit grey copy of src to 5-bit levels (low three bits cleared) into dst (8-bit
// grey, src's size). A source in another format is first converted with ConvertToL without
// dithering and with the given linear-light switch. Copies text fields and AlphaMode.
EngineResult DitherGrayTo5Bit(rgImage* dst, const rgImage* src, bool linear);

// ---- Row kernels (whole images of rows) ----

// The 15-bit kernel: dst and src may be the same rows. background is BGRA.
EngineResult DitherTo15BitRows(rgBGRA8* dst, const rgBGRA8* src, uint32_t width, uint32_t height,
                               size_t dstStride, size_t srcStride, uint32_t background);
// The 5-bit grey kernel: dst and src may be the same rows.
EngineResult DitherGrayTo5BitRows(uint8_t* dst, const uint8_t* src, uint32_t width,
                                  uint32_t height, size_t dstStride, size_t srcStride);

// 16-bit BGRA to 8-bit BGRA: per colour channel v = (sample >> 4) + incoming error, capped at
// 4095; output v >> 4, error v & 15. Alpha is the high byte of the 16-bit alpha.
EngineResult DitherWideBGRA(rgBGRA8* dst, const rgBGRA16* src, uint32_t width, uint32_t height,
                            size_t dstStride, size_t srcStride);
// 16-bit grey to 8-bit grey, the same on one channel.
EngineResult DitherWideGray(uint8_t* dst, const uint16_t* src, uint32_t width, uint32_t height,
                            size_t dstStride, size_t srcStride);

// ---- Palette mapping (inverseMap: 64 x 64 x 64 cells indexed by QuantCell) ----

// Error diffusion of BGRA pixels to palette indices. Pixels with alpha 0 give index 0; a pixel
// whose colour is exactly its palette entry and matches at least two of its four neighbours is
// written without diffusion. RG_E_OUTOFMEMORY when the error row cannot be allocated,
// RG_E_INVALIDARG for null rows, palette or map.
EngineResult DiffuseToPalette(uint8_t* indexRows, const rgBGRA8* bgraRows, const uint32_t* palette,
                              const uint8_t* inverseMap, uint32_t width, uint32_t height,
                              size_t indexStride, size_t bgraStride);
// The same for a palette source: each pixel's colour is its entry of srcPalette (256 entries).
EngineResult DiffuseCLUTToPalette(uint8_t* indexRows, const uint8_t* srcRows,
                                  const uint32_t* srcPalette, const uint32_t* palette,
                                  const uint8_t* inverseMap, uint32_t width, uint32_t height,
                                  size_t indexStride, size_t srcStride);

// Plain mapping without diffusion: index = inverse-map entry of the pixel's cell, 0 for alpha 0.
void MapToPalette(uint8_t* indexRows, const rgBGRA8* bgraRows, const uint8_t* inverseMap,
                  uint32_t width, uint32_t height, size_t indexStride, size_t bgraStride);
// The same for a palette source, through a 256-entry remap built once from srcPalette.
void MapCLUTToPalette(uint8_t* indexRows, const uint8_t* srcRows, const uint32_t* srcPalette,
                      const uint8_t* inverseMap, uint32_t width, uint32_t height,
                      size_t indexStride, size_t srcStride);
