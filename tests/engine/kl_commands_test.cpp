// KL commands: what the drawing commands write, PIE's outlines, viewport and
// window, COP and PRI, DEF on commands and keywords, SEN's queries and
// escapes, and the two hue models against Python's colorsys.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kl_fixture.h"
#include "support/raster_fixtures.h"
#include "support/run_program.h"

namespace {

using klfixture::KLTest;

class KLCommands : public ::testing::Test, public KLTest {
 protected:
  // Records after the page frame that KLInterpret starts with.
  std::vector<std::string> Drawn(const std::string &src) {
    Interpret(src);
    std::vector<std::string> r = Records();
    size_t i = 0;
    // The frame: black, white, the frame polygon and its lines.
    while (i < r.size() && i < 4) ++i;
    return std::vector<std::string>(r.begin() + long(i), r.end());
  }
  static int Vertices(const std::string &rec) {
    int n = 0;
    for (char c : rec) n += c == ',';
    return n;
  }
};

TEST_F(KLCommands, LinesAndPolygons) {
  // The default window maps 10000 x 6500 onto the 2000 x 1300 device.
  EXPECT_EQ(Drawn("!LIN V:0 0 5000 3250"), (std::vector<std::string>{"color 0 0 0", "line 0,0 1000,650"}));
  EXPECT_EQ(Drawn("!POL V:0 0 5000 0 5000 3250"),
            (std::vector<std::string>{"poly 1000,650 1000,0 0,0 1000,650"}));  // white, as the frame
  EXPECT_EQ(Drawn("!POL C:0,0,100 EC:100,0,0 V:0 0 5000 0 5000 3250 PR:3"),
            (std::vector<std::string>{"color 0 0 255", "poly 1000,650 1000,0 0,0 1000,650", "color 255 0 0",
                                      "line 1000,650 1000,0 0,0 1000,650"}));
  // A V with three integers leaves the command without a list.
  EXPECT_EQ(Drawn("!LIN V:0 0 5000"), std::vector<std::string>{});
}

TEST_F(KLCommands, EraseFramesInEachColourModel) {
  struct {
    const char *src, *colour;
  } const cases[] = {
      {"!ERA", "color 255 255 255"},           {"!ERA C:100,0,0", "color 255 0 0"},
      {"!ERA H:240,100,100", "color 0 0 255"}, {"!ERA M:0,100,50", "color 0 0 255"},  // hue 0 is blue in HLS
      {"!ERA M:240,100,50", "color 0 255 0"},  {"!ERA H:0,0,50", "color 128 128 128"}};
  for (const auto &c : cases) {
    Interpret(c.src);
    const std::vector<std::string> r = Records();
    ASSERT_EQ(r.size(), 4u) << c.src;  // the page is the frame: black, the colour, polygon, lines
    EXPECT_EQ(r[1], c.colour) << c.src;
  }
}

TEST_F(KLCommands, PieOutlines) {
  // A full turn: 73 points, the last on the first.
  std::vector<std::string> r = Drawn("!WIN X:-20000 20000 -20000 20000 !PIE");
  ASSERT_EQ(r.size(), 1u);  // white, as the frame: no colour record
  EXPECT_EQ(Vertices(r[0]), 73);
  // A quarter: the centre and steps 0 to 18, closed back to the centre.
  r = Drawn("!WIN X:-20000 20000 -20000 20000 !PIE A:0,900 F:72");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Vertices(r[0]), 1 + 19 + 1);
  // F above 720 is 720 steps.
  r = Drawn("!WIN X:-20000 20000 -20000 20000 !PIE F:1000");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Vertices(r[0]), 721);
  // A -900..0 arc is the same as 2700..3600.
  EXPECT_EQ(Drawn("!WIN X:-20000 20000 -20000 20000 !PIE A:-900,0"),
            Drawn("!WIN X:-20000 20000 -20000 20000 !PIE A:2700,3600"));
  // Vertices beyond 16 bits are refused, never wrapped.
  const std::string out = Interpret("!PIE O:30000,0 R:10000");
  EXPECT_EQ(out, "\n>>> Error #36 at line #1 after !PIE.<<<\n");
  EXPECT_EQ(Records().size(), 4u);
}

TEST_F(KLCommands, PieVerticesFollowTheSineTable) {
  // An ellipse R 10000, RY 5000 around the window's centre, in a window
  // that maps world units to device pixels one to one tenth.
  std::vector<std::string> r = Drawn("!WIN X:-10000 10000 -6500 6500 !PIE R:10000 RY:5000 F:4");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], "poly 2000,650 1000,150 0,650 1000,1150 2000,650");
}

TEST_F(KLCommands, ViewportAndWindow) {
  const PageGeometryT &g = PageGeometry;
  Interpret("!VIE V:0,20000,0,100");
  // Outside the frame: error 18 and a 200:1 viewport centred in the frame.
  EXPECT_EQ(console_.Text(), "\n>>> Error #18 at line #1 after !VIE, parameter V:.<<<\n");
  int x0, y0, x1, y1;
  DeviceRectGet(&x0, &y0, &x1, &y1);
  EXPECT_NEAR(double(x1 - x0) / double(y1 - y0), 200.0, 20.0);
  EXPECT_NEAR((y0 + y1) / 2.0, (g.imageYMin + g.imageYMax) / 2.0, 1.0);
  Interpret("!VIE V:1000,6000,500,3000");
  EXPECT_EQ(console_.Text(), "");
  EXPECT_EQ(WindowViewport.vx0, 1000 << 16);
  EXPECT_EQ(WindowViewport.vy1, 3000 << 16);
  Interpret("!WIN");
  EXPECT_EQ(WindowViewport.wx1, 10000);
  EXPECT_EQ(WindowViewport.wy1, 10000);
  Interpret("!WIN Y:0,100,0,50");
  EXPECT_EQ(WindowViewport.turn, 1);
  EXPECT_EQ(Interpret("!WIN X:5,5,0,10"), "\n>>> Error #19 at line #1 after !WIN, parameter X:.<<<\n");
}

TEST_F(KLCommands, ClippedByTheViewport) {
  // A viewport on the left half; a polygon reaching across it is cut at its edge.
  const std::vector<std::string> r =
      Drawn("!VIE V:0,5000,0,6500 !WIN X:0,10000,0,10000 !POL V:2000 2000 15000 2000 15000 8000");
  ASSERT_EQ(r.size(), 1u);
  int x0, y0, x1, y1;
  DeviceRectGet(&x0, &y0, &x1, &y1);
  std::istringstream in(r[0].substr(5));
  std::string xy;
  int maxX = -1;
  while (in >> xy) maxX = std::max(maxX, std::stoi(xy));
  EXPECT_EQ(maxX, x1);
}

TEST_F(KLCommands, CopiesAndPrint) {
  Interpret("!PRI !COP N:3 !PRI !COP N:0 !PRI !COP N:-1 R:0");
  ASSERT_EQ(klfixture::PageOuts.size(), 3u);
  EXPECT_EQ(klfixture::PageOuts[0].copies, 2);  // the job's copies
  EXPECT_EQ(klfixture::PageOuts[1].copies, 6);
  EXPECT_EQ(klfixture::PageOuts[2].copies, 0);
  EXPECT_EQ(console_.Text(),
            "\n>>> Error #22 at line #1 after !COP, parameter N:.<<<\n"
            "\n>>> Error #45 at line #1 after !COP, parameter R:.<<<\n");
  // A failed page output is reported and the interpretation goes on.
  KLHooks.pageOut = [](int, int) { return -3; };
  EXPECT_EQ(Interpret("!PRI !LIN V:0 0 1 1"), "\n>>> Error #3 at line #1 after !PRI.<<<\n");
}

TEST_F(KLCommands, DefinesCommandsAndKeywords) {
  // LIN draws red until it is given back its plain meaning.
  std::vector<std::string> r = Drawn(
      "!DEF M:\"!lin\" \"C:100,0,0\" !LIN V:0 0 10 10 !LIN C:0,0,100 V:0 0 10 10 "
      "!DEF U:\"!LIN\" !LIN V:0 0 10 10");
  EXPECT_EQ(r, (std::vector<std::string>{"color 255 0 0", "line 0,0 2,2", "color 0 0 255", "line 0,0 2,2",
                                         "color 0 0 0", "line 0,0 2,2"}));
  // A keyword with values of its own.
  r = Drawn("!DEF M:\"v:\" \"0 0 5000 3250\" !LIN V:");
  EXPECT_EQ(r, (std::vector<std::string>{"color 0 0 0", "line 0,0 1000,650"}));
  EXPECT_EQ(Interpret("!DEF M:\"!XYZ\" \"\" U:\"nothing\" U:\"\" L:"),
            "\n>>> Error #25 at line #1 after !DEF, parameter M:.<<<\n"
            "\n>>> Error #3 at line #1 after !DEF, parameter U:.<<<\n"
            "\n>>> Error #5 at line #1 after !DEF, parameter U:.<<<\n"
            "\n>>> Error #12 at line #1 after !DEF, parameter L:.<<<\n");
}

TEST_F(KLCommands, SendExpandsItsQueries) {
  const PageGeometryT &g = PageGeometry;
  EXPECT_EQ(Interpret("!SEN T:\"(XMIN),(ymax)\\015\" N:65 D:5"),
            std::to_string(g.frameRoundX0) + "," + std::to_string(g.frameRoundY1) + "\nA");
  struct {
    const char *text, *want;
  } const cases[] = {
      {"(COMPR)(VERS)(DEV)|", "YP-06.56|"},
      {"(NFONTS)", "10"},  // the ten device fonts; the vector font's name is not printable
      {"(FONT:8)(FONT:11)", "!HL24Q(FONT:11)"},
      {"(FONT:99)", "(FONT:99)"},
      {"(FONT:x) (XMIN (NOPE) \\( \\\\ \\q \\12", "(FONT:x) (XMIN (NOPE) ( \\ \\q \\12"},
      {"\\101\\102", "AB"},
  };
  for (const auto &c : cases) {
    char out[256];
    int n = 0;
    ASSERT_EQ(KLSendExpand(c.text, out, sizeof out, &n), 1) << c.text;
    EXPECT_EQ(std::string(out, size_t(n)), c.want) << c.text;
  }
  char out[4];
  int n = 0;
  EXPECT_EQ(KLSendExpand("\\400", out, sizeof out, &n), -7);
  EXPECT_EQ(KLSendExpand("abcdef", out, sizeof out, &n), 0);
  // Measuring alone gives the length the expansion needs.
  EXPECT_EQ(KLSendExpand("(COMPR)(VERS)\\101", nullptr, 0, &n), 1);
  EXPECT_EQ(n, 9);
  // A text of 12,000 bytes with queries in it is sent whole: only the heap
  // bounds it.
  std::string big;
  for (int i = 0; i < 1000; ++i) big += "(VERS)abcde";
  std::string sent;
  for (int i = 0; i < 1000; ++i) sent += "P-06.56abcde";
  EXPECT_EQ(Interpret("!SEN T:\"" + big + "\""), sent);
  // With the echo on, the string is shown before it is sent.
  EXPECT_EQ(Interpret("!UNM !SEN T:\"hi\" !MUT !SEN T:\"x\""), "\n{Send: \"hi\"}\nhix");
}

TEST_F(KLCommands, EncodedWidthsCommand) {
  Interpret("!ENC V:10,5,9,4");
  EXPECT_EQ(KLEncWidths[0], 10);
  EXPECT_EQ(KLEncWidths[3], 4);
  EXPECT_EQ(Interpret("!ENC V:10,5,9,12"), "\n>>> Error #42 at line #1 after !ENC, parameter V:.<<<\n");
  EXPECT_EQ(KLEncWidths[0], 12);
  EXPECT_EQ(Interpret("!ENC V:2,5,9,4 !ENC V:10,17,9,4"),
            "\n>>> Error #34 at line #1 after !ENC, parameter V:.<<<\n"
            "\n>>> Error #35 at line #1 after !ENC, parameter V:.<<<\n");
  EXPECT_EQ(Interpret("!RAS O:1,2 R:1 2 3 4 N:1,1"), "\n>>> Error #76 at line #1 after !RAS, parameter N:.<<<\n");
}

// Point lists and texts are bounded by the job's 60,000-byte heap alone: a
// list of 4,500 points, as integers, encoded lists or a mix of both, is
// drawn whole, as is the same list given in a macro of 4,926 bytes; 4,800
// points exhaust the heap and end the job (40).
TEST_F(KLCommands, PointListsAndTextsBoundedByTheHeapAlone) {
  auto point = [](int i, int *x, int *y) {
    *x = (i * 37) % 10000;
    *y = (i * 53) % 6500;
  };
  auto ints = [&](int first, int n) {
    std::string s;
    for (int i = first; i < first + n; ++i) {
      int x, y;
      point(i, &x, &y);
      s += " " + std::to_string(x) + " " + std::to_string(y);
    }
    return s;
  };
  auto encoded = [&](int first, int n) {
    klfixture::Encoder e;  // widths 16, 4, 16, 4; every point absolute
    e.Put(1, 1);
    e.Put(15, 4), e.Put(3, 4), e.Put(15, 4), e.Put(3, 4);
    e.Put(2, 2);
    for (int i = first; i < first + n; ++i) {
      int x, y;
      point(i, &x, &y);
      e.Field(x, 16), e.Field(y, 16);
    }
    return " " + e.Done();
  };
  // A macro whose value is a whole command of 4,926 bytes: as many points
  // as fit, then blanks.
  int macroPoints = 0;
  while (7 + ints(0, macroPoints + 1).size() <= 4926) ++macroPoints;
  std::string macroValue = "!LIN V:" + ints(0, macroPoints);
  macroValue.resize(4926, ' ');
  struct Case {
    const char *name;
    std::string src;
    int points;  // 0: the heap is exhausted
  } const cases[] = {
      {"4,500 integers", "!LIN V:" + ints(0, 4500), 4500},
      {"one encoded list of 4,500", "!LIN V:" + encoded(0, 4500), 4500},
      {"two encoded lists of 2,250", "!LIN V:" + encoded(0, 2250) + encoded(2250, 2250), 4500},
      {"integers then an encoded list", "!LIN V:" + ints(0, 4000) + encoded(4000, 500), 4500},
      {"a macro of 4,926 bytes", "!DEF M:\"path\" \"" + macroValue + "\" path", macroPoints},
      {"4,800 integers", "!LIN V:" + ints(0, 4800), 0},
      {"two encoded lists of 2,400", "!LIN V:" + encoded(0, 2400) + encoded(2400, 2400), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::KLMemoryStart(heap_.data(), int(heap_.size()), nullptr, 0);
    std::vector<std::string> drawn;
    KLLineCounter = 1;
    const int rc = ErrorFrame([&] {
      drawn = Drawn(c.src + "\r\n!LIN C:0,0,100 V:0 0 5000 3250");
      return 0;
    });
    if (!c.points) {
      EXPECT_EQ(rc, 40);
      continue;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(console_.Text(), "");
    // Black, the list's line, blue, the last command's line; the list's
    // line is the same line as the first points given as plain integers.
    ASSERT_EQ(drawn.size(), 4u);
    EXPECT_EQ(Vertices(drawn[1]), c.points);
    EXPECT_EQ(drawn[1], Drawn("!LIN V:" + ints(0, c.points))[1]);
    EXPECT_EQ(drawn.back(), "line 0,0 1000,650");
    EXPECT_EQ(HeapCheck(), 1);
  }
}

// HSV and HLS against Python's colorsys over a grid (HLS hue 0 is blue, so
// colorsys gets the hue less 120 degrees).
TEST_F(KLCommands, HueModelsAgreeWithColorsys) {
  testsupport::TempDir dir("kl_hues");
  const std::string script = dir.File("hues.py"), table = dir.File("hues.txt");
  std::ofstream(script) << "import colorsys, sys\n"
                           "out = open(sys.argv[1], 'w')\n"
                           "for h in range(0, 361, 15):\n"
                           "  for s in range(0, 101, 20):\n"
                           "    for v in range(0, 101, 10):\n"
                           "      a = colorsys.hsv_to_rgb(h / 360, s / 100, v / 100)\n"
                           "      b = colorsys.hls_to_rgb(((h - 120) % 360) / 360, v / 100, s / 100)\n"
                           "      print(h, s, v, *[round(x * 100, 3) for x in a + b], file=out)\n";
  ASSERT_EQ(testsupport::RunProgram({"/usr/bin/python3", script, table}), 0);
  std::ifstream in(table);
  int h, s, v, rows = 0;
  double want[6];
  while (in >> h >> s >> v >> want[0] >> want[1] >> want[2] >> want[3] >> want[4] >> want[5]) {
    int hsv[3], hls[3];
    KLHSVToRGB(h, s, v, hsv);
    KLHLSToRGB(h, s, v, hls);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(hsv[k], want[k], 1.0) << "HSV " << h << " " << s << " " << v << " channel " << k;
      EXPECT_NEAR(hls[k], want[3 + k], 1.0) << "HLS " << h << " " << v << " " << s << " channel " << k;
    }
    ++rows;
  }
  EXPECT_EQ(rows, 25 * 6 * 11);
}

}  // namespace
