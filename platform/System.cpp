#include "platform/System.h"

#include <cpuid.h>
#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace plat {

namespace {

// Pictures and other large blocks are mapped for themselves and unmapped when freed. glibc
// otherwise raises its mapping threshold after the first large block is freed, so later pictures
// come from the per-thread arenas, where freed memory stays with the process: a batch grew by a
// picture or two per worker thread that had decoded one. A fixed threshold keeps every block of
// 1 MiB or more out of the arenas (and a block's pages are fresh zero pages, as calloc expects).
[[maybe_unused]] const bool g_largeBlocksMapped = mallopt(M_MMAP_THRESHOLD, 1 << 20) != 0;

}  // namespace

void ReleaseFreeMemory() { malloc_trim(0); }

uint32_t ProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<uint32_t>(n) : 1u;
}

bool Cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid_count(leaf, subleaf, &a, &b, &c, &d)) {
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    return false;
  }
  regs[0] = a; regs[1] = b; regs[2] = c; regs[3] = d;
  return true;
}

bool OsSavesYmm() {
  static const bool saves = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    if (!((c >> 27) & 1) || !((c >> 28) & 1)) return false;  // OSXSAVE, AVX
    uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (lo & 6u) == 6u;
  }();
  return saves;
}

uint32_t GetMxcsr() { return _mm_getcsr(); }
void SetMxcsr(uint32_t value) { _mm_setcsr(value); }

uint64_t TickCountMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

LocalTime GetLocalTime() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  localtime_r(&ts.tv_sec, &t);
  return LocalTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                   t.tm_sec, static_cast<int>(ts.tv_nsec / 1000000), t.tm_wday};
}

static uint64_t MeminfoValue(const char* key) {
  FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return 0;
  char line[256];
  uint64_t kb = 0;
  const size_t keyLen = std::strlen(key);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, key, keyLen) == 0 && line[keyLen] == ':') {
      kb = std::strtoull(line + keyLen + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return kb * 1024u;
}

uint64_t AvailablePhysicalMemory() { return MeminfoValue("MemAvailable"); }

namespace {

// The number a cgroup limit file holds; UINT64_MAX for "max", a missing file or anything else.
uint64_t ReadLimitFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return UINT64_MAX;
  char text[64] = {};
  const bool read = std::fgets(text, sizeof text, f) != nullptr;
  std::fclose(f);
  if (!read || text[0] < '0' || text[0] > '9') return UINT64_MAX;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || (*end != 0 && *end != '\n')) return UINT64_MAX;
  return value;
}

// The smallest limit of the group at path under mount and of every group above it up to the
// mount itself (a group's limit binds every group below it). A path that does not exist under
// the mount (a container that sees only its own part of the tree) finds its limits higher up.
uint64_t SmallestLimitUp(const std::string& mount, std::string path, const char* file) {
  uint64_t smallest = UINT64_MAX;
  for (;;) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    const uint64_t limit = ReadLimitFile(mount + path + "/" + file);
    if (limit < smallest) smallest = limit;
    if (path.empty()) break;
    const size_t slash = path.rfind('/');
    path.resize(slash == std::string::npos ? 0 : slash);
  }
  return smallest;
}

uint64_t SystemMemoryLeft() {
  const uint64_t limit = ProcessMemoryLimit("/proc/self/cgroup", "/sys/fs/cgroup");
  const uint64_t held = ProcessMemoryHeld();
  return limit > held ? limit - held : 0;
}

std::atomic<MemoryLeftSource> g_memoryLeftSource{nullptr};

}  // namespace

uint64_t ProcessMemoryLimit(const char* selfCgroup, const char* cgroupRoot) {
  const uint64_t total = MeminfoValue("MemTotal");
  const uint64_t swap = MeminfoValue("SwapTotal");
  uint64_t limit = UINT64_MAX;
  if (total != 0) limit = swap > UINT64_MAX - total ? UINT64_MAX : total + swap;
  FILE* f = selfCgroup ? std::fopen(selfCgroup, "r") : nullptr;
  if (!f) return limit;
  const std::string root = cgroupRoot ? cgroupRoot : "";
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    // "hierarchy-id:controllers:path"; v2 has id 0 and no controllers.
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t first = text.find(':');
    const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = text.substr(first + 1, second - first - 1);
    const std::string path = text.substr(second + 1);
    uint64_t found = UINT64_MAX;
    if (text.compare(0, first, "0") == 0 && controllers.empty()) {
      // The unified hierarchy: at the root of the mount, or beside the v1 ones.
      found = std::min(SmallestLimitUp(root, path, "memory.max"),
                       SmallestLimitUp(root + "/unified", path, "memory.max"));
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      found = SmallestLimitUp(root + "/memory", path, "memory.limit_in_bytes");
    }
    if (found < limit) limit = found;
  }
  std::fclose(f);
  return limit;
}

uint64_t ProcessMemoryHeld() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long size = 0, resident = 0;
  const int n = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  if (n != 2) return 0;
  const long page = sysconf(_SC_PAGESIZE);
  return resident * static_cast<uint64_t>(page > 0 ? page : 4096);
}

uint64_t MemoryLeftForProcess() {
  const MemoryLeftSource source = g_memoryLeftSource.load(std::memory_order_acquire);
  return source ? source() : SystemMemoryLeft();
}

MemoryLeftSource SetMemoryLeftSource(MemoryLeftSource source) {
  return g_memoryLeftSource.exchange(source, std::memory_order_acq_rel);
}

void* AlignedAlloc(size_t size, size_t alignment) {
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  void* p = nullptr;
  if (posix_memalign(&p, alignment, size ? size : 1) != 0) return nullptr;
  return p;
}

void* AlignedAllocZeroed(size_t size, size_t alignment) {
  // glibc's malloc aligns every block to 16 bytes on x86-64, and calloc of a large block maps fresh
  // zero pages instead of clearing memory.
  if (alignment <= 16) {
    void* p = std::calloc(1, size ? size : 1);
    if (!p || (reinterpret_cast<uintptr_t>(p) & (alignment - 1)) == 0) return p;
    std::free(p);
  }
  void* p = AlignedAlloc(size, alignment);
  if (p) std::memset(p, 0, size);
  return p;
}

void AlignedFree(void* p) { std::free(p); }

uint64_t FreeFileDescriptors() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  // The listing holds one descriptor of its own, which is free again afterwards.
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return 0;
  uint64_t open = 0;
  while (const dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++open;
  closedir(dir);
  open = open > 0 ? open - 1 : 0;
  const uint64_t most = static_cast<uint64_t>(limit.rlim_cur);
  return most > open ? most - open : 0;
}

WString ProgramPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return WString();
  return FromSystemPath(std::string_view(buf, static_cast<size_t>(n)));
}

}  // namespace plat
