// Processor, memory, clock and program-location queries.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/WString.h"

namespace plat {

uint32_t ProcessorCount();
// CPUID leaf/sub-leaf; false when the leaf is beyond the processor's highest leaf.
bool Cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);
uint32_t GetMxcsr();
void SetMxcsr(uint32_t value);
// Whether the operating system saves the SSE and AVX register state (OSXSAVE set, XCR0 bits 1
// and 2): CPUID reports AVX and AVX2 whether or not it does. Read once.
bool OsSavesYmm();

// Milliseconds from a monotonic clock.
uint64_t TickCountMs();

struct LocalTime {
  int year, month, day, hour, minute, second, millisecond, dayOfWeek;  // month 1-12, dayOfWeek 0 = Sunday
};
LocalTime GetLocalTime();

// Physical memory available to the program, in bytes (MemAvailable of /proc/meminfo).
uint64_t AvailablePhysicalMemory();

// The most memory this process may hold: the smallest limit of its memory cgroup and of the
// groups above it (cgroup v2 "memory.max", v1 "memory.limit_in_bytes", the group named in
// selfCgroup, normally /proc/self/cgroup, under the hierarchies mounted in cgroupRoot, normally
// /sys/fs/cgroup), and never more than physical memory plus swap. Past it the kernel does not
// refuse an allocation: it kills the process when the pages are touched.
uint64_t ProcessMemoryLimit(const char* selfCgroup, const char* cgroupRoot);
// The memory this process holds now (resident pages).
uint64_t ProcessMemoryHeld();
// What this process may still allocate and use: its limit less what it holds (0 when it holds
// that much already). Asks the installed source; the default one reads the system each time.
uint64_t MemoryLeftForProcess();
using MemoryLeftSource = uint64_t (*)();
// Installs the source MemoryLeftForProcess asks (null: the system) and returns the one before, so
// that tests can set the memory a picture has to fit in.
MemoryLeftSource SetMemoryLeftSource(MemoryLeftSource source);

// 16-byte (or wider) aligned blocks for pixel buffers and tables that vector code touches.
void* AlignedAlloc(size_t size, size_t alignment = 16);
// A zeroed aligned block. Large blocks come straight from the kernel's zero pages, so a big image
// buffer costs no clearing pass.
void* AlignedAllocZeroed(size_t size, size_t alignment = 16);
void AlignedFree(void* p);
// Gives the free pages of every thread's heap back to the system. Blocks below the mapping
// threshold (a decoder's rows and tables, a deflate stream's state) are freed into the arena of
// the thread that used them, where their pages stay resident; a long batch calls this between
// files so that one file's leftovers do not add to the next one's peak.
void ReleaseFreeMemory();

// File descriptors this process can still open: its limit (the soft limit is first raised to the
// hard one) less the descriptors open now; 0 when not even the count can be taken.
uint64_t FreeFileDescriptors();

// Full path of the running program and its folder (from /proc/self/exe).
WString ProgramPath();

}  // namespace plat
