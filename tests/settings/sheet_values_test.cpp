// The value rules of the settings sheet: paper sizes, the resolution a mask
// allows, balance rescaling, typed gamma and percentages, generator names.
#include "sheet_values.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace {

TEST(PaperSizes, TableWithIsoB5AndOrientation) {
  struct Case {
    int index, units;
    double width, height;
  };
  // Sizes as published: slides and US papers in inches, A4 and ISO B5 in mm.
  const Case table[] = {{0, 0, 11.0, 7.33}, {1, 0, 10.14, 6.75}, {2, 0, 8.89, 5.96}, {3, 0, 11.25, 7.5},
                        {4, 0, 11.0, 8.5},  {5, 0, 14.0, 8.5},   {6, 1, 297, 210},   {7, 1, 257, 182}};
  for (const Case &c : table) {
    const PaperSize *p = PaperSizeOf(c.index);
    ASSERT_TRUE(p) << c.index;
    EXPECT_EQ(p->units, c.units) << c.index;
    EXPECT_DOUBLE_EQ(p->width, c.width) << c.index;
    EXPECT_DOUBLE_EQ(p->height, c.height) << c.index;
  }
  EXPECT_EQ(PaperSizeOf(kPaperCustom), nullptr);
  EXPECT_EQ(PaperSizeOf(-1), nullptr);
  EXPECT_EQ(PaperSizeOf(9), nullptr);

  double w = 297, h = 210;
  OrientPaper(1, w, h);  // portrait: the smaller side across
  EXPECT_EQ(w, 210);
  EXPECT_EQ(h, 297);
  OrientPaper(1, w, h);
  EXPECT_EQ(w, 210);
  OrientPaper(0, w, h);  // landscape
  EXPECT_EQ(w, 297);
  EXPECT_EQ(h, 210);
}

// Every stored size shown and stored again comes back unchanged: a truncating
// conversion changes about one in twenty of them (7.33 x 100 is 732.99...).
TEST(PaperSizes, ShownAndStoredAgainIsUnchanged) {
  int changed = 0;
  for (int units : {0, 1})
    for (int v = 0; v <= 50000; ++v) changed += PaperSideToRecord(PaperSideFromRecord(v, units), units) != v;
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(PaperSideToRecord(7.33, 0), 733);
  EXPECT_EQ(PaperSideToRecord(10.14, 0), 1014);
  EXPECT_EQ(PaperSideToRecord(182.6, 1), 183);
}

TEST(Resolution, FallsBackToOneTheMaskHolds) {
  struct Case {
    int asked, mask, expected;
  };
  const Case table[] = {
      {1, 0b0011, 1}, {2, 0b0011, 1},                                              // not in the mask: 4K when it has it
      {2, 0b0001, 0},                                                              // a 2K-only table never yields 4K
      {0, 0b1100, 2}, {3, 0b0101, 0},                                              // lowest held when there is no 4K
      {3, 0b1111, 3}, {0, 0b0001, 0}, {-1, 0b0010, 1}, {7, 0b0100, 2}, {2, 0, 2},  // nothing held: unchanged
      {1, 255, 1},
  };
  for (const Case &c : table) EXPECT_EQ(ResolutionInMask(c.asked, c.mask), c.expected) << c.asked << " " << c.mask;
}

TEST(Balance, BrightnessRescalesAndClamps) {
  EXPECT_EQ(BrightnessOf(10000, 10000, 10000), 10000);
  int r = 10000, g = 10000, b = 10000;
  RescaleBalance(r, g, b, 20000);
  EXPECT_EQ(r, 20000);
  EXPECT_EQ(g, 20000);
  EXPECT_EQ(b, 20000);
  r = 40000, g = 10000, b = 10000;  // brightness 19000
  RescaleBalance(r, g, b, 40000);
  EXPECT_EQ(r, 40000);  // clamped
  EXPECT_EQ(g, 10000 * 40000 / 19000);
  EXPECT_EQ(b, 10000 * 40000 / 19000);
  r = g = b = 2500;
  RescaleBalance(r, g, b, 2500);
  EXPECT_EQ(r, 2500);
}

TEST(TypedValues, LimitedBeforeScaling) {
  struct Case {
    double typed;
    int percent, gamma;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case table[] = {
      {150, 15000, 1792},
      {150.9, 15000, 1792},
      {0.5, 2500, 128},
      {1.0, 2500, 256},
      {10, 2500, 1792},
      {400, 40000, 1792},
      {1e12, 40000, 1792},
      {-1e12, 2500, 37},
      {inf, 40000, 1792},
      {-inf, 2500, 37},
      {0.1, 2500, 37},
      {7.0, 2500, 1792},
      {std::numeric_limits<double>::quiet_NaN(), 2500, 37},
  };
  for (const Case &c : table) {
    EXPECT_EQ(PercentToHundredths(c.typed), c.percent) << c.typed;
    EXPECT_EQ(GammaFromTyped(c.typed), c.gamma) << c.typed;
  }
}

TEST(GeneratorNames, NextFreeNumberUpToAHundred) {
  std::set<std::string> taken = {"KFR Vela 6 (BKL)", "KFR Vela 6 2 (BKL)"};
  auto isTaken = [&](const std::string &n) { return taken.count(n) > 0; };
  EXPECT_EQ(ProposeGeneratorName("KFR Vela 6", isTaken), "KFR Vela 6 3 (BKL)");
  EXPECT_EQ(ProposeGeneratorName("KFR Q", isTaken), "KFR Q (BKL)");
  EXPECT_EQ(ProposeGeneratorName("KFR Q", [](const std::string &) { return true; }), "KFR Q 100 (BKL)");
}

}  // namespace
