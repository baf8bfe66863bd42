// The engine library seen from a host: loaded by its path, tick counter
// stored, callbacks registered, jobs run with argument vectors.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "support/test_host.h"

namespace {

using testsupport::TestHost;

class Exports : public ::testing::Test {
 protected:
  Exports() : host_(CORVAD32_PATH) {}
  void SetUp() override { ASSERT_TRUE(host_.Loaded()) << host_.Error(); }
  TestHost host_;
  testsupport::TempDir dir_;
};

TEST_F(Exports, ArgumentVectorResults) {
  std::string missing = dir_.File("missing.bkl");
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {{}, 28},                                  // no input kind
      {{"-pi", "-debug", "-f", "page.kl"}, 28},  // accepted flags are no input kind
      {{"-umem", "-4096", "-r"}, 28},
      {{"-bk", "-kl", "-f", missing}, 11},  // BKL wins: its file is opened first
      {{"-bk", "-f", missing, "-umem", "-64"}, 11},
      {{"-umem", "-2097152", "-kl", "-f", "x"}, 0x8001},  // an arena the engine cannot hold
  };
  for (const Case &c : cases) {
    EXPECT_EQ(host_.RunJob(c.args), c.code) << (c.args.empty() ? "" : c.args[0]);
  }
  // A BKL file that cannot be opened does not leave anything open: many
  // failed jobs in a row keep getting the same answer.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(host_.RunJob({"-bk", "-f", missing}), 11);
}

TEST_F(Exports, GetKCFInfoRaisesNothing) {
  char title[48];
  std::memset(title, 'x', sizeof title);
  uint16_t mask = 0xFFFF;
  EXPECT_EQ(host_.GetKCFInfo(dir_.File("none.kcf").c_str(), title, &mask), 0);
  EXPECT_EQ(mask, 0);
  std::string garbage = dir_.File("garbage.kcf");
  std::ofstream(garbage) << "not a calibration table";
  EXPECT_EQ(host_.GetKCFInfo(garbage.c_str(), title, &mask), 0);
  EXPECT_EQ(host_.GetKCFInfo(nullptr, title, &mask), 0);
  // The engine is still usable afterwards.
  EXPECT_EQ(host_.RunJob({}), 28);
}

TEST_F(Exports, TickerAdvances) {
  uint32_t before = host_.Tick();
  host_.AdvanceTick(3);
  EXPECT_EQ(host_.Tick(), before + 3);
  host_.StartTicker();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (host_.Tick() < before + 5 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  host_.StopTicker();
  EXPECT_GE(host_.Tick(), before + 5);
}

}  // namespace
