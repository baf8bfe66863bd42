// The HPGL job (see the header).
#include "graphics/interp/hpgl_job.h"

#include "core/job_params.h"
#include "core/small_heap.h"
#include "graphics/draw_front.h"
#include "graphics/hpgl_channel.h"
#include "graphics/hpgl_plotter.h"
#include "graphics/hpgl_reader.h"
#include "graphics/prim_list.h"
#include "graphics/transforms.h"
#include "render/band_render.h"

HPJobHooksT HPJobHooks = {nullptr};

static ColorSpecT Percent(int r, int g, int b) {
  ColorSpecT c{};
  c.kind = PrimKindColor;
  c.r = uint8_t(r), c.g = uint8_t(g), c.b = uint8_t(b);
  c.mode = PrimModePercent;
  c.fill = PrimFillSolid;
  return c;
}

static void Colour(int r, int g, int b) {
  ColorSpecT c = Percent(r, g, b);
  FrontColorSet(&c);
}

static void Segment(int x0, int y0, int x1, int y1) {
  int a, b, c, d;
  PointToDevice(x0, y0, &a, &b);
  PointToDevice(x1, y1, &c, &d);
  FrontLineOut(a, b, c, d);
}

static void PolyStart(int x, int y) {
  int a, b;
  PointToDevice(x, y, &a, &b);
  FrontPolyStartOut(a, b);
}

static void PolyPoint(int x, int y) {
  int a, b;
  PointToDevice(x, y, &a, &b);
  PrimPutPolyPoint(a, b);
}

// A failed page is answered by the page output, a failed band by the band
// status.  Each is reported: when both failed the page's failure is reported
// here and the band's is the page's result.
static int PageOutJob(int copies) {
  HeapCompact();
  BandStatusTake();
  int r = HPJobHooks.pageOut ? HPJobHooks.pageOut(copies, GetParam(kParamResolution)) : 0;
  int band = BandStatusTake();
  if (r < 1 && band < 1) {
    HPRasterError(r);
    return band;
  }
  return r < 1 ? r : band;
}

static void PageErase(int r, int g, int b) {
  HeapCompact();
  ColorSpecT c = Percent(r, g, b);
  DrawImageFrame(&c);
}

static const HPDrawOpsT kPageOps = {
    Colour, Segment, PolyStart, PolyPoint, PrimPutSubPolyStart, PrimPutSubPolyEnd, PageOutJob, PageErase,
};

void HPInputInit() { HPChannelInit(HPRawReadJobFile); }

void HPPlotterRun() {
  HPDrawOpsSet(&kPageOps);
  HPPlotterModelSet(HPModelFromSetting(GetParam(kParamHPModel)));
  // Plotter units are world units: the plot area fitted and centred on the page.
  ViewportFitIsotropic(HPPlotter.width, HPPlotter.height);
  WindowSet(0, 0, HPPlotter.width, HPPlotter.height, 0);
  uint8_t pens[kPenBlockSize];
  for (int i = 0; i < kPenBlockSize; ++i) pens[i] = uint8_t(GetParam(kParamPenFirst + i));
  // The block begins with its presence flag: 1 selects bank 0 as its first value.
  HPPlotStart(GetParam(kParamHPModel), pens, kPenBlockSize);
  HPInstructionLoop(HPChannelRead);
}
