// Raster source 4: Dicomed tile files.
//
// A 128-byte header (little-endian fields):
//     0  "TILE A"            image type
//     8  u32 offset of tile 0
//     20 u16 width           22 u16 height
//     24 u16 tile width      26 u16 tile height
//     28 u16 tiles across    30 u16 tiles down      32 u32 number of tiles
//     36 u32 bytes each tile occupies in the file
//     40 'R' file type       41 4 components        42 4 bytes a pixel
// The tiles follow from the tile 0 offset, row of tiles by row of tiles, left
// to right; each holds tile-height rows of tile-width 4-byte pixels with red
// in byte 3, green in byte 2 and blue in byte 1.  Edge tiles are stored
// whole; only their part inside the image counts.  A tile that occupies
// fewer bytes than its pixels gives what it holds; its pixels past its end
// are black.
//
// For each colour pass a row of tiles is read at a time and the pass's byte
// of every pixel copied into a one-byte-a-pixel band of tile-height rows.
#pragma once
#include <cstdint>

#include "core/file_table.h"
#include "core/host_interface.h"

inline constexpr int kDTHeaderBytes = 128;
// A black row of the widest image packs into two bytes a run of 128.
inline constexpr int kDTBlackPackedMax = 2 * (65535 + 127) / 128 + 2;

struct DTHeaderT {
  int64_t tile0;  // file position of tile 0
  uint32_t width, height;
  uint32_t tileWidth, tileHeight;
  uint32_t across, down;
  uint32_t tiles;
  uint32_t tileBytes;
};

// Reads and checks the header at the file's position (161, 162).
void DTReadHeader(FileId file, DTHeaderT *h);

// Takes the tile buffer from the block window (0x8001).
void DTSetup(FileId file, const DTHeaderT &h, char **ptr, int *len);
// The band the rows of tiles are assembled in (at least width x tile height
// bytes: the pipeline's input buffer).
void DTSetBand(uint8_t *band, int64_t bandSize);
// Rewinds to the first row for the pass of colour (1 red, 2 green, 3 blue).
void DTRewind(int colour);
// The next image row, one byte a pixel (width bytes).
const uint8_t *DTNextRow();

int DTRead(int resolution, int copies, ProgressProc progress, StatusProc status, void *work, int workSize, FileId file);
int DTBeginPass(int colour);
int DTGetLine(uint8_t **out);
