#include "raster/pixel_convert.h"

#include <algorithm>
#include <cstring>

#include "core/packbits.h"

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

CVSplitStateT CVSplit = {0, 0, 0, 0};
const uint8_t *CVSrcEnd = nullptr;
int CVLineStatus = kCVLineOk;
uint8_t *CVScratch = nullptr;
int CVScratchSize = 0;

void CVSplitClear() { CVSplit = {0, 0, 0, 0}; }

namespace {

inline int Channel(int colour) { return colour < 1 ? 1 : colour > 3 ? 3 : colour; }

// ---------------------------------------------------------------------------
// Palette converters: one loop, a reader of entry i for the channel.

template <class Read>
void FillTable(uint16_t *table, int count, Read read) {
  for (int i = 0; i < count; ++i) table[i] = read(i);
}

// ---------------------------------------------------------------------------
// Pixel pickers of the uncompressed and Targa layouts: the stored bytes of a
// pixel and the byte (or 5-bit field) of the channel.

struct PickByte {
  static constexpr int kBytes = 1;
  static int Param(int) { return 0; }
  static uint8_t Get(const uint8_t *p, int) { return p[0]; }
};
struct PickTga16 {  // little-endian 5-5-5: red bits 10-14, green 5-9, blue 0-4
  static constexpr int kBytes = 2;
  static int Param(int c) { return (3 - Channel(c)) * 5; }
  static uint8_t Get(const uint8_t *p, int shift) { return uint8_t(((p[0] | p[1] << 8) >> shift) & 31); }
};
template <int B>
struct PickBgr {  // blue, green, red (alpha)
  static constexpr int kBytes = B;
  static int Param(int c) { return 3 - Channel(c); }
  static uint8_t Get(const uint8_t *p, int at) { return p[at]; }
};
template <int B>
struct PickRgb {  // red, green, blue (extra)
  static constexpr int kBytes = B;
  static int Param(int c) { return Channel(c) - 1; }
  static uint8_t Get(const uint8_t *p, int at) { return p[at]; }
};

#if defined(__x86_64__)
// Every third byte of src into dst, sixteen at a time by byte shuffles (the
// compiler's own vector code for the stride does a byte at a time); answers
// how many were done: whole steps of 16 whose 48 bytes lie within the 3 * n
// bytes from src (which may start one or two bytes into a pixel).
__attribute__((target("ssse3"))) int PickEveryThird(const uint8_t *src, uint8_t *dst, int n) {
  // Byte k of the result is byte 3k of the 48, which lies in vector 3k / 16.
  alignas(16) uint8_t order[3][16];
  for (int v = 0; v < 3; ++v)
    for (int k = 0; k < 16; ++k) {
      const int at = 3 * k - 16 * v;
      order[v][k] = at >= 0 && at < 16 ? uint8_t(at) : 0x80;
    }
  const __m128i m0 = _mm_load_si128(reinterpret_cast<const __m128i *>(order[0]));
  const __m128i m1 = _mm_load_si128(reinterpret_cast<const __m128i *>(order[1]));
  const __m128i m2 = _mm_load_si128(reinterpret_cast<const __m128i *>(order[2]));
  int x = 0;
  // The last step's 48 bytes end at src + 3x + 48 <= src + 3n - 2 (the last
  // pixel's trailing bytes are not ours when src starts inside a pixel).
  for (; 3 * int64_t(x) + 50 <= 3 * int64_t(n); x += 16) {
    const uint8_t *p = src + 3 * size_t(x);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32));
    const __m128i r =
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m0), _mm_shuffle_epi8(b, m1)), _mm_shuffle_epi8(c, m2));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + x), r);
  }
  return x;
}
#endif

// Channel values are gathered in chunks of 32 * 127 bytes and packed chunk
// by chunk: whole multiples of 127 keep the packed size within the bound of
// one packing of the whole line.
constexpr int kChunk = 127 * 32;

template <class Fill>
void PackChunks(uint8_t **out, int width, Fill fill) {
  uint8_t chunk[kChunk];
  uint8_t *o = *out;
  for (int done = 0; done < width;) {
    const int n = std::min(kChunk, width - done);
    fill(chunk, done, n);
    const uint8_t *c = chunk;
    PackBitsEncode(&c, &o, n);
    done += n;
  }
  *out = o;
}

template <class P>
void Plain(uint8_t **src, uint8_t **out, int width, int colour) {
  const uint8_t *s = *src;
  const int param = P::Param(colour);
  PackChunks(out, width, [&](uint8_t *chunk, int first, int n) {
    const uint8_t *p = s + size_t(first) * P::kBytes;
    for (int i = 0; i < n; ++i, p += P::kBytes) chunk[i] = P::Get(p, param);
  });
  *src += size_t(std::max(width, 0)) * P::kBytes;
}

// Sub-byte pixels, first in the top bits.
template <int Bits>
void SubByte(uint8_t **src, uint8_t **out, int width, int) {
  const uint8_t *s = *src;
  constexpr int kPerByte = 8 / Bits;
  constexpr int kMask = (1 << Bits) - 1;
  PackChunks(out, width, [&](uint8_t *chunk, int first, int n) {
    for (int i = 0; i < n; ++i) {
      const int x = first + i;
      const int shift = 8 - Bits * (x % kPerByte + 1);
      chunk[i] = uint8_t(s[x / kPerByte] >> shift & kMask);
    }
  });
  *src += (size_t(std::max(width, 0)) * Bits + 7) / 8;
}

// Horizontal differences undone in place (a running sum per byte of the
// pixel, modulo 256), after which the plain member packs the line.
template <int B>
void Undifference(uint8_t *s, int width) {
  for (int x = 1; x < width; ++x)
    for (int k = 0; k < B; ++k) s[x * B + k] = uint8_t(s[x * B + k] + s[(x - 1) * B + k]);
}

// Ends a line: what the input did not hold comes out as zeros.
void PadLine(CVPackOut &po, int width, int status) {
  if (po.pixels < width) {
    po.Rep(0, width - po.pixels);
    if (CVLineStatus == kCVLineOk) CVLineStatus = status;
  }
}

inline bool Short(const uint8_t *s, int need) { return CVSrcEnd && CVSrcEnd - s < need; }

// Targa run-length packets: header h, bit 7 set a run of (h & 127) + 1 copies
// of one pixel, clear that many literal pixels.  A packet that runs past the
// line's end is finished at the next line (CVSplit).
template <class P>
void TgaRle(uint8_t **src, uint8_t **out, int width, int colour) {
  const uint8_t *s = *src;
  const int param = P::Param(colour);
  CVPackOut po{*out};
  CVLineStatus = kCVLineOk;
  CVSplitStateT &st = CVSplit;
  while (po.pixels < width) {
    if (!st.pending) {
      if (Short(s, 1)) break;
      const uint8_t h = *s++;
      st.count = (h & 127) + 1;
      st.run = h & 0x80 ? 1 : 0;
      if (st.run) {
        if (Short(s, P::kBytes)) break;
        st.value = P::Get(s, param);
        s += P::kBytes;
      }
      st.pending = 1;
    }
    const int take = std::min(st.count, width - po.pixels);
    if (st.run) {
      po.Rep(st.value, take);
      st.count -= take;
    } else {
      int k = 0;
      for (; k < take && !Short(s, P::kBytes); ++k, s += P::kBytes) po.Lit(P::Get(s, param));
      st.count -= k;
      if (k < take) {
        st.pending = 0;
        break;
      }
    }
    if (st.count == 0) st.pending = 0;
  }
  PadLine(po, width, kCVLineShortInput);
  *src = const_cast<uint8_t *>(s);
  *out = po.o;
}

// PackBits rows of P-byte pixels (P = 1, 3, 4): channel byte `at` of each
// pixel.  The walk keeps the byte position in the row, so that a packet may
// begin anywhere inside a pixel: a repeat packet gives as many copies as it
// holds bytes of the channel, and a literal packet only its bytes of the
// channel (none: nothing at all).
template <int P>
void PackRow(uint8_t **src, uint8_t **out, int width, int colour) {
  int at = P == 1 ? 0 : Channel(colour) - 1;
  const int64_t limit = int64_t(std::max(width, 0)) * P;
  const uint8_t *s = *src;
  CVPackOut po{*out};
  CVLineStatus = kCVLineOk;
  int64_t pos = 0;
  // Positions j in [0, b) with j % P == at.
  auto below = [at](int64_t b) -> int64_t { return b > at ? (b - at - 1) / P + 1 : 0; };
  while (pos < limit) {
    if (Short(s, 1)) break;
    const int h = int8_t(*s++);
    if (h == -128) continue;
    if (h >= 0) {
      const int n = h + 1;
      int k = 0;
      for (; k < n && !Short(s, 1); ++k, ++pos) {
        const uint8_t b = *s++;
        if (pos >= limit) {
          CVLineStatus = kCVLineOverrun;
        } else if (P == 1 || pos % P == at) {
          po.Lit(b);
        }
      }
      if (k < n) break;
    } else {
      if (Short(s, 1)) break;
      const uint8_t b = *s++;
      int64_t n = 1 - h;
      if (pos + n > limit) {
        CVLineStatus = kCVLineOverrun;
        n = limit - pos;
      }
      po.Rep(b, int(below(pos + n) - below(pos)));
      pos += 1 - h;
    }
  }
  PadLine(po, width, kCVLineShortInput);
  *src = const_cast<uint8_t *>(s);
  *out = po.o;
}

}  // namespace

// ---------------------------------------------------------------------------

void CVMap16(const uint8_t *src, uint16_t *table, int count, int colour) {
  const int shift = PickTga16::Param(colour);
  FillTable(table, count, [&](int i) { return Expand5(PickTga16::Get(src + 2 * i, shift)); });
}
void CVMap24(const uint8_t *src, uint16_t *table, int count, int colour) {
  const int at = 3 - Channel(colour);
  FillTable(table, count, [&](int i) { return Expand8(src[3 * i + at]); });
}
void CVMap32(const uint8_t *src, uint16_t *table, int count, int colour) {
  const int at = 3 - Channel(colour);
  FillTable(table, count, [&](int i) { return Expand8(src[4 * i + at]); });
}
void CVPlanar8(const uint8_t *src, uint16_t *table, int count, int colour) {
  const uint8_t *plane = src + size_t(Channel(colour) - 1) * count;
  FillTable(table, count, [&](int i) { return Expand8(plane[i]); });
}
void CVPlanar16LE(const uint8_t *src, uint16_t *table, int count, int colour) {
  const uint8_t *plane = src + size_t(Channel(colour) - 1) * count * 2;
  FillTable(table, count, [&](int i) { return uint16_t(plane[2 * i] | plane[2 * i + 1] << 8); });
}
void CVPlanar16BE(const uint8_t *src, uint16_t *table, int count, int colour) {
  const uint8_t *plane = src + size_t(Channel(colour) - 1) * count * 2;
  FillTable(table, count, [&](int i) { return uint16_t(plane[2 * i] << 8 | plane[2 * i + 1]); });
}
// A ramp of one entry has no step: its only entry is 0.
void CVRamp(const uint8_t *, uint16_t *table, int count, int) {
  const int step = count > 1 ? 65535 / (count - 1) : 0;
  FillTable(table, count, [&](int i) { return uint16_t(i * step); });
}
void CVRampInverse(const uint8_t *, uint16_t *table, int count, int) {
  const int step = count > 1 ? 65535 / (count - 1) : 0;
  FillTable(table, count, [&](int i) { return uint16_t(~(i * step)); });
}

void CVBits1(uint8_t **src, uint8_t **out, int width, int colour) { SubByte<1>(src, out, width, colour); }
void CVBits4(uint8_t **src, uint8_t **out, int width, int colour) { SubByte<4>(src, out, width, colour); }
void CVBytes8(uint8_t **src, uint8_t **out, int width, int) {
  const uint8_t *s = *src;
  PackBitsEncode(&s, out, std::max(width, 0));
  *src = const_cast<uint8_t *>(s);
}
void CVBytes8Diff(uint8_t **src, uint8_t **out, int width, int colour) {
  Undifference<1>(*src, width);
  CVBytes8(src, out, width, colour);
}
void CVTga16(uint8_t **src, uint8_t **out, int width, int colour) { Plain<PickTga16>(src, out, width, colour); }
void CVTga24(uint8_t **src, uint8_t **out, int width, int colour) { Plain<PickBgr<3>>(src, out, width, colour); }
void CVTga32(uint8_t **src, uint8_t **out, int width, int colour) { Plain<PickBgr<4>>(src, out, width, colour); }
void CVPickTga24(const uint8_t *src, uint8_t *dst, int width, int colour) {
  const int at = PickBgr<3>::Param(colour);
  int x = 0;
#if defined(__x86_64__)
  static const bool shuffles = __builtin_cpu_supports("ssse3");
  if (shuffles) x = PickEveryThird(src + at, dst, width);
#endif
  for (; x < width; ++x) dst[x] = src[3 * size_t(x) + size_t(at)];
}
void CVRgb24(uint8_t **src, uint8_t **out, int width, int colour) { Plain<PickRgb<3>>(src, out, width, colour); }
void CVRgb24Diff(uint8_t **src, uint8_t **out, int width, int colour) {
  Undifference<3>(*src, width);
  CVRgb24(src, out, width, colour);
}
void CVRgb32(uint8_t **src, uint8_t **out, int width, int colour) { Plain<PickRgb<4>>(src, out, width, colour); }
void CVRgb32Diff(uint8_t **src, uint8_t **out, int width, int colour) {
  Undifference<4>(*src, width);
  CVRgb32(src, out, width, colour);
}
void CVTgaRle8(uint8_t **src, uint8_t **out, int width, int colour) { TgaRle<PickByte>(src, out, width, colour); }
void CVTgaRle16(uint8_t **src, uint8_t **out, int width, int colour) { TgaRle<PickTga16>(src, out, width, colour); }
void CVTgaRle24(uint8_t **src, uint8_t **out, int width, int colour) { TgaRle<PickBgr<3>>(src, out, width, colour); }
void CVTgaRle32(uint8_t **src, uint8_t **out, int width, int colour) { TgaRle<PickBgr<4>>(src, out, width, colour); }
void CVPackBits8(uint8_t **src, uint8_t **out, int width, int colour) { PackRow<1>(src, out, width, colour); }
void CVPackBits24(uint8_t **src, uint8_t **out, int width, int colour) { PackRow<3>(src, out, width, colour); }
void CVPackBits32(uint8_t **src, uint8_t **out, int width, int colour) { PackRow<4>(src, out, width, colour); }

// The row is decoded into the scratch buffer first, then its bits expanded.
void CVPackBits1(uint8_t **src, uint8_t **out, int width, int colour) {
  const int bytes = (std::max(width, 0) + 7) / 8;
  CVLineStatus = kCVLineOk;
  if (!CVScratch || CVScratchSize < bytes) {
    // No room to decode into: the line is blank (an internal sizing fault).
    CVPackOut po{*out};
    PadLine(po, width, kCVLineShortInput);
    *out = po.o;
    return;
  }
  const int avail = CVSrcEnd ? int(std::min<int64_t>(CVSrcEnd - *src, INT32_MAX)) : INT32_MAX;
  int used = 0;
  const int got = PackBitsDecodeChecked(*src, avail, CVScratch, bytes, &used);
  if (got < bytes) {
    std::memset(CVScratch + got, 0, size_t(bytes - got));
    CVLineStatus = kCVLineShortInput;
  }
  *src += used;
  uint8_t *s = CVScratch;
  const int status = CVLineStatus;
  CVBits1(&s, out, width, colour);
  CVLineStatus = status;
}

// Nibbles of 4-bit pixels: a repeat packet of a byte whose two nibbles are
// equal is a run of twice its count, otherwise alternating literal values.
void CVPackBits4(uint8_t **src, uint8_t **out, int width, int) {
  const uint8_t *s = *src;
  CVPackOut po{*out};
  CVLineStatus = kCVLineOk;
  auto pixel = [&](uint8_t v) {
    if (po.pixels < width)
      po.Lit(v);
    else
      CVLineStatus = kCVLineOverrun;
  };
  while (po.pixels < width) {
    if (Short(s, 1)) break;
    const int h = int8_t(*s++);
    if (h == -128) continue;
    if (h >= 0) {
      int k = 0;
      for (; k <= h && !Short(s, 1); ++k) {
        const uint8_t b = *s++;
        pixel(b >> 4);
        pixel(b & 15);
      }
      if (k <= h) break;
    } else {
      if (Short(s, 1)) break;
      const uint8_t b = *s++;
      const int n = 1 - h;
      if ((b >> 4) == (b & 15)) {
        const int take = std::min(2 * n, width - po.pixels);
        if (take < 2 * n) CVLineStatus = kCVLineOverrun;
        po.Rep(b & 15, take);
      } else {
        for (int k = 0; k < n; ++k) {
          pixel(b >> 4);
          pixel(b & 15);
        }
      }
    }
  }
  PadLine(po, width, kCVLineShortInput);
  *src = const_cast<uint8_t *>(s);
  *out = po.o;
}
