// Rotation by quarter turns and mirroring, as an Orientation code says.
#pragma once
#include <cstdint>

#include "core/foundation/EngineResult.h"
#include "core/image/Image.h"

// Orientation codes (one byte): bits 0-1 count quarter turns counter-clockwise, 4 flips the
// turned image vertically ("Bottom-Up"), 8 flips it horizontally ("Mirrored"); both flips
// together are a half turn.
inline constexpr uint8_t kOrientationTurns = 0x03;
inline constexpr uint8_t kOrientationBottomUp = 0x04;
inline constexpr uint8_t kOrientationMirrored = 0x08;

// Folds both flips into a half turn and drops bits outside the code; the result has at most one
// flip bit.
uint8_t NormalizeOrientation(uint8_t orientation);

// Writes the turned and flipped source into target, which must be width x height of the source,
// or height x width for an odd number of quarter turns (RG_E_INVALIDARG otherwise, and for a turn
// of an image into itself). A target of another pixel format receives a converted copy
// (RG_E_OUTOFMEMORY when that cannot be made); a palette target receives the palette too. Code 0 is
// a conversion copy. Copies the text fields and the AlphaMode.
EngineResult RotateImage(rgImage* target, const rgImage* source, uint8_t orientation);

// Replaces the first frame of the chain held in head, or with allFrames every frame, by its
// turned copy in the frame's own pixel format (drawable when the frame is), and turns each frame's
// placement on its canvas; a frame without a canvas of its own is placed on the first frame's.
// Code 0 leaves the chain untouched. A failure leaves the failing frame and the ones after it.
EngineResult RotateFrames(rgImage*& head, uint8_t orientation, bool allFrames);
