#include "core/packbits.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

inline uint64_t Load64(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// High bit set in each byte of v that is zero.  Flags above the lowest true
// zero may be false (borrows), so only the lowest flag is used.
inline uint64_t ZeroBytes(uint64_t v) { return (v - kOnes) & ~v & kHighs; }

// Length of the run of bytes equal to p[0], at most limit (limit >= 1).
inline int RunLength(const uint8_t *p, int limit) {
  const uint64_t pattern = kOnes * p[0];
  int k = 1;
  // Most runs of a picture are short: one word tells.
  if (k + 8 <= limit) {
    const uint64_t diff = Load64(p + k) ^ pattern;
    if (diff) return k + __builtin_ctzll(diff) / 8;
    k += 8;
  }
  // Long runs (the empty stretches of a band) 32 bytes a step, one branch.
  while (k + 32 <= limit) {
    const uint64_t d0 = Load64(p + k) ^ pattern, d1 = Load64(p + k + 8) ^ pattern;
    const uint64_t d2 = Load64(p + k + 16) ^ pattern, d3 = Load64(p + k + 24) ^ pattern;
    if (d0 | d1 | d2 | d3) break;
    k += 32;
  }
  while (k + 8 <= limit) {
    uint64_t diff = Load64(p + k) ^ pattern;
    if (diff) return k + __builtin_ctzll(diff) / 8;
    k += 8;
  }
  while (k < limit && p[k] == p[0]) ++k;
  return k;
}

// Index, counted from p, of the first position j in [0, limit) at which three
// equal bytes begin (p[j] == p[j+1] == p[j+2]); limit when there is none.
// The caller guarantees that p[limit + 1] may be read.
inline int FindTriple(const uint8_t *p, int limit) {
  int j = 0;
#if defined(__SSE2__)
  // Sixteen candidate positions per step; the loads reach p[j + 17].
  while (j + 16 <= limit) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + j));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + j + 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + j + 2));
    const int hits = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(b, c)));
    if (hits) return j + __builtin_ctz(unsigned(hits));
    j += 16;
  }
#endif
  // Eight candidate positions per step; the loads reach p[j + 9].
  while (j + 8 <= limit) {
    uint64_t a = Load64(p + j), b = Load64(p + j + 1), c = Load64(p + j + 2);
    uint64_t hits = ZeroBytes((a ^ b) | (b ^ c));
    if (hits) return j + __builtin_ctzll(hits) / 8;
    j += 8;
  }
  for (; j < limit; ++j)
    if (p[j] == p[j + 1] && p[j + 1] == p[j + 2]) return j;
  return limit;
}

// Copies len (1-128) bytes without a call: literal packets are mostly short,
// and a library call for each would cost more than the copy.  Overlapping
// stores of 16, 8, 4 bytes cover any length exactly.
inline void CopyLiteral(uint8_t *d, const uint8_t *s, int len) {
  if (len >= 16) {
    int k = 0;
    for (; k + 16 < len; k += 16) std::memcpy(d + k, s + k, 16);
    std::memcpy(d + len - 16, s + len - 16, 16);
  } else if (len >= 8) {
    std::memcpy(d, s, 8);
    std::memcpy(d + len - 8, s + len - 8, 8);
  } else if (len >= 4) {
    std::memcpy(d, s, 4);
    std::memcpy(d + len - 4, s + len - 4, 4);
  } else {
    d[0] = s[0];
    d[len >> 1] = s[len >> 1];
    d[len - 1] = s[len - 1];
  }
}

}  // namespace

void PackBitsEncode(const uint8_t **srcp, uint8_t **dstp, int n) {
  const uint8_t *s = *srcp;
  uint8_t *d = *dstp;
  int i = 0;
  while (i < n) {
    const int left = n - i;
    if (left == 1) {  // a single last byte: 1-byte literal
      *d++ = 0;
      *d++ = s[i++];
      break;
    }
    if (s[i] == s[i + 1]) {
      // A pair or longer run at the start of a packet: repeat packets of 128,
      // then what is left over as a packet of its own (a repeat, or a 1-byte
      // literal for a single byte), never joined to the literal behind it.
      int run = RunLength(s + i, left);
      const uint8_t v = s[i];
      i += run;
      for (; run >= 128; run -= 128) {
        *d++ = static_cast<uint8_t>(1 - 128);
        *d++ = v;
      }
      if (run) {
        *d++ = static_cast<uint8_t>(run == 1 ? 0 : 1 - run);
        *d++ = v;
      }
      continue;
    }
    // Literal: ends before three equal bytes or at 128 bytes.  Pairs stay in.
    int cap = std::min(left, 128);
    int len;
    if (left < 3) {
      len = cap;  // two different last bytes
    } else {
      // Positions j with j + 2 < n can start a triple.
      int scan = std::min(cap, left - 2);
      len = FindTriple(s + i, scan);
      if (len == scan) len = cap;  // no triple inside the literal's reach
      if (len == 0) len = 1;       // cannot happen: s[i] != s[i+1]
    }
    *d++ = static_cast<uint8_t>(len - 1);
    CopyLiteral(d, s + i, len);
    d += len;
    i += len;
  }
  *srcp = s + n;
  *dstp = d;
}

void PackBitsEncodeJoined(const uint8_t **srcp, uint8_t **dstp, int n) {
  const uint8_t *s = *srcp;
  uint8_t *d = *dstp;
  uint8_t *const room = d + PackBitsMaxPacked(std::max(n, 0));
  int i = 0;
  while (i < n) {
    // Literal packets up to the next three equal bytes (or the end).
    int t = n;
    if (n - i >= 3) {
      const int limit = n - i - 2;
      const int j = s[i] == s[i + 1] && s[i] == s[i + 2] ? 0 : FindTriple(s + i, limit);
      if (j < limit) t = i + j;
    }
    for (int k = i; k < t;) {
      const int len = std::min(128, t - k);
      *d++ = static_cast<uint8_t>(len - 1);
      if (k + len + 15 <= n && d + len + 15 <= room) {
        // Whole 16-byte blocks: the bytes past the packet are written over
        // by the packets behind it, or lie in the room past the end.
        for (int b = 0; b < len; b += 16) std::memcpy(d + b, s + k + b, 16);
      } else {
        CopyLiteral(d, s + k, len);
      }
      d += len;
      k += len;
    }
    if (t >= n) break;
    // Runs of three or more, one after another as long as they come (a
    // picture widened by repeating its pixels is little else).  Where sixteen
    // more bytes lie ahead, one comparison gives the ends of all runs among
    // them, so that a run is not measured only once the run before it is.
    i = t;
    while (i < n) {
#if defined(__SSE2__)
      if (i + 17 <= n) {
        // Bit k: s[i + k] and s[i + k + 1] differ, for k = 0..15.
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + 1));
        unsigned ends = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))) & 0xFFFFu;
        if (!ends) {  // a run past the sixteen
          const int run = RunLength(s + i, n - i);
          d = PackBitsRunPackets(d, s[i], run);
          i += run;
          continue;
        }
        int start = 0;
        bool shortRun = false;
        do {
          const int k = __builtin_ctz(ends);
          ends &= ends - 1;
          if (k + 1 - start < 3) {
            shortRun = true;
            break;
          }
          d = PackBitsRunPackets(d, s[i + start], k + 1 - start);
          start = k + 1;
        } while (ends);
        i += start;
        if (shortRun) break;
        continue;  // the run at i goes on past the sixteen: measured from i
      }
#endif
      const int run = RunLength(s + i, n - i);
      if (run < 3) break;
      d = PackBitsRunPackets(d, s[i], run);
      i += run;
    }
  }
  *srcp = s + n;
  *dstp = d;
}

namespace {

// Repeats the Unit bytes at v count times into d, cut at end.
template <int Unit>
inline uint8_t *Repeat(uint8_t *d, uint8_t *end, const uint8_t *v, int count) {
  if (Unit == 1) {
    long len = std::min<long>(count, end - d);
    std::memset(d, *v, len);
    return d + len;
  }
  for (int k = 0; k < count && d < end; ++k) {
    *d++ = v[0];
    if (d < end) *d++ = v[1];
  }
  return d;
}

// The run decoders of both packings.  Unbounded: until the output is full.
// Bounded: also only while at least minLeft source bytes remain, so that a
// whole packet surely lies in the source.
template <int Unit, bool Bounded>
void RunDecode(const uint8_t **srcp, long srcLen, long minLeft, uint8_t **dstp, long dstLen) {
  const uint8_t *s = *srcp;
  uint8_t *d = *dstp;
  uint8_t *const end = d + std::max(dstLen, 0L);
  long left = std::max(srcLen, 0L);
  while (d < end && (!Bounded || left >= minLeft)) {
    const int h = static_cast<int8_t>(*s++);
    long used = 1;
    if (h >= 0) {
      const long bytes = static_cast<long>(h + 1) * Unit;
      const long len = std::min<long>(bytes, end - d);
      std::memcpy(d, s, len);
      d += len;
      s += bytes;
      used += bytes;
    } else if (h != -128) {
      d = Repeat<Unit>(d, end, s, 1 - h);
      s += Unit;
      used += Unit;
    }
    left -= used;
  }
  *srcp = s;
  *dstp = d;
}

}  // namespace

void PackBitsDecode(const uint8_t **srcp, uint8_t **dstp, int n) { RunDecode<1, false>(srcp, 0, 0, dstp, n); }

// A packet takes at most 129 source bytes (header and 128 literal bytes).
void PackBitsDecodeBounded(const uint8_t **srcp, int srcLen, uint8_t **dstp, int dstLen) {
  RunDecode<1, true>(srcp, srcLen, 129, dstp, dstLen);
}

void WordRunDecode(const uint8_t **srcp, uint8_t **dstp, int n) { RunDecode<2, false>(srcp, 0, 0, dstp, n); }

// A packet takes at most 257 source bytes; the bound is the packing's own 258.
void WordRunDecodeBounded(const uint8_t **srcp, int srcLen, uint8_t **dstp, int dstLen) {
  RunDecode<2, true>(srcp, srcLen, 258, dstp, dstLen);
}

namespace {

// One checked decoder for both packings: Unit is the size of a counted unit.
template <int Unit>
int DecodeChecked(const uint8_t *src, int srcLen, uint8_t *dst, int dstLen, int *used) {
  long si = 0, di = 0;
  const long sn = std::max(srcLen, 0), dn = std::max(dstLen, 0);
  while (si < sn && di < dn) {
    int h = static_cast<int8_t>(src[si]);
    if (h == -128) {
      ++si;
      continue;
    }
    if (h >= 0) {
      long bytes = static_cast<long>(h + 1) * Unit;
      if (si + 1 + bytes > sn) break;  // truncated packet: stop before it
      long len = std::min(bytes, dn - di);
      std::memcpy(dst + di, src + si + 1, len);
      di += len;
      si += 1 + bytes;
    } else {
      if (si + 1 + Unit > sn) break;
      const uint8_t *v = src + si + 1;
      long total = static_cast<long>(1 - h) * Unit;
      long len = std::min(total, dn - di);
      if (Unit == 1) {
        std::memset(dst + di, v[0], len);
      } else {
        for (long k = 0; k < len; ++k) dst[di + k] = v[k % Unit];
      }
      di += len;
      si += 1 + Unit;
    }
  }
  if (used) *used = static_cast<int>(si);
  return static_cast<int>(di);
}

// Lookup tables of the expanders: for each source byte the output bytes, first
// pixel first, packed into one word in memory order.
template <int Bits>
struct ExpandTable {
  static constexpr int kPerByte = 8 / Bits;
  uint8_t out[256][kPerByte];
  ExpandTable() {
    const int mask = (1 << Bits) - 1;
    for (int v = 0; v < 256; ++v)
      for (int k = 0; k < kPerByte; ++k) out[v][k] = (v >> (8 - Bits * (k + 1))) & mask;
  }
};

template <int Bits>
void Expand(const uint8_t *src, uint8_t *dst, int bytes) {
  static const ExpandTable<Bits> table;
  constexpr int per = ExpandTable<Bits>::kPerByte;
  for (int i = 0; i < bytes; ++i) std::memcpy(dst + i * per, table.out[src[i]], per);
}

}  // namespace

int PackBitsDecodeChecked(const uint8_t *src, int srcLen, uint8_t *dst, int dstLen, int *used) {
  return DecodeChecked<1>(src, srcLen, dst, dstLen, used);
}

int WordRunDecodeChecked(const uint8_t *src, int srcLen, uint8_t *dst, int dstLen, int *used) {
  return DecodeChecked<2>(src, srcLen, dst, dstLen, used);
}

void ExpandPixels1(const uint8_t *src, uint8_t *dst, int bytes) { Expand<1>(src, dst, bytes); }
void ExpandPixels2(const uint8_t *src, uint8_t *dst, int bytes) { Expand<2>(src, dst, bytes); }
void ExpandPixels4(const uint8_t *src, uint8_t *dst, int bytes) { Expand<4>(src, dst, bytes); }
