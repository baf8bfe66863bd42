// The record kinds of the primitives list, one table row each: how long a
// record is, which of its fields are 16-bit (for the conversion of a
// big-endian block), the rows it can paint, what the band renderer does with
// it and how the dump prints it.  The length check, the swap walker, the dump
// and the band renderer all read these rows; a new kind is one new row (and
// its layout in prim_list.h).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "graphics/prim_list.h"

// What the band renderer does with a record of the kind.
enum class PrimDraw : uint8_t {
  Polyline,    // lines through the vertices
  Polygon,     // filled polygon through the vertices
  Line,        // one thin segment
  Char,        // a character of the current font
  Font,        // becomes the current font
  Color,       // becomes the current colour
  ColorTable,  // colour table of the indexed rasters that follow
  GroupStart,  // sub-polygon marks: the polygons between are filled once
  GroupEnd,
  RasterLine,
  MacRaster,
  RasterChar,
  Region,  // starts or ends clipping by a region
};

// How far beyond its YTop and YBott a record paints.
enum class PrimReach : uint8_t {
  None,
  Thin,       // a thin line
  Thickness,  // a line of the thickness in the parameter byte
};

struct PrimKindRowT {
  uint8_t kind;
  uint8_t size;  // the fixed part, in bytes

  // Length.  The count is the field at countAt (countBytes wide, 0 for none),
  // times the 16-bit field at count2At when that is not 0.  Without a length
  // field the record is size + unit * count bytes; with one (lenBytes 2 or 4
  // at lenAt) it is that field, which must be at least size + unit * count.
  uint8_t countAt, countBytes, count2At, unit;
  uint8_t lenAt, lenBytes;
  bool countNonZero;  // a count of 0 makes the record bad

  // Byte order: the 16-bit fields of the fixed part are [swapFrom, swapTo);
  // swapTail: everything behind the fixed part is 16-bit fields as well.
  uint8_t swapFrom, swapTo;
  bool swapTail;

  // Rows: YTop and YBott offsets (0 for a record that paints nothing), the
  // reach beyond them, and the smallest count that is drawn.
  uint8_t yTopAt, yBottAt;
  PrimReach reach;
  uint8_t minDrawn;

  PrimDraw draw;

  // Dump text: literal text with fields in braces, {form offset}.  Forms:
  // b byte, u and s 16-bit unsigned and signed, l 32-bit, x and X 16-bit and
  // byte in hexadecimal, c a byte as a character, f the font of a handle,
  // m and w the transfer mode and fill rule of a mode byte, z the three
  // is-zero flags of a colour table, t the head of a line with a thickness
  // byte; {o} is the dump of the colour with transfer mode.
  const char *dump;
};

// clang-format off
inline constexpr PrimKindRowT PrimKindTable[] = {
  // kind                     size  count      cnt2 unit len    !0     swap      tail   rows  reach              min  draw
  {PrimKindShortLine,          6,   1, 1,      0,   4,   0, 0,  true,  2, 6,     true,  2, 4, PrimReach::Thin,      0, PrimDraw::Polyline,
   "Short Line. N={b1} YTop={u2} YBott={u4}"},
  {PrimKindLongLine,           8,   2, 2,      0,   4,   0, 0,  true,  2, 8,     true,  4, 6, PrimReach::Thickness, 0, PrimDraw::Polyline,
   "{t1}N={u2} YTop={u4} YBott={u6}"},
  {PrimKindShortPoly,          6,   1, 1,      0,   4,   0, 0,  true,  2, 6,     true,  2, 4, PrimReach::None,      3, PrimDraw::Polygon,
   "Short Poly. N={b1} YTop={u2} YBott={u4}"},
  {PrimKindLongPoly,           8,   2, 2,      0,   4,   0, 0,  true,  2, 8,     true,  4, 6, PrimReach::None,      0, PrimDraw::Polygon,
   "Long Poly. N={u2} YTop={u4} YBott={u6}"},
  {PrimKindLine,              10,   0, 0,      0,   0,   0, 0,  false, 2, 10,    false, 2, 6, PrimReach::Thin,      0, PrimDraw::Line,
   "Line x0={u8} y0={u6} x1={u4} y1={u2}"},
  {PrimKindChar,              10,   0, 0,      0,   0,   0, 0,  false, 2, 10,    false, 2, 4, PrimReach::None,      0, PrimDraw::Char,
   "Character '{c1}'. YTop={u2} YBott={u4} X={s8} Y={s6}"},
  // The font handle is the count: a handle of 0 names no font.
  {PrimKindFont,               6,   2, 4,      0,   0,   0, 0,  true,  2, 6,     false, 0, 0, PrimReach::None,      0, PrimDraw::Font,
   "Font \"{f2}\" Rot={b1}"},
  {PrimKindColor,              4,   0, 0,      0,   0,   0, 0,  false, 0, 0,     false, 0, 0, PrimReach::None,      0, PrimDraw::Color,
   "Color R={b1} G={b2} B={b3}"},
  {PrimKindSubPolyStart,       2,   0, 0,      0,   0,   0, 0,  false, 0, 0,     false, 0, 0, PrimReach::None,      0, PrimDraw::GroupStart,
   "Sub-Poly Start."},
  {PrimKindSubPolyEnd,         2,   0, 0,      0,   0,   0, 0,  false, 0, 0,     false, 0, 0, PrimReach::None,      0, PrimDraw::GroupEnd,
   "Sub-Poly End."},
  {PrimKindRasterLine,        10,   8, 2,      0,   2,   0, 0,  false, 2, 10,    false, 2, 4, PrimReach::None,      0, PrimDraw::RasterLine,
   "Raster Line. RLE format. NRuns={u8} X={u6} YTop={u2} YBott={u4}"},
  {PrimKindMacRaster,         50,   0, 0,      0,   0,   0, 0,  false, 2, 50,    false, 2, 4, PrimReach::None,      0, PrimDraw::MacRaster,
   "Mac Raster. Bits/pixel={b1} RowBytes={u18} Mode={u20}"
   "\r   YTop={u2} YBott={u4} XMin={u6} XMax={u8}"
   "\r   RYMin={u14} RYMax={u16} RXMin={u10} RXMax={u12}"
   "\r   RefNum={u32} Offset={l34} CurrYOffset={l38} RLast={u42} opColor=0x{x44},0x{x46},0x{x48}"
   "\r   packType={u22} DIBPackType={u24} cmpSize={u26} pixelType={u28} cmpCount={u30} refNum={u32}"},
  {PrimKindMacLUT,             6,   2, 2,      0,   3,   4, 2,  false, 2, 6,     false, 0, 0, PrimReach::None,      0, PrimDraw::ColorTable,
   "Mac LUT. NColors={u2}IsZero={z1}"},
  {PrimKindRasterChar,        32,  10, 2,     12,   1,  24, 4,  false, 2, 28,    false, 2, 4, PrimReach::None,      0, PrimDraw::RasterChar,
   "Raster Char. RowBytes={u10} NRows={u12} Mode={u16} charWidth={u14}"
   "\r   YTop={u2} YBott={u4} XMin={u6} XMax={u8}"
   "\r   Color=0x{X28},0x{X29},0x{X30}  opColor=0x{x18},0x{x20},0x{x22}"},
  {PrimKindColorIntermediate,  8,   0, 0,      0,   0,   0, 0,  false, 0, 0,     false, 0, 0, PrimReach::None,      0, PrimDraw::Color,
   "Color red={b1} grn={b2} blu={b3} mode={m4} fillmethod={w4}\ropColor red={b5} grn={b6} blu={b7}"},
  {PrimKindColor8x8Pattern,   20,   0, 0,      0,   0,   0, 0,  false, 0, 0,     false, 0, 0, PrimReach::None,      0, PrimDraw::Color,
   "{o}bkColor red={b8} grn={b9} blu={b10}"},
  {PrimKindColorVarPattern,   14,  10, 2,     12,   3,   8, 2,  false, 8, 14,    false, 0, 0, PrimReach::None,      0, PrimDraw::Color,
   "{o}EntrySize={u8} patRowBytes={u10} patNRows={u12}"},
  // The count is the bytes of scanline entries used.
  {PrimKindRegion,            20,  18, 2,      0,   1,  16, 2,  false, 4, 20,    false, 0, 0, PrimReach::None,      0, PrimDraw::Region,
   " Region {b1}\r   YTop={u4} YBott={u6} XMin={u8} XMax={u10}\r   RXMax={u12} RYMax={u14}"},
  {PrimKindNoRegion,           2,   0, 0,      0,   0,   0, 0,  false, 0, 0,     false, 0, 0, PrimReach::None,      0, PrimDraw::Region,
   " NoRegion {b1}"},
};
// clang-format on

// Row number + 1 of every kind byte, 0 for a kind outside the table.
inline constexpr std::array<uint8_t, 256> PrimKindSlots = [] {
  std::array<uint8_t, 256> slots{};
  for (unsigned i = 0; i < sizeof PrimKindTable / sizeof PrimKindTable[0]; ++i)
    slots[PrimKindTable[i].kind] = uint8_t(i + 1);
  return slots;
}();

// The row of a kind, or null for a kind outside the table (it ends a walk).
constexpr const PrimKindRowT *PrimKindRow(int kind) {
  const uint8_t slot = PrimKindSlots[uint8_t(kind)];
  return slot ? &PrimKindTable[slot - 1] : nullptr;
}

// A field of 1, 2 or 4 bytes.
inline uint32_t PrimField(const uint8_t *rec, int at, int bytes) {
  return bytes == 1 ? rec[at] : bytes == 2 ? PrimRd16(rec, at) : PrimRd32(rec, at);
}

// The count of a record (its vertices, runs, colours ...), 0 for a kind
// without one.
inline int64_t PrimKindCount(const uint8_t *rec, const PrimKindRowT &row) {
  if (!row.countBytes) return 0;
  int64_t n = PrimField(rec, row.countAt, row.countBytes);
  if (row.count2At) n *= PrimRd16(rec, row.count2At);
  return n;
}

// One routine per kind byte, for the hot walks: make.template operator()<S>()
// answers the routine for row S, which can read that row's fields as
// constants (a `constexpr const PrimKindRowT &row = PrimKindTable[S]`), so
// that each kind gets code as fast as a hand-written case; kinds outside the
// table get `other`.
template <class FnT, class Make>
constexpr std::array<FnT, 256> PrimKindDispatch(Make make, FnT other) {
  return [&]<size_t... S>(std::index_sequence<S...>) {
    std::array<FnT, 256> fns{};
    for (FnT &f : fns) f = other;
    ((fns[PrimKindTable[S].kind] = make.template operator()<S>()), ...);
    return fns;
  }
  (std::make_index_sequence<std::size(PrimKindTable)>{});
}
