// Halftone and dither converters: lines of 8-bit values to lines of one bit a
// pixel, eight pixels a byte, the first pixel in the most significant bit.
// A partial last byte is filled from its most significant bit and its other
// bits are 0 before any inversion.  Ordered (screen) thresholding compares
// each pixel with a threshold row; error diffusion carries each pixel's
// error to its right and lower neighbours.  They stand ready for a one-bit
// device; no output device of this system selects them.
#pragma once
#include <cstdint>

// The screen: eight threshold positions in 8.8 fixed point (the threshold is
// the high byte) and the increment that advances each of them after every
// group of eight pixels, so a screen can drift along a line and from line
// to line.  The caller owns the block.
struct HalftoneScreenT {
  uint16_t row[8];
  uint16_t increment[8];
};
void HalftoneScreenSet(HalftoneScreenT *state);
// Advances every position by its increment; the row after the step.
const uint16_t *HalftoneScreenStep();

// Bit = 1 where table[p] < t, t the threshold of that position (the
// thresholds: one byte a pixel); a null table is the identity.
void HalftoneThreshold(const uint8_t *src, uint8_t *dst, int n, const uint8_t *thresholds, const uint8_t *table);
// Against the installed screen, which advances after every eight pixels.
void HalftoneScreen(const uint8_t *src, uint8_t *dst, int n);
void HalftoneScreenTable(const uint8_t *src, uint8_t *dst, int n, const uint8_t *table);
// The same with every result bit inverted.
void HalftoneScreenInverted(const uint8_t *src, uint8_t *dst, int n, const uint8_t *table);
// The same as HalftoneScreenTable, reusing the previous byte for a group of
// eight pixels whose values and thresholds equal the previous group's.
void HalftoneScreenRepeat(const uint8_t *src, uint8_t *dst, int n, const uint8_t *table);

// Error diffusion: v = ((3 * (eAbove + eLeft) + 2 * eAboveLeft) >> 3) + p;
// bit 1 when v > 127, the carried error then v - 255, else v.  errors holds
// one signed error a pixel from line to line (zeros before the first line).
// The output is inverted (1 = a pixel left dark); the plain form keeps it.
void DitherErrorDiffuse(const uint8_t *src, uint8_t *dst, int n, int16_t *errors);
void DitherErrorDiffuseTable(const uint8_t *src, uint8_t *dst, int n, int16_t *errors, const uint8_t *table);
void DitherErrorDiffusePlain(const uint8_t *src, uint8_t *dst, int n, int16_t *errors, const uint8_t *table);

extern const uint8_t BitReverseTable[256];
void BytesMapTable(uint8_t *line, int n, const uint8_t *table);
void BytesReverseBits(uint8_t *line, int n);
void BytesInvert(uint8_t *line, int n);

// Entries reserved for converters this system does not have: each ends the
// job with engine error 0x8042.
extern void (*const HalftoneReservedEntries[4])();
inline constexpr int kErrHalftoneReserved = 0x8042;
