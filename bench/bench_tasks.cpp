// Overhead of a parallel operation on the task pool: queue n empty band tasks and wait for them.
// An image operation pays this once per call, so it bounds how small a band may usefully be.
#include <benchmark/benchmark.h>

#include <atomic>

#include "platform/Tasks.h"

namespace {

void BM_EmptyBandsRunWait(benchmark::State& state) {
  const int bands = static_cast<int>(state.range(0));
  plat::TaskGroup group;
  std::atomic<int> ran{0};
  for (auto _ : state) {
    for (int i = 0; i < bands; ++i) group.Run([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
    group.Wait();
  }
  if (ran.load() != bands * static_cast<int>(state.iterations())) state.SkipWithError("tasks lost");
  state.SetItemsProcessed(state.iterations() * bands);
}
BENCHMARK(BM_EmptyBandsRunWait)->Arg(1)->Arg(8)->Arg(64)->Arg(128)->UseRealTime();

// Bands with some work in them (about 5 us each): the pool should divide the time by about the
// number of processors.
void BM_BusyBandsRunWait(benchmark::State& state) {
  const int bands = static_cast<int>(state.range(0));
  plat::TaskGroup group;
  std::atomic<uint64_t> sink{0};
  for (auto _ : state) {
    for (int i = 0; i < bands; ++i)
      group.Run([&sink, i] {
        uint64_t x = static_cast<uint64_t>(i) + 1;
        for (int k = 0; k < 4000; ++k) x = x * 6364136223846793005ull + 1442695040888963407ull;
        sink.fetch_add(x, std::memory_order_relaxed);
      });
    group.Wait();
  }
  benchmark::DoNotOptimize(sink.load());
}
BENCHMARK(BM_BusyBandsRunWait)->Arg(1)->Arg(64)->UseRealTime();

// The same operation started from inside a task, as when a parallel step nests in another.
void BM_NestedEmptyBandsRunWait(benchmark::State& state) {
  const int bands = static_cast<int>(state.range(0));
  plat::TaskGroup outer;
  for (auto _ : state) {
    outer.Run([bands] {
      plat::TaskGroup inner;
      for (int i = 0; i < bands; ++i) inner.Run([] {});
      inner.Wait();
    });
    outer.Wait();
  }
}
BENCHMARK(BM_NestedEmptyBandsRunWait)->Arg(64)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
