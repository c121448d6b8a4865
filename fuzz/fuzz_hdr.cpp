// Fuzzes the Radiance row coder: the input's first two bytes give a row width (1 to 600), the
// rest is unpacked as one row (coded or flat) and must never report more bytes used than it
// had; then the first width x 4 bytes of the input (padded with 0) are run-length coded plane by
// plane and unpacked again, which must give them back exactly.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/codecs/hdr/HdrCodec.h"

#define CHECK(cond)                                                          \
  do {                                                                       \
    if (!(cond)) {                                                           \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      std::abort();                                                          \
    }                                                                        \
  } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t width = 1 + ((uint32_t{data[0]} << 8 | data[1]) % 600);
  data += 2;
  size -= 2;

  std::vector<uint8_t> row(size_t{width} * 4, 0);
  size_t used = 0;
  hdr::UnpackRow(data, size, width, row.data(), &used);
  CHECK(used <= size);

  std::vector<uint8_t> pixels(size_t{width} * 4, 0);
  std::memcpy(pixels.data(), data, size < pixels.size() ? size : pixels.size());
  if (width < 8 || width > 32767) return 0;
  std::vector<uint8_t> coded(((size_t{width} * 128 + 126) / 127) * 4 + 4);
  coded[0] = 2;
  coded[1] = 2;
  coded[2] = static_cast<uint8_t>(width >> 8);
  coded[3] = static_cast<uint8_t>(width);
  size_t at = 4;
  for (int c = 0; c < 4; ++c) {
    const size_t n = hdr::EncodePlane(pixels.data() + c, 4, width, coded.data() + at, coded.size() - at);
    CHECK(n != 0);
    at += n;
  }
  std::vector<uint8_t> back(size_t{width} * 4, 0xEE);
  CHECK(hdr::UnpackRow(coded.data(), at, width, back.data(), &used));
  CHECK(used == at);
  CHECK(back == pixels);
  return 0;
}
