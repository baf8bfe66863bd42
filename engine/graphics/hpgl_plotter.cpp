// The emulated plotter's outside (see the header).
#include "graphics/hpgl_plotter.h"

#include "core/debug_console.h"
#include "core/hooks.h"

// Passes the plotter's results to the outside: drawing through a replaceable table of callbacks,
// errors to the trace and the hooks, answers into a text buffer with an optional listener.
// HPDrawOpsSet keeps only the pointer, so the table must outlive its use. A null table or entry is
// skipped, while the page state in HPPlotter is still updated.
HPPlotterT HPPlotter = {HPModel7475, 10365, 7962, false, false, 0};

static const HPDrawOpsT *DrawOps = nullptr;
static std::string OutputText;
static char OutputTerminator[3] = "\r";
static HPOutputListenerFn OutputListener = nullptr;
// Answers kept for a reader; a plot that asks for many answers and nobody
// reads them must not grow memory without end.
static constexpr size_t kOutputKeep = 8192;

int HPModelFromSetting(int setting) {
  static const int models[] = {HPModel7475, HPModel7371, HPModel7372, HPModel7440,
                               HPModel7470, HPModel7510, HPModel7550};
  // A setting outside 1..6 falls back to the 7475.
  return setting >= 1 && setting <= 6 ? models[setting] : HPModel7475;
}

// Choosing a model also clears the page state and the page count.
void HPPlotterModelSet(int model) {
  HPPlotter.model = model;
  HPPlotter.width = model == HPModel7510 ? 16344 : 10365;
  HPPlotter.height = model == HPModel7510 ? 10896 : 7962;
  HPPlotter.pageContent = false;
  HPPlotter.viewFlag = false;
  HPPlotter.pagesOut = 0;
}

const char *HPModelName(int model) {
  switch (model) {
    case HPModel7371: return "7371";
    case HPModel7372: return "7372";
    case HPModel7440: return "7440A";
    case HPModel7470: return "7470A";
    case HPModel7510: return "7510A";
    case HPModel7550: return "7550A";
    default: return "7475A";
  }
}

void HPDrawOpsSet(const HPDrawOpsT *ops) { DrawOps = ops; }
const HPDrawOpsT *HPDrawOps() { return DrawOps; }

int HPPageOut(int copies) {
  // Counted before the callback runs, so a failed page counts too. With no callback the result is
  // 1, a success.
  ++HPPlotter.pagesOut;
  int r = DrawOps && DrawOps->pageOut ? DrawOps->pageOut(copies) : 1;
  if (r < 1) HPRasterError(r);
  return r;
}

void HPRasterError(int n) {
  TracePrint("{Rasterizer Error = ");
  TracePrintDec(n);
  TracePrint("}\r");
  HookError(n);
}

void HPPageErase(int r, int g, int b) {
  HPPlotter.viewFlag = true;
  HPPlotter.pageContent = false;
  HookJobStart();
  if (DrawOps && DrawOps->pageErase) DrawOps->pageErase(r, g, b);
}

void HPSetColour(int r, int g, int b) {
  if (DrawOps && DrawOps->colour) DrawOps->colour(r, g, b);
}

void HPSegmentOut(int x0, int y0, int x1, int y1) {
  HPPlotter.pageContent = true;
  if (DrawOps && DrawOps->segment) DrawOps->segment(x0, y0, x1, y1);
}

void HPPolyMove(int x, int y) {
  HPPlotter.pageContent = true;
  if (DrawOps && DrawOps->polyStart) DrawOps->polyStart(x, y);
}

void HPPolyLine(int x, int y) {
  HPPlotter.pageContent = true;
  if (DrawOps && DrawOps->polyPoint) DrawOps->polyPoint(x, y);
}

void HPPolyGroupBegin() {
  if (DrawOps && DrawOps->groupBegin) DrawOps->groupBegin();
}

void HPPolyGroupEnd() {
  if (DrawOps && DrawOps->groupEnd) DrawOps->groupEnd();
}

// Takes a handler's result as it is, 0 being no error. Error 3 is traced as 303 and reaches the
// hook as -303.
void HPReportError(int n) {
  if (n == 0) return;
  TracePrint("\r{HPGL Error = ");
  TracePrintDec(n + 300);
  TracePrint("}\r");
  HookError(-(n + 300));
}

void HPOutput(const char *text) { HPOutputRaw((std::string(text) + OutputTerminator).c_str()); }

void HPOutputRaw(const char *text) {
  std::string answer = text;
  // The oldest text goes first: with 8190 characters kept, 5 new ones push out 3.
  if (OutputText.size() + answer.size() > kOutputKeep)
    OutputText.erase(0, OutputText.size() + answer.size() - kOutputKeep);
  OutputText += answer;
  // Called after storing, so a listener that calls HPOutputTake gets this answer too.
  if (OutputListener) OutputListener(answer.c_str());
}

// Longer terminators are cut to two characters, which leaves room for the closing zero.
void HPOutputTerminatorSet(const char *terminator) {
  int n = 0;
  for (; n < 2 && terminator[n]; ++n) OutputTerminator[n] = terminator[n];
  OutputTerminator[n] = 0;
}

void HPOutputListenerSet(HPOutputListenerFn fn) { OutputListener = fn; }

// The swap empties the store, so each answer is handed over once.
std::string HPOutputTake() {
  std::string s;
  s.swap(OutputText);
  return s;
}
