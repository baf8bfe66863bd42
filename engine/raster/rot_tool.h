// The raster pre-rotation tool and the rotator core.
//
// A BKL or PKL job file may place Mac raster records whose rows must be
// turned by a quarter or half turn before the band renderer can draw them row
// by row.  The tool (multrot, behind Crvd32_multrot) reads the job file's
// rotation table, turns every listed raster into one scratch data file (".TKL"
// by default) and fills the result table (rot_table) with the position of each
// turned raster in that file and the widest turned row.  The next BKL job
// reads its rasters from the scratch file and deletes it at its end.
//
// Job file, as read here: header words 0 (version), 25 (calibration length),
// 27 (rotation table bytes), 28 (raster length; negative: the raster data is
// a separate file, ".RKL" by default) and 31 (block length).  It has rotations
// when the version is 4 or more and word 27 is above 0; the table starts at
// 128 + word 25 + word 31 and holds word 27 / 40 entries of twenty big-endian
// words: word 0 the turn (0 copy, 1 and 3 quarter turns, 2 half turn), words
// 3-17 the raster descriptor.  Raster data starts behind the table, or at 0 of
// the separate file.
//
// Raster descriptor, 15 words:
//   0, 1 left and right column; 2, 3 first and last row (first above last:
//   rows stored bottom-up); 6 row bytes of a stored row; 7 pack type (1
//   unpacked, 2 unpacked 32-bit pixels stored as 3 bytes, 3 rows packed in
//   16-bit units, 4 component-planar rows packed, others PackBits); 8 = 1
//   selects the direct-colour rotator; 9 pixel size in bits; 10 the direct
//   layout (low four bits: pad bits; bit 4: columns stored right to left; bit
//   5: rows stored bottom-up); 12 component count; 13-14 the data offset.
//   Packed rows are each led by their byte count, one byte when the row bytes
//   are at most 250, else two, big-endian; rows of fewer than 8 bytes are
//   stored unpacked whatever the pack type.
//
// Turned data: the turned rows one after the other, top row first (copies
// and half turns keep the stored row order).  Rows of 24 bits and more leave
// as three planes (red, green, blue) of the turned width and are described
// as 32-bit component-planar rows, four bytes a pixel.  A turned row is packed
// (PackBits; 16-bit pixels in 16-bit units) behind its count when its
// described row bytes are 8 or more, with a two-byte count when they exceed
// 250; shorter rows are stored as they are, without a count.
#pragma once
#include <cstdint>

#include "core/file_table.h"

// Results of RotateRaster.
enum RotResult : int {
  kRotOk = 1,
  kRotTooLong = -777,      // a row too long, or a size or layout refused
  kRotUnsupported = -100,  // no copier serves the combination
  kRotWriteFailed = -20,
  kRotReadFailed = -10,
  kRotNoMemory = -6,
};

// Descriptor words the rotator reads.
enum RotDescWord : int {
  kRdLeft = 0,
  kRdRight = 1,
  kRdFirst = 2,
  kRdLast = 3,
  kRdRowBytes = 6,
  kRdPackType = 7,
  kRdDirect = 8,
  kRdPixelSize = 9,
  kRdLayout = 10,
  kRdComponents = 12,
  kRdOffsetHigh = 13,
  kRdOffsetLow = 14,
  kRdWords = 15
};

// The tool: every failure raises (0x8049 bad vector, 12 read, 11 scratch not
// created, 29 write, 0x8001 no work memory, 48 work memory too small for a
// raster, 74 a row too long to turn, 75 table too large).  Answers 0.
int multrot(int argc, char **argv);

// The scratch data file kept for the next job (0 when none).
FileId RotFileId();
// Closes and deletes the scratch file and takes its cleanup node off the list.
void RotFileRelease();

// Turns one raster.  The source is positioned here; the turned data is
// appended at the output's end.  Results as above.
int RotateRaster(FileId source, const uint16_t desc[kRdWords], int code, FileId output, uint16_t outDesc[kRdWords],
                 void *work, int workSize);

// Packs n bytes (n even) in 16-bit units: a header h >= 0 is followed by
// h + 1 literal units, h < 0 by one unit repeated 1 - h times (2 to 128).
// Never writes more than PackBitsMaxPacked(n) bytes.
void WordRunEncode(const uint8_t **src, uint8_t **dst, int n);

// What the last RotateRaster did, for tests and benchmarks: passes over the
// source rows, turned rows per strip, groups of a half turn.
struct RotStatsT {
  int sourcePasses;
  int stripRows;
  int groups;
};
extern RotStatsT RotStats;
