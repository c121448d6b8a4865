// Writing bitmaps: round trips in every depth and run-length mode the writer offers, the header
// fields, and the run-length encoders against the reader.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "BmpTestUtil.h"
#include "core/pixel/PixelConvert.h"
#include "core/text/TextInfo.h"
#include "formats/codecs/bmp/BmpLayout.h"

using namespace bmptest;

namespace {

// Rows that mix long runs, alternating pairs, short runs and noise.
std::vector<uint8_t> MixedIndexes(uint32_t width, uint32_t height, uint32_t colours,
                                  uint32_t seed) {
  // A fixed seed gives the same picture on every run, so a failure can be reproduced.
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(static_cast<size_t>(width) * height);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = out.data() + static_cast<size_t>(y) * width;
    uint32_t x = 0;
    while (x < width) {
      // Kind 0 makes runs of up to 300 pixels, so RLE8 must split runs longer than 255. The other
      // kinds make segments of 1 to 9 pixels.
      const uint32_t kind = rng() % 4;
      uint32_t len = 1 + rng() % (kind == 0 ? 300 : 9);
      // Clamps the segment to the row end, so no pattern crosses into the next row.
      if (len > width - x) len = width - x;
      const uint8_t a = rng() % colours, b = rng() % colours;
      for (uint32_t i = 0; i < len; ++i) {
        switch (kind) {
          case 0:
            row[x + i] = a;
            break;  // run
          case 1:
            row[x + i] = (i & 1) ? b : a;
            break;  // alternating pair
          case 2:
            row[x + i] = uint8_t(rng() % colours);
            break;  // noise
          default:
            // Each value is repeated three times and then stepped: a = 5 gives 5, 5, 5, 6, 6, 6,
            // wrapping modulo colours.
            row[x + i] = uint8_t((a + i / 3) % colours);
            break;  // short runs
        }
      }
      x += len;
    }
  }
  // Every index appears, so that the writer keeps the depth.
  for (uint32_t i = 0; i < colours && i < out.size(); ++i) out[i] = uint8_t(i);
  return out;
}

// Every entry is opaque, and its green byte 255 - i differs for each i below 256. So all entries
// are distinct, and a wrong index shows up as a wrong colour.
std::vector<uint32_t> ColourPalette(uint32_t colours) {
  std::vector<uint32_t> p(colours);
  for (uint32_t i = 0; i < colours; ++i)
    p[i] = 0xFF000000u | ((i * 0x3B) & 0xFF) << 16 | ((255 - i) & 0xFF) << 8 | ((i * 7 + 1) & 0xFF);
  return p;
}

class BmpWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // The global options are saved here and restored in TearDown, so the change does not leak into
    // other tests even when a test fails.
    saved_ = *g_ConversionOptions;
    // Exact round trips: no dithering on the way to 15 bits.
    g_ConversionOptions->ditherTo15 = 0;
  }
  void TearDown() override { *g_ConversionOptions = saved_; }

  TempDir dir;
  ConversionOptions saved_;
};

// The writer option text, the colour format requested, and the bit depth and compression field
// expected in the file.
struct PaletteMode {
  const char16_t* option;
  ColorFormat flag;
  uint32_t bits;
  uint32_t compression;
};

TEST_F(BmpWrite, PaletteRoundTrips) {
  const PaletteMode modes[] = {
      {u"Normal", CF_2, 1, 0},           {u"Normal", CF_16, 4, 0},
      {u"Normal", CF_256, 8, 0},         {u"RLE compressed", CF_16, 4, 2},
      {u"RLE compressed", CF_256, 8, 1},
  };
  // 1 x 1 is the smallest case, 37 is an odd width that needs row padding, and 600 forces runs
  // longer than 255.
  const uint32_t sizes[][2] = {{1, 1}, {37, 23}, {600, 5}};
  for (const PaletteMode& m : modes) {
    for (const auto& size : sizes) {
      const uint32_t w = size[0], h = size[1];
      const uint32_t colours = 1u << m.bits;
      // The seed mixes width and depth, so each combination gets a different picture.
      const std::vector<uint8_t> indexes = MixedIndexes(w, h, colours, w * 31 + m.bits);
      const std::vector<uint32_t> palette = ColourPalette(colours);
      rgImage* image = MakeClutImage(w, h, indexes, palette);
      ASSERT_NE(image, nullptr);
      const std::string path = dir.Sys("p.bmp");
      uint32_t bits = 0;
      const std::string what = "bits " + std::to_string(m.bits) + " compression " +
                               std::to_string(m.compression) + " size " + std::to_string(w);
      ASSERT_EQ(WriteBmp(image, path, m.option, m.flag, &bits), RG_OK) << what;
      image->Release();

      const std::vector<uint8_t> file = ReadFileBytes(path);
      // 54 bytes are the 14-byte file header plus the 40-byte info header.
      ASSERT_GE(file.size(), 54u);
      EXPECT_EQ(LoadU32LE(file.data() + 2), file.size()) << what;
      // The pixel data follows 4 bytes per palette entry: for 8 bits that is 54 + 1024 = 1078.
      EXPECT_EQ(LoadU32LE(file.data() + 10), 54u + 4 * colours) << what;
      // Bytes 28 and 30 are the bit count and compression fields, 14 and 16 bytes into the info
      // header.
      EXPECT_EQ(LoadU16LE(file.data() + 28), m.bits) << what;
      EXPECT_EQ(LoadU32LE(file.data() + 30), m.compression) << what;
      if (m.compression) {
        // A compressed file must end with the end-of-bitmap escape 0, 1.
        EXPECT_EQ(file[file.size() - 2], 0) << what;
        EXPECT_EQ(file[file.size() - 1], 1) << what;
      } else {
        EXPECT_EQ(file.size(), 54u + 4 * colours + h * bmp::PaddedRowBytes(w, m.bits)) << what;
      }

      Decoded d = DecodeFile(path);
      ASSERT_EQ(d.read, RG_OK) << what;
      // Here continue skips the index and palette comparisons; only the decoded colour of the
      // single pixel is checked.
      if (w == 1 && h == 1 && colours > 2) {
        // A one-pixel image uses one index: only its colour is compared.
        EXPECT_EQ(d.Bgra()[0], palette[indexes[0]]) << what;
        continue;
      }
      EXPECT_EQ(d.Indexes(), indexes) << what;
      for (uint32_t i = 0; i < colours; ++i)
        ASSERT_EQ(d.image->Palette()[i], palette[i]) << what << " entry " << i;
    }
  }
}

TEST_F(BmpWrite, ColourRoundTrips) {
  const uint32_t w = 37, h = 23;
  std::vector<uint32_t> pattern = TestPattern(w, h);
  // An alpha of 0x7F is below 128, so this pixel's top bit in the 15-bit file must be clear.
  pattern[5] = 0x7F123456u;  // alpha below 128
  rgImage* image = MakeBgraImage(w, h, pattern);
  ASSERT_NE(image, nullptr);

  // 24 bits: exact.
  ASSERT_EQ(WriteBmp(image, dir.Sys("c24.bmp"), u"Normal", CF_RGB24), RG_OK);
  Decoded d24 = DecodeFile(dir.Sys("c24.bmp"));
  ASSERT_EQ(d24.read, RG_OK);
  std::vector<uint32_t> opaque = pattern;
  // A 24-bit file carries no alpha, so the decoded pixels are compared with fully opaque ones.
  for (uint32_t& v : opaque) v |= 0xFF000000u;
  EXPECT_EQ(d24.Bgra(), opaque);

  // 15 bits: each channel's top five bits; the top bit of a pixel marks alpha of 128 or more.
  ASSERT_EQ(WriteBmp(image, dir.Sys("c15.bmp"), u"Normal", CF_RGB15), RG_OK);
  const std::vector<uint8_t> file = ReadFileBytes(dir.Sys("c15.bmp"));
  // The 15-bit format is stored with 16 in the bit count field and compression 0.
  EXPECT_EQ(LoadU16LE(file.data() + 28), 16);
  EXPECT_EQ(LoadU32LE(file.data() + 30), 0u);
  const size_t rowBytes = bmp::PaddedRowBytes(w, 16);
  // Pixel (5, 0) of the top row lies in the last file row.
  const uint16_t word = LoadU16LE(file.data() + 54 + (h - 1) * rowBytes + 2 * 5);
  EXPECT_EQ(word & 0x8000, 0);
  // Pixel 0 of the same row must have its top bit set.
  EXPECT_EQ(LoadU16LE(file.data() + 54 + (h - 1) * rowBytes) & 0x8000, 0x8000);
  Decoded d15 = DecodeFile(dir.Sys("c15.bmp"));
  ASSERT_EQ(d15.read, RG_OK);
  std::vector<uint32_t> top5 = pattern;
  // The 0xF8 masks keep the top five bits of blue, green and red; the decoded alpha is opaque.
  for (uint32_t& v : top5) v = (v & 0x00F8F8F8u) | 0xFF000000u;
  EXPECT_EQ(d15.Bgra(), top5);
  image->Release();
}

TEST_F(BmpWrite, PixelDensityTravels) {
  rgImage* image = MakeBgraImage(2, 2, TestPattern(2, 2));
  ASSERT_NE(image, nullptr);
  image->GetTextInfo()->Set(TF_PIXELDENSITY, u"72 x 300 ppi");
  ASSERT_EQ(WriteBmp(image, dir.Sys("d.bmp"), nullptr, CF_RGB24), RG_OK);
  image->Release();
  const std::vector<uint8_t> file = ReadFileBytes(dir.Sys("d.bmp"));
  // Bytes 38 and 42 are the horizontal and vertical resolution. 72 / 0.0254 = 2834.6, so the
  // writer stores 2835 pixels per metre.
  EXPECT_EQ(LoadU32LE(file.data() + 38), 2835u);   // 72 ppi
  EXPECT_EQ(LoadU32LE(file.data() + 42), 11811u);  // 300 ppi
  Decoded d = DecodeFile(dir.Sys("d.bmp"));
  ASSERT_EQ(d.info, RG_OK);
  // The reader reports the stored values in pixels per metre, not converted back to ppi.
  EXPECT_EQ(std::u16string(d.reader->Get(TF_PIXELDENSITY)), u"2835 x 11811 ppm");
}

// ---- run-length encoders -----------------------------------------------------------------------

// Encodes rows with the encoder and decodes the file with the reader.
std::vector<uint8_t> RoundTripRows(const std::vector<uint8_t>& indexes, uint32_t width,
                                   uint32_t height, bool rle4, size_t* encodedSize) {
  Recipe s;
  s.width = int32_t(width);
  s.height = int32_t(height);
  s.bits = rle4 ? 4 : 8;
  s.compression = rle4 ? 2 : 1;
  s.palette = ColourPalette(rle4 ? 16 : 256);
  // Sized to RleRowBound, so encoding a single row never overruns the buffer.
  std::vector<uint8_t> row(RleRowBound(width));
  *encodedSize = 0;
  for (uint32_t i = 0; i < height; ++i) {
    // File rows run bottom-up, so the first row encoded is the last image row.
    const uint8_t* src = indexes.data() + static_cast<size_t>(height - 1 - i) * width;
    const size_t n =
        rle4 ? EncodeRle4Row(row.data(), src, width) : EncodeRle8Row(row.data(), src, width);
    EXPECT_LE(n, RleRowBound(width));
    EXPECT_GE(n, 2u);
    // Each encoded row must end with the end-of-line escape 0, 0.
    EXPECT_EQ(row[n - 2], 0);
    EXPECT_EQ(row[n - 1], 0);
    *encodedSize += n;
    s.pixels.insert(s.pixels.end(), row.begin(), row.begin() + n);
  }
  // The end-of-bitmap escape after the last row completes the file for the reader.
  s.pixels.push_back(0);
  s.pixels.push_back(1);
  Decoded d = Decode(Build(s));
  EXPECT_EQ(d.read, RG_OK);
  return d.Indexes();
}

TEST(BmpRleEncoder, RoundTripsThroughTheReader) {
  for (bool rle4 : {false, true}) {
    // The widths straddle the run limits near 255 and 256 and include odd widths, which leave half
    // a byte in RLE4.
    for (uint32_t width : {1u, 2u, 3u, 4u, 5u, 7u, 16u, 254u, 255u, 256u, 257u, 509u, 1000u}) {
      const uint32_t height = 6;
      const std::vector<uint8_t> indexes = MixedIndexes(width, height, rle4 ? 16 : 256, width);
      size_t n = 0;
      EXPECT_EQ(RoundTripRows(indexes, width, height, rle4, &n), indexes)
          << (rle4 ? "RLE4" : "RLE8") << " width " << width;
    }
  }
}

TEST(BmpRleEncoder, RunsAndLiteralsAreCompact) {
  std::vector<uint8_t> out(RleRowBound(1000));
  // 1000 equal pixels: runs of 255, 255, 255, 235 and the end of line.
  const std::vector<uint8_t> flat(1000, 9);
  // Four runs of two bytes each make 8 bytes, plus 2 for the end of line. out[6] is the fourth
  // count: 1000 - 3 * 255 = 235.
  ASSERT_EQ(EncodeRle8Row(out.data(), flat.data(), 1000), 10u);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[1], 9);
  EXPECT_EQ(out[6], 235);

  // 1000 alternating nibbles are runs for RLE4.
  std::vector<uint8_t> pairs(1000);
  for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = (i & 1) ? 2 : 1;
  // Alternating 1 and 2 pack into the byte 0x12, so RLE4 needs the same four runs and end of line:
  // 10 bytes.
  ASSERT_EQ(EncodeRle4Row(out.data(), pairs.data(), 1000), 10u);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[1], 0x12);

  // Ten different bytes: one absolute run (0, 10, the bytes) and the end of line.
  const std::vector<uint8_t> distinct = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // 2 escape bytes, 10 literal bytes and 2 end-of-line bytes make 14; 10 is even, so no pad byte
  // is needed.
  ASSERT_EQ(EncodeRle8Row(out.data(), distinct.data(), 10), 14u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 10);

  // Seven different nibbles: 0, 7, four packed bytes (even already), end of line.
  const std::vector<uint8_t> nibbles = {1, 2, 3, 4, 5, 6, 7};
  // Seven nibbles fill four bytes, with the last low nibble left zero (0x70). 2 + 4 + 2 = 8 bytes.
  ASSERT_EQ(EncodeRle4Row(out.data(), nibbles.data(), 7), 8u);
  EXPECT_EQ(out[2], 0x12);
  EXPECT_EQ(out[5], 0x70);
}

}  // namespace
