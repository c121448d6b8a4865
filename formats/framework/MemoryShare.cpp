/*
 * Provides the byte sources that readers parse and the entry point that turns a path into a ready
 * reader. OpenImageFile first asks a small most-recently-used list of kept mappings for the path.
 * Only when that misses does it map the file anew through rgMemoryMappedFile. It then lets the
 * format registry pick a reader and runs its ReadInfo. A mapping that yields a reader joins the
 * list. The list is shared by all threads under its own mutex, and a relaxed atomic counts the
 * fresh mappings.
 */
#include "formats/framework/MemoryShare.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "formats/framework/FileReader.h"
#include "formats/framework/FormatRegistry.h"
#include "platform/WString.h"

namespace {

// A NUL-terminated copy of s (empty for null); null when out of memory.
char16_t* CopyString(const char16_t* s) {
  const size_t n = plat::WStrLen(s);
  char16_t* copy = new (std::nothrow) char16_t[n + 1];
  if (!copy) return nullptr;
  if (n) std::memcpy(copy, s, n * sizeof(char16_t));
  copy[n] = 0;
  return copy;
}

}  // namespace

// ---- rgMemoryMappedFile ------------------------------------------------------------------------

rgMemoryMappedFile::~rgMemoryMappedFile() {
  mapping_.Unmap();
  file_.Close();
  delete[] path_;
}

bool rgMemoryMappedFile::Open(const char16_t* path) {
  // Clears whatever an earlier Open left, so a failed reopen reports size 0 and an all-zero stamp.
  mapping_.Unmap();
  file_.Close();
  size_ = 0;
  stamp_ = plat::FileStamp();
  delete[] path_;
  path_ = CopyString(path);
  if (!path_) return false;
  if (!file_.OpenRead(path_)) return false;
  const uint32_t size = GetFileSizeChecked(file_);
  // A size that cannot be read, a file of 4 GiB or more (sizes are 32-bit throughout the
  // readers) and an empty file are all refused here.
  if (size == kInvalidFileSize || size == 0) return false;
  // The stamp comes from the open handle, so it describes the very file that gets mapped;
  // OpenedFiles::Find later compares it with the stamp of whatever is at the path then.
  if (!plat::GetFileStamp(file_, &stamp_)) return false;
  if (!mapping_.Map(file_, size)) return false;
  // size_ is set only once the mapping exists; GetSize also answers 0 while nothing is mapped.
  size_ = size;
  return true;
}

const uint8_t* rgMemoryMappedFile::GetData() const {
  return static_cast<const uint8_t*>(mapping_.Data());
}

uint32_t rgMemoryMappedFile::GetSize() const { return mapping_.IsMapped() ? size_ : 0; }

const char16_t* rgMemoryMappedFile::GetFileName() const { return path_ ? path_ : u""; }

bool rgMemoryMappedFile::GetFileTime(plat::FileTime* time) const {
  // The time is that of the open descriptor, so a file replaced at the same path afterwards does
  // not change it.
  if (!time || !file_.IsOpen()) return false;
  return file_.GetTimes(nullptr, nullptr, time);
}

// ---- rgMemoryBlock -----------------------------------------------------------------------------

rgMemoryBlock* rgMemoryBlock::CreateBorrowed(const uint8_t* data, uint32_t size, rgRefCount* owner,
                                             const char16_t* name, bool hasTime,
                                             plat::FileTime time) {
  rgMemoryBlock* block = new (std::nothrow) rgMemoryBlock();
  if (!block) return nullptr;
  block->name_ = CopyString(name);
  if (!block->name_) {
    block->Release();
    return nullptr;
  }
  block->data_ = data;
  // Without data the size is forced to 0, so GetData and GetSize never disagree.
  block->size_ = data ? size : 0;
  block->owner_ = owner;
  // The owner gains its reference only after the name copy succeeded, so the failure path above
  // releases no reference it never took.
  if (owner) owner->AddRef();
  block->hasTime_ = hasTime;
  block->time_ = time;
  return block;
}

rgMemoryBlock* rgMemoryBlock::CreateCopy(const void* data, uint32_t size, const char16_t* name) {
  rgMemoryBlock* block = new (std::nothrow) rgMemoryBlock();
  if (!block) return nullptr;
  block->name_ = CopyString(name);
  if (size) block->owned_ = new (std::nothrow) uint8_t[size];
  // A size of 0 needs no buffer; data_ then stays null.
  if (!block->name_ || (size && !block->owned_)) {
    block->Release();
    return nullptr;
  }
  if (size && data) std::memcpy(block->owned_, data, size);
  else if (size) std::memset(block->owned_, 0, size);
  block->data_ = block->owned_;
  block->size_ = size;
  return block;
}

rgMemoryBlock::~rgMemoryBlock() {
  delete[] owned_;
  delete[] name_;
  if (owner_) owner_->Release();
}

const char16_t* rgMemoryBlock::GetFileName() const { return name_ ? name_ : u""; }

bool rgMemoryBlock::GetFileTime(plat::FileTime* time) const {
  if (!time || !hasTime_) return false;
  *time = time_;
  return true;
}

// ---- helpers -----------------------------------------------------------------------------------

uint32_t GetFileSizeChecked(const plat::File& file) {
  const int64_t size = file.Size();
  // Example: 0xFFFFFFFE bytes passes through, 0xFFFFFFFF and anything larger or negative become
  // kInvalidFileSize.
  if (size < 0 || static_cast<uint64_t>(size) >= kInvalidFileSize) return kInvalidFileSize;
  return static_cast<uint32_t>(size);
}

bool ResolveNamedFile(const char16_t* namingFile, const char16_t* name, plat::WString* path) {
  if (!path || !name || !name[0]) return false;
  const plat::WStringView n(name);
  // The drive-letter test catches forms such as "C:x" as well as "C:\x".
  if (n[0] == u'/' || n[0] == u'\\' || (n.size() >= 2 && n[1] == u':')) return false;
  size_t start = 0;
  // Running to i == size lets the last component be checked too: "a/../b" splits into "a", "..",
  // "b" and is refused, while "..b" passes because only an exact ".." is refused.
  for (size_t i = 0; i <= n.size(); ++i) {
    if (i < n.size() && n[i] != u'/' && n[i] != u'\\') continue;
    if (n.substr(start, i - start) == u"..") return false;
    start = i + 1;
  }
  // cut ends up one past the last separator: "dir/in.raw" gives cut 4 and prefix "dir/", so the
  // name "s\x.bin" becomes "dir/s/x.bin"; without any separator the prefix is empty.
  size_t cut = 0;
  for (size_t i = 0; namingFile && namingFile[i]; ++i)
    if (namingFile[i] == u'/' || namingFile[i] == u'\\') cut = i + 1;
  *path = namingFile ? plat::WString(namingFile, cut) : plat::WString();
  for (const char16_t c : n) path->push_back(c == u'\\' ? u'/' : c);
  return true;
}

namespace {

std::atomic<uint64_t> g_mappedOpens{0};

// The files OpenImageFile mapped last, most recent first, each with one reference.
class OpenedFiles {
 public:
  static constexpr int kSlots = 4;

  // The kept mapping of path with a new reference, when the file at path still has the stamp it
  // had when it was mapped; null otherwise (a stale mapping is let go).
  rgMemoryMappedFile* Find(const char16_t* path) {
    // The current stamp is read before the lock is taken, so the file system call does not hold up
    // other threads.
    plat::FileStamp now;
    if (!path || !*path || !plat::GetFileStamp(path, &now)) return nullptr;
    const plat::WStringView wanted(path);
    rgMemoryMappedFile* stale = nullptr;
    rgMemoryMappedFile* found = nullptr;
    {
      std::lock_guard<std::mutex> lock(lock_);
      for (int i = 0; i < count_; ++i) {
        if (wanted != plat::WStringView(slots_[i]->GetFileName())) continue;
        rgMemoryMappedFile* hit = slots_[i];
        if (hit->GetStamp() == now) {
          // A hit moves to the front by shifting the entries before it back one place.
          for (int j = i; j > 0; --j) slots_[j] = slots_[j - 1];
          slots_[0] = hit;
          hit->AddRef();
          found = hit;
        } else {
          stale = hit;
          // A stale entry is unlinked at once, so the caller maps the file afresh and Keep stores
          // the new mapping.
          for (int j = i; j + 1 < count_; ++j) slots_[j] = slots_[j + 1];
          slots_[--count_] = nullptr;
        }
        break;
      }
    }
    // Released outside the lock: the last release unmaps and closes the file.
    if (stale) stale->Release();
    return found;
  }

  // Keeps source (a reference is taken) in front, in place of an older mapping of its path.
  void Keep(rgMemoryMappedFile* source) {
    const plat::WStringView name(source->GetFileName());
    rgMemoryMappedFile* dropped = nullptr;
    source->AddRef();
    {
      std::lock_guard<std::mutex> lock(lock_);
      // end becomes the slot of an older mapping with the same name. Otherwise it becomes a newly
      // used slot, or on a full list the last one, whose entry is evicted. Example: four entries
      // and a new path give end 3.
      int end = count_;
      for (int i = 0; i < count_; ++i)
        if (name == plat::WStringView(slots_[i]->GetFileName())) end = i;
      if (end == count_) {
        if (count_ == kSlots) end = kSlots - 1;
        else ++count_;
      }
      // For a newly used slot, count_ has already been raised and the slot is still null, so
      // nothing is dropped.
      dropped = end < count_ ? slots_[end] : nullptr;
      for (int j = end; j > 0; --j) slots_[j] = slots_[j - 1];
      slots_[0] = source;
    }
    if (dropped) dropped->Release();
  }

  void Clear() {
    rgMemoryMappedFile* dropped[kSlots] = {};
    int n;
    {
      std::lock_guard<std::mutex> lock(lock_);
      n = count_;
      // Entries are collected under the lock and released after it, for the same reason as in
      // Find.
      for (int i = 0; i < n; ++i) dropped[i] = std::exchange(slots_[i], nullptr);
      count_ = 0;
    }
    for (int i = 0; i < n; ++i) dropped[i]->Release();
  }

 private:
  std::mutex lock_;
  int count_ = 0;
  rgMemoryMappedFile* slots_[kSlots] = {};
};

// Never destroyed: background loads may still open files while the process's statics go away.
OpenedFiles& Opened() {
  static OpenedFiles* opened = new OpenedFiles();
  return *opened;
}

}  // namespace

void ForgetOpenedFiles() { Opened().Clear(); }

uint64_t CountMappedOpens() { return g_mappedOpens.load(std::memory_order_relaxed); }

EngineResult OpenImageFile(rgIFileReader** reader, const char16_t* path, bool tryOthers,
                           const uint8_t* abortFlag) {
  if (!reader) return RG_E_INVALIDARG;
  *reader = nullptr;
  // A null or empty path simply misses here and is refused below with RG_E_OPEN.
  rgMemoryMappedFile* source = Opened().Find(path);
  const bool kept = source != nullptr;
  if (!source) {
    source = new (std::nothrow) rgMemoryMappedFile();
    if (!source) return RG_E_OUTOFMEMORY;
    if (!path || !source->Open(path)) {
      source->Release();
      return RG_E_OPEN;
    }
    // Only fresh mappings are counted; reuse of a kept one is not.
    g_mappedOpens.fetch_add(1, std::memory_order_relaxed);
  }

  EngineResult result;
  const int32_t index = g_FormatRegistry.DetectFormat(source, tryOthers);
  const FormatEntry* entry = index >= 0 ? g_FormatRegistry.EntryAt(index) : nullptr;
  if (!entry || !entry->createReader) {
    result = RG_E_UNKNOWNFORMAT;
  } else {
    rgIFileReader* created = entry->createReader(source, entry);
    if (!created) {
      result = RG_E_OUTOFMEMORY;
    } else {
      result = created->ReadInfo(abortFlag);
      // On a failed ReadInfo the reader goes, and a freshly mapped source is then freed by the
      // release below, since it was never kept.
      if (Failed(result)) created->Release();
      else *reader = created;
    }
  }
  // Only files that open as images are kept for the next look.
  if (!kept && *reader) Opened().Keep(source);
  // The reader holds its own reference on the source.
  source->Release();
  // When result is a failure, *reader is still null, as it was set on entry.
  return result;
}
