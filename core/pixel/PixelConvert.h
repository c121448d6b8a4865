// Conversion of whole images between pixel formats, with the process-wide switches.
#pragma once
#include <cstdint>

#include "core/foundation/EngineResult.h"
#include "core/image/Image.h"

struct ConversionOptions {
  uint8_t linearGrey = 0;       // grey as luminance in linear light instead of the plain average
  uint8_t ditherTo8 = 1;        // 16-bit sources reduce to 8 bits by error diffusion
  uint8_t ditherTo15 = 1;       // read before reducing to "15-bit clr" / "16-bit clr+A"
  uint8_t ditherPalette = 1;    // error diffusion to palettes
  uint8_t fixedPalette = 0;
  uint8_t givenPalette = 0;
  const uint32_t* palette = nullptr;  // the given (shared) palette, BGRA entries
  uint32_t colorCount = 256;          // 2 to 256 for palette conversions
  // The palette conversion is for a file that keeps no transparency: pixels with alpha 0 get no
  // palette entry of their own (the palette is built from the visible pixels) and are mapped by
  // their colour like any other pixel, as the output drops alpha.
  uint8_t opaqueOutput = 0;
};

// The record in use: the engine's built-in instance until the application points it at its own.
extern ConversionOptions* g_ConversionOptions;
ConversionOptions* BuiltInConversionOptions();

// One converter per destination format. They fill an existing destination of the same size, copy
// the source's text fields and AlphaMode, and return RG_E_INVALIDARG for a wrong destination format
// or size, RG_E_COLORFORMAT for a source they cannot take and RG_E_OUTOFMEMORY when a temporary
// cannot be made.
EngineResult ConvertToBGRA(rgImage* dst, const rgImage* src, bool dither);
EngineResult ConvertToWBGRA(rgImage* dst, const rgImage* src);
EngineResult ConvertToFBGRA(rgImage* dst, const rgImage* src);
EngineResult ConvertToL(rgImage* dst, const rgImage* src, bool dither, bool linear);
EngineResult ConvertToWL(rgImage* dst, const rgImage* src, bool linear);
EngineResult ConvertToFL(rgImage* dst, const rgImage* src, bool linear);
EngineResult ConvertToCLUT(rgImage* dst, const rgImage* src, const ConversionOptions& options);

// Copies pixels (and a palette) between two images of the same format and size, with the text
// fields and AlphaMode.
EngineResult CopySameFormat(rgImage* dst, const rgImage* src);

// ---- grey of colour rows --------------------------------------------------------------------

// 8-bit grey of BGRA pixels: (B + G + R + 1) / 3, or with linear the luminance computed in
// linear light (see the sRGB curves below). SSE2 path for the plain average.
void ConvertBGRAToGrey(uint8_t* dst, const rgBGRA8* src, size_t count, bool linear);

// ---- sRGB transfer curves (single precision) ------------------------------------------------

// sRGB-encoded value to linear light: c <= 0.04045 gives c / 12.92, else ((c + 0.055) / 1.055)^2.4.
float DecodeSRGB(float c);
// Linear light to sRGB: v <= 0.0031308 gives 12.92 v, else 1.055 v^(1/2.4) - 0.055.
float EncodeSRGB(float v);
// Apply the curves to B, G, R (or the grey) of a whole float image in place, without clamping;
// alpha is untouched. Images of another format are left alone.
void EncodeSRGBInPlaceBGRA(rgImage* image);
void EncodeSRGBInPlaceL(rgImage* image);
void DecodeSRGBInPlaceBGRA(rgImage* image);
void DecodeSRGBInPlaceL(rgImage* image);

// ---- palettes -------------------------------------------------------------------------------

// Writes the fixed palette for a colour count (below 3: 2 entries, below 16: 4, 256 or more: 256,
// else 16) as BGRA entries with A = 0xFF and returns the number of entries written. palette must
// hold 256 entries.
uint32_t MakeFixedPalette(uint32_t* palette, uint32_t colors);
// True when each of the first size entries of palette occurs in the fixed palette for size.
bool CheckFixedPalette(const uint32_t* palette, uint32_t size);
// True when entry i has B = G = R = i for all 256 entries (alpha ignored).
bool IsGreyPalette(const uint32_t* palette);

// ---- decoded grey images --------------------------------------------------------------------

// Scales 8-bit grey samples of fewer than 8 bits to the full range and inverts when asked (also
// 16-bit and float grey). Samples above the bit depth's maximum count as the maximum. Returns
// RG_E_INVALIDARG for a missing image, RG_E_CORRUPT for a bit depth of 0 or above 16,
// RG_E_COLORFORMAT for an image that is not grey.
EngineResult NormalizeGreyImage(rgImage* image, uint32_t bitsPerSample, bool invert);
