// Differential fuzz target of the one-pixel line: lines of the input's ends
// (near the band, or far beyond it on any side) drawn with BandDrawLine into
// a band of the input's width and height must set exactly the pixels of the
// line rule stepped through every step of the whole line (render_models.h),
// and nothing in the row padding.  Any difference aborts.
#include <cstdint>
#include <cstdlib>

#include "render_models.h"
#include "render_test_util.h"

namespace {

struct Input {
  const uint8_t *p, *end;
  uint8_t Byte() { return p < end ? *p++ : 0; }
  bool Done() const { return p >= end; }
  // Near the band most of the time; sometimes far (up to 2^16 away, so that
  // the stepped rule stays quick).
  int Coord(int range) {
    const uint8_t sel = Byte();
    const int v = Byte() << 8 | Byte();
    if (sel & 0x80) return (sel & 0x40 ? -1 : 1) * v;
    return v % (range + 40) - 20;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  Input in{data, data + size};
  const int width = 1 + in.Byte() % 130, lastRow = in.Byte() % 70;
  rtest::Band band(width, lastRow + 1);
  for (int lines = 0; lines < 32 && !in.Done(); ++lines) {
    const int x0 = in.Coord(width), y0 = in.Coord(lastRow), x1 = in.Coord(width), y1 = in.Coord(lastRow);
    std::fill(band.buf.begin(), band.buf.end(), 0);
    SpanSetColor(1, 0);
    BandDrawLine(x0, y0, x1, y1, lastRow);
    rmodel::Pixels got;
    for (int r = 0; r <= lastRow; ++r)
      for (int x = 0; x < band.rowBytes; ++x)
        if (band.At(x, r)) got.push_back({x, r});
    if (got != rmodel::ReferenceLine(x0, y0, x1, y1, lastRow, width)) abort();
  }
  return 0;
}
