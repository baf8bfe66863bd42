// The printer driver's settings block: the fixed 334 bytes that the driver's
// user interface hands to DoSettingsDialog.  Fields follow each other without
// gaps, integers 32-bit little-endian, strings NUL-terminated in fixed fields;
// it is read and written byte by byte, never through a structure.
//
//   0   size (334)           82  film                 302 scale
//   4   model type           86  calibration file[100] 306 paper index
//   8   50 bytes of the      186 film title[100]      310 paper units
//       caller (untouched)   286 gamma                314 paper width
//   58  background           290 colour mode          318 paper height
//   62  balance red          294 contrast             322 orientation (1 portrait,
//   66  balance green        298 resolution index         2 landscape)
//   70  balance blue                                  326 compression
//   74  copies                                        330 result (1 OK, 0 cancelled)
//   78  exposure time
// Units are those of CSettings.
#pragma once
#include <cstdint>
#include <string>

#include "settings_record.h"
#include "wclib_export.h"

inline constexpr int kDriverBlockSize = 334;
inline constexpr int kDriverBlockResult = 330;
inline constexpr int kDriverBlockText = 100;  // room of each string field, terminator included

// The size field alone (the only field read before the size is known).
WCLIB_EXPORT int32_t DriverBlockSize(const uint8_t *block);

// Reads a block of kDriverBlockSize bytes into record.  The block comes from
// outside: false when its model type is no row of the model table; the
// strings are read up to their terminator or the end of their field, and
// values that select something (resolution, paper, lists) are limited to
// what there is.  `kcfFile` and `filmTitle` receive the two strings as found.
WCLIB_EXPORT bool ReadDriverBlock(const uint8_t *block, CSettings &record, std::string &kcfFile,
                                  std::string &filmTitle);

// Writes the record's values back (everything but the size, the model type,
// the caller's bytes and the result); strings are cut to 99 characters.
WCLIB_EXPORT void WriteDriverBlock(const CSettings &record, const std::string &kcfFile, uint8_t *block);

WCLIB_EXPORT void WriteDriverBlockResult(uint8_t *block, int result);
