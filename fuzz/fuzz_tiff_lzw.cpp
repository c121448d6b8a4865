// Fuzzes the TIFF writer's LZW encoder against the designed hash encoder: the stream must match
// it byte for byte after every block, fit the room the encoder promises for each block, and
// decode to the input.
//
// Input: a header of 4 bytes, then the data's source bytes.
//   byte 0: how the blocks are cut (low 2 bits: whole, 1 to 16 bytes, up to 4096, rows of
//           byte 1 x 7 + 1 bytes); bit 2: the source is (value, run length) pairs
//   byte 2: the source is repeated 1 to 64 times (each time with its bytes plus the repetition
//           number), so that small inputs reach the check points and a full table
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "formats/codecs/tiff/TiffPrimitives.h"
#include "tests/formats/codecs/tiff/LzwHashEncoder.h"

namespace {

#define CHECK(cond)                                                          \
  do {                                                                       \
    if (!(cond)) {                                                           \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      std::abort();                                                          \
    }                                                                        \
  } while (0)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 4) return 0;
  const uint32_t cut = input[0] & 3, rowBytes = input[1] * 7u + 1;
  const bool runs = (input[0] & 4) != 0;
  const uint32_t repeats = 1 + input[2] % 64;
  const uint8_t* source = input + 4;
  const size_t sourceSize = size - 4;

  std::vector<uint8_t> data;
  for (uint32_t r = 0; r < repeats; ++r) {
    if (runs) {
      for (size_t i = 0; i + 1 < sourceSize; i += 2)
        data.insert(data.end(), source[i + 1], static_cast<uint8_t>(source[i] + r));
    } else {
      for (size_t i = 0; i < sourceSize; ++i) data.push_back(static_cast<uint8_t>(source[i] + r));
    }
  }
  if (data.empty()) return 0;

  auto ctx = std::make_unique<LzwContext>();
  LzwEncoder(ctx.get());
  auto ref = std::make_unique<lzwref::HashEncoder>();
  std::vector<uint8_t> stream, expected;
  uint32_t pick = 0x9E3779B9u ^ static_cast<uint32_t>(size);
  for (size_t i = 0; i < data.size();) {
    pick = pick * 1664525 + 1013904223;
    size_t n = cut == 0   ? data.size()
               : cut == 1 ? 1 + (pick >> 28)
               : cut == 2 ? 1 + (pick >> 20)
                          : rowBytes;
    n = std::min(n, data.size() - i);
    // Exactly the room promised, on the heap, so that a write past it is caught.
    std::unique_ptr<uint8_t[]> block(new uint8_t[n * 3 / 2 + 8]);
    uint8_t* end = LzwEncode(ctx.get(), block.get(), data.data() + i, n);
    stream.insert(stream.end(), block.get(), end);
    ref->Encode(data.data() + i, n, expected);
    CHECK(stream == expected);
    const lzwref::HashEncoder::State state = {ctx->width,      ctx->nextCode,   ctx->prefix,
                                              ctx->bitCount,   ctx->inputCount, ctx->outputBits,
                                              ctx->checkPoint, ctx->bestRatio};
    CHECK(state == ref->GetState());
    i += n;
  }
  std::unique_ptr<uint8_t[]> tail(new uint8_t[5]);
  uint8_t* end = LzwFlush(ctx.get(), tail.get());
  stream.insert(stream.end(), tail.get(), end);
  ref->Flush(expected);
  CHECK(stream == expected);

  std::vector<uint8_t> decoded(data.size());
  size_t produced = 0;
  const size_t used =
      LzwDecode(decoded.data(), stream.data(), decoded.size(), stream.size(), &produced);
  CHECK(produced == data.size());
  CHECK(used <= stream.size());
  CHECK(decoded == data);
  return 0;
}
