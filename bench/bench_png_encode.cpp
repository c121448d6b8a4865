// PNG encoding of a 12-megapixel (4000 x 3000) photograph-like RGB picture, beside libpng.
//
// Ours: the "png" writer with "Normal" (filters chosen by their signed differences, deflate level
// 9 in pieces on the task pool) and "Super optimized" (filters chosen by trial compression) into
// a file in the temporary folder. libpng: level 9 with its default adaptive filters, one stream,
// into a file beside it. The file sizes are reported as counters.
//   cmake -DCALVIX_BENCH=ON ... && cmake --build . --target bench_png_encode && bench/bench_png_encode
// Whole-process comparisons with libvips, ImageMagick and optipng: bench/png-vs-peers.sh.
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

#ifdef CALVIX_HAVE_LIBPNG
#include <png.h>
#endif

namespace {

using namespace benchsupport;

constexpr uint32_t kWidth = 4000, kHeight = 3000;

const std::vector<uint8_t>& Rgb() {
  static const std::vector<uint8_t> rgb = MakePhotoRgb(kWidth, kHeight);
  return rgb;
}

void BM_CalvixEncode(benchmark::State& state, const char16_t* option) {
  DetectCpuFeatures();
  RegisterAllFormats();
  const std::vector<uint8_t>& rgb = Rgb();
  rgImage* image = BgraImageFromRgb(rgb, kWidth, kHeight);
  if (!image) {
    state.SkipWithError("out of memory");
    return;
  }
  const std::string path = TempPath("calvix-bench-png-encode.png");
  for (auto _ : state) {
    rgIFileWriter* writer = nullptr;
    EngineResult r =
        g_FormatRegistry.CreateWriterForFile(&writer, plat::FromUtf8(path).c_str(), -1);
    if (Succeeded(r)) {
      r = writer->Write(image, option, CF_RGB24, 0, false, 0, nullptr);
      writer->Release();
    }
    if (Failed(r)) state.SkipWithError("write failed");
  }
  image->Release();
  state.counters["bytes"] = FileBytes(path);
  std::remove(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK_CAPTURE(BM_CalvixEncode, Normal, u"Normal")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CalvixEncode, SuperOptimized, u"Super optimized")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

#ifdef CALVIX_HAVE_LIBPNG
void BM_LibpngEncode(benchmark::State& state) {
  const std::vector<uint8_t>& rgb = Rgb();
  const std::string path = TempPath("calvix-bench-png-encode-libpng.png");
  for (auto _ : state) {
    FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!f || !png || !info || setjmp(png_jmpbuf(png))) {
      state.SkipWithError("libpng failed");
    } else {
      png_init_io(png, f);
      png_set_compression_level(png, 9);
      png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                   PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
      png_write_info(png, info);
      for (uint32_t y = 0; y < kHeight; ++y)
        png_write_row(png, const_cast<png_bytep>(rgb.data() + size_t{y} * kWidth * 3));
      png_write_end(png, info);
    }
    png_destroy_write_struct(&png, &info);
    if (f) std::fclose(f);
  }
  state.counters["bytes"] = FileBytes(path);
  std::remove(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_LibpngEncode)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
