// The simulated recorder as the system finds it: one FilmRecorder reached as
// a SCSI target (both the NT pass-through and the ASPI host) and through a
// parallel and a serial link port, and through the interface card (at its
// registers and behind its NT driver) and a standard parallel port driven
// like the card.  Its settings come from the file
// "simulator.ini" under the system root (see README.md); without the file the
// defaults below hold.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/scsi_host.h"
#include "simulator/card_port.h"
#include "simulator/film_recorder.h"
#include "simulator/link_port.h"

namespace sim {

struct SimulatorConfig {
  RecorderSettings recorder;
  int adapter = 0, bus = 0, target = 4;  // port id 0x1004
  uint16_t parallelBase = 0x378;         // port id 0x2378
  uint16_t serialBase = 0x3F8;           // port id 0x33F8
  int linkDelay = 0;                     // handshake reads before each byte is taken
  LinkLoaderSettings linkLoader;         // both links' boot loader (link_port.h)
  CardSettings card;                     // port id 0x0278
  uint16_t lptBase = 0x3BC;              // port id 0x83BC: a plain parallel port driven like the card
};

// The settings file's path: <system root>/simulator.ini.
std::string ConfigPath();

// Reads the settings file into *cfg (keys it does not know, values out of
// range and lines longer than 4096 bytes are reported in *error and passed
// by).  False, with the reason in *error, when the file exists but cannot be
// read or is no regular file (a FIFO or a device is never waited on); a
// missing file leaves the defaults.
bool LoadConfig(const std::string &path, SimulatorConfig *cfg, std::string *error);

// On the SCSI bus the device read and the standard INQUIRY share the command
// code 12h.  The rule that tells them apart: a block 12h 00 00 00 n 00 with
// n >= 36 that arrives while no answer bytes are pending is the INQUIRY and
// gets the 36 bytes of FilmRecorder::StandardInquiry.  The engine's SCSI reads
// never ask that: they peek 5 bytes and then ask for exactly the pending
// count (plus the 5-byte header), so an empty answer is read with 5 bytes.
class Simulator : public platform::ScsiTarget {
 public:
  explicit Simulator(const SimulatorConfig &cfg);
  ~Simulator() override;
  Simulator(const Simulator &) = delete;
  Simulator &operator=(const Simulator &) = delete;

  uint8_t Execute(const uint8_t *cdb, int cdbLen, const uint8_t *out, uint32_t outLen, uint8_t *in, uint32_t inLen,
                  uint32_t *inDone) override;

  FilmRecorder &recorder() { return recorder_; }
  LinkPort &parallel() { return parallel_; }
  LinkPort &serial() { return serial_; }
  CardPort &card() { return card_; }
  CardPort &lpt() { return lpt_; }
  // Puts the card, the plain port and their drivers on the bus (null
  // attach: takes them off).  Ports already held by others stay theirs.
  void AttachCards();
  void DetachCards();
  const SimulatorConfig &config() const { return cfg_; }

  // The port ids the engine uses to reach it.
  uint16_t ScsiPortId() const;
  uint16_t ParallelPortId() const { return static_cast<uint16_t>(0x2000 | (cfg_.parallelBase & 0xFFF)); }
  uint16_t SerialPortId() const { return static_cast<uint16_t>(0x3000 | (cfg_.serialBase & 0xFFF)); }
  uint16_t CardPortId() const { return static_cast<uint16_t>(cfg_.card.base & 0xFFF); }
  uint16_t LptPortId() const { return static_cast<uint16_t>(0x8000 | (cfg_.lptBase & 0xFFF)); }

 private:
  SimulatorConfig cfg_;
  FilmRecorder recorder_;
  LinkPort parallel_, serial_;
  CardPort card_, lpt_;
  CardDriver cardDriver_, lptDriver_;
};

// Builds the simulator from the settings file and attaches it to the SCSI
// host and the ports, replacing one installed before.  The instance lives
// until SimulatorUninstall.
Simulator &SimulatorInstall();
Simulator &SimulatorInstall(const SimulatorConfig &cfg);
void SimulatorUninstall();

}  // namespace sim
