// The primitives list: buffer and writers.
//
// The writer keeps the list small: repeated colours, fonts and colour tables
// are not written again, thin segments that continue each other are joined
// into polylines, a repeated vertex is dropped, and records are packed with no
// alignment.  Only the last record may grow, and it always ends at the top.
#include "graphics/prim_list.h"

#include <algorithm>

#include "core/hooks.h"
#include "core/host_interface.h"

// Packs drawing calls into a byte buffer as a sequence of variable-length records. The public
// writers check their input and get space through NewRecord, which moves Top by way of PrimAlloc;
// vertex writers may instead lengthen the last record. The Last* pointers remember the newest
// record, colour, font and colour table, so that repeats are skipped and segments joined. PrimInit
// or PrimReset must come before writing. Once LastRecord is null the writers add nothing more
// until the next reset.
int16_t PrimWidestRaster = 0;
// Set by PrimPutRegion and cleared by PrimReset; PrimPutNoRegion leaves it set.
uint8_t PrimRegionFlag = 0;
// Nonzero makes PrimPutMacImage write its colour tables in grey; PrimPutMacLUT ignores it.
uint8_t PrimBWFrameMode = 0;

namespace {

// Engine error of an exhausted list buffer.

uint8_t *Base = nullptr;
// First free byte; the used part of the list is Base up to Top.
uint8_t *Top = nullptr;
int Size = 0;
uint8_t *LastRecord = nullptr;  // null: writing has stopped
// Points at the last colour record in the buffer, or at NoColor, so the writers can read its kind
// byte without a null test.
const uint8_t *LastColor = nullptr;
uint8_t *LastFont = nullptr;
uint8_t *LastLUT = nullptr;

// Stands for "no colour yet": its kind byte matches no colour record.
const uint8_t NoColor[20] = {};

// With a null hook, the font queries answer null.
PrimFontHooksT FontHooks = {nullptr, nullptr};

// Writing stops: the record being extended is dropped, and the job ends with
// engine error 8.  A second overflow is an internal fault of a writer.
void Overflow() {
  // Top goes back to the start of the record that did not fit, so the list still ends on a whole
  // record and can be walked.
  if (LastRecord) {
    Top = LastRecord;
    LastRecord = nullptr;
    LastFont = nullptr;
    LastLUT = nullptr;
    LastColor = Base;
  } else
    InternalError(27);
  EngineRaise(kErrNoRasterMemory);
}

// Starts a new record of n bytes at the top: it becomes the last record first,
// so that an overflow drops nothing but the record that did not fit.
uint8_t *NewRecord(int n) {
  LastRecord = Top;
  uint8_t *rec = PrimAlloc(n);
  // Zeroed because writers leave some fields unset, such as the opColor of a raster given none.
  // Null means the list overflowed, and the caller must stop there.
  if (rec) std::memset(rec, 0, size_t(n));
  return rec;
}

// Vertex {y, x} number i of a vertex record.
int VertexOffset(const uint8_t *rec, int i) {
  // The kind byte selects the layout, so a record being converted must carry its new kind before
  // this is asked.
  bool shortForm = rec[0] == PrimKindShortLine || rec[0] == PrimKindShortPoly;
  return (shortForm ? PrimShortLineT::Vertices : PrimLongLineT::Vertices) + 4 * i;
}

bool VertexIs(const uint8_t *rec, int i, int x, int y) {
  int off = VertexOffset(rec, i);
  // Both sides are compared as stored, in 16 bits: an x of -1 matches a stored 65535.
  return PrimRd16(rec, off) == uint16_t(y) && PrimRd16(rec, off + 2) == uint16_t(x);
}

void PutVertex(uint8_t *rec, int off, int x, int y) {
  // Vertices are stored y first, then x.
  PrimWr16(rec, off, y);
  PrimWr16(rec, off + 2, x);
}

// Widens YTop and YBott to y (16-bit unsigned comparison).
void Widen(uint8_t *rec, int yTopOff, int yBottOff, int y) {
  uint16_t v = uint16_t(y);
  // YTop is the largest y and YBott the smallest: a record with both at 10 that gains y = 25 ends
  // with YTop 25 and YBott 10.
  if (v > PrimRd16(rec, yTopOff)) PrimWr16(rec, yTopOff, v);
  if (v < PrimRd16(rec, yBottOff)) PrimWr16(rec, yBottOff, v);
}

// Rounds to the nearest: 50 gives 12800 / 100 = 128 and 100 gives 255; values above 100 stop at
// 255.
uint8_t PercentToByte(uint8_t v) { return uint8_t(std::min(255, (v * 255 + 50) / 100)); }

void PutSolid(uint8_t r, uint8_t g, uint8_t b) {
  if (LastColor[0] == PrimKindColor && LastColor[1] == r && LastColor[2] == g && LastColor[3] == b) return;
  uint8_t *rec = NewRecord(PrimColorT::Size);
  if (!rec) return;
  rec[0] = PrimKindColor;
  rec[1] = r;
  rec[2] = g;
  rec[3] = b;
  LastColor = rec;
}

// The first 8 bytes shared by kinds 54, 55 and 56.
void ColorHead(uint8_t head[8], uint8_t kind, const ColorSpecT *s) {
  const uint8_t src[8] = {kind, s->r, s->g, s->b, s->mode, s->opR, s->opG, s->opB};
  std::memcpy(head, src, 8);
}

void PutPattern8x8(const ColorSpecT *s) {
  uint8_t rec[PrimColor8x8PatternT::Size] = {};
  ColorHead(rec, PrimKindColor8x8Pattern, s);
  rec[PrimColor8x8PatternT::BkR] = s->bkR;
  rec[PrimColor8x8PatternT::BkG] = s->bkG;
  rec[PrimColor8x8PatternT::BkB] = s->bkB;
  // A null pattern leaves the eight pattern bytes zero.
  if (s->pattern) std::memcpy(rec + PrimColor8x8PatternT::Pattern, s->pattern, 8);
  // Byte 11 is not part of the colour: compare around it.
  if (LastColor[0] == PrimKindColor8x8Pattern && PrimBytesEqual(LastColor, rec, 11) &&
      PrimBytesEqual(LastColor + 12, rec + 12, 8))
    return;
  uint8_t *out = NewRecord(PrimColor8x8PatternT::Size);
  if (!out) return;
  std::memcpy(out, rec, sizeof rec);
  LastColor = out;
}

void PutPatternVar(const ColorSpecT *s) {
  using L = PrimColorVarPatternT;
  // Bytes of one colour plane; the record holds three. With 2 bytes by 8 rows, a plane is 16 bytes
  // and the record 14 + 48 = 62.
  int64_t plane = int64_t(s->patRowBytes) * s->patNRows;
  int64_t entry = L::Size + 3 * plane;
  // EntrySize must fit its 16-bit field, and a pattern needs its bytes.
  if (entry > 0xFFFF || (plane > 0 && !s->pattern)) return;
  uint8_t head[L::Size] = {};
  ColorHead(head, PrimKindColorVarPattern, s);
  PrimWr16(head, L::EntrySize, int(entry));
  PrimWr16(head, L::PatRowBytes, s->patRowBytes);
  PrimWr16(head, L::PatNRows, s->patNRows);
  // Rows are turned upside down in each plane: with 8 rows, stored row 0 is input row 7.
  auto storedRow = [&](int p, int stored) {  // stored row k is input row n-1-k
    return s->pattern + p * plane + int64_t(s->patNRows - 1 - stored) * s->patRowBytes;
  };
  // EntrySize is not compared because it follows from the row bytes and row count. These must
  // match first, so that the pattern comparison stays inside the old record.
  if (LastColor[0] == PrimKindColorVarPattern && PrimBytesEqual(LastColor, head, 8) &&
      PrimBytesEqual(LastColor + L::PatRowBytes, head + L::PatRowBytes, 4)) {
    bool same = true;
    const uint8_t *q = LastColor + L::Pattern;
    for (int p = 0; p < 3 && same; ++p)
      for (int k = 0; k < s->patNRows && same; ++k, q += s->patRowBytes)
        same = PrimBytesEqual(q, storedRow(p, k), s->patRowBytes);
    if (same) return;
  }
  uint8_t *out = NewRecord(int(entry));
  if (!out) return;
  std::memcpy(out, head, L::Size);
  uint8_t *q = out + L::Pattern;
  for (int p = 0; p < 3; ++p)
    for (int k = 0; k < s->patNRows; ++k, q += s->patRowBytes) std::memcpy(q, storedRow(p, k), s->patRowBytes);
  LastColor = out;
}

// Grey of a colour-table entry in 16-bit scale: the smallest integer not
// below (77 R + 151 G + 28 B) / 256.
uint16_t Grey(const uint16_t *e) { return uint16_t((77u * e[0] + 151u * e[1] + 28u * e[2] + 255u) / 256u); }

// Kind 52 from a table, taking the high byte of each component; grey turns
// every entry into its grey first.
void PutLUT(const PrimColorTableT *table, bool grey) {
  using L = PrimMacLUTT;
  if (!LastRecord || !table) return;
  int n = table->count;
  // The record length must fit its 16-bit field, which limits a table to 21843 colours; larger
  // tables are dropped and the previous one stays in force.
  if (n < 0 || L::Size + 3 * n > 0xFFFF || (n > 0 && !table->entries)) return;
  // In grey mode c is ignored, so the three planes come out equal. A pure red of 65535 has grey
  // 19712, whose high byte is 77.
  auto high = [&](int i, int c) {
    const uint16_t *e = table->entries + 3 * i;
    return uint8_t((grey ? Grey(e) : e[c]) >> 8);
  };
  // The comparison uses the converted bytes, so tables that differ only in the low bytes of their
  // components count as the same.
  if (LastLUT && PrimRd16(LastLUT, L::NColors) == n) {
    bool same = true;
    for (int c = 0; c < 3 && same; ++c)
      for (int i = 0; i < n && same; ++i) same = LastLUT[L::Entries + c * n + i] == high(i, c);
    if (same) return;
  }
  uint8_t *rec = NewRecord(L::Size + 3 * n);
  if (!rec) return;
  rec[0] = PrimKindMacLUT;
  PrimWr16(rec, L::NColors, n);
  PrimWr16(rec, L::Length, L::Size + 3 * n);
  // One bit per component, cleared by its first nonzero byte: a table with only red in it ends at
  // 6, and an empty table keeps 7.
  uint8_t flags = 7;
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < n; ++i) {
      uint8_t v = high(i, c);
      // Stored by plane, not by colour: all n reds, then the greens, then the blues.
      rec[L::Entries + c * n + i] = v;
      if (v) flags = uint8_t(flags & ~(1 << c));
    }
  rec[L::Flags] = flags;
  LastLUT = rec;
}

}  // namespace

// ---------------------------------------------------------------------------
// Buffer operations.

void PrimInit(uint8_t *base, int size) {
  Base = base;
  Size = size;
  // Percent white, which PrimPutColor turns into the solid colour 255, 255, 255 at the head of the
  // list.
  ColorSpecT white = {};
  white.kind = PrimKindColor;
  white.r = white.g = white.b = 100;
  white.mode = PrimModePercent;
  white.fill = PrimFillSolid;
  PrimReset(&white);
}

void PrimReset(const ColorSpecT *first) {
  Top = Base;
  LastRecord = Base;
  LastFont = nullptr;
  LastLUT = nullptr;
  // The state must be set before PrimPutColor runs: a non-null LastRecord turns writing on, and
  // NoColor makes sure that the first colour is not skipped as a repeat.
  LastColor = NoColor;
  PrimWidestRaster = 0;
  PrimRegionFlag = 0;
  PrimPutColor(first);
}

void PrimSetBuffer(uint8_t *base, int size) {
  Base = base;
  Size = size;
  // The whole buffer counts as used, so PrimUsed answers size and PrimLeft 0.
  Top = base + size;
  // A finished list is read, not written.
  LastRecord = nullptr;
  LastFont = nullptr;
  LastLUT = nullptr;
  LastColor = NoColor;
}

// Only the limit moves. Base and the records stay where they are, so the n added bytes must lie
// directly behind the buffer.
void PrimExtend(int n) { Size += n; }

int PrimSetUsed(int n) {
  // Neither checks n against Size nor touches the Last* pointers; the caller must pass an offset
  // on a record boundary.
  Top = Base + n;
  return n;
}

uint8_t *PrimBase() { return Base; }
int PrimUsed() { return int(Top - Base); }
int PrimLeft() { return int(Base - Top + Size); }
uint8_t *PrimLimit() { return Base + Size; }
uint8_t *PrimTop() { return Top; }
int PrimSize() { return Size; }
uint8_t *PrimLastRecord() { return LastRecord; }
bool PrimWriting() { return LastRecord != nullptr; }

uint8_t *PrimReserve(uint8_t **out, int n) {
  // Rounded up to an even size, 7 to 8. Top does not move, so the bytes are merely offered: the
  // next PrimAlloc hands out the same place.
  int m = (n + 1) & ~1;
  if (m > PrimLeft()) PrimGrowHook(m - PrimLeft());
  *out = m >= 0 && m <= PrimLeft() ? Top : nullptr;
  // PrimLeft is read again after the grow hook, and a shortage answers null without stopping the
  // list as PrimAlloc would.
  return *out;
}

uint8_t *PrimAlloc(int n) {
  PollPoint();
  int left = PrimLeft();
  // Growth is requested while fewer than 2 bytes would remain, but the test below only demands
  // that one stays free. With Size 100 and 90 used, 9 bytes fit even if the hook adds nothing; 10
  // bytes then overflow.
  if (n + 2 > left) PrimGrowHook(n + 2 - left);
  if (n >= 0 && int64_t(Top - Base) + n < Size) {
    uint8_t *old = Top;
    Top += n;
    return old;
  }
  Overflow();
  return nullptr;
}

// An empty or negative length counts as equal.
int PrimBytesEqual(const void *a, const void *b, int n) { return n <= 0 || std::memcmp(a, b, size_t(n)) == 0 ? 1 : 0; }

// ---------------------------------------------------------------------------
// Fonts.

void PrimSetFontHooks(const PrimFontHooksT *hooks) { FontHooks = hooks ? *hooks : PrimFontHooksT{}; }

const void *PrimFontLookup(PrimFontRef ref) { return ref && FontHooks.lookup ? FontHooks.lookup(ref) : nullptr; }

const char *PrimFontName(PrimFontRef ref) {
  const void *font = PrimFontLookup(ref);
  return font && FontHooks.name ? FontHooks.name(font) : nullptr;
}

// ---------------------------------------------------------------------------
// Writers.

void PrimPutColor(const ColorSpecT *colorSpec) {
  if (!LastRecord || !colorSpec) return;
  // Percent colours are written as solid whatever their fill, so a pattern is ignored here.
  if (colorSpec->mode == PrimModePercent) {
    PutSolid(PercentToByte(colorSpec->r), PercentToByte(colorSpec->g), PercentToByte(colorSpec->b));
    return;
  }
  switch (colorSpec->fill) {
    case PrimFillSolid:
      // The 4-byte record has no room for a mode, so modes 0 and 1 share it; other modes need the
      // 8-byte record with mode and opColor.
      if (colorSpec->mode == 0 || colorSpec->mode == 1) {
        PutSolid(colorSpec->r, colorSpec->g, colorSpec->b);
      } else {
        uint8_t head[PrimColorIntermediateT::Size];
        ColorHead(head, PrimKindColorIntermediate, colorSpec);
        // Compared only against a record of the same kind: a shorter
        // colour record may end the list.
        if (LastColor[0] == PrimKindColorIntermediate && PrimBytesEqual(LastColor, head, sizeof head)) return;
        uint8_t *rec = NewRecord(sizeof head);
        if (!rec) return;
        std::memcpy(rec, head, sizeof head);
        LastColor = rec;
      }
      break;
    case PrimFill8x8: PutPattern8x8(colorSpec); break;
    default: PutPatternVar(colorSpec); break;
  }
}

void PrimPutFont(PrimFontRef font, int rotation) {
  if (!LastRecord) return;
  // A font record that names no font could only be dereferenced wrongly later.
  if (font == 0) {
    EngineRaise(kErrRasterizer);
    return;
  }
  // Only the low two bits count: 5 becomes 1 and -1 becomes 3.
  uint8_t rot = uint8_t(rotation & 3);
  if (LastFont && LastFont[PrimFontT::Rotation] == rot && PrimRd32(LastFont, PrimFontT::Ref) == font) return;
  uint8_t *rec = NewRecord(PrimFontT::Size);
  if (!rec) return;
  rec[0] = PrimKindFont;
  rec[PrimFontT::Rotation] = rot;
  PrimWr32(rec, PrimFontT::Ref, font);
  LastFont = rec;
}

void PrimPutChar(int code, int x, int y, int yTop, int yBott) {
  if (!LastRecord) return;
  // The record names no font: the character is drawn in the font in force at this place in the
  // list, so PrimPutFont has to come first.
  uint8_t *rec = NewRecord(PrimCharT::Size);
  if (!rec) return;
  rec[0] = PrimKindChar;
  rec[PrimCharT::Code] = uint8_t(code);
  PrimWr16(rec, PrimCharT::YTop, yTop);
  PrimWr16(rec, PrimCharT::YBott, yBott);
  PrimWr16(rec, PrimCharT::Y, y);
  PrimWr16(rec, PrimCharT::X, x);
}

// A mark becomes the last record, so no earlier polyline or polygon can grow past it.
static void PutMark(uint8_t kind) {
  if (!LastRecord) return;
  uint8_t *rec = NewRecord(PrimSubPolyStartT::Size);
  if (rec) rec[0] = kind;
}

void PrimPutSubPolyStart() { PutMark(PrimKindSubPolyStart); }
void PrimPutSubPolyEnd() { PutMark(PrimKindSubPolyEnd); }

void PrimPutPolyStart(int x, int y) {
  if (!LastRecord) return;
  // Starts in the short form with one vertex, so YTop and YBott both begin at its y; PrimAddVertex
  // widens them.
  uint8_t *rec = NewRecord(PrimShortPolyT::Size + 4);
  if (!rec) return;
  rec[0] = PrimKindShortPoly;
  rec[PrimShortPolyT::N] = 1;
  PrimWr16(rec, PrimShortPolyT::YTop, y);
  PrimWr16(rec, PrimShortPolyT::YBott, y);
  PutVertex(rec, PrimShortPolyT::Vertices, x, y);
}

void PrimPutPolyPoint(int x, int y) {
  if (!LastRecord) return;
  // The polygon is found only as the last record. Writing a colour, mark or line between the start
  // and its points therefore ends in an internal error.
  uint8_t *rec = LastRecord;
  if (rec[0] == PrimKindShortPoly)
    PrimAddVertex(rec, rec[PrimShortPolyT::N], x, y);
  else if (rec[0] == PrimKindLongPoly)
    PrimAddVertex(rec, PrimRd16(rec, PrimLongPolyT::N), x, y);
  else
    InternalError(29);
}

// Here count is the number of vertices already in rec; the new vertex gets that index.
void PrimAddVertex(uint8_t *rec, int count, int x, int y) {
  if (!LastRecord) return;
  int kind = rec ? rec[0] : 0;
  // Only the last record, a vertex record, can grow: it ends at the top.
  if (rec != LastRecord || kind < PrimKindShortLine || kind > PrimKindLongPoly || count < 1) {
    InternalError(29);
    return;
  }
  // Only an immediate repeat is dropped; a polygon that returns to its first vertex keeps the
  // closing point.
  if (VertexIs(rec, count - 1, x, y)) return;
  bool shortForm = kind == PrimKindShortLine || kind == PrimKindShortPoly;
  if (shortForm && count < 255) {
    // Since the record ends at Top, the 4 bytes allocated are exactly the slot of the new vertex,
    // and their address need not be kept.
    if (!PrimAlloc(4)) return;
    rec[PrimShortLineT::N] = uint8_t(count + 1);
    Widen(rec, PrimShortLineT::YTop, PrimShortLineT::YBott, y);
    PutVertex(rec, VertexOffset(rec, count), x, y);
  } else if (shortForm) {
    // 255 vertices: the long form, in place.  Everything behind the
    // parameter byte moves up by 2 to make room for the 16-bit count.
    if (!PrimAlloc(6)) return;
    // Of the 6 new bytes, 2 shift the old contents and 4 take the vertex. The ranges overlap, 1024
    // bytes moving from offset 2 to 4, hence memmove.
    std::memmove(rec + PrimLongLineT::YTop, rec + PrimShortLineT::YTop, size_t(4 + 4 * 255));
    // Relies on each long kind being numbered one above its short kind. The thickness byte then
    // replaces the old count byte, and PrimThin keeps a thin line thin.
    rec[0] = uint8_t(kind + 1);
    rec[PrimLongLineT::T] = PrimThin;
    PrimWr16(rec, PrimLongLineT::N, 256);
    Widen(rec, PrimLongLineT::YTop, PrimLongLineT::YBott, y);
    PutVertex(rec, VertexOffset(rec, 255), x, y);
  } else {
    // A full long record is treated as an overflow: the whole record is dropped and writing stops.
    if (count >= PrimMaxLongVertices) {
      Overflow();
      return;
    }
    if (!PrimAlloc(4)) return;
    PrimWr16(rec, PrimLongLineT::N, count + 1);
    Widen(rec, PrimLongLineT::YTop, PrimLongLineT::YBott, y);
    PutVertex(rec, VertexOffset(rec, count), x, y);
  }
}

// Continues a polyline whose last vertex is one end of the segment with the
// segment's other end.
static bool ContinuePolyline(uint8_t *rec, int n, int x0, int y0, int x1, int y1) {
  // The segment may run either way, but only the polyline's last vertex is tried, not its first.
  // True means the segment is dealt with, even if adding the vertex overflowed.
  if (VertexIs(rec, n - 1, x0, y0))
    PrimAddVertex(rec, n, x1, y1);
  else if (VertexIs(rec, n - 1, x1, y1))
    PrimAddVertex(rec, n, x0, y0);
  else
    return false;
  return true;
}

// A thin line (kind 10) that shares an end with the segment becomes a
// polyline of three vertices in place: the line's far end, the shared point,
// the segment's far end.
static bool JoinLine(uint8_t *last, int x0, int y0, int x1, int y1) {
  using L = PrimLineT;
  // The ends are copied out before the record is rewritten, because the new vertices overlay the
  // old coordinates.
  const int line[2][2] = {{PrimRd16(last, L::X1), PrimRd16(last, L::Y1)},
                          {PrimRd16(last, L::X0), PrimRd16(last, L::Y0)}};
  const int seg[2][2] = {{x0, y0}, {x1, y1}};
  // All four pairings of ends are tried. Line (0,0)-(10,5) with segment (10,5)-(20,5) matches at
  // (10,5) and gives the vertices (0,0), (10,5), (20,5), with YTop 5 and YBott 0.
  for (int s = 0; s < 2; ++s)
    for (int e = 0; e < 2; ++e) {
      if (uint16_t(seg[s][0]) != line[e][0] || uint16_t(seg[s][1]) != line[e][1]) continue;
      if (x0 == x1 && y0 == y1) return true;  // a point on the line adds nothing
      // A 10-byte line plus 8 makes the 18 bytes of a short line with three vertices. If they do
      // not fit, true still keeps the caller from writing more.
      if (!PrimAlloc(8)) return true;
      const int *v[3] = {line[1 - e], line[e], seg[1 - s]};
      last[0] = PrimKindShortLine;
      last[PrimShortLineT::N] = 3;
      uint16_t top = 0, bott = 0xFFFF;
      for (int i = 0; i < 3; ++i) {
        top = std::max(top, uint16_t(v[i][1]));
        bott = std::min(bott, uint16_t(v[i][1]));
        PutVertex(last, PrimShortLineT::Vertices + 4 * i, v[i][0], v[i][1]);
      }
      PrimWr16(last, PrimShortLineT::YTop, top);
      PrimWr16(last, PrimShortLineT::YBott, bott);
      return true;
    }
  return false;
}

void PrimPutLine(int x0, int y0, int x1, int y1, int thickness) {
  if (!LastRecord) return;
  uint8_t *last = LastRecord;
  if (thickness != 0) {
    // 255 would read as a thin line: thicknesses stop at 254.
    int t = std::clamp(thickness, 1, 254);
    // Segments join only at equal thickness, and only when no other record came between them; a
    // colour change therefore keeps them apart.
    if (last[0] == PrimKindLongLine && last[PrimLongLineT::T] == t &&
        ContinuePolyline(last, PrimRd16(last, PrimLongLineT::N), x0, y0, x1, y1))
      return;
    uint8_t *rec = NewRecord(PrimLongLineT::Size + 8);
    if (!rec) return;
    rec[0] = PrimKindLongLine;
    rec[PrimLongLineT::T] = uint8_t(t);
    PrimWr16(rec, PrimLongLineT::N, 2);
    PrimWr16(rec, PrimLongLineT::YTop, std::max(y0, y1));
    PrimWr16(rec, PrimLongLineT::YBott, std::min(y0, y1));
    PutVertex(rec, PrimLongLineT::Vertices, x0, y0);
    PutVertex(rec, PrimLongLineT::Vertices + 4, x1, y1);
    return;
  }

  if (last[0] == PrimKindLine) {
    if (JoinLine(last, x0, y0, x1, y1)) return;
  } else if (last[0] == PrimKindShortLine) {
    if (ContinuePolyline(last, last[PrimShortLineT::N], x0, y0, x1, y1)) return;
  } else if (last[0] == PrimKindLongLine && last[PrimLongLineT::T] == PrimThin) {
    if (ContinuePolyline(last, PrimRd16(last, PrimLongLineT::N), x0, y0, x1, y1)) return;
  }

  // The ends are ordered because the kind table reads Y1 as YTop and Y0 as YBott; x must be
  // swapped along with y.
  if (y0 > y1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  uint8_t *rec = NewRecord(PrimLineT::Size);
  if (!rec) return;
  rec[0] = PrimKindLine;
  PrimWr16(rec, PrimLineT::Y1, y1);
  PrimWr16(rec, PrimLineT::X1, x1);
  PrimWr16(rec, PrimLineT::Y0, y0);
  PrimWr16(rec, PrimLineT::X0, x0);
}

void PrimPutRasterLine(int x, int yBott, int yTop, int nRuns, const PrimRunNodeT *runs) {
  using L = PrimRasterLineT;
  // A count outside 1 to 32767 writes nothing and reports nothing.
  if (!LastRecord || nRuns < 1 || nRuns > 32767) return;
  uint8_t *rec = NewRecord(L::Size + 2 * nRuns);
  if (!rec) return;
  rec[0] = PrimKindRasterLine;
  PrimWr16(rec, L::YTop, yTop);
  PrimWr16(rec, L::YBott, yBott);
  PrimWr16(rec, L::X, x);
  PrimWr16(rec, L::NRuns, nRuns);
  // The first fault is kept and reported after the record is filled: 75 for a list shorter than
  // nRuns, 76 for a longer one, 77 for a value outside a byte. Three runs from two nodes end with
  // a 0, 0 pair and fault 75.
  int fault = 0;
  const PrimRunNodeT *node = runs;
  for (int i = 0; i < nRuns; ++i) {
    uint8_t *run = rec + L::Runs + 2 * i;
    if (!node) {
      run[0] = run[1] = 0;
      if (!fault) fault = 75;
      continue;
    }
    if ((node->a < 0 || node->a > 255 || node->b < 0 || node->b > 255) && !fault) fault = 77;
    run[0] = uint8_t(node->a);
    run[1] = uint8_t(node->b);
    node = node->next;
  }
  if (node && !fault) fault = 76;
  if (fault) InternalError(fault);
}

void PrimPutMacRaster(int rowBytes, int bitsPerPixel, const PrimRectT *src, const PrimRectT *dst, int mode, int refNum,
                      uint32_t offset, const uint16_t opColor[3], int packType, int cmpSize, int cmpCount,
                      int pixelType) {
  using L = PrimMacRasterT;
  if (!LastRecord || !src || !dst) return;
  if (bitsPerPixel > 0) {
    // Pixels per row, rounded up: 10 bytes at 32 bits give 111 / 32 = 3. This is noted even for a
    // raster that the format test below rejects.
    int64_t width = (int64_t(rowBytes) * 8 + bitsPerPixel - 1) / bitsPerPixel;
    if (width > PrimWidestRaster) PrimWidestRaster = int16_t(std::min<int64_t>(width, 32767));
  }
  bool indexed = bitsPerPixel == 1 || bitsPerPixel == 2 || bitsPerPixel == 4 || bitsPerPixel == 8;
  // Pixel type 0 takes 1, 2, 4 or 8 bits per pixel; type 16 takes these and also 16 and 32. Other
  // combinations are dropped silently.
  bool ok = pixelType == 0 ? indexed : pixelType == 16 && (indexed || bitsPerPixel == 16 || bitsPerPixel == 32);
  if (!ok) return;
  uint8_t *rec = NewRecord(L::Size);
  if (!rec) return;
  rec[0] = PrimKindMacRaster;
  rec[L::BitsPerPixel] = uint8_t(bitsPerPixel);
  // The edges become inclusive bounds. A destination with bottom 0, top 100, left 0 and right 200
  // gives rows 1 to 100 and columns 0 to 199, while a source with bottom 0 and top 100 gives rows
  // 0 to 99.
  PrimWr16(rec, L::YTop, dst->top);
  PrimWr16(rec, L::YBott, dst->bottom + 1);
  PrimWr16(rec, L::XMin, dst->left);
  PrimWr16(rec, L::XMax, dst->right - 1);
  PrimWr16(rec, L::RXMin, src->left);
  PrimWr16(rec, L::RXMax, src->right - 1);
  PrimWr16(rec, L::RYMin, src->bottom);
  PrimWr16(rec, L::RYMax, src->top - 1);
  PrimWr16(rec, L::RowBytes, rowBytes);
  PrimWr16(rec, L::Mode, mode);
  PrimWr16(rec, L::PackType, packType);
  PrimWr16(rec, L::DIBPackType, 0);
  PrimWr16(rec, L::CmpSize, cmpSize);
  PrimWr16(rec, L::PixelType, pixelType);
  PrimWr16(rec, L::CmpCount, cmpCount);
  PrimWr16(rec, L::RefNum, refNum);
  PrimWr32(rec, L::Offset, offset);
  PrimWr32(rec, L::CurrYOffset, offset);
  PrimWr16(rec, L::RLast, 0);
  if (opColor) {
    PrimWr16(rec, L::OpColorR, opColor[0]);
    PrimWr16(rec, L::OpColorG, opColor[1]);
    PrimWr16(rec, L::OpColorB, opColor[2]);
  }
}

void PrimPutMacLUT(const PrimColorTableT *table) { PutLUT(table, false); }

void PrimPutMacImage(int rowBytes, int bitsPerPixel, const PrimColorTableT *table, const PrimRectT *src,
                     const PrimRectT *dst, int mode, int refNum, uint32_t offset, const uint16_t opColor[3],
                     int packType, int cmpSize, int cmpCount, int pixelType) {
  // The table must come before the raster, since it applies to the indexed rasters that follow it.
  // A null table leaves the previous one in force.
  if (table) PutLUT(table, PrimBWFrameMode != 0);
  PrimPutMacRaster(rowBytes, bitsPerPixel, src, dst, mode, refNum, offset, opColor, packType, cmpSize, cmpCount,
                   pixelType);
}

void PrimPutRegion(const uint16_t space[2], const PrimRectT *bounds, int dataSize, int number) {
  using L = PrimRegionT;
  // Set even when the region itself is then rejected or writing has stopped.
  PrimRegionFlag = 1;
  if (!LastRecord || !bounds || dataSize < 0 || dataSize > 0xFFFF - L::Size) return;
  uint8_t *rec = NewRecord(L::Size + dataSize);
  if (!rec) return;
  rec[0] = PrimKindRegion;
  rec[L::Number] = uint8_t(number);
  PrimWr16(rec, L::YTop, bounds->top);
  PrimWr16(rec, L::YBott, bounds->bottom + 1);
  PrimWr16(rec, L::XMin, bounds->left);
  PrimWr16(rec, L::XMax, bounds->right - 1);
  PrimWr16(rec, L::RXMax, space ? space[0] : 0);
  PrimWr16(rec, L::RYMax, space ? space[1] : 0);
  // Length covers the full space reserved for scanline entries, while Used counts only those
  // filled in by PrimPutRegionLine.
  PrimWr16(rec, L::Length, L::Size + dataSize);
  PrimWr16(rec, L::Used, 0);
}

void PrimPutNoRegion(int number) {
  if (!LastRecord) return;
  uint8_t *rec = NewRecord(PrimNoRegionT::Size);
  if (!rec) return;
  rec[0] = PrimKindNoRegion;
  rec[PrimNoRegionT::Number] = uint8_t(number);
}

void PrimPutRegionLine(int line, int n, const uint16_t *values) {
  using L = PrimRegionT;
  if (!LastRecord) return;
  uint8_t *rec = LastRecord;
  // Entries go into the last record, so the lines of a region must follow PrimPutRegion with
  // nothing written between.
  if (rec[0] != PrimKindRegion) {
    InternalError(29);
    return;
  }
  // With dataSize 20, an entry of 4 values takes 12 bytes and leaves 8, just enough for one more
  // entry of 2 values.
  int room = PrimRd16(rec, L::Length) - L::Size - PrimRd16(rec, L::Used);
  int entry = 4 + 2 * n;
  if (n < 0 || entry > room || (n > 0 && !values)) return;  // dropped without a report
  uint8_t *e = rec + L::Entries + PrimRd16(rec, L::Used);
  // Each entry starts with its own length in bytes, these 4 header bytes included, so the next one
  // can be found from it.
  PrimWr16(e, 0, entry);
  PrimWr16(e, 2, line);
  for (int i = 0; i < n; ++i) PrimWr16(e, 4 + 2 * i, values[i]);
  PrimWr16(rec, L::Used, PrimRd16(rec, L::Used) + entry);
}
