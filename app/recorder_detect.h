// Film-recorder detection without windows: the three ways a queue dialog
// looks for recorders (the NT pass-through adapters' inquiry tables, ASPI
// inquiries of targets 0-6, and the engine's diagnostics probe of the direct
// ports).  Each route appends what it finds to a list of port records.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "port_address.h"

struct EngineApi;

// The message shown when the ASPI library or one of its entries is missing.
inline constexpr int kMsgAspiMissing = 40012;

// Adds the recorders of one NT adapter's inquiry table (the adapter's
// answer of size bytes): a bus count, per bus its unit count and the offset
// of its first unit record, each record with bus, target, LUN, claimed flag,
// inquiry length, offset of the next record and the inquiry data.
void ReadInquiryTable(int adapter, const uint8_t *buf, uint32_t size, std::vector<CPortAddress> *found);

// NT pass-through: every adapter "\\.\SCSI<n>:" that opens, from 0 up.
void DetectNtScsi(std::vector<CPortAddress> *found);

// ASPI: each adapter, targets 0-6.  A request that does not complete within
// timeoutMs counts as no device.  Returns 0, or kMsgAspiMissing.
int DetectAspiScsi(std::vector<CPortAddress> *found, uint32_t timeoutMs = 2000);

// Port kinds of the queue dialog's port type list.
enum DirectPortKind : int {
  kPortStandardParallel = 0,
  kPortCorvad = 1,
  kPortCorvadII = 3,
};

struct DirectPort {
  uint16_t id;
  const char *name;
};
// The five ports of a kind in table order; null for a kind without them.
const DirectPort *DirectPortTable(int kind);

// True when a memory probe's answer names a recorder: more than 200 KB and
// not one of the engine's error codes.
bool ProbeAnswerIsRecorder(int answer);

// Probes one port (method 1-5) or all five in table order (method 0).  In
// IUO mode every probed port is listed, prefixed "[IUO] ", whatever it
// answered.  The probe is the engine's diagnostics operation 4 (memory)
// with a 54-tick time-out.  beforeProbe, when set, runs before each port's
// probe (the quiet interface program download).
void ProbeDirectPorts(const EngineApi &engine, int kind, int method, bool iuo, std::vector<CPortAddress> *found,
                      const std::function<void(const DirectPort &)> &beforeProbe = {});
