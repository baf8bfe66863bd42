// World window -> viewport -> device pixels.  The orientation is decided when
// the window or the viewport changes, so that the per-point transform is one
// call with two multiply-divides and no branch on orientation.
#include "graphics/transforms.h"

#include "graphics/fixed_math.h"
#include "graphics/page_geometry.h"

// Until a window or viewport is set, both numerators are 0 and both denominators 32767, so each
// point maps to device (0, 0) without a division by zero.
WindowViewportT WindowViewport = {0, 10000, 0,     6500,  0, 0, 0, 0, 0, 0, 0, 0, 0, PointToDeviceDirect,
                                  0, 0,     32767, 32767, 0, 0};
ClipRectSetFn TransformClipRectSet = nullptr;

// Differences of 32-bit coordinates wrap like the word arithmetic they stand
// for, instead of overflowing.
static int32_t Sub(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
static int32_t Add(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }

// Products are taken in 64 bits: a 16K page supersampled four times has
// device extents of 65536 pixels, which times a world offset of a few tens of
// thousands leaves 32 bits.
static int32_t Scale(int32_t offset, int32_t numer, int32_t denom) {
  // The division truncates toward zero, so points on either side of the origin round toward it;
  // the casts then keep the low 32 bits. The denominator must not be 0, which TransformSlotsSet
  // ensures.
  return (int32_t)(uint32_t)(uint64_t)((int64_t)offset * numer / denom);
}

void PointToDeviceDirect(int wx, int wy, int *dx, int *dy) {
  const WindowViewportT &v = WindowViewport;
  *dx = Add(v.originX, Scale(Sub(wx, v.wx0), v.numerX, v.denomX));
  *dy = Add(v.originY, Scale(Sub(wy, v.wy0), v.numerY, v.denomY));
}

// For quarter turns: world y drives device x and world x drives device y, so denomX here holds the
// window's height and denomY its width.
void PointToDeviceCrossed(int wx, int wy, int *dx, int *dy) {
  const WindowViewportT &v = WindowViewport;
  *dx = Add(v.originX, Scale(Sub(wy, v.wy0), v.numerX, v.denomX));
  *dy = Add(v.originY, Scale(Sub(wx, v.wx0), v.numerY, v.denomY));
}

void PointToDevice(int wx, int wy, int *dx, int *dy) { WindowViewport.transform(wx, wy, dx, dy); }

// Reads the viewport and PageGeometry and writes only the device rectangle, so TransformSlotsSet
// has to run afterwards to pick up the new edges.
void ViewportToDevice() {
  WindowViewportT &v = WindowViewport;
  const PageGeometryT &g = PageGeometry;
  // F: the page frame in 16.16 page units; P: the device's image frame in pixels.
  const int32_t FX0 = g.frameX0, FY0 = g.frameY0;
  const int32_t FW = Sub(g.frameX1, g.frameX0), FH = Sub(g.frameY1, g.frameY0);
  const int32_t PX0 = g.imageXMin, PX1 = g.imageXMax, PY0 = g.imageYMin, PY1 = g.imageYMax;
  const int32_t PW = Sub(PX1, PX0), PH = Sub(PY1, PY0);
  auto M = [](int32_t a, int32_t b, int32_t c) { return MulDivRound(a, b, c); };
  switch (g.orientation & 3) {
    case 0:
      v.dx0 = Add(PX0, M(Sub(v.vx0, FX0), PW, FW));
      v.dx1 = Add(PX0, M(Sub(v.vx1, FX0), PW, FW));
      v.dy0 = Add(PY0, M(Sub(v.vy0, FY0), PH, FH));
      v.dy1 = Add(PY0, M(Sub(v.vy1, FY0), PH, FH));
      break;
    case 1:
      // Page y runs against device x here, so the far edge vy1 gives the left side and dx0 <= dx1
      // still holds. With PX1 = 1000, PW = 1000, FY0 = 0 and FH = 100, a viewport from y 20 to 60
      // gives dx0 = 400 and dx1 = 800.
      v.dx0 = Sub(PX1, M(Sub(v.vy1, FY0), PW, FH));
      v.dx1 = Sub(PX1, M(Sub(v.vy0, FY0), PW, FH));
      v.dy0 = Add(PY0, M(Sub(v.vx0, FX0), PH, FW));
      v.dy1 = Add(PY0, M(Sub(v.vx1, FX0), PH, FW));
      break;
    case 2:
      v.dx0 = Sub(PX1, M(Sub(v.vx1, FX0), PW, FW));
      v.dx1 = Sub(PX1, M(Sub(v.vx0, FX0), PW, FW));
      v.dy0 = Sub(PY1, M(Sub(v.vy1, FY0), PH, FH));
      v.dy1 = Sub(PY1, M(Sub(v.vy0, FY0), PH, FH));
      break;
    default:
      v.dx0 = Add(PX0, M(Sub(v.vy0, FY0), PW, FH));
      v.dx1 = Add(PX0, M(Sub(v.vy1, FY0), PW, FH));
      v.dy0 = Sub(PY1, M(Sub(v.vx1, FX0), PH, FW));
      v.dy1 = Sub(PY1, M(Sub(v.vx0, FX0), PH, FW));
      break;
  }
}

void TransformSlotsSet() {
  WindowViewportT &v = WindowViewport;
  int e = PageGeometry.orientation & 3;
  // A turned window counts as three further quarter turns, modulo 4: orientation 0 becomes 3 and
  // orientation 1 becomes 0.
  if (v.turn) e = (e + 3) & 3;
  const int32_t ww = Sub(v.wx1, v.wx0), wh = Sub(v.wy1, v.wy0);
  switch (e) {
    case 0:
      v.transform = PointToDeviceDirect;
      v.originX = v.dx0;
      v.numerX = Sub(v.dx1, v.dx0);
      v.denomX = ww;
      v.originY = v.dy0;
      v.numerY = Sub(v.dy1, v.dy0);
      v.denomY = wh;
      break;
    case 1:
      // The text code compares this pointer with PointToDeviceCrossed to learn whether the axes
      // are swapped, so pointer and scales must change together.
      v.transform = PointToDeviceCrossed;
      // A mirrored axis starts at the far edge with a negative numerator. For dx0 = 400, dx1 = 800
      // and a window y from 0 to 100, wy = 25 gives 800 + 25 * -400 / 100 = 700.
      v.originX = v.dx1;
      v.numerX = Sub(v.dx0, v.dx1);
      v.denomX = wh;
      v.originY = v.dy0;
      v.numerY = Sub(v.dy1, v.dy0);
      v.denomY = ww;
      break;
    case 2:
      v.transform = PointToDeviceDirect;
      v.originX = v.dx1;
      v.numerX = Sub(v.dx0, v.dx1);
      v.denomX = ww;
      v.originY = v.dy1;
      v.numerY = Sub(v.dy0, v.dy1);
      v.denomY = wh;
      break;
    default:
      v.transform = PointToDeviceCrossed;
      v.originX = v.dx0;
      v.numerX = Sub(v.dx1, v.dx0);
      v.denomX = wh;
      v.originY = v.dy1;
      v.numerY = Sub(v.dy0, v.dy1);
      v.denomY = ww;
      break;
  }
  // A window of no width or height maps every point onto the origin, and
  // the point transforms never divide by zero.
  if (v.denomX == 0 || v.denomY == 0) {
    // One zero side is enough to flatten both axes.
    v.numerX = v.numerY = 0;
    v.denomX = v.denomY = 32767;
  }
}

// Leaves the device rectangle alone and only refits the scales to it; after a change of page
// geometry the viewport must be set again.
void WindowSet(int x0, int y0, int x1, int y1, int turn) {
  WindowViewportT &v = WindowViewport;
  v.wx0 = x0;
  v.wy0 = y0;
  v.wx1 = x1;
  v.wy1 = y1;
  v.turn = turn ? 1 : 0;
  TransformSlotsSet();
}

void WindowDefault() { WindowSet(0, 0, 10000, 6500, 0); }

void ViewportSetFixed(int x0, int y0, int x1, int y1) {
  WindowViewportT &v = WindowViewport;
  v.vx0 = x0;
  v.vy0 = y0;
  v.vx1 = x1;
  v.vy1 = y1;
  // The device rectangle comes first, since both the clip setter and TransformSlotsSet use it.
  ViewportToDevice();
  if (TransformClipRectSet) TransformClipRectSet(v.dx0, v.dy0, v.dx1, v.dy1);
  TransformSlotsSet();
}

void ViewportSet(int x0, int y0, int x1, int y1) {
  ViewportSetFixed(IntToFixed(x0), IntToFixed(y0), IntToFixed(x1), IntToFixed(y1));
}

void ViewportDefault() { ViewportSet(0, 0, 10000, 6500); }

void ViewportFitIsotropic(int w, int h) {
  const PageGeometryT &g = PageGeometry;
  const int32_t W = Sub(g.frameX1, g.frameX0), H = Sub(g.frameY1, g.frameY0);
  WideT wh, hw;
  WideMultiply(&wh, W, h);
  WideMultiply(&hw, H, w);
  int x0, y0, x1, y1;
  // Comparing W * h with H * w finds the limiting side without a rounded quotient. In a 10000 by
  // 6500 frame, a 2:1 shape takes the full width, is 5000 high and starts 750 in; a 1:1 shape
  // takes the full height and starts 1750 in.
  if (WideDiffSign(&wh, &hw) <= 0) {
    int32_t gh = WideDivRound(&wh, w);
    x0 = g.frameX0;
    x1 = g.frameX1;
    y0 = Add(g.frameY0, Sub(H, gh) / 2);
    y1 = Add(y0, gh);
  } else {
    int32_t gw = WideDivRound(&hw, h);
    y0 = g.frameY0;
    y1 = g.frameY1;
    x0 = Add(g.frameX0, Sub(W, gw) / 2);
    x1 = Add(x0, gw);
  }
  ViewportSetFixed(x0, y0, x1, y1);
}

void DeviceRectGet(int *x0, int *y0, int *x1, int *y1) {
  const WindowViewportT &v = WindowViewport;
  *x0 = v.dx0;
  *y0 = v.dy0;
  *x1 = v.dx1;
  *y1 = v.dy1;
}

// Converts a displacement, not a position, so no origin enters. Both components become 16.16 to
// match the viewport's spans, and the scale cancels. In a turned window world x runs against page
// y, hence the negation: with ww = 10000 and a viewport 6500 high, a page y of 65 gives a world x
// of -100.
void PageVectorToWorld(int *x, int *y) {
  const WindowViewportT &v = WindowViewport;
  const int32_t ww = Sub(v.wx1, v.wx0), wh = Sub(v.wy1, v.wy0);
  const int32_t vw = Sub(v.vx1, v.vx0), vh = Sub(v.vy1, v.vy0);
  const int32_t px = IntToFixed(*x), py = IntToFixed(*y);
  if (!v.turn) {
    *x = MulDivRound(px, ww, vw);
    *y = MulDivRound(py, wh, vh);
  } else {
    *x = (int32_t)(0u - (uint32_t)MulDivRound(py, ww, vh));
    *y = MulDivRound(px, wh, vw);
  }
}
