// File handles over POSIX descriptors, with the semantics the engine relies on: checked reads and
// writes, absolute seeks, sizes, FILETIME times and attributes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/WString.h"

namespace plat {

// 100-ns ticks since 1601-01-01 UTC, as the file formats and settings store them.
using FileTime = uint64_t;

enum FileAttribute : uint32_t {
  kAttrReadOnly = 0x1,
  kAttrHidden = 0x2,     // the name starts with "."
  kAttrDirectory = 0x10,
  kAttrNormal = 0x80,
};
inline constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;

class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // Opens an existing file for reading (shared); false when it does not exist or cannot be read.
  bool OpenRead(const char16_t* path);
  // Opens an existing file for reading and writing.
  bool OpenReadWrite(const char16_t* path);
  // Opens a file for appending, creating it when missing: every Write lands at the end of the
  // file as it is at that moment, so that processes sharing the file never overwrite each
  // other's records (one Write is one record).
  bool OpenAppend(const char16_t* path);
  // Creates a file for writing; with failIfExists an existing file is an error, otherwise an
  // existing file is truncated. Writers never call this on their target: they go through
  // CreateTempBeside and CommitTemp so that a failed write never destroys the old file.
  bool Create(const char16_t* path, bool failIfExists);

  // Takes over an open descriptor (closed with the File).
  void Adopt(int fd);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();
  int Descriptor() const { return fd_; }

  // Reads up to n bytes at the current position; *got receives the count. False on an error.
  bool Read(void* buffer, size_t n, size_t* got);
  // Writes all n bytes or fails (short writes are retried, errors reported). On a failure errno
  // holds the system's reason ("File too large", "No space left on device").
  bool Write(const void* data, size_t n);
  // Moves to an absolute position (SEEK_SET), relative (SEEK_CUR) or from the end (SEEK_END);
  // returns the new position or -1.
  int64_t Seek(int64_t offset, int whence);
  // Size in bytes, or -1.
  int64_t Size() const;
  // Last-write, last-access and change times as FILETIME ticks (any pointer may be null).
  bool GetTimes(FileTime* creation, FileTime* access, FileTime* write) const;
  bool SetWriteTime(FileTime write);
  // Flushes to the disk; false (errno set) when the data could not be written.
  bool Sync();
  // Makes the current position the end of the file: what lies behind it is cut off. False
  // (errno set) on an error.
  bool SetEndOfFile();
  // An advisory lock on the whole file (flock), exclusive, waiting for other holders; Unlock
  // gives it back. False (errno set) when the file system refuses it.
  bool Lock();
  void Unlock();

 private:
  int fd_ = -1;
};

// Attributes of a path, or kInvalidAttributes when it does not exist.
uint32_t GetFileAttributes(const char16_t* path);
bool DeleteFile(const char16_t* path);
bool RemoveDirectory(const char16_t* path);
// Creates one directory level; false when it exists or cannot be made.
bool CreateDirectory(const char16_t* path);
// Renames, replacing an existing target atomically.
bool MoveFileReplace(const char16_t* from, const char16_t* to);
// File identity: true when both paths exist and name the same file (device and inode).
bool SameFile(const char16_t* a, const char16_t* b);

// The identity of the file a path names (links followed): its device and inode.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId& o) const { return device == o.device && inode == o.inode; }
  bool operator<(const FileId& o) const {
    return device != o.device ? device < o.device : inode < o.inode;
  }
};
// False (and *id untouched) when the path names nothing.
bool GetFileId(const char16_t* path, FileId* id);

// What a file was when it was looked at: its identity, size and last-write time. A file that is
// replaced (another file renamed over its name) or rewritten in place has another stamp.
struct FileStamp {
  FileId id;
  int64_t size = 0;
  int64_t writeSeconds = 0, writeNanoseconds = 0;
  bool operator==(const FileStamp& o) const {
    return id == o.id && size == o.size && writeSeconds == o.writeSeconds &&
           writeNanoseconds == o.writeNanoseconds;
  }
};
// False (and *stamp untouched) when the path names nothing.
bool GetFileStamp(const char16_t* path, FileStamp* stamp);
// The stamp of the file an open File reads; false (and *stamp untouched) when it is not open.
bool GetFileStamp(const File& file, FileStamp* stamp);

// What a safe replacement does with a target that is a symbolic link: kFollow replaces the file
// the link points to and keeps the link (settings and presets kept in a linked folder or file);
// kReplace puts the new file in place of the link itself, so the link's target is never written
// (image outputs: a link in an output folder must not lead a batch to overwrite another file).
enum class LinkPolicy { kFollow, kReplace };

// The system's text for an error number ("Permission denied", "Read-only file system").
WString SystemErrorText(int error);
// Why File::OpenRead refuses a path, in the system's words where the system gives one ("No such
// file or directory", "Permission denied", "Is a directory"); "Not a regular file" for FIFOs,
// devices and sockets, "File is empty" and "File too large" (4 GiB or more) for sizes no image
// file has. Empty when nothing stands in the way of reading it.
WString ReadFailureReason(const char16_t* path);

// The identity of what a path names itself: a symbolic link is not followed (the link's own
// identity). False when nothing is there.
bool GetEntryId(const char16_t* path, FileId* id);

// Whether the temporary file of a replacement has a name while it is written. kUnnamed makes a
// file without a name (O_TMPFILE), which a process killed outright leaves nowhere; where the file
// system cannot make one, it falls back to a named file (tempPath then names it).
enum class TempKind { kNamed, kUnnamed };

// What CommitTemp may find at the target's name. kAny replaces whatever is there; kAbsent puts
// the file in place only when the name is free; kSameFile replaces only `file` (looked at as
// the link policy says), the file that was there when the caller decided to replace it. When the
// name holds something else, the commit fails with EEXIST and leaves it untouched: the caller
// decides again.
struct CommitCondition {
  enum Kind : uint8_t { kAny, kAbsent, kSameFile };
  Kind kind = kAny;
  FileId file;
};

// An advisory lock (flock) on a folder, held while the object lives: commits into the folder
// take it, and so does a caller that must see a file of the folder stay as it is while it acts
// on it. Nothing happens (and Held is false) when the folder cannot be opened, or not locked
// within kFolderLockWaitMs (some other holder keeps it).
inline constexpr uint64_t kFolderLockWaitMs = 1000;
class FolderLock {
 public:
  explicit FolderLock(const char16_t* folder);
  explicit FolderLock(const std::string& systemFolder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Safe replacement of a file: CreateTempBeside makes a new, unique file in the target's folder;
// CommitTemp puts it in place of the target (after a flush) as the condition allows, under the
// folder's lock; AbandonTemp deletes it. The target is never opened for writing, so a failed
// write leaves it untouched. All calls of one replacement take the same link policy. When
// CreateTempBeside or CommitTemp fails, errno holds the reason (a target that is a folder gives
// EISDIR, a read-only target EACCES, even for root; a name taken against the condition EEXIST).
// An unnamed temporary file leaves tempPath empty. committed (may be null) receives the stamp of
// the file put in place.
bool CreateTempBeside(const char16_t* target, File* file, WString* tempPath,
                      LinkPolicy links = LinkPolicy::kFollow, TempKind kind = TempKind::kNamed);
bool CommitTemp(File* file, const WString& tempPath, const char16_t* target,
                LinkPolicy links = LinkPolicy::kFollow, const CommitCondition& condition = {},
                FileStamp* committed = nullptr);
void AbandonTemp(File* file, const WString& tempPath);

FileTime FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);

}  // namespace plat
