// Portable network graphics: the "png" entry, its signature probe, the reader (every colour type
// and bit depth, Adam7 interlacing, transparency, text and XMP metadata, animated PNG frames as a
// chain of readers) and the writer (palette, grey and colour formats with 8 and 16 bits, a filter
// per row chosen by byte sums or by trial compression, animated PNG).
#pragma once
#include <cstddef>
#include <cstdint>

#include "formats/framework/FileReader.h"
#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatRegistry.h"

typedef struct z_stream_s z_stream;
namespace png {
struct FrameRows;
}

// Registers "png" (reader and writer) into the process-wide registry. Called once by
// RegisterAllFormats; calling it again changes nothing.
void RegisterPngFormat();
// The most image data one IDAT or fdAT chunk holds (a chunk's length must stay below 2^31);
// longer streams continue in further chunks. Tests set a small limit; 0 restores the default.
void SetPngChunkLimitForTesting(size_t limit);
const FormatEntry* GetPngEntry();

// 0 when the source holds at least 22 bytes and begins with 89 50 4E 47 0D 0A 1A 0A, else
// RG_E_UNKNOWNFORMAT.
EngineResult ProbePngFile(rgIMemoryShare* source);
// A new reader over source (reference count 1), or null when out of memory. Also used for the
// further frames of an animated file and by the icon reader for PNG-compressed icons.
rgIFileReader* CreatePngReader(rgIMemoryShare* source, const FormatEntry* entry);
rgIFileWriter* CreatePngWriter(const char16_t* path, const FormatEntry* entry);

// The text field of a tEXt or iTXt keyword (compared without regard to ASCII case) from the
// keyword table below, or 38 when the keyword is not in it.
TextField MapPngTextKeyword(const char* keyword);

// The keyword table the reader and the writer share, in the order the writer writes it.
struct PngTextKeyword {
  const char* keyword;
  TextField field;
};
inline constexpr size_t kPngTextKeywordCount = 6;
extern const PngTextKeyword kPngTextKeywords[kPngTextKeywordCount];

// CRC-32 of a chunk (reflected polynomial 0xEDB88320, initial value and final complement
// 0xFFFFFFFF) over the four type bytes followed by length bytes of data.
uint32_t ComputePngChunkCrc(const uint8_t type[4], const uint8_t* data, size_t length);

// The five row filters. raw and prior point at rows of rowBytes bytes that are preceded by at
// least bpp bytes of zeros (the pixels left of the row). out receives rowBytes filtered bytes.
// filter: 0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth; any other value writes nothing.
void FilterPngRow(uint32_t filter, uint8_t* out, const uint8_t* raw, const uint8_t* prior,
                  size_t rowBytes, uint32_t bpp);
// Tries the five filters on the row and writes the best one's type into out[0] and the filtered
// row behind it. With a trial stream each candidate is fed to a copy of the live deflate stream
// and the smallest output wins; without one the smallest sum of the filtered bytes' magnitudes
// (each byte read as a signed difference, so 255 counts 1) wins.
// Ties go to the lower filter type. The live stream is not changed.
void ChoosePngRowFilter(z_stream* trial, uint8_t* out, const uint8_t* raw, const uint8_t* prior,
                        size_t rowBytes, uint32_t bpp);

class rg_png_Reader : public rgFileReaderX {
 public:
  rg_png_Reader(rgIMemoryShare* source, const FormatEntry* entry) : rgFileReaderX(source, entry) {}

  uint8_t GetColorType() const { return colorType_; }
  uint8_t GetBitDepth() const { return bitDepth_; }
  uint8_t GetInterlace() const { return interlace_; }
  uint32_t GetSequenceNumber() const { return sequence_; }
  uint32_t GetFrameNumber() const { return frameNumber_; }

 protected:
  ~rg_png_Reader() override = default;

  EngineResult ReadHeader(const uint8_t* abortFlag) override;
  EngineResult Decode(rgImage* image, bool reduced, rgIProgress* progress,
                      const uint8_t* abortFlag) override;
  // Deflate packs at most 1032 filtered bytes into one byte: a picture of flat colour takes
  // little more than a thousandth of its filtered size.
  uint64_t LeastDataBytes(uint32_t width, uint32_t height) const override;

 private:
  struct WalkState;
  void ReadTextChunk(const uint8_t* data, uint32_t length, bool international);
  EngineResult ReadFrameControl(WalkState& walk, const uint8_t* data);
  // Sets the pixel description from the colour type, bit depth and transparency.
  void DescribePixels();
  // Takes the header values of the first reader (a further frame of the same file).
  void CopyHeaderFrom(const rg_png_Reader& first);
  // Bytes of filtered data (filter bytes included) the frame needs, or a width x height picture
  // of its pixel layout; 0 when the size is invalid.
  uint64_t FilteredSize() const { return FilteredSize(width_, height_); }
  uint64_t FilteredSize(uint32_t width, uint32_t height) const;

  uint8_t colorType_ = 0;
  uint8_t bitDepth_ = 0;
  uint8_t interlace_ = 0;
  bool headerSeen_ = false;
  bool animated_ = false;  // the frame was described by an fcTL chunk behind an acTL
  const uint8_t* palette_ = nullptr;
  uint32_t paletteCount_ = 0;
  const uint8_t* transparency_ = nullptr;
  uint32_t transparencyLength_ = 0;
  uint32_t sequence_ = 0;
  // Where decoding this frame starts looking for its data: the file's first chunk, or the
  // frame's own fcTL, so that frame after frame does not walk the file from its start again.
  uint32_t walkStart_ = 8;
  uint32_t frameNumber_ = 0;
  uint64_t compressedBytes_ = 0;  // image data that may belong to this frame (an upper bound)
};

class rg_png_Writer : public rgFileWriterX {
 public:
  rg_png_Writer(const char16_t* path, const FormatEntry* entry) : rgFileWriterX(path, entry) {}

 protected:
  ~rg_png_Writer() override = default;

  EngineResult WriteImage(rgImage* image, const char16_t* optionName, ColorFormat flag,
                          uint32_t bitsPerPixel, int32_t optionValue, int32_t passThrough) override;
  // Clear palette entries are kept (tRNS).
  bool PaletteKeepsTransparency() const override { return true; }

 private:
  bool WriteChunk(const char type[5], const uint8_t* data, size_t length);
  // The iCCP chunk of image's colour profile when it describes pixels of the IHDR colour type;
  // nothing otherwise. RG_E_OUTOFMEMORY when the chunk cannot be built.
  EngineResult WriteProfileChunk(const rgImage* image, uint8_t colorType);

  // Image data written as it comes, in chunks of one type (IDAT, or fdAT with a sequence
  // number): a chunk's length is written when it is closed, and a chunk that reaches the chunk
  // limit is closed and the data continue in the next.
  struct ChunkRun {
    const char* type = nullptr;
    uint32_t* sequence = nullptr;  // fdAT: the next sequence number; IDAT: null
    int64_t lengthAt = -1;         // where the open chunk's length goes; -1 while none is open
    size_t data = 0;               // bytes of the stream in the open chunk
    uint32_t crc = 0;
  };
  EngineResult PutChunkData(ChunkRun* run, const uint8_t* bytes, size_t length);
  bool OpenChunk(ChunkRun* run);
  bool CloseChunk(ChunkRun* run);

  // The phases of WriteImage (PngWriter.cpp): the plan of the canvas, the frames and their
  // palette, then the chunks before the image data, then each frame.
  struct Plan;
  struct FrameLoop;
  struct FramePicture;
  EngineResult PlanCanvas(Plan& plan);
  EngineResult MakeCanvasImage(Plan& plan);
  EngineResult PlanPalette(Plan& plan);
  EngineResult PlanFirstDisposal(Plan& plan);
  EngineResult WriteLeadingChunks(const Plan& plan);
  EngineResult WriteTextChunks(rgITextInfo* info);
  EngineResult WriteFrame(Plan& plan, FrameLoop& loop, rgImage* frame);
  EngineResult PrepareFrame(Plan& plan, FrameLoop& loop, rgImage* frame, FramePicture* picture,
                            bool* skip);
  void WriteFrameControl(const Plan& plan, FrameLoop& loop, const rgImage* frame,
                         const FramePicture& picture);
  EngineResult WriteFrameData(const Plan& plan, FrameLoop& loop, const FramePicture& picture);
  EngineResult WriteShorterStream(const png::FrameRows& rows, size_t trialBytes, int64_t runStart,
                                  const ChunkRun& runAtStart, uint32_t sequenceAtStart,
                                  ChunkRun* run, uint32_t* sequence);
};
