// Writing Adobe Photoshop (PSD) files: everything of the file up to its image
// data, and PackBits channel rows from the raster layouts the engine handles
// (32-bit pixels, 16-bit 5-5-5 pixels, three colour planes).
//
// Layout written by PSDHeaderWrite, all values big-endian:
//   0  "8BPS", version 1, 6 reserved zero bytes
//   12 channels (2), height (4), width (4), bits per channel (2), mode (2)
//   26 colour mode data length (4): 768 for mode 2 (indexed), else 0;
//      then the 768 palette bytes (256 red, 256 green, 256 blue)
//   n  image resources length (4): 28 when both resolutions are given, else
//      0; the resolution resource: "8BIM", id 1005, empty name (2 zero
//      bytes), size 16, then per direction resolution (16.16), unit 1
//      (pixels per inch), width/height unit 1 (inches)
//   then the layer and mask section length 0 (4) and the compression (2).
//
// PackBits rows: header h = 0..127 is followed by h + 1 literal bytes, h =
// 129..255 by one byte repeated 257 - h times; 128 is never written.  The
// encoders advance their source and destination pointers past what they used.
#pragma once
#include <cstdint>

#include "core/file_table.h"

inline constexpr int kPSDModeIndexed = 2;
inline constexpr int kPSDModeRGB = 3;
inline constexpr int kPSDPaletteBytes = 768;

// Writes the header sections; every write raises 29 when short.  Indexed
// mode without a palette gets a grey ramp, so that the file stays readable.
void PSDHeaderWrite(FileId file, uint16_t channels, uint32_t height, uint32_t width, uint16_t depth, uint16_t mode,
                    const uint8_t *palette, uint32_t hRes, uint32_t vRes, uint16_t compression);

// One channel of n 32-bit pixels: byte `channel` (0..3) of every 4 bytes.
void PackBitsChannel32(const uint8_t **src, uint8_t **dst, int n, int channel);

// One channel of n 16-bit pixels stored high byte first (0RRRRRGG GGGBBBBB);
// each 5-bit value v becomes (v << 3) | (v >> 2).
void PackBits555Red(const uint8_t **src, uint8_t **dst, int n);
void PackBits555Green(const uint8_t **src, uint8_t **dst, int n);
void PackBits555Blue(const uint8_t **src, uint8_t **dst, int n);

// n zero bytes as repeat runs of 128 and one of the rest.
void PackBitsZeros(uint8_t **dst, int n);

// n pixels given as three planes, compressed together: runs are decided on
// whole (R, G, B) triples; the run headers go to one stream and each plane's
// data bytes to its own stream.
void PackBitsRGB(const uint8_t **r, const uint8_t **g, const uint8_t **b, uint8_t **headers, uint8_t **outR,
                 uint8_t **outG, uint8_t **outB, int n);
