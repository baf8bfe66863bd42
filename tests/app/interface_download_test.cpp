// The interface program download over the link registers, against the
// simulated link's boot loader: the result codes as one table of faults,
// which ports are loaded and when again, the messages, the queue runner's and
// the queue document's calls, and a link job on the real engine after a
// download.  Program files come from tools/make_c24prog.py.
#include "interface_download.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "app_fixture.h"
#include "app_strings.h"
#include "app_utils.h"
#include "platform/message_service.h"
#include "platform/module.h"
#include "platform/system_root.h"
#include "simulator/default_simulator.h"
#include "simulator/simulator.h"

using namespace apptest;
namespace fs = std::filesystem;

namespace {

// A clock that moves a millisecond at every look and by every wait, so that
// the five- and ten-second limits pass in a few thousand polls.
class StepClock : public DownloadClock {
 public:
  int64_t Seconds() override { return ++ms_ / 1000; }
  void Sleep(int ms) override {
    ms_ += ms;
    slept_ += ms;
  }
  int64_t slept_ = 0;

 private:
  int64_t ms_ = 0;
};

// Writes a program file with make_c24prog.py; empty when it worked.
std::string MakeProgram(const std::string &path, std::vector<std::string> options = {}) {
  std::vector<std::string> args = {WINCORVAD_SOURCE_DIR "/tools/make_c24prog.py", path};
  args.insert(args.end(), options.begin(), options.end());
  return Python(args);
}

int Shown(const platform::MessageScript &m, unsigned id) {
  int n = 0;
  for (const platform::MessageRequest &r : m.Shown())
    if (r.text == LoadAppString(id) && r.caption == LoadAppString(kStrProgramTitle)) ++n;
  return n;
}

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.Start());
    h_.App().profile.autoStart = 0;
    previous_ = SetDownloadClock(&clock_);
    program_ = h_.App().baseFolder + "/C24PROG";
    Install();
  }
  void TearDown() override {
    SetDownloadClock(previous_);
    sim::SimulatorUninstall();
    FakeEngine::Get().Release();
  }
  sim::Simulator &Install(const sim::LinkLoaderSettings &loader = {}) {
    sim::SimulatorConfig cfg;
    cfg.recorder.writePng = false;
    cfg.linkLoader = loader;
    sim_ = &sim::SimulatorInstall(cfg);
    return *sim_;
  }
  int Done(uint16_t port) {
    std::lock_guard<std::mutex> g(h_.App().downloads.lock);
    return h_.App().downloads.done[LinkPortIndex(port)];
  }

  TempRoot root_;
  AppHarness h_;
  StepClock clock_;
  DownloadClock *previous_ = nullptr;
  sim::Simulator *sim_ = nullptr;
  std::string program_;
};

// Result codes -1 to -11 and the edge cases of the download, each a fault of
// the simulated interface or of the program file.
TEST_F(Download, FaultsGiveTheirResultCodes) {
  enum Link { kParallel, kSerial, kNothing };
  struct Case {
    const char *what;
    std::vector<std::string> file;  // make_c24prog.py options
    std::function<void(sim::LinkLoaderSettings &, sim::Simulator &)> fault;
    int expected;
    Link link = kParallel;
  };
  const auto none = [](sim::LinkLoaderSettings &, sim::Simulator &) {};
  const auto type = [](int t) { return [t](sim::LinkLoaderSettings &l, sim::Simulator &) { l.type = t; }; };
  const auto afterBlock = [](int n) {
    return [n](sim::LinkLoaderSettings &l, sim::Simulator &) { l.errorAfterBlock = n; };
  };
  const auto stallAfter = [](long n) {
    return [n](sim::LinkLoaderSettings &l, sim::Simulator &) { l.stallAfterBytes = n; };
  };
  const Case cases[] = {
      {"a good load over the parallel link", {}, none, 0},
      {"a good load over the serial link", {}, none, 0, kSerial},
      {"a file for every type into type 1", {"--flags", "0x10"}, type(1), 0},
      {"a file for every type into type 2", {"--flags", "0x10"}, type(2), 0},
      {"a file for type 0 into type 0", {"--flags", "0"}, type(0), 0},
      {"the highest levels the interface has",
       {"--level-a", "3", "--level-b", "5"},
       [](sim::LinkLoaderSettings &l, sim::Simulator &) { l.levelA = 3, l.levelB = 5; },
       0},
      {"an interface type of 3", {}, type(3), kDownloadBadType},
      {"an interface type of 15", {}, type(15), kDownloadBadType},
      {"a file of 5 bytes", {"--total", "5"}, none, kDownloadShortFile},
      {"an empty file", {"--total", "0"}, none, kDownloadShortFile},
      {"a file for type 0 into type 1", {"--flags", "0"}, type(1), kDownloadWrongType},
      {"a file for type 0 into type 2", {"--flags", "0"}, type(2), kDownloadWrongType},
      {"a file that needs level B 8 of 4",
       {"--level-b", "8"},
       [](sim::LinkLoaderSettings &l, sim::Simulator &) { l.levelB = 4; },
       kDownloadLevelB},
      {"a file that needs level A 5 of 2",
       {"--level-a", "5"},
       [](sim::LinkLoaderSettings &l, sim::Simulator &) { l.levelA = 2; },
       kDownloadLevelA},
      {"level B is compared before level A",
       {"--level-a", "7", "--level-b", "8"},
       [](sim::LinkLoaderSettings &l, sim::Simulator &) { l.levelA = 0, l.levelB = 1; },
       kDownloadLevelB},
      {"flags 0x08 before any level",
       {"--flags", "0x08", "--level-a", "7", "--level-b", "8"},
       [](sim::LinkLoaderSettings &l, sim::Simulator &) { l.levelA = 0, l.levelB = 1; },
       kDownloadBadFlags},
      {"flags 0x11", {"--flags", "0x11"}, none, kDownloadBadFlags},
      {"a handshake that reads 0x01 after the pulses",
       {},
       [](sim::LinkLoaderSettings &l, sim::Simulator &) { l.resetReads = 0x01; },
       kDownloadNoReset},
      {"a silent recorder",
       {},
       [](sim::LinkLoaderSettings &, sim::Simulator &s) { s.recorder().settings().silent = true; },
       kDownloadNoReset},
      {"a port with nothing behind it", {}, none, kDownloadNoReset, kNothing},
      {"a loader that never raises bit 0",
       {},
       [](sim::LinkLoaderSettings &l, sim::Simulator &) { l.startPolls = -1; },
       kDownloadNoStart},
      {"a file of exactly 8 bytes", {"--total", "8"}, none, kDownloadUnreadable},
      {"an error after boot block 1", {}, afterBlock(1), kDownloadInterfaceError},
      {"an error after boot block 2", {}, afterBlock(2), kDownloadInterfaceError},
      {"an error after boot block 3", {}, afterBlock(3), kDownloadInterfaceError},
      {"an error before the second chunk",
       {"--size", "20000"},
       [](sim::LinkLoaderSettings &l, sim::Simulator &) { l.errorAtProgramByte = 100; },
       kDownloadInterfaceError},
      {"an error at the end of the file (a wrong sum)", {"--bad-sum"}, none, kDownloadInterfaceError},
      {"an error at the end of the file (bytes behind the image)", {"--extra", "3"}, none, kDownloadInterfaceError},
      {"a program larger than the interface memory",
       {"--size", "3000"},
       [](sim::LinkLoaderSettings &, sim::Simulator &s) { s.recorder().settings().memory = 2000; },
       kDownloadInterfaceError},
      // A slow interface shows its error bit only with the phase of the last
      // byte: the end of the file waits for it.
      {"a slow interface with a wrong sum",
       {"--bad-sum", "--size", "100"},
       [](sim::LinkLoaderSettings &, sim::Simulator &s) { s.parallel().delay = 60; },
       kDownloadInterfaceError},
      {"a slow interface",
       {"--size", "100"},
       [](sim::LinkLoaderSettings &, sim::Simulator &s) { s.parallel().delay = 60; },
       0},
      {"a stall inside boot block 3", {}, stallAfter(138 + 96 + 10), kDownloadTimeout},
      {"no ready phase after boot block 1", {}, stallAfter(137), kDownloadTimeout},
      {"a stall in the second chunk", {"--size", "20000"}, stallAfter(846 + 9000), kDownloadTimeout},
      {"no ready phase before the end check", {"--size", "100"}, stallAfter(846 + 105), kDownloadTimeout},
  };
  std::vector<uint8_t> buffer(8192);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    sim::Simulator &s = Install();
    c.fault(s.parallel().loader, s);
    c.fault(s.serial().loader, s);
    ASSERT_EQ(MakeProgram(program_, c.file), "");
    const int file = open(program_.c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    const uint16_t base = c.link == kParallel ? 0x378 : c.link == kSerial ? 0x3F8 : 0x2F8;
    const int result = DownloadToInterface(base, c.link == kParallel, file, buffer.data(), int(buffer.size()));
    close(file);
    EXPECT_EQ(result, c.expected);
    if (c.link == kNothing) continue;
    sim::LinkPort &link = c.link == kParallel ? s.parallel() : s.serial();
    // Every download but the silent one began with a reset the interface saw.
    EXPECT_EQ(link.resets, s.recorder().settings().silent ? 0 : 1);
    // A good load leaves no error, and after the host's synchronisation
    // the program runs.
    if (c.expected == 0) {
      EXPECT_FALSE(link.loaderError());
      platform::PortOut8(base, 0xA5);
      platform::PortOut8(uint16_t(base + 2), 0x0D);
      platform::PortOut8(uint16_t(base + 2), 0x0C);
      EXPECT_TRUE(link.programLoaded());
    }
  }
}

TEST_F(Download, OnlyLinkPortsAreLoadedAndEachOnce) {
  platform::MessageScript messages;
  // Not a link port: nothing happens, not even an attempt to open the file
  // (which is missing, and would be reported).
  for (uint16_t port : {0x1000, 0x1004, 0x0278, 0x83BC, 0x2379, 0x4378, 0x23F8}) h_.App().DownloadInterface(port, 0);
  EXPECT_TRUE(messages.Shown().empty());
  EXPECT_EQ(sim_->parallel().resets + sim_->serial().resets, 0);
  // A link port without the file: 40017, quiet or not.
  h_.App().DownloadInterface(0x2378, 1);
  h_.App().DownloadInterface(0x33F8, 0);
  EXPECT_EQ(Shown(messages, kMsgProgramOpenFailed), 2);
  EXPECT_EQ(messages.Shown().size(), 2u);
  EXPECT_EQ(Done(0x2378), 0);
  // With the file: loaded once, then left alone (even when the file is gone).
  ASSERT_EQ(MakeProgram(program_), "");
  messages.Clear();
  h_.App().DownloadInterface(0x2378, 0);
  EXPECT_EQ(Done(0x2378), 1);
  EXPECT_EQ(sim_->parallel().resets, 1);
  fs::remove(program_);
  h_.App().DownloadInterface(0x2378, 0);
  h_.App().DownloadInterface(0x2378, 1);
  EXPECT_EQ(sim_->parallel().resets, 1);
  EXPECT_TRUE(messages.Shown().empty());
  // The serial link is a port of its own.
  ASSERT_EQ(MakeProgram(program_), "");
  h_.App().DownloadInterface(0x33F8, 1);
  EXPECT_EQ(Done(0x33F8), 1);
  EXPECT_EQ(sim_->serial().resets, 1);
  EXPECT_EQ(Done(0x23BC) + Done(0x2278) + Done(0x32F8), 0);
  EXPECT_TRUE(messages.Shown().empty());
}

TEST_F(Download, AFailedLoadIsReportedUnlessQuietAndRunsWholeAgain) {
  platform::MessageScript messages;
  ASSERT_EQ(MakeProgram(program_), "");
  sim_->parallel().loader.type = 3;
  h_.App().DownloadInterface(0x2378, 1);
  EXPECT_TRUE(messages.Shown().empty());
  EXPECT_EQ(Done(0x2378), 0);
  h_.App().DownloadInterface(0x2378, 0);
  EXPECT_EQ(Shown(messages, kMsgProgramLoadFailed), 1);
  EXPECT_EQ(messages.Shown().size(), 1u);
  EXPECT_EQ(sim_->parallel().resets, 2);
  // The interface is mended: the next call loads it from the reset on.
  sim_->parallel().loader.type = 1;
  h_.App().DownloadInterface(0x2378, 0);
  EXPECT_EQ(sim_->parallel().resets, 3);
  EXPECT_EQ(Done(0x2378), 1);
  EXPECT_EQ(messages.Shown().size(), 1u);
}

// A program file that is a folder or a FIFO counts as one that cannot be
// opened: the download neither reads a folder nor waits for a writer.
TEST_F(Download, AProgramFileThatIsNoPlainFileIsNotOpened) {
  platform::MessageScript messages;
  fs::create_directory(program_);
  h_.App().DownloadInterface(0x2378, 1);
  fs::remove(program_);
  ASSERT_EQ(mkfifo(program_.c_str(), 0600), 0);
  h_.App().DownloadInterface(0x2378, 1);
  EXPECT_EQ(Shown(messages, kMsgProgramOpenFailed), 2);
  EXPECT_EQ(sim_->parallel().resets, 0);
}

TEST_F(Download, TheBootBlocksKeepTheirHeadersAndCarryTheirChecks) {
  const int lengths[3] = {146, 104, 620};
  for (int n = 1; n <= 3; ++n) {
    int length = 0;
    const uint8_t *b = BootBlock(n, &length);
    ASSERT_EQ(length, lengths[n - 1]);
    // What the interface sees: its marker first, the sum of the rest last.
    EXPECT_EQ(b[8], 0xB0 + n);
    unsigned sum = 0;
    for (int i = 8; i < length - 2; ++i) sum += b[i];
    EXPECT_EQ(b[length - 2] | b[length - 1] << 8, int(sum & 0xFFFF)) << n;
  }
  int length = 1;
  EXPECT_EQ(BootBlock(4, &length), nullptr);
  EXPECT_EQ(length, 0);
}

TEST_F(Download, TheWaitsOfAResetAreHalfASecondAndATenth) {
  uint8_t phase = 1;
  EXPECT_EQ(InterfaceReset(phase, 0x378, 0x37B), 0);
  EXPECT_EQ(phase, uint8_t(138 & 1));  // block 1 went, a byte a phase
  EXPECT_EQ(clock_.slept_, 600);
}

// A register that answers a fixed value and counts what the host does.
class FixedRegister : public platform::PortDevice {
 public:
  explicit FixedRegister(uint8_t value) : value_(value) {}
  uint8_t In8(uint16_t) override {
    ++reads;
    return value_;
  }
  void Out8(uint16_t, uint8_t) override { ++writes; }
  int reads = 0, writes = 0;

 private:
  uint8_t value_;
};

TEST_F(Download, ASendCallGivesUpAfterItsPollsOrAtTheErrorBit) {
  struct Case {
    uint8_t reads;
    int polls, written, readsMade;
  } cases[] = {
      {0x01, 50, 0, 50},                    // the other phase: fifty reads, nothing written
      {0x01, 3, 0, 3},   {0x03, 50, 0, 1},  // the other phase with the error bit: at once
      {0x00, 50, 1, 51},                    // the first byte goes; the phase never turns back
      {0x02, 50, 1, 2},  // the error bit does not hold a byte that may go, but ends the wait for the next
  };
  const uint8_t bytes[4] = {1, 2, 3, 4};
  for (const Case &c : cases) {
    FixedRegister reg(c.reads);
    platform::PortAttach(0x2F8, 8, &reg);
    uint8_t phase = 0;
    EXPECT_EQ(InterfaceSendBytes(0x2FF, bytes, 4, c.polls, phase), c.written) << int(c.reads);
    EXPECT_EQ(reg.reads, c.readsMade) << int(c.reads);
    EXPECT_EQ(reg.writes, c.written);
    EXPECT_EQ(phase, uint8_t(c.written & 1));  // it turns with every byte written
    platform::PortAttach(0x2F8, 8, nullptr);
  }
}

// The runner loads the program before a job on a link port, while it holds
// the engine: the engine stand-in sees the loaded interface.  A SCSI queue
// loads nothing; a missing file is reported and the job runs all the same.
TEST_F(Download, TheRunnerLoadsALinkPortBeforeItsJob) {
  platform::MessageScript messages;
  CWinCorvdDoc *doc = h_.NewQueue();
  ASSERT_NE(doc, nullptr);
  doc->m_nState = kQueueStopped;
  std::atomic<int> resetsAtCall{-1}, doneAtCall{-1};
  auto drop = [&](const std::string &name) {
    WriteFile(doc->m_strDropBox + "/" + name, Targa(8, 6, 10, 20, 30));
    doc->ScanDropBox();  // the first scan only notes the file
    ASSERT_EQ(doc->ScanDropBox(), 1);
    FakeEngine::Get().Push([&](FakeEngine &) {
      resetsAtCall = sim_->parallel().resets;
      // The done flags are read under their lock, as the program reads it.
      doneAtCall = Done(0x2378);
      return 0;
    });
    doc->StartCommand();
    ASSERT_TRUE(h_.Pump(20000, [&] { return !doc->m_runner.Running() && doc->Jobs().empty(); }));
  };
  ASSERT_EQ(MakeProgram(program_), "");
  drop("SCSI.TGA");
  EXPECT_EQ(resetsAtCall, 0);
  EXPECT_EQ(doneAtCall, 0);
  doc->m_port = CPortAddress(0x2378, "LPT1");
  drop("LINK1.TGA");
  EXPECT_EQ(resetsAtCall, 1);
  EXPECT_EQ(doneAtCall, 1);
  drop("LINK2.TGA");
  EXPECT_EQ(resetsAtCall, 1);  // loaded once
  EXPECT_TRUE(messages.Shown().empty());
  // The serial link without a file: 40017 and the job goes on.
  fs::remove(program_);
  doc->m_port = CPortAddress(0x33F8, "COM1");
  drop("LINK3.TGA");
  EXPECT_EQ(Shown(messages, kMsgProgramOpenFailed), 1);
  EXPECT_EQ(FakeEngine::Get().Calls().size(), 4u);
}

// Opening a queue on a link port loads the program quietly; a failure shows
// nothing, a missing file shows 40017.  While another queue's run uses the
// port, the opening leaves it alone.
TEST_F(Download, OpeningALinkQueueLoadsQuietly) {
  platform::MessageScript messages;
  auto linkQueue = [&](uint16_t port) {
    CWinCorvdDoc *doc = h_.NewQueue();
    doc->m_port = CPortAddress(port, "link");
    EXPECT_TRUE(doc->Save());
    const std::string path = doc->m_strPath;
    h_.App().CloseQueue(doc);
    return path;
  };
  const std::string parallel = linkQueue(0x2378), serial = linkQueue(0x33F8);
  // No file: 40017 although quiet.
  ASSERT_NE(h_.App().OpenQueue(serial), nullptr);
  EXPECT_EQ(Shown(messages, kMsgProgramOpenFailed), 1);
  // A failing interface: nothing shown, nothing marked.
  ASSERT_EQ(MakeProgram(program_), "");
  sim_->parallel().loader.type = 7;
  messages.Clear();
  CWinCorvdDoc *first = h_.App().OpenQueue(parallel);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(messages.Shown().empty());
  EXPECT_EQ(sim_->parallel().resets, 1);
  EXPECT_EQ(Done(0x2378), 0);
  // That queue runs (its own download fails again, 40018) and stays in the
  // engine; a second queue on the same port opens without touching it.
  WriteFile(first->m_strDropBox + "/HOLD.TGA", Targa(8, 6, 1, 2, 3));
  first->ScanDropBox();  // the first scan only notes the file
  ASSERT_EQ(first->ScanDropBox(), 1);
  std::atomic<bool> inEngine{false};
  FakeEngine::Get().Push([&](FakeEngine &e) {
    inEngine = true;
    e.WaitForRelease();
    return 0;
  });
  first->StartCommand();
  ASSERT_TRUE(h_.Pump(20000, [&] { return inEngine.load(); }));
  EXPECT_EQ(sim_->parallel().resets, 2);
  EXPECT_EQ(Shown(messages, kMsgProgramLoadFailed), 1);
  sim_->parallel().loader.type = 0;
  ASSERT_NE(h_.App().OpenQueue(linkQueue(0x2378)), nullptr);
  EXPECT_EQ(sim_->parallel().resets, 2);
  FakeEngine::Get().Release();
  ASSERT_TRUE(h_.Pump(20000, [&] { return !first->m_runner.Running(); }));
  // With the port free again, an opening loads it.
  ASSERT_NE(h_.App().OpenQueue(linkQueue(0x2378)), nullptr);
  EXPECT_EQ(sim_->parallel().resets, 3);
  EXPECT_EQ(Done(0x2378), 1);
}

// The whole road on the real engine: the simulated interface takes jobs only
// once it has its program; the program's core loads it through the engine
// library's ports before the job, and the link job exposes a frame.
TEST(DownloadMainRoad, ALinkJobExposesAFrameAfterTheDownload) {
  TempRoot root;
  {
    std::string ini = "[link]\nneeds_program = 1\ninterface_type = 1\nlevel_a = 2\nlevel_b = 2\n";
    WriteFile(platform::SystemPath("simulator.ini"), ini);
  }
  AppHarness h(true);
  ASSERT_TRUE(h.Start());
  // The process's simulator is built anew from the settings above, should an
  // earlier test have built it.
  EXPECT_TRUE(sim::ReloadDefaultSimulator());
  platform::MessageScript messages;
  CWinCorvdDoc *doc = h.NewQueue(14);
  ASSERT_NE(doc, nullptr);
  doc->m_port = CPortAddress(0x2378, "LPT1");
  EditAllDefaults(*doc, [](CSettings &s) { s.m_nResolution = 0; });  // 2K keeps it quick
  fs::create_directories(h.App().baseFolder + "/kcf");
  ASSERT_EQ(Python({WINCORVAD_SOURCE_DIR "/tools/make_calibration.py", h.App().baseFolder + "/kcf/O35EOF.KCF"}), "");
  ASSERT_EQ(MakeProgram(h.App().baseFolder + "/C24PROG", {"--level-a", "2", "--level-b", "2"}), "");
  WriteFile(doc->m_strDropBox + "/PICT.TGA", Targa(64, 48, 200, 40, 40));
  doc->ScanDropBox();  // the first scan only notes the file
  ASSERT_EQ(doc->ScanDropBox(), 1);
  doc->StartCommand();
  const bool done =
      h.Pump(60000, [&] { return !doc->m_runner.Running() && (doc->Jobs().empty() || doc->State() == kQueueStopped); });
  if (!done) doc->m_runner.Abort();  // a link without its program holds the job until stopped
  ASSERT_TRUE(done);
  EXPECT_TRUE(doc->Jobs().empty()) << (doc->Jobs().empty() ? "" : doc->Jobs()[0].m_strMessage);
  EXPECT_TRUE(messages.Shown().empty()) << messages.Shown()[0].text;
  {
    std::lock_guard<std::mutex> g(h.App().downloads.lock);
    EXPECT_EQ(h.App().downloads.done[1], 1);
  }
  const std::string png = root.Path().string() + "/film/frame0001.png";
  ASSERT_TRUE(fs::exists(png));
  const std::string transcript = ReadFile(root.Path().string() + "/film/frame0001.txt");
  EXPECT_FALSE(transcript.empty());
}

}  // namespace
