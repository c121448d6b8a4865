#include "app/dialogs/DialogSetup.h"

#include "app/AppServices.h"
#include "app/dialogs/FileDialog.h"
#include "app/dialogs/FileOptionsSheet.h"
#include "app/input/InputList.h"
#include "core/process/DisplayCopy.h"

void InstallFileDialogs() {
  g_RunFileAddDialog = RunFileAddDialog;
  g_FileOptionsSheet = FileOptionsSheet;
  // The preview reads colour-adjustment side files while the application's flag is set.
  g_DisplayFlag = &g_bDisplayEnabled;
}
