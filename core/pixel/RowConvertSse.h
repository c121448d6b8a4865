// Vector kernels behind the row converters (internal to core/pixel).
// Each converts as many leading pixels as its block size allows and returns how many it did; the
// caller finishes the rest with the plain loop. The caller checks the processor flag first.
#pragma once
#include <cstddef>
#include <cstdint>

namespace rowsimd {

// SSSE3
size_t Expand24To32Ssse3(uint8_t* dst, const uint8_t* src, size_t count);
size_t ExpandRGBToBGRASsse3(uint8_t* dst, const uint8_t* src, size_t count);
size_t PackBGRAToRGBSsse3(uint8_t* dst, const uint8_t* src, size_t count);
size_t Pack32To24Ssse3(uint8_t* dst, const uint8_t* src, size_t count);
size_t SwapRedBlueSsse3(uint8_t* dst, const uint8_t* src, size_t count);
size_t SwapBytes16Ssse3(uint8_t* dst, const uint8_t* src, size_t count);
size_t SwapBytes32Ssse3(uint8_t* dst, const uint8_t* src, size_t count);

// SSE2
size_t SwapRedBlueSse2(uint8_t* dst, const uint8_t* src, size_t count);
size_t MergePlanesToBGRASse2(uint8_t* dst, const uint8_t* src, size_t count, size_t planeStride);
// dst must be 16-byte aligned.
size_t Unpack1BitIndicesSse2(uint8_t* dst, const uint8_t* src, size_t count);
size_t ExpandGreyToBGRASse2(uint8_t* dst, const uint8_t* src, size_t count);

}  // namespace rowsimd
