// The fixture of the host tests that run pages through the engine library's
// exports onto simulated recorders: the library loaded by its path
// (CORVAD32_PATH, which only host tests define), a temporary folder that
// stands for the system root while the test runs, and the recorder's
// settings with its film in that folder.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simulator/simulator.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace testsupport {

class PageHostTest : public ::testing::Test {
 protected:
  PageHostTest() : host_(CORVAD32_PATH) {}
  // A fixture with its own set-up calls this first and stops on a fatal
  // failure.
  void SetUp() override { ASSERT_TRUE(host_.Loaded()) << host_.Error(); }

  // A recorder that writes no pictures; its frames are kept for the test to
  // look at unless keepFrames is false (then only their count, size and
  // set-up are known).
  sim::SimulatorConfig Config(bool keepFrames = true) const {
    sim::SimulatorConfig cfg;
    cfg.recorder.writePng = false;
    cfg.recorder.keepFrames = keepFrames;
    cfg.recorder.outputDir = dir_.File("film");
    return cfg;
  }

  // Writes a file of the test's folder; answers its path.
  std::string Write(const std::string &name, const std::string &bytes) const {
    return testsupport::WriteFile(dir_.File(name), bytes);
  }
  std::string Write(const std::string &name, const std::vector<uint8_t> &bytes) const {
    return testsupport::WriteFile(dir_.File(name), bytes);
  }

  TestHost host_;
  testsupport::TempRoot dir_;  // the system root while the test runs
};

}  // namespace testsupport
