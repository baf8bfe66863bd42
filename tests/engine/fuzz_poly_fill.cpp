// Differential fuzz target of the polygon fill: paths of the input's points
// (inside the page, beside it, or far away) filled by the scan converter
// with either rule, band by band in bands of the input's height, must cover
// exactly the pixels of the coverage rule written out pixel by pixel
// (render_models.h), and nothing in the row padding.  Any difference aborts.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/host_interface.h"
#include "core/job_params.h"
#include "render_models.h"
#include "render_test_util.h"

namespace {

struct Input {
  const uint8_t *p, *end;
  uint8_t Byte() { return p < end ? *p++ : 0; }
  bool Done() const { return p >= end; }
  int Coord(int range) {
    const uint8_t sel = Byte();
    if (sel >= 0xF0) return (sel & 1 ? -1 : 1) * (Byte() << 7 | Byte() >> 1);
    return int(sel % (range + 24)) - 12;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  Input in{data, data + size};
  const int W = 1 + in.Byte() % 100, H = 1 + in.Byte() % 60;
  const uint8_t mode = in.Byte();
  const bool nonZero = mode & 1;
  const int bandHeight = 1 + (mode >> 1) % 40;
  std::vector<rmodel::Path> paths;
  while (!in.Done() && paths.size() < 6) {
    rmodel::Path p;
    const int n = 1 + in.Byte() % 12;
    for (int i = 0; i < n && !in.Done(); ++i) p.push_back({in.Coord(W), in.Coord(H)});
    paths.push_back(p);
  }

  static rtest::Heap heap;
  const int rowBytes = BandRowBytesFor(W);
  std::vector<uint8_t> page(size_t(rowBytes) * H, 0);
  int worst = 1;
  const int code = ErrorFrame([&] {
    for (int first = 0; first < H; first += bandHeight) {
      const int rows = std::min(bandHeight, H - first);
      BandState.pageWidth = W;
      BandState.rowBytes = rowBytes;
      BandState.firstLine = first;
      BandState.lastRow = rows - 1;
      BandSetBase(page.data() + size_t(first) * rowBytes, rowBytes, first);
      JobParams.PatF = 1;
      SpanWritersSelect(255, 0, 0, kFillSolid, 0, 0, 0, nullptr, 0);
      bool begun = false;
      for (const rmodel::Path &p : paths) {
        if (p.empty()) continue;
        const int r =
            begun ? PolyMoveTo(p[0].first, p[0].second - first, rows - 1) : PolyBegin(p[0].first, p[0].second - first);
        begun = true;
        worst = std::min(worst, r);
        for (size_t i = 1; i < p.size(); ++i)
          worst = std::min(worst, PolyEdgeAdd(p[i].first, p[i].second - first, rows - 1));
      }
      if (!begun) break;
      const int r = nonZero ? PolyFillNonZero(SpanState.span, SpanState.rowSetter, rows - 1)
                            : PolyFillEvenOdd(SpanState.span, SpanState.rowSetter, rows - 1);
      worst = std::min(worst, r);
      if (!PolyListsEmpty()) abort();
    }
    return 0;
  });
  if (code != 0 || worst < 1) abort();
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < rowBytes; ++c) {
      const bool in = c < W && rmodel::CoverageInside(paths, c, r, nonZero);
      if ((page[size_t(r) * rowBytes + c] != 0) != in) abort();
    }
  return 0;
}
