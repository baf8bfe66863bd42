// The primitives list: the engine's display list.  One page as a packed stream
// of drawing records, written by the interpreters through the writers below,
// brought ready-made by a BKL file's primitives block, walked once per band and
// colour plane by the band renderer, and sent or stored by the server link and
// the job header writer.
//
// Record stream:
//  - records follow each other with no gaps and no alignment; each begins with
//    its kind byte and one parameter byte;
//  - 16-bit fields are in the machine's order in memory and big-endian in a BKL
//    file (PrimListSwapBytes converts a block on reading); bytes are never
//    swapped;
//  - a 32-bit value is two 16-bit fields, high half first;
//  - coordinates are device pixels; vertices are stored {y, x}; YTop is the
//    largest and YBott the smallest y of a record;
//  - the first record of a list is a colour record of kind 33.
// Fields are read and written only through PrimRd16/PrimWr16 and friends,
// since a field may lie at any address.
#pragma once
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------
// Record kinds.  Any other kind byte ends a walk.
enum PrimKind : uint8_t {
  PrimKindShortLine = 1,
  PrimKindLongLine = 2,
  PrimKindShortPoly = 3,
  PrimKindLongPoly = 4,
  PrimKindLine = 10,
  PrimKindChar = 16,
  PrimKindFont = 32,
  PrimKindColor = 33,
  PrimKindSubPolyStart = 34,
  PrimKindSubPolyEnd = 35,
  PrimKindRasterLine = 50,
  PrimKindMacRaster = 51,
  PrimKindMacLUT = 52,
  PrimKindRasterChar = 53,
  PrimKindColorIntermediate = 54,
  PrimKindColor8x8Pattern = 55,
  PrimKindColorVarPattern = 56,
  PrimKindRegion = 60,
  PrimKindNoRegion = 61,
};

// Parameter byte of kind 2 for a thin polyline (1..254 is a thickness).
inline constexpr uint8_t PrimThin = 255;

// ---------------------------------------------------------------------------
// Record layouts: byte offsets from the kind byte; Size is the fixed part.

// Kind 1 (thin polyline) and 3 (polygon), up to 255 vertices: 6 + 4N bytes.
struct PrimShortLineT {
  static constexpr int Kind = 0, N = 1 /* byte */, YTop = 2, YBott = 4, Vertices = 6, Size = 6;
};
using PrimShortPolyT = PrimShortLineT;

// Kind 2 (polyline; T = 255 thin, 1..254 thickness) and 4 (polygon, T = 255):
// 8 + 4N bytes, N up to 65535.
struct PrimLongLineT {
  static constexpr int Kind = 0, T = 1, N = 2, YTop = 4, YBott = 6, Vertices = 8, Size = 8;
};
using PrimLongPolyT = PrimLongLineT;
inline constexpr int PrimMaxLongVertices = 65535;

// Kind 10: one thin segment; (y1, x1) is the end with the larger y.
struct PrimLineT {
  static constexpr int Kind = 0, Y1 = 2, X1 = 4, Y0 = 6, X0 = 8, Size = 10;
};

// Kind 16: a character of the current font.
struct PrimCharT {
  static constexpr int Kind = 0, Code = 1, YTop = 2, YBott = 4, Y = 6, X = 8, Size = 10;
};

// Kind 32: font.  Rotation in quarter turns; Ref is a font handle (32-bit):
// the font's ordinal in the engine's font list, never an address.  0 names no
// font and is refused.
struct PrimFontT {
  static constexpr int Kind = 0, Rotation = 1, Ref = 2, Size = 6;
};

// Kind 33: solid colour {R, G, B}, copy mode, even-odd fill.
struct PrimColorT {
  static constexpr int Kind = 0, R = 1, G = 2, B = 3, Size = 4;
};

// Kinds 34 and 35: the polygons between them form one path filled once.
struct PrimSubPolyStartT {
  static constexpr int Kind = 0, Size = 2;
};
using PrimSubPolyEndT = PrimSubPolyStartT;

// Kind 50: one raster line as runs of two bytes: 10 + 2 * NRuns bytes.
struct PrimRasterLineT {
  static constexpr int Kind = 0, YTop = 2, YBott = 4, X = 6, NRuns = 8, Runs = 10, Size = 10;
};

// Kind 51: a raster image read through the raster-line reader.  RefNum indexes
// the job's three raster files: readers must check it (a file may hold any value).
struct PrimMacRasterT {
  static constexpr int Kind = 0, BitsPerPixel = 1, YTop = 2, YBott = 4, XMin = 6, XMax = 8, RXMin = 10, RXMax = 12,
                       RYMin = 14, RYMax = 16, RowBytes = 18, Mode = 20, PackType = 22, DIBPackType = 24, CmpSize = 26,
                       PixelType = 28, CmpCount = 30, RefNum = 32, Offset = 34 /* 32-bit */,
                       CurrYOffset = 38 /* 32-bit */, RLast = 42, OpColorR = 44, OpColorG = 46, OpColorB = 48,
                       Size = 50;
};

// Kind 52: colour table for the following indexed rasters: 6 + 3 * NColors
// bytes (Length), planar: all red bytes, then green, then blue.  Flags bit 0,
// 1, 2: every red, green, blue entry is 0.
struct PrimMacLUTT {
  static constexpr int Kind = 0, Flags = 1, NColors = 2, Length = 4, Entries = 6, Size = 6;
};

// Kind 53: bitmap glyph, NRows rows of RowBytes bytes, one bit a pixel.
struct PrimRasterCharT {
  static constexpr int Kind = 0, YTop = 2, YBott = 4, XMin = 6, XMax = 8, RowBytes = 10, NRows = 12, CharWidth = 14,
                       Mode = 16, OpColorR = 18, OpColorG = 20, OpColorB = 22, Length = 24 /* 32-bit */, ColorR = 28,
                       ColorG = 29, ColorB = 30, Bitmap = 32, Size = 32;
};

// Kind 54: colour with transfer mode (bits 0-6) and fill rule (bit 7: 1
// non-zero winding) and an op colour.
struct PrimColorIntermediateT {
  static constexpr int Kind = 0, R = 1, G = 2, B = 3, Mode = 4, OpR = 5, OpG = 6, OpB = 7, Size = 8;
};

// Kind 55: as 54, plus background and an 8x8 pattern (bit set = colour).  The
// span writers take pattern rows 0-7 from pattern bytes 2, 3, 0, 1, 6, 7, 4, 5.
struct PrimColor8x8PatternT {
  static constexpr int Kind = 0, R = 1, G = 2, B = 3, Mode = 4, OpR = 5, OpG = 6, OpB = 7, BkR = 8, BkG = 9, BkB = 10,
                       Pattern = 12, Size = 20;
};

// Kind 56: as 54, plus a pattern of patNRows rows of patRowBytes bytes per
// plane (red, green, blue), each plane stored last row first.
// EntrySize = 14 + 3 * patNRows * patRowBytes.
struct PrimColorVarPatternT {
  static constexpr int Kind = 0, R = 1, G = 2, B = 3, Mode = 4, OpR = 5, OpG = 6, OpB = 7, EntrySize = 8,
                       PatRowBytes = 10, PatNRows = 12, Pattern = 14, Size = 14;
};

// Kind 60: clipping region.  Scanline entries: entry length (4 + 2n), line,
// then n values forming {start, end} pairs; Used bytes of entries follow the
// 20-byte head, within Length.
struct PrimRegionT {
  static constexpr int Kind = 0, Number = 1, Converted = 2, YTop = 4, YBott = 6, XMin = 8, XMax = 10, RXMax = 12,
                       RYMax = 14, Length = 16, Used = 18, Entries = 20, Size = 20;
};

// Kind 61: ends clipping by a region.
struct PrimNoRegionT {
  static constexpr int Kind = 0, Number = 1, Size = 2;
};

// ---------------------------------------------------------------------------
// Field access (machine order in memory).
inline uint16_t PrimRd16(const uint8_t *rec, int off) {
  uint16_t v;
  std::memcpy(&v, rec + off, 2);
  return v;
}
inline int16_t PrimRdS16(const uint8_t *rec, int off) { return int16_t(PrimRd16(rec, off)); }
inline void PrimWr16(uint8_t *rec, int off, int v) {
  uint16_t u = uint16_t(v);
  std::memcpy(rec + off, &u, 2);
}
inline uint32_t PrimRd32(const uint8_t *rec, int off) {
  return uint32_t(PrimRd16(rec, off)) << 16 | PrimRd16(rec, off + 2);
}
inline void PrimWr32(uint8_t *rec, int off, uint32_t v) {
  PrimWr16(rec, off, int(v >> 16));
  PrimWr16(rec, off + 2, int(v & 0xFFFF));
}

// ---------------------------------------------------------------------------
// Colour description: the writer's input for colours and the band
// renderer's output to the plane operations.  Mode byte 120 ('x') marks R, G,
// B as percentages in the writer's input.
enum PrimFillKind : uint8_t { PrimFill8x8 = 0, PrimFillVar = 1, PrimFillSolid = 2 };
inline constexpr uint8_t PrimModePercent = 120;

struct ColorSpecT {
  uint8_t kind;            // byte 0
  uint8_t r, g, b;         // 1-3
  uint8_t mode;            // 4: bits 0-6 transfer mode, bit 7 fill rule
  uint8_t opR, opG, opB;   // 5-7
  uint8_t bkR, bkG, bkB;   // 8-10: background
  uint8_t fill;            // 11: PrimFillKind
  uint16_t patRowBytes;    // 12
  uint16_t patNRows;       // 14
  const uint8_t *pattern;  // 8 bytes (8x8), or three planes of rows x rowBytes
};

// Font handles and their lookup.  The font list (fonts and text) installs the
// hooks; without them no handle resolves.
typedef uint32_t PrimFontRef;
struct PrimFontHooksT {
  const void *(*lookup)(PrimFontRef ref);  // null when no such font
  const char *(*name)(const void *font);
};
void PrimSetFontHooks(const PrimFontHooksT *hooks);
// The font of a handle, or null: a handle that resolves to nothing is an error
// for whoever draws it, never a dereference.
const void *PrimFontLookup(PrimFontRef ref);
const char *PrimFontName(PrimFontRef ref);  // null when it does not resolve

// Chain of run values for PrimPutRasterLine.
struct PrimRunNodeT {
  PrimRunNodeT *next;
  int16_t a, b;
};

// Rectangles: {left, bottom, right, top}.
struct PrimRectT {
  int32_t left, bottom, right, top;
};

// Colour table: count entries of three 16-bit components R, G, B.
struct PrimColorTableT {
  int16_t count;
  const uint16_t *entries;
};

// ---------------------------------------------------------------------------
// List state.
extern int16_t PrimWidestRaster;  // widest raster image of the page, pixels
extern uint8_t PrimRegionFlag;    // set when a region record is written
// Set by the drawing front end: images are written in grey.
extern uint8_t PrimBWFrameMode;

// Buffer operations.
void PrimInit(uint8_t *base, int size);
void PrimReset(const ColorSpecT *first);
void PrimSetBuffer(uint8_t *base, int size);
void PrimExtend(int n);
int PrimSetUsed(int n);
uint8_t *PrimBase();
int PrimUsed();
int PrimLeft();
uint8_t *PrimLimit();
uint8_t *PrimTop();
int PrimSize();
uint8_t *PrimReserve(uint8_t **out, int n);
uint8_t *PrimAlloc(int n);
int PrimBytesEqual(const void *a, const void *b, int n);
// The record last written (or still being extended); null once writing stopped.
uint8_t *PrimLastRecord();
bool PrimWriting();

// Writers: each does nothing while writing is stopped, and makes the record it
// writes the last record.
void PrimPutColor(const ColorSpecT *colorSpec);
void PrimPutFont(PrimFontRef font, int rotation);
void PrimPutChar(int code, int x, int y, int yTop, int yBott);
void PrimPutSubPolyStart();
void PrimPutSubPolyEnd();
void PrimPutPolyStart(int x, int y);
void PrimPutPolyPoint(int x, int y);
void PrimAddVertex(uint8_t *record, int count, int x, int y);
void PrimPutLine(int x0, int y0, int x1, int y1, int thickness);
void PrimPutRasterLine(int x, int yBott, int yTop, int nRuns, const PrimRunNodeT *runs);
void PrimPutMacRaster(int rowBytes, int bitsPerPixel, const PrimRectT *src, const PrimRectT *dst, int mode, int refNum,
                      uint32_t offset, const uint16_t opColor[3], int packType, int cmpSize, int cmpCount,
                      int pixelType);
void PrimPutMacLUT(const PrimColorTableT *table);
void PrimPutMacImage(int rowBytes, int bitsPerPixel, const PrimColorTableT *table, const PrimRectT *src,
                     const PrimRectT *dst, int mode, int refNum, uint32_t offset, const uint16_t opColor[3],
                     int packType, int cmpSize, int cmpCount, int pixelType);
void PrimPutRegion(const uint16_t space[2], const PrimRectT *bounds, int dataSize, int number);
void PrimPutNoRegion(int number);
void PrimPutRegionLine(int line, int n, const uint16_t *values);
