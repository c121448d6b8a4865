// Frame chains: destruction, cloning and conversion with following frames, replacement of a
// frame, grey/palette switching across a chain, and the band splitter.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <functional>
#include <cstring>
#include <vector>

#include "core/foundation/CpuFeatures.h"
#include "core/image/ImageClasses.h"

namespace {

// An extra object that counts its destruction.
class Counter : public rgRefCount {
 public:
  // Keeps the caller's pointer; each destroyed Counter adds one to that int, so a test can compare
  // it with the number of frames it expects to be freed.
  explicit Counter(int* destroyed) : destroyed_(destroyed) {}

 protected:
  // Protected, so the object cannot be deleted directly from outside the class hierarchy; each
  // destruction increments the shared count once.
  ~Counter() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

// Links frames[i] -> frames[i + 1] with back links. The chain takes over the references of every
// frame after the first; the caller keeps the first.
rgImage* Link(const std::vector<rgImage*>& frames) {
  // Writing the bound as i + 1 < size lets a one-frame vector link nothing; three frames get 0 ->
  // 1 and 1 -> 2, each with the matching back link.
  for (size_t i = 0; i + 1 < frames.size(); ++i) {
    frames[i]->GetFrame().next = frames[i + 1];
    frames[i + 1]->GetFrame().previous = frames[i];
  }
  // front() needs a non-empty vector.
  return frames.front();
}

// Runs fn on a thread with a 256 KB stack: a walk that recursed once per frame of a chain of
// thousands would overflow it, one that loops does not.
void RunWithSmallStack(const std::function<void()>& fn) {
  // The attribute object is destroyed only after the thread has been created and joined.
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // 256 * 1024 = 262144 bytes for the worker thread's stack.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  // A lambda with no captures converts to the plain function pointer pthread_create needs; it gets
  // the std::function back through the void pointer.
  auto call = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  // The const_cast only satisfies the void* parameter; the thread calls fn and never changes it.
  ASSERT_EQ(pthread_create(&thread, &attr, call, const_cast<std::function<void()>*>(&fn)), 0);
  // Joining before returning keeps fn and everything it captures by reference alive for the
  // thread's whole run.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Follows next links from head and returns the frames in chain order; a null head gives an empty
// vector.
std::vector<rgImage*> Frames(rgImage* head) {
  std::vector<rgImage*> v;
  for (rgImage* f = head; f; f = f->GetFrame().next) v.push_back(f);
  return v;
}

// Writes byte seed + 7y + x, cut to 8 bits, into the width x bytes-per-pixel bytes of each row;
// for seed 40, row 1, byte 3 that is 50. Bytes past the width are left alone.
void FillPattern(rgImage* im, uint8_t seed) {
  const size_t rowBytes = size_t{im->Width()} * BytesPerPixel(im->Format());
  for (uint32_t y = 0; y < im->Height(); ++y)
    for (size_t x = 0; x < rowBytes; ++x) im->RowBytes(y)[x] = static_cast<uint8_t>(seed + 7 * y + x);
}

// Images of different size or format never match; otherwise only the width x bytes-per-pixel bytes
// of each row are compared, so differing padding does not matter.
bool SamePixels(const rgImage* a, const rgImage* b) {
  if (a->Width() != b->Width() || a->Height() != b->Height() || a->Format() != b->Format())
    return false;
  const size_t rowBytes = size_t{a->Width()} * BytesPerPixel(a->Format());
  for (uint32_t y = 0; y < a->Height(); ++y)
    if (std::memcmp(a->RowBytes(y), b->RowBytes(y), rowBytes) != 0) return false;
  return true;
}

// Every field is derived from n so each copied frame can be told apart; for n = 2: canvas 102 x
// 202, left 2, top 4, delay 42.
void SetRecord(rgImage* im, int n) {
  FrameRecord& f = im->GetFrame();
  f.canvasWidth = 100 + n;
  f.canvasHeight = 200 + n;
  f.left = n;
  f.top = 2 * n;
  f.delay = 40 + n;
  f.background = 0xFF102030u + n;
  f.disposal = 2;
  f.blend = 1;
  f.loop = 1;
}

// The delay is passed separately because a clone without its following frames has delay 0 while
// the other fields match SetRecord(n); copies must also carry no extra object and no back link.
void ExpectRecordCopied(const FrameRecord& f, int n, int32_t delay) {
  EXPECT_EQ(f.canvasWidth, 100u + n);
  EXPECT_EQ(f.canvasHeight, 200u + n);
  EXPECT_EQ(f.left, n);
  EXPECT_EQ(f.top, 2 * n);
  EXPECT_EQ(f.delay, delay);
  EXPECT_EQ(f.background, 0xFF102030u + n);
  EXPECT_EQ(f.disposal, 2u);
  EXPECT_EQ(f.blend, 1);
  EXPECT_EQ(f.loop, 1);
  EXPECT_EQ(f.extra, nullptr);
  EXPECT_EQ(f.previous, nullptr);
}

// A new image's frame record must equal an all-zero block byte for byte, so fresh frames start
// with no links, no extra object and zero delay and canvas fields.
TEST(FrameChain, NewImageHasAClearRecord) {
  rgImage* im = CreateImage(PF_BGRA, 2, 2, false);
  ASSERT_NE(im, nullptr);
  const FrameRecord& f = im->GetFrame();
  FrameRecord zero;
  // Zeroing with memset rather than value-initialising also clears any padding bytes, which the
  // memcmp below compares too.
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(std::memcmp(&f, &zero, sizeof f), 0);
  im->Release();
}

// Clones and destroys a 10000-frame chain on a 256 KB stack and checks that every frame is copied
// and every frame's extra object is freed.
TEST(FrameChain, LongChainIsClonedAndDestroyedWithoutRecursion) {
  // Ten thousand frames: cloning or destroying by recursion would nest once per frame and
  // overflow the small stack.
  constexpr int kFrames = 10000;
  int destroyed = 0;
  std::vector<rgImage*> frames;
  frames.reserve(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    rgImage* f = CreateImage(PF_L, 1, 1, false);
    ASSERT_NE(f, nullptr);
    // One Counter per frame, so after the head is released destroyed must reach kFrames.
    f->GetFrame().extra = new Counter(&destroyed);
    // Delay equals the frame index, so the last copy's delay shows how far the clone reached.
    f->GetFrame().delay = i;
    frames.push_back(f);
  }
  rgImage* head = Link(frames);
  rgImage* clone = nullptr;
  RunWithSmallStack([&] { clone = head->Clone(true, false, 0, PF_SOURCE); });
  ASSERT_NE(clone, nullptr);
  const std::vector<rgImage*> copies = Frames(clone);
  ASSERT_EQ(copies.size(), size_t{kFrames});
  // 9999 on the last copy shows the whole chain was copied in order.
  EXPECT_EQ(copies.back()->GetFrame().delay, kFrames - 1);

  // Releasing the head must free all 10000 frames, since the chain holds the only references to
  // the frames after the first.
  RunWithSmallStack([&] { head->Release(); });
  EXPECT_EQ(destroyed, kFrames);
  // The clone's records carry no extra objects, so releasing it does not change destroyed.
  RunWithSmallStack([&] { clone->Release(); });
}

// Frames alternate heap and drawable; an extra reference on frame 2 must keep it and its
// successors alive when the head is released.
TEST(FrameChain, FrameHeldElsewhereSurvivesWithItsSuccessors) {
  int destroyed = 0;
  std::vector<rgImage*> frames;
  for (int i = 0; i < 5; ++i) {
    // Odd indices are drawable, so frames 1 and 3 mix kinds into the chain.
    frames.push_back(CreateImage(PF_BGRA, 1, 1, i % 2 == 1));
    frames.back()->GetFrame().extra = new Counter(&destroyed);
  }
  rgImage* held = frames[2];
  held->AddRef();
  // Frames 0 and 1 are freed (destroyed 2); frame 2 survives with its back link cleared and its
  // next links to 3 and 4 intact.
  Link(frames)->Release();
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(held->GetFrame().previous, nullptr);
  EXPECT_EQ(held->GetFrame().next, frames[3]);
  EXPECT_EQ(frames[3]->GetFrame().next, frames[4]);
  held->Release();
  // Dropping the last outside reference frees frames 2, 3 and 4, bringing the count to 5.
  EXPECT_EQ(destroyed, 5);
}

// ---- Clone and CopyFrom ------------------------------------------------------------------------

class ChainCopy : public ::testing::Test {
 protected:
  // Builds a three-frame BGRA chain of widths 4, 5 and 6 and height 3, each with its own pixel
  // pattern, record, straight alpha and counting extra object.
  void SetUp() override {
    std::vector<rgImage*> frames;
    for (int i = 0; i < 3; ++i) {
      rgImage* f = CreateImage(PF_BGRA, 4 + i, 3, false);
      ASSERT_NE(f, nullptr);
      // Seeds 0, 40 and 80 give each frame different bytes.
      FillPattern(f, static_cast<uint8_t>(40 * i));
      SetRecord(f, i);
      f->SetAlphaMode(AM_STRAIGHT);
      f->GetFrame().extra = new Counter(&extrasDestroyed_);
      frames.push_back(f);
    }
    // head_ keeps the first frame's reference; the chain owns the other two.
    head_ = Link(frames);
  }
  // Releasing the head frees the whole chain, so all three source extras must be destroyed by now
  // and none earlier.
  void TearDown() override {
    if (head_) head_->Release();
    EXPECT_EQ(extrasDestroyed_, 3);
  }
  rgImage* head_ = nullptr;
  int extrasDestroyed_ = 0;
};

TEST_F(ChainCopy, CloneWithFramesInTheSourceFormat) {
  rgImage* clone = head_->Clone(true, false, 0, PF_SOURCE);
  ASSERT_NE(clone, nullptr);
  const std::vector<rgImage*> src = Frames(head_);
  const std::vector<rgImage*> dst = Frames(clone);
  ASSERT_EQ(dst.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(dst[i]->Format(), PF_BGRA);
    EXPECT_TRUE(SamePixels(dst[i], src[i]));
    EXPECT_EQ(dst[i]->GetAlphaMode(), AM_STRAIGHT);
    // The delay 40 + i is kept because the following frames are copied with their records.
    ExpectRecordCopied(dst[i]->GetFrame(), i, 40 + i);
    // The source keeps its links and extra objects.
    EXPECT_NE(src[i]->GetFrame().extra, nullptr);
    // A reference count still at 1 shows the clone took no reference to the source's extra object.
    EXPECT_EQ(src[i]->GetFrame().extra->RefCount(), 1u);
  }
  clone->Release();
  // The clone shares no extra objects with the source, so releasing it frees none of them.
  EXPECT_EQ(extrasDestroyed_, 0);
}

TEST_F(ChainCopy, CloneWithFramesIntoAnotherFormat) {
  // Converting the chain to wide BGRA keeps each frame's width and its whole record.
  rgImage* clone = head_->Clone(true, false, 0, PF_WBGRA);
  ASSERT_NE(clone, nullptr);
  const std::vector<rgImage*> dst = Frames(clone);
  ASSERT_EQ(dst.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(dst[i]->Format(), PF_WBGRA) << i;
    EXPECT_EQ(dst[i]->Width(), 4u + i);
    ExpectRecordCopied(dst[i]->GetFrame(), i, 40 + i);
  }
  clone->Release();
}

TEST_F(ChainCopy, CloneWithoutFramesClearsTheDelay) {
  // Cloning without frames copies only the first frame: no next link, delay 0, other record fields
  // and the pixels as in the source.
  rgImage* clone = head_->Clone(false, false, 0, PF_SOURCE);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetFrame().next, nullptr);
  ExpectRecordCopied(clone->GetFrame(), 0, 0);
  EXPECT_TRUE(SamePixels(clone, head_));
  clone->Release();
}

TEST_F(ChainCopy, DrawableFramesCloneAsDrawable) {
  // Put a drawable frame in the middle of the chain.
  rgImage* second = head_->GetFrame().next;
  // A drawable copy of the second frame with the same size; CopyFrom with false copies this frame
  // alone.
  rgImage* dib = CreateImage(PF_BGRA, second->Width(), second->Height(), true);
  ASSERT_NE(dib, nullptr);
  ASSERT_EQ(dib->CopyFrom(second, false), RG_OK);
  // slot is the head's next pointer, the place in the chain that holds the second frame.
  rgImage** slot = &head_->GetFrame().next;
  // dib takes the second frame's place and record; the chain's reference to the old second frame
  // is released.
  ReplaceInFrameChain(slot, dib);

  rgImage* clone = head_->Clone(true, false, 0, PF_SOURCE);
  ASSERT_NE(clone, nullptr);
  const std::vector<rgImage*> dst = Frames(clone);
  ASSERT_EQ(dst.size(), 3u);
  // The clone keeps each frame's kind: only the middle copy is drawable.
  EXPECT_EQ(dst[0]->GetIImageDraw(), nullptr);
  EXPECT_NE(dst[1]->GetIImageDraw(), nullptr);
  EXPECT_EQ(dst[2]->GetIImageDraw(), nullptr);
  EXPECT_TRUE(SamePixels(dst[1], dib));
  clone->Release();
}

// A decoded animation is a chain of drawable palette frames (the GIF reader's); 16-bit and float
// formats have no drawable variant, so their clones of such frames are heap images.
TEST(ChainCopyDeep, DrawablePaletteFramesCloneIntoEveryFormat) {
  // Three drawable palette frames of 5 x 4, each with its own palette and pattern.
  std::vector<rgImage*> frames;
  for (int i = 0; i < 3; ++i) {
    rgImage* f = CreateImage(PF_CLUT, 5, 4, true);
    ASSERT_NE(f, nullptr);
    uint32_t* palette = f->GetIImage_CLUT()->GetPalette();
    // Entry k of frame i is grey level k(i + 1) made opaque; frame 1 entry 100 is 0xFFC8C8C8. Each
    // frame's palette differs, so a frame converted with another frame's palette would not match.
    for (int k = 0; k < 256; ++k) palette[k] = 0xFF000000u | uint32_t(k * (i + 1)) * 0x010101u;
    FillPattern(f, static_cast<uint8_t>(30 * i));
    frames.push_back(f);
  }
  rgImage* head = Link(frames);
  // Each pass clones the whole chain into one of seven formats.
  for (PixelFormat format : {PF_BGRA, PF_WBGRA, PF_FBGRA, PF_L, PF_WL, PF_FL, PF_CLUT}) {
    SCOPED_TRACE(static_cast<int>(format));
    rgImage* clone = head->Clone(true, false, 0, format);
    ASSERT_NE(clone, nullptr);
    const std::vector<rgImage*> dst = Frames(clone);
    ASSERT_EQ(dst.size(), 3u);
    for (size_t i = 0; i < dst.size(); ++i) {
      EXPECT_EQ(dst[i]->Format(), format);
      // The following frames stay drawable where the format allows it.
      const bool drawableFormat = format == PF_BGRA || format == PF_L || format == PF_CLUT;
      // The first frame's kind is not checked here.
      if (i > 0) {
        EXPECT_EQ(dst[i]->GetIImageDraw() != nullptr, drawableFormat);
      }
      // Each frame is its own source frame converted alone (with its own palette).
      rgImage* want = frames[i]->Clone(false, false, 0, format);
      ASSERT_NE(want, nullptr);
      EXPECT_TRUE(SamePixels(dst[i], want)) << "frame " << i;
      want->Release();
    }
    clone->Release();
  }
  head->Release();
}

TEST_F(ChainCopy, FailureToCloneAFollowingFrameIsReported) {
  // A drawable image may be 0 rows high, a heap image may not: such a frame cannot be cloned into
  // a 16-bit chain.
  rgImage* head = CreateImage(PF_WBGRA, 2, 2, false);
  rgImage* dibFrame = CreateImage(PF_BGRA, 10, 0, true);
  ASSERT_TRUE(head && dibFrame);
  Link({head, dibFrame});

  int destroyed = 0;
  rgImage* dst = CreateImage(PF_WBGRA, 2, 2, false);
  // The destination's old following frame counts its own destruction.
  rgImage* oldNext = CreateImage(PF_WBGRA, 2, 2, false);
  oldNext->GetFrame().extra = new Counter(&destroyed);
  Link({dst, oldNext});

  // Converting the 0-row drawable frame into the wide-BGRA chain fails with RG_E_OUTOFMEMORY; even
  // so the destination's old following frames are dropped, so next is null and the Counter has
  // run.
  EXPECT_EQ(dst->CopyFrom(head, true), RG_E_OUTOFMEMORY);
  EXPECT_EQ(dst->GetFrame().next, nullptr);
  EXPECT_EQ(destroyed, 1);
  // Clone reports the same failure by returning null.
  EXPECT_EQ(head->Clone(true, false, 0, PF_SOURCE), nullptr);
  // Without the following frames the same copy succeeds.
  EXPECT_EQ(dst->CopyFrom(head, false), RG_OK);
  dst->Release();
  head->Release();
}

TEST_F(ChainCopy, SizeMismatchLeavesTheDestinationUnchanged) {
  // A 5 x 3 destination cannot take the 4 x 3 head_, so the copy below must fail.
  rgImage* dst = CreateImage(PF_BGRA, 5, 3, false);
  FillPattern(dst, 99);
  SetRecord(dst, 7);
  rgImage* next = CreateImage(PF_BGRA, 1, 1, false);
  Link({dst, next});
  // Snapshot of the destination's pixels before the failed copy.
  rgImage* before = dst->Clone(false, false, 0, PF_SOURCE);

  EXPECT_EQ(dst->CopyFrom(head_, true), RG_E_INVALIDARG);  // 4 x 3 into 5 x 3
  EXPECT_TRUE(SamePixels(dst, before));
  EXPECT_EQ(dst->GetFrame().next, next);
  // 47 is the delay SetRecord(dst, 7) gave (40 + 7); the record survives the failed copy.
  EXPECT_EQ(dst->GetFrame().delay, 47);
  EXPECT_EQ(dst->GetFrame().left, 7);
  // A null source is refused the same way.
  EXPECT_EQ(dst->CopyFrom(nullptr, false), RG_E_INVALIDARG);
  before->Release();
  dst->Release();
}

TEST_F(ChainCopy, CopyReplacesTheOldFollowingFramesAndExtra) {
  int destroyed = 0;
  // Same 4 x 3 size as head_, with its own extra object and a following frame that both count
  // destruction.
  rgImage* dst = CreateImage(PF_BGRA, 4, 3, false);
  dst->GetFrame().extra = new Counter(&destroyed);
  rgImage* oldNext = CreateImage(PF_BGRA, 1, 1, false);
  oldNext->GetFrame().extra = new Counter(&destroyed);
  Link({dst, oldNext});

  // The successful copy frees the destination's extra and its old following frame (2
  // destructions), leaves three frames copied from head_ and carries no extra object over.
  EXPECT_EQ(dst->CopyFrom(head_, true), RG_OK);
  EXPECT_EQ(destroyed, 2);
  ASSERT_EQ(Frames(dst).size(), 3u);
  EXPECT_EQ(dst->GetFrame().extra, nullptr);
  EXPECT_TRUE(SamePixels(dst, head_));
  dst->Release();
}

TEST_F(ChainCopy, CopyFromTheFollowingFrameOfItself) {
  // The source is owned by the chain the copy drops; it must stay alive for the conversion.
  rgImage* a = CreateImage(PF_BGRA, 2, 2, false);
  rgImage* b = CreateImage(PF_BGRA, 2, 2, false);
  FillPattern(b, 3);
  // Snapshot taken before linking, while b is still the caller's own reference.
  rgImage* expected = b->Clone(false, false, 0, PF_SOURCE);
  Link({a, b});
  EXPECT_EQ(a->CopyFrom(b, true), RG_OK);
  EXPECT_TRUE(SamePixels(a, expected));
  // After the copy a has no following frames, since b had none.
  EXPECT_EQ(a->GetFrame().next, nullptr);
  expected->Release();
  a->Release();
}

// ---- ReplaceInFrameChain -----------------------------------------------------------------------

TEST(ReplaceInFrameChain, RelinksAndMovesTheExtraObject) {
  int destroyed = 0;
  rgImage* a = CreateImage(PF_BGRA, 2, 2, false);
  rgImage* b = CreateImage(PF_BGRA, 2, 2, false);
  rgImage* c = CreateImage(PF_BGRA, 2, 2, false);
  // Record 5 gives delay 45, left 5 and canvas width 105, checked on the replacement below.
  SetRecord(b, 5);
  Counter* extra = new Counter(&destroyed);
  b->GetFrame().extra = extra;
  Link({a, b, c});
  // The extra reference keeps b alive after the chain lets go of it, so its state can be checked.
  b->AddRef();  // watch the old frame

  // The replacement differs in format and size; the record moves regardless.
  rgImage* nb = CreateImage(PF_L, 3, 3, false);
  ASSERT_NE(nb, nullptr);
  ReplaceInFrameChain(&a->GetFrame().next, nb);

  EXPECT_EQ(a->GetFrame().next, nb);
  EXPECT_EQ(nb->GetFrame().previous, a);
  EXPECT_EQ(nb->GetFrame().next, c);
  EXPECT_EQ(c->GetFrame().previous, nb);
  // nb carries b's record: delay 45, left 5, canvas width 105.
  EXPECT_EQ(nb->GetFrame().delay, 45);
  EXPECT_EQ(nb->GetFrame().left, 5);
  EXPECT_EQ(nb->GetFrame().canvasWidth, 105u);
  // The same extra object, moved rather than copied.
  EXPECT_EQ(nb->GetFrame().extra, extra);
  // The chain's reference to the old frame was released and its record emptied.
  EXPECT_EQ(b->RefCount(), 1u);
  EXPECT_EQ(b->GetFrame().previous, nullptr);
  EXPECT_EQ(b->GetFrame().next, nullptr);
  EXPECT_EQ(b->GetFrame().extra, nullptr);

  // The extra object moved with the record: destroying the old frame leaves it alone.
  b->Release();
  EXPECT_EQ(destroyed, 0);
  // The one remaining reference belongs to nb's record.
  EXPECT_EQ(extra->RefCount(), 1u);
  a->Release();
  // Releasing a frees a, nb and c, and with nb the extra object.
  EXPECT_EQ(destroyed, 1);
}

// The slot is the caller's own head variable rather than a next field inside a frame.
TEST(ReplaceInFrameChain, HeadSlot) {
  rgImage* head = CreateImage(PF_BGRA, 2, 2, false);
  rgImage* second = CreateImage(PF_BGRA, 2, 2, false);
  Link({head, second});
  rgImage* oldHead = head;
  // Extra reference so the old head can be examined after it is replaced.
  oldHead->AddRef();

  rgImage* newHead = CreateImage(PF_CLUT, 2, 2, false);
  int newExtraDestroyed = 0;
  // newHead's own extra object is destroyed when the old head's record replaces newHead's.
  newHead->GetFrame().extra = new Counter(&newExtraDestroyed);  // replaced by the old record
  ReplaceInFrameChain(&head, newHead);

  EXPECT_EQ(head, newHead);
  EXPECT_EQ(newExtraDestroyed, 1);
  EXPECT_EQ(oldHead->RefCount(), 1u);  // the caller's reference was released
  EXPECT_EQ(oldHead->GetFrame().next, nullptr);
  EXPECT_EQ(newHead->GetFrame().next, second);
  EXPECT_EQ(newHead->GetFrame().previous, nullptr);
  EXPECT_EQ(second->GetFrame().previous, newHead);
  // Releases the test's last reference to the old head, then the new chain of newHead and second.
  oldHead->Release();
  head->Release();
}

// ---- grey and palette switching ----------------------------------------------------------------

TEST(GreyPaletteSwitch, HeapImage) {
  // A 3 x 2 heap grey image with a known pattern.
  rgImage* im = CreateImage(PF_L, 3, 2, false);
  ASSERT_NE(im, nullptr);
  FillPattern(im, 1);
  // Copy of the pixels before the switch, to show it changes no pixel bytes.
  rgImage* before = im->Clone(false, false, 0, PF_SOURCE);
  // ConvertToCLUT switches the image in place: the format becomes palette, the grey interface
  // disappears and the palette interface appears.
  ASSERT_TRUE(im->GetIImage_L()->ConvertToCLUT());
  EXPECT_EQ(im->Format(), PF_CLUT);
  EXPECT_EQ(im->GetIImage_L(), nullptr);
  ASSERT_NE(im->GetIImage_CLUT(), nullptr);
  const uint32_t* pal = im->Palette();
  ASSERT_NE(pal, nullptr);
  // The new palette is the grey ramp: entry i is 0xFF000000 + i x 0x010101, so entry 200 is
  // 0xFFC8C8C8.
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(pal[i], 0xFF000000u + i * 0x010101u);
  // Each index equals its former grey level, so the 3 bytes of every row are unchanged.
  for (uint32_t y = 0; y < 2; ++y) EXPECT_EQ(std::memcmp(im->RowBytes(y), before->RowBytes(y), 3), 0);

  // Switching back to grey removes the palette again.
  im->GetIImage_CLUT()->ConvertToL();
  EXPECT_EQ(im->Format(), PF_L);
  EXPECT_EQ(im->Palette(), nullptr);
  EXPECT_NE(im->GetIImage_L(), nullptr);
  before->Release();
  im->Release();
}

TEST(GreyPaletteSwitch, DrawableChainSwitchesTogether) {
  // A heap frame switches alone: the walk stops after it.
  std::vector<rgImage*> frames = {
      CreateImage(PF_L, 2, 2, true), CreateImage(PF_L, 2, 2, true), CreateImage(PF_L, 2, 2, true),
      CreateImage(PF_L, 2, 2, false), CreateImage(PF_L, 2, 2, true)};
  rgImage* head = Link(frames);
  // Switching frame 1 reaches back to the head and forward through the drawable frames; the heap
  // frame 3 switches too but ends the walk, so frame 4 stays grey.
  ASSERT_TRUE(frames[1]->GetIImage_L()->ConvertToCLUT());
  EXPECT_EQ(frames[0]->Format(), PF_CLUT);
  EXPECT_EQ(frames[1]->Format(), PF_CLUT);
  EXPECT_EQ(frames[2]->Format(), PF_CLUT);
  EXPECT_EQ(frames[3]->Format(), PF_CLUT);
  EXPECT_EQ(frames[4]->Format(), PF_L);
  for (int i = 0; i < 3; ++i) {
    const uint32_t* pal = frames[i]->Palette();
    ASSERT_NE(pal, nullptr);
    // 0xFFC8C8C8 is entry 200 of the grey ramp, the palette the switch produced.
    EXPECT_EQ(pal[200], 0xFFC8C8C8u);  // the grey palette is kept
  }

  // Back to grey: the palette is the grey ramp again, in the colour table too.
  frames[2]->GetIImage_CLUT()->GetPalette()[7] = 0xFF0000FFu;
  frames[2]->GetIImage_CLUT()->PaletteChanged();
  // Started from the head, the walk switches frames 0 to 3 back to grey.
  frames[0]->GetIImage_CLUT()->ConvertToL();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(frames[i]->Format(), PF_L) << i;
  EXPECT_EQ(frames[4]->Format(), PF_L);
  // Frame 2 is drawable, so the cast to rgImageDIB succeeds; its colour table entry 7 must be the
  // ramp's 0xFF070707 again.
  const uint32_t* table = dynamic_cast<rgImageDIB*>(frames[2])->ColorTable();
  EXPECT_EQ(table[7], 0xFF070707u);
  head->Release();
}

// Switching a 10000-frame drawable chain from its middle must reach every frame on the 256 KB
// stack, in both directions.
TEST(GreyPaletteSwitch, LongDrawableChainWithoutRecursion) {
  constexpr int kFrames = 10000;
  std::vector<rgImage*> frames;
  frames.reserve(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    frames.push_back(CreateImage(PF_L, 1, 1, true));
    ASSERT_NE(frames.back(), nullptr);
  }
  rgImage* head = Link(frames);
  bool switched = false;
  RunWithSmallStack([&] { switched = frames[kFrames / 2]->GetIImage_L()->ConvertToCLUT(); });
  EXPECT_TRUE(switched);
  int palettes = 0;
  for (rgImage* f : frames) palettes += f->Format() == PF_CLUT;
  EXPECT_EQ(palettes, kFrames);
  // The switch back starts from the last frame and still reaches all 10000.
  RunWithSmallStack([&] { frames[kFrames - 1]->GetIImage_CLUT()->ConvertToL(); });
  int greys = 0;
  for (rgImage* f : frames) greys += f->Format() == PF_L;
  EXPECT_EQ(greys, kFrames);
  RunWithSmallStack([&] { head->Release(); });
}

// ---- bands -------------------------------------------------------------------------------------

struct BandCase {
  // Global processor count, parallel nesting level, picture size, minimum pixels per band and the
  // band count expected.
  uint32_t processors, nesting, width, height, minPixels, bands;
};

class Bands : public ::testing::TestWithParam<BandCase> {
 protected:
  // processorCount is global; it is saved here and restored in TearDown, which also resets the
  // nesting level so later tests split normally.
  void SetUp() override { saved_ = CpuFeatures.processorCount; }
  void TearDown() override {
    CpuFeatures.processorCount = saved_;
    ParallelNesting.store(0);
  }
  uint32_t saved_ = 1;
};

// A caller's record with the band record at its start and data of its own after it.
struct BigRecord {
  // SplitIntoBands is given sizeof(BigRecord) as the step between records, so it must write the
  // band at the start of each record and leave own untouched.
  ImageBand band;
  uint64_t own;
};

TEST_P(Bands, CountAndRows) {
  const BandCase& c = GetParam();
  // Both globals are set before splitting because the band count depends on them.
  CpuFeatures.processorCount = c.processors;
  ParallelNesting.store(c.nesting);
  // The rows of second are split; first is only passed through into each band.
  rgImage* second = CreateImage(PF_L, c.width, c.height, false);
  rgImage* first = CreateImage(PF_L, 1, 1, false);
  ASSERT_TRUE(second && first);
  // One record beyond kMaxBands, so a write past the last band can be detected.
  std::vector<BigRecord> records(kMaxBands + 1);
  for (BigRecord& r : records) {
    // 0xCC marks unwritten band fields; an untouched firstRow reads 0xCCCCCCCC.
    std::memset(&r.band, 0xCC, sizeof r.band);
    r.own = 0x1234;
  }
  int param = 0;
  // Fills one band per record and returns how many it filled.
  const uint32_t n = SplitIntoBands(records.data(), sizeof(BigRecord), second, first, c.minPixels, &param);
  EXPECT_EQ(n, c.bands);
  uint32_t row = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const ImageBand& b = records[i].band;
    EXPECT_EQ(b.first, first);
    EXPECT_EQ(b.second, second);
    EXPECT_EQ(b.param, &param);
    EXPECT_EQ(b.result, RG_OK);
    EXPECT_EQ(b.firstRow, row);
    // Row ends are height x (i + 1) / n in 64 bits: 1000 rows in 64 bands end at 15, 31, 46 and so
    // on; 100 rows in 10 bands end at 10, 20, 30.
    EXPECT_EQ(b.endRow, uint64_t{c.height} * (i + 1) / n);
    // When split, no band is empty and each covers at least minPixels pixels.
    if (n > 1) {
      EXPECT_GT(b.endRow, b.firstRow);
      EXPECT_GE(uint64_t{b.endRow - b.firstRow} * c.width, c.minPixels);
    }
    row = b.endRow;
  }
  // The bands cover every row once.
  EXPECT_EQ(row, c.height);
  for (const BigRecord& r : records) EXPECT_EQ(r.own, 0x1234u);
  EXPECT_EQ(records[n].band.firstRow, 0xCCCCCCCCu);  // nothing written past the last band
  second->Release();
  first->Release();
}

// In the last case 100 pixels per band would allow 70 bands, but eight processors cap the count at
// 8 x 8 = 64.
INSTANTIATE_TEST_SUITE_P(
    Table, Bands,
    ::testing::Values(BandCase{2, 0, 100, 100, 1000, 10},   // 10 000 / 1000 = 10, below 16
                      BandCase{8, 0, 1000, 1000, 1, 64},    // 1000 rows, capped at 8 x 8
                      BandCase{8, 1, 1000, 1000, 1, 1},     // nested: one band
                      BandCase{1, 0, 1000, 1000, 1, 1},     // one processor
                      BandCase{8, 0, 10, 3, 1, 3},          // never more bands than rows
                      BandCase{2, 0, 100, 100, 20000, 1},   // too small to split
                      BandCase{64, 0, 1000, 1000, 1, 128},  // the absolute cap
                      BandCase{8, 0, 7, 1000, 100, 64}));   // 7000 / 100 = 70

// Nesting belongs to the work: the tasks of a parallel section split nothing further, while an
// independent operation on another thread (a read-ahead beside a resize) still gets its bands.
TEST(BandsEdge, NestingIsSeenByTheSectionsTasksNotByOtherThreads) {
  // Eight processors allow 64 bands for an unnested split of this picture.
  const uint32_t saved = CpuFeatures.processorCount;
  CpuFeatures.processorCount = 8;
  rgImage* image = CreateImage(PF_L, 1000, 1000, false);
  ASSERT_NE(image, nullptr);
  // Splits the 1000 x 1000 picture with at least one pixel per band and returns the count: 64
  // unnested, 1 nested.
  const auto bandsHere = [image] {
    std::vector<ImageBand> records(kMaxBands);
    return SplitIntoBands(records.data(), sizeof(ImageBand), image, nullptr, 1, nullptr);
  };
  std::atomic<uint32_t> insideTask{0}, otherThread{0}, otherThreadTask{0};
  {
    // While the section lives, splits made by this thread and by tasks it runs yield one band.
    ParallelSection section;
    plat::TaskGroup group;
    // The task is run from inside the section, so it sees the nesting and gets one band.
    group.Run([&] { insideTask = bandsHere(); });
    group.Wait();
    // A separate thread is outside the section: it and the tasks it runs itself get 64 bands.
    std::thread other([&] {
      otherThread = bandsHere();
      plat::TaskGroup g;
      g.Run([&] { otherThreadTask = bandsHere(); });
      g.Wait();
    });
    other.join();
    EXPECT_EQ(bandsHere(), 1u);
  }
  EXPECT_EQ(insideTask.load(), 1u);
  EXPECT_EQ(otherThread.load(), 64u);
  EXPECT_EQ(otherThreadTask.load(), 64u);
  // When the section ends the nesting level is back to 0 and a split gives 64 bands again.
  EXPECT_EQ(ParallelNesting.load(), 0u);
  EXPECT_EQ(bandsHere(), 64u);
  image->Release();
  CpuFeatures.processorCount = saved;
}

TEST(BandsEdge, NoImageGivesOneEmptyBand) {
  const uint32_t saved = CpuFeatures.processorCount;
  CpuFeatures.processorCount = 8;
  ImageBand band;
  // With no image there is one band covering rows 0 to 0, and the call returns 1.
  EXPECT_EQ(SplitIntoBands(&band, sizeof band, nullptr, nullptr, 0, nullptr), 1u);
  EXPECT_EQ(band.firstRow, 0u);
  EXPECT_EQ(band.endRow, 0u);
  CpuFeatures.processorCount = saved;
}

}  // namespace
