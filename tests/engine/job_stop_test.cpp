// The cleanup run of a real page job that the host stops from another
// thread, seen from inside the engine: the handlers the job pushed run once
// each, newest first -- the exposure's last progress report while the
// recorder, the job file and the arena are still held, then the recorder let
// go, the file closed and the arena freed -- and the list is empty after.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/arena.h"
#include "core/file_table.h"
#include "core/host_interface.h"
#include "core/job/exports.h"
#include "raster_fixture.h"
#include "support/bkl_fixture.h"
#include "support/page_fixture.h"

using namespace rastertest;

namespace {

using Clock = std::chrono::steady_clock;

// What the host saw at each progress report.
struct Seen {
  intptr_t a, b, c;
  bool inCleanup;
  int filesOpen;
  bool arena;
  bool exposing;
};

struct Host {
  sim::FilmRecorder *recorder = nullptr;
  std::atomic<bool> reached{false}, stopSet{false};
  std::vector<Seen> progress;
  uint32_t tick = 100;
};

intptr_t Callback(void *ctx, int kind, intptr_t a, intptr_t b, intptr_t c) {
  auto *h = static_cast<Host *>(ctx);
  if (kind == kCbProgress) {
    h->progress.push_back(
        {a, b, c, CleanupRunning(), FileOpenCount(), RIPSpaceBase != nullptr, h->recorder->exposing()});
  } else if (kind == kCbStatus && a == kStatusPassPercent && b > 0 && !h->reached.exchange(true)) {
    // Hold the job in its first pass until the other thread has set the stop.
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (!h->stopSet.load() && Clock::now() < until) std::this_thread::yield();
  }
  return 0;
}

class JobStopInside : public ::testing::Test {
 protected:
  void SetUp() override {
    CleanupList(kCleanupClear, nullptr);
    HostCb = Callback;
    HostCbContext = &host_;
    lpBIOSTick = &host_.tick;
    page_ = testsupport::WriteFile(root_ / "page.bkl", testsupport::PageBkl(testsupport::ExposureTestPage(), 1));
  }
  void TearDown() override {
    HostCb = nullptr;
    HostCbContext = nullptr;
    lpBIOSTick = nullptr;
    AbortState.store(0);
  }
  TempRoot root_;
  Host host_;
  std::string page_;
};

TEST_F(JobStopInside, HandlersRunNewestFirstOnce) {
  for (int state : {kAbortStop, kAbortNow}) {
    SimulatedRecorder sim;
    host_.reached.store(false);
    host_.stopSet.store(false);
    host_.progress.clear();
    host_.recorder = &sim.recorder();
    std::thread stopper([&] {
      const auto until = Clock::now() + std::chrono::seconds(20);
      while (!host_.reached.load() && Clock::now() < until) std::this_thread::yield();
      Crvd32_SetAbortState(state);
      __atomic_fetch_add(&host_.tick, 10u, __ATOMIC_RELAXED);
      host_.stopSet.store(true);
    });
    const int r = RunJob({"-bk", "-f", page_, "-par", sim.Port(), "-umem", "-1024"});
    stopper.join();
    ASSERT_TRUE(host_.reached.load()) << state;
    EXPECT_EQ(r, 99) << state;
    // One report, made by the exposure's handler while the rest was still
    // held: the newer nodes run before the older ones.
    ASSERT_EQ(host_.progress.size(), 1u) << state;
    const Seen &s = host_.progress[0];
    EXPECT_EQ(s.a, 0);
    EXPECT_EQ(s.b, 1);
    EXPECT_EQ(s.c, 0);
    EXPECT_TRUE(s.inCleanup) << state;
    EXPECT_EQ(s.filesOpen, 1) << state;
    EXPECT_TRUE(s.arena) << state;
    EXPECT_TRUE(s.exposing) << state << ": the recorder was let go before the exposure's report";
    // Then everything went, and nothing is left listed.
    EXPECT_FALSE(sim.recorder().exposing()) << state;
    EXPECT_EQ(FileOpenCount(), 0) << state;
    EXPECT_EQ(RIPSpaceBase, nullptr) << state;
    EXPECT_FALSE(CleanupRunning()) << state;
    EXPECT_EQ(CleanupList(kCleanupClear, nullptr), 0) << state;

    // The next job runs whole.
    host_.progress.clear();
    host_.reached.store(true);
    ASSERT_EQ(RunJob({"-bk", "-f", page_, "-par", sim.Port(), "-umem", "-1024"}), 0) << state;
    EXPECT_EQ(sim.recorder().frames().size(), 1u) << state;
    ASSERT_EQ(host_.progress.size(), 1u);
    EXPECT_FALSE(host_.progress[0].inCleanup);
  }
}

}  // namespace
