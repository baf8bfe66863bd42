// The rotator's pixel copiers.  The rotator core (rot_tool) reads a raster's
// source rows one at a time and hands each to a copier chosen for the turn,
// the pixel size and the pack type.  A copier moves the pixels of the current
// source row into the strip of turned rows that the core keeps:
//   quarter turns: a tile of source rows at a time, each turned row of the
//     strip taking one run of tile-count pixels from the destination column
//     on, walking the source rows forward (code 3) or backward (code 1) from
//     the strip's first source column.  A row at a time would touch every
//     turned row (a page each, for wide rasters) once per pixel;
//   half turns: the whole row, reversed, into the destination row;
//   copies: the whole row, in order, into the destination row.
// Pixels of 24 bits and more (3-byte pixels, component-planar rows and every
// pixel of the direct-colour rotator) leave as three component planes: the
// turned row holds w red bytes, then w green, then w blue (w = its width).
//
// Sub-byte pixels are packed most significant bits first.  Copiers of
// sub-byte pixels OR their bits into rows that the core clears first; every
// turned row starts with its first pixel and ends with its padding.
#pragma once
#include <cstdint>

// State that the core sets and the copiers read (one raster at a time).
struct RotCopyStateT {
  const uint8_t *src;  // half turns and copies: the source row, at its first pixel
  // Quarter turns: the tile's rows in destination column order; row j lies
  // at tile + j * tileStride (the stride is negative when the source rows
  // land right to left).
  const uint8_t *tile;
  long tileStride;
  int tileRows;
  int srcCol;          // source column of the strip's first turned row
  uint8_t *stripBase;  // first turned row of the strip
  int rowBytes;        // bytes from one turned row to the next
  int stripRows;       // turned rows in the strip
  int dstCol;          // quarter turns: where the tile's first row lands
  uint8_t *dstRow;     // half turns and copies: the turned row to fill
  int width;           // pixels of a turned row (plane length)
  int srcWidth;        // pixels of a source row (half turns, copies)
  int planeSize;       // component-planar sources: bytes of one plane
  int planeStart;      // component-planar sources: offset of the red plane
  // Direct-colour pixels of two bytes: colour bits per component and the
  // shift of the red component's top bit (colour bits below the pad bits).
  int componentBits;
  int redShift;
};
extern RotCopyStateT RotCopyState;

typedef void (*RotCopierFn)();

// Pixel families of the main rotator.
enum RotFamily : int {
  kRotBits1,
  kRotBits2,
  kRotBits4,
  kRotBytes1,
  kRotBytes2,
  kRotPixel24,  // pack type 2: three stored bytes a pixel
  kRotPlanar,   // pack type 4: component planes of a row
  kRotFamilies
};

// One family's members: quarter turns walking backward (code 1) and forward
// (code 3), the half turn and the copy; null where no copier serves.
struct RotCopierSetT {
  RotCopierFn backward, forward, half, copy;
};
extern const RotCopierSetT RotCopiers[kRotFamilies];

// Members of the direct-colour rotator by bytes a pixel (index 1..4): quarter
// turns walking backward and forward, copies in order and reversed (rows
// whose columns are stored right to left).
extern const RotCopierSetT RotDirectCopiers[5];
