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
  enum Stop { kStopSpace, kStopBytes, kStopWidth, kStopEnd, kStopBad, kStopCut };

  // One call's decoding between the points where something needs the
  // caller's loop: a new code width, the last bytes of the strip, a string
  // that does not fit, the end code or a fault.
  struct Run;
  template <int W>
  void DecodeRun(Run &r);
  // Writes bytes [from, to) of the string of `code` at dst.
  void WritePart(int code, int from, int to, uint8_t *dst) const;

  // String table.  Each entry keeps its prefix code and final byte (the
  // string is the prefix's string plus that byte), its length, and its
  // first eight bytes as one word (first byte lowest, zeros past the end),
  // so that most strings go out as one word store and a new entry's word is
  // the previous one's with a byte added.
  //
  // Every entry is the previous string plus the first byte of the string
  // after it, so its bytes already stand in the strip's output: `at` is
  // where, counted from the strip's start.  While that place lies in the
  // space of the current call, the rest of a long string is copied from
  // there a word at a time; otherwise (the caller may have reused an
  // earlier call's space) the chain is walked from the final byte back.
  //
  // Entry 256 (Clear) stands as the previous code of the first code after
  // a clear, with no bytes; the entry that code makes goes to slot 257,
  // which no code reads (257 ends the strip), leaving the next free code at
  // 258.  Slot 4096 takes the entries made once the table is full.
  struct Entry {
    uint64_t head;
    int64_t at;
    uint16_t prefix;
    uint16_t length;
    uint8_t suffix;
  };
  Entry m_table[kTableSize + 1];
  int64_t m_produced = 0;  // bytes of the strip written before this call

  int m_next = kClear + 1;  // the slot the next entry goes to
  int m_prev = kClear;      // the previous code

  // A string cut short by the end of the caller's space: its code and how
  // many of its leading bytes were written; -1 none.
  int m_pendCode = -1;
  int m_pendDone = 0;

  // Bit reader: the m_bitCount bits not yet used sit at the top of m_bits,
  // the next code first; below them only zeros or the stream's own next bits.
  uint64_t m_bits = 0;
  int m_bitCount = 0;
  uint32_t m_left = 0;   // compressed bytes not yet taken into m_bits
  bool m_ended = false;  // EndOfInformation seen
  bool m_failed = false;
  int m_written = 0;
};
