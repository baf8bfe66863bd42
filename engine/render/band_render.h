// The band renderer: walks the primitives list once per band and colour
// plane and hands every record that touches the band to the twelve drawing
// operations of that plane.
#pragma once
#include <cstdint>

#include "graphics/prim_list.h"

// The drawing operations of one plane, in slot order.  Each answers 1 or
// more for success, 0 or less for failure.
struct BandOpsT {
  int (*opFirstColor)(const ColorSpecT *colorSpec);
  int (*opSetColor)(const ColorSpecT *colorSpec);
  int (*opSetFont)(PrimFontRef font, int rotation);
  int (*opDrawChar)(int code, int x, int y);
  int (*opDrawLine)(int x0, int y0, int x1, int y1, int thickness);
  int (*opPolyBegin)(int x, int y);
  int (*opPolyMoveTo)(int x, int y);
  int (*opPolyLineTo)(int x, int y);
  int (*opPolyFill)(int rule);
  int (*opRasterLine)(int x, int yBott, int nRuns, const uint8_t *runs);
  int (*opMacRaster)(const uint8_t *record, const uint8_t *table);
  int (*opRasterChar)(const uint8_t *record);
};

// Walks the list [PrimBase(), PrimTop()) for the rows yFrom..yTo; always 1.
int BandRender(int yFrom, int yTo, const BandOpsT *ops);
// Same over any list, for tools and tests.
int BandRenderList(uint8_t *base, uint8_t *top, int yFrom, int yTo, const BandOpsT *ops);

// The band index of a finished list, which lets a band pass over runs of
// records that cannot reach it.  Built once per page (the exposure builds
// it for the current list); a list whose base or top differs from the
// indexed one is walked record by record.  Whoever changes an indexed list in
// place without changing its size, or frees the memory the index lies in,
// must invalidate the index.
//
// A page's index is carved from its work window (*start, *size), which it
// moves past the index; a list whose index does not fit gets the part that
// does (chunks of records only), or none, and is walked that way.  The form
// without a window builds in a block of the module's own, for tools and
// tests.
void BandIndexBuild(uint8_t *base, uint8_t *top);
void BandIndexBuild(uint8_t *base, uint8_t *top, char **start, int *size);
void BandIndexInvalidate();

// The last failure of a band operation since the last take; 1 when none.
int BandStatusTake();
extern int BandStatus;

// Reserves the region span buffer (when the page has regions) and the raster
// line buffers from the exposure's work window.
void BandSpanBuffersAlloc(char **start, int *size, int pageWidth, int widestRaster, int regionFlag);
