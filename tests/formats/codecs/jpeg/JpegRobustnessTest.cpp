// Truncated and damaged streams: the decoder returns a code instead of crashing, never writes
// outside the destination, and a picture it reports as decoded has every pixel written (missing
// coefficients count as zero).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "JpegTestUtil.h"

using namespace jpegtest;

namespace {

bool Allowed(EngineResult r) {
  return r == RG_OK || r == RG_E_CORRUPT || r == RG_E_UNSUPPORTED;
}

// Decodes twice with different initial bytes: a successful decode must give the same picture
// both times (every byte of every pixel of the padded picture written), and neither may touch
// the guard row. Channel bytes only: the fourth byte of a three-component pixel is not the
// decoder's.
void ExpectFullyWritten(const std::vector<uint8_t>& jpeg, bool oneEighth, const std::string& what) {
  DecodeOptions a{.oneEighth = oneEighth, .fill = 0x00};
  DecodeOptions b{.oneEighth = oneEighth, .fill = 0xFF};
  const Decoded da = Decode(jpeg, a);
  const Decoded db = Decode(jpeg, b);
  ASSERT_EQ(da.header, db.header) << what;
  if (da.skipped) return;
  if (Failed(da.header)) {
    EXPECT_TRUE(Allowed(da.header)) << what;
    return;
  }
  EXPECT_TRUE(Allowed(da.decode)) << what << " " << std::hex << da.decode;
  EXPECT_EQ(da.decode, db.decode) << what;
  EXPECT_TRUE(da.GuardIntact(0x00)) << what;
  EXPECT_TRUE(db.GuardIntact(0xFF)) << what;
  if (da.decode != RG_OK) return;
  const uint32_t channels = static_cast<uint32_t>(std::min(da.components, 4));
  for (uint32_t y = 0; y < da.height; ++y) {
    for (uint32_t x = 0; x < da.width; ++x) {
      for (uint32_t c = 0; c < channels; ++c) {
        const size_t at = size_t{x} * da.bytesPerPixel + c;
        ASSERT_EQ(da.Row(y)[at], db.Row(y)[at]) << what << " pixel " << x << "," << y << " c" << c;
      }
    }
  }
}

struct Fixture {
  const char* name;
  const char* options;
};

const Fixture kFixtures[] = {
    {"baseline420", "-sample 2x2"},
    {"restart", "-sample 2x1 -restart 1"},
    {"grey", "-grayscale"},
    {"progressive", "-progressive -sample 2x2"},
    {"progressiveRestart", "-progressive -restart 1"},
    {"arithmetic", "-arithmetic -sample 2x2"},
    {"arithmeticProgressive", "-arithmetic -progressive -restart 2"},
    {"nonInterleaved", "SCANS -sample 2x2"},
};

std::vector<uint8_t> MakeFixture(const TempDir& dir, const Fixture& f, uint32_t w, uint32_t h) {
  std::string options = f.options;
  if (options.rfind("SCANS", 0) == 0) {
    const std::string script = "0;\n1;\n2;\n";
    WriteFileBytes(dir.Path("s.txt"), std::vector<uint8_t>(script.begin(), script.end()));
    options = "-scans " + dir.Path("s.txt") + options.substr(5);
  }
  return Compress(dir, MakePicture(w, h, 11), options);
}

class JpegTruncationTest : public ::testing::TestWithParam<Fixture> {};

// Cut after every part of the stream: the headers, inside each scan, just before the EOI.
TEST_P(JpegTruncationTest, TruncatedStreamsGiveCompletePicturesOrCodes) {
  if (!HaveJpegTools()) GTEST_SKIP() << "cjpeg not installed";
  TempDir dir;
  const std::vector<uint8_t> jpeg = MakeFixture(dir, GetParam(), 45, 29);
  ASSERT_FALSE(jpeg.empty());
  const size_t step = std::max<size_t>(1, jpeg.size() / 97);
  for (size_t cut = 2; cut < jpeg.size(); cut += step) {
    const std::vector<uint8_t> part(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(cut));
    ExpectFullyWritten(part, false, "cut " + std::to_string(cut));
    ExpectFullyWritten(part, true, "eighth cut " + std::to_string(cut));
  }
}

// A stream cut inside its first scan still decodes: what is there, then zero coefficients, and
// every pixel is written; the result says the picture is incomplete.
TEST_P(JpegTruncationTest, CutInsideTheFirstScanDecodesWhatIsThere) {
  if (!HaveJpegTools()) GTEST_SKIP() << "cjpeg not installed";
  TempDir dir;
  const std::vector<uint8_t> jpeg = MakeFixture(dir, GetParam(), 64, 64);
  const std::vector<size_t> sos = FindMarkers(jpeg, 0xDA);
  ASSERT_FALSE(sos.empty());
  const size_t cut = sos[0] + 40;
  ASSERT_LT(cut, jpeg.size());
  const std::vector<uint8_t> part(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(cut));
  const Decoded d = Decode(part);
  // Also an arithmetic-coded scan that holds every component: its decoder takes zero bytes past
  // the cut, many more than a complete scan's flush leaves out.
  EXPECT_EQ(d.decode, RG_E_CORRUPT);
  ExpectFullyWritten(part, false, "first scan");
}

INSTANTIATE_TEST_SUITE_P(Streams, JpegTruncationTest, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                           return std::string(info.param.name);
                         });

// A non-interleaved stream that ends after its luma scan: the chroma it never delivered is
// mid-grey (zero coefficients), the luma is what a complete stream gives, and the picture is
// reported incomplete.
TEST(JpegTruncation, MissingComponentScansReadAsZeroCoefficients) {
  if (!HaveJpegTools()) GTEST_SKIP() << "cjpeg not installed";
  TempDir dir;
  const std::vector<uint8_t> jpeg = MakeFixture(dir, kFixtures[7], 50, 30);
  const std::vector<size_t> sos = FindMarkers(jpeg, 0xDA);
  ASSERT_EQ(sos.size(), 3u);
  std::vector<uint8_t> lumaOnly(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(sos[1]));
  lumaOnly.push_back(0xFF);
  lumaOnly.push_back(0xD9);
  const Decoded full = Decode(jpeg);
  const Decoded part = Decode(lumaOnly);
  ASSERT_EQ(part.decode, RG_E_CORRUPT);
  EXPECT_TRUE(Channel(full, 0, 50, 30) == Channel(part, 0, 50, 30));
  for (uint8_t v : Channel(part, 1, part.width, part.height)) ASSERT_EQ(v, 128);
  for (uint8_t v : Channel(part, 2, part.width, part.height)) ASSERT_EQ(v, 128);
}

// A progressive stream whose scans stop before every coefficient is coded (cut between two
// scans, or inside the last one, with no EOI behind) is reported as cut, at full size and at one
// eighth (where the AC scans used to be passed over unread, so that a cut in them went
// unnoticed), and keeps what its data held: at one eighth the luma is libjpeg's reading of the
// same cut stream.
TEST(JpegTruncation, ProgressiveScansThatStopEarlyAreReported) {
  if (!HaveJpegTools()) GTEST_SKIP() << "cjpeg not installed";
  TempDir dir;
  struct Case {
    const char* name;
    const char* options;
    int scan;        // the cut is at this scan's marker (counted from the last: -1 the last)...
    double inside;   // ...plus this fraction of the way to the next scan (or the end)
  } cases[] = {
      {"colour, before the last scan", "-progressive -sample 2x2", -1, 0.0},
      {"colour, inside the last scan", "-progressive -sample 2x2", -1, 0.5},
      {"colour, before the third scan from the end", "-progressive -sample 2x2", -3, 0.0},
      {"colour, inside an AC scan", "-progressive", -3, 0.3},
      {"grey, inside the last scan", "-progressive -grayscale", -1, 0.3},
      {"restarts, inside the last scan", "-progressive -restart 1", -1, 0.7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> jpeg = Compress(dir, MakePicture(64, 48, 3, false), c.options);
    const std::vector<size_t> sos = FindMarkers(jpeg, 0xDA);
    ASSERT_GE(sos.size(), 4u);
    const size_t at = sos.size() + c.scan;
    const size_t next = at + 1 < sos.size() ? sos[at + 1] : jpeg.size() - 2;
    const size_t cut = sos[at] + static_cast<size_t>(c.inside * double(next - sos[at]));
    const std::vector<uint8_t> part(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(cut));
    const Decoded full = Decode(part);
    EXPECT_EQ(full.decode, RG_E_CORRUPT);
    const Decoded eighth = Decode(part, {.oneEighth = true});
    EXPECT_EQ(eighth.decode, RG_E_CORRUPT);
    // djpeg warns of the premature end (exit status 2) and writes what it decoded.
    WriteFileBytes(dir.Path("cut.jpg"), part);
    std::remove(dir.Path("cut.pgm").c_str());
    RunShell("djpeg -dct int -grayscale -scale 1/8 -pnm -outfile " + dir.Path("cut.pgm") + " " +
             dir.Path("cut.jpg"));
    const Pnm ref = ReadPnm(dir.Path("cut.pgm"));
    ASSERT_TRUE(ref.ok);
    const Diff diff = Compare(Channel(eighth, 0, ref.width, ref.height), ref.samples);
    EXPECT_LE(diff.maxDiff, 1);
  }
}

class JpegCorruptionTest : public ::testing::TestWithParam<Fixture> {};

// Random damage: flipped bytes, bytes set to FF or to marker codes, runs removed. Every result
// is a code; a success has every pixel written; nothing is written outside the destination
// (run the suite under AddressSanitizer to see reads).
TEST_P(JpegCorruptionTest, DamagedStreamsGiveCodesNotCrashes) {
  if (!HaveJpegTools()) GTEST_SKIP() << "cjpeg not installed";
  TempDir dir;
  const std::vector<uint8_t> jpeg = MakeFixture(dir, GetParam(), 37, 23);
  ASSERT_FALSE(jpeg.empty());
  std::mt19937 rng(1234);
  for (int trial = 0; trial < 120; ++trial) {
    std::vector<uint8_t> bad = jpeg;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = 2 + rng() % (bad.size() - 2);
      switch (rng() % 4) {
        case 0: bad[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        case 1: bad[at] = 0xFF; break;
        case 2: bad[at] = static_cast<uint8_t>(0xC0 + rng() % 0x3F); break;
        default: {
          const size_t n = std::min<size_t>(1 + rng() % 16, bad.size() - at);
          bad.erase(bad.begin() + static_cast<std::ptrdiff_t>(at),
                    bad.begin() + static_cast<std::ptrdiff_t>(at + n));
          break;
        }
      }
    }
    ExpectFullyWritten(bad, false, "trial " + std::to_string(trial));
    ExpectFullyWritten(bad, true, "eighth trial " + std::to_string(trial));
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, JpegCorruptionTest, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
