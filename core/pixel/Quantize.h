// Colour quantization by median cut on a 6-bit-per-channel histogram, and the inverse colour map
// through which pixels are then mapped to palette indices (see Dither.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/foundation/EngineResult.h"
#include "core/image/Image.h"

// Histogram / inverse-map geometry: 64 x 64 x 64 cells, indexed by the top six bits of R, G, B.
inline constexpr uint32_t kQuantCells = 64u * 64u * 64u;
inline constexpr uint32_t kQuantHistogramBytes = kQuantCells * 2u;  // 0x80000

// The cell of an 8-bit colour: (R >> 2) x 4096 + (G >> 2) x 64 + (B >> 2).
inline constexpr uint32_t QuantCell(uint32_t r, uint32_t g, uint32_t b) {
  return ((r >> 2) << 12) | ((g >> 2) << 6) | (b >> 2);
}
// The cell of a BGRA entry (B in the low byte, A in the high byte).
inline constexpr uint32_t QuantCellOf(uint32_t bgra) {
  return QuantCell((bgra >> 16) & 0xFF, (bgra >> 8) & 0xFF, bgra & 0xFF);
}

class ColorQuantizer {
 public:
  // A box of the cut. Bounds are inclusive and in 6-bit units; means are in 8-bit units.
  struct Box {
    uint8_t r0, r1, g0, g1, b0, b1;      // tightened to the occupied cells
    uint8_t sr0, sr1, sg0, sg1, sb0, sb1;  // as cut (the box's region of the inverse map)
    uint32_t meanR, meanG, meanB;
    uint64_t population;                 // sum of the counts inside
    uint32_t spread;                     // sum of the squared extents
  };

  // Allocates and clears the histogram. wantedColors is limited to 2..256. On allocation failure
  // the quantizer holds no state and every operation does nothing (IsValid() is false).
  explicit ColorQuantizer(uint32_t wantedColors = 256);
  ~ColorQuantizer();
  ColorQuantizer(const ColorQuantizer&) = delete;
  ColorQuantizer& operator=(const ColorQuantizer&) = delete;

  bool IsValid() const { return state_ != nullptr; }
  uint32_t ImagesAdded() const { return imagesAdded_; }
  bool TransparencySeen() const;
  // Whether a palette cut after transparency was seen keeps entry 0 for the clear pixels (the
  // default). An output that shows no transparency turns it off: the clear pixels still count for
  // nothing, and every entry goes to the visible colours. Clear() leaves the setting alone.
  void SetTransparentEntry(bool keep);

  // Counts the image and every frame that follows it in its frame chain. Grey images are counted
  // as their grey ramp, 16-bit and float images through a temporary 8-bit copy. Pixels with alpha
  // 0 are not counted but set the transparency flag. RG_E_OUTOFMEMORY without state or when a
  // temporary cannot be made, RG_E_INVALIDARG for a null image.
  EngineResult AddImage(const rgImage* image);

  // Runs MedianCutPalette over everything added. palette must hold 256 entries; *count receives
  // the number written. RG_E_OUTOFMEMORY without state (nothing written), RG_E_INVALIDARG when no
  // image was added or an argument is null.
  EngineResult BuildPalette(uint32_t* palette, uint32_t* count);

  // ---- The step-by-step interface of the palette conversion ----

  // Clears the histogram, the boxes, the transparency flag and the image count.
  void Clear();
  // Counts rows of BGRA pixels (strideBytes apart).
  void AddRows(const rgBGRA8* rows, uint32_t width, uint32_t height, size_t strideBytes);
  // Counts rows of palette indices through their palette (256 BGRA entries).
  void AddRows(const uint8_t* rows, const uint32_t* palette, uint32_t width, uint32_t height,
               size_t strideBytes);

  // The median cut over the histogram into at most `colors` boxes (one fewer when transparency
  // was seen and the transparent entry is kept), writes the palette (entry 0 transparent black
  // in that case, then one opaque entry per box) and fills the inverse map from the boxes. The histogram's memory
  // becomes the map, so the counts are gone afterwards (Clear before counting again). palette
  // must hold 256 entries. Returns the number of entries written (0 without state).
  uint32_t MedianCutPalette(uint32_t* palette);
  uint32_t MedianCutPalette(uint32_t* palette, uint32_t colors);

  // Replaces each entry of a median-cut palette by the mean B, G, R of the pixels with non-zero
  // alpha that map to it through the inverse map (call after MedianCutPalette). Entries nothing
  // maps to are kept. Returns false when the sums cannot be allocated (palette unchanged).
  bool RefinePalette(uint32_t* palette, uint32_t count, const rgBGRA8* rows, uint32_t width,
                     uint32_t height, size_t strideBytes) const;
  // The same for palette sources: each pixel's colour is its entry of srcPalette.
  bool RefinePalette(uint32_t* palette, uint32_t count, const uint8_t* rows,
                     const uint32_t* srcPalette, uint32_t width, uint32_t height,
                     size_t strideBytes) const;

  // Builds the inverse map for a fixed or given palette: every cell gets the entry with non-zero
  // alpha nearest (squared RGB distance, lowest index on ties) to the cell's centre, and the cell
  // of each such entry's own colour maps to that entry (the first of entries sharing a cell), so
  // palette colours map to themselves. Without opaque entries every cell maps to 0. Clears the
  // histogram; count is limited to 256. Returns false without state.
  bool BuildNearestColorMap(const uint32_t* palette, uint32_t count);

  // The inverse colour map after MedianCutPalette or BuildNearestColorMap: one palette index per
  // cell, indexed by QuantCell. Null without state.
  const uint8_t* InverseMap() const;

  // Inspection (tests): the histogram count of a cell (valid until the cut), and the boxes of the
  // last cut.
  uint16_t CellCount(uint32_t cell) const;
  uint32_t BoxCount() const;
  const Box* Boxes() const;

 private:
  struct State;
  State* state_ = nullptr;
  uint32_t imagesAdded_ = 0;
};
