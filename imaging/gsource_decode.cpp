// The line decoders of CGSource.  Every decoder turns one stored line of
// source-width pixels into 3-byte output pixels; they differ only in the
// stored pixel (a "pixel format" below) and in how pixels follow one another
// (plain, running differences, or run-length packets), so each is one
// instantiation of a template over those two choices.
//
// Safety: a decoder never reads at or past m_pLimit.  Pixels whose stored
// bytes are missing (a truncated file) are left as they were in buf, the
// cursor stops at the limit and m_bShortLine is set: the delivery then ends
// with a read error rather than show a picture that is not there.
#include <algorithm>
#include <cstring>

#include "gsource.h"

namespace {

// What a decoder needs of its source: palette, output byte positions of the
// stored components, the pixel stride and the plane.
struct Ctx {
  const uint8_t (*pal)[3];
  int pos[3];
  int stride;     // stored bytes a pixel for the strided formats
  int component;  // the plane of the one-plane formats
};

inline void PutPal(const Ctx &c, uint8_t *out, unsigned index) {
  const uint8_t *p = c.pal[index & 255];
  out[c.pos[0]] = p[0], out[c.pos[1]] = p[1], out[c.pos[2]] = p[2];
}

inline unsigned LE16(const uint8_t *p) { return unsigned(p[0]) | (unsigned(p[1]) << 8); }

// Pixel formats.  Bytes(): stored bytes a pixel.  Put(): one stored pixel to
// one output pixel.  Diff formats keep running sums, reset by the constructor.
struct Pal8 {
  const Ctx &c;
  int Bytes() const { return 1; }
  void Put(uint8_t *out, const uint8_t *in) { PutPal(c, out, in[0]); }
};
struct Pal8Diff {
  const Ctx &c;
  unsigned sum = 0;
  int Bytes() const { return 1; }
  void Put(uint8_t *out, const uint8_t *in) { PutPal(c, out, sum = (sum + in[0]) & 255); }
};
// 5-5-5 little-endian words: component k is (v >> (10 - 5k)) << 3, cut to a byte.
struct Rgb555 {
  const Ctx &c;
  int Bytes() const { return 2; }
  void Put(uint8_t *out, const uint8_t *in) {
    unsigned v = LE16(in);
    out[c.pos[0]] = uint8_t((v >> 10) << 3), out[c.pos[1]] = uint8_t((v >> 5) << 3), out[c.pos[2]] = uint8_t(v << 3);
  }
};
// 16-bit grey, little-endian; the high byte indexes the palette.
struct Mono16 {
  const Ctx &c;
  int Bytes() const { return 2; }
  void Put(uint8_t *out, const uint8_t *in) { PutPal(c, out, in[1]); }
};
struct Mono16Diff {
  const Ctx &c;
  unsigned sum = 0;
  int Bytes() const { return 2; }
  void Put(uint8_t *out, const uint8_t *in) {
    sum = (sum + LE16(in)) & 0xFFFF;
    PutPal(c, out, sum >> 8);
  }
};
// Three components in the first three of `stride` stored bytes.
struct Bytes3 {
  const Ctx &c;
  int bytes;
  int Bytes() const { return bytes; }
  void Put(uint8_t *out, const uint8_t *in) { out[c.pos[0]] = in[0], out[c.pos[1]] = in[1], out[c.pos[2]] = in[2]; }
};
struct Bytes3Diff {
  const Ctx &c;
  int bytes;
  uint8_t sum[3] = {0, 0, 0};
  int Bytes() const { return bytes; }
  void Put(uint8_t *out, const uint8_t *in) {
    for (int k = 0; k < 3; ++k) out[c.pos[k]] = sum[k] = uint8_t(sum[k] + in[k]);
  }
};
// Three 16-bit little-endian components; their high bytes.
struct Rgb48 {
  const Ctx &c;
  int Bytes() const { return 6; }
  void Put(uint8_t *out, const uint8_t *in) { out[c.pos[0]] = in[1], out[c.pos[1]] = in[3], out[c.pos[2]] = in[5]; }
};
struct Rgb48Diff {
  const Ctx &c;
  unsigned sum[3] = {0, 0, 0};
  int Bytes() const { return 6; }
  void Put(uint8_t *out, const uint8_t *in) {
    for (int k = 0; k < 3; ++k) {
      sum[k] = (sum[k] + LE16(in + 2 * k)) & 0xFFFF;
      out[c.pos[k]] = uint8_t(sum[k] >> 8);
    }
  }
};
// One plane: the given component of every pixel.
struct Plane {
  const Ctx &c;
  int Bytes() const { return 1; }
  void Put(uint8_t *out, const uint8_t *in) { out[c.pos[c.component]] = in[0]; }
};

// How many whole pixels of `bytes` each lie in [p, limit).
inline int64_t Available(const uint8_t *p, const uint8_t *limit, int bytes) {
  return p < limit ? (limit - p) / bytes : 0;
}

// Plain pixels, one after the other.  Formats without running sums decode only
// [first, end); the cursor always moves past the whole stored line.
template <class Fmt>
bool DecodePlain(Fmt fmt, bool skip, uint8_t *buf, const uint8_t **cursor, const uint8_t *limit, int width, int first,
                 int end) {
  const uint8_t *p = *cursor;
  const int b = fmt.Bytes();
  int64_t avail = std::min<int64_t>(Available(p, limit, b), width);
  int64_t from = skip ? first : 0;
  int64_t to = std::min<int64_t>(skip ? end : width, avail);
  for (int64_t i = from; i < to; ++i) fmt.Put(buf + 3 * i, p + i * b);
  *cursor = avail == width ? p + int64_t(width) * b : (p < limit ? p + avail * b : p);
  return avail == width;
}

// Run-length packets: a header byte h gives n = counts[h]; n > 0: n literal
// pixels follow; n < 0: one pixel follows, repeated -n times; n = 0: the
// header alone.  A packet that would pass the line's end is cut there.
// Answers whether the line was whole.
template <class Fmt>
bool DecodeRLE(Fmt fmt, const int *counts, uint8_t *buf, const uint8_t **cursor, const uint8_t *limit, int width) {
  const uint8_t *p = *cursor;
  const int b = fmt.Bytes();
  int64_t x = 0;
  while (x < width && p < limit) {
    int n = counts[*p++];
    if (n > 0) {
      int64_t k = std::min<int64_t>({n, width - x, Available(p, limit, b)});
      for (int64_t i = 0; i < k; ++i, p += b) fmt.Put(buf + 3 * (x + i), p);
      x += k;
      if (k < n && x < width) break;  // the file ends inside the packet
    } else if (n < 0) {
      if (Available(p, limit, b) < 1) break;
      int64_t k = std::min<int64_t>(-int64_t(n), width - x);
      // Put each copy itself: a one-plane format must not touch the other components.
      for (int64_t i = 0; i < k; ++i) fmt.Put(buf + 3 * (x + i), p);
      p += b;
      x += k;
    }
  }
  *cursor = p;
  return x >= width;
}

}  // namespace

#define GS_CTX \
  Ctx ctx { m_pal, {m_dstPos[0], m_dstPos[1], m_dstPos[2]}, m_nPixelStride, component }
#define GS_PLAIN(fmt, skip) \
  if (!DecodePlain(fmt, skip, buf, cursor, m_pLimit, m_nSrcWidth, m_nDecodeFirst, m_nDecodeEnd)) m_bShortLine = true
#define GS_RLE(fmt) \
  if (!DecodeRLE(fmt, m_rleCount, buf, cursor, m_pLimit, m_nSrcWidth)) m_bShortLine = true

// One bit a pixel, first pixel in the top bit: 0 = palette entry 0, 1 = entry 1.
void CGSource::RGBDecodeLine1(uint8_t *buf, const uint8_t **cursor, int component) {
  GS_CTX;
  const uint8_t *p = *cursor;
  int64_t bytes = (int64_t(m_nSrcWidth) + 7) / 8;
  int64_t availBytes = std::min<int64_t>(Available(p, m_pLimit, 1), bytes);
  int64_t to = std::min<int64_t>(m_nDecodeEnd, availBytes * 8);
  for (int64_t i = m_nDecodeFirst; i < to; ++i) PutPal(ctx, buf + 3 * i, (p[i >> 3] >> (7 - (i & 7))) & 1);
  *cursor = p + availBytes;
  if (availBytes < bytes) m_bShortLine = true;
}

void CGSource::RGBDecodeLine8(uint8_t *buf, const uint8_t **cursor, int component) {
  GS_CTX;
  GS_PLAIN(Pal8{ctx}, true);
}
void CGSource::RGBDecodeLine8diff(uint8_t *buf, const uint8_t **cursor, int component) {
  GS_CTX;
  GS_PLAIN(Pal8Diff{ctx}, false);
}
void CGSource::RGBDecodeLine8RLE(uint8_t *buf, const uint8_t **cursor, int component) {
  GS_CTX;
  GS_RLE(Pal8{ctx});
}
void CGSource::RGBDecodeLine16(uint8_t *buf, const uint8_t **cursor, int component) {
  GS_CTX;
  GS_PLAIN(Rgb555{ctx}, true);
}
void CGSource::RGBDecodeLine16RLE(uint8_t *buf, const uint8_t **cursor, int component) {
  GS_CTX;
  GS_RLE(Rgb555{ctx});
}
void CGSource::RGBDecodeLine16Mono(uint8_t *buf, const uint8_t **cursor, int component) {
  GS_CTX;
  GS_PLAIN(Mono16{ctx}, true);
}
void CGSource::RGBDecodeLine16MonoDiff(uint8_t *buf, const uint8_t **cursor, int component) {
  GS_CTX;
  GS_PLAIN(Mono16Diff{ctx}, false);
}
void CGSource::RGBDecodeLine24(uint8_t *buf, const uint8_t **cursor, int component) {
  GS_CTX;
  // The common case of stored order = output order is a straight copy.
  if (ctx.pos[0] == 0 && ctx.pos[1] == 1 && ctx.pos[2] == 2) {
    const uint8_t *p = *cursor;
    int64_t avail = std::min<int64_t>(Available(p, m_pLimit, 3), m_nSrcWidth);
    int64_t to = std::min<int64_t>(m_nDecodeEnd, avail);
    if (to > m_nDecodeFirst)
      std::memcpy(buf + 3 * m_nDecodeFirst, p + 3 * m_nDecodeFirst, size_t(to - m_nDecodeFirst) * 3);
    *cursor = p < m_pLimit ? p + avail * 3 : p;
    if (avail < m_nSrcWidth) m_bShortLine = true;
    return;
  }
  GS_PLAIN((Bytes3{ctx, 3}), true);
}
void CGSource::RGBDecodeLine24diff(uint8_t *buf, const uint8_t **cursor, int component) {
  GS_CTX;
  GS_PLAIN((Bytes3Diff{ctx, 3}), false);
}
void CGSource::RGBDecodeLine24X(uint8_t *buf, const uint8_t **cursor, int component) {
  GS_CTX;
  ctx.stride = std::max(ctx.stride, 3);
  GS_PLAIN((Bytes3{ctx, ctx.stride}), true);
}
void CGSource::RGBDecodeLine24Xdiff(uint8_t *buf, const uint8_t **cursor, int component) {
  GS_CTX;
  ctx.stride = std::max(ctx.stride, 3);
  GS_PLAIN((Bytes3Diff{ctx, ctx.stride}), false);
}
void CGSource::RGBDecodeLine24RLE(uint8_t *buf, const uint8_t **cursor, int component) {
  GS_CTX;
  GS_RLE((Bytes3{ctx, 3}));
}
void CGSource::RGBDecodeLine24XRLE(uint8_t *buf, const uint8_t **cursor, int component) {
  GS_CTX;
  ctx.stride = std::max(ctx.stride, 3);
  GS_RLE((Bytes3{ctx, ctx.stride}));
}
void CGSource::RGBDecodeLine32(uint8_t *buf, const uint8_t **cursor, int component) {
  GS_CTX;
  GS_PLAIN((Bytes3{ctx, 4}), true);
}
void CGSource::RGBDecodeLine32RLE(uint8_t *buf, const uint8_t **cursor, int component) {
  GS_CTX;
  GS_RLE((Bytes3{ctx, 4}));
}
void CGSource::RGBDecodeLine48(uint8_t *buf, const uint8_t **cursor, int component) {
  GS_CTX;
  GS_PLAIN(Rgb48{ctx}, true);
}
void CGSource::RGBDecodeLine48diff(uint8_t *buf, const uint8_t **cursor, int component) {
  GS_CTX;
  GS_PLAIN(Rgb48Diff{ctx}, false);
}
void CGSource::RGBDecodeLine24c(uint8_t *buf, const uint8_t **cursor, int component) {
  GS_CTX;
  ctx.component = std::clamp(component, 0, 2);
  GS_PLAIN(Plane{ctx}, true);
}
void CGSource::RGBDecodeLine24cRLE(uint8_t *buf, const uint8_t **cursor, int component) {
  GS_CTX;
  ctx.component = std::clamp(component, 0, 2);
  GS_RLE(Plane{ctx});
}
