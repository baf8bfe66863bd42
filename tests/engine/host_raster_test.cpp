// The host-raster exposure control as the recorder sees it: the order of the
// pass commands with and without native passes, the empty colour-table
// packet, the recorder-type check by calibration letter, and the resolution
// of the calibration record.
#include <gtest/gtest.h>

#include "raster_fixture.h"
#include "support/kcf_fixture.h"

using namespace rastertest;

namespace {

// The commands of the transcript that select and end passes: "9", "40"
// (a colour table, "40-" when switched off), "8 c" and "q0" for query 0,
// from the start of the exposure (command 5) on.
std::vector<std::string> PassCommands(const std::vector<std::string> &t) {
  std::vector<std::string> out;
  bool started = false;
  for (const std::string &line : t) {
    if (line == "command 5 0") started = true;
    if (!started) continue;
    if (line.rfind("command 9 ", 0) == 0)
      out.push_back("9");
    else if (line == "colour table")
      out.push_back("40");
    else if (line == "colour table off")
      out.push_back("40-");
    else if (line.rfind("command 8 ", 0) == 0)
      out.push_back("8 " + line.substr(10));
    else if (line.rfind("query 0 ", 0) == 0)
      out.push_back("q0");
    else if (line.rfind("pass ", 0) == 0 && line.find("lines") != std::string::npos)
      out.push_back("|");
  }
  return out;
}

class HostRaster : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = std::vector<uint8_t>(18, 0);
    f[2] = 3;
    f[12] = 4;
    f[14] = 2;
    f[16] = 8;
    f[17] = 0x20;
    f.resize(f.size() + 8, 0x30);
    tga_ = root_ / "grey.tga";
    WriteFileBytes(tga_, f.data(), f.size());
  }
  int Run(SimulatedRecorder &sim, std::vector<std::string> more = {}) {
    std::vector<std::string> job = {"-ra", "-rav", "0", "-f", tga_, "-par", sim.Port()};
    job.insert(job.end(), more.begin(), more.end());
    return RunJob(job);
  }
  // A file whose record for directory index 0 carries the type and the
  // resolution word given.
  std::string Kcf(int recorderType, int resolutionIndex) {
    auto w = testsupport::KcfRecordWords(resolutionIndex);
    w[10] = uint16_t(recorderType);
    w[13] = 1;
    w[15] = w[16] = w[17] = 100;
    w[3] = 1366;
    auto file = testsupport::KcfFile("T", {{0, testsupport::KcfRecordBytes(w)}});
    const std::string path = root_ / "t.kcf";
    WriteFileBytes(path, file.data(), file.size());
    return path;
  }
  TempRoot root_;
  std::string tga_;
};

TEST_F(HostRaster, PassCommandsOfANativeRecorder) {
  // No table to send: each selection switches the recorder's table off.
  SimulatedRecorder sim;
  ASSERT_EQ(Run(sim), 0);
  auto cmds = PassCommands(sim.recorder().transcript());
  // The recorder notes a pass ("|") when the next one begins (9) or the
  // exposure ends; nothing is sent at a pass's end, no query 0.
  const std::vector<std::string> want = {"40-", "8 0", "9", "|", "40-", "8 1", "9", "|", "40-", "8 2", "|"};
  EXPECT_EQ(cmds, want);
}

TEST_F(HostRaster, PassCommandsWithTables) {
  // With a gamma every pass has its table packet.
  SimulatedRecorder sim;
  ASSERT_EQ(Run(sim, {"-gamma", "200"}), 0);
  const std::vector<std::string> want = {"40", "8 0", "9", "|", "40", "8 1", "9", "|", "40", "8 2", "|"};
  EXPECT_EQ(PassCommands(sim.recorder().transcript()), want);
}

TEST_F(HostRaster, RecorderTypeByCalibrationLetter) {
  struct Case {
    int recorder, record, resIndex, code;
  } cases[] = {
      {1011, 1002, 0, 0},    // both D
      {1012, 1005, 0, 0},    // both G
      {1002, 1011, 0, 0},    // D either way round
      {1003, 1002, 0, 152},  // E and D
      {1002, 1002, 1, 152},  // a 4K record for a 2K job
  };
  for (const Case &c : cases) {
    sim::RecorderSettings rs;
    rs.recorderType = c.recorder;
    SimulatedRecorder sim(rs);
    EXPECT_EQ(Run(sim, {"-kcf", Kcf(c.record, c.resIndex)}), c.code) << c.recorder << " " << c.record;
  }
}

TEST_F(HostRaster, MinimumExposureTimeNeedsTheColourTableCapability) {
  sim::RecorderSettings rs;
  rs.colourTable = 0;
  SimulatedRecorder sim(rs);
  EXPECT_EQ(Run(sim, {"-expt", "5"}), 144);
  EXPECT_EQ(Run(sim), 0);
}

}  // namespace
