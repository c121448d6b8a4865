#include "platform/Mapping.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace plat {

FileMapping::~FileMapping() { Unmap(); }

bool FileMapping::Map(const File& file, size_t size) {
  Unmap();
  if (size == 0 || !file.IsOpen()) return false;
  void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.Descriptor(), 0);
  if (p == MAP_FAILED) return false;
  data_ = p;
  size_ = size;
  return true;
}

void FileMapping::Unmap() {
  if (data_) munmap(const_cast<void*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

void FileMapping::Discard(size_t offset, size_t length) const {
  if (!data_ || offset >= size_) return;
  if (length > size_ - offset) length = size_ - offset;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t base = reinterpret_cast<uintptr_t>(data_);
  // Only pages that lie wholly inside the range: neighbours may still be in use.
  const uintptr_t first = (base + offset + page - 1) / page * page;
  const uintptr_t end = (base + offset + length) / page * page;
  if (end <= first) return;
  // The view is private and never written, so dropping its pages loses nothing.
  madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

}  // namespace plat
