// A BKL page run through the job driver onto the trace device ("-p" with
// "-d": the trace device with the preview's description), with the debug
// console on: the console holds the device calls of the page in the order
// the exposure makes them, and the slices of each pass cover the frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "core/arena.h"
#include "core/debug_console.h"
#include "core/file_table.h"
#include "core/host_interface.h"
#include "core/job/exports.h"
#include "core/job/job_driver.h"
#include "support/bkl_fixture.h"
#include "support/page_fixture.h"
#include "support/test_host.h"

namespace {

// Progress reports of the job; after many more than any job here asks for
// the answer stops further copies, so that a device that never counts its
// copies down ends the test instead of hanging it.
struct Reports {
  std::vector<std::array<intptr_t, 3>> progress;
};
constexpr size_t kRunawayCopies = 10;

intptr_t Callback(void *ctx, int kind, intptr_t a, intptr_t b, intptr_t c) {
  auto *r = static_cast<Reports *>(ctx);
  if (kind != kCbProgress) return 0;
  r->progress.push_back({a, b, c});
  return r->progress.size() >= kRunawayCopies ? 1 : 0;
}

struct Slice {
  uint32_t raster, raster2, raster3;
  int stride, bytes, lines;
};

class TraceJob : public ::testing::Test {
 protected:
  void SetUp() override {
    CleanupList(kCleanupClear, nullptr);
    AbortState.store(kAbortRunning);
    HostCb = Callback;
    HostCbContext = &reports_;
  }
  void TearDown() override {
    HostCb = nullptr;
    HostCbContext = nullptr;
    AbortState.store(0);
  }

  int Run(int copies, std::string *console) {
    const std::string bkl =
        testsupport::WriteFile(dir_.File("page.bkl"), testsupport::PageBkl(testsupport::ExposureTestPage(), 1, copies));
    testsupport::ArgVector v({"-bk", "-f", bkl, "-p", "-d", "-umem", "-1024"});
    ConsoleCapture cap;
    const int r = ErrorFrame([&] { return multmain(v.argc(), v.argv()); });
    *console = cap.Text();
    return r;
  }

  Reports reports_;
  testsupport::TempDir dir_;
};

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) v.push_back(line);
  return v;
}

// Characters of a decimal number as the trace prints it.
size_t Digits(int v) { return std::to_string(v).size(); }

// The page's device calls: set-up, one exposure of three passes (red, green,
// blue), each pass a run of slices from the top of the frame, shut-down.
TEST_F(TraceJob, PageDeviceCallsOnTheConsole) {
  std::string console;
  ASSERT_EQ(Run(1, &console), 0);
  EXPECT_EQ(FileOpenCount(), 0);
  EXPECT_EQ(RIPSpaceBase, nullptr);
  const std::vector<std::string> lines = Lines(console);

  // Every line the console got, slices folded into one mark per pass.
  std::vector<std::string> calls;
  std::vector<std::vector<Slice>> passes;
  for (const std::string &line : lines) {
    Slice s;
    unsigned a[6];
    int used = 0;
    if (std::sscanf(line.c_str(),
                    "CFRSlice pRast=0x%4X:%4X DeltaBPL=%d ActiveBPL=%d NLines=%d pRast2=0x%4X:%4X pRast3=0x%4X:%4X%n",
                    &a[0], &a[1], &s.stride, &s.bytes, &s.lines, &a[2], &a[3], &a[4], &a[5], &used) == 9 &&
        size_t(used) == line.size() && line.size() == 93 + Digits(s.stride) + Digits(s.bytes) + Digits(s.lines)) {
      ASSERT_FALSE(passes.empty()) << "a slice outside a pass";
      s.raster = a[0] << 16 | a[1];
      s.raster2 = a[2] << 16 | a[3];
      s.raster3 = a[4] << 16 | a[5];
      passes.back().push_back(s);
      if (calls.back() != "slices") calls.push_back("slices");
      continue;
    }
    ASSERT_EQ(line.rfind("CFRSlice", 0), std::string::npos) << "malformed slice line: " << line;
    if (line.rfind("CFR2StPass", 0) == 0) passes.emplace_back();
    calls.push_back(line);
  }
  const std::vector<std::string> want = {"ICFRInit.",
                                         "CFRInit.",
                                         "CFRStartUp.",
                                         "CFRSh. Open. Copies = 1",
                                         "CFR2StPass F4K=1 col=1",
                                         "slices",
                                         "CFREndPass.",
                                         "CFR2StPass F4K=1 col=2",
                                         "slices",
                                         "CFREndPass.",
                                         "CFR2StPass F4K=1 col=3",
                                         "slices",
                                         "CFREndPass.",
                                         "CFRSh. Close. Copies = 1",
                                         "CFRShutDown."};
  EXPECT_EQ(calls, want) << console.substr(0, 2000);

  // The slices of each pass: the 2K frame's 1365 lines of 2048 bytes (one
  // plane at a time, lines lower in memory), several bands, every band but
  // the last of one height, and the same band buffer in every pass.
  ASSERT_EQ(passes.size(), 3u);
  for (const auto &pass : passes) {
    ASSERT_GT(pass.size(), 1u) << "the page should take several bands";
    int total = 0;
    for (size_t i = 0; i < pass.size(); ++i) {
      const Slice &s = pass[i];
      EXPECT_EQ(s.bytes, 2048);
      EXPECT_LE(s.stride, -2048);
      EXPECT_EQ(s.raster2, 0u);
      EXPECT_EQ(s.raster3, 0u);
      EXPECT_NE(s.raster, 0u);
      EXPECT_GT(s.lines, 0);
      if (i + 1 < pass.size()) {
        EXPECT_EQ(s.lines, pass[0].lines);
      }
      EXPECT_EQ(s.raster, passes[0][std::min(i, passes[0].size() - 1)].raster);
      total += s.lines;
    }
    EXPECT_EQ(total, 1365);
    EXPECT_EQ(pass.size(), passes[0].size());
  }
  EXPECT_EQ(reports_.progress, (std::vector<std::array<intptr_t, 3>>{{1, 1, 1}}));
}

// Copies through the trace device: the device repeats its exposure, so the
// second copy is a continuation of the first without a second rendering,
// and the job ends.
TEST_F(TraceJob, TwoCopiesEnd) {
  std::string console;
  ASSERT_EQ(Run(2, &console), 0);
  ASSERT_LT(reports_.progress.size(), kRunawayCopies) << "the copies never ran out";
  std::vector<std::string> exposure;
  int passes = 0;
  for (const std::string &line : Lines(console)) {
    if (line.rfind("CFRSh.", 0) == 0 || line.rfind("CFRShutDown", 0) == 0) exposure.push_back(line);
    passes += line.rfind("CFR2StPass", 0) == 0;
  }
  EXPECT_EQ(exposure, (std::vector<std::string>{"CFRSh. Open. Copies = 2", "CFRSh. Close. Copies = 2",
                                                "CFRSh. Continue. Copies = 1", "CFRShutDown."}));
  EXPECT_EQ(passes, 3);
  EXPECT_EQ(reports_.progress, (std::vector<std::array<intptr_t, 3>>{{1, 2, 1}, {1, 2, 2}}));
  EXPECT_EQ(FileOpenCount(), 0);
}

}  // namespace

// A page asked for with anti-aliasing (header word 8, levels 1 to 3) is
// drawn supersampled and filtered; level 0 and levels outside 1..3 mean no
// filtering.  Every level runs to the device.
TEST_F(TraceJob, EveryAntiAliasingLevelRuns) {
  for (uint32_t level : {0u, 1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("level " + std::to_string(level));
    testsupport::BklParts parts = testsupport::BklDefault(0);
    const std::vector<uint8_t> list = testsupport::PagePrimitives(testsupport::ExposureTestPage(), 1);
    parts.block = testsupport::PrimListToBigEndian(list.data(), list.size());
    parts.header[8] = level;
    const std::string bkl = testsupport::WriteFile(dir_.File("aa.bkl"), testsupport::BklFile(parts));
    testsupport::ArgVector v({"-bk", "-f", bkl, "-p", "-d", "-umem", "-1024"});
    ConsoleCapture cap;
    const int r = ErrorFrame([&] { return multmain(v.argc(), v.argv()); });
    EXPECT_EQ(r, 0);
    EXPECT_NE(cap.Text().find("CFRSh."), std::string::npos);
  }
}
