// The program and the engine library it loads share one platform library and
// so one set of hardware: the program's own SCSI detection and ASPI requests
// find the simulated recorder that the platform attached by itself, and its
// interface program download reaches the link the engine then probes.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "interface_download.h"
#include "platform/scsi_host.h"
#include "platform/system_root.h"
#include "recorder_detect.h"
#include "simulator/default_simulator.h"

using namespace apptest;

namespace {

// The process's simulator is built anew from the settings just written,
// should an earlier test have built it.
void ReloadSimulator() { ASSERT_TRUE(sim::ReloadDefaultSimulator()); }

TEST(ProcessHardware, DetectionFindsTheDefaultRecorderOnBothRoutes) {
  TempRoot root;
  // The simulator's default address, written out so the test does not lean
  // on whatever an earlier test of this process left behind.
  WriteFile(platform::SystemPath("simulator.ini"), "[scsi]\nadapter = 0\nbus = 0\ntarget = 4\n");
  AppHarness h(true);
  ASSERT_TRUE(h.Start());
  ReloadSimulator();

  std::vector<CPortAddress> nt;
  DetectNtScsi(&nt);
  ASSERT_EQ(nt.size(), 1u);
  EXPECT_EQ(nt[0].m_nPort, 0x1004);
  EXPECT_EQ(nt[0].m_strName.rfind("SCSI 0, bus 0, ID 4, ", 0), 0u) << nt[0].m_strName;

  std::vector<CPortAddress> aspi;
  EXPECT_EQ(DetectAspiScsi(&aspi), 0);
  ASSERT_EQ(aspi.size(), 1u);
  EXPECT_EQ(aspi[0].m_nPort, nt[0].m_nPort);
  EXPECT_EQ(aspi[0].m_strName, nt[0].m_strName);
}

// A Corvad II/IV link whose interface takes jobs only with its program: the
// detection's quiet download before the probe loads it through the ports the
// engine uses, and the engine's memory probe then finds the recorder.
TEST(ProcessHardware, ALinkPortIsFoundAfterItsQuietDownload) {
  TempRoot root;
  WriteFile(platform::SystemPath("simulator.ini"),
            "[link]\nneeds_program = 1\ninterface_type = 1\nlevel_a = 2\nlevel_b = 2\n");
  AppHarness h(true);
  ASSERT_TRUE(h.Start());
  ReloadSimulator();
  ASSERT_EQ(Python({WINCORVAD_SOURCE_DIR "/tools/make_c24prog.py", h.App().baseFolder + "/C24PROG", "--level-a", "2",
                    "--level-b", "2"}),
            "");
  const EngineApi &engine = h.App().engine;
  ASSERT_NE(engine.getCorvadCapa, nullptr);

  // Without its program the interface stays silent to the probe.
  std::vector<CPortAddress> before;
  ProbeDirectPorts(engine, kPortCorvadII, 2, false, &before);
  EXPECT_TRUE(before.empty());

  std::vector<CPortAddress> found;
  ProbeDirectPorts(engine, kPortCorvadII, 2, false, &found,
                   [&](const DirectPort &port) { h.App().DownloadInterface(port.id, 1); });
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].m_nPort, 0x2378);
  EXPECT_EQ(found[0].m_strName, "P2");
  std::lock_guard<std::mutex> g(h.App().downloads.lock);
  EXPECT_EQ(h.App().downloads.done[1], 1);
}

}  // namespace
