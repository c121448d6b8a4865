// The memory a GIF of many tiny frames costs while it is read: bounded by its size in bytes (64
// bytes of memory per byte of file), not by a fixed cost per frame of palettes and records.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>


#include "core/image/Image.h"
#include "formats/codecs/gif/GifCodec.h"
#include "formats/framework/FileReader.h"
#include "formats/framework/MemoryShare.h"

#include "../../../support/HeapBytes.h"

using testsupport::HeapBytesInUse;

namespace {


// A 1 x 1 animation of count frames over a two-entry global table (black, white), frame i
// showing index i & 1; a comment gives every frame a metadata field. 14 bytes per frame.
std::vector<uint8_t> OnePixelFrames(uint32_t count) {
  std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,
                            0,   0,   0,   255, 255, 255};
  const uint8_t loop[] = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E',
                          '2',  '.',  '0', 3,   1,   0,   0,   0};
  g.insert(g.end(), loop, loop + sizeof loop);
  const uint8_t comment[] = {0x21, 0xFE, 4, 'n', 'o', 't', 'e', 0};
  g.insert(g.end(), comment, comment + sizeof comment);
  for (uint32_t i = 0; i < count; ++i) {
    // Descriptor at 0, 0 of 1 x 1 without a local table; code size 2 and one sub-block holding
    // the pixel's single 3-bit code; the terminator.
    const uint8_t frame[] = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 1, static_cast<uint8_t>(i & 1), 0};
    g.insert(g.end(), frame, frame + sizeof frame);
  }
  g.push_back(0x3B);
  return g;
}

TEST(GifFrameMemory, ManyOnePixelFramesCostMemoryByTheFileSize) {
  constexpr uint32_t kFrames = 50000;
  const std::vector<uint8_t> bytes = OnePixelFrames(kFrames);
  RegisterGifFormat();
  // The batch reads palette files into drawable images; other callers into heap images.
  for (bool drawable : {true, false}) {
    SCOPED_TRACE(drawable ? "drawable" : "heap");
    rgMemoryBlock* source =
        rgMemoryBlock::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size()), u"many.gif");
    ASSERT_NE(source, nullptr);
    const size_t before = HeapBytesInUse();
    rgIFileReader* reader = GetGifEntry()->createReader(source, GetGifEntry());
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->ReadInfo(nullptr), RG_OK);
    rgImage* image = nullptr;
    ASSERT_EQ(CreateImageForReader(reader, &image, drawable, false), RG_OK);
    ASSERT_EQ(reader->ReadImage(image, true, nullptr, nullptr), RG_OK);
    // The reader and its frame readers are alive too: this is the peak of a read.
    const size_t after = HeapBytesInUse();
    const size_t grown = after > before ? after - before : 0;
    EXPECT_LE(grown, 64 * bytes.size())
        << grown / kFrames << " bytes per frame, " << bytes.size() / kFrames << " in the file";

    // Every frame is read, with its own pixel, the table's colours and the comment.
    uint32_t frames = 0;
    for (rgImage* f = image; f; f = f->GetFrame().next, ++frames) {
      if (frames >= kFrames) break;
      ASSERT_EQ(f->Format(), PF_CLUT) << frames;
      ASSERT_EQ(*f->RowBytes(0), frames & 1) << frames;
      const uint32_t* palette = f->Palette();
      ASSERT_NE(palette, nullptr);
      ASSERT_EQ(palette[0], 0xFF000000u) << frames;
      ASSERT_EQ(palette[1], 0xFFFFFFFFu) << frames;
      rgITextInfo* text = f->GetTextInfo();
      ASSERT_TRUE(text && text->Has(TF_COMMENT)) << frames;
      ASSERT_EQ(std::u16string(text->Get(TF_COMMENT)), u"note") << frames;
    }
    EXPECT_EQ(frames, kFrames);
    image->Release();
    reader->Release();
    source->Release();
  }
}

}  // namespace
