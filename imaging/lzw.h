// CLZW: decoder of the LZW compression of TIFF strips (compression 5).
//
// Codes are 9 to 12 bits wide, most significant bit first.  Code 256 clears
// the string table, 257 ends the strip, 258 is the first free code, and the
// code width grows one code early, when the next free code reaches 511, 1023
// and 2047.  The decoder reads straight from memory and never reads a byte
// past the strip's end, which LZWStrip gives.
#pragma once

#include <cstdint>

#include "gsource.h"

class PIXA_EXPORT CLZW {
 public:
  // Answers of LZWFill.
  enum { kEndOfInformation = 0, kFilled = 1, kError = -1 };

  CLZW();
  virtual ~CLZW();

  // Starts a strip of `bytes` compressed bytes: the string table is cleared
  // and the next LZWFill reads from its *src.
  void LZWStrip(uint32_t bytes);

  // Decodes until n bytes have been written to dst (kFilled) or the strip's
  // EndOfInformation code is met (kEndOfInformation; BytesWritten tells how
  // many came before it).  *src is moved past the compressed bytes used, and
  // the next call goes on from there.  An invalid code, or a strip whose
  // data ends before its EndOfInformation, gives kError; so does every call
  // after that until the next LZWStrip.
  int LZWFill(uint8_t *dst, int n, uint8_t **src);

  // Bytes written by the last LZWFill.
  int BytesWritten() const { return m_written; }
  // Compressed bytes of the strip not yet consumed.
  uint32_t BytesLeft() const { return m_left; }

 private:
  enum { kClear = 256, kEoi = 257, kFirstFree = 258, kTableSize = 4096 };

  void ResetTable();

  // String table: code c (c >= 258) stands for the string of its prefix
  // code followed by its final byte; its first byte and length are kept
  // beside.  Codes below 256 stand for themselves.
  //
  // Every entry is the previous string plus the first byte of the string
  // after it, so its bytes already stand in the strip's output: m_at is
  // where, counted from the strip's start.  While that place lies in the
  // space of the current call, the string is copied from there; otherwise
  // (the caller may have reused an earlier call's space) the chain is
  // walked, once, from the final byte back.
  uint16_t m_prefix[kTableSize];
  uint8_t m_final[kTableSize];
  uint8_t m_first[kTableSize];
  uint16_t m_length[kTableSize];
  int64_t m_at[kTableSize];
  int64_t m_produced = 0;  // bytes of the strip written before this call

  int m_width = 9;          // current code width
  int m_mask = 511;         // (1 << width) - 1
  int m_next = kFirstFree;  // next free code
  int m_prev = -1;          // previous code, -1 right after a clear

  // A string that did not fit into the caller's space: its remainder.
  uint8_t m_pending[kTableSize];
  int m_pendingPos = 0;
  int m_pendingLen = 0;

  // Bit reader: the m_bitCount bits not yet used sit at the top of m_bits,
  // the next code first; below them only zeros or the stream's own next bits.
  uint64_t m_bits = 0;
  int m_bitCount = 0;
  uint32_t m_left = 0;   // compressed bytes not yet taken into m_bits
  bool m_ended = false;  // EndOfInformation seen
  bool m_failed = false;
  int m_written = 0;
};
