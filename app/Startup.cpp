#include "app/Startup.h"

#include <cstdio>

#include "app/AppServices.h"
#include "app/Settings.h"
#include "app/Wizard.h"
#include "app/dialogs/DialogSetup.h"
#include "app/ui/UiKit.h"
#include "core/foundation/CpuFeatures.h"
#include "formats/framework/FormatModules.h"
#include "platform/Interrupt.h"
#include "platform/System.h"
#include "platform/ui/Prompt.h"

namespace {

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

}  // namespace

StartupObserver SetStartupObserver(StartupObserver observer) {
  const StartupObserver previous = g_observer;
  g_observer = observer;
  return previous;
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
  // A first run opens the help for a person before the wizard shows; it has no owner window yet.
  if (g_AppSettings.Load() && !g_AppSettings.silent) ShowHelp(nullptr, 0);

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
