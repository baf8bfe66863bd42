/*
 * Runs one interface test per call and answers with a number. DiagDispatch parses the argument
 * texts, picks the operation and afterwards releases the channel through the cleanup node that
 * Connect listed. Most operations share the channel, buffers and generator in Diag, so calls must
 * not overlap; Probe and CardTestOp work on channels of their own. Version texts collect in
 * Diag.result, and later calls of operation 0 read them out one character at a time until the next
 * operation empties them.
 */
#include "device/diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/engine_error.h"
#include "core/host_interface.h"
#include "device/card_transport.h"
#include "device/channel.h"
#include "device/link_transport.h"
#include "device/port_select.h"
#include "device/program_loader.h"
#include "platform/file.h"

namespace {

constexpr int kResultSize = 104;
constexpr int kBufferSize = 2054;
// Used as a mask on DiagRandom, so echo lengths run from 0 to 2047; with the four item bytes that
// is at most 2051, within kBufferSize.
constexpr int kEchoMax = 0x7FF;
constexpr int kSpeedBudget = 1048565;
constexpr int kSpeedBlock = 2052;
constexpr int kSpeedOverhead = 7;

// The node that ends the device service (and lets the channel go) when an
// operation ends, normally or by a fatal error.
struct DiagNodeT : CleanupNodeT {
  // Null once the service has ended, which makes a second EndService do nothing.
  ChannelT *ch = nullptr;
};

struct DiagStateT {
  ChannelT ch{};
  PortDescT desc{};
  DiagNodeT node;
  char result[kResultSize] = {};
  // The write position while an operation runs, then the read position of kDiagNextChar.
  int resultPos = 0;
  uint8_t echo[kBufferSize] = {0xFF, 0xFF, 0xFF, 0xFF};  // the echo item -1, then the data
  uint8_t receive[kBufferSize] = {};
  uint32_t random = 1;
};
DiagStateT Diag;

void EndService(CleanupNodeT *node, int) {
  ChannelT *ch = static_cast<DiagNodeT *>(node)->ch;
  if (!ch) return;
  // Cleared before the channel calls, so that a cleanup entered again from them does not end the
  // service twice.
  static_cast<DiagNodeT *>(node)->ch = nullptr;
  ch->Control2(ch, 0);
  ch->Disconnect(ch);
}

// A whole decimal word within [lo, hi].
bool ParseArg(const char *w, long lo, long hi, long *out) {
  // An empty word is refused here because strtol would take it as 0. On any failure *out keeps its
  // old value, which DiagDispatch relies on for its optional arguments.
  if (!w || !*w) return false;
  errno = 0;
  char *end = nullptr;
  const long v = std::strtol(w, &end, 10);
  if (errno || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

struct ArgsT {
  long op, kind, flag, port;
};

void SelectPort(PortDescT *d, const ArgsT &a) {
  const uint8_t sub = a.flag == 0 ? 1 : 0;
  if (a.kind == 2 || a.kind == 3)
    PortSelect(d, sub, static_cast<uint16_t>(a.port));
  else
    PortSelectParSer(d, sub, static_cast<uint16_t>(a.port & 0xFFF));
}

// Connects the diagnostics channel; on success the node holds it until the
// operation ends.
bool Connect(const ArgsT &a) {
  SelectPort(&Diag.desc, a);
  if (!ChanConnect(&Diag.ch, &Diag.desc)) {
    Diag.ch.Disconnect(&Diag.ch);  // an identification that failed leaves no handle open
    return false;
  }
  Diag.node.handler = EndService;
  Diag.node.ch = &Diag.ch;
  // Pattern connects twice in one operation, so the node is pushed only when it is not listed
  // already.
  if (!CleanupListed(&Diag.node)) CleanupList(kCleanupPush, &Diag.node);
  return true;
}

void Release() {
  // Does nothing when no connection was made, so DiagDispatch can call it after every operation.
  if (CleanupListed(&Diag.node)) CleanupList(kCleanupRemoveCall, &Diag.node);
}

void ResultPut(char c) {
  // Characters past the 103rd are dropped; the last byte is kept for the terminating zero.
  if (Diag.resultPos < kResultSize - 1) Diag.result[Diag.resultPos++] = c;
  Diag.result[Diag.resultPos] = 0;
}

int Probe(const ArgsT &a) {
  PortDescT d{};
  ChannelT ch{};
  SelectPort(&d, a);
  if (!ChanConnect(&ch, &d)) {
    ch.Disconnect(&ch);
    return 0;
  }
  // The answer is a sum: 1 for a connection, 2 for an interface kind of 0 or 1 sent as four bytes,
  // 4 for bit 0 of the host raster answer. A port with all three gives 7.
  int answer = 1;
  ch.Control1(&ch, 2);
  uint8_t block[129] = {};
  const int n = ChanReadBlock(&ch, kQueryInterfaceKind, block, sizeof block);
  if (!ch.error && n == 4 && block[0] == 0 && block[1] == 0 && block[2] == 0 && block[3] <= 1) answer += 2;
  ch.Control2(&ch, 0);
  ch.Control1(&ch, 3);
  const int32_t host = ChanQuery(&ch, kQueryHostRaster);
  if (!ch.error && (host & 1)) answer += 4;
  ch.Control2(&ch, 0);
  ChanClose(&ch);
  return answer;
}

int Pattern(const ArgsT &a, long arg4, long arg5) {
  if (!Connect(a)) return 0;
  Diag.ch.Control1(&Diag.ch, 1);
  uint8_t block[12];
  ChanPut32(block, kDiagPatternMagic);
  ChanPut32(block + 4, static_cast<int32_t>((arg4 & 0xFFFF) * 10));
  ChanPut32(block + 8, static_cast<int32_t>((arg5 & 0xFFFF) * 60));
  ChanSendData(&Diag.ch, kCmdDiagPattern, block, sizeof block);
  if (Diag.ch.error) return 0;
  // The pattern goes out on a connection of its own. The memory query on a fresh connection then
  // shows whether the recorder still answers, and its value is not used.
  Release();
  if (!Connect(a)) return 0;
  Diag.ch.Control1(&Diag.ch, 2);
  ChanQuery(&Diag.ch, kQueryMemory);
  return Diag.ch.error ? 0 : 1;
}

int Firmware(const ArgsT &a) {
  if (!Connect(a)) return 0;
  char id[kBufferSize];
  const int n = ChanReadString(&Diag.ch, id, sizeof id);
  if (Diag.ch.error) return 0;
  // From the first digit 1-9 up to a blank, tab or line feed, within what came.
  int i = 0;
  while (i < n && !(id[i] >= '1' && id[i] <= '9')) ++i;
  // A text such as "V 2.31 x" leaves "2.31". Without a digit from 1 to 9 the result stays empty,
  // yet the operation still answers 1.
  for (; i < n && id[i] && id[i] != ' ' && id[i] != '\t' && id[i] != '\n'; ++i) ResultPut(id[i]);
  return 1;
}

int Memory(const ArgsT &a) {
  if (!Connect(a)) return -1;
  Diag.ch.Control1(&Diag.ch, 2);
  const int32_t bytes = ChanQuery(&Diag.ch, kQueryMemory);
  if (Diag.ch.error) return -1;
  // Rounds to the nearest 1024 bytes: 1535 gives 1 and 1536 gives 2. The sum is 64-bit so that
  // adding 512 cannot overflow.
  return static_cast<int>((static_cast<int64_t>(bytes) + 512) / 1024);
}

int EchoRounds(const ArgsT &a, bool patterns) {
  if (!Connect(a)) return 0;
  bool passed = true;
  // Three rounds make 60 echoes, or 105 with patterns (5 times 7 a round); the first failure ends
  // them all.
  for (int round = 0; round < 3 && passed; ++round) {
    DiagSeed(TickNow() & 0xFFFF);
    Diag.ch.Control1(&Diag.ch, 3);
    if (!patterns) {
      for (int e = 0; e < 20 && passed; ++e) {
        const int n = DiagRandom() & kEchoMax;
        for (int i = 0; i < n; ++i) Diag.echo[4 + i] = (i & 1) ? 0 : 255;
        passed = DiagEcho(&Diag.ch, Diag.echo + 4, n);
      }
    } else {
      for (int time = 0; time < 5 && passed; ++time) {
        for (int k = 0; k < 7 && passed; ++k) {
          const int n = DiagRandom() & kEchoMax;
          DiagFillPattern(k, Diag.echo + 4, n);
          passed = DiagEcho(&Diag.ch, Diag.echo + 4, n);
        }
      }
    }
  }
  return passed ? 1 : 0;
}

int Speed(const ArgsT &a) {
  if (!Connect(a)) return -1;
  Diag.ch.Control1(&Diag.ch, 3);
  return DiagSpeedRun(&Diag.ch);
}

int ServerVersion(const ArgsT &a) {
  if (!Connect(a)) return 0;
  Diag.ch.Control1(&Diag.ch, 2);
  const int n = ChanReadBlock(&Diag.ch, kQueryServerBanner, Diag.receive, kBufferSize);
  // Every blank or '0' that would stand first or behind a blank is dropped.
  for (int i = 0; i < n && Diag.receive[i]; ++i) {
    const char c = static_cast<char>(Diag.receive[i]);
    // Dropped characters do not move resultPos, so a whole run of zeros or blanks goes: "V 01.20
    // 005" becomes "V 1.20 5", where the 0 behind the 2 stays.
    const bool atStart = Diag.resultPos == 0 || Diag.result[Diag.resultPos - 1] == ' ';
    if ((c == ' ' || c == '0') && atStart) continue;
    ResultPut(c);
  }
  return 1;
}

int Download(const ArgsT &a, int argc, char **argv) {
  if (!Connect(a)) return 0;
  Diag.ch.Control1(&Diag.ch, 2);
  char *file = argc > 4 ? argv[4] : nullptr;
  // Opened only to find out whether the file can be read, which gives the separate answer 2; the
  // loader gets the name, not this descriptor.
  const int fd = file ? platform::OpenNoWait(file, O_RDONLY, 0, platform::FileKinds::regular) : -1;
  if (fd < 0) return 2;
  ::close(fd);
  char name[] = "encload";
  char *args[] = {name, file, nullptr};
  return EncLoadMain(2, args, &Diag.ch) == kEncOk ? 1 : 0;
}

int InterfaceKind(const ArgsT &a) {
  if (!Connect(a)) return 0;
  return ChanQuery(&Diag.ch, kQueryInterfaceKind);
}

int CardTestOp(const ArgsT &a) {
  if (a.kind != 2 && a.kind != 3) return 0;
  PortDescT d{};
  SelectPort(&d, a);
  // The register test belongs to the card's transport.
  if (d.kind != kPortCard) return 0;
  ChannelT ch{};
  // Opens the transport directly instead of through ChanConnect, so the register test does not
  // depend on the recorder identifying itself.
  d.open(&ch, &d);
  const int answer = ch.error ? 0 : CardTest(&ch);
  ch.Disconnect(&ch);
  return answer;
}

}  // namespace

void DiagSeed(uint32_t seed) { Diag.random = seed; }

int DiagRandom() {
  // The unsigned product wraps by design and bits 16 to 30 are the answer: seed 1 makes the state
  // 2745024 and the first number 41.
  Diag.random = Diag.random * 214013u + 2531011u;
  return static_cast<int>((Diag.random >> 16) & 0x7FFF);
}

void DiagFillPattern(int k, uint8_t *data, int n) {
  static const uint8_t kFixed[5] = {0xF0, 0x0F, 0x00, 0xFF, 0xA5};
  for (int i = 0; i < n; ++i) {
    if (k < 5)
      data[i] = kFixed[k];
    else if (k == 5)
      data[i] = (i & 1) ? 255 : 0;
    else
      data[i] = static_cast<uint8_t>(DiagRandom());
  }
}

bool DiagEcho(ChannelT *ch, const uint8_t *data, int n, const DiagEchoReportT *report) {
  n = std::clamp(n, 0, kBufferSize - 4);
  // The callers in this file build their data in place behind the item and skip the copy; memmove
  // allows other data that overlaps the buffer.
  if (data != Diag.echo + 4) std::memmove(Diag.echo + 4, data, n);
  std::memset(Diag.echo, 0xFF, 4);
  ChanSendData(ch, kCmdQuery, Diag.echo, static_cast<uint16_t>(n + 4));
  const int got = ChanReadAnswer(ch, 0, -1, Diag.receive, kBufferSize);
  // Compared as 16-bit lengths. A got of -1 becomes 65535, which no n can equal since n is at most
  // 2050.
  if (static_cast<uint16_t>(got) != static_cast<uint16_t>(n)) {
    if (report && report->length) report->length(n, got);
    return false;
  }
  for (int i = 0; i < n; ++i) {
    if (Diag.receive[i] != Diag.echo[4 + i]) {
      if (report && report->byte) report->byte(i, Diag.echo[4 + i], Diag.receive[i]);
      return false;
    }
  }
  return true;
}

int DiagSpeedRun(ChannelT *ch) {
  ChanCommand(ch, kCmdEchoBegin, 0);
  // Each block costs its data plus 7 bytes of the budget: 509 blocks of 2052 use 1048031, and the
  // remaining 534 make a last block of 527, which brings the budget to 0.
  for (int budget = kSpeedBudget; budget > kSpeedOverhead;) {
    const int n = std::min(kSpeedBlock, budget - kSpeedOverhead);
    ChanSendData(ch, kCmdPassMarker, Diag.echo, static_cast<uint16_t>(n));
    budget -= n + kSpeedOverhead;
  }
  const int32_t answer = ChanQuery(ch, kQueryEchoResult);
  return answer ? 1048576 / answer : 0;
}

int DiagDispatch(int argc, char **argv) {
  ArgsT a{};
  if (argc < 1 || !argv || !ParseArg(argv[0], 0, INT_MAX, &a.op)) return 0;
  // Handled before the result is reset, since it reads what the previous operation left. At the
  // terminating zero the position stays, so further calls keep answering 0.
  if (a.op == kDiagNextChar) {
    const char c = Diag.result[Diag.resultPos];
    if (c) ++Diag.resultPos;
    return static_cast<unsigned char>(c);
  }
  Diag.result[0] = 0;
  Diag.resultPos = 0;
  if (argc < 4 || !ParseArg(argv[1], INT_MIN, INT_MAX, &a.kind) || !ParseArg(argv[2], INT_MIN, INT_MAX, &a.flag) ||
      !ParseArg(argv[3], 0, 0xFFFF, &a.port))
    return 0;
  long arg4 = 0, arg5 = 0;
  // For a download this word is a file name; the failed parse is ignored and arg4 stays 0.
  if (argc > 4) ParseArg(argv[4], LONG_MIN, LONG_MAX, &arg4);
  if (argc > 5) ParseArg(argv[5], LONG_MIN, LONG_MAX, &arg5);
  int answer = 0;
  switch (a.op) {
    case kDiagProbe: answer = Probe(a); break;
    case kDiagPattern: answer = Pattern(a, arg4, arg5); break;
    case kDiagFirmware: answer = Firmware(a); break;
    case kDiagMemory: answer = Memory(a); break;
    case kDiagEcho: answer = EchoRounds(a, false); break;
    case kDiagPatterns: answer = EchoRounds(a, true); break;
    case kDiagSpeed: answer = Speed(a); break;
    case kDiagServerVersion: answer = ServerVersion(a); break;
    case kDiagDownload: answer = Download(a, argc, argv); break;
    case kDiagInterfaceKind: answer = InterfaceKind(a); break;
    case kDiagCardTest: answer = CardTestOp(a); break;
    default: break;
  }
  // Every operation lets its channel go: a driver handle or pass-through
  // handle left open would hold the port from the next user.
  Release();
  // Rewinds from writing to reading, so that the next kDiagNextChar starts at the first character.
  if (a.op != kDiagNextChar) Diag.resultPos = 0;
  return answer;
}
