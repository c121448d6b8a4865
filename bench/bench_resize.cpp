// Cubic resampling and box reduction of a 24-megapixel BGRA image (6000 x 4000).
//
// Arguments of each case: 1 = vector routines, 2 = vector routines without AVX2, 0 = plain
// routines; then the number of processors the band splitter may use (0 = all). Scales 0.5 and 0.25 are exact powers of two, which the
// cubic resampler finishes by box reduction alone; the "Filtered" cases run the 4-tap filter
// directly at those ratios and at a ratio that is no power of two.
#include <benchmark/benchmark.h>

#include <random>

#include "core/foundation/CpuFeatures.h"
#include "core/image/Image.h"
#include "core/resize/BoxReduce.h"
#include "core/resize/FilterResample.h"

namespace {

constexpr uint32_t kWidth = 6000, kHeight = 4000;

rgImage* Source() {
  static rgImage* image = [] {
    rgImage* im = CreateImage(PF_BGRA, kWidth, kHeight, false);
    if (!im) return im;
    std::mt19937 rng(1);
    for (uint32_t y = 0; y < kHeight; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(im->RowBytes(y));
      for (uint32_t x = 0; x < kWidth; ++x) row[x] = rng();
    }
    return im;
  }();
  return image;
}

// Sets the CPU flags for one case and restores them afterwards.
class Setup {
 public:
  explicit Setup(const benchmark::State& state) : saved_(CpuFeatures) {
    if (state.range(0) == 0)
      CpuFeatures.sse = CpuFeatures.sse2 = CpuFeatures.sse3 = CpuFeatures.ssse3 = CpuFeatures.sse41 = false;
    if (state.range(0) == 2) CpuFeatures.avx2 = false;
    if (state.range(1) != 0) CpuFeatures.processorCount = static_cast<uint32_t>(state.range(1));
  }
  ~Setup() { CpuFeatures = saved_; }

 private:
  CpuFeatureFlags saved_;
};

using ResizeFn = EngineResult (*)(rgImage*, const rgImage*, const uint8_t*);

EngineResult Filtered(rgImage* dst, const rgImage* src, const uint8_t* abort) {
  return ResampleFiltered(CatmullRomWeights(), dst, src, abort);
}

void Run(benchmark::State& state, ResizeFn fn, double scale) {
  Setup setup(state);
  rgImage* src = Source();
  const uint32_t dw = static_cast<uint32_t>(kWidth * scale), dh = static_cast<uint32_t>(kHeight * scale);
  rgImage* dst = CreateImage(PF_BGRA, dw, dh, false);
  if (!src || !dst) {
    state.SkipWithError("out of memory");
    if (dst) dst->Release();
    return;
  }
  for (auto _ : state) {
    if (fn(dst, src, nullptr) != RG_OK) {
      state.SkipWithError("resize failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  dst->Release();
  state.counters["src_Mpix/s"] = benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["dst_Mpix/s"] = benchmark::Counter(double(dw) * dh / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void CatmullRom_0_5(benchmark::State& s) { Run(s, ResizeCubic, 0.5); }
void CatmullRom_0_25(benchmark::State& s) { Run(s, ResizeCubic, 0.25); }
void CatmullRom_2(benchmark::State& s) { Run(s, ResizeCubic, 2.0); }
void BoxReduce_2(benchmark::State& s) { Run(s, ReduceByPowerOfTwo, 0.5); }
void Filtered_0_5(benchmark::State& s) { Run(s, Filtered, 0.5); }
void Filtered_0_7(benchmark::State& s) { Run(s, Filtered, 0.7); }
void Filtered_1_5(benchmark::State& s) { Run(s, Filtered, 1.5); }
// The batch's fit of a photo into 1600 x 1600 (4000 x 3000 to 1600 x 1200): filtered to 0.8 and
// reduced by 2 in one pass.
void CatmullRom_0_4(benchmark::State& s) { Run(s, ResizeCubic, 0.4); }

#define CASES ->Args({1, 0})->Args({1, 1})->Args({0, 0})->Args({0, 1})->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(CatmullRom_0_5) CASES;
BENCHMARK(CatmullRom_0_25) CASES;
BENCHMARK(CatmullRom_2) CASES;
BENCHMARK(BoxReduce_2) CASES;
BENCHMARK(Filtered_0_5) CASES;
BENCHMARK(Filtered_0_7) CASES;
BENCHMARK(Filtered_1_5) CASES;
BENCHMARK(CatmullRom_0_4) CASES->Args({2, 0})->Args({2, 1});

}  // namespace

int main(int argc, char** argv) {
  DetectCpuFeatures();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The fit of the batch (CatmullRom_0_4, one processor), CPU time, median of 5, twice, load 27 to
// 29: 40.2 and 41.0 ms with the AVX2 routines of the 8-bit formats, 48.3 and 50.0 ms without them
// (the same pixels).
