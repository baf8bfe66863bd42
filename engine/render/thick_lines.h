// Lines of the band: thickness 255 (or 0) is the current colour's thin-line
// routine, 1 a one-pixel line, 2, 4 and 8 parallel one-pixel lines.
#pragma once

int PlaneLineDraw(int x0, int y0, int x1, int y1, int thickness);
int ThickLine1(int x0, int y0, int x1, int y1);
int ThickLine2(int x0, int y0, int x1, int y1);
int ThickLine4(int x0, int y0, int x1, int y1);
int ThickLine8(int x0, int y0, int x1, int y1);
