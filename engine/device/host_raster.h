// Host-raster exposure control: raster jobs do not go through an output
// device; the placement pipeline reads, places and converts the image itself
// and hands finished lines to this control, which owns a channel of its own
// to the film recorder.  It opens the recorder and reads its capabilities,
// opens and ends each exposure with the film recorder's own set-up, selects
// each colour pass with the pipeline's colour-table packet, sends lines, and
// closes the recorder at the end of the job.  It also answers the pipeline's
// questions about the calibration record's curves and reference gamma.
#pragma once
#include <cstdint>

#include "core/output_device.h"

// Capability flags reported by HROpen (and kept for the pipeline).
extern uint32_t HRCapabilityFlags;

// DeviceParamsGet, then HROpen on a flags word of 0.
int HRAttach();
// Connects, identifies the recorder and reads its capabilities; ors 0x40000000,
// 2 (takes colour-table packets and packed lines) and 4 (repeat records in
// series) into *flags.  Answers 1.
int HROpen(uint32_t *flags);
int HRPoll();
// Closes the recorder (no exposure may be open: 0x8007).
int HRDetach();
int HRClose();
// Sets NativeDevice to 1 (the raster jobs' Init phases, when a file is given).
void HRSetNativeOutput();
// mode 0 ends the exposure; any other mode opens one unless one is open.
int HRExpose(int mode, int resolution, int mirror);
// Starts a colour pass (1 red, 2 green, 3 blue) with the 514-byte big-endian
// colour-table packet, or none.
int HRStartPass(int resolution, uint8_t colour, const void *tablePacket);
// Sends bytes of lines (raw lines or packed-line records); *done becomes -1.
int HRSendLines(const void *bytes, int length, int *done);
int HREndPass();
// The calibration record's curve of a colour (1 red, 2 green, other blue);
// null without a record.
const uint16_t *HRCurveGet(int colour);
// The record's reference gamma (8.8), 128 without a usable one.
int HRReferenceGamma();
// The film recorder's description, computed by HRAttach.
DeviceDescT *HRDesc();
