#include "platform/Find.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace plat {

namespace {


bool HasWildcard(WStringView s) {
  return s.find(u'*') != WStringView::npos || s.find(u'?') != WStringView::npos;
}

// "*" matches any run (also an empty one), "?" exactly one character. Linear-time greedy match
// with a single backtrack point: the last "*" seen.
bool MatchRange(WStringView pattern, WStringView name, bool foldCase) {
  size_t p = 0, n = 0;
  size_t starP = WStringView::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
      continue;
    }
    if (p < pattern.size()) {
      const char16_t pc = pattern[p];
      const char16_t nc = name[n];
      if (pc == u'?' || pc == nc || (foldCase && FoldAscii(pc) == FoldAscii(nc))) {
        ++p;
        ++n;
        continue;
      }
    }
    if (starP == WStringView::npos) return false;
    p = starP + 1;
    n = ++starN;
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

FileTime WriteTimeOf(const struct stat& st) {
  return FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

void Fill(const WString& name, const struct stat& st, FindData* out) {
  uint32_t attr = 0;
  const bool dir = S_ISDIR(st.st_mode);
  if (dir) attr |= kAttrDirectory;
  if ((st.st_mode & S_IWUSR) == 0) attr |= kAttrReadOnly;
  if (!name.empty() && name[0] == u'.' && name != u"." && name != u"..") attr |= kAttrHidden;
  out->name = name;
  out->attributes = attr ? attr : kAttrNormal;
  out->size = dir ? 0 : static_cast<uint64_t>(st.st_size);
  out->writeTime = WriteTimeOf(st);
  out->identity.device = static_cast<uint64_t>(st.st_dev);
  out->identity.inode = static_cast<uint64_t>(st.st_ino);
  out->regular = S_ISREG(st.st_mode);
}

// Status of an entry: the file a link points to, or the link itself when it points nowhere.
bool StatAt(int dirFd, const char* name, struct stat* st) {
  return ::fstatat(dirFd, name, st, 0) == 0 || ::fstatat(dirFd, name, st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Opens a folder for listing. A path longer than the system takes in one call (4096 bytes) is
// walked one component at a time, so that deep trees are listed too; their files are then
// found, and a file whose own path is too long for the system is reported as such when it is
// opened, rather than the whole folder being passed over without a word.
DIR* OpenFolder(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir || errno != ENAMETOOLONG) return dir;
  int fd = ::open(folder[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  size_t at = 0;
  while (fd >= 0 && at < folder.size()) {
    const size_t slash = folder.find('/', at);
    const size_t end = slash == std::string::npos ? folder.size() : slash;
    if (end > at) {
      const std::string part = folder.substr(at, end - at);
      const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
    }
    at = end + 1;
  }
  if (fd < 0) return nullptr;
  dir = ::fdopendir(fd);
  if (!dir) ::close(fd);
  return dir;
}

}  // namespace

bool WildcardMatch(const char16_t* pattern, const char16_t* name, bool foldCase) {
  if (!pattern || !name) return false;
  const WStringView p(pattern), n(name);
  if (MatchRange(p, n, foldCase)) return true;
  // As on Windows, a pattern ending in ".*" also matches names without that extension part:
  // "*.*" lists every entry and "name.*" finds "name".
  if (p.size() >= 2 && p.substr(p.size() - 2) == u".*") return MatchRange(p.substr(0, p.size() - 2), n, foldCase);
  return false;
}

struct FindHandle::State {
  DIR* dir = nullptr;
  WString pattern;
  int dots = 0;  // how many of "." and ".." have been offered

  ~State() {
    if (dir) ::closedir(dir);
  }
};

FindHandle::FindHandle() = default;
FindHandle::~FindHandle() { Close(); }

void FindHandle::Close() { state_.reset(); }

bool FindHandle::First(const char16_t* pattern, FindData* out) {
  Close();
  if (!pattern || !pattern[0] || !out) return false;
  const std::string sys = ToSystemPath(pattern);
  const size_t slash = sys.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : sys.substr(0, slash));
  const std::string namePart = slash == std::string::npos ? sys : sys.substr(slash + 1);
  // A trailing separator names no entry, as on Windows.
  if (namePart.empty()) return false;
  const WString nameW = FromSystemPath(namePart);

  if (!HasWildcard(nameW)) {
    struct stat st;
    if (::stat(sys.c_str(), &st) != 0 && ::lstat(sys.c_str(), &st) != 0) return false;
    Fill(nameW, st, out);
    return true;  // no state: Next finds nothing more
  }

  DIR* dir = OpenFolder(folder);
  if (!dir) return false;
  auto state = std::make_unique<State>();
  state->dir = dir;
  state->pattern = nameW;
  state_ = std::move(state);
  if (Next(out)) return true;
  Close();
  return false;
}

bool FindHandle::Next(FindData* out) {
  if (!state_ || !out) return false;
  State& s = *state_;
  const int dirFd = ::dirfd(s.dir);
  // "." and ".." come first, as the Windows search gives them, whatever order readdir uses.
  while (s.dots < 2) {
    const char* dotName = s.dots == 0 ? "." : "..";
    ++s.dots;
    const WString w = FromUtf8(dotName);
    struct stat st;
    if (WildcardMatch(s.pattern.c_str(), w.c_str(), true) && StatAt(dirFd, dotName, &st)) {
      Fill(w, st, out);
      return true;
    }
  }
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(s.dir);
    if (!e) return false;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    const std::string_view raw(e->d_name);
    // Names that are not valid UTF-8 keep their bytes (FromSystemPath), so they name the same
    // entry again.
    const WString name = FromSystemPath(raw);
    if (!WildcardMatch(s.pattern.c_str(), name.c_str(), true)) continue;
    struct stat st;
    if (!StatAt(dirFd, e->d_name, &st)) continue;  // vanished meanwhile
    Fill(name, st, out);
    return true;
  }
}

}  // namespace plat
