// Labels of the emulated plotter (see the header).
#include "graphics/hpgl_label.h"

#include <algorithm>
#include <cmath>

#include "graphics/fixed_math.h"
#include "graphics/hpgl_core.h"
#include "graphics/hpgl_draw.h"

// Turns label text and user-defined strokes into pen moves and draws. A change of size, slant or
// direction reruns HPLabelTransform, which reduces them to six cell coefficients that the stroke
// and step routines use. Those coefficients also depend on P1 and P2 in HP, so they have to be
// rebuilt when the frame changes. The pen position lives in HP, while the label origin kept here
// is the point a carriage return goes back to.
HPLabelT HPLabel;

// Halves go away from zero, so mirrored strokes round alike: 5 / 2 gives 3 and -5 / 2 gives -3. b
// must not be zero.
static int64_t RoundDiv64(int64_t a, int64_t b) {
  if (b < 0) a = -a, b = -b;
  return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
}

static int64_t FloorDiv64(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Halves go up, for negative v too; n must be at least 1.
static int64_t ShiftRound(int64_t v, int n) { return (v + (int64_t(1) << (n - 1))) >> n; }

void HPLabelDefaults() {
  HPLabel.run = 1, HPLabel.rise = 0;
  HPLabel.directionAbsolute = false;
  HPLabel.width = 7500, HPLabel.height = 15000;
  HPLabel.sizeAbsolute = false;
  HPLabel.slant = 0;
  HPLabel.terminator = 3;
  HPLabel.standardSet = HPLabel.alternateSet = 0;
  HPLabel.alternate = false;
  HPLabel.symbol = -1;
  HPLabelTransform();
}

// Builds the cell vectors in plotter units times 8192, wc and ws from the width, hc and hs from
// the height. With P1 and P2 10000 apart in X, no turn and a width of 7500 (0.75 percent), wc is
// 7500 * 10000 * 8192 / 1000000 = 614400, that is 75 units.
void HPLabelTransform() {
  int64_t dx = HP.p2x - HP.p1x, dy = HP.p2y - HP.p1y;
  if (dx == 0 && dy == 0) dx = 1;
  int64_t a, b;
  if (HPLabel.directionAbsolute) {
    a = HPLabel.rise, b = HPLabel.run;
  } else {
    // A relative direction stretches with the frame: run 1 and rise 1 over 10000 by 5000 units
    // climb 1 in 2, not at 45 degrees.
    a = HPLabel.rise * dy, b = HPLabel.run * dx;
    // P1 and P2 on one line (IP alone reaches it): the frame gives no
    // direction, so the run and rise are taken as they stand rather than
    // dividing by a zero length.
    if (a == 0 && b == 0) a = HPLabel.rise, b = HPLabel.run;
  }
  if (a == 0 && b == 0) b = 1;
  double n = std::sqrt(double(a) * double(a) + double(b) * double(b));
  int64_t c = std::llround(double(b) * 8192 / n), s = std::llround(double(a) * 8192 / n);
  auto side = [](int32_t size, int64_t length, int64_t trig) {
    return RoundDiv64(int64_t(size) * length * trig, 1000000);
  };
  // Absolute sizes are centimetres: 400 plotter units each.
  if (HPLabel.sizeAbsolute) {
    HPLabel.hs = RoundDiv64(int64_t(HPLabel.height) * s, 25);
    HPLabel.hc = RoundDiv64(int64_t(HPLabel.height) * c, 25);
    HPLabel.ws = RoundDiv64(int64_t(HPLabel.width) * s, 25);
    HPLabel.wc = RoundDiv64(int64_t(HPLabel.width) * c, 25);
  } else {
    HPLabel.hs = side(HPLabel.height, dy, s);
    HPLabel.hc = side(HPLabel.height, dy, c);
    HPLabel.ws = side(HPLabel.width, dx, s);
    HPLabel.wc = side(HPLabel.width, dx, c);
  }
  // The X and Y shift for one step up, an eighth of the height. hs enters negatively because up is
  // a quarter turn from the writing direction; the slant adds a share of the width vector, so it
  // turns with the label.
  HPLabel.ky = FloorDiv64(-HPLabel.hs * 10000 + int64_t(HPLabel.slant) * HPLabel.wc, 320000);
  HPLabel.kyy = FloorDiv64(HPLabel.hc * 10000 + int64_t(HPLabel.slant) * HPLabel.ws, 320000);
}

void HPLabelOriginSave() {
  HPLabel.originX = HP.x, HPLabel.originY = HP.y;
  HPLabel.originUnknown = HP.unknown;
}

// Moves by character cells, 10000 being one: 1.5 widths across, 2 heights up. With wc 614400 one
// cell is 614400 * 30000 / 163840000 = 112 units, the fraction dropped. With origin set, the
// carriage-return point moves even while the pen position is unknown.
static void CellStep(int dx, int dy, bool origin) {
  int64_t mx = (HPLabel.wc * 3 * dx - HPLabel.hs * 4 * dy) / 163840000;
  int64_t my = (HPLabel.ws * 3 * dx + HPLabel.hc * 4 * dy) / 163840000;
  if (origin) {
    HPLabel.originX = int(std::clamp<int64_t>(HPLabel.originX + mx, INT32_MIN, INT32_MAX));
    HPLabel.originY = int(std::clamp<int64_t>(HPLabel.originY + my, INT32_MIN, INT32_MAX));
  }
  if (HP.unknown) return;
  HPMovePlotter(HP.x + mx, HP.y + my);
  HPUserFromPlotter();
}

void HPCellMove(int dx, int dy) { CellStep(dx, dy, true); }

// A blank, a backspace and an accent's back-up move the pen along the line
// as a character does; the carriage-return point stays at the start of the
// line, so that CR after text returns there.
static void PenAdvance(int dx) { CellStep(dx, 0, false); }

// A point of the character cell: sx steps across and sy steps up from the
// cell origin (fixed point, 10000 a step), through the slanted, turned cell.
static void CellPenTo(int64_t ox, int64_t oy, int64_t sx, int64_t sy, bool down) {
  // Four steps across make one width and eight steps up one height: sx 40000 with wc 614400 gives
  // 75 units.
  int64_t X = ox + RoundDiv64(sx * HPLabel.wc, 327680000) + RoundDiv64(sy * HPLabel.ky, 20480000);
  int64_t Y = oy + RoundDiv64(sx * HPLabel.ws, 327680000) + RoundDiv64(sy * HPLabel.kyy, 20480000);
  if (down)
    HPDrawPlotter(X, Y);
  else
    HPMovePlotter(X, Y);
}

static void StrokeGlyph(int offset) {
  const HPStrokeFontT &f = HPStrokeFont;
  int64_t ox = HP.x, oy = HP.y;
  bool first = true;
  for (int i = offset; i >= 0 && i < f.strokeSize;) {
    int b = f.strokes[i];
    if (b == 15) break;
    if (b >= 14) {
      first = true;
      ++i;
      continue;
    }
    if (i + 1 >= f.strokeSize) break;
    int x = b, y = f.strokes[i + 1] - 6;
    i += 2;
    CellPenTo(ox, oy, int64_t(x) * 10000, int64_t(y) * 10000, !first);
    if (HP.unknown) return;
    first = false;
  }
  // The next cell starts six steps (1.5 widths) from this one's origin, wherever the last stroke
  // ended.
  HPMovePlotter(ox + ShiftRound(6 * HPLabel.wc, 15), oy + ShiftRound(6 * HPLabel.ws, 15));
  HPUserFromPlotter();
}

void HPDrawGlyph(int offset) {
  if (HP.unknown) return;
  StrokeGlyph(offset);
}

// Glyph of a code 33..127 in the selected set; accent: the national entry
// asks to back up one character first.
static int GlyphOf(int code, bool *accent) {
  *accent = false;
  if (code < 33 || code > 128) return -1;
  int e = HPStrokeFont.index[code - 33];
  if (e >= 0) return e;
  // -1 stands for national entry 0 and -12 for entry 11; set 2 with entry 3 reads national[27].
  int k = -e - 1;
  if (k > 11) return -1;
  int set = HPLabel.alternate ? HPLabel.alternateSet : HPLabel.standardSet;
  int g = HPStrokeFont.national[set * 12 + k];
  if (g >= 0) return g;
  *accent = true;
  return -g - 1;
}

// Line feeds have moved the saved origin along, so CR and LF may come in either order.
static void CarriageReturn() {
  if (HPLabel.originUnknown) return;
  HPMovePlotter(HPLabel.originX, HPLabel.originY);
  HPUserFromPlotter();
}

static void LabelChar(int c) {
  switch (c) {
    case 8: PenAdvance(-10000); return;
    case 10: HPCellMove(0, -10000); return;
    case 11: HPCellMove(0, 10000); return;
    case 13: CarriageReturn(); return;
    case 14: HPLabel.alternate = true; return;
    case 15: HPLabel.alternate = false; return;
    case 32: PenAdvance(10000); return;
  }
  if (c < 33) return;
  bool accent;
  int g = GlyphOf(c, &accent);
  if (g < 0) return;
  if (accent) PenAdvance(-10000);
  HPDrawGlyph(g);
}

int HPLabelInstruction() {
  for (;;) {
    int c = HPRawChar();
    // An escape ends the label even without the terminator and goes back to the input for the next
    // reader.
    if (c == 27) {
      HPPushBack(c);
      return 0;
    }
    if (c == HPLabel.terminator) {
      // A printable terminator is drawn as well; a control code used as terminator ends the label
      // without its usual effect.
      if (c > 32) LabelChar(c);
      return 0;
    }
    LabelChar(c);
  }
}

int HPDefineTerminator() {
  int c = HPRawChar();
  if (c == 27) {
    HPPushBack(c);
    return 3;
  }
  if (c == 0) return 3;
  HPLabel.terminator = c;
  return 0;
}

static bool InLabelRange(int32_t v) { return v >= -128 * kHPUnit && v <= 128 * kHPUnit; }

static int Direction(bool absolute) {
  HPNumber p[2];
  int n = HPReadParams(p, 0, 2);
  if (n < 0) return 0;
  if (n == 1) return 2;
  int32_t run = kHPUnit, rise = 0;
  if (n == 2) {
    run = HPFixed(p[0]), rise = HPFixed(p[1]);
    if (!InLabelRange(run) || !InLabelRange(rise) || (run == 0 && rise == 0)) return 3;
  }
  int bits = std::max(SignedBitWidth(run), SignedBitWidth(rise));
  // Only the ratio matters for the direction, so both values lose the same number of low bits.
  int shift = std::max(0, bits - 16);
  HPLabel.run = run >> shift, HPLabel.rise = rise >> shift;
  HPLabel.directionAbsolute = absolute;
  // A new direction also starts a new line: later carriage returns come back to this point.
  HPLabelOriginSave();
  HPLabelTransform();
  return 0;
}

int HPDirectionAbs() { return Direction(true); }
int HPDirectionRel() { return Direction(false); }

// Without parameters the size is 0.19 by 0.27 cm, or 0.75 by 1.5 percent of the frame. Negative
// values are accepted and mirror the characters.
static int Size(bool absolute) {
  HPNumber p[2];
  int n = HPReadParams(p, 0, 2);
  if (n < 0) return 0;
  if (n == 1) return 2;
  int32_t w = absolute ? 1900 : 7500, h = absolute ? 2700 : 15000;
  if (n == 2) {
    w = HPFixed(p[0]), h = HPFixed(p[1]);
    if (!InLabelRange(w) || !InLabelRange(h)) return 3;
  }
  HPLabel.width = w, HPLabel.height = h;
  HPLabel.sizeAbsolute = absolute;
  HPLabelTransform();
  return 0;
}

int HPSizeAbs() { return Size(true); }
int HPSizeRel() { return Size(false); }

int HPSlant() {
  HPNumber p[1];
  int n = HPReadParams(p, 0, 1);
  if (n < 0) return 0;
  int32_t t = n ? HPFixed(p[0]) : 0;
  if (!InLabelRange(t)) return 3;
  HPLabel.slant = t;
  HPLabelTransform();
  return 0;
}

int HPCharacterPlot() {
  HPNumber p[2];
  int n = HPReadParams(p, 0, 2);
  if (n < 0) return 0;
  if (n == 1) return 2;
  if (n == 0) {
    CarriageReturn();
    HPCellMove(0, -10000);
    return 0;
  }
  int32_t a = HPFixed(p[0]), b = HPFixed(p[1]);
  if (!InLabelRange(a) || !InLabelRange(b)) return 3;
  HPCellMove(a, b);
  return 0;
}

// The set must stay within 0..4 because GlyphOf uses it as a row number: 4 * 12 + 11 = 59 is the
// last national entry.
static int CharSet(int *target) {
  HPNumber p[1];
  int n = HPReadParams(p, 0, 1);
  if (n < 0) return 0;
  int v = n ? p[0].i : 0;
  if (v < 0 || v > 4 || p[0].f) return n ? 5 : 0;
  *target = v;
  return 0;
}

int HPCharSetStandard() { return CharSet(&HPLabel.standardSet); }
int HPCharSetAlternate() { return CharSet(&HPLabel.alternateSet); }
int HPSelectStandard() {
  HPLabel.alternate = false;
  return 0;
}
int HPSelectAlternate() {
  HPLabel.alternate = true;
  return 0;
}

// The glyph is looked up here, so a later change of character set leaves the symbol as it is.
int HPSymbolMode() {
  int c = HPRawChar();
  if (c >= 33 && c != ';' && c <= 127) {
    bool accent;
    HPLabel.symbol = GlyphOf(c, &accent);
    return 0;
  }
  if (c == 27) HPPushBack(c);
  HPLabel.symbol = -1;
  return 0;
}

void HPSymbolMark() {
  if (HPLabel.symbol >= 0 && !HP.unknown) {
    // In polygon mode the strokes go into the polygon buffer like any other
    // pen movement: they appear through EP or FP.
    int x = HP.x, y = HP.y;
    // Half a width left and half a height down (0.3333 * 1.5 and 0.25 * 2) centres the symbol on
    // the point. The label origin shifts too, which the save at the end puts right.
    HPCellMove(-3333, -2500);
    HPDrawGlyph(HPLabel.symbol);
    HPMovePlotter(x, y);
    HPUserFromPlotter();
  }
  HPLabelOriginSave();
}

// Coordinates are increments in cell steps, summed from the cell origin. 99 or more lowers the pen
// for the points that follow, -99 or less raises it: 99,4,0,0,8 draws 4 steps right, then 8 up.
int HPUserCharacter() {
  HPNumber p;
  int r = HPReadNumber(&p);
  if (r == 0) {
    CarriageReturn();
    HPCellMove(0, -10000);
    return 0;
  }
  int64_t ox = HP.x, oy = HP.y;
  // With an unknown position the numbers are still read, so that the input stays in step, but
  // nothing is drawn.
  bool unknown = HP.unknown;
  bool down = false;
  int64_t sx = 0, sy = 0;
  int err = 0;
  for (; r != 0; r = HPReadNumber(&p)) {
    if (r < 0) {
      err = 0;
      HPSkipNumbers();
      break;
    }
    int32_t v = HPFixed(p);
    if (v >= 99 * kHPUnit) {
      down = true;
      continue;
    }
    if (v <= -99 * kHPUnit) {
      down = false;
      continue;
    }
    HPNumber q;
    int r2 = HPReadNumber(&q);
    int32_t w = r2 > 0 ? HPFixed(q) : 0;
    // An x with no y, or with a pen code in its place, is an error; earlier strokes stay and the
    // pen still advances.
    if (r2 <= 0 || w >= 99 * kHPUnit || w <= -99 * kHPUnit) {
      err = 2;
      if (r2 < 0) HPSkipNumbers();
      break;
    }
    // Bounded so that the products below stay in 64 bits.
    sx = std::clamp<int64_t>(sx + v, -1000000000, 1000000000);
    sy = std::clamp<int64_t>(sy + w, -1000000000, 1000000000);
    if (unknown) continue;
    CellPenTo(ox, oy, sx, sy, down);
  }
  if (!unknown) {
    HPMovePlotter(ox + ShiftRound(6 * HPLabel.wc, 15), oy + ShiftRound(6 * HPLabel.ws, 15));
    HPUserFromPlotter();
  }
  return err;
}
