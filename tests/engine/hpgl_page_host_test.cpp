// HPGL plots onto film through the engine library's exports: "-hp -f FILE"
// onto the simulated recorder, one frame a page, with the plot area fitted
// on the page and the pens' colours on it.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>

#include "support/bkl_fixture.h"
#include "support/page_fixture.h"
#include "support/page_host.h"
#include "support/plot_tools.h"
#include "support/raster_fixtures.h"
#include "support/run_program.h"
#include "support/test_host.h"

namespace {

using testsupport::EngineSimulator;
using testsupport::TestHost;

// Two pages: a red filled rectangle crossed by a green line, then a small
// red square.
const char kPlot[] = "IN;SP2;PA2000,2000;RA6000,5000;SP3;PU1000,1000;PD9000,7000;PU;PG;SP2;PA0,0;RA1000,1000;";

using HPGLPage = testsupport::PageHostTest;

struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  long count = 0;
};

Box ColourBox(const sim::Frame &f, std::array<uint8_t, 3> c) {
  Box b;
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      const uint8_t *p = &f.rgb[(size_t(y) * f.width + x) * 3];
      if (p[0] == c[0] && p[1] == c[1] && p[2] == c[2]) {
        b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x), b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
        ++b.count;
      }
    }
  return b;
}

TEST_F(HPGLPage, PagesOntoFilmWithThePensColours) {
  EngineSimulator s(Config());
  ASSERT_TRUE(s.Attached());
  ASSERT_EQ(host_.RunJob({"-hp", "-f", Write("plot.hp", kPlot), "-fr", "-par", s.ScsiPar(), "-umem", "-1024"}), 0);
  const auto &frames = s.Recorder().frames();
  ASSERT_EQ(frames.size(), 2u) << "one frame a page";
  const sim::Frame &f = frames[0];
  // The plot area (10365 x 7962) fitted on the page: the rectangle keeps its
  // 4:3 shape and lies where its plotter units say.
  Box red = ColourBox(f, {255, 0, 0});
  ASSERT_GT(red.count, 1000);
  const double scale = (red.x1 - red.x0) / 4000.0;
  EXPECT_NEAR((red.y1 - red.y0) / 3000.0, scale, 0.01 * scale + 0.002);
  Box green = ColourBox(f, {0, 255, 0});
  ASSERT_GT(green.count, 100) << "the line in pen 3";
  EXPECT_NEAR((green.x1 - green.x0) / 8000.0, scale, 0.02 * scale);
  EXPECT_NEAR((green.y1 - green.y0) / 6000.0, scale, 0.02 * scale);
  for (int i = 0; i < 2; ++i) {
    const std::string raw = dir_.File("frame.rgb");
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char *>(frames[i].rgb.data()), long(frames[i].rgb.size()));
    testsupport::RunProgram({"/usr/bin/convert", "-size", std::to_string(f.width) + "x" + std::to_string(f.height),
                             "-depth", "8", "rgb:" + raw,
                             std::string(::testing::TempDir()) + "hpgl_page_" + std::to_string(i) + ".png"});
  }
  // the second page holds only the small square
  Box small = ColourBox(frames[1], {255, 0, 0});
  EXPECT_NEAR((small.x1 - small.x0) / 1000.0, scale, 0.03 * scale);
  EXPECT_EQ(ColourBox(frames[1], {0, 255, 0}).count, 0);
}

// "-pens" recolours a pen (pen, red, green, blue in percent).
TEST_F(HPGLPage, PensFromTheJob) {
  EngineSimulator s(Config());
  const std::string plot = Write("plot.hp", kPlot);
  ASSERT_EQ(host_.RunJob({"-hp", "-f", plot, "-fr", "-par", s.ScsiPar(), "-umem", "-1024"}), 0);
  ASSERT_EQ(host_.RunJob({"-hp", "-f", plot, "-pens", "2,0,0,100", "-fr", "-par", s.ScsiPar(), "-umem", "-1024"}), 0);
  const auto &frames = s.Recorder().frames();
  ASSERT_EQ(frames.size(), 4u);
  const Box red = ColourBox(frames[0], {255, 0, 0}), blue = ColourBox(frames[2], {0, 0, 255});
  EXPECT_EQ(ColourBox(frames[2], {255, 0, 0}).count, 0) << "pen 2 is blue now";
  EXPECT_NEAR(blue.x1 - blue.x0, red.x1 - red.x0, 8);
  EXPECT_NEAR(blue.y1 - blue.y0, red.y1 - red.y0, 8);
  EXPECT_EQ(ColourBox(frames[2], {0, 255, 0}).count, ColourBox(frames[0], {0, 255, 0}).count) << "pen 3 as before";
}

TEST_F(HPGLPage, DeviceControlPrefixGivesTheSameFrames) {
  EngineSimulator s(Config());
  const std::string prefix = "\x1b.(\x1b.I81;;17:\x1b.N;19:\x1b.@1024;16:";
  ASSERT_EQ(host_.RunJob({"-hp", "-f", Write("a.hp", kPlot), "-fr", "-par", s.ScsiPar(), "-umem", "-1024"}), 0);
  ASSERT_EQ(host_.RunJob({"-hp", "-f", Write("b.hp", prefix + kPlot), "-fr", "-par", s.ScsiPar(), "-umem", "-1024"}),
            0);
  const auto &frames = s.Recorder().frames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[2].crc, frames[0].crc);
  EXPECT_EQ(frames[3].crc, frames[1].crc);
}

TEST_F(HPGLPage, Hp2xxPlotsRunToTheirEnd) {
  EngineSimulator s(Config());
  for (const char *name : {"arcs.hp", "fwedges.plt", "pages.hp"}) {
    std::string plot = testsupport::ReadMaybeGz(std::string(testsupport::kHp2xxTestPlots) + "/" + name);
    ASSERT_FALSE(plot.empty()) << name;
    EXPECT_EQ(host_.RunJob({"-hp", "-f", Write("t.hp", plot), "-fr", "-par", s.ScsiPar(), "-umem", "-1024"}), 0)
        << name;
  }
  EXPECT_GE(s.Recorder().frames().size(), 3u);
}

}  // namespace
