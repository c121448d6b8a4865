// The per-image pipeline of a batch: LoadAndTransformImage reads one input into a frame chain and
// applies, in this order, the entry's metadata overrides, undithering, resizing, the pixel
// density, sharpening, orientation, colour adjustments, the border and the alpha plane from a
// second file.
//
// LoadAndTransformImage (image, source path, entry, width, height, read-ahead path, abort flag):
//   *image is set to null first and holds the result (first frame of the chain) on success.
//   width and height (may be null) receive the first frame's size after processing.
//   readAhead (may be null or empty) is read by the image loader in the background once the
//   source is decoded. abort (may be null) is the batch's cancel flag: the reads and the resize
//   stop at their next test of it. Returns 0, or the failing step's code with no image.
//
// The batch options come from g_AppSettings; the pixel work is the image core's.
#pragma once
#include <cstdint>

#include "app/Settings.h"
#include "core/foundation/EngineResult.h"
#include "core/image/Image.h"
#include "core/process/Alpha.h"
#include "formats/framework/FileReader.h"

struct InputFileEntry;

// Reads one input and transforms it in the batch order (above).
EngineResult LoadAndTransformImage(rgImage** image, const char16_t* sourcePath,
                                   InputFileEntry* entry, uint32_t* width, uint32_t* height,
                                   const char16_t* readAhead, uint8_t* abort);

// The size a resize by factor gives (factor: the setting, the factor times 100000). RG_OK with
// the new size; RG_NOTHING_TO_DO for the factor 1.0 exactly; RG_E_INVALIDARG for a factor of 0 or
// below, or a size that does not fit in 32 bits. Computed in 64 bits; each side is at least 1.
EngineResult ComputeFactorSize(uint32_t width, uint32_t height, int32_t factor,
                               uint32_t* newWidth, uint32_t* newHeight);

// The size a resize to fit (boxWidth, boxHeight) gives. RG_NOTHING_TO_DO when the size is the
// box's already, or with onlyDown when neither side exceeds the box. Otherwise RG_OK with the box,
// or with keepAspect the largest size of the image's aspect inside it (integer division, as the
// setting has always worked). Computed in 64 bits; each side is at least 1.
EngineResult ComputeFitSize(uint32_t width, uint32_t height, uint32_t boxWidth, uint32_t boxHeight,
                            bool onlyDown, bool keepAspect, uint32_t* newWidth,
                            uint32_t* newHeight);

// Stores a resize factor (times 100000) into the settings; a factor of 0 or below is refused
// (false, the setting unchanged). Pages and presets store the factor through it.
bool SetResizeFactor(AppSettings& settings, int32_t factor);

// The alpha-plane file as the image core's rgIImageSource: the loader decodes the opened file's
// reader into the image the core prepares (scaled and converted to it).
class rgLoaderImageSource final : public rgIImageSource {
 public:
  explicit rgLoaderImageSource(rgIFileReader* reader) : reader_(reader) {}
  EngineResult LoadInto(rgImage* image) override;

 private:
  rgIFileReader* reader_;  // not owned
};

// The undithering strength for a source of bitsPerPixel bits: sigma and threshold.
void UnditherStrength(int32_t bitsPerPixel, float* sigma, uint32_t* threshold);

// The source's bits per pixel as text field 1 holds it ("%d"); 8 when absent or unreadable.
int32_t ReadSourceBitsPerPixel(rgITextInfo* text);

// The title rule: true when title, a file title the reader made, is the end of sourcePath up to
// its last "." (the whole path without one), compared exactly.
bool IsTitleFromFileName(const char16_t* title, const char16_t* sourcePath);
