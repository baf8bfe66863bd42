// The link interface's boot loader driven by hand at its registers, as its
// layout is written down in link_port.h: reset and start, the three boot
// blocks with their checks, the type and level answers, the program image,
// and the way back to the job protocol.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/port_io.h"
#include "sim_fixture.h"
#include "simulator/link_port.h"
#include "simulator/simulator.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A boot block's bytes as they go over the wire: 0xB0 + n, filler, the
// 16-bit sum of what came before.
Bytes BootBlock(int n, uint8_t fill = 0x5A) {
  const int length = sim::LinkPort::kBootLength[n - 1];
  Bytes b(size_t(length), fill);
  b[0] = uint8_t(0xB0 + n);
  uint16_t sum = 0;
  for (int i = 0; i < length - 2; ++i) sum = uint16_t(sum + b[size_t(i)]);
  b[size_t(length - 2)] = uint8_t(sum);
  b[size_t(length - 1)] = uint8_t(sum >> 8);
  return b;
}

// A program image of n code bytes.
Bytes Image(uint32_t n, int sumDelta = 0) {
  Bytes b = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
  uint16_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    b.push_back(uint8_t(i * 7 + 1));
    sum = uint16_t(sum + b.back());
  }
  sum = uint16_t(sum + sumDelta);
  b.push_back(uint8_t(sum));
  b.push_back(uint8_t(sum >> 8));
  return b;
}

class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    r_.settings().writePng = false;
    platform::PortAttach(0x378, 4, &link_);
  }
  void TearDown() override { platform::PortAttach(0x378, 4, nullptr); }

  uint8_t Handshake() { return platform::PortIn8(0x37B); }
  void Reset(int pulses = sim::LinkPort::kResetPulses) {
    platform::PortOut8(0x378, 0x95);
    for (int i = 0; i < pulses; ++i) platform::PortOut8(0x37B, 0x87);
  }
  // Reset, start, and the host's answer to the raised bit 0.
  void Start() {
    Reset();
    ASSERT_EQ(Handshake(), 0);
    platform::PortOut8(0x378, 0x95);
    platform::PortOut8(0x37B, 0x47);
    int reads = 0;
    while (!(Handshake() & 1)) ASSERT_LT(++reads, 100);
    platform::PortOut8(0x37B, 0);
    phase_ = 0;
  }
  // Sends bytes as the host does: each when bit 0 equals the host's phase.
  // False when the loader stopped taking them.
  bool Send(const Bytes &b) {
    for (uint8_t v : b) {
      int reads = 0;
      while ((Handshake() & 1) != phase_)
        if (++reads > 1000) return false;
      platform::PortOut8(0x37B, v);
      phase_ ^= 1;
    }
    int reads = 0;
    while ((Handshake() & 1) != phase_)
      if (++reads > 1000) return false;
    return true;
  }
  void Synchronise() {
    platform::PortOut8(0x378, 0xA5);
    platform::PortOut8(0x37A, 0x0D);
    platform::PortOut8(0x37A, 0x0C);
  }
  bool Error() { return (Handshake() & 2) != 0; }

  sim::FilmRecorder r_;
  sim::LinkPort link_{&r_, false, 0x378};
  uint8_t phase_ = 0;
};

TEST_F(Loader, BlocksGiveTypeAndLevelsAndAGoodImageStartsTheProgram) {
  link_.loader = {};
  link_.loader.needsProgram = true;
  link_.loader.type = 2;
  link_.loader.levelA = 5;
  link_.loader.levelB = 3;
  // Without a program the interface takes no job: its status is never idle.
  EXPECT_EQ(platform::PortIn8(0x379), 0x00);
  Start();
  EXPECT_EQ(link_.resets, 1);
  ASSERT_TRUE(Send(BootBlock(1)));
  EXPECT_FALSE(Error());
  EXPECT_EQ(Handshake() & 0xF0, 0);
  ASSERT_TRUE(Send(BootBlock(2)));
  EXPECT_EQ(Handshake() >> 4, 2);
  ASSERT_TRUE(Send(BootBlock(3)));
  EXPECT_EQ(Handshake() >> 5, 5);
  EXPECT_EQ((Handshake() >> 2 & 7) + 1, 3);
  ASSERT_TRUE(Send(Image(5000)));
  EXPECT_FALSE(Error());
  EXPECT_FALSE(link_.programLoaded());  // it starts with the host's synchronisation
  Synchronise();
  EXPECT_TRUE(link_.programLoaded());
  EXPECT_FALSE(link_.loading());
  EXPECT_EQ(link_.programsLoaded, 1);
  // The job protocol: idle status, and a ready test block is taken.
  EXPECT_EQ(platform::PortIn8(0x379), 0x80);
  phase_ = 0;
  for (uint8_t b : {0x00, 0, 0, 0, 0, 0}) {
    ASSERT_EQ(Handshake() >> 7, phase_);
    platform::PortOut8(0x37B, b);
    phase_ ^= 1;
  }
  EXPECT_EQ(link_.bytesIn(), 6u);
}

TEST_F(Loader, EveryFaultOfTheLoadShowsTheErrorBit) {
  struct Case {
    const char *what;
    std::vector<Bytes> parts;
    int errorAfterBlock = 0;
    long errorAtProgramByte = -1;
    uint32_t memory = 4u << 20;
  } cases[] = {
      {"a block with the wrong marker", {BootBlock(2)}},
      {"a block with a wrong sum", {[] {
         Bytes b = BootBlock(1);
         b[40] ^= 1;
         return b;
       }()}},
      {"a short first block, the next one behind it",
       {[] {
          Bytes b = BootBlock(1);
          b.pop_back();
          return b;
        }(),
        BootBlock(2)}},
      {"an error injected after block 2", {BootBlock(1), BootBlock(2)}, 2},
      {"an image with a wrong sum", {BootBlock(1), BootBlock(2), BootBlock(3), Image(100, 1)}},
      {"an image of no code", {BootBlock(1), BootBlock(2), BootBlock(3), Image(0)}},
      {"an image longer than the memory", {BootBlock(1), BootBlock(2), BootBlock(3), Image(300)}, 0, -1, 200},
      {"a byte behind the image", {BootBlock(1), BootBlock(2), BootBlock(3), Image(100), Bytes{0}}},
      {"an error injected in the image", {BootBlock(1), BootBlock(2), BootBlock(3), Image(100)}, 0, 50},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    link_.loader = {};
    link_.loader.needsProgram = true;
    link_.loader.errorAfterBlock = c.errorAfterBlock;
    link_.loader.errorAtProgramByte = c.errorAtProgramByte;
    r_.settings().memory = c.memory;
    Start();
    EXPECT_FALSE(Error());
    // The loader goes on taking bytes after an error, so the host sees it.
    for (const Bytes &p : c.parts) ASSERT_TRUE(Send(p));
    EXPECT_TRUE(Error());
    Synchronise();
    EXPECT_FALSE(link_.programLoaded());
    EXPECT_EQ(platform::PortIn8(0x379), 0x00);  // silent to jobs
  }
  // A reset clears the error; a good load follows.
  r_.settings().memory = 4u << 20;
  link_.loader = {};
  Start();
  for (const Bytes &p : {BootBlock(1), BootBlock(2), BootBlock(3), Image(10)}) ASSERT_TRUE(Send(p));
  EXPECT_FALSE(Error());
  Synchronise();
  EXPECT_TRUE(link_.programLoaded());
}

TEST_F(Loader, ResetStartAndStallFaults) {
  // Too few pulses: no reset, the handshake keeps the job protocol's layout.
  link_.loader = {};
  Reset(sim::LinkPort::kResetPulses - 1);
  EXPECT_EQ(link_.resets, 0);
  // Held in reset, reading what the fault says.
  link_.loader.resetReads = 0x01;
  Reset();
  EXPECT_EQ(link_.resets, 1);
  EXPECT_EQ(Handshake(), 0x01);
  // A loader that never starts keeps bit 0 down.
  link_.loader = {};
  link_.loader.startPolls = -1;
  Reset();
  platform::PortOut8(0x378, 0x95);
  platform::PortOut8(0x37B, 0x47);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(Handshake() & 1, 0);
  // A stall: the loader swallows the byte after its tenth and takes no more.
  link_.loader = {};
  link_.loader.stallAfterBytes = 10;
  Start();
  EXPECT_FALSE(Send(BootBlock(1)));
  // A slow loader: the phase and the error bit come `delay` reads late.
  link_.loader = {};
  link_.delay = 20;
  Start();
  const Bytes one = BootBlock(1);
  platform::PortOut8(0x37B, one[0]);
  phase_ ^= 1;
  for (int i = 0; i < 20; ++i) ASSERT_NE(Handshake() & 1, phase_) << i;
  EXPECT_EQ(Handshake() & 1, phase_);
  link_.delay = 0;
}

TEST_F(Loader, ASilentRecorderIgnoresTheReset) {
  r_.settings().silent = true;
  Reset();
  EXPECT_EQ(link_.resets, 0);
  EXPECT_NE(Handshake(), 0);
}

// The settings file sets the loader's answers.
TEST(LoaderSettings, ComeFromTheSettingsFile) {
  simtest::TempRoot root;
  const std::string text = "[link]\nneeds_program = 1\ninterface_type = 2\nlevel_a = 4\nlevel_b = 6\n";
  ASSERT_TRUE(simtest::WriteFileBytes(sim::ConfigPath(), text.data(), text.size()));
  sim::SimulatorConfig cfg;
  std::string error;
  ASSERT_TRUE(sim::LoadConfig(sim::ConfigPath(), &cfg, &error));
  EXPECT_EQ(error, "");
  EXPECT_TRUE(cfg.linkLoader.needsProgram);
  EXPECT_EQ(cfg.linkLoader.type, 2);
  EXPECT_EQ(cfg.linkLoader.levelA, 4);
  EXPECT_EQ(cfg.linkLoader.levelB, 6);
  sim::Simulator s(cfg);
  EXPECT_TRUE(s.parallel().loader.needsProgram);
  EXPECT_EQ(s.serial().loader.levelB, 6);
  // Level B counts from 1.
  const std::string bad = "[link]\nlevel_b = 0\n";
  ASSERT_TRUE(simtest::WriteFileBytes(sim::ConfigPath(), bad.data(), bad.size()));
  sim::SimulatorConfig again;
  error.clear();
  ASSERT_TRUE(sim::LoadConfig(sim::ConfigPath(), &again, &error));
  EXPECT_NE(error.find("bad value for link.level_b"), std::string::npos) << error;
  EXPECT_EQ(again.linkLoader.levelB, 8);
}

}  // namespace
