// Connects the file dialogs of this folder to the rest of the application: the input list's
// hooks for the add-files dialog and the file options sheet, and the display copy's flag.
#pragma once

// Called once by the start-up before the wizard runs.
void InstallFileDialogs();
