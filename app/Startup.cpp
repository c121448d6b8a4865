#include "app/Startup.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "app/Wizard.h"
#include "app/dialogs/DialogSetup.h"
#include "app/ui/UiKit.h"
#include "core/foundation/CpuFeatures.h"
#include "core/text/TextConvert.h"
#include "formats/framework/FormatModules.h"
#include "platform/Interrupt.h"
#include "platform/System.h"
#include "platform/ui/Prompt.h"

HINSTANCE g_hInstance = nullptr;
HWND g_hMainWindow = nullptr;
char16_t g_szProgramPath[kPathLength] = {};
int g_iProgramFolderEnd = 0;
uint8_t g_bDisplayEnabled = 0;

namespace {

constexpr const char16_t* kHelpFileName = u"Calvix.chm";
constexpr UINT kDefaultHelpTopic = 9900;
constexpr COLORREF kNoteColor = RGB(96, 96, 96);

StartupObserver g_observer = nullptr;
bool g_toolkit = false;  // the toolkit runs: windows, brushes and icons can be made

void Step(const char* name) {
  if (g_observer) g_observer(name);
}

inline char16_t FoldAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

bool EqualFold(const char16_t* a, const char16_t* b) {
  for (; *a && *b; ++a, ++b)
    if (FoldAscii(*a) != FoldAscii(*b)) return false;
  return *a == *b;
}

// The seam where the wizard runs: RunWizard, the modal property-sheet wizard, runs every batch
// and gives the process's exit status (app/Batch.h).
int RunTheWizard() { return RunWizard(); }

// ---- the About box ------------------------------------------------------------------------------

constexpr int kAboutPictureId = IDOK;
constexpr int kAboutTitleTextId = 1001;

const DialogItem kAboutItems[] = {
    {kAboutPictureId, CtlKind::OwnerDrawButton, u"", 8, 10, 36, 36, WS_TABSTOP},
    {kAboutTitleTextId, CtlKind::Static, u"Calvix v5.1", 54, 10, 150, 10, SS_NOPREFIX},
    {1002, CtlKind::Static, u"Batch image file converter", 54, 22, 150, 10, SS_NOPREFIX},
    {1003, CtlKind::Static,
     u"Reads 22 image file formats and writes 13 of them, with their metadata.", 54, 36, 150,
     20, SS_NOPREFIX},
};

const DialogTemplate kAboutTemplate = {
    kAboutDialogId,
    u"About - Calvix v5.1",
    212,
    64,
    WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER,
    0,
    nullptr,
    0,
    0,
    kAboutItems,
    static_cast<int>(sizeof kAboutItems / sizeof kAboutItems[0]),
};

INT_PTR AboutDlgProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      SetDialogIcons(hwnd, false);
      const plat::WString title = plat::WString(u"About - ") + g_AppSettings.szProductTitle;
      SetWindowTextW(hwnd, title.c_str());
      SetDlgItemTextW(hwnd, kAboutTitleTextId, g_AppSettings.szProductTitle);
      return TRUE;
    }
    case WM_CTLCOLORSTATIC: {
      const INT_PTR brush = HandleCtlColor(hwnd, msg, wParam, lParam);
      SetTextColor(reinterpret_cast<HDC>(wParam), kNoteColor);
      return brush;
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (!item || item->CtlID != static_cast<UINT>(kAboutPictureId)) break;
      if (HBRUSH background = GetDialogBackground()) FillRect(item->hDC, &item->rcItem, background);
      const int width = item->rcItem.right - item->rcItem.left;
      const int height = item->rcItem.bottom - item->rcItem.top;
      const int size = width < height ? width : height;
      if (HICON icon = GetDialogIcon(true))
        DrawIconEx(item->hDC, item->rcItem.left + (width - size) / 2,
                   item->rcItem.top + (height - size) / 2, icon, size, size, 0, nullptr,
                   DI_NORMAL);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(hwnd, LOWORD(wParam));
        return TRUE;
      }
      break;
    case WM_CLOSE:
      EndDialog(hwnd, IDCANCEL);
      return TRUE;
    default:
      break;
  }
  return HandleCtlColor(hwnd, msg, wParam, lParam);
}

}  // namespace

StartupObserver SetStartupObserver(StartupObserver observer) {
  const StartupObserver previous = g_observer;
  g_observer = observer;
  return previous;
}

void SetProgramPath(const char16_t* path) {
  GetLongPath(g_szProgramPath, path ? path : u"");
  g_szProgramPath[kPathLength - 1] = 0;
  // Linux has no drive letters, and "\" is a character of names: only "/" ends the folder.
  int end = static_cast<int>(plat::WStrLen(g_szProgramPath));
  while (end > 0 && g_szProgramPath[end - 1] != u'/') --end;
  g_iProgramFolderEnd = end;
}

bool CommandLineHasSilent() {
  int count = 0;
  const char16_t* arg = SplitCommandLine(&count);
  if (!arg) return false;
  for (int i = 0; i < count && *arg; ++i) {
    if (i > 0 && (arg[0] == u'-' || arg[0] == u'/') && EqualFold(arg + 1, u"silent")) return true;
    arg += plat::WStrLen(arg) + 1;
  }
  return false;
}

// Descriptors the toolkit (its wake-up pipes and event descriptors, the display and bus
// connections, font files) and the least batch need together.
constexpr int kLeastFreeDescriptors = 24;

bool InitApplication(int argc, char** argv) {
  Step("CoInitializeEx");
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Step("InitCommonControls");
  INITCOMMONCONTROLSEX icc = {sizeof(INITCOMMONCONTROLSEX), 0};
  InitCommonControlsEx(&icc);
  // The toolkit picks its offscreen platform for a silent run and when there is no display.
  g_toolkit = plat::ui::CreateApplication(argc, argv, g_AppSettings.silent != 0);
  if (!g_toolkit) {
    // Nothing can be shown: every prompt takes its safe default.
    plat::ui::SetUnattended(true);
    std::fprintf(stderr, "Calvix: the user interface could not be started.\n");
  }

  Step("ProgramPath");
  plat::WString path = plat::ProgramPath();
  if (path.empty() || path.size() >= static_cast<size_t>(kPathLength)) {
    // The command line stands in: its first argument is the program as it was started.
    int count = 0;
    const char16_t* args = SplitCommandLine(&count);
    path = count > 0 && args ? plat::WString(args) : plat::WString();
  }
  SetProgramPath(path.c_str());

  Step("LoadSettings");
  g_AppSettings.Load();

  Step("SetDialogBackground");
  if (g_toolkit) SetDialogBackground(kBackgroundBitmapId, kDialogIconId, true);
  return g_toolkit;
}

void ShutdownApplication() {
  Step("SaveSettings");
  g_AppSettings.Save();
  Step("FreeDialogBackground");
  if (g_toolkit) FreeDialogBackground();
  Step("CoUninitialize");
  CoUninitialize();
}

int wWinMain(HINSTANCE instance, int argc, char** argv) {
  g_hInstance = instance;
  Step("DetectCpuFeatures");
  DetectCpuFeatures();
  // "SILENT" must be known before the toolkit starts (it picks the offscreen platform) and
  // before the settings load (a first run opens the help only for a person).
  if (CommandLineHasSilent()) g_AppSettings.silent = 1;
  // A run ended by SIGTERM, SIGINT or SIGHUP leaves no temporary files behind.
  plat::InstallInterruptHandlers();
  // The toolkit ends the process when it cannot make its wake-up pipes, and a batch needs a few
  // descriptors of its own (the log, a source, an output, a folder listing): without them the
  // program does not start at all.
  const uint64_t descriptors = plat::FreeFileDescriptors();
  if (descriptors < kLeastFreeDescriptors) {
    std::fprintf(stderr,
                 "Calvix: could not start: %llu file descriptors are free, %d are needed "
                 "(see \"ulimit -n\").\n",
                 static_cast<unsigned long long>(descriptors), kLeastFreeDescriptors);
    return 1;
  }
  const bool toolkit = InitApplication(argc, argv);

  Step("RegisterAllFormats");
  RegisterAllFormats();
  // The settings were loaded before the formats existed; their rows are checked now.
  Step("CheckFormatRows");
  g_AppSettings.CheckFormatRows();
  Step("DisplayEnabled");
  g_bDisplayEnabled = 1;
  InstallFileDialogs();

  Step("RunWizard");
  const int status = toolkit ? RunTheWizard() : 1;

  ShutdownApplication();
  return status;
}

int ShowAppMessage(const char16_t* title, const char16_t* text) {
  return ShowMessageBox(g_hMainWindow, text ? text : u"",
                        title ? title : g_AppSettings.szProductTitle, MB_ICONEXCLAMATION | MB_OK);
}

int ShowFormattedMessage(const char* title, const char* text) {
  std::vector<char16_t> wideTitle, wideText;
  if (title) {
    wideTitle.resize(std::strlen(title) + 1);
    Cp1252ToUtf16(wideTitle.data(), title, wideTitle.size(), -1);
  }
  const char* body = text ? text : "";
  wideText.resize(std::strlen(body) + 1);
  Cp1252ToUtf16(wideText.data(), body, wideText.size(), -1);
  return ShowAppMessage(title ? wideTitle.data() : nullptr, wideText.data());
}

void ShowHelp(HWND window, UINT topic) {
  OpenHelpFile(window, g_szProgramPath, g_iProgramFolderEnd, kHelpFileName, HH_HELP_CONTEXT,
               topic ? topic : kDefaultHelpTopic);
}

bool ShowContextHelp(HWND control, int controlId) {
  if (controlId < 200 || controlId > 299) return false;
  // The help control's table of (control id, topic) pairs, ended by a zero pair.
  static DWORD table[4];
  table[0] = static_cast<DWORD>(controlId);
  table[1] = kDefaultHelpTopic;
  table[2] = 0;
  table[3] = 0;
  OpenHelpFile(control, g_szProgramPath, g_iProgramFolderEnd, kHelpFileName, HH_TP_HELP_WM_HELP,
               reinterpret_cast<DWORD_PTR>(table));
  return true;
}

void ShowAboutBox() {
  static bool registered = false;
  if (!registered) {
    RegisterDialogTemplate(&kAboutTemplate);
    registered = true;
  }
  DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(kAboutDialogId), g_hMainWindow, AboutDlgProc, 0);
}
