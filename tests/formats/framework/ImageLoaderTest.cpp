// The image loader: background reads, joining and cancelling them, the three-image cache and its
// keys, private copies for callers, and the write path. A test-only "tsl" format whose reader
// sleeps per row (and stops when its abort flag is set) makes the timing visible.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "TestFormat.h"
#include "core/image/Image.h"
#include "formats/framework/FileReader.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/ImageLoader.h"
#include "formats/framework/SharedEvent.h"
#include "platform/File.h"
#include "platform/Tasks.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// ---- the slow test format ----------------------------------------------------------------------

struct SlowRecipe {
  uint32_t width = 8;
  uint32_t height = 6;
  uint32_t rowDelayUs = 0;  // sleep before each row
  uint8_t seed = 1;         // red channel of frame 0 (frame f: seed + f)
  uint32_t frames = 1;
  uint32_t padding = 0;     // bytes appended, to vary the file size
};

constexpr uint32_t kSlowHeader = 28;

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::vector<uint8_t> MakeSlow(const SlowRecipe& s) {
  std::vector<uint8_t> v(kSlowHeader + s.padding, 0);
  std::memcpy(v.data(), "TSL1", 4);
  Put32(v, 4, s.width);
  Put32(v, 8, s.height);
  Put32(v, 12, s.rowDelayUs);
  v[16] = s.seed;
  Put32(v, 20, s.frames);
  return v;
}

// What the readers did, from any thread.
struct SlowLog {
  std::atomic<int> decodes{0};
  std::atomic<int> running{0};
  std::atomic<int> aborted{0};
  void Reset() {
    decodes = 0;
    running = 0;
    aborted = 0;
  }
};
SlowLog g_slow;

class rg_tsl_Reader : public rgFileReaderX {
 public:
  rg_tsl_Reader(rgIMemoryShare* source, const FormatEntry* entry, uint32_t frameIndex)
      : rgFileReaderX(source, entry), frameIndex_(frameIndex) {}

 protected:
  EngineResult ReadHeader(const uint8_t*) override {
    const uint8_t* p = Data();
    if (Size() < kSlowHeader || std::memcmp(p, "TSL1", 4) != 0) return RG_E_UNKNOWNFORMAT;
    width_ = Get32(p + 4);
    height_ = Get32(p + 8);
    rowDelayUs_ = Get32(p + 12);
    seed_ = p[16];
    bitsPerPixel_ = 32;
    pixelFormat_ = PF_BGRA;
    colorModel_ = 0;
    const uint32_t frames = Get32(p + 20);
    if (frames > 16) return RG_E_CORRUPT;
    frame_.delay = frames > 1 ? -1 : 0;  // pages
    if (frameIndex_ == 0 && frames > 1) {
      rgIFileReader* chain = nullptr;
      for (uint32_t i = frames - 1; i >= 1; --i) {
        auto* r = new (std::nothrow) rg_tsl_Reader(source_, entry_, i);
        if (!r) {
          if (chain) chain->Release();
          return RG_E_OUTOFMEMORY;
        }
        EngineResult hr = r->ReadHeader(nullptr);
        if (Failed(hr)) {
          r->Release();
          if (chain) chain->Release();
          return hr;
        }
        r->nextFrame_ = chain;
        chain = r;
      }
      SetNextFrame(chain);
    }
    return RG_OK;
  }

  EngineResult Decode(rgImage* image, bool, rgIProgress* progress, const uint8_t* abortFlag) override {
    ++g_slow.decodes;
    ++g_slow.running;
    EngineResult result = RG_OK;
    for (uint32_t y = 0; y < image->Height(); ++y) {
      if (IsAbortSet(abortFlag)) {
        ++g_slow.aborted;
        break;
      }
      if (rowDelayUs_) std::this_thread::sleep_for(std::chrono::microseconds(rowDelayUs_));
      uint8_t* row = image->RowBytes(y);
      for (uint32_t x = 0; x < image->Width(); ++x) {
        row[4 * x] = uint8_t(x);
        row[4 * x + 1] = uint8_t(y);
        row[4 * x + 2] = uint8_t(seed_ + frameIndex_);
        row[4 * x + 3] = 255;
      }
      if (progress) progress->Progress(y + 1, image->Height());
    }
    --g_slow.running;
    return result;
  }

 private:
  uint32_t frameIndex_;
  uint32_t rowDelayUs_ = 0;
  uint8_t seed_ = 0;
};

EngineResult ProbeTsl(rgIMemoryShare* source) {
  if (source->GetSize() < kSlowHeader || std::memcmp(source->GetData(), "TSL1", 4) != 0)
    return RG_E_UNKNOWNFORMAT;
  return RG_OK;
}

rgIFileReader* CreateTslReader(rgIMemoryShare* source, const FormatEntry* entry) {
  return new (std::nothrow) rg_tsl_Reader(source, entry, 0);
}

const FormatEntry kTslEntry = {u"tsl", u"Slow test format", ProbeTsl, CreateTslReader, nullptr,
                               nullptr, nullptr, nullptr};

// True when frame has the pixels of a "tsl" frame with red value red.
bool HasSlowPixels(const rgImage* frame, uint8_t red) {
  if (!frame || frame->Format() != PF_BGRA) return false;
  for (uint32_t y = 0; y < frame->Height(); ++y) {
    const uint8_t* row = frame->RowBytes(y);
    for (uint32_t x = 0; x < frame->Width(); ++x)
      if (row[4 * x] != uint8_t(x) || row[4 * x + 1] != uint8_t(y) || row[4 * x + 2] != red ||
          row[4 * x + 3] != 255)
        return false;
  }
  return true;
}

std::string Field(const rgImage* image, TextField field) {
  rgITextInfo* info = image ? image->GetTextInfo() : nullptr;
  const char16_t* text = info ? info->Get(field) : nullptr;
  return text ? plat::ToUtf8(text) : std::string();
}

uint32_t FrameCount(const rgImage* image) {
  uint32_t n = 0;
  for (const rgImage* f = image; f; f = f->GetFrame().next) ++n;
  return n;
}

// Polls until done(), or a minute has passed (a hang guard).
template <class F>
bool WaitUntil(F done) {
  const auto start = Clock::now();
  while (!done()) {
    // Only a guard against a hung test: a loaded machine may take long, never forever.
    if (MsSince(start) > 60000) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

using ProgressRef = rgRef<tst::CountingProgress>;
ProgressRef NewProgress() { return ProgressRef(new tst::CountingProgress()); }
rgRef<rgSharedEvent> NewEvent() { return rgRef<rgSharedEvent>(rgSharedEvent::Create()); }

class ImageLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterFormat(&kTslEntry);
    tst::Register();
    g_slow.Reset();
  }

  plat::WString MakeFile(const std::string& name, const SlowRecipe& recipe) {
    dir.Write(name, MakeSlow(recipe));
    return dir.Path(name);
  }

  rgRef<rgIFileReader> Open(const plat::WString& path) {
    rgIFileReader* reader = nullptr;
    EXPECT_EQ(loader.OpenImageFile(&reader, path.c_str(), false, nullptr), RG_OK);
    return rgRef<rgIFileReader>(reader);
  }

  // LoadImage into a new image.
  rgRef<rgImage> Load(const plat::WString& path, rgIProgress* progress = nullptr) {
    rgRef<rgIFileReader> reader = Open(path);
    rgImage* image = nullptr;
    if (reader) {
      EXPECT_EQ(loader.LoadImage(&image, reader.get(), progress, nullptr), RG_OK);
    }
    return rgRef<rgImage>(image);
  }

  // A background load that has ended.
  void Prefetch(const plat::WString& path) {
    ASSERT_TRUE(loader.QueueLoad(path.c_str(), false, nullptr, nullptr));
    loader.WaitForLoads();
  }

  bool Cached(const plat::WString& path) {
    rgRef<rgImage> copy(loader.TakeCachedImage(path.c_str(), nullptr, nullptr));
    return bool(copy);
  }

  tst::TempDir dir;
  rgImageLoader loader;  // destroyed before the folder
};

// ---- background reads --------------------------------------------------------------------------

// The batch's pattern: read the current file, queue the next, work on the current one while the
// next decodes, then take the next from the cache without decoding it again.
TEST_F(ImageLoaderTest, BackgroundReadOverlapsTheCallersWork) {
  constexpr uint32_t kRows = 30, kRowUs = 10000;  // 300 ms per file
  const plat::WString a = MakeFile("a.tsl", {8, kRows, kRowUs, 10, 1, 0});
  const plat::WString b = MakeFile("b.tsl", {8, kRows, kRowUs, 20, 1, 0});
  rgRef<rgSharedEvent> done = NewEvent();

  rgRef<rgImage> first = Load(a);
  ASSERT_EQ(g_slow.decodes.load(), 1);
  ASSERT_TRUE(loader.QueueLoad(b.c_str(), true, done.get(), nullptr));
  // The caller's work on a goes on until b's decode has begun: b starts in the background, before
  // the caller asks for it.
  ASSERT_TRUE(WaitUntil([] { return g_slow.decodes.load() == 2; }))
      << "b was not decoded while the caller worked";
  rgRef<rgImage> second = Load(b);

  EXPECT_TRUE(HasSlowPixels(first.get(), 10));
  EXPECT_TRUE(HasSlowPixels(second.get(), 20));
  EXPECT_EQ(g_slow.decodes.load(), 2);  // taking b joined the background decode, no second one
  EXPECT_TRUE(done->IsSet());
}

TEST_F(ImageLoaderTest, LoadingAFileUnderBackgroundLoadJoinsIt) {
  const plat::WString a = MakeFile("a.tsl", {8, 20, 10000, 7, 1, 0});
  rgRef<rgSharedEvent> done = NewEvent();
  ASSERT_TRUE(loader.QueueLoad(a.c_str(), false, done.get(), nullptr));
  ASSERT_TRUE(WaitUntil([] { return g_slow.running.load() == 1; }));

  ProgressRef progress = NewProgress();
  rgRef<rgImage> image = Load(a, progress.get());

  EXPECT_TRUE(HasSlowPixels(image.get(), 7));
  EXPECT_EQ(g_slow.decodes.load(), 1);
  EXPECT_EQ(progress->started, 1u);            // once, at the join
  EXPECT_GT(progress->progressCalls, 1u);      // the rest of the decode reported to the joiner
  EXPECT_GE(progress->finished, 1u);
  EXPECT_TRUE(done->IsSet());
  EXPECT_FALSE(loader.HasLiveLoads());
  EXPECT_EQ(progress->RefCount(), 1u);          // the request let go of it
}

// Cancelling a decode that runs: it stops within a row, leaves no cache entry, signals its
// event, and the cancel flag is clear again for the next load.
TEST_F(ImageLoaderTest, CancellingARunningLoadEndsItQuickly) {
  enum How { kCancelAll, kAskForAnotherPath, kLoadAnotherFile };
  for (How how : {kCancelAll, kAskForAnotherPath, kLoadAnotherFile}) {
    SCOPED_TRACE(how);
    loader.ClearCache();
    g_slow.Reset();
    const plat::WString slow = MakeFile("slow.tsl", {8, 200, 10000, 3, 1, 0});  // 2 s
    const plat::WString other = MakeFile("other.tsl", {8, 6, 0, 4, 1, 0});
    rgRef<rgSharedEvent> done = NewEvent();
    ProgressRef progress = NewProgress();
    ASSERT_TRUE(loader.QueueLoad(slow.c_str(), false, done.get(), progress.get()));
    ASSERT_TRUE(WaitUntil([] { return g_slow.running.load() == 1; }));

    rgRef<rgImage> image;
    switch (how) {
      case kCancelAll: loader.JoinOrCancelLoads(nullptr, nullptr); break;
      case kAskForAnotherPath: loader.JoinOrCancelLoads(other.c_str(), nullptr); break;
      case kLoadAnotherFile: image = Load(other); break;
    }
    // The decode stopped at a row check before its last row (aborted counts only such stops).
    EXPECT_TRUE(done->IsSet());
    EXPECT_EQ(g_slow.aborted.load(), 1);
    EXPECT_FALSE(loader.HasLiveLoads());
    EXPECT_FALSE(Cached(slow));
    EXPECT_EQ(progress->RefCount(), 1u);
    if (how == kLoadAnotherFile) {
      EXPECT_TRUE(HasSlowPixels(image.get(), 4));
    }

    // The cancel flag is clear again: the next background load completes.
    const plat::WString next = MakeFile("next.tsl", {8, 6, 0, 5, 1, 0});
    Prefetch(next);
    EXPECT_TRUE(Cached(next));
  }
}

// A load still queued when it is cancelled never runs its body, yet its request is unlinked, its
// event set and its references dropped: nobody waits forever and nothing leaks.
TEST_F(ImageLoaderTest, CancellingAQueuedLoadStillSignalsAndFreesIt) {
  // Keep every worker of the pool busy so that the load stays queued.
  const uint32_t workers = plat::WorkerCount();
  plat::TaskGroup blockers;
  plat::Event release;
  std::atomic<uint32_t> blocked{0};
  for (uint32_t i = 0; i < workers; ++i)
    blockers.Run([&] {
      ++blocked;
      release.Wait();
    });
  ASSERT_TRUE(WaitUntil([&] { return blocked.load() == workers; }));

  const plat::WString a = MakeFile("a.tsl", {8, 6, 0, 9, 1, 0});
  rgRef<rgSharedEvent> done = NewEvent();
  ProgressRef progress = NewProgress();
  const bool queued = loader.QueueLoad(a.c_str(), false, done.get(), progress.get());
  EXPECT_TRUE(queued);
  EXPECT_TRUE(loader.HasLiveLoads());
  EXPECT_FALSE(done->IsSet());

  loader.JoinOrCancelLoads(nullptr, nullptr);
  release.Set();
  blockers.Wait();

  EXPECT_TRUE(done->IsSet());
  EXPECT_FALSE(loader.HasLiveLoads());
  EXPECT_EQ(g_slow.decodes.load(), 0);
  EXPECT_EQ(progress->RefCount(), 1u);
  EXPECT_EQ(done->RefCount(), 1u);
  EXPECT_FALSE(Cached(a));
  // And the loader works on.
  Prefetch(a);
  EXPECT_TRUE(Cached(a));
}

TEST_F(ImageLoaderTest, QueueingACachedFileStartsNothing) {
  const plat::WString a = MakeFile("a.tsl", {});
  EXPECT_FALSE(loader.QueueLoad(u"", false, nullptr, nullptr));
  EXPECT_FALSE(loader.QueueLoad(nullptr, false, nullptr, nullptr));
  Prefetch(a);
  rgRef<rgSharedEvent> done = NewEvent();
  EXPECT_FALSE(loader.QueueLoad(a.c_str(), false, done.get(), nullptr));
  EXPECT_FALSE(done->IsSet());
  EXPECT_EQ(done->RefCount(), 1u);
  EXPECT_EQ(g_slow.decodes.load(), 1);
  // LoadImage then finds it without decoding.
  ProgressRef progress = NewProgress();
  rgRef<rgImage> image = Load(a, progress.get());
  EXPECT_TRUE(HasSlowPixels(image.get(), 1));
  EXPECT_EQ(g_slow.decodes.load(), 1);
  EXPECT_EQ(progress->started, 0u);  // a cache hit starts no load
}

// ---- the cache ---------------------------------------------------------------------------------

TEST_F(ImageLoaderTest, CacheHoldsThreeAndDropsItsLastEntry) {
  std::vector<plat::WString> f;
  for (int i = 0; i < 5; ++i) {
    std::string name = "f";
    name += char('0' + i);
    name += ".tsl";
    f.push_back(MakeFile(name, {8, 6, 0, uint8_t(i), 1, 0}));
  }
  auto order = [&] {
    std::vector<plat::WString> paths;
    for (int32_t i = 0; i < loader.CacheCount(); ++i) paths.push_back(loader.CachedPath(i));
    return paths;
  };

  // Background loads go to the end; a full cache first drops its last entry.
  Prefetch(f[0]);
  Prefetch(f[1]);
  Prefetch(f[2]);
  EXPECT_EQ(order(), (std::vector<plat::WString>{f[0], f[1], f[2]}));
  Prefetch(f[3]);
  EXPECT_EQ(order(), (std::vector<plat::WString>{f[0], f[1], f[3]}));

  // A take moves its entry to the front.
  rgRef<rgImage> taken(loader.TakeCachedImage(f[3].c_str(), nullptr, nullptr));
  ASSERT_TRUE(taken);
  EXPECT_TRUE(HasSlowPixels(taken.get(), 3));
  EXPECT_EQ(order(), (std::vector<plat::WString>{f[3], f[0], f[1]}));

  // An image added at the front drops the least recently used one.
  rgRef<rgImage> fourth = Load(f[4]);  // read by the caller: not cached by itself
  EXPECT_EQ(loader.CacheCount(), 3);
  loader.AddToCache(fourth.get(), false);
  EXPECT_EQ(order(), (std::vector<plat::WString>{f[4], f[3], f[0]}));
  // Adding it again changes nothing.
  loader.AddToCache(fourth.get(), true);
  EXPECT_EQ(order(), (std::vector<plat::WString>{f[4], f[3], f[0]}));
  EXPECT_FALSE(Cached(f[1]));
  EXPECT_FALSE(Cached(f[2]));

  loader.ClearCache();
  EXPECT_EQ(loader.CacheCount(), 0);
  EXPECT_EQ(g_slow.decodes.load(), 5);
}

// The key is the exact path, the write time to the tick and the size.
TEST_F(ImageLoaderTest, CacheKeyMatchesOnlyTheSameFileContent) {
  struct Case {
    const char* name;
    int64_t tickShift;
    uint32_t padding;
  };
  const Case cases[] = {
      {"unchanged", 0, 0},
      {"one tick newer", 1, 0},
      {"one tick older", -1, 0},
      {"other size, same time", 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loader.ClearCache();
    const plat::WString a = MakeFile("a.tsl", {8, 6, 0, 1, 1, 0});
    plat::FileTime before = 0;
    {
      plat::File file;
      ASSERT_TRUE(file.OpenRead(a.c_str()));
      ASSERT_TRUE(file.GetTimes(nullptr, nullptr, &before));
    }
    Prefetch(a);
    ASSERT_TRUE(Cached(a));

    if (c.padding) dir.Write("a.tsl", MakeSlow({8, 6, 0, 1, 1, c.padding}));
    plat::File file;
    ASSERT_TRUE(file.OpenReadWrite(a.c_str()));
    ASSERT_TRUE(file.SetWriteTime(before + c.tickShift));
    plat::FileTime after = 0;
    ASSERT_TRUE(file.GetTimes(nullptr, nullptr, &after));
    ASSERT_EQ(after, before + c.tickShift) << "the file system keeps no 100-ns times";
    file.Close();

    const bool same = c.tickShift == 0 && c.padding == 0;
    EXPECT_EQ(Cached(a), same);
    EXPECT_EQ(loader.QueueLoad(a.c_str(), false, nullptr, nullptr), !same);
    loader.WaitForLoads();
  }
}

TEST_F(ImageLoaderTest, PathsDifferingInCaseAreDifferentFiles) {
  const plat::WString lower = MakeFile("pic.tsl", {8, 6, 0, 30, 1, 0});
  const plat::WString upper = MakeFile("PIC.tsl", {8, 6, 0, 40, 1, 0});
  Prefetch(lower);
  EXPECT_FALSE(Cached(upper));
  Prefetch(upper);
  rgRef<rgImage> l(loader.TakeCachedImage(lower.c_str(), nullptr, nullptr));
  rgRef<rgImage> u(loader.TakeCachedImage(upper.c_str(), nullptr, nullptr));
  EXPECT_TRUE(HasSlowPixels(l.get(), 30));
  EXPECT_TRUE(HasSlowPixels(u.get(), 40));
}

// Callers change their images in place: nothing they do may reach the cached image.
TEST_F(ImageLoaderTest, EveryTakeIsAPrivateCopy) {
  loader.SetAllFrames(true);
  const plat::WString a = MakeFile("a.tsl", {8, 6, 0, 50, 2, 0});
  Prefetch(a);

  rgRef<rgImage> first = Load(a);
  ASSERT_TRUE(first);
  ASSERT_EQ(FrameCount(first.get()), 2u);
  EXPECT_TRUE(HasSlowPixels(first.get(), 50));
  EXPECT_TRUE(HasSlowPixels(first->GetFrame().next, 51));
  EXPECT_EQ(Field(first.get(), TF_PAGE), "1:2");
  // Change it as the batch does: pixels, metadata, and a frame replaced.
  first->RowBytes(0)[0] = 0xEE;
  first->GetTextInfo()->Set(TF_TITLE, u"changed");
  rgImage* replacement = CreateImage(PF_BGRA, 2, 2, false);
  ASSERT_NE(replacement, nullptr);
  ReplaceInFrameChain(&first->GetFrame().next, replacement);

  rgRef<rgImage> second = Load(a);
  ASSERT_TRUE(second);
  EXPECT_NE(second.get(), first.get());
  ASSERT_EQ(FrameCount(second.get()), 2u);
  EXPECT_TRUE(HasSlowPixels(second.get(), 50));
  EXPECT_TRUE(HasSlowPixels(second->GetFrame().next, 51));
  EXPECT_EQ(second->GetFrame().next->GetFrame().previous, second.get());
  EXPECT_NE(Field(second.get(), TF_TITLE), "changed");

  // A caller's own image of the same size receives a copy too.
  rgRef<rgImage> own(CreateImage(PF_BGRA, 8, 6, false));
  rgRef<rgIFileReader> reader = Open(a);
  rgImage* ownPtr = own.get();
  ASSERT_EQ(loader.LoadImage(&ownPtr, reader.get(), nullptr, nullptr), RG_OK);
  ASSERT_EQ(ownPtr, own.get());
  EXPECT_TRUE(HasSlowPixels(own.get(), 50));
  ASSERT_EQ(FrameCount(own.get()), 2u);
  EXPECT_TRUE(HasSlowPixels(own->GetFrame().next, 51));
  own->GetFrame().next->RowBytes(1)[0] = 0xEE;

  rgRef<rgImage> third(loader.TakeCachedImage(a.c_str(), nullptr, nullptr));
  ASSERT_TRUE(third);
  EXPECT_TRUE(HasSlowPixels(third.get(), 50));
  EXPECT_TRUE(HasSlowPixels(third->GetFrame().next, 51));
  EXPECT_EQ(g_slow.decodes.load(), 2);  // both frames, once
}

// The batch's take: a prefetched picture leaves the cache and is handed over itself (no second
// copy of a large image exists), the other entries stay, and a file not cached is read.
TEST_F(ImageLoaderTest, TakeImageHandsTheCachedPictureOverAndRemovesIt) {
  loader.SetAllFrames(true);
  const plat::WString a = MakeFile("a.tsl", {8, 6, 0, 60, 2, 0});
  const plat::WString b = MakeFile("b.tsl", {8, 6, 0, 70, 1, 0});
  const plat::WString c = MakeFile("c.tsl", {8, 6, 0, 90, 1, 0});
  Prefetch(b);
  Prefetch(a);
  ASSERT_EQ(loader.CacheCount(), 2);
  ASSERT_EQ(loader.CachedPath(1), a);

  rgImage* image = nullptr;
  {
    rgRef<rgIFileReader> reader = Open(a);
    ASSERT_EQ(loader.TakeImage(&image, reader.get(), nullptr, nullptr), RG_OK);
  }
  rgRef<rgImage> taken(image);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->RefCount(), 1u);  // the cache let go of it: the caller holds the only reference
  ASSERT_EQ(FrameCount(taken.get()), 2u);
  EXPECT_TRUE(HasSlowPixels(taken.get(), 60));
  EXPECT_TRUE(HasSlowPixels(taken->GetFrame().next, 61));
  EXPECT_EQ(loader.CacheCount(), 1);
  EXPECT_EQ(loader.CachedPath(0), b);
  EXPECT_EQ(g_slow.decodes.load(), 3);  // b, a and a's second frame; nothing decoded again

  // Changing the taken image cannot reach anything the loader still serves.
  taken->RowBytes(0)[0] = 0xEE;
  rgRef<rgImage> again = Load(a);  // not cached any more: read from the file
  EXPECT_TRUE(HasSlowPixels(again.get(), 60));
  EXPECT_EQ(g_slow.decodes.load(), 5);

  // A file that is not cached is read into a new image of the caller's own.
  image = reinterpret_cast<rgImage*>(1);  // whatever the caller held is not read
  {
    rgRef<rgIFileReader> reader = Open(c);
    ASSERT_EQ(loader.TakeImage(&image, reader.get(), nullptr, nullptr), RG_OK);
  }
  rgRef<rgImage> read(image);
  EXPECT_TRUE(HasSlowPixels(read.get(), 90));
  EXPECT_EQ(loader.CacheCount(), 1);
}

// A caller's image of another format takes the cached picture converted; one of another size is
// decoded into by the reader, which scales (the cached copy needs equal sizes).
TEST_F(ImageLoaderTest, CallerImagesOfOtherFormatOrSizeAreServed) {
  const plat::WString a = MakeFile("a.tsl", {8, 6, 0, 80, 1, 0});
  Prefetch(a);
  struct Case {
    PixelFormat format;
    uint32_t width, height;
    int decodes;  // after the load
  } cases[] = {
      {PF_L, 8, 6, 1},
      {PF_BGRA, 4, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.format));
    g_slow.Reset();
    g_slow.decodes = 1;
    rgRef<rgImage> own(CreateImage(c.format, c.width, c.height, false));
    rgRef<rgIFileReader> reader = Open(a);
    rgImage* ownPtr = own.get();
    EXPECT_EQ(loader.LoadImage(&ownPtr, reader.get(), nullptr, nullptr), RG_OK);
    EXPECT_EQ(ownPtr, own.get());
    EXPECT_EQ(own->Format(), c.format);
    EXPECT_EQ(own->Width(), c.width);
    EXPECT_EQ(g_slow.decodes.load(), c.decodes);
    EXPECT_EQ(Field(own.get(), TF_FILENAME), plat::ToUtf8(a));
  }
}

// Request paths are owned strings of any length.
TEST_F(ImageLoaderTest, LongPathsLoadInTheBackground) {
  const std::string folder(200, 'd');
  ASSERT_TRUE(plat::CreateDirectory(dir.Path(folder).c_str()));
  const std::string name = folder + "/" + std::string(120, 'n') + ".tsl";
  const plat::WString path = MakeFile(name, {8, 6, 0, 90, 1, 0});
  ASSERT_GT(path.size(), 320u);
  Prefetch(path);
  EXPECT_EQ(loader.CachedPath(0), path);
  rgRef<rgImage> image = Load(path);
  EXPECT_TRUE(HasSlowPixels(image.get(), 90));
  EXPECT_EQ(g_slow.decodes.load(), 1);
}

// A picture given back (the preview does so) is kept as a copy, and only while it still
// describes the file on disk.
TEST_F(ImageLoaderTest, AddToCacheKeepsACopyOfAnUnchangedFilesImage) {
  const plat::WString a = MakeFile("a.tsl", {8, 6, 0, 60, 1, 0});
  rgRef<rgImage> image = Load(a);
  ASSERT_TRUE(image);
  loader.AddToCache(image.get(), true);
  ASSERT_EQ(loader.CacheCount(), 1);
  image->RowBytes(2)[0] = 0xEE;  // the caller's own image
  rgRef<rgImage> copy(loader.TakeCachedImage(a.c_str(), nullptr, nullptr));
  EXPECT_TRUE(HasSlowPixels(copy.get(), 60));

  // Rewritten since the picture was read: refused.
  loader.ClearCache();
  const plat::WString b = MakeFile("b.tsl", {8, 6, 0, 61, 1, 0});
  rgRef<rgImage> old = Load(b);
  dir.Write("b.tsl", MakeSlow({8, 6, 0, 62, 1, 8}));
  loader.AddToCache(old.get(), true);
  EXPECT_EQ(loader.CacheCount(), 0);
  // An image without a file path: refused.
  rgRef<rgImage> loose(CreateImage(PF_BGRA, 4, 4, false));
  loader.AddToCache(loose.get(), true);
  EXPECT_EQ(loader.CacheCount(), 0);
}

TEST_F(ImageLoaderTest, ChangingTheAllFramesFlagEmptiesTheCache) {
  const plat::WString a = MakeFile("a.tsl", {8, 6, 0, 1, 2, 0});
  Prefetch(a);
  loader.SetAllFrames(false);  // its current value
  EXPECT_EQ(loader.CacheCount(), 1);
  loader.SetAllFrames(true);
  EXPECT_EQ(loader.CacheCount(), 0);
  EXPECT_TRUE(loader.GetAllFrames());
  rgRef<rgImage> image = Load(a);
  EXPECT_EQ(FrameCount(image.get()), 2u);
}

TEST_F(ImageLoaderTest, AbortedLoadImageReadsNothing) {
  const plat::WString a = MakeFile("a.tsl", {});
  rgRef<rgIFileReader> reader = Open(a);
  uint8_t abort = 1;
  rgImage* image = nullptr;
  EXPECT_EQ(loader.LoadImage(&image, reader.get(), nullptr, &abort), RG_E_CANCELLED);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(g_slow.decodes.load(), 0);
  EXPECT_EQ(loader.LoadImage(&image, nullptr, nullptr, nullptr), RG_E_INVALIDARG);
}

// ---- memory check ------------------------------------------------------------------------------

TEST_F(ImageLoaderTest, MemoryNeedOfImagesAndFiles) {
  rgRef<rgImage> palette(CreateImage(PF_CLUT, 100, 50, false));
  rgRef<rgImage> colour(CreateImage(PF_BGRA, 100, 50, false));
  rgRef<rgImage> grey(CreateImage(PF_L, 100, 50, false));
  dir.Write("k.bin", std::vector<uint8_t>(1000, 0));
  const plat::WString file = dir.Path("k.bin");
  const plat::WString missing = dir.Path("missing.bin");
  struct Case {
    const rgImage* image;
    const char16_t* path;
    uint64_t need;
  } cases[] = {
      {palette.get(), nullptr, 100 * 50 * 16},
      {colour.get(), nullptr, 100 * 50 * 64},
      {grey.get(), file.c_str(), 100 * 50 * 64},  // the image wins over the path
      {nullptr, file.c_str(), 1000 * 64},
      {nullptr, missing.c_str(), 0},
      {nullptr, nullptr, 0x20000000},
  };
  for (const Case& c : cases) EXPECT_EQ(MemoryNeeded(c.image, c.path), c.need);
  EXPECT_FALSE(IsMemoryShort(nullptr, missing.c_str()));
  EXPECT_FALSE(IsMemoryShort(palette.get(), nullptr));
}

// ---- writing -----------------------------------------------------------------------------------

TEST_F(ImageLoaderTest, WriteImageFileWritesThroughTheRegistry) {
  const plat::WString a = MakeFile("a.tsl", {8, 6, 0, 70, 1, 0});
  rgRef<rgImage> image = Load(a);
  ASSERT_TRUE(image);

  struct Case {
    const char* name;
    int32_t index;  // -1: by extension
    const char16_t* option;
    EngineResult result;
    bool written;  // WriteImage was reached
    bool fileLeft;
  } cases[] = {
      {"out1.tsw", -1, u"Normal", RG_OK, true, true},
      {"out2.tsw", -1, nullptr, RG_OK, true, true},          // the first option
      {"out3.tsw", -1, u"Fail", RG_E_WRITE, true, false},    // nothing partial stays
      {"out4.tsw", -1, u"normal", RG_E_UNSUPPORTED, false, false},
      {"out5.xyz", -1, u"Normal", RG_E_UNKNOWNFORMAT, false, false},
      {"out6.tsw", 1 << 20, u"Normal", RG_E_INVALIDARG, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tst::Written() = tst::WriteRecord();
    uint32_t bits = 0;
    const plat::WString out = dir.Path(c.name);
    EXPECT_EQ(loader.WriteImageFile(image.get(), out.c_str(), c.index, c.option, 0xFFFFFFFFu, 0,
                                    0, &bits),
              c.result);
    EXPECT_EQ(tst::Written().calls, c.written ? 1u : 0u);
    EXPECT_EQ(plat::GetFileAttributes(out.c_str()) != plat::kInvalidAttributes, c.fileLeft);
    if (c.result == RG_OK) {
      EXPECT_EQ(bits, 24u);
      EXPECT_EQ(tst::Written().option, u"Normal");
      const std::vector<uint8_t> bytes = dir.Read(c.name);
      ASSERT_GE(bytes.size(), 4u);
      EXPECT_EQ(std::memcmp(bytes.data(), "TSW1", 4), 0);
    }
  }
  // Nothing but the input and the two good outputs: no temporary file stayed behind.
  EXPECT_EQ(dir.Names().size(), 3u);
  EXPECT_EQ(loader.WriteImageFile(nullptr, dir.Path("x.tsw").c_str(), -1, nullptr, 0xFFFFFFFFu, 0,
                                  0, nullptr),
            RG_E_INVALIDARG);
}

// ---- the shared event --------------------------------------------------------------------------

TEST(SharedEventTest, SignalsWaitersOnOtherThreadsAndResets) {
  rgSharedEvent* event = rgSharedEvent::Create();
  ASSERT_NE(event, nullptr);
  EXPECT_FALSE(event->IsSet());
  EXPECT_FALSE(event->Wait(5));
  event->AddRef();  // the setter's reference
  std::thread setter([event] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    event->Set();
    event->Release();
  });
  EXPECT_TRUE(event->Wait());
  setter.join();
  EXPECT_TRUE(event->Wait(0));  // manual reset: stays set
  event->Reset();
  EXPECT_FALSE(event->IsSet());
  EXPECT_EQ(event->RefCount(), 1u);
  event->Release();
  rgRef<rgSharedEvent> set(rgSharedEvent::Create(true));
  EXPECT_TRUE(set->IsSet());
}

}  // namespace
