// The program's entry function and its start-up and shutdown in their fixed order, around the
// run of the wizard. The services the rest of the program uses (message box, help, About box,
// program path) are in app/AppServices.h.
#pragma once

#include "platform/ui/Win32.h"

// The entry function: runs the start-up, the wizard and the shutdown, and returns the process's
// exit status. argc and argv are the process's own (argv may be null).
int wWinMain(HINSTANCE instance, int argc, char** argv);

// Start-up after the processor detection: COM and the toolkit (Qt's offscreen platform when there
// is no display), the program path, the settings (and the help on a first run with a person
// present), the dialog background. A silent run starts no toolkit: it shows nothing
// (app/UnattendedRun.h). False when the toolkit cannot start (nothing can be shown then).
bool InitApplication(int argc, char** argv);
// Saves the settings, frees the dialog background, ends COM.
void ShutdownApplication();

// True when the command line holds the option "SILENT" ("-" or "/", any ASCII case).
bool CommandLineHasSilent();

// What a Linux program answers before it opens any window: "--help" prints a short usage and
// "--version" the version, on standard output with status 0; without a display ($DISPLAY,
// $WAYLAND_DISPLAY or a Qt platform chosen in $QT_QPA_PLATFORM) and without "SILENT", one line on
// standard error says so and how to run unattended, with status 1. -1: the program goes on.
int AnswerBeforeStart(int argc, char** argv);

// From now on SIGTERM, SIGHUP (outside a batch, which they end as an interrupted batch) and the
// session manager's end-of-session request keep the user's changes: the open wizard page is
// stored and the settings saved; a signal then calls end (null: the signal's default action, which
// ends the process). Needs the toolkit; wWinMain calls it.
void WatchForEndOfSession(void (*end)(int signal));

// Start-up steps are reported to an observer before each runs (diagnostics and tests); null
// removes it. Returns the previous one.
using StartupObserver = void (*)(const char* step);
StartupObserver SetStartupObserver(StartupObserver observer);
