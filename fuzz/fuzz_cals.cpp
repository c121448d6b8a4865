// Fuzzes CALS reading. An input that starts with "srcdocid" (any case) is a whole file; any
// other input is the Group 4 picture behind a valid 2048-byte header whose size comes from the
// first three bytes (1 to 4096 pixels wide, 1 to 512 rows). The "cal" reader reads the header
// and decodes the picture, which is held in a block of exactly the file's size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/image/Image.h"
#include "formats/codecs/cals/CalsCodec.h"
#include "formats/framework/FileReader.h"
#include "formats/framework/FormatModules.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/MemoryShare.h"

namespace {

constexpr uint64_t kMaxPixels = uint64_t{1} << 22;

#define CHECK(cond)                                                          \
  do {                                                                       \
    if (!(cond)) {                                                           \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      std::abort();                                                          \
    }                                                                        \
  } while (0)

void PutRecord(std::vector<uint8_t>& file, size_t offset, const char* text) {
  std::memcpy(file.data() + offset, text, std::strlen(text));
}

void ReadFile(const uint8_t* data, size_t size) {
  rgMemoryBlock* source = rgMemoryBlock::CreateCopy(data, static_cast<uint32_t>(size), u"/fuzz/in.cal");
  if (!source) return;
  const FormatEntry* entry = GetCalsEntry();
  rgIFileReader* reader = entry->createReader(source, entry);
  if (reader && Succeeded(reader->ReadInfo(nullptr))) {
    CHECK(Succeeded(CheckImageDimensions(reader->GetWidth(), reader->GetHeight())));
    if (uint64_t{reader->GetWidth()} * reader->GetHeight() <= kMaxPixels) {
      rgImage* image = nullptr;
      if (Succeeded(CreateImageForReader(reader, &image, false, false))) {
        reader->ReadImage(image, true, nullptr, nullptr);
        image->Release();
      }
    }
  }
  if (reader) reader->Release();
  source->Release();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  RegisterAllFormats();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (size_t{1} << 22)) return 0;
  static const char kKey[] = "srcdocid";
  bool whole = size >= 8;
  for (size_t i = 0; whole && i < 8; ++i) whole = (data[i] | 0x20) == kKey[i];
  if (whole) {
    ReadFile(data, size);
    return 0;
  }
  if (size < 4) return 0;
  const uint32_t width = 1 + ((uint32_t{data[0]} << 8 | data[1]) & 0xFFF);
  const uint32_t height = 1 + data[2] % 512;
  std::vector<uint8_t> file(2048, ' ');
  for (size_t r = 127; r < 2048; r += 128) file[r] = '\n';
  char dims[64];
  std::snprintf(dims, sizeof(dims), "rpelcnt: %06u,%06u", width, height);
  PutRecord(file, 0, "srcdocid: fuzz");
  PutRecord(file, 128, "dstdocid: fuzz");
  PutRecord(file, 768, "rtype: 1");
  PutRecord(file, 896, "rorient: 000,270");
  PutRecord(file, 1024, dims);
  PutRecord(file, 1152, "rdensty: 0200");
  file.insert(file.end(), data + 3, data + size);
  ReadFile(file.data(), file.size());
  return 0;
}
