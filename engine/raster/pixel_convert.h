// Pixel converters of the raster sources.  A source delivers every stored
// line of its image as PackBits data of one colour channel, one byte a pixel,
// and fills the pass colour table from the image's palette; both jobs are done
// by the small converters below, one for each stored pixel layout.  A source
// picks its converters when it reads the image header; the placement pipeline
// never looks inside them.
//
// Colour channels are numbered 1 red, 2 green, 3 blue.
//
// Every line converter writes PackBits data that decodes to exactly `width`
// bytes, and never more than ConvertedLineMax(width) bytes of it.  Members
// that walk packets of the stored data (Targa run-length, PackBits rows) stop
// at CVSrcEnd when it is set: pixels that the input no longer holds come out
// as 0 and CVLineStatus records why the line was short.
#pragma once
#include <cstdint>

#include "core/packbits.h"

// Palette converter: count 16-bit table entries for one colour channel.
typedef void (*PaletteConverterProc)(const uint8_t *src, uint16_t *table, int count, int colour);
// Line converter: one stored line of width pixels from *src as PackBits data
// of one channel at *out; both pointers advance past what was read and written.
typedef void (*LineConverterProc)(uint8_t **src, uint8_t **out, int width, int colour);

// The most PackBits bytes any line converter writes for one line.
constexpr int ConvertedLineMax(int width) { return width + (width + 126) / 127 + 2; }

// 8-bit value to 16 bits (v in both bytes); 5-bit value repeated from the top.
constexpr uint16_t Expand8(unsigned v) { return static_cast<uint16_t>((v & 0xFF) * 257u); }
constexpr uint16_t Expand5(unsigned v) {
  v &= 31;
  return static_cast<uint16_t>(v << 11 | v << 6 | v << 1 | v >> 4);
}

// PackBits output that merges as it goes: runs of three or more become repeat
// packets (at most 128 a packet, never leaving a tail of one or two), all
// other bytes join the current literal (at most 128 a packet).  n pixels never
// take more than n + n / 128 + 1 bytes, however they arrive.  Used by the
// members that walk packets and by the pipeline's horizontal scaling.
struct CVPackOut {
  uint8_t *o;
  uint8_t *lit = nullptr;
  int litLen = 0;
  int pixels = 0;

  void Lit(uint8_t b) {
    if (!lit || litLen == 128) {
      lit = o++;
      litLen = 0;
    }
    *o++ = b;
    *lit = static_cast<uint8_t>(litLen++);
    ++pixels;
  }
  void Rep(uint8_t b, int n) {
    if (n >= 3) {
      o = PackBitsRunPackets(o, b, n);
      lit = nullptr;
      pixels += n;
      return;
    }
    while (n-- > 0) Lit(b);
  }
};

// ---------------------------------------------------------------------------
// Palette converters.
void CVMap16(const uint8_t *src, uint16_t *table, int count, int colour);        // Targa 5-5-5 entries
void CVMap24(const uint8_t *src, uint16_t *table, int count, int colour);        // blue, green, red
void CVMap32(const uint8_t *src, uint16_t *table, int count, int colour);        // blue, green, red, alpha
void CVPlanar8(const uint8_t *src, uint16_t *table, int count, int colour);      // count red, green, blue bytes
void CVPlanar16LE(const uint8_t *src, uint16_t *table, int count, int colour);   // 16-bit planes, little-endian
void CVPlanar16BE(const uint8_t *src, uint16_t *table, int count, int colour);   // 16-bit planes, big-endian
void CVRamp(const uint8_t *src, uint16_t *table, int count, int colour);         // i * (65535 / (count - 1))
void CVRampInverse(const uint8_t *src, uint16_t *table, int count, int colour);  // its complement

// ---------------------------------------------------------------------------
// Line converters.
void CVBits1(uint8_t **src, uint8_t **out, int width, int colour);
void CVBits4(uint8_t **src, uint8_t **out, int width, int colour);
void CVBytes8(uint8_t **src, uint8_t **out, int width, int colour);
void CVBytes8Diff(uint8_t **src, uint8_t **out, int width, int colour);
void CVTga16(uint8_t **src, uint8_t **out, int width, int colour);
void CVTga24(uint8_t **src, uint8_t **out, int width, int colour);
void CVTga32(uint8_t **src, uint8_t **out, int width, int colour);
void CVRgb24(uint8_t **src, uint8_t **out, int width, int colour);
void CVRgb24Diff(uint8_t **src, uint8_t **out, int width, int colour);
void CVRgb32(uint8_t **src, uint8_t **out, int width, int colour);
void CVRgb32Diff(uint8_t **src, uint8_t **out, int width, int colour);
void CVTgaRle8(uint8_t **src, uint8_t **out, int width, int colour);
void CVTgaRle16(uint8_t **src, uint8_t **out, int width, int colour);
void CVTgaRle24(uint8_t **src, uint8_t **out, int width, int colour);
void CVTgaRle32(uint8_t **src, uint8_t **out, int width, int colour);
void CVPackBits1(uint8_t **src, uint8_t **out, int width, int colour);
void CVPackBits4(uint8_t **src, uint8_t **out, int width, int colour);
void CVPackBits8(uint8_t **src, uint8_t **out, int width, int colour);
void CVPackBits24(uint8_t **src, uint8_t **out, int width, int colour);
void CVPackBits32(uint8_t **src, uint8_t **out, int width, int colour);

// The channel of a line of blue, green, red pixels, one byte a pixel at dst,
// unpacked: for a source that looks at the line before it packs it.
void CVPickTga24(const uint8_t *src, uint8_t *dst, int width, int colour);

// ---------------------------------------------------------------------------
// Shared state of the converters (one job at a time).

// Split-packet state of the Targa run-length members: a packet that runs past
// the end of a line is finished at the start of the next one.
struct CVSplitStateT {
  uint8_t pending;  // a packet is unfinished
  uint8_t run;      // it is a run (else literal pixels still to read)
  uint8_t value;    // the run's channel byte
  int count;        // pixels still owed
};
extern CVSplitStateT CVSplit;
// Cleared by every begin-pass procedure.
void CVSplitClear();

// End of the readable input for the members that walk packets; null: the
// caller vouches for the input.
extern const uint8_t *CVSrcEnd;

// Why the last line of a packet-walking member came out short.
enum CVLineStatusValue : int {
  kCVLineOk = 0,
  kCVLineShortInput = 1,  // the input ended before the line was full
  kCVLineOverrun = 2,     // a packet of a PackBits row ran past the line's end
};
extern int CVLineStatus;

// Room for the members that decode a whole row first (CVPackBits1): at least
// the row's packed bytes' decoded size.  The placement pipeline lends its line
// buffer here.
extern uint8_t *CVScratch;
extern int CVScratchSize;
