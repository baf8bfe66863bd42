#include "raster/raster_sources.h"

#include <algorithm>
#include <cstring>

#include "core/job_driver.h"
#include "core/pending_modules.h"
#include "raster/packed_raster_source.h"
#include "raster/pixel_convert.h"
#include "raster/raster_placement.h"
#include "raster/tiff_source.h"
#include "raster/tile_source.h"

const RasterSourceProc RasterSourceTable[kRasterSourceCount] = {
    TGARead, TIFRead, IMNoReader, PSDRead, DTRead, KRRead, GSReadImage,
};

RasterLineStateT RasterLine;
GSCallback GSCallbackFn = nullptr;
void *GSCallbackContext = nullptr;

int IMNoReader(int, int, ProgressProc, StatusProc, void *, int, FileId) {
  SystemError(nullptr, 1, kErrIncompatible);
  return 0;
}

void RSInputReset(FileId file) {
  RasterLineStateT &R = RasterLine;
  R.file = file;
  R.readPtr = R.dataEnd = R.inBuf;
  R.eof = 0;
  CVSrcEnd = R.dataEnd;
}

void RSRefill() {
  RasterLineStateT &R = RasterLine;
  if (R.dataEnd - R.readPtr >= R.lineBound) {
    CVSrcEnd = R.dataEnd;
    return;
  }
  const int64_t rest = std::max<int64_t>(R.dataEnd - R.readPtr, 0);
  if (rest) std::memmove(R.inBuf, R.readPtr, size_t(rest));
  R.readPtr = R.inBuf;
  R.dataEnd = R.inBuf + rest;
  if (!R.eof) {
    const int want = int(R.inSize - rest);
    const int got = want > 0 ? FileRead(R.dataEnd, want, R.file) : 0;
    if (got < want) R.eof = 1;
    R.dataEnd += std::max(got, 0);
  }
  CVSrcEnd = R.dataEnd;
  // Past the end of the file a line reads zeros; the buffer holds at least
  // one line bound.
  const int64_t have = R.dataEnd - R.readPtr;
  if (have < R.lineBound) std::memset(R.dataEnd, 0, size_t(R.lineBound - have));
}

void RSInputWholeLines() {
  RasterLineStateT &R = RasterLine;
  if (R.lineBound > 0 && R.inSize >= R.lineBound) R.inSize -= R.inSize % R.lineBound;
  R.readPtr = R.dataEnd = R.inBuf;
}

void RSPixelAspect(uint32_t ownW, uint32_t ownH, int *parw, int *parh) {
  uint32_t w = 1, h = 1;
  if (JobState.parh != 0 && JobState.parw != 0) {
    w = uint32_t(JobState.parw);
    h = uint32_t(JobState.parh);
    IMReduceRatio(&w, &h);
  } else if (ownW != 0 && ownH != 0) {
    w = ownW;
    h = ownH;
    IMReduceRatio(&w, &h);
  }
  *parw = int(w);
  *parh = int(h);
}

void RSPlaceWholeImage(int width, int height, uint32_t ownW, uint32_t ownH, int packedBound,
                       int minLineBuffer, uint8_t *work, int workSize) {
  int parw, parh, top, left, bottom, right;
  RSPixelAspect(ownW, ownH, &parw, &parh);
  IMFitImage(width, height, parw, parh, &top, &left, &bottom, &right);
  IMSetupScaler(width, height, 0, 0, height, width, top, left, bottom, right, packedBound, minLineBuffer,
                work, workSize);
}

// ---------------------------------------------------------------------------
// Lines pulled from the host: ops 0 and 1 give the size, 2 begins each pass,
// 3 hands each line as blue, green, red bytes, 4 ends the image.

namespace {

struct GSStateT {
  int width;
  int colour;
};
GSStateT GS;

intptr_t GSCall(int op) { return GSCallbackFn(GSCallbackContext, op); }

int GSBeginPass(int colour) {
  CVSplitClear();
  GSCall(kGSBeginPass);
  GS.colour = colour;
  return 1;
}

int GSGetLine(uint8_t **out) {
  uint8_t *p = reinterpret_cast<uint8_t *>(GSCall(kGSNextLine));
  // A host that has no line to give cannot be read on.
  if (!p) SystemError(nullptr, 1, kErrRead);
  CVTga24(&p, out, GS.width, GS.colour);
  return 1;
}

}  // namespace

int GSReadImage(int resolution, int copies, ProgressProc progress, StatusProc status, void *work, int workSize,
                FileId) {
  if (!GSCallbackFn) SystemError(nullptr, 1, kErrIncompatible);
  const intptr_t w = GSCall(kGSWidth);
  const intptr_t h = GSCall(kGSHeight);
  // Sizes beyond what a line of 3-byte pixels can hold are nonsense.
  const int width = (w > 0 && w <= (INT32_MAX / 3)) ? int(w) : 0;
  const int height = (h > 0 && h <= INT32_MAX) ? int(h) : 0;
  GS.width = width;
  RasterLine.lineBound = 0;  // lines come from the host, not through the input buffer
  RSPlaceWholeImage(width, height, 1, 1, ConvertedLineMax(width), 0, static_cast<uint8_t *>(work), workSize);
  IMExpose(resolution, copies, 1, progress, status, nullptr, GSBeginPass, GSGetLine);
  return int(GSCall(kGSEnd));
}
