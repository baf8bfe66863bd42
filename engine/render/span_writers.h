// Span writers: paint spans of one band row of one colour plane (one byte a
// pixel) with the current colour, transfer mode and fill kind; row setters,
// the one-pixel line, the span filler of the region code, and the point hooks
// that scale points down for supersampling.
#pragma once
#include <cstdint>

#include "render/band_state.h"

typedef void (*SpanFn)(int x0, int x1);
typedef int (*RowFn)(int row);

// Fill kinds of a colour description.
enum : uint8_t { kFill8x8 = 0, kFillVariable = 1, kFillSolid = 2 };

struct SpanStateT {
  uint8_t *base;              // band buffer; row r at base + r * rowBytes
  int32_t rowBytes;           // bytes per band row
  int32_t firstLine;          // page line of band row 0; anchors the patterns
  int32_t clipWidth;          // spans are clipped to columns 0 .. clipWidth - 1
  uint8_t *row;               // current row, null when the row setter refused it
  uint8_t colour[4];          // solid set-up: the colour four times; 8x8: once
  uint16_t pin;               // op colour in both bytes
  uint8_t background;         // source value of 0 bits of an 8x8 pattern
  uint32_t patA, patB;        // the 8x8 pattern, rows 0-3 in A, 4-7 in B, low byte first
  int32_t scale;              // every pattern cell covers scale x scale pixels (1..65535)
  int64_t period;             // horizontal pattern period in pixels
  int32_t patRowIndex;        // pattern row of the current band row
  const uint8_t *varPattern;  // rows x rowBytes pixel values
  int32_t varRowBytes, varRows;
  const uint8_t *varRow;  // pattern row of the current band row
  SpanFn span;            // paints x0..x1 of the current row
  SpanFn masked;          // the same where the region mask line is non-zero
  RowFn rowSetter;
  uint8_t thinLineWidth;  // width a hairline is drawn with: 4, or 2 (printers, colours from 70)
};

extern SpanStateT SpanState;

void BandSetBase(uint8_t *base, int rowBytes, int firstLine);
// The band set-up that the exposure driver, the tests and the benchmarks
// share.  BandSetPage: the page's size in pixels (the row bytes follow from
// the width) and the point hook.  BandSetRows: the band now drawn, its rows
// at base, page line first at row 0, rows lines.
void BandSetPage(int width, int height, PointHookFn hook);
void BandSetRows(uint8_t *base, int first, int rows);
int SpanWritersSelect(uint8_t colour, uint8_t mode, uint16_t pin, uint8_t fillKind, uint8_t background,
                      uint16_t patRowBytes, uint16_t patRows, const uint8_t *pattern, uint8_t printerMode);
void SpanSetColor(uint8_t colour, uint16_t pin);
void SpanSetState(uint8_t colour, uint8_t background, uint16_t pin, uint32_t A, uint32_t B, int scale);
void SpanSetPattern(uint16_t pin, const uint8_t *pattern, uint16_t rowBytes, uint16_t rows, int scale);
int BandSetRow(int row);
int PatternRowSet8x8(int row);
int PatternRowSetVar(int row);
void SpanNone(int x0, int x1);
// The writer of a solid colour in copy mode without a mask, whose rows the
// scan converter may fill itself (what BandSetRow and this writer do, with
// no call a row).
SpanFn SpanSolidCopyWriter();
void BandDrawLine(int x0, int y0, int x1, int y1, int lastRow);
void BandFillSpan(uint8_t *row, int x0, int x1, uint32_t value);

// The 32-bit value that the 8x8 set-up reads from the pattern bytes: two
// 16-bit halves in the list's (little-endian) order, high half first.
uint32_t PatternWord(const uint8_t *p);

// Writers of a transfer mode and fill kind: false when the combination has
// no writer pair of its own (the selection then paints it as copy).
bool SpanWriterPairGet(uint8_t mode, uint8_t fillKind, SpanFn *plain, SpanFn *masked);

PointHookFn AASetFactor(int n);
void PointHookClamp(int *x, int *y);
void PointHookHalve(int *x, int *y);
void PointHookDivide(int *x, int *y);
int AAScaleUp(int v);
