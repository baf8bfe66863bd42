// Polygon scan conversion inside one band.  A path arrives point by point in
// band-relative coordinates (row 0 is the band's first line); the fill walks
// the rows from the band's last row down to row 0 and hands each row to a row
// callback and each inside span, inclusive, to a span callback.
#pragma once
#include <cstdint>

#include "render/span_writers.h"

// One polygon edge, from the small-block heap.  Fields are 32-bit: edge
// extents on a supersampled 16K page exceed 16 bits.  The heap hands out
// 4-byte aligned blocks, so the record is packed to 4 bytes.
#pragma pack(push, 4)
struct EdgeT {
  EdgeT *next;
  int32_t remaining;     // rows still to be drawn
  int32_t dx;            // x at the top end minus x at the bottom end
  int32_t dy;            // top y minus bottom y (positive)
  int32_t x;             // x on the current row
  int32_t startOrError;  // top row while pending; error term once active
  int32_t direction;     // +1 the path runs down the edge, -1 up
};
#pragma pack(pop)

int PolyBegin(int x, int y);
int PolyMoveTo(int x, int y, int lastRow);
int PolyEdgeAdd(int x, int y, int lastRow);
int PolyFillEvenOdd(SpanFn spanFn, RowFn rowFn, int lastRow);
int PolyFillNonZero(SpanFn spanFn, RowFn rowFn, int lastRow);
int PolyFillMonotone(SpanFn spanFn, RowFn rowFn, int lastRow);
void PolyReset();
void EdgeListFree(EdgeT *list);
void PolyChainFlush();
EdgeT *EdgeListMerge(EdgeT *a, EdgeT *b);
EdgeT *EdgeListReverse(EdgeT *list);

// For tests and the region code: the number of direction changes of the
// current path, and whether the three edge lists are all empty.
int PolyDirectionChanges();
bool PolyListsEmpty();
