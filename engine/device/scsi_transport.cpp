#include "device/scsi_transport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/debug_console.h"
#include "core/host_interface.h"
#include "device/trace_log.h"
#include "platform/os_personality.h"
#include "platform/scsi_host.h"

namespace {

using platform::Handle;
using platform::kInvalidHandle;

// Module state.  One pass-through handle per adapter (each adapter is its own
// driver device, opened without sharing), counted by the channels that use it.
bool g_isNt = true;
Handle g_ntHandle[16] = {kInvalidHandle, kInvalidHandle, kInvalidHandle, kInvalidHandle, kInvalidHandle, kInvalidHandle,
                         kInvalidHandle, kInvalidHandle, kInvalidHandle, kInvalidHandle, kInvalidHandle, kInvalidHandle,
                         kInvalidHandle, kInvalidHandle, kInvalidHandle, kInvalidHandle};
int g_ntUsers[16] = {};
bool g_exitHandler = false;
platform::SendAspiCommandFn g_sendAspi = nullptr;
Handle g_aspiEvent = kInvalidHandle;  // made at the first ASPI request, kept for the process

constexpr uint8_t kStatusNone = 0xFF;  // no status: the request never reached the device
constexpr uint8_t kStatusNotReady = 2;
constexpr uint8_t kStatusBusy = 8;

int Adapter(const ChannelT *ch) { return (ch->port >> 8) & 15; }

// Scratch for buffered requests: the request with up to 64 KB behind it.
std::vector<uint8_t> &Scratch(size_t n) {
  static std::vector<uint8_t> buf;
  if (buf.size() < n) buf.resize(n);
  return buf;
}

// NT: one request through the pass-through driver.  n1 < 0 reads -n1 bytes
// into p1; n1 > 0 writes p1 then p2.
void NtTransfer(ChannelT *ch, const uint8_t cdb[6], void *p1, int n1, const void *p2, int n2, uint8_t *status) {
  const Handle h = g_ntHandle[Adapter(ch)];
  const bool read = n1 < 0;
  const uint32_t len = read ? static_cast<uint32_t>(-n1) : static_cast<uint32_t>(n1 + n2);
  const bool direct = n1 > 0 && n2 == 0;
  platform::ScsiPassThrough spt{};
  spt.Length = sizeof spt;
  spt.PathId = (ch->port >> 5) & 7;
  spt.TargetId = ch->port & 31;
  spt.Lun = 0;
  spt.CdbLength = 6;
  spt.SenseInfoLength = 0;
  spt.DataIn = (read || len == 0) ? platform::kScsiIoctlDataIn : platform::kScsiIoctlDataOut;
  spt.DataTransferLength = len;
  spt.TimeOutValue = 1000;
  spt.SenseInfoOffset = sizeof spt;
  std::memcpy(spt.Cdb, cdb, 6);

  const size_t total = sizeof spt + (direct ? 0 : len);
  std::vector<uint8_t> &buf = Scratch(total);
  uint32_t code;
  if (direct) {
    spt.DataBuffer = reinterpret_cast<uintptr_t>(p1);
    code = platform::kIoctlScsiPassThroughDirect;
  } else {
    spt.DataBuffer = sizeof spt;
    code = platform::kIoctlScsiPassThrough;
    if (read) std::memset(buf.data() + sizeof spt, 0, len);
    if (!read && n1 > 0) std::memcpy(buf.data() + sizeof spt, p1, n1);
    if (!read && n2 > 0) std::memcpy(buf.data() + sizeof spt + n1, p2, n2);
  }
  for (int attempt = 0;; ++attempt) {
    std::memcpy(buf.data(), &spt, sizeof spt);
    uint32_t returned = 0;
    if (platform::DeviceIoControl(h, code, buf.data(), static_cast<uint32_t>(total), buf.data(),
                                  static_cast<uint32_t>(total), &returned))
      break;
    if (cdb[0] == 0x00 && platform::LastError() == platform::kErrorIoDevice) {
      *status = kStatusNotReady;  // a ready test the device did not answer: not ready
      return;
    }
    if (attempt == 1) {
      ch->error = kChanErrOs;
      return;
    }
    uint32_t ignored = 0;
    platform::DeviceIoControl(h, platform::kIoctlScsiRescanBus, nullptr, 0, nullptr, 0, &ignored);
  }
  platform::ScsiPassThrough back;
  std::memcpy(&back, buf.data(), sizeof back);
  if (read) std::memcpy(p1, buf.data() + sizeof spt, std::min<uint32_t>(len, back.DataTransferLength));
  *status = back.ScsiStatus;
}

// Windows 9x: one ASPI execute request, waited for on the completion event
// while the abort check runs.
void AspiTransfer(ChannelT *ch, const uint8_t cdb[6], void *p1, int n1, const void *p2, int n2, uint8_t *status) {
  if (!g_sendAspi) {
    ch->error = kChanErrOs;
    return;
  }
  if (g_aspiEvent == kInvalidHandle) g_aspiEvent = platform::EventCreate();
  if (g_aspiEvent == kInvalidHandle) {
    ch->error = kChanErrOs;
    *status = 1;
    return;
  }
  const bool read = n1 < 0;
  const uint32_t len = read ? static_cast<uint32_t>(-n1) : static_cast<uint32_t>(n1 + n2);
  std::vector<uint8_t> &buf = Scratch(sizeof(platform::SrbExecScsiCmd) + len);
  auto *srb = reinterpret_cast<platform::SrbExecScsiCmd *>(buf.data());
  std::memset(srb, 0, sizeof *srb);
  srb->SRB_Cmd = platform::kSrbExecScsiCmd;
  srb->SRB_HaId = static_cast<uint8_t>(Adapter(ch));
  srb->SRB_Flags =
      static_cast<uint8_t>((read || len == 0 ? platform::kSrbDirIn : platform::kSrbDirOut) | platform::kSrbEventNotify);
  srb->SRB_Target = ch->port & 31;
  srb->SRB_Lun = 0;
  srb->SRB_BufLen = len;
  srb->SRB_BufPointer = buf.data() + sizeof *srb;
  srb->SRB_SenseLen = 14;
  srb->SRB_CDBLen = 6;
  srb->SRB_PostProc = g_aspiEvent;
  std::memcpy(srb->CDBByte, cdb, 6);
  if (read) std::memset(srb->SRB_BufPointer, 0, len);  // what the device leaves out reads as zeros
  TraceDump("Command", cdb, 6);
  if (!read && n1 > 0) {
    std::memcpy(srb->SRB_BufPointer, p1, n1);
    TraceDump("Writing", p1, n1);
  }
  if (!read && n2 > 0) {
    std::memcpy(srb->SRB_BufPointer + n1, p2, n2);
    TraceDump("Writing", p2, n2);
  }
  platform::EventReset(g_aspiEvent);
  uint32_t rc = g_sendAspi(srb);
  if (rc == platform::kSsPending) {
    // The request completes through the event; the host may stop the job
    // while the device keeps it waiting.
    while (!platform::EventWait(g_aspiEvent, 55)) CheckAbort(1);
  }
  const uint8_t st = srb->SRB_Status;
  *status = srb->SRB_HaStat;
  if (st != platform::kSsComp) {
    TraceLog(1, "ASPI returns error code    %d", st);
    TraceLog(1, "  with host adapter status %d", srb->SRB_HaStat);
    if (st == platform::kSsErr && srb->SRB_HaStat == 0) {
      // The target ended the command: its own status says why (check
      // condition, busy).
      *status = srb->SRB_TargStat ? srb->SRB_TargStat : kStatusNotReady;
    } else {
      ch->error = kChanErrOs;
    }
  }
  if (read && ch->error == 0) {
    std::memcpy(p1, srb->SRB_BufPointer, len);
    TraceDump("Read   ", p1, static_cast<int>(len));
  }
}

void Transfer(ChannelT *ch, const uint8_t cdb[6], void *p1, int n1, const void *p2, int n2, uint8_t *status) {
  *status = kStatusNone;
  ch->deviceBuffer = -1;
  if (ch->error) return;
  if (g_isNt)
    NtTransfer(ch, cdb, p1, n1, p2, n2, status);
  else
    AspiTransfer(ch, cdb, p1, n1, p2, n2, status);
}

int ScsiIsReady(ChannelT *ch) {
  for (;;) {
    if (ch->error) return 1;  // the caller sees the error
    uint8_t status;
    Transfer(ch, ch->readyBlock, nullptr, 0, nullptr, 0, &status);
    if (ch->error) return 1;
    if (status == 0) return 1;
    if (status == kStatusNotReady) return 0;
    CheckAbort(1);  // busy or odd status: ask again
  }
}

int ScsiSync(ChannelT *ch) {
  while (!ScsiIsReady(ch)) CheckAbort(1);
  return 1;
}

int ScsiRead(ChannelT *ch, int mode, void *buf, int16_t length, int *full) {
  const int want = std::clamp<int>(length, 0, 255);
  int n = want;
  uint8_t data[255] = {};
  uint8_t block[6];
  std::memcpy(block, ch->readBlock, 6);
  block[5] = static_cast<uint8_t>(mode << 6);
  uint8_t status;
  if (n > 5) {
    block[4] = 5;
    Transfer(ch, block, data, -5, nullptr, 0, &status);
    if (data[4] + 5 < n) n = data[4] + 5;
  }
  if (n > 0) {
    block[4] = static_cast<uint8_t>(n);
    std::memset(data, 0, sizeof data);
    Transfer(ch, block, data, -n, nullptr, 0, &status);
  }
  *full = n == want ? 1 : 0;
  const int count = std::max(n - 5, 0);
  if (count) std::memcpy(buf, data + 5, count);
  return count;
}

int ScsiResult(ChannelT *ch, uint8_t status) {
  if (status == 0) return 1;
  if (status == kStatusBusy) ch->error = kChanErrBusy;
  return 0;
}

int ScsiWriteHeadered(ChannelT *ch, int kind, const void *hdr, int hdrLen, const void *data, uint16_t len) {
  const int total = hdrLen + len;
  uint8_t block[6];
  if (hdrLen < 0 || !ChanMakeWriteBlock(ch, total, kind == kChanCommand ? 0x00 : 0x40, block)) return 0;
  uint8_t status = kStatusNone;
  void *first = const_cast<void *>(hdr);
  if (kind == kChanCommand || !ch->fastMode) {
    ScsiSync(ch);
    if (hdrLen)
      Transfer(ch, block, first, hdrLen, data, len, &status);
    else
      Transfer(ch, block, const_cast<void *>(data), len, nullptr, 0, &status);
    return ScsiResult(ch, status);
  }
  // Fast mode: the device takes no more than its free buffer.  Only the room
  // that the last status read left after the previous data write is known;
  // the transfer forgets it, so the write after this one asks again.
  if (ch->deviceBuffer >= total) {
    if (hdrLen)
      Transfer(ch, block, first, hdrLen, data, len, &status);
    else
      Transfer(ch, block, const_cast<void *>(data), len, nullptr, 0, &status);
    return ScsiResult(ch, status);
  }
  ScsiSync(ch);
  const auto *h = static_cast<const uint8_t *>(hdr);
  const auto *d = static_cast<const uint8_t *>(data);
  int sent = 0;  // bytes of header then data already sent
  while (!ch->error) {
    uint8_t st[9] = {};
    int full = 0;
    int got = ScsiRead(ch, kReadStatus, st, 9, &full);
    if (got < 4) std::memset(st + got, 0, 4 - got);
    const int32_t free = st[1] << 16 | st[2] << 8 | st[3];
    const int left = total - sent;
    if (free >= left || free >= 4096) {
      const int piece = std::min(left, static_cast<int>(free));
      block[3] = static_cast<uint8_t>(piece >> 8);
      block[4] = static_cast<uint8_t>(piece);
      // The piece starts in the header or in the data.
      if (sent < hdrLen) {
        const int fromHdr = std::min(piece, hdrLen - sent);
        Transfer(ch, block, const_cast<uint8_t *>(h + sent), fromHdr, d, piece - fromHdr, &status);
      } else {
        Transfer(ch, block, const_cast<uint8_t *>(d + (sent - hdrLen)), piece, nullptr, 0, &status);
      }
      if (status != 0) break;
      sent += piece;
      if (sent == total) {
        ch->deviceBuffer = free - piece;
        break;
      }
    }
    CheckAbort(1);
  }
  return ScsiResult(ch, status);
}

int ScsiWrite(ChannelT *ch, int kind, const void *buf, uint16_t len) {
  return ScsiWriteHeadered(ch, kind, buf, len, nullptr, 0);
}

int ScsiControl(ChannelT *ch, int op, int value) {
  uint8_t block[6] = {0x0A, 0, 0, 0, 0, 0x80};
  uint8_t status;
  Transfer(ch, block, nullptr, 0, nullptr, 0, &status);
  if (status != 0) return 0;
  uint8_t body[5];
  body[0] = static_cast<uint8_t>(op);
  ChanPut32(body + 1, value);
  block[4] = 5;
  Transfer(ch, block, body, 5, nullptr, 0, &status);
  return status == 0 ? 1 : 0;
}

int ScsiControl1(ChannelT *ch, int value) { return ScsiControl(ch, 1, value); }
int ScsiControl2(ChannelT *ch, int value) { return ScsiControl(ch, 2, value); }
int ScsiControl3(ChannelT *ch, int value) { return ScsiControl(ch, 3, value); }

// Gives up this channel's use of its adapter's handle.
void DropHandle(ChannelT *ch) {
  if (!ch->osHandle) return;
  const int a = Adapter(ch);
  if (g_ntUsers[a] > 0 && --g_ntUsers[a] == 0 && g_ntHandle[a] != kInvalidHandle) {
    platform::DeviceClose(g_ntHandle[a]);
    g_ntHandle[a] = kInvalidHandle;
  }
  ch->osHandle = 0;
}

void ScsiDisconnect(ChannelT *ch) {
  if (g_isNt) DropHandle(ch);
}

int ScsiRelease(ChannelT *ch) {
  int ok = ScsiControl3(ch, 0);
  if (!ok) ch->error = 0;
  if (g_isNt) DropHandle(ch);
  return ok;
}

int ScsiReset(ChannelT *ch) {
  ch->error = 0;
  ch->secondary = 0;
  return 1;
}

int ScsiWriteLines(ChannelT *ch, const void *buf, int stride, int lineBytes, int lineCount, int *done) {
  const auto *p = static_cast<const uint8_t *>(buf);
  *done = -1;
  if (lineBytes < 0 || lineBytes > 0xFFFF) return 0;  // a write block counts 16 bits
  for (int i = 0; i < lineCount; ++i, p += stride) {
    CheckAbort(1);
    if (!ScsiWrite(ch, kChanData, p, static_cast<uint16_t>(lineBytes))) return 0;
  }
  return 1;
}

const ChanOpsT kScsiOps = {ScsiDisconnect, ScsiRelease,  ScsiSync,       ScsiWrite,   ScsiWriteHeadered,
                           ScsiRead,       ScsiReset,    ScsiWriteLines, ScsiIsReady, ScsiControl1,
                           ScsiControl2,   ScsiControl3, nullptr};

}  // namespace

void ScsiCloseAll() {
  for (int a = 0; a < 16; ++a) {
    if (g_ntHandle[a] != kInvalidHandle) platform::DeviceClose(g_ntHandle[a]);
    g_ntHandle[a] = kInvalidHandle;
    g_ntUsers[a] = 0;
  }
  g_sendAspi = nullptr;
  if (g_aspiEvent != kInvalidHandle) platform::EventClose(g_aspiEvent);
  g_aspiEvent = kInvalidHandle;
}

PortDescT *PortSelectScsi(PortDescT *d, uint16_t portId) {
  d->kind = kPortScsi;
  d->open = ScsiOpen;
  d->sub = 0;
  d->port = portId;
  return d;
}

void ScsiOpen(ChannelT *ch, const PortDescT *d) {
  // A channel opened again without a close gives up its old handle first.
  if (ch->osHandle && g_isNt) DropHandle(ch);
  g_isNt = platform::OsIsNt();
  ch->error = 0;
  ch->secondary = 0;
  ch->port = d->port;
  ch->sub = d->sub;
  ch->transferMode = 0;
  ch->streaming = 0;
  ch->osHandle = 0;
  ChanSetOps(ch, kScsiOps);
  ch->linkSync = 0;
  if (g_isNt) {
    const int a = Adapter(ch);
    if (g_ntHandle[a] == kInvalidHandle) {
      char name[16];
      // Shared: the handle is kept for the process, and an exclusive one would
      // hide the adapter from the program's film-recorder detection.
      g_ntHandle[a] = platform::DeviceOpenShared(platform::ScsiDeviceName(a, name));
      if (!g_exitHandler) {
        std::atexit(ScsiCloseAll);
        g_exitHandler = true;
      }
    }
    if (g_ntHandle[a] == kInvalidHandle) {
      ch->error = kChanErrOs;
      TracePrint("Could not open NT driver device\r");
    } else {
      g_ntUsers[a]++;
      ch->osHandle = g_ntHandle[a];
    }
  } else {
    if (!g_sendAspi) g_sendAspi = platform::AspiBind();
    if (!g_sendAspi) {
      ch->error = kChanErrOs;
      TracePrint("Could not open 95 driver device\r");
    }
  }
  ch->deviceBuffer = -1;
  ch->fastMode = 0;
  ChanInitBlocks(ch, 0);
  TraceLogSetup();
  TraceLog(1, "Logging level %d enabled", TraceLevel);
}
