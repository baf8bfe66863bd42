#include "device/link_transport.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/host_interface.h"
#include "platform/port_io.h"

namespace {

constexpr int kTimeout = 100;  // polls per byte or nibble before a send or receive call gives up

uint16_t Base(const ChannelT *ch) { return static_cast<uint16_t>(ch->port - (ch->sub ? 7 : 3)); }

// Waits until the register shows (value & mask) == want, running the abort
// check after every 100 polls.
void WaitFor(uint16_t reg, uint8_t mask, uint8_t want) {
  for (int polls = 0; (platform::PortIn8(reg) & mask) != want;) {
    if (++polls == 100) {
      polls = 0;
      CheckAbort(1);
    }
  }
}

void LinkSynchronise(ChannelT *ch) {
  const uint16_t base = Base(ch);
  if (ch->sub == 0) {
    WaitFor(static_cast<uint16_t>(base + 1), 0x80, 0x80);
    platform::PortOut8(base, 0xA5);
    platform::PortOut8(static_cast<uint16_t>(base + 2), 0x0D);
    platform::PortOut8(static_cast<uint16_t>(base + 2), 0x0C);
    WaitFor(static_cast<uint16_t>(base + 1), 0x80, 0x80);
  } else {
    WaitFor(static_cast<uint16_t>(base + 5), 0x20, 0x20);
    platform::PortOut8(base, 0xA5);
    WaitFor(static_cast<uint16_t>(base + 5), 0x20, 0x20);
  }
  ch->linkSync = 0;
}

// Sends bytes while the device takes them within the time-out; returns the
// count sent.
int SendBytes(ChannelT *ch, const uint8_t *p, int count) {
  const uint16_t reg = ch->port;
  for (int i = 0; i < count; ++i) {
    int polls = 0;
    while ((platform::PortIn8(reg) >> 7) != ch->linkSync)
      if (++polls >= kTimeout) return i;
    platform::PortOut8(reg, p[i]);
    ch->linkSync ^= 1;
  }
  return count;
}

// Receives nibbles (two a byte, low half first) into p; `at` counts the
// nibbles already received into p, so an odd count resumes a half byte.
// Returns the nibbles received in this call.
int ReceiveNibbles(ChannelT *ch, uint8_t *p, int at, int count) {
  const uint16_t reg = ch->port;
  for (int i = 0; i < count; ++i) {
    int polls = 0;
    uint8_t v;
    for (;;) {
      v = platform::PortIn8(reg);
      if ((v & 0x40) && (v >> 7) == ch->linkSync) break;
      if (++polls >= kTimeout) return i;
    }
    platform::PortOut8(reg, v);
    ch->linkSync ^= 1;
    const int k = at + i;
    if (k & 1)
      p[k / 2] = static_cast<uint8_t>(p[k / 2] | (v & 0x0F) << 4);
    else
      p[k / 2] = v & 0x0F;
  }
  return count;
}

// Sends all of a part, retrying after the abort check; sleeps 1 ms when
// nothing moved, except for the second part of a write.
void SendAll(ChannelT *ch, const uint8_t *p, int n, bool sleep) {
  while (n > 0) {
    int done = SendBytes(ch, p, n);
    p += done;
    n -= done;
    if (n > 0) {
      CheckAbort(1);
      if (!done && sleep) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

// One block with its data: n1 > 0 writes p1 then p2, n1 < 0 reads -n1 bytes.
void LinkTransfer(ChannelT *ch, const uint8_t block[6], uint8_t *p1, int n1, const uint8_t *p2, int n2) {
  if (ch->error) return;
  CheckAbort(1);
  SendAll(ch, block, 6, true);
  if (n1 > 0) {
    SendAll(ch, p1, n1, true);
    if (p2 && n2 > 0) SendAll(ch, p2, n2, false);
  } else if (n1 < 0) {
    const int nibbles = -2 * n1;
    int at = 0;
    while (at < nibbles) {
      int done = ReceiveNibbles(ch, p1, at, nibbles - at);
      at += done;
      if (at < nibbles) {
        CheckAbort(1);
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
}

int LinkWriteHeadered(ChannelT *ch, int kind, const void *hdr, int hdrLen, const void *data, uint16_t len) {
  uint8_t block[6];
  if (hdrLen < 0 || !ChanMakeWriteBlock(ch, hdrLen + len, kind == kChanData ? 0x40 : 0x00, block)) return 0;
  const auto *h = static_cast<const uint8_t *>(hdr);
  const auto *d = static_cast<const uint8_t *>(data);
  if (hdrLen > 0)
    LinkTransfer(ch, block, const_cast<uint8_t *>(h), hdrLen, d, len);
  else if (len > 0)
    LinkTransfer(ch, block, const_cast<uint8_t *>(d), len, nullptr, 0);
  else
    LinkTransfer(ch, block, nullptr, 0, nullptr, 0);
  return 1;
}

int LinkWrite(ChannelT *ch, int kind, const void *buf, uint16_t len) {
  return LinkWriteHeadered(ch, kind, buf, len, nullptr, 0);
}

int LinkRead(ChannelT *ch, int mode, void *buf, int16_t length, int *full) {
  return ChanByteRead(ch, mode, buf, length, full, [](ChannelT *c, const uint8_t block[6], uint8_t *answer, int n) {
    LinkTransfer(c, block, answer, -n, nullptr, 0);
  });
}

int LinkSync(ChannelT *ch) {
  LinkTransfer(ch, ch->readyBlock, nullptr, 0, nullptr, 0);
  return 1;
}

int LinkControl(ChannelT *ch, int op, int value) {
  LinkSynchronise(ch);
  const uint8_t block[6] = {0x0A, 0, 0, 0, 5, 0x80};
  uint8_t body[5] = {static_cast<uint8_t>(op), 0, 0, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  LinkTransfer(ch, block, body, 5, nullptr, 0);
  return 1;
}

int LinkControl1(ChannelT *ch, int value) { return LinkControl(ch, 1, value); }
int LinkControl2(ChannelT *ch, int value) { return LinkControl(ch, 2, value); }
int LinkControl3(ChannelT *ch, int value) { return LinkControl(ch, 3, value); }
int LinkAbandon(ChannelT *ch) { return LinkControl(ch, 3, 0); }
void LinkDisconnect(ChannelT *) {}

int LinkWriteLines(ChannelT *ch, const void *buf, int stride, int lineBytes, int lineCount, int *done) {
  const auto *p = static_cast<const uint8_t *>(buf);
  *done = -1;
  if (lineBytes < 0 || lineBytes > 0xFFFF) return 0;  // a write block counts 16 bits
  for (int i = 0; i < lineCount; ++i, p += stride) LinkWrite(ch, kChanData, p, static_cast<uint16_t>(lineBytes));
  return 1;
}

const ChanOpsT kLinkOps = {LinkDisconnect, LinkAbandon,  LinkSync,       LinkWrite, LinkWriteHeadered,
                           LinkRead,       LinkAbandon,  LinkWriteLines, nullptr,   LinkControl1,
                           LinkControl2,   LinkControl3, nullptr};

}  // namespace

PortDescT *PortSelectParSer(PortDescT *d, uint8_t sub, uint16_t base) {
  d->kind = kPortLink;
  d->open = LinkOpen;
  d->sub = sub ? 1 : 0;
  d->port = base;
  return d;
}

void LinkOpen(ChannelT *ch, const PortDescT *d) {
  ch->sub = d->sub;
  ch->port = static_cast<uint16_t>(d->port + (d->sub ? 7 : 3));
  ch->error = 0;
  ch->secondary = 0;
  ch->transferMode = 0;
  ch->streaming = 0;
  ch->osHandle = 0;
  ChanSetOps(ch, kLinkOps);
  ch->deviceBuffer = -1;
  ch->fastMode = 0;
  ch->foreign = 0;
  ChanInitBlocks(ch, 0);
  LinkSynchronise(ch);
}
