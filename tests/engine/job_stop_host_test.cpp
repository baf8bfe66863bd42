// The host's stop while a real job runs, as the program's queue does it:
// Crvd32_SetAbortState is called from another thread than the one running
// Crvd32_multmain.  The job ends with 99, the recorder is let go, nothing the
// job opened stays open, and the next job exposes its frame.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/bkl_fixture.h"
#include "support/page_fixture.h"
#include "support/page_host.h"
#include "support/test_host.h"

namespace {

using testsupport::EngineSimulator;
using testsupport::HostCall;
using testsupport::TestHost;
using Clock = std::chrono::steady_clock;

// Descriptors this process has open.
int OpenDescriptors() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

std::vector<uint8_t> SmallTarga(int w, int h) {
  std::vector<uint8_t> f(18, 0);
  f[2] = 2;
  f[12] = uint8_t(w);
  f[14] = uint8_t(h);
  f[16] = 24;
  f[17] = 0x20;
  for (int i = 0; i < w * h; ++i) {
    f.push_back(uint8_t(i));
    f.push_back(uint8_t(3 * i));
    f.push_back(uint8_t(255 - i));
  }
  return f;
}

// Waits, with a bound, until pred holds.
template <class Pred>
bool WaitFor(Pred pred, int ms = 20000) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

enum class Input { kPage, kRaster };

// Each kind of job with the stop (2) and the abort-now (3).
struct StopCase {
  const char *what;
  Input input;
  int state;
};
const StopCase kStopCases[] = {
    {"page, stop", Input::kPage, 2},
    {"page, abort now", Input::kPage, 3},
    {"raster, stop", Input::kRaster, 2},
    {"raster, abort now", Input::kRaster, 3},
};

class JobStop : public testsupport::PageHostTest {
 protected:
  void SetUp() override {
    PageHostTest::SetUp();
    if (HasFatalFailure()) return;
    page_ = testsupport::WriteFile(dir_.File("page.bkl"), testsupport::PageBkl(testsupport::ExposureTestPage(), 1));
    targa_ = testsupport::WriteFile(dir_.File("small.tga"), SmallTarga(20, 14));
  }
  void TearDown() override { host_.StopTicker(); }

  sim::SimulatorConfig Config() const { return PageHostTest::Config(false); }

  int Run(EngineSimulator &s, Input in) {
    if (in == Input::kPage) return host_.RunJob({"-bk", "-f", page_, "-par", s.ScsiPar(), "-umem", "-1024"});
    return host_.RunJob({"-ra", "-rav", "0", "-f", targa_, "-par", s.ScsiPar(), "-umem", "-1024"});
  }

  // The copies the host heard of: (finished since last, asked, finished in all).
  std::vector<std::array<intptr_t, 3>> Progress() const {
    std::vector<std::array<intptr_t, 3>> v;
    for (const HostCall &c : host_.Calls())
      if (c.kind == 2) v.push_back({c.a, c.b, c.c});
    return v;
  }

  std::string page_, targa_;
};

// The stop is set by a second thread once the job has begun its first pass;
// the job's status callback waits until the other thread has set it, so that
// the stop lands while the job is in the middle of its pass.
TEST_F(JobStop, StopOrAbortFromAnotherThreadMidPass) {
  for (const StopCase &c : kStopCases) {
    EngineSimulator s(Config());
    ASSERT_TRUE(s.Attached());
    const int fds = OpenDescriptors();
    std::atomic<bool> reached{false}, stopSet{false};
    host_.SetObserver([&](const HostCall &call) {
      if (call.kind == 1 && call.a == -1 && call.b > 0 && !reached.exchange(true)) {
        WaitFor([&] { return stopSet.load(); });
      }
    });
    std::thread stopper([&] {
      if (!WaitFor([&] { return reached.load(); })) return;
      host_.SetAbortState(c.state);
      host_.AdvanceTick(10);
      stopSet.store(true);
    });
    host_.ClearCalls();
    const int r = Run(s, c.input);
    stopper.join();
    host_.SetObserver(nullptr);
    ASSERT_TRUE(reached.load()) << c.what << ": the job never began a pass (result " << r << ")";
    EXPECT_EQ(r, 99) << c.what;
    EXPECT_TRUE(s.Recorder().frames().empty()) << c.what;
    EXPECT_FALSE(s.Recorder().exposing()) << c.what << ": the recorder was left exposing";
    EXPECT_EQ(OpenDescriptors(), fds) << c.what << ": the job left files open";
    // A page's exposure still tells the host that no copy was made.
    if (c.input == Input::kPage) {
      EXPECT_EQ(Progress(), (std::vector<std::array<intptr_t, 3>>{{0, 1, 0}})) << c.what;
    }

    // The host sets the running state again for the next job: it runs whole.
    host_.ClearCalls();
    ASSERT_EQ(Run(s, c.input), 0) << c.what;
    EXPECT_EQ(s.Recorder().frames().size(), 1u) << c.what;
    // (A raster exposure reports each copy as (1, copies, 0).)
    const intptr_t inAll = c.input == Input::kPage ? 1 : 0;
    EXPECT_EQ(Progress(), (std::vector<std::array<intptr_t, 3>>{{1, 1, inAll}})) << c.what;
    EXPECT_EQ(OpenDescriptors(), fds) << c.what;
  }
}

// A recorder that stops answering in the middle of a pass holds the job in
// its wait for the device; only the host's stop, set later from another
// thread while the job waits, ends it.  With the recorder back the next job
// exposes.
TEST_F(JobStop, RecorderThatStopsAnsweringIsLeftByTheStop) {
  host_.StartTicker();
  for (const StopCase &c : kStopCases) {
    EngineSimulator s(Config());
    const int fds = OpenDescriptors();
    std::atomic<bool> silenced{false};
    host_.SetObserver([&](const HostCall &call) {
      // The observer runs on the job's thread, as the recorder model does.
      if (call.kind == 1 && call.a == -1 && call.b > 0 && !silenced.load()) {
        s.Recorder().settings().silent = true;
        silenced.store(true);
      }
    });
    std::atomic<bool> stopSent{false};
    std::thread stopper([&] {
      if (!WaitFor([&] { return silenced.load(); })) return;
      // The job is now waiting on the device; give it time to wait.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      host_.SetAbortState(c.state);
      stopSent.store(true);
    });
    const int r = Run(s, c.input);
    stopper.join();
    host_.SetObserver(nullptr);
    ASSERT_TRUE(silenced.load()) << c.what << ": the job never began a pass (result " << r << ")";
    EXPECT_TRUE(stopSent.load()) << c.what;
    EXPECT_EQ(r, 99) << c.what;
    EXPECT_TRUE(s.Recorder().frames().empty()) << c.what;
    EXPECT_EQ(OpenDescriptors(), fds) << c.what;

    s.Recorder().settings().silent = false;
    ASSERT_EQ(Run(s, c.input), 0) << c.what;
    EXPECT_EQ(s.Recorder().frames().size(), 1u) << c.what;
    EXPECT_FALSE(s.Recorder().exposing()) << c.what;
  }
}

// A page over a slow parallel link: the stop comes from another thread at a
// time of its own, while the job is somewhere in sending its lines.  The
// link is left in a state that the next job's synchronisation clears.
TEST_F(JobStop, StopWhileSendingOverASlowLink) {
  host_.StartTicker();
  for (int state : {2, 3}) {
    EngineSimulator s(Config());
    const std::string port = std::to_string(s.Sim().ParallelPortId());
    const int fds = OpenDescriptors();
    std::atomic<bool> started{false};
    host_.SetObserver([&](const HostCall &call) {
      // When the red pass begins the link slows down to about 10 ms a byte
      // (the observer runs on the job's thread, as the link does).
      if (call.kind == 1 && call.a == 1 && !started.load()) {
        s.Sim().parallel().delay = 1000;  // the slowest the settings allow
        started.store(true);
      }
    });
    std::thread stopper([&] {
      if (!WaitFor([&] { return started.load(); })) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      host_.SetAbortState(state);
    });
    const int r = host_.RunJob({"-bk", "-f", page_, "-par", port, "-umem", "-1024"});
    stopper.join();
    host_.SetObserver(nullptr);
    ASSERT_TRUE(started.load()) << state << ": the exposure never began (result " << r << ")";
    EXPECT_EQ(r, 99) << state;
    EXPECT_TRUE(s.Recorder().frames().empty()) << state;
    // A stop lets the recorder go through the link.  Abort-now does not: the
    // link polls the abort check before each block it sends, so the release
    // handler is cut at its first block and the recorder stays in its
    // exposure until the next job sets it up again.
    if (state == 2) {
      EXPECT_FALSE(s.Recorder().exposing());
    }
    EXPECT_EQ(OpenDescriptors(), fds) << state;

    s.Sim().parallel().delay = 0;
    ASSERT_EQ(host_.RunJob({"-bk", "-f", page_, "-par", port, "-umem", "-1024"}), 0) << state;
    EXPECT_EQ(s.Recorder().frames().size(), 1u) << state;
  }
}

// A stop in the second of three copies: the first copy's frame stays, and
// the exposure's last report (made while unwinding) counts no further copy.
TEST_F(JobStop, StopInTheSecondCopy) {
  EngineSimulator s(Config());
  std::atomic<int> passesBegun{0};
  std::atomic<bool> stopSet{false};
  host_.SetObserver([&](const HostCall &call) {
    // The second time a red pass begins is the second copy.
    if (call.kind == 1 && call.a == 1 && ++passesBegun == 2) WaitFor([&] { return stopSet.load(); });
  });
  std::thread stopper([&] {
    if (!WaitFor([&] { return passesBegun.load() >= 2; })) return;
    host_.SetAbortState(2);
    host_.AdvanceTick(10);
    stopSet.store(true);
  });
  const int r = host_.RunJob({"-bk", "-f", page_, "-nc", "3", "-par", s.ScsiPar(), "-umem", "-1024"});
  stopper.join();
  host_.SetObserver(nullptr);
  EXPECT_EQ(r, 99);
  EXPECT_EQ(s.Recorder().frames().size(), 1u);
  EXPECT_FALSE(s.Recorder().exposing());
  EXPECT_EQ(Progress(), (std::vector<std::array<intptr_t, 3>>{{1, 3, 1}, {0, 3, 1}}));
}

// A time-out set for the next diagnostic call does not apply to a page job,
// however long the job runs past it.
TEST_F(JobStop, PendingTimeOutLeavesJobsAlone) {
  EngineSimulator s(Config());
  host_.SetTimeout(1);
  host_.SetObserver([&](const HostCall &call) {
    if (call.kind == 1) host_.AdvanceTick(5);  // the job outlives the time-out many times
  });
  EXPECT_EQ(host_.RunJob({"-bk", "-f", page_, "-nc", "2", "-par", s.ScsiPar(), "-umem", "-1024"}), 0);
  host_.SetObserver(nullptr);
  EXPECT_EQ(s.Recorder().frames().size(), 2u);
  host_.SetTimeout(0);
}

}  // namespace
