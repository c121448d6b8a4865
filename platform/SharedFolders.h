// What other users leave in folders they may write: symbolic links and files that the running
// user must not follow, write through or take settings from.
//
// A folder is shared when users other than its owner may write into it: its group or everyone
// has write permission, whether it is sticky (a /tmp-like folder) or not (a team folder of mode
// 0777). In a shared folder, an entry that belongs to neither the running user (the effective
// user id) nor root may have been put there by someone else:
//   - such a symbolic link is not followed (stricter than the kernel's protected_symlinks rule,
//     and applied whatever that setting is): what it leads to is the other user's choice;
//   - such a file is not taken as the running user's own settings (a preset).
// The user's own links and files, root's, and anything in a folder only its owner may write are
// used as before.
//
// Called from any thread; the checks look at the file system as it is at the call. The opening
// functions act on the path the check resolved (every link expanded) and do not follow a link at
// its last component, so that a link put in place after the check is refused, not followed.
#pragma once
#include <cstdint>
#include <string>

#include "platform/File.h"
#include "platform/WString.h"

namespace plat {

// What a check found.
struct PathCheck {
  enum Kind : uint8_t {
    kOk,          // nothing stands in the way
    kForeignLink, // a link another user may have planted in a shared folder: not followed
    kForeignFile, // a file another user owns in a shared folder (OpenReadOwnFile only)
    kSystem,      // the system refused to look at a part of the path (error says why)
  };
  Kind kind = kOk;
  int error = 0;     // ELOOP for a link not followed, EPERM for a foreign file, else the system's
  WString at;        // the link, file or folder concerned
  uint32_t owner = 0;  // the owner of the link or file not used
  bool Ok() const { return kind == kOk; }
};

// Follows path as the system would, one component at a time (a relative path from the current
// folder), and checks every symbolic link on the way by the rule above; the last component is
// followed (and checked) only with followLast. A part that does not exist ends the walk: what is
// created there later is the running user's own. *resolved (may be null) receives the path with
// every link of the walk expanded.
PathCheck CheckLinksOnPath(const char16_t* path, bool followLast, std::string* resolved = nullptr);

// Opens an existing regular file for reading as the running user's own settings: the links on the
// way are checked as CheckLinksOnPath does (the file's own name included), and a file that neither
// the running user nor root owns, in a shared folder, is refused (kForeignFile, EPERM). The owner
// is taken from the descriptor that is read. False with *check (may be null) saying why; errno
// holds the error.
bool OpenReadOwnFile(const char16_t* path, File* file, PathCheck* check = nullptr);

// File::OpenAppend for a file the running user writes on its own behalf (the batch log): a link at
// its name or on the way that another user may have planted is not followed (ELOOP). False with
// *check (may be null) saying why; errno holds the error.
bool OpenAppendOwnFile(const char16_t* path, File* file, PathCheck* check = nullptr);

}  // namespace plat
