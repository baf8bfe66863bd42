// The interface diagnostics through Crvd32_getCorvadCapa against the
// simulated recorder: probe, versions, memory, echo and pattern tests,
// speed, the test pattern, the download of a program file written by
// tools/make_program.py, the interface kind and the card's register test.
#include <gtest/gtest.h>

#include "core/job/exports.h"
#include "device/channel.h"
#include "device_fixture.h"
#include "platform/io_device.h"
#include "platform/os_personality.h"
#include "simulator/simulator.h"

using devtest::TempRoot;

namespace {

class DiagTest : public devtest::SimFixture {
 protected:
  // One call: {operation, connection kind, flag, port, args...}.
  int Capa(std::vector<std::string> words) {
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    return Crvd32_getCorvadCapa(nullptr, int(argv.size()), argv.data());
  }
  int Op(int op, uint16_t port, std::vector<std::string> extra = {}) {
    std::vector<std::string> w = {std::to_string(op), "2", "0", std::to_string(port)};
    w.insert(w.end(), extra.begin(), extra.end());
    return Capa(w);
  }
  // The result string as the host reads it, a character a call.
  std::string Result() {
    std::string s;
    for (int i = 0; i < 1000; ++i) {
      int c = Capa({"0", "0", "0", "0"});
      if (!c) break;
      s += char(c);
    }
    return s;
  }
  std::string MakeProgram(const std::string &name, const std::vector<std::string> &opts) {
    std::string path = devtest::MakeProgram(root_, name, opts);
    EXPECT_FALSE(path.empty());
    return path;
  }
};

TEST_F(DiagTest, ProbeReportsServerAndHostRasterizing) {
  struct Case {
    std::string server;
    int hostRaster;
    int want;
  } cases[] = {{"", 0, 1}, {"", 1, 5}, {"BKL     01.16", 0, 3}, {"BKL     01.16", 1, 7}};
  for (const Case &c : cases) {
    sim::RecorderSettings r;
    r.serverVersion = c.server;
    r.hostRaster = c.hostRaster;
    auto &s = Install(r);
    EXPECT_EQ(Op(1, s.ScsiPortId()), c.want) << c.server << c.hostRaster;
    EXPECT_EQ(Op(1, s.CardPortId()), c.want) << "card";
  }
  // Nothing at the SCSI address.
  Install();
  EXPECT_EQ(Op(1, 0x1007), 0);
}

TEST_F(DiagTest, VersionTextsGoThroughTheResultString) {
  struct Case {
    std::string firmware, server, wantFirmware, wantServer;
  } cases[] = {
      {"04.11", "BKL     01.16", "4.11", "BKL 1.16"},
      {"10.00", "BKL 00.04  X", "10.00", "BKL .04 X"},
      {" 5.20", "", "5.20", ""},
  };
  for (const Case &c : cases) {
    sim::RecorderSettings r;
    r.firmware = c.firmware;
    r.serverVersion = c.server;
    auto &s = Install(r);
    EXPECT_EQ(Op(3, s.ScsiPortId()), 1);
    EXPECT_EQ(Result(), c.wantFirmware);
    EXPECT_EQ(Op(8, s.ScsiPortId()), 1);
    EXPECT_EQ(Result(), c.wantServer);
    // At its end the string keeps answering 0: the reader never runs past it.
    EXPECT_EQ(Capa({"0", "0", "0", "0"}), 0);
    EXPECT_EQ(Capa({"0", "0", "0", "0"}), 0);
    // Every other operation empties it.
    EXPECT_EQ(Op(8, s.ScsiPortId()), 1);
    Op(10, s.ScsiPortId());
    EXPECT_EQ(Result(), "");
  }
}

// A server text longer than the result string is cut to what it holds.
TEST_F(DiagTest, LongServerTextIsCutToTheResultString) {
  sim::RecorderSettings r;
  r.serverVersion = std::string(120, 'A') + std::string(120, 'B');
  auto &s = Install(r);
  EXPECT_EQ(Op(8, s.ScsiPortId()), 1);
  EXPECT_EQ(Result(), std::string(103, 'A'));
}

TEST_F(DiagTest, MemoryAndInterfaceKind) {
  struct Case {
    uint32_t memory;
    int processor;
    int wantKb;
  } cases[] = {{1536, 1, 2}, {4u << 20, 0, 4096}, {511, 1, 0}};
  for (const Case &c : cases) {
    sim::RecorderSettings r;
    r.memory = c.memory;
    r.processor = c.processor;
    auto &s = Install(r);
    EXPECT_EQ(Op(4, s.ScsiPortId()), c.wantKb);
    EXPECT_EQ(Op(10, s.ScsiPortId()), c.processor);
    EXPECT_EQ(Op(10, s.CardPortId()), c.processor);
  }
  Install();
  EXPECT_EQ(Op(4, 0x1007), -1);
  EXPECT_EQ(Op(10, 0x1007), 0);
}

TEST_F(DiagTest, EchoPatternAndSpeedTests) {
  for (bool corrupt : {false, true}) {
    sim::RecorderSettings r;
    r.corruptEcho = corrupt;
    auto &s = Install(r);
    for (uint16_t port : {s.ScsiPortId(), s.CardPortId(), s.ParallelPortId()}) {
      SCOPED_TRACE(std::to_string(port) + (corrupt ? " corrupt" : ""));
      EXPECT_EQ(Op(5, port), corrupt ? 0 : 1);
      EXPECT_EQ(Op(6, port), corrupt ? 0 : 1);
    }
    EXPECT_GT(Op(7, s.ScsiPortId()), 0);
  }
  Install();
  EXPECT_EQ(Op(5, 0x1007), 0);
  EXPECT_EQ(Op(7, 0x1007), -1);
}

TEST_F(DiagTest, TestPatternReachesTheRecorder) {
  auto &s = Install();
  EXPECT_EQ(Op(2, s.ScsiPortId(), {"3", "7"}), 1);
  bool seen = false, values = false;
  for (auto &line : s.recorder().transcript()) {
    seen |= line == "diagnostics pattern 12 bytes";
    values |= line == "diagnostics pattern brightness 30 seconds 420";
  }
  EXPECT_TRUE(seen);
  EXPECT_TRUE(values);
  EXPECT_EQ(Op(2, 0x1007, {"3", "7"}), 0);
}

// Every operation lets its channel go: the card's driver handle is closed.
TEST_F(DiagTest, OperationsCloseTheirChannel) {
  auto &s = Install();
  const std::string driver = "\\\\.\\ntcv278";
  ASSERT_EQ(s.CardPortId(), 0x278);
  for (int op : {2, 3, 4, 5, 8, 10}) {
    Op(op, s.CardPortId());
    EXPECT_FALSE(platform::DeviceIsOpen(driver)) << op;
    EXPECT_EQ(s.recorder().service(), 0) << op;
  }
}

// A recorder interface running an older server takes the new one; the
// version it then answers is the file's.
TEST_F(DiagTest, DownloadUpdatesTheServerVersion) {
  sim::RecorderSettings r;
  r.processor = 1;
  r.serverVersion = "BKL     01.16";
  auto &s = Install(r);
  const std::string good = MakeProgram("good.enc", {"--version", "BKL     01.17", "--processor", "1"});
  EXPECT_EQ(Op(9, s.ScsiPortId(), {good}), 1);
  EXPECT_EQ(s.recorder().softwareVersion(), "BKL     01.17");
  EXPECT_EQ(Op(8, s.ScsiPortId()), 1);
  EXPECT_EQ(Result(), "BKL 1.17");

  EXPECT_EQ(Op(9, s.ScsiPortId(), {root_ / "missing.enc"}), 2);
  EXPECT_EQ(Op(9, s.ScsiPortId()), 2);
  const std::string bad = MakeProgram("bad.enc", {"--processor", "1", "--bad-checksum"});
  EXPECT_EQ(Op(9, s.ScsiPortId(), {bad}), 0);
  EXPECT_EQ(s.recorder().softwareVersion(), "BKL     01.17");
  // Over the card too.
  EXPECT_EQ(Op(9, s.CardPortId(), {good}), 1);
}

// Without a server only the debugger tells its processor type under the
// server service; the recorder's interface then reads as a RISC Corvad.
TEST_F(DiagTest, FirstDownloadGoesToTheDebugger) {
  const std::string intcode = MakeProgram("intcode.enc", {"--version", "BKL     00.04", "--processor", "1"});
  sim::RecorderSettings r;
  r.processor = 1;
  auto &recorder = Install(r);
  EXPECT_EQ(Op(1, recorder.ScsiPortId()) & 2, 0);
  EXPECT_EQ(Op(9, recorder.ScsiPortId(), {intcode}), 0);
  EXPECT_EQ(recorder.recorder().softwareVersion(), "");
  r.personality = sim::Personality::kDebugger;
  auto &debugger = Install(r);
  EXPECT_EQ(Op(9, debugger.ScsiPortId(), {intcode}), 1);
  EXPECT_EQ(Op(8, debugger.ScsiPortId()), 1);
  EXPECT_EQ(Result(), "BKL .04");
}

TEST_F(DiagTest, CardTestOnlyForCardPorts) {
  auto &s = Install();
  s.card().testPlug = true;
  EXPECT_EQ(Capa({"11", "0", "0", std::to_string(s.CardPortId())}), 0);
  EXPECT_EQ(Capa({"11", "2", "0", std::to_string(s.CardPortId())}), 1);
  platform::OsSetNt(false);
  EXPECT_EQ(Capa({"11", "3", "0", std::to_string(s.CardPortId())}), 1);
  s.card().stuckLow = 0x04;
  EXPECT_EQ(Capa({"11", "3", "0", std::to_string(s.CardPortId())}), 0);
  // A SCSI port has no card registers.
  EXPECT_EQ(Capa({"11", "2", "0", std::to_string(s.ScsiPortId())}), 0);
}

TEST_F(DiagTest, MalformedArgumentsAnswerZero) {
  Install();
  EXPECT_EQ(Capa({"3", "2", "0"}), 0);
  EXPECT_EQ(Capa({"x", "2", "0", "4100"}), 0);
  EXPECT_EQ(Capa({"3", "2", "0", "70000"}), 0);
  EXPECT_EQ(Capa({"12", "2", "0", "4100"}), 0);
  EXPECT_EQ(Capa({}), 0);
}

}  // namespace
