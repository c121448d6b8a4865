// The any-map reader on hand-made files: every type, the header rules (comments, separators,
// cut-off numbers), the byte that ends the header, 16-bit and float samples, and truncated or
// hostile files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../../support/FormatTestSupport.h"
#include "core/pixel/PixelConvert.h"
#include "formats/codecs/pnm/PnmCodec.h"

using namespace fmttest;

namespace {

class PnmRead : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterPnmFormat(); }
  static Decoded Read(const std::vector<uint8_t>& bytes) {
    return DecodeBytes(GetPnmEntry(0), bytes, u"test.pnm");
  }
  static Decoded Read(const std::string& text) { return Read(Bytes(text)); }
};

std::vector<uint8_t> Cat(std::string head, const std::vector<uint8_t>& tail) {
  std::vector<uint8_t> out(head.begin(), head.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

std::string Field(Decoded& d, TextField f) {
  const char16_t* t = d.reader->Get(f);
  std::string s;
  for (; t && *t; ++t) s.push_back(static_cast<char>(*t));
  return s;
}

constexpr uint32_t kWhite = 0xFFFFFFFFu, kBlack = 0xFF000000u;
uint32_t Grey(uint32_t v) { return v * 0x010101u | 0xFF000000u; }

}  // namespace

TEST_F(PnmRead, ProbeAcceptsOnlyKnownTypes) {
  struct Case {
    std::string bytes;
    EngineResult want;
  } cases[] = {
      {"P1 1 1 0", RG_OK},         {"P6\n1 1\n255\n...", RG_OK}, {"PF\n1 1\n-1\n", RG_OK},
      {"Pf 1 1 -1", RG_OK},        {"P7\nWIDTH 1\n", RG_OK},
      {"P7 332", RG_E_UNKNOWNFORMAT},  // an XV thumbnail, not a PAM header
      {"P0 1 1", RG_E_UNKNOWNFORMAT}, {"Q5 1 1 255", RG_E_UNKNOWNFORMAT},
      {"P5\n", RG_E_UNKNOWNFORMAT},  // fewer than 4 bytes... plus one
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = Bytes(c.bytes);
    if (c.bytes == "P5\n") b.pop_back();  // 2 bytes only
    rgMemoryBlock* src = rgMemoryBlock::CreateCopy(b.data(), static_cast<uint32_t>(b.size()), u"x");
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(ProbePnm(src), c.want) << c.bytes;
    src->Release();
  }
}

TEST_F(PnmRead, TextBitmapDigitsAreSamplesEachAndOneIsBlack) {
  // "0101" holds four samples; a comment sits between width and height.
  Decoded d = Read("P1\n4 # width\n# another\n2\n0101\n1 0\n1 1\n");
  ASSERT_TRUE(d.Ok()) << std::hex << d.info << " " << d.read;
  EXPECT_EQ(d.image->Format(), PF_L);
  EXPECT_EQ(d.reader->GetBitsPerPixel(), 1u);
  EXPECT_EQ(Field(d, TF_COMPRESSION), "Ascii");
  const std::vector<uint32_t> want = {kWhite, kBlack, kWhite, kBlack,
                                      kBlack, kWhite, kBlack, kBlack};
  EXPECT_EQ(d.Bgra(), want);
}

TEST_F(PnmRead, BinaryBitmapOfWidthTenReadsTwoBytesPerRow) {
  // Row 0: 1100000001 (the rest of the second byte padding), row 1: 0011111110.
  Decoded d = Read(Cat("P4\n10 2\n", {0xC0, 0x7F, 0x3F, 0x80}));
  ASSERT_TRUE(d.Ok()) << std::hex << d.info << " " << d.read;
  EXPECT_EQ(d.reader->GetMinStride(), 16u);
  EXPECT_EQ(Field(d, TF_COMPRESSION), "None");
  std::vector<uint32_t> want;
  const char* rows[2] = {"1100000001", "0011111110"};
  for (const char* r : rows)
    for (int x = 0; x < 10; ++x) want.push_back(r[x] == '1' ? kBlack : kWhite);
  EXPECT_EQ(d.Bgra(), want);
}

TEST_F(PnmRead, TextGreyAndColour) {
  Decoded g = Read("P2 3 1 255\n0 128\t255");  // the last sample ends at the end of the file
  ASSERT_TRUE(g.Ok());
  EXPECT_EQ(g.image->Format(), PF_L);
  EXPECT_EQ(g.Bgra(), (std::vector<uint32_t>{Grey(0), Grey(128), Grey(255)}));

  Decoded c = Read("P3\n2 1\n255\n255 0 10  # red\n 1 2 3\n");
  ASSERT_TRUE(c.Ok());
  EXPECT_EQ(c.image->Format(), PF_BGRA);
  EXPECT_EQ(c.Bgra(), (std::vector<uint32_t>{0xFFFF000Au, 0xFF010203u}));
}

TEST_F(PnmRead, SamplesAreNotScaledByTheMaximum) {
  Decoded g = Read("P2 2 1 15\n15 7\n");
  ASSERT_TRUE(g.Ok());
  EXPECT_EQ(g.Bgra(), (std::vector<uint32_t>{Grey(15), Grey(7)}));

  // A maximum of 1023 selects 16-bit grey; the samples stay as stored.
  Decoded w = Read(Cat("P5 3 1 1023\n", {0x03, 0xFF, 0x00, 0x01, 0x02, 0x00}));
  ASSERT_TRUE(w.Ok()) << std::hex << w.info << " " << w.read;
  EXPECT_EQ(w.image->Format(), PF_WL);
  EXPECT_EQ(w.Words(), (std::vector<uint16_t>{1023, 1, 512}));
}

TEST_F(PnmRead, RefusedMaximumValues) {
  struct Case {
    std::string text;
    EngineResult want;
  } cases[] = {
      {"P2 1 1 256\n7\n", RG_E_UNSUPPORTED},  // text samples are bytes
      {"P3 1 1 1000\n1 2 3\n", RG_E_UNSUPPORTED},
      {"P5 1 1 65536\nxx", RG_E_UNSUPPORTED},
      {"P6 1 1 4294967295\nxxxxxx", RG_E_UNSUPPORTED},
      {"P6 1 1 99999999999999999999999999\nxxxxxx", RG_E_UNSUPPORTED},  // saturates
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.text).info, c.want) << c.text;
}

TEST_F(PnmRead, SixteenBitColourIsBigEndian) {
  Decoded d = Read(Cat("P6\n2 1\n65535\n", {0xFF, 0xFE, 0x00, 0x01, 0x80, 0x00,  //
                                            0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));
  ASSERT_TRUE(d.Ok());
  EXPECT_EQ(d.image->Format(), PF_WBGRA);
  EXPECT_EQ(d.Words(), (std::vector<uint16_t>{0x8000, 0x0001, 0xFFFE, 0xFFFF,  //
                                               0x9ABC, 0x5678, 0x1234, 0xFFFF}));
}

TEST_F(PnmRead, PixelDataThatBeginWithLineEndValues) {
  // The header ends with one line feed; the first samples are 10 and 13 (LF and CR).
  Decoded d = Read(Cat("P5\n4 1\n255\n", {10, 13, 10, 200}));
  ASSERT_TRUE(d.Ok());
  EXPECT_EQ(d.Bgra(), (std::vector<uint32_t>{Grey(10), Grey(13), Grey(10), Grey(200)}));
  // A blank ends the header just as well, and CR LF line ends are skipped whole.
  Decoded b = Read(Cat("P5 2 1 255 ", {10, 20}));
  ASSERT_TRUE(b.Ok());
  EXPECT_EQ(b.Bgra(), (std::vector<uint32_t>{Grey(10), Grey(20)}));
  Decoded crlf = Read(Cat("P5\r\n2 1\r\n255\r\n", {30, 40}));
  ASSERT_TRUE(crlf.Ok());
  EXPECT_EQ(crlf.Bgra(), (std::vector<uint32_t>{Grey(30), Grey(40)}));
}

TEST_F(PnmRead, TruncatedBinaryFileKeepsItsCompleteRows) {
  // Three rows declared, one and a half present: the rows held are kept, the file is damaged.
  Decoded d = Read(Cat("P6\n2 3\n255\n", {1, 2, 3, 4, 5, 6, 7, 8, 9}));
  ASSERT_EQ(d.info, RG_OK);
  ASSERT_EQ(d.read, RG_E_CORRUPT);
  const std::vector<uint32_t> px = d.Bgra();
  ASSERT_EQ(px.size(), 6u);
  EXPECT_EQ(px[0], 0xFF010203u);
  EXPECT_EQ(px[1], 0xFF040506u);
  for (size_t i = 2; i < 6; ++i) EXPECT_EQ(px[i], 0u) << i;  // untouched (zero) rows
}

TEST_F(PnmRead, TruncatedTextFileKeepsTheSamplesRead) {
  Decoded d = Read("P2 3 2 255\n9 8 7\n6");
  ASSERT_EQ(d.info, RG_OK);
  ASSERT_EQ(d.read, RG_E_CORRUPT);
  ASSERT_NE(d.image, nullptr);
  EXPECT_EQ(d.Bgra(), (std::vector<uint32_t>{Grey(9), Grey(8), Grey(7), Grey(6), Grey(0), Grey(0)}));
}

TEST_F(PnmRead, HostileHeaders) {
  struct Case {
    std::string text;
    EngineResult info;
  } cases[] = {
      {"P6 99999999 99999999 255\n", RG_E_CORRUPT},      // beyond the size limits
      {"P4 4294967295 4294967295\n", RG_E_CORRUPT},
      {"P5 0 5 255\n", RG_E_CORRUPT},                     // empty
      {"P1 70000 70000\n0", RG_E_CORRUPT},                // 2^32 pixels
      {"PF 16777216 200 -1\n", RG_E_CORRUPT},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.text).info, c.info) << c.text;

  // Numbers missing at the end of the file read as 1: a 1 x 1 image without data (damaged).
  Decoded d = Read("P5 \n");
  Decoded e = Read("P5 # nothing but a comment");
  for (Decoded* x : {&d, &e}) {
    ASSERT_EQ(x->info, RG_OK);
    ASSERT_EQ(x->read, RG_E_CORRUPT);
    EXPECT_EQ(x->image->Width(), 1u);
    EXPECT_EQ(x->image->Height(), 1u);
  }
  // A large declared size with a few bytes of data decodes what is there, quickly.
  Decoded big = Read(Cat("P5 4000 4000 255\n", {1, 2, 3}));
  ASSERT_EQ(big.read, RG_E_CORRUPT);
  ASSERT_NE(big.image, nullptr);
  EXPECT_EQ(big.Bgra()[0], Grey(0));
}

TEST_F(PnmRead, HeaderNumbersAreLookedForWithinAWindow) {
  // A comment longer than the window hides the height, which then reads as 1.
  const std::string longComment = "# " + std::string(300, 'x') + "\n";
  Decoded d = Read("P2 2 " + longComment + "3 255\n1 2 3 4 5 6\n");
  ASSERT_EQ(d.info, RG_OK);
  EXPECT_EQ(d.image->Width(), 2u);
  EXPECT_EQ(d.image->Height(), 1u);
}

TEST_F(PnmRead, FloatMapsFollowScaleByteOrderAndBottomUpRows) {
  // Two rows: the file's first row is the picture's bottom row.
  const float bottom[3] = {0.25f, 0.5f, 1.0f}, top[3] = {0.0f, 0.125f, 0.75f};
  for (bool bigEndian : {false, true}) {
    std::vector<uint8_t> data;
    for (const float* row : {bottom, top}) {
      for (int i = 0; i < 3; ++i) {
        uint8_t b[4];
        std::memcpy(b, &row[i], 4);
        if (bigEndian) std::swap(b[0], b[3]), std::swap(b[1], b[2]);
        data.insert(data.end(), b, b + 4);
      }
    }
    Decoded d = Read(Cat(bigEndian ? "PF\n1 2\n1.000000\n" : "PF\n1 2\n-1.0\n", data));
    ASSERT_TRUE(d.Ok()) << bigEndian;
    EXPECT_EQ(d.image->Format(), PF_FBGRA);
    EXPECT_EQ(Field(d, TF_COMPRESSION), "Float");
    // The reader's linear values, encoded as the framework does for RGB floats.
    rgImage* want = CreateImage(PF_FBGRA, 1, 2, false);
    float* p0 = reinterpret_cast<float*>(want->RowBytes(0));
    float* p1 = reinterpret_cast<float*>(want->RowBytes(1));
    const float t[4] = {top[2], top[1], top[0], 1.0f}, b[4] = {bottom[2], bottom[1], bottom[0], 1.0f};
    std::memcpy(p0, t, 16);
    std::memcpy(p1, b, 16);
    EncodeSRGBInPlaceBGRA(want);
    const std::vector<float> got = d.Floats();
    ASSERT_EQ(got.size(), 8u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_FLOAT_EQ(got[i], p0[i]) << bigEndian << " top " << i;
      EXPECT_FLOAT_EQ(got[4 + i], p1[i]) << bigEndian << " bottom " << i;
    }
    want->Release();
  }

  // A grey float map, little-endian.
  std::vector<uint8_t> data(8);
  const float g[2] = {0.0f, 1.0f};
  std::memcpy(data.data(), g, 8);
  Decoded d = Read(Cat("Pf 2 1 -1\n", data));
  ASSERT_TRUE(d.Ok());
  EXPECT_EQ(d.image->Format(), PF_FL);
  const std::vector<float> f = d.Floats();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_NEAR(f[0], 0.0f, 1e-6f);
  EXPECT_NEAR(f[1], 1.0f, 1e-6f);
}

TEST_F(PnmRead, EntriesShareOneReader) {
  const char* ext[5] = {"pnm", "pbm", "pgm", "ppm", "pfm"};
  for (int i = 0; i < 5; ++i) {
    const FormatEntry* e = GetPnmEntry(i);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(plat::ToUtf8(e->extension), ext[i]);
    EXPECT_EQ(e->createWriter, nullptr);
    EXPECT_EQ(e->createReader, GetPnmEntry(0)->createReader);
  }
  EXPECT_GE(g_FormatRegistry.FindFormatByExtension(u"x.pgm", false), 0);
  EXPECT_EQ(g_FormatRegistry.FindFormatByExtension(u"x.pgm", true), -1);
}
