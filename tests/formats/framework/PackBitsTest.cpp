#include "formats/framework/PackBits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

TEST(PackBits, KnownStreams) {
  struct Case {
    std::vector<uint8_t> in;
    size_t outLength;
    std::vector<uint8_t> out;
    size_t used;
  } cases[] = {
      {{0xFE, 0x41}, 3, {0x41, 0x41, 0x41}, 2},
      {{0x80, 0x00, 0x41}, 1, {0x41}, 3},
      {{0x02, 1, 2, 3, 0xFF, 9}, 5, {1, 2, 3, 9, 9}, 6},
      // A literal reaching past the output is cut; the input moves past the whole item.
      {{0x03, 1, 2, 3, 4, 0xFF, 7}, 2, {1, 2}, 5},
      // A run reaching past the output is cut.
      {{0xF0, 5}, 4, {5, 5, 5, 5}, 2},
      // Truncated input: what exists is produced, the rest stays.
      {{0x04, 1, 2}, 5, {1, 2, 0xEE, 0xEE, 0xEE}, 3},
      {{0xFD}, 3, {0xEE, 0xEE, 0xEE}, 1},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out(c.outLength, 0xEE);
    EXPECT_EQ(UnpackBits(out.data(), c.in.data(), out.size(), c.in.size()), c.used);
    EXPECT_EQ(out, c.out);
  }
}

// A simple encoder used to round-trip: runs of 2+ equal bytes as runs, the rest as literals.
std::vector<uint8_t> PackBits(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < in.size()) {
    size_t run = 1;
    while (i + run < in.size() && run < 128 && in[i + run] == in[i]) ++run;
    if (run >= 2) {
      out.push_back(static_cast<uint8_t>(1 - static_cast<int>(run)));
      out.push_back(in[i]);
      i += run;
      continue;
    }
    size_t lit = 1;
    while (i + lit < in.size() && lit < 128 &&
           !(i + lit + 1 < in.size() && in[i + lit] == in[i + lit + 1]))
      ++lit;
    out.push_back(static_cast<uint8_t>(lit - 1));
    out.insert(out.end(), in.begin() + i, in.begin() + i + lit);
    i += lit;
  }
  return out;
}

TEST(PackBits, RoundTrip) {
  std::vector<uint8_t> data;
  uint32_t s = 12345;
  for (int i = 0; i < 5000; ++i) {
    s = s * 1103515245 + 12345;
    const int r = (s >> 16) % 7;
    for (int k = 0; k < (r == 0 ? 200 : 1); ++k) data.push_back(static_cast<uint8_t>(s >> 24));
  }
  const auto packed = PackBits(data);
  std::vector<uint8_t> out(data.size());
  EXPECT_EQ(UnpackBits(out.data(), packed.data(), out.size(), packed.size()), packed.size());
  EXPECT_EQ(out, data);
}

// With a state, a stream decoded in pieces of any size gives what one call gives: a code cut by
// the end of a piece goes on in the next, and a cut literal's bytes are used only when copied.
TEST(PackBits, ResumesInsideACodeAcrossPieces) {
  // Literals and runs of every length class, a no-op code, and a literal longer than a piece.
  std::vector<uint8_t> data;
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<uint8_t>(i * 7));
  data.insert(data.end(), 130, 0x55);
  for (int i = 0; i < 5; ++i) data.push_back(static_cast<uint8_t>(i));
  data.insert(data.end(), 2, 0x66);
  std::vector<uint8_t> packed = PackBits(data);
  packed.insert(packed.begin() + 1 + 128, 0x80);  // a no-op between the first two literals
  for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, size_t{129}}) {
    PackBitsState state;
    std::vector<uint8_t> out(data.size(), 0xEE);
    size_t in = 0, done = 0;
    while (done < out.size()) {
      const size_t want = std::min(piece, out.size() - done);
      size_t produced = 0;
      in += UnpackBits(out.data() + done, packed.data() + in, want, packed.size() - in, &produced,
                       &state);
      ASSERT_EQ(produced, want) << "piece " << piece << " at " << done;
      done += produced;
      // Nothing of a literal is used before it is copied.
      ASSERT_LE(in + state.literal, packed.size()) << "piece " << piece;
    }
    EXPECT_EQ(in, packed.size()) << "piece " << piece;
    EXPECT_EQ(state.literal + state.run, 0u) << "piece " << piece;
    EXPECT_EQ(out, data) << "piece " << piece;
  }
}

TEST(PackBits, StateAtTheEndOfTheInput) {
  struct Case {
    const char* what;
    std::vector<uint8_t> in;
    PackBitsState before;
    size_t outLength;
    std::vector<uint8_t> out;
    size_t used;
    uint32_t literalAfter, runAfter;
  } cases[] = {
      // A pending run needs no input: it fills the output even when the input is empty.
      {"run with no input", {}, {0, 5, 9}, 3, {9, 9, 9}, 0, 0, 2},
      // A pending literal takes what the input holds and keeps waiting for the rest.
      {"literal cut by the input", {1, 2}, {4, 0, 0}, 4, {1, 2, 0xEE, 0xEE}, 2, 2, 0},
      // A run code without its byte is used up and leaves nothing pending.
      {"run code without its byte", {0xFE}, {}, 2, {0xEE, 0xEE}, 1, 0, 0},
      // The output ends inside a literal: the rest of it stays in the input.
      {"literal cut by the output", {0x03, 1, 2, 3, 4}, {}, 2, {1, 2}, 3, 2, 0},
  };
  for (const Case& c : cases) {
    PackBitsState state = c.before;
    std::vector<uint8_t> out(c.outLength, 0xEE);
    size_t produced = 0;
    EXPECT_EQ(UnpackBits(out.data(), c.in.data(), out.size(), c.in.size(), &produced, &state),
              c.used)
        << c.what;
    EXPECT_EQ(out, c.out) << c.what;
    EXPECT_EQ(state.literal, c.literalAfter) << c.what;
    EXPECT_EQ(state.run, c.runAfter) << c.what;
  }
}

}  // namespace
