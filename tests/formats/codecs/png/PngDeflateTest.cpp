// The filter score and the frame stream deflated in parallel pieces.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "PngTestUtil.h"
#include "core/foundation/CpuFeatures.h"
#include "platform/WString.h"
#include "formats/codecs/png/PngCodec.h"
#include "formats/codecs/png/PngDeflate.h"

namespace pngtest {
namespace {

// The filter whose differences are smallest in magnitude wins: a difference of -1 (byte 255)
// counts 1, not 255.
TEST(PngFilterScore, SmallNegativeDifferencesCountAsSmall) {
  struct Case {
    const char* name;
    std::vector<uint8_t> row, prior;
    uint32_t bpp;
    uint8_t want;
  } cases[] = {
      // Sub leaves +1/-1 (bytes 1 and 255); the unsigned sum let None win.
      {"noisy ramp: Sub", {100, 99, 100, 99, 100, 99, 100, 99, 100, 99, 100, 99}, {}, 1, 1},
      // The row above differs by -1 everywhere; Up leaves bytes of 255.
      {"one darker than above: Up", {50, 60, 70, 80, 90, 100, 110, 120},
       {51, 61, 71, 81, 91, 101, 111, 121}, 1, 2},
      // A flat row: every filter but None leaves zeros after the first pixel; ties go lower.
      {"flat row: Sub", {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, {}, 3, 1},
      {"zeros: None", {0, 0, 0, 0, 0, 0}, {}, 3, 0},
  };
  for (const Case& c : cases) {
    const size_t n = c.row.size();
    std::vector<uint8_t> raw(c.bpp + n, 0), prior(c.bpp + n, 0), out(n + 1);
    std::copy(c.row.begin(), c.row.end(), raw.begin() + c.bpp);
    std::copy(c.prior.begin(), c.prior.end(), prior.begin() + c.bpp);
    ChoosePngRowFilter(nullptr, out.data(), raw.data() + c.bpp, prior.data() + c.bpp, n, c.bpp);
    EXPECT_EQ(out[0], c.want) << c.name;
  }
}

// A noisy photograph-like picture big enough for many pieces.
rgImage* NoisyPicture(uint32_t w, uint32_t h, uint32_t seed) {
  rgImage* image = CreateImage(PF_BGRA, w, h, false);
  if (!image) return nullptr;
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = image->RowBytes(y);
    for (uint32_t x = 0; x < w; ++x) {
      const int noise = static_cast<int>(rng() % 7) - 3;
      row[4 * x] = static_cast<uint8_t>((x / 3 + y) + noise);
      row[4 * x + 1] = static_cast<uint8_t>((x * y) / 97 + noise);
      row[4 * x + 2] = static_cast<uint8_t>(200 - (y / 2) + noise);
      row[4 * x + 3] = 255;
    }
  }
  return image;
}

Bytes Idat(const Bytes& file) {
  Bytes idat;
  for (const ChunkRecord& ch : ListChunks(file)) {
    if (ch.type == "IDAT") idat.insert(idat.end(), ch.data.begin(), ch.data.end());
  }
  return idat;
}

// The stream cut into pieces decodes to the same pixels in our reader and in ImageMagick, is
// within 1 % of one stream over the same filtered rows, and is the same file whether the
// pieces ran in parallel or one after the other.
TEST(PngParallelDeflate, PiecesJoinIntoOneValidStream) {
  TempDir dir;
  const uint32_t w = 1000, h = 300;  // 900 KB of filtered rows: 2 pieces, or 8 with trials
  const uint32_t savedProcessors = CpuFeatures.processorCount;
  for (const char16_t* option : {u"Normal", u"Super optimized"}) {
    SCOPED_TRACE(plat::ToUtf8(option));
    rgImage* image = NoisyPicture(w, h, 11);
    ASSERT_NE(image, nullptr);
    const std::vector<Rgba16> expected = Pixels(image);
    // With two processors the window of pieces in flight is smaller than the frame, so slots
    // are used again while other pieces are still being deflated.
    const uint32_t processors[] = {8, 2, 1};
    Bytes files[3];
    for (int run = 0; run < 3; ++run) {
      CpuFeatures.processorCount = processors[run];
      const std::string path = dir.Sys(std::string("p").append(std::to_string(run)) + ".png");
      ASSERT_EQ(WritePng(image, path, option, CF_RGB24), RG_OK);
      files[run] = ReadFileBytes(path);
    }
    CpuFeatures.processorCount = savedProcessors;
    image->Release();
    EXPECT_EQ(files[0], files[1]) << "the file depends on the processor count";
    EXPECT_EQ(files[0], files[2]) << "the file depends on the processor count";

    const Bytes idat = Idat(files[0]);
    const Bytes filtered = Inflate(idat);
    ASSERT_EQ(filtered.size(), size_t{h} * (3 * w + 1)) << "the joined stream does not inflate";
    uLongf oneLength = compressBound(filtered.size());
    Bytes one(oneLength);
    ASSERT_EQ(compress2(one.data(), &oneLength, filtered.data(), filtered.size(), 9), Z_OK);
    EXPECT_LE(double(idat.size()), 1.01 * double(oneLength)) << idat.size() << " vs " << oneLength;

    const std::string path = dir.Sys("p0.png");
    Decoded d = DecodeFile(path);
    ASSERT_EQ(d.read, RG_OK);
    EXPECT_EQ(Pixels(d.image), expected);
    if (HaveTool("convert-im6.q16")) {
      const Pam theirs = MagickDecode(path, dir.Sys(""));
      ASSERT_TRUE(theirs.ok);
      EXPECT_EQ(theirs.pixels, expected);
    }
  }
}

// Pictures of the kinds "Super optimized" meets: a photograph (smooth shapes under sensor noise,
// where short matches cost more than literals), a screenshot (flat areas, lines and small glyphs,
// where matches win), and a smooth rendering without noise.
rgImage* KindOfPicture(int kind, uint32_t w, uint32_t h) {
  rgImage* image = CreateImage(PF_BGRA, w, h, false);
  if (!image) return nullptr;
  std::mt19937 rng(77 + kind);
  std::normal_distribution<double> noise(0.0, 3.0);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = image->RowBytes(y);
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = row + 4 * x;
      const double u = double(x) / w, v = double(y) / h;
      const double shade = 128 + 80 * std::sin(6 * u + 3 * v) * std::cos(4 * v - 2 * u);
      for (int c = 0; c < 3; ++c) {
        double value = shade + 30 * c * (u - v);
        if (kind == 0) value += noise(rng);
        if (kind == 1) {
          // Window rectangles, frame lines and rows of glyph-like dots.
          const bool frame = x % 160 == 0 || y % 90 == 0;
          const bool glyph = (y % 18) < 9 && ((x * 7 + y * 3) % 11 < 4) && (x % 160) > 20;
          value = frame ? 40 + 20 * c : glyph ? 20 : 236 - 6 * c * ((x / 160 + y / 90) % 2);
        }
        p[c] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
      }
      p[3] = 255;
    }
  }
  return image;
}

// "Super optimized" is never larger than "Normal", here no larger than optipng -o2 either, keeps
// the smaller of the strategies it tries for each piece (on the photograph well below the default
// strategy's stream over the same rows), and is read back pixel for pixel by libpng (ImageMagick)
// and Pillow.
TEST(PngSuperOptimized, NeverLargerThanNormalAndReadEverywhere) {
  TempDir dir;
  struct Case {
    const char* name;
    int kind;
    uint32_t w, h;        // 400 x 300: 351 KB of filtered rows, three pieces
    double belowDefault;  // Super's stream at most this fraction of the default strategy's (0: any)
  } cases[] = {{"photograph", 0, 400, 300, 0.97},
               {"screenshot", 1, 400, 300, 0},
               // Level 9 searches long on smooth data: a small picture keeps the test short.
               {"smooth rendering", 2, 160, 100, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t w = c.w, h = c.h;
    rgImage* image = KindOfPicture(c.kind, w, h);
    ASSERT_NE(image, nullptr);
    const std::vector<Rgba16> expected = Pixels(image);
    const std::string super = dir.Sys(std::string("super-") + std::to_string(c.kind) + ".png");
    const std::string normal = dir.Sys(std::string("normal-") + std::to_string(c.kind) + ".png");
    ASSERT_EQ(WritePng(image, super, u"Super optimized", CF_RGB24), RG_OK);
    ASSERT_EQ(WritePng(image, normal, u"Normal", CF_RGB24), RG_OK);
    image->Release();
    const Bytes superFile = ReadFileBytes(super), normalFile = ReadFileBytes(normal);
    EXPECT_LE(superFile.size(), normalFile.size());
    if (HaveTool("optipng")) {
      // optipng -o2 on the same pixels, in the same colour type (-nx: no reduction of colour type
      // or depth): its best of two filter choices and four strategies.
      const std::string optimised = dir.Sys("optipng-" + std::to_string(c.kind) + ".png");
      ASSERT_TRUE(
          RunShell("optipng -quiet -o2 -nx -force -out '" + optimised + "' '" + normal + "'"));
      EXPECT_LE(superFile.size(), ReadFileBytes(optimised).size());
    }

    // Super's own filtered rows in one default-strategy stream.
    const Bytes idat = Idat(superFile);
    const Bytes filtered = Inflate(idat);
    ASSERT_EQ(filtered.size(), size_t{h} * (3 * w + 1));
    uLongf oneLength = compressBound(filtered.size());
    Bytes one(oneLength);
    ASSERT_EQ(compress2(one.data(), &oneLength, filtered.data(), filtered.size(), 9), Z_OK);
    if (c.belowDefault > 0) {
      EXPECT_LE(double(idat.size()), c.belowDefault * double(oneLength)) << idat.size() << " vs " << oneLength;
    }

    Decoded d = DecodeFile(super);
    ASSERT_EQ(d.read, RG_OK);
    EXPECT_EQ(Pixels(d.image), expected);
    if (HaveTool("convert-im6.q16")) {
      const Pam theirs = MagickDecode(super, dir.Root());
      ASSERT_TRUE(theirs.ok);
      EXPECT_TRUE(theirs.pixels == expected) << "ImageMagick reads other pixels";
    }
    if (!PythonWithPil().empty()) {
      // Pillow's pixels as hex, compared with ours.
      const std::string hex = Capture(PythonWithPil() +
                                      " -c \"import sys; from PIL import Image; "
                                      "sys.stdout.write(Image.open('" + super +
                                      "').convert('RGB').tobytes().hex())\"");
      std::string want;
      want.reserve(expected.size() * 6);
      static const char kHex[] = "0123456789abcdef";
      for (const Rgba16& px : expected)
        for (uint16_t v : {px.r, px.g, px.b}) {
          want.push_back(kHex[(v >> 12) & 15]);
          want.push_back(kHex[(v >> 8) & 15]);
        }
      EXPECT_TRUE(hex == want) << "Pillow reads other pixels (" << hex.size() << " hex digits)";
    }
  }
}

// DeflateFrame on its own: the pieces of a frame are those of its size, a one-row frame and a
// frame of one row per piece work, and the stream inflates to the rows given.
TEST(PngParallelDeflate, PieceBoundaries) {
  struct Case {
    uint32_t height;
    size_t rowBytes;
  } cases[] = {{1, 5}, {2, png::kPieceBytes + 10}, {30, 20000}, {2, 1}};
  for (const Case& c : cases) {
    std::vector<uint8_t> source(c.height * c.rowBytes);
    std::mt19937 rng(c.height);
    for (uint8_t& b : source) b = static_cast<uint8_t>(rng() % 4);
    struct Context {
      const std::vector<uint8_t>* source;
      size_t rowBytes;
    } context{&source, c.rowBytes};
    png::FrameRows rows;
    rows.pack = [](const void* ctx, uint32_t y, uint8_t* dst, uint8_t*) {
      const auto* k = static_cast<const Context*>(ctx);
      std::memcpy(dst, k->source->data() + y * k->rowBytes, k->rowBytes);
    };
    rows.context = &context;
    rows.height = c.height;
    rows.rowBytes = c.rowBytes;
    png::StreamBuffer out;
    ASSERT_EQ(png::DeflateFrame(rows, &out), RG_OK);
    const Bytes inflated = Inflate(Bytes(out.data, out.data + out.size));
    ASSERT_EQ(inflated.size(), c.height * (c.rowBytes + 1)) << c.height << "x" << c.rowBytes;
    for (uint32_t y = 0; y < c.height; ++y) {
      const uint8_t* row = inflated.data() + y * (c.rowBytes + 1);
      EXPECT_EQ(row[0], 0);
      EXPECT_EQ(std::memcmp(row + 1, source.data() + y * c.rowBytes, c.rowBytes), 0) << y;
    }
  }
}

// A frame stops with the abort flag's code when the flag is set halfway, and with the sink's code
// when the sink refuses the stream, with or without trial compression, on the pool and on one
// thread.
TEST(PngParallelDeflate, StopsOnAbortAndOnTheSinksFailure) {
  const uint32_t w = 300, h = 900;  // 792 KB of rows: several pieces of either size
  struct Context {
    std::vector<uint8_t> source;
    uint8_t abort = 0;
    uint32_t abortAtRow = UINT32_MAX;
  };
  struct SinkState {
    int calls = 0;
    int failAt = -1;
  };
  const uint32_t savedProcessors = CpuFeatures.processorCount;
  for (const bool trial : {false, true})
    for (const uint32_t processors : {8u, 1u})
      for (const bool sinkFails : {false, true}) {
        SCOPED_TRACE(std::string(trial ? "trial" : "plain") + ", " +
                     std::to_string(processors) + " processors, " +
                     (sinkFails ? "sink fails" : "abort"));
        CpuFeatures.processorCount = processors;
        Context context;
        context.source.resize(size_t{w} * 3 * h);
        std::mt19937 rng(5);
        for (uint8_t& b : context.source) b = static_cast<uint8_t>(rng() % 16);
        if (!sinkFails) context.abortAtRow = h / 2;
        png::FrameRows rows;
        rows.pack = [](const void* ctx, uint32_t y, uint8_t* dst, uint8_t*) {
          auto* k = static_cast<Context*>(const_cast<void*>(ctx));
          if (y == k->abortAtRow) k->abort = 1;
          std::memcpy(dst, k->source.data() + size_t{y} * 3 * 300, 3 * 300);
        };
        rows.context = &context;
        rows.height = h;
        rows.rowBytes = 3 * w;
        rows.bytesPerPixel = 3;
        rows.filtered = true;
        rows.trial = trial;
        rows.abortFlag = &context.abort;
        SinkState state;
        state.failAt = sinkFails ? 2 : -1;  // the header and the first piece are taken
        png::StreamSink sink;
        sink.put = [](void* ctx, const uint8_t*, size_t) {
          auto* st = static_cast<SinkState*>(ctx);
          return st->calls++ == st->failAt ? RG_E_WRITE : RG_OK;
        };
        sink.context = &state;
        EXPECT_EQ(png::DeflateFrame(rows, sink), sinkFails ? RG_E_WRITE : RG_E_CANCELLED);
        if (sinkFails) { EXPECT_EQ(state.calls, 3); }
      }
  CpuFeatures.processorCount = savedProcessors;
}

}  // namespace
}  // namespace pngtest
