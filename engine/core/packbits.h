// Byte-level codecs of the raster path: PackBits (Apple's run-length packing
// as TIFF compression 32773 and QuickDraw PixMaps use it), the run-length
// packing that counts 16-bit units (PixMap packType 3), and the expanders of
// 1-, 2- and 4-bit pixels to one byte a pixel.
//
// PackBits data is a sequence of packets, each led by a signed header byte h:
//   0 <= h <= 127    copy the next h + 1 bytes;
//  -127 <= h <= -1   repeat the next byte 1 - h times;
//   h == -128        no operation.
// The 16-bit-unit packing uses the same headers but counts units of two bytes.
//
// Source and destination pointers are passed by address and advanced past
// what was consumed and produced.
#pragma once
#include <cstdint>

// How a PixMap's rows are stored in a raster file.  Rows of pack types 1 and
// 2, and rows of fewer than 8 bytes, are stored unpacked; all others are
// packed, each led by its byte count.
constexpr bool PixMapRowsPacked(int packType, int rowBytes) { return packType != 1 && packType != 2 && rowBytes >= 8; }
// Bytes an unpacked stored row takes: pack type 2 rows, never packed, store
// each pixel in three bytes, so hold three quarters of the row bytes at
// every width.
constexpr int PixMapUnpackedRowBytes(int packType, int rowBytes) { return packType == 2 ? rowBytes * 3 / 4 : rowBytes; }

// The largest PackBits form of n bytes: one header byte per started 127.
constexpr int PackBitsMaxPacked(int n) { return n + (n + 126) / 127; }

// Packs exactly n source bytes; never writes more than PackBitsMaxPacked(n).
void PackBitsEncode(const uint8_t **src, uint8_t **dst, int n);
// The same bytes packed with only runs of three or more as repeat packets
// (at most 128 a packet, leaving no tail of one or two); pairs join the
// literal around them.  Fewer, longer packets, which a receiver unpacks
// faster.  The PackBitsMaxPacked(n) bytes at *dst are its room: what lies in
// them past the packed data may be written over.
void PackBitsEncodeJoined(const uint8_t **src, uint8_t **dst, int n);

// A run of count (three or more) bytes v as the joined packing writes it:
// repeat packets of at most 128 that leave no tail of one or two bytes.
// Answers the end of what it wrote.
inline uint8_t *PackBitsRunPackets(uint8_t *d, uint8_t v, int count) {
  while (count > 0) {
    int k = count < 128 ? count : 128;
    if (count - k > 0 && count - k < 3) k = count - 3;
    *d++ = static_cast<uint8_t>(1 - k);
    *d++ = v;
    count -= k;
  }
  return d;
}

// Unpacks until n bytes are produced; a packet that would run past n is cut
// at n.  The source is trusted to hold enough packets (the caller sized it).
void PackBitsDecode(const uint8_t **src, uint8_t **dst, int n);

// Unpacks whole packets while a whole packet (129 bytes at most) surely lies
// in the source and the output is not full; the caller finishes the rest with
// a checked decoder.  A packet that would run past dstLen is cut there.
void PackBitsDecodeBounded(const uint8_t **src, int srcLen, uint8_t **dst, int dstLen);

// The same for the 16-bit-unit packing: h >= 0 copies (h + 1) * 2 bytes,
// h < 0 repeats the next two bytes, in their stored order, 1 - h times.
void WordRunDecode(const uint8_t **src, uint8_t **dst, int n);
// Stops while fewer than 258 source bytes remain or the output is full.
void WordRunDecodeBounded(const uint8_t **src, int srcLen, uint8_t **dst, int dstLen);

// Fully checked decoders for data of unknown origin: never read past srcLen
// nor write past dstLen.  Return the number of bytes produced (at most
// dstLen); *used receives the source bytes consumed.
int PackBitsDecodeChecked(const uint8_t *src, int srcLen, uint8_t *dst, int dstLen, int *used);
int WordRunDecodeChecked(const uint8_t *src, int srcLen, uint8_t *dst, int dstLen, int *used);

// Each source byte becomes 8, 4 or 2 output bytes holding the pixel values,
// first pixel in the top bits.  The caller caps `bytes` by the room it has
// for the output (bytes * pixels per byte).
void ExpandPixels1(const uint8_t *src, uint8_t *dst, int bytes);
void ExpandPixels2(const uint8_t *src, uint8_t *dst, int bytes);
void ExpandPixels4(const uint8_t *src, uint8_t *dst, int bytes);

// Non-const conveniences for callers that hold plain byte pointers.
inline void PackBitsEncode(uint8_t **src, uint8_t **dst, int n) {
  PackBitsEncode(const_cast<const uint8_t **>(src), dst, n);
}
inline void PackBitsEncodeJoined(uint8_t **src, uint8_t **dst, int n) {
  PackBitsEncodeJoined(const_cast<const uint8_t **>(src), dst, n);
}
inline void PackBitsDecode(uint8_t **src, uint8_t **dst, int n) {
  PackBitsDecode(const_cast<const uint8_t **>(src), dst, n);
}
inline void PackBitsDecodeBounded(uint8_t **src, int srcLen, uint8_t **dst, int dstLen) {
  PackBitsDecodeBounded(const_cast<const uint8_t **>(src), srcLen, dst, dstLen);
}
inline void WordRunDecode(uint8_t **src, uint8_t **dst, int n) {
  WordRunDecode(const_cast<const uint8_t **>(src), dst, n);
}
inline void WordRunDecodeBounded(uint8_t **src, int srcLen, uint8_t **dst, int dstLen) {
  WordRunDecodeBounded(const_cast<const uint8_t **>(src), srcLen, dst, dstLen);
}
