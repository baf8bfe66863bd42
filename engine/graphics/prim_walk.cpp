// Walkers over the primitives list: bounded record walk, big-endian to
// machine order conversion, dump and statistics.
#include "graphics/prim_walk.h"

#include <utility>

#include "core/arena.h"
#include "core/debug_console.h"
#include "core/host_interface.h"
#include "graphics/prim_kinds.h"

// Bounds-checks, converts and prints the packed record stream, driven by the rows of the record
// kind table. PrimRecordLength measures one record through a function chosen by its kind byte;
// PrimCursor steps by that length, and the dump and statistics walk with the cursor. A big-endian
// block has to pass through PrimListSwapBytes exactly once before the cursor sees it, since
// lengths and counts are read in machine order and a second pass would swap them back. The hook
// defined here, when set, translates raster file offsets during that conversion.
uint32_t (*PrimRasterOffsetMap)(uint32_t offset) = nullptr;

// The rows agree with the record layouts.
static_assert(PrimKindRow(PrimKindShortLine)->size == PrimShortLineT::Size);
static_assert(PrimKindRow(PrimKindLongLine)->size == PrimLongLineT::Size);
static_assert(PrimKindRow(PrimKindLongLine)->countAt == PrimLongLineT::N);
static_assert(PrimKindRow(PrimKindLine)->size == PrimLineT::Size);
static_assert(PrimKindRow(PrimKindChar)->size == PrimCharT::Size);
static_assert(PrimKindRow(PrimKindFont)->countAt == PrimFontT::Ref);
static_assert(PrimKindRow(PrimKindColor)->size == PrimColorT::Size);
static_assert(PrimKindRow(PrimKindRasterLine)->countAt == PrimRasterLineT::NRuns);
static_assert(PrimKindRow(PrimKindMacRaster)->size == PrimMacRasterT::Size);
static_assert(PrimKindRow(PrimKindMacLUT)->lenAt == PrimMacLUTT::Length);
static_assert(PrimKindRow(PrimKindRasterChar)->lenAt == PrimRasterCharT::Length);
// Swapping a raster character stops at ColorR, because from there on the record holds single
// colour bytes and bitmap bits whose order must not change.
static_assert(PrimKindRow(PrimKindRasterChar)->swapTo == PrimRasterCharT::ColorR);
static_assert(PrimKindRow(PrimKindColorIntermediate)->size == PrimColorIntermediateT::Size);
static_assert(PrimKindRow(PrimKindColor8x8Pattern)->size == PrimColor8x8PatternT::Size);
static_assert(PrimKindRow(PrimKindColorVarPattern)->lenAt == PrimColorVarPatternT::EntrySize);
static_assert(PrimKindRow(PrimKindRegion)->countAt == PrimRegionT::Used);
static_assert(PrimKindRow(PrimKindNoRegion)->size == PrimNoRegionT::Size);

// Gives the fixed part only, without vertices, runs or other tail bytes; 0 means the kind has no
// row.
int PrimFixedSize(int kind) {
  const PrimKindRowT *row = PrimKindRow(kind);
  return row ? row->size : 0;
}

namespace {

// Scanline entries of a region record (machine order): each at least 4 bytes,
// even, and within the bytes used.
bool RegionEntriesOk(const uint8_t *rec) {
  using L = PrimRegionT;
  int used = PrimRd16(rec, L::Used);
  const uint8_t *e = rec + L::Entries;
  // With used = 20 and entries of 8 and 12 bytes, off goes 0, 8, 20 and the loop ends exactly at
  // the used count.
  for (int off = 0; off < used;) {
    if (used - off < 2) return false;
    int len = PrimRd16(e, off);
    // The minimum of 4 also keeps the loop moving: an entry length of 0 would leave off unchanged
    // for ever.
    if (len < 4 || (len & 1) || len > used - off) return false;
    off += len;
  }
  return true;
}

}  // namespace

namespace {

// The length of a record of row S (see PrimRecordLength).
template <size_t S>
int LengthOf(const uint8_t *rec, int64_t avail) {
  // The row is a compile-time constant, so each instance keeps only the checks its kind needs.
  constexpr const PrimKindRowT &row = PrimKindTable[S];
  // The count and length fields are read from the fixed part, so it must be known to be present
  // first.
  if (avail < row.size) return -1;
  int64_t count = 0;
  if constexpr (row.countBytes != 0) {
    count = PrimKindCount(rec, row);
    if constexpr (row.countNonZero)
      if (count == 0) return -1;
  }
  // A long polyline of 3 vertices gives 8 + 4 * 3 = 20 bytes. The sum is done in 64 bits so that a
  // large count cannot wrap round and pass the test against avail.
  int64_t len = row.size + row.unit * count;
  if constexpr (row.lenBytes != 0) {
    // A stated length wins over the computed one but may not be smaller, or the counted data would
    // run into the next record. A larger one is accepted, and the walk skips the surplus.
    const int64_t stated = PrimField(rec, row.lenAt, row.lenBytes);
    if (stated < len) return -1;
    len = stated;
  }
  if (len > avail) return -1;
  // Entries are examined last, once the record as a whole is known to lie within avail.
  if constexpr (row.kind == PrimKindRegion)
    if (!RegionEntriesOk(rec)) return -1;
  return int(len);
}

using LengthFn = int (*)(const uint8_t *rec, int64_t avail);
// One entry for each possible kind byte, so the lookup needs no range check; a null entry marks a
// kind without a row.
constexpr std::array<LengthFn, 256> kLengthOf =
    PrimKindDispatch<LengthFn>([]<size_t S>() { return &LengthOf<S>; }, nullptr);

}  // namespace

// Returns a positive length, 0 for an unknown kind, or -1 for a record that is cut short or
// malformed, and also when rec is already at end. Callers must treat 0 and -1 as the end of the
// walk, since neither can advance a pointer.
int PrimRecordLength(const uint8_t *rec, const uint8_t *end) {
  if (rec >= end) return -1;
  const LengthFn length = kLengthOf[rec[0]];
  return length ? length(rec, end - rec) : 0;
}

// Stops for good at the first record that cannot be measured: stop becomes 1 for an unknown kind
// and 2 for a malformed record, and p stays on that record so the caller can report its position.
// Reaching end normally leaves stop untouched.
uint8_t *PrimCursor::Next(int *length) {
  if (stop || p >= end) return nullptr;
  int len = PrimRecordLength(p, end);
  if (len <= 0) {
    stop = len == 0 ? 1 : 2;
    return nullptr;
  }
  uint8_t *rec = p;
  p += len;
  if (length) *length = len;
  return rec;
}

// ---------------------------------------------------------------------------
// Big-endian block to machine order.

namespace {

void Swap16(uint8_t *p) { std::swap(p[0], p[1]); }
void SwapRange(uint8_t *rec, int from, int to)  // 16-bit fields in [from, to)
{
  // An empty range does nothing, and an odd last byte is left as it is.
  for (int off = from; off + 2 <= to; off += 2) Swap16(rec + off);
}

bool BadBlock() {
  EngineRaise(kErrRead);
  return false;
}

// Swaps the scanline entries of a region record whose head is already in
// machine order, never past the record's used bytes or the block's end.
bool SwapRegionEntries(uint8_t *rec, int64_t avail) {
  using L = PrimRegionT;
  // The entries must fit within Length and Length within the block; both are tested before the
  // first entry is touched.
  int len = PrimRd16(rec, L::Length), used = PrimRd16(rec, L::Used);
  if (len < L::Size || used > len - L::Size || len > avail) return false;
  uint8_t *e = rec + L::Entries;
  for (int off = 0; off < used;) {
    if (used - off < 2) return false;
    // The entry's own length has to be swapped first, as it tells how far the rest of the entry
    // reaches.
    Swap16(e + off);
    int n = PrimRd16(e, off);
    if (n < 4 || (n & 1) || n > used - off) return false;
    // Starts at 2 because the length field is already converted. For n = 8 this swaps the fields
    // at 2, 4 and 6.
    SwapRange(e + off, 2, n);
    off += n;
  }
  return true;
}

}  // namespace

// Converts in place, record by record: the fixed fields first, then the length that depends on
// them, then the tail. A null block or a length of 0 or less is ignored. On an error the records
// before the bad one stay converted, so the block cannot simply be passed in again.
void PrimListSwapBytes(uint8_t *block, int length) {
  if (!block || length <= 0) return;
  uint8_t *p = block, *end = block + length;
  while (p < end) {
    const int kind = p[0];
    const PrimKindRowT *row = PrimKindRow(kind);
    if (!row) {
      InternalError(43);
      return;
    }
    // SwapRange has no bound of its own, so the fixed part must fit before its fields are swapped.
    if (end - p < row->size) {
      BadBlock();
      return;
    }
    SwapRange(p, row->swapFrom, row->swapTo);
    // Region entries are converted before the length is taken, because PrimRecordLength checks
    // them through RegionEntriesOk and expects machine order.
    if (kind == PrimKindRegion && !SwapRegionEntries(p, end - p)) {
      BadBlock();
      return;
    }
    int len = PrimRecordLength(p, end);
    if (len <= 0) {
      BadBlock();
      return;
    }
    // Needs the length just found. For a long polyline of 3 vertices the tail is bytes 8 to 19,
    // six 16-bit fields.
    if (row->swapTail) SwapRange(p, row->size, len);
    // The offset can be read only now that its two halves are swapped. The current row offset is
    // set to the same mapped value, whatever the block held there.
    if (kind == PrimKindMacRaster && PrimRasterOffsetMap) {
      uint32_t mapped = PrimRasterOffsetMap(PrimRd32(p, PrimMacRasterT::Offset));
      PrimWr32(p, PrimMacRasterT::Offset, mapped);
      PrimWr32(p, PrimMacRasterT::CurrYOffset, mapped);
    }
    p += len;
  }
}

// ---------------------------------------------------------------------------
// Dump and statistics.

namespace {

// Writes pieces of text to a sink; numbers as the engine's trace printers
// show them.
struct Printer {
  PrimPrintFn out;
  void *ctx;

  Printer &operator<<(const char *s) {
    out(ctx, s);
    return *this;
  }
  Printer &Dec(int64_t v) {
    // The text lives only until the sink returns, so a sink must copy what it wants to keep.
    out(ctx, std::to_string(v).c_str());
    return *this;
  }
  // Upper-case hexadecimal behind one leading zero digit (0 prints "0").
  Printer &Hex(uint32_t v) {
    // Digits are collected lowest first, at most 8 for 32 bits, and then copied out backwards:
    // 0x1A3F is stored as F, 3, A, 1 and printed as 01A3F.
    char buf[12];
    int n = 0;
    do {
      buf[n++] = "0123456789ABCDEF"[v & 15];
      v >>= 4;
    } while (v);
    std::string s = "0";
    if (!(n == 1 && buf[0] == '0'))
      while (n) s += buf[--n];
    out(ctx, s.c_str());
    return *this;
  }
};

// Prints a row's dump text for the record r.
void DumpFields(Printer &pr, const char *text, const uint8_t *r) {
  // Plain text is copied up to the next brace. A field is a brace, one form letter, a decimal byte
  // offset and a closing brace: {u2} prints the unsigned 16-bit value at offset 2. The letter must
  // follow the brace directly, as both are stepped over together.
  for (const char *t = text; *t;) {
    if (*t != '{') {
      const char *brace = t;
      while (*brace && *brace != '{') ++brace;
      pr << std::string(t, brace).c_str();
      t = brace;
      continue;
    }
    const char form = t[1];
    int at = 0;
    for (t += 2; *t >= '0' && *t <= '9'; ++t) at = at * 10 + (*t - '0');
    if (*t == '}') ++t;
    switch (form) {
      case 'b': pr.Dec(r[at]); break;
      case 'u': pr.Dec(PrimRd16(r, at)); break;
      case 's': pr.Dec(PrimRdS16(r, at)); break;
      case 'l': pr.Dec(PrimRd32(r, at)); break;
      case 'x': pr.Hex(PrimRd16(r, at)); break;
      case 'X': pr.Hex(r[at]); break;
      case 'c': {
        const char c[2] = {char(r[at]), 0};
        pr << c;
        break;
      }
      case 'f': {
        const PrimFontRef ref = PrimRd32(r, at);
        if (const char *name = PrimFontName(ref))
          pr << name;
        else
          pr << "#", pr.Dec(ref);  // a handle that resolves to no font
        break;
      }
      case 'm': pr.Dec(r[at] & 127); break;
      // Prints the fill rule bit in place, so the result is 0 or 128 rather than 0 or 1.
      case 'w': pr.Dec(r[at] & 128); break;
      // The three low flag bits, lowest first: a value of 5 prints as 1,0,1.
      case 'z': pr.Dec(r[at] & 1) << ",", pr.Dec(r[at] >> 1 & 1) << ",", pr.Dec(r[at] >> 2 & 1); break;
      case 't':
        if (r[at] < PrimThin)
          pr << "Thick Line. T=", pr.Dec(r[at]) << " ";
        else
          pr << "Long Line. ";
        break;
      // Reuses the text of kind 54 for records that begin with the same fields; the offset is not
      // used. That text must not contain this form itself, or the recursion would not end.
      case 'o': DumpFields(pr, PrimKindRow(PrimKindColorIntermediate)->dump, r); break;
      default: break;
    }
  }
}

void OpColorPart(Printer &pr, const uint8_t *r) { DumpFields(pr, PrimKindRow(PrimKindColorIntermediate)->dump, r); }

void DumpRecord(Printer &pr, const uint8_t *r) {
  if (const PrimKindRowT *row = PrimKindRow(r[0])) DumpFields(pr, row->dump, r);
  pr << "\r";
}

void UnknownKind(Printer &pr, const uint8_t *base, const uint8_t *rec) {
  // The position is given within the list: an address of this process
  // would mean nothing in a trace.
  pr << "Unknown primitive type = ";
  pr.Dec(rec[0]) << " at 0x";
  pr.Hex(uint32_t(rec - base)) << "\r";
}

void Stats(Printer &pr, uint8_t *base, uint8_t *top, int size, int arenaSize) {
  int64_t used = top - base, left = size - used;
  pr << "\rTotal Memory size: ";
  // Adding 512 rounds to the nearest KB: 1500 bytes show as 1 and 1536 as 2.
  pr.Dec((int64_t(arenaSize) + 512) / 1024) << " KB.\r";
  pr << "\rPrimitives (";
  pr.Dec(used) << " (";
  pr.Dec((used + 512) / 1024) << " KB) used, ";
  pr.Dec(left) << " (";
  pr.Dec((left + 512) / 1024) << " KB) left):\r";

  // The order must match the labels below, since one index serves both the counter and its label.
  enum {
    Total,
    Lines2,
    ShortLines,
    LongLines,
    ThickLines,
    ShortPolys,
    LongPolys,
    Chars,
    Simple,
    Inter,
    Pat8,
    PatVar,
    Fonts,
    Regions,
    Clipped,
    RasterChars,
    LUTs,
    Rasters,
    RasterLines,
    Runs,
    LineV,
    PolyV,
    TotalV,
    Count
  };
  static const char *const labels[Count] = {" Total Primitives",
                                            " 2 Vertex Lines",
                                            " Short Lines",
                                            " Long Lines",
                                            " Thick Lines",
                                            " Short Polygons",
                                            " Long Polygons",
                                            " Characters",
                                            " Colors (simple)",
                                            " Colors (intermediate)",
                                            " Colors 8x8 pattern",
                                            " Colors var sized pattern",
                                            " Fonts",
                                            " Regions",
                                            " Region clipped primitives",
                                            " Raster Characters",
                                            " Mac LUTs",
                                            " Mac Rasters",
                                            " Raster Lines",
                                            " Raster Runs",
                                            " Line Vertices.",
                                            " Polygon Vertices.",
                                            " Total Vertices."};
  int64_t n[Count] = {};
  bool inRegion = false;
  PrimCursor cur(base, top);
  while (uint8_t *r = cur.Next()) {
    ++n[Total];
    // Tested before the switch updates the flag, so the record that opens a region is not counted
    // by its own region, while the one that ends it is.
    if (inRegion) ++n[Clipped];
    switch (r[0]) {
      case PrimKindLine: ++n[Lines2]; break;
      case PrimKindShortLine: ++n[ShortLines], n[LineV] += r[1]; break;
      case PrimKindLongLine:
        ++n[r[1] < PrimThin ? ThickLines : LongLines];
        n[LineV] += PrimRd16(r, PrimLongLineT::N);
        break;
      case PrimKindShortPoly: ++n[ShortPolys], n[PolyV] += r[1]; break;
      case PrimKindLongPoly: ++n[LongPolys], n[PolyV] += PrimRd16(r, PrimLongPolyT::N); break;
      case PrimKindChar: ++n[Chars]; break;
      case PrimKindColor: ++n[Simple]; break;
      case PrimKindColorIntermediate: ++n[Inter]; break;
      case PrimKindColor8x8Pattern: ++n[Pat8]; break;
      case PrimKindColorVarPattern: ++n[PatVar]; break;
      case PrimKindFont: ++n[Fonts]; break;
      case PrimKindRegion: ++n[Regions], inRegion = true; break;
      case PrimKindNoRegion: inRegion = false; break;
      case PrimKindRasterChar: ++n[RasterChars]; break;
      case PrimKindMacLUT: ++n[LUTs]; break;
      case PrimKindMacRaster: ++n[Rasters]; break;
      case PrimKindRasterLine: ++n[RasterLines], n[Runs] += PrimRd16(r, PrimRasterLineT::NRuns); break;
      default: break;
    }
  }
  if (cur.stop == 1) UnknownKind(pr, base, cur.p);
  // Records of kind 10 carry no vertex count, so each adds 2 here. With 10 line vertices, 8
  // polygon vertices and 3 such lines the total is 24.
  n[TotalV] = n[LineV] + n[PolyV] + 2 * n[Lines2];
  for (int i = 0; i < Count; ++i) {
    pr.Dec(n[i]) << labels[i] << "\r";
  }
}

void Dump(Printer &pr, uint8_t *base, uint8_t *top, int size, int arenaSize) {
  Stats(pr, base, top, size, arenaSize);
  PrimCursor cur(base, top);
  while (uint8_t *r = cur.Next()) DumpRecord(pr, r);
  if (cur.stop == 1) UnknownKind(pr, base, cur.p);
  // The cursor stops short of top at an unknown or a malformed record; for a malformed one this
  // warning is the only sign. Both positions are relative to base.
  if (cur.p != top) {
    pr << "Warning. p = ";
    pr.Dec(cur.p - base) << " pTOPr=";
    pr.Dec(top - base);
  }
  pr << "End of primitives.\r";
}

void ToConsole(void *, const char *s) { ConsolePutString(s); }
// ctx must point to a std::string; pieces are appended, so earlier text is kept.
void ToString(void *ctx, const char *s) { *static_cast<std::string *>(ctx) += s; }

// Used and free space together give the size of the whole arena.
int ArenaSize() { return RIPSpaceUsed() + RIPSpaceLeft(); }

}  // namespace

void PrimDumpTo(PrimPrintFn out, void *ctx, uint8_t *base, uint8_t *top, int size, int arenaSize) {
  Printer pr{out, ctx};
  Dump(pr, base, top, size, arenaSize);
}

void PrimStatsTo(PrimPrintFn out, void *ctx, uint8_t *base, uint8_t *top, int size, int arenaSize) {
  Printer pr{out, ctx};
  Stats(pr, base, top, size, arenaSize);
}

void PrimListDump() { PrimDumpTo(ToConsole, nullptr, PrimBase(), PrimTop(), PrimSize(), ArenaSize()); }
void PrimListStats() { PrimStatsTo(ToConsole, nullptr, PrimBase(), PrimTop(), PrimSize(), ArenaSize()); }

// The record must start with the field layout of kind 54, because that kind's dump text is applied
// whatever the kind byte says.
void PrimDumpOpColor(const uint8_t *record) {
  Printer pr{ToConsole, nullptr};
  OpColorPart(pr, record);
}

std::string PrimDumpText(uint8_t *base, uint8_t *top, int size, int arenaSize) {
  std::string s;
  PrimDumpTo(ToString, &s, base, top, size, arenaSize);
  return s;
}

// The mode byte is shown in two parts: a value of 130 prints as mode=2 and FillMethod=128.
std::string ColorSpecText(const ColorSpecT *c) {
  std::string s;
  Printer pr{ToString, &s};
  pr << "Color R=";
  pr.Dec(c->r) << " G=";
  pr.Dec(c->g) << " B=";
  pr.Dec(c->b) << "  bkcolor R=";
  pr.Dec(c->bkR) << " G=";
  pr.Dec(c->bkG) << " B=";
  pr.Dec(c->bkB) << "  mode=";
  pr.Dec(c->mode & 127) << "  opColor R=";
  pr.Dec(c->opR) << " G=";
  pr.Dec(c->opG) << " B=";
  pr.Dec(c->opB) << " Filltype=";
  pr.Dec(c->fill) << " FillMethod=";
  pr.Dec(c->mode & 128);
  // An 8x8 pattern has a fixed size and a solid colour has none, so the pattern dimensions are
  // left out for them.
  if (c->fill == 1 || c->fill == 3) {
    pr << " patRowBytes=";
    pr.Dec(c->patRowBytes) << " patNRows=";
    pr.Dec(c->patNRows);
  }
  pr << "\r";
  return s;
}

void ColorSpecDump(const ColorSpecT *colorSpec) { ConsolePutString(ColorSpecText(colorSpec).c_str()); }
