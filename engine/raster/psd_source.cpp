#include "raster/psd_source.h"

#include <algorithm>
#include <cstring>

#include "core/arena.h"
#include "raster/pixel_convert.h"
#include "raster/raster_placement.h"

namespace {

struct PSDStateT {
  FileId file;
  int mode, channels, depth, compression;
  int rows, columns, lineBytes, planes;
  long dataStart;          // first byte of plane 0
  const uint8_t *palette;  // 768 bytes: red, green, blue thirds
  const uint8_t *counts;   // PackBits row byte counts, planes x rows, big-endian
  LineConverterProc convert;
  // Reading position: the plane being read and the rows read of it.
  int plane, row;
  int colour;
};
PSDStateT PSDState;

uint32_t Be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
int Be16(const uint8_t *p) { return p[0] << 8 | p[1]; }

// Everything before the pixel data (header, colour-mode data, resources,
// the lengths of the sections passed over, the row count table) read short
// is a PhotoShop format error; pixel data that ends early is the read error
// of every cut picture.
void ReadExact(void *buf, int n) {
  if (FileRead(buf, n, PSDState.file) < n) EngineRaise(kErrPSDFormat);
}
uint32_t ReadU32() {
  uint8_t b[4];
  ReadExact(b, 4);
  return Be32(b);
}

// Moves the file on by n bytes; a section that reaches beyond the file's end
// leaves the next header read short.
void Skip(uint32_t n) {
  const long pos = FileTell(PSDState.file);
  if (int64_t(pos) + n > FileLength(PSDState.file)) EngineRaise(kErrPSDFormat);
  FileSeek(long(pos + long(n)), PSDState.file);
}

int PSDPalette(int colour, uint16_t *table, uint16_t, uint16_t) {
  CVPlanar8(PSDState.palette, table, 256, colour);
  return 1;
}

// Bitmap images: 0 white, 1 black.
int PSDBitmapPalette(int, uint16_t *table, uint16_t background, uint16_t outside) {
  std::fill(table, table + 256, uint16_t(0xFFFF));
  table[0] = 0xFFFF;
  table[1] = 0;
  table[2] = background;
  table[3] = outside;
  return 1;
}

int64_t CountsBefore(int plane) {
  int64_t sum = 0;
  for (int64_t i = 0, n = int64_t(plane) * PSDState.rows; i < n; ++i) sum += Be16(PSDState.counts + 2 * i);
  return sum;
}

// Positions the reading at the plane of the colour.  Reading the planes in
// order goes straight on from where the previous plane ended: the input
// buffer then already holds the next plane's first bytes.
int PSDBeginPass(int colour) {
  CVSplitClear();
  PSDState.colour = colour;
  const int plane = PSDState.mode == kPSDRGB ? std::clamp(colour, 1, 3) - 1 : 0;
  if (plane != 0 && plane == PSDState.plane + 1 && PSDState.row == PSDState.rows) {
    PSDState.plane = plane;
    PSDState.row = 0;
    return 1;
  }
  int64_t pos = PSDState.dataStart;
  if (PSDState.compression == 0)
    pos += int64_t(plane) * PSDState.lineBytes * PSDState.rows;
  else
    pos += CountsBefore(plane);
  if (pos > FileLength(PSDState.file)) pos = FileLength(PSDState.file);
  FileSeek(long(pos), PSDState.file);
  RSInputReset(PSDState.file);
  PSDState.plane = plane;
  PSDState.row = 0;
  return 1;
}

int PSDGetLine(uint8_t **out) {
  RSRefill();
  if (PSDState.compression == 0) {
    CVLineStatus = kCVLineOk;
    PSDState.convert(&RasterLine.readPtr, out, PSDState.columns, PSDState.colour);
    RSLineCheck();
  } else {
    // A PackBits row: its byte count from the table; a row that claims more
    // than the file holds, or whose packets run past the line or end before
    // it, is a format error.
    const int n = Be16(PSDState.counts + 2 * (int64_t(PSDState.plane) * PSDState.rows + PSDState.row));
    uint8_t *start = RasterLine.readPtr;
    if (n > RasterLine.lineBound) EngineRaise(kErrPSDFormat);
    if (n > RasterLine.dataEnd - start) EngineRaise(RasterLine.eof ? kErrRead : kErrPSDFormat);
    CVSrcEnd = start + n;
    uint8_t *s = start;
    PSDState.convert(&s, out, PSDState.columns, PSDState.colour);
    if (CVLineStatus != kCVLineOk) EngineRaise(kErrPSDFormat);
    RasterLine.readPtr = start + n;
  }
  ++PSDState.row;
  return 1;
}

}  // namespace

void PSDResolution(const uint8_t *p, int64_t length, uint32_t *hRes, uint32_t *vRes) {
  *hRes = *vRes = 0;
  int64_t i = 0;
  while (i + 7 <= length) {
    const bool bim = std::memcmp(p + i, "8BIM", 4) == 0;
    const int id = Be16(p + i + 4);
    // Name: a length byte and its characters, padded to an even size.
    const int64_t nameField = (1 + int64_t(p[i + 6]) + 1) & ~int64_t(1);
    int64_t at = i + 6 + nameField;
    if (at + 4 > length) break;
    const int64_t size = Be32(p + at);
    at += 4;
    if (size > length - at) break;
    if (bim && id == kPSDResolutionInfo && size >= 12) {
      *hRes = Be32(p + at);
      *vRes = Be32(p + at + 8);
    }
    i = at + ((size + 1) & ~int64_t(1));
  }
}

int PSDRead(int resolution, int copies, ProgressProc progress, StatusProc status, void *work, int workSize,
            FileId file) {
  PSDState = PSDStateT{};
  PSDState.file = file;
  char *ptr = static_cast<char *>(work);
  int len = work ? workSize : 0;
  auto take = [&](int64_t n) -> uint8_t * {
    void *b = n <= INT32_MAX ? BlockSpaceGet(int(n), &ptr, &len) : nullptr;
    if (!b) EngineRaise(kErrArena);
    return static_cast<uint8_t *>(b);
  };

  uint8_t h[kPSDHeaderSize];
  ReadExact(h, kPSDHeaderSize);
  if (std::memcmp(h, "8BPS", 4) != 0 || Be16(h + 4) != 1) EngineRaise(kErrPSDFormat);
  PSDState.channels = Be16(h + 12);
  const uint32_t rows = Be32(h + 14), columns = Be32(h + 18);
  PSDState.depth = Be16(h + 22);
  PSDState.mode = Be16(h + 24);

  const uint32_t modeLength = ReadU32();
  if (PSDState.mode == kPSDIndexed) {
    if (modeLength != 768) EngineRaise(kErrPSDFormat);
    uint8_t *pal = take(768);
    ReadExact(pal, 768);
    PSDState.palette = pal;
  } else if (PSDState.mode == kPSDBitmap || PSDState.mode == kPSDGrey || PSDState.mode == kPSDRGB ||
             PSDState.mode == kPSDDuotone) {
    Skip(modeLength);
  } else {
    EngineRaise(kErrPSDMode);
  }

  uint32_t hRes = 0, vRes = 0;
  const uint32_t resourceLength = ReadU32();
  if (resourceLength) {
    if (int64_t(FileTell(file)) + resourceLength > FileLength(file)) EngineRaise(kErrPSDFormat);
    char *savedPtr = ptr;
    const int savedLen = len;
    uint8_t *section = take(resourceLength);
    ReadExact(section, int(resourceLength));
    PSDResolution(section, resourceLength, &hRes, &vRes);
    ptr = savedPtr;
    len = savedLen;
  }
  Skip(ReadU32());  // layer and mask section
  uint8_t cw[2];
  ReadExact(cw, 2);
  PSDState.compression = Be16(cw);

  if (PSDState.depth != (PSDState.mode == kPSDBitmap ? 1 : 8)) EngineRaise(kErrPSDDepth);
  // An RGB image needs its three planes.
  if (PSDState.channels < 1 || (PSDState.mode == kPSDRGB && PSDState.channels < 3)) EngineRaise(kErrPSDFormat);
  if (rows == 0 || columns == 0 || rows > uint32_t(kPSDMaxSide) || columns > uint32_t(kPSDMaxSide))
    EngineRaise(kErrPSDFormat);
  PSDState.rows = int(rows);
  PSDState.columns = int(columns);
  PSDState.planes = PSDState.mode == kPSDRGB ? 3 : 1;
  PSDState.lineBytes = PSDState.depth == 8 ? PSDState.columns : (PSDState.columns + 7) / 8;

  int minLineBuffer = 0;
  if (PSDState.compression == 0) {
    PSDState.dataStart = FileTell(file);
    PSDState.convert = PSDState.depth == 8 ? CVBytes8 : CVBits1;
    RasterLine.lineBound = PSDState.lineBytes;
  } else if (PSDState.compression == 1) {
    const int64_t countBytes = 2 * int64_t(PSDState.planes) * PSDState.rows;
    uint8_t *counts = take(countBytes);
    ReadExact(counts, int(countBytes));
    PSDState.counts = counts;
    // The pixel data follows the counts of every channel.
    PSDState.dataStart = long(FileTell(file) + int64_t(PSDState.channels - PSDState.planes) * PSDState.rows * 2);
    PSDState.convert = PSDState.depth == 8 ? CVPackBits8 : CVPackBits1;
    // Room for any row that packs its bytes no worse than one header byte a
    // byte; longer rows are refused.
    RasterLine.lineBound = 2 * PSDState.lineBytes + 2;
    if (PSDState.depth == 1) minLineBuffer = PSDState.lineBytes;
  } else {
    EngineRaise(kErrRead);
  }

  // 300 x 150 dpi pixels are half as wide as they are tall: the width factor
  // is the vertical resolution and the height factor the horizontal one.
  IMPlaceWholeImage(PSDState.columns, PSDState.rows, vRes, hRes, ConvertedLineMax(PSDState.columns), minLineBuffer,
                    reinterpret_cast<uint8_t *>(ptr), len);
  if (PSDState.compression == 0) RSInputWholeLines();
  PSDState.plane = -1;
  PSDState.row = 0;
  RasterPaletteProc palette = PSDState.mode == kPSDIndexed ? PSDPalette
                              : PSDState.depth == 1        ? PSDBitmapPalette
                                                           : nullptr;
  return IMExpose(resolution, copies, 1, progress, status, palette, PSDBeginPass, PSDGetLine);
}
