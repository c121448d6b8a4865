// Temporary folders of the test programs: $TMPDIR/calvix-<tag>.XXXXXX. The process that makes
// one holds a shared lock on the file beside it, <folder>.lock, for as long as the folder lives
// (not on the folder itself, which the program under test locks around its commits); the lock
// goes with the process, so a folder whose lock nobody holds belongs to a test program killed
// midway, which never reached its clean-up. The first folder a process makes sweeps away every
// such orphan.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

namespace tst {

inline std::string TempBase() {
  const char* base = std::getenv("TMPDIR");
  return base && base[0] ? base : "/tmp";
}

// The lock descriptors of this process's folders, by path.
struct TempFolderLocks {
  std::mutex mutex;
  std::map<std::string, int> held;
};
inline TempFolderLocks& Locks() {
  static TempFolderLocks* locks = new TempFolderLocks;  // outlives every static fixture
  return *locks;
}

// Whether a name is of the scheme: "calvix-", a tag, ".", six characters.
inline bool IsTempFolderName(const std::string& name) {
  return name.rfind("calvix-", 0) == 0 && name.size() > 14 && name[name.size() - 7] == '.';
}

// Removes a folder and everything in it, read-only entries included, and lets go of its lock.
inline void RemoveTempFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  if (folder.empty()) return;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  // Another program's sweep may be removing the same orphan: entries it takes first end this
  // pass early, so the folder is removed again until it is gone.
  for (int pass = 0; pass < 3 && fs::exists(folder, ec); ++pass) fs::remove_all(folder, ec);
  ::unlink((folder + ".lock").c_str());
  std::lock_guard<std::mutex> hold(Locks().mutex);
  auto found = Locks().held.find(folder);
  if (found != Locks().held.end()) {
    ::close(found->second);
    Locks().held.erase(found);
  }
}

// Removes the folders of the scheme that no live process locks.
inline void SweepOrphanedTempFolders() {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (auto it = fs::directory_iterator(TempBase(), ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!IsTempFolderName(it->path().filename().string())) continue;
    std::error_code isDir;
    if (!it->is_directory(isDir)) continue;
    const std::string path = it->path().string();
    // A folder of the scheme always has its lock file; one without it lost it to a sweep.
    const int fd = ::open((path + ".lock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const bool orphan = fd < 0 ? errno == ENOENT : ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (orphan) {
      RemoveTempFolder(path);
    } else if (fd >= 0) {
      // Held by its owner's shared lock, or by another program's sweep that is removing the
      // folder. A shared lock waits out only the latter, so the sweep returns with an orphan
      // gone, whichever program removed it.
      ::flock(fd, LOCK_SH);
    }
    if (fd >= 0) ::close(fd);
  }
}

// A new, empty folder, locked by this process; empty string when none could be made.
inline std::string MakeTempFolder(const std::string& tag) {
  static std::once_flag swept;
  std::call_once(swept, SweepOrphanedTempFolders);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Made under a name outside the scheme, locked, then given its name: a sweep never sees a
    // folder of the scheme before its lock is held.
    std::string pattern = TempBase() + "/calvix-" + tag + "~XXXXXX";
    if (!::mkdtemp(pattern.data())) return {};
    std::string folder = pattern;
    folder[folder.size() - 7] = '.';
    const std::string lock = folder + ".lock";
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_SH | LOCK_NB) != 0 ||
        ::renameat2(AT_FDCWD, pattern.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) != 0) {
      if (fd >= 0) {
        ::close(fd);
        ::unlink(lock.c_str());
      }
      ::rmdir(pattern.c_str());
      continue;
    }
    std::lock_guard<std::mutex> hold(Locks().mutex);
    Locks().held[folder] = fd;
    return folder;
  }
  return {};
}

}  // namespace tst
