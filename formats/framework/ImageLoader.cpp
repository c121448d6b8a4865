/*
 * Provides the process-wide image loader. It has three parts: a background read-ahead of one file
 * at a time, a small most-recently-used cache of decoded images keyed by path, write time and
 * size, and synchronous load, write and open calls. QueueLoad links an rgLoadRequest into a
 * mutex-guarded list and runs RunLoad on a task group; its finisher FinishLoad always unlinks and
 * frees the request. A successful read-ahead reaches the cache through AddEntry. Load joins a
 * running load of the same file, or cancels all others, then serves from the cache, and decodes
 * only on a miss.
 */
#include "formats/framework/ImageLoader.h"

#include <new>
#include <utility>

#include "core/pixel/PixelConvert.h"
#include "core/text/TextParse.h"
#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/MemoryShare.h"
#include "platform/System.h"
#include "platform/WString.h"

rgImageLoader g_ImageLoader;

namespace {

// Worker threads poll the same byte that this thread sets, so it is written through an atomic
// reference.
void StoreFlag(uint8_t* flag, uint8_t value) {
  std::atomic_ref<uint8_t>(*flag).store(value, std::memory_order_release);
}

// True for a path of at least 5 characters ending in ".raw" (ASCII case folded): raw description
// files name other files and are never read ahead.
bool IsRawDescription(const plat::WString& path) {
  // The length check keeps a bare ".raw" with nothing before it from counting.
  return path.size() >= 5 && plat::EndsWithAsciiNoCase(path, u".raw");
}

bool FieldEquals(rgITextInfo* info, TextField field, const char16_t* text) {
  if (!info->Has(field)) return false;
  const char16_t* value = info->Get(field);
  return value && plat::WStringView(value) == plat::WStringView(text);
}

// Copies src's frame record (without the links) into dst's; the extra object is shared.
void CopyFrameRecord(rgImage* dst, const rgImage* src) {
  // The neighbour links are saved and restored around the whole-record assignment, so dst stays in
  // its own chain. The old extra is released before the copy and the new one gains a reference, so
  // each frame holds one reference to its extra.
  FrameRecord& d = dst->GetFrame();
  rgImage* previous = d.previous;
  rgImage* next = d.next;
  if (d.extra) d.extra->Release();
  d = src->GetFrame();
  d.previous = previous;
  d.next = next;
  if (d.extra) d.extra->AddRef();
}

// An exact copy of one frame (no following frames).
rgImage* DuplicateFrame(const rgImage* src) {
  const bool drawable = src->GetIImageDraw() != nullptr;
  rgImage* copy = CreateImage(src->Format(), src->Width(), src->Height(), drawable, 0, 0, 0);
  if (!copy) return nullptr;
  if (Failed(CopySameFormat(copy, src))) {
    copy->Release();
    return nullptr;
  }
  CopyFrameRecord(copy, src);
  return copy;
}

// Releases the frames that follow image.
void DropFollowingFrames(rgImage* image) {
  FrameRecord& f = image->GetFrame();
  rgImage* next = f.next;
  if (!next) return;
  f.next = nullptr;
  // Both links are cut first. Only the first following frame is released here; the rest of the
  // tail hangs off it.
  next->GetFrame().previous = nullptr;
  next->Release();
}

// Appends exact copies of the frames after src to dst (which has none), iteratively.
EngineResult AppendFollowingCopies(rgImage* dst, const rgImage* src) {
  rgImage* tail = dst;
  // If a copy fails, the copies made so far are dropped, leaving dst a single frame.
  for (const rgImage* s = src->GetFrame().next; s; s = s->GetFrame().next) {
    rgImage* copy = DuplicateFrame(s);
    if (!copy) {
      DropFollowingFrames(dst);
      return RG_E_OUTOFMEMORY;
    }
    tail->GetFrame().next = copy;
    copy->GetFrame().previous = tail;
    tail = copy;
  }
  return RG_OK;
}

// Copies src's chain exactly into dst, which has src's pixel format and size.
EngineResult CopyChainExact(rgImage* dst, const rgImage* src) {
  // dst's own following frames are dropped first, so the result has exactly src's frames.
  DropFollowingFrames(dst);
  EngineResult r = CopySameFormat(dst, src);
  if (Failed(r)) return r;
  CopyFrameRecord(dst, src);
  return AppendFollowingCopies(dst, src);
}

}  // namespace

rgImage* DuplicateImageChain(const rgImage* image) {
  if (!image) return nullptr;
  rgImage* copy = DuplicateFrame(image);
  if (!copy) return nullptr;
  // AppendFollowingCopies has already dropped any partial tail on failure, so releasing copy frees
  // everything made here.
  if (Failed(AppendFollowingCopies(copy, image))) {
    copy->Release();
    return nullptr;
  }
  return copy;
}

// ---- cache keys --------------------------------------------------------------------------------

bool ReadCacheKey(const char16_t* path, rgCacheKey* key) {
  if (!path || !*path || !key) return false;
  // The file's status is enough: opening it here would open every input once more.
  plat::FileStamp stamp;
  if (!plat::GetFileStamp(path, &stamp)) return false;
  // Negative sizes and sizes at or above kInvalidFileSize are refused, so a key never holds the
  // invalid-size marker.
  if (stamp.size < 0 || static_cast<uint64_t>(stamp.size) >= kInvalidFileSize) return false;
  key->path = path;
  // The key keeps the sub-second part of the time, so two writes in the same second differ
  // whenever the file system records the difference.
  key->time = plat::FileTimeFromUnix(stamp.writeSeconds, stamp.writeNanoseconds);
  key->size = static_cast<uint64_t>(stamp.size);
  return true;
}

bool GetReaderCacheKey(rgIFileReader* reader, rgCacheKey* key) {
  if (!reader || !key) return false;
  // The time of the file the reader has mapped, not of whatever is at its path by now.
  const auto* framework = dynamic_cast<const rgFileReaderX*>(reader);
  rgIMemoryShare* source = framework ? framework->GetSource() : nullptr;
  plat::FileTime time = 0;
  if (!source || !source->GetFileTime(&time)) return false;
  const char16_t* path = reader->GetFileName();
  if (!path || !*path) return false;
  key->path = path;
  key->time = time;
  key->size = source->GetSize();
  return true;
}

// ---- memory check ------------------------------------------------------------------------------

uint64_t MemoryNeeded(const rgImage* image, const char16_t* path) {
  if (image) {
    // The estimate is 16 bytes per pixel for palette images and 64 otherwise, saturating at
    // UINT64_MAX. E.g. a 1000 x 1000 palette image needs 16,000,000 bytes.
    const uint64_t pixels = uint64_t{image->Width()} * image->Height();
    const uint64_t factor = image->Format() == PF_CLUT ? 16 : 64;
    return pixels > UINT64_MAX / factor ? UINT64_MAX : pixels * factor;
  }
  if (path) {
    plat::FileStamp stamp;
    if (!plat::GetFileStamp(path, &stamp) || stamp.size < 0) return 0;
    const uint64_t bytes = static_cast<uint64_t>(stamp.size);
    // Without an image, 64 times the file size is assumed. An unreadable file gives 0, which
    // IsMemoryShort treats as enough memory.
    return bytes > UINT64_MAX / 64 ? UINT64_MAX : bytes * 64;
  }
  return 0x20000000u;
}

bool IsMemoryShort(const rgImage* image, const char16_t* path) {
  const uint64_t need = MemoryNeeded(image, path);
  if (need == 0) return false;
  return plat::AvailablePhysicalMemory() < need;
}

// ---- requests ----------------------------------------------------------------------------------

void rgLoadRequest::Progress(uint32_t done, uint32_t total) {
  // The follower is read and referenced under the list lock because JoinOrCancelLoads may swap it
  // from another thread. The callback itself runs outside the lock.
  rgIProgress* target;
  {
    std::lock_guard<std::mutex> lock(owner->listLock_);
    target = progress;
    if (target) target->AddRef();
  }
  if (!target) return;
  target->Progress(done, total);
  target->Release();
}

void rgLoadRequest::Started() {
  rgIProgress* target;
  {
    std::lock_guard<std::mutex> lock(owner->listLock_);
    target = progress;
    if (target) target->AddRef();
  }
  if (!target) return;
  target->Started();
  target->Release();
}

// ---- the loader --------------------------------------------------------------------------------

rgImageLoader::~rgImageLoader() {
  // Running loads are cancelled before the cache is emptied. The final Wait lets any finisher
  // still running complete before the members go away.
  JoinOrCancelLoads(nullptr, nullptr);
  ClearCache();
  tasks_.Wait();
}

bool rgImageLoader::QueueLoad(const char16_t* path, bool memoryCheck, rgSharedEvent* done,
                              rgIProgress* progress) {
  if (!path || !*path) return false;
  // One background load at a time: the previous one ends first.
  tasks_.Wait();
  if (IsCached(path)) return false;

  rgLoadRequest* request = new (std::nothrow) rgLoadRequest();
  if (!request) return false;
  request->owner = this;
  request->path = path;
  request->allFrames = GetAllFrames();
  request->memoryCheck = memoryCheck;
  request->abortFlag = &cancel_;
  request->done = done;
  if (done) done->AddRef();
  request->progress = progress;
  if (progress) progress->AddRef();
  {
    // New requests go to the head of the doubly linked list that JoinOrCancelLoads searches by
    // path.
    std::lock_guard<std::mutex> lock(listLock_);
    request->next = requests_;
    if (requests_) requests_->previous = request;
    requests_ = request;
  }
  // The clean-up runs whether or not the body ran (a cancelled group skips bodies that have not
  // started): the request is always unlinked, its event set and its memory freed.
  tasks_.Run([this, request] { RunLoad(request); }, [this, request] { FinishLoad(request); });
  return true;
}

void rgImageLoader::RunLoad(rgLoadRequest* request) {
  const char16_t* path = request->path.c_str();
  // Each check below returns early without caching anything, and FinishLoad still runs afterwards.
  // A cache hit may have appeared since queuing, raw descriptions are skipped, and with
  // memoryCheck a file whose estimate exceeds free physical memory is not read.
  if (IsCached(path)) return;
  if (IsRawDescription(request->path)) return;
  if (request->memoryCheck && IsMemoryShort(nullptr, path)) return;
  if (Cancelling()) return;

  // Only the extension's own entry is probed: the read-ahead guesses, the batch insists.
  if (Failed(::OpenImageFile(&request->reader, path, false, &cancel_))) return;
  if (Cancelling()) return;
  // The reader stays in the request so that FinishLoad releases it however the body ends.
  rgIFileReader* reader = request->reader;

  const PixelFormat format = reader->GetPixelFormat();
  const bool drawable = format == PF_BGRA || format == PF_L || format == PF_CLUT;
  rgImage* image = nullptr;
  if (Failed(CreateImageForReader(reader, &image, drawable, false))) return;
  if (Cancelling()) {
    image->Release();
    return;
  }
  // The request relays the decode's progress to whoever follows the load now.
  const EngineResult result = reader->ReadImage(image, request->allFrames, request, &cancel_);
  rgCacheKey key;
  // The image is cached only if the read succeeded, no cancel arrived and the reader yields a key.
  // It goes at the tail, the first slot evicted, and AddEntry takes over its reference.
  if (Succeeded(result) && !Cancelling() && GetReaderCacheKey(reader, &key)) {
    request->Progress(100, 100);
    AddEntry(image, std::move(key), true, request->allFrames);
  } else {
    image->Release();
  }
}

void rgImageLoader::FinishLoad(rgLoadRequest* request) {
  rgIProgress* progress;
  {
    std::lock_guard<std::mutex> lock(listLock_);
    // Unlinking under the lock means a later join can no longer find the request or replace its
    // follower. The follower is detached in the same step.
    if (request->previous) request->previous->next = request->next;
    else requests_ = request->next;
    if (request->next) request->next->previous = request->previous;
    request->previous = request->next = nullptr;
    progress = std::exchange(request->progress, nullptr);
  }
  if (request->reader) {
    request->reader->Release();
    request->reader = nullptr;
  }
  if (request->done) {
    request->done->Set();
    request->done->Release();
    request->done = nullptr;
  }
  if (progress) progress->Release();
  // This drops the request's own reference, so the request must not be touched after it.
  request->Release();
}

EngineResult rgImageLoader::LoadImage(rgImage** image, rgIFileReader* reader,
                                      rgIProgress* progress, const uint8_t* abortFlag) {
  return Load(image, reader, progress, abortFlag, false);
}

EngineResult rgImageLoader::TakeImage(rgImage** image, rgIFileReader* reader,
                                      rgIProgress* progress, const uint8_t* abortFlag) {
  if (!image) return RG_E_INVALIDARG;
  *image = nullptr;
  return Load(image, reader, progress, abortFlag, true);
}

EngineResult rgImageLoader::Load(rgImage** image, rgIFileReader* reader, rgIProgress* progress,
                                 const uint8_t* abortFlag, bool handOver) {
  if (!image || !reader) return RG_E_INVALIDARG;
  // Holds a reference on progress for the whole call, since the join below may hand it to a
  // background load.
  rgRef<rgIProgress> hold = rgRef<rgIProgress>::Share(progress);

  // A background load of this very file is joined, so its result is in the cache before the lookup
  // below. Any other running load is cancelled.
  JoinOrCancelLoads(reader->GetFileName(), progress);
  if (IsAbortSet(abortFlag)) return RG_E_CANCELLED;

  rgCacheKey key;
  // handOver removes the entry, so the caller owns the cached image outright. Otherwise the entry
  // stays and moves to the front.
  const bool keyed = GetReaderCacheKey(reader, &key);
  if (handOver) {
    // Nobody else can reach an entry that left the cache: the caller may change it freely.
    if (rgImage* taken = keyed ? RemoveEntry(key) : nullptr) {
      *image = taken;
      return RG_OK;
    }
  } else if (rgImage* cached = keyed ? TakeShared(key) : nullptr) {
    // The cached image itself is only read: the caller gets a copy of its own.
    if (!*image) {
      *image = DuplicateImageChain(cached);
      cached->Release();
      return *image ? RG_OK : RG_E_OUTOFMEMORY;
    }
    rgImage* target = *image;
    if (target->Width() == cached->Width() && target->Height() == cached->Height()) {
      // An image of the same format takes an exact copy; another format is converted as a
      // decode into it would be.
      const EngineResult r = target->Format() == cached->Format()
                                 ? CopyChainExact(target, cached)
                                 : target->CopyFrom(cached, true);
      cached->Release();
      return r;
    }
    // Another size: the reader decodes and scales into the caller's image.
    cached->Release();
  }

  if (progress) progress->Started();
  if (!*image) {
    const PixelFormat format = reader->GetPixelFormat();
    const bool drawable = format == PF_BGRA || format == PF_L || format == PF_CLUT;
    const EngineResult r = CreateImageForReader(reader, image, drawable, false);
    if (Failed(r)) return r;
    if (IsAbortSet(abortFlag)) return RG_E_CANCELLED;
  }
  // This decode is not added to the cache.
  return reader->ReadImage(*image, GetAllFrames(), progress, abortFlag);
}

void rgImageLoader::JoinOrCancelLoads(const char16_t* path, rgIProgress* progress) {
  bool joined = false;
  rgIProgress* replaced = nullptr;
  {
    std::lock_guard<std::mutex> lock(listLock_);
    if (!requests_) return;
    if (path && *path) {
      const plat::WStringView wanted(path);
      for (rgLoadRequest* r = requests_; r; r = r->next) {
        // Paths are compared as exact text, so another spelling of the same file is not joined and
        // gets cancelled instead.
        if (r->path != wanted) continue;
        joined = true;
        if (progress) {
          progress->AddRef();
          // The new follower takes a reference, and the replaced one is released after the lock,
          // so later callbacks from RunLoad reach this caller.
          replaced = std::exchange(r->progress, progress);
        }
        break;
      }
    }
  }
  if (!joined) {
    CancelLoads();
    return;
  }
  if (replaced) replaced->Release();
  if (progress) progress->Started();
  // Waits for the joined load and its finisher, so the cache lookup that follows sees the result.
  tasks_.Wait();
}

void rgImageLoader::CancelLoads() {
  // The flag is raised before cancelling so bodies already running see it. It is lowered only
  // after Wait, so later loads are not aborted by it.
  StoreFlag(&cancel_, 1);
  tasks_.Cancel();
  tasks_.Wait();
  StoreFlag(&cancel_, 0);
}

void rgImageLoader::WaitForLoads() { tasks_.Wait(); }

// ---- the cache ---------------------------------------------------------------------------------

int32_t rgImageLoader::FindCachedImage(const rgCacheKey& key) const {
  if (key.path.empty()) return -1;
  for (int32_t i = 0; i < cacheCount_; ++i)
    if (cache_[i].key == key) return i;
  return -1;
}

bool rgImageLoader::IsCached(const char16_t* path) {
  rgCacheKey key;
  if (!ReadCacheKey(path, &key)) return false;
  std::unique_lock<plat::ReaderWriterLock> lock(cacheLock_);
  return FindCachedImage(key) >= 0;
}

rgImage* rgImageLoader::TakeShared(const rgCacheKey& key) {
  std::unique_lock<plat::ReaderWriterLock> lock(cacheLock_);
  const int32_t index = FindCachedImage(key);
  if (index < 0) return nullptr;
  CacheEntry hit = std::move(cache_[index]);
  // A hit moves to slot 0 and the entries before it shift down one. E.g. a hit at index 2 of [A,
  // B, C, D] gives [C, A, B, D]. The added reference is the caller's.
  for (int32_t i = index; i > 0; --i) cache_[i] = std::move(cache_[i - 1]);
  cache_[0] = std::move(hit);
  cache_[0].image->AddRef();
  return cache_[0].image;
}

rgImage* rgImageLoader::RemoveEntry(const rgCacheKey& key) {
  std::unique_lock<plat::ReaderWriterLock> lock(cacheLock_);
  const int32_t index = FindCachedImage(key);
  if (index < 0) return nullptr;
  rgImage* image = std::exchange(cache_[index].image, nullptr);
  for (int32_t i = index; i + 1 < cacheCount_; ++i) cache_[i] = std::move(cache_[i + 1]);
  --cacheCount_;
  cache_[cacheCount_] = CacheEntry();
  return image;
}

rgImage* rgImageLoader::TakeCachedImage(const char16_t* path, const plat::FileTime* time,
                                        const uint64_t* size) {
  if (!path || !*path) return nullptr;
  rgCacheKey key;
  // Without both time and size, the file's current stamp is read. A field that is given overrides
  // the stamp, so a caller can ask for a specific version.
  if (!time || !size) {
    if (!ReadCacheKey(path, &key)) return nullptr;
  } else {
    key.path = path;
  }
  if (time) key.time = *time;
  if (size) key.size = *size;
  rgImage* cached = TakeShared(key);
  if (!cached) return nullptr;
  rgImage* copy = DuplicateImageChain(cached);
  cached->Release();
  return copy;
}

void rgImageLoader::AddEntry(rgImage* image, rgCacheKey&& key, bool atEnd, bool allFrames) {
  rgImage* dropped = image;
  {
    std::unique_lock<plat::ReaderWriterLock> lock(cacheLock_);
    // An image read under the other all-frames setting would hand out the wrong frames.
    if (allFrames == allFrames_.load(std::memory_order_relaxed) && FindCachedImage(key) < 0) {
      dropped = nullptr;
      // When the cache is full, the last entry, the least recently used, is evicted. Its release
      // happens after the lock.
      if (cacheCount_ == cacheCapacity_) {
        --cacheCount_;
        dropped = std::exchange(cache_[cacheCount_].image, nullptr);
        cache_[cacheCount_].key = rgCacheKey();
      }
      if (atEnd) {
        // atEnd puts the newcomer at the tail, next in line for eviction. Otherwise it is shifted
        // in at the front as the most recent.
        cache_[cacheCount_] = CacheEntry{image, std::move(key)};
      } else {
        for (int32_t i = cacheCount_; i > 0; --i) cache_[i] = std::move(cache_[i - 1]);
        cache_[0] = CacheEntry{image, std::move(key)};
      }
      ++cacheCount_;
    }
  }
  if (dropped) dropped->Release();
}

void rgImageLoader::AddToCache(rgImage* image, bool atEnd) {
  if (!image) return;
  while (image->GetFrame().previous) image = image->GetFrame().previous;
  rgITextInfo* info = image->GetTextInfo();
  if (!info || !info->Has(TF_FILENAME)) return;
  const char16_t* path = info->Get(TF_FILENAME);
  rgCacheKey key;
  if (!ReadCacheKey(path, &key)) return;
  // The image must still describe the file as it is on disk: its recorded time and size are
  // those of the file now (the text holds whole seconds; the key keeps the exact time).
  char16_t timeText[64];
  char16_t sizeText[64];
  FormatFileTime(timeText, 64, key.time);
  FormatFileSize(sizeText, 64, key.size);
  // E.g. an image whose file was rewritten after it was read keeps the old time or size text, so
  // it is not cached.
  if (!FieldEquals(info, TF_FILETIME, timeText) || !FieldEquals(info, TF_FILESIZE, sizeText)) return;
  {
    std::unique_lock<plat::ReaderWriterLock> lock(cacheLock_);
    // This early check avoids copying an image that is already cached. AddEntry checks again under
    // the lock, since another thread may add the key in between.
    if (FindCachedImage(key) >= 0) return;
  }
  // The cache keeps a copy: the caller may go on changing its own image.
  rgImage* copy = DuplicateImageChain(image);
  if (!copy) return;
  AddEntry(copy, std::move(key), atEnd, GetAllFrames());
}

void rgImageLoader::ClearCache() {
  std::unique_lock<plat::ReaderWriterLock> lock(cacheLock_);
  while (cacheCount_ > 0) {
    --cacheCount_;
    cache_[cacheCount_].image->Release();
    cache_[cacheCount_] = CacheEntry();
  }
}

// Changing the setting empties the cache, because images read under the old setting hold the wrong
// frames. The new value is stored under the same lock after clearing.
void rgImageLoader::SetAllFrames(bool allFrames) {
  std::unique_lock<plat::ReaderWriterLock> lock(cacheLock_);
  if (allFrames_.load(std::memory_order_relaxed) == allFrames) return;
  while (cacheCount_ > 0) {
    --cacheCount_;
    cache_[cacheCount_].image->Release();
    cache_[cacheCount_] = CacheEntry();
  }
  allFrames_.store(allFrames, std::memory_order_release);
}

int32_t rgImageLoader::CacheCount() const {
  std::unique_lock<plat::ReaderWriterLock> lock(cacheLock_);
  return cacheCount_;
}

plat::WString rgImageLoader::CachedPath(int32_t index) const {
  std::unique_lock<plat::ReaderWriterLock> lock(cacheLock_);
  if (index < 0 || index >= cacheCount_) return plat::WString();
  return cache_[index].key.path;
}

bool rgImageLoader::HasLiveLoads() const {
  std::lock_guard<std::mutex> lock(listLock_);
  return requests_ != nullptr;
}

// ---- files -------------------------------------------------------------------------------------

EngineResult rgImageLoader::WriteImageFile(rgImage* image, const char16_t* path, int32_t index,
                                           const char16_t* optionName, ColorFormat wantedMask,
                                           int32_t optionValue, int32_t passThrough,
                                           uint32_t* bitsPerPixel, uint32_t* framesWritten,
                                           const uint8_t* abortFlag, int* systemError,
                                           rgOutputCommit* commit) {
  if (framesWritten) *framesWritten = 0;
  if (systemError) *systemError = 0;
  if (!image || !path || !*path) return RG_E_INVALIDARG;
  rgIFileWriter* writer = nullptr;
  EngineResult r = g_FormatRegistry.CreateWriterForFile(&writer, path, index);
  if (Failed(r)) return r;
  // The abort flag and commit reach the writer before Write. The frame count is reported only on
  // success, and the system error only on failure.
  writer->SetAbortFlag(abortFlag);
  writer->SetOutputCommit(commit);
  r = writer->Write(image, optionName, wantedMask, optionValue, GetAllFrames(), passThrough,
                    bitsPerPixel);
  if (framesWritten && Succeeded(r)) *framesWritten = writer->GetFramesWritten();
  if (systemError && Failed(r)) *systemError = writer->GetSystemError();
  writer->Release();
  return r;
}

EngineResult rgImageLoader::ListCompanionFiles(rgImage* image, const char16_t* path,
                                               int32_t index, const char16_t* optionName,
                                               ColorFormat wantedMask,
                                               std::vector<plat::WString>* out) const {
  if (!image || !path || !*path || !out) return RG_E_INVALIDARG;
  // A failed lookup gives -1, which EntryAt turns into null and so into RG_E_INVALIDARG.
  if (index < 0) index = g_FormatRegistry.FindFormatByExtension(path, true);
  const FormatEntry* entry = g_FormatRegistry.EntryAt(index);
  if (!entry || !entry->createWriter) return RG_E_INVALIDARG;
  return ::ListCompanionFiles(entry, image, path, optionName, wantedMask, GetAllFrames(), out);
}

EngineResult rgImageLoader::OpenImageFile(rgIFileReader** reader, const char16_t* path,
                                          bool tryOthers, const uint8_t* abortFlag) {
  return ::OpenImageFile(reader, path, tryOthers, abortFlag);
}
