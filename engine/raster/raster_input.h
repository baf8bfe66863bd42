// Raster line input: the contract through which the placement pipeline pulls
// a source's image pass by pass, and the input buffer that the file-reading
// sources share.
//
// A source runs IMExpose (raster_placement.h) with three procedures:
//   palette    fills the pass's 256 16-bit colour-table entries for a colour
//              (where the palette leaves entries free: the background value in
//              the first free one, the outside value in the next, 0xFFFF after);
//   begin-pass positions the source at its first stored line for the colour
//              (1 red, 2 green, 3 blue) and clears the split-packet state;
//   get-line   writes the next stored line's channel as PackBits data at *out
//              (exactly one byte a source pixel when decoded), advances *out
//              and answers 1; or, while RasterLine.sameAllowed is set, it may
//              answer kRasterLineSame for a line whose channel is the line
//              before it in this pass, and write nothing.
#pragma once
#include <cstdint>

#include "core/file_table.h"

typedef int (*RasterPaletteProc)(int colour, uint16_t *table, uint16_t background, uint16_t outside);
typedef int (*RasterBeginPassProc)(int colour);
typedef int (*RasterGetLineProc)(uint8_t **out);
inline constexpr int kRasterLineSame = 2;

// Raster line state: the input buffer that IMSetupScaler carves and the
// file-reading sources fill.
struct RasterLineStateT {
  uint8_t *inBuf;    // input buffer
  int inSize;        // its size in bytes
  int lineBound;     // input bytes one stored line may take (set before placement)
  uint8_t *readPtr;  // next unread byte
  uint8_t *dataEnd;  // end of the bytes read (padding included, see RSRefill)
  int eof;           // the file gave fewer bytes than asked
  FileId file;       // the file the refill reads
  int colour;        // channel of the current pass
  int sameAllowed;   // the pipeline can send the line before again (see get-line)
};
extern RasterLineStateT RasterLine;

// Empties the input buffer (the next refill reads from the file's position).
void RSInputReset(FileId file);
// Makes sure lineBound bytes lie at the read pointer: when fewer remain and
// the file has more, the rest moves to the buffer start and one read fills
// the buffer.  At the end of the file the missing bytes are zeros, so that a
// converter never reads outside the buffer.  CVSrcEnd is set to the end of
// the bytes truly read.
void RSRefill();
// After a line was converted from the read pointer: a line that needed bytes
// the file did not hold (a cut file) ends the job with the read error.
void RSLineCheck();
// Cuts the input buffer down to a whole number of line bounds (uncompressed
// images).
void RSInputWholeLines();
