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
// Job protocol.  Handshake register: reading gives bit 7 = the device's
// phase, bit 6 = a nibble waits for the host, bits 3-0 the nibble.  The host
// sends a byte by writing it when bit 7 equals its phase; it takes a nibble
// when bit 6 is set and bit 7 equals its phase, and acknowledges by writing
// the value back.  Both sides flip their phase after every byte or nibble.
// Answers go out low nibble first.  The bytes that arrive are parsed into the
// 6-byte command blocks and the data behind them, and handed to the recorder
// model.
//
// Boot loader.  The interface program is loaded through the same registers:
//  - Reset: 0x95 written to base + 0, then at least kResetPulses writes of
//    0x87 in a row to the handshake register, hold the interface in reset;
//    the handshake then reads 0 (the fault resetReads changes that).  The
//    interface's program is gone from here on.
//  - Start: 0x95 to base + 0, then 0x47 to the handshake; bit 0 rises after
//    startPolls reads of the handshake (never when negative).  The host
//    answers with a write of 0, and the loader's phase becomes 0.
//  - Handshake while loading: bit 0 = the phase of the next byte the loader
//    takes (the host writes when it equals its own phase; each byte flips
//    it), bit 1 = error, bits 7-4 = the interface type once boot block 2 is
//    in, and from boot block 3 on bits 7-5 = capability level A (0-7) and
//    bits 4-2 = level B minus 1.  With a delay, the register keeps showing
//    the old phase and error bit for that many reads after a byte.
//  - Bytes: boot block 1 (138 bytes), 2 (96), 3 (612), then the program
//    image.  A boot block's first byte is 0xB0 + its number and its last two
//    the 16-bit sum (little-endian) of the bytes before them; anything else
//    is an error.  The program image: a 32-bit little-endian code length N
//    (1 up to the interface memory), N code bytes, the 16-bit sum of the code
//    bytes.  A bad sum, a bad length or a byte behind the image is an error.
//  - An error stays until the next reset; the loader goes on taking (and
//    dropping) bytes, so the host sees it at its next check.
//  - The host's next synchronisation ends the loader.  After a complete
//    image without error the program runs: the link speaks the job protocol.
//    Otherwise it does so only when the interface needs no program
//    (needsProgram false, the default: its program is in its own memory);
//    an interface that needs one stays silent to jobs until a good download.
// Every count the loader keeps is bounded by the lengths above; nothing the
// host sends is stored.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/port_io.h"
#include "simulator/block_receiver.h"
#include "simulator/film_recorder.h"

namespace sim {

// The boot loader's answers and faults.
struct LinkLoaderSettings {
  bool needsProgram = false;  // jobs only after a good download
  int type = 0;               // interface type shown after boot block 2 (0-15)
  int levelA = 7;             // capability level A (0-7)
  int levelB = 8;             // capability level B (1-8)
  // Faults.
  uint8_t resetReads = 0x00;     // the handshake while held in reset
  int startPolls = 2;            // reads until bit 0 rises after the start; < 0 never
  int errorAfterBlock = 0;       // 1-3: an error once that boot block is in
  long errorAtProgramByte = -1;  // an error from this byte of the image on (0 = the first)
  long stallAfterBytes = -1;     // bytes taken after the start; the next one is swallowed and the loader stops
};

class LinkPort : public platform::PortDevice {
 public:
  static constexpr int kResetPulses = 1000;
  static constexpr int kBootLength[3] = {138, 96, 612};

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

  LinkLoaderSettings loader;
  // For tests: resets seen, programs that went in whole and good, whether
  // one runs now, and whether the loader holds the link.
  int resets = 0;
  int programsLoaded = 0;
  bool programLoaded() const { return programLoaded_; }
  bool loading() const { return mode_ != Mode::kJobs; }
  bool loaderError() const { return error_; }

 private:
  enum class Mode { kJobs, kHeld, kStartArmed, kStarting, kStartAck, kLoading, kDead };

  void Reset();
  void Sync();
  void BaseWrite(uint8_t value);
  uint8_t LoaderRead();
  void LoaderWrite(uint8_t value);
  void LoaderByte(uint8_t b);
  void ProgramByte(uint8_t b);
  uint8_t LoaderRegister() const;
  bool DeviceSilent() const { return recorder_->settings().silent; }
  // Silent to jobs: a dead device, or an interface without the program it
  // needs (while its loader runs the lines are idle for the host's sync).
  bool Silent() const { return DeviceSilent() || (mode_ == Mode::kJobs && loader.needsProgram && !programLoaded_); }

  FilmRecorder *recorder_;
  bool serial_;
  uint16_t base_;
  uint8_t phase_ = 0;
  int wait_ = 0;
  uint8_t dataLatch_ = 0, control_ = 0;
  BlockReceiver rx_;

  // Boot loader.
  Mode mode_ = Mode::kJobs;
  bool armed_ = false;  // 0x95 came to the base register: pulses may follow
  int pulses_ = 0;
  int startWait_ = 0;
  bool programLoaded_ = false;
  uint8_t loaderPhase_ = 0;
  bool error_ = false;
  uint8_t high_ = 0;   // bits 7-2 of the loader's handshake
  uint8_t shown_ = 0;  // what the handshake shows while the loader is busy
  int lag_ = 0;
  long taken_ = 0;  // bytes taken since the start
  int stage_ = 0;   // 1-3 boot blocks, 4 the program image
  int got_ = 0;     // bytes of the current boot block
  uint16_t sum_ = 0;
  uint8_t last_[2] = {0, 0};
  long imageAt_ = 0;  // bytes of the program image taken
  uint32_t codeLength_ = 0;
  bool complete_ = false;
};

}  // namespace sim
