#include "raster/targa_source.h"

#include <algorithm>

#include "core/arena.h"
#include "raster/pixel_convert.h"
#include "raster/raster_placement.h"

namespace {

struct TGAStateT {
  FileId file;
  int width;
  long dataPos;  // first pixel byte
  LineConverterProc convert;
  // Palette: the colour map (first entry and length) or a ramp.
  const uint8_t *map;
  int mapFirst, mapCount;
  PaletteConverterProc mapConvert;
  int rampCount;  // 0: none
  int colour;
};
TGAStateT TGAState;

int U16(const uint8_t *p) { return p[0] | p[1] << 8; }

// Entries below the map's first entry are 0, the map (or ramp) follows, then
// the background value, the outside value and 0xFFFF up to entry 255.
int TGAPalette(int colour, uint16_t *table, uint16_t background, uint16_t outside) {
  int used = 0;
  if (TGAState.map) {
    const int first = std::min(TGAState.mapFirst, 256);
    std::fill(table, table + first, uint16_t(0));
    TGAState.mapConvert(TGAState.map, table + first, TGAState.mapCount, colour);
    used = first + TGAState.mapCount;
  } else {
    CVRamp(nullptr, table, TGAState.rampCount, colour);
    used = TGAState.rampCount;
  }
  if (used < 256) table[used++] = background;
  if (used < 256) table[used++] = outside;
  std::fill(table + used, table + 256, uint16_t(0xFFFF));
  return 1;
}

int TGABeginPass(int colour) {
  FileSeek(TGAState.dataPos, TGAState.file);
  RSInputReset(TGAState.file);
  CVSplitClear();
  TGAState.colour = colour;
  return 1;
}

int TGAGetLine(uint8_t **out) {
  RSRefill();
  CVLineStatus = kCVLineOk;
  TGAState.convert(&RasterLine.readPtr, out, TGAState.width, TGAState.colour);
  RSLineCheck();
  return 1;
}

// Converters by run-length packing and bytes a pixel.
constexpr LineConverterProc kTGAConverters[2][4] = {
    {CVBytes8, CVTga16, CVTga24, CVTga32},
    {CVTgaRle8, CVTgaRle16, CVTgaRle24, CVTgaRle32},
};

}  // namespace

int TGARead(int resolution, int copies, ProgressProc progress, StatusProc status, void *work, int workSize,
            FileId file) {
  TGAState = TGAStateT{};
  TGAState.file = file;
  // The image may begin inside a larger file (a raster inside a BKL file).
  const long base = FileTell(file);
  uint8_t h[kTGAHeaderSize];
  if (FileRead(h, kTGAHeaderSize, file) < kTGAHeaderSize) EngineRaise(kErrTGAFormat);
  const int type = h[kTGAImageType];
  if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11) EngineRaise(kErrTGAType);

  char *ptr = static_cast<char *>(work);
  int len = work ? workSize : 0;
  // The ID field is read into the work area and not used further.
  const int idLength = h[kTGAIdLength];
  if (idLength) {
    if (len < idLength) EngineRaise(kErrArena);
    if (FileRead(ptr, idLength, file) < idLength) EngineRaise(kErrTGAFormat);
  }

  int entryBytes;
  switch (h[kTGAMapEntryBits]) {
    case 0: entryBytes = 0; break;
    case 15:
    case 16: entryBytes = 2; break;
    case 24: entryBytes = 3; break;
    case 32: entryBytes = 4; break;
    default: EngineRaise(kErrTGAMapSize); return 0;
  }
  const int mapLength = U16(h + kTGAMapLength);
  const int mapBytes = mapLength * entryBytes;
  char *beforeMap = ptr;
  const int lenBeforeMap = len;
  const uint8_t *map = nullptr;
  if (mapBytes) {
    map = static_cast<uint8_t *>(BlockSpaceGet(mapBytes, &ptr, &len));
    if (!map) EngineRaise(kErrArena);
    if (FileRead(const_cast<uint8_t *>(map), mapBytes, file) < mapBytes) EngineRaise(kErrTGAFormat);
  }
  TGAState.dataPos = base + kTGAHeaderSize + idLength + mapBytes;

  const int depth = h[kTGADepth];
  if (type == 1 || type == 9) {
    // The map's entries follow its first entry; what lies beyond the 256
    // entries of a pass table is dropped.
    if (map) {
      static constexpr PaletteConverterProc kMapConverters[5] = {nullptr, nullptr, CVMap16, CVMap24, CVMap32};
      TGAState.map = map;
      TGAState.mapFirst = std::min(U16(h + kTGAMapFirst), 256);
      TGAState.mapCount = std::min(mapLength, 256 - TGAState.mapFirst);
      TGAState.mapConvert = kMapConverters[entryBytes];
    }
  } else {
    // No map: its room goes back to the work area.
    ptr = beforeMap;
    len = lenBeforeMap;
    int bits;
    if (type == 2 || type == 10) {
      // A ramp over the bits of one channel.  Alpha bits that leave fewer
      // than 3 bits a pixel give no ramp at all (a ramp of one entry, or of
      // a negative exponent, has no meaning).
      const int alpha = h[kTGADescriptor] & 15;
      bits = alpha < depth ? (depth - alpha) / 3 : 0;
    } else {
      bits = depth;
    }
    TGAState.rampCount = bits >= 1 && bits < 8 ? 1 << bits : 0;
  }

  const int bytes = (depth + 7) / 8;
  if (bytes < 1 || bytes > 4) EngineRaise(kErrTGAPixelSize);
  const bool rle = type >= 9;
  TGAState.width = U16(h + kTGAWidth);
  const int height = U16(h + kTGAHeight);
  TGAState.convert = kTGAConverters[rle][bytes - 1];
  // A run-length line made of one-pixel packets takes a header byte a pixel.
  RasterLine.lineBound = TGAState.width * (bytes + (rle ? 1 : 0));
  const int rowOrder = (h[kTGADescriptor] >> 5) & 1;

  IMPlaceWholeImage(TGAState.width, height, 1, 1, ConvertedLineMax(TGAState.width), 0, reinterpret_cast<uint8_t *>(ptr),
                    len);
  if (!rle) RSInputWholeLines();
  const bool palette = TGAState.map || TGAState.rampCount;
  return IMExpose(resolution, copies, rowOrder, progress, status, palette ? TGAPalette : nullptr, TGABeginPass,
                  TGAGetLine);
}
