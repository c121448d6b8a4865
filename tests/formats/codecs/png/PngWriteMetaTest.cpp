// What the PNG writer stores besides the pixels: text chunks and density (read back by exiftool
// and our reader) and animation control (read back by PIL and our reader).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "PngTestUtil.h"

namespace pngtest {
namespace {

// Fills a w x h BGRA image with bgra XORed by a pattern from x and y, so that neighbouring pixels
// differ and a cut or misplaced frame shows in the data. The mask 0x3F3F reaches only the two
// low-order bytes of the value: at x 1, y 1 the pixel is bgra ^ 0x1010. The top byte stays as
// given.
rgImage* Solid(uint32_t w, uint32_t h, uint32_t bgra) {
  rgImage* image = CreateImage(PF_BGRA, w, h, false);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t v = bgra ^ ((x * 0x10 + y * 0x1000) & 0x3F3F);
      std::memcpy(image->RowBytes(y) + 4 * x, &v, 4);
    }
  image->SetAlphaMode(AM_STRAIGHT);
  return image;
}

// Reads the big-endian 32-bit integer at offset at.
uint32_t Be32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

TEST(PngWriteMeta, TextChunksAndDensity) {
  TempDir dir;
  rgImage* image = Solid(8, 4, 0xFF204060);
  rgITextInfo* info = image->GetTextInfo();
  info->Set(TF_TITLE, u"Tïtle Ω");
  info->Set(TF_AUTHOR, u"Ann Author");
  info->Set(TF_COMMENT, u"A description");
  info->Set(TF_COPYRIGHT, u"© 2026");
  info->Set(TF_DATECREATED, u"2026-01-02, 03:04:05");
  info->Set(TF_SOURCE, u"Scanner");
  // 300 and 200 pixels per inch become 11811 and 7874 pixels per metre (300 / 0.0254 = 11811.02),
  // the values pHYs holds and the reader reports back.
  info->Set(TF_PIXELDENSITY, u"300 x 200 ppi");
  const std::string path = dir.Sys("t.png");
  ASSERT_EQ(WritePng(image, path, u"Normal", CF_RGB24), RG_OK);
  image->Release();

  std::vector<std::string> order;
  for (const ChunkRecord& c : ListChunks(ReadFileBytes(path))) {
    std::string entry = c.type;
    // Text chunks are recorded with their keyword, which c.data holds up to its first NUL, so the
    // order check also shows which field went into which chunk.
    if (c.type == "tEXt" || c.type == "iTXt") {
      entry.push_back(':');
      entry.append(reinterpret_cast<const char*>(c.data.data()));
    }
    if (c.type == "pHYs") {
      EXPECT_EQ(Be32(c.data, 0), 11811u);
      EXPECT_EQ(Be32(c.data, 4), 7874u);
      // Unit byte 1 means the values are per metre.
      EXPECT_EQ(c.data[8], 1);
    }
    order.push_back(entry);
  }
  // The title holds Ω, which Latin-1 cannot hold, so it is written as iTXt besides tEXt. The
  // comment goes under Description and the date under Creation Time, and every text chunk comes
  // before IDAT.
  const std::vector<std::string> expected = {
      "IHDR", "pHYs", "tEXt:Title", "iTXt:Title", "tEXt:Author", "tEXt:Description",
      "tEXt:Copyright", "tEXt:Creation Time", "tEXt:Source", "IDAT", "IEND"};
  EXPECT_EQ(order, expected);

  Decoded d = DecodeFile(path);
  ASSERT_EQ(d.read, RG_OK);
  EXPECT_EQ(d.Field(TF_TITLE), u"Tïtle Ω");  // the iTXt chunk, in UTF-8
  EXPECT_EQ(d.Field(TF_AUTHOR), u"Ann Author");
  EXPECT_EQ(d.Field(TF_COMMENT), u"A description");
  EXPECT_EQ(d.Field(TF_COPYRIGHT), u"© 2026");
  EXPECT_EQ(d.Field(TF_DATECREATED), u"2026-01-02, 03:04:05");
  EXPECT_EQ(d.Field(TF_SOURCE), u"Scanner");
  EXPECT_EQ(d.Field(TF_PIXELDENSITY), u"11811 x 7874 ppm");

  // Skipped without exiftool. -a keeps both Title entries, and the tEXt title shows Ω as ? in the
  // expected output.
  if (HaveTool("exiftool")) {
    const std::string out = Capture(
        "exiftool -charset utf8 -s -s -s -a -PNG:Title -Author -Description -Copyright "
        "-CreationTime -Source -PixelsPerUnitX -PixelsPerUnitY -PixelUnits " + path);
    EXPECT_EQ(out,
              "Tïtle ?\nTïtle Ω\nAnn Author\nA description\n© 2026\n2026-01-02, 03:04:05\nScanner\n"
              "11811\n7874\nmeters\n");
  }
}

// Text chunks stand before the image data, in still pictures of every kind and in animations:
// exiftool's validation finds nothing to warn about, and PIL has the text as soon as it has
// opened the file (it only learns of text behind IDAT once the pixels are loaded).
TEST(PngWriteMeta, TextStandsBeforeTheImageData) {
  // Each case pairs a writer option with a colour format; a frames count above 1 chains a second
  // image and asks the writer for all frames.
  struct Case {
    const char* name;
    const char16_t* option;
    ColorFormat flag;
    uint32_t frames;
  } cases[] = {
      {"colour", u"Normal", CF_RGB24, 1},
      {"palette", u"Normal", CF_256, 1},
      {"super optimized grey", u"Super optimized", CF_GRAY8, 1},
      {"animation", u"Animated PNG", CF_RGBA32, 2},
  };
  const std::string py = PythonWithPil();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    rgImage* image = Solid(9, 5, 0xFF204060);
    if (c.frames > 1) {
      rgImage* second = Solid(9, 5, 0xFF604020);
      image->GetFrame().next = second;
      second->GetFrame().previous = image;
    }
    rgITextInfo* info = image->GetTextInfo();
    info->Set(TF_TITLE, u"Title \u03a9");
    info->Set(TF_AUTHOR, u"Ann Author");
    info->Set(TF_COMMENT, u"A description");
    const std::string path = dir.Sys("t.png");
    ASSERT_EQ(WritePng(image, path, c.option, c.flag, c.frames > 1), RG_OK);
    image->Release();

    // Indexes count from 1, so a firstData of 0 means no IDAT or fcTL was seen.
    size_t lastText = 0, firstData = 0, index = 0, texts = 0;
    for (const ChunkRecord& chunk : ListChunks(ReadFileBytes(path))) {
      ++index;
      if (chunk.type == "tEXt" || chunk.type == "iTXt") {
        lastText = index;
        ++texts;
      }
      // fcTL counts as image data too: in an animation the first fcTL comes before IDAT, and the
      // text has to precede it as well.
      if (!firstData && (chunk.type == "IDAT" || chunk.type == "fcTL")) firstData = index;
    }
    // Three fields give four chunks, because the title with Ω is written both as tEXt and as iTXt.
    EXPECT_EQ(texts, 4u);
    EXPECT_GT(firstData, 0u);
    EXPECT_LT(lastText, firstData);

    if (HaveTool("exiftool")) {
      const std::string out = Capture("exiftool -validate -warning -a -s " + path);
      EXPECT_EQ(out.find("IDAT"), std::string::npos) << out;
      // Looking for Validate in the output confirms that exiftool ran the validation, so an output
      // without IDAT warnings is not empty by accident.
      EXPECT_NE(out.find("Validate"), std::string::npos) << out;
    }
    if (!py.empty()) {
      const std::string out = Capture(py + " -c \"from PIL import Image; im = Image.open('" + path +
                                      "'); print(im.info.get('Author'), im.info.get('Description'))\"");
      // PIL only opens the file here without loading pixels, so the values show up only when the
      // text comes before IDAT.
      EXPECT_EQ(out, "Ann Author A description\n");
    }
  }
}

TEST(PngWriteMeta, AnimationChunksAndFrames) {
  TempDir dir;
  // Three frames on a 20 x 14 canvas. The second is 8 x 5 at (6, 4) with 0x80 in its top byte.
  // Disposal follows the index (0, 1, 2), and only the second frame blends.
  rgImage* frames[3] = {Solid(20, 14, 0xFF102030), Solid(8, 5, 0x80405060), Solid(20, 14, 0xFFA0B0C0)};
  // Delays are in milliseconds: 40 is written as 40/1000, and 70000 needs whole seconds, 70/1.
  const int32_t delays[3] = {100, 40, 70000};
  for (int i = 0; i < 3; ++i) {
    FrameRecord& r = frames[i]->GetFrame();
    r.canvasWidth = 20;
    r.canvasHeight = 14;
    r.delay = delays[i];
    r.disposal = uint32_t(i);
    r.blend = i == 1;
    r.loop = 1;
    if (i == 1) {
      r.left = 6;
      r.top = 4;
    }
    if (i > 0) {
      frames[i - 1]->GetFrame().next = frames[i];
      r.previous = frames[i - 1];
    }
  }
  std::vector<std::vector<Rgba16>> expected;
  // Expected pixels are taken from the source frames before the write and the Release.
  for (rgImage* f : frames) expected.push_back(Pixels(f));
  const std::string path = dir.Sys("anim.png");
  ASSERT_EQ(WritePng(frames[0], path, u"Animated PNG", CF_RGBA32, true), RG_OK);
  frames[0]->Release();

  std::vector<std::string> order;
  std::vector<Bytes> fctl;
  std::vector<uint32_t> sequence;
  for (const ChunkRecord& c : ListChunks(ReadFileBytes(path))) {
    order.push_back(c.type);
    if (c.type == "acTL") {
      EXPECT_EQ(Be32(c.data, 0), 3u);
      EXPECT_EQ(Be32(c.data, 4), 0u);  // loops for ever
    }
    if (c.type == "fcTL") fctl.push_back(c.data);
    // fcTL and fdAT share one sequence counter in their first four bytes; IDAT has none.
    if (c.type == "fcTL" || c.type == "fdAT") sequence.push_back(Be32(c.data, 0));
  }
  // Only the first frame goes in IDAT; each later frame goes in fdAT after its own fcTL.
  EXPECT_EQ(order, (std::vector<std::string>{"IHDR", "acTL", "fcTL", "IDAT", "fcTL", "fdAT", "fcTL", "fdAT", "IEND"}));
  // Three fcTL and two fdAT give sequence numbers 0 to 4 with no gap.
  EXPECT_EQ(sequence, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
  ASSERT_EQ(fctl.size(), 3u);
  // Second frame: 8 x 5 at (6, 4), 40/1000 s, dispose 1, blend 1; third: 70 s as 70/1, dispose 2.
  EXPECT_EQ(Be32(fctl[1], 4), 8u);
  // fcTL layout: width at 4, height at 8, x offset at 12, y offset at 16, 16-bit delay numerator
  // and denominator at 20 and 22, dispose at 24, blend at 25.
  EXPECT_EQ(Be32(fctl[1], 12), 6u);
  EXPECT_EQ(Be32(fctl[1], 16), 4u);
  EXPECT_EQ(fctl[1][20] << 8 | fctl[1][21], 40);
  EXPECT_EQ(fctl[1][22] << 8 | fctl[1][23], 1000);
  EXPECT_EQ(fctl[1][24], 1);
  EXPECT_EQ(fctl[1][25], 1);
  EXPECT_EQ(fctl[2][20] << 8 | fctl[2][21], 70);
  EXPECT_EQ(fctl[2][22] << 8 | fctl[2][23], 1);
  EXPECT_EQ(fctl[2][24], 2);

  Decoded d = DecodeFile(path);
  ASSERT_EQ(d.read, RG_OK);
  const std::vector<rgImage*> back = d.Frames();
  ASSERT_EQ(back.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Pixels(back[i]), expected[i]) << i;
  // The reader turns 70/1 back into 70000 milliseconds.
  EXPECT_EQ(back[2]->GetFrame().delay, 70000);

  if (!PythonWithPil().empty()) {
    const std::string out = Capture(PythonWithPil() + " -c \"from PIL import Image; im = Image.open('" + path +
                                    "'); print(im.n_frames, im.info.get('loop'), im.size)\"");
    // PIL reports three frames, loop 0 (for ever) and the 20 x 14 size.
    EXPECT_EQ(out, "3 0 (20, 14)\n");
  }
}

// A compressed stream longer than one chunk may hold goes on in further IDAT or fdAT chunks, each
// fdAT with the next sequence number; readers put the parts together again.
TEST(PngWriteMeta, LongStreamsContinueInFurtherChunks) {
  TempDir dir;
  rgImage* frames[2] = {Solid(20, 14, 0xFF102030), Solid(20, 14, 0xFFA0B0C0)};
  for (int i = 0; i < 2; ++i) {
    FrameRecord& r = frames[i]->GetFrame();
    r.canvasWidth = 20;
    r.canvasHeight = 14;
    r.delay = 100;
  }
  frames[0]->GetFrame().next = frames[1];
  frames[1]->GetFrame().previous = frames[0];
  std::vector<std::vector<Rgba16>> expected;
  for (rgImage* f : frames) expected.push_back(Pixels(f));
  const std::string path = dir.Sys("parts.png");
  // Caps chunk data at 16 bytes so even this small picture needs several chunks. The limit is
  // reset to 0 before any ASSERT can return early and leave it set for later tests.
  SetPngChunkLimitForTesting(16);
  const EngineResult written = WritePng(frames[0], path, u"Animated PNG", CF_RGBA32, true);
  SetPngChunkLimitForTesting(0);
  frames[0]->Release();
  ASSERT_EQ(written, RG_OK);

  size_t idat = 0, fdat = 0;
  std::vector<uint32_t> sequence;
  for (const ChunkRecord& c : ListChunks(ReadFileBytes(path))) {
    if (c.type == "IDAT") {
      ++idat;
      EXPECT_LE(c.data.size(), 16u);
    }
    if (c.type == "fdAT") {
      ++fdat;
      // fdAT may hold 4 bytes more than the limit, because its sequence number comes before the up
      // to 16 bytes of stream.
      EXPECT_LE(c.data.size(), 20u);
    }
    if (c.type == "fcTL" || c.type == "fdAT") sequence.push_back(Be32(c.data, 0));
  }
  EXPECT_GT(idat, 1u);
  EXPECT_GT(fdat, 1u);
  // Sequence numbers keep counting through every continuation fdAT, from 0 with no gap.
  for (size_t i = 0; i < sequence.size(); ++i) EXPECT_EQ(sequence[i], i);

  Decoded d = DecodeFile(path);
  ASSERT_EQ(d.read, RG_OK);
  const std::vector<rgImage*> back = d.Frames();
  ASSERT_EQ(back.size(), 2u);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Pixels(back[i]), expected[i]) << i;

  if (!PythonWithPil().empty()) {
    // PIL joins the parts of each frame; both frames decode to the written pixels.
    const std::string out = Capture(
        PythonWithPil() + " -c \"from PIL import Image; im = Image.open('" + path +
        "'); a = im.convert('RGBA').tobytes(); im.seek(1); b = im.convert('RGBA').tobytes(); "
        "print(im.n_frames, a[:4].hex(), b[:4].hex())\"");
    char first[16], second[16];
    // Keeps the high byte of each 16-bit channel, which is the original 8-bit value: 0x7F7F gives
    // 7f, matching PIL's 8-bit RGBA bytes.
    const auto hex = [](char* out, const Rgba16& c) {
      std::snprintf(out, 16, "%02x%02x%02x%02x", c.r >> 8, c.g >> 8, c.b >> 8, c.a >> 8);
    };
    hex(first, expected[0][0]);
    hex(second, expected[1][0]);
    EXPECT_EQ(out, std::string("2 ") + first + " " + second + "\n");
  }
}

// Delays of whole seconds are written as seconds; beyond the 65535 seconds the field holds they
// stay at its largest value instead of wrapping round to a short delay.
TEST(PngWriteMeta, VeryLongDelaysStopAtTheLargestValue) {
  struct Case {
    int32_t delay;
    uint32_t numerator, denominator;
  } cases[] = {{70000, 70, 1}, {65535000, 65535, 1}, {100000000, 65535, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay);
    TempDir dir;
    rgImage* first = Solid(2, 2, 0xFF000000);
    rgImage* second = Solid(2, 2, 0xFFFFFFFF);
    first->GetFrame().delay = c.delay;
    first->GetFrame().next = second;
    second->GetFrame().previous = first;
    const std::string path = dir.Sys("long.png");
    ASSERT_EQ(WritePng(first, path, u"Animated PNG", CF_RGB24, true), RG_OK);
    first->Release();
    std::vector<Bytes> fctl;
    for (const ChunkRecord& chunk : ListChunks(ReadFileBytes(path)))
      if (chunk.type == "fcTL") fctl.push_back(chunk.data);
    ASSERT_EQ(fctl.size(), 2u);
    // Only the first frame's fcTL carries the long delay, so only it is checked.
    EXPECT_EQ(uint32_t(fctl[0][20] << 8 | fctl[0][21]), c.numerator);
    EXPECT_EQ(uint32_t(fctl[0][22] << 8 | fctl[0][23]), c.denominator);
  }
}

TEST(PngWriteMeta, SingleImageUnderAnimatedOptionIsAStillImage) {
  TempDir dir;
  rgImage* image = Solid(4, 4, 0xFF000000);
  const std::string path = dir.Sys("still.png");
  // All frames are asked for, but a chain of one image must produce neither acTL nor fcTL.
  ASSERT_EQ(WritePng(image, path, u"Animated PNG", CF_RGB24, true), RG_OK);
  image->Release();
  for (const ChunkRecord& c : ListChunks(ReadFileBytes(path))) {
    EXPECT_NE(c.type, "acTL");
    EXPECT_NE(c.type, "fcTL");
  }
}

TEST(PngWriteMeta, FirstFrameSmallerThanItsCanvas) {
  TempDir dir;
  rgImage* first = Solid(5, 3, 0xFF0000FF);
  rgImage* second = Solid(12, 7, 0xFF00FF00);
  FrameRecord& r = first->GetFrame();
  r.canvasWidth = 12;
  r.canvasHeight = 7;
  r.left = 4;
  r.top = 2;
  // The first frame is 5 x 3 at (4, 2) on a 12 x 7 canvas. The reader is expected to return a 12 x
  // 7 first frame at (0, 0), with the small frame at its place and this background elsewhere.
  r.background = 0xFF332211;  // B 0x11, G 0x22, R 0x33
  r.delay = 50;
  r.next = second;
  second->GetFrame().previous = first;
  const std::vector<Rgba16> small = Pixels(first);
  const std::string path = dir.Sys("canvas.png");
  ASSERT_EQ(WritePng(first, path, u"Animated PNG", CF_RGB24, true), RG_OK);
  first->Release();

  Decoded d = DecodeFile(path);
  ASSERT_EQ(d.read, RG_OK);
  ASSERT_EQ(d.image->Width(), 12u);
  ASSERT_EQ(d.image->Height(), 7u);
  EXPECT_EQ(d.image->GetFrame().left, 0);
  EXPECT_EQ(d.image->GetFrame().top, 0);
  EXPECT_EQ(d.image->GetFrame().delay, 50);
  const std::vector<Rgba16> p = Pixels(d.image);
  for (uint32_t y = 0; y < 7; ++y)
    for (uint32_t x = 0; x < 12; ++x) {
      // The small frame covers x 4 to 8 and y 2 to 4; outside it the expected pixel is the opaque
      // background, each channel scaled by 257.
      const bool inside = x >= 4 && x < 9 && y >= 2 && y < 5;
      const Rgba16 want = inside ? small[(y - 2) * 5 + (x - 4)] : Rgba16{0x33 * 257, 0x22 * 257, 0x11 * 257, 65535};
      EXPECT_EQ(p[y * 12 + x], want) << x << "," << y;
    }
}

// Frames that reach past the canvas (a GIF frame may lie partly off its screen, or start left of
// it after a rotation) are cut to it: the part on the canvas is written at its place, in true
// colour and in packed palette indexes, which start inside a byte when the cut is odd.
TEST(PngWriteMeta, FramesReachingPastTheCanvasAreCutToIt) {
  struct Frame {
    uint32_t width, height;
    int32_t left, top;
    uint32_t x, y, w, h;  // what of it is written, in the frame (and at left + x, top + y)
  } frames[] = {{10, 8, 0, 0, 0, 0, 10, 8}, {8, 6, -3, -2, 3, 2, 5, 4}, {6, 6, 7, 5, 0, 0, 3, 3}};
  // CF_16 writes 4-bit indexes two to a byte, so the cut of frame 1 at column 3 starts in the
  // middle of a byte.
  for (const ColorFormat format : {CF_RGBA32, CF_16}) {
    SCOPED_TRACE(format == CF_16 ? "16 colours" : "RGBA");
    TempDir dir;
    std::vector<rgImage*> chain;
    std::vector<std::vector<Rgba16>> pixels;
    for (size_t i = 0; i < 3; ++i) {
      const Frame& f = frames[i];
      rgImage* image;
      if (format == CF_16) {
        image = CreateImage(PF_CLUT, f.width, f.height, false);
        uint32_t palette[256];
        // Only indexes 0 to 15 are used; every entry is opaque and entries differ by a fixed
        // multiplier.
        for (uint32_t k = 0; k < 256; ++k) palette[k] = 0xFF000000u | ((k * 0x2F1B37u) & 0xFFFFFF);
        image->GetIImage_CLUT()->SetPalette(palette, 256);
        for (uint32_t y = 0; y < f.height; ++y)
          for (uint32_t x = 0; x < f.width; ++x) image->RowBytes(y)[x] = uint8_t((x + 3 * y + i) % 16);
      } else {
        image = Solid(f.width, f.height, 0xFF102030u + uint32_t(i) * 0x30);
      }
      FrameRecord& r = image->GetFrame();
      r.canvasWidth = 10;
      r.canvasHeight = 8;
      r.left = f.left;
      r.top = f.top;
      r.delay = 100;
      if (i > 0) {
        chain.back()->GetFrame().next = image;
        r.previous = chain.back();
      }
      chain.push_back(image);
      pixels.push_back(Pixels(image));
    }
    const std::string path = dir.Sys("cut.png");
    ASSERT_EQ(WritePng(chain[0], path, u"Animated PNG", format, true), RG_OK);
    chain[0]->Release();

    Decoded d = DecodeFile(path);
    ASSERT_EQ(d.read, RG_OK);
    ASSERT_EQ(d.Frames().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const Frame& f = frames[i];
      const rgImage* back = d.Frames()[i];
      ASSERT_EQ(back->Width(), f.w);
      ASSERT_EQ(back->Height(), f.h);
      // The kept part lands at left + x, top + y, so frame 1 comes back at (0, 0).
      EXPECT_EQ(back->GetFrame().left, f.left + int32_t(f.x));
      EXPECT_EQ(back->GetFrame().top, f.top + int32_t(f.y));
      const std::vector<Rgba16> got = Pixels(back);
      for (uint32_t y = 0; y < f.h; ++y)
        for (uint32_t x = 0; x < f.w; ++x)
          ASSERT_EQ(got[y * f.w + x], pixels[i][(f.y + y) * f.width + f.x + x]) << x << "," << y;
    }
  }
}

TEST(PngWriteMeta, PaletteFramesWithPalettesOfTheirOwn) {
  // The second frame holds the same 16 colours in the reverse order: written against the one
  // palette of the file, its pixels keep their colours.
  TempDir dir;
  rgImage* frames[2] = {CreateImage(PF_CLUT, 6, 4, false), CreateImage(PF_CLUT, 6, 4, false)};
  uint32_t palette[256], reversed[256];
  for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u | ((i * 0x2F1B37u) & 0xFFFFFF);
  // Entries 0 to 15 run end to end, so index k in the second frame shows the colour of index 15 -
  // k in the first.
  for (uint32_t i = 0; i < 256; ++i) reversed[i] = i < 16 ? palette[15 - i] : palette[i];
  frames[0]->GetIImage_CLUT()->SetPalette(palette, 256);
  frames[1]->GetIImage_CLUT()->SetPalette(reversed, 256);
  // Both frames use only indexes 0 to 15, so every pixel of the second frame falls in the reversed
  // part.
  for (int k = 0; k < 2; ++k)
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 6; ++x) frames[k]->RowBytes(y)[x] = uint8_t((x + 5 * y + k) % 16);
  frames[0]->GetFrame().next = frames[1];
  frames[1]->GetFrame().previous = frames[0];
  const std::vector<Rgba16> second = Pixels(frames[1]);
  const std::string path = dir.Sys("pal.png");
  ASSERT_EQ(WritePng(frames[0], path, u"Animated PNG", CF_16, true), RG_OK);
  frames[0]->Release();
  Decoded d = DecodeFile(path);
  ASSERT_EQ(d.read, RG_OK);
  ASSERT_EQ(d.Frames().size(), 2u);
  // Colours, not raw indexes, are compared, since Pixels resolves each frame through its own
  // palette.
  EXPECT_EQ(Pixels(d.Frames()[1]), second);
}

}  // namespace
}  // namespace pngtest
