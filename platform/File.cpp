#include "platform/File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/Interrupt.h"
#include "platform/System.h"

namespace plat {

namespace {

// Seconds between 1601-01-01 and 1970-01-01 (369 years, 89 of them leap years).
constexpr int64_t kUnixEpochSeconds = 11644473600;
constexpr int64_t kTicksPerSecond = 10000000;

// One read or write never asks the kernel for more than this; Linux caps a single transfer
// just below 2 GB anyway.
constexpr size_t kMaxTransfer = size_t(1) << 30;

int OpenPath(const char16_t* path, int flags, mode_t mode = 0) {
  if (!path || !path[0]) return -1;
  const std::string sys = ToSystemPath(path);
  int fd;
  do {
    fd = ::open(sys.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool StatPath(const char16_t* path, struct stat* st) {
  if (!path || !path[0]) return false;
  return ::stat(ToSystemPath(path).c_str(), st) == 0;
}

// The name part of a system path, for the hidden attribute.
const char* BaseName(const std::string& sys) {
  size_t end = sys.size();
  while (end > 1 && sys[end - 1] == '/') --end;
  const size_t slash = sys.rfind('/', end ? end - 1 : 0);
  return sys.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

bool IsReadOnlyMode(mode_t mode) { return (mode & S_IWUSR) == 0; }

// The file a write to `sys` lands in: a symbolic link is followed, as opening the link for
// writing would, so that replacing a linked file keeps the link.
std::string ResolveLink(const std::string& sys) {
  struct stat st;
  if (::lstat(sys.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return sys;
  char* real = ::realpath(sys.c_str(), nullptr);
  if (!real) return sys;
  std::string out(real);
  std::free(real);
  return out;
}

std::string FolderOf(const std::string& sys) {
  const size_t slash = sys.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return sys.substr(0, slash);
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: some file systems refuse fsync on directories
  ::close(fd);
}

void UnlinkSystem(const std::string& sys) {
  if (!sys.empty()) ::unlink(sys.c_str());
}

}  // namespace

FileTime FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  // Normalise the nanoseconds first (floor division), then clamp to what FILETIME can hold.
  __int128 s = seconds;
  __int128 ns = nanoseconds;
  s += ns / 1000000000;
  ns %= 1000000000;
  if (ns < 0) {
    ns += 1000000000;
    s -= 1;
  }
  const __int128 ticks = (s + kUnixEpochSeconds) * kTicksPerSecond + ns / 100;
  if (ticks < 0) return 0;
  if (ticks > static_cast<__int128>(UINT64_MAX)) return UINT64_MAX;
  return static_cast<FileTime>(ticks);
}

static timespec UnixFromFileTime(FileTime t) {
  const int64_t whole = static_cast<int64_t>(t / kTicksPerSecond);
  const int64_t rest = static_cast<int64_t>(t % kTicksPerSecond);
  timespec ts;
  ts.tv_sec = static_cast<time_t>(whole - kUnixEpochSeconds);
  ts.tv_nsec = static_cast<long>(rest * 100);
  return ts;
}

File::~File() { Close(); }

File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void File::Close() {
  if (fd_ >= 0) {
    // close() must not be retried on EINTR on Linux: the descriptor is gone either way.
    ::close(fd_);
    fd_ = -1;
  }
}

bool File::OpenRead(const char16_t* path) {
  Close();
  // Only regular files are read: a FIFO or a device would block the open or the reads for ever
  // (or act on the device), and a directory is no file to read. The status is looked at before
  // the open, and the open itself does not wait, so a FIFO put in the file's place meanwhile
  // cannot block it either; the descriptor's own status then decides.
  struct stat st;
  if (!StatPath(path, &st)) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    return false;
  }
  const int fd = OpenPath(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = ENODEV;
    return false;
  }
  // Reads of a regular file never wait anyway; the flag is taken off for clarity.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
  return true;
}

bool File::OpenReadWrite(const char16_t* path) {
  Close();
  const int fd = OpenPath(path, O_RDWR);
  if (fd < 0) return false;
  fd_ = fd;
  return true;
}

void File::Adopt(int fd) {
  Close();
  fd_ = fd;
}

bool File::OpenAppend(const char16_t* path) {
  Close();
  const int fd = OpenPath(path, O_RDWR | O_APPEND | O_CREAT, 0666);
  if (fd < 0) return false;
  fd_ = fd;
  return true;
}

bool File::Create(const char16_t* path, bool failIfExists) {
  Close();
  // Writers read back what they wrote (header patches, trial passes), so the file is opened
  // for reading as well.
  const int flags = O_RDWR | O_CREAT | (failIfExists ? O_EXCL : O_TRUNC);
  const int fd = OpenPath(path, flags, 0666);
  if (fd < 0) return false;
  fd_ = fd;
  return true;
}

bool File::Read(void* buffer, size_t n, size_t* got) {
  if (got) *got = 0;
  if (fd_ < 0 || (!buffer && n)) return false;
  char* p = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < n) {
    const size_t chunk = n - done < kMaxTransfer ? n - done : kMaxTransfer;
    const ssize_t r = ::read(fd_, p + done, chunk);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (got) *got = done;
      return false;
    }
    if (r == 0) break;  // end of file
    done += static_cast<size_t>(r);
  }
  if (got) *got = done;
  return true;
}

bool File::Write(const void* data, size_t n) {
  if (fd_ < 0 || (!data && n)) {
    errno = fd_ < 0 ? EBADF : EINVAL;
    return false;
  }
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < n) {
    const size_t chunk = n - done < kMaxTransfer ? n - done : kMaxTransfer;
    const ssize_t w = ::write(fd_, p + done, chunk);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write that takes nothing would repeat forever; the device is full or gone.
    if (w == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

int64_t File::Seek(int64_t offset, int whence) {
  if (fd_ < 0) return -1;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  const off_t pos = ::lseek(fd_, static_cast<off_t>(offset), whence);
  return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

int64_t File::Size() const {
  if (fd_ < 0) return -1;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool File::GetTimes(FileTime* creation, FileTime* access, FileTime* write) const {
  if (fd_ < 0) return false;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return false;
  if (creation) *creation = FileTimeFromUnix(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  if (access) *access = FileTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  if (write) *write = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return true;
}

bool File::SetWriteTime(FileTime write) {
  if (fd_ < 0) return false;
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = UnixFromFileTime(write);
  return ::futimens(fd_, times) == 0;
}

bool File::Sync() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  return ::fsync(fd_) == 0;
}

bool File::SetEndOfFile() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  return pos >= 0 && ::ftruncate(fd_, pos) == 0;
}

bool File::Lock() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  int r;
  do {
    r = ::flock(fd_, LOCK_EX);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

void File::Unlock() {
  if (fd_ >= 0) ::flock(fd_, LOCK_UN);
}

uint32_t GetFileAttributes(const char16_t* path) {
  if (!path || !path[0]) return kInvalidAttributes;
  const std::string sys = ToSystemPath(path);
  struct stat st;
  if (::stat(sys.c_str(), &st) != 0 && ::lstat(sys.c_str(), &st) != 0) return kInvalidAttributes;
  uint32_t attr = 0;
  if (S_ISDIR(st.st_mode)) attr |= kAttrDirectory;
  if (IsReadOnlyMode(st.st_mode)) attr |= kAttrReadOnly;
  const char* name = BaseName(sys);
  if (name[0] == '.' && !(name[1] == 0 || (name[1] == '.' && name[2] == 0))) attr |= kAttrHidden;
  return attr ? attr : kAttrNormal;
}

bool DeleteFile(const char16_t* path) {
  if (!path || !path[0]) return false;
  return ::unlink(ToSystemPath(path).c_str()) == 0;
}

bool RemoveDirectory(const char16_t* path) {
  if (!path || !path[0]) return false;
  return ::rmdir(ToSystemPath(path).c_str()) == 0;
}

bool CreateDirectory(const char16_t* path) {
  if (!path || !path[0]) return false;
  return ::mkdir(ToSystemPath(path).c_str(), 0777) == 0;
}

bool MoveFileReplace(const char16_t* from, const char16_t* to) {
  if (!from || !from[0] || !to || !to[0]) return false;
  return ::rename(ToSystemPath(from).c_str(), ToSystemPath(to).c_str()) == 0;
}

bool GetFileId(const char16_t* path, FileId* id) {
  struct stat st;
  if (!id || !StatPath(path, &st)) return false;
  id->device = static_cast<uint64_t>(st.st_dev);
  id->inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

namespace {
void StampFromStat(const struct stat& st, FileStamp* stamp) {
  stamp->id.device = static_cast<uint64_t>(st.st_dev);
  stamp->id.inode = static_cast<uint64_t>(st.st_ino);
  stamp->size = static_cast<int64_t>(st.st_size);
  stamp->writeSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  stamp->writeNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
}
}  // namespace

bool GetFileStamp(const char16_t* path, FileStamp* stamp) {
  struct stat st;
  if (!stamp || !StatPath(path, &st)) return false;
  StampFromStat(st, stamp);
  return true;
}

bool GetFileStamp(const File& file, FileStamp* stamp) {
  struct stat st;
  if (!stamp || !file.IsOpen() || ::fstat(file.Descriptor(), &st) != 0) return false;
  StampFromStat(st, stamp);
  return true;
}

bool SameFile(const char16_t* a, const char16_t* b) {
  struct stat sa, sb;
  if (!StatPath(a, &sa) || !StatPath(b, &sb)) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

WString SystemErrorText(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be the buffer.
  const char* text = ::strerror_r(error, buffer, sizeof buffer);
  return FromUtf8(text ? text : "Unknown error");
}

WString ReadFailureReason(const char16_t* path) {
  if (!path || !path[0]) return SystemErrorText(ENOENT);
  struct stat st;
  if (!StatPath(path, &st)) return SystemErrorText(errno);
  if (S_ISDIR(st.st_mode)) return SystemErrorText(EISDIR);
  if (!S_ISREG(st.st_mode)) return u"Not a regular file";
  File file;
  if (!file.OpenRead(path)) return SystemErrorText(errno);
  const int64_t size = file.Size();
  if (size == 0) return u"File is empty";
  if (size >= int64_t{0xFFFFFFFF}) return SystemErrorText(EFBIG);
  return WString();
}

bool GetEntryId(const char16_t* path, FileId* id) {
  struct stat st;
  if (!id || !path || !path[0] || ::lstat(ToSystemPath(path).c_str(), &st) != 0) return false;
  id->device = static_cast<uint64_t>(st.st_dev);
  id->inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

FolderLock::FolderLock(const char16_t* folder)
    : FolderLock(folder && folder[0] ? ToSystemPath(folder) : std::string()) {}

FolderLock::FolderLock(const std::string& systemFolder) {
  if (systemFolder.empty()) return;
  fd_ = ::open(systemFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  // Runs hold the lock for a rename or a few checks; a holder that keeps it longer (another
  // program that locks folders for its own ends) is waited for a bounded time only, so that no
  // run hangs on it.
  const uint64_t start = TickCountMs();
  unsigned pause = 1;
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
    if ((errno != EWOULDBLOCK && errno != EINTR) || TickCountMs() - start >= kFolderLockWaitMs)
      break;
    ::usleep(pause * 1000);
    if (pause < 16) pause *= 2;
  }
  ::close(fd_);
  fd_ = -1;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor gives the lock back
}

namespace {

// A unique name for a temporary file in folder: ".cvx<pid>-<16 hex digits>.tmp". The name carries
// the process id, so that a later run can tell the files of a process that no longer exists (one
// killed outright) from those of a live one; it is short, so that long target names cannot push
// it past the name limit.
std::string TempCandidate(const std::string& folder) {
  static std::atomic<uint32_t> counter{0};
  const uint64_t seed = (static_cast<uint64_t>(::getpid()) << 32) ^ TickCountMs();
  uint64_t v = seed * 0x9E3779B97F4A7C15ull + counter.fetch_add(1, std::memory_order_relaxed);
  v ^= v >> 29;
  char hex[17];
  for (int i = 15; i >= 0; --i) {
    hex[i] = "0123456789abcdef"[v & 15];
    v >>= 4;
  }
  hex[16] = 0;
  return (folder == "/" ? std::string("/") : folder + "/") + TempFileNamePrefix() + hex + ".tmp";
}

// Unnamed files can be given a name later only through /proc (or with a privilege).
bool CanLinkUnnamedFiles() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

// An unnamed file in folder; -1 when the file system cannot make one.
int CreateUnnamed(const std::string& folder) {
  if (!CanLinkUnnamedFiles()) return -1;
  int fd;
  do {
    fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Gives the unnamed file fd the name path; fails with EEXIST when the name is taken.
bool LinkUnnamed(int fd, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return true;
  if (errno != ENOENT) return false;
  return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

bool IsUnnamed(const File* file) {
  struct stat st;
  return file && file->IsOpen() && ::fstat(file->Descriptor(), &st) == 0 && st.st_nlink == 0;
}

// Puts the named file temp at path only when the name is free: an exclusive rename where the file
// system has one, otherwise a link (which never replaces) and the removal of the temporary name.
// Where neither exists the name is checked and the file renamed, under the folder's lock that
// every commit takes.
bool RenameNoReplace(const std::string& temp, const std::string& path) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  if (::link(temp.c_str(), path.c_str()) == 0) {
    ::unlink(temp.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(temp.c_str(), path.c_str()) == 0;
}

// Whether the name path holds what the condition allows to be replaced (kAbsent is handled by the
// exclusive operations themselves).
bool ConditionMet(const CommitCondition& condition, const std::string& path, LinkPolicy links) {
  if (condition.kind != CommitCondition::kSameFile) return true;
  struct stat st;
  const int found =
      links == LinkPolicy::kFollow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return found == 0 && static_cast<uint64_t>(st.st_dev) == condition.file.device &&
         static_cast<uint64_t>(st.st_ino) == condition.file.inode;
}

}  // namespace

bool CreateTempBeside(const char16_t* target, File* file, WString* tempPath, LinkPolicy links,
                      TempKind kind) {
  if (!file || !tempPath || !target || !target[0]) {
    errno = target && !target[0] ? ENOENT : EINVAL;
    return false;
  }
  file->Close();
  tempPath->clear();
  const std::string sys = ToSystemPath(target);
  const std::string real = links == LinkPolicy::kFollow ? ResolveLink(sys) : sys;
  struct stat st;
  // With kReplace a link is looked at as itself: what it points to is never touched.
  const int found = links == LinkPolicy::kFollow ? ::stat(real.c_str(), &st)
                                                 : ::lstat(real.c_str(), &st);
  if (found == 0 && !S_ISLNK(st.st_mode)) {
    // Replacing a folder is never meant; a read-only file refuses to be written, as it would
    // when it were opened for writing.
    if (S_ISDIR(st.st_mode) || IsReadOnlyMode(st.st_mode)) {
      errno = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
      return false;
    }
  }
  const std::string folder = FolderOf(real);
  if (kind == TempKind::kUnnamed) {
    const int fd = CreateUnnamed(folder);
    if (fd >= 0) {
      file->Adopt(fd);
      return true;
    }
  }

  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = TempCandidate(folder);
    const WString candidateW = FromSystemPath(candidate);
    // Noted before it exists, so that a signal at any moment from here on removes it (under the
    // system path that CommitTemp and AbandonTemp will name it by).
    const std::string system = ToSystemPath(candidateW.c_str());
    const bool remembered = RememberTempFile(system);
    if (file->Create(candidateW.c_str(), true)) {
      // Held while the file is written: a run in a process that cannot see this one's id still
      // finds the file in use.
      ::flock(file->Descriptor(), LOCK_EX | LOCK_NB);
      *tempPath = candidateW;
      return true;
    }
    const int error = errno;
    if (remembered) ForgetTempFile(system);
    if (error != EEXIST && error != EINTR) {
      errno = error;
      return false;
    }
  }
  errno = EEXIST;
  return false;
}

bool CommitTemp(File* file, const WString& tempPath, const char16_t* target, LinkPolicy links,
                const CommitCondition& condition, FileStamp* committed) {
  const bool unnamed = tempPath.empty() && IsUnnamed(file);
  if ((tempPath.empty() && !unnamed) || !target || !target[0]) {
    AbandonTemp(file, tempPath);
    errno = EINVAL;
    return false;
  }
  std::string temp = unnamed ? std::string() : ToSystemPath(tempPath.c_str());
  const std::string sys = ToSystemPath(target);
  const std::string real = links == LinkPolicy::kFollow ? ResolveLink(sys) : sys;
  File local;
  File* f = file;
  if (!f || !f->IsOpen()) {
    if (!local.OpenReadWrite(tempPath.c_str())) {
      const int error = errno;
      UnlinkSystem(temp);
      ForgetTempFile(temp);
      errno = error;
      return false;
    }
    f = &local;
  }
  // The replacement keeps the permission bits of the file it replaces only when the running user
  // owns that file; another user's file lends it nothing, and it keeps the mode every new file
  // gets under the umask. The set-user-ID, set-group-ID and sticky bits are never carried over:
  // the new content must not run with the rights of whoever owns the file.
  struct stat st;
  if (condition.kind != CommitCondition::kAbsent) {
    const int found = links == LinkPolicy::kFollow ? ::stat(real.c_str(), &st)
                                                   : ::lstat(real.c_str(), &st);
    if (found == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
      ::fchmod(f->Descriptor(), st.st_mode & 0777);
  }
  // fsync reports the write-back errors of the data; after it succeeds, close has nothing
  // left to report.
  bool ok = f->Sync();
  int error = ok ? 0 : errno;
  // What is put in place: its identity, size and write time do not change with its name.
  FileStamp stamp;
  if (ok && ::fstat(f->Descriptor(), &st) == 0) {
    stamp.id.device = static_cast<uint64_t>(st.st_dev);
    stamp.id.inode = static_cast<uint64_t>(st.st_ino);
    stamp.size = static_cast<int64_t>(st.st_size);
    stamp.writeSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    stamp.writeNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
  }
  if (ok && unnamed && condition.kind != CommitCondition::kAbsent) {
    // A replacing commit needs a name to rename from: the file gets a temporary one first.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string candidate = TempCandidate(FolderOf(real));
      RememberTempFile(candidate);
      if (LinkUnnamed(f->Descriptor(), candidate)) {
        temp = candidate;
        break;
      }
      error = errno;
      ForgetTempFile(candidate);
      if (error != EEXIST) break;
    }
    ok = !temp.empty();
  }
  {
    // Two runs committing into one folder, or one deleting a source while another commits, see
    // each other's steps whole.
    FolderLock lock(FolderOf(real));
    if (ok && !ConditionMet(condition, real, links)) {
      ok = false;
      error = EEXIST;
    } else if (ok) {
      if (condition.kind == CommitCondition::kAbsent)
        ok = unnamed ? LinkUnnamed(f->Descriptor(), real) : RenameNoReplace(temp, real);
      else
        ok = ::rename(temp.c_str(), real.c_str()) == 0;
      if (!ok) error = errno;
    }
  }
  f->Close();
  if (!ok) UnlinkSystem(temp);
  if (!temp.empty()) ForgetTempFile(temp);
  if (!ok) {
    // The reason of the failed flush or rename, not of the clean-up after it.
    errno = error;
    return false;
  }
  if (committed) *committed = stamp;
  SyncFolder(FolderOf(real));
  return true;
}

void AbandonTemp(File* file, const WString& tempPath) {
  if (file) file->Close();
  if (tempPath.empty()) return;
  const std::string temp = ToSystemPath(tempPath.c_str());
  UnlinkSystem(temp);
  ForgetTempFile(temp);
}

}  // namespace plat
