// Undoing the PNG row filters in place.
#pragma once
#include <cstddef>
#include <cstdint>

// One row (without its type byte) unfiltered in place by its type: 1 Sub, 2 Up, 3 Average,
// 4 Paeth; 0 and any other value leave it as stored. prior is the unfiltered row above (null for
// the first row, whose row above counts as 0, as do the bytes left of a row); bpp is the number of
// bytes of a complete pixel (at least 1). The plain routine, and the one the reader uses (vector
// routines for 3 and 4 bytes per pixel when CpuFeatures allows them).
void UnfilterPngRowPlain(uint32_t filter, uint8_t* row, const uint8_t* prior, size_t rowBytes,
                         uint32_t bpp);
void UnfilterPngRow(uint32_t filter, uint8_t* row, const uint8_t* prior, size_t rowBytes,
                    uint32_t bpp);
