// Hand-made streams: the marker layer, the frame kinds that are read or refused, the segment
// checks, the colour-model rules, padded sizes, and entropy-level damage that must not reach
// outside the tables or the block.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "JpegTestUtil.h"

using namespace jpegtest;

namespace {

using Comps = std::vector<StreamBuilder::Comp>;

// DC table: '0' -> category 0, '1' -> category 1. AC table: '0' -> end of block.
void SimpleTables(StreamBuilder& b) {
  // Two codes of length one fill the one-bit code space, so canonical assignment gives '0' the
  // first symbol (category 0) and '1' the second (category 1).
  b.Dht(0, 0, {2}, {0, 1});
  // Only the code '0' is assigned, to symbol 0x00, which ends the block; the code '1' stays unused
  // in this AC table.
  b.Dht(1, 0, {1}, {0x00});
}

// Entropy data for blocks that are all zero: per block a zero DC difference and an end of block.
std::vector<uint8_t> ZeroBlocks(int blocks) {
  BitWriter w;
  // Two zero bits per block: the DC code '0' selects category 0, which reads no extra bits, and
  // the AC code '0' ends the block at once.
  for (int i = 0; i < blocks; ++i) w.Put(0, 2);
  return w.Finish();
}

// A valid 8 x 8 grey stream with every sample 128, built with hooks before the frame, between
// frame and scan, and in place of the frame header.
struct GreyStream {
  // Each hook is optional; an empty one is skipped, so a default GreyStream builds the plain valid
  // stream.
  std::function<void(StreamBuilder&)> beforeFrame;
  std::function<void(StreamBuilder&)> frame;
  // Runs after the Huffman tables are defined, so a segment placed here sits between the frame
  // header and the scan.
  std::function<void(StreamBuilder&)> afterFrame;
  std::vector<uint8_t> Build() const {
    StreamBuilder b;
    b.Soi();
    if (beforeFrame) beforeFrame(b);
    // Quantisation table 0 with every quantiser 1; the frame header and the scan both use table 0.
    b.Dqt(0, 1);
    if (frame) {
      frame(b);
    } else {
      // Baseline frame (0xC0), 8 x 8, one component with id 1, sampling 1 x 1 and quantisation
      // table 0.
      b.Sof(0xC0, 8, 8, {{1, 0x11, 0}});
    }
    SimpleTables(b);
    if (afterFrame) afterFrame(b);
    // Component 1 with DC and AC table 0, spectral range 0 to 63, no successive approximation: one
    // full sequential scan.
    b.Sos({{1, 0x00}}, 0, 63, 0, 0);
    b.Raw(ZeroBlocks(1));
    b.Eoi();
    return b.bytes;
  }
};

struct HeaderCase {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
  // Expected result of reading the header alone.
  EngineResult header;
  EngineResult decode;  // checked when the header is read
};

// Converts a brace list into a byte vector, so hand-written streams need no StreamBuilder.
std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b) { return b; }

// Replaces the default frame header; the tables, scan and EOI around it stay as in
// GreyStream::Build.
GreyStream WithFrame(std::function<void(StreamBuilder&)> frame) {
  GreyStream g;
  g.frame = std::move(frame);
  return g;
}
// Inserts segments right after SOI, before the quantisation table and the frame header.
GreyStream Before(std::function<void(StreamBuilder&)> f) {
  GreyStream g;
  g.beforeFrame = std::move(f);
  return g;
}
GreyStream After(std::function<void(StreamBuilder&)> f) {
  GreyStream g;
  g.afterFrame = std::move(f);
  return g;
}

class JpegHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

// The decode code is only compared when the header succeeded; a failing case's decode value of 0
// is never checked.
TEST_P(JpegHeaderTest, HeaderAndDecodeGiveTheirCodes) {
  const HeaderCase& c = GetParam();
  const Decoded d = Decode(c.make());
  EXPECT_EQ(d.header, c.header);
  if (Succeeded(d.header)) {
    EXPECT_EQ(d.decode, c.decode);
    // The picture buffer must still hold the value 0xA5 where GuardIntact checks it, so even a
    // failed decode writes only where it may.
    EXPECT_TRUE(d.GuardIntact(0xA5));
  }
}

// Each case names a stream and its two expected codes.
const HeaderCase kHeaderCases[] = {
    {"valid", [] { return GreyStream{}.Build(); }, RG_OK, RG_OK},
    {"noSoi", [] { return Bytes({0xFF, 0xD9, 0xFF, 0xD8}); }, RG_E_CORRUPT, 0},
    {"empty", [] { return std::vector<uint8_t>(); }, RG_E_CORRUPT, 0},
    {"soiThenEnd", [] { return Bytes({0xFF, 0xD8, 0x00, 0x12}); }, RG_E_UNSUPPORTED, 0},
    {"soiEoi", [] { return Bytes({0xFF, 0xD8, 0xFF, 0xD9}); }, RG_E_UNSUPPORTED, 0},
    {"sosBeforeFrame",
     [] {
       // A scan header with no frame header before it.
       StreamBuilder b;
       b.Soi().Sos({{1, 0}}, 0, 63, 0, 0).Eoi();
       return b.bytes;
     },
     RG_E_UNSUPPORTED, 0},
    {"lossless", [] { return WithFrame([](StreamBuilder& b) { b.Sof(0xC3, 8, 8, {{1, 0x11, 0}}); }).Build(); },
     RG_E_UNSUPPORTED, 0},
    {"jpgMarker", [] { return WithFrame([](StreamBuilder& b) { b.Sof(0xC8, 8, 8, {{1, 0x11, 0}}); }).Build(); },
     RG_E_UNSUPPORTED, 0},
    {"hierarchicalDhp", [] { return Before([](StreamBuilder& b) { b.Sof(0xDE, 8, 8, {{1, 0x11, 0}}); }).Build(); },
     RG_E_CORRUPT, 0},
    {"differential", [] { return WithFrame([](StreamBuilder& b) { b.Sof(0xC5, 8, 8, {{1, 0x11, 0}}); }).Build(); },
     RG_OK, RG_E_UNSUPPORTED},
    {"differentialArithmetic",
     [] { return WithFrame([](StreamBuilder& b) { b.Sof(0xCE, 8, 8, {{1, 0x11, 0}}); }).Build(); }, RG_OK,
     RG_E_UNSUPPORTED},
    {"twelveBit",
     [] { return WithFrame([](StreamBuilder& b) { b.Sof(0xC1, 8, 8, {{1, 0x11, 0}}, 12); }).Build(); },
     RG_E_UNSUPPORTED, 0},
    {"sixteenBit",
     [] { return WithFrame([](StreamBuilder& b) { b.Sof(0xC1, 8, 8, {{1, 0x11, 0}}, 16); }).Build(); },
     RG_E_CORRUPT, 0},
    {"zeroWidth", [] { return WithFrame([](StreamBuilder& b) { b.Sof(0xC0, 0, 8, {{1, 0x11, 0}}); }).Build(); },
     RG_E_CORRUPT, 0},
    {"zeroHeight", [] { return WithFrame([](StreamBuilder& b) { b.Sof(0xC0, 8, 0, {{1, 0x11, 0}}); }).Build(); },
     RG_E_CORRUPT, 0},
    {"frameLengthMismatch",
     [] {
       // Payload of ten bytes: precision, height, width, one component of three bytes, then one
       // extra zero byte, so the segment is one byte longer than a one-component frame needs.
       return WithFrame([](StreamBuilder& b) {
                b.Segment(0xC0, {8, 0, 8, 0, 8, 1, 1, 0x11, 0, 0});
              }).Build();
     },
     RG_E_CORRUPT, 0},
    {"fiveComponents",
     [] {
       return WithFrame([](StreamBuilder& b) {
                // Five components, more than the decoder accepts in a frame.
                b.Sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x11, 0}, {5, 0x11, 0}});
              }).Build();
     },
     RG_E_CORRUPT, 0},
    {"samplingFive",
     [] { return WithFrame([](StreamBuilder& b) { b.Sof(0xC0, 8, 8, {{1, 0x51, 0}, {2, 0x11, 0}}); }).Build(); },
     RG_E_CORRUPT, 0},
    {"samplingZero",
     [] { return WithFrame([](StreamBuilder& b) { b.Sof(0xC0, 8, 8, {{1, 0x10, 0}, {2, 0x11, 0}}); }).Build(); },
     RG_E_CORRUPT, 0},
    {"quantSelectorFour",
     [] { return WithFrame([](StreamBuilder& b) { b.Sof(0xC0, 8, 8, {{1, 0x11, 4}}); }).Build(); },
     RG_E_CORRUPT, 0},
    {"samplingNotDividing",
     [] {
       // Horizontal factors 3 and 2: the largest factor 3 is not a multiple of 2. The header is
       // accepted and only the decode refuses it.
       return WithFrame([](StreamBuilder& b) { b.Sof(0xC0, 8, 8, {{1, 0x31, 0}, {2, 0x21, 0}}); }).Build();
     },
     RG_OK, RG_E_UNSUPPORTED},
    {"dht257Symbols",
     [] {
       return Before([](StreamBuilder& b) {
                // Index k counts the codes of length k + 1.
                std::vector<uint8_t> counts(16, 0);
                counts[8] = 255;
                counts[9] = 2;
                // 255 codes of length 9 plus 2 of length 10 give 257 symbols, one more than the
                // distinct values a byte can hold.
                b.Dht(0, 1, counts, std::vector<uint8_t>(257, 0));
              }).Build();
     },
     RG_E_CORRUPT, 0},
    {"dhtOverfillLength1",
     [] { return Before([](StreamBuilder& b) { b.Dht(0, 1, {3}, {0, 1, 2}); }).Build(); }, RG_E_CORRUPT, 0},
    {"dhtOverfillLength3",
     [] { return Before([](StreamBuilder& b) { b.Dht(1, 2, {0, 0, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}); }).Build(); },
     RG_E_CORRUPT, 0},
    {"dhtOverfillAfterShortCodes",
     [] { return Before([](StreamBuilder& b) { b.Dht(1, 2, {1, 2, 2}, {1, 2, 3, 4, 5}); }).Build(); },
     RG_E_CORRUPT, 0},
    {"dhtFullCodeSpace",  // codes 0 and 1 of length 1: complete, accepted
     [] { return Before([](StreamBuilder& b) { b.Dht(0, 1, {2}, {0, 1}); }).Build(); }, RG_OK, RG_OK},
    {"dhtOverfillBetweenFrameAndScan",
     [] { return After([](StreamBuilder& b) { b.Dht(0, 0, {1, 4}, {0, 1, 2, 3, 4}); }).Build(); }, RG_OK,
     RG_E_CORRUPT},
    {"dhtClassTwo", [] { return Before([](StreamBuilder& b) { b.Dht(2, 0, {1}, {0}); }).Build(); },
     RG_E_CORRUPT, 0},
    {"dhtTableFour", [] { return Before([](StreamBuilder& b) { b.Dht(0, 4, {1}, {0}); }).Build(); },
     RG_E_CORRUPT, 0},
    {"dhtSymbolsMissing",
     [] { return Before([](StreamBuilder& b) { b.Segment(0xC4, {0x00, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}); }).Build(); },
     RG_E_CORRUPT, 0},
    {"dqtTableFour", [] { return Before([](StreamBuilder& b) { b.Dqt(4, 1); }).Build(); }, RG_E_CORRUPT, 0},
    {"dqtShort",
     [] { return Before([](StreamBuilder& b) { b.Segment(0xDB, std::vector<uint8_t>(40, 0)); }).Build(); },
     RG_E_CORRUPT, 0},
    {"dqtSixteenBitShort",
     [] {
       // A one-byte selector followed by only 64 value bytes.
       return Before([](StreamBuilder& b) {
                std::vector<uint8_t> p(65, 1);
                // 0x10 asks for 16-bit precision in table 0, which needs 128 value bytes, but only
                // 64 follow.
                p[0] = 0x10;
                b.Segment(0xDB, p);
              }).Build();
     },
     RG_E_CORRUPT, 0},
    {"driLengthFive", [] { return Before([](StreamBuilder& b) { b.Segment(0xDD, {0, 1, 0}); }).Build(); },
     RG_E_CORRUPT, 0},
    {"dacLAboveU", [] { return Before([](StreamBuilder& b) { b.Segment(0xCC, {0, 0x12}); }).Build(); },
     RG_E_CORRUPT, 0},
    {"dacTable32", [] { return Before([](StreamBuilder& b) { b.Segment(0xCC, {32, 5}); }).Build(); },
     RG_E_CORRUPT, 0},
    {"segmentLengthOne", [] { return Before([](StreamBuilder& b) { b.Raw({0xFF, 0xE0, 0x00, 0x01}); }).Build(); },
     RG_E_CORRUPT, 0},
    {"segmentPastTheEnd", [] { return Bytes({0xFF, 0xD8, 0xFF, 0xE1, 0x01, 0x00, 0x41, 0x42}); }, RG_E_CORRUPT, 0},
    {"frameHeaderPastTheEnd", [] { return Bytes({0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00}); },
     RG_E_CORRUPT, 0},
    {"reservedMarker", [] { return Before([](StreamBuilder& b) { b.Raw({0xFF, 0xF0, 0x00, 0x02}); }).Build(); },
     RG_E_CORRUPT, 0},
    {"fillBytesBeforeMarkers",
     [] { return Before([](StreamBuilder& b) { b.Raw({0xFF, 0xFF, 0xFF}); }).Build(); }, RG_OK, RG_OK},
    {"stuffedZeroBetweenSegments",
     [] { return Before([](StreamBuilder& b) { b.Raw({0x12, 0xFF, 0x00, 0x34}); }).Build(); }, RG_OK, RG_OK},
    {"restartAndTemMarkersIgnored",
     [] { return Before([](StreamBuilder& b) { b.Raw({0xFF, 0xD3, 0xFF, 0x01}); }).Build(); }, RG_OK, RG_OK},
    {"commentAndAppSkipped",
     [] { return Before([](StreamBuilder& b) { b.Segment(0xFE, {'h', 'i'}).Segment(0xE5, {1, 2, 3}); }).Build(); },
     RG_OK, RG_OK},
    {"scanSelectsUnknownComponent",
     [] {
       // The header is valid; the scan then names component 7, which the frame does not define, so
       // only the decode fails.
       StreamBuilder b;
       b.Soi().Dqt(0, 1).Sof(0xC0, 8, 8, {{1, 0x11, 0}});
       SimpleTables(b);
       b.Sos({{7, 0}}, 0, 63, 0, 0).Raw(ZeroBlocks(1)).Eoi();
       return b.bytes;
     },
     RG_OK, RG_E_CORRUPT},
    {"scanComponentsOutOfFrameOrder",
     [] {
       // The scan lists components 2, 1, 3 rather than the frame's order 1, 2, 3.
       StreamBuilder b;
       b.Soi().Dqt(0, 1).Sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}});
       SimpleTables(b);
       b.Sos({{2, 0}, {1, 0}, {3, 0}}, 0, 63, 0, 0).Raw(ZeroBlocks(3)).Eoi();
       return b.bytes;
     },
     RG_OK, RG_E_CORRUPT},
    {"scanSelectsUndefinedTable",
     [] {
       // No DHT segment at all, and the scan selector 0x22 asks for DC and AC table 2.
       StreamBuilder b;
       b.Soi().Dqt(0, 1).Sof(0xC0, 8, 8, {{1, 0x11, 0}});
       b.Sos({{1, 0x22}}, 0, 63, 0, 0).Raw(ZeroBlocks(1)).Eoi();
       return b.bytes;
     },
     RG_OK, RG_E_CORRUPT},
    {"noScanAtAll",
     [] {
       // The stream ends right after the frame header, with no scan.
       StreamBuilder b;
       b.Soi().Dqt(0, 1).Sof(0xC0, 8, 8, {{1, 0x11, 0}}).Eoi();
       return b.bytes;
     },
     RG_OK, RG_E_CORRUPT},
    {"progressiveAcScanWithTwoComponents",
     [] {
       // An AC scan (Ss = 1) that covers two components; only the decode rejects it.
       StreamBuilder b;
       b.Soi().Dqt(0, 1).Sof(0xC2, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}});
       SimpleTables(b);
       b.Sos({{1, 0}, {2, 0}}, 1, 63, 0, 0).Raw(ZeroBlocks(2)).Eoi();
       return b.bytes;
     },
     RG_OK, RG_E_CORRUPT},
    {"progressiveDcScanWithSe",
     [] {
       // A DC scan (Ss = 0) whose Se is 5 rather than 0.
       StreamBuilder b;
       b.Soi().Dqt(0, 1).Sof(0xC2, 8, 8, {{1, 0x11, 0}});
       SimpleTables(b);
       b.Sos({{1, 0}}, 0, 5, 0, 0).Raw(ZeroBlocks(1)).Eoi();
       return b.bytes;
     },
     RG_OK, RG_E_CORRUPT},
    {"progressiveAhNotAlPlusOne",
     [] {
       // Ah = 2 with Al = 0: a refinement scan must have Ah exactly one above Al.
       StreamBuilder b;
       b.Soi().Dqt(0, 1).Sof(0xC2, 8, 8, {{1, 0x11, 0}});
       SimpleTables(b);
       b.Sos({{1, 0}}, 0, 0, 2, 0).Raw(ZeroBlocks(1)).Eoi();
       return b.bytes;
     },
     RG_OK, RG_E_CORRUPT},
    {"progressiveAl14",
     [] {
       // A point transform Al of 14, which the decoder refuses.
       StreamBuilder b;
       b.Soi().Dqt(0, 1).Sof(0xC2, 8, 8, {{1, 0x11, 0}});
       SimpleTables(b);
       b.Sos({{1, 0}}, 0, 0, 0, 14).Raw(ZeroBlocks(1)).Eoi();
       return b.bytes;
     },
     RG_OK, RG_E_CORRUPT},
};

// Each test instance is named after its case, so a failure shows which stream broke.
INSTANTIATE_TEST_SUITE_P(Streams, JpegHeaderTest, ::testing::ValuesIn(kHeaderCases),
                         [](const ::testing::TestParamInfo<HeaderCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- colour models -----------------------------------------------------------------------------

std::vector<uint8_t> Adobe(uint8_t transform) {
  // Twelve bytes: the identifier with its terminating zero, a version, two zero flag words and the
  // transform byte last.
  return {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, transform};
}

struct ModelCase {
  const char* name;
  std::vector<uint8_t> ids;
  // Transform byte to write, or -1 for no segment at all.
  int adobe;        // -1: none
  bool adobeLate;   // the segment between frame header and scan
  uint8_t model;    // after ReadHeader
  uint8_t decoded;  // after Decode
};

class JpegModelTest : public ::testing::TestWithParam<ModelCase> {};

// The model read from the header, and again after decoding, must match the case for each mix of
// component ids and transform.
TEST_P(JpegModelTest, ComponentIdsAndAdobeTransformDecide) {
  const ModelCase& c = GetParam();
  StreamBuilder b;
  b.Soi().Dqt(0, 1);
  // An early segment is placed before the frame header, where the header reader can see it.
  if (c.adobe >= 0 && !c.adobeLate) b.Segment(0xEE, Adobe(static_cast<uint8_t>(c.adobe)));
  Comps comps;
  std::vector<StreamBuilder::ScanComp> scan;
  for (uint8_t id : c.ids) {
    comps.push_back({id, 0x11, 0});
    scan.push_back({id, 0x00});
  }
  b.Sof(0xC0, 8, 8, comps);
  SimpleTables(b);
  // A late segment lands between the tables and the scan; per the cases, it leaves the header's
  // model unchanged and affects only the model after decoding.
  if (c.adobe >= 0 && c.adobeLate) b.Segment(0xEE, Adobe(static_cast<uint8_t>(c.adobe)));
  b.Sos(scan, 0, 63, 0, 0).Raw(ZeroBlocks(static_cast<int>(c.ids.size()))).Eoi();
  // Four bytes per pixel so that three- and four-component pictures can be written.
  const Decoded d = Decode(b.bytes, {.bytesPerPixel = 4});
  ASSERT_EQ(d.header, RG_OK);
  EXPECT_EQ(d.modelBefore, c.model);
  EXPECT_EQ(d.decode, RG_OK);
  EXPECT_EQ(d.modelAfter, c.decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Models, JpegModelTest,
    ::testing::Values(ModelCase{"grey", {1}, -1, false, CM_L, CM_L},
                      ModelCase{"twoComponents", {1, 2}, -1, false, CM_NOTSET, CM_NOTSET},
                      ModelCase{"idsRgb", {'R', 'G', 'B'}, -1, false, CM_RGB, CM_RGB},
                      ModelCase{"ids123", {1, 2, 3}, -1, false, CM_YCBCR, CM_YCBCR},
                      ModelCase{"idsBgrNotRgb", {'B', 'G', 'R'}, -1, false, CM_YCBCR, CM_YCBCR},
                      ModelCase{"adobe0Three", {1, 2, 3}, 0, false, CM_RGB, CM_RGB},
                      ModelCase{"adobe1Rgb", {'R', 'G', 'B'}, 1, false, CM_YCBCR, CM_YCBCR},
                      ModelCase{"idsCmyk", {'C', 'M', 'Y', 'K'}, -1, false, CM_CMYL, CM_CMYL},
                      ModelCase{"ids1234", {1, 2, 3, 4}, -1, false, CM_CMYK, CM_CMYK},
                      ModelCase{"adobe0Four", {1, 2, 3, 4}, 0, false, CM_CMYL, CM_CMYL},
                      ModelCase{"adobe2Four", {1, 2, 3, 4}, 2, false, CM_YCCK, CM_YCCK},
                      ModelCase{"adobe1FourFallsToIds", {1, 2, 3, 4}, 1, false, CM_CMYK, CM_CMYK},
                      ModelCase{"adobe0One", {1}, 0, false, CM_L, CM_L},
                      ModelCase{"adobeAfterFrame", {1, 2, 3}, 0, true, CM_YCBCR, CM_RGB},
                      ModelCase{"adobe2AfterFrameOnThree", {1, 2, 3}, 2, true, CM_YCBCR, CM_NOTSET}),
    [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

// ---- padded sizes and quantisation tables ------------------------------------------------------

TEST(JpegGeometry, PaddedSizeFollowsTheLargestSamplingFactors) {
  StreamBuilder b;
  // Luma sampled 2 x 2 makes a 16 x 16 MCU: width 17 needs 2 MCUs (32 pixels) and height 9 needs 1
  // (16 pixels).
  b.Soi().Dqt(0, 1).Sof(0xC0, 17, 9, {{1, 0x22, 0}, {2, 0x11, 0}, {3, 0x11, 0}});
  SimpleTables(b);
  // Each 4:2:0 MCU holds four luma blocks and two chroma blocks: 6 blocks x 2 MCUs = 12 zero
  // blocks.
  b.Sos({{1, 0}, {2, 0}, {3, 0}}, 0, 63, 0, 0).Raw(ZeroBlocks(6 * 2)).Eoi();
  const Decoded d = Decode(b.bytes);
  ASSERT_EQ(d.header, RG_OK);
  EXPECT_EQ(d.paddedWidth, 32u);
  EXPECT_EQ(d.paddedHeight, 16u);
  EXPECT_EQ(d.decode, RG_OK);
  // At one eighth a 4:2:0 MCU gives 2 x 2 pixels: the padded picture is 4 x 2, the image 3 x 2.
  const Decoded e = Decode(b.bytes, {.oneEighth = true, .clipWidth = 3, .clipHeight = 2, .fill = 0x5A});
  ASSERT_EQ(e.decode, RG_OK);
  EXPECT_EQ(e.width, 3u);
  for (uint32_t y = 0; y < e.height; ++y)
    for (uint32_t i = e.width * 4; i < e.stride; ++i) EXPECT_EQ(e.Row(y)[i], 0x5A) << y << " " << i;
  EXPECT_TRUE(e.GuardIntact(0x5A));
  // Pixel 2 of row 1 starts at byte 2 x 4 = 8; zero coefficients decode to mid-grey 128.
  EXPECT_EQ(e.Row(1)[8], 128);  // the last pixel inside is written
}

TEST(JpegGeometry, SingleComponentSamplingIsTakenAsOneByOne) {
  StreamBuilder b;
  // With a single component the 2 x 2 factors count as 1 x 1: width 17 rounds up to 3 blocks (24)
  // and height 9 to 2 blocks (16), so 6 blocks in all.
  b.Soi().Dqt(0, 1).Sof(0xC0, 17, 9, {{1, 0x22, 0}});
  SimpleTables(b);
  b.Sos({{1, 0}}, 0, 63, 0, 0).Raw(ZeroBlocks(3 * 2)).Eoi();
  const Decoded d = Decode(b.bytes);
  ASSERT_EQ(d.header, RG_OK);
  EXPECT_EQ(d.paddedWidth, 24u);
  EXPECT_EQ(d.paddedHeight, 16u);
  EXPECT_EQ(d.decode, RG_OK);
  // All coefficients are zero, so every sample of the padded 24 x 16 area must be mid-grey.
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 24; ++x) ASSERT_EQ(d.Row(y)[x], 128);
}

// Two 16-bit tables in one DQT segment: the second one is read (129 bytes each) and used.
TEST(JpegGeometry, SixteenBitQuantisationTablesAreRead) {
  std::vector<uint8_t> dqt;
  for (uint8_t t : {0, 1}) {
    // Precision flag 0x10 with table number t; each table takes 1 + 64 x 2 = 129 bytes.
    dqt.push_back(static_cast<uint8_t>(0x10 | t));
    for (int k = 0; k < 64; ++k) {
      // Big-endian pairs: table 0 holds 0x0005 = 5 everywhere, table 1 holds 0x0100 = 256.
      dqt.push_back(t == 1 ? 0x01 : 0x00);
      dqt.push_back(t == 1 ? 0x00 : 0x05);
    }
  }
  StreamBuilder b;
  // The component uses table 1, so the second table of the segment must be parsed and picked.
  b.Soi().Segment(0xDB, dqt).Sof(0xC0, 8, 8, {{1, 0x11, 1}});
  SimpleTables(b);
  b.Sos({{1, 0}}, 0, 63, 0, 0);
  BitWriter w;
  w.Put(0b1, 1);  // DC category 1
  w.Put(0b1, 1);  // +1
  w.Put(0b0, 1);  // end of block
  b.Raw(w.Finish()).Eoi();
  // Both the plain and the default path must read the 16-bit table the same way.
  for (bool plain : {true, false}) {
    const Decoded d = Decode(b.bytes, {.plain = plain});
    ASSERT_EQ(d.decode, RG_OK);
    // DC 1 x 256 gives (256 + 4) >> 3 = 32 above mid-grey.
    EXPECT_EQ(d.Row(0)[0], 160) << plain;
    EXPECT_EQ(d.Row(7)[7], 160) << plain;
  }
}

// ---- entropy-level damage ----------------------------------------------------------------------

// A DC category above 11 is damaged data: it reads no bits, and the rest of the scan counts as
// zero coefficients (every block mid-grey); the picture is written and reported damaged.
TEST(JpegDamage, DcCategoryAboveElevenIsDamagedData) {
  // Categories just above 11, at 15, at 16 and at the byte's maximum.
  for (uint8_t category : {12, 15, 16, 255}) {
    StreamBuilder b;
    b.Soi().Dqt(0, 1).Sof(0xC0, 32, 8, {{1, 0x11, 0}});
    // '0' decodes to category 0 and '1' to the damaged category.
    b.Dht(0, 0, {2}, {0, category});
    b.Dht(1, 0, {1}, {0x00});
    b.Sos({{1, 0}}, 0, 63, 0, 0);
    BitWriter w;
    w.Put(0b1, 1);  // the damaged category
    // Eighty more '1' bits, each of which would again select the damaged category; they must be
    // ignored, since all four blocks of the 32-pixel-wide row stay at 128.
    for (int i = 0; i < 40; ++i) w.Put(0b11, 2);
    b.Raw(w.Finish()).Eoi();
    const Decoded d = Decode(b.bytes);
    ASSERT_EQ(d.decode, RG_E_CORRUPT) << int(category);
    // Row 3 stands for the whole picture: every block stays mid-grey, the damaged first one
    // included.
    for (uint32_t x = 0; x < 32; ++x) EXPECT_EQ(d.Row(3)[x], 128) << int(category) << " " << x;
  }
}

// Progressive grey 8 x 8 with one AC band (Ss = Se = 1): a first scan sets coefficient 1, then
// an optional scan of the given kind. Quantisers of 255 make any stray coefficient visible.
std::vector<uint8_t> OneBandStream(int extra) {
  StreamBuilder b;
  // Quantisers of 255 scale any stray coefficient into a large, visible change.
  b.Soi().Dqt(0, 255).Sof(0xC2, 8, 8, {{1, 0x11, 0}});
  b.Dht(0, 0, {1}, {0});  // '0': DC category 0
  b.Sos({{1, 0x00}}, 0, 0, 0, 0);
  {
    BitWriter w;
    // DC first scan: the single '0' gives category 0, so DC stays zero.
    w.Put(0, 1);
    b.Raw(w.Finish());
  }
  // '0' is run 0 size 1 and '1' is end of band, used by every following AC scan that selects table
  // 0.
  b.Dht(1, 0, {2}, {0x01, 0x00});  // '0': run 0 size 1, '1': end of band
  // AC first scan of band 1 only, with Al = 1, so the coded +1 is stored as 2.
  b.Sos({{1, 0x00}}, 1, 1, 0, 1);
  {
    BitWriter w;
    w.Put(0, 1);  // run 0, size 1
    w.Put(1, 1);  // +1 (x 2 by Al)
    b.Raw(w.Finish());
  }
  if (extra == 1) {
    // Refinement: a newly non-zero coefficient whose zero position lies past Se.
    b.Sos({{1, 0x00}}, 1, 1, 1, 0);
    BitWriter w;
    w.Put(0, 1);  // run 0 size 1
    w.Put(1, 1);  // positive
    w.Put(0, 1);  // correction bit of coefficient 1: none
    b.Raw(w.Finish());
  } else if (extra == 2) {
    // A first scan of the same band whose run goes past Se.
    b.Dht(1, 1, {1}, {0x21});  // '0': run 2 size 1
    // The selector 0x01 makes this scan use AC table 1.
    b.Sos({{1, 0x01}}, 1, 1, 0, 0);
    BitWriter w;
    w.Put(0, 1);
    w.Put(1, 1);
    b.Raw(w.Finish());
  }
  b.Eoi();
  return b.bytes;
}

// (The streams code coefficient 1 only: the pictures are written and reported incomplete.)
TEST(JpegDamage, ProgressiveScansNeverWritePastTheirBand) {
  // Every stream codes coefficient 1 only and no other band, so even the base decode reports the
  // picture incomplete.
  const Decoded base = Decode(OneBandStream(0), {.plain = true});
  ASSERT_EQ(base.decode, RG_E_CORRUPT);
  // Coefficient 1 is set: the block is not flat.
  EXPECT_NE(base.Row(0)[0], base.Row(0)[7]);
  for (int extra : {1, 2}) {
    const Decoded d = Decode(OneBandStream(extra), {.plain = true});
    ASSERT_EQ(d.decode, RG_E_CORRUPT) << extra;
    // Neither the refinement nor the overrunning first scan may change a byte, so both pictures
    // equal the base one.
    EXPECT_TRUE(d.buffer == base.buffer) << extra;
  }
}

}  // namespace
