// The interface program download: the file "C24PROG" of the base folder goes
// into a Corvad II/IV interface behind a parallel-link or serial-link port
// (port kinds 2 and 3), over the link's registers, without the engine.
//
// Registers: the base register is the port id's low 12 bits; the handshake
// register is base + 3 on a parallel link, base + 7 on a serial one.  As the
// host reads the handshake: bit 0 = the interface's phase (a byte may be
// written when it equals the host's), bit 1 = the interface reports an
// error; after boot block 2 bits 7-4 = the interface type, after boot block 3
// bits 7-5 = capability level A and bits 4-2 = capability level B minus 1.
//
// A download: reset (0x95 to the base register, 0x87 pulses to the
// handshake, which must then read 0; 0x95 and 0x47 start the loader, which
// raises bit 0), boot blocks 1, 2 and 3 (the first 8 bytes of each stay
// here), the type and level checks against the file's requirement word, then
// the file behind its 8-byte header in chunks.
//
// C24PROG: bytes 0-1 and 4-7 not examined; bytes 2-3 the requirement word
// (little-endian: bits 13-11 required level A, bits 10-8 required level B
// minus 1, bits 7-0 flags: 0 = for interface type 0 only, 0x10 = for every
// type); the program bytes from byte 8 to the end, sent as they stand.
//
// Every wait ends: the waits and the clock stand behind DownloadClock, whose
// real form never goes back (a calendar clock set back would stretch a wait
// without end).
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

inline constexpr unsigned kMsgProgramOpenFailed = 40017;  // "Failed to open C24PROG"
inline constexpr unsigned kMsgProgramLoadFailed = 40018;  // "Error loading C2 code"

// Results of DownloadToInterface.
enum DownloadResult : int {
  kDownloadLoaded = 0,
  kDownloadBadType = -1,          // the type after boot block 2 is not 0, 1 or 2
  kDownloadShortFile = -2,        // fewer than 8 bytes
  kDownloadWrongType = -3,        // a file for type 0 only, another type
  kDownloadLevelB = -4,           // the file needs a higher level B
  kDownloadLevelA = -5,           // the file needs a higher level A
  kDownloadBadFlags = -6,         // flags neither 0 nor 0x10
  kDownloadNoReset = -7,          // the handshake does not read 0 after the reset pulses
  kDownloadNoStart = -8,          // bit 0 not raised within 10 s of the start
  kDownloadUnreadable = -9,       // the file cannot be read, or nothing follows its header
  kDownloadInterfaceError = -10,  // the interface reports an error
  kDownloadTimeout = -11,         // no progress or no ready phase within 5 s
};

// The link ports that are ever loaded, in the order of the direct port table.
inline constexpr int kLinkPortCount = 5;
inline constexpr uint16_t kLinkPortTable[kLinkPortCount] = {0x23BC, 0x2378, 0x2278, 0x33F8, 0x32F8};
// The port id's index in the link port table, -1 when it is not there.
int LinkPortIndex(uint16_t portId);

// The clock and the waits of a download.  Seconds() counts whole seconds of
// a clock that never goes back.
class DownloadClock {
 public:
  virtual ~DownloadClock() = default;
  virtual int64_t Seconds() = 0;
  virtual void Sleep(int ms) = 0;
};
// Installs a clock (null: the real one); answers the one it replaces.
DownloadClock *SetDownloadClock(DownloadClock *clock);

// The link ports loaded while the program runs: one download at a time, and
// `done` read and written only under `lock`.
struct InterfaceDownloads {
  std::mutex lock;
  int done[kLinkPortCount] = {};
};

// Loads C24PROG of the base folder into the interface at a link port once
// while the program runs, under the downloads' lock; their done flags keep
// the ports loaded.  Other ports, and ports already loaded, are left alone
// (the file is not even opened).  A file that cannot be opened shows 40017,
// quiet or not; a failed download shows 40018 unless quiet.
void DownloadInterfaceProgram(uint16_t portId, int quiet, InterfaceDownloads &downloads, const std::string &baseFolder);

// The steps, each answering 0 or a DownloadResult.  The phase (0 or 1) is
// the host's, kept by the caller for the whole download.
int DownloadToInterface(uint16_t base, int parallel, int file, uint8_t *buffer, int size);
int InterfaceReset(uint8_t &phase, uint16_t baseRegister, uint16_t handshake);
// Answers the bytes written: it stops at a byte the interface did not take
// within `polls` reads, or at once when a read shows the error bit.
int InterfaceSendBytes(uint16_t reg, const uint8_t *bytes, int count, int polls, uint8_t &phase);
int InterfaceSendBlock(const uint8_t *block, int length, uint8_t &phase, uint16_t reg);
int InterfaceWaitReady(uint16_t reg, uint8_t phase);
int InterfaceSendFile(int file, uint8_t &phase, uint16_t reg, uint8_t *buffer, int size);

// Boot block n (1-3) as the program carries it, its 8 unsent bytes included;
// *length receives 146, 104 or 620.
const uint8_t *BootBlock(int n, int *length);
