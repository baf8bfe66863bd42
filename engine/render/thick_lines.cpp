// Line drawing of the band: the one-pixel line clipped to the band and the
// thick lines of 2, 4 and 8 pixels built from parallel one-pixel lines.
#include "render/thick_lines.h"

#include <cstdlib>

#include "render/span_writers.h"

namespace {

// A point through the band point hook, y made band-relative.
void BandPoint(int *x, int *y) {
  PointHookFn hook = BandState.pointHook ? BandState.pointHook : PointHookClamp;
  hook(x, y);
  *y -= BandState.firstLine;
}

void DrawBand(int x0, int r0, int x1, int r1) { BandDrawLine(x0, r0, x1, r1, BandState.lastRow); }

}  // namespace

int PlaneLineDraw(int x0, int y0, int x1, int y1, int thickness) {
  switch (thickness) {
    case 1: return ThickLine1(x0, y0, x1, y1);
    case 2: return ThickLine2(x0, y0, x1, y1);
    case 4: return ThickLine4(x0, y0, x1, y1);
    case 8: return ThickLine8(x0, y0, x1, y1);
    default: {
      return SpanState.thinLineWidth == 4 ? ThickLine4(x0, y0, x1, y1) : ThickLine2(x0, y0, x1, y1);
    }
  }
}

int ThickLine1(int x0, int y0, int x1, int y1) {
  BandPoint(&x0, &y0);
  BandPoint(&x1, &y1);
  DrawBand(x0, y0, x1, y1);
  return 1;
}

// A thick line's set-up: its direction taken before the point hook (dy made
// non-negative), then both ends through the hook; r and rr are the ends'
// band rows and yPage the page line of the first end.
struct ThickT {
  int64_t dx, dy;
  int x0, x1, r, rr, yPage;
  ThickT(int ax, int ay, int bx, int by) {
    dx = (int64_t)ax - bx;
    dy = (int64_t)ay - by;
    if (dy < 0) {
      dx = -dx;
      dy = -dy;
    }
    BandPoint(&ax, &ay);
    BandPoint(&bx, &by);
    x0 = ax;
    x1 = bx;
    r = ay;
    rr = by;
    yPage = ay + BandState.firstLine;
  }
  bool Point() const { return dx == 0 && dy == 0; }
  bool Steep() const { return std::llabs(dx) < dy; }
};

int ThickLine2(int ax, int ay, int bx, int by) {
  const ThickT t(ax, ay, bx, by);
  const int x0 = t.x0, x1 = t.x1, r = t.r, rr = t.rr, yPage = t.yPage;
  if (t.Point()) {
    const int xp = x0 == 0 ? 1 : x0 - 1;
    const int r1 = yPage == 0 ? r + 1 : r - 1;
    DrawBand(x0, r, xp, r);
    DrawBand(x0, r1, xp, r1);
    return 1;
  }
  DrawBand(x0, r, x1, rr);
  const int width = BandState.pageWidth;
  if (t.Steep()) {
    if (x0 + 1 < width && x1 + 1 < width) DrawBand(x0 + 1, r, x1 + 1, rr);
  } else {
    DrawBand(x0, r + 1, x1, rr + 1);
  }
  return 1;
}

int ThickLine4(int ax, int ay, int bx, int by) {
  const ThickT t(ax, ay, bx, by);
  const int x0 = t.x0, x1 = t.x1, r = t.r, rr = t.rr, yPage = t.yPage;
  const int width = BandState.pageWidth;
  if (t.Point()) {
    const int xp = x0 == 0 ? 1 : x0 - 1;
    const int r1 = yPage < 1 ? r + 1 : r - 1;
    const int r2 = yPage < 1 ? r + 2 : r - 2;
    DrawBand(x0, r, xp, r);
    DrawBand(x0, r1, xp, r1);
    if (x0 + 1 < width) {
      DrawBand(x0 + 1, r, x0 + 1, r2);
      DrawBand(x0 + 1, r2, xp, r2);
    } else {
      DrawBand(x0, r2, xp, r2);
    }
    return 1;
  }
  DrawBand(x0, r, x1, rr);
  if (t.Steep()) {
    if (x0 + 2 < width && x1 + 2 < width) {
      DrawBand(x0 + 1, r, x1 + 1, rr);
      if (x0 > 0 && x1 > 0) DrawBand(x0 - 1, r, x1 - 1, rr);
      DrawBand(x0 + 2, r, x1 + 2, rr);
    } else {
      if (x0 + 1 < width && x1 + 1 < width) DrawBand(x0 + 1, r, x1 + 1, rr);
      DrawBand(x0 - 1, r, x1 - 1, rr);
    }
  } else {
    DrawBand(x0, r + 1, x1, rr + 1);
    DrawBand(x0, r - 1, x1, rr - 1);
    DrawBand(x0, r - 2, x1, rr - 2);
  }
  return 1;
}

int ThickLine8(int x0, int y0, int x1, int y1) {
  if (std::llabs((int64_t)x0 - x1) <= std::llabs((int64_t)y0 - y1)) {
    ThickLine4(x0 - 2, y0, x1 - 2, y1);
    return ThickLine4(x0 + 2, y0, x1 + 2, y1);
  }
  ThickLine4(x0, y0 - 2, x1, y1 - 2);
  return ThickLine4(x0, y0 + 2, x1, y1 + 2);
}
