// Calvix entry point: the start-up, the wizard and the shutdown run in wWinMain; the toolkit is
// taken down afterwards, before the process ends.
#include "app/Startup.h"

int main(int argc, char** argv) {
  const int status = wWinMain(GetModuleHandleW(nullptr), argc, argv);
  plat::ui::DestroyApplication();
  return status;
}
