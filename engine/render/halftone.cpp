// Halftone and dither converters (see the header).  The screen forms are one
// template over inversion and group reuse; bits are gathered eight at a time
// into a byte.
#include "render/halftone.h"

#include <cstring>

#include "core/host_interface.h"

namespace {

// Borrowed, not copied: the block set here must outlive its use, and lines converted one after
// another share its position. While null, thresholds read as 0, so no bit is set before inversion.
HalftoneScreenT *gScreen = nullptr;

constexpr uint8_t kIdentity[256] = {
#define R4(b) b, b + 1, b + 2, b + 3
#define R16(b) R4(b), R4(b + 4), R4(b + 8), R4(b + 12)
#define R64(b) R16(b), R16(b + 16), R16(b + 32), R16(b + 48)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R16
#undef R4
};

// Bit i moves to bit 7 - i, so 0x06 becomes 0x60.
constexpr uint8_t Reverse(int v) {
  int r = 0;
  for (int i = 0; i < 8; ++i) r |= ((v >> i) & 1) << (7 - i);
  return (uint8_t)r;
}

// Bit 8 of the 16-bit difference v - t: 1 when v < t (both 0..255).
inline int Below(int v, int t) { return (uint16_t)(v - t) >> 8 & 1; }

// One group of up to eight pixels against eight thresholds, MSB first; the
// bits of missing pixels are 0.
inline uint8_t Group(const uint8_t *src, int count, const uint8_t *table, const uint8_t *t) {
  uint8_t b = 0;
  // With thresholds of 128, the values 100, 200, 50 set bits 7 and 5, giving 0xA0.
  for (int j = 0; j < count; ++j) b = (uint8_t)(b | Below(table[src[j]], t[j]) << (7 - j));
  return b;
}

template <bool Invert, bool Reuse>
void Screen(const uint8_t *src, uint8_t *dst, int n, const uint8_t *table) {
  if (!table) table = kIdentity;
  uint8_t prevSrc[8] = {}, prevT[8] = {}, prevByte = 0;
  bool havePrev = false;
  for (int x = 0; x < n; x += 8) {
    const int count = n - x < 8 ? n - x : 8;
    uint8_t t[8] = {};
    // Only the high byte counts, so rows differing just in their fractions give equal thresholds
    // and can still match for reuse.
    for (int j = 0; j < 8; ++j) t[j] = gScreen ? (uint8_t)(gScreen->row[j] >> 8) : 0;
    uint8_t b;
    // The count test comes before the memcmp, which would otherwise read past the end of src on a
    // partial group.
    if (Reuse && havePrev && count == 8 && std::memcmp(prevSrc, src + x, 8) == 0 && std::memcmp(prevT, t, 8) == 0) {
      b = prevByte;
    } else {
      b = Group(src + x, count, table, t);
      if (Invert) b = (uint8_t)~b;
      if (Reuse && count == 8) {
        std::memcpy(prevSrc, src + x, 8);
        std::memcpy(prevT, t, 8);
        prevByte = b;
        havePrev = true;
      }
    }
    dst[x / 8] = b;
    // A partial group steps the screen too: a line of 10 pixels advances it twice, and the next
    // line starts from there.
    HalftoneScreenStep();
  }
}

template <bool Invert>
void Diffuse(const uint8_t *src, uint8_t *dst, int n, int16_t *errors, const uint8_t *table) {
  if (!table) table = kIdentity;
  int eLeft = 0, aboveLeft = 0;
  uint8_t b = 0;
  for (int x = 0; x < n; ++x) {
    const int above = errors[x];
    // The weights add up to 8/8. With above 40, eLeft -20, aboveLeft 8 and value 100: (60 + 16) >>
    // 3 is 9, v is 109, the bit is 0 and 109 is carried. Starting from zeros, errors stay within
    // -127..127, so they fit int16_t.
    int v = ((3 * (above + eLeft) + 2 * aboveLeft) >> 3) + table[src[x]];
    const int bit = v > 127;
    if (bit) v -= 255;
    aboveLeft = above;  // the old row's value, before it is overwritten
    errors[x] = (int16_t)v;
    eLeft = v;
    b = (uint8_t)(b | bit << (7 - (x & 7)));
    // The second test flushes a partial last byte; its unused low bits become 1 when inverted.
    if ((x & 7) == 7 || x == n - 1) {
      dst[x / 8] = Invert ? (uint8_t)~b : b;
      b = 0;
    }
  }
}

// K only makes four separate functions; the behaviour is the same.
template <int K>
void Reserved() {
  EngineRaise(kErrHalftoneReserved);
}

}  // namespace

const uint8_t BitReverseTable[256] = {
#define R4(b) Reverse(b), Reverse(b + 1), Reverse(b + 2), Reverse(b + 3)
#define R16(b) R4(b), R4(b + 4), R4(b + 8), R4(b + 12)
#define R64(b) R16(b), R16(b + 16), R16(b + 32), R16(b + 48)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R16
#undef R4
};

void HalftoneScreenSet(HalftoneScreenT *state) { gScreen = state; }

const uint16_t *HalftoneScreenStep() {
  if (!gScreen) return nullptr;
  // The sum wraps at 16 bits: 0xFF00 + 0x0200 gives 0x0100, and an increment of 0xFF00 lowers the
  // threshold by one.
  for (int j = 0; j < 8; ++j) gScreen->row[j] = (uint16_t)(gScreen->row[j] + gScreen->increment[j]);
  return gScreen->row;
}

void HalftoneThreshold(const uint8_t *src, uint8_t *dst, int n, const uint8_t *thresholds, const uint8_t *table) {
  if (!table) table = kIdentity;
  // Thresholds are indexed by pixel and do not repeat, so n of them are read; dst receives n / 8
  // bytes, rounded up.
  for (int x = 0; x < n; x += 8) dst[x / 8] = Group(src + x, n - x < 8 ? n - x : 8, table, thresholds + x);
}

void HalftoneScreen(const uint8_t *src, uint8_t *dst, int n) { Screen<false, false>(src, dst, n, nullptr); }
void HalftoneScreenTable(const uint8_t *src, uint8_t *dst, int n, const uint8_t *table) {
  Screen<false, false>(src, dst, n, table);
}
void HalftoneScreenInverted(const uint8_t *src, uint8_t *dst, int n, const uint8_t *table) {
  Screen<true, false>(src, dst, n, table);
}
void HalftoneScreenRepeat(const uint8_t *src, uint8_t *dst, int n, const uint8_t *table) {
  Screen<false, true>(src, dst, n, table);
}

void DitherErrorDiffuse(const uint8_t *src, uint8_t *dst, int n, int16_t *errors) {
  Diffuse<true>(src, dst, n, errors, nullptr);
}
void DitherErrorDiffuseTable(const uint8_t *src, uint8_t *dst, int n, int16_t *errors, const uint8_t *table) {
  Diffuse<true>(src, dst, n, errors, table);
}
void DitherErrorDiffusePlain(const uint8_t *src, uint8_t *dst, int n, int16_t *errors, const uint8_t *table) {
  Diffuse<false>(src, dst, n, errors, table);
}

// Works in place; the table needs an entry for every byte value that occurs in the line.
void BytesMapTable(uint8_t *line, int n, const uint8_t *table) {
  for (int i = 0; i < n; ++i) line[i] = table[line[i]];
}

void BytesReverseBits(uint8_t *line, int n) { BytesMapTable(line, n, BitReverseTable); }

void BytesInvert(uint8_t *line, int n) {
  int i = 0;
  // Four at a time once aligned.
  for (; i < n && ((uintptr_t)(line + i) & 3); ++i) line[i] = (uint8_t)~line[i];
  for (; i + 4 <= n; i += 4) {
    uint32_t w;
    std::memcpy(&w, line + i, 4);
    // Byte order does not matter, since every bit flips.
    w = ~w;
    std::memcpy(line + i, &w, 4);
  }
  for (; i < n; ++i) line[i] = (uint8_t)~line[i];
}

void (*const HalftoneReservedEntries[4])() = {Reserved<0>, Reserved<1>, Reserved<2>, Reserved<3>};
