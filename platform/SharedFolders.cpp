#include "platform/SharedFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace plat {

namespace {

// The kernel's own limit of links followed in one lookup.
constexpr int kMaxLinksFollowed = 40;

bool SharedFolder(const struct stat& folder) {
  return S_ISDIR(folder.st_mode) && (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool OwnOrRoot(uid_t owner) { return owner == ::geteuid() || owner == 0; }

// The folder part of a resolved path ("/" for a name at the root).
std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Pushes the components of path onto the stack of those still to walk (the next one last), "" and
// "." left out.
void PushComponents(const std::string& path, std::vector<std::string>* pending) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending->push_back(std::move(*it));
}

PathCheck Refused(PathCheck::Kind kind, int error, const std::string& at, uint32_t owner = 0) {
  PathCheck check;
  check.kind = kind;
  check.error = error;
  check.at = FromSystemPath(at);
  check.owner = owner;
  return check;
}

// The walk of CheckLinksOnPath over a system path.
PathCheck Walk(const std::string& sys, bool followLast, std::string* resolved) {
  std::string current;  // the walked part, every link expanded; "" is the root
  if (sys.empty()) return Refused(PathCheck::kSystem, ENOENT, sys);
  if (sys[0] != '/') {
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) return Refused(PathCheck::kSystem, errno, ".");
    current = cwd;
    std::free(cwd);
    if (current == "/") current.clear();
  }
  std::vector<std::string> pending;
  PushComponents(sys, &pending);
  int followed = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == "..") {
      // The walked part holds no link, so its parent is the textual one.
      const size_t slash = current.rfind('/');
      current.erase(slash == std::string::npos ? 0 : slash);
      continue;
    }
    const std::string next = current + "/" + part;
    struct stat entry;
    if (::lstat(next.c_str(), &entry) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return Refused(PathCheck::kSystem, errno, next);
      // Nothing is there: the rest is taken as it stands.
      current = next;
      while (!pending.empty()) {
        current += "/" + pending.back();
        pending.pop_back();
      }
      break;
    }
    const bool last = pending.empty();
    if (!S_ISLNK(entry.st_mode) || (last && !followLast)) {
      current = next;
      continue;
    }
    const std::string folderPath = current.empty() ? std::string("/") : current;
    struct stat folder;
    if (::stat(folderPath.c_str(), &folder) != 0)
      return Refused(PathCheck::kSystem, errno, folderPath);
    if (SharedFolder(folder) && !OwnOrRoot(entry.st_uid))
      return Refused(PathCheck::kForeignLink, ELOOP, next, entry.st_uid);
    if (++followed > kMaxLinksFollowed) return Refused(PathCheck::kSystem, ELOOP, next);
    // The size the file system reports is only a hint (0 for some, anything for a hostile one);
    // no link target the system follows is longer than PATH_MAX.
    const off_t hint = entry.st_size > 0 && entry.st_size < PATH_MAX ? entry.st_size : PATH_MAX;
    std::string target(static_cast<size_t>(hint) + 1, '\0');
    const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    if (n < 0) return Refused(PathCheck::kSystem, errno, next);
    if (static_cast<size_t>(n) >= target.size()) return Refused(PathCheck::kSystem, ENAMETOOLONG, next);
    target.resize(static_cast<size_t>(n));
    if (!target.empty() && target[0] == '/') current.clear();
    PushComponents(target, &pending);
  }
  if (resolved) *resolved = current.empty() ? std::string("/") : current;
  return {};
}

// Opens the resolved path without following a link at its name (one made since the walk).
int OpenResolved(const std::string& resolved, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(resolved.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool Fail(PathCheck* check, const PathCheck& found) {
  if (check) *check = found;
  errno = found.error;
  return false;
}

}  // namespace

PathCheck CheckLinksOnPath(const char16_t* path, bool followLast, std::string* resolved) {
  if (!path || !path[0]) return Refused(PathCheck::kSystem, ENOENT, "");
  return Walk(ToSystemPath(path), followLast, resolved);
}

bool OpenReadOwnFile(const char16_t* path, File* file, PathCheck* check) {
  if (check) *check = PathCheck();
  if (!file) return Fail(check, Refused(PathCheck::kSystem, EINVAL, ""));
  file->Close();
  std::string resolved;
  const PathCheck walked = CheckLinksOnPath(path, true, &resolved);
  if (!walked.Ok()) return Fail(check, walked);
  // Not waiting on a FIFO put in the file's place; only a regular file is read.
  const int fd = OpenResolved(resolved, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Fail(check, Refused(PathCheck::kSystem, errno, resolved));
  struct stat st, folder;
  int error = 0;
  if (::fstat(fd, &st) != 0)
    error = errno;
  else if (!S_ISREG(st.st_mode))
    error = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
  else if (::stat(ParentOf(resolved).c_str(), &folder) != 0)
    error = errno;
  if (error != 0) {
    ::close(fd);
    return Fail(check, Refused(PathCheck::kSystem, error, resolved));
  }
  if (SharedFolder(folder) && !OwnOrRoot(st.st_uid)) {
    ::close(fd);
    return Fail(check, Refused(PathCheck::kForeignFile, EPERM, resolved, st.st_uid));
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  file->Adopt(fd);
  return true;
}

bool OpenAppendOwnFile(const char16_t* path, File* file, PathCheck* check) {
  if (check) *check = PathCheck();
  if (!file) return Fail(check, Refused(PathCheck::kSystem, EINVAL, ""));
  file->Close();
  std::string resolved;
  const PathCheck walked = CheckLinksOnPath(path, true, &resolved);
  if (!walked.Ok()) return Fail(check, walked);
  const int fd = OpenResolved(resolved, O_RDWR | O_APPEND | O_CREAT, 0666);
  if (fd < 0) return Fail(check, Refused(PathCheck::kSystem, errno, resolved));
  file->Adopt(fd);
  return true;
}

}  // namespace plat
