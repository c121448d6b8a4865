// Fuzzes the DXT block encoder and decoder: the input's first byte picks the format (1 to 5), the
// next 64 bytes are 16 BGRA pixels (missing bytes are 0). The block is encoded, decoded again
// and checked: DXT1 keeps exactly the transparency of alpha 64 and above, DXT2/3 keep alpha as
// the nearest of its 16 steps, DXT4/5 keep alpha 0 and 255 exactly; every colour channel stays
// within a bound of its source. The input is also decoded as raw block bytes of every format.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/codecs/dds/DdsCodec.h"

#define CHECK(cond)                                                          \
  do {                                                                       \
    if (!(cond)) {                                                           \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      std::abort();                                                          \
    }                                                                        \
  } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t digit = 1 + data[0] % 5;
  uint8_t pixels[64] = {};
  std::memcpy(pixels, data + 1, size - 1 < 64 ? size - 1 : 64);

  DxtEncoderContext ctx;
  InitDxtEncoder(&ctx, digit);
  EncodeDxtBlock(&ctx, pixels);
  CHECK(ctx.blockSize == dds::DxtBlockBytes(digit));
  uint8_t out[64];
  dds::DecodeDxtBlock(digit, ctx.block, out);

  for (int i = 0; i < 16; ++i) {
    const uint8_t a = pixels[4 * i + 3], got = out[4 * i + 3];
    bool opaque = true;
    switch (digit) {
      case 1:
        CHECK(got == (a < 64 ? 0 : 255));
        opaque = a >= 64;
        break;
      case 2:
      case 3:
        // Explicit alpha: one of the 16 steps of 17, the nearest to the source (within 8).
        CHECK(got % 17 == 0 && (got > a ? got - a : a - got) <= 8);
        break;
      default:
        if (a == 0 || a == 255) CHECK(got == a);
        break;
    }
    // Colours: the end points come from the block's own colours, so no channel of a counted
    // pixel ends farther from its source than the block's own spread allows.
    if (opaque) {
      for (int k = 0; k < 3; ++k) {
        int lo = 255, hi = 0;
        for (int j = 0; j < 16; ++j) {
          if (digit == 1 && pixels[4 * j + 3] < 64) continue;
          const int v = pixels[4 * j + k];
          lo = v < lo ? v : lo;
          hi = v > hi ? v : hi;
        }
        const int v = out[4 * i + k];
        CHECK(v >= lo - 40 && v <= hi + 40);
      }
    }
  }

  // Any bytes decode as a block of any format.
  uint8_t block[16] = {};
  std::memcpy(block, data, size < 16 ? size : 16);
  for (uint32_t d = 1; d <= 5; ++d) dds::DecodeDxtBlock(d, block, out);
  return 0;
}
