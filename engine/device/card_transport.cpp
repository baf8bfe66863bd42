#include "device/card_transport.h"

#include "core/host_interface.h"

namespace {

// The operations of a channel whose card could not be opened: nothing moves
// and every operation reports failure, so a caller that goes on (the error
// was raised inside a cleanup run) meets a channel in error, never a null
// operation.
void NoDisconnect(ChannelT *) {}
int NoOp(ChannelT *) { return 0; }
int NoWrite(ChannelT *, int, const void *, uint16_t) { return 0; }
int NoWriteHeadered(ChannelT *, int, const void *, int, const void *, uint16_t) { return 0; }
int NoRead(ChannelT *, int, void *, int16_t, int *full) {
  *full = 0;
  return 0;
}
int NoWriteLines(ChannelT *, const void *, int, int, int, int *done) {
  *done = -1;
  return 0;
}
int NoControl(ChannelT *, int) { return 0; }

const ChanOpsT kNoCardOps = {NoDisconnect, NoOp,    NoOp,      NoWrite,   NoWriteHeadered, NoRead, NoOp,
                             NoWriteLines, nullptr, NoControl, NoControl, NoControl,       nullptr};

}  // namespace

PortDescT *PortSelectCard(PortDescT *d, uint8_t sub, uint16_t port) {
  d->kind = kPortCard;
  d->open = CardOpen;
  d->sub = sub;
  d->port = port;
  return d;
}

void CardOpen(ChannelT *ch, const PortDescT *d) {
  ch->port = d->port;
  ch->sub = d->sub;
  ch->error = kChanErrOs;
  ch->secondary = 0;
  ch->osHandle = 0;
  ChanSetOps(ch, kNoCardOps);
  ch->fastMode = 0;
  ch->deviceBuffer = -1;
  ChanInitBlocks(ch, 0x40);
  EngineRaise(kErrCardUnavailable, "Interface card transport not available\r");
}
