#include "raster/host_line_source.h"

#include <cstring>
#include <utility>

#include "core/packbits.h"
#include "raster/pixel_convert.h"
#include "raster/raster_placement.h"

GSCallback GSCallbackFn = nullptr;
void *GSCallbackContext = nullptr;

namespace {

// The pass's channel of the line at hand and of the line before it, carved
// from the work area: a line the same as the one before is not packed again.
struct GSStateT {
  int width;
  int colour;
  uint8_t *line;
  uint8_t *before;
  bool haveBefore;
};
GSStateT GS;

intptr_t GSCall(int op) { return GSCallbackFn(GSCallbackContext, op); }

int GSBeginPass(int colour) {
  CVSplitClear();
  GSCall(kGSBeginPass);
  GS.colour = colour;
  GS.haveBefore = false;
  return 1;
}

int GSGetLine(uint8_t **out) {
  uint8_t *p = reinterpret_cast<uint8_t *>(GSCall(kGSNextLine));
  // A host that has no line to give cannot be read on.
  if (!p) EngineRaise(kErrRead);
  CVPickTga24(p, GS.line, GS.width, GS.colour);
  if (RasterLine.sameAllowed && GS.haveBefore && std::memcmp(GS.line, GS.before, size_t(GS.width)) == 0)
    return kRasterLineSame;
  const uint8_t *line = GS.line;
  PackBitsEncodeJoined(&line, out, GS.width);
  std::swap(GS.line, GS.before);
  GS.haveBefore = true;
  return 1;
}

}  // namespace

int GSReadImage(int resolution, int copies, ProgressProc progress, StatusProc status, void *work, int workSize,
                FileId) {
  if (!GSCallbackFn) EngineRaise(kErrIncompatible);
  const intptr_t w = GSCall(kGSWidth);
  const intptr_t h = GSCall(kGSHeight);
  // Sizes beyond what a line of 3-byte pixels can hold are nonsense.
  const int width = (w > 0 && w <= (INT32_MAX / 3)) ? int(w) : 0;
  const int height = (h > 0 && h <= INT32_MAX) ? int(h) : 0;
  GS.width = width;
  const int64_t lineRoom = (int64_t(width) + 15) & ~int64_t(15);
  if (!work || workSize < 2 * lineRoom) EngineRaise(kErrArena);
  GS.line = static_cast<uint8_t *>(work);
  GS.before = GS.line + lineRoom;
  work = GS.before + lineRoom;
  workSize -= int(2 * lineRoom);
  RasterLine.lineBound = 0;  // lines come from the host, not through the input buffer
  IMPlaceWholeImage(width, height, 1, 1, ConvertedLineMax(width), 0, static_cast<uint8_t *>(work), workSize);
  IMExpose(resolution, copies, 1, progress, status, nullptr, GSBeginPass, GSGetLine);
  return int(GSCall(kGSEnd));
}
