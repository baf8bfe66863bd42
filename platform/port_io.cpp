/*
 * Routes port reads and writes to the device attached at each address, through one process-wide
 * table of pointers it does not own. The access functions have the default hardware set up before
 * they look in the table. Attaching a device suppresses that hardware first, so the order of the
 * two decides who answers.
 */
#include "platform/port_io.h"

#include <array>

#include "platform/default_hardware.h"

namespace platform {

uint16_t PortDevice::In16(uint16_t port) {
  return static_cast<uint16_t>(In8(port) | In8(static_cast<uint16_t>(port + 1)) << 8);
}
// Low byte first: 0x1234 sent to port 0x378 puts 0x34 there, then 0x12 at 0x379. The cast wraps
// the address after 0xFFFF to 0.
void PortDevice::Out16(uint16_t port, uint16_t value) {
  Out8(port, static_cast<uint8_t>(value));
  Out8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}
uint32_t PortDevice::In32(uint16_t port) {
  return In16(port) | static_cast<uint32_t>(In16(static_cast<uint16_t>(port + 2))) << 16;
}
void PortDevice::Out32(uint16_t port, uint32_t value) {
  Out16(port, static_cast<uint16_t>(value));
  Out16(static_cast<uint16_t>(port + 2), static_cast<uint16_t>(value >> 16));
}

namespace {

// One slot per I/O address (the PC's 64 K port space).
std::array<PortDevice *, 0x10000> &Map() {
  static std::array<PortDevice *, 0x10000> map{};
  return map;
}

}  // namespace

void PortAttach(uint16_t base, int count, PortDevice *device) {
  if (device) SuppressDefaultHardware();  // a host's own device before the first use
  auto &m = Map();
  // The bound clips a range at the top of the port space: base 0xFFFE with count 4 fills two
  // slots.
  for (int i = 0; i < count && base + i < 0x10000; ++i) m[base + i] = device;
}

void PortDetachAll() { Map().fill(nullptr); }

PortDevice *PortDeviceAt(uint16_t port) { return Map()[port]; }

namespace {
// The device at a port, after the first access attached the default hardware.
PortDevice *At(uint16_t port) {
  EnsureDefaultHardware();
  return Map()[port];
}
}  // namespace

uint8_t PortIn8(uint16_t port) {
  PortDevice *d = At(port);
  return d ? d->In8(port) : 0xFF;
}
void PortOut8(uint16_t port, uint8_t value) {
  if (PortDevice *d = At(port)) d->Out8(port, value);
}
// The device at the first address takes the whole access, even when the next address belongs to
// another.
uint16_t PortIn16(uint16_t port) {
  PortDevice *d = At(port);
  return d ? d->In16(port) : 0xFFFF;
}
void PortOut16(uint16_t port, uint16_t value) {
  if (PortDevice *d = At(port)) d->Out16(port, value);
}
uint32_t PortIn32(uint16_t port) {
  PortDevice *d = At(port);
  return d ? d->In32(port) : 0xFFFFFFFFu;
}
void PortOut32(uint16_t port, uint32_t value) {
  if (PortDevice *d = At(port)) d->Out32(port, value);
}

}  // namespace platform
