// Raster image drawing (see the header).  The blitters are one template over
// a per-pixel operation, the source kind (a byte a pixel through a value
// table, or bitmap bits with one colour) and masking, listed in one table by
// member; the inner loop is the 16.16 accumulator with no division and no
// mode test.
#include "render/raster_blit.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "core/host_interface.h"
#include "core/output_device.h"
#include "graphics/fixed_math.h"
#include "graphics/prim_list.h"
#include "graphics/prim_walk.h"
#include "graphics/raster_lines.h"
#include "render/band_state.h"
#include "render/clip_regions.h"
#include "render/span_writers.h"

namespace {

using MR = PrimMacRasterT;
using RC = PrimRasterCharT;

// Per-pixel operations: d the band pixel, s the source index (bit sources:
// 1), v its value (bit sources: the colour byte), r the row for w and P.
#define BLIT_OP(Name, expr)                                                    \
  struct Name {                                                                \
    static uint8_t Apply(uint8_t d, uint8_t s, uint8_t v, const BlitRowT &r) { \
      (void)d;                                                                 \
      (void)s;                                                                 \
      (void)v;                                                                 \
      (void)r;                                                                 \
      return (uint8_t)(expr);                                                  \
    }                                                                          \
  };
BLIT_OP(OpCopy, v)
BLIT_OP(OpCopyNonZero, s != 0 ? v : d)
BLIT_OP(OpCopyZero, s == 0 ? v : d)
BLIT_OP(OpKeyed, r.keyed[s] ? d : v)
BLIT_OP(OpBlend, ((uint32_t)d * (65535u - r.w) + (uint32_t)v * r.w + 32768u) >> 16)
BLIT_OP(OpAddPin, std::min<int>(d + v, r.w >> 8))
BLIT_OP(OpAddOver, d + v)
BLIT_OP(OpSubPin, std::max<int>(d - v, r.w >> 8))
BLIT_OP(OpMax, std::max(d, v))
BLIT_OP(OpSubOver, d - v)
BLIT_OP(OpMin, std::min(d, v))
BLIT_OP(OpXnor, ~(d ^ v))
BLIT_OP(OpXor, d ^ v)
BLIT_OP(OpNor, ~(d | v))
BLIT_OP(OpDstAndNotSrc, d & ~v)
BLIT_OP(OpNotSrc, ~v)
BLIT_OP(OpSrcAndNotDst, ~d &v)
BLIT_OP(OpInvertDst, ~d)
BLIT_OP(OpAnd, d &v)
BLIT_OP(OpDstOrNotSrc, d | ~v)
BLIT_OP(OpSrcOrNotDst, ~d | v)
BLIT_OP(OpOr, d | v)
BLIT_OP(OpZero, 0)
BLIT_OP(OpOnes, 255)
#undef BLIT_OP

// The rest of a byte-source row at one source pixel a destination pixel.
// A plain copy through a table that changes nothing is a memory copy.
template <class Op, bool Masked>
void OneToOne(const BlitRowT &r, const uint8_t *s, uint8_t *d, const uint8_t *m, int32_t n) {
  const uint8_t *values = r.values;
  if constexpr (std::is_same_v<Op, OpCopy> && !Masked) {
    bool identity = n >= 256;
    for (int k = 0; identity && k < 256; ++k) identity = values[k] == k;
    if (identity) {
      std::memmove(d, s, size_t(n));
      return;
    }
  }
  for (int32_t k = 0; k < n; ++k)
    if (!Masked || m[k]) d[k] = Op::Apply(d[k], s[k], values[s[k]], r);
}

// The scaled blitter.  Clear bitmap bits and clear mask bytes pass over
// their destination pixels.
template <class Op, bool Bits, bool Masked>
void Blit(const BlitRowT &r) {
  int32_t left = r.count;
  if (left <= 0 || r.step <= 0) return;
  const int64_t step = r.step;
  int64_t acc = r.acc;
  uint8_t *d = r.dst;
  const uint8_t *m = r.mask;
  const uint8_t *s = r.src;
  int32_t bit = r.srcBit;
  for (;;) {
    acc += step;
    if (acc >= 0) {
      uint8_t si, v;
      bool on;
      if constexpr (Bits) {
        si = (uint8_t)((s[bit >> 3] >> (7 - (bit & 7))) & 1);
        v = r.colour;
        on = si != 0;
      } else {
        si = *s;
        v = r.values[si];
        on = true;
      }
      do {
        if (on && (!Masked || *m)) *d = Op::Apply(*d, si, v, r);
        ++d;
        if constexpr (Masked) ++m;
        acc -= kFixedOne;
        if (--left == 0) return;
      } while (acc >= 0);
    }
    if constexpr (Bits) {
      ++bit;
    } else {
      ++s;
      // At one source pixel a pixel, once the accumulator lies in
      // [-1, 0) every step makes exactly one pixel: no accumulator needed.
      if (step == kFixedOne && acc >= -kFixedOne) return OneToOne<Op, Masked>(r, s, d, m, left);
    }
  }
}

// The fills read no source: every destination pixel of the row.
template <class Op, bool Masked>
void Fill(const BlitRowT &r) {
  uint8_t *d = r.dst;
  const uint8_t *m = r.mask;
  for (int32_t k = 0; k < r.count; ++k)
    if (!Masked || m[k]) d[k] = Op::Apply(d[k], 0, 0, r);
}

void BlitNone(const BlitRowT &) {}

struct MemberRow {
  BlitMember member;
  BlitFn bytes[2];  // plain, masked
  BlitFn bits[2];
};

template <class Op>
constexpr MemberRow Both(BlitMember m) {
  return {m, {Blit<Op, false, false>, Blit<Op, false, true>}, {Blit<Op, true, false>, Blit<Op, true, true>}};
}
template <class Op>
constexpr MemberRow BytesOnly(BlitMember m) {
  return {m, {Blit<Op, false, false>, Blit<Op, false, true>}, {nullptr, nullptr}};
}
template <class Op>
constexpr MemberRow Fills(BlitMember m) {
  return {m, {Fill<Op, false>, Fill<Op, true>}, {nullptr, nullptr}};
}

// The member table, in member order.  The character blitters are the copy,
// blend, pin, over, max, min and invert members in their bit form.
const MemberRow kMembers[BlitMemberCount] = {
    Both<OpCopy>(BlitCopy),
    BytesOnly<OpCopyNonZero>(BlitCopyNonZero),
    BytesOnly<OpCopyZero>(BlitCopyZero),
    BytesOnly<OpKeyed>(BlitKeyed),
    Both<OpBlend>(BlitBlend),
    Both<OpAddPin>(BlitAddPin),
    Both<OpAddOver>(BlitAddOver),
    Both<OpSubPin>(BlitSubPin),
    Both<OpMax>(BlitMax),
    Both<OpSubOver>(BlitSubOver),
    Both<OpMin>(BlitMin),
    BytesOnly<OpXnor>(BlitXnor),
    BytesOnly<OpXor>(BlitXor),
    BytesOnly<OpNor>(BlitNor),
    BytesOnly<OpDstAndNotSrc>(BlitDstAndNotSrc),
    BytesOnly<OpNotSrc>(BlitNotSrc),
    BytesOnly<OpSrcAndNotDst>(BlitSrcAndNotDst),
    {BlitInvertDst,
     {Fill<OpInvertDst, false>, Fill<OpInvertDst, true>},
     {Blit<OpInvertDst, true, false>, Blit<OpInvertDst, true, true>}},
    BytesOnly<OpAnd>(BlitAnd),
    BytesOnly<OpDstOrNotSrc>(BlitDstOrNotSrc),
    BytesOnly<OpSrcOrNotDst>(BlitSrcOrNotDst),
    BytesOnly<OpOr>(BlitOr),
    Fills<OpZero>(BlitZeroFill),
    Fills<OpOnes>(BlitOnesFill),
    {BlitNothing, {BlitNone, BlitNone}, {BlitNone, BlitNone}},
};

// Mac raster modes: the member, and the member when the colour table marks
// the plane all zero (BlitMemberCount: the same member).
struct ModeRow {
  uint16_t mode;
  BlitMember member, zeroPlane;
};
constexpr BlitMember kSame = BlitMemberCount;
const ModeRow kMacModes[] = {
    {1, BlitCopyNonZero, kSame},
    {3, BlitCopyNonZero, kSame},
    {2, BlitXnor, kSame},
    {5, BlitCopyZero, kSame},
    {7, BlitCopyZero, kSame},
    {6, BlitXor, kSame},
    {32, BlitBlend, kSame},
    {33, BlitAddPin, kSame},
    {34, BlitAddOver, kSame},
    {35, BlitSubPin, kSame},
    {36, BlitKeyed, kSame},
    {37, BlitMax, kSame},
    {38, BlitSubOver, kSame},
    {39, BlitMin, BlitZeroFill},
    {0x8011, BlitNor, BlitInvertDst},
    {0x8022, BlitDstAndNotSrc, kSame},
    {0x8033, BlitNotSrc, BlitOnesFill},
    {0x8044, BlitSrcAndNotDst, BlitZeroFill},
    {0x8055, BlitInvertDst, kSame},
    {0x8066, BlitXor, kSame},
    {0x8088, BlitAnd, BlitZeroFill},
    {0x8099, BlitXnor, BlitInvertDst},
    {0x80AA, BlitNothing, kSame},
    {0x80BB, BlitDstOrNotSrc, BlitOnesFill},
    {0x80DD, BlitSrcOrNotDst, BlitInvertDst},
    {0x80EE, BlitOr, kSame},
};

bool IsFill(BlitMember m) { return m == BlitZeroFill || m == BlitOnesFill || m == BlitInvertDst || m == BlitNothing; }

void Hook(int *x, int *y) {
  PointHookFn hook = BandState.pointHook ? BandState.pointHook : PointHookClamp;
  hook(x, y);
}

// The line of a page row when regions are active: false when it is outside
// (nothing drawn), else the mask line is prepared.
bool RegionLine(int y) {
  const int n = RegionCount();
  if (n == 0) return true;
  return (n == 1 ? RegionLinePrepare(y, RegionFormMask) : RegionLinePrepare2(y, RegionFormMask)) != 0;
}

// The destination columns of a record clipped to the band's page width (and
// the mask line when regions are active): first visible column, columns
// skipped from xMin, visible count.
bool ClipColumns(int xMin, int xMax, bool regions, int *first, int64_t *skip, int *count) {
  int limit = SpanState.clipWidth;
  if (regions) limit = std::min(limit, BandState.regionSpan ? BandState.regionSpanSize : 0);
  const int lo = std::max(xMin, 0), hi = std::min(xMax, limit - 1);
  if (hi < lo) return false;
  *first = lo;
  *skip = lo - xMin;
  *count = hi - lo + 1;
  return true;
}

// Scratch row for sources shorter than the record says: what there is, then
// zeros.
std::vector<uint8_t> gScratch;
const uint8_t *Padded(const uint8_t *row, int64_t have, int64_t from, int64_t need) {
  gScratch.assign((size_t)need, 0);
  const int64_t n = std::clamp<int64_t>(have - from, 0, need);
  if (n > 0) std::memcpy(gScratch.data(), row + from, (size_t)n);
  return gScratch.data();
}

// The 256 values of a plane: the colour table's plane (indices beyond its
// colours give 0), or the identity for direct colour.
void PlaneValues(const uint8_t *table, int plane, uint8_t values[256]) {
  if (!table) {
    for (int i = 0; i < 256; ++i) values[i] = (uint8_t)i;
    return;
  }
  const int n = PrimRd16(table, PrimMacLUTT::NColors);
  const int used = std::min(n, 256);
  std::memset(values, 0, 256);
  std::memcpy(values, table + PrimMacLUTT::Entries + (size_t)n * plane, (size_t)used);
}

bool PlaneAllZero(const uint8_t *table, int plane) { return table && (table[PrimMacLUTT::Flags] >> plane & 1); }

}  // namespace

BlitFn BlitGet(BlitMember member, bool bitSource, bool masked) {
  if (member >= BlitMemberCount) return nullptr;
  const MemberRow &r = kMembers[member];
  return bitSource ? r.bits[masked] : r.bytes[masked];
}

BlitMember MacRasterMember(int mode, bool planeAllZero) {
  for (const ModeRow &r : kMacModes)
    if (r.mode == mode) return planeAllZero && r.zeroPlane != kSame ? r.zeroPlane : r.member;
  // Copy: 0, 4, 8 to 31, 40 and up, and the operation bytes not listed.
  return planeAllZero ? BlitZeroFill : BlitCopy;
}

BlitMember RasterCharMember(int mode) {
  switch (mode) {
    case 2: return BlitInvertDst;
    case 32: return BlitBlend;
    case 33: return BlitAddPin;
    case 34: return BlitAddOver;
    case 35: return BlitSubPin;
    case 37: return BlitMax;
    case 38: return BlitSubOver;
    case 39: return BlitMin;
    default: return BlitCopy;
  }
}

void BlitClipStart(int64_t step, int64_t skip, int64_t *firstSource, int64_t *acc) {
  // Source s covers the destination pixels floor(s*step/65536) up to
  // floor((s+1)*step/65536) - 1: the first source reaching pixel skip, with
  // skip pixels already counted off the accumulator.
  if (step <= 0) {
    *firstSource = 0;
    *acc = -kFixedOne;
    return;
  }
  const int64_t s0 = ((skip + 1) * kFixedOne + step - 1) / step - 1;
  *firstSource = s0;
  *acc = s0 * step - kFixedOne * (skip + 1);
}

int RasterSkipTest(const uint8_t *rec, const uint8_t *table, int plane) {
  const int mode = PrimRd16(rec, MR::Mode);
  if (mode == 0x80AA) return 1;
  const uint16_t w = PrimRd16(rec, MR::OpColorR + 2 * plane);
  if (NativeDevice && PlaneAllZero(table, plane)) {
    switch (mode) {
      case 0x8022:
      case 0x8066:
      case 0x80EE:
      case 34:
      case 37:
      case 38: return 1;
      case 33:
        if ((w >> 8) == 255) return 1;
        break;
      case 35:
      case 36:
        if (w < 256) return 1;
        break;
      default: break;
    }
  }
  if (PrimRd16(rec, MR::PixelType) == 16 && RLCheckFormat(rec)) return 1;
  return 0;
}

int MacRasterDraw(uint8_t *rec, const uint8_t *table, int plane) {
  if (RasterSkipTest(rec, table, plane) == 1) return 1;
  static uint8_t work[256];
  if (RLSetup(rec, plane, work) != 0) {
    InternalError(132);
    return 1;
  }
  if (!SpanState.base) return 1;
  BlitRowT row = {};
  uint8_t values[256], keyed[256];
  PlaneValues(table, plane, values);
  row.values = values;
  row.w = PrimRd16(rec, MR::OpColorR + 2 * plane);
  const int mode = PrimRd16(rec, MR::Mode);
  const bool zeroPlane = PlaneAllZero(table, plane);
  const BlitMember member = MacRasterMember(mode, zeroPlane);
  if (member == BlitKeyed) {
    // The key is the op colours' pins; an indexed source compares its
    // colour in all three planes, a direct-colour one this plane's value.
    uint8_t pins[3], planes[3][256];
    for (int k = 0; k < 3; ++k) {
      pins[k] = (uint8_t)(PrimRd16(rec, MR::OpColorR + 2 * k) >> 8);
      PlaneValues(table, k, planes[k]);
    }
    for (int i = 0; i < 256; ++i)
      keyed[i] = table ? (planes[0][i] == pins[0] && planes[1][i] == pins[1] && planes[2][i] == pins[2])
                       : (uint8_t)(i == pins[plane]);
    row.keyed = keyed;
  }

  int xMax = PrimRd16(rec, MR::XMax), yTop = PrimRd16(rec, MR::YTop);
  int xMin = PrimRd16(rec, MR::XMin), yBott = PrimRd16(rec, MR::YBott);
  Hook(&xMax, &yTop);
  Hook(&xMin, &yBott);
  const int rxMin = PrimRd16(rec, MR::RXMin), rxMax = PrimRd16(rec, MR::RXMax);
  const int ryMin = PrimRd16(rec, MR::RYMin), ryMax = PrimRd16(rec, MR::RYMax);
  const int64_t sw = (int64_t)rxMax - rxMin + 1, dw = (int64_t)xMax - xMin + 1, dh = (int64_t)yTop - yBott + 1;
  if (sw <= 0 || dw <= 0 || dh <= 0) return 1;
  row.step = FixedRatioCeil(dw, sw);

  const bool regions = RegionCount() != 0;
  int firstCol, count;
  int64_t skip;
  if (!ClipColumns(xMin, xMax, regions, &firstCol, &skip, &count)) return 1;
  int64_t firstSource;
  BlitClipStart(row.step, skip, &firstSource, &row.acc);
  row.count = count;
  const BlitFn blit = BlitGet(member, false, regions);
  const bool fill = IsFill(member);

  const int bandFirst = BandState.firstLine, bandLast = BandState.firstLine + BandState.lastRow;
  int y, yEnd, dy;
  int64_t span;
  if (ryMax < ryMin) {
    y = std::max(yBott, bandFirst), yEnd = std::min(yTop, bandLast), dy = 1;
    span = (int64_t)ryMax - ryMin - 1;
    if (y > yEnd) return 1;
  } else {
    y = std::min(yTop, bandLast), yEnd = std::max(yBott, bandFirst), dy = -1;
    span = (int64_t)ryMax - ryMin + 1;
    if (y < yEnd) return 1;
  }
  for (;; y += dy) {
    PollPoint();
    if (!regions || RegionLine(y)) {
      row.dst = SpanState.base + (int64_t)(y - bandFirst) * SpanState.rowBytes + firstCol;
      row.mask = regions ? BandState.regionSpan + firstCol : nullptr;
      if (!fill) {
        const int srcRow = (int)(ryMin + ((int64_t)(yTop - y) * span) / dh);
        const uint8_t *src = RLGetLine(rec, srcRow);
        const int64_t have = RLLineLength(), from = rxMin + firstSource, need = sw - firstSource;
        row.src = from + need <= have ? src + from : Padded(src, have, from, need);
      }
      blit(row);
    }
    if (y == yEnd) break;
  }
  return 1;
}

int RasterCharDraw(const uint8_t *rec, int plane) {
  if (!SpanState.base) return 1;
  BlitRowT row = {};
  row.colour = rec[RC::ColorR + plane];
  row.w = PrimRd16(rec, RC::OpColorR + 2 * plane);
  const int mode = PrimRd16(rec, RC::Mode);
  if (NativeDevice) {
    const uint8_t c = row.colour;
    const bool noOp = (mode == 33 && c == 0 && (row.w >> 8) == 255) || (mode == 34 && c == 0) ||
                      (mode == 35 && c == 0 && row.w < 256) || (mode == 37 && c == 0) || (mode == 38 && c == 0) ||
                      (mode == 39 && c == 255);
    if (noOp) return 1;
  }
  int xMax = PrimRd16(rec, RC::XMax), yTop = PrimRd16(rec, RC::YTop);
  int xMin = PrimRd16(rec, RC::XMin), yBott = PrimRd16(rec, RC::YBott);
  Hook(&xMax, &yTop);
  Hook(&xMin, &yBott);
  const int rowBytes = PrimRd16(rec, RC::RowBytes), nRows = PrimRd16(rec, RC::NRows);
  const int64_t sw = PrimRd16(rec, RC::CharWidth), dw = (int64_t)xMax - xMin + 1, dh = (int64_t)yTop - yBott + 1;
  if (sw <= 0 || dw <= 0 || dh <= 0 || nRows == 0) return 1;
  row.step = FixedRatioCeil(dw, sw);
  const bool regions = RegionCount() != 0;
  int firstCol, count;
  int64_t skip;
  if (!ClipColumns(xMin, xMax, regions, &firstCol, &skip, &count)) return 1;
  int64_t firstSource;
  BlitClipStart(row.step, skip, &firstSource, &row.acc);
  row.count = count;
  const BlitFn blit = BlitGet(RasterCharMember(mode), true, regions);

  // A glyph wider than its rows' bits reads zeros beyond them, never past
  // the record.
  const int64_t rowBits = (int64_t)rowBytes * 8;
  const bool padded = sw > rowBits;
  const int bandFirst = BandState.firstLine, bandLast = BandState.firstLine + BandState.lastRow;
  const int yFirst = std::min(yTop, bandLast), yLast = std::max(yBott, bandFirst);
  for (int y = yFirst; y >= yLast; --y) {
    PollPoint();
    if (regions && !RegionLine(y)) continue;
    const int64_t bitmapRow = ((int64_t)(yTop - y) * nRows) / dh;
    const uint8_t *bits = rec + RC::Bitmap + bitmapRow * rowBytes;
    if (padded) bits = Padded(bits, rowBytes, 0, (sw + 7) / 8);
    row.src = bits + firstSource / 8;
    row.srcBit = (int32_t)(firstSource % 8);
    row.dst = SpanState.base + (int64_t)(y - bandFirst) * SpanState.rowBytes + firstCol;
    row.mask = regions ? BandState.regionSpan + firstCol : nullptr;
    blit(row);
  }
  return 1;
}

void RasterListNeeds(const uint8_t *base, const uint8_t *top, int *widest, bool *regions) {
  *widest = 0;
  *regions = false;
  PrimCursor cur(const_cast<uint8_t *>(base), const_cast<uint8_t *>(top));
  while (uint8_t *rec = cur.Next()) {
    if (rec[0] == PrimKindMacRaster)
      *widest = std::max({*widest, PrimRd16(rec, MR::RXMax) + 1, (int)PrimRd16(rec, MR::RowBytes)});
    else if (rec[0] == PrimKindRegion || rec[0] == PrimKindNoRegion)
      *regions = true;
  }
}
