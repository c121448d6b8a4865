// Raw deflate streams made independently by libdeflate, joined into one stream.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "formats/codecs/png/DeflateJoin.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Compress(const Bytes& in, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  EXPECT_NE(c, nullptr);
  Bytes out(libdeflate_deflate_compress_bound(c, in.size()) + png::kJoinSlack);
  const size_t n = libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  EXPECT_GT(n, 0u);
  out.resize(n);
  return out;
}

// zlib's raw inflate of a whole stream; false when it is not one complete stream.
bool RawInflate(const Bytes& in, Bytes* out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  out->clear();
  uint8_t buffer[65536];
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  int ret;
  do {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    ret = inflate(&z, Z_NO_FLUSH);
    out->insert(out->end(), buffer, buffer + (sizeof buffer - z.avail_out));
  } while (ret == Z_OK);
  const bool whole = ret == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole;
}

// Data of the kinds the pieces meet: noise (stored or literal-only blocks), photograph-like
// filtered rows, flat areas (long matches), text-like data (short matches) and one byte.
Bytes Sample(int kind, size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) {
    switch (kind) {
      case 0: b[i] = static_cast<uint8_t>(rng()); break;
      case 1: b[i] = static_cast<uint8_t>(std::lround(6 * std::sin(i * 0.01)) + rng() % 9); break;
      case 2: b[i] = static_cast<uint8_t>((i / 5000) % 3 == 0 ? 0 : 200 + (i / 20000) % 4); break;
      default: b[i] = static_cast<uint8_t>("the quick brown fox, "[(i * 7 + rng() % 3) % 21]); break;
    }
  }
  return b;
}

// Pieces compressed on their own and joined inflate to the pieces one after the other; the join
// ends each piece just past the end the full walk of its blocks finds.
TEST(DeflateJoin, JoinedPiecesInflateToTheirConcatenation) {
  struct Case {
    const char* name;
    int kind;
    std::vector<size_t> pieces;
    int level;
  } cases[] = {
      {"noise", 0, {70000, 1, 5000}, 6},
      {"photograph rows, one block each", 1, {262144, 262144, 100000}, 6},
      {"photograph rows, several blocks", 1, {900000, 3000}, 6},
      {"flat areas", 2, {300000, 120000, 17}, 6},
      {"text", 3, {40000, 40000, 40000, 9}, 1},
      {"text, near-optimal parsing", 3, {50000, 2}, 12},
      {"single bytes", 3, {1, 1, 1}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes joined, expected;
    for (size_t k = 0; k < c.pieces.size(); ++k) {
      const Bytes data = Sample(c.kind, c.pieces[k], static_cast<uint32_t>(k + 1));
      expected.insert(expected.end(), data.begin(), data.end());
      Bytes stream = Compress(data, c.level);
      if (k + 1 < c.pieces.size()) {
        uint64_t finalBlock = 0, end = 0;
        ASSERT_TRUE(png::FindDeflateFinalBlock(stream.data(), stream.size(), &finalBlock, &end));
        EXPECT_LT(finalBlock, end);
        size_t length = stream.size();
        stream.resize(length + png::kJoinSlack);
        ASSERT_TRUE(png::JoinableDeflate(stream.data(), &length, stream.size()));
        EXPECT_EQ(length, (end + 3 + 7) / 8 + 4) << "piece " << k;
        stream.resize(length);
      }
      joined.insert(joined.end(), stream.begin(), stream.end());
    }
    Bytes inflated;
    ASSERT_TRUE(RawInflate(joined, &inflated));
    EXPECT_TRUE(inflated == expected);
  }
}

// The walk finds the final block of zlib's streams too: after a full flush (a byte boundary) and
// in a stream of fixed-code blocks.
TEST(DeflateJoin, FindsTheFinalBlockOfOtherCompressorsStreams) {
  const Bytes first = Sample(3, 30000, 1), second = Sample(1, 2000, 2);
  for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, strategy), Z_OK);
    Bytes out(100000);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    z.next_in = const_cast<uint8_t*>(first.data());
    z.avail_in = static_cast<uInt>(first.size());
    ASSERT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
    const uint64_t flushed = z.total_out;
    z.next_in = const_cast<uint8_t*>(second.data());
    z.avail_in = static_cast<uInt>(second.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    uint64_t finalBlock = 0, end = 0;
    ASSERT_TRUE(png::FindDeflateFinalBlock(out.data(), out.size(), &finalBlock, &end));
    EXPECT_EQ(finalBlock, 8 * flushed) << strategy;
    EXPECT_GT(end, 8 * out.size() - 8);
    EXPECT_LE(end, 8 * out.size());
  }
}

// Malformed streams are refused without a read past their bytes (the sanitizer build checks
// that): every proper prefix of a valid stream, a reserved block type, a stored block whose
// length's complement is wrong, too many length codes, and noise. A refused join leaves the bytes
// as they were, as does a buffer without room for the stored block.
TEST(DeflateJoin, RefusesMalformedStreams) {
  const Bytes valid = Compress(Sample(3, 20000, 4), 6);
  uint64_t finalBlock = 0, end = 0;
  for (size_t n = 0; n < valid.size(); ++n) {
    EXPECT_FALSE(png::FindDeflateFinalBlock(valid.data(), n, &finalBlock, &end)) << n;
    Bytes copy(valid.begin(), valid.begin() + n);
    copy.resize(n + png::kJoinSlack);
    size_t length = n;
    const Bytes before = copy;
    EXPECT_FALSE(png::JoinableDeflate(copy.data(), &length, copy.size())) << n;
    EXPECT_EQ(copy, before);
  }
  struct Case {
    const char* name;
    Bytes stream;
  } cases[] = {
      {"reserved block type", {0x07, 0x00}},
      {"stored length complement", {0x01, 0x05, 0x00, 0xFA, 0xFE, 1, 2, 3, 4, 5}},
      {"stored block longer than the stream", {0x01, 0x05, 0x00, 0xFA, 0xFF, 1, 2}},
      {"287 length codes", {0x1D, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"empty", {}},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(png::FindDeflateFinalBlock(c.stream.data(), c.stream.size(), &finalBlock, &end))
        << c.name;
  std::mt19937 rng(9);
  for (int i = 0; i < 2000; ++i) {
    Bytes noise(1 + rng() % 64);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    noise[0] = static_cast<uint8_t>((noise[0] & ~7u) | 5);  // one final dynamic block
    if (png::FindDeflateFinalBlock(noise.data(), noise.size(), &finalBlock, &end)) {
      EXPECT_LE(end, 8 * noise.size());
    }
    size_t length = noise.size();
    noise.resize(length + png::kJoinSlack);
    png::JoinableDeflate(noise.data(), &length, noise.size());
    EXPECT_LE(length, noise.size());
  }
  Bytes tight = valid;
  size_t length = tight.size();
  EXPECT_FALSE(png::JoinableDeflate(tight.data(), &length, tight.size()));
  EXPECT_EQ(tight, valid);
}

}  // namespace
