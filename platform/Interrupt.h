// Interrupted runs: SIGTERM, SIGINT and SIGHUP remove the temporary files of the writes in
// progress before the process ends, and the hidden temporary files that a process killed outright
// (SIGKILL, a crash, a power cut) left behind are recognised by the process id in their names and
// removed by a later run.
//
// Temporary files are named ".cvx<pid>-<16 hex digits>.tmp" in the folder of the file they will
// replace. The writing process holds an exclusive flock on each while it is open, so that even a
// run in another process-id namespace sharing the folder never takes a live file for a stale one.
#pragma once
#include <cstddef>
#include <string>

#include "platform/WString.h"

namespace plat {

// ---- temporary file names ----------------------------------------------------------------------

// ".cvx<pid>-" for this process: the start of every temporary file name it makes.
std::string TempFileNamePrefix();
// The process id in a temporary file name of the form ".cvx<pid>-<16 hex digits>.tmp"; 0 when the
// name has another form.
long TempFileOwner(const char* name);

// Removes from folder the temporary files whose process no longer exists (and whose file no
// process holds locked). Files of this process, of live processes and every other name are left
// alone. Returns how many files were removed.
size_t RemoveStaleTempFiles(const char16_t* folder);

// ---- writes in progress ------------------------------------------------------------------------

// Notes a temporary file (its system path) that a signal must remove; false when the table is full
// (the file is then left for the stale-file sweep of a later run).
bool RememberTempFile(const std::string& systemPath);
// The file was renamed into place or deleted.
void ForgetTempFile(const std::string& systemPath);

// ---- the signals -------------------------------------------------------------------------------

// Installs the handler for SIGTERM, SIGINT and SIGHUP (a signal the process was started with
// ignored stays ignored). The handler removes every remembered temporary file. While a run is
// marked (BeginInterruptibleRun) it then writes the run's texts and ends the process with the
// run's status; otherwise the signal's default action follows (the process ends by the signal).
void InstallInterruptHandlers();

// From now on SIGTERM and SIGHUP, when no run is marked, are not taken at once: the handler
// writes the signal's number (one byte) into a pipe whose reading end this returns (non-blocking),
// so that the program can keep the user's changes and then end (EndBySignal). A second signal
// while the first is still pending (not yet taken, TakeEndRequest) takes the default action, so
// that a program that does not answer can still be ended. -1 when no pipe can be made.
int EnableEndRequests();
// The request read from the pipe has been taken: a later signal is a new request.
void TakeEndRequest();
// Ends the process by the signal's default action (as if no handler had been installed).
[[noreturn]] void EndBySignal(int signal);

// Marks a run: logFd (a copy is taken; -1 for none) receives logText, the standard output
// receives outText (null for none), and the process ends with exitStatus on a signal.
void BeginInterruptibleRun(int logFd, const char* logText, const char* outText, int exitStatus);
// The run is over: signals take their default action again (after the clean-up).
void EndInterruptibleRun();

}  // namespace plat
