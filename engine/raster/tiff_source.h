// Raster source 1: TIFF files.  The first image file directory is read in
// either byte order, the image is checked against what the line converters
// can take (one or three or four 8-bit samples, or 1-, 4- or 8-bit grey and
// palette pixels; uncompressed, LZW or PackBits; horizontal differencing),
// and the strips are then read line by line for every colour pass.  LZW data
// is decoded once: the first pass keeps the decoded rows in a scratch file
// that the later passes read (TIFStripKeep).
#pragma once
#include <cstdint>

#include "core/file_table.h"
#include "core/host_interface.h"
#include "raster/scratch_file.h"

// Engine errors of this source.
enum TIFCompression : uint32_t {
  kTIFCompNone = 1,
  kTIFCompLZW = 5,
  kTIFCompPackBits = 32773,
};

enum TIFPhotometric : uint32_t {
  kTIFWhiteIsZero = 0,
  kTIFBlackIsZero = 1,
  kTIFRgb = 2,
  kTIFPalette = 3,
  kTIFPhotometricNone = 0xFFFFFFFFu,
};

// An array value of the directory: its bytes as stored (in the file's byte
// order), element type and count.
struct TIFArrayT {
  const uint8_t *data = nullptr;
  uint32_t count = 0;
  uint16_t type = 0;
};

struct TIFImageT {
  int bigEndian = 0;
  int64_t base = 0;  // file position of the TIFF header; offsets count from it
  uint32_t width = 0, height = 0;
  uint32_t bitsPerSample = 1, bitsPerPixel = 1, bitsValues = 1;
  uint32_t compression = kTIFCompNone;
  uint32_t photometric = kTIFPhotometricNone;
  uint32_t fillOrder = 1, orientation = 1, samples = 1;
  uint32_t rowsPerStrip = 0;  // 0 until read: all rows in one strip
  uint32_t planar = 1, predictor = 1;
  TIFArrayT stripOffsets, stripByteCounts, colorMap;
  int hasXRes = 0, hasYRes = 0;
  uint32_t xNum = 0, xDen = 0, yNum = 0, yDen = 0;
  uint32_t strips = 0;  // strips the image needs
};

// The stored pixel layouts that have a line converter.
enum TIFLayout : int {
  kTIFLayoutBits1,
  kTIFLayoutBits4,
  kTIFLayoutBytes8,
  kTIFLayoutRgb24,
  kTIFLayoutRgb32,
};

// What the reader chose for an image: layout, the bytes of one stored row,
// the input bytes reserved per line and the largest PackBits line the
// converter can write, and the smallest line buffer the converter needs.
struct TIFChoiceT {
  TIFLayout layout = kTIFLayoutBytes8;
  int differencing = 0;
  int packed = 0;  // PackBits rows
  int64_t rowBytes = 0;
  int64_t lineBound = 0;
  int64_t packedBound = 0;
  int64_t minLineBuffer = 0;
  int rowOrder = 1;
};

// Reads the header and the first directory from the file's current position
// and runs the checks; every failure raises its engine error.  Arrays and
// entries are taken from the block window (*ptr, *len).
void TIFReadDirectory(FileId file, char **ptr, int *len, TIFImageT *img);
// Element i of an array (0 past its end).
uint32_t TIFArrayValue(const TIFImageT &img, const TIFArrayT &a, uint32_t i);
// Layout, bounds and row order for a checked image (121 when none fits).
void TIFChooseLayout(const TIFImageT &img, TIFChoiceT *choice);
// The open step of every reader of a TIFF file: the directory read and
// checked, the layout chosen, and the LZW decoder's tables taken from the
// block window when the image needs them.
void TIFOpen(FileId file, char **ptr, int *len, TIFImageT *img, TIFChoiceT *choice);
// The pixel aspect from the resolutions: a pixel is as wide as an inch over
// XResolution and as high as an inch over YResolution.  Answers 1 and 1 when
// either resolution is missing or has a zero part; the pair is reduced.
void TIFResolutionAspect(const TIFImageT &img, uint32_t *parw, uint32_t *parh);

// Strip reading.  The source reads into the input buffer (start, size) and
// hands out the stored rows in order: raw bytes for uncompressed and LZW
// data, one row of PackBits packets for PackBits data (a row longer than its
// line bound raises 117).  A strip whose data ends before its last row does
// (a cut file, or LZW codes that stop early) raises the read error 12: no
// row is made up.
void TIFStripSetup(const TIFImageT *img, const TIFChoiceT *choice, FileId file, uint8_t *inBuf, int64_t inSize);
// Keeps the decoded rows of LZW data (after the setup; other data is read
// directly in every pass anyway): the first pass writes the rows it hands out
// to the scratch file, and once it has handed out every row, the later passes
// read them back instead of decoding the strips again.  The rows are the same
// bytes either way.  When a write fails, the file is closed and every pass
// decodes.
void TIFStripKeep(ScratchFileT *kept);
void TIFStripRewind();
// The next stored row; *length receives the bytes it occupies in the buffer.
const uint8_t *TIFNextRow(int64_t *length);

// The pass table of an image with a palette (WhiteIsZero, BlackIsZero below
// 8 bits, colour map) for a colour: its 2^bits entries, then background and
// outside, then 0xFFFF.
void TIFPaletteOf(const TIFImageT &img, int colour, uint16_t *table, uint16_t background, uint16_t outside);

// The raster source and the procedures it hands to the pipeline.
int TIFRead(int resolution, int copies, ProgressProc progress, StatusProc status, void *work, int workSize,
            FileId file);
int TIFPalette(int colour, uint16_t *table, uint16_t background, uint16_t outside);
int TIFBeginPass(int colour);
int TIFGetLine(uint8_t **out);
