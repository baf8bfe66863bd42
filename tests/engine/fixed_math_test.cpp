// Fixed-point toolkit against exact 128-bit integer arithmetic and libm, on
// boundary values and a seeded random sweep.
#include "graphics/fixed_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Recomputes the results of the fixed-point routines in a wider or unsigned type, where the
// calculation cannot overflow or wraps by definition, and compares for exact equality except where
// angles are measured against libm. Test inputs begin as plain integers; W packs them into a
// WideT, and WideToInt64 turns wide results back for comparison. RefDivide, built on FloorDiv, is
// the shared model for the signed divides, so the plain, rounded and line-crossing tests all hold
// to one rounding and saturation rule. Random generators are local and have constant seeds, so a
// failing input comes back on the next run and no test depends on another having run.
typedef __int128 i128;

// C++ division truncates toward zero, so the quotient is lowered by one when there is a remainder
// and the signs differ: -7 / 2 truncates to -3 and becomes -4. The divisor must not be 0;
// RefDivide checks that first.
i128 FloorDiv(i128 a, i128 b) {
  i128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Reference for every divide that saturates: floor quotient, or the overflow
// value when the divisor is 0 or the magnitude of the truncated quotient is
// 2^31 or more.
int32_t RefDivide(i128 v, i128 d) {
  if (d == 0) return kWideOverflow;
  // The range test uses the truncated magnitude, before flooring, so the two ends differ subtly.
  // An exact quotient of -2^31 counts as overflow, yet -(2^32 - 1) / 2 has magnitude 2^31 - 1,
  // passes, and then floors to INT32_MIN.
  i128 mag = (v < 0 ? -v : v) / (d < 0 ? -d : d);
  if (mag >= ((i128)1 << 31)) return kWideOverflow;
  return (int32_t)FloorDiv(v, d);
}

WideT W(int64_t v) {
  WideT w;
  WideFromInt64(&w, v);
  return w;
}

// Zero is in the list on purpose: these values also serve as divisors, which exercises the
// divide-by-zero result.
const std::vector<int32_t> kEdges = {0,
                                     1,
                                     -1,
                                     2,
                                     -2,
                                     3,
                                     -3,
                                     7,
                                     -7,
                                     255,
                                     256,
                                     32767,
                                     -32768,
                                     65535,
                                     65536,
                                     1000000,
                                     -1000000,
                                     0x3FFFFFFF,
                                     -0x40000000,
                                     INT32_MAX,
                                     INT32_MIN,
                                     INT32_MAX - 1,
                                     INT32_MIN + 1};

// Values cluster around the 32-bit word boundary and the ends of the 64-bit range, where carries
// and borrows between words occur. The last two, divided by 2, land on INT32_MAX and on the
// floored INT32_MIN.
std::vector<int64_t> WideEdges() {
  std::vector<int64_t> v = {0,
                            1,
                            -1,
                            7,
                            -7,
                            INT64_MAX,
                            INT64_MIN,
                            INT64_MAX - 1,
                            INT64_MIN + 1,
                            (int64_t)1 << 31,
                            -((int64_t)1 << 31),
                            ((int64_t)1 << 32) - 1,
                            (int64_t)1 << 32,
                            -((int64_t)1 << 32),
                            ((int64_t)1 << 62) + 12345,
                            (int64_t)INT32_MAX * 2,
                            (int64_t)INT32_MIN * 2 + 1};
  return v;
}

}  // namespace

// Spells out the expected quotients as literals, so a mistake in RefDivide cannot hide a matching
// mistake in WideDivide. Note that -2^31 / 1 expects overflow although the quotient would fit an
// int32_t.
TEST(FixedMath, WideDivideTableAndOverflow) {
  struct Case {
    int64_t v;
    int32_t d;
    int32_t want;
  } cases[] = {{-7, 2, -4},
               {7, -2, -4},
               {-7, -2, 3},
               {7, 2, 3},
               {6, -2, -3},
               {5, 0, kWideOverflow},
               {-5, 0, kWideOverflow},
               {(int64_t)1 << 31, 1, kWideOverflow},
               {-((int64_t)1 << 31), 1, kWideOverflow},
               {((int64_t)1 << 31) - 1, 1, INT32_MAX},
               {-(((int64_t)1 << 31) - 1), 1, -INT32_MAX},
               {INT64_MIN, -1, kWideOverflow},
               {INT64_MIN, INT32_MIN, kWideOverflow}};
  for (auto &c : cases) {
    WideT w = W(c.v);
    EXPECT_EQ(WideDivide(&w, c.d), c.want) << c.v << " / " << c.d;
  }
}

TEST(FixedMath, WideDivideAgreesWith128BitOnEdgesAndRandom) {
  std::mt19937_64 rng(12345);
  std::vector<int64_t> vs = WideEdges();
  for (int32_t e : kEdges) vs.push_back(e);
  // The arithmetic shift by 0 to 63 spreads the samples over all magnitudes while keeping their
  // sign; unshifted 64-bit values would nearly all overflow the quotient.
  for (int i = 0; i < 3000; ++i) vs.push_back((int64_t)rng() >> (rng() % 64));
  std::vector<int32_t> ds = kEdges;
  for (int i = 0; i < 40; ++i) ds.push_back((int32_t)(rng() >> (32 + rng() % 32)) * ((rng() & 1) ? 1 : -1));
  for (int64_t v : vs) {
    for (int32_t d : ds) {
      // The same w is passed to WideDivideU further down, so this also requires WideDivide to
      // leave its operand unchanged.
      WideT w = W(v);
      ASSERT_EQ(WideDivide(&w, d), RefDivide(v, d)) << v << " / " << d;
      uint32_t ud = (uint32_t)d;
      uint64_t uv = (uint64_t)v;
      // An unsigned quotient fits 32 bits exactly when the high word is below the divisor: 2^32 /
      // 2 fits, while 2^32 / 1 has high word 1 >= 1 and saturates to all ones.
      uint32_t want = (ud == 0 || (uv >> 32) >= ud) ? 0xFFFFFFFFu : (uint32_t)(uv / ud);
      ASSERT_EQ(WideDivideU(&w, ud), want) << uv << " /u " << ud;
    }
  }
}

TEST(FixedMath, WideWordOperations) {
  std::mt19937_64 rng(7);
  std::vector<int64_t> vs = WideEdges();
  for (int i = 0; i < 500; ++i) vs.push_back((int64_t)rng());
  for (int64_t a : vs) {
    for (int k = 0; k < 8; ++k) {
      int64_t b = vs[rng() % vs.size()];
      WideT wa = W(a), wb = W(b), r;
      WideAdd(&r, &wa, &wb);
      // Sums are compared as unsigned because wide arithmetic wraps modulo 2^64, whereas signed
      // overflow in the reference, such as INT64_MAX + 1, would be undefined.
      ASSERT_EQ((uint64_t)WideToInt64(&r), (uint64_t)a + (uint64_t)b);
      WideSubtract(&r, &wa, &wb);
      ASSERT_EQ((uint64_t)WideToInt64(&r), (uint64_t)a - (uint64_t)b);
      // The result may be one of the operands.
      r = wa;
      WideAdd(&r, &r, &wb);
      ASSERT_EQ((uint64_t)WideToInt64(&r), (uint64_t)a + (uint64_t)b);
      int cmp = a < b ? -1 : (a > b ? 1 : 0);
      ASSERT_EQ(WideCompare(&wa, &wb), cmp);
      // WideDiffSign is the sign of the wrapped difference, not the true order that WideCompare
      // gives. For a = INT64_MIN and b = 1 the difference wraps to INT64_MAX, so the sign is 1
      // while the comparison is -1.
      uint64_t diff = (uint64_t)a - (uint64_t)b;
      int sign = diff == 0 ? 0 : ((int64_t)diff < 0 ? -1 : 1);
      ASSERT_EQ(WideDiffSign(&wa, &wb), sign);
    }
    WideT n = W(a);
    WideNegate(&n);
    // INT64_MIN has no positive counterpart and negates to itself.
    ASSERT_EQ((uint64_t)WideToInt64(&n), 0 - (uint64_t)a);
    WideT s = W(a);
    // This is the sign bit, 1 for negative and 0 otherwise, not a three-way result.
    ASSERT_EQ(WideSign(&s), a < 0 ? 1 : 0);
    // Counts of 0 or less leave the value alone and 64 or more clear it; the reference handles
    // both apart because C++ leaves such shifts undefined. Counts 31 to 33 straddle the word
    // boundary. Right shifts bring in zeros even for negative values, and both routines update the
    // operand and return its low word.
    for (int sh : {-3, 0, 1, 13, 31, 32, 33, 63, 64, 70}) {
      WideT r = W(a), l = W(a);
      uint64_t wr = sh >= 64 ? 0 : (sh <= 0 ? (uint64_t)a : (uint64_t)a >> sh);
      uint64_t wl = sh >= 64 ? 0 : (sh <= 0 ? (uint64_t)a : (uint64_t)a << sh);
      ASSERT_EQ(WideShiftRight(&r, sh), (uint32_t)wr);
      ASSERT_EQ((uint64_t)WideToInt64(&r), wr);
      ASSERT_EQ(WideShiftLeft(&l, sh), (uint32_t)wl);
      ASSERT_EQ((uint64_t)WideToInt64(&l), wl);
    }
  }
  for (int32_t a : kEdges) {
    WideT f;
    WideFromLong(&f, a);
    EXPECT_EQ(f.high, a < 0 ? -1 : 0);
    EXPECT_EQ(f.low, (uint32_t)a);
    for (int32_t b : kEdges) {
      WideT m, mu;
      WideMultiply(&m, a, b);
      EXPECT_EQ(WideToInt64(&m), (int64_t)a * b);
      WideMultiplyU(&mu, (uint32_t)a, (uint32_t)b);
      EXPECT_EQ((uint64_t)WideToInt64(&mu), (uint64_t)(uint32_t)a * (uint32_t)b);
    }
  }
}

// Two rounding rules meet here. The divides add half the divisor and floor, so -3 / 2 becomes (-3
// + 1) / 2 = -1, while MulShiftRound rounds the magnitude and restores the sign, giving -2.
TEST(FixedMath, RoundedMultiplyDivides) {
  EXPECT_EQ(MulDivRound(3, 1, 2), 2);
  EXPECT_EQ(MulDivRound(-3, 1, 2), -1);
  EXPECT_EQ(MulShiftRound(3, 1, 1), 2);
  EXPECT_EQ(MulShiftRound(-3, 1, 1), -2);
  std::mt19937 rng(99);
  std::vector<int32_t> vals = kEdges;
  for (int i = 0; i < 60; ++i) vals.push_back((int32_t)rng() >> (rng() % 31));
  for (int32_t a : vals) {
    for (int32_t b : vals) {
      int32_t c = vals[rng() % vals.size()];
      ASSERT_EQ(MulDivRound(a, b, c), RefDivide((i128)a * b + c / 2, c)) << a << "," << b << "," << c;
      ASSERT_EQ(MulDivMillion(a, b), RefDivide((i128)a * b + 500000, 1000000));
      WideT x = W((int64_t)a * b);
      ASSERT_EQ(WideDivRound(&x, c), RefDivide((i128)a * b + c / 2, c));
      int n = (int)(rng() % 31);
      // The rounding term is half of 2^n, not half of the divisor. With a = 1, n = 1, c = 4 the
      // result is (2 + 1) / 4 = 0, where adding c / 2 would give 1.
      i128 h = n >= 1 ? ((i128)1 << (n - 1)) : 0;
      ASSERT_EQ(FixedDivRound(a, n, c), RefDivide((i128)a * ((i128)1 << n) + h, c));
      // MulShiftRound: half away from zero on the magnitude.
      int s = (int)(rng() % 40) - 2;
      i128 p = (i128)a * b;
      int32_t want;
      if (s <= 0) {
        want = (int32_t)(uint32_t)(uint64_t)(int64_t)p;
      } else {
        i128 m = p < 0 ? -p : p;
        m = ((m >> (s - 1)) + 1) >> 1;
        want = (int32_t)(uint32_t)(uint64_t)(int64_t)(p < 0 ? -m : m);
      }
      ASSERT_EQ(MulShiftRound(a, b, s), want) << a << "*" << b << ">>" << s;
    }
    // This division truncates toward zero, unlike the floored ones above: a = -2 gives -1 / 5 = 0,
    // not -1.
    ASSERT_EQ(ScaleTwoFifths(a), (int32_t)(((i128)2 * a + 3) / 5));
  }
}

TEST(FixedMath, SquareRootsAgreeWithExactRoots) {
  std::mt19937_64 rng(3);
  // The floating-point root is only a first guess; the integer loops correct it both ways. Capping
  // r + 1 at 2^32 - 1 keeps its square from wrapping to 0 in 64 bits.
  auto exactRoot = [](uint64_t v) {
    uint64_t r = (uint64_t)std::sqrt((long double)v);
    while (r * r > v) --r;
    while ((r + 1) * (r + 1) <= v && (r + 1) <= 0xFFFFFFFFull) ++r;
    return r;
  };
  std::vector<uint64_t> vs = {0,
                              1,
                              2,
                              3,
                              4,
                              15,
                              16,
                              17,
                              0xFFFFFFFFull,
                              0x100000000ull,
                              (uint64_t)INT64_MAX,
                              (uint64_t)INT64_MAX - 1,
                              0xFFFFFFFE00000001ull,
                              4611686014132420609ull};
  // Shifting by at least one keeps the samples within INT64_MAX, so they all reach WideSqrt as
  // well as LongSqrt.
  for (int i = 0; i < 5000; ++i) vs.push_back(rng() >> (1 + rng() % 63));
  for (uint64_t v : vs) {
    if (v <= (uint64_t)INT64_MAX) {
      WideT w = W((int64_t)v);
      ASSERT_EQ(WideSqrt(&w), exactRoot(v)) << v;
    }
    uint32_t v32 = (uint32_t)v;
    ASSERT_EQ(LongSqrt(v32), exactRoot(v32)) << v32;
  }
  for (int32_t a : kEdges)
    for (int32_t b : kEdges) {
      // Two squares of INT32_MIN sum to 2^63, which fits only unsigned. A root above INT32_MAX
      // must saturate, as already happens for INT32_MIN paired with 0.
      uint64_t sum = (uint64_t)((int64_t)a * a) + (uint64_t)((int64_t)b * b);
      uint64_t r = exactRoot(sum);
      EXPECT_EQ(Hypot(a, b), r > 0x7FFFFFFF ? kWideOverflow : (int)r) << a << "," << b;
    }
}

TEST(FixedMath, SmallIntegerHelpers) {
  // The width is the smallest two's complement field that holds the value, sign bit included.
  // Hence 4 needs 4 bits, -4 would need 3, and -2^30 fits in 31 where 2^30 needs 32.
  struct Case {
    int v, width;
  } widths[] = {{0, 1},          {-1, 1},           {1, 2},           {2, 3},           {3, 3},
                {4, 4},          {-2, 2},           {-3, 3},          {0x40000000, 32}, {INT32_MAX, 32},
                {INT32_MIN, 32}, {-0x40000001, 32}, {-0x40000000, 31}};
  for (auto &c : widths) EXPECT_EQ(SignedBitWidth(c.v), c.width) << c.v;
  EXPECT_EQ(IntAbs(-5), 5);
  EXPECT_EQ(IntAbs(INT32_MIN), INT32_MIN);  // no trap on the one value without a positive twin
  EXPECT_EQ(IntMax(-3, 2), 2);
  EXPECT_EQ(IntMin(-3, 2), -3);
}

TEST(FixedMath, LineCrossing) {
  EXPECT_EQ(LineCrossing(5, 3, 9, 3, 100), 5);
  EXPECT_EQ(LineCrossing(5, 3, 9, 11, 3), 5);
  EXPECT_EQ(LineCrossing(5, 3, 9, 11, 11), 9);
  std::mt19937 rng(11);
  for (int i = 0; i < 20000; ++i) {
    int x0 = (int)(rng() % 200001) - 100000, x1 = (int)(rng() % 200001) - 100000;
    int y0 = (int)(rng() % 200001) - 100000, y1 = (int)(rng() % 200001) - 100000;
    int y = (int)(rng() % 200001) - 100000;
    // A horizontal line would make the reference divide by zero and saturate, whereas LineCrossing
    // is expected to return x0, as the first check above shows.
    if (y0 == y1) continue;
    // Both endpoints are put over the common divisor y0 - y1, plus half of it for rounding. For
    // (5,3), (9,11) and y = 3 this is (27 - 55 - 12 - 4) / -8 = 5.5, floored to 5. Since y may lie
    // far outside the segment, steep extrapolation can saturate.
    i128 num = (i128)y0 * x1 - (i128)y1 * x0 + (i128)y * (x0 - x1) + (y0 - y1) / 2;
    ASSERT_EQ(LineCrossing(x0, y0, x1, y1, y), RefDivide(num, (i128)y0 - y1));
  }
  // Extremes give the saturation value instead of undefined arithmetic.
  EXPECT_EQ(LineCrossing(INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, 0), kWideOverflow);
}

TEST(FixedMath, QuarterSineTableMatchesLibm) {
  // Index i counts half degrees, so 0 to 180 inclusive covers 0 to 90 degrees, with 32767 standing
  // for a sine of 1.
  for (int i = 0; i <= 180; ++i)
    EXPECT_EQ(QuarterSineTable[i], (uint16_t)std::lround(32767.0 * std::sin(i * M_PI / 360.0))) << i;
}

TEST(FixedMath, ArcTangentKnownAnglesAndLibm) {
  // Angles are tenths of a degree, counter-clockwise from the positive x axis. A direction just
  // below that axis gives 3600 rather than wrapping to 0, and the short vector (1, 1) gives 900
  // where (100, 100) gives 450.
  struct Case {
    int x, y, t;
  } cases[] = {{1, 0, 0},        {0, 1, 900},     {-1, 0, 1800},   {0, -1, 2700},
               {1000, -1, 3600}, {100, 100, 450}, {866, 500, 300}, {1, 1, 900}};
  for (auto &c : cases) EXPECT_EQ(Atan2Tenths(c.x, c.y), c.t) << c.x << "," << c.y;
  // The zero vector has a defined angle and no division by zero.
  EXPECT_EQ(AtanQuadrant(0, 0), 0);
  EXPECT_EQ(Atan2Tenths(0, 0), 0);
  EXPECT_GE(Atan2Tenths(INT32_MIN, INT32_MIN), 1800);
  // Long vectors: the table has half-degree steps and the search takes the
  // step below the sine, so the angle lies within one step (plus the
  // rounding of the table) of libm's.  Near the y axis the sine is flat and
  // the floored length (at least 8192 after scaling) moves it by up to about
  // 1e-4, which is up to a degree there.
  std::mt19937 rng(5);
  for (int i = 0; i < 20000; ++i) {
    int x = (int)(rng() % 2000001) - 1000000, y = (int)(rng() % 2000001) - 1000000;
    // Short vectors are too coarse for the tolerances below.
    if (std::hypot((double)x, (double)y) < 2000) continue;
    double want = std::atan2((double)y, (double)x) * 1800.0 / M_PI;
    if (want < 0) want += 3600.0;
    int got = Atan2Tenths(x, y);
    ASSERT_GE(got, 0);
    ASSERT_LE(got, 3600);
    double diff = std::fabs(got - want);
    // Measures the shorter way round the circle, so 3600 against 0.5 counts as 0.5 apart, not
    // 3599.5.
    if (diff > 1800) diff = 3600 - diff;
    // Folds the angle to its distance from the x axis, 0 to 900. Within 10 degrees of the y axis
    // the looser limit applies: 2650 folds to 850 and may be off by 15 tenths, while 1000 folds to
    // 800 and is held to 6.
    double q = std::fmod(want, 1800.0);
    if (q > 900) q = 1800 - q;
    ASSERT_LE(diff, q <= 800 ? 6.0 : 15.0) << x << "," << y << " got " << got << " want " << want;
    // Half-degree steps mean that results are multiples of 5 tenths.
    ASSERT_EQ(got % 5, 0);
  }
}
