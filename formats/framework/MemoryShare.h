// The bytes of an input file as a shared, read-only block, and opening an image file as a ready
// reader.
//
// Readers never read files with read calls: every input file is mapped whole, read-only, and the
// readers parse the bytes in place. A reader, its next-frame readers and raw text fields that
// point into the file all hold a reference to the block, which keeps the mapping alive.
#pragma once
#include <cstdint>

#include "core/foundation/EngineResult.h"
#include "core/foundation/RefCount.h"
#include "platform/File.h"
#include "platform/Mapping.h"

class rgIFileReader;

class rgIMemoryShare : public rgRefCount {
 public:
  // The first byte (read only); null when nothing is held.
  virtual const uint8_t* GetData() const = 0;
  // Size in bytes.
  virtual uint32_t GetSize() const = 0;
  // The UTF-16 path the bytes came from (never null; may be empty).
  virtual const char16_t* GetFileName() const = 0;
  // The file's last-write time; false when it cannot be read.
  virtual bool GetFileTime(plat::FileTime* time) const = 0;
  // A hint that the caller has gone past [offset, offset + length) and its memory may be given
  // back; the bytes stay readable. Nothing happens for blocks that are not file mappings.
  virtual void DiscardPages(uint32_t /*offset*/, uint32_t /*length*/) const {}

 protected:
  ~rgIMemoryShare() override = default;
};

// An input file mapped read-only into memory.
class rgMemoryMappedFile : public rgIMemoryShare {
 public:
  rgMemoryMappedFile() = default;

  // Copies the path, opens the file for shared reading and maps it whole. False when the path
  // cannot be copied, the file cannot be opened, its size cannot be read, it is empty, or it is
  // 4 GiB or larger. What was opened stays until the object is released.
  bool Open(const char16_t* path);

  const uint8_t* GetData() const override;
  uint32_t GetSize() const override;
  const char16_t* GetFileName() const override;
  bool GetFileTime(plat::FileTime* time) const override;
  void DiscardPages(uint32_t offset, uint32_t length) const override {
    mapping_.Discard(offset, length);
  }
  // What the file was when it was opened: device, inode, size and last-write time. All zero
  // until Open has succeeded.
  const plat::FileStamp& GetStamp() const { return stamp_; }

 protected:
  ~rgMemoryMappedFile() override;

 private:
  plat::File file_;
  plat::FileStamp stamp_;
  uint32_t size_ = 0;
  plat::FileMapping mapping_;
  char16_t* path_ = nullptr;  // owned copy, null until opened
};

// A block of memory that is not a file of its own (for example an image embedded in another
// file). It either borrows the bytes and keeps their owner alive through a reference, or holds
// its own copy.
class rgMemoryBlock : public rgIMemoryShare {
 public:
  // Borrows data (size bytes) that owner keeps alive; owner (may be null) gains a reference.
  // name is copied; time is reported by GetFileTime when hasTime is set.
  static rgMemoryBlock* CreateBorrowed(const uint8_t* data, uint32_t size, rgRefCount* owner,
                                       const char16_t* name, bool hasTime, plat::FileTime time);
  // Copies size bytes of data. Null when out of memory.
  static rgMemoryBlock* CreateCopy(const void* data, uint32_t size, const char16_t* name);

  const uint8_t* GetData() const override { return data_; }
  uint32_t GetSize() const override { return size_; }
  const char16_t* GetFileName() const override;
  bool GetFileTime(plat::FileTime* time) const override;

 protected:
  ~rgMemoryBlock() override;

 private:
  rgMemoryBlock() = default;
  const uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  uint8_t* owned_ = nullptr;
  rgRefCount* owner_ = nullptr;
  char16_t* name_ = nullptr;
  bool hasTime_ = false;
  plat::FileTime time_ = 0;
};

// Size marker of a file whose size cannot be read or which is 4 GiB or larger.
inline constexpr uint32_t kInvalidFileSize = 0xFFFFFFFFu;

// The size of an open file, or kInvalidFileSize when it cannot be read or the file is 4 GiB or
// larger (such files are not supported; a file of exactly 0xFFFFFFFF bytes counts as too large).
uint32_t GetFileSizeChecked(const plat::File& file);

// The path of a file that an input names (the sample files of a raw description, the table file
// of a fractal image): name is taken relative to the folder of namingFile and must stay inside
// it, so that an input can never make the program read an unrelated file. False for an empty or
// absolute name (a leading "/" or "\", or a drive letter) and for one with a ".." component;
// "\" separates components like "/". Opening the result with plat::File::OpenRead also refuses
// anything that is not a regular file.
bool ResolveNamedFile(const char16_t* namingFile, const char16_t* name, plat::WString* path);

// Maps the file at path, detects its format (DetectFormat with tryOthers, Part of the registry),
// creates the format's reader and runs its ReadInfo with the abort flag. *reader is null on
// entry and on failure; on success it holds one reference owned by the caller.
//   RG_E_OUTOFMEMORY no memory for the source or the reader
//   RG_E_OPEN the file is missing, unreadable, empty, 4 GiB or larger, or cannot be mapped
//   RG_E_UNKNOWNFORMAT no registered entry accepts the file
//   otherwise ReadInfo's result (RG_E_CORRUPT, RG_E_UNSUPPORTED ...)
// It touches only its own objects, the (read-only) registry and the list of files opened lately
// (below), so any thread may call it.
//
// The last few files it mapped stay mapped, with the stamp (device, inode, size, last-write time)
// they had when they were opened: a batch looks at each input several times (the list's probe,
// the read, the read-ahead, the index's resolution), and a later call for the same path whose
// file still has that stamp maps nothing anew. A file replaced or rewritten meanwhile has another
// stamp and is opened again.
EngineResult OpenImageFile(rgIFileReader** reader, const char16_t* path, bool tryOthers,
                           const uint8_t* abortFlag);

// Lets go of the files OpenImageFile keeps mapped (their descriptors are closed once no reader
// holds them either).
void ForgetOpenedFiles();
// How many files OpenImageFile has opened and mapped in this process so far (not counting the
// calls that used a kept mapping).
uint64_t CountMappedOpens();
