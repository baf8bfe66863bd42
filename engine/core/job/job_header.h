// The job header of BKL and PKL files, the reader of a job file's header,
// calibration record and block, and the header tool that writes such a header
// file from an argument vector.  The header's layout: core/prim_head.h.
#pragma once
#include <cstdint>

#include "core/file_table.h"
#include "core/prim_head.h"

// Block of a raster job: eight 32-bit words.
struct RasterRecordT {
  uint32_t source;   // raster source index, as "-rav"
  uint32_t fitMode;  // 0 best fit, 1 match, 2 crop
  uint32_t scale;    // percent
  uint32_t parh, parw;
  uint32_t bred, bgrn, bblu;
};
inline constexpr int RasterRecordBytes = 32;

// Blocks of text jobs: KL one word (line thickness); HPGL line thickness,
// plotter model, then the pen block: present, marker 0x40, group count g,
// 4g pen bytes, a 0 byte (a single 0 byte without pens).
inline constexpr int HPGLBlockMin = 9;
inline constexpr int HPGLPenBlockRoom = 40;  // pen block bytes the readers take
inline constexpr int HPGLMaxPenGroups = 9;

// What the reader keeps from the header for the block (one job at a time).
struct JobHeaderStateT {
  uint32_t kcfLength;
  uint32_t check;
  int contentKind;
  uint32_t rasterLength;
  uint32_t blockLength;
  FileId primFile;  // primitives left in the file, for the server link
};
extern JobHeaderStateT JobHeaderState;

void HeaderSwap(uint32_t words[PrimHeadWords]);
uint32_t ByteSum(const uint8_t *p, int64_t n);
// n bytes or engine error 12.
int ReadExact(void *buf, int n, FileId file);
// 1 for a header this system reads; 163, 168 or 12 raised otherwise.
int HeaderCheck(const uint32_t header[PrimHeadWords]);

// Reads and checks the header at the file's current position and installs its
// calibration record as the current table.  Word 25 and word 31 must be
// non-negative and lie within the file; the record must hold the words it
// announces (153 otherwise) and is swapped only within its length.
void JobReadHeader(int *copies, int *resolution, uint32_t options[22], int *screenDisplay, int *contentKind,
                   uint32_t *rasterLength, FileId file);
// Reads the kind's block into the arena, checks its byte sum and its form,
// installs it as the primitives buffer and answers the raster data position
// (0 none, -1 separate file).
int JobReadPrimitives(FileId file);
int JobNoPrimitives(FileId file);

// The header tool: 0, or the code of the error that ended it.
int MakeHeader(int argc, char **argv);
