// The drawing front end: the four-stage polygon clipper and the segment
// clipper (cases worked by hand, and random polygons against a floating-point
// clipper by area), black-and-white colours, the page frame, and the rounded
// and floored divisions.
#include "graphics/draw_front.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/job/job_driver.h"
#include "core/job_params.h"
#include "core/small_heap.h"
#include "graphics/page_geometry.h"
#include "graphics/prim_list.h"
#include "graphics/transforms.h"
#include "support/kl_memory.h"
#include "support/prim_text.h"

namespace {

using Records = std::vector<std::string>;

class FrontEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    HeapInit(heap_.data(), int(heap_.size()));
    PrimInit(prims_.data(), int(prims_.size()));
    JobParams.BW = 0;
    JobParams.LineThickness = 0;
    FrontBWMode = 0;
    testsupport::DeviceGeometry(2001, 1301, 10000, 6500);
    ViewportDefault();
    WindowDefault();
    ClipRectSet(0, 0, 100, 100);
  }
  // Records written after the list's first colour record.
  Records Written() {
    Records r = testsupport::PrimRecordsText(PrimBase(), PrimTop());
    if (!r.empty()) r.erase(r.begin());
    return r;
  }
  void Poly(std::initializer_list<std::pair<int, int>> pts) {
    auto it = pts.begin();
    ClipPolyStart(it->first, it->second);
    for (++it; it != pts.end(); ++it) ClipPolyNext(it->first, it->second, it + 1 == pts.end());
  }
  PointNodeT *List(std::initializer_list<std::pair<int, int>> pts) {
    PointNodeT *head = nullptr;
    for (auto p : pts) {
      auto *n = static_cast<PointNodeT *>(HeapAlloc(sizeof(PointNodeT)));
      *n = {head, int16_t(p.first), int16_t(p.second)};
      head = n;
    }
    return head;
  }
  std::vector<uint8_t> heap_ = std::vector<uint8_t>(20000);
  std::vector<uint8_t> prims_ = std::vector<uint8_t>(1 << 16);
};

struct ClipCase {
  const char *what;
  std::vector<std::pair<int, int>> path;
  Records want;
};

TEST_F(FrontEnd, PolygonClipperCases) {
  const ClipCase cases[] = {
      {"inside, unchanged", {{10, 10}, {50, 10}, {50, 50}, {10, 50}, {10, 10}}, {"poly 10,10 50,10 50,50 10,50 10,10"}},
      {"wholly left of the rectangle", {{-50, 10}, {-10, 10}, {-10, 50}, {-50, 10}}, {}},
      {"wholly below", {{10, -50}, {90, -50}, {50, -1}, {10, -50}}, {}},
      // Crossing the left edge: (0, 10) and the rounded (0, 21.54).
      {"triangle across the left edge",
       {{-25, 10}, {40, 10}, {40, 40}, {-25, 10}},
       {"poly 0,10 40,10 40,40 0,22 0,10"}},
      // Starts inside and ends outside without closing: the clipper closes
      // it from the last point back to the first.
      {"open path leaving the right edge", {{10, 10}, {50, 10}, {150, 50}}, {"poly 10,10 50,10 100,30 100,36 10,10"}},
      {"the same path closed", {{10, 10}, {50, 10}, {150, 50}, {10, 10}}, {"poly 10,10 50,10 100,30 100,36 10,10"}},
      // Starting outside: the path ends at the point where it first entered.
      {"starting below", {{50, -50}, {150, 50}, {50, 50}, {50, -50}}, {"poly 100,0 100,50 50,50 50,0 100,0"}},
  };
  for (const ClipCase &c : cases) {
    PrimInit(prims_.data(), int(prims_.size()));
    ClipPolyStart(c.path[0].first, c.path[0].second);
    for (size_t i = 1; i < c.path.size(); ++i) ClipPolyNext(c.path[i].first, c.path[i].second, i + 1 == c.path.size());
    EXPECT_EQ(Written(), c.want) << c.what;
  }
}

// Shoelace area of a closed vertex list.
double Area(const std::vector<std::pair<double, double>> &p) {
  double a = 0;
  for (size_t i = 0; i + 1 < p.size(); ++i) a += p[i].first * p[i + 1].second - p[i + 1].first * p[i].second;
  if (!p.empty()) a += p.back().first * p[0].second - p[0].first * p.back().second;
  return a / 2;
}

// Sutherland-Hodgman in doubles: an independent clipper for the areas.
std::vector<std::pair<double, double>> ClipReference(std::vector<std::pair<double, double>> p, double x0, double y0,
                                                     double x1, double y1) {
  auto edge = [&](auto inside, auto cross) {
    std::vector<std::pair<double, double>> out;
    for (size_t i = 0; i < p.size(); ++i) {
      auto a = p[(i + p.size() - 1) % p.size()], b = p[i];
      if (inside(b)) {
        if (!inside(a)) out.push_back(cross(a, b));
        out.push_back(b);
      } else if (inside(a)) {
        out.push_back(cross(a, b));
      }
    }
    p = out;
  };
  auto atY = [](auto a, auto b, double y) {
    return std::make_pair(a.first + (b.first - a.first) * (y - a.second) / (b.second - a.second), y);
  };
  auto atX = [](auto a, auto b, double x) {
    return std::make_pair(x, a.second + (b.second - a.second) * (x - a.first) / (b.first - a.first));
  };
  edge([&](auto q) { return q.second >= y0; }, [&](auto a, auto b) { return atY(a, b, y0); });
  edge([&](auto q) { return q.second <= y1; }, [&](auto a, auto b) { return atY(a, b, y1); });
  edge([&](auto q) { return q.first >= x0; }, [&](auto a, auto b) { return atX(a, b, x0); });
  edge([&](auto q) { return q.first <= x1; }, [&](auto a, auto b) { return atX(a, b, x1); });
  return p;
}

TEST_F(FrontEnd, RandomPolygonsKeepTheAreaOfAFloatingPointClipper) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> coord(-400, 1400);
  ClipRectSet(100, 200, 900, 700);
  for (int round = 0; round < 300; ++round) {
    // Star-shaped polygons around a random centre: simple, often concave.
    const int n = 3 + round % 9;
    const double cx = coord(rng), cy = coord(rng);
    std::vector<std::pair<double, double>> ref;
    std::vector<std::pair<int, int>> pts;
    for (int i = 0; i < n; ++i) {
      const double t = 2 * M_PI * i / n, r = 50 + rng() % 700;
      pts.push_back({int(std::lround(cx + r * std::cos(t))), int(std::lround(cy + r * std::sin(t)))});
      ref.push_back({double(pts.back().first), double(pts.back().second)});
    }
    PrimInit(prims_.data(), int(prims_.size()));
    ClipPolyStart(pts[0].first, pts[0].second);
    for (size_t i = 1; i < pts.size(); ++i) ClipPolyNext(pts[i].first, pts[i].second, i + 1 == pts.size());
    const double want = std::fabs(Area(ClipReference(ref, 100, 200, 900, 700)));
    double got = 0;
    for (const std::string &r : Written()) {
      ASSERT_EQ(r.rfind("poly ", 0), 0u) << r;
      std::vector<std::pair<double, double>> v;
      std::istringstream in(r.substr(5));
      std::string xy;
      while (in >> xy) {
        const int x = std::stoi(xy), y = std::stoi(xy.substr(xy.find(',') + 1));
        EXPECT_TRUE(x >= 100 && x <= 900 && y >= 200 && y <= 700) << xy << " in round " << round;
        v.push_back({double(x), double(y)});
      }
      got += std::fabs(Area(v));
    }
    // Every crossing is rounded to the pixel: half a pixel along each edge.
    EXPECT_NEAR(got, want, 2.0 * n + 1300) << "round " << round;
  }
}

TEST_F(FrontEnd, SegmentClipper) {
  ClipLine(10, -5, 50, -1);
  EXPECT_EQ(Written(), Records{});
  ClipLine(50, 50, 150, 70);
  EXPECT_EQ(Written(), Records{"line 50,50 100,60"});
  PrimInit(prims_.data(), int(prims_.size()));
  ClipLine(-50, 150, 150, -50);  // a diagonal through two corners
  EXPECT_EQ(Written(), Records{"line 100,0 0,100"});
  // A one-point polyline is a zero-length line; the default view maps the
  // world's middle to the device's.
  ClipRectSet(0, 0, 2000, 1300);
  PrimInit(prims_.data(), int(prims_.size()));
  FrontPolyline(nullptr, 0, nullptr);
  ColorSpecT red{PrimKindColor, 100, 0, 0, PrimModePercent, 0, 0, 0, 0, 0, 0, PrimFillSolid, 0, 0, nullptr};
  PointNodeT *one = List({{5000, 3250}});
  FrontPolyline(&red, 0, one);
  EXPECT_EQ(Written(), (Records{"color 255 0 0", "line 1000,650 1000,650"}));
  PointListFree(one);
}

TEST_F(FrontEnd, BlackAndWhiteColours) {
  FrontBWMode = 1;
  ClipRectSet(0, 0, 2000, 1300);
  ColorSpecT c{PrimKindColor, 200, 100, 50, 0, 0, 0, 0, 0, 0, 0, PrimFillSolid, 0, 0, nullptr};
  FrontPolygon(&c, &c, 0, List({{0, 0}, {5000, 0}, {5000, 3000}}));
  Records r = Written();
  ASSERT_GE(r.size(), 4u);
  EXPECT_EQ(r[0], "color 125 125 125");  // ceil((15400 + 15100 + 1400) / 256)
  EXPECT_EQ(r[1].rfind("poly ", 0), 0u);
  EXPECT_EQ(r[2], "color 0 0 0");  // min 50 < 128
  PrimInit(prims_.data(), int(prims_.size()));
  c.r = c.g = c.b = 128;
  FrontPolygon(&c, &c, 0, List({{0, 0}, {5000, 0}, {5000, 3000}}));
  r = Written();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0], "color 128 128 128");
  EXPECT_EQ(r[2], "color 255 255 255");  // min 128: white
  // Wholly outside: not even the colour is written.
  PrimInit(prims_.data(), int(prims_.size()));
  FrontPolygon(&c, nullptr, 0, List({{-9000, 0}, {-8000, 0}, {-8000, 100}}));
  EXPECT_EQ(Written(), Records{});
}

TEST_F(FrontEnd, PolygonClosesItsListAndOutlinesWithTheEdgeColour) {
  ClipRectSet(0, 0, 2000, 1300);
  ColorSpecT fill{PrimKindColor, 0, 0, 100, PrimModePercent, 0, 0, 0, 0, 0, 0, PrimFillSolid, 0, 0, nullptr};
  ColorSpecT edge = fill;
  edge.b = 0;
  const int before = HeapFreeWords();
  PointNodeT *l = List({{0, 0}, {5000, 0}, {5000, 5000}});
  EXPECT_EQ(FrontPolygon(&fill, &edge, 0, l), 1);
  HeapCompact();
  EXPECT_EQ(HeapFreeWords(), before);  // the list and its closing node are freed
  // The list's head is the last point read: it is drawn in list order.
  EXPECT_EQ(Written(), (Records{"color 0 0 255", "poly 1000,1000 1000,0 0,0 1000,1000", "color 0 0 0",
                                "line 1000,1000 1000,0 0,0 1000,1000"}));
}

TEST_F(FrontEnd, PageFrame) {
  int xmin, ymin, xmax, ymax;
  PageBoundsGet(&xmin, &ymin, &xmax, &ymax);
  ColorSpecT red{PrimKindColor, 100, 0, 0, PrimModePercent, 0, 0, 0, 0, 0, 0, PrimFillSolid, 0, 0, nullptr};
  DrawFrame(&red, xmin, xmax, ymin, ymax);
  Records r = testsupport::PrimRecordsText(PrimBase(), PrimTop());
  const std::string a = std::to_string(xmin) + "," + std::to_string(ymin),
                    b = std::to_string(xmax) + "," + std::to_string(ymin),
                    c = std::to_string(xmax) + "," + std::to_string(ymax),
                    d = std::to_string(xmin) + "," + std::to_string(ymax);
  EXPECT_EQ(r, (Records{"color 0 0 0", "color 255 0 0", "poly " + a + " " + b + " " + c + " " + d + " " + a,
                        "line " + a + " " + b + " " + c + " " + d + " " + a}));
  // A smaller frame in the background's colour: the page outline and one
  // polygon over the page, nothing more.
  ColorSpecT bg;
  PageBackgroundGet(&bg);
  DrawFrame(&bg, xmin + 10, xmax - 10, ymin + 10, ymax - 10);
  r = testsupport::PrimRecordsText(PrimBase(), PrimTop());
  const std::string g = std::to_string(bg.r);
  Records want = {"color 0 0 0", "color " + g + " " + g + " " + g, "line " + a + " " + b + " " + c + " " + d + " " + a,
                  "poly " + a + " " + d + " " + c + " " + b + " " + a};
  if (bg.r == 0) want.erase(want.begin() + 1);  // the list's first colour already
  EXPECT_EQ(r, want);
  // A smaller frame in another colour: the page with the frame's hole, then
  // the frame.
  DrawFrame(&red, 100, 200, 300, 400);
  r = testsupport::PrimRecordsText(PrimBase(), PrimTop());
  if (bg.r == 0) r.insert(r.begin() + 1, "color 0 0 0");
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[3], "poly " + a + " " + d + " " + c + " " + b + " 100," + std::to_string(ymin) +
                      " 100,300 200,300 200,400 100,400 100," + std::to_string(ymin) + " " + a);
  EXPECT_EQ(r[4], "color 255 0 0");
  EXPECT_EQ(r[5], "poly 100,300 200,300 200,400 100,400 100,300");
  EXPECT_EQ(r[6], "line 100,300 200,300 200,400 100,400 100,300");
}

TEST(FrontDivisions, RoundAndFloor) {
  struct {
    int a, b, round, floor;
  } const cases[] = {{5, 2, 3, 2}, {-5, 2, -3, -3}, {5, -2, -3, -3}, {-5, -2, 3, 2},
                     {4, 2, 2, 2}, {7, 3, 2, 2},    {-7, 3, -2, -3}, {0, 5, 0, 0}};
  for (const auto &c : cases) {
    EXPECT_EQ(RoundDiv(c.a, c.b), c.round) << c.a << "/" << c.b;
    EXPECT_EQ(FloorDiv(c.a, c.b), c.floor) << c.a << "/" << c.b;
  }
}

}  // namespace
