// Fuzzes the CCITT decoder alone: the first four bytes choose the coding (compression 2, 3 1-D,
// 3 2-D, 4 or 32771), the fill order and the row width (1 to 4096); the rest is one strip, held
// in a block of exactly its size. The output has a spare byte at the end of each row which must
// stay untouched, and the decoder may not claim more input than it was given.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "formats/codecs/fax/FaxDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static const uint32_t kCompressions[5] = {2, 3, 3, 4, 32771};
  const uint32_t choice = data[0] % 5;
  const bool fillOrder2 = (data[0] & 0x80) != 0;
  const uint32_t width = 1 + ((static_cast<uint32_t>(data[1]) << 8 | data[2]) & 0xFFF);
  const uint32_t rows = 1 + data[3] % 64;
  const uint32_t pitch = (width + 7) / 8 + 1;
  std::vector<uint8_t> strip(data + 4, data + size);
  std::vector<uint8_t> out(static_cast<size_t>(pitch) * rows, 0xA5);
  FaxDecoder ctx{};
  if (!FaxDecoderInit(&ctx, kCompressions[choice], choice == 2 ? 1 : 0, pitch, width, fillOrder2))
    std::abort();
  const size_t used = FaxDecodeStrip(&ctx, out.data(), out.size(), strip.data(), strip.size());
  FaxDecoderFree(&ctx);
  if (used > strip.size()) std::abort();
  for (uint32_t y = 0; y < rows; ++y) {
    if (out[static_cast<size_t>(y) * pitch + pitch - 1] != 0xA5) std::abort();
  }
  return 0;
}
