// The interface-card transport's descriptor builder.  The transport itself
// (register-level transfers on the card and its kernel driver) is not part of
// this build yet: opening a channel on a card port ends the job with engine
// error 0x80A0 ("Unable to open NT device (driver not loaded or port
// unavailable).") instead of pretending to talk to a card.
#pragma once
#include "device/channel.h"

PortDescT *PortSelectCard(PortDescT *d, uint8_t sub, uint16_t port);
void CardOpen(ChannelT *ch, const PortDescT *d);
