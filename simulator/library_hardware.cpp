/*
 * Keeps one process-wide simulated recorder and gives hosts the platform's SCSI bus and I/O ports
 * through C entries. Loading the library only registers AttachDefault as the default hardware;
 * WcSimulatorReload later runs the same Build again. Both hold the lock from L() while they
 * replace the simulator, whereas the port and SCSI entries go straight to the platform layer
 * without it.
 */
#include "simulator/library_hardware.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "platform/default_hardware.h"
#include "platform/port_io.h"
#include "platform/scsi_host.h"
#include "simulator/simulator.h"

// Hosts look the entries up by name, so their symbols must stay exported even when the build hides
// symbols by default.
#define WC_HARDWARE_ENTRY __attribute__((visibility("default")))

namespace {

struct Library {
  std::mutex lock;
  std::unique_ptr<sim::Simulator> sim;
};

Library &L() {
  static Library *l = new Library;  // the engine may run until the process ends
  return *l;
}

// One occupied port makes the whole range count as taken, so Build does not lay a device over part
// of another.
bool PortsFree(uint16_t base, int count) {
  for (int i = 0; i < count; ++i)
    if (platform::PortDeviceAt(static_cast<uint16_t>(base + i))) return false;
  return true;
}

// Detaches the simulator from the addresses it still holds.
void Detach(sim::Simulator &s) {
  const sim::SimulatorConfig &c = s.config();
  // Each address is compared with this simulator's own object first: a host may have put its own
  // device there since, and that one must stay attached.
  if (platform::ScsiTargetAt(c.adapter, c.bus, c.target) == &s)
    platform::ScsiAttach(c.adapter, c.bus, c.target, nullptr);
  if (platform::PortDeviceAt(c.parallelBase) == &s.parallel()) platform::PortAttach(c.parallelBase, 4, nullptr);
  if (platform::PortDeviceAt(c.serialBase) == &s.serial()) platform::PortAttach(c.serialBase, 8, nullptr);
  s.DetachCards();
}

// Builds the simulator from simulator.ini and attaches it where the bus and
// the ports are free.  Caller holds the lock.
int Build() {
  sim::SimulatorConfig cfg;
  std::string error;
  // A failed read does not stop the build; the simulator is made from whatever cfg then holds, and
  // the answer 1 reports it.
  const bool read = sim::LoadConfig(sim::ConfigPath(), &cfg, &error);
  if (!error.empty()) std::fprintf(stderr, "%s", error.c_str());
  Library &l = L();
  // The old simulator must leave before the assignment below destroys it, or the platform layer
  // would keep pointers to a dead object. This also lets the new one find those addresses free.
  if (l.sim) Detach(*l.sim);
  l.sim = std::make_unique<sim::Simulator>(cfg);
  if (platform::DefaultScsiAddressFree(cfg.adapter, cfg.bus, cfg.target))
    platform::ScsiAttach(cfg.adapter, cfg.bus, cfg.target, l.sim.get());
  if (PortsFree(cfg.parallelBase, 4)) platform::PortAttach(cfg.parallelBase, 4, &l.sim->parallel());
  if (PortsFree(cfg.serialBase, 8)) platform::PortAttach(cfg.serialBase, 8, &l.sim->serial());
  l.sim->AttachCards();
  return read ? 0 : 1;
}

void AttachDefault() {
  std::lock_guard<std::mutex> g(L().lock);
  Build();
}

// Registered when the library is loaded.
[[maybe_unused]] const bool registered = (platform::SetDefaultHardware(&AttachDefault), true);

}  // namespace

extern "C" {

WC_HARDWARE_ENTRY void WcHardwareScsiAttach(int adapter, int bus, int target, void *scsiTarget) {
  platform::SuppressDefaultHardware();
  platform::ScsiAttach(adapter, bus, target, static_cast<platform::ScsiTarget *>(scsiTarget));
}

WC_HARDWARE_ENTRY void WcHardwarePortAttach(unsigned base, int count, void *portDevice) {
  platform::SuppressDefaultHardware();
  // Without this check the cast would wrap, and 0x10378 would land on port 0x378. The default
  // hardware is already suppressed by then, even though nothing gets attached.
  if (base > 0xFFFF) return;
  platform::PortAttach(static_cast<uint16_t>(base), count, static_cast<platform::PortDevice *>(portDevice));
}

WC_HARDWARE_ENTRY unsigned WcHardwarePortIn8(unsigned port) {
  return port > 0xFFFF ? 0xFF : platform::PortIn8(static_cast<uint16_t>(port));
}

WC_HARDWARE_ENTRY void WcHardwarePortOut8(unsigned port, unsigned value) {
  if (port <= 0xFFFF) platform::PortOut8(static_cast<uint16_t>(port), static_cast<uint8_t>(value));
}

WC_HARDWARE_ENTRY int WcHardwareScsiPresent(int adapter, int bus, int target) {
  platform::EnsureDefaultHardware();
  return platform::ScsiTargetAt(adapter, bus, target) != nullptr;
}

WC_HARDWARE_ENTRY unsigned WcHardwareScsiExecute(int adapter, int bus, int target, const unsigned char *cdb, int cdbLen,
                                                 const unsigned char *out, unsigned outLen, unsigned char *in,
                                                 unsigned inLen, unsigned *inDone) {
  platform::EnsureDefaultHardware();
  // Stays 0 when no device answers, so the caller's count is still set.
  uint32_t done = 0;
  platform::ScsiTarget *t = platform::ScsiTargetAt(adapter, bus, target);
  const unsigned status = t ? t->Execute(cdb, cdbLen, out, outLen, in, inLen, &done) : platform::kScsiNoAnswer;
  if (inDone) *inDone = done;
  return status;
}

WC_HARDWARE_ENTRY int WcSimulatorReload(void) {
  // Must come before the lock: it may run AttachDefault, which takes the same non-recursive mutex
  // and would deadlock.
  platform::EnsureDefaultHardware();
  std::lock_guard<std::mutex> g(L().lock);
  return Build();
}
}
