// The drawing front end between the page interpreters and the primitives
// list: world point lists are mapped to device pixels through the installed
// point transform, clipped against the clip rectangle (the device rectangle
// of the viewport, kept in step by the transforms) and written as colour,
// line and polygon records.  In black-and-white mode every fill is written in
// grey and every line in black or white.
#pragma once
#include <cstdint>

#include "core/small_heap.h"

struct ColorSpecT;

struct PointNodeT;

// The link to the next node, kept as the node's 32-bit place in the
// small-block heap: a point then takes a 3-word block, as it does with
// 32-bit pointers, and the job heap holds the point lists it was sized for.
class PointLinkT {
 public:
  PointLinkT() = default;
  PointLinkT(PointNodeT *p) : at_(HeapLinkOf(p)) {}
  operator PointNodeT *() const { return static_cast<PointNodeT *>(HeapLinkTarget(at_)); }
  PointNodeT *operator->() const { return *this; }

 private:
  int32_t at_;
};

// One point of a point list, from the small-block heap; world coordinates.
// The KL readers link each node to the one read before it, so the head is the
// last point read.
struct PointNodeT {
  PointLinkT next;
  int16_t x, y;
};
static_assert(sizeof(PointNodeT) == 8, "a point takes the heap's smallest block");

// Clip rectangle (device pixels, inclusive, y upward) and the per-stage state
// of the polygon clipper: bottom, top, left, right.
struct ClipStageT {
  int32_t px, py;  // previous point
  uint8_t entered;
  int32_t entry;  // where the path first entered through this stage's edge
};
struct ClipStateT {
  int32_t x0, x1, y0, y1;
  ClipStageT stage[4];
  int32_t startX, startY;  // first point of the path: the clipper closes every path
  uint8_t open;            // a path is being clipped
};
extern ClipStateT ClipState;

// Black-and-white mode (job parameter 37, read by DrawFrame).
extern int FrontBWMode;

int FrontPolyline(const ColorSpecT *colour, int thickness, PointNodeT *list);
// Fills (and outlines, when edge is given) the list and frees it; -1 when the
// closing point cannot be had (the list is freed and nothing is drawn).
int FrontPolygon(const ColorSpecT *fill, const ColorSpecT *edge, int thickness, PointNodeT *list);
int FrontPolyFill(const ColorSpecT *colour, int thickness, PointNodeT *list);
void FrontColorSet(const ColorSpecT *colour);
void FrontLineOut(int x0, int y0, int x1, int y1);
void FrontPolyStartOut(int x, int y);

void DrawFrame(const ColorSpecT *colour, int x0, int x1, int y0, int y1);
void DrawViewportFrame(const ColorSpecT *colour);
void DrawImageFrame(const ColorSpecT *colour);

void ClipRectSet(int x0, int y0, int x1, int y1);
void ClipPolyStart(int x, int y);
// last != 0 ends the path; a path that does not end on its first point is
// closed here, so that every stage sees a closed path.
void ClipPolyNext(int x, int y, int last);
void ClipLine(int x0, int y0, int x1, int y1);

void PointListFree(PointNodeT *list);
PointNodeT *PointListReverse(PointNodeT *list);

int RoundDiv(int a, int b);
int FloorDiv(int a, int b);
