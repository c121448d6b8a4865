// Fuzzes MacPaint reading. An input of 52757 bytes or more is a whole file; a shorter one is the
// packed picture behind a valid 512-byte header, which the first byte's low bits place at 0, 128,
// 256 or 384, with zero bytes appended up to the smallest size the probe accepts. The "mac"
// reader reads the header and decodes the picture, held in a block of exactly the file's size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/image/Image.h"
#include "formats/codecs/mac/MacCodec.h"
#include "formats/framework/FileReader.h"
#include "formats/framework/FormatModules.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/MemoryShare.h"

namespace {

#define CHECK(cond)                                                          \
  do {                                                                       \
    if (!(cond)) {                                                           \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      std::abort();                                                          \
    }                                                                        \
  } while (0)

void ReadFile(const uint8_t* data, size_t size) {
  rgMemoryBlock* source = rgMemoryBlock::CreateCopy(data, static_cast<uint32_t>(size), u"/fuzz/in.mac");
  if (!source) return;
  const FormatEntry* entry = GetMacEntry();
  rgIFileReader* reader = entry->createReader(source, entry);
  if (reader && Succeeded(reader->ReadInfo(nullptr))) {
    CHECK(reader->GetWidth() == 576 && reader->GetHeight() == 720);
    rgImage* image = nullptr;
    if (Succeeded(CreateImageForReader(reader, &image, false, false))) {
      reader->ReadImage(image, true, nullptr, nullptr);
      image->Release();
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
  if (size == 0 || size > 60000) return 0;
  if (size >= 52757) {
    ReadFile(data, size);
    return 0;
  }
  const size_t offset = (data[0] & 3) * 128;
  std::vector<uint8_t> file(offset + 512, 0);
  file[offset + 3] = 2;
  file.insert(file.end(), data + 1, data + size);
  if (file.size() < offset + 52757) file.resize(offset + 52757, 0);
  ReadFile(file.data(), file.size());
  return 0;
}
