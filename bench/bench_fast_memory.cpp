// The block helpers against the C runtime at the sizes the codecs use, aligned and unaligned.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/foundation/CpuFeatures.h"
#include "core/foundation/FastMemory.h"
#include "platform/System.h"

namespace {

// Two 64-byte-aligned buffers with 64 spare bytes each, so the offsets used below stay inside;
// filling them with different values touches every page before timing and makes a copy change the
// destination.
struct Buffers {
  explicit Buffers(size_t n) : n(n) {
    a = static_cast<uint8_t*>(plat::AlignedAlloc(n + 64, 64));
    b = static_cast<uint8_t*>(plat::AlignedAlloc(n + 64, 64));
    std::memset(a, 1, n + 64);
    std::memset(b, 2, n + 64);
  }
  ~Buffers() {
    plat::AlignedFree(a);
    plat::AlignedFree(b);
  }
  size_t n;
  uint8_t* a;
  uint8_t* b;
};

// range(0): size, range(1): misalignment of both pointers
template <void (*Fn)(void*, const void*, size_t)>
void Copy(benchmark::State& state) {
  Buffers buf(static_cast<size_t>(state.range(0)));
  const size_t off = static_cast<size_t>(state.range(1));
  for (auto _ : state) {
    // The source sits at four times the offset, so with off 1 the destination is 1 byte and the
    // source 4 bytes past a 64-byte boundary: both misaligned, by different amounts.
    Fn(buf.a + off, buf.b + off + 3 * off, buf.n);
    benchmark::ClobberMemory();
  }
  // Counts only n bytes per iteration, e.g. 4096 bytes for a 4096-byte case; Swap reports the same
  // figure although both buffers are read and written.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

template <void (*Fn)(void*, size_t)>
void Zero(benchmark::State& state) {
  Buffers buf(static_cast<size_t>(state.range(0)));
  const size_t off = static_cast<size_t>(state.range(1));
  for (auto _ : state) {
    Fn(buf.a + off, buf.n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

template <void (*Fn)(void*, void*, size_t)>
void Swap(benchmark::State& state) {
  Buffers buf(static_cast<size_t>(state.range(0)));
  const size_t off = static_cast<size_t>(state.range(1));
  for (auto _ : state) {
    Fn(buf.a + off, buf.b + off, buf.n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// These wrappers give the runtime calls and VectorMove the exact signatures the templates take;
// ShiftMove lets VectorMove run under Copy.
void RuntimeCopy(void* d, const void* s, size_t n) { std::memcpy(d, s, n); }
void RuntimeMove(void* d, const void* s, size_t n) { std::memmove(d, s, n); }
void RuntimeZero(void* p, size_t n) { std::memset(p, 0, n); }
void ShiftMove(void* d, const void* s, size_t n) { VectorMove(d, s, n); }

void Sizes(benchmark::internal::Benchmark* b) {
  // Each size runs aligned and with offset 1, twelve cases in all, from sizes around 32 bytes up
  // to 64 MiB.
  for (int64_t n : {31, 32, 33, 4096, 1 << 20, 64 << 20})
    for (int64_t off : {0, 1}) b->Args({n, off});
}

}  // namespace

BENCHMARK(Copy<VectorCopy>)->Apply(Sizes);
BENCHMARK(Copy<RuntimeCopy>)->Apply(Sizes);
BENCHMARK(Copy<ShiftMove>)->Apply(Sizes);
BENCHMARK(Copy<RuntimeMove>)->Apply(Sizes);
BENCHMARK(Zero<VectorZero>)->Apply(Sizes);
BENCHMARK(Zero<RuntimeZero>)->Apply(Sizes);
BENCHMARK(Swap<VectorSwap>)->Apply(Sizes);
BENCHMARK(Swap<PlainSwap>)->Apply(Sizes);

int main(int argc, char** argv) {
  // Processor features are detected before any helper is timed.
  DetectCpuFeatures();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
