// The drawing surface of drawable images. The user-interface layer implements rgIDrawTarget (over
// a window or a painter); the image model only hands it pixel views and blit parameters.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/image/Image.h"

// A read-only view of a drawable image's whole buffer, top-down. Coordinates handed with the view
// are in this buffer, so (originColumn, 1) is the image's pixel (0, 0) and the one-pixel border
// lies round it.
struct rgDrawPixels {
  const void* pixels;       // first byte of the top buffer row
  uint32_t width;           // pixels per buffer row (the stride in pixels)
  uint32_t height;          // buffer rows
  size_t strideBytes;
  PixelFormat format;       // PF_BGRA, PF_L or PF_CLUT
  const uint32_t* palette;  // 256 BGRA entries for PF_L and PF_CLUT, else null
  bool premultiplied;       // BGRA pixels are read as premultiplied by their alpha
};

// How a layered window is updated.
enum rgLayeredMode : uint32_t {
  LAYERED_POSITION_ONLY = 0,  // no source: only the window moves
  LAYERED_ALPHA = 1,          // source over with per-pixel alpha, constant alpha 255
  LAYERED_OPAQUE = 2,         // the source's pixels replace the window's
};

class rgIDrawTarget {
 public:
  // Copies (blend false) or blends source over with constantAlpha and per-pixel alpha (blend true)
  // the rectangle at (sx, sy) of width x height of source to (dx, dy) on this surface. The target
  // clips to both surfaces. False when nothing could be drawn.
  virtual bool Blit(const rgDrawPixels& source, int dx, int dy, int sx, int sy, int width,
                    int height, bool blend, uint8_t constantAlpha) = 0;
  // Updates a layered window. point (x, y), when given, is its new position on the screen; size,
  // when given, is the part of source taken from (sx, sy). Without a size, source is null and
  // mode LAYERED_POSITION_ONLY.
  virtual bool UpdateLayered(const int* point, const ImageSize* size, const rgDrawPixels* source,
                             int sx, int sy, rgLayeredMode mode) = 0;

 protected:
  ~rgIDrawTarget() = default;
};
