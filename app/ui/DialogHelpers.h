// The small dialog helpers that the pages share: check boxes, enabled states, the colour buttons of
// the more-options page and the immediate repaint of a control (numbers as the edits show them are
// in NumberText.h). Each works on a control of a dialog by its id; none keeps state.
#pragma once
#include <cstdint>

#include "platform/WString.h"
#include "platform/ui/Win32.h"

bool IsChecked(HWND dlg, int id);
void SetCheck(HWND dlg, int id, bool checked);
void EnableControl(HWND dlg, int id, bool enable);
// Paints an owner-drawn colour button: the colour (blue, green, red bytes) less one pixel right
// and bottom, and a two-pixel bevel, raised or sunken while selected.
void DrawColorSwatch(const DRAWITEMSTRUCT* item, uint32_t color);
// Invalidates a dialog's control and repaints it at once.
void RefreshControl(HWND dialog, int id, bool erase);
