/*
 * Turns register accesses at the card's base address into bytes for a BlockReceiver, and plays the
 * kernel driver that works those registers. Bytes reach the receiver singly, on a falling edge of
 * control bit 0, or in bulk, when a mode change commits the buffer. Answers return as nibbles in
 * the status register or through 16-bit data reads. The driver half never writes the mode
 * register, so it relies on the card not being in a buffering or counting mode.
 */
#include "simulator/card_port.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {
constexpr uint32_t kBufferSize = 32768;
constexpr int kDriverPolls = 50;  // status polls per byte or nibble before the driver gives up
}  // namespace

// Example: c = 0x04 with v = 0x80 gives 0x78. Control bit 2 lands on bit 3, the two inverted lines
// read 1 on bits 4 and 5, and data bit 7 shows on bit 6.
uint8_t CardLoopbackStatus(uint8_t c, uint8_t v) {
  // The plug ties strobe, auto-feed, init and select-in back to the status
  // lines (two of them inverted) and data bit 7 to acknowledge.
  return static_cast<uint8_t>(((((c & 0xFB) << 3) | (c & 4)) ^ 0x18) << 1 | ((v >> 1) & 0x40));
}

CardPort::CardPort(FilmRecorder *recorder, const CardSettings &s) : recorder_(recorder), s_(s), rx_(recorder) {
  rx_.offerStreaming = s.stream;
}

uint8_t CardPort::Status() {
  const uint8_t lines = static_cast<uint8_t>((data_ | stuckHigh) & ~stuckLow);
  if (testPlug) return CardLoopbackStatus(control_, lines) | 0x01;  // bit 0: nothing buffered
  if (recorder_->settings().silent) return 0;                       // the interface behind the card never answers
  uint8_t st = 0;
  if (s_.fast && !s_.slot16) st |= 0x02;
  // The status reads themselves are the clock: a commitDelay of 2 keeps bit 0 clear for two reads
  // and sets it on the third.
  if (busy_ > 0)
    --busy_;
  else
    st |= 0x01;
  // The nibble takes over bits 6-3, so bit 3 is answer data here and says nothing about bursts.
  if (rx_.AnswerPending()) return static_cast<uint8_t>(st | 0x80 | rx_.Nibble() << 3);
  return static_cast<uint8_t>(st | 0x80 | (s_.burst ? 0 : 0x08));
}

uint8_t CardPort::In8(uint16_t port) {
  switch (port - s_.base) {
    case 0: return static_cast<uint8_t>((data_ | stuckHigh) & ~stuckLow);
    case 1: return Status();
    case 2: {
      // Bits 7 and 5 float high; bit 6 is the fast card's probe answer.
      const uint8_t probe = (s_.fast && (mode_ & 0x80)) ? 0 : 0x40;
      return static_cast<uint8_t>(0xA0 | probe | (control_ & 0x1F));
    }
    case 3: return s_.fast ? mode_ : 0xFF;
    default: return 0xFF;
  }
}

void CardPort::BufferByte(uint8_t b) {
  if (buffer_.size() < kBufferSize) buffer_.push_back(b);
}

void CardPort::Commit() {
  // The host announces the free count; what it filled is the rest.
  const uint32_t used = kBufferSize - std::min<uint32_t>(count_, kBufferSize);
  // Example: a free count of 32256 hands over 512 bytes. Anything buffered beyond that is dropped,
  // and a count above the buffer size hands over nothing.
  const size_t take = std::min<size_t>(used, buffer_.size());
  for (size_t i = 0; i < take; ++i) rx_.Byte(buffer_[i]);
  buffer_.clear();
  countSet_ = false;
  busy_ = commitDelay;
  ++commits;
}

void CardPort::Out8(uint16_t port, uint8_t value) {
  const int reg = port - s_.base;
  const bool buffering = s_.fast && (mode_ & 0x60) == 0x60;
  const bool counting = s_.fast && (mode_ & 0xE0) == 0x20;
  switch (reg) {
    case 0:
      if (buffering) {
        BufferByte(value);
      } else if (counting) {
        count_ = static_cast<uint16_t>((count_ & 0xFF00) | value);
        // Only the low byte marks the count as set; a high byte alone commits nothing.
        countSet_ = true;
      } else {
        data_ = value;
      }
      return;
    case 1:
      if (counting) count_ = static_cast<uint16_t>((count_ & 0x00FF) | value << 8);
      return;
    case 2: {
      // Needs the previous control value, so it must come before control_ is overwritten.
      const bool falling = (control_ & 1) && !(value & 1);
      control_ = value;
      if (!falling || testPlug) return;
      const uint8_t lines = static_cast<uint8_t>((data_ | stuckHigh) & ~stuckLow);
      // Tested before bit 3, so that 0x0C, which ends the last byte before a read, still strobes
      // data.
      if (value & 0x04) {
        rx_.Byte(lines);  // strobe
      } else if (value & 0x08) {
        if (lines == 0xA5) {
          rx_.Synchronise();
          ++syncs;
        }
      } else {
        rx_.TakeNibble();
      }
      return;
    }
    case 3:
      if (!s_.fast) return;
      // counting still describes the old mode, so toggling between 0x60 and 0xE0 commits nothing
      // and the buffer keeps filling.
      if ((value & 0x60) == 0x60 && counting && countSet_) Commit();
      mode_ = value;
      return;
    default: return;
  }
}

uint16_t CardPort::In16(uint16_t port) {
  if (port == s_.base && s_.fast && (mode_ & 0xE0) == 0x40) {
    const int b = rx_.TakeByte();
    // Bit 15 tells a data byte of 0 (0x8000) from no byte at all (0).
    return b < 0 ? 0 : static_cast<uint16_t>(0x8000 | b);
  }
  return PortDevice::In16(port);
}

void CardPort::Out16(uint16_t port, uint16_t value) {
  if (port == s_.base && s_.fast && (mode_ & 0x60) == 0x60) {
    BufferByte(static_cast<uint8_t>(value));
    BufferByte(static_cast<uint8_t>(value >> 8));
    return;
  }
  PortDevice::Out16(port, value);
}

void CardPort::Out32(uint16_t port, uint32_t value) {
  if (port == s_.base && s_.fast && (mode_ & 0x60) == 0x60) {
    // Low byte first: 0x44332211 is buffered as 0x11, 0x22, 0x33, 0x44.
    for (int i = 0; i < 4; ++i) BufferByte(static_cast<uint8_t>(value >> (8 * i)));
    return;
  }
  PortDevice::Out32(port, value);
}

std::string CardDriver::DeviceName(uint16_t portId) {
  char name[16];
  std::snprintf(name, sizeof name, "\\\\.\\ntcv%x", portId);
  return name;
}

// Returns how many bytes were strobed, which is less than n when the card stays busy for
// kDriverPolls reads.
uint32_t CardDriver::Send(const uint8_t *p, uint32_t n, bool turnAround) {
  const uint16_t b = card_->base();
  card_->Out8(b + 2, 0x04);
  for (uint32_t i = 0; i < n; ++i) {
    card_->Out8(b, p[i]);
    int polls = 0;
    while (!(card_->In8(b + 1) & 0x80))
      if (++polls >= kDriverPolls) return i;
    const bool last = turnAround && i + 1 == n;
    card_->Out8(b + 2, last ? 0x0D : 0x05);
    card_->Out8(b + 2, last ? 0x0C : 0x04);
  }
  return n;
}

// Stores one nibble per output byte, so a 6-byte answer needs n = 12. Each nibble is read before
// its acknowledgement, because the falling edge moves the receiver on.
uint32_t CardDriver::Receive(uint8_t *nibbles, uint32_t n) {
  const uint16_t b = card_->base();
  card_->Out8(b + 2, 0);
  for (uint32_t i = 0; i < n; ++i) {
    int polls = 0;
    uint8_t st;
    while (!((st = card_->In8(b + 1)) & 0x80))
      if (++polls >= kDriverPolls) return i;
    nibbles[i] = (st >> 3) & 0x0F;
    card_->Out8(b + 2, 1);
    card_->Out8(b + 2, 0);
  }
  return n;
}

bool CardDriver::LoopbackTest() {
  const uint16_t b = card_->base();
  for (int v = 0; v < 256; ++v) {
    for (int c = 0; c < 32; ++c) {
      card_->Out8(b, static_cast<uint8_t>(v));
      card_->Out8(b + 2, static_cast<uint8_t>(c));
      // Without the plug the first pair already fails: 0x30 is expected, but the status has bit 7
      // set or is 0.
      if (card_->In8(b) != v || (card_->In8(b + 2) & 0x1F) != c ||
          (card_->In8(b + 1) & 0xF8) != (CardLoopbackStatus(static_cast<uint8_t>(c), static_cast<uint8_t>(v)) & 0xF8))
        return false;
    }
  }
  return true;
}

bool CardDriver::IoControl(uint32_t code, void *in, uint32_t inLen, void *out, uint32_t outLen, uint32_t *returned,
                           uint32_t *error) {
  const auto *src = static_cast<const uint8_t *>(in);
  *returned = 0;
  const uint16_t b = card_->base();
  switch (code) {
    case kCardPulse:
      if (!src || inLen < 3) break;
      card_->Out8(b, src[0]);
      // The falling edge is the step from 9 to 8, with bit 3 set and bit 2 clear, so the receiver
      // synchronises only if src[0] arrives as 0xA5.
      for (uint8_t c : {0, 1, 9, 8}) card_->Out8(b + 2, c);
      *returned = 3;
      return true;
    case kCardSend:
    case kCardSendBeforeRead:
      if (!src && inLen) break;
      *returned = Send(src, inLen, code == kCardSendBeforeRead);
      // A timeout still counts as success; the caller has to compare the returned count with the
      // length.
      return true;
    case kCardReceive:
      if (!out && outLen) break;
      *returned = Receive(static_cast<uint8_t *>(out), outLen);
      return true;
    case kCardEnd: *returned = 1; return true;
    case kCardAbandon:
      card_->Out8(b, 0xA5);
      for (uint8_t c : {0, 1, 9, 8}) card_->Out8(b + 2, c);
      return true;
    case kCardTest: *returned = LoopbackTest() ? 1 : 0; return true;
    default: break;
  }
  *error = platform::kErrorInvalidFunction;
  return false;
}

}  // namespace sim
