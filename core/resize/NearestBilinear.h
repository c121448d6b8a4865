// The two cheap resamplers: nearest neighbour (whole pixels) and bilinear interpolation with
// 8-bit fractional weights. Source and destination share one of the six resampling formats
// (8-bit, 16-bit and float BGRA and grey); both run on the calling thread.
#pragma once
#include <cstdint>

#include "core/foundation/EngineResult.h"
#include "core/image/Image.h"

// Copies, for every destination pixel, the source pixel under its centre. Formats differ:
// 0x80040201; a format above 5: 0x8004020A; a set abort flag: 0x8004020C.
EngineResult ResizeNearest(rgImage* dst, const rgImage* src, const uint8_t* abort);

// Bilinear interpolation; a reduction by more than half in both axes is finished by the
// power-of-two box reduction. Formats differ: 0x80040200; a format above 5: 0x8004020A; row
// buffers or the temporary image cannot be made: 0x80040202; a set abort flag: 0x8004020C.
EngineResult ResizeBilinear(rgImage* dst, const rgImage* src, const uint8_t* abort);
