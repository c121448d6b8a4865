// Flat and toned borders round every frame, and the copy of a rectangle into a smaller image.
#pragma once
#include <cstdint>

#include "core/foundation/EngineResult.h"
#include "core/image/Image.h"

using BorderType = uint8_t;
enum : BorderType {
  BT_NONE = 0,
  BT_FLAT = 1,   // "Flat border"
  BT_TONED = 2,  // "Toned border"
};

// The label of a border type ("Flat border", "Toned border"); an empty string for 0 and for values
// out of range.
const char16_t* GetBorderTypeName(BorderType type);

// Paints the one-pixel outline of the rectangle (x, y, width, height) in color (four floats, blue,
// green, red, alpha, nominally 0 to 1) turned into the image's pixel kind: 8-bit and 16-bit
// channels clamp and round, floats are stored as given, grey formats take the mean of blue, green
// and red. leftTop paints the left and top sides, rightBottom the right and bottom sides. Parts of
// the outline outside the image are left out. Formats 0-5; other formats are left as they are.
void PaintRing(rgImage* image, int64_t x, int64_t y, int64_t width, int64_t height,
               const float color[4], bool leftTop, bool rightBottom);

// Frames the first frame of the chain held in head, or with allFrames every frame, with a border
// of the given width: each frame is replaced by a new image (8-bit BGRA for a palette frame)
// width pixels larger on every side, with the frame's picture in the middle and its text fields
// and AlphaMode. Flat: the outermost and innermost rings in the edge colour, those between in the
// main colour (all in the main colour below width 3). Toned: from the main colour at both edges of
// the border towards the edge colour in its middle. Type 0 and width 0 change nothing; a type
// above 2 gives RG_E_INVALIDARG.
EngineResult AddBorder(rgImage*& head, BorderType type, const float mainColor[4],
                       const float edgeColor[4], uint32_t width, bool allFrames);

// Copies the rectangle of the target's size at (x, y) of the source into the target, which must be
// another image of the same pixel format lying wholly inside the source from (x, y) on
// (RG_E_INVALIDARG otherwise); a palette target also takes the source's palette. The target takes
// the source's text fields and AlphaMode.
EngineResult CopyRegion(rgImage* target, const rgImage* source, int32_t x, int32_t y);
