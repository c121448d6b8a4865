// The find-files window: the layer's own stand-in for the desktop's file search, which the shell
// verb "find" opens (ShellExecuteW). It searches a folder, and on request every folder below it,
// for regular files whose names match a wildcard filter (platform/Wildcard.h), on a thread of its
// own; the results fill the list in batches while the search runs, and "Stop" or closing the
// window ends it. "Add" hands the selected results to the owner window as files dropped on it
// (WM_DROPFILES), so they take the same way into the program as a drag and drop.
//
// The window is modeless: the windows behind it stay usable. One is open at a time; opening it
// again brings the open one forward. UI thread only.
#pragma once
#include <atomic>
#include <functional>

#include "platform/WString.h"
#include "platform/ui/Win32.h"

namespace plat::ui {

// Controls of the window.
inline constexpr int kFindFolderId = 1201;     // edit: the folder to search
inline constexpr int kFindBrowseId = 1202;     // "...": the folder chooser
inline constexpr int kFindPatternId = 1203;    // edit: the name filter
inline constexpr int kFindSubfoldersId = 1204; // check box "Include subfolders"
inline constexpr int kFindStartId = 1205;      // "Find"
inline constexpr int kFindStopId = 1206;       // "Stop"
inline constexpr int kFindStatusId = 1207;     // static: what the search has done
inline constexpr int kFindResultsId = 1208;    // list view: name, folder, size, modified
inline constexpr int kFindAddId = 1209;        // "Add"
// IDCANCEL is "Close".

// Opens the window over owner (which receives "Add" as dropped files when it accepts dropped
// files; without such an owner "Add" stays disabled) with the folder field set to folder, or to
// the home folder when folder is null or empty. Returns the window, or null without the toolkit.
HWND OpenFindFilesWindow(HWND owner, const char16_t* folder);
// The open find-files window, or null.
HWND FindFilesWindow();

// For tests: called on the search's thread with each folder before it is listed, and the
// search's stop flag (set by "Stop" and by closing the window). An empty hook removes it.
using FindFilesFolderHook = std::function<void(const WString& folder, const std::atomic<bool>& stop)>;
void SetFindFilesFolderHook(FindFilesFolderHook hook);
// For tests: processes events until the window's search has ended and its results are on the
// list (at once when none runs); false when maxMs passed first or the window is gone.
bool WaitForFindFilesSearch(HWND window, int maxMs = 120000);

}  // namespace plat::ui
