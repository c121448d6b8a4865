// The two cheap resamplers: nearest neighbour (whole pixels) and bilinear interpolation with
// 8-bit fractional weights. Source and destination share one of the six resampling formats
// (8-bit, 16-bit and float BGRA and grey); both run on the calling thread.
#pragma once
#include <cstdint>

#include "core/foundation/EngineResult.h"
#include "core/image/Image.h"

// Copies, for every destination pixel, the source pixel under its centre. Formats differ:
// RG_E_INVALIDARG; a format above 5: RG_E_COLORFORMAT; a set abort flag: RG_E_CANCELLED.
EngineResult ResizeNearest(rgImage* dst, const rgImage* src, const uint8_t* abort);

// Bilinear interpolation; a reduction by more than half in both axes is finished by the
// power-of-two box reduction. Formats differ: RG_E_GENERAL; a format above 5: RG_E_COLORFORMAT; row
// buffers or the temporary image cannot be made: RG_E_OUTOFMEMORY; a set abort flag:
// RG_E_CANCELLED.
EngineResult ResizeBilinear(rgImage* dst, const rgImage* src, const uint8_t* abort);
