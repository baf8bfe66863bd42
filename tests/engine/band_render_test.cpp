// The band walk over hand-built primitives lists: which operations run in
// which order, the errors of malformed lists, whole pages rendered band by
// band and plane by plane, thick lines and the page geometry.
#include "render/band_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "core/host_interface.h"
#include "core/job/job_driver.h"
#include "core/job_params.h"
#include "graphics/page_geometry.h"
#include "graphics/prim_list.h"
#include "render/plane_ops.h"
#include "render_test_util.h"

namespace {

ColorSpecT Solid(int r, int g, int b, int mode = 0) {
  ColorSpecT c = {};
  c.kind = PrimKindColor;
  c.r = (uint8_t)r;
  c.g = (uint8_t)g;
  c.b = (uint8_t)b;
  c.mode = (uint8_t)mode;
  c.fill = PrimFillSolid;
  return c;
}

struct List {
  std::vector<uint8_t> buf;
  explicit List(const ColorSpecT &first, int size = 1 << 16) : buf((size_t)size, 0) {
    PrimInit(buf.data(), size);
    PrimReset(&first);
  }
};

// Operations that log their calls, for the walk's rules.
std::string gLog;
int gResult = 1;
void Log(const std::string &s) { gLog += s + ";"; }
int RecFirst(const ColorSpecT *c) {
  Log("first " + std::to_string(c->r));
  return 1;
}
int RecColor(const ColorSpecT *c) {
  Log("color " + std::to_string(c->r));
  return 1;
}
int RecFont(PrimFontRef f, int rot) {
  Log("font " + std::to_string(f) + "/" + std::to_string(rot));
  return 1;
}
int RecChar(int code, int x, int y) {
  Log("char " + std::to_string(code) + " " + std::to_string(x) + "," + std::to_string(y));
  return 1;
}
int RecLine(int x0, int y0, int x1, int y1, int t) {
  Log("line " + std::to_string(x0) + "," + std::to_string(y0) + "-" + std::to_string(x1) + "," + std::to_string(y1) +
      " t" + std::to_string(t));
  return gResult;
}
int RecBegin(int x, int y) {
  Log("begin " + std::to_string(x) + "," + std::to_string(y));
  return 1;
}
int RecMove(int x, int y) {
  Log("move " + std::to_string(x) + "," + std::to_string(y));
  return 1;
}
int RecLineTo(int x, int y) {
  Log("to " + std::to_string(x) + "," + std::to_string(y));
  return gResult;
}
int RecFill(int rule) {
  Log("fill " + std::to_string(rule));
  return 1;
}
int RecRasterLine(int, int, int, const uint8_t *) {
  Log("rline");
  return 1;
}
int RecMac(const uint8_t *, const uint8_t *t) {
  Log(t ? "mac table" : "mac");
  return 1;
}
int RecRChar(const uint8_t *) {
  Log("rchar");
  return 1;
}
const BandOpsT kRecOps = {RecFirst, RecColor,  RecFont, RecChar,       RecLine, RecBegin,
                          RecMove,  RecLineTo, RecFill, RecRasterLine, RecMac,  RecRChar};

std::string Walk(int yFrom, int yTo) {
  gLog.clear();
  EXPECT_EQ(BandRender(yFrom, yTo, &kRecOps), 1);
  return gLog;
}

void Poly(const std::vector<std::pair<int, int>> &pts) {
  PrimPutPolyStart(pts[0].first, pts[0].second);
  for (size_t i = 1; i < pts.size(); ++i) PrimPutPolyPoint(pts[i].first, pts[i].second);
}

}  // namespace

TEST(BandRender, ColoursReachTheOperationsOnlyForDrawnRecords) {
  List list(Solid(1, 1, 1));
  ColorSpecT red = Solid(200, 0, 0), blue = Solid(0, 0, 250);
  PrimPutColor(&red);
  PrimPutLine(5, 100, 9, 120, 0);  // outside the band 0..50
  PrimPutColor(&blue);
  PrimPutColor(&red);  // two colours in a row: only the second
  PrimPutLine(5, 10, 9, 20, 0);
  EXPECT_EQ(Walk(0, 50), "first 1;color 200;line 9,20-5,10 t255;");
  // A band that no record touches sets no colour.
  EXPECT_EQ(Walk(300, 400), "first 1;");
}

TEST(BandRender, PolygonsAndGroups) {
  List list(Solid(7, 7, 7));
  Poly({{1, 1}, {5, 5}});          // two vertices: skipped
  Poly({{1, 1}, {5, 5}, {9, 1}});  // begin, two line-to, fill
  EXPECT_EQ(Walk(0, 20), "first 7;color 7;begin 1,1;to 5,5;to 9,1;fill 0;");
  PrimPutSubPolyStart();
  Poly({{1, 1}, {5, 5}, {9, 1}});
  Poly({{2, 2}, {3, 3}, {4, 2}});
  PrimPutSubPolyEnd();
  EXPECT_EQ(Walk(0, 20),
            "first 7;color 7;begin 1,1;to 5,5;to 9,1;fill 0;begin 1,1;to 5,5;to 9,1;move 2,2;to 3,3;to 4,2;fill 0;");
  // A group left open at the end of the list is filled once after the walk.
  PrimPutSubPolyStart();
  Poly({{1, 1}, {5, 5}, {9, 1}});
  std::string log = Walk(0, 20);
  const std::string tail = "fill 0;begin 1,1;to 5,5;to 9,1;fill 0;";
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
}

TEST(BandRender, FailuresGoToTheBandStatus) {
  List list(Solid(7, 7, 7));
  PrimPutLine(5, 10, 9, 20, 0);
  BandStatusTake();
  gResult = 0;
  Walk(0, 50);
  gResult = 1;
  EXPECT_EQ(BandStatusTake(), -67);
  EXPECT_EQ(BandStatusTake(), 1);
  gResult = -5;
  Walk(0, 50);
  gResult = 1;
  EXPECT_EQ(BandStatusTake(), -5);
}

TEST(BandRender, MalformedListsEndWithClearErrors) {
  auto run = [](std::vector<uint8_t> bytes, const BandOpsT *ops = &kRecOps) {
    return ErrorFrame([&] {
      BandRenderList(bytes.data(), bytes.data() + bytes.size(), 0, 100, ops);
      return 0;
    });
  };
  const std::vector<uint8_t> color = {33, 1, 2, 3};
  EXPECT_EQ(run({34, 0}), 7030);                      // first record not a colour
  EXPECT_EQ(run({33, 1, 2, 3, 35, 0}), 7071);         // group end without start
  EXPECT_EQ(run({33, 1, 2, 3, 34, 0, 34, 0}), 7070);  // group inside a group
  EXPECT_EQ(run({33, 1, 2, 3, 61, 0}), 0);            // a no-region record alone
  EXPECT_EQ(run({33, 1, 2, 3, 7, 0}), 7043);          // kind outside the table
  // A kind 1 record cut off by the end of the list.
  EXPECT_EQ(run({33, 1, 2, 3, 1, 3, 10, 0, 5, 0, 5, 0}), kErrBadList);
  // A variable pattern whose size disagrees with its record: EntrySize says
  // one row of two bytes per plane (20 bytes) but the counts say two rows;
  // and a pattern of no rows.  Drawn by a polygon that touches the band.
  const std::vector<uint8_t> poly = {3, 3, 9, 0, 1, 0, 1, 0, 1, 0, 9, 0, 5, 0, 1, 0, 9, 0};
  std::vector<uint8_t> var = {33, 1, 2, 3, 56, 1, 2, 3, 0, 4, 5, 6, 20, 0, 2, 0, 2, 0, 9, 9, 9, 9, 9, 9};
  var.insert(var.end(), poly.begin(), poly.end());
  EXPECT_EQ(run(var, &PlaneOpsRed), kErrBadList);
  std::vector<uint8_t> empty = {33, 1, 2, 3, 56, 1, 2, 3, 0, 4, 5, 6, 14, 0, 2, 0, 0, 0};
  empty.insert(empty.end(), poly.begin(), poly.end());
  rtest::Heap heap;
  rtest::Band band(16, 16);
  EXPECT_EQ(run(empty, &PlaneOpsRed), kErrColorPattern);
  // A font handle that names no font.
  std::vector<uint8_t> font = {33, 1, 2, 3, 32, 0, 0, 0, 9, 0, 16, 'A', 5, 0, 1, 0, 2, 0, 3, 0};
  EXPECT_EQ(run(font, &PlaneOpsRed), kErrNoFont);
}

// A direct-colour raster whose rows no file holds cannot be decoded: the
// record is passed over, in the band and outside it, and the band stays as
// it was.
TEST(BandRender, UndecodableDirectColourRastersArePassedOver) {
  std::vector<uint8_t> rec(4 + 50, 0);
  rec[0] = 33;
  uint8_t *m = rec.data() + 4;
  m[0] = 51;
  m[1] = 8;
  PrimWr16(m, PrimMacRasterT::YTop, 20);
  PrimWr16(m, PrimMacRasterT::YBott, 10);
  PrimWr16(m, PrimMacRasterT::XMax, 20);
  PrimWr16(m, PrimMacRasterT::RXMax, 3);
  PrimWr16(m, PrimMacRasterT::PixelType, 16);
  PrimWr16(m, PrimMacRasterT::RowBytes, 4);
  PrimWr16(m, PrimMacRasterT::CmpSize, 8);
  PrimWr16(m, PrimMacRasterT::RefNum, 2);
  for (JobRasterFileT &f : JobRasterFiles) f = {kRasterFileNone, 0, 0};
  rtest::Band band(32, 40, 0, 7);
  for (int from : {0, 30}) {
    const int code = ErrorFrame([&] {
      BandRenderList(rec.data(), rec.data() + rec.size(), from, 39, &PlaneOpsGreen);
      return 0;
    });
    EXPECT_EQ(code, 0);
  }
  for (uint8_t v : band.buf) ASSERT_EQ(v, 7);
}

namespace {

// Renders the current list into three planes of width x height, band by
// band, with the exposure driver's band limits (first line - 2, last + 2).
std::vector<std::vector<uint8_t>> RenderPage(int width, int height, int bandHeight, rtest::Heap &) {
  const int rowBytes = BandRowBytesFor(width);
  std::vector<std::vector<uint8_t>> planes(3, std::vector<uint8_t>((size_t)rowBytes * height, 0));
  for (int plane = 0; plane < 3; ++plane) {
    for (int first = 0; first < height; first += bandHeight) {
      const int rows = std::min(bandHeight, height - first);
      BandSetPage(width, height, PointHookClamp);
      BandSetRows(planes[plane].data() + (size_t)first * rowBytes, first, rows);
      BandRender(first - 2, first + rows - 1 + 2, PlaneOps(plane));
    }
  }
  EXPECT_EQ(BandStatusTake(), 1);
  return planes;
}

}  // namespace

TEST(BandRender, PagesRenderTheSameForEveryBandHeight) {
  rtest::Heap heap;
  JobParams.PatF = 2;
  JobState.printerMode = 0;
  List list(Solid(10, 20, 30), 1 << 18);
  std::mt19937 rng(5);
  const int W = 150, H = 130;
  for (int i = 0; i < 40; ++i) {
    ColorSpecT c = Solid(rng() % 256, rng() % 256, rng() % 256, (int)((rng() % 2) << 7));
    int kind = rng() % 4;
    if (kind == 1) {
      static const int modes[] = {37, 1, 3, 5, 32, 54, 2, 36};  // including modes without solid writers
      c.mode = (uint8_t)(modes[rng() % 8] | (c.mode & 0x80));
      c.opR = (uint8_t)rng();
    } else if (kind == 2) {
      static uint8_t pat[8] = {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81};
      c.fill = PrimFill8x8;
      c.mode = 0;
      c.bkR = 1;
      c.bkG = 2;
      c.bkB = 3;
      c.pattern = pat;
    } else if (kind == 3) {
      static uint8_t var[3 * 2 * 3];
      for (int k = 0; k < 18; ++k) var[k] = (uint8_t)(k * 14);
      c.fill = PrimFillVar;
      c.mode = 0;
      c.patRowBytes = 3;
      c.patNRows = 2;
      c.pattern = var;
    }
    PrimPutColor(&c);
    int shape = rng() % 4;
    if (shape == 0) {
      std::vector<std::pair<int, int>> pts;
      int n = 3 + rng() % 6;
      for (int k = 0; k < n; ++k) pts.push_back({(int)(rng() % W), (int)(rng() % H)});
      Poly(pts);
    } else if (shape == 1) {
      PrimPutSubPolyStart();
      for (int s = 0; s < 2; ++s) {
        int x = rng() % (W - 30), y = rng() % (H - 30);
        Poly({{x, y}, {x + 25, y}, {x + 25, y + 25}, {x, y + 25}});
      }
      PrimPutSubPolyEnd();
    } else {
      static const int thick[] = {0, 1, 2, 4, 8, 3};
      int t = thick[rng() % 6];
      int x0 = rng() % W, y0 = rng() % H;
      for (int k = 0; k < 3; ++k) {
        int x1 = rng() % W, y1 = rng() % H;
        PrimPutLine(x0, y0, x1, y1, t);
        x0 = x1;
        y0 = y1;
      }
    }
  }
  auto whole = RenderPage(W, H, H, heap);
  long painted = 0;
  for (auto &p : whole)
    for (uint8_t v : p) painted += v != 0;
  EXPECT_GT(painted, 3000);
  for (int bh : {1, 7, 64}) {
    auto banded = RenderPage(W, H, bh, heap);
    for (int p = 0; p < 3; ++p) ASSERT_EQ(banded[p], whole[p]) << "plane " << p << " band height " << bh;
  }
  // The same through the band index of the page.
  BandIndexBuild(PrimBase(), PrimTop());
  for (int bh : {1, 7, 64, H}) {
    auto banded = RenderPage(W, H, bh, heap);
    for (int p = 0; p < 3; ++p) ASSERT_EQ(banded[p], whole[p]) << "indexed, plane " << p << " band height " << bh;
  }
  BandIndexInvalidate();
}

TEST(BandRender, PlanesTakeTheirOwnColourBytes) {
  rtest::Heap heap;
  List list(Solid(0, 0, 0));
  ColorSpecT c = Solid(11, 22, 33);
  PrimPutColor(&c);
  Poly({{2, 2}, {20, 2}, {20, 12}, {2, 12}});
  auto planes = RenderPage(24, 16, 5, heap);
  const int rb = BandRowBytesFor(24);
  EXPECT_EQ(planes[0][(size_t)5 * rb + 5], 11);
  EXPECT_EQ(planes[1][(size_t)5 * rb + 5], 22);
  EXPECT_EQ(planes[2][(size_t)5 * rb + 5], 33);
  EXPECT_EQ(planes[1][(size_t)13 * rb + 5], 0);
}

TEST(BandRender, ThickLinesCoverTheirWidth) {
  // Vertical and horizontal lines in the middle of a page: the number of
  // columns (rows) painted is the thickness; 3 is a thin line.
  struct Case {
    int t, want;
  } cases[] = {{1, 1}, {2, 2}, {4, 4}, {8, 8}};
  for (auto &c : cases) {
    for (bool vertical : {true, false}) {
      rtest::Band band(64, 64);
      SpanWritersSelect(200, 0, 0, kFillSolid, 0, 0, 0, nullptr, 0);
      if (vertical)
        PlaneLineDraw(30, 10, 30, 50, c.t);
      else
        PlaneLineDraw(10, 30, 50, 30, c.t);
      int across = 0;
      for (int k = 0; k < 64; ++k) across += (vertical ? band.At(k, 30) : band.At(30, k)) != 0;
      EXPECT_EQ(across, c.want) << "t " << c.t << (vertical ? " vertical" : " horizontal");
    }
  }
  // Thickness 3 uses the thin-line routine of the colour: 4 pixels for a dark
  // colour on a film recorder, 2 for a light one.
  for (int colour : {10, 200}) {
    rtest::Band band(64, 64);
    SpanWritersSelect((uint8_t)colour, 0, 0, kFillSolid, 0, 0, 0, nullptr, 0);
    PlaneLineDraw(30, 10, 30, 50, 3);
    int across = 0;
    for (int k = 0; k < 64; ++k) across += band.At(k, 30) != 0;
    EXPECT_EQ(across, colour < 70 ? 4 : 2);
  }
  // A single point of thickness 2 is a 2 x 2 block, also at the page corner.
  rtest::Band band(16, 16);
  SpanWritersSelect(200, 0, 0, kFillSolid, 0, 0, 0, nullptr, 0);
  PlaneLineDraw(0, 0, 0, 0, 2);
  EXPECT_TRUE(band.At(0, 0) && band.At(1, 0) && band.At(0, 1) && band.At(1, 1));
}

TEST(PageGeometry, CoverFitBoundsAndFrames) {
  DeviceDescT d = {};
  d.BPL = 4096;
  d.NLines = 2730;
  d.PixelUnits = 1;
  d.LWd = 3000;
  d.LHt = 2000;
  d.Background = 1;
  int w, h;
  PageGeometryFrom(&d, 2, &w, &h);
  EXPECT_EQ(w, 4096);
  EXPECT_EQ(h, 2730);
  int b[4];
  PageBoundsGet(&b[0], &b[1], &b[2], &b[3]);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[2], 8189);
  EXPECT_EQ(b[3], 5457);
  // 3:2 covers the 10000 x 6500 frame with w = 10000, h = 6666.66...
  int f[4];
  PageFrameGet(&f[0], &f[1], &f[2], &f[3]);
  EXPECT_EQ(f[2] - f[0], 10000 << 16);
  EXPECT_EQ(f[3] - f[1], (int)((int64_t)10000 * 2 * 65536 / 3));
  EXPECT_LT(f[1], 0);
  EXPECT_EQ(PageGeometry.orientation, 0);
  ColorSpecT bg;
  PageBackgroundGet(&bg);
  EXPECT_EQ(bg.r, 255);
  EXPECT_EQ(bg.fill, PrimFillSolid);
  int aw, ah;
  AspectCoverFit(1, 0, 10000, 6500, &aw, &ah);  // a zero side gives the largest value
  EXPECT_EQ(aw, 0x7FFFFFFF);
}

TEST(PageGeometry, SixteenKPagesKeepTheirWidthAtEveryFactor) {
  DeviceDescT d = {};
  d.BPL = 16384;
  d.NLines = 10923;
  d.PixelUnits = 1;
  d.LWd = 10000;
  d.LHt = 6667;
  for (int F = 1; F <= 4; ++F) {
    int w, h;
    PageGeometryFrom(&d, F, &w, &h);
    const int64_t wantX = F == 1 ? 16383 : (int64_t)16383 * F - 1;
    const int64_t wantY = F == 1 ? 10922 : (int64_t)10922 * F - 1;
    EXPECT_EQ(PageGeometry.xmax, wantX) << F;
    EXPECT_EQ(PageGeometry.ymax, wantY) << F;
    const int width = PageGeometry.xmax - PageGeometry.xmin + 1;
    EXPECT_GT(width, 0);
    EXPECT_EQ(BandRowBytesFor(width) % 4, 0);
    EXPECT_GE(BandRowBytesFor(width), width + 4);
  }
  // A band of the factor-4 page: spans and polygons reach its far columns.
  rtest::Heap heap;
  const int width = PageGeometry.xmax + 1;  // 65532
  rtest::Band band(width, 4, 40000);
  SpanWritersSelect(9, 0, 0, kFillSolid, 0, 0, 0, nullptr, 0);
  PlanePolyBegin(30000, 40000);
  PlanePolyLineTo(65531, 40000);
  PlanePolyLineTo(65531, 40003);
  PlanePolyLineTo(30000, 40003);
  EXPECT_EQ(PlanePolyFill(0), 1);
  long painted = 0;
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < width; ++x) painted += band.At(x, r) != 0;
  EXPECT_EQ(painted, 3L * (65531 - 30000));
  EXPECT_EQ(band.At(65530, 1), 9);
  EXPECT_EQ(band.At(29999, 1), 0);
  // A thin line across the whole width.
  PlaneLineDraw(0, 40000, 65531, 40003, 1);
  EXPECT_EQ(band.At(65531, 3), 9);
}

// The band index passes over chunks of records that cannot reach a band;
// the operations a band sees must be exactly those of the record-by-record
// walk, whatever the band.
TEST(BandRender, IndexedWalkSeesTheSameOperations) {
  List list(Solid(1, 2, 3), 1 << 20);
  std::mt19937 rng(12);
  for (int i = 0; i < 3000; ++i) {
    int y = i * 2000 / 3000, x = rng() % 500;
    switch (rng() % 9) {
      case 0: {
        ColorSpecT c = Solid(rng() % 256, 7, 7, (int)(rng() % 2) * 37);
        PrimPutColor(&c);
        break;
      }
      case 1: PrimPutLine(x, y, x + 9, y + 30, (int)(rng() % 3) * 4); break;
      case 2:
        PrimPutSubPolyStart();
        Poly({{x, y}, {x + 5, y + 9}, {x + 9, y}});
        PrimPutSubPolyEnd();
        break;
      case 3: PrimPutChar(65, x, y, y + 10, y); break;
      default: Poly({{x, y}, {x + 20, y + 3}, {x + 7, y + 25}});
    }
  }
  for (int yFrom : {-2, 100, 517, 1200, 1995, 2500}) {
    BandIndexInvalidate();
    std::string plain = Walk(yFrom, yFrom + 67);
    BandIndexBuild(PrimBase(), PrimTop());
    std::string indexed = Walk(yFrom, yFrom + 67);
    EXPECT_EQ(indexed, plain) << yFrom;
    EXPECT_GT(plain.size(), yFrom < 2000 ? 100u : 0u);
  }
  // A list changed after indexing (another size) is walked record by record.
  PrimPutLine(3, 3, 9, 9, 0);
  std::string after = Walk(0, 20);
  BandIndexInvalidate();
  EXPECT_EQ(after, Walk(0, 20));
}

namespace {
const int kFontA = 1;  // the one font the test's font list knows
const void *LookupFont(PrimFontRef ref) { return ref == 7 ? &kFontA : nullptr; }
const char *FontName(const void *) { return "A"; }
const PrimFontHooksT kFontHooks = {LookupFont, FontName};
int gGlyphCalls = 0;
int FontByte(const void *) { return 3; }
bool GlyphBox(const void *, int, int *dx, int *dy, uint16_t *word, const uint8_t **glyph) {
  ++gGlyphCalls;
  *dx = 1;
  *dy = 2;
  *word = 0;
  *glyph = nullptr;
  return true;
}
const BandGlyphHooksT kGlyphHooks = {FontByte, GlyphBox, nullptr};
}  // namespace

TEST(BandRender, FontsAreLookedUpByHandle) {
  PrimSetFontHooks(&kFontHooks);
  List list(Solid(1, 2, 3));
  PrimPutFont(7, 1);
  PrimPutChar('A', 30, 12, 20, 5);
  EXPECT_EQ(Walk(0, 40), "first 1;color 1;font 7/1;char 65 30,12;");
  // Outside the band the font stays pending and no character is drawn.
  EXPECT_EQ(Walk(100, 140), "first 1;");

  rtest::Band band(64, 48);
  BandGlyphHooksSet(nullptr);
  auto render = [] {
    return ErrorFrame([] {
      BandRender(0, 47, &PlaneOpsRed);
      return 0;
    });
  };
  EXPECT_EQ(render(), kErrNoFont);  // no glyph access installed
  BandGlyphHooksSet(&kGlyphHooks);
  gGlyphCalls = 0;
  EXPECT_EQ(render(), 0);
  EXPECT_EQ(gGlyphCalls, 1);
  // A handle that names no font of the list.
  List other(Solid(1, 2, 3));
  PrimPutFont(9, 0);
  PrimPutChar('A', 30, 12, 20, 5);
  EXPECT_EQ(render(), kErrNoFont);
  // A character before any font record of the walk.
  List bare(Solid(1, 2, 3));
  PrimPutChar('A', 30, 12, 20, 5);
  EXPECT_EQ(render(), kErrNoFont);
  BandGlyphHooksSet(nullptr);
  PrimSetFontHooks(nullptr);
}

// Without sub-polygons the index files records by rows: a band sees only the
// records of its rows, with the colours and fonts in force before them, and
// the operations must still be exactly those of the record-by-record walk --
// for shapes filed at every level of blocks, bands of a few rows among tall
// shapes, bands taller than the filing merges, bands past the page and a list changed after indexing.
TEST(BandRender, RowIndexedWalkSeesTheSameOperations) {
  PrimSetFontHooks(&kFontHooks);
  List list(Solid(1, 2, 3), 1 << 20);
  std::mt19937 rng(5);
  for (int i = 0; i < 4000; ++i) {
    const int y = (int)(rng() % 6000), x = (int)(rng() % 500);
    const int h = rng() % 400 == 0 ? (int)(rng() % 40000) : rng() % 50 == 0 ? (int)(rng() % 5000) : (int)(rng() % 300);
    switch (rng() % 10) {
      case 0: {
        ColorSpecT c = Solid(rng() % 256, 7, 7, (int)(rng() % 2) * 37);
        PrimPutColor(&c);
        break;
      }
      case 1: PrimPutFont(7, (int)(rng() % 4)); break;
      case 2: PrimPutChar(65 + (int)(rng() % 26), x, y, y + 10, y); break;
      case 3: PrimPutLine(x, y, x + 9, y + h, (int)(rng() % 3) * 4); break;
      default: Poly({{x, y}, {x + 20, y + h / 3}, {x + 7, y + h}});
    }
  }
  struct Band {
    int from, to;
  } bands[] = {{-2, 65},     {62, 129},      {1000, 1000}, {2047, 2300},   {3000, 9000},   {0, 12000},
               {5990, 7000}, {20000, 20100}, {1030, 1045}, {17000, 17016}, {30000, 30017}, {45000, 45010}};
  for (const Band &b : bands) {
    BandIndexInvalidate();
    std::string plain = Walk(b.from, b.to);
    BandIndexBuild(PrimBase(), PrimTop());
    EXPECT_EQ(Walk(b.from, b.to), plain) << b.from << ".." << b.to;
    EXPECT_GT(plain.size(), b.from < 6000 ? 100u : 0u);
  }
  PrimPutLine(3, 3, 9, 9, 0);
  std::string after = Walk(0, 20);
  BandIndexInvalidate();
  EXPECT_EQ(after, Walk(0, 20));

  // A page's index lies in its work window: all of it when there is room,
  // the chunks of records only when the blocks do not fit, none in no
  // room; the operations are the same every way, and the index writes
  // nothing of the window beyond what it takes.
  struct Window {
    int bytes;
    int takenAtLeast, takenAtMost;
  } windows[] = {{0, 0, 0}, {7, 0, 0}, {4096, 1, 4096}, {4 << 20, 4097, 4 << 20}};
  for (const Window &win : windows) {
    std::vector<char> room(size_t(win.bytes) + 64, char(0x5A));
    char *start = room.data() + 3;  // not aligned
    int size = win.bytes;
    BandIndexBuild(PrimBase(), PrimTop(), &start, &size);
    const int taken = int(start - (room.data() + 3));
    EXPECT_GE(taken, win.takenAtLeast) << win.bytes;
    EXPECT_LE(taken, win.takenAtMost) << win.bytes;
    EXPECT_EQ(size, win.bytes - taken);
    EXPECT_TRUE(std::all_of(start, room.data() + room.size(), [](char c) { return c == 0x5A; })) << win.bytes;
    for (const Band &b : bands) {
      const std::string indexed = Walk(b.from, b.to);
      BandIndexInvalidate();
      EXPECT_EQ(indexed, Walk(b.from, b.to)) << win.bytes << ": " << b.from << ".." << b.to;
      start = room.data() + 3;
      size = win.bytes;
      BandIndexBuild(PrimBase(), PrimTop(), &start, &size);
    }
    BandIndexInvalidate();
  }
  PrimSetFontHooks(nullptr);
}
