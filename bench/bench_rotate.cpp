// Quarter turns of a 24-megapixel 8-bit BGRA image, against a plain copy of the same number of
// bytes (on one thread and split into tasks) as the memory-bandwidth floor.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/foundation/CpuFeatures.h"
#include "core/image/Image.h"
#include "core/process/Rotate.h"
#include "platform/System.h"
#include "platform/Tasks.h"

namespace {

constexpr uint32_t kWidth = 6000;
constexpr uint32_t kHeight = 4000;  // 24 megapixels
constexpr size_t kBytes = size_t{kWidth} * kHeight * 4;

rgImage* MakeSource() {
  rgImage* image = CreateImage(PF_BGRA, kWidth, kHeight, false);
  for (uint32_t y = 0; y < kHeight; ++y) {
    uint8_t* row = image->RowBytes(y);
    for (uint32_t x = 0; x < kWidth * 4; ++x) row[x] = static_cast<uint8_t>(x * 7 + y);
  }
  return image;
}

// range(0): orientation code; range(1): 1 to keep the work in one band (one thread).
void BM_Rotate(benchmark::State& state) {
  DetectCpuFeatures();
  const uint8_t code = static_cast<uint8_t>(state.range(0));
  const bool odd = (code & 1) != 0;
  rgRef<rgImage> source(MakeSource());
  rgRef<rgImage> target(
      CreateImage(PF_BGRA, odd ? kHeight : kWidth, odd ? kWidth : kHeight, false));
  for (auto _ : state) {
    if (state.range(1) != 0) {
      ParallelSection oneBand;
      benchmark::DoNotOptimize(RotateImage(target.get(), source.get(), code));
    } else {
      benchmark::DoNotOptimize(RotateImage(target.get(), source.get(), code));
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_Rotate)
    ->ArgNames({"code", "oneBand"})
    ->Args({1, 0})
    ->Args({3, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_CopySameSize(benchmark::State& state) {
  uint8_t* a = static_cast<uint8_t*>(plat::AlignedAlloc(kBytes, 64));
  uint8_t* b = static_cast<uint8_t*>(plat::AlignedAlloc(kBytes, 64));
  std::memset(a, 1, kBytes);
  std::memset(b, 2, kBytes);
  for (auto _ : state) {
    std::memcpy(b, a, kBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
  plat::AlignedFree(a);
  plat::AlignedFree(b);
}
BENCHMARK(BM_CopySameSize)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same copy split into as many tasks as the rotation uses bands: the floor for the parallel
// rotation.
void BM_CopySameSizeParallel(benchmark::State& state) {
  DetectCpuFeatures();
  constexpr size_t kChunks = 64;
  uint8_t* a = static_cast<uint8_t*>(plat::AlignedAlloc(kBytes, 64));
  uint8_t* b = static_cast<uint8_t*>(plat::AlignedAlloc(kBytes, 64));
  std::memset(a, 1, kBytes);
  std::memset(b, 2, kBytes);
  for (auto _ : state) {
    plat::TaskGroup group;
    for (size_t i = 0; i < kChunks; ++i) {
      const size_t begin = kBytes * i / kChunks, end = kBytes * (i + 1) / kChunks;
      group.Run([=] { std::memcpy(b + begin, a + begin, end - begin); });
    }
    group.Wait();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
  plat::AlignedFree(a);
  plat::AlignedFree(b);
}
BENCHMARK(BM_CopySameSizeParallel)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
