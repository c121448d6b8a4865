// The look shared by every dialog: the tinted background brush, the dialog icons, the colour
// answer of dialog procedures, the background subclass of sheets and common dialogs, and the
// program's own pictures (background bitmap 30, dialog icon 2).
#include <cmath>
#include <cstdint>
#include <vector>

#include "app/ui/UiKit.h"
#include "app/ui/UiKitInternal.h"

namespace {

// The bitmap id that BuildBackgroundBrush uses when it is given -1; a negative value gives solid
// brushes.
int g_bitmapId = -1;
// Stays -1 until SetDialogBackground gets a nonzero icon id; FreeDialogBackground sets it back to
// -1.
int g_iconId = -1;
// The current background brush, owned here: ReplaceBrush and FreeDialogBackground delete it.
HBRUSH g_brush = nullptr;
HICON g_smallIcon = nullptr;
HICON g_largeIcon = nullptr;

constexpr double kPi = 3.14159265358979323846;

int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Deletes the old brush before storing the new one; with null it only frees the current brush.
void ReplaceBrush(HBRUSH brush) {
  if (g_brush) DeleteObject(g_brush);
  g_brush = brush;
}

// ---- the program's pictures ----

// The background: a quiet paper-like weave around the grey 192 that the tint maps to the
// button-face colour.
void RegisterBackgroundBitmap() {
  constexpr int kSize = 64;
  static uint8_t indices[kSize * kSize];
  static uint32_t palette[256];
  // Entry i is the opaque grey (i, i, i), so each index is its own brightness and the tint can
  // shift the palette alone.
  for (int i = 0; i < 256; ++i) {
    palette[i] = 0xFF000000u | (static_cast<uint32_t>(i) << 16) | (static_cast<uint32_t>(i) << 8) |
                 static_cast<uint32_t>(i);
  }
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // Tileable: every term repeats after 64 pixels.
      double a = std::sin((x + y) * 2.0 * kPi / 32.0);
      double b = std::sin((x - y) * 2.0 * kPi / 16.0);
      uint32_t h = static_cast<uint32_t>(x * 73856093u) ^ static_cast<uint32_t>(y * 19349663u);
      h ^= h >> 13;
      h *= 0x5bd1e995u;
      h ^= h >> 15;
      // The hash of the coordinates gives a fixed noise of -2 to 2. The rounded waves add at most
      // ±4 (3.5 rounds to 4), so v stays within 186 to 198 and the clamp never cuts it.
      int noise = static_cast<int>(h % 5u) - 2;
      int v = 192 + static_cast<int>(std::lround(2.0 * a + 1.5 * b)) + noise;
      indices[y * kSize + x] = static_cast<uint8_t>(Clamp255(v));
    }
  }
  PaletteBitmap pb;
  pb.width = kSize;
  pb.height = kSize;
  pb.indices = indices;
  pb.palette = palette;
  RegisterBitmapResource(kBackgroundBitmapId, pb);
}

// The dialog icon: a blue tile with a small picture turning into another, in 16 and 32 pixels.
void RegisterDialogIcon(int size) {
  // Pixels left at 0 are transparent, which is what shows outside the rounded corners.
  std::vector<uint32_t> px(static_cast<size_t>(size) * size, 0);
  // The shapes are laid out on a 32-pixel grid and scaled by s: at 16 pixels s is 0.5.
  double s = size / 32.0;
  auto put = [&](int x, int y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < size && y < size) px[static_cast<size_t>(y) * size + x] = c;
  };
  const double radius = 6 * s;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double cx = x + 0.5, cy = y + 0.5;
      // dx and dy are non-zero only in the corner squares. A pixel farther than the radius (6
      // pixels at 32) from the corner's centre is skipped, which rounds the tile.
      double dx = std::fmax(std::fmax(radius - cx, cx - (size - radius)), 0.0);
      double dy = std::fmax(std::fmax(radius - cy, cy - (size - radius)), 0.0);
      if (dx * dx + dy * dy > radius * radius) continue;
      // A vertical gradient: the top row is (46, 111, 216), and at 32 pixels the last row is about
      // (27, 80, 171).
      double t = static_cast<double>(y) / size;
      int r = static_cast<int>(46 - 20 * t), g = static_cast<int>(111 - 32 * t),
          b = static_cast<int>(216 - 48 * t);
      put(x, y, 0xFF000000u | (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) |
                    static_cast<uint32_t>(b));
    }
  }
  const uint32_t white = 0xFFFFFFFFu;
  const uint32_t amber = 0xFFFFC040u;
  // The source picture: an outlined frame on the left.
  int f0 = static_cast<int>(5 * s), f1 = static_cast<int>(13 * s);
  int t0 = static_cast<int>(8 * s), t1 = static_cast<int>(16 * s);
  for (int i = f0; i <= f1; ++i) {
    put(i, t0, white);
    put(i, t1, white);
  }
  for (int j = t0; j <= t1; ++j) {
    put(f0, j, white);
    put(f1, j, white);
  }
  // The result: a filled frame on the right.
  int g0 = static_cast<int>(19 * s), g1 = static_cast<int>(27 * s);
  int u0 = static_cast<int>(16 * s), u1 = static_cast<int>(24 * s);
  for (int j = u0; j <= u1; ++j) {
    for (int i = g0; i <= g1; ++i) put(i, j, amber);
  }
  // The arrow between them.
  int ay = static_cast<int>(20 * s);
  int a0 = static_cast<int>(9 * s), a1 = static_cast<int>(17 * s);
  for (int i = a0; i <= a1; ++i) put(i, ay, white);
  // The arrowhead keeps at least one pixel per side: at 16 pixels 3 x 0.5 truncates to 1.
  int head = static_cast<int>(3 * s) > 1 ? static_cast<int>(3 * s) : 1;
  for (int k = 1; k <= head; ++k) {
    put(a1 - k, ay - k, white);
    put(a1 - k, ay + k, white);
  }
  RegisterIconResource(kDialogIconId, size, size, px.data());
}

// The sheet subclass: the background for the sheet's own colour requests, everything else to
// the sheet's own procedure kept in its user data.
LRESULT SheetSubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // SubclassSheet stored the sheet's own procedure in the user data. When it is null, messages go
  // to DefWindowProcW.
  auto original = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
      // Without a brush, the colour requests go to the sheet's own procedure.
      if (g_brush) {
        SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
        return reinterpret_cast<LRESULT>(g_brush);
      }
      break;
    case WM_SYSCOLORCHANGE: {
      // The brush is always rebuilt tinted with the new button-face colour; the message still
      // reaches the sheet's own procedure.
      COLORREF tint = GetSysColor(COLOR_BTNFACE);
      ReplaceBrush(BuildBackgroundBrush(-1, &tint));
      break;
    }
    default:
      break;
  }
  return original ? CallWindowProcW(original, hwnd, msg, wParam, lParam)
                  : DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

int KitDialogIconId() { return g_iconId; }

void RegisterKitResources() {
  PaletteBitmap existing;
  // The bitmap is registered only when it is missing, and the icons once per process, so repeated
  // calls add nothing.
  if (!GetBitmapResource(kBackgroundBitmapId, &existing)) RegisterBackgroundBitmap();
  static bool icons = false;
  if (!icons) {
    RegisterDialogIcon(16);
    RegisterDialogIcon(32);
    icons = true;
  }
}

HBRUSH BuildBackgroundBrush(int bitmapId, const COLORREF* tint) {
  // When id ends up negative (bitmapId -1 and no stored id), the result is the fallback brush.
  int id = bitmapId == -1 ? g_bitmapId : bitmapId;
  auto fallback = [&]() -> HBRUSH {
    return tint ? CreateSolidBrush(*tint) : static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
  };
  if (id < 0) return fallback();
  if (!tint) {
    HBITMAP bmp = LoadBitmapResource(id);
    if (!bmp) return fallback();
    HBRUSH b = CreatePatternBrush(bmp);
    DeleteObject(bmp);
    return b ? b : fallback();
  }
  PaletteBitmap pb;
  if (!GetBitmapResource(id, &pb)) return fallback();
  // The bitmap's grey 192 becomes the tint: every palette entry moves by (tint - 192).
  uint32_t palette[256];
  // Example: a button face of (240, 240, 240) moves every entry by +48, so grey 186 becomes 234,
  // 192 becomes 240 and 198 becomes 246. Clamp255 stops values at 255.
  int dr = GetRValue(*tint) - 192, dg = GetGValue(*tint) - 192, db = GetBValue(*tint) - 192;
  for (int i = 0; i < 256; ++i) {
    uint32_t e = pb.palette[i];
    int b = Clamp255(static_cast<int>(e & 0xFF) + db);
    int g = Clamp255(static_cast<int>((e >> 8) & 0xFF) + dg);
    int r = Clamp255(static_cast<int>((e >> 16) & 0xFF) + dr);
    palette[i] = 0xFF000000u | (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) |
                 static_cast<uint32_t>(b);
  }
  PaletteBitmap tinted = pb;
  tinted.palette = palette;
  HBRUSH b = CreatePalettePatternBrush(tinted);
  // If the pattern brush cannot be made, the result is a solid brush of the tint.
  return b ? b : CreateSolidBrush(*tint);
}

HBRUSH SetDialogBackground(int bitmapId, int iconId, bool tinted) {
  RegisterKitResources();
  // An iconId of 0 keeps the current icons and id. A negative id drops both icons. A positive id
  // loads the 16- and 32-pixel sizes.
  if (iconId != 0) {
    if (g_smallIcon) DestroyIcon(g_smallIcon);
    if (g_largeIcon) DestroyIcon(g_largeIcon);
    g_smallIcon = iconId > 0 ? LoadIconResource(iconId, 16) : nullptr;
    g_largeIcon = iconId > 0 ? LoadIconResource(iconId, 32) : nullptr;
    g_iconId = iconId;
  }
  // The old brush is freed before the new bitmap id is stored, so the rebuild below reads the new
  // id.
  ReplaceBrush(nullptr);
  g_bitmapId = bitmapId;
  COLORREF tint = GetSysColor(COLOR_BTNFACE);
  g_brush = BuildBackgroundBrush(-1, tinted ? &tint : nullptr);
  return g_brush;
}

void FreeDialogBackground() {
  ReplaceBrush(nullptr);
  if (g_smallIcon) DestroyIcon(g_smallIcon);
  if (g_largeIcon) DestroyIcon(g_largeIcon);
  g_smallIcon = g_largeIcon = nullptr;
  g_iconId = -1;
}

HBRUSH GetDialogBackground() { return g_brush; }

HICON GetDialogIcon(bool large) { return large ? g_largeIcon : g_smallIcon; }

INT_PTR HandleCtlColor(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  (void)hwnd;
  (void)lParam;
  // Every colour request gets g_brush, even when it is still null.
  switch (msg) {
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
      SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
      return reinterpret_cast<INT_PTR>(g_brush);
    case WM_SYSCOLORCHANGE: {
      COLORREF tint = GetSysColor(COLOR_BTNFACE);
      ReplaceBrush(BuildBackgroundBrush(-1, &tint));
      return 0;
    }
    case WM_INITDIALOG:
      return TRUE;
    default:
      return 0;
  }
}

void SubclassSheet(HWND hwnd) {
  if (!IsWindow(hwnd)) return;
  // Returning here keeps a second call from storing the subclass procedure as the original, which
  // would make SheetSubclassProc call itself.
  if (GetWindowLongPtrW(hwnd, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&SheetSubclassProc)) {
    return;
  }
  LONG_PTR original = GetWindowLongPtrW(hwnd, GWLP_WNDPROC);
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, original);
  SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SheetSubclassProc));
  // Repaints the window so the new background shows at once.
  InvalidateRect(hwnd, nullptr, TRUE);
}

void UnsubclassSheet(HWND hwnd) {
  if (!IsWindow(hwnd)) return;
  // Nothing is restored unless this subclass is the window's current procedure.
  if (GetWindowLongPtrW(hwnd, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(&SheetSubclassProc)) {
    return;
  }
  LONG_PTR original = GetWindowLongPtrW(hwnd, GWLP_USERDATA);
  if (original) SetWindowLongPtrW(hwnd, GWLP_WNDPROC, original);
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
}

void SetDialogIcons(HWND hwnd, bool large) {
  if (!IsWindow(hwnd)) return;
  // Only icons that were loaded are sent; the large one also needs large.
  if (g_smallIcon) SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(g_smallIcon));
  if (large && g_largeIcon) {
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(g_largeIcon));
  }
}
