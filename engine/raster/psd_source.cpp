#include "raster/psd_source.h"

#include <algorithm>
#include <cstring>

#include "core/arena.h"
#include "raster/pixel_convert.h"
#include "raster/raster_placement.h"

namespace {

struct PsdStateT {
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
PsdStateT Psd;

uint32_t Be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
int Be16(const uint8_t *p) { return p[0] << 8 | p[1]; }

void ReadExact(void *buf, int n) {
  if (FileRead(buf, n, Psd.file) < n) EngineRaise(kErrPSDFormat);
}
uint32_t ReadU32() {
  uint8_t b[4];
  ReadExact(b, 4);
  return Be32(b);
}

// Moves the file on by n bytes; a section that claims to reach beyond the
// file's end is a format error.
void Skip(uint32_t n) {
  const long pos = FileTell(Psd.file);
  if (int64_t(pos) + n > FileLength(Psd.file)) EngineRaise(kErrPSDFormat);
  FileSeek(long(pos + long(n)), Psd.file);
}

int PSDPalette(int colour, uint16_t *table, uint16_t, uint16_t) {
  CVPlanar8(Psd.palette, table, 256, colour);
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
  for (int64_t i = 0, n = int64_t(plane) * Psd.rows; i < n; ++i) sum += Be16(Psd.counts + 2 * i);
  return sum;
}

// Positions the reading at the plane of the colour.  Reading the planes in
// order goes straight on from where the previous plane ended: the input
// buffer then already holds the next plane's first bytes.
int PSDBeginPass(int colour) {
  CVSplitClear();
  Psd.colour = colour;
  const int plane = Psd.mode == kPSDRGB ? std::clamp(colour, 1, 3) - 1 : 0;
  if (plane != 0 && plane == Psd.plane + 1 && Psd.row == Psd.rows) {
    Psd.plane = plane;
    Psd.row = 0;
    return 1;
  }
  int64_t pos = Psd.dataStart;
  if (Psd.compression == 0)
    pos += int64_t(plane) * Psd.lineBytes * Psd.rows;
  else
    pos += CountsBefore(plane);
  if (pos > FileLength(Psd.file)) pos = FileLength(Psd.file);
  FileSeek(long(pos), Psd.file);
  RSInputReset(Psd.file);
  Psd.plane = plane;
  Psd.row = 0;
  return 1;
}

int PSDGetLine(uint8_t **out) {
  RSRefill();
  if (Psd.compression == 0) {
    Psd.convert(&RasterLine.readPtr, out, Psd.columns, Psd.colour);
  } else {
    // A PackBits row: its byte count from the table; a row that claims more
    // than the file holds, or whose packets run past the line or end before
    // it, is a format error.
    const int n = Be16(Psd.counts + 2 * (int64_t(Psd.plane) * Psd.rows + Psd.row));
    uint8_t *start = RasterLine.readPtr;
    if (n > RasterLine.lineBound || n > RasterLine.dataEnd - start) EngineRaise(kErrPSDFormat);
    CVSrcEnd = start + n;
    uint8_t *s = start;
    Psd.convert(&s, out, Psd.columns, Psd.colour);
    if (CVLineStatus != kCVLineOk) EngineRaise(kErrPSDFormat);
    RasterLine.readPtr = start + n;
  }
  ++Psd.row;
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
  Psd = PsdStateT{};
  Psd.file = file;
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
  Psd.channels = Be16(h + 12);
  const uint32_t rows = Be32(h + 14), columns = Be32(h + 18);
  Psd.depth = Be16(h + 22);
  Psd.mode = Be16(h + 24);

  const uint32_t modeLength = ReadU32();
  if (Psd.mode == kPSDIndexed) {
    if (modeLength != 768) EngineRaise(kErrPSDFormat);
    uint8_t *pal = take(768);
    ReadExact(pal, 768);
    Psd.palette = pal;
  } else if (Psd.mode == kPSDBitmap || Psd.mode == kPSDGrey || Psd.mode == kPSDRGB || Psd.mode == kPSDDuotone) {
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
  Psd.compression = Be16(cw);

  if (Psd.depth != (Psd.mode == kPSDBitmap ? 1 : 8)) EngineRaise(kErrPSDDepth);
  // An RGB image needs its three planes.
  if (Psd.channels < 1 || (Psd.mode == kPSDRGB && Psd.channels < 3)) EngineRaise(kErrPSDFormat);
  if (rows == 0 || columns == 0 || rows > uint32_t(kPSDMaxSide) || columns > uint32_t(kPSDMaxSide))
    EngineRaise(kErrPSDFormat);
  Psd.rows = int(rows);
  Psd.columns = int(columns);
  Psd.planes = Psd.mode == kPSDRGB ? 3 : 1;
  Psd.lineBytes = Psd.depth == 8 ? Psd.columns : (Psd.columns + 7) / 8;

  int minLineBuffer = 0;
  if (Psd.compression == 0) {
    Psd.dataStart = FileTell(file);
    Psd.convert = Psd.depth == 8 ? CVBytes8 : CVBits1;
    RasterLine.lineBound = Psd.lineBytes;
  } else if (Psd.compression == 1) {
    const int64_t countBytes = 2 * int64_t(Psd.planes) * Psd.rows;
    uint8_t *counts = take(countBytes);
    ReadExact(counts, int(countBytes));
    Psd.counts = counts;
    // The pixel data follows the counts of every channel.
    Psd.dataStart = long(FileTell(file) + int64_t(Psd.channels - Psd.planes) * Psd.rows * 2);
    Psd.convert = Psd.depth == 8 ? CVPackBits8 : CVPackBits1;
    // Room for any row that packs its bytes no worse than one header byte a
    // byte; longer rows are refused.
    RasterLine.lineBound = 2 * Psd.lineBytes + 2;
    if (Psd.depth == 1) minLineBuffer = Psd.lineBytes;
  } else {
    EngineRaise(kErrRead);
  }

  // 300 x 150 dpi pixels are half as wide as they are tall: the width factor
  // is the vertical resolution and the height factor the horizontal one.
  IMPlaceWholeImage(Psd.columns, Psd.rows, vRes, hRes, ConvertedLineMax(Psd.columns), minLineBuffer,
                    reinterpret_cast<uint8_t *>(ptr), len);
  if (Psd.compression == 0) RSInputWholeLines();
  Psd.plane = -1;
  Psd.row = 0;
  RasterPaletteProc palette = Psd.mode == kPSDIndexed ? PSDPalette : Psd.depth == 1 ? PSDBitmapPalette : nullptr;
  return IMExpose(resolution, copies, 1, progress, status, palette, PSDBeginPass, PSDGetLine);
}
