// Curve look-up, curve inverse and gamma in 16-bit fixed point.
//
// Gamma is computed as 2^(-g * log2(1 / x)): the input is normalised to a
// mantissa in [0.5, 1) and a shift count, the mantissa's logarithm comes from
// LogTable by interpolation, the product with the exponent is split into an
// integer shift and a fraction, and the fraction goes back through the inverse
// of the same table.
#include "device/lut_math.h"

#include <algorithm>

#include "graphics/fixed_math.h"

const uint16_t LogTable[256] = {
    65535, 65165, 64796, 64429, 64063, 63699, 63336, 62975, 62614, 62256, 61898, 61542, 61187, 60834, 60482, 60131,
    59781, 59433, 59086, 58740, 58396, 58053, 57711, 57370, 57031, 56692, 56355, 56019, 55685, 55351, 55019, 54688,
    54358, 54029, 53701, 53375, 53049, 52725, 52402, 52079, 51758, 51438, 51120, 50802, 50485, 50169, 49855, 49541,
    49229, 48917, 48607, 48297, 47989, 47681, 47375, 47069, 46765, 46461, 46159, 45857, 45556, 45257, 44958, 44660,
    44363, 44067, 43772, 43478, 43185, 42893, 42602, 42311, 42021, 41733, 41445, 41158, 40872, 40587, 40302, 40019,
    39736, 39454, 39173, 38893, 38614, 38336, 38058, 37781, 37505, 37230, 36955, 36682, 36409, 36137, 35865, 35595,
    35325, 35056, 34788, 34520, 34254, 33988, 33723, 33458, 33194, 32931, 32669, 32408, 32147, 31887, 31627, 31369,
    31111, 30853, 30597, 30341, 30086, 29831, 29577, 29324, 29072, 28820, 28569, 28318, 28069, 27819, 27571, 27323,
    27076, 26829, 26584, 26338, 26094, 25850, 25606, 25364, 25121, 24880, 24639, 24399, 24159, 23920, 23682, 23444,
    23207, 22970, 22734, 22498, 22263, 22029, 21795, 21562, 21330, 21098, 20866, 20635, 20405, 20175, 19946, 19717,
    19489, 19262, 19035, 18808, 18582, 18357, 18132, 17908, 17684, 17461, 17238, 17016, 16794, 16573, 16352, 16132,
    15913, 15693, 15475, 15257, 15039, 14822, 14605, 14389, 14174, 13959, 13744, 13530, 13316, 13103, 12890, 12678,
    12466, 12255, 12044, 11834, 11624, 11415, 11206, 10997, 10789, 10582, 10374, 10168, 9962,  9756,  9550,  9346,
    9141,  8937,  8734,  8531,  8328,  8126,  7924,  7722,  7521,  7321,  7121,  6921,  6722,  6523,  6325,  6127,
    5929,  5732,  5535,  5339,  5143,  4947,  4752,  4557,  4363,  4169,  3976,  3782,  3590,  3397,  3205,  3014,
    2823,  2632,  2441,  2251,  2062,  1872,  1683,  1495,  1307,  1119,  932,   744,   558,   372,   186,   0,
};

int CurveLookup(const uint16_t *curve, int x) {
  if (!curve) return x;
  x = std::clamp(x, 0, 65535);
  int k = x / 257;
  int rest = x - k * 257;
  if (rest == 0) return curve[k];
  // k is at most 254 here: 65535 is 255 * 257 exactly.
  int delta = int(curve[k + 1]) - int(curve[k]);
  return curve[k] + (delta * rest + 128) / 257;
}

int CurveInverse(const uint16_t *curve, int v) {
  if (v >= curve[0]) return 0;
  if (v <= curve[255]) return 65535;
  // Largest k with curve[k] > v; curve[0] > v holds and curve[255] > v does not,
  // so k stays within 0..254.
  int k = 0;
  for (int bit = 128; bit; bit >>= 1)
    if (curve[k | bit] > v) k |= bit;
  int fall = int(curve[k]) - int(curve[k + 1]);
  if (fall <= 0) return k * 257;
  int part = (int(curve[k]) - v) * 257 / fall;
  return std::min(k * 257 + std::min(part, 257), 65535);
}

int GammaPoint(int v, int g) {
  v &= 0xFFFF;
  if (v == 0 || g == 256) return v;
  int s = 0;
  while (!(v & 0x8000)) {
    v <<= 1;
    ++s;
  }
  // -log2(v / 65536) in 16.16 fixed point.
  int64_t l = CurveLookup(LogTable, (v & 0x7FFF) * 2) + int64_t(s) * kFixedOne;
  int64_t y = l * g / 256;
  if (y < 0) return 65535;  // a negative exponent: the curve saturates
  if (y / kFixedOne >= 16) return 0;
  int shift = int(y / kFixedOne);
  return ((CurveInverse(LogTable, int(y & 0xFFFF)) / 2) + 32768) >> shift;
}

void GammaTable(uint16_t out[256], int gamma) {
  int g = 65536 / std::max(gamma, 1);
  for (int i = 0; i < 256; ++i) out[i] = uint16_t(GammaPoint(i * 257, g));
}

bool GammaCurveApply(int gamma, int reference, const uint16_t *curve, uint16_t table[256]) {
  if (reference <= 0) reference = NeutralGamma;
  uint16_t gammaTable[256];
  const bool haveGamma = gamma >= GammaMin && gamma <= GammaMax && gamma != reference;
  if (haveGamma) GammaTable(gammaTable, int(int64_t(gamma) * 256 / reference));
  if (!curve && !haveGamma) return false;
  for (int i = 0; i < 256; ++i)
    table[i] = uint16_t(CurveLookup(curve, CurveLookup(haveGamma ? gammaTable : nullptr, table[i])));
  return true;
}
