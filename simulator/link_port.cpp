#include "simulator/link_port.h"

namespace sim {

LinkPort::LinkPort(FilmRecorder *recorder, bool serial, uint16_t base)
    : recorder_(recorder), serial_(serial), base_(base) {}

void LinkPort::Reset() {
  phase_ = 0;
  wait_ = 0;
  blockHave_ = 0;
  payload_.clear();
  payloadWant_ = 0;
  answer_.clear();
  nibble_ = 0;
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
  if (nibble_ < answer_.size() * 2) {
    uint8_t b = answer_[nibble_ / 2];
    uint8_t n = (nibble_ & 1) ? b >> 4 : b & 0x0F;
    return static_cast<uint8_t>(phase_ << 7 | 0x40 | n);
  }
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
  if (nibble_ < answer_.size() * 2) {
    // Acknowledgement of the nibble on the lines.
    ++nibble_;
    if (nibble_ == answer_.size() * 2) {
      bytesOut += answer_.size();
      answer_.clear();
      nibble_ = 0;
    }
  } else {
    Byte(value);
  }
  phase_ ^= 1;
  wait_ = delay;
}

void LinkPort::Byte(uint8_t b) {
  ++bytesIn;
  if (blockHave_ < 6) {
    block_[blockHave_++] = b;
    if (blockHave_ < 6) return;
    if (block_[0] == 0x0A || block_[0] == 0x8A) {
      payloadWant_ = static_cast<uint32_t>(block_[3]) << 8 | block_[4];
      payload_.clear();
      if (payloadWant_ > 0) return;
    }
  } else {
    payload_.push_back(b);
    if (payload_.size() < payloadWant_) return;
  }
  // A whole block (with its data): hand it to the recorder.
  blockHave_ = 0;
  recorder_->DrainAll();  // the handshake paced the data: the device kept up
  if (block_[0] == 0x12) {
    answer_.assign(block_[4], 0);
    uint32_t done = 0;
    recorder_->Execute(block_, nullptr, 0, answer_.data(), static_cast<uint32_t>(answer_.size()), &done);
    nibble_ = 0;
    if (answer_.empty()) return;
  } else {
    recorder_->Execute(block_, payload_.data(), static_cast<uint32_t>(payload_.size()), nullptr, 0, nullptr);
  }
  payload_.clear();
}

}  // namespace sim
