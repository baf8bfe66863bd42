#include "device/host_raster.h"

#include <cstring>

#include "core/job_params.h"
#include "device/device_registry.h"
#include "device/exposure_setup.h"
#include "device/kcf_table.h"
#include "device/lut_math.h"

uint32_t HRCapabilityFlags = 0;

namespace {

constexpr uint32_t kHROpened = 0x40000000;

struct HRStateT {
  uint8_t passColour;   // 1-3: the colour whose table and pass number the next selection sends
  uint8_t passPending;  // set when an exposure opens: the first selection waits for lines
  uint8_t hasPacket;    // the kept packet is the pass's table
  uint8_t packet[kExpPacketSize];
};
HRStateT HR;

ChannelT *Chan() { return &ExpRecorder.chan; }

int ColourMode(const uint16_t *record) { return record ? record[KCFW_ColourMode] : 0; }

// Selects a colour pass: the boundary of the previous pass (on a recorder
// that takes passes natively), the colour table (an empty packet switches
// the recorder's table off), then the pass itself.
void HRSelectPass(int colour, bool withPacket) {
  ChannelT *ch = Chan();
  if (!HR.passPending && NativeDevice) ChanCommand(ch, kCmdPassBoundary, 0);
  if (ExpRecorder.colourTable) {
    static const uint8_t kNoTable[2] = {0, 0};
    if (withPacket)
      ChanSendData(ch, kCmdColourTable, HR.packet, kExpPacketSize);
    else
      ChanSendData(ch, kCmdColourTable, kNoTable, sizeof kNoTable);
  }
  ChanCommand(ch, kCmdColourPass, ColourMode(ExpCalibration()) == 1 ? 3 : colour - 1);
  ch->Sync(ch);
}

}  // namespace

int HRAttach() {
  // The raster pipeline places the image in the film recorder's frame (the
  // description of the device registry's row).
  DeviceParamsGet();
  HRCapabilityFlags = 0;
  return HROpen(&HRCapabilityFlags);
}

int HROpen(uint32_t *flags) {
  ExpOpen(false);
  *flags |= kHROpened;
  if (ExpRecorder.colourTable)
    *flags |= 2;
  else
    ExpCheckExposureTime();
  if ((ExpRecorder.capabilities & kCapRasterPasses) && ExpRecorder.recorderType >= 1002) *flags |= 4;
  return 1;
}

int HRPoll() { return 1; }

int HRClose() {
  ExpClose();
  return 1;
}

int HRDetach() { return HRClose(); }

void HRSetNativeOutput() { NativeDevice = 1; }

int HRExpose(int mode, int resolution, int mirror) {
  if (mode == 0) {
    if (ExpRecorder.state == kExpOpen) ExpEnd();
    return 1;
  }
  if (ExpRecorder.state != kExpIdle) return 1;
  const uint16_t *record = ExpCalibration();
  ExpSetupT setup;
  ExpSetupCompute(&setup, record, resolution, mirror, ExpRulesRaster);
  const bool table = ExpRecorder.colourTable != 0;
  ExpStart(setup, resolution, table ? 1 : -1, table ? JobParams.ExpT : -1);
  HR.passColour = uint8_t(setup.passColour ? setup.passColour : 1);
  HR.passPending = 1;
  if (!NativeDevice) ChanQuery(Chan(), kQueryReady);
  return 1;
}

int HRStartPass(int, uint8_t colour, const void *tablePacket) {
  const uint16_t *record = ExpCalibration();
  if (ColourMode(record) == 0) HR.passColour = colour;
  if (ExpRecorder.state == kExpIdle) EngineRaiseOrReturn(kErrNotReady);
  HR.hasPacket = tablePacket != nullptr;
  if (tablePacket) std::memcpy(HR.packet, tablePacket, kExpPacketSize);
  if (HR.passPending && NativeDevice) return 1;
  if (!HR.passPending && !NativeDevice) ChanCommand(Chan(), kCmdPassBoundary, 0);
  HRSelectPass(HR.passColour, HR.hasPacket);
  if (!NativeDevice) ChanQuery(Chan(), kQueryReady);
  return 1;
}

int HRSendLines(const void *bytes, int length, int *done) {
  if (HR.passPending) {
    HRSelectPass(HR.passColour, HR.hasPacket);
    HR.passPending = 0;
  }
  ChanWriteLarge(Chan(), bytes, length, done);
  *done = -1;
  return 1;
}

int HREndPass() {
  if (ExpRecorder.state == kExpIdle) EngineRaiseOrReturn(kErrNotReady);
  if (!NativeDevice) ChanCommand(Chan(), kCmdPassBoundary, 0);
  return 1;
}

const uint16_t *HRCurveGet(int colour) { return ExpCurve(ExpCalibration(), colour); }

// A record without a usable reference gamma (0 or below, or 2560 and above)
// counts as none: 1.0.
int HRReferenceGamma() {
  const uint16_t *record = ExpCalibration();
  const int g = record ? KCFReferenceGamma(record) : 0;
  return g > 0 ? g : NeutralGamma;
}

DeviceDescT *HRDesc() { return CurrentDescGetter ? CurrentDescGetter() : nullptr; }
