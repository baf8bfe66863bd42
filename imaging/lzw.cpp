#include "lzw.h"

#include <algorithm>
#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "string words are stored first byte first");

namespace {

inline void CopyWord(uint8_t *to, const uint8_t *from) {
  uint64_t w;
  std::memcpy(&w, from, 8);
  std::memcpy(to, &w, 8);
}

// The code width follows from the next free code: 9 bits, one more from 511,
// 1023 and 2047 on (one code early), never more than 12.
int WidthFor(int next) { return std::min(12, int(std::bit_width(unsigned(next + 1)))); }

}  // namespace

struct CLZW::Run {
  const uint8_t *ip, *ie;  // compressed bytes not yet taken into the window
  uint64_t bits;
  int count;
  int next, prev;
  uint8_t *op, *end;
  uint8_t *dst;  // the call's space starts here, at strip place `base`
  int64_t base;
  int stop;
  int cut;  // the code whose string did not fit
};

CLZW::CLZW() {
  for (int c = 0; c < 256; ++c) m_table[c] = Entry{uint64_t(c), -1, uint16_t(c), 1, uint8_t(c)};
  m_table[kClear] = Entry{0, -1, kClear, 0, 0};
  for (int c = kClear + 1; c <= kTableSize; ++c) m_table[c] = Entry{0, -1, 0, 0, 0};
  LZWStrip(0);
}

CLZW::~CLZW() = default;

void CLZW::LZWStrip(uint32_t bytes) {
  m_next = kClear + 1;
  m_prev = kClear;
  m_pendCode = -1;
  m_pendDone = 0;
  m_bits = 0;
  m_bitCount = 0;
  m_left = bytes;
  m_ended = false;
  m_failed = false;
  m_written = 0;
  m_produced = 0;
}

void CLZW::WritePart(int code, int from, int to, uint8_t *dst) const {
  int c = code;
  for (int k = m_table[code].length; k > to; --k) c = m_table[c].prefix;
  uint8_t *p = dst + (to - from);
  for (int k = to; k > from; --k) {
    *--p = m_table[c].suffix;
    c = m_table[c].prefix;
  }
}

// Decodes codes of W bits (a constant, so that nothing is shifted by a
// variable) until the width changes, the space is full, fewer than eight
// compressed bytes are left, or the strip ends.  It calls nothing, so that
// the compiler can keep its state in registers.
template <int W>
void CLZW::DecodeRun(Run &r) {
  uint64_t bits = r.bits;
  int count = r.count, next = r.next, prev = r.prev;
  const uint8_t *ip = r.ip;
  const uint8_t *const ie = r.ie;
  uint8_t *op = r.op;
  uint8_t *const end = r.end, *const dst = r.dst;
  const int64_t bias = r.base - int64_t(reinterpret_cast<intptr_t>(dst));  // strip place of op: op + bias
  Entry *const t = m_table;
  int stop = kStopSpace;
  while (op < end) {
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
    // byte is the previous string's), never a later one; right after a
    // clear only a single byte.
    const Entry &p = t[prev];
    uint8_t first;
    if (code < next && code != kClear && code != kEoi) {
      first = uint8_t(t[code].head);
    } else if (code == kEoi) {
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
      stop = kStopBad;
      break;
    }
    // The previous string ends right before the output position.
    const int64_t at = int64_t(reinterpret_cast<intptr_t>(op)) + bias;
    const int plen = p.length;
    t[next] = Entry{plen < 8 ? p.head | uint64_t(first) << (8 * plen) : p.head, at - plen, uint16_t(prev),
                    uint16_t(plen + 1), first};
    next += next < kTableSize;  // once the table is full, entries go to the spare slot
    prev = code;

    // The string's first eight bytes as one word; what the word writes past
    // the string is written over by what follows.  The rest of a longer
    // string comes a word at a time from where it lies in this call's
    // space, all but its last byte, which comes from the entry: the bytes
    // kept were all written before this code (the entry this code made
    // itself ends right at the output position), and every word read or
    // written lies inside the space.
    const Entry &e = t[code];
    const int len = e.length;
    if (len + 8 <= end - op) {
      std::memcpy(op, &e.head, 8);
      if (len > 8) {
        if (e.at >= r.base) {
          const uint8_t *src = dst + (e.at - r.base);
          for (int i = 8; i < len - 1; i += 8) CopyWord(op + i, src + i);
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
  r.ip = ip;
  r.bits = bits;
  r.count = count;
  r.next = next;
  r.prev = prev;
  r.op = op;
  r.stop = stop;
}

int CLZW::LZWFill(uint8_t *dst, int n, uint8_t **src) {
  m_written = 0;
  if (m_failed) return kError;
  Run r;
  r.dst = r.op = dst;
  r.end = dst + std::max(n, 0);
  r.base = m_produced;  // places at or past it lie in this call's space
  r.cut = -1;
  // The rest of a string that did not fit last time.
  if (m_pendCode >= 0 && r.op < r.end) {
    const int total = m_table[m_pendCode].length;
    const int to = int(std::min<int64_t>(total, int64_t(m_pendDone) + (r.end - r.op)));
    WritePart(m_pendCode, m_pendDone, to, r.op);
    r.op += to - m_pendDone;
    if (to == total)
      m_pendCode = -1;
    else
      m_pendDone = to;
  }
  r.ip = *src;
  r.ie = r.ip + m_left;
  r.bits = m_bits;
  r.count = m_bitCount;
  r.next = m_next;
  r.prev = m_prev;
  int result = kFilled;
  while (r.op < r.end) {
    if (m_ended) {
      result = kEndOfInformation;
      break;
    }
    const int width = WidthFor(r.next);
    if (r.count < width && r.ie - r.ip < 8) {
      // Near the strip's end a byte at a time; a code that would need bytes
      // past the end is a fault.
      while (r.count <= 56 && r.ip < r.ie) {
        r.bits |= uint64_t(*r.ip++) << (56 - r.count);
        r.count += 8;
      }
      if (r.count < width) {
        m_failed = true;
        result = kError;
        r.count = 0;  // every byte of the strip is used up
        break;
      }
    }
    switch (width) {
      case 9: DecodeRun<9>(r); break;
      case 10: DecodeRun<10>(r); break;
      case 11: DecodeRun<11>(r); break;
      default: DecodeRun<12>(r); break;
    }
    if (r.stop == kStopEnd) {
      m_ended = true;
    } else if (r.stop == kStopBad) {
      m_failed = true;
      result = kError;
      break;
    } else if (r.stop == kStopCut) {
      // As much as fits now, the rest at the next call.
      const int room = int(r.end - r.op);
      WritePart(r.cut, 0, room, r.op);
      r.op += room;
      m_pendCode = r.cut;
      m_pendDone = room;
    }
  }
  // Whole bytes still in the window go back to the input, so that the
  // pointer handed back and BytesLeft() count the bytes codes have used.
  const int unused = r.count >> 3;
  r.ip -= unused;
  r.count &= 7;
  m_left = uint32_t(r.ie - r.ip);
  m_bits = r.bits;
  m_bitCount = r.count;
  m_next = r.next;
  m_prev = r.prev;
  m_written = int(r.op - dst);
  m_produced += m_written;
  *src = const_cast<uint8_t *>(r.ip);
  return result;
}
