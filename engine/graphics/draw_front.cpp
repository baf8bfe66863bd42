// Drawing front end and rectangle clipper.
//
// Polygons are clipped by a pipeline of four stages, one for each edge of the
// clip rectangle (bottom, top, left, right); each stage passes the points of
// its half-plane on to the next and inserts the crossings of the edge, and the
// last stage writes the polygon record.  A stage that is re-entered after
// leaving its half-plane first runs along the edge to the new entry point;
// the path's last point runs back to where it first entered.  That last step
// needs a closed path, so the clipper closes every path itself.
#include "graphics/draw_front.h"

#include "core/job_params.h"
#include "core/small_heap.h"
#include "graphics/fixed_math.h"
#include "graphics/page_geometry.h"
#include "graphics/prim_list.h"
#include "graphics/transforms.h"
#include "graphics/vector_text.h"

ClipStateT ClipState = {0, 0, 0, 0, {}, 0, 0, 0};
int FrontBWMode = 0;

namespace {

// Black-and-white mode keeps the colours derived from the last colour given.
ColorSpecT BWFill{}, BWLine{};

// The viewport setters tell the clipper every new device rectangle.
struct ClipRectWiring {
  ClipRectWiring() { TransformClipRectSet = ClipRectSet; }
} clipRectWiring;

// Text goes through the same clipper and colour handling as every other
// drawing, so it stays inside the viewport and follows black-and-white mode.
const TextDrawOpsT kFrontTextOps = {FrontColorSet, PrimPutSubPolyStart, PrimPutSubPolyEnd,
                                    ClipPolyStart, ClipPolyNext,        ClipLine};
struct TextOpsWiring {
  TextOpsWiring() { TextDrawOpsSet(&kFrontTextOps); }
} textOpsWiring;

// The clipper's edges, in stage order.  `inside` tests the half-plane,
// `cross` is the point where the segment q-p meets the edge.
struct EdgeT {
  bool (*inside)(int32_t x, int32_t y);
  void (*cross)(int32_t qx, int32_t qy, int32_t px, int32_t py, int32_t *cx, int32_t *cy);
  bool horizontal;  // the entry coordinate is x (bottom and top) or y (left and right)
};

const EdgeT kEdges[4] = {
    {[](int32_t, int32_t y) { return y >= ClipState.y0; },
     [](int32_t qx, int32_t qy, int32_t px, int32_t py, int32_t *cx, int32_t *cy) {
       *cx = LineCrossing(px, py, qx, qy, ClipState.y0);
       *cy = ClipState.y0;
     },
     true},
    {[](int32_t, int32_t y) { return y <= ClipState.y1; },
     [](int32_t qx, int32_t qy, int32_t px, int32_t py, int32_t *cx, int32_t *cy) {
       *cx = LineCrossing(px, py, qx, qy, ClipState.y1);
       *cy = ClipState.y1;
     },
     true},
    {[](int32_t x, int32_t) { return x >= ClipState.x0; },
     [](int32_t qx, int32_t qy, int32_t px, int32_t py, int32_t *cx, int32_t *cy) {
       *cx = ClipState.x0;
       *cy = LineCrossing(py, px, qy, qx, ClipState.x0);
     },
     false},
    {[](int32_t x, int32_t) { return x <= ClipState.x1; },
     [](int32_t qx, int32_t qy, int32_t px, int32_t py, int32_t *cx, int32_t *cy) {
       *cx = ClipState.x1;
       *cy = LineCrossing(py, px, qy, qx, ClipState.x1);
     },
     false},
};

void StageStart(int s, int32_t x, int32_t y) {
  if (s == 4) {
    FrontPolyStartOut(x, y);
    return;
  }
  ClipStageT &st = ClipState.stage[s];
  st.px = x;
  st.py = y;
  st.entered = kEdges[s].inside(x, y);
  if (st.entered) StageStart(s + 1, x, y);
}

void StageNext(int s, int32_t x, int32_t y, int last) {
  if (s == 4) {
    PrimPutPolyPoint(x, y);
    return;
  }
  const EdgeT &e = kEdges[s];
  ClipStageT &st = ClipState.stage[s];
  const bool wasInside = e.inside(st.px, st.py);
  int32_t cx, cy;
  if (e.inside(x, y)) {
    if (!wasInside) {
      e.cross(st.px, st.py, x, y, &cx, &cy);
      if (st.entered) {
        StageNext(s + 1, cx, cy, 0);
      } else {
        st.entered = 1;
        st.entry = e.horizontal ? cx : cy;
        StageStart(s + 1, cx, cy);
      }
    }
    StageNext(s + 1, x, y, last);
  } else {
    if (wasInside) {
      e.cross(st.px, st.py, x, y, &cx, &cy);
      StageNext(s + 1, cx, cy, 0);
    }
    if (last && st.entered) {
      // A closed path that started outside: back to where it first entered.
      if (e.horizontal)
        StageNext(s + 1, st.entry, s == 0 ? ClipState.y0 : ClipState.y1, last);
      else
        StageNext(s + 1, s == 2 ? ClipState.x0 : ClipState.x1, st.entry, last);
    }
  }
  st.px = x;
  st.py = y;
}

PointNodeT *LastNode(PointNodeT *list) {
  while (list && list->next) list = list->next;
  return list;
}

bool SameRGB(const ColorSpecT &a, const ColorSpecT &b) {
  auto byte = [](const ColorSpecT &c, uint8_t v) {
    return c.mode == PrimModePercent ? uint8_t(v > 100 ? 255 : (v * 255 + 50) / 100) : v;
  };
  return byte(a, a.r) == byte(b, b.r) && byte(a, a.g) == byte(b, b.g) && byte(a, a.b) == byte(b, b.b);
}

void FramePolyOut(const int32_t (*pts)[2], int n) {
  FrontPolyStartOut(pts[0][0], pts[0][1]);
  for (int i = 1; i < n; ++i) PrimPutPolyPoint(pts[i][0], pts[i][1]);
}

void FrameBoxLines(int x0, int y0, int x1, int y1) {
  FrontLineOut(x0, y0, x1, y0);
  FrontLineOut(x1, y0, x1, y1);
  FrontLineOut(x1, y1, x0, y1);
  FrontLineOut(x0, y1, x0, y0);
}

}  // namespace

void FrontColorSet(const ColorSpecT *colour) {
  if (!FrontBWMode) {
    PrimPutColor(colour);
    return;
  }
  BWFill = BWLine = *colour;
  const int grey = (77 * colour->r + 151 * colour->g + 28 * colour->b + 255) / 256;
  BWFill.r = BWFill.g = BWFill.b = uint8_t(grey);
  const int low = IntMin(colour->r, IntMin(colour->g, colour->b));
  BWLine.r = BWLine.g = BWLine.b = low < 128 ? 0 : 255;
}

void FrontLineOut(int x0, int y0, int x1, int y1) {
  if (FrontBWMode) PrimPutColor(&BWLine);
  PrimPutLine(x0, y0, x1, y1, GetParam(kParamLineThickness));
}

void FrontPolyStartOut(int x, int y) {
  if (FrontBWMode) PrimPutColor(&BWFill);
  PrimPutPolyStart(x, y);
}

int FrontPolyline(const ColorSpecT *colour, int, PointNodeT *list) {
  if (!list) return 1;
  FrontColorSet(colour);
  int ax, ay;
  PointToDevice(list->x, list->y, &ax, &ay);
  if (!list->next) {
    ClipLine(ax, ay, ax, ay);
    return 1;
  }
  for (PointNodeT *n = list->next; n; n = n->next) {
    int bx, by;
    PointToDevice(n->x, n->y, &bx, &by);
    ClipLine(ax, ay, bx, by);
    ax = bx;
    ay = by;
  }
  return 1;
}

int FrontPolyFill(const ColorSpecT *colour, int, PointNodeT *list) {
  if (!list || !list->next || !list->next->next) return 1;
  FrontColorSet(colour);
  int x, y;
  PointToDevice(list->x, list->y, &x, &y);
  ClipPolyStart(x, y);
  for (PointNodeT *n = list->next; n; n = n->next) {
    PointToDevice(n->x, n->y, &x, &y);
    ClipPolyNext(x, y, n->next == nullptr);
  }
  return 1;
}

int FrontPolygon(const ColorSpecT *fill, const ColorSpecT *edge, int thickness, PointNodeT *list) {
  if (!list) return 1;
  PointNodeT *tail = LastNode(list);
  if (tail->x != list->x || tail->y != list->y) {
    // The small-block heap raises when it is exhausted, so the closing node
    // is always had here.
    auto *n = static_cast<PointNodeT *>(HeapAlloc(sizeof(PointNodeT)));
    if (!n) {
      PointListFree(list);
      return -1;
    }
    n->next = nullptr;
    n->x = list->x;
    n->y = list->y;
    tail->next = n;
  }
  FrontPolyFill(fill, thickness, list);
  if (edge) FrontPolyline(edge, thickness, list);
  PointListFree(list);
  return 1;
}

void DrawFrame(const ColorSpecT *colour, int x0, int x1, int y0, int y1) {
  FrontBWMode = GetParam(kParamBW) != 0;
  PrimBWFrameMode = uint8_t(FrontBWMode);
  const ColorSpecT black{PrimKindColor, 0, 0, 0, PrimModePercent, 0, 0, 0, 0, 0, 0, PrimFillSolid, 0, 0, nullptr};
  PrimReset(&black);
  int xmin, ymin, xmax, ymax;
  PageBoundsGet(&xmin, &ymin, &xmax, &ymax);
  ColorSpecT bg;
  PageBackgroundGet(&bg);
  if (x0 != xmin || x1 != xmax || y0 != ymin || y1 != ymax) {
    FrontColorSet(&bg);
    FrameBoxLines(xmin, ymin, xmax, ymax);
    const bool hole = !SameRGB(*colour, bg);
    const int32_t outer[][2] = {{xmin, ymin}, {xmin, ymax}, {xmax, ymax}, {xmax, ymin}};
    const int32_t inner[][2] = {{x0, ymin}, {x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, ymin}, {xmin, ymin}};
    FramePolyOut(outer, 4);
    if (hole) {
      for (const auto &p : inner) PrimPutPolyPoint(p[0], p[1]);
    } else {
      PrimPutPolyPoint(xmin, ymin);
      return;
    }
  }
  FrontColorSet(colour);
  const int32_t box[][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
  FramePolyOut(box, 5);
  FrameBoxLines(x0, y0, x1, y1);
}

void DrawViewportFrame(const ColorSpecT *colour) {
  int x0, y0, x1, y1;
  DeviceRectGet(&x0, &y0, &x1, &y1);
  DrawFrame(colour, x0, x1, y0, y1);
}

void DrawImageFrame(const ColorSpecT *colour) {
  int x0, y0, x1, y1;
  ImageFrameGet(&x0, &y0, &x1, &y1);
  DrawFrame(colour, x0, x1, y0, y1);
}

void ClipRectSet(int x0, int y0, int x1, int y1) {
  ClipState.x0 = x0;
  ClipState.y0 = y0;
  ClipState.x1 = x1;
  ClipState.y1 = y1;
}

void ClipPolyStart(int x, int y) {
  for (ClipStageT &s : ClipState.stage) s.entered = 0;
  ClipState.startX = x;
  ClipState.startY = y;
  ClipState.open = 1;
  StageStart(0, x, y);
}

void ClipPolyNext(int x, int y, int last) {
  if (!ClipState.open) return;
  if (last && (x != ClipState.startX || y != ClipState.startY)) {
    StageNext(0, x, y, 0);
    x = ClipState.startX;
    y = ClipState.startY;
  }
  StageNext(0, x, y, last);
  if (last) ClipState.open = 0;
}

void ClipLine(int x0, int y0, int x1, int y1) {
  int32_t a[2] = {x0, y0}, b[2] = {x1, y1};
  for (const EdgeT &e : kEdges) {
    const bool ina = e.inside(a[0], a[1]), inb = e.inside(b[0], b[1]);
    if (!ina && !inb) return;
    if (ina && inb) continue;
    int32_t cx, cy;
    e.cross(a[0], a[1], b[0], b[1], &cx, &cy);
    int32_t *out = ina ? b : a;
    out[0] = cx;
    out[1] = cy;
  }
  FrontLineOut(a[0], a[1], b[0], b[1]);
}

void PointListFree(PointNodeT *list) {
  while (list) {
    PointNodeT *next = list->next;
    HeapFree(list);
    list = next;
  }
}

PointNodeT *PointListReverse(PointNodeT *list) {
  PointNodeT *prev = nullptr;
  while (list) {
    PointNodeT *next = list->next;
    list->next = prev;
    prev = list;
    list = next;
  }
  return prev;
}

int RoundDiv(int a, int b) {
  const int h = (b < 0 ? -b : b) / 2;
  return a >= 0 ? (a + h) / b : (a - h) / b;
}

int FloorDiv(int a, int b) {
  int q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
