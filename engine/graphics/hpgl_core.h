// The HPGL interpreter's core: the plotter state, the character and number
// readers, the HP-GL errors with the input mask, the coordinate systems
// (plotter units, P1 and P2, user scaling, window, rotation), pens and the
// output instructions.
//
// Units: plotter units are integers, 40 to the millimetre.  User values are
// fixed point with four decimals: i * 10000 + f, the fraction 0..9999 always
// below the integer part (-1.25 is -2 and 7500, held as -12500).
#pragma once
#include <cstdint>

inline constexpr int kHPUnit = 10000;  // one user unit in fixed point

enum HPStatusBit : int {
  HPStatusPenDown = 1,
  HPStatusP1P2 = 2,
  HPStatusInit = 8,
  HPStatusReady = 16,
  HPStatusError = 32,
};

struct HPPen {
  uint8_t r, g, b;  // percent
};
inline constexpr int kHPPenSlots = 258;  // pens 0..256 and the scratch pen 257

struct HPStateT {
  int x, y;    // plotter position
  int ux, uy;  // user position, fixed point
  bool unknown;
  bool penDown;
  bool relative;
  int p1x, p1y, p2x, p2y;
  bool scaling;
  int xmin, xmax, ymin, ymax;  // whole user units
  int64_t scaleX, scaleY;      // plotter units per user unit, << 29 / 10000
  int wx0, wy0, wx1, wy1;      // window
  bool rotated;
  int status;
  int maskE, maskS, maskP;
  int lastError;
  int32_t groupCount;
  HPPen pens[kHPPenSlots];
  int pen;  // current pen index
  int bank;
  bool polygonMode;
  int pushed;  // character kept by HPPushBack, -1 none
};
extern HPStateT HP;

// Input function of the reader (the channel, or a test's source).
typedef int (*HPInputFn)();
void HPInputFnSet(HPInputFn fn);
int HPRawChar();  // next byte from the input function (or the pushed-back one)
int HPGetChar();  // next printable or ESC; letters upper-cased
int HPGetNonBlank();
void HPPushBack(int c);

struct HPNumber {
  int16_t i;
  uint16_t f;
};
inline int32_t HPFixed(HPNumber n) { return int32_t(n.i) * kHPUnit + n.f; }
int HPReadNumber(HPNumber *out);
int HPReadParams(HPNumber *out, int min, int max);
void HPSkipNumbers();

void HPError(int n);

// Conversions.
void HPScaleCompute();
void HPUserToPlotter(int32_t ux, int32_t uy, int *px, int *py);
void HPUserVectorToPlotter(int32_t ux, int32_t uy, int *px, int *py);
void HPPlotterToUser(int px, int py, int32_t *ux, int32_t *uy);
// Integer part of a user value (floor).
inline int HPWhole(int32_t v) { return v >= 0 ? v / kHPUnit : -((-v + kHPUnit - 1) / kHPUnit); }
// Answer text of a user value: up to four decimals, trailing zeros dropped.
void HPFormatUser(int32_t v, char *out);

// Pens.
void HPPenTableInit(const uint8_t *penBlock, int blockSize);
void HPSelectPen(int index);
void HPSetPenColour(int index, int r, int g, int b);
void HPBackgroundRefill();

// Defaults of the model.
void HPDefaultP1P2(int *p1x, int *p1y, int *p2x, int *p2y);
int HPPlotWidth();  // turned when rotated
int HPPlotHeight();

// Instruction handlers of this module; each answers an HP-GL error number.
int HPInputMask();
int HPOutputInstruction(int mnemonic);  // OA OB OC ... by its two letters
int HPSelectPenInstruction();
int HPPenColourInstruction();
int HPGroupCount();

inline constexpr int HPMnemonic(char a, char b) { return (a << 8) | b; }
