// Page geometry: pixel bounds, image frame, page background and the device
// frame in page units.
#include "graphics/page_geometry.h"

#include "core/host_interface.h"
#include "core/output_device.h"
#include "graphics/fixed_math.h"

// Turns the description of the output device into page geometry held in the one global
// PageGeometry. PageGeometrySet fetches the current description and passes it to PageGeometryFrom,
// which fills the whole structure, with AspectCoverFit sizing the frame in page units. The getters
// only copy fields out, so they answer the last computation, and zeros before the first.
PageGeometryT PageGeometry = {};

namespace {
// a * b * 65536 / c, floored; the largest positive value when c is 0 or the
// quotient does not fit.
int32_t CoverDivide(int64_t a, int64_t b, int64_t c) {
  // The product is formed in 128 bits and range-checked before it is narrowed to the 64-bit
  // dividend of WideDivide.
  __int128 num = (__int128)a * b * kFixedOne;
  if (c == 0 || c > INT32_MAX || c < INT32_MIN || num > INT64_MAX || num < INT64_MIN) return kWideOverflow;
  WideT w;
  WideFromInt64(&w, (int64_t)num);
  return WideDivide(&w, (int32_t)c);
}

}  // namespace

void AspectCoverFit(int p, int q, int W0, int H0, int *w, int *h) {
  // Cross-multiplied to avoid a division. For 4 : 3 over 10000 x 6500, 30000 >= 26000, so the
  // width stays 10000 and the height becomes 7500.
  if ((int64_t)q * W0 >= (int64_t)p * H0) {
    *w = IntToFixed(W0);
    *h = CoverDivide(W0, q, p);
  } else {
    *h = IntToFixed(H0);
    *w = CoverDivide(H0, p, q);
  }
}

void PageGeometryFrom(const DeviceDescT *d, int F, int *width, int *height) {
  if (F < 1) F = 1;
  const int32_t W = d->PixelUnits ? d->BPL : d->BPL * 8;
  const int32_t H = d->NLines;
  *width = W;
  *height = H;

  PageGeometryT &g = PageGeometry;
  g.background = d->Background ? 255 : 0;
  g.xmin = g.ymin = 0;
  if (F == 1) {
    g.xmax = W - 1;
    g.ymax = H - 1;
  } else {
    g.xmax = (W - 1) * F - 1;
    g.ymax = (H - 1) * F - 1;
  }
  // Four zeros count as no image frame given: the whole page is used.
  if (d->XMin == 0 && d->XMax == 0 && d->YMin == 0 && d->YMax == 0) {
    g.imageXMin = g.xmin;
    g.imageYMin = g.ymin;
    g.imageXMax = g.xmax;
    g.imageYMax = g.ymax;
  } else if (F == 1) {
    g.imageXMin = d->XMin;
    g.imageYMin = d->YMin;
    g.imageXMax = d->XMax;
    g.imageYMax = d->YMax;
  } else {
    g.imageXMin = d->XMin * F;
    g.imageYMin = d->YMin * F;
    g.imageXMax = d->XMax * F - 1;
    g.imageYMax = d->YMax * F - 1;
  }

  g.orientation = d->LWd <= d->LHt ? 1 : 0;
  // The long side always goes in as the width, so portrait and landscape devices of the same sides
  // get the same frame.
  const int longSide = d->LWd > d->LHt ? d->LWd : d->LHt;
  const int shortSide = d->LWd > d->LHt ? d->LHt : d->LWd;
  int w, h;
  // The page is 10000 by 6500 units; the frame is centred on it.
  constexpr int kPageW = 10000, kPageH = 6500;
  AspectCoverFit(longSide, shortSide, kPageW, kPageH, &w, &h);
  // A frame higher than the page starts below zero: a height of 7500 gives -500 to 7000 in units.
  g.frameX0 = (int32_t)((int64_t(kPageW) * kFixedOne - w) / 2);
  g.frameX1 = (int32_t)((int64_t)g.frameX0 + w);
  g.frameY0 = (int32_t)((int64_t(kPageH) * kFixedOne - h) / 2);
  g.frameY1 = (int32_t)((int64_t)g.frameY0 + h);
  g.frameRoundX0 = FixedRound(g.frameX0);
  g.frameRoundY0 = FixedRound(g.frameY0);
  g.frameRoundX1 = FixedRound(g.frameX1);
  g.frameRoundY1 = FixedRound(g.frameY1);
}

void PageGeometrySet(int F, int *width, int *height) {
  // Without a description, neither the geometry nor the two outputs are written.
  const DeviceDescT *d = CurrentDescGetter ? CurrentDescGetter() : nullptr;
  if (!d) {
    EngineRaise(kErrRasterizer, "No output device for the page geometry.");
    return;
  }
  PageGeometryFrom(d, F, width, height);
}

void PageGeometryDefault() {
  int w, h;
  PageGeometrySet(1, &w, &h);
}

void PageBoundsGet(int *xmin, int *ymin, int *xmax, int *ymax) {
  *xmin = PageGeometry.xmin;
  *ymin = PageGeometry.ymin;
  *xmax = PageGeometry.xmax;
  *ymax = PageGeometry.ymax;
}

void ImageFrameGet(int *xmin, int *ymin, int *xmax, int *ymax) {
  *xmin = PageGeometry.imageXMin;
  *ymin = PageGeometry.imageYMin;
  *xmax = PageGeometry.imageXMax;
  *ymax = PageGeometry.imageYMax;
}

void PageFrameGet(int *x0, int *y0, int *x1, int *y1) {
  *x0 = PageGeometry.frameX0;
  *y0 = PageGeometry.frameY0;
  *x1 = PageGeometry.frameX1;
  *y1 = PageGeometry.frameY1;
}
