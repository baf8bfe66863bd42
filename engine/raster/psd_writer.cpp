/*
 * Builds the PSD sections before the image data in small stack buffers and writes them in file
 * order; separately, packs pixel rows as PackBits in memory. Most row encoders give RunEncode an
 * adapter whose Same compares two pixels and whose Header and Value write through its own output
 * pointers. Those pointers are copied back to the caller afterwards, so successive calls continue
 * one stream.
 */
#include "raster/psd_writer.h"

#include <cstring>

#include "core/host_interface.h"
#include "raster/run_encode.h"

namespace {

uint8_t *Put16(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
  return p + 2;
}

uint8_t *Put32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
  return p + 4;
}

// One channel of a row: the value of pixel i is Get(src, i).
template <class Get>
struct Channel {
  const uint8_t *src;
  uint8_t *dst;
  bool Same(int a, int b) const { return Get::At(src, a) == Get::At(src, b); }
  void Header(int h) { *dst++ = uint8_t(h); }
  void Value(int i) { *dst++ = Get::At(src, i); }
};

template <class Get>
void EncodeChannel(const uint8_t **src, uint8_t **dst, int n) {
  Channel<Get> c{*src, *dst};
  RunEncode(c, n);
  *src += n * Get::kBytes;
  *dst = c.dst;
}

template <int Shift>
struct From555 {
  static constexpr int kBytes = 2;
  static uint8_t At(const uint8_t *s, int i) {
    // The mask drops the unused top bit; 31 then widens to 248 | 7 = 255, and 0 stays 0.
    const int v = ((s[2 * i] << 8 | s[2 * i + 1]) >> Shift) & 31;
    return uint8_t(v << 3 | v >> 2);
  }
};

}  // namespace

void PSDHeaderWrite(FileId file, uint16_t channels, uint32_t height, uint32_t width, uint16_t depth, uint16_t mode,
                    const uint8_t *palette, uint32_t hRes, uint32_t vRes, uint16_t compression) {
  uint8_t head[30] = {'8', 'B', 'P', 'S'};
  uint8_t *p = Put16(head + 4, 1);
  p += 6;
  p = Put16(p, channels);
  p = Put32(p, height);
  p = Put32(p, width);
  p = Put16(p, depth);
  p = Put16(p, mode);
  const bool indexed = mode == kPSDModeIndexed;
  Put32(p, indexed ? kPSDPaletteBytes : 0);
  FileWrite(head, 30, file, kErrWriteInput);
  if (indexed) {
    uint8_t grey[kPSDPaletteBytes];
    if (!palette) {
      // The value wraps at 256 and 512, so entry 5 is 5 in all three thirds.
      for (int i = 0; i < kPSDPaletteBytes; ++i) grey[i] = uint8_t(i & 255);
      palette = grey;
    }
    FileWrite(palette, kPSDPaletteBytes, file, kErrWriteInput);
  }

  // Largest case: 4 + 28 resource bytes, then 4 for the layer section and 2 for compression.
  uint8_t res[32 + 6];
  p = res;
  // One zero resolution is enough to drop the whole resource.
  if (hRes && vRes) {
    p = Put32(p, 28);
    std::memcpy(p, "8BIM", 4);
    p = Put16(p + 4, 1005);
    p = Put16(p, 0);
    p = Put32(p, 16);
    p = Put32(p, hRes);
    p = Put16(Put16(p, 1), 1);
    p = Put32(p, vRes);
    p = Put16(Put16(p, 1), 1);
  } else {
    p = Put32(p, 0);
  }
  p = Put32(p, 0);  // layer and mask section
  p = Put16(p, compression);
  FileWrite(res, int(p - res), file, kErrWriteInput);
}

void PackBitsChannel32(const uint8_t **src, uint8_t **dst, int n, int channel) {
  // src starts at the wanted byte of pixel 0, so steps of 4 stay on one channel.
  struct Byte {
    const uint8_t *src;
    uint8_t *dst;
    bool Same(int a, int b) const { return src[4 * a] == src[4 * b]; }
    void Header(int h) { *dst++ = uint8_t(h); }
    void Value(int i) { *dst++ = src[4 * i]; }
  } c{*src + (channel & 3), *dst};
  RunEncode(c, n);
  *src += 4 * n;
  *dst = c.dst;
}

void PackBits555Red(const uint8_t **src, uint8_t **dst, int n) { EncodeChannel<From555<10>>(src, dst, n); }
void PackBits555Green(const uint8_t **src, uint8_t **dst, int n) { EncodeChannel<From555<5>>(src, dst, n); }
void PackBits555Blue(const uint8_t **src, uint8_t **dst, int n) { EncodeChannel<From555<0>>(src, dst, n); }

void PackBitsZeros(uint8_t **dst, int n) {
  uint8_t *d = *dst;
  for (; n >= 128; n -= 128) *d++ = 129, *d++ = 0;
  // The rest is 1 to 127: 5 gives header 252, a run of 257 - 252 = 5, while 1 gives header 0, a
  // literal of one zero byte.
  if (n > 0) *d++ = uint8_t(1 - n), *d++ = 0;
  *dst = d;
}

void PackBitsRGB(const uint8_t **r, const uint8_t **g, const uint8_t **b, uint8_t **headers, uint8_t **outR,
                 uint8_t **outG, uint8_t **outB, int n) {
  struct Triples {
    const uint8_t *r, *g, *b;
    uint8_t *h, *dr, *dg, *db;
    // One header serves all three planes, so a change in any plane must end the run in all.
    bool Same(int i, int j) const { return r[i] == r[j] && g[i] == g[j] && b[i] == b[j]; }
    void Header(int v) { *h++ = uint8_t(v); }
    void Value(int i) {
      *dr++ = r[i];
      *dg++ = g[i];
      *db++ = b[i];
    }
  } t{*r, *g, *b, *headers, *outR, *outG, *outB};
  RunEncode(t, n);
  *r += n;
  *g += n;
  *b += n;
  *headers = t.h;
  *outR = t.dr;
  *outG = t.dg;
  *outB = t.db;
}
