#include "core/foundation/CpuFeatures.h"

#include "platform/System.h"

CpuFeatureFlags CpuFeatures;
ParallelNestingCount ParallelNesting;

bool CanUseAvx2(const CpuFeatureFlags& f) { return f.avx2 && f.avx && plat::OsSavesYmm(); }

void DetectCpuFeatures() {
  CpuFeatureFlags f;
  f.processorCount = plat::ProcessorCount();
  uint32_t r[4] = {};  // eax, ebx, ecx, edx
  plat::Cpuid(0, 0, r);
  const uint32_t highest = r[0];
  if (highest >= 1 && plat::Cpuid(1, 0, r)) {
    f.sse = (r[3] >> 25) & 1;
    f.sse2 = (r[3] >> 26) & 1;
    f.sse3 = r[2] & 1;
    f.ssse3 = (r[2] >> 9) & 1;
    f.sse41 = (r[2] >> 19) & 1;
    f.sse42 = (r[2] >> 20) & 1;
    f.fma = (r[2] >> 12) & 1;
    f.avx = (r[2] >> 28) & 1;
  }
  // Denormal floats read as zero and underflows flush to zero for the rest of this thread's
  // life: the filters would otherwise crawl through denormal tails.
  if (f.sse) plat::SetMxcsr(plat::GetMxcsr() | 0x8000);
  if (f.sse2) plat::SetMxcsr(plat::GetMxcsr() | 0x40);
  if (highest >= 7 && plat::Cpuid(7, 0, r)) f.avx2 = (r[1] >> 5) & 1;
  CpuFeatures = f;
}
