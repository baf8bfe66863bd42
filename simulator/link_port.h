// The recorder's parallel or serial link interface at register level, as the
// host's port I/O sees it.
//
// Parallel (base = the port's base address): base + 0 data, base + 1 status
// (bit 7: idle), base + 2 control, base + 3 handshake.  Serial: base + 0 the
// transmit register, base + 5 the line status (bit 5: idle), base + 7
// handshake.  Synchronising: the host writes 0xA5 to base + 0 (parallel: and
// strobes the control register with 0x0D, 0x0C); the link forgets any partial
// block and both sides' handshake phase becomes 0.
//
// Handshake register: reading gives bit 7 = the device's phase, bit 6 = a
// nibble waits for the host, bits 3-0 the nibble.  The host sends a byte by
// writing it when bit 7 equals its phase; it takes a nibble when bit 6 is set
// and bit 7 equals its phase, and acknowledges by writing the value back.
// Both sides flip their phase after every byte or nibble.  Answers go out low
// nibble first.  The bytes that arrive are parsed into the 6-byte command
// blocks and the data behind them, and handed to the recorder model.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/port_io.h"
#include "simulator/block_receiver.h"
#include "simulator/film_recorder.h"

namespace sim {

class LinkPort : public platform::PortDevice {
 public:
  LinkPort(FilmRecorder *recorder, bool serial, uint16_t base);
  uint8_t In8(uint16_t port) override;
  void Out8(uint16_t port, uint8_t value) override;

  uint16_t base() const { return base_; }
  bool serial() const { return serial_; }
  // Reads of the handshake register that show "not ready" after each byte or
  // nibble (a slow interface; 0 answers at once).
  int delay = 0;
  int syncs = 0;
  uint64_t bytesIn() const { return rx_.bytesIn; }
  uint64_t bytesOut() const { return rx_.bytesOut; }

 private:
  void Reset();
  bool Silent() const { return recorder_->settings().silent; }

  FilmRecorder *recorder_;
  bool serial_;
  uint16_t base_;
  uint8_t phase_ = 0;
  int wait_ = 0;
  uint8_t dataLatch_ = 0, control_ = 0;
  BlockReceiver rx_;
};

}  // namespace sim
