// Drawable images: top-down buffers framed for a one-pixel border, drawn through an rgIDrawTarget
// of the user-interface layer.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/image/ImageClasses.h"
#include "core/image/PaletteDefaults.h"
#include "platform/System.h"

rgImageDIB::rgImageDIB(PixelFormat format, uint32_t width, uint32_t height,
                       uint32_t minStrideBytes, uint32_t minRows)
    : rgImage(width, height, format),
      bytesPerPixel_(BytesPerPixel(format)),
      originColumn_(bytesPerPixel_ ? 16 / bytesPerPixel_ : 0) {
  // An empty picture still gets its spare rows, unless only the width is missing.
  if (width == 0 && height != 0) return;
  const uint64_t strideBytes = ComputeStrideBytes(width, bytesPerPixel_, minStrideBytes);
  uint32_t rows = 0;
  uint64_t blockBytes = 0;
  if (!ComputeImageBlock(strideBytes, height, minRows, true, &rows, &blockBytes)) return;
  if (!ImageBlockFits(blockBytes)) return;

  if (format == PF_CLUT || format == PF_L) {
    palette_ = AllocatePalette();
    colorTable_ = AllocatePalette();
    if (!palette_ || !colorTable_) {
      ReleasePalette(palette_);
      ReleasePalette(colorTable_);
      palette_ = colorTable_ = nullptr;
      return;
    }
    if (format == PF_CLUT)
      WriteNewPalette(palette_);
    else
      WriteGreyRamp(palette_);
    std::memcpy(colorTable_, palette_, 256 * sizeof(uint32_t));
  }
  bits_ = static_cast<uint8_t*>(plat::AlignedAllocZeroed(static_cast<size_t>(blockBytes), 16));
  if (!bits_) {
    ReleasePalette(palette_);
    ReleasePalette(colorTable_);
    palette_ = colorTable_ = nullptr;
    return;
  }
  pixels_ = bits_ + static_cast<size_t>(strideBytes) * kOriginRow + 16;
  stride_ = static_cast<uint32_t>(strideBytes / bytesPerPixel_);
  rows_ = rows;
}

rgImageDIB::~rgImageDIB() {
  plat::AlignedFree(bits_);
  ReleasePalette(colorTable_);
  ReleasePalette(palette_);
}

void rgImageDIB::UpdateColorTable() {
  // Both blocks exist together (the constructor makes both or neither).
  if (!palette_) return;
  constexpr size_t kBytes = 256 * sizeof(uint32_t);
  if (std::memcmp(colorTable_, palette_, kBytes) == 0) return;
  if (!IsPaletteShared(colorTable_)) {
    std::memcpy(colorTable_, palette_, kBytes);
    return;
  }
  // The table's block is held by other frames too: this image's table becomes a block of its own.
  uint32_t* table = AllocatePalette();
  if (!table) return;  // drawing keeps the colours it had
  std::memcpy(table, palette_, kBytes);
  ReleasePalette(colorTable_);
  colorTable_ = table;
}

void rgImageDIB::SharePaletteWith(const rgImageDIB& other) {
  if (!palette_ || !other.palette_) return;
  constexpr size_t kBytes = 256 * sizeof(uint32_t);
  if (palette_ != other.palette_ && std::memcmp(palette_, other.palette_, kBytes) == 0) {
    ReleasePalette(palette_);
    palette_ = SharePalette(other.palette_);
  }
  if (colorTable_ != other.colorTable_ && std::memcmp(colorTable_, other.colorTable_, kBytes) == 0) {
    ReleasePalette(colorTable_);
    colorTable_ = SharePalette(other.colorTable_);
  }
}

void rgImageDIB::FillGreyRamp() {
  if (uint32_t* palette = palette_ ? WritablePalette() : nullptr) ::WriteGreyRamp(palette);
}

rgDrawPixels rgImageDIB::View() const {
  rgDrawPixels v;
  v.pixels = bits_;
  v.width = stride_;
  v.height = rows_;
  v.strideBytes = static_cast<size_t>(stride_) * bytesPerPixel_;
  v.format = Format();
  v.palette = palette_ ? colorTable_ : nullptr;
  // The blend takes BGRA pixels as premultiplied, whatever the alpha mode says.
  v.premultiplied = Format() == PF_BGRA;
  return v;
}

static int ClampToInt(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

bool rgImageDIB::Draw(rgIDrawTarget* target, int dx, int dy, int sx, int sy, int width,
                      int height, bool blend, uint8_t constantAlpha) const {
  if (!target || !pixels_) return false;
  int64_t w = width == -1 ? int64_t{Width()} : width;
  int64_t h = height == -1 ? int64_t{Height()} : height;
  if (w <= 0 || h <= 0) return false;

  // Palette images are always copied; images without alpha blend only for a constant alpha.
  const bool hasPalette = palette_ != nullptr;
  const bool doBlend =
      blend && !hasPalette && (GetAlphaMode() != AM_NONE || constantAlpha < 255);

  int64_t x = dx, y = dy;
  int64_t srcX = int64_t{sx} + originColumn_;
  int64_t srcY = int64_t{sy} + kOriginRow;
  if (border_) {
    --x, --y, --srcX, --srcY;
    w += 2, h += 2;
  }
  return target->Blit(View(), ClampToInt(x), ClampToInt(y), ClampToInt(srcX), ClampToInt(srcY),
                      ClampToInt(w), ClampToInt(h), doBlend, constantAlpha);
}

bool rgImageDIB::DrawLayered(rgIDrawTarget* window, const int* point, const ImageSize* size,
                             int sx, int sy) const {
  if (!window || !pixels_) return false;
  int dst[2] = {0, 0};
  if (point) {
    dst[0] = point[0];
    dst[1] = point[1];
    // The window sits where the border pixel at its corner belongs, with or without pixels.
    if (border_) dst[0] = ClampToInt(int64_t{dst[0]} - 1), dst[1] = ClampToInt(int64_t{dst[1]} - 1);
  }
  const int* where = point ? dst : nullptr;
  if (!size) return window->UpdateLayered(where, nullptr, nullptr, 0, 0, LAYERED_POSITION_ONLY);

  ImageSize s{std::min(size->width, Width()), std::min(size->height, Height())};
  int64_t srcX = int64_t{sx} + originColumn_;
  int64_t srcY = int64_t{sy} + kOriginRow;
  if (border_) {
    --srcX, --srcY;
    s.width += 2, s.height += 2;
  }
  const rgDrawPixels view = View();
  const rgLayeredMode mode =
      GetAlphaMode() != AM_NONE && !palette_ ? LAYERED_ALPHA : LAYERED_OPAQUE;
  return window->UpdateLayered(where, &s, &view, ClampToInt(srcX), ClampToInt(srcY), mode);
}

// Index of the palette entry nearest to color: the smallest sum of absolute differences of B, G,
// R and A; the first minimum wins and an exact match ends the search.
static uint8_t NearestEntry(const uint32_t* palette, uint32_t color) {
  uint32_t best = 0;
  int bestDistance = INT_MAX;
  for (uint32_t i = 0; i < 256; ++i) {
    int d = 0;
    for (int shift = 0; shift < 32; shift += 8)
      d += std::abs(static_cast<int>((palette[i] >> shift) & 0xFF) -
                    static_cast<int>((color >> shift) & 0xFF));
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
      if (d == 0) break;
    }
  }
  return static_cast<uint8_t>(best);
}

void rgImageDIB::SetBorderColor(uint32_t color) {
  border_ = true;
  if (borderFilled_ && color == borderColor_) return;
  borderColor_ = color;
  borderFilled_ = true;
  if (!pixels_) return;

  const size_t strideBytes = static_cast<size_t>(stride_) * bytesPerPixel_;
  const uint32_t w = Width();
  const uint32_t h = Height();
  // Row y (from -1 to h) starts at pixel (-1, y).
  auto rowAt = [&](int64_t y) { return pixels_ + y * static_cast<int64_t>(strideBytes) - bytesPerPixel_; };
  if (bytesPerPixel_ == 4) {
    auto put = [&](uint8_t* p, size_t count) {
      for (size_t i = 0; i < count; ++i) std::memcpy(p + i * 4, &color, 4);
    };
    put(rowAt(-1), size_t{w} + 2);
    for (uint32_t y = 0; y < h; ++y) {
      uint8_t* row = rowAt(y);
      put(row, 1);
      put(row + (size_t{w} + 1) * 4, 1);
    }
    put(rowAt(h), size_t{w} + 2);
  } else {
    const uint8_t index = palette_ ? NearestEntry(palette_, color) : 0;
    std::memset(rowAt(-1), index, size_t{w} + 2);
    for (uint32_t y = 0; y < h; ++y) {
      uint8_t* row = rowAt(y);
      row[0] = index;
      row[size_t{w} + 1] = index;
    }
    std::memset(rowAt(h), index, size_t{w} + 2);
  }
}

// ---- grey and palette drawable images ----------------------------------------------------------

rgImageDIB_CLUTorL::rgImageDIB_CLUTorL(PixelFormat format, uint32_t width, uint32_t height,
                                       uint32_t minStrideBytes, uint32_t minRows)
    : rgImageDIB(format == PF_CLUT ? PF_CLUT : PF_L, width, height, minStrideBytes, minRows) {}

void rgImageDIB_CLUTorL::SetPalette(const uint32_t* entries, uint32_t count) {
  if (!palette_) return;
  const size_t bytes = std::min<uint32_t>(count, 256) * 4u;
  // Entries the palette already holds leave a shared block shared.
  if (entries && count && std::memcmp(palette_, entries, bytes) != 0) {
    uint32_t* palette = WritablePalette();
    if (!palette) return;  // no memory for a copy of its own: the palette stays as it was
    std::memcpy(palette, entries, bytes);
  }
  PaletteChanged();
}

void rgImageDIB_CLUTorL::SwitchToCLUT() { SetFormat(PF_CLUT); }

void rgImageDIB_CLUTorL::SwitchToL() {
  FillGreyRamp();
  PaletteChanged();
  SetFormat(PF_L);
}

// The neighbours of a switched frame follow it, in both directions, frame after frame for as long
// as they are drawable frames of the old format. A heap frame switches by itself only, so the walk
// ends after it. The walk is a loop, not a recursion, so chains of any length are safe.
bool rgImageDIB_CLUTorL::ConvertToCLUT() {
  if (Format() != PF_L) return Format() == PF_CLUT;
  SwitchToCLUT();
  for (int direction = 0; direction < 2; ++direction) {
    rgImage* f = direction == 0 ? GetFrame().next : GetFrame().previous;
    while (f && f->GetIImage_L()) {
      auto* dib = dynamic_cast<rgImageDIB_CLUTorL*>(f);
      if (!dib) {
        f->GetIImage_L()->ConvertToCLUT();
        break;
      }
      dib->SwitchToCLUT();
      f = direction == 0 ? f->GetFrame().next : f->GetFrame().previous;
    }
  }
  return true;
}

void rgImageDIB_CLUTorL::ConvertToL() {
  if (Format() != PF_CLUT) return;
  SwitchToL();
  for (int direction = 0; direction < 2; ++direction) {
    rgImage* f = direction == 0 ? GetFrame().next : GetFrame().previous;
    while (f && f->GetIImage_CLUT()) {
      auto* dib = dynamic_cast<rgImageDIB_CLUTorL*>(f);
      if (!dib) {
        f->GetIImage_CLUT()->ConvertToL();
        break;
      }
      dib->SwitchToL();
      f = direction == 0 ? f->GetFrame().next : f->GetFrame().previous;
    }
  }
}
