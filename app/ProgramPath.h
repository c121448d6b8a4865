// The program file's path and folder, set once at start-up (Startup.cpp, or a test) and read by
// whoever needs a file beside the program: the batch log, the help file. Process-wide; no window.
#pragma once
#include "app/Settings.h"
#include "platform/WString.h"

extern char16_t g_szProgramPath[kPathLength];  // the program file's full path
// Units of g_szProgramPath that name the program folder, with its separator (0: no folder).
extern int g_iProgramFolderEnd;

// Stores the long form of path as the program path (cut to fit the buffer) and finds the end of
// its folder (after the last separator; the start when there is none).
void SetProgramPath(const char16_t* path);

// The program's folder with its separator; "" when the program folder is unknown.
plat::WString ProgramFolder();
