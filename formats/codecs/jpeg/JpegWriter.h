// The JPEG writer: compression with libjpeg (baseline, progressive or arithmetic coded, by quality
// or to a target size in KB) with the image's metadata as COM, EXIF (APP1), XMP (APP1),
// Photoshop-resource (APP13) and colour-profile (APP2) markers. The TIFF writer uses it for its JPEG strips.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/foundation/ColorFormat.h"
#include "core/foundation/EngineResult.h"
#include "core/image/Image.h"
#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatRegistry.h"
#include "platform/File.h"
#include "platform/WString.h"

// The writer options of the "jpg" entry (NUL-separated, ended by an empty name), their colour
// masks and parameter kinds.
extern const char16_t kJpegWriterOptions[];
extern const uint32_t kJpegWriterColorMasks[6];
extern const uint8_t kJpegWriterParamKinds[6];

// Gives the "jpg" entry its writer factory and option tables.
void AttachJpegWriter(FormatEntry* entry);

// The factory of the "jpg" entry: the writer and its output file (null when out of memory).
rgIFileWriter* CreateJpegWriter(const char16_t* path, const FormatEntry* entry);

// Where the compressed bytes go: a function that takes them all or fails. outOfMemory is set by
// sinks that fail for lack of memory, so that the failure reads as RG_E_OUTOFMEMORY.
struct JpegSink {
  bool (*write)(void* context, const void* data, size_t size);
  void* context;
  bool outOfMemory;
};

// A growing memory buffer as a sink (the size search compresses into memory).
struct JpegMemoryBuffer {
  uint8_t* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
};
bool WriteJpegMemory(void* context, const void* data, size_t size);
void FreeJpegMemory(JpegMemoryBuffer* buffer);

// One compression of image into sink. flag is 0x100 (grey, one component) or 0x4000 (RGB, three
// components) and the image must offer 8-bit grey or 8-bit BGRA pixels (else RG_E_COLORFORMAT,
// before libjpeg is touched). quality 1..100. With withMetadata the comment, EXIF, XMP and
// Photoshop resources (IPTC) of the image's text fields are written as markers, and its colour
// profile as APP2 segments when the profile describes the output (grey or RGB). A libjpeg error
// ends the compression: RG_E_WRITE for a failed write, RG_E_OUTOFMEMORY for lack of memory,
// RG_E_UNSUPPORTED for a coding the library was built without, RG_E_GENERAL for any other (such as
// a size libjpeg refuses). Library warnings are counted, never printed. With noVerticalSubsampling
// the colour components keep every row (luminance sampled 2 x 1 instead of 2 x 2).
EngineResult CompressJpeg(const JpegSink* sink, const rgImage* image, ColorFormat flag,
                          int quality, bool arithmetic, bool progressive, bool withMetadata,
                          bool noVerticalSubsampling = false);

// Routes libjpeg's messages (warnings and traces) of an error manager into our own handling:
// they are counted in num_warnings and never printed. CompressJpeg installs it with its own
// error exit.
struct jpeg_error_mgr;
void QuietJpegMessages(jpeg_error_mgr* error);

// The warnings libjpeg raised during the last compression on this thread (for tests).
uint32_t LastJpegWarningCount();

// The qualities the last size search on this thread tried, in order, and the one it wrote.
struct JpegSizeSearchTrace {
  int qualities[16];
  int count;
  int chosen;
};
const JpegSizeSearchTrace& LastJpegSizeSearch();

// A marker holds at most 65,533 payload bytes: a longer comment is cut, a longer EXIF, XMP or
// resource block is left out (the rest of the file is written as usual).
inline constexpr size_t kJpegMaxMarkerPayload = 65533;

class rg_jpeg_Writer : public rgFileWriterX {
 public:
  rg_jpeg_Writer(const char16_t* path, const FormatEntry* entry);
  // A writer over a file another writer owns (the TIFF writer's JPEG strip); path decides the
  // TIFF mode as for the normal writer.
  rg_jpeg_Writer(plat::File* borrowed, const char16_t* path, const FormatEntry* entry);

  // Writes image with the option name and quality as WriteImage does, without the colour-format
  // choice of Write (the TIFF writer has already prepared the image).
  EngineResult WriteStream(rgImage* image, const char16_t* optionName, ColorFormat flag,
                           int32_t optionValue) {
    return WriteImage(image, optionName, flag, 0, optionValue, 0);
  }

 protected:
  ~rg_jpeg_Writer() override = default;

  EngineResult WriteImage(rgImage* image, const char16_t* optionName, ColorFormat flag,
                          uint32_t bitsPerPixel, int32_t optionValue,
                          int32_t passThrough) override;

 private:
  static bool WriteToOutput(void* context, const void* data, size_t size);
  EngineResult CompressToOutput(rgImage* image, ColorFormat flag, int quality, bool arithmetic,
                                bool progressive, bool withMetadata);
  EngineResult WriteToSize(rgImage* image, ColorFormat flag, uint64_t targetBytes,
                           bool arithmetic, bool progressive, bool withMetadata);

  plat::WString path_;
};
