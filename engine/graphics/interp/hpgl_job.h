// The HPGL job: the emulated plotter drawn onto the page.  Its drawing seam
// maps plotter units through the point transform (the plot area is the
// world window, fitted and centred on the page) into the drawing front end
// and the primitives list; pages go out through the job driver's page output.
#pragma once

struct HPJobHooksT {
  int (*pageOut)(int copies, int resolution);  // set by the job driver
};
extern HPJobHooksT HPJobHooks;

// The job's set-up: the plotter's channel over the job file.
void HPInputInit();
// Model, plot area, pens, then the instruction loop until the end of input
// unwinds (it never returns normally).
void HPPlotterRun();
