// Raster image drawing: Mac raster records (kind 51, rows through the
// raster-line reader, one byte a pixel through a value table) and raster
// characters (kind 53, one-bit bitmaps in the record's colour), each scaled
// to its destination rectangle with a 16.16 step and combined with the band
// by its transfer mode.
//
// Transfer modes of a record: 0 to 39 are the QuickDraw modes; 0x8000 + n
// is the ternary raster operation byte n (0x11 NOTSRCERASE, 0x22, 0x33
// NOTSRCCOPY, 0x44 SRCERASE, 0x55 DSTINVERT, 0x66 SRCINVERT, 0x88 SRCAND,
// 0x99, 0xAA, 0xBB MERGEPAINT, 0xDD, 0xEE SRCPAINT).  Every mode is one
// member of the blitter family, each with a plain form and a form masked by
// the region mask line; a colour table that marks a plane all zero turns
// some modes into fills that read no source.
//
// Records come from files: destination columns are clipped to the page,
// bitmap rows are read only inside their record and source rows only inside
// what the reader delivered.
#pragma once
#include <cstdint>

// The members of the blitter family.
enum BlitMember : uint8_t {
  BlitCopy,
  BlitCopyNonZero,
  BlitCopyZero,
  BlitKeyed,
  BlitBlend,
  BlitAddPin,
  BlitAddOver,
  BlitSubPin,
  BlitMax,
  BlitSubOver,
  BlitMin,
  BlitXnor,
  BlitXor,
  BlitNor,
  BlitDstAndNotSrc,
  BlitNotSrc,
  BlitSrcAndNotDst,
  BlitInvertDst,
  BlitAnd,
  BlitDstOrNotSrc,
  BlitSrcOrNotDst,
  BlitOr,
  BlitZeroFill,
  BlitOnesFill,
  BlitNothing,
  BlitMemberCount
};

// One row of a scaled blit.  The accumulator starts at acc: each source
// pixel adds step, and while it is 0 or more the next destination pixel gets
// the operation and 65536 comes off.  count destination pixels are written
// (or passed over under clear mask bytes or clear bitmap bits).
struct BlitRowT {
  const uint8_t *src;  // byte source: pixel values; bit source: bitmap row
  int32_t srcBit;      // bit source: index of the first bit (MSB first)
  uint8_t *dst;
  const uint8_t *mask;  // masked forms: mask byte of the first column
  int64_t acc;
  int64_t step;
  int32_t count;
  const uint8_t *values;  // byte source: value of each index
  const uint8_t *keyed;   // BlitKeyed: 1 for indices of the key colour
  uint8_t colour;         // bit source: the colour byte
  uint16_t w;             // op colour; P = w >> 8
};
typedef void (*BlitFn)(const BlitRowT &row);

// The blitter of a member: byte or bit source, plain or masked; null for a
// member that has no form of that kind.
BlitFn BlitGet(BlitMember member, bool bitSource, bool masked);
// The member a Mac raster mode selects, and the one it becomes when a colour
// table marks the plane all zero.
BlitMember MacRasterMember(int mode, bool planeAllZero);
// The member a raster character mode selects.
BlitMember RasterCharMember(int mode);

// The accumulator and source start for a destination clipped to its columns
// skip .. : the first source pixel to read and the accumulator before it.
void BlitClipStart(int64_t step, int64_t skip, int64_t *firstSource, int64_t *acc);

// The drawing of kinds 51 and 53 into the current band of a plane (0 red,
// 1 green, 2 blue); always 1.  table is the current colour table record
// (kind 52) for an indexed raster, null for direct colour.
int MacRasterDraw(uint8_t *record, const uint8_t *table, int plane);
int RasterCharDraw(const uint8_t *record, int plane);
// 1 when the record leaves the plane unchanged and is not drawn.
int RasterSkipTest(const uint8_t *record, const uint8_t *table, int plane);

// The widest source row (pixels or row bytes) of the Mac raster records in
// a list, and whether it holds region records: what the band memory must
// serve when the list came from a file rather than from the writer.
void RasterListNeeds(const uint8_t *base, const uint8_t *top, int *widest, bool *regions);
