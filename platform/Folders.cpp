/*
 * Finds the per-user configuration folder and creates chains of folders. ApplicationDataFolder
 * takes an absolute $XDG_CONFIG_HOME, else appends ".config" to the home folder that HomeFolder
 * reads from $HOME or the password database; both results lose trailing slashes. CreateFolderChain
 * makes each prefix of a path in turn, shortest first.
 */
#include "platform/Folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace plat {

namespace {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  // getpwuid_r with a buffer of the size the system suggests: the home of the running user.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system suggests no size; that and any value above 1 MiB fall back to
  // 16384 bytes.
  if (size <= 0 || size > (1 << 20)) size = 16384;
  std::vector<char> buffer(static_cast<size_t>(size));
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/')
    return found->pw_dir;
  return std::string();
}

void TrimTrailingSeparators(std::string& s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
}

}  // namespace

WString ApplicationDataFolder() {
  // The XDG rules: a relative $XDG_CONFIG_HOME is invalid and ignored.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string folder;
  if (config && config[0] == '/') {
    folder = config;
  } else {
    folder = HomeFolder();
    if (folder.empty()) return WString();
    TrimTrailingSeparators(folder);
    // With a home of "/" this yields "/.config" rather than "//.config".
    folder += folder == "/" ? ".config" : "/.config";
  }
  TrimTrailingSeparators(folder);
  return FromSystemPath(folder);
}

bool CreateFolderChain(const std::string& systemPath) {
  if (systemPath.empty()) return false;
  size_t pos = 0;
  for (;;) {
    const size_t slash = systemPath.find('/', pos);
    // For "/a/b" the prefixes are "", "/a" and "/a/b"; the empty one, from the leading slash, is
    // skipped.
    const std::string part = systemPath.substr(0, slash);
    if (!part.empty()) {
      struct stat st;
      if (::stat(part.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return false;
      } else if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
        return false;
      }
    }
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  struct stat st;
  return ::stat(systemPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace plat
