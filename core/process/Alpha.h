// Operations on an image's alpha channel: straight <-> premultiplied, compositing onto a colour
// or another image, alpha from a grey image or an alpha file, and a constant fill.
//
// Only the BGRA formats carry alpha; palette images are handled through their 256 entries, grey
// images are left alone unless an operation says otherwise.
#pragma once
#include <cstdint>

#include "core/foundation/EngineResult.h"
#include "core/image/Image.h"

// Where SetAlphaFromImage takes an alpha file from. The application implements it over the
// image loader and the reader of the opened alpha file, so that this library needs neither.
class rgIImageSource {
 public:
  // Loads the file into image, an existing image whose size and pixel format are the wanted
  // ones: the loader scales and converts to them. Returns the load's result.
  virtual EngineResult LoadInto(rgImage* image) = 0;

 protected:
  ~rgIImageSource() = default;
};

// Multiplies the colour channels by alpha in the first image of the chain (every image with
// allFrames) whose AlphaMode is straight, and marks it premultiplied. Others are passed over.
void Premultiply(rgImage* image, bool allFrames);
// Divides the colour channels by alpha (rounded to nearest) in images marked premultiplied and
// marks them straight. A pixel of alpha 0 keeps its colour.
void Unpremultiply(rgImage* image, bool allFrames);

// Composites the image, taken as premultiplied, over a solid colour (blue, green, red, alpha,
// each 0..1), in place. Sums saturate. Grey images are left alone.
void FlattenOnColor(rgImage* image, const float color[4]);

// Composites the rectangle (sourceX, sourceY, width, height) of source, taken as premultiplied,
// over target at (x, y). A width or height of 0xFFFFFFFF reaches the source's right or bottom
// edge. The rectangle is clipped to the target (a negative position cuts off the rectangle's
// left or top part); a rectangle that is then empty or not wholly inside the source pastes
// nothing and returns 1. A target of another format than the working one (float BGRA for float
// sources, 16-bit BGRA for 16-bit sources, else 8-bit BGRA) is worked on in a converted copy that
// is converted back; the target keeps its frame record and following frames.
EngineResult PasteImage(rgImage* target, int32_t x, int32_t y, const rgImage* source,
                        int32_t sourceX, int32_t sourceY, uint32_t width, uint32_t height);

// Copies the grey values of a same-sized image into the BGRA target's alpha (RG_E_INVALIDARG for
// another size or a target that is not BGRA; RG_E_OUTOFMEMORY when the grey image cannot be
// converted to the target's depth). A premultiplied target is made straight first, since its
// colours were scaled by the alpha being replaced; otherwise the colours and AlphaMode stay.
EngineResult SetAlphaFromImage(rgImage* target, const rgImage* grey);

// Loads the alpha file from alphaFile as a grey image of the target's size and depth and makes it
// the target's alpha; the target becomes straight alpha. Palette and grey targets are first
// replaced by a BGRA copy (a grey one keeps its depth; drawable when the original was), put in
// the original's place in its frame chain. RG_E_INVALIDARG without a source or image; a failed load
// is returned and leaves the image as it was.
EngineResult SetAlphaFromImage(rgImage*& image, rgIImageSource* alphaFile);

// Sets every pixel's alpha to one value (0..1; clamped for integer formats). RG_E_INVALIDARG for
// formats without alpha. AlphaMode is not changed.
EngineResult FillAlpha(rgImage* image, float alpha);
// The same for the rows [firstRow, firstRow + rowCount) only (a reader fills the rows it has
// decoded); RG_E_INVALIDARG as well for rows past the image's height.
EngineResult FillAlpha(rgImage* image, float alpha, uint32_t firstRow, uint32_t rowCount);
