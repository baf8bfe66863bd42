// The program reaches the hardware of the engine library it loads: its own
// SCSI detection and ASPI requests find the simulated recorder that the
// engine attached, with no device of the program's own on the bus.
#include "engine_hardware.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_fixture.h"
#include "platform/module.h"
#include "platform/scsi_host.h"
#include "platform/system_root.h"
#include "recorder_detect.h"
#include "simulator/library_hardware.h"

using namespace apptest;

namespace {

TEST(EngineHardware, DetectionFindsTheEnginesRecorderOnBothRoutes) {
  TempRoot root;
  // The simulator's default address, written out so the test does not lean
  // on whatever an earlier test of this process left in the engine.
  WriteFile(platform::SystemPath("simulator.ini"), "[scsi]\nadapter = 0\nbus = 0\ntarget = 4\n");
  AppHarness h(true);
  ASSERT_TRUE(h.Start());
  platform::ModuleHandle engine = platform::ModuleOpen(h.App().programFolder + "/libcorvad32.so");
  ASSERT_NE(engine, nullptr);
  auto reload = reinterpret_cast<WcSimulatorReloadFn>(platform::ModuleSymbol(engine, "WcSimulatorReload"));
  ASSERT_NE(reload, nullptr);
  ASSERT_EQ(reload(), 0);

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

}  // namespace
