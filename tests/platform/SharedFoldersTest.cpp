/*
 * Tests path checks that refuse symbolic links and files owned by another user when they sit in
 * folders others can write into: sticky, world-writable or group-writable ones. Root's own links,
 * and links in folders that only their owner writes, are still followed. The fixture builds
 * folders with fixed modes and owners and skips unless run as root, since chown and lchown to
 * another uid need it. The tests cover CheckLinksOnPath's result kinds, the opening of own files
 * for reading or appending, and the sweep of stale temporary files.
 */
#include "platform/SharedFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "TempFolder.h"
#include "platform/Interrupt.h"

using namespace plat;

namespace {

// A bare numeric uid works for chown without any account behind it.
constexpr uid_t kOther = 4242;  // another user, without an account

// Files and links of another user need root to be made; the running user is then root, whose
// own links are always followed.
class SharedFoldersTest : public TempFolder {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make links and files of another user";
    // 01777 is world-writable with the sticky bit, 0777 is world-writable, and 0775 is
    // group-writable. "theirs" belongs to kOther but only its owner can write it.
    Folder("sticky", 01777);
    Folder("open", 0777);
    Folder("team", 0775);
    Folder("theirs", 0755, kOther);
    Folder("mine", 0755);
    WriteText("mine/target.txt", "mine");
  }
  void Folder(const std::string& name, mode_t mode, uid_t owner = 0) {
    std::filesystem::create_directories(Sys(name));
    // The same number is used as both user and group.
    ASSERT_EQ(::chown(Sys(name).c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(Sys(name).c_str(), mode), 0);
  }
  void Link(const std::string& target, const std::string& at, uid_t owner) {
    std::filesystem::create_symlink(target, Sys(at));
    // lchown changes the owner of the link itself, not of its target.
    ASSERT_EQ(::lchown(Sys(at).c_str(), owner, owner), 0);
  }
};

TEST_F(SharedFoldersTest, LinksOfOtherUsersInSharedFoldersAreNotFollowed) {
  Link(Sys("mine"), "sticky/theirs", kOther);
  Link(Sys("mine"), "open/theirs", kOther);
  Link(Sys("mine"), "team/theirs", kOther);
  Link(Sys("mine"), "theirs/own", kOther);
  Link(Sys("mine"), "sticky/root", 0);
  // A relative target is resolved from the link's own folder.
  Link("../sticky/theirs", "mine/through", 0);  // a link of the user's own that leads through one
  Link("loop2", "mine/loop1", 0);
  Link("loop1", "mine/loop2", 0);
  struct Case {
    const char* what;
    std::string path;
    bool followLast;
    PathCheck::Kind kind;
    int error;
    std::string at;        // the link refused
    std::string resolved;  // when accepted
  };
  // The accepted cases show that a final link is not resolved when followLast is false, and that
  // missing trailing components are kept as given. They also show that ".." applies after
  // resolving sticky/root to mine, so sticky/root/../team becomes team.
  const Case cases[] = {
      {"no link", "mine/target.txt", true, PathCheck::kOk, 0, "", "mine/target.txt"},
      {"a sticky folder", "sticky/theirs/target.txt", true, PathCheck::kForeignLink, ELOOP,
       "sticky/theirs", ""},
      {"a 0777 folder", "open/theirs/target.txt", true, PathCheck::kForeignLink, ELOOP,
       "open/theirs", ""},
      {"a group-writable folder", "team/theirs", true, PathCheck::kForeignLink, ELOOP,
       "team/theirs", ""},
      {"the last name, not followed", "sticky/theirs", false, PathCheck::kOk, 0, "",
       "sticky/theirs"},
      {"a folder only its owner writes", "theirs/own/target.txt", true, PathCheck::kOk, 0, "",
       "mine/target.txt"},
      {"root's link", "sticky/root/target.txt", true, PathCheck::kOk, 0, "", "mine/target.txt"},
      {"an own link leading through one", "mine/through/x", true, PathCheck::kForeignLink, ELOOP,
       "sticky/theirs", ""},
      {"a missing tail", "mine/new/folder/x", true, PathCheck::kOk, 0, "", "mine/new/folder/x"},
      {"dot-dot after a link", "sticky/root/../team", true, PathCheck::kOk, 0, "", "team"},
      {"a loop", "mine/loop1", true, PathCheck::kSystem, ELOOP, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string resolved;
    const PathCheck check = CheckLinksOnPath(Path(c.path).c_str(), c.followLast, &resolved);
    EXPECT_EQ(check.kind, c.kind);
    EXPECT_EQ(check.error, c.error);
    // The refused link and its owner are only checked for kForeignLink. For "an own link leading
    // through one", the link refused is the foreign one reached while resolving.
    if (c.kind == PathCheck::kForeignLink) {
      EXPECT_EQ(ToUtf8(check.at), Sys(c.at));
      EXPECT_EQ(check.owner, kOther);
    }
    if (c.kind == PathCheck::kOk) {
      EXPECT_EQ(resolved, Sys(c.resolved));
    }
  }
}

// A file of another user in a shared folder is no file of the user's own to read settings from;
// the log is not appended through another user's link.
TEST_F(SharedFoldersTest, OwnFilesAreOpenedOthersRefused) {
  // Each of these files belongs to kOther. The one in "theirs" is accepted, because only its owner
  // can write that folder.
  for (const char* name : {"sticky/theirs.cvp", "open/theirs.cvp", "theirs/theirs.cvp"}) {
    WriteText(name, "[x]");
    ASSERT_EQ(::chown(Sys(name).c_str(), kOther, kOther), 0);
  }
  WriteText("sticky/root.cvp", "[x]");
  struct Case {
    const char* name;
    PathCheck::Kind kind;
  };
  const Case cases[] = {{"sticky/theirs.cvp", PathCheck::kForeignFile},
                        {"open/theirs.cvp", PathCheck::kForeignFile},
                        {"theirs/theirs.cvp", PathCheck::kOk},
                        {"sticky/root.cvp", PathCheck::kOk},
                        {"sticky/missing.cvp", PathCheck::kSystem}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File file;
    PathCheck check;
    // The call returns true only when the check ends in kOk, and only then is the file left open.
    EXPECT_EQ(OpenReadOwnFile(Path(c.name).c_str(), &file, &check), c.kind == PathCheck::kOk);
    EXPECT_EQ(check.kind, c.kind);
    EXPECT_EQ(file.IsOpen(), c.kind == PathCheck::kOk);
    if (c.kind == PathCheck::kForeignFile) {
      EXPECT_EQ(check.error, EPERM);
      EXPECT_EQ(check.owner, kOther);
    }
  }

  // A log name planted by kOther in the sticky folder must not be followed, so appending is
  // refused with ELOOP.
  Link(Sys("mine/target.txt"), "sticky/Calvix.log", kOther);
  File log;
  PathCheck check;
  EXPECT_FALSE(OpenAppendOwnFile(Path("sticky/Calvix.log").c_str(), &log, &check));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(check.kind, PathCheck::kForeignLink);
  // The user's own link is followed, so the appended text reaches target.txt.
  Link(Sys("mine/target.txt"), "mine/Calvix.log", 0);
  ASSERT_TRUE(OpenAppendOwnFile(Path("mine/Calvix.log").c_str(), &log, &check));
  ASSERT_TRUE(log.Write(" and more", 9));
  log.Close();
  EXPECT_EQ(ReadText("mine/target.txt"), "mine and more");
}

// The sweep of temporary files left by killed runs deletes nothing in a folder it reaches through
// a link another user planted in a shared folder; the same folder named directly is swept.
TEST_F(SharedFoldersTest, StaleTempFilesAreNotSweptThroughLinksOfOtherUsers) {
  // The child exits at once, so the stale file is named after a pid with no running process.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::string stale = "mine/.cvx" + std::to_string(child) + "-0123456789abcdef.tmp";
  WriteText(stale, "stale");
  Link(Sys("mine"), "open/theirs", kOther);
  // Reached through kOther's link, nothing is deleted; named directly, the same folder loses its
  // one stale file.
  EXPECT_EQ(RemoveStaleTempFiles(Path("open/theirs").c_str()), 0u);
  EXPECT_EQ(ReadText(stale), "stale");
  EXPECT_EQ(RemoveStaleTempFiles(Path("mine").c_str()), 1u);
  EXPECT_FALSE(std::filesystem::exists(Sys(stale)));
}

}  // namespace
