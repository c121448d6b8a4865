// The small dialog helpers that the pages share: check boxes, enabled states, numbers in edits
// and combo selections, the colour buttons of the more-options page and the immediate repaint of a
// control. Each works on a control of a dialog by its id; none keeps state.
#pragma once
#include <cstdint>

#include "platform/WString.h"
#include "platform/ui/Win32.h"

bool IsChecked(HWND dlg, int id);
void SetCheck(HWND dlg, int id, bool checked);
void EnableControl(HWND dlg, int id, bool enable);
void SetDlgItemNumber(HWND dlg, int id, int32_t value);
// The number typed into the control ("%d" from up to 64 units); def when nothing can be read.
int32_t GetDlgItemNumber(HWND dlg, int id, int32_t def);
// "%.2lf" of value x 0.01.
void SetDlgItemHundredths(HWND dlg, int id, int32_t value);
// The decimal number typed into the control times 1000, rounded half away from zero (def x 0.001
// when nothing can be read).
int32_t GetDlgItemThousandths(HWND dlg, int id, int32_t def);
// The texts behind the two: "%.2lf" of value x 0.01, and the number read from (at most 127 units
// of) text.
plat::WString HundredthsText(int32_t value);
int32_t ParseThousandths(const char16_t* text, int32_t def);
// The item data of the combo's selection; def when nothing is selected.
LPARAM GetComboSelData(HWND dlg, int id, LPARAM def);
// Paints an owner-drawn colour button: the colour (blue, green, red bytes) less one pixel right
// and bottom, and a two-pixel bevel, raised or sunken while selected.
void DrawColorSwatch(const DRAWITEMSTRUCT* item, uint32_t color);
// Invalidates a dialog's control and repaints it at once.
void RefreshControl(HWND dialog, int id, bool erase);
