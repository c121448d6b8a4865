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
};

// The record in use: the engine's built-in instance until the application points it at its own.
extern ConversionOptions* g_ConversionOptions;
ConversionOptions* BuiltInConversionOptions();

// One converter per destination format. They fill an existing destination of the same size, copy
// the source's text fields and AlphaMode, and return 0x80040201 for a wrong destination format or
// size, 0x8004020A for a source they cannot take and 0x80040202 when a temporary cannot be made.
EngineResult ConvertToBGRA(rgImage* dst, const rgImage* src, bool dither);
EngineResult ConvertToWBGRA(rgImage* dst, const rgImage* src);
EngineResult ConvertToFBGRA(rgImage* dst, const rgImage* src);
EngineResult ConvertToL(rgImage* dst, const rgImage* src, bool dither, bool linear);
EngineResult ConvertToWL(rgImage* dst, const rgImage* src, bool linear);
EngineResult ConvertToFL(rgImage* dst, const rgImage* src, bool linear);
EngineResult ConvertToCLUT(rgImage* dst, const rgImage* src, const ConversionOptions& options);

// Copies pixels (and a palette) between two images of the same format and size.
EngineResult CopySameFormat(rgImage* dst, const rgImage* src);
