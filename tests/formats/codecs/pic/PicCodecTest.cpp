// PC Paint pictures, built from the documented layout (no independent tool writes them): VGA and
// EGA palettes, packed and planar 4-bit rows, 1-bit grey, blocks filling the rows from the end,
// long runs, a Radiance picture named .pic, and broken files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/FormatTestSupport.h"
#include "formats/codecs/hdr/HdrCodec.h"
#include "formats/codecs/pic/PicCodec.h"

using namespace fmttest;

namespace {

Decoded DecodePic(const std::vector<uint8_t>& bytes) {
  RegisterPicFormat();
  return DecodeWith(GetPicEntry(), bytes, u"test.pic");
}

// One block coding bytes: runs of 4 and more (and any marker byte) as marker, count, value; a
// count above 255 as marker, 0, u16 count, value.
std::vector<uint8_t> Block(const std::vector<uint8_t>& bytes, uint8_t marker = 0xF7) {
  std::vector<uint8_t> coded;
  for (size_t i = 0; i < bytes.size();) {
    size_t n = 1;
    while (i + n < bytes.size() && bytes[i + n] == bytes[i] && n < 65535) ++n;
    if (n >= 4 || bytes[i] == marker) {
      coded.push_back(marker);
      if (n > 255) {
        coded.push_back(0);
        Put16LE(coded, static_cast<uint32_t>(n));
      } else {
        coded.push_back(uint8_t(n));
      }
      coded.push_back(bytes[i]);
      i += n;
    } else {
      coded.push_back(bytes[i]);
      ++i;
    }
  }
  std::vector<uint8_t> b;
  Put16LE(b, static_cast<uint32_t>(coded.size() + 5));
  Put16LE(b, static_cast<uint32_t>(bytes.size()));
  b.push_back(marker);
  b.insert(b.end(), coded.begin(), coded.end());
  return b;
}

// A file: header, palette bytes, then the blocks. The rows are split into blocks of
// rowsPerBlock rows; the first block holds the last rows (it ends the buffer).
std::vector<uint8_t> PicFile(uint32_t w, uint32_t h, uint8_t bitInfo, uint8_t nibbleFlag,
                             const std::vector<uint8_t>& palette, const std::vector<uint8_t>& rows,
                             size_t rowBytes, uint32_t rowsPerBlock) {
  std::vector<uint8_t> f;
  Put16LE(f, 0x1234);
  Put16LE(f, w);
  Put16LE(f, h);
  Put16LE(f, 0);
  Put16LE(f, 0);
  f.push_back(bitInfo);
  f.push_back(nibbleFlag);
  f.push_back(0);
  Put16LE(f, 0);
  Put16LE(f, static_cast<uint32_t>(palette.size()));
  f.insert(f.end(), palette.begin(), palette.end());
  std::vector<std::vector<uint8_t>> blocks;
  for (uint32_t end = h; end > 0;) {
    const uint32_t start = end > rowsPerBlock ? end - rowsPerBlock : 0;
    blocks.push_back(Block(std::vector<uint8_t>(rows.begin() + start * rowBytes,
                                                rows.begin() + end * rowBytes)));
    end = start;
  }
  Put16LE(f, static_cast<uint32_t>(blocks.size()));
  for (const auto& b : blocks) f.insert(f.end(), b.begin(), b.end());
  return f;
}

}  // namespace

TEST(PicReader, EightBitVgaPaletteInBlocks) {
  const uint32_t w = 300, h = 5;
  std::vector<uint8_t> pal;
  for (uint32_t i = 0; i < 256; ++i) {
    pal.push_back(uint8_t(i & 63));
    pal.push_back(uint8_t((i * 3) & 63));
    pal.push_back(uint8_t(63 - (i & 63)));
  }
  std::vector<uint8_t> rows(w * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      rows[y * w + x] = y == 2 ? 0x42 : uint8_t(x < 100 ? 0xF7 : x * 7 + y);  // long runs
  Decoded d = DecodePic(PicFile(w, h, 0x18, 0, pal, rows, w, 2));
  ASSERT_TRUE(d.OkExact()) << std::hex << d.info << " " << d.read;
  EXPECT_EQ(d.reader->GetBitsPerPixel(), 8u);
  EXPECT_EQ(d.Indexes(), rows);
  EXPECT_EQ(d.image->Palette()[1], 0xFF040CF8u);
  EXPECT_EQ(d.image->Palette()[255], 0xFFFCF400u);
}

TEST(PicReader, FourBitRowsAndEgaPalette) {
  const uint32_t w = 21, h = 3;
  std::vector<uint8_t> ega(16);
  for (uint32_t i = 0; i < 16; ++i) ega[i] = uint8_t(i * 4 + (i & 3));
  std::vector<uint8_t> idx(w * h);
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = uint8_t((i * 5 + i / 7) & 15);
  // Packed nibbles over the width rounded up to 2.
  const size_t packedRow = (w + 1) / 2;
  std::vector<uint8_t> packed(packedRow * h, 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      packed[y * packedRow + x / 2] |= uint8_t(idx[y * w + x] << (x % 2 ? 0 : 4));
  Decoded d = DecodePic(PicFile(w, h, 0x04, 0xFF, ega, packed, packedRow, 1));
  ASSERT_TRUE(d.OkExact());
  EXPECT_EQ(d.Indexes(), idx);
  // EGA byte e: red (e & 3) << 5, green (e & 0x0C) << 3, blue (e & 0x30) x 2.
  const uint32_t e = ega[7];
  EXPECT_EQ(d.image->Palette()[7],
            0xFF000000u | ((e & 3) << 5) << 16 | ((e & 0x0C) << 3) << 8 | ((e & 0x30) * 2));

  // Four planes per row, each over whole bytes.
  const size_t planeBytes = (w + 7) / 8;
  std::vector<uint8_t> planar(4 * planeBytes * h, 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t p = 0; p < 4; ++p)
      for (uint32_t x = 0; x < w; ++x)
        if ((idx[y * w + x] >> p) & 1)
          planar[(y * 4 + p) * planeBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
  Decoded dp = DecodePic(PicFile(w, h, 0x04, 0, ega, planar, 4 * planeBytes, 2));
  ASSERT_TRUE(dp.OkExact());
  EXPECT_EQ(dp.Indexes(), idx);
}

TEST(PicReader, OneBitWithoutPaletteIsGrey) {
  const uint32_t w = 10, h = 2;
  const std::vector<uint8_t> rows = {0xA5, 0xC0, 0x0F, 0x40};  // rows of 2 bytes (width to 16)
  Decoded d = DecodePic(PicFile(w, h, 0x01, 0, {}, rows, 2, 1));
  ASSERT_TRUE(d.OkExact());
  EXPECT_EQ(d.reader->GetColorModel(), CM_L);
  const std::vector<uint32_t> px = d.Bgra();
  const std::vector<int> bitsWanted = {1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1};
  for (size_t i = 0; i < px.size(); ++i)
    EXPECT_EQ(px[i], bitsWanted[i] ? 0xFFFFFFFFu : 0xFF000000u) << i;
}

TEST(PicReader, RadiancePictureNamedPicGoesToRadiance) {
  RegisterPicFormat();
  RegisterHdrFormat();
  std::vector<uint8_t> hdr;
  PutText(hdr, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n");
  for (int i = 0; i < 8; ++i) hdr.push_back(0x80);
  rgMemoryBlock* source =
      rgMemoryBlock::CreateCopy(hdr.data(), static_cast<uint32_t>(hdr.size()), u"scene.pic");
  ASSERT_TRUE(source);
  EXPECT_EQ(ProbePic(source), RG_E_UNKNOWNFORMAT);
  const int32_t index = g_FormatRegistry.DetectFormat(source, true);
  source->Release();
  ASSERT_GE(index, 0);
  EXPECT_EQ(std::u16string(g_FormatRegistry.EntryAt(index)->description),
            u"Radiance RGBE image format");
  // The PC Paint entry sorts first among the "pic" entries.
  const int32_t byName = g_FormatRegistry.FindFormatByExtension(u"x.pic", false);
  ASSERT_GE(byName, 0);
  EXPECT_EQ(std::u16string(g_FormatRegistry.EntryAt(byName)->description), u"PC Paint image");
}

TEST(PicReader, HostileFiles) {
  const std::vector<uint8_t> rows(8 * 4, 3);
  const auto good = PicFile(8, 4, 0x08, 0, {}, rows, 8, 2);
  std::vector<uint8_t> twoBits = good;
  twoBits[10] = 0x02;
  std::vector<uint8_t> bigPalette = good;
  bigPalette[15] = 0xFF;
  bigPalette[16] = 0xFF;
  std::vector<uint8_t> cut(good.begin(), good.end() - 3);
  // A block that claims more bytes than the buffer holds before it, with a huge run.
  std::vector<uint8_t> flood(good.begin(), good.begin() + 17);  // the header, no palette
  Put16LE(flood, 1);
  Put16LE(flood, 10);
  Put16LE(flood, 60000);
  flood.push_back(0x55);
  flood.insert(flood.end(), {0x55, 0, 0xFF, 0xFF, 9});
  std::vector<uint8_t> zeroBlock = good;
  zeroBlock[17 + 2] = 0;  // the first block's size: 0
  zeroBlock[17 + 3] = 0;
  std::vector<uint8_t> noCount(good.begin(), good.begin() + 18);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    EngineResult probe, info, read;
  };
  const Case cases[] = {
      {"good", good, RG_OK, RG_OK, RG_OK},
      {"short", std::vector<uint8_t>(good.begin(), good.begin() + 16), RG_E_UNKNOWNFORMAT, 0, 0},
      {"other magic", [&] { auto f = good; f[0] = 0x35; return f; }(), RG_E_UNKNOWNFORMAT, 0, 0},
      {"2 bits", twoBits, RG_OK, RG_E_UNSUPPORTED, 0},
      {"palette past the end", bigPalette, RG_OK, RG_E_CORRUPT, 0},
      {"zero width", [&] { auto f = good; f[2] = f[3] = 0; return f; }(), RG_OK, RG_E_CORRUPT, 0},
      {"blocks cut short", cut, RG_OK, RG_OK, RG_E_CORRUPT},
      {"block larger than the buffer", flood, RG_OK, RG_OK, RG_OK},
      {"block of size 0", zeroBlock, RG_OK, RG_OK, RG_E_CORRUPT},
      {"no block count", noCount, RG_OK, RG_OK, RG_E_CORRUPT},
  };
  for (const Case& c : cases) {
    Decoded d = DecodePic(c.bytes);
    EXPECT_EQ(d.probe, c.probe) << c.name;
    if (c.probe != RG_OK) continue;
    EXPECT_EQ(d.info, c.info) << c.name;
    if (c.info != RG_OK) continue;
    EXPECT_EQ(d.read, c.read) << c.name;
  }
  // The flood fills the whole picture with the last bytes of its run (grey 9: no palette).
  Decoded d = DecodePic(flood);
  ASSERT_TRUE(d.OkExact());
  EXPECT_EQ(d.Bgra(), std::vector<uint32_t>(32, 0xFF090909u));
}
