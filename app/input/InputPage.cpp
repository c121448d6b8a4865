// The input-files page, the add-directory dialog with its scan and filter, and the
// pattern-renaming dialog.
#include "app/input/InputPage.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "app/AppServices.h"
#include "app/FailureText.h"
#include "app/Settings.h"
#include "app/input/InputList.h"
#include "app/ui/FileHelpers.h"
#include "app/ui/UiKit.h"
#include "platform/File.h"
#include "platform/Find.h"

namespace {

// Statics that carry no id of their own in the design get ids of their own here, so that no two
// controls of a dialog share one.
constexpr int kTitleIconId = 418;
// These ids continue the series begun by kTitleIconId; each must differ from every other control
// id in the same dialog, since the dialog procedures look controls up by id.
constexpr int kAddFilesIconId = 419;
constexpr int kAddDirIconId = 431;
constexpr int kRemoveIconId = 432;
constexpr int kClearIconId = 433;
constexpr int kFindIconId = 434;
constexpr int kAboutIconId = 435;
constexpr int kDragIconId = 436;
constexpr int kClickIconId = 437;
constexpr int kAddDirLabelId = 756;
constexpr int kRenameInputLabelId = 844;
constexpr int kRenameOutputLabelId = 845;
constexpr int kRenameHelpId = 846;

// Each icon sits 12 units left of the button it belongs to (icon x 7, button x 19, next icon x
// 67), and the buttons step by 60 units across the 346-unit width of the list view.
const DialogItem kPageItems[] = {
    {kTitleIconId, CtlKind::Icon, nullptr, 7, 3, 10, 10, 0, 18},
    {kInputTitleId, CtlKind::Static, u"Input files:", 20, 5, 120, 9, SS_NOPREFIX},
    {kInputCountLabelId, CtlKind::Static, u"", 220, 5, 133, 9, SS_RIGHT | SS_NOPREFIX},
    {kInputListViewId, CtlKind::ListView, u"File list", 7, 16, 346, 124,
     WS_TABSTOP | LVS_SHOWSELALWAYS},
    {kAddFilesIconId, CtlKind::Icon, nullptr, 7, 147, 10, 10, 0, 10},
    {kAddFilesButtonId, CtlKind::PushButton, u"Add files...", 19, 145, 45, 14, WS_TABSTOP},
    {kAddDirIconId, CtlKind::Icon, nullptr, 67, 147, 10, 10, 0, 11},
    {kAddDirButtonId, CtlKind::PushButton, u"Add dir...", 79, 145, 45, 14, WS_TABSTOP},
    {kRemoveIconId, CtlKind::Icon, nullptr, 127, 147, 10, 10, 0, 12},
    {kRemoveButtonId, CtlKind::PushButton, u"Remove", 139, 145, 45, 14, WS_TABSTOP},
    {kClearIconId, CtlKind::Icon, nullptr, 187, 147, 10, 10, 0, 13},
    {kClearAllButtonId, CtlKind::PushButton, u"Clear all", 199, 145, 45, 14, WS_TABSTOP},
    {kFindIconId, CtlKind::Icon, nullptr, 247, 147, 10, 10, 0, 14},
    {kFindFilesButtonId, CtlKind::PushButton, u"Find files...", 259, 145, 45, 14, WS_TABSTOP},
    {kAboutIconId, CtlKind::Icon, nullptr, 307, 147, 10, 10, 0, 15},
    {kAboutButtonId, CtlKind::PushButton, u"About", 319, 145, 34, 14, WS_TABSTOP},
    {kDragIconId, CtlKind::Icon, nullptr, 7, 167, 10, 10, 0, 16},
    {kDragHintId, CtlKind::Static, u"You can also drag'n'drop files from the Windows Explorer.",
     20, 166, 150, 18, SS_NOPREFIX},
    {kClickIconId, CtlKind::Icon, nullptr, 180, 167, 10, 10, 0, 17},
    {kClickHintId, CtlKind::Static,
     u"Right click file for more commands.\nDouble click for file info && options.", 193, 166,
     160, 18, 0},
};

// WS_EX_ACCEPTFILES together with DragAcceptFiles in WM_INITDIALOG lets the page receive
// WM_DROPFILES; the item count comes from the array size, so adding an item needs no count change
// here.
const DialogTemplate kPageTemplate = {
    kInputFilesPageId, u"Select input files", 360, 188, 0, WS_EX_ACCEPTFILES, nullptr, 8, 0,
    kPageItems, static_cast<int>(sizeof kPageItems / sizeof kPageItems[0]),
};

// The OK and Cancel items use IDOK and IDCANCEL, which AddDirectoryDlgProc answers with
// EndDialog(1) and EndDialog(0); ScanDirectory treats only 1 as consent.
const DialogItem kAddDirItems[] = {
    {kAddDirLabelId, CtlKind::Static, u"Add all image files found in the following directory:", 7,
     7, 253, 9, SS_NOPREFIX},
    {kAddDirFolderId, CtlKind::Edit, u"", 7, 18, 230, 13, WS_TABSTOP | ES_AUTOHSCROLL},
    {kAddDirBrowseId, CtlKind::PushButton, u"...", 240, 18, 20, 13, WS_TABSTOP},
    {kAddDirRecurseId, CtlKind::CheckBox, u"Recursively scan all sub-directories", 7, 37, 253, 10,
     WS_TABSTOP},
    {kAddDirUseFilterId, CtlKind::CheckBox, u"Use file filter to add specific files only:", 7, 52,
     165, 10, WS_TABSTOP},
    {kAddDirFilterId, CtlKind::Edit, u"", 175, 50, 85, 13, WS_TABSTOP | ES_AUTOHSCROLL},
    {kAddDirHelpId, CtlKind::Static,
     u"Use * for any string, ? for any char, and ; to separate multiple filter strings. Here's an "
     u"example:  fun*.jpg; ????.gif",
     7, 68, 253, 18, SS_NOPREFIX},
    {IDOK, CtlKind::DefPushButton, u"Continue", 150, 92, 55, 14, WS_TABSTOP},
    {IDCANCEL, CtlKind::PushButton, u"Cancel", 208, 92, 52, 14, WS_TABSTOP},
};

const DialogTemplate kAddDirTemplate = {
    kAddDirectoryDialogId, u"Add directory - Calvix v5.1", 267, 113,
    WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER, 0, nullptr, 8, 0, kAddDirItems,
    static_cast<int>(sizeof kAddDirItems / sizeof kAddDirItems[0]),
};

// As with the add-directory dialog, IDOK returns 1 and IDCANCEL 0, and PatternRenameFiles applies
// the renaming only on 1.
const DialogItem kRenameItems[] = {
    {kRenameInputLabelId, CtlKind::Static, u"Input file name pattern:", 7, 8, 110, 9, SS_NOPREFIX},
    {kRenameInputId, CtlKind::Edit, u"", 120, 6, 130, 13, WS_TABSTOP | ES_AUTOHSCROLL},
    {kRenameOutputLabelId, CtlKind::Static, u"Output file name pattern:", 7, 25, 110, 9,
     SS_NOPREFIX},
    {kRenameOutputId, CtlKind::Edit, u"", 120, 23, 130, 13, WS_TABSTOP | ES_AUTOHSCROLL},
    {kRenameHelpId, CtlKind::Static,
     u"Use * and ? wildcards plus alphanumerals for pattern matching.\nNote: File exensions are "
     u"not included!",
     7, 42, 243, 18, SS_NOPREFIX},
    {kRenameSelectedId, CtlKind::CheckBox, u"Only rename selected files", 7, 64, 120, 10,
     WS_TABSTOP},
    {kRenameCaseId, CtlKind::CheckBox, u"Case sensitive pattern", 130, 64, 120, 10, WS_TABSTOP},
    {IDOK, CtlKind::DefPushButton, u"Rename!", 140, 82, 55, 14, WS_TABSTOP},
    {IDCANCEL, CtlKind::PushButton, u"Cancel", 198, 82, 52, 14, WS_TABSTOP},
};

const DialogTemplate kRenameTemplate = {
    kPatternRenameDialogId, u"Pattern renaming of output files", 257, 103,
    WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER, 0, nullptr, 8, 0, kRenameItems,
    static_cast<int>(sizeof kRenameItems / sizeof kRenameItems[0]),
};

// Caption of the message boxes the add-directory dialog shows when its folder is refused.
constexpr const char16_t* kProductTitle = u"Calvix v5.1";

// A wait cursor for the lifetime of the object.
class WaitCursor {
 public:
  // SetCursor returns the cursor it replaces, which is kept so the destructor can put it back.
  WaitCursor() : previous_(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}
  // When there was no earlier cursor, the arrow is set instead, so the wait cursor is never left
  // in place.
  ~WaitCursor() { SetCursor(previous_ ? previous_ : LoadCursorW(nullptr, IDC_ARROW)); }
  // Copying is deleted so that only one destructor restores the cursor.
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  HCURSOR previous_;
};

bool IsDirectory(const char16_t* path) {
  const uint32_t attributes = plat::GetFileAttributes(path);
  // A path whose attributes cannot be read (missing, or access refused) counts as no directory,
  // just like a plain file.
  return attributes != plat::kInvalidAttributes && (attributes & plat::kAttrDirectory);
}

// Removes one trailing separator, never the root's.
void TrimSeparator(char16_t* path) {
  const size_t n = plat::WStrLen(path);
  // The n > 1 test keeps a lone "/" intact; "pics/" becomes "pics", while "pics//" loses only its
  // last separator and stays "pics/".
  if (n > 1 && (path[n - 1] == u'/' || path[n - 1] == u'\\')) path[n - 1] = 0;
}

plat::WString JoinPath(const plat::WString& folder, const plat::WString& name) {
  plat::WString path = folder;
  // Only a forward slash counts as already present: "pics" plus "a.jpg" gives "pics/a.jpg", "/"
  // plus "a.jpg" gives "/a.jpg", and an empty folder gives "/a.jpg".
  if (path.empty() || path.back() != u'/') path.push_back(u'/');
  return path + name;
}

// Copies a dialog edit's text into a block field of capacity units.
void ReadEdit(HWND dlg, int id, char16_t* out, int capacity) {
  // Clearing first means a failed read leaves an empty string rather than old contents.
  out[0] = 0;
  GetDlgItemTextW(dlg, id, out, capacity);
  // The last unit is zeroed so the field is terminated even when the text filled the whole
  // capacity.
  out[capacity - 1] = 0;
}

}  // namespace

// ---- resources -------------------------------------------------------------------------------------

const DialogTemplate& InputFilesPageTemplate() { return kPageTemplate; }

void RegisterInputPageResources() {
  RegisterInputPageIcons();
  RegisterDialogTemplate(&kPageTemplate);
  RegisterDialogTemplate(&kAddDirTemplate);
  RegisterDialogTemplate(&kRenameTemplate);
}

// ---- directory scan -------------------------------------------------------------------------------

void BatchConverter::ScanDirectory(const char16_t* folder, AddDirectoryBlock* block) {
  plat::WString root;
  // With no folder given, the user is asked; a null block falls back to the converter's own
  // addDir, so the last folder, recursion, and filter settings reappear the next time the dialog
  // opens.
  if (!folder) {
    if (!block) block = &addDir;
    // DialogBoxIndirectParamW returns 1 only after OK passed the dialog's checks; cancel, close,
    // and a failure to create the dialog all return something else, and nothing is scanned.
    if (DialogBoxIndirectParamW(nullptr, &kAddDirTemplate, sheet, AddDirectoryDlgProc,
                                reinterpret_cast<LPARAM>(block)) != 1)
      return;
    TrimSeparator(block->folder);
    root = block->folder;
  } else {
    // A folder passed in (as from a drop) is used as given, and a null block here makes ScanFolder
    // recurse into every subfolder and add every file.
    root = folder;
  }
  if (root.empty()) return;
  WaitCursor wait;
  // Each real folder is listed once: links that lead to a folder listed already (several links
  // to one folder, or a link back up the tree) add nothing more.
  std::set<plat::FileId> visited;
  plat::FileId self;
  // The root's own identity is marked first, so a link inside the tree that leads back to the root
  // is not scanned a second time; if the identity cannot be read, the root is not marked.
  if (plat::GetFileId(root.c_str(), &self)) visited.insert(self);
  ScanFolder(root, block, &visited);
}

void BatchConverter::ScanFolder(const plat::WString& folder, const AddDirectoryBlock* block,
                                std::set<plat::FileId>* visited) {
  plat::FindHandle find;
  plat::FindData found;
  // A folder that can be listed yields "." at least, so a failure here is the system's refusal
  // (or the folder is gone since it was found, which is passed over).
  errno = 0;
  if (!find.First(JoinPath(folder, u"*.*").c_str(), &found)) {
    RejectUnlistedFolder(folder, errno);
    return;
  }
  do {
    const plat::WString& name = found.name;
    // "." and ".." would lead back to this folder and its parent, and an empty name would only
    // repeat the folder path.
    if (name.empty() || name == u"." || name == u"..") continue;
    const plat::WString path = JoinPath(folder, name);
    if (found.attributes & plat::kAttrDirectory) {
      // Folders whose names start with a dot are always skipped, and subfolders are entered only
      // when there is no block or its recurse flag is set.
      if (name[0] == u'.' || (block && !block->recurse)) continue;
      // set::insert reports false for an identity already present, so each real folder is scanned
      // at most once per scan.
      if (!visited->insert(found.identity).second) continue;
      ScanFolder(path, block, visited);
    } else if (!block || !block->useFilter || MatchWildcardFilter(block->filter, name.c_str())) {
      // Files met by a scan are passed as unnamed, so AddOrReject lists their failure only when
      // the system refused them.
      AddOrReject(path.c_str(), false);
    }
  } while (find.Next(&found));
}

namespace {

// Whether a file that could not be added failed for a fault of the system's (no permission, a
// path longer than the system allows, an input/output error), which the user has to hear of even
// when a scan met the file; a file that is no picture, not a regular file (a FIFO, a device) or
// gone since the folder was listed is what a scan passes over.
bool IsSystemRefusal(int error) {
  // Only these errno values count as the system's refusal; any other value, zero included, makes
  // the failure one that a scan passes over.
  switch (error) {
    case EACCES: case EPERM: case ENAMETOOLONG: case EIO: case ELOOP: case EMFILE: case ENFILE:
      return true;
    default:
      return false;
  }
}

bool IsSystemReadFailure(EngineResult r, const char16_t* path) {
  // A read error always counts as the system's; an open error is checked further below, and every
  // other result never does.
  if (r == RG_E_READ) return true;
  if (r != RG_E_OPEN) return false;
  plat::File probe;
  // The file is opened once more only to learn the errno of the failure; if this second open
  // succeeds, the failure is not counted as the system's.
  return !probe.OpenRead(path) && IsSystemRefusal(errno);
}

}  // namespace

void BatchConverter::RejectUnlistedFolder(const plat::WString& folder, int error) {
  // The pictures in it are left out: the user hears of the folder as of a picture that cannot
  // be opened, with the system's reason.
  if (!IsSystemRefusal(error)) return;
  RejectedInput item;
  item.path = folder;
  item.result = RG_E_OPEN;
  item.text = FailureText(GetErrorText(RG_E_OPEN), folder.c_str(), plat::SystemErrorText(error));
  // Marked as named so the folder is reported like a file the user picked, though a scan found it.
  item.named = true;
  rejected.push_back(std::move(item));
}

void BatchConverter::AddOrReject(const char16_t* path, bool named) {
  const EngineResult r = AddInputFile(path, false);
  // Successfully added files leave no record; only failures go to the rejected list.
  if (Succeeded(r)) return;
  RejectedInput item;
  // A null path is stored as an empty string so the record never holds a null.
  item.path = path ? path : u"";
  item.result = r;
  item.text = ReadFailureText(r, path);
  // A failure is reported when the caller named the file itself, or when the system refused to
  // read it even though a scan found it.
  item.named = named || IsSystemReadFailure(r, path);
  rejected.push_back(std::move(item));
}

// ---- add files --------------------------------------------------------------------------------------

void BatchConverter::ShowAddFilesDialog() {
  // One buffer receives the whole multiple selection: the folder followed by every chosen name.
  constexpr int kResultLength = 16640;
  std::vector<char16_t> result(kResultLength, 0);
  if (!g_RunFileAddDialog ||
      !g_RunFileAddDialog(sheet, result.data(), kResultLength, u"Add file - Calvix", true))
    return;
  // The last two units are zeroed so the list always ends with the double zero that AddChosenFiles
  // stops on, even if the dialog filled the buffer.
  result[kResultLength - 1] = 0;
  result[kResultLength - 2] = 0;
  AddChosenFiles(result.data());
}

void BatchConverter::AddChosenFiles(const char16_t* result) {
  if (!result || !*result) return;
  const char16_t* first = result;
  // names points just past the first string's terminator; when that unit is zero, only one string
  // was returned and it is the full path of a single file.
  const char16_t* names = first + plat::WStrLen(first) + 1;
  if (!*names) {
    AddInputFile(first, true);
    return;
  }
  plat::WString folder(first);
  // For "pics/\0a.jpg\0b.jpg\0\0" the trailing separator is removed first, giving "pics/a.jpg" and
  // "pics/b.jpg"; a lone "/" is kept, which gives "//a.jpg".
  if (folder.size() > 1 && (folder.back() == u'/' || folder.back() == u'\\')) folder.pop_back();
  for (const char16_t* name = names; *name; name += plat::WStrLen(name) + 1)
    AddInputFile((folder + u"/" + name).c_str(), true);
}

namespace {

// Where a search starts: the folder of the newest file on the list, else the add-directory
// dialog's folder; empty when there is neither (the search window then starts at home).
plat::WString CurrentInputFolder(const BatchConverter& c) {
  // Walks from the last entry down to index 0, so the most recently added file with a usable path
  // wins.
  for (int32_t i = c.count; i-- > 0;) {
    const InputFileEntry* e = c.GetEntry(i);
    if (!e || !e->sourcePath || !e->sourcePath[0]) continue;
    plat::WString folder(e->sourcePath);
    const size_t slash = folder.find_last_of(u'/');
    // A path without any '/' names no folder, so the next older entry is tried.
    if (slash == plat::WString::npos) continue;
    // A slash at index 0 keeps the root: "/a.jpg" gives "/", while "/pics/a.jpg" gives "/pics".
    folder.resize(slash == 0 ? 1 : slash);
    return folder;
  }
  return plat::WString(c.addDir.folder);
}

}  // namespace

void LaunchFindFiles(HWND owner) {
  // The "find" verb opens the platform layer's find-files window; its "Add" drops the chosen
  // files on the page, so they come in as dragged files do.
  const BatchConverter* c = InputPageConverter(owner);
  const plat::WString folder = c ? CurrentInputFolder(*c) : plat::WString();
  // ShellExecuteW reports success with a value above 32; 32 or less means the window could not be
  // opened, and an empty folder is passed as null.
  if (ShellExecuteW(owner, u"find", nullptr, nullptr, folder.empty() ? nullptr : folder.c_str(),
                    SW_SHOWNORMAL) <= 32)
    ShowAppMessage(nullptr, u"Couldn't launch the Explorer 'Find files' dialog");
}

// ---- pattern renaming -----------------------------------------------------------------------------

void BatchConverter::PatternRenameFiles() {
  // The dialog edits the converter's own rename block in place, so the patterns and check boxes
  // persist between uses; ApplyPatternRename reads them only after OK.
  if (DialogBoxIndirectParamW(nullptr, &kRenameTemplate, sheet, PatternRenameDlgProc,
                              reinterpret_cast<LPARAM>(&rename)) != 1)
    return;
  ApplyPatternRename();
}

INT_PTR PatternRenameDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Before WM_INITDIALOG stores the block, DWLP_USER holds zero, so messages arriving earlier see
  // a null block; every use below checks for that.
  auto* block = reinterpret_cast<PatternRenameBlock*>(GetWindowLongPtrW(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG:
      block = reinterpret_cast<PatternRenameBlock*>(lParam);
      SetWindowLongPtrW(dlg, DWLP_USER, lParam);
      SetDialogIcons(dlg, false);
      // The limit leaves one unit of each pattern field for its terminating zero.
      SendDlgItemMessageW(dlg, kRenameInputId, EM_LIMITTEXT, kRenamePatternLength - 1, 0);
      SendDlgItemMessageW(dlg, kRenameOutputId, EM_LIMITTEXT, kRenamePatternLength - 1, 0);
      if (block) {
        SetDlgItemTextW(dlg, kRenameInputId, block->inputPattern);
        SetDlgItemTextW(dlg, kRenameOutputId, block->outputPattern);
        CheckDlgButton(dlg, kRenameSelectedId, block->onlySelected ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(dlg, kRenameCaseId, block->caseSensitive ? BST_CHECKED : BST_UNCHECKED);
      }
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          // The block is written only on OK, so Cancel or closing the window leaves the earlier
          // patterns untouched.
          if (block) {
            ReadEdit(dlg, kRenameInputId, block->inputPattern, kRenamePatternLength);
            ReadEdit(dlg, kRenameOutputId, block->outputPattern, kRenamePatternLength);
            block->onlySelected = IsDlgButtonChecked(dlg, kRenameSelectedId) == BST_CHECKED;
            block->caseSensitive = IsDlgButtonChecked(dlg, kRenameCaseId) == BST_CHECKED;
          }
          EndDialog(dlg, 1);
          return TRUE;
        case IDCANCEL:
          EndDialog(dlg, 0);
          return TRUE;
        default:
          break;
      }
      break;
    // Closing the window counts as Cancel.
    case WM_CLOSE:
      EndDialog(dlg, 0);
      return TRUE;
    default:
      break;
  }
  // Every message not answered above goes to HandleCtlColor, whose return value becomes the
  // procedure's own.
  return HandleCtlColor(dlg, msg, wParam, lParam);
}

// ---- the add-directory dialog -------------------------------------------------------------------

INT_PTR AddDirectoryDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* block = reinterpret_cast<AddDirectoryBlock*>(GetWindowLongPtrW(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG:
      block = reinterpret_cast<AddDirectoryBlock*>(lParam);
      SetWindowLongPtrW(dlg, DWLP_USER, lParam);
      SetDialogIcons(dlg, false);
      // The folder limit leaves room for the terminator of block->folder; the filter limit does
      // the same for block->filter.
      SendDlgItemMessageW(dlg, kAddDirFolderId, EM_LIMITTEXT, kAddDirFolderLength - 1, 0);
      SendDlgItemMessageW(dlg, kAddDirFilterId, EM_LIMITTEXT, kAddDirFilterLength - 1, 0);
      if (block) {
        SetDlgItemTextW(dlg, kAddDirFolderId, block->folder);
        CheckDlgButton(dlg, kAddDirRecurseId, block->recurse ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(dlg, kAddDirUseFilterId, block->useFilter ? BST_CHECKED : BST_UNCHECKED);
        SetDlgItemTextW(dlg, kAddDirFilterId, block->filter);
        // The filter edit starts enabled only when the stored setting says the filter is used.
        EnableWindow(GetDlgItem(dlg, kAddDirFilterId), block->useFilter ? TRUE : FALSE);
      }
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kAddDirBrowseId: {
          // The browse dialog starts at the typed folder when there is one; its last argument
          // tells it whether the path holds anything.
          char16_t path[kPathLength] = {};
          ReadEdit(dlg, kAddDirFolderId, path, kPathLength);
          // A cancelled browse leaves the edit unchanged.
          if (BrowseForFolder(dlg, u"Please select a directory path to scan for image files", path,
                              path[0] != 0))
            SetDlgItemTextW(dlg, kAddDirFolderId, path);
          return TRUE;
        }
        case kAddDirUseFilterId:
          // Keeps the filter edit's enabled state in step with the check box each time it is
          // clicked.
          EnableWindow(GetDlgItem(dlg, kAddDirFilterId),
                       IsDlgButtonChecked(dlg, kAddDirUseFilterId) == BST_CHECKED);
          return TRUE;
        case IDOK: {
          char16_t folder[kAddDirFolderLength] = {};
          ReadEdit(dlg, kAddDirFolderId, folder, kAddDirFolderLength);
          // Both checks return without EndDialog, so the dialog stays open for the user to correct
          // the folder.
          if (!folder[0]) {
            ShowMessageBox(dlg, u"Please select a directory first!\n\nUse the [...] button to browse...",
                           kProductTitle, MB_OK | MB_ICONEXCLAMATION);
            return TRUE;
          }
          // A typed path that names a plain file or nothing at all is refused here, before any
          // scan starts.
          if (!IsDirectory(folder)) {
            ShowMessageBox(dlg, u"The directory doesn't exist!", kProductTitle,
                           MB_OK | MB_ICONEXCLAMATION);
            return TRUE;
          }
          if (block) {
            // The block is written only once both checks have passed, so a refused or cancelled
            // dialog keeps the previous folder and settings.
            std::memcpy(block->folder, folder, sizeof block->folder);
            block->recurse = IsDlgButtonChecked(dlg, kAddDirRecurseId) == BST_CHECKED;
            block->useFilter = IsDlgButtonChecked(dlg, kAddDirUseFilterId) == BST_CHECKED;
            ReadEdit(dlg, kAddDirFilterId, block->filter, kAddDirFilterLength);
          }
          EndDialog(dlg, 1);
          return TRUE;
        }
        case IDCANCEL:
          EndDialog(dlg, 0);
          return TRUE;
        default:
          break;
      }
      break;
    case WM_CLOSE:
      EndDialog(dlg, 0);
      return TRUE;
    default:
      break;
  }
  return HandleCtlColor(dlg, msg, wParam, lParam);
}

// ---- the page ----------------------------------------------------------------------------------------

BatchConverter* InputPageConverter(HWND page) {
  // Yields null until WM_INITDIALOG has stored the converter, which is why callers check the
  // result.
  return reinterpret_cast<BatchConverter*>(GetWindowLongPtrW(page, DWLP_USER));
}

// Runs on every PSN_SETACTIVE; the parts that may run only once are behind the image-list test
// below.
void InitInputFilesPage(BatchConverter* converter, HWND page) {
  if (!converter) return;
  converter->page = page;
  converter->sheet = GetParent(page);
  HWND sheet = converter->sheet;
  // The shared icon: every activation gives the sheet the same one, none is left behind.
  if (HANDLE icon = LoadImageW(nullptr, MAKEINTRESOURCEW(kDialogIconId), IMAGE_ICON, 32, 32,
                               LR_SHARED))
    SendMessageW(sheet, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));

  // The image list doubles as the flag that the list view is already set up, so its columns are
  // inserted only once.
  if (!converter->imageList) {
    converter->listView = GetDlgItem(page, kInputListViewId);
    HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32, 6, 0);
    if (!images) {
      ShowMessageBox(nullptr, u"Exit: Couldn't create image list", u"ERROR!", MB_OK | MB_ICONERROR);
      // The program ends here, since the list view's rows cannot be drawn without their icons.
      std::exit(1);
    }
    // Colour, palette and grey, then the same three marked with alpha.
    static const int kRowIcons[6] = {23, 25, 27, 24, 26, 28};
    for (int id : kRowIcons) {
      HICON icon = LoadIconResource(id, 16);
      ImageList_AddIcon(images, icon);
      // ImageList_AddIcon copies the icon into the list, so the loaded handle is destroyed right
      // away; a null icon is still passed so that the indices stay in order.
      if (icon) DestroyIcon(icon);
    }
    converter->imageList = images;
    HWND list = converter->listView;
    ListView_SetImageList(list, images, LVSIL_SMALL);
    ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT);
    struct Column {
      const char16_t* header;
      int width;
      int format;
    };
    // Column order defines the subitem numbers: iSubItem is the array index, and the same number
    // reaches SortInputList on a header click. The widths add up to 530.
    static const Column kColumns[5] = {{u"File name", 152, LVCFMT_LEFT},
                                       {u"Resolution", 70, LVCFMT_CENTER},
                                       {u"Data", 36, LVCFMT_CENTER},
                                       {u"Size", 66, LVCFMT_RIGHT},
                                       {u"File path", 206, LVCFMT_LEFT}};
    for (int i = 0; i < 5; ++i) {
      LVCOLUMNW column{};
      column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
      column.fmt = kColumns[i].format;
      column.cx = kColumns[i].width;
      column.pszText = const_cast<char16_t*>(kColumns[i].header);
      column.iSubItem = i;
      ListView_InsertColumn(list, i, &column);
    }
  }
  // The first page of the wizard offers Next only.
  PostMessageW(sheet, PSM_SETWIZBUTTONS, 0, PSWIZB_NEXT);
  SetWindowTextW(GetDlgItem(sheet, ID_PSNEXT), u"&Next >");  // Alt+N, as the wizard's own label
  PostMessageW(sheet, PSM_SETTITLEW, 0, reinterpret_cast<LPARAM>(kInputFilesPageTitle));
}

namespace {

void HandleDrop(BatchConverter* converter, HDROP drop) {
  // Passing 0xFFFFFFFF as the index makes DragQueryFileW return the number of dropped files.
  const UINT files = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
  for (UINT i = 0; i < files; ++i) {
    // Each path is taken whole: a path cut to a fixed length could name another file.
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    std::vector<char16_t> path(static_cast<size_t>(length) + 1, 0);
    DragQueryFileW(drop, i, path.data(), length + 1);
    if (!path[0]) continue;
    if (IsDirectory(path.data())) {
      // Dropped folders are scanned with no block, so every subfolder is entered and every file is
      // offered.
      converter->ScanDirectory(path.data(), nullptr);
    } else {
      // Dropped files count as named, so their failures are shown to the user.
      converter->AddInputFile(path.data(), true);
    }
  }
  // The drop handle is released only after every path has been read from it.
  DragFinish(drop);
}

void HandleCommand(BatchConverter* c, HWND page, int id) {
  switch (id) {
    case kParseCommandLineCommand:
      c->ParseCommandLine();
      break;
    case 400: c->ShowAddFilesDialog(); break;
    case 401: LaunchFindFiles(page); break;
    case 402: c->RemoveSelectedFiles(); break;
    case 403: c->ViewFile(); break;
    case 404: c->ClearInputList(); break;
    case 406: ShowAboutBox(); break;
    case 408: c->ScanDirectory(nullptr, nullptr); break;
    case 411: c->AddAlphaPlaneFile(); break;
    case 412: c->ClearAlphaPlaneFiles(); break;
    // Id 414 is also what a double click in the list view sends.
    case 414: c->ShowFileOptions(-1); break;
    case 428: c->ShowFileOptions(0); break;
    case 429: c->ShowFileOptions(1); break;
    case 420: case 421: case 422: case 423:
      // Ids 420 to 423 map to a second argument of 0 to 3.
      c->RotateSelectedFiles(3, static_cast<uint8_t>(id - 420));
      break;
    case 424: c->RotateSelectedFiles(4, 4); break;
    case 425: c->RotateSelectedFiles(4, 0); break;
    case 426: c->RotateSelectedFiles(8, 8); break;
    case 427: c->RotateSelectedFiles(8, 0); break;
    case 430: c->PatternRenameFiles(); break;
    default: break;
  }
}

// Answers a notification with a result for the sheet or the list view.
INT_PTR Answer(HWND page, LRESULT result) {
  // For notifications the real answer travels in DWLP_MSGRESULT; the procedure itself only returns
  // TRUE so that the answer is used.
  SetWindowLongPtrW(page, DWLP_MSGRESULT, result);
  return TRUE;
}

INT_PTR HandleNotify(BatchConverter* c, HWND page, NMHDR* hdr) {
  // Notifications from the list view are handled first; anything else is treated as coming from
  // the property sheet.
  if (hdr->hwndFrom == c->listView && c->listView) {
    switch (hdr->code) {
      case LVN_GETDISPINFOW:
        c->FormatInputItemText(reinterpret_cast<NMLVDISPINFOW*>(hdr));
        return TRUE;
      case LVN_KEYDOWN:
        if (reinterpret_cast<NMLVKEYDOWN*>(hdr)->wVKey == VK_DELETE) c->RemoveSelectedFiles();
        return TRUE;
      case LVN_COLUMNCLICK:
        c->SortInputList(reinterpret_cast<NMLISTVIEW*>(hdr)->iSubItem);
        return TRUE;
      case LVN_DELETEALLITEMS:
        // Returning TRUE to LVN_DELETEALLITEMS stops the list view from sending one LVN_DELETEITEM
        // per row while the list is cleared.
        return Answer(page, TRUE);  // no per-item notification wanted
      case LVN_ITEMCHANGED: {
        const auto* change = reinterpret_cast<NMLISTVIEW*>(hdr);
        // Only a change in an item's selected bit updates the count label; focus and other state
        // changes do not.
        if ((change->uChanged & LVIF_STATE) &&
            ((change->uNewState ^ change->uOldState) & LVIS_SELECTED))
          c->UpdateCountLabel();
        return TRUE;
      }
      case NM_RCLICK: {
        POINT point{};
        GetCursorPos(&point);
        c->ShowInputContextMenu(point);
        return TRUE;
      }
      case NM_DBLCLK:
        // Sent with a high word of zero, which equals BN_CLICKED, so InputFilesPageProc passes it
        // on to HandleCommand as id 414.
        SendMessageW(page, WM_COMMAND, 414, 0);
        return TRUE;
      default:
        return FALSE;
    }
  }
  switch (hdr->code) {
    case PSN_SETACTIVE:
      // An answer of 0 lets the page become active.
      InitInputFilesPage(c, page);
      return Answer(page, 0);
    case PSN_HELP:
      ShowHelp(page, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

INT_PTR InputFilesPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
  BatchConverter* c = InputPageConverter(page);
  switch (msg) {
    case WM_INITDIALOG: {
      // The page's copy of its PROPSHEETPAGEW carries the converter.
      const auto* sheetPage = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
      c = sheetPage ? reinterpret_cast<BatchConverter*>(sheetPage->lParam) : nullptr;
      SetWindowLongPtrW(page, DWLP_USER, reinterpret_cast<LONG_PTR>(c));
      HWND sheet = GetParent(page);
      if (sheet) SubclassSheet(sheet);
      if (c) {
        c->page = page;
        c->sheet = sheet;
        c->listView = GetDlgItem(page, kInputListViewId);
      }
      DragAcceptFiles(page, TRUE);
      // Posted rather than called, so the command line is parsed only once page setup is complete;
      // its high word of zero passes the BN_CLICKED test below.
      PostMessageW(page, WM_COMMAND, kParseCommandLineCommand, 0);
      return TRUE;
    }
    case WM_CTLCOLORSTATIC: {
      // The brush comes from HandleCtlColor, and only the text colour of the title, the count
      // label, and the two hint statics is changed before it is returned.
      const INT_PTR brush = HandleCtlColor(page, msg, wParam, lParam);
      const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
      HDC dc = reinterpret_cast<HDC>(wParam);
      if (id == kInputTitleId) SetTextColor(dc, kInputCaptionColor);
      else if (id == kInputCountLabelId || id == kDragHintId || id == kClickHintId)
        SetTextColor(dc, kInputNoteColor);
      return brush;
    }
    case WM_DROPFILES:
      if (c) HandleDrop(c, reinterpret_cast<HDROP>(wParam));
      return TRUE;
    case WM_COMMAND:
      // The check on BN_CLICKED also lets through menu and posted commands, whose high word is
      // zero as well.
      if (c && HIWORD(wParam) == BN_CLICKED) {
        HandleCommand(c, page, LOWORD(wParam));
        return TRUE;
      }
      break;
    case WM_NOTIFY:
      // A null lParam is never read as a notification header.
      if (c && lParam) return HandleNotify(c, page, reinterpret_cast<NMHDR*>(lParam));
      break;
    case WM_HELP:
      ShowHelp(page, 0);
      return TRUE;
    default:
      break;
  }
  return HandleCtlColor(page, msg, wParam, lParam);
}
