// The program downloader on a channel to the simulated debugger or
// recorder interface, with program files written by tools/make_program.py.
#include "device/program_loader.h"

#include <gtest/gtest.h>

#include "device/channel.h"
#include "device/port_select.h"
#include "device/scsi_transport.h"
#include "device_fixture.h"
#include "simulator/simulator.h"

using devtest::InFrame;
using devtest::TempRoot;

namespace {

class LoaderTest : public devtest::SimFixture {
 protected:
  std::string MakeProgram(const std::string &name, const std::vector<std::string> &opts) {
    std::string path = devtest::MakeProgram(root_, name, opts);
    EXPECT_FALSE(path.empty());
    return path;
  }
  // Connects to a fresh simulator, selects the server service and runs the
  // downloader with {"encload", args...}.
  int Load(const sim::RecorderSettings &r, std::vector<std::string> args) {
    sim::SimulatorConfig cfg;
    cfg.recorder = r;
    cfg.recorder.writePng = false;
    sim_ = &sim::SimulatorInstall(cfg);
    std::vector<std::string> words = {"encload"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    return InFrame([&] {
      PortDescT d{};
      PortSelect(&d, 0, sim_->ScsiPortId());
      ChannelT ch{};
      if (!ChanConnect(&ch, &d)) return -1;
      ch.Control1(&ch, 2);
      linesBefore_ = sim_->recorder().transcript().size();
      return EncLoadMain(int(argv.size()), argv.data(), &ch);
    });
  }
  // Program records the device received during the download.
  int RecordsSent() const {
    int n = 0;
    const auto &t = sim_->recorder().transcript();
    for (size_t i = linesBefore_; i < t.size(); ++i) n += t[i].rfind("program record", 0) == 0;
    return n;
  }
  sim::Simulator *sim_ = nullptr;
  size_t linesBefore_ = 0;
};

sim::RecorderSettings Debugger(const char *firmware = "04.11", int processor = 0) {
  sim::RecorderSettings r;
  r.personality = sim::Personality::kDebugger;
  r.firmware = firmware;
  r.processor = processor;
  return r;
}

TEST_F(LoaderTest, DownloadsAndSetsTheVersion) {
  struct Case {
    const char *name;
    std::vector<std::string> file;  // make_program.py options
    sim::RecorderSettings device;
    int want, records;
    std::string version;  // after the download, "" unchanged
  } cases[] = {
      {"debugger", {"--size", "5000"}, Debugger(), 0, 5, "BKL     01.16"},
      {"magic 01 64", {"--magic", "0x6401", "--version", "X 2.00"}, Debugger(), 0, 5, "X 2.00"},
      {"wrong processor", {"--processor", "1"}, Debugger(), 5, 0, ""},
      {"processor 1", {"--processor", "1"}, Debugger("04.11", 1), 0, 5, "BKL     01.16"},
      {"4-byte records", {"--size", "40", "--record", "4"}, Debugger(), 0, 10, "BKL     01.16"},
      {"bad checksum", {"--bad-checksum"}, Debugger(), 4, 5, ""},
      {"oversize record", {"--oversize"}, Debugger(), 2, 0, ""},
      {"no end record", {"--no-end"}, Debugger(), 2, 0, ""},
      {"bad magic", {"--magic", "0x1234"}, Debugger(), 2, 0, ""},
      {"old firmware", {}, Debugger("04.10"), 5, 0, ""},
      {"file needs newer firmware", {"--lowest", "05.00"}, Debugger("04.11"), 5, 0, ""},
      {"file firmware met", {"--lowest", " 4.11"}, Debugger("10.00"), 0, 5, "BKL     01.16"},
      // The header's checks come before the records' and keep their codes.
      {"wrong processor, oversize record", {"--processor", "1", "--oversize"}, Debugger(), 5, 0, ""},
      {"wrong processor, no end record", {"--processor", "1", "--no-end"}, Debugger(), 5, 0, ""},
      {"newer firmware, oversize record", {"--lowest", "05.00", "--oversize"}, Debugger("04.11"), 5, 0, ""},
      {"bad magic, wrong processor", {"--magic", "0x1234", "--processor", "1"}, Debugger(), 2, 0, ""},
      {"unterminated version", {"--version", "V", "--version-unterminated"}, Debugger(), 0, 5, std::string(64, 'V')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = MakeProgram("p.enc", c.file);
    EXPECT_EQ(Load(c.device, {file}), c.want);
    EXPECT_EQ(RecordsSent(), c.records);
    EXPECT_EQ(sim_->recorder().softwareVersion(), c.version);
  }
}

TEST_F(LoaderTest, DeviceAndArgumentChecks) {
  const std::string file = MakeProgram("p.enc", {});
  // Alone: usage, nothing sent.
  EXPECT_EQ(Load(Debugger(), {}), 1);
  EXPECT_EQ(sim_->recorder().transcript().size(), linesBefore_);
  EXPECT_EQ(Load(Debugger(), {"-id", "7", file}), 1);
  EXPECT_EQ(Load(Debugger(), {"-id", "6", file}), 0);
  EXPECT_EQ(Load(Debugger(), {root_ / "missing.enc"}), 2);
  // The maker's recorder interface is accepted too; the printer interface not.
  sim::RecorderSettings recorder;
  EXPECT_EQ(Load(recorder, {file}), 0);
  sim::RecorderSettings printer;
  printer.personality = sim::Personality::kPrinter;
  EXPECT_EQ(Load(printer, {file}), 4);
  // The device reports errors after the restart.
  sim::RecorderSettings faulty = Debugger();
  faulty.programErrors = 2;
  EXPECT_EQ(Load(faulty, {file}), 4);
}

TEST_F(LoaderTest, EveryFileIsCheckedAndVerifiedOnItsOwn) {
  const std::string a = MakeProgram("a.enc", {"--size", "3000", "--version", "A 1.00"});
  const std::string b = MakeProgram("b.enc", {"--size", "2000", "--version", "B 2.00"});
  EXPECT_EQ(Load(Debugger(), {"-p", "-d", a, b}), 0);
  EXPECT_EQ(RecordsSent(), 3 + 2);
  EXPECT_EQ(sim_->recorder().softwareVersion(), "B 2.00");
  const std::string bad = MakeProgram("c.enc", {"--oversize"});
  EXPECT_EQ(Load(Debugger(), {a, bad}), 2);
  EXPECT_EQ(RecordsSent(), 3);  // the first file went, the second was refused before it sent anything
}

// A header read in memory: the version is taken within its 64 bytes and
// lengths are unsigned.
TEST_F(LoaderTest, ImageChecksBoundEveryLength) {
  std::vector<uint8_t> img(130, 0);
  img[0] = 0x64;
  img[1] = 0x01;
  std::memset(img.data() + 2, 'V', 64);
  std::memcpy(img.data() + 66, "04.11", 5);
  auto record = [&](uint32_t len, uint8_t code, size_t data) {
    const uint8_t head[5] = {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len), code};
    img.insert(img.end(), head, head + 5);
    img.insert(img.end(), data, 0x11);
  };
  EncHeaderT h;
  uint32_t sum = 0;
  record(4, 200, 4);
  record(0xDEAD, 0, 0);
  EXPECT_EQ(EncCheckImage(img.data(), img.size(), &h, &sum), kEncOk);
  EXPECT_EQ(sum, 0xDEADu);
  EXPECT_EQ(std::string(h.version), std::string(64, 'V'));
  EXPECT_EQ(std::string(h.lowest), "04.11");
  // A length with the top bit set is no negative count.
  img.resize(130);
  record(0xFFFFFFFB, 200, 0);
  record(0, 0, 0);
  EXPECT_EQ(EncCheckImage(img.data(), img.size(), &h, &sum), kEncFile);
  // A record longer than what is left.
  img.resize(130);
  record(1000, 200, 10);
  EXPECT_EQ(EncCheckImage(img.data(), img.size(), &h, &sum), kEncFile);
  EXPECT_EQ(EncCheckImage(img.data(), 129, &h, &sum), kEncFile);
}

}  // namespace
