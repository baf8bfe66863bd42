// The settings a BKL file carries in its 128-byte header (32 big-endian
// words) and raster record, and the rewrite of that header from a job's
// settings just before the job is exposed.
//
// Header words used here: 0 version, 1 and 5 copies, 2 resolution + 1,
// 8 anti-aliasing, 11 film (bit 4 fine, bit 5 soft contrast, bit 7 extra
// fine), 12-14 balance, 18 exposure time, 19 gamma, 25 length of the
// calibration record behind the header, 26 content kind (low 24 bits; 3 a
// raster), 30 checksum of the raster record, 31 length of the primitives
// block.  A raster's record (eight big-endian words) lies at 128 + word 25:
// source, fit, scale, parh, parw, background red, green, blue (16 bits).
#pragma once
#include "detect.h"
#include "settings_record.h"

// Takes the header's values into settings.  False when the file is no
// readable BKL file (the settings then keep what they had).  showOnce: the
// "other recorder" message is shown while it is set, and clears it.
bool ReadBKLHeaderSettings(CDetect &detect, CSettings &settings, const CSettings &bklDefaults, int &showOnce,
                           bool unattended);

// False for a BKL file whose header announces a calibration record longer
// than the file: such a file is refused, never read by that length.
bool BKLLengthsFit(CDetect &detect);

// The bytes a BKL file's header announces: the header, the calibration
// record, the kind's block and the raster data held in the file.  0 when
// the file is no readable BKL file.
uint64_t BKLAnnouncedLength(CDetect &detect);

enum class HeaderRewrite {
  kWritten,    // the header holds the job's settings
  kUnchanged,  // nothing was written; the file is as it was
  kDamaged,    // the file was changed part way: it must not be exposed
};
// Writes copies, anti-aliasing, film or calibration record (the one of the
// page's own resolution: word 2 is kept), balance, exposure time and gamma
// (and a raster's background and aspect) into the header.
HeaderRewrite WriteBKLHeaderSettings(CDetect &detect, const CSettings &settings);
