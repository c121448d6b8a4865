#include "app/ProgramPath.h"

#include <cstring>

char16_t g_szProgramPath[kPathLength] = {};
int g_iProgramFolderEnd = 0;

void SetProgramPath(const char16_t* path) {
  // Linux names have no short forms: the long form of a path is the path itself. A path longer
  // than the buffer is cut so that the buffer always ends with its terminator.
  size_t n = path ? plat::WStrLen(path) : 0;
  if (n > static_cast<size_t>(kPathLength) - 1) n = static_cast<size_t>(kPathLength) - 1;
  if (n) std::memcpy(g_szProgramPath, path, n * sizeof(char16_t));
  g_szProgramPath[n] = 0;
  // Linux has no drive letters, and "\" is a character of names: only "/" ends the folder.
  int end = static_cast<int>(n);
  while (end > 0 && g_szProgramPath[end - 1] != u'/') --end;
  g_iProgramFolderEnd = end;
}

plat::WString ProgramFolder() {
  if (g_iProgramFolderEnd <= 0) return {};
  return plat::WString(g_szProgramPath, static_cast<size_t>(g_iProgramFolderEnd));
}
