// The value rules of the job settings sheet that do not need a window: the
// printer driver's paper sizes, the resolution a film's mask allows, the
// balance rescaling by brightness, the typed gamma and the names proposed for
// a new BKL generator.
#pragma once
#include <functional>
#include <string>

#include "wclib_export.h"

// Paper sizes of the printer driver's settings (indexes 0-7; 8 is "Custom",
// whose size is what the user enters).  Width x height as first given,
// before the orientation is applied.
struct PaperSize {
  int units;  // 0 inches, 1 millimetres
  double width, height;
};
inline constexpr int kPaperCustom = 8;
inline constexpr int kPaperCount = 9;
// The size of index 0-7; null for Custom and outside the table.
WCLIB_EXPORT const PaperSize *PaperSizeOf(int index);

// Landscape (0) puts the larger side across, portrait (1) the smaller.
WCLIB_EXPORT void OrientPaper(int orientation, double &width, double &height);
// A shown paper side (inches or millimetres) as the record holds it: whole
// hundredths of an inch or whole millimetres, rounded to the nearest.
WCLIB_EXPORT int PaperSideToRecord(double shown, int units);
// The record's side as shown: hundredths to inches, millimetres as they are.
WCLIB_EXPORT double PaperSideFromRecord(int stored, int units);

// The resolution a film allows: the one asked for when its bit is in the
// mask, else 4K when the mask holds it, else the lowest the mask holds (a
// mask of nothing keeps the one asked for).
WCLIB_EXPORT int ResolutionInMask(int resolution, int mask);

// Balance in hundredths of a percent, limited to 2500-40000.
inline constexpr int kBalanceMin = 2500, kBalanceMax = 40000;
// (30 R + 59 G + 11 B) / 100.
WCLIB_EXPORT int BrightnessOf(int red, int green, int blue);
// Moves the brightness to target: each channel scaled by target / old
// brightness, then limited to the balance range.
WCLIB_EXPORT void RescaleBalance(int &red, int &green, int &blue, int target);
// A typed whole percentage as hundredths, limited before it is scaled.
WCLIB_EXPORT int PercentToHundredths(double typed);

// Gamma in 8.8 fixed point, limited to 37-1792.
inline constexpr int kGammaMin = 37, kGammaMax = 1792;
// A typed gamma (1.0 = linear) as 8.8: typed x 256.1, limited in floating
// point and then truncated.
WCLIB_EXPORT int GammaFromTyped(double typed);

// The name a new BKL generator of that model is proposed: "<display> (BKL)",
// else "<display> N (BKL)" for N = 2, 3, ... while `taken` says the name is in
// use; at 100 the name is taken as it is.
WCLIB_EXPORT std::string ProposeGeneratorName(const std::string &displayName,
                                              const std::function<bool(const std::string &)> &taken);
