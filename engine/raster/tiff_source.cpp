#include "raster/tiff_source.h"

#include <algorithm>
#include <cstring>

#include "core/arena.h"
#include "raster/lzw_decode.h"
#include "raster/pixel_convert.h"
#include "raster/raster_placement.h"
#include "raster/scratch_file.h"

namespace {

// Largest image side and row the pipeline's tables and int sizes can hold.
constexpr uint32_t kMaxSide = 0x00FFFFFF;
constexpr int64_t kMaxRowBytes = 0x1FFFFFFF;

enum TIFTag : uint16_t {
  kTagImageWidth = 256,
  kTagImageLength = 257,
  kTagBitsPerSample = 258,
  kTagCompression = 259,
  kTagPhotometric = 262,
  kTagFillOrder = 266,
  kTagStripOffsets = 273,
  kTagOrientation = 274,
  kTagSamplesPerPixel = 277,
  kTagRowsPerStrip = 278,
  kTagStripByteCounts = 279,
  kTagXResolution = 282,
  kTagYResolution = 283,
  kTagPlanarConfiguration = 284,
  kTagPredictor = 317,
  kTagColorMap = 320,
};

enum TIFType : uint16_t {
  kTypeByte = 1,
  kTypeAscii = 2,
  kTypeShort = 3,
  kTypeLong = 4,
  kTypeRational = 5,
  kTypeSByte = 6,
  kTypeUndefined = 7,
  kTypeSShort = 8,
  kTypeSLong = 9,
  kTypeSRational = 10,
  kTypeFloat = 11,
  kTypeDouble = 12,
};

// Field size by type; 0 for types that are passed over (7, 0 and above 12).
constexpr uint8_t kTypeSize[13] = {0, 1, 1, 2, 4, 8, 1, 0, 2, 4, 8, 4, 8};

int TypeSize(uint16_t type) { return type < 13 ? kTypeSize[type] : 0; }

bool IsInteger(uint16_t type) {
  return type == kTypeByte || type == kTypeShort || type == kTypeLong || type == kTypeSByte || type == kTypeSShort ||
         type == kTypeSLong;
}

inline uint16_t Get16(int big, const uint8_t *p) {
  return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}
inline uint32_t Get32(int big, const uint8_t *p) {
  return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
             : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Element i of integer data of the given type (signed types keep their bit
// pattern widened; a negative value is as bad as a huge one to every user).
uint32_t IntAt(int big, uint16_t type, const uint8_t *data, uint32_t i) {
  switch (type) {
    case kTypeByte: return data[i];
    case kTypeSByte: return uint32_t(int32_t(int8_t(data[i])));
    case kTypeShort: return Get16(big, data + 2 * size_t(i));
    case kTypeSShort: return uint32_t(int32_t(int16_t(Get16(big, data + 2 * size_t(i)))));
    default: return Get32(big, data + 4 * size_t(i));
  }
}

// Reads `bytes` at `offset` (from the TIFF header) into the block window.
const uint8_t *LoadValue(FileId file, const TIFImageT &img, uint32_t offset, uint64_t bytes, char **ptr, int *len) {
  if (bytes > uint64_t(INT32_MAX)) EngineRaise(kErrArena);
  void *p = BlockSpaceGet(int(bytes), ptr, len);
  if (!p) EngineRaise(kErrArena);
  FileSeek(long(img.base + int64_t(offset)), file);
  if (FileRead(p, int(bytes), file) != int(bytes)) EngineRaise(kErrTIFFormat);
  return static_cast<const uint8_t *>(p);
}

void ReadEntry(FileId file, TIFImageT &img, const uint8_t *e, char **ptr, int *len) {
  const int big = img.bigEndian;
  const uint16_t tag = Get16(big, e);
  const uint16_t type = Get16(big, e + 2);
  const uint32_t count = Get32(big, e + 4);
  const uint8_t *field = e + 8;
  const int size = TypeSize(type);
  if (size == 0 || count == 0) return;  // "Wierd TIFF Entry": passed over
  const uint64_t bytes = uint64_t(count) * uint64_t(size);
  auto data = [&]() { return bytes <= 4 ? field : LoadValue(file, img, Get32(big, field), bytes, ptr, len); };
  const bool single = count == 1 && IsInteger(type);
  uint32_t *scalar = nullptr;
  switch (tag) {
    case kTagImageWidth: scalar = &img.width; break;
    case kTagImageLength: scalar = &img.height; break;
    case kTagCompression: scalar = &img.compression; break;
    case kTagPhotometric: scalar = &img.photometric; break;
    case kTagFillOrder: scalar = &img.fillOrder; break;
    case kTagOrientation: scalar = &img.orientation; break;
    case kTagSamplesPerPixel: scalar = &img.samples; break;
    case kTagRowsPerStrip: scalar = &img.rowsPerStrip; break;
    case kTagPlanarConfiguration: scalar = &img.planar; break;
    case kTagPredictor: scalar = &img.predictor; break;
    case kTagBitsPerSample:
      if (IsInteger(type)) {
        const uint8_t *d = data();
        uint64_t sum = 0;
        for (uint32_t i = 0; i < count; ++i) sum += IntAt(big, type, d, i);
        img.bitsPerSample = IntAt(big, type, d, 0);
        img.bitsPerPixel = uint32_t(std::min<uint64_t>(sum, 0xFFFFFFFFu));
        img.bitsValues = count;
      }
      return;
    case kTagStripOffsets:
    case kTagStripByteCounts:
    case kTagColorMap:
      // Colour maps are 16-bit values; strip arrays any integer type.
      if (tag == kTagColorMap ? type == kTypeShort : IsInteger(type)) {
        TIFArrayT &a = tag == kTagStripOffsets      ? img.stripOffsets
                       : tag == kTagStripByteCounts ? img.stripByteCounts
                                                    : img.colorMap;
        a.data = data();
        a.count = count;
        a.type = type;
      }
      return;
    case kTagXResolution:
    case kTagYResolution:
      if (count == 1 && (type == kTypeRational || type == kTypeSRational)) {
        const uint8_t *d = data();
        uint32_t num = Get32(big, d), den = Get32(big, d + 4);
        // A negative signed part says nothing usable about the pixel.
        if (type == kTypeSRational && (int32_t(num) < 0 || int32_t(den) < 0)) num = den = 0;
        if (tag == kTagXResolution) {
          img.hasXRes = 1, img.xNum = num, img.xDen = den;
        } else {
          img.hasYRes = 1, img.yNum = num, img.yDen = den;
        }
      }
      return;
    default: return;
  }
  if (single) *scalar = IntAt(big, type, field, 0);
}

void CheckImage(TIFImageT &img) {
  if (img.photometric > kTIFPalette) EngineRaise(kErrTIFPhotometric);
  if (img.compression != kTIFCompNone && img.compression != kTIFCompLZW && img.compression != kTIFCompPackBits)
    EngineRaise(kErrTIFCompression);
  if (img.height == 0 || img.width == 0 || img.rowsPerStrip == 0 || !img.stripOffsets.data ||
      (!img.stripByteCounts.data && img.compression != kTIFCompNone))
    EngineRaise(kErrTIFFormat);
  // Every strip the image needs must have its offset and (when the tag is
  // there) its byte count: the arrays are read by strip number.
  const uint32_t rps = std::min(img.rowsPerStrip, img.height);
  img.strips = uint32_t((uint64_t(img.height) + rps - 1) / rps);
  if (img.stripOffsets.count < img.strips || (img.stripByteCounts.data && img.stripByteCounts.count < img.strips))
    EngineRaise(kErrTIFFormat);
  if (img.bitsPerSample != 1 && img.bitsPerSample != 4 && img.bitsPerSample != 8) EngineRaise(kErrTIFBits);
  if (img.photometric == kTIFPalette && (!img.colorMap.data || img.colorMap.count < (3u << img.bitsPerSample)))
    EngineRaise(kErrTIFFormat);
  if (img.samples < 1 || (img.photometric == kTIFRgb && img.samples < 3)) EngineRaise(kErrTIFLayout);
  // One BitsPerSample value stands for every sample.
  if (img.bitsValues == 1)
    img.bitsPerPixel = uint32_t(std::min<uint64_t>(uint64_t(img.samples) * img.bitsPerSample, 0xFFFFFFFFu));
  if (img.orientation < 1 || img.orientation > 8) EngineRaise(kErrTIFFormat);
  if (img.fillOrder != 1) EngineRaise(kErrTIFFillOrder);
  if (img.planar != 1 && !(img.planar == 2 && img.samples == 1)) EngineRaise(kErrTIFPlanar);
  if (img.predictor != 1 && !(img.predictor == 2 && img.bitsPerSample == 8 &&
                              (img.compression == kTIFCompNone || img.compression == kTIFCompLZW)))
    EngineRaise(kErrTIFCompression);
  if (img.width > kMaxSide || img.height > kMaxSide) EngineRaise(kErrArena);
}

}  // namespace

uint32_t TIFArrayValue(const TIFImageT &img, const TIFArrayT &a, uint32_t i) {
  if (!a.data || i >= a.count) return 0;
  return IntAt(img.bigEndian, a.type, a.data, i);
}

void TIFReadDirectory(FileId file, char **ptr, int *len, TIFImageT *out) {
  TIFImageT img;
  img.rowsPerStrip = 0xFFFFFFFFu;  // absent: all rows in one strip
  img.base = FileTell(file);
  uint8_t head[8];
  if (FileRead(head, 8, file) != 8) EngineRaise(kErrTIFFormat);
  if (head[0] == 'I' && head[1] == 'I') {
    img.bigEndian = 0;
  } else if (head[0] == 'M' && head[1] == 'M') {
    img.bigEndian = 1;
  } else {
    EngineRaise(kErrTIFFormat);
  }
  if (Get16(img.bigEndian, head + 2) != 42) EngineRaise(kErrTIFFormat);
  FileSeek(long(img.base + int64_t(Get32(img.bigEndian, head + 4))), file);
  uint8_t countBytes[2];
  if (FileRead(countBytes, 2, file) != 2) EngineRaise(kErrTIFFormat);
  const int entries = Get16(img.bigEndian, countBytes);
  const int dirBytes = entries * 12 + 4;
  auto *dir = static_cast<uint8_t *>(BlockSpaceGet(dirBytes, ptr, len));
  if (!dir) EngineRaise(kErrArena);
  if (FileRead(dir, dirBytes, file) != dirBytes) EngineRaise(kErrTIFFormat);
  for (int i = 0; i < entries; ++i) ReadEntry(file, img, dir + 12 * i, ptr, len);
  CheckImage(img);
  *out = img;
}

void TIFChooseLayout(const TIFImageT &img, TIFChoiceT *ch) {
  const int64_t w = img.width;
  TIFChoiceT c;
  c.packed = img.compression == kTIFCompPackBits;
  c.differencing = img.predictor == 2;
  if (img.photometric == kTIFRgb) {
    if (img.bitsPerSample != 8 || (img.bitsPerPixel != 24 && img.bitsPerPixel != 32)) EngineRaise(kErrTIFLayout);
    c.layout = img.bitsPerPixel == 24 ? kTIFLayoutRgb24 : kTIFLayoutRgb32;
    c.rowBytes = w * (img.bitsPerPixel / 8);
  } else {
    if (img.bitsPerPixel != img.bitsPerSample) EngineRaise(kErrTIFLayout);
    c.layout = img.bitsPerSample == 1 ? kTIFLayoutBits1 : img.bitsPerSample == 4 ? kTIFLayoutBits4 : kTIFLayoutBytes8;
    c.rowBytes = (w * img.bitsPerSample + 7) / 8;
  }
  if (c.rowBytes > kMaxRowBytes) EngineRaise(kErrArena);
  // The line converters never write more than this for a line.
  c.packedBound = ConvertedLineMax(int(w));
  if (!c.packed) {
    c.lineBound = c.rowBytes;
  } else {
    // A PackBits row is accepted up to the size of its worst honest packing,
    // every byte a literal of its own (and a header carried from the row
    // before).
    const int64_t n = c.rowBytes;
    c.lineBound = 2 * n + 2;
    if (c.layout == kTIFLayoutBits1) c.minLineBuffer = n;
  }
  c.rowOrder = (img.orientation == 1 || img.orientation == 3 || img.orientation == 6 || img.orientation == 8) ? 1 : 0;
  *ch = c;
}

void TIFResolutionAspect(const TIFImageT &img, uint32_t *parw, uint32_t *parh) {
  *parw = *parh = 1;
  if (!img.hasXRes || !img.hasYRes || !img.xNum || !img.xDen || !img.yNum || !img.yDen) return;
  // Pixel width : pixel height = (xDen / xNum) : (yDen / yNum)
  //                            = (xDen * yNum) : (yDen * xNum).
  // Each pair is reduced first so that the products fit in 32 bits.
  uint32_t yn = img.yNum, xn = img.xNum, xd = img.xDen, yd = img.yDen;
  IMReduceRatio(&yn, &xn);
  IMReduceRatio(&xd, &yd);
  *parw = xd * yn;
  *parh = yd * xn;
  IMReduceRatio(parw, parh);
}

// ---------------------------------------------------------------------------
// Strip reading.
namespace {

struct StripStateT {
  const TIFImageT *img = nullptr;
  const TIFChoiceT *ch = nullptr;
  FileId file = 0;
  uint8_t *buf = nullptr;
  int64_t size = 0;
  uint8_t *rp = nullptr;   // next unread byte
  uint8_t *end = nullptr;  // end of the valid bytes
  uint32_t line = 0;
  int64_t stripLeft = 0;  // file bytes of the strip not yet read
  int lzwMore = 0;        // LZW: the strip may still decode more
  uint32_t rowsPerStrip = 1;
  int carry = -1;  // PackBits: header of the packet the last row left over
  // Decoded rows kept for the later passes (see TIFStripKeep).
  ScratchFileT *kept = nullptr;
  int keepMode = 0;      // KeepMode
  int64_t keepNeed = 0;  // writing: bytes of the current strip still to keep
  int64_t keptRead = 0;  // reading: the next byte of the file to read
};
StripStateT Strip;

enum KeepMode : int {
  kKeepOff = 0,
  kKeepWriting = 1,  // the first pass decodes and writes its rows
  kKeepReading = 2,  // later passes read them back
};

int64_t ImageBytes() { return int64_t(Strip.img->height) * Strip.ch->lineBound; }

void KeepDrop() {
  Strip.keepMode = kKeepOff;
  if (Strip.kept) ScratchFileClose(Strip.kept);
}

// Writes freshly decoded bytes of the current strip, up to the bytes its rows
// take (a strip may decode more than its rows need).
void KeepDecoded(const uint8_t *p, int64_t n) {
  const int64_t k = std::min(n, Strip.keepNeed);
  if (k <= 0) return;
  Strip.keepNeed -= k;
  if (!ScratchFileWrite(Strip.kept, p, k)) KeepDrop();
}

// The kept rows read as one uncompressed strip from the file's start.
void KeptStart() {
  Strip.rp = Strip.end = Strip.buf;
  Strip.carry = -1;
  Strip.lzwMore = 0;
  Strip.stripLeft = ImageBytes();
  Strip.keptRead = 0;
}

void StripStart(uint32_t s) {
  const TIFImageT &img = *Strip.img;
  const int64_t lb = Strip.ch->lineBound;
  int64_t count;
  if (img.stripByteCounts.data) {
    count = TIFArrayValue(img, img.stripByteCounts, s);
  } else {
    int64_t rows = std::min<int64_t>(int64_t(img.height) - int64_t(Strip.rowsPerStrip) * s, Strip.rowsPerStrip);
    count = rows * lb;
  }
  FileSeek(long(img.base + int64_t(TIFArrayValue(img, img.stripOffsets, s))), Strip.file);
  Strip.rp = Strip.end = Strip.buf;
  Strip.carry = -1;
  if (Strip.keepMode == kKeepWriting) {
    const int64_t rows = std::min<int64_t>(int64_t(img.height) - int64_t(Strip.rowsPerStrip) * s, Strip.rowsPerStrip);
    Strip.keepNeed = rows * lb;
  }
  if (img.compression == kTIFCompLZW) {
    TIFLzwBegin(count, Strip.file);
    Strip.lzwMore = 1;
    Strip.stripLeft = 0;
  } else {
    Strip.lzwMore = 0;
    Strip.stripLeft = count;
  }
}

bool StripHasMore() { return Strip.lzwMore || Strip.stripLeft > 0; }

// Moves the unread bytes to the buffer start and fills the space behind them.
void StripFill() {
  int64_t keep = Strip.end - Strip.rp;
  if (Strip.rp != Strip.buf) std::memmove(Strip.buf, Strip.rp, size_t(keep));
  Strip.rp = Strip.buf;
  Strip.end = Strip.buf + keep;
  const int64_t space = Strip.size - keep;
  if (space <= 0 || !StripHasMore()) return;
  if (Strip.lzwMore) {
    int produced = 0;
    Strip.lzwMore = TIFLzwFill(Strip.end, int(space), &produced);
    if (Strip.keepMode == kKeepWriting) KeepDecoded(Strip.end, produced);
    Strip.end += produced;
  } else if (Strip.keepMode == kKeepReading) {
    const int64_t want = std::min(space, Strip.stripLeft);
    const int64_t got = ScratchFileRead(Strip.kept, Strip.keptRead, Strip.end, want);
    if (got != want) EngineRaise(kErrRead);
    Strip.keptRead += got;
    Strip.stripLeft -= got;
    Strip.end += got;
  } else {
    int want = int(std::min(space, Strip.stripLeft));
    int got = FileRead(Strip.end, want, Strip.file);
    Strip.stripLeft = got < want ? 0 : Strip.stripLeft - want;
    Strip.end += got;
  }
}

// Finds the extent of one PackBits row of n bytes at p (avail bytes there):
// answers its length, or -1 when the data ends first.  A last packet that
// reaches past the row is cut to the row in place, and what it owes the next
// row is noted: libtiff decodes a strip as one stream, so a packet may run on
// into the next row.  *next receives the offset at which the next row starts
// and *carry the header byte to put there (-1: none).
int64_t PackBitsRowExtent(uint8_t *p, int64_t avail, int64_t n, int64_t *next, int *carry) {
  int64_t used = 0, made = 0;
  *carry = -1;
  while (made < n) {
    if (used >= avail) return -1;
    const int h = int8_t(p[used]);
    if (h == -128) {
      ++used;
      continue;
    }
    const int64_t run = h >= 0 ? h + 1 : 1 - h;
    const int64_t data = h >= 0 ? run : 1;
    if (used + 1 + data > avail) return -1;
    if (made + run > n) {
      const int64_t k = n - made, rest = run - k;
      p[used] = uint8_t(h >= 0 ? k - 1 : 1 - k);
      if (h >= 0) {
        // The rest of a literal: its own header goes on the last byte this
        // row takes, once the row has been converted.
        *next = used + k;
        *carry = int(rest - 1);
      } else {
        // The rest of a run: the same packet, counted again.
        *next = used;
        *carry = uint8_t(1 - rest);
      }
      return used + 1 + (h >= 0 ? k : 1);
    }
    used += 1 + data;
    made += run;
  }
  *next = used;
  return used;
}

}  // namespace

void TIFStripSetup(const TIFImageT *img, const TIFChoiceT *ch, FileId file, uint8_t *inBuf, int64_t inSize) {
  Strip = StripStateT{};
  Strip.img = img;
  Strip.ch = ch;
  Strip.file = file;
  Strip.buf = inBuf;
  // Whole lines of uncompressed and LZW data fill the buffer exactly.
  Strip.size = ch->packed ? inSize : inSize - inSize % ch->lineBound;
  Strip.rowsPerStrip = std::min(img->rowsPerStrip, img->height);
  Strip.rp = Strip.end = inBuf;
}

void TIFStripKeep(ScratchFileT *kept) {
  Strip.kept = kept;
  Strip.keepMode = Strip.img->compression == kTIFCompLZW && kept && kept->fd >= 0 ? kKeepWriting : kKeepOff;
}

void TIFStripRewind() {
  if (Strip.keepMode == kKeepWriting) {
    // A whole pass written: the later ones read it.  Anything less (the
    // first rewind) starts the file again.
    if (Strip.line == Strip.img->height && Strip.kept->size == ImageBytes()) {
      Strip.keepMode = kKeepReading;
    } else if (!ScratchFileTruncate(Strip.kept)) {
      KeepDrop();
    }
  }
  Strip.line = 0;
  Strip.rp = Strip.end = Strip.buf;
  Strip.stripLeft = 0;
  Strip.lzwMore = 0;
  Strip.carry = -1;
}

const uint8_t *TIFNextRow(int64_t *length) {
  const int64_t lb = Strip.ch->lineBound;
  if (Strip.keepMode == kKeepReading) {
    if (Strip.line == 0) KeptStart();
  } else if (Strip.line % Strip.rowsPerStrip == 0) {
    StripStart(Strip.line / Strip.rowsPerStrip);
  } else if (Strip.carry >= 0) {
    *Strip.rp = uint8_t(Strip.carry);  // the last row is converted: its byte is free
    Strip.carry = -1;
  }
  ++Strip.line;
  if (Strip.end - Strip.rp < lb && StripHasMore()) StripFill();
  if (!Strip.ch->packed) {
    // The strip's data ended early (a cut file): a read error.
    if (Strip.end - Strip.rp < lb) EngineRaise(kErrRead);
    const uint8_t *row = Strip.rp;
    Strip.rp += lb;
    *length = lb;
    return row;
  }
  const int64_t n = Strip.ch->rowBytes;
  int64_t avail = Strip.end - Strip.rp;
  int64_t next = 0;
  int carry = -1;
  int64_t used = PackBitsRowExtent(Strip.rp, std::min(avail, lb), n, &next, &carry);
  if (used < 0) {
    if (avail >= lb) EngineRaise(kErrTIFFormat);  // more packets than any row needs
    EngineRaise(kErrRead);                        // the data ended inside the row (a cut file)
  }
  const uint8_t *row = Strip.rp;
  Strip.rp += next;
  Strip.carry = carry;
  *length = used;
  return row;
}

// ---------------------------------------------------------------------------
// The raster source.
namespace {

struct TIFSourceT {
  TIFImageT img;
  TIFChoiceT ch;
  LineConverterProc convert = nullptr;
  int colour = 1;
};
TIFSourceT TIFSource;
// The decoded rows of an LZW image, kept from the first pass for the others.
ScratchFileT TIFKept;

// Converters by layout: plain rows, rows with horizontal differences,
// PackBits rows.  Differencing exists only for 8-bit samples.
constexpr LineConverterProc kTIFConverters[5][3] = {
    {CVBits1, nullptr, CVPackBits1},      {CVBits4, nullptr, CVPackBits4},      {CVBytes8, CVBytes8Diff, CVPackBits8},
    {CVRgb24, CVRgb24Diff, CVPackBits24}, {CVRgb32, CVRgb32Diff, CVPackBits32},
};

bool TIFHasPalette(const TIFImageT &img) {
  return img.photometric == kTIFWhiteIsZero || img.photometric == kTIFPalette ||
         (img.photometric == kTIFBlackIsZero && img.bitsPerSample < 8);
}

}  // namespace

int TIFPalette(int colour, uint16_t *table, uint16_t background, uint16_t outside) {
  TIFPaletteOf(TIFSource.img, colour, table, background, outside);
  return 1;
}

void TIFPaletteOf(const TIFImageT &img, int colour, uint16_t *table, uint16_t background, uint16_t outside) {
  const int count = 1 << img.bitsPerSample;
  switch (img.photometric) {
    case kTIFWhiteIsZero: CVRampInverse(nullptr, table, count, colour); break;
    case kTIFPalette: (img.bigEndian ? CVPlanar16BE : CVPlanar16LE)(img.colorMap.data, table, count, colour); break;
    default: CVRamp(nullptr, table, count, colour); break;
  }
  int used = count;
  if (used < 256) table[used++] = background;
  if (used < 256) table[used++] = outside;
  std::fill(table + used, table + 256, uint16_t(0xFFFF));
}

int TIFBeginPass(int colour) {
  TIFStripRewind();
  CVSplitClear();
  TIFSource.colour = colour;
  return 1;
}

int TIFGetLine(uint8_t **out) {
  int64_t length = 0;
  uint8_t *row = const_cast<uint8_t *>(TIFNextRow(&length));
  CVSrcEnd = row + length;
  TIFSource.convert(&row, out, int(TIFSource.img.width), TIFSource.colour);
  return 1;
}

void TIFOpen(FileId file, char **ptr, int *len, TIFImageT *img, TIFChoiceT *choice) {
  TIFReadDirectory(file, ptr, len, img);
  TIFChooseLayout(*img, choice);
  if (img->compression == kTIFCompLZW) TIFLzwInit(ptr, len);
}

int TIFRead(int resolution, int copies, ProgressProc progress, StatusProc status, void *work, int workSize,
            FileId file) {
  TIFSource = TIFSourceT{};
  char *ptr = static_cast<char *>(work);
  int len = work ? workSize : 0;
  TIFOpen(file, &ptr, &len, &TIFSource.img, &TIFSource.ch);
  const TIFImageT &img = TIFSource.img;
  const TIFChoiceT &ch = TIFSource.ch;
  TIFSource.convert = kTIFConverters[ch.layout][ch.packed ? 2 : ch.differencing ? 1 : 0];
  uint32_t ownW, ownH;
  TIFResolutionAspect(img, &ownW, &ownH);
  RasterLine.lineBound = int(ch.lineBound);
  IMPlaceWholeImage(int(img.width), int(img.height), ownW, ownH, int(ch.packedBound), int(ch.minLineBuffer),
                    reinterpret_cast<uint8_t *>(ptr), len);
  TIFStripSetup(&TIFSource.img, &TIFSource.ch, file, RasterLine.inBuf, RasterLine.inSize);
  // Decoding LZW data costs far more than reading it back: with more than one
  // pass the first one keeps what it decodes (when a scratch file can be had;
  // without one every pass decodes).
  if (img.compression == kTIFCompLZW && int64_t(copies) * IMPassesPerCopy() > 1 &&
      ScratchFileOpen(&TIFKept, int64_t(img.height) * ch.lineBound))
    TIFStripKeep(&TIFKept);
  const int answer = IMExpose(resolution, copies, ch.rowOrder, progress, status,
                              TIFHasPalette(img) ? TIFPalette : nullptr, TIFBeginPass, TIFGetLine);
  ScratchFileClose(&TIFKept);
  return answer;
}
