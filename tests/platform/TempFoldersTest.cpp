// The test programs' temporary folders: a later run removes those that no live process holds,
// and leaves those of live processes alone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/TempFolders.h"

namespace {

namespace fs = std::filesystem;

TEST(TempFolders, ASweepRemovesOnlyTheFoldersNoLiveProcessHolds) {
  const std::string base = tst::TempBase();
  // A folder of a test program killed midway: of the scheme, locked by nobody.
  const std::string orphan = base + "/calvix-sweep." + std::to_string(100000 + getpid() % 900000);
  ASSERT_TRUE(fs::create_directories(orphan + "/inner"));
  fs::permissions(orphan + "/inner", fs::perms::owner_read | fs::perms::owner_exec);
  // One of this process, and one of another process that is still running.
  const std::string mine = tst::MakeTempFolder("sweep");
  ASSERT_FALSE(mine.empty());
  // The other process makes its folder as every test program does, and holds it until told.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  if (child == 0) {
    const std::string folder = tst::MakeTempFolder("sweep");
    (void)!write(ready[1], folder.c_str(), folder.size() + 1);
    char c = 0;
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  char path[4096] = {};
  ASSERT_GT(read(ready[0], path, sizeof path - 1), 0);
  const std::string theirs = path;
  ASSERT_FALSE(theirs.empty());
  char c = 0;
  // A folder outside the scheme is never touched.
  const std::string other = base + "/calvix-sweep-" + std::to_string(getpid());
  ASSERT_TRUE(fs::create_directory(other));

  tst::SweepOrphanedTempFolders();

  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_TRUE(fs::exists(mine));
  EXPECT_TRUE(fs::exists(theirs));
  EXPECT_TRUE(fs::exists(other));

  // Once its owner has ended, the other process's folder goes at the next sweep.
  (void)!write(release[1], &c, 1);
  int status = 0;
  waitpid(child, &status, 0);
  tst::SweepOrphanedTempFolders();
  EXPECT_FALSE(fs::exists(theirs));
  EXPECT_TRUE(fs::exists(mine));

  tst::RemoveTempFolder(mine);
  tst::RemoveTempFolder(other);
  tst::RemoveTempFolder(orphan);
  EXPECT_FALSE(fs::exists(mine));
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

}  // namespace
