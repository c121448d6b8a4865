// The batch run: RunBatch converts every entry of the input list (the BatchConverter record of
// app/input/InputList.h) into every output row, on the UI thread, and shows and asks through a
// BatchReporter (app/BatchReporter.h): the processing page's, the unattended run's or a test's.
// Cancel and Back on that page stop it by clearing the converter's running flag, which the run
// tests between its steps.
//
// The run also decides the process's exit status (kExit*), which the wizard returns when it
// closes: an unattended run reports its outcome that way.
#pragma once
#include <cstdint>

#include "app/BatchText.h"
#include "platform/WString.h"
#include "platform/ui/Win32.h"

class BatchConverter;
class BatchReporter;

// Exit status of the process, from the last batch or from what ended an unattended run.
inline constexpr int kExitOk = 0;             // every row written, or skipped as asked
inline constexpr int kExitStartFailed = 1;    // the toolkit, the batch record or the wizard failed
inline constexpr int kExitFailures = 2;       // an input could not be read or an output written
inline constexpr int kExitEmptyList = 3;      // the input list was empty
inline constexpr int kExitOutputFolder = 4;   // no output folder, or it could not be created
inline constexpr int kExitInterrupted = 5;    // the batch was stopped before its end

int GetExitStatus();
void SetExitStatus(int status);

// Converts every entry of batch into every output row (the processing page's WM_USER), showing
// and asking through ui; the reads, resizes and writes run through ui.RunEngineWork.
void RunBatch(BatchConverter& batch, BatchReporter& ui);

// Ends an unattended run that cannot go on: the message goes to the error output and, when the
// batch log is asked for, into the log; the exit status is set and the wizard (the sheet of
// page) is closed.
void EndUnattendedRun(HWND page, const char16_t* message, int status);

// Next on the output-options, multiple-formats and more-options pages: the output-folder check
// (CheckOutputDirectory in app/Output.h). A folder that is not given, is too long or cannot be
// created is told: shown in a message box, or under "SILENT" the run ends with kExitOutputFolder
// (the message goes to the error output and the batch log). True to go on.
bool ValidateOutputDirectory(HWND page);

// Smallest positive bit depth among the first `rows` output rows' colour formats (0 when none has
// a single known depth).
uint32_t SmallestRowBitDepth(int32_t rows);
