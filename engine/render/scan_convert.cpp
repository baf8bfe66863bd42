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
#include <climits>
#include <cstring>

#include "core/host_interface.h"
#include "core/small_heap.h"

namespace {

// The path being converted: its edge lists and where it stands.
struct ScanStateT {
  EdgeT *pending = nullptr;  // by top row, highest first
  EdgeT *chain = nullptr;    // the current run, newest first
  EdgeT *active = nullptr;   // by x
  int32_t startX = 0, startY = 0;
  int32_t curX = 0, curY = 0;
  int runDirection = 0;  // -1 down, 1 up, 0 not known yet
  int directionChanges = 0;
};
ScanStateT Scan;

// Points are kept well inside 32 bits so that edge deltas and error terms
// never overflow; real coordinates are page pixels, far below this bound.
constexpr int32_t kCoordLimit = 1 << 29;
int32_t ClampCoord(int v) { return std::clamp(v, -kCoordLimit, kCoordLimit); }

void FreeAll() {
  EdgeListFree(Scan.pending);
  EdgeListFree(Scan.chain);
  EdgeListFree(Scan.active);
  Scan.pending = Scan.chain = Scan.active = nullptr;
}

// Inserts e into the active list before the first edge whose x is at least
// its own.
// (Edges are packed records: their links are reached by name, never by
// address.)
void ActiveInsert(EdgeT *e) {
  if (!Scan.active || Scan.active->x >= e->x) {
    e->next = Scan.active;
    Scan.active = e;
    return;
  }
  EdgeT *prev = Scan.active;
  while (prev->next && prev->next->x < e->x) prev = prev->next;
  e->next = prev->next;
  prev->next = e;
}

// One row down: x moves by dx/dy with the error kept in [0, dy).  Edges
// steeper than 45 degrees move at most one column a row: no division.
inline void EdgeStep(EdgeT *e) {
  int64_t err = (int64_t)e->startOrError + e->dx;
  if (e->dx < 0) {
    if (err < 0 && err >= -(int64_t)e->dy) {
      err += e->dy;
      e->x += 1;
    } else if (err < 0) {
      int64_t n = (-err + e->dy - 1) / e->dy;
      err += n * e->dy;
      e->x += (int32_t)n;
    }
  } else if (err >= e->dy && err < 2 * (int64_t)e->dy) {
    err -= e->dy;
    e->x -= 1;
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
  EdgeT *e = Scan.active;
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
  Scan.active = sorted;
}

// Moves the pending edges that start on this row into the active list.
void ActivatePending(int row) {
  while (Scan.pending && Scan.pending->startOrError == row) {
    EdgeT *e = Scan.pending;
    Scan.pending = e->next;
    e->startOrError = 0;
    ActiveInsert(e);
  }
}

// Draws the spans of one row from the active list.
void RowSpans(bool nonZero, SpanFn spanFn) {
  EdgeT *e = Scan.active;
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
  EdgeT *e = Scan.active;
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
  Scan.active = kept;
  ActiveResort();
}

// Ends a fill below row 0: edges still active are freed; pending edges
// that were never reached break the invariants (System Error 26).
int FillFinish() {
  EdgeListFree(Scan.active);
  Scan.active = nullptr;
  if (Scan.pending) {
    EdgeListFree(Scan.pending);
    Scan.pending = nullptr;
    InternalError(26);
  }
  return 1;
}

// The general fill from a given row down, on the module's lists.
int FillGeneral(bool nonZero, SpanFn spanFn, RowFn rowFn, int row) {
  while (row >= 0) {
    if (!Scan.active) {
      if (!Scan.pending) break;
      row = Scan.pending->startOrError;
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
  if (Scan.curX != Scan.startX || Scan.curY != Scan.startY) {
    int r = PolyEdgeAdd(Scan.startX, Scan.startY, lastRow);
    if (r < 1) return r;
  }
  PolyChainFlush();
  return 1;
}

// How the two-edge walk paints: through the row and span callbacks, or,
// for a solid colour in copy mode, straight into the band rows, doing
// exactly what BandSetRow and the copy writer do.
struct CallbackPaint {
  SpanFn span;
  RowFn row;
  bool Row(int r) const { return row(r) != 0; }
  void Span(int x0, int x1) const { span(x0, x1); }
};

struct SolidCopyPaint {
  uint8_t *base = SpanState.base;
  int64_t rowBytes = SpanState.rowBytes;
  int32_t lastRow = BandState.lastRow, clipWidth = SpanState.clipWidth;
  uint8_t colour = SpanState.colour[0];
  bool Row(int r) const {
    if (!base || r < 0 || r > lastRow) {
      SpanState.row = nullptr;
      return false;
    }
    SpanState.row = base + r * rowBytes;
    return true;
  }
  void Span(int x0, int x1) const {
    if (x0 < 0) x0 = 0;
    if (x1 > clipWidth - 1) x1 = clipWidth - 1;
    if (x1 >= x0) memset(SpanState.row + x0, colour, size_t(x1 - x0 + 1));
  }
};

// The two-edge walk.  It starts on the band's last row with the edges that
// enter from above, together with pending edges that begin on that row (a
// vertex lying exactly on the last row), or on the top row of the first
// pending edges.  Whenever the edges on hand are not exactly two, the walk
// hands its edges back to the general fill at the current row, which is
// exact for any path.
template <class Paint>
int FillTwoEdgesWith(bool nonZero, SpanFn spanFn, RowFn rowFn, int lastRow, const Paint &paint) {
  int row;
  if (Scan.active)
    row = lastRow;
  else if (Scan.pending)
    row = Scan.pending->startOrError;
  else
    return 1;
  if (row < 0) return FillGeneral(nonZero, spanFn, rowFn, row);

  auto takeStarting = [](int r) -> EdgeT * {
    if (!Scan.pending || Scan.pending->startOrError != r) return nullptr;
    EdgeT *e = Scan.pending;
    Scan.pending = e->next;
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
  for (EdgeT *e = Scan.active; e; e = e->next) ++onHand;
  for (EdgeT *e = Scan.pending; e && e->startOrError == row; e = e->next) ++onHand;
  if (onHand != 2) return FillGeneral(nonZero, spanFn, rowFn, row);
  EdgeT *a = Scan.active, *b = nullptr;
  if (a) {
    Scan.active = a->next;
    a->next = nullptr;
    if (Scan.active) {
      b = Scan.active;
      Scan.active = nullptr;
      b->next = nullptr;
    }
  }
  if (!a) a = takeStarting(row);
  if (!b) b = takeStarting(row);

  while (row >= 0) {
    if (Scan.pending && Scan.pending->startOrError >= row) return handBack(a, b, row);
    // Two vertical edges: whole runs of rows without stepping.
    if (a->dx == 0 && b->dx == 0) {
      int run = std::min(a->remaining, b->remaining);
      int last = std::max(row - run + 1, 0);
      // Stop above a pending edge that begins inside the run, so that it is
      // looked at on its own row.
      if (Scan.pending && Scan.pending->startOrError < row) last = std::max(last, Scan.pending->startOrError + 1);
      if (a->x != b->x) {
        int lo = std::min(a->x, b->x), hi = std::max(a->x, b->x);
        for (int r = row; r >= last; --r)
          if (paint.Row(r)) paint.Span(lo, hi - 1);
      }
      a->remaining -= row - last + 1;
      b->remaining -= row - last + 1;
      row = last - 1;
    } else {
      // Row after row while both edges go on and no pending edge begins:
      // the edges' state stays in locals, which the span writes cannot
      // touch, and goes back into the edges when the run ends.  A step is
      // the edge step above with the division done once: x moves by the
      // floor of dx / dy and one more when the error passes dy, without a
      // branch on the error.
      const int pendingRow = Scan.pending ? Scan.pending->startOrError : INT32_MIN;
      struct Stepper {
        int64_t x, err, left, q, r, dy;
        explicit Stepper(const EdgeT *e) : x(e->x), err(e->startOrError), left(e->remaining), dy(e->dy) {
          q = e->dx / dy;
          r = e->dx % dy;
          if (r < 0) {
            r += dy;
            --q;
          }
        }
        void Step() {
          err += r;
          const int64_t over = err >= dy;
          err -= over * dy;
          x -= q + over;
        }
        void Store(EdgeT *e) const {
          e->x = (int32_t)x;
          e->startOrError = (int32_t)err;
          e->remaining = (int32_t)left;
        }
      } sa(a), sb(b);
      for (;;) {
        const int32_t ax = (int32_t)sa.x, bx = (int32_t)sb.x;
        if (paint.Row(row) && ax != bx) paint.Span(std::min(ax, bx), std::max(ax, bx) - 1);
        --row;
        if (--sa.left > 0) sa.Step();
        if (--sb.left > 0) sb.Step();
        if (row < 0 || sa.left <= 0 || sb.left <= 0 || pendingRow >= row) break;
      }
      sa.Store(a);
      sb.Store(b);
    }
    if (row < 0) break;
    // Replace the edges that ended by the pending edges that begin here.
    for (EdgeT **slot : {&a, &b}) {
      if ((*slot)->remaining > 0) continue;
      HeapFree(*slot);
      *slot = takeStarting(row);
    }
    if (!a && !b) {
      if (!Scan.pending) return 1;
      // Nothing crosses this row: the general fill skips to the next edge.
      return FillGeneral(nonZero, spanFn, rowFn, row);
    }
    if (!a || !b || (Scan.pending && Scan.pending->startOrError == row)) return handBack(a, b, row);
  }
  HeapFree(a);
  HeapFree(b);
  return FillFinish();
}

int FillTwoEdges(bool nonZero, SpanFn spanFn, RowFn rowFn, int lastRow) {
  if (spanFn == SpanSolidCopyWriter() && rowFn == BandSetRow)
    return FillTwoEdgesWith(nonZero, spanFn, rowFn, lastRow, SolidCopyPaint{});
  return FillTwoEdgesWith(nonZero, spanFn, rowFn, lastRow, CallbackPaint{spanFn, rowFn});
}

int Fill(bool nonZero, SpanFn spanFn, RowFn rowFn, int lastRow) {
  int r = PathClose(lastRow);
  if (r < 1) return r;
  if (Scan.directionChanges < 4) return FillTwoEdges(nonZero, spanFn, rowFn, lastRow);
  int row = Scan.active ? lastRow : (Scan.pending ? Scan.pending->startOrError : -1);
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
  if (!Scan.chain) return;
  EdgeT *chain = Scan.runDirection == -1 ? EdgeListReverse(Scan.chain) : Scan.chain;
  Scan.pending = EdgeListMerge(Scan.pending, chain);
  Scan.chain = nullptr;
}

void PolyReset() { Scan.pending = Scan.chain = Scan.active = nullptr; }

int PolyBegin(int x, int y) {
  if (Scan.pending || Scan.chain || Scan.active) {
    FreeAll();
    InternalError(23);
  }
  Scan.startX = Scan.curX = ClampCoord(x);
  Scan.startY = Scan.curY = ClampCoord(y);
  Scan.runDirection = 0;
  Scan.directionChanges = 0;
  return 1;
}

int PolyEdgeAdd(int xIn, int yIn, int lastRow) {
  const int32_t x = ClampCoord(xIn), y = ClampCoord(yIn);
  const int32_t px = Scan.curX, py = Scan.curY;
  if (y == py) {
    Scan.curX = x;
    return 1;
  }
  const bool down = y < py;
  if (down ? (py < 0 || y >= lastRow) : (y < 0 || py >= lastRow)) {
    Scan.curX = x;
    Scan.curY = y;
    return 1;
  }
  if (down && Scan.runDirection != -1) {
    ++Scan.directionChanges;
    Scan.pending = EdgeListMerge(Scan.pending, Scan.chain);
    Scan.chain = nullptr;
    Scan.runDirection = -1;
  } else if (!down && Scan.runDirection != 1) {
    ++Scan.directionChanges;
    Scan.pending = EdgeListMerge(Scan.pending, EdgeListReverse(Scan.chain));
    Scan.chain = nullptr;
    Scan.runDirection = 1;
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
    e->next = Scan.chain;
    Scan.chain = e;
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
  Scan.curX = x;
  Scan.curY = y;
  return 1;
}

int PolyMoveTo(int x, int y, int lastRow) {
  if (Scan.curX != Scan.startX || Scan.curY != Scan.startY) {
    int r = PolyEdgeAdd(Scan.startX, Scan.startY, lastRow);
    if (r < 1) return r;
  }
  PolyChainFlush();
  Scan.startX = Scan.curX = ClampCoord(x);
  Scan.startY = Scan.curY = ClampCoord(y);
  Scan.runDirection = 0;
  return 1;
}

int PolyFillEvenOdd(SpanFn spanFn, RowFn rowFn, int lastRow) { return Fill(false, spanFn, rowFn, lastRow); }
int PolyFillNonZero(SpanFn spanFn, RowFn rowFn, int lastRow) { return Fill(true, spanFn, rowFn, lastRow); }

int PolyFillMonotone(SpanFn spanFn, RowFn rowFn, int lastRow) { return FillTwoEdges(false, spanFn, rowFn, lastRow); }

int PolyDirectionChanges() { return Scan.directionChanges; }
bool PolyListsEmpty() { return !Scan.pending && !Scan.chain && !Scan.active; }
