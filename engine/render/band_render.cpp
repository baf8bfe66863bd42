// The band walk.  Records are skipped by their YTop and YBott before any of
// their vertices are looked at; colours and fonts reach the operations only
// when a drawn record that touches the band needs them, so a band that a
// colour's records miss costs no colour set-up.
#include "render/band_render.h"

#include <algorithm>
#include <array>
#include <climits>
#include <vector>

#include "core/host_interface.h"
#include "graphics/page_geometry.h"
#include "graphics/prim_kinds.h"
#include "graphics/prim_walk.h"
#include "graphics/raster_lines.h"
#include "render/band_state.h"
#include "render/clip_regions.h"
#include "render/raster_blit.h"

int BandStatus = 1;

int BandStatusTake() {
  int s = BandStatus;
  BandStatus = 1;
  return s;
}

namespace {

enum GroupState { kClosed, kOpened, kFilling };

struct WalkT {
  const BandOpsT *ops;
  int yFrom, yTo;
  int status;
  ColorSpecT colorSpec;
  const uint8_t *pendingColor;  // colour record not yet handed to the operations
  int pendingColorLength;
  const uint8_t *pendingFont;
  const uint8_t *colorTable;
  GroupState group;
};

void Record(WalkT &w, int result) {
  if (result <= 0) w.status = result;
}

// Hands the pending colour record to opSetColor; only the fields the record
// gives change, the others keep their last values.
void ColorApply(WalkT &w) {
  const uint8_t *c = w.pendingColor;
  if (!c) return;
  ColorSpecT &s = w.colorSpec;
  switch (c[0]) {
    case PrimKindColor:
      s.kind = c[0];
      s.r = c[1];
      s.g = c[2];
      s.b = c[3];
      s.mode = 0;
      s.fill = PrimFillSolid;
      break;
    case PrimKindColorIntermediate:
    case PrimKindColor8x8Pattern:
    case PrimKindColorVarPattern:
      s.kind = c[0];
      s.r = c[1];
      s.g = c[2];
      s.b = c[3];
      s.mode = c[4];
      s.opR = c[5];
      s.opG = c[6];
      s.opB = c[7];
      if (c[0] == PrimKindColorIntermediate) {
        s.fill = PrimFillSolid;
      } else if (c[0] == PrimKindColor8x8Pattern) {
        s.bkR = c[8];
        s.bkG = c[9];
        s.bkB = c[10];
        s.fill = PrimFill8x8;
        s.pattern = c + PrimColor8x8PatternT::Pattern;
      } else {
        // The three planes of rows x rowBytes must be exactly what the
        // record holds.
        const int64_t rowBytes = PrimRd16(c, PrimColorVarPatternT::PatRowBytes);
        const int64_t rows = PrimRd16(c, PrimColorVarPatternT::PatNRows);
        const int64_t entry = PrimRd16(c, PrimColorVarPatternT::EntrySize);
        if (entry != 14 + 3 * rows * rowBytes || entry > w.pendingColorLength || rows == 0 || rowBytes == 0)
          EngineRaise(kErrColorPattern, "Variable pattern does not match its record.");
        s.fill = PrimFillVar;
        s.patRowBytes = (uint16_t)rowBytes;
        s.patNRows = (uint16_t)rows;
        s.pattern = c + PrimColorVarPatternT::Pattern;
      }
      break;
    default: InternalError(135);
  }
  w.pendingColor = nullptr;
  Record(w, w.ops->opSetColor(&s));
}

inline int VertexY(const uint8_t *v) { return PrimRd16(v, 0); }
inline int VertexX(const uint8_t *v) { return PrimRd16(v, 2); }

// Rows a line of a thickness paints beyond its own: the thick lines draw
// parallels up to two rows away, and thickness 8 shifts two of them by two
// more.  A line within this reach of the band still paints into it.
int LineReach(int thickness) { return thickness == 8 ? 4 : thickness == 2 ? 1 : thickness == 1 ? 0 : 2; }

int RowReach(const uint8_t *rec, const PrimKindRowT &row) {
  switch (row.reach) {
    case PrimReach::Thin: return LineReach(PrimThin);
    case PrimReach::Thickness: return LineReach(rec[1]);
    default: return 0;
  }
}

bool LineTouches(const WalkT &w, int yTop, int yBott, int thickness) {
  const int reach = LineReach(thickness);
  return yTop + reach >= w.yFrom && yBott - reach <= w.yTo;
}

// The rows a record can paint, or false for a record that paints nothing.
bool RecordReach(const uint8_t *rec, const PrimKindRowT &row, int32_t *top, int32_t *bott) {
  if (!row.yTopAt || (row.minDrawn && PrimKindCount(rec, row) < row.minDrawn)) return false;
  const int reach = RowReach(rec, row);
  *top = PrimRd16(rec, row.yTopAt) + reach;
  *bott = PrimRd16(rec, row.yBottAt) - reach;
  return true;
}

bool Touches(const WalkT &w, const uint8_t *rec, const PrimKindRowT &row) {
  int32_t top, bott;
  return RecordReach(rec, row, &top, &bott) && top >= w.yFrom && bott <= w.yTo;
}

void DrawPolyline(WalkT &w, const uint8_t *verts, int n, int thickness) {
  for (int i = 1; i < n; ++i) {
    const uint8_t *a = verts + 4 * i, *b = verts + 4 * (i - 1);
    int ya = VertexY(a), yb = VertexY(b);
    int lo = ya < yb ? ya : yb, hi = ya < yb ? yb : ya;
    if (!LineTouches(w, hi, lo, thickness)) continue;
    Record(w, w.ops->opDrawLine(VertexX(a), ya, VertexX(b), yb, thickness));
  }
}

void DrawPolygon(WalkT &w, const uint8_t *verts, int n) {
  if (n < 1) return;
  const BandOpsT *ops = w.ops;
  int result;
  if (w.group == kFilling) {
    result = ops->opPolyMoveTo(VertexX(verts), VertexY(verts));
  } else {
    if (w.group == kOpened) w.group = kFilling;
    result = ops->opPolyBegin(VertexX(verts), VertexY(verts));
  }
  for (int i = 1; i < n && result > 0; ++i) result = ops->opPolyLineTo(VertexX(verts + 4 * i), VertexY(verts + 4 * i));
  if (result <= 0) {
    Record(w, result);
    if (w.group == kFilling) w.group = kOpened;
  } else if (w.group == kClosed) {
    Record(w, ops->opPolyFill(w.colorSpec.mode & 0x80));
  }
}

// One record of the walk, by what its kind's row says it draws.  Compiled
// once per row, the row's fields are constants.
template <size_t S>
void WalkKind(WalkT &w, uint8_t *rec, int length) {
  constexpr const PrimKindRowT *row = &PrimKindTable[S];
  const BandOpsT *ops = w.ops;
  switch (row->draw) {
    case PrimDraw::Polyline:
      if (Touches(w, rec, *row)) {
        ColorApply(w);
        const int thickness = row->reach == PrimReach::Thickness ? rec[1] : PrimThin;
        DrawPolyline(w, rec + row->size, int(PrimKindCount(rec, *row)), thickness);
      }
      break;
    case PrimDraw::Polygon:
      if (Touches(w, rec, *row)) {
        ColorApply(w);
        DrawPolygon(w, rec + row->size, int(PrimKindCount(rec, *row)));
      }
      break;
    case PrimDraw::Line:
      if (Touches(w, rec, *row)) {
        ColorApply(w);
        Record(w, ops->opDrawLine(PrimRd16(rec, PrimLineT::X1), PrimRd16(rec, PrimLineT::Y1),
                                  PrimRd16(rec, PrimLineT::X0), PrimRd16(rec, PrimLineT::Y0), PrimThin));
      }
      break;
    case PrimDraw::Char:
      if (Touches(w, rec, *row)) {
        ColorApply(w);
        if (w.pendingFont) {
          Record(w, ops->opSetFont(PrimRd32(w.pendingFont, PrimFontT::Ref), w.pendingFont[PrimFontT::Rotation]));
          w.pendingFont = nullptr;
        }
        Record(w, ops->opDrawChar(rec[PrimCharT::Code], PrimRdS16(rec, PrimCharT::X), PrimRdS16(rec, PrimCharT::Y)));
      }
      break;
    case PrimDraw::Font: w.pendingFont = rec; break;
    case PrimDraw::Color:
      w.pendingColor = rec;
      w.pendingColorLength = length;
      break;
    case PrimDraw::ColorTable: w.colorTable = rec; break;
    case PrimDraw::GroupStart:
      if (w.group != kClosed) InternalError(70);
      w.group = kOpened;
      break;
    case PrimDraw::GroupEnd:
      if (w.group == kFilling)
        Record(w, ops->opPolyFill(w.colorSpec.mode & 0x80));
      else if (w.group == kClosed)
        InternalError(71);
      w.group = kClosed;
      break;
    case PrimDraw::RasterLine:
      if (Touches(w, rec, *row))
        Record(w, ops->opRasterLine(PrimRd16(rec, PrimRasterLineT::X), PrimRd16(rec, PrimRasterLineT::YBott),
                                    PrimRd16(rec, PrimRasterLineT::NRuns), rec + PrimRasterLineT::Runs));
      break;
    case PrimDraw::MacRaster:
      if (Touches(w, rec, *row)) {
        int pixelType = PrimRd16(rec, PrimMacRasterT::PixelType);
        if (pixelType == 0) {
          if (!w.colorTable) InternalError(95);
          Record(w, ops->opMacRaster(rec, w.colorTable));
        } else if (pixelType == 16) {
          Record(w, ops->opMacRaster(rec, nullptr));
        }
      }
      break;
    case PrimDraw::RasterChar:
      if (Touches(w, rec, *row)) Record(w, ops->opRasterChar(rec));
      break;
    case PrimDraw::Region: RegionRecord(rec); break;
  }
}

using WalkFn = void (*)(WalkT &w, uint8_t *rec, int length);
void WalkUnknown(WalkT &, uint8_t *, int) { InternalError(43); }
constexpr std::array<WalkFn, 256> kWalkKind =
    PrimKindDispatch<WalkFn>([]<size_t S>() { return &WalkKind<S>; }, &WalkUnknown);

void WalkRecord(WalkT &w, uint8_t *rec, int length) { kWalkKind[rec[0]](w, rec, length); }

// Every record of [p, end), in order.
void WalkPlain(WalkT &w, uint8_t *p, uint8_t *end) {
  PrimCursor cur(p, end);
  int length = 0;
  uint8_t *rec;
  while ((rec = cur.Next(&length)) != nullptr) {
    PollPoint();
    WalkRecord(w, rec, length);
  }
  if (cur.stop == 1) InternalError(43);
  if (cur.stop == 2) EngineRaise(kErrBadList, "Primitives record does not fit the list.");
}

// The band index of a page's list: the records behind the first in chunks,
// each with the rows its drawn records can paint and the last colour, font
// and colour table records it holds.  A chunk none of whose records can
// touch a band is passed over as a whole, taking only those last state
// records, so that a band costs in proportion to the chunks that reach it.
// Chunks with sub-polygon marks or region records are always walked.
constexpr int kChunkRecords = 128;

// The last colour, font and colour table records: offsets from the list's
// base, -1 for none.
struct StateRecordsT {
  int32_t color, colorLength, font, table;
};

// Notes a colour, font or colour table record; false for other kinds.
bool NoteState(PrimDraw draw, StateRecordsT &s, int32_t off, int length) {
  switch (draw) {
    case PrimDraw::Color:
      s.color = off;
      s.colorLength = length;
      return true;
    case PrimDraw::Font: s.font = off; return true;
    case PrimDraw::ColorTable: s.table = off; return true;
    default: return false;
  }
}

struct ChunkT {
  uint32_t begin, end;      // byte offsets from the list's base
  int32_t maxTop, minBott;  // rows the drawn records can reach
  bool mustWalk;
  StateRecordsT last;
};

// A list without sub-polygons or regions also gets a row index: the drawn
// records are filed under every block of rows they can paint, so that a band
// looks only at the records of its blocks.  Each block holds full copies of
// its records' entries rather than their numbers: a band then reads its
// blocks straight through, where looking entries up by number missed the
// cache for nearly every record of a dense page.  Each
// drawn record keeps the colour, font and colour table records in force
// before it, which the walk hands over when they change, as the
// record-by-record walk would.  Blocks come in levels, each kLevelRatio
// times taller than the one below (64, 1024, 16384 and 262144 rows): a
// record is filed at the lowest level where it spans at most kSpanBlocks
// blocks, so that no record is filed more than kSpanBlocks times and a tall
// record is looked at only by the bands near it (a supersampled page has
// many shapes a thousand rows tall, and its slices are only a few rows).
constexpr int kBucketRows = 64;
constexpr int kLevelRatio = 16;
constexpr int kLevels = 4;
constexpr int kSpanBlocks = 16;

constexpr int64_t LevelRows(int level) {
  int64_t rows = kBucketRows;
  for (int l = 0; l < level; ++l) rows *= kLevelRatio;
  return rows;
}

struct DrawnT {
  uint32_t at;        // byte offset from the list's base
  int32_t color;      // the colour, font and colour table records in force
  int32_t font;       // before it: offsets from the list's base, -1 for none
  int32_t table;      // (the first colour record is always there)
  int32_t top, bott;  // the rows it can paint, as the walk tests them
};

// One level of blocks: block b's entries are
// bucketed[bucketStart[b]] .. bucketed[bucketStart[b + 1] - 1], in list order.
struct BlockLevelT {
  uint32_t *bucketStart = nullptr;
  int buckets = 0;
  DrawnT *bucketed = nullptr;
};

// The index lives in memory its builder was lent (a page's work window, or
// the module's own block for tools and tests); nothing of it is freed.
struct BandIndexT {
  uint8_t *base = nullptr, *top = nullptr, *from = nullptr;
  ChunkT *chunks = nullptr;
  int nChunks = 0;
  std::array<BlockLevelT, kLevels> levels;
  bool rows = false;  // the row index is built
  int32_t firstColor = 0;
};
BandIndexT gIndex;
// The block BandIndexBuild(base, top) builds in.
std::vector<uint64_t> gOwnRoom;

// Hands a drawn record of the row index that touches the band to the walk,
// with the state records the plain walk would have passed on the way to it.
// Records passed over need nothing: the plain walk only notes the state
// records before them, and the next record handed over brings its own.
void RowIndexRecord(WalkT &w, uint8_t *base, uint8_t *top, const DrawnT &d, int32_t &color, int32_t &font) {
  if (d.color != color) {
    color = d.color;
    w.pendingColor = base + d.color;
    w.pendingColorLength = PrimRecordLength(base + d.color, top);
  }
  if (d.font != font) {
    font = d.font;
    w.pendingFont = d.font >= 0 ? base + d.font : nullptr;
  }
  w.colorTable = d.table >= 0 ? base + d.table : nullptr;
  PollPoint();
  WalkRecord(w, base + d.at, 0);
}

// The band's records through the row index, in list order: the numbers of
// the band's blocks at every level are merged, each record once (a record
// sits at one level only, in neighbouring blocks).
bool RowIndexWalk(WalkT &w, uint8_t *base, uint8_t *top) {
  const BandIndexT &x = gIndex;
  if (!x.rows) return false;
  int32_t color = x.firstColor, font = -1;
  struct Run {
    const DrawnT *p, *end;
  };
  std::array<Run, 64 + 3 * kLevels> runs;
  int n = 0;
  for (int level = 0; level < kLevels; ++level) {
    const BlockLevelT &lv = x.levels[size_t(level)];
    const int buckets = lv.buckets;
    if (buckets < 1) continue;
    const int64_t rows = LevelRows(level);
    // Rows below 0 are filed under block 0; a block past the last holds
    // nothing.
    const int b0 = int(std::min<int64_t>(w.yFrom / rows, buckets));
    const int b1 = int(std::clamp<int64_t>(w.yTo / rows, 0, buckets - 1));
    if (b1 - b0 + 1 > int(runs.size()) - n) return false;
    for (int b = b0; b <= b1; ++b)
      if (lv.bucketStart[b] < lv.bucketStart[b + 1])
        runs[size_t(n++)] = {lv.bucketed + lv.bucketStart[b], lv.bucketed + lv.bucketStart[b + 1]};
  }
  // The records themselves lie scattered through a list of megabytes, which
  // the band's drawing has pushed out of the cache: each run asks for the
  // record a few entries ahead of the one it hands over.
  constexpr int kAhead = 6;
  auto ahead = [base](const Run &r) {
    if (r.end - r.p > kAhead) __builtin_prefetch(base + r.p[kAhead].at);
  };
  if (n == 1) {
    for (Run &r = runs[0]; r.p != r.end; ++r.p) {
      ahead(r);
      if (r.p->top >= w.yFrom && r.p->bott <= w.yTo) RowIndexRecord(w, base, top, *r.p, color, font);
    }
    return true;
  }
  // Entries in list order are in the order of their offsets.
  uint32_t last = UINT32_MAX;
  for (;;) {
    int pick = -1;
    for (int i = 0; i < n; ++i)
      if (runs[size_t(i)].p != runs[size_t(i)].end && (pick < 0 || runs[size_t(i)].p->at < runs[size_t(pick)].p->at))
        pick = i;
    if (pick < 0) break;
    ahead(runs[size_t(pick)]);
    const DrawnT &d = *runs[size_t(pick)].p++;
    if (d.at == last) continue;
    last = d.at;
    if (d.top >= w.yFrom && d.bott <= w.yTo) RowIndexRecord(w, base, top, d, color, font);
  }
  return true;
}

// Walks the records behind the first through the index; false when there is
// no index for this list (the caller walks every record).
bool IndexWalk(WalkT &w, uint8_t *base, uint8_t *top, uint8_t *from) {
  if (gIndex.base != base || gIndex.top != top || gIndex.from != from || gIndex.nChunks == 0) return false;
  if (RowIndexWalk(w, base, top)) return true;
  for (int k = 0; k < gIndex.nChunks; ++k) {
    const ChunkT &c = gIndex.chunks[k];
    PollPoint();
    if (c.mustWalk || (c.maxTop >= w.yFrom && c.minBott <= w.yTo)) {
      PrimCursor cur(base + c.begin, base + c.end);
      int length = 0;
      while (uint8_t *rec = cur.Next(&length)) {
        if (c.mustWalk) PollPoint();
        WalkRecord(w, rec, length);
      }
      continue;
    }
    if (c.last.color >= 0) {
      w.pendingColor = base + c.last.color;
      w.pendingColorLength = c.last.colorLength;
    }
    if (c.last.font >= 0) w.pendingFont = base + c.last.font;
    if (c.last.table >= 0) w.colorTable = base + c.last.table;
  }
  return true;
}

// What one record adds to its chunk.  Compiled once per row.
template <size_t S>
void IndexKind(ChunkT &c, const uint8_t *rec, int32_t off, int length) {
  constexpr const PrimKindRowT &row = PrimKindTable[S];
  int32_t t, b;
  if (NoteState(row.draw, c.last, off, length)) return;
  switch (row.draw) {
    case PrimDraw::GroupStart:
    case PrimDraw::GroupEnd:
    case PrimDraw::Region: c.mustWalk = true; break;
    default:
      if (RecordReach(rec, row, &t, &b)) {
        c.maxTop = std::max(c.maxTop, t);
        c.minBott = std::min(c.minBott, b);
      }
  }
}

// The cursor passes only kinds of the table.
using IndexFn = void (*)(ChunkT &c, const uint8_t *rec, int32_t off, int length);
void IndexUnknown(ChunkT &, const uint8_t *, int32_t, int) {}
constexpr std::array<IndexFn, 256> kIndexKind =
    PrimKindDispatch<IndexFn>([]<size_t S>() { return &IndexKind<S>; }, &IndexUnknown);

// Where a record stands for the row index: its state records (kept up to
// date as the list is walked), and, for a record the walk can draw, the rows
// it can paint.  A record that paints nothing, or only below row 0, is never
// drawn.  It is filed under every row between its two bounds, whichever is
// higher: the walk's own test decides.
struct RowStepT {
  DrawnT state;  // the state records before the record; at, top, bott of a drawn one
  int32_t lo, hi;
  int level;
};

template <size_t S>
bool RowIndexKind(RowStepT &s, const uint8_t *rec, int32_t off, int length) {
  constexpr const PrimKindRowT &row = PrimKindTable[S];
  int32_t t, b;
  StateRecordsT note = {s.state.color, 0, s.state.font, s.state.table};
  if (NoteState(row.draw, note, off, length)) {
    s.state.color = note.color;
    s.state.font = note.font;
    s.state.table = note.table;
    return false;
  }
  if (!RecordReach(rec, row, &t, &b) || t < 0) return false;
  s.state.at = (uint32_t)off;
  s.state.top = t;
  s.state.bott = b;
  s.lo = std::max(std::min(b, t), 0);
  s.hi = std::max(b, t);
  // The lowest level where it spans few enough blocks.
  s.level = 0;
  while (s.level + 1 < kLevels && s.hi / LevelRows(s.level) - s.lo / LevelRows(s.level) >= kSpanBlocks) ++s.level;
  return true;
}

using RowIndexFn = bool (*)(RowStepT &, const uint8_t *, int32_t, int);
bool RowIndexUnknown(RowStepT &, const uint8_t *, int32_t, int) { return false; }
constexpr std::array<RowIndexFn, 256> kRowIndexKind =
    PrimKindDispatch<RowIndexFn>([]<size_t S>() { return &RowIndexKind<S>; }, &RowIndexUnknown);

// Calls f(step) for every drawn record of the list behind the first.
template <class F>
void ForEachDrawn(uint8_t *base, uint8_t *top, uint8_t *first, uint8_t *from, F f) {
  RowStepT s = {{0, int32_t(first - base), -1, -1, 0, 0}, 0, 0, 0};
  PrimCursor cur(from, top);
  int length = 0;
  while (uint8_t *rec = cur.Next(&length))
    if (kRowIndexKind[rec[0]](s, rec, (int32_t)(rec - base), length)) f(s);
}

// What the index of a list takes: chunks, and, for a list without
// sub-polygons or regions, the blocks and entries of every level.
struct IndexSizeT {
  int64_t records = 0;
  bool mustWalk = false;
  int32_t highest = 0;
  std::array<int64_t, kLevels> entries{};
  int64_t ChunkBytes() const { return (records + kChunkRecords - 1) / kChunkRecords * int64_t(sizeof(ChunkT)); }
  int Buckets(int level) const { return int(highest / LevelRows(level)) + 1; }
  int64_t RowBytes() const {
    int64_t bytes = 0;
    for (int level = 0; level < kLevels; ++level)
      bytes += (Buckets(level) + 1) * int64_t(sizeof(uint32_t)) + entries[size_t(level)] * int64_t(sizeof(DrawnT));
    return bytes;
  }
};

// Room lent to the builder: 8-byte aligned pieces from its front.
struct RoomT {
  char *p;
  int64_t left;
  template <class T>
  T *Take(int64_t n) {
    const int64_t skip = int64_t((-reinterpret_cast<uintptr_t>(p)) & 7);
    const int64_t bytes = n * int64_t(sizeof(T));
    if (skip + bytes > left) return nullptr;
    T *t = reinterpret_cast<T *>(p + skip);
    p += skip + bytes;
    left -= skip + bytes;
    return t;
  }
};

// Measures the index of a list that walks cleanly; false for one that does
// not (the plain walk reports where it stops) or that is too large for the
// offsets of the index.
bool IndexMeasure(uint8_t *base, uint8_t *top, uint8_t *first, uint8_t *from, IndexSizeT *size) {
  if (top - base > int64_t(INT32_MAX)) return false;
  PrimCursor cur(from, top);
  while (cur.Next()) ++size->records;
  if (cur.stop != 0) return false;
  ForEachDrawn(base, top, first, from, [&](const RowStepT &s) {
    size->highest = std::max(size->highest, s.hi);
    const int64_t rows = LevelRows(s.level);
    size->entries[size_t(s.level)] += s.hi / rows - s.lo / rows + 1;
  });
  return true;
}

// Files the drawn records of a list that walks cleanly into the levels
// carved for them, in two passes: counts per block, then the entries.
void RowIndexBuild(uint8_t *base, uint8_t *top, uint8_t *first, uint8_t *from) {
  BandIndexT &x = gIndex;
  x.firstColor = int32_t(first - base);
  ForEachDrawn(base, top, first, from, [&](const RowStepT &s) {
    const int64_t rows = LevelRows(s.level);
    uint32_t *start = x.levels[size_t(s.level)].bucketStart;
    for (int64_t b = s.lo / rows; b <= s.hi / rows; ++b) ++start[b + 1];
  });
  for (BlockLevelT &lv : x.levels)
    for (int b = 0; b < lv.buckets; ++b) lv.bucketStart[b + 1] += lv.bucketStart[b];
  // Each block's start serves as its fill position, then moves back.
  ForEachDrawn(base, top, first, from, [&](const RowStepT &s) {
    const int64_t rows = LevelRows(s.level);
    BlockLevelT &lv = x.levels[size_t(s.level)];
    for (int64_t b = s.lo / rows; b <= s.hi / rows; ++b) lv.bucketed[lv.bucketStart[b]++] = s.state;
  });
  for (BlockLevelT &lv : x.levels) {
    for (int b = lv.buckets; b > 0; --b) lv.bucketStart[b] = lv.bucketStart[b - 1];
    lv.bucketStart[0] = 0;
  }
  x.rows = true;
}

// Builds the index in room: the chunks when they fit, the row index too
// when that fits as well.
void IndexBuildIn(uint8_t *base, uint8_t *top, RoomT &room, bool own) {
  BandIndexInvalidate();
  PrimCursor cur(base, top);
  uint8_t *first = cur.Next();
  if (!first || first[0] != PrimKindColor) return;  // the walk reports it
  uint8_t *from = cur.p;
  IndexSizeT size;
  if (!IndexMeasure(base, top, first, from, &size)) return;
  if (own) {
    gOwnRoom.assign(size_t((size.ChunkBytes() + size.RowBytes()) / 8 + 2 * kLevels + 2), 0);
    room = RoomT{reinterpret_cast<char *>(gOwnRoom.data()), int64_t(gOwnRoom.size() * 8)};
  }
  ChunkT *chunks = room.Take<ChunkT>(size.ChunkBytes() / int64_t(sizeof(ChunkT)));
  if (!chunks) return;
  int n = 0, count = 0, length = 0;
  ChunkT c = {};
  auto open = [&](uint8_t *at) { c = ChunkT{(uint32_t)(at - base), 0, INT32_MIN, INT32_MAX, false, {-1, 0, -1, -1}}; };
  open(from);
  while (uint8_t *rec = cur.Next(&length)) {
    kIndexKind[rec[0]](c, rec, (int32_t)(rec - base), length);
    if (++n == kChunkRecords) {
      c.end = (uint32_t)(cur.p - base);
      chunks[count++] = c;
      open(cur.p);
      n = 0;
    }
  }
  if (n > 0) {
    c.end = (uint32_t)(cur.p - base);
    chunks[count++] = c;
  }
  gIndex.base = base;
  gIndex.top = top;
  gIndex.from = from;
  gIndex.chunks = chunks;
  gIndex.nChunks = count;
  for (int k = 0; k < count; ++k)
    if (chunks[k].mustWalk) return;
  // The row index, all of it or none.
  const RoomT before = room;
  for (int level = 0; level < kLevels; ++level) {
    BlockLevelT &lv = gIndex.levels[size_t(level)];
    lv.buckets = size.Buckets(level);
    lv.bucketStart = room.Take<uint32_t>(lv.buckets + 1);
    lv.bucketed = room.Take<DrawnT>(std::max<int64_t>(size.entries[size_t(level)], 1));
    if (!lv.bucketStart || !lv.bucketed) {
      room = before;
      for (BlockLevelT &clear : gIndex.levels) clear = BlockLevelT{};
      return;
    }
    std::fill(lv.bucketStart, lv.bucketStart + lv.buckets + 1, 0u);
  }
  RowIndexBuild(base, top, first, from);
}

}  // namespace

void BandIndexInvalidate() { gIndex = BandIndexT{}; }

void BandIndexBuild(uint8_t *base, uint8_t *top) {
  RoomT room{nullptr, 0};
  IndexBuildIn(base, top, room, true);
}

void BandIndexBuild(uint8_t *base, uint8_t *top, char **start, int *size) {
  RoomT room{*start, std::max(*size, 0)};
  IndexBuildIn(base, top, room, false);
  const int used = int(room.p - *start);
  *start += used;
  *size -= used;
}

int BandRenderList(uint8_t *base, uint8_t *top, int yFrom, int yTo, const BandOpsT *ops) {
  WalkT w = {};
  w.ops = ops;
  w.yFrom = yFrom < 0 ? 0 : yFrom;
  w.yTo = yTo;
  w.status = 1;
  w.group = kClosed;
  RegionsReset();

  PrimCursor cur(base, top);
  int length = 0;
  uint8_t *rec = cur.Next(&length);
  if (!rec || rec[0] != PrimKindColor) {
    InternalError(30);
    return 1;
  }
  w.colorSpec.kind = rec[0];
  w.colorSpec.r = rec[1];
  w.colorSpec.g = rec[2];
  w.colorSpec.b = rec[3];
  w.colorSpec.mode = 0;
  w.colorSpec.fill = PrimFillSolid;
  Record(w, ops->opFirstColor(&w.colorSpec));
  w.pendingColor = rec;
  w.pendingColorLength = length;

  if (!IndexWalk(w, base, top, rec + length)) WalkPlain(w, rec + length, top);

  if (w.group == kFilling) Record(w, ops->opPolyFill(w.colorSpec.mode & 0x80));
  if (w.status <= 0) BandStatus = w.status == 0 ? -67 : w.status;
  return 1;
}

int BandRender(int yFrom, int yTo, const BandOpsT *ops) {
  return BandRenderList(PrimBase(), PrimTop(), yFrom, yTo, ops);
}

// The page background: white or black by the device, solid, copy.
void PageBackgroundGet(ColorSpecT *out) {
  const uint8_t v = (uint8_t)PageGeometry.background;
  *out = ColorSpecT{PrimKindColor, v, v, v, 0, 0, 0, 0, 0, 0, 0, PrimFillSolid, 0, 0, nullptr};
}

void BandSpanBuffersAlloc(char **start, int *size, int pageWidth, int widestRaster, int regionFlag) {
  BandIndexInvalidate();
  BandState.regionSpan = nullptr;
  BandState.regionSpanSize = 0;
  // A list from a file states neither its rasters nor its regions: both are
  // read from the list itself.
  int listWidest = 0;
  bool listRegions = false;
  RasterListNeeds(PrimBase(), PrimTop(), &listWidest, &listRegions);
  widestRaster = std::max(widestRaster, listWidest);
  if ((regionFlag || listRegions) && pageWidth > 0 && *size >= pageWidth) {
    BandState.regionSpan = (uint8_t *)*start;
    BandState.regionSpanSize = pageWidth;
    *start += pageWidth;
    *size -= pageWidth;
  }
  // The raster-line buffers for the widest raster come next from the same
  // window; a page without rasters takes none (and leaves no buffers of an
  // earlier page behind).
  if (widestRaster > 0) {
    RLInit(start, size, widestRaster);
  } else {
    char *none = nullptr;
    int nothing = 0;
    RLInit(&none, &nothing, 0);
  }
  if (((uintptr_t)*start & 1) && *size > 0) {
    *start += 1;
    *size -= 1;
  }
}
