// Calvix entry point. The batch and the wizard are not built yet: the program starts, detects the
// processor, reports that it is incomplete and ends.
#include <cstdio>

#include "core/foundation/CpuFeatures.h"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  DetectCpuFeatures();
  std::fprintf(stderr,
               "Calvix: the engine foundations are built, but the batch converter and its "
               "wizard are not yet; nothing was converted.\n");
  return 2;
}
