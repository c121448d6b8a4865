#include "platform/Mapping.h"

#include <sys/mman.h>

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

}  // namespace plat
