/*
 * Fetches rows of raster records from their files, brings them to one byte a pixel where needed,
 * and repacks row ranges for an emitter. RLInit must supply the two line buffers first; RLSetup
 * then prepares one record and colour, and RLGetLine seeks, reads, unpacks and converts. All of
 * them share RLState, so one record is in work at a time, and a change of record or colour needs a
 * new RLSetup. Packed rows vary in length, so forward access is cheap, while going back means
 * skipping again from the record's first row.
 */
#include "graphics/raster_lines.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/arena.h"
#include "core/debug_console.h"
#include "core/host_interface.h"
#include "core/input_stream.h"
#include "core/job_state.h"
#include "core/packbits.h"
#include "graphics/prim_list.h"

RLStateT RLState;

namespace {

using R = PrimMacRasterT;
constexpr RLStateT &S = RLState;

int Fld(const uint8_t *r, int off) { return PrimRdS16(r, off); }
int UFld(const uint8_t *r, int off) { return PrimRd16(r, off); }

// The record's file; a refNum outside the job's files reads as an error.
const JobRasterFileT *FileOf(const uint8_t *r) {
  // Only indexes 0 to 2 are accepted, and a slot without an open file counts as absent, so callers
  // need to test only for null.
  int ref = UFld(r, R::RefNum);
  if (ref < 0 || ref > 2 || JobRasterFiles[ref].file == kRasterFileNone) return nullptr;
  return &JobRasterFiles[ref];
}

// Raises 12; inside a cleanup run (where the raise returns) the caller gets
// a row of zeros as wide as any row it may ask for.
uint8_t *ReadFault() {
  EngineRaise(kErrRead);
  static std::vector<uint8_t> zeros;
  // The buffer is static and refilled on each fault, so the pointer stays good only until the next
  // fault. RLGetLine returns it without marking a row as cached.
  zeros.assign(size_t(std::max({S.pixSize, S.readSize, 8 * 65536})), 0);
  return zeros.data();
}

bool Unpacked(const uint8_t *r) { return !PixMapRowsPacked(UFld(r, R::PackType), UFld(r, R::RowBytes)); }

// Bytes a stored unpacked row takes.
int UnpackedRowBytes(const uint8_t *r) { return PixMapUnpackedRowBytes(UFld(r, R::PackType), UFld(r, R::RowBytes)); }

// ---------------------------------------------------------------------------
// Direct-colour converters.  Each answers the row of the chosen colour.

// Planar rows: the colour's plane is already one byte a pixel.
uint8_t *ConvPlane(RLConvT *c, int srcBytes) {
  const long start = c->offset;
  // The plane is handed out in place, without a copy, so the resulting row lies in the read buffer
  // and not in the pixel buffer. RLGetPack has to check which buffer holds the row for this
  // reason.
  if (start + c->count <= srcBytes) return const_cast<uint8_t *>(c->src) + start;
  // A short row: what there is, then zeros.
  long have = std::max(0L, std::min<long>(srcBytes - start, c->count));
  if (have) std::memcpy(c->dst, c->src + start, size_t(have));
  std::memset(c->dst + have, 0, size_t(c->count - have));
  return c->dst;
}

// 8-bit components: every step-th byte from offset.
uint8_t *ConvPick(RLConvT *c, int srcBytes) {
  const uint8_t *s = c->src + c->offset;
  int n = c->count;
  long room = srcBytes - c->offset;
  // Rounds up, because a pixel counts as soon as its one wanted byte is there. With 10 source
  // bytes, offset 1 and step 4, room is 9 and whole is 3: bytes 1, 5 and 9.
  int whole = room > 0 ? int(std::min<long>(n, (room + c->step - 1) / c->step)) : 0;
  for (int i = 0; i < whole; ++i) c->dst[i] = s[long(i) * c->step];
  std::memset(c->dst + whole, 0, size_t(n - whole));
  return c->dst;
}

// Packed pixels of 4, 8, 16 or 32 bits (32 as three bytes with packType 2),
// big-endian, through shift, mask and the value table.
uint8_t *ConvPixels(RLConvT *c, int srcBytes) {
  const uint8_t *s = c->src;
  for (int i = 0; i < c->count; ++i) {
    uint32_t px = 0;
    long at;
    switch (c->bits) {
      // Two pixels share a byte, the even one in the high four bits. Pixels past the source bytes
      // read as 0, here and in the other cases.
      case 4:
        at = i / 2;
        px = at < srcBytes ? (i & 1 ? s[at] & 15 : s[at] >> 4) : 0;
        break;
      case 8: px = i < srcBytes ? s[i] : 0; break;
      case 16:
        at = long(i) * 2;
        px = at + 2 <= srcBytes ? uint32_t(s[at] << 8 | s[at + 1]) : 0;
        break;
      default:
        at = long(i) * c->step;
        if (at + c->step <= srcBytes) {
          px = 0;
          for (int k = 0; k < c->step; ++k) px = px << 8 | s[at + k];
        }
        break;
    }
    // For 16-bit pixels with 5-bit components, red has shift 10 and mask 31, so 0x7C00 gives index
    // 31 and the table turns it into 255.
    c->dst[i] = c->table[(px >> c->shift) & c->mask];
  }
  return c->dst;
}

// The source row range of a record between destination rows lo and hi.
struct RowWalk {
  int first, last, step;  // destination rows in sending order
  long span, d;
};

// Picks the sending order so that source rows never decrease, whichever way the image is mapped,
// which spares RLGetLine from rewinding. Answers false when the record has no rows or none between
// lo and hi.
bool Walk(const uint8_t *r, int lo, int hi, RowWalk *w) {
  const int yTop = Fld(r, R::YTop), yBott = Fld(r, R::YBott);
  const int ryMin = Fld(r, R::RYMin), ryMax = Fld(r, R::RYMax);
  w->d = long(yTop) - yBott + 1;
  if (w->d <= 0) return false;
  if (ryMin <= ryMax) {
    w->first = std::min(yTop, hi);
    w->last = std::max(yBott, lo);
    w->step = -1;
    w->span = long(ryMax) - ryMin + 1;
    return w->first >= w->last;
  }
  // Mirrored case: span is negative and the walk starts at YBott. With RYMin 9, RYMax 0 and ten
  // destination rows, span is -10, so YBott maps to 9 + 9 * -10 / 10 = 0 and YTop to 9.
  w->first = std::max(yBott, lo);
  w->last = std::min(yTop, hi);
  w->step = 1;
  w->span = long(ryMax) - ryMin - 1;
  return w->first <= w->last;
}

// Scales by integer division. Ten source rows over twenty destination rows give each source row
// twice; fewer destination rows than source rows leave some source rows out.
int SourceRow(const uint8_t *r, const RowWalk &w, int y) {
  return int(Fld(r, R::RYMin) + (long(Fld(r, R::YTop)) - y) * w.span / w.d);
}

// Passes over one stored row.
void SkipRow(const uint8_t *r, const JobRasterFileT *f) {
  if (Unpacked(r)) {
    StreamSkip(UnpackedRowBytes(r), f->file, f->mode);
    return;
  }
  CheckAbort(1);
  // The width of the count depends on RowBytes alone; a wrong width here would put every later row
  // out of step.
  const int countBytes = UFld(r, R::RowBytes) > 250 ? 2 : 1;
  StreamRead(countBytes, f->file, f->mode);
  const int n = countBytes == 2 ? StreamLastRecord[0] << 8 | StreamLastRecord[1] : StreamLastRecord[0];
  StreamSkip(n, f->file, f->mode);
}

}  // namespace

// Must run before any row is read. If either buffer cannot be had, width becomes 0, which makes
// RLGetPack send empty rows, and RLGetLine takes the fault path.
void RLInit(char **ptr, int *len, int n) {
  n = std::max(n, 0);
  // Either buffer may have to receive PackBits output in RLGetPack, so both are at least as large
  // as the worst packed size of n bytes.
  const long packed = PackBitsMaxPacked(n);
  // Whole pixels rounded up to a whole 1-bit byte: a row of 1- or 2-bit
  // pixels ending in a partial byte expands that byte too.
  const long pix = std::max<long>(packed, (long(n) + 7) & ~7L);
  const long read = std::max<long>(4L * n + 512, packed);
  S.width = n;
  S.pixBuf = pix <= 0x7FFFFFFF ? static_cast<uint8_t *>(BlockSpaceGet(int(pix), ptr, len)) : nullptr;
  S.pixSize = S.pixBuf ? int(pix) : 0;
  S.readBuf = read <= 0x7FFFFFFF ? static_cast<uint8_t *>(BlockSpaceGet(int(read), ptr, len)) : nullptr;
  S.readSize = S.readBuf ? int(read) : 0;
  if (!S.pixBuf || !S.readBuf) S.width = 0;
  S.cachedRow = -1;
  S.cachedPtr = nullptr;
  for (int i = 0; i < 256; ++i) S.identity[i] = uint8_t(i);
}

// Leaves convertible false on each early return, in which case RLGetLine hands out direct-colour
// rows unconverted. The caller's table is kept by pointer when components are under 8 bits, so it
// must outlive the reads.
int RLSetup(uint8_t *r, int colour, uint8_t *table) {
  S.cachedRow = -1;
  S.cachedPtr = nullptr;
  S.fresh = true;
  S.convertible = false;
  if (UFld(r, R::PixelType) != 16) return 0;
  colour = std::clamp(colour, 0, 2);
  const int bpp = r[R::BitsPerPixel];
  const int packType = UFld(r, R::PackType), cmpSize = UFld(r, R::CmpSize), cmpCount = UFld(r, R::CmpCount);
  if (bpp == 0 || (packType == 3 && bpp < 8)) return 1;
  RLConvT &c = S.conv;
  c = RLConvT{};
  // Pixels follow from the row's bytes: RowBytes 400 at 32 bits gives 100.
  c.count = uint16_t(std::min<long>(long(UFld(r, R::RowBytes)) * 8 / bpp, 0xFFFF));
  c.bits = bpp;
  c.table = S.identity;
  if (packType == 4) {
    if (cmpSize != 8) return 1;
    // Planes lie one after another, count bytes each. With 100 pixels and four components, red
    // starts at 100, green at 200 and blue at 300; with three components red starts at 0.
    c.offset = c.count * (cmpCount == 4 ? colour + 1 : colour);
    c.fn = ConvPlane;
  } else if (cmpSize == 8) {
    c.step = packType == 2 ? 3 : 4;
    c.offset = packType == 2 ? colour : colour + 1;
    c.fn = ConvPick;
  } else {
    if (packType == 2 && cmpSize != 6 && cmpSize != 7) return 1;
    if (bpp != 4 && bpp != 8 && bpp != 16 && bpp != 32) return 1;
    if (cmpSize <= 0 || cmpSize > 16) return 1;
    c.step = packType == 2 ? 3 : 4;
    if (cmpSize > 8) {
      // Selects the top 8 bits of a wide component. For 10-bit components red gets shift 22, which
      // takes bits 22 to 29 of the pixel; these values need no expansion, so the identity table
      // stays.
      int shift = (3 - colour) * cmpSize - 8;
      if (shift < 0 || shift > 31) return 1;
      c.shift = uint16_t(shift);
      c.mask = 0xFF;
    } else {
      c.shift = uint16_t((2 - colour) * cmpSize);
      c.mask = uint16_t((1 << cmpSize) - 1);
      // The 8-bit expansion of every component value.
      for (int v = 0; v <= c.mask; ++v) {
        // Repeats the component's bits to fill 8, so that the largest value becomes 255 and 0
        // stays 0. For 5 bits, 16 gives (512 + 16) >> 2 = 132; for 3 bits, 5 gives 180 | 2 = 182.
        int e;
        if (cmpSize >= 4)
          e = (v << cmpSize | v) >> (2 * cmpSize - 8);
        else if (cmpSize == 3)
          e = ((v << 3 | v) << 2) | v >> 1;
        else if (cmpSize == 2)
          e = v * 0x55;
        else
          e = v ? 0xFF : 0;
        table[v] = uint8_t(e);
      }
      c.table = table;
    }
    c.fn = ConvPixels;
  }
  S.convertible = true;
  return 0;
}

// Between calls the file is expected to stand just past the cached row. The result points into a
// shared buffer and is overwritten by the next row read.
uint8_t *RLGetLine(uint8_t *r, int y) {
  if (y == S.cachedRow && S.cachedPtr) return S.cachedPtr;
  const JobRasterFileT *f = FileOf(r);
  if (!f || !S.readBuf || !S.pixBuf || y < 0) return ReadFault();
  const long offset = long(PrimRd32(r, R::Offset));
  int last = Fld(r, R::RLast);
  int cached = S.cachedRow;
  if (S.fresh) {
    S.fresh = false;
    // The resume point lies beyond the wanted row, so the record is reset to its first row before
    // seeking.
    if (y < last) {
      PrimWr32(r, R::CurrYOffset, uint32_t(offset));
      PrimWr16(r, R::RLast, 0);
      last = 0;
    }
    StreamSeek(long(f->base) + long(PrimRd32(r, R::CurrYOffset)), f->file, f->mode);
    // Acts as if the row before RLast had just been read. With RLast 5 and y 8, cached is 4 and
    // the rows 5, 6 and 7 are skipped below.
    cached = last - 1;
  }
  if (y != cached + 1) {
    int skip;
    if (y < last) {
      StreamSeek(long(f->base) + offset, f->file, f->mode);
      skip = y;
    } else {
      skip = y - cached - 1;
    }
    for (int i = 0; i < skip; ++i) SkipRow(r, f);
  }

  // Read the row.  CurrYOffset keeps where row RLast starts, so that the
  // first call after a set-up, which resumes at RLast, finds that row again.
  const long rowStart = StreamTell(f->file) - long(f->base);
  const int rowBytes = UFld(r, R::RowBytes);
  int got;
  if (Unpacked(r)) {
    const int stored = UnpackedRowBytes(r);
    got = std::min(stored, S.readSize);
    StreamCopy(S.readBuf, got, f->file, f->mode);
    // Passes over the part that did not fit, so that the file still ends up at the start of the
    // next row.
    if (stored > got) StreamSkip(stored - got, f->file, f->mode);
  } else {
    uint8_t *d = S.readBuf;
    StreamReadPackedRow(&d, std::min(rowBytes, S.readSize), rowBytes, f->file, f->mode,
                        UFld(r, R::PackType) == 3 ? 3 : 0);
    got = int(d - S.readBuf);
    // Data that unpacks short is padded with zeros, and the row then counts as full width.
    std::memset(d, 0, size_t(std::min(rowBytes, S.readSize) - got));
    got = std::min(rowBytes, S.readSize);
  }
  PrimWr16(r, R::RLast, y);
  PrimWr32(r, R::CurrYOffset, uint32_t(rowStart));

  uint8_t *row = S.readBuf;
  int len = got;
  const int bpp = r[R::BitsPerPixel];
  if (UFld(r, R::PixelType) == 16) {
    if (S.convertible) {
      S.conv.src = S.readBuf;
      S.conv.dst = S.pixBuf;
      // The converted row never outgrows the pixel buffer.
      const uint16_t count = S.conv.count;
      S.conv.count = uint16_t(std::min<int>(count, S.pixSize));
      row = S.conv.fn(&S.conv, got);
      len = S.conv.count;
      S.conv.count = count;
    }
  } else if ((bpp == 1 || bpp == 2 || bpp == 4) && !JobState.serverOut && !JobState.primsInFile) {
    // Expanded into the pixel buffer, capped by the pixels it holds; the read
    // buffer keeps the row as read.
    const int perByte = 8 / bpp;
    const int bytes = std::min(got, S.pixSize / perByte);
    if (bpp == 1) ExpandPixels1(S.readBuf, S.pixBuf, bytes);
    if (bpp == 2) ExpandPixels2(S.readBuf, S.pixBuf, bytes);
    if (bpp == 4) ExpandPixels4(S.readBuf, S.pixBuf, bytes);
    row = S.pixBuf;
    len = bytes * perByte;
  }
  S.cachedRow = y;
  S.cachedPtr = row;
  S.cachedLen = len;
  return row;
}

// Answers 0 between RLSetup and the next successful RLGetLine, since RLSetup clears the cached
// pointer.
int RLLineLength() { return S.cachedPtr ? S.cachedLen : 0; }

// Besides filling the cache, this leaves RLast and CurrYOffset in the record at the row read, so a
// later RLSetup and RLGetLine for that row seek straight to it. It also replaces any conversion
// set up before.
int RLPrefetch(uint8_t *r, int lo, int hi) {
  RowWalk w;
  if (!Walk(r, lo, hi, &w)) return 0;
  RLSetup(r, 0, S.prefetchTable);
  RLGetLine(r, SourceRow(r, w, w.first));
  return 1;
}

int RLGetPack(uint8_t *r, int lo, int hi, RLEmitFn emit, int colour) {
  RowWalk w;
  if (!Walk(r, lo, hi, &w)) return 0;
  if (RLSetup(r, colour, S.packTable) == 1) TracePrint("RLInit in RLGetPack tries to skip this raster.\r");
  // Direct-colour rows count one byte a pixel up to RXMax; other rows count RowBytes.
  int len = UFld(r, R::PixelType) == 16 ? Fld(r, R::RXMax) + 1 : UFld(r, R::RowBytes);
  // Never more than the buffers were sized for.
  len = std::clamp(len, 0, S.width);
  int total = 0, prev = -1;
  for (int y = w.first;; y += w.step) {
    const int s = SourceRow(r, w, y);
    // Destination rows that map to the same source row as the one before are sent only once, so
    // the receiver gets source rows, not scaled ones.
    if (s != prev) {
      prev = s;
      uint8_t *row = RLGetLine(r, s);
      // The row's bytes beyond what the reader produced are zero.
      if (S.cachedLen < len && row + len <= (row == S.readBuf ? S.readBuf + S.readSize : S.pixBuf + S.pixSize))
        std::memset(row + S.cachedLen, 0, size_t(len - S.cachedLen));
      const bool inRead = row >= S.readBuf && row < S.readBuf + S.readSize;
      // Packs into whichever buffer does not hold the row, because the raw row must survive in
      // case packing does not pay.
      uint8_t *out = inRead ? S.pixBuf : S.readBuf;
      const uint8_t *src = row;
      uint8_t *d = out;
      PackBitsEncode(&src, &d, len);
      const int c = int(d - out);
      uint8_t count[2];
      // Packed data is sent only when strictly shorter. A 100-byte row that packs to 30 sends
      // count 30 and 32 bytes in all; one that does not shrink sends 0xFF9C, which is -100, and
      // 102 bytes.
      if (c < len) {
        count[0] = uint8_t(c >> 8);
        count[1] = uint8_t(c);
        emit(count, 2);
        emit(out, c);
        total += 2 + c;
      } else {
        const uint16_t neg = uint16_t(-len);
        count[0] = uint8_t(neg >> 8);
        count[1] = uint8_t(neg);
        emit(count, 2);
        emit(row, len);
        total += 2 + len;
      }
    }
    if (y == w.last) break;
  }
  return total;
}

// Reads from the first raster file only, starting at its base. Each piece is passed in the
// stream's own record buffer, so emit must be done with it before the next read. 5000 bytes go out
// as 2048, 2048 and 904.
int RLCopyRaw(RLEmitFn emit) {
  const JobRasterFileT &f = JobRasterFiles[0];
  if (f.file == kRasterFileNone) return 0;
  StreamSeek(long(f.base), f.file, f.mode);
  long left = JobRasterDataLength;
  int total = 0;
  while (left > 0) {
    CheckAbort(1);
    const int piece = int(std::min<long>(left, 2048));
    StreamRead(piece, f.file, f.mode);
    emit(StreamLastRecord, piece);
    total += piece;
    left -= piece;
  }
  return total;
}

// Judges the record's fields and its file without reading a row or touching RLState. PixelType is
// not consulted.
int RLCheckFormat(const uint8_t *r) {
  const int packType = UFld(r, R::PackType), cmpSize = UFld(r, R::CmpSize), bpp = r[R::BitsPerPixel];
  if (!FileOf(r)) return 1;
  if (packType == 3 && bpp < 8) return 1;
  if (packType == 4 && cmpSize != 8) return 1;
  if (cmpSize != 8) {
    if (packType == 2 && cmpSize != 6 && cmpSize != 7) return 1;
    if (bpp != 4 && bpp != 8 && bpp != 16 && bpp != 32) return 1;
  }
  return 0;
}

// The value is a plain token that GuardLeave ignores, so nesting has no effect.
int GuardEnter() { return 0; }
void GuardLeave(int) {}
