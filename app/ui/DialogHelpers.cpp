// The small dialog helpers that the pages share.
#include "app/ui/DialogHelpers.h"

// Only BST_CHECKED counts, so a three-state box showing BST_INDETERMINATE reads as unchecked.
bool IsChecked(HWND dlg, int id) {
  return SendDlgItemMessageW(dlg, id, BM_GETCHECK, 0, 0) == static_cast<LRESULT>(BST_CHECKED);
}

void SetCheck(HWND dlg, int id, bool checked) {
  SendDlgItemMessageW(dlg, id, BM_SETCHECK, checked ? 1 : 0, 0);
}

void EnableControl(HWND dlg, int id, bool enable) {
  // Nothing happens when the dialog has no control with this id.
  if (HWND control = GetDlgItem(dlg, id)) EnableWindow(control, enable ? TRUE : FALSE);
}

void DrawColorSwatch(const DRAWITEMSTRUCT* item, uint32_t color) {
  if (!item) return;
  RECT fill = item->rcItem;
  fill.right -= 1;
  fill.bottom -= 1;
  const bool disabled = (item->itemState & (ODS_DISABLED | ODS_GRAYED)) != 0;
  // A disabled swatch shows the face colour instead of its own colour, so a greyed button gives no
  // colour hint.
  if (disabled) {
    FillRect(item->hDC, &fill, GetSysColorBrush(COLOR_3DFACE));
  } else {
    // Red comes from bits 16-23, green from 8-15 and blue from 0-7: 0x0046D5 paints RGB(0x00,
    // 0x46, 0xD5).
    HBRUSH brush = CreateSolidBrush(
        RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF));
    FillRect(item->hDC, &fill, brush);
    // A new brush is made for each paint and freed straight after filling.
    DeleteObject(brush);
  }
  RECT edge = item->rcItem;
  DrawEdge(item->hDC, &edge, (item->itemState & ODS_SELECTED) ? EDGE_SUNKEN : EDGE_RAISED,
           BF_RECT);
}

void RefreshControl(HWND dialog, int id, bool erase) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) return;
  InvalidateRect(control, nullptr, erase ? TRUE : FALSE);
  // UpdateWindow paints at once instead of waiting for the next WM_PAINT from the queue.
  UpdateWindow(control);
}
