// A search for files by name under a folder, for the find-files window: the regular files whose
// names match a wildcard filter, in the folder and (when asked) in every folder below it.
//
// Each real folder is listed at most once, known by its device and inode, so links that lead
// back up the tree or to a folder listed already add nothing and never make the search go round.
// Folders whose names start with "." are not entered, as the directory scan of the input page
// does not enter them. The search may run on any thread; it checks the stop flag before every
// entry and ends soon after the flag is set.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/File.h"
#include "platform/WString.h"

namespace plat {

struct FoundFile {
  WString folder;       // the folder it was found in, as the search built it (no trailing "/")
  WString name;         // the file's name
  uint64_t size = 0;    // bytes
  FileTime writeTime = 0;
  WString Path() const;  // folder + "/" + name
};

struct FileSearchOptions {
  WString folder;        // where to look; a trailing "/" is allowed
  WString filter;        // MatchWildcardFilter patterns; empty finds every file
  bool subfolders = false;
};

enum class FileSearchEnd {
  kDone,        // every folder was listed
  kStopped,     // the stop flag ended it
  kNoFolder,    // the folder does not exist or is not a folder
};

// Runs the search, calling found for each match in the order the folders are listed (the folder
// itself first, then the folders below it level by level). onFolder, when given, is called with
// each folder before it is listed (tests use it to hold a search at a known place).
FileSearchEnd SearchFiles(const FileSearchOptions& options, const std::atomic<bool>& stop,
                          const std::function<void(FoundFile&&)>& found,
                          const std::function<void(const WString&)>& onFolder = {});

}  // namespace plat
