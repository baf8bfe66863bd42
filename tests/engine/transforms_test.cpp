// View transforms: the device rectangle of a viewport, the point transforms
// of the four orientations, fitting and page vectors, checked against the
// same mappings computed in floating point.
#include "graphics/transforms.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/job/job_driver.h"
#include "graphics/page_geometry.h"

namespace {

// A device whose aspect fills the 10000 x 6500 frame exactly.
void Device(int width, int height, int lwd, int lht, int F = 1) {
  DeviceDescT d = {};
  d.BPL = (uint16_t)width;
  d.NLines = (uint16_t)height;
  d.PixelUnits = 1;
  d.LWd = (uint16_t)lwd;
  d.LHt = (uint16_t)lht;
  int w, h;
  PageGeometryFrom(&d, F, &w, &h);
}

}  // namespace

TEST(Transforms, DefaultsMapTheFrameCorners) {
  Device(2001, 1301, 10000, 6500);
  ViewportDefault();
  WindowDefault();
  int x, y;
  PointToDevice(0, 0, &x, &y);
  EXPECT_EQ(x, PageGeometry.imageXMin);
  EXPECT_EQ(y, PageGeometry.imageYMin);
  PointToDevice(10000, 6500, &x, &y);
  EXPECT_EQ(x, PageGeometry.imageXMax);
  EXPECT_EQ(y, PageGeometry.imageYMax);
  PointToDevice(5000, 3250, &x, &y);
  EXPECT_EQ(x, 1000);
  EXPECT_EQ(y, 650);
  EXPECT_EQ(WindowViewport.transform, PointToDeviceDirect);
}

TEST(Transforms, FourOrientationsAgreeWithFloatingPoint) {
  // Portrait device (orientation 1) and landscape (0); the window's turn
  // flag adds the other two effective orientations.
  for (int portrait : {0, 1}) {
    if (portrait)
      Device(1301, 2001, 6500, 10000);
    else
      Device(2001, 1301, 10000, 6500);
    for (int turn : {0, 1}) {
      ViewportSet(1000, 500, 9000, 6000);
      WindowSet(-300, 200, 700, 900, turn);
      int e = (PageGeometry.orientation + (turn ? 3 : 0)) & 3;
      EXPECT_EQ(WindowViewport.transform, e & 1 ? PointToDeviceCrossed : PointToDeviceDirect);
      const WindowViewportT &v = WindowViewport;
      EXPECT_LE(v.dx0, v.dx1);
      EXPECT_LE(v.dy0, v.dy1);
      // Each window corner lands on a device rectangle corner; moving along
      // the window's x moves along the device axis the orientation says.
      int x0, y0, x1, y1;
      PointToDevice(-300, 200, &x0, &y0);
      PointToDevice(700, 200, &x1, &y1);
      if (e & 1) {
        EXPECT_EQ(x0, x1);
        EXPECT_NE(y0, y1);
      } else {
        EXPECT_EQ(y0, y1);
        EXPECT_NE(x0, x1);
      }
      for (int wx : {-300, 0, 123, 700})
        for (int wy : {200, 517, 900}) {
          int dx, dy;
          PointToDevice(wx, wy, &dx, &dy);
          double fx = (double)(wx + 300) / 1000, fy = (double)(wy - 200) / 700;  // 0..1 along the window
          double u = e & 1 ? fy : fx, w = e & 1 ? fx : fy;
          if (e == 1 || e == 2) u = 1 - u;
          if (e == 2 || e == 3) w = 1 - w;
          EXPECT_NEAR(dx, v.dx0 + u * (v.dx1 - v.dx0), 1.0) << "e " << e << " " << wx << "," << wy;
          EXPECT_NEAR(dy, v.dy0 + w * (v.dy1 - v.dy0), 1.0) << "e " << e << " " << wx << "," << wy;
        }
    }
  }
  // The turn flag with orientation 0 is effective orientation 3; with 1 it is 0.
  Device(2001, 1301, 10000, 6500);
  ViewportDefault();
  WindowSet(0, 0, 10000, 6500, 1);
  EXPECT_EQ(WindowViewport.originX, WindowViewport.dx0);
  EXPECT_EQ(WindowViewport.originY, WindowViewport.dy1);
  Device(1301, 2001, 6500, 10000);
  ViewportDefault();
  WindowSet(0, 0, 10000, 6500, 1);
  EXPECT_EQ(WindowViewport.transform, PointToDeviceDirect);
  EXPECT_EQ(WindowViewport.originX, WindowViewport.dx0);
}

TEST(Transforms, ZeroWidthWindowMapsOntoTheOrigin) {
  Device(2001, 1301, 10000, 6500);
  ViewportDefault();
  WindowSet(5, 0, 5, 100, 0);
  for (int wx : {-1000, 5, 99999}) {
    int x, y;
    PointToDevice(wx, 50, &x, &y);
    EXPECT_EQ(x, WindowViewport.originX);
    EXPECT_EQ(y, WindowViewport.originY);
  }
}

TEST(Transforms, ViewportSetsTheClipRectangle) {
  static int clip[4];
  TransformClipRectSet = [](int x0, int y0, int x1, int y1) {
    clip[0] = x0;
    clip[1] = y0;
    clip[2] = x1;
    clip[3] = y1;
  };
  Device(2001, 1301, 10000, 6500);
  ViewportSet(0, 0, 5000, 6500);
  EXPECT_EQ(clip[0], 0);
  EXPECT_EQ(clip[2], 1000);
  EXPECT_EQ(clip[3], 1300);
  int d[4];
  DeviceRectGet(&d[0], &d[1], &d[2], &d[3]);
  EXPECT_EQ(d[2], 1000);
  TransformClipRectSet = nullptr;
}

TEST(Transforms, FitIsotropicCentresTheLargestViewport) {
  Device(2001, 1301, 10000, 6500);
  ViewportFitIsotropic(1, 1);  // square: full height, centred
  const WindowViewportT &v = WindowViewport;
  EXPECT_EQ(v.vy0, PageGeometry.frameY0);
  EXPECT_EQ(v.vy1, PageGeometry.frameY1);
  EXPECT_NEAR(v.vx1 - v.vx0, v.vy1 - v.vy0, 1);
  EXPECT_NEAR((v.vx0 + v.vx1) / 2.0, (PageGeometry.frameX0 + PageGeometry.frameX1) / 2.0, 1);
  ViewportFitIsotropic(4, 1);  // wide: full width
  EXPECT_EQ(v.vx0, PageGeometry.frameX0);
  EXPECT_EQ(v.vx1, PageGeometry.frameX1);
  EXPECT_NEAR(v.vy1 - v.vy0, (v.vx1 - v.vx0) / 4.0, 1);
  ViewportFitIsotropic(0, 0);  // degenerate: no trap
}

TEST(Transforms, PageVectorToWorld) {
  Device(2001, 1301, 10000, 6500);
  ViewportSet(0, 0, 5000, 6500);
  WindowSet(0, 0, 1000, 100, 0);
  int x = 500, y = 650;
  PageVectorToWorld(&x, &y);
  EXPECT_EQ(x, 100);  // 500 of 5000 page units across a 1000-unit window
  EXPECT_EQ(y, 10);
  WindowSet(0, 0, 1000, 100, 1);
  x = 500, y = 650;
  PageVectorToWorld(&x, &y);
  EXPECT_EQ(x, -100);  // -(650 * 1000 / 6500): y across the viewport height
  EXPECT_EQ(y, 10);    // 500 * 100 / 5000: x across the viewport width
}

TEST(Transforms, SixteenKSupersampledDeviceDoesNotWrap) {
  Device(16384, 10923, 10000, 6667, 4);
  ViewportDefault();
  WindowSet(0, 0, 40000, 26000, 0);  // plotter-sized window
  int x, y;
  PointToDevice(40000, 26000, &x, &y);
  EXPECT_GT(x, 60000);
  EXPECT_LE(x, PageGeometry.imageXMax);
  PointToDevice(20000, 13000, &x, &y);
  EXPECT_NEAR(x, PageGeometry.imageXMax / 2.0, 2);
  EXPECT_GT(y, 20000);
}
