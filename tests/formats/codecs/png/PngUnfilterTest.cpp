// The vector unfilter routines against the plain ones: every filter type, pixel sizes 1 to 8,
// odd widths and unaligned rows.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/foundation/CpuFeatures.h"
#include "formats/codecs/png/PngUnfilter.h"

namespace {

TEST(PngUnfilter, VectorAndPlainRoutinesAgree) {
  DetectCpuFeatures();
  if (!CpuFeatures.sse2) GTEST_SKIP() << "no SSE2";
  std::mt19937 rng(99);
  for (uint32_t bpp = 1; bpp <= 8; ++bpp) {
    for (size_t pixels : {size_t{1}, size_t{2}, size_t{5}, size_t{33}, size_t{257}}) {
      for (size_t misalign = 0; misalign < 3; ++misalign) {
        const size_t n = pixels * bpp;
        // Two rows with their filter bytes, at an odd offset inside the buffer.
        std::vector<uint8_t> base(misalign + 2 * (n + 1) + 8);
        for (uint8_t& b : base) b = uint8_t(rng());
        for (uint32_t filter = 0; filter <= 5; ++filter) {
          for (bool first : {true, false}) {
            std::vector<uint8_t> plain = base, vector = base;
            uint8_t* p = plain.data() + misalign;
            uint8_t* v = vector.data() + misalign;
            const uint8_t* priorP = first ? nullptr : p + 1;
            const uint8_t* priorV = first ? nullptr : v + 1;
            UnfilterPngRowPlain(filter, p + n + 2, priorP, n, bpp);
            UnfilterPngRow(filter, v + n + 2, priorV, n, bpp);
            EXPECT_EQ(plain, vector) << "bpp " << bpp << " pixels " << pixels << " filter " << filter
                                     << (first ? " first row" : "");
          }
        }
      }
    }
  }
  // The plain path chosen when SSE2 is switched off gives the same as before.
  std::vector<uint8_t> rows(3 * (1 + 30));
  for (uint8_t& b : rows) b = uint8_t(rng());
  for (size_t y = 0; y < 3; ++y) rows[y * 31] = uint8_t(y + 2);  // Up, Average, Paeth
  auto unfilterAll = [](std::vector<uint8_t>& r) {
    for (size_t y = 0; y < 3; ++y)
      UnfilterPngRow(r[y * 31], r.data() + y * 31 + 1, y ? r.data() + (y - 1) * 31 + 1 : nullptr, 30, 3);
  };
  std::vector<uint8_t> withSse = rows, without = rows;
  unfilterAll(withSse);
  CpuFeatures.sse2 = false;
  unfilterAll(without);
  CpuFeatures.sse2 = true;
  EXPECT_EQ(withSse, without);
}

}  // namespace
