// The device channel over its SCSI (NT pass-through and ASPI) and link
// (parallel and serial) transports, against the simulated recorder and a
// recording SCSI target.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "device/card_transport.h"
#include "device/channel.h"
#include "device/port_select.h"
#include "device/scsi_transport.h"
#include "device/trace_log.h"
#include "device_fixture.h"
#include "platform/scsi_generic.h"
#include "simulator/simulator.h"
#include "support/run_program.h"
#include "support/watchdog.h"

using devtest::InFrame;
using devtest::RecordingTarget;
using devtest::TempRoot;

namespace {

std::string ToHex(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

// The interface card runs through its NT driver, through its registers in
// the buffered mode of the fast card, and as a plain parallel port in the
// byte mode.
enum class Path { kNt, kAspi, kParallel, kSerial, kCardNt, kCardFast, kCardPlain };
const char *PathName(Path p) {
  switch (p) {
    case Path::kNt: return "NT";
    case Path::kAspi: return "ASPI";
    case Path::kParallel: return "parallel";
    case Path::kSerial: return "serial";
    case Path::kCardNt: return "card NT";
    case Path::kCardFast: return "card fast";
    case Path::kCardPlain: return "card plain";
  }
  return "?";
}

class ChannelTest : public devtest::SimFixture {
 protected:
  uint16_t PortFor(Path p, sim::Simulator &s) {
    platform::OsSetNt(p != Path::kAspi && p != Path::kCardFast && p != Path::kCardPlain);
    switch (p) {
      case Path::kNt:
      case Path::kAspi: return s.ScsiPortId();
      case Path::kParallel: return s.ParallelPortId();
      case Path::kSerial: return s.SerialPortId();
      case Path::kCardNt:
      case Path::kCardFast: return s.CardPortId();
      case Path::kCardPlain: return s.LptPortId();
    }
    return 0;
  }
  int Connect(ChannelT *ch, uint16_t portId) {
    PortDescT d{};
    PortSelect(&d, 0, portId);
    return InFrame([&] { return ChanConnect(ch, &d); });
  }
};

const Path kPaths[] = {Path::kNt,     Path::kAspi,     Path::kParallel, Path::kSerial,
                       Path::kCardNt, Path::kCardFast, Path::kCardPlain};

// The identification of the maker's recorder with a firmware version text.
std::vector<uint8_t> MakerIdent(const char *version) {
  std::vector<uint8_t> id(200, 0);
  std::memcpy(id.data(), kMakerName, 13);
  std::memcpy(id.data() + 20, version, 5);
  std::memcpy(id.data() + 37, kFirmwareNotice, 37);
  return id;
}

TEST_F(ChannelTest, PortSelectByKind) {
  struct Case {
    uint16_t id;
    uint8_t kind, sub;
    uint16_t port;
  } cases[] = {
      {0x1234, kPortScsi, 0, 0x1234}, {0x8278, kPortCard, 5, 0x8278}, {0x0378, kPortCard, 5, 0x0378},
      {0x4278, kPortCard, 5, 0x278},  {0x2378, kPortLink, 0, 0x378},  {0x33F8, kPortLink, 1, 0x3F8},
      {0xF3BC, kPortCard, 5, 0x3BC},
  };
  for (auto c : cases) {
    PortDescT d{};
    EXPECT_EQ(PortSelect(&d, 5, c.id), &d);
    EXPECT_EQ(d.kind, c.kind) << std::hex << c.id;
    EXPECT_EQ(d.port, c.port) << std::hex << c.id;
    EXPECT_EQ(d.sub, c.sub) << std::hex << c.id;
  }
}

TEST_F(ChannelTest, FirmwareVersionsCompareAsNumbers) {
  struct Case {
    const char *text;
    int value;
  } cases[] = {{"04.11", 411},  {" 4.11", 411}, {"04.10", 410}, {" 4.10", 410}, {"05.00", 500},
               {"10.00", 1000}, {"4.1  ", 410}, {"     ", -1},  {"V4.11", -1},  {"04.9 ", 490}};
  for (auto c : cases) EXPECT_EQ(FirmwareVersionValue(c.text, 5), c.value) << c.text;
}

TEST_F(ChannelTest, PersonalitiesOnEveryTransport) {
  struct Case {
    sim::Personality who;
    int result;
    int16_t error;
    uint8_t foreign;
  } cases[] = {{sim::Personality::kMaker, 1, 0, 0},
               {sim::Personality::kPrinter, 2, 0, 1},
               {sim::Personality::kUnknown, 0, kChanErrNoIdent, 0}};
  for (Path p : kPaths) {
    for (auto c : cases) {
      sim::RecorderSettings r;
      r.personality = c.who;
      auto &s = Install(r);
      ChannelT ch{};
      EXPECT_EQ(Connect(&ch, PortFor(p, s)), c.result) << PathName(p);
      EXPECT_EQ(ch.error, c.error) << PathName(p);
      EXPECT_EQ(ch.foreign, c.foreign) << PathName(p);
      if (c.result == 2) {
        // The older protocol answers in its own read mode.
        EXPECT_EQ(ChanQuery(&ch, 36), 1002) << PathName(p);
      }
      if (c.result) ChanClose(&ch);
      ScsiCloseAll();
    }
  }
}

TEST_F(ChannelTest, FastModeFollowsTheFirmwareVersion) {
  struct Case {
    const char *version;
    uint8_t fast;
  } cases[] = {{"04.10", 0}, {"04.11", 1}, {" 4.10", 0}, {" 4.11", 1}, {"05.00", 1}, {"10.00", 1}, {"03.99", 0}};
  for (auto c : cases) {
    sim::RecorderSettings r;
    r.firmware = c.version;
    auto &s = Install(r);
    ChannelT ch{};
    ASSERT_EQ(Connect(&ch, PortFor(Path::kNt, s)), 1);
    EXPECT_EQ(ch.fastMode, c.fast) << c.version;
    ChanClose(&ch);
  }
}

TEST_F(ChannelTest, QueriesAndSetUpReachTheRecorder) {
  for (Path p : kPaths) {
    sim::RecorderSettings r;
    r.recorderType = 1011;
    r.capabilities = 0x1055;
    auto &s = Install(r);
    ChannelT ch{};
    ASSERT_EQ(Connect(&ch, PortFor(p, s)), 1) << PathName(p);
    EXPECT_EQ(ch.Control1(&ch, 1), 1);
    EXPECT_EQ(ChanQuery(&ch, 36), 1011) << PathName(p);
    EXPECT_EQ(ChanQuery(&ch, 34), 0x1055) << PathName(p);
    EXPECT_EQ(ChanQuery(&ch, 37), 1);
    EXPECT_EQ(FRSetupBasic(&ch, 7, 0, 1, 100, 90, 80, -1, -1), 1) << PathName(p);
    EXPECT_TRUE(s.recorder().exposing());
    const auto &t = s.recorder().transcript();
    for (const char *c : {"command 0 0", "command 4 7", "command 3 0", "command 7 1", "command 41 100", "command 42 90",
                          "command 43 80", "query 0 -> 1", "command 5 0"})
      EXPECT_NE(std::find(t.begin(), t.end(), c), t.end()) << c << " " << PathName(p);
    // Neither raster format nor exposure time was given.
    for (auto &l : t) EXPECT_TRUE(l.rfind("command 32", 0) && l.rfind("command 33", 0)) << l;
    int err, recErr, recWarn;
    EXPECT_EQ(FREndAndClose(&ch, &err, &recErr, &recWarn), 1) << PathName(p);
    EXPECT_EQ(s.recorder().frames().size(), 1u);
    EXPECT_EQ(s.recorder().service(), 0);
    ScsiCloseAll();
  }
}

TEST_F(ChannelTest, ExtendedSetUpSkipsColoursWithoutRepetitions) {
  auto &s = Install();
  ChannelT ch{};
  ASSERT_EQ(Connect(&ch, PortFor(Path::kNt, s)), 1);
  ch.Control1(&ch, 1);
  EXPECT_EQ(FRSetupExtended(&ch, 110, 120, 130, 2, 0, 3, 9, 1, 0, 1, 40), 1);
  std::vector<std::string> cmds;
  for (auto &l : s.recorder().transcript())
    if (l.rfind("command", 0) == 0) cmds.push_back(l);
  std::vector<std::string> want = {"command 0 0",  "command 3 1",    "command 7 0",  "command 80 110",
                                   "command 83 2", "command 82 130", "command 85 3", "command 86 9",
                                   "command 32 1", "command 33 40",  "command 5 0"};
  EXPECT_EQ(cmds, want);
  ChanClose(&ch);
}

TEST_F(ChannelTest, SetUpAnswersOutOfFilmAndChannelErrors) {
  sim::RecorderSettings r;
  r.filmCount = 0;
  auto &s = Install(r);
  ChannelT ch{};
  ASSERT_EQ(Connect(&ch, PortFor(Path::kNt, s)), 1);
  ch.Control1(&ch, 1);
  EXPECT_EQ(FRSetupBasic(&ch, 1, 0, 1, 100, 100, 100, -1, -1), 2);
  EXPECT_FALSE(s.recorder().exposing());
  ch.error = kChanErrOs;  // a channel in error answers -1
  EXPECT_EQ(FRSetupBasic(&ch, 1, 0, 1, 100, 100, 100, -1, -1), -1);
  ch.error = 0;
  ChanClose(&ch);
}

// The recorder reports an error after the exposure: the end says so.
TEST_F(ChannelTest, EndExposureReportsRecorderErrorAndWarning) {
  sim::RecorderSettings r;
  r.recorderError = 17;
  r.recorderWarning = 3;
  auto &s = Install(r);
  ChannelT ch{};
  ASSERT_EQ(Connect(&ch, PortFor(Path::kSerial, s)), 1);
  ch.Control1(&ch, 1);
  ASSERT_EQ(FRSetupBasic(&ch, 1, 0, 1, 100, 100, 100, -1, -1), 1);
  int err = -9, recErr = -9, recWarn = -9;
  EXPECT_EQ(FREndExposure(&ch, &err, &recErr, &recWarn), 0);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(recErr, 17);
  EXPECT_EQ(recWarn, 3);
  ChanClose(&ch);
}

TEST_F(ChannelTest, LongAnswersAndEchoArriveWholeOnEveryTransport) {
  std::vector<uint8_t> data(1300);
  std::mt19937 rng(5);
  for (auto &b : data) b = uint8_t(rng());
  for (Path p : kPaths) {
    auto &s = Install();
    ChannelT ch{};
    ASSERT_EQ(Connect(&ch, PortFor(p, s)), 1);
    ch.Control1(&ch, 3);
    std::vector<uint8_t> block(4, 0xFF);
    block.insert(block.end(), data.begin(), data.end());
    EXPECT_EQ(ChanSendData(&ch, 31, block.data(), uint16_t(block.size())), 1);
    std::vector<uint8_t> back(2054, 0xEE);
    int n = ChanReadAnswer(&ch, 0, -1, back.data(), int(back.size()));
    ASSERT_EQ(n, int(data.size())) << PathName(p);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin())) << PathName(p);
    // The link check service answers that the interface rasterizes host lines.
    EXPECT_EQ(ChanQuery(&ch, -5) & 1, 1);
    ChanClose(&ch);
    ScsiCloseAll();
  }
}

TEST_F(ChannelTest, ShortAnswersArePaddedAndSmallBlocksNotRead) {
  RecordingTarget t;
  t.ident = MakerIdent("04.10");
  t.answer = {0x12, 0x34};
  platform::ScsiAttach(0, 0, 3, &t);
  ChannelT ch{};
  ASSERT_EQ(Connect(&ch, 0x1003), 1);
  EXPECT_EQ(ChanQuery(&ch, 80), 0x12340000);
  ASSERT_FALSE(t.blocks.empty());
  t.blocks.clear();
  uint8_t buf[8];
  EXPECT_EQ(ChanReadBlock(&ch, 83, buf, 5), 0);
  // Ready test and query, then the ready test before the answer, and nothing
  // was read.
  ASSERT_EQ(t.blocks.size(), 3u);
  EXPECT_EQ(t.blocks[0].cdb[0], 0x00);
  EXPECT_EQ(t.blocks[1].cdb[0], 0x0A);
  EXPECT_EQ(t.blocks[1].data[0], 31);
  EXPECT_EQ(t.blocks[2].cdb[0], 0x00);
  // Status: bytes 1-3 of the answer.
  t.answer = {};
  t.freeReports = {0x0A0B0C};
  EXPECT_EQ(ChanReadStatus(&ch), 0x0A0B0C);
  ChanClose(&ch);
}

TEST_F(ChannelTest, LargeWritesAreCutAt16K) {
  RecordingTarget t;
  t.ident = MakerIdent("04.10");
  platform::ScsiAttach(1, 0, 0, &t);
  ChannelT ch{};
  ASSERT_EQ(Connect(&ch, 0x1100), 1);
  EXPECT_EQ(ch.fastMode, 0);
  std::vector<uint8_t> big(40000, 7);
  int done = 0;
  EXPECT_EQ(ChanWriteLarge(&ch, big.data(), int(big.size()), &done), 1);
  EXPECT_EQ(done, -1);
  EXPECT_EQ(t.DataWrites(), (std::vector<int>{16384, 16384, 7232}));
  t.blocks.clear();
  EXPECT_EQ(ChanWriteLarge(&ch, big.data(), 0, &done), 1);
  EXPECT_TRUE(t.DataWrites().empty());
  // Lines longer than a write block can count are refused, not cut.
  std::vector<uint8_t> wide(70000);
  EXPECT_EQ(ChanWriteLines(&ch, wide.data(), 70000, 70000, 1, &done), 0);
  EXPECT_TRUE(t.DataWrites().empty());
  EXPECT_EQ(ChanWriteLines(&ch, big.data(), 100, 100, 3, &done), 1);
  EXPECT_EQ(t.DataWrites(), (std::vector<int>{100, 100, 100}));
  ChanClose(&ch);
}

// The blocks a target received, in order, as a string: "S" ready test, "R"
// status read, "C" command write, "W<n>" data write of n bytes.
std::string BlockOrder(const RecordingTarget &t) {
  std::string s;
  for (auto &b : t.blocks) {
    if (b.cdb[0] == 0x00) s += "S ";
    if (b.cdb[0] == 0x12 && (b.cdb[5] >> 6) == 2 && b.cdb[4] > 5) s += "R ";
    if (b.cdb[0] == 0x0A && b.cdb[5] == 0x00) s += "C ";
    if (b.cdb[0] == 0x0A && b.cdb[5] == 0x40) s += "W" + std::to_string(b.data.size()) + " ";
  }
  return s;
}

TEST_F(ChannelTest, FastModeWritesFollowTheFreeBuffer) {
  RecordingTarget t;
  t.ident = MakerIdent("04.11");
  platform::ScsiAttach(0, 0, 5, &t);
  ChannelT ch{};
  ASSERT_EQ(Connect(&ch, 0x1005), 1);
  ASSERT_EQ(ch.fastMode, 1);
  std::vector<uint8_t> data(20000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);

  struct Case {
    std::vector<uint32_t> reports;
    std::vector<int> pieces;
    int polls;
  } cases[] = {
      {{8192}, {8192, 8192, 3616}, 3},
      {{3000, 4095, 8192}, {8192, 8192, 3616}, 5},  // below 4096 nothing is sent
      {{30000}, {20000}, 1},
  };
  for (auto &c : cases) {
    t.blocks.clear();
    t.freeReports = c.reports;
    t.freeAt = 0;
    ch.deviceBuffer = -1;
    EXPECT_EQ(ch.Write(&ch, kChanData, data.data(), uint16_t(data.size())), 1);
    EXPECT_EQ(t.DataWrites(), c.pieces);
    EXPECT_EQ(t.StatusReads(), c.polls);
    // The pieces join to the data.
    std::vector<uint8_t> joined;
    for (auto &b : t.blocks)
      if (b.cdb[0] == 0x0A && b.cdb[5] == 0x40) joined.insert(joined.end(), b.data.begin(), b.data.end());
    EXPECT_EQ(joined, data);
  }
  // With 30000 reported and 20000 sent, 10000 are known free: a write that
  // fits goes out at once, without asking.
  t.blocks.clear();
  EXPECT_EQ(ch.deviceBuffer, 10000);
  EXPECT_EQ(ch.Write(&ch, kChanData, data.data(), 9000), 1);
  EXPECT_EQ(t.StatusReads(), 0);
  EXPECT_EQ(t.DataWrites(), (std::vector<int>{9000}));
  // Every transfer forgets the free buffer: the write after one sent at once
  // asks again, however much room the last status read reported.
  t.blocks.clear();
  for (int i = 0; i < 4; ++i) ASSERT_EQ(ch.Write(&ch, kChanData, data.data(), 9000), 1) << i;
  EXPECT_EQ(BlockOrder(t), "S R W9000 W9000 S R W9000 W9000 ");
  EXPECT_EQ(ch.deviceBuffer, -1);
  // A command between two data writes is a transfer too.
  t.blocks.clear();
  EXPECT_EQ(ch.Write(&ch, kChanData, data.data(), 9000), 1);
  EXPECT_EQ(ch.deviceBuffer, 21000);
  uint8_t cmd[4] = {1, 0, 0, 0};
  ASSERT_EQ(ch.Write(&ch, kChanCommand, cmd, 4), 1);
  ASSERT_EQ(ch.Write(&ch, kChanData, data.data(), 9000), 1);
  EXPECT_EQ(BlockOrder(t), "S R W9000 S C S R W9000 ");
  ChanClose(&ch);
}

// A header and data cut into pieces across the header's end.
TEST_F(ChannelTest, FastModePiecesStartInTheHeader) {
  RecordingTarget t;
  t.ident = MakerIdent("05.00");
  platform::ScsiAttach(0, 0, 6, &t);
  ChannelT ch{};
  ASSERT_EQ(Connect(&ch, 0x1006), 1);
  std::vector<uint8_t> hdr(5000, 0xAB), data(6000, 0xCD);
  t.blocks.clear();
  t.freeReports = {4096};
  EXPECT_EQ(ch.WriteHeadered(&ch, kChanData, hdr.data(), int(hdr.size()), data.data(), uint16_t(data.size())), 1);
  EXPECT_EQ(t.DataWrites(), (std::vector<int>{4096, 4096, 2808}));
  std::vector<uint8_t> joined, want = hdr;
  want.insert(want.end(), data.begin(), data.end());
  for (auto &b : t.blocks)
    if (b.cdb[0] == 0x0A && b.cdb[5] == 0x40) joined.insert(joined.end(), b.data.begin(), b.data.end());
  EXPECT_EQ(joined, want);
  ChanClose(&ch);
}

TEST_F(ChannelTest, SlowDrainingRecorderIsNeverOverrun) {
  sim::RecorderSettings r;
  r.bufferSize = 20000;
  r.drainPerPoll = 1500;
  r.firmware = "04.11";
  auto &s = Install(r);
  ChannelT ch{};
  ASSERT_EQ(Connect(&ch, PortFor(Path::kNt, s)), 1);
  ASSERT_EQ(ch.fastMode, 1);
  ch.Control1(&ch, 1);
  std::vector<uint8_t> data(100000, 3);
  int done;
  EXPECT_EQ(ChanWriteLarge(&ch, data.data(), int(data.size()), &done), 1);
  EXPECT_EQ(s.recorder().dataBytes(), data.size());
  EXPECT_EQ(s.recorder().overruns(), 0);
  ChanClose(&ch);
}

// Faults on the SCSI host and what the channel makes of them.
TEST_F(ChannelTest, InjectedScsiFaults) {
  for (Path p : {Path::kNt, Path::kAspi}) {
    SCOPED_TRACE(PathName(p));
    auto &s = Install();
    ChannelT ch{};
    ASSERT_EQ(Connect(&ch, PortFor(p, s)), 1);
    ch.Control1(&ch, 1);
    auto &f = platform::ScsiFaultState();

    // Not ready: the ready test is repeated until the device is ready.
    f.notReady = 4;
    EXPECT_EQ(ChanQuery(&ch, 36), 1002);
    EXPECT_EQ(f.notReady, 0);
    EXPECT_EQ(ch.error, 0);

    // Check condition: the write reports failure, the channel stays usable.
    f.checkCondition = 1;
    EXPECT_EQ(ChanCommand(&ch, 4, 3), 0);
    EXPECT_EQ(ch.error, 0);
    EXPECT_EQ(ChanCommand(&ch, 4, 3), 1);

    // A read that ends with check condition brings no data: the answer reads
    // as zeros, never as what an earlier request left behind.
    EXPECT_EQ(ChanQuery(&ch, 34), 0x1014);
    f.checkConditionDelay = 1;  // the query's command goes through, both reads fail
    f.checkCondition = 2;
    EXPECT_EQ(ChanQuery(&ch, 36), 0);
    EXPECT_EQ(f.checkCondition, 0);
    EXPECT_EQ(ch.error, 0);

    // One failure: NT rescans the bus and sends the request again; ASPI has
    // no retry and reports the operating-system failure.
    int rescans = platform::ScsiCounterState().rescans;
    f.failures = 1;
    int r = ChanCommand(&ch, 4, 5);
    if (p == Path::kNt) {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(ch.error, 0);
      EXPECT_EQ(platform::ScsiCounterState().rescans, rescans + 1);
      const auto &t = s.recorder().transcript();
      EXPECT_EQ(t.back(), "command 4 5");
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(ch.error, kChanErrOs);
      ch.Reset(&ch);
    }

    // Two failures in a row on NT: error 1.
    if (p == Path::kNt) {
      f.failures = 2;
      EXPECT_EQ(ChanCommand(&ch, 4, 6), 0);
      EXPECT_EQ(ch.error, kChanErrOs);
      ch.Reset(&ch);
    }

    // Busy: 0xFFFD, and the channel does nothing more until reset.
    f.busy = 1;
    EXPECT_EQ(ChanCommand(&ch, 4, 8), 0);
    EXPECT_EQ(uint16_t(ch.error), 0xFFFD);
    size_t before = s.recorder().transcript().size();
    EXPECT_EQ(ChanCommand(&ch, 4, 9), 0);
    EXPECT_EQ(s.recorder().transcript().size(), before);
    ch.Reset(&ch);
    EXPECT_EQ(ChanCommand(&ch, 4, 9), 1);
    ChanClose(&ch);
    ScsiCloseAll();
  }
}

TEST_F(ChannelTest, IdentificationRetriedOnceAfterReset) {
  auto &s = Install();
  ChannelT ch{};
  // Request and retry of the identification both fail: the connect resets
  // the channel and reads again.
  platform::ScsiFaultState().failures = 2;
  EXPECT_EQ(Connect(&ch, PortFor(Path::kNt, s)), 1);
  EXPECT_EQ(ch.error, 0);
  ChanClose(&ch);
  ScsiCloseAll();
  // Four failures: the second read fails too, and the error stays.
  platform::ScsiFaultState().failures = 4;
  EXPECT_EQ(Connect(&ch, PortFor(Path::kNt, s)), 0);
  EXPECT_EQ(ch.error, kChanErrOs);
}

TEST_F(ChannelTest, MissingDriversFailTheConnect) {
  platform::ScsiFaultState().ntDriverMissing = true;
  auto &s = Install();
  ChannelT ch{};
  EXPECT_EQ(Connect(&ch, PortFor(Path::kNt, s)), 0);
  EXPECT_EQ(ch.error, kChanErrOs);
  platform::ScsiFaultState().aspiMissing = true;
  ChannelT ch2{};
  EXPECT_EQ(Connect(&ch2, PortFor(Path::kAspi, s)), 0);
  EXPECT_EQ(ch2.error, kChanErrOs);
  // ASPI bound, but its completion event cannot be made.
  platform::ScsiFaultState().aspiMissing = false;
  platform::ScsiFaultState().eventsFail = true;
  ChannelT ch3{};
  EXPECT_EQ(Connect(&ch3, PortFor(Path::kAspi, s)), 0);
  EXPECT_EQ(ch3.error, kChanErrOs);
  EXPECT_EQ(platform::ScsiCounterState().aspiRequests, 0);
}

TEST_F(ChannelTest, SilentDeviceIsEndedByTheHostsStop) {
  for (Path p : kPaths) {
    SCOPED_TRACE(PathName(p));
    auto &s = Install();
    ChannelT ch{};
    ASSERT_EQ(Connect(&ch, PortFor(p, s)), 1);
    ch.Control1(&ch, 1);
    // The device stops answering: ready tests go unanswered, ASPI requests
    // never complete, the link's handshake never comes.
    s.recorder().settings().silent = true;
    platform::ScsiFaultState().silent = true;
    int result;
    {
      devtest::StopLater stop(150);
      result = InFrame([&] { return ChanQuery(&ch, 36); });
    }
    EXPECT_EQ(result, kErrStopped);
    platform::ScsiFaultState().silent = false;
    ScsiCloseAll();
  }
}

// Opening a link synchronises it: a silent interface holds the open until
// the host stops the job.
TEST_F(ChannelTest, SilentLinkHoldsTheOpenUntilStopped) {
  for (Path p : {Path::kParallel, Path::kSerial}) {
    sim::RecorderSettings r;
    r.silent = true;
    auto &s = Install(r);
    PortDescT d{};
    PortSelect(&d, 0, PortFor(p, s));
    ChannelT ch{};
    int result;
    {
      devtest::StopLater stop(100);
      result = InFrame([&] { return ChanConnect(&ch, &d); });
    }
    EXPECT_EQ(result, kErrStopped) << PathName(p);
  }
}

// On NT a card port without its driver ends the job; on Windows 9x the
// card's probe picks the mode, and a fast card in an 8-bit slot is refused.
TEST_F(ChannelTest, CardModesFromDriverAndProbe) {
  auto &s = Install();
  ChannelT ch{};
  EXPECT_EQ(Connect(&ch, 0x0290), kErrCardUnavailable);
  EXPECT_EQ(ch.error, kChanErrOs);
  EXPECT_EQ(Connect(&ch, 0x8290), kErrCardUnavailable);

  struct Case {
    bool nt;
    uint16_t port;
    bool fast, slot16;
    int result;
    uint8_t mode;
  } cases[] = {
      {true, s.CardPortId(), true, true, 1, kCardModeDriver},
      {true, s.LptPortId(), true, true, 1, kCardModeDriver},
      {false, s.CardPortId(), true, true, 1, kCardModeBuffered},
      {false, s.CardPortId(), false, true, 1, kCardModeBytes},
      {false, s.CardPortId(), true, false, kErrCard8BitSlot, kCardMode8Bit},
      {false, s.LptPortId(), true, true, 1, kCardModeBytes},
      // A nibble-0 id with a number of its own: the card at its low 12 bits.
      {false, uint16_t(0x4000 | s.CardPortId()), true, true, 1, kCardModeBuffered},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.port) + (c.nt ? " NT" : " 9x"));
    sim::SimulatorConfig cfg;
    cfg.recorder.outputDir = root_ / "film";
    cfg.card.fast = c.fast;
    cfg.card.slot16 = c.slot16;
    auto &sc = sim::SimulatorInstall(cfg);
    platform::OsSetNt(c.nt);
    const std::string driver = "\\\\.\\ntcv" + ToHex(c.port);
    const int opensBefore = platform::DeviceOpenCount(driver);
    ChannelT k{};
    EXPECT_EQ(Connect(&k, c.port), c.result);
    EXPECT_EQ(k.transferMode, c.mode);
    if (c.result == 1) {
      EXPECT_EQ(ChanQuery(&k, 36), 1002);
      ChanClose(&k);
    }
    if (c.nt) {
      // The driver by the port id in hexadecimal, closed again.
      EXPECT_EQ(platform::DeviceOpenCount(driver) - opensBefore, 1);
      EXPECT_FALSE(platform::DeviceIsOpen(driver));
    }
    (void)sc;
  }
}

// Data writes: chunked behind ready tests, or streamed when the card offers
// it, ended by a pulse before the next command.
TEST_F(ChannelTest, CardDataWritesChunkedOrStreamed) {
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "streamed" : "chunked");
    sim::SimulatorConfig cfg;
    cfg.recorder.outputDir = root_ / "film";
    cfg.card.stream = stream;
    auto &s = sim::SimulatorInstall(cfg);
    platform::OsSetNt(false);
    ChannelT ch{};
    ASSERT_EQ(Connect(&ch, s.CardPortId()), 1);
    ch.Control1(&ch, 1);
    const int syncsBefore = s.card().syncs;
    std::vector<uint8_t> data(10000, 0x5A);
    s.recorder().settings().bufferSize = 1 << 20;
    const uint64_t before = s.recorder().dataBytes();
    const int readyBefore = s.card().receiver().readyTests;
    EXPECT_EQ(ChanWriteBlock(&ch, data.data(), uint16_t(data.size())), 1);
    if (!stream) {
      // Chunks of 4096, 4096 and 1808 bytes, each behind a ready test (and
      // one ready test before the status read that decided).
      const auto &w = s.card().receiver().dataWrites;
      ASSERT_GE(w.size(), 3u);
      EXPECT_EQ(std::vector<uint32_t>(w.end() - 3, w.end()), (std::vector<uint32_t>{4096, 4096, 1808}));
      EXPECT_EQ(s.card().receiver().readyTests - readyBefore, 1 + 3);
    }
    EXPECT_EQ(ch.streaming, stream ? 2 : 1);
    EXPECT_EQ(ChanCommand(&ch, 7, 1), 1);
    EXPECT_EQ(ch.streaming, 0);
    EXPECT_EQ(s.recorder().dataBytes() - before, data.size());
    // A streamed write is ended by a pulse before the command.
    EXPECT_EQ(s.card().syncs - syncsBefore, stream ? 1 : 0);
    ChanClose(&ch);
  }
}

// A fast card that takes its time with each buffer, and a plain port that
// takes no bursts, still carry every byte: the data of a long write and an
// echo come back whole.
TEST_F(ChannelTest, SlowCardsStillCarryEveryByte) {
  std::vector<uint8_t> data(1300);
  std::mt19937 rng(9);
  for (auto &b : data) b = uint8_t(rng());
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain, no bursts" : "fast, busy buffer");
    sim::SimulatorConfig cfg;
    cfg.recorder.outputDir = root_ / "film";
    cfg.card.fast = !plain;
    cfg.card.burst = !plain;
    auto &s = sim::SimulatorInstall(cfg);
    s.card().commitDelay = plain ? 0 : 5;
    platform::OsSetNt(false);
    ChannelT ch{};
    ASSERT_EQ(Connect(&ch, s.CardPortId()), 1);
    EXPECT_EQ(ch.transferMode, plain ? kCardModeBytes : kCardModeBuffered);
    ch.Control1(&ch, 3);
    std::vector<uint8_t> block(4, 0xFF);
    block.insert(block.end(), data.begin(), data.end());
    ChanSendData(&ch, 31, block.data(), uint16_t(block.size()));
    std::vector<uint8_t> back(2054);
    ASSERT_EQ(ChanReadAnswer(&ch, 0, -1, back.data(), int(back.size())), int(data.size()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
    const uint64_t before = s.recorder().dataBytes();
    std::vector<uint8_t> big(40000, 0x33);
    int done = 0;
    EXPECT_EQ(ChanWriteLarge(&ch, big.data(), int(big.size()), &done), 1);
    EXPECT_EQ(ChanQuery(&ch, 36), 1002);  // ends the streamed write
    EXPECT_EQ(s.recorder().dataBytes() - before, big.size());
    if (!plain) {
      EXPECT_GT(s.card().commits, 10);
    }
    ChanClose(&ch);
  }
}

// The register loopback test passes with the test plug on a good card and
// fails with a stuck data line; on NT the driver runs it.
TEST_F(ChannelTest, CardLoopbackTest) {
  struct Case {
    bool nt, plug;
    uint8_t stuckHigh, stuckLow;
    int want;
  } cases[] = {
      {false, true, 0, 0, 1},  {false, true, 0x10, 0, 0}, {false, true, 0, 0x80, 0},
      {false, false, 0, 0, 0}, {true, true, 0, 0, 1},     {true, true, 0, 0x01, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.stuckHigh) + "/" + std::to_string(c.stuckLow) + (c.nt ? " NT" : " 9x"));
    auto &s = Install();
    platform::OsSetNt(c.nt);
    s.card().testPlug = c.plug;
    s.card().stuckHigh = c.stuckHigh;
    s.card().stuckLow = c.stuckLow;
    PortDescT d{};
    PortSelect(&d, 0, s.CardPortId());
    ChannelT ch{};
    // The open without identification, as the diagnostics run it.
    s.card().testPlug = false;
    EXPECT_EQ(InFrame([&] {
                d.open(&ch, &d);
                return 0;
              }),
              0);
    s.card().testPlug = c.plug;
    EXPECT_EQ(CardTest(&ch), c.want);
    if (c.nt) ch.Disconnect(&ch);
  }
}

// Each adapter has its own pass-through handle.
TEST_F(ChannelTest, ChannelsOnTwoAdaptersKeepTheirOwnHandles) {
  sim::RecorderSettings a;
  a.recorderType = 1003;
  auto &s = Install(a);
  sim::RecorderSettings b;
  b.recorderType = 1007;
  sim::FilmRecorder other(b);
  struct Target : platform::ScsiTarget {
    sim::FilmRecorder *r;
    uint8_t Execute(const uint8_t *cdb, int, const uint8_t *out, uint32_t outLen, uint8_t *in, uint32_t inLen,
                    uint32_t *inDone) override {
      return r->Execute(cdb, out, outLen, in, inLen, inDone);
    }
  } t;
  t.r = &other;
  platform::ScsiAttach(2, 1, 20, &t);  // port id 0x1234
  ChannelT c1{}, c2{};
  ASSERT_EQ(Connect(&c1, s.ScsiPortId()), 1);
  ASSERT_EQ(Connect(&c2, 0x1234), 1);
  char n0[16], n2[16];
  EXPECT_TRUE(platform::DeviceIsOpen(platform::ScsiDeviceName(0, n0)));
  EXPECT_TRUE(platform::DeviceIsOpen(platform::ScsiDeviceName(2, n2)));
  EXPECT_STREQ(n2, "\\\\.\\SCSI2:");
  c1.Control1(&c1, 1);
  c2.Control1(&c2, 1);
  EXPECT_EQ(ChanQuery(&c1, 36), 1003);
  EXPECT_EQ(ChanQuery(&c2, 36), 1007);
  ChanClose(&c1);
  EXPECT_FALSE(platform::DeviceIsOpen(n0));
  EXPECT_EQ(ChanQuery(&c2, 36), 1007);
  EXPECT_EQ(c2.error, 0);
  ChanRelease(&c2);
  EXPECT_FALSE(platform::DeviceIsOpen(n2));
}

// The pass-through handle stays cached after the channel; the program's
// recorder detection must still open the adapter and read its unit table.
TEST_F(ChannelTest, AdapterHeldByAChannelStillOpensForDetection) {
  auto &s = Install({});
  ChannelT ch{};
  ASSERT_EQ(Connect(&ch, s.ScsiPortId()), 1);
  char n0[16];
  const platform::Handle h = platform::DeviceOpenShared(platform::ScsiDeviceName(0, n0));
  ASSERT_NE(h, platform::kInvalidHandle);
  uint8_t table[1000] = {};
  uint32_t got = 0;
  ASSERT_TRUE(platform::DeviceIoControl(h, platform::kIoctlScsiGetInquiryData, nullptr, 0, table, sizeof table, &got));
  EXPECT_EQ(table[0], 1);  // one bus
  EXPECT_EQ(table[4], 1);  // one unit on it
  const uint32_t unit = table[8] | table[9] << 8;
  ASSERT_LT(unit + 12 + 16, got);
  EXPECT_EQ(table[unit + 1], 4);  // target id
  EXPECT_EQ(std::string(reinterpret_cast<char *>(table) + unit + 12 + 8, 8), "KESTREL ");
  platform::DeviceClose(h);
  ch.Control1(&ch, 1);
  EXPECT_EQ(ChanQuery(&ch, 36), 1002);
  ChanClose(&ch);
}

TEST_F(ChannelTest, SlowLinkHandshakeStillCarriesEveryByte) {
  for (Path p : {Path::kParallel, Path::kSerial}) {
    sim::SimulatorConfig cfg;
    cfg.recorder.outputDir = root_ / "film";
    cfg.linkDelay = 130;  // longer than a call's time-out: calls return early and are repeated
    auto &s = sim::SimulatorInstall(cfg);
    ChannelT ch{};
    ASSERT_EQ(Connect(&ch, PortFor(p, s)), 1) << PathName(p);
    ch.Control1(&ch, 1);
    EXPECT_EQ(ChanQuery(&ch, 36), 1002);
    EXPECT_EQ(ChanQuery(&ch, 34), 0x1014);
    ChanClose(&ch);
  }
}

// Real devices on SCSI generic nodes come from scsi.ini; what cannot be used
// is reported, and a device that does not answer is a driver failure.
TEST_F(ChannelTest, GenericScsiDevicesFromSettings) {
  {
    std::ofstream ini(root_ / "scsi.ini");
    ini << "[other]\n0.0.1 = /dev/sg0\n[Generic]\n; comment\n0.0.4 = /dev/null\n1.2.3 = " << (root_ / "missing")
        << "\n16.0.0 = /dev/sg1\nrubbish\n";
  }
  std::string err;
  auto entries = platform::ScsiGenericConfig(root_ / "scsi.ini", &err);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].target, 4);
  EXPECT_EQ(entries[0].device, "/dev/null");
  EXPECT_EQ(entries[1].adapter, 1);
  EXPECT_EQ(entries[1].bus, 2);
  EXPECT_NE(err.find("scsi.ini:7:"), std::string::npos);
  EXPECT_NE(err.find("scsi.ini:8:"), std::string::npos);
  err.clear();
  auto targets = platform::ScsiAttachConfigured(&err);
  EXPECT_TRUE(targets.empty());  // /dev/null is no SCSI generic device
  EXPECT_NE(err.find("/dev/null: not a SCSI generic device"), std::string::npos);
  EXPECT_NE(err.find("missing: not a SCSI generic device"), std::string::npos);

  platform::ScsiGenericTarget closed("/dev/null");
  EXPECT_FALSE(closed.IsOpen());
  platform::ScsiAttach(0, 0, 6, &closed);
  ChannelT ch{};
  int rescans = platform::ScsiCounterState().rescans;
  EXPECT_EQ(Connect(&ch, 0x1006), 0);
  EXPECT_EQ(ch.error, kChanErrOs);
  EXPECT_GT(platform::ScsiCounterState().rescans, rescans);
  platform::ScsiAttach(0, 0, 6, nullptr);
}

TEST_F(ChannelTest, TraceLogLevelsAndPathFromSettings) {
  const std::string log = root_ / "scsi-trace.txt";
  {
    std::ofstream ini(root_ / "WIN.INI");
    ini << "[windows]\nTraceLevel=9\n[knInfo]\ntracelevel = 3\nTraceFile=" << log << "\n";
  }
  auto &s = Install();
  platform::OsSetNt(false);
  ChannelT ch{};
  ASSERT_EQ(Connect(&ch, s.ScsiPortId()), 1);
  EXPECT_EQ(TraceLevel, 3);
  EXPECT_EQ(TraceLogPath(), log);
  std::ifstream in(log);
  std::string first;
  std::getline(in, first);
  // "yymmdd hhmmss: Logging level 3 enabled"
  ASSERT_GE(first.size(), 15u);
  EXPECT_EQ(first.substr(13), ": Logging level 3 enabled");
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(first[0])) && first[6] == ' ');
  // A failed ASPI request is traced at level 1 with both status bytes.
  ch.Control1(&ch, 1);
  platform::ScsiFaultState().failures = 1;
  EXPECT_EQ(ChanCommand(&ch, 4, 1), 0);
  {
    std::ifstream all(log);
    std::string text((std::istreambuf_iterator<char>(all)), {});
    EXPECT_NE(text.find(": ASPI returns error code    4\n"), std::string::npos);
    EXPECT_NE(text.find(":   with host adapter status 17\n"), std::string::npos);
    // Level 3: the command blocks are dumped with their sums.
    EXPECT_NE(text.find(": Command, len:     6, cs: "), std::string::npos);
  }
  ch.Reset(&ch);
  ChanClose(&ch);

  std::filesystem::remove(log);
  const uint8_t three[3] = {0x41, 0x00, 0xFF};
  TraceDump("Read   ", three, 3);
  std::ifstream in2(log);
  std::string head, hex;
  std::getline(in2, head);
  std::getline(in2, hex);
  EXPECT_EQ(head.substr(13), ": Read   , len:     3, cs: 00000140");
  EXPECT_EQ(hex, std::string(15, ' ') + "41 00 ff " + std::string(39, ' ') + "A..");

  // Without the settings nothing is written, and the default path lies under
  // the system root.
  std::filesystem::remove(root_ / "WIN.INI");
  std::filesystem::remove(log);
  TraceLogSetup();
  EXPECT_EQ(TraceLevel, 0);
  EXPECT_EQ(TraceLogPath(), root_ / "corvad32.txt");
  TraceLog(1, "nothing %d", 1);
  TraceDump("x", three, 3);
  EXPECT_FALSE(std::filesystem::exists(root_ / "corvad32.txt"));
}

// The settings and the log are files anyone may have put there: a pipe, a
// link to an endless device or a line of megabytes must neither hold the job
// up nor fill the memory; the log is written for its owner alone.  Each case
// runs under a watchdog.
TEST_F(ChannelTest, TraceLogSettingsAndFileThatCouldHoldTheJobUp) {
  const std::string ini = root_ / "WIN.INI", log = root_ / "trace.txt", fifo = root_ / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto setupLevel = [] {
    TraceLogSetup();
    return TraceLevel;
  };
  auto writeIni = [&](const std::string &text) {
    std::filesystem::remove(ini);
    std::ofstream(ini) << text;
  };

  // A line longer than any setting is passed over whole; the lines after it count.
  writeIni("[KNInfo]\nTraceFile=" + root_ / std::string(6000, 'a') + "\n" + std::string(1 << 20, ';') +
           "\nTraceLevel=2\n");
  EXPECT_EQ(
      testsupport::ResultWithin(10, [&] { return setupLevel() * 10 + (TraceLogPath() == root_ / "corvad32.txt"); }),
      std::optional<int>(21));

  // WIN.INI a pipe or a link to an endless device: no settings.
  std::filesystem::remove(ini);
  std::filesystem::create_symlink("/dev/zero", ini);
  EXPECT_EQ(testsupport::ResultWithin(5, setupLevel), std::optional<int>(0)) << "WIN.INI on /dev/zero";
  std::filesystem::remove(ini);
  std::filesystem::create_symlink(fifo, ini);
  EXPECT_EQ(testsupport::ResultWithin(5, setupLevel), std::optional<int>(0)) << "WIN.INI a pipe";

  // The log a pipe: nothing is written and the job goes on.
  writeIni("[KNInfo]\nTraceLevel=1\nTraceFile=" + fifo + "\n");
  EXPECT_EQ(testsupport::ResultWithin(5,
                                      [] {
                                        TraceLogSetup();
                                        TraceLog(1, "into a pipe");
                                        return 7;
                                      }),
            std::optional<int>(7));

  // The log is created for its owner alone.
  writeIni("[KNInfo]\nTraceLevel=1\nTraceFile=" + log + "\n");
  TraceLogSetup();
  const mode_t mask = umask(0);
  TraceLog(1, "first line");
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A link put in the place of the default log passes nothing on to the
  // file it points to, nor makes one there.
  writeIni("[KNInfo]\nTraceLevel=1\n");
  const std::string victim = root_ / "victim", made = root_ / "made through a link";
  std::ofstream(victim) << "another user's file";
  for (const std::string &target : {victim, made}) {
    std::filesystem::remove(root_ / "corvad32.txt");
    std::filesystem::create_symlink(target, root_ / "corvad32.txt");
    TraceLogSetup();
    TraceLog(1, "through a link");
    EXPECT_EQ(testsupport::ReadFile(victim), "another user's file");
    EXPECT_FALSE(std::filesystem::exists(made));
  }
  std::filesystem::remove(ini);
  TraceLogSetup();
}

// scsi.ini: an overlong line is reported and passed over; a pipe is no file.
TEST_F(ChannelTest, GenericScsiSettingsWithOverlongLineOrPipe) {
  const std::string ini = root_ / "scsi.ini";
  std::ofstream(ini) << "[generic]\n0.0.4 = /dev/" << std::string(100000, 'x') << "\n0.0.5 = /dev/null\n";
  std::string err;
  auto entries = platform::ScsiGenericConfig(ini, &err);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].target, 5);
  EXPECT_NE(err.find("scsi.ini:2: line too long"), std::string::npos) << err;
  std::filesystem::remove(ini);
  ASSERT_EQ(mkfifo(ini.c_str(), 0600), 0);
  EXPECT_EQ(testsupport::ResultWithin(5, [&] { return int(platform::ScsiGenericConfig(ini, nullptr).size()); }),
            std::optional<int>(0));
}

}  // namespace
