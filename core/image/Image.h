// The image model: reference-counted images in seven pixel formats, their frame chains, the
// factory, cloning and conversion into an existing image, and the band splitter.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/foundation/EngineResult.h"
#include "core/foundation/RefCount.h"
#include "core/text/TextInfo.h"

using PixelFormat = uint8_t;
enum : PixelFormat {
  PF_BGRA = 0,    // 8-bit channels, memory order B, G, R, A
  PF_WBGRA = 1,   // 16-bit channels
  PF_FBGRA = 2,   // float channels
  PF_L = 3,       // 8-bit grey
  PF_WL = 4,      // 16-bit grey
  PF_FL = 5,      // float grey
  PF_CLUT = 6,    // 8-bit index into 256 BGRA palette entries
  PF_SOURCE = 7,  // in clone requests: the source's own format
};

using AlphaMode = uint8_t;
enum : AlphaMode { AM_NONE = 0, AM_STRAIGHT = 1, AM_PREMULTIPLIED = 2 };

// Bytes per pixel of formats 0-6; 0 for any other value.
uint32_t BytesPerPixel(PixelFormat format);

struct rgBGRA8 { uint8_t b, g, r, a; };
struct rgBGRA16 { uint16_t b, g, r, a; };
struct rgBGRAf { float b, g, r, a; };

class rgImage;

// Chains the frames or pages of one file; the same record sits in every reader and image.
struct FrameRecord {
  rgImage* previous;     // back link (no reference)
  rgImage* next;         // holds a reference to the next frame
  uint32_t canvasWidth;
  uint32_t canvasHeight;
  int32_t left;
  int32_t top;
  int32_t delay;         // milliseconds; -1 waits for user input
  uint32_t background;   // BGRA
  uint32_t disposal;     // 0 none, 1 restore to background, 2 restore previous
  uint8_t blend;         // blend over the previous frame
  uint8_t loop;          // the animation repeats
  rgRefCount* extra;     // travels with the frame, released with the image
};

struct ImageSize {
  uint32_t width;
  uint32_t height;
};

// Typed pixel access shared by the format interfaces.
template <class P>
class rgIPixels {
 public:
  using Pixel = P;
  virtual uint32_t GetWidth() const = 0;
  virtual uint32_t GetHeight() const = 0;
  virtual ImageSize GetSize() const = 0;
  virtual const P* GetPixels() const = 0;
  virtual P* GetPixels() = 0;
  virtual uint32_t GetStride() const = 0;  // pixels
  virtual uint32_t GetRowCount() const = 0;

  P* Row(uint32_t y) { return GetPixels() + static_cast<size_t>(y) * GetStride(); }
  const P* Row(uint32_t y) const { return GetPixels() + static_cast<size_t>(y) * GetStride(); }

 protected:
  ~rgIPixels() = default;
};

// Opaque drawing surface supplied by the user-interface layer (a device context on Windows).
class rgIDrawTarget;

class rgIImage_BGRA : public rgIPixels<rgBGRA8> {
 public:
  // The drawing surface of a drawable image; null for heap images and strips.
  virtual rgIDrawTarget* GetDC() const = 0;
};
class rgIImage_wBGRA : public rgIPixels<rgBGRA16> {};
class rgIImage_fBGRA : public rgIPixels<rgBGRAf> {};
class rgIImage_wL : public rgIPixels<uint16_t> {};
class rgIImage_fL : public rgIPixels<float> {};

class rgIImage_L : public rgIPixels<uint8_t> {
 public:
  // Turns the grey image into a palette image with a grey ramp palette; false when it cannot.
  virtual bool ConvertToCLUT() = 0;
};

class rgIImage_CLUT : public rgIPixels<uint8_t> {
 public:
  virtual const uint32_t* GetPalette() const = 0;
  virtual uint32_t* GetPalette() = 0;
  virtual void PaletteChanged() = 0;
  // Copies count entries from the start of entries, then PaletteChanged.
  virtual void SetPalette(const uint32_t* entries, uint32_t count) = 0;
  // Turns the palette image into a grey image.
  virtual void ConvertToL() = 0;
};

class rgIImageDraw {
 public:
  // Width or height -1 stands for the image's; blend asks for source-over with constantAlpha.
  virtual bool Draw(rgIDrawTarget* target, int dx, int dy, int sx, int sy, int width, int height,
                    bool blend, uint8_t constantAlpha) const = 0;
  virtual bool DrawLayered(rgIDrawTarget* window, const int* point, const ImageSize* size, int sx,
                           int sy) const = 0;
  virtual bool HasBorder() const = 0;
  virtual void SetBorderColor(uint32_t color) = 0;
  virtual void ClearBorder() = 0;
  // The surface that draws into this image (a device context on Windows), attached by the
  // user-interface layer, which keeps it alive while attached; null detaches. Not owned.
  virtual void SetDrawTarget(rgIDrawTarget* target) = 0;
  virtual rgIDrawTarget* GetDrawTarget() const = 0;

 protected:
  ~rgIImageDraw() = default;
};

class rgImage : public rgRefCount {
 public:
  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  PixelFormat Format() const { return format_; }
  AlphaMode GetAlphaMode() const { return alphaMode_; }
  void SetAlphaMode(AlphaMode mode) { alphaMode_ = mode; }

  // The embedded metadata record; null for strips. Metadata is not part of an image's pixels, so
  // a const image still hands out its record (whose lazy conversions change nothing visible).
  virtual rgITextInfo* GetTextInfo() const { return nullptr; }
  virtual rgIImageDraw* GetIImageDraw() { return nullptr; }
  virtual const rgIImageDraw* GetIImageDraw() const { return nullptr; }
  virtual rgIImage_L* GetIImage_L() { return nullptr; }
  virtual rgIImage_wL* GetIImage_wL() { return nullptr; }
  virtual rgIImage_fL* GetIImage_fL() { return nullptr; }
  virtual rgIImage_BGRA* GetIImage_BGRA() { return nullptr; }
  virtual rgIImage_wBGRA* GetIImage_wBGRA() { return nullptr; }
  virtual rgIImage_fBGRA* GetIImage_fBGRA() { return nullptr; }
  virtual rgIImage_CLUT* GetIImage_CLUT() { return nullptr; }
  const rgIImage_L* GetIImage_L() const { return const_cast<rgImage*>(this)->GetIImage_L(); }
  const rgIImage_wL* GetIImage_wL() const { return const_cast<rgImage*>(this)->GetIImage_wL(); }
  const rgIImage_fL* GetIImage_fL() const { return const_cast<rgImage*>(this)->GetIImage_fL(); }
  const rgIImage_BGRA* GetIImage_BGRA() const { return const_cast<rgImage*>(this)->GetIImage_BGRA(); }
  const rgIImage_wBGRA* GetIImage_wBGRA() const { return const_cast<rgImage*>(this)->GetIImage_wBGRA(); }
  const rgIImage_fBGRA* GetIImage_fBGRA() const { return const_cast<rgImage*>(this)->GetIImage_fBGRA(); }
  const rgIImage_CLUT* GetIImage_CLUT() const { return const_cast<rgImage*>(this)->GetIImage_CLUT(); }

  virtual const void* GetPixels() const = 0;  // pixel (0, 0)
  virtual void* GetPixels() = 0;
  virtual uint32_t GetStride() const = 0;  // pixels
  virtual uint32_t GetRowCount() const = 0;
  FrameRecord& GetFrame() { return frame_; }
  const FrameRecord& GetFrame() const { return frame_; }

  // Row access in bytes.
  size_t StrideBytes() const { return static_cast<size_t>(GetStride()) * BytesPerPixel(format_); }
  uint8_t* RowBytes(uint32_t y) { return static_cast<uint8_t*>(GetPixels()) + y * StrideBytes(); }
  const uint8_t* RowBytes(uint32_t y) const {
    return static_cast<const uint8_t*>(GetPixels()) + y * StrideBytes();
  }
  // The palette of a format-6 image (null otherwise).
  const uint32_t* Palette() const;

  // A new image of the same size in format (PF_SOURCE keeps this one's), its pixels converted by
  // CopyFrom; null on any failure.
  rgImage* Clone(bool withFrames, bool drawable, int unused, PixelFormat format) const;
  // Converts source's pixels into this existing image of the same size (RG_E_INVALIDARG otherwise)
  // and takes its frame record without links and extra object; the following frames this image
  // had are released. With withFrames the source's following frames are cloned and chained too
  // (their back links stay clear); when one cannot be cloned, the failure (RG_E_OUTOFMEMORY when
  // the image cannot be made) is returned and no following frames are kept. Without it the delay
  // becomes 0.
  EngineResult CopyFrom(const rgImage* source, bool withFrames);
  bool CopyTextInfo(const rgImage* source);

 protected:
  rgImage(uint32_t width, uint32_t height, PixelFormat format);
  ~rgImage() override;

  // Grey/palette switching changes the format of an existing image.
  void SetFormat(PixelFormat format) { format_ = format; }

 private:
  uint32_t width_;
  uint32_t height_;
  PixelFormat format_;
  AlphaMode alphaMode_;
  FrameRecord frame_;
};

// The factory. A format above 6, a drawable request for formats 1, 2, 4 or 5, or an impossible
// size gives null. minStrideBytes and minRows enlarge the buffer for callers that need more room.
rgImage* CreateImage(PixelFormat format, uint32_t width, uint32_t height, bool drawable,
                     int unused = 0, uint32_t minStrideBytes = 0, uint32_t minRows = 0);

// A one-row BGRA image over a caller's array of pixels (not owned); BGRA kernels run over a
// palette through it.
rgImage* CreateBGRAStrip(uint32_t* pixels, uint32_t width);

// One record per band of a parallel operation. Callers may embed it at the start of a larger
// record and give the distance between records.
struct ImageBand {
  rgImage* first;    // first image
  rgImage* second;   // the image whose size is split
  uint32_t firstRow;
  uint32_t endRow;   // exclusive
  void* param;
  EngineResult result;
};

// Fills band records (at byte distance recordSize apart) and returns their count.
uint32_t SplitIntoBands(void* records, size_t recordSize, rgImage* second, rgImage* first,
                        uint32_t minPixels, void* param);
// The largest number of bands SplitIntoBands ever returns.
inline constexpr uint32_t kMaxBands = 128;

// Puts newImage in the place of the image held in slot (the caller's head variable or the previous
// frame's next link), takes over its frame record and links, and releases the old image (the
// caller's reference). The extra object moves with the record: newImage holds the old image's
// reference to it and the old image's record no longer names it. Whatever extra object and
// following frames newImage carried before are released.
void ReplaceInFrameChain(rgImage** slot, rgImage* newImage);

// Lets frame hold previous's palette and metadata record where both images have the same ones
// (both heap or both drawable images for the palette; the same entries, the same fields), so that
// the frames of a long animation do not each carry copies. Either image stays free to change them:
// the image changed takes a copy of its own first.
void ShareSameRecords(rgImage* frame, const rgImage* previous);

// Layout rules, shared with the drawable variants and the tests.
// Stride bytes: (max(width x bpp + 32, minStrideBytes) + 15) & ~15; 0 when the sizes overflow.
uint64_t ComputeStrideBytes(uint32_t width, uint32_t bytesPerPixel, uint32_t minStrideBytes);

// Sanity limits of one pixel buffer: a row of more than 2^31 bytes, more than 2^32 - 1 rows or a
// block of more than 2^40 bytes is refused (the factory returns null, callers report
// RG_E_OUTOFMEMORY). ComputeStrideBytes returns 0 above kMaxStrideBytes.
inline constexpr uint64_t kMaxStrideBytes = uint64_t{1} << 31;
inline constexpr uint64_t kMaxImageBytes = uint64_t{1} << 40;

// Rows allocated and block bytes of a heap image (rows = max(height + 1, minRows), block = stride
// x rows + 32) or a drawable one (rows = max(height, minRows) + 2, block = stride x rows). False
// when the stride is 0 or a limit above is passed.
bool ComputeImageBlock(uint64_t strideBytes, uint32_t height, uint32_t minRows, bool drawable,
                       uint32_t* rows, uint64_t* blockBytes);

// Whether a pixel block of this many bytes fits in the memory the process may still use. The
// kernel grants a block larger than that and kills the process when the pages are touched, so
// every heap picture (decode target, resize, rotation, border, thumbnail, conversion) asks first;
// the factory returns null for a block that cannot fit and callers report RG_E_OUTOFMEMORY.
bool ImageBlockFits(uint64_t blockBytes);
