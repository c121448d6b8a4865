#include "platform/Mapping.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "platform/File.h"
#include "TempFolder.h"

namespace {

class MappingTest : public TempFolder {};

// Resident pages of the whole process (file-backed pages of mappings included).
long ResidentPages() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident;
}

// Discarding the pages a reader has passed gives their memory back, keeps every byte readable
// (also around range ends that are not page-aligned), and ignores ranges outside the view.
TEST_F(MappingTest, DiscardedPagesLeaveMemoryAndStayReadable) {
  constexpr size_t kSize = 24u << 20;
  std::string bytes(kSize, '\0');
  for (size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  WriteText("big.bin", bytes);

  plat::File file;
  ASSERT_TRUE(file.OpenRead(Path("big.bin").c_str()));
  plat::FileMapping view;
  ASSERT_TRUE(view.Map(file, kSize));
  const auto* data = static_cast<const uint8_t*>(view.Data());
  uint64_t sum = 0;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (size_t i = 0; i < kSize; i += page) sum += data[i];
  const long before = ResidentPages();

  view.Discard(3, kSize - 5);     // all but the partly covered first and last pages
  view.Discard(kSize + 1, 100);   // outside: nothing
  view.Discard(kSize - 1, 1u << 30);
  const long after = ResidentPages();
  EXPECT_GE(before - after, static_cast<long>((kSize / 2) / page))
      << "resident pages before " << before << ", after " << after;

  for (size_t i = 0; i < kSize; i += 4093)
    ASSERT_EQ(data[i], static_cast<uint8_t>(bytes[i])) << "at " << i;
  uint64_t again = 0;
  for (size_t i = 0; i < kSize; i += page) again += data[i];
  EXPECT_EQ(again, sum);
}

}  // namespace
