// Palettes of new palette and grey images (shared by the heap and drawable classes).
//
// A palette is a counted block: the frames of an animation that show the same colours hold one
// block between them. A holder that changes its entries first makes the block its own
// (OwnPalette), so a change never reaches another image.
#pragma once
#include <cstdint>

// 256 entries, 16-byte aligned, in a block held once; null when out of memory. ReleasePalette
// gives it back.
uint32_t* AllocatePalette();
// One more holder of palette's block (null stays null); returns palette.
uint32_t* SharePalette(uint32_t* palette);
// Drops one holder; the last frees the block. Null is ignored.
void ReleasePalette(uint32_t* palette);
// True when more than one holder has palette's block.
bool IsPaletteShared(const uint32_t* palette);
// Makes *palette a block of its holder's own: a shared block is copied and the copy takes the
// holder's place. False (and *palette unchanged) when the copy cannot be made.
bool OwnPalette(uint32_t** palette);
// A new palette image's palette: entries 0 to 252 opaque black 0xFF000000, 253 transparent
// 0x00000000, 254 white 0xFFFFFFFF, 255 opaque black 0xFF000000.
void WriteNewPalette(uint32_t* palette);
// Entry i = 0xFF000000 + i x 0x010101.
void WriteGreyRamp(uint32_t* palette);
