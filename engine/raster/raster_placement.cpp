#include "raster/raster_placement.h"

#include <algorithm>
#include <cstring>

#include "core/arena.h"
#include "core/job_params.h"
#include "core/packbits.h"
#include "device/host_raster.h"
#include "device/lut_math.h"
#include "raster/pixel_convert.h"

IMPipelineT IMPipe;
RasterPlaceT IMPlace = {0, kFitBest, 100, 0, 0, 0, 0, 0};
const IMDeviceT IMHostRasterDevice = {HRExpose, HRStartPass, HRSendLines, HREndPass};
const IMDeviceT *IMDevice = &IMHostRasterDevice;

namespace {

constexpr int kInputWanted = 2 << 20;   // the input buffer wants 2 MB
constexpr int kOutputWanted = 1 << 20;  // each output buffer 1 MB

const DeviceDescT &Desc() {
  static DeviceDescT none{};
  DeviceDescT *d = HRDesc();
  return d ? *d : none;
}

int DeviceWidth(const DeviceDescT &d) { return d.PixelUnits ? d.BPL : 8 * d.BPL; }

// Halves both until each fits 32 bits (the products of sizes and aspect
// factors may not).
void Fit32(uint64_t *a, uint64_t *b) {
  while (*a > 0xFFFFFFFFull || *b > 0xFFFFFFFFull) {
    *a >>= 1;
    *b >>= 1;
  }
}

int ClampInt(int64_t v) { return int(std::clamp<int64_t>(v, -(1 << 29), 1 << 29)); }

// A blank run of n pixels of value v: repeat packets of 128 and one last
// packet with header 1 - rest.
inline void Blank(uint8_t *&o, int n, uint8_t v) {
  while (n >= 128) {
    *o++ = 0x81;
    *o++ = v;
    n -= 128;
  }
  if (n > 0) {
    *o++ = uint8_t(1 - n);
    *o++ = v;
  }
}
int BlankBytes(int n) { return 2 * ((n + 127) / 128); }

inline void Put16(uint8_t *p, int v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

// ---------------------------------------------------------------------------
// Exposure state of one pass.
struct ExposeStateT {
  uint8_t *o;  // output pointer
  StatusProc status;
  int rowsDone;
  int zerosLeft;      // zero records that may still follow the last record
  uint8_t *lastLine;  // the last image line's record in the current buffer, or null
};
ExposeStateT X;

int Percent() { return IMPipe.srcHeight > 0 ? int(int64_t(100) * X.rowsDone / IMPipe.srcHeight) : 100; }

// Hands the current buffer's records to the line writer and makes the other
// buffer current.
void FlushBuffer() {
  uint8_t *start = IMPipe.out[IMPipe.current];
  if (X.o > start) IMPipe.writer(start, int(X.o - start));
  IMPipe.current ^= 1;
  X.o = IMPipe.out[IMPipe.current];
}

// Room check: 1 when the buffer was written.
int RoomCheck() {
  uint8_t *start = IMPipe.out[IMPipe.current];
  if (X.o > start + IMPipe.outSize - IMPipe.lineBound) {
    FlushBuffer();
    return 1;
  }
  return 0;
}

// Sends the record at rec count more times: zero records while the repeat
// budget lasts, else full copies of the record (not of the zero records
// behind it).  Leaves X.lastLine at the latest copy; answers whether a buffer
// was written.
int RepeatRecord(uint8_t *rec, int count) {
  const int W = IMPipe.W;
  int written = 0;
  for (int r = 0; r < count; ++r) {
    if (X.zerosLeft > 0) {
      *X.o++ = 0;
      *X.o++ = 0;
      --X.zerosLeft;
      continue;
    }
    const int stored = int16_t(rec[0] << 8 | rec[1]);
    const int recLen = 2 + (stored < 0 ? W : stored);
    written |= RoomCheck();
    std::memmove(X.o, rec, size_t(recLen));
    rec = X.o;
    X.o += recLen;
    X.zerosLeft = IMPipe.repeatBudget;
  }
  X.lastLine = rec;
  return written;
}

// Closes the record that starts at rec for count device lines: count 0
// discards it; a PackBits form longer than the line is stored raw; count - 1
// repeats follow.  Answers whether a buffer was written.
int CloseRecord(uint8_t *rec, int count) {
  if (count <= 0) {
    X.o = rec;
    X.lastLine = nullptr;
    return 0;
  }
  const int W = IMPipe.W;
  const int m = int(X.o - rec - 2);
  if (m <= W) {
    Put16(rec, m);
  } else {
    int used = 0;
    int got = PackBitsDecodeChecked(rec + 2, m, IMPipe.lineBuf, W, &used);
    if (got < W) std::memset(IMPipe.lineBuf + got, 0, size_t(W - got));
    Put16(rec, -W);
    std::memcpy(rec + 2, IMPipe.lineBuf, size_t(W));
    X.o = rec + 2 + W;
  }
  X.zerosLeft = IMPipe.repeatBudget;
  return RepeatRecord(rec, count - 1);
}

// A line of blank runs: left margin outside, the frame's inside in-frame,
// right margin outside (or W outside bytes when whole).
void BlankLine(bool whole, uint8_t outside, uint8_t inFrame) {
  if (whole) {
    Blank(X.o, IMPipe.W, outside);
    return;
  }
  Blank(X.o, IMPipe.leftMargin, outside);
  Blank(X.o, IMPipe.W - IMPipe.rightMargin - IMPipe.leftMargin, inFrame);
  Blank(X.o, IMPipe.rightMargin, outside);
}

// A block of count blank lines (margin or gap) as one record and its repeats;
// the blocks below the image check the room first.
void BlankBlock(int count, bool whole, uint8_t outside, uint8_t inFrame, bool roomCheck) {
  if (count <= 0) return;
  if (roomCheck) RoomCheck();
  uint8_t *rec = X.o;
  X.o += 2;
  BlankLine(whole, outside, inFrame);
  CloseRecord(rec, count);
}

// Scales one source line of PackBits data [s, end) into the output with the
// horizontal end table: source pixel i becomes hEnd[i] - hEnd[i - 1] device
// pixels; the packets stay packets.
void ScaleLine(const uint8_t *s, const uint8_t *end) {
  CVPackOut po{X.o};
  const uint16_t *E = IMPipe.hEnd;
  const int n = IMPipe.srcWidth;
  int i = 0, prev = 0;
  while (i < n && s < end) {
    const int h = int8_t(*s++);
    if (h == -128) continue;
    if (h >= 0) {
      for (int k = 0; k <= h && i < n && s < end; ++k, ++i) {
        const uint8_t b = *s++;
        po.Rep(b, E[i] - prev);
        prev = E[i];
      }
    } else {
      if (s >= end) break;
      const uint8_t b = *s++;
      const int last = std::min(n, i + 1 - h) - 1;
      po.Rep(b, E[last] - prev);
      prev = E[last];
      i = last + 1;
    }
  }
  // A short line (it cannot come from the converters) is padded with zeros.
  const int dW = IMPipe.right - IMPipe.left;
  if (prev < dW) po.Rep(0, dW - prev);
  X.o = po.o;
}

// Index of the table entry nearest to v (the first such; an exact match ends
// the search).
uint8_t Nearest(const uint16_t *t, uint16_t v) {
  int best = 0, bestDiff = 1 << 30;
  for (int i = 0; i < 256; ++i) {
    const int d = std::abs(int(t[i]) - int(v));
    if (d < bestDiff) {
      best = i;
      bestDiff = d;
      if (d == 0) break;
    }
  }
  return uint8_t(best);
}

// Pass set-up: fills the pass colour table and answers the in-frame and
// outside line values, then starts the pass.
void PassSetup(int resolution, int c, RasterPaletteProc palette, uint8_t *inFrame, uint8_t *outside) {
  const DeviceDescT &d = Desc();
  const uint16_t O = d.Background ? 0xFFFF : 0;
  const int bg = c == 1 ? IMPlace.bred : c == 2 ? IMPlace.bgrn : IMPlace.bblu;
  const uint16_t G = uint16_t(bg & 0xFFFF);
  IMColourTableT &t = *IMPipe.table;

  if (palette) {
    t.present = 1;
    palette(c, t.entry, G, O);
    *inFrame = Nearest(t.entry, G);
    *outside = Nearest(t.entry, O);
  } else {
    t.present = 0;
    *inFrame = uint8_t(G >> 8);
    *outside = uint8_t(O >> 8);
    for (int i = 0; i < 256; ++i) t.entry[i] = uint16_t(i * 257);  // what a gamma or curve maps
  }
  if (GammaCurveApply(JobParams.Gamma, HRReferenceGamma(), HRCurveGet(c), t.entry)) t.present = 1;
  const void *packet = nullptr;
  if ((HRCapabilityFlags & kHRCapPackedLines) && t.present) {
    // The device applies the table: it receives it big-endian.
    static uint8_t be[kColourTableBytes];
    Put16(be, t.present);
    for (int i = 0; i < 256; ++i) Put16(be + 2 + 2 * i, t.entry[i]);
    packet = be;
  }
  IMDevice->StartPass(resolution, uint8_t(c), packet);
}

void ExposePass(int resolution, int c, RasterPaletteProc palette, RasterBeginPassProc beginPass,
                RasterGetLineProc getLine) {
  uint8_t inFrame = 0, outside = 0;
  PassSetup(resolution, c, palette, &inFrame, &outside);
  beginPass(c);
  const IMPipelineT &P = IMPipe;
  X.rowsDone = 0;
  BlankBlock(P.topMargin, true, outside, inFrame, false);
  BlankBlock(P.topGap, false, outside, inFrame, false);
  X.lastLine = nullptr;
  for (int row = 0; row < P.srcHeight; ++row) {
    PollPoint();
    if (RoomCheck()) {
      X.status(kStatusPassPercent, Percent());
      X.lastLine = nullptr;  // a repeat never reaches back into a buffer sent
    }
    uint8_t *rec = X.o;
    X.o += 2;
    Blank(X.o, P.leftMargin, outside);
    Blank(X.o, P.leftGap, inFrame);
    // A source may answer that its line is the one before, sent as the last
    // record: the record is repeated instead of packed and sent again.
    RasterLine.sameAllowed = X.lastLine != nullptr;
    int got;
    if (!P.hEnd) {
      got = getLine(&X.o);
    } else {
      uint8_t *s = P.scaled;
      got = getLine(&s);
      if (got != kRasterLineSame) ScaleLine(P.scaled, s);
    }
    RasterLine.sameAllowed = 0;
    const int count = P.vCount ? P.vCount[row] : 1;
    ++X.rowsDone;
    if (got == kRasterLineSame && X.lastLine) {
      X.o = rec;
      if (count > 0 && RepeatRecord(X.lastLine, count)) X.status(kStatusPassPercent, Percent());
      continue;
    }
    Blank(X.o, P.rightGap, inFrame);
    Blank(X.o, P.rightMargin, outside);
    if (CloseRecord(rec, count)) X.status(kStatusPassPercent, Percent());
  }
  BlankBlock(P.bottomGap, false, outside, inFrame, true);
  BlankBlock(P.bottomMargin, true, outside, inFrame, true);
  if (X.o > P.out[P.current]) {
    FlushBuffer();
    X.status(kStatusPassPercent, 100);
  }
  IMDevice->EndPass();
}

// ---------------------------------------------------------------------------
// The scaler's set-up, step by step.

struct ScalerRectT {
  int top, left, bottom, right;
};

// Clips the placed rectangle against the frame: each cut moves the source
// edge by its rounded share of the cut.  Raises 112 when nothing is left, or
// when the placed size does not fit the 16-bit device counts of the tables.
void ClipToFrame(const DeviceDescT &d, int srcWidth, int srcHeight, ScalerRectT *src, ScalerRectT *placed) {
  auto cut = [](int64_t amount, int srcLo, int srcHi, int lo, int hi) {
    return int((amount * (srcHi - srcLo) + (hi - lo) / 2) / (hi - lo));
  };
  ScalerRectT &s = *src, &p = *placed;
  if (p.top < d.YMin) {
    s.top += cut(d.YMin - p.top, s.top, s.bottom, p.top, p.bottom);
    p.top = d.YMin;
  }
  if (p.left < d.XMin) {
    s.left += cut(d.XMin - p.left, s.left, s.right, p.left, p.right);
    p.left = d.XMin;
  }
  if (p.bottom > d.YMax + 1 && p.top < p.bottom) {
    s.bottom -= cut(p.bottom - d.YMax - 1, s.top, s.bottom, p.top, p.bottom);
    p.bottom = d.YMax + 1;
  }
  if (p.right > d.XMax + 1 && p.left < p.right) {
    s.right -= cut(p.right - d.XMax - 1, s.left, s.right, p.left, p.right);
    p.right = d.XMax + 1;
  }
  if (p.top >= p.bottom || p.left >= p.right || s.top >= s.bottom || s.left >= s.right || s.top < 0 || s.left < 0 ||
      s.bottom > srcHeight || s.right > srcWidth)
    EngineRaise(kErrRasterCrop);
  if (p.bottom - p.top > 65535 || p.right - p.left > 65535) EngineRaise(kErrRasterCrop);
}

// The repeat budget (how many zero records may follow one another) and the
// margins and gaps around the placed rectangle.  Raises 112 for a frame that
// does not lie inside the device's lines.
void SetMargins(const DeviceDescT &d, uint32_t caps, IMPipelineT *pipe) {
  IMPipelineT &P = *pipe;
  if (!(caps & kHRCapPackedLines))
    P.repeatBudget = d.NLines;
  else if (caps & kHRCapRepeatSeries)
    P.repeatBudget = d.NLines / 150;
  else
    P.repeatBudget = 0;
  P.topMargin = d.YMin;
  P.topGap = P.top - d.YMin;
  P.bottomGap = d.YMax + 1 - P.bottom;
  P.bottomMargin = d.NLines - d.YMax - 1;
  P.leftMargin = d.XMin;
  P.leftGap = P.left - d.XMin;
  P.rightGap = d.XMax + 1 - P.right;
  P.rightMargin = P.W - d.XMax - 1;
  if (P.topMargin < 0 || P.bottomMargin < 0 || P.leftMargin < 0 || P.rightMargin < 0 ||
      P.rightMargin + P.leftMargin > P.W)
    EngineRaise(kErrRasterCrop);
}

// Clipped source and placed sizes, and which replication tables they need:
// rows map one to one when the clipped source is the whole height and the
// placed height; columns likewise.
struct ScalerShapeT {
  int sH, dH, sW, dW;
  bool vTable, hTable;
};
ScalerShapeT Shape(const IMPipelineT &P) {
  ScalerShapeT s;
  s.sH = P.srcBottom - P.srcTop;
  s.dH = P.bottom - P.top;
  s.sW = P.srcRight - P.srcLeft;
  s.dW = P.right - P.left;
  s.vTable = !(s.sH == s.dH && s.sH == P.srcHeight);
  s.hTable = !(s.sW == s.dW && P.srcLeft == 0 && P.srcRight == P.srcWidth);
  return s;
}

// The largest packed-line record one line (with its repeats, and the blank
// blocks above and below the image) can need.  With the horizontal table the
// scaled image part is written through the merging packer: dW pixels in at
// most dW + dW/128 + 1 bytes.  Without it the source's own bound holds.
int LineSizeBound(const IMPipelineT &P, const ScalerShapeT &sh) {
  const int W = P.W;
  int64_t image = sh.hTable ? int64_t(sh.dW) + (sh.dW + 127) / 128 + 2 : P.packedBound;
  int64_t bound =
      image + BlankBytes(P.leftMargin) + BlankBytes(P.leftGap) + BlankBytes(P.rightGap) + BlankBytes(P.rightMargin) + 2;
  if (P.repeatBudget) bound += 2 * ((int64_t(sh.dH) + sh.sH - 1) / sh.sH);
  auto block = [&](int lines1, int lines2) {
    int64_t n = 0;
    for (int lines : {lines1, lines2}) {
      if (lines <= 0) continue;
      n += 2 + 2 * ((int64_t(W) + 127) / 128) + 2 * 2;  // a blank line: margins and inside
      if (P.repeatBudget) n += 2 * int64_t(lines - 1);
    }
    return n;
  };
  bound = std::max({bound, block(P.topMargin, P.topGap), block(P.bottomGap, P.bottomMargin)});
  // A raw record of a line never takes more.
  bound = std::max<int64_t>(bound, int64_t(W) + 2);
  if (bound > (1 << 30)) EngineRaise(kErrArena);
  return int(bound);
}

// The work area the tables and buffers are carved from; a piece that does
// not fit raises 0x8001.
struct WorkAreaT {
  char *ptr;
  int len;
  uint8_t *Take(int64_t n) {
    if (n < 0 || n > INT32_MAX) EngineRaise(kErrArena);
    void *p = BlockSpaceGet(int(n), &ptr, &len);
    if (!p) EngineRaise(kErrArena);
    return static_cast<uint8_t *>(p);
  }
};

// Device lines of each source row: R(k) = (k * dH + sH / 2) / sH lines end
// with the first k clipped rows; rows outside the clipped rectangle get 0.
uint16_t *VerticalTable(WorkAreaT &area, const IMPipelineT &P, const ScalerShapeT &sh) {
  auto *count = reinterpret_cast<uint16_t *>(area.Take(2 * int64_t(P.srcHeight)));
  for (int i = 0; i < P.srcHeight; ++i) count[i] = 0;
  auto R = [&](int64_t k) { return (k * sh.dH + sh.sH / 2) / sh.sH; };
  for (int i = P.srcTop; i < P.srcBottom; ++i) count[i] = uint16_t(R(i - P.srcTop + 1) - R(i - P.srcTop));
  return count;
}

// The cumulative device column at which each source column's copies end: 0
// before the clipped rectangle, the placed width after it.
uint16_t *HorizontalTable(WorkAreaT &area, const IMPipelineT &P, const ScalerShapeT &sh) {
  auto *end = reinterpret_cast<uint16_t *>(area.Take(2 * int64_t(P.srcWidth)));
  for (int i = 0; i < P.srcWidth; ++i) {
    if (i < P.srcLeft)
      end[i] = 0;
    else if (i >= P.srcRight)
      end[i] = uint16_t(sh.dW);
    else
      end[i] = uint16_t(((int64_t(i) - P.srcLeft + 1) * sh.dW + sh.sW / 2) / sh.sW);
  }
  return end;
}

// The two output buffers and the input buffer: 1 MB each and the larger of
// the source line bound and 2 MB when they fit; else all that is left,
// shared out so that the input buffer keeps at least one source line.
struct PipeBuffersT {
  uint8_t *out[2];
  int outSize;
  uint8_t *in;
  int inSize;
};
PipeBuffersT CarveBuffers(WorkAreaT &area, int srcLine, int lineBound) {
  const int inWanted = std::max(srcLine, kInputWanted);
  PipeBuffersT b{};
  BlockRollSet(&area.ptr, &area.len);
  b.out[0] = static_cast<uint8_t *>(BlockSpaceGet(kOutputWanted, &area.ptr, &area.len));
  b.out[1] = b.out[0] ? static_cast<uint8_t *>(BlockSpaceGet(kOutputWanted, &area.ptr, &area.len)) : nullptr;
  b.in = b.out[1] ? static_cast<uint8_t *>(BlockSpaceGet(inWanted, &area.ptr, &area.len)) : nullptr;
  b.outSize = kOutputWanted;
  b.inSize = inWanted;
  if (!b.in) {
    BlockRollBack(&area.ptr, &area.len);
    BlockAlign(&area.ptr, &area.len);
    const int64_t L = area.len;
    if (L < srcLine + 2 * int64_t(lineBound)) EngineRaise(kErrArena);
    if (L < int64_t(srcLine) + 2 * kOutputWanted) b.outSize = int((L - srcLine) / 2) & ~3;
    if (b.outSize < lineBound) EngineRaise(kErrArena);
    b.out[0] = area.Take(b.outSize);
    b.out[1] = area.Take(b.outSize);
    b.inSize = area.len;
    b.in = area.Take(b.inSize);
  }
  if (b.outSize < lineBound) EngineRaise(kErrArena);
  return b;
}

}  // namespace

// ---------------------------------------------------------------------------

void IMReduceRatio(uint32_t *a, uint32_t *b) {
  if (*a == *b) {
    *a = *b = 1;
    return;
  }
  if (*a && *b) {
    for (uint32_t p : {2u, 3u, 5u})
      while (*a % p == 0 && *b % p == 0) {
        *a /= p;
        *b /= p;
      }
  }
  while (*a >= 65535 || *b >= 65535) {
    *a >>= 1;
    *b >>= 1;
  }
  if (*a == 0) {
    *a = 1;
    *b = *b == 0 ? 1 : 65535;
  } else if (*b == 0) {
    *a = 65535;
    *b = 1;
  }
}

int IMFitImage(int width, int height, int parw, int parh, int *top, int *left, int *bottom, int *right) {
  const DeviceDescT &d = Desc();
  const int64_t FH = int64_t(d.YMax) - d.YMin + 1, FW = int64_t(d.XMax) - d.XMin + 1;
  const uint64_t w = uint64_t(std::max(width, 0)), h = uint64_t(std::max(height, 0));
  const uint64_t pw = uint32_t(parw), ph = uint32_t(parh);
  int64_t H, Wd;
  if (IMPlace.fitMode == kFitMatch) {
    H = int64_t(h);
    Wd = int64_t(w * pw / (ph ? ph : 1));
  } else {
    uint64_t A64 = w * pw, B64 = h * ph;
    Fit32(&A64, &B64);
    uint32_t A = uint32_t(A64), B = uint32_t(B64);
    IMReduceRatio(&A, &B);
    const bool wider = FW * int64_t(B) < FH * int64_t(A);
    const bool fitWidth = IMPlace.fitMode == kFitCrop ? !wider : wider;
    if (fitWidth) {
      Wd = FW;
      H = FW * B / A;
    } else {
      H = FH;
      Wd = FH * A / B;
    }
  }
  IMPlace.scale = std::clamp(IMPlace.scale, 25, 400);
  const int64_t s = IMPlace.scale;
  const int Hs = ClampInt((s * H + 50) / 100), Ws = ClampInt((s * Wd + 50) / 100);
  *top = (d.YMin + d.YMax + 1) / 2 - Hs / 2;
  *left = (d.XMin + d.XMax + 1) / 2 - Ws / 2;
  *bottom = *top + Hs;
  *right = *left + Ws;
  return 1;
}

int IMSetupScaler(int srcWidth, int srcHeight, int srcTop, int srcLeft, int srcBottom, int srcRight, int top, int left,
                  int bottom, int right, int packedBound, int minLineBuffer, uint8_t *work, int workSize) {
  const DeviceDescT &d = Desc();
  IMPipelineT &P = IMPipe;
  P = IMPipelineT{};
  if (top >= bottom || left >= right || srcWidth <= 0 || srcHeight <= 0) EngineRaise(kErrRasterCrop);
  ScalerRectT src{srcTop, srcLeft, srcBottom, srcRight}, placed{top, left, bottom, right};
  ClipToFrame(d, srcWidth, srcHeight, &src, &placed);

  P.srcWidth = srcWidth;
  P.srcHeight = srcHeight;
  P.srcTop = src.top;
  P.srcLeft = src.left;
  P.srcBottom = src.bottom;
  P.srcRight = src.right;
  P.top = placed.top;
  P.left = placed.left;
  P.bottom = placed.bottom;
  P.right = placed.right;
  P.W = DeviceWidth(d);
  P.packedBound = packedBound;
  const uint32_t caps = HRCapabilityFlags;
  SetMargins(d, caps, &P);
  const ScalerShapeT shape = Shape(P);
  P.hRatio = shape.dW / shape.sW;
  P.lineBound = LineSizeBound(P, shape);

  WorkAreaT area{reinterpret_cast<char *>(work), work ? workSize : 0};
  if (shape.vTable) P.vCount = VerticalTable(area, P, shape);
  if (shape.hTable) {
    P.hEnd = HorizontalTable(area, P, shape);
    P.scaled = area.Take(packedBound);
  }
  P.table = reinterpret_cast<IMColourTableT *>(area.Take(kColourTableBytes));
  P.lineBufSize = std::max(minLineBuffer, P.W);
  uint8_t *lb = area.Take(int64_t(P.lineBufSize) + 2);
  Put16(lb, -P.W);
  P.lineBuf = lb + 2;
  // The converters that decode a whole row first borrow the line buffer.
  CVScratch = P.lineBuf;
  CVScratchSize = P.lineBufSize;

  const int srcLine = std::max(RasterLine.lineBound, 0);
  const PipeBuffersT b = CarveBuffers(area, srcLine, P.lineBound);
  P.out[0] = b.out[0];
  P.out[1] = b.out[1];
  P.outSize = b.outSize;
  P.current = 0;
  RasterLine.inBuf = b.in;
  RasterLine.inSize = b.inSize;
  RasterLine.readPtr = b.in + b.inSize;
  RasterLine.dataEnd = b.in + b.inSize;

  P.writer = (caps & kHRCapPackedLines) ? IMPackedWriter : IMUnpackWriter;
  P.completion = -1;
  return 1;
}

int IMPassesPerCopy() { return std::min<int>(Desc().NCols, 3); }

int IMExpose(int resolution, int copies, int rowOrder, ProgressProc progress, StatusProc status,
             RasterPaletteProc palette, RasterBeginPassProc beginPass, RasterGetLineProc getLine) {
  const DeviceDescT &d = Desc();
  int answer = 0;
  X.status = status;
  for (int left = copies; left > 0; --left) {
    if (d.NCols == 1 && (d.Cols[0] == -1 || d.Cols[0] == -2)) EngineRaise(kErrNoDevice);
    IMDevice->Expose(1, resolution, rowOrder);
    IMPipe.current = 0;
    X.o = IMPipe.out[0];
    for (int p = 0; p < IMPassesPerCopy(); ++p) {
      const int c = d.Cols[p] <= 0 ? 2 : d.Cols[p];
      status(p + 1, 0);
      ExposePass(resolution, c, palette, beginPass, getLine);
    }
    IMDevice->Expose(0, resolution, rowOrder);
    answer = progress(1, copies, 0);
    if (answer) break;
  }
  return answer;
}

// Each record is decoded (or copied) into the line buffer, mapped through the
// colour table and sent as one line of W bytes; a zero record sends the line
// buffer again.
int IMUnpackWriter(uint8_t *records, int length) {
  const IMPipelineT &P = IMPipe;
  const int W = P.W;
  const IMColourTableT *t = P.table;
  int done = -1;
  int64_t i = 0;
  while (i + 2 <= length) {
    PollPoint();
    const int n = int16_t(records[i] << 8 | records[i + 1]);
    i += 2;
    if (n > 0 || n < 0) {
      const int bytes = std::min<int64_t>(n > 0 ? n : -int64_t(n), length - i);
      int got;
      if (n > 0) {
        int used = 0;
        got = PackBitsDecodeChecked(records + i, bytes, P.lineBuf, W, &used);
      } else {
        got = std::min(bytes, W);
        std::memcpy(P.lineBuf, records + i, size_t(got));
      }
      if (got < W) std::memset(P.lineBuf + got, 0, size_t(W - got));
      i += bytes;
      if (t->present)
        for (int x = 0; x < W; ++x) P.lineBuf[x] = uint8_t(t->entry[P.lineBuf[x]] >> 8);
    }
    IMDevice->SendLines(P.lineBuf, W, &done);
  }
  return 1;
}

// Hands the whole buffer to the device; the completion word is -1 again once
// the transfer has finished.
int IMPackedWriter(uint8_t *records, int length) {
  while (IMPipe.completion != -1) CheckAbort(1);
  IMPipe.completion = 0;
  IMDevice->SendLines(records, length, &IMPipe.completion);
  return 1;
}

void IMPixelAspect(uint32_t ownW, uint32_t ownH, int *parw, int *parh) {
  uint32_t w = 1, h = 1;
  if (IMPlace.parh != 0 && IMPlace.parw != 0) {
    w = uint32_t(IMPlace.parw);
    h = uint32_t(IMPlace.parh);
    IMReduceRatio(&w, &h);
  } else if (ownW != 0 && ownH != 0) {
    w = ownW;
    h = ownH;
    IMReduceRatio(&w, &h);
  }
  *parw = int(w);
  *parh = int(h);
}

void IMPlaceWholeImage(int width, int height, uint32_t ownW, uint32_t ownH, int packedBound, int minLineBuffer,
                       uint8_t *work, int workSize) {
  int parw, parh, top, left, bottom, right;
  IMPixelAspect(ownW, ownH, &parw, &parh);
  IMFitImage(width, height, parw, parh, &top, &left, &bottom, &right);
  IMSetupScaler(width, height, 0, 0, height, width, top, left, bottom, right, packedBound, minLineBuffer, work,
                workSize);
}
