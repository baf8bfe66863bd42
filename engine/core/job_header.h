// The job header of BKL and PKL files, the reader of a job file's header,
// calibration record and block, and the header tool that writes such a header
// file from an argument vector.
//
// Job file layout (offsets from the file start):
//   0                      PrimHeadT, 128 bytes: 32 big-endian 32-bit words
//   128                    calibration record of the job's resolution, word 25
//                          bytes, big-endian (absent when word 25 is 0)
//   128 + w25              the kind's block, word 31 bytes
//   128 + w25 + w31        raster data, word 28 bytes (0 none, -1 separate file)
#pragma once
#include <cstdint>

#include "core/file_table.h"

inline constexpr int PrimHeadWords = 32;
inline constexpr int PrimHeadBytes = 128;
inline constexpr uint32_t PrimHeadVersion = 0x101;
inline constexpr int PrimHeadPlatform = 2;  // headers of this system

// Words of the header.  Words 3-24 are the saved-parameter array.
enum PrimHeadWord : int {
  PH_Version = 0,
  PH_N = 1,    // copies
  PH_Res = 2,  // resolution code 1-4
  PH_TP = 3,
  PH_PatF = 4,
  PH_Cop = 5,
  PH_BW = 6,
  PH_Psiz = 7,
  PH_AA = 8,
  PH_PrtrN = 9,
  PH_HalfT = 10,
  PH_Film = 11,
  PH_BalR = 12,
  PH_BalG = 13,
  PH_BalB = 14,
  PH_Its = 15,
  PH_RPres = 16,
  PH_MaxR = 17,
  PH_ExpT = 18,
  PH_Gamma = 19,
  PH_Params = 3,   // first word of the saved-parameter array
  PH_KCF = 25,     // bytes of the calibration record behind the header
  PH_DoLang = 26,  // low byte content kind, top byte platform
  PH_Rotation = 27,
  PH_Raster = 28,  // bytes of raster data; 0 none; -1 separate file
  PH_ScreenDisplay = 29,
  PH_Check = 30,  // byte sum of the kind's block
  PH_Prims = 31,  // bytes of the kind's block
};

struct PrimHeadT {
  uint32_t w[PrimHeadWords];
};

// Content kinds (low byte of DoLang).
enum JobContentKind : int { JobPrimitives = 0, JobKLText = 1, JobHPGLText = 2, JobRaster = 3 };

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
