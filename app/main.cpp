// Calvix entry point: the start-up, the wizard and the shutdown run in wWinMain; the toolkit is
// taken down afterwards, before the process ends.
#include <csignal>

#include "app/Startup.h"

#if defined(__SANITIZE_ADDRESS__)
// In the sanitizer build, leaks inside fontconfig (which Qt loads to find the dialog font; it keeps
// pattern caches it never frees) are not the program's: the test programs suppress them too.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

int main(int argc, char** argv) {
  // A write past the file-size limit (ulimit -f) fails with EFBIG, which the write reports and
  // after which the temporary output is removed; by default the signal would end the process
  // mid-write and leave the temporary file behind.
  std::signal(SIGXFSZ, SIG_IGN);
  // "--help", "--version" and a machine without a display are answered before any window.
  if (const int answered = AnswerBeforeStart(argc, argv); answered >= 0) return answered;
  const int status = wWinMain(GetModuleHandleW(nullptr), argc, argv);
  plat::ui::DestroyApplication();
  return status;
}
