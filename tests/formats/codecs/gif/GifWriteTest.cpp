// Writing GIF files: single images and animations read back by ImageMagick, PIL and our reader
// with equal pixels, and the layout details the format promises (version, code size, tables,
// control blocks, looping, comment).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "GifTestUtil.h"

using namespace giftest;

namespace {

// What a walk over a written file finds.
struct Layout {
  std::string version;
  uint32_t screenWidth = 0, screenHeight = 0;
  uint8_t screenFlags = 0, background = 0;
  bool netscape = false;
  // The value 0xFFFFFFFF stays only when no NETSCAPE2.0 block is found.
  uint32_t loopCount = 0xFFFFFFFF;
  std::string comment;
  std::vector<uint8_t> controls;      // packed byte of each graphic control
  std::vector<uint32_t> delays;       // their delays
  std::vector<uint8_t> transparent;   // their transparent index
  std::vector<uint8_t> imageFlags;    // packed byte of each image descriptor
  std::vector<uint8_t> codeSizes;
  // This is true only when 0x3B is the file's last byte.
  bool trailer = false;
};

Layout Walk(const std::vector<uint8_t>& f) {
  Layout l;
  // A file shorter than the header and logical screen gives an empty version, so every version
  // check fails.
  if (f.size() < 13) return l;
  l.version.assign(f.begin(), f.begin() + 6);
  l.screenWidth = f[6] | f[7] << 8;
  l.screenHeight = f[8] | f[9] << 8;
  l.screenFlags = f[10];
  l.background = f[11];
  size_t p = 13;
  // A colour table holds 2^(n+1) entries of 3 bytes each, where n is the low three flag bits; n =
  // 7 gives 3 << 8 = 768 bytes.
  if (f[10] & 0x80) p += 3u << ((f[10] & 7) + 1);
  // Data follows as sub-blocks, each led by a length byte and the run ended by a zero byte. The
  // final ++p steps past that terminator, and collect receives the payloads joined together.
  auto skipBlocks = [&](std::string* collect) {
    while (p < f.size() && f[p] != 0) {
      if (collect) collect->append(f.begin() + p + 1, f.begin() + p + 1 + f[p]);
      p += 1 + f[p];
    }
    ++p;
  };
  while (p < f.size()) {
    const uint8_t b = f[p++];
    if (b == 0x3B) {
      l.trailer = p == f.size();
      break;
    }
    if (b == 0x21) {
      const uint8_t label = f[p++];
      std::string data;
      skipBlocks(&data);
      // A graphic control carries four bytes: the packed byte, the delay in little-endian
      // hundredths, and the transparent index.
      if (label == 0xF9 && data.size() == 4) {
        l.controls.push_back(static_cast<uint8_t>(data[0]));
        l.delays.push_back(static_cast<uint8_t>(data[1]) | static_cast<uint8_t>(data[2]) << 8);
        l.transparent.push_back(static_cast<uint8_t>(data[3]));
      } else if (label == 0xFE) {
        // If a file has several comment blocks, only the last one is kept.
        l.comment = data;
      } else if (label == 0xFF && data.compare(0, 11, "NETSCAPE2.0") == 0 && data.size() == 14) {
        l.netscape = true;
        // The 11-byte identifier is joined with the 3-byte sub-block (1, low, high), which makes
        // 14 bytes with the loop count at offsets 12 and 13.
        l.loopCount = static_cast<uint8_t>(data[12]) | static_cast<uint8_t>(data[13]) << 8;
      }
    } else if (b == 0x2C) {
      // The descriptor holds left, top, width and height as two bytes each, followed by the packed
      // byte at offset 8.
      const uint8_t flags = f[p + 8];
      l.imageFlags.push_back(flags);
      p += 9;
      if (flags & 0x80) p += 3u << ((flags & 7) + 1);
      // The LZW minimum code size byte comes before the image's data sub-blocks.
      l.codeSizes.push_back(f[p++]);
      skipBlocks(nullptr);
    } else {
      // Any other byte stops the walk and leaves trailer false.
      break;
    }
  }
  return l;
}

std::vector<uint32_t> Palette(uint32_t n, uint32_t seed) {
  std::vector<uint32_t> p(n);
  std::mt19937 rng(seed);
  // Every entry is opaque, and the same seed always gives the same palette.
  for (uint32_t i = 0; i < n; ++i) p[i] = (rng() & 0xFFFFFF) | 0xFF000000u;
  return p;
}

std::vector<uint8_t> Indexes(uint32_t w, uint32_t h, uint32_t colours, uint32_t seed) {
  std::vector<uint8_t> v(static_cast<size_t>(w) * h);
  std::mt19937 rng(seed);
  // Positions whose remainder modulo 11 is below 4 repeat the previous index, which gives the
  // encoder runs. Position 0 always draws a random index below colours.
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<uint8_t>(i % 11 < 4 && i ? v[i - 1] : rng() % colours);
  return v;
}

std::vector<uint32_t> Colours(const std::vector<uint8_t>& idx, const std::vector<uint32_t>& pal) {
  std::vector<uint32_t> out;
  // The expected BGRA of an image is each of its indexes looked up in the palette.
  for (uint8_t i : idx) out.push_back(pal[i]);
  return out;
}

// PIL's view of a file: frame count, loop, first frame as RGBA, per-frame durations and
// disposal, the comment.
struct PilView {
  bool ok = false;
  std::string text;  // key=value lines
  std::vector<uint32_t> first;
};

PilView ReadWithPil(const TempDir& dir, const std::string& gif) {
  PilView v;
  const std::string py = Python();
  // Without Python with PIL, ok stays false and callers skip every PIL check.
  if (py.empty()) return v;
  // The first frame is saved as RGBA before the loop seeks through the frames, and each frame's
  // duration and disposal follow as frameN=... lines.
  const std::string script = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
out = open(sys.argv[2], 'w')
out.write('frames=%d\n' % im.n_frames)
out.write('loop=%s\n' % im.info.get('loop'))
out.write('comment=%s\n' % im.info.get('comment', b'').decode('latin-1'))
out.write('transparency=%s\n' % im.info.get('transparency'))
out.write('version=%s\n' % im.info.get('version', b'').decode('latin-1'))
open(sys.argv[3], 'wb').write(im.convert('RGBA').tobytes())
for i in range(im.n_frames):
    im.seek(i)
    out.write('frame%d=%s,%s\n' % (i, im.info.get('duration'), getattr(im, 'disposal_method', None)))
)";
  WriteFileBytes(dir.Path("pil.py"), std::vector<uint8_t>(script.begin(), script.end()));
  if (!RunShell(py + " '" + dir.Path("pil.py") + "' '" + gif + "' '" + dir.Path("pil.txt") +
                "' '" + dir.Path("pil.raw") + "'"))
    return v;
  const std::vector<uint8_t> t = ReadFileBytes(dir.Path("pil.txt"));
  v.text.assign(t.begin(), t.end());
  const std::vector<uint8_t> raw = ReadFileBytes(dir.Path("pil.raw"));
  // PIL writes the bytes R, G, B, A; they are repacked so that B lands in bits 0-7 and R in bits
  // 16-23.
  for (size_t i = 0; i + 3 < raw.size(); i += 4)
    v.first.push_back(raw[i + 2] | raw[i + 1] << 8 | raw[i] << 16 | uint32_t{raw[i + 3]} << 24);
  v.ok = true;
  return v;
}

bool HasLine(const std::string& text, const std::string& line) {
  // The trailing newline keeps frames=1 from matching a line such as frames=12.
  return text.find(line + "\n") != std::string::npos;
}

struct SingleCase {
  const char* name;
  uint32_t width, height, colours;
  const char16_t* option;
  bool transparentEntry;  // entry 1 gets alpha 0
};

TEST(GifWrite, SingleImagesReadBackEqual) {
  // The cases cover two colours, a 1x1 picture, all 256 entries, and sides of 65535 with and
  // without interlacing and transparency.
  const SingleCase cases[] = {
      {"twoColours", 13, 7, 2, u"Normal", false},
      {"oneByOne", 1, 1, 16, u"Normal", false},
      {"fullPaletteInterlaced", 300, 200, 256, u"Interlaced", false},
      {"fullPalette", 257, 31, 256, u"Normal", false},
      {"transparent", 40, 21, 5, u"Interlaced", true},
      // The largest sides the format holds, with all 256 entries and a transparent one.
      {"oneByOneTwoColoursTransparent", 1, 1, 2, u"Interlaced", true},
      {"widestTransparent", 65535, 1, 256, u"Normal", true},
      {"tallestInterlacedTransparent", 1, 65535, 256, u"Interlaced", true},
  };
  const bool magick = HaveTool("convert-im6.q16");
  for (const SingleCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The palette is seeded with the width and the indexes with the height, so each case gets
    // different data.
    std::vector<uint32_t> pal = Palette(c.colours, c.width);
    if (c.transparentEntry) pal[1] &= 0x00FFFFFF;
    // Every palette entry is used, so the writer keeps the palette as it is.
    std::vector<uint8_t> idx = Indexes(c.width, c.height, c.colours, c.height);
    // The first pixels take the indexes 0 to colours-1, as far as the picture has pixels.
    for (uint32_t i = 0; i < c.colours && i < idx.size(); ++i) idx[i] = static_cast<uint8_t>(i);
    rgImage* image = MakeClut(c.width, c.height, idx, pal);
    ASSERT_NE(image, nullptr);
    const std::string gif = dir.Path("out.gif");
    uint32_t bits = 0;
    ASSERT_EQ(WriteGif(image, gif, c.option, 0xFF, &bits), RG_OK);
    image->Release();
    const std::vector<uint32_t> want = Colours(idx, pal);

    const Layout l = Walk(ReadFileBytes(gif));
    // Only a transparent entry needs a graphic control extension, and only that case raises the
    // version to GIF89a.
    EXPECT_EQ(l.version, c.transparentEntry ? "GIF89a" : "GIF87a");
    EXPECT_TRUE(l.trailer);
    ASSERT_EQ(l.imageFlags.size(), 1u);
    EXPECT_EQ((l.imageFlags[0] & 0x40) != 0, std::u16string(c.option) == u"Interlaced");
    EXPECT_EQ(l.imageFlags[0] & 0x80, 0);  // the global table only
    // The code size is never below 2, so a writer reporting 1 bit per pixel must store 2.
    EXPECT_EQ(l.codeSizes[0], bits < 2 ? 2u : bits);
    EXPECT_EQ(l.controls.size(), c.transparentEntry ? 1u : 0u);  // no extension without need
    EXPECT_FALSE(l.netscape);
    if (c.colours == 2) {
      EXPECT_EQ(l.codeSizes[0], 2u);
    }

    const Decoded d = DecodeFile(gif);
    ASSERT_EQ(d.read, RG_OK);
    ASSERT_EQ(d.frames.size(), 1u);
    // The reader must return every pixel exactly, alpha included.
    EXPECT_EQ(CountDiffs(d.frames[0].bgra, want, true), 0u);
    // ImageMagick's usual resource policy refuses sides above 16384 pixels.
    if (magick && c.width <= 16384 && c.height <= 16384) {
      const Pam ref = MagickFrame(gif, 0, dir.Path("f.pam"));
      ASSERT_TRUE(ref.ok);
      EXPECT_EQ(CountDiffs(ref.bgra, want, true), 0u);
    }
    const PilView pil = ReadWithPil(dir, gif);
    if (pil.ok) {
      EXPECT_TRUE(HasLine(pil.text, "frames=1"));
      EXPECT_EQ(CountDiffs(pil.first, want, true), 0u);
      if (c.transparentEntry) {
        EXPECT_TRUE(HasLine(pil.text, "transparency=1"));
      }
    }
  }
}

TEST(GifWrite, AnimationReadsBackWithTimingTablesAndLoop) {
  TempDir dir;
  const std::vector<uint32_t> shared = Palette(16, 1);
  std::vector<uint32_t> other = Palette(16, 2);
  // Only the last frame's palette differs and has a clear entry, so only that frame should get a
  // local table and transparency.
  other[3] = 0x00000000;  // transparent in the last frame only
  FrameRecord r0{}, r1{}, r2{};
  r0.canvasWidth = 30;
  r0.canvasHeight = 25;
  r0.delay = 100;
  // Every record has loop set to 1, and the file is expected to store a NETSCAPE loop count of 0.
  r0.loop = 1;
  r0.disposal = 0;
  r1.left = 4;
  r1.top = 3;
  r1.delay = -1;     // waits for the user
  r1.disposal = 1;   // restore background
  r1.loop = 1;
  r2.left = 10;
  r2.top = 12;
  // Delays are in milliseconds and are stored in hundredths: 100 is written as 10 and read back as
  // 100, and 254 is written as 25 and read back as 250.
  r2.delay = 254;    // 25 hundredths after rounding
  r2.disposal = 2;   // restore previous
  r2.loop = 1;
  const std::vector<uint8_t> i0 = Indexes(30, 25, 16, 1), i1 = Indexes(12, 9, 16, 2),
                             i2 = Indexes(20, 13, 16, 3);
  std::vector<uint8_t> i0all = i0;
  // The first 16 pixels use each of the 16 shared entries.
  for (uint8_t k = 0; k < 16; ++k) i0all[k] = k;
  rgImage* head = Chain({MakeClut(30, 25, i0all, shared, &r0), MakeClut(12, 9, i1, shared, &r1),
                         MakeClut(20, 13, i2, other, &r2)});
  ASSERT_NE(head, nullptr);
  // The é has to be written as the single byte 0xE9, which the layout check below expects.
  head->GetTextInfo()->Set(TF_COMMENT, u"three frames \u00e9");
  const std::string gif = dir.Path("anim.gif");
  ASSERT_EQ(WriteGif(head, gif, u"Normal"), RG_OK);
  head->Release();

  const Layout l = Walk(ReadFileBytes(gif));
  EXPECT_EQ(l.version, "GIF89a");
  EXPECT_EQ(l.screenWidth, 30u);
  EXPECT_TRUE(l.netscape);
  EXPECT_EQ(l.loopCount, 0u);
  EXPECT_EQ(l.comment, "three frames \xe9");
  ASSERT_EQ(l.imageFlags.size(), 3u);
  EXPECT_EQ(l.imageFlags[0] & 0x80, 0);
  EXPECT_EQ(l.imageFlags[1] & 0x80, 0);     // same palette: no table of its own
  EXPECT_EQ(l.imageFlags[2] & 0x80, 0x80);  // other colours and transparency: a local table
  ASSERT_EQ(l.controls.size(), 3u);
  // The disposal sits in bits 2-4, user input in bit 1 and transparency in bit 0. Record disposal
  // n is written as n+1, so disposal 0 gives 1 << 2.
  EXPECT_EQ(l.controls[0], 1 << 2);
  EXPECT_EQ(l.controls[1], 2 << 2 | 2);     // restore background, user input
  EXPECT_EQ(l.controls[2], 3 << 2 | 1);     // restore previous, transparency
  EXPECT_EQ(l.delays[0], 10u);
  EXPECT_EQ(l.delays[2], 25u);
  EXPECT_EQ(l.transparent[2], 3u);

  // Our reader gives the records back.
  const Decoded d = DecodeFile(gif);
  ASSERT_EQ(d.read, RG_OK);
  ASSERT_EQ(d.frames.size(), 3u);
  EXPECT_EQ(d.comment, u"three frames \u00e9");
  // The delay of -1 comes back from the user-input flag, and 254 comes back as 250.
  const int32_t delays[3] = {100, -1, 250};
  const uint32_t disposals[3] = {0, 1, 2};
  const int32_t lefts[3] = {0, 4, 10};
  const std::vector<uint32_t> want[3] = {Colours(i0all, shared), Colours(i1, shared),
                                         Colours(i2, other)};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d.frames[i].record.delay, delays[i]);
    EXPECT_EQ(d.frames[i].record.disposal, disposals[i]);
    EXPECT_EQ(d.frames[i].record.left, lefts[i]);
    EXPECT_EQ(d.frames[i].record.loop, 1);
    EXPECT_EQ(CountDiffs(d.frames[i].bgra, want[i], true), 0u);
    if (HaveTool("convert-im6.q16")) {
      const Pam ref = MagickFrame(gif, static_cast<uint32_t>(i), dir.Path("f.pam"));
      ASSERT_TRUE(ref.ok);
      EXPECT_EQ(CountDiffs(ref.bgra, want[i], true), 0u);
    }
  }
  const PilView pil = ReadWithPil(dir, gif);
  if (pil.ok) {
    EXPECT_TRUE(HasLine(pil.text, "frames=3")) << pil.text;
    EXPECT_TRUE(HasLine(pil.text, "loop=0")) << pil.text;
    // PIL reports the packed disposal values: 1 for frame 0 and 3 for frame 2.
    EXPECT_TRUE(HasLine(pil.text, "frame0=100,1")) << pil.text;
    EXPECT_TRUE(HasLine(pil.text, "frame2=250,3")) << pil.text;
    EXPECT_EQ(CountDiffs(pil.first, want[0], true), 0u);
  }
}


// The screen's background index: the visible entry nearest to the frame record's background, or
// the first clear entry for a clear background; the reader gives the colour back.
TEST(GifWrite, BackgroundIndex) {
  struct Case {
    const char* name;
    int32_t clearEntry;   // entry given alpha 0, or -1
    uint32_t background;  // frame record background (BGRA)
    uint32_t want;
  };
  std::vector<uint32_t> pal = Palette(8, 9);
  // nearOfFive flips the lowest bit of each colour byte of entry 5, so entry 5 is still the
  // nearest. clearBackground gives an alpha 0 background, which should pick the clear entry 4. In
  // the last case, 9 is not an index: it stands for any visible entry other than the cleared entry
  // 2, even though the background is exactly entry 2's colour.
  const Case cases[] = {
      {"firstEntryExact", -1, pal[0], 0},
      {"seventhEntryExact", -1, pal[7], 7},
      {"nearOfFive", -1, pal[5] ^ 0x010101u, 5},
      {"clearBackground", 4, pal[3] & 0x00FFFFFF, 4},
      {"transparentEntryNotTaken", 2, pal[2], 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<uint32_t> p = pal;
    if (c.clearEntry >= 0) p[static_cast<size_t>(c.clearEntry)] &= 0x00FFFFFF;
    FrameRecord record{};
    record.background = c.background;
    std::vector<uint8_t> idx(16);
    // The indexes cycle 0 to 7, so all eight entries are used.
    for (uint8_t i = 0; i < 16; ++i) idx[i] = i % 8;
    rgImage* image = MakeClut(4, 4, idx, p, &record);
    ASSERT_EQ(WriteGif(image, dir.Path("b.gif"), u"Normal"), RG_OK);
    image->Release();
    const Layout l = Walk(ReadFileBytes(dir.Path("b.gif")));
    if (c.want < 8) {
      EXPECT_EQ(l.background, c.want);
    } else {
      EXPECT_NE(l.background, 2);  // some visible entry, not the transparent one
      EXPECT_NE(p[l.background] >> 24, 0u);
    }
    const Decoded d = DecodeFile(dir.Path("b.gif"));
    ASSERT_EQ(d.frames.size(), 1u);
    // The background colour is only compared when the palette has no clear entry.
    if (c.clearEntry < 0) {
      EXPECT_EQ(d.frames[0].record.background, p[l.background]);
    }
  }
}

// The signature says GIF89a whenever the file holds any extension block: a comment (from the
// comment, author or copyright field) or a graphic control for transparency; a plain single
// picture stays GIF87a. PIL and exiftool report the version, ImageMagick and PIL the comment.
TEST(GifWrite, VersionFollowsTheExtensionsWritten) {
  struct Case {
    const char* name;
    TextField field;
    const char16_t* text;  // null: no text
    bool transparentEntry;
    const char* version;
    const char* comment;  // as written, Windows-1252
  } cases[] = {
      {"plain", TF_COMMENT, nullptr, false, "GIF87a", ""},
      {"comment", TF_COMMENT, u"a note", false, "GIF89a", "a note"},
      {"author only", TF_AUTHOR, u"Ann Author", false, "GIF89a", "Ann Author"},
      {"copyright only", TF_COPYRIGHT, u"(c) us", false, "GIF89a", "(c) us"},
      {"empty comment", TF_COMMENT, u"", false, "GIF87a", ""},
      {"transparency", TF_COMMENT, nullptr, true, "GIF89a", ""},
  };
  const bool magick = HaveTool("convert-im6.q16");
  const bool exiftool = HaveTool("exiftool");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<uint32_t> pal = Palette(4, 3);
    if (c.transparentEntry) pal[2] &= 0x00FFFFFF;
    std::vector<uint8_t> idx = Indexes(9, 5, 4, 4);
    // All four entries are used.
    for (uint8_t i = 0; i < 4; ++i) idx[i] = i;
    rgImage* image = MakeClut(9, 5, idx, pal);
    ASSERT_NE(image, nullptr);
    if (c.text) image->GetTextInfo()->Set(c.field, c.text);
    const std::string gif = dir.Path("v.gif");
    ASSERT_EQ(WriteGif(image, gif, u"Normal"), RG_OK);
    image->Release();

    const Layout l = Walk(ReadFileBytes(gif));
    EXPECT_EQ(l.version, c.version);
    EXPECT_EQ(l.comment, c.comment);
    EXPECT_TRUE(l.trailer);
    const PilView pil = ReadWithPil(dir, gif);
    if (pil.ok) {
      EXPECT_TRUE(HasLine(pil.text, std::string("version=") + c.version)) << pil.text;
      EXPECT_TRUE(HasLine(pil.text, std::string("comment=") + c.comment)) << pil.text;
      EXPECT_EQ(CountDiffs(pil.first, Colours(idx, pal), true), 0u);
    }
    if (exiftool) {
      // With -s3, exiftool prints only the value, without the GIF prefix, for example 87a followed
      // by a newline.
      EXPECT_EQ(fmttest::Capture("exiftool -s3 -GIFVersion '" + gif + "'"), std::string(c.version).substr(3) + "\n");
    }
    if (magick) {
      // The %c format makes ImageMagick print the comment, with nothing else and no newline.
      EXPECT_EQ(fmttest::Capture("convert-im6.q16 '" + gif + "' -format '%c' info:"), c.comment);
    }
  }
}

}  // namespace
