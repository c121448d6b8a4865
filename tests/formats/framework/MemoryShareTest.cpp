// Mapped sources, the file-size check and opening image files (map, detect, create, ReadInfo).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "TestFormat.h"
#include "formats/framework/MemoryShare.h"

namespace {

class MemoryShareTest : public ::testing::Test {
 protected:
  void SetUp() override { tst::Register(); }
  tst::TempDir dir;
};

TEST_F(MemoryShareTest, MapsTheWholeFile) {
  std::vector<uint8_t> bytes(10000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 31);
  dir.Write("a.bin", bytes);
  rgMemoryMappedFile* m = new rgMemoryMappedFile();
  ASSERT_TRUE(m->Open(dir.Path("a.bin").c_str()));
  ASSERT_EQ(m->GetSize(), bytes.size());
  EXPECT_EQ(std::memcmp(m->GetData(), bytes.data(), bytes.size()), 0);
  EXPECT_EQ(plat::WString(m->GetFileName()), dir.Path("a.bin"));
  plat::FileTime t = 0;
  EXPECT_TRUE(m->GetFileTime(&t));
  struct stat st;
  ASSERT_EQ(stat(dir.Sys("a.bin").c_str(), &st), 0);
  EXPECT_EQ(t, plat::FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
  m->Release();
}

TEST_F(MemoryShareTest, RefusesMissingEmptyAndHugeFiles) {
  dir.Write("empty.tst", {});
  // A sparse file of exactly 4 GiB: its size does not fit the 32-bit sizes of the readers.
  const std::string huge = dir.Sys("huge.tst");
  int fd = open(huge.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  const bool sparse = ftruncate(fd, off_t(1) << 32) == 0;
  close(fd);

  for (const char* name : {"missing.tst", "empty.tst", "huge.tst"}) {
    if (std::string(name) == "huge.tst" && !sparse) continue;
    rgMemoryMappedFile* m = new rgMemoryMappedFile();
    EXPECT_FALSE(m->Open(dir.Path(name).c_str())) << name;
    EXPECT_EQ(m->GetSize(), 0u);
    EXPECT_EQ(m->GetData(), nullptr);
    m->Release();
    rgIFileReader* reader = reinterpret_cast<rgIFileReader*>(0x1);
    // An empty file cannot be opened (0x80040203), which is not "unknown format".
    EXPECT_EQ(OpenImageFile(&reader, dir.Path(name).c_str(), true, nullptr), RG_E_OPEN) << name;
    EXPECT_EQ(reader, nullptr);
  }
  if (sparse) {
    plat::File f;
    ASSERT_TRUE(f.OpenRead(plat::FromUtf8(huge).c_str()));
    EXPECT_EQ(GetFileSizeChecked(f), kInvalidFileSize);
  }
  plat::File closed;
  EXPECT_EQ(GetFileSizeChecked(closed), kInvalidFileSize);
  plat::File small;
  dir.Write("small.bin", {1, 2, 3});
  ASSERT_TRUE(small.OpenRead(dir.Path("small.bin").c_str()));
  EXPECT_EQ(GetFileSizeChecked(small), 3u);
}

TEST_F(MemoryShareTest, OpenImageFileDetectsAndReadsTheHeader) {
  tst::Recipe recipe;
  recipe.width = 7;
  recipe.height = 5;
  dir.Write("pic.tst", tst::Make(recipe));
  rgIFileReader* reader = nullptr;
  ASSERT_EQ(OpenImageFile(&reader, dir.Path("pic.tst").c_str(), false, nullptr), RG_OK);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->GetWidth(), 7u);
  EXPECT_EQ(reader->GetHeight(), 5u);
  EXPECT_EQ(std::u16string(reader->Get(TF_FILEFORMAT)), u"Test format");
  EXPECT_EQ(reader->GetFileSize(), tst::Make(recipe).size());
  EXPECT_EQ(reader->RefCount(), 1u);
  reader->Release();
}

TEST_F(MemoryShareTest, AFileNamedForOneFormatWithAnothersContent) {
  // "tsu" bytes in a file named .tst: the extension's entry refuses; only try-others finds it.
  dir.Write("wrong.tst", tst::Make(tst::Recipe{}, "TSU1"));
  rgIFileReader* reader = nullptr;
  EXPECT_EQ(OpenImageFile(&reader, dir.Path("wrong.tst").c_str(), false, nullptr),
            RG_E_UNKNOWNFORMAT);
  EXPECT_EQ(reader, nullptr);
  ASSERT_EQ(OpenImageFile(&reader, dir.Path("wrong.tst").c_str(), true, nullptr), RG_OK);
  EXPECT_EQ(std::u16string(reader->Get(TF_FILEFORMAT)), u"Second test format");
  reader->Release();

  // Bytes nobody accepts.
  dir.Write("junk.tst", std::vector<uint8_t>(100, 0x55));
  EXPECT_EQ(OpenImageFile(&reader, dir.Path("junk.tst").c_str(), true, nullptr),
            RG_E_UNKNOWNFORMAT);
}

TEST_F(MemoryShareTest, OpenImageFileReturnsTheHeaderFailure) {
  tst::Recipe recipe;
  recipe.width = 0;  // a size of zero is corrupt
  dir.Write("zero.tst", tst::Make(recipe));
  rgIFileReader* reader = nullptr;
  EXPECT_EQ(OpenImageFile(&reader, dir.Path("zero.tst").c_str(), false, nullptr), RG_E_CORRUPT);
  EXPECT_EQ(reader, nullptr);
}

TEST_F(MemoryShareTest, TheReaderKeepsTheMappingAlive) {
  dir.Write("keep.tst", tst::Make(tst::Recipe{}));
  rgIFileReader* reader = nullptr;
  ASSERT_EQ(OpenImageFile(&reader, dir.Path("keep.tst").c_str(), false, nullptr), RG_OK);
  // The file may go away; the mapping stays readable for the reader.
  ASSERT_EQ(unlink(dir.Sys("keep.tst").c_str()), 0);
  rgImage* image = CreateImage(PF_BGRA, 4, 3, false);
  EXPECT_EQ(reader->ReadImage(image, false, nullptr, nullptr), RG_OK);
  image->Release();
  reader->Release();
}

TEST(MemoryBlockTest, BorrowsOrCopies) {
  static const uint8_t bytes[] = {1, 2, 3, 4};
  rgMemoryBlock* copy = rgMemoryBlock::CreateCopy(bytes, 4, u"inner.png");
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->GetData(), bytes);
  EXPECT_EQ(std::memcmp(copy->GetData(), bytes, 4), 0);
  plat::FileTime t = 0;
  EXPECT_FALSE(copy->GetFileTime(&t));
  rgMemoryBlock* borrowed = rgMemoryBlock::CreateBorrowed(copy->GetData() + 1, 3, copy, u"x", true, 42);
  ASSERT_NE(borrowed, nullptr);
  EXPECT_EQ(copy->RefCount(), 2u);
  copy->Release();  // the borrowed block keeps it alive
  EXPECT_EQ(borrowed->GetData()[0], 2);
  EXPECT_TRUE(borrowed->GetFileTime(&t));
  EXPECT_EQ(t, 42u);
  EXPECT_EQ(std::u16string(borrowed->GetFileName()), u"x");
  borrowed->Release();
}

}  // namespace
