// Undoing the PNG row filters in place.
#pragma once
#include <cstddef>
#include <cstdint>

// rows holds height filtered rows of 1 + rowBytes bytes each (the filter type first). Each row is
// unfiltered in place by its type: 1 Sub, 2 Up, 3 Average, 4 Paeth; 0 and any other value leave
// it as stored. Bytes left of a row and the row above the first count as 0. bpp is the number of
// bytes of a complete pixel (at least 1).
void UnfilterPngRows(uint8_t* rows, uint32_t height, size_t rowBytes, uint32_t bpp);

// One row (without its type byte), given the unfiltered row above (null for the first row).
// The plain routine, and the one UnfilterPngRows uses (vector routines for 3 and 4 bytes per
// pixel when CpuFeatures allows them).
void UnfilterPngRowPlain(uint32_t filter, uint8_t* row, const uint8_t* prior, size_t rowBytes,
                         uint32_t bpp);
void UnfilterPngRow(uint32_t filter, uint8_t* row, const uint8_t* prior, size_t rowBytes,
                    uint32_t bpp);
