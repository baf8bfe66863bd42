// Edge table scan conversion.
//
// Edges run from their higher end down.  While the path goes on in one
// vertical direction its edges collect in a chain that is already ordered by
// top row, so building the pending list (ordered by top row, highest first)
// costs only merges.  An edge that begins above the band is clipped to the
// band's last row and goes straight into the active list.  On row r an
// edge's x is xt - floor((yt - r) * dx / dy), stepped with an integer error
// term.  Paths with fewer than four direction changes (y-monotone shapes)
// take a path that steps just two edges.
#include "render/scan_convert.h"

#include <algorithm>

#include "core/host_interface.h"
#include "core/small_heap.h"

namespace {

EdgeT *gPending = nullptr;  // by top row, highest first
EdgeT *gChain = nullptr;    // the current run, newest first
EdgeT *gActive = nullptr;   // by x
int32_t gStartX = 0, gStartY = 0;
int32_t gCurX = 0, gCurY = 0;
int gRunDirection = 0;  // -1 down, 1 up, 0 not known yet
int gDirectionChanges = 0;

// Points are kept well inside 32 bits so that edge deltas and error terms
// never overflow; real coordinates are page pixels, far below this bound.
constexpr int32_t kCoordLimit = 1 << 29;
int32_t ClampCoord(int v) { return std::clamp(v, -kCoordLimit, kCoordLimit); }

void FreeAll() {
  EdgeListFree(gPending);
  EdgeListFree(gChain);
  EdgeListFree(gActive);
  gPending = gChain = gActive = nullptr;
}

// Inserts e into the active list before the first edge whose x is at least
// its own.
// (Edges are packed records: their links are reached by name, never by
// address.)
void ActiveInsert(EdgeT *e) {
  if (!gActive || gActive->x >= e->x) {
    e->next = gActive;
    gActive = e;
    return;
  }
  EdgeT *prev = gActive;
  while (prev->next && prev->next->x < e->x) prev = prev->next;
  e->next = prev->next;
  prev->next = e;
}

// One row down: x moves by dx/dy with the error kept in [0, dy).
inline void EdgeStep(EdgeT *e) {
  int64_t err = (int64_t)e->startOrError + e->dx;
  if (e->dx < 0) {
    if (err < 0) {
      int64_t n = (-err + e->dy - 1) / e->dy;
      err += n * e->dy;
      e->x += (int32_t)n;
    }
  } else if (err >= e->dy) {
    int64_t n = err / e->dy;
    err -= n * e->dy;
    e->x -= (int32_t)n;
  }
  e->startOrError = (int32_t)err;
}

// Re-sorts the active list by x after a step (insertion: the list is
// nearly sorted).
void ActiveResort() {
  EdgeT *sorted = nullptr, *tail = nullptr;
  EdgeT *e = gActive;
  while (e) {
    EdgeT *next = e->next;
    if (!tail || e->x >= tail->x) {
      e->next = nullptr;
      if (tail)
        tail->next = e;
      else
        sorted = e;
      tail = e;
    } else if (sorted->x >= e->x) {
      e->next = sorted;
      sorted = e;
    } else {
      EdgeT *prev = sorted;
      while (prev->next->x < e->x) prev = prev->next;
      e->next = prev->next;
      prev->next = e;
    }
    e = next;
  }
  gActive = sorted;
}

// Moves the pending edges that start on this row into the active list.
void ActivatePending(int row) {
  while (gPending && gPending->startOrError == row) {
    EdgeT *e = gPending;
    gPending = e->next;
    e->startOrError = 0;
    ActiveInsert(e);
  }
}

// Draws the spans of one row from the active list.
void RowSpans(bool nonZero, SpanFn spanFn) {
  EdgeT *e = gActive;
  while (e) {
    if (!nonZero) {
      EdgeT *partner = e->next;
      if (!partner) InternalError(24);
      if (partner->x != e->x) spanFn(e->x, partner->x - 1);
      e = partner->next;
    } else {
      int sum = e->direction;
      EdgeT *close = e->next;
      while (close) {
        sum += close->direction;
        if (sum == 0) break;
        close = close->next;
      }
      if (!close) InternalError(24);
      spanFn(e->x, close->x - 1);
      e = close->next;
    }
  }
}

// Steps the active edges one row down and frees those that end.
void ActiveStep() {
  EdgeT *kept = nullptr, *tail = nullptr;
  EdgeT *e = gActive;
  while (e) {
    EdgeT *next = e->next;
    if (--e->remaining <= 0) {
      HeapFree(e);
    } else {
      EdgeStep(e);
      e->next = nullptr;
      if (tail)
        tail->next = e;
      else
        kept = e;
      tail = e;
    }
    e = next;
  }
  gActive = kept;
  ActiveResort();
}

// Ends a fill below row 0: edges still active are freed; pending edges
// that were never reached break the invariants (System Error 26).
int FillFinish() {
  EdgeListFree(gActive);
  gActive = nullptr;
  if (gPending) {
    EdgeListFree(gPending);
    gPending = nullptr;
    InternalError(26);
  }
  return 1;
}

// The general fill from a given row down, on the module's lists.
int FillGeneral(bool nonZero, SpanFn spanFn, RowFn rowFn, int row) {
  while (row >= 0) {
    if (!gActive) {
      if (!gPending) break;
      row = gPending->startOrError;
      if (row < 0) break;
    }
    ActivatePending(row);
    if (rowFn(row) != 0) RowSpans(nonZero, spanFn);
    ActiveStep();
    --row;
  }
  return FillFinish();
}

// Closes the path: the closing edge back to the start point, then the chain.
int PathClose(int lastRow) {
  if (gCurX != gStartX || gCurY != gStartY) {
    int r = PolyEdgeAdd(gStartX, gStartY, lastRow);
    if (r < 1) return r;
  }
  PolyChainFlush();
  return 1;
}

// The two-edge walk.  It starts on the band's last row with the edges that
// enter from above, together with pending edges that begin on that row (a
// vertex lying exactly on the last row), or on the top row of the first
// pending edges.  Whenever the edges on hand are not exactly two, the walk
// hands its edges back to the general fill at the current row, which is
// exact for any path.
int FillTwoEdges(bool nonZero, SpanFn spanFn, RowFn rowFn, int lastRow) {
  int row;
  if (gActive)
    row = lastRow;
  else if (gPending)
    row = gPending->startOrError;
  else
    return 1;
  if (row < 0) return FillGeneral(nonZero, spanFn, rowFn, row);

  auto takeStarting = [](int r) -> EdgeT * {
    if (!gPending || gPending->startOrError != r) return nullptr;
    EdgeT *e = gPending;
    gPending = e->next;
    e->startOrError = 0;
    e->next = nullptr;
    return e;
  };
  auto handBack = [&](EdgeT *a, EdgeT *b, int r) {
    if (a) ActiveInsert(a);
    if (b) ActiveInsert(b);
    return FillGeneral(nonZero, spanFn, rowFn, r);
  };

  // Count what is on hand for the first row: two edges, no more.
  int onHand = 0;
  for (EdgeT *e = gActive; e; e = e->next) ++onHand;
  for (EdgeT *e = gPending; e && e->startOrError == row; e = e->next) ++onHand;
  if (onHand != 2) return FillGeneral(nonZero, spanFn, rowFn, row);
  EdgeT *a = gActive, *b = nullptr;
  if (a) {
    gActive = a->next;
    a->next = nullptr;
    if (gActive) {
      b = gActive;
      gActive = nullptr;
      b->next = nullptr;
    }
  }
  if (!a) a = takeStarting(row);
  if (!b) b = takeStarting(row);

  while (row >= 0) {
    if (gPending && gPending->startOrError >= row) return handBack(a, b, row);
    // Two vertical edges: whole runs of rows without stepping.
    if (a->dx == 0 && b->dx == 0) {
      int run = std::min(a->remaining, b->remaining);
      int last = std::max(row - run + 1, 0);
      // Stop above a pending edge that begins inside the run, so that it is
      // looked at on its own row.
      if (gPending && gPending->startOrError < row) last = std::max(last, gPending->startOrError + 1);
      if (a->x != b->x) {
        int lo = std::min(a->x, b->x), hi = std::max(a->x, b->x);
        for (int r = row; r >= last; --r)
          if (rowFn(r) != 0) spanFn(lo, hi - 1);
      }
      a->remaining -= row - last + 1;
      b->remaining -= row - last + 1;
      row = last - 1;
    } else {
      if (rowFn(row) != 0 && a->x != b->x) spanFn(std::min(a->x, b->x), std::max(a->x, b->x) - 1);
      --row;
      if (--a->remaining > 0) EdgeStep(a);
      if (--b->remaining > 0) EdgeStep(b);
    }
    if (row < 0) break;
    // Replace the edges that ended by the pending edges that begin here.
    for (EdgeT **slot : {&a, &b}) {
      if ((*slot)->remaining > 0) continue;
      HeapFree(*slot);
      *slot = takeStarting(row);
    }
    if (!a && !b) {
      if (!gPending) return 1;
      // Nothing crosses this row: the general fill skips to the next edge.
      return FillGeneral(nonZero, spanFn, rowFn, row);
    }
    if (!a || !b || (gPending && gPending->startOrError == row)) return handBack(a, b, row);
  }
  HeapFree(a);
  HeapFree(b);
  return FillFinish();
}

int Fill(bool nonZero, SpanFn spanFn, RowFn rowFn, int lastRow) {
  int r = PathClose(lastRow);
  if (r < 1) return r;
  if (gDirectionChanges < 4) return FillTwoEdges(nonZero, spanFn, rowFn, lastRow);
  int row = gActive ? lastRow : (gPending ? gPending->startOrError : -1);
  return FillGeneral(nonZero, spanFn, rowFn, std::min(row, lastRow));
}

}  // namespace

void EdgeListFree(EdgeT *list) {
  while (list) {
    EdgeT *next = list->next;
    HeapFree(list);
    list = next;
  }
}

EdgeT *EdgeListMerge(EdgeT *a, EdgeT *b) {
  EdgeT *head = nullptr, *tail = nullptr;
  while (a && b) {
    EdgeT *take;
    if (b->startOrError >= a->startOrError) {
      take = b;
      b = b->next;
    } else {
      take = a;
      a = a->next;
    }
    if (tail)
      tail->next = take;
    else
      head = take;
    tail = take;
  }
  EdgeT *rest = a ? a : b;
  if (tail)
    tail->next = rest;
  else
    head = rest;
  return head;
}

EdgeT *EdgeListReverse(EdgeT *list) {
  EdgeT *out = nullptr;
  while (list) {
    EdgeT *next = list->next;
    list->next = out;
    out = list;
    list = next;
  }
  return out;
}

void PolyChainFlush() {
  if (!gChain) return;
  EdgeT *chain = gRunDirection == -1 ? EdgeListReverse(gChain) : gChain;
  gPending = EdgeListMerge(gPending, chain);
  gChain = nullptr;
}

void PolyReset() { gPending = gChain = gActive = nullptr; }

int PolyBegin(int x, int y) {
  if (gPending || gChain || gActive) {
    FreeAll();
    InternalError(23);
  }
  gStartX = gCurX = ClampCoord(x);
  gStartY = gCurY = ClampCoord(y);
  gRunDirection = 0;
  gDirectionChanges = 0;
  return 1;
}

int PolyEdgeAdd(int xIn, int yIn, int lastRow) {
  const int32_t x = ClampCoord(xIn), y = ClampCoord(yIn);
  const int32_t px = gCurX, py = gCurY;
  if (y == py) {
    gCurX = x;
    return 1;
  }
  const bool down = y < py;
  if (down ? (py < 0 || y >= lastRow) : (y < 0 || py >= lastRow)) {
    gCurX = x;
    gCurY = y;
    return 1;
  }
  if (down && gRunDirection != -1) {
    ++gDirectionChanges;
    gPending = EdgeListMerge(gPending, gChain);
    gChain = nullptr;
    gRunDirection = -1;
  } else if (!down && gRunDirection != 1) {
    ++gDirectionChanges;
    gPending = EdgeListMerge(gPending, EdgeListReverse(gChain));
    gChain = nullptr;
    gRunDirection = 1;
  }
  EdgeT *e = (EdgeT *)HeapAlloc((int)sizeof(EdgeT));
  if (!e) {
    FreeAll();
    return 0;
  }
  const int32_t tx = down ? px : x, ty = down ? py : y;
  const int32_t bx = down ? x : px, by = down ? y : py;
  e->direction = down ? 1 : -1;
  e->dy = ty - by;
  e->remaining = e->dy;
  e->dx = tx - bx;
  e->x = tx;
  if (ty <= lastRow) {
    e->startOrError = ty;
    e->next = gChain;
    gChain = e;
  } else {
    // Enters from above: clipped to the last row, with the x and error it
    // would have had when stepped down from its top.
    const int64_t k = (int64_t)ty - lastRow;
    e->remaining = lastRow - by;
    const int64_t num = k * e->dx;
    int64_t q = num / e->dy, rem = num % e->dy;
    int64_t xx = tx - q;
    if (rem < 0) {
      rem += e->dy;
      xx += 1;
    }
    e->x = (int32_t)xx;
    e->startOrError = (int32_t)rem;
    ActiveInsert(e);
  }
  gCurX = x;
  gCurY = y;
  return 1;
}

int PolyMoveTo(int x, int y, int lastRow) {
  if (gCurX != gStartX || gCurY != gStartY) {
    int r = PolyEdgeAdd(gStartX, gStartY, lastRow);
    if (r < 1) return r;
  }
  PolyChainFlush();
  gStartX = gCurX = ClampCoord(x);
  gStartY = gCurY = ClampCoord(y);
  gRunDirection = 0;
  return 1;
}

int PolyFillEvenOdd(SpanFn spanFn, RowFn rowFn, int lastRow) { return Fill(false, spanFn, rowFn, lastRow); }
int PolyFillNonZero(SpanFn spanFn, RowFn rowFn, int lastRow) { return Fill(true, spanFn, rowFn, lastRow); }

int PolyFillMonotone(SpanFn spanFn, RowFn rowFn, int lastRow) { return FillTwoEdges(false, spanFn, rowFn, lastRow); }

int PolyDirectionChanges() { return gDirectionChanges; }
bool PolyListsEmpty() { return !gPending && !gChain && !gActive; }
