// Drawing handles: device contexts over a QPainter, brushes, pens, system colours, icons, the
// program's own pictures, and image lists.
#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QStyle>

#include <cstring>
#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

#include "platform/ui/UiInternal.h"
#include "platform/ui/Win32.h"

namespace plat::ui::detail {
namespace {

// Every GdiObject made by NewObject is recorded here until DeleteObject removes it, so LiveGdi can
// turn a deleted or unknown handle into null instead of following the pointer.
std::unordered_set<GdiObject*>& LiveObjects() {
  static std::unordered_set<GdiObject*> objects;
  return objects;
}

// The object stays registered, and so reachable through LiveGdi, until DeleteObject erases it;
// objects marked stock are never erased.
GdiObject* NewObject(GdiObject::Type type) {
  auto* g = new GdiObject();
  g->type = type;
  LiveObjects().insert(g);
  return g;
}

// Each stock object is made on its first request and cached by which, so later calls return the
// same handle; an unknown which returns null and caches nothing.
GdiObject* StockObject(int which) {
  // Stock objects live for the process (the map is never destroyed, so they stay reachable).
  static auto* stockMap = new std::map<int, GdiObject*>();
  auto& stock = *stockMap;
  auto it = stock.find(which);
  if (it != stock.end()) return it->second;
  GdiObject* g = nullptr;
  switch (which) {
    case WHITE_BRUSH:
    case LTGRAY_BRUSH:
    case GRAY_BRUSH:
    case DKGRAY_BRUSH:
    case BLACK_BRUSH:
    case NULL_BRUSH: {
      g = NewObject(GdiObject::Brush);
      // which indexes this table directly, so each brush number must be a valid index of its six
      // entries; the last entry belongs to NULL_BRUSH, whose colour BrushOf and PaintBrush never
      // paint because nullObject is set.
      static const int kGrey[] = {255, 192, 128, 64, 0, 0};
      g->color = QColor(kGrey[which], kGrey[which], kGrey[which]);
      g->nullObject = which == NULL_BRUSH;
      break;
    }
    case WHITE_PEN:
    case BLACK_PEN:
    case NULL_PEN:
      g = NewObject(GdiObject::Pen);
      g->color = which == WHITE_PEN ? QColor(255, 255, 255) : QColor(0, 0, 0);
      g->nullObject = which == NULL_PEN;
      break;
    case DEFAULT_GUI_FONT:
      g = NewObject(GdiObject::Font);
      // The font is taken once, on the first request, and cached with the object, so later changes
      // to the application font do not reach this stock object.
      g->font = QApplication::instance() ? QApplication::font() : QFont();
      break;
    default:
      return nullptr;
  }
  // The stock flag makes DeleteObject return TRUE without freeing, so code that deletes what it
  // got from GetStockObject leaves the cached object intact.
  g->stock = true;
  stock[which] = g;
  return g;
}

// Owned copies of registered bitmaps; GetBitmapResource hands out pointers into these vectors,
// which stay valid until the same id is registered again.
struct StoredBitmap {
  int width = 0, height = 0;
  std::vector<uint8_t> indices;
  std::vector<uint32_t> palette;
};
std::map<int, StoredBitmap>& Bitmaps() {
  static std::map<int, StoredBitmap> b;
  return b;
}
// For each icon id, one image per size; RegisterIconResource replaces an image of the same width
// and height instead of adding a second.
std::map<int, std::vector<QImage>>& Icons() {
  static std::map<int, std::vector<QImage>> i;
  return i;
}
std::unordered_set<HICON__*>& LiveIcons() {
  static std::unordered_set<HICON__*> i;
  return i;
}
std::unordered_set<HIMAGELIST__*>& LiveLists() {
  static std::unordered_set<HIMAGELIST__*> l;
  return l;
}

// indices holds width bytes per row, row after row; each byte picks a palette entry whose top byte
// is dropped and forced opaque, e.g. 0x00336699 becomes 0xFF336699. Non-positive sizes or null
// pointers give a null image.
QImage PaletteImage(const PaletteBitmap& pb) {
  if (pb.width <= 0 || pb.height <= 0 || !pb.indices || !pb.palette) return QImage();
  QImage img(pb.width, pb.height, QImage::Format_RGB32);
  if (img.isNull()) return img;
  for (int y = 0; y < pb.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
    const uint8_t* src = pb.indices + static_cast<size_t>(y) * static_cast<size_t>(pb.width);
    for (int x = 0; x < pb.width; ++x) row[x] = 0xFF000000u | (pb.palette[src[x]] & 0xFFFFFFu);
  }
  return img;
}

// Values 1 through 32 are read as a system colour index plus one, e.g. a handle value of 6 becomes
// GetSysColorBrush(5); any other value is taken as a real brush handle.
HBRUSH ToBrush(HBRUSH brush) {
  // (HBRUSH)(COLOR_x + 1) names a system colour, as in window classes and FillRect calls.
  uintptr_t v = reinterpret_cast<uintptr_t>(brush);
  if (v >= 1 && v <= 32) return GetSysColorBrush(static_cast<int>(v - 1));
  return brush;
}

// A missing, deleted or wrong-type pen falls back to a one-pixel black pen, and a width below 1 is
// raised to 1, so CreatePen with width 0 still draws one pixel wide.
QPen PenOf(HDC dc) {
  GdiObject* g = LiveGdi(dc->pen);
  if (!g || g->type != GdiObject::Pen) return QPen(QColor(0, 0, 0));
  if (g->nullObject) return QPen(Qt::NoPen);
  QPen p(g->color);
  p.setWidth(g->width < 1 ? 1 : g->width);
  return p;
}

// A missing or deleted brush paints white; a pattern brush tiles its image starting at the DC's
// brush origin.
QBrush BrushOf(HDC dc) {
  GdiObject* g = LiveGdi(dc->brush);
  if (!g || g->type != GdiObject::Brush) return QBrush(QColor(255, 255, 255));
  if (g->nullObject) return QBrush(Qt::NoBrush);
  if (!g->image.isNull()) {
    QBrush b(QPixmap::fromImage(g->image));
    b.setTransform(QTransform::fromTranslate(dc->brushOrigin.x(), dc->brushOrigin.y()));
    return b;
  }
  return QBrush(g->color);
}

}  // namespace

GdiObject* LiveGdi(HGDIOBJ obj) {
  auto* g = static_cast<GdiObject*>(obj);
  if (!g || !LiveObjects().count(g)) return nullptr;
  return g;
}

HICON__* LiveIcon(HICON icon) {
  if (!icon || !LiveIcons().count(icon)) return nullptr;
  return icon;
}

HIMAGELIST__* LiveImageList(HIMAGELIST list) {
  if (!list || !LiveLists().count(list)) return nullptr;
  return list;
}

// Used by FillRect; the brush may be a system colour value, which ToBrush resolves, and origin
// moves where a pattern's tiles start.
void PaintBrush(QPainter& painter, const QRect& rect, HBRUSH brush, const QPoint& origin) {
  GdiObject* g = LiveGdi(ToBrush(brush));
  if (!g || g->type != GdiObject::Brush || g->nullObject) return;
  if (!g->image.isNull()) {
    QBrush b(QPixmap::fromImage(g->image));
    b.setTransform(QTransform::fromTranslate(origin.x(), origin.y()));
    painter.fillRect(rect, b);
  } else {
    painter.fillRect(rect, g->color);
  }
}

}  // namespace plat::ui::detail

using namespace plat::ui::detail;
using plat::WString;

// ---------------------------------------------------------------------------------------------

COLORREF GetSysColor(int index) {
  // The palette is read on every call, so the result follows the current application palette; an
  // index not listed below gives RGB(192, 192, 192).
  QPalette pal = QApplication::instance() ? QApplication::palette() : QPalette();
  auto c = [&](QPalette::ColorRole role) { return FromQColor(pal.color(QPalette::Active, role)); };
  switch (index) {
    case COLOR_WINDOW:
      return c(QPalette::Base);
    case COLOR_WINDOWFRAME:
      return RGB(0, 0, 0);
    case COLOR_WINDOWTEXT:
      return c(QPalette::Text);
    case COLOR_HIGHLIGHT:
      return c(QPalette::Highlight);
    case COLOR_HIGHLIGHTTEXT:
      return c(QPalette::HighlightedText);
    case COLOR_BTNFACE:
      return c(QPalette::Button);
    case COLOR_BTNSHADOW:
      return c(QPalette::Mid);
    case COLOR_GRAYTEXT:
      return FromQColor(pal.color(QPalette::Disabled, QPalette::Text));
    case COLOR_BTNTEXT:
      return c(QPalette::ButtonText);
    case COLOR_BTNHIGHLIGHT:
      return c(QPalette::Light);
    case COLOR_3DDKSHADOW:
      return c(QPalette::Shadow);
    case COLOR_3DLIGHT:
      return c(QPalette::Midlight);
    default:
      return RGB(192, 192, 192);
  }
}

// One brush per index lives for the process and is recoloured on each call, so the handle stays
// the same while its colour is only refreshed when this function runs again.
HBRUSH GetSysColorBrush(int index) {
  static auto* brushes = new std::map<int, GdiObject*>();
  COLORREF colour = GetSysColor(index);
  GdiObject*& g = (*brushes)[index];
  if (!g) {
    g = NewObject(GdiObject::Brush);
    g->stock = true;
  }
  g->color = ToQColor(colour);
  return reinterpret_cast<HBRUSH>(g);
}

HGDIOBJ GetStockObject(int which) { return StockObject(which); }

HBRUSH CreateSolidBrush(COLORREF color) {
  GdiObject* g = NewObject(GdiObject::Brush);
  g->color = ToQColor(color);
  return reinterpret_cast<HBRUSH>(g);
}

// The image is copied, so deleting the bitmap afterwards leaves the brush intact; a deleted,
// non-bitmap or empty source gives null.
HBRUSH CreatePatternBrush(HBITMAP bitmap) {
  GdiObject* b = LiveGdi(bitmap);
  if (!b || b->type != GdiObject::Bitmap || b->image.isNull()) return nullptr;
  GdiObject* g = NewObject(GdiObject::Brush);
  g->image = b->image.copy();
  g->color = QColor(192, 192, 192);
  return reinterpret_cast<HBRUSH>(g);
}

HBRUSH CreatePalettePatternBrush(const PaletteBitmap& bitmap) {
  QImage img = PaletteImage(bitmap);
  if (img.isNull()) return nullptr;
  GdiObject* g = NewObject(GdiObject::Brush);
  g->image = img;
  g->color = QColor(192, 192, 192);
  return reinterpret_cast<HBRUSH>(g);
}

// style is ignored; the width is kept as given, and PenOf draws widths below 1 as 1.
HPEN CreatePen(int style, int width, COLORREF color) {
  (void)style;
  GdiObject* g = NewObject(GdiObject::Pen);
  g->color = ToQColor(color);
  g->width = width;
  return reinterpret_cast<HPEN>(g);
}

// Each call makes a new Bitmap object from the registered data, which the caller frees with
// DeleteObject; an unregistered id gives null.
HBITMAP LoadBitmapResource(int id) {
  PaletteBitmap pb;
  if (!GetBitmapResource(id, &pb)) return nullptr;
  QImage img = PaletteImage(pb);
  if (img.isNull()) return nullptr;
  GdiObject* g = NewObject(GdiObject::Bitmap);
  g->image = img;
  return reinterpret_cast<HBITMAP>(g);
}

// A deleted or unknown handle gives FALSE. A DC that still holds a deleted object then draws with
// the defaults, because PenOf, BrushOf and DrawTextW look it up through LiveGdi.
BOOL DeleteObject(HGDIOBJ obj) {
  GdiObject* g = LiveGdi(obj);
  if (!g) return FALSE;
  if (g->stock) return TRUE;
  LiveObjects().erase(g);
  delete g;
  return TRUE;
}

// Bitmaps cannot be selected and give null. Brushes and pens are read at draw time, but a font is
// also set on the painter at once.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj) {
  GdiObject* g = LiveGdi(obj);
  if (!dc || !g) return nullptr;
  HGDIOBJ old = nullptr;
  switch (g->type) {
    case GdiObject::Brush:
      old = dc->brush;
      dc->brush = obj;
      break;
    case GdiObject::Pen:
      old = dc->pen;
      dc->pen = obj;
      break;
    case GdiObject::Font:
      old = dc->font;
      dc->font = obj;
      if (dc->painter) dc->painter->setFont(g->font);
      break;
    case GdiObject::Bitmap:
      return nullptr;
  }
  // When the DC had nothing of this kind selected, the matching stock default is returned, so a
  // caller that selects the old handle back gets a valid object.
  if (!old) {
    old = g->type == GdiObject::Brush ? StockObject(WHITE_BRUSH)
          : g->type == GdiObject::Pen ? StockObject(BLACK_PEN)
                                      : StockObject(DEFAULT_GUI_FONT);
  }
  return old;
}

// A pattern brush reports its average colour, found by scaling the image down to one smoothed
// pixel.
bool GetBrushColor(HBRUSH brush, COLORREF* color) {
  GdiObject* g = LiveGdi(ToBrush(brush));
  if (!g || g->type != GdiObject::Brush || !color) return false;
  if (!g->image.isNull()) {
    QImage one = g->image.scaled(1, 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    *color = FromQColor(one.pixelColor(0, 0));
  } else {
    *color = FromQColor(g->color);
  }
  return true;
}

// textColorSet records that the colour was set explicitly; the previous colour is returned so the
// caller can restore it.
COLORREF SetTextColor(HDC dc, COLORREF color) {
  if (!dc) return 0;
  COLORREF old = dc->textColor;
  dc->textColor = color;
  dc->textColorSet = true;
  return old;
}

COLORREF GetTextColor(HDC dc) { return dc ? dc->textColor : 0; }

COLORREF SetBkColor(HDC dc, COLORREF color) {
  if (!dc) return 0;
  COLORREF old = dc->bkColor;
  dc->bkColor = color;
  return old;
}

int SetBkMode(HDC dc, int mode) {
  if (!dc) return 0;
  int old = dc->bkMode;
  dc->bkMode = mode;
  return old;
}

// A dead brush gives 0 even when there is no painter; otherwise the original handle goes to
// PaintBrush, which resolves system colour values itself.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  if (!dc || !rect) return 0;
  if (!LiveGdi(ToBrush(brush))) return 0;
  if (dc->painter) {
    PaintBrush(*dc->painter, QRect(rect->left, rect->top, rect->right - rect->left,
                                   rect->bottom - rect->top),
               brush, dc->brushOrigin);
  }
  return 1;
}

// Outlines the inside of rect one pixel wide in the brush's colour, e.g. left 0 and right 10 put
// the vertical lines at x 0 and 9, since drawRect with a one-pixel pen covers width plus one.
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
  if (!dc || !rect) return 0;
  COLORREF c;
  if (!GetBrushColor(brush, &c)) return 0;
  if (dc->painter && rect->right > rect->left && rect->bottom > rect->top) {
    QPainter& p = *dc->painter;
    p.save();
    p.setPen(QPen(ToQColor(c), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect->left, rect->top, rect->right - rect->left - 1, rect->bottom - rect->top - 1);
    p.restore();
  }
  return 1;
}

// Fills the whole rectangle with the selected brush, then draws the pen outline on its inner edge,
// using the same width-minus-one rule as FrameRect.
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  if (!dc) return FALSE;
  if (dc->painter && right > left && bottom > top) {
    QPainter& p = *dc->painter;
    p.save();
    p.fillRect(QRect(left, top, right - left, bottom - top), BrushOf(dc));
    p.setPen(PenOf(dc));
    p.setBrush(Qt::NoBrush);
    p.drawRect(left, top, right - left - 1, bottom - top - 1);
    p.restore();
  }
  return TRUE;
}

// The half-pixel offset centres the antialiased one-pixel outline on pixel centres; width and
// height are corner ellipse sizes, so they are halved into radii, e.g. 8 gives radius 4.
BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int width, int height) {
  if (!dc) return FALSE;
  if (dc->painter && right > left && bottom > top) {
    QPainter& p = *dc->painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(PenOf(dc));
    p.setBrush(BrushOf(dc));
    p.drawRoundedRect(QRectF(left + 0.5, top + 0.5, right - left - 1, bottom - top - 1),
                      width / 2.0, height / 2.0);
    p.restore();
  }
  return TRUE;
}

// Fewer than two points give FALSE; the current position used by LineTo is not moved.
BOOL Polyline(HDC dc, const POINT* points, int count) {
  if (!dc || !points || count < 2) return FALSE;
  if (dc->painter) {
    std::vector<QPoint> pts;
    pts.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) pts.emplace_back(points[i].x, points[i].y);
    QPainter& p = *dc->painter;
    p.save();
    p.setPen(PenOf(dc));
    p.drawPolyline(pts.data(), count);
    p.restore();
  }
  return TRUE;
}

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous) {
  if (!dc) return FALSE;
  if (previous) *previous = POINT{dc->position.x(), dc->position.y()};
  dc->position = QPoint(x, y);
  return TRUE;
}

// The position moves even without a painter, so a chain of LineTo calls continues from the right
// point.
BOOL LineTo(HDC dc, int x, int y) {
  if (!dc) return FALSE;
  if (dc->painter) {
    QPainter& p = *dc->painter;
    p.save();
    p.setPen(PenOf(dc));
    p.drawLine(dc->position, QPoint(x, y));
    p.restore();
  }
  dc->position = QPoint(x, y);
  return TRUE;
}

// Outer bits draw on the rectangle's outer pixel ring and inner bits on the ring one pixel in; all
// four sides are always drawn, since flags is only checked for BF_ADJUST.
BOOL DrawEdge(HDC dc, RECT* rect, UINT edge, UINT flags) {
  if (!dc || !rect) return FALSE;
  QRect r(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  if (dc->painter && r.width() > 1 && r.height() > 1) {
    QPainter& p = *dc->painter;
    p.save();
    auto bevel = [&](const QRect& q, COLORREF topLeft, COLORREF bottomRight) {
      p.setPen(ToQColor(topLeft));
      p.drawLine(q.left(), q.top(), q.right(), q.top());
      p.drawLine(q.left(), q.top(), q.left(), q.bottom());
      p.setPen(ToQColor(bottomRight));
      p.drawLine(q.left(), q.bottom(), q.right(), q.bottom());
      p.drawLine(q.right(), q.top(), q.right(), q.bottom());
    };
    if (edge & BDR_RAISEDOUTER) bevel(r, GetSysColor(COLOR_3DLIGHT), GetSysColor(COLOR_3DDKSHADOW));
    if (edge & BDR_SUNKENOUTER) bevel(r, GetSysColor(COLOR_3DSHADOW), GetSysColor(COLOR_3DHILIGHT));
    QRect inner = r.adjusted(1, 1, -1, -1);
    if (edge & BDR_RAISEDINNER) bevel(inner, GetSysColor(COLOR_3DHILIGHT), GetSysColor(COLOR_3DSHADOW));
    if (edge & BDR_SUNKENINNER) bevel(inner, GetSysColor(COLOR_3DDKSHADOW), GetSysColor(COLOR_3DLIGHT));
    p.restore();
  }
  // rect shrinks by one pixel per ring drawn, e.g. an outer and an inner bit give n = 2, turning
  // 0,0,20,20 into 2,2,18,18.
  if (flags & BF_ADJUST) {
    int n = ((edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER)) ? 1 : 0) +
            ((edge & (BDR_RAISEDINNER | BDR_SUNKENINNER)) ? 1 : 0);
    rect->left += n;
    rect->top += n;
    rect->right -= n;
    rect->bottom -= n;
  }
  return TRUE;
}

// count below zero means the text ends at its terminating zero; mnemonic markers are removed
// unless DT_NOPREFIX is set.
int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format) {
  if (!dc || !text || !rect) return 0;
  QString s = count < 0 ? QString::fromUtf16(text) : QString::fromUtf16(text, count);
  if (!(format & DT_NOPREFIX)) s = StripMnemonics(s);
  QFont font = dc->painter ? dc->painter->font()
                           : (QApplication::instance() ? QApplication::font() : QFont());
  // A font selected into the DC takes precedence over the painter's font and the application font.
  if (GdiObject* f = LiveGdi(dc->font)) {
    if (f->type == GdiObject::Font) font = f->font;
  }
  QFontMetrics fm(font);
  QRect r(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  int align = (format & DT_CENTER) ? Qt::AlignHCenter
              : (format & DT_RIGHT) ? Qt::AlignRight
                                    : Qt::AlignLeft;
  bool single = (format & DT_SINGLELINE) != 0;
  // Vertical centring and bottom alignment apply only to single-line text; every other case is
  // aligned to the top.
  if (single && (format & DT_VCENTER)) {
    align |= Qt::AlignVCenter;
  } else if (single && (format & DT_BOTTOM)) {
    align |= Qt::AlignBottom;
  } else {
    align |= Qt::AlignTop;
  }
  if (!single && (format & DT_WORDBREAK)) align |= Qt::TextWordWrap;
  // Eliding happens before measuring, so DT_CALCRECT reports the size of the shortened text.
  if (format & DT_PATH_ELLIPSIS) {
    s = fm.elidedText(s, Qt::ElideMiddle, r.width());
  } else if (format & DT_END_ELLIPSIS) {
    s = fm.elidedText(s, Qt::ElideRight, r.width());
  }
  QRect bound = fm.boundingRect(r, align, s);
  // With DT_CALCRECT nothing is drawn; only right and bottom change, to fit the text measured from
  // the given left and top.
  if (format & DT_CALCRECT) {
    rect->right = rect->left + bound.width();
    rect->bottom = rect->top + bound.height();
    return bound.height();
  }
  if (dc->painter) {
    QPainter& p = *dc->painter;
    p.save();
    p.setFont(font);
    // In OPAQUE mode only the text's bounding box is filled with the background colour, not the
    // whole rect.
    if (dc->bkMode == OPAQUE) p.fillRect(bound, ToQColor(dc->bkColor));
    p.setPen(ToQColor(dc->textColor));
    p.drawText(r, align, s);
    p.restore();
  }
  return bound.height();
}

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
  if (!dc || !text) return FALSE;
  // The large rectangle keeps the text from being clipped or elided; it is drawn as a single
  // left-aligned line with prefix characters kept as they are.
  RECT r{x, y, x + 10000, y + 10000};
  DrawTextW(dc, text, count, &r, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
  return TRUE;
}

BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH flicker,
                UINT flags) {
  (void)step;
  (void)flicker;
  (void)flags;
  HICON__* ic = LiveIcon(icon);
  if (!dc || !ic) return FALSE;
  if (dc->painter) {
    // A size of zero or less uses the size the icon was loaded with; step, flicker and flags do
    // not change the result.
    int w = cx > 0 ? cx : ic->size;
    int h = cy > 0 ? cy : ic->size;
    ic->icon.paint(dc->painter, QRect(x, y, w, h));
  }
  return TRUE;
}

BOOL DrawBgraBits(HDC dc, int x, int y, int width, int height, const void* bits, int stride,
                  bool premultiplied, BYTE constantAlpha) {
  // Each row must hold at least width four-byte pixels; stride may be larger to allow row padding.
  if (!dc || !bits || width <= 0 || height <= 0 || stride < width * 4) return FALSE;
  if (dc->painter) {
    // On little-endian machines the toolkit's 32-bit formats hold B, G, R, A in memory order.
    QImage view(static_cast<const uchar*>(bits), width, height, stride,
                premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32);
    QPainter& p = *dc->painter;
    p.save();
    if (constantAlpha != 255) p.setOpacity(constantAlpha / 255.0);
    p.drawImage(QPoint(x, y), view);
    p.restore();
  }
  return TRUE;
}

// ---------------------------------------------------------------------------------------------

void RegisterIconResource(int id, int width, int height, const uint32_t* bgra) {
  // Rows are copied from tightly packed data, width times four bytes per row; sizes outside 1
  // through 1024 are ignored.
  if (!bgra || width <= 0 || height <= 0 || width > 1024 || height > 1024) return;
  QImage img(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    std::memcpy(img.scanLine(y), bgra + static_cast<size_t>(y) * static_cast<size_t>(width),
                static_cast<size_t>(width) * 4);
  }
  auto& list = Icons()[id];
  for (QImage& existing : list) {
    if (existing.width() == width && existing.height() == height) {
      existing = img;
      return;
    }
  }
  list.push_back(img);
}

// Exactly 256 palette entries are always copied, so the caller must supply that many; the indices
// must hold width times height bytes. Registering an id again replaces its data.
void RegisterBitmapResource(int id, const PaletteBitmap& bitmap) {
  if (!bitmap.indices || !bitmap.palette || bitmap.width <= 0 || bitmap.height <= 0 ||
      bitmap.width > 4096 || bitmap.height > 4096) {
    return;
  }
  StoredBitmap& b = Bitmaps()[id];
  b.width = bitmap.width;
  b.height = bitmap.height;
  b.indices.assign(bitmap.indices,
                   bitmap.indices + static_cast<size_t>(bitmap.width) * static_cast<size_t>(bitmap.height));
  b.palette.assign(bitmap.palette, bitmap.palette + 256);
}

// out receives pointers into the stored vectors, not copies; they remain valid only until the same
// id is registered again.
bool GetBitmapResource(int id, PaletteBitmap* out) {
  auto it = Bitmaps().find(id);
  if (it == Bitmaps().end() || !out) return false;
  out->width = it->second.width;
  out->height = it->second.height;
  out->indices = it->second.indices.data();
  out->palette = it->second.palette.data();
  return true;
}

// Registered images come first; without them only the four message-box ids fall back to the
// style's standard icons. Each call makes a new icon, and a size of zero or less becomes 32.
HICON LoadIconResource(int id, int size) {
  auto it = Icons().find(id);
  QIcon standard;
  if (it == Icons().end() || it->second.empty()) {
    if (!qApp) return nullptr;
    QStyle::StandardPixmap sp;
    switch (id) {
      case IDI_HAND: sp = QStyle::SP_MessageBoxCritical; break;
      case IDI_QUESTION: sp = QStyle::SP_MessageBoxQuestion; break;
      case IDI_EXCLAMATION: sp = QStyle::SP_MessageBoxWarning; break;
      case IDI_ASTERISK: sp = QStyle::SP_MessageBoxInformation; break;
      default: return nullptr;
    }
    standard = QApplication::style()->standardIcon(sp);
    if (standard.isNull()) return nullptr;
  }
  auto* ic = new HICON__();
  if (!standard.isNull()) {
    ic->icon = standard;
  } else {
    for (const QImage& img : it->second) ic->icon.addPixmap(QPixmap::fromImage(img));
  }
  ic->size = size > 0 ? size : 32;
  LiveIcons().insert(ic);
  return ic;
}

// Only integer resource ids are accepted, and cy is ignored. Bitmaps are never shared; a shared
// icon is cached per id and cx and made again only if the cached one is no longer live.
HANDLE LoadImageW(HINSTANCE inst, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
  (void)inst;
  (void)cy;
  if (!IS_INTRESOURCE(name)) return nullptr;
  int id = static_cast<int>(reinterpret_cast<uintptr_t>(name));
  if (type == IMAGE_BITMAP) return LoadBitmapResource(id);
  if (type != IMAGE_ICON) return nullptr;
  if (flags & LR_SHARED) {
    static auto* shared = new std::map<std::pair<int, int>, HICON>();
    HICON& s = (*shared)[{id, cx}];
    if (!LiveIcon(s)) {
      s = LoadIconResource(id, cx);
      // The shared mark makes DestroyIcon a no-op, so callers of LoadIconW can destroy what they
      // get without breaking the cache.
      if (s) s->shared = true;
    }
    return s;
  }
  return LoadIconResource(id, cx);
}

HICON LoadIconW(HINSTANCE inst, LPCWSTR name) {
  return static_cast<HICON>(LoadImageW(inst, name, IMAGE_ICON, 32, 32, LR_SHARED));
}

BOOL DestroyIcon(HICON icon) {
  HICON__* ic = LiveIcon(icon);
  if (!ic) return FALSE;
  if (ic->shared) return TRUE;
  LiveIcons().erase(ic);
  delete ic;
  return TRUE;
}

// Cell sizes must lie between 1 and 256; initial is used only as a capacity hint, and flags and
// grow are ignored.
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow) {
  (void)flags;
  (void)grow;
  if (cx <= 0 || cy <= 0 || cx > 256 || cy > 256) return nullptr;
  auto* il = new HIMAGELIST__();
  il->cx = cx;
  il->cy = cy;
  if (initial > 0 && initial < 4096) il->icons.reserve(static_cast<size_t>(initial));
  LiveLists().insert(il);
  return il;
}

int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon) {
  HIMAGELIST__* il = LiveImageList(list);
  HICON__* ic = LiveIcon(icon);
  if (!il || !ic) return -1;
  // The icon is rendered at the list's cell size and stored as a separate copy, so a later
  // DestroyIcon does not affect the list.
  QIcon copy(ic->icon.pixmap(il->cx, il->cy));
  // Any negative index appends and returns the new position; an index past the end gives -1 and
  // changes nothing.
  if (index < 0) {
    il->icons.push_back(copy);
    return static_cast<int>(il->icons.size()) - 1;
  }
  if (index >= static_cast<int>(il->icons.size())) return -1;
  il->icons[static_cast<size_t>(index)] = copy;
  return index;
}

int ImageList_AddIcon(HIMAGELIST list, HICON icon) { return ImageList_ReplaceIcon(list, -1, icon); }

int ImageList_GetImageCount(HIMAGELIST list) {
  HIMAGELIST__* il = LiveImageList(list);
  return il ? static_cast<int>(il->icons.size()) : 0;
}

BOOL ImageList_Destroy(HIMAGELIST list) {
  HIMAGELIST__* il = LiveImageList(list);
  if (!il) return FALSE;
  LiveLists().erase(il);
  delete il;
  return TRUE;
}
