// The simulated recorder server for tests, fuzz targets and benchmarks that
// send a page to it in this process: its settings (no PNG files, the
// expected server program present, a scripted table) and the engine's job
// state for a page to it over SCSI.
#pragma once
#include <cstdint>
#include <vector>

#include "simulator/simulator.h"

namespace testsupport {

sim::RecorderSettings ServerSettings(const std::vector<uint8_t> &table = {});

// Installs a simulator with these settings, resets the job's parameters and
// state for "-bklout" and points the job's port at its SCSI address.
sim::Simulator &InstallServerForPage(const sim::RecorderSettings &settings);

}  // namespace testsupport
