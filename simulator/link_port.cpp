#include "simulator/link_port.h"

namespace sim {

LinkPort::LinkPort(FilmRecorder *recorder, bool serial, uint16_t base)
    : recorder_(recorder), serial_(serial), base_(base), rx_(recorder) {}

void LinkPort::Reset() {
  phase_ = 0;
  wait_ = 0;
  rx_.Synchronise();
  ++syncs;
}

uint8_t LinkPort::In8(uint16_t port) {
  const int reg = port - base_;
  if (serial_ && reg == 5) return Silent() ? 0x00 : 0x60;  // transmitter idle
  if (!serial_ && reg == 1) return Silent() ? 0x00 : 0x80;
  if (!serial_ && reg == 0) return dataLatch_;
  if (!serial_ && reg == 2) return control_;
  if (reg != (serial_ ? 7 : 3)) return 0xFF;
  // Handshake register.
  if (Silent()) return static_cast<uint8_t>((phase_ ^ 1) << 7);
  if (wait_ > 0) {
    --wait_;
    return static_cast<uint8_t>((phase_ ^ 1) << 7);
  }
  if (rx_.AnswerPending()) return static_cast<uint8_t>(phase_ << 7 | 0x40 | rx_.Nibble());
  return static_cast<uint8_t>(phase_ << 7);
}

void LinkPort::Out8(uint16_t port, uint8_t value) {
  const int reg = port - base_;
  if (Silent()) return;
  if (serial_ && reg == 0) {
    if (value == 0xA5) Reset();
    return;
  }
  if (!serial_ && reg == 0) {
    dataLatch_ = value;
    return;
  }
  if (!serial_ && reg == 2) {
    // The strobe's falling edge (0x0D then 0x0C) latches the sync byte.
    if ((control_ & 1) && !(value & 1) && dataLatch_ == 0xA5) Reset();
    control_ = value;
    return;
  }
  if (reg != (serial_ ? 7 : 3)) return;
  if (wait_ > 0) return;  // not ready: the write is lost, as on the wire
  if (rx_.AnswerPending())
    rx_.TakeNibble();  // acknowledgement of the nibble on the lines
  else
    rx_.Byte(value);
  phase_ ^= 1;
  wait_ = delay;
}

}  // namespace sim
