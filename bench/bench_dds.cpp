// DXT block encoding of a 2048 x 2048 surface (a photograph-like picture, opaque, and the same
// picture with an alpha ramp), through the writer framework to a real file.
//
//   Dds/<option>/plain-one      the straightforward search (every candidate palette measured pixel
//                               by pixel in plain integers) on one processor: the encoder as it
//                               was before the vector search and the bands
//   Dds/<option>/vector-one     the vector search on one processor
//   Dds/<option>/vector-all     the vector search, rows of blocks on every processor
//
// Real time and the process's CPU time are both reported; on a shared machine the CPU time is
// the steadier figure. For the whole process beside ImageMagick see dds-vs-imagemagick.sh.
#include <benchmark/benchmark.h>

#include <string>

#include "BenchSupport.h"
#include "core/foundation/CpuFeatures.h"
#include "core/image/Image.h"
#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatModules.h"
#include "formats/framework/FormatRegistry.h"
#include "platform/WString.h"

namespace {

constexpr uint32_t kSide = 2048;

rgImage* MakePicture(bool alpha) {
  rgImage* image = benchsupport::BgraImageFromRgb(benchsupport::MakePhotoRgb(kSide, kSide), kSide,
                                                  kSide);
  if (image && alpha) {
    for (uint32_t y = 0; y < kSide; ++y) {
      uint8_t* row = image->RowBytes(y);
      for (uint32_t x = 0; x < kSide; ++x) row[4 * x + 3] = static_cast<uint8_t>((x + y) * 255 / (2 * kSide));
    }
    image->SetAlphaMode(AM_STRAIGHT);
  }
  return image;
}

EngineResult Write(rgImage* image, const std::string& path, const char16_t* option) {
  rgIFileWriter* writer = nullptr;
  EngineResult r = g_FormatRegistry.CreateWriterForFile(
      &writer, plat::FromUtf8(path).c_str(), g_FormatRegistry.FindFormatByExtension(u"dds", true));
  if (Failed(r)) return r;
  r = writer->Write(image, option, CF_RGBA32, 0, false, 0, nullptr);
  writer->Release();
  return r;
}

// range(0): 1 DXT1, 5 DXT5, 6 DXT5 of the picture with an alpha ramp.
// range(1): 0 plain search on one processor, 1 vector search on one, 2 vector search on all.
void BM_Dds(benchmark::State& state) {
  DetectCpuFeatures();
  RegisterAllFormats();
  const CpuFeatureFlags saved = CpuFeatures;
  const bool alpha = state.range(0) == 6;
  const char16_t* option = state.range(0) == 1 ? u"DXT1 (no mip-map)" : u"DXT5 (no mip-map)";
  if (state.range(1) == 0) CpuFeatures.sse2 = false;
  if (state.range(1) < 2) CpuFeatures.processorCount = 1;
  rgImage* image = MakePicture(alpha);
  const std::string path = benchsupport::TempPath("calvix-bench-dds.dds");
  for (auto _ : state) {
    if (!image || Failed(Write(image, path, option))) state.SkipWithError("write failed");
  }
  state.counters["blocks/s"] = benchmark::Counter(
      double(state.iterations()) * (kSide / 4) * (kSide / 4), benchmark::Counter::kIsRate);
  if (image) image->Release();
  CpuFeatures = saved;
}

void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"format", "search"});
  for (int64_t format : {5, 6, 1})
    for (int64_t search : {0, 1, 2}) b->Args({format, search});
}

}  // namespace

BENCHMARK(BM_Dds)->Apply(Cases)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
