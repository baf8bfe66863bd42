// Port selection: the port id a job names picks the transport that fills the
// port descriptor (high nibble 0 or 8 the interface card, 1 SCSI, 2 the
// parallel link, 3 the serial link, any other the card with the low 12 bits).
// The job's descriptor lives in storage of its own here, so that the job
// driver need not know the descriptor's layout.
#pragma once
#include <cstdint>

#include "device/channel.h"

PortDescT *PortSelect(PortDescT *d, uint8_t sub, uint16_t portId);

// The job's port descriptor storage (filled by PortSelect).
inline constexpr int kPortDescRoom = 64;
alignas(16) extern unsigned char JobPortDescRoom[kPortDescRoom];
