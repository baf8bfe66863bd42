// Curve look-up, curve inverse, the log table and gamma against floating point.
#include "device/lut_math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "support/gamma_reference.h"

namespace {

TEST(LogTable, WithinOneUnitOfTheFormula) {
  EXPECT_EQ(LogTable[0], 65535);
  EXPECT_EQ(LogTable[255], 0);
  for (int i = 0; i < 256; ++i) {
    double ref = -std::log2((255.0 + i) / 510.0) * 65535.0;
    EXPECT_LE(std::fabs(ref - LogTable[i]), 1.0) << "entry " << i;
  }
}

TEST(CurveLookup, InterpolatesBetweenEntries) {
  uint16_t curve[256];
  for (int i = 0; i < 256; ++i) curve[i] = uint16_t(1000 + 3 * i * i / 2);
  EXPECT_EQ(CurveLookup(curve, 65535), curve[255]);
  EXPECT_EQ(CurveLookup(curve, 0), curve[0]);
  EXPECT_EQ(CurveLookup(curve, 257 * 7), curve[7]);
  EXPECT_EQ(CurveLookup(curve, 128), curve[0] + ((curve[1] - curve[0]) * 128 + 128) / 257);
  // A falling step truncates toward zero.
  uint16_t fall[256];
  for (int i = 0; i < 256; ++i) fall[i] = uint16_t(65535 - 200 * i);
  EXPECT_EQ(CurveLookup(fall, 257 * 3 + 100), fall[3] + (-200 * 100 + 128) / 257);
  EXPECT_EQ(CurveLookup(nullptr, 12345), 12345);
}

TEST(CurveInverse, UndoesAFallingCurve) {
  uint16_t curve[256];
  for (int i = 0; i < 256; ++i) curve[i] = uint16_t(60000 - 230 * i);
  EXPECT_EQ(CurveInverse(curve, 60000), 0);
  EXPECT_EQ(CurveInverse(curve, 65535), 0);
  EXPECT_EQ(CurveInverse(curve, curve[255]), 65535);
  EXPECT_EQ(CurveInverse(curve, 0), 65535);
  for (int x = 100; x < 65535; x += 977) {
    int v = CurveLookup(curve, x);
    EXPECT_NEAR(CurveInverse(curve, v), x, 2) << x;
  }
}

TEST(CurveInverse, FlatOrRisingStepsDoNotDivideByZero) {
  // A damaged curve: flat in the middle, rising after it.
  uint16_t curve[256];
  for (int i = 0; i < 256; ++i) curve[i] = uint16_t(i < 100 ? 50000 - 100 * i : i < 150 ? 40000 : 30000 - 10 * i);
  curve[255] = 100;
  for (int v = 101; v < 50000; v += 313) {
    int x = CurveInverse(curve, v);
    EXPECT_GE(x, 0);
    EXPECT_LE(x, 65535);
  }
}

TEST(GammaPoint, HalfSquaredIsAQuarter) {
  EXPECT_NEAR(GammaPoint(0x8000, 512), 0x4000, 2);
  EXPECT_EQ(GammaPoint(0, 700), 0);
  EXPECT_EQ(GammaPoint(4321, 256), 4321);
  EXPECT_NEAR(GammaPoint(0x4000, 128), 0x8000, 2);  // square root of a quarter
}

TEST(GammaTable, GammaOneIsTheIdentity) {
  uint16_t t[256];
  GammaTable(t, 256);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(t[i], i * 257);
}

// The table against 65535 * (i / 255) ^ (g / 256), g = 65536 / gamma as the
// builder quantises it, over every table gamma a job can ask for (twice its
// gamma of 17..4095 without a calibration record).  The 16-bit log table
// limits precision: an error of up to one unit in the logarithm is multiplied
// by the exponent, so the bound is two units plus two per unit of exponent.
TEST(GammaTable, AgreesWithFloatingPoint) {
  uint16_t t[256];
  int worstGamma = 0;
  double worst = 0;
  for (int gamma = 1; gamma <= 2 * GammaMax; ++gamma) {
    GammaTable(t, gamma);
    double e = (65536 / gamma) / 256.0;
    EXPECT_EQ(t[0], 0);
    for (int i = 0; i < 256; ++i) {
      double ref = 65535.0 * std::pow(i / 255.0, e);
      double excess = std::fabs(ref - t[i]) - (2 + 2 * e);
      if (excess > worst) worst = excess, worstGamma = gamma;
    }
  }
  EXPECT_LE(worst, 0.0) << "gamma " << worstGamma;
}

// Entry for entry the table of the log formula, over the whole range of
// table gammas: up to 8190 without a record, and up to 4095 x 256 against a
// record's reference gamma of 1.
TEST(GammaTable, EqualsTheLogFormulaForEveryTableGamma) {
  std::vector<int> gammas;
  for (int a = 1; a <= 8190; ++a) gammas.push_back(a);
  for (int a = 8191; a <= 4095 * 256; a += 997) gammas.push_back(a);
  gammas.push_back(4095 * 256);
  for (int a : gammas) {
    uint16_t t[256];
    GammaTable(t, a);
    const auto want = testsupport::GammaTableFromFormula(a);
    ASSERT_TRUE(std::equal(t, t + 256, want.begin())) << "table gamma " << a;
  }
  // Grey 1 at the job's highest gamma without a record: 8190 gives 215.
  uint16_t t[256];
  GammaTable(t, 8190);
  EXPECT_EQ(t[1] >> 8, 215);
}

// A gamma of 0 or below never reaches a division: it builds as 1, the
// darkest table, (i / 255) ^ 256.
TEST(GammaTable, NoGammaDividesByZero) {
  uint16_t zero[256], negative[256], one[256];
  GammaTable(zero, 0);
  GammaTable(negative, -300);
  GammaTable(one, 1);
  const auto want = testsupport::GammaTableFromFormula(1);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(zero[i], one[i]);
    EXPECT_EQ(negative[i], one[i]);
    EXPECT_EQ(one[i], want[size_t(i)]);
  }
  EXPECT_EQ(one[200], 0);
  EXPECT_NEAR(one[254], 65535 * std::pow(254.0 / 255, 256), 300);
}

// The one builder of a pass's colour table: the job's gamma against the
// device's reference gamma, then the curve, applied to whatever the table
// holds (a palette here), checked against the log formula; a table without
// gamma or curve is left alone.
TEST(GammaCurveApply, GammaThenCurveOverThePalette) {
  std::array<int, 256> curveModel{};
  uint16_t curve[256];
  for (int i = 0; i < 256; ++i) curve[i] = uint16_t(curveModel[size_t(i)] = 65535 - i * 200);
  struct Case {
    int gamma, reference;
    bool curve;
    int tableGamma;  // 0: no gamma table
  } cases[] = {
      {128, 0, false, 0},  {128, 128, true, 0}, {256, 0, false, 512}, {256, -5, true, 512},      {300, 100, true, 768},
      {300, 300, true, 0}, {16, 100, true, 0},  {4096, 0, true, 0},   {4095, 1, false, 1048320}, {17, 2559, true, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.gamma) + " against " + std::to_string(c.reference));
    uint16_t table[256], before[256];
    for (int i = 0; i < 256; ++i) before[i] = table[i] = uint16_t((i * 7919) & 0xFFFF);  // a palette
    const bool made = GammaCurveApply(c.gamma, c.reference, c.curve ? curve : nullptr, table);
    EXPECT_EQ(made, c.curve || c.tableGamma != 0);
    EXPECT_EQ(testsupport::TableGamma(c.gamma, c.reference), c.tableGamma);  // the case table agrees with the model
    std::array<uint16_t, 256> gamma{};
    if (c.tableGamma) gamma = testsupport::GammaTableFromFormula(c.tableGamma);
    int wrong = 0;
    for (int i = 0; i < 256; ++i) {
      int64_t want = before[i];
      if (c.tableGamma) {
        std::array<int, 256> g{};
        std::copy(gamma.begin(), gamma.end(), g.begin());
        want = testsupport::GammaLookup(g, want);
      }
      if (c.curve) want = testsupport::GammaLookup(curveModel, want);
      wrong += table[i] != want;
    }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
