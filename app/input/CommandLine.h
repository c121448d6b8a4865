// The process command line: files, directories and presets to add, and the options "RECURSE",
// "FILTER" and "SILENT". The parsing itself is BatchConverter::ParseCommandLine (and
// ParseArguments over a given list); this header names the pieces it is built from.
//
// Linux rules: options start with "-"; a word starting with "/" is an option only when it is one
// of the option keywords (absolute paths start with "/"). An argument that names an existing file
// or folder is always that file or folder, whatever its first character. A file that is named but
// missing or unreadable is kept in the converter's rejected inputs with its reason. The first
// argument, the program itself, is skipped by its position.
#pragma once
#include <cstddef>

enum class CommandLineOption {
  None,     // not an option: a file, folder or preset (or nothing that exists)
  Recurse,  // "RECURSE": the next file or directory argument is scanned with its sub-folders
  Silent,   // "SILENT": the run is unattended
  Filter,   // "FILTER": the next argument is the filter of every directory that follows
  Other,    // any other option, ignored
};

// What an argument is, by the rules above (keywords compared without regard to ASCII case).
CommandLineOption ClassifyArgument(const char16_t* argument);

// True for a name longer than 4 characters ending in ".cvp" (any ASCII case).
bool IsPresetFileName(const char16_t* argument);
