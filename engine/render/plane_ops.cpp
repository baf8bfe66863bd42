// Plane operations.  The three planes differ only in which byte of a colour
// they take (and, for variable patterns, which third of the pattern), so
// their colour and raster operations are one template over the plane index.
#include "render/plane_ops.h"

#include <cstdlib>

#include "core/hooks.h"
#include "core/host_interface.h"
#include "render/clip_regions.h"
#include "render/raster_blit.h"
#include "render/scan_convert.h"
#include "render/span_writers.h"

namespace {

const BandGlyphHooksT *gGlyphHooks = nullptr;
const void *gFont = nullptr;  // current font, resolved from its handle
int gFontRotation = 0;

void Hook(int *x, int *y) {
  PointHookFn hook = BandState.pointHook ? BandState.pointHook : PointHookClamp;
  hook(x, y);
}

// A point through the hook, y made band-relative.
void BandPoint(int *x, int *y) {
  Hook(x, y);
  *y -= BandState.firstLine;
}

template <int Plane>
int PlaneColorSet(const ColorSpecT *colorSpec) {
  const uint8_t colour = Plane == 0 ? colorSpec->r : Plane == 1 ? colorSpec->g : colorSpec->b;
  const uint8_t op = Plane == 0 ? colorSpec->opR : Plane == 1 ? colorSpec->opG : colorSpec->opB;
  const uint8_t bk = Plane == 0 ? colorSpec->bkR : Plane == 1 ? colorSpec->bkG : colorSpec->bkB;
  const uint8_t *pattern = colorSpec->pattern;
  if (colorSpec->fill == kFillVariable && pattern)
    pattern += (size_t)Plane * colorSpec->patNRows * colorSpec->patRowBytes;
  return SpanWritersSelect(colour, colorSpec->mode & 127, (uint16_t)(op * 257), colorSpec->fill, bk,
                           colorSpec->patRowBytes, colorSpec->patNRows, pattern, BandState.printerMode);
}

template <int Plane>
int PlaneColorFirst(const ColorSpecT *colorSpec) {
  PlaneWritersReset();
  gFont = nullptr;  // every walk names its font again before its characters
  return PlaneColorSet<Plane>(colorSpec);
}

template <int Plane>
int PlaneRasterLine(int, int, int, const uint8_t *) {
  return 1;
}

template <int Plane>
int PlaneMacRaster(const uint8_t *record, const uint8_t *table) {
  return MacRasterDraw(const_cast<uint8_t *>(record), table, Plane);
}

template <int Plane>
int PlaneRasterChar(const uint8_t *record) {
  return RasterCharDraw(record, Plane);
}

template <int Plane>
constexpr BandOpsT MakePlaneOps() {
  return {PlaneColorFirst<Plane>, PlaneColorSet<Plane>,   PlaneFontSet,          PlaneCharDraw,
          PlaneLineDraw,          PlanePolyBegin,         PlanePolyMoveTo,       PlanePolyLineTo,
          PlanePolyFill,          PlaneRasterLine<Plane>, PlaneMacRaster<Plane>, PlaneRasterChar<Plane>};
}

// Character placement by rotation: the glyph's offsets turned a quarter turn
// at a time, scaled by 1 or 2.
typedef void (*CharBlitFn)(int x, int y, uint8_t *line, const uint8_t *glyph, int code);

int CharDraw(int code, int x, int y, int scale, const CharBlitFn blits[4]) {
  if (!gFont || !gGlyphHooks || !gGlyphHooks->glyphBox) EngineRaise(kErrNoFont, "No font is known for a character.");
  if (gGlyphHooks->outline)
    if (const int r = gGlyphHooks->outline(gFont, code & 0xFF, x, y, gFontRotation)) return r;
  int dx = 0, dy = 0;
  uint16_t word = 0;
  const uint8_t *glyph = nullptr;
  if (!gGlyphHooks->glyphBox(gFont, code & 0xFF, &dx, &dy, &word, &glyph)) return 1;
  Hook(&x, &y);
  dx *= scale;
  dy *= scale;
  int px, py;
  switch (gFontRotation) {
    case 0:
      px = x + dx;
      py = y + dy;
      break;
    case 1:
      px = x - dy;
      py = y + dx;
      break;
    case 2:
      px = x - dx;
      py = y - dy;
      break;
    case 3:
      px = x + dy;
      py = y - dx;
      break;
    default: return 1;
  }
  blits[gFontRotation](px, py - BandState.firstLine, SpanState.base, glyph, word);
  return 1;
}

}  // namespace

const BandOpsT PlaneOpsRed = MakePlaneOps<0>();
const BandOpsT PlaneOpsGreen = MakePlaneOps<1>();
const BandOpsT PlaneOpsBlue = MakePlaneOps<2>();

const BandOpsT *PlaneOps(int plane) {
  static const BandOpsT *const tables[3] = {&PlaneOpsRed, &PlaneOpsGreen, &PlaneOpsBlue};
  return tables[plane < 0 ? 0 : plane > 2 ? 2 : plane];
}

void BandGlyphHooksSet(const BandGlyphHooksT *hooks) { gGlyphHooks = hooks; }

void PlaneWritersReset() {
  SpanState.span = SpanNone;
  SpanState.masked = SpanNone;
}

// Fonts are named by handle: the handle is resolved through the font list,
// never taken as an address.
int PlaneFontSet(PrimFontRef font, int rotation) {
  const void *f = PrimFontLookup(font);
  if (!f || !gGlyphHooks || !gGlyphHooks->fontByte) EngineRaise(kErrNoFont, "A font record names no known font.");
  HostFontSelect(gGlyphHooks->fontByte(f));
  gFont = f;
  gFontRotation = rotation;
  return 1;
}

int PlaneCharDraw(int code, int x, int y) {
  static const CharBlitFn blits[4] = {CharBlit2xRot0, CharBlit2xRot1, CharBlit2xRot2, CharBlit2xRot3};
  return CharDraw(code, x, y, 2, blits);
}

int PlaneCharDrawSingle(int code, int x, int y) {
  static const CharBlitFn blits[4] = {CharBlitRot0, CharBlitRot1, CharBlitRot2, CharBlitRot3};
  return CharDraw(code, x, y, 1, blits);
}

int PlanePolyBegin(int x, int y) {
  BandPoint(&x, &y);
  return PolyBegin(x, y);
}

int PlanePolyMoveTo(int x, int y) {
  BandPoint(&x, &y);
  return PolyMoveTo(x, y, BandState.lastRow);
}

int PlanePolyLineTo(int x, int y) {
  BandPoint(&x, &y);
  int r = PolyEdgeAdd(x, y, BandState.lastRow);
  return r > 0 ? 1 : r;
}

// With regions active the fill goes through the region's row hook and span
// clipper; otherwise straight to the current writers.
int PlanePolyFill(int rule) {
  SpanFn span = SpanState.span ? SpanState.span : SpanNone;
  RowFn row = SpanState.rowSetter ? SpanState.rowSetter : BandSetRow;
  if (const int regions = RegionCount()) {
    span = RegionClipSpan;
    row = regions == 1 ? RegionRowHook1 : RegionRowHook2;
  }
  return rule == 0 ? PolyFillEvenOdd(span, row, BandState.lastRow) : PolyFillNonZero(span, row, BandState.lastRow);
}
