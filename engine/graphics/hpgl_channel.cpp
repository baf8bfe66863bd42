// The plotter's input channel (see the header).
#include "graphics/hpgl_channel.h"

#include <cstring>
#include <string>

#include "core/char_reader.h"
#include "core/engine_error.h"
#include "graphics/hpgl_plotter.h"

// Delivers the plotter's input bytes one at a time, carrying out the interface instructions
// embedded in the stream on the way. HPChannelRead empties the ring first, then takes 7-bit bytes
// from the raw source; an ESC goes to DeviceControl, which reads its parameters, changes the
// settings in HPChannel and sends answers to the output side. The ring and a single pushed-back
// byte hold what an instruction reader took but must hand on. HPChannelInit has to run first,
// since it sets the source and the defaults.
HPChannelT HPChannel;
RingT HPInputRing;

// A file is read blocking, through the small ring.
static constexpr int kRingSize = 400;
static uint8_t RingBuffer[kRingSize];

static HPRawReadFn RawSource = nullptr;
static int RawPushed = -1;  // one byte given back to the raw reader

static const uint8_t *MemData = nullptr;
static size_t MemSize = 0, MemPos = 0;

// ---------------------------------------------------------------------------
// Ring.

void RingInit(RingT *ring, uint8_t *buffer, int size, int elementSize) {
  if (elementSize != 1) InternalError(99);
  if (size < 3) InternalError(64);
  ring->start = buffer;
  ring->size = size;
  ring->write = ring->read = 0;
}

int RingUsed(const RingT *ring) {
  int used = ring->write - ring->read;
  return used < 0 ? used + ring->size : used;
}

int RingPut(RingT *ring, int byte) {
  int next = ring->write + 1 == ring->size ? 0 : ring->write + 1;
  // One slot stays empty so that equal indexes can only mean an empty ring; 400 bytes of storage
  // hold 399.
  if (next == ring->read) return 0;
  ring->start[ring->write] = uint8_t(byte);
  ring->write = next;
  return 1;
}

int RingGet(RingT *ring) {
  if (ring->read == ring->write) return -1;
  int c = ring->start[ring->read];
  ring->read = ring->read + 1 == ring->size ? 0 : ring->read + 1;
  return c;
}

void RingClear(RingT *ring) { ring->write = ring->read = 0; }

// The interface side writes into the ring only while it is empty or nearly
// so (the reader drains it before every raw read), so a full ring means the
// channel itself went wrong.
static void RingPutChecked(int c) {
  if (!RingPut(&HPInputRing, c)) InternalError(81);
}

// ---------------------------------------------------------------------------
// Sources.

int HPRawReadJobFile() { return CharReaderGet(); }

void HPMemorySourceSet(const uint8_t *data, size_t size) {
  MemData = data;
  MemSize = size;
  MemPos = 0;
}

int HPRawReadMemory() {
  // The end of the data is an exception, so the loops that read from here need no end test, and an
  // instruction cut short is abandoned where it stands.
  if (MemPos >= MemSize) throw InputEndSignal{1};
  return MemData[MemPos++];
}

static int RawNext() {
  if (RawPushed >= 0) {
    int c = RawPushed;
    RawPushed = -1;
    return c;
  }
  // The top bit is dropped, so byte 0x9B reads as 27, an ESC.
  return RawSource() & 0x7F;
}

static void RawPushBack(int c) { RawPushed = c; }

// ---------------------------------------------------------------------------
// Memory and handshake settings.

static bool Is7475() { return HPPlotter.model == HPModel7475; }

static void LevelsCompute() {
  int l = HPChannel.logicalBuffer, t = HPChannel.blockSize;
  // A 1024-byte buffer with blocks of 80 gives levels 944 and 864; blocks of 600 exceed half the
  // buffer and give 512 and 0.
  HPChannel.upperLevel = t > l / 2 ? l / 2 : l - t;
  HPChannel.lowerLevel = HPChannel.upperLevel - t < 0 ? 0 : HPChannel.upperLevel - t;
}

static const int kMemDefault[5] = {1024, 1778, 0, 9954, 44};
static const int kMemMin[5] = {2, 4, 0, 0, 44};
// Each maximum is the total less the minimums of the other four: 12800 - 4 - 0 - 0 - 44 = 12752
// for the first.
static const int kMemMax[5] = {12752, 12754, 12750, 12750, 12794};
static constexpr int kMemTotal = 12800;

static void MemoryDefault() {
  std::memcpy(HPChannel.memory, kMemDefault, sizeof kMemDefault);
  // Callers must run LevelsCompute afterwards, since this can lower the buffer size the levels
  // come from.
  if (HPChannel.logicalBuffer > HPChannel.memory[0]) HPChannel.logicalBuffer = HPChannel.memory[0];
}

static void OutputStrings() {
  char t[3] = {char(HPChannel.outTerminator), char(HPChannel.outTerminator2), 0};
  HPOutputTerminatorSet(t);
}

static void HandshakeDefaults() {
  HPChannel.outTerminator = 13;
  HPChannel.outTerminator2 = 0;
  HPChannel.outInitiator = 0;
  HPChannel.blockSize = 80;
  HPChannel.handshakeString[0] = 0;
  HPChannel.disableString[0] = 0;
  OutputStrings();
}

void HPChannelInit(HPRawReadFn source) {
  RawSource = source;
  RawPushed = -1;
  RingInit(&HPInputRing, RingBuffer, kRingSize, 1);
  HPChannel = HPChannelT{};
  HPChannel.powerOn = true;
  HPChannel.logicalBuffer = 1024;
  MemoryDefault();
  HandshakeDefaults();
  LevelsCompute();
}

// ---------------------------------------------------------------------------
// Device-control parameters: decimal digits, ";" between them, ":" at the end.

struct DCParams {
  bool ended = false;     // ":" read, or a stray byte left in place
  bool sawColon = false;  // the terminator itself was read
  int count = 0;
};

// Holds one error: a later one in the same instruction replaces it, and instruction E clears it.
static void DcError(int e) { HPChannel.error = e; }

static int ParamRead(DCParams &p, int lo, int hi, int def, bool *present = nullptr) {
  if (present) *present = false;
  // Once the list has ended, the remaining parameters take their defaults without touching the
  // input, so handlers can ask for their full set whatever was sent.
  if (p.ended) return def;
  int c = RawNext();
  bool digits = false;
  long v = 0;
  for (;; c = RawNext()) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0) continue;
    if (c < '0' || c > '9') break;
    digits = true;
    // Growth stops past 100000, the largest bound in use, so a long run of digits cannot overflow
    // yet still counts as out of range.
    if (v <= 100000) v = v * 10 + (c - '0');
  }
  if (c == ';') {
  } else if (c == ':') {
    p.ended = p.sawColon = true;
  } else {
    // Left for ParamsFinish, which reads it again and reports the missing terminator.
    RawPushBack(c);
    p.ended = true;
  }
  ++p.count;
  if (!digits) return def;
  if (present) *present = true;
  if (v < lo || v > hi) {
    DcError(HPDcRange);
    return v < lo ? lo : hi;
  }
  return int(v);
}

// After the last parameter: the ":" (a digit or ";" before it is an extra
// parameter, skipped; anything else is left for the interface).
static void ParamsFinish(DCParams &p) {
  if (p.sawColon) return;
  bool extra = false;
  for (;;) {
    int c = RawNext();
    if (c == ' ') continue;
    if ((c >= '0' && c <= '9') || c == ';') {
      if (!extra) DcError(HPDcTooMany);
      extra = true;
      continue;
    }
    if (c == ':') return;
    RawPushBack(c);
    DcError(HPDcTerminator);
    return;
  }
}

static void AnswerInt(int v) { HPOutput(std::to_string(v).c_str()); }

static int CharParamMax() { return Is7475() ? 127 : 126; }
static int DelayRead(DCParams &p) {
  int v = ParamRead(p, 0, Is7475() ? 100000 : 9999, 0);
  // The 7475A counts its delays in its own steps.
  if (Is7475()) v = int(int16_t(v * 11875 / 10000)) * 10000 / 12000;
  return v;
}

static void StringRead(DCParams &p, char *s) {
  int n = 0;
  bool end = false;
  // Ten values are read even after a zero has closed the string, so leftover ones are not taken
  // for extra parameters. The buffer needs 11 bytes.
  for (int i = 0; i < 10; ++i) {
    int c = ParamRead(p, 0, 127, 0);
    if (c == 0) end = true;
    if (!end) s[n++] = char(c);
  }
  s[n] = 0;
}

static void DcConfigure(DCParams &p) {
  bool present;
  int io = HPChannel.memory[0];
  // Out of range, the size falls back to the I/O buffer, not to the bound.
  int size = ParamRead(p, 0, 100000, io, &present);
  if (size > 12752) {
    DcError(HPDcRange);
    size = io;
  }
  // An explicit 0 differs from an omitted size: both give the I/O buffer size, but only the 0 is
  // reported.
  if (present && size == 0) {
    size = io;
    DcError(HPDcTerminator);
  }
  if (size == 1) size = 2;
  int current = HPChannel.configByte | (Is7475() ? 1 : 0);
  int cfg = ParamRead(p, 0, 127, current, &present);
  HPChannel.configByte = cfg;
  HPChannel.logicalBuffer = size < io ? size : io;
  LevelsCompute();
}

static void DcHandshake(DCParams &p, int mode) {
  int t = ParamRead(p, 0, 32767, 80);
  if (t >= HPChannel.logicalBuffer) t = HPChannel.logicalBuffer - 1;
  HPChannel.blockSize = t;
  HPChannel.enableChar = ParamRead(p, 0, CharParamMax(), 0);
  StringRead(p, HPChannel.handshakeString);
  HPChannel.handshakeMode = mode;
  LevelsCompute();
}

static void DcOutputMode(DCParams &p) {
  HPChannel.turnaroundDelay = DelayRead(p);
  HPChannel.outTrigger = ParamRead(p, 0, CharParamMax(), 0);
  HPChannel.echoTerminate = ParamRead(p, 0, CharParamMax(), 0);
  HPChannel.outTerminator = ParamRead(p, 0, 127, 13);
  HPChannel.outTerminator2 = ParamRead(p, 0, 127, 0);
  HPChannel.outInitiator = ParamRead(p, 0, 127, 0);
  OutputStrings();
}

static void DcHandshakeMode(int mode) {
  // Defaults come first because the modes below set only what differs from them.
  HandshakeDefaults();
  if (mode == 0 || mode == 3) {
    HPChannel.turnaroundDelay = HPChannel.charDelay = 0;
    HPChannel.outTrigger = HPChannel.echoTerminate = HPChannel.enableChar = 0;
  } else if (mode == 1) {
    HPChannel.turnaroundDelay = 50;
    HPChannel.echoTerminate = 10;
    HPChannel.handshakeMode = 2;
    std::strcpy(HPChannel.handshakeString, "\x11");
    HPChannel.charDelay = 10;
    std::strcpy(HPChannel.disableString, "\x13");
  } else if (mode == 2) {
    HPChannel.outTrigger = 17;
    HPChannel.echoTerminate = 10;
    HPChannel.handshakeMode = 2;
    HPChannel.enableChar = 5;
    std::strcpy(HPChannel.handshakeString, "\x06");
  }
  HPChannel.logicalBuffer = 1024 < HPChannel.memory[0] ? 1024 : HPChannel.memory[0];
  LevelsCompute();
  if (mode == 3)
    HPChannel.configByte |= 1;
  else
    HPChannel.configByte &= ~1;
}

static void DcAllocate(DCParams &p) {
  int m[5];
  for (int i = 0; i < 5; ++i) m[i] = ParamRead(p, kMemMin[i], kMemMax[i], kMemDefault[i]) & ~1;
  // Each pass takes the whole excess from the largest buffer; restoring a
  // minimum can leave a little excess for the next pass.  Five buffers settle
  // within a few passes; the bound keeps a hostile set from looping.
  for (int pass = 0; pass < 16; ++pass) {
    int sum = 0, big = 0;
    for (int i = 0; i < 5; ++i) {
      sum += m[i];
      if (m[i] > m[big]) big = i;
    }
    if (sum <= kMemTotal) {
      // Unclaimed memory goes to the fourth buffer, so the five sum to the total.
      m[3] += kMemTotal - sum;
      break;
    }
    // Requests of 8000, 8000, 0, 0 and 44 sum to 16044; the first buffer wins the tie and gives up
    // 3244, leaving 4756, and the next pass finds exactly 12800.
    m[big] -= sum - kMemTotal;
    for (int i = 0; i < 5; ++i)
      if (m[i] < kMemMin[i]) m[i] = kMemMin[i];
  }
  std::memcpy(HPChannel.memory, m, sizeof m);
  RingClear(&HPInputRing);
  if (HPChannel.logicalBuffer > m[0]) HPChannel.logicalBuffer = m[0];
  LevelsCompute();
}

// One device-control instruction after ESC.  Answers go to the output channel.
static void DeviceControl() {
  int c = RawNext();
  if (c != '.') {
    // Not an instruction: the ESC goes through the ring and is returned first, then the
    // pushed-back byte follows through the normal path.
    RingPutChecked(27);
    RawPushBack(c);
    return;
  }
  c = RawNext();
  if (!HPChannel.powerOn && c != '(' && c != 'Y') {
    RingPutChecked(27);
    RingPutChecked('.');
    RawPushBack(c);
    return;
  }
  DCParams p;
  switch (c) {
    case '(':
    case 'Y': HPChannel.powerOn = true; return;
    case ')':
    case 'Z': HPChannel.powerOn = true; return;  // the power-on state is on here
    case '@': DcConfigure(p); break;
    case 'A': HPOutput((std::string(HPModelName(HPPlotter.model)) + ",1").c_str()); return;
    case 'B': {
      // The ring can hold more than a small logical buffer, hence the floor of 0 in the answer.
      int free = HPChannel.logicalBuffer - RingUsed(&HPInputRing);
      AnswerInt(free < 0 ? 0 : free);
      return;
    }
    case 'E':
      AnswerInt(HPChannel.error);
      HPChannel.error = 0;
      return;
    case 'H': DcHandshake(p, 1); break;
    case 'I': DcHandshake(p, 2); break;
    case 'J': return;
    case 'K':
      // Drops the buffered bytes, then queues a lone ESC, which is what HPChannelRead returns
      // next.
      RingClear(&HPInputRing);
      RingPutChecked(27);
      return;
    case 'L': AnswerInt(Is7475() ? 1024 : HPChannel.logicalBuffer); return;
    case 'M': DcOutputMode(p); break;
    case 'N':
      HPChannel.charDelay = DelayRead(p);
      StringRead(p, HPChannel.disableString);
      break;
    case 'O': {
      bool empty = RingUsed(&HPInputRing) == 0;
      int v;
      if (Is7475()) {
        v = empty ? 8 : 0;
      } else {
        // Content, a set view flag and an empty ring give 131 + 4 + 8 = 143; the flag is then
        // cleared, so it is reported once.
        v = HPPlotter.pageContent ? 131 : 129;
        if (HPPlotter.viewFlag) v += 4;
        HPPlotter.viewFlag = false;
        if (empty) v += 8;
      }
      AnswerInt(v);
      return;
    }
    case 'P': DcHandshakeMode(ParamRead(p, 0, 3, 0)); break;
    case 'Q': {
      int m = ParamRead(p, 0, 2, 0);
      // Mode 0 clears the 8 bit and leaves the 4 bit alone; 1 sets 8 and clears 4; 2 sets both.
      if (m == 0) HPChannel.configByte &= ~8;
      if (m == 1) HPChannel.configByte = (HPChannel.configByte | 8) & ~4;
      if (m == 2) HPChannel.configByte |= 12;
      break;
    }
    case 'R':
      if (Is7475()) {
        MemoryDefault();
        DcHandshakeMode(3);
        HPChannel.configByte &= ~16;
      } else {
        RingClear(&HPInputRing);
        // Memory first: DcHandshakeMode caps the logical buffer by the I/O size restored here.
        MemoryDefault();
        DcHandshakeMode(0);
      }
      return;
    case 'S': {
      int n = ParamRead(p, 0, 32767, 0);
      AnswerInt(n == 0 ? kMemTotal : n <= 5 ? HPChannel.memory[n - 1] : 0);
      break;
    }
    case 'T': DcAllocate(p); break;
    case 'U': return;
    case 27:
      // An ESC in the letter's place may begin the next sequence.
      DcError(HPDcInvalid);
      RawPushBack(27);
      return;
    default: DcError(HPDcInvalid); return;
  }
  ParamsFinish(p);
}

// ---------------------------------------------------------------------------

int HPChannelRead() {
  for (;;) {
    // Queued bytes were already examined, so they skip the handshake and escape tests below.
    int c = RingGet(&HPInputRing);
    if (c >= 0) return c;
    c = RawNext();
    int enable = HPChannel.enableChar;
    if (enable && c == enable) {
      // Handshake: the answers go out, the byte goes no further.
      if (HPChannel.disableString[0]) HPOutputRaw(HPChannel.disableString);
      if (HPChannel.handshakeString[0]) HPOutputRaw(HPChannel.handshakeString);
      continue;
    }
    // With no enable character set, ENQ gets an ACK automatically and is not passed on.
    if (c == 5 && !enable) {
      HPOutputRaw("\x06");
      continue;
    }
    // What remains after this is 0 to 4, 27, and 5 when some other enable character is set.
    if (c >= 32 || (c >= 6 && c != 27)) return c;
    if (c == 27) {
      DeviceControl();
      continue;
    }
    // The ring is empty here, as the RingGet above failed, so the next turn returns this byte.
    RingPutChecked(c);
  }
}
