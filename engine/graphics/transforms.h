// View state of the drawing front end: the world window, the viewport in
// 16.16 page units, the device rectangle that the viewport covers, and the
// point transform from world units to device pixels for one of four
// quarter-turn orientations.
#pragma once
#include <cstdint>

typedef void (*PointTransformFn)(int wx, int wy, int *dx, int *dy);

struct WindowViewportT {
  // window, world units
  int32_t wx0, wx1, wy0, wy1;
  // 1: the window is turned a quarter turn against the page
  int32_t turn;
  // viewport, 16.16 page units
  int32_t vx0, vx1, vy0, vy1;
  // device rectangle, pixels (x0 <= x1, y0 <= y1 for an ordered viewport)
  int32_t dx0, dy0, dx1, dy1;
  // point transform and its scale; the text code reads these directly
  PointTransformFn transform;
  int32_t originX, originY;
  int32_t denomX, denomY;
  int32_t numerX, numerY;
};

extern WindowViewportT WindowViewport;

// The clip rectangle setter of the drawing front end, told the device
// rectangle whenever the viewport changes; null until the front end installs it.
typedef void (*ClipRectSetFn)(int x0, int y0, int x1, int y1);
extern ClipRectSetFn TransformClipRectSet;

void WindowSet(int x0, int y0, int x1, int y1, int turn);
void WindowDefault();
void ViewportSetFixed(int x0, int y0, int x1, int y1);
void ViewportSet(int x0, int y0, int x1, int y1);
void ViewportDefault();
void ViewportFitIsotropic(int w, int h);
void DeviceRectGet(int *x0, int *y0, int *x1, int *y1);
void PageVectorToWorld(int *x, int *y);

// The two point transforms; the installed one is WindowViewport.transform.
void PointToDeviceDirect(int wx, int wy, int *dx, int *dy);
void PointToDeviceCrossed(int wx, int wy, int *dx, int *dy);
// Maps a world point through the installed transform.
void PointToDevice(int wx, int wy, int *dx, int *dy);

// Internal steps, exposed for the text code and for tests.
void ViewportToDevice();
void TransformSlotsSet();
