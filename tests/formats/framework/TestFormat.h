// A small test-only format ("tst" files) with a reader whose pixels are known, a second
// signature ("tsu") for detection across formats, and a recording writer ("tsw"), so that the
// framework is tested without real codecs.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/image/Image.h"
#include "formats/framework/FileReader.h"
#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatRegistry.h"
#include "platform/WString.h"

namespace tst {

// Palettes a "tst" file may carry.
enum PaletteKind : uint8_t {
  kNoPalette = 0,
  kGreyRamp = 1,            // B = G = R = i, alpha 255
  kGreyRampTransparent = 2, // the grey ramp, entry 0 fully transparent
  kColour = 3,              // entry i = (i, 255 - i, i / 2), alpha 255
};

// What a "tst" file declares. Every frame repeats the same header.
struct Recipe {
  uint32_t width = 4;
  uint32_t height = 3;
  uint8_t pixelFormat = PF_SOURCE;  // 7: left to the framework's default
  uint8_t colorModel = CM_NOTSET;
  uint8_t bits = 24;
  uint8_t alphaMode = AM_NONE;
  uint8_t palette = kNoPalette;
  uint8_t failFrame = 0;  // 1-based frame whose data run out after one row (0: none)
  uint32_t frames = 1;
  int32_t delay = 0;
  uint32_t reducedWidth = 0;
  uint32_t reducedHeight = 0;
  uint32_t minStride = 0;
  uint32_t minRows = 0;
  bool withTitle = false;  // the header carries the title "Inner title"
};

// The bytes of a file. magic is "TST1" (the "tst" format) or "TSU1" (the "tsu" format).
std::vector<uint8_t> Make(const Recipe& recipe, const char* magic = "TST1");

// The value the reader writes for pixel (x, y) of frame f: for 8-bit BGRA the bytes
// (x, y, f, 255) as B, G, R, A (all & 255); for palette and grey images an index / sample of
// (x + y + f) masked to the bit depth (8 bits at most).
uint8_t SampleOf(uint32_t x, uint32_t y, uint32_t f, uint32_t bits);
uint32_t PaletteEntry(uint8_t kind, uint32_t i);

// Counts of the reader's work since the last Reset.
struct ReaderLog {
  uint32_t decodes = 0;
  bool lastReduced = false;
  uint32_t lastTargetWidth = 0;
  uint32_t lastTargetHeight = 0;
  bool lastTargetWasCaller = false;
};
ReaderLog& Log();

// What the writer's WriteImage received.
struct WriteRecord {
  uint32_t calls = 0;
  std::u16string option;
  ColorFormat flag = 0;
  uint32_t bits = 0;
  PixelFormat format = PF_SOURCE;
  AlphaMode alpha = AM_NONE;
  bool sameImage = false;
  uint32_t frames = 0;
  std::vector<uint32_t> palette;         // of the first frame, when it has one
  std::vector<uint32_t> secondPalette;   // of the second frame, when it has one
  std::vector<uint8_t> firstRowBytes;    // the prepared image's first row
  uint32_t globalColorCount = 0;         // g_ConversionOptions->colorCount during WriteImage
  uint8_t globalGiven = 0;
};
WriteRecord& Written();
// The image the next Write is called with (for WriteRecord::sameImage).
void SetCallerImage(rgImage* image);
// A flag the writer sets when it reaches the middle row (a cancel from another thread); null for
// none.
void SetFlagHalfway(uint8_t* flag);

// The entries: "tst" (reader), "tsu" (reader, other signature), "tsw" (writer with the options
// "Normal", "Other" (24-bit only, kind 1), "Fail" (writes half, then fails) and "Short" (claims
// success after a failed write)). Registered into the process-wide registry by Register().
extern const FormatEntry kTstEntry;
extern const FormatEntry kTsuEntry;
extern const FormatEntry kTswEntry;
void Register();

// An image with the given content for writer tests.
rgImage* MakeImage(PixelFormat format, uint32_t width, uint32_t height);

// A progress object that counts calls and can set an abort flag at the n-th end of a frame.
class CountingProgress : public rgIProgress {
 public:
  uint32_t progressCalls = 0;
  uint32_t finished = 0;  // calls with (100, 100)
  uint32_t started = 0;
  uint8_t* abortFlag = nullptr;
  uint32_t abortAtFinish = 0;  // set *abortFlag at this count of finished frames (0: never)

  void Progress(uint32_t done, uint32_t total) override {
    ++progressCalls;
    if (done == 100 && total == 100) {
      ++finished;
      if (abortFlag && abortAtFinish && finished == abortAtFinish) *abortFlag = 1;
    }
  }
  void Started() override { ++started; }
};

// A fresh folder, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string Sys(const std::string& name) const { return root_ + "/" + name; }
  plat::WString Path(const std::string& name) const { return plat::FromUtf8(Sys(name)); }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  std::vector<uint8_t> Read(const std::string& name) const;
  std::vector<std::string> Names() const;
  const std::string& Root() const { return root_; }

 private:
  std::string root_;
};

}  // namespace tst
