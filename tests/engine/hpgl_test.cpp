// The HPGL interpreter: instruction reader, plotter emulation, input channel
// and drawing, checked through the drawing seam and the output channel.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/debug_console.h"
#include "core/small_heap.h"
#include "graphics/hpgl_channel.h"
#include "graphics/hpgl_core.h"
#include "graphics/hpgl_plotter.h"
#include "graphics/hpgl_reader.h"
#include "graphics/interp/hpgl_job.h"
#include "graphics/prim_list.h"
#include "render/band_render.h"
#include "support/kl_memory.h"
#include "support/plot_tools.h"

namespace {

// Records every call of the drawing seam as one line of text.
std::vector<std::string> Ops;

void Rec(const char *kind, std::initializer_list<int> v) {
  std::string s = kind;
  for (int x : v) s += " " + std::to_string(x);
  Ops.push_back(s);
}

const HPDrawOpsT kRecorder = {
    [](int r, int g, int b) {
      Rec("C", {r, g, b});
    },
    [](int x0, int y0, int x1, int y1) {
      Rec("L", {x0, y0, x1, y1});
    },
    [](int x, int y) {
      Rec("PS", {x, y});
    },
    [](int x, int y) {
      Rec("PP", {x, y});
    },
    [] { Rec("GB", {}); },
    [] { Rec("GE", {}); },
    [](int copies) {
      Rec("OUT", {copies});
      return 1;
    },
    [](int r, int g, int b) {
      Rec("ERASE", {r, g, b});
    },
};

struct Result {
  std::vector<std::string> ops;  // drawing only (lines and polygons)
  std::vector<std::string> all;
  std::string answers;
  std::string console;
  int pages;
};

Result Plot(const std::string &plot, int model = 0) {
  Ops.clear();
  HPDrawOpsSet(&kRecorder);
  HPOutputTake();
  ConsoleCapture console;
  HPMemorySourceSet(reinterpret_cast<const uint8_t *>(plot.data()), plot.size());
  Result r;
  r.pages = HPPlotRun(HPRawReadMemory, model, nullptr, 0, 1);
  r.all = Ops;
  for (const std::string &s : Ops)
    if (s[0] == 'L' || s[0] == 'P' || s[0] == 'G') r.ops.push_back(s);
  r.answers = HPOutputTake();
  r.console = console.Text();
  HPDrawOpsSet(nullptr);
  return r;
}

int Count(const std::vector<std::string> &ops, const std::string &prefix) {
  int n = 0;
  for (const std::string &s : ops) n += s.compare(0, prefix.size(), prefix) == 0;
  return n;
}

std::vector<int> Nums(const std::string &s) {
  std::vector<int> v;
  size_t i = s.find(' ');
  while (i != std::string::npos) {
    v.push_back(std::stoi(s.substr(i + 1)));
    i = s.find(' ', i + 1);
  }
  return v;
}

// ---------------------------------------------------------------------------
// Answers of the output instructions: errors and masks, model answers,
// coordinate systems.
struct AnswerCase {
  const char *plot;
  int model;
  const char *answers;
};

const AnswerCase kAnswerCases[] = {
    // model identification and options
    {"OI;", 0, "7475A\r"},
    {"OI;", 1, "7371\r"},
    {"OI;", 3, "7440A\r"},
    {"OI;", 5, "7510A\r"},
    {"OI;", 6, "7550A\r"},
    {"OO;", 0, "0,1,0,0,1,0,0,0\r"},
    {"OO;", 3, "0,1,0,0,1,1,0,1\r"},
    {"OO;", 6, "1,1,0,0,1,1,0,1\r"},
    {"PD;PA100,100;OO;", 6, "3,1,0,0,1,1,0,1\r"},
    {"OH;", 0, "0,0,10365,7962\r"},
    {"OH;", 5, "0,0,16344,10896\r"},
    {"RO90;OH;", 0, "0,0,7962,10365\r"},
    {"OP;", 5, "1634,1090,14710,9806\r"},
    {"OP;", 4, "250,279,10250,7479\r"},
    {"OF;OT;OB;OL;OK;", 0, "40,40\r1,255\r0,0,0,0\r0,0,0\r0\r"},
    {"GC 77;OG;", 0, "77\r"},
    // errors and the input mask
    {"OE;", 0, "0\r"},
    {"XY;OE;OE;", 0, "1\r0\r"},
    {"IM0;XY;OE;", 0, "0\r"},
    {"IM2;IP1;OE;", 0, "2\r"},
    {"IM4;IP1;OE;", 0, "0\r"},
    {"IM300;OE;", 0, "3\r"},
    {"P;OE;", 0, "1\r"},
    {"SC0,0,0,100;OE;", 0, "3\r"},
    {"CI;OE;", 0, "2\r"},
    {"CS5;OE;", 0, "5\r"},
    {"LT3,0;OE;", 0, "3\r"},
    {"PA1,2,3;OE;", 0, "2\r"},
    {"12PU;OE;OA;", 0, "2\r0,0,0\r"},
    // status byte: initialised and ready, then the error bit
    {"OS;OS;", 0, "24\r16\r"},
    {"XY;OS;", 0, "56\r"},
    {"IM0;XY;OS;", 0, "24\r"},
    // pens
    {"SP300;OE;", 0, "3\r"},
    {"SP1001;OE;", 0, "0\r"},
    {"SP2001;OE;", 0, "3\r"},
    {"SP1,2;OE;", 0, "2\r"},
    {"SP3,50,50,50,7;OE;", 0, "3\r"},
    {"PC1.5,0,0;OE;", 0, "3\r"},
    // P1 and P2, window, rotation
    {"IP1,2,3;OE;OP;", 0, "2\r250,596,10250,7796\r"},
    {"IP20000,20000;OP;", 0, "10365,7962,10365,7962\r"},
    {"IP100,200;OP;", 0, "100,200,10100,7400\r"},
    {"IP-5,-5,20000,4000;OP;", 0, "0,0,10365,4000\r"},
    {"IW500,600,100,200;OW;", 0, "100,200,500,600\r"},
    {"RO45;OE;", 0, "3\r"},
    {"PU1000,500;RO90;OD;", 0, "7462,1000,0\r"},
    {"PU1000,500;RO90;RO0;OD;", 0, "1000,500,0\r"},
    // numbers and user units
    {"PA1.123456,2;OC;", 0, "1.1234,2,0\r"},
    {"PA-1.25,0;OC;", 0, "-1.25,0,0\r"},
    {"pA 12 , 34;oD;", 0, "12,34,0\r"},
    {"p u100,200;OD;", 0, "100,200,0\r"},
    {"SC0,100,0,100;PA50,50;OC;OD;", 0, "50,50,0\r5250,4196,0\r"},
    {"PA40000,1;OE;", 0, "3\r"},
    {"SC0,1,0,1;PA30000,1;OA;OC;", 0, "32767,32767,0\r32767,32767,0\r"},
    // P1 and P2 on one vertical line with scaling on: the x scale is 0, and
    // reading the user position back gives the scaling's minimum.
    {"IP1000,1000,1000,5000;SC0,10,0,10;PA5,5;LB \x03OC;OD;", 0, "0,5,0\r1000,3000,0\r"},
    // label cells: SI 0.5,1 is 200 by 400 units with an advance of 300
    {"SI0.5,1;PA1000,1000;LB  \x03OD;", 0, "1600,1000,0\r"},
    {"IP0,0,4000,4000;SI0.5,1;DR1,1;PA1000,1000;LB \x03OD;", 0, "1212,1212,0\r"},
    {"SI0.5,1;DI0,1;PA1000,1000;LB \x03OD;", 0, "1000,1300,0\r"},
    {"SI0.5,1;PA1000,1000;CP2,1;OD;", 0, "1600,1800,0\r"},
    {"SI0.5,1;PA1000,1000;LB \r\n\x03OD;", 0, "1000,200,0\r"},
    // the label direction with P1 and P2 on one vertical line (IP alone)
    {"IP1000,1000,1000,5000;SI0.5,1;PA0,0;LB \x03OD;", 0, "300,0,0\r"},
    {"DR0,0;OE;DR1;OE;", 0, "3\r2\r"},
    // device control: identification, errors, memory
    {"\x1b.A", 0, "7475A,1\r"},
    {"\x1b.A", 6, "7550A,1\r"},
    {"\x1b.X\x1b.E\x1b.E", 0, "11\r0\r"},
    {"\x1b.T12800;100;100;100;100:\x1b.E\x1b.S1:\x1b.S0:", 0, "13\r12400\r12800\r"},
    {"\x1b.S4:", 0, "9954\r"},
    {"\x1b.L\x1b.B", 0, "1024\r1024\r"},
    {"\x1b.@500:\x1b.L\x1b.B", 3, "500\r500\r"},
    {"\x1b.@500:\x1b.@20000:\x1b.L\x1b.E", 3, "1024\r13\r"},
    {"\x1b.P7:\x1b.@500:\x1b.L", 3, "500\r"},
    {"\x1b.O", 0, "8\r"},
    {"\x1b.O\x1b.O", 3, "141\r137\r"},
    {"\x1b.M;;;10;13:OI;", 0, "7475A\n\r"},
    {"\x1b.P1:\x1b.E", 0, "0\r"},
    {"\x1b.P7:\x1b.E", 0, "13\r"},
    {"\x1b.P1;5:\x1b.E", 0, "14\r"},
    {"\x1b.P1X\x1b.E", 0, "12\r"},
    // the handshake enable character of ESC.I is answered, never read
    {"\x1b.I81;5;6:\x05OI;", 0,
     "\x06"
     "7475A\r"},
    {"\x05OI;", 0,
     "\x06"
     "7475A\r"},
};

TEST(HpglAnswers, SnippetTable) {
  for (const AnswerCase &c : kAnswerCases) {
    Result r = Plot(c.plot, c.model);
    EXPECT_EQ(r.answers, c.answers) << "plot: " << c.plot << " model " << c.model;
  }
}

TEST(HpglAnswers, ErrorsAreReportedOnTheConsoleUnlessMasked) {
  EXPECT_NE(Plot("XY;").console.find("{HPGL Error = 301}"), std::string::npos);
  EXPECT_EQ(Plot("IM0;XY;").console.find("HPGL Error"), std::string::npos);
  // error 2 for the stray number is reported once; PU after it still runs
  Result r = Plot("12 34 PU500,0;OD;");
  EXPECT_EQ(r.answers, "500,0,0\r");
  size_t first = r.console.find("302"), second = r.console.find("302", first + 1);
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(second, std::string::npos);
}

// ---------------------------------------------------------------------------
// Drawing.

TEST(HpglDraw, PenMovesAndWindowClipping) {
  Result r = Plot("PD0,0;PA10,10;");
  ASSERT_FALSE(r.ops.empty());
  EXPECT_EQ(r.ops.back(), "L 0 0 10 10");
  r = Plot("IW0,0,100,100;PU50,50;PD200,50;");
  EXPECT_EQ(r.ops, std::vector<std::string>{"L 50 50 100 50"});
  r = Plot("IW0,0,100,100;PU150,150;PD200,150;");
  EXPECT_TRUE(r.ops.empty());
  // PD then PU leaves a dot
  r = Plot("PU30,40;PD;PU;");
  EXPECT_EQ(r.ops, std::vector<std::string>{"L 30 40 30 40"});
  // relative moves add to the user position
  r = Plot("PU100,100;PR;PD50,0,0,50;");
  EXPECT_EQ(r.ops, (std::vector<std::string>{"L 100 100 150 100", "L 150 100 150 150"}));
}

TEST(HpglDraw, RotatedSegmentsTurnOnThePage) {
  Result r = Plot("RO90;PU0,0;PD100,0;");
  EXPECT_EQ(r.ops, std::vector<std::string>{"L 0 7962 0 7862"});
}

TEST(HpglDraw, CirclesAndArcsAsChords) {
  EXPECT_EQ(Count(Plot("PA1000,1000;CI500,45;").ops, "L "), 8);
  EXPECT_EQ(Count(Plot("PA1000,1000;CI500;").ops, "L "), 72);
  Result r = Plot("PA1000,0;PD;AA0,0,90;");
  EXPECT_EQ(Count(r.ops, "L "), 18);
  std::vector<int> last = Nums(r.ops.back());
  EXPECT_EQ(last[2], 0);
  EXPECT_EQ(last[3], 1000);
  // every chord end lies on the circle
  for (const std::string &s : r.ops) {
    std::vector<int> v = Nums(s);
    EXPECT_NEAR(std::hypot(v[2], v[3]), 1000, 1.5) << s;  // user units floor to plotter units
  }
}

TEST(HpglDraw, LineTypesDashTheLine) {
  // LT 2 with the default P1 and P2: dashes and gaps of about 246 units
  Result r = Plot("LT2;PU0,0;PD2000,0;");
  ASSERT_GE(r.ops.size(), 4u);
  for (size_t i = 0; i + 1 < r.ops.size(); ++i) {
    std::vector<int> v = Nums(r.ops[i]);
    EXPECT_NEAR(v[2] - v[0], 246, 2) << r.ops[i];
  }
  // LT 0 draws a dot at each point
  r = Plot("LT0;PU0,0;PD100,0,200,0;");
  EXPECT_EQ(r.ops, (std::vector<std::string>{"L 100 0 100 0", "L 200 0 200 0"}));
  // LT 3,0 is error 3 and still selects the pattern
  r = Plot("LT3,0;PU0,0;PD2000,0;");
  EXPECT_GT(r.ops.size(), 2u);
}

TEST(HpglDraw, TickMarks) {
  Result r = Plot("PA1000,1000;XT;YT;");
  EXPECT_EQ(r.ops, (std::vector<std::string>{"L 1000 964 1000 1036", "L 950 1000 1050 1000"}));
}

TEST(HpglFill, SubPolygonsFillAsOneGroup) {
  Result r = Plot("PA0,0;PM0;PD1000,0,1000,1000,0,1000;PM1;PU2000,0;PD3000,0,3000,1000;PM2;FP;");
  ASSERT_GE(r.ops.size(), 2u);
  EXPECT_EQ(r.ops.front(), "GB");
  EXPECT_EQ(r.ops.back(), "GE");
  EXPECT_EQ(Count(r.ops, "PS"), 2);
}

TEST(HpglFill, RectangleFillIsClippedToTheWindow) {
  Result r = Plot("IW0,0,500,500;PA100,100;RA1000,1000;");
  EXPECT_EQ(r.ops, (std::vector<std::string>{"PS 100 100", "PP 100 500", "PP 500 500", "PP 500 100", "PP 100 100"}));
  r = Plot("PA100,100;EA300,200;");
  EXPECT_EQ(Count(r.ops, "L "), 4);
}

// Hatch lines through vertices: the half-open rule pairs every crossing.
TEST(HpglFill, HatchingThroughVerticesPairsUp) {
  Result r = Plot("FT3,100,0;PA0,0;PM0;PD1000,0,1000,1000,0,1000,0,0;PM2;FP;OE;");
  EXPECT_EQ(r.answers, "0\r");
  EXPECT_EQ(Count(r.ops, "L "), 10);
  for (const std::string &s : r.ops) {
    std::vector<int> v = Nums(s);
    EXPECT_EQ(v[0], 0) << s;
    EXPECT_EQ(v[2], 1000) << s;
    EXPECT_EQ(v[1], v[3]) << s;
    EXPECT_EQ(v[1] % 100, 0) << s;
  }
  // a triangle whose right vertex lies on hatch line 500
  r = Plot("FT3,100,0;PA0,0;PM0;PD1000,500,0,1000,0,0;PM2;FP;OE;");
  EXPECT_EQ(r.answers, "0\r");
  bool line500 = false;
  for (const std::string &s : r.ops) line500 |= s == "L 0 500 1000 500";
  EXPECT_TRUE(line500);
  // cross-hatching doubles the lines
  r = Plot("FT4,100,0;PA0,0;PM0;PD1000,0,1000,1000,0,1000,0,0;PM2;FP;");
  EXPECT_EQ(Count(r.ops, "L "), 20);
  // 45 degrees: every hatch line ends on the square's outline
  r = Plot("FT3,100,45;PA0,0;RA1000,1000;");
  ASSERT_GT(Count(r.ops, "L "), 10);
  for (const std::string &s : r.ops) {
    std::vector<int> v = Nums(s);
    EXPECT_NEAR(v[2] - v[0], v[3] - v[1], 2) << s;
  }
}

// Dashed hatching: the dashes of every other line start at the same place,
// the lines between are half a pattern on.
TEST(HpglFill, HatchDashesLineUp) {
  Result r = Plot("LT2,10;FT3,100,0;PA0,0;RA9000,1000;");
  std::map<int, std::vector<int>> starts;  // line y: x where each dash starts
  for (const std::string &s : r.ops) {
    std::vector<int> v = Nums(s);
    ASSERT_EQ(v[1], v[3]) << s;
    starts[v[1]].push_back(v[0]);
  }
  ASSERT_GE(starts.size(), 4u);
  const std::vector<int> &even = starts[200], &odd = starts[300];
  EXPECT_EQ(starts[400], even);
  EXPECT_EQ(starts[500], odd);
  ASSERT_GE(even.size(), 3u);
  ASSERT_GE(odd.size(), 3u);
  // a dash of LT 2 is half the pattern: odd lines start where even lines' gaps do
  const int pattern = even[2] - even[1];
  EXPECT_NEAR(std::abs(odd[2] - even[2]), pattern / 2, 2);
}

TEST(HpglFill, EdgePolygonWithAnEmptyBufferDrawsNothing) { EXPECT_TRUE(Plot("EP;").ops.empty()); }

TEST(HpglFill, PolygonBufferOverflowIsError7) {
  std::string plot = "PM0;PD";
  for (int i = 0; i < 20000; ++i) plot += std::to_string(i % 1000) + "," + std::to_string(i % 7) + ",";
  plot += "0,0;PM2;FP;OE;";
  Result r = Plot(plot);
  EXPECT_EQ(r.answers, "7\r");
}

// ---------------------------------------------------------------------------
// Pages.

// The job's page output: a failed page output and a failed band are each
// reported, page first, whichever of them fail.
TEST(HpglPages, JobReportsAFailedPageAndAFailedBandEach) {
  static int pageResult, bandResult;
  struct Case {
    int page, band;
    const char *console;
  } const cases[] = {
      {1, 1, ""},
      {-5, 1, "{Rasterizer Error = -5}\n"},
      {1, -67, "{Rasterizer Error = -67}\n"},
      {-5, -67, "{Rasterizer Error = -5}\n{Rasterizer Error = -67}\n"},
      {0, -3, "{Rasterizer Error = 0}\n{Rasterizer Error = -3}\n"},
  };
  std::vector<uint8_t> prims(1 << 16), heap(60000);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.console);
    pageResult = c.page, bandResult = c.band;
    HeapInit(heap.data(), int(heap.size()));
    PrimInit(prims.data(), int(prims.size()));
    testsupport::DeviceGeometry(2001, 1301, 10000, 6500);
    HPJobHooks.pageOut = [](int, int) {
      BandStatus = bandResult;  // as a band walk leaves it
      return pageResult;
    };
    const std::string plot = "SP1;PD;PA100,100,200,300;PG;";
    HPMemorySourceSet(reinterpret_cast<const uint8_t *>(plot.data()), plot.size());
    HPChannelInit(HPRawReadMemory);
    ConsoleCapture console;
    try {
      HPPlotterRun();
    } catch (const InputEndSignal &) {
    }
    EXPECT_EQ(console.Text(), c.console);
    HPJobHooks.pageOut = nullptr;
    HPDrawOpsSet(nullptr);
  }
}

TEST(HpglPages, EachPageGoesOutOnce) {
  Result r = Plot("PD;PA100,100;PG;PA200,200;PG;");
  EXPECT_EQ(r.pages, 2);
  r = Plot("PD;PA100,100;PG;PA200,200;");
  EXPECT_EQ(r.pages, 2) << "the drawing after the last PG makes a page too";
  r = Plot("PG;PG;");
  EXPECT_EQ(r.pages, 1);
  EXPECT_EQ(Plot("PG3;").pages, 1);
  EXPECT_EQ(Count(Plot("PG3;").all, "OUT 3"), 1);
}

// ---------------------------------------------------------------------------
// Input channel.

const char kBody[] =
    "IN;SP1;PU0,0;PD1000,0,1000,1000;LB ab\x03PU2000,2000;PD2500,2500;"
    "PM0;PD3000,0,3000,500;PM2;FT3,50,30;FP;";

TEST(HpglChannel, DeviceControlPrefixLeavesThePlotAlone) {
  std::string prefix =
      "\x1b.(\x1b.I81;;17:\x1b.N;19:\x1b.@1024;16:\x1b.M;;;10:\x1b.P1:\x1b.T1024;1778;0;9954;44:\x1b.Q2:";
  Result plain = Plot(kBody), prefixed = Plot(prefix + kBody);
  EXPECT_FALSE(plain.ops.empty());
  EXPECT_EQ(plain.ops, prefixed.ops);
}

TEST(HpglChannel, ControlBytesKeepTheirPlaceInALabel) {
  // Device control and a stray ESC inside the label: ETX still ends it where
  // it stood, and the moves after it are instructions, not text.
  std::string plot = std::string("PU0,0;LB \x1b.E\x1b.O\x03PD100,0;");
  Result r = Plot(plot);
  EXPECT_EQ(r.ops, std::vector<std::string>{"L 112 0 100 0"}) << r.answers;
  // control bytes 0..4 between instructions are dropped by the reader
  r = Plot("PU0,0;\x01\x02PD\x04 100,0;");
  EXPECT_EQ(r.ops, std::vector<std::string>{"L 0 0 100 0"});
  // with the hold bit set the plot reads the same
  EXPECT_EQ(Plot(std::string("\x1b.@1024;16:") + plot).ops, Plot(plot).ops);
}

TEST(HpglChannel, EscapeWithoutDeviceControlGoesToTheReader) {
  // An ESC followed by no "." reaches the reader, which drops it between
  // instructions and ends a label with it.
  Result r = Plot("PU0,0;LB \x1bPD100,0;");
  EXPECT_EQ(r.ops, std::vector<std::string>{"L 112 0 100 0"});
}

TEST(HpglChannel, RingKeepsOrderAcrossWrap) {
  RingT ring;
  uint8_t buf[5];
  RingInit(&ring, buf, 5, 1);
  std::string out;
  for (int round = 0; round < 7; ++round) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(RingPut(&ring, 'a' + (round * 3 + k) % 26), 1);
    EXPECT_EQ(RingUsed(&ring), 3);
    for (int k = 0; k < 3; ++k) out += char(RingGet(&ring));
  }
  std::string want;
  for (int i = 0; i < 21; ++i) want += char('a' + i % 26);
  EXPECT_EQ(out, want);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(RingPut(&ring, 'x'), 1);
  EXPECT_EQ(RingPut(&ring, 'x'), 0) << "one byte always stays free";
  EXPECT_EQ(RingGet(&ring), 'x');
}

// ---------------------------------------------------------------------------
// Plot files that nobody here wrote: hp2xx's test plots reach their end.

TEST(HpglFiles, Hp2xxTestPlotsReachTheirEnd) {
  const std::filesystem::path dir = testsupport::kHp2xxTestPlots;
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << "hp2xx is installed by tools/install-deps.sh";
  int files = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.find(".hp") == std::string::npos && name.find(".plt") == std::string::npos) continue;
    std::string plot = testsupport::ReadMaybeGz(e.path().string());
    if (plot.empty()) continue;
    ++files;
    Result r;
    ASSERT_NO_THROW(r = Plot(plot)) << name;
    EXPECT_GE(r.pages, 1) << name;
    // bz.hp holds only HPGL/2 curves, which this plotter does not know
    if (name != "bz.hp") {
      EXPECT_FALSE(r.ops.empty()) << name;
    }
  }
  EXPECT_GT(files, 10);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Labels with the stroke font.

TEST(HpglLabels, LetterAIsItsStrokes) {
  // 0.04 cm cells: 16 units, a step of 4 across and 2 up
  Result r = Plot("SI0.04,0.04;PA1000,1000;LBA\x03OD;");
  EXPECT_EQ(r.ops,
            (std::vector<std::string>{"L 1000 1000 1008 1016", "L 1008 1016 1016 1000", "L 1004 1008 1012 1008"}));
  EXPECT_EQ(r.answers, "1024,1000,0\r");
}

TEST(HpglLabels, AccentOfANationalSetOverstrikes) {
  // set 2: "~" is a dieresis over the previous character
  Result plain = Plot("SI0.04,0.04;PA1000,1000;LBa\x03OD;");
  Result accented = Plot("SI0.04,0.04;CS2;PA1000,1000;LBa~\x03OD;");
  EXPECT_EQ(accented.answers, plain.answers) << "the accent takes no cell of its own";
  ASSERT_EQ(accented.ops.size(), plain.ops.size() + 2);
  EXPECT_EQ(accented.ops[plain.ops.size()], "L 1004 1012 1004 1014");
  // CS 5 is error 5 and the set stays
  EXPECT_EQ(Plot("CS5;OE;").answers, "5\r");
}

TEST(HpglLabels, TerminatorAndSymbols) {
  // a printable terminator is drawn, then ends the label
  Result r = Plot("SI0.04,0.04;DT*;PA1000,1000;LB-*OD;");
  EXPECT_EQ(r.answers, "1048,1000,0\r");
  // SM marks every plotted point with the centred symbol, and ";" ends it
  r = Plot("SI0.04,0.04;SM+;PA1000,1000,2000,1000;SM;PA3000,1000;");
  EXPECT_EQ(Count(r.ops, "L "), 4);
  EXPECT_EQ(r.ops[0], "L 1001 1004 1001 996") << "the cell is centred on the point";
}

// In polygon mode the symbols go into the polygon buffer: nothing is drawn
// until EP edges the buffer, which draws the strokes that marking the same
// points outside polygon mode draws.
TEST(HpglLabels, SymbolsInPolygonModeGoToTheBuffer) {
  const std::string marks = "SI0.04,0.04;SM+;", points = "PA1000,1000,2000,1000;";
  const Result direct = Plot(marks + points);
  ASSERT_EQ(Count(direct.ops, "L "), 4);
  struct Case {
    const char *tail;
    bool drawn;
  } const cases[] = {{"PM2;", false}, {"PM1;PM2;", false}, {"PM2;EP;", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tail);
    const Result r = Plot(marks + "PM0;" + points + c.tail);
    EXPECT_EQ(r.ops, c.drawn ? direct.ops : std::vector<std::string>{});
  }
}

TEST(HpglLabels, UserCharacter) {
  Result r = Plot("SI0.04,0.04;PA1000,1000;UC99,4,0,-99,-4,4,99,4,0;OD;");
  EXPECT_EQ(r.ops, (std::vector<std::string>{"L 1000 1000 1016 1000", "L 1000 1008 1016 1008"}));
  EXPECT_EQ(r.answers, "1024,1000,0\r");
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Plots that gnuplot and plotutils' graph write: each reaches its end and
// draws; gnuplot's plots and graph's HP-GL 1 plots raise no error at all
// (graph's HP-GL/2 ones raise error 1 for the instructions this plotter
// does not know, and reading goes on).

std::string MadeBy(const std::vector<std::string> &argv, const std::string &output) {
  std::string out = ::testing::TempDir() + output;
  EXPECT_TRUE(testsupport::RunQuiet(argv, out)) << argv[0];
  return testsupport::ReadMaybeGz(out);
}

TEST(HpglFiles, GnuplotAndPlotutilsPlotsReachTheirEnd) {
  const std::string dir = ::testing::TempDir();
  std::ofstream(dir + "hpgl_data.txt") << "0 0\n1 1\n2 4\n3 9\n4 16\n5 9\n6 4\n";
  std::ofstream(dir + "hpgl_plot.gp") << "set terminal hpgl 8\nset samples 300\nset style fill pattern 2\n"
                                         "set title 'sin, cos and squares'\nset label 'a [label]' at 0,0.5\n"
                                         "plot [-5:5] sin(x) with filledcurves, cos(x) with linespoints, "
                                         "x**2/10 with points\n";
  struct Made {
    std::string plot;
    bool errorFree;
  };
  std::vector<Made> plots = {
      {MadeBy({"/usr/bin/gnuplot", dir + "hpgl_plot.gp"}, "hpgl_gnuplot.hp"), true},
      {MadeBy({"/usr/bin/env", "HPGL_VERSION=1", "/usr/bin/graph", "-T", "hpgl", "-L", "squares", "-C", "-m", "2",
               dir + "hpgl_data.txt"},
              "hpgl_graph1.hp"),
       true},
      {MadeBy({"/usr/bin/env", "HPGL_VERSION=1.5", "/usr/bin/graph", "-T", "hpgl", "-S", "3", dir + "hpgl_data.txt"},
              "hpgl_graph15.hp"),
       false},
      {MadeBy({"/usr/bin/graph", "-T", "hpgl", "-C", "-q", "0.5", "-L", "filled", dir + "hpgl_data.txt"},
              "hpgl_graph2.hp"),
       false},
  };
  for (const Made &m : plots) {
    ASSERT_FALSE(m.plot.empty());
    Result r = Plot(m.plot);
    EXPECT_GE(r.pages, 1);
    EXPECT_GT(Count(r.ops, "L "), 20) << m.plot.substr(0, 60);
    if (m.errorFree) {
      EXPECT_EQ(r.console.find("HPGL Error"), std::string::npos) << r.console.substr(0, 200);
    }
  }
}

}  // namespace
