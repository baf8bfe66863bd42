// Plain point, size and rectangle types in pixels.  A rectangle holds its left
// and top edges and, exclusive, its right and bottom edges; it is empty when
// either extent is zero or negative.
#pragma once
#include <algorithm>
#include <cstdint>

namespace platform {

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const Point &, const Point &) = default;
};

struct Size {
  int32_t cx = 0;
  int32_t cy = 0;
  constexpr Size() = default;
  constexpr Size(int32_t w, int32_t h) : cx(w), cy(h) {}
  friend bool operator==(const Size &, const Size &) = default;
};

struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  constexpr Rect() = default;
  constexpr Rect(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}
  constexpr Rect(Point p, Size s) : left(p.x), top(p.y), right(p.x + s.cx), bottom(p.y + s.cy) {}
  // Extents in 64 bits: edges far apart must not overflow.
  constexpr int64_t Width() const { return int64_t(right) - left; }
  constexpr int64_t Height() const { return int64_t(bottom) - top; }
  constexpr bool IsEmpty() const { return Width() <= 0 || Height() <= 0; }
  constexpr Point TopLeft() const { return {left, top}; }
  constexpr bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  constexpr void Offset(int32_t dx, int32_t dy) {
    left += dx;
    right += dx;
    top += dy;
    bottom += dy;
  }
  // The common part of two rectangles; an empty rectangle when they do not meet.
  static constexpr Rect Intersect(const Rect &a, const Rect &b) {
    Rect r(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom));
    return r.IsEmpty() ? Rect() : r;
  }
  friend bool operator==(const Rect &, const Rect &) = default;
};

}  // namespace platform
