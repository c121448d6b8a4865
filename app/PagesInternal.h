// Helpers shared by the option pages of the wizard (pages 302, 304, 306 and 307); not for use
// outside them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "app/PageModels.h"
#include "app/Settings.h"
#include "platform/WString.h"
#include "platform/ui/Win32.h"

namespace pages {

// The page templates, each defined beside its dialog procedure.
const DialogTemplate& OutputOptionsTemplate();
const DialogTemplate& MultipleFormatsTemplate();
const DialogTemplate& MoreOptionsTemplate();
const DialogTemplate& IndexOptionsTemplate();

// The client size of every option page, in dialog units.
inline constexpr short kPageWidth = 360;
inline constexpr short kPageHeight = 208;

bool CommandIs(WPARAM wParam, int id, UINT code);
// WM_CTLCOLORSTATIC of a page: the kit's common answer, with the caption and note colours for
// the statics listed.
INT_PTR Colored(HWND page, UINT msg, WPARAM wParam, LPARAM lParam, const int* captions,
                int captionCount, const int* notes, int noteCount);
// WM_INITDIALOG of a page: remembers the batch record passed in the sheet page's lParam.
void StoreBatchPointer(HWND page, LPARAM lParam);

// ---- between the controls and a model ----

// The control's text, at most units - 1 units of it (as a buffer of units reads it).
plat::WString ReadText(HWND page, int id, int units);
// An edit's text, shown from its start.
void ShowText(HWND page, int id, const plat::WString& text);
// Fills a combo with the items and their data and selects the chosen one (none: no selection).
void FillCombo(HWND page, int id, const ChoiceList& choices);
// Fills a combo with an edit with the items and shows text in its edit.
void FillComboWithEdit(HWND page, int id, const ChoiceList& choices, const plat::WString& text);
// A combo's items' data and its selection (the texts are left empty).
ChoiceList ReadCombo(HWND page, int id);

}  // namespace pages
