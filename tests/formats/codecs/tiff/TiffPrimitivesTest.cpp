#include "formats/codecs/tiff/TiffPrimitives.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../../support/FormatTestSupport.h"
#include "core/image/Image.h"
#include "LzwHashEncoder.h"

namespace {

using fmttest::ReadFileBytes;

std::string DataPath(const char* name) { return fmttest::DataPathBeside(__FILE__, name); }

TEST(TiffValues, ReadersInBothByteOrders) {
  const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78};
  struct Case {
    bool wide;
    bool big;
    uint32_t expected;
  } cases[] = {{false, false, 0x3412}, {false, true, 0x1234},
               {true, false, 0x78563412}, {true, true, 0x12345678}};
  for (const auto& c : cases) {
    const uint8_t* p = bytes;
    uint32_t v = c.wide ? (c.big ? ReadU32BE(p) : ReadU32LE(p))
                        : (c.big ? ReadU16BE(p) : ReadU16LE(p));
    EXPECT_EQ(v, c.expected);
    EXPECT_EQ(p - bytes, c.wide ? 4 : 2);
  }
}

TEST(TiffValues, HeaderCheck) {
  struct Case {
    uint8_t bytes[4];
    EngineResult result;
    bool big;
  } cases[] = {
      {{'M', 'M', 0x00, 0x2A}, RG_OK, true},
      {{'I', 'I', 0x2A, 0x00}, RG_OK, false},
      {{'I', 'I', 43, 0x00}, RG_E_UNSUPPORTED, false},
      {{'M', 'M', 0x2A, 0x00}, RG_E_UNSUPPORTED, true},
      {{'I', 'M', 0x2A, 0x00}, RG_E_UNKNOWNFORMAT, false},
  };
  for (const auto& c : cases) {
    const uint8_t* p = c.bytes;
    ReadU16Fn r16 = nullptr;
    ReadU32Fn r32 = nullptr;
    bool big = !c.big;
    EXPECT_EQ(CheckTiffHeader(p, &r16, &r32, &big), c.result);
    if (c.result == RG_OK) {
      EXPECT_EQ(p, c.bytes + 4);
      EXPECT_EQ(big, c.big);
      EXPECT_EQ(r16, c.big ? ReadU16BE : ReadU16LE);
      EXPECT_EQ(r32, c.big ? ReadU32BE : ReadU32LE);
    } else {
      EXPECT_EQ(p, c.bytes);
    }
  }
  const uint8_t ok[] = {'I', 'I', 42, 0};
  const uint8_t* p = ok;
  EXPECT_EQ(CheckTiffHeader(p, nullptr, nullptr, nullptr), RG_OK);
}

TEST(TiffValues, Rationals) {
  // Big-endian block: offset field (at 0) pointing at 8; values 35/1 and -1/4 (signed).
  uint8_t block[24] = {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 35, 0, 0, 0, 1,
                       0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 4};
  float v[2] = {};
  ASSERT_TRUE(ReadRationals(v, 2, block, block, block + 24, ReadU32BE, true));
  EXPECT_FLOAT_EQ(v[0], 35.0f);
  EXPECT_FLOAT_EQ(v[1], -0.25f);
  ASSERT_TRUE(ReadRationals(v, 2, block, block, block + 24, ReadU32BE, false));
  EXPECT_FLOAT_EQ(v[1], 4294967295.0f / 4.0f);
  // Past the end, zero count, and an offset near 2^32 that would wrap.
  EXPECT_FALSE(ReadRationals(v, 2, block, block, block + 23, ReadU32BE, false));
  EXPECT_FALSE(ReadRationals(v, 0, block, block, block + 24, ReadU32BE, false));
  uint8_t wrap[8] = {0xFF, 0xFF, 0xFF, 0xFC, 0, 0, 0, 0};
  EXPECT_FALSE(ReadRationals(v, 1, wrap, wrap, wrap + 8, ReadU32BE, false));
  uint8_t hugeCount[4] = {0, 0, 0, 0};
  EXPECT_FALSE(ReadRationals(v, 0x20000001u, hugeCount, hugeCount, hugeCount + 4, ReadU32BE,
                             false));
}

TEST(TiffValues, TagTableAndOrientation) {
  struct Row {
    uint16_t tag;
    TextField field;
  } rows[] = {{269, 7}, {270, 8}, {271, 26}, {272, 27}, {306, 11}, {315, 9}, {33432, 10}};
  for (const auto& r : rows) {
    EXPECT_EQ(TiffTagToField(r.tag), r.field);
    EXPECT_EQ(FieldToTiffTag(r.field), r.tag);
  }
  EXPECT_EQ(TiffTagToField(0), 38);
  EXPECT_EQ(TiffTagToField(274), 38);
  EXPECT_EQ(FieldToTiffTag(16), 0);
  EXPECT_EQ(std::u16string(GetTiffOrientationName(5)), u"Rotated 90 & Bottom-Up");
  EXPECT_EQ(std::u16string(GetTiffOrientationName(8)), u"Rotated 90");
  EXPECT_EQ(GetTiffOrientationName(0), nullptr);
  EXPECT_EQ(GetTiffOrientationName(9), nullptr);
}

TEST(TiffValues, AsciiTagStoreKeepsSetField) {
  rgFileTextInfo info;
  const char make[] = "Maker";
  SetAsciiTagField(&info, 271, make, 5);
  ASSERT_TRUE(info.Has(26));
  EXPECT_EQ(std::u16string(info.Get(26)), u"Maker");
  SetAsciiTagField(&info, 271, "Other", 5);
  EXPECT_EQ(std::u16string(info.Get(26)), u"Maker");
  SetAsciiTagField(&info, 274, "X", 1);  // not an ASCII tag of the table
  for (int f = 0; f < kTextFieldCount; ++f) EXPECT_EQ(info.Has(f), f == 26) << f;
}

TEST(TiffValues, AsciiTagList) {
  rgImageTextInfo info;
  info.Set(TF_COPYRIGHT, u"");       // empty: not listed
  info.Set(TF_AUTHOR, u"Al");        // count 5
  info.Set(TF_TITLE, u"Wxyz");       // count 5, stored 6
  info.Set(TF_DATECREATED, u"2024-01-31");
  info.Set(TF_MODEL, u"Caf\u00e9 model");
  AsciiTagList list;
  BuildAsciiTagList(&list, &info);
  ASSERT_EQ(list.count, 4u);
  // Field order: 7, 9, 11, 27.
  EXPECT_EQ(list.entries[0].tag, 269);
  EXPECT_EQ(list.entries[0].count, 5u);
  EXPECT_EQ(list.entries[0].storedSize, 6u);
  EXPECT_EQ(std::memcmp(list.entries[0].data, "Wxyz\0", 5), 0);
  EXPECT_EQ(list.entries[1].tag, 315);
  EXPECT_EQ(list.entries[1].count, 5u);
  EXPECT_EQ(std::memcmp(list.entries[1].data, "Al\0\0\0", 5), 0);
  EXPECT_EQ(list.entries[2].tag, 306);
  EXPECT_EQ(list.entries[2].count, 20u);
  EXPECT_EQ(std::string(list.entries[2].data), "2024-01-31         ");
  EXPECT_EQ(list.entries[3].tag, 272);
  // Non-ASCII text is written as UTF-8.
  EXPECT_EQ(std::string(list.entries[3].data), "Caf\xC3\xA9 model");
  EXPECT_EQ(list.entries[3].count, 12u);
  EXPECT_EQ(list.entries[3].storedSize, 12u);
}

// Reads the first strip of an uncompressed-layout one-strip little-endian TIFF.
std::vector<uint8_t> FirstStrip(const std::vector<uint8_t>& file) {
  const uint8_t* p = file.data();
  ReadU16Fn r16;
  ReadU32Fn r32;
  if (file.size() < 8 || CheckTiffHeader(p, &r16, &r32, nullptr) != RG_OK) return {};
  const uint32_t ifd = r32(p);
  if (ifd > file.size() - 2) return {};
  p = file.data() + ifd;
  const uint32_t n = r16(p);
  uint32_t offset = 0, count = 0;
  for (uint32_t i = 0; i < n && p + 12 <= file.data() + file.size(); ++i) {
    const uint16_t tag = r16(p);
    const uint16_t type = r16(p);
    r32(p);
    const uint8_t* v = p;
    const uint32_t value = type == 3 ? r16(v) : r32(v);
    p += 4;
    if (tag == 273) offset = value;
    if (tag == 279) count = value;
  }
  if (offset > file.size() || count > file.size() - offset) return {};
  return std::vector<uint8_t>(file.begin() + offset, file.begin() + offset + count);
}

TEST(Lzw, DecodesStripsWrittenByLibtiff) {
  struct Case {
    const char* tif;
    const char* raw;
  } cases[] = {{"gradient-lzw.tif", "gradient.raw"}, {"noise-lzw.tif", "noise.raw"}};
  for (const auto& c : cases) {
    const auto strip = FirstStrip(ReadFileBytes(DataPath(c.tif)));
    const auto raw = ReadFileBytes(DataPath(c.raw));
    ASSERT_FALSE(strip.empty()) << c.tif;
    ASSERT_FALSE(raw.empty()) << c.raw;
    std::vector<uint8_t> out(raw.size(), 0);
    const size_t used = LzwDecode(out.data(), strip.data(), out.size(), strip.size());
    EXPECT_EQ(out, raw) << c.tif;
    EXPECT_LE(used, strip.size());
    EXPECT_GE(used + 2, strip.size()) << c.tif;
  }
}

std::vector<uint8_t> Encode(const std::vector<uint8_t>& data, size_t block) {
  auto ctx = std::make_unique<LzwContext>();
  LzwEncoder(ctx.get());
  std::vector<uint8_t> out(data.size() * 3 / 2 + 16);
  uint8_t* p = out.data();
  for (size_t i = 0; i < data.size(); i += block) {
    const size_t n = data.size() - i < block ? data.size() - i : block;
    p = LzwEncode(ctx.get(), p, data.data() + i, n);
  }
  p = LzwFlush(ctx.get(), p);
  out.resize(static_cast<size_t>(p - out.data()));
  return out;
}

std::vector<uint8_t> Pattern(size_t n, int kind) {
  std::vector<uint8_t> v(n);
  uint32_t s = 99;
  for (size_t i = 0; i < n; ++i) {
    s = s * 1664525 + 1013904223;
    switch (kind) {
      case 0: v[i] = static_cast<uint8_t>(s >> 24); break;            // random
      case 1: v[i] = static_cast<uint8_t>((i / 3) % 17); break;         // repetitive
      case 2: v[i] = static_cast<uint8_t>((s >> 28) + (i % 5)); break;  // mixed
      default: v[i] = 7; break;                                          // constant
    }
  }
  return v;
}

TEST(Lzw, RoundTrips) {
  // Sizes chosen around the code-width changes and the table reset (4094 codes).
  const size_t sizes[] = {1, 2, 3, 253, 254, 255, 256, 257, 511, 1000, 3836, 3837, 3838, 4000,
                          70000, 300000};
  for (int kind = 0; kind < 4; ++kind) {
    for (size_t n : sizes) {
      const auto data = Pattern(n, kind);
      for (size_t block : {static_cast<size_t>(1000000), static_cast<size_t>(333)}) {
        const auto enc = Encode(data, block);
        std::vector<uint8_t> out(n + 10, 0xAB);
        // Decoding with extra room must stop at the end code: it may write up to 7 bytes past
        // the decoded ones, and no further.
        size_t produced = 0;
        const size_t used = LzwDecode(out.data(), enc.data(), out.size(), enc.size(), &produced);
        EXPECT_EQ(used, enc.size()) << kind << " " << n;
        EXPECT_EQ(produced, n) << kind << " " << n;
        EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin())) << kind << " " << n;
        EXPECT_EQ(out[n + 7], 0xAB) << kind << " " << n;
      }
    }
  }
}

// The end code must sit at the width the decoder expects for every strip length, including the
// ones where the last code makes the decoder widen its codes.
TEST(Lzw, EndCodeWidthAtEveryBoundary) {
  const auto data = Pattern(8000, 0);
  for (size_t n = 250; n < 8000; n += 1) {
    std::vector<uint8_t> slice(data.begin(), data.begin() + n);
    const auto enc = Encode(slice, n);
    std::vector<uint8_t> out(n + 1, 0);
    const size_t used = LzwDecode(out.data(), enc.data(), out.size(), enc.size());
    ASSERT_EQ(used, enc.size()) << n;
    ASSERT_TRUE(std::equal(slice.begin(), slice.end(), out.begin())) << n;
  }
}

// ---- The encoder against the designed hash encoder (LzwHashEncoder.h), byte for byte ----

using LzwEvent = lzwref::HashEncoder::Event;
using LzwEventKind = lzwref::HashEncoder::Kind;

std::vector<uint8_t> HashEncode(const std::vector<uint8_t>& data, size_t length,
                                std::vector<LzwEvent>* events = nullptr) {
  auto ref = std::make_unique<lzwref::HashEncoder>();
  std::vector<uint8_t> out;
  ref->Encode(data.data(), length, out);
  ref->Flush(out);
  if (events) *events = ref->Events();
  return out;
}

// Our encoder over the first `length` bytes, handed over in blocks of the sizes given in turn,
// beside the designed one: after each block both have written the same bytes and keep the same
// state (code width, next code, counts, check point, best ratio), and the streams end alike.
testing::AssertionResult EncodesAsDesigned(const std::vector<uint8_t>& data, size_t length,
                                           const std::vector<size_t>& blocks) {
  auto ref = std::make_unique<lzwref::HashEncoder>();
  std::vector<uint8_t> expected;
  auto ctx = std::make_unique<LzwContext>();
  LzwEncoder(ctx.get());
  std::vector<uint8_t> out(length * 3 / 2 + 16);
  uint8_t* p = out.data();
  size_t checked = 0;
  for (size_t i = 0, b = 0; i < length; b = (b + 1) % blocks.size()) {
    const size_t n = std::min(blocks[b], length - i);
    p = LzwEncode(ctx.get(), p, data.data() + i, n);
    ref->Encode(data.data() + i, n, expected);
    i += n;
    const size_t written = static_cast<size_t>(p - out.data());
    if (written != expected.size() ||
        !std::equal(expected.begin() + checked, expected.end(), out.begin() + checked))
      return testing::AssertionFailure() << "bytes differ after input byte " << i;
    checked = written;
    const lzwref::HashEncoder::State state = {ctx->width,      ctx->nextCode,   ctx->prefix,
                                              ctx->bitCount,   ctx->inputCount, ctx->outputBits,
                                              ctx->checkPoint, ctx->bestRatio};
    if (!(state == ref->GetState()))
      return testing::AssertionFailure() << "state differs after input byte " << i;
  }
  p = LzwFlush(ctx.get(), p);
  ref->Flush(expected);
  out.resize(static_cast<size_t>(p - out.data()));
  if (out != expected) return testing::AssertionFailure() << "the ends differ";
  return testing::AssertionSuccess();
}

// Inputs that take the encoder's every path: tables filled by noise, check points passed with the
// ratio improving and falling, strings hundreds of bytes long, every byte value.
std::vector<std::pair<std::string, std::vector<uint8_t>>> EncoderInputs() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
  uint32_t s = 12345;
  auto next = [&s] { return s = s * 1664525 + 1013904223; };
  {
    std::vector<uint8_t> v(120000);
    for (auto& b : v) b = static_cast<uint8_t>(next() >> 24);
    inputs.emplace_back("noise", std::move(v));
  }
  {
    // Horizontal differences of a noisy gradient: small values around 0, as the TIFF writer
    // hands over photographs.
    std::vector<uint8_t> v(150000);
    for (size_t i = 0; i < v.size(); ++i) {
      const uint32_t r = next() >> 24;
      v[i] = static_cast<uint8_t>((i % 3 == 0 ? 1 : 0) + (r < 40 ? 1 : r > 215 ? 255 : 0) +
                                  (r == 128 ? r : 0));
    }
    inputs.emplace_back("differences", std::move(v));
  }
  {
    // Stretches of few values and stretches of noise, in turn: the ratio rises and falls, and
    // check points clear the table.
    std::vector<uint8_t> v;
    for (uint32_t part = 0; v.size() < 400000; ++part) {
      const size_t n = 8000 + (next() >> 16) % 30000;
      for (size_t k = 0; k < n; ++k) {
        const uint32_t r = next() >> 24;
        v.push_back(static_cast<uint8_t>(part % 2 ? r : (r & 3) * 9 + part));
      }
    }
    inputs.emplace_back("changing", std::move(v));
  }
  {
    std::vector<uint8_t> v;
    for (uint32_t i = 0; v.size() < 200000; ++i)
      v.insert(v.end(), 1 + (next() >> 16) % 900, static_cast<uint8_t>(next() >> 24));
    inputs.emplace_back("runs", std::move(v));
  }
  {
    // Runs that grow shorter, over and over: the ratio falls from one check point to the next.
    std::vector<uint8_t> v;
    while (v.size() < 400000)
      for (uint32_t len = 400; len > 4 && v.size() < 400000; len -= 1 + len / 50)
        for (int k = 0; k < 6; ++k)
          v.insert(v.end(), len / 2 + (next() >> 16) % len, static_cast<uint8_t>(next() >> 24));
    inputs.emplace_back("shrinking runs", std::move(v));
  }
  {
    std::vector<uint8_t> v(100000);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i + i / 4096);
    inputs.emplace_back("every byte value", std::move(v));
  }
  // One byte repeated: each string one byte longer than the last, until the table is full
  // with strings thousands of bytes long (about 7.4 million bytes).
  inputs.emplace_back("one byte", std::vector<uint8_t>(7500000, 0xA5));
  return inputs;
}

TEST(LzwEncoder, WritesTheDesignedStream) {
  int seen[4] = {};
  for (const auto& [name, data] : EncoderInputs()) {
    std::vector<LzwEvent> events;
    const auto expected = HashEncode(data, data.size(), &events);
    for (const auto& e : events) seen[static_cast<int>(e.kind)]++;
    // Whole, in rows, byte by byte (at the start), in blocks of assorted sizes.
    const std::vector<std::vector<size_t>> splits = {
        {data.size()}, {12000}, {1, 1, 1, 2, 3, 5, 8, 13, 21, 4000}, {333, 7, 65536, 1}};
    for (const auto& blocks : splits)
      ASSERT_TRUE(EncodesAsDesigned(data, data.size(), blocks))
          << name << ", blocks of " << blocks[0];
    // It decodes to the input.
    std::vector<uint8_t> out(data.size());
    LzwDecode(out.data(), expected.data(), out.size(), expected.size());
    EXPECT_EQ(out, data) << name;
  }
  // The inputs reach every kind of event, more than once.
  for (int count : seen) EXPECT_GE(count, 2);
}

// Inputs that end at and around the stream's events: the first few of each kind (a wider code, a
// check point passed, a clear for a full table or a falling ratio) in every input.
TEST(LzwEncoder, EndsNearEveryEventAsDesigned) {
  for (const auto& [name, data] : EncoderInputs()) {
    if (data.size() > 1000000) continue;  // the same events as the shorter inputs, further apart
    std::vector<LzwEvent> events;
    HashEncode(data, data.size(), &events);
    std::vector<uint64_t> ends;
    int taken[4] = {};
    for (const auto& e : events)
      if (taken[static_cast<int>(e.kind)]++ < 3) ends.push_back(e.position);
    for (uint64_t end : ends) {
      for (uint64_t n = end > 8 ? end - 8 : 1; n <= end + 8 && n <= data.size(); ++n) {
        ASSERT_TRUE(EncodesAsDesigned(data, n, {n})) << name << " " << n;
        ASSERT_TRUE(EncodesAsDesigned(data, n, {n / 2 + 1, 1})) << name << " " << n;
      }
    }
  }
}

// One context encodes strip after strip: each stream is the one a fresh context writes.
TEST(LzwEncoder, ContextServesOneStripAfterAnother) {
  const auto inputs = EncoderInputs();
  auto ctx = std::make_unique<LzwContext>();
  LzwEncoder(ctx.get());
  for (const auto& [name, data] : inputs) {
    const size_t n = std::min<size_t>(data.size(), 50000);
    std::vector<uint8_t> out(n * 3 / 2 + 16);
    uint8_t* p = LzwEncode(ctx.get(), out.data(), data.data(), n);
    p = LzwFlush(ctx.get(), p);
    out.resize(static_cast<size_t>(p - out.data()));
    EXPECT_EQ(out, HashEncode(data, n)) << name;
  }
}

TEST(Lzw, MalformedStreamsStop) {
  // Codes beyond the table, a stream without clear code, a truncated stream.
  const std::vector<std::vector<uint8_t>> streams = {
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
      {0x00, 0x00, 0x00},
      {0x80},
      {},
  };
  for (const auto& s : streams) {
    std::vector<uint8_t> out(64, 0);
    EXPECT_LE(LzwDecode(out.data(), s.data(), out.size(), s.size()), s.size());
  }
  // Random garbage never reads or writes out of bounds.
  auto garbage = Pattern(5000, 0);
  garbage[0] = 0x80;  // a clear code first
  std::vector<uint8_t> out(20000);
  EXPECT_LE(LzwDecode(out.data(), garbage.data(), out.size(), garbage.size()), garbage.size());
}

// The textbook decoder: each code's string rebuilt from its prefix code and last byte, with the
// same rules for where decoding stops (end code, missing bits, a code not yet defined, no literal
// after a clear code, a full output). Returns the bytes produced and sets the input bytes used.
std::vector<uint8_t> PrefixChainDecode(const std::vector<uint8_t>& in, size_t outLength,
                                       size_t* used) {
  uint64_t bit = 0;
  uint32_t width = 9, next = 258;
  auto read = [&](uint32_t& code) {
    if (in.size() * 8 - bit < width) return false;
    code = 0;
    for (uint32_t k = 0; k < width; ++k, ++bit)
      code = code << 1 | ((in[bit >> 3] >> (7 - (bit & 7))) & 1);
    return true;
  };
  std::vector<uint32_t> prefix(4096);
  std::vector<uint8_t> last(4096);
  auto string = [&](uint32_t code) {
    std::vector<uint8_t> s;
    for (; code >= 258; code = prefix[code]) s.push_back(last[code]);
    s.push_back(static_cast<uint8_t>(code));
    return std::vector<uint8_t>(s.rbegin(), s.rend());
  };
  std::vector<uint8_t> out;
  uint32_t code, previous;
  if (outLength > 0 && read(code) && (code != 256 || read(code)) && code < 256) {
    out.push_back(static_cast<uint8_t>(code));
    previous = code;
    while (out.size() < outLength && read(code) && code != 257) {
      if (code == 256) {
        width = 9;
        next = 258;
        if (!read(code) || code > 255) break;
        out.push_back(static_cast<uint8_t>(code));
        previous = code;
        continue;
      }
      if (code > next || (code == next && next >= 4096)) break;
      const std::vector<uint8_t> p = string(previous);
      std::vector<uint8_t> s = p;
      if (code < next) s = string(code);
      else s.push_back(p[0]);  // the code being defined
      out.insert(out.end(), s.begin(), s.begin() + std::min(s.size(), outLength - out.size()));
      if (next < 4096) {
        prefix[next] = previous;
        last[next++] = s[0];
      }
      if (next >= (1u << width) - 1 && width < 12) width++;
      previous = code;
    }
  }
  *used = static_cast<size_t>((bit + 7) >> 3);
  return out;
}

// Codes packed most significant bit first at the widths a decoder expects.
std::vector<uint8_t> PackCodes(const std::vector<uint32_t>& codes) {
  std::vector<uint8_t> out;
  uint64_t bit = 0;
  uint32_t width = 9, next = 258;
  bool first = true;
  for (uint32_t code : codes) {
    for (uint32_t k = width; k-- > 0; ++bit) {
      if ((bit & 7) == 0) out.push_back(0);
      if ((code >> k) & 1) out.back() |= static_cast<uint8_t>(0x80 >> (bit & 7));
    }
    if (code == 256) {
      width = 9;
      next = 258;
      first = true;
      continue;
    }
    if (!first && next < 4096) next++;
    first = false;
    if (next >= (1u << width) - 1 && width < 12) width++;
  }
  return out;
}

// The decoder against the textbook one, byte for byte, on streams that take every path: long
// strings, codes defined by their own use, a table that fills without a clear code, garbage,
// strips written by libtiff; each into outputs cut at every length near the end and at many
// points inside (strings cut off, the last 8 bytes of room).
TEST(Lzw, DecodesAsThePrefixChainDecoder) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> streams;
  for (int kind = 0; kind < 4; ++kind)
    streams.emplace_back("pattern " + std::to_string(kind), Encode(Pattern(20000, kind), 20000));
  std::vector<uint8_t> runs;  // runs of up to 600 equal bytes: strings far longer than 8 bytes
  for (uint32_t i = 0; runs.size() < 30000; ++i)
    runs.insert(runs.end(), 1 + (i * 37) % 600, static_cast<uint8_t>(i));
  streams.emplace_back("runs", Encode(runs, runs.size()));
  {
    // No clear code: literals until the table is full, then strings of the full table; with
    // codes defined by their own use along the way.
    std::vector<uint32_t> codes = {256};
    for (uint32_t i = 0; i < 3900; ++i)
      codes.push_back(i % 50 == 7 && i < 3800 ? 258 + (i - 1) : (i * 7) % 256);
    for (uint32_t i = 0; i < 500; ++i) codes.push_back(4095 - (i * 13) % 3000);
    codes.push_back(257);
    streams.emplace_back("full table", PackCodes(codes));
  }
  auto garbage = Pattern(3000, 0);
  garbage[0] = 0x80;
  streams.emplace_back("garbage", garbage);
  streams.emplace_back("libtiff noise", FirstStrip(ReadFileBytes(DataPath("noise-lzw.tif"))));
  streams.emplace_back("libtiff gradient",
                       FirstStrip(ReadFileBytes(DataPath("gradient-lzw.tif"))));

  for (const auto& [name, stream] : streams) {
    ASSERT_FALSE(stream.empty()) << name;
    size_t fullUsed = 0;
    const size_t full = PrefixChainDecode(stream, SIZE_MAX, &fullUsed).size();
    std::vector<size_t> lengths = {0, 1, 7, 8, 9, full + 100};
    for (size_t n = full > 20 ? full - 20 : 0; n <= full; ++n) lengths.push_back(n);
    for (size_t n = 13; n < full; n += 997) lengths.push_back(n);
    for (size_t length : lengths) {
      size_t expectedUsed = 0;
      const auto expected = PrefixChainDecode(stream, length, &expectedUsed);
      // Exactly the output's size, so that a write past it is caught by the sanitizer build.
      std::unique_ptr<uint8_t[]> out(new uint8_t[length]);
      size_t produced = SIZE_MAX;
      const size_t used = LzwDecode(out.get(), stream.data(), length, stream.size(), &produced);
      ASSERT_EQ(produced, expected.size()) << name << " " << length;
      ASSERT_EQ(used, expectedUsed) << name << " " << length;
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.get())) << name << " " << length;
    }
  }
}

// Our strips decode in libtiff: wrap one in a grey TIFF and let tiffcp decompress it.
TEST(Lzw, LibtiffReadsOurStrips) {
  if (std::system("command -v tiffcp >/dev/null 2>&1") != 0) GTEST_SKIP() << "tiffcp missing";
  const uint32_t w = 300, h = 211;
  const auto data = Pattern(static_cast<size_t>(w) * h, 2);
  const auto strip = Encode(data, 4096);
  std::vector<uint8_t> f = {'I', 'I', 42, 0};
  auto put16 = [&f](uint32_t v) { f.push_back(v & 255); f.push_back((v >> 8) & 255); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF); put16(v >> 16); };
  put32(8 + static_cast<uint32_t>(strip.size()));
  f.insert(f.end(), strip.begin(), strip.end());
  const uint32_t entries[][3] = {{256, 4, w}, {257, 4, h}, {258, 3, 8}, {259, 3, 5}, {262, 3, 1},
                                 {273, 4, 8}, {277, 3, 1}, {278, 4, h},
                                 {279, 4, static_cast<uint32_t>(strip.size())}};
  put16(9);
  for (const auto& e : entries) {
    put16(e[0]);
    put16(e[1]);
    put32(1);
    if (e[1] == 3) {
      put16(e[2]);
      put16(0);
    } else {
      put32(e[2]);
    }
  }
  put32(0);
  // Named after this process, so suites running at once do not write each other's files.
  const std::string stem = ::testing::TempDir() + "calvix-lzw-" + std::to_string(getpid());
  const std::string in = stem + "-in.tif";
  const std::string outPath = stem + "-out.tif";
  {
    std::ofstream o(in, std::ios::binary);
    o.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
  }
  std::remove(outPath.c_str());
  const std::string cmd = "tiffcp -c none -r " + std::to_string(h) + " '" + in + "' '" +
                          outPath + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto decoded = FirstStrip(ReadFileBytes(outPath));
  EXPECT_EQ(decoded, data);
  std::remove(in.c_str());
  std::remove(outPath.c_str());
}

}  // namespace
