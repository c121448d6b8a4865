#include "platform/File.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "tests/support/SystemCall.h"

using namespace plat;

namespace {

class FileTest : public TempFolder {};

TEST_F(FileTest, WriteSeekReadRoundTrip) {
  const WString path = Path("data.bin");
  std::vector<uint8_t> data(300000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));

  File f;
  ASSERT_TRUE(f.Create(path.c_str(), true));
  ASSERT_TRUE(f.Write(data.data(), data.size()));
  EXPECT_EQ(f.Size(), static_cast<int64_t>(data.size()));
  // Files made by Create can be read back (writers patch and re-read headers).
  EXPECT_EQ(f.Seek(1000, SEEK_SET), 1000);
  uint8_t head[16];
  size_t got = 0;
  ASSERT_TRUE(f.Read(head, sizeof head, &got));
  ASSERT_EQ(got, sizeof head);
  EXPECT_EQ(0, std::memcmp(head, data.data() + 1000, sizeof head));
  f.Close();
  EXPECT_FALSE(f.IsOpen());

  ASSERT_TRUE(f.OpenRead(path.c_str()));
  std::vector<uint8_t> back(data.size() + 100);
  ASSERT_TRUE(f.Read(back.data(), back.size(), &got));
  EXPECT_EQ(got, data.size());  // short only at the end of the file
  EXPECT_EQ(0, std::memcmp(back.data(), data.data(), data.size()));
  ASSERT_TRUE(f.Read(back.data(), 10, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(f.Seek(-10, SEEK_END), static_cast<int64_t>(data.size() - 10));
  EXPECT_EQ(f.Seek(4, SEEK_CUR), static_cast<int64_t>(data.size() - 6));
  EXPECT_EQ(f.Seek(-1, SEEK_SET), -1);
}

TEST_F(FileTest, CreateRespectsFailIfExistsAndTruncates) {
  WriteText("a.txt", "old contents");
  File f;
  EXPECT_FALSE(f.Create(Path("a.txt").c_str(), true));
  EXPECT_EQ(ReadText("a.txt"), "old contents");
  ASSERT_TRUE(f.Create(Path("a.txt").c_str(), false));
  EXPECT_EQ(f.Size(), 0);
}

TEST_F(FileTest, OpenFailures) {
  std::filesystem::create_directory(Sys("dir"));
  File f;
  EXPECT_FALSE(f.OpenRead(Path("missing").c_str()));
  EXPECT_FALSE(f.OpenRead(Path("dir").c_str()));  // a directory is not a readable file
  EXPECT_FALSE(f.OpenReadWrite(Path("dir").c_str()));
  EXPECT_FALSE(f.OpenRead(u""));
  EXPECT_FALSE(f.OpenRead(nullptr));
  EXPECT_FALSE(f.IsOpen());
  size_t got = 1;
  char c;
  EXPECT_FALSE(f.Read(&c, 1, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(f.Write("x", 1));
  EXPECT_EQ(f.Size(), -1);
  EXPECT_EQ(f.Seek(0, SEEK_SET), -1);
}

// Only regular files open for reading: a FIFO without a writer and a character device would
// otherwise block the open (or the first read) for ever. The test runs the opens in a child
// that an alarm ends, so a regression fails instead of hanging the suite.
TEST_F(FileTest, OnlyRegularFilesOpenForReading) {
  ASSERT_EQ(mkfifo(Sys("fifo").c_str(), 0600), 0);
  WriteText("empty", "");
  WriteText("plain", "x");
  std::filesystem::create_directory(Sys("dir"));
  std::filesystem::create_symlink(Sys("fifo"), Sys("link-to-fifo"));
  std::filesystem::create_symlink(Sys("plain"), Sys("link-to-plain"));
  struct Case {
    std::string path;
    bool opens;
    const char16_t* reason;
  };
  const Case cases[] = {
      {Sys("fifo"), false, u"Not a regular file"},
      {Sys("link-to-fifo"), false, u"Not a regular file"},
      {"/dev/zero", false, u"Not a regular file"},
      {Sys("dir"), false, u"Is a directory"},
      {Sys("missing"), false, u"No such file or directory"},
      {Sys("empty"), true, u"File is empty"},
      {Sys("plain"), true, u""},
      {Sys("link-to-plain"), true, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(5);
      File f;
      const bool opened = f.OpenRead(FromUtf8(c.path).c_str());
      const bool reasonMatches = ReadFailureReason(FromUtf8(c.path).c_str()) == c.reason;
      _exit((opened == c.opens ? 0 : 1) | (reasonMatches ? 0 : 2));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the open blocked (killed by signal " << WTERMSIG(status) << ")";
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "opens: expected " << c.opens;
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "reason: expected " << ToUtf8(c.reason);
  }
}

TEST_F(FileTest, LongPathPrefixIsStripped) {
  WriteText("p.txt", "prefixed");
  const WString prefixed = u"\\\\?\\" + Path("p.txt");
  File f;
  ASSERT_TRUE(f.OpenRead(prefixed.c_str()));
  EXPECT_EQ(f.Size(), 8);
}

TEST_F(FileTest, MoveKeepsDescriptorOwnership) {
  WriteText("m.txt", "abc");
  File a;
  ASSERT_TRUE(a.OpenRead(Path("m.txt").c_str()));
  const int fd = a.Descriptor();
  File b(std::move(a));
  EXPECT_FALSE(a.IsOpen());
  EXPECT_EQ(b.Descriptor(), fd);
  File c;
  c = std::move(b);
  EXPECT_EQ(c.Descriptor(), fd);
  EXPECT_EQ(c.Size(), 3);
}

// Every write is checked: a descriptor that refuses data, a full device and a write cut short
// by the file-size limit all report failure instead of success.
TEST_F(FileTest, WriteFailuresAreReported) {
  WriteText("ro.txt", "x");
  File readOnly;
  ASSERT_TRUE(readOnly.OpenRead(Path("ro.txt").c_str()));
  EXPECT_FALSE(readOnly.Write("abc", 3));

  if (access("/dev/full", W_OK) == 0) {
    File full;
    ASSERT_TRUE(full.OpenReadWrite(u"/dev/full"));
    char block[4096] = {};
    EXPECT_FALSE(full.Write(block, sizeof block));
  }

  // A write past RLIMIT_FSIZE first comes back short, and the retry fails with EFBIG.
  rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  File f;
  ASSERT_TRUE(f.Create(Path("limited.bin").c_str(), true));
  std::vector<char> data(10000, 'z');
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool wrote = f.Write(data.data(), data.size());
  const int error = errno;
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_FALSE(wrote);
  EXPECT_EQ(error, EFBIG);  // the system's reason is left for the caller
  EXPECT_EQ(f.Size(), 4096);
}

TEST(FileTimeTest, ConversionFromUnix) {
  struct Case {
    int64_t seconds, nanoseconds;
    FileTime expected;
  };
  const Case cases[] = {
      {0, 0, 116444736000000000ull},
      {1, 500, 116444736010000005ull},
      {0, 99, 116444736000000000ull},                   // below one tick
      {0, -100, 116444735999999999ull},                 // negative nanoseconds borrow a second
      {-11644473600, 0, 0},                             // 1601-01-01 itself
      {-11644473601, 0, 0},                             // before 1601: clamped
      {INT64_MAX, 0, UINT64_MAX},                       // beyond the range: clamped
      {1700000000, 123456789, 133444736001234567ull},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FileTimeFromUnix(c.seconds, c.nanoseconds), c.expected) << c.seconds << " s " << c.nanoseconds << " ns";
}

TEST_F(FileTest, WriteTimeRoundTrip) {
  File f;
  ASSERT_TRUE(f.Create(Path("t.txt").c_str(), true));
  const FileTime wanted = FileTimeFromUnix(1234567890, 123456700);
  ASSERT_TRUE(f.SetWriteTime(wanted));
  FileTime creation = 0, access = 0, write = 0;
  ASSERT_TRUE(f.GetTimes(&creation, &access, &write));
  EXPECT_EQ(write, wanted);
  EXPECT_GT(creation, FileTimeFromUnix(1500000000, 0));  // the change time is now
  EXPECT_TRUE(f.GetTimes(nullptr, nullptr, nullptr));
  struct stat st;
  ASSERT_EQ(stat(Sys("t.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);
}

TEST_F(FileTest, Attributes) {
  WriteText("plain.txt", "x");
  WriteText(".hidden", "x");
  WriteText("locked.txt", "x");
  chmod(Sys("locked.txt").c_str(), 0444);
  std::filesystem::create_directory(Sys("folder"));
  struct Case {
    const char* name;
    uint32_t expected;
  } const cases[] = {
      {"plain.txt", kAttrNormal},
      {".hidden", kAttrHidden},
      {"locked.txt", kAttrReadOnly},
      {"folder", kAttrDirectory},
      {"missing", kInvalidAttributes},
  };
  for (const Case& c : cases) EXPECT_EQ(GetFileAttributes(Path(c.name).c_str()), c.expected) << c.name;
  EXPECT_EQ(GetFileAttributes(nullptr), kInvalidAttributes);
}

TEST_F(FileTest, DirectoriesDeleteAndRename) {
  const WString dir = Path("d");
  EXPECT_TRUE(CreateDirectory(dir.c_str()));
  EXPECT_FALSE(CreateDirectory(dir.c_str()));  // exists already
  EXPECT_FALSE(CreateDirectory(Path("no/such/parent").c_str()));
  EXPECT_FALSE(DeleteFile(dir.c_str()));  // not a file

  WriteText("d/one", "1");
  WriteText("two", "2");
  EXPECT_FALSE(RemoveDirectory(dir.c_str()));  // not empty
  EXPECT_TRUE(MoveFileReplace(Path("two").c_str(), Path("d/one").c_str()));
  EXPECT_EQ(ReadText("d/one"), "2");
  EXPECT_FALSE(std::filesystem::exists(Sys("two")));
  EXPECT_FALSE(MoveFileReplace(Path("two").c_str(), Path("d/one").c_str()));
  EXPECT_TRUE(DeleteFile(Path("d/one").c_str()));
  EXPECT_FALSE(DeleteFile(Path("d/one").c_str()));
  EXPECT_TRUE(RemoveDirectory(dir.c_str()));
  EXPECT_EQ(GetFileAttributes(dir.c_str()), kInvalidAttributes);
}

TEST_F(FileTest, SameFileComparesIdentity) {
  WriteText("a", "same text");
  WriteText("b", "same text");
  ASSERT_EQ(link(Sys("a").c_str(), Sys("hard").c_str()), 0);
  EXPECT_TRUE(SameFile(Path("a").c_str(), Path("a").c_str()));
  EXPECT_TRUE(SameFile(Path("a").c_str(), Path("hard").c_str()));
  const WString dotted = FromUtf8(root_ + "/./a");
  EXPECT_TRUE(SameFile(Path("a").c_str(), dotted.c_str()));
  EXPECT_FALSE(SameFile(Path("a").c_str(), Path("b").c_str()));
  EXPECT_FALSE(SameFile(Path("a").c_str(), Path("missing").c_str()));
  EXPECT_FALSE(SameFile(Path("missing").c_str(), Path("missing").c_str()));
}

// Safe replacement: the new file is written beside the target and only renamed over it once
// complete; abandoning it leaves the original exactly as it was.
TEST_F(FileTest, SafeReplacementAbandonKeepsOriginal) {
  WriteText("target.png", "original");
  const WString target = Path("target.png");
  File f;
  WString temp;
  ASSERT_TRUE(CreateTempBeside(target.c_str(), &f, &temp));
  ASSERT_TRUE(f.IsOpen());
  EXPECT_EQ(std::filesystem::path(ToUtf8(temp)).parent_path(), std::filesystem::path(root_));
  EXPECT_NE(temp, target);
  ASSERT_TRUE(f.Write("partial", 7));
  EXPECT_EQ(ReadText("target.png"), "original");  // untouched while writing
  AbandonTemp(&f, temp);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(ReadText("target.png"), "original");
  EXPECT_EQ(EntryCount(), 1u);  // no temporary left behind
}

TEST_F(FileTest, SafeReplacementCommitReplacesAndKeepsMode) {
  WriteText("target.txt", "original");
  chmod(Sys("target.txt").c_str(), 0640);
  const WString target = Path("target.txt");
  File f;
  WString temp;
  ASSERT_TRUE(CreateTempBeside(target.c_str(), &f, &temp));
  ASSERT_TRUE(f.Write("replacement", 11));
  ASSERT_TRUE(CommitTemp(&f, temp, target.c_str()));
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(ReadText("target.txt"), "replacement");
  EXPECT_EQ(EntryCount(), 1u);
  struct stat st;
  ASSERT_EQ(stat(Sys("target.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A replacement takes the permission bits of the file it replaces only from the running user's
// own file, and never its set-user-ID, set-group-ID or sticky bits; another user's file lends it
// nothing: it gets the mode of a new file under the umask. (Files of other users need root.)
TEST_F(FileTest, SafeReplacementGrantsNoRights) {
  struct Case {
    const char* what;
    uid_t owner;  // the replaced file's owner (kMe: the running user)
    mode_t mode;
    mode_t umask;
    mode_t expected;
  };
  constexpr uid_t kMe = static_cast<uid_t>(-1);
  constexpr uid_t kOther = 4242;
  const Case cases[] = {
      {"my own 0640 file", kMe, 0640, 022, 0640},
      {"my own set-user-ID file", kMe, 04755, 022, 0755},
      {"my own set-group-ID, sticky file", kMe, 03775, 022, 0775},
      {"another user's set-user-ID file", kOther, 04755, 022, 0644},
      {"another user's 0666 file, umask 077", kOther, 0666, 077, 0600},
      {"another user's 04777 file, umask 077", kOther, 04777, 077, 0600},
  };
  for (const LinkPolicy links : {LinkPolicy::kFollow, LinkPolicy::kReplace}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      if (c.owner != kMe && geteuid() != 0) {
        std::printf("skipped: \"%s\" needs root to make another user's file\n", c.what);
        continue;
      }
      std::filesystem::remove(Sys("tool.bin"));
      WriteText("tool.bin", "#!/bin/sh\n");
      if (c.owner != kMe) {
        ASSERT_EQ(chown(Sys("tool.bin").c_str(), c.owner, c.owner), 0);
      }
      ASSERT_EQ(chmod(Sys("tool.bin").c_str(), c.mode), 0);
      const mode_t oldMask = ::umask(c.umask);
      const WString target = Path("tool.bin");
      File f;
      WString temp;
      const bool made = CreateTempBeside(target.c_str(), &f, &temp, links);
      const bool written = made && f.Write("picture", 7);
      const bool committed = written && CommitTemp(&f, temp, target.c_str(), links);
      ::umask(oldMask);
      ASSERT_TRUE(committed);
      struct stat st;
      ASSERT_EQ(stat(Sys("tool.bin").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.expected);
      EXPECT_EQ(st.st_uid, geteuid());
      EXPECT_EQ(ReadText("tool.bin"), "picture");
    }
  }
}

TEST_F(FileTest, SafeReplacementCases) {
  // A target that does not exist yet is simply created.
  File f;
  WString temp;
  ASSERT_TRUE(CreateTempBeside(Path("new.txt").c_str(), &f, &temp));
  ASSERT_TRUE(f.Write("fresh", 5));
  ASSERT_TRUE(CommitTemp(&f, temp, Path("new.txt").c_str()));
  EXPECT_EQ(ReadText("new.txt"), "fresh");

  // Two temporaries for the same target never collide.
  File g, h;
  WString t1, t2;
  ASSERT_TRUE(CreateTempBeside(Path("new.txt").c_str(), &g, &t1));
  ASSERT_TRUE(CreateTempBeside(Path("new.txt").c_str(), &h, &t2));
  EXPECT_NE(t1, t2);
  AbandonTemp(&g, t1);
  AbandonTemp(&h, t2);

  // A read-only target or a folder is not replaced.
  WriteText("locked.txt", "keep");
  chmod(Sys("locked.txt").c_str(), 0444);
  EXPECT_FALSE(CreateTempBeside(Path("locked.txt").c_str(), &f, &temp));
  std::filesystem::create_directory(Sys("folder"));
  EXPECT_FALSE(CreateTempBeside(Path("folder").c_str(), &f, &temp));
  // No folder to put the temporary in.
  EXPECT_FALSE(CreateTempBeside(Path("no/such/x.txt").c_str(), &f, &temp));
  EXPECT_EQ(ReadText("locked.txt"), "keep");
  EXPECT_EQ(EntryCount(), 3u);  // new.txt, locked.txt, folder
}

TEST_F(FileTest, SafeReplacementThroughLinkKeepsLink) {
  std::filesystem::create_directory(Sys("real"));
  WriteText("real/file.txt", "original");
  std::filesystem::create_symlink(Sys("real/file.txt"), Sys("link.txt"));
  File f;
  WString temp;
  ASSERT_TRUE(CreateTempBeside(Path("link.txt").c_str(), &f, &temp));
  ASSERT_TRUE(f.Write("new", 3));
  ASSERT_TRUE(CommitTemp(&f, temp, Path("link.txt").c_str()));
  EXPECT_TRUE(std::filesystem::is_symlink(Sys("link.txt")));
  EXPECT_EQ(ReadText("real/file.txt"), "new");
}

// kReplace puts the new file where the link was, whatever the link points to (a file, a
// read-only file, nothing); the file it pointed to keeps its bytes.
TEST_F(FileTest, SafeReplacementOfALinkCanReplaceTheLinkItself) {
  struct Case {
    const char* what;
    const char* target;  // what the link points to, relative to the test folder
    bool makeTarget;
    mode_t mode;
  };
  const Case cases[] = {
      {"a file", "real/notes.txt", true, 0644},
      {"a read-only file", "real/locked.txt", true, 0444},
      {"nothing", "real/missing.txt", false, 0644},
  };
  std::filesystem::create_directory(Sys("real"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.makeTarget) {
      WriteText(c.target, "mine");
      chmod(Sys(c.target).c_str(), c.mode);
    }
    std::filesystem::remove(Sys("out.jpg"));
    std::filesystem::create_symlink(Sys(c.target), Sys("out.jpg"));
    File f;
    WString temp;
    ASSERT_TRUE(CreateTempBeside(Path("out.jpg").c_str(), &f, &temp, LinkPolicy::kReplace));
    EXPECT_EQ(std::filesystem::path(ToUtf8(temp)).parent_path(), std::filesystem::path(root_));
    ASSERT_TRUE(f.Write("new", 3));
    ASSERT_TRUE(CommitTemp(&f, temp, Path("out.jpg").c_str(), LinkPolicy::kReplace));
    EXPECT_FALSE(std::filesystem::is_symlink(Sys("out.jpg")));
    EXPECT_EQ(ReadText("out.jpg"), "new");
    if (c.makeTarget)
      EXPECT_EQ(ReadText(c.target), "mine");
    else
      EXPECT_FALSE(std::filesystem::exists(Sys(c.target)));
  }
}

// A commit that cannot complete removes the temporary and leaves the target alone.
TEST_F(FileTest, FailedCommitLeavesNoTemporary) {
  WriteText("target.txt", "original");
  File f;
  WString temp;
  ASSERT_TRUE(CreateTempBeside(Path("target.txt").c_str(), &f, &temp));
  ASSERT_TRUE(f.Write("new", 3));
  // The target has turned into a non-empty folder meanwhile: rename must fail.
  std::filesystem::remove(Sys("target.txt"));
  std::filesystem::create_directory(Sys("target.txt"));
  WriteText("target.txt/inner", "x");
  EXPECT_FALSE(CommitTemp(&f, temp, Path("target.txt").c_str()));
  EXPECT_FALSE(f.IsOpen());
  EXPECT_FALSE(std::filesystem::exists(ToUtf8(temp)));
  EXPECT_EQ(ReadText("target.txt/inner"), "x");
}

// A commit under a condition puts the file in place only when the target's name holds what the
// condition allows; otherwise it fails with EEXIST, leaves the name's file as it was and no
// temporary behind. Both kinds of temporary file behave alike; an unnamed one has no name while it
// is written. The stamp of the committed file is reported.
TEST_F(FileTest, ConditionalCommitNeverReplacesAFileThatAppearedMeanwhile) {
  struct Case {
    const char* what;
    CommitCondition::Kind kind;
    bool before;    // a file is at the name when the condition is made
    bool swapped;   // another file takes the name before the commit
    bool placed;
  };
  const Case cases[] = {
      {"free name stays free", CommitCondition::kAbsent, false, false, true},
      {"free name taken meanwhile", CommitCondition::kAbsent, false, true, false},
      {"same file still there", CommitCondition::kSameFile, true, false, true},
      {"file replaced meanwhile", CommitCondition::kSameFile, true, true, false},
      {"any file is replaced", CommitCondition::kAny, true, true, true},
  };
  for (const TempKind tempKind : {TempKind::kNamed, TempKind::kUnnamed}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (tempKind == TempKind::kNamed ? ", named" : ", unnamed"));
      std::filesystem::remove(Sys("out.png"));
      if (c.before) WriteText("out.png", "before");
      CommitCondition condition;
      condition.kind = c.kind;
      if (c.before) { ASSERT_TRUE(GetEntryId(Path("out.png").c_str(), &condition.file)); }
      File f;
      WString temp;
      ASSERT_TRUE(CreateTempBeside(Path("out.png").c_str(), &f, &temp, LinkPolicy::kReplace,
                                   tempKind));
      EXPECT_EQ(temp.empty(), tempKind == TempKind::kUnnamed);
      EXPECT_EQ(EntryCount(), (c.before ? 1u : 0u) + (temp.empty() ? 0u : 1u));
      ASSERT_TRUE(f.Write("new", 3));
      if (c.swapped) {
        WriteText("other.png", "meanwhile");
        std::filesystem::rename(Sys("other.png"), Sys("out.png"));
      }
      FileStamp stamp;
      errno = 0;
      const bool placed = CommitTemp(&f, temp, Path("out.png").c_str(), LinkPolicy::kReplace,
                                     condition, &stamp);
      EXPECT_EQ(placed, c.placed);
      EXPECT_FALSE(f.IsOpen());
      EXPECT_EQ(EntryCount(), 1u);  // no temporary left
      if (c.placed) {
        EXPECT_EQ(ReadText("out.png"), "new");
        FileStamp now;
        ASSERT_TRUE(GetFileStamp(Path("out.png").c_str(), &now));
        EXPECT_TRUE(now == stamp);
      } else {
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(ReadText("out.png"), c.swapped ? "meanwhile" : "before");
      }
    }
  }
}

// A commit waits for the folder's lock: a process holding it sees the target's name unchanged
// until it lets go, and the commit happens after.
TEST_F(FileTest, ACommitWaitsForTheFolderLock) {
  // A folder of its own: the test's folder is held by the test harness.
  std::filesystem::create_directory(Sys("d"));
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  if (child == 0) {
    File f;
    WString temp;
    if (!CreateTempBeside(Path("d/out.png").c_str(), &f, &temp, LinkPolicy::kReplace,
                          TempKind::kUnnamed) ||
        !f.Write("new", 3))
      _exit(1);
    char byte = 0;
    if (read(go[0], &byte, 1) != 1) _exit(2);
    CommitCondition absent;
    absent.kind = CommitCondition::kAbsent;
    _exit(CommitTemp(&f, temp, Path("d/out.png").c_str(), LinkPolicy::kReplace, absent) ? 0 : 3);
  }
  ASSERT_GT(child, 0);
  // Taken after the fork, so that the child holds no share of it.
  auto lock = std::make_unique<FolderLock>(Path("d").c_str());
  ASSERT_TRUE(lock->Held());
  char byte = 1;
  ASSERT_EQ(write(go[1], &byte, 1), 1);
  // The child goes to its commit and, finding the lock taken, pauses between its tries (nothing
  // else in it sleeps); while the lock is held its file does not appear.
  using testsupport::CallState;
  const CallState paused = testsupport::WaitUntilInSystemCall(
      child, {SYS_clock_nanosleep, SYS_nanosleep}, [child] { return testsupport::ChildEnded(child); });
  if (paused == CallState::kUnknown) {
    lock.reset();
    waitpid(child, nullptr, 0);
    GTEST_SKIP() << "the system does not show what a process waits for";
  }
  EXPECT_EQ(paused, CallState::kIn) << "the commit did not wait for the lock";
  EXPECT_FALSE(std::filesystem::exists(Sys("d/out.png")));
  lock.reset();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadText("d/out.png"), "new");
  close(go[0]);
  close(go[1]);
}

}  // namespace
