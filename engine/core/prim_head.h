// The 128-byte header that starts every BKL and PKL job file, and the job
// file's layout.  Several layers read it (the job reader, the rotation tool,
// the server link), so it is described here, in the base layer.
//
// Job file layout (offsets from the file start):
//   0                      PrimHeadT, 128 bytes: 32 big-endian 32-bit words
//   128                    calibration record of the job's resolution, word 25
//                          bytes, big-endian (absent when word 25 is 0)
//   128 + w25              the kind's block, word 31 bytes
//   128 + w25 + w31        raster data, word 28 bytes (0 none, -1 separate file)
#pragma once
#include <cstdint>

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

// One word of a header as it lies in the file (big-endian).
inline uint32_t PrimHeadGet(const uint8_t head[PrimHeadBytes], PrimHeadWord word) {
  const uint8_t *p = head + 4 * int(word);
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
