// Files a job opens and makes, through the engine's exports: a pipe given in
// place of any of them ends the job at once with the caller's code (opening
// one would wait for a peer that never comes, before any point where a stop
// is seen); a preview the job could not finish is removed, while a file it
// could not open is left alone; what it makes is its owner's alone.  Every
// job runs in a child process under a watchdog, so that a job that hangs
// fails the test instead of holding up the run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/bkl_fixture.h"
#include "support/page_fixture.h"
#include "support/page_host.h"
#include "support/test_host.h"
#include "support/watchdog.h"

namespace {

using testsupport::EngineSimulator;
using testsupport::HostCall;
using testsupport::ResultWithin;
using testsupport::TestHost;

constexpr int kWatchdogSeconds = 20;

class JobFiles : public testsupport::PageHostTest {
 protected:
  void SetUp() override {
    PageHostTest::SetUp();
    if (HasFatalFailure()) return;
    page_ = testsupport::WriteFile(dir_.File("page.bkl"), testsupport::PageBkl(testsupport::ExposureTestPage(), 1));
    fifo_ = dir_.File("pipe");
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
  }

  // The job's result, or nothing when it did not end in time.
  std::optional<int> Job(const std::vector<std::string> &args) {
    return ResultWithin(kWatchdogSeconds, [&] { return host_.RunJob(args); });
  }

  std::string page_, fifo_;
};

TEST_F(JobFiles, PipeInPlaceOfAnyFileEndsTheJobAtOnce) {
  EngineSimulator sim(Config(false));
  ASSERT_TRUE(sim.Attached());
  const std::string out = dir_.File("preview.raw");
  const std::string text = testsupport::WriteFile(dir_.File("page.kl"), {'1', ' ', '2', '\n'});
  struct Case {
    const char *what;
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {"-f page", {"-bk", "-f", fifo_, "-rawf", out}, 11},
      {"-f raster", {"-ra", "-rav", "0", "-f", fifo_, "-fr", "-par", sim.ScsiPar()}, 11},
      {"-f text", {"-kl", "-f", fifo_, "-rawf", out}, 11},
      {"-rf", {"-bk", "-f", page_, "-rf", fifo_, "-rawf", out}, 11},
      {"-kcf", {"-kl", "-f", text, "-kcf", fifo_, "-rawf", out}, 11},
      {"-rawf", {"-bk", "-f", page_, "-rawf", fifo_}, 30},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-umem", "-1024"});
    EXPECT_EQ(Job(args), std::optional<int>(c.code)) << c.what;
  }
  char title[48];
  uint16_t mask = 7;
  EXPECT_EQ(ResultWithin(kWatchdogSeconds, [&] { return host_.GetKCFInfo(fifo_.c_str(), title, &mask); }),
            std::optional<int>(0));
}

// WIN.INI or the trace log a pipe: the job exposes its frame without them.
TEST_F(JobFiles, PipeAsSettingsOrTraceLogLeavesTheJobRunning) {
  EngineSimulator sim(Config(false));
  ASSERT_TRUE(sim.Attached());
  const std::vector<std::string> job = {"-bk", "-f", page_, "-fr", "-par", sim.ScsiPar(), "-umem", "-1024"};
  const std::string ini = dir_.File("WIN.INI");
  ASSERT_EQ(symlink(fifo_.c_str(), ini.c_str()), 0);
  EXPECT_EQ(Job(job), std::optional<int>(0)) << "WIN.INI a pipe";
  ASSERT_EQ(unlink(ini.c_str()), 0);
  std::ofstream(ini) << "[KNInfo]\nTraceLevel=3\nTraceFile=" << fifo_ << "\n";
  EXPECT_EQ(Job(job), std::optional<int>(0)) << "trace log a pipe";
}

// A preview is written for its owner alone; one that the job could not
// finish is removed; a file the job could not open for it stays as it was.
TEST_F(JobFiles, PreviewIsTheOwnersAndNeverLeftUnfinished) {
  const mode_t mask = umask(0);
  const std::string tga = dir_.File("out.tga");
  ASSERT_EQ(host_.RunJob({"-bk", "-f", page_, "-rawf", tga, "-umem", "-1024"}), 0);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(tga.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const off_t whole = st.st_size;
  EXPECT_GT(whole, 18);

  // Stopped at once while the page is being drawn: the Targa would hold only
  // its header (or nothing).
  for (int state : {3, 2}) {
    SCOPED_TRACE(state);
    unlink(tga.c_str());
    bool stopped = false;
    host_.SetObserver([&](const HostCall &) {
      if (stopped || access(tga.c_str(), F_OK) != 0) return;
      stopped = true;
      host_.SetAbortState(state);
    });
    const std::optional<int> r = Job({"-bk", "-f", page_, "-rawf", tga, "-umem", "-1024"});
    host_.SetObserver(nullptr);
    host_.SetAbortState(1);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 99);
    EXPECT_NE(access(tga.c_str(), F_OK), 0) << "unfinished preview left behind";
  }

  // What could not be opened for the preview (here a folder) is kept.
  const std::string kept = dir_.File("kept.tga");
  ASSERT_EQ(mkdir(kept.c_str(), 0700), 0);
  testsupport::WriteFile(kept + "/inside", {1, 2, 3});
  EXPECT_EQ(Job({"-bk", "-f", page_, "-rawf", kept, "-umem", "-1024"}), std::optional<int>(30));
  EXPECT_EQ(testsupport::ReadFileBytes(kept + "/inside"), (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
