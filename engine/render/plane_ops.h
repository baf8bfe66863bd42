// The drawing operations of the red, green and blue planes: each takes its
// plane's byte of a colour, passes points through the band point hook, makes
// y band-relative and drives the scan converter, the span writers and the
// line routines.
#pragma once
#include <cstdint>

#include "render/band_render.h"
#include "render/thick_lines.h"

extern const BandOpsT PlaneOpsRed;
extern const BandOpsT PlaneOpsGreen;
extern const BandOpsT PlaneOpsBlue;
// The table of plane 0, 1 or 2.
const BandOpsT *PlaneOps(int plane);

void PlaneWritersReset();
int PlaneFontSet(PrimFontRef font, int rotation);
int PlaneCharDraw(int code, int x, int y);
int PlaneCharDrawSingle(int code, int x, int y);
int PlanePolyBegin(int x, int y);
int PlanePolyMoveTo(int x, int y);
int PlanePolyLineTo(int x, int y);
int PlanePolyFill(int rule);

// Glyph access of the font code, which a later module installs: the byte the
// host is told at font selection, and the glyph box of a code (offsets, the
// 16-bit glyph word and the glyph's bitmap, bounded by the font's own data).
// Without it no character can be drawn.  A font drawn from outlines answers
// the outline hook (the glyph filled at x, y by the plane's polygon
// operations; 1 or more drawn, below 0 failed); 0 there sends the code on to
// the bitmap path.
struct BandGlyphHooksT {
  int (*fontByte)(const void *font);
  bool (*glyphBox)(const void *font, int code, int *dx, int *dy, uint16_t *glyphWord, const uint8_t **glyph);
  int (*outline)(const void *font, int code, int x, int y, int rotation);
};
void BandGlyphHooksSet(const BandGlyphHooksT *hooks);
