// Helpers shared by every format test program: running the independent tools (ImageMagick,
// netpbm, Python PIL), temporary folders, file bytes, decoding bytes or files through the format
// registry, writing through a registry writer, making test pictures, reading the PNM/PAM/PFM files
// the tools write and comparing pixels. Each codec's own test kit keeps only what is specific to
// its format and takes the rest from here.
#pragma once
#include <gtest/gtest.h>

// The standard and project headers the test files of the codecs have always had through their kits.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/image/Image.h"
#include "core/pixel/PixelConvert.h"
#include "formats/framework/FileReader.h"
#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/MemoryShare.h"
#include "platform/WString.h"

namespace fmttest {

inline constexpr const char* kConvert = "convert-im6.q16";

// ---- files and tools ----------------------------------------------------------------------------

// Runs command in the shell; its own redirections stand, whatever else it prints goes nowhere.
// True when it exits with 0.
bool RunShell(const std::string& command);
// The standard output of command (its errors dropped), "" when it fails.
std::string Capture(const std::string& command);
bool HaveTool(const std::string& name);
// The Python interpreter that has PIL, or "" when none has (looked up once).
std::string PythonWithPil();

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// The path of name in the "data" folder beside the source file sourceFile (pass __FILE__).
std::string DataPathBeside(const std::string& sourceFile, const std::string& name);
// The bytes of text (NULs included).
std::vector<uint8_t> Bytes(const std::string& text);

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The path of name inside the folder (Sys and Path are the same).
  std::string Sys(const std::string& name) const { return root_ + "/" + name; }
  std::string Path(const std::string& name) const { return root_ + "/" + name; }
  const std::string& Root() const { return root_; }

 private:
  std::string root_;
};

// Switches the writer framework's dithering to 15 bits off for a scope (exact 5-bit channels).
class NoDitherTo15 {
 public:
  NoDitherTo15();
  ~NoDitherTo15();
  NoDitherTo15(const NoDitherTo15&) = delete;
  NoDitherTo15& operator=(const NoDitherTo15&) = delete;

 private:
  uint8_t saved_;
};

// Byte builders.
void Put16BE(std::vector<uint8_t>& v, uint32_t x);
void Put32BE(std::vector<uint8_t>& v, uint32_t x);
void Put16LE(std::vector<uint8_t>& v, uint32_t x);
void Put32LE(std::vector<uint8_t>& v, uint32_t x);
void PutText(std::vector<uint8_t>& v, const std::string& s);

// ---- decoding -----------------------------------------------------------------------------------

// What a decode gave; owns the reader and the image.
struct Decoded {
  EngineResult probe = 0;
  EngineResult info = RG_E_GENERAL;  // until ReadInfo ran
  EngineResult read = RG_E_GENERAL;  // until ReadImage ran
  rgIFileReader* reader = nullptr;
  rgImage* image = nullptr;

  Decoded() = default;
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;
  Decoded(Decoded&& o) noexcept;
  ~Decoded();

  // ReadInfo and ReadImage succeeded (any success code) and there is an image.
  bool Ok() const;
  // Probe, ReadInfo and ReadImage all gave exactly RG_OK and there is an image.
  bool OkExact() const;
  // A text field of the reader ("" when absent).
  std::u16string Field(TextField f) const;

  // The picture as 8-bit BGRA values (B | G << 8 | R << 16 | A << 24), rows top-down: 16-bit
  // samples by their high byte, float samples x 255 rounded and clamped, grey spread to B, G, R,
  // palette images through their palette.
  std::vector<uint32_t> Bgra() const;
  // The samples of a 16-bit image (grey: one per pixel; colour: B, G, R, A per pixel).
  std::vector<uint16_t> Words() const;
  // The samples of a float image (grey: one per pixel; colour: B, G, R, A per pixel).
  std::vector<float> Floats() const;
  // The palette indexes of a palette image, rows top-down.
  std::vector<uint8_t> Indexes() const;
  // The samples of the image row by row without padding, as the image holds them (8-bit formats
  // as bytes, 16-bit as native uint16 pairs of bytes, float as native floats).
  std::vector<uint8_t> Bytes() const;
};

// Puts bytes in a block of exactly their size named name, probes it with entry's probe and creates
// the entry's reader into d. False when that failed (d.probe or d.info tells why).
bool OpenBytes(Decoded& d, const FormatEntry* entry, const std::vector<uint8_t>& bytes,
               const char16_t* name);
// Opens path through OpenImageFile into d (d.probe RG_OK, d.info the result); true on success.
bool OpenFile(Decoded& d, const std::string& path);

// Runs ReadImage on d.reader (after ReadInfo) into an image made for the reader.
void ReadImageInto(Decoded& d, bool allFrames);
// Runs ReadInfo on d.reader and, when that succeeds, ReadImage into an image made for the reader.
void ReadThrough(Decoded& d, bool allFrames);
// Runs ReadInfo on d.reader and, when that succeeds, reads the first frame into a new image of the
// reader's pixel format (asBgra: of PF_BGRA) unless the picture has more than maxPixels pixels
// (then d.read is RG_NOTHING_TO_DO).
void ReadLimited(Decoded& d, bool asBgra, uint64_t maxPixels = UINT64_MAX);

// Probes bytes (held in a block of exactly their size, named name) with entry's probe, creates the
// entry's reader, runs ReadInfo and, when that succeeds, ReadImage (all frames) into an image made
// for the reader. Stops at the first failure.
Decoded DecodeBytes(const FormatEntry* entry, const std::vector<uint8_t>& bytes,
                    const char16_t* name);
// The same, reading the first frame only (ReadImage with allFrames false); an empty input is
// handed over as an empty block.
Decoded DecodeWith(const FormatEntry* entry, const std::vector<uint8_t>& bytes,
                   const char16_t* name = u"test");
// The same through OpenImageFile (format detection by extension, then by content) for a file on
// disk; allFrames is handed to ReadImage.
Decoded DecodeFile(const std::string& path, bool allFrames = true);

// Writes image through the writable entry of the path's extension with the option and colour mask.
EngineResult WriteFile(rgImage* image, const std::string& path, const char16_t* option,
                       ColorFormat mask, uint32_t* bits = nullptr);
// Writes image through the writable entry of extension (all frames of its chain with allFrames);
// the writer's result.
EngineResult WriteWith(const char16_t* extension, rgImage* image, const std::string& path,
                       const char16_t* option, ColorFormat mask, uint32_t* bits = nullptr,
                       bool allFrames = false);

// ---- pictures -----------------------------------------------------------------------------------

// A picture with smooth ramps and hard edges in every channel (alpha 255).
std::vector<uint32_t> TestPattern(uint32_t width, uint32_t height);
// The same picture as width x height x 3 bytes R, G, B.
std::vector<uint8_t> RgbPattern(uint32_t width, uint32_t height);

rgImage* MakeBgraImage(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels,
                       AlphaMode alpha = AM_NONE);
// A palette image; entries behind palette are opaque black (256 in all).
rgImage* MakeClutImage(uint32_t width, uint32_t height, const std::vector<uint8_t>& indexes,
                       const std::vector<uint32_t>& palette);
rgImage* MakeGreyImage(uint32_t width, uint32_t height, const std::vector<uint8_t>& grey);

// ---- PNM / PAM / PFM files of the tools ---------------------------------------------------------

// A picture read from a binary PNM or PAM file (P4, P5, P6, P7).
struct Pnm {
  bool ok = false;
  char kind = 0;  // '4' to '7' of the magic number
  uint32_t width = 0, height = 0, maxval = 0, depth = 0;
  bool hasAlpha = false;
  std::vector<uint32_t> bgra;     // scaled to 0..255
  std::vector<uint32_t> samples;  // unscaled B | G << 8 | R << 16 | A << 24 (maxval <= 255)
  std::vector<uint16_t> raw;      // every sample as stored, in file order
};
Pnm ReadPnm(const std::string& path);

// A picture read from a binary PNM/PAM file (P5, P6 or P7; 8 or 16 bits), samples unscaled,
// channels per pixel as stored (1 to 4), rows top-down.
struct PnmSamples {
  bool ok = false;
  uint32_t width = 0, height = 0, maxval = 0, depth = 0;
  std::vector<uint32_t> samples;  // width x height x depth
};
PnmSamples ReadPnmSamples(const std::string& path);
// The same from the bytes of such a file.
PnmSamples ParsePnmSamples(const std::vector<uint8_t>& bytes);

// A PFM file (grey "Pf" or colour "PF"), rows top-down, channels interleaved.
struct Pfm {
  bool ok = false;
  uint32_t width = 0, height = 0, channels = 0;
  std::vector<float> samples;
};
Pfm ReadPfm(const std::string& path);

// A P6 file of the BGRA pixels (alpha dropped).
void WritePpm(const std::string& path, uint32_t width, uint32_t height,
              const std::vector<uint32_t>& bgra);
// A P7 RGB_ALPHA file of the BGRA pixels.
void WritePam(const std::string& path, uint32_t width, uint32_t height,
              const std::vector<uint32_t>& bgra);
// A P6 (3 channels) or P5 (1 channel) file of 8-bit samples.
void WritePnm(const std::string& path, uint32_t width, uint32_t height, uint32_t channels,
              const std::vector<uint8_t>& samples);

// Decodes path with ImageMagick ("im"), GraphicsMagick ("gm") or Python PIL ("pil") into a PAM
// file at pam: ImageMagick keeps the file's own channels, GraphicsMagick writes RGB without
// alpha (as a PPM), PIL always RGB_ALPHA. False when the tool fails.
bool ToolToPam(const std::string& tool, const std::string& path, const std::string& pam);
// Whether the tool that ToolToPam names is there.
bool HaveDecoder(const std::string& tool);

// ---- comparing ----------------------------------------------------------------------------------

// Counts the pixels where ours and theirs differ under mask, reporting the first as a failure.
size_t CountDifferences(const std::vector<uint32_t>& ours, const std::vector<uint32_t>& theirs,
                        uint32_t width, uint32_t mask, const std::string& what);

// The tool, file and folder helpers, for a codec's kit or test to take in whole with
// `using namespace fmttest::basics;`.
namespace basics {
using fmttest::HaveTool;
using fmttest::PythonWithPil;
using fmttest::ReadFileBytes;
using fmttest::RunShell;
using fmttest::TempDir;
using fmttest::WriteFileBytes;
}  // namespace basics

}  // namespace fmttest
