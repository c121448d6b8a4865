// The find-files window (platform/ui/FindFiles.h): a modeless dialog built from a template like
// every other window of the layer, with the search (platform/FileSearch.h) on a thread of its own.
//
// The search thread collects what it finds and posts the window one private message whenever
// results wait and none is posted yet; the window takes a bounded batch per message, so that a
// large search never holds the UI thread for long. Stopping (Stop, a new search, closing) sets the
// stop flag and joins the thread, which ends at its next entry.
#include <QDateTime>
#include <QDir>
#include <QObject>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/File.h"
#include "platform/FileSearch.h"
#include "platform/ui/FindFiles.h"
#include "platform/ui/UiInternal.h"
#include "platform/ui/Win32.h"

namespace plat::ui {
namespace {

using detail::Live;

// The batch of results that has arrived (wParam: none).
constexpr UINT kResultsMessage = WM_APP + 0x2F1;
// The timer that follows the owner's state (shown, enabled) for the Add button.
constexpr UINT_PTR kOwnerTimer = 1;
constexpr UINT kOwnerTimerMs = 250;
// At most this many rows are added per message; the rest follow in the next one.
constexpr size_t kRowsPerBatch = 400;
constexpr int kFolderLength = 4096;
constexpr int kPatternLength = 260;

constexpr int kFolderLabelId = 1210;
constexpr int kPatternLabelId = 1211;
constexpr int kPatternHelpId = 1212;

const char16_t* const kTitle = u"Find files";

const DialogItem kItems[] = {
    {kFolderLabelId, CtlKind::Static, u"Look in:", 7, 8, 40, 9, SS_NOPREFIX},
    {kFindFolderId, CtlKind::Edit, u"", 50, 6, 251, 13, WS_TABSTOP | ES_AUTOHSCROLL},
    {kFindBrowseId, CtlKind::PushButton, u"...", 304, 6, 20, 13, WS_TABSTOP},
    {kPatternLabelId, CtlKind::Static, u"Named:", 7, 26, 40, 9, SS_NOPREFIX},
    {kFindPatternId, CtlKind::Edit, u"", 50, 24, 140, 13, WS_TABSTOP | ES_AUTOHSCROLL},
    {kFindSubfoldersId, CtlKind::CheckBox, u"Include subfolders", 198, 25, 126, 10, WS_TABSTOP},
    {kPatternHelpId, CtlKind::Static,
     u"Use * for any string, ? for any char, and ; to separate several names.", 50, 40, 274, 9,
     SS_NOPREFIX},
    {kFindStartId, CtlKind::DefPushButton, u"Find", 50, 53, 50, 14, WS_TABSTOP},
    {kFindStopId, CtlKind::PushButton, u"Stop", 104, 53, 50, 14, WS_TABSTOP | WS_DISABLED},
    {kFindStatusId, CtlKind::Static, u"", 160, 56, 164, 9, SS_NOPREFIX | SS_ENDELLIPSIS},
    {kFindResultsId, CtlKind::ListView, u"Results", 7, 72, 317, 124,
     WS_TABSTOP | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER},
    {kFindAddId, CtlKind::PushButton, u"Add", 220, 202, 50, 14, WS_TABSTOP | WS_DISABLED},
    {IDCANCEL, CtlKind::PushButton, u"Close", 274, 202, 50, 14, WS_TABSTOP},
};

const DialogTemplate kTemplate = {
    0, kTitle, 331, 223, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_CENTER, 0, nullptr, 8, 0,
    kItems, static_cast<int>(sizeof kItems / sizeof kItems[0]),
};

// What the window keeps between openings in one run.
struct Remembered {
  WString pattern = u"*.jpg";
  bool subfolders = true;
};
Remembered& Last() {
  static Remembered r;
  return r;
}

HWND g_window = nullptr;

std::mutex g_hookMutex;
FindFilesFolderHook g_hook;

// The state of one window. It lives as long as the window's widget; the search thread is joined
// before it goes.
class FindWindow {
 public:
  explicit FindWindow(HWND owner) : owner_(owner) {}
  ~FindWindow() { StopAndJoin(); }

  HWND owner_;
  HWND dlg_ = nullptr;
  std::vector<FoundFile> results_;  // row i shows results_[i]
  bool searching_ = false;

  void Start(FileSearchOptions options) {
    StopAndJoin();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_.clear();
      posted_ = false;
      finished_ = false;
      leftUnshown_ = false;
    }
    stop_.store(false);
    searching_ = true;
    FindFilesFolderHook hook;
    {
      std::lock_guard<std::mutex> lock(g_hookMutex);
      hook = g_hook;
    }
    HWND dlg = dlg_;
    worker_ = std::thread([this, dlg, options = std::move(options), hook = std::move(hook)] {
      std::function<void(const WString&)> onFolder;
      if (hook) onFolder = [this, &hook](const WString& folder) { hook(folder, stop_); };
      const FileSearchEnd end = SearchFiles(
          options, stop_,
          [this, dlg](FoundFile&& file) {
            std::lock_guard<std::mutex> lock(mutex_);
            pending_.push_back(std::move(file));
            PostOnce(dlg);
          },
          onFolder);
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
      end_ = end;
      PostOnce(dlg);
    });
  }

  void RequestStop() { stop_.store(true); }

  void StopAndJoin() {
    stop_.store(true);
    if (worker_.joinable()) worker_.join();
  }

  // Takes the next batch; answers whether the search has ended with it (and how). Once Stop has
  // been pressed, what the search found but the list does not show yet is let go: a search can
  // find files far faster than the list takes them, and the list stops growing when asked to.
  bool TakeBatch(std::vector<FoundFile>* batch, FileSearchEnd* end) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_.load() && !pending_.empty()) {
      pending_.clear();
      leftUnshown_ = true;
    }
    const size_t n = std::min(kRowsPerBatch, pending_.size());
    batch->assign(std::make_move_iterator(pending_.begin()),
                  std::make_move_iterator(pending_.begin() + static_cast<std::ptrdiff_t>(n)));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    if (!pending_.empty()) {
      PostMessageW(dlg_, kResultsMessage, 0, 0);  // the rest follows; posted_ stays set
      return false;
    }
    posted_ = false;
    // A search that had listed every folder but whose last files were let go was stopped too.
    *end = leftUnshown_ && end_ == FileSearchEnd::kDone ? FileSearchEnd::kStopped : end_;
    return finished_;
  }

 private:
  // Called with the mutex held.
  void PostOnce(HWND dlg) {
    if (posted_) return;
    posted_ = true;
    PostMessageW(dlg, kResultsMessage, 0, 0);
  }

  std::thread worker_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::deque<FoundFile> pending_;
  bool posted_ = false;
  bool finished_ = false;
  bool leftUnshown_ = false;  // Stop let found files go before the list showed them
  FileSearchEnd end_ = FileSearchEnd::kDone;
};

// Owns the window's state as a child of its widget, so the search ends with the widget however
// it goes.
class FindWindowHolder : public QObject {
 public:
  FindWindowHolder(QObject* parent, std::unique_ptr<FindWindow> window)
      : QObject(parent), window_(std::move(window)) {}

 private:
  std::unique_ptr<FindWindow> window_;
};

FindWindow* StateOf(HWND dlg) {
  return reinterpret_cast<FindWindow*>(GetWindowLongPtrW(dlg, DWLP_USER));
}

WString HomeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? FromSystemPath(home) : detail::FromQ(QDir::homePath());
}

WString ReadText(HWND dlg, int id) {
  HWND control = GetDlgItem(dlg, id);
  const int length = GetWindowTextLengthW(control);
  if (length <= 0) return WString();
  std::vector<char16_t> buffer(static_cast<size_t>(length) + 1, 0);
  GetWindowTextW(control, buffer.data(), length + 1);
  return WString(buffer.data());
}

WString GroupedNumber(uint64_t value) {
  const std::string digits = std::to_string(value);
  WString out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(u' ');
    out.push_back(static_cast<char16_t>(digits[i]));
  }
  return out;
}

// Local date and time of a FILETIME, to the minute.
WString FormatTime(FileTime time) {
  constexpr int64_t kTicksPerSecond = 10000000;
  constexpr int64_t kUnixEpochSeconds = 11644473600;  // 1601-01-01 to 1970-01-01
  const int64_t seconds = static_cast<int64_t>(time / kTicksPerSecond) - kUnixEpochSeconds;
  return detail::FromQ(
      QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

WString CountText(size_t count) {
  return GroupedNumber(count) + (count == 1 ? u" file found" : u" files found");
}

// Files can be added while the owner takes dropped files and could be reached by a drop: shown
// and enabled (a wizard page that is not the current one is hidden, and a drop never reaches it).
bool CanAdd(FindWindow* w) {
  HWND owner = Live(w->owner_);
  return owner && owner->acceptFiles && IsWindowVisible(owner) && IsWindowEnabled(owner);
}

void UpdateButtons(HWND dlg, FindWindow* w) {
  EnableWindow(GetDlgItem(dlg, kFindStartId), !w->searching_);
  EnableWindow(GetDlgItem(dlg, kFindStopId), w->searching_);
  const bool selected = ListView_GetSelectedCount(GetDlgItem(dlg, kFindResultsId)) > 0;
  EnableWindow(GetDlgItem(dlg, kFindAddId), selected && CanAdd(w));
}

void SetStatus(HWND dlg, const WString& text) { SetDlgItemTextW(dlg, kFindStatusId, text.c_str()); }

void InitWindow(HWND dlg, FindWindow* w, const WString& folder) {
  SendDlgItemMessageW(dlg, kFindFolderId, EM_LIMITTEXT, kFolderLength - 1, 0);
  SendDlgItemMessageW(dlg, kFindPatternId, EM_LIMITTEXT, kPatternLength - 1, 0);
  SetDlgItemTextW(dlg, kFindFolderId, folder.c_str());
  SetDlgItemTextW(dlg, kFindPatternId, Last().pattern.c_str());
  CheckDlgButton(dlg, kFindSubfoldersId, Last().subfolders ? BST_CHECKED : BST_UNCHECKED);
  HWND list = GetDlgItem(dlg, kFindResultsId);
  ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT);
  struct Column {
    const char16_t* header;
    int width;  // dialog units
    int format;
  };
  static const Column kColumns[4] = {{u"Name", 80, LVCFMT_LEFT},
                                     {u"Folder", 116, LVCFMT_LEFT},
                                     {u"Size", 40, LVCFMT_RIGHT},
                                     {u"Modified", 62, LVCFMT_LEFT}};
  for (int i = 0; i < 4; ++i) {
    RECT r{0, 0, kColumns[i].width, 0};
    MapDialogRect(dlg, &r);
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = kColumns[i].format;
    column.cx = r.right;
    column.pszText = const_cast<char16_t*>(kColumns[i].header);
    column.iSubItem = i;
    ListView_InsertColumn(list, i, &column);
  }
  UpdateButtons(dlg, w);
}

void StartSearch(HWND dlg, FindWindow* w) {
  WString folder = ReadText(dlg, kFindFolderId);
  if (folder.empty()) {
    MessageBoxW(dlg, u"Please choose a folder to search first.", kTitle, MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  const uint32_t attributes = GetFileAttributes(folder.c_str());
  if (attributes == kInvalidAttributes || !(attributes & kAttrDirectory)) {
    MessageBoxW(dlg, u"The folder doesn't exist!", kTitle, MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  FileSearchOptions options;
  options.folder = std::move(folder);
  options.filter = ReadText(dlg, kFindPatternId);
  options.subfolders = IsDlgButtonChecked(dlg, kFindSubfoldersId) == BST_CHECKED;
  Last().pattern = options.filter;
  Last().subfolders = options.subfolders;

  ListView_DeleteAllItems(GetDlgItem(dlg, kFindResultsId));
  w->results_.clear();
  SetStatus(dlg, u"Searching...");
  w->Start(std::move(options));
  UpdateButtons(dlg, w);
}

void TakeResults(HWND dlg, FindWindow* w) {
  std::vector<FoundFile> batch;
  FileSearchEnd end = FileSearchEnd::kDone;
  const bool finished = w->TakeBatch(&batch, &end);
  HWND list = GetDlgItem(dlg, kFindResultsId);
  for (FoundFile& file : batch) {
    const int row = static_cast<int>(w->results_.size());
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = row;
    item.pszText = const_cast<char16_t*>(file.name.c_str());
    item.lParam = row;
    ListView_InsertItem(list, &item);
    const WString size = GroupedNumber(file.size);
    const WString time = FormatTime(file.writeTime);
    const WString* texts[3] = {&file.folder, &size, &time};
    for (int column = 1; column <= 3; ++column) {
      LVITEMW sub{};
      sub.iSubItem = column;
      sub.pszText = const_cast<char16_t*>(texts[column - 1]->c_str());
      SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&sub));
    }
    w->results_.push_back(std::move(file));
  }
  if (!w->searching_) return;
  if (!finished) {
    SetStatus(dlg, u"Searching... " + CountText(w->results_.size()));
    return;
  }
  w->StopAndJoin();
  w->searching_ = false;
  switch (end) {
    case FileSearchEnd::kStopped:
      SetStatus(dlg, u"Search stopped: " + CountText(w->results_.size()));
      break;
    case FileSearchEnd::kNoFolder:
      SetStatus(dlg, u"The folder doesn't exist!");
      break;
    case FileSearchEnd::kDone:
      SetStatus(dlg, CountText(w->results_.size()));
      break;
  }
  UpdateButtons(dlg, w);
}

// The selected results go to the owner as files dropped on it.
void AddSelected(HWND dlg, FindWindow* w) {
  if (!CanAdd(w)) return;
  HWND list = GetDlgItem(dlg, kFindResultsId);
  std::vector<WString> paths;
  for (int row = ListView_GetNextItem(list, -1, LVNI_SELECTED); row >= 0;
       row = ListView_GetNextItem(list, row, LVNI_SELECTED)) {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    if (!ListView_GetItem(list, &item)) continue;
    const size_t index = static_cast<size_t>(item.lParam);
    if (index < w->results_.size()) paths.push_back(w->results_[index].Path());
  }
  if (paths.empty()) return;
  // The owner may show boxes for files it cannot take; this window may be closed meanwhile, so
  // nothing of it is touched afterwards.
  detail::DeliverDrop(w->owner_, paths, POINT{0, 0});
}

INT_PTR FindFilesProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  FindWindow* w = StateOf(dlg);
  switch (msg) {
    case WM_INITDIALOG: {
      auto* start = reinterpret_cast<std::pair<FindWindow*, const WString*>*>(lParam);
      w = start->first;
      w->dlg_ = dlg;
      SetWindowLongPtrW(dlg, DWLP_USER, reinterpret_cast<LONG_PTR>(w));
      InitWindow(dlg, w, *start->second);
      SetTimer(dlg, kOwnerTimer, kOwnerTimerMs, nullptr);
      return TRUE;
    }
    case WM_COMMAND:
      if (!w || HIWORD(wParam) != BN_CLICKED) break;
      switch (LOWORD(wParam)) {
        case kFindBrowseId: {
          std::vector<char16_t> path(kFolderLength, 0);
          const WString start = ReadText(dlg, kFindFolderId);
          if (BrowseFolderDialog(dlg, u"Please select the folder to search", start.c_str(),
                                 path.data(), kFolderLength))
            SetDlgItemTextW(dlg, kFindFolderId, path.data());
          return TRUE;
        }
        case kFindStartId:
          StartSearch(dlg, w);
          return TRUE;
        case kFindStopId:
          w->RequestStop();
          return TRUE;
        case kFindAddId:
          AddSelected(dlg, w);
          return TRUE;
        case IDCANCEL:
          DestroyWindow(dlg);
          return TRUE;
        default:
          break;
      }
      break;
    case WM_NOTIFY: {
      const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
      if (!w || !hdr || hdr->idFrom != static_cast<UINT_PTR>(kFindResultsId)) break;
      if (hdr->code == LVN_ITEMCHANGED) {
        UpdateButtons(dlg, w);
        return TRUE;
      }
      if (hdr->code == NM_DBLCLK) {
        AddSelected(dlg, w);
        return TRUE;
      }
      break;
    }
    case WM_TIMER:
      if (w && wParam == kOwnerTimer) UpdateButtons(dlg, w);
      return TRUE;
    case kResultsMessage:
      if (w) TakeResults(dlg, w);
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(dlg);
      return TRUE;
    case WM_DESTROY:
      KillTimer(dlg, kOwnerTimer);
      if (w) w->StopAndJoin();
      if (g_window == dlg) g_window = nullptr;
      return TRUE;
    default:
      break;
  }
  return FALSE;
}

}  // namespace

HWND OpenFindFilesWindow(HWND owner, const char16_t* folder) {
  if (HWND open = Live(g_window)) {
    if (open->widget) {
      open->widget->show();
      open->widget->showNormal();
      detail::RaiseWindow(open->widget);
      open->widget->activateWindow();
    }
    return open;
  }
  g_window = nullptr;
  auto state = std::make_unique<FindWindow>(Live(owner));
  const WString start = folder && *folder ? WString(folder) : HomeFolder();
  std::pair<FindWindow*, const WString*> init{state.get(), &start};
  HWND dlg = CreateDialogIndirectParamW(nullptr, &kTemplate, owner, FindFilesProc,
                                        reinterpret_cast<LPARAM>(&init));
  if (!Live(dlg) || !dlg->widget) return nullptr;
  new FindWindowHolder(dlg->widget, std::move(state));
  g_window = dlg;
  SetFocus(GetDlgItem(dlg, kFindPatternId));
  return dlg;
}

HWND FindFilesWindow() { return Live(g_window); }

bool WaitForFindFilesSearch(HWND window, int maxMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  for (;;) {
    ProcessPendingMessages();
    HWND dlg = Live(window);
    FindWindow* w = dlg ? StateOf(dlg) : nullptr;
    if (!w) return false;
    if (!w->searching_) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void SetFindFilesFolderHook(FindFilesFolderHook hook) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_hook = std::move(hook);
}

}  // namespace plat::ui
