/*
 * Prepares recorder settings for a simulated server and puts the process-wide job state in order
 * for a page to it.
 */
#include "support/server_fixture.h"

#include <cstring>

#include "core/host_interface.h"
#include "core/job_params.h"
#include "core/job_state.h"
#include "device/port_select.h"
#include "device/server_link.h"

namespace testsupport {

sim::RecorderSettings ServerSettings(const std::vector<uint8_t> &table) {
  sim::RecorderSettings r;
  r.personality = sim::Personality::kServer;
  r.serverVersion = kServerExpectedVersion;
  r.writePng = false;
  r.server.requests = table;
  return r;
}

sim::Simulator &InstallServerForPage(const sim::RecorderSettings &settings) {
  sim::SimulatorConfig cfg;
  cfg.recorder = settings;
  sim::Simulator &s = sim::SimulatorInstall(cfg);
  AbortState.store(kAbortRunning);
  JobParamsReset();
  std::memset(&JobState, 0, sizeof JobState);
  // Must follow the memset, which would clear it again.
  JobState.serverOut = 1;
  // The port id comes from the simulator, so that has to be installed first.
  PortSelect(reinterpret_cast<PortDescT *>(JobPortDescRoom), 0, s.ScsiPortId());
  return s;
}

}  // namespace testsupport
