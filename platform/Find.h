// Directory search with a wildcard, as find-first/next: "*" matches any run, "?" one character;
// "." and ".." are reported like the Windows search does. The other entries come in name order
// (capitals and small letters alike, then by UTF-16 unit), files and folders mixed, whatever
// order the file system keeps them in.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/File.h"
#include "platform/WString.h"

namespace plat {

struct FindData {
  WString name;          // the entry's name, without its folder
  uint32_t attributes;   // FileAttribute bits
  uint64_t size;
  FileTime writeTime;
  FileId identity;  // device and inode of what the entry names (links followed)
  bool regular = false;  // a regular file (links followed), not a folder, device, FIFO or socket
};

class FindHandle {
 public:
  FindHandle();
  ~FindHandle();
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  // pattern: a folder followed by "/" and a name pattern ("dir/*.jpg"), or a plain path (which
  // then finds just that entry when it exists). False when nothing matches.
  bool First(const char16_t* pattern, FindData* out);
  bool Next(FindData* out);
  void Close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Wildcard match of a name against a pattern of "*" and "?", folding ASCII case when asked.
bool WildcardMatch(const char16_t* pattern, const char16_t* name, bool foldCase);

}  // namespace plat
