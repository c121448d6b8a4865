// The reader interface through which every format is read, and its shared implementation.
//
// A format's reader (rg_<key>_Reader) derives from rgFileReaderX and supplies two operations:
// ReadHeader, which validates the file and fills the common fields below, and Decode, which
// writes the pixels into a prepared image. rgFileReaderX turns them into ReadInfo (header and
// file metadata as text fields) and ReadImage (pixels in the caller's image, with palette
// clean-up, conversion of non-RGB colour models, scaling to the caller's size and the following
// frames or pages as a frame chain).
#pragma once
#include <atomic>
#include <cstdint>

#include "core/foundation/EngineResult.h"
#include "core/foundation/RefCount.h"
#include "core/image/Image.h"
#include "core/text/TextInfo.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/MemoryShare.h"
#include "formats/framework/Progress.h"

// True when an abort flag is given and set. The flag is written by another thread.
inline bool IsAbortSet(const uint8_t* abortFlag) {
  return abortFlag != nullptr &&
         std::atomic_ref<uint8_t>(*const_cast<uint8_t*>(abortFlag)).load(std::memory_order_relaxed) != 0;
}

// Sanity limits of the image size any file may declare: each side at most 2^24 pixels and at most
// 2^31 pixels in all. With them every size product the engine forms (pixels x 16 bytes, rows x
// stride, a 64-bit block size) stays far inside 64 bits.
inline constexpr uint64_t kMaxImageSide = uint64_t{1} << 24;
inline constexpr uint64_t kMaxImagePixels = uint64_t{1} << 31;

// 0 when width and height are both 1..kMaxImageSide and their product at most kMaxImagePixels;
// otherwise RG_E_CORRUPT (a corrupt or hostile header). Readers call it on the sizes they read, and
// the framework checks every reader's size again before allocating.
EngineResult CheckImageDimensions(uint64_t width, uint64_t height);

class rgIFileReader : public rgRefCount, public rgFileTextInfo {
 public:
  virtual const char16_t* GetFileName() const = 0;
  virtual uint32_t GetFileSize() const = 0;
  virtual uint32_t GetWidth() const = 0;
  virtual uint32_t GetHeight() const = 0;
  // The file's bit depth (1, 4, 8, 24 ...), shown as text field 1.
  virtual uint32_t GetBitsPerPixel() const = 0;
  // The PixelFormat that Decode produces.
  virtual PixelFormat GetPixelFormat() const = 0;
  virtual AlphaMode GetAlphaMode() const = 0;
  virtual uint8_t GetColorModel() const = 0;
  // Minimum row stride in bytes and row count that Decode needs in its target (0 = natural).
  virtual uint32_t GetMinStride() const = 0;
  virtual uint32_t GetMinRows() const = 0;
  // A cheaper decode at a reduced size.
  virtual bool CanReduce() const = 0;
  virtual uint32_t GetReducedWidth() const = 0;
  virtual uint32_t GetReducedHeight() const = 0;

  // Reads the header and the file's metadata into the reader's text fields.
  virtual EngineResult ReadInfo(const uint8_t* abortFlag) = 0;
  // Decodes into image (which must exist; its size and format may differ from the file's), with
  // the following frames or pages chained behind it when allFrames is set.
  virtual EngineResult ReadImage(rgImage* image, bool allFrames, rgIProgress* progress,
                                 const uint8_t* abortFlag) = 0;
  virtual const FrameRecord& GetFrameRecord() const = 0;
  // The reader of the next frame or page of the same file, or null (no reference is added).
  virtual rgIFileReader* GetNextFrame() const = 0;

 protected:
  ~rgIFileReader() override = default;
};

class rgFileReaderX : public rgIFileReader {
 public:
  const char16_t* GetFileName() const override;
  uint32_t GetFileSize() const override;
  uint32_t GetWidth() const override { return width_; }
  uint32_t GetHeight() const override { return height_; }
  uint32_t GetBitsPerPixel() const override { return bitsPerPixel_; }
  PixelFormat GetPixelFormat() const override { return pixelFormat_; }
  AlphaMode GetAlphaMode() const override { return alphaMode_; }
  uint8_t GetColorModel() const override { return colorModel_; }
  uint32_t GetMinStride() const override { return minStride_; }
  uint32_t GetMinRows() const override { return minRows_; }
  bool CanReduce() const override;
  uint32_t GetReducedWidth() const override { return reducedWidth_; }
  uint32_t GetReducedHeight() const override { return reducedHeight_; }

  // RG_E_CORRUPT for an empty source; fields 3 "None", 0 path, 5 file time, 6 file size; then
  // ReadHeader (its failure returned as it is); then the size check (RG_E_CORRUPT), the default
  // pixel format and colour model, fields 1 and 2, and field 7 from the file title when absent.
  EngineResult ReadInfo(const uint8_t* abortFlag) override;
  EngineResult ReadImage(rgImage* image, bool allFrames, rgIProgress* progress,
                         const uint8_t* abortFlag) override;
  const FrameRecord& GetFrameRecord() const override { return frame_; }
  rgIFileReader* GetNextFrame() const override { return nextFrame_; }

  const FormatEntry* GetEntry() const { return entry_; }
  rgIMemoryShare* GetSource() const { return source_; }

 protected:
  // Takes a reference on source; stores the entry's description as text field 4 without copying.
  rgFileReaderX(rgIMemoryShare* source, const FormatEntry* entry);
  ~rgFileReaderX() override;

  // Validates the file: RG_E_UNKNOWNFORMAT not this format, RG_E_CORRUPT corrupt, RG_E_UNSUPPORTED
  // unsupported variant. Sets width_, height_, bitsPerPixel_ and whatever else differs from the
  // defaults; multi-frame formats build the nextFrame_ chain and fill each reader's frame_.
  virtual EngineResult ReadHeader(const uint8_t* abortFlag) = 0;
  // Writes every row of image (full size, or the reduced size when reduced is set) in
  // pixelFormat_; gives palette images their palette; reports progress when given; polls the
  // abort flag between rows and stops when it is set (returning 0 or RG_E_CANCELLED).
  virtual EngineResult Decode(rgImage* image, bool reduced, rgIProgress* progress,
                              const uint8_t* abortFlag) = 0;
  // Whether the picture's data lie in this reader's own bytes. A picture that claims far more
  // than those bytes could ever hold is then refused before it is decoded (see ReadOneFrame).
  // Readers whose pixels come from elsewhere (separate sample files, a library that renders the
  // picture at any size) answer no.
  virtual bool PixelsComeFromSource() const { return true; }
  // The fewest bytes of this reader's data that any valid encoding of a width x height picture
  // needs (the format's most compact coding: the shortest code per block, row or strip), and the
  // bytes that hold this frame's data (the whole file unless the reader knows better). The
  // default least count is unbounded: formats that can pack more than 64 decoded bytes into one
  // byte of file say how much more.
  virtual uint64_t LeastDataBytes(uint32_t /*width*/, uint32_t /*height*/) const {
    return UINT64_MAX;
  }
  virtual uint64_t HeldDataBytes() const { return Size(); }

 public:
  // Decoded pictures up to this many bytes are always decoded, however short the file: the
  // memory they take stays small whatever the header claims.
  static constexpr uint64_t kAlwaysDecodedBytes = uint64_t{64} << 20;
  // False when decoding a width x height picture (the full or the reduced size) in this
  // reader's pixel format would fill far more memory than the reader's data can account for
  // (the memory of its image as laid out, spare bytes of every row included):
  // more than kAlwaysDecodedBytes, more than 64 bytes per held byte, and more than the held
  // bytes can code at the format's most compact (LeastDataBytes of the full picture, whatever
  // size is decoded). A damaged file within those bounds decodes as far as its data go.
  bool DecodedSizeIsPlausible(uint32_t width, uint32_t height) const;

 protected:

  // The file's bytes.
  const uint8_t* Data() const { return source_ ? source_->GetData() : nullptr; }
  uint32_t Size() const { return source_ ? source_->GetSize() : 0; }

  // Chains next (which must carry its own reference, handed over here) as the next frame.
  void SetNextFrame(rgIFileReader* next);

  const FormatEntry* entry_;
  rgIMemoryShare* source_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t bitsPerPixel_ = 0;
  uint32_t reducedWidth_ = 0;
  uint32_t reducedHeight_ = 0;
  uint32_t minStride_ = 0;
  uint32_t minRows_ = 0;
  PixelFormat pixelFormat_ = PF_SOURCE;  // 7 until ReadHeader sets it
  uint8_t colorModel_ = CM_NOTSET;       // 9 until ReadHeader sets it
  AlphaMode alphaMode_ = AM_NONE;
  uint32_t hasPalette_ = 0;              // non-zero when the file holds a colour palette
  uint32_t reserved_ = 0;                // (beside hasPalette_: no padding in a per-frame object)
  rgIFileReader* nextFrame_ = nullptr;   // one reference held
  FrameRecord frame_ = {};

 private:
  // A pixel format still unset becomes palette (with a palette or a grey model) or BGRA; an
  // unset colour model becomes RGB.
  void ApplyDefaults();
  // One frame (no following frames).
  EngineResult ReadOneFrame(rgImage* image, rgIProgress* progress, const uint8_t* abortFlag);
};

// The file title of path: start just behind the last "/", end at the last "." after
// start (the end of the path when there is none or when it is the name's first character). A
// title "." (the name "..") takes one more character. Offsets in UTF-16 units.
void GetFileTitleRange(const char16_t* path, size_t* start, size_t* end);

// The highest palette index in use in a palette image (and its following frames with allFrames);
// 255 when a frame has no palette. Without keepIndexes, unused entries of a palette shared by all
// walked frames are squeezed out when that saves bits (the image is then rewritten).
uint8_t CountPaletteColors(rgImage* image, bool keepIndexes, bool allFrames);

// True when palette is the grey ramp 0..255 and no entry is transparent (alpha below 255), unless
// the image has no alpha at all (mode 0), whose palette alpha bytes carry nothing.
bool IsOpaqueGreyPalette(const uint32_t* palette, AlphaMode mode);

// An image for reader's frame: the reader's format (with drawable, 16-bit and float formats fall
// back to 8-bit BGRA or grey), its full size or, with reduced and a reader that can reduce, its
// reduced size. RG_E_UNKNOWNFORMAT for a reader of zero size, RG_E_CORRUPT for a size beyond the
// limits, RG_E_OUTOFMEMORY when the image cannot be made.
EngineResult CreateImageForReader(rgIFileReader* reader, rgImage** image, bool drawable,
                                  bool reduced);
