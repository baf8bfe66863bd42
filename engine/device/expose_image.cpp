// The exposure pass driver (see the header).
#include "device/expose_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/job_params.h"
#include "core/job_state.h"
#include "device/device_registry.h"
#include "graphics/page_geometry.h"
#include "graphics/prim_list.h"
#include "render/antialias.h"
#include "render/band_render.h"
#include "render/band_state.h"
#include "render/plane_ops.h"
#include "render/scan_convert.h"
#include "render/span_writers.h"

ExposePlanT ExposePlan;

namespace {

// The anti-aliasing filter: at factor 1 it passes bands straight through.
const AAFilterHooksT kAAFilter = {AAPageSetup, AABuffersAlloc, AAStart, AALineFilter, AAEndCheck};
const AAFilterHooksT *AA = &kAAFilter;

// ---------------------------------------------------------------------------
struct ProgressNodeT : CleanupNodeT {
  ProgressProc progress;
  int asked;
  int leftAtReport;
  int left;
};

int ProgressReport(ProgressNodeT *n) {
  int r = n->progress ? n->progress(n->leftAtReport - n->left, n->asked, n->asked - n->left) : 0;
  n->leftAtReport = n->left;
  return r;
}

// The page's band index lies in its work window, which the job is about to
// give back.
void ProgressCleanup(CleanupNodeT *node, int) {
  BandIndexInvalidate();
  ProgressReport(static_cast<ProgressNodeT *>(node));
}

struct CopyT {
  int resolution;
  StatusProc status;
  int *left;
  int repeat;
  int transfer;
  void *filters[3];
};

int Status(const CopyT &c, int code, int value) { return c.status ? c.status(code, value) : 0; }

// The band's rows start out as the plane's background, so that nothing of an
// earlier band shows where the page draws nothing.
void BandClear(uint8_t *base, int lines, uint8_t background) {
  std::memset(base, background, size_t(lines) * size_t(ExposePlan.rowBytes));
}

// A band is drawn in slices of about kExposeRenderSliceBytes, each cleared
// and rendered while it sits in the cache: a tall band drawn whole sends
// every shape's rows out to main memory and back, so that a larger work
// memory (taller bands) was slower.  A slice still has at least
// kExposeRenderSliceMinRows rows, a block of the band index: the wide rows of
// a supersampled page made slices of only a few rows (16 at factor 4 on a 16K
// page), each walking the shapes that cross it and setting every one of them
// up again, which cost more than the cache saved.  The device still gets the
// band whole, so what it receives depends only on the band height.
int renderSliceBytes = 0;  // 0: the default

void RenderRows(uint8_t *base, int first, int n, const BandOpsT *ops, uint8_t background) {
  BandSetRows(base, first, n);
  BandClear(base, n, background);
  BandRender(first - 2, first + n - 1 + 2, ops);
}

void RenderBand(uint8_t *base, int first, int n, const BandOpsT *ops, uint8_t background) {
  const int rowBytes = ExposePlan.rowBytes;
  const int slice = renderSliceBytes > 0 ? std::max(1, renderSliceBytes / rowBytes)
                                         : std::max(kExposeRenderSliceMinRows, kExposeRenderSliceBytes / rowBytes);
  for (int row = 0; row < n; row += slice)
    RenderRows(base + int64_t(row) * rowBytes, first + row, std::min(slice, n - row), ops, background);
}

// The page background's byte of a plane: red for plane 1, blue for 3, green
// otherwise (they are all equal for a white or black page).
uint8_t PlaneBackground(int plane) {
  ColorSpecT bg;
  PageBackgroundGet(&bg);
  return plane == 1 ? bg.r : plane == 3 ? bg.b : bg.g;
}

// The single-plane consumer: the device's slice routine.
int SliceConsumer(void *ctx, uint8_t *first, int stride, int width, int count) {
  auto *c = static_cast<CopyT *>(ctx);
  return CurrentDevice->CFRSlice(first, stride, width, count, &c->transfer, nullptr, nullptr);
}

// The band loop of one plane: each band rendered, handed to the filter and on
// to the device, with the pass's percentage after it.
void PlaneBandLoop(CopyT &c, const BandOpsT *ops, int plane) {
  const ExposePlanT &p = ExposePlan;
  const uint8_t background = PlaneBackground(plane);
  AA->start(c.filters[0], SliceConsumer, &c, background);
  int y = p.height;
  while (y > 0) {
    const int n = y < p.linesPerBand ? y : p.linesPerBand;
    const int first = y - p.linesPerBand > 0 ? y - p.linesPerBand : 0;
    BandStatusTake();
    RenderBand(p.planes[0], first, n, ops, background);
    if (BandStatusTake() <= 0) EngineRaise(kErrBandFailed);
    AA->lines(c.filters[0], p.planes[0] + int64_t(p.rowBytes) * (n - 1), -p.rowBytes, p.width, n);
    Status(c, kStatusPassPercent, int(int64_t(p.height - first) * 100 / p.height));
    y = first;
  }
  AA->endCheck(c.filters[0]);
}

// Collects what each plane's filter hands on, so that the three planes of a
// band reach the device in one call.
struct PlaneOutT {
  uint8_t *first;
  int stride, width, count;
};
int CollectConsumer(void *ctx, uint8_t *first, int stride, int width, int count) {
  *static_cast<PlaneOutT *>(ctx) = PlaneOutT{first, stride, width, count};
  return 1;
}

// One pass of all colours: every band rendered into three planes, each plane
// filtered, then the three planes handed to the device together.
void ThreePlaneBandLoop(CopyT &c) {
  const ExposePlanT &p = ExposePlan;
  PlaneOutT out[3];
  for (int k = 0; k < 3; ++k) AA->start(c.filters[k], CollectConsumer, &out[k], PlaneBackground(k + 1));
  int y = p.height;
  while (y > 0) {
    const int n = y < p.linesPerBand ? y : p.linesPerBand;
    const int first = y - p.linesPerBand > 0 ? y - p.linesPerBand : 0;
    BandStatusTake();
    for (int k = 0; k < 3; ++k) RenderBand(p.planes[k], first, n, PlaneOps(k), PlaneBackground(k + 1));
    if (BandStatusTake() <= 0) EngineRaise(kErrBandFailed);
    for (int k = 0; k < 3; ++k) {
      out[k] = PlaneOutT{nullptr, 0, 0, 0};
      AA->lines(c.filters[k], p.planes[k] + int64_t(p.rowBytes) * (n - 1), -p.rowBytes, p.width, n);
    }
    // The three filters run in step: they finish the same device lines.
    if (out[0].count > 0)
      CurrentDevice->CFRSlice(out[0].first, out[0].stride, out[0].width, out[0].count, &c.transfer, out[1].first,
                              out[2].first);
    Status(c, kStatusPassPercent, int(int64_t(p.height - first) * 100 / p.height));
    y = first;
  }
  for (int k = 0; k < 3; ++k) AA->endCheck(c.filters[k]);
}

const BandOpsT *PassOps(int colour) {
  switch (colour) {
    case 1: return &PlaneOpsRed;
    case 2: return &PlaneOpsGreen;
    case 3: return &PlaneOpsBlue;
    case 0:
    case -3: return &PlaneOpsGreen;  // grey
    default: return nullptr;
  }
}

void ExposeCopy(CopyT &c) {
  const OutputDeviceT *dev = CurrentDevice;
  const ExposePlanT &p = ExposePlan;
  dev->CFRPrepare(0);
  dev->CFRSh(1, c.resolution, c.left, p.deviceWork, p.deviceWorkSize, &c.repeat);
  const DeviceDescT *d = CurrentDescGetter();
  if (p.onePass) {
    const int colour = d->Cols[0];
    Status(c, 1, 0);
    dev->CFR2StPass(c.resolution, colour);
    ThreePlaneBandLoop(c);
    dev->CFREndPass(colour);
  } else {
    const int passes = d->NCols > 3 ? 3 : d->NCols;
    for (int i = 0; i < passes; ++i) {
      const int colour = d->Cols[i];
      Status(c, i + 1, 0);
      dev->CFR2StPass(c.resolution, colour);
      if (const BandOpsT *ops = PassOps(colour)) PlaneBandLoop(c, ops, colour);
      dev->CFREndPass(colour);
    }
  }
  dev->CFRSh(0, c.resolution, c.left, nullptr, 0, &c.repeat);
}

void ExposeRepeat(CopyT &c) {
  CurrentDevice->CFRPrepare(0);
  Status(c, 1, 0);
  Status(c, kStatusPassPercent, 99);
  CurrentDevice->CFRSh(-1, c.resolution, c.left, nullptr, 0, &c.repeat);
}

// Cuts the work memory: the renderer's buffers, the filters, the device's
// half when it asks for one and there is room, then the band buffers.
void PlanSlices(uint8_t *work, int workSize, void *filters[3]) {
  ExposePlanT &p = ExposePlan;
  const DeviceDescT *d = CurrentDescGetter();
  p.onePass = d->NCols == 1 && (d->Cols[0] == -1 || d->Cols[0] == -2);
  int xmin, ymin, xmax, ymax;
  PageBoundsGet(&xmin, &ymin, &xmax, &ymax);
  p.width = xmax - xmin + 1;
  p.height = ymax - ymin + 1;
  p.rowBytes = BandRowBytesFor(p.width);
  BandSetPage(p.width, p.height, AASetFactor(1));
  BandState.printerMode = JobState.printerMode;
  if (p.width < 1 || p.height < 1) {
    EngineRaise(kErrNoRasterMemory);
    return;
  }

  char *start = reinterpret_cast<char *>(work);
  int size = work ? workSize : 0;
  BandSpanBuffersAlloc(&start, &size, p.width, PrimWidestRaster, PrimRegionFlag);
  for (int k = 0; k < 3; ++k) filters[k] = nullptr;
  for (int k = 0; k < (p.onePass ? 3 : 1) && size >= 0; ++k) filters[k] = AA->alloc(&start, &size);
  if (size < kExposeMinBytes) {
    EngineRaise(kErrNoRasterMemory);
    return;
  }
  // The band index of the list takes what it needs of the window that the
  // bands would leave unused at their greatest height, beside the device's
  // equal share: bands and device get what they got without the index.  A
  // list whose index does not fit there is walked with less of an index.
  const int planes = p.onePass ? 3 : 1;
  const int64_t bandLines = kExposeBandBytesMax / (int64_t(p.rowBytes) * planes) + 4;
  const int64_t bands = bandLines * p.rowBytes * planes + 8;
  const int64_t keep = (p.capabilities & 2) ? 2 * bands : bands;
  int spare = int(std::clamp<int64_t>(size - keep, 0, size));
  char *indexEnd = start;
  BandIndexBuild(PrimBase(), PrimTop(), &indexEnd, &spare);
  size -= int(indexEnd - start);
  start = indexEnd;
  p.deviceWork = nullptr;
  p.deviceWorkSize = 0;
  if ((p.capabilities & 2) && size >= kExposeDeviceWorkMin) {
    p.deviceWorkSize = size / 2;
    p.deviceWork = reinterpret_cast<uint8_t *>(start);
    start += p.deviceWorkSize;
    size -= p.deviceWorkSize;
  }
  const int skip = int((-reinterpret_cast<uintptr_t>(start)) & 3) + 4;
  start += skip;
  size -= skip;
  const int64_t rows = size / p.rowBytes;
  if (rows < (p.onePass ? 10 : 4)) {
    EngineRaise(kErrNoRasterMemory);
    return;
  }
  uint8_t *base = reinterpret_cast<uint8_t *>(start);
  // Bands no taller than kExposeBandBytesMax: a band that stays in the
  // cache between its drawing and the device's packing is faster than a
  // taller one, so more work memory must not make bands taller than that.
  const int64_t capLines = std::max<int64_t>(1, kExposeBandBytesMax / (int64_t(p.rowBytes) * (p.onePass ? 3 : 1)));
  if (!p.onePass) {
    p.linesPerBand = int(std::min(rows - 2, capLines));
    p.planes[0] = base + p.rowBytes;
    p.planes[1] = p.planes[2] = nullptr;
  } else {
    p.linesPerBand = int(std::min((rows - 4) / 3, capLines));
    for (int k = 0; k < 3; ++k) p.planes[k] = base + int64_t(k) * (p.linesPerBand + 1) * p.rowBytes + p.rowBytes;
  }
}

}  // namespace

void AAFilterHooksSet(const AAFilterHooksT *hooks) { AA = hooks ? hooks : &kAAFilter; }

void ExposeRenderSliceSet(int bytes) { renderSliceBytes = bytes > 0 ? bytes : 0; }

int DevInit() {
  ExposePlan.capabilities = 0;
  DeviceParamsGet();
  return CurrentDevice->ICFRInit(&ExposePlan.capabilities);
}

void DevCFRInit() { CurrentDevice->CFRInit(); }

int DevStartUp() {
  PolyReset();
  AA->pageSetup();
  return CurrentDevice->CFRStartUp();
}

int DevShutDown() { return CurrentDevice->CFRShutDown(); }

int ExposeImage(int (*)(), int resolution, int copies, ProgressProc progress, StatusProc status, uint8_t *work,
                int workSize) {
  CopyT c{};
  c.resolution = resolution;
  c.status = status;
  c.transfer = -1;
  PlanSlices(work, workSize, c.filters);

  ProgressNodeT node;
  node.handler = ProgressCleanup;
  node.progress = progress;
  node.asked = node.leftAtReport = node.left = copies;
  c.left = &node.left;
  CleanupList(kCleanupPush, &node);
  while (node.left > 0) {
    // A device that repeats its copies renders nothing between them: the
    // abort check must still come round.
    PollPoint();
    const int repeat = c.repeat;
    if (!repeat)
      ExposeCopy(c);
    else
      ExposeRepeat(c);
    if (ProgressReport(&node)) break;
  }
  CleanupList(kCleanupRemove, &node);
  BandIndexInvalidate();  // its memory goes back with the window
  return 1;
}
