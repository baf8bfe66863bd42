// The KL command interpreter: the main loop, the 23 command handlers, the
// colour readers (percent RGB and the two hue models) and the device
// queries of SEN.
#pragma once
#include <cstdint>

struct ColorSpecT;

typedef void (*KLHandlerFn)();
extern const KLHandlerFn KLHandlerTable[];

// Interpreter state.
extern int16_t KLPageMultiplier, KLJobCopies, KLResolution;

// The seam to the layer above: page output, set by the job driver.
struct KLHooksT {
  int (*pageOut)(int copies, int resolution);
};
extern KLHooksT KLHooks;

void KLInterpret();
void KLDefaults();
// Puts the page out.  From PRI a failure is reported and the rest of the
// command skipped; at the job's end (skip = false) it is only reported.
int KLPrint(bool skip = true);

// Colour readers: three integers each; 1, or -1 after a failure.
int KLReadRGB(ColorSpecT *colour);
int KLReadHSV(ColorSpecT *colour);
int KLReadHLS(ColorSpecT *colour);
// The hue models on numbers alone (percent results).
void KLHSVToRGB(int h, int s, int v, int rgb[3]);
void KLHLSToRGB(int h, int s, int l, int rgb[3]);

int KLRead2Points(int16_t out[4]);
int KLRead1Point(int16_t out[2]);
int KLReadThickness(int old);
int KLSetEncWidths(int ax, int rx, int ay, int ry);

// SEN's text expansion into out (at most size bytes, the length in
// *length); answers 1, or a KL error (0 or below).  With out null it only
// measures: *length receives the length that the expansion needs.
int KLSendExpand(const char *text, char *out, int size, int *length);
