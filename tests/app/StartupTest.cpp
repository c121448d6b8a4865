#include "app/AppServices.h"
#include "app/Startup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "ProgramRunner.h"
#include "app/Batch.h"
#include "app/ui/UiKit.h"
#include "core/foundation/CpuFeatures.h"
#include "platform/Registry.h"
#include "platform/System.h"

namespace {

using apptest::AppTest;
using plat::WString;

// What the start-up observer saw, with the state at each step.
struct Trace {
  std::vector<std::string> steps;
  uint32_t processorsAtLoad = 0;
  int32_t qualityAtFormats = 0;
  bool bmpAtWizard = false;
  uint8_t displayAtWizard = 0;
  uint8_t silentAtLoad = 0;
  size_t promptsAtLoad = 0, promptsAfterLoad = 0;
  const plat::ui::test::ScriptedPrompts* prompts = nullptr;
  // When set, the program path found by the start-up is replaced by this one before the
  // settings load, so that the help is looked for in the test's own folder.
  WString programPath;
};
Trace* g_trace = nullptr;

void Observe(const char* step) {
  Trace& t = *g_trace;
  t.steps.push_back(step);
  const std::string s = step;
  if (s == "LoadSettings") {
    if (!t.programPath.empty()) SetProgramPath(t.programPath.c_str());
    t.processorsAtLoad = CpuFeatures.processorCount;
    t.silentAtLoad = g_AppSettings.silent;
    if (t.prompts) t.promptsAtLoad = t.prompts->Asked().size();
  } else if (s == "SetDialogBackground") {
    if (t.prompts) t.promptsAfterLoad = t.prompts->Asked().size();
  } else if (s == "RegisterAllFormats") {
    t.qualityAtFormats = g_AppSettings.iLastQualityPercent;
  } else if (s == "RunWizard") {
    t.bmpAtWizard = g_FormatRegistry.FindFormatByExtension(u"x.bmp", true) >= 0;
    t.displayAtWizard = g_bDisplayEnabled;
  }
}

class StartupTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    g_trace = &trace_;
    SetStartupObserver(Observe);
  }
  void TearDown() override {
    SetStartupObserver(nullptr);
    g_trace = nullptr;
    SetCommandLineText(nullptr);
    plat::ui::SetUnattended(false);
    g_bDisplayEnabled = 0;
    AppTest::TearDown();
  }
  void StoreQuality(uint32_t value) {
    plat::RegistryKey key;
    ASSERT_TRUE(key.Open(plat::RegistryRoot::CurrentUser, SettingsRegistryKey(g_AppSettings), true));
    key.SetValue("iLastQualityPercent", plat::kRegDword, &value, 4);
    const std::vector<uint8_t> version = {'5', 0, '.', 0, '1', 0, 0, 0};
    key.SetValue("VersionNumber", plat::kRegSz, version.data(), version.size());
  }
  Trace trace_;
};

TEST_F(StartupTest, StartsAndShutsDownInTheDesignedOrder) {
  StoreQuality(42);
  SetCommandLineText(u"calvix -Silent");
  CpuFeatures.processorCount = 0;
  const int status = wWinMain(GetModuleHandleW(nullptr), 0, nullptr);
  // Silent, with no output folder set: the run ends on the output-options page.
  EXPECT_EQ(status, kExitOutputFolder);

  const std::vector<std::string> expected = {
      "DetectCpuFeatures", "CoInitializeEx",  "InitCommonControls", "ProgramPath",
      "LoadSettings",      "SetDialogBackground", "RegisterAllFormats", "CheckFormatRows",
      "DisplayEnabled",    "RunWizard",       "SaveSettings",       "FreeDialogBackground",
      "CoUninitialize"};
  EXPECT_EQ(trace_.steps, expected);
  EXPECT_GE(trace_.processorsAtLoad, 1u);   // the processor was detected first
  EXPECT_EQ(trace_.silentAtLoad, 1);        // "SILENT" is known before the settings load
  EXPECT_EQ(trace_.qualityAtFormats, 42);   // the settings were loaded before the formats
  EXPECT_TRUE(trace_.bmpAtWizard);          // the formats are registered before the wizard
  EXPECT_EQ(trace_.displayAtWizard, 1);
  EXPECT_EQ(g_hInstance, GetModuleHandleW(nullptr));

  // The program path is the running program's, its folder ends after the last separator.
  EXPECT_EQ(WString(g_szProgramPath), plat::ProgramPath());
  ASSERT_GT(g_iProgramFolderEnd, 0);
  EXPECT_EQ(g_szProgramPath[g_iProgramFolderEnd - 1], u'/');
  EXPECT_EQ(WString(g_szProgramPath + g_iProgramFolderEnd).find(u'/'), WString::npos);

  // The settings were saved once the wizard was done.
  const std::string text = ReadFile(SettingsFile());
  EXPECT_NE(text.find("\"iLastQualityPercent\"=dword:0000002a"), std::string::npos);
  EXPECT_NE(text.find("\"nConverted\"=dword:00000000"), std::string::npos);
}

TEST_F(StartupTest, AFirstStartOpensTheHelpBeforeTheWizardWithNoOwner) {
  const std::string help = root_ + "/bin/Calvix.htm";
  WriteFile(help, "<html></html>");
  plat::ui::test::ScriptedPrompts prompts;
  trace_.prompts = &prompts;
  trace_.programPath = plat::FromUtf8(root_ + "/bin/calvix");
  SetCommandLineText(u"calvix");
  // The wizard waits for a person: it is cancelled as soon as it shows.
  plat::ui::test::OnNextModal(
      [](HWND sheet) { plat::ui::test::PressSheetButton(sheet, PSBTN_CANCEL); });
  wWinMain(GetModuleHandleW(nullptr), 0, nullptr);

  EXPECT_EQ(trace_.promptsAtLoad, 0u);
  ASSERT_EQ(trace_.promptsAfterLoad, 1u);
  ASSERT_EQ(prompts.Asked().size(), 1u);
  const plat::ui::Prompt& opened = prompts.Asked()[0];
  EXPECT_EQ(opened.kind, plat::ui::PromptKind::ShellOpen);
  EXPECT_EQ(plat::ToUtf8(opened.fileName), help);
  EXPECT_EQ(opened.owner, nullptr);
}

TEST_F(StartupTest, ASilentFirstStartOpensNoHelp) {
  WriteFile(root_ + "/bin/Calvix.htm", "<html></html>");
  plat::ui::test::ScriptedPrompts prompts;
  trace_.programPath = plat::FromUtf8(root_ + "/bin/calvix");
  SetCommandLineText(u"calvix /SILENT");
  wWinMain(GetModuleHandleW(nullptr), 0, nullptr);
  EXPECT_TRUE(prompts.Asked().empty());
  // It was a first run all the same: the version is stored.
  EXPECT_NE(ReadFile(SettingsFile()).find("\"VersionNumber\"=sz:\"5.1\""), std::string::npos);
}

TEST_F(StartupTest, OnlyTheSilentOptionCountsAsSilent) {
  struct Case {
    const char16_t* line;
    bool silent;
  };
  const Case cases[] = {
      {u"calvix -SILENT", true},      {u"calvix /silent", true},   {u"calvix a.jpg -sIlEnT", true},
      {u"calvix SILENT", false},      {u"calvix -SILENTLY", false}, {u"calvix \"-SILENT x\"", false},
      {u"-SILENT", false},  // the first argument is the program itself
      {u"", false},
  };
  for (const Case& c : cases) {
    SetCommandLineText(c.line);
    EXPECT_EQ(CommandLineHasSilent(), c.silent) << plat::ToUtf8(c.line);
  }
}

TEST_F(StartupTest, TheProgramFolderEndsAfterTheLastSeparator) {
  struct Case {
    const char16_t* path;
    int end;
  };
  const Case cases[] = {{u"/opt/calvix/bin/calvix", 16}, {u"calvix", 0}, {u"/calvix", 1},
                        {u"/opt/a:b/calvix", 9}, {u"/opt/a\\b/calvix", 9}};
  for (const Case& c : cases) {
    SetProgramPath(c.path);
    EXPECT_EQ(WString(g_szProgramPath), c.path);
    EXPECT_EQ(g_iProgramFolderEnd, c.end) << plat::ToUtf8(c.path);
  }
}

TEST_F(StartupTest, AppMessagesCarryTheProgramsTitle) {
  plat::ui::test::ScriptedPrompts prompts;
  ShowAppMessage(nullptr, u"Text");
  ShowAppMessage(u"Own title", u"More");
  ShowFormattedMessage("Titre \xE9", "Caf\xE9");
  ShowFormattedMessage(nullptr, "x");
  ASSERT_EQ(prompts.Asked().size(), 4u);
  EXPECT_EQ(prompts.Asked()[0].title, u"Calvix v5.1");
  EXPECT_NE(prompts.Asked()[0].text.find(u"Text"), WString::npos);
  EXPECT_EQ(prompts.Asked()[1].title, u"Own title");
  EXPECT_EQ(prompts.Asked()[2].title, u"Titre \u00e9");
  EXPECT_NE(prompts.Asked()[2].text.find(u"Caf\u00e9"), WString::npos);
  EXPECT_EQ(prompts.Asked()[3].title, u"Calvix v5.1");
}

TEST_F(StartupTest, HelpOpensTheFallbackOfTheHelpFileInTheProgramFolder) {
  WriteFile(root_ + "/bin/Calvix.pdf", "%PDF");
  plat::ui::test::ScriptedPrompts prompts;
  ShowHelp(nullptr, 0);
  EXPECT_FALSE(ShowContextHelp(nullptr, 199));
  EXPECT_FALSE(ShowContextHelp(nullptr, 300));
  // The control's help asks the help control itself, which Linux does not have: nothing opens.
  EXPECT_TRUE(ShowContextHelp(nullptr, 250));
  ASSERT_EQ(prompts.Asked().size(), 1u);
  EXPECT_EQ(plat::ToUtf8(prompts.Asked()[0].fileName), root_ + "/bin/Calvix.pdf");
}

// An installed program (bin/calvix) finds the guide in share/doc/calvix/ when its own folder
// holds none; a guide beside the program comes first.
TEST_F(StartupTest, HelpFindsTheInstalledGuide) {
  WriteFile(root_ + "/share/doc/calvix/Calvix.html", "<html></html>");
  plat::ui::test::ScriptedPrompts prompts;
  ShowHelp(nullptr, 9901);
  WriteFile(root_ + "/bin/Calvix.html", "<html></html>");
  ShowHelp(nullptr, 9901);
  ASSERT_EQ(prompts.Asked().size(), 2u);
  EXPECT_EQ(plat::ToUtf8(prompts.Asked()[0].fileName),
            root_ + "/share/doc/calvix/Calvix.html#topic-9901");
  EXPECT_EQ(plat::ToUtf8(prompts.Asked()[1].fileName), root_ + "/bin/Calvix.html#topic-9901");
}

TEST_F(StartupTest, TheAboutBoxShowsTheTitleAndClosesFromItsPicture) {
  WString title;
  plat::ui::test::OnNextModal([&title](HWND dlg) {
    title = plat::ui::test::WindowText(dlg);
    plat::ui::test::Click(dlg, IDOK);
  });
  ShowAboutBox();
  EXPECT_EQ(title, u"About - Calvix v5.1");
  plat::ui::test::OnNextModal([](HWND dlg) { plat::ui::test::CloseWindow(dlg); });
  ShowAboutBox();
  EXPECT_EQ(plat::ui::test::ActiveModal(), nullptr);
}

// ---- the built program on a machine without a display ---------------------------------------

struct RunResult {
  int status = -1;      // exit code, or -signal
  std::string errors;   // what the program wrote to stderr
};

RunResult RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  RunResult result;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 2);
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(devNull, 1);
    close(pipeFds[0]);
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(pipeFds[1]);
  fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int wstatus = 0;
  for (;;) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) result.errors.append(buffer, n);
    const pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      result.errors += "\n[killed after 60 s]";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) result.errors.append(buffer, n);
  close(pipeFds[0]);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
  return result;
}

TEST_F(StartupTest, TheProgramStartsAndShutsDownWithoutADisplay) {
  const std::string program = std::string(CALVIX_BUILD_DIR) + "/calvix";
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  // No display, no platform chosen from outside: the program must pick the offscreen one.
  const std::vector<std::string> env = {"HOME=" + root_ + "/home",
                                        "XDG_CONFIG_HOME=" + root_ + "/config",
                                        "XDG_RUNTIME_DIR=" + root_, "PATH=/usr/bin:/bin"};
  // Only unattended: without "SILENT" the wizard waits for a person, display or not.
  for (const std::vector<std::string>& args : {std::vector<std::string>{program, "-SILENT"}}) {
    SCOPED_TRACE("silent");
    const RunResult run = RunProgram(args, env);
    // No output folder is set: the run ends with its own status and says why.
    EXPECT_EQ(run.status, kExitOutputFolder) << run.errors;
    EXPECT_NE(run.errors.find("You must select an output directory first!"), std::string::npos)
        << run.errors;
    EXPECT_EQ(run.errors.find("could not"), std::string::npos) << run.errors;
    // The settings were written on the way out.
    const std::string text = ReadFile(SettingsFile());
    EXPECT_NE(text.find("\"VersionNumber\"=sz:\"5.1\""), std::string::npos);
    EXPECT_NE(text.find("\"iOutFormats\"=dword:00000001"), std::string::npos);
  }
}

// "--help" and "--version" answer on standard output without a window, display or not; without
// a display the wizard is not started: one line says so and how to run unattended.
TEST_F(StartupTest, HelpVersionAndNoDisplayAnswerOnTheTerminal) {
  const std::string program = std::string(CALVIX_BUILD_DIR) + "/calvix";
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  const std::vector<std::string> base = {"HOME=" + root_ + "/home",
                                         "XDG_CONFIG_HOME=" + root_ + "/config",
                                         "XDG_RUNTIME_DIR=" + root_, "PATH=/usr/bin:/bin"};
  // A display that does not exist: "--help" must not even try to open it.
  std::vector<std::string> desktop = base;
  desktop.push_back("DISPLAY=:4711");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const std::vector<std::string>* env;
    int status;
    std::vector<std::string> out;  // pieces the standard output holds (empty: it stays empty)
    std::vector<std::string> err;  // the same for standard error
  } const cases[] = {
      {"help", {program, "--help"}, &base, 0,
       {"Usage: calvix", "-SILENT", "-RECURSE", "-FILTER", "Exit status", "5 the batch was stopped",
        "settings.txt", "*.cvp", "Calvix.log"},
       {}},
      {"help on a desktop", {program, "photo.jpg", "--help"}, &desktop, 0, {"Usage: calvix"}, {}},
      {"version", {program, "--version"}, &base, 0, {"Calvix 5.1\n"}, {}},
      {"no display", {program}, &base, kExitStartFailed, {},
       {"no display to show the wizard on", "-SILENT preset.cvp inputs"}},
      {"no display, with inputs", {program, root_}, &base, kExitStartFailed, {},
       {"no display to show the wizard on"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const apptest::RunResult run = apptest::RunProgram(c.args, *c.env);
    EXPECT_EQ(run.status, c.status) << run.err;
    for (const std::string& piece : c.out) EXPECT_NE(run.out.find(piece), std::string::npos) << run.out;
    for (const std::string& piece : c.err) EXPECT_NE(run.err.find(piece), std::string::npos) << run.err;
    if (c.out.empty()) { EXPECT_EQ(run.out, ""); }
    if (c.err.empty()) { EXPECT_EQ(run.err, ""); }
    // One line, at most.
    EXPECT_LE(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  // Nothing was started: no settings were written.
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
}

}  // namespace
