// Frames that hold one palette and one metadata record between them: every way of changing one
// frame's palette or fields leaves the other frame as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/image/ImageClasses.h"

#include "../../support/HeapBytes.h"

using testsupport::HeapBytesInUse;

namespace {

struct Holder {
  rgImage* p = nullptr;
  ~Holder() {
    if (p) p->Release();
  }
};

const uint32_t kEntries[3] = {0xFF112233u, 0xFF445566u, 0x00778899u};

// A 2 x 2 palette image with kEntries and a title.
rgImage* MakeFrame(bool drawable) {
  rgImage* im = CreateImage(PF_CLUT, 2, 2, drawable);
  if (!im) return nullptr;
  im->GetIImage_CLUT()->SetPalette(kEntries, 3);
  im->GetTextInfo()->Set(TF_TITLE, u"title");
  return im;
}

std::u16string Text(rgImage* im, TextField field) {
  const char16_t* t = im->GetTextInfo()->Get(field);
  return t ? std::u16string(t) : std::u16string(u"<none>");
}

const uint32_t* DrawnColours(const rgImage* im) {
  const auto* dib = dynamic_cast<const rgImageDIB*>(im);
  return dib ? dib->ColorTable() : nullptr;
}

TEST(SharedRecords, ChangingOneFrameLeavesTheOtherAsItWas) {
  struct Case {
    const char* name;
    std::function<void(rgImage*)> change;
    bool palette;  // the change is to the palette (else to the fields)
  };
  const uint32_t red = 0xFFFF0000u;
  const Case cases[] = {
      {"entry written through GetPalette",
       [&](rgImage* im) {
         rgIImage_CLUT* clut = im->GetIImage_CLUT();
         uint32_t* palette = clut->GetPalette();
         ASSERT_NE(palette, nullptr);
         palette[1] = red;
         clut->PaletteChanged();
       },
       true},
      {"SetPalette", [&](rgImage* im) { im->GetIImage_CLUT()->SetPalette(&red, 1); }, true},
      {"grey and back",
       [&](rgImage* im) {
         im->GetIImage_CLUT()->ConvertToL();
         ASSERT_TRUE(im->GetIImage_L()->ConvertToCLUT());
       },
       true},
      {"field set", [](rgImage* im) { im->GetTextInfo()->Set(TF_TITLE, u"other"); }, false},
      {"field cleared", [](rgImage* im) { im->GetTextInfo()->Set(TF_TITLE, nullptr); }, false},
      {"fields cleared", [](rgImage* im) { im->GetTextInfo()->Clear(); }, false},
  };
  for (bool drawable : {false, true}) {
    for (const Case& c : cases) {
      for (bool changeFirst : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (drawable ? " drawable" : " heap") +
                     (changeFirst ? " first" : " second"));
        Holder a, b;
        a.p = MakeFrame(drawable);
        b.p = MakeFrame(drawable);
        ASSERT_TRUE(a.p && b.p);
        ShareSameRecords(b.p, a.p);
        rgImage* changed = changeFirst ? a.p : b.p;
        rgImage* kept = changeFirst ? b.p : a.p;
        c.change(changed);

        ASSERT_NE(kept->Palette(), nullptr);
        EXPECT_EQ(std::memcmp(kept->Palette(), kEntries, sizeof kEntries), 0);
        EXPECT_EQ(Text(kept, TF_TITLE), u"title");
        if (drawable) {
          EXPECT_EQ(std::memcmp(DrawnColours(kept), kEntries, sizeof kEntries), 0);
        }

        // The change itself took effect where it was made.
        if (c.palette) {
          ASSERT_NE(changed->Palette(), nullptr);
          EXPECT_NE(std::memcmp(changed->Palette(), kEntries, sizeof kEntries), 0);
          if (drawable) {
            EXPECT_EQ(std::memcmp(DrawnColours(changed), changed->Palette(), 1024), 0);
          }
        } else {
          EXPECT_NE(Text(changed, TF_TITLE), u"title");
        }
      }
    }
  }
}

TEST(SharedRecords, DifferentRecordsStayApart) {
  for (bool drawable : {false, true}) {
    Holder a, b;
    a.p = MakeFrame(drawable);
    b.p = MakeFrame(drawable);
    ASSERT_TRUE(a.p && b.p);
    const uint32_t blue = 0xFF0000FFu;
    b.p->GetIImage_CLUT()->SetPalette(&blue, 1);
    b.p->GetTextInfo()->Set(TF_COMMENT, u"comment");
    ShareSameRecords(b.p, a.p);
    EXPECT_EQ(b.p->Palette()[0], blue);
    EXPECT_EQ(a.p->Palette()[0], kEntries[0]);
    EXPECT_EQ(Text(b.p, TF_COMMENT), u"comment");
    EXPECT_FALSE(a.p->GetTextInfo()->Has(TF_COMMENT));
    if (drawable) {
      EXPECT_EQ(DrawnColours(b.p)[0], blue);
    }
  }
}

// Frames on several threads at once take the first frame's records, change them and take them
// again: each change stays with its frame, the first frame keeps its colours and title, and no
// block is freed while a frame still holds it (the sanitizer build sees any that is).
TEST(SharedRecords, FramesOnThreadsChangeOnlyTheirOwnRecords) {
  constexpr int kThreads = 6, kRounds = 300;
  for (bool drawable : {false, true}) {
    SCOPED_TRACE(drawable ? "drawable" : "heap");
    Holder head;
    head.p = MakeFrame(drawable);
    ASSERT_NE(head.p, nullptr);
    std::vector<Holder> frames(kThreads);
    for (Holder& f : frames) {
      f.p = MakeFrame(drawable);
      ASSERT_NE(f.p, nullptr);
    }
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        rgImage* frame = frames[t].p;
        const std::u16string title(1, static_cast<char16_t>(u'A' + t));
        for (int round = 0; round < kRounds; ++round) {
          // Back to the first frame's records, held with it.
          frame->GetIImage_CLUT()->SetPalette(kEntries, 3);
          frame->GetTextInfo()->Set(TF_TITLE, u"title");
          ShareSameRecords(frame, head.p);
          if (frame->Palette() != head.p->Palette()) ++wrong[t];
          // A change of this frame's own.
          const uint32_t colour = 0xFF000000u | static_cast<uint32_t>(t) << 16 | round;
          rgIImage_CLUT* clut = frame->GetIImage_CLUT();
          if (uint32_t* palette = clut->GetPalette()) palette[1] = colour;
          clut->PaletteChanged();
          frame->GetTextInfo()->Set(TF_TITLE, title.c_str());
          if (frame->Palette()[1] != colour || Text(frame, TF_TITLE) != title) ++wrong[t];
          if (drawable && DrawnColours(frame)[1] != colour) ++wrong[t];
        }
      });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
    EXPECT_EQ(std::memcmp(head.p->Palette(), kEntries, sizeof kEntries), 0);
    EXPECT_EQ(Text(head.p, TF_TITLE), u"title");
    if (drawable) {
      EXPECT_EQ(std::memcmp(DrawnColours(head.p), kEntries, sizeof kEntries), 0);
    }
  }
}

TEST(SharedRecords, ClonedFramesWithOnePaletteHoldOne) {
  // 2000 one-pixel palette frames with the same colours: their clones cost their pixels and
  // objects, not a 1 KB palette each.
  constexpr int kFrames = 2000;
  for (bool drawable : {false, true}) {
    SCOPED_TRACE(drawable ? "drawable" : "heap");
    Holder head;
    head.p = MakeFrame(drawable);
    ASSERT_NE(head.p, nullptr);
    rgImage* tail = head.p;
    for (int i = 1; i < kFrames; ++i) {
      rgImage* f = MakeFrame(drawable);
      ASSERT_NE(f, nullptr);
      ShareSameRecords(f, tail);
      tail->GetFrame().next = f;
      f->GetFrame().previous = tail;
      tail = f;
    }
    const size_t before = HeapBytesInUse();
    Holder copy;
    copy.p = head.p->Clone(true, drawable, 0, PF_SOURCE);
    ASSERT_NE(copy.p, nullptr);
    const size_t grown = HeapBytesInUse() - before;
    EXPECT_LT(grown / kFrames, 1024u) << grown / kFrames << " bytes per frame";
    int frames = 0;
    for (rgImage* f = copy.p; f; f = f->GetFrame().next, ++frames) {
      ASSERT_NE(f->Palette(), nullptr);
      ASSERT_EQ(std::memcmp(f->Palette(), kEntries, sizeof kEntries), 0) << frames;
    }
    EXPECT_EQ(frames, kFrames);
  }
}

}  // namespace
