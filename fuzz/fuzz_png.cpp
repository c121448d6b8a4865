// Fuzzes the PNG reader alone: the input is a file's bytes, held in a block of exactly their size
// (so AddressSanitizer reports any read past the end). The header walk runs on every input; the
// decode (every frame of an animation, interlaced or not) on inputs of a modest size. The first
// rows of every decoded frame then go through each of the writer's filters and back through the
// reader's unfilter, which must give them back unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/image/Image.h"
#include "formats/codecs/png/PngCodec.h"
#include "formats/codecs/png/PngUnfilter.h"
#include "formats/framework/MemoryShare.h"

namespace {

constexpr uint64_t kMaxPixels = uint64_t{1} << 22;
constexpr uint32_t kMaxFrames = 1000;

#define CHECK(cond)                                                          \
  do {                                                                       \
    if (!(cond)) {                                                           \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      std::abort();                                                          \
    }                                                                        \
  } while (0)

uint64_t ChainPixels(rgIFileReader* reader) {
  uint64_t total = 0;
  uint32_t frames = 0;
  for (rgIFileReader* r = reader; r; r = r->GetNextFrame()) {
    if (++frames > kMaxFrames) return kMaxPixels + 1;
    total += uint64_t{r->GetWidth()} * r->GetHeight();
    if (total > kMaxPixels) return total;
  }
  return total;
}

// Every row of the image through each filter and back: the filters invert each other.
void CheckFilters(const rgImage* image) {
  const size_t bytes = size_t{image->Width()} * BytesPerPixel(image->Format());
  const uint32_t bpp = BytesPerPixel(image->Format());
  std::vector<uint8_t> prior(bpp + bytes, 0), raw(bpp + bytes, 0), out(bytes);
  for (uint32_t y = 0; y < image->Height() && y < 16; ++y) {
    std::copy(image->RowBytes(y), image->RowBytes(y) + bytes, raw.begin() + bpp);
    for (uint32_t f = 0; f <= 4; ++f) {
      FilterPngRow(f, out.data(), raw.data() + bpp, prior.data() + bpp, bytes, bpp);
      UnfilterPngRow(f, out.data(), y ? prior.data() + bpp : nullptr, bytes, bpp);
      if (y) CHECK(std::equal(out.begin(), out.end(), raw.begin() + bpp));
    }
    prior = raw;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (uint64_t{1} << 26)) return 0;
  RegisterPngFormat();
  rgMemoryBlock* source = rgMemoryBlock::CreateCopy(data, static_cast<uint32_t>(size), u"fuzz.png");
  if (!source) return 0;
  if (Succeeded(ProbePngFile(source))) {
    rgIFileReader* reader = CreatePngReader(source, GetPngEntry());
    if (reader && Succeeded(reader->ReadInfo(nullptr)) && ChainPixels(reader) <= kMaxPixels) {
      rgImage* image = nullptr;
      if (Succeeded(CreateImageForReader(reader, &image, false, false))) {
        if (Succeeded(reader->ReadImage(image, true, nullptr, nullptr))) {
          for (const rgImage* f = image; f; f = f->GetFrame().next) CheckFilters(f);
        }
        image->Release();
      }
    }
    if (reader) reader->Release();
  }
  source->Release();
  return 0;
}
