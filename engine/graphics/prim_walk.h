// Walkers over the primitives list: the bounded record walk every reader uses,
// the in-place conversion of a big-endian block to machine order, the debug
// dump and the debug statistics.
//
// Every walk is bounded by the end of its block: a record is taken only when
// its fixed part and its whole length lie within the block, its length is at
// least its fixed part, and its counts agree with its length.  A list that
// passed PrimListSwapBytes therefore walks cleanly to its end.
#pragma once
#include <cstdint>
#include <string>

#include "graphics/prim_list.h"

// Fixed part of a kind's record in bytes, 0 for a kind outside the table.
int PrimFixedSize(int kind);

// Length of the record at rec, which must end by end: > 0; 0 for a kind
// outside the table (the walk ends); -1 for a record that is cut off by end or
// whose counts and lengths disagree.
int PrimRecordLength(const uint8_t *rec, const uint8_t *end);

// A walk over [p, end).  Next answers the next whole record and moves past it,
// or null at the end of the block or at a record that ends the walk (then
// Stopped tells where, and whether the kind was unknown or the record bad).
struct PrimCursor {
  uint8_t *p;
  uint8_t *end;
  int stop = 0;  // 0 running or at end, 1 unknown kind, 2 bad record

  PrimCursor(uint8_t *begin, uint8_t *finish) : p(begin), end(finish) {}
  uint8_t *Next(int *length = nullptr);
};

// Turns a big-endian block (a BKL file's primitives block) into machine order
// in place.  A kind outside the table is System Error 43; a record cut off by
// the block's end, shorter than its fixed part or with counts that disagree
// with its length, and a font record that names no font, end the job with
// engine error 12.
void PrimListSwapBytes(uint8_t *block, int length);

// When a raster rotation table is present, the swap walker maps every raster
// record's Offset through it (set by the rotation tool; null when none).
extern uint32_t (*PrimRasterOffsetMap)(uint32_t offset);

// Text output of the dump and statistics.
typedef void (*PrimPrintFn)(void *ctx, const char *text);

// Dump and statistics of the list [base, top) to any sink; arenaSize is the
// arena's whole size (for the memory line), size the buffer's.
void PrimDumpTo(PrimPrintFn out, void *ctx, uint8_t *base, uint8_t *top, int size, int arenaSize);
void PrimStatsTo(PrimPrintFn out, void *ctx, uint8_t *base, uint8_t *top, int size, int arenaSize);

// The same to the engine's debug console, for the current list.
void PrimListDump();
void PrimListStats();
void PrimDumpOpColor(const uint8_t *record);
void ColorSpecDump(const ColorSpecT *colorSpec);

// Text forms, for tests and tools.
std::string PrimDumpText(uint8_t *base, uint8_t *top, int size, int arenaSize);
std::string ColorSpecText(const ColorSpecT *colorSpec);
