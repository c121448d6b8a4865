// Arithmetic-coded JPEG decoding.
//
// Interchange: pictures are coded by cjpeg (Huffman) and recoded losslessly by jpegtran with
// arithmetic coding, sequential and progressive, with restart intervals, in every sampling layout
// and in odd sizes; the arithmetic twin must decode to exactly the bytes of its Huffman original,
// and its luma must match djpeg -dct int on the plain path. Conditioning values of a DAC segment
// are checked with a stream written by libjpeg itself with non-default values.
//
// The decoder's own paths (magnitude overflow, zero runs past the band, markers inside the data,
// restart after an error, the DC context thresholds) are driven by streams made here with a
// model encoder: the binary arithmetic encoder of the JPEG standard over the same bins as the
// decoder.
//
// Damaged streams (truncated, bytes changed) decode to a result code, never a crash or hang.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "../../support/FormatTestSupport.h"
#include "core/foundation/CpuFeatures.h"
#include "formats/codecs/jpeg/JpegArith.h"
#include "formats/codecs/jpeg/JpegDecoder.h"

namespace {

// The processor's features, as start-up detects them: the vector paths are the default ones.
const bool kCpuDetected = [] {
  DetectCpuFeatures();
  return true;
}();

// ---------------------------------------------------------------------------------------------
// Files and tools (the helpers every format test shares)

using namespace fmttest::basics;

bool HaveJpegTools() { return HaveTool("cjpeg") && HaveTool("djpeg") && HaveTool("jpegtran"); }

// A picture with ramps, hard edges, fine texture and noise in every channel (RGB, row-major),
// which gives coefficients of every size.
std::vector<uint8_t> MakePicture(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rnd(seed);
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const int noise = static_cast<int>(rnd() % 25) - 12;
      int v[3] = {static_cast<int>(x * 255 / std::max(1u, w - 1)),
                  static_cast<int>(y * 255 / std::max(1u, h - 1)),
                  ((x / 5 + y / 3) & 1) ? 220 : 30};
      if ((x * x + y * 3) % 17 == 0) v[0] = 255 - v[0];
      for (int c = 0; c < 3; ++c) {
        rgb[(static_cast<size_t>(y) * w + x) * 3 + c] =
            static_cast<uint8_t>(std::clamp(v[c] + noise * (c + 1) / 2, 0, 255));
      }
    }
  }
  return rgb;
}

void WritePpm(const std::string& path, uint32_t w, uint32_t h, const std::vector<uint8_t>& rgb) {
  std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), rgb.begin(), rgb.end());
  WriteFileBytes(path, bytes);
}

// A PNM file of 8-bit samples (P5 or P6).
struct Pnm {
  bool ok = false;
  uint32_t width = 0, height = 0, channels = 0;
  std::vector<uint8_t> samples;
};

Pnm ReadPnm(const std::string& path) {
  Pnm pnm;
  const std::vector<uint8_t> b = ReadFileBytes(path);
  size_t i = 0;
  auto token = [&]() -> std::string {
    while (i < b.size() && (isspace(b[i]) || b[i] == '#')) {
      if (b[i] == '#') {
        while (i < b.size() && b[i] != '\n') ++i;
      } else {
        ++i;
      }
    }
    std::string t;
    while (i < b.size() && !isspace(b[i])) t.push_back(static_cast<char>(b[i++]));
    return t;
  };
  const std::string magic = token();
  if (magic != "P5" && magic != "P6") return pnm;
  pnm.channels = magic == "P5" ? 1 : 3;
  pnm.width = static_cast<uint32_t>(std::stoul(token()));
  pnm.height = static_cast<uint32_t>(std::stoul(token()));
  if (token() != "255") return pnm;
  ++i;
  const size_t need = static_cast<size_t>(pnm.width) * pnm.height * pnm.channels;
  if (b.size() - i < need) return pnm;
  pnm.samples.assign(b.begin() + static_cast<std::ptrdiff_t>(i),
                     b.begin() + static_cast<std::ptrdiff_t>(i + need));
  pnm.ok = true;
  return pnm;
}

// ---------------------------------------------------------------------------------------------
// Decoding with our decoder

struct Decoded {
  EngineResult header = RG_E_GENERAL;
  EngineResult result = RG_E_GENERAL;
  uint32_t width = 0, height = 0;  // the frame size X x Y
  uint32_t outWidth = 0, outHeight = 0, bpp = 0;
  int32_t components = 0;
  uint8_t model = 9;
  std::vector<uint8_t> pixels;  // outHeight rows of outWidth x bpp bytes
};

// Decodes the stream (held in a block of exactly its size). Full size fills the padded size; one
// eighth fills ceil(X / 8) x ceil(Y / 8), as the JPEG reader asks for it. Untouched destination
// bytes keep the fill value.
Decoded DecodeOurs(const std::vector<uint8_t>& file, bool oneEighth = false, uint8_t fill = 0xA5) {
  Decoded out;
  std::vector<uint8_t> data(file);
  rgIJpegDecoder* d = CreateJpegDecoder();
  if (!d) return out;
  d->SetSource(data.data(), static_cast<uint32_t>(data.size()));
  out.header = d->ReadHeader();
  if (Succeeded(out.header)) {
    const rgJpegDecoder* jd = static_cast<const rgJpegDecoder*>(d);
    out.width = jd->width_;
    out.height = jd->height_;
    out.components = d->GetComponentCount();
    out.bpp = out.components == 1 ? 1 : 4;
    out.outWidth = oneEighth ? (out.width + 7) / 8 : d->GetPaddedWidth();
    out.outHeight = oneEighth ? (out.height + 7) / 8 : d->GetPaddedHeight();
    out.pixels.assign(static_cast<size_t>(out.outWidth) * out.bpp * out.outHeight, fill);
    out.result = d->Decode(out.pixels.data(), out.bpp, out.outWidth * out.bpp, oneEighth, nullptr,
                           nullptr, out.outWidth, out.outHeight);
    out.model = d->GetColorKind();
  }
  delete d;
  return out;
}

// Byte c of every pixel of the frame's X x Y area (at full size).
std::vector<uint8_t> Plane(const Decoded& d, uint32_t c) {
  std::vector<uint8_t> plane;
  plane.reserve(static_cast<size_t>(d.width) * d.height);
  for (uint32_t y = 0; y < d.height; ++y) {
    for (uint32_t x = 0; x < d.width; ++x) {
      plane.push_back(d.pixels[(static_cast<size_t>(y) * d.outWidth + x) * d.bpp + c]);
    }
  }
  return plane;
}

// Runs the plain (non-vector) paths for the lifetime of the scope.
class PlainPath {
 public:
  PlainPath() : saved_(CpuFeatures) {
    CpuFeatures.sse2 = CpuFeatures.sse3 = CpuFeatures.ssse3 = false;
    CpuFeatures.sse41 = CpuFeatures.sse42 = CpuFeatures.avx = CpuFeatures.avx2 = false;
    CpuFeatures.fma = false;
  }
  ~PlainPath() { CpuFeatures = saved_; }
  PlainPath(const PlainPath&) = delete;
  PlainPath& operator=(const PlainPath&) = delete;

 private:
  CpuFeatureFlags saved_;
};

size_t CountDiffering(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

// The marker codes of a stream's segments up to its first scan, with their offsets.
std::vector<std::pair<int, size_t>> SegmentsBeforeScan(const std::vector<uint8_t>& f) {
  std::vector<std::pair<int, size_t>> out;
  size_t i = 2;
  while (i + 4 <= f.size() && f[i] == 0xFF) {
    const int m = f[i + 1];
    out.emplace_back(m, i);
    if (m == 0xDA) break;
    i += 2 + (static_cast<size_t>(f[i + 2]) << 8 | f[i + 3]);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Arithmetic twins of Huffman files

struct TwinCase {
  const char* name;
  uint32_t width, height;
  const char* cjpeg;     // options of the Huffman original
  const char* jpegtran;  // options that make the arithmetic twin
  bool lumaVsDjpeg;      // byte 0 is luma (grey or YCbCr) and the band path is not taken
};

const TwinCase kTwinCases[] = {
    {"grey", 37, 29, "-grayscale", "-arithmetic", true},
    {"ycc420", 37, 29, "-sample 2x2", "-arithmetic", true},
    {"ycc444", 37, 29, "-sample 1x1", "-arithmetic", true},
    {"ycc422", 45, 19, "-sample 2x1", "-arithmetic", true},
    {"ycc440", 19, 45, "-sample 1x2", "-arithmetic", true},
    {"ycc411", 67, 13, "-sample 4x1", "-arithmetic", true},
    {"tiny", 1, 1, "-sample 2x2", "-arithmetic", true},
    {"odd420", 129, 67, "-sample 2x2", "-arithmetic", true},
    {"quality100", 40, 24, "-quality 100 -sample 1x1", "-arithmetic", true},
    {"quality1", 40, 24, "-quality 1 -sample 2x2", "-arithmetic", true},
    {"rgb", 33, 17, "-rgb", "-arithmetic", false},
    {"restartRows", 70, 50, "-sample 2x2", "-arithmetic -restart 1", true},
    {"restartBlocks", 70, 50, "-sample 2x1", "-arithmetic -restart 3B", true},
    {"restartOne", 23, 17, "-grayscale", "-arithmetic -restart 1B", true},
    {"progGrey", 61, 35, "-grayscale", "-arithmetic -progressive", true},
    {"prog420", 61, 35, "-sample 2x2", "-arithmetic -progressive", true},
    {"prog444", 31, 33, "-sample 1x1", "-arithmetic -progressive", true},
    {"prog422Restart", 77, 41, "-sample 2x1", "-arithmetic -progressive -restart 2B", true},
    {"prog420RestartRows", 50, 70, "-sample 2x2", "-arithmetic -progressive -restart 1", true},
    {"progFromProgressive", 41, 39, "-sample 2x2 -progressive", "-arithmetic", true},
    {"progQuality100", 24, 40, "-quality 100 -sample 1x1", "-arithmetic -progressive", true},
    // Large enough for the band-parallel path (3 x 88 MCUs per row, 33 MCU rows), which
    // converts YCbCr itself.
    {"bandPath", 1400, 528, "-sample 2x2", "-arithmetic", false},
};

void PrintTo(const TwinCase& c, std::ostream* os) { *os << c.name; }

class ArithTwin : public ::testing::TestWithParam<TwinCase> {};

TEST_P(ArithTwin, DecodesLikeItsHuffmanOriginal) {
  if (!HaveJpegTools()) GTEST_SKIP() << "cjpeg/djpeg/jpegtran not installed";
  const TwinCase& tc = GetParam();
  TempDir dir;
  WritePpm(dir.Path("in.ppm"), tc.width, tc.height, MakePicture(tc.width, tc.height, tc.width));
  ASSERT_TRUE(RunShell(std::string("cjpeg ") + tc.cjpeg + " -outfile '" + dir.Path("h.jpg") +
                       "' '" + dir.Path("in.ppm") + "'"));
  ASSERT_TRUE(RunShell(std::string("jpegtran ") + tc.jpegtran + " -outfile '" +
                       dir.Path("a.jpg") + "' '" + dir.Path("h.jpg") + "'"));
  const std::vector<uint8_t> huffman = ReadFileBytes(dir.Path("h.jpg"));
  const std::vector<uint8_t> arith = ReadFileBytes(dir.Path("a.jpg"));
  // The twin really is arithmetic-coded (C9 sequential, CA progressive).
  bool arithFrame = false;
  for (const auto& seg : SegmentsBeforeScan(arith)) arithFrame |= seg.first == 0xC9 || seg.first == 0xCA;
  ASSERT_TRUE(arithFrame);

  for (const bool oneEighth : {false, true}) {
    for (const bool plain : {false, true}) {
      SCOPED_TRACE(std::string(oneEighth ? "one eighth" : "full size") +
                   (plain ? ", plain path" : ", vector path"));
      std::optional<PlainPath> scope;
      if (plain) scope.emplace();
      const Decoded h = DecodeOurs(huffman, oneEighth);
      const Decoded a = DecodeOurs(arith, oneEighth);
      scope.reset();
      ASSERT_EQ(h.header, RG_OK);
      ASSERT_EQ(a.header, RG_OK);
      ASSERT_EQ(h.result, RG_OK);
      ASSERT_EQ(a.result, RG_OK);
      ASSERT_EQ(a.width, tc.width);
      ASSERT_EQ(a.height, tc.height);
      EXPECT_EQ(a.model, h.model);
      ASSERT_EQ(a.pixels.size(), h.pixels.size());
      // Every byte but the undefined fourth one of three-component pixels.
      size_t differing = 0;
      for (size_t i = 0; i < a.pixels.size(); ++i) {
        if (a.bpp == 4 && a.components == 3 && i % 4 == 3) continue;
        differing += a.pixels[i] != h.pixels[i];
      }
      EXPECT_EQ(differing, 0u);
    }
  }

  if (tc.lumaVsDjpeg) {
    ASSERT_TRUE(RunShell("djpeg -dct int -grayscale -pnm -outfile '" + dir.Path("ref.pgm") +
                         "' '" + dir.Path("a.jpg") + "'"));
    const Pnm ref = ReadPnm(dir.Path("ref.pgm"));
    ASSERT_TRUE(ref.ok);
    PlainPath plain;
    const Decoded a = DecodeOurs(arith);
    ASSERT_EQ(a.result, RG_OK);
    ASSERT_EQ(ref.width, a.width);
    ASSERT_EQ(ref.height, a.height);
    EXPECT_EQ(CountDiffering(Plane(a, 0), ref.samples), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Jpeg, ArithTwin, ::testing::ValuesIn(kTwinCases),
                         [](const ::testing::TestParamInfo<TwinCase>& info) {
                           return std::string(info.param.name);
                         });

// Scan scripts: one sequential scan per component (each on its own block grid), and a progression
// with spectral selection and successive approximation in both DC and AC. Each arithmetic stream
// is compared with the Huffman stream of the same script (sequential scans that hold fewer
// components than the frame are output without the in-block upsampling).
TEST(ArithScript, ScanScriptsDecodeLikeTheHuffmanOriginal) {
  if (!HaveJpegTools()) GTEST_SKIP() << "cjpeg/djpeg/jpegtran not installed";
  struct Script {
    const char* name;
    const char* text;
  };
  const Script scripts[] = {
      {"one scan per component", "0;\n1;\n2;\n"},
      {"chroma first", "1;\n2;\n0;\n"},
      {"progression",
       "0,1,2: 0-0, 0, 2;\n0: 1-5, 0, 1;\n2: 1-63, 0, 0;\n1: 1-63, 0, 0;\n0: 6-63, 0, 1;\n"
       "0,1,2: 0-0, 2, 1;\n0,1,2: 0-0, 1, 0;\n0: 1-63, 1, 0;\n"},
  };
  TempDir dir;
  const uint32_t w = 53, h = 43;
  WritePpm(dir.Path("in.ppm"), w, h, MakePicture(w, h, 7));
  ASSERT_TRUE(RunShell("cjpeg -sample 2x2 -outfile '" + dir.Path("h.jpg") + "' '" +
                       dir.Path("in.ppm") + "'"));
  for (const Script& s : scripts) {
    SCOPED_TRACE(s.name);
    std::ofstream(dir.Path("scans.txt")) << s.text;
    ASSERT_TRUE(RunShell("jpegtran -scans '" + dir.Path("scans.txt") + "' -outfile '" +
                         dir.Path("s.jpg") + "' '" + dir.Path("h.jpg") + "'"));
    const Decoded h0 = DecodeOurs(ReadFileBytes(dir.Path("s.jpg")));
    ASSERT_EQ(h0.result, RG_OK);
    ASSERT_TRUE(RunShell("jpegtran -arithmetic -scans '" + dir.Path("scans.txt") + "' -outfile '" +
                         dir.Path("a.jpg") + "' '" + dir.Path("h.jpg") + "'"));
    const Decoded a = DecodeOurs(ReadFileBytes(dir.Path("a.jpg")));
    ASSERT_EQ(a.result, RG_OK);
    for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(CountDiffering(Plane(a, c), Plane(h0, c)), 0u);
  }
}

// Four components (CMYK with an Adobe segment, as ImageMagick writes it): four blocks per MCU.
TEST(ArithScript, CmykDecodesLikeItsHuffmanOriginal) {
  if (!HaveJpegTools() || !HaveTool("convert-im6.q16")) GTEST_SKIP() << "tools not installed";
  TempDir dir;
  const uint32_t w = 43, h = 27;
  WritePpm(dir.Path("in.ppm"), w, h, MakePicture(w, h, 5));
  ASSERT_TRUE(RunShell("convert-im6.q16 '" + dir.Path("in.ppm") +
                       "' -colorspace CMYK -quality 90 '" + dir.Path("h.jpg") + "'"));
  for (const char* options : {"-arithmetic", "-arithmetic -progressive -restart 1B"}) {
    SCOPED_TRACE(options);
    ASSERT_TRUE(RunShell(std::string("jpegtran ") + options + " -outfile '" + dir.Path("a.jpg") +
                         "' '" + dir.Path("h.jpg") + "'"));
    const Decoded hd = DecodeOurs(ReadFileBytes(dir.Path("h.jpg")));
    const Decoded ad = DecodeOurs(ReadFileBytes(dir.Path("a.jpg")));
    ASSERT_EQ(hd.result, RG_OK);
    ASSERT_EQ(ad.result, RG_OK);
    ASSERT_EQ(ad.components, 4);
    EXPECT_EQ(ad.model, hd.model);
    EXPECT_EQ(CountDiffering(ad.pixels, hd.pixels), 0u);
  }
}

// ---------------------------------------------------------------------------------------------
// Conditioning values written by libjpeg (loaded at run time, so the engine's decoder never
// links it)

class LibJpeg {
 public:
  LibJpeg() {
    lib_ = dlopen("libjpeg.so.62", RTLD_NOW | RTLD_LOCAL);
    if (!lib_) return;
    stdError = reinterpret_cast<decltype(stdError)>(dlsym(lib_, "jpeg_std_error"));
    createCompress = reinterpret_cast<decltype(createCompress)>(dlsym(lib_, "jpeg_CreateCompress"));
    setDefaults = reinterpret_cast<decltype(setDefaults)>(dlsym(lib_, "jpeg_set_defaults"));
    setQuality = reinterpret_cast<decltype(setQuality)>(dlsym(lib_, "jpeg_set_quality"));
    memDest = reinterpret_cast<decltype(memDest)>(dlsym(lib_, "jpeg_mem_dest"));
    startCompress = reinterpret_cast<decltype(startCompress)>(dlsym(lib_, "jpeg_start_compress"));
    writeScanlines = reinterpret_cast<decltype(writeScanlines)>(dlsym(lib_, "jpeg_write_scanlines"));
    finishCompress = reinterpret_cast<decltype(finishCompress)>(dlsym(lib_, "jpeg_finish_compress"));
    destroyCompress =
        reinterpret_cast<decltype(destroyCompress)>(dlsym(lib_, "jpeg_destroy_compress"));
  }
  ~LibJpeg() {
    if (lib_) dlclose(lib_);
  }
  LibJpeg(const LibJpeg&) = delete;
  LibJpeg& operator=(const LibJpeg&) = delete;

  bool Ok() const {
    return lib_ && stdError && createCompress && setDefaults && setQuality && memDest &&
           startCompress && writeScanlines && finishCompress && destroyCompress;
  }

  // Compresses an RGB picture at quality 90 (4:2:0); arithmetic coding with the conditioning
  // values of tables 0 and 1 when arith is set.
  std::vector<uint8_t> Compress(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgb, bool arith,
                                const uint8_t l[2], const uint8_t u[2], const uint8_t k[2]) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = stdError(&err);
    createCompress(&cinfo, JPEG_LIB_VERSION, sizeof(cinfo));
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    memDest(&cinfo, &buffer, &size);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    setDefaults(&cinfo);
    setQuality(&cinfo, 90, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    if (arith) {
      cinfo.arith_code = TRUE;
      for (int t = 0; t < 2; ++t) {
        cinfo.arith_dc_L[t] = l[t];
        cinfo.arith_dc_U[t] = u[t];
        cinfo.arith_ac_K[t] = k[t];
      }
    }
    startCompress(&cinfo, TRUE);
    while (cinfo.next_scanline < h) {
      JSAMPROW row = const_cast<JSAMPROW>(&rgb[static_cast<size_t>(cinfo.next_scanline) * w * 3]);
      writeScanlines(&cinfo, &row, 1);
    }
    finishCompress(&cinfo);
    std::vector<uint8_t> out(buffer, buffer + size);
    destroyCompress(&cinfo);
    std::free(buffer);
    return out;
  }

 private:
  void* lib_ = nullptr;
  jpeg_error_mgr* (*stdError)(jpeg_error_mgr*) = nullptr;
  void (*createCompress)(j_compress_ptr, int, size_t) = nullptr;
  void (*setDefaults)(j_compress_ptr) = nullptr;
  void (*setQuality)(j_compress_ptr, int, boolean) = nullptr;
  void (*memDest)(j_compress_ptr, unsigned char**, unsigned long*) = nullptr;
  void (*startCompress)(j_compress_ptr, boolean) = nullptr;
  JDIMENSION (*writeScanlines)(j_compress_ptr, JSAMPARRAY, JDIMENSION) = nullptr;
  void (*finishCompress)(j_compress_ptr) = nullptr;
  void (*destroyCompress)(j_compress_ptr) = nullptr;
};

TEST(ArithConditioning, DacValuesFromTheStreamAreUsed) {
  LibJpeg lib;
  if (!lib.Ok()) GTEST_SKIP() << "libjpeg.so.62 not available";
  const uint32_t w = 64, h = 48;
  const std::vector<uint8_t> rgb = MakePicture(w, h, 3);
  // Table 0: L = 2, U = 4 (context thresholds 2 and 8), Kx = 2; table 1: L = 1, U = 6, Kx = 40.
  const uint8_t l[2] = {2, 1}, u[2] = {4, 6}, k[2] = {2, 40};
  const std::vector<uint8_t> huffman = lib.Compress(w, h, rgb, false, l, u, k);
  const std::vector<uint8_t> arith = lib.Compress(w, h, rgb, true, l, u, k);

  // The stream carries the values in its DAC segment.
  size_t dacAt = 0;
  for (const auto& seg : SegmentsBeforeScan(arith)) {
    if (seg.first == 0xCC) dacAt = seg.second;
  }
  ASSERT_NE(dacAt, 0u);
  const size_t dacLength = static_cast<size_t>(arith[dacAt + 2]) << 8 | arith[dacAt + 3];
  bool sawL2U4 = false;
  for (size_t i = dacAt + 4; i + 1 < dacAt + 2 + dacLength; i += 2) {
    sawL2U4 |= arith[i] == 0 && arith[i + 1] == 0x42;
  }
  EXPECT_TRUE(sawL2U4);

  const Decoded dh = DecodeOurs(huffman);
  const Decoded da = DecodeOurs(arith);
  ASSERT_EQ(dh.result, RG_OK);
  ASSERT_EQ(da.result, RG_OK);
  for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(CountDiffering(Plane(da, c), Plane(dh, c)), 0u);

  // Without the segment the default conditioning applies and the picture comes out differently:
  // the values above are what made it decode correctly.
  std::vector<uint8_t> stripped(arith);
  stripped[dacAt + 1] = 0xFE;  // the segment becomes a comment
  const Decoded ds = DecodeOurs(stripped);
  EXPECT_NE(CountDiffering(Plane(ds, 0), Plane(dh, 0)), 0u);
}

// ---------------------------------------------------------------------------------------------
// Model encoder: the binary arithmetic encoder of the JPEG standard (registers as in its
// encoder flow charts, carries propagated into the bytes already written, stuffing applied when
// the segment is finished), over bins that move through the same estimation table.

class QmEncoder {
 public:
  void Encode(uint8_t* bin, int bit) {
    const uint32_t sv = *bin;
    const uint32_t e = kJpegArithTable[sv & 0x7F];
    const uint32_t qe = e >> 16;
    a_ -= qe;
    if (static_cast<uint32_t>(bit) != (sv >> 7)) {
      if (a_ >= qe) {
        c_ += a_;
        a_ = qe;
      }
      *bin = static_cast<uint8_t>((sv & 0x80) ^ (e & 0xFF));
      Renormalise();
    } else if (a_ < 0x8000) {
      if (a_ < qe) {
        c_ += a_;
        a_ = qe;
      }
      *bin = static_cast<uint8_t>((sv & 0x80) ^ ((e >> 8) & 0xFF));
      Renormalise();
    }
  }

  // Flushes the registers and returns the segment's bytes with FF 00 stuffing.
  std::vector<uint8_t> Finish() {
    uint32_t t = (c_ + a_ - 1) & 0xFFFF0000u;
    if (t < c_) t += 0x8000;
    c_ = t << ct_;
    ByteOut();
    c_ <<= 8;
    ByteOut();
    while (!raw_.empty() && raw_.back() == 0) raw_.pop_back();
    std::vector<uint8_t> out;
    for (uint8_t b : raw_) {
      out.push_back(b);
      if (b == 0xFF) out.push_back(0);
    }
    *this = QmEncoder();
    return out;
  }

 private:
  void Renormalise() {
    do {
      a_ <<= 1;
      c_ <<= 1;
      if (--ct_ == 0) {
        ByteOut();
        ct_ = 8;
      }
    } while (a_ < 0x8000);
  }
  void ByteOut() {
    const uint32_t t = c_ >> 19;
    if (t > 0xFF) {
      for (size_t i = raw_.size(); i-- > 0;) {
        if (++raw_[i] != 0) break;
      }
    }
    raw_.push_back(static_cast<uint8_t>(t));
    c_ &= 0x7FFFF;
  }

  uint32_t c_ = 0;
  uint32_t a_ = 0x10000;
  int ct_ = 11;
  std::vector<uint8_t> raw_;
};

// The statistics of one DC and one AC table, as the encoder side keeps them.
struct ModelStats {
  uint8_t dc[64] = {};
  uint8_t ac[256] = {};
  uint8_t fixed = kJpegArithFixedState;
  int32_t dcContext = 0;
};

// Codes a DC difference as the decoder reads it (the coding procedure of the standard).
void EncodeDcDiff(QmEncoder& enc, ModelStats& s, uint32_t l, uint32_t u, int32_t diff) {
  uint8_t* st = s.dc + s.dcContext;
  if (diff == 0) {
    enc.Encode(st, 0);
    s.dcContext = 0;
    return;
  }
  enc.Encode(st, 1);
  const int sign = diff < 0;
  enc.Encode(st + 1, sign);
  st += 2 + sign;
  const int32_t v = (sign ? -diff : diff) - 1;
  int32_t m = 0;
  if (v == 0) {
    enc.Encode(st, 0);
  } else {
    enc.Encode(st, 1);
    m = 1;
    st = s.dc + 20;
    while (v >= 2 * m) {
      enc.Encode(st, 1);
      m <<= 1;
      ++st;
    }
    enc.Encode(st, 0);
  }
  if (m < static_cast<int32_t>((1u << l) >> 1)) {
    s.dcContext = 0;
  } else if (m > static_cast<int32_t>((1u << u) >> 1)) {
    s.dcContext = 12 + 4 * sign;
  } else {
    s.dcContext = 4 + 4 * sign;
  }
  st += 14;
  for (int32_t b = m >> 1; b; b >>= 1) enc.Encode(st, (v & b) != 0);
}

// Codes the AC coefficients first..last of a block given in zig-zag order.
void EncodeAcBand(QmEncoder& enc, ModelStats& s, int32_t kx, int32_t first, int32_t last,
                  const int32_t* zz) {
  int32_t eob = first - 1;
  for (int32_t k = first; k <= last; ++k) {
    if (zz[k]) eob = k;
  }
  for (int32_t k = first; k <= last; ++k) {
    uint8_t* st = s.ac + 3 * (k - 1);
    if (k > eob) {
      enc.Encode(st, 1);
      return;
    }
    enc.Encode(st, 0);
    while (zz[k] == 0) {
      enc.Encode(st + 1, 0);
      st += 3;
      ++k;
    }
    enc.Encode(st + 1, 1);
    const int sign = zz[k] < 0;
    enc.Encode(&s.fixed, sign);
    st += 2;
    const int32_t v = (sign ? -zz[k] : zz[k]) - 1;
    int32_t m = 0;
    if (v == 0) {
      enc.Encode(st, 0);
    } else {
      enc.Encode(st, 1);
      m = 1;
      if (v == 1) {
        enc.Encode(st, 0);
      } else {
        enc.Encode(st, 1);
        m = 2;
        st = s.ac + (k <= kx ? 189 : 217);
        while (v >= 2 * m) {
          enc.Encode(st, 1);
          m <<= 1;
          ++st;
        }
        enc.Encode(st, 0);
      }
    }
    st += 14;
    for (int32_t b = m >> 1; b; b >>= 1) enc.Encode(st, (v & b) != 0);
  }
}

// A decoder set up for one scan of a one-component frame over the given data (white-box: the
// entropy decoders work on the decoder's public state).
struct ScanHarness {
  std::vector<uint8_t> data;
  rgJpegDecoder d;

  ScanHarness(std::vector<uint8_t> bytes, bool progressive, int32_t ss, int32_t se, int32_t ah,
              int32_t al, uint32_t restartInterval)
      : data(std::move(bytes)) {
    d.SetSource(data.data(), static_cast<uint32_t>(data.size()));
    for (int i = 0; i < 16; ++i) {
      d.dacL_[i] = 0;
      d.dacU_[i] = 1;
      d.dacK_[i] = 5;
    }
    d.nf_ = 1;
    d.comp_[0] = JpegComponent{1, 0, 1, 1, 0, 0, 0, 1, 0};
    d.ns_ = 1;
    d.scanComp_[0] = &d.comp_[0];
    d.mcuMembership_[0] = 0;
    d.mcuBlocks_ = 1;
    d.arithmetic_ = true;
    d.progressive_ = progressive;
    d.ss_ = ss;
    d.se_ = se;
    d.ah_ = ah;
    d.al_ = al;
    d.restartInterval_ = restartInterval;
  }
  bool Start() {
    SetupArithmeticDecoding(d);
    return StartArithmeticScan(d);
  }
  // Decodes one block into coef (natural order); returns it in zig-zag order.
  std::vector<int32_t> Block(int16_t* coef) {
    EXPECT_TRUE(d.decodeMcu_(d, coef, 1));
    std::vector<int32_t> zz(64);
    for (int k = 0; k < 64; ++k) zz[k] = coef[kJpegNaturalOrder[k]];
    return zz;
  }
};

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
const std::vector<uint8_t> kEoi = {0xFF, 0xD9};

TEST(ArithModel, DecisionsRoundTripThroughStuffingAndCarries) {
  // Heavily skewed and balanced decisions over a few bins: long MPS runs give FF bytes and
  // carries in the encoder.
  std::mt19937 rnd(12345);
  uint8_t encBins[4] = {}, decBins[4] = {};
  QmEncoder enc;
  std::vector<int> bits;
  std::vector<int> bins;
  for (int i = 0; i < 200000; ++i) {
    const int b = static_cast<int>(rnd() % 4);
    const uint32_t p = rnd() % 1000;
    const int bit = b == 0 ? (p < 3) : b == 1 ? (p < 500) : b == 2 ? (p < 980) : (p < 100);
    enc.Encode(&encBins[b], bit);
    bits.push_back(bit);
    bins.push_back(b);
  }
  const std::vector<uint8_t> segment = enc.Finish();
  size_t stuffed = 0;
  for (size_t i = 0; i + 1 < segment.size(); ++i) stuffed += segment[i] == 0xFF && segment[i + 1] == 0;
  ASSERT_GT(stuffed, 10u) << "the stream should exercise FF 00 stuffing";

  ScanHarness h(Concat({segment, kEoi}), false, 0, 63, 0, 0, 0);
  ASSERT_TRUE(h.Start());
  size_t wrong = 0;
  for (size_t i = 0; i < bits.size(); ++i) {
    wrong += DecodeArithmeticBit(h.d, &decBins[bins[i]]) != bits[i];
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(0, std::memcmp(encBins, decBins, sizeof(encBins)));
  // The decoder never consumed the marker behind the data.
  EXPECT_EQ(h.d.FindNextMarker(), 0xD9);
}

TEST(ArithModel, FillBytesBeforeAStuffedZeroAreSkipped) {
  // FF FF 00 reads like FF 00: the data byte FF.
  std::mt19937 rnd(77);
  uint8_t encBins[2] = {};
  QmEncoder enc;
  std::vector<int> bits;
  for (int i = 0; i < 20000; ++i) {
    bits.push_back((rnd() % 100) < 2);
    enc.Encode(&encBins[i & 1], bits.back());
  }
  std::vector<uint8_t> filled;
  for (const uint8_t b : enc.Finish()) {
    if (b == 0xFF) filled.push_back(0xFF);
    filled.push_back(b);
  }
  ASSERT_NE(std::search_n(filled.begin(), filled.end(), 2, uint8_t{0xFF}), filled.end());
  ScanHarness h(Concat({filled, kEoi}), false, 0, 63, 0, 0, 0);
  ASSERT_TRUE(h.Start());
  uint8_t decBins[2] = {};
  size_t wrong = 0;
  for (size_t i = 0; i < bits.size(); ++i) wrong += DecodeArithmeticBit(h.d, &decBins[i & 1]) != bits[i];
  EXPECT_EQ(wrong, 0u);
}

TEST(ArithModel, SequentialBlocksRoundTrip) {
  // Random blocks with large and small values, runs, full blocks and empty ones, under several
  // conditioning values (Kx boundary, DC thresholds).
  struct Conditioning {
    uint8_t l, u, kx;
  };
  const Conditioning conds[] = {{0, 1, 5}, {2, 4, 1}, {0, 15, 63}, {5, 5, 0}, {15, 15, 255}};
  for (const Conditioning& cond : conds) {
    SCOPED_TRACE(testing::Message() << "L " << int(cond.l) << " U " << int(cond.u) << " Kx "
                                    << int(cond.kx));
    std::mt19937 rnd(cond.l * 100 + cond.kx);
    std::vector<std::vector<int32_t>> blocks;
    for (int b = 0; b < 300; ++b) {
      std::vector<int32_t> zz(64, 0);
      const uint32_t kind = rnd() % 5;
      zz[0] = static_cast<int32_t>(rnd() % 4001) - 2000;
      if (b % 50 == 7) zz[0] = (b % 100 == 7) ? 32767 : -32768;  // the largest categories
      for (int k = 1; k < 64; ++k) {
        const uint32_t p = rnd() % 100;
        if (kind == 0) zz[k] = 0;                                                   // empty
        else if (kind == 1) zz[k] = static_cast<int32_t>(rnd() % 2047) - 1023;      // full
        else if (kind == 2) zz[k] = p < 10 ? static_cast<int32_t>(rnd() % 9) - 4 : 0;
        else if (kind == 3) zz[k] = k == 63 ? 1 : 0;                               // last only
        else zz[k] = p < 30 ? static_cast<int32_t>(rnd() % 65535) - 32767 : 0;
      }
      blocks.push_back(zz);
    }
    QmEncoder enc;
    ModelStats stats;
    int32_t last = 0;
    for (const auto& zz : blocks) {
      int32_t diff = zz[0] - last;
      // Differences wrap like the 16-bit predictor.
      diff = static_cast<int16_t>(diff);
      if (diff == -32768) diff = 32768;
      last = zz[0];
      EncodeDcDiff(enc, stats, cond.l, cond.u, diff);
      EncodeAcBand(enc, stats, cond.kx, 1, 63, zz.data());
    }
    ScanHarness h(Concat({enc.Finish(), kEoi}), false, 0, 63, 0, 0, 0);
    h.d.dacL_[0] = cond.l;
    h.d.dacU_[0] = cond.u;
    h.d.dacK_[0] = cond.kx;
    ASSERT_TRUE(h.Start());
    alignas(16) int16_t coef[64];
    size_t wrong = 0;
    for (const auto& zz : blocks) {
      std::vector<int32_t> want(zz);
      for (auto& v : want) v = static_cast<int16_t>(v);
      wrong += h.Block(coef) != want;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_NE(h.d.arith_.ct, -1);
  }
}

TEST(ArithModel, DcContextFollowsTheConditioningBounds) {
  // L = 2, U = 4: magnitude categories below 2 give context 0, above 8 the large contexts (12,
  // 16), the rest the small ones (4, 8). The category m of a difference v is the highest power of
  // two not above |v| - 1 (0 for |v| = 1).
  struct Step {
    int32_t diff;
    int32_t context;
  };
  const Step steps[] = {{0, 0},   {2, 0},   {-2, 0},   {3, 4},    {-3, 8},  {9, 4},
                        {-16, 8}, {17, 12}, {-17, 16}, {200, 12}, {-1, 0},  {-300, 16}};
  QmEncoder enc;
  ModelStats stats;
  const int32_t zz[64] = {};
  for (const Step& s : steps) {
    EncodeDcDiff(enc, stats, 2, 4, s.diff);
    EncodeAcBand(enc, stats, 5, 1, 63, zz);
  }
  ScanHarness h(Concat({enc.Finish(), kEoi}), false, 0, 63, 0, 0, 0);
  h.d.dacL_[0] = 2;
  h.d.dacU_[0] = 4;
  ASSERT_TRUE(h.Start());
  alignas(16) int16_t coef[64];
  int32_t dc = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.diff);
    dc += s.diff;
    EXPECT_EQ(h.Block(coef)[0], dc);
    EXPECT_EQ(h.d.arith_.dcContext[0], s.context);
  }
}

// Decisions that no valid value produces: a magnitude category reaching 2^15 (DC or AC), and a
// zero run past the end of the band. The decoder marks the scan broken and leaves the rest of the
// interval's blocks as cleared; the next restart interval decodes again.
TEST(ArithModel, CorruptDecisionsBreakOnlyTheirRestartInterval) {
  enum Fault { kDcOverflow, kAcOverflow, kRunPast63 };
  for (const Fault fault : {kDcOverflow, kAcOverflow, kRunPast63}) {
    SCOPED_TRACE(fault);
    QmEncoder enc;
    ModelStats s;
    // Interval 1: MCU 0 starts with a normal block, then the fault in the same MCU.
    const int32_t good[64] = {5, 3, 0, -1};
    EncodeDcDiff(enc, s, 0, 1, 5);
    EncodeAcBand(enc, s, 5, 1, 63, good);
    if (fault == kDcOverflow) {
      uint8_t* st = s.dc + s.dcContext;
      enc.Encode(st, 1);      // non-zero
      enc.Encode(st + 1, 0);  // positive
      enc.Encode(st + 2, 1);  // magnitude at least 2
      for (int i = 0; i < 15; ++i) enc.Encode(s.dc + 20 + i, 1);
    } else {
      EncodeDcDiff(enc, s, 0, 1, 0);
      enc.Encode(s.ac, 0);      // not end of block at k = 1
      if (fault == kAcOverflow) {
        enc.Encode(s.ac + 1, 1);  // non-zero at k = 1
        enc.Encode(&s.fixed, 0);
        enc.Encode(s.ac + 2, 1);
        enc.Encode(s.ac + 2, 1);
        for (int i = 0; i < 14; ++i) enc.Encode(s.ac + 189 + i, 1);
      } else {
        for (int k = 1; k <= 63; ++k) enc.Encode(s.ac + 3 * (k - 1) + 1, 0);
      }
    }
    for (int i = 0; i < 64; ++i) enc.Encode(&s.fixed, 1);  // noise that must not be decoded
    const std::vector<uint8_t> interval1 = enc.Finish();
    // Interval 2 (statistics start afresh): a block with DC difference -7 and one AC value.
    ModelStats s2;
    const int32_t second[64] = {-7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 42};
    EncodeDcDiff(enc, s2, 0, 1, -7);
    EncodeAcBand(enc, s2, 5, 1, 63, second);
    const std::vector<uint8_t> interval2 = enc.Finish();

    ScanHarness h(Concat({interval1, {0xFF, 0xD0}, interval2, kEoi}), false, 0, 63, 0, 0, 2);
    h.d.mcuBlocks_ = 2;
    h.d.mcuMembership_[1] = 0;
    ASSERT_TRUE(h.Start());
    alignas(16) int16_t coef[128];
    std::fill(coef, coef + 128, int16_t{99});
    ASSERT_TRUE(h.d.decodeMcu_(h.d, coef, 2));
    EXPECT_EQ(h.d.arith_.ct, -1);
    EXPECT_EQ(coef[0], 5);
    EXPECT_EQ(coef[1], 3);
    EXPECT_EQ(coef[kJpegNaturalOrder[3]], -1);
    // The broken block holds nothing but what was decoded before the fault.
    for (int i = 65; i < 128; ++i) EXPECT_EQ(coef[i], 0) << i;
    // MCU 1 of the interval is skipped: cleared, nothing read.
    std::fill(coef, coef + 128, int16_t{99});
    ASSERT_TRUE(h.d.decodeMcu_(h.d, coef, 2));
    for (int i = 0; i < 128; ++i) ASSERT_EQ(coef[i], 0) << i;
    // MCU 2 follows the restart marker: predictor and statistics start afresh.
    ASSERT_TRUE(h.d.decodeMcu_(h.d, coef, 1));
    EXPECT_NE(h.d.arith_.ct, -1);
    EXPECT_EQ(coef[0], -7);
    EXPECT_EQ(coef[kJpegNaturalOrder[10]], 42);
  }
}

TEST(ArithModel, ProgressiveRunPastTheBandBreaksTheScan) {
  // AC first over 1..5: zeros at 1..5 and one more zero decision run past Se.
  QmEncoder enc;
  ModelStats s;
  const int32_t good[64] = {0, 0, 7, 0, 0, -2};
  EncodeAcBand(enc, s, 5, 1, 5, good);
  enc.Encode(s.ac, 0);
  for (int k = 1; k <= 5; ++k) enc.Encode(s.ac + 3 * (k - 1) + 1, 0);
  const int32_t after[64] = {0, 1};
  EncodeAcBand(enc, s, 5, 1, 5, after);  // must not be decoded
  ScanHarness h(Concat({enc.Finish(), kEoi}), true, 1, 5, 0, 2, 0);
  ASSERT_TRUE(h.Start());
  alignas(16) int16_t coef[64] = {};
  std::vector<int32_t> zz = h.Block(coef);
  EXPECT_EQ(zz[2], 7 * 4);  // shifted by Al
  EXPECT_EQ(zz[5], -2 * 4);
  std::fill(coef, coef + 64, int16_t{0});
  h.Block(coef);
  EXPECT_EQ(h.d.arith_.ct, -1);
  std::fill(coef, coef + 64, int16_t{0});
  zz = h.Block(coef);
  EXPECT_EQ(zz, std::vector<int32_t>(64, 0));
}

TEST(ArithModel, MarkerInsideTheDataSuppliesZerosAndStaysUnread) {
  // A segment cut short by a DHT marker: the decoder goes on with zero bytes and leaves the
  // marker for the marker layer.
  QmEncoder enc;
  ModelStats s;
  std::mt19937 rnd(9);
  for (int b = 0; b < 40; ++b) {
    int32_t zz[64] = {};
    for (int k = 0; k < 64; ++k) zz[k] = (rnd() % 4 == 0) ? static_cast<int32_t>(rnd() % 201) - 100 : 0;
    EncodeDcDiff(enc, s, 0, 1, zz[0]);
    EncodeAcBand(enc, s, 5, 1, 63, zz);
  }
  const std::vector<uint8_t> full = enc.Finish();
  ASSERT_GT(full.size(), 60u);
  std::vector<uint8_t> cut(full.begin(), full.begin() + 30);
  while (!cut.empty() && cut.back() == 0xFF) cut.pop_back();
  const std::vector<uint8_t> marker = {0xFF, 0xFF, 0xC4, 0x00, 0x02};
  ScanHarness h(Concat({cut, marker}), false, 0, 63, 0, 0, 0);
  ASSERT_TRUE(h.Start());
  alignas(16) int16_t coef[64];
  for (int b = 0; b < 40; ++b) h.Block(coef);
  // The read position is on the marker's fill bytes: the marker layer finds the DHT.
  EXPECT_LE(h.d.pos_, h.data.data() + cut.size() + 1);
  EXPECT_EQ(h.d.FindNextMarker(), 0xC4);
}

TEST(ArithModel, TableNumbersAbove15AreRefused) {
  ScanHarness h({0xFF, 0xD9}, false, 0, 63, 0, 0, 0);
  h.d.comp_[0].ta = 16;
  EXPECT_FALSE(h.Start());
  h.d.comp_[0].ta = 15;
  h.d.comp_[0].td = 16;
  EXPECT_FALSE(h.Start());
  h.d.comp_[0].td = 15;
  EXPECT_TRUE(h.Start());
}

// ---------------------------------------------------------------------------------------------
// Complete streams are never taken for cut ones

// The decoder tells a cut scan by the zero bytes it takes past the data; an encoder's flush leaves
// out zero bytes too, most behind parts coded with almost no information (flat areas, smooth
// ramps, empty refinement scans, restart intervals of one MCU). Every complete stream of cjpeg
// reads as a success, with and without its EOI.
TEST(ArithComplete, StreamsOfEveryKindReadAsComplete) {
  if (!HaveJpegTools()) GTEST_SKIP() << "cjpeg/djpeg/jpegtran not installed";
  enum Content { kDetailed, kRamp, kFlatLowerHalf, kFlat };
  const struct {
    uint32_t width, height;
  } sizes[] = {{1, 1}, {16, 16}, {75, 53}, {200, 150}, {1024, 64}, {320, 240}};
  const char* const options[] = {"",
                                 "-progressive",
                                 "-restart 1",
                                 "-restart 2B",
                                 "-grayscale",
                                 "-progressive -restart 1",
                                 "-sample 1x1 -quality 100",
                                 "-quality 5"};
  TempDir dir;
  for (const auto& size : sizes) {
    for (const Content content : {kDetailed, kRamp, kFlatLowerHalf, kFlat}) {
      std::vector<uint8_t> rgb = MakePicture(size.width, size.height, size.width + content);
      for (uint32_t y = 0; y < size.height; ++y) {
        for (uint32_t x = 0; x < size.width; ++x) {
          uint8_t* p = &rgb[(size_t{y} * size.width + x) * 3];
          if (content == kRamp) {
            // White to black from the top down: the refinement scans are almost empty.
            p[0] = p[1] = p[2] = static_cast<uint8_t>(255 - y * 255 / std::max(1u, size.height - 1));
          } else if (content == kFlat || (content == kFlatLowerHalf && y >= size.height / 2)) {
            p[0] = 90, p[1] = 140, p[2] = 200;
          }
        }
      }
      WritePpm(dir.Path("in.ppm"), size.width, size.height, rgb);
      for (const char* option : options) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) +
                     " content " + std::to_string(content) + " " + option);
        ASSERT_TRUE(RunShell(std::string("cjpeg -arithmetic ") + option + " -outfile '" +
                             dir.Path("a.jpg") + "' '" + dir.Path("in.ppm") + "'"));
        std::vector<uint8_t> file = ReadFileBytes(dir.Path("a.jpg"));
        ASSERT_GE(file.size(), 4u);
        ASSERT_EQ(file[file.size() - 2], 0xFF);
        ASSERT_EQ(file[file.size() - 1], 0xD9);
        EXPECT_EQ(DecodeOurs(file).result, RG_OK);
        EXPECT_EQ(DecodeOurs(file, true).result, RG_OK);
        file.erase(file.end() - 2, file.end());
        EXPECT_EQ(DecodeOurs(file).result, RG_OK) << "without EOI";
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Damaged streams

class ArithDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveJpegTools()) GTEST_SKIP() << "cjpeg/djpeg/jpegtran not installed";
    WritePpm(dir.Path("in.ppm"), 75, 53, MakePicture(75, 53, 11));
    ASSERT_TRUE(RunShell("cjpeg -sample 2x2 -outfile '" + dir.Path("h.jpg") + "' '" +
                         dir.Path("in.ppm") + "'"));
    ASSERT_TRUE(RunShell("cjpeg -grayscale -outfile '" + dir.Path("g.jpg") + "' '" +
                         dir.Path("in.ppm") + "'"));
    const struct {
      const char* name;
      const char* source;
      const char* options;
    } kinds[] = {
        {"sequential", "h.jpg", "-arithmetic"},
        {"sequential restart", "h.jpg", "-arithmetic -restart 2B"},
        {"progressive", "h.jpg", "-arithmetic -progressive"},
        {"progressive restart", "h.jpg", "-arithmetic -progressive -restart 3B"},
        {"grey sequential", "g.jpg", "-arithmetic"},
        {"grey progressive", "g.jpg", "-arithmetic -progressive"},
    };
    for (const auto& k : kinds) {
      ASSERT_TRUE(RunShell(std::string("jpegtran ") + k.options + " -outfile '" +
                           dir.Path("t.jpg") + "' '" + dir.Path(k.source) + "'"));
      files.emplace_back(k.name, ReadFileBytes(dir.Path("t.jpg")));
    }
  }

  // Whether a stream cut at offset cut ends inside the length or payload of a marker segment
  // behind the first scan (a structural error rather than missing data).
  static bool CutInsideSegment(const std::vector<uint8_t>& f, size_t cut) {
    for (size_t i = FirstScanData(f); i + 1 < f.size(); ++i) {
      if (f[i] != 0xFF) continue;
      const uint8_t m = f[i + 1];
      if (m == 0 || m == 0xFF || (m >= 0xD0 && m <= 0xD7) || m == 0xD9) continue;
      size_t end = f.size();
      if (i + 3 < f.size()) end = i + 2 + (size_t{f[i + 2]} << 8 | f[i + 3]);
      if (cut >= i + 2 && cut < end) return true;
      i = std::max(i, std::min(end, f.size()) - 1);
    }
    return false;
  }

  // Offset of the last scan's FF DA marker (entropy-coded data never hold FF DA).
  static size_t LastScanMarker(const std::vector<uint8_t>& f) {
    size_t last = 0;
    for (size_t i = 0; i + 1 < f.size(); ++i)
      if (f[i] == 0xFF && f[i + 1] == 0xDA) last = i;
    return last;
  }

  // Offset of the first scan's data.
  static size_t FirstScanData(const std::vector<uint8_t>& f) {
    for (const auto& seg : SegmentsBeforeScan(f)) {
      if (seg.first == 0xDA) return seg.second + 2 + (size_t{f[seg.second + 2]} << 8 | f[seg.second + 3]);
    }
    return f.size();
  }

  TempDir dir;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
};

// A stream cut anywhere in its scans decodes what is there: the rest counts as zero input and
// every pixel is written (the result does not depend on what the destination held). A cut that
// loses a whole later scan, or inside a later scan's header, leaves coefficients uncoded
// (0x80040208). Inside the last scan a cut is told from the end of the data by the zero bytes
// the decoder had to take: most cuts that leave out more than the last few bytes are reported;
// a cut after which zero input decodes as cheaply as a flat area cannot be told from an
// encoder's flush, which leaves out the zero bytes of such an area too.
TEST_F(ArithDamage, TruncatedStreamsDecodeWhatIsThere) {
  size_t lastScanCuts = 0, lastScanReported = 0;
  for (const auto& [name, file] : files) {
    const size_t start = FirstScanData(file);
    ASSERT_LT(start, file.size());
    for (size_t cut = start; cut < file.size(); cut += std::max<size_t>(1, (file.size() - start) / 23)) {
      SCOPED_TRACE(name + " cut at " + std::to_string(cut));
      const std::vector<uint8_t> part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
      for (const bool oneEighth : {false, true}) {
        const Decoded a = DecodeOurs(part, oneEighth, 0x00);
        const Decoded b = DecodeOurs(part, oneEighth, 0xFF);
        ASSERT_EQ(a.header, RG_OK);
        // The files end with the last scan's data and EOI.
        const size_t dataLeftOut = file.size() - 2 - std::min(cut, file.size() - 2);
        if (CutInsideSegment(file, cut) || cut < LastScanMarker(file) + 2) {
          EXPECT_EQ(a.result, RG_E_CORRUPT);
        } else {
          EXPECT_TRUE(a.result == RG_OK || a.result == RG_E_CORRUPT) << std::hex << a.result;
          if (dataLeftOut > 24 && !oneEighth) {
            ++lastScanCuts;
            lastScanReported += a.result == RG_E_CORRUPT;
          }
        }
        EXPECT_EQ(b.result, a.result);
        {
          size_t unwritten = 0;
          for (size_t i = 0; i < a.pixels.size(); ++i) {
            if (a.bpp == 4 && a.components == 3 && i % 4 == 3) continue;
            unwritten += a.pixels[i] != b.pixels[i];
          }
          EXPECT_EQ(unwritten, 0u);
        }
      }
    }
  }
  ASSERT_GT(lastScanCuts, 0u);
  EXPECT_GE(lastScanReported * 4, lastScanCuts * 3) << lastScanReported << " of " << lastScanCuts;
}

// The independent decoder reads a truncated arithmetic stream the same way (zero input from the
// cut on): the grey pictures match djpeg bit for bit on the plain path. Zero input soon gives
// coefficients far out of range, which djpeg's IDCT wraps where ours clamps to 0 or 255, so the
// samples compared are those that ours gives inside 1..254 (the IDCT's true result). (A truncated
// progressive picture is not compared: djpeg smooths the blocks of incomplete progressive
// pictures.)
TEST_F(ArithDamage, TruncatedGreyStreamsMatchDjpeg) {
  PlainPath plain;
  size_t compared = 0, total = 0;
  for (const auto& [name, file] : files) {
    if (name != "grey sequential") continue;
    const size_t start = FirstScanData(file);
    for (size_t cut = start + 1; cut < file.size(); cut += std::max<size_t>(1, (file.size() - start) / 7)) {
      if (CutInsideSegment(file, cut)) continue;
      SCOPED_TRACE(name + " cut at " + std::to_string(cut));
      const std::vector<uint8_t> part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
      WriteFileBytes(dir.Path("cut.jpg"), part);
      // djpeg warns about the premature end (exit code 2) and decodes what is there.
      RunShell("rm -f '" + dir.Path("cut.pgm") + "'; djpeg -dct int -pnm -outfile '" +
               dir.Path("cut.pgm") + "' '" + dir.Path("cut.jpg") + "' 2>/dev/null");
      const Pnm ref = ReadPnm(dir.Path("cut.pgm"));
      ASSERT_TRUE(ref.ok);
      const Decoded ours = DecodeOurs(part);
      // Every row is written, whether the cut is reported (most are) or not.
      ASSERT_TRUE(ours.result == RG_OK || ours.result == RG_E_CORRUPT) << std::hex << ours.result;
      const std::vector<uint8_t> plane = Plane(ours, 0);
      ASSERT_EQ(plane.size(), ref.samples.size());
      size_t differing = 0;
      total += plane.size();
      for (size_t i = 0; i < plane.size(); ++i) {
        if (plane[i] == 0 || plane[i] == 255) continue;
        ++compared;
        differing += plane[i] != ref.samples[i];
      }
      EXPECT_EQ(differing, 0u);
    }
  }
  EXPECT_GT(compared, total / 2);
}

// Bytes changed inside the scans: any result code but never a crash, a hang, a read outside the
// data or undefined arithmetic (the sanitizer build checks the latter two), on the vector and the
// plain paths.
TEST_F(ArithDamage, ChangedBytesGiveResultCodes) {
  std::mt19937 rnd(2024);
  for (const auto& [name, file] : files) {
    SCOPED_TRACE(name);
    const size_t start = FirstScanData(file);
    for (int trial = 0; trial < 120; ++trial) {
      std::vector<uint8_t> bad(file);
      const int changes = 1 + static_cast<int>(rnd() % 8);
      for (int i = 0; i < changes; ++i) {
        const size_t at = start + rnd() % (bad.size() - start);
        const uint32_t how = rnd() % 4;
        if (how == 0) bad[at] = 0xFF;                          // a spurious marker or fill
        else if (how == 1) bad[at] ^= static_cast<uint8_t>(1u << (rnd() % 8));
        else bad[at] = static_cast<uint8_t>(rnd());
      }
      for (const bool oneEighth : {false, true}) {
        for (const bool plain : {false, true}) {
          std::optional<PlainPath> scope;
          if (plain) scope.emplace();
          const Decoded d = DecodeOurs(bad, oneEighth);
          ASSERT_EQ(d.header, RG_OK);
          EXPECT_TRUE(d.result == RG_OK || d.result == RG_E_CORRUPT ||
                      d.result == RG_E_UNSUPPORTED)
              << std::hex << d.result;
        }
      }
    }
  }
}

// A scan whose data stops early (its next marker met while decoding) leaves the rest of its
// coefficients as decoded from zero input; the next scans are read normally. djpeg does the same.
TEST_F(ArithDamage, ScanCutShortLeavesTheNextScansReadable) {
  PlainPath plain;
  for (const auto& [name, file] : files) {
    if (name != "grey progressive") continue;
    // Find the second scan's data and drop the second half of it.
    std::vector<size_t> sos;
    for (size_t i = 2; i + 1 < file.size(); ++i) {
      if (file[i] == 0xFF && file[i + 1] == 0xDA) sos.push_back(i);
    }
    ASSERT_GE(sos.size(), 3u);
    const size_t dataStart = sos[1] + 2 + (size_t{file[sos[1] + 2]} << 8 | file[sos[1] + 3]);
    size_t next = dataStart;
    while (!(file[next] == 0xFF && file[next + 1] != 0 && file[next + 1] != 0xFF)) ++next;
    size_t cutAt = dataStart + (next - dataStart) / 2;
    while (cutAt > dataStart && file[cutAt - 1] == 0xFF) --cutAt;
    std::vector<uint8_t> damaged(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cutAt));
    damaged.insert(damaged.end(), file.begin() + static_cast<std::ptrdiff_t>(next), file.end());
    WriteFileBytes(dir.Path("short.jpg"), damaged);
    // djpeg warns about the data that ended early (exit code 2).
    RunShell("djpeg -dct int -pnm -outfile '" + dir.Path("short.pgm") + "' '" +
             dir.Path("short.jpg") + "' 2>/dev/null");
    const Pnm ref = ReadPnm(dir.Path("short.pgm"));
    ASSERT_TRUE(ref.ok);
    const Decoded ours = DecodeOurs(damaged);
    ASSERT_EQ(ours.result, RG_OK);
    EXPECT_EQ(CountDiffering(Plane(ours, 0), ref.samples), 0u);
    // And the later scans did add to the picture: it differs from the stream cut off there.
    const std::vector<uint8_t> cutOff(damaged.begin(),
                                      damaged.begin() + static_cast<std::ptrdiff_t>(cutAt));
    const Decoded partial = DecodeOurs(cutOff);
    EXPECT_NE(CountDiffering(Plane(partial, 0), Plane(ours, 0)), 0u);
  }
}

}  // namespace
