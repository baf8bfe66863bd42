// Fuzz target: one HPGL plot through the plotter's input channel, the
// instruction reader and the drawing, with the model taken from the first
// byte.  Every drawn point must lie within the plot area: the window clips
// lines and polygons to it.  What the plot draws goes onto a primitives list
// of a small page (plotter units scaled down), and every page the plot puts
// out is rendered band by band and plane by plane with the renderer's own
// operations, so that its lines reach the line drawing and its polygons the
// scan converter.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/host_interface.h"
#include "core/job_params.h"
#include "core/small_heap.h"
#include "graphics/hpgl_channel.h"
#include "graphics/hpgl_plotter.h"
#include "graphics/hpgl_reader.h"
#include "graphics/prim_list.h"
#include "render/band_render.h"
#include "render/plane_ops.h"
#include "render/scan_convert.h"
#include "render/span_writers.h"

namespace {

constexpr int kPage = 130;  // page pixels across and down
constexpr int kRows = 24;   // rows of a band
int Scale(int v) { return v / 128; }

void Check(int x, int y) {
  if (x < 0 || y < 0 || x > 16344 || y > 16344) __builtin_trap();
}

ColorSpecT Solid(int r, int g, int b) {
  ColorSpecT c = {};
  c.kind = PrimKindColor;
  c.r = uint8_t(r * 255 / 100), c.g = uint8_t(g * 255 / 100), c.b = uint8_t(b * 255 / 100);
  c.fill = PrimFillSolid;
  return c;
}

// Renders the page's list into bands of the small page, every plane.
int RenderPage(int) {
  static std::vector<uint8_t> band(size_t(BandRowBytesFor(kPage)) * kRows);
  static std::vector<uint8_t> regionSpan(kPage);
  for (int first = 0; first < kPage; first += kRows)
    for (int plane = 0; plane < 3; ++plane) {
      BandSetPage(kPage, kPage, PointHookClamp);
      BandState.regionSpan = regionSpan.data();
      BandState.regionSpanSize = kPage;
      BandSetRows(band.data(), first, kRows);
      BandRenderList(PrimBase(), PrimTop(), first - 2, first + kRows + 1, PlaneOps(plane));
      PolyReset();
    }
  BandStatusTake();
  return 1;
}

const HPDrawOpsT kOps = {
    [](int r, int g, int b) {
      const ColorSpecT c = Solid(r, g, b);
      PrimPutColor(&c);
    },
    [](int x0, int y0, int x1, int y1) {
      Check(x0, y0), Check(x1, y1);
      PrimPutLine(Scale(x0), Scale(y0), Scale(x1), Scale(y1), 0);
    },
    [](int x, int y) {
      Check(x, y);
      PrimPutPolyStart(Scale(x), Scale(y));
    },
    [](int x, int y) {
      Check(x, y);
      PrimPutPolyPoint(Scale(x), Scale(y));
    },
    PrimPutSubPolyStart,
    PrimPutSubPolyEnd,
    RenderPage,
    [](int r, int g, int b) {
      const ColorSpecT c = Solid(r, g, b);
      PrimReset(&c);
    },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  static std::vector<uint32_t> heap(60000 / 4);
  static std::vector<uint8_t> list(1 << 18);
  HeapInit(heap.data(), 60000);
  PolyReset();
  JobParams.PatF = 1;
  const ColorSpecT white = Solid(100, 100, 100);
  PrimInit(list.data(), int(list.size()));
  PrimReset(&white);
  HPDrawOpsSet(&kOps);
  HPMemorySourceSet(data + 1, size - 1);
  static const uint8_t pens[] = {1, 64, 2, 3, 10, 20, 30, 200, 1, 2, 3, 0};
  // A list that fills up ends the plot with its engine error.
  ErrorFrame([&] {
    HPPlotRun(HPRawReadMemory, data[0] % 8, pens, sizeof pens, 1);
    return 0;
  });
  HPOutputTake();
  HPDrawOpsSet(nullptr);
  BandStatusTake();
  return 0;
}
