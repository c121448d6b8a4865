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

// zlib's own reading of a complete raw stream, block by block: the bit where its final block
// starts and the bit just past its end-of-block code (inflate stops at every block's end).
bool ZlibFinalBlock(const Bytes& in, uint64_t* finalBlock, uint64_t* end) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  uint8_t buffer[65536];
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  std::vector<uint64_t> boundaries = {0};
  int ret;
  do {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    ret = inflate(&z, Z_BLOCK);
    // At a block's end: the bits taken from the input, less those still held unused.
    const uint64_t at = 8 * (in.size() - z.avail_in) - (z.data_type & 63);
    if (ret == Z_OK && (z.data_type & 128) && at != boundaries.back()) boundaries.push_back(at);
  } while (ret == Z_OK);
  inflateEnd(&z);
  if (ret != Z_STREAM_END || z.avail_in != 0 || boundaries.size() < 2) return false;
  *end = boundaries.back();
  *finalBlock = boundaries[boundaries.size() - 2];
  return true;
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

// Pieces compressed on their own and joined inflate to the pieces one after the other. The walk
// finds the final block where zlib's inflate does; the join ends each piece just past that end,
// and the same bytes come out whether the final block's end is walked to or taken from the tail.
TEST(DeflateJoin, JoinedPiecesInflateToTheirConcatenation) {
  struct Case {
    const char* name;
    int kind;
    std::vector<size_t> pieces;
    int level;
  } cases[] = {
      {"noise", 0, {70000, 1, 5000}, 6},
      {"photograph rows, one block each", 1, {262144, 262144, 100000}, 6},
      {"photograph rows, several blocks", 1, {900000, 530000, 3000}, 6},
      {"photograph rows, several blocks, level 9", 1, {700000, 100}, 9},
      {"photograph rows, several blocks, level 1", 1, {700000, 100}, 1},
      {"flat areas", 2, {300000, 120000, 17}, 6},
      {"flat areas, several blocks", 2, {1200000, 5}, 9},
      {"text", 3, {40000, 40000, 40000, 9}, 1},
      {"text, near-optimal parsing", 3, {50000, 2}, 12},
      {"single bytes", 3, {1, 1, 1}, 6},
      // Streams of a few bytes: their symbols lie near the end of the bytes.
      {"short text", 3, {2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377}, 6},
      {"short rows", 1, {2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes joined, expected;
    for (size_t k = 0; k < c.pieces.size(); ++k) {
      SCOPED_TRACE(k);
      const Bytes data = Sample(c.kind, c.pieces[k], static_cast<uint32_t>(k + 1));
      expected.insert(expected.end(), data.begin(), data.end());
      Bytes stream = Compress(data, c.level);
      if (k + 1 < c.pieces.size()) {
        uint64_t finalBlock = 0, end = 0, zlibFinalBlock = 0, zlibEnd = 0;
        ASSERT_TRUE(ZlibFinalBlock(stream, &zlibFinalBlock, &zlibEnd));
        ASSERT_TRUE(png::FindDeflateFinalBlock(stream.data(), stream.size(), &finalBlock, &end));
        EXPECT_EQ(finalBlock, zlibFinalBlock);
        EXPECT_EQ(end, zlibEnd);
        size_t length = stream.size();
        stream.resize(length + png::kJoinSlack);
        Bytes fromTail = stream;
        size_t fromTailLength = length;
        ASSERT_TRUE(png::JoinableDeflate(stream.data(), &length, stream.size()));
        EXPECT_EQ(length, (zlibEnd + 3 + 7) / 8 + 4);
        stream.resize(length);
        ASSERT_TRUE(png::JoinableDeflate(fromTail.data(), &fromTailLength, fromTail.size(),
                                         png::JoinInput::kWholeOutput));
        fromTail.resize(fromTailLength);
        EXPECT_EQ(fromTail, stream);
      }
      joined.insert(joined.end(), stream.begin(), stream.end());
    }
    Bytes inflated;
    ASSERT_TRUE(RawInflate(joined, &inflated));
    EXPECT_TRUE(inflated == expected);
  }
}

// The walk finds the final block of zlib's streams too: after a full flush (a byte boundary) or
// a block flush (within a byte), in streams of fixed-code blocks, and with final blocks of a few
// bits to a few bytes, which put the end of the block before them among the stream's last bytes.
TEST(DeflateJoin, FindsTheFinalBlockOfOtherCompressorsStreams) {
  const Bytes first = Sample(3, 30000, 1);
  for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
    for (const int flush : {Z_FULL_FLUSH, Z_BLOCK}) {
      std::vector<size_t> secondSizes = {2000};
      for (size_t n = 0; n <= 24; ++n) secondSizes.push_back(n);
      for (const size_t secondSize : secondSizes) {
        SCOPED_TRACE(testing::Message() << "strategy " << strategy << ", flush " << flush
                                        << ", final part " << secondSize);
        const Bytes second = Sample(1, secondSize, 2);
        z_stream z{};
        ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, strategy), Z_OK);
        Bytes out(100000);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        z.next_in = const_cast<uint8_t*>(first.data());
        z.avail_in = static_cast<uInt>(first.size());
        ASSERT_EQ(deflate(&z, flush), Z_OK);
        const uint64_t flushed = z.total_out;
        z.next_in = const_cast<uint8_t*>(second.data());
        z.avail_in = static_cast<uInt>(second.size());
        ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        out.resize(z.total_out);
        deflateEnd(&z);
        uint64_t finalBlock = 0, end = 0, zlibFinalBlock = 0, zlibEnd = 0;
        ASSERT_TRUE(ZlibFinalBlock(out, &zlibFinalBlock, &zlibEnd));
        ASSERT_TRUE(png::FindDeflateFinalBlock(out.data(), out.size(), &finalBlock, &end));
        if (flush == Z_FULL_FLUSH) {
          EXPECT_EQ(finalBlock, 8 * flushed);
        }
        EXPECT_EQ(finalBlock, zlibFinalBlock);
        EXPECT_EQ(end, zlibEnd);
        // Taking the end from the tail joins the same way (a fixed-code final block mostly
        // cannot be told from its zero fill, and is walked).
        Bytes walked = out, fromTail = out;
        size_t walkedLength = out.size(), fromTailLength = out.size();
        walked.resize(out.size() + png::kJoinSlack);
        fromTail.resize(out.size() + png::kJoinSlack);
        ASSERT_TRUE(png::JoinableDeflate(walked.data(), &walkedLength, walked.size()));
        ASSERT_TRUE(png::JoinableDeflate(fromTail.data(), &fromTailLength, fromTail.size(),
                                         png::JoinInput::kWholeOutput));
        EXPECT_EQ(walkedLength, (zlibEnd + 3 + 7) / 8 + 4);
        EXPECT_EQ(fromTailLength, walkedLength);
        EXPECT_EQ(fromTail, walked);
      }
    }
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
  // A stream of several blocks cut anywhere before its final block is refused also when the
  // final block's end would be taken from the tail: the blocks before it are walked and checked.
  const Bytes blocks = Compress(Sample(1, 700000, 5), 6);
  uint64_t finalStart = 0;
  ASSERT_TRUE(png::FindDeflateFinalBlock(blocks.data(), blocks.size(), &finalStart, &end));
  ASSERT_GT(finalStart, 0u);
  for (size_t n = 0; n < blocks.size(); n += 997) {
    SCOPED_TRACE(n);
    Bytes copy(blocks.begin(), blocks.begin() + n);
    copy.resize(n + png::kJoinSlack);
    const Bytes before = copy;
    size_t length = n;
    EXPECT_FALSE(png::JoinableDeflate(copy.data(), &length, copy.size()));
    if (8 * n <= finalStart) {
      length = n;
      EXPECT_FALSE(png::JoinableDeflate(copy.data(), &length, copy.size(),
                                        png::JoinInput::kWholeOutput));
    }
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
    for (const png::JoinInput input : {png::JoinInput::kAnyStream, png::JoinInput::kWholeOutput}) {
      Bytes copy = noise;
      size_t length = copy.size();
      copy.resize(length + png::kJoinSlack);
      png::JoinableDeflate(copy.data(), &length, copy.size(), input);
      EXPECT_LE(length, copy.size());
    }
  }
  Bytes tight = valid;
  size_t length = tight.size();
  EXPECT_FALSE(png::JoinableDeflate(tight.data(), &length, tight.size()));
  EXPECT_EQ(tight, valid);
}

}  // namespace
