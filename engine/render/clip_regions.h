// Clipping regions.  A region record (kind 60) clips everything drawn after
// it until the no-region record (kind 61) of its number; regions 0 and 1 can
// be active together, and a pixel is drawn only inside every active one.
//
// A region is run-length: a box, the size of its own coordinate space
// (RXMax x RYMax) and scanline entries {length = 4 + 2n, line, n values}
// whose values pair up as {start, end}.  Entries run from the top line
// down; an entry covers the lines from its own down to just above the next
// entry's line, and the last entry only ends the one before it.  The band
// renderer converts a record in place once, to device pixels; a converted
// pair {start, end} covers the columns start .. end - 1.
//
// A prepared line lives in the region span buffer (page-width bytes) in one
// of two forms: a span list of 16-bit inclusive pairs {a, b} ended by 65535
// (polygon fills walk it per span), or a mask of one byte a column, 0xFF
// inside (raster blits and long span lists use it).  Both forms paint the
// same pixels.
#pragma once
#include <cstdint>

enum RegionForm : int { RegionFormMask = 0, RegionFormSpans = 1 };

// Band walk hooks: the slots are emptied at the start of every walk, and
// each region or no-region record for region 0 or 1 fills or empties its
// slot (converting a region record the first time it is met).
void RegionsReset();
void RegionRecord(uint8_t *record);
// Converts one region record to device coordinates (once; sets its flag).
void RegionConvert(uint8_t *record);

// The number of occupied slots (0, 1 or 2).
int RegionCount();
// Prepares page line y in the requested form for one or two active
// regions: 1 inside (the buffer holds the line), 0 outside.
int RegionLinePrepare(int y, int form);
int RegionLinePrepare2(int y, int form);
// The form the buffer holds after the last preparation (a request for spans
// may be answered with a mask).
int RegionPreparedForm();

// Fill callbacks of a clipped polygon fill: the row hooks prepare the line
// in the span form and call the current row setter; the span clipper paints
// the span's pieces inside the region.
int RegionRowHook1(int row);
int RegionRowHook2(int row);
void RegionClipSpan(int x0, int x1);
