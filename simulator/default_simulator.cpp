#include "simulator/default_simulator.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "platform/default_hardware.h"
#include "platform/port_io.h"
#include "platform/scsi_host.h"
#include "simulator/simulator.h"

namespace {

struct State {
  std::mutex lock;
  std::unique_ptr<sim::Simulator> sim;
};

State &L() {
  static State *l = new State;  // devices may be used until the process ends
  return *l;
}

bool PortsFree(uint16_t base, int count) {
  for (int i = 0; i < count; ++i)
    if (platform::PortDeviceAt(static_cast<uint16_t>(base + i))) return false;
  return true;
}

// Detaches the simulator from the addresses it still holds.
void Detach(sim::Simulator &s) {
  const sim::SimulatorConfig &c = s.config();
  if (platform::ScsiTargetAt(c.adapter, c.bus, c.target) == &s)
    platform::ScsiAttach(c.adapter, c.bus, c.target, nullptr);
  if (platform::PortDeviceAt(c.parallelBase) == &s.parallel()) platform::PortAttach(c.parallelBase, 4, nullptr);
  if (platform::PortDeviceAt(c.serialBase) == &s.serial()) platform::PortAttach(c.serialBase, 8, nullptr);
  s.DetachCards();
}

// Builds the simulator from simulator.ini and attaches it where the bus and
// the ports are free.  Caller holds the lock.
bool Build() {
  sim::SimulatorConfig cfg;
  std::string error;
  const bool read = sim::LoadConfig(sim::ConfigPath(), &cfg, &error);
  if (!error.empty()) std::fprintf(stderr, "%s", error.c_str());
  State &l = L();
  if (l.sim) Detach(*l.sim);
  l.sim = std::make_unique<sim::Simulator>(cfg);
  if (platform::DefaultScsiAddressFree(cfg.adapter, cfg.bus, cfg.target))
    platform::ScsiAttach(cfg.adapter, cfg.bus, cfg.target, l.sim.get());
  if (PortsFree(cfg.parallelBase, 4)) platform::PortAttach(cfg.parallelBase, 4, &l.sim->parallel());
  if (PortsFree(cfg.serialBase, 8)) platform::PortAttach(cfg.serialBase, 8, &l.sim->serial());
  l.sim->AttachCards();
  return read;
}

void AttachDefault() {
  std::lock_guard<std::mutex> g(L().lock);
  Build();
}

// Registered when the platform library is loaded.
[[maybe_unused]] const bool registered = (platform::SetDefaultHardware(&AttachDefault), true);

}  // namespace

namespace sim {

bool ReloadDefaultSimulator() {
  platform::EnsureDefaultHardware();
  std::lock_guard<std::mutex> g(L().lock);
  return Build();
}

}  // namespace sim
