// The emulated pen plotter's outside: which model it is, its plot area, the
// page flags, the drawing seam that every line and polygon of a plot goes
// through, the output channel that takes the answers of the output
// instructions, and the error reports.
//
// Coordinates handed to the seam are plotter units on the page (already
// turned when the plot is rotated); the plot area's window maps them to world
// units one to one.  The job installs a seam that writes the primitives list;
// tests install a recorder.
#pragma once
#include <cstdint>
#include <string>

enum HPModel : int {
  HPModel7371 = 7371,
  HPModel7372 = 7372,
  HPModel7440 = 7440,
  HPModel7470 = 7470,
  HPModel7475 = 7475,
  HPModel7510 = 7510,
  HPModel7550 = 7550
};

struct HPDrawOpsT {
  void (*colour)(int r, int g, int b);  // percent, solid
  void (*segment)(int x0, int y0, int x1, int y1);
  void (*polyStart)(int x, int y);
  void (*polyPoint)(int x, int y);
  void (*groupBegin)();
  void (*groupEnd)();
  // Puts the page out; answers the page output's result (below 1: failed).
  int (*pageOut)(int copies);
  // Empties the page and paints it in the colour (percent).
  void (*pageErase)(int r, int g, int b);
};

struct HPPlotterT {
  int model;
  int width, height;  // plot area, plotter units
  bool pageContent;   // something was drawn since the last erase
  bool viewFlag;      // set by an erase, read and cleared by the extended status
  int pagesOut;       // pages put out by this job
};
extern HPPlotterT HPPlotter;

// Model from the job's model setting (1 7371 ... 6 7550, anything else 7475).
int HPModelFromSetting(int setting);
void HPPlotterModelSet(int model);
// The identification answer of a model ("7475A" and so on).
const char *HPModelName(int model);

void HPDrawOpsSet(const HPDrawOpsT *ops);  // null: drawing is dropped
const HPDrawOpsT *HPDrawOps();

// Page output and erase through the seam.
// Answers the page output's result.
int HPPageOut(int copies);
// Reports a failed page or band: "{Rasterizer Error = n}" on the console and
// n to the error hook.
void HPRasterError(int n);
void HPPageErase(int r, int g, int b);
void HPSetColour(int r, int g, int b);
void HPSegmentOut(int x0, int y0, int x1, int y1);
void HPPolyMove(int x, int y);
void HPPolyLine(int x, int y);
void HPPolyGroupBegin();
void HPPolyGroupEnd();

// Error report on the console and to the error hook (n = 0: nothing).
void HPReportError(int n);

// Output channel.  Each answer is the values separated by "," followed by the
// output terminator.  The channel keeps the last answers (bounded) where a
// host or a test reads them, and hands each to the listener when one is set.
typedef void (*HPOutputListenerFn)(const char *answer);
void HPOutput(const char *text);
// A bare handshake byte or string, with no terminator.
void HPOutputRaw(const char *text);
void HPOutputTerminatorSet(const char *terminator);
void HPOutputListenerSet(HPOutputListenerFn fn);
std::string HPOutputTake();  // what was answered since the last take
