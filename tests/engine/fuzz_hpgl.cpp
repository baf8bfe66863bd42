// Fuzz target: one HPGL plot through the plotter's input channel, the
// instruction reader and the drawing, with the model taken from the first
// byte.  Every drawn point must lie within the plot area: the window clips
// lines and polygons to it.
#include <cstdint>
#include <cstdlib>

#include "graphics/hpgl_plotter.h"
#include "graphics/hpgl_reader.h"

namespace {
void Check(int x, int y) {
  if (x < 0 || y < 0 || x > 16344 || y > 16344) __builtin_trap();
}
const HPDrawOpsT kOps = {
    [](int, int, int) {},
    [](int x0, int y0, int x1, int y1) { Check(x0, y0), Check(x1, y1); },
    [](int x, int y) { Check(x, y); },
    [](int x, int y) { Check(x, y); },
    [] {},
    [] {},
    [](int) { return 1; },
    [](int, int, int) {},
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  HPDrawOpsSet(&kOps);
  HPMemorySourceSet(data + 1, size - 1);
  static const uint8_t pens[] = {1, 64, 2, 3, 10, 20, 30, 200, 1, 2, 3, 0};
  HPPlotRun(HPRawReadMemory, data[0] % 8, pens, sizeof pens, 1);
  HPOutputTake();
  return 0;
}
