#include "simulator/link_port.h"

namespace sim {

namespace {
constexpr uint8_t kResetByte = 0x95;  // to the base register: a reset or a start follows
constexpr uint8_t kPulse = 0x87;
constexpr uint8_t kStart = 0x47;
constexpr uint8_t kSync = 0xA5;
constexpr uint8_t kBootMarker = 0xB0;
}  // namespace

LinkPort::LinkPort(FilmRecorder *recorder, bool serial, uint16_t base)
    : recorder_(recorder), serial_(serial), base_(base), rx_(recorder) {}

void LinkPort::Reset() {
  phase_ = 0;
  wait_ = 0;
  rx_.Synchronise();
  ++syncs;
}

// The host's synchronisation ends the boot loader (see the header).
void LinkPort::Sync() {
  if (mode_ != Mode::kJobs) {
    if (mode_ == Mode::kLoading && complete_ && !error_) {
      programLoaded_ = true;
      ++programsLoaded;
    }
    mode_ = Mode::kJobs;
  }
  Reset();
}

void LinkPort::BaseWrite(uint8_t value) {
  // 0x95 then pulses: a reset; 0x95 then the start byte while held: a start.
  armed_ = value == kResetByte;
  pulses_ = 0;
  if (armed_ && mode_ == Mode::kHeld) mode_ = Mode::kStartArmed;
}

uint8_t LinkPort::LoaderRegister() const { return static_cast<uint8_t>(high_ | (error_ ? 2 : 0) | loaderPhase_); }

uint8_t LinkPort::LoaderRead() {
  switch (mode_) {
    case Mode::kHeld:
    case Mode::kStartArmed: return loader.resetReads;
    case Mode::kStarting:
      if (loader.startPolls < 0) return 0;
      if (startWait_ > 0) {
        --startWait_;
        return 0;
      }
      mode_ = Mode::kStartAck;
      return 1;
    case Mode::kStartAck: return 1;
    default: break;
  }
  // Loading (or stopped by a fault): the new state shows once the lag is over.
  if (lag_ > 0) {
    --lag_;
    return shown_;
  }
  if (mode_ == Mode::kLoading) shown_ = LoaderRegister();
  return shown_;
}

void LinkPort::LoaderWrite(uint8_t value) {
  switch (mode_) {
    case Mode::kStartArmed:
      if (value == kStart) {
        mode_ = Mode::kStarting;
        startWait_ = loader.startPolls;
      }
      return;
    case Mode::kStartAck:
      if (value != 0) return;
      mode_ = Mode::kLoading;
      loaderPhase_ = 0;
      error_ = complete_ = false;
      high_ = 0;
      shown_ = LoaderRegister();
      lag_ = 0;
      taken_ = 0;
      stage_ = 1;
      got_ = 0;
      sum_ = 0;
      imageAt_ = 0;
      codeLength_ = 0;
      return;
    case Mode::kLoading:
      if (lag_ > 0) return;  // not ready: the write is lost, as on the wire
      if (loader.stallAfterBytes >= 0 && taken_ >= loader.stallAfterBytes) {
        mode_ = Mode::kDead;  // swallowed; the phase never turns again
        return;
      }
      ++taken_;
      LoaderByte(value);
      loaderPhase_ ^= 1;
      lag_ = delay;
      if (lag_ == 0) shown_ = LoaderRegister();
      return;
    default: return;  // held in reset, starting, or stopped
  }
}

void LinkPort::LoaderByte(uint8_t b) {
  if (stage_ == 4) {
    ProgramByte(b);
    return;
  }
  const int n = stage_, length = kBootLength[n - 1];
  if (got_ == 0 && b != kBootMarker + n) error_ = true;
  if (got_ < length - 2) {
    sum_ = static_cast<uint16_t>(sum_ + b);
  } else {
    last_[got_ - (length - 2)] = b;
  }
  if (++got_ < length) return;
  if ((last_[0] | last_[1] << 8) != sum_ || loader.errorAfterBlock == n) error_ = true;
  if (n == 2) high_ = static_cast<uint8_t>((loader.type & 15) << 4);
  if (n == 3) high_ = static_cast<uint8_t>((loader.levelA & 7) << 5 | ((loader.levelB - 1) & 7) << 2);
  ++stage_;
  got_ = 0;
  sum_ = 0;
}

void LinkPort::ProgramByte(uint8_t b) {
  const long at = imageAt_++;
  if (loader.errorAtProgramByte >= 0 && at >= loader.errorAtProgramByte) error_ = true;
  if (complete_) {
    error_ = true;  // behind the image
    return;
  }
  if (at < 4) {
    codeLength_ |= static_cast<uint32_t>(b) << (8 * at);
    if (at == 3 && (codeLength_ == 0 || codeLength_ > recorder_->settings().memory)) error_ = true;
    return;
  }
  const long code = static_cast<long>(codeLength_);
  if (at < 4 + code) {
    sum_ = static_cast<uint16_t>(sum_ + b);
    return;
  }
  last_[at - 4 - code] = b;
  if (at == 5 + code) {
    complete_ = true;
    if ((last_[0] | last_[1] << 8) != sum_) error_ = true;
  }
}

uint8_t LinkPort::In8(uint16_t port) {
  const int reg = port - base_;
  if (serial_ && reg == 5) return Silent() ? 0x00 : 0x60;  // transmitter idle
  if (!serial_ && reg == 1) return Silent() ? 0x00 : 0x80;
  if (!serial_ && reg == 0) return dataLatch_;
  if (!serial_ && reg == 2) return control_;
  if (reg != (serial_ ? 7 : 3)) return 0xFF;
  // Handshake register.
  if (!DeviceSilent() && mode_ != Mode::kJobs) return LoaderRead();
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
  if (DeviceSilent()) return;
  if (reg == 0) BaseWrite(value);
  if (serial_ && reg == 0) {
    if (value == kSync) Sync();
    return;
  }
  if (!serial_ && reg == 0) {
    dataLatch_ = value;
    return;
  }
  if (!serial_ && reg == 2) {
    // The strobe's falling edge (0x0D then 0x0C) latches the sync byte.
    if ((control_ & 1) && !(value & 1) && dataLatch_ == kSync) Sync();
    control_ = value;
    return;
  }
  if (reg != (serial_ ? 7 : 3)) return;
  if (armed_) {
    if (value == kPulse) {
      if (++pulses_ >= kResetPulses) {
        // Held in reset: the program and any half load are gone.
        armed_ = false;
        mode_ = Mode::kHeld;
        programLoaded_ = false;
        ++resets;
      }
      return;
    }
    armed_ = false;
  }
  if (mode_ != Mode::kJobs) {
    LoaderWrite(value);
    return;
  }
  if (Silent()) return;
  if (wait_ > 0) return;  // not ready: the write is lost, as on the wire
  if (rx_.AnswerPending())
    rx_.TakeNibble();  // acknowledgement of the nibble on the lines
  else
    rx_.Byte(value);
  phase_ ^= 1;
  wait_ = delay;
}

}  // namespace sim
