// The pictures of the input-files page, drawn here: the row icons of the input list (23-28:
// colour, palette and grey pictures, then the same with a see-through corner for alpha) and the
// small pictures beside the page's buttons and hints (10-18).
#include <cmath>
#include <cstdint>

#include "platform/ui/Win32.h"

namespace {

// Every picture in this file is kSize by kSize pixels.
constexpr int kSize = 16;

// A 16x16 straight-alpha BGRA canvas.
struct Canvas {
  // The pixels are stored row by row at index y*16+x. Zero-initialised means every pixel not drawn
  // stays fully transparent.
  uint32_t px[kSize * kSize] = {};

  // Writes outside the canvas are ignored, so shapes may reach past the edge.
  void Set(int x, int y, uint32_t bgra) {
    if (x >= 0 && y >= 0 && x < kSize && y < kSize) px[y * kSize + x] = bgra;
  }
  void Fill(int x0, int y0, int x1, int y1, uint32_t bgra) {  // inclusive corners
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) Set(x, y, bgra);
  }
  // Only the border is drawn, with both corners inclusive; Frame(1, 2, 14, 13) outlines a 14x12
  // rectangle.
  void Frame(int x0, int y0, int x1, int y1, uint32_t bgra) {
    for (int x = x0; x <= x1; ++x) {
      Set(x, y0, bgra);
      Set(x, y1, bgra);
    }
    for (int y = y0; y <= y1; ++y) {
      Set(x0, y, bgra);
      Set(x1, y, bgra);
    }
  }
  // The step count is the span of the longer axis, so each step moves one pixel along it and the
  // other coordinate is rounded. When both endpoints are equal, one pixel is drawn.
  void Line(int x0, int y0, int x1, int y1, uint32_t bgra) {
    const int steps = std::abs(x1 - x0) > std::abs(y1 - y0) ? std::abs(x1 - x0) : std::abs(y1 - y0);
    for (int i = 0; i <= steps; ++i) {
      const double t = steps ? static_cast<double>(i) / steps : 0.0;
      Set(static_cast<int>(std::lround(x0 + (x1 - x0) * t)),
          static_cast<int>(std::lround(y0 + (y1 - y0) * t)), bgra);
    }
  }
  // Each pixel is tested at its centre, x+0.5 and y+0.5, against the radius.
  void Disc(double cx, double cy, double r, uint32_t bgra) {
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        if ((x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy) <= r * r)
          Set(x, y, bgra);
  }
  // A pixel is kept when its centre's distance lies between r-width and r inclusive.
  void Ring(double cx, double cy, double r, double width, uint32_t bgra) {
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        const double d = std::sqrt((x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy));
        if (d <= r && d >= r - width) Set(x, y, bgra);
      }
  }
};

// Blue is the low byte and alpha the high byte, and alpha defaults to opaque; Bgra(255, 0, 0) is
// 0xFFFF0000.
constexpr uint32_t Bgra(int r, int g, int b, int a = 255) {
  return static_cast<uint32_t>(b) | (static_cast<uint32_t>(g) << 8) |
         (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(a) << 24);
}

constexpr uint32_t kOutline = Bgra(60, 60, 60);
constexpr uint32_t kPaper = Bgra(255, 255, 255);

// The picture frame every row icon shares, its inside filled by paint(x, y) for x, y in 0..1.
template <class Paint>
void Picture(Canvas& c, Paint paint) {
  // The inside is the 12x10 block x 2..13, y 3..12, mapped onto 0..1: x=2 gives 0, x=13 gives 1,
  // y=3 gives 0, y=12 gives 1.
  c.Frame(1, 2, 14, 13, kOutline);
  for (int y = 3; y <= 12; ++y)
    for (int x = 2; x <= 13; ++x) c.Set(x, y, paint((x - 2) / 11.0, (y - 3) / 9.0));
}

// Marks a row icon as carrying alpha: a checkerboard corner that lets the background through.
void AlphaCorner(Canvas& c) {
  // A 5x5 block in the inside's bottom-right corner overwrites the picture. Its squares alternate
  // by the parity of x+y, and alpha 110 keeps them partly transparent.
  for (int y = 8; y <= 12; ++y)
    for (int x = 9; x <= 13; ++x)
      c.Set(x, y, ((x + y) & 1) ? Bgra(255, 255, 255, 110) : Bgra(150, 150, 150, 110));
}

Canvas ColourIcon() {
  Canvas c;
  Picture(c, [](double x, double y) {
    // A sky over green hills with a sun: reads as a photograph at 16 pixels.
    if ((x - 0.75) * (x - 0.75) + (y - 0.25) * (y - 0.25) < 0.03) return Bgra(255, 210, 40);
    // The hill edge lies at y=0.6 at the left, rises to about 0.45 near x=0.5 where sin(1.55) is
    // close to 1, and is near 0.6 again at the right.
    if (y > 0.6 - 0.15 * std::sin(x * 3.1)) return Bgra(40, static_cast<int>(150 + 60 * x), 50);
    return Bgra(90, static_cast<int>(160 + 60 * y), 240);
  });
  return c;
}

Canvas PaletteIcon() {
  Canvas c;
  Picture(c, [](double x, double y) {
    static const uint32_t kColours[4] = {Bgra(220, 40, 40), Bgra(40, 170, 60), Bgra(40, 90, 220),
                                         Bgra(240, 200, 30)};
    // The index is the column (0 or 1) plus twice the row, so x=0.8, y=0.2 picks index 1, the
    // green one.
    return kColours[(x < 0.5 ? 0 : 1) + (y < 0.5 ? 0 : 2)];
  });
  return c;
}

Canvas GreyIcon() {
  Canvas c;
  Picture(c, [](double x, double y) {
    // The grey runs from 40 at the top-left to 240 at the bottom-right, where 0.6+0.4=1.
    const int v = static_cast<int>(40 + 200 * (0.6 * x + 0.4 * y));
    return Bgra(v, v, v);
  });
  return c;
}

// The canvas is taken by value, so the plain icon passed in is unchanged.
Canvas WithAlpha(Canvas c) {
  AlphaCorner(c);
  return c;
}

// A plus sign in the mark colour sits over the page's right edge: a bar on rows 9-10 from x=9 to
// 14, and a bar on columns 11-12 from y=7 to 12.
Canvas Page(uint32_t mark) {
  Canvas c;
  c.Fill(3, 1, 11, 14, kPaper);
  c.Frame(3, 1, 11, 14, kOutline);
  c.Line(5, 4, 9, 4, Bgra(160, 160, 160));
  c.Line(5, 6, 9, 6, Bgra(160, 160, 160));
  c.Fill(9, 9, 14, 10, mark);
  c.Fill(11, 7, 12, 12, mark);
  return c;
}

Canvas Folder() {
  Canvas c;
  c.Fill(1, 3, 6, 4, Bgra(230, 180, 60));
  c.Fill(1, 5, 14, 13, Bgra(245, 200, 80));
  c.Frame(1, 5, 14, 13, Bgra(160, 110, 20));
  c.Fill(10, 9, 14, 10, Bgra(40, 160, 60));
  c.Fill(11, 8, 13, 11, Bgra(40, 160, 60));
  return c;
}

Canvas Minus() {
  Canvas c;
  c.Disc(8, 8, 7, Bgra(210, 50, 50));
  c.Fill(4, 7, 11, 8, kPaper);
  return c;
}

Canvas Cross() {
  Canvas c;
  // Each diagonal is drawn three times, shifted by one pixel, which makes the strokes three pixels
  // wide.
  for (int d = -1; d <= 1; ++d) {
    c.Line(3 + d, 3, 12 + d, 12, Bgra(200, 40, 40));
    c.Line(12 + d, 3, 3 + d, 12, Bgra(200, 40, 40));
  }
  return c;
}

Canvas Magnifier() {
  Canvas c;
  c.Disc(6.5, 6.5, 4.5, Bgra(200, 230, 255));
  c.Ring(6.5, 6.5, 5.5, 1.6, Bgra(50, 70, 110));
  // The handle is drawn twice, one pixel apart, so it is two pixels wide.
  for (int d = 0; d <= 1; ++d) c.Line(10 + d, 10, 14 + d, 14, Bgra(90, 60, 30));
  return c;
}

Canvas Info() {
  Canvas c;
  c.Disc(8, 8, 7.5, Bgra(40, 100, 210));
  c.Fill(7, 3, 8, 4, kPaper);
  c.Fill(7, 6, 8, 12, kPaper);
  return c;
}

Canvas DropArrow() {
  Canvas c;
  c.Fill(6, 1, 9, 8, Bgra(40, 150, 60));
  // Each row of the arrowhead is one pixel narrower at both ends: row 9 spans x 3..12 and row 13
  // spans 7..8.
  for (int i = 0; i < 5; ++i) c.Line(3 + i, 9 + i, 12 - i, 9 + i, Bgra(40, 150, 60));
  c.Line(1, 15, 14, 15, kOutline);
  return c;
}

Canvas Mouse() {
  Canvas c;
  c.Fill(4, 2, 11, 13, Bgra(235, 235, 235));
  c.Frame(4, 2, 11, 13, kOutline);
  c.Line(4, 7, 11, 7, kOutline);
  c.Line(8, 2, 8, 7, kOutline);
  c.Fill(9, 3, 10, 6, Bgra(40, 100, 210));
  return c;
}

Canvas Stack() {
  Canvas c;
  c.Fill(5, 1, 14, 9, Bgra(200, 200, 200));
  c.Frame(5, 1, 14, 9, kOutline);
  c.Fill(1, 5, 10, 14, Bgra(90, 180, 240));
  c.Frame(1, 5, 10, 14, kOutline);
  c.Fill(2, 11, 9, 13, Bgra(40, 160, 60));
  return c;
}

// Each icon is registered under its id with the canvas's 16x16 pixel array.
void Register(int id, const Canvas& c) { RegisterIconResource(id, kSize, kSize, c.px); }

}  // namespace

// Each plain row icon (23, 25, 27) is paired with the next id, which holds the same picture with
// the alpha corner.
void RegisterInputPageIcons() {
  Register(23, ColourIcon());
  Register(25, PaletteIcon());
  Register(27, GreyIcon());
  Register(24, WithAlpha(ColourIcon()));
  Register(26, WithAlpha(PaletteIcon()));
  Register(28, WithAlpha(GreyIcon()));
  Register(10, Page(Bgra(40, 160, 60)));
  Register(11, Folder());
  Register(12, Minus());
  Register(13, Cross());
  Register(14, Magnifier());
  Register(15, Info());
  Register(16, DropArrow());
  Register(17, Mouse());
  Register(18, Stack());
}
