// The HPGL instruction reader (see the header).
#include "graphics/hpgl_reader.h"

#include <algorithm>

#include "core/char_reader.h"
#include "graphics/hpgl_core.h"
#include "graphics/hpgl_draw.h"
#include "graphics/hpgl_label.h"
#include "graphics/hpgl_plotter.h"

// ---------------------------------------------------------------------------
// Small handlers shared by many entries.

static int Ignore(int n) {
  // The array has room for 20 values, so a larger count in the table is cut to 20. The values and
  // the count are dropped, and the instruction never raises an error of its own.
  HPNumber p[20];
  HPReadParams(p, 0, std::min(n, 20));
  return 0;
}

static int Skip(int) {
  HPSkipNumbers();
  return 0;
}

static int Nothing(int) { return 0; }

static int Output(int mnemonic) { return HPOutputInstruction(mnemonic); }

// BL and WD: raw characters up to and including the label terminator, or up
// to an ESC, which the next read takes.
static int SkipLabel(int) {
  for (;;) {
    int c = HPRawChar();
    // ESC is tested before the terminator, so it ends the text and goes back to the input even
    // when the terminator itself is 27.
    if (c == 27) {
      HPPushBack(c);
      return 0;
    }
    if (c == HPLabel.terminator) return 0;
  }
}

// ---------------------------------------------------------------------------
// Coordinate systems.

static void FrameChanged() {
  // Runs after P1 or P2 has moved, so the scale, label direction, tick lengths and line pattern
  // follow the new frame.
  HPScaleCompute();
  HPLabelTransform();
  HPTicksCompute();
  HPLineTypeRebuild();
}

static int ClampX(int v) { return std::clamp(v, 0, HPPlotWidth()); }
static int ClampY(int v) { return std::clamp(v, 0, HPPlotHeight()); }

// Takes no values, two or four. One or three answer error 2, which the instruction loop reports,
// and a negative count leaves everything as it was.
static int InputP1P2(int) {
  HPNumber p[4];
  int n = HPReadParams(p, 0, 4);
  if (n < 0) return 0;
  if (n == 1 || n == 3) return 2;
  if (n == 0) {
    HPDefaultP1P2(&HP.p1x, &HP.p1y, &HP.p2x, &HP.p2y);
  } else {
    int x = ClampX(p[0].i), y = ClampY(p[1].i);
    // With one point given, P2 moves by the same distance as P1. From P1 (100,100) and P2
    // (1100,900), a new P1 of (300,200) puts P2 at (1300,1000), provided that lies in the plot
    // area.
    if (n == 2) {
      HP.p2x = ClampX(HP.p2x + x - HP.p1x);
      HP.p2y = ClampY(HP.p2y + y - HP.p1y);
    } else {
      HP.p2x = ClampX(p[2].i);
      HP.p2y = ClampY(p[3].i);
    }
    // P1 is stored last because the one-point case above still needs its old position.
    HP.p1x = x, HP.p1y = y;
  }
  HP.status |= HPStatusP1P2;
  FrameChanged();
  return 0;
}

static int Scale(int) {
  HPNumber p[4];
  int n = HPReadParams(p, 0, 4);
  if (n < 0) return 0;
  if (n >= 1 && n <= 3) return 2;
  if (n == 0) {
    HP.scaling = false;
  } else {
    // A range of zero width cannot be scaled, so it is refused before any field changes. A
    // reversed range, with the minimum above the maximum, is accepted.
    if (p[0].i == p[1].i || p[2].i == p[3].i) return 3;
    HP.xmin = p[0].i, HP.xmax = p[1].i, HP.ymin = p[2].i, HP.ymax = p[3].i;
    HP.scaling = true;
  }
  HPScaleCompute();
  return 0;
}

static void WindowSetPlotArea() { HP.wx0 = 0, HP.wy0 = 0, HP.wx1 = HPPlotWidth(), HP.wy1 = HPPlotHeight(); }

static int InputWindow(int) {
  HPNumber p[4];
  int n = HPReadParams(p, 0, 4);
  if (n < 0) return 0;
  if (n >= 1 && n <= 3) return 2;
  if (n == 0) {
    WindowSetPlotArea();
    return 0;
  }
  int x0 = ClampX(p[0].i), y0 = ClampY(p[1].i), x1 = ClampX(p[2].i), y1 = ClampY(p[3].i);
  // The corners may come in any order; sorting them keeps wx0 <= wx1 and wy0 <= wy1.
  HP.wx0 = std::min(x0, x1), HP.wx1 = std::max(x0, x1);
  HP.wy0 = std::min(y0, y1), HP.wy1 = std::max(y0, y1);
  return 0;
}

static int Rotate(int) {
  HPNumber p[1];
  int n = HPReadParams(p, 0, 1);
  if (n < 0) return 0;
  int32_t v = n ? HPFixed(p[0]) : 0;
  // Only 0 and 90 degrees are accepted, and a missing parameter counts as 0.
  if (v != 0 && v != 90 * kHPUnit) return 3;
  bool turn = v != 0;
  // Repeating the current rotation must do nothing, or the pen position would be turned a second
  // time.
  if (turn == HP.rotated) return 0;
  int h = HPPlotter.height;
  if (!HP.unknown) {
    // The two turns undo each other. With h = 1000, (200,300) becomes (700,200), and turning back
    // gives (200,300) again. Both old values are copied first because each new coordinate needs
    // the other old one.
    int x = HP.x, y = HP.y;
    if (turn)
      HP.x = h - y, HP.y = x;
    else
      HP.x = y, HP.y = h - x;
  }
  HP.rotated = turn;
  HPUserFromPlotter();
  // The window is not turned with the pen position; its numbers stay and are only limited to the
  // plot area.
  HP.wx0 = ClampX(HP.wx0), HP.wx1 = ClampX(HP.wx1), HP.wy0 = ClampY(HP.wy0), HP.wy1 = ClampY(HP.wy1);
  return 0;
}

// ---------------------------------------------------------------------------
// States.

void HPDefaults() {
  // None of the assignments here touches P1, P2, the pen position or the rotation, which is what
  // separates DF from IN. The scale is computed last, from the scaling fields reset above.
  WindowSetPlotArea();
  HP.scaling = false;
  HP.xmin = 0, HP.xmax = 1, HP.ymin = 0, HP.ymax = 1;
  HP.relative = false;
  HPLineTypeDefault();
  HPTicksDefault();
  HPLabelDefaults();
  HP.maskE = 223, HP.maskS = 0, HP.maskP = 0;
  HPFillDefault();
  HPPolygonReset();
  HPScaleCompute();
}

void HPInitialise() {
  HP.groupCount = 0;
  HP.penDown = false;
  HP.status &= ~HPStatusPenDown;
  // The rotation and P1/P2 are reset before the defaults and the frame computations that follow,
  // so those work from the new frame.
  HP.rotated = false;
  HPDefaultP1P2(&HP.p1x, &HP.p1y, &HP.p2x, &HP.p2y);
  HPDefaults();
  FrameChanged();
  HP.status |= HPStatusInit;
  // The P1/P2 flag raised by IP is cleared together with the error flag, so after IN the status
  // tells only of later changes.
  HP.status &= ~(HPStatusP1P2 | HPStatusError);
  HP.lastError = 0;
}

// Goes further than IN: it also puts the pen at a known (0,0) and clears the whole status word.
// HPPlotStart calls it, and HPInstructionLoop calls it again after the pen table has been set up.
void HPInitialState() {
  HP.scaling = false;
  HP.xmin = 0, HP.xmax = 1, HP.ymin = 0, HP.ymax = 1;
  HP.penDown = false;
  HP.relative = false;
  HPLineTypeDefault();
  HP.unknown = false;
  HP.x = HP.y = 0;
  HP.rotated = false;
  HP.ux = HP.uy = 0;
  HP.status = 0;
  HP.maskE = 223, HP.maskS = 0, HP.maskP = 0;
  HPPolygonReset();
  HPInitialise();
}

static int Initialise(int) {
  // IN may carry one number, which has to be consumed but has no effect.
  Ignore(1);
  HPInitialise();
  return 0;
}

static int Defaults(int) {
  HPDefaults();
  return 0;
}

// ---------------------------------------------------------------------------
// Pages.

static void PageAdvance(int copies) {
  // An empty page is not put out, but the pen is selected again either way.
  if (HPPlotter.pageContent) HPPageOut(copies);
  HPSelectPen(HP.pen);
}

static int AdvancePage(int) {
  HPSkipNumbers();
  PageAdvance(1);
  HPBackgroundRefill();
  return 0;
}

static int Page(int) {
  // Without a value this acts like AF. Zero only refills the background. A positive value puts out
  // that many copies and refills; a negative one puts out the same number without refilling, so -2
  // gives two copies and no refill. A non-zero value does not check whether the page holds a
  // drawing.
  HPNumber p[1];
  int n = HPReadParams(p, 0, 1);
  if (n < 0) return 0;
  if (n == 0) {
    PageAdvance(1);
    HPBackgroundRefill();
    return 0;
  }
  int v = p[0].i;
  if (v == 0) {
    HPBackgroundRefill();
  } else {
    HPPageOut(v > 0 ? v : -v);
    HPSelectPen(HP.pen);
    if (v > 0) HPBackgroundRefill();
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The instruction table, in the plotter's order.  The argument goes to the
// handler (a parameter count for the ignored ones, the mnemonic for the
// output instructions).

typedef int (*HPHandlerFn)(int arg);
// The name holds two letters and a closing zero, so it can also be used as a C string.
struct HPInstructionT {
  char name[3];
  HPHandlerFn handler;
  int arg;
};

// Gives a handler without parameters the signature the table needs. The handler is a template
// argument, so each one gets its own plain function pointer.
template <int (*F)()>
static int Call(int) {
  return F();
}

// All output instructions share one handler, which tells them apart by the mnemonic code passed as
// argument.
#define OUT(a, b) \
  { {a, b, 0}, Output, HPMnemonic(a, b) }

// HPReadMnemonic answers an index into this table. Rows have to agree with kHPInstructionCount: a
// missing one leaves a zeroed entry that no letters match, and a surplus one does not compile.
static const HPInstructionT kInstructions[kHPInstructionCount] = {
    {"PC", Call<HPPenColourInstruction>, 0},
    {"GP", Skip, 0},
    {"IC", Skip, 0},
    OUT('O', 'B'),
    {"SG", Skip, 0},
    {"GM", Ignore, 4},
    {"CT", Ignore, 1},
    {"UF", Ignore, 20},
    {"PM", Call<HPPolygonModeInstruction>, 0},
    {"EP", Call<HPEdgePolygon>, 0},
    {"FP", Call<HPFillPolygon>, 0},
    {"LO", Ignore, 1},
    {"ES", Ignore, 2},
    {"BL", SkipLabel, 0},
    {"PB", Nothing, 0},
    OUT('O', 'L'),
    {"FS", Ignore, 2},
    {"AS", Ignore, 2},
    {"CV", Ignore, 2},
    {"NR", AdvancePage, 0},
    {"BF", Nothing, 0},
    {"RP", Ignore, 1},
    {"WD", SkipLabel, 0},
    {"KY", Ignore, 2},
    OUT('O', 'K'),
    {"GC", Call<HPGroupCount>, 0},
    OUT('O', 'G'),
    {"CM", Ignore, 2},
    {"DS", Ignore, 2},
    {"IV", Ignore, 2},
    {"CC", Ignore, 1},
    {"DL", Skip, 0},
    OUT('O', 'T'),
    {"EA", Call<HPEdgeRectAbs>, 0},
    {"ER", Call<HPEdgeRectRel>, 0},
    {"EW", Call<HPEdgeWedge>, 0},
    {"FT", Call<HPFillType>, 0},
    {"PS", Ignore, 1},
    {"PT", Ignore, 1},
    {"RA", Call<HPFillRectAbs>, 0},
    {"RO", Rotate, 0},
    {"RR", Call<HPFillRectRel>, 0},
    {"WG", Call<HPFillWedge>, 0},
    OUT('O', 'H'),
    {"AP", Ignore, 1},
    {"VA", Skip, 0},
    {"VN", Skip, 0},
    {"PG", Page, 0},
    {"AF", AdvancePage, 0},
    {"AH", AdvancePage, 0},
    {"EC", Skip, 0},
    {"DF", Defaults, 0},
    {"IN", Initialise, 0},
    {"IM", Call<HPInputMask>, 0},
    {"DC", Nothing, 0},
    {"DP", Nothing, 0},
    {"VS", Ignore, 2},
    {"DT", Call<HPDefineTerminator>, 0},
    OUT('O', 'A'),
    OUT('O', 'C'),
    OUT('O', 'D'),
    OUT('O', 'E'),
    OUT('O', 'F'),
    OUT('O', 'I'),
    OUT('O', 'O'),
    OUT('O', 'P'),
    OUT('O', 'S'),
    OUT('O', 'W'),
    {"SP", Call<HPSelectPenInstruction>, 0},
    {"IP", InputP1P2, 0},
    {"IW", InputWindow, 0},
    {"SC", Scale, 0},
    {"CI", Call<HPCircle>, 0},
    {"AA", Call<HPArcAbs>, 0},
    {"AR", Call<HPArcRel>, 0},
    {"UC", Call<HPUserCharacter>, 0},
    {"LT", Call<HPLineType>, 0},
    {"CA", Call<HPCharSetAlternate>, 0},
    {"CS", Call<HPCharSetStandard>, 0},
    {"DI", Call<HPDirectionAbs>, 0},
    {"DR", Call<HPDirectionRel>, 0},
    {"SA", Call<HPSelectAlternate>, 0},
    {"SS", Call<HPSelectStandard>, 0},
    {"SI", Call<HPSizeAbs>, 0},
    {"SR", Call<HPSizeRel>, 0},
    {"SL", Call<HPSlant>, 0},
    {"SM", Call<HPSymbolMode>, 0},
    {"CP", Call<HPCharacterPlot>, 0},
    {"TL", Call<HPTickLength>, 0},
    {"XT", Call<HPTickX>, 0},
    {"YT", Call<HPTickY>, 0},
    {"LB", Call<HPLabelInstruction>, 0},
    {"PU", Call<HPPenUp>, 0},
    {"PD", Call<HPPenDown>, 0},
    {"PA", Call<HPPlotAbsolute>, 0},
    {"PR", Call<HPPlotRelative>, 0},
};
#undef OUT

// The entry must be an index answered by HPReadMnemonic.
const char *HPMnemonicName(int entry) { return kInstructions[entry].name; }

static int Lookup(int a, int b) {
  // The search runs from the last row backwards, so the pen moves at the end are found first, and
  // of two rows with equal names the later would win.
  for (int i = kHPInstructionCount - 1; i >= 0; --i)
    if (kInstructions[i].name[0] == a && kInstructions[i].name[1] == b) return i;
  return -1;
}

// Polygon mode admits only the moves, the arcs and circles, IN and the output
// instructions.
static bool AllowedInPolygonMode(const char *n) {
  // PM has to be admitted so that the mode can be ended. CT is admitted too, though its handler
  // only drops its value.
  static const char *const allowed[] = {"PA", "PD", "PM", "PR", "PU", "AA", "AR", "CI", "CT", "IN"};
  if (n[0] == 'O') return true;
  for (const char *a : allowed)
    if (n[0] == a[0] && n[1] == a[1]) return true;
  return false;
}

static bool IsLetter(int c) { return c >= 'A' && c <= 'Z'; }
static bool StartsNumber(int c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

int HPReadMnemonic() {
  // Stray numbers before a mnemonic are reported once as error 2: in "12PA" the 1 reports and the
  // 2 is silent. After a broken mnemonic each such character reports error 1 instead.
  bool strayReported = false, afterError = false;
  for (;;) {
    int c = HPGetChar();
    if (!IsLetter(c)) {
      if (StartsNumber(c)) {
        if (afterError) {
          HPError(1);
        } else if (!strayReported) {
          HPError(2);
          strayReported = true;
        }
      }
      continue;
    }
    int d;
    // Spaces, commas and ESC may stand between the two letters, so "P A" reads as PA.
    do d = HPGetChar();
    while (d == ' ' || d == ',' || d == 27);
    if (!IsLetter(d)) {
      HPError(1);
      afterError = true;
      continue;
    }
    int entry = Lookup(c, d);
    if (entry >= 0 && (!HP.polygonMode || AllowedInPolygonMode(kInstructions[entry].name))) return entry;
    // The second letter may begin the real mnemonic, so it is read again: "XPA" reports error 1
    // for XP and then finds PA.
    HPPushBack(d);
    HPError(1);
  }
}

// The loop has no exit of its own. It ends when the input function throws at the end of input, and
// a handler's non-zero answer is reported here as an error.
void HPInstructionLoop(int (*input)()) {
  HPInputFnSet(input);
  HPInitialState();
  for (;;) {
    const HPInstructionT &in = kInstructions[HPReadMnemonic()];
    int r = in.handler(in.arg);
    if (r) HPError(r);
  }
}

static void PointPlotted() { HPSymbolMark(); }

void HPPlotStart(int modelSetting, const uint8_t *penBlock, int penBlockSize) {
  HPPlotterModelSet(HPModelFromSetting(modelSetting));
  HPPointHookSet(PointPlotted);
  HPDrawPlotReset();
  HP = HPStateT{};
  // Clearing the state leaves 0 here, which is itself a possible character, so the field is set to
  // -1.
  HP.pushed = -1;
  HPInitialState();
  HPPenTableInit(penBlock, penBlockSize);
}

void HPPlotEnd(int copies) {
  // The last page goes out when it holds a drawing, or when nothing went out
  // at all (an empty plot still makes its one frame).
  if (HPPlotter.pageContent || HPPlotter.pagesOut == 0) HPPageOut(copies);
}

int HPPlotRun(HPRawReadFn source, int modelSetting, const uint8_t *penBlock, int penBlockSize, int copies) {
  HPChannelInit(source);
  HPPlotStart(modelSetting, penBlock, penBlockSize);
  // The end of input arrives as an exception out of the instruction loop. It is caught here so
  // that the last page can still go out.
  try {
    HPInstructionLoop(HPChannelRead);
  } catch (const InputEndSignal &) {
  }
  HPPlotEnd(copies);
  return HPPlotter.pagesOut;
}
