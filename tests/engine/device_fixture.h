// Helpers of the device channel tests: those of the simulator's tests (a
// temporary system root, running the independent tools), the engine's error
// frame and stop, and a SCSI target that records what it is sent.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../simulator/sim_fixture.h"
#include "core/host_interface.h"
#include "device/scsi_transport.h"
#include "platform/os_personality.h"
#include "platform/port_io.h"
#include "platform/scsi_host.h"
#include "simulator/simulator.h"

namespace devtest {

using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::TempRoot;
using testsupport::WriteFileBytes;

// Runs body inside an engine error frame with the abort state "running";
// answers body's result or the code of the fatal error that ended it.
inline int InFrame(const std::function<int()> &body) {
  AbortState.store(kAbortRunning);
  int r = ErrorFrame([&] { return body(); });
  AbortState.store(kAbortRunning);
  return r;
}

// Sets the abort state to "stop" after a delay, from another thread, as the
// host does when the user stops a queue.
class StopLater {
 public:
  explicit StopLater(int ms)
      : t_([ms] {
          std::this_thread::sleep_for(std::chrono::milliseconds(ms));
          AbortState.store(kAbortStop);
        }) {}
  ~StopLater() { t_.join(); }

 private:
  std::thread t_;
};

// A SCSI target that records every block and answers from a script.
struct Recorded {
  uint8_t cdb[6];
  std::vector<uint8_t> data;
};
class RecordingTarget : public platform::ScsiTarget {
 public:
  std::vector<Recorded> blocks;
  std::vector<uint8_t> ident;         // mode 1 answer
  std::vector<uint8_t> answer;        // mode 0 answer data
  std::vector<uint32_t> freeReports;  // mode 2 answers, one per read (last repeats)
  size_t freeAt = 0;

  uint8_t Execute(const uint8_t *cdb, int, const uint8_t *out, uint32_t outLen, uint8_t *in, uint32_t inLen,
                  uint32_t *inDone) override {
    Recorded r;
    std::memcpy(r.cdb, cdb, 6);
    if (out) r.data.assign(out, out + outLen);
    blocks.push_back(r);
    if (cdb[0] != 0x12) return 0;
    const int mode = cdb[5] >> 6;
    std::vector<uint8_t> data;
    if (mode == 1) data = ident;
    if (mode == 0) data = answer;
    if (mode == 2) {
      uint32_t f = freeReports.empty() ? 0 : freeReports[std::min(freeAt, freeReports.size() - 1)];
      if (cdb[4] > 5) ++freeAt;
      data = {0, uint8_t(f >> 16), uint8_t(f >> 8), uint8_t(f)};
    }
    uint32_t n = std::min<uint32_t>(cdb[4], inLen);
    std::memset(in, 0, n);
    if (n >= 5) in[4] = uint8_t(std::min<size_t>(data.size(), 250));
    for (uint32_t i = 5; i < n && i - 5 < data.size(); ++i) in[i] = data[i - 5];
    *inDone = n;
    return 0;
  }

  // The payload lengths of the data writes (kind 0x40), in order.
  std::vector<int> DataWrites() const {
    std::vector<int> v;
    for (auto &b : blocks)
      if (b.cdb[0] == 0x0A && b.cdb[5] == 0x40) v.push_back(int(b.data.size()));
    return v;
  }
  int StatusReads() const {
    int n = 0;
    for (auto &b : blocks)
      if (b.cdb[0] == 0x12 && (b.cdb[5] >> 6) == 2 && b.cdb[4] > 5) ++n;
    return n;
  }
};

// A simulator installed fresh for each test, on a bus and ports that hold
// nothing else, with the system root in a temporary folder.
class SimFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ScsiReset();
    platform::PortDetachAll();
    platform::OsSetNt(true);
    AbortState.store(kAbortRunning);
  }
  void TearDown() override {
    sim::SimulatorUninstall();
    ScsiCloseAll();
    platform::ScsiReset();
    platform::OsSetNt(true);
    AbortState.store(kAbortRunning);
  }
  sim::Simulator &Install(const sim::RecorderSettings &r = {}) {
    sim::SimulatorConfig cfg;
    cfg.recorder = r;
    cfg.recorder.outputDir = root_ / "film";
    return sim::SimulatorInstall(cfg);
  }
  TempRoot root_;
};

// Writes a program file with tools/make_program.py into dir; its path.
inline std::string MakeProgram(const TempRoot &dir, const std::string &name, const std::vector<std::string> &opts) {
  std::vector<std::string> args = {"/usr/bin/python3", std::string(WINCORVAD_SOURCE_DIR) + "/tools/make_program.py",
                                   dir / name};
  args.insert(args.end(), opts.begin(), opts.end());
  return RunProgram(args) == 0 ? dir / name : std::string();
}

}  // namespace devtest
