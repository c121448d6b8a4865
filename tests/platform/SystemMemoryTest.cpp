// Large blocks go back to the system when freed, whichever thread used them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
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


// The limit of a process's memory cgroup, read from made-up cgroup trees: the smallest limit of
// the group and the groups above it binds, whichever hierarchy holds the memory controller, and
// the machine's memory bounds it where no group sets a smaller one.
class ProcessMemoryLimitTest : public TempFolder {
 protected:
  void Put(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(Sys(name)).parent_path());
    WriteText(name, text);
  }
};

TEST_F(ProcessMemoryLimitTest, SmallestLimitOfTheGroupAndItsParentsBinds) {
  const uint64_t machine = plat::ProcessMemoryLimit(nullptr, nullptr);
  ASSERT_GT(machine, uint64_t{1} << 30);
  struct Case {
    const char* what;
    const char* self;  // the process's cgroup file
    std::vector<std::pair<std::string, std::string>> files;  // under the mount folder "fs"
    uint64_t expected;  // 0: the machine's memory
  };
  const Case cases[] = {
      {"v2, limit on the group itself", "0::/a/b\n",
       {{"fs/a/b/memory.max", "3221225472\n"}, {"fs/a/memory.max", "max\n"}}, 3221225472u},
      {"v2, the parent's limit is smaller", "0::/a/b\n",
       {{"fs/a/b/memory.max", "max\n"}, {"fs/a/memory.max", "1073741824\n"}}, 1073741824u},
      {"v2 mounted beside v1 hierarchies", "1:cpu:/\n0::/x\n",
       {{"fs/unified/x/memory.max", "2147483648\n"}}, 2147483648u},
      {"v1 memory hierarchy", "4:memory:/jobs/one\n1:cpu:/\n0::/\n",
       {{"fs/memory/jobs/one/memory.limit_in_bytes", "536870912\n"},
        {"fs/memory/memory.limit_in_bytes", "9223372036854771712\n"}}, 536870912u},
      {"v1 with joined controllers", "3:cpu,memory:/j\n",
       {{"fs/memory/j/memory.limit_in_bytes", "268435456\n"}}, 268435456u},
      {"a group missing from the mount finds the limit of its root", "0::/not/here\n",
       {{"fs/memory.max", "805306368\n"}}, 805306368u},
      {"no limit anywhere", "0::/a\n", {{"fs/a/memory.max", "max\n"}}, 0},
      {"a limit above the machine's memory", "0::/a\n",
       {{"fs/a/memory.max", "18446744073709551615\n"}}, 0},
      {"unreadable text", "0::/a\n", {{"fs/a/memory.max", "12abc\n"}}, 0},
      {"a cpu-only v1 line sets nothing", "2:cpu:/c\n",
       {{"fs/memory/c/memory.limit_in_bytes", "1048576\n"}}, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = "case" + std::to_string(n++) + "/";
    Put(dir + "self", c.self);
    for (const auto& [name, text] : c.files) Put(dir + name, text);
    EXPECT_EQ(plat::ProcessMemoryLimit(Sys(dir + "self").c_str(), Sys(dir + "fs").c_str()),
              c.expected ? c.expected : machine);
  }
  // Without a readable cgroup file, the machine's memory.
  EXPECT_EQ(plat::ProcessMemoryLimit(Sys("missing").c_str(), Sys("fs").c_str()), machine);
}

TEST(MemoryLeft, ComesFromTheInstalledSourceAndBackFromTheSystem) {
  const uint64_t held = plat::ProcessMemoryHeld();
  EXPECT_GT(held, 0u);
  EXPECT_LE(held, ResidentBytes() + (uint64_t{64} << 20));
  const plat::MemoryLeftSource previous = plat::SetMemoryLeftSource([] { return uint64_t{12345}; });
  EXPECT_EQ(plat::MemoryLeftForProcess(), 12345u);
  plat::SetMemoryLeftSource(previous);
  const uint64_t left = plat::MemoryLeftForProcess();
  EXPECT_NE(left, 12345u);
  EXPECT_LT(left, plat::ProcessMemoryLimit("/proc/self/cgroup", "/sys/fs/cgroup"));
}

}  // namespace
