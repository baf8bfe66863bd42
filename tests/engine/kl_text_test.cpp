// The KL text commands TXT and TEX: their parameters, defaults and errors,
// the sizes they give the text, justification to a line length, and
// clipping by the viewport like every other KL drawing.
#include <gtest/gtest.h>

#include <climits>
#include <sstream>

#include "kl_fixture.h"

namespace {

using klfixture::KLTest;

// The window of every case: world (0, 0) is the device's centre (1000, 650)
// and ten world units make a pixel.
const std::string kWin = "!WIN X:-10000,10000,-6500,6500 ";

struct Ink {
  int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
  int polys = 0;
  int Width() const { return x1 - x0; }
  int Height() const { return y1 - y0; }
};

class KLText : public ::testing::Test, public KLTest {
 protected:
  // The records after the page frame (black, white, frame polygon, lines).
  std::vector<std::string> Drawn(const std::string &src) {
    Interpret(kWin + src);
    std::vector<std::string> r = Records();
    return std::vector<std::string>(r.begin() + long(std::min<size_t>(r.size(), 4)), r.end());
  }
  // The box of every polygon vertex drawn.
  Ink InkOf(const std::string &src) {
    Ink ink;
    for (const std::string &rec : Drawn(src)) {
      if (rec.rfind("poly ", 0) != 0) continue;
      ++ink.polys;
      std::istringstream in(rec.substr(5));
      std::string xy;
      while (in >> xy) {
        const size_t comma = xy.find(',');
        const int x = std::stoi(xy.substr(0, comma)), y = std::stoi(xy.substr(comma + 1));
        ink.x0 = std::min(ink.x0, x), ink.x1 = std::max(ink.x1, x);
        ink.y0 = std::min(ink.y0, y), ink.y1 = std::max(ink.y1, y);
      }
    }
    return ink;
  }
};

TEST_F(KLText, TxtDefaultsDrawBlackTextCentredOnTheOrigin) {
  const std::vector<std::string> r = Drawn("!TXT T:\"H\"");
  EXPECT_EQ(console_.Text(), "");
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r[0], "color 0 0 0");
  const Ink ink = InkOf("!TXT T:\"H\"");
  ASSERT_GE(ink.polys, 1);
  // 300 world units make an em 30 pixels high; DejaVu Sans Bold's capital H
  // is 1493/2048 of an em high and 1314/2048 wide (its published metrics).
  EXPECT_NEAR(ink.Height(), 30.0 * 1493 / 2048, 1.5);
  EXPECT_NEAR(ink.Width(), 30.0 * 1314 / 2048, 1.5);
  EXPECT_NEAR((ink.x0 + ink.x1) / 2.0, 1000, 1.0);
  EXPECT_NEAR((ink.y0 + ink.y1) / 2.0, 650, 1.0);
  // Nothing without a text.
  EXPECT_TRUE(Drawn("!TXT HT:500").empty());
  EXPECT_TRUE(Drawn("!TEX F:\"GOTH10M\"").empty());
}

// Parameter rules as pairs of inputs that must draw the same records.
TEST_F(KLText, ParameterRules) {
  const struct {
    const char *a, *b;
  } same[] = {
      {"!TXT T:\"Hi\"", "!TXT T:\"Hi\" F:2 P:3 L:0 HT:300 W:300 O:0,0 C:0,0,0 LN:0 S:0 R:0 D:0"},
      {"!TXT V:72 105", "!TXT T:\"Hi\""},
      {"!TXT V:0 72 300 105", "!TXT T:\"Hi\""},  // values outside 1..255 are dropped
      {"!TXT T:\"xx\" V:72 105", "!TXT T:\"Hi\""},
      {"!TXT V:72 105 T:\"Hi\"", "!TXT T:\"Hi\""},
      {"!TXT T:\"Hi\" RD:300", "!TXT T:\"Hi\" R:300 D:300"},
      {"!TXT T:\"Hi\" HL:1620", "!TXT T:\"Hi\" HT:2197"},  // the reference height is the em
      {"!TXT T:\"Hi\" HT:500 HL:1620", "!TXT T:\"Hi\" HT:2197"},
      {"!TXT T:\"Hi\" HL:1620 HT:500", "!TXT T:\"Hi\" HT:500"},
      {"!TXT T:\"Hi\" WL:1620", "!TXT T:\"Hi\" W:2197"},
      {"!TXT T:\"Hi\" PR:7", "!TXT T:\"Hi\""},  // edges are thin whatever the thickness
      {"!TXT T:\"Hi\" EC:0,0,0", "!TXT T:\"Hi\" BC:100,100,100 EC:0,0,0"},
      {"!TXT T:\"Hi\" BC:50,50,50", "!TXT T:\"Hi\" BC:50,50,50 EC:0,0,0"},
      {"!TEX T:\"Hi\"", "!TEX T:\"Hi\" P:3 L:0 R:0 D:0 O:0,0 C:0,0,0"},
      {"!TEX T:\"Hi\" EH:0,0,0", "!TEX T:\"Hi\" BC:100,100,100 EC:0,0,0"},
  };
  for (const auto &c : same) {
    const std::vector<std::string> a = Drawn(c.a);
    EXPECT_EQ(console_.Text(), "") << c.a;
    EXPECT_EQ(a, Drawn(c.b)) << c.a << " vs " << c.b;
  }
  // These change what is drawn.
  const struct {
    const char *a, *b;
  } differ[] = {
      {"!TXT T:\"Hi\" F:3", "!TXT T:\"Hi\""},  // the same face, sheared
      {"!TXT T:\"Hi\" S:-800", "!TXT T:\"Hi\" S:800"}, {"!TXT T:\"Hi\" W:600", "!TXT T:\"Hi\""},
      {"!TXT T:\"Lj\" L:1", "!TXT T:\"Lj\""},  // H and i sit in the middle of their cells already
      {"!TXT T:\"Hi\" P:0", "!TXT T:\"Hi\""},
  };
  for (const auto &c : differ) EXPECT_NE(Drawn(c.a), Drawn(c.b)) << c.a;
  // The box takes a polygon and four lines around the text; a character edge
  // is lines only.
  const std::vector<std::string> boxed = Drawn("!TXT T:\"H\" BC:50,50,50");
  ASSERT_GE(boxed.size(), 3u);
  EXPECT_EQ(boxed[0], "color 128 128 128");
  const std::vector<std::string> edged = Drawn("!TXT T:\"H\" CEC:100,0,0");
  for (const std::string &rec : edged) EXPECT_EQ(rec.rfind("poly", 0), std::string::npos) << rec;
  EXPECT_EQ(edged[0], "color 255 0 0");
}

TEST_F(KLText, SizesScaleTheInk) {
  const Ink base = InkOf("!TXT T:\"HH\"");
  const Ink tall = InkOf("!TXT T:\"HH\" HT:600");
  const Ink wide = InkOf("!TXT T:\"HH\" W:600");
  // Within the rounding of each edge to a pixel, doubled.
  EXPECT_NEAR(tall.Height(), 2.0 * base.Height(), 2.5);
  EXPECT_NEAR(tall.Width(), 2.0 * base.Width(), 2.5);
  EXPECT_NEAR(wide.Height(), base.Height(), 1.0);
  EXPECT_NEAR(wide.Width(), 2.0 * base.Width(), 2.5);
  // A quarter turn of characters and line swaps the extents.
  const Ink turned = InkOf("!TXT T:\"HH\" RD:900");
  EXPECT_NEAR(turned.Width(), base.Height(), 1.0);
  EXPECT_NEAR(turned.Height(), base.Width(), 1.0);
}

TEST_F(KLText, LineLengthJustifies) {
  // Four glyphs: the last moves by 3/4 of the extra length, so the ink grows
  // by three quarters of every world unit added to LN (10 units a pixel).
  const Ink none = InkOf("!TXT T:\"HHHH\"");
  const Ink l2000 = InkOf("!TXT T:\"HHHH\" LN:2000"), l4000 = InkOf("!TXT T:\"HHHH\" LN:4000");
  EXPECT_NEAR(l4000.Width() - l2000.Width(), 0.75 * 2000 / 10, 2.0);
  EXPECT_GT(l2000.Width(), none.Width());
  const Ink shorter = InkOf("!TXT T:\"HHHH\" LN:300");
  EXPECT_LT(shorter.Width(), none.Width());
  EXPECT_EQ(Drawn("!TXT T:\"HHHH\" LN:0"), Drawn("!TXT T:\"HHHH\""));
}

TEST_F(KLText, DeviceFontSizes) {
  // "GOTH10M" is 160 page units high and drawn at nine tenths of it; an
  // unknown name and no name both set the text 160 high.
  const Ink goth = InkOf("!TEX T:\"HH\" F:\"GOTH10M\"");
  EXPECT_EQ(console_.Text(), "");
  const Ink none = InkOf("!TEX T:\"HH\"");
  ASSERT_GT(none.Height(), 10);
  EXPECT_NEAR(double(goth.Height()) / none.Height(), 144.0 / 160, 0.04);
  EXPECT_EQ(Drawn("!TEX T:\"HH\" F:\"NOPE\""), Drawn("!TEX T:\"HH\""));
  EXPECT_EQ(Interpret(kWin + "!TEX T:\"HH\" F:\"NOPE\""), "\n>>> Error #31 at line #1 after !TEX.<<<\n");
  // A page unit is a fifth of a pixel here (2001 pixels for 10000 units): an
  // em of 160 units is 32 pixels, and the capital H 1493/2048 of it.
  EXPECT_NEAR(none.Height(), 160 * 2001 / 10000.0 * 1493 / 2048, 1.5);
  // Across the line (R 1, D 0) the string is the count times the size long:
  // the three glyphs stand a third of it apart, each a capital's height wide.
  const Ink across = InkOf("!TEX T:\"HHH\" R:1");
  const double em = 160 * 2001 / 10000.0;
  EXPECT_GT(across.Width(), across.Height());
  EXPECT_NEAR(across.Width(), 2 * em + em * 1493 / 2048, 2.0);
}

// Each error is reported and the rest of the command carried out as if the
// bad parameter were not there.
TEST_F(KLText, ParameterErrors) {
  const struct {
    const char *command, *extra, *param;
    int code;
  } cases[] = {
      {"TXT", "P:16", "P", 29},   {"TXT", "L:2", "L", 30},     {"TXT", "HT:0", "HT", 84},
      {"TXT", "HL:-5", "HL", 84}, {"TXT", "W:0", "W", 89},     {"TXT", "WL:-1", "WL", 89},
      {"TXT", "LN:-1", "LN", 83}, {"TXT", "PR:256", "PR", 47}, {"TXT", "S:900", "S", 90},
      {"TXT", "S:-801", "S", 90}, {"TXT", "A:1", "A", 12},     {"TXT", "X:1", "X", 12},
      {"TEX", "R:4", "R", 27},    {"TEX", "D:-1", "D", 28},    {"TEX", "P:-1", "P", 29},
      {"TEX", "L:5", "L", 30},    {"TEX", "HT:5", "HT", 12},   {"TEX", "CEC:1,2,3", "CEC", 12},
  };
  for (const auto &c : cases) {
    const std::string command = std::string("!") + c.command + " T:\"Hi\" ";
    const std::vector<std::string> plain = Drawn(command);
    const std::vector<std::string> r = Drawn(command + c.extra + " C:0,0,0");
    EXPECT_EQ(console_.Text(), "\n>>> Error #" + std::to_string(c.code) + " at line #1 after !" + c.command +
                                   ", parameter " + c.param + ":.<<<\n")
        << c.extra;
    EXPECT_EQ(r, plain) << c.command << " " << c.extra;
  }
}

TEST_F(KLText, ClippedByTheViewportAndGreyInBlackAndWhite) {
  // A viewport on the left half: text across its right edge is cut there,
  // text wholly outside it draws nothing.
  const std::string vie = "!VIE V:0,5000,0,6500 ";
  Interpret(vie + "!WIN X:0,10000,0,10000");
  int x0, y0, x1, y1;
  DeviceRectGet(&x0, &y0, &x1, &y1);
  Records();
  // An H centred on the edge: its bar runs across it.
  const Ink cut = InkOf(vie + "!WIN X:0,10000,0,10000 !TXT T:\"H\" O:10000,5000 HT:3000");
  ASSERT_GE(cut.polys, 1);
  EXPECT_EQ(cut.x1, x1);
  EXPECT_LT(cut.x0, x1);
  EXPECT_EQ(InkOf(vie + "!WIN X:0,10000,0,10000 !TXT T:\"HH\" O:15000,5000 HT:1000").polys, 0);
  // In black-and-white mode the text's fill is grey, like any fill.
  JobParams.BW = 1;
  for (const std::string &rec : Drawn("!TXT T:\"H\" C:100,0,0 BC:0,0,100")) {
    if (rec.rfind("color ", 0) != 0) continue;
    int r, g, b;
    std::istringstream(rec.substr(6)) >> r >> g >> b;
    EXPECT_TRUE(r == g && g == b) << rec;
  }
}

}  // namespace
