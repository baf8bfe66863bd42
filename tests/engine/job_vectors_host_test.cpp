// Whole jobs through Crvd32_multmain, as the program runs them: a table of
// argument vectors with the result each must give, and for the jobs that
// succeed the frames the simulated recorder exposed -- their size shows the
// resolution the job chose, their number the copies, their set-up the job's
// film and exposure parameters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bkl_fixture.h"
#include "support/page_fixture.h"
#include "support/page_host.h"
#include "support/test_host.h"

namespace {

using testsupport::EngineSimulator;
using testsupport::TestHost;

// An uncompressed 24-bit Targa image, top row first, blue-green-red pixels.
std::vector<uint8_t> SmallTarga(int w, int h) {
  std::vector<uint8_t> f(18, 0);
  f[2] = 2;
  f[12] = uint8_t(w);
  f[13] = uint8_t(w >> 8);
  f[14] = uint8_t(h);
  f[15] = uint8_t(h >> 8);
  f[16] = 24;
  f[17] = 0x20;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      f.push_back(uint8_t(x * 30));
      f.push_back(uint8_t(y * 40));
      f.push_back(uint8_t(200 - x - y));
    }
  return f;
}

class JobVectors : public testsupport::PageHostTest {
 protected:
  void SetUp() override {
    PageHostTest::SetUp();
    if (HasFatalFailure()) return;
    page1_ = testsupport::WriteFile(dir_.File("page1.bkl"), testsupport::PageBkl(page_, 1));
    page2_ = testsupport::WriteFile(dir_.File("page2.bkl"), testsupport::PageBkl(page_, 2));
    targa_ = testsupport::WriteFile(dir_.File("small.tga"), SmallTarga(12, 8));
    text_ = testsupport::WriteFile(dir_.File("page.kl"), {'1', ' ', '2', '\n'});
    // A page whose header names device 5, which no registry row has.
    std::vector<uint8_t> printer = testsupport::PageBkl(page_, 1);
    printer[4 * 9] = printer[4 * 9 + 1] = printer[4 * 9 + 2] = 0;
    printer[4 * 9 + 3] = 5;
    ASSERT_EQ(testsupport::BklHeaderWords(printer)[9], 5u);
    printerPage_ = testsupport::WriteFile(dir_.File("printer.bkl"), printer);
  }

  // Frames are not kept: only their size, count and set-up are looked at.
  sim::SimulatorConfig Config() const { return PageHostTest::Config(false); }

  testsupport::TestPage page_ = testsupport::ExposureTestPage();
  std::string page1_, page2_, targa_, text_, printerPage_;
};

// Vectors that end before anything is exposed, each with the code that
// names why; the recorder is attached and must not be touched.
TEST_F(JobVectors, RefusedVectors) {
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {{}, 28},                                        // no input kind
      {{"-fr", "-r", "-nc", "2", "-f", "x.tga"}, 28},  // options, but no input kind
      {{"-kl"}, 11},                                   // KL text without "-f": the empty name
      {{"-hp", "-nc", "3"}, 11},                       // HPGL text the same
      {{"-kl", "-p"}, 0x8024},                         // trace device, device id 0: no registry row
      {{"-hp", "-p", "-prtr", "7"}, 0x8024},           // trace device, device id 7: none either
      {{"-ra", "-p", "-f", "targa"}, 0x8024},          // a raster job's description: id 0 has none
      {{"-kl", "-umem", "-1", "-f", "text"}, 0x8001},  // a 1 KB arena has no room for the job
      {{"-ra", "-rav", "7", "-f", "targa"}, 28},       // no raster source 7
      {{"-ra", "-rav", "-1", "-f", "targa"}, 28},
      {{"-ra", "-bklfile", "-f", "targa"}, 28},  // primitives cannot stay in a raster job's file
      {{"-bk", "-bklfile", "-f", "page"}, 28},   // nor in a BKL input file
      {{"-bk", "-f", "printer"}, 0x8024},        // the header names a printer with no row
      {{"-bk", "-f", "missing"}, 11},
      {{"-ra", "-rav", "0", "-f", "missing"}, 11},
  };
  EngineSimulator s(Config());
  ASSERT_TRUE(s.Attached());
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    for (std::string &w : args) {
      if (w == "targa")
        w = targa_;
      else if (w == "page")
        w = page1_;
      else if (w == "text")
        w = text_;
      else if (w == "printer")
        w = printerPage_;
      else if (w == "missing")
        w = dir_.File("missing");
    }
    args.insert(args.end(), {"-par", s.ScsiPar()});
    std::string shown;
    for (const std::string &w : c.args) shown += w + " ";
    EXPECT_EQ(host_.RunJob(args), c.code) << shown;
    EXPECT_TRUE(s.Recorder().frames().empty()) << shown;
    EXPECT_FALSE(s.Recorder().exposing()) << shown;
  }
  // The refusals left nothing behind: a page still exposes.
  ASSERT_EQ(host_.RunJob({"-bk", "-f", page1_, "-par", s.ScsiPar(), "-umem", "-1024"}), 0);
  EXPECT_EQ(s.Recorder().frames().size(), 1u);
}

// Jobs that expose: the frame size is the resolution the job took (from the
// BKL header for a page, from "-r", "-rx", "-ry" for a raster image), the
// number of frames its copies.
TEST_F(JobVectors, ResolutionAndCopiesReachTheFilm) {
  struct Case {
    std::vector<std::string> args;
    int frames, width, height;
  };
  const Case cases[] = {
      {{"-bk", "-f", "page1", "-fr"}, 1, 2048, 1365},
      {{"-bk", "-f", "page1", "-fr", "-nc", "2"}, 2, 2048, 1365},
      {{"-bk", "-f", "page1", "-fr", "-rx"}, 1, 2048, 1365},  // a page keeps its header's resolution
      {{"-bk", "-f", "page2", "-fr"}, 1, 4096, 2731},
      {{"-ra", "-f", "targa"}, 1, 2048, 1365},
      {{"-ra", "-rav", "0", "-f", "targa", "-r"}, 1, 4096, 2731},
      {{"-ra", "-f", "targa", "-ry", "-r"}, 1, 4096, 2731},  // "-r" beats "-ry"
      {{"-ra", "-f", "targa", "-rx"}, 1, 8192, 5461},
      {{"-ra", "-f", "targa", "-r", "-rx"}, 1, 8192, 5461},  // "-rx" beats "-r"
      {{"-ra", "-f", "targa", "-nc", "2"}, 2, 2048, 1365},
      {{"-ra", "-f", "targa", "-nc", "2", "-r"}, 2, 4096, 2731},
  };
  for (const Case &c : cases) {
    EngineSimulator s(Config());
    ASSERT_TRUE(s.Attached());
    std::vector<std::string> args = c.args;
    for (std::string &w : args) {
      if (w == "targa")
        w = targa_;
      else if (w == "page1")
        w = page1_;
      else if (w == "page2")
        w = page2_;
    }
    args.insert(args.end(), {"-par", s.ScsiPar(), "-umem", "-1024"});
    std::string shown;
    for (const std::string &w : c.args) shown += w + " ";
    host_.ClearCalls();
    ASSERT_EQ(host_.RunJob(args), 0) << shown;
    const auto &frames = s.Recorder().frames();
    ASSERT_EQ(int(frames.size()), c.frames) << shown;
    for (const sim::Frame &f : frames) {
      EXPECT_EQ(f.width, c.width) << shown;
      EXPECT_EQ(f.height, c.height) << shown;
      for (int k = 0; k < 3; ++k) EXPECT_EQ(f.linesReceived[k], uint64_t(c.height)) << shown << " plane " << k;
      EXPECT_EQ(f.crc, frames[0].crc) << shown << ": the copies differ";
    }
    int copiesDone = 0;
    for (const testsupport::HostCall &call : host_.Calls())
      if (call.kind == 2) copiesDone += int(call.a);
    EXPECT_EQ(copiesDone, c.frames) << shown;
  }
}

// The film type and the exposure time of the vector are what the recorder
// is set up with.
TEST_F(JobVectors, FilmAndExposureTimeReachTheRecorder) {
  EngineSimulator s(Config());
  ASSERT_EQ(host_.RunJob({"-ra", "-f", targa_, "-film", "3", "-expt", "7", "-par", s.ScsiPar()}), 0);
  ASSERT_EQ(host_.RunJob({"-ra", "-f", targa_, "-par", s.ScsiPar()}), 0);
  const auto &frames = s.Recorder().frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].film, 3);
  EXPECT_EQ(frames[0].exposureTime, 7);
  EXPECT_EQ(frames[1].film, 0);
  EXPECT_NE(frames[1].exposureTime, 7);
}

}  // namespace
