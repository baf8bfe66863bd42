// The colour tables a job's gamma must give, computed here on their own from
// the base-2 log formula: a log table rounded from -log2((255 + i) / 510),
// the interpolating look-up and inverse over it, and gamma as a power through
// the logarithm.  Used to check the engine's tables and the greys that reach
// the simulated recorder.
#pragma once
#include <array>
#include <cmath>
#include <cstdint>

namespace testsupport {

inline const std::array<int, 256> &GammaLogTable() {
  static const std::array<int, 256> t = [] {
    std::array<int, 256> a{};
    for (int i = 0; i < 256; ++i) a[i] = int(std::lround(-std::log2((255.0 + i) / 510.0) * 65535.0));
    return a;
  }();
  return t;
}

inline int64_t GammaLookup(const std::array<int, 256> &c, int64_t x) {
  const int64_t k = x / 257, rest = x - k * 257;
  if (rest == 0) return c[size_t(k)];
  return c[size_t(k)] + ((c[size_t(k) + 1] - c[size_t(k)]) * rest + 128) / 257;
}

// Inverse of the falling log table.
inline int64_t GammaInverse(const std::array<int, 256> &c, int64_t v) {
  if (v >= c[0]) return 0;
  if (v <= c[255]) return 65535;
  int k = 0, above = 255;  // c[k] > v, c[above] <= v
  while (above - k > 1) {
    const int mid = (k + above) / 2;
    (c[size_t(mid)] > v ? k : above) = mid;
  }
  return k * 257 + (c[size_t(k)] - v) * 257 / (c[size_t(k)] - c[size_t(k) + 1]);
}

// 65536 * (v / 65536) ^ (g / 256).
inline int GammaPower(int v, int g) {
  if (v == 0 || g == 256) return v;
  int s = 0;
  while (!(v & 0x8000)) v <<= 1, ++s;
  const int64_t l = GammaLookup(GammaLogTable(), (v & 0x7FFF) * 2) + int64_t(s) * 65536;
  const int64_t y = l * g / 256;
  if (y / 65536 >= 16) return 0;
  return int(((GammaInverse(GammaLogTable(), y & 0xFFFF) / 2) + 32768) >> (y / 65536));
}

// The 16-bit gamma table for an 8.8 table gamma a >= 1: entry i is about
// 65535 * (i / 255) ^ (256 / a).
inline std::array<uint16_t, 256> GammaTableFromFormula(int a) {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[size_t(i)] = uint16_t(GammaPower(i * 257, 65536 / a));
  return t;
}

// The table gamma a job asks for: the job's gamma g against a calibration
// record's reference gamma r (both 8.8; pass 0 without a record).  A
// reference outside 1..2559 counts as none.  0 when the job needs no table:
// g outside 17..4095, or equal to the reference (128 without one).
inline int TableGamma(int g, int r) {
  if (g < 17 || g > 4095) return 0;
  const int ref = r > 0 && r < 2560 ? r : 128;
  if (g == ref) return 0;
  return int(int64_t(g) * 256 / ref);
}

}  // namespace testsupport
