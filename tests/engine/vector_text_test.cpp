// Vector and device-font text: where the text box lands for each alignment
// bit, line ends, justification, the device-font sizes, rotated and slanted
// glyphs against the same transform computed in Python, and a layout that
// runs out of the small-block heap.
#include "graphics/vector_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/engine_error.h"
#include "core/small_heap.h"
#include "graphics/device_text.h"
#include "graphics/fonts.h"
#include "graphics/transforms.h"
#include "render/band_render.h"
#include "render/plane_ops.h"
#include "render_test_util.h"
#include "support/run_program.h"

namespace {

// What the text drew: each glyph's filled contours as a group, box polygons
// and edge segments.
struct Group {
  std::vector<std::vector<std::pair<int, int>>> contours;
  int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
  void Add(int x, int y) { x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y); }
};
struct Drawn {
  std::vector<Group> glyphs;
  std::vector<std::vector<std::pair<int, int>>> polys;  // outside groups: the box
  int lines = 0;
  bool inGroup = false;
  const ColorSpecT *color = nullptr;
} gDrawn;

void OpColor(const ColorSpecT *c) { gDrawn.color = c; }
void OpGroupStart() {
  gDrawn.glyphs.emplace_back();
  gDrawn.inGroup = true;
}
void OpGroupEnd() { gDrawn.inGroup = false; }
void OpPolyStart(int x, int y) {
  if (gDrawn.inGroup) {
    gDrawn.glyphs.back().contours.push_back({{x, y}});
    gDrawn.glyphs.back().Add(x, y);
  } else {
    gDrawn.polys.push_back({{x, y}});
  }
}
void OpPolyNext(int x, int y, int) {
  if (gDrawn.inGroup) {
    gDrawn.glyphs.back().contours.back().push_back({x, y});
    gDrawn.glyphs.back().Add(x, y);
  } else {
    gDrawn.polys.back().push_back({x, y});
  }
}
void OpLine(int, int, int, int) { ++gDrawn.lines; }
const TextDrawOpsT kRecord = {OpColor, OpGroupStart, OpGroupEnd, OpPolyStart, OpPolyNext, OpLine};

const ColorSpecT kBlack = {PrimKindColor, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, PrimFillSolid, 0, 0, nullptr};
const ColorSpecT kWhite = {PrimKindColor, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, PrimFillSolid, 0, 0, nullptr};

struct TextTest : ::testing::Test {
  rtest::Heap heap;
  const uint8_t *font = nullptr;
  int em = 0;
  void SetUp() override {
    ASSERT_EQ(FontListInit(), 1);
    font = FontFind("\nHB");
    em = VectorWord(font, VecWordEm);
    gDrawn = Drawn();
    TextDrawOpsSet(&kRecord);
    // World = page units = device pixels times `scale`.
    Window(1);
  }
  void TearDown() override { TextDrawOpsSet(nullptr); }
  static void Window(int scale) {
    WindowViewportT &v = WindowViewport;
    v = {};
    v.wx1 = 10000, v.wy1 = 6500;
    v.vx1 = 10000 << 16, v.vy1 = 6500 << 16;
    v.transform = PointToDeviceDirect;
    v.numerX = v.numerY = scale;
    v.denomX = v.denomY = 1;
  }
  // Text drawn em high and wide, so one font unit is one device pixel.
  static VectorTextT Text(const char *s, int P = 0) {
    VectorTextT t = {};
    t.fontNumber = 22;
    t.text = s;
    t.P = P;
    t.HT = t.W = 2197;
    t.fill = &kBlack;
    return t;
  }
  VectorGlyphT Glyph(int code) {
    VectorGlyphT g;
    VectorGlyph(font, code, &g);
    return g;
  }
  // A glyph's origin from where its ink landed (upright text).
  std::pair<int, int> Origin(int i, int code) {
    const VectorGlyphT g = Glyph(code);
    return {gDrawn.glyphs[i].x0 - g.xmin, gDrawn.glyphs[i].y0 - g.ymin};
  }
  Group Ink() {
    Group all;
    for (const Group &g : gDrawn.glyphs) all.Add(g.x0, g.y0), all.Add(g.x1, g.y1);
    return all;
  }
};

// The ink of "HI" (no overhangs, no descenders) against the origin, for each
// alignment: bit 0 and 2 across, 1 and 3 up.
TEST_F(TextTest, TextBoxLandsWhereTheAlignmentBitsSay) {
  struct Case {
    int P;
    char x, y;  // 's' start at 0, 'c' centred, 'e' end at 0, 'g' glyph origin (P 0)
  };
  const Case cases[] = {{0, 'g', 's'}, {1, 'c', 's'}, {2, 'g', 'c'},  {3, 'c', 'c'},  {4, 's', 's'},
                        {5, 'e', 's'}, {8, 'g', 's'}, {10, 'g', 'e'}, {12, 's', 's'}, {15, 'e', 'e'}};
  for (const Case &c : cases) {
    gDrawn = Drawn();
    VectorTextT t = Text("HI", c.P);
    t.x = 3000, t.y = 2000;
    ASSERT_EQ(VectorText(&t), 1);
    ASSERT_EQ(gDrawn.glyphs.size(), 2u);
    const Group ink = Ink();
    const int x0 = ink.x0 - 3000, x1 = ink.x1 - 3000, y0 = ink.y0 - 2000, y1 = ink.y1 - 2000;
    auto check = [&](char want, int lo, int hi, int glyphLo, const char *axis) {
      const int got = want == 's' ? lo : want == 'e' ? hi : want == 'c' ? (lo + hi) / 2 : lo - glyphLo;
      EXPECT_NEAR(got, 0, 3) << "P " << c.P << " " << axis << " " << lo << ".." << hi;
    };
    check(c.x, x0, x1, Glyph('H').xmin, "x");
    check(c.y, y0, y1, 0, "y");
  }
}

// CR LF puts the second word under the first, LF alone under its end, CR
// alone over the first.
TEST_F(TextTest, LineEndsLayOutTheSecondWord) {
  const int advanceAB = VectorKernAdvance(font, 'A', 'B') + VectorKernAdvance(font, 'B', '\n');
  const int line = VectorWord(font, VecWordLineDistance);
  struct Case {
    const char *text;
    int cx, cy;
  };
  const Case cases[] = {{"AB\r\nCD", 0, -line}, {"AB\nCD", advanceAB, -line}, {"AB\rCD", 0, 0}};
  for (const Case &c : cases) {
    gDrawn = Drawn();
    VectorTextT t = Text(c.text);
    t.x = 1000, t.y = 4000;
    ASSERT_EQ(VectorText(&t), 1);
    ASSERT_EQ(gDrawn.glyphs.size(), 4u) << c.text;
    const auto a = Origin(0, 'A'), cc = Origin(2, 'C');
    EXPECT_NEAR(a.first, 1000, 2);
    EXPECT_NEAR(a.second, 4000, 2);
    EXPECT_NEAR(cc.first - a.first, c.cx, 3) << c.text;
    EXPECT_NEAR(cc.second - a.second, c.cy, 3) << c.text;
  }
}

// A line length spreads or draws together the glyphs of the longest line;
// 0 leaves the layout alone.
TEST_F(TextTest, LineLengthJustifies) {
  auto lastOrigin = [&](int LN) {
    gDrawn = Drawn();
    VectorTextT t = Text("HHHH");
    t.LN = LN;
    EXPECT_EQ(VectorText(&t), 1);
    return Origin(3, 'H').first;
  };
  const int adv = Glyph('H').advance;
  EXPECT_NEAR(lastOrigin(0), 3 * adv, 3);
  // Half the natural length: extra = -2 adv, the last glyph (index 3 of 4)
  // moves by 3/4 of it.
  EXPECT_NEAR(lastOrigin(2 * adv), 3 * adv - 3 * 2 * adv / 4, 4);
  EXPECT_NEAR(lastOrigin(8 * adv), 3 * adv + 3 * 4 * adv / 4, 4);
}

TEST_F(TextTest, BoxFillAndEdgeSurroundTheText) {
  VectorTextT t = Text("HI", 3);
  t.boxFill = &kWhite;
  t.boxEdge = &kBlack;
  ASSERT_EQ(VectorText(&t), 1);
  ASSERT_EQ(gDrawn.polys.size(), 1u);
  ASSERT_EQ(gDrawn.polys[0].size(), 5u);  // four corners and back to the first
  EXPECT_EQ(gDrawn.polys[0][0], gDrawn.polys[0][4]);
  EXPECT_EQ(gDrawn.lines, 4);
  const Group ink = Ink();
  const int m = VectorWord(font, VecWordLineDistance) * 40 / 100;
  int bx0 = INT_MAX, bx1 = INT_MIN;
  for (auto p : gDrawn.polys[0]) bx0 = std::min(bx0, p.first), bx1 = std::max(bx1, p.first);
  EXPECT_NEAR(ink.x0 - bx0, m, 3);
  EXPECT_NEAR(bx1 - ink.x1, m, 3);
}

TEST_F(TextTest, NothingDrawnWithoutFontOrSize) {
  VectorTextT t = Text("HI");
  t.fontNumber = 30;
  EXPECT_EQ(VectorText(&t), 1);
  t = Text("HI");
  t.HT = 0;
  EXPECT_EQ(VectorText(&t), 1);
  t = Text("HI");
  t.W = -1, t.WL = 0;
  EXPECT_EQ(VectorText(&t), 1);
  EXPECT_TRUE(gDrawn.glyphs.empty());
  // Sizes as line heights through the reference height.
  t = Text("H");
  t.HT = t.W = -1;
  t.HL = t.WL = 1620;
  EXPECT_EQ(VectorText(&t), 1);
  ASSERT_EQ(gDrawn.glyphs.size(), 1u);
  EXPECT_NEAR(gDrawn.glyphs[0].y1, Glyph('H').ymax, 2);
}

// Rotated, scaled and slanted glyphs against the same mapping computed with
// floating point in Python: shear by tan(slant) + tan(synthetic slant), scale
// by W and HT over the em, turn by R, move to the origin.
// A text whose layout runs out of the small-block heap ends the job with
// error 40 before anything of it is drawn: it never vanishes from the page
// while the job goes on.
TEST_F(TextTest, ALayoutThatRunsOutOfTheHeapEndsTheJobWithError40) {
  rtest::Heap tiny(256);
  const std::string text(200, 'H');
  const VectorTextT t = Text(text.c_str());
  int code = 0;
  try {
    VectorText(&t);
  } catch (const EngineFault &f) {
    code = f.code;
  }
  EXPECT_EQ(code, kErrHeapExhausted);
  EXPECT_TRUE(gDrawn.glyphs.empty());
  // With room, the same text is drawn whole.
  rtest::Heap room(1 << 20);
  EXPECT_EQ(VectorText(&t), 1);
  EXPECT_EQ(gDrawn.glyphs.size(), text.size());
}

TEST_F(TextTest, RotatedAndSlantedGlyphsMatchPython) {
  struct Case {
    int font, R, W, HT, slant;
    bool crossed;  // the window turned: world x goes to device y, world y to device x
  };
  const Case cases[] = {{22, 300, 2197, 2197, 0, false},   {23, 0, 1500, 2197, 0, false},
                        {22, 450, 1800, 1200, 150, false}, {23, 2250, 2197, 1600, -300, false},
                        {22, 900, 2197, 2197, 800, false}, {23, 300, 1800, 2197, 100, true}};
  rtest::TempDir dir;
  std::ofstream in(dir.File("in.txt"));
  std::vector<std::pair<int, int>> got;
  for (const Case &c : cases) {
    gDrawn = Drawn();
    WindowViewport.transform = c.crossed ? PointToDeviceCrossed : PointToDeviceDirect;
    VectorTextT t = Text("R");
    t.fontNumber = c.font;
    t.R = t.D = c.R;
    t.W = c.W, t.HT = c.HT, t.slant = c.slant;
    t.x = c.crossed ? 3000 : 5000, t.y = c.crossed ? 5000 : 3000;
    ASSERT_EQ(VectorText(&t), 1);
    ASSERT_EQ(gDrawn.glyphs.size(), 1u);
    VectorGlyphT g = Glyph('R');
    OutlineReaderT r;
    OutlineBegin(&r, &g);
    int u, v;
    std::vector<std::pair<int, int>> pts;
    while (OutlineNext(&r, &u, &v) > 0) pts.push_back({u, v});
    std::vector<std::pair<int, int>> drawn;
    for (const auto &contour : gDrawn.glyphs[0].contours)
      drawn.insert(drawn.end(), contour.begin(), contour.end() - 1);  // the last point closes
    ASSERT_EQ(drawn.size(), pts.size());
    got.insert(got.end(), drawn.begin(), drawn.end());
    for (auto p : pts)
      in << (c.font % 2 ? 120 : 0) << " " << c.slant << " " << c.R << " " << c.W << " " << c.HT << " " << em << " "
         << p.first << " " << p.second << " " << c.crossed << "\n";
  }
  in.close();
  const std::string script =
      "import math,sys\n"
      "out=open(sys.argv[2],'w')\n"
      "for ln in open(sys.argv[1]):\n"
      "  s1,s2,R,W,H,em,u,v,crossed=map(float,ln.split())\n"
      "  t=lambda a: math.tan(math.radians(a/10))\n"
      "  u2=u+v*(t(s1)+t(s2))\n"
      "  x=u2*W/em; y=v*H/em; a=math.radians(R/10)\n"
      "  wx=x*math.cos(a)-y*math.sin(a); wy=x*math.sin(a)+y*math.cos(a)\n"
      "  dx,dy=(wy,wx) if crossed else (wx,wy)\n"
      "  out.write('%.3f %.3f\\n'%(5000+dx,3000+dy))\n";
  std::ofstream(dir.File("map.py")) << script;
  ASSERT_EQ(testsupport::RunProgram({"/usr/bin/python3", dir.File("map.py"), dir.File("in.txt"), dir.File("out.txt")}),
            0);
  std::ifstream out(dir.File("out.txt"));
  double ex, ey;
  size_t i = 0;
  for (; out >> ex >> ey; ++i) {
    ASSERT_LT(i, got.size());
    EXPECT_NEAR(got[i].first, ex, 2.5) << "point " << i;
    EXPECT_NEAR(got[i].second, ey, 2.5) << "point " << i;
  }
  EXPECT_EQ(i, got.size());
}

// The device-font sizes: "GOTH10M" named is 144 high, an unknown name falls
// back to its 160 with -31, no name is 160 with success.
TEST_F(TextTest, DeviceTextSizesAndFallback) {
  Window(10);
  const int capTop = Glyph('H').ymax;
  auto height = [&](const char *name, int want) {
    gDrawn = Drawn();
    EXPECT_EQ(DeviceText(name, "H", 100, 100, 0, 0, 0, 0, &kBlack, nullptr, nullptr, 0), want);
    EXPECT_EQ(gDrawn.glyphs.size(), 1u);
    return gDrawn.glyphs.empty() ? 0 : gDrawn.glyphs[0].y1 - gDrawn.glyphs[0].y0;
  };
  EXPECT_NEAR(height("GOTH10M", 1), capTop * 1440.0 / em, 3);
  EXPECT_NEAR(height(nullptr, 1), capTop * 1600.0 / em, 3);
  EXPECT_NEAR(height("NOSUCH", -31), capTop * 1600.0 / em, 3);
  EXPECT_NEAR(height("HL24Q", 1), capTop * 10.0 * ((384 * 10 + 9) / 18) / em, 3);
  EXPECT_NEAR(height("GOTH18B", 1), capTop * 10.0 * 288 / em, 3);
  // The width is the font's string width: the text is stretched to it.
  gDrawn = Drawn();
  ASSERT_EQ(DeviceText("GOTH5M", "HIHI", 0, 0, 0, 0, 0, 0, &kBlack, nullptr, nullptr, 0), 1);
  ASSERT_EQ(gDrawn.glyphs.size(), 4u);
  const uint8_t *goth5 = FontFindDevice("GOTH5M");
  const int width = 2 * (FontCharWidth(goth5, 'H') + FontCharWidth(goth5, 'I'));
  const double last = (gDrawn.glyphs[3].x0 - gDrawn.glyphs[0].x0) / 10.0;  // world units
  EXPECT_NEAR(last, width * 3 / 4.0, width / 8.0);
}

}  // namespace

namespace {

// Upright characters on a line that runs up the page stack one line
// distance apart; a turned line with P 3 still centres its ink on the origin.
TEST_F(TextTest, AcrossTheLineCharactersStackAndTurnedTextCentres) {
  VectorTextT t = Text("HH");
  t.D = 900;
  t.x = 4000, t.y = 1000;
  ASSERT_EQ(VectorText(&t), 1);
  ASSERT_EQ(gDrawn.glyphs.size(), 2u);
  EXPECT_NEAR(gDrawn.glyphs[1].x0, gDrawn.glyphs[0].x0, 2);
  EXPECT_NEAR(gDrawn.glyphs[1].y0 - gDrawn.glyphs[0].y0, VectorWord(font, VecWordLineDistance), 3);

  gDrawn = Drawn();
  t = Text("HIH", 3);
  t.R = t.D = 900;
  t.x = 4000, t.y = 3000;
  ASSERT_EQ(VectorText(&t), 1);
  const Group ink = Ink();
  EXPECT_NEAR((ink.x0 + ink.x1) / 2, 4000, 3);
  EXPECT_NEAR((ink.y0 + ink.y1) / 2, 3000, 3);
  EXPECT_GT(ink.y1 - ink.y0, ink.x1 - ink.x0);  // the line runs up
}

// L 1 centres each glyph in its advance cell.
TEST_F(TextTest, CentredGlyphsSitInTheMiddleOfTheirCells) {
  for (int code : {'I', 'W', '.'}) {
    gDrawn = Drawn();
    const char s[2] = {char(code), 0};
    VectorTextT t = Text(s);
    t.L = 1;
    t.x = 2000;
    ASSERT_EQ(VectorText(&t), 1);
    ASSERT_EQ(gDrawn.glyphs.size(), 1u);
    const Group &g = gDrawn.glyphs[0];
    EXPECT_NEAR((g.x0 + g.x1) / 2, 2000 + Glyph(code).advance / 2, 3) << char(code);
  }
}

}  // namespace

namespace {

// Text written into the primitives list and drawn by the band renderer: each
// glyph's contours are one even-odd group, so counters stay open.  The
// picture is kept in the build folder (pictures/vector_text.png).
TEST_F(TextTest, TextThroughTheListKeepsItsCounters) {
  std::vector<uint8_t> list(1 << 20);
  PrimInit(list.data(), int(list.size()));
  TextDrawOpsSet(nullptr);
  VectorTextT t = Text("HOBO Ag 8%");
  t.x = 20, t.y = 60;
  t.HT = t.W = 200;
  ASSERT_EQ(VectorText(&t), 1);
  ASSERT_GT(PrimUsed(), 200);
  rtest::Band band(1500, 300, 0, 255);  // a white page
  BandRenderList(PrimBase(), PrimTop(), 0, 299, &PlaneOpsRed);
  const double s = 200.0 / em;
  // The first O: its ring is ink, its counter is not.
  const VectorGlyphT o = Glyph('O');
  const int ox = 20 + int((VectorKernAdvance(font, 'H', 'O')) * s);
  const int cx = ox + int((o.xmin + o.xmax) / 2 * s), cy = 60 + int((o.ymin + o.ymax) / 2 * s);
  EXPECT_EQ(band.At(cx, cy), 255) << "the counter of O is filled";
  EXPECT_EQ(band.At(ox + int((o.xmin + 30) * s), cy), 0) << "the ring of O is not";
  EXPECT_EQ(band.At(cx, 60 + int((o.ymax - 30) * s)), 0);
  long ink = 0;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 1500; ++x) ink += band.At(x, y) == 0;
  EXPECT_GT(ink, 20000);
  // Keep the picture, top row first.
  const std::string dir = std::string(WINCORVAD_BUILD_DIR) + "/pictures";
  std::filesystem::create_directories(dir);
  std::vector<uint8_t> rows(size_t(1500) * 300);
  for (int y = 0; y < 300; ++y) std::memcpy(&rows[size_t(299 - y) * 1500], &band.At(0, y), 1500);
  rtest::TempDir tmp;
  rtest::WritePGM(tmp.File("text.pgm"), 1500, 300, rows.data(), 1500);
  EXPECT_EQ(testsupport::RunProgram({"/usr/bin/convert", tmp.File("text.pgm"), dir + "/vector_text.png"}), 0);
}

}  // namespace
