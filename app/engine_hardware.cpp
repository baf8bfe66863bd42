/*
 * Makes the engine library's ports and SCSI devices reachable through the program's own platform
 * layer. Small adapters hold the library's function pointers and forward register accesses and
 * command blocks to them. Attaching passes by addresses where another device already sits, and a
 * group whose entries the table lacks is left out.
 */
#include "engine_hardware.h"

#include <memory>
#include <vector>

#include "engine_api.h"
#include "interface_download.h"
#include "platform/port_io.h"
#include "platform/scsi_host.h"

namespace {

// Passes the program's register accesses to the engine library's ports.
class EnginePorts : public platform::PortDevice {
 public:
  explicit EnginePorts(const EngineApi &e) : in8_(e.portIn8), out8_(e.portOut8) {}
  uint8_t In8(uint16_t port) override { return uint8_t(in8_(port)); }
  void Out8(uint16_t port, uint8_t value) override { out8_(port, value); }

 private:
  unsigned (*in8_)(unsigned);
  void (*out8_)(unsigned, unsigned);
};

// Runs the program's command blocks on the engine library's device at the
// same address.
class EngineScsiTarget : public platform::ScsiTarget {
 public:
  EngineScsiTarget(const EngineApi &e, int adapter, int bus, int target)
      : execute_(e.scsiExecute), adapter_(adapter), bus_(bus), target_(target) {}
  uint8_t Execute(const uint8_t *cdb, int cdbLen, const uint8_t *out, uint32_t outLen, uint8_t *in, uint32_t inLen,
                  uint32_t *inDone) override {
    unsigned done = 0;
    const unsigned status = execute_(adapter_, bus_, target_, cdb, cdbLen, out, outLen, in, inLen, &done);
    // The count reported is capped at inLen, so it never exceeds the caller's buffer.
    if (inDone) *inDone = done > inLen ? inLen : done;
    return uint8_t(status);
  }

 private:
  WcScsiExecuteFn execute_;
  int adapter_, bus_, target_;
};

void AttachLinkPorts(const EngineApi &engine) {
  if (!engine.portIn8 || !engine.portOut8) return;
  // Made on the first call that gets here and kept, so later calls attach the same object with the
  // first table's pointers.
  static EnginePorts *ports = new EnginePorts(engine);  // attached while the program runs
  for (uint16_t id : kLinkPortTable) {
    // The low 12 bits are the base address and bit 0x1000 selects eight registers instead of four:
    // 0x1300 means 0x300 to 0x307.
    const uint16_t base = id & 0xFFF;
    const int count = (id & 0x1000) ? 8 : 4;
    // One port held by another device keeps the whole range from being attached; the adapter's own
    // ports do not count.
    bool free = true;
    for (int i = 0; i < count; ++i)
      if (platform::PortDevice *d = platform::PortDeviceAt(uint16_t(base + i)); d && d != ports) free = false;
    if (free) platform::PortAttach(base, count, ports);
  }
}

void AttachScsiTargets(const EngineApi &engine) {
  if (!engine.scsiPresent || !engine.scsiExecute) return;
  // The platform layer is given raw pointers, so the targets are kept for good; unique_ptr holds
  // their addresses fixed while the vector grows.
  static auto *targets = new std::vector<std::unique_ptr<EngineScsiTarget>>;
  for (int adapter = 0; adapter < 16; ++adapter)
    for (int bus = 0; bus < 8; ++bus)
      for (int target = 0; target < 32; ++target) {
        if (platform::ScsiTargetAt(adapter, bus, target) || !engine.scsiPresent(adapter, bus, target)) continue;
        targets->push_back(std::make_unique<EngineScsiTarget>(engine, adapter, bus, target));
        platform::ScsiAttach(adapter, bus, target, targets->back().get());
      }
}

}  // namespace

void AttachEngineHardware(const EngineApi &engine) {
  AttachLinkPorts(engine);
  AttachScsiTargets(engine);
}
