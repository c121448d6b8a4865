// EXIF blocks: a TIFF header, IFD0 with a few ASCII tags and the orientation, the EXIF sub-IFD
// with the camera settings and the GPS IFD. Readers fill the text fields; writers build a block
// from an image's text fields (always little-endian).
//
// Readers never fail: whatever lies outside the block or does not parse is passed over and the
// fields it would have set keep their values.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/text/TextInfo.h"
#include "formats/codecs/tiff/TiffPrimitives.h"

class rgImage;

// EXIF sub-IFD tags that carry text fields, with their TIFF types.
struct ExifTagRow {
  uint16_t tag;
  uint16_t type;
  TextField field;
};
extern const ExifTagRow kExifTagTable[11];  // ends with tag 0

inline constexpr uint16_t kExifTagDateTimeOriginal = 36867;  // written and read
inline constexpr uint16_t kExifTagDateAlternative = 34867;   // read only (older files)

void ReadExifBlock(rgFileTextInfo* reader, const uint8_t* begin, const uint8_t* end);
// One IFD at ifdStart inside [base, end). Offsets are relative to base (the TIFF header).
void ReadExifIfd(rgFileTextInfo* reader, const uint8_t* base, const uint8_t* ifdStart,
                 const uint8_t* end, ReadU16Fn read16, ReadU32Fn read32);
void ReadExifSubIfd(rgFileTextInfo* reader, const uint8_t* base, const uint8_t* ifdStart,
                    const uint8_t* end, ReadU16Fn read16, ReadU32Fn read32);
void ReadGpsIfd(rgFileTextInfo* reader, const uint8_t* base, const uint8_t* ifdStart,
                const uint8_t* end, ReadU16Fn read16, ReadU32Fn read32);

// What a JPEG's EXIF block states besides the text fields, as independent validators require
// of it: the resolution in IFD0 (XResolution, YResolution, ResolutionUnit in inches,
// YCbCrPositioning) and, in the EXIF IFD, ComponentsConfiguration, FlashpixVersion, ColorSpace
// (sRGB) and the image's size (PixelXDimension, PixelYDimension). These tags are added only to a
// block that the text fields already call for.
struct ExifJpegTags {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t densityX = 72;  // pixels per inch
  uint32_t densityY = 72;
  bool grey = false;       // one component: ComponentsConfiguration is Y only
};

// Sizes in bytes of what the writers produce (0: nothing to write).
size_t ExifBlockSize(const rgImage* image);
size_t ExifSubIfdSize(const rgImage* image);
size_t GpsIfdSize(const rgImage* image);
size_t ExifBlockSize(rgITextInfo* info);
size_t ExifSubIfdSize(rgITextInfo* info);
size_t GpsIfdSize(rgITextInfo* info);

// Write into a buffer of the size above; return the bytes written. offset is the buffer's
// position relative to the TIFF header, the base of all offsets.
size_t WriteExifBlock(uint8_t* buffer, const rgImage* image);
size_t WriteExifSubIfd(uint8_t* buffer, uint32_t offset, const rgImage* image);
size_t WriteGpsIfd(uint8_t* buffer, uint32_t offset, const rgImage* image);
size_t WriteExifBlock(uint8_t* buffer, rgITextInfo* info);
size_t WriteExifSubIfd(uint8_t* buffer, uint32_t offset, rgITextInfo* info);
size_t WriteGpsIfd(uint8_t* buffer, uint32_t offset, rgITextInfo* info);

// The same block with the tags of a JPEG file added (jpeg may be null: the plain block).
size_t ExifBlockSize(rgITextInfo* info, const ExifJpegTags* jpeg);
size_t WriteExifBlock(uint8_t* buffer, rgITextInfo* info, const ExifJpegTags* jpeg);
