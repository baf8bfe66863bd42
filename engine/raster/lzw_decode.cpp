#include "raster/lzw_decode.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/arena.h"
#include "core/host_interface.h"

namespace {

constexpr int kClear = 256;
constexpr int kEndOfInformation = 257;
constexpr int kFirstFree = 258;
constexpr int kNoCode = -1;

// The string table.  Each entry keeps its prefix code and final byte (the
// string is the prefix's string plus that byte), its length, and its first
// eight bytes as one word (the first byte lowest, zeros past the end), so
// that most strings go out as one word store and a new entry's word is the
// previous one's with one byte added.
//
// Longer strings need no walk either: every entry is the previous string
// plus one byte, and the previous string was written just before the byte
// that completes the entry, so each entry's string lies whole in the output
// that the strip has produced.  `at` is its place there, counted in bytes
// from the strip's start; while that place lies in the space of the current
// call the rest of the string is copied from it a word at a time.  Places in
// an earlier call's space (which the caller may have reused) fall back to
// the walk.
//
// Entry 256 (Clear) stands as the previous code of the first code after a
// Clear, with no bytes; the entry that code makes goes into slot 257, which
// no code reads (257 ends the strip), and leaves the next free code at 258.
// Slot 4096 takes the entries made once the table is full.
struct LzwEntryT {
  uint64_t head;
  int64_t at;
  uint16_t prefix;
  uint16_t length;
  uint8_t suffix;
};
struct LzwTableT {
  LzwEntryT e[kLzwTableSize + 1];
};
static_assert(std::endian::native == std::endian::little, "string words are stored first byte first");

// Where the decoding stands between codes.
//
// The bit window holds its `count` unread bits at the top (the next code
// in the highest bits).  Below them it may hold bits of bytes not yet
// counted as read; those are the stream's own next bits, so adding the same
// bytes again leaves them as they are.
struct LzwCursorT {
  const uint8_t *ip = nullptr;  // the next buffered compressed byte
  const uint8_t *ie = nullptr;  // the end of the buffered bytes
  uint64_t bits = 0;
  int count = 0;          // unread bits in the window
  int next = kClear + 1;  // the slot the next entry goes to
  int prev = kClear;      // the previous code
};
// The decoder's state, one record for the module.
struct LzwStateT {
  LzwTableT *table = nullptr;
  uint8_t *in = nullptr;  // kLzwReadBytes of compressed input
  int64_t stripLeft = 0;  // compressed bytes of the strip not yet read
  FileId file = 0;
  LzwCursorT cur;
  int64_t produced = 0;  // bytes of the strip written so far
  int ended = 0;
  // A string cut short by the end of the caller's space: its code and how
  // many of its leading bytes were written.
  int pendCode = kNoCode;
  int pendDone = 0;
};
LzwStateT Lzw;

// The code width follows from the next free code: 9 bits, one more from 511,
// 1023 and 2047 on (one code early), never more than 12.
int LzwWidthFor(int next) { return std::min(12, int(std::bit_width(unsigned(next + 1)))); }

// Reads the next block of the strip; 0 when the strip (or the file) is done.
int LzwRefill(LzwCursorT &c) {
  if (Lzw.stripLeft <= 0) return 0;
  int want = int(std::min<int64_t>(Lzw.stripLeft, kLzwReadBytes));
  int got = FileRead(Lzw.in, want, Lzw.file);
  if (got <= 0) {
    Lzw.stripLeft = 0;
    return 0;
  }
  // A short read means the file ends inside the strip.
  Lzw.stripLeft = got < want ? 0 : Lzw.stripLeft - got;
  c.ip = Lzw.in;
  c.ie = Lzw.in + got;
  return 1;
}

// Writes bytes [from, to) of the string of `code` at dst.
void LzwWritePart(int code, int from, int to, uint8_t *dst) {
  const LzwTableT &t = *Lzw.table;
  int c = code;
  for (int k = t.e[code].length; k > to; --k) c = t.e[c].prefix;
  uint8_t *p = dst + (to - from);
  for (int k = to; k > from; --k) {
    *--p = t.e[c].suffix;
    c = t.e[c].prefix;
  }
}

inline void LzwCopyWord(uint8_t *to, const uint8_t *from) {
  uint64_t w;
  std::memcpy(&w, from, 8);
  std::memcpy(to, &w, 8);
}

// Inside a cleanup run the raise returns: the strip then simply ends.
void LzwBadCode() {
  EngineRaiseOrReturn(kErrTIFFormat);
  Lzw.ended = 1;
}

// One call's decoding between the points where something needs a call or a
// new code width.
struct LzwRunT {
  LzwCursorT cur;
  uint8_t *op;
  uint8_t *end;
  uint8_t *dst;  // the call's space starts here, at output place `base`
  int64_t base;
  LzwEntryT *t;
  int stop;  // why the run ended
  int cut;   // the code whose string did not fit
};
enum LzwStopT { kStopSpace, kStopBytes, kStopWidth, kStopEnd, kStopBad, kStopCut };

// Decodes codes of W bits (the width is a constant, so that nothing is
// shifted by it at run time) until the width changes, the space is full,
// fewer than eight compressed bytes are buffered, or the strip ends.  It
// calls nothing, so that the compiler can keep its state in registers.
template <int W>
void LzwRun(LzwRunT &r) {
  uint64_t bits = r.cur.bits;
  int count = r.cur.count, next = r.cur.next, prev = r.cur.prev;
  const uint8_t *ip = r.cur.ip;
  const uint8_t *const ie = r.cur.ie;
  uint8_t *op = r.op;
  uint8_t *const end = r.end, *const dst = r.dst;
  const int64_t base = r.base;
  const int64_t bias = base - int64_t(reinterpret_cast<intptr_t>(dst));  // output place of op: op + bias
  LzwEntryT *const t = r.t;
  int stop = kStopSpace;
  while (op < end) {
    // The next free code decides the width of the code to come.
    if (W < 12 && ((next + 1) >> W)) {
      stop = kStopWidth;
      break;
    }
    if (count < W) {
      if (ie - ip < 8) {
        stop = kStopBytes;
        break;
      }
      // As many whole bytes as the window takes, in one big-endian load.
      uint64_t w;
      std::memcpy(&w, ip, 8);
      bits |= __builtin_bswap64(w) >> count;
      ip += (63 - count) >> 3;
      count |= 56;
    }
    const int code = int(bits >> (64 - W));
    bits <<= W;
    count -= W;

    // The new entry: the previous string plus the first byte of this code's
    // string.  A code may name that very entry (the KwKwK case: its first
    // byte is the previous string's), never a later one.
    const LzwEntryT &p = t[prev];
    uint8_t first;
    if (code < next && code != kClear && code != kEndOfInformation) {
      first = uint8_t(t[code].head);
    } else if (code == kEndOfInformation) {
      stop = kStopEnd;
      break;
    } else if (code == kClear) {
      next = kClear + 1;
      prev = kClear;
      stop = kStopWidth;
      break;
    } else if (code == next && prev != kClear) {
      first = uint8_t(p.head);
    } else {
      stop = kStopBad;  // a string code right after Clear, or beyond the next free one
      break;
    }
    // The previous string was written right before the output position
    // (where a call began with it, at a place of an earlier call).
    const int64_t at = int64_t(reinterpret_cast<intptr_t>(op)) + bias;
    const int plen = p.length;
    t[next] = LzwEntryT{plen < 8 ? p.head | uint64_t(first) << (8 * plen) : p.head, at - plen, uint16_t(prev),
                        uint16_t(plen + 1), first};
    next += next < kLzwTableSize;  // once the table is full, entries go to the spare slot
    prev = code;

    // The string's first eight bytes as one word; what the word writes past
    // the string is written over by what follows.  The rest of a longer
    // string comes a word at a time from where it lies in the output, all
    // but its last byte, which comes from the entry: what a word writes past
    // them is written over next, and what it reads past the source lies in
    // the same space.  The entry that this code made itself (its last byte
    // repeats its first) ends right at the output position, so every byte
    // read in time was written before.
    const LzwEntryT &e = t[code];
    const int len = e.length;
    if (len + 8 <= end - op) {
      std::memcpy(op, &e.head, 8);
      if (len > 8) {
        if (e.at >= base) {
          const uint8_t *src = dst + (e.at - base);
          for (int i = 8; i < len - 1; i += 8) LzwCopyWord(op + i, src + i);
          op[len - 1] = e.suffix;
        } else {
          // Written in an earlier call: back to front along the prefixes.
          uint8_t *q = op + len;
          int c = code;
          for (int k = len; k > 8; --k) {
            *--q = t[c].suffix;
            c = t[c].prefix;
          }
        }
      }
    } else if (len > end - op) {
      r.cut = code;
      stop = kStopCut;
      break;
    } else {
      // Near the end of the space: back to front along the prefixes.
      uint8_t *q = op + len;
      int c = code;
      while (c >= kFirstFree) {
        *--q = t[c].suffix;
        c = t[c].prefix;
      }
      *--q = uint8_t(c);
    }
    op += len;
  }
  r.cur = LzwCursorT{ip, ie, bits, count, next, prev};
  r.op = op;
  r.stop = stop;
}

}  // namespace

void TIFLzwInit(char **ptr, int *len) {
  // The window's blocks are aligned for 16-bit words only; the table's
  // words want 8 bytes.
  constexpr int kAlign = alignof(LzwTableT);
  void *room = BlockSpaceGet(int(sizeof(LzwTableT)) + kAlign - 1, ptr, len);
  Lzw.table =
      room ? reinterpret_cast<LzwTableT *>((reinterpret_cast<uintptr_t>(room) + kAlign - 1) & ~uintptr_t(kAlign - 1))
           : nullptr;
  Lzw.in = static_cast<uint8_t *>(BlockSpaceGet(kLzwReadBytes, ptr, len));
  if (!Lzw.table || !Lzw.in) {
    EngineRaiseOrReturn(kErrArena);
    Lzw.table = nullptr;
    return;
  }
  for (int i = 0; i < 256; ++i) Lzw.table->e[i] = LzwEntryT{uint64_t(i), -1, uint16_t(i), 1, uint8_t(i)};
  Lzw.table->e[kClear] = LzwEntryT{0, -1, kClear, 0, 0};
}

void TIFLzwBegin(int64_t stripBytes, FileId file) {
  Lzw.file = file;
  Lzw.stripLeft = stripBytes > 0 ? stripBytes : 0;
  Lzw.cur = LzwCursorT{Lzw.in, Lzw.in, 0, 0, kClear + 1, kClear};
  Lzw.ended = 0;
  Lzw.pendCode = kNoCode;
  Lzw.pendDone = 0;
  Lzw.produced = 0;
}

int TIFLzwFill(uint8_t *dst, int n, int *produced) {
  *produced = 0;
  if (!Lzw.table || n <= 0) return n <= 0 ? 1 : 0;
  LzwRunT r;
  r.t = Lzw.table->e;
  r.dst = r.op = dst;
  r.end = dst + n;
  r.base = Lzw.produced;  // places at or past it lie in this call's space
  r.cut = kNoCode;

  if (Lzw.pendCode != kNoCode) {
    int total = r.t[Lzw.pendCode].length;
    int to = int(std::min<int64_t>(total, int64_t(Lzw.pendDone) + n));
    LzwWritePart(Lzw.pendCode, Lzw.pendDone, to, r.op);
    r.op += to - Lzw.pendDone;
    if (to == total) {
      Lzw.pendCode = kNoCode;
    } else {
      Lzw.pendDone = to;
    }
  }

  r.cur = Lzw.cur;
  LzwCursorT &c = r.cur;
  while (r.op < r.end && !Lzw.ended) {
    const int width = LzwWidthFor(c.next);
    if (c.count < width && c.ie - c.ip < 8) {
      // Fewer than 8 bytes buffered: a byte at a time, reading on, until
      // the window is full or the strip is done.
      while (c.count <= 56) {
        if (c.ip == c.ie && !LzwRefill(c)) break;
        c.bits |= uint64_t(*c.ip++) << (56 - c.count);
        c.count += 8;
      }
      if (c.count < width) {
        Lzw.ended = 1;
        break;
      }
    }
    switch (width) {
      case 9: LzwRun<9>(r); break;
      case 10: LzwRun<10>(r); break;
      case 11: LzwRun<11>(r); break;
      default: LzwRun<12>(r); break;
    }
    if (r.stop == kStopEnd) {
      Lzw.ended = 1;
    } else if (r.stop == kStopBad) {
      LzwBadCode();
    } else if (r.stop == kStopCut) {
      // The string does not fit: as much as fits now, the rest at the next call.
      const int room = int(r.end - r.op);
      LzwWritePart(r.cut, 0, room, r.op);
      r.op += room;
      Lzw.pendCode = r.cut;
      Lzw.pendDone = room;
    }
  }
  Lzw.cur = c;
  Lzw.produced = r.base + (r.op - dst);
  *produced = int(r.op - dst);
  return r.op == r.end ? 1 : 0;
}
