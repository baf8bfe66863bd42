// The film-recorder exposure set-up shared by the two roads to film: the
// page device (film_recorder) and the host-raster exposure control of raster
// jobs.  Both talk to the same recorder through one connection record, open
// it with the same capability queries, describe the frame from the job's
// calibration record or its resolution, set each exposure up with the same
// colour values, type, resolution and capability checks, build each pass's
// colour table the same way, and turn the recorder's answers at the end of an
// exposure into the same engine errors.  What differs between the two roads
// is passed in (ExpRulesT) rather than written twice.
#pragma once
#include <cstdint>

#include "core/host_interface.h"
#include "core/output_device.h"
#include "device/channel.h"

// Recorder capability bits (query 34).
enum RecorderCapability : uint32_t {
  kCapNo2K = 1u << 0,
  kCapNo4K = 1u << 1,
  kCap8K = 1u << 2,
  kCapRasterPasses = 1u << 3,  // read by the host-raster control
  kCapSingleColour = 1u << 4,  // colour mode 1 calibrations
  kCapPassMarkers = 1u << 6,   // command 255 around passes
  kCap16K = 1u << 12,
};

// Exposure states.
enum : uint8_t { kExpIdle = 0, kExpOpen = 2, kExpEnding = 3 };

// The one recorder connection of a job (the page device and the host-raster
// control never hold it at the same time).
struct ExpRecorderT {
  ChannelT chan;
  CleanupNodeT node;      // pushed at open: state 0, then ChanRelease
  uint8_t state;          // kExpIdle, kExpOpen, kExpEnding
  uint8_t colourTable;    // query 37: packets, exposure time, compressed slices
  uint32_t capabilities;  // query 34
  uint16_t recorderType;  // query 36
};
extern ExpRecorderT ExpRecorder;

// Open: state 0, the cleanup node pushed, ChanConnect on the job's port
// descriptor (0x8032 / 0x8006 after closing), the link's host-raster check
// when linkCheck is set and the port is a link (0x809B), the film-recorder
// service (Control1 1), query 39 (0x8023), then queries 37, 34 and 36.
void ExpOpen(bool linkCheck);
// Close from state 0 (else 0x8007): ChanClose and removal of the node.
void ExpClose();
// A job exposure time other than 0 on a recorder without the colour-table
// capability raises 144.
void ExpCheckExposureTime();

// The job's calibration record (host-order words), checked: null when the
// job has none; a record failing the check raises 153.
const uint16_t *ExpCalibration();
// The curve of colour 1 (red), 2 (green) or any other (blue) of a record.
const uint16_t *ExpCurve(const uint16_t *record, int colour);

// The film recorder's device description for the job (calibration record or
// resolution code and film), filled into a static record; its getter.
DeviceDescT *ExpDescribe();
DeviceDescT *ExpDescGet();

// How the two roads check a calibration record against the recorder.
struct ExpRulesT {
  bool typeByLetter;    // compare calibration letters (else exact, 1011~1002, 1012~1005)
  int resolutionError;  // raised when word 11 differs from the resolution index
};
extern const ExpRulesT ExpRulesPage;    // film-recorder device: exact types, 154
extern const ExpRulesT ExpRulesRaster;  // host-raster control: letters, 152

// The colour set-up of one exposure.
struct ExpSetupT {
  bool extended;   // FRSetupExtended with intensities and repetitions
  int values[3];   // balances (basic) or intensities (extended)
  int reps[3];     // words 789-791
  int backType;    // word 792
  int film;        // word 13, or the job's film without a record
  int mirror;      // caller's mirror, exclusive-or word 12 with a record
  int passColour;  // single-colour records: 1-3 of the chosen factor; 0 otherwise
  int colourMode;  // word 14, 0 without a record
};

// Computes the set-up from the job's balance, the record (may be null) and
// the recorder's answers, with every check of the record (152, 153, 154) and
// of the resolution code (142).  mirror is the value before the record's flag.
void ExpSetupCompute(ExpSetupT *out, const uint16_t *record, int resolution, int mirror, const ExpRulesT &rules);

// Sends the set-up and starts the exposure; any answer other than 1 closes the
// recorder and raises 0x2003, 0x8004, 0x8005 or 0x8007.  On 1 the state is 2,
// the identification is read and NativeDevice set from it.
void ExpStart(const ExpSetupT &setup, int resolution, int rasterFormat, int exposureTime);

// Ends the exposure (state 3, FREndExposure); success gives state 0 and 1.
// A failure reads the recorder's queued error (query 4, a bounded number of
// times while it answers 80) and raises 0x8005, 0x2003 or 0x8007.
int ExpEnd();

// The 16-bit colour table of a pass: the job's gamma (against the record's
// reference gamma) through the record's curve of the colour.  False when
// there is neither a curve nor a gamma table (no mapping).
bool ExpColourTable(const uint16_t *record, int colour, uint16_t table[256]);
// The 514-byte packet of data block 40: {u16 1, 256 x u16} big-endian.
inline constexpr int kExpPacketSize = 514;
void ExpPacket(const uint16_t table[256], uint8_t packet[kExpPacketSize]);

// The calibration letter of a recorder type ('A' for 0, 'B'..'O' for
// 1000-1013 with 1011 as 'D' and 1012 as 'G'); 0 for any other type.
char ExpCalibrationLetter(int type);
