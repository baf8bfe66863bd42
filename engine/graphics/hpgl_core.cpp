// The HPGL interpreter's core (see the header).
#include "graphics/hpgl_core.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/engine_error.h"
#include "graphics/hpgl_channel.h"
#include "graphics/hpgl_plotter.h"

// Holds the interpreter state that the number readers, coordinate conversions, pen table and
// instruction handlers here share with the drawing module. Parameters arrive character by
// character through the input function, become fixed-point values, and then change this state or
// select what is answered from it. An instruction handler returns an HP-GL error number; 0 also
// stands for an error that the readers have already reported. HPInputFnSet must run before the
// first read, and HPScaleCompute after P1, P2 or the scaling limits change.
HPStateT HP;

static HPInputFn InputFn = nullptr;

void HPInputFnSet(HPInputFn fn) {
  InputFn = fn;
  HP.pushed = -1;
}

// The pushed-back character is served first. There is a single slot, so a second HPPushBack before
// a read replaces the first, and a letter that came through HPGetChar comes back upper-cased even
// from here.
int HPRawChar() {
  if (HP.pushed >= 0) {
    int c = HP.pushed;
    HP.pushed = -1;
    return c;
  }
  return InputFn();
}

int HPGetChar() {
  for (;;) {
    int c = HPRawChar();
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    if ((c >= 32 && c <= 126) || c == 27) return c;
  }
}

// Commas and spaces count the same, so "1,,2" reads as the two values 1 and 2; an empty parameter
// leaves no trace.
int HPGetNonBlank() {
  for (;;) {
    int c = HPGetChar();
    if (c != ' ' && c != ',') return c;
  }
}

void HPPushBack(int c) { HP.pushed = c; }

// ---------------------------------------------------------------------------
// Numbers.

static bool StartsNumber(int c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// Answers 1 for a number, 0 when the next character starts none, and -1 for a malformed or
// out-of-range one, with error 3 already reported. The character that stopped the reading is
// pushed back each time, so a terminator or the next mnemonic is still there for the caller.
int HPReadNumber(HPNumber *out) {
  int c = HPGetNonBlank();
  if (!StartsNumber(c)) {
    HPPushBack(c);
    return 0;
  }
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = HPGetChar();
  }
  bool digits = false;
  int whole = 0;
  for (; c >= '0' && c <= '9'; c = HPGetChar()) {
    digits = true;
    // The cap keeps a long digit string from overflowing the int: 9999999 stops at 99999, which
    // the range test below still rejects.
    if (whole <= 32768) whole = whole * 10 + (c - '0');  // stops growing once too large
  }
  int frac = 0;
  if (c == '.') {
    int scale = 1000;
    for (c = HPGetChar(); c >= '0' && c <= '9'; c = HPGetChar()) {
      digits = true;
      frac += (c - '0') * scale;  // decimals past the fourth are read and dropped
      scale /= 10;
    }
  }
  HPPushBack(c);
  // -32768 passes, but 32768 and -32768.5 do not: the integer part has to fit int16_t after the
  // fraction has been made positive.
  bool bad = !digits || whole > 32768 || (!negative && whole == 32768) || (negative && whole == 32768 && frac);
  if (bad) {
    out->i = 0;
    out->f = 0xFFFF;
    HPError(3);
    return -1;
  }
  // -0.5 arrives as whole 0 and frac 5000 and is stored as -1 and 5000, so HPFixed gives -10000 +
  // 5000 = -5000. The sign would be lost if i stayed 0.
  if (negative && frac) {
    out->i = int16_t(-whole - 1);
    out->f = uint16_t(kHPUnit - frac);
  } else {
    out->i = int16_t(negative ? -whole : whole);
    out->f = uint16_t(frac);
  }
  return 1;
}

// Answers the number of values read, or its negative when one of them was bad; count is then at
// least 1, so a bad list cannot be taken for an empty one. Too few values are reported here as
// error 2, yet the short count is returned: callers must test it and must not report it again.
// After a good list, values beyond max stay unread.
int HPReadParams(HPNumber *out, int min, int max) {
  int count = 0;
  bool bad = false;
  while (count < max) {
    int r = HPReadNumber(&out[count]);
    if (r == 0) break;
    if (r < 0) bad = true;
    ++count;
  }
  if (bad) {
    HPSkipNumbers();
    return -count;
  }
  if (count < min) HPError(2);
  return count;
}

void HPSkipNumbers() {
  HPNumber n;
  while (HPReadNumber(&n) != 0) {
  }
}

// ---------------------------------------------------------------------------
// Errors.

void HPError(int n) {
  // Bit n - 1 of the mask lets error n through. With 223, bit 5 is clear, so error 6 is dropped
  // without touching status or lastError.
  if (n < 1 || n > 8 || !(HP.maskE & (1 << (n - 1)))) return;
  HP.status |= HPStatusError;
  HPReportError(n);
  HP.lastError = n;
}

// ---------------------------------------------------------------------------
// Conversions.

static int64_t DivRound64(int64_t a, int64_t b) {
  // Adding half the divisor with the sign of a turns truncating division into rounding half away
  // from zero, for either sign of b. b must not be 0.
  int64_t h = (b < 0 ? -b : b) / 2;
  return (a >= 0) == (b > 0) ? (a + (a >= 0 ? h : -h)) / b : (a + (a >= 0 ? h : -h)) / b;
}

static int Saturate(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int(v); }

void HPScaleCompute() {
  // The user spans are divisors, so xmin and xmax must differ, as must ymin and ymax. With P1x
  // 250, P2x 10250 and a scale of 0..100 this is 10000 * 2^29 / 1000000 = 5368709. User value 50
  // then gives 500000 * 5368709 / 2^29, just under 5000, which HPUserToPlotter rounds to 5000 and
  // so to plotter x 5250.
  HP.scaleX = DivRound64(int64_t(HP.p2x - HP.p1x) << 29, int64_t(HP.xmax - HP.xmin) * kHPUnit);
  HP.scaleY = DivRound64(int64_t(HP.p2y - HP.p1y) << 29, int64_t(HP.ymax - HP.ymin) * kHPUnit);
}

static int FloorUnits(int32_t u) { return HPWhole(u); }

void HPUserToPlotter(int32_t ux, int32_t uy, int *px, int *py) {
  if (!HP.scaling) {
    *px = FloorUnits(ux);
    *py = FloorUnits(uy);
    return;
  }
  // Rounded: the scale itself is rounded, and a floor here would put the
  // exact middle of a 0..100 scale one unit short.
  const int64_t half = int64_t(1) << 28;
  *px = Saturate(HP.p1x + (((int64_t(ux) - int64_t(HP.xmin) * kHPUnit) * HP.scaleX + half) >> 29));
  *py = Saturate(HP.p1y + (((int64_t(uy) - int64_t(HP.ymin) * kHPUnit) * HP.scaleY + half) >> 29));
}

// Converts a distance, not a position: P1 and the scaling minimum are left out, so 0 stays 0.
void HPUserVectorToPlotter(int32_t ux, int32_t uy, int *px, int *py) {
  if (!HP.scaling) {
    *px = FloorUnits(ux);
    *py = FloorUnits(uy);
    return;
  }
  const int64_t half = int64_t(1) << 28;
  *px = Saturate((int64_t(ux) * HP.scaleX + half) >> 29);
  *py = Saturate((int64_t(uy) * HP.scaleY + half) >> 29);
}

static int32_t ClampUser(int64_t v) {
  // These are the limits of an HPNumber, -32768.0000 to 32767.9999.
  const int64_t lo = -32768LL * kHPUnit, hi = 32768LL * kHPUnit - 1;
  return int32_t(v < lo ? lo : v > hi ? hi : v);
}

// With P1 and P2 on one vertical or horizontal line the scale of that axis is
// 0: every user value maps onto the same plotter value, so the inverse answers
// the scaling's minimum there rather than dividing by zero.
static int32_t PlotterToUserAxis(int p, int p1, int min, int64_t scale) {
  if (scale == 0) return ClampUser(int64_t(min) * kHPUnit);
  return ClampUser(int64_t(min) * kHPUnit + DivRound64(int64_t(p - p1) << 29, scale));
}

void HPPlotterToUser(int px, int py, int32_t *ux, int32_t *uy) {
  if (!HP.scaling) {
    *ux = ClampUser(int64_t(px) * kHPUnit);
    *uy = ClampUser(int64_t(py) * kHPUnit);
    return;
  }
  *ux = PlotterToUserAxis(px, HP.p1x, HP.xmin, HP.scaleX);
  *uy = PlotterToUserAxis(py, HP.p1y, HP.ymin, HP.scaleY);
}

// out needs 13 bytes for the longest text, -214748.3648. The value is widened before it is negated
// because -INT32_MIN does not fit 32 bits.
void HPFormatUser(int32_t v, char *out) {
  int64_t a = v < 0 ? -int64_t(v) : v;
  int n = std::sprintf(out, "%s%lld", v < 0 ? "-" : "", (long long)(a / kHPUnit));
  int frac = int(a % kHPUnit);
  // Four digits keep the leading zeros, so 500 becomes ".0500" and is cut to ".05". As frac is not
  // 0, the cutting stops before it reaches the point.
  if (frac) {
    char d[8];
    std::sprintf(d, ".%04d", frac);
    int len = 5;
    while (d[len - 1] == '0') --len;
    d[len] = 0;
    std::strcpy(out + n, d);
  }
}

// ---------------------------------------------------------------------------
// Model defaults.

void HPDefaultP1P2(int *p1x, int *p1y, int *p2x, int *p2y) {
  int a, b, c, d;
  switch (HPPlotter.model) {
    case HPModel7510: a = 1634, b = 1090, c = 14710, d = 9806; break;
    case HPModel7550: a = 80, b = 320, c = 10080, d = 7520; break;
    case HPModel7371:
    case HPModel7440:
    case HPModel7470: a = 250, b = 279, c = 10250, d = 7479; break;
    default: a = 250, b = 596, c = 10250, d = 7796; break;
  }
  if (HP.rotated) {
    std::swap(a, b);
    std::swap(c, d);
  }
  *p1x = a, *p1y = b, *p2x = c, *p2y = d;
}

int HPPlotWidth() { return HP.rotated ? HPPlotter.height : HPPlotter.width; }
int HPPlotHeight() { return HP.rotated ? HPPlotter.width : HPPlotter.height; }

// ---------------------------------------------------------------------------
// Pens.

static const uint8_t kBuiltInPens[][4] = {{1, 100, 100, 100}, {2, 100, 0, 0},   {3, 0, 100, 0},   {4, 60, 60, 100},
                                          {5, 0, 100, 100},   {6, 100, 0, 100}, {7, 50, 100, 50}, {8, 50, 50, 100}};

// Pens 1..16 of any bank share the low slots here.
static int PenSlot(int index) {
  int pen = index % 1000;
  return pen >= 0 && pen <= 257 ? pen : 1;
}

void HPSetPenColour(int index, int r, int g, int b) {
  HPPen &p = HP.pens[PenSlot(index)];
  p.r = uint8_t(r), p.g = uint8_t(g), p.b = uint8_t(b);
}

void HPSelectPen(int index) {
  // HP.pen keeps the bank in its thousands while the slot drops it: pen 1003 uses slot 3. The
  // colour goes to the output at selection, so a later change of the slot takes effect there once
  // the pen is selected again.
  HP.pen = index;
  const HPPen &p = HP.pens[PenSlot(index)];
  HPSetColour(p.r, p.g, p.b);
}

// Pen 0 and HP.pen must be set before this call: the page is erased in the colour of slot 0, then
// the current pen's colour is sent out again.
void HPBackgroundRefill() {
  const HPPen &p = HP.pens[0];
  HPPageErase(p.r, p.g, p.b);
  HP.bank = 1;
  HPSelectPen(HP.pen);
}

void HPPenTableInit(const uint8_t *block, int size) {
  HP.bank = 1;
  HP.pens[0] = {0, 0, 0};
  for (int i = 1; i < kHPPenSlots; ++i) HP.pens[i] = {100, 100, 100};
  for (const auto &e : kBuiltInPens) HPSetPenColour(e[0], e[1], e[2], e[3]);
  int bank = 0;
  for (int i = 0; i < size;) {
    int v = block[i++];
    if (v == 0) break;
    if (v >= 1 && v <= 16) {
      bank = v - 1;
      continue;
    }
    if (v != 64) InternalError(86);
    // The reads that follow the size checks count on InternalError not returning.
    if (i >= size) InternalError(86);
    int count = block[i++];
    for (int k = 0; k < count; ++k, i += 4) {
      if (i + 4 > size) InternalError(86);
      int pen = block[i];
      if (bank > 1) InternalError(83);
      HPSetPenColour(pen + bank * 1000, block[i + 1], block[i + 2], block[i + 3]);
    }
  }
  HP.pen = 1;
  HPBackgroundRefill();
}

// Colour models of SP: the hue ramp and the HSV and HLS formulas that the KL
// colour readers use, so that a colour means the same in both languages.
static int HueRamp(int a) {
  // The ramp rises over 0..60, stays at 60 until 180, falls to 0 at 240 and remains there. Each
  // colour part reads it at its own offset: HSV 0, 100, 100 takes 60 for red and 0 for green and
  // blue, giving 100, 0, 0. The HLS offsets differ, so hue 0 is blue there.
  a %= 360;
  if (a < 0) a += 360;
  return a < 60 ? a : a < 180 ? 60 : a < 240 ? 240 - a : 0;
}
static int HsvPart(int a, int s, int v) { return (((HueRamp(a) - 60) * s + 6000) * v + 3000) / 6000; }
static int HlsQ(int a, int s, int k) { return ((((HueRamp(a) - 30) * s + 3000) * k) * 2 + 3000) / 6000; }
static int HlsPart(int a, int s, int l) { return l < 50 ? HlsQ(a, s, l) : HlsQ(a, s, 100 - l) + 2 * l - 100; }

int HPSelectPenInstruction() {
  HPNumber p[5];
  int n = HPReadParams(p, 0, 5);
  if (n < 0) return 0;
  if (n == 0) {
    HPSelectPen(0);
    return 0;
  }
  if (n == 2 || n == 3) return 2;
  int index = p[0].i;
  // Accepts 0..256 and 1000..1256. Scratch pen 257 cannot be chosen here.
  if (index < 0 || index % 1000 > 256 || index / 1000 > 1) return 3;
  if (n == 1) {
    HPSelectPen(index);
    return 0;
  }
  int model = n == 5 ? p[4].i : 0;
  int a = p[1].i, b = p[2].i, c = p[3].i;
  int r, g, bl;
  if (model == 0) {
    if (a < 0 || a > 100 || b < 0 || b > 100 || c < 0 || c > 100) return 3;
    r = a, g = b, bl = c;
  } else if (model == 1 || model == 2) {
    if (a < 0 || a > 360 || b < 0 || b > 100 || c < 0 || c > 100) return 3;
    if (model == 1)
      r = HsvPart(a + 120, b, c), g = HsvPart(a, b, c), bl = HsvPart(a + 240, b, c);
    else
      r = HlsPart(a + 360, b, c), g = HlsPart(a + 240, b, c), bl = HlsPart(a + 480, b, c);
  } else {
    return 3;
  }
  HPSetPenColour(index, r, g, bl);
  HPSelectPen(index);
  if (index % 1000 == 0) HPBackgroundRefill();
  return 0;
}

int HPPenColourInstruction() {
  HPNumber p[5];
  int n = HPReadParams(p, 3, 5);
  if (n < 0) return 0;
  if (n < 3) return 0;  // error 2 already reported
  int pc[3];
  for (int k = 0; k < 3; ++k) {
    int32_t v = HPFixed(p[k]);
    if (v < 0 || v > kHPUnit) return 3;
    // 0.5 is held as 5000 and becomes 50 percent.
    pc[k] = v * 100 / kHPUnit;
  }
  if (n == 5) {
    int pen = p[4].i;
    if (pen < 0 || pen > 256 || p[4].f) return 3;
    HPSetPenColour(pen, pc[0], pc[1], pc[2]);
    // Writing the table does not change the colour in use, so the current pen is selected again
    // when its slot was the one rewritten.
    if (pen == HP.pen % 1000) HPSelectPen(HP.pen);
    if (pen == 0) HPBackgroundRefill();
  } else {
    HPSetPenColour(257, pc[0], pc[1], pc[2]);
    HPSelectPen(257);
  }
  return 0;
}

int HPGroupCount() {
  HPNumber p[1];
  int n = HPReadParams(p, 0, 1);
  HP.groupCount = n == 1 ? p[0].i : 0;
  return 0;
}

// ---------------------------------------------------------------------------
// IM and the output instructions.

int HPInputMask() {
  // The defaults go in before the parameters are read, so an error in the list itself is judged by
  // mask 223 and not by the previous one. A value outside 0..255 leaves its own default: 300,5
  // keeps 223 for E, sets S to 5 and answers 3.
  HP.maskE = 223, HP.maskS = 0, HP.maskP = 0;
  HPNumber p[3];
  int n = HPReadParams(p, 0, 3);
  if (n < 0) return 0;
  int *masks[3] = {&HP.maskE, &HP.maskS, &HP.maskP};
  int err = 0;
  for (int k = 0; k < n; ++k) {
    if (p[k].i < 0 || p[k].i > 255)
      err = 3;
    else
      *masks[k] = p[k].i;
  }
  return err;
}

static void AnswerInts(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) {
    if (!s.empty()) s += ',';
    s += std::to_string(v);
  }
  HPOutput(s.c_str());
}

int HPOutputInstruction(int mnemonic) {
  switch (mnemonic) {
    case HPMnemonic('O', 'S'):
      // The ready bit is worked out at the moment of asking and cleared after the answer. With
      // just the init bit set and the ring empty, the first OS answers 24 and the next 16.
      if (RingUsed(&HPInputRing) == 0) HP.status |= HPStatusReady;
      AnswerInts({HP.status});
      HP.status &= ~(HPStatusReady | HPStatusInit);
      break;
    case HPMnemonic('O', 'E'):
      AnswerInts({HP.lastError});
      HP.lastError = 0;
      HP.status &= ~HPStatusError;
      break;
    case HPMnemonic('O', 'P'):
      AnswerInts({HP.p1x, HP.p1y, HP.p2x, HP.p2y});
      HP.status &= ~HPStatusP1P2;
      break;
    case HPMnemonic('O', 'W'): AnswerInts({HP.wx0, HP.wy0, HP.wx1, HP.wy1}); break;
    case HPMnemonic('O', 'H'):
      AnswerInts(
          {0, 0, HP.rotated ? HPPlotter.height : HPPlotter.width, HP.rotated ? HPPlotter.width : HPPlotter.height});
      break;
    case HPMnemonic('O', 'D'): AnswerInts({HP.x, HP.y, HP.penDown ? 1 : 0}); break;
    case HPMnemonic('O', 'A'):
      if (HP.unknown)
        AnswerInts({32767, 32767, HP.penDown ? 1 : 0});
      else
        AnswerInts({HP.x, HP.y, HP.penDown ? 1 : 0});
      break;
    case HPMnemonic('O', 'C'): {
      if (HP.unknown) {
        AnswerInts({32767, 32767, HP.penDown ? 1 : 0});
        break;
      }
      char x[24], y[24], s[64];
      HPFormatUser(HP.ux, x);
      HPFormatUser(HP.uy, y);
      std::snprintf(s, sizeof s, "%s,%s,%d", x, y, HP.penDown ? 1 : 0);
      HPOutput(s);
      break;
    }
    case HPMnemonic('O', 'F'): HPOutput("40,40"); break;
    case HPMnemonic('O', 'K'): HPOutput("0"); break;
    case HPMnemonic('O', 'T'): HPOutput("1,255"); break;
    case HPMnemonic('O', 'B'): HPOutput("0,0,0,0"); break;
    case HPMnemonic('O', 'L'): HPOutput("0,0,0"); break;
    case HPMnemonic('O', 'G'): AnswerInts({HP.groupCount}); break;
    case HPMnemonic('O', 'I'): HPOutput(HPModelName(HPPlotter.model)); break;
    case HPMnemonic('O', 'O'):
      if (HPPlotter.model == HPModel7440)
        HPOutput("0,1,0,0,1,1,0,1");
      else if (HPPlotter.model == HPModel7510 || HPPlotter.model == HPModel7550)
        HPOutput(HPPlotter.pageContent ? "3,1,0,0,1,1,0,1" : "1,1,0,0,1,1,0,1");
      else
        HPOutput("0,1,0,0,1,0,0,0");
      break;
  }
  return 0;
}
