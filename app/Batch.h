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
// and asking through ui; the reads, resizes and writes run through ui.RunEngineWork. The sources
// are deleted after their conversion only when bDeleteSrcFiles asks for it and mayDeleteSources
// allows it (SourceDeletionAllowed in app/Presets.h); otherwise, with bDeleteSrcFiles set, the
// log says that they are kept.
void RunBatch(BatchConverter& batch, BatchReporter& ui, bool mayDeleteSources);

// Tells why an unattended run cannot go on: the message goes to the error output and, when the
// batch log is asked for, into the log; the exit status becomes status. Closing the wizard is
// the caller's part.
void ReportUnattendedEnd(const char16_t* message, int status);

// The output-folder check of an unattended run (CheckOutputDirectory in app/Output.h, nothing
// asked): a folder that is not given, is too long or cannot be created ends the run with
// kExitOutputFolder (ReportUnattendedEnd). True to go on.
bool CheckOutputFolderUnattended();

// Smallest positive bit depth among the first `rows` output rows' colour formats (0 when none has
// a single known depth).
uint32_t SmallestRowBitDepth(int32_t rows);
