// The process-wide image loader: reads and writes image files for the application, keeps the
// three most recently decoded images, and reads the next input in the background while the
// caller works on the current one.
//
// An image in the cache is never handed out while it stays there: LoadImage and TakeCachedImage
// give the caller its own copy, because the batch changes its images in place (colour
// adjustments, frames replaced by resizing or rotation). A cached image is therefore only ever
// read, and several threads may copy it at once. TakeImage, for the batch, removes the entry and
// hands the image itself over, so a large picture is not held twice.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/foundation/ColorFormat.h"
#include "core/foundation/EngineResult.h"
#include "core/image/Image.h"
#include "formats/framework/FileReader.h"
#include "formats/framework/Progress.h"
#include "formats/framework/SharedEvent.h"
#include "platform/File.h"
#include "platform/Tasks.h"
#include "platform/WString.h"

class rgImageLoader;
struct rgOutputCommit;

// What identifies a file's content for the cache: its path (compared exactly: Linux file names
// are case-sensitive, so "a.bmp" and "A.bmp" are two files), its last-write time to the 100-ns
// tick and its size. A file rewritten on disk, even within the same second, no longer matches.
struct rgCacheKey {
  plat::WString path;
  plat::FileTime time = 0;
  uint64_t size = 0;

  bool operator==(const rgCacheKey& other) const {
    return time == other.time && size == other.size && path == other.path;
  }
};

// The key of the file at path as it is on disk now, from its status (the file is not opened);
// false when nothing is at path or it is 4 GiB or larger.
bool ReadCacheKey(const char16_t* path, rgCacheKey* key);
// The key of the file a reader has open (time and size of the mapped file, not of whatever is at
// its path now); false when the reader cannot tell its file time.
bool GetReaderCacheKey(rgIFileReader* reader, rgCacheKey* key);

// One queued background load. It is also the progress object its decode reports to: it passes
// every report on to the caller's current progress object, which a caller joining the load may
// replace at any time (under the loader's list lock).
class rgLoadRequest final : public rgIProgress {
 public:
  void Progress(uint32_t done, uint32_t total) override;
  void Started() override;

  rgImageLoader* owner = nullptr;
  plat::WString path;
  bool allFrames = false;             // the loader's flag when the load was queued
  bool memoryCheck = false;
  const uint8_t* abortFlag = nullptr;  // the loader's cancel flag
  rgSharedEvent* done = nullptr;       // one reference; may be null
  rgIProgress* progress = nullptr;     // one reference; may be null; guarded by the list lock
  rgIFileReader* reader = nullptr;     // one reference once the file is open
  rgLoadRequest* previous = nullptr;   // live requests, newest first; guarded by the list lock
  rgLoadRequest* next = nullptr;

 private:
  friend class rgImageLoader;
  rgLoadRequest() = default;
  ~rgLoadRequest() override = default;
};

class rgImageLoader {
 public:
  // Entries of the cache array, and how many of them are used.
  static constexpr int32_t kCacheSlots = 16;
  static constexpr int32_t kCacheCapacity = 3;

  rgImageLoader() = default;
  // Cancels a live load, empties the cache and waits for the task group.
  ~rgImageLoader();
  rgImageLoader(const rgImageLoader&) = delete;
  rgImageLoader& operator=(const rgImageLoader&) = delete;

  // Starts reading path in the background (after the previous background load has ended) so
  // that a later LoadImage finds it in the cache. done (may be null) gains a reference and is set
  // when the load has ended in any way, also when it was cancelled before it ran; progress (may
  // be null) gains a reference until then. False when path is empty, the file is already cached
  // or no memory is left; nothing is queued then and done is not touched.
  bool QueueLoad(const char16_t* path, bool memoryCheck, rgSharedEvent* done,
                 rgIProgress* progress);

  // The image of an opened reader, from the cache when it holds it (a background load of the same
  // file is joined first; loads of other files are cancelled). *image null: *image receives a new
  // image of the caller's own, also from the cache, and belongs to the caller whatever the
  // result. *image given: the picture is copied, converted or scaled into it. The all-frames flag
  // decides whether following frames come along. RG_E_CANCELLED when abortFlag is set.
  EngineResult LoadImage(rgImage** image, rgIFileReader* reader, rgIProgress* progress,
                         const uint8_t* abortFlag);
  // Like LoadImage with *image null, for a caller that keeps the picture for itself and changes
  // it (the batch): a cached image is taken OUT of the cache and handed over without a copy, so
  // the picture is held once, not twice. *image receives the image whatever the source.
  EngineResult TakeImage(rgImage** image, rgIFileReader* reader, rgIProgress* progress,
                         const uint8_t* abortFlag);

  // With a path that a live background load reads: progress (when given) takes over that load's
  // progress reports and gets Started, and the call waits for the load. Otherwise every live
  // load is cancelled and waited for.
  void JoinOrCancelLoads(const char16_t* path, rgIProgress* progress);
  // Waits until no background load is queued or running.
  void WaitForLoads();

  // Puts a copy of image's chain (walked back to its first frame) into the cache, at the end or
  // the front; a full cache drops its last entry first. The image must carry its file's path,
  // time and size in text fields 0, 5 and 6, and they must still describe the file on disk;
  // otherwise, or when the file is cached already, nothing happens. The caller keeps its image.
  void AddToCache(rgImage* image, bool atEnd);
  // A copy of the cached image of path (with its following frames), which moves to the front of
  // the cache; null when it is not cached. time and size, when null, are read from the file.
  rgImage* TakeCachedImage(const char16_t* path, const plat::FileTime* time, const uint64_t* size);
  void ClearCache();

  // Sets whether loads and writes take every frame or page of a file; a change empties the cache.
  void SetAllFrames(bool allFrames);
  bool GetAllFrames() const { return allFrames_.load(std::memory_order_acquire); }

  // CreateWriterForFile (a failure returned as it is), then the writer's Write with the loader's
  // all-frames flag and abortFlag (may be null; once set the write stops with RG_E_CANCELLED and
  // leaves no file); the writer is released (its file closed) before returning. framesWritten
  // (may be null) receives the frames or pages the file holds (0 on failure); systemError (may be
  // null) the system's error number behind a failed create or write (0 when there is none);
  // commit (may be null) the conditions of putting the output in place (rgIFileWriter).
  EngineResult WriteImageFile(rgImage* image, const char16_t* path, int32_t index,
                              const char16_t* optionName, ColorFormat wantedMask,
                              int32_t optionValue, int32_t passThrough, uint32_t* bitsPerPixel,
                              uint32_t* framesWritten = nullptr,
                              const uint8_t* abortFlag = nullptr, int* systemError = nullptr,
                              rgOutputCommit* commit = nullptr);
  // The files besides path that WriteImageFile with the same arguments would make (the sample
  // files of a raw description), appended to *out; none for most formats. Nothing is written.
  EngineResult ListCompanionFiles(rgImage* image, const char16_t* path, int32_t index,
                                  const char16_t* optionName, ColorFormat wantedMask,
                                  std::vector<plat::WString>* out) const;

  // The framework's OpenImageFile; uses none of the loader's state.
  EngineResult OpenImageFile(rgIFileReader** reader, const char16_t* path, bool tryOthers,
                             const uint8_t* abortFlag);

  // State for diagnostics and tests.
  int32_t CacheCount() const;
  // The path of cache entry index (0 = most recently used); empty outside the cache.
  plat::WString CachedPath(int32_t index) const;
  bool HasLiveLoads() const;

 private:
  friend class rgLoadRequest;

  struct CacheEntry {
    rgImage* image = nullptr;  // one reference; never changed while it is in the cache
    rgCacheKey key;
  };

  // The index of the entry with key, or -1. Called with the cache lock held.
  int32_t FindCachedImage(const rgCacheKey& key) const;
  // The cached image of key with a new reference (moved to the front), or null. The image is
  // only to be read.
  rgImage* TakeShared(const rgCacheKey& key);
  // Removes the entry of key from the cache and returns its reference, or null.
  rgImage* RemoveEntry(const rgCacheKey& key);
  // The common body of LoadImage and TakeImage.
  EngineResult Load(rgImage** image, rgIFileReader* reader, rgIProgress* progress,
                    const uint8_t* abortFlag, bool handOver);
  // Stores image (whose reference the cache takes over) under key; it is released instead when
  // the key is cached already or the image was read under another all-frames flag.
  void AddEntry(rgImage* image, rgCacheKey&& key, bool atEnd, bool allFrames);
  bool IsCached(const char16_t* path);

  // The body and the clean-up of a background load's task.
  void RunLoad(rgLoadRequest* request);
  void FinishLoad(rgLoadRequest* request);
  void CancelLoads();
  bool Cancelling() const { return IsAbortSet(&cancel_); }

  mutable plat::ReaderWriterLock cacheLock_;  // always taken exclusively
  int32_t cacheCount_ = 0;
  int32_t cacheCapacity_ = kCacheCapacity;
  CacheEntry cache_[kCacheSlots];
  plat::TaskGroup tasks_;
  uint8_t cancel_ = 0;  // the abort flag of every background load; written atomically
  std::atomic<bool> allFrames_{false};

  mutable std::mutex listLock_;  // guards the request list and each request's progress
  rgLoadRequest* requests_ = nullptr;
};

// The one loader of the process, built before the program starts and destroyed at its exit.
extern rgImageLoader g_ImageLoader;

// Bytes a decode needs: width x height x 16 for a palette image, x 64 for any other; for a path
// without an image the file's size x 64 (0 when nothing is at path); with neither 0x20000000.
uint64_t MemoryNeeded(const rgImage* image, const char16_t* path);
// Whether the available memory is below MemoryNeeded (nothing at path: false).
bool IsMemoryShort(const rgImage* image, const char16_t* path);

// An exact copy of image and its following frames: same pixel formats, pixels, palettes, text
// fields, alpha mode and frame records (the extra object shared), drawable where the source
// frame is. Null when out of memory.
rgImage* DuplicateImageChain(const rgImage* image);
