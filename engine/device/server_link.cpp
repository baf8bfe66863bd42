// The server link (see the header for the conversation and the table).
//
// The work window of a page is laid out as: the raster-request table as the
// server sent it, the raster-line buffers sized for the widest raster the
// table asks for, the records' band lists, and at least 2048 bytes for the
// chunk buffer of the raster data.
#include "device/server_link.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <numeric>
#include <string>
#include <thread>

#include "core/arena.h"
#include "core/input_stream.h"
#include "core/job_params.h"
#include "core/job_state.h"
#include "core/rot_table.h"
#include "device/kcf_table.h"
#include "device/port_select.h"
#include "device/program_loader.h"
#include "graphics/prim_list.h"

ServerStateT ServerState;

namespace {

using R = PrimMacRasterT;
ServerStateT &S = ServerState;
ServerJobT Job;

// The server's query items.
constexpr int32_t kQueryStatus = 80;
constexpr int32_t kQueryProgress = 81;
constexpr int32_t kQueryRequests = 83;

// Job phases of command 249.
enum ServerPhase : int32_t {
  kPhaseJobStart = 100,
  kPhaseJobData = 1,
  kPhaseRequests = 2,
  kPhaseRaster = 3,
  kPhasePoll = 4,
};

constexpr int kServiceServer = 2;  // Control1: the recorder server
constexpr char kServerBanner[] = "Kestrelvision KFR/R";
constexpr int kBannerLength = 85;
constexpr int kVersionRead = 129;  // bytes the version read may deliver
constexpr int kSendPiece = 2048;   // data writes of the primitives and the raster chunks
constexpr int kFilePiece = 1024;   // reads of primitives left in the BKL file
constexpr int kPollTicks = 182;    // status polls while rasters go out: every 10 s, 20 s while exposing
constexpr int kTableHead = 20;
constexpr int kRecordSize = 60;
constexpr int kRecordMask = 50, kRecordRequest = 51, kRecordBands = 52, kRecordSpare = 56;
constexpr int kBandEntry = 6;  // CurrYOffset (two halves) and RLast of a band's first row
constexpr int kStatusExposing = 100;
constexpr int kTableSizeMismatch = 568;

const PortDescT *JobPort() { return reinterpret_cast<const PortDescT *>(JobPortDescRoom); }

void Status(int code, int value) {
  if (S.status) S.status(code, value);
}

// A set channel error is a failed conversation.
void ChannelCheck() {
  if (S.chan.error) EngineRaise(kErrCommCable);
}

// The server's own message number under the server flag; a negative status
// carries its number as its magnitude.
[[noreturn]] void ServerFault(int64_t n) {
  if (n < 0) n = -n;
  EngineRaise(kErrServerFlag | int(n & 0x1FFF));
}

void Release() {
  if (S.connected) {
    S.connected = false;
    ChanRelease(&S.chan);
  }
}

void NodeRelease(CleanupNodeT *, int) { Release(); }

uint16_t Be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t *p) { return uint32_t(ChanGet32(p)); }

// Data blocks of at most `piece` bytes, with the abort check before each.
void SendBlocks(const uint8_t *p, long n, int piece) {
  while (n > 0) {
    CheckAbort(1);
    const int k = int(std::min<long>(n, piece));
    ChanWriteBlock(&S.chan, p, uint16_t(k));
    p += k;
    n -= k;
  }
}

// Runs the program downloader on the link's channel with the server program:
// the job's own ("-prog"), else the one for the interface kind.
void Download(int interfaceKind) {
  const char *named = JobState.serverProgram;
  std::string file = named && *named ? named : interfaceKind ? "INTCODE" : "RISCCODE";
  char tool[] = "encload";
  char *args[] = {tool, file.data(), nullptr};
  Status(kStatusDownloading, 0);
  const int r = EncLoadMain(2, args, &S.chan);
  if (r == kEncFile) EngineRaise(kErrNoProgramFile);
  if (r == kEncFirmware) EngineRaise(kErrProgramFirmware);
  if (r != kEncOk) EngineRaise(kErrSendProgram);
}

// Sends the primitives: from memory, or from the BKL file they stayed in.
void SendPrimitives(const uint8_t *prims, int primsUsed) {
  if (!Job.primFile) {
    SendBlocks(prims, primsUsed, kSendPiece);
    return;
  }
  uint8_t piece[kFilePiece];
  FileSeek(Job.primOffset, Job.primFile);
  for (long left = Job.primSize; left > 0;) {
    CheckAbort(1);
    const int k = int(std::min<long>(left, kFilePiece));
    if (FileRead(piece, k, Job.primFile) != k) EngineRaise(kErrRead);
    ChanWriteBlock(&S.chan, piece, uint16_t(k));
    left -= k;
  }
}

// The planes of a pass colour: 1 red, 3 blue, -1 and -2 all three, any
// other green.
void PassPlanes(int colour, int *first, int *last) {
  *first = *last = 1;
  if (colour == 1) *first = *last = 0;
  if (colour == 3) *first = *last = 2;
  if (colour == -1 || colour == -2) *first = 0, *last = 2;
}

// The widest row of the records of a table as the server sent it (before
// conversion): the line buffers are sized for it.
int RequestsWidest(const uint8_t *table, int size) {
  int widest = 0;
  for (int off = kTableHead; size - off >= kRecordSize && table[off + kRecordRequest]; off += kRecordSize) {
    const uint8_t *r = table + off;
    widest = std::max({widest, Be16(r + R::RXMax) + 1, int(Be16(r + R::RowBytes))});
  }
  return widest;
}

// Whether a converted request can be served from the job's files: a raster
// record the line reader can decode, whose rows start within the raster data.
bool RequestServable(const uint8_t *r) {
  if (r[R::Kind] != PrimKindMacRaster) return false;
  if (RLCheckFormat(r) != 0) return false;
  return PrimRd32(r, R::Offset) < JobRasterDataLength;
}

// Waits until the clock passes its next whole second; a clock that never
// goes back, so that setting the calendar back cannot stretch the wait.
void DefaultWait() {
  using namespace std::chrono;
  const auto next = floor<seconds>(steady_clock::now()) + seconds(1);
  while (steady_clock::now() < next) {
    CheckAbort(1);
    std::this_thread::sleep_for(milliseconds(10));
  }
}
void (*WaitSecond)() = DefaultWait;

// Reports the copies done through the page's progress function when the
// page unwinds.
struct ProgressNodeT : CleanupNodeT {
  ProgressProc progress;
  int copies;
};
void ProgressCleanup(CleanupNodeT *node, int) {
  auto *n = static_cast<ProgressNodeT *>(node);
  if (n->progress) n->progress(0, n->copies, S.pageCopiesDone);
}

// ---------------------------------------------------------------------------
// Device slots: the link is opened with the device and closed with it.

int DevConnect(uint32_t *) {
  ServerConnect();
  return 1;
}
int DevShutDown() {
  ServerDisconnect();
  return 1;
}
int Plain() { return 1; }
int Sh(int, int, int *, void *, int, int *) { return 1; }
int One(int) { return 1; }
int Two(int, int) { return 1; }
int Slice(uint8_t *, int, int, int, int *, uint8_t *, uint8_t *) { return 1; }

}  // namespace

const OutputDeviceT ServerDevice = {DevConnect, Plain, Plain, Sh, One, Two, Slice, Plain, DevShutDown, One};

void ServerSetWait(void (*wait)()) { WaitSecond = wait ? wait : DefaultWait; }

void ServerJobSet(const ServerJobT &job) { Job = job; }

bool ServerVersionEqual(const char *t) {
  const char *e = kServerExpectedVersion;
  const size_t n = sizeof kServerExpectedVersion - 1;
  if (std::strlen(t) < n) return false;
  if (std::memcmp(t, e, 10) != 0) return false;
  return std::memcmp(e + 11, t + 11, 2) <= 0;
}

void ServerConnect() {
  // An abort-now that cuts the cleanup run short skips the node: the
  // engine's release list lets the channel go then.
  static const bool registered = (EngineReleaseRegister(Release), true);
  (void)registered;
  Release();
  if (CleanupListed(&S.node)) CleanupList(kCleanupRemove, &S.node);
  std::memset(&S.chan, 0, sizeof S.chan);
  if (!ChanConnect(&S.chan, JobPort())) {
    ChanClose(&S.chan);
    EngineRaise(kErrCommCable);
  }
  S.node.handler = NodeRelease;
  CleanupList(kCleanupPush, &S.node);
  S.connected = true;

  char banner[kBannerLength + 1] = {};
  ChanReadString(&S.chan, banner, kBannerLength);
  if (std::memcmp(banner, kServerBanner, sizeof kServerBanner - 1) != 0) EngineRaise(kErrUnrecognized);
  if (FirmwareVersionValue(banner + 20, 5) < kFastModeVersion) EngineRaise(kErrServerFirmware);
}

void ServerDisconnect() {
  if (!S.connected) return;
  ChanClose(&S.chan);
  S.connected = false;
  if (CleanupListed(&S.node)) CleanupList(kCleanupRemove, &S.node);
  if (S.chan.error) EngineRaiseOrReturn(kErrCommCable);
}

const char *ServerVersion() {
  const int n = ChanReadBlock(&S.chan, kQueryServerBanner, S.version, kVersionRead);
  ChannelCheck();
  S.version[std::clamp(n, 0, kVersionRead)] = 0;
  return S.version;
}

void ServerStartJob(int copies, int resolution, const uint32_t options[22], int screenDisplay, const uint8_t *prims,
                    int primsUsed) {
  ChannelT *ch = &S.chan;
  if (!S.connected) EngineRaise(kErrNotReady);
  Status(kStatusWaitSend, 0);
  ch->Control1(ch, kServiceServer);

  // Only a server program answers the interface kind, with exactly 4 bytes.
  uint8_t kind[kVersionRead] = {};
  const int n = ChanReadBlock(ch, kQueryInterfaceKind, kind, kVersionRead);
  if (ch->error || n != 4 || kind[0] || kind[1] || kind[2] || kind[3] > 1) EngineRaise(kErrNoDeviceRaster);

  ServerVersion();
  const uint8_t port = JobPort()->kind;
  if ((port == kPortCard || port == kPortLink) && !ServerVersionEqual(S.version)) {
    Download(kind[3]);
    ServerVersion();
    if (!ServerVersionEqual(S.version)) EngineRaise(kErrProgramVersion);
  }
  ChanCommand(ch, kCmdServerPhase, kPhaseJobStart);

  // The job header, as a BKL file begins.
  void *kcf = KCFTableGet();
  const int kcfLength = kcf ? KCFTableSize() : 0;
  const bool inMemory = !Job.primFile;
  const uint32_t primSize = inMemory ? uint32_t(std::max(primsUsed, 0)) : Job.primSize;
  uint32_t w[32] = {};
  w[0] = 0x101;
  w[1] = uint32_t(copies);
  w[2] = uint32_t(resolution);
  std::memcpy(w + 3, options, 22 * sizeof(uint32_t));
  w[25] = uint32_t(kcfLength);
  w[26] = Job.doLang | 0x2000000u;
  w[27] = 0;
  w[28] = Job.rasterSize;
  w[29] = uint32_t(screenDisplay);
  w[30] = inMemory ? std::accumulate(prims, prims + primSize, uint32_t(0)) : Job.primCheck;
  w[31] = primSize;

  Status(kStatusSending, 0);
  ChanCommand(ch, kCmdServerPhase, kPhaseJobData);
  const int32_t status = ChanQuery(ch, kQueryStatus);
  ChannelCheck();
  if (status) ServerFault(status);

  uint8_t head[128];
  for (int i = 0; i < 32; ++i) ChanPut32(head + 4 * i, int32_t(w[i]));
  const int64_t free = ChanReadStatus(ch);
  ChannelCheck();
  if (free < int64_t(kcfLength) + primSize + 128) EngineRaise(kErrServerFlag | kErrNoRasterMemory);

  ChanWriteBlock(ch, head, sizeof head);
  if (kcfLength) {
    // The record goes in file order; the job keeps it in host order.
    KCFRecordSwap(kcf, kcfLength);
    const auto *p = static_cast<const uint8_t *>(kcf);
    for (int done = 0; done < kcfLength;) {
      const int k = std::min(kcfLength - done, 0xFFFF);
      ChanWriteBlock(ch, p + done, uint16_t(k));
      done += k;
    }
    KCFRecordSwap(kcf, kcfLength);
  }
  SendPrimitives(prims, int(primSize));
  ChannelCheck();
}

int ServerRasterRequests(uint8_t *buffer, int space) {
  ChannelT *ch = &S.chan;
  ChanCommand(ch, kCmdServerPhase, kPhaseRequests);
  const int32_t status = ChanQuery(ch, kQueryStatus);
  ChannelCheck();
  if (status) ServerFault(status);
  const int32_t size = ChanQuery(ch, kQueryProgress);
  ChannelCheck();
  if (size < 0) InternalError(kTableSizeMismatch);
  if (int64_t(size) + 5 > space) EngineRaise(kErrNoRasterMemory);
  const int got = ChanReadBlock(ch, kQueryRequests, buffer, size + 5);
  ChannelCheck();
  if (got != size) InternalError(kTableSizeMismatch);
  return size;
}

int ServerParseRequests(uint8_t *table, int size, uint8_t *lists, const uint8_t *limit) {
  S.table = table;
  S.tableSize = size;
  S.lists = lists;
  S.allRaw = true;
  if (size < kTableHead) return -1;
  ServerTableHeadT &h = S.head;
  h.kind = Be16(table);
  h.bandHeight = int16_t(Be16(table + 2));
  h.top = int16_t(Be16(table + 4));
  h.lowest = int16_t(Be16(table + 6));
  h.threshold = Be32(table + 8);
  h.passCount = table[15];
  std::memcpy(h.passColours, table + 16, 4);
  if (h.kind == 2) return 0;
  // Any other kind, a band height that cannot walk the page, or more passes
  // than the table holds colours for cannot be served.
  if (h.kind != 1 || h.bandHeight <= 0 || h.passCount > 4) return -1;

  const int minHeight = std::max(h.bandHeight / 10, 1);
  // Bands from the top line down to the lowest, the last one cut there.
  const long bands = h.top >= h.lowest ? (long(h.top) - h.lowest) / h.bandHeight + 1 : 0;
  long used = 0;
  for (int off = kTableHead;; off += kRecordSize) {
    if (size - off < kRecordSize) return -1;
    CheckAbort(1);
    uint8_t *r = table + off;
    for (int f = 2; f <= 48; f += 2) PrimWr16(r, f, Be16(r + f));
    for (int f : {kRecordBands, kRecordSpare}) {
      const uint32_t v = Be32(r + f);
      std::memcpy(r + f, &v, 4);
    }
    std::memset(r + kRecordBands, 0, 4);
    if (!r[kRecordRequest]) break;
    if (r[R::Kind] != PrimKindMacRaster) return -1;
    // A job with turned rasters names each raster by its rotation table entry.
    if (RotTablePresent()) PrimWr32(r, R::Offset, RotTableMapOffset(PrimRd32(r, R::Offset)));
    if (!RequestServable(r)) return -1;
    // The row position the reader resumes from is the engine's own.
    PrimWr32(r, R::CurrYOffset, PrimRd32(r, R::Offset));
    PrimWr16(r, R::RLast, 0);

    const int height = uint16_t(PrimRd16(r, R::YTop) - PrimRd16(r, R::YBott));
    if (PrimRdS16(r, R::RYMin) > PrimRdS16(r, R::RYMax) && height >= minHeight && bands > 0 &&
        (limit - lists) - used >= bands * kBandEntry) {
      uint8_t *entries = lists + used;
      for (long k = bands - 1; k >= 0; --k) {
        const long hi = h.top - k * h.bandHeight;
        const long lo = std::max<long>(hi - h.bandHeight + 1, h.lowest);
        uint8_t *e = entries + k * kBandEntry;
        if (RLPrefetch(r, int(lo), int(hi)))
          std::memcpy(e, r + R::CurrYOffset, kBandEntry);
        else
          std::memset(e, 0, kBandEntry);
      }
      const uint32_t at = uint32_t(used) + 1;
      std::memcpy(r + kRecordBands, &at, 4);
      used += bands * kBandEntry;
    }
    S.allRaw = S.allRaw && r[kRecordMask] == 0 && PrimRd16(r, R::PixelType) != 16;
  }
  return int(used);
}

int32_t ServerRasterBegin(uint8_t *buffer, int space) {
  ChannelT *ch = &S.chan;
  if (space < 1) EngineRaise(kErrNoRasterMemory);
  S.chunk = buffer;
  S.chunkSize = std::min(space, kSendPiece);
  S.chunkFill = 0;
  Status(kStatusSending, 0);
  ChanCommand(ch, kCmdServerPhase, kPhaseRaster);
  const int32_t status = ChanQuery(ch, kQueryStatus);
  const int32_t progress = ChanQuery(ch, kQueryProgress);
  ChannelCheck();
  if (status) ServerFault(status);
  S.nextPoll = TickNow() + kPollTicks;
  return progress;
}

void ServerRasterWrite(const void *bytes, int n) {
  CheckAbort(1);
  const auto *p = static_cast<const uint8_t *>(bytes);
  if (n > 0 && S.chunkFill > 0) {
    const int k = std::min(n, S.chunkSize - S.chunkFill);
    std::memcpy(S.chunk + S.chunkFill, p, size_t(k));
    S.chunkFill += k;
    p += k;
    n -= k;
    if (S.chunkFill == S.chunkSize) {
      ChanWriteBlock(&S.chan, S.chunk, uint16_t(S.chunkFill));
      S.chunkFill = 0;
    }
  }
  for (; n >= S.chunkSize; p += S.chunkSize, n -= S.chunkSize) ChanWriteBlock(&S.chan, p, uint16_t(S.chunkSize));
  if (n > 0) {
    std::memcpy(S.chunk + S.chunkFill, p, size_t(n));
    S.chunkFill += n;
  }
  const uint32_t now = TickNow();
  if (int32_t(now - S.nextPoll) >= 0) {
    const int32_t status = ServerPollStatus(&S.pageCopiesDone);
    S.nextPoll = now + (status < kStatusExposing ? kPollTicks : 2 * kPollTicks);
  }
}

void ServerRasterFlush() {
  if (S.chunkFill > 0) ChanWriteBlock(&S.chan, S.chunk, uint16_t(S.chunkFill));
  S.chunkFill = 0;
}

void ServerSendRasters(RLEmitFn write, void (*flush)()) {
  const ServerTableHeadT &h = S.head;
  if (h.kind == 2) {
    RLCopyRaw(write);
    flush();
    return;
  }
  for (int pass = 0; pass < h.passCount; ++pass) {
    int first, last;
    PassPlanes(h.passColours[pass], &first, &last);
    long bytes = 0;
    for (long hi = h.top; hi >= h.lowest; hi -= h.bandHeight) {
      const long lo = std::max<long>(hi - h.bandHeight + 1, h.lowest);
      const long band = (h.top - hi) / h.bandHeight;
      for (int plane = first; plane <= last; ++plane) {
        for (int off = kTableHead; S.tableSize - off >= kRecordSize && S.table[off + kRecordRequest];
             off += kRecordSize) {
          PollPoint();
          uint8_t *r = S.table + off;
          if (r[kRecordMask] & (1 << plane)) continue;
          uint32_t at;
          std::memcpy(&at, r + kRecordBands, 4);
          if (at) {
            const uint8_t *e = S.lists + (at - 1) + band * kBandEntry;
            if (PrimRd16(e, 4)) std::memcpy(r + R::CurrYOffset, e, kBandEntry);
          }
          bytes += RLGetPack(r, int(lo), int(hi), write, plane);
        }
      }
      flush();
    }
    if (pass == 0 && S.allRaw && bytes <= long(h.threshold)) break;
  }
}

int32_t ServerPollStatus(int *copiesDone) {
  ChannelT *ch = &S.chan;
  ChanCommand(ch, kCmdServerPhase, kPhasePoll);
  const int32_t status = ChanQuery(ch, kQueryStatus);
  const int32_t progress = ChanQuery(ch, kQueryProgress);
  ChannelCheck();
  // The server's count of finished copies; it never goes back.
  const int done = (progress >> 16) & 0x3FFF;
  if (done > *copiesDone) *copiesDone = done;
  if (status < 0) ServerFault((progress & 0x1FFF) ? (progress & 0x1FFF) : int64_t(status));
  return status;
}

void ServerWaitCopies(int copies, int *copiesDone) {
  ServerRasterFlush();
  const int before = *copiesDone;
  for (;;) {
    const int32_t status = ServerPollStatus(copiesDone);
    if (status < 1) {
      // The copy under way is finished, whether or not the server counts.
      *copiesDone = std::max(*copiesDone, before + 1);
      return;
    }
    // While the server exposes, the copy is not done yet, even the last one:
    // an error it meets on film is still to be reported.
    if (status >= kStatusExposing)
      Status(kStatusWaitCopy, std::min(*copiesDone, copies));
    else
      Status(kStatusWaitBegin, 0);
    WaitSecond();
  }
}

namespace {

void ReturnReadBlock(CleanupNodeT *, int) { StreamReturnBuffer(); }

// Lends the input stream the part of the window (ptr, len) that the chunk
// buffer leaves, when it is larger than the stream's own buffer; the node
// gives the stream its buffer back, also when the page ends with an error.
void LendReadBlock(char *ptr, int len, CleanupNodeT *node) {
  node->handler = ReturnReadBlock;
  char *rest = ptr + std::min(len, kSendPiece);
  int restLen = len - std::min(len, kSendPiece);
  BlockAlign(&rest, &restLen);
  if (restLen < kStreamBufferSize) return;
  StreamLendBuffer(reinterpret_cast<uint8_t *>(rest), std::min(restLen, kServerReadBlock));
  CleanupList(kCleanupPush, node);
}

}  // namespace

int ServerPageOut(int screenDisplay, int resolution, int copies, ProgressProc progress, StatusProc status,
                  uint8_t *prims, int primsUsed, uint8_t *work, int workSize) {
  S.status = status;
  uint32_t options[kSavedParamWords];
  SaveParams(options);
  ServerStartJob(copies, resolution, options, screenDisplay, prims, primsUsed);

  char *ptr = reinterpret_cast<char *>(work);
  int len = std::max(workSize, 0);
  BlockAlign(&ptr, &len);
  uint8_t *table = reinterpret_cast<uint8_t *>(ptr);
  const int size = ServerRasterRequests(table, len);
  // The read may fill its 5 bytes of room behind the table.
  const int tableRoom = std::min(len, (size + 5 + 3) & ~3);
  ptr += tableRoom;
  len -= tableRoom;
  const int widest = std::max<int>(JobParams.MaxR, RequestsWidest(table, size));
  RLInit(&ptr, &len, widest);
  if (widest > 0 && !RLState.pixBuf) EngineRaise(kErrNoRasterMemory);
  BlockAlign(&ptr, &len);
  if (len < kSendPiece) EngineRaise(kErrNoRasterMemory);
  uint8_t *lists = reinterpret_cast<uint8_t *>(ptr);
  const int used = ServerParseRequests(table, size, lists, lists + len - kSendPiece);
  if (used < 0) EngineRaise(kErrTooComplex);
  ptr += used;
  len -= used;
  BlockAlign(&ptr, &len);

  int &copiesDone = S.pageCopiesDone;
  copiesDone = 0;
  ProgressNodeT node;
  node.handler = ProgressCleanup;
  node.progress = progress;
  node.copies = copies;
  CleanupList(kCleanupPush, &node);
  CleanupNodeT lent;
  LendReadBlock(ptr, len, &lent);
  while (copiesDone < copies) {
    if (ServerRasterBegin(reinterpret_cast<uint8_t *>(ptr), len))
      ServerSendRasters(ServerRasterWrite, ServerRasterFlush);
    ServerWaitCopies(copies, &copiesDone);
    if (progress && progress(0, copies, copiesDone)) break;
  }
  CleanupList(kCleanupRemoveCall, &lent);
  CleanupList(kCleanupRemove, &node);
  return 1;
}
