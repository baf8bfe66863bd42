// Writer of BKL job files for tests, written from the job file layout: a
// 128-byte header of 32 big-endian 32-bit words, an optional calibration
// record, the kind's block, optional raster data.  Also the inverse of the
// primitives swap walker (machine-order list to the big-endian block form).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace testsupport {

struct BklParts {
  std::array<uint32_t, 32> header{};
  std::vector<uint8_t> kcf;     // calibration record, file order
  std::vector<uint8_t> block;   // the kind's block, file order
  std::vector<uint8_t> raster;  // raster data
};

// Header of this system (version 0x101, platform 2) for a content kind:
// copies 1, resolution code 1, balance 100, device id -1, raster length 0.
BklParts BklDefault(int contentKind);

// The file.  With fixLengths words 25, 28 (when raster data is given), 30 and
// 31 are computed from the parts.
std::vector<uint8_t> BklFile(BklParts parts, bool fixLengths = true);

// Independent decoding of a header: the 32 words read big-endian.
std::array<uint32_t, 32> BklHeaderWords(const std::vector<uint8_t> &file);

// Machine-order primitives list to its big-endian file form (counts are read
// before they are swapped).  Throws std::runtime_error on a kind it does not know.
std::vector<uint8_t> PrimListToBigEndian(const uint8_t *list, size_t length);

// The file helpers of the test-support library, under the names the engine
// tests use.

}  // namespace testsupport
