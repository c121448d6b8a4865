// Application-wide services every part of the program may call: the process-wide values set at
// start-up (instance, main window; the program path is in app/ProgramPath.h, included here), the
// message box with the program's title, the help file and the About box. This module depends only
// on the settings and the UI kit, so that any module of the application can use it without
// reaching back to the program's entry.
#pragma once
#include <cstdint>

#include "app/ProgramPath.h"
#include "app/Settings.h"
#include "platform/ui/Win32.h"

// Process-wide values set at start-up.
extern HINSTANCE g_hInstance;             // the program's instance
extern HWND g_hMainWindow;                // the wizard's sheet once it exists; owner of boxes
// Set to 1 before the wizard runs; the display copy reads side files only while it is set.
extern uint8_t g_bDisplayEnabled;

// ShowMessageBox owned by the main window, titled "Calvix v5.1" when title is null, with the
// exclamation icon and an OK button. Returns the button pressed.
int ShowAppMessage(const char16_t* title, const char16_t* text);
// The same with 8-bit texts (Windows-1252), widened first.
int ShowFormattedMessage(const char* title, const char* text);
// Opens the help file "Calvix.chm" of the program folder at the topic (9900 when 0).
void ShowHelp(HWND window, UINT topic);
// Context help of the add-files dialog: a control id of 200-299 opens the help for that control
// and answers true; other ids answer false.
bool ShowContextHelp(HWND control, int controlId);
// The About box (dialog 305), modal, owned by the main window.
void ShowAboutBox();
inline constexpr int kAboutDialogId = 305;
