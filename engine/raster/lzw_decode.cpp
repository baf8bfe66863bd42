#include "raster/lzw_decode.h"

#include <algorithm>
#include <cstring>

#include "core/arena.h"
#include "core/host_interface.h"

namespace {

constexpr int kClear = 256;
constexpr int kEndOfInformation = 257;
constexpr int kFirstFree = 258;
constexpr int kNoCode = -1;

// The string table.  Besides the prefix code and the final byte of each
// string the decoder keeps its length and its first byte, so that a string
// is written back to front in one walk and the first byte of a new entry
// needs no walk at all.
// The fields of an entry lie together: a string walk reads prefix and
// suffix of each entry from one place.
struct LzwEntryT {
  uint16_t prefix;
  uint16_t length;
  uint8_t suffix;
  uint8_t first;
};
struct LzwTableT {
  LzwEntryT e[kLzwTableSize];
};

LzwTableT *LzwTable = nullptr;
uint8_t *LzwIn = nullptr;        // kLzwReadBytes of compressed input
const uint8_t *LzwInPos = nullptr;
const uint8_t *LzwInEnd = nullptr;
int64_t LzwStripLeft = 0;        // compressed bytes of the strip not yet read
FileId LzwFile = 0;
uint64_t LzwBits = 0;            // bit window, newest bits lowest
int LzwBitCount = 0;
int LzwWidth = 9;
int LzwNext = kFirstFree;
int LzwPrev = kNoCode;
int LzwEnded = 0;
// A string cut short by the end of the caller's space: its code and how many
// of its leading bytes were written.
int LzwPendCode = kNoCode;
int LzwPendDone = 0;

void LzwReset() {
  LzwWidth = 9;
  LzwNext = kFirstFree;
  LzwPrev = kNoCode;
}

// Reads the next block of the strip; 0 when the strip (or the file) is done.
int LzwRefill() {
  if (LzwStripLeft <= 0) return 0;
  int want = int(std::min<int64_t>(LzwStripLeft, kLzwReadBytes));
  int got = FileRead(LzwIn, want, LzwFile);
  if (got <= 0) {
    LzwStripLeft = 0;
    return 0;
  }
  // A short read means the file ends inside the strip.
  LzwStripLeft = got < want ? 0 : LzwStripLeft - got;
  LzwInPos = LzwIn;
  LzwInEnd = LzwIn + got;
  return 1;
}

// Writes bytes [from, to) of the string of `code` at dst.
void LzwWritePart(int code, int from, int to, uint8_t *dst) {
  const LzwTableT &t = *LzwTable;
  int c = code;
  for (int k = t.e[code].length; k > to; --k) c = t.e[c].prefix;
  uint8_t *p = dst + (to - from);
  for (int k = to; k > from; --k) {
    *--p = t.e[c].suffix;
    c = t.e[c].prefix;
  }
}

// Inside a cleanup run the raise returns: the strip then simply ends.
void LzwBadCode() {
  EngineRaise(kErrTIFFormat);
  LzwEnded = 1;
}

}  // namespace

void TIFLzwInit(char **ptr, int *len) {
  LzwTable = static_cast<LzwTableT *>(BlockSpaceGet(int(sizeof(LzwTableT)), ptr, len));
  LzwIn = static_cast<uint8_t *>(BlockSpaceGet(kLzwReadBytes, ptr, len));
  if (!LzwTable || !LzwIn) {
    EngineRaise(kErrArena);
    LzwTable = nullptr;
    return;
  }
  for (int i = 0; i < 256; ++i) {
    LzwTable->e[i].prefix = uint16_t(i);
    LzwTable->e[i].length = 1;
    LzwTable->e[i].suffix = uint8_t(i);
    LzwTable->e[i].first = uint8_t(i);
  }
}

void TIFLzwBegin(int64_t stripBytes, FileId file) {
  LzwFile = file;
  LzwStripLeft = stripBytes > 0 ? stripBytes : 0;
  LzwInPos = LzwInEnd = LzwIn;
  LzwBits = 0;
  LzwBitCount = 0;
  LzwEnded = 0;
  LzwPendCode = kNoCode;
  LzwPendDone = 0;
  LzwReset();
}

int TIFLzwFill(uint8_t *dst, int n, int *produced) {
  *produced = 0;
  if (!LzwTable || n <= 0) return n <= 0 ? 1 : 0;
  LzwTableT &t = *LzwTable;
  uint8_t *op = dst;
  uint8_t *const end = dst + n;

  if (LzwPendCode != kNoCode) {
    int total = t.e[LzwPendCode].length;
    int to = int(std::min<int64_t>(total, int64_t(LzwPendDone) + n));
    LzwWritePart(LzwPendCode, LzwPendDone, to, op);
    op += to - LzwPendDone;
    if (to == total) {
      LzwPendCode = kNoCode;
    } else {
      LzwPendDone = to;
    }
  }

  // The decoder's state lives in locals while the loop runs (the compiler
  // keeps them in registers) and goes back to the module state at the end.
  uint64_t bits = LzwBits;
  int count = LzwBitCount, width = LzwWidth, next = LzwNext, prev = LzwPrev;
  const uint8_t *ip = LzwInPos, *ie = LzwInEnd;
  while (op < end && !LzwEnded) {
    int code;
    if (count >= width) {
    } else if (ie - ip >= 2) {
      bits = (bits << 8) | *ip++;
      bits = (bits << 8) | *ip++;
      count += 16;
    } else {
      // The slow way near the end of the buffered bytes.
      while (count < width) {
        if (ip == ie) {
          LzwInPos = ip;
          if (!LzwRefill()) break;
          ip = LzwInPos;
          ie = LzwInEnd;
        }
        bits = (bits << 8) | *ip++;
        count += 8;
      }
      if (count < width) {
        LzwEnded = 1;
        break;
      }
    }
    count -= width;
    code = int(bits >> count) & ((1 << width) - 1);
    if (code == kEndOfInformation) {
      LzwEnded = 1;
      break;
    }
    if (code == kClear) {
      width = 9;
      next = kFirstFree;
      prev = kNoCode;
      continue;
    }
    if (prev == kNoCode) {
      // After Clear only a single byte can follow: no string exists yet.
      if (code >= kFirstFree) {
        LzwBadCode();
        break;
      }
      *op++ = uint8_t(code);
      prev = code;
      continue;
    }
    // A code may name the entry about to be made (the KwKwK case), never a
    // later one.
    if (code > next) {
      LzwBadCode();
      break;
    }
    if (next < kLzwTableSize) {
      int fb = code < next ? t.e[code].first : t.e[prev].first;
      t.e[next].prefix = uint16_t(prev);
      t.e[next].suffix = uint8_t(fb);
      t.e[next].first = t.e[prev].first;
      t.e[next].length = uint16_t(t.e[prev].length + 1);
      ++next;
      if (next == 511 || next == 1023 || next == 2047) ++width;
    } else if (code == next) {
      LzwBadCode();  // the table is full: no entry to be made
      break;
    }
    prev = code;
    if (code < 256) {
      *op++ = uint8_t(code);
      continue;
    }
    const int len = t.e[code].length;
    if (len <= end - op) {
      uint8_t *p = op + len;
      int c = code;
      while (c >= kFirstFree) {
        *--p = t.e[c].suffix;
        c = t.e[c].prefix;
      }
      *--p = uint8_t(c);
      op += len;
    } else {
      int room = int(end - op);
      LzwWritePart(code, 0, room, op);
      op += room;
      LzwPendCode = code;
      LzwPendDone = room;
    }
  }
  LzwBits = bits;
  LzwBitCount = count;
  LzwWidth = width;
  LzwNext = next;
  LzwPrev = prev;
  LzwInPos = ip;
  LzwInEnd = ie;
  *produced = int(op - dst);
  return op == end ? 1 : 0;
}
