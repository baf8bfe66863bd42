// KL pages onto film through the engine library's exports: "-kl -f FILE"
// onto the simulated recorder and the preview device, against ImageMagick's
// drawing of the same shapes (clipped by the viewport, placed by the window),
// with copies from COP and PRI.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/bkl_fixture.h"
#include "support/page_fixture.h"
#include "support/page_host.h"
#include "support/raster_fixtures.h"
#include "support/run_program.h"
#include "support/test_host.h"

namespace {

using testsupport::EngineSimulator;
using testsupport::TestHost;

// The page: a viewport in HLS (0, 0, 40 percent), a window of 1000 x 1000,
// and shapes in RGB, HSV and HLS, two of them crossing the viewport's edge.
const char *kPage =
    "{ a test page }\r\n"
    "!VIE V:1500,8500,1000,5500\r\n"
    "!ERA M:0,100,20\r\n"
    "!WIN X:0,1000,0,1000\r\n"
    "!POL C:90,10,10 V:100 100 400 100 250 500\r\n"
    "!POL H:120,100,100 V:700 300 1300 400 800 700\r\n"                        // green, across the right edge
    "!POL M:120,100,50 V:450 600 650 950 850 600 450 850 650 500 850 850\r\n"  // red, a self-crossing star
    "!PIE C:100,100,0 O:200,800 R:150\r\n"
    "!PIE H:60,100,100 EC:100,100,100 O:500,-50 R:200 A:0,1800 F:90\r\n"  // yellow, below the bottom edge
    "!LIN C:100,90,40 V:50 950 950 50\r\n"
    "!COP N:2 !PRI\r\n";

struct Shape {
  bool line;
  uint8_t r, g, b;
  std::vector<double> xy;  // world points
};

std::vector<Shape> PageShapes() {
  std::vector<Shape> s = {
      {false, 230, 26, 26, {100, 100, 400, 100, 250, 500}},
      {false, 0, 255, 0, {700, 300, 1300, 400, 800, 700}},
      {false, 255, 0, 0, {450, 600, 650, 950, 850, 600, 450, 850, 650, 500, 850, 850}},
      {false, 255, 255, 0, {}},
      {false, 255, 255, 0, {500, -50}},
      {true, 255, 230, 102, {50, 950, 950, 50}},
  };
  for (int i = 0; i <= 72; ++i) {
    const double t = 2 * M_PI * i / 72;
    s[3].xy.push_back(200 + std::round(150 * std::cos(t)));
    s[3].xy.push_back(800 + std::round(150 * std::sin(t)));
  }
  for (int i = 0; i <= 45; ++i) {
    const double t = M_PI * i / 45;
    s[4].xy.push_back(500 + std::round(200 * std::cos(t)));
    s[4].xy.push_back(-50 + std::round(200 * std::sin(t)));
  }
  // The pie's white edge, drawn as a line around it.
  Shape edge{true, 255, 255, 255, s[4].xy};
  edge.xy.push_back(500), edge.xy.push_back(-50);
  s.push_back(edge);
  return s;
}

class KLPage : public testsupport::PageHostTest {
 protected:
  void SetUp() override {
    PageHostTest::SetUp();
    if (HasFatalFailure()) return;
    kl_ = Write("page.kl", kPage);
  }
  // Runs the page into the preview's Targa and counts its pixels that differ
  // from the frame sampled at the same place; the Targa is kept in the test
  // output under the given name.
  long PreviewMismatches(const sim::Frame &f, const std::string &keep) {
    const std::string tga = dir_.File("page.tga");
    if (host_.RunJob({"-kl", "-f", kl_, "-rawf", tga, "-umem", "-1024"}) != 0) return -1;
    const std::string tgaRgb = dir_.File("tga.rgb");
    if (testsupport::RunProgram({"/usr/bin/convert", tga, "-depth", "8", "rgb:" + tgaRgb}) != 0) return -1;
    const std::vector<uint8_t> t = testsupport::ReadFileBytes(tga), tp = testsupport::ReadFileBytes(tgaRgb);
    if (t.size() < 18) return -1;
    const int tw = t[12] | t[13] << 8, th = t[14] | t[15] << 8;
    if (tp.size() != size_t(tw) * th * 3) return -1;
    long wrong = 0;
    for (int r = 0; r < th; ++r) {
      const int k = int((int64_t(r + 1) * f.height - 1) / th);
      for (int c = 0; c < tw; ++c) {
        const int x = int((int64_t(c + 1) * f.width - 1) / tw);
        if (std::memcmp(&tp[(size_t(r) * tw + c) * 3], &f.rgb[(size_t(k) * f.width + x) * 3], 3) != 0) ++wrong;
      }
    }
    std::filesystem::copy_file(tga, std::string(::testing::TempDir()) + keep,
                               std::filesystem::copy_options::overwrite_existing);
    return wrong;
  }
  std::string kl_;
};

TEST_F(KLPage, FilmFrameAgainstImageMagickAndPreview) {
  EngineSimulator s(Config());
  ASSERT_TRUE(s.Attached());
  ASSERT_EQ(host_.RunJob({"-kl", "-f", kl_, "-fr", "-par", s.ScsiPar(), "-umem", "-1024"}), 0);
  const auto &frames = s.Recorder().frames();
  ASSERT_EQ(frames.size(), 2u);  // COP N:2 with one copy a job
  EXPECT_EQ(frames[1].crc, frames[0].crc);
  const sim::Frame &f = frames[0];
  ASSERT_EQ(f.width, 2048);
  ASSERT_EQ(f.height, 1365);

  // The viewport is where the erase colour lies; the window maps onto it.
  int x0 = f.width, x1 = -1, r0 = f.height, r1 = -1;
  for (int row = 0; row < f.height; ++row)
    for (int x = 0; x < f.width; ++x) {
      const uint8_t *p = &f.rgb[(size_t(row) * f.width + x) * 3];
      if (p[0] == 0 && p[1] == 0 && p[2] == 102) {
        x0 = std::min(x0, x), x1 = std::max(x1, x), r0 = std::min(r0, row), r1 = std::max(r1, row);
      }
    }
  ASSERT_GT(x1 - x0, 1000) << "no viewport in the erase colour";
  // 7000 of 10000 page units across, 4500 of 6500 up (within the frame's fit).
  EXPECT_NEAR((x1 - x0) / 2047.0, 0.7, 0.01);
  auto px = [&](double wx) { return x0 + wx * (x1 - x0) / 1000.0; };
  auto row = [&](double wy) { return r1 - wy * (r1 - r0) / 1000.0; };

  const std::string ref = dir_.File("ref.rgb");
  std::vector<std::string> args = {"/usr/bin/convert", "-size", "2048x1365", "xc:black",    "+antialias",
                                   "-stroke",          "none",  "-fill",     "rgb(0,0,102)"};
  args.push_back("-draw");
  args.push_back("rectangle " + std::to_string(x0) + "," + std::to_string(r0) + " " + std::to_string(x1) + "," +
                 std::to_string(r1));
  for (const Shape &sh : PageShapes()) {
    std::string draw = sh.line ? "polyline" : "fill-rule evenodd polygon";
    for (size_t i = 0; i + 1 < sh.xy.size(); i += 2)
      draw += " " + std::to_string(px(sh.xy[i])) + "," + std::to_string(row(sh.xy[i + 1]));
    const std::string rgb =
        "rgb(" + std::to_string(sh.r) + "," + std::to_string(sh.g) + "," + std::to_string(sh.b) + ")";
    if (sh.line)
      args.insert(args.end(), {"-fill", "none", "-stroke", rgb, "-strokewidth", "2"});
    else
      args.insert(args.end(), {"-stroke", "none", "-fill", rgb});
    args.insert(args.end(), {"-draw", draw});
  }
  // Outside the viewport everything is clipped: the page's black again.
  args.insert(args.end(), {"-stroke", "none", "-fill", "black"});
  for (const std::string &rect : {"0,0 2047," + std::to_string(r0 - 1), "0," + std::to_string(r1 + 1) + " 2047,1364",
                                  "0,0 " + std::to_string(x0 - 1) + ",1364", std::to_string(x1 + 1) + ",0 2047,1364"})
    args.insert(args.end(), {"-draw", "rectangle " + rect});
  // The viewport's frame lines, drawn before the shapes and two pixels wide,
  // keep the erase colour on the viewport's edge where a shape crosses it.
  args.insert(args.end(), {"-fill", "none", "-stroke", "rgb(0,0,102)", "-strokewidth", "1"});
  for (int i = 0; i < 2; ++i)
    args.insert(args.end(), {"-draw", "rectangle " + std::to_string(x0 + i) + "," + std::to_string(r0 + i) + " " +
                                          std::to_string(x1 - i) + "," + std::to_string(r1 - i)});
  args.insert(args.end(), {"-depth", "8", "rgb:" + ref});
  ASSERT_EQ(testsupport::RunProgram(args), 0);
  const std::vector<uint8_t> want = testsupport::ReadFileBytes(ref);
  EXPECT_EQ(testsupport::EdgeMismatches(f.rgb, want, 2048, 1365, 2), 0);
  // And the other way: nothing of the reference (a line, an edge) is missing.
  EXPECT_EQ(testsupport::EdgeMismatches(want, f.rgb, 2048, 1365, 2), 0);
  // The frame and the reference stay in the test output as pictures.
  const std::string out = ::testing::TempDir(), frameRgb = dir_.File("frame.rgb");
  std::ofstream(frameRgb, std::ios::binary).write(reinterpret_cast<const char *>(f.rgb.data()), long(f.rgb.size()));
  testsupport::RunProgram(
      {"/usr/bin/convert", "-size", "2048x1365", "-depth", "8", "rgb:" + frameRgb, out + "kl_page_frame.png"});
  testsupport::RunProgram(
      {"/usr/bin/convert", "-size", "2048x1365", "-depth", "8", "rgb:" + ref, out + "kl_page_reference.png"});

  // Inside the shapes the colours are exact: RGB, HSV green, HLS red.
  auto at = [&](double wx, double wy) {
    const uint8_t *p = &f.rgb[(size_t(std::lround(row(wy))) * 2048 + size_t(std::lround(px(wx)))) * 3];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(at(250, 200), (std::array<int, 3>{230, 26, 26}));
  EXPECT_EQ(at(850, 450), (std::array<int, 3>{0, 255, 0}));
  EXPECT_EQ(at(200, 800), (std::array<int, 3>{255, 255, 0}));

  // The preview's Targa is the same page, scaled.
  EXPECT_EQ(PreviewMismatches(f, "kl_page.tga"), 0);
}

// A KL file with errors still puts its page out; a file with no PRI is put
// out at its end.
TEST_F(KLPage, ErrorsDoNotEndTheJob) {
  EngineSimulator s(Config());
  const std::string bad = dir_.File("bad.kl");
  std::ofstream(bad) << "!LIN V:1 2 3 #\r\n!XYZ\r\n!POL C:0,0,999 V:0 0 5000 0 0 5000\r\n'+'\r\n";
  ASSERT_EQ(host_.RunJob({"-kl", "-f", bad, "-fr", "-par", s.ScsiPar(), "-umem", "-1024"}), 0);
  EXPECT_EQ(s.Recorder().frames().size(), 1u);
}

// Lists and texts are bounded only by the job's heap: a LIN of 4,500 points
// and a macro of 4,926 bytes holding another LIN are drawn.  Each list's
// last segment is a long line of its own colour (the points before it
// scribble in a corner), so that the line on the film shows the whole list
// was used.
TEST_F(KLPage, LongListsAndMacrosReachTheFilm) {
  EngineSimulator s(Config());
  ASSERT_TRUE(s.Attached());
  std::string points;
  for (int i = 0; i < 4498; ++i) points += " " + std::to_string(300 + i % 7) + " " + std::to_string(300 + i % 5);
  std::string macro = "!LIN C:0,0,100 V:";
  for (int i = 0; i < 300; ++i) macro += " " + std::to_string(9000 + i % 7) + " " + std::to_string(300 + i % 5);
  macro += " 7000 500 7000 6000";
  ASSERT_LT(macro.size(), 4926u);
  macro.resize(4926, ' ');
  const std::string page =
      "!LIN C:100,0,0 V:" + points + " 1000 3250 9000 3250\r\n!DEF M:\"far\" \"" + macro + "\"\r\nfar\r\n!PRI\r\n";
  std::ofstream(kl_, std::ios::trunc) << page;
  ASSERT_EQ(host_.RunJob({"-kl", "-f", kl_, "-fr", "-par", s.ScsiPar(), "-umem", "-1024"}), 0);
  ASSERT_EQ(s.Recorder().frames().size(), 1u);
  const sim::Frame &f = s.Recorder().frames()[0];
  // The longest red run along a row and the longest blue run down a column.
  auto is = [&](int x, int y, int r, int b) {
    const uint8_t *p = &f.rgb[(size_t(y) * f.width + x) * 3];
    return p[0] == r && p[1] == 0 && p[2] == b;
  };
  int red = 0, blue = 0;
  for (int y = 0; y < f.height; ++y) {
    int n = 0;
    for (int x = 0; x < f.width; ++x) red = std::max(red, n = is(x, y, 255, 0) ? n + 1 : 0);
  }
  for (int x = 0; x < f.width; ++x) {
    int n = 0;
    for (int y = 0; y < f.height; ++y) blue = std::max(blue, n = is(x, y, 0, 255) ? n + 1 : 0);
  }
  // 8,000 of the page's 10,000 units across and 5,500 of its 6,500 down:
  // more than half the frame either way (the scribbles are a few pixels).
  EXPECT_GT(red, f.width / 2);
  EXPECT_GT(blue, f.height / 2);
}

// A page of text: vector text in two sizes, device-font text, a turned line
// and a line running out of the viewport.  Read back off the film by
// Tesseract; the frame and the preview are kept as pictures.
const char *kTextPage =
    "!VIE V:500,9500,500,6000\r\n"
    "!ERA C:100,100,100\r\n"
    "!WIN X:0,1000,0,1000\r\n"
    "!TXT T:\"FILM RECORDER\" O:500,850 HT:70\r\n"
    "!TXT T:\"vector text on film\" O:500,680 HT:50 C:0,0,60\r\n"
    "!TEX T:\"device font GOTH10M\" F:\"GOTH10M\" O:500,520\r\n"
    "!TXT T:\"Justified line\" O:500,380 HT:40 LN:450 BC:90,90,90\r\n"
    "!TXT T:\"turned\" O:80,400 RD:900 HT:40\r\n"
    "!TXT T:\"CLIPPEDATTHEEDGE\" O:700,150 P:0 HT:60 C:100,0,0\r\n"
    "!PRI\r\n";

TEST_F(KLPage, TextPageReadsBackOffTheFilm) {
  std::ofstream(kl_, std::ios::trunc) << kTextPage;
  EngineSimulator s(Config());
  ASSERT_TRUE(s.Attached());
  ASSERT_EQ(host_.RunJob({"-kl", "-f", kl_, "-fr", "-par", s.ScsiPar(), "-umem", "-1024"}), 0);
  ASSERT_EQ(s.Recorder().frames().size(), 1u);
  const sim::Frame &f = s.Recorder().frames()[0];

  // The viewport is the white.
  int x0 = f.width, x1 = -1, r0 = f.height, r1 = -1;
  long dark = 0;
  for (int row = 0; row < f.height; ++row)
    for (int x = 0; x < f.width; ++x) {
      const uint8_t *p = &f.rgb[(size_t(row) * f.width + x) * 3];
      if (p[0] == 255 && p[1] == 255 && p[2] == 255)
        x0 = std::min(x0, x), x1 = std::max(x1, x), r0 = std::min(r0, row), r1 = std::max(r1, row);
    }
  ASSERT_GT(x1 - x0, 1000) << "no white viewport";
  for (int row = 0; row < f.height; ++row)
    for (int x = 0; x < f.width; ++x) {
      const uint8_t *p = &f.rgb[(size_t(row) * f.width + x) * 3];
      if (x >= x0 && x <= x1 && row >= r0 && row <= r1 && p[0] + p[1] + p[2] < 3 * 100) ++dark;
    }
  EXPECT_GT(dark, 5000);
  // Right of the viewport the page is black: the cut line, not clipped, would
  // show there in its red.
  for (int row = 0; row < f.height; ++row)
    for (int x = x1 + 3; x < f.width; ++x) {
      const uint8_t *p = &f.rgb[(size_t(row) * f.width + x) * 3];
      ASSERT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0) << "ink beyond the viewport at " << x << "," << row;
    }
  // The cut line (no spaces: no gap wider than a letter's air) runs on to
  // the viewport's right edge.
  bool inkAtEdge = false;
  for (int row = r0; row <= r1 && !inkAtEdge; ++row)
    for (int x = x1 - 30; x < x1 && !inkAtEdge; ++x) {
      const uint8_t *p = &f.rgb[(size_t(row) * f.width + x) * 3];
      inkAtEdge = p[0] == 255 && p[1] == 0 && p[2] == 0;
    }
  EXPECT_TRUE(inkAtEdge);

  const std::string out = ::testing::TempDir(), frameRgb = dir_.File("frame.rgb"), png = out + "kl_text_frame.png";
  std::ofstream(frameRgb, std::ios::binary).write(reinterpret_cast<const char *>(f.rgb.data()), long(f.rgb.size()));
  ASSERT_EQ(
      testsupport::RunProgram({"/usr/bin/convert", "-size", std::to_string(f.width) + "x" + std::to_string(f.height),
                               "-depth", "8", "rgb:" + frameRgb, png}),
      0);
  const std::string textBase = dir_.File("ocr");
  ASSERT_EQ(testsupport::RunProgram({"/usr/bin/tesseract", png, textBase}), 0);
  const std::string read = testsupport::ReadFile(textBase + ".txt");
  // (Tesseract takes the spread "li" of the justified line for "lIi" at times.)
  for (const char *want : {"FILM RECORDER", "vector text on film", "device font GOTH10M", "Justified", "CLIPPED"})
    EXPECT_NE(read.find(want), std::string::npos) << want << " not in:\n" << read;

  EXPECT_EQ(PreviewMismatches(f, "kl_text_page.tga"), 0);
}

}  // namespace
