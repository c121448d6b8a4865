// The wizard's course under "SILENT", without its window or the toolkit: the command line is
// read (the input page's work), the settings are taken through what loading and storing the
// output-options page (and, where the settings lead to them, the multiple-formats, more-options
// and index pages) makes of them, with the output folder checked as Next checks it, and the batch
// runs with nothing shown but the taskbar progress.
//
// What the run writes, logs, reports and saves, its prompts (answered as an unattended run
// answers them) and its exit status are those of the wizard's unattended run. Called on the main
// thread by the program's entry, once.
#pragma once

// What the entry supplies, so that this module needs nothing from it.
struct UnattendedHooks {
  // Starts what the taskbar progress of a batch without windows needs (the toolkit's core, when
  // the desktop's session bus is there).
  void (*startForTaskbar)() = nullptr;
  // Takes an end-of-session request (SIGTERM, SIGHUP) that waits, as the toolkit's loop would.
  void (*answerEndRequests)() = nullptr;
};

// Runs the unattended course; returns the process's exit status (app/Batch.h).
int RunWizardUnattended(const UnattendedHooks& hooks);
