// Mapped sources, the file-size check and opening image files (map, detect, create, ReadInfo).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TestFormat.h"
#include "formats/framework/FileReader.h"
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

// A file looked at again while it is unchanged uses the mapping of the first look; any change of
// its identity (content rewritten in place, another file renamed over it, a new size) makes the
// next look open it anew and read the new header, never the kept bytes.
TEST_F(MemoryShareTest, AnUnchangedFileIsMappedOnceAChangedOneAgain) {
  const auto bytesOf = [](uint32_t width) {
    tst::Recipe recipe;
    recipe.width = width;
    return tst::Make(recipe);
  };
  const auto writeAll = [](int fd, const std::vector<uint8_t>& bytes) {
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  };
  const auto setWriteTime = [](const std::string& path, const timespec& when) {
    const timespec times[2] = {when, when};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
  };
  struct Case {
    const char* what;
    // Changes the file at path, whose last-write time was before; false when it could not.
    std::function<bool(const std::string& path, const timespec& before)> change;
    bool opensAgain;
    uint32_t widthAfter;
  };
  const Case cases[] = {
      {"unchanged", [](const std::string&, const timespec&) { return true; }, false, 7},
      {"rewritten in place with the same size, later time",
       [&](const std::string& path, const timespec& before) {
         const int fd = open(path.c_str(), O_WRONLY);
         const bool ok = fd >= 0 && writeAll(fd, bytesOf(9));
         if (fd >= 0) close(fd);
         return ok && setWriteTime(path, timespec{before.tv_sec + 1, before.tv_nsec});
       },
       true, 9},
      {"another file of the same size and time renamed over it",
       [&](const std::string& path, const timespec& before) {
         const std::string other = path + ".new";
         const int fd = open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
         const bool ok = fd >= 0 && writeAll(fd, bytesOf(11));
         if (fd >= 0) close(fd);
         return ok && setWriteTime(other, before) && rename(other.c_str(), path.c_str()) == 0;
       },
       true, 11},
      {"grown in place, its time put back",
       [&](const std::string& path, const timespec& before) {
         const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
         const bool ok = fd >= 0 && writeAll(fd, std::vector<uint8_t>(16, 0));
         if (fd >= 0) close(fd);
         return ok && setWriteTime(path, before);
       },
       true, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.Write("look.tst", bytesOf(7));
    const plat::WString path = dir.Path("look.tst");
    struct stat st;
    ASSERT_EQ(stat(dir.Sys("look.tst").c_str(), &st), 0);

    const uint64_t opensBefore = CountMappedOpens();
    rgIFileReader* first = nullptr;
    ASSERT_EQ(OpenImageFile(&first, path.c_str(), false, nullptr), RG_OK);
    EXPECT_EQ(CountMappedOpens(), opensBefore + 1);
    EXPECT_EQ(first->GetWidth(), 7u);
    const rgIMemoryShare* firstSource = dynamic_cast<rgFileReaderX*>(first)->GetSource();
    first->Release();

    ASSERT_TRUE(c.change(dir.Sys("look.tst"), st.st_mtim));
    rgIFileReader* second = nullptr;
    ASSERT_EQ(OpenImageFile(&second, path.c_str(), false, nullptr), RG_OK);
    EXPECT_EQ(CountMappedOpens(), opensBefore + (c.opensAgain ? 2 : 1));
    EXPECT_EQ(second->GetWidth(), c.widthAfter);
    ASSERT_TRUE(stat(dir.Sys("look.tst").c_str(), &st) == 0);
    EXPECT_EQ(second->GetFileSize(), static_cast<uint32_t>(st.st_size));
    const rgIMemoryShare* secondSource = dynamic_cast<rgFileReaderX*>(second)->GetSource();
    // (A changed file's old mapping is freed, so its address may be reused: only the kept one is
    // compared.)
    if (!c.opensAgain) { EXPECT_EQ(secondSource, firstSource); }
    second->Release();
    ForgetOpenedFiles();
  }
}

// Only the last few files are kept, and a kept file that is gone is not served.
TEST_F(MemoryShareTest, KeepsTheLastFewFilesAndNoneThatIsGone) {
  std::vector<plat::WString> paths;
  for (int i = 0; i < 6; ++i) {
    const std::string name = std::string("f").append(std::to_string(i)) + ".tst";
    dir.Write(name, tst::Make(tst::Recipe{}));
    paths.push_back(dir.Path(name));
  }
  ForgetOpenedFiles();
  const auto look = [](const plat::WString& path) {
    rgIFileReader* reader = nullptr;
    const EngineResult r = OpenImageFile(&reader, path.c_str(), false, nullptr);
    if (reader) reader->Release();
    return r;
  };
  for (const plat::WString& p : paths) ASSERT_EQ(look(p), RG_OK);
  const uint64_t opens = CountMappedOpens();
  // The most recent four are looked at without opening; the two before them were let go.
  for (int i = 5; i >= 2; --i) ASSERT_EQ(look(paths[i]), RG_OK);
  EXPECT_EQ(CountMappedOpens(), opens);
  ASSERT_EQ(look(paths[0]), RG_OK);
  EXPECT_EQ(CountMappedOpens(), opens + 1);

  ASSERT_EQ(unlink(dir.Sys("f5.tst").c_str()), 0);
  EXPECT_EQ(look(paths[5]), RG_E_OPEN);
  ForgetOpenedFiles();
}
