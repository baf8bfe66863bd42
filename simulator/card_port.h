// The maker's interface card at register level, and the NT kernel driver
// that reaches it through seven control codes.
//
// Registers at the base b: b + 0 data, b + 1 status, b + 2 control, b + 3
// mode (fast card only).
//
// Byte path (every card): the host writes a byte to the data register and
// strobes it with a falling edge of control bit 0 while bit 2 is set (0x05
// then 0x04; the last byte before a read with bit 3 as well, 0x0D then 0x0C).
// Status bit 7 set means the card takes the next byte; bit 3 clear with it
// lets the host send a burst without looking.  A falling edge of bit 0 with
// bit 2 clear and bit 3 set (control 0, 1, 9, 8) with 0xA5 on the data lines
// is the synchronisation pulse; with bits 2 and 3 clear (control 1, 0) it
// acknowledges a nibble.  While an answer is pending the status shows bit 7
// and the next nibble on bits 6-3, low half of each byte first.
//
// Fast card: writing 0x80 to the mode register clears control bit 6, 0 sets
// it (the probe).  Status bit 1 is set in an 8-bit slot.  Mode 0x60 or 0xE0
// (bit 7 the buffer toggle) opens the 32 KB buffer: data register writes of
// 8, 16 or 32 bits fill it.  Mode 0x20, then the data register and the
// status register take the low and high byte of the buffer's FREE count; the
// next mode 0x60 / 0xE0 hands 32768 minus that count of the buffered bytes
// to the recorder's side.  Status bit 0 set: the card has taken the last
// buffer.  Mode 0x40: 16-bit reads of the data register give the answer a
// byte at a time, bit 15 set on each byte.
//
// With the test plug fitted in place of the recorder's cable, the status
// lines follow the control and data lines as the plug wires them, and the
// register loopback test can run; stuck bits model a faulty card.
#pragma once
#include <cstdint>
#include <string>

#include "platform/io_device.h"
#include "platform/port_io.h"
#include "simulator/block_receiver.h"

namespace sim {

struct CardSettings {
  uint16_t base = 0x278;  // port id 0x0278, where the communications test looks by default
  bool fast = true;       // the 32 KB buffer, the mode register and 16-bit reads
  bool slot16 = true;     // in an 8-bit slot the fast card cannot be used
  bool stream = true;     // takes streamed data writes
  bool burst = true;      // status bit 3 clear: takes bursts
};

class CardPort : public platform::PortDevice {
 public:
  CardPort(FilmRecorder *recorder, const CardSettings &s);

  uint8_t In8(uint16_t port) override;
  void Out8(uint16_t port, uint8_t value) override;
  uint16_t In16(uint16_t port) override;
  void Out16(uint16_t port, uint16_t value) override;
  void Out32(uint16_t port, uint32_t value) override;

  const CardSettings &settings() const { return s_; }
  uint16_t base() const { return s_.base; }

  bool testPlug = false;  // the loopback plug in place of the cable
  uint8_t stuckHigh = 0;  // data lines that always read 1
  uint8_t stuckLow = 0;   // data lines that always read 0
  int commitDelay = 0;    // status reads that show a committed buffer not yet taken
  int syncs = 0, commits = 0;
  uint64_t bytesIn() const { return rx_.bytesIn; }
  const BlockReceiver &receiver() const { return rx_; }

 private:
  uint8_t Status();
  void BufferByte(uint8_t b);
  void Commit();

  FilmRecorder *recorder_;
  CardSettings s_;
  BlockReceiver rx_;
  uint8_t data_ = 0, control_ = 0, mode_ = 0;
  // The buffer being filled and the free count the host announces.
  std::vector<uint8_t> buffer_;
  uint16_t count_ = 0;
  bool countSet_ = false;
  int busy_ = 0;
};

// The card's kernel driver, registered as "\\.\ntcv%x" with the port id in
// lower-case hexadecimal.  It drives the card's registers byte-wise as the
// transport's mode 0 does.
class CardDriver : public platform::IoDevice {
 public:
  explicit CardDriver(CardPort *card) : card_(card) {}
  bool IoControl(uint32_t code, void *in, uint32_t inLen, void *out, uint32_t outLen, uint32_t *returned,
                 uint32_t *error) override;
  static std::string DeviceName(uint16_t portId);

 private:
  uint32_t Send(const uint8_t *p, uint32_t n, bool turnAround);
  uint32_t Receive(uint8_t *nibbles, uint32_t n);
  bool LoopbackTest();
  CardPort *card_;
};

// The driver's control codes.
enum CardControlCode : uint32_t {
  kCardPulse = 0x162004,
  kCardSend = 0x16200A,
  kCardSendBeforeRead = 0x16200E,
  kCardReceive = 0x162011,
  kCardEnd = 0x162014,
  kCardAbandon = 0x162018,
  kCardTest = 0x16201C,
};

// What the loopback plug returns on the status lines for control c and data v.
uint8_t CardLoopbackStatus(uint8_t control, uint8_t data);

}  // namespace sim
