// Plain forms of the renderer's fast paths, written from their rules and
// nothing else, for the tests and the differential fuzz targets: the line
// rule stepped pixel by pixel, the polygon coverage rule pixel by pixel and
// the anti-aliasing filter summed tap by tap.
#pragma once
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace rmodel {

using Pixels = std::vector<std::pair<int, int>>;  // (x, row), sorted by row, then x

// The line rule stepped through every step of the whole line, keeping the
// steps inside the band (rows 0..lastRow, columns 0..width - 1): the drawing
// routine clips first and steps only through the inside, and must set
// exactly the same pixels.
inline Pixels ReferenceLine(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int lastRow, int width) {
  if (y1 > y0) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  const int64_t sx = x1 >= x0 ? 1 : -1, adx = (x1 - x0) * sx, dy = y0 - y1;
  const bool yMajor = dy >= adx;
  const int64_t major = yMajor ? dy : adx, minor = yMajor ? adx : dy;
  Pixels px;
  for (int64_t j = 0; j <= major; ++j) {
    const int64_t o = major ? int64_t(((__int128)2 * j * minor + major - 1) / (2 * major)) : 0;
    const int64_t x = yMajor ? x0 + sx * o : x0 + sx * j, y = yMajor ? y0 - j : y0 - o;
    if (x >= 0 && x < width && y >= 0 && y <= lastRow) px.push_back({int(x), int(y)});
  }
  std::sort(px.begin(), px.end(),
            [](auto a, auto b) { return a.second != b.second ? a.second < b.second : a.first < b.first; });
  px.erase(std::unique(px.begin(), px.end()), px.end());
  return px;
}

using Path = std::vector<std::pair<int, int>>;  // closed: the last point joins the first

// The coverage rule: pixel (c, r) is inside when the edges with yb < r <= yt
// whose x at row r is at most c make an odd count (even-odd) or a non-zero
// sum of directions (non-zero), in exact integers.
inline bool CoverageInside(const std::vector<Path> &paths, int c, int r, bool nonZero) {
  int count = 0, winding = 0;
  for (const Path &p : paths)
    for (size_t i = 0; i < p.size(); ++i) {
      auto a = p[i], b = p[(i + 1) % p.size()];
      if (a.second == b.second) continue;
      auto top = a.second > b.second ? a : b, bot = a.second > b.second ? b : a;
      if (!(r > bot.second && r <= top.second)) continue;
      // x = xt - (yt - r) * dx / dy <= c  <=>  xt*dy - (yt - r)*dx <= c*dy
      const int64_t dy = top.second - bot.second, dx = int64_t(top.first) - bot.first;
      if (int64_t(top.first) * dy - int64_t(top.second - r) * dx <= int64_t(c) * dy) {
        ++count;
        winding += a.second > b.second ? 1 : -1;
      }
    }
  return nonZero ? winding != 0 : (count & 1) != 0;
}

// The anti-aliasing filter by its definition: output pixel i of output line
// k weighs the 2F x 2F input pixels F*i - F .. F*i + F - 1 of the input lines
// F*k - F .. F*k + F - 1 (in the order the lines are handed to the filter)
// with the taps 1 3 .. 2F-1 2F-1 .. 3 1 both ways; pixels and lines outside
// the (W - 1) * F x (H - 1) * F input are the background.  Each line's
// horizontal sum is reduced by 0, 1 or 2 bits (F = 2, 3, 4) and the total
// divided by 64, 162 or 256.  The output: H lines of W bytes, in order.
inline std::vector<uint8_t> AAReference(const uint8_t *input, int F, int W, int H, int bg) {
  const int wi = (W - 1) * F, hi = (H - 1) * F;
  const int shift = F == 2 ? 0 : F == 3 ? 1 : 2;
  auto tap = [F](int j) { return j < F ? 2 * j + 1 : 2 * (2 * F - 1 - j) + 1; };
  auto px = [&](int64_t x, int64_t y) -> uint32_t {
    return x < 0 || y < 0 || x >= wi || y >= hi ? uint32_t(bg) : input[size_t(y) * size_t(wi) + size_t(x)];
  };
  std::vector<uint8_t> out(size_t(W) * size_t(H));
  for (int k = 0; k < H; ++k)
    for (int i = 0; i < W; ++i) {
      uint32_t total = 0;
      for (int l = 0; l < 2 * F; ++l) {
        const int64_t y = int64_t(F) * k - F + l;
        uint32_t s = 0;
        for (int j = 0; j < 2 * F; ++j) s += uint32_t(tap(j)) * px(int64_t(F) * i - F + j, y);
        total += uint32_t(tap(l)) * (s >> shift);
      }
      out[size_t(k) * W + i] = uint8_t(F == 2 ? total >> 6 : F == 3 ? total / 162 : total >> 8);
    }
  return out;
}

}  // namespace rmodel
