// Fuzzes the TIFF reader on its own: the input is a TIFF file (every page is decoded) and, read
// from its end, a LogLuv run-length row, which must decode without reading past its bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/codecs/tiff/TiffCodec.h"
#include "formats/framework/MemoryShare.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 24)) return 0;

  // LogLuv rows of 2 and 4 bytes per pixel; the pixel count comes from the first byte.
  const size_t pixels = 1 + data[0] % 97;
  std::vector<uint8_t> row(pixels * 4);
  const size_t used2 = DecodeLogLuvRow(row.data(), pixels, 2, data, size);
  const size_t used4 = DecodeLogLuvRow(row.data(), pixels, 4, data, size);
  if (used2 > size || used4 > size) __builtin_trap();

  RegisterTiffFormat();
  rgMemoryBlock* source = rgMemoryBlock::CreateCopy(data, static_cast<uint32_t>(size), u"f.tif");
  if (!source) return 0;
  rgIFileReader* reader = CreateTiffReader(source, GetTiffEntry(0));
  source->Release();
  if (!reader) return 0;
  if (Succeeded(reader->ReadInfo(nullptr))) {
    rgImage* image = nullptr;
    if (Succeeded(CreateImageForReader(reader, &image, false, false))) {
      reader->ReadImage(image, true, nullptr, nullptr);
      image->Release();
    }
  }
  reader->Release();
  return 0;
}
