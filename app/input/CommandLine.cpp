// The command line: files and directories go into the input list, presets into the settings.
#include "app/input/CommandLine.h"

#include <cstdio>

#include "app/AppServices.h"
#include "app/FailureText.h"
#include "app/Presets.h"
#include "app/Settings.h"
#include "app/input/InputList.h"
#include "app/ui/FileHelpers.h"
#include "app/ui/UiKit.h"
#include "platform/File.h"
#include "platform/WString.h"

namespace {

CommandLineOption Keyword(const char16_t* word) {
  if (plat::EqualAsciiNoCase(word, u"RECURSE")) return CommandLineOption::Recurse;
  if (plat::EqualAsciiNoCase(word, u"SILENT")) return CommandLineOption::Silent;
  if (plat::EqualAsciiNoCase(word, u"FILTER")) return CommandLineOption::Filter;
  return CommandLineOption::Other;
}

}  // namespace

CommandLineOption ClassifyArgument(const char16_t* argument) {
  if (!argument) return CommandLineOption::None;
  if (argument[0] != u'-' && argument[0] != u'/') return CommandLineOption::None;
  // An argument that names an existing file or folder is that file, whatever its first
  // character ("-dash.png", and every absolute path).
  if (plat::GetFileAttributes(argument) != plat::kInvalidAttributes) return CommandLineOption::None;
  if (argument[0] == u'-') return Keyword(argument + 1);
  // "/" also starts every absolute path: only a keyword is an option; any other word is a path
  // that names nothing.
  const CommandLineOption option = Keyword(argument + 1);
  return option == CommandLineOption::Other ? CommandLineOption::None : option;
}

bool IsPresetFileName(const char16_t* argument) {
  return plat::WStrLen(argument) > 4 && plat::EndsWithAsciiNoCase(argument, u".cvp");
}

void BatchConverter::ParseCommandLine() {
  int arguments = 0;
  const char16_t* list = SplitCommandLine(&arguments);
  if (list) ParseArguments(list, arguments);
}

void BatchConverter::ParseArguments(const char16_t* list, int arguments) {
  if (!list) return;
  // The command line's own block: no filter and no recursion until options say otherwise.
  AddDirectoryBlock block;
  const size_t rejectedBefore = rejected.size();
  const char16_t* arg = list;
  bool done = false;
  for (int i = 0; i < arguments && *arg && !done; ++i, arg += plat::WStrLen(arg) + 1) {
    if (i == 0) continue;  // the program itself
    switch (ClassifyArgument(arg)) {
      case CommandLineOption::Recurse:
        block.recurse = 1;
        continue;
      case CommandLineOption::Silent:
        g_AppSettings.silent = 1;
        continue;
      case CommandLineOption::Filter: {
        const char16_t* filter = arg + plat::WStrLen(arg) + 1;
        if (i + 1 >= arguments || !*filter) {
          done = true;
          continue;
        }
        size_t n = 0;
        for (; filter[n] && n + 1 < static_cast<size_t>(kAddDirFilterLength); ++n)
          block.filter[n] = filter[n];
        block.filter[n] = 0;
        block.useFilter = 1;
        ++i;
        arg = filter;
        continue;
      }
      case CommandLineOption::Other:
        continue;
      case CommandLineOption::None:
        break;
    }
    const uint32_t attributes = plat::GetFileAttributes(arg);
    const bool silent = g_AppSettings.silent != 0;
    if (attributes != plat::kInvalidAttributes && (attributes & plat::kAttrDirectory)) {
      ScanDirectory(arg, &block);
    } else if (IsPresetFileName(arg) && (attributes != plat::kInvalidAttributes || silent)) {
      // A preset an unattended run was given and cannot load (missing, unreadable, no preset, or
      // put there by another user) ends the run before anything is converted: it would run with
      // whatever settings are left from before. With the wizard the user sees the settings; only
      // a refused file is told.
      plat::WString why;
      bool refused = false;
      if (!g_PresetHandler.LoadFile(arg, &why, &refused)) {
        const plat::WString text = FailureText(kPresetNotLoadedText, arg, why);
        if (silent) {
          startFailure = text;
          done = true;
        } else if (refused) {
          ShowAppMessage(nullptr, text.c_str());
        }
      }
    } else {
      // A named file that is missing or cannot be read is kept with its reason, never dropped.
      AddOrReject(arg, true);
    }
    block.recurse = 0;
  }
  // Unattended, each named file that could not be added is reported on its own line (the option
  // may come after the files it concerns, so this waits for the whole line).
  if (g_AppSettings.silent && startFailure.empty()) {
    for (size_t k = rejectedBefore; k < rejected.size(); ++k)
      if (rejected[k].named)
        std::fprintf(stderr, "Calvix: %s\n", plat::ToUtf8(rejected[k].text).c_str());
    std::fflush(stderr);
  }
}
