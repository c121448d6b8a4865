// Process-wide processor features, and the nesting count of parallel work.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/Tasks.h"

struct CpuFeatureFlags {
  uint32_t processorCount = 1;  // 1 until detection runs
  bool sse = false;
  bool sse2 = false;
  bool sse3 = false;
  bool ssse3 = false;
  bool sse41 = false;
  bool sse42 = false;
  bool fma = false;
  bool avx = false;
  bool avx2 = false;
};

// Written once by DetectCpuFeatures before other engine work, read without locks afterwards.
// Tests switch flags off to run the plain paths.
extern CpuFeatureFlags CpuFeatures;

// Whether the AVX2 routines may run: the avx2 and avx flags (tests switch avx2 off to run the
// SSE paths) and an operating system that saves the YMM registers, which CPUID does not tell.
bool CanUseAvx2(const CpuFeatureFlags& f = CpuFeatures);

// Count of the parallel sections that the calling work runs inside; while it is non-zero, band
// splitters return one band, so parallel work never nests. The count belongs to the work, not
// to the process: the tasks of a parallel section see it (they run at the depth of the thread
// that queued them), while an independent operation on another thread (the loader's read-ahead
// beside the batch's resize) does not, and keeps its own parallel paths.
struct ParallelNestingCount {
  uint32_t load(std::memory_order = std::memory_order_seq_cst) const { return plat::ParallelDepth(); }
  void store(uint32_t value, std::memory_order = std::memory_order_seq_cst) {
    plat::SetParallelDepth(value);
  }
  uint32_t fetch_add(uint32_t n, std::memory_order = std::memory_order_seq_cst) {
    const uint32_t old = plat::ParallelDepth();
    plat::SetParallelDepth(old + n);
    return old;
  }
  uint32_t fetch_sub(uint32_t n, std::memory_order = std::memory_order_seq_cst) {
    const uint32_t old = plat::ParallelDepth();
    plat::SetParallelDepth(old - n);
    return old;
  }
};
extern ParallelNestingCount ParallelNesting;

// Fills CpuFeatures and sets flush-to-zero and denormals-are-zero in the calling thread's MXCSR.
void DetectCpuFeatures();

// Raises ParallelNesting for the lifetime of the scope.
class ParallelSection {
 public:
  ParallelSection() { ParallelNesting.fetch_add(1, std::memory_order_acq_rel); }
  ~ParallelSection() { ParallelNesting.fetch_sub(1, std::memory_order_acq_rel); }
  ParallelSection(const ParallelSection&) = delete;
  ParallelSection& operator=(const ParallelSection&) = delete;
};
