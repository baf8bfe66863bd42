// Direct port I/O as Windows 9x allowed it (and the NT stand-in drivers use
// internally): byte, 16-bit and 32-bit reads and writes of I/O addresses.
// Hardware attaches a PortDevice over a range of addresses: the simulated
// parallel and serial links and, later, the interface card's registers.  An
// address with nothing attached reads as 0xFF, like a floating bus.
#pragma once
#include <cstdint>

namespace platform {

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint8_t In8(uint16_t port) = 0;
  virtual void Out8(uint16_t port, uint8_t value) = 0;
  // Wider accesses default to byte accesses at consecutive addresses,
  // lowest address first (little-endian), as an 8-bit device decodes them.
  virtual uint16_t In16(uint16_t port);
  virtual void Out16(uint16_t port, uint16_t value);
  virtual uint32_t In32(uint16_t port);
  virtual void Out32(uint16_t port, uint32_t value);
};

// Attaches a device over [base, base + count); null detaches that range.
void PortAttach(uint16_t base, int count, PortDevice *device);
void PortDetachAll();
// The device at an address, or null.
PortDevice *PortDeviceAt(uint16_t port);

uint8_t PortIn8(uint16_t port);
void PortOut8(uint16_t port, uint8_t value);
uint16_t PortIn16(uint16_t port);
void PortOut16(uint16_t port, uint16_t value);
uint32_t PortIn32(uint16_t port);
void PortOut32(uint16_t port, uint32_t value);

}  // namespace platform
