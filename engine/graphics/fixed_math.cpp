// Integer toolkit of the graphics code.  Wide values travel as word pairs
// between modules, as the record layouts and the transforms expect; inside a
// routine they are worked on as machine 64-bit integers, with every signed
// operation that could overflow done on unsigned words (two's complement wrap,
// as the word-pair arithmetic of the original form behaves).
#include "graphics/fixed_math.h"

const uint16_t QuarterSineTable[181] = {
    0,     286,   572,   858,   1144,  1429,  1715,  2000,  2286,  2571,  2856,  3141,  3425,  3709,  3993,  4277,
    4560,  4843,  5126,  5408,  5690,  5971,  6252,  6533,  6813,  7092,  7371,  7649,  7927,  8204,  8481,  8757,
    9032,  9306,  9580,  9853,  10126, 10397, 10668, 10938, 11207, 11475, 11743, 12009, 12275, 12539, 12803, 13066,
    13328, 13588, 13848, 14107, 14364, 14621, 14876, 15130, 15383, 15635, 15886, 16135, 16383, 16631, 16876, 17121,
    17364, 17606, 17846, 18085, 18323, 18559, 18794, 19028, 19260, 19491, 19720, 19947, 20173, 20398, 20621, 20842,
    21062, 21280, 21497, 21712, 21925, 22137, 22347, 22555, 22762, 22967, 23170, 23371, 23571, 23768, 23964, 24158,
    24351, 24541, 24730, 24916, 25101, 25284, 25465, 25644, 25821, 25996, 26169, 26340, 26509, 26676, 26841, 27004,
    27165, 27324, 27481, 27635, 27788, 27938, 28087, 28233, 28377, 28519, 28659, 28796, 28932, 29065, 29196, 29324,
    29451, 29575, 29697, 29817, 29934, 30049, 30162, 30273, 30381, 30487, 30591, 30692, 30791, 30888, 30982, 31074,
    31163, 31250, 31335, 31418, 31498, 31575, 31650, 31723, 31794, 31862, 31927, 31990, 32051, 32109, 32165, 32218,
    32269, 32318, 32364, 32407, 32448, 32487, 32523, 32556, 32587, 32616, 32642, 32666, 32687, 32706, 32722, 32736,
    32747, 32756, 32762, 32766, 32767,
};

int IntAbs(int v) { return v < 0 ? (int)(0u - (unsigned)v) : v; }
int IntMax(int a, int b) { return a > b ? a : b; }
int IntMin(int a, int b) { return a < b ? a : b; }

int SignedBitWidth(int v) {
  uint32_t u = v < 0 ? ~(uint32_t)v : (uint32_t)v;
  if (u == 0) return 1;
  int pos = 31 - __builtin_clz(u);
  return pos + 2;
}

void WideAdd(WideT *dst, const WideT *a, const WideT *b) {
  uint32_t low = a->low + b->low;
  uint32_t carry = low < a->low ? 1u : 0u;
  dst->high = (int32_t)((uint32_t)a->high + (uint32_t)b->high + carry);
  dst->low = low;
}

void WideSubtract(WideT *dst, const WideT *a, const WideT *b) {
  uint32_t borrow = a->low < b->low ? 1u : 0u;
  uint32_t low = a->low - b->low;
  dst->high = (int32_t)((uint32_t)a->high - (uint32_t)b->high - borrow);
  dst->low = low;
}

static uint64_t WideBits(const WideT *v) { return ((uint64_t)(uint32_t)v->high << 32) | v->low; }
static void WideSetBits(WideT *v, uint64_t bits) {
  v->high = (int32_t)(uint32_t)(bits >> 32);
  v->low = (uint32_t)bits;
}

uint32_t WideShiftRight(WideT *v, int n) {
  if (n >= 64)
    WideSetBits(v, 0);
  else if (n > 0)
    WideSetBits(v, WideBits(v) >> n);
  return v->low;
}

uint32_t WideShiftLeft(WideT *v, int n) {
  if (n >= 64)
    WideSetBits(v, 0);
  else if (n > 0)
    WideSetBits(v, WideBits(v) << n);
  return v->low;
}

void WideNegate(WideT *v) { WideSetBits(v, 0 - WideBits(v)); }
int WideSign(const WideT *v) { return v->high < 0 ? 1 : 0; }
void WideFromLong(WideT *dst, int32_t a) { WideFromInt64(dst, (int64_t)a); }
void WideMultiply(WideT *dst, int32_t a, int32_t b) { WideFromInt64(dst, (int64_t)a * (int64_t)b); }
void WideMultiplyU(WideT *dst, uint32_t a, uint32_t b) { WideSetBits(dst, (uint64_t)a * (uint64_t)b); }

// Unsigned magnitude divide shared by the four sign branches: q = m / d with
// the overflow tests of the word form (high word not below d, or bit 31 of
// the quotient set).  Answers false on overflow.
static bool MagnitudeDivide(uint64_t m, uint32_t d, uint32_t *q, bool *remainder) {
  if ((uint32_t)(m >> 32) >= d) return false;
  uint64_t quotient = m / d;
  if (quotient & 0x80000000u) return false;
  *q = (uint32_t)quotient;
  *remainder = (m % d) != 0;
  return true;
}

int32_t WideDivide(const WideT *v, int32_t d) {
  if (d == 0) return kWideOverflow;
  uint64_t bits = WideBits(v);
  bool vneg = v->high < 0;
  uint64_t m = vneg ? 0 - bits : bits;
  uint32_t dm = d < 0 ? 0u - (uint32_t)d : (uint32_t)d;
  uint32_t q;
  bool rem;
  if (!MagnitudeDivide(m, dm, &q, &rem)) return kWideOverflow;
  if (vneg == (d < 0)) return (int32_t)q;
  // Signs differ: the floor lies one below the negated truncation when the
  // division leaves a remainder.
  return rem ? (int32_t)(0u - q - 1u) : (int32_t)(0u - q);
}

uint32_t WideDivideU(const WideT *v, uint32_t d) {
  if (d == 0 || (uint32_t)v->high >= d) return 0xFFFFFFFFu;
  return (uint32_t)(WideBits(v) / d);
}

int WideCompare(const WideT *a, const WideT *b) {
  if (a->high != b->high) return a->high < b->high ? -1 : 1;
  if (a->low != b->low) return a->low < b->low ? -1 : 1;
  return 0;
}

int WideDiffSign(const WideT *a, const WideT *b) {
  WideT diff;
  WideSubtract(&diff, a, b);
  if (diff.high > 0 || (diff.high == 0 && diff.low != 0)) return 1;
  if (diff.high < 0) return -1;
  return 0;
}

// Bit-by-bit square root: the trial value accumulates the square of the root
// found so far, so the radicand itself is never modified.  The 64-bit form
// works on the unsigned value, which covers every non-negative WideT and the
// sums of two squares of Hypot.
static uint64_t RootBits(uint64_t v, uint64_t bit) {
  uint64_t root = 0, trial = 0;
  while (bit != 0) {
    uint64_t previous = trial;
    trial = trial + root + bit;
    root >>= 1;
    if (v >= trial)
      root += bit;
    else
      trial = previous;
    bit >>= 2;
  }
  return root;
}

uint32_t WideSqrt(const WideT *v) { return (uint32_t)RootBits(WideBits(v), (uint64_t)1 << 62); }
uint32_t LongSqrt(uint32_t v) { return (uint32_t)RootBits(v, (uint64_t)1 << 30); }

// Quotient of a 128-bit-safe numerator: out-of-range numerators or divisors
// count as overflow, like every other divide here.
static int DivideExact(__int128 num, __int128 den) {
  if (den == 0 || den > INT32_MAX || den < INT32_MIN) return kWideOverflow;
  if (num > INT64_MAX || num < INT64_MIN) return kWideOverflow;
  WideT w;
  WideFromInt64(&w, (int64_t)num);
  return WideDivide(&w, (int32_t)den);
}

int MulDivRound(int a, int b, int c) { return DivideExact((__int128)a * b + c / 2, c); }

int WideDivRound(const WideT *x, int c) { return DivideExact((__int128)WideToInt64(x) + c / 2, c); }

int MulDivMillion(int a, int b) { return DivideExact((__int128)a * b + 500000, 1000000); }

int ScaleTwoFifths(int v) { return (int)((2 * (int64_t)v + 3) / 5); }

int FixedDivRound(int a, int n, int c) {
  if (n < 0) n = 0;
  if (n > 30) n = 30;
  int64_t h = n >= 1 ? (int64_t)1 << (n - 1) : 0;
  return DivideExact((__int128)a * ((int64_t)1 << n) + h, c);
}

int Hypot(int a, int b) {
  uint64_t sum = (uint64_t)((int64_t)a * a) + (uint64_t)((int64_t)b * b);
  uint64_t root = RootBits(sum, (uint64_t)1 << 62);
  return root > 0x7FFFFFFFu ? kWideOverflow : (int)root;
}

int MulShiftRound(int a, int b, int n) {
  int64_t product = (int64_t)a * b;
  if (n <= 0) return (int)(uint32_t)(uint64_t)product;
  uint64_t m = product < 0 ? 0 - (uint64_t)product : (uint64_t)product;
  m = n - 1 >= 64 ? 0 : m >> (n - 1);
  m = (m + 1) >> 1;
  return (int)(uint32_t)(product < 0 ? 0 - m : m);
}

int LineCrossing(int x0, int y0, int x1, int y1, int y) {
  if (y0 == y1) return x0;
  __int128 dy = (__int128)y0 - y1;
  __int128 num = (__int128)y0 * x1 - (__int128)y1 * x0 + (__int128)y * ((__int128)x0 - x1);
  // trunc(dy / 2): C++ division truncates toward zero.
  num += dy / 2;
  return DivideExact(num, dy);
}

// First-quadrant angle on magnitudes: the sine of the angle, y / length, is
// looked up in the half-degree sine table.
static int QuadrantAngle(uint32_t x, uint32_t y) {
  while (x > 16383 || y > 16383) {
    x >>= 1;
    y >>= 1;
  }
  uint32_t r = LongSqrt(x * x + y * y) & 0xFFFF;
  // The zero vector has no direction; it answers angle 0.
  if (r == 0) return 0;
  uint32_t s = (r / 2 + 32767u * y) / r;
  uint32_t base = 0, count = 181;
  while (count > 1) {
    uint32_t half = count / 2;
    if (QuarterSineTable[base + half] <= s) {
      base += half;
      count -= half;
    } else {
      count = half;
    }
  }
  return (int)(5 * base);
}

static uint32_t Magnitude(int v) { return v < 0 ? 0u - (uint32_t)v : (uint32_t)v; }

int AtanQuadrant(int x, int y) { return QuadrantAngle(Magnitude(x), Magnitude(y)); }

int Atan2Tenths(int x, int y) {
  int q = QuadrantAngle(Magnitude(x), Magnitude(y));
  if (x >= 0) return y >= 0 ? q : 3600 - q;
  return y >= 0 ? 1800 - q : 1800 + q;
}
