// The plain open/save dialog and the folder browser, taskbar progress, the message pump, the
// command line, special folders, long paths, the help file, addresses and icon columns.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "app/ui/UiKit.h"
#include "platform/File.h"
#include "platform/System.h"
#include "platform/Tasks.h"
#include "platform/WString.h"

namespace {

// ---- the plain file dialog's hook: the background subclass and the small icon ----

UINT_PTR FileDialogHook(HWND child, UINT msg, WPARAM, LPARAM) {
  HWND dialog = GetParent(child);
  switch (msg) {
    case WM_INITDIALOG:
      SubclassSheet(dialog);
      SetDialogIcons(dialog, false);
      return TRUE;
    case WM_DESTROY:
      UnsubclassSheet(dialog);
      return TRUE;
    default:
      return FALSE;
  }
}

// ---- the command line ----

struct CommandLine {
  bool split = false;
  bool textSet = false;
  plat::WString text;
  plat::WString list;
  int count = 0;
};

CommandLine& Cmd() {
  static CommandLine c;
  return c;
}

// The process's own arguments, as the shell split them (/proc/self/cmdline: NUL-separated).
std::vector<plat::WString> ProcessArguments() {
  std::vector<plat::WString> args;
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return args;
  std::string raw;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
    if (raw.size() > (64u << 20)) break;  // no command line is that long
  }
  ::close(fd);
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    if (end > start) args.push_back(plat::FromSystemPath(std::string_view(raw).substr(start, end - start)));
    start = end + 1;
  }
  return args;
}

bool PathExists(const plat::WString& path) {
  return plat::GetFileAttributes(path.c_str()) != plat::kInvalidAttributes;
}

using HtmlHelpFn = HWND (*)(HWND, const char16_t*, UINT, DWORD_PTR);

HtmlHelpFn HelpControl() {
  static HtmlHelpFn fn = [] {
    HMODULE module = LoadLibraryW(u"HHCTRL.OCX");
    return module ? reinterpret_cast<HtmlHelpFn>(GetProcAddress(module, "HtmlHelpW")) : nullptr;
  }();
  return fn;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

bool ShowFileDialog(HWND owner, char16_t* path, int size, const char16_t* title,
                    const char16_t* filter, const char16_t* initialFolder, bool save) {
  if (!path || size <= 0) return false;
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = path;
  ofn.nMaxFile = static_cast<DWORD>(size);
  ofn.lpstrInitialDir = initialFolder && *initialFolder ? initialFolder : nullptr;
  ofn.lpstrTitle = title;
  ofn.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_LONGNAMES | OFN_HIDEREADONLY |
              OFN_PATHMUSTEXIST | OFN_ENABLEHOOK | (save ? 0 : OFN_FILEMUSTEXIST);
  ofn.lpfnHook = FileDialogHook;
  return (save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn)) != FALSE;
}

bool BrowseForFolder(HWND owner, const char16_t* title, char16_t* path, bool startFromPath) {
  if (!path) return false;
  char16_t chosen[260];
  if (!BrowseFolderDialog(owner, title, startFromPath ? path : nullptr, chosen, 260)) return false;
  std::memcpy(path, chosen, sizeof(chosen));
  return true;
}

// ---- taskbar progress ----

kxTaskBarProgress::kxTaskBarProgress(ITaskbarList3* list, HWND hwnd) : list_(list), hwnd_(hwnd) {}

kxTaskBarProgress::~kxTaskBarProgress() {
  if (list_) {
    list_->SetProgressState(hwnd_, TBPF_NOPROGRESS);
    list_->Release();
  }
}

void kxTaskBarProgress::SetProgress(int current, int total) {
  if (!list_) return;
  // The values are passed sign-extended to 64 bits, as the interface takes them.
  list_->SetProgressValue(hwnd_, static_cast<uint64_t>(static_cast<int64_t>(current)),
                          static_cast<uint64_t>(static_cast<int64_t>(total)));
  list_->SetProgressState(hwnd_, TBPF_NORMAL);
}

void kxTaskBarProgress::SetState(int state) {
  if (list_) list_->SetProgressState(hwnd_, static_cast<TBPFLAG>(state));
}

kxTaskBarProgress* CreateTaskBarProgress(HWND hwnd) {
  ITaskbarList3* list = nullptr;
  if (FAILED(CreateTaskbarList(&list)) || !list) return nullptr;
  if (FAILED(list->HrInit())) {
    list->Release();
    return nullptr;
  }
  auto* progress = new (std::nothrow) kxTaskBarProgress(list, hwnd);
  if (!progress) {
    list->Release();
    return nullptr;
  }
  progress->SetState(kTaskBarIndeterminate);
  return progress;
}

// ---- message pump ----

bool PumpMessages() {
  // A quit met while dispatching stays posted for the wizard's own loop (it is "posted again").
  return ProcessPendingMessages();
}

EngineResult RunWhilePumping(const std::function<EngineResult()>& work,
                             const std::function<void()>& tick) {
  if (!work) return RG_E_INVALIDARG;
  EngineResult result = RG_E_GENERAL;
  plat::Event done;
  plat::TaskGroup group;
  // The clean-up runs even when the body is skipped, so the wait below always ends.
  group.Run([&result, &work] { result = work(); }, [&done] { done.Set(); });
  // A tick at the start as well, so that the time from one step into the next is no longer
  // between two ticks than within a step.
  if (tick) tick();
  uint64_t lastTick = plat::TickCountMs();
  for (;;) {
    PumpMessages();
    if (done.Wait(kPumpSliceMs)) break;
    const uint64_t now = plat::TickCountMs();
    if (tick && now - lastTick >= static_cast<uint64_t>(kPumpTickMs)) {
      lastTick = now;
      tick();
    }
  }
  // The body has ended; this only waits for the pool to let go of the task.
  group.Wait();
  return result;
}

// ---- command line ----

int SplitCommandLineText(const char16_t* text, plat::WString* list) {
  int count = 0;
  plat::WString out;
  plat::WString current;
  auto push = [&] {
    if (current.empty()) return;  // empty arguments are dropped
    out += current;
    out.push_back(0);
    current.clear();
    ++count;
  };
  bool quoted = false;
  for (const char16_t* p = text ? text : u""; *p; ++p) {
    char16_t c = *p;
    if (quoted) {
      if (c == u'"') {
        push();  // the closing quote ends the argument
        quoted = false;
      } else {
        current.push_back(c);
      }
    } else if (c == u' ' || c == u'\t') {
      push();
    } else if (c == u'"') {
      push();
      quoted = true;
    } else {
      current.push_back(c);
    }
  }
  push();
  out.push_back(0);  // the list ends with an empty string
  if (list) *list = std::move(out);
  return count;
}

void SetCommandLineText(const char16_t* text) {
  CommandLine& c = Cmd();
  c.textSet = text != nullptr;
  c.text = text ? plat::WString(text) : plat::WString();
  c.split = false;
  c.list.clear();
  c.count = 0;
}

const char16_t* SplitCommandLine(int* count) {
  CommandLine& c = Cmd();
  if (!c.split) {
    c.split = true;
    if (c.textSet) {
      c.count = SplitCommandLineText(c.text.c_str(), &c.list);
    } else {
      c.list.clear();
      c.count = 0;
      for (const plat::WString& a : ProcessArguments()) {
        c.list += a;
        c.list.push_back(0);
        ++c.count;
      }
      c.list.push_back(0);
    }
  }
  if (count) *count = c.count;
  return c.list.c_str();
}

// ---- folders and paths ----

bool GetSpecialFolder(int index, char16_t* path) {
  static const int kFolders[14] = {2, 26, 36, 37, 16, 6, 34, 9, 7, 43, 5, 13, 39, 14};
  if (!path || index < 0 || index > 13) return false;
  path[0] = 0;
  if (SUCCEEDED(SHGetFolderPathW(nullptr, kFolders[index], nullptr, 0, path))) return true;
  UINT n = 0;
  if (index == 2) n = GetWindowsDirectoryW(path, 256);
  if (index == 3) n = GetSystemDirectoryW(path, 256);
  if (n > 0 && n < 256) return true;
  path[0] = 0;
  return false;
}

void GetLongPath(char16_t* out, const char16_t* path) {
  if (!out) return;
  out[0] = 0;
  if (!path) return;
  // Linux names have no short forms: the long form of a path is the path itself. A path longer
  // than the buffer is cut so that the buffer always ends with its terminator.
  size_t n = plat::WStrLen(path);
  if (n > 259) n = 259;
  std::memcpy(out, path, n * sizeof(char16_t));
  out[n] = 0;
}

// ---- help and addresses ----

void OpenHelpFile(HWND owner, const char16_t* folder, int folderLength, const char16_t* file,
                  UINT command, DWORD_PTR data) {
  HtmlHelpFn help = HelpControl();
  if (!file) {
    if (help) help(owner, nullptr, command, data);
    return;
  }
  size_t available = folder ? plat::WStrLen(folder) : 0;
  size_t take = folderLength < 0 ? 0 : static_cast<size_t>(folderLength);
  if (take > available) take = available;
  plat::WString path(folder ? folder : u"", take);
  path += file;
  bool opened = help && help(owner, path.c_str(), command, data) != nullptr;
  if (opened) return;
  if (command == 9 || command == 14 || command == 16 || command == 17 || command == 18) return;
  size_t at = path.rfind(u".chm");
  size_t upper = path.rfind(u".CHM");
  if (at == plat::WString::npos || (upper != plat::WString::npos && upper > at)) at = upper;
  if (at == plat::WString::npos) return;
  for (const char16_t* ext : {u".pdf", u".html", u".htm"}) {
    plat::WString candidate = path.substr(0, at) + ext + path.substr(at + 4);
    if (PathExists(candidate)) {
      ShellExecuteW(owner, u"open", candidate.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
      return;
    }
  }
}

bool OpenUrl(const char* address) {
  if (!address) return false;
  plat::WString wide = plat::FromUtf8(address);
  return ShellExecuteW(nullptr, u"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL) > 32;
}

void DrawIconColumn(HDC dc, int centreX, int centreY, HICON* cache, const int* iconIds, int count,
                    int iconSize, int spacing) {
  if (!dc || !cache || !iconIds || count <= 0) return;
  int top = centreY - (count - 1) * spacing / 2;
  for (int i = 0; i < count; ++i) {
    if (!cache[i]) cache[i] = LoadIconResource(iconIds[i], iconSize);
    if (!cache[i]) continue;
    int y = top + i * spacing;
    DrawIconEx(dc, centreX - iconSize / 2, y - iconSize / 2, cache[i], iconSize, iconSize, 0,
               nullptr, DI_NORMAL);
  }
}
