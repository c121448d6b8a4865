// TIFF decoding of a 24-megapixel (6000 x 4000) 8-bit RGB picture into BGRA, beside libtiff.
//
// Two files are made once and kept in the temporary folder for later runs: uncompressed, and LZW
// with the horizontal-differencing predictor (2). libtiff writes them when it is present, with its
// default strip size (about 8 KB of data per strip, as tiffcp and most tools write), or else our
// own writer does (one strip per page). Every decoder starts from the bytes in memory and ends with
// a top-down BGRA image of the same layout:
//  - ours through the reader framework (header, decode into a prepared image);
//  - libtiff's strip interface: TIFFReadEncodedStrip into a buffer of one strip, then each row
//    swizzled from RGB into the BGRA image (the same work our reader does when it places rows);
//  - libtiff's RGBA interface: TIFFReadRGBAImageOriented (top-left) straight into the image's
//    pixels, with the rows packed; it gives RGBA byte order, not BGRA, which is close enough to
//    time (no swizzle is added).
//   cmake -DCALVIX_BENCH=ON ... && cmake --build . --target bench_tiff_decode && bench/bench_tiff_decode
// Figures measured on the development machine are in the note at the end of this file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "core/foundation/CpuFeatures.h"
#include "core/image/Image.h"
#include "formats/codecs/tiff/TiffCodec.h"
#include "formats/framework/FileReader.h"
#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatModules.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/MemoryShare.h"
#include "platform/WString.h"

#ifdef CALVIX_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace {

using namespace benchsupport;

constexpr uint32_t kWidth = 6000, kHeight = 4000;

enum Kind { kUncompressed = 0, kLzw = 1 };

[[maybe_unused]] bool WriteWithOurWriter(const std::string& path, const std::vector<uint8_t>& rgb,
                                         Kind kind) {
  rgImage* image = BgraImageFromRgb(rgb, kWidth, kHeight);
  if (!image) return false;
  rgIFileWriter* writer = nullptr;
  EngineResult r = g_FormatRegistry.CreateWriterForFile(&writer, plat::FromUtf8(path).c_str(), -1);
  if (Succeeded(r)) {
    r = writer->Write(image, kind == kLzw ? u"LZW compressed" : u"Uncompressed", CF_RGB24, 0, false,
                      0, nullptr);
    writer->Release();
  }
  image->Release();
  return Succeeded(r);
}

#ifdef CALVIX_HAVE_LIBTIFF
bool WriteWithLibtiff(const std::string& path, const std::vector<uint8_t>& rgb, Kind kind) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, kind == kLzw ? COMPRESSION_LZW : COMPRESSION_NONE);
  if (kind == kLzw) TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  bool ok = true;
  std::vector<uint8_t> row(size_t{kWidth} * 3);
  for (uint32_t y = 0; y < kHeight && ok; ++y) {
    // TIFFWriteScanline may alter the row in place (the predictor), so it gets a copy.
    std::memcpy(row.data(), rgb.data() + size_t{y} * kWidth * 3, row.size());
    ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
  }
  TIFFClose(tif);
  return ok;
}
#endif

// The bytes of the test file of each kind, made on first use.
const std::vector<uint8_t>& TestFile(Kind kind) {
  static const std::vector<std::vector<uint8_t>> files = [] {
    DetectCpuFeatures();
    RegisterAllFormats();
    std::vector<std::vector<uint8_t>> out(2);
    std::vector<uint8_t> rgb;
    const char* names[2] = {"calvix-bench-tiff-rgb24-none.tif", "calvix-bench-tiff-rgb24-lzw.tif"};
    for (int k = 0; k < 2; ++k) {
      const std::string path = TempPath(names[k]);
      out[k] = ReadAll(path);
      if (!out[k].empty()) continue;
      if (rgb.empty()) rgb = MakePhotoRgb(kWidth, kHeight);
#ifdef CALVIX_HAVE_LIBTIFF
      const bool made = WriteWithLibtiff(path, rgb, Kind(k));
#else
      const bool made = WriteWithOurWriter(path, rgb, Kind(k));
#endif
      if (made) out[k] = ReadAll(path);
    }
    return out;
  }();
  return files[kind];
}

void BM_CalvixDecode(benchmark::State& state) {
  const std::vector<uint8_t>& file = TestFile(Kind(state.range(0)));
  if (file.empty()) {
    state.SkipWithError("no test file");
    return;
  }
  rgMemoryBlock* source = rgMemoryBlock::CreateBorrowed(file.data(), uint32_t(file.size()), nullptr,
                                                        u"bench.tif", false, 0);
  for (auto _ : state) {
    rgIFileReader* reader = CreateTiffReader(source, GetTiffEntry(0));
    rgImage* image = nullptr;
    EngineResult r = reader->ReadInfo(nullptr);
    if (Succeeded(r)) r = CreateImageForReader(reader, &image, false, false);
    if (Succeeded(r)) r = reader->ReadImage(image, false, nullptr, nullptr);
    if (Failed(r)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image ? image->GetPixels() : nullptr);
    if (image) image->Release();
    reader->Release();
  }
  source->Release();
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_CalvixDecode)
    ->ArgName("lzw")
    ->Arg(kUncompressed)
    ->Arg(kLzw)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#ifdef CALVIX_HAVE_LIBTIFF
// libtiff reading from memory: a read-only stream over the file's bytes.
struct MemoryStream {
  const uint8_t* data;
  toff_t size, pos;
};

tsize_t StreamRead(thandle_t h, tdata_t out, tsize_t n) {
  auto* m = static_cast<MemoryStream*>(h);
  if (n < 0) return -1;
  const toff_t left = m->pos < m->size ? m->size - m->pos : 0;
  const toff_t take = toff_t(n) < left ? toff_t(n) : left;
  std::memcpy(out, m->data + m->pos, size_t(take));
  m->pos += take;
  return tsize_t(take);
}
tsize_t StreamWrite(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t StreamSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemoryStream*>(h);
  const toff_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
  m->pos = base + off;
  return m->pos;
}
int StreamClose(thandle_t) { return 0; }
toff_t StreamSize(thandle_t h) { return static_cast<MemoryStream*>(h)->size; }
int StreamMap(thandle_t h, tdata_t* base, toff_t* size) {
  auto* m = static_cast<MemoryStream*>(h);
  *base = const_cast<uint8_t*>(m->data);
  *size = m->size;
  return 1;
}
void StreamUnmap(thandle_t, tdata_t, toff_t) {}

TIFF* OpenFromMemory(MemoryStream* m) {
  return TIFFClientOpen("bench.tif", "rm", m, StreamRead, StreamWrite, StreamSeek, StreamClose,
                        StreamSize, StreamMap, StreamUnmap);
}

void BM_LibtiffStrips(benchmark::State& state) {
  const std::vector<uint8_t>& file = TestFile(Kind(state.range(0)));
  if (file.empty()) {
    state.SkipWithError("no test file");
    return;
  }
  TIFFSetWarningHandler(nullptr);
  for (auto _ : state) {
    // The same target as ours: a fresh, padded BGRA image.
    rgImage* image = CreateImage(PF_BGRA, kWidth, kHeight, false);
    MemoryStream m{file.data(), file.size(), 0};
    TIFF* tif = OpenFromMemory(&m);
    if (!tif) {
      state.SkipWithError("libtiff open failed");
      image->Release();
      break;
    }
    uint32_t rowsPerStrip = kHeight;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip > kHeight) rowsPerStrip = kHeight;
    std::vector<uint8_t> strip(size_t(TIFFStripSize(tif)));
    const uint32_t strips = TIFFNumberOfStrips(tif);
    for (uint32_t s = 0; s < strips; ++s) {
      if (TIFFReadEncodedStrip(tif, s, strip.data(), tsize_t(strip.size())) < 0) {
        state.SkipWithError("libtiff strip failed");
        break;
      }
      const uint32_t y0 = s * rowsPerStrip;
      const uint32_t rows = kHeight - y0 < rowsPerStrip ? kHeight - y0 : rowsPerStrip;
      for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* src = strip.data() + size_t{r} * kWidth * 3;
        // Whole BGRA pixels are stored at once (little-endian: B in the low byte).
        uint8_t* dst = image->RowBytes(y0 + r);
        for (uint32_t x = 0; x < kWidth; ++x) {
          const uint32_t v = 0xFF000000u | uint32_t(src[3 * x]) << 16 |
                             uint32_t(src[3 * x + 1]) << 8 | src[3 * x + 2];
          std::memcpy(dst + 4 * x, &v, 4);
        }
      }
    }
    TIFFClose(tif);
    benchmark::DoNotOptimize(image->GetPixels());
    image->Release();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_LibtiffStrips)
    ->ArgName("lzw")
    ->Arg(kUncompressed)
    ->Arg(kLzw)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LibtiffRgba(benchmark::State& state) {
  const std::vector<uint8_t>& file = TestFile(Kind(state.range(0)));
  if (file.empty()) {
    state.SkipWithError("no test file");
    return;
  }
  TIFFSetWarningHandler(nullptr);
  for (auto _ : state) {
    // A packed buffer of the same size (TIFFReadRGBAImage needs rows without padding).
    std::unique_ptr<uint32_t[]> pixels(new uint32_t[size_t{kWidth} * kHeight]);
    MemoryStream m{file.data(), file.size(), 0};
    TIFF* tif = OpenFromMemory(&m);
    if (!tif || !TIFFReadRGBAImageOriented(tif, kWidth, kHeight, pixels.get(), ORIENTATION_TOPLEFT, 0))
      state.SkipWithError("libtiff RGBA failed");
    if (tif) TIFFClose(tif);
    benchmark::DoNotOptimize(pixels.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_LibtiffRgba)
    ->ArgName("lzw")
    ->Arg(kUncompressed)
    ->Arg(kLzw)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();

// Measured on the development machine (8 cores shared with other work; libtiff 4.5 wrote the
// files with one row per strip: 72.0 MB uncompressed, 27.8 MB LZW with predictor 2), medians of
// three runs per decode, four runs:
//   uncompressed: Calvix 67-76 ms, libtiff strips + swizzle 61-73 ms, TIFFReadRGBAImage 58-82 ms
//                 (most of it is first-touch page faults of the 96 MB image);
//   LZW + predictor: Calvix 284-368 ms, libtiff strips + swizzle 315-392 ms, TIFFReadRGBAImage
//                 311-432 ms. LzwDecode copies each code's string from where it was written
//                 earlier in the output instead of rebuilding it along the prefix links; before
//                 that change ours took 395-430 ms against libtiff's 321-384 ms.
