#include "device/card_transport.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/debug_console.h"
#include "core/host_interface.h"
#include "platform/io_device.h"
#include "platform/os_personality.h"
#include "platform/port_io.h"

namespace {

using platform::PortIn16;
using platform::PortIn8;
using platform::PortOut32;
using platform::PortOut8;

constexpr int kTimeout = 50;             // polls per byte or nibble before a routine gives up
constexpr uint32_t kCardBuffer = 32768;  // the fast card's buffer
constexpr int kChunk = 4096;             // chunked data writes
constexpr uint8_t kPulseValue = 0xA5;
constexpr int kPulseDelay = 10;

// The driver's control codes.
enum : uint32_t {
  kIoPulse = 0x162004,
  kIoSend = 0x16200A,
  kIoSendBeforeRead = 0x16200E,
  kIoReceive = 0x162011,
  kIoEnd = 0x162014,
  kIoAbandon = 0x162018,
  kIoTest = 0x16201C,
};

// Data-write states of the channel's streaming field.
enum : uint8_t { kStreamUnknown = 0, kStreamChunked = 1, kStreamed = 2 };

struct CardStateT {
  uint8_t mode = kCardModeBytes;
  uint16_t base = 0;  // registers
  platform::Handle handle = platform::kInvalidHandle;
  bool exitHook = false;
  uint32_t freeCount = kCardBuffer;  // mode 2: room left in the buffer being filled
  uint8_t toggle = 0;                // mode 2: which of the card's buffers is filled
  int nibbleAt = 0;                  // nibbles of the current read already received
};
CardStateT Card;

// The busy-wait after each write of the pulse (the card needs the lines to
// settle; a compiler must not drop the loop).
volatile int DelaySink;
void Delay() {
  for (int i = 0; i < kPulseDelay; ++i) DelaySink = i;
}

void CloseHandle() {
  if (Card.handle != platform::kInvalidHandle) platform::DeviceClose(Card.handle);
  Card.handle = platform::kInvalidHandle;
}

// ---------------------------------------------------------------------------
// Registers, modes 0 and 2.

uint16_t Reg(int r) { return static_cast<uint16_t>(Card.base + r); }

void RegisterPulse() {
  PortOut8(Reg(0), kPulseValue);
  for (uint8_t c : {0, 1, 9, 8}) {
    PortOut8(Reg(2), c);
    Delay();
  }
}

// Waits for status bit 7; false after the time-out.
bool WaitReady(uint8_t *status) {
  for (int polls = 0; polls < kTimeout; ++polls) {
    *status = PortIn8(Reg(1));
    if (*status & 0x80) return true;
  }
  return false;
}

void Strobe(uint8_t on, uint8_t off) {
  PortOut8(Reg(2), on);
  PortOut8(Reg(2), off);
}

// Bytes out with strobes; a card that shows bit 7 set and bit 3 clear takes
// a burst of up to 256 bytes without being asked.
int StrobedSend(const uint8_t *p, int n) {
  PortOut8(Reg(2), 0x04);
  int i = 0;
  while (i < n) {
    PortOut8(Reg(0), p[i]);
    uint8_t st = PortIn8(Reg(1));
    if (!(st & 0x80) && !WaitReady(&st)) return i;
    if ((st & 0x88) == 0x80) {
      const int burst = std::min(256, n - i);
      for (int j = 0; j < burst; ++j) {
        if (j) PortOut8(Reg(0), p[i + j]);
        Strobe(0x05, 0x04);
      }
      i += burst;
    } else {
      Strobe(0x05, 0x04);
      ++i;
    }
  }
  return n;
}

// The same without bursts; the last byte turns the line around for a read.
int StrobedSendTurn(const uint8_t *p, int n) {
  PortOut8(Reg(2), 0x04);
  for (int i = 0; i < n; ++i) {
    PortOut8(Reg(0), p[i]);
    uint8_t st;
    if (!WaitReady(&st)) return i;
    if (i + 1 < n) {
      Strobe(0x05, 0x04);
    } else {
      PortOut8(Reg(2), 0x0C);
      Strobe(0x0D, 0x0C);
    }
  }
  return n;
}

// Nibbles on status bits 6-3, low half of each byte first; Card.nibbleAt
// carries a half byte across calls.
int NibbleReceive(uint8_t *p, int nibbles) {
  PortOut8(Reg(2), 0);
  for (int i = 0; i < nibbles; ++i) {
    uint8_t st;
    if (!WaitReady(&st)) return i;
    st = PortIn8(Reg(1));
    PortOut8(Reg(2), 1);
    PortOut8(Reg(2), 0);
    const uint8_t v = (st >> 3) & 0x0F;
    const int k = Card.nibbleAt + i;
    p[k / 2] = (k & 1) ? static_cast<uint8_t>(p[k / 2] | v << 4) : v;
  }
  return nibbles;
}

// Mode 2: the card's buffer.
void BufferCommit() {
  PortOut8(Reg(3), 0x20);
  PortOut8(Reg(0), static_cast<uint8_t>(Card.freeCount));
  PortOut8(Reg(1), static_cast<uint8_t>(Card.freeCount >> 8));
  Card.toggle ^= 0x80;
  PortOut8(Reg(3), static_cast<uint8_t>(Card.toggle | 0x60));
  Card.freeCount = kCardBuffer;
}

void BufferReset() {
  PortOut8(Reg(3), 0);
  PortOut8(Reg(2), 4);
  PortOut8(Reg(3), 0x20);
  PortOut8(Reg(0), 0);
  PortOut8(Reg(1), 0x80);
  PortOut8(Reg(3), 0x60);
  Card.freeCount = kCardBuffer;
  Card.toggle = 0;
}

// True when the card is idle within t polls; a taken buffer with data
// waiting is committed first (and the card is then busy again).
bool IdleTest(int t) {
  for (int polls = 0; polls < t; ++polls) {
    if (!(PortIn8(Reg(1)) & 0x01)) continue;
    if (Card.freeCount < kCardBuffer) {
      BufferCommit();
      return false;
    }
    PortOut8(Reg(3), 0);
    return true;
  }
  return false;
}

void WaitIdle() {
  while (!IdleTest(kTimeout)) CheckAbort(1);
}

int BlockWrite(const uint8_t *p, int n) {
  const uint8_t st = PortIn8(Reg(1));
  if ((st & 0x01) && Card.freeCount < kCardBuffer) BufferCommit();
  if (!(st & 0x01) && Card.freeCount == 0) return 0;
  const int k = std::min<int>(n, static_cast<int>(Card.freeCount));
  int i = 0;
  if (k >= 7) {
    // Byte-wide up to a 4-byte boundary of the source, then 32 bits at a time.
    while (i < k && (reinterpret_cast<uintptr_t>(p + i) & 3)) PortOut8(Reg(0), p[i++]);
    for (; i + 4 <= k; i += 4) {
      uint32_t w;
      std::memcpy(&w, p + i, 4);
      PortOut32(Reg(0), w);  // little-endian: the lowest address goes first
    }
  }
  for (; i < k; ++i) PortOut8(Reg(0), p[i]);
  Card.freeCount -= static_cast<uint32_t>(k);
  if (PortIn8(Reg(1)) & 0x01) BufferCommit();
  return k;
}

int Receive16(uint8_t *p, int n) {
  for (int i = 0; i < n; ++i) {
    int polls = 0;
    uint16_t v;
    while (!((v = PortIn16(Reg(0))) & 0x8000))
      if (++polls >= kTimeout) return i;
    p[i] = static_cast<uint8_t>(v);
  }
  return n;
}

// ---------------------------------------------------------------------------
// The kernel driver, mode 4.

// One control call; the driver's reported count, or -1 when the call failed
// (the channel error is then set: the handle is gone).
int Ioctl(ChannelT *ch, uint32_t code, const void *in, uint32_t inLen, void *out, uint32_t outLen) {
  uint32_t got = 0;
  if (!platform::DeviceIoControl(Card.handle, code, const_cast<void *>(in), inLen, out, outLen, &got)) {
    ch->error = kChanErrOs;
    return -1;
  }
  return static_cast<int>(got);
}

// ---------------------------------------------------------------------------
// Moving whole parts: each routine moves what it can within its time-out;
// the rest is retried after the abort check and a 1 ms sleep.

template <class Fn>
void MoveAll(ChannelT *ch, Fn fn, int n) {
  int at = 0;
  while (at < n && !ch->error) {
    const int done = fn(at, n - at);
    if (done < 0) return;
    at += done;
    if (at < n) {
      CheckAbort(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      CheckAbort(1);
    }
  }
}

void SendPart(ChannelT *ch, const uint8_t *p, int n, bool beforeRead) {
  if (n <= 0) return;
  switch (Card.mode) {
    case kCardModeDriver:
      MoveAll(
          ch,
          [&](int at, int left) {
            const int got =
                Ioctl(ch, beforeRead ? kIoSendBeforeRead : kIoSend, p + at, static_cast<uint32_t>(left), nullptr, 0);
            return got < 0 ? -1 : std::min(got, left);  // a driver never moves more than it was given
          },
          n);
      break;
    case kCardModeBuffered:
      if (beforeRead) {
        WaitIdle();
        MoveAll(
            ch, [&](int at, int left) { return StrobedSendTurn(p + at, left); }, n);
        BufferReset();
      } else {
        MoveAll(
            ch, [&](int at, int left) { return BlockWrite(p + at, left); }, n);
      }
      break;
    default:
      MoveAll(
          ch, [&](int at, int left) { return beforeRead ? StrobedSendTurn(p + at, left) : StrobedSend(p + at, left); },
          n);
      break;
  }
}

void ReceivePart(ChannelT *ch, uint8_t *p, int n) {
  switch (Card.mode) {
    case kCardModeDriver: {
      // The driver hands one nibble a byte.
      uint8_t nibbles[2 * 255] = {};
      MoveAll(
          ch,
          [&](int at, int left) {
            const int got = Ioctl(ch, kIoReceive, nullptr, 0, nibbles + at, static_cast<uint32_t>(left));
            return got < 0 ? -1 : std::min(got, left);
          },
          2 * n);
      for (int k = 0; k < 2 * n; ++k)
        p[k / 2] = (k & 1) ? static_cast<uint8_t>(p[k / 2] | (nibbles[k] & 0x0F) << 4) : (nibbles[k] & 0x0F);
      break;
    }
    case kCardModeBuffered:
      WaitIdle();
      PortOut8(Reg(3), 0);
      PortOut8(Reg(2), 0);
      PortOut8(Reg(3), 0x40);
      MoveAll(
          ch, [&](int at, int left) { return Receive16(p + at, left); }, n);
      BufferReset();
      break;
    default:
      Card.nibbleAt = 0;
      MoveAll(
          ch,
          [&](int at, int left) {
            Card.nibbleAt = at;
            return NibbleReceive(p, left);
          },
          2 * n);
      break;
  }
}

// One transfer: an optional command block, then n1 > 0 bytes of p1 and n2 of
// p2 written, or -n1 bytes read into p1.
void Transfer(ChannelT *ch, const uint8_t *block, uint8_t *p1, int n1, const uint8_t *p2, int n2) {
  CheckAbort(1);
  if (ch->error) return;
  if (block) SendPart(ch, block, 6, n1 < 0);
  if (n1 > 0) {
    SendPart(ch, p1, n1, false);
    if (p2) SendPart(ch, p2, n2, false);
  } else if (n1 < 0) {
    ReceivePart(ch, p1, -n1);
  }
}

void Pulse(ChannelT *ch) {
  switch (Card.mode) {
    case kCardModeDriver: {
      const uint8_t in[3] = {kPulseValue, kPulseDelay, 0};
      for (;;) {
        const int got = Ioctl(ch, kIoPulse, in, 3, nullptr, 0);
        if (got < 0 || got == 3) break;
        CheckAbort(1);
      }
      break;
    }
    case kCardModeBuffered:
      WaitIdle();
      RegisterPulse();
      BufferReset();
      break;
    default: RegisterPulse(); break;
  }
}

// Any block other than a data write ends streaming; a streamed write is
// ended with a pulse.
void EndStreaming(ChannelT *ch) {
  if (ch->streaming == kStreamed) Pulse(ch);
  ch->streaming = kStreamUnknown;
}

// ---------------------------------------------------------------------------
// Channel operations.

int CardRead(ChannelT *ch, int mode, void *buf, int16_t length, int *full) {
  EndStreaming(ch);
  return ChanByteRead(ch, mode, buf, length, full, [](ChannelT *c, const uint8_t block[6], uint8_t *answer, int n) {
    Transfer(c, block, answer, -n, nullptr, 0);
  });
}

// Data writes: chunked behind ready tests, or streamed when the card says
// so (one 0x8A block, then bytes as they come until the next pulse).
void DataWrite(ChannelT *ch, const uint8_t *h, int hn, const uint8_t *d, int dn) {
  if (ch->streaming == kStreamUnknown) {
    Transfer(ch, ch->readyBlock, nullptr, 0, nullptr, 0);
    uint8_t answer[6] = {};
    int full = 0;
    const int got = CardRead(ch, kReadStatus, answer, 6, &full);
    if (got == 1 && answer[0] == 0xC0) {
      ch->streaming = kStreamed;
      uint8_t block[6] = {0x8A, 0, 0, 0, 0, 0x40};
      if (hn > 0)
        Transfer(ch, block, const_cast<uint8_t *>(h), hn, d, dn);
      else
        Transfer(ch, block, const_cast<uint8_t *>(d), dn, nullptr, 0);
      return;
    }
    ch->streaming = kStreamChunked;
  }
  if (ch->streaming == kStreamed) {
    if (hn > 0)
      Transfer(ch, nullptr, const_cast<uint8_t *>(h), hn, d, dn);
    else
      Transfer(ch, nullptr, const_cast<uint8_t *>(d), dn, nullptr, 0);
    return;
  }
  // Chunked: the header first, then the data, at most 4096 bytes a chunk.
  uint8_t chunk[kChunk];
  const int total = hn + dn;
  for (int at = 0; at < total && !ch->error;) {
    const int n = std::min(kChunk, total - at);
    for (int i = 0; i < n; ++i) chunk[i] = at + i < hn ? h[at + i] : d[at + i - hn];
    uint8_t block[6];
    ChanMakeWriteBlock(ch, n, 0x40, block);
    Transfer(ch, ch->readyBlock, nullptr, 0, nullptr, 0);
    Transfer(ch, block, chunk, n, nullptr, 0);
    at += n;
  }
}

int CardWriteHeadered(ChannelT *ch, int kind, const void *hdr, int hdrLen, const void *data, uint16_t len) {
  const auto *h = static_cast<const uint8_t *>(hdr);
  const auto *d = static_cast<const uint8_t *>(data);
  if (hdrLen < 0) return 0;
  if (kind == kChanData) {
    DataWrite(ch, h, hdrLen, d, len);
    return 1;
  }
  uint8_t block[6];
  if (!ChanMakeWriteBlock(ch, hdrLen + len, 0x00, block)) return 0;
  EndStreaming(ch);
  Transfer(ch, ch->readyBlock, nullptr, 0, nullptr, 0);
  if (hdrLen > 0)
    Transfer(ch, block, const_cast<uint8_t *>(h), hdrLen, d, len);
  else
    Transfer(ch, block, const_cast<uint8_t *>(d), len, nullptr, 0);
  return 1;
}

int CardWrite(ChannelT *ch, int kind, const void *buf, uint16_t len) {
  return CardWriteHeadered(ch, kind, buf, len, nullptr, 0);
}

int CardSync(ChannelT *ch) {
  EndStreaming(ch);
  Transfer(ch, ch->readyBlock, nullptr, 0, nullptr, 0);
  return 1;
}

int CardControl(ChannelT *ch, int op, int value) {
  EndStreaming(ch);
  static const uint8_t block[6] = {0x0A, 0, 0, 0, 5, 0x80};
  uint8_t body[5] = {static_cast<uint8_t>(op), 0, 0, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  Pulse(ch);
  Transfer(ch, block, body, 5, nullptr, 0);
  return 1;
}

int CardControl1(ChannelT *ch, int value) { return CardControl(ch, 1, value); }
int CardControl2(ChannelT *ch, int value) { return CardControl(ch, 2, value); }
int CardControl3(ChannelT *ch, int value) { return CardControl(ch, 3, value); }
int CardAbandon(ChannelT *ch) { return CardControl(ch, 3, 0); }

int CardWriteLines(ChannelT *ch, const void *buf, int stride, int lineBytes, int lineCount, int *done) {
  const auto *p = static_cast<const uint8_t *>(buf);
  *done = -1;
  if (lineBytes < 0 || lineBytes > 0xFFFF) return 0;  // a write block counts 16 bits
  for (int i = 0; i < lineCount; ++i, p += stride) CardWrite(ch, kChanData, p, static_cast<uint16_t>(lineBytes));
  return 1;
}

void BytesDisconnect(ChannelT *) {}

void BufferedDisconnect(ChannelT *) { WaitIdle(); }

int BufferedRelease(ChannelT *ch) {
  BufferReset();
  CardControl(ch, 3, 0);
  if (!IdleTest(1000)) BufferReset();
  return IdleTest(1) ? 1 : 0;
}

void DriverDisconnect(ChannelT *ch) {
  while (Card.handle != platform::kInvalidHandle) {
    const int got = Ioctl(ch, kIoEnd, nullptr, 0, nullptr, 0);
    if (got != 0) break;
    CheckAbort(1);
  }
  CloseHandle();
  ch->osHandle = 0;
}

int DriverRelease(ChannelT *ch) {
  CardControl(ch, 3, 0);
  if (Card.handle != platform::kInvalidHandle) Ioctl(ch, kIoAbandon, nullptr, 0, nullptr, 0);
  CloseHandle();
  ch->osHandle = 0;
  return 1;
}

ChanOpsT Ops(void (*disconnect)(ChannelT *), int (*release)(ChannelT *)) {
  return ChanOpsT{disconnect,     release, CardSync,     CardWrite,    CardWriteHeadered, CardRead, CardAbandon,
                  CardWriteLines, nullptr, CardControl1, CardControl2, CardControl3,      nullptr};
}

// The probe: the fast card answers its mode register on control bit 6; a
// plain port or card does not.  Status bit 1 then tells the slot width.
uint8_t Probe() {
  for (int round = 0; round < 16; ++round) {
    PortOut8(Reg(2), 1);
    PortOut8(Reg(3), 0x80);
    if (PortIn8(Reg(2)) & 0x40) return kCardModeBytes;
    PortOut8(Reg(2), 1);
    PortOut8(Reg(3), 0);
    if (!(PortIn8(Reg(2)) & 0x40)) return kCardModeBytes;
  }
  return (PortIn8(Reg(1)) & 0x02) ? kCardMode8Bit : kCardModeBuffered;
}

// The register loopback test: with the test plug in place of the cable the
// status lines follow the control and data lines.
int LoopbackTest() {
  for (int v = 0; v < 256; ++v) {
    for (int c = 0; c < 32; ++c) {
      PortOut8(Reg(0), static_cast<uint8_t>(v));
      PortOut8(Reg(2), static_cast<uint8_t>(c));
      const uint8_t want = static_cast<uint8_t>(((((c & 0xFB) << 3) | (c & 4)) ^ 0x18) << 1 | ((v >> 1) & 0x40));
      if (PortIn8(Reg(0)) != v || (PortIn8(Reg(2)) & 0x1F) != c || (PortIn8(Reg(1)) & 0xF8) != (want & 0xF8)) return 0;
    }
  }
  return 1;
}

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
  ch->error = kChanErrNone;
  ch->secondary = 0;
  ch->streaming = kStreamUnknown;
  ch->osHandle = 0;
  ch->fastMode = 0;
  ch->foreign = 0;
  ch->deviceBuffer = -1;
  ChanInitBlocks(ch, 0x40);
  Card.base = static_cast<uint16_t>(d->port & 0xFFF);
  Card.freeCount = kCardBuffer;
  Card.toggle = 0;
  if (platform::OsIsNt()) {
    CloseHandle();
    char name[16];
    std::snprintf(name, sizeof name, "\\\\.\\ntcv%x", d->port);
    Card.handle = platform::DeviceOpen(name);
    if (!Card.exitHook) {
      Card.exitHook = true;
      std::atexit(CloseHandle);
    }
    Card.mode = kCardModeDriver;
    ch->transferMode = Card.mode;
    ChanSetOps(ch, Ops(DriverDisconnect, DriverRelease));
    if (Card.handle == platform::kInvalidHandle) {
      ch->error = kChanErrOs;
      EngineRaise(kErrCardUnavailable, "Could not open NT driver device\r");
    }
    ch->osHandle = Card.handle;
    return;
  }
  Card.mode = kCardModeBytes;
  ChanSetOps(ch, Ops(BytesDisconnect, CardAbandon));
  Pulse(ch);
  if (!(d->port & 0x8000)) {
    Card.mode = Probe();
    ch->transferMode = Card.mode;
    if (Card.mode == kCardMode8Bit) EngineRaise(kErrCard8BitSlot, "CorvadPort in 8 bit bus detected!\r");
    if (Card.mode == kCardModeBuffered) {
      BufferReset();
      ChanSetOps(ch, Ops(BufferedDisconnect, BufferedRelease));
    }
    Pulse(ch);
  }
  ch->transferMode = Card.mode;
}

int CardTest(ChannelT *ch) {
  if (ch->error) return 0;
  if (Card.mode == kCardModeDriver) return std::max(Ioctl(ch, kIoTest, nullptr, 0, nullptr, 0), 0);
  // The fast card's data register must be the plain latch, not its buffer.
  if (Card.mode == kCardModeBuffered) PortOut8(Reg(3), 0);
  return LoopbackTest();
}
