// Animated PNG: frames of files made by Python PIL against PIL's own decoding, and the frame
// control fields of files built by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "PngTestUtil.h"
#include "formats/codecs/gif/GifCodec.h"
#include "platform/System.h"
#include "formats/framework/FormatModules.h"

namespace pngtest {
namespace {

// Three distinct 20 x 14 RGBA frames; the third repeats the second in its top and left margins,
// so that PIL stores it as a smaller frame at an offset when it can.
const char kMakeFrames[] = R"PY(
import sys
from PIL import Image
frames = []
for k in range(3):
    im = Image.new('RGBA', (20, 14))
    px = im.load()
    for y in range(14):
        for x in range(20):
            px[x, y] = ((x * 13 + k * 50) % 256, (y * 17) % 256, (x * y + k) % 256, 255 if (x + y + k) % 4 else 128)
    if k == 2:
        for y in range(14):
            for x in range(20):
                if x < 5 or y < 3:
                    px[x, y] = frames[1].getpixel((x, y))
    frames.append(im)
frames[0].save(sys.argv[1], save_all=True, append_images=frames[1:], duration=[100, 40, 333], loop=0,
               disposal=[0, 1, 2], blend=[0, 0, 0])
frames[0].save(sys.argv[2], save_all=True, append_images=frames[1:], duration=[100, 40, 333], loop=1,
               default_image=True)
)PY";

// Writes every frame PIL decodes (composited on the canvas) as raw RGBA files and prints the count.
const char kDumpFrames[] = R"PY(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
print(im.n_frames)
for i in range(im.n_frames):
    im.seek(i)
    open('%s.%d.rgba' % (sys.argv[1], i), 'wb').write(im.convert('RGBA').tobytes())
)PY";

TEST(PngAnimation, FramesMatchPil) {
  PNG_REQUIRE_TOOL("PIL");
  TempDir dir;
  const std::string make = dir.Sys("make.py"), dump = dir.Sys("dump.py");
  WriteFileBytes(make, Text(kMakeFrames));
  WriteFileBytes(dump, Text(kDumpFrames));
  const std::string a = dir.Sys("a.png"), b = dir.Sys("b.png");
  ASSERT_TRUE(RunShell(PythonWithPil() + " " + make + " " + a + " " + b));

  struct Case {
    std::string path;
    int pilOffset;  // PIL counts a default image that is not part of the animation as frame 0
    bool loop;
    std::vector<int32_t> delays;
  } cases[] = {{a, 0, true, {100, 40, 333}}, {b, 1, false, {100, 40}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string count = Capture(PythonWithPil() + " " + dump + " " + c.path);
    ASSERT_FALSE(count.empty());
    Decoded d = DecodeFile(c.path);
    ASSERT_EQ(d.read, RG_OK);
    const std::vector<rgImage*> frames = d.Frames();
    ASSERT_EQ(frames.size() + c.pilOffset, size_t(std::stoi(count)));
    ASSERT_EQ(frames.size(), c.delays.size());
    bool offsetSeen = false;
    for (size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(i);
      const rgImage* f = frames[i];
      const FrameRecord& r = f->GetFrame();
      EXPECT_EQ(r.delay, c.delays[i]);
      EXPECT_EQ(r.loop != 0, c.loop);
      EXPECT_EQ(r.canvasWidth, 20u);
      EXPECT_EQ(r.canvasHeight, 14u);
      offsetSeen |= r.left != 0 || r.top != 0;
      // Frames are stored with blending off, so the canvas region under the frame is the frame.
      const Bytes canvas = ReadFileBytes(c.path + "." + std::to_string(i + c.pilOffset) + ".rgba");
      ASSERT_EQ(canvas.size(), 20u * 14u * 4u);
      const std::vector<Rgba16> ours = Pixels(f);
      size_t bad = 0;
      for (uint32_t y = 0; y < f->Height(); ++y)
        for (uint32_t x = 0; x < f->Width(); ++x) {
          const size_t at = 4 * ((y + r.top) * 20 + x + r.left);
          const Rgba16 pil{uint16_t(canvas[at] * 257), uint16_t(canvas[at + 1] * 257),
                           uint16_t(canvas[at + 2] * 257), uint16_t(canvas[at + 3] * 257)};
          if (!(ours[y * f->Width() + x] == pil) && bad++ < 3)
            ADD_FAILURE() << x << "," << y << ": ours " << ours[y * f->Width() + x] << " PIL " << pil;
        }
      EXPECT_EQ(bad, 0u);
    }
    if (c.pilOffset) {
      EXPECT_TRUE(offsetSeen) << "PIL wrote no frame at an offset";
    }
  }
  // Disposal as PIL wrote it in the first file.
  Decoded d = DecodeFile(a);
  ASSERT_EQ(d.Frames().size(), 3u);
  EXPECT_EQ(d.Frames()[1]->GetFrame().disposal, 1u);
  EXPECT_EQ(d.Frames()[2]->GetFrame().disposal, 2u);
}

// GIF animations whose frames carry colour tables of their own, made by ImageMagick (and by
// gifsicle -O2, which also crops frames and marks unchanged pixels transparent): converted to
// "Animated PNG", every frame PIL composites is the frame PIL composites from the GIF. Two small
// tables fit one PNG palette together; three tables of 200 colours do not.
TEST(PngAnimation, GifFramesWithTheirOwnPalettesKeepTheirColours) {
  PNG_REQUIRE_TOOL("PIL");
  PNG_REQUIRE_TOOL("convert-im6.q16");
  RegisterAllFormats();
  TempDir dir;
  const std::string dump = dir.Sys("dump.py");
  WriteFileBytes(dump, Text(kDumpFrames));
  const std::string im = "convert-im6.q16 ";
  ASSERT_TRUE(RunShell(im + "-delay 10 -size 40x30 gradient:red-blue gradient:yellow-green " +
                       "-loop 0 " + dir.Sys("small.gif")));
  for (const char* seed : {"1", "2", "3"}) {
    const std::string frame = dir.Sys(std::string("f") + seed + ".gif");
    ASSERT_TRUE(RunShell(im + "-seed " + seed + " -size 40x30 plasma:fractal -colors 200 " + frame));
  }
  ASSERT_TRUE(RunShell(im + "-delay 10 " + dir.Sys("f1.gif") + " " + dir.Sys("f2.gif") + " " +
                       dir.Sys("f3.gif") + " -loop 0 " + dir.Sys("large.gif")));
  std::vector<std::string> gifs = {"small", "large"};
  if (HaveTool("gifsicle")) {
    ASSERT_TRUE(RunShell("gifsicle -O2 " + dir.Sys("large.gif") + " > " + dir.Sys("o2.gif")));
    gifs.push_back("o2");
  }

  for (const std::string& name : gifs) {
    SCOPED_TRACE(name);
    const std::string gif = dir.Sys(name + ".gif"), apng = dir.Sys(name + ".png");
    // Read as the image loader reads for the batch.
    fmttest::Decoded source;
    ASSERT_TRUE(fmttest::OpenFile(source, gif));
    ASSERT_EQ(CreateImageForReader(source.reader, &source.image, true, false), RG_OK);
    ASSERT_EQ(source.reader->ReadImage(source.image, true, nullptr, nullptr), RG_OK);
    ASSERT_EQ(WritePng(source.image, apng, u"Animated PNG", CF_AUTO, true), RG_OK);

    const std::string gifCount = Capture(PythonWithPil() + " " + dump + " " + gif);
    const std::string pngCount = Capture(PythonWithPil() + " " + dump + " " + apng);
    ASSERT_FALSE(gifCount.empty());
    ASSERT_EQ(pngCount, gifCount);
    for (int i = 0; i < std::stoi(gifCount); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const Bytes want = ReadFileBytes(gif + "." + std::to_string(i) + ".rgba");
      const Bytes got = ReadFileBytes(apng + "." + std::to_string(i) + ".rgba");
      ASSERT_EQ(got.size(), 40u * 30u * 4u);
      ASSERT_EQ(got.size(), want.size());
      size_t bad = 0;
      for (size_t k = 0; k < got.size(); k += 4)
        if (std::memcmp(&got[k], &want[k], 4) != 0 && bad++ < 3)
          ADD_FAILURE() << "pixel " << k / 4 << ": APNG " << int(got[k]) << "," << int(got[k + 1])
                        << "," << int(got[k + 2]) << "," << int(got[k + 3]) << " GIF "
                        << int(want[k]) << "," << int(want[k + 1]) << "," << int(want[k + 2])
                        << "," << int(want[k + 3]);
      EXPECT_EQ(bad, 0u);
    }
  }
}

// Multi-frame inputs whose frames do not fit a plain animation, made by ImageMagick and libtiff's
// tools: TIFF pages of two sizes, GIF frames larger than the logical screen or placed beyond it,
// pages and frames that read in different pixel formats (a grey page behind a colour page, in a
// file without RowsPerStrip; a grey-ramp GIF frame behind a coloured one). Written as "Animated
// PNG" with automatic colour, each is an animation whose frames lie inside the canvas (as the APNG
// format requires: Pillow refuses anything else), which Pillow and ImageMagick read, and whose
// frames show the pictures of the input.
TEST(PngAnimation, FramesOfEveryPlaceAndFormatMakeAValidAnimation) {
  PNG_REQUIRE_TOOL("PIL");
  PNG_REQUIRE_TOOL("convert-im6.q16");
  PNG_REQUIRE_TOOL("tiffcp");
  PNG_REQUIRE_TOOL("tiffset");
  RegisterAllFormats();
  TempDir dir;
  const std::string dump = dir.Sys("dump.py");
  WriteFileBytes(dump, Text(kDumpFrames));
  const std::string im = "convert-im6.q16 ";
  const std::string d = dir.Sys("");
  const auto unsetRowsPerStrip = [&](const std::string& file) {
    return "tiffset -d 0 -u RowsPerStrip " + file + " && tiffset -d 1 -u RowsPerStrip " + file;
  };
  struct Case {
    const char* name;
    std::string make;  // makes <dir>/<name>.<ext>
    const char* ext;
    uint32_t canvasWidth, canvasHeight;
    size_t frames;                // written
    std::vector<int32_t> delays;  // as our reader reads them back (when given)
    int tolerance;                // per channel, against ImageMagick's decoding of the input
  } cases[] = {
      {"sizes", im + "-size 10x10 xc:red -size 20x20 gradient:blue-yellow -depth 8 " + d + "sizes.tif",
       "tif", 20, 20, 2, {}, 0},
      {"larger", im + "-delay 20 -size 10x10 xc:red -repage 10x10+0+0 \\( -size 20x20 xc:blue " +
                     "-repage 10x10+0+0 \\) -loop 0 " + d + "larger.gif",
       "gif", 10, 10, 2, {200, 200}, 0},
      // The second frame at x = 65535 shows nothing: its time goes to the frame before it.
      {"beyond", im + "-delay 20 -size 10x10 xc:red -repage 10x10+0+0 -delay 30 \\( -size 6x6 " +
                     "xc:blue -repage 10x10+65535+3 \\) -loop 0 " + d + "beyond.gif",
       "gif", 10, 10, 1, {500}, 0},
      {"mixed", im + "-size 8x6 gradient:red-blue -depth 8 -compress none " + d + "rgb.tif && " + im +
                    "-size 8x6 gradient:white-black -colorspace gray -depth 8 -compress none " + d +
                    "grey.tif && tiffcp " + d + "rgb.tif " + d + "grey.tif " + d + "mixed.tif && " +
                    unsetRowsPerStrip(d + "mixed.tif"),
       "tif", 8, 6, 2, {}, 0},
      // A red frame and a grey ramp of 256 levels: 257 colours in one palette of 256.
      {"ramp", im + "-delay 10 -size 256x1 xc:red -size 256x1 gradient:black-white -colorspace gray " +
                  "-loop 0 " + d + "ramp.gif",
       "gif", 256, 1, 2, {100, 100}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = dir.Sys(std::string(c.name) + "." + c.ext);
    const std::string apng = dir.Sys(std::string(c.name) + ".png");
    ASSERT_TRUE(RunShell("(" + c.make + ") 2>/dev/null"));
    fmttest::Decoded source;
    ASSERT_TRUE(fmttest::OpenFile(source, input));
    ASSERT_EQ(CreateImageForReader(source.reader, &source.image, true, false), RG_OK);
    ASSERT_EQ(source.reader->ReadImage(source.image, true, nullptr, nullptr), RG_OK);
    ASSERT_EQ(WritePng(source.image, apng, u"Animated PNG", CF_AUTO, true), RG_OK);

    // The frame controls: every frame inside the canvas, the first covering it, the sequence
    // numbers in order and the frame count of acTL.
    const auto be32 = [](const Bytes& b, size_t at) {
      return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
    };
    uint32_t width = 0, height = 0, declared = 0, sequence = 0;
    std::vector<Bytes> fctl;
    for (const ChunkRecord& chunk : ListChunks(ReadFileBytes(apng))) {
      EXPECT_TRUE(chunk.crcOk) << chunk.type;
      if (chunk.type == "IHDR") {
        width = be32(chunk.data, 0);
        height = be32(chunk.data, 4);
      }
      if (chunk.type == "acTL") declared = be32(chunk.data, 0);
      if (chunk.type == "fcTL" || chunk.type == "fdAT") { EXPECT_EQ(be32(chunk.data, 0), sequence++); }
      if (chunk.type == "fcTL") fctl.push_back(chunk.data);
    }
    EXPECT_EQ(width, c.canvasWidth);
    EXPECT_EQ(height, c.canvasHeight);
    ASSERT_EQ(fctl.size(), c.frames);
    EXPECT_EQ(declared, fctl.size());
    for (size_t i = 0; i < fctl.size(); ++i) {
      SCOPED_TRACE("fcTL " + std::to_string(i));
      const uint64_t w = be32(fctl[i], 4), h = be32(fctl[i], 8);
      const uint64_t x = be32(fctl[i], 12), y = be32(fctl[i], 16);
      EXPECT_TRUE(w > 0 && h > 0 && x + w <= width && y + h <= height) << w << "x" << h << "+" << x << "+" << y;
      if (i == 0) { EXPECT_TRUE(x == 0 && y == 0 && w == width && h == height); }
    }
    Decoded back = DecodeFile(apng);
    ASSERT_EQ(back.read, RG_OK);
    ASSERT_EQ(back.Frames().size(), c.frames);
    for (size_t i = 0; i < c.delays.size(); ++i)
      EXPECT_EQ(back.Frames()[i]->GetFrame().delay, c.delays[i]) << "frame " << i;

    if (HaveTool("pngcheck")) { EXPECT_TRUE(RunShell("pngcheck -q " + apng + " >/dev/null")); }
    EXPECT_TRUE(RunShell(im + apng + " null: 2>/dev/null")) << "ImageMagick cannot read it";
    // Pillow composites every frame; each shows the input's frame (all of them start at the
    // top left corner, cut to the canvas).
    const std::string count = Capture(PythonWithPil() + " " + dump + " " + apng + " 2>&1");
    ASSERT_EQ(count, std::to_string(c.frames) + "\n") << "Pillow: " << count;
    for (size_t i = 0; i < c.frames; ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const Pam want = MagickDecode(input + "[" + std::to_string(i) + "]", dir.Sys(""));
      ASSERT_TRUE(want.ok);
      const Bytes got = ReadFileBytes(apng + "." + std::to_string(i) + ".rgba");
      ASSERT_EQ(got.size(), size_t{width} * height * 4);
      size_t bad = 0;
      for (uint32_t y = 0; y < std::min(height, want.height); ++y)
        for (uint32_t x = 0; x < std::min(width, want.width); ++x) {
          const Rgba16& w = want.pixels[size_t{y} * want.width + x];
          const uint8_t* g = &got[(size_t{y} * width + x) * 4];
          const int diff = std::max({std::abs(g[0] - (w.r >> 8)), std::abs(g[1] - (w.g >> 8)),
                                     std::abs(g[2] - (w.b >> 8)), std::abs(g[3] - (w.a >> 8))});
          if (diff > c.tolerance && bad++ < 3)
            ADD_FAILURE() << x << "," << y << ": APNG " << int(g[0]) << "," << int(g[1]) << ","
                          << int(g[2]) << "," << int(g[3]) << " input " << w;
        }
      EXPECT_EQ(bad, 0u);
    }
  }
}

// ---- GIF screens larger than their first frame ---------------------------------------------------

// A GIF frame: its place, its disposal method as the file writes it (1 none, 2 background,
// 3 previous) and its pixels (the palette index at pixel i is pattern[i % size]).
struct GifFrame {
  uint32_t left, top, width, height, method;
  std::vector<uint8_t> pattern;
};

// A GIF of a screen with a global table of four colours (black, red, green, blue) and a background
// index; with transparent >= 0 every frame's control marks that index transparent.
Bytes MakeGif(uint32_t width, uint32_t height, uint8_t background, int transparent,
              const std::vector<GifFrame>& frames) {
  Bytes b = Text("GIF89a");
  const auto u16 = [&b](uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  u16(width);
  u16(height);
  b.push_back(0x91);  // a global table of 4 entries
  b.push_back(background);
  b.push_back(0);
  for (const uint8_t c : {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}) b.push_back(c);
  const Bytes loop = Text(std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19));
  b.insert(b.end(), loop.begin(), loop.end());
  for (const GifFrame& f : frames) {
    b.insert(b.end(), {0x21, 0xF9, 4, static_cast<uint8_t>(f.method << 2 | (transparent >= 0)), 10, 0,
                       static_cast<uint8_t>(std::max(transparent, 0)), 0});
    b.push_back(0x2C);
    u16(f.left);
    u16(f.top);
    u16(f.width);
    u16(f.height);
    b.push_back(0);
    std::vector<uint8_t> px(size_t{f.width} * f.height);
    for (size_t i = 0; i < px.size(); ++i) px[i] = f.pattern[i % f.pattern.size()];
    Bytes lzw(GifLzwBound(px.size()));
    lzw.resize(GifLzwEncode(lzw.data(), lzw.size(), px.data(), px.size(), 2));
    b.insert(b.end(), lzw.begin(), lzw.end());
  }
  b.push_back(0x3B);
  return b;
}

// Reads a GIF with all its frames as the batch does and writes it as "Animated PNG".
EngineResult GifToApng(const std::string& gif, const std::string& apng, ColorFormat format) {
  RegisterAllFormats();
  fmttest::Decoded source;
  if (!fmttest::OpenFile(source, gif)) return RG_E_GENERAL;
  EngineResult r = CreateImageForReader(source.reader, &source.image, true, false);
  if (Succeeded(r)) r = source.reader->ReadImage(source.image, true, nullptr, nullptr);
  if (Succeeded(r)) r = WritePng(source.image, apng, u"Animated PNG", format, true);
  return r;
}

// What a viewer shows of an APNG frame by frame, by the format's rules for placing, blending and
// disposing of frames, from the frames our reader returns.
std::vector<std::vector<Rgba16>> ShowApng(const std::string& path, uint32_t* width, uint32_t* height) {
  std::vector<std::vector<Rgba16>> shown;
  Decoded d = DecodeFile(path);
  if (d.read != RG_OK) return shown;
  const std::vector<rgImage*> frames = d.Frames();
  *width = d.image->Width();
  *height = d.image->Height();
  std::vector<Rgba16> canvas(size_t{*width} * *height, Rgba16{0, 0, 0, 0});
  for (size_t k = 0; k < frames.size(); ++k) {
    const FrameRecord& r = frames[k]->GetFrame();
    const std::vector<Rgba16> px = Pixels(frames[k]);
    const uint32_t fw = frames[k]->Width(), fh = frames[k]->Height();
    const std::vector<Rgba16> before = canvas;
    for (uint32_t y = 0; y < fh; ++y)
      for (uint32_t x = 0; x < fw; ++x) {
        const Rgba16& p = px[size_t{y} * fw + x];
        if (r.blend && p.a == 0) continue;  // the GIF frames here hold no partial alpha
        canvas[size_t{y + uint32_t(r.top)} * *width + x + uint32_t(r.left)] = p;
      }
    shown.push_back(canvas);
    const uint32_t dispose = k == 0 && r.disposal == 2 ? 1 : r.disposal;
    for (uint32_t y = 0; y < fh && dispose; ++y)
      for (uint32_t x = 0; x < fw; ++x) {
        const size_t at = size_t{y + uint32_t(r.top)} * *width + x + uint32_t(r.left);
        canvas[at] = dispose == 1 ? Rgba16{0, 0, 0, 0} : before[at];
      }
  }
  return shown;
}

// A first frame smaller than the screen is written on a canvas-sized first frame; its disposal
// (background: its area turns transparent; previous: the screen as before it, the background
// colour) still happens before the next frame, in palette and in RGBA files, also when the frames
// after it dispose of themselves in turn. What the APNG shows is what ImageMagick's -coalesce
// shows of the GIF; where the fill is transparent the file needs no repainting frame, and
// Pillow's own compositing of the RGBA files agrees.
TEST(PngAnimation, FirstFrameSmallerThanTheScreenKeepsItsDisposal) {
  PNG_REQUIRE_TOOL("convert-im6.q16");
  TempDir dir;
  const std::string dump = dir.Sys("dump.py");
  WriteFileBytes(dump, Text(kDumpFrames));
  // A red 4 x 4 frame at (2, 2) on an 8 x 8 screen, then a green pixel at (0, 0). The red frame
  // shows the background colour in one column, so that the colour stays in the palette the
  // writer is given (which holds the colours the frames use).
  const GifFrame red2{2, 2, 4, 4, 2, {1, 1, 1, 0}}, red3{2, 2, 4, 4, 3, {1, 1, 1, 0}};
  const GifFrame red3blue{2, 2, 4, 4, 3, {1, 1, 1, 3}}, dot{0, 0, 1, 1, 1, {2}};
  struct Case {
    const char* name;
    uint8_t background;
    int transparent;
    std::vector<GifFrame> frames;
    uint32_t written;  // frames written
  } cases[] = {
      {"background, black screen", 0, -1, {red2, dot}, 2},
      {"previous, blue screen", 3, -1, {red3blue, dot}, 2},
      {"background, transparent screen", 0, 0, {red2, dot}, 2},
      {"previous, transparent screen", 0, 0, {red3, dot}, 2},
      // Frames that dispose of themselves after the first, some blending over the screen.
      {"a chain of disposals", 0, -1,
       {red2, {5, 0, 3, 6, 3, {2, 0}}, {0, 3, 7, 2, 2, {1, 2, 3}}, {1, 1, 2, 2, 1, {2}}}, 4},
      {"a chain of disposals over transparency", 0, 0,
       {red3, {5, 0, 3, 6, 3, {2, 0}}, {0, 3, 7, 2, 2, {1, 0, 3}}, {1, 1, 2, 2, 1, {2}}}, 4},
  };
  for (const Case& c : cases) {
    const std::string gif = dir.Sys("a.gif");
    WriteFileBytes(gif, MakeGif(8, 8, c.background, c.transparent, c.frames));
    const std::string coalesced = dir.Sys("im");
    ASSERT_TRUE(RunShell("convert-im6.q16 " + gif + " -coalesce " + coalesced + "-%d.pam"));
    for (const ColorFormat format : {CF_256, CF_RGBA32}) {
      SCOPED_TRACE(std::string(c.name) + (format == CF_256 ? ", palette" : ", RGBA"));
      const std::string apng = dir.Sys("a.png");
      ASSERT_EQ(GifToApng(gif, apng, format), RG_OK);
      uint32_t width = 0, height = 0;
      const std::vector<std::vector<Rgba16>> shown = ShowApng(apng, &width, &height);
      ASSERT_EQ(shown.size(), c.written);
      // Pillow composites RGBA files itself (its palette compositing clears to index 0).
      const bool pil = format == CF_RGBA32 && !PythonWithPil().empty();
      if (pil) {
        ASSERT_EQ(Capture(PythonWithPil() + " " + dump + " " + apng), std::to_string(c.written) + "\n");
      }
      for (uint32_t k = 0; k < c.written; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        const Pam want = ReadPam(coalesced + "-" + std::to_string(k) + ".pam");
        ASSERT_TRUE(want.ok);
        const Bytes byPil = pil ? ReadFileBytes(apng + "." + std::to_string(k) + ".rgba") : Bytes();
        size_t bad = 0;
        for (uint32_t y = 0; y < height; ++y)
          for (uint32_t x = 0; x < width; ++x) {
            const Rgba16& w = want.pixels[size_t{y} * want.width + x];
            const Rgba16& g = shown[k][size_t{y} * width + x];
            const bool same = g == w || (g.a == 0 && w.a == 0);
            if (!same && bad++ < 3) ADD_FAILURE() << x << "," << y << ": APNG " << g << " GIF " << w;
            if (pil) {
              const uint8_t* q = &byPil[(size_t{y} * width + x) * 4];
              const Rgba16 p{uint16_t(q[0] * 257), uint16_t(q[1] * 257), uint16_t(q[2] * 257),
                             uint16_t(q[3] * 257)};
              if (!(p == g || (p.a == 0 && g.a == 0)) && bad++ < 3)
                ADD_FAILURE() << x << "," << y << ": Pillow " << p << " ours " << g;
            }
          }
        EXPECT_EQ(bad, 0u);
      }
      // The issue's own pixel: the first frame's area no longer shows red in the second frame.
      EXPECT_NE(shown[1][3 * width + 3], (Rgba16{65535, 0, 0, 65535}));
    }
  }
}

// The canvas is no larger than the frames reach from the screen's origin: a screen of
// 20000 x 16000 around two small frames makes an APNG of the frames' extent, and the writer does
// not ask for the screen's 320 MB (the memory the engine may use is held to 64 MiB here, as on a
// small machine). A GIF whose frames cover its screen keeps the screen's size.
TEST(PngAnimation, CanvasIsCutToTheFramesExtent) {
  TempDir dir;
  struct Case {
    const char* name;
    uint32_t width, height;
    std::vector<GifFrame> frames;
    uint32_t canvasWidth, canvasHeight;
  } cases[] = {
      {"huge screen", 20000, 16000, {{10, 20, 40, 30, 1, {1, 2}}, {30, 5, 25, 10, 1, {3}}}, 55, 50},
      {"frames reach past the screen", 50, 40, {{10, 20, 40, 30, 1, {1}}, {0, 0, 8, 8, 1, {2}}}, 50, 40},
      {"frames cover the screen", 40, 30, {{0, 0, 40, 30, 1, {1}}, {5, 5, 8, 8, 1, {2}}}, 40, 30},
  };
  const plat::MemoryLeftSource previous =
      plat::SetMemoryLeftSource([] { return uint64_t{64} << 20; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string gif = dir.Sys("a.gif"), apng = dir.Sys("a.png");
    WriteFileBytes(gif, MakeGif(c.width, c.height, 0, -1, c.frames));
    ASSERT_EQ(GifToApng(gif, apng, CF_256), RG_OK);
    Decoded back = DecodeFile(apng);
    ASSERT_EQ(back.read, RG_OK);
    EXPECT_EQ(back.image->Width(), c.canvasWidth);
    EXPECT_EQ(back.image->Height(), c.canvasHeight);
    ASSERT_EQ(back.Frames().size(), c.frames.size());
    // The first frame is drawn on the canvas at its place.
    const std::vector<Rgba16> first = Pixels(back.Frames()[0]);
    const GifFrame& f = c.frames[0];
    EXPECT_EQ(first[size_t{f.top} * c.canvasWidth + f.left], (Rgba16{65535, 0, 0, 65535}));
  }
  plat::SetMemoryLeftSource(previous);
}

Bytes Actl(uint32_t frames, uint32_t plays) {
  Bytes d;
  Put32(d, frames);
  Put32(d, plays);
  return Chunk("acTL", d);
}

Bytes Fctl(uint32_t seq, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint32_t num,
           uint32_t den, uint8_t dispose, uint8_t blend) {
  Bytes d;
  Put32(d, seq);
  Put32(d, w);
  Put32(d, h);
  Put32(d, x);
  Put32(d, y);
  Put16(d, num);
  Put16(d, den);
  d.push_back(dispose);
  d.push_back(blend);
  return Chunk("fcTL", d);
}

Bytes Fdat(uint32_t seq, const Bytes& zlib) {
  Bytes d;
  Put32(d, seq);
  d.insert(d.end(), zlib.begin(), zlib.end());
  return Chunk("fdAT", d);
}

// A 2 x 1 RGB animation: the default image as the first frame, then a 1 x 1 frame at (1, 0).
Bytes TwoFrames(uint32_t plays, uint32_t num, uint32_t den, uint8_t dispose) {
  return File({Chunk("IHDR", Ihdr(2, 1, 8, 2)), Actl(2, plays), Fctl(0, 2, 1, 0, 0, 5, 10, 0, 0),
               Chunk("IDAT", Deflate(Unfiltered({{1, 2, 3, 4, 5, 6}}))),
               Fctl(1, 1, 1, 1, 0, num, den, dispose, 1), Fdat(2, Deflate(Unfiltered({{7, 8, 9}}))),
               Chunk("tEXt", Text(std::string("Title\0Late title", 16))), Chunk("IEND", {})});
}

TEST(PngAnimation, FrameControlFields) {
  struct Case {
    const char* name;
    uint32_t plays, num, den;
    uint8_t dispose;
    int32_t delay;
    bool loop;
    uint32_t disposal;
  } cases[] = {
      {"numerator 0", 0, 0, 7, 1, 17, true, 1},
      {"denominator 0 counts as 100", 1, 1, 0, 2, 10, false, 2},
      {"one third of a second", 3, 1, 3, 0, 333, true, 0},
      {"unknown dispose byte left alone", 0, 3, 2, 9, 1500, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = Decode(TwoFrames(c.plays, c.num, c.den, c.dispose));
    ASSERT_EQ(d.read, RG_OK);
    const std::vector<rgImage*> frames = d.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]->GetFrame().delay, 500);
    const FrameRecord& r = frames[1]->GetFrame();
    EXPECT_EQ(r.delay, c.delay);
    EXPECT_EQ(r.loop != 0, c.loop);
    EXPECT_EQ(r.disposal, c.disposal);
    EXPECT_EQ(r.blend, 1);
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.canvasWidth, 2u);
    ASSERT_EQ(frames[1]->Width(), 1u);
    EXPECT_EQ(Pixels(frames[1])[0], (Rgba16{7 * 257, 8 * 257, 9 * 257, 65535}));
    EXPECT_EQ(Pixels(frames[0])[1], (Rgba16{4 * 257, 5 * 257, 6 * 257, 65535}));
    // A text chunk behind the frames reaches every frame.
    EXPECT_EQ(d.Field(TF_TITLE), u"Late title");
    ASSERT_NE(frames[1]->GetTextInfo(), nullptr);
    EXPECT_EQ(std::u16string(frames[1]->GetTextInfo()->Get(TF_TITLE)), u"Late title");
    const auto* second = static_cast<const rg_png_Reader*>(d.reader->GetNextFrame());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetSequenceNumber(), 1u);
    EXPECT_EQ(second->GetFrameNumber(), 1u);
  }
}

TEST(PngAnimation, AnimationControlWithoutFramesReadsTheStillImage) {
  Decoded d = Decode(File({Chunk("IHDR", Ihdr(1, 1, 8, 0)), Actl(1, 0),
                           Chunk("IDAT", Deflate(Unfiltered({{99}}))), Chunk("IEND", {})}));
  ASSERT_EQ(d.read, RG_OK);
  EXPECT_EQ(Pixels(d.image)[0].r, 99 * 257);
  EXPECT_EQ(d.Frames().size(), 1u);
}

TEST(PngAnimation, FrameDataOutOfSequenceIsMissingData) {
  // The fdAT carries sequence number 5 where 2 is expected: the frame has no data.
  Decoded d = Decode(File({Chunk("IHDR", Ihdr(2, 1, 8, 2)), Actl(2, 0), Fctl(0, 2, 1, 0, 0, 1, 1, 0, 0),
                           Chunk("IDAT", Deflate(Unfiltered({{1, 2, 3, 4, 5, 6}}))),
                           Fctl(1, 1, 1, 1, 0, 1, 1, 0, 0), Fdat(5, Deflate(Unfiltered({{7, 8, 9}}))),
                           Chunk("IEND", {})}));
  EXPECT_EQ(d.info, RG_OK);
  EXPECT_EQ(d.read, RG_E_CORRUPT);
}

}  // namespace
}  // namespace pngtest
