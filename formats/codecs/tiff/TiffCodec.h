// TIFF files: the "tiff" and "tif" entries, their signature probe, the reader (every page of the
// main IFD chain; strips or tiles; chunky or planar samples; no compression, CCITT fax, LZW,
// PackBits, Deflate, JPEG and SGI LogLuv; 1 to 16-bit integer and 16 to 32-bit float samples; the
// text fields of the ASCII tags, resolution, orientation, EXIF, GPS, IPTC and XMP) and the writer
// (uncompressed, LZW with predictor, JPEG and SGI LogLuv RLE; one strip per page).
#pragma once
#include <cstddef>
#include <cstdint>

#include "formats/codecs/tiff/TiffPrimitives.h"
#include "formats/framework/FileReader.h"
#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatRegistry.h"

// Registers "tiff" (reader and writer) and "tif" (reader only). Called once by RegisterAllFormats.
void RegisterTiffFormat();

// The two entries (filled by RegisterTiffFormat): 0 "tiff", 1 "tif".
const FormatEntry* GetTiffEntry(int index);

// 0 when the data begin with "II" and little-endian 42 or "MM" and big-endian 42; else
// RG_E_UNKNOWNFORMAT.
EngineResult ProbeTiffFile(rgIMemoryShare* source);

rgIFileReader* CreateTiffReader(rgIMemoryShare* source, const FormatEntry* entry);
rgIFileWriter* CreateTiffWriter(const char16_t* path, const FormatEntry* entry);

// The most pages a file may chain: an IFD chain is walked at most this far.
inline constexpr uint32_t kMaxTiffPages = 8192;
// The bytes of ASCII texts, EXIF, GPS, IPTC and XMP blocks taken for all pages of a file
// together, texts that later pages inherit included (an EXIF or GPS IFD counts
// kIfdMetadataCost). Every page's image receives its own copy of its text fields.
inline constexpr uint64_t kMetadataBudget = uint64_t{64} << 20;
inline constexpr uint64_t kIfdMetadataCost = 4096;

class rg_tiff_Reader : public rgFileReaderX {
 public:
  rg_tiff_Reader(rgIMemoryShare* source, const FormatEntry* entry) : rgFileReaderX(source, entry) {}

  // The page number (0 for the first page).
  uint32_t GetPageNumber() const { return pageNumber_; }

 protected:
  ~rg_tiff_Reader() override = default;

  EngineResult ReadHeader(const uint8_t* abortFlag) override;
  EngineResult Decode(rgImage* image, bool reduced, rgIProgress* progress,
                      const uint8_t* abortFlag) override;
  // The page's samples at the densest its compression can code them.
  uint64_t LeastDataBytes(uint32_t width, uint32_t height) const override;

 private:
  struct Chunk;
  struct DecodeState;

  // Parses the IFD at offset (from the TIFF start) and describes the page; *next receives the
  // next-IFD offset (0 when there is none or it cannot be read).
  EngineResult ParseIfd(uint32_t offset, uint32_t* next);
  EngineResult ParseEntry(const uint8_t* entry);
  EngineResult DescribePage();
  // A value of count items of type at the entry: inline or at its offset. False when it lies
  // outside the data or the type is unknown.
  bool ValuePointer(const uint8_t* entry, uint16_t type, uint32_t count, const uint8_t** value,
                    uint64_t* bytes) const;
  // The first value of a BYTE, SHORT or LONG entry (false for another type or no value).
  bool FirstValue(const uint8_t* entry, uint32_t* value) const;
  // Entry i of a SHORT or LONG table (offsets or byte counts).
  uint32_t TableValue(const uint8_t* table, bool isLong, uint32_t i) const;
  void CopyStateTo(rg_tiff_Reader* next) const;
  // Charges a metadata block to the budget of the page chain; false when it is spent.
  bool TakeMetadata(uint64_t bytes);
  void ForgetMetadataBudget();

  EngineResult DecodeChunks(rgImage* image, rgIProgress* progress, const uint8_t* abortFlag);
  EngineResult DecompressChunk(DecodeState& s, const Chunk& c, size_t* consumed);
  EngineResult DecodeJpegChunk(DecodeState& s, const Chunk& c, rgImage* image);
  void FinishChunkRows(DecodeState& s, const Chunk& c);
  void PlaceChunk(DecodeState& s, const Chunk& c, rgImage* image);
  void PlaceRow(DecodeState& s, const uint8_t* src, uint8_t* dst, uint32_t count, int32_t plane);
  void PlaceSubsampledChunk(DecodeState& s, const Chunk& c, rgImage* image);

  // Byte order and value readers.
  ReadU16Fn read16_ = ReadU16LE;
  ReadU32Fn read32_ = ReadU32LE;
  bool bigEndian_ = false;
  uint32_t pageNumber_ = 0;

  // IFD values (defaults set before each IFD is read).
  uint32_t bitsPerSample_ = 1;
  uint32_t samplesPerPixel_ = 1;
  uint32_t planar_ = 1;
  uint32_t predictor_ = 1;
  uint32_t sampleFormat_ = 1;
  uint32_t extraSamples_ = 2;
  uint32_t subsamplingH_ = 2;
  uint32_t subsamplingV_ = 2;
  uint32_t compression_ = 1;
  bool fillOrderReversed_ = false;
  uint32_t rowsPerStrip_ = 0;
  uint32_t faxOptions_ = 0;
  uint32_t jpegOffset_ = 0;  // old-style JPEG stream (tag 513)
  uint32_t jpegLength_ = 0;  // tag 514
  const uint8_t* offsetTable_ = nullptr;  // strip or tile offsets
  uint32_t offsetCount_ = 0;
  bool offsetsLong_ = false;
  const uint8_t* countTable_ = nullptr;   // strip or tile byte counts
  uint32_t countCount_ = 0;
  bool countsLong_ = false;
  uint32_t tileWidth_ = 0;
  uint32_t tileLength_ = 0;
  bool stripped_ = true;
  const uint8_t* colorMap_ = nullptr;     // SHORT values: red, green, blue
  uint32_t paletteEntries_ = 0;
  uint32_t resolutionX_ = 0;
  uint32_t resolutionY_ = 0;
  uint32_t resolutionUnit_ = 2;
  const uint8_t* jpegTables_ = nullptr;  // tag 347
  uint32_t jpegTablesSize_ = 0;
  bool photometricSeen_ = false;
  uint8_t fileModel_ = CM_NOTSET;  // the colour model the file states (JPEG decoding)
  uint64_t* metadataBudget_ = nullptr;  // while ReadHeader walks the chain
};

class rg_tiff_Writer : public rgFileWriterX {
 public:
  rg_tiff_Writer(const char16_t* path, const FormatEntry* entry) : rgFileWriterX(path, entry) {}

 protected:
  ~rg_tiff_Writer() override = default;

  // Writes the image and each frame chained behind it as one page each.
  EngineResult WriteImage(rgImage* image, const char16_t* optionName, ColorFormat flag,
                          uint32_t bitsPerPixel, int32_t optionValue, int32_t passThrough) override;

 private:
  struct Layout;  // how the samples of every page are stored
  struct Page;    // one page on its way out
  EngineResult WritePage(rgImage* image, const Layout& layout, int32_t quality,
                         uint64_t* nextIfdField);
  // The steps of a page, in order.
  static void ChooseBilevel(Page& page);
  EngineResult StartIfd(Page& page, uint64_t nextIfdField);
  static void GatherValues(Page& page);
  static EngineResult CompressJpegStrip(Page& page, int32_t quality);
  static EngineResult PlaceValues(Page& page);
  static EngineResult ListEntries(Page& page);
  bool WriteIfd(const Page& page);
  bool WriteValues(const Page& page);
  EngineResult WriteStrip(Page& page, int32_t quality, uint64_t* byteCount);
  EngineResult FinishPage(const Page& page, uint64_t byteCount, uint64_t* nextIfdField);
  EngineResult WritePixels(rgImage* image, const Layout& layout, int32_t quality,
                           uint64_t* byteCount);
};

// ---- SGI LogLuv (shared by the reader and the writer) ---------------------------------------

// Luminance to the 16-bit log value and back.
uint16_t LogL16FromY(float y);
float LogL16ToY(uint16_t p);
// Linear R, G, B to a LogLuv32 pixel (16-bit log luminance, then the u and v bytes) and back.
uint32_t LogLuv32FromRGB(float r, float g, float b);
void LogLuv32ToRGB(uint32_t p, float* r, float* g, float* b);

// LogLuv 24: a 10-bit log luminance (bits 14 to 23) and a 14-bit index into the grid of
// chromaticity cells (bits 0 to 13); in the file, three bytes per pixel, most significant first.
// The 10-bit log value to luminance (0 for 0).
float LogL10ToY(uint32_t le);
// The chromaticity (u', v') at the centre of cell index; an index past the grid gives the
// neutral chromaticity and false.
bool LogLuv24Chromaticity(uint32_t index, float* u, float* v);
// A 24-bit pixel to linear R, G, B.
void LogLuv24ToRGB(uint32_t p, float* r, float* g, float* b);

// Run-length coding of one row of count pixels of bytesPerPixel (2 or 4) bytes, stored as
// native 16-bit or 32-bit values: each byte plane, most significant first, as runs and literal
// groups. EncodeLogLuvRow writes at most LogLuvRowBound bytes and returns the count.
inline size_t LogLuvRowBound(size_t count, uint32_t bytesPerPixel) {
  return bytesPerPixel * (count + count / 127 + 2);
}
size_t EncodeLogLuvRow(uint8_t* out, const void* pixels, size_t count, uint32_t bytesPerPixel);
// Decodes one row; pixels are zeroed first. Returns the input bytes used. complete (if given)
// tells whether the input held every byte of the row's planes.
size_t DecodeLogLuvRow(void* pixels, size_t count, uint32_t bytesPerPixel, const uint8_t* in,
                       size_t inputLength, bool* complete = nullptr);

// Half and 24-bit floats (TIFF sample format 3 with 16 or 24 bits) to single precision.
float HalfToFloat(uint16_t h);
float Float24ToFloat(uint32_t v);
