// The find-files search: a breadth-first walk of the folders below a start folder.
#include "platform/FileSearch.h"

#include <deque>
#include <set>
#include <utility>

#include "platform/Find.h"
#include "platform/Wildcard.h"

namespace plat {

namespace {

// Adds a "/" only when folder lacks one at its end, so Join("dir", "a") gives "dir/a", Join("/",
// "a") gives "/a", and an empty folder gives "/a".
WString Join(const WString& folder, const WString& name) {
  WString path = folder;
  if (path.empty() || path.back() != u'/') path.push_back(u'/');
  return path + name;
}

}  // namespace

WString FoundFile::Path() const { return Join(folder, name); }

FileSearchEnd SearchFiles(const FileSearchOptions& options, const std::atomic<bool>& stop,
                          const std::function<void(FoundFile&&)>& found,
                          const std::function<void(const WString&)>& onFolder) {
  // The loop below drops trailing slashes but keeps a lone "/", so "dir//" becomes "dir" and "/"
  // stays "/".
  WString root = options.folder;
  while (root.size() > 1 && root.back() == u'/') root.pop_back();
  if (root.empty()) return FileSearchEnd::kNoFolder;
  const uint32_t attributes = GetFileAttributes(root.c_str());
  if (attributes == kInvalidAttributes || !(attributes & kAttrDirectory))
    return FileSearchEnd::kNoFolder;
  const WString filter = options.filter.empty() ? WString(u"*") : options.filter;

  // Every folder is listed once: the start folder counts as seen, and a folder met again
  // through a link (or through two links) is passed over.
  std::set<FileId> visited;
  FileId self;
  // When the start folder's identity cannot be read it is not marked seen, so a link leading back
  // to it would queue it again.
  if (GetFileId(root.c_str(), &self)) visited.insert(self);
  std::deque<WString> folders;
  folders.push_back(std::move(root));
  while (!folders.empty()) {
    // The stop flag is read here per folder and again per entry below.
    if (stop.load(std::memory_order_relaxed)) return FileSearchEnd::kStopped;
    const WString folder = std::move(folders.front());
    folders.pop_front();
    if (onFolder) onFolder(folder);
    FindHandle find;
    FindData entry;
    // An unlistable folder is passed over and the walk goes on with the next queued one.
    if (!find.First(Join(folder, u"*").c_str(), &entry)) continue;  // cannot be listed
    do {
      if (stop.load(std::memory_order_relaxed)) return FileSearchEnd::kStopped;
      const WString& name = entry.name;
      // "." and ".." name this folder and its parent; entering them would walk the tree again.
      if (name.empty() || name == u"." || name == u"..") continue;
      if (entry.attributes & kAttrDirectory) {
        if (!options.subfolders || name[0] == u'.') continue;
        // A folder reached by two paths is queued once, under the first path met.
        if (!visited.insert(entry.identity).second) continue;
        folders.push_back(Join(folder, name));
      } else if (entry.regular && MatchWildcardFilter(filter.c_str(), name.c_str())) {
        FoundFile file;
        file.folder = folder;
        file.name = name;
        file.size = entry.size;
        file.writeTime = entry.writeTime;
        // The callback receives and may keep the file; the local copy is left moved-from.
        found(std::move(file));
      }
    } while (find.Next(&entry));
  }
  // Reported even when some folders could not be listed.
  return FileSearchEnd::kDone;
}

}  // namespace plat
