// Pages onto film through the engine library's exports: a BKL page exposed
// onto the simulated recorder over SCSI, the same page through the preview
// device at full size and as a scaled Targa or raw file, copies, the host's
// stop, and the recorder's answers turned into engine errors.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "device/kcf_table.h"
#include "support/bkl_fixture.h"
#include "support/kcf_fixture.h"
#include "support/page_fixture.h"
#include "support/page_host.h"
#include "support/run_program.h"
#include "support/test_host.h"

namespace {

using testsupport::EngineSimulator;
using testsupport::HostCall;
using testsupport::TestHost;

// Output of a program run without a shell; its exit status in *status.
std::string Capture(const std::vector<std::string> &args, int *status) {
  std::string out;
  *status = testsupport::RunProgram(args, &out);
  return out;
}

// The full-size preview as the host sees it: kind 11 gives the planes of a
// band's top line, kind 12 its line number (from the bottom), the stride and
// the line count, kind 13 says the band is ready -- copied then.
struct FullPreview {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  std::vector<int> kinds;
  std::vector<std::array<intptr_t, 3>> geometry;  // kind 12 arguments
  bool outside = false;                           // a band reached outside the frame
  const uint8_t *planes[3] = {};

  void Observe(const HostCall &c) {
    kinds.push_back(c.kind);
    if (c.kind == 10) {
      width = int(c.a);
      height = int(c.b);
      rgb.assign(size_t(width) * height * 3, 0);
    } else if (c.kind == 11) {
      planes[0] = reinterpret_cast<const uint8_t *>(c.a);
      planes[1] = reinterpret_cast<const uint8_t *>(c.b);
      planes[2] = reinterpret_cast<const uint8_t *>(c.c);
    } else if (c.kind == 12) {
      geometry.push_back({c.a, c.b, c.c});
    } else if (c.kind == 13 && !geometry.empty()) {
      const auto g = geometry.back();
      for (intptr_t j = 0; j < g[2]; ++j) {
        const intptr_t line = g[0] - j;
        if (line < 0 || line >= height) {
          outside = true;
          continue;
        }
        const size_t row = size_t(height - 1 - line);
        for (int k = 0; k < 3; ++k) {
          const uint8_t *src = planes[k] + j * g[1];
          for (int x = 0; x < width; ++x) rgb[(row * width + x) * 3 + k] = src[x];
        }
      }
    }
  }
};

// The handle the test host answers to kind 10, and checks again in 11-14.
constexpr intptr_t kPreviewHandle = 0x5eed;

class FilmPage : public testsupport::PageHostTest {
 protected:
  void SetUp() override {
    PageHostTest::SetUp();
    if (HasFatalFailure()) return;
    host_.SetAnswer([](const HostCall &c) -> intptr_t { return c.kind == 10 ? kPreviewHandle : 0; });
  }

  std::string WritePage(const std::string &name, int resolution, int copies = 1, const std::vector<uint8_t> &kcf = {}) {
    return testsupport::WriteFile(dir_.File(name), testsupport::PageBkl(page_, resolution, copies, kcf));
  }

  int Expose(EngineSimulator &s, const std::string &bkl, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-bk", "-f", bkl, "-fr", "-par", s.ScsiPar(), "-umem", "-1024"};
    args.insert(args.end(), more.begin(), more.end());
    return host_.RunJob(args);
  }

  FullPreview RunFull(const std::string &bkl, std::vector<std::string> more = {}) {
    FullPreview fp;
    host_.SetObserver([&fp](const HostCall &c) {
      if (c.kind >= 10 && c.kind <= 14) fp.Observe(c);
    });
    std::vector<std::string> args = {"-bk", "-f", bkl, "-rawf", "[full]", "-umem", "-1024"};
    args.insert(args.end(), more.begin(), more.end());
    EXPECT_EQ(host_.RunJob(args), 0);
    host_.SetObserver(nullptr);
    return fp;
  }

  testsupport::TestPage page_ = testsupport::ExposureTestPage();
};

TEST_F(FilmPage, FrameEqualsFullPreviewAndIndependentDrawing) {
  EngineSimulator s(Config());
  ASSERT_TRUE(s.Attached());
  const std::string bkl = WritePage("page.bkl", 1);
  ASSERT_EQ(Expose(s, bkl), 0);
  ASSERT_EQ(s.Recorder().frames().size(), 1u);
  const sim::Frame &f = s.Recorder().frames()[0];
  ASSERT_EQ(f.width, 2048);
  ASSERT_EQ(f.height, 1365);
  EXPECT_TRUE(f.compressed);  // the recorder takes packed slices, and the work memory has room
  EXPECT_EQ(f.linesReceived[0], 1365u);
  EXPECT_EQ(f.linesReceived[1], 1365u);
  EXPECT_EQ(f.linesReceived[2], 1365u);

  FullPreview fp = RunFull(bkl);
  ASSERT_EQ(fp.width, 2048);
  ASSERT_EQ(fp.height, 1365);
  EXPECT_FALSE(fp.outside);
  EXPECT_GT(fp.geometry.size(), 2u) << "the page should take several bands";
  EXPECT_TRUE(fp.rgb == f.rgb) << "the recorder's frame differs from the full-size preview";

  const std::vector<uint8_t> ref = testsupport::PageReference(page_, 1, dir_.Path());
  ASSERT_FALSE(ref.empty()) << "ImageMagick did not draw the reference";
  EXPECT_EQ(testsupport::EdgeMismatches(f.rgb, ref, 2048, 1365, 2), 0);
  // Inside each filled shape the colour is exact.
  struct Probe {
    int x, y;
    uint8_t r, g, b;
  };
  const Probe probes[] = {{400, 300, 220, 30, 30},  {1100, 500, 30, 200, 40},  {1600, 650, 40, 60, 230},
                          {1800, 200, 40, 60, 230}, {400, 1000, 240, 220, 20}, {1300, 1100, 50, 60, 70},
                          {1800, 650, 50, 60, 70}};
  for (const Probe &p : probes) {
    const uint8_t *px = &f.rgb[(size_t(1364 - p.y) * 2048 + p.x) * 3];
    EXPECT_EQ(px[0], p.r) << p.x << "," << p.y;
    EXPECT_EQ(px[1], p.g) << p.x << "," << p.y;
    EXPECT_EQ(px[2], p.b) << p.x << "," << p.y;
  }
}

// The same page over the parallel and the serial link to the recorder's
// older interface (which takes host lines) gives the same frame as SCSI.
TEST_F(FilmPage, LinksExposeTheSameFrame) {
  const std::string bkl = WritePage("page.bkl", 1);
  EngineSimulator s(Config());
  ASSERT_EQ(Expose(s, bkl), 0);
  for (uint16_t port : {s.Sim().ParallelPortId(), s.Sim().SerialPortId()}) {
    ASSERT_EQ(host_.RunJob({"-bk", "-f", bkl, "-fr", "-par", std::to_string(port), "-umem", "-1024"}), 0) << port;
  }
  const auto &frames = s.Recorder().frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1].crc, frames[0].crc);
  EXPECT_EQ(frames[2].crc, frames[0].crc);
}

// More work memory means taller bands (drawn in slices), never another
// frame: the same page with arenas of 1, 4 and 16 MB.
TEST_F(FilmPage, EveryArenaSizeExposesTheSameFrame) {
  const std::string bkl = WritePage("page.bkl", 1);
  EngineSimulator s(Config());
  for (const char *kb : {"-1024", "-4096", "-16384"})
    ASSERT_EQ(host_.RunJob({"-bk", "-f", bkl, "-fr", "-par", s.ScsiPar(), "-umem", kb}), 0) << kb;
  const auto &frames = s.Recorder().frames();
  ASSERT_EQ(frames.size(), 3u);
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].linesReceived[0], 1365u) << i;
    EXPECT_TRUE(frames[i].rgb == frames[0].rgb) << "arena " << i;
  }
}

// A recorder that takes pass markers: 255 after the exposure opens and after
// each pass's selection, 9 at each pass's end; the frame is the same.
TEST_F(FilmPage, PassMarkers) {
  const std::string bkl = WritePage("page.bkl", 1);
  EngineSimulator plain(Config());
  ASSERT_EQ(Expose(plain, bkl), 0);
  sim::SimulatorConfig cfg = Config();
  cfg.recorder.capabilities |= 0x40;
  EngineSimulator s(cfg);
  ASSERT_EQ(Expose(s, bkl), 0);
  ASSERT_EQ(s.Recorder().frames().size(), 1u);
  EXPECT_EQ(s.Recorder().frames()[0].crc, plain.Recorder().frames()[0].crc);
  std::vector<std::string> order;
  for (const std::string &line : s.Recorder().transcript())
    if (line == "command 5 0" || line == "command 255 0" || line == "command 9 0" || line.rfind("command 8 ", 0) == 0 ||
        line == "command 6 0")
      order.push_back(line);
  const std::vector<std::string> want = {"command 5 0", "command 255 0", "command 8 0",   "command 255 0",
                                         "command 9 0", "command 8 1",   "command 255 0", "command 9 0",
                                         "command 8 2", "command 255 0", "command 9 0",   "command 6 0"};
  EXPECT_EQ(order, want);
}

// A calibration record in the job file: each pass goes through the record's
// curve of its colour, sent to the recorder as a colour-table packet or,
// when the recorder takes none, applied to the pixels by the engine.
TEST_F(FilmPage, CalibratedPassesThroughTheRecordsCurves) {
  std::vector<uint16_t> w = testsupport::KcfRecordWords(0);
  w[KCFW_RecorderType] = 1002;
  w[KCFW_Height] = 1365;  // the recorder's 2K frame, so that the frames compare line for line
  w[KCFW_FilmType] = 5;
  for (int c = 0; c < 3; ++c) w[KCFW_FactorR + c] = 100;
  const std::vector<uint8_t> kcf = testsupport::KcfRecordBytes(w);
  const std::string plain = WritePage("plain.bkl", 1), calibrated = WritePage("kcf.bkl", 1, 1, kcf);

  EngineSimulator a(Config());
  ASSERT_EQ(Expose(a, plain), 0);
  EngineSimulator b(Config());
  ASSERT_EQ(Expose(b, calibrated), 0);
  sim::SimulatorConfig noTables = Config();
  noTables.recorder.colourTable = 0;
  EngineSimulator c(noTables);
  ASSERT_EQ(Expose(c, calibrated), 0);
  ASSERT_EQ(a.Recorder().frames().size(), 1u);
  ASSERT_EQ(b.Recorder().frames().size(), 1u);
  ASSERT_EQ(c.Recorder().frames().size(), 1u);
  const sim::Frame &fa = a.Recorder().frames()[0], &fb = b.Recorder().frames()[0], &fc = c.Recorder().frames()[0];
  EXPECT_FALSE(fc.compressed);  // no packed slices without the capability
  // The record's curve at entry v is the table entry of pixel value v; the
  // recorder exposes its high byte.
  ASSERT_EQ(fb.rgb.size(), fa.rgb.size());
  long wrong = 0;
  for (size_t i = 0; i < fa.rgb.size(); ++i) {
    const int plane = int(i % 3);
    const uint8_t want = uint8_t(w[KCFW_CurveR + 256 * plane + fa.rgb[i]] >> 8);
    wrong += fb.rgb[i] != want;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(fc.rgb == fb.rgb);
  auto count = [](const std::vector<std::string> &t, const std::string &what) {
    return std::count(t.begin(), t.end(), what);
  };
  EXPECT_EQ(count(b.Recorder().transcript(), "colour table"), 3);
  EXPECT_EQ(count(c.Recorder().transcript(), "colour table"), 0);

  // A single-colour record (green factor): one pass, selected as green.
  std::vector<uint16_t> g = w;
  g[KCFW_ColourMode] = 2;
  g[KCFW_FactorR] = g[KCFW_FactorR + 2] = 0;
  g[KCFW_FactorR + 1] = 150;
  const std::string single = WritePage("single.bkl", 1, 1, testsupport::KcfRecordBytes(g));
  EngineSimulator d(Config());
  ASSERT_EQ(Expose(d, single), 0);
  ASSERT_EQ(d.Recorder().frames().size(), 1u);
  const sim::Frame &fd = d.Recorder().frames()[0];
  EXPECT_EQ(fd.linesReceived[0], 0u);
  EXPECT_EQ(fd.linesReceived[1], 1365u);
  EXPECT_EQ(fd.linesReceived[2], 0u);
  EXPECT_EQ(count(d.Recorder().transcript(), "command 8 1"), 1);
  EXPECT_EQ(count(d.Recorder().transcript(), "command 42 150"), 1);
}

TEST_F(FilmPage, FullPreviewCallbackSequence) {
  const std::string bkl = WritePage("page.bkl", 2);
  for (const char *aa : {"0", "1", "3"}) {
    FullPreview fp = RunFull(bkl, {"-aa", aa});
    ASSERT_GE(fp.kinds.size(), 5u);
    EXPECT_EQ(fp.kinds.front(), 10);
    EXPECT_EQ(fp.kinds.back(), 14);
    EXPECT_EQ(std::count(fp.kinds.begin(), fp.kinds.end(), 10), 1);
    EXPECT_EQ(std::count(fp.kinds.begin(), fp.kinds.end(), 14), 1);
    // Between them, 11, 12, 13 for every band.
    ASSERT_EQ((fp.kinds.size() - 2) % 3, 0u);
    for (size_t i = 1; i + 1 < fp.kinds.size(); i += 3) {
      EXPECT_EQ(fp.kinds[i], 11);
      EXPECT_EQ(fp.kinds[i + 1], 12);
      EXPECT_EQ(fp.kinds[i + 2], 13);
    }
    // Line numbers: the first band starts at the top line, each band starts
    // where the one before ended, the last ends at line 0.
    EXPECT_EQ(fp.width, 4096);
    EXPECT_EQ(fp.height, 2731);
    intptr_t next = fp.height - 1, total = 0;
    for (const auto &g : fp.geometry) {
      EXPECT_EQ(g[0], next);
      EXPECT_LT(g[1], 0);
      EXPECT_GT(g[2], 0);
      next = g[0] - g[2];
      total += g[2];
    }
    EXPECT_EQ(next, -1);
    EXPECT_EQ(total, fp.height);
    EXPECT_FALSE(fp.outside);
    // Every call after kind 10 carries the host's handle.
    for (const HostCall &c : host_.Calls()) {
      if (c.kind >= 11 && c.kind <= 14) {
        EXPECT_EQ(reinterpret_cast<intptr_t>(c.ctx), kPreviewHandle);
      }
    }
  }
}

TEST_F(FilmPage, TargaAt4KAsImageMagickReadsIt) {
  const std::string bkl = WritePage("page.bkl", 2);
  const std::string tga = dir_.File("out.tga"), raw = dir_.File("out.raw");
  ASSERT_EQ(host_.RunJob({"-bk", "-f", bkl, "-rawf", tga, "-umem", "-1024"}), 0);
  ASSERT_EQ(host_.RunJob({"-bk", "-f", bkl, "-rawf", raw, "-umem", "-1024"}), 0);
  int status = 0;
  const std::string info =
      Capture({"/usr/bin/identify", "-format", "%w %h %z %[channels] %[orientation]", tga}, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(info, "512 341 8 srgb TopLeft");  // three 8-bit channels: 24 bits a pixel
  EXPECT_EQ(Capture({"/usr/bin/identify", "-format", "%r", tga}, &status).rfind("DirectClass", 0), 0u);
  const std::vector<uint8_t> t = testsupport::ReadFileBytes(tga), r = testsupport::ReadFileBytes(raw);
  ASSERT_EQ(t.size(), 18u + 512 * 341 * 3);
  EXPECT_EQ(t[16], 24);
  EXPECT_TRUE(std::equal(r.begin(), r.end(), t.begin() + 18, t.end())) << "raw file differs from the Targa pixels";
  EXPECT_EQ(r.size(), 512u * 341 * 3);

  // ImageMagick's reading of the Targa: the scaled page, rows top first.
  const std::string rgb = dir_.File("tga.rgb");
  Capture({"/usr/bin/convert", tga, "-depth", "8", "rgb:" + rgb}, &status);
  ASSERT_EQ(status, 0);
  const std::vector<uint8_t> px = testsupport::ReadFileBytes(rgb);
  ASSERT_EQ(px.size(), 512u * 341 * 3);
  // Each scaled pixel holds the full-size pixel of the last source line and
  // column that land on it.
  FullPreview fp = RunFull(bkl);
  ASSERT_EQ(fp.rgb.size(), 4096u * 2731 * 3);
  long wrong = 0;
  for (int row = 0; row < 341; ++row) {
    // The last page line k (counted from the top) with k * 341 / 2731 == row.
    const int k = int((int64_t(row + 1) * 2731 - 1) / 341);
    for (int c = 0; c < 512; ++c) {
      const int x = int((int64_t(c + 1) * 4096 - 1) / 512);
      if (std::memcmp(&px[(size_t(row) * 512 + c) * 3], &fp.rgb[(size_t(k) * 4096 + x) * 3], 3) != 0) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
  // And the shapes in their places (the frame is 8 times larger).
  auto at = [&](int x2k, int y2k) {
    const int c = x2k / 4, row = (1364 - y2k) / 4;
    const uint8_t *p = &px[(size_t(row) * 512 + c) * 3];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(at(400, 300), (std::array<int, 3>{220, 30, 30}));
  EXPECT_EQ(at(1100, 500), (std::array<int, 3>{30, 200, 40}));
  EXPECT_EQ(at(1600, 600), (std::array<int, 3>{40, 60, 230}));
  EXPECT_EQ(at(400, 1000), (std::array<int, 3>{240, 220, 20}));
  EXPECT_EQ(at(1800, 600), (std::array<int, 3>{50, 60, 70}));
}

TEST_F(FilmPage, CopiesAndTheHostsStop) {
  EngineSimulator s(Config());
  const std::string bkl = WritePage("page3.bkl", 1, 3);
  ASSERT_EQ(Expose(s, bkl), 0);
  EXPECT_EQ(s.Recorder().frames().size(), 3u);
  std::vector<std::array<intptr_t, 3>> progress;
  for (const HostCall &c : host_.Calls())
    if (c.kind == 2) progress.push_back({c.a, c.b, c.c});
  const std::vector<std::array<intptr_t, 3>> want = {{1, 3, 1}, {1, 3, 2}, {1, 3, 3}};
  EXPECT_EQ(progress, want);
  // Every copy's frame is the same picture.
  for (const sim::Frame &f : s.Recorder().frames()) EXPECT_EQ(f.crc, s.Recorder().frames()[0].crc);

  // "-nc" overrides the header; a host that answers progress with non-zero
  // stops after that copy.
  host_.SetAnswer([](const HostCall &c) -> intptr_t { return c.kind == 2 ? 1 : 0; });
  ASSERT_EQ(Expose(s, bkl, {"-nc", "5"}), 0);
  EXPECT_EQ(s.Recorder().frames().size(), 4u);
}

// A stop from the host in the middle of a pass ends the job with 99; the
// recorder is released, and the next job exposes its frame.
TEST_F(FilmPage, StopInsideAPassReleasesTheRecorder) {
  EngineSimulator s(Config());
  const std::string bkl = WritePage("page.bkl", 1);
  bool stopped = false;
  host_.SetObserver([&](const HostCall &c) {
    if (c.kind == 1 && c.a == -1 && !stopped) {
      stopped = true;
      host_.SetAbortState(2);
      host_.AdvanceTick(10);
    }
  });
  EXPECT_EQ(Expose(s, bkl), 99);
  host_.SetObserver(nullptr);
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(s.Recorder().frames().empty());
  // The last progress report still comes: no copy made.
  std::vector<std::array<intptr_t, 3>> progress;
  for (const HostCall &c : host_.Calls())
    if (c.kind == 2) progress.push_back({c.a, c.b, c.c});
  EXPECT_EQ(progress, (std::vector<std::array<intptr_t, 3>>{{0, 1, 0}}));
  ASSERT_EQ(Expose(s, bkl), 0);
  EXPECT_EQ(s.Recorder().frames().size(), 1u);
}

TEST_F(FilmPage, TraceDeviceEndsWithSeveralCopies) {
  const std::string bkl = WritePage("page3.bkl", 1, 3);
  // "-p" with "-d": the trace device with the preview's description.
  EXPECT_EQ(host_.RunJob({"-bk", "-f", bkl, "-p", "-d", "-umem", "-1024"}), 0);
  int reports = 0;
  for (const HostCall &c : host_.Calls()) reports += c.kind == 2;
  EXPECT_EQ(reports, 3);
}

TEST_F(FilmPage, PreviewCopiesPairBeginAndEnd) {
  const std::string bkl = WritePage("page2.bkl", 1, 2);
  FullPreview fp = RunFull(bkl);
  EXPECT_EQ(std::count(fp.kinds.begin(), fp.kinds.end(), 10), 2);
  EXPECT_EQ(std::count(fp.kinds.begin(), fp.kinds.end(), 14), 2);
  int open = 0;
  for (int k : fp.kinds) {
    if (k == 10) {
      EXPECT_EQ(open++, 0);
    } else if (k == 14) {
      EXPECT_EQ(--open, 0);
    } else {
      EXPECT_EQ(open, 1);
    }
  }
}

TEST_F(FilmPage, RecorderAnswersBecomeEngineErrors) {
  struct Case {
    const char *what;
    void (*set)(sim::SimulatorConfig &);
    std::vector<std::string> more;
    int code;
    int frames;
  };
  const Case cases[] = {
      {"out of film before the exposure", [](sim::SimulatorConfig &c) { c.recorder.filmCount = 0; }, {}, 0x2003, 0},
      {"out of film found at the end",
       [](sim::SimulatorConfig &c) {
         c.recorder.filmCount = 1;
         c.recorder.recorderError = 5;
       },
       {},
       0x2003,
       1},
      {"recorder error at the end", [](sim::SimulatorConfig &c) { c.recorder.recorderError = 5; }, {}, 0x8007, 1},
      {"camera back missing", [](sim::SimulatorConfig &c) { c.recorder.backMissing = 1; }, {}, 0x8004, 0},
      {"not ready", [](sim::SimulatorConfig &c) { c.recorder.ready = 0; }, {}, 0x8007, 0},
      {"not served", [](sim::SimulatorConfig &c) { c.recorder.notServed = 1; }, {}, 0x8023, 0},
      {"unknown device",
       [](sim::SimulatorConfig &c) { c.recorder.personality = sim::Personality::kUnknown; },
       {},
       0x8032,
       0},
      {"resolution refused", [](sim::SimulatorConfig &c) { c.recorder.capabilities = 0x1015; }, {}, 142, 0},
  };
  const std::string bkl = WritePage("page.bkl", 1);
  for (const Case &c : cases) {
    sim::SimulatorConfig cfg = Config();
    c.set(cfg);
    EngineSimulator s(cfg);
    EXPECT_EQ(Expose(s, bkl, c.more), c.code) << c.what;
    EXPECT_EQ(int(s.Recorder().frames().size()), c.frames) << c.what;
    EXPECT_FALSE(s.Recorder().exposing()) << c.what;
  }
  // A job exposure time on a recorder that takes no colour tables (the BKL
  // header's word 18).
  {
    std::vector<uint8_t> file = testsupport::PageBkl(page_, 1);
    file[4 * 18 + 3] = 3;
    const std::string timed = testsupport::WriteFile(dir_.File("timed.bkl"), file);
    sim::SimulatorConfig cfg = Config();
    cfg.recorder.colourTable = 0;
    EngineSimulator s(cfg);
    EXPECT_EQ(Expose(s, timed), 144);
    EXPECT_TRUE(s.Recorder().frames().empty());
    cfg.recorder.colourTable = 1;
    EngineSimulator t(cfg);
    EXPECT_EQ(Expose(t, timed), 0);
    ASSERT_EQ(t.Recorder().frames().size(), 1u);
    EXPECT_EQ(t.Recorder().frames()[0].exposureTime, 3);
  }
  // Nothing at the port: a communication error.
  EXPECT_EQ(host_.RunJob({"-bk", "-f", bkl, "-fr", "-par", std::to_string(0x1000 | 9), "-umem", "-1024"}), 0x8006);
  // A link interface that cannot take host lines.
  sim::SimulatorConfig cfg = Config();
  cfg.recorder.hostRaster = 0;
  EngineSimulator s(cfg);
  EXPECT_EQ(host_.RunJob({"-bk", "-f", bkl, "-fr", "-par", std::to_string(s.Sim().ParallelPortId()), "-umem", "-1024"}),
            0x809B);
}

}  // namespace

// Anti-aliasing levels 1 and 2 (factors 2 and 4): the page drawn at that
// many times the frame and filtered down gives the frame size, the full-size
// preview equals the recorder's frame line for line, shapes keep their
// colours inside and get blended edges.
TEST_F(FilmPage, AntiAliasedPagesOnFilmAndInThePreview) {
  const std::vector<uint8_t> plain = [&] {
    EngineSimulator s(Config());
    EXPECT_EQ(Expose(s, WritePage("plain.bkl", 1)), 0);
    return s.Recorder().frames().at(0).rgb;
  }();
  for (auto [level, scale] : {std::pair{1, 2}, std::pair{3, 3}}) {
    SCOPED_TRACE(level);
    testsupport::BklParts parts = testsupport::BklDefault(0);
    const std::vector<uint8_t> list = testsupport::PagePrimitives(page_, scale);  // 2x and 4x the frame
    parts.block = testsupport::PrimListToBigEndian(list.data(), list.size());
    parts.header[8] = uint32_t(level);
    const std::string bkl = testsupport::WriteFile(dir_.File("aa.bkl"), testsupport::BklFile(parts));
    EngineSimulator s(Config());
    ASSERT_EQ(Expose(s, bkl), 0);
    const sim::Frame &f = s.Recorder().frames().at(0);
    ASSERT_EQ(f.width, 2048);
    ASSERT_EQ(f.height, 1365);
    EXPECT_EQ(f.linesReceived[0], 1365u);
    FullPreview fp = RunFull(bkl);
    ASSERT_EQ(fp.height, 1365);
    EXPECT_FALSE(fp.outside);
    EXPECT_TRUE(fp.rgb == f.rgb) << "the recorder's frame differs from the full-size preview";
    // Inside the shapes the colour is the plain page's; along the edges
    // there are blends the plain page does not have.
    for (auto [x, y] : {std::pair{400, 300}, std::pair{1100, 500}, std::pair{1300, 1100}, std::pair{400, 1000}}) {
      const size_t at = (size_t(1364 - y) * 2048 + size_t(x)) * 3;
      for (int k = 0; k < 3; ++k) EXPECT_EQ(f.rgb[at + k], plain[at + k]) << x << "," << y;
    }
    std::set<std::array<uint8_t, 3>> plainColours, aaColours;
    for (size_t i = 0; i < plain.size(); i += 3) plainColours.insert({plain[i], plain[i + 1], plain[i + 2]});
    for (size_t i = 0; i < f.rgb.size(); i += 3) aaColours.insert({f.rgb[i], f.rgb[i + 1], f.rgb[i + 2]});
    EXPECT_LT(plainColours.size(), 20u);
    EXPECT_GT(aaColours.size(), 4 * plainColours.size());
  }
}
