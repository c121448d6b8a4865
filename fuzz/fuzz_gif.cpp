// Fuzzes GIF reading and the LZW coder. The input is a file's bytes, held in a block of exactly
// their size: the "gif" reader reads the header and decodes every frame (small images a second
// time into a half-size BGRA image through the framework's conversions). The same bytes are
// also decoded as raw LZW data, and encoded as pixels and decoded again, which must give them
// back exactly. Afterwards every text field of every frame is converted.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/image/Image.h"
#include "core/text/TextInfo.h"
#include "formats/codecs/gif/GifCodec.h"
#include "formats/framework/FileReader.h"
#include "formats/framework/FormatModules.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/MemoryShare.h"

namespace {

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

void ReadFile(const uint8_t* data, size_t size) {
  rgMemoryBlock* source =
      rgMemoryBlock::CreateCopy(data, static_cast<uint32_t>(size), u"/fuzz/input.gif");
  if (!source) return;
  const FormatEntry* entry = GetGifEntry();
  rgIFileReader* reader = entry->createReader(source, entry);
  if (reader && Succeeded(reader->ReadInfo(nullptr))) {
    CHECK(Succeeded(CheckImageDimensions(reader->GetWidth(), reader->GetHeight())));
    const uint64_t pixels = uint64_t{reader->GetWidth()} * reader->GetHeight();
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
  // Every frame's metadata converts (the following frames borrow the first frame's fields).
  for (rgIFileReader* r = reader; r; r = r->GetNextFrame()) {
    for (int id = 0; id < kTextFieldCount; ++id) {
      const auto field = static_cast<TextField>(id);
      if (r->Has(field)) CHECK(r->Get(field) != nullptr);
    }
  }
  if (reader) reader->Release();
  source->Release();
}

// Raw LZW: decoding any bytes stays inside both buffers.
void DecodeRaw(const uint8_t* data, size_t size) {
  const size_t outLength = 1 + (size * 7) % 5000;
  std::unique_ptr<uint8_t[]> out(new uint8_t[outLength]);
  CHECK(GifLzwDecode(out.get(), outLength, data, size) <= outLength);
}

// Encoding then decoding gives the pixels back (the values masked to the code size).
void RoundTrip(const uint8_t* data, size_t size) {
  const uint32_t minCodeSize = 2 + data[0] % 7;
  const uint8_t mask = static_cast<uint8_t>((1u << minCodeSize) - 1);
  const size_t count = size - 1;
  std::unique_ptr<uint8_t[]> pixels(new uint8_t[count + 1]);
  for (size_t i = 0; i < count; ++i) pixels[i] = data[1 + i] & mask;
  const size_t bound = GifLzwBound(count);
  std::unique_ptr<uint8_t[]> coded(new uint8_t[bound]);
  const size_t codedSize = GifLzwEncode(coded.get(), bound, pixels.get(), count, minCodeSize);
  CHECK(codedSize > 0 && codedSize <= bound);
  std::unique_ptr<uint8_t[]> back(new uint8_t[count + 1]);
  const size_t n = GifLzwDecode(back.get(), count, coded.get(), codedSize);
  CHECK(n == count);
  CHECK(count == 0 || std::memcmp(back.get(), pixels.get(), count) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  RegisterAllFormats();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (size_t{1} << 24)) return 0;
  ReadFile(data, size);
  DecodeRaw(data, size);
  RoundTrip(data, size);
  return 0;
}
