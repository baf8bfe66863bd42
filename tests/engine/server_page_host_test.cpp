// Pages handed to the recorder's own server ("-bklout") through the engine
// library's exports: what the server receives is the job (header fields and
// byte sum, calibration record in file order, primitives), and rasterized,
// it gives the frame the local road exposes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <numeric>

#include "device/kcf_table.h"
#include "support/bkl_fixture.h"
#include "support/kcf_fixture.h"
#include "support/page_fixture.h"
#include "support/test_host.h"

namespace {

using testsupport::EngineSimulator;
using testsupport::HostCall;
using testsupport::TestHost;
using Bytes = std::vector<uint8_t>;

class ServerPage : public ::testing::Test {
 protected:
  ServerPage() : host_(CORVAD32_PATH) {}
  void SetUp() override { ASSERT_TRUE(host_.Loaded()) << host_.Error(); }

  sim::SimulatorConfig Config(bool server) {
    sim::SimulatorConfig cfg;
    cfg.recorder.writePng = false;
    cfg.recorder.keepFrames = true;
    cfg.recorder.outputDir = dir_.File("film");
    if (server) {
      cfg.recorder.personality = sim::Personality::kServer;
      cfg.recorder.serverVersion = "BKL     01.16";
    }
    return cfg;
  }
  int Run(EngineSimulator &s, const std::string &bkl, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-bk", "-f", bkl, "-fr", "-par", s.ScsiPar(), "-umem", "-1024"};
    args.insert(args.end(), more.begin(), more.end());
    return host_.RunJob(args);
  }
  // The frame of a BKL file exposed by the engine onto the simulated recorder.
  sim::Frame Local(const std::string &bkl) {
    EngineSimulator s(Config(false));
    EXPECT_EQ(Run(s, bkl, {"-nc", "1"}), 0);
    EXPECT_EQ(s.Recorder().frames().size(), 1u);
    return s.Recorder().frames().empty() ? sim::Frame{} : s.Recorder().frames()[0];
  }

  TestHost host_;
  testsupport::TempRoot dir_;
  testsupport::TestPage page_ = testsupport::ExposureTestPage();
};

TEST_F(ServerPage, BklJobReachesTheServerWholeAndRastersAsTheLocalRoad) {
  std::vector<uint16_t> w = testsupport::KcfRecordWords(0);
  w[KCFW_RecorderType] = 1002;
  w[KCFW_Height] = 1365;
  w[KCFW_FilmType] = 5;
  for (int c = 0; c < 3; ++c) w[KCFW_FactorR + c] = 100;
  const Bytes kcf = testsupport::KcfRecordBytes(w);
  const Bytes file = testsupport::PageBkl(page_, 1, 2, kcf);
  const std::string bkl = testsupport::WriteFile(dir_.File("page.bkl"), file);
  const auto words = testsupport::BklHeaderWords(file);

  EngineSimulator server(Config(true));
  ASSERT_TRUE(server.Attached());
  ASSERT_EQ(Run(server, bkl, {"-bklout"}), 0);
  const sim::ServerRecord &got = server.Recorder().serverRecord();
  ASSERT_EQ(got.Header().size(), 128u);
  // Copies, resolution, the saved parameters, the calibration size, the
  // content kind with this system's platform, and the block's sum and size.
  for (int i = 0; i < 26; ++i) EXPECT_EQ(got.HeaderWord(i), words[i]) << "word " << i;
  EXPECT_EQ(got.HeaderWord(26), (words[26] & 0xFF) | 0x2000000u);
  EXPECT_EQ(got.HeaderWord(27), 0u);
  EXPECT_EQ(got.HeaderWord(28), 0u);
  EXPECT_EQ(got.HeaderWord(29), 0u);
  EXPECT_EQ(got.HeaderWord(30), words[30]);
  EXPECT_EQ(got.HeaderWord(31), words[31]);
  EXPECT_EQ(got.Calibration(), kcf);
  const Bytes block(file.begin() + 128 + long(kcf.size()), file.end());
  EXPECT_EQ(got.Primitives(), block);
  EXPECT_EQ(std::accumulate(block.begin(), block.end(), uint32_t(0)), got.HeaderWord(30));
  EXPECT_TRUE(server.Recorder().frames().empty());  // the engine rasterized nothing itself

  // What the server holds is a job of its own: rasterized by the engine's
  // band renderer, the very frame of the page exposed locally.
  const std::string received = testsupport::WriteFile(dir_.File("received.bkl"), got.job);
  const sim::Frame mine = Local(bkl), theirs = Local(received);
  ASSERT_EQ(mine.width, 2048);
  ASSERT_EQ(theirs.width, mine.width);
  ASSERT_EQ(theirs.height, mine.height);
  EXPECT_EQ(theirs.rgb, mine.rgb);
  EXPECT_EQ(theirs.crc, mine.crc);
}

TEST_F(ServerPage, PrimitivesReadIntoMemoryGoFromThereWithTheirSum) {
  // With a dump asked for, the BKL page's list is read into memory (host
  // order) and sent from there.
  const Bytes file = testsupport::PageBkl(page_, 1);
  const std::string bkl = testsupport::WriteFile(dir_.File("page.bkl"), file);
  EngineSimulator server(Config(true));
  ASSERT_EQ(Run(server, bkl, {"-bklout", "-psumm"}), 0);
  const sim::ServerRecord &got = server.Recorder().serverRecord();
  const Bytes prims = got.Primitives();
  ASSERT_EQ(prims.size(), file.size() - 128);
  EXPECT_EQ(std::accumulate(prims.begin(), prims.end(), uint32_t(0)), got.HeaderWord(30));
  // The swap of 16-bit fields keeps the byte sum of the file's block.
  EXPECT_EQ(got.HeaderWord(30), testsupport::BklHeaderWords(file)[30]);
}

TEST_F(ServerPage, ObsoleteServerFirmwareEndsTheJob) {
  const std::string bkl = testsupport::WriteFile(dir_.File("page.bkl"), testsupport::PageBkl(page_, 1));
  sim::SimulatorConfig cfg = Config(true);
  cfg.recorder.firmware = "04.10";
  EngineSimulator server(cfg);
  EXPECT_EQ(Run(server, bkl, {"-bklout"}), 0xC047);
  EXPECT_TRUE(server.Recorder().serverRecord().phases.empty());
}

}  // namespace
