// The copier family: every member is one of three templates (quarter turn,
// reversed row, row in order) over a pixel type that knows how to move pixel
// c of the source row to position p of a turned row.  The tables at the end
// list the members by family and turn.
#include "raster/rot_copiers.h"

#include <algorithm>
#include <cstring>

RotCopyStateT RotCopyState = {};

namespace {

const RotCopyStateT &S = RotCopyState;

// Sub-byte pixels, most significant bits first; the turned row is cleared.
template <int Bits>
struct BitPixel {
  static void Move(const RotCopyStateT &, const uint8_t *src, int c, uint8_t *row, int p) {
    constexpr int kMask = (1 << Bits) - 1;
    const int sb = c * Bits, db = p * Bits;
    const int v = (src[sb >> 3] >> (8 - Bits - (sb & 7))) & kMask;
    row[db >> 3] |= uint8_t(v << (8 - Bits - (db & 7)));
  }
};

// Whole pixels of N bytes, copied byte for byte.
template <int N>
struct BytePixel {
  static void Move(const RotCopyStateT &, const uint8_t *src, int c, uint8_t *row, int p) {
    if constexpr (N == 1) {
      row[p] = src[c];
    } else {
      std::memcpy(row + p * N, src + c * N, N);
    }
  }
};

// Three stored bytes a pixel, split into the planes.
struct Pixel24 {
  static void Move(const RotCopyStateT &s, const uint8_t *src, int c, uint8_t *row, int p) {
    const uint8_t *px = src + 3 * c;
    row[p] = px[0];
    row[s.width + p] = px[1];
    row[2 * s.width + p] = px[2];
  }
};

// Component-planar source rows: the red, green and blue planes lie plane
// size apart from the red plane's start (an alpha plane, when stored, first).
struct PlanarPixel {
  static void Move(const RotCopyStateT &s, const uint8_t *src, int c, uint8_t *row, int p) {
    const uint8_t *px = src + s.planeStart + c;
    row[p] = px[0];
    row[s.width + p] = px[s.planeSize];
    row[2 * s.width + p] = px[2 * s.planeSize];
  }
};

// Direct-colour pixels of the alternative rotator, stored big-endian.
// One byte: the byte is the grey value of all three planes.
// Two bytes: pad bits on top, then red, green and blue, each widened to 8
// bits (full intensity is 255): the planes are drawn as 8-bit components,
// and the drawing path has no way to widen them later.
// Three bytes: blue, green, red.  Four bytes: as three, then an unused byte.
template <int N>
struct DirectPixel {
  static void Put(const RotCopyStateT &s, uint8_t *row, int p, int r, int g, int b) {
    row[p] = uint8_t(r);
    row[s.width + p] = uint8_t(g);
    row[2 * s.width + p] = uint8_t(b);
  }
  static int Scale(const RotCopyStateT &s, int v) {
    const int max = (1 << s.componentBits) - 1;
    return (v * 255 + max / 2) / max;
  }
  static void Move(const RotCopyStateT &s, const uint8_t *src, int c, uint8_t *row, int p) {
    const uint8_t *px = src + c * N;
    if constexpr (N == 1) {
      Put(s, row, p, px[0], px[0], px[0]);
    } else if constexpr (N == 2) {
      const int v = (px[0] << 8) | px[1];
      const int bits = s.componentBits, mask = (1 << bits) - 1;
      const int shift = s.redShift;
      Put(s, row, p, Scale(s, (v >> shift) & mask), Scale(s, (v >> (shift - bits)) & mask),
          Scale(s, (v >> (shift - 2 * bits)) & mask));
    } else {
      Put(s, row, p, px[2], px[1], px[0]);
    }
  }
};

// One quarter-turn tile: pixel (srcCol + r * Step) of every tile row goes to
// turned row r of the strip, the tile's rows side by side from the
// destination column on.  The tile's rows stay in the cache while each
// turned row is written in one run.
template <class Px, int Step>
void Quarter() {
  const RotCopyStateT s = S;  // a local copy: the byte stores below cannot alias it
  uint8_t *row = s.stripBase;
  int c = s.srcCol;
  for (int r = s.stripRows; r > 0; --r, c += Step, row += s.rowBytes) {
    const uint8_t *src = s.tile;
    for (int j = 0; j < s.tileRows; ++j, src += s.tileStride) Px::Move(s, src, c, row, s.dstCol + j);
  }
}

// The source row reversed into the destination row: its last pixel first.
template <class Px>
void Reversed() {
  const RotCopyStateT s = S;
  for (int c = 0; c < s.srcWidth; ++c) Px::Move(s, s.src, c, s.dstRow, s.srcWidth - 1 - c);
}

// The source row, in order, into the destination row.
template <class Px>
void InOrder() {
  const RotCopyStateT s = S;
  for (int c = 0; c < s.srcWidth; ++c) Px::Move(s, s.src, c, s.dstRow, c);
}

// Byte runs where no pixel needs splitting: the turned row is the row's
// bytes reversed (8-bit), its 16-bit units reversed, or the bytes themselves.
void RotReverseBytes() { std::reverse_copy(S.src, S.src + S.srcWidth, S.dstRow); }
void RotReverseWords() {
  const int n = S.srcWidth;
  for (int c = 0; c < n; ++c) std::memcpy(S.dstRow + 2 * (n - 1 - c), S.src + 2 * c, 2);
}
void RotCopyBytes() { std::memcpy(S.dstRow, S.src, size_t(S.rowBytes)); }

}  // namespace

// The members, named by pixel and turn.  Rows stored bottom-up need no
// members of their own: the core moves the destination column the other way.
constexpr RotCopierFn RotCopy1Q1 = Quarter<BitPixel<1>, -1>, RotCopy1Q3 = Quarter<BitPixel<1>, 1>;
constexpr RotCopierFn RotCopy2Q1 = Quarter<BitPixel<2>, -1>, RotCopy2Q3 = Quarter<BitPixel<2>, 1>;
constexpr RotCopierFn RotCopy4Q1 = Quarter<BitPixel<4>, -1>, RotCopy4Q3 = Quarter<BitPixel<4>, 1>;
constexpr RotCopierFn RotCopy8Q1 = Quarter<BytePixel<1>, -1>, RotCopy8Q3 = Quarter<BytePixel<1>, 1>;
constexpr RotCopierFn RotCopy16Q1 = Quarter<BytePixel<2>, -1>, RotCopy16Q3 = Quarter<BytePixel<2>, 1>;
constexpr RotCopierFn RotCopy24Q1 = Quarter<Pixel24, -1>, RotCopy24Q3 = Quarter<Pixel24, 1>;
constexpr RotCopierFn RotCopyPlanarQ1 = Quarter<PlanarPixel, -1>, RotCopyPlanarQ3 = Quarter<PlanarPixel, 1>;

const RotCopierSetT RotCopiers[kRotFamilies] = {
    {RotCopy1Q1, RotCopy1Q3, Reversed<BitPixel<1>>, RotCopyBytes},
    {RotCopy2Q1, RotCopy2Q3, Reversed<BitPixel<2>>, RotCopyBytes},
    {RotCopy4Q1, RotCopy4Q3, Reversed<BitPixel<4>>, RotCopyBytes},
    {RotCopy8Q1, RotCopy8Q3, RotReverseBytes, RotCopyBytes},
    {RotCopy16Q1, RotCopy16Q3, RotReverseWords, RotCopyBytes},
    {RotCopy24Q1, RotCopy24Q3, Reversed<Pixel24>, InOrder<Pixel24>},
    // A plain copy of planar rows has no member: the core refuses it.
    {RotCopyPlanarQ1, RotCopyPlanarQ3, Reversed<PlanarPixel>, nullptr},
};

const RotCopierSetT RotDirectCopiers[5] = {
    {nullptr, nullptr, nullptr, nullptr},
    {Quarter<DirectPixel<1>, -1>, Quarter<DirectPixel<1>, 1>, Reversed<DirectPixel<1>>, InOrder<DirectPixel<1>>},
    {Quarter<DirectPixel<2>, -1>, Quarter<DirectPixel<2>, 1>, Reversed<DirectPixel<2>>, InOrder<DirectPixel<2>>},
    {Quarter<DirectPixel<3>, -1>, Quarter<DirectPixel<3>, 1>, Reversed<DirectPixel<3>>, InOrder<DirectPixel<3>>},
    {Quarter<DirectPixel<4>, -1>, Quarter<DirectPixel<4>, 1>, Reversed<DirectPixel<4>>, InOrder<DirectPixel<4>>},
};
