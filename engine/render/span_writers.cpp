// Span writers.  Every transfer mode, fill kind and masking has a writer of
// its own, so that the inner loops carry no mode tests; all of them are
// instances of one template over a per-pixel operation, listed in one table
// by mode.  Writers clip x to the band and to the region mask line: spans and
// lines may come from a file's records and are never trusted.
//
// Patterns: the source values of one pattern row (8x8: the colour for 1 bits
// and the background for 0 bits; variable: the pattern bytes, each cell
// widened to scale pixels) are laid out once per pattern row as a line of one
// period, repeated to at least kChunk pixels, so that a writer runs its
// operation over long contiguous chunks.  Periods too long to cache are
// generated chunk by chunk.
#include "render/span_writers.h"

#include <algorithm>
#include <cstring>

#include "core/job_params.h"

SpanStateT SpanState = {};
BandStateT BandState = {};

namespace {

constexpr int kChunk = 256;
constexpr int kMaxCachedPeriod = 4096;

// The cached pattern line: source values and pattern bits (0 or 1).
uint8_t gSrc[kMaxCachedPeriod + kChunk];
uint8_t gBits[kMaxCachedPeriod + kChunk];
int32_t gSrcLen = 0;
int32_t gSrcRow = -1;         // pattern row the line was built for
uint32_t gSrcGeneration = 0;  // bumped by each pattern set-up
uint32_t gBuiltGeneration = ~0u;
bool gPattern8x8 = true;  // which set-up the cache belongs to

// The value of cell c of the current pattern row and its bit.
inline void PatternCell(int64_t cell, uint8_t *src, uint8_t *bit) {
  const SpanStateT &st = SpanState;
  if (gPattern8x8) {
    uint8_t rowByte =
        (uint8_t)(st.patRowIndex < 4 ? st.patA >> (8 * st.patRowIndex) : st.patB >> (8 * (st.patRowIndex - 4)));
    *bit = (uint8_t)((rowByte >> (7 - cell)) & 1);
    *src = *bit ? st.colour[0] : st.background;
  } else {
    *bit = 1;
    *src = st.varRow[cell];
  }
}

// Fills n pixels of source values and bits starting at pattern position pos
// (0 <= pos < period), walking cell by cell.
void PatternGenerate(int64_t pos, int n, uint8_t *src, uint8_t *bits) {
  const SpanStateT &st = SpanState;
  const int64_t cells = st.period / st.scale;
  int64_t cell = pos / st.scale;
  int64_t within = pos % st.scale;
  int k = 0;
  while (k < n) {
    uint8_t s, b;
    PatternCell(cell, &s, &b);
    int64_t run = std::min<int64_t>(st.scale - within, n - k);
    memset(src + k, s, (size_t)run);
    memset(bits + k, b, (size_t)run);
    k += (int)run;
    within = 0;
    if (++cell == cells) cell = 0;
  }
}

void PatternLineEnsure() {
  if (gBuiltGeneration == gSrcGeneration && gSrcRow == SpanState.patRowIndex) return;
  const int32_t period = (int32_t)SpanState.period;
  int32_t len = period;
  while (len < kChunk) len += period;
  PatternGenerate(0, period, gSrc, gBits);
  for (int32_t i = period; i < len; ++i) {
    gSrc[i] = gSrc[i - period];
    gBits[i] = gBits[i - period];
  }
  gSrcLen = len;
  gSrcRow = SpanState.patRowIndex;
  gBuiltGeneration = gSrcGeneration;
}

// Operation context: the op colour P, the blend weight w and the background b.
struct OpCtx {
  int P;
  uint32_t w;
  uint8_t b;
};

// Per-pixel operations: d the band pixel, s the source value, bit the
// pattern bit (1 for solid colours and variable patterns).
struct OpCopy {
  static constexpr bool kCopy = true;
  static uint8_t Apply(uint8_t, uint8_t s, uint8_t, const OpCtx &) { return s; }
};
#define SIMPLE_OP(Name, expr)                                                 \
  struct Name {                                                               \
    static constexpr bool kCopy = false;                                      \
    static uint8_t Apply(uint8_t d, uint8_t s, uint8_t bit, const OpCtx &c) { \
      (void)d;                                                                \
      (void)s;                                                                \
      (void)bit;                                                              \
      (void)c;                                                                \
      return (uint8_t)(expr);                                                 \
    }                                                                         \
  };
SIMPLE_OP(OpBitColour, bit ? s : d)
SIMPLE_OP(OpBitNot, bit ? ~d : d)
SIMPLE_OP(OpBitBackground, bit ? c.b : d)
SIMPLE_OP(OpKeepIf255, s == 255 ? d : s)
SIMPLE_OP(OpKeepIf0, s == 0 ? d : s)
SIMPLE_OP(OpKeepIfPin, s == c.P ? d : s)
SIMPLE_OP(OpXnor, ~(d ^ s))
SIMPLE_OP(OpInvertBlend, (((255u - d) * 256u * s) + (65535u - 256u * s) * d + 32768u) >> 16)
SIMPLE_OP(OpBlend, ((uint32_t)d * (65535u - c.w) + (uint32_t)s * c.w + 32768u) >> 16)
SIMPLE_OP(OpAddPin, (d + s < c.P) ? d + s : c.P)
SIMPLE_OP(OpAdd, d + s)
SIMPLE_OP(OpSubPin, (d - s > c.P) ? d - s : c.P)
SIMPLE_OP(OpMax, d > s ? d : s)
SIMPLE_OP(OpSub, d - s)
SIMPLE_OP(OpMin, d < s ? d : s)
SIMPLE_OP(OpOr, d | s)
SIMPLE_OP(OpNotOr, (uint8_t)~d | s)
SIMPLE_OP(OpAnd, d &s)
SIMPLE_OP(OpNotAnd, (uint8_t)~d &s)
SIMPLE_OP(OpXor, d ^ s)
SIMPLE_OP(OpNotXor, (uint8_t)~d ^ s)
SIMPLE_OP(OpNot, ~d)
#undef SIMPLE_OP

// Clips [x0, x1] to the band (and the mask line); false when nothing is left.
template <bool Masked>
inline bool SpanClip(int &x0, int &x1) {
  if (!SpanState.row) return false;
  int limit = SpanState.clipWidth;
  if (Masked) {
    if (!BandState.regionSpan) return false;
    limit = std::min(limit, BandState.regionSpanSize);
  }
  if (x0 < 0) x0 = 0;
  if (x1 > limit - 1) x1 = limit - 1;
  return x1 >= x0;
}

template <class Op, bool Masked>
inline void ApplyRun(uint8_t *d, const uint8_t *mask, const uint8_t *src, const uint8_t *bits, int n, const OpCtx &c) {
  for (int k = 0; k < n; ++k) {
    uint8_t v = Op::Apply(d[k], src[k], bits[k], c);
    d[k] = Masked ? (mask[k] ? v : d[k]) : v;
  }
}

template <class Op, int Kind, bool Masked>
void Writer(int x0, int x1) {
  if (!SpanClip<Masked>(x0, x1)) return;
  const SpanStateT &st = SpanState;
  const OpCtx c = {st.pin >> 8, st.pin, st.background};
  uint8_t *d = st.row + x0;
  const uint8_t *mask = Masked ? BandState.regionSpan + x0 : nullptr;
  int n = x1 - x0 + 1;
  if constexpr (Kind == kFillSolid) {
    const uint8_t s = st.colour[0];
    if constexpr (Op::kCopy && !Masked) {
      memset(d, s, (size_t)n);
    } else {
      for (int k = 0; k < n; ++k) {
        uint8_t v = Op::Apply(d[k], s, 1, c);
        d[k] = Masked ? (mask[k] ? v : d[k]) : v;
      }
    }
  } else {
    int64_t pos = (int64_t)x0 % st.period;
    if (st.period <= kMaxCachedPeriod) {
      PatternLineEnsure();
      int32_t i = (int32_t)pos;
      while (n > 0) {
        int k = std::min(gSrcLen - i, n);
        if constexpr (Op::kCopy && !Masked)
          memcpy(d, gSrc + i, (size_t)k);
        else
          ApplyRun<Op, Masked>(d, mask, gSrc + i, gBits + i, k, c);
        d += k;
        if (Masked) mask += k;
        n -= k;
        i = 0;  // gSrcLen is a whole number of periods
      }
    } else {
      uint8_t src[kChunk], bits[kChunk];
      while (n > 0) {
        int k = std::min(kChunk, n);
        PatternGenerate(pos, k, src, bits);
        ApplyRun<Op, Masked>(d, mask, src, bits, k, c);
        d += k;
        if (Masked) mask += k;
        n -= k;
        pos = (pos + k) % st.period;
      }
    }
  }
}

struct WriterPair {
  SpanFn plain, masked;
};

template <class Op, int Kind>
constexpr WriterPair Pair() {
  return {Writer<Op, Kind, false>, Writer<Op, Kind, true>};
}
constexpr WriterPair kNoPair = {nullptr, nullptr};
constexpr WriterPair kNothing = {SpanNone, SpanNone};

// One row of the mode table: the writer pairs for a solid colour, an 8x8
// pattern and a variable pattern.
struct ModeRow {
  uint8_t mode;
  WriterPair solid, pat8, var;
};

template <class Op>
constexpr ModeRow Same(uint8_t mode) {
  return {mode, Pair<Op, kFillSolid>(), Pair<Op, kFill8x8>(), Pair<Op, kFillVariable>()};
}

const ModeRow kModeTable[] = {
    Same<OpCopy>(0),
    {1, kNoPair, Pair<OpBitColour, kFill8x8>(), Pair<OpKeepIf255, kFillVariable>()},
    {2, Pair<OpInvertBlend, kFillSolid>(), Pair<OpBitNot, kFill8x8>(), Pair<OpXnor, kFillVariable>()},
    {3, kNoPair, Pair<OpBitBackground, kFill8x8>(), kNoPair},
    {5, kNoPair, kNoPair, Pair<OpKeepIf0, kFillVariable>()},
    Same<OpBlend>(32),
    Same<OpAddPin>(33),
    Same<OpAdd>(34),
    Same<OpSubPin>(35),
    {36, kNothing, kNothing, Pair<OpKeepIfPin, kFillVariable>()},
    Same<OpMax>(37),
    Same<OpSub>(38),
    Same<OpMin>(39),
    {40, kNothing, kNothing, kNothing},
    Same<OpOr>(50),
    Same<OpNotOr>(51),
    Same<OpAnd>(52),
    Same<OpNotAnd>(53),
    Same<OpXor>(54),
    Same<OpNotXor>(55),
    Same<OpNot>(56),
};

const ModeRow &ModeRowFor(uint8_t mode) {
  for (const ModeRow &r : kModeTable)
    if (r.mode == mode) return r;
  return kModeTable[0];  // modes without writers of their own paint as copy
}

// Variable patterns take some QuickDraw modes as their nearest own mode.
uint8_t VariableModeMap(uint8_t mode) {
  switch (mode) {
    case 9:
    case 11: return 1;
    case 10:
    case 14: return 2;
    case 12:
    case 64: return 0;
    case 13:
    case 15: return 5;
    default: return mode;
  }
}

// The job's pattern scale; a scale of 0 (none supplied) is taken as 1 and the
// cell size is bounded by the 16-bit field it stands for.
int PatternScale(int scale) { return std::clamp(scale, 1, 65535); }

}  // namespace

uint32_t PatternWord(const uint8_t *p) {
  uint32_t high = (uint32_t)p[0] | ((uint32_t)p[1] << 8);
  uint32_t low = (uint32_t)p[2] | ((uint32_t)p[3] << 8);
  return (high << 16) | low;
}

bool SpanWriterPairGet(uint8_t mode, uint8_t fillKind, SpanFn *plain, SpanFn *masked) {
  const ModeRow &r = ModeRowFor(fillKind == kFillVariable ? VariableModeMap(mode) : mode);
  const WriterPair &p = fillKind == kFill8x8 ? r.pat8 : fillKind == kFillVariable ? r.var : r.solid;
  if (!p.plain) return false;
  *plain = p.plain;
  *masked = p.masked;
  return true;
}

void SpanNone(int, int) {}

SpanFn SpanSolidCopyWriter() { return Writer<OpCopy, kFillSolid, false>; }

void BandSetBase(uint8_t *base, int rowBytes, int firstLine) {
  SpanStateT &st = SpanState;
  st.base = base;
  st.rowBytes = rowBytes;
  st.firstLine = firstLine;
  st.clipWidth = (BandState.pageWidth > 0 && BandState.pageWidth <= rowBytes) ? BandState.pageWidth : rowBytes;
  st.row = nullptr;
}

void BandSetPage(int width, int height, PointHookFn hook) {
  BandState.pageWidth = width;
  BandState.pageHeight = height;
  BandState.rowBytes = BandRowBytesFor(width);
  BandState.pointHook = hook;
}

void BandSetRows(uint8_t *base, int first, int rows) {
  BandState.firstLine = first;
  BandState.lastRow = rows - 1;
  BandSetBase(base, BandState.rowBytes, first);
}

void SpanSetColor(uint8_t colour, uint16_t pin) {
  SpanStateT &st = SpanState;
  memset(st.colour, colour, 4);
  st.pin = pin;
}

void SpanSetState(uint8_t colour, uint8_t background, uint16_t pin, uint32_t A, uint32_t B, int scale) {
  SpanStateT &st = SpanState;
  st.colour[0] = colour;
  st.colour[1] = st.colour[2] = st.colour[3] = 0;
  st.background = background;
  st.pin = pin;
  st.patA = A;
  st.patB = B;
  st.scale = PatternScale(scale);
  st.period = 8 * (int64_t)st.scale;
  st.patRowIndex = 0;
  gPattern8x8 = true;
  ++gSrcGeneration;
}

void SpanSetPattern(uint16_t pin, const uint8_t *pattern, uint16_t rowBytes, uint16_t rows, int scale) {
  SpanStateT &st = SpanState;
  st.pin = pin;
  st.varPattern = pattern;
  st.varRowBytes = rowBytes;
  st.varRows = rows;
  st.varRow = pattern;
  st.scale = PatternScale(scale);
  st.period = (int64_t)(rowBytes ? rowBytes : 1) * st.scale;
  st.patRowIndex = 0;
  gPattern8x8 = false;
  ++gSrcGeneration;
}

int BandSetRow(int row) {
  SpanStateT &st = SpanState;
  if (!st.base || row < 0 || row > BandState.lastRow) {
    st.row = nullptr;
    return 0;
  }
  st.row = st.base + (int64_t)row * st.rowBytes;
  return 1;
}

int PatternRowSet8x8(int row) {
  if (!BandSetRow(row)) return 0;
  SpanStateT &st = SpanState;
  const int64_t rowPeriod = 8 * (int64_t)st.scale;
  st.patRowIndex = (int32_t)((((int64_t)st.firstLine + row) % rowPeriod) / st.scale);
  return 1;
}

int PatternRowSetVar(int row) {
  if (!BandSetRow(row)) return 0;
  SpanStateT &st = SpanState;
  if (!st.varPattern || st.varRows == 0 || st.varRowBytes == 0) {
    st.row = nullptr;  // an empty pattern paints nothing
    return 0;
  }
  const int64_t rowPeriod = (int64_t)st.varRows * st.scale;
  st.patRowIndex = (int32_t)((((int64_t)st.firstLine + row) % rowPeriod) / st.scale);
  st.varRow = st.varPattern + (int64_t)st.patRowIndex * st.varRowBytes;
  return 1;
}

int SpanWritersSelect(uint8_t colour, uint8_t mode, uint16_t pin, uint8_t fillKind, uint8_t background,
                      uint16_t patRowBytes, uint16_t patRows, const uint8_t *pattern, uint8_t printerMode) {
  SpanStateT &st = SpanState;
  st.thinLineWidth = (!printerMode && colour < 70) ? 4 : 2;
  SpanFn plain, masked;
  // A mode without writers for this fill kind paints as copy, like the
  // modes the table does not list.  (Keeping the previous colour's writers
  // would make the result depend on which colours the band set up before.)
  if (!SpanWriterPairGet(mode, fillKind, &plain, &masked)) SpanWriterPairGet(0, fillKind, &plain, &masked);
  st.span = plain;
  st.masked = masked;
  const int scale = GetParam(kParamPatF);
  if (fillKind == kFill8x8) {
    st.rowSetter = PatternRowSet8x8;
    uint32_t A = pattern ? PatternWord(pattern) : 0, B = pattern ? PatternWord(pattern + 4) : 0;
    SpanSetState(colour, background, pin, A, B, scale);
  } else if (fillKind == kFillVariable) {
    st.rowSetter = PatternRowSetVar;
    SpanSetPattern(pin, pattern, patRowBytes, patRows, scale);
    // Lines drawn while a variable pattern is current take the colour's own
    // byte; keeping the byte of whichever colour came before would make them
    // depend on which colours the band happened to set up.
    memset(st.colour, colour, 4);
  } else {
    st.rowSetter = BandSetRow;
    SpanSetColor(colour, pin);
  }
  return 1;
}

// One-pixel line of the colour byte.  The end with the larger y is the start;
// along the major axis every step draws one pixel, and the minor offset at
// step j is j * minor / major rounded to nearest with ties toward the start:
// floor((2j*minor + major - 1) / (2*major)).  Rows and columns outside the
// band are skipped exactly: the steps that fall inside are found first and
// the error term is set up for the first of them from the full line.
namespace {

// The steps of one line and the bounds of its inside range.  Lines whose
// major axis is below 2^30 steps keep every product of the rule in 64 bits;
// only longer ones take the 128-bit division.
struct LineSteps {
  int64_t xs, ys, sx, major, minor;
  bool yMajor, wide;

  int64_t Offset(int64_t j) const {
    if (major == 0) return 0;
    if (!wide) return (2 * j * minor + major - 1) / (2 * major);
    return (int64_t)(((__int128)2 * j * minor + major - 1) / (2 * major));
  }
  int64_t X(int64_t j) const { return yMajor ? xs + sx * Offset(j) : xs + sx * j; }
  int64_t Y(int64_t j) const { return yMajor ? ys - j : ys - Offset(j); }
  // Smallest step whose minor offset is at least c (0 <= c), a guess that
  // is exact or one off; the bisection below confirms it.
  int64_t FirstOffsetAtLeast(int64_t c) const {
    if (minor == 0) return c <= 0 ? 0 : major + 1;
    const double j = ((double)c * 2 * (double)major - (double)major + 1) / (2 * (double)minor);
    return j <= 0 ? 0 : j >= (double)major + 1 ? major + 1 : (int64_t)j;
  }
};

// Smallest j in [0, major + 1] where the monotone predicate (false, then
// true) holds, searched around a guess: the guess narrows the bracket only
// where the predicate confirms it, so a wrong guess costs time, never
// pixels.
template <class P>
int64_t FirstTrue(const P &inside, int64_t major, int64_t guess) {
  int64_t lo = 0, hi = major + 1;
  const int64_t a = std::clamp<int64_t>(guess - 1, 0, major + 1), b = std::clamp<int64_t>(guess + 1, 0, major + 1);
  if (a > 0 && !inside(a - 1)) lo = a;
  if (b <= major && inside(b)) hi = b;
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if (inside(mid))
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// Largest j in [-1, major] where the monotone predicate (true, then false)
// holds: one below the first step where it fails.
template <class P>
int64_t LastTrue(const P &inside, int64_t major, int64_t guess) {
  return FirstTrue([&](int64_t j) { return !inside(j); }, major, guess + 1) - 1;
}

}  // namespace

void BandDrawLine(int x0, int y0, int x1, int y1, int lastRow) {
  SpanStateT &st = SpanState;
  if (lastRow > BandState.lastRow) lastRow = BandState.lastRow;  // never below the band buffer
  uint8_t *const base = st.base;
  if (!base || lastRow < 0) return;
  int64_t xs = x0, ys = y0, xe = x1, ye = y1;
  if (ye > ys) {
    std::swap(xs, xe);
    std::swap(ys, ye);
  }
  if (ys < 0 || ye > lastRow) return;
  const int64_t width = st.clipWidth;
  LineSteps L;
  L.xs = xs;
  L.ys = ys;
  L.sx = xe >= xs ? 1 : -1;
  const int64_t dy = ys - ye, adx = (xe - xs) * L.sx;
  L.yMajor = dy >= adx;
  L.major = L.yMajor ? dy : adx;
  L.minor = L.yMajor ? adx : dy;
  L.wide = L.major >= (int64_t(1) << 30);
  const int64_t major = L.major;
  // Steps are monotone in x and in y, so the steps inside the band form one
  // range.  An end already inside a bound needs no search on it; otherwise
  // the step where the line crosses the bound is guessed from the slope.
  auto stepsTo = [&](int64_t d) {  // first step at least d along the major axis, or d across it
    return L.yMajor ? d : L.FirstOffsetAtLeast(d);
  };
  auto stepsAcross = [&](int64_t d) { return L.yMajor ? L.FirstOffsetAtLeast(d) : d; };
  int64_t jFirst = 0, jLast = major;
  if (ys > lastRow)  // rows below the band's last: y <= lastRow from some step on
    jFirst = FirstTrue([&](int64_t j) { return L.Y(j) <= lastRow; }, major, stepsTo(ys - lastRow));
  if (ye < 0)  // y >= 0 up to some step
    jLast = LastTrue([&](int64_t j) { return L.Y(j) >= 0; }, major, stepsTo(ys + 1) - 1);
  if (L.sx > 0) {
    if (xs < 0) jFirst = std::max(jFirst, FirstTrue([&](int64_t j) { return L.X(j) >= 0; }, major, stepsAcross(-xs)));
    if (xe >= width)
      jLast = std::min(jLast, LastTrue([&](int64_t j) { return L.X(j) < width; }, major, stepsAcross(width - xs) - 1));
  } else {
    if (xs >= width)
      jFirst =
          std::max(jFirst, FirstTrue([&](int64_t j) { return L.X(j) < width; }, major, stepsAcross(xs - width + 1)));
    if (xe < 0)
      jLast = std::min(jLast, LastTrue([&](int64_t j) { return L.X(j) >= 0; }, major, stepsAcross(xs + 1) - 1));
  }
  if (jFirst > jLast) return;
  // The error term of the first inside step, then one pointer walked along
  // the line: the band's base and row length are read once, not per pixel.
  const uint8_t colour = st.colour[0];
  const int64_t rowBytes = st.rowBytes;
  const int64_t twoMajor = 2 * major, twoMinor = 2 * L.minor;
  int64_t o = L.Offset(jFirst);
  int64_t rem = major ? (L.wide ? (int64_t)(((__int128)twoMinor * jFirst + major - 1) - (__int128)o * twoMajor)
                                : twoMinor * jFirst + major - 1 - o * twoMajor)
                      : 0;
  uint8_t *p = base + L.Y(jFirst) * rowBytes + L.X(jFirst);
  const int64_t majorStep = L.yMajor ? -rowBytes : L.sx, minorStep = L.yMajor ? L.sx : -rowBytes;
  for (int64_t n = jLast - jFirst;; --n) {
    *p = colour;
    if (n == 0) break;  // the pointer never leaves the band
    p += majorStep;
    rem += twoMinor;
    if (rem >= twoMajor) {
      rem -= twoMajor;
      p += minorStep;
    }
  }
}

void BandFillSpan(uint8_t *row, int x0, int x1, uint32_t value) {
  if (!row) return;
  if (x0 < 0) x0 = 0;
  if (x1 > SpanState.clipWidth) x1 = SpanState.clipWidth;
  if (x1 <= x0) return;
  memset(row + x0, (uint8_t)value, (size_t)(x1 - x0));
}

namespace {
int gAAFactor = 1;
}

PointHookFn AASetFactor(int n) {
  gAAFactor = n < 1 ? 1 : n;
  if (n == 1) return PointHookClamp;
  if (n == 2) return PointHookHalve;
  return PointHookDivide;
}

void PointHookClamp(int *x, int *y) {
  if (*x <= 0) *x = 0;
  if (*y <= 0) *y = 0;
}

void PointHookHalve(int *x, int *y) {
  *x = *x <= 0 ? 0 : *x >> 1;
  *y = *y <= 0 ? 0 : *y >> 1;
}

void PointHookDivide(int *x, int *y) {
  *x = *x <= 0 ? 0 : *x / gAAFactor;
  *y = *y <= 0 ? 0 : *y / gAAFactor;
}

int AAScaleUp(int v) {
  if (v < 1) return 0;
  int64_t r = (int64_t)gAAFactor * v;
  return r > INT32_MAX ? INT32_MAX : (int)r;
}
