/*
 * Maps a port id to the transport that fills the descriptor, and sets aside raw storage for the
 * job's own one.
 */
#include "device/port_select.h"

#include "device/card_transport.h"
#include "device/link_transport.h"
#include "device/scsi_transport.h"

static_assert(sizeof(PortDescT) <= kPortDescRoom);
alignas(16) unsigned char JobPortDescRoom[kPortDescRoom];

PortDescT *PortSelect(PortDescT *d, uint8_t sub, uint16_t portId) {
  switch (portId >> 12) {
    case 0:
    case 8: return PortSelectCard(d, sub, portId);
    case 1: return PortSelectScsi(d, portId);
    case 2: return PortSelectParSer(d, 0, portId & 0xFFF);
    case 3: return PortSelectParSer(d, 1, portId & 0xFFF);
    // Id 0x4123 arrives as 0x123, while 0x8123 above is passed whole.
    default: return PortSelectCard(d, sub, portId & 0xFFF);
  }
}
