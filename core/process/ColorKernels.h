// Execution of the colour part of a ColorAdjustments record: contrast, brightness, hue,
// saturation, luminance, red/green/blue offsets, gamma and inversion, one pass per pixel in
// floating point, in a kernel per pixel format over bands run in parallel.
#pragma once
#include <cstdint>

#include "core/foundation/EngineResult.h"
#include "core/image/Image.h"
#include "core/process/ColorAdjust.h"

// ApplyAdjustmentsToImage with the image as target and source; with allFrames it goes on along
// the frame chain. The first failure is returned at once.
EngineResult ApplyAdjustments(rgImage* image, const ColorAdjustments* adjustments, bool allFrames);

// Writes the adjusted source into target (the same image, or one of the same size and format).
// RG_E_INVALIDARG for a missing image or record or a mismatch, RG_E_COLORFORMAT for an unknown
// format. Palette images are adjusted through their palette (a distinct source is converted into
// the target first); the frame background colour is adjusted like a pixel.
EngineResult ApplyAdjustmentsToImage(rgImage* target, const rgImage* source,
                                     const ColorAdjustments* adjustments);

// r, g, b in 0..1 to hue in [0, 1), saturation and value.
void RgbToHsv(float r, float g, float b, float* h, float* s, float* v);
// The inverse; the hue is taken modulo one full turn.
void HsvToRgb(float h, float s, float v, float* r, float* g, float* b);
