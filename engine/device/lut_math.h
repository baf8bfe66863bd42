// 16-bit curve arithmetic for colour tables: interpolated look-up in 256-entry
// curves, the inverse of a falling curve, and gamma through a base-2 log table.
#pragma once
#include <cstdint>

// Entry i is -log2((255 + i) / 510) in 16-bit fixed point (65535 = 1.0): it maps a
// mantissa 0.5 + i / 510 to minus its base-2 logarithm; 65535 at 0, 0 at 255.
extern const uint16_t LogTable[256];

// x in 0..65535 addresses the curve at x / 257, interpolating between entries;
// a null curve is the identity.
int CurveLookup(const uint16_t *curve, int x);

// Inverse of a falling curve: the x in 0..65535 whose look-up gives v.  A curve
// that does not fall where v lies (flat or rising steps, as a damaged file may
// hold) answers the step's start instead of dividing by zero.
int CurveInverse(const uint16_t *curve, int v);

// About 65536 * (v / 65536) ^ (g / 256) for a 16-bit v and an 8.8 exponent g.
int GammaPoint(int v, int g);

// Gamma values, the job's ("-gamma") and a calibration record's reference
// gamma alike, are 8.8 fixed point (256 = 1.0).  A device without a usable
// reference gamma counts as NeutralGamma.
constexpr int NeutralGamma = 128;

// Lowest and highest job gamma for which a gamma table is built.
constexpr int GammaMin = 17;
constexpr int GammaMax = 4095;

// out[i] ~= 65535 * (i / 255) ^ (256 / gamma).  Callers pass the job's gamma
// scaled for the device (twice it without a calibration record, or against
// the record's reference gamma), so gamma runs well past the job's range; a
// gamma of 0 or below builds as 1, so that nothing divides by zero.
void GammaTable(uint16_t out[256], int gamma);

// The colour table of a pass: the job's gamma against the device's reference
// gamma (0 or below: NeutralGamma), composed with a calibration curve.  A
// gamma table for gamma * 256 / reference is built when the job's gamma lies
// in GammaMin..GammaMax and differs from the reference; each entry of
// `table` then passes through that table and then through the curve (a
// missing one passes its input through).  False, with `table` untouched,
// when there is neither a gamma table nor a curve.
bool GammaCurveApply(int gamma, int reference, const uint16_t *curve, uint16_t table[256]);
