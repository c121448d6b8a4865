// Fuzzes image reading: the input is a file's bytes, held in a block of exactly their size (so
// AddressSanitizer reports any read past the end). Detection probes every registered entry, and
// then every registered reader, whatever its probe says, reads the header and decodes the image
// with all its frames; small images are read a second time into a BGRA image of half the size,
// which takes the framework's conversion and resampling paths.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/image/Image.h"
#include "formats/framework/FileReader.h"
#include "formats/framework/FormatModules.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/MemoryShare.h"

namespace {

// Decodes above this many pixels (summed over the frames) are skipped: valid headers of huge
// images are cheap to write and would only measure the allocator.
constexpr uint64_t kMaxPixels = uint64_t{1} << 22;
constexpr uint64_t kSmallPixels = uint64_t{1} << 16;
constexpr uint32_t kMaxFrames = 1000;

#define CHECK(cond)                                                          \
  do {                                                                       \
    if (!(cond)) {                                                           \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      std::abort();                                                          \
    }                                                                        \
  } while (0)

// Pixels of the reader's frame chain; above kMaxPixels when it is too long or too large.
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

void ReadWithReader(const FormatEntry* entry, rgIMemoryShare* source) {
  rgIFileReader* reader = entry->createReader(source, entry);
  if (!reader) return;
  if (Succeeded(reader->ReadInfo(nullptr))) {
    const uint64_t pixels = uint64_t{reader->GetWidth()} * reader->GetHeight();
    CHECK(pixels > 0);
    CHECK(Succeeded(CheckImageDimensions(reader->GetWidth(), reader->GetHeight())));
    if (pixels <= kMaxPixels) {
      const bool allFrames = ChainPixels(reader) <= kMaxPixels;
      rgImage* image = nullptr;
      if (Succeeded(CreateImageForReader(reader, &image, false, false))) {
        reader->ReadImage(image, allFrames, nullptr, nullptr);
        image->Release();
      }
      if (pixels <= kSmallPixels) {
        const uint32_t w = reader->GetWidth() > 1 ? reader->GetWidth() / 2 : 1;
        const uint32_t h = reader->GetHeight() > 1 ? reader->GetHeight() / 2 : 1;
        if (rgImage* small = CreateImage(PF_BGRA, w, h, false)) {
          reader->ReadImage(small, false, nullptr, nullptr);
          small->Release();
        }
      }
    }
  }
  reader->Release();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  RegisterAllFormats();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (size_t{1} << 24)) return 0;
  rgMemoryBlock* source =
      rgMemoryBlock::CreateCopy(data, static_cast<uint32_t>(size), u"/fuzz/input");
  if (!source) return 0;

  const int32_t detected = g_FormatRegistry.DetectFormat(source, true);
  CHECK(detected == -1 || (detected >= 0 && detected < g_FormatRegistry.Count()));

  for (int32_t i = 0; i < g_FormatRegistry.Count(); ++i) {
    const FormatEntry* entry = g_FormatRegistry.EntryAt(i);
    if (!entry || !entry->createReader) continue;
    // Several extensions share a reader; each reader class runs once.
    bool seen = false;
    for (int32_t j = 0; j < i && !seen; ++j) {
      const FormatEntry* other = g_FormatRegistry.EntryAt(j);
      seen = other && other->createReader == entry->createReader;
    }
    if (seen) continue;
    ReadWithReader(entry, source);
  }
  source->Release();
  return 0;
}
