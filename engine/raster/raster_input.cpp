/*
 * Slides a window of file bytes past the line converters: a reset empties it, a refill before each
 * line readies lineBound bytes, and the check after conversion raises the read error if the line
 * needed padding.
 */
#include "raster/raster_input.h"

#include <algorithm>
#include <cstring>

#include "core/engine_error.h"
#include "raster/pixel_convert.h"

RasterLineStateT RasterLine;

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
  // A line that ran into the padding leaves readPtr beyond dataEnd, which counts as nothing left.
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
  // dataEnd stays in front of these zeros, so RSLineCheck can notice a line that used them.
  if (have < R.lineBound) std::memset(R.dataEnd, 0, size_t(R.lineBound - have));
}

void RSLineCheck() {
  const RasterLineStateT &R = RasterLine;
  if (R.readPtr > R.dataEnd || CVLineStatus == kCVLineShortInput) EngineRaise(kErrRead);
}

void RSInputWholeLines() {
  RasterLineStateT &R = RasterLine;
  // With a bound of 300, 1000 bytes become 900.
  if (R.lineBound > 0 && R.inSize >= R.lineBound) R.inSize -= R.inSize % R.lineBound;
  R.readPtr = R.dataEnd = R.inBuf;
}
