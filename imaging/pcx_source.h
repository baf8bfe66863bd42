// CPCXSource: the reader of PCX files (file-type code 11).
//
// A 128-byte little-endian header, then the rows, each row run-length coded
// on its own: a byte of 192 or more repeats the next byte (byte & 63) times,
// a smaller byte stands for itself.  A decoded row holds its planes one after
// the other, each `bytes per line` long.  Layouts: 1 bit in 1 plane, 8 bits in
// 1 plane (palette) and 8 bits in 3 planes (red, green, blue).  Files of
// version 5 may end with the byte 12 and a palette of 256 red, green, blue
// triples.
#pragma once

#include <cstdint>
#include <vector>

#include "gsource.h"

class CPCXSource : public CGSource {
 public:
  explicit CPCXSource(const char *path);
  ~CPCXSource() override;
  const char *GetRuntimeClassName() const override { return "CPCXSource"; }
  void GetLineRGB(int line, uint8_t *buf, int first, int end) override;

 private:
  const uint8_t *DecodeRow(uint64_t &pos);

  std::vector<uint64_t> m_rowStart;  // file offsets of rows 0 .. known, learnt as rows are decoded
  uint64_t m_rowBytes = 0;           // bytes per line x planes
  int m_planes = 1;
  int m_bytesPerLine = 0;
  DecodeLineFn m_decoder = nullptr;
  std::vector<uint8_t> m_row;
};
