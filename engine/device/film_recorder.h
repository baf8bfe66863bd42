// The film-recorder output device (device id -1): the exposure pass driver's
// ten slots turned into the recorder's protocol over the shared recorder
// connection of exposure_setup.  Bands go to the recorder raw, or packed
// line by line into the exposure's work buffer when the recorder takes packed
// slices; colour tables go to the recorder as 514-byte packets, or are
// applied to the pixel bytes here when it cannot take them.
#pragma once
#include <cstdint>

#include "core/output_device.h"

extern const OutputDeviceT FilmRecorderDevice;
// The parameter procedure of its registry row: describes the frame and
// answers the description's getter.
DescGetter FilmRecorderParams(int deviceId);

// The smallest work buffer that turns packing on.
inline constexpr int kFRPackBufferMin = 8200;

// Packs the lines of a band into line records (a signed 16-bit big-endian
// count, then PackBits bytes for a positive count or raw bytes for a negative
// one): the first group of 8 lines (all when fewer than 16) is packed, and
// the rest are packed only when that group shrank below four fifths of its
// raw size; a line whose packing is longer than the line goes raw.  `out`
// holds at least lines * FRPackedLineRoom(lineBytes) bytes; the answer is the
// bytes written.
inline constexpr int FRPackedLineRoom(int lineBytes) { return 2 + lineBytes + (lineBytes + 126) / 127; }
int FRPackBand(const uint8_t *pixels, int stride, int lineBytes, int lines, uint8_t *out);
