// Polygon scan conversion: the coverage rule on known shapes, both fill
// rules, band-by-band rendering against whole-page rendering, and filled
// polygons against ImageMagick's polygon drawing without anti-aliasing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "core/host_interface.h"
#include "core/job_params.h"
#include "render_models.h"
#include "render_test_util.h"

namespace {

typedef std::vector<std::pair<int, int>> Path;

// A page buffer of width x height filled through the scan converter, band
// by band: each band's points are made band-relative, as the plane
// operations do.  Answers the fill results' minimum.
struct Page {
  int width, height, rowBytes;
  std::vector<uint8_t> px;
  Page(int w, int h) : width(w), height(h), rowBytes(BandRowBytesFor(w)), px((size_t)rowBytes * h, 0) {}
  uint8_t At(int x, int y) const { return px[(size_t)y * rowBytes + x]; }
  long Count() const {
    long n = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) n += At(x, y) != 0;
    return n;
  }
};

int FillBands(Page &page, const std::vector<Path> &paths, bool nonZero, int bandHeight, uint8_t colour = 255) {
  int worst = 1;
  for (int first = 0; first < page.height; first += bandHeight) {
    const int rows = std::min(bandHeight, page.height - first);
    BandState.pageWidth = page.width;
    BandState.rowBytes = page.rowBytes;
    BandState.firstLine = first;
    BandState.lastRow = rows - 1;
    BandSetBase(page.px.data() + (size_t)first * page.rowBytes, page.rowBytes, first);
    JobParams.PatF = 1;
    SpanWritersSelect(colour, 0, 0, kFillSolid, 0, 0, 0, nullptr, 0);
    bool begun = false;
    for (const Path &p : paths) {
      if (p.empty()) continue;
      int r =
          begun ? PolyMoveTo(p[0].first, p[0].second - first, rows - 1) : PolyBegin(p[0].first, p[0].second - first);
      begun = true;
      worst = std::min(worst, r);
      for (size_t i = 1; i < p.size(); ++i)
        worst = std::min(worst, PolyEdgeAdd(p[i].first, p[i].second - first, rows - 1));
    }
    int r = nonZero ? PolyFillNonZero(SpanState.span, SpanState.rowSetter, rows - 1)
                    : PolyFillEvenOdd(SpanState.span, SpanState.rowSetter, rows - 1);
    worst = std::min(worst, r);
    EXPECT_TRUE(PolyListsEmpty());
  }
  return worst;
}

Page Render(int w, int h, const std::vector<Path> &paths, bool nonZero, int bandHeight = 1 << 20) {
  Page page(w, h);
  EXPECT_EQ(FillBands(page, paths, nonZero, std::min(bandHeight, h)), 1);
  return page;
}

Path Rect(int x0, int y0, int x1, int y1, bool clockwise = true) {
  if (clockwise) return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
}

double Area(const Path &p) {
  double a = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    auto [x0, y0] = p[i];
    auto [x1, y1] = p[(i + 1) % p.size()];
    a += (double)x0 * y1 - (double)x1 * y0;
  }
  return std::fabs(a) / 2;
}

double Perimeter(const Path &p) {
  double l = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    auto [x0, y0] = p[i];
    auto [x1, y1] = p[(i + 1) % p.size()];
    l += std::hypot(x1 - x0, y1 - y0);
  }
  return l;
}

// A star-shaped random polygon around (cx, cy); with step > 1 around the
// circle the outline crosses itself, which the two rules fill differently.
Path Star(std::mt19937 &rng, int cx, int cy, int rmax, int n, int step) {
  std::vector<std::pair<int, int>> ring;
  for (int i = 0; i < n; ++i) {
    double a = 2 * M_PI * i / n;
    double r = rmax * (0.3 + 0.7 * (rng() % 1000) / 1000.0);
    ring.push_back({cx + (int)std::lround(r * std::cos(a)), cy + (int)std::lround(r * std::sin(a))});
  }
  Path p;
  for (int i = 0, k = 0; i < n; ++i, k = (k + step) % n) p.push_back(ring[k]);
  return p;
}

}  // namespace

class ScanConvert : public ::testing::Test {
 protected:
  rtest::Heap heap;
};

TEST_F(ScanConvert, RectangleCoverageRule) {
  for (bool nonZero : {false, true}) {
    Page page = Render(40, 16, {Rect(10, 5, 20, 9)}, nonZero);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 40; ++x)
        EXPECT_EQ(page.At(x, y) != 0, y >= 6 && y <= 9 && x >= 10 && x <= 19) << x << "," << y;
  }
}

TEST_F(ScanConvert, RulesAgreeOnSimpleShapesAndDifferOnNesting) {
  Path tri = {{3, 2}, {37, 9}, {12, 30}};
  Page a = Render(40, 32, {tri}, false), b = Render(40, 32, {tri}, true);
  EXPECT_EQ(a.px, b.px);
  EXPECT_GT(a.Count(), 0);
  // Nested squares drawn the same way round: non-zero fills the inner one,
  // even-odd leaves it empty; drawn opposite ways both leave it empty.
  for (bool same : {true, false}) {
    std::vector<Path> nest = {Rect(2, 2, 30, 30), Rect(10, 10, 20, 20, same)};
    Page eo = Render(32, 32, nest, false), nz = Render(32, 32, nest, true);
    EXPECT_EQ(eo.At(15, 15), 0);
    EXPECT_EQ(nz.At(15, 15) != 0, same);
    EXPECT_NE(eo.At(5, 5), 0);
    EXPECT_NE(nz.At(5, 5), 0);
  }
}

TEST_F(ScanConvert, PathsOutsideTheBandDrawNothing) {
  rtest::Band band(32, 8);
  SpanWritersSelect(255, 0, 0, kFillSolid, 0, 0, 0, nullptr, 0);
  for (int shift : {20, -40}) {
    Path p = {{1, 2 + shift}, {30, 4 + shift}, {9, 15 + shift}};
    ASSERT_EQ(PolyBegin(p[0].first, p[0].second), 1);
    for (size_t i = 1; i < p.size(); ++i) ASSERT_EQ(PolyEdgeAdd(p[i].first, p[i].second, 7), 1);
    EXPECT_EQ(PolyFillEvenOdd(SpanState.span, SpanState.rowSetter, 7), 1);
    EXPECT_TRUE(PolyListsEmpty());
  }
  for (uint8_t v : band.buf) EXPECT_EQ(v, 0);
}

TEST_F(ScanConvert, BandHeightsRenderTheSameImage) {
  std::mt19937 rng(31);
  for (int trial = 0; trial < 12; ++trial) {
    std::vector<Path> paths = {Star(rng, 60, 50, 45, 5 + trial, trial % 3 ? 2 : 1)};
    if (trial % 4 == 0) paths.push_back(Star(rng, 70, 40, 30, 6, 1));
    for (bool nonZero : {false, true}) {
      Page whole = Render(128, 100, paths, nonZero);
      for (int bh : {1, 7, 64}) {
        Page banded = Render(128, 100, paths, nonZero, bh);
        ASSERT_EQ(banded.px, whole.px) << "trial " << trial << " band height " << bh;
      }
    }
  }
}

TEST_F(ScanConvert, VertexOnTheBandsLastRowFillsAnOrdinaryTriangle) {
  // With band height 10 the vertex at y = 9 lies exactly on the first band's
  // last row: one edge enters from above, the other begins on that row.
  for (int vy : {9, 10, 19, 20}) {
    Path tri = {{5, vy}, {40, 30}, {60, 0}};
    Page whole = Render(64, 32, {tri}, false);
    Page banded = Render(64, 32, {tri}, false, 10);
    EXPECT_EQ(banded.px, whole.px) << vy;
    EXPECT_GT(whole.Count(), 500);
  }
}

TEST_F(ScanConvert, EdgesEnteringFromAboveKeepTheirX) {
  // A steep, slanted edge clipped at the band's top gives on each row the x
  // it has when stepped down from its top.
  Path p = {{3, 0}, {50, 97}, {61, 0}};
  Page whole = Render(64, 100, {p}, false);
  for (int bh : {3, 13, 50}) EXPECT_EQ(Render(64, 100, {p}, false, bh).px, whole.px) << bh;
}

TEST_F(ScanConvert, WShapeTakesTheGeneralFill) {
  rtest::Band band(64, 40);
  SpanWritersSelect(255, 0, 0, kFillSolid, 0, 0, 0, nullptr, 0);
  Path w = {{0, 39}, {16, 0}, {32, 30}, {48, 0}, {63, 39}};
  PolyBegin(w[0].first, w[0].second);
  for (size_t i = 1; i < w.size(); ++i) PolyEdgeAdd(w[i].first, w[i].second, 39);
  PolyEdgeAdd(w[0].first, w[0].second, 39);
  EXPECT_GE(PolyDirectionChanges(), 4);
  EXPECT_EQ(PolyFillEvenOdd(SpanState.span, SpanState.rowSetter, 39), 1);
  // Inside: between the W and the top edge; outside: under the middle peak.
  EXPECT_NE(band.At(16, 20), 0);
  EXPECT_NE(band.At(48, 20), 0);
  EXPECT_NE(band.At(32, 35), 0);
  EXPECT_EQ(band.At(32, 20), 0);
  EXPECT_EQ(band.At(3, 20), 0);
}

TEST_F(ScanConvert, UnfilledPathIsSystemError23) {
  int code = ErrorFrame([] {
    PolyBegin(1, 1);
    PolyEdgeAdd(10, 5, 20);
    PolyBegin(3, 3);
    return 0;
  });
  EXPECT_EQ(code, 7023);
  EXPECT_TRUE(PolyListsEmpty());
}

TEST_F(ScanConvert, ExhaustedHeapEndsWithItsError) {
  std::vector<uint32_t> tiny(64);
  HeapInit(tiny.data(), (int)(tiny.size() * 4));
  PolyReset();
  int code = ErrorFrame([] {
    PolyBegin(0, 0);
    for (int i = 1; i < 50; ++i) PolyEdgeAdd(i, (i & 1) * 30, 40);
    return 0;
  });
  EXPECT_EQ(code, 40);
  PolyReset();
}

TEST_F(ScanConvert, FilledCountsAgainstExactArea) {
  // Rectangles cover exactly their area.
  std::mt19937 rng(4);
  for (int i = 0; i < 20; ++i) {
    int x0 = rng() % 50, y0 = rng() % 50, x1 = x0 + 1 + rng() % 70, y1 = y0 + 1 + rng() % 40;
    EXPECT_EQ(Render(128, 100, {Rect(x0, y0, x1, y1)}, false).Count(), (long)(x1 - x0) * (y1 - y0));
  }
  // Other simple polygons: within half the perimeter of their area (the
  // pixels along the outline are the only ones in doubt).
  for (int i = 0; i < 20; ++i) {
    Path p = Star(rng, 100, 80, 70, 3 + i % 9, 1);
    long n = Render(200, 160, {p}, i % 2).Count();
    EXPECT_NEAR((double)n, Area(p), Perimeter(p) / 2) << i;
  }
}

// ImageMagick draws the same polygons without anti-aliasing; the images
// agree up to the pixels along the outline (one pixel at edges).
TEST_F(ScanConvert, AgreesWithImageMagickPolygons) {
  rtest::TempDir dir;
  std::mt19937 rng(2718);
  const int W = 160, H = 120;
  for (int trial = 0; trial < 10; ++trial) {
    const bool nonZero = trial % 2;
    Path p = Star(rng, 80, 60, 55, 5 + trial, trial < 4 ? 1 : (trial % 3 == 0 ? 3 : 2));
    std::string mvg = std::string("fill-rule ") + (nonZero ? "nonzero" : "evenodd") + " polygon";
    for (auto [x, y] : p) mvg += " " + std::to_string(x) + "," + std::to_string(y);
    std::string out = dir.File("poly.pgm");
    ASSERT_EQ(rtest::RunProgram({"/usr/bin/convert", "-size", std::to_string(W) + "x" + std::to_string(H), "xc:black",
                                 "+antialias", "-fill", "white", "-stroke", "none", "-draw", mvg, "-depth", "8",
                                 "-colorspace", "gray", out}),
              0);
    int w = 0, h = 0;
    std::vector<uint8_t> im = rtest::ReadPGM(out, &w, &h);
    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);
    Page ours = Render(W, H, {p}, nonZero);
    long differ = 0, inside = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        bool a = ours.At(x, y) != 0, b = im[(size_t)y * W + x] > 127;
        inside += b;
        if (a == b) continue;
        ++differ;
        // A pixel that differs must lie within one pixel of the outline:
        // the tools sample a pixel at different points of it (corner or
        // centre), which moves thin slivers by up to a pixel.
        double dist = 1e9;
        for (size_t i = 0; i < p.size(); ++i) {
          double ax = p[i].first, ay = p[i].second;
          double bx = p[(i + 1) % p.size()].first, by = p[(i + 1) % p.size()].second;
          for (double ox : {0.0, 0.5})
            for (double oy : {0.0, 0.5}) {
              double px = x + ox, py = y + oy, vx = bx - ax, vy = by - ay;
              double t = std::clamp(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
              dist = std::min(dist, std::hypot(px - ax - t * vx, py - ay - t * vy));
            }
        }
        ASSERT_LE(dist, 1.0) << "trial " << trial << " pixel " << x << "," << y;
      }
    EXPECT_GT(inside, 500) << trial;
    EXPECT_LT(differ, Perimeter(p)) << trial;
  }
}

// The coverage rule written out directly (render_models.h) on random
// multi-paths, both rules, tall and short bands.
TEST_F(ScanConvert, ExactCoverageRuleOnRandomMultiPaths) {
  std::mt19937 rng(99);
  const int W = 96, H = 80;
  for (int trial = 0; trial < 16; ++trial) {
    std::vector<Path> paths;
    for (int k = 0; k < 1 + trial % 3; ++k)
      paths.push_back(Star(rng, 20 + rng() % 56, 15 + rng() % 50, 10 + rng() % 40, 3 + rng() % 8, 1 + rng() % 3));
    for (bool nonZero : {false, true}) {
      Page page = Render(W, H, paths, nonZero, trial % 2 ? 9 : 1000);
      for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
          const bool in = rmodel::CoverageInside(paths, c, r, nonZero);
          ASSERT_EQ(page.At(c, r) != 0, in) << "trial " << trial << " rule " << nonZero << " at " << c << "," << r;
        }
    }
  }
}
