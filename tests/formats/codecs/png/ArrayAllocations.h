// The array forms of the global operator new and delete are replaced in the PNG test program, so
// that a test can watch the buffers the codec asks for, or have large requests refused. With
// neither armed they behave as the library's own.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace pngtest {

struct ArrayAllocations {
  // While set, largest records the largest array request.
  static std::atomic<bool> tracking;
  static std::atomic<size_t> largest;
  // Nothrow array requests of at least this many bytes are refused (0: none is); refused counts
  // them.
  static std::atomic<size_t> refuseFrom;
  static std::atomic<uint32_t> refused;
};

}  // namespace pngtest
