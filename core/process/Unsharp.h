// Sharpening by unsharp masking.
#pragma once
#include <cstdint>

#include "core/foundation/EngineResult.h"
#include "core/image/Image.h"

// The fixed-point amount a = amount x 256 truncated toward zero (0 for a NaN); an amount whose a
// is 0 is too small to act.
int32_t UnsharpAmount(float amount);

// Writes the sharpened source into target, which must have the source's width and height
// (RG_E_INVALIDARG otherwise) and may be the source itself. The source is blurred with
// GaussianConvolve (radius, sigma = radius / 2, no detail protection); every channel value s with
// blurred value b, d = s - b, becomes s + d x amount where |d| reaches the threshold (0-255 per
// 8-bit channel; x 256 for 16-bit; / 256 for floats), otherwise stays s. A negative amount uses
// threshold 0 and softens every pixel. Integer formats use the amount in 4.12 fixed point clamped
// to +-7.9375 and clamp their results; float results are not clamped. A palette source is
// sharpened as 8-bit BGRA; a target of another format receives a converted copy. An amount too
// small to act (UnsharpAmount 0) copies the source through. The target also takes the source's
// text fields and AlphaMode.
EngineResult UnsharpMask(rgImage* target, const rgImage* source, float amount, float radius,
                         uint32_t threshold);

// Replaces the first frame of the chain held in head, or with allFrames every frame, by its
// sharpened copy (8-bit BGRA for a palette frame, drawable when the frame is). An amount too small
// to act leaves the chain as it is. A failure leaves the failing frame and those after it.
EngineResult SharpenFrames(rgImage*& head, float amount, float radius, uint32_t threshold,
                           bool allFrames);
