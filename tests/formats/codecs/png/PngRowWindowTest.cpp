// The reader inflates the image data a row at a time: image data split into chunks anywhere,
// image data that break off inside a row or a pass, and the memory a decode takes beside the
// picture.
#include <gtest/gtest.h>
#include <zlib.h>

#include <set>
#include <string>
#include <vector>

#include "ArrayAllocations.h"
#include "PngTestUtil.h"

namespace pngtest {
namespace {

// An RGB picture of ramps, noise and edges as a PAM file, which ImageMagick turns into PNG files
// with adaptive filters (every filter type occurs, so rows depend on the rows above them).
void WriteRgbPam(const std::string& path, uint32_t w, uint32_t h) {
  const std::string header = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                             "\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
  Bytes out(header.begin(), header.end());
  uint32_t noise = 12345;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      noise = noise * 1103515245u + 12345u;
      out.push_back(uint8_t(x * 255 / w));
      out.push_back(uint8_t((x / 7 + y / 5) % 2 ? 200 : (noise >> 24)));
      out.push_back(uint8_t(y * 3 + (noise >> 28)));
    }
  WriteFileBytes(path, out);
}

// The IDAT data of a file joined into one zlib stream.
Bytes ImageData(const Bytes& file) {
  Bytes z;
  for (const ChunkRecord& c : ListChunks(file))
    if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
  return z;
}

// The file's chunks with the image data cut into IDAT chunks of piece bytes (an empty IDAT
// chunk between every two when withEmpty is set).
Bytes Rechunked(const Bytes& file, size_t piece, bool withEmpty) {
  std::vector<Bytes> chunks;
  const Bytes z = ImageData(file);
  for (const ChunkRecord& c : ListChunks(file)) {
    if (c.type == "IDAT") continue;
    if (c.type == "IEND") {
      for (size_t at = 0; at < z.size(); at += piece) {
        if (withEmpty && at) chunks.push_back(Chunk("IDAT", {}));
        const size_t n = std::min(piece, z.size() - at);
        chunks.push_back(Chunk("IDAT", Bytes(z.begin() + long(at), z.begin() + long(at + n))));
      }
    }
    chunks.push_back(Chunk(c.type.c_str(), c.data));
  }
  return File(chunks);
}

// The bytes zlib gets out of a stream that may break off (all it produced before the break).
Bytes InflatePrefix(const Bytes& z) {
  z_stream s{};
  EXPECT_EQ(inflateInit(&s), Z_OK);
  Bytes out(1 << 20);
  s.next_in = const_cast<Bytef*>(z.data());
  s.avail_in = uInt(z.size());
  s.next_out = out.data();
  s.avail_out = uInt(out.size());
  inflate(&s, Z_SYNC_FLUSH);
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

struct Sources {
  Bytes plain, interlaced;
  Pam plainPixels, interlacedPixels;  // ImageMagick's decoding
};

// Both files, made once for the tests of this file.
const Sources& MadeByImageMagick() {
  static Sources s;
  static bool made = false;
  if (made) return s;
  made = true;
  TempDir dir;
  const std::string pam = dir.Sys("source.pam");
  WriteRgbPam(pam, 61, 37);
  const std::string plain = dir.Sys("plain.png"), interlaced = dir.Sys("interlaced.png");
  EXPECT_TRUE(RunShell(std::string(fmttest::kConvert) + " " + pam + " -define png:color-type=2 " + plain));
  EXPECT_TRUE(RunShell(std::string(fmttest::kConvert) + " " + pam +
                       " -define png:color-type=2 -interlace PNG " + interlaced));
  s.plain = ReadFileBytes(plain);
  s.interlaced = ReadFileBytes(interlaced);
  s.plainPixels = MagickDecode(plain, dir.Root());
  s.interlacedPixels = MagickDecode(interlaced, dir.Root());
  return s;
}

void ExpectPixels(const Decoded& d, const Pam& oracle) {
  ASSERT_TRUE(oracle.ok);
  ASSERT_NE(d.image, nullptr);
  ASSERT_EQ(d.image->Width(), oracle.width);
  ASSERT_EQ(d.image->Height(), oracle.height);
  const std::vector<Rgba16> ours = Pixels(d.image);
  size_t mismatches = 0;
  for (size_t i = 0; i < ours.size(); ++i)
    if (!(ours[i] == oracle.pixels[i]) && mismatches++ < 3)
      ADD_FAILURE() << "pixel " << i << ": ours " << ours[i] << " ImageMagick " << oracle.pixels[i];
  EXPECT_EQ(mismatches, 0u);
}

TEST(PngRowWindow, ImageDataSplitAnywhereDecodeAlike) {
  PNG_REQUIRE_TOOL("convert-im6.q16");
  const Sources& s = MadeByImageMagick();
  {
    // The rows of the plain file use several filter types, so each row needs the one above.
    const Bytes filtered = Inflate(ImageData(s.plain));
    const size_t row = 1 + 61 * 3;
    ASSERT_EQ(filtered.size(), row * 37);
    std::set<uint8_t> types;
    for (size_t y = 0; y < 37; ++y) types.insert(filtered[y * row]);
    EXPECT_GE(types.size(), 3u);
  }
  struct Case {
    size_t piece;
    bool withEmpty;
  } cases[] = {{1, false}, {3, true}, {184, false}, {185, true}, {1000, false}, {1u << 20, false}};
  for (bool interlaced : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(interlaced ? "interlaced" : "plain") + ", pieces of " +
                   std::to_string(c.piece) + (c.withEmpty ? " with empty chunks" : ""));
      Decoded d = Decode(Rechunked(interlaced ? s.interlaced : s.plain, c.piece, c.withEmpty));
      ASSERT_EQ(d.read, RG_OK);
      ExpectPixels(d, interlaced ? s.interlacedPixels : s.plainPixels);
    }
  }
}

TEST(PngRowWindow, DataBrokenOffDecodeAsIfTheRestWereZeroBytes) {
  // Whatever the cut (inside a row, inside an Adam7 pass), the picture is the one of a complete
  // stream holding the bytes the cut stream gives and zeros behind them; it is reported as
  // incomplete while the complete stream is not.
  PNG_REQUIRE_TOOL("convert-im6.q16");
  const Sources& s = MadeByImageMagick();
  for (bool interlaced : {false, true}) {
    const Bytes& file = interlaced ? s.interlaced : s.plain;
    const Bytes z = ImageData(file);
    const Bytes whole = Inflate(z);
    ASSERT_FALSE(whole.empty());
    const std::vector<ChunkRecord> chunks = ListChunks(file);
    for (int percent : {3, 30, 55, 80, 99}) {
      SCOPED_TRACE(std::string(interlaced ? "interlaced" : "plain") + ", cut at " +
                   std::to_string(percent) + "%");
      const Bytes cutStream(z.begin(), z.begin() + long(z.size() * percent / 100));
      Bytes held = InflatePrefix(cutStream);
      ASSERT_LT(held.size(), whole.size());
      held.resize(whole.size(), 0);
      const Bytes ihdr = chunks[0].data;
      Decoded cut = Decode(File({Chunk("IHDR", ihdr), Chunk("IDAT", cutStream), Chunk("IEND", {})}));
      Decoded zeroed = Decode(File({Chunk("IHDR", ihdr), Chunk("IDAT", Deflate(held)), Chunk("IEND", {})}));
      EXPECT_EQ(cut.read, RG_E_CORRUPT);
      ASSERT_EQ(zeroed.read, RG_OK);
      ASSERT_NE(cut.image, nullptr);
      EXPECT_EQ(Pixels(cut.image), Pixels(zeroed.image));
    }
  }
}

TEST(PngRowWindow, DecodeTakesNoBufferOfTheWholeFilteredData) {
  // 2000 x 1500 RGB: 9 MB of filtered rows. The decode inflates them through two rows, so
  // beside the picture it asks for nothing near that size.
  const uint32_t w = 2000, h = 1500;
  Bytes filtered;
  filtered.reserve(size_t{h} * (1 + 3 * w));
  for (uint32_t y = 0; y < h; ++y) {
    filtered.push_back(uint8_t(y % 5));
    for (uint32_t x = 0; x < 3 * w; ++x) filtered.push_back(uint8_t((x * 7 + y) % 11));
  }
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "plain");
    // The interlaced file's passes take the same bytes in another order; the pixels do not matter.
    Decoded d;
    RegisterPngFormat();
    const Bytes file = File({Chunk("IHDR", Ihdr(w, h, 8, 2, interlaced ? 1 : 0)),
                             Chunk("IDAT", Deflate(filtered)), Chunk("IEND", {})});
    ASSERT_TRUE(fmttest::OpenBytes(d, GetPngEntry(), file, u"big.png"));
    ASSERT_EQ(d.reader->ReadInfo(nullptr), RG_OK);
    ASSERT_EQ(CreateImageForReader(d.reader, &d.image, false, false), RG_OK);
    ArrayAllocations::largest = 0;
    ArrayAllocations::tracking = true;
    const EngineResult r = d.reader->ReadImage(d.image, false, nullptr, nullptr);
    ArrayAllocations::tracking = false;
    EXPECT_TRUE(r == RG_OK || r == RG_E_CORRUPT) << r;
    EXPECT_GT(ArrayAllocations::largest.load(), 2u * 3 * w);  // the window itself went through the tracker
    EXPECT_LT(ArrayAllocations::largest.load(), size_t{1} << 20);
  }
}

}  // namespace
}  // namespace pngtest
