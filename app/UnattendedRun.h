// The wizard's course under "SILENT", without its window or the toolkit: the command line is
// read (the input page's work), the settings pass through the models of the option pages
// (PageModels.h) along their routes (Wizard.h's PageRoute: the output options, then where the
// settings lead), each loaded and stored as showing the page and pressing Next would, with the
// output folder checked where Next checks it, and the batch runs with nothing shown but the
// taskbar progress and nobody asked (each question takes the answer an unanswered box gives).
//
// Called on the main thread by the program's entry, once.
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
