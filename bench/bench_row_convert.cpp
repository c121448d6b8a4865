// Row converters and run fills on a 4096-pixel row: the vector paths against the plain loops
// (argument 1 = the processor's paths, 0 = plain loops forced).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/foundation/CpuFeatures.h"
#include "core/pixel/Fill.h"
#include "core/pixel/RowConvert.h"

namespace {

// Every buffer holds this many pixels plus 64 spare bytes, so offset writes stay inside it.
constexpr size_t kPixels = 4096;

// Selects the paths for one benchmark run and restores the flags afterwards.
class Paths {
 public:
  // Detection runs before the flags are saved, so the destructor restores the detected flags
  // rather than whatever an earlier run left behind. When vector is false, only the four SSE flags
  // are cleared.
  explicit Paths(bool vector) {
    DetectCpuFeatures();
    saved_ = CpuFeatures;
    if (!vector) CpuFeatures.sse = CpuFeatures.sse2 = CpuFeatures.sse3 = CpuFeatures.ssse3 = false;
  }
  ~Paths() { CpuFeatures = saved_; }

 private:
  CpuFeatureFlags saved_;
};

template <class F>
void RunRow(benchmark::State& state, size_t srcBytesPerPixel, size_t dstBytesPerPixel, F convert) {
  // range(0) is 1 to keep the processor's paths and 0 to force the plain loops.
  Paths paths(state.range(0) != 0);
  // The 64 spare bytes cover the fills' offsets. For example, FillRowWBGRA writes 4096 × 8 bytes
  // starting at byte 2, ending at byte 32770 of 32832.
  std::vector<uint8_t> src(kPixels * srcBytesPerPixel + 64, 0x5A), dst(kPixels * dstBytesPerPixel + 64);
  // The 0x5A fill is overwritten here; the pattern wraps modulo 256, so byte 37 gets 259 & 255 =
  // 3.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7);
  for (auto _ : state) {
    convert(dst.data(), src.data(), kPixels);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  // Items are pixels, so the reported rate is pixels per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPixels));
}

void BM_Expand24To32(benchmark::State& s) { RunRow(s, 3, 4, Expand24To32); }
void BM_ExpandRGBToBGRA(benchmark::State& s) { RunRow(s, 3, 4, ExpandRGBToBGRA); }
void BM_SwapRedBlue(benchmark::State& s) { RunRow(s, 4, 4, SwapRedBlue); }
void BM_MergePlanesToBGRA(benchmark::State& s) {
  RunRow(s, 3, 4, [](uint8_t* d, const uint8_t* p, size_t n) { MergePlanesToBGRA(d, p, n, kPixels); });
}
void BM_CopySamples16Swap(benchmark::State& s) {
  RunRow(s, 2, 2, [](uint8_t* d, const uint8_t* p, size_t n) { CopySamples16(d, p, n, 1, true); });
}
void BM_CopySamples32Swap(benchmark::State& s) {
  RunRow(s, 4, 4, [](uint8_t* d, const uint8_t* p, size_t n) { CopySamples32(d, p, n, 1, true); });
}
void BM_Unpack1BitIndices(benchmark::State& s) { RunRow(s, 1, 1, Unpack1BitIndices); }
void BM_ExpandGreyToBGRA(benchmark::State& s) { RunRow(s, 1, 4, ExpandGreyToBGRA); }
void BM_FillRowBGRA(benchmark::State& s) {
  // The fills ignore the source and start 4 and 2 bytes into the destination.
  RunRow(s, 1, 4, [](uint8_t* d, const uint8_t*, size_t n) { FillRowBGRA(d + 4, n, rgBGRA8{1, 2, 3, 4}); });
}
void BM_FillRowWBGRA(benchmark::State& s) {
  RunRow(s, 1, 8, [](uint8_t* d, const uint8_t*, size_t n) { FillRowWBGRA(d + 2, n, rgBGRA16{1, 2, 3, 4}); });
}

}  // namespace

// Each case is registered twice: first with the processor's paths (1), then with plain loops (0).
BENCHMARK(BM_Expand24To32)->Arg(1)->Arg(0);
BENCHMARK(BM_ExpandRGBToBGRA)->Arg(1)->Arg(0);
BENCHMARK(BM_SwapRedBlue)->Arg(1)->Arg(0);
BENCHMARK(BM_MergePlanesToBGRA)->Arg(1)->Arg(0);
BENCHMARK(BM_CopySamples16Swap)->Arg(1)->Arg(0);
BENCHMARK(BM_CopySamples32Swap)->Arg(1)->Arg(0);
BENCHMARK(BM_Unpack1BitIndices)->Arg(1)->Arg(0);
BENCHMARK(BM_ExpandGreyToBGRA)->Arg(1)->Arg(0);
BENCHMARK(BM_FillRowBGRA)->Arg(1)->Arg(0);
BENCHMARK(BM_FillRowWBGRA)->Arg(1)->Arg(0);

BENCHMARK_MAIN();
