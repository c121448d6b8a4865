/*
 * Prepares paths for the file system and tests them: MakeLongPath prefixes UNC paths and paths of
 * 260 or more characters, PathExists tries a search and then an attribute query on that path, and
 * two wrappers give exact reads and 32-bit seeks. Each MakeLongPath result goes to FreeLongPath
 * with the original, which deletes only a new copy.
 */
#include "core/foundation/FileHelpers.h"

#include <cstring>
#include <new>

#include "platform/Find.h"
#include "platform/WString.h"

namespace {
inline bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }
}  // namespace

const char16_t* MakeLongPath(const char16_t* path) {
  if (!path || !path[0]) return path;
  const size_t len = plat::WStrLen(path);
  const char16_t* prefix = nullptr;
  size_t skip = 0;
  // Paths already starting "\\?" or "\\." are left alone; skip drops the two leading backslashes,
  // so "\\srv\sh" becomes "\\?\UNC\srv\sh".
  if (path[0] == u'\\' && path[1] == u'\\' && path[2] != u'?' && path[2] != u'.') {
    prefix = u"\\\\?\\UNC\\";
    skip = 2;
  } else if (!IsSep(path[0]) && len >= 260) {
    prefix = u"\\\\?\\";
  } else {
    return path;
  }
  const size_t prefixLen = plat::WStrLen(prefix);
  char16_t* out = new (std::nothrow) char16_t[prefixLen + len - skip + 1];
  // On allocation failure the original path is used unchanged, and FreeLongPath then leaves it
  // alone.
  if (!out) return path;
  std::memcpy(out, prefix, prefixLen * sizeof(char16_t));
  std::memcpy(out + prefixLen, path + skip, (len - skip + 1) * sizeof(char16_t));
  return out;
}

void FreeLongPath(const char16_t* longPath, const char16_t* original) {
  if (longPath != original) delete[] longPath;
}

bool PathExists(const char16_t* path) {
  if (!path || !path[0]) return false;
  // "X:" names a drive; Linux has no drive letters, so no drive exists.
  if (path[1] == u':' && path[2] == 0 &&
      ((path[0] >= u'a' && path[0] <= u'z') || (path[0] >= u'A' && path[0] <= u'Z')))
    return false;
  const char16_t* longPath = MakeLongPath(path);
  plat::FindHandle find;
  plat::FindData data;
  bool found = find.First(longPath, &data);
  find.Close();
  // A search cannot name the root or a path ending in a separator; ask for its attributes.
  if (!found) found = plat::GetFileAttributes(longPath) != plat::kInvalidAttributes;
  FreeLongPath(longPath, path);
  return found;
}

bool ReadFileExact(plat::File& file, void* buffer, uint32_t n) {
  size_t got = 0;
  return file.Read(buffer, n, &got) && got == n;
}

int64_t SetFilePosition(plat::File& file, int64_t offset) {
  if (offset < 0 || offset > 0xFFFFFFFFll) return -1;
  const int64_t pos = file.Seek(offset, SEEK_SET);
  if (pos < 0 || pos > 0xFFFFFFFFll) return -1;
  return pos;
}
