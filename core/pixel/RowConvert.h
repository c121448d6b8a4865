// Row converters between file-side sample layouts and image rows, and two row-block helpers.
//
// Every converter is (destination, source, pixel count[, extra]) and returns nothing. Counts are in
// pixels (or samples where the name says so). Pixel buffers are passed as untyped pointers and may
// be unaligned; the layouts are:
//   BGRA   4 bytes B, G, R, A             WBGRA  4 x uint16 B, G, R, A (native order)
//   FBGRA  4 x float B, G, R, A           grey   1 byte / uint16 / float per pixel
//   RGB    3 bytes R, G, B (file order)   index  1 byte per pixel
// "swap" means each 16-bit or 32-bit sample of the file side is byte-swapped (big-endian files);
// image-side samples are always in native (little-endian) order.
// Destination and source must not overlap, except where a function says it may run in place
// (destination equal to source).
// Vector paths are chosen at run time from CpuFeatures; they give the same bytes as the plain
// loops.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/foundation/EngineResult.h"

class rgImage;

// ---- 8-bit channel order and packing ----------------------------------------------------------

// 3-byte pixels to 4-byte pixels, byte order kept, fourth byte 0xFF.
void Expand24To32(void* dst, const void* src, size_t count);
// 4-byte pixels to 3-byte pixels, fourth byte dropped.
void Pack32To24(void* dst, const void* src, size_t count);
// R, G, B to B, G, R, A with A 0xFF.
void ExpandRGBToBGRA(void* dstBGRA, const void* srcRGB, size_t count);
// B, G, R, A to R, G, B.
void PackBGRAToRGB(void* dstRGB, const void* srcBGRA, size_t count);
// Exchanges bytes 0 and 2 of each 4-byte pixel. May run in place.
void SwapRedBlue(void* dst, const void* src, size_t count);
// BGRA to 16-bit 1-5-5-5 (native order): B >> 3 in bits 0-4, G >> 3 in bits 5-9, R >> 3 in bits
// 10-14, bit 15 set when A >= 128.
void PackBGRATo555(void* dst16, const void* srcBGRA, size_t count);

// ---- planes
// --------------------------------------------------------------------------------------

// BGRA to three byte planes R, G, B at dst, dst + planeStride and dst + 2 x planeStride.
void SplitBGRAToPlanes(void* dstPlanes, const void* srcBGRA, size_t count, size_t planeStride);
// Byte planes R, G, B (planeStride bytes apart) to BGRA with A 0xFF.
void MergePlanesToBGRA(void* dstBGRA, const void* srcPlanes, size_t count, size_t planeStride);
// Byte planes R, G, B, A (planeStride bytes apart) to BGRA.
void MergePlanesToBGRAWithAlpha(void* dstBGRA, const void* srcPlanes, size_t count,
                                size_t planeStride);

// ---- scattering and sample copies
// ----------------------------------------------------------------

// Writes count bytes of src into every step-th byte of dst (dst[i x step] = src[i]); a step of
// 0 or 1 is a plain block copy.
void ScatterBytes(void* dst, const void* src, size_t count, size_t step);
// Writes count 16-bit samples of src into every step-th 16-bit slot of dst, byte-swapped with
// swap. A step of 0 counts as 1. With a step of 1 it may run in place.
void CopySamples16(void* dst, const void* src, size_t count, size_t step, bool swap);
// As CopySamples16 for 32-bit samples (integers or floats).
void CopySamples32(void* dst, const void* src, size_t count, size_t step, bool swap);

// ---- packed indices --------------------------------------------------------------------------

// 1, 2 or 4 bits per pixel, most significant bits first, to one index byte per pixel.
void Unpack1BitIndices(void* dst, const void* src, size_t count);
void Unpack2BitIndices(void* dst, const void* src, size_t count);
void Unpack4BitIndices(void* dst, const void* src, size_t count);
// Index bytes to 1, 2 or 4 bits per pixel, most significant bits first; only the low bits of each
// index are used and a last partial byte is padded with 0 bits. Writes (count x bits + 7) / 8
// bytes.
void Pack1BitIndices(void* dst, const void* src, size_t count);
void Pack2BitIndices(void* dst, const void* src, size_t count);
void Pack4BitIndices(void* dst, const void* src, size_t count);
// planes bit planes, one after the other, each (count + 7) / 8 bytes (8 pixels per byte, most
// significant bit first), to one index byte per pixel: plane p gives bit p. Plane 0 sets the
// bytes, later planes add their bit; planes from 8 on add nothing; no planes give 0 bytes.
void UnpackBitPlanes(void* dst, const void* src, size_t count, uint32_t planes);
// The reverse: index bytes to planes bit planes of (count + 7) / 8 bytes each, plane p holding
// bit p, padded with 0 bits.
void PackBitPlanes(void* dst, const void* src, size_t count, uint32_t planes);

// ---- widening, narrowing, palette and grey (8-bit and 16-bit) ---------------------------------

// BGRA to WBGRA, each channel x 257.
void WidenBGRAToWBGRA(void* dstWBGRA, const void* srcBGRA, size_t count);
// Index bytes to BGRA through palette (256 BGRA entries).
void LookupCLUTToBGRA(void* dstBGRA, const void* srcIndices, size_t count, const uint32_t* palette);
// Index bytes to WBGRA through palette, channels x 257.
void LookupCLUTToWBGRA(void* dstWBGRA, const void* srcIndices, size_t count,
                       const uint32_t* palette);
// 8-bit grey to BGRA with B = G = R = grey, A 0xFF.
void ExpandGreyToBGRA(void* dstBGRA, const void* srcGrey, size_t count);
// 8-bit grey to WBGRA, grey x 257, A 65535.
void ExpandGreyToWBGRA(void* dstWBGRA, const void* srcGrey, size_t count);
// WBGRA to BGRA: the high byte of each sample; with swap the first byte in memory.
void NarrowWBGRAToBGRA(void* dstBGRA, const void* srcWBGRA, size_t count, bool swap);
// WBGRA to FBGRA, each sample x 1/65535.
void WidenWBGRAToFBGRA(void* dstFBGRA, const void* srcWBGRA, size_t count);
// 16-bit grey to BGRA: the high byte (with swap the first byte) as grey, A 0xFF.
void NarrowWordGreyToBGRA(void* dstBGRA, const void* srcGrey16, size_t count, bool swap);
// 16-bit grey (byte-swapped with swap) to WBGRA, A 65535.
void ExpandWordGreyToWBGRA(void* dstWBGRA, const void* srcGrey16, size_t count, bool swap);
// 3 x 16-bit pixels (byte-swapped with swap) to 4 x 16-bit, order kept, fourth 65535.
void ExpandWord3To4(void* dst, const void* src, size_t count, bool swap);
// 16-bit R, G, B (byte-swapped with swap) to WBGRA with A 65535.
void ExpandWordRGBToBGRA(void* dstWBGRA, const void* srcRGB16, size_t count, bool swap);
// WBGRA to 16-bit R, G, B, byte-swapped with swap.
void PackWordBGRAToRGB(void* dstRGB16, const void* srcWBGRA, size_t count, bool swap);
// Exchanges samples 0 and 2 of each 4 x 16-bit pixel; swap byte-swaps all four. May run in place.
void SwapRedBlueWord(void* dst, const void* src, size_t count, bool swap);

// ---- float -----------------------------------------------------------------------------------

// FBGRA to WBGRA: a sample of 0 or less gives 0, 1 or more 65535, else trunc(v x 65535 + 0.5).
void PackFloatBGRAToWBGRA(void* dstWBGRA, const void* srcFBGRA, size_t count);
// Float grey to FBGRA, A 1.0.
void ExpandFloatGreyToFBGRA(void* dstFBGRA, const void* srcGreyF, size_t count);
// Float grey (byte-swapped with swap) to WBGRA as PackFloatBGRAToWBGRA clamps, A 65535.
void ExpandFloatGreyToWBGRA(void* dstWBGRA, const void* srcGreyF, size_t count, bool swap);
// 3-float pixels (byte-swapped with swap) to 4 floats, order kept, fourth 1.0.
void ExpandFloat3To4(void* dst, const void* src, size_t count, bool swap);
// Float R, G, B (byte-swapped with swap) to FBGRA with A 1.0.
void ExpandFloatRGBToBGRA(void* dstFBGRA, const void* srcRGBF, size_t count, bool swap);
// FBGRA to float R, G, B, byte-swapped with swap.
void PackFloatBGRAToRGB(void* dstRGBF, const void* srcFBGRA, size_t count, bool swap);
// Exchanges samples 0 and 2 of each 4-float pixel; swap byte-swaps all four. May run in place.
void SwapRedBlueFloat(void* dst, const void* src, size_t count, bool swap);

// ---- row blocks ------------------------------------------------------------------------------

// Copies rows of min(dstStride, srcStride) bytes. dst may be the same buffer as src: the rows are
// then moved in the order that never overwrites a row not yet read (towards larger strides from the
// last row up, towards smaller strides from the first row down); the same buffer with the same
// stride does nothing.
void CopyRows(void* dst, const void* src, size_t dstStride, size_t srcStride, size_t rows);

// Copies the rectangle (sx, sy, width, height) of src into dst at (x, y). A width or height of -1
// reaches the source's right or bottom edge. A negative x or y clips the rectangle on that side and
// advances the source point by the same amount; the rectangle is clipped to dst's right and bottom
// edges. Returns 1 when nothing is left to copy, RG_E_INVALIDARG for a missing image or a source
// rectangle that is not wholly inside src, RG_E_OUTOFMEMORY when src cannot be converted to dst's
// format, else 0.
EngineResult CopyImageRect(rgImage* dst, int32_t x, int32_t y, const rgImage* src, int32_t sx,
                           int32_t sy, int32_t width, int32_t height);
