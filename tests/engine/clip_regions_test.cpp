// Clipping regions through the band walk: a fill (span form) and a raster
// character (mask form) under a region paint the same pixels, equal to a
// mask the test draws from the region's own definition; long entries switch
// to the mask; two regions intersect; hostile region records run clean.
#include "render/clip_regions.h"

#include <gtest/gtest.h>

#include <random>

#include "core/host_interface.h"
#include "device_fixture.h"
#include "graphics/prim_list.h"
#include "render/band_render.h"
#include "render/plane_ops.h"
#include "render_test_util.h"

using devtest::InFrame;

namespace {

using Bytes = std::vector<uint8_t>;
using RG = PrimRegionT;

struct Entry {
  int line;
  std::vector<int> values;
};

// A region record in machine order, not yet converted.
Bytes Region(int number, int yTop, int yBott, int xMin, int xMax, int rxMax, int ryMax,
             const std::vector<Entry> &entries) {
  Bytes r(RG::Size, 0);
  r[0] = 60;
  r[1] = uint8_t(number);
  PrimWr16(r.data(), RG::YTop, yTop);
  PrimWr16(r.data(), RG::YBott, yBott);
  PrimWr16(r.data(), RG::XMin, xMin);
  PrimWr16(r.data(), RG::XMax, xMax);
  PrimWr16(r.data(), RG::RXMax, rxMax);
  PrimWr16(r.data(), RG::RYMax, ryMax);
  for (const Entry &e : entries) {
    const size_t at = r.size();
    r.resize(at + 4 + 2 * e.values.size());
    PrimWr16(r.data() + at, 0, int(4 + 2 * e.values.size()));
    PrimWr16(r.data() + at, 2, e.line);
    for (size_t i = 0; i < e.values.size(); ++i) PrimWr16(r.data() + at, int(4 + 2 * i), e.values[i]);
  }
  PrimWr16(r.data(), RG::Length, int(r.size()));
  PrimWr16(r.data(), RG::Used, int(r.size()) - RG::Size);
  return r;
}

Bytes NoRegion(int number) { return {61, uint8_t(number)}; }

// A polygon covering the whole page, and a raster character covering it
// with every bit set.
Bytes PagePoly(int w, int h) {
  Bytes r = {4, 255, 0, 0, 0, 0, 0, 0};
  PrimWr16(r.data(), 2, 4);
  PrimWr16(r.data(), 4, h - 1);
  PrimWr16(r.data(), 6, 0);
  for (auto [x, y] : {std::pair{0, 0}, std::pair{w, 0}, std::pair{w, h}, std::pair{0, h}}) {
    const size_t at = r.size();
    r.resize(at + 4);
    PrimWr16(r.data() + at, 0, y);
    PrimWr16(r.data() + at, 2, x);
  }
  return r;
}

Bytes PageChar(int w, int h) {
  using RC = PrimRasterCharT;
  const int rowBytes = (w + 7) / 8;
  Bytes r(size_t(RC::Size + rowBytes * h), 0xFF);
  std::fill(r.begin(), r.begin() + RC::Size, 0);
  r[0] = 53;
  PrimWr16(r.data(), RC::YTop, h - 1);
  PrimWr16(r.data(), RC::YBott, 0);
  PrimWr16(r.data(), RC::XMin, 0);
  PrimWr16(r.data(), RC::XMax, w - 1);
  PrimWr16(r.data(), RC::RowBytes, rowBytes);
  PrimWr16(r.data(), RC::NRows, h);
  PrimWr16(r.data(), RC::CharWidth, w);
  PrimWr32(r.data(), RC::Length, uint32_t(r.size()));
  r[RC::ColorR] = 200;
  return r;
}

Bytes List(const std::vector<Bytes> &records) {
  Bytes l = {33, 200, 200, 200};
  for (const Bytes &r : records) l.insert(l.end(), r.begin(), r.end());
  return l;
}

// Renders a list into one plane of w x h, in bands of bandHeight, red plane,
// background 0; answers the page rows bottom first.
Bytes Render(Bytes list, int w, int h, int bandHeight) {
  rtest::Heap heap;
  Bytes page(size_t(BandRowBytesFor(w)) * h, 0);
  Bytes span(size_t(w), 0);
  for (int first = 0; first < h; first += bandHeight) {
    const int rows = std::min(bandHeight, h - first);
    rtest::Band band(w, rows, first, 0);
    BandState.pageHeight = h;
    BandState.regionSpan = span.data();
    BandState.regionSpanSize = w;
    const int code = InFrame([&] {
      return BandRenderList(list.data(), list.data() + list.size(), first - 2, first + rows + 1, &PlaneOpsRed);
    });
    EXPECT_EQ(code, 1);
    std::copy(band.buf.begin(), band.buf.end(), page.begin() + ptrdiff_t(first) * band.rowBytes);
  }
  BandState.regionSpan = nullptr;
  BandState.regionSpanSize = 0;
  return page;
}

// The inside of a region whose space is the device's own (RXMax = width,
// RYMax = height, so no scaling): entry lines count down from YTop, an
// entry covers down to just above the next one's line, and a pair {a, b}
// covers the columns XMin + a .. XMin + b - 2.
struct Expected {
  int yTop, yBott, xMin, xMax;
  std::vector<Entry> entries;
  bool Inside(int x, int y) const {
    if (y > yTop || y < yBott) return false;
    for (size_t i = 0; i + 1 < entries.size(); ++i) {
      const int top = yTop - entries[i].line, below = yTop - entries[i + 1].line;
      if (!(below < y && y <= top)) continue;
      const auto &v = entries[i].values;
      for (size_t k = 0; k + 1 < v.size(); k += 2)
        if (x >= xMin + v[k] && x < xMin + v[k + 1] - 1) return true;
      return false;
    }
    return false;
  }
};

void ExpectPage(const Bytes &page, int w, int h, const std::function<bool(int, int)> &inside) {
  const int rb = BandRowBytesFor(w);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(page[size_t(y) * rb + x], inside(x, y) ? 200 : 0) << x << "," << y;
}

}  // namespace

// A single entry {0, RXMax} covers XMin to XMax - 1 after conversion, at any
// scale of the region's space.
TEST(ClipRegions, FullEntryCoversTheBoxLessItsLastColumn) {
  for (int rxMax : {7, 50, 300}) {
    Bytes r = Region(0, 20, 10, 13, 60, rxMax, 10, {{0, {0, rxMax}}, {11, {}}});
    rtest::Band band(80, 30);
    Bytes span(80, 0x55);
    BandState.regionSpan = span.data();
    BandState.regionSpanSize = 80;
    RegionsReset();
    RegionRecord(r.data());
    EXPECT_EQ(r[RG::Converted], 1);
    ASSERT_EQ(RegionLinePrepare(15, RegionFormMask), 1);
    for (int x = 0; x < 80; ++x) EXPECT_EQ(span[size_t(x)], x >= 13 && x <= 59 ? 0xFF : 0) << rxMax << " x " << x;
    // Converted once: meeting it again changes nothing.
    const Bytes once = r;
    RegionRecord(r.data());
    EXPECT_EQ(r, once);
    BandState.regionSpan = nullptr;
    BandState.regionSpanSize = 0;
  }
}

// Fills walk the span list, raster characters the mask, and an entry of 12
// values is a mask even for a fill: all paint the same pixels, the ones of
// the region's definition, in bands of any height.
TEST(ClipRegions, SpanAndMaskFormsPaintTheRegion) {
  const int W = 64, H = 40;
  const Expected e{30,
                   5,
                   4,
                   50,
                   {{0, {0, 10, 20, 40}},
                    {4, {2, 30}},
                    {9, {5, 8, 10, 12, 14, 16, 20, 22, 24, 26, 28, 47}},
                    {20, {}},
                    {22, {0, 47}},
                    {26, {}}}};
  const Bytes region = Region(0, e.yTop, e.yBott, e.xMin, e.xMax, e.xMax - e.xMin + 1, e.yTop - e.yBott + 1, e.entries);
  auto inside = [&](int x, int y) { return e.Inside(x, y); };
  for (int bandHeight : {40, 7, 1}) {
    SCOPED_TRACE(bandHeight);
    ExpectPage(Render(List({region, PagePoly(W, H)}), W, H, bandHeight), W, H, inside);
    ExpectPage(Render(List({region, PageChar(W, H)}), W, H, bandHeight), W, H, inside);
  }
  // The entry of 12 values asks for spans and gets the mask.
  Bytes r = region;
  rtest::Band band(W, H);
  Bytes span(W, 0);
  BandState.regionSpan = span.data();
  BandState.regionSpanSize = W;
  RegionsReset();
  RegionRecord(r.data());
  ASSERT_EQ(RegionLinePrepare(18, RegionFormSpans), 1);
  EXPECT_EQ(RegionPreparedForm(), RegionFormMask);
  ASSERT_EQ(RegionLinePrepare(28, RegionFormSpans), 1);
  EXPECT_EQ(RegionPreparedForm(), RegionFormSpans);
  // A line below the box is outside.
  EXPECT_EQ(RegionLinePrepare(2, RegionFormSpans), 0);
  BandState.regionSpan = nullptr;
  BandState.regionSpanSize = 0;
}

// Two regions: only their intersection is drawn; disjoint boxes draw
// nothing; a no-region record for region 1 returns to region 0 alone.
TEST(ClipRegions, TwoRegionsIntersect) {
  const int W = 64, H = 40;
  const Expected a{35, 2, 0, 40, {{0, {0, 30}}, {10, {10, 41}}, {33, {}}}};
  const Expected b{30, 10, 20, 63, {{0, {0, 44}}, {20, {}}}};
  auto rec = [](int n, const Expected &e) {
    return Region(n, e.yTop, e.yBott, e.xMin, e.xMax, e.xMax - e.xMin + 1, e.yTop - e.yBott + 1, e.entries);
  };
  ExpectPage(Render(List({rec(0, a), rec(1, b), PagePoly(W, H)}), W, H, 9), W, H,
             [&](int x, int y) { return a.Inside(x, y) && b.Inside(x, y); });
  ExpectPage(Render(List({rec(0, a), rec(1, b), PageChar(W, H)}), W, H, 9), W, H,
             [&](int x, int y) { return a.Inside(x, y) && b.Inside(x, y); });
  const Expected far{35, 2, 55, 63, {{0, {0, 9}}, {33, {}}}};
  const Expected near{35, 2, 0, 40, {{0, {0, 41}}, {33, {}}}};
  ExpectPage(Render(List({rec(0, near), rec(1, far), PagePoly(W, H)}), W, H, 40), W, H, [](int, int) { return false; });
  ExpectPage(Render(List({rec(0, a), rec(1, b), NoRegion(1), PagePoly(W, H)}), W, H, 13), W, H,
             [&](int x, int y) { return a.Inside(x, y); });
  // Region numbers above 1 are ignored; a no-region for 0 ends clipping.
  // (The page polygon's fill leaves its bottom edge row 0 out.)
  ExpectPage(Render(List({rec(2, a), PagePoly(W, H)}), W, H, 40), W, H, [](int, int y) { return y >= 1; });
  ExpectPage(Render(List({rec(0, a), NoRegion(0), PageChar(W, H)}), W, H, 40), W, H, [](int, int) { return true; });
}

// Region records from hostile files: any box, spaces of size 0, pairs in any
// order and beyond the page, odd value counts; nothing is written outside
// the page and nothing hangs.
TEST(ClipRegions, HostileRegionRecordsRunClean) {
  std::mt19937 rng(5);
  const int W = 48, H = 24;
  for (int i = 0; i < 400; ++i) {
    std::vector<Entry> entries;
    const int n = int(rng() % 5);
    for (int k = 0; k < n; ++k) {
      Entry e{int(rng() % 2 ? rng() % 40 : rng()), {}};
      const int values = int(rng() % 15);
      for (int v = 0; v < values; ++v) e.values.push_back(int(rng() % 3 ? rng() % 64 : rng() & 0xFFFF));
      entries.push_back(e);
    }
    auto field = [&] { return int(rng() % 4 ? rng() % 70 : rng() & 0xFFFF); };
    Bytes r = Region(int(rng() % 3), field(), field(), field(), field(), int(rng() % 6 ? rng() % 100 : 0),
                     int(rng() % 6 ? rng() % 100 : 0), entries);
    std::vector<Bytes> recs = {r, PagePoly(W, H), PageChar(W, H)};
    if (rng() % 2)
      recs.insert(recs.begin() + 1, Region(1 - r[1] % 2, field(), field(), field(), field(), 30, 30, entries));
    const Bytes page = Render(List(recs), W, H, int(1 + rng() % 24));
    const int rb = BandRowBytesFor(W);
    for (int y = 0; y < H; ++y)
      for (int x = W; x < rb; ++x) ASSERT_EQ(page[size_t(y) * rb + x], 0);
  }
}
