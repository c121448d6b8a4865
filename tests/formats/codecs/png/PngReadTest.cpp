// Reading PNG files: files made by ImageMagick and Python PIL in every colour type, bit depth and
// interlace method against ImageMagick's own decoding; transparency, background, density and
// text chunks built by hand; the signature probe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PngTestUtil.h"
#include "formats/framework/MemoryShare.h"

namespace pngtest {
namespace {

// ---- probe -------------------------------------------------------------------------------------

TEST(PngProbe, NeedsTheSignatureAndTwentyTwoBytes) {
  Bytes file = File({Chunk("IHDR", Ihdr(1, 1, 8, 0))});
  // Each case cuts the one-chunk file to a length and may break the signature: 21 bytes is one
  // short of what the probe needs, 22 is enough, and the whole file with its second byte changed
  // must be refused.
  struct Case {
    size_t size;
    bool breakSignature;
    EngineResult expected;
  } cases[] = {{21, false, RG_E_UNKNOWNFORMAT}, {22, false, RG_OK}, {file.size(), true, RG_E_UNKNOWNFORMAT}};
  for (const Case& c : cases) {
    // Copies the first c.size bytes; for the third case that is the whole file.
    Bytes b(file.begin(), file.begin() + c.size);
    // The PNG signature's second byte is 'P'; a lower-case 'p' keeps the length but no longer
    // matches.
    if (c.breakSignature) b[1] = 'p';
    rgMemoryBlock* source = rgMemoryBlock::CreateCopy(b.data(), uint32_t(b.size()), u"x.png");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(ProbePngFile(source), c.expected) << c.size;
    // Each iteration releases the block it created, so no source outlives its case.
    source->Release();
  }
}

// ---- files of other tools ----------------------------------------------------------------------

// A 16-bit RGBA picture with ramps, edges and varied alpha, as the common source of the fixtures.
void WriteSourcePam(const std::string& path, uint32_t w, uint32_t h) {
  // A PAM header of four 16-bit channels (MAXVAL 65535), so every tool starts from full-precision
  // RGBA.
  std::string header = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                       "\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  Bytes out(header.begin(), header.end());
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Red ramps from 0 at the left to 65535 at the right; with w = 37, x = 36 gives 36 * 65535 /
      // 36 = 65535. The guard avoids dividing by zero when the picture is one pixel wide.
      Put16(out, (x * 65535) / (w > 1 ? w - 1 : 1));
      Put16(out, (y * 65535) / (h > 1 ? h - 1 : 1));
      // Blue alternates in cells three pixels wide and two high between a flat 0xE0E0 and noise; x
      // = 3, y = 0 gives (1 + 0) & 1 = 1, so the flat value.
      Put16(out, ((x / 3 + y / 2) & 1) ? 0xE0E0 : (x * 7919 + y * 104729) & 0xFFFF);
      // Alpha is 0 on every diagonal where x + y is a multiple of 5, so each source has fully
      // transparent pixels; elsewhere it varies, e.g. x = 1, y = 0 gives 3 * 1021 = 3063.
      Put16(out, (x + y) % 5 == 0 ? 0 : ((x * 3 + y * 11) * 1021) & 0xFFFF);
    }
  WriteFileBytes(path, out);
}

// One fixture: a shell command that writes $OUT, and the IHDR fields and transparency the decoded
// file must show.
struct ToolCase {
  const char* name;
  const char* command;  // $SRC: the source PNG (RGBA 16-bit), $SRCPAM: the PAM, $OUT: the output
  // Compared with the reader's GetColorType, GetBitDepth and GetInterlace, so a tool writing
  // another layout fails the row.
  uint8_t colorType, depth, interlace;
  bool expectTransparent;  // some decoded pixel must have alpha 0
};

// Covers the grey, RGB, grey-alpha and RGBA rows of ImageMagick at each depth, PIL palettes, tRNS
// keys, and images of 1x1, 2x9 and 9x2 where most Adam7 passes are empty.
const ToolCase kToolCases[] = {
    {"grey1", "convert-im6.q16 $SRCPAM -alpha off -colorspace gray -define png:color-type=0 -define png:bit-depth=1 $OUT", 0, 1, 0, false},
    {"grey2", "convert-im6.q16 $SRCPAM -alpha off -colorspace gray -define png:color-type=0 -define png:bit-depth=2 $OUT", 0, 2, 0, false},
    {"grey4", "convert-im6.q16 $SRCPAM -alpha off -colorspace gray -define png:color-type=0 -define png:bit-depth=4 $OUT", 0, 4, 0, false},
    {"grey8", "convert-im6.q16 $SRCPAM -alpha off -colorspace gray -define png:color-type=0 -define png:bit-depth=8 $OUT", 0, 8, 0, false},
    {"grey16", "convert-im6.q16 $SRCPAM -alpha off -colorspace gray -define png:color-type=0 -define png:bit-depth=16 $OUT", 0, 16, 0, false},
    {"grey1i", "convert-im6.q16 $SRCPAM -alpha off -colorspace gray -define png:color-type=0 -define png:bit-depth=1 -interlace PNG $OUT", 0, 1, 1, false},
    {"grey2i", "convert-im6.q16 $SRCPAM -alpha off -colorspace gray -define png:color-type=0 -define png:bit-depth=2 -interlace PNG $OUT", 0, 2, 1, false},
    {"grey4i", "convert-im6.q16 $SRCPAM -alpha off -colorspace gray -define png:color-type=0 -define png:bit-depth=4 -interlace PNG $OUT", 0, 4, 1, false},
    {"grey8i", "convert-im6.q16 $SRCPAM -alpha off -colorspace gray -define png:color-type=0 -define png:bit-depth=8 -interlace PNG $OUT", 0, 8, 1, false},
    {"grey16i", "convert-im6.q16 $SRCPAM -alpha off -colorspace gray -define png:color-type=0 -define png:bit-depth=16 -interlace PNG $OUT", 0, 16, 1, false},
    {"rgb8", "convert-im6.q16 $SRCPAM -alpha off -define png:color-type=2 -define png:bit-depth=8 $OUT", 2, 8, 0, false},
    {"rgb16", "convert-im6.q16 $SRCPAM -alpha off -define png:color-type=2 -define png:bit-depth=16 $OUT", 2, 16, 0, false},
    {"rgb8i", "convert-im6.q16 $SRCPAM -alpha off -define png:color-type=2 -define png:bit-depth=8 -interlace PNG $OUT", 2, 8, 1, false},
    {"rgb16i", "convert-im6.q16 $SRCPAM -alpha off -define png:color-type=2 -define png:bit-depth=16 -interlace PNG $OUT", 2, 16, 1, false},
    {"greyalpha8", "convert-im6.q16 $SRCPAM -colorspace gray -define png:color-type=4 -define png:bit-depth=8 $OUT", 4, 8, 0, true},
    {"greyalpha16", "convert-im6.q16 $SRCPAM -colorspace gray -define png:color-type=4 -define png:bit-depth=16 $OUT", 4, 16, 0, true},
    {"greyalpha8i", "convert-im6.q16 $SRCPAM -colorspace gray -define png:color-type=4 -define png:bit-depth=8 -interlace PNG $OUT", 4, 8, 1, true},
    {"greyalpha16i", "convert-im6.q16 $SRCPAM -colorspace gray -define png:color-type=4 -define png:bit-depth=16 -interlace PNG $OUT", 4, 16, 1, true},
    {"rgba8", "convert-im6.q16 $SRCPAM -define png:color-type=6 -define png:bit-depth=8 $OUT", 6, 8, 0, true},
    {"rgba16", "convert-im6.q16 $SRCPAM -define png:color-type=6 -define png:bit-depth=16 $OUT", 6, 16, 0, true},
    {"rgba8i", "convert-im6.q16 $SRCPAM -define png:color-type=6 -define png:bit-depth=8 -interlace PNG $OUT", 6, 8, 1, true},
    {"rgba16i", "convert-im6.q16 $SRCPAM -define png:color-type=6 -define png:bit-depth=16 -interlace PNG $OUT", 6, 16, 1, true},
    {"palette1", "$PY -c \"from PIL import Image; Image.open('$SRC').convert('RGB').quantize(colors=2).save('$OUT', bits=1)\"", 3, 1, 0, false},
    {"palette2", "$PY -c \"from PIL import Image; Image.open('$SRC').convert('RGB').quantize(colors=4).save('$OUT', bits=2)\"", 3, 2, 0, false},
    {"palette4", "$PY -c \"from PIL import Image; Image.open('$SRC').convert('RGB').quantize(colors=16).save('$OUT', bits=4)\"", 3, 4, 0, false},
    {"palette8", "$PY -c \"from PIL import Image; Image.open('$SRC').convert('RGB').quantize(colors=200).save('$OUT')\"", 3, 8, 0, false},
    // ImageMagick writes an interlaced palette one depth step above the one asked for.
    {"palette2i", "$PY -c \"from PIL import Image; Image.open('$SRC').convert('RGB').quantize(colors=2).save('$OUT.p.png', bits=1)\" && convert-im6.q16 $OUT.p.png -interlace PNG $OUT", 3, 2, 1, false},
    {"palette4i", "$PY -c \"from PIL import Image; Image.open('$SRC').convert('RGB').quantize(colors=4).save('$OUT.p.png', bits=2)\" && convert-im6.q16 $OUT.p.png -interlace PNG $OUT", 3, 4, 1, false},
    {"palette8i", "$PY -c \"from PIL import Image; Image.open('$SRC').convert('RGB').quantize(colors=200).save('$OUT.p.png')\" && convert-im6.q16 $OUT.p.png -interlace PNG $OUT", 3, 8, 1, false},
    {"paletteTrns", "$PY -c \"from PIL import Image; Image.open('$SRC').convert('RGBA').quantize(colors=16, method=Image.Quantize.FASTOCTREE).save('$OUT', bits=4)\"", 3, 4, 0, true},
    {"greyTrns", "$PY -c \"from PIL import Image; im=Image.open('$SRC').convert('L'); im.save('$OUT', transparency=im.getpixel((4, 4)))\"", 0, 8, 0, true},
    {"rgbTrns", "$PY -c \"from PIL import Image; im=Image.open('$SRC').convert('RGB'); im.save('$OUT', transparency=im.getpixel((4, 4)))\"", 2, 8, 0, true},
    {"tiny1x1i", "convert-im6.q16 -size 1x1 xc:'#123456' -interlace PNG -define png:color-type=2 $OUT", 2, 8, 1, false},
    {"tiny2x9i", "convert-im6.q16 $SRCPAM -crop 2x9+3+1 +repage -alpha off -define png:color-type=2 -define png:bit-depth=8 -interlace PNG $OUT", 2, 8, 1, false},
    {"tiny9x2i", "convert-im6.q16 $SRCPAM -crop 9x2+3+1 +repage -alpha off -define png:color-type=2 -define png:bit-depth=16 -interlace PNG $OUT", 2, 16, 1, false},
};

// Replaces every occurrence of key, restarting the search from the front after each replacement.
std::string Substitute(std::string s, const std::string& key, const std::string& value) {
  for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
  return s;
}

TEST(PngRead, EveryColourTypeDepthAndInterlaceMatchesImageMagick) {
  // The test needs ImageMagick for the files and the oracle, and PIL for the palette and key rows.
  PNG_REQUIRE_TOOL("convert-im6.q16");
  PNG_REQUIRE_TOOL("PIL");
  TempDir dir;
  const std::string pam = dir.Sys("source.pam"), src = dir.Sys("source.png");
  // 37 x 23 is not a multiple of 8 either way, so 1-, 2- and 4-bit rows end inside a byte and
  // Adam7 passes have partial columns and rows.
  WriteSourcePam(pam, 37, 23);
  // The 16-bit PNG copy is what the PIL commands open as $SRC.
  ASSERT_TRUE(RunShell("convert-im6.q16 " + pam + " -define png:bit-depth=16 " + src));
  for (const ToolCase& c : kToolCases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.Sys(std::string(c.name) + ".png");
    // $SRCPAM must be replaced before $SRC, since $SRC is a prefix of it and would otherwise turn
    // "$SRCPAM" into the PNG path followed by "PAM".
    std::string command = Substitute(c.command, "$SRCPAM", pam);
    command = Substitute(command, "$SRC", src);
    command = Substitute(command, "$OUT", out);
    command = Substitute(command, "$PY", PythonWithPil());
    // A failing tool stops the test, and the message shows the expanded command.
    ASSERT_TRUE(RunShell(command)) << command;

    Decoded d = DecodeFile(out);
    ASSERT_EQ(d.info, RG_OK);
    ASSERT_EQ(d.read, RG_OK);
    // The tool wrote what the row asks for.
    EXPECT_EQ(d.Png()->GetColorType(), c.colorType);
    EXPECT_EQ(d.Png()->GetBitDepth(), c.depth);
    EXPECT_EQ(d.Png()->GetInterlace(), c.interlace);
    // 16-bit files keep their 16 bits.
    const PixelFormat f = d.image->Format();
    // Both sides are booleans, so this checks each direction: depth 16 must give PF_WBGRA or
    // PF_WL, and any other depth must give neither.
    EXPECT_EQ(f == PF_WBGRA || f == PF_WL, c.depth == 16) << int(f);

    // ImageMagick decodes the same file and serves as the reference, compared pixel by pixel in
    // the same order as Pixels gives ours.
    const Pam oracle = MagickDecode(out, dir.Root());
    ASSERT_TRUE(oracle.ok);
    ASSERT_EQ(oracle.width, d.image->Width());
    ASSERT_EQ(oracle.height, d.image->Height());
    const std::vector<Rgba16> ours = Pixels(d.image);
    size_t mismatches = 0, transparent = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      // ImageMagick drops the colour of fully transparent pixels in some layouts.
      const bool clear = oracle.pixels[i].a == 0 && ours[i].a == 0;
      if (ours[i].a == 0) ++transparent;
      // Every mismatch is counted, but only the first three are reported, so a wholly wrong decode
      // does not flood the log.
      if (!clear && !(ours[i] == oracle.pixels[i]) && mismatches++ < 3)
        ADD_FAILURE() << "pixel " << i << ": ours " << ours[i] << " ImageMagick " << oracle.pixels[i];
    }
    EXPECT_EQ(mismatches, 0u);
    if (c.expectTransparent) {
      // Rows built with alpha or a tRNS key must keep at least one pixel of alpha 0, showing the
      // transparency was applied.
      EXPECT_GT(transparent, 0u);
    }
  }
}

TEST(PngRead, CommittedFixtureOfImageMagickWithGammaAndDensity) {
  // Made with: convert-im6.q16 -size 8x8 plasma: -units PixelsPerCentimeter -density 40 ...;
  // it carries gAMA and cHRM, which the reader leaves alone (no colour correction).
  Decoded d = DecodeFile(FixturePath("magick-phys.png"));
  ASSERT_EQ(d.read, RG_OK);
  // 40 pixels per centimetre is 40 * 100 = 4000 pixels per metre, shown in ppm.
  EXPECT_EQ(d.Field(TF_PIXELDENSITY), u"4000 x 4000 ppm");
  EXPECT_EQ(d.Field(TF_COMPRESSION), u"Inflate");
  EXPECT_EQ(d.Field(TF_FILEFORMAT), u"Portable network graphics");
  // The fields are always checked from the committed file; the pixel comparison needs ImageMagick
  // and is skipped without it.
  if (HaveTool("convert-im6.q16")) {
    TempDir dir;
    const Pam oracle = MagickDecode(FixturePath("magick-phys.png"), dir.Root());
    ASSERT_TRUE(oracle.ok);
    EXPECT_EQ(Pixels(d.image), oracle.pixels);
  }
}

// ---- transparency and background, built by hand ----------------------------------------------

struct HandCase {
  // The case name is passed to SCOPED_TRACE, so a failure shows which file it came from.
  const char* name;
  Bytes file;
  // The pixel format the reader must choose for this layout.
  PixelFormat format;
  // One Rgba16 per pixel, in the order Pixels returns them.
  std::vector<Rgba16> expected;
};

// Widens 8-bit samples to 16 bits by multiplying by 257, so 255 becomes 65535 and 0x12 becomes
// 0x1212; alpha defaults to opaque.
Rgba16 C8(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) {
  return {uint16_t(r * 257), uint16_t(g * 257), uint16_t(b * 257), uint16_t(a * 257)};
}

std::vector<HandCase> HandCases() {
  std::vector<HandCase> cases;
  // 4-bit grey, key 15: the white pixel becomes transparent, samples scaled by 17.
  cases.push_back({"grey4-key15",
                   File({Chunk("IHDR", Ihdr(3, 1, 4, 0)), Chunk("tRNS", {0, 15}),
                         Chunk("IDAT", Deflate(Unfiltered({{0x05, 0xF0}}))), Chunk("IEND", {})}),
                   PF_BGRA,
                   {C8(0, 0, 0), C8(85, 85, 85), C8(255, 255, 255, 0)}});
  // 1-bit grey without transparency: plain grey 0 and 255.
  cases.push_back({"grey1", File({Chunk("IHDR", Ihdr(2, 1, 1, 0)), Chunk("IDAT", Deflate(Unfiltered({{0x40}}))), Chunk("IEND", {})}),
                   PF_L, {C8(0, 0, 0), C8(255, 255, 255)}});
  // 16-bit grey with a key.
  cases.push_back({"grey16-key",
                   File({Chunk("IHDR", Ihdr(2, 1, 16, 0)), Chunk("tRNS", {0x12, 0x34}),
                         Chunk("IDAT", Deflate(Unfiltered({{0x12, 0x34, 0x12, 0x35}}))), Chunk("IEND", {})}),
                   PF_WBGRA,
                   {{0x1234, 0x1234, 0x1234, 0}, {0x1235, 0x1235, 0x1235, 65535}}});
  // 8-bit RGB with a key (10, 20, 30).
  cases.push_back({"rgb8-key",
                   File({Chunk("IHDR", Ihdr(2, 1, 8, 2)), Chunk("tRNS", {0, 10, 0, 20, 0, 30}),
                         Chunk("IDAT", Deflate(Unfiltered({{10, 20, 30, 10, 20, 31}}))), Chunk("IEND", {})}),
                   PF_BGRA,
                   {C8(10, 20, 30, 0), C8(10, 20, 31)}});
  // 16-bit RGB with a key.
  cases.push_back({"rgb16-key",
                   File({Chunk("IHDR", Ihdr(2, 1, 16, 2)), Chunk("tRNS", {1, 2, 3, 4, 5, 6}),
                         Chunk("IDAT", Deflate(Unfiltered({{1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 7}}))), Chunk("IEND", {})}),
                   PF_WBGRA,
                   {{0x0102, 0x0304, 0x0506, 0}, {0x0102, 0x0304, 0x0507, 65535}}});
  // 16-bit grey and alpha.
  cases.push_back({"greyalpha16",
                   File({Chunk("IHDR", Ihdr(1, 1, 16, 4)), Chunk("IDAT", Deflate(Unfiltered({{0xAB, 0xCD, 0x80, 0x01}}))), Chunk("IEND", {})}),
                   PF_WBGRA,
                   {{0xABCD, 0xABCD, 0xABCD, 0x8001}}});
  // A palette with a tRNS chunk of 300 bytes: the first 256 entries take their alpha.
  {
    // Entry i of the palette is (i, 255 - i, i / 2).
    Bytes plte, trns, row;
    for (int i = 0; i < 256; ++i) {
      plte.insert(plte.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
    }
    // Alpha of entry i is i * 7 cut to a byte; entries 256 to 299 have no palette colour and must
    // be ignored without failing the read.
    for (int i = 0; i < 300; ++i) trns.push_back(uint8_t(i * 7));
    // Indices 0, 1, 200 and 255 reach both ends of the palette; entry 200 is (200, 55, 100) with
    // alpha 1400 & 255 = 120.
    for (int i : {0, 1, 200, 255}) row.push_back(uint8_t(i));
    cases.push_back({"palette-trns300",
                     File({Chunk("IHDR", Ihdr(4, 1, 8, 3)), Chunk("PLTE", plte), Chunk("tRNS", trns),
                           Chunk("IDAT", Deflate(Unfiltered({row}))), Chunk("IEND", {})}),
                     PF_CLUT,
                     {C8(0, 255, 0, 0), C8(1, 254, 0, 7), C8(200, 55, 100, (200 * 7) & 255),
                      C8(255, 0, 127, (255 * 7) & 255)}});
  }
  // Each case holds its own file bytes, so the vector can be walked after this function returns.
  return cases;
}

TEST(PngRead, TransparencyKeysAndHandBuiltLayouts) {
  for (const HandCase& c : HandCases()) {
    SCOPED_TRACE(c.name);
    // Decode runs probe, info and image reading on the in-memory file.
    Decoded d = Decode(c.file);
    ASSERT_EQ(d.info, RG_OK);
    ASSERT_EQ(d.read, RG_OK);
    EXPECT_EQ(d.image->Format(), c.format);
    // Pixels are compared exactly, with no tolerance for scaling or key matching.
    EXPECT_EQ(Pixels(d.image), c.expected);
  }
}

TEST(PngRead, BackgroundAndDensityChunks) {
  Bytes plte = {1, 2, 3, 40, 50, 60};
  // The palette case picks entry 1, (40, 50, 60), which is 0xFF28323C; the pHYs values 0x0B13 and
  // 0x0B14 are 2835 and 2836 per metre. Index 2 is past the two entries and gives 0. The 16-bit
  // RGB case keeps the high bytes 0x11, 0x33 and 0x55, and its pHYs of unit 0 shows no density.
  // The grey value 0x7F10 in an 8-bit image becomes 0x7F.
  struct Case {
    const char* name;
    Bytes file;
    // Packed as alpha in the top byte, then red, green and blue, as the expected values show.
    uint32_t background;
    std::u16string density;
  } cases[] = {
      {"palette",
       File({Chunk("IHDR", Ihdr(1, 1, 8, 3)), Chunk("PLTE", plte), Chunk("bKGD", {1}),
             Chunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x14, 1}),
             Chunk("IDAT", Deflate(Unfiltered({{0}}))), Chunk("IEND", {})}),
       0xFF28323Cu, u"2835 x 2836 ppm"},
      {"palette index beyond the entries",
       File({Chunk("IHDR", Ihdr(1, 1, 8, 3)), Chunk("PLTE", plte), Chunk("bKGD", {2}),
             Chunk("IDAT", Deflate(Unfiltered({{0}}))), Chunk("IEND", {})}),
       0u, u""},
      {"rgb16 high bytes, density without unit ignored",
       File({Chunk("IHDR", Ihdr(1, 1, 16, 2)), Chunk("bKGD", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}),
             Chunk("pHYs", {0, 0, 0, 1, 0, 0, 0, 2, 0}),
             Chunk("IDAT", Deflate(Unfiltered({{0, 0, 0, 0, 0, 0}}))), Chunk("IEND", {})}),
       0xFF113355u, u""},
      {"grey",
       File({Chunk("IHDR", Ihdr(1, 1, 8, 0)), Chunk("bKGD", {0x7F, 0x10}),
             Chunk("IDAT", Deflate(Unfiltered({{0}}))), Chunk("IEND", {})}),
       0xFF7F7F7Fu, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = Decode(c.file);
    ASSERT_EQ(d.read, RG_OK);
    // The reader's frame record and the image's frame must carry the same background.
    EXPECT_EQ(d.reader->GetFrameRecord().background, c.background);
    EXPECT_EQ(d.image->GetFrame().background, c.background);
    EXPECT_EQ(d.Field(TF_PIXELDENSITY), c.density);
  }
}

// Collects every progress value the reader reports, in order.
class RecordingProgress : public rgIProgress {
 public:
  std::vector<uint32_t> steps;
  void Progress(uint32_t done, uint32_t total) override {
    // The reader always reports against a total of 100.
    EXPECT_EQ(total, 100u);
    steps.push_back(done);
  }
  // Nothing to record when reading starts.
  void Started() override {}
};

TEST(PngRead, ProgressStepsAndAbort) {
  // A 4 x 4 interlaced RGB image: Adam7 passes 2 and 3 are empty, and the rest hold 1x1, 1x1, 2x1,
  // 2x2 and 4x2 pixels. Rows take 1 + 3 * width bytes, giving 4 + 4 + 7 + 2 * 7 + 2 * 13 zero
  // bytes of filter type 0.
  const Bytes file = File({Chunk("IHDR", Ihdr(4, 4, 8, 2, 1)),
                           Chunk("IDAT", Deflate(Bytes(4 + 4 + 7 + 2 * 7 + 2 * 13, 0))),  // the five non-empty passes
                           Chunk("IEND", {})});
  Decoded d = Decode(file);
  ASSERT_EQ(d.read, RG_OK);
  auto* progress = new RecordingProgress;
  rgImage* image = nullptr;
  // A second image is made for the reader, so this read runs with the recording progress rather
  // than Decode's.
  ASSERT_EQ(CreateImageForReader(d.reader, &image, false, false), RG_OK);
  EXPECT_EQ(d.reader->ReadImage(image, false, progress, nullptr), RG_OK);
  // For this file the reader reports exactly these four steps.
  EXPECT_EQ(progress->steps, (std::vector<uint32_t>{10, 50, 75, 100}));
  // A nonzero abort flag must make the next read of the same image stop with RG_E_CANCELLED.
  const uint8_t abort = 1;
  EXPECT_EQ(d.reader->ReadImage(image, false, nullptr, &abort), RG_E_CANCELLED);
  image->Release();
  // Both the image and the progress object are released through their own Release methods.
  progress->Release();
}

}  // namespace
}  // namespace pngtest
