// The small dialog helpers that the pages share.
#include "app/ui/DialogHelpers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

bool IsChecked(HWND dlg, int id) {
  return SendDlgItemMessageW(dlg, id, BM_GETCHECK, 0, 0) == static_cast<LRESULT>(BST_CHECKED);
}

void SetCheck(HWND dlg, int id, bool checked) {
  SendDlgItemMessageW(dlg, id, BM_SETCHECK, checked ? 1 : 0, 0);
}

void EnableControl(HWND dlg, int id, bool enable) {
  if (HWND control = GetDlgItem(dlg, id)) EnableWindow(control, enable ? TRUE : FALSE);
}

void SetDlgItemNumber(HWND dlg, int id, int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  char16_t wide[16] = {};
  for (int i = 0; text[i] && i < 15; ++i) wide[i] = static_cast<char16_t>(text[i]);
  SetDlgItemTextW(dlg, id, wide);
}

int32_t GetDlgItemNumber(HWND dlg, int id, int32_t def) {
  char16_t text[64] = {};
  GetDlgItemTextW(dlg, id, text, 64);
  char narrow[64] = {};
  for (int i = 0; i < 63 && text[i]; ++i) narrow[i] = text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  // "%d": blanks, an optional sign, digits; nothing read keeps the default.
  const char* p = narrow;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  const char* digits = p;
  if (*digits == '+' || *digits == '-') ++digits;
  if (*digits < '0' || *digits > '9') return def;
  const long long value = std::strtoll(p, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

plat::WString HundredthsText(int32_t value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.2lf", value * 0.01);
  return plat::Widen(text);
}

void SetDlgItemHundredths(HWND dlg, int id, int32_t value) {
  SetDlgItemTextW(dlg, id, HundredthsText(value).c_str());
}

int32_t GetDlgItemThousandths(HWND dlg, int id, int32_t def) {
  char16_t text[128] = {};
  GetDlgItemTextW(dlg, id, text, 128);
  return ParseThousandths(text, def);
}

int32_t ParseThousandths(const char16_t* text, int32_t def) {
  char narrow[128] = {};
  for (int i = 0; text && i < 127 && text[i]; ++i)
    narrow[i] = text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  double value = def * 0.001;
  char* end = nullptr;
  const double read = std::strtod(narrow, &end);
  if (end != narrow && std::isfinite(read)) value = read;
  double scaled = value * 1000.0;
  scaled = scaled >= 0 ? scaled + 0.499 : scaled - 0.499;
  if (!(scaled < 2147483647.0)) return INT32_MAX;
  if (!(scaled > -2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(scaled);
}

LPARAM GetComboSelData(HWND dlg, int id, LPARAM def) {
  const LRESULT selection = SendDlgItemMessageW(dlg, id, CB_GETCURSEL, 0, 0);
  if (selection < 0) return def;
  return SendDlgItemMessageW(dlg, id, CB_GETITEMDATA, static_cast<WPARAM>(selection), 0);
}

void DrawColorSwatch(const DRAWITEMSTRUCT* item, uint32_t color) {
  if (!item) return;
  RECT fill = item->rcItem;
  fill.right -= 1;
  fill.bottom -= 1;
  const bool disabled = (item->itemState & (ODS_DISABLED | ODS_GRAYED)) != 0;
  if (disabled) {
    FillRect(item->hDC, &fill, GetSysColorBrush(COLOR_3DFACE));
  } else {
    HBRUSH brush = CreateSolidBrush(
        RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF));
    FillRect(item->hDC, &fill, brush);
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
  UpdateWindow(control);
}
