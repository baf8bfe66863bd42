// The band globals that the exposure pass driver writes and the band
// renderer, the scan converter, the span writers, the raster drawing and the
// region clipping read.  Sizes are 32-bit: a 16K page supersampled four times
// is 65532 pixels wide, beyond a signed 16-bit field.
#pragma once
#include <cstdint>

typedef void (*PointHookFn)(int *x, int *y);

struct BandStateT {
  int32_t pageWidth;       // pixels per line: xmax - xmin + 1 of the page bounds
  int32_t pageHeight;      // ymax - ymin + 1
  int32_t rowBytes;        // bytes per band line: width rounded up to 4, plus 4
  int32_t firstLine;       // page line of band row 0
  int32_t lastRow;         // index of the band's last row (band lines - 1)
  PointHookFn pointHook;   // maps a point before drawing (supersampling)
  uint8_t *regionSpan;     // page-width bytes reserved when the page has regions
  int32_t regionSpanSize;  // its size in bytes
  uint8_t printerMode;     // the job's printer mode: thin lines as two-pixel lines
};

extern BandStateT BandState;

// Band row bytes for a page width: rounded up to a multiple of 4, plus 4.
inline int32_t BandRowBytesFor(int32_t pageWidth) { return ((pageWidth + 3) & ~3) + 4; }
