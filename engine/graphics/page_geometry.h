// Page geometry for the current supersampling factor: the page's pixel
// bounds, the device's image frame, and the rectangle of the device's aspect
// that covers the 10000 x 6500 page-unit frame.  All fields are 32-bit: a
// 16K page supersampled by 2 to 4 has pixel bounds beyond 16 bits.
#pragma once
#include <cstdint>

struct PageGeometryT {
  // pixel bounds of the page, supersampled pixels
  int32_t xmin, ymin, xmax, ymax;
  // the device's image frame, pixels
  int32_t imageXMin, imageYMin, imageXMax, imageYMax;
  // the device frame in 16.16 page units
  int32_t frameX0, frameY0, frameX1, frameY1;
  // the same rounded to whole page units
  int32_t frameRoundX0, frameRoundY0, frameRoundX1, frameRoundY1;
  // 1 when the device's LWd is not larger than its LHt (portrait device)
  int32_t orientation;
  // page background: 255 (white) or 0, for every plane
  int32_t background;
};

extern PageGeometryT PageGeometry;

struct ColorSpecT;
struct DeviceDescT;

// Computes the geometry and the page background for supersampling factor F
// from the current output device's description; answers the device's width
// and height in pixels.
void PageGeometrySet(int F, int *width, int *height);
// The same from a given description (the current device's, or a test's).
void PageGeometryFrom(const DeviceDescT *desc, int F, int *width, int *height);
void PageGeometryDefault();
// The smallest rectangle of aspect p : q that contains the W0 x H0 frame, in
// 16.16 units.
void AspectCoverFit(int p, int q, int W0, int H0, int *w, int *h);
void PageBoundsGet(int *xmin, int *ymin, int *xmax, int *ymax);
void ImageFrameGet(int *xmin, int *ymin, int *xmax, int *ymax);
void PageFrameGet(int *x0, int *y0, int *x1, int *y1);
void PageBackgroundGet(ColorSpecT *out);
