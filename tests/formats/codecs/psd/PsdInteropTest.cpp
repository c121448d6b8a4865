// Documents made by ImageMagick read with the pixels ImageMagick decodes, and documents we write
// read back by ImageMagick, PIL and exiftool with equal pixels and metadata.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "PsdTestUtil.h"
#include "core/pixel/ColorSpace.h"

namespace psdtest {
namespace {

// The ImageMagick converter that every test shells out to. SetUp skips each of the fixture's tests
// when it cannot be found.
constexpr const char* kConvert = "convert-im6.q16";

// Our decoded image as ImageMagick's raw layout: "gray" (one sample) or "rgb" (three), 8-bit bytes
// or 16-bit little-endian; alpha dropped.
std::vector<uint8_t> AsRaw(const rgImage* image, bool grey, int depth) {
  // The bytes are laid out to match ImageMagick's `-depth N -endian LSB gray:`/`rgb:` output, so
  // the two buffers can be compared byte for byte. Pixels are interleaved, and rows follow each
  // other with no padding.
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < image->Height(); ++y) {
    const uint8_t* row = image->RowBytes(y);
    for (uint32_t x = 0; x < image->Width(); ++x) {
      // At depth 16 each sample is written low byte first, as `-endian LSB` writes it. At depth 8
      // only the low byte is kept.
      auto put = [&](uint32_t v) {
        if (depth == 8) {
          out.push_back(uint8_t(v));
        } else {
          out.push_back(uint8_t(v));
          out.push_back(uint8_t(v >> 8));
        }
      };
      switch (image->Format()) {
        case PF_L:
          put(row[x]);
          break;
        case PF_CLUT: {
          // Palette entries hold red in bits 16–23, green in 8–15 and blue in 0–7. In grey mode
          // only the blue byte is taken, and it matches the grey level only when the entry is
          // neutral.
          const uint32_t e = image->Palette()[row[x]];
          if (grey) {
            put(e & 0xFF);
          } else {
            put((e >> 16) & 0xFF);
            put((e >> 8) & 0xFF);
            put(e & 0xFF);
          }
          break;
        }
        case PF_WL: {
          uint16_t v;
          // `memcpy` reads the native-order 16-bit sample without an aligned load. `put` then
          // stores it little-endian.
          std::memcpy(&v, row + 2 * x, 2);
          put(v);
          break;
        }
        case PF_BGRA: {
          // In memory the order is blue, green, red, alpha, so `p[2]` is red. Grey mode takes the
          // blue byte.
          const uint8_t* p = row + 4 * x;
          if (grey) {
            put(p[0]);
          } else {
            put(p[2]);
            put(p[1]);
            put(p[0]);
          }
          break;
        }
        case PF_WBGRA: {
          // Each pixel is four native-order 16-bit samples (B, G, R, A). The grey flag is not
          // consulted here, so three samples are always written.
          uint16_t p[4];
          std::memcpy(p, row + 8 * x, 8);
          put(p[2]);
          put(p[1]);
          put(p[0]);
          break;
        }
        default:
          // The partial buffer returned here differs in size from the expected one. MaxDiff then
          // fails the comparison as well.
          ADD_FAILURE() << "format " << int(image->Format());
          return out;
      }
    }
  }
  return out;
}

int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int depth) {
  // Unequal sizes return 1 << 20. That is larger than any 16-bit difference (at most 65535), so no
  // tolerance can pass.
  if (a.size() != b.size()) return 1 << 20;
  int most = 0;
  const size_t step = depth == 8 ? 1 : 2;
  // At depth 16 samples are read back as little-endian pairs. A trailing odd byte is ignored.
  for (size_t i = 0; i + step <= a.size(); i += step) {
    const int va = step == 1 ? a[i] : a[i] | a[i + 1] << 8;
    const int vb = step == 1 ? b[i] : b[i] | b[i + 1] << 8;
    most = std::max(most, std::abs(va - vb));
  }
  return most;
}

class PsdInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool(kConvert)) GTEST_SKIP() << kConvert << " is missing";
  }
  // Each test gets its own temporary directory. `Path` names files inside it for both the tools
  // and the reader.
  TempDir dir_;
};

TEST_F(PsdInterop, ImageMagickDocumentsReadAsImageMagickDecodesThem) {
  // This string is empty when no Python with PIL is found. The cases that need PIL are then
  // skipped at the `continue` below.
  const std::string python = PythonWithPil();
  // ImageMagick writes PackBits with "-compress RLE" and raw data with "-compress none".
  struct Case {
    const char* name;
    const char* make;     // ImageMagick arguments that make the picture
    const char* ext;      // psd, or psb for a large-document file
    bool grey;            // compare as one sample
    int depth;            // compare at 8 or 16 bits
    const char* convert;  // extra arguments on ImageMagick's read-back
    int tolerance;
    // This is compared with what the reader reports in its compression text field.
    const char* compression;          // text field 3 of our reader
    PixelFormat format;               // of our decoded image
    // When set, the expected pixels come from a fresh ImageMagick picture made with these
    // arguments, not from reading the document back.
    const char* reference = nullptr;  // when set: ImageMagick arguments of the expected picture
    bool pil = false;  // the expected picture comes from PIL (ImageMagick 6 cannot read
                       // indexed documents back)
  } cases[] = {
      {"grey8", "-size 37x23 gradient: -colorspace gray -depth 8 -compress RLE", "psd", true, 8, "",
       0, "RLE", PF_L},
      {"grey8raw", "-size 37x23 gradient: -colorspace gray -depth 8 -compress none", "psd", true, 8,
       "", 0, "None", PF_L},
      {"grey16", "-size 37x23 gradient: -colorspace gray -depth 16 -compress RLE", "psd", true, 16,
       "", 0, "RLE", PF_WL},
      {"grey16raw", "-size 37x23 gradient: -colorspace gray -depth 16 -compress none", "psd", true,
       16, "", 0, "None", PF_WL},
      {"rgb8", "-seed 7 -size 37x23 plasma: -depth 8 -compress RLE", "psd", false, 8, "", 0, "RLE",
       PF_BGRA},
      {"rgb8raw", "-seed 7 -size 37x23 plasma: -depth 8 -compress none", "psd", false, 8, "", 0,
       "None", PF_BGRA},
      {"rgb16", "-seed 7 -size 37x23 plasma: -depth 16 -compress RLE", "psd", false, 16, "", 0,
       "RLE", PF_WBGRA},
      {"rgb16raw", "-seed 7 -size 37x23 plasma: -depth 16 -compress none", "psd", false, 16, "", 0,
       "None", PF_WBGRA},
      // ImageMagick marks the composite's alpha with a layer count of -1, so it is read. The
      // colours of translucent pixels are taken as matted on white, as Photoshop and GIMP store
      // them (ImageMagick stores them unmatted); the opaque last column keeps the picture's.
      {"rgba8",
       "-seed 7 -size 37x23 plasma: -depth 8 -alpha set -channel A -fx '(i+1)/w' +channel "
       "-compress RLE",
       "psd", false, 8, "", 0, "RLE", PF_BGRA, "-seed 7 -size 37x23 plasma: -depth 8"},
      {"cmyk8", "-seed 7 -size 37x23 plasma: -colorspace cmyk -depth 8 -compress RLE", "psd", false,
       8, "-colorspace sRGB", 1, "RLE", PF_BGRA},
      {"cmyk8raw", "-seed 7 -size 37x23 plasma: -colorspace cmyk -depth 8 -compress none", "psd",
       false, 8, "-colorspace sRGB", 1, "None", PF_BGRA},
      {"palette", "-seed 7 -size 37x23 plasma: -depth 8 -colors 20 -type palette -compress RLE",
       "psd", false, 8, "", 0, "RLE", PF_CLUT, nullptr, true},
      {"palette-raw",
       "-seed 7 -size 37x23 plasma: -depth 8 -colors 200 -type palette -compress none", "psd",
       false, 8, "", 0, "None", PF_CLUT, nullptr, true},
      {"layers",
       "-seed 7 -size 37x23 plasma: -depth 8 \\( -size 11x7 xc:lime \\) "
       "\\( -size 5x5 xc:yellow -repage +3+4 \\) -compress RLE",
       "psd", false, 8, "", 0, "RLE", PF_BGRA},
      {"large", "-seed 7 -size 37x23 plasma: -depth 8 -compress RLE", "psb", false, 8, "", 0, "RLE",
       PF_BGRA},
      {"largegrey16", "-size 37x23 gradient: -colorspace gray -depth 16 -compress RLE", "psb", true,
       16, "", 0, "RLE", PF_WL},
      {"largeraw", "-seed 7 -size 37x23 plasma: -depth 8 -compress none", "psb", false, 8, "", 0,
       "None", PF_BGRA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases whose reference comes from PIL are skipped when PIL is unavailable. ImageMagick cannot
    // produce their reference.
    if (c.pil && python.empty()) continue;
    const std::string file = dir_.Path(std::string(c.name) + "." + c.ext);
    const std::string raw = dir_.Path(std::string(c.name) + ".raw");
    ASSERT_TRUE(RunShell(std::string(kConvert) + " " + c.make + " " + file));
    // For grey16 the suffix is `-depth 16 -endian LSB gray:<dir>/grey16.raw`. That is the layout
    // AsRaw produces for `grey=true, depth=16`.
    const std::string format = std::string(" -depth ") + std::to_string(c.depth) + " -endian LSB " +
                               (c.grey ? "gray:" : "rgb:") + raw;
    if (c.pil) {
      // PIL's `convert('RGB').tobytes()` gives 8-bit R,G,B triples with no padding. That equals
      // AsRaw with `grey=false, depth=8`.
      ASSERT_TRUE(RunShell(python + " -c \"from PIL import Image; open('" + raw +
                           "','wb').write(Image.open('" + file + "').convert('RGB').tobytes())\""));
    } else if (c.reference) {
      // The reference rebuilds the same seeded plasma without alpha. Its colours are therefore the
      // unmatted ones.
      ASSERT_TRUE(RunShell(std::string(kConvert) + " " + c.reference + format));
    } else {
      // `[0]` selects the first image ImageMagick reads, which is the composite, not the layers.
      // `c.convert` adds steps such as the CMYK-to-sRGB conversion, for which a tolerance of 1 is
      // allowed.
      ASSERT_TRUE(RunShell(std::string(kConvert) + " '" + file + "[0]' " + c.convert + format));
    }
    const std::vector<uint8_t> expected = ReadFileBytes(raw);
    Decoded d = Decode(ReadFileBytes(file));
    ASSERT_EQ(d.info, RG_OK);
    ASSERT_EQ(d.read, RG_OK);
    EXPECT_EQ(d.image->Width(), 37u);
    EXPECT_EQ(d.image->Height(), 23u);
    EXPECT_EQ(d.image->Format(), c.format);
    // The reader's text fields are UTF-16, so the expected name is converted from UTF-8 before
    // comparing.
    EXPECT_EQ(std::u16string(d.reader->Get(TF_COMPRESSION)), plat::FromUtf8(c.compression).c_str());
    // In rgba8 the translucent colours differ from ImageMagick's by the white matte, so only the
    // opaque column and the alpha are checked there.
    if (std::string(c.name) != "rgba8") {
      EXPECT_LE(MaxDiff(AsRaw(d.image, c.grey, c.depth), expected, c.depth), c.tolerance);
    } else {
      const std::vector<uint8_t> ours = AsRaw(d.image, false, 8);
      ASSERT_EQ(ours.size(), expected.size());
      // Column 36 has alpha (36 + 1) / 37 = 1, which is opaque. Its colours need no matting and
      // must equal the reference exactly. Row y starts at byte (y * 37 + 36) * 3.
      for (uint32_t y = 0; y < 23; ++y)
        for (size_t k = 0; k < 3; ++k)
          EXPECT_EQ(ours[(y * 37 + 36) * 3 + k], expected[(y * 37 + 36) * 3 + k]) << y;
      // Straight alpha, (x + 1) / 37 of full in column x.
      EXPECT_EQ(d.image->GetAlphaMode(), AM_STRAIGHT);
      // The expected alpha is (x + 1) * 255 / 37. For example x = 0 gives about 6.9 and x = 18
      // about 130.1, each allowed to be off by 1 after rounding to a byte.
      for (uint32_t y = 0; y < d.image->Height(); ++y)
        for (uint32_t x = 0; x < d.image->Width(); ++x)
          ASSERT_NEAR(d.image->RowBytes(y)[4 * x + 3], (x + 1) * 255.0 / 37, 1.0) << x << "," << y;
    }
  }
}

// A picture with ramps, edges and every grey level in its rows.
rgImage* MakePicture(PixelFormat format, uint32_t w, uint32_t h) {
  // The image is created with no fill, and every pixel is written below.
  rgImage* image = CreateImage(format, w, h, false);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = image->RowBytes(y);
    for (uint32_t x = 0; x < w; ++x) {
      // r ramps from 0 to 255 across the width and g down the height. For w = 29, x = 28 gives 28
      // * 255 / 28 = 255. b alternates between 0xE0 and a mixed value in 3 x 2 blocks to make
      // edges. Width and height must be at least 2, or the divisions are by zero.
      const uint32_t r = (x * 255) / (w - 1), g = (y * 255) / (h - 1),
                     b = ((x / 3 + y / 2) & 1) ? 0xE0 : (x * 37 + y * 11) & 0xFF;
      switch (format) {
        case PF_BGRA: {
          const uint8_t p[4] = {uint8_t(b), uint8_t(g), uint8_t(r), 255};
          std::memcpy(row + 4 * x, p, 4);
          break;
        }
        case PF_WBGRA: {
          // The added x, 3 and the factor 251 make the 16-bit samples differ from plain 257
          // multiples. A reader that drops or swaps the low byte then shows up.
          const uint16_t p[4] = {uint16_t(b * 257 + x), uint16_t(g * 257 + 3), uint16_t(r * 251),
                                 65535};
          std::memcpy(row + 8 * x, p, 8);
          break;
        }
        case PF_L:
          // XOR of the two ramps spreads many grey levels over each row.
          row[x] = uint8_t(r ^ g);
          break;
        case PF_WL: {
          const uint16_t v = uint16_t((r ^ g) * 257 + y);
          std::memcpy(row + 2 * x, &v, 2);
          break;
        }
        case PF_CLUT:
          // Indices 0 to 6 repeat diagonally in 4 x 4 blocks, so only the seven colours set below
          // are used.
          row[x] = uint8_t((x / 4 + y / 4) % 7);
          break;
        default:
          break;
      }
    }
  }
  if (format == PF_CLUT) {
    // The palette has 256 opaque black entries, and the first seven are overwritten. The writer is
    // always handed a full table.
    std::vector<uint32_t> pal(256, 0xFF000000u);
    const uint32_t colours[7] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFF123456u,
                                 0xFFFFFFFFu, 0xFF000000u, 0xFF80C040u};
    std::copy(colours, colours + 7, pal.begin());
    image->GetIImage_CLUT()->SetPalette(pal.data(), 256);
  }
  return image;
}

// The document with PackBits data unpacked: compression 0 and the raw rows (8-bit samples).
std::vector<uint8_t> UnpackDocument(const std::vector<uint8_t>& rle) {
  // PSD integers are big-endian.
  auto u32 = [&](size_t at) {
    return uint32_t{rle[at]} << 24 | uint32_t{rle[at + 1]} << 16 | uint32_t{rle[at + 2]} << 8 |
           rle[at + 3];
  };
  // The header is: signature 4, version 2, reserved 6, channels 2 at offset 12, height 4 at 14,
  // width 4 at 18, depth 2 and mode 2. The sections begin at 26.
  const uint32_t channels = uint32_t{rle[12]} << 8 | rle[13];
  const uint32_t height = u32(14), width = u32(18);
  size_t at = 26;
  // This skips the colour-mode data, the image resources and the layer-and-mask section. Each is a
  // 4-byte length followed by its body, which is the layout of version-1 documents only.
  for (int section = 0; section < 3; ++section) at += 4 + size_t{u32(at)};
  std::vector<uint8_t> out(rle.begin(), rle.begin() + static_cast<ptrdiff_t>(at));
  // A compression of 0 (raw) replaces the stored PackBits code.
  out.push_back(0);
  out.push_back(0);
  // The input skips its own compression field and the count table, which has one 2-byte count per
  // row of each channel.
  size_t in = at + 2 + 2 * size_t{channels} * height;
  const size_t want = out.size() + size_t{channels} * height * width;
  // Decoding stops once all channels × height × width samples are produced or the input runs out.
  while (out.size() < want && in < rle.size()) {
    const uint8_t n = rle[in++];
    // PackBits: a byte n below 128 copies the next n + 1 bytes. Above 128, the next byte is
    // repeated 257 − n times, so 0xFD gives 4 copies. A byte of 128 is a no-op.
    if (n < 128) {
      for (int k = 0; k <= n && in < rle.size(); ++k) out.push_back(rle[in++]);
    } else if (n > 128 && in < rle.size()) {
      out.insert(out.end(), 257 - n, rle[in++]);
    }
  }
  return out;
}

// Documents with transparency as GIMP saves them (PackBits; committed with GIMP's own decoding of
// its layer), and the same with their data unpacked: the composite's alpha channel is read as
// straight alpha, exactly as GIMP decodes it, and its colours, which the file keeps matted on
// white in 8 bits, within what that matte leaves of them (half a step over alpha).
TEST_F(PsdInterop, TransparentDocumentsReadAsGimpDecodesThem) {
  if (PythonWithPil().empty()) GTEST_SKIP() << "PIL is missing";
  struct Case {
    const char* document;
    const char* gimpDecode;
  };
  const Case cases[] = {{"rgba64-rle.psd", "rgba64-gimp.png"},
                        {"rgba1023-rle.psd", "rgba1023-gimp.png"},
                        {"greya64-rle.psd", "greya64-gimp.png"}};
  for (const Case& c : cases) {
    const std::string gimp = fmttest::DataPathBeside(__FILE__, c.gimpDecode);
    const std::string pam = dir_.Sys("gimp.pam");
    // GIMP's PNG is turned into a PAM by PIL. ReadPnm then gives packed pixels with alpha in the
    // top byte, the same form as `Decoded::Bgra`.
    ASSERT_TRUE(fmttest::ToolToPam("pil", gimp, pam)) << c.gimpDecode;
    const fmttest::Pnm want = fmttest::ReadPnm(pam);
    ASSERT_TRUE(want.ok);
    const std::vector<uint8_t> packed = ReadFileBytes(fmttest::DataPathBeside(__FILE__, c.document));
    // Each document is decoded both as stored (PackBits) and with its data unpacked to raw. Both
    // paths must agree with GIMP.
    for (bool raw : {false, true}) {
      SCOPED_TRACE(std::string(c.document) + (raw ? " unpacked" : ""));
      Decoded d = Decode(raw ? UnpackDocument(packed) : packed);
      ASSERT_TRUE(d.Ok());
      EXPECT_EQ(d.image->GetAlphaMode(), AM_STRAIGHT);
      ASSERT_EQ(d.image->Width(), want.width);
      ASSERT_EQ(d.image->Height(), want.height);
      const std::vector<uint32_t> ours = d.Bgra();
      size_t bad = 0;
      for (size_t i = 0; i < ours.size(); ++i) {
        const int alpha = int(want.bgra[i] >> 24);
        bool same = int(ours[i] >> 24) == alpha;
        // A fully transparent pixel has no colour.
        const double bound = alpha ? 127.5 / alpha + 1.0 : 255.0;
        for (int s = 0; s < 24; s += 8)
          same &= std::abs(int((ours[i] >> s) & 0xFF) - int((want.bgra[i] >> s) & 0xFF)) <= bound;
        // Only the first three mismatches are printed. `bad` still counts them all.
        if (!same && bad++ < 3)
          ADD_FAILURE() << "pixel " << i << ": ours " << std::hex << ours[i] << " GIMP "
                        << want.bgra[i];
      }
      EXPECT_EQ(bad, 0u);
    }
  }
}

TEST_F(PsdInterop, OurDocumentsReadBackByImageMagickAndPil) {
  const std::string python = PythonWithPil();
  struct Case {
    const char* name;
    PixelFormat source;
    ColorFormat flag;
    bool grey;
    int depth;
    // These cases are the 16-bit ones, which set `pil` false and are not read back with PIL.
    bool pil;            // PIL reads only 8-bit documents
    bool magick = true;  // ImageMagick 6 cannot read indexed documents back
  } cases[] = {
      {"grey8", PF_L, CF_GRAY8, true, 8, true},
      {"palette", PF_CLUT, CF_256, false, 8, true, false},
      {"rgb8", PF_BGRA, CF_RGB24, false, 8, true},
      {"grey16", PF_WL, CF_GRAY16, true, 16, false},
      {"rgb16", PF_WBGRA, CF_RGB48, false, 16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 29 x 17 gives ramps that do not divide evenly, so rounding in every stage is exercised.
    rgImage* image = MakePicture(c.source, 29, 17);
    const std::string file = dir_.Path(std::string(c.name) + ".psd");
    ASSERT_EQ(WritePsd(image, file, c.flag), RG_OK);
    // The expected bytes are taken from the source image before it is released. All three readers
    // are compared against them exactly.
    const std::vector<uint8_t> ours = AsRaw(image, c.grey, c.depth);
    image->Release();

    const std::string raw = dir_.Path(std::string(c.name) + ".raw");
    if (c.magick) {
      ASSERT_TRUE(RunShell(std::string(kConvert) + " '" + file + "[0]' -depth " +
                           std::to_string(c.depth) + " -endian LSB " + (c.grey ? "gray:" : "rgb:") +
                           raw));
      EXPECT_EQ(ReadFileBytes(raw), ours) << "ImageMagick";
    }

    if (c.pil && !python.empty()) {
      const std::string pilRaw = dir_.Path(std::string(c.name) + ".pil");
      // PIL converts to L for grey and RGB otherwise. That matches AsRaw's grey and colour layouts
      // at 8 bits.
      ASSERT_TRUE(RunShell(python + " -c \"from PIL import Image; im=Image.open('" + file +
                           "'); open('" + pilRaw + "','wb').write(im.convert('" +
                           (c.grey ? "L" : "RGB") + "').tobytes())\""));
      EXPECT_EQ(ReadFileBytes(pilRaw), ours) << "PIL";
    }
    // And our own reader.
    Decoded d = Decode(ReadFileBytes(file));
    ASSERT_EQ(d.read, RG_OK);
    EXPECT_EQ(AsRaw(d.image, c.grey, c.depth), ours);
  }
}

TEST_F(PsdInterop, FloatDocumentsRoundTrip) {
  // 32-bit documents hold linear floats.
  rgImage* image = CreateImage(PF_FBGRA, 9, 5, false);
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 9; ++x) {
      // The pixel layout is B, G, R, A, so blue is x / 8, green y / 4 and red (x + y) / 12, all
      // within 0 to 1.
      const float p[4] = {x / 8.0f, y / 4.0f, (x + y) / 12.0f, 1.0f};
      std::memcpy(image->RowBytes(y) + 16 * x, p, 16);
    }
  const std::string file = dir_.Path("float.psd");
  ASSERT_EQ(WritePsd(image, file, CF_RGBF), RG_OK);
  const std::vector<uint8_t> bytes = ReadFileBytes(file);
  ASSERT_GE(bytes.size(), 26u);
  // Channels is at offset 12 and depth at 22 in the big-endian header. The three channels mean
  // alpha was not written.
  EXPECT_EQ(bytes[12] << 8 | bytes[13], 3);   // channels
  EXPECT_EQ(bytes[22] << 8 | bytes[23], 32);  // depth
  // ImageMagick reads the stored (linear) floats: compare at 16 bits.
  const size_t planeStart = bytes.size() - 3 * 9 * 5 * 4;
  const std::string raw = dir_.Path("float.rgb16");
  ASSERT_TRUE(RunShell(std::string(kConvert) + " " + file + " -depth 16 -endian LSB rgb:" + raw));
  const std::vector<uint8_t> magick = ReadFileBytes(raw);
  ASSERT_EQ(magick.size(), 9u * 5 * 3 * 2);
  for (size_t c = 0; c < 3; ++c)
    for (size_t i = 0; i < 45; ++i) {
      // The planes are stored one after another, with channel c's 45 floats in a row, as
      // big-endian IEEE bits.
      const uint8_t* q = bytes.data() + planeStart + (c * 45 + i) * 4;
      const uint32_t bitsValue = uint32_t(q[0]) << 24 | q[1] << 16 | q[2] << 8 | q[3];
      float f;
      std::memcpy(&f, &bitsValue, 4);
      // An example: 0.5 becomes lround(32767.5) = 32768. Values outside 0 to 1 are clamped, as
      // ImageMagick clips them.
      const int expected = int(std::lround(std::clamp(f, 0.0f, 1.0f) * 65535));
      // ImageMagick's output is interleaved, so sample c of pixel i is at 2 × (i × 3 + c), low
      // byte first.
      const int got = magick[2 * (i * 3 + c)] | magick[2 * (i * 3 + c) + 1] << 8;
      EXPECT_NEAR(got, expected, 1) << c << "," << i;
    }

  Decoded d = Decode(bytes);
  ASSERT_EQ(d.read, RG_OK);
  ASSERT_EQ(d.image->Format(), PF_FBGRA);
  // The reader hands linear floats to the framework, which encodes them as sRGB; the writer
  // decoded sRGB to linear first. So the round trip keeps the values.
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 9; ++x) {
      float got[4], want[4];
      std::memcpy(got, d.image->RowBytes(y) + 16 * x, 16);
      std::memcpy(want, image->RowBytes(y) + 16 * x, 16);
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1e-4) << x << "," << y << "," << k;
    }
  image->Release();
}

TEST_F(PsdInterop, MetadataReachesOtherTools) {
  rgImage* image = MakePicture(PF_BGRA, 12, 8);
  rgITextInfo* info = image->GetTextInfo();
  ASSERT_NE(info, nullptr);
  info->Set(TF_TITLE, u"Harbour at dawn");
  info->Set(TF_AUTHOR, u"Jo Example");
  info->Set(TF_KEYWORD1, u"boats");
  // `TF_KEYWORD1 + 1` is the slot of the second keyword.
  info->Set(TF_KEYWORD1 + 1, u"sea");
  info->Set(TF_COPYRIGHT, u"(c) nobody");
  const std::string file = dir_.Path("meta.psd");
  ASSERT_EQ(WritePsd(image, file, CF_RGB24), RG_OK);
  image->Release();

  // Our reader.
  Decoded d = Decode(ReadFileBytes(file));
  ASSERT_EQ(d.read, RG_OK);
  EXPECT_EQ(std::u16string(d.reader->Get(TF_TITLE)), u"Harbour at dawn");
  EXPECT_EQ(std::u16string(d.reader->Get(TF_AUTHOR)), u"Jo Example");
  EXPECT_EQ(std::u16string(d.reader->Get(TF_KEYWORD1)), u"boats");
  EXPECT_EQ(std::u16string(d.reader->Get(TF_KEYWORD1 + 1)), u"sea");

  // ImageMagick's IPTC properties.
  const std::string out = dir_.Path("iptc.txt");
  // IPTC record 2 datasets 5, 80 and 25 carry the title, author and keywords. ImageMagick joins
  // repeated keywords with ';', as the expected string shows.
  ASSERT_TRUE(RunShell(std::string("identify -format '%[IPTC:2:5]|%[IPTC:2:80]|%[IPTC:2:25]' '") +
                       file + "[0]' > " + out));
  const std::vector<uint8_t> text = ReadFileBytes(out);
  EXPECT_EQ(std::string(text.begin(), text.end()), "Harbour at dawn|Jo Example|boats;sea");

  if (HaveTool("exiftool")) {
    const std::string ex = dir_.Path("exif.txt");
    ASSERT_TRUE(RunShell("exiftool -s3 -IPTC:ObjectName -IPTC:Keywords -XMP-dc:Title " + file +
                         " > " + ex));
    const std::vector<uint8_t> t = ReadFileBytes(ex);
    const std::string s(t.begin(), t.end());
    // `-s3` prints bare values, one per line. The list of keywords comes out as "boats, sea".
    // `find` lets any further line, such as the XMP title, follow.
    EXPECT_NE(s.find("Harbour at dawn\nboats, sea\n"), std::string::npos) << s;
  }
}

}  // namespace
}  // namespace psdtest
