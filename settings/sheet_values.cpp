/*
 * Converts and limits what the settings sheet shows, using plain functions that share no state
 * beyond a constant paper table. Results come back as return values or through reference
 * parameters, with typed numbers brought into range before they become integers.
 */
#include "sheet_values.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace {

// B5 is 257 x 182 mm (ISO 216).
constexpr PaperSize kPapers[kPaperCustom] = {
    {0, 11.0, 7.33},    // Standard Slide
    {0, 10.14, 6.75},   // Persuasion Slide
    {0, 8.89, 5.96},    // Powerpoint 2.0 Slide
    {0, 11.25, 7.5},    // Powerpoint 11.25 x 7.5 Slide
    {0, 11.0, 8.5},     // Letter
    {0, 14.0, 8.5},     // Legal
    {1, 297.0, 210.0},  // A4
    {1, 257.0, 182.0},  // B5
};

}  // namespace

const PaperSize *PaperSizeOf(int index) { return index >= 0 && index < kPaperCustom ? &kPapers[index] : nullptr; }

void OrientPaper(int orientation, double &width, double &height) {
  const bool portrait = orientation == 1;
  // Equal sides never swap, and an orientation other than 1 counts as landscape.
  if (portrait ? width > height : width < height) std::swap(width, height);
}

int PaperSideToRecord(double shown, int units) { return int(std::lround(units == 0 ? shown * 100.0 : shown)); }

double PaperSideFromRecord(int stored, int units) { return units == 0 ? stored / 100.0 : double(stored); }

int ResolutionInMask(int resolution, int mask) {
  // With mask 3, asking for 3 (16K) gives 1 (4K).
  mask &= 0xF;
  if (resolution >= 0 && resolution < 4 && (mask & (1 << resolution))) return resolution;
  if (mask & 2) return 1;
  for (int r = 0; r < 4; ++r)
    if (mask & (1 << r)) return r;
  return resolution;
}

int BrightnessOf(int red, int green, int blue) { return (30 * red + 59 * green + 11 * blue) / 100; }

void RescaleBalance(int &red, int &green, int &blue, int target) {
  // Taken once before the loop, because the channels change during it. Three channels of 10000
  // with target 5000 all become 5000; once a channel hits a limit, the target may be missed.
  const int64_t old = BrightnessOf(red, green, blue);
  // Avoids dividing by zero.
  if (old <= 0) return;
  for (int *c : {&red, &green, &blue})
    *c = int(std::clamp<int64_t>(*c * int64_t(target) / old, kBalanceMin, kBalanceMax));
}

int PercentToHundredths(double typed) {
  // NaN would pass through the clamp, and converting it to int is undefined.
  if (std::isnan(typed)) return kBalanceMin;
  // 99.9 becomes 99 and then 9900.
  return int(std::clamp(std::trunc(typed), kBalanceMin / 100.0, kBalanceMax / 100.0)) * 100;
}

int GammaFromTyped(double typed) {
  if (std::isnan(typed)) return kGammaMin;
  // 1.0 gives 256.1, truncated to 256.
  return int(std::clamp(typed * 256.1, double(kGammaMin), double(kGammaMax)));
}

std::string ProposeGeneratorName(const std::string &displayName,
                                 const std::function<bool(const std::string &)> &taken) {
  std::string name = displayName + " (BKL)";
  // If "KFR Gold (BKL)" is taken, "KFR Gold 2 (BKL)" is tried next.
  for (int n = 2; n <= 100 && taken(name); ++n) name = displayName + " " + std::to_string(n) + " (BKL)";
  return name;
}
