// A header of a few bytes that claims a picture of gigabytes is refused before it is decoded;
// smaller pictures from short files are decoded as far as the data go.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/image/Image.h"
#include "formats/codecs/pnm/PnmCodec.h"
#include "formats/framework/FileReader.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/MemoryShare.h"

namespace {

TEST(DecodedSizeTest, TinyFilesClaimingHugePicturesAreRefused) {
  RegisterPnmFormat();
  const int32_t index = g_FormatRegistry.FindFormatByExtension(u"x.ppm", false);
  ASSERT_GE(index, 0);
  const FormatEntry* entry = g_FormatRegistry.EntryAt(index);
  struct Recipe {
    const char* what;
    const char* header;
    size_t dataBytes;
    EngineResult want;
  } recipes[] = {
      // 20000 x 16000 colour pixels are 1.28 GB as BGRA: 100 bytes cannot hold them.
      {"1.28 GB from 119 bytes", "P6\n20000 16000\n255\n", 100, RG_E_CORRUPT},
      // The same claim with enough data behind it to be a real (if short) file is decoded.
      {"1.28 GB from 2 MB", "P6\n20000 16000\n255\n", 2u << 20, RG_OK},
      // Below 1 GiB a short file is decoded as far as its data go (the format's own rule).
      {"1 MB from 119 bytes", "P6\n600 400\n255\n", 100, RG_OK},
  };
  for (const Recipe& r : recipes) {
    SCOPED_TRACE(r.what);
    std::string bytes(r.header);
    bytes.append(r.dataBytes, '\x40');
    rgMemoryBlock* source =
        rgMemoryBlock::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size()), u"x.ppm");
    ASSERT_NE(source, nullptr);
    rgIFileReader* reader = entry->createReader(source, entry);
    source->Release();
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->ReadInfo(nullptr), RG_OK);
    // A small picture to read into: the refusal must come before the full-size decode.
    rgImage* image = CreateImage(PF_BGRA, 8, 8, false);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(reader->ReadImage(image, false, nullptr, nullptr), r.want);
    image->Release();
    reader->Release();
  }
}

}  // namespace
