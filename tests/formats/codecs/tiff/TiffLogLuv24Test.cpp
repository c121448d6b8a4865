// LogLuv 24 (compression 34677): 24-bit pixels of 10-bit log luminance and a 14-bit index into
// the chromaticity grid. libtiff is the oracle: its float XYZ reading (through Python's ctypes)
// for every index of the grid, its RGBA reading (tiff2rgba), and files written by its encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "TiffTestUtil.h"
#include "core/pixel/PixelConvert.h"
#include "platform/WString.h"

namespace {

using namespace tifftest;

// Reads a LogLuv file through libtiff as float X, Y, Z (mode "read": tif, raw out) or writes
// one from float X, Y, Z rows (mode "write": tif, raw in, width, height, rows per strip).
constexpr const char* kLibtiffScript = R"PY(
import ctypes, sys
lib = ctypes.CDLL('libtiff.so.6')
lib.TIFFOpen.restype = ctypes.c_void_p
lib.TIFFOpen.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
lib.TIFFClose.argtypes = [ctypes.c_void_p]
lib.TIFFScanlineSize.restype = ctypes.c_ssize_t
lib.TIFFScanlineSize.argtypes = [ctypes.c_void_p]
lib.TIFFReadScanline.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint16]
lib.TIFFWriteScanline.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint16]
def setf(t, tag, v): return lib.TIFFSetField(ctypes.c_void_p(t), ctypes.c_uint32(tag), v)
def getu32(t, tag):
    v = ctypes.c_uint32(0)
    lib.TIFFGetField(ctypes.c_void_p(t), ctypes.c_uint32(tag), ctypes.byref(v))
    return v.value
mode, tif, raw = sys.argv[1], sys.argv[2].encode(), sys.argv[3]
if mode == 'read':
    t = lib.TIFFOpen(tif, b'r')
    if not t: sys.exit(2)
    setf(t, 65560, ctypes.c_int(0))  # float X, Y, Z
    w, h = getu32(t, 256), getu32(t, 257)
    if lib.TIFFScanlineSize(t) != w * 12: sys.exit(3)
    buf = ctypes.create_string_buffer(w * 12)
    with open(raw, 'wb') as out:
        for y in range(h):
            if lib.TIFFReadScanline(t, buf, y, 0) < 0: sys.exit(4)
            out.write(buf.raw)
    lib.TIFFClose(t)
else:
    w, h, rows = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
    data = open(raw, 'rb').read()
    t = lib.TIFFOpen(tif, b'w')
    if not t: sys.exit(2)
    setf(t, 256, ctypes.c_uint32(w)); setf(t, 257, ctypes.c_uint32(h))
    setf(t, 277, ctypes.c_int(3)); setf(t, 284, ctypes.c_int(1))
    setf(t, 259, ctypes.c_int(34677)); setf(t, 262, ctypes.c_int(32845))
    setf(t, 65560, ctypes.c_int(0)); setf(t, 65561, ctypes.c_int(0))  # float input, no dither
    setf(t, 278, ctypes.c_uint32(rows))
    for y in range(h):
        row = ctypes.create_string_buffer(data[y * w * 12:(y + 1) * w * 12], w * 12)
        if lib.TIFFWriteScanline(t, row, y, 0) < 0: sys.exit(4)
    lib.TIFFClose(t)
)PY";

struct Rgb {
  float r, g, b;
};

// X, Y, Z to linear R, G, B by the matrix the reader converts with.
Rgb FromXyz(float x, float y, float z) {
  return {2.690f * x - 1.276f * y - 0.414f * z, -1.022f * x + 1.978f * y + 0.044f * z,
          0.061f * x - 0.224f * y + 1.163f * z};
}

// The decoded page in linear light, R, G, B per pixel.
std::vector<Rgb> LinearPixels(const rgImage* image) {
  std::vector<Rgb> out;
  if (!image || image->Format() != PF_FBGRA) return out;
  rgImage* linear = image->Clone(false, false, 0, PF_SOURCE);
  DecodeSRGBInPlaceBGRA(linear);
  for (uint32_t y = 0; y < linear->Height(); ++y) {
    const rgBGRAf* row = reinterpret_cast<const rgBGRAf*>(linear->RowBytes(y));
    for (uint32_t x = 0; x < linear->Width(); ++x) out.push_back({row[x].r, row[x].g, row[x].b});
  }
  linear->Release();
  return out;
}

// The largest difference relative to the size of the expected pixel (absolute below 1e-3).
float WorstRelative(const std::vector<Rgb>& got, const std::vector<Rgb>& want) {
  if (got.size() != want.size() || got.empty()) return 1e9f;
  float worst = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const Rgb& w = want[i];
    const float scale = std::max({1e-3f, std::fabs(w.r), std::fabs(w.g), std::fabs(w.b)});
    worst = std::max({worst, std::fabs(got[i].r - w.r) / scale, std::fabs(got[i].g - w.g) / scale,
                      std::fabs(got[i].b - w.b) / scale});
  }
  return worst;
}

std::vector<float> ReadFloats(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  std::vector<float> out(bytes.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// A LogLuv 24 page of 24-bit values, stored most significant byte first, in strips of rows.
std::vector<uint8_t> BuildLogLuv24(const std::vector<uint32_t>& values, uint32_t width,
                                   uint32_t height, bool big, uint32_t rowsPerStrip,
                                   uint32_t samples = 3) {
  Builder b(big);
  std::vector<uint32_t> offsets, counts;
  for (uint32_t y0 = 0; y0 < height; y0 += rowsPerStrip) {
    std::vector<uint8_t> strip;
    for (uint32_t y = y0; y < height && y < y0 + rowsPerStrip; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        const uint32_t v = values[size_t{y} * width + x];
        strip.insert(strip.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
      }
    offsets.push_back(b.Blob(strip));
    counts.push_back(static_cast<uint32_t>(strip.size()));
  }
  b.Long(256, {width});
  b.Long(257, {height});
  b.Short(258, std::vector<uint32_t>(samples, 8));
  b.Short(259, {34677});
  b.Short(262, {32845});
  b.Long(273, offsets);
  b.Short(277, {samples});
  b.Long(278, {rowsPerStrip});
  b.Long(279, counts);
  return b.Build();
}

// Sets the 4-byte value field of the LONG entry tag in the little-endian IFD at ifd.
bool PatchLong(std::vector<uint8_t>& file, uint32_t ifd, uint16_t tag, uint32_t value) {
  if (size_t{ifd} + 2 > file.size()) return false;
  const uint32_t entries = file[ifd] | file[ifd + 1] << 8;
  for (uint32_t e = 0; e < entries && size_t{ifd} + 14 + 12 * e <= file.size(); ++e) {
    uint8_t* p = file.data() + ifd + 2 + 12 * e;
    if ((p[0] | p[1] << 8) != tag) continue;
    for (int k = 0; k < 4; ++k) p[8 + k] = uint8_t(value >> (8 * k));
    return true;
  }
  return false;
}

class TiffLogLuv24 : public ::testing::Test {
 protected:
  // Python with ctypes access to libtiff, or "".
  std::string LibtiffPython() {
    const std::string script = dir_.Sys("lt.py");
    const std::vector<uint8_t> text(kLibtiffScript, kLibtiffScript + std::strlen(kLibtiffScript));
    WriteFileBytes(script, text);
    for (const char* py : {"/usr/bin/python3", "python3"})
      if (RunShell(std::string(py) + " -c \"import ctypes; ctypes.CDLL('libtiff.so.6')\""))
        return std::string(py) + " " + script;
    return "";
  }

  // libtiff's float reading of a file, as linear R, G, B.
  std::vector<Rgb> LibtiffRgb(const std::string& python, const std::string& file) {
    const std::string raw = dir_.Sys("xyz.raw");
    std::remove(raw.c_str());
    std::vector<Rgb> out;
    EXPECT_TRUE(RunShell(python + " read " + file + " " + raw));
    const std::vector<float> xyz = ReadFloats(raw);
    for (size_t i = 0; i + 2 < xyz.size(); i += 3) out.push_back(FromXyz(xyz[i], xyz[i + 1], xyz[i + 2]));
    return out;
  }

  TempDir dir_;
};

// Every index of the grid (and those past it) with one luminance, then every luminance with
// scattered indices; one strip, and big-endian in strips of 7 rows. Each pixel agrees with
// libtiff's float reading.
TEST_F(TiffLogLuv24, EveryIndexAgreesWithLibtiff) {
  const std::string python = LibtiffPython();
  if (python.empty()) GTEST_SKIP() << "Python with libtiff missing";
  constexpr uint32_t kW = 128, kH = 256;
  std::vector<uint32_t> values(size_t{kW} * kH);
  for (uint32_t i = 0; i < kW * kH; ++i) {
    const uint32_t index = i < 16384 ? i : (i * 7919u) & 0x3FFF;
    const uint32_t le = i < 16384 ? 600 : i % 1024;
    values[i] = le << 14 | index;
  }
  struct Case {
    const char* name;
    bool big;
    uint32_t rowsPerStrip;
  } cases[] = {{"one strip", false, kH}, {"big-endian, strips of 7 rows", true, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.Sys("grid.tif");
    WriteFileBytes(file, BuildLogLuv24(values, kW, kH, c.big, c.rowsPerStrip));
    const std::vector<Rgb> want = LibtiffRgb(python, file);
    ASSERT_EQ(want.size(), values.size());

    // The conversion itself, pixel by pixel.
    std::vector<Rgb> direct;
    for (uint32_t v : values) {
      Rgb p;
      LogLuv24ToRGB(v, &p.r, &p.g, &p.b);
      direct.push_back(p);
    }
    EXPECT_LT(WorstRelative(direct, want), 5e-6f);

    // Through the reader.
    Decoded d = DecodeFile(file);
    ASSERT_EQ(d.info, RG_OK);
    ASSERT_EQ(d.read, RG_OK);
    ASSERT_EQ(d.image->Format(), PF_FBGRA);
    EXPECT_EQ(plat::ToUtf8(d.reader->Get(TF_COMPRESSION)), "SGI LogLuv 24");
    EXPECT_LT(WorstRelative(LinearPixels(d.image), want), 1e-5f);
  }
}

// A file libtiff's encoder wrote from float X, Y, Z reads as libtiff reads it, and stays within
// the encoding's steps of the source (luminance 2^(1/64), chromaticity cells of 0.0035).
TEST_F(TiffLogLuv24, LibtiffEncodedFile) {
  const std::string python = LibtiffPython();
  if (python.empty()) GTEST_SKIP() << "Python with libtiff missing";
  constexpr uint32_t kW = 61, kH = 37;
  std::vector<float> xyz;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      const float lum = 0.01f + 2.0f * float(y) / kH;
      const float t = float(x) / (kW - 1);
      xyz.insert(xyz.end(), {lum * (0.4f + 0.8f * t), lum, lum * (1.3f - 0.9f * t)});
    }
  const std::string raw = dir_.Sys("src.raw");
  std::vector<uint8_t> bytes(xyz.size() * 4);
  std::memcpy(bytes.data(), xyz.data(), bytes.size());
  WriteFileBytes(raw, bytes);
  const std::string file = dir_.Sys("enc.tif");
  ASSERT_TRUE(RunShell(python + " write " + file + " " + raw + " 61 37 8"));

  Decoded d = DecodeFile(file);
  ASSERT_EQ(d.info, RG_OK);
  ASSERT_EQ(d.read, RG_OK);
  const std::vector<Rgb> ours = LinearPixels(d.image);
  EXPECT_LT(WorstRelative(ours, LibtiffRgb(python, file)), 1e-5f);

  std::vector<Rgb> source;
  for (size_t i = 0; i < xyz.size(); i += 3) source.push_back(FromXyz(xyz[i], xyz[i + 1], xyz[i + 2]));
  // Half a luminance step is 0.55 %; half a chromaticity cell moves these colours by a few %.
  EXPECT_LT(WorstRelative(ours, source), 0.05f);
}

// libtiff's RGBA interface (tiff2rgba) shows LogLuv pixels as 256 x sqrt of each linear channel,
// clamped to 0..255.
TEST_F(TiffLogLuv24, AgreesWithTiff2rgba) {
  const std::string magick = Magick();
  if (magick.empty() || !HaveTool("tiff2rgba")) GTEST_SKIP() << "ImageMagick or tiff2rgba missing";
  constexpr uint32_t kW = 128, kH = 128;
  std::vector<uint32_t> values(size_t{kW} * kH);
  // Every index; the luminance sweeps through the range where the 8-bit output is not clamped.
  for (uint32_t i = 0; i < kW * kH; ++i) values[i] = (500 + i % 240) << 14 | i;
  const std::string file = dir_.Sys("g.tif");
  WriteFileBytes(file, BuildLogLuv24(values, kW, kH, false, 16));
  Decoded d = DecodeFile(file);
  ASSERT_EQ(d.read, RG_OK);
  const std::vector<Rgb> ours = LinearPixels(d.image);
  ASSERT_EQ(ours.size(), values.size());

  const std::string pam = dir_.Sys("g.pam");
  ASSERT_TRUE(RunShell("tiff2rgba -c none " + file + " " + dir_.Sys("rgba.tif")));
  ASSERT_TRUE(RunShell(magick + " " + dir_.Sys("rgba.tif") + " pam:" + pam));
  Pam lib = ReadPam(pam);
  ASSERT_TRUE(lib.ok);
  auto code = [](float v) { return uint16_t((v <= 0 ? 0 : v >= 1 ? 255 : int(256 * std::sqrt(v))) * 257); };
  std::vector<uint16_t> want;
  for (const Rgb& p : ours) want.insert(want.end(), {code(p.r), code(p.g), code(p.b), 65535});
  EXPECT_LE(MaxDiff(lib.rgba, want), 257u);
}

// Indices past the grid give the neutral chromaticity (grey of the pixel's luminance), as in
// libtiff; luminance 0 is black whatever the index.
TEST_F(TiffLogLuv24, IndicesPastTheGridAreNeutral) {
  for (uint32_t index : {16289u, 16300u, 16383u}) {
    Rgb p;
    const uint32_t le = 700;
    LogLuv24ToRGB(le << 14 | index, &p.r, &p.g, &p.b);
    const float y = LogL10ToY(le);
    EXPECT_NEAR(y, std::exp2((700.5 / 64) - 12), 1e-6);
    EXPECT_NEAR(p.r, y, 1e-5f * y);
    EXPECT_NEAR(p.g, y, 1e-5f * y);
    EXPECT_NEAR(p.b, y, 1e-5f * y);
    float u, v;
    EXPECT_FALSE(LogLuv24Chromaticity(index, &u, &v));
  }
  Rgb black;
  LogLuv24ToRGB(5000, &black.r, &black.g, &black.b);
  EXPECT_EQ(black.r, 0.0f);
  EXPECT_EQ(black.g, 0.0f);
  EXPECT_EQ(black.b, 0.0f);
  float u, v;
  EXPECT_TRUE(LogLuv24Chromaticity(16288, &u, &v));
}

// Cut data: strips whose byte counts end inside a pixel, inside a row or before the strip, and
// an offset past the end. Whole pixels that are present decode; the rest stays black.
TEST_F(TiffLogLuv24, CutDataDecodesWholePixelsOnly) {
  constexpr uint32_t kW = 9, kH = 6;
  std::vector<uint32_t> values(size_t{kW} * kH);
  for (uint32_t i = 0; i < kW * kH; ++i) values[i] = (560 + 3 * i) << 14 | (i * 301u) % 16384;
  struct Case {
    const char* name;
    uint32_t cutTo;  // the strip's bytes kept (of 3 x kW x kH)
    uint32_t pixelsKept;
  } cases[] = {
      {"whole", 3 * kW * kH, kW * kH},
      {"inside a pixel", 3 * 13 + 2, 13},
      {"at a row's end", 3 * kW * 2, kW * 2},
      {"one byte", 1, 0},
      {"two bytes", 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    std::vector<uint8_t> strip;
    for (uint32_t v : values) strip.insert(strip.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    // The strip is the file's last bytes, so that a longer count would run past its end.
    AddStripPage(b, kW, kH, 3, 8, 32845, {}, 34677);
    std::vector<uint8_t> file = b.Build();
    const uint32_t offset = static_cast<uint32_t>(file.size());
    file.insert(file.end(), strip.begin(), strip.begin() + c.cutTo);
    // Point the strip offset at the appended bytes; the count still claims the whole strip.
    ASSERT_TRUE(PatchLong(file, b.IfdOffset(0), 273, offset));
    ASSERT_TRUE(PatchLong(file, b.IfdOffset(0), 279, 3 * kW * kH));
    Decoded d = Decode(file);
    ASSERT_EQ(d.info, RG_OK);
    // A strip without all its pixels is reported; the whole pixels it holds are kept.
    ASSERT_EQ(d.read, c.pixelsKept == kW * kH ? RG_OK : RG_E_CORRUPT);
    std::vector<Rgb> want(values.size(), Rgb{0, 0, 0});
    for (uint32_t i = 0; i < c.pixelsKept; ++i) LogLuv24ToRGB(values[i], &want[i].r, &want[i].g, &want[i].b);
    ASSERT_TRUE(d.image);
    EXPECT_LT(WorstRelative(LinearPixels(d.image), want), 1e-5f);
  }

  // An offset past the end of the file: the strips are read back to back from byte 8, where
  // the builder put them.
  Builder b;
  std::vector<uint8_t> strip;
  for (uint32_t v : values) strip.insert(strip.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  AddStripPage(b, kW, kH, 3, 8, 32845, strip, 34677);
  std::vector<uint8_t> file = b.Build();
  ASSERT_TRUE(PatchLong(file, b.IfdOffset(0), 273, static_cast<uint32_t>(file.size()) + 100));
  Decoded d = Decode(file);
  ASSERT_EQ(d.read, RG_OK);
  std::vector<Rgb> want(values.size());
  for (size_t i = 0; i < values.size(); ++i) LogLuv24ToRGB(values[i], &want[i].r, &want[i].g, &want[i].b);
  EXPECT_LT(WorstRelative(LinearPixels(d.image), want), 1e-5f);
}

// LogLuv 24 holds colour only: one or four samples are refused.
TEST_F(TiffLogLuv24, SampleCountsOtherThanThreeAreUnsupported) {
  const std::vector<uint32_t> values(16, 600u << 14 | 8000);
  for (uint32_t samples : {1u, 4u}) {
    SCOPED_TRACE(samples);
    Decoded d = Decode(BuildLogLuv24(values, 4, 4, false, 4, samples));
    EXPECT_EQ(d.info, RG_E_UNSUPPORTED);
  }
  Decoded ok = Decode(BuildLogLuv24(values, 4, 4, false, 4, 3));
  EXPECT_EQ(ok.info, RG_OK);
  EXPECT_EQ(ok.read, RG_OK);
}

}  // namespace
