// IPTC-IIM records (application record 2) and the Photoshop image resources ("8BIM" blocks) that
// carry them, with EXIF, in JPEG APP13 segments, PSD files and TIFF tags.
//
// Readers never fail: records or blocks that do not fit the data end the walk and leave the
// fields they would have set as they were.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/text/TextInfo.h"
#include "platform/File.h"

class rgImage;

TextField IptcFieldForDataset(uint8_t dataset);  // 38: none
uint8_t IptcDatasetForField(TextField field);    // 0xFF: none; fields 18-25 give 25

// Returns the position reached.
const uint8_t* ReadIptcBlock(rgFileTextInfo* reader, const uint8_t* begin, const uint8_t* end);

// Bytes of the records; texts are narrowed to Windows-1252 and each is cut at 65,535 bytes.
size_t IptcBlockSize(rgITextInfo* info);
size_t IptcBlockSize(const rgImage* image);
// Writes the records into a buffer of IptcBlockSize bytes; returns the bytes written.
size_t WriteIptcRecords(uint8_t* buffer, rgITextInfo* info);
// Writes the records to an open file; false when the file write failed.
bool WriteIptcBlock(plat::File* file, const rgImage* image);

// Walks "8BIM" blocks and hands the last EXIF (1058), IPTC (1028) and XMP (1060) payloads to
// their readers. With takeProfile the last colour profile (1039) becomes the reader's when its
// bytes make a plausible profile (a PSD file's; a JPEG file has its own segments for it).
void ReadPhotoshopResources(rgFileTextInfo* reader, const uint8_t* begin, const uint8_t* end,
                            bool takeProfile = false);
// Bytes of the resource blocks WritePhotoshopResources writes (0: none).
size_t PhotoshopResourcesSize(rgITextInfo* info);
// Writes the resource blocks into a buffer of PhotoshopResourcesSize bytes.
size_t WritePhotoshopResourceBlocks(uint8_t* buffer, rgITextInfo* info);
// Writes the resource blocks to an open file; false when the file write failed.
bool WritePhotoshopResources(plat::File* file, const rgImage* image);
