// The concrete image classes behind the factory: heap images of every format, drawable images of
// the three 8-bit formats and the BGRA strip over a caller's array. Code outside the image model
// reaches them through rgImage and the typed interfaces; this header is for the factory, the
// tests and code that must tell the classes apart.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/image/DrawTarget.h"
#include "core/image/Image.h"
#include "core/image/PaletteDefaults.h"
#include "core/text/TextInfo.h"

// Implements the typed pixel interface Iface for the image class Self, which derives from rgImage:
// the answers come from the image's own width, height, pixels, stride and row count.
template <class Iface, class Self>
class rgPixelsOf : public Iface {
 public:
  using P = typename Iface::Pixel;
  uint32_t GetWidth() const override { return Img().Width(); }
  uint32_t GetHeight() const override { return Img().Height(); }
  ImageSize GetSize() const override { return ImageSize{Img().Width(), Img().Height()}; }
  const P* GetPixels() const override { return static_cast<const P*>(Img().GetPixels()); }
  P* GetPixels() override { return static_cast<P*>(const_cast<rgImage&>(Img()).GetPixels()); }
  uint32_t GetStride() const override { return Img().GetStride(); }
  uint32_t GetRowCount() const override { return Img().GetRowCount(); }

 protected:
  ~rgPixelsOf() = default;

 private:
  const rgImage& Img() const { return static_cast<const Self&>(*this); }
};

// ---- heap images -------------------------------------------------------------------------------

// One aligned block of stride x rows + 32 bytes; pixel (0, 0) lies 16 bytes into it. The block is
// zeroed, so margins and rows a reader never reaches hold no stale memory.
class rgImageMem : public rgImage {
 public:
  bool HasBuffer() const { return pixels_ != nullptr; }

  const void* GetPixels() const override { return pixels_; }
  void* GetPixels() override { return pixels_; }
  uint32_t GetStride() const override { return stride_; }
  uint32_t GetRowCount() const override { return rows_; }
  rgITextInfo* GetTextInfo() const override { return &textInfo_; }

  static constexpr uint32_t kOriginOffset = 16;

  // Holds other's palette block instead of its own when both are palettes with the same entries.
  void SharePaletteWith(const rgImageMem& other);

 protected:
  rgImageMem(PixelFormat format, uint32_t width, uint32_t height, uint32_t minStrideBytes,
             uint32_t minRows);
  ~rgImageMem() override;

  // The palette for writing: a block shared with other images is first made this image's own.
  // Null when there is no palette or the copy cannot be made.
  uint32_t* WritablePalette() { return OwnPalette(&palette_) ? palette_ : nullptr; }

  // 256 entries, 16-byte aligned, a counted block (PaletteDefaults.h) that other frames may hold
  // too; format 6 only (null otherwise).
  uint32_t* palette_ = nullptr;

 private:
  uint32_t stride_ = 0;  // pixels
  uint32_t rows_ = 0;
  uint32_t bytesPerPixel_;
  mutable rgImageTextInfo textInfo_;
  uint8_t* pixels_ = nullptr;  // pixel (0, 0), kOriginOffset bytes into the block
};

class rgImageMem_BGRA final : public rgImageMem, public rgPixelsOf<rgIImage_BGRA, rgImageMem_BGRA> {
 public:
  rgImageMem_BGRA(uint32_t width, uint32_t height, uint32_t minStrideBytes, uint32_t minRows)
      : rgImageMem(PF_BGRA, width, height, minStrideBytes, minRows) {}
  rgIImage_BGRA* GetIImage_BGRA() override { return this; }
  rgIDrawTarget* GetDC() const override { return nullptr; }

 private:
  ~rgImageMem_BGRA() override = default;
};

class rgImageMem_wBGRA final : public rgImageMem,
                               public rgPixelsOf<rgIImage_wBGRA, rgImageMem_wBGRA> {
 public:
  rgImageMem_wBGRA(uint32_t width, uint32_t height, uint32_t minStrideBytes, uint32_t minRows)
      : rgImageMem(PF_WBGRA, width, height, minStrideBytes, minRows) {}
  rgIImage_wBGRA* GetIImage_wBGRA() override { return this; }

 private:
  ~rgImageMem_wBGRA() override = default;
};

class rgImageMem_fBGRA final : public rgImageMem,
                               public rgPixelsOf<rgIImage_fBGRA, rgImageMem_fBGRA> {
 public:
  rgImageMem_fBGRA(uint32_t width, uint32_t height, uint32_t minStrideBytes, uint32_t minRows)
      : rgImageMem(PF_FBGRA, width, height, minStrideBytes, minRows) {}
  rgIImage_fBGRA* GetIImage_fBGRA() override { return this; }

 private:
  ~rgImageMem_fBGRA() override = default;
};

class rgImageMem_wL final : public rgImageMem, public rgPixelsOf<rgIImage_wL, rgImageMem_wL> {
 public:
  rgImageMem_wL(uint32_t width, uint32_t height, uint32_t minStrideBytes, uint32_t minRows)
      : rgImageMem(PF_WL, width, height, minStrideBytes, minRows) {}
  rgIImage_wL* GetIImage_wL() override { return this; }

 private:
  ~rgImageMem_wL() override = default;
};

class rgImageMem_fL final : public rgImageMem, public rgPixelsOf<rgIImage_fL, rgImageMem_fL> {
 public:
  rgImageMem_fL(uint32_t width, uint32_t height, uint32_t minStrideBytes, uint32_t minRows)
      : rgImageMem(PF_FL, width, height, minStrideBytes, minRows) {}
  rgIImage_fL* GetIImage_fL() override { return this; }

 private:
  ~rgImageMem_fL() override = default;
};

// 8-bit grey (format 3, no palette) or palette (format 6) image; switches between the two.
class rgImageMem_CLUTorL final : public rgImageMem,
                                 public rgPixelsOf<rgIImage_CLUT, rgImageMem_CLUTorL>,
                                 public rgPixelsOf<rgIImage_L, rgImageMem_CLUTorL> {
 public:
  // format is PF_L or PF_CLUT.
  rgImageMem_CLUTorL(PixelFormat format, uint32_t width, uint32_t height, uint32_t minStrideBytes,
                     uint32_t minRows);

  rgIImage_L* GetIImage_L() override { return Format() == PF_L ? this : nullptr; }
  rgIImage_CLUT* GetIImage_CLUT() override { return Format() == PF_CLUT ? this : nullptr; }

  // rgIImage_L: allocates a grey ramp palette and becomes format 6; stays grey (false) when the
  // palette cannot be allocated.
  bool ConvertToCLUT() override;
  // rgIImage_CLUT; the writable palette is this image's own block.
  const uint32_t* GetPalette() const override { return palette_; }
  uint32_t* GetPalette() override { return WritablePalette(); }
  void PaletteChanged() override {}
  void SetPalette(const uint32_t* entries, uint32_t count) override;
  // Frees the palette and becomes format 3.
  void ConvertToL() override;

 private:
  ~rgImageMem_CLUTorL() override = default;
};

// ---- drawable images ---------------------------------------------------------------------------

// A top-down buffer of stride x rows bytes (rows = max(height, minRows) + 2), 16-byte aligned and
// zeroed; pixel (0, 0) lies one row plus 16 bytes into it, so one spare row above, at least one
// below and 16 bytes on the left frame the picture for the one-pixel border. The colour table
// (formats 3 and 6) is what drawing shows; PaletteChanged copies the palette into it. Palette and
// colour table are counted blocks (PaletteDefaults.h): frames with the same colours share theirs.
class rgImageDIB : public rgImage, public rgIImageDraw {
 public:
  bool HasBuffer() const { return pixels_ != nullptr; }

  const void* GetPixels() const override { return pixels_; }
  void* GetPixels() override { return pixels_; }
  uint32_t GetStride() const override { return stride_; }
  uint32_t GetRowCount() const override { return rows_; }
  rgITextInfo* GetTextInfo() const override { return &textInfo_; }
  rgIImageDraw* GetIImageDraw() override { return this; }
  const rgIImageDraw* GetIImageDraw() const override { return this; }

  bool Draw(rgIDrawTarget* target, int dx, int dy, int sx, int sy, int width, int height,
            bool blend, uint8_t constantAlpha) const override;
  bool DrawLayered(rgIDrawTarget* window, const int* point, const ImageSize* size, int sx,
                   int sy) const override;
  bool HasBorder() const override { return border_; }
  void SetBorderColor(uint32_t color) override;
  void ClearBorder() override { border_ = false; }
  void SetDrawTarget(rgIDrawTarget* target) override { target_ = target; }
  rgIDrawTarget* GetDrawTarget() const override { return target_; }

  // The whole buffer as handed to draw targets.
  rgDrawPixels View() const;
  const uint32_t* ColorTable() const { return colorTable_; }
  uint32_t OriginColumn() const { return originColumn_; }
  // One row plus 16 bytes (0 without a buffer).
  size_t OriginOffset() const { return static_cast<size_t>(pixels_ - bits_); }

  // Holds other's palette and colour table blocks instead of its own where they have the same
  // entries (both images with a palette).
  void SharePaletteWith(const rgImageDIB& other);

 protected:
  rgImageDIB(PixelFormat format, uint32_t width, uint32_t height, uint32_t minStrideBytes,
             uint32_t minRows);
  ~rgImageDIB() override;

  // Copies the palette into the colour table.
  void UpdateColorTable();
  // Grey ramp into the palette.
  void FillGreyRamp();
  // The palette for writing: a block shared with other images is first made this image's own.
  // Null when there is no palette or the copy cannot be made.
  uint32_t* WritablePalette() { return OwnPalette(&palette_) ? palette_ : nullptr; }

  uint32_t* palette_ = nullptr;  // 256 entries, 16-byte aligned, counted; formats 3 and 6

 private:
  uint32_t stride_ = 0;  // pixels
  uint32_t rows_ = 0;
  uint32_t bytesPerPixel_;
  bool border_ = false;
  bool borderFilled_ = false;  // borderColor_ is the colour of the frame in the buffer
  uint32_t borderColor_ = 0;
  uint32_t originColumn_;      // 16 / bytes per pixel
  mutable rgImageTextInfo textInfo_;
  uint8_t* pixels_ = nullptr;
  uint8_t* bits_ = nullptr;    // the whole buffer
  static constexpr uint32_t kOriginRow = 1;
  rgIDrawTarget* target_ = nullptr;
  uint32_t* colorTable_ = nullptr;  // counted block; null exactly when palette_ is
};

class rgImageDIB_BGRA final : public rgImageDIB, public rgPixelsOf<rgIImage_BGRA, rgImageDIB_BGRA> {
 public:
  rgImageDIB_BGRA(uint32_t width, uint32_t height, uint32_t minStrideBytes, uint32_t minRows)
      : rgImageDIB(PF_BGRA, width, height, minStrideBytes, minRows) {}
  rgIImage_BGRA* GetIImage_BGRA() override { return this; }
  rgIDrawTarget* GetDC() const override { return GetDrawTarget(); }

 private:
  ~rgImageDIB_BGRA() override = default;
};

class rgImageDIB_CLUTorL final : public rgImageDIB,
                                 public rgPixelsOf<rgIImage_CLUT, rgImageDIB_CLUTorL>,
                                 public rgPixelsOf<rgIImage_L, rgImageDIB_CLUTorL> {
 public:
  // format is PF_L (grey ramp palette) or PF_CLUT.
  rgImageDIB_CLUTorL(PixelFormat format, uint32_t width, uint32_t height, uint32_t minStrideBytes,
                     uint32_t minRows);

  rgIImage_L* GetIImage_L() override { return Format() == PF_L ? this : nullptr; }
  rgIImage_CLUT* GetIImage_CLUT() override { return Format() == PF_CLUT ? this : nullptr; }

  // Becomes format 6 keeping the grey palette; the grey frames next to it in the chain follow.
  bool ConvertToCLUT() override;
  const uint32_t* GetPalette() const override { return palette_; }
  uint32_t* GetPalette() override { return WritablePalette(); }
  void PaletteChanged() override { UpdateColorTable(); }
  void SetPalette(const uint32_t* entries, uint32_t count) override;
  // Writes the grey ramp, becomes format 3; the palette frames next to it in the chain follow.
  void ConvertToL() override;

 private:
  ~rgImageDIB_CLUTorL() override = default;
  // The switches of this one frame.
  void SwitchToCLUT();
  void SwitchToL();
};

// ---- strip -------------------------------------------------------------------------------------

// The image side of rgBGRAStrip (the pixel interface side returns typed pointers).
class rgBGRAStripImage : public rgImage {
 public:
  const void* GetPixels() const override { return pixels_; }
  void* GetPixels() override { return pixels_; }
  uint32_t GetStride() const override { return Width(); }
  uint32_t GetRowCount() const override { return 1; }

 protected:
  rgBGRAStripImage(uint32_t* pixels, uint32_t width) : rgImage(width, 1, PF_BGRA), pixels_(pixels) {}
  ~rgBGRAStripImage() override = default;

 private:
  uint32_t* pixels_;
};

// A one-row format-0 image over a caller's BGRA array; it does not own the pixels.
class rgBGRAStrip final : public rgBGRAStripImage, public rgPixelsOf<rgIImage_BGRA, rgBGRAStrip> {
 public:
  rgBGRAStrip(uint32_t* pixels, uint32_t width) : rgBGRAStripImage(pixels, width) {}
  rgIImage_BGRA* GetIImage_BGRA() override { return this; }
  rgIDrawTarget* GetDC() const override { return nullptr; }

 private:
  ~rgBGRAStrip() override = default;
};
