#include "raster/packed_raster_source.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "core/arena.h"
#include "raster/pixel_convert.h"
#include "raster/raster_placement.h"

namespace {

constexpr uint32_t kMaxSide = 0x00FFFFFF;

struct KRNodeT : CleanupNodeT {};

struct KRStateT {
  FileId file = 0;
  int64_t dataStart = 0;
  uint8_t *in = nullptr;  // the decompressor's input buffer
  int inSize = 0;
  int eof = 0;
  z_stream z{};
  int zLive = 0;
  int streamEnded = 0;
  int firstPass = 1;
  uint8_t *buf = nullptr;  // engine input buffer
  int64_t size = 0;
  uint8_t *rp = nullptr;  // next row's first byte
  uint8_t *wp = nullptr;  // end of the inflated bytes
  uint32_t width = 0, height = 0;
  int64_t lineBound = 0;
  // The packet that the last row left unfinished: pixels still owed and
  // whether they are literal pixels (still to be read) or a run (whose pixel
  // was read with its header).
  int64_t owed = 0;
  int owedLiteral = 0;
  int colour = 1;
};
KRStateT KR;
KRNodeT KRNode;

void KREndHandler(CleanupNodeT *, int) {
  if (!KR.zLive) return;
  KR.zLive = 0;
  if (inflateEnd(&KR.z) != Z_OK) EngineRaiseOrReturn(kErrKRFormat);
}

uint32_t Be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The bytes the next row's packets take at p (avail bytes there), following
// the run-length converter: an unfinished packet of the last row comes
// first, a packet that reaches past the row end is split and the rest owed
// to the next row.  Answers -1 when the bytes there do not complete the row;
// *owed and *literal receive the state the row leaves behind.
int64_t RowExtent(const uint8_t *p, int64_t avail, int64_t *owed, int *literal) {
  const int64_t w = KR.width;
  int64_t used = 0, pixels = 0;
  int64_t carry = KR.owed;
  int carryLiteral = KR.owedLiteral;
  if (carry > 0) {
    pixels = std::min(carry, w);
    if (carryLiteral) used = 3 * pixels;
    carry -= pixels;
  }
  while (pixels < w) {
    if (used >= avail) return -1;
    const uint8_t h = p[used++];
    const int64_t count = (h & 127) + 1;
    const int64_t take = std::min(count, w - pixels);
    carryLiteral = !(h & 0x80);
    used += carryLiteral ? 3 * take : 3;
    carry = count - take;
    pixels += take;
  }
  if (used > avail) return -1;
  *owed = carry;
  *literal = carryLiteral;
  return used;
}

}  // namespace

void KRReadHeader(FileId file, PackedRasterHeaderT *h) {
  uint8_t b[kPackedRasterHeaderBytes];
  if (FileRead(b, kPackedRasterHeaderBytes, file) != kPackedRasterHeaderBytes || std::memcmp(b, "KNZP", 4) != 0)
    EngineRaise(kErrKRFormat);
  std::memcpy(h->magic, b, 4);
  h->version = Be32(b + 4);
  h->compression = Be32(b + 8);
  h->width = Be32(b + 12);
  h->height = Be32(b + 16);
  if (h->version != 1 || h->compression != 3) EngineRaise(kErrKRType);
  // An empty image has no rows to place; one beyond the pipeline's tables
  // cannot be held.
  if (h->width == 0 || h->height == 0) EngineRaise(kErrKRFormat);
  if (h->width > kMaxSide || h->height > kMaxSide) EngineRaise(kErrArena);
}

int64_t KRLineBound(uint32_t width) { return 4 * int64_t(width); }
int64_t KRPackedBound(uint32_t width) { return ConvertedLineMax(int(width)); }

void KRFill() {
  int got = FileRead(KR.in, KR.inSize, KR.file);
  if (got < KR.inSize) KR.eof = 1;
  KR.z.next_in = KR.in;
  KR.z.avail_in = uInt(got);
}

void KRStart(FileId file, uint32_t width, uint32_t height, char **ptr, int *len) {
  KRStop();
  KR = KRStateT{};
  KR.file = file;
  KR.width = width;
  KR.height = height;
  KR.lineBound = KRLineBound(width);
  BlockAlign(ptr, len);
  int size = std::min(*len / 2, kKRInputMax);
  if (size < kKRInputMin) EngineRaise(kErrArena);
  KR.in = static_cast<uint8_t *>(BlockSpaceGet(size, ptr, len));
  if (!KR.in) EngineRaise(kErrArena);
  KR.inSize = size;
  KR.dataStart = FileTell(file);
  KRFill();
  int r = inflateInit(&KR.z);
  if (r == Z_MEM_ERROR) EngineRaise(kErrArena);
  if (r != Z_OK) EngineRaise(kErrKRFormat);
  KR.zLive = 1;
  KRNode.handler = KREndHandler;
  CleanupList(kCleanupPush, &KRNode);
}

void KRStop() {
  if (CleanupListed(&KRNode)) {
    CleanupList(kCleanupRemoveCall, &KRNode);
  } else {
    KREndHandler(&KRNode, 0);
  }
}

bool KRActive() { return KR.zLive != 0; }

void KRSetBuffer(uint8_t *buf, int64_t size) {
  KR.buf = buf;
  KR.size = size;
  KR.rp = KR.wp = buf;
}

void KRRewind() {
  KR.rp = KR.wp = KR.buf;
  KR.owed = 0;
  KR.owedLiteral = 0;
  KR.streamEnded = 0;
  if (KR.firstPass) {
    KR.firstPass = 0;
    return;
  }
  FileSeek(long(KR.dataStart), KR.file);
  KR.eof = 0;
  KRFill();
  if (inflateReset(&KR.z) != Z_OK) EngineRaise(kErrKRFormat);
}

const uint8_t *KRNextRow(int64_t *length) {
  int64_t owed = 0;
  int literal = 0;
  int64_t used = RowExtent(KR.rp, KR.wp - KR.rp, &owed, &literal);
  // Inflate until the row is complete.  The loop ends when zlib has nothing
  // more to give: the stream's end, or no input left in block nor file.
  while (used < 0 && !KR.streamEnded) {
    if (KR.buf + KR.size - KR.wp < KR.lineBound && KR.rp != KR.buf) {
      int64_t keep = KR.wp - KR.rp;
      std::memmove(KR.buf, KR.rp, size_t(keep));
      KR.rp = KR.buf;
      KR.wp = KR.buf + keep;
    }
    if (KR.z.avail_in == 0) {
      if (KR.eof) break;
      KRFill();
      if (KR.z.avail_in == 0) break;
    }
    const int64_t space = KR.buf + KR.size - KR.wp;
    if (space <= 0) break;  // a full buffer that holds no row: cannot happen
    KR.z.next_out = KR.wp;
    KR.z.avail_out = uInt(std::min<int64_t>(space, 0x40000000));
    int r = inflate(&KR.z, Z_SYNC_FLUSH);
    if (r == Z_STREAM_END) {
      KR.streamEnded = 1;
    } else if (r != Z_OK) {
      EngineRaise(kErrKRFormat);
    }
    KR.wp = KR.z.next_out;
    used = RowExtent(KR.rp, KR.wp - KR.rp, &owed, &literal);
  }
  if (used < 0) EngineRaise(kErrRead);  // the data ends before the last row, as in a cut file
  const uint8_t *row = KR.rp;
  KR.rp += used;
  KR.owed = owed;
  KR.owedLiteral = literal;
  *length = used;
  return row;
}

// ---------------------------------------------------------------------------
// The raster source: rows of 3-byte run-length packets, re-packed channel by
// channel; no palette, top row first.
int KRBegin(int colour) {
  CVSplitClear();
  KR.colour = colour;
  KRRewind();
  return 1;
}

int KRGetLine(uint8_t **out) {
  int64_t length = 0;
  uint8_t *row = const_cast<uint8_t *>(KRNextRow(&length));
  CVSrcEnd = row + length;
  CVTgaRle24(&row, out, int(KR.width), KR.colour);
  return 1;
}

int KRRead(int resolution, int copies, ProgressProc progress, StatusProc status, void *work, int workSize,
           FileId file) {
  PackedRasterHeaderT h;
  KRReadHeader(file, &h);
  char *ptr = static_cast<char *>(work);
  int len = work ? workSize : 0;
  KRStart(file, h.width, h.height, &ptr, &len);
  const int64_t bound = KRLineBound(h.width);
  if (bound > INT32_MAX / 2) EngineRaise(kErrArena);
  RasterLine.lineBound = int(bound);
  IMPlaceWholeImage(int(h.width), int(h.height), 1, 1, int(KRPackedBound(h.width)), 0, reinterpret_cast<uint8_t *>(ptr),
                    len);
  KRSetBuffer(RasterLine.inBuf, RasterLine.inSize);
  int result = IMExpose(resolution, copies, 1, progress, status, nullptr, KRBegin, KRGetLine);
  KRStop();
  return result;
}
