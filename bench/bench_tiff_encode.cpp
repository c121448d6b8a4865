// TIFF LZW writing of a 12-megapixel (4000 x 3000) photograph-like RGB picture, beside libtiff.
//
// Ours: the "tiff" writer with "LZW compressed" (horizontal differencing, one strip) into a file
// in the temporary folder. libtiff: LZW with the same predictor and its default strip size (as
// tiffcp writes), rows handed over as RGB, into a file beside it. Both start from the picture in
// memory; the file sizes are reported as counters.
//   cmake -DCALVIX_BENCH=ON ... && cmake --build . --target bench_tiff_encode && bench/bench_tiff_encode
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "core/foundation/CpuFeatures.h"
#include "core/image/Image.h"
#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatModules.h"
#include "formats/framework/FormatRegistry.h"
#include "platform/WString.h"

#ifdef CALVIX_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace {

using namespace benchsupport;

constexpr uint32_t kWidth = 4000, kHeight = 3000;

const std::vector<uint8_t>& Rgb() {
  static const std::vector<uint8_t> rgb = MakePhotoRgb(kWidth, kHeight);
  return rgb;
}

void BM_CalvixLzwWrite(benchmark::State& state) {
  DetectCpuFeatures();
  RegisterAllFormats();
  const std::vector<uint8_t>& rgb = Rgb();
  rgImage* image = BgraImageFromRgb(rgb, kWidth, kHeight);
  if (!image) {
    state.SkipWithError("out of memory");
    return;
  }
  const std::string path = TempPath("calvix-bench-tiff-encode.tif");
  for (auto _ : state) {
    rgIFileWriter* writer = nullptr;
    EngineResult r = g_FormatRegistry.CreateWriterForFile(
        &writer, plat::FromUtf8(path).c_str(), g_FormatRegistry.FindFormatByExtension(u"tiff", true));
    if (Succeeded(r)) {
      r = writer->Write(image, u"LZW compressed", CF_RGB24, 0, false, 0, nullptr);
      writer->Release();
    }
    if (Failed(r)) state.SkipWithError("write failed");
  }
  image->Release();
  state.counters["bytes"] = FileBytes(path);
  std::remove(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_CalvixLzwWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef CALVIX_HAVE_LIBTIFF
void BM_LibtiffLzwWrite(benchmark::State& state) {
  const std::vector<uint8_t>& rgb = Rgb();
  const std::string path = TempPath("calvix-bench-tiff-encode-libtiff.tif");
  std::vector<uint8_t> row(size_t{kWidth} * 3);
  for (auto _ : state) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) {
      state.SkipWithError("libtiff failed");
      break;
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    for (uint32_t y = 0; y < kHeight; ++y) {
      // libtiff applies the predictor in place, so each row goes through a copy.
      std::copy(rgb.begin() + size_t{y} * kWidth * 3, rgb.begin() + size_t{y + 1} * kWidth * 3,
                row.begin());
      TIFFWriteScanline(tif, row.data(), y, 0);
    }
    TIFFClose(tif);
  }
  state.counters["bytes"] = FileBytes(path);
  std::remove(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_LibtiffLzwWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();

// Measured on the development machine (8 cores shared with other work, load average about 23),
// medians of three runs: Calvix 309 ms (13.4 MB), libtiff 414 ms (13.8 MB). About four fifths of
// ours is LzwEncode, whose lookups (prefix code and byte straight into a table) wait on the
// table's loads and on the branch between a longer string and a new code.
