#include "app/Startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "app/AppServices.h"
#include "app/Batch.h"
#include "app/Settings.h"
#include "app/UnattendedRun.h"
#include "app/Wizard.h"
#include "app/dialogs/DialogSetup.h"
#include "app/ui/UiKit.h"
#include "core/foundation/CpuFeatures.h"
#include "formats/framework/FormatModules.h"
#include "platform/Interrupt.h"
#include "platform/System.h"
#include "platform/WString.h"
#include "platform/ui/Prompt.h"

namespace {

StartupObserver g_observer = nullptr;
bool g_toolkit = false;  // the toolkit runs: windows, brushes and icons can be made

void Step(const char* name) {
  if (g_observer) g_observer(name);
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
    if (i > 0 && (arg[0] == u'-' || arg[0] == u'/') && plat::EqualAsciiNoCase(arg + 1, u"silent")) return true;
    arg += plat::WStrLen(arg) + 1;
  }
  return false;
}

namespace {

constexpr const char* kUsage =
    "Usage: calvix [files or folders...]        the wizard, with these on its input list\n"
    "       calvix -SILENT preset.cvp inputs...  converts without a window, then exits\n"
    "\n"
    "Options (\"-\" or \"/\", any case):\n"
    "  -SILENT          run unattended with the preset (.cvp) given on the line\n"
    "  -RECURSE         the next folder is read with its sub-folders\n"
    "  -FILTER pattern  the folders that follow add only the names that match\n"
    "                   (* any run, ? one character, ; between patterns)\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 every row written, or skipped as the preset asks; 1 Calvix could not start;\n"
    "  2 an input could not be read, an output could not be written, or a row was cancelled;\n"
    "  3 the input list was empty; 4 no output folder, or it could not be created;\n"
    "  5 the batch was stopped before its end.\n"
    "\n"
    "Settings: $XDG_CONFIG_HOME/Brenholt-Software/Calvix 5/settings.txt (default ~/.config)\n"
    "Presets:  $XDG_CONFIG_HOME/Calvix/*.cvp\n"
    "Log:      Calvix.log in the program's folder when it is writable, otherwise\n"
    "          $XDG_STATE_HOME/Calvix/ (default ~/.local/state/Calvix/)\n";

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

void (*g_sessionEnd)(int) = nullptr;

// The session ends: the user's changes are kept before the process goes.
void EndOfSession(int signal) {
  Step("EndOfSession");
  StoreOpenWizardPage();
  g_AppSettings.Save();
  if (!signal) return;  // the session manager only asks to save; it ends the program later
  if (g_sessionEnd) {
    g_sessionEnd(signal);
  } else {
    plat::EndBySignal(signal);
  }
}

}  // namespace

void WatchForEndOfSession(void (*end)(int signal)) {
  g_sessionEnd = end;
  plat::ui::WatchEndOfSession(plat::EnableEndRequests(), EndOfSession);
}

int AnswerBeforeStart(int argc, char** argv) {
  for (int i = 1; argv && i < argc; ++i) {
    if (!argv[i]) continue;
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      std::fflush(stdout);
      return kExitOk;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("Calvix %s\n", plat::ToUtf8(kSettingsVersion).c_str());
      std::fflush(stdout);
      return kExitOk;
    }
  }
  if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY") && !IsSet("QT_QPA_PLATFORM") &&
      !CommandLineHasSilent()) {
    std::fputs("Calvix: there is no display to show the wizard on; to convert without it, run "
               "calvix -SILENT preset.cvp inputs\u2026\n",
               stderr);
    std::fflush(stderr);
    return kExitStartFailed;
  }
  return -1;
}

// Descriptors the toolkit (its wake-up pipes and event descriptors, the display and bus
// connections, font files) and the least batch need together.
constexpr int kLeastFreeDescriptors = 24;

namespace {

int g_argc = 0;
char** g_argv = nullptr;

// A batch without windows still shows its progress on the desktop's launcher entry.
void StartCoreForTaskbar() { plat::ui::CreateCoreForSessionBus(g_argc, g_argv); }

// Without the toolkit's loop, the end-of-session request that waits in its pipe is taken here,
// between the steps of an unattended run: the settings are saved and the process ends by the
// signal.
void AnswerEndRequestsWithoutToolkit() {
  const int fd = plat::EnableEndRequests();
  unsigned char number = 0;
  if (fd >= 0 && ::read(fd, &number, 1) == 1) {
    plat::TakeEndRequest();
    EndOfSession(number);
  }
}

}  // namespace

bool InitApplication(int argc, char** argv) {
  Step("CoInitializeEx");
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Step("InitCommonControls");
  INITCOMMONCONTROLSEX icc = {sizeof(INITCOMMONCONTROLSEX), 0};
  InitCommonControlsEx(&icc);
  g_argc = argc;
  g_argv = argv;
  if (g_AppSettings.silent) {
    // An unattended run shows nothing (RunWizardUnattended): no toolkit, and every prompt takes
    // its safe default.
    g_toolkit = false;
    plat::ui::SetUnattended(true);
  } else {
    // The toolkit picks its offscreen platform when there is no display.
    g_toolkit = plat::ui::CreateApplication(argc, argv, false);
    if (!g_toolkit) {
      // Nothing can be shown: every prompt takes its safe default.
      plat::ui::SetUnattended(true);
      std::fprintf(stderr, "Calvix: the user interface could not be started.\n");
    }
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
  return g_toolkit || g_AppSettings.silent;
}

void ShutdownApplication() {
  Step("SaveSettings");
  if (!g_AppSettings.keepStoredSettings) g_AppSettings.Save();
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
  // SIGTERM and SIGHUP wait in a pipe from now on, until the toolkit's loop can keep the user's
  // changes (WatchForEndOfSession, below).
  plat::EnableEndRequests();
  const bool started = InitApplication(argc, argv);
  if (g_toolkit) WatchForEndOfSession(nullptr);

  Step("RegisterAllFormats");
  RegisterAllFormats();
  // The settings were loaded before the formats existed; their rows are checked now.
  Step("CheckFormatRows");
  g_AppSettings.CheckFormatRows();
  Step("DisplayEnabled");
  g_bDisplayEnabled = 1;
  InstallFileDialogs();

  Step("RunWizard");
  int status = kExitStartFailed;
  if (g_AppSettings.silent) {
    UnattendedHooks hooks;
    hooks.startForTaskbar = StartCoreForTaskbar;
    hooks.answerEndRequests = AnswerEndRequestsWithoutToolkit;
    status = RunWizardUnattended(hooks);
  } else if (started) {
    status = RunTheWizard();
  }

  ShutdownApplication();
  return status;
}
