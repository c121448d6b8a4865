#include "formats/framework/ByteOrder.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Every byte has its top bit set, so that a byte widened through a signed type or shifted into
// the wrong place shows in the value.
TEST(ByteOrder, LoadsEveryWidthInBothOrders) {
  const uint8_t b[8] = {0xF1, 0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8};
  struct Case {
    const char* what;
    uint64_t value;
    uint64_t expected;
  } cases[] = {
      {"U16LE", LoadU16LE(b), 0x82F1},
      {"U16BE", LoadU16BE(b), 0xF182},
      {"U24LE", LoadU24LE(b), 0x9382F1},
      {"U24BE", LoadU24BE(b), 0xF18293},
      {"U32LE", LoadU32LE(b), 0xA49382F1},
      {"U32BE", LoadU32BE(b), 0xF18293A4},
      {"U64BE", LoadU64BE(b), 0xF18293A4B5C6D7E8},
      {"U16 big", LoadU16(b, true), 0xF182},
      {"U16 little", LoadU16(b, false), 0x82F1},
      {"U32 big", LoadU32(b, true), 0xF18293A4},
      {"U32 little", LoadU32(b, false), 0xA49382F1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, c.expected) << c.what;
}

}  // namespace
