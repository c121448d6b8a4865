// Filtered resampling: separable 4-tap cubic convolution with Catmull-Rom weights, in fixed point
// for the integer pixel formats and in float for the float formats, over parallel strips.
#pragma once
#include <cstdint>

#include "core/foundation/EngineResult.h"

class rgImage;

// Taps per phase and phases of a weight table.
inline constexpr uint32_t kFilterTaps = 4;
inline constexpr uint32_t kFilterPhases = 256;

// The Catmull-Rom weight table: 256 phases x 4 taps of signed 2^14 fixed-point weights
// (16384 = 1.0), phase-major, 16-byte aligned. Phase i stands for the fraction i / 256 of the
// source position; its taps weigh the source samples at offsets -1, 0, +1 and +2.
const int16_t* CatmullRomWeights();

// Resamples source into destination with Catmull-Rom weights. A reduction by more than half in
// both axes resamples to the destination size x 2^k and finishes with ReduceByPowerOfTwo.
// Source and destination must have the same PixelFormat, one of 0 to 5.
// Results: RG_E_GENERAL formats differ; RG_E_COLORFORMAT format above 5; RG_E_INVALIDARG empty
// source or destination; RG_E_OUTOFMEMORY; RG_E_CANCELLED when the abort flag was set.
EngineResult ResizeCubic(rgImage* destination, const rgImage* source, const uint8_t* abortFlag);

// Resamples source into destination by a 4-tap weight table of 256 phases (as
// CatmullRomWeights), at any ratio, without box pre-reduction. Destination pixel (x, y) samples
// the source at (x x sourceWidth / destWidth, y x sourceHeight / destHeight) (corner-aligned).
// Same formats and results as ResizeCubic.
EngineResult ResampleFiltered(const int16_t* weights, rgImage* destination, const rgImage* source,
                              const uint8_t* abortFlag);
