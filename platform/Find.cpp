#include "platform/Find.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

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

// The capital of a UTF-16 unit, for listing names in order: ASCII, Latin-1, Latin Extended-A,
// Greek and Cyrillic letters; every other unit stands for itself. A fixed table rather than the
// C library's locale, so that a folder lists in the same order on every machine.
char16_t UpcaseUnit(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 0x20);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // Pairs of capital and small letter; the capital is even in these runs, odd in the others.
    const bool evenCapital = (c <= 0x137 && c != 0x130 && c != 0x131) || (c >= 0x14A && c <= 0x177);
    const bool oddCapital = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (evenCapital && (c & 1)) return char16_t(c - 1);
    if (oddCapital && !(c & 1)) return char16_t(c - 1);
    return c;
  }
  if ((c >= 0x3B1 && c <= 0x3C1) || (c >= 0x3C3 && c <= 0x3CB)) return char16_t(c - 0x20);
  if (c == 0x3C2) return 0x3A3;  // final sigma
  if (c >= 0x430 && c <= 0x44F) return char16_t(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return char16_t(c - 0x50);
  return c;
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

bool NameLess(WStringView a, WStringView b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = UpcaseUnit(a[i]), y = UpcaseUnit(b[i]);
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;  // names that differ only in case: capitals first, so the order stays fixed
}

struct FindHandle::State {
  DIR* dir = nullptr;
  WString pattern;
  int dots = 0;  // how many of "." and ".." have been offered
  // The matching names of the folder in name order, read when the search starts, and how many
  // have been offered.
  struct Entry {
    std::string raw;
    WString name;
  };
  std::vector<Entry> entries;
  size_t next = 0;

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
  // The folder is read whole and listed by name, as the Windows file system lists a folder, so
  // that the order does not depend on the file system's hashing or on the machine.
  for (;;) {
    const dirent* e = ::readdir(dir);
    if (!e) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // Names that are not valid UTF-8 keep their bytes (FromSystemPath), so they name the same
    // entry again.
    WString name = FromSystemPath(e->d_name);
    if (!WildcardMatch(nameW.c_str(), name.c_str(), true)) continue;
    state->entries.push_back({e->d_name, std::move(name)});
  }
  std::sort(state->entries.begin(), state->entries.end(),
            [](const State::Entry& a, const State::Entry& b) { return NameLess(a.name, b.name); });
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
  while (s.next < s.entries.size()) {
    State::Entry& e = s.entries[s.next++];
    struct stat st;
    if (!StatAt(dirFd, e.raw.c_str(), &st)) continue;  // vanished meanwhile
    Fill(e.name, st, out);
    // Offered once: the memory of a large folder is given back as it is listed.
    WString().swap(e.name);
    std::string().swap(e.raw);
    return true;
  }
  return false;
}

}  // namespace plat
