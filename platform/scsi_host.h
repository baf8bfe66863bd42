// The SCSI host as the engine's SCSI transport meets it on Windows: the NT
// pass-through driver ("\\.\SCSI<adapter>:" with the buffered and direct
// pass-through controls and the bus rescan) and ASPI for Win32
// (SendASPI32Command with its execute request and completion event).  Both
// reach the targets attached here: the simulated film recorder, or any other
// ScsiTarget.  Tests inject the faults of a real bus.
//
// The request records keep the field order of the originals; pointers and
// handles in them are native width, so their sizes are not the originals'.
#pragma once
#include <cstdint>

#include "platform/io_device.h"

namespace platform {

// SCSI status bytes.
inline constexpr uint8_t kScsiGood = 0x00;
inline constexpr uint8_t kScsiCheckCondition = 0x02;
inline constexpr uint8_t kScsiBusy = 0x08;
// Not a status: what a target answers when the request never reached the
// device (the host reports a driver failure).
inline constexpr uint8_t kScsiNoAnswer = 0xFF;

// A device on the bus.  Execute runs one command block: `out` holds the bytes
// the host sends (outLen), `in` the room for what the device returns (inLen,
// *inDone receives what it returned).  Returns the SCSI status.
class ScsiTarget {
 public:
  virtual ~ScsiTarget() = default;
  virtual uint8_t Execute(const uint8_t *cdb, int cdbLen, const uint8_t *out, uint32_t outLen, uint8_t *in,
                          uint32_t inLen, uint32_t *inDone) = 0;
};

// Attaches a target at adapter 0-15, bus 0-7, target 0-31 (null detaches).
// Attaching registers the adapter's pass-through device "\\.\SCSI<adapter>:".
void ScsiAttach(int adapter, int bus, int target, ScsiTarget *t);
// The target at an address, or null.
ScsiTarget *ScsiTargetAt(int adapter, int bus, int target);
// Detaches every target and resets the faults, the drivers' presence and the
// counters.
void ScsiReset();

// ---------------------------------------------------------------------------
// NT pass-through.

inline constexpr uint32_t kIoctlScsiPassThrough = 0x4D004;        // data behind the request
inline constexpr uint32_t kIoctlScsiPassThroughDirect = 0x4D014;  // data at the caller's address
inline constexpr uint32_t kIoctlScsiRescanBus = 0x4101C;
// The adapter's table of the units it found: the stand-in sends each attached
// target a standard INQUIRY (allocation 36) when asked.
inline constexpr uint32_t kIoctlScsiGetInquiryData = 0x4100C;

// Layout of the inquiry-data answer (all offsets from the start of the
// buffer, integers little-endian):
//   0   u8  number of buses
//   4   per bus, 8 bytes: u8 units, u8 initiator id, 2 pad, u32 offset of the
//       bus's first unit record (0: none)
//   unit record: u8 path (bus) id, u8 target id, u8 LUN, u8 claimed, u32
//       inquiry length, u32 offset of the next record (0: last), then the
//       inquiry data
inline constexpr uint32_t kInquiryBusTable = 4;
inline constexpr uint32_t kInquiryBusEntry = 8;
inline constexpr uint32_t kInquiryUnitHeader = 12;
inline constexpr int kStandardInquiryLength = 36;

inline constexpr uint8_t kScsiIoctlDataOut = 0;
inline constexpr uint8_t kScsiIoctlDataIn = 1;

struct ScsiPassThrough {
  uint16_t Length;  // sizeof(ScsiPassThrough)
  uint8_t ScsiStatus;
  uint8_t PathId;
  uint8_t TargetId;
  uint8_t Lun;
  uint8_t CdbLength;
  uint8_t SenseInfoLength;
  uint8_t DataIn;
  uint32_t DataTransferLength;
  uint32_t TimeOutValue;
  // Buffered: the offset of the data from the start of the request.  Direct:
  // the address of the caller's buffer.
  uintptr_t DataBuffer;
  uint32_t SenseInfoOffset;
  uint8_t Cdb[16];
};

// The device name of an adapter's pass-through driver: "\\.\SCSI2:".
const char *ScsiDeviceName(int adapter, char buf[16]);

// ---------------------------------------------------------------------------
// ASPI for Win32.

inline constexpr uint8_t kSrbExecScsiCmd = 2;
inline constexpr uint8_t kSrbDirIn = 0x08;
inline constexpr uint8_t kSrbDirOut = 0x10;
inline constexpr uint8_t kSrbEventNotify = 0x40;

inline constexpr uint8_t kSsPending = 0;
inline constexpr uint8_t kSsComp = 1;
inline constexpr uint8_t kSsAborted = 2;
inline constexpr uint8_t kSsErr = 4;
inline constexpr uint8_t kSsInvalidCmd = 0x80;

inline constexpr uint8_t kHaSelectionTimeout = 0x11;

struct SrbExecScsiCmd {
  uint8_t SRB_Cmd;
  uint8_t SRB_Status;
  uint8_t SRB_HaId;
  uint8_t SRB_Flags;
  uint32_t SRB_Hdr_Rsvd;
  uint8_t SRB_Target;
  uint8_t SRB_Lun;
  uint16_t SRB_Rsvd1;
  uint32_t SRB_BufLen;
  uint8_t *SRB_BufPointer;
  uint8_t SRB_SenseLen;
  uint8_t SRB_CDBLen;
  uint8_t SRB_HaStat;
  uint8_t SRB_TargStat;
  Handle SRB_PostProc;  // completion event
  uint8_t SRB_Rsvd2[20];
  uint8_t CDBByte[16];
  uint8_t SenseArea[16];
};

using SendAspiCommandFn = uint32_t (*)(void *srb);
// Loads the ASPI library and binds its entry; null when ASPI is missing.
SendAspiCommandFn AspiBind();
// The support-info entry: status in bits 8-15 (kSsComp, or kSsNoAdapters),
// the number of host adapters in the low byte.  Null when ASPI is missing.
inline constexpr uint8_t kSsNoAdapters = 0xE8;
using GetAspiSupportInfoFn = uint32_t (*)();
GetAspiSupportInfoFn AspiBindSupportInfo();

// Events (auto-signalled by the ASPI stand-in when a request completes).
Handle EventCreate();
void EventClose(Handle e);
void EventSet(Handle e);
void EventReset(Handle e);
// True when the event is set, waiting up to `ms` milliseconds for it.
bool EventWait(Handle e, uint32_t ms);

// ---------------------------------------------------------------------------
// Faults and counters.  Each count is used up one request at a time.
struct ScsiFaults {
  int notReady = 0;             // ready tests fail: NT error 1117 / ASPI check condition
  int failures = 0;             // requests fail at the driver (NT control fails; ASPI host adapter error)
  int checkCondition = 0;       // requests other than ready tests end with check condition
  int checkConditionDelay = 0;  // ...after this many such requests went through
  int busy = 0;                 // write requests end with busy
  bool silent = false;          // ready tests never succeed; ASPI requests never complete
  bool ntDriverMissing = false;
  bool aspiMissing = false;
  bool eventsFail = false;  // EventCreate fails
};
ScsiFaults &ScsiFaultState();

struct ScsiCounters {
  int rescans = 0;
  int requests = 0;        // requests that reached a target
  int directRequests = 0;  // of them through the direct pass-through
  int aspiRequests = 0;
};
ScsiCounters &ScsiCounterState();

}  // namespace platform
