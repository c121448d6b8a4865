#include "app/ui/FileHelpers.h"

#include <cstring>
#include <string>

#include "platform/WString.h"

namespace {

// Only "/" separates folders: "\\" and ":" are ordinary characters of Linux file names.
inline bool IsSeparator(char16_t c) { return c == u'/'; }

}  // namespace

bool CreateDirectoryPath(const char16_t* path) {
  if (!path || !path[0]) return false;
  const char16_t* longPath = MakeLongPath(path);
  const plat::WString full(longPath);
  FreeLongPath(longPath, path);

  // The leading part is copied as it is, never created: the long-path prefix (for "\\\\?\\UNC\\"
  // also the server and the share, which "\\" separates in that form) or the root.
  size_t start = 0;
  if (full.compare(0, 4, u"\\\\?\\") == 0) {
    start = 4;
    if (full.compare(4, 4, u"UNC\\") == 0) {
      start = 8;
      // The server and the share are not folders that can be made.
      for (int component = 0; component < 2 && start < full.size(); ++component) {
        while (start < full.size() && full[start] != u'\\' && !IsSeparator(full[start])) ++start;
        if (start < full.size()) ++start;
      }
    }
  } else if (IsSeparator(full[0])) {
    start = 1;
  }

  plat::WString part = full.substr(0, start);
  for (size_t i = start; i <= full.size(); ++i) {
    if (i == full.size() || IsSeparator(full[i])) {
      // Looked up as a path: a folder named like a drive ("C:") is an ordinary folder here.
      if (part.size() > start &&
          plat::GetFileAttributes(part.c_str()) == plat::kInvalidAttributes &&
          !plat::CreateDirectory(part.c_str()))
        return false;
    }
    if (i < full.size()) part.push_back(full[i]);
  }
  return true;
}

void SplitFileName(const char16_t* path, const char16_t** name, const char16_t** extension) {
  if (!path) {
    if (name) *name = nullptr;
    if (extension) *extension = nullptr;
    return;
  }
  const size_t len = plat::WStrLen(path);
  const char16_t* end = path + len;
  const char16_t* afterSeparator = path;
  for (const char16_t* p = path; p < end; ++p)
    if (IsSeparator(*p)) afterSeparator = p + 1;

  const char16_t* ext = end;
  for (const char16_t* p = end; p > afterSeparator;) {
    --p;
    if (*p == u'.') {
      if (p != path) ext = p;
      break;
    }
  }
  const char16_t* nameStart = afterSeparator;
  // ".." is a folder name, not an empty name with the extension ".".
  if (end - nameStart == 2 && nameStart[0] == u'.' && nameStart[1] == u'.') ext = end;
  if (name) *name = nameStart;
  if (extension) *extension = ext;
}

bool WriteLine(plat::File& file, const char* text) {
  if (text) file.Write(text, std::strlen(text));
  file.Write("\r\n", 2);
  return true;
}
