/*
 * Draws one-pixel rectangle outlines in the six BGRA and grey formats, builds bordered copies of
 * frames from nested outlines, and copies a rectangle into a same-format image. PaintRing converts
 * the float colour into every pixel kind once. ClippedLine then cuts each side to the image, and
 * PaintLine writes it. AddBorder walks the frame chain through a pointer to the link that holds
 * each frame, so that each frame can be swapped for its framed copy in place.
 */
#include "core/process/Border.h"

#include <algorithm>
#include <cstring>

#include "core/pixel/Fill.h"
#include "core/pixel/RowConvert.h"

namespace {

// ---- one-pixel lines ---------------------------------------------------------------------------

// A line of count pixels from (x, y), stepping right (horizontal) or down; already clipped.
template <class P>
void PaintLine(rgImage* image, int64_t x, int64_t y, int64_t count, bool horizontal, P value) {
  // ClippedLine has already cut x, y and count to the image, so every written pixel lies inside a
  // row.
  P* at = reinterpret_cast<P*>(image->RowBytes(static_cast<uint32_t>(y))) + x;
  if (horizontal) {
    std::fill(at, at + count, value);
    return;
  }
  // A vertical line moves the pointer forward by the row stride once for each pixel.
  const size_t stride = image->GetStride();
  for (int64_t k = 0; k < count; ++k, at += stride) *at = value;
}

// The colour in each format's pixel kind.
struct RingColor {
  rgBGRA8 bgra8;
  rgBGRA16 bgra16;
  rgBGRAf bgraf;
  uint8_t grey8;
  uint16_t grey16;
  float greyf;
};

// Every pixel kind is prepared at once, so that ClippedLine only picks one by format and no side
// is converted twice.
RingColor ToRingColor(const float color[4]) {
  RingColor c{};
  c.bgra8 = FloatColorToBGRA8(color);
  c.bgra16 = FloatColorToBGRA16(color);
  c.bgraf = rgBGRAf{color[0], color[1], color[2], color[3]};
  // Grey formats take the plain mean of blue, green and red, and alpha is ignored: (0.9, 0.3, 0.0)
  // gives 0.4.
  const float grey = (color[0] + color[1] + color[2]) * 0.33333334f;
  c.grey8 = FloatTo8(grey);
  c.grey16 = FloatTo16(grey);
  c.greyf = grey;
  return c;
}

// Paints the part of the line from (x, y) of count pixels that lies inside the image.
void ClippedLine(rgImage* image, int64_t x, int64_t y, int64_t count, bool horizontal,
                 const RingColor& c) {
  // A horizontal side at x = -3 with count 10 in a 5-wide image keeps x 0 to 4, so x becomes 0 and
  // count 5. A side whose row or column lies outside the image is dropped whole.
  const int64_t W = image->Width(), H = image->Height();
  if (count <= 0) return;
  if (horizontal) {
    if (y < 0 || y >= H) return;
    int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min<int64_t>(x + count, W);
    if (x0 >= x1) return;
    x = x0;
    count = x1 - x0;
  } else {
    if (x < 0 || x >= W) return;
    int64_t y0 = std::max<int64_t>(y, 0), y1 = std::min<int64_t>(y + count, H);
    if (y0 >= y1) return;
    y = y0;
    count = y1 - y0;
  }
  // Formats without a case here, palette among them, are left untouched.
  switch (image->Format()) {
    case PF_BGRA: PaintLine(image, x, y, count, horizontal, c.bgra8); break;
    case PF_WBGRA: PaintLine(image, x, y, count, horizontal, c.bgra16); break;
    case PF_FBGRA: PaintLine(image, x, y, count, horizontal, c.bgraf); break;
    case PF_L: PaintLine(image, x, y, count, horizontal, c.grey8); break;
    case PF_WL: PaintLine(image, x, y, count, horizontal, c.grey16); break;
    case PF_FL: PaintLine(image, x, y, count, horizontal, c.greyf); break;
    default: break;
  }
}

}  // namespace

const char16_t* GetBorderTypeName(BorderType type) {
  switch (type) {
    case BT_FLAT: return u"Flat border";
    case BT_TONED: return u"Toned border";
    default: return u"";
  }
}

void PaintRing(rgImage* image, int64_t x, int64_t y, int64_t width, int64_t height,
               const float color[4], bool leftTop, bool rightBottom) {
  // A size of zero or less, or a format above PF_FL, paints nothing.
  if (!image || !color || width <= 0 || height <= 0 || image->Format() > PF_FL) return;
  const RingColor c = ToRingColor(color);
  // The vertical sides span the full height and the horizontal sides the full width, so each
  // corner gets the same value twice.
  if (leftTop) {
    ClippedLine(image, x, y, height, false, c);  // left side
    ClippedLine(image, x, y, width, true, c);    // top side
  }
  if (rightBottom) {
    ClippedLine(image, x + width - 1, y, height, false, c);  // right side
    ClippedLine(image, x, y + height - 1, width, true, c);   // bottom side
  }
}

EngineResult AddBorder(rgImage*& head, BorderType type, const float mainColor[4],
                       const float edgeColor[4], uint32_t width, bool allFrames) {
  // Because of this order of checks, BT_NONE succeeds even with null colours or a null head, while
  // width 0 succeeds only after the arguments pass.
  if (type == BT_NONE) return RG_OK;
  if (type > BT_TONED || !mainColor || !edgeColor) return RG_E_INVALIDARG;
  if (!head) return RG_E_INVALIDARG;
  if (width == 0) return RG_OK;

  // Ring arithmetic in signed 64 bits: widths 1 and 2 leave some of the ranges below empty.
  const int64_t bw = width;
  rgImage** slot = &head;
  while (*slot) {
    rgImage* frame = *slot;
    // The size is computed in 64 bits. A frame 4294967290 pixels wide with width 3 would need
    // 4294967296 columns, and it is refused before anything is allocated.
    const uint64_t W = uint64_t{frame->Width()} + 2 * uint64_t{width};
    const uint64_t H = uint64_t{frame->Height()} + 2 * uint64_t{width};
    if (W > UINT32_MAX || H > UINT32_MAX) return RG_E_INVALIDARG;
    // A palette frame gets an 8-bit BGRA canvas, because PaintRing leaves palette images
    // unpainted.
    const PixelFormat format = frame->Format() == PF_CLUT ? PixelFormat{PF_BGRA} : frame->Format();
    rgImage* framed =
        CreateImage(format, static_cast<uint32_t>(W), static_cast<uint32_t>(H), false);
    if (!framed) return RG_E_OUTOFMEMORY;

    // Ring i is the outline inset by i pixels on every side, so rings 0 to width - 1 cover the
    // whole border.
    auto ring = [&](int64_t i, const float color[4]) {
      PaintRing(framed, i, i, static_cast<int64_t>(W) - 2 * i, static_cast<int64_t>(H) - 2 * i,
                color, true, true);
    };
    if (type == BT_FLAT) {
      // With a flat border of width 4, rings 0 and 3 take the edge colour and rings 1 and 2 the
      // main colour. Below width 3 the edge colour is swapped for the main one.
      const float* edge = width < 3 ? mainColor : edgeColor;
      ring(0, edge);
      for (int64_t i = 1; i <= bw - 2; ++i) ring(i, mainColor);
      // For width 1 the max puts this ring at inset 1, in the area the frame's picture covers
      // afterwards.
      ring(std::max<int64_t>(1, bw - 1), edge);
    } else {
      // Each step paints one ring from the outside and its mirror from the inside in the same
      // blend. Width 4 gives n = 2: rings 0 and 3 take the main colour, and rings 1 and 2 take t =
      // 0.5. For an odd width the middle ring is painted twice.
      const int64_t n = (bw + 1) / 2;
      for (int64_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n);
        float color[4];
        for (int k = 0; k < 4; ++k) color[k] = mainColor[k] * (1.0f - t) + edgeColor[k] * t;
        ring(i, color);
        ring(bw - 1 - i, color);
      }
    }

    // A palette frame is converted to 8-bit BGRA on the way. The width is below 2^31 here (the
    // new size fits 32 bits).
    const int32_t at = static_cast<int32_t>(width);
    // The picture is pasted after the rings, so it covers any ring drawn at an inset of width or
    // more.
    const EngineResult result = CopyImageRect(framed, at, at, frame, 0, 0, -1, -1);
    if (Failed(result)) {
      // The new canvas is released, and frames replaced earlier in the chain stay bordered.
      framed->Release();
      return result;
    }
    framed->CopyTextInfo(frame);
    framed->SetAlphaMode(frame->GetAlphaMode());
    // slot is the link that held frame, so the copy takes the frame's place in the chain.
    ReplaceInFrameChain(slot, framed);
    if (!allFrames) break;
    slot = &framed->GetFrame().next;
  }
  return RG_OK;
}

EngineResult CopyRegion(rgImage* target, const rgImage* source, int32_t x, int32_t y) {
  if (!target || !source || target == source) return RG_E_INVALIDARG;
  if (target->Format() != source->Format()) return RG_E_INVALIDARG;
  const int64_t tw = target->Width(), th = target->Height();
  const int64_t sw = source->Width(), sh = source->Height();
  // The target must fit inside the source, and so must the rectangle at (x, y). These 64-bit sums
  // cannot overflow for 32-bit values.
  if (tw > sw || th > sh) return RG_E_INVALIDARG;
  if (x < 0 || y < 0 || x + tw > sw || y + th > sh) return RG_E_INVALIDARG;

  const size_t bpp = BytesPerPixel(source->Format());
  // Each row copies only the target's width in bytes, starting x pixels into the source row.
  const size_t rowBytes = static_cast<size_t>(tw) * bpp;
  for (int64_t k = 0; k < th; ++k) {
    std::memcpy(target->RowBytes(static_cast<uint32_t>(k)),
                source->RowBytes(static_cast<uint32_t>(y + k)) + static_cast<size_t>(x) * bpp,
                rowBytes);
  }
  // Copied indices only point into a palette. The source's 256 entries are therefore copied when
  // the target has a palette record and the source has a palette.
  if (source->Format() == PF_CLUT) {
    rgIImage_CLUT* clut = target->GetIImage_CLUT();
    if (clut && source->Palette()) clut->SetPalette(source->Palette(), 256);
  }
  target->CopyTextInfo(source);
  target->SetAlphaMode(source->GetAlphaMode());
  return RG_OK;
}
