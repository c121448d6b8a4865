// Colour-space converters: turn runs of CMYK, YCCK, YCbCr, Lab and XYZ pixels into BGRA in place.
//
// Every converter works on four components per pixel (bytes, or floats for the float XYZ run): the
// colour model's components in positions 0, 1, 2 (and 3) on entry, B, G, R, A on return. Counts
// are in pixels.
#pragma once
#include <cstddef>
#include <cstdint>

// C, M, Y, K bytes -> B, G, R, 255. Plain CMYK: R = (255 - C) x (255 - K) / 255 (and so on);
// inverted CMYK (as Adobe applications store it): R = C x K / 255. Integer, truncating.
void ConvertCMYKRows(void* pixels, size_t count, bool inverted);

// Inverted Y, Cb, Cr, K bytes (Adobe JPEG files) -> B, G, R, 255, in single-precision floats.
// The chroma terms are halved and red gets +8 before truncation; this matches the files this
// program has always produced and read, so it is kept as it is.
void ConvertYCCKRows(void* pixels, size_t count);

// JFIF full-range Y, Cb, Cr bytes -> B, G, R, 255. Table driven with an SSE2 path that gives the
// same bytes. Long runs are split into parallel tasks (see YCbCrTaskPlan).
void ConvertYCbCrRows(void* pixels, size_t count);

// L byte (0..255 for 0..100), a and b signed bytes (D65) -> B, G, R, 255. No transfer curve is
// applied to the linear result.
void ConvertLabRows(void* pixels, size_t count);

// X, Y, Z bytes -> sRGB-encoded B, G, R bytes, 255.
void ConvertXYZRows(void* pixels, size_t count);

// X, Y, Z floats -> sRGB-encoded B, G, R floats (not clamped), A = 1.0.
void ConvertXYZFloatRows(float* pixels, size_t count);

// How ConvertYCbCrRows splits a run of count pixels with the current processor count and
// ParallelNesting: returns the number of tasks (1 means the calling thread converts the whole run)
// and stores the pixels per task (the last task takes the remainder) in chunk.
uint32_t YCbCrTaskPlan(size_t count, size_t* chunk);

// The minimum run length per YCbCr task.
inline constexpr size_t kYCbCrMinTaskPixels = 0x20000;
