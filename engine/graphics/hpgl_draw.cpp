// How the emulated plotter draws (see the header).
#include "graphics/hpgl_draw.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "graphics/fixed_math.h"
#include "graphics/hpgl_core.h"
#include "graphics/hpgl_plotter.h"

// ---------------------------------------------------------------------------
// State.

struct HPPolyPoint {
  int x, y;
  // Tells whether the edge leading to this point is drawn. EP honours it; filling takes every edge
  // as a boundary.
  bool down;
};

// Keeps what the drawing instructions share between calls: the line pattern and how far it has
// run, the fill and tick settings, and the polygon buffer. In polygon mode moves and draws end in
// PolyAdd instead of on the page, and EP or FP later plays the buffer back. Dash and tick lengths
// are derived from P1 and P2, so HPLineTypeRebuild and HPTicksCompute must run again when those
// points change.
struct HPDrawStateT {
  // line type: 0 solid, 1..7 the LT value + 1
  int type;
  int32_t length;               // pattern length, fixed-point percent
  std::vector<int64_t> dashes;  // 1/16384 plotter unit
  int dash;                     // current entry
  int64_t remain;               // left of the current entry
  // fill
  int fillType;
  int32_t spacing;  // plotter units; -1: 1% of the P1-P2 diagonal
  int angle;        // tenths of a degree
  // ticks
  int32_t tickPos, tickNeg;  // fixed-point percent
  int tickXPos, tickXNeg, tickYPos, tickYNeg;
  // polygon buffer
  std::vector<HPPolyPoint> current;
  std::vector<std::vector<HPPolyPoint>> done;
  // Counts the points of done and current together. This is why dropping current on overflow also
  // gives its points back.
  int points;
  bool overflow;
  int32_t savedUx, savedUy;
  bool savedDown, savedUnknown;
};
static HPDrawStateT D;
static HPPointHookFn PointHook = nullptr;

void HPPointHookSet(HPPointHookFn fn) { PointHook = fn; }

// a / b rounded half away from zero.
static int64_t RoundDiv64(int64_t a, int64_t b) {
  if (b < 0) a = -a, b = -b;
  return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
}

static bool InI16(int64_t v) { return v >= -32768 && v <= 32767; }

// ---------------------------------------------------------------------------
// Polygon buffer.

static void PolyAdd(int x, int y, bool down) {
  if (D.points >= kHPPolygonPoints) {
    // The sub-polygon being built is dropped, as a plotter whose buffer ran
    // out; the next EP or FP reports it.
    D.overflow = true;
    D.points -= int(D.current.size());
    D.current.clear();
    return;
  }
  D.current.push_back({x, y, down});
  ++D.points;
}

// Closes the sub-polygon by repeating its first point, with the closing edge drawn or not as down
// says. That extra point can itself overflow the buffer and empty current, hence the second test.
// first and last are copies because PolyAdd may reallocate or clear the vector.
static void PolyClose(bool down) {
  if (D.current.empty()) return;
  HPPolyPoint first = D.current.front(), last = D.current.back();
  if (first.x != last.x || first.y != last.y) {
    PolyAdd(first.x, first.y, down);
    if (D.current.empty()) return;
  }
  D.done.push_back(std::move(D.current));
  D.current.clear();
}

static void PolyDiscard() {
  D.current.clear();
  D.done.clear();
  D.points = 0;
  D.overflow = false;
}

void HPPolygonReset() {
  PolyDiscard();
  HP.polygonMode = false;
}

// ---------------------------------------------------------------------------
// Moves and draws.

static void Unknown() {
  // While the position is unknown, draws turn into moves and relative coordinates are skipped. A
  // move to a plotter position within 16 bits makes it known again.
  HP.unknown = true;
  HP.x = HP.y = HP.ux = HP.uy = 0;
}

void HPUserFromPlotter() {
  if (!HP.unknown) HPPlotterToUser(HP.x, HP.y, &HP.ux, &HP.uy);
}

// Updates the plotter position alone. A caller that needs the user position to follow sets it
// itself, as HPMoveUser does, or calls HPUserFromPlotter.
void HPMovePlotter(int64_t x, int64_t y) {
  if (!InI16(x) || !InI16(y)) {
    Unknown();
    return;
  }
  HP.unknown = false;
  HP.x = int(x), HP.y = int(y);
  if (HP.polygonMode) PolyAdd(HP.x, HP.y, false);
}

// Maps x, y to y, height - x. It comes after clipping because the window is held in unturned
// coordinates.
static void Turn(int *x, int *y) {
  if (!HP.rotated) return;
  int tx = *y, ty = HPPlotter.height - *x;
  *x = tx, *y = ty;
}

// Cuts a segment against one edge; false when it lies wholly outside.
// axis 1: the edge is y = v, else x = v; keep >= v when low, <= v otherwise.
static bool ClipEdge(int &ax, int &ay, int &bx, int &by, int v, bool yEdge, bool low) {
  int ac = yEdge ? ay : ax, bc = yEdge ? by : bx;
  bool ain = low ? ac >= v : ac <= v, bin = low ? bc >= v : bc <= v;
  if (!ain && !bin) return false;
  if (ain && bin) return true;
  // For a vertical edge the coordinates are passed with x and y exchanged, so the same routine
  // finds the crossing on either axis.
  int cross = yEdge ? LineCrossing(bx, by, ax, ay, v) : LineCrossing(by, bx, ay, ax, v);
  int &ox = ain ? bx : ax, &oy = ain ? by : ay;
  if (yEdge)
    ox = cross, oy = v;
  else
    ox = v, oy = cross;
  return true;
}

static void SegmentClipped(int ax, int ay, int bx, int by) {
  if (!ClipEdge(ax, ay, bx, by, HP.wy0, true, true) || !ClipEdge(ax, ay, bx, by, HP.wy1, true, false) ||
      !ClipEdge(ax, ay, bx, by, HP.wx0, false, true) || !ClipEdge(ax, ay, bx, by, HP.wx1, false, false))
    return;
  Turn(&ax, &ay);
  Turn(&bx, &by);
  HPSegmentOut(ax, ay, bx, by);
}

void HPDrawPlotter(int64_t x, int64_t y) {
  if (HP.unknown) {
    HPMovePlotter(x, y);
    return;
  }
  if (!InI16(x) || !InI16(y)) {
    Unknown();
    return;
  }
  if (HP.polygonMode) {
    PolyAdd(int(x), int(y), true);
  } else {
    SegmentClipped(HP.x, HP.y, int(x), int(y));
  }
  HP.x = int(x), HP.y = int(y);
}

void HPMoveUser(int32_t ux, int32_t uy) {
  int px, py;
  HPUserToPlotter(ux, uy, &px, &py);
  HPMovePlotter(px, py);
  // The exact user values are stored after the move instead of being converted back from whole
  // plotter units, so relative plotting does not pile up rounding errors. The test comes after the
  // move because the move may have made the position unknown.
  if (!HP.unknown) HP.ux = ux, HP.uy = uy;
}

void HPDrawUserStyled(int32_t ux, int32_t uy) {
  int px, py;
  HPUserToPlotter(ux, uy, &px, &py);
  HPDrawPlotterStyled(px, py);
  if (!HP.unknown) HP.ux = ux, HP.uy = uy;
}

void HPPlotTo(int32_t ux, int32_t uy) {
  if (HP.penDown && !HP.unknown)
    HPDrawUserStyled(ux, uy);
  else
    HPMoveUser(ux, uy);
}

// ---------------------------------------------------------------------------
// Line types.  Entries in tenths of a percent of the pattern length,
// alternating dash and gap, dash first.

static const int16_t kLineTypes[7][7] = {
    {-1},
    {1, 999, -1},
    {500, 500, -1},
    {700, 300, -1},
    {800, 100, 1, 99, -1},
    {700, 100, 100, 100, -1},
    {500, 100, 100, 100, 100, 100, -1},
};

void HPLinePatternRestart() {
  D.dash = 0;
  D.remain = D.dashes.empty() ? 0 : D.dashes[0];
}

static int64_t PatternTotal() {
  int64_t total = 0;
  for (int64_t d : D.dashes) total += d;
  return total;
}

// Sets the running pattern to the place pos (1/16384 plotter unit) of it.
static void PatternAt(int64_t pos) {
  int64_t total = PatternTotal();
  if (total <= 0) return;
  pos %= total;
  if (pos < 0) pos += total;
  for (size_t i = 0; i < D.dashes.size(); ++i) {
    if (pos < D.dashes[i]) {
      D.dash = int(i);
      D.remain = D.dashes[i] - pos;
      return;
    }
    pos -= D.dashes[i];
  }
  HPLinePatternRestart();
}

void HPLineTypeRebuild() {
  D.dashes.clear();
  if (D.type >= 1) {
    // The diagonal is measured in 1/16384 unit. With P1 at 250,596 and P2 at 10250,7796 it is
    // about 12322 units; a 4 percent pattern is then about 493 units, and a 500 entry in the table
    // gives a dash of about 246.
    int64_t dx = int64_t(HP.p2x - HP.p1x) << 14, dy = int64_t(HP.p2y - HP.p1y) << 14;
    int64_t d = int64_t(std::llround(std::sqrt(double(dx) * double(dx) + double(dy) * double(dy))));
    for (const int16_t *e = kLineTypes[D.type - 1]; *e >= 0; ++e) {
      int64_t v = (d * D.length / 1000 * *e + 500000) / 1000000;
      // The floor of 4096, a quarter of a plotter unit, keeps entries above zero even when P1 and
      // P2 coincide. The dash loop needs that to advance, and the boundary estimate divides by the
      // first entry.
      D.dashes.push_back(std::max<int64_t>(4096, v));
    }
  }
  HPLinePatternRestart();
}

void HPLineTypeDefault() {
  D.type = 0;
  D.length = 4 * kHPUnit;
  HPLineTypeRebuild();
}

// The pattern runs on along the segment; the boundaries that fall on it are
// drawn or moved to.  A segment that would take more boundaries than a
// plotter could draw in reasonable time (a tiny pattern over a long line) is
// drawn solid.
static constexpr int64_t kMaxBoundaries = 1 << 16;

void HPDrawPlotterStyled(int64_t x, int64_t y) {
  // Polygon mode records plain corner points; the line type is applied when EP draws them.
  if (HP.polygonMode || D.type == 0 || HP.unknown || !InI16(x) || !InI16(y)) {
    HPDrawPlotter(x, y);
    return;
  }
  // Type 1 has no dashes: the pen moves to the end point and draws a line of no length there, so
  // just the end points are marked.
  if (D.type == 1 || D.dashes.empty()) {
    HPMovePlotter(x, y);
    HPDrawPlotter(x, y);
    return;
  }
  // The start is kept aside because each partial draw or move below changes HP.x and HP.y, while
  // the boundaries are measured from the segment's start.
  int x0 = HP.x, y0 = HP.y;
  int64_t dx = (x - x0) << 14, dy = (y - y0) << 14;
  int64_t len = std::max<int64_t>(1, std::llround(std::sqrt(double(dx) * double(dx) + double(dy) * double(dy))));
  if (len / D.dashes.front() > kMaxBoundaries) {
    HPDrawPlotter(x, y);
    return;
  }
  int64_t r = D.remain;
  bool gap = D.dash & 1;
  // r is the distance from the start to the next boundary. With dash and gap of 100 units and a
  // fresh pattern, a line of 250 draws to 100, moves to 200 and leaves r at 300; remain becomes 50
  // and the line is drawn to its end. The next segment begins with those 50 units of dash.
  while (r <= len) {
    int64_t px = x0 + ((x - x0) * r + len / 2) / len, py = y0 + ((y - y0) * r + len / 2) / len;
    if (gap)
      HPMovePlotter(px, py);
    else
      HPDrawPlotter(px, py);
    // The gap flag flips while the index wraps to 0, so a dashed row of kLineTypes must have an
    // even number of entries or dashes and gaps would change places after one round.
    gap = !gap;
    D.dash = size_t(D.dash + 1) < D.dashes.size() ? D.dash + 1 : 0;
    r += D.dashes[D.dash];
  }
  D.remain = r - len;
  if (gap)
    HPMovePlotter(x, y);
  else
    HPDrawPlotter(x, y);
}

int HPLineType() {
  HPNumber p[2];
  int n = HPReadParams(p, 0, 2);
  if (n < 0) return 0;
  if (n == 0) {
    D.type = 0;
    HPLineTypeRebuild();
    return 0;
  }
  int32_t v = HPFixed(p[0]);
  if (v < -128 * kHPUnit || v > 127 * kHPUnit) return 3;
  int err = 0;
  if (v < 0) {
    D.type = 0;
  } else {
    int t = HPWhole(v);
    // Patterns above 6 keep the current type, though the length below still applies when that type
    // is not solid. The length falls back to 4 percent if it is not given.
    if (t <= 6) D.type = t + 1;
    if (D.type) {
      if (n == 2) {
        int32_t len = HPFixed(p[1]);
        if (len < 1 || len >= 128 * kHPUnit)
          err = 3;
        else
          D.length = len;
      } else {
        D.length = 4 * kHPUnit;
      }
    }
  }
  HPLineTypeRebuild();
  return err;
}

// ---------------------------------------------------------------------------
// PU, PD, PA, PR.

static int PlotPairs() {
  HPNumber p[2];
  bool bad = false;
  for (;;) {
    int r = HPReadNumber(&p[0]);
    if (r == 0) break;
    int r2 = HPReadNumber(&p[1]);
    if (r2 == 0) {
      if (!bad && r > 0) return 2;
      return 0;
    }
    if (r < 0 || r2 < 0) bad = true;
    if (bad) continue;
    int64_t ux = HPFixed(p[0]), uy = HPFixed(p[1]);
    if (HP.relative) {
      if (HP.unknown) continue;
      ux += HP.ux, uy += HP.uy;
    }
    auto clamp = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    HPPlotTo(clamp(ux), clamp(uy));
    if (PointHook) PointHook();
  }
  return 0;
}

int HPPenUp() {
  // A line of no length is drawn before the pen goes up, so lowering and lifting the pen in one
  // place leaves a dot. It has to come before penDown is cleared.
  if (HP.penDown && !HP.polygonMode && !HP.unknown) HPDrawPlotter(HP.x, HP.y);
  HP.penDown = false;
  HP.status &= ~HPStatusPenDown;
  HPLinePatternRestart();
  return PlotPairs();
}

int HPPenDown() {
  HP.penDown = true;
  HP.status |= HPStatusPenDown;
  return PlotPairs();
}

int HPPlotAbsolute() {
  HP.relative = false;
  return PlotPairs();
}

int HPPlotRelative() {
  HP.relative = true;
  return PlotPairs();
}

// ---------------------------------------------------------------------------
// Polygon mode, EP and FP.

static void PolygonModeStart() {
  // The position and pen state are saved on entering the mode and not on a repeated start, so PM2
  // goes back to where the first PM0 was given.
  if (!HP.polygonMode) {
    D.savedUx = HP.ux, D.savedUy = HP.uy, D.savedDown = HP.penDown, D.savedUnknown = HP.unknown;
  }
  PolyDiscard();
  HP.polygonMode = true;
  if (!HP.unknown) PolyAdd(HP.x, HP.y, false);
}

static void PolygonModeEnd(bool restore) {
  PolyClose(HP.penDown);
  // The mode ends before the pen returns to the saved place; otherwise that move would be added to
  // the buffer.
  HP.polygonMode = false;
  if (restore) {
    if (!D.savedUnknown) HPMoveUser(D.savedUx, D.savedUy);
    HP.penDown = D.savedDown;
    if (HP.penDown)
      HP.status |= HPStatusPenDown;
    else
      HP.status &= ~HPStatusPenDown;
  }
}

int HPPolygonModeInstruction() {
  HPNumber p[1];
  int n = HPReadParams(p, 0, 1);
  if (n < 0) return 0;
  // The whole fixed-point value is compared, so 1.5 is error 3 and is not taken as 1.
  int32_t v = n ? HPFixed(p[0]) : 0;
  if (v == 0) {
    PolygonModeStart();
  } else if (v == 1 * kHPUnit) {
    if (HP.polygonMode)
      PolyClose(HP.penDown);
    else
      PolyDiscard();
  } else if (v == 2 * kHPUnit) {
    if (HP.polygonMode)
      PolygonModeEnd(true);
    else
      PolyDiscard();
  } else {
    return 3;
  }
  return 0;
}

static void BackToUser(bool wasUnknown, int32_t ux, int32_t uy) {
  if (!wasUnknown) HPMoveUser(ux, uy);
}

int HPEdgePolygon() {
  bool unknown = HP.unknown;
  int32_t ux = HP.ux, uy = HP.uy;
  if (HP.polygonMode) PolygonModeEnd(false);
  PolyClose(HP.penDown);
  std::vector<std::vector<HPPolyPoint>> subs;
  // The sub-polygons are taken out and the buffer emptied before drawing, so a second EP draws
  // nothing. FP, by contrast, leaves the buffer filled.
  subs.swap(D.done);
  bool overflow = D.overflow;
  PolyDiscard();
  for (const auto &sub : subs) {
    for (size_t i = 0; i < sub.size(); ++i) {
      if (i == 0 || !sub[i].down)
        HPMovePlotter(sub[i].x, sub[i].y);
      else
        HPDrawPlotterStyled(sub[i].x, sub[i].y);
    }
  }
  BackToUser(unknown, ux, uy);
  return overflow ? 7 : 0;
}

// Four-stage polygon clipper: one stage per window edge (ymin, ymax, xmin,
// xmax); each passes its points on to the next and the last writes them.
struct ClipStage {
  int px, py;
  // Set once the stage has passed on its first point. Until then the next stage has not been
  // started and must not be given a StageNext.
  bool begun;
  int fx, fy;  // first crossing it emitted
};
static ClipStage Stages[4];

static bool Inside(int s, int x, int y) {
  switch (s) {
    case 0: return y >= HP.wy0;
    case 1: return y <= HP.wy1;
    case 2: return x >= HP.wx0;
    default: return x <= HP.wx1;
  }
}

static void Crossing(int s, int qx, int qy, int px, int py, int *cx, int *cy) {
  switch (s) {
    case 0: *cx = LineCrossing(px, py, qx, qy, HP.wy0), *cy = HP.wy0; break;
    case 1: *cx = LineCrossing(px, py, qx, qy, HP.wy1), *cy = HP.wy1; break;
    case 2: *cx = HP.wx0, *cy = LineCrossing(py, px, qy, qx, HP.wx0); break;
    default: *cx = HP.wx1, *cy = LineCrossing(py, px, qy, qx, HP.wx1); break;
  }
}

static void StageStart(int s, int x, int y);
static void StageNext(int s, int x, int y, bool last);

static void Emit(int s, int x, int y, bool first, bool last) {
  if (s == 4) {
    Turn(&x, &y);
    if (first)
      HPPolyMove(x, y);
    else
      HPPolyLine(x, y);
    return;
  }
  if (first)
    StageStart(s, x, y);
  else
    StageNext(s, x, y, last);
}

// Resets the stage for a new polygon. The stages are shared static state, so one polygon must be
// finished before the next begins.
static void StageStart(int s, int x, int y) {
  ClipStage &st = Stages[s];
  st.px = x, st.py = y;
  st.begun = Inside(s, x, y);
  if (st.begun) st.fx = x, st.fy = y, Emit(s + 1, x, y, true, false);
}

// Passes on the part of the edge from the previous point to this one that lies inside. Going in,
// the crossing comes before the point; going out, the crossing alone is passed. With a right
// window edge at 100, a horizontal edge from x 50 to 150 yields the point at 100.
static void StageNext(int s, int x, int y, bool last) {
  ClipStage &st = Stages[s];
  bool in = Inside(s, x, y), prevIn = Inside(s, st.px, st.py);
  int cx, cy;
  if (in) {
    if (!prevIn) {
      Crossing(s, st.px, st.py, x, y, &cx, &cy);
      if (st.begun) {
        Emit(s + 1, cx, cy, false, false);
      } else {
        st.begun = true;
        st.fx = cx, st.fy = cy;
        Emit(s + 1, cx, cy, true, false);
      }
    }
    Emit(s + 1, x, y, false, last);
  } else {
    if (prevIn) {
      Crossing(s, st.px, st.py, x, y, &cx, &cy);
      Emit(s + 1, cx, cy, false, false);
    }
    // When the path ends outside, the first emitted point is repeated, so that the clipped outline
    // is closed for the next stage as well.
    if (last && st.begun) Emit(s + 1, st.fx, st.fy, false, true);
  }
  st.px = x, st.py = y;
}

static void SolidFill(const std::vector<std::vector<HPPolyPoint>> &subs) {
  int qualify = 0;
  // A closed triangle has four points, the first being repeated at the end, so shorter
  // sub-polygons enclose nothing and are left out. Two or more that remain go out as one group.
  for (const auto &sub : subs) qualify += sub.size() >= 4;
  if (qualify >= 2) HPPolyGroupBegin();
  for (const auto &sub : subs) {
    if (sub.size() < 4) continue;
    StageStart(0, sub[0].x, sub[0].y);
    for (size_t i = 1; i < sub.size(); ++i) StageNext(0, sub[i].x, sub[i].y, i + 1 == sub.size());
  }
  if (qualify >= 2) HPPolyGroupEnd();
}

static int DiagonalPercent() {
  double dx = HP.p2x - HP.p1x, dy = HP.p2y - HP.p1y;
  return int(std::lround(std::sqrt(dx * dx + dy * dy) / 100));
}

// Hatching: lines across the polygons at the spacing, in the fill direction.
// An edge counts for a line when its ends lie on both sides of it, taking an
// end on the line as lying above it (half open): every closed path then
// crosses each line an even number of times, vertices on hatch lines
// included, so the crossings pair up.
static constexpr int64_t kHatchWork = 1 << 25;  // line x edge tests for one fill
// ... and for the whole plot: FP repeats a fill of the same buffer, and a
// plot of many fills of a full buffer must still end in reasonable time.
static constexpr int64_t kHatchPlotWork = int64_t(1) << 29;
// Runs across the fills of a plot, so HPDrawPlotReset has to be called between plots or the next
// one starts with part of its budget gone.
static int64_t HatchPlotSpent = 0;

void HPDrawPlotReset() { HatchPlotSpent = 0; }

// Answers false, before drawing a line, when the work would exceed a limit; the caller then fills
// solid. spacing must be positive because it is a divisor. Polygon mode must be off, or the hatch
// lines would be added to the very buffer being read.
static bool Hatch(const std::vector<std::vector<HPPolyPoint>> &subs, int spacing, int angle) {
  double a = angle * M_PI / 1800;
  // Unit direction and normal, scaled by 2^15 to stay in integers.
  int64_t cs = std::llround(std::cos(a) * 32768), sn = std::llround(std::sin(a) * 32768);
  int64_t edges = 0, lo = INT64_MAX, hi = INT64_MIN;
  for (const auto &sub : subs)
    for (const auto &p : sub) {
      // h is the point's distance along the normal, times 32768. Equal values of h lie on one
      // hatch line.
      int64_t h = -p.x * sn + p.y * cs;
      lo = std::min(lo, h), hi = std::max(hi, h);
      ++edges;
    }
  if (edges == 0) return true;
  int64_t step = int64_t(spacing) * 32768;
  int64_t first = lo >= 0 ? (lo + step - 1) / step : -((-lo) / step);
  int64_t last = hi >= 0 ? hi / step : -((-hi + step - 1) / step);
  if (last >= first) {
    int64_t work = (last - first + 1) * edges;
    if (work > kHatchWork || HatchPlotSpent + work > kHatchPlotWork) return false;
    HatchPlotSpent += work;
  }
  struct Cross {
    int64_t along;
    int x, y;
  };
  std::vector<Cross> crosses;
  for (int64_t k = first; k <= last; ++k) {
    int64_t h = k * step;
    crosses.clear();
    for (const auto &sub : subs) {
      for (size_t i = 1; i < sub.size(); ++i) {
        const HPPolyPoint &p = sub[i - 1], &q = sub[i];
        int64_t hp = -p.x * sn + p.y * cs, hq = -q.x * sn + q.y * cs;
        // Edges whose ends fall on the same side are passed over, and so are those parallel to the
        // line. den below is therefore never 0.
        if ((hp <= h) == (hq <= h)) continue;
        int64_t num = h - hp, den = hq - hp;
        int x = int(p.x + RoundDiv64((q.x - p.x) * num, den));
        int y = int(p.y + RoundDiv64((q.y - p.y) * num, den));
        crosses.push_back({x * cs + y * sn, x, y});
      }
    }
    // Sorting by place along the line makes each consecutive pair of crossings the two ends of a
    // stretch inside the polygons.
    std::sort(crosses.begin(), crosses.end(), [](const Cross &l, const Cross &r) { return l.along < r.along; });
    for (size_t i = 0; i + 1 < crosses.size(); i += 2) {
      const Cross &c0 = crosses[i], &c1 = crosses[i + 1];
      if (c0.x == c1.x && c0.y == c1.y) continue;
      // Dashes line up from line to line: the pattern's phase is the first
      // crossing's place along the line (1/16384 unit; along is in 1/32768),
      // odd lines half a pattern on.
      PatternAt(c0.along / 2 + ((k & 1) ? PatternTotal() / 2 : 0));
      HPMovePlotter(c0.x, c0.y);
      HPDrawPlotterStyled(c1.x, c1.y);
    }
  }
  HPLinePatternRestart();
  return true;
}

int HPFillPolygon() {
  bool unknown = HP.unknown;
  int32_t ux = HP.ux, uy = HP.uy;
  // Spacing below 1 stands for one percent of the diagonal, taken at the time of the fill, so it
  // follows later changes of P1 and P2. With the points 250,596 and 10250,7796 it is 123 units.
  int spacing = D.spacing >= 1 ? D.spacing : DiagonalPercent();
  if (HP.polygonMode) PolygonModeEnd(false);
  PolyClose(HP.penDown);
  bool overflow = D.overflow;
  // Filling costs at least a step a point; past the plot's budget a fill is
  // refused as a buffer overflow.
  if (HatchPlotSpent + D.points > kHatchPlotWork) {
    BackToUser(unknown, ux, uy);
    return 7;
  }
  HatchPlotSpent += D.points;
  bool hatched = (D.fillType == 3 || D.fillType == 4) && spacing > 2;
  bool penDown = HP.penDown;
  if (hatched) {
    HP.penDown = true;
    // Type 4 hatches a second time, turned by 90 degrees. If either pass is refused, the solid
    // fill below takes over.
    hatched = Hatch(D.done, spacing, D.angle) && (D.fillType == 3 || Hatch(D.done, spacing, D.angle + 900));
  }
  HP.penDown = penDown;
  if (!hatched) SolidFill(D.done);
  BackToUser(unknown, ux, uy);
  return overflow ? 7 : 0;
}

// ---------------------------------------------------------------------------
// Rectangles.

static int Rect(bool relative) {
  // Goes round the corners by the vertical side first and ends at the start: from 10,10 with the
  // opposite corner 30,20 it visits 10,20, then 30,20, 30,10 and 10,10. The reader has reported
  // missing or bad values, so those cases answer 0.
  HPNumber p[2];
  int n = HPReadParams(p, 2, 2);
  if (n < 0) return 0;
  if (n < 2 || HP.unknown) return 0;
  int32_t x0 = HP.ux, y0 = HP.uy;
  int64_t x = HPFixed(p[0]), y = HPFixed(p[1]);
  if (relative) x += x0, y += y0;
  int32_t X = int32_t(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)),
          Y = int32_t(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX));
  HPDrawUserStyled(x0, Y);
  HPDrawUserStyled(X, Y);
  HPDrawUserStyled(X, y0);
  HPDrawUserStyled(x0, y0);
  return 0;
}

// Builds the outline in the polygon buffer, replacing what was there, and fills it. The outline
// stays in the buffer, so an EP that follows can draw its edge.
static int FilledRect(bool relative) {
  PolygonModeStart();
  int err = Rect(relative);
  PolygonModeEnd(true);
  int e2 = HPFillPolygon();
  return err ? err : e2;
}

int HPEdgeRectAbs() {
  bool down = HP.penDown;
  HP.penDown = true;
  int e = Rect(false);
  HP.penDown = down;
  return e;
}
int HPEdgeRectRel() {
  bool down = HP.penDown;
  HP.penDown = true;
  int e = Rect(true);
  HP.penDown = down;
  return e;
}
int HPFillRectAbs() { return FilledRect(false); }
int HPFillRectRel() { return FilledRect(true); }

// ---------------------------------------------------------------------------
// Arcs.

static int SinTenths(int t) { return int(std::lround(std::sin(t * M_PI / 1800) * 32767)); }
static int CosTenths(int t) { return int(std::lround(std::cos(t * M_PI / 1800) * 32767)); }

// A sweep of many turns with a tiny chord would take millions of chords; the
// count is bounded and the chord widened instead.
static constexpr int64_t kMaxChords = 7200;

// vx, vy is the vector from the centre to the current position, and the centre is found by
// subtracting it. Each end point turns that same vector by its own angle, so errors do not add up
// from chord to chord.
static void Arc(int32_t sweep, int32_t chord, int64_t vx, int64_t vy, bool pen) {
  int32_t cx = HP.ux - int32_t(vx), cy = HP.uy - int32_t(vy);
  // The chord angle is reduced to tenths of a degree within 1..1800: 5 degrees becomes 50, 350
  // degrees counts as 10, and 0 becomes a tenth. Rounding the count up gives a full circle 72
  // chords of 5 degrees.
  int64_t c = (chord < 0 ? -int64_t(chord) : chord) / 1000 % 3600;
  if (c > 1800) c = 3600 - c;
  if (c == 0) c = 1;
  int64_t a = sweep / 1000;
  int64_t n = std::max<int64_t>(1, ((a < 0 ? -a : a) + c - 1) / c);
  n = std::min(n, kMaxChords);
  for (int64_t i = 1; i <= n; ++i) {
    int t = int(i * a / n % 3600);
    int64_t px = cx + (CosTenths(t) * vx - SinTenths(t) * vy + 16384) / 32767;
    int64_t py = cy + (SinTenths(t) * vx + CosTenths(t) * vy + 16384) / 32767;
    int32_t X = int32_t(std::clamp<int64_t>(px, INT32_MIN, INT32_MAX)),
            Y = int32_t(std::clamp<int64_t>(py, INT32_MIN, INT32_MAX));
    if (pen)
      HPDrawUserStyled(X, Y);
    else
      HPMoveUser(X, Y);
  }
}

static int ArcInstruction(bool relative) {
  HPNumber p[4];
  int n = HPReadParams(p, 3, 4);
  if (n < 0 || n < 3 || HP.unknown) return 0;
  int64_t cx = HPFixed(p[0]), cy = HPFixed(p[1]);
  if (relative) cx += HP.ux, cy += HP.uy;
  int32_t chord = n == 4 ? HPFixed(p[3]) : 5 * kHPUnit;
  Arc(HPFixed(p[2]), chord, HP.ux - cx, HP.uy - cy, HP.penDown);
  return 0;
}

int HPArcAbs() { return ArcInstruction(false); }
int HPArcRel() { return ArcInstruction(true); }

int HPCircle() {
  HPNumber p[2];
  int n = HPReadParams(p, 1, 2);
  if (n < 0 || n < 1 || HP.unknown) return 0;
  int32_t r = HPFixed(p[0]);
  int32_t chord = n == 2 ? HPFixed(p[1]) : 5 * kHPUnit;
  int32_t x0 = HP.ux, y0 = HP.uy;
  // The outline in progress is closed first, so that the circle becomes a sub-polygon of its own.
  // It is closed again before the pen returns to the centre, which starts the next one.
  if (HP.polygonMode) PolyClose(HP.penDown);
  HPMoveUser(int32_t(std::clamp<int64_t>(int64_t(x0) + r, INT32_MIN, INT32_MAX)), y0);
  Arc(360 * kHPUnit, chord, r, 0, true);
  if (HP.polygonMode) PolyClose(true);
  HPMoveUser(x0, y0);
  return 0;
}

static int Wedge() {
  HPNumber p[4];
  int n = HPReadParams(p, 3, 4);
  if (n < 0 || n < 3 || HP.unknown) return 0;
  int64_t r = HPFixed(p[0]);
  int start = int(HPFixed(p[1]) / 1000 % 3600);
  int32_t sweep = HPFixed(p[2]);
  int32_t chord = n == 4 ? HPFixed(p[3]) : 5 * kHPUnit;
  int64_t vx = CosTenths(start) * r / 32767, vy = SinTenths(start) * r / 32767;
  int32_t x0 = HP.ux, y0 = HP.uy;
  // A full turn has no radii, so the pen moves to the rim and back. A smaller wedge draws both
  // radii: one to the start of the arc and one back to the centre.
  bool full = sweep >= 360 * kHPUnit || sweep <= -360 * kHPUnit;
  int32_t sx = int32_t(std::clamp<int64_t>(x0 + vx, INT32_MIN, INT32_MAX)),
          sy = int32_t(std::clamp<int64_t>(y0 + vy, INT32_MIN, INT32_MAX));
  if (full)
    HPMoveUser(sx, sy);
  else
    HPDrawUserStyled(sx, sy);
  if (HP.unknown) return 0;
  Arc(sweep, chord, vx, vy, true);
  if (full)
    HPMoveUser(x0, y0);
  else
    HPDrawUserStyled(x0, y0);
  return 0;
}

int HPEdgeWedge() {
  bool down = HP.penDown;
  HP.penDown = true;
  int e = Wedge();
  HP.penDown = down;
  return e;
}

int HPFillWedge() {
  PolygonModeStart();
  int err = Wedge();
  PolygonModeEnd(true);
  int e2 = HPFillPolygon();
  return err ? err : e2;
}

// ---------------------------------------------------------------------------
// Ticks.

void HPTicksCompute() {
  // Percent in fixed point times the side: the default 5000, half a percent, gives 50 units on a
  // side of 10000 and 36 on a side of 7200.
  auto len = [](int side, int32_t t) { return int((int64_t(side) * t + (t >= 0 ? 500000 : -500000)) / 1000000); };
  D.tickXPos = len(HP.p2x - HP.p1x, D.tickPos), D.tickXNeg = len(HP.p2x - HP.p1x, D.tickNeg);
  D.tickYPos = len(HP.p2y - HP.p1y, D.tickPos), D.tickYNeg = len(HP.p2y - HP.p1y, D.tickNeg);
}

void HPTicksDefault() {
  D.tickPos = 5000, D.tickNeg = -5000;
  HPTicksCompute();
}

int HPTickLength() {
  HPNumber p[2];
  int n = HPReadParams(p, 0, 2);
  if (n < 0) return 0;
  int32_t t1 = 5000, t2 = -5000;
  // One value sets one side of the tick and makes the other 0. The max and min below then sort by
  // sign, so a single -3 gives no positive part and a negative part of 3 percent.
  if (n >= 1) t1 = HPFixed(p[0]), t2 = 0;
  if (n == 2) t2 = -HPFixed(p[1]);
  if (t1 < -128 * kHPUnit || t1 > 128 * kHPUnit || t2 < -128 * kHPUnit || t2 > 128 * kHPUnit) return 3;
  D.tickPos = std::max(0, std::max(t1, t2));
  D.tickNeg = std::min(0, std::min(t1, t2));
  HPTicksCompute();
  return 0;
}

static void Tick(int dxNeg, int dyNeg, int dxPos, int dyPos) {
  if (HP.unknown) return;
  int x = HP.x, y = HP.y;
  HPMovePlotter(x + dxNeg, y + dyNeg);
  HPDrawPlotter(x + dxPos, y + dyPos);
  HPMovePlotter(x, y);
}

int HPTickX() {
  // A tick on the X axis stands upright, so it takes the lengths measured on the Y side; HPTickY
  // does the reverse.
  Tick(0, D.tickYNeg, 0, D.tickYPos);
  return 0;
}

int HPTickY() {
  Tick(D.tickXNeg, 0, D.tickXPos, 0);
  return 0;
}

// ---------------------------------------------------------------------------
// Fill type.

void HPFillDefault() {
  D.fillType = 0;
  D.spacing = -1;
  D.angle = 0;
}

int HPFillType() {
  HPNumber p[3];
  int n = HPReadParams(p, 0, 3);
  if (n < 0) return 0;
  if (n == 0) {
    // Without parameters the fill becomes solid, but spacing and angle are kept for a later hatch.
    D.fillType = 1;
    return 0;
  }
  if (p[0].f || p[0].i < 0 || p[0].i > 6) return 3;
  int spacing = D.spacing;
  if (n >= 2) {
    int32_t s = HPFixed(p[1]);
    if (s < 0) return 3;
    int sx, sy;
    HPUserVectorToPlotter(s, 0, &sx, &sy);
    // The spacing is fixed in plotter units here, by the X scale in force now. 0 asks for the
    // diagonal default, and a mirrored X scale, which turns the distance negative, stores 0 and
    // leads FP to the same default.
    spacing = s == 0 ? -1 : std::max(0, sx);
  }
  // State is changed after the checks, so an error 3 leaves the earlier fill as it was.
  D.fillType = p[0].i;
  D.spacing = spacing;
  if (n == 3) D.angle = int(HPFixed(p[2]) / 1000 % 3600);
  return 0;
}
