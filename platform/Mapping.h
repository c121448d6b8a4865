// Read-only mappings of whole files into memory.
#pragma once
#include <cstddef>

#include "platform/File.h"

namespace plat {

// A private, read-only view of the first `size` bytes of an open file, unmapped by the
// destructor. An empty file cannot be mapped.
class FileMapping {
 public:
  FileMapping() = default;
  ~FileMapping();
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  // Maps size bytes of file from offset 0; false when size is 0, the file is not open or the
  // system refuses. An earlier view is unmapped first.
  bool Map(const File& file, size_t size);
  void Unmap();
  // Gives back the memory of the whole pages inside [offset, offset + length): the bytes stay
  // readable and are read from the file again when touched. For readers that go through a large
  // file once, so that the pages they have passed do not add to the process's memory.
  void Discard(size_t offset, size_t length) const;

  const void* Data() const { return data_; }
  size_t Size() const { return size_; }
  bool IsMapped() const { return data_ != nullptr; }

 private:
  const void* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace plat
