// Line access to the Mac raster records of a job's primitives list (kind 51):
// their rows lie in a job raster file, stored with the row packing of
// QuickDraw PixMaps:
//  - packType 1, or RowBytes below 8: unpacked, RowBytes bytes a row;
//  - packType 2: 32-bit pixels without their alpha byte, RowBytes * 3 / 4
//    bytes a row, unpacked;
//  - packType 3: 16-bit-unit runs; packType 4: component-planar rows (alpha
//    plane when cmpCount is 4, then red, green, blue), PackBits; any other:
//    PackBits.  A packed row starts with its byte count: one byte when
//    RowBytes is at most 250, else two, big-endian.
// RLGetLine hands out one row as one byte a pixel (direct-colour rows as one
// colour's 8-bit values), RLGetPack re-packs row ranges as line records for
// the recorder's server, RLCopyRaw hands on the job's raw raster bytes.
//
// Records are handled as their bytes (field offsets in PrimMacRasterT); RLGetLine
// writes CurrYOffset and RLast back into the record.
#pragma once
#include <cstdint>

// Direct-colour converter of one row to one colour's 8-bit values.
struct RLConvT {
  uint16_t count;  // pixels of a row
  uint16_t shift;
  uint16_t mask;
  const uint8_t *src;    // the row as read
  uint8_t *dst;          // the pixel buffer
  const uint8_t *table;  // 8-bit value of each component value
  int bits;              // bits a pixel
  int step;              // bytes a pixel for the byte pickers
  int offset;            // first byte for the byte pickers, or the plane offset
  uint8_t *(*fn)(RLConvT *c, int srcBytes);
};

typedef void (*RLEmitFn)(const void *data, int len);

// Takes the pixel buffer and the read buffer from the caller's window for
// rows up to n pixels or bytes; a window too small leaves them null.
void RLInit(char **ptr, int *len, int n);
// Forgets the cached row and prepares direct-colour conversion for colour
// 0 red, 1 green, 2 blue with table (256 bytes) as the value table; answers
// 1 when a direct-colour record cannot be converted, else 0.
int RLSetup(uint8_t *r, int colour, uint8_t *table);
// Source row y (0 = the record's first stored row), one byte a pixel.
uint8_t *RLGetLine(uint8_t *r, int y);
// The bytes of the row the last RLGetLine handed out.
int RLLineLength();
// Reads the first source row of the record's part between destination rows
// lo and hi; 1, or 0 when the record has no row there.
int RLPrefetch(uint8_t *r, int lo, int hi);
// Emits the rows between destination rows lo and hi as line records (16-bit
// big-endian count and PackBits data, or -length and the raw row); answers
// the bytes emitted.
int RLGetPack(uint8_t *r, int lo, int hi, RLEmitFn emit, int colour);
// Emits the job's raw raster bytes in pieces of at most 2048; their count.
int RLCopyRaw(RLEmitFn emit);
// 0 when the record can be decoded, 1 when not.
int RLCheckFormat(const uint8_t *r);

// Guard around the plotter input's ring-buffer updates: nothing to guard in
// this system.
int GuardEnter();
void GuardLeave(int saved);

// The module's state: the line buffers (public for callers that size windows
// and for tests), the row last handed out and the direct-colour converter.
struct RLStateT {
  uint8_t *pixBuf = nullptr;
  int pixSize = 0;
  uint8_t *readBuf = nullptr;
  int readSize = 0;
  int width = 0;       // the widest row RLInit was sized for
  int cachedRow = -1;  // -1: none
  uint8_t *cachedPtr = nullptr;
  int cachedLen = 0;  // valid bytes at cachedPtr
  bool fresh = true;  // first RLGetLine after RLSetup
  bool convertible = false;
  RLConvT conv{};
  uint8_t identity[256]{};
  uint8_t prefetchTable[256]{};
  uint8_t packTable[256]{};
};
extern RLStateT RLState;
