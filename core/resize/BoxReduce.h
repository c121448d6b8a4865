// Power-of-two box reduction: shrinks an image by 2, 4, 8 or 16 (or a power of two above 16, in
// steps of 16) in both axes by averaging square blocks of source pixels.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/foundation/EngineResult.h"

class rgImage;

// True when an abort flag is given and set. The flag is written by another thread, so it is read
// atomically.
inline bool AbortRequested(const uint8_t* abortFlag) {
  return abortFlag != nullptr &&
         std::atomic_ref<uint8_t>(*const_cast<uint8_t*>(abortFlag)).load(std::memory_order_relaxed) != 0;
}

// Reduces source into destination by the ratio that the widths give: destination width equal to
// source width / 16, / 8, / 4 or / 2 (rounded down, tested in that order), or smaller than
// source width / 16, which first reduces by 16 into a temporary image and then goes on from it.
// Source and destination must have the same PixelFormat, one of 0 to 5, and the destination
// height times the ratio must not exceed the source height.
// Results: RG_E_GENERAL formats differ; RG_E_COLORFORMAT format above 5; RG_E_INVALIDARG a width
// that is no power-of-two fraction of the source, a destination too tall for the ratio, or an
// empty destination; RG_E_OUTOFMEMORY the temporary image; RG_E_CANCELLED the abort flag was set
// (the destination then holds the rows done before).
EngineResult ReduceByPowerOfTwo(rgImage* destination, const rgImage* source,
                                const uint8_t* abortFlag);

// For resamplers that finish a large reduction with a box reduction: the largest k >= 1 with
// destWidth x 2^k <= sourceWidth and destHeight x 2^k <= sourceHeight, or 0 when the destination
// is wider than half the source width or taller than half the source height (halves rounded
// down), in which case the resampler works directly.
uint32_t PowerOfTwoPreReduction(uint32_t destWidth, uint32_t destHeight, uint32_t sourceWidth,
                                uint32_t sourceHeight);

// A resampler that works directly from source to destination (same format, any ratio).
using DirectResampler = EngineResult (*)(rgImage* destination, const rgImage* source,
                                         const uint8_t* abortFlag);

// The two-step reduction shared by the cubic and bilinear resamplers. With k =
// PowerOfTwoPreReduction(...): k == 0 runs direct(destination, source); an exact fit
// (destination x 2^k == source in both axes) is ReduceByPowerOfTwo alone; otherwise direct()
// resamples into a temporary heap image of the destination size x 2^k in the source's format
// (RG_E_OUTOFMEMORY when it cannot be made), which ReduceByPowerOfTwo then reduces into the
// destination. Returns the last result. Formats must match (the caller checks).
EngineResult ResampleWithBoxReduction(rgImage* destination, const rgImage* source,
                                      const uint8_t* abortFlag, DirectResampler direct);
