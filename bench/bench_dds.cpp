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
  if (state.range(1) == 0) CpuFeatures.sse2 = CpuFeatures.avx2 = false;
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
// The picture with an alpha ramp changes its alpha by less than a step within most blocks, so
// the alpha search ends at its first pair; its figures show the cost of the alpha path around the
// colour search.

}  // namespace

BENCHMARK(BM_Dds)->Apply(Cases)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();

// Note. One run on the development machine (8 cores shared with other work, load average 35 to
// 47 during the run; Release build), 2048 x 2048 surfaces, median of 3, real / process CPU time:
//   DXT5 photo   plain, one processor  3602 / 3373 ms   vector, one  696 / 616 ms   all  434 / 596 ms
//   DXT5 alpha   plain, one processor  4130 / 3474 ms   vector, one  550 / 507 ms   all  551 / 615 ms
//   DXT1 photo   plain, one processor  6782 / 6062 ms   vector, one  958 / 933 ms   all  643 / 825 ms
// The machine was four times oversubscribed, so the bands gained little real time; the CPU time
// of the search fell by 5.5 to 6.5 times. Whole process beside ImageMagick, same run conditions
// (dds-vs-imagemagick.sh, 5 interleaved runs, medians, wall / CPU seconds), a 2000 x 1500 PNG to
// "DXT5 (no mip-map)": Calvix before 10.55 / 9.26, Calvix 1.20 / 1.19, ImageMagick 0.73 / 0.55;
// the same file before and after. Writing "Uncomp(no mip-map)" instead (reading, resizing,
// writing without DXT) takes 0.6 / 0.36, so the DXT blocks cost about 0.8 s of CPU.
//
// Note. A later run (Release build, load average 8 to 13, the earlier build's program run in
// turn with this one, two rounds, median of 3 each, process CPU time in ms, vector search):
//                one processor: before -> after     all processors: before -> after
//   DXT5 photo   494, 512 -> 285, 320                 601, 590 -> 310, 371
//   DXT5 alpha   595, 593 -> 336, 441                 604, 578 -> 407, 455
//   DXT1 photo   619, 728 -> 486, 594                 658, 784 -> 565, 623
// The blocks are the same. Most of the gain came from measuring all pairs of candidates
// together, from naming the pair and the grid cell of least error without walking them, and
// from clearing the upper halves of the 256-bit registers after the AVX2 search (the SSE code
// around it ran slower while they were set). Whole process beside ImageMagick
// (dds-vs-imagemagick.sh, 9 interleaved runs, medians, wall / CPU seconds, load average 8 to
// 9): Calvix before 0.38 / 0.98, Calvix 0.32 / 0.65, ImageMagick 0.45 / 0.44.
