// The film-recorder output device.  The exposure set-up (connection, checks,
// colour values, end of exposure) is shared with the host-raster control and
// lives in exposure_setup; this module adds the page device's passes, colour
// selection and band transfer.
//
// Colour selection waits for the first band of an exposure unless the
// recorder takes pass markers: the recorder wants its colour table right
// before the pixels of the first pass.
#include "device/film_recorder.h"

#include <cstring>

#include "core/arena.h"
#include "core/job_params.h"
#include "core/packbits.h"
#include "device/exposure_setup.h"
#include "device/kcf_table.h"

namespace {

struct FRStateT {
  uint8_t *hostTable;   // 256 bytes from the arena without the colour-table capability
  bool hostTableOn;     // the current pass maps its pixels through it
  uint8_t *packBuffer;  // the exposure's work buffer when packing is on
  int packSize;
  int32_t transfer;      // -1 when no packed buffer is on its way, 0 while one is
  uint8_t tablePending;  // the first pass's selection waits for the first band
  uint8_t passColour;    // 1 red, 2 green, 3 blue
};
FRStateT FR;

constexpr uint8_t kPassMarkerCommand = kCmdPassMarker;

ChannelT *Chan() { return &ExpRecorder.chan; }

void RequireOpen() {
  if (ExpRecorder.state == kExpIdle) EngineRaiseOrReturn(kErrNotReady);
}

// A packed buffer goes out whole before the next is packed.  The channel's
// writes complete before they return, so a transfer still marked busy here
// can never finish: that is a broken conversation, not a wait.
void TransferWait() {
  PollPoint();
  if (FR.transfer != -1) EngineRaiseOrReturn(kErrRecorderComm);
}

// Selects the pass of colour c with its colour table (FRSelectPass).
void SelectPass(int c) {
  ChannelT *ch = Chan();
  const uint16_t *rec = ExpCalibration();
  uint16_t table[256];
  if (!ExpColourTable(rec, c, table)) {
    if (!ExpRecorder.colourTable) FR.hostTableOn = false;
  } else if (ExpRecorder.colourTable) {
    if (!FR.tablePending && !(ExpRecorder.capabilities & kCapPassMarkers)) ChanCommand(ch, kCmdPassBoundary, 0);
    uint8_t packet[kExpPacketSize];
    ExpPacket(table, packet);
    ChanSendData(ch, kCmdColourTable, packet, kExpPacketSize);
  } else if (FR.hostTable) {
    for (int i = 0; i < 256; ++i) FR.hostTable[i] = uint8_t(table[i] >> 8);
    FR.hostTableOn = true;
  }
  const int mode = rec ? rec[KCFW_ColourMode] : 0;
  ChanCommand(ch, kCmdColourPass, mode == 1 ? 3 : c - 1);
}

void SelectPendingPass() {
  if (!FR.tablePending) return;
  SelectPass(FR.passColour);
  FR.tablePending = 0;
}

// ---------------------------------------------------------------------------
// Slots.

int ICFRInit(uint32_t *flags) {
  ExpOpen(true);
  FR.packBuffer = nullptr;
  FR.packSize = 0;
  FR.transfer = -1;
  FR.hostTableOn = false;
  if (ExpRecorder.colourTable) {
    *flags |= 2;
    FR.hostTable = nullptr;
  } else {
    FR.hostTable = static_cast<uint8_t *>(RIPSpaceGet(256));
    *flags |= 1;
    ExpCheckExposureTime();
  }
  *flags |= uint32_t(ExpRecorder.recorderType & 0xFFF) << 16;
  return 1;
}

int One() { return 1; }

void ExposureOpen(int resolution, void *work, int workSize) {
  // Packing needs room for at least one packed line of the frame.
  const int lineBytes = ExpDescGet()->BPL;
  FR.packBuffer = nullptr;
  FR.packSize = 0;
  if (work && ExpRecorder.colourTable && workSize >= kFRPackBufferMin && workSize >= FRPackedLineRoom(lineBytes)) {
    FR.packBuffer = static_cast<uint8_t *>(work);
    FR.packSize = workSize;
  }
  FR.transfer = -1;

  const uint16_t *rec = ExpCalibration();
  ExpSetupT setup;
  ExpSetupCompute(&setup, rec, resolution, 1, ExpRulesPage);
  if (setup.passColour) FR.passColour = uint8_t(setup.passColour);
  const int exposureTime = ExpRecorder.colourTable ? JobParams.ExpT : -1;
  const int rasterFormat = FR.packBuffer ? 1 : -1;
  ExpStart(setup, resolution, rasterFormat, exposureTime);
  FR.tablePending = 1;
  if (ExpRecorder.capabilities & kCapPassMarkers) ChanCommand(Chan(), kPassMarkerCommand, 0);
}

void ExposureEnd(int *copies) {
  if (FR.packBuffer) TransferWait();
  if (ExpEnd()) --*copies;
}

int CFRSh(int mode, int resolution, int *copies, void *work, int workSize, int *status) {
  *status = 0;
  if (mode == 0)
    ExposureEnd(copies);
  else if (ExpRecorder.state == kExpIdle)
    ExposureOpen(resolution, work, workSize);
  return 1;
}

int CFRPrepare(int) { return 1; }

int CFR2StPass(int, int colour) {
  const uint16_t *rec = ExpCalibration();
  if (!rec || rec[KCFW_ColourMode] == 0) FR.passColour = uint8_t(colour);
  RequireOpen();
  if (ExpRecorder.capabilities & kCapPassMarkers) {
    SelectPass(FR.passColour);
    FR.tablePending = 0;
    ChanCommand(Chan(), kPassMarkerCommand, 0);
  } else if (!FR.tablePending) {
    SelectPass(FR.passColour);
  }
  return 1;
}

int CFRSlice(uint8_t *pixels, int stride, int lineBytes, int lines, int *done, uint8_t *, uint8_t *) {
  RequireOpen();
  if (!FR.packBuffer) SelectPendingPass();
  PollPoint();
  if (FR.hostTable && FR.hostTableOn)
    for (int j = 0; j < lines; ++j) {
      uint8_t *p = pixels + int64_t(j) * stride;
      for (int x = 0; x < lineBytes; ++x) p[x] = FR.hostTable[p[x]];
    }
  if (!FR.packBuffer) {
    ChanWriteLines(Chan(), pixels, stride, lineBytes, lines, done);
    return 1;
  }
  // The band goes in parts when the buffer cannot hold all of it packed.
  const int room = FRPackedLineRoom(lineBytes);
  const int partLines = FR.packSize / room;
  if (partLines < 1) {
    EngineRaiseOrReturn(kErrRecorderComm);
    return 0;
  }
  for (int first = 0; first < lines; first += partLines) {
    const int n = lines - first < partLines ? lines - first : partLines;
    TransferWait();
    FR.transfer = 0;
    const int size = FRPackBand(pixels + int64_t(first) * stride, stride, lineBytes, n, FR.packBuffer);
    *done = -1;
    SelectPendingPass();
    ChanWriteLarge(Chan(), FR.packBuffer, size, &FR.transfer);
  }
  return 1;
}

int CFRStartUp() {
  NativeDevice = 1;
  return 1;
}

int CFRShutDown() {
  ExpClose();
  return 1;
}

int CFREndPass(int) {
  RequireOpen();
  if (ExpRecorder.capabilities & kCapPassMarkers) ChanCommand(Chan(), kCmdPassBoundary, 0);
  return 1;
}

void PutCount(uint8_t *slot, int count) {
  slot[0] = uint8_t(uint16_t(count) >> 8);
  slot[1] = uint8_t(count);
}

// One line record: packed when packing pays, else raw.
uint8_t *PackLine(const uint8_t *line, int lineBytes, uint8_t *out) {
  uint8_t *slot = out;
  uint8_t *d = out + 2;
  const uint8_t *s = line;
  PackBitsEncode(&s, &d, lineBytes);
  const int packed = int(d - slot - 2);
  if (packed > lineBytes) {
    std::memcpy(slot + 2, line, size_t(lineBytes));
    PutCount(slot, -lineBytes);
    return slot + 2 + lineBytes;
  }
  PutCount(slot, packed);
  return d;
}

uint8_t *RawLine(const uint8_t *line, int lineBytes, uint8_t *out) {
  PutCount(out, -lineBytes);
  std::memcpy(out + 2, line, size_t(lineBytes));
  return out + 2 + lineBytes;
}

}  // namespace

int FRPackBand(const uint8_t *pixels, int stride, int lineBytes, int lines, uint8_t *out) {
  const int group = lines >= 16 ? 8 : lines;
  uint8_t *d = out;
  for (int j = 0; j < group; ++j) {
    PollPoint();
    d = PackLine(pixels + int64_t(j) * stride, lineBytes, d);
  }
  const bool packRest = int64_t(d - out) < int64_t(group) * lineBytes * 4 / 5;
  for (int j = group; j < lines; ++j) {
    PollPoint();
    const uint8_t *line = pixels + int64_t(j) * stride;
    d = packRest ? PackLine(line, lineBytes, d) : RawLine(line, lineBytes, d);
  }
  return int(d - out);
}

const OutputDeviceT FilmRecorderDevice = {ICFRInit,   One,      One,        CFRSh,       CFRPrepare,
                                          CFR2StPass, CFRSlice, CFRStartUp, CFRShutDown, CFREndPass};

DescGetter FilmRecorderParams(int) {
  ExpDescribe();
  return ExpDescGet;
}
