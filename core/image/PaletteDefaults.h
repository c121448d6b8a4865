// Palettes of new palette and grey images (shared by the heap and drawable classes).
#pragma once
#include <cstdint>

// 256 entries, 16-byte aligned (plat::AlignedFree releases them); null when out of memory.
uint32_t* AllocatePalette();
// A new palette image's palette: entries 0 to 252 opaque black 0xFF000000, 253 transparent
// 0x00000000, 254 white 0xFFFFFFFF, 255 opaque black 0xFF000000.
void WriteNewPalette(uint32_t* palette);
// Entry i = 0xFF000000 + i x 0x010101.
void WriteGreyRamp(uint32_t* palette);
