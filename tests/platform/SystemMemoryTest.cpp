// Large blocks go back to the system when freed, whichever thread used them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/System.h"

namespace {

// Resident memory of this process in bytes (from /proc/self/statm).
uint64_t ResidentBytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long size = 0, resident = 0;
  const int n = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  return n == 2 ? uint64_t{resident} * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A batch in miniature: worker threads decode pictures of falling sizes, each freed before the
// next. After the first large block was freed, glibc's own threshold used to send the smaller
// ones into the threads' arenas, where they stayed resident after being freed.
TEST(LargeBlocks, FreedPicturesLeaveTheProcess) {
  if (kSanitized) GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
  constexpr size_t kMiB = size_t{1} << 20;
  const uint64_t before = ResidentBytes();
  ASSERT_GT(before, 0u);
  for (int round = 0; round < 3; ++round) {
    std::thread worker([] {
      for (size_t mib : {size_t{40}, size_t{24}, size_t{16}, size_t{6}}) {
        auto* p = static_cast<uint8_t*>(plat::AlignedAllocZeroed(mib * kMiB));
        ASSERT_NE(p, nullptr);
        std::memset(p, 0x5A, mib * kMiB);  // every page resident
        plat::AlignedFree(p);
        auto* q = static_cast<uint8_t*>(plat::AlignedAlloc(mib * kMiB / 2));
        ASSERT_NE(q, nullptr);
        std::memset(q, 0xA5, mib * kMiB / 2);
        plat::AlignedFree(q);
      }
    });
    worker.join();
  }
  const uint64_t after = ResidentBytes();
  EXPECT_LT(after, before + 8 * kMiB) << "resident before " << before / kMiB << " MiB, after "
                                      << after / kMiB << " MiB";
}

// A decoder's small blocks freed on a worker thread stay in that thread's arena when a block
// allocated after them pins the arena's top; ReleaseFreeMemory gives their pages back.
TEST(LargeBlocks, FreedSmallBlocksOfAWorkerGoBackOnRequest) {
  if (kSanitized) GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
  constexpr size_t kMiB = size_t{1} << 20;
  constexpr size_t kBlock = 64 * 1024, kCount = 512;  // 32 MiB below the mapping threshold
  void* pin = nullptr;
  std::thread worker([&] {
    std::vector<void*> blocks;
    for (size_t i = 0; i < kCount; ++i) {
      void* b = std::malloc(kBlock);
      ASSERT_NE(b, nullptr);
      std::memset(b, 0x3C, kBlock);
      blocks.push_back(b);
    }
    pin = std::malloc(kBlock);
    for (void* b : blocks) std::free(b);
  });
  worker.join();
  const uint64_t held = ResidentBytes();
  plat::ReleaseFreeMemory();
  const uint64_t released = ResidentBytes();
  std::free(pin);
  EXPECT_LT(released + 16 * kMiB, held) << "resident before " << held / kMiB << " MiB, after "
                                        << released / kMiB << " MiB";
}

}  // namespace
