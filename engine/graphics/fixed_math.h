// Integer and fixed-point toolkit of the graphics half of the engine: rounded
// multiply-divides, 64-bit intermediates held as two 32-bit words, integer
// square roots and an arc tangent in tenths of a degree.
#pragma once
#include <cstdint>

// A 64-bit signed two's complement value as two words, high word first.  The
// Wide operations take pointers to such pairs; a result may be an operand.
struct WideT {
  int32_t high;
  uint32_t low;
};

// The quotient that every divide gives for a zero divisor or a quotient that
// does not fit 32 bits, whatever the sign.
constexpr int32_t kWideOverflow = 0x7FFFFFFF;

// round(32767 * sin(i/2 degrees)) for i = 0..180; also read by the font code.
extern const uint16_t QuarterSineTable[181];

int IntAbs(int v);
int IntMax(int a, int b);
int IntMin(int a, int b);
int SignedBitWidth(int v);

int MulDivRound(int a, int b, int c);
int WideDivRound(const WideT *x, int c);
int MulDivMillion(int a, int b);
int ScaleTwoFifths(int v);
int FixedDivRound(int a, int n, int c);
int WideDiffSign(const WideT *a, const WideT *b);
int Hypot(int a, int b);
int MulShiftRound(int a, int b, int n);
int LineCrossing(int x0, int y0, int x1, int y1, int y);
int Atan2Tenths(int x, int y);
int AtanQuadrant(int x, int y);

void WideAdd(WideT *dst, const WideT *a, const WideT *b);
void WideSubtract(WideT *dst, const WideT *a, const WideT *b);
uint32_t WideShiftRight(WideT *v, int n);
uint32_t WideShiftLeft(WideT *v, int n);
void WideNegate(WideT *v);
int WideSign(const WideT *v);
void WideFromLong(WideT *dst, int32_t a);
void WideMultiply(WideT *dst, int32_t a, int32_t b);
void WideMultiplyU(WideT *dst, uint32_t a, uint32_t b);
int32_t WideDivide(const WideT *v, int32_t d);
uint32_t WideDivideU(const WideT *v, uint32_t d);
int WideCompare(const WideT *a, const WideT *b);
uint32_t WideSqrt(const WideT *v);
uint32_t LongSqrt(uint32_t v);

// 16.16 fixed point: the whole part in the high 16 bits, the fraction in the
// low 16.
constexpr int32_t kFixedOne = 65536;
constexpr int32_t IntToFixed(int v) { return (int32_t)((uint32_t)v << 16); }
// The nearest whole number, halves rounded up.
constexpr int32_t FixedRound(int32_t v) { return (int32_t)(((int64_t)v + kFixedOne / 2) >> 16); }
// v times the 16.16 factor f, floored to a whole number.
constexpr int64_t FixedScale(int64_t v, int64_t f) { return (v * f) >> 16; }

// The smallest 16.16 value q with q * b >= a * 65536; 0 when a or b is 0 or
// below.  64-bit inside: a 16K page at factor 4 has widths beyond 32767.
inline int64_t FixedRatioCeil(int64_t a, int64_t b) { return b <= 0 || a <= 0 ? 0 : (a * kFixedOne + b - 1) / b; }

// Conversions between the word pair and the machine's 64-bit integer.
inline int64_t WideToInt64(const WideT *v) { return (int64_t)(((uint64_t)(uint32_t)v->high << 32) | v->low); }
inline void WideFromInt64(WideT *dst, int64_t v) {
  dst->high = (int32_t)(uint32_t)((uint64_t)v >> 32);
  dst->low = (uint32_t)(uint64_t)v;
}
