// Walkers over the primitives list: bounded record walk, big-endian to
// machine order conversion, dump and statistics.
#include "graphics/prim_walk.h"

#include <utility>

#include "core/arena.h"
#include "core/debug_console.h"
#include "core/host_interface.h"

uint32_t (*PrimRasterOffsetMap)(uint32_t offset) = nullptr;

int PrimFixedSize(int kind) {
  switch (kind) {
    case PrimKindShortLine:
    case PrimKindShortPoly: return PrimShortLineT::Size;
    case PrimKindLongLine:
    case PrimKindLongPoly: return PrimLongLineT::Size;
    case PrimKindLine: return PrimLineT::Size;
    case PrimKindChar: return PrimCharT::Size;
    case PrimKindFont: return PrimFontT::Size;
    case PrimKindColor: return PrimColorT::Size;
    case PrimKindSubPolyStart:
    case PrimKindSubPolyEnd: return PrimSubPolyStartT::Size;
    case PrimKindRasterLine: return PrimRasterLineT::Size;
    case PrimKindMacRaster: return PrimMacRasterT::Size;
    case PrimKindMacLUT: return PrimMacLUTT::Size;
    case PrimKindRasterChar: return PrimRasterCharT::Size;
    case PrimKindColorIntermediate: return PrimColorIntermediateT::Size;
    case PrimKindColor8x8Pattern: return PrimColor8x8PatternT::Size;
    case PrimKindColorVarPattern: return PrimColorVarPatternT::Size;
    case PrimKindRegion: return PrimRegionT::Size;
    case PrimKindNoRegion: return PrimNoRegionT::Size;
    default: return 0;
  }
}

namespace {

// Scanline entries of a region record (machine order): each at least 4 bytes,
// even, and within the bytes used.
bool RegionEntriesOk(const uint8_t *rec) {
  using L = PrimRegionT;
  int used = PrimRd16(rec, L::Used);
  const uint8_t *e = rec + L::Entries;
  for (int off = 0; off < used;) {
    if (used - off < 2) return false;
    int len = PrimRd16(e, off);
    if (len < 4 || (len & 1) || len > used - off) return false;
    off += len;
  }
  return true;
}

}  // namespace

int PrimRecordLength(const uint8_t *rec, const uint8_t *end) {
  if (rec >= end) return -1;
  int64_t avail = end - rec;
  int kind = rec[0];
  int fixed = PrimFixedSize(kind);
  if (!fixed) return 0;
  if (avail < fixed) return -1;
  int64_t len = fixed;
  switch (kind) {
    case PrimKindShortLine:
    case PrimKindShortPoly:
      if (rec[PrimShortLineT::N] == 0) return -1;
      len = fixed + 4 * int64_t(rec[PrimShortLineT::N]);
      break;
    case PrimKindLongLine:
    case PrimKindLongPoly:
      if (PrimRd16(rec, PrimLongLineT::N) == 0) return -1;
      len = fixed + 4 * int64_t(PrimRd16(rec, PrimLongLineT::N));
      break;
    case PrimKindFont:
      if (PrimRd32(rec, PrimFontT::Ref) == 0) return -1;  // names no font
      break;
    case PrimKindRasterLine: len = fixed + 2 * int64_t(PrimRd16(rec, PrimRasterLineT::NRuns)); break;
    case PrimKindMacLUT:
      len = PrimRd16(rec, PrimMacLUTT::Length);
      if (len < fixed + 3 * int64_t(PrimRd16(rec, PrimMacLUTT::NColors))) return -1;
      break;
    case PrimKindRasterChar:
      len = PrimRd32(rec, PrimRasterCharT::Length);
      if (len < fixed + int64_t(PrimRd16(rec, PrimRasterCharT::RowBytes)) * PrimRd16(rec, PrimRasterCharT::NRows))
        return -1;
      break;
    case PrimKindColorVarPattern: {
      using L = PrimColorVarPatternT;
      len = PrimRd16(rec, L::EntrySize);
      if (len < fixed + 3 * int64_t(PrimRd16(rec, L::PatRowBytes)) * PrimRd16(rec, L::PatNRows)) return -1;
      break;
    }
    case PrimKindRegion:
      len = PrimRd16(rec, PrimRegionT::Length);
      if (len < fixed || PrimRd16(rec, PrimRegionT::Used) > len - fixed) return -1;
      if (len <= avail && !RegionEntriesOk(rec)) return -1;
      break;
    default: break;
  }
  if (len > avail) return -1;
  return int(len);
}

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
  for (int off = from; off + 2 <= to; off += 2) Swap16(rec + off);
}

// Fixed 16-bit fields of each kind, as a byte range [from, to).
std::pair<int, int> FixedFields(int kind) {
  switch (kind) {
    case PrimKindShortLine:
    case PrimKindShortPoly: return {2, 6};
    case PrimKindLongLine:
    case PrimKindLongPoly: return {2, 8};
    case PrimKindLine:
    case PrimKindChar: return {2, 10};
    case PrimKindFont: return {2, 6};
    case PrimKindRasterLine: return {2, 10};
    case PrimKindMacRaster: return {2, 50};
    case PrimKindMacLUT: return {2, 6};
    case PrimKindRasterChar: return {2, 28};
    case PrimKindColorVarPattern: return {8, 14};
    case PrimKindRegion: return {4, 20};
    default: return {0, 0};
  }
}

bool BadBlock() {
  EngineRaise(kErrRead);
  return false;
}

// Swaps the scanline entries of a region record whose head is already in
// machine order, never past the record's used bytes or the block's end.
bool SwapRegionEntries(uint8_t *rec, int64_t avail) {
  using L = PrimRegionT;
  int len = PrimRd16(rec, L::Length), used = PrimRd16(rec, L::Used);
  if (len < L::Size || used > len - L::Size || len > avail) return false;
  uint8_t *e = rec + L::Entries;
  for (int off = 0; off < used;) {
    if (used - off < 2) return false;
    Swap16(e + off);
    int n = PrimRd16(e, off);
    if (n < 4 || (n & 1) || n > used - off) return false;
    SwapRange(e + off, 2, n);
    off += n;
  }
  return true;
}

}  // namespace

void PrimListSwapBytes(uint8_t *block, int length) {
  if (!block || length <= 0) return;
  uint8_t *p = block, *end = block + length;
  while (p < end) {
    int kind = p[0];
    int fixed = PrimFixedSize(kind);
    if (!fixed) {
      InternalError(43);
      return;
    }
    if (end - p < fixed) {
      BadBlock();
      return;
    }
    auto [from, to] = FixedFields(kind);
    SwapRange(p, from, to);
    if (kind == PrimKindRegion && !SwapRegionEntries(p, end - p)) {
      BadBlock();
      return;
    }
    int len = PrimRecordLength(p, end);
    if (len <= 0) {
      BadBlock();
      return;
    }
    if (kind >= PrimKindShortLine && kind <= PrimKindLongPoly) SwapRange(p, fixed, len);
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
    out(ctx, std::to_string(v).c_str());
    return *this;
  }
  // Upper-case hexadecimal behind one leading zero digit (0 prints "0").
  Printer &Hex(uint32_t v) {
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

void OpColorPart(Printer &pr, const uint8_t *r) {
  using L = PrimColorIntermediateT;
  pr << "Color red=";
  pr.Dec(r[L::R]) << " grn=";
  pr.Dec(r[L::G]) << " blu=";
  pr.Dec(r[L::B]) << " mode=";
  pr.Dec(r[L::Mode] & 127) << " fillmethod=";
  pr.Dec(r[L::Mode] & 128) << "\r"
                           << "opColor red=";
  pr.Dec(r[L::OpR]) << " grn=";
  pr.Dec(r[L::OpG]) << " blu=";
  pr.Dec(r[L::OpB]);
}

void DumpRecord(Printer &pr, const uint8_t *r) {
  auto u = [r](int off) { return int64_t(PrimRd16(r, off)); };
  auto hex = [r](int off) { return uint32_t(PrimRd16(r, off)); };
  switch (r[0]) {
    case PrimKindShortLine:
    case PrimKindShortPoly:
      pr << (r[0] == PrimKindShortLine ? "Short Line. N=" : "Short Poly. N=");
      pr.Dec(r[1]) << " YTop=";
      pr.Dec(u(2)) << " YBott=";
      pr.Dec(u(4));
      break;
    case PrimKindLongLine:
    case PrimKindLongPoly:
      if (r[0] == PrimKindLongPoly)
        pr << "Long Poly. N=";
      else if (r[1] < PrimThin)
        pr << "Thick Line. T=", pr.Dec(r[1]) << " N=";
      else
        pr << "Long Line. N=";
      pr.Dec(u(2)) << " YTop=";
      pr.Dec(u(4)) << " YBott=";
      pr.Dec(u(6));
      break;
    case PrimKindLine:
      pr << "Line x0=";
      pr.Dec(u(PrimLineT::X0)) << " y0=";
      pr.Dec(u(PrimLineT::Y0)) << " x1=";
      pr.Dec(u(PrimLineT::X1)) << " y1=";
      pr.Dec(u(PrimLineT::Y1));
      break;
    case PrimKindChar: {
      char c[2] = {char(r[PrimCharT::Code]), 0};
      pr << "Character '" << c << "'. YTop=";
      pr.Dec(u(PrimCharT::YTop)) << " YBott=";
      pr.Dec(u(PrimCharT::YBott)) << " X=";
      pr.Dec(PrimRdS16(r, PrimCharT::X)) << " Y=";
      pr.Dec(PrimRdS16(r, PrimCharT::Y));
      break;
    }
    case PrimKindFont: {
      PrimFontRef ref = PrimRd32(r, PrimFontT::Ref);
      const char *name = PrimFontName(ref);
      pr << "Font \"";
      if (name)
        pr << name;
      else
        pr << "#", pr.Dec(ref);  // a handle that resolves to no font
      pr << "\" Rot=";
      pr.Dec(r[PrimFontT::Rotation]);
      break;
    }
    case PrimKindColor:
      pr << "Color R=";
      pr.Dec(r[1]) << " G=";
      pr.Dec(r[2]) << " B=";
      pr.Dec(r[3]);
      break;
    case PrimKindSubPolyStart: pr << "Sub-Poly Start."; break;
    case PrimKindSubPolyEnd: pr << "Sub-Poly End."; break;
    case PrimKindRasterLine:
      pr << "Raster Line. RLE format. NRuns=";
      pr.Dec(u(PrimRasterLineT::NRuns)) << " X=";
      pr.Dec(u(PrimRasterLineT::X)) << " YTop=";
      pr.Dec(u(PrimRasterLineT::YTop)) << " YBott=";
      pr.Dec(u(PrimRasterLineT::YBott));
      break;
    case PrimKindMacRaster: {
      using L = PrimMacRasterT;
      pr << "Mac Raster. Bits/pixel=";
      pr.Dec(r[L::BitsPerPixel]) << " RowBytes=";
      pr.Dec(u(L::RowBytes)) << " Mode=";
      pr.Dec(u(L::Mode)) << "\r   YTop=";
      pr.Dec(u(L::YTop)) << " YBott=";
      pr.Dec(u(L::YBott)) << " XMin=";
      pr.Dec(u(L::XMin)) << " XMax=";
      pr.Dec(u(L::XMax)) << "\r   RYMin=";
      pr.Dec(u(L::RYMin)) << " RYMax=";
      pr.Dec(u(L::RYMax)) << " RXMin=";
      pr.Dec(u(L::RXMin)) << " RXMax=";
      pr.Dec(u(L::RXMax)) << "\r   RefNum=";
      pr.Dec(u(L::RefNum)) << " Offset=";
      pr.Dec(PrimRd32(r, L::Offset)) << " CurrYOffset=";
      pr.Dec(PrimRd32(r, L::CurrYOffset)) << " RLast=";
      pr.Dec(u(L::RLast)) << " opColor=0x";
      pr.Hex(hex(L::OpColorR)) << ",0x";
      pr.Hex(hex(L::OpColorG)) << ",0x";
      pr.Hex(hex(L::OpColorB)) << "\r   packType=";
      pr.Dec(u(L::PackType)) << " DIBPackType=";
      pr.Dec(u(L::DIBPackType)) << " cmpSize=";
      pr.Dec(u(L::CmpSize)) << " pixelType=";
      pr.Dec(u(L::PixelType)) << " cmpCount=";
      pr.Dec(u(L::CmpCount)) << " refNum=";
      pr.Dec(u(L::RefNum));
      break;
    }
    case PrimKindMacLUT: {
      int flags = r[PrimMacLUTT::Flags];
      pr << "Mac LUT. NColors=";
      pr.Dec(u(PrimMacLUTT::NColors)) << "IsZero=";
      pr.Dec(flags & 1) << ",";
      pr.Dec(flags >> 1 & 1) << ",";
      pr.Dec(flags >> 2 & 1);
      break;
    }
    case PrimKindRasterChar: {
      using L = PrimRasterCharT;
      pr << "Raster Char. RowBytes=";
      pr.Dec(u(L::RowBytes)) << " NRows=";
      pr.Dec(u(L::NRows)) << " Mode=";
      pr.Dec(u(L::Mode)) << " charWidth=";
      pr.Dec(u(L::CharWidth)) << "\r   YTop=";
      pr.Dec(u(L::YTop)) << " YBott=";
      pr.Dec(u(L::YBott)) << " XMin=";
      pr.Dec(u(L::XMin)) << " XMax=";
      pr.Dec(u(L::XMax)) << "\r   Color=0x";
      pr.Hex(r[L::ColorR]) << ",0x";
      pr.Hex(r[L::ColorG]) << ",0x";
      pr.Hex(r[L::ColorB]) << "  opColor=0x";
      pr.Hex(hex(L::OpColorR)) << ",0x";
      pr.Hex(hex(L::OpColorG)) << ",0x";
      pr.Hex(hex(L::OpColorB));
      break;
    }
    case PrimKindColorIntermediate: OpColorPart(pr, r); break;
    case PrimKindColor8x8Pattern: {
      using L = PrimColor8x8PatternT;
      OpColorPart(pr, r);
      pr << "bkColor red=";
      pr.Dec(r[L::BkR]) << " grn=";
      pr.Dec(r[L::BkG]) << " blu=";
      pr.Dec(r[L::BkB]);
      break;
    }
    case PrimKindColorVarPattern: {
      using L = PrimColorVarPatternT;
      OpColorPart(pr, r);
      pr << "EntrySize=";
      pr.Dec(u(L::EntrySize)) << " patRowBytes=";
      pr.Dec(u(L::PatRowBytes)) << " patNRows=";
      pr.Dec(u(L::PatNRows));
      break;
    }
    case PrimKindRegion: {
      using L = PrimRegionT;
      pr << " Region ";
      pr.Dec(r[L::Number]) << "\r   YTop=";
      pr.Dec(u(L::YTop)) << " YBott=";
      pr.Dec(u(L::YBott)) << " XMin=";
      pr.Dec(u(L::XMin)) << " XMax=";
      pr.Dec(u(L::XMax)) << "\r   RXMax=";
      pr.Dec(u(L::RXMax)) << " RYMax=";
      pr.Dec(u(L::RYMax));
      break;
    }
    case PrimKindNoRegion:
      pr << " NoRegion ";
      pr.Dec(r[PrimNoRegionT::Number]);
      break;
    default: break;
  }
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
  pr.Dec((int64_t(arenaSize) + 512) / 1024) << " KB.\r";
  pr << "\rPrimitives (";
  pr.Dec(used) << " (";
  pr.Dec((used + 512) / 1024) << " KB) used, ";
  pr.Dec(left) << " (";
  pr.Dec((left + 512) / 1024) << " KB) left):\r";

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
  if (cur.p != top) {
    pr << "Warning. p = ";
    pr.Dec(cur.p - base) << " pTOPr=";
    pr.Dec(top - base);
  }
  pr << "End of primitives.\r";
}

void ToConsole(void *, const char *s) { ConsolePutString(s); }
void ToString(void *ctx, const char *s) { *static_cast<std::string *>(ctx) += s; }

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

void PrimDumpOpColor(const uint8_t *record) {
  Printer pr{ToConsole, nullptr};
  OpColorPart(pr, record);
}

std::string PrimDumpText(uint8_t *base, uint8_t *top, int size, int arenaSize) {
  std::string s;
  PrimDumpTo(ToString, &s, base, top, size, arenaSize);
  return s;
}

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
  if (c->fill == 1 || c->fill == 3) {
    pr << " patRowBytes=";
    pr.Dec(c->patRowBytes) << " patNRows=";
    pr.Dec(c->patNRows);
  }
  pr << "\r";
  return s;
}

void ColorSpecDump(const ColorSpecT *colorSpec) { ConsolePutString(ColorSpecText(colorSpec).c_str()); }
