// Pixar pictures, built from the documented layout (no independent tool writes them): an RGB
// file that PIL's Pixar reader reads too, grey and RGBA files, and the documented failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/FormatTestSupport.h"
#include "formats/codecs/pxr/PxrCodec.h"

using namespace fmttest;

namespace {

// Registers the Pixar format and hands the bytes to the shared decoding path under a .pxr name, so
// every test decodes through a registered reader.
Decoded DecodePxr(const std::vector<uint8_t>& bytes) {
  RegisterPxrFormat();
  return DecodeWith(GetPxrEntry(), bytes, u"test.pxr");
}

// A header (with PIL's magic and RGB channel description) and the data at offset 1024.
std::vector<uint8_t> PxrFile(uint32_t w, uint32_t h, const std::vector<uint8_t>& data,
                             int64_t storedSize = -1, uint32_t offset = 1024) {
  // The header is 1024 zero bytes. Height and width are 16-bit little-endian values at 416 and
  // 418, the data offset is at 512, and the data size is 32 bits little-endian at 516. A
  // storedSize of zero or more replaces the true size.
  std::vector<uint8_t> f(1024, 0);
  f[0] = 0x80;
  f[1] = 0xE8;
  f[416] = uint8_t(h);
  f[417] = uint8_t(h >> 8);
  f[418] = uint8_t(w);
  f[419] = uint8_t(w >> 8);
  f[424] = 14;  // RGB, 8 bits: what PIL's reader understands
  f[426] = 2;
  f[512] = uint8_t(offset);
  f[513] = uint8_t(offset >> 8);
  const uint32_t size = storedSize >= 0 ? static_cast<uint32_t>(storedSize) : static_cast<uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) f[516 + i] = uint8_t(size >> (8 * i));
  // Shrinks or pads to offset before appending the data, so an offset of 600 cuts the header short
  // yet keeps every field up to byte 519.
  f.resize(offset, 0);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

}  // namespace

TEST(PxrReader, RgbFileAsPilReadsIt) {
  const uint32_t w = 23, h = 7;
  const std::vector<uint8_t> rgb = RgbPattern(w, h);
  const std::vector<uint8_t> file = PxrFile(w, h, rgb);
  Decoded d = DecodePxr(file);
  ASSERT_TRUE(d.OkExact()) << std::hex << d.info << " " << d.read;
  EXPECT_EQ(d.reader->GetBitsPerPixel(), 24u);
  EXPECT_EQ(d.reader->GetAlphaMode(), AM_NONE);
  const std::vector<uint32_t> ours = d.Bgra();
  // Each pixel is expected as opaque 0xAARRGGBB built from three consecutive bytes, so 0x12, 0x34,
  // 0x56 give 0xFF123456.
  for (size_t i = 0; i < ours.size(); ++i)
    ASSERT_EQ(ours[i], 0xFF000000u | rgb[3 * i] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2]) << i;

  const std::string py = PythonWithPil();
  // Without PIL the reader checks above still count; only the comparison with PIL's output is
  // skipped.
  if (py.empty()) GTEST_SKIP() << "PIL is missing";
  TempDir dir;
  WriteFileBytes(dir.Sys("t.pxr"), file);
  ASSERT_TRUE(RunShell(py + " -c 'import sys; from PIL import Image; "
                            "Image.open(sys.argv[1]).save(sys.argv[2])' " +
                       dir.Sys("t.pxr") + " " + dir.Sys("t.ppm")));
  const PnmSamples ref = ReadPnmSamples(dir.Sys("t.ppm"));
  ASSERT_TRUE(ref.ok);
  ASSERT_EQ(ref.width, w);
  ASSERT_EQ(ref.height, h);
  for (size_t i = 0; i < ours.size(); ++i)
    ASSERT_EQ(ours[i], 0xFF000000u | ref.samples[3 * i] << 16 | ref.samples[3 * i + 1] << 8 |
                           ref.samples[3 * i + 2])
        << i;
}

TEST(PxrReader, GreyAndRgba) {
  std::vector<uint8_t> grey(5 * 3);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = uint8_t(i * 17);
  // Fifteen bytes for 5 x 3 pixels is one byte a pixel, which the reader takes as grey.
  Decoded g = DecodePxr(PxrFile(5, 3, grey, -1, 600));
  ASSERT_TRUE(g.OkExact());
  EXPECT_EQ(g.image->Format(), PF_L);
  EXPECT_EQ(g.reader->GetBitsPerPixel(), 8u);
  for (size_t i = 0; i < grey.size(); ++i) EXPECT_EQ(g.Bgra()[i], 0xFF000000u | grey[i] * 0x010101u);

  const std::vector<uint8_t> rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Twelve bytes for 3 pixels is four bytes a pixel. The first pixel 1, 2, 3, 4 comes back as
  // 0x04010203, with alpha taken from the fourth byte.
  Decoded c = DecodePxr(PxrFile(3, 1, rgba));
  ASSERT_TRUE(c.OkExact());
  EXPECT_EQ(c.reader->GetBitsPerPixel(), 32u);
  EXPECT_EQ(c.reader->GetAlphaMode(), AM_STRAIGHT);
  EXPECT_EQ(c.Bgra(), (std::vector<uint32_t>{0x04010203u, 0x08050607u, 0x0C090A0Bu}));
}

TEST(PxrReader, HostileHeaders) {
  const std::vector<uint8_t> six(6, 7);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    EngineResult probe, info;
  };
  // Six data bytes mean three channels at 2 x 1 and two channels at 3 x 1, while 13 bytes over 4
  // pixels leaves a remainder. The 519-byte file ends one byte before the data size field is
  // complete.
  const Case cases[] = {
      {"good", PxrFile(2, 1, six), RG_OK, RG_OK},
      {"two channels", PxrFile(3, 1, six), RG_OK, RG_E_UNSUPPORTED},
      {"five channels", PxrFile(1, 1, std::vector<uint8_t>(5, 1)), RG_OK, RG_E_UNSUPPORTED},
      {"size not a whole number of pixels", PxrFile(4, 1, std::vector<uint8_t>(13, 1)), RG_OK,
       RG_E_UNSUPPORTED},
      {"data size past the file", PxrFile(2, 1, six, 7), RG_E_UNKNOWNFORMAT, 0},
      {"data size 0", PxrFile(2, 1, six, 0), RG_E_UNKNOWNFORMAT, 0},
      {"data size near 2^32", PxrFile(2, 1, six, 0xFFFFFFFFu), RG_E_UNKNOWNFORMAT, 0},
      {"width 0", PxrFile(0, 1, six), RG_E_UNKNOWNFORMAT, 0},
      {"word at 8 set", [&] { auto f = PxrFile(2, 1, six); f[9] = 1; return f; }(),
       RG_E_UNKNOWNFORMAT, 0},
      {"word at 12 set", [&] { auto f = PxrFile(2, 1, six); f[15] = 1; return f; }(),
       RG_E_UNKNOWNFORMAT, 0},
      {"too short", std::vector<uint8_t>(519, 0), RG_E_UNKNOWNFORMAT, 0},
  };
  for (const Case& c : cases) {
    Decoded d = DecodePxr(c.bytes);
    EXPECT_EQ(d.probe, c.probe) << c.name;
    // A rejected probe leaves nothing to check, so those cases give info as 0, and that value is
    // never compared.
    if (c.probe != RG_OK) continue;
    EXPECT_EQ(d.info, c.info) << c.name;
    if (c.info == RG_OK) {
      EXPECT_EQ(d.read, RG_OK) << c.name;
    }
  }
}
