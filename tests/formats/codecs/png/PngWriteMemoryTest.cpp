// Writing PNG files when memory runs short.
#include <gtest/gtest.h>

#include <random>

#include "ArrayAllocations.h"
#include "PngTestUtil.h"
#include "core/foundation/CpuFeatures.h"

namespace pngtest {
namespace {

// "Super optimized" writes its trial stream to the file first and then deflates the other filter
// choice into memory, to replace the first if it is shorter. When that memory cannot be had, the
// complete trial stream stays: the write succeeds and the file holds the picture.
TEST(PngWriteMemory, SuperKeepsTheTrialStreamWhenTheOtherCannotBeHeld) {
  // Noise: both streams are about the picture's size (1.5 MB), so the held one has to grow past
  // 1 MB. One thread keeps the writer's own buffers small (two pieces of rows, each well under
  // 1 MB), so only the held stream meets the refusal.
  constexpr uint32_t kSide = 700;
  rgImage* image = CreateImage(PF_BGRA, kSide, kSide, false);
  ASSERT_NE(image, nullptr);
  std::mt19937 random(7);
  for (uint32_t y = 0; y < kSide; ++y) {
    uint8_t* row = image->RowBytes(y);
    for (uint32_t x = 0; x < kSide * 4; ++x)
      row[x] = x % 4 == 3 ? 255 : static_cast<uint8_t>(random());
  }
  const std::vector<Rgba16> expected = Pixels(image);
  TempDir dir;
  const std::string path = dir.Sys("noise.png");
  EngineResult written;
  {
    ParallelSection serial;
    ArrayAllocations::refused = 0;
    ArrayAllocations::refuseFrom = size_t{1} << 20;
    written = WritePng(image, path, u"Super optimized", CF_RGB24);
    ArrayAllocations::refuseFrom = 0;
  }
  image->Release();
  ASSERT_GT(ArrayAllocations::refused.load(), 0u) << "no request was refused";
  ASSERT_EQ(written, RG_OK);
  Decoded d = DecodeFile(path);
  ASSERT_EQ(d.read, RG_OK);
  EXPECT_EQ(Pixels(d.image), expected);
}

}  // namespace
}  // namespace pngtest
