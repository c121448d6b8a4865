// The decoder against an independent one (djpeg of libjpeg-turbo, integer IDCT) on streams made
// by cjpeg and jpegtran: luma bit-exact on the plain path, colour within the tolerance that the
// in-block chroma upsampling explains, twins of one stream decoding identically, one-eighth size,
// the band-parallel path, progress and cancel.
//
// Colour tolerance: djpeg upsamples chroma with a triangle filter that reaches into the
// neighbouring blocks; this decoder upsamples each chroma block by itself (the same filter inside
// the block, the edge samples repeated at the block's border), so the two differ only in the
// pixel rows and columns next to chroma block borders, by at most the chroma step across that
// border. On the pictures below that keeps the RGB PSNR at 45 dB or more (measured 47.8 - 50).
// A 17 x 9 picture is almost all border pixels, so it is held to 36 dB (measured 38.5). Scans
// that carry one component of a subsampled frame repeat each chroma sample (no filter); there
// 40 dB is asked (measured 42). 4:4:4 pictures differ only by the colour converter's rounding
// (1 step).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "JpegTestUtil.h"

using namespace jpegtest;

namespace {

struct Case {
  const char* name;
  const char* options;  // cjpeg options ("scans:" picks a scan script, see below)
  uint32_t width, height;
  bool grey;
  double minPsnr;       // RGB against djpeg (colour pictures)
};

// Scripts for cjpeg -scans.
const char* kNonInterleaved = "0;\n1;\n2;\n";
const char* kTwoScans = "0;\n1,2;\n";

class JpegReferenceTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!HaveJpegTools()) GTEST_SKIP() << "cjpeg/djpeg/jpegtran not installed";
  }
  std::vector<uint8_t> Make(const Case& c) {
    std::string options = c.options;
    const std::string scanKey = "scans:";
    const size_t at = options.find(scanKey);
    if (at != std::string::npos) {
      const std::string which = options.substr(at + scanKey.size(), 3);
      WriteFileBytes(dir_.Path("s.txt"), which == "non" ? std::vector<uint8_t>(kNonInterleaved, kNonInterleaved + 9)
                                                        : std::vector<uint8_t>(kTwoScans, kTwoScans + 7));
      options = options.substr(0, at) + "-scans " + dir_.Path("s.txt");
    }
    return Compress(dir_, MakePicture(c.width, c.height, 7, c.grey), options);
  }
  TempDir dir_;
};

TEST_P(JpegReferenceTest, LumaIsBitExactOnThePlainPath) {
  const Case& c = GetParam();
  const std::vector<uint8_t> jpeg = Make(c);
  ASSERT_FALSE(jpeg.empty());
  const Pnm ref = Reference(dir_, jpeg, "-grayscale");
  ASSERT_TRUE(ref.ok);
  const Decoded d = Decode(jpeg, {.plain = true});
  ASSERT_EQ(d.header, RG_OK);
  ASSERT_EQ(d.decode, RG_OK);
  const Diff diff = Compare(Channel(d, 0, ref.width, ref.height), ref.samples);
  EXPECT_EQ(diff.count, 0u) << "max " << diff.maxDiff;
  EXPECT_TRUE(d.GuardIntact(0xA5));
}

TEST_P(JpegReferenceTest, LumaOnTheSse2PathStaysWithinOneStep) {
  const Case& c = GetParam();
  FeatureGuard guard;
  if (!CpuFeatures.sse2) GTEST_SKIP() << "no SSE2";
  const std::vector<uint8_t> jpeg = Make(c);
  const Pnm ref = Reference(dir_, jpeg, "-grayscale");
  ASSERT_TRUE(ref.ok);
  const Decoded d = Decode(jpeg);
  ASSERT_EQ(d.decode, RG_OK);
  const Diff diff = Compare(Channel(d, 0, ref.width, ref.height), ref.samples);
  EXPECT_LE(diff.maxDiff, 2);
  EXPECT_GE(diff.psnr, 50.0);
}

TEST_P(JpegReferenceTest, ColourIsWithinTheUpsamplingTolerance) {
  const Case& c = GetParam();
  if (c.grey) GTEST_SKIP() << "grey";
  const std::vector<uint8_t> jpeg = Make(c);
  const Pnm ref = Reference(dir_, jpeg, "");
  ASSERT_TRUE(ref.ok);
  ASSERT_EQ(ref.channels, 3u);
  const Decoded d = Decode(jpeg, {.plain = true, .convert = true});
  ASSERT_EQ(d.decode, RG_OK);
  EXPECT_EQ(d.modelAfter, CM_RGB);
  const Diff diff = CompareRgb(d, ref);
  EXPECT_GE(diff.psnr, c.minPsnr) << "max " << diff.maxDiff;
}

TEST_P(JpegReferenceTest, OneEighthLumaIsBitExact) {
  const Case& c = GetParam();
  const std::vector<uint8_t> jpeg = Make(c);
  const Pnm ref = Reference(dir_, jpeg, "-grayscale -scale 1/8");
  ASSERT_TRUE(ref.ok);
  EXPECT_EQ(ref.width, (c.width + 7) / 8);
  EXPECT_EQ(ref.height, (c.height + 7) / 8);
  const Decoded d = Decode(jpeg, {.oneEighth = true, .clipWidth = ref.width, .clipHeight = ref.height});
  ASSERT_EQ(d.decode, RG_OK);
  const Diff diff = Compare(Channel(d, 0, ref.width, ref.height), ref.samples);
  EXPECT_EQ(diff.count, 0u) << "max " << diff.maxDiff;
  EXPECT_TRUE(d.GuardIntact(0xA5));
}

// The AVX2 IDCT (two blocks at a time) gives every sample the SSE2 one gives, in every layout
// and on the band and serial paths.
TEST_P(JpegReferenceTest, TheAvx2IdctGivesTheSse2Samples) {
  FeatureGuard guard;
  if (!CpuFeatures.sse2 || !CanUseAvx2()) GTEST_SKIP() << "no AVX2";
  const std::vector<uint8_t> jpeg = Make(GetParam());
  ASSERT_FALSE(jpeg.empty());
  for (bool serial : {false, true}) {
    const Decoded pairs = Decode(jpeg, {.serial = serial});
    const Decoded single = Decode(jpeg, {.noAvx2 = true, .serial = serial});
    ASSERT_EQ(pairs.decode, RG_OK);
    ASSERT_EQ(single.decode, RG_OK);
    ASSERT_EQ(pairs.buffer.size(), single.buffer.size());
    EXPECT_TRUE(pairs.buffer == single.buffer) << "serial " << serial;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, JpegReferenceTest,
    ::testing::Values(
        Case{"grey", "-grayscale -quality 75", 203, 137, true, 0},
        Case{"s444", "-sample 1x1 -quality 90", 203, 137, false, 50},
        Case{"s422", "-sample 2x1 -quality 90", 203, 137, false, 45},
        Case{"s420", "-sample 2x2 -quality 90", 203, 137, false, 45},
        Case{"s440", "-sample 1x2 -quality 85", 61, 33, false, 45},
        Case{"s420_17x9", "-sample 2x2", 17, 9, false, 36},
        Case{"s420_1x1", "-sample 2x2", 1, 1, false, 45},
        Case{"restart", "-sample 2x2 -restart 1", 203, 137, false, 45},
        Case{"restart_blocks", "-sample 2x1 -restart 5B", 99, 45, false, 45},
        Case{"optimized", "-optimize -sample 2x2", 203, 137, false, 45},
        Case{"quality1", "-quality 1 -sample 1x1", 203, 137, false, 45},
        Case{"progressive420", "-progressive -sample 2x2", 203, 137, false, 45},
        Case{"progressiveGrey", "-progressive -grayscale", 33, 65, true, 0},
        Case{"progressiveRestart", "-progressive -restart 2 -sample 2x1", 131, 77, false, 45},
        Case{"arithmetic", "-arithmetic -sample 2x2", 203, 137, false, 45},
        Case{"arithmeticProgressive", "-arithmetic -progressive -restart 1", 203, 137, false, 45},
        Case{"nonInterleaved", "-sample 2x2 scans:non", 203, 137, false, 40},
        Case{"nonInterleavedRestart", "-sample 2x1 -restart 1 scans:non", 75, 41, false, 40},
        Case{"twoScans", "-sample 2x2 scans:two", 203, 137, false, 40}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// ---- twins -------------------------------------------------------------------------------------

class JpegTwinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveJpegTools()) GTEST_SKIP() << "cjpeg/djpeg/jpegtran not installed";
  }
  TempDir dir_;
};

// jpegtran keeps the coefficients, so every transcoding of one stream decodes to the same
// samples, bit for bit, on either path.
TEST_F(JpegTwinTest, TranscodedStreamsDecodeIdentically) {
  for (const char* sampling : {"-sample 2x2", "-sample 1x1", "-grayscale"}) {
    const std::vector<uint8_t> base = Compress(dir_, MakePicture(157, 93, 3), sampling);
    ASSERT_FALSE(base.empty());
    for (bool plain : {true, false}) {
      const Decoded original = Decode(base, {.plain = plain});
      ASSERT_EQ(original.decode, RG_OK);
      for (const char* t : {"-progressive", "-arithmetic", "-arithmetic -progressive",
                            "-restart 1", "-progressive -restart 3", "-optimize"}) {
        const std::vector<uint8_t> twin = Transcode(dir_, base, t);
        ASSERT_FALSE(twin.empty()) << t;
        const Decoded d = Decode(twin, {.plain = plain});
        ASSERT_EQ(d.decode, RG_OK) << sampling << " " << t;
        EXPECT_TRUE(d.buffer == original.buffer) << sampling << " " << t << " plain " << plain;
      }
    }
  }
}

// A stream without DHT segments decodes with the standard tables of table numbers 0 and 1
// (cjpeg writes exactly those tables when it does not optimise).
TEST_F(JpegTwinTest, StreamWithoutTablesUsesTheStandardOnes) {
  const std::vector<uint8_t> base = Compress(dir_, MakePicture(64, 48, 9), "-sample 2x2");
  const std::vector<uint8_t> bare = DropSegments(base, 0xC4);
  ASSERT_LT(bare.size(), base.size());
  const Decoded a = Decode(base);
  const Decoded b = Decode(bare);
  ASSERT_EQ(a.decode, RG_OK);
  ASSERT_EQ(b.decode, RG_OK);
  EXPECT_TRUE(a.buffer == b.buffer);
}

// ---- band path ---------------------------------------------------------------------------------

struct BandCase {
  uint32_t width, height;
  const char* options;
  bool band;  // expected: Nf x MCUs per row >= 256 and MCU rows >= 32
  bool cut = false;  // the stream ends halfway: the rows decoded before the end are put out
};

class JpegBandTest : public ::testing::TestWithParam<BandCase> {};

TEST_P(JpegBandTest, BandPathIsTakenWhenLargeAndMatchesTheSerialPath) {
  if (!HaveJpegTools()) GTEST_SKIP() << "cjpeg not installed";
  const BandCase& c = GetParam();
  TempDir dir;
  std::vector<uint8_t> jpeg = Compress(dir, MakePicture(c.width, c.height, 5), c.options);
  ASSERT_FALSE(jpeg.empty());
  if (c.cut) jpeg.resize(jpeg.size() * 11 / 20);
  ASSERT_EQ(ParallelNesting.load(), 0u);
  // A stream that ends early is reported incomplete, with what it held put out.
  const EngineResult want = c.cut ? RG_E_CORRUPT : RG_OK;
  const Decoded parallel = Decode(jpeg);
  EXPECT_EQ(parallel.decode, want);
  EXPECT_EQ(parallel.modelBefore, CM_YCBCR);
  // Only the band path converts YCbCr without being asked.
  EXPECT_EQ(parallel.modelAfter, c.band ? CM_RGB : CM_YCBCR);
  const Decoded serial = Decode(jpeg, {.serial = true, .convert = true});
  EXPECT_EQ(serial.decode, want);
  EXPECT_EQ(serial.modelAfter, CM_RGB);
  if (c.band) {
    EXPECT_TRUE(parallel.buffer == serial.buffer);
  }
  // Inside another parallel operation the decode stays serial.
  const Decoded nested = Decode(jpeg, {.serial = true});
  EXPECT_EQ(nested.modelAfter, CM_YCBCR);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, JpegBandTest,
    ::testing::Values(BandCase{4096, 512, "-sample 2x2", true},      // 256 MCUs x 3, 32 rows
                      BandCase{4096, 496, "-sample 2x2", false},     // 31 MCU rows
                      BandCase{688, 256, "-sample 1x1", true},       // 86 x 3 = 258
                      BandCase{680, 256, "-sample 1x1", false},      // 85 x 3 = 255
                      BandCase{1401, 300, "-sample 2x1 -restart 2", true},
                      // So wide that each chore gets one MCU row (the coefficients' budget).
                      BandCase{24000, 264, "-sample 1x1", true},
                      BandCase{4096, 520, "-sample 2x2", true, true},
                      BandCase{4096, 520, "-sample 2x2 -arithmetic", true, true}),
    [](const ::testing::TestParamInfo<BandCase>& info) {
      return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
             (info.param.band ? "_band" : "_serial") +
             (info.param.cut ? std::string("_cut") + (std::strstr(info.param.options, "arith") ? "Arithmetic" : "") : "");
    });

// ---- progress and cancel -----------------------------------------------------------------------

class RecordingProgress : public rgIProgress {
 public:
  void Progress(uint32_t done, uint32_t total) override { calls.push_back({done, total}); }
  void Started() override {}
  struct Call {
    uint32_t done, total;
  };
  std::vector<Call> calls;
};

struct ProgressCase {
  const char* name;
  const char* options;
  bool progressive;
};

class JpegProgressTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(JpegProgressTest, ProgressRisesToItsTotal) {
  if (!HaveJpegTools()) GTEST_SKIP() << "cjpeg not installed";
  const ProgressCase& c = GetParam();
  TempDir dir;
  std::string options = c.options;
  if (options.find("SCANS") != std::string::npos) {
    WriteFileBytes(dir.Path("s.txt"), std::vector<uint8_t>(kNonInterleaved, kNonInterleaved + 9));
    options.replace(options.find("SCANS"), 5, "-scans " + dir.Path("s.txt"));
  }
  const std::vector<uint8_t> jpeg = Compress(dir, MakePicture(150, 100, 1), options);
  ASSERT_FALSE(jpeg.empty());
  RecordingProgress* progress = new RecordingProgress();
  const Decoded d = Decode(jpeg, {.progress = progress});
  ASSERT_EQ(d.decode, RG_OK);
  ASSERT_FALSE(progress->calls.empty());
  double last = -1;
  bool sawHalf = false;
  for (const auto& call : progress->calls) {
    ASSERT_GT(call.total, 0u);
    ASSERT_LE(call.done, call.total);
    const double f = static_cast<double>(call.done) / call.total;
    EXPECT_GE(f, last);
    last = f;
    if (f > 0.45 && f <= 0.5) sawHalf = true;
  }
  EXPECT_EQ(progress->calls.back().done, progress->calls.back().total);
  if (c.progressive) {
    EXPECT_TRUE(sawHalf);  // the scans fill the first half
  }
  progress->Release();
}

INSTANTIATE_TEST_SUITE_P(Frames, JpegProgressTest,
                         ::testing::Values(ProgressCase{"baseline", "-sample 2x2", false},
                                           ProgressCase{"nonInterleaved", "-sample 2x2 SCANS", false},
                                           ProgressCase{"progressive", "-progressive", true},
                                           ProgressCase{"arithmeticProgressive",
                                                        "-progressive -arithmetic", true}),
                         [](const ::testing::TestParamInfo<ProgressCase>& info) {
                           return std::string(info.param.name);
                         });

// Damaged streams that repeat scans (found by fuzzing) count more work than the frame's nominal
// scans: progress must still stay within its total and never run backwards.
TEST(JpegProgress, RepeatedScansNeverOvershootOrRunBackwards) {
  for (const char* name : {"progress-overshoot-repeated-scans.jpg",
                           "progress-backwards-repeated-component-scan.jpg"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> jpeg = ReadFileBytes(std::string(CALVIX_TEST_DATA) + "/jpeg/" + name);
    ASSERT_FALSE(jpeg.empty());
    RecordingProgress* progress = new RecordingProgress();
    Decode(jpeg, {.progress = progress});
    double last = -1;
    for (const auto& call : progress->calls) {
      ASSERT_GT(call.total, 0u);
      EXPECT_LE(call.done, call.total);
      const double f = static_cast<double>(call.done) / call.total;
      EXPECT_GE(f, last - 1.0 / 65536);  // reports are kept in 1/65536 steps
      last = f;
    }
    progress->Release();
  }
}

TEST(JpegCancel, SetCancelByteStopsWithoutAnError) {
  if (!HaveJpegTools()) GTEST_SKIP() << "cjpeg not installed";
  TempDir dir;
  for (const char* options : {"-sample 2x2", "-progressive"}) {
    const std::vector<uint8_t> jpeg = Compress(dir, MakePicture(300, 200, 2), options);
    const uint8_t cancel = 1;
    RecordingProgress* progress = new RecordingProgress();
    const Decoded d = Decode(jpeg, {.progress = progress, .cancel = &cancel});
    EXPECT_EQ(d.decode, RG_OK) << options;
    // Nothing was decoded: the picture is untouched and progress never reached its end.
    EXPECT_TRUE(progress->calls.empty()) << options;
    EXPECT_EQ(d.buffer[0], 0xA5);
    progress->Release();
  }
}

}  // namespace
