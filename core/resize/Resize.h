// The resize entry points: every change of an image's size goes through ResizeImage (one image
// into a caller's destination) or ResizeFrames (a frame chain in place). They convert pixel
// formats around the resamplers, which work only on 8-bit, 16-bit and float BGRA and grey.
#pragma once
#include <cstdint>

#include "core/foundation/EngineResult.h"
#include "core/image/Image.h"

// The resampling method (one byte).
using ResizeMethod = uint8_t;
enum : ResizeMethod {
  RM_DEFAULT = 0,      // Catmull-Rom, used by the display copy (not listed)
  RM_NEAREST = 1,      // "Nearest neighbour (1x1 filter)"
  RM_BILINEAR = 2,     // "Bilinear interpolation (2x2 filter)"
  RM_CATMULLROM = 3,   // "Catmull-Rom spline (4x4 filter)"
  RM_IMOMS = 4,        // "Cubic I-MOMS (4x4 filter)": the same pixels as 3
  RM_BSPLINE2 = 5,     // B-splines of degree 2 to 5
  RM_BSPLINE3 = 6,
  RM_BSPLINE4 = 7,
  RM_BSPLINE5 = 8,
  RM_LAST = RM_BSPLINE5,
};

// One row of the method list that the user interface shows.
struct ResizeMethodName {
  uint32_t id;
  const char16_t* name;
};

// Methods 1 to 8 in order, ended by the row {0, nullptr}.
extern const ResizeMethodName kResizeMethodNames[];

// Fills destination (its size and PixelFormat chosen by the caller) from source by the method.
// A same-size request is a conversion copy (rgImage::CopyFrom without following frames). Otherwise
// the resampler works on one of its six formats, converting the source first and/or resampling
// into a temporary image that is then converted into the destination; the destination's frame
// record and following frames are kept. On success the text fields and the AlphaMode of the
// source are copied.
// Results: 0 also when destination is source or has no pixels; RG_E_INVALIDARG a null image, a
// method above 8, or a source without pixels; RG_E_OUTOFMEMORY a converted copy or temporary image
// cannot be made; failures of the resampler and of the final conversion pass through (the
// destination then gets no text fields or alpha mode).
EngineResult ResizeImage(rgImage* destination, const rgImage* source, ResizeMethod method,
                         const uint8_t* abortFlag);

// Resizes the frame held in *slot to width x height, and with allFrames every following frame by
// the same ratios (those of the first frame: new size / old size, each scaled size rounded half
// up and at least 1). Each frame is replaced in the chain by a new image (its own PixelFormat; a
// palette frame becomes 8-bit BGRA unless keepPalette; drawable when the frame is), and its frame
// position and canvas are scaled by the ratios.
// Results: RG_E_INVALIDARG a null slot or frame, a zero width or height, or a scaled size beyond
// 32 bits; RG_E_OUTOFMEMORY a new frame cannot be made; RG_E_CANCELLED the abort flag is set (the
// flag is passed to every resample); failures of ResizeImage. A failure leaves the failing frame
// and those after it untouched and the frames replaced before it in place.
EngineResult ResizeFrames(rgImage** slot, uint32_t width, uint32_t height, ResizeMethod method,
                          bool keepPalette, bool allFrames, const uint8_t* abortFlag);
