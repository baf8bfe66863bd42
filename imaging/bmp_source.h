// CBMPSource: the reader of Windows bitmap files (file-type code 12).
//
// A 14-byte file header ("BM", size, pixel offset at 10), then an info
// header of 40 bytes or one of its longer versions (108, 124).  The reader
// takes 24-bit uncompressed images of one plane.  Rows are stored blue,
// green, red and padded to a multiple of 4 bytes; bottom-up, or top-down
// when the height is negative.
#pragma once

#include <cstdint>

#include "gsource.h"

class CBMPSource : public CGSource {
 public:
  explicit CBMPSource(const char *path);
  ~CBMPSource() override;
  const char *GetRuntimeClassName() const override { return "CBMPSource"; }
  void GetLineRGB(int line, uint8_t *buf, int first, int end) override;

 private:
  uint64_t m_offset = 0;  // the first stored row
  uint64_t m_stride = 0;  // bytes a stored row, padding included
  bool m_topDown = false;
};
