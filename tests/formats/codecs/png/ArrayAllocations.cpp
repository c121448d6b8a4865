/*
 * Replaces the global array new and delete so tests can watch and refuse array allocations. Both
 * new forms record the largest request while tracking is set and take memory from malloc. Only the
 * nothrow form refuses requests of at least refuseFrom bytes, counting them. Every array delete
 * returns memory with free.
 */
#include "ArrayAllocations.h"

#include <cstdlib>
#include <new>

namespace pngtest {

std::atomic<bool> ArrayAllocations::tracking{false};
std::atomic<size_t> ArrayAllocations::largest{0};
std::atomic<size_t> ArrayAllocations::refuseFrom{0};
std::atomic<uint32_t> ArrayAllocations::refused{0};

namespace {

void* TrackedAlloc(size_t n) {
  if (ArrayAllocations::tracking.load(std::memory_order_relaxed)) {
    size_t seen = ArrayAllocations::largest.load(std::memory_order_relaxed);
    // On failure the exchange reloads seen, so the loop only stops once largest is at least n:
    // seen 100 and n 300 stores 300.
    while (n > seen && !ArrayAllocations::largest.compare_exchange_weak(seen, n)) {
    }
  }
  // A zero-byte request still gets one byte, so it yields a usable pointer rather than a possible
  // null.
  return std::malloc(n ? n : 1);
}

}  // namespace
}  // namespace pngtest

void* operator new[](size_t n) {
  if (void* p = pngtest::TrackedAlloc(n)) return p;
  // Allocation failure aborts the program instead of throwing.
  std::abort();
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  using pngtest::ArrayAllocations;
  const size_t from = ArrayAllocations::refuseFrom.load(std::memory_order_relaxed);
  // A refuseFrom of 0 turns refusal off.
  if (from && n >= from) {
    ArrayAllocations::refused.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  return pngtest::TrackedAlloc(n);
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
