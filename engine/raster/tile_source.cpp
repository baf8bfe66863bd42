#include "raster/tile_source.h"

#include <algorithm>
#include <cstring>

#include "core/arena.h"
#include "raster/pixel_convert.h"
#include "raster/raster_placement.h"

namespace {

uint16_t Le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct DTStateT {
  FileId file = 0;
  DTHeaderT h{};
  uint8_t *tile = nullptr;
  uint8_t *band = nullptr;
  int64_t bandSize = 0;
  uint32_t line = 0;
  int colour = 1;
  int64_t filePos = -1;  // where the file stands, -1 when not known
  // The file has ended: the rows still to come are black and nothing more is
  // read (a header may declare far more tiles than the file holds).
  bool bandBlack = false;  // the band holds only black rows past the data
  // The packed form of a black row, made once when the first is met.
  uint8_t blackPacked[kDTBlackPackedMax];
  int blackPackedLength = -1;
};
DTStateT DT;

// Reads the next row of tiles and copies the colour's byte of every pixel
// inside the image into the band (rows width bytes apart).
void DTLoadTileRow() {
  const DTHeaderT &h = DT.h;
  const uint32_t tileRow = DT.line / h.tileHeight;
  if (tileRow >= h.down) {  // past the image: black
    if (!DT.bandBlack) std::memset(DT.band, 0, size_t(h.width) * h.tileHeight);
    DT.bandBlack = true;
    return;
  }
  const uint32_t rows = tileRow + 1 < h.down ? h.tileHeight : h.height - tileRow * h.tileHeight;
  const int byteOf = 4 - DT.colour;  // red in byte 3, green 2, blue 1
  for (uint32_t t = 0; t < h.across; ++t) {
    const uint32_t col = t * h.tileWidth;
    const int got = FileRead(DT.tile, int(h.tileBytes), DT.file);
    DT.filePos += got;
    // A file that ends inside the picture is a read error: film is not
    // exposed with pixels that are not there.
    if (got < int(h.tileBytes)) EngineRaise(kErrRead);
    const uint32_t cols = t + 1 < h.across ? h.tileWidth : h.width - col;
    for (uint32_t r = 0; r < rows; ++r) {
      // A tile may hold fewer bytes than its pixels: the pixels whose byte
      // lies past its end are black, as a short row is.
      const uint64_t at = uint64_t(r) * h.tileWidth * 4 + uint64_t(byteOf);
      const uint64_t held = at < h.tileBytes ? (h.tileBytes - at + 3) / 4 : 0;
      const uint32_t n = uint32_t(std::min<uint64_t>(cols, held));
      uint8_t *dst = DT.band + size_t(r) * h.width + col;
      if (n) {
        const uint8_t *src = DT.tile + at;
        for (uint32_t x = 0; x < n; ++x) dst[x] = src[4 * size_t(x)];
      }
      std::memset(dst + n, 0, cols - n);
    }
  }
}

}  // namespace

void DTReadHeader(FileId file, DTHeaderT *out) {
  // The tile 0 offset counts from the header, wherever the file holds it.
  const int64_t base = FileTell(file);
  uint8_t b[kDTHeaderBytes];
  if (FileRead(b, kDTHeaderBytes, file) != kDTHeaderBytes) EngineRaise(kErrDTFormat);
  if (std::memcmp(b, "TILE", 4) != 0) EngineRaise(kErrDTFormat);
  if (b[4] != ' ' || b[5] != 'A') EngineRaise(kErrDTType);
  DTHeaderT h;
  h.tile0 = base + Le32(b + 8);
  h.width = Le16(b + 20);
  h.height = Le16(b + 22);
  h.tileWidth = Le16(b + 24);
  h.tileHeight = Le16(b + 26);
  h.across = Le16(b + 28);
  h.down = Le16(b + 30);
  h.tiles = Le32(b + 32);
  h.tileBytes = Le32(b + 36);
  // A tile of no width or height would divide the image into nothing.
  if (h.tileWidth == 0 || h.tileHeight == 0 || h.width == 0 || h.height == 0) EngineRaise(kErrDTFormat);
  if (h.across != (h.width + h.tileWidth - 1) / h.tileWidth || h.down != (h.height + h.tileHeight - 1) / h.tileHeight ||
      h.tiles != uint32_t(h.across) * h.down)
    EngineRaise(kErrDTFormat);
  if (b[40] != 'R' || b[41] != 4 || b[42] != 4) EngineRaise(kErrDTType);
  *out = h;
}

void DTSetup(FileId file, const DTHeaderT &h, char **ptr, int *len) {
  DT = DTStateT{};
  DT.file = file;
  DT.h = h;
  if (h.tileBytes > uint32_t(INT32_MAX)) EngineRaise(kErrArena);
  DT.tile = static_cast<uint8_t *>(BlockSpaceGet(int(h.tileBytes), ptr, len));
  if (!DT.tile) EngineRaise(kErrArena);
}

void DTSetBand(uint8_t *band, int64_t bandSize) {
  if (bandSize < int64_t(DT.h.width) * DT.h.tileHeight) EngineRaise(kErrArena);
  DT.band = band;
  DT.bandSize = bandSize;
}

void DTRewind(int colour) {
  DT.line = 0;
  DT.bandBlack = false;
  DT.colour = colour >= 1 && colour <= 3 ? colour : 2;
  if (DT.filePos != DT.h.tile0) {
    FileSeek(long(DT.h.tile0), DT.file);
    DT.filePos = DT.h.tile0;
  }
}

const uint8_t *DTNextRow() {
  const uint32_t inTile = DT.line % DT.h.tileHeight;
  if (inTile == 0) DTLoadTileRow();
  ++DT.line;
  return DT.band + size_t(inTile) * DT.h.width;
}

// ---------------------------------------------------------------------------
// The raster source: one byte a pixel of the pass's colour, no palette, top
// row first.
int DTBeginPass(int colour) {
  DTRewind(colour);
  CVSplitClear();
  return 1;
}

// Rows past the data are all black: their packed form is made once and
// copied, so that a header declaring billions of missing pixels costs a copy
// a row.
int DTGetLine(uint8_t **out) {
  uint8_t *row = const_cast<uint8_t *>(DTNextRow());
  if (DT.bandBlack && DT.blackPackedLength >= 0) {
    std::memcpy(*out, DT.blackPacked, size_t(DT.blackPackedLength));
    *out += DT.blackPackedLength;
    return 1;
  }
  uint8_t *const start = *out;
  CVSrcEnd = nullptr;
  CVBytes8(&row, out, int(DT.h.width), DT.colour);
  const int64_t n = *out - start;
  if (DT.bandBlack && n <= int64_t(sizeof DT.blackPacked)) {
    std::memcpy(DT.blackPacked, start, size_t(n));
    DT.blackPackedLength = int(n);
  }
  return 1;
}

int DTRead(int resolution, int copies, ProgressProc progress, StatusProc status, void *work, int workSize,
           FileId file) {
  DTHeaderT h;
  DTReadHeader(file, &h);
  char *ptr = static_cast<char *>(work);
  int len = work ? workSize : 0;
  DTSetup(file, h, &ptr, &len);
  const int64_t band = int64_t(h.width) * h.tileHeight;
  if (band > INT32_MAX / 2) EngineRaise(kErrArena);
  RasterLine.lineBound = int(band);
  IMPlaceWholeImage(int(h.width), int(h.height), 1, 1, ConvertedLineMax(int(h.width)), 0,
                    reinterpret_cast<uint8_t *>(ptr), len);
  DTSetBand(RasterLine.inBuf, RasterLine.inSize);
  return IMExpose(resolution, copies, 1, progress, status, nullptr, DTBeginPass, DTGetLine);
}
