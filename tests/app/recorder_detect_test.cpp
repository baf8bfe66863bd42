// Film-recorder detection against the simulated recorder on the SCSI host
// stand-ins, and the direct-port probe against a scripted engine.
#include "recorder_detect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine_api.h"
#include "platform/default_hardware.h"
#include "platform/io_device.h"
#include "platform/port_io.h"
#include "platform/scsi_host.h"
#include "simulator/simulator.h"
#include "support/temp_dir.h"

namespace {

// Reduces a port list to its names in order, so one comparison checks the count, the order and the
// text together.
std::vector<std::string> Names(const std::vector<CPortAddress> &ports) {
  std::vector<std::string> n;
  for (const auto &p : ports) n.push_back(p.m_strName);
  return n;
}

// Gives each test a newly installed simulated recorder. The fault flags and counters are global
// platform state that the tests set but don't put back, so isolation rests on the resets in SetUp
// and TearDown.
class ScsiDetectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SuppressDefaultHardware();
    platform::ScsiReset();
    platform::PortDetachAll();
    sim::SimulatorConfig cfg;
    cfg.recorder.writePng = false;
    cfg.recorder.outputDir = root_ / "film";
    sim_ = &sim::SimulatorInstall(cfg);
  }
  void TearDown() override {
    sim::SimulatorUninstall();
    platform::ScsiReset();
  }
  testsupport::TempRoot root_;
  // Not owned here: it points at the simulator that SimulatorInstall returned, and must not be
  // used after SimulatorUninstall.
  sim::Simulator *sim_ = nullptr;
};

constexpr char kSimulatedName[] = "SCSI 0, bus 0, ID 4, KESTREL KFPRO 04.1";

TEST_F(ScsiDetectTest, NtAndAspiFindTheSimulatedRecorder) {
  std::vector<CPortAddress> nt, aspi;
  DetectNtScsi(&nt);
  // ASSERT rather than EXPECT, since indexing nt[0] on an empty list would be undefined.
  ASSERT_EQ(nt.size(), 1u);
  EXPECT_EQ(nt[0].m_strName, kSimulatedName);
  EXPECT_EQ(nt[0].m_nPort, sim_->ScsiPortId());
  EXPECT_GE(platform::ScsiCounterState().rescans, 1);

  // The return value is a message code, not a count: 0 comes back although one recorder is found.
  EXPECT_EQ(DetectAspiScsi(&aspi), 0);
  ASSERT_EQ(aspi.size(), 1u);
  EXPECT_EQ(aspi[0].m_strName, kSimulatedName);
  EXPECT_EQ(aspi[0].m_nPort, sim_->ScsiPortId());
  // Detection has to close the adapter again; a leaked handle would show up here.
  EXPECT_FALSE(platform::DeviceIsOpen("\\\\.\\SCSI0:"));
}

TEST_F(ScsiDetectTest, AdapterHeldByTheEngineStaysVisible) {
  // The engine keeps its pass-through handle for the process.
  const platform::Handle engine = platform::DeviceOpenShared("\\\\.\\SCSI0:");
  ASSERT_NE(engine, platform::kInvalidHandle);
  std::vector<CPortAddress> nt;
  DetectNtScsi(&nt);
  EXPECT_EQ(Names(nt), std::vector<std::string>{kSimulatedName});
  // An exclusive user still keeps every other open out.
  EXPECT_EQ(platform::DeviceOpen("\\\\.\\SCSI0:"), platform::kInvalidHandle);
  // The engine's handle must go first, because an exclusive open fails while any other handle is
  // held, as just checked.
  platform::DeviceClose(engine);
  const platform::Handle exclusive = platform::DeviceOpen("\\\\.\\SCSI0:");
  ASSERT_NE(exclusive, platform::kInvalidHandle);
  EXPECT_EQ(platform::DeviceOpenShared("\\\\.\\SCSI0:"), platform::kInvalidHandle);
  platform::DeviceClose(exclusive);
}

TEST_F(ScsiDetectTest, MissingAspiGivesItsMessage) {
  platform::ScsiFaultState().aspiMissing = true;
  std::vector<CPortAddress> found;
  EXPECT_EQ(DetectAspiScsi(&found), kMsgAspiMissing);
  EXPECT_TRUE(found.empty());
}

TEST_F(ScsiDetectTest, SilentAspiRequestsEndAtTheTimeOut) {
  platform::ScsiFaultState().silent = true;
  std::vector<CPortAddress> found;
  EXPECT_EQ(DetectAspiScsi(&found, 20), 0);
  EXPECT_TRUE(found.empty());
  // A request that times out does not stop the scan: all seven are still issued, and the result is
  // an empty list with code 0, not a message.
  EXPECT_EQ(platform::ScsiCounterState().aspiRequests, 7);
}

TEST_F(ScsiDetectTest, DeviceReadsAreNotTakenForInquiries) {
  // A pending answer is read by the engine's blocks, even one asking 100 bytes.
  const uint8_t query[6] = {0x0A, 0, 0, 0, 5, 0x00};
  const uint8_t item[5] = {31, 0, 0, 0, 36};  // query 36: recorder type
  uint32_t done = 0;
  ASSERT_EQ(sim_->Execute(query, 6, item, 5, nullptr, 0, &done), 0);
  uint8_t in[100] = {};
  // Opcode 0x12 is also the standard SCSI inquiry, with the wanted length in byte 4. The block
  // alone is therefore ambiguous, and the simulator decides by whether an answer is pending.
  const uint8_t read[6] = {0x12, 0, 0, 0, 100, 0};
  ASSERT_EQ(sim_->Execute(read, 6, nullptr, 0, in, sizeof in, &done), 0);
  EXPECT_EQ(in[0], 0);
  EXPECT_EQ(in[4], 4);  // four answer bytes: the type
  // The value follows the five leading bytes, high byte first: 0, 0, 3, 234 gives 3 * 256 + 234 =
  // 1002.
  EXPECT_EQ(in[5] << 24 | in[6] << 16 | in[7] << 8 | in[8], 1002);
  // The same block with nothing pending is the standard inquiry.
  std::memset(in, 0, sizeof in);
  ASSERT_EQ(sim_->Execute(read, 6, nullptr, 0, in, sizeof in, &done), 0);
  EXPECT_EQ(done, 36u);
  // The vendor field is eight bytes wide, so the seven-letter name carries one blank.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(in) + 8, 8), "KESTREL ");
  // The engine's empty-answer peek stays a device read.
  const uint8_t peek[6] = {0x12, 0, 0, 0, 5, 0};
  // Filled with a non-zero pattern so that the zeros checked below must have been written by this
  // call.
  std::memset(in, 0xEE, sizeof in);
  ASSERT_EQ(sim_->Execute(peek, 6, nullptr, 0, in, sizeof in, &done), 0);
  EXPECT_EQ(in[0], 0);
  EXPECT_EQ(in[4], 0);
}

// A device with a crafted inquiry answer.
class InquiryTarget : public platform::ScsiTarget {
 public:
  explicit InquiryTarget(std::string vendorAndMore) : text_(std::move(vendorAndMore)) {}
  uint8_t Execute(const uint8_t *cdb, int, const uint8_t *, uint32_t, uint8_t *in, uint32_t inLen,
                  uint32_t *inDone) override {
    // Only an inquiry with a buffer is answered; on any other block *inDone is left untouched.
    if (cdb[0] != 0x12 || !in) return platform::kScsiCheckCondition;
    uint8_t answer[36];
    // Blanks first, then zeros over the eight header bytes. The other order would turn the header
    // into blanks, while this one leaves short text blank-padded up to byte 35.
    std::memset(answer, ' ', 36);
    std::memset(answer, 0, 8);
    std::memcpy(answer + 8, text_.data(), std::min<size_t>(28, text_.size()));
    *inDone = std::min<uint32_t>(36, inLen);
    std::memcpy(in, answer, *inDone);
    return platform::kScsiGood;
  }

 private:
  std::string text_;
};

TEST_F(ScsiDetectTest, VendorComparedOverSevenCharactersOnEveryBus) {
  // "KESTRELX" matches in its first seven characters. "KESTRE" has only six, so the padding blank
  // becomes the seventh and the comparison fails.
  InquiryTarget eighth("KESTRELX MODEL"), other("ACME    DT-40"), shortName("KESTRE");
  platform::ScsiAttach(0, 1, 2, &eighth);
  platform::ScsiAttach(0, 0, 5, &other);
  platform::ScsiAttach(1, 0, 3, &shortName);
  std::vector<CPortAddress> nt;
  DetectNtScsi(&nt);
  // The inquiry text is 14 characters followed by 14 padding blanks, of which the name keeps a
  // single one at its end.
  EXPECT_EQ(Names(nt), (std::vector<std::string>{kSimulatedName, "SCSI 0, bus 1, ID 2, KESTRELX MODEL "}));
  std::vector<CPortAddress> aspi;
  EXPECT_EQ(DetectAspiScsi(&aspi), 0);
  // ASPI asks bus 0 only.
  EXPECT_EQ(Names(aspi), std::vector<std::string>{kSimulatedName});
}

// An adapter whose inquiry table is damaged.
class DamagedAdapter : public platform::IoDevice {
 public:
  std::vector<uint8_t> table;
  bool IoControl(uint32_t code, void *, uint32_t, void *out, uint32_t outLen, uint32_t *returned, uint32_t *) override {
    *returned = 0;
    // Other control codes succeed with no data, so nothing but the inquiry table can affect the
    // result.
    if (code != platform::kIoctlScsiGetInquiryData) return true;
    const uint32_t n = std::min<uint32_t>(outLen, table.size());
    std::memcpy(out, table.data(), n);
    *returned = n;
    return true;
  }
};

// Builds a zeroed table of the given size and writes each value at its offset, low byte first: {4,
// 200} puts C8 00 00 00 at bytes 4 to 7. Bytes that would fall past the end are dropped, which
// allows truncated tables.
std::vector<uint8_t> Table(std::initializer_list<std::pair<uint32_t, uint32_t>> patches, size_t size) {
  std::vector<uint8_t> t(size, 0);
  for (auto [at, v] : patches)
    for (int i = 0; i < 4 && at + i < size; ++i) t[at + i] = static_cast<uint8_t>(v >> (8 * i));
  return t;
}

TEST(InquiryTable, DamageEndsTheWalkWithoutHarm) {
  platform::SuppressDefaultHardware();
  platform::ScsiReset();
  DamagedAdapter adapter;
  platform::DeviceRegister("\\\\.\\SCSI0:", &adapter);
  struct Case {
    const char *what;
    std::vector<uint8_t> table;
    size_t expected;
  };
  // Header: 1 bus, units 200, first record at 12.  Record at 12: bus 0,
  // target 1, length 36, next as patched; vendor "KESTREL" at 12 + 12 + 8.
  auto withRecord = [](uint32_t next, uint32_t length, size_t size, uint32_t busAndTarget = 0x0100) {
    auto t = Table({{0, 1}, {4, 200}, {8, 12}, {12, busAndTarget}, {16, length}, {20, next}}, size);
    // The copy is limited to the room after byte 32: all seven letters at size 48, none at size
    // 30.
    std::memcpy(t.data() + 32, "KESTREL", std::min<size_t>(7, size > 32 ? size - 32 : 0));
    return t;
  };
  // A bad link or length does not discard a record already read, hence 1 in the first four cases.
  // In the last three, the low byte is the bus and the next one the target: 0x1F07 is bus 7,
  // target 31, and 0x2000 is bus 0, target 32.
  const std::vector<Case> cases = {
      {"record points at itself", withRecord(12, 36, 48), 1},
      {"record points backwards", withRecord(4, 36, 48), 1},
      {"next record beyond the answer", withRecord(5000, 36, 48), 1},
      {"length beyond the answer", withRecord(0, 0x7FFFFFFF, 48), 1},
      {"first record beyond the answer", Table({{0, 1}, {4, 3}, {8, 900}}, 16), 0},
      {"255 buses in 16 bytes", Table({{0, 255}}, 16), 0},
      {"vendor cut off", withRecord(0, 36, 30), 0},
      // A port id holds buses 0-7 and targets 0-31.
      {"bus 7, target 31", withRecord(0, 36, 48, 0x1F07), 1},
      {"bus 8", withRecord(0, 36, 48, 0x0108), 0},
      {"target 32", withRecord(0, 36, 48, 0x2000), 0},
  };
  for (const auto &c : cases) {
    adapter.table = c.table;
    std::vector<CPortAddress> found;
    DetectNtScsi(&found);
    EXPECT_EQ(found.size(), c.expected) << c.what;
  }
  // The adapter is a local registered by address, so it has to be taken out before it goes out of
  // scope.
  platform::DeviceRegister("\\\\.\\SCSI0:", nullptr);
  platform::ScsiReset();
}

// ---------------------------------------------------------------------------
// Direct ports.

struct ScriptedEngine {
  std::map<uint16_t, int> answers;  // port id -> answer; others -1
  std::vector<std::vector<std::string>> calls;
  std::vector<std::string> events;
};
// The callbacks in Scripted capture nothing and reach their script and log through this global. A
// test that uses it assigns {} first, or it would see the previous test's calls.
ScriptedEngine g_engine;

EngineApi Scripted() {
  EngineApi e;
  e.setTimeout = [](int ticks) { g_engine.events.push_back("timeout " + std::to_string(ticks)); };
  e.setAbortState = [](int s) { g_engine.events.push_back("abort " + std::to_string(s)); };
  e.getCorvadCapa = [](void *, int argc, char **argv) {
    g_engine.events.push_back("probe");
    // Copies the arguments into strings, so the log stays valid once the caller's argv is gone.
    g_engine.calls.emplace_back(argv, argv + argc);
    // The fourth argument is the port id in decimal text: "632" looks up 0x0278.
    auto it = g_engine.answers.find(static_cast<uint16_t>(std::stoi(argv[3])));
    return it == g_engine.answers.end() ? -1 : it->second;
  };
  return e;
}

TEST(DirectProbe, AnswersAreToldFromEngineErrors) {
  // The pairs sit close to the borders: 200 is refused but 201 accepted, and 32768 is accepted but
  // 0x8006 refused. 0x10006 has the same low digit and still counts as a recorder.
  const std::vector<std::pair<int, bool>> cases = {
      {-1, false},     {0, false},    {99, false},   {200, false},    {201, true},     {512, true},
      {4096, true},    {7005, false}, {7168, true},  {0x2003, false}, {0x4012, false}, {0x8006, false},
      {0x80A0, false}, {32768, true}, {49152, true}, {65536, true},   {0x10006, true},
  };
  for (auto [answer, recorder] : cases) EXPECT_EQ(ProbeAnswerIsRecorder(answer), recorder) << answer;
}

TEST(DirectProbe, AutodetectProbesTheFivePortsInTableOrder) {
  g_engine = {};
  // Three ports answer, but 0x8006 is an engine error, so only the third and fifth ports are
  // listed. A hit does not end the scan.
  g_engine.answers = {{0x0278, 4096}, {0x0358, 0x8006}, {0x0258, 32768}};
  std::vector<CPortAddress> found;
  ProbeDirectPorts(Scripted(), kPortCorvad, 0, false, &found);
  ASSERT_EQ(g_engine.calls.size(), 5u);
  const std::vector<std::string> ids = {"956", "888", "632", "856", "600"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(g_engine.calls[i], (std::vector<std::string>{"4", "3", "1", ids[i]}));
  EXPECT_EQ(Names(found), (std::vector<std::string>{"KNP3", "KNP5"}));
  EXPECT_EQ(found[0].m_nPort, 0x0278);
  // The abort state is set just before the probe and cleared right after it; the shared event log
  // is what proves this order.
  const std::vector<std::string> oneProbe = {"timeout 54", "abort 1", "probe", "abort 0"};
  EXPECT_EQ(std::vector<std::string>(g_engine.events.begin(), g_engine.events.begin() + 4), oneProbe);
}

TEST(DirectProbe, IuoModeListsEveryPortAndOneMethodProbesOne) {
  g_engine = {};
  std::vector<CPortAddress> found;
  std::vector<uint16_t> downloads;
  ProbeDirectPorts(Scripted(), kPortCorvadII, 0, true, &found, [&](const DirectPort &p) { downloads.push_back(p.id); });
  // No answers are scripted, so a probe would yield -1 for any port; the true flag lists all five
  // regardless, and the callback runs once per port in the same order.
  EXPECT_EQ(Names(found), (std::vector<std::string>{"[IUO] P1", "[IUO] P2", "[IUO] P3", "[IUO] COM1", "[IUO] COM2"}));
  EXPECT_EQ(downloads, (std::vector<uint16_t>{0x23BC, 0x2378, 0x2278, 0x33F8, 0x32F8}));

  g_engine = {};
  g_engine.answers = {{0x8278, 2048}};
  found.clear();
  // Methods count from 1, with 0 meaning autodetect, so 3 picks the third port. Its id 0x8278
  // differs from the 0x0278 used for kPortCorvad only in the top digit.
  ProbeDirectPorts(Scripted(), kPortStandardParallel, 3, false, &found);
  ASSERT_EQ(g_engine.calls.size(), 1u);
  EXPECT_EQ(Names(found), std::vector<std::string>{"P3"});
  EXPECT_EQ(found[0].m_nPort, 0x8278);
  // No direct ports behind the SCSI kinds; a method out of range probes nothing.
  ProbeDirectPorts(Scripted(), 2, 0, false, &found);
  ProbeDirectPorts(Scripted(), kPortCorvad, 6, false, &found);
  // Still the single call from the probe of P3, so neither of the last two calls reached the
  // engine.
  EXPECT_EQ(g_engine.calls.size(), 1u);
}

}  // namespace
