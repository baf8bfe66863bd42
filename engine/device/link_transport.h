// The link transport of the device channel: the channel's blocks go byte by
// byte over a parallel or serial card to an older interface, with a one-bit
// handshake on an I/O register (parallel: base + 3, serial: base + 7).
//
// The host sends a byte when bit 7 of the handshake register equals its
// phase, then flips the phase; it takes a nibble (low four bits) when bit 6
// is set and bit 7 equals its phase, writes the value back as the
// acknowledgement and flips the phase.  A byte's low nibble comes first.
// Synchronising (at open and before every control operation) puts the phase
// back to 0: parallel, wait for status bit 7 (base + 1), write 0xA5 to the
// data register and strobe the control register with 0x0D, 0x0C, wait again;
// serial, wait for line-status bit 5 (base + 5), write 0xA5 to base, wait
// again.  There is no failure state: a silent device keeps every wait going,
// and only the host's stop or time-out (the abort check) ends it.
#pragma once
#include "device/channel.h"

PortDescT *PortSelectParSer(PortDescT *d, uint8_t sub, uint16_t base);
void LinkOpen(ChannelT *ch, const PortDescT *d);
