// The raster placement and output pipeline.  Every raster source hands its
// image here: the image is placed in the recorder's frame (best fit, fill by
// cropping, or one source row to one device line; scaled 25-400 % with a pixel
// aspect), clipped to the frame, enlarged or reduced to whole device pixels by
// replication tables, and sent, for every copy and colour pass, as the device's
// lines: margin and background lines, and image lines that stay PackBits data
// from the source to the device (horizontal scaling works on the packets).
//
// Packed-line record (the unit of the output buffers and of the device's
// packed-line transfer): a 16-bit big-endian signed count n, then
//   n > 0   n bytes of PackBits data that decode to exactly W bytes;
//   n < 0   -n raw bytes (always W of them);
//   n = 0   no data: repeat the previous line.
// Per-pass colour table: a u16 "present" word and 256 u16 entries; an entry
// maps an 8-bit line value to a 16-bit intensity whose high byte is the
// output.  A packed-line device receives it big-endian.
#pragma once
#include <cstdint>

#include "core/host_interface.h"
#include "core/job_state.h"
#include "raster/raster_input.h"

// Capability flags of the recorder (reported when it is opened).
inline constexpr uint32_t kHRCapPackedLines = 2;   // takes packed-line records itself
inline constexpr uint32_t kHRCapRepeatSeries = 4;  // ... and repeat records in series

// Fit modes.
enum IMFitMode : int {
  kFitBest = 0,
  kFitMatch = 1,  // one source row to one device line
  kFitCrop = 2,   // fill the frame, cropping what lies outside
};

// The colour-table packet: present word and 256 entries.
inline constexpr int kColourTableBytes = 514;
struct IMColourTableT {
  uint16_t present;
  uint16_t entry[256];
};

typedef int (*IMLineWriterProc)(uint8_t *records, int length);

// Where the pipeline's exposures, passes and lines go: the host-raster
// exposure control, or a device of a test or benchmark.
struct IMDeviceT {
  int (*Expose)(int mode, int resolution, int mirror);
  int (*StartPass)(int resolution, uint8_t colour, const void *tablePacket);
  int (*SendLines)(const void *bytes, int length, int *done);
  int (*EndPass)();
};
extern const IMDeviceT IMHostRasterDevice;
extern const IMDeviceT *IMDevice;  // IMHostRasterDevice unless replaced

// The job's placement fields (fit, scale, pixel aspect, background), handed
// over by the raster job's Go phase before it runs a source.
extern RasterPlaceT IMPlace;

// Reduces the ratio a : b in place (small primes 2, 3, 5; then both halved
// while either is 65535 or more; a zero side becomes 1 : 65535 or 65535 : 1).
void IMReduceRatio(uint32_t *a, uint32_t *b);

// The placed rectangle in device coordinates (bottom and right exclusive),
// from IMPlace's fit mode and scale (the scale is clamped to 25..400 and
// stored back).  Answers 1.
int IMFitImage(int width, int height, int parw, int parh, int *top, int *left, int *bottom, int *right);

// Clips the placed rectangle to the frame, builds the replication tables,
// carves the buffers from the work area and picks the line writer.  Raises
// 112 for an empty rectangle and 0x8001 when the work area is too small.
int IMSetupScaler(int srcWidth, int srcHeight, int srcTop, int srcLeft, int srcBottom, int srcRight, int top, int left,
                  int bottom, int right, int packedBound, int minLineBuffer, uint8_t *work, int workSize);

// The colour passes IMExpose runs for each copy (the device's, three at most).
int IMPassesPerCopy();

// Runs the exposure of every copy; answers the last answer of the progress
// function, 0 when all copies ran.  rowOrder: 1 when the first stored line is
// the image's top line (handed to the exposure as its mirror argument).
int IMExpose(int resolution, int copies, int rowOrder, ProgressProc progress, StatusProc status,
             RasterPaletteProc palette, RasterBeginPassProc beginPass, RasterGetLineProc getLine);

// The two line writers.
int IMUnpackWriter(uint8_t *records, int length);
int IMPackedWriter(uint8_t *records, int length);

// Pipeline state that the tests and the sources look at.
struct IMPipelineT {
  int srcWidth, srcHeight;
  int srcTop, srcLeft, srcBottom, srcRight;  // clipped source rectangle
  int top, left, bottom, right;              // clipped placed rectangle
  uint16_t *vCount;                          // per source row: device lines (null: one to one)
  uint16_t *hEnd;                            // per source column: cumulative end column (null: one to one)
  int hRatio;                                // placed width / clipped source width
  int W;                                     // device line width in pixels
  int topMargin, topGap, bottomGap, bottomMargin;
  int leftMargin, leftGap, rightGap, rightMargin;
  int lineBound;     // largest packed-line record of one line
  int repeatBudget;  // repeat records that may follow one another
  int packedBound;   // the source's largest PackBits line
  uint8_t *out[2];   // output buffers
  int outSize;       // bytes each
  int current;       // the buffer being filled
  uint8_t *scaled;   // scaled-line buffer (with the horizontal table)
  uint8_t *lineBuf;  // -W big-endian, then the line (at least W bytes)
  int lineBufSize;   // bytes behind the count
  IMColourTableT *table;
  IMLineWriterProc writer;
  int completion;  // the packed writer's transfer word
};
extern IMPipelineT IMPipe;

// The pixel aspect of the job: "-parw"/"-parh" reduced when both are non-zero,
// else the source's own pair (reduced when both are non-zero, else 1 and 1).
void IMPixelAspect(uint32_t ownW, uint32_t ownH, int *parw, int *parh);

// Places a whole source image of width x height on the frame: the job's pixel
// aspect (or the source's own ownW : ownH), the fit, and the scaler over the
// work area, as every source does before it exposes.
void IMPlaceWholeImage(int width, int height, uint32_t ownW, uint32_t ownH, int packedBound, int minLineBuffer,
                       uint8_t *work, int workSize);
