// Reading GIF files made by PIL, ImageMagick and exiftool (frames, records, metadata), the
// records of hand-built files, and hostile input.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <random>
#include <string>

#include "GifTestUtil.h"

using namespace giftest;

namespace {

// ---- a builder of small GIF files ----------------------------------------------------------------

struct GifBuilder {
  // The file's bytes so far; the tests also append raw blocks to it directly and decode it as it
  // stands.
  std::vector<uint8_t> b;
  void U8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
  // Little-endian, low byte first, as every 16-bit field of GIF is stored: 300 gives 0x2C then
  // 0x01.
  void U16(uint32_t v) { U8(v & 0xFF); U8(v >> 8); }
  void Bytes(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
  // Header and screen with a global table of 2^exponent entries (colour i = (i, 2i, 3i)).
  void Screen(uint32_t w, uint32_t h, uint32_t exponent, uint32_t background = 0) {
    Bytes("GIF89a");
    U16(w);
    U16(h);
    // Packed screen byte: bit 7 marks a global table, bits 4-6 and 0-2 hold exponent - 1. For
    // exponent 2 this is 0x80 | 0x10 | 0x01 = 0x91, a table of four entries; exponent 0 gives
    // 0x70, with no table written.
    U8(exponent ? (0x80 | (exponent - 1) << 4 | (exponent - 1)) : 0x70);
    // Background index, then a pixel aspect byte of 0.
    U8(background);
    U8(0);
    // Entries are cut to 8 bits by U8, so with exponent 8 the blue 3i wraps: entry 100 is (100,
    // 200, 44).
    for (uint32_t i = 0; exponent && i < (1u << exponent); ++i) {
      U8(i);
      U8(2 * i);
      U8(3 * i);
    }
  }
  void Control(uint8_t packed, uint32_t delay, uint8_t transparent) {
    // Graphic control extension: introducer, label, block size 4, the packed byte (bit 0
    // transparency, bit 1 user input, bits 2-4 disposal), the delay in hundredths, the transparent
    // index and the block terminator.
    U8(0x21); U8(0xF9); U8(4); U8(packed); U16(delay); U8(transparent); U8(0);
  }
  void Netscape(uint32_t loops) {
    // Application extension whose one sub-block is 3 bytes: the value 1, then the loop count,
    // little-endian.
    U8(0x21); U8(0xFF); U8(11); Bytes("NETSCAPE2.0"); U8(3); U8(1); U16(loops); U8(0);
  }
  // An image of w x h (descriptor sizes dw x dh) with the given indexes.
  void Image(uint32_t left, uint32_t top, uint32_t dw, uint32_t dh, const std::vector<uint8_t>& px,
             uint32_t codeSize = 2, uint8_t flags = 0) {
    // Image descriptor; in flags 0x80 adds a local table and 0x40 marks interlacing.
    U8(0x2C); U16(left); U16(top); U16(dw); U16(dh); U8(flags);
    // A local table holds 3 << (n + 1) bytes for size bits n: flags 0x81 give 12 bytes, four
    // entries. The values count down from 255 so they differ from the global table's.
    for (uint32_t i = 0; (flags & 0x80) && i < (3u << ((flags & 7) + 1)); ++i) U8(255 - i);
    // The buffer starts at the encoder's bound and is trimmed to the length it reports; px need
    // not hold dw x dh indexes, which lets a zero-sized descriptor carry the screen's pixels.
    std::vector<uint8_t> out(GifLzwBound(px.size()));
    out.resize(GifLzwEncode(out.data(), out.size(), px.data(), px.size(), codeSize));
    b.insert(b.end(), out.begin(), out.end());
  }
  void Trailer() { U8(0x3B); }
};

// Indexes (i * 7 + i / 5) % mod, always below mod: with mod 4 the first six are 0, 3, 2, 1, 0, 0.
std::vector<uint8_t> Ramp(size_t n, uint32_t mod) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 7 + i / 5) % mod);
  return v;
}

// ---- files of other tools ------------------------------------------------------------------------

// A three-frame PIL animation: frames cropped to their changed rectangle (offsets), transparency,
// delays, each disposal method, an endless loop.
const char kPilAnimation[] = R"(
import sys
from PIL import Image
fr = []
for i in range(3):
    im = Image.new('RGBA', (40, 30), (0, 0, 0, 0))
    for x in range(5 + i * 5, 20 + i * 5):
        for y in range(3 + i * 2, 20):
            im.putpixel((x, y), (255 * (i == 0), 90 + 60 * i, (x * 9) % 256, 255))
    fr.append(im)
fr[0].save(sys.argv[1], save_all=True, append_images=fr[1:], duration=[100, 200, 300], loop=0,
           disposal=[1, 2, 3])
)";

TEST(GifRead, PilAnimationFramesAndRecords) {
  const std::string py = Python();
  if (py.empty() || !HaveTool("convert-im6.q16")) GTEST_SKIP() << "PIL or ImageMagick missing";
  TempDir dir;
  // The script is written without the literal's closing NUL.
  WriteFileBytes(dir.Path("make.py"), std::vector<uint8_t>(kPilAnimation, kPilAnimation + sizeof(kPilAnimation) - 1));
  const std::string gif = dir.Path("anim.gif");
  ASSERT_TRUE(RunShell(py + " '" + dir.Path("make.py") + "' '" + gif + "'"));
  const Decoded d = DecodeFile(gif);
  ASSERT_EQ(d.info, RG_OK);
  ASSERT_EQ(d.read, RG_OK);
  ASSERT_EQ(d.frames.size(), 3u);
  EXPECT_EQ(d.compression, u"LZW");
  const int32_t delays[3] = {100, 200, 300};
  // The record counts disposal one lower than the file's field, so PIL's methods 1, 2 and 3 read
  // as 0, 1 and 2.
  const uint32_t disposals[3] = {0, 1, 2};
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Frame& f = d.frames[i];
    const Pam ref = MagickFrame(gif, i, dir.Path("f.pam"));
    ASSERT_TRUE(ref.ok);
    ASSERT_EQ(f.width, ref.width);
    ASSERT_EQ(f.height, ref.height);
    EXPECT_EQ(CountDiffs(f.bgra, ref.bgra, true), 0u);
    EXPECT_EQ(f.record.delay, delays[i]);
    EXPECT_EQ(f.record.disposal, disposals[i]);
    // PIL's loop=0 asks for endless play, which the record shows as 1.
    EXPECT_EQ(f.record.loop, 1);
  }
  // The first frame carries the canvas; the others their offsets (as ImageMagick reports them).
  EXPECT_EQ(d.frames[0].record.canvasWidth, 40u);
  EXPECT_EQ(d.frames[0].record.canvasHeight, 30u);
  EXPECT_EQ(d.frames[1].record.canvasWidth, 0u);
  // ImageMagick prints each frame's offset as "+X +Y"; the same text is built from our records and
  // compared whole.
  ASSERT_TRUE(RunShell("identify-im6.q16 -format '%X %Y\\n' '" + gif + "' > '" + dir.Path("o.txt") + "'"));
  const std::vector<uint8_t> o = ReadFileBytes(dir.Path("o.txt"));
  std::string expect;
  for (const Frame& f : d.frames)
  {
    char line[32];
    std::snprintf(line, sizeof(line), "+%d +%d\n", f.record.left, f.record.top);
    expect += line;
  }
  EXPECT_EQ(std::string(o.begin(), o.end()), expect);
}

// Single images of PIL and ImageMagick: interlaced and plain, 2 to 256 colours, grey, local
// colour tables, a comment in one or several sub-blocks.
TEST(GifRead, ToolImagesMatchImageMagick) {
  const std::string py = Python();
  if (py.empty() || !HaveTool("convert-im6.q16")) GTEST_SKIP() << "PIL or ImageMagick missing";
  TempDir dir;
  const std::string script = R"(
import sys
from PIL import Image
d = sys.argv[1]
im = Image.new('RGB', (64, 48))
for y in range(48):
    for x in range(64):
        im.putpixel((x, y), ((x * 4) % 256, (y * 5) % 256, (x * y) % 256))
p = im.quantize(256)
p.save(d + '/p256i.gif')                      # interlaced (PIL's default for this size)
p.save(d + '/p256.gif', interlace=False)
im.quantize(2).save(d + '/p2.gif', comment=b'x' * 600)
im.convert('L').save(d + '/grey.gif')
im.crop((0, 0, 10, 7)).quantize(16).save(d + '/small.gif')
)";
  WriteFileBytes(dir.Path("make.py"), std::vector<uint8_t>(script.begin(), script.end()));
  // The directory itself is passed, and the script appends each file name to it.
  ASSERT_TRUE(RunShell(py + " '" + dir.Path("make.py") + "' '" + dir.Path("") + "'"));
  // ImageMagick: an animation with a local table per frame, interlaced, looping once, with a
  // comment.
  ASSERT_TRUE(RunShell("convert-im6.q16 -comment 'made here' -delay 7 -size 30x20 "
                       "gradient:red-yellow -size 30x20 gradient:blue-green -loop 1 -interlace GIF '" +
                       dir.Path("im.gif") + "'"));
  struct Case {
    const char* file;
    uint32_t frames;
  };
  for (const Case& c : {Case{"p256i.gif", 1}, Case{"p256.gif", 1}, Case{"p2.gif", 1},
                        Case{"grey.gif", 1}, Case{"small.gif", 1}, Case{"im.gif", 2}}) {
    SCOPED_TRACE(c.file);
    const std::string gif = dir.Path(c.file);
    const Decoded d = DecodeFile(gif);
    ASSERT_EQ(d.read, RG_OK);
    ASSERT_EQ(d.frames.size(), c.frames);
    for (uint32_t i = 0; i < c.frames; ++i) {
      const Pam ref = MagickFrame(gif, i, dir.Path("f.pam"));
      ASSERT_TRUE(ref.ok);
      ASSERT_EQ(d.frames[i].width, ref.width);
      EXPECT_EQ(CountDiffs(d.frames[i].bgra, ref.bgra, true), 0u) << "frame " << i;
    }
  }
  const Decoded p2 = DecodeFile(dir.Path("p2.gif"));
  EXPECT_EQ(p2.comment, std::u16string(600, u'x'));  // joined from three sub-blocks
  const Decoded im = DecodeFile(dir.Path("im.gif"));
  EXPECT_EQ(im.comment, u"made here");
  ASSERT_EQ(im.frames.size(), 2u);
  // Delays are kept in milliseconds: 7 hundredths become 70.
  EXPECT_EQ(im.frames[0].record.delay, 70);
  EXPECT_EQ(im.frames[0].record.loop, 0);  // loop count 1: played once
}

TEST(GifRead, XmpPacketOfExiftool) {
  if (!HaveTool("exiftool") || !HaveTool("convert-im6.q16")) GTEST_SKIP() << "tools missing";
  TempDir dir;
  const std::string gif = dir.Path("x.gif");
  ASSERT_TRUE(RunShell("convert-im6.q16 -size 8x8 xc:red '" + gif + "'"));
  ASSERT_TRUE(RunShell("exiftool -overwrite_original -XMP-dc:Title='Harbour at dusk' "
                       "-XMP-dc:Description='Boats' '" + gif + "'"));
  const Decoded d = DecodeFile(gif);
  ASSERT_EQ(d.read, RG_OK);
  EXPECT_EQ(d.title, u"Harbour at dusk");
  EXPECT_EQ(d.comment, u"Boats");
  ASSERT_EQ(d.frames.size(), 1u);
  // BGRA packed as a 32-bit value: alpha in the top byte and red in bits 16-23, so opaque red is
  // 0xFFFF0000.
  EXPECT_EQ(d.frames[0].bgra[0], 0xFFFF0000u);
}

// XMP packets split into real sub-blocks are joined; a second packet replaces only the fields it
// has, and the first packet's fields stay readable (they point into its joined copy).
TEST(GifRead, SeveralXmpPacketsInSubBlocks) {
  // Builds an application extension with the 11-byte identifier "XMP DataXMP" and the packet body
  // in sub-blocks, each led by its length, then the zero terminator.
  const auto packet = [](const std::string& body) {
    std::vector<uint8_t> ext = {0x21, 0xFF, 11};
    const std::string id = "XMP DataXMP";
    ext.insert(ext.end(), id.begin(), id.end());
    const std::string xmp =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
        "xmlns:dc='http://purl.org/dc/elements/1.1/'>" + body +
        "</rdf:Description></rdf:RDF></x:xmpmeta>";
    // Sub-blocks of 40 bytes force the reader to join several of them before parsing.
    for (size_t at = 0; at < xmp.size(); at += 40) {
      const size_t n = std::min<size_t>(40, xmp.size() - at);
      ext.push_back(static_cast<uint8_t>(n));
      ext.insert(ext.end(), xmp.begin() + at, xmp.begin() + at + n);
    }
    ext.push_back(0);
    return ext;
  };
  GifBuilder g;
  g.Screen(2, 2, 1);
  const std::vector<uint8_t> first = packet(
      "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Harbour</rdf:li></rdf:Alt></dc:title>");
  const std::vector<uint8_t> second = packet(
      "<dc:description><rdf:Alt><rdf:li xml:lang='x-default'>Boats</rdf:li></rdf:Alt>"
      "</dc:description>");
  g.b.insert(g.b.end(), first.begin(), first.end());
  g.b.insert(g.b.end(), second.begin(), second.end());
  g.Image(0, 0, 2, 2, {0, 1, 1, 0});
  g.Trailer();
  const Decoded d = Decode(g.b);
  ASSERT_EQ(d.read, RG_OK);
  // The title comes from the first packet only, which is why it must survive the second packet
  // being read.
  EXPECT_EQ(d.title, u"Harbour");
  EXPECT_EQ(d.comment, u"Boats");
}

// ---- records of hand-built files -----------------------------------------------------------------

TEST(GifRead, ControlAndLoopRecords) {
  struct Case {
    const char* name;
    uint8_t control;    // graphic control packed byte
    uint32_t delay;     // hundredths
    int32_t loops;      // -1: no looping extension
    int32_t wantDelay;
    uint32_t wantDisposal;
    uint8_t wantLoop;
  };
  // Expected values as the cases show them: the delay is in milliseconds (4 hundredths give 40)
  // and -1 when user input is set, and loop is 1 for a count of 0 or 2 but 0 for a count of 1 or
  // no extension.
  const Case cases[] = {
      {"userInput", 0x02, 50, -1, -1, 0, 0},
      {"loopOnce", 0x00, 4, 1, 40, 0, 0},
      {"loopForever", 0x04, 4, 0, 40, 0, 1},
      {"loopTwice", 0x08, 0, 2, 0, 1, 1},
      {"restorePrevious", 0x0C, 1, -1, 10, 2, 0},
      {"reservedDisposal", 0x10, 1, -1, 10, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GifBuilder g;
    g.Screen(4, 4, 2);
    // A negative loops value leaves the looping extension out.
    if (c.loops >= 0) g.Netscape(static_cast<uint32_t>(c.loops));
    g.Control(c.control, c.delay, 0);
    g.Image(0, 0, 4, 4, Ramp(16, 4));
    // A second, offset frame without a control extension of its own.
    g.Image(1, 1, 2, 2, Ramp(4, 4));
    g.Trailer();
    const Decoded d = Decode(g.b);
    ASSERT_EQ(d.read, RG_OK);
    ASSERT_EQ(d.frames.size(), 2u);
    EXPECT_EQ(d.frames[0].record.delay, c.wantDelay);
    EXPECT_EQ(d.frames[0].record.disposal, c.wantDisposal);
    EXPECT_EQ(d.frames[0].record.loop, c.wantLoop);
    EXPECT_EQ(d.frames[1].record.loop, c.wantLoop);  // inherited
    EXPECT_EQ(d.frames[1].record.delay, 0);          // no control of its own
    EXPECT_EQ(d.frames[1].record.left, 1);
  }
}

TEST(GifRead, ZeroSizedDescriptorTakesScreenSize) {
  GifBuilder g;
  g.Screen(5, 3, 2);
  // A 0 x 0 descriptor over a 5 x 3 screen, with the 15 indexes the screen's size needs.
  g.Image(0, 0, 0, 0, Ramp(15, 4));
  g.Trailer();
  const Decoded d = Decode(g.b);
  ASSERT_EQ(d.read, RG_OK);
  ASSERT_EQ(d.frames.size(), 1u);
  EXPECT_EQ(d.frames[0].width, 5u);
  EXPECT_EQ(d.frames[0].height, 3u);
  EXPECT_EQ(d.frames[0].indexes, Ramp(15, 4));
}

TEST(GifRead, TransparencyAndBackground) {
  struct Case {
    const char* name;
    uint32_t background;
    uint8_t control;
    uint8_t transparent;
    uint32_t wantBackground;
  };
  // Entry i of the builder's table is (i, 2i, 3i): BGRA 3i | 2i << 8 | i << 16.
  const Case cases[] = {
      {"opaque", 2, 0x00, 0, 0xFF000000u | 6 | 4 << 8 | 2 << 16},
      {"transparentBackground", 3, 0x01, 3, 9 | 6 << 8 | 3 << 16},
      {"otherTransparent", 3, 0x01, 1, 0xFF000000u | 9 | 6 << 8 | 3 << 16},
      {"indexZeroWithTransparency", 0, 0x01, 2, 0},
      {"outsideTable", 9, 0x00, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GifBuilder g;
    g.Screen(4, 1, 2, c.background);
    g.Control(c.control, 0, c.transparent);
    g.Image(0, 0, 4, 1, {0, 1, 2, 3});
    g.Trailer();
    const Decoded d = Decode(g.b);
    ASSERT_EQ(d.read, RG_OK);
    ASSERT_EQ(d.frames.size(), 1u);
    // Per the cases, the background is opaque unless its index is the transparent one; an index of
    // 9, past the four entries of the table, gives 0.
    EXPECT_EQ(d.frames[0].record.background, c.wantBackground);
    EXPECT_EQ(d.frames[0].record.blend, c.control & 1);
    for (uint32_t i = 0; i < 4; ++i)
      EXPECT_EQ(d.frames[0].bgra[i] >> 24, (c.control & 1) && i == c.transparent ? 0u : 255u);
  }
}

TEST(GifRead, FailuresAndTruncation) {
  GifBuilder good;
  good.Screen(6, 6, 3);
  good.Image(0, 0, 6, 6, Ramp(36, 8), 3);
  good.Trailer();
  {
    std::vector<uint8_t> b = good.b;
    // Breaking the "GIF" signature makes the probe refuse the file.
    b[2] = 'X';
    EXPECT_EQ(Decode(b).probe, RG_E_UNKNOWNFORMAT);
    // 13 bytes hold the header and the screen descriptor but none of the global table; the probe
    // refuses these too.
    EXPECT_EQ(Decode(std::vector<uint8_t>(good.b.begin(), good.b.begin() + 13)).probe,
              RG_E_UNKNOWNFORMAT);
  }
  {
    GifBuilder g;  // no image at all
    g.Screen(6, 6, 3);
    g.Trailer();
    EXPECT_EQ(Decode(g.b).info, RG_E_CORRUPT);
  }
  {
    GifBuilder g;  // an unknown block
    g.Screen(6, 6, 3);
    // 0x99 is none of the block introducers 0x21, 0x2C and 0x3B.
    g.U8(0x99);
    g.Trailer();
    EXPECT_EQ(Decode(g.b).info, RG_E_CORRUPT);
  }
  {
    // A file cut inside its pixel data is damaged; the rows it has are kept, and right.
    GifBuilder g;
    // 256 colours and code size 8, so random indexes use the whole table.
    g.Screen(40, 40, 8);
    std::mt19937 rng(3);
    std::vector<uint8_t> px(1600);
    for (uint8_t& v : px) v = rng() % 256;
    g.Image(0, 0, 40, 40, px, 8);
    // Random indexes compress poorly, so cutting 700 bytes from the end still leaves at least the
    // first ten rows; no trailer remains.
    std::vector<uint8_t> cut(g.b.begin(), g.b.end() - 700);
    const Decoded d = Decode(cut);
    ASSERT_EQ(d.read, RG_E_CORRUPT);
    ASSERT_EQ(d.frames.size(), 1u);
    // The first 400 indexes, ten rows of 40, must come back unchanged.
    EXPECT_EQ(std::vector<uint8_t>(d.frames[0].indexes.begin(), d.frames[0].indexes.begin() + 400),
              std::vector<uint8_t>(px.begin(), px.begin() + 400));
  }
}

// Every prefix and random corruptions of a two-frame file: no crash, no read outside the file,
// and only the documented results.
TEST(GifRead, HostileFilesEndCleanly) {
  GifBuilder g;
  g.Screen(12, 9, 4);
  g.Netscape(0);
  g.Control(0x05, 3, 2);
  // Interlaced, with code size 4 for the 16 colours of the global table.
  g.Image(0, 0, 12, 9, Ramp(108, 16), 4, 0x40);
  // A comment extension between the two frames.
  g.b.insert(g.b.end(), {0x21, 0xFE, 3, 'a', 'b', 'c', 0});
  g.Image(2, 2, 5, 4, Ramp(20, 4), 2, 0x81);  // with a local table of 4 entries
  g.Trailer();
  const std::vector<uint8_t> base = g.b;
  // Prefixes start one byte past the 13 of header and screen that the probe refuses, so only OK or
  // corrupt may come back.
  for (size_t n = 14; n < base.size(); ++n) {
    const Decoded d = Decode(std::vector<uint8_t>(base.begin(), base.begin() + n));
    EXPECT_TRUE(d.info == RG_OK || d.info == RG_E_CORRUPT) << n;
  }
  std::mt19937 rng(11);
  for (int k = 0; k < 400; ++k) {
    std::vector<uint8_t> b = base;
    const int edits = 1 + rng() % 6;
    // Edits fall only past the first 13 bytes; the fixed seed makes the 400 corruptions the same
    // on every run.
    for (int e = 0; e < edits; ++e) b[13 + rng() % (b.size() - 13)] = static_cast<uint8_t>(rng());
    const Decoded d = Decode(b);
    EXPECT_TRUE(d.info == RG_OK || d.info == RG_E_CORRUPT || d.info == RG_E_UNKNOWNFORMAT) << k;
  }
}

// ---- the LZW coder -------------------------------------------------------------------------------

TEST(GifLzw, RoundTripsAcrossTableResets) {
  std::mt19937 rng(5);
  for (uint32_t codeSize = 2; codeSize <= 8; ++codeSize) {
    // 4095 is the largest code GIF's 12-bit LZW can carry, and 70000 indexes fill the code table
    // more than once, so the encoder must reset it.
    for (size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{4095}, size_t{70000}}) {
      SCOPED_TRACE(testing::Message() << codeSize << "/" << count);
      std::vector<uint8_t> px(count);
      // Runs and noise: long strings as well as many new codes.
      for (size_t i = 0; i < count; ++i)
        px[i] = static_cast<uint8_t>((rng() % 3 ? px[i ? i - 1 : 0] : rng()) & ((1u << codeSize) - 1));
      std::vector<uint8_t> out(GifLzwBound(count));
      const size_t n = GifLzwEncode(out.data(), out.size(), px.data(), count, codeSize);
      ASSERT_GT(n, 0u);
      // One extra byte filled with 0xEE is a sentinel: it must still be 0xEE after decoding, so
      // the decoder wrote no more than count indexes.
      std::vector<uint8_t> back(count + 1, 0xEE);
      EXPECT_EQ(GifLzwDecode(back.data(), count, out.data(), n), count);
      EXPECT_TRUE(std::equal(px.begin(), px.end(), back.begin()));
      EXPECT_EQ(back[count], 0xEE);
    }
  }
}

TEST(GifLzw, DecoderStaysInsideItsBuffers) {
  std::mt19937 rng(9);
  for (int k = 0; k < 2000; ++k) {
    std::vector<uint8_t> data(1 + rng() % 300);
    for (uint8_t& v : data) v = static_cast<uint8_t>(rng());
    // The first byte is kept to 0 through 13, while the other bytes stay fully random.
    data[0] = static_cast<uint8_t>(rng() % 14);
    // The output may be empty; the decoder must report no more indexes than the buffer holds.
    std::vector<uint8_t> out(rng() % 500);
    EXPECT_LE(GifLzwDecode(out.data(), out.size(), data.data(), data.size()), out.size());
  }
}

}  // namespace
