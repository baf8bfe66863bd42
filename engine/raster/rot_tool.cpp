// The pre-rotation tool and the rotator core (see the header for the files).
//
// The rotator never holds a whole raster.  It plans its work memory as
//   [unpacking row][read area: two rows of the worst packed size][strip of
//   turned rows][group-length index, half turns of packed sources only]
// and makes the turned raster strip by strip: a quarter turn re-reads the
// source once per strip, a tile of source rows at a time, each tile giving a
// run of pixels to every turned row of the strip; a copy reads the source once; a half turn reads it in groups
// from the last to the first, each group forward, writing every row reversed
// from the end of the strip backward.  Full strips are packed into the read
// area and written in pieces of at most 32768 bytes.
#include "raster/rot_tool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/arena.h"
#include "core/host_interface.h"
#include "core/option_parser.h"
#include "core/packbits.h"
#include "core/prim_head.h"
#include "core/rot_table.h"
#include "raster/rot_copiers.h"
#include "raster/run_encode.h"

RotStatsT RotStats = {};

namespace {

constexpr int kPiece = 32768;  // largest single file transfer
constexpr int kDefaultWork = 1 << 20;
constexpr int kSmallWork = 0x10000;
constexpr int kEntryBytes = 40;
constexpr int kRowLimit = 32767;  // bytes and pixels inside a row are 16-bit

// The largest packed form of a turned row of n bytes, count included.  Both
// encoders stay within PackBitsMaxPacked.
long WorstPacked(long n) { return PackBitsMaxPacked(int(n)) + 2; }

// ---------------------------------------------------------------------------
// The rotator's state, set afresh for every raster.

struct RotPlanT {
  FileId src, out;
  int code;
  bool bottomUp, mirror;
  int width, height;  // source pixels
  int firstRow;       // stored rows before the raster's first
  long long dataOffset;
  bool packed, wordRuns;  // source row packing
  int storedRowBytes;     // an unpacked stored row; the row bytes of packed rows
  int countBytes;         // a packed source row's count
  int decodedBytes;       // a source row unpacked
  int needBytes;          // of which the pixels need
  bool subByte;
  int turnedRows, turnedWidth;
  int turnedRowBytes;  // meaningful bytes of a turned row (stride of the strip)
  int descRowBytes;    // the row bytes a reader of the turned raster uses
  int outPixelSize;
  bool planes, outWords;
  RotCopierSetT copiers;
  // Work memory.
  uint8_t *unpackRow;
  uint8_t *area;
  long areaSize, areaRow;  // whole read area; one packed source row's room
  uint8_t *strip;
  int stripRows;
  uint32_t *groupLength;
  int groups;
  // Reading.
  long long pos;       // the source file's position
  long long firstPos;  // of the raster's first row
};

RotPlanT P;

bool ReadPieces(uint8_t *buf, long n, FileId f) {
  while (n > 0) {
    int k = int(std::min<long>(n, kPiece));
    if (FileRead(buf, k, f) != k) return false;
    buf += k;
    n -= k;
  }
  return true;
}

void WritePieces(const uint8_t *buf, long n, FileId f) {
  while (n > 0) {
    int k = int(std::min<long>(n, kPiece));
    FileWrite(buf, k, f, kErrWriteInput);  // a short write raises 29
    buf += k;
    n -= k;
  }
}

void Seek(long long pos) {
  FileSeek(long(pos), P.src);
  P.pos = pos;
}

// The byte count of the next packed row, or -1 at the end of the file.
long ReadCount() {
  uint8_t c[2];
  if (!ReadPieces(c, P.countBytes, P.src)) return -1;
  P.pos += P.countBytes;
  return P.countBytes == 2 ? (c[0] << 8) | c[1] : c[0];
}

// The next stored row, unpacked into `into` (room for the decoded bytes, or
// for the stored row when unpacked; the read area or the unpacking row when
// null); null when it cannot be read whole.  A packed row that yields fewer
// bytes than its pixels need is damaged, not padded: that also keeps the
// work of a hostile file in proportion to its size.
const uint8_t *ReadRow(uint8_t *into = nullptr) {
  if (!P.packed) {
    uint8_t *row = into ? into : P.area;
    if (!ReadPieces(row, P.storedRowBytes, P.src)) return nullptr;
    P.pos += P.storedRowBytes;
    return row;
  }
  uint8_t *row = into ? into : P.unpackRow;
  long length = ReadCount();
  if (length < 0 || length > P.areaRow) return nullptr;
  if (!ReadPieces(P.area, length, P.src)) return nullptr;
  P.pos += length;
  int used = 0;
  int made = P.wordRuns ? WordRunDecodeChecked(P.area, int(length), row, P.decodedBytes, &used)
                        : PackBitsDecodeChecked(P.area, int(length), row, P.decodedBytes, &used);
  if (made < P.needBytes) return nullptr;
  return row;
}

// Passes over one packed row; answers its bytes in the file (count included)
// or -1.
long SkipPackedRow() {
  long length = ReadCount();
  if (length < 0) return -1;
  Seek(P.pos + length);
  return P.countBytes + length;
}

// Writes turned rows [0, n) of the strip through the read area.
void WriteRows(int n) {
  const long rowWorst = P.descRowBytes < 8 ? P.descRowBytes : WorstPacked(P.turnedRowBytes);
  const int countBytes = P.descRowBytes > 250 ? 2 : 1;
  uint8_t *w = P.area;
  for (int r = 0; r < n; ++r) {
    if ((w - P.area) + rowWorst > P.areaSize) {
      WritePieces(P.area, w - P.area, P.out);
      w = P.area;
    }
    const uint8_t *row = P.strip + long(r) * P.turnedRowBytes;
    if (P.descRowBytes < 8) {
      // Short rows go as they are; plane rows are padded to four bytes a pixel.
      std::memcpy(w, row, size_t(P.turnedRowBytes));
      std::memset(w + P.turnedRowBytes, 0, size_t(P.descRowBytes - P.turnedRowBytes));
      w += P.descRowBytes;
      continue;
    }
    uint8_t *count = w;
    w += countBytes;
    if (P.outWords)
      WordRunEncode(&row, &w, P.turnedRowBytes);
    else
      PackBitsEncode(&row, &w, P.turnedRowBytes);
    const long length = w - count - countBytes;
    if (countBytes == 2) {
      count[0] = uint8_t(length >> 8);
      count[1] = uint8_t(length);
    } else {
      count[0] = uint8_t(length);
    }
  }
  WritePieces(P.area, w - P.area, P.out);
}

// Source rows a quarter-turn tile holds: as many as fit a cache-sized block
// kept beside the work memory (the strip plan is not touched by it).
constexpr long kTileBytes = 256 * 1024;
constexpr int kTileMaxRows = 64;

int RunQuarter() {
  const bool backward = (P.code == 1) != P.mirror;
  const RotCopierFn copier = backward ? P.copiers.backward : P.copiers.forward;
  const bool forward = (P.code == 1) != P.bottomUp;  // stored row i lands at column i
  RotCopyStateT &st = RotCopyState;
  // Unpacked rows are read straight into the tile, a block at a time.
  const long slot = P.packed ? P.decodedBytes : P.storedRowBytes;
  int tileRows = int(std::clamp<long>(kTileBytes / slot, 1, kTileMaxRows));
  tileRows = std::min(tileRows, P.height);
  std::unique_ptr<uint8_t[]> tile;
  if (tileRows > 1) tile.reset(new (std::nothrow) uint8_t[size_t(tileRows) * size_t(slot)]);
  if (!tile) tileRows = 1;
  for (int k0 = 0; k0 < P.turnedRows; k0 += P.stripRows) {
    const int n = std::min(P.stripRows, P.turnedRows - k0);
    if (P.subByte) std::memset(P.strip, 0, size_t(n) * size_t(P.turnedRowBytes));
    Seek(P.firstPos);
    ++RotStats.sourcePasses;
    st.stripBase = P.strip;
    st.stripRows = n;
    st.srcCol = backward ? P.width - 1 - k0 : k0;
    for (int i0 = 0; i0 < P.height; i0 += tileRows) {
      const int m = std::min(tileRows, P.height - i0);
      const uint8_t *first = nullptr;
      if (!tile) {
        first = ReadRow();
        if (!first) return kRotReadFailed;
        PollPoint();
      } else if (!P.packed) {
        if (!ReadPieces(tile.get(), long(m) * slot, P.src)) return kRotReadFailed;
        P.pos += long(m) * slot;
        for (int j = 0; j < m; ++j) PollPoint();
      } else {
        for (int j = 0; j < m; ++j) {
          if (!ReadRow(tile.get() + long(j) * slot)) return kRotReadFailed;
          PollPoint();
        }
      }
      if (tile) first = tile.get();
      // Rows landing right to left are taken from the tile's last row back.
      st.tileRows = m;
      st.tileStride = forward ? slot : -slot;
      st.tile = forward ? first : first + long(m - 1) * slot;
      st.dstCol = forward ? i0 : P.height - i0 - m;
      copier();
    }
    WriteRows(n);
  }
  return kRotOk;
}

int RunCopy() {
  const RotCopierFn copier = P.mirror ? P.copiers.half : P.copiers.copy;
  RotCopyStateT &st = RotCopyState;
  Seek(P.firstPos);
  ++RotStats.sourcePasses;
  int j = 0;
  for (int i = 0; i < P.height; ++i) {
    const uint8_t *row = ReadRow();
    if (!row) return kRotReadFailed;
    st.src = row;
    st.dstRow = P.strip + long(j) * P.turnedRowBytes;
    copier();
    PollPoint();
    if (++j == P.stripRows || i == P.height - 1) {
      WriteRows(j);
      j = 0;
    }
  }
  return kRotOk;
}

int RunHalf() {
  RotCopyStateT &st = RotCopyState;
  const int g = P.stripRows;
  const int n = (P.height + g - 1) / g;
  const int firstSize = P.height - (n - 1) * g;
  RotStats.groups = n;
  auto groupStart = [&](int k) { return k == 0 ? 0 : firstSize + (k - 1) * g; };
  auto groupSize = [&](int k) { return k == 0 ? firstSize : g; };

  // Packed rows have no fixed size: one pass sums each group's bytes, and
  // the groups are then found moving backward from the end of the data.
  long long end = 0;
  if (P.packed) {
    Seek(P.firstPos);
    ++RotStats.sourcePasses;
    for (int k = 0; k < n; ++k) {
      uint32_t sum = 0;
      for (int j = 0; j < groupSize(k); ++j) {
        long bytes = SkipPackedRow();
        if (bytes < 0) return kRotReadFailed;
        sum += uint32_t(bytes);
        PollPoint();
      }
      P.groupLength[k] = sum;
    }
    end = P.pos;
  }
  ++RotStats.sourcePasses;
  for (int k = n - 1; k >= 0; --k) {
    const int size = groupSize(k);
    if (P.packed) {
      end -= P.groupLength[k];
      Seek(end);
    } else {
      Seek(P.firstPos + (long long)groupStart(k) * P.storedRowBytes);
    }
    if (P.subByte) std::memset(P.strip, 0, size_t(size) * size_t(P.turnedRowBytes));
    for (int j = 0; j < size; ++j) {
      const uint8_t *row = ReadRow();
      if (!row) return kRotReadFailed;
      st.src = row;
      st.dstRow = P.strip + long(size - 1 - j) * P.turnedRowBytes;
      P.copiers.half();
      PollPoint();
    }
    WriteRows(size);
  }
  return kRotOk;
}

// Lays out the work memory (see the top of the file).
int PlanMemory(uint8_t *work, long size) {
  uint8_t *mem = work;
  long left = size;
  if (P.packed) {
    const long u = P.decodedBytes + (P.outWords ? 260 : 130);
    if (left - u <= u) return kRotNoMemory;
    P.unpackRow = mem;
    mem += u;
    left -= u;
  }
  const long row = P.packed ? WorstPacked(std::max(P.storedRowBytes, P.turnedRowBytes))
                            : std::max<long>(P.storedRowBytes, WorstPacked(P.turnedRowBytes));
  P.areaRow = row;
  if (left < 2 * row) return kRotNoMemory;
  P.area = mem;
  P.areaSize = 2 * row;
  const long long w = left - 2 * row;
  const long long s = (long long)P.turnedRows * P.turnedRowBytes;
  const bool indexed = P.code == 2 && P.packed;
  P.groupLength = nullptr;
  // The index takes four bytes a group and up to three to align it.
  const long long index = indexed ? 4 + 3 : 0;
  if (s + index <= w) {
    P.stripRows = P.turnedRows;
    P.areaSize = std::max<long long>(2 * row, std::min<long long>(2 * row + (w - s - index), s));
  } else if (indexed) {
    // The largest strip X that leaves four bytes of index for each of its
    // S / X groups: X * X - W * X + 4 * S <= 0.
    const long double disc = (long double)w * w - 16.0L * s;
    if (disc < 0) return kRotNoMemory;
    long long x = (long long)std::floor((w + std::sqrt(disc)) / 2);
    int rows = int(std::min<long long>(x / P.turnedRowBytes, P.turnedRows));
    while (rows >= 1) {
      long long groups = (P.turnedRows + rows - 1) / rows;
      if ((long long)rows * P.turnedRowBytes + 4 * groups + 3 <= w) break;
      --rows;
    }
    if (rows < 1) return kRotNoMemory;
    P.stripRows = rows;
  } else {
    long long rows = w / P.turnedRowBytes;
    if (rows < 1) return kRotNoMemory;
    P.stripRows = int(std::min<long long>(rows, P.turnedRows));
  }
  P.strip = P.area + P.areaSize;
  if (indexed) {
    uintptr_t at = uintptr_t(P.strip + long(P.stripRows) * P.turnedRowBytes);
    at = (at + 3) & ~uintptr_t(3);
    P.groupLength = reinterpret_cast<uint32_t *>(at);
    const long groups = (P.turnedRows + P.stripRows - 1) / P.stripRows;
    if (reinterpret_cast<uint8_t *>(P.groupLength + groups) > work + size) return kRotNoMemory;
  }
  RotStats.stripRows = P.stripRows;
  return kRotOk;
}

// Positions the source at the raster's first row.
int FindFirstRow() {
  Seek(P.dataOffset);
  if (!P.packed) {
    Seek(P.dataOffset + (long long)P.firstRow * P.storedRowBytes);
  } else {
    for (int i = 0; i < P.firstRow; ++i) {
      if (SkipPackedRow() < 0) return kRotReadFailed;
      PollPoint();
    }
  }
  P.firstPos = P.pos;
  return kRotOk;
}

// Common geometry: rows, row order and the turned raster's shape.
void SetTurnedShape(int pixelBits) {
  const bool quarter = P.code == 1 || P.code == 3;
  P.turnedRows = quarter ? P.width : P.height;
  P.turnedWidth = quarter ? P.height : P.width;
  P.subByte = pixelBits < 8;
  if (P.planes) {
    P.turnedRowBytes = 3 * P.turnedWidth;
    P.descRowBytes = 4 * P.turnedWidth;
  } else {
    P.turnedRowBytes = int((long(P.turnedWidth) * pixelBits + 7) / 8);
    P.descRowBytes = P.turnedRowBytes;
  }
}

void FillOutput(uint16_t out[kRdWords]) {
  std::fill(out, out + kRdWords, uint16_t(0));
  const bool keepsOrder = P.code == 0 || P.code == 2;
  out[kRdLeft] = 0;
  out[kRdRight] = uint16_t(P.turnedWidth - 1);
  const int lastRow = P.turnedRows - 1;
  out[kRdFirst] = uint16_t(keepsOrder && P.bottomUp ? lastRow : 0);
  out[kRdLast] = uint16_t(keepsOrder && P.bottomUp ? 0 : lastRow);
  out[kRdRowBytes] = uint16_t(P.descRowBytes);
  out[kRdPackType] = uint16_t(P.planes ? 4 : P.outWords ? 3 : 0);
  out[kRdPixelSize] = uint16_t(P.outPixelSize);
  out[kRdComponents] = uint16_t(P.planes ? 3 : 1);
}

// Shared start of both rotators: file, turn, rows, offset.
void PlanStart(FileId source, const uint16_t d[kRdWords], int code, FileId output) {
  P = RotPlanT{};
  RotStats = {};
  RotCopyState = RotCopyStateT{};
  P.src = source;
  P.out = output;
  P.code = code;
  int first = d[kRdFirst], last = d[kRdLast];
  P.bottomUp = first > last;
  if (P.bottomUp) std::swap(first, last);
  P.firstRow = first;
  P.height = last - first + 1;
  P.width = int(d[kRdRight]) - int(d[kRdLeft]) + 1;
  P.dataOffset = ((long long)d[kRdOffsetHigh] << 16) | d[kRdOffsetLow];
}

int RunPlan(uint16_t out[kRdWords], void *work, int workSize) {
  int r = PlanMemory(static_cast<uint8_t *>(work), workSize);
  if (r != kRotOk) return r;
  RotCopyStateT &st = RotCopyState;
  st.rowBytes = P.turnedRowBytes;
  st.width = P.turnedWidth;
  st.srcWidth = P.width;
  r = FindFirstRow();
  if (r == kRotOk) {
    if (P.code == 0)
      r = RunCopy();
    else if (P.code == 2)
      r = RunHalf();
    else
      r = RunQuarter();
  }
  if (r != kRotOk) return r;
  FillOutput(out);
  return kRotOk;
}

// The direct-colour rotator: pixels of 1 to 4 whole bytes, turned rows as
// three 8-bit planes.
int RotateDirect(FileId source, const uint16_t d[kRdWords], int code, FileId output, uint16_t out[kRdWords], void *work,
                 int workSize) {
  PlanStart(source, d, code, output);
  const int bits = d[kRdPixelSize], layout = d[kRdLayout];
  if (bits == 0) return kRotUnsupported;
  if (bits > 32) return kRotTooLong;
  if (code != 0 && code != 1 && code != 3) return kRotUnsupported;
  const int bytes = (bits + 7) / 8;
  RotCopyStateT &st = RotCopyState;
  const int pad = layout & 15;
  if (bytes == 2) {
    const int componentBits = (bits - pad) / 3;
    if (componentBits < 1) return kRotUnsupported;
    st.componentBits = componentBits;
    st.redShift = bits - pad - componentBits;
  }
  // The stored order comes with the layout word.
  P.mirror = (layout & 16) != 0;
  P.bottomUp = (layout & 32) != 0;
  const bool quarter = code != 0;
  if (P.width < 1 || long(P.width) * bytes >= kRowLimit) return kRotTooLong;
  if (quarter && long(P.height) * 3 >= kRowLimit) return kRotTooLong;
  const int rowBytes = d[kRdRowBytes], packType = d[kRdPackType];
  const bool unpackedType = packType == 1 || packType == 3 || packType == 9 || packType == 11;
  P.packed = !unpackedType && rowBytes >= 8;
  P.storedRowBytes = rowBytes;
  P.countBytes = rowBytes > 250 ? 2 : 1;
  P.decodedBytes = rowBytes;
  P.needBytes = P.width * bytes;
  if (P.needBytes > rowBytes) return kRotTooLong;
  P.planes = true;
  P.outPixelSize = 32;
  P.copiers = RotDirectCopiers[bytes];
  SetTurnedShape(32);
  return RunPlan(out, work, workSize);
}

}  // namespace

int RotateRaster(FileId source, const uint16_t d[kRdWords], int code, FileId output, uint16_t out[kRdWords], void *work,
                 int workSize) {
  if (d[kRdDirect] == 1) return RotateDirect(source, d, code, output, out, work, workSize);
  PlanStart(source, d, code, output);

  // Size check: pixel sizes no copier serves, then bytes across and down.
  const int bits = d[kRdPixelSize], packType = d[kRdPackType], components = d[kRdComponents];
  if ((bits >= 9 && bits <= 15) || (bits >= 17 && bits <= 31) || bits > 32) return kRotTooLong;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 32) return kRotUnsupported;
  const bool quarter = code == 1 || code == 3;
  int across = 0, down = 0;
  RotFamily family;
  switch (bits) {
    case 1: family = kRotBits1; break;
    case 2: family = kRotBits2; break;
    case 4: family = kRotBits4; break;
    case 8:
      family = kRotBytes1;
      across = down = 1;
      break;
    case 16:
      family = kRotBytes2;
      across = down = 2;
      break;
    default:
      if (packType == 2)
        family = kRotPixel24, across = down = 3;
      else if (packType == 4 && components == 3)
        family = kRotPlanar, across = down = 3;
      else if (packType == 4 && components == 4)
        family = kRotPlanar, across = 4, down = 3;
      else
        return kRotTooLong;
  }
  if (P.width < 1) return kRotTooLong;
  if (across) {
    if (long(P.width) * across >= kRowLimit) return kRotTooLong;
    if (quarter && long(P.height) * down >= kRowLimit) return kRotTooLong;
  } else {
    const int perByte = 8 / bits;
    if (P.width / perByte >= kRowLimit) return kRotTooLong;
    if (quarter && P.height / perByte >= kRowLimit) return kRotTooLong;
  }
  if (code < 0 || code > 3) return kRotUnsupported;
  P.copiers = RotCopiers[family];
  if (code == 0 && !P.copiers.copy) return kRotUnsupported;

  // Source rows.
  const int rowBytes = d[kRdRowBytes];
  P.storedRowBytes = PixMapUnpackedRowBytes(packType, rowBytes);
  P.packed = PixMapRowsPacked(packType, rowBytes);
  P.wordRuns = packType == 3;
  P.countBytes = rowBytes > 250 ? 2 : 1;
  P.decodedBytes = P.storedRowBytes;
  RotCopyStateT &st = RotCopyState;
  int planeSize = 0, planeStart = 0;
  if (family == kRotPlanar) {
    planeSize = rowBytes / 4;
    planeStart = components == 4 ? planeSize : 0;
    if (P.packed) P.decodedBytes = components * planeSize;
    if (P.width > planeSize) return kRotTooLong;
    P.needBytes = planeStart + 3 * planeSize;
  } else if (family == kRotPixel24) {
    P.needBytes = 3 * P.width;
  } else {
    P.needBytes = int((long(P.width) * bits + 7) / 8);
  }
  if (P.needBytes > P.decodedBytes) return kRotTooLong;
  P.planes = family == kRotPixel24 || family == kRotPlanar;
  P.outWords = bits == 16;
  P.outPixelSize = bits;
  st.planeSize = planeSize;
  st.planeStart = planeStart;
  SetTurnedShape(P.planes ? 32 : bits);
  return RunPlan(out, work, workSize);
}

void WordRunEncode(const uint8_t **srcp, uint8_t **dstp, int n) {
  struct Units {
    const uint8_t *s;
    uint8_t *d;
    bool Same(int a, int b) const { return s[2 * a] == s[2 * b] && s[2 * a + 1] == s[2 * b + 1]; }
    void Header(int h) { *d++ = uint8_t(h); }
    void Value(int i) {
      *d++ = s[2 * i];
      *d++ = s[2 * i + 1];
    }
  } units{*srcp, *dstp};
  RunEncode(units, n / 2);
  *srcp += n;
  *dstp = units.d;
}

// ---------------------------------------------------------------------------
// The tool.

namespace {

// Nodes of the tool's cleanup list entries.  The scratch file's node and the
// table's node stay listed after a successful call, for the next job.
struct ToolStateT {
  FileId job, raster, scratch;
  std::string scratchName;
  void *work;
  bool releaseRegistered;
};
ToolStateT Tool = {};

CleanupNodeT JobNode, RasterNode, ScratchNode, WorkNode, TableNode;

void CloseJob(CleanupNodeT *, int) {
  FileId id = Tool.job;
  Tool.job = 0;
  if (id) FileClose(id, kErrClose);
}

void CloseRaster(CleanupNodeT *, int) {
  FileId id = Tool.raster;
  Tool.raster = 0;
  if (id) FileClose(id, kErrClose);
}

// Deletes the scratch file by name first, so that a failing close still
// leaves no file behind.
void DeleteScratch(CleanupNodeT *, int) {
  FileId id = Tool.scratch;
  Tool.scratch = 0;
  if (!Tool.scratchName.empty()) ::unlink(Tool.scratchName.c_str());
  Tool.scratchName.clear();
  if (id) FileClose(id, kErrClose);
}

void FreeWork(CleanupNodeT *, int) {
  std::free(Tool.work);
  Tool.work = nullptr;
}

void FreeTable(CleanupNodeT *, int) { RotTableFree(); }

// After a cut cleanup run the file table is closed wholesale: what remains is
// deleting the scratch file and freeing the work memory.
void ReleaseAfterCut() {
  if (!Tool.scratchName.empty()) ::unlink(Tool.scratchName.c_str());
  Tool.scratchName.clear();
  Tool.job = Tool.raster = Tool.scratch = 0;
  std::free(Tool.work);
  Tool.work = nullptr;
}

void Push(CleanupNodeT &node, CleanupHandlerT handler) {
  node.handler = handler;
  CleanupList(kCleanupPush, &node);
}

// Takes a node off the list (listed or not) and calls its handler once.
void Release(CleanupNodeT &node) {
  CleanupList(kCleanupRemove, &node);
  if (node.handler) node.handler(&node, 0);
}

// The job file's name with the extension of its last path component
// replaced (or, without one, ext appended): the name never leaves the job
// file's folder.
std::string DerivedName(const char *job, const char *ext) {
  std::string s(job);
  const size_t slash = s.find_last_of('/');
  const size_t dot = s.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) s.erase(dot);
  return s + ext;
}

// True when name is the file open as id (also through another path or link).
bool SameFile(const std::string &name, FileId id) {
  if (!id || id > kFileIdMax) return false;
  struct stat a, b;
  if (::stat(name.c_str(), &a) != 0 || ::fstat(FileTable[id].fd, &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Work memory: -n KB, else 1 MB; a block below 64 KB gives way to a 64 KB
// local block when that is had.
int TakeWork(int umem) {
  long long size = umem < 0 ? -(long long)umem * 1024 : kDefaultWork;
  if (size > 0x7FFFFFFF) EngineRaise(kErrArena);
  void *block = std::malloc(size_t(std::max<long long>(size, 1)));
  if (!block) EngineRaise(kErrArena);
  if (size < kSmallWork) {
    int localSize = 0;
    void *local = LocalBlockGetMax(&localSize);
    if (local && localSize > size) {
      std::free(block);
      block = local;
      size = localSize;
    } else {
      LocalBlockFree(local);
    }
  }
  Tool.work = block;
  Push(WorkNode, FreeWork);
  return int(size);
}

}  // namespace

FileId RotFileId() { return Tool.scratch; }

void RotFileRelease() {
  ScratchNode.handler = DeleteScratch;
  Release(ScratchNode);
}

int multrot(int argc, char **argv) {
  int *ac = &argc;
  char ***av = &argv;
  if (!Tool.releaseRegistered) {
    EngineReleaseRegister(ReleaseAfterCut);
    Tool.releaseRegistered = true;
  }
  // A scratch file and table left by an earlier call that no job took.
  if (Tool.scratch || !Tool.scratchName.empty()) RotFileRelease();
  TableNode.handler = FreeTable;
  Release(TableNode);

  int umem = 0;
  char *jobName = nullptr, *rasterName = nullptr, *scratchName = nullptr;
  ArgInt(ac, av, "-umem", &umem);
  ArgString(ac, av, "-f", &jobName);
  ArgString(ac, av, "-rf", &rasterName);
  ArgString(ac, av, "-tf", &scratchName);
  if (!jobName || argc > 0) EngineRaise(kErrRotIndex);

  Tool.job = FileOpen(jobName, 0, 0);
  Push(JobNode, CloseJob);
  uint8_t head[PrimHeadBytes];
  if (FileRead(head, PrimHeadBytes, Tool.job) != PrimHeadBytes) EngineRaise(kErrRead);
  const uint32_t version = PrimHeadGet(head, PH_Version), calibration = PrimHeadGet(head, PH_KCF);
  const int32_t rotationBytes = int32_t(PrimHeadGet(head, PH_Rotation));
  const int32_t rasterLength = int32_t(PrimHeadGet(head, PH_Raster));
  const uint32_t blockLength = PrimHeadGet(head, PH_Prims);
  if (version < 4 || rotationBytes <= 0) {
    Release(JobNode);
    return 0;
  }

  // The table must lie in the file: a header cannot make the tool take more
  // memory than its file justifies.
  const int count = rotationBytes / kEntryBytes;
  const long long tableStart = (long long)PrimHeadBytes + calibration + blockLength;
  if (tableStart + (long long)count * kEntryBytes > FileLength(Tool.job)) EngineRaise(kErrRead);
  RotTableCreate(count);
  Push(TableNode, FreeTable);
  RotTableWidestSet(-1);

  long long rasterStart = 0;
  FileId source = Tool.job;
  if (rasterLength < 0) {
    const std::string name = rasterName ? std::string(rasterName) : DerivedName(jobName, ".RKL");
    Tool.raster = FileOpen(name.c_str(), 0, 0);
    Push(RasterNode, CloseRaster);
    source = Tool.raster;
  } else {
    rasterStart = tableStart + rotationBytes;
  }

  // The scratch file is created (truncated) here: never over the job file or
  // the raster file.
  const std::string scratch = scratchName ? std::string(scratchName) : DerivedName(jobName, ".TKL");
  if (SameFile(scratch, Tool.job) || SameFile(scratch, Tool.raster)) EngineRaise(kErrOpenRead);
  Tool.scratch = FileCreate(scratch.c_str(), 0, 0, kErrOpenRead);
  Tool.scratchName = scratch;
  Push(ScratchNode, DeleteScratch);

  const int workSize = TakeWork(umem);
  int widest = -1;
  for (int i = 0; i < count; ++i) {
    uint8_t entry[kEntryBytes];
    FileSeek(long(tableStart + (long long)i * kEntryBytes), Tool.job);
    if (FileRead(entry, kEntryBytes, Tool.job) != kEntryBytes) EngineRaise(kErrRead);
    uint16_t words[kEntryBytes / 2];
    for (int k = 0; k < kEntryBytes / 2; ++k) words[k] = uint16_t(entry[2 * k] << 8 | entry[2 * k + 1]);
    uint16_t *desc = words + 3;
    const long long offset = ((long long)desc[kRdOffsetHigh] << 16 | desc[kRdOffsetLow]) + rasterStart;
    if (offset > 0xFFFFFFFFLL) EngineRaise(kErrRead);
    desc[kRdOffsetHigh] = uint16_t(offset >> 16);
    desc[kRdOffsetLow] = uint16_t(offset);

    FileSeekEnd(0, Tool.scratch);
    const long position = FileTell(Tool.scratch);
    if (position < 0 || position > 0xFFFFFFFFL) EngineRaise(kErrTooComplex);
    uint16_t out[kRdWords];
    switch (RotateRaster(source, desc, words[0], Tool.scratch, out, Tool.work, workSize)) {
      case kRotOk: break;
      case kRotTooLong: EngineRaise(kErrRowTooLong);
      case kRotWriteFailed: EngineRaise(kErrWriteInput);
      case kRotReadFailed: EngineRaise(kErrRead);
      case kRotNoMemory: EngineRaise(kErrRotMemory);
      default: EngineRaise(kErrRotIndex);
    }
    RotTableSet(i, uint32_t(position));
    const int pixelBits = out[kRdPixelSize];
    widest = std::max(widest, (pixelBits + out[kRdRowBytes] * 8 - 1) / pixelBits);
    RotTableWidestSet(widest);
    PollPoint();
  }

  Release(WorkNode);
  if (Tool.raster) Release(RasterNode);
  Release(JobNode);
  return 0;
}
