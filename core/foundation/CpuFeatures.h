// Process-wide processor features and the nesting counter of parallel work.
#pragma once
#include <atomic>
#include <cstdint>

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

// Count of running parallel sections; while it is non-zero, band splitters return one band.
extern std::atomic<uint32_t> ParallelNesting;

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
