// Fuzzes the colour-adjustment side-file reader: the input is a side file's bytes, held in a block
// of exactly their size (so AddressSanitizer reports any read past the end). The same bytes are
// also written to a file beside a made-up image path and read through the file form, which must
// give the same record. Both records must keep their counters exact, and merging them must too.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/process/ColorAdjust.h"
#include "platform/WString.h"

namespace {

#define CHECK(cond)                                                          \
  do {                                                                       \
    if (!(cond)) {                                                           \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      std::abort();                                                          \
    }                                                                        \
  } while (0)

template <class T>
bool SameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Equal field by field; NaN equals NaN here (the bits are compared, never the padding).
bool SameRecord(const ColorAdjustments& a, const ColorAdjustments& b) {
  return SameBits(a.contrast, b.contrast) && SameBits(a.brightness, b.brightness) &&
         SameBits(a.hue, b.hue) && SameBits(a.saturation, b.saturation) &&
         SameBits(a.luminance, b.luminance) && SameBits(a.red, b.red) &&
         SameBits(a.green, b.green) && SameBits(a.blue, b.blue) && SameBits(a.gamma, b.gamma) &&
         SameBits(a.sharpen, b.sharpen) && SameBits(a.scale, b.scale) &&
         SameBits(a.aspect, b.aspect) && a.invert == b.invert && a.orientation == b.orientation &&
         a.cropX == b.cropX && a.cropY == b.cropY && a.cropWidth == b.cropWidth &&
         a.cropHeight == b.cropHeight && a.activeColorCount == b.activeColorCount &&
         a.activeOtherCount == b.activeOtherCount;
}

void CheckCounters(const ColorAdjustments& a) {
  ColorAdjustments recounted = a;
  recounted.Recount();
  CHECK(recounted.activeColorCount == a.activeColorCount);
  CHECK(recounted.activeOtherCount == a.activeOtherCount);
}

struct TempImage {
  std::string image;
  plat::WString wide;
  TempImage() {
    char dir[] = "/tmp/fuzz_side_file_XXXXXX";
    CHECK(mkdtemp(dir) != nullptr);
    image = std::string(dir) + "/image.png";
    wide = plat::FromUtf8(image);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TempImage temp;

  ColorAdjustments fromMemory;
  fromMemory.SetHue(0.5f);  // reading does not reset: this stays unless the file sets it
  const bool okMemory = fromMemory.ReadAdjustmentData(data, size);
  CheckCounters(fromMemory);

  FILE* f = std::fopen((temp.image + ".lva").c_str(), "wb");
  CHECK(f != nullptr);
  if (size > 0) CHECK(std::fwrite(data, 1, size, f) == size);
  std::fclose(f);
  ColorAdjustments fromFile;
  fromFile.SetHue(0.5f);
  const bool okFile = fromFile.ReadAdjustmentFile(temp.wide.c_str());
  CHECK(okFile == okMemory);
  CHECK(SameRecord(fromFile, fromMemory));

  ColorAdjustments merged;
  merged.Merge(fromMemory);
  CheckCounters(merged);
  merged.Merge(fromFile);
  CheckCounters(merged);
  return 0;
}
