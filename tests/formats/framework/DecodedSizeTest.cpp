// A header of a few bytes that claims a picture of gigabytes is refused before any image of its
// size is made; pictures that the file's data can hold, and small pictures however short their
// file, are decoded.
#include <gtest/gtest.h>

#include <string>

#include "TestFormat.h"
#include "core/image/Image.h"
#include "formats/framework/FileReader.h"
#include "formats/framework/MemoryShare.h"

namespace {

rgIFileReader* OpenTst(const tst::Recipe& recipe, size_t padding) {
  std::vector<uint8_t> bytes = tst::Make(recipe);
  bytes.resize(bytes.size() + padding, 0);
  rgMemoryBlock* source =
      rgMemoryBlock::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size()), u"x.tst");
  if (!source) return nullptr;
  rgIFileReader* reader = tst::kTstEntry.createReader(source, &tst::kTstEntry);
  source->Release();
  return reader;
}

// The test format's reader keeps the framework's bound: 64 decoded bytes per file byte above
// 64 MiB, counted as the image is laid out: BGRA pictures of 5000 x 4000 take 20032-byte rows
// (with their spare bytes), 4001 of them and 32 bytes more, 80148064 bytes, so they need 1252313
// bytes of file.
TEST(DecodedSizeTest, PicturesBeyondWhatTheDataCanHoldAreRefusedBeforeAllocation) {
  tst::Register();
  struct Case {
    const char* what;
    uint32_t width, height, frames, failFrame;
    size_t padding;
    EngineResult want;
  } cases[] = {
      {"2 GB from a header", 23000, 23000, 1, 0, 0, RG_E_CORRUPT},
      {"80 MB from 100 bytes", 5000, 4000, 1, 0, 100, RG_E_CORRUPT},
      {"80 MB from just too little", 5000, 4000, 1, 0, 1252313 - 100, RG_E_CORRUPT},
      {"80 MB from enough bytes", 5000, 4000, 1, 0, 1252313, RG_OK},
      {"16 MB from a header", 2000, 2000, 1, 0, 0, RG_OK},
      // 64 MB of pixels, but each one-pixel row of the image takes 48 bytes with its spare
      // bytes: 768 MB.
      {"1 x 16000000 from a header", 1, 16000000, 1, 0, 0, RG_E_CORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tst::Recipe recipe;
    recipe.width = c.width;
    recipe.height = c.height;
    recipe.pixelFormat = PF_BGRA;
    recipe.frames = c.frames;
    rgIFileReader* reader = OpenTst(recipe, c.padding);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->ReadInfo(nullptr), RG_OK);
    // The image the caller would make is refused as well as the decode's own.
    rgImage* made = nullptr;
    EXPECT_EQ(CreateImageForReader(reader, &made, false, false), c.want);
    EXPECT_EQ(made != nullptr, c.want == RG_OK);
    if (made) made->Release();
    // A small image to read into: the refusal comes before the full-size decode.
    rgImage* image = CreateImage(PF_BGRA, 8, 8, false);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(reader->ReadImage(image, false, nullptr, nullptr), c.want);
    image->Release();
    reader->Release();
  }
}

// Every following frame is held to the bound before its image is made.
TEST(DecodedSizeTest, FollowingFramesAreHeldToTheBound) {
  tst::Register();
  tst::Recipe recipe;
  recipe.width = 5000;
  recipe.height = 4000;
  recipe.pixelFormat = PF_BGRA;
  recipe.frames = 3;
  rgIFileReader* reader = OpenTst(recipe, 100);
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(reader->ReadInfo(nullptr), RG_OK);
  rgIFileReader* second = reader->GetNextFrame();
  ASSERT_NE(second, nullptr);
  rgImage* made = nullptr;
  EXPECT_EQ(CreateImageForReader(second, &made, false, false), RG_E_CORRUPT);
  EXPECT_EQ(made, nullptr);
  reader->Release();
}

}  // namespace
