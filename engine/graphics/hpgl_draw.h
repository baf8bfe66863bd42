// How the emulated plotter draws: pen moves, line types with their dash
// patterns, window clipping and the quarter turn, arcs and circles as chords,
// rectangles and wedges, fill types with solid fills and hatching, tick marks,
// and polygon mode with its polygon buffer.  Everything ends in the drawing
// seam of hpgl_plotter.h in plotter units on the page.
#pragma once
#include <cstdint>

// Moves and draws; positions in plotter units (64-bit so that a point beyond
// the 16-bit range makes the position unknown instead of wrapping).
void HPMovePlotter(int64_t x, int64_t y);
void HPDrawPlotter(int64_t x, int64_t y);
void HPDrawPlotterStyled(int64_t x, int64_t y);
void HPMoveUser(int32_t ux, int32_t uy);
void HPDrawUserStyled(int32_t ux, int32_t uy);
void HPPlotTo(int32_t ux, int32_t uy);
void HPUserFromPlotter();  // the user position follows the plotter position

// Line type.
void HPLineTypeDefault();  // solid, pattern length 4%
void HPLineTypeRebuild();  // after P1 or P2 changed
void HPLinePatternRestart();
// Fill type and ticks.
void HPFillDefault();
void HPTicksDefault();
void HPTicksCompute();

// At a plot's start: the plot's work budgets begin afresh.
void HPDrawPlotReset();

// Polygon buffer.
void HPPolygonReset();  // buffer emptied, polygon mode off
// Largest number of points the buffer holds; more is a buffer overflow.
inline constexpr int kHPPolygonPoints = 16384;

// Instruction handlers; each answers an HP-GL error number.
int HPPenUp();
int HPPenDown();
int HPPlotAbsolute();
int HPPlotRelative();
int HPLineType();
int HPEdgeRectAbs();
int HPEdgeRectRel();
int HPFillRectAbs();
int HPFillRectRel();
int HPArcAbs();
int HPArcRel();
int HPCircle();
int HPEdgeWedge();
int HPFillWedge();
int HPTickLength();
int HPTickX();
int HPTickY();
int HPFillType();
int HPPolygonModeInstruction();
int HPEdgePolygon();
int HPFillPolygon();

// Called after every point that PU, PD, PA or PR plots (the label code marks
// symbols and keeps the label origin); null: nothing.
typedef void (*HPPointHookFn)();
void HPPointHookSet(HPPointHookFn fn);
